// One wait over the objects that can wake an idle client runtime: its pipe to
// the game and the game process, with a time-out (WaitForMultipleObjects over
// the process handle and the pipe's read event on Windows).
// Linux: poll() over the pipe's socket and the process's pidfd. A process
// without a wait descriptor (a fake) is checked once with wait(0) before the
// wait and then only when the wait ends.
#pragma once

#include <cstdint>

#include "platform/win32/named_pipe.h"
#include "platform/win32/process.h"

namespace Brask::Platform {

enum class WakeReason { kPipeReadable, kProcessEnded, kTimeout, kFailed };

// Blocks until `pipe` has bytes to read or its server end closed, `process`
// has ended, or `timeout_ms` passed; either object may be null. The process
// wins when both are ready.
WakeReason wait_for_pipe_or_process(const NamedPipeClient* pipe, ProcessHandle* process, std::uint32_t timeout_ms);

}  // namespace Brask::Platform
