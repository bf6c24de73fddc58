#include "platform/win32/process_inspect.h"

#include <cerrno>
#include <dirent.h>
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
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::filesystem::path> out;
    std::set<std::string> seen;
    for (const auto& range : parse_module_ranges(text))
        if (seen.insert(range.path.string()).second) out.push_back(range.path);
    if (out.empty()) {
        // A live process always maps its image, so an empty list means the maps were not readable.
        error = kErrorAccessDenied;
        return std::nullopt;
    }
    return out;
}

}  // namespace Brask::Platform
