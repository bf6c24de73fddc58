/*
 * Serves a named pipe to one client at a time and cuts its byte stream into length-prefixed
 * frames. accept() has to succeed first, since reads and writes do nothing while connected_ is
 * false. A failed write, or a read error other than "no data", clears that flag. Incoming bytes
 * collect in pending_ until a whole frame is there.
 */
#include "testing/fake_game/frame_pipe_server.h"

#include <span>
#include <stdexcept>
#include <thread>

#include "common/byte_io.h"

namespace Brask::Testing {
namespace {

constexpr std::size_t kMaxIdleWriteRounds = 2'000'000;

}  // namespace

std::u16string game_pipe_name(std::uint32_t game_pid) {
  std::u16string name = u"\\\\.\\pipe\\Brask-";
  for (char c : std::to_string(game_pid)) name.push_back(char16_t(c));
  return name;
}

std::vector<std::uint8_t> frame_bytes(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + 4);
  ByteWriter writer(out);
  // The prefix leaves out its own 4 bytes: a 3-byte payload gives 7 bytes, starting 03 00 00 00.
  writer.u32(std::uint32_t(payload.size()));
  writer.bytes(std::span<const std::uint8_t>(payload));
  return out;
}

FramePipeServer::FramePipeServer(std::uint32_t game_pid) {
  std::uint32_t error = 0;
  server_ = Platform::NamedPipeServer::create(game_pipe_name(game_pid), error);
  if (!server_) throw std::runtime_error("pipe server could not be created");
}

bool FramePipeServer::accept() {
  if (!connected_) connected_ = server_->connect() == Platform::kErrorPipeConnected;
  return connected_;
}

bool FramePipeServer::write_raw(const std::vector<std::uint8_t>& bytes) {
  if (!connected_) return false;
  std::size_t offset = 0;
  // A client that never reads would otherwise keep a full pipe forever.
  std::size_t idle_rounds = 0;
  while (offset < bytes.size()) {
    auto rest = std::as_bytes(std::span<const std::uint8_t>(bytes).subspan(offset));
    auto result = server_->write(rest);
    if (!result.ok()) {
      connected_ = false;
      return false;
    }
    offset += result.bytes;
    if (result.bytes != 0) {
      // Only rounds in a row without progress count, so a slow reader that still takes bytes is
      // not given up.
      idle_rounds = 0;
    } else if (++idle_rounds > kMaxIdleWriteRounds) {
      return false;
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

std::size_t FramePipeServer::write_available(std::span<const std::uint8_t> bytes) {
  if (!connected_ || bytes.empty()) return 0;
  auto result = server_->write(std::as_bytes(bytes));
  if (!result.ok()) {
    connected_ = false;
    return 0;
  }
  return result.bytes;
}

std::vector<std::vector<std::uint8_t>> FramePipeServer::read_frames() {
  std::vector<std::vector<std::uint8_t>> frames;
  if (!connected_) return frames;
  std::byte scratch[4096];
  for (;;) {
    auto result = server_->read(scratch);
    if (!result.ok()) {
      // "No data" only means the pipe is drained. Other errors end the connection, yet frames
      // already received are still returned below.
      if (result.error != Platform::kErrorNoData) connected_ = false;
      break;
    }
    if (result.bytes == 0) break;
    auto* first = reinterpret_cast<const std::uint8_t*>(scratch);
    pending_.insert(pending_.end(), first, first + result.bytes);
  }
  while (pending_.size() >= 4) {
    ByteReader reader(pending_);
    std::uint32_t length = *reader.u32();
    // Compares against prefix plus payload. With 9 bytes pending and a length of 3, bytes 4 to 6
    // become a frame and the last 2 wait for the next call.
    if (pending_.size() < std::size_t(length) + 4) break;
    frames.emplace_back(pending_.begin() + 4, pending_.begin() + 4 + length);
    pending_.erase(pending_.begin(), pending_.begin() + 4 + length);
  }
  return frames;
}

std::uint32_t FramePipeServer::client_pid() const {
  auto peer = server_->client();
  return peer ? peer->process_id : 0;
}

void FramePipeServer::drop_client() {
  server_->disconnect();
  connected_ = false;
  // A half-received frame must not become the start of the next client's stream.
  pending_.clear();
}

}  // namespace Brask::Testing
