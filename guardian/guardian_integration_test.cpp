// The real program against a real child process standing in for the game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/sha256.h"
#include "guardian/guardian_entry.h"
#include "guardian/paths.h"
#include "guardian/status_document.h"
#include "guardian/test_dir.h"
#include "guardian/test_status_mac.h"

// POSIX leaves this declaration to the program; spawn passes it on so that children inherit the
// environment.
extern char** environ;

namespace Brask::Guardian {
namespace {

// The program's options take Windows-shaped paths, so host paths are converted before they go on a
// command line.
std::string win(const std::filesystem::path& p) { return path_to_utf8(windows_path_from_host(p)); }

// The first argument is both the path to run and argv[0]; PATH is not searched. The dup2 onto
// descriptor 0 gives the child a copy without close-on-exec, so it keeps its stdin even when the
// original is marked to close.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A death by signal is reported the shell's way, as 128 plus the signal, so SIGKILL gives 137. The
// call reaps the child, so its pid must not be waited for or killed afterwards.
int wait_exit(pid_t pid, bool* signalled = nullptr) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (signalled) *signalled = WIFSIGNALED(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const StatusKey kKey = [] {
    StatusKey k{};
    // Every byte differs, running up from 0xA0, so a key read short or out of order would not
    // verify.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
}();

// The read end of a fresh key pipe, inheritable, with the key already in it.
std::string key_handle() {
    // Plain pipe leaves close-on-exec off, which lets the read end survive into the guardian. The
    // 32 bytes fit in the pipe's buffer, so the write does not wait for a reader.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], kKey.data(), kKey.size()), 32);
    ::close(fds[1]);
    return std::to_string(fds[0]);
}

// A small game install in a temporary directory, with the manifest and arguments that match it.
// The destructor kills and reaps a game still running; a test that has waited for the game itself
// sets game_pid to -1, or the signal could reach an unrelated process that got the same pid.
struct RealInstall {
    TestDir dir;
    std::filesystem::path bin, game, status, log;
    std::vector<std::filesystem::path> components;
    std::string manifest, catalog;
    int game_stdin = -1;
    pid_t game_pid = -1;

    RealInstall() {
        bin = dir.host / "R/P/Binaries/Win64";
        std::filesystem::create_directories(bin);
        game = bin / "Game.exe";
        // The game runs from a copy inside the install, so that its image path is the one given as
        // --game.
        std::filesystem::copy_file(KVO_FAKE_GAME_EXE, game);
        for (auto n : {"ue4ss.dll", "native.dll", "proxy.dll"}) {
            components.push_back(bin / n);
            // The manifest and monitor_args hash these same texts again; change them together.
            write_file(components.back(), std::string("component ") + n);
        }
        write_file(bin / "Mods/Kvo/main.lua", "return 1");
        // The size 8 is the length of "return 1", and the path is relative to the R directory, not
        // to the directory of the game.
        manifest = R"({"ue4ssSha256":")" + sha("component ue4ss.dll") + R"(","nativeSha256":")" +
                   sha("component native.dll") + R"(","proxySha256":")" + sha("component proxy.dll") +
                   R"(","files":[{"scope":"client","path":"P/Binaries/Win64/Mods/Kvo/main.lua","size":8,"sha256":")" +
                   sha("return 1") + R"("}]})";
        write_file(dir.host / "manifest.json", manifest);
        catalog = R"({"schema":"brask-trusted-game-module-catalog","version":1,"files":[]})";
        write_file(dir.host / "catalog.json", catalog);
        status = dir.host / "launcher/status.json";
        log = dir.host / "launcher/guardian.log";
    }
    ~RealInstall() {
        if (game_stdin >= 0) ::close(game_stdin);
        if (game_pid > 0) {
            ::kill(game_pid, SIGKILL);
            ::waitpid(game_pid, nullptr, 0);
        }
    }
    void start_game() {
        int fds[2];
        // Close-on-exec keeps the write end out of the children. A copy inherited by the guardian
        // would hold the pipe open, and closing game_stdin would no longer give the game an end of
        // input.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        game_pid = spawn({game.string(), components[0].string(), components[1].string(), components[2].string()}, fds[0]);
        ::close(fds[0]);
        game_stdin = fds[1];
    }
    // The list ends with --status-key-handle and no value, because start_guardian appends the
    // handle. Options added here must go before it.
    std::vector<std::string> monitor_args(std::uint32_t pid) const {
        return {KVO_GUARDIAN_EXE, "--game-pid", std::to_string(pid), "--game", win(game),
                "--ue4ss", win(components[0]), "--ue4ss-sha256", sha("component ue4ss.dll"),
                "--native", win(components[1]), "--native-sha256", sha("component native.dll"),
                "--proxy", win(components[2]), "--proxy-sha256", sha("component proxy.dll"),
                "--manifest", win(dir.host / "manifest.json"), "--manifest-sha256", sha(manifest),
                "--startup-inventory", win(dir.host / "catalog.json"), "--startup-inventory-sha256", sha(catalog),
                "--status", win(status), "--log", win(log), "--poll-ms", "250", "--grace-ms", "1",
                "--session", "integration-session-01", "--status-key-handle"};
    }
    pid_t start_guardian(std::vector<std::string> args) {
        // The child inherits the descriptor under the same number, so the text stays valid there.
        // The copy in this process is closed once the child has been spawned.
        const std::string handle = key_handle();
        args.push_back(handle);
        pid_t pid = spawn(args);
        ::close(std::stoi(handle));
        return pid;
    }
    // Waits for the guardian to report a state (it runs in its own process).
    bool wait_for_state(const std::string& state) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            if (std::filesystem::exists(status, ec)) {
                // The document may be read before it is complete; a parse error just means another
                // try after the pause, until the 20 seconds are up.
                try {
                    if (Json::parse(read_all(status))["state"] == state) return true;
                } catch (...) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Closing the game's stdin is what makes it exit. The guardian is waited for first: until the game
// is reaped its pid cannot be reused, so the guardian cannot mistake another process for it.
TEST(GuardianProgram, WatchesTheGameUntilItExits) {
    RealInstall in;
    in.start_game();
    const pid_t guardian = in.start_guardian(in.monitor_args(static_cast<std::uint32_t>(in.game_pid)));
    ASSERT_TRUE(in.wait_for_state("healthy")) << read_all(in.status);
    // While the game runs its mapped components count as loaded from their trusted paths.
    const Json running = Json::parse(read_all(in.status));
    for (const auto& c : running["components"]) EXPECT_EQ(c["loaded"], true) << c["id"];
    EXPECT_EQ(running["checks"]["process"]["pathMatch"], true);
    EXPECT_EQ(running["checks"]["process"]["creationMatch"], true);
    ::close(in.game_stdin);
    // Keeps the destructor from closing the number again, when it may belong to another file.
    in.game_stdin = -1;
    EXPECT_EQ(wait_exit(guardian), kExitOk);
    EXPECT_EQ(wait_exit(in.game_pid), 0);
    in.game_pid = -1;
    const std::string text = read_all(in.status);
    // The code is checked over the raw text, before parsing, since writing the JSON out again
    // could change its bytes.
    EXPECT_TRUE(mac_verifies(text, kKey));
    Json d = Json::parse(text);
    EXPECT_EQ(d["state"], "stopped");
    EXPECT_EQ(d["session"], "integration-session-01");
    EXPECT_EQ(d["checks"]["process"]["alive"], false);
    const std::string log = read_all(in.log);
    EXPECT_NE(log.find("state=healthy detail=Game and protected multiplayer runtime match the trusted payload\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("state=stopped detail=Game process exited; runtime monitor stopped\n"), std::string::npos);
}

TEST(GuardianProgram, BlocksAndEndsATamperedGame) {
    RealInstall in;
    // The file is not in the manifest and is there before the game starts, so the guardian can
    // find it from its first look.
    write_file(in.bin / "Mods/Cheat/inject.lua", "evil()");
    in.start_game();
    const pid_t guardian = in.start_guardian(in.monitor_args(static_cast<std::uint32_t>(in.game_pid)));
    EXPECT_EQ(wait_exit(guardian), kExitBlocked);
    bool killed = false;
    // The game would otherwise wait on its stdin, which stays open here, so an end by signal shows
    // that the guardian stopped it.
    wait_exit(in.game_pid, &killed);
    in.game_pid = -1;
    EXPECT_TRUE(killed);
    const std::string text = read_all(in.status);
    EXPECT_TRUE(mac_verifies(text, kKey));
    Json d = Json::parse(text);
    EXPECT_EQ(d["state"], "blocked");
    EXPECT_EQ(d["enforcement"]["reasonCode"], "UNEXPECTED_PROTECTED_FILE");
    EXPECT_EQ(d["enforcement"]["terminationSucceeded"], true);
    EXPECT_EQ(d["unexpectedFiles"][0], generic_path_utf8(windows_path_from_host(in.bin / "Mods/Cheat/inject.lua")));
}

TEST(GuardianProgram, GameThatCannotBeOpenedIsNotReportedAsSuccess) {
    RealInstall in;
    // A process that has exited and been reaped leaves a pid with nothing behind it to open.
    const pid_t gone = spawn({"/bin/true"});
    wait_exit(gone);
    const pid_t guardian = in.start_guardian(in.monitor_args(static_cast<std::uint32_t>(gone)));
    EXPECT_EQ(wait_exit(guardian), kExitMonitorUnavailable);
    Json d = Json::parse(read_all(in.status));
    // Even without a process to watch, a status document must be written, with the reason in its
    // findings.
    EXPECT_EQ(d["state"], "degraded");
    EXPECT_EQ(d["findings"][0]["code"], "PROCESS_OPEN_FAILED");
}

TEST(GuardianProgram, PreflightAndOptionErrors) {
    RealInstall in;
    // The preflight needs no game, components or manifest, just the places to write to and the
    // key.
    const pid_t pre = in.start_guardian({KVO_GUARDIAN_EXE, "--driver-preflight", "--status", win(in.status), "--log",
                                         win(in.log), "--status-key-handle"});
    EXPECT_EQ(wait_exit(pre), kExitOk);
    const std::string text = read_all(in.status);
    EXPECT_TRUE(mac_verifies(text, kKey));
    EXPECT_EQ(Json::parse(text)["state"], "healthy");
    EXPECT_NE(read_all(in.log).find("mode=preflight state=healthy detail=Kernel trust preflight completed"), std::string::npos);

    // The same unknown option gives a different exit code when --driver-preflight is present. In
    // the last case the byte 0xff cannot occur in UTF-8, so the path cannot be decoded.
    struct Case { std::vector<std::string> args; int exit; } cases[] = {
        {{KVO_GUARDIAN_EXE, "--driver-preflight", "--bogus", "1"}, kExitPreflightBlocked},
        {{KVO_GUARDIAN_EXE, "--bogus", "1"}, kExitOptionError},
        {{KVO_GUARDIAN_EXE, "--status", "C:\\\xff.json"}, kExitOptionError},
    };
    for (const auto& c : cases) EXPECT_EQ(wait_exit(spawn(c.args)), c.exit) << c.args[1];
    // Nothing in place of the arguments stands for a command line that could not be split, so the
    // entry is called in this process.
    GuardianEnvironment env;
    EXPECT_EQ(guardian_entry(std::nullopt, env), kExitOptionError);
}

}  // namespace
}  // namespace Brask::Guardian
