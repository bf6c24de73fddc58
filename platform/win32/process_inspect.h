// What the guardian reads of other processes: tracer, running images, loaded
// modules, identity and lifetime. Linux reads /proc and uses process descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Brask::Platform {

// Exit code of a process that has not ended yet.
inline constexpr std::uint32_t kStillActive = 259;

std::uint32_t current_process_id();
std::uint64_t tick_count_ms();
// Below-normal priority for the calling process and thread; false when refused.
bool lower_own_priority();

// Process id of the tracer (debugger) of a process, 0 when none; nothing with `error` set.
std::optional<std::uint32_t> tracer_of_process(std::uint32_t pid, std::uint32_t& error);

struct RunningProcess {
    std::uint32_t pid = 0;
    std::string image_name;            // the short name the kernel keeps
    std::filesystem::path image_path;  // empty when it cannot be read
};
std::optional<std::vector<RunningProcess>> running_processes(std::uint32_t& error);

// Files mapped into a process, each once, in first-mapped order.
std::optional<std::vector<std::filesystem::path>> loaded_modules(std::uint32_t pid, std::uint32_t& error);

// An opened process, able to wait for its end and to end it.
class ProcessHandle {
public:
    static std::optional<ProcessHandle> open(std::uint32_t pid, std::uint32_t& error);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    std::uint32_t pid() const { return pid_; }
    enum class WaitResult { ended, timeout, failed };
    WaitResult wait(std::uint32_t timeout_ms, std::uint32_t& error) const;
    // kStillActive while it runs; otherwise its exit code (128 + signal when killed).
    std::optional<std::uint32_t> exit_code(std::uint32_t& error) const;
    // Creation time as 100-ns units since 1601 (FILETIME).
    std::optional<std::uint64_t> creation_time(std::uint32_t& error) const;
    std::optional<std::filesystem::path> image_path(std::uint32_t& error) const;
    bool terminate(std::uint32_t exit_code, std::uint32_t& error) const;

private:
    ProcessHandle(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}
    int fd_ = -1;
    std::uint32_t pid_ = 0;
};

}  // namespace Brask::Platform
