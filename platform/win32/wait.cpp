#include "platform/win32/wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace Brask::Platform {

WakeReason wait_for_pipe_or_process(const NamedPipeClient* pipe, ProcessHandle* process, std::uint32_t timeout_ms) {
  const int process_fd = process != nullptr ? process->wait_descriptor() : -1;
  auto process_ended = [&] { return process != nullptr && process->wait(0) == WaitResult::kSignaled; };
  if (process != nullptr && process_fd < 0 && process_ended()) return WakeReason::kProcessEnded;

  pollfd fds[2];
  nfds_t count = 0;
  int pipe_index = -1;
  int process_index = -1;
  if (process_fd >= 0) {
    process_index = int(count);
    fds[count++] = pollfd{process_fd, POLLIN, 0};
  }
  if (pipe != nullptr) {
    pipe_index = int(count);
    fds[count++] = pollfd{pipe->wait_descriptor(), POLLIN, 0};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int slice = -1;
    if (timeout_ms != kInfinite) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      slice = left <= 0 ? 0 : int(std::min<long long>(left, INT_MAX));
    }
    const int r = ::poll(fds, count, slice);
    if (r < 0) {
      if (errno == EINTR) continue;  // the rest of the time-out again
      return WakeReason::kFailed;
    }
    if (r > 0) {
      if (process_index >= 0 && fds[process_index].revents != 0) return WakeReason::kProcessEnded;
      if (pipe_index >= 0 && fds[pipe_index].revents != 0) return WakeReason::kPipeReadable;
    }
    // poll's own time-out, which may end a fraction of a millisecond early:
    // polling on until the deadline would spin for that fraction.
    if (r == 0) return process_fd < 0 && process_ended() ? WakeReason::kProcessEnded : WakeReason::kTimeout;
  }
}

}  // namespace Brask::Platform
