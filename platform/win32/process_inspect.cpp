#include "platform/win32/process_inspect.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <unordered_map>
#include <fstream>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/win32/platform_types.h"
#include "platform/win32/process.h"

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

}  // namespace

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

namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// Kernel threads seen by earlier scans, each held by a pidfd. A process id keeps
// naming the same kernel thread until its pidfd reports the exit, and a kernel
// thread never runs an image, so a scan need not read it again.
class KernelThreads {
public:
    // Bounds the descriptors held; past it, further kernel threads are read each scan.
    static constexpr std::size_t kMaxHeld = 512;

    ~KernelThreads() {
        for (const auto& [pid, fd] : held_) ::close(fd);
    }
    // Lets go of the threads that have ended since the last scan.
    void drop_ended() {
        std::vector<pollfd> fds;
        fds.reserve(held_.size());
        for (const auto& [pid, fd] : held_) fds.push_back({fd, POLLIN, 0});
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->second != p.fd) continue;
                ::close(p.fd);
                held_.erase(it);
                break;
            }
        }
    }
    bool known(std::uint32_t pid) const { return held_.count(pid) != 0; }
    // A live process without an image is a kernel thread; an ended one (a zombie)
    // is not kept.
    void remember_if_live(std::uint32_t pid) {
        if (held_.size() >= kMaxHeld) return;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) {
            ::close(fd);
            return;
        }
        held_.emplace(pid, fd);
    }

private:
    std::unordered_map<std::uint32_t, int> held_;
};

}  // namespace

std::optional<std::vector<RunningProcess>> running_processes(std::uint32_t& error) {
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    // Runs once per guardian cycle over every process of the machine, so it reads
    // no more than the checks judge: the image link, and the short name only of a
    // process that has an image (kernel threads and ended processes have none,
    // and are listed by id alone; a kernel thread is read once in its life).
    static std::mutex kernel_threads_mutex;
    static KernelThreads kernel_threads;
    std::lock_guard lock(kernel_threads_mutex);
    kernel_threads.drop_ended();
    const int proc = ::dirfd(dir);
    std::vector<RunningProcess> out;
    char name[64];
    char link[PATH_MAX];
    while (dirent* e = ::readdir(dir)) {
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
        RunningProcess p;
        p.pid = static_cast<std::uint32_t>(pid);
        if (kernel_threads.known(p.pid)) {
            out.push_back(std::move(p));
            continue;
        }
        char rel[32];
        std::snprintf(rel, sizeof rel, "%lu/exe", pid);
        const ssize_t len = ::readlinkat(proc, rel, link, sizeof link);
        if (len < 0 && errno == ENOENT) {
            kernel_threads.remember_if_live(p.pid);
            out.push_back(std::move(p));
            continue;
        }
        if (len > 0 && static_cast<std::size_t>(len) < sizeof link) {
            p.image_path.assign(std::string(link, static_cast<std::size_t>(len)));
        } else if (len == static_cast<ssize_t>(sizeof link)) {
            std::error_code ec;  // longer than PATH_MAX: rare enough for the slow path
            p.image_path = std::filesystem::read_symlink("/proc/" + std::string(rel), ec);
        }
        // The name even when the image is unreadable (another user's process).
        std::snprintf(rel, sizeof rel, "%lu/comm", pid);
        bool named = false;
        const int fd = ::openat(proc, rel, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t n = ::read(fd, name, sizeof name);
            ::close(fd);
            if (n >= 0) {
                named = true;
                std::size_t size = static_cast<std::size_t>(n);
                if (size > 0 && name[size - 1] == '\n') --size;
                p.image_name.assign(name, size);
            }
        }
        if (named || !p.image_path.empty()) out.push_back(std::move(p));
    }
    ::closedir(dir);
    return out;
}

std::optional<std::string> read_proc_text(const std::string& path, std::uint32_t& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = win32_from_errno(errno);
        return std::nullopt;
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = win32_from_errno(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

std::optional<std::vector<std::filesystem::path>> loaded_modules(std::uint32_t pid, std::uint32_t& error) {
    const std::optional<std::string> text = read_proc_text(proc_file(pid, "maps"), error);
    if (!text) return std::nullopt;
    std::vector<std::filesystem::path> out;
    std::set<std::string> seen;
    for (const auto& range : parse_module_ranges(*text))
        if (seen.insert(range.path.string()).second) out.push_back(range.path);
    if (out.empty()) {
        // A live process always maps its image, so an empty list means the maps were not readable.
        error = kErrorAccessDenied;
        return std::nullopt;
    }
    return out;
}

}  // namespace Brask::Platform
