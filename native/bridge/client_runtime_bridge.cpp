// The pipe worker: create, listen, read and split frames, write one frame per pass.
#include "native/bridge/client_runtime_bridge.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/resource_event.h"
#include "native/bridge/ipc_frames.h"
#include "platform/win32/clock.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/platform_types.h"

namespace Brask {

namespace {

// Together with the chunk size this caps one pass at 8 * 4096 = 32768 bytes read, so a busy client
// cannot hold up the write that follows.
constexpr std::size_t kReadsPerPass = 8;
constexpr std::size_t kReadChunk = 4096;
constexpr std::uint64_t kCreateRetryMs = 100;
constexpr std::uint64_t kListenMs = 5;
constexpr std::uint64_t kConnectErrorMs = 20;
// A served pass writes at most one frame and then sleeps 2 ms, which limits output to about 500
// frames a second.
constexpr std::uint64_t kPassMs = 2;

// A payload that does not decode returns false and so stays in the inbound queue on teardown.
bool is_camera_request(const std::vector<std::uint8_t>& payload) {
  Net::ResourceEventMessage message;
  if (!Net::decode_resource_event(payload, message)) return false;
  return message.resource_name == "__brask_internal" &&
         (message.event_name == "cameraCommand:v1" || message.event_name == "cameraRelease:v1");
}

// The process id keeps two running processes from sharing a pipe name. Copying char by char works
// because the text is plain ASCII.
std::u16string default_pipe_name() {
  std::string text = "\\\\.\\pipe\\Brask-" + std::to_string(::getpid());
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// Other threads meet the worker only through the atomics and the two queues, each under its own
// mutex. The pipe, the receive buffer and the frame being written have no lock, so pass() and
// finish() must not be called from outside while the worker runs.
struct ClientRuntimeBridge::Impl {
  ClientRuntimeBridgeOptions options;
  Platform::SystemSleeper system_sleeper;

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> connection_epoch{0};
  mutable std::mutex outbound_mutex;
  std::deque<std::vector<std::uint8_t>> outbound;
  mutable std::mutex inbound_mutex;
  std::deque<std::vector<std::uint8_t>> inbound;
  std::thread worker;

  // The worker's own state.
  std::unique_ptr<Platform::NamedPipeServer> pipe;
  // Kept apart from `connected`, which stop() also clears from another thread.
  bool worker_connected = false;
  std::vector<std::uint8_t> receive;
  std::vector<std::uint8_t> writing;
  std::size_t written = 0;

  struct PassResult {
    BridgePass pass;
    std::uint64_t sleep_ms;
  };

  Platform::Sleeper& sleeper() { return options.sleeper ? *options.sleeper : system_sleeper; }

  void tear_down() {
    connected.store(false);
    {
      std::lock_guard lock(inbound_mutex);
      // Camera requests belong to the client that sent them and are dropped with it; other events
      // stay queued. The epoch moves under the same lock, so no pop can fall between the two
      // changes.
      std::erase_if(inbound, is_camera_request);
      connection_epoch.fetch_add(1);
    }
    worker_connected = false;
    receive.clear();
    // A frame cut off here goes back to the front of the queue and is written
    // whole to the next client (which drops the partial one): catalog metadata
    // is sent only once and would be lost otherwise.
    if (!writing.empty()) {
      std::lock_guard lock(outbound_mutex);
      outbound.push_front(std::move(writing));
      // With a full queue the newest frame gives way, not the one just put back.
      if (outbound.size() > kBridgeQueueLimit) outbound.pop_back();
    }
    writing.clear();
    // The next client has seen none of this frame, so writing starts again from its first byte.
    written = 0;
    if (pipe) {
      pipe->disconnect();
      pipe.reset();
    }
  }

  // False when the stream cannot be resynchronised.
  bool split_frames() {
    return split_ipc_frames(receive, [this](std::span<const std::uint8_t> payload) {
      std::uint8_t kind = 0;
      // Payloads of another kind or with an unreadable header are skipped without ending the
      // connection.
      if (!read_ipc_header(payload, kind) || kind != kIpcKindResourceEvent) return;
      std::lock_guard lock(inbound_mutex);
      // When the queue is full the oldest event is lost to make room.
      if (inbound.size() >= kBridgeQueueLimit) inbound.pop_front();
      inbound.emplace_back(payload.begin(), payload.end());
    });
  }

  // One step of the worker: get a pipe, get a client, read, split, then write. Each early return
  // leaves state from which the next call can carry on, and sleep_ms tells run() how long to wait
  // first.
  PassResult pass() {
    using namespace Platform;
    if (!pipe) {
      std::uint32_t error = 0;
      pipe = NamedPipeServer::create(options.pipe_name, error, /*same_user_only=*/true);
      if (!pipe) return {BridgePass::CreateFailed, kCreateRetryMs};
    }
    if (!worker_connected) {
      const std::uint32_t result = pipe->connect();
      // The second code means the client connected between creation and this call, which is also a
      // success.
      if (result == kErrorSuccess || result == kErrorPipeConnected) {
        worker_connected = true;
        connected.store(true);
      } else if (result == kErrorPipeListening) {
        return {BridgePass::Listening, kListenMs};
      } else if (result == kErrorNoData) {
        // The client closed before it was taken: this instance would report it forever.
        tear_down();
        return {BridgePass::TornDown, 0};
      } else {
        tear_down();
        return {BridgePass::ConnectFailed, kConnectErrorMs};
      }
    }

    // Whole frames the client wrote before it went away are still taken.
    bool client_gone = false;
    for (std::size_t i = 0; i < kReadsPerPass; ++i) {
      const PipeResult available = pipe->peek();
      if (!available.ok()) {
        // Other peek errors only end the reading for this pass, and the connection is tried again
        // on the next.
        client_gone = available.error == kErrorBrokenPipe || available.error == kErrorNoData ||
                      available.error == kErrorPipeNotConnected;
        break;
      }
      if (available.bytes == 0) break;
      std::byte chunk[kReadChunk];
      // With 10000 bytes waiting, the reads ask for 4096, 4096 and then 1808.
      const std::size_t want = available.bytes < kReadChunk ? available.bytes : kReadChunk;
      const PipeResult got = pipe->read(std::span<std::byte>(chunk, want));
      if (!got.ok()) {
        client_gone = got.error == kErrorBrokenPipe || got.error == kErrorPipeNotConnected;
        break;
      }
      if (got.bytes == 0) break;
      // Checked before appending, so the buffer cannot grow past the limit. Teardown also throws
      // away what was already buffered.
      if (receive.size() + got.bytes > options.max_receive_buffer) {
        tear_down();
        return {BridgePass::TornDown, 0};
      }
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk);
      receive.insert(receive.end(), bytes, bytes + got.bytes);
    }

    // The split must stand first: with the operands swapped, a client that has gone would skip it
    // and its last frames would be lost.
    if (!split_frames() || client_gone) {
      tear_down();
      return {BridgePass::TornDown, 0};
    }

    // A new frame is taken only when the previous one is finished, and the lock is released before
    // the pipe write.
    if (writing.empty()) {
      std::lock_guard lock(outbound_mutex);
      if (!outbound.empty()) {
        writing = std::move(outbound.front());
        outbound.pop_front();
        written = 0;
      }
    }
    if (!writing.empty()) {
      // A write may be partial: if 60 of 100 bytes went out, the next pass continues at byte 60.
      const PipeResult put = pipe->write(std::as_bytes(std::span<const std::uint8_t>(writing).subspan(written)));
      if (put.ok()) {
        written += put.bytes;
        if (written >= writing.size()) {
          writing.clear();
          written = 0;
        }
      } else if (put.error != kErrorNoData && put.error != kErrorPipeListening) {
        // The two errors excluded above keep the frame and its offset for the next pass; any other
        // ends the connection.
        tear_down();
        return {BridgePass::TornDown, 0};
      }
    }
    return {BridgePass::Served, kPassMs};
  }

  void finish() {
    tear_down();
    receive.shrink_to_fit();
  }

  void run() {
    while (!stop_requested.load()) {
      const PassResult result = pass();
      // The flag is read again so that a stop during the pass does not wait out another sleep.
      if (result.sleep_ms > 0 && !stop_requested.load()) sleeper().sleep_ms(result.sleep_ms);
    }
    // Runs on the worker, so the pipe is closed by the thread that used it.
    finish();
  }
};

ClientRuntimeBridge::ClientRuntimeBridge() : ClientRuntimeBridge(ClientRuntimeBridgeOptions{}) {}

ClientRuntimeBridge::ClientRuntimeBridge(ClientRuntimeBridgeOptions options) : impl_(std::make_unique<Impl>()) {
  if (options.pipe_name.empty()) options.pipe_name = default_pipe_name();
  impl_->options = std::move(options);
  // Room for one largest payload plus its 4-byte length prefix.
  impl_->receive.reserve(kBridgeMaxPayload + 4);
}

ClientRuntimeBridge::~ClientRuntimeBridge() {
  // The worker holds a raw pointer to impl_, so it has to be joined before the member is
  // destroyed.
  if (impl_) ClientRuntimeBridge::stop();
}

// Returns true without starting a second thread as long as the last one has not been joined.
bool ClientRuntimeBridge::start() {
  if (impl_->worker.joinable()) return true;
  // Must be cleared before the thread exists, or run() could see the old value and finish at once.
  impl_->stop_requested.store(false);
  try {
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
  } catch (const std::system_error&) {
    impl_->stop_requested.store(true);
    return false;
  }
  return true;
}

void ClientRuntimeBridge::stop() {
  impl_->stop_requested.store(true);
  // A thread cannot join itself, so a call from the worker only sets the flag and the thread stays
  // joinable.
  if (impl_->worker.joinable() && impl_->worker.get_id() != std::this_thread::get_id()) impl_->worker.join();
  impl_->connected.store(false);
}

bool ClientRuntimeBridge::is_connected() const { return impl_->connected.load(); }

// True means queued, not delivered; frames are accepted without a client too. Catalog metadata
// must have its exact size.
bool ClientRuntimeBridge::enqueue_outbound(std::span<const std::uint8_t> message) {
  std::uint8_t kind = 0;
  if (!read_ipc_header(message, kind)) return false;
  if (kind != kIpcKindResourceEvent && !(kind == kIpcKindCatalogMetadata && message.size() == kCatalogMetadataPayload))
    return false;
  std::vector<std::uint8_t> frame(message.size() + 4);
  const auto length = static_cast<std::uint32_t>(message.size());
  // The length goes in front, lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[std::size_t(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  std::memcpy(frame.data() + 4, message.data(), message.size());
  std::lock_guard lock(impl_->outbound_mutex);
  // A full queue drops its oldest frame, and the call still returns true.
  if (impl_->outbound.size() >= kBridgeQueueLimit) impl_->outbound.pop_front();
  impl_->outbound.push_back(std::move(frame));
  return true;
}

// `out` is left as it was when the queue is empty.
bool ClientRuntimeBridge::pop_inbound(std::vector<std::uint8_t>& out) {
  std::lock_guard lock(impl_->inbound_mutex);
  if (impl_->inbound.empty()) return false;
  out = std::move(impl_->inbound.front());
  impl_->inbound.pop_front();
  return true;
}

// Counts teardowns, including those without a client, so compare values for change and do not read
// them as a number of clients.
std::uint64_t ClientRuntimeBridge::connection_epoch() const { return impl_->connection_epoch.load(); }

// Runs the pass on the calling thread and without its sleep, so the worker must not be running.
BridgePass ClientRuntimeBridge::run_pass_for_testing() { return impl_->pass().pass; }
void ClientRuntimeBridge::finish_for_testing() { impl_->finish(); }

std::size_t ClientRuntimeBridge::outbound_size_for_testing() const {
  std::lock_guard lock(impl_->outbound_mutex);
  return impl_->outbound.size();
}

std::size_t ClientRuntimeBridge::inbound_size_for_testing() const {
  std::lock_guard lock(impl_->inbound_mutex);
  return impl_->inbound.size();
}

}  // namespace Brask
