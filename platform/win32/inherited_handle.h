// Handles inherited from the parent process, named by their number. On Linux a
// handle is a file descriptor: inheritable means FD_CLOEXEC clear, sealing sets
// it, and an anonymous pipe is a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Brask::Platform {

// Whether the handle would pass to a child; nothing when it is not open.
std::optional<bool> handle_is_inheritable(std::uint64_t handle, std::uint32_t& error);
// Keeps the handle from passing to children from now on.
bool seal_handle(std::uint64_t handle, std::uint32_t& error);
bool handle_is_pipe(std::uint64_t handle);
// Bytes read (0 at end of data), or nothing with `error` set.
std::optional<std::size_t> read_handle(std::uint64_t handle, void* buffer, std::size_t size,
                                       std::uint32_t& error);
void close_handle(std::uint64_t handle);

}  // namespace Brask::Platform
