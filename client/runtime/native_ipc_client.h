// The client runtime's end of the mod's named pipe. It has no thread: the
// main loop calls poll() once per pass, which connects when needed, reads and
// splits frames, and writes the next queued frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Brask::Platform {
class NamedPipeClient;
}

namespace Brask::Client {

// Pipe kind of the session's catalog metadata, forwarded by the mod.
inline constexpr std::uint8_t kCatalogMetadataKind = 17;
inline constexpr std::size_t kCatalogMetadataSize = 344;

inline constexpr std::size_t kMaxFramePayload = 65536;
inline constexpr std::size_t kMinFramePayload = 7;  // the packet header alone

struct NativeIpcLimits {
  std::uint64_t connect_interval_ms = 500;
  std::size_t reads_per_poll = 8;
  std::size_t read_chunk = 4096;
  std::size_t max_receive_buffer = 262144;  // bytes buffered before a frame completes
  std::size_t max_queued_frames = 256;      // each direction
  // Internal events and catalog metadata, kept apart from the script events so
  // a burst of those cannot evict a readiness or listener change. One poll
  // reads at most reads_per_poll * read_chunk bytes, fewer frames than this.
  std::size_t max_queued_control_frames = 4096;
};

class NativeIpcClient {
 public:
  explicit NativeIpcClient(std::uint32_t game_pid, NativeIpcLimits limits = {});
  ~NativeIpcClient();
  NativeIpcClient(const NativeIpcClient&) = delete;
  NativeIpcClient& operator=(const NativeIpcClient&) = delete;

  // One round of pipe work at `now_ms` (the caller's steady milliseconds).
  void poll(std::uint64_t now_ms);
  // Queues one kind-18 payload as a frame; false (payload discarded) when it
  // is not a valid resource event payload or the outgoing queue is full.
  bool send(std::vector<std::uint8_t> payload);
  // Moves the oldest received script-event payload into `out`.
  bool pop_frame(std::vector<std::uint8_t>& out);
  // Moves the oldest received control payload (an event of the internal
  // resource, or catalog metadata) into `out`; the caller takes all of them
  // each pass.
  bool pop_control_frame(std::vector<std::uint8_t>& out);
  void disconnect();

  bool is_connected() const { return pipe_ != nullptr; }
  // For an idle caller's wait: the open pipe (null while disconnected), when
  // the next connection attempt is due, and whether work is left for the next
  // pass without new bytes arriving.
  const Platform::NamedPipeClient* pipe() const { return pipe_.get(); }
  std::uint64_t next_connect_ms() const { return next_connect_ms_; }
  bool has_unsent_frames() const { return !writing_.empty() || !outgoing_.empty(); }
  bool has_received_frames() const { return !incoming_.empty() || !control_.empty(); }
  // Raised each time an open connection is closed.
  std::uint64_t connection_epoch() const { return connection_epoch_.load(); }
  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t frames_received() const { return frames_received_; }

  // Pipe servers that answered under the game's pipe name but belong to
  // another process; their connection was closed before any byte was read.
  std::uint64_t foreign_servers_refused() const { return foreign_servers_refused_; }
  std::uint32_t last_foreign_server_pid() const { return last_foreign_server_pid_; }

 private:
  bool connect(std::uint64_t now_ms);
  void parse_frames();

  std::uint32_t game_pid_;
  NativeIpcLimits limits_;
  std::unique_ptr<Platform::NamedPipeClient> pipe_;
  std::uint64_t next_connect_ms_ = 0;
  std::uint64_t frames_sent_ = 0;
  std::uint64_t frames_received_ = 0;
  std::atomic<std::uint64_t> connection_epoch_{0};
  std::uint64_t foreign_servers_refused_ = 0;
  std::uint32_t last_foreign_server_pid_ = 0;
  std::vector<std::uint8_t> receive_buffer_;
  std::vector<std::byte> scratch_;  // one read's bytes, allocated once
  std::deque<std::vector<std::uint8_t>> outgoing_;
  std::deque<std::vector<std::uint8_t>> incoming_;
  std::deque<std::vector<std::uint8_t>> control_;
  std::vector<std::uint8_t> writing_;
  std::size_t write_offset_ = 0;
  // Buffers of frames the caller has taken, handed to the next frames read so
  // a steady stream allocates nothing: at most kSpareFrames of them, each of
  // at most kSpareFrameBytes capacity.
  static constexpr std::size_t kSpareFrames = 64;
  static constexpr std::size_t kSpareFrameBytes = 4096;
  std::vector<std::vector<std::uint8_t>> spare_;
  void recycle(std::vector<std::uint8_t>&& buffer);
  bool pop_into(std::deque<std::vector<std::uint8_t>>& queue, std::vector<std::uint8_t>& out);
};

}  // namespace Brask::Client
