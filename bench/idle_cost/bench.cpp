// Idle cost beside the game: the client runtime with nothing to do next to a
// stand-in game (connected, scripts started), and the guardian watching that
// game at its default 1,000 ms poll. Each program's CPU seconds per wall second
// over one window, beside a `sleep` process measured over the same window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "testing/resource_server/resource_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 3s;   // start-up work done before the window opens
constexpr auto kWindow = 20s;  // long enough for 10 ms accounting ticks to matter little

// Owns one started process. Each early return in main runs the destructors, so programs already
// started are killed and reaped there too. A copy would hold the same pid and stop it as well, so
// keep one named object per process.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    // Can be called twice: pid goes back to -1, so the destructor does nothing after an explicit
    // stop. The guard matters because kill() with 0 or -1 signals a whole group of processes, not
    // one.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// args must not be empty, and args[0] must be a path to the program, since posix_spawn does not
// search PATH.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the call. The cast is needed because
    // posix_spawn takes pointers to non-const char.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // Quiet children: their output would bury the figures.
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A failure comes back as a nonzero return value, not through a pid. The child gets this
    // process's environment.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A file that does not exist yet reads as empty text rather than an error, which lets
// wait_for_text poll before the file is created.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the whole file again every 20 ms, so text written before the call counts too. False means
// the limit passed without a match.
bool wait_for_text(const fs::path& path, const std::string& needle, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(path).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// CPU time of a process in seconds: user plus system, from the scheduler's
// nanosecond account (first field of /proc/<pid>/schedstat).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    // Stays 0 if the account cannot be read, so a figure means something only while the process
    // exists; main checks that after the window.
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

// Turns /tmp/a into Z:\tmp\a. The path must be absolute, or no backslash follows the drive.
std::string win(const fs::path& p) {
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// An unreadable file hashes like an empty one, so write the file before asking for its hash.
std::string sha_of(const fs::path& p) {
    const std::string bytes = read_text(p);
    return Brask::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // following sha_of reads it.
    std::ofstream(p, std::ios::binary) << text;
}

// The event fired on resource start is what main later looks for in the game's report as
// "idle:started". The newline after the opening bracket belongs to the script and counts in its
// size.
constexpr const char* kScript = R"(
addEventHandler("onClientResourceStart", nil, function() triggerServerEvent("started", nil) end)
)";

}  // namespace

int main() {
    // The pid in the name keeps runs at the same time apart; the removal clears what an earlier
    // process with the same pid left behind.
    const fs::path dir = fs::temp_directory_path() / ("kvo-idle-cost-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    // Declared before the Child objects and so destroyed after them: the client runtime is gone
    // before its resource server is.
    Brask::Testing::ResourceServer resources;
    const std::string revision = Brask::Testing::revision_from("idle-cost");
    Brask::Testing::ServedFile script{"idle", "client.lua", kScript, "client-script", "join", 0, ""};
    resources.set_files({script}, revision);

    // The game install the guardian checks: R/P/Binaries/Win64 with the three components.
    const fs::path bin = dir / "game/P/Binaries/Win64";
    fs::create_directories(bin / "Mods/Kvo");
    fs::copy_file(KVO_FAKE_GAME, bin / "Game.exe");
    // Each component gets its own text, such as "idle ue4ss", so the three hashes differ.
    for (const char* name : {"ue4ss", "native", "proxy"}) write_text(bin / (std::string(name) + ".dll"), std::string("idle ") + name);
    write_text(bin / "Mods/Kvo/main.lua", "return {}\n");
    // The hashes come from the files just written, so this must follow them. The size of 10 is the
    // length of main.lua's text, six letters, a space, two braces and a newline; change both
    // together.
    write_text(dir / "manifest.json", R"({"ue4ssSha256":")" + sha_of(bin / "ue4ss.dll") + R"(","nativeSha256":")" +
                                          sha_of(bin / "native.dll") + R"(","proxySha256":")" + sha_of(bin / "proxy.dll") +
                                          R"(","files":[{"scope":"client","path":"P/Binaries/Win64/Mods/Kvo/main.lua","size":10,"sha256":")" +
                                          sha_of(bin / "Mods/Kvo/main.lua") + R"("}]})");
    write_text(dir / "inventory.json", R"({"schema":"brask-trusted-game-module-catalog","version":1,"files":[]})");

    const fs::path report = dir / "game-report.txt";
    Child game;
    game.pid = spawn({(bin / "Game.exe").string(), "--report", report.string(), "--stop-file", (dir / "stop").string(),
                      "--catalog-revision", revision, "--catalog-bytes", std::to_string(std::string(kScript).size())});
    // The game must be serving before its pid goes to the two programs that attach to it.
    if (!wait_for_text(report, "serving pid=", 10s)) {
        std::fprintf(stderr, "the stand-in game did not start\n");
        return 1;
    }
    const std::string game_pid = std::to_string(game.pid);

    const fs::path log = dir / "client-runtime.log";
    Child runtime;
    runtime.pid = spawn({KVO_CLIENT_RUNTIME, "--game-pid", game_pid, "--resource-url", resources.endpoint(), "--cache-dir",
                         (dir / "cache").string(), "--log", log.string(), "--gameplay-status", (dir / "no-status.json").string()});

    // The key pipe the launcher hands over: inherited read end, key written, writer closed.
    int key_pipe[2];
    // pipe() sets no close-on-exec flag, so the guardian keeps the read end under the same number.
    // The key fits in the pipe's buffer, so writing it before there is a reader does not block.
    if (::pipe(key_pipe) != 0) return 1;
    const std::uint8_t key[32] = {};
    if (::write(key_pipe[1], key, sizeof key) != static_cast<ssize_t>(sizeof key)) return 1;
    ::close(key_pipe[1]);
    Child guardian;
    guardian.pid = spawn({KVO_GUARDIAN, "--game-pid", game_pid, "--game", win(bin / "Game.exe"),
                          "--ue4ss", win(bin / "ue4ss.dll"), "--ue4ss-sha256", sha_of(bin / "ue4ss.dll"),
                          "--native", win(bin / "native.dll"), "--native-sha256", sha_of(bin / "native.dll"),
                          "--proxy", win(bin / "proxy.dll"), "--proxy-sha256", sha_of(bin / "proxy.dll"),
                          "--manifest", win(dir / "manifest.json"), "--manifest-sha256", sha_of(dir / "manifest.json"),
                          "--startup-inventory", win(dir / "inventory.json"),
                          "--startup-inventory-sha256", sha_of(dir / "inventory.json"),
                          "--status", win(dir / "guardian/status.json"), "--log", win(dir / "guardian/guardian.log"),
                          // The stand-in maps none of the components: a long grace keeps it watching.
                          "--grace-ms", "300000", "--status-key-handle", std::to_string(key_pipe[0])});
    ::close(key_pipe[0]);

    Child sleeper;
    // An hour outlasts all the waits below plus the window, so the baseline cannot end early.
    sleeper.pid = spawn({"/bin/sleep", "3600"});

    if (!wait_for_text(log, "Gameplay world ready via native IPC", 30s) ||
        !wait_for_text(report, "frame idle:started", 30s)) {
        std::fprintf(stderr, "the client runtime did not start its scripts beside the game:\n%s\n", read_text(log).c_str());
        return 1;
    }
    if (!wait_for_text(dir / "guardian/status.json", "\"state\"", 30s)) {
        std::fprintf(stderr, "the guardian wrote no status document\n");
        return 1;
    }
    std::this_thread::sleep_for(kSettle);

    // This order is shared by before, after and names; change them together.
    const pid_t measured[] = {runtime.pid, guardian.pid, sleeper.pid};
    double before[3], after[3];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) before[i] = cpu_seconds(measured[i]);
    std::this_thread::sleep_for(kWindow);
    for (int i = 0; i < 3; ++i) after[i] = cpu_seconds(measured[i]);
    // Measured rather than taken from kWindow, because sleep_for may sleep longer than asked.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (pid_t pid : measured) {
        // With WNOHANG, 0 means the child still runs. Any other result means its readings do not
        // cover the whole window.
        if (::waitpid(pid, nullptr, WNOHANG) != 0) {
            std::fprintf(stderr, "a measured program ended during the window (pid %d)\n", static_cast<int>(pid));
            return 1;
        }
    }

    const char* names[] = {"kvo_client_runtime (idle beside the game)", "Brask-AntiCheat (poll 1000 ms)", "sleep (baseline)"};
    std::printf("idle cost over %.1f s of wall time, CPU seconds per wall second:\n", wall);
    // For example, 0.02 CPU seconds over 20 s print as 0.00100 and 0.10 % of a core.
    for (int i = 0; i < 3; ++i)
        std::printf("  %-44s %.5f  (%.2f %% of a core)\n", names[i], (after[i] - before[i]) / wall,
                    100.0 * (after[i] - before[i]) / wall);
    std::printf("aim: at most 0.5 %% of a core for each program\n");

    write_text(dir / "stop", "stop");
    // The two watchers stop before the game, so they never see it end.
    runtime.stop();
    guardian.stop();
    game.stop();
    sleeper.stop();
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing after the figures are printed.
    fs::remove_all(dir, ec);
    return 0;
}
