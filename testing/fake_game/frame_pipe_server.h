// The mod's end of the client runtime pipe, reduced to what tests need: it
// serves `\\.\pipe\Brask-<pid>`, accepts one client, and writes and reads
// length-prefixed frames (32-bit little-endian length, then the payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/named_pipe.h"

namespace Brask::Testing {

// The pipe name the mod serves for a game process.
std::u16string game_pipe_name(std::uint32_t game_pid);

// A whole frame: the payload's length as 4 bytes little-endian, then the payload.
std::vector<std::uint8_t> frame_bytes(const std::vector<std::uint8_t>& payload);

class FramePipeServer {
 public:
  // Serves the pipe of `game_pid`; throws std::runtime_error when the name is taken.
  explicit FramePipeServer(std::uint32_t game_pid);

  // Accepts a waiting client; true while one is connected.
  bool accept();
  bool connected() const { return connected_; }

  // Writes all of `bytes` (raw: the caller frames them), retrying while the
  // socket is full. False when the client is gone or stops reading.
  bool write_raw(const std::vector<std::uint8_t>& bytes);
  bool write_frame(const std::vector<std::uint8_t>& payload) { return write_raw(frame_bytes(payload)); }
  // One write of as much of `bytes` as the pipe takes now, as a game's burst
  // arrives; the count written (0 when the client is gone or the pipe is full).
  std::size_t write_available(std::span<const std::uint8_t> bytes);

  // Reads what the client wrote so far and returns the complete payloads.
  std::vector<std::vector<std::uint8_t>> read_frames();
  // The process id of the connected client.
  std::uint32_t client_pid() const;

  // Drops the client; a later accept() takes the next one.
  void drop_client();

 private:
  std::unique_ptr<Platform::NamedPipeServer> server_;
  bool connected_ = false;
  std::vector<std::uint8_t> pending_;
};

}  // namespace Brask::Testing
