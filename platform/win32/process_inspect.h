// What the guardian reads of other processes beyond process.h: tracer,
// running images and loaded modules. Linux reads /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Brask::Platform {

// Below-normal priority for the calling process and thread; false when refused.
bool lower_own_priority();

// Process id of the tracer (debugger) of a process, 0 when none; nothing with `error` set.
std::optional<std::uint32_t> tracer_of_process(std::uint32_t pid, std::uint32_t& error);

struct RunningProcess {
    std::uint32_t pid = 0;
    std::string image_name;            // the short name the kernel keeps; empty without an image
    std::filesystem::path image_path;  // empty when it cannot be read
};
// Every process; one without an image (a kernel thread, or one that has ended)
// is listed by its id alone.
std::optional<std::vector<RunningProcess>> running_processes(std::uint32_t& error);

// The whole text of a /proc file. A process that ends while it is read makes
// the read fail (ESRCH): that is an error here, never an exception.
std::optional<std::string> read_proc_text(const std::string& path, std::uint32_t& error);

// Files mapped into a process, each once, in first-mapped order.
std::optional<std::vector<std::filesystem::path>> loaded_modules(std::uint32_t pid, std::uint32_t& error);

}  // namespace Brask::Platform
