#include "platform/win32/process_inspect.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {
namespace {

std::uint32_t win32_from_errno(int e) {
    switch (e) {
    case ESRCH: return kErrorInvalidParameter;
    case ENOENT: return kErrorFileNotFound;
    case EACCES: case EPERM: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    default: return kErrorInvalidParameter;
    }
}

std::string proc_file(std::uint32_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// Fields of /proc/<pid>/stat after the command name, starting with the state (field 3).
std::optional<std::vector<std::string>> stat_fields(std::uint32_t pid, std::uint32_t& error) {
    std::ifstream in(proc_file(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && text.empty()) {
        error = kErrorInvalidParameter;
        return std::nullopt;
    }
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        error = kErrorInvalidParameter;
        return std::nullopt;
    }
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

std::uint64_t boot_time_seconds() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;) {
        if (key == "btime") {
            std::uint64_t v = 0;
            in >> v;
            return v;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t tick_count_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool lower_own_priority() {
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return false;
    return now >= 10 || ::setpriority(PRIO_PROCESS, 0, 10) == 0;
}

std::optional<std::uint32_t> tracer_of_process(std::uint32_t pid, std::uint32_t& error) {
    std::ifstream in(proc_file(pid, "status"));
    if (!in) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                return static_cast<std::uint32_t>(std::stoul(line.substr(10)));
            } catch (...) {
                break;
            }
        }
    }
    error = kErrorInvalidParameter;
    return std::nullopt;
}

std::optional<std::vector<RunningProcess>> running_processes(std::uint32_t& error) {
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    std::vector<RunningProcess> out;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0) continue;
        RunningProcess p;
        p.pid = static_cast<std::uint32_t>(pid);
        std::ifstream comm(proc_file(p.pid, "comm"));
        std::getline(comm, p.image_name);
        std::error_code ec;
        p.image_path = std::filesystem::read_symlink(proc_file(p.pid, "exe"), ec);
        if (comm || !p.image_path.empty()) out.push_back(std::move(p));
    }
    ::closedir(dir);
    return out;
}

std::optional<std::vector<std::filesystem::path>> loaded_modules(std::uint32_t pid, std::uint32_t& error) {
    std::ifstream in(proc_file(pid, "maps"));
    if (!in) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    std::vector<std::filesystem::path> out;
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        // address perms offset dev inode path
        std::istringstream fields(line);
        std::string address, perms, offset, dev, inode;
        fields >> address >> perms >> offset >> dev >> inode;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path[0] != '/' || inode == "0") continue;
        if (seen.insert(path).second) out.emplace_back(path);
    }
    if (out.empty()) {
        // No file mappings means the maps could not be read (a process always maps its image).
        error = kErrorAccessDenied;
        return std::nullopt;
    }
    return out;
}

std::optional<ProcessHandle> ProcessHandle::open(std::uint32_t pid, std::uint32_t& error) {
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    return ProcessHandle(static_cast<int>(fd), pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_), pid_(other.pid_) { other.fd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        pid_ = other.pid_;
        other.fd_ = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ProcessHandle::WaitResult ProcessHandle::wait(std::uint32_t timeout_ms, std::uint32_t& error) const {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout_ms));
        if (n > 0) {
            if (p.revents & (POLLERR | POLLNVAL)) {
                error = kErrorInvalidHandle;
                return WaitResult::failed;
            }
            return WaitResult::ended;
        }
        if (n == 0) return WaitResult::timeout;
        if (errno == EINTR) continue;
        error = win32_from_errno(errno);
        return WaitResult::failed;
    }
}

std::optional<std::uint32_t> ProcessHandle::exit_code(std::uint32_t& error) const {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0 || (p.revents & (POLLERR | POLLNVAL))) {
        error = n < 0 ? win32_from_errno(errno) : kErrorInvalidHandle;
        return std::nullopt;
    }
    if (n == 0) return kStillActive;
    // Ended. A child of ours tells its status without being reaped; for others
    // the zombie's stat holds it until the parent reaps, after which it is gone.
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(3) /* P_PIDFD */, static_cast<id_t>(fd_), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        return info.si_code == CLD_EXITED ? static_cast<std::uint32_t>(info.si_status)
                                          : 128u + static_cast<std::uint32_t>(info.si_status);
    }
    std::uint32_t ignored = 0;
    if (auto f = stat_fields(pid_, ignored); f && f->size() >= 50 && (*f)[0] == "Z") {
        const unsigned long status = std::stoul((*f)[49]);
        return WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                 : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return 0;
}

std::optional<std::uint64_t> ProcessHandle::creation_time(std::uint32_t& error) const {
    auto f = stat_fields(pid_, error);
    if (!f || f->size() < 20) {
        if (f) error = kErrorInvalidParameter;
        return std::nullopt;
    }
    // Still the process we opened? A reused id fails the descriptor's liveness check.
    if (::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) != 0 && errno != EPERM) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    const std::uint64_t ticks = std::stoull((*f)[19]);
    const std::uint64_t hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    return kUnixEpochAsFileTime + boot_time_seconds() * 10000000ull + ticks * (10000000ull / (hz ? hz : 100));
}

std::optional<std::filesystem::path> ProcessHandle::image_path(std::uint32_t& error) const {
    std::error_code ec;
    auto p = std::filesystem::read_symlink(proc_file(pid_, "exe"), ec);
    if (ec) {
        error = ec == std::errc::no_such_file_or_directory ? kErrorInvalidParameter : kErrorAccessDenied;
        return std::nullopt;
    }
    return p;
}

bool ProcessHandle::terminate(std::uint32_t, std::uint32_t& error) const {
    // Linux cannot set another process's exit code: the process ends by SIGKILL.
    if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0) {
        error = win32_from_errno(errno);
        return false;
    }
    return true;
}

}  // namespace Brask::Platform
