#include "client/runtime/native_ipc_client.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "client/runtime/internal_events.h"
#include "common/byte_io.h"
#include "common/packet_header.h"
#include "common/resource_event.h"
#include "platform/win32/named_pipe.h"

namespace Brask::Client {
namespace {

std::u16string pipe_name_for(std::uint32_t game_pid) {
  std::u16string name = u"\\\\.\\pipe\\Brask-";
  for (char c : std::to_string(game_pid)) name.push_back(char16_t(c));
  return name;
}

std::optional<std::uint8_t> payload_kind(std::span<const std::uint8_t> payload) {
  auto header = Net::read_packet_header(payload);
  if (!header) return std::nullopt;
  return header->type;
}

// Camera requests must not outlive the connection they were made for: the
// rig starts a new session on the next one.
bool is_camera_request_frame(const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 4) return false;
  ByteReader reader(frame);
  if (*reader.u32() != frame.size() - 4) return false;
  Net::ResourceEventMessage message;
  if (!Net::decode_resource_event(frame.data() + 4, frame.size() - 4, message)) return false;
  return message.resource_name == kInternalResourceName &&
         (message.event_name == kCameraCommandEvent || message.event_name == kCameraReleaseEvent);
}

// Payloads that change the runtime's own state rather than reach a script:
// catalog metadata and events named for the internal resource. Only the name
// is read here; the frame handler decodes and checks the whole event.
bool is_control_payload(std::span<const std::uint8_t> payload, std::uint8_t kind) {
  if (kind == kCatalogMetadataKind) return true;
  if (payload.size() < Net::kResourceEventFixedSize) return false;
  ByteReader reader(payload.data() + Net::kPacketHeaderSize + 8, 2);  // after player id and sequence
  const std::size_t name_size = *reader.u16();
  if (name_size != kInternalResourceName.size() || payload.size() < Net::kResourceEventFixedSize + name_size) {
    return false;
  }
  return std::equal(kInternalResourceName.begin(), kInternalResourceName.end(),
                    payload.begin() + std::ptrdiff_t(Net::kResourceEventFixedSize));
}

}  // namespace

NativeIpcClient::NativeIpcClient(std::uint32_t game_pid, NativeIpcLimits limits)
    : game_pid_(game_pid), limits_(limits) {
  receive_buffer_.reserve(kMaxFramePayload + 4);
  scratch_.resize(limits_.read_chunk);
  spare_.reserve(kSpareFrames);
}

NativeIpcClient::~NativeIpcClient() { disconnect(); }

bool NativeIpcClient::connect(std::uint64_t now_ms) {
  if (now_ms < next_connect_ms_) return false;
  next_connect_ms_ = now_ms + limits_.connect_interval_ms;
  std::uint32_t error = 0;
  auto pipe = Platform::NamedPipeClient::open(pipe_name_for(game_pid_), error);
  if (!pipe) return false;
  // A handle we cannot switch to non-blocking byte mode would stall the main
  // loop; dropping it closes it.
  if (pipe->set_nowait_byte_mode() != Platform::kErrorSuccess) return false;
  // Anyone may create a pipe under the game's name before the mod does; only
  // the game process's own server end is trusted with our frames.
  std::uint32_t server_pid = pipe->server().process_id;
  if (server_pid != game_pid_) {
    ++foreign_servers_refused_;
    last_foreign_server_pid_ = server_pid;
    return false;
  }
  pipe_ = std::move(pipe);
  return true;
}

void NativeIpcClient::poll(std::uint64_t now_ms) {
  if (!pipe_ && !connect(now_ms)) return;

  for (std::size_t i = 0; i < limits_.reads_per_poll && pipe_; ++i) {
    auto result = pipe_->read(scratch_);
    if (!result.ok()) {
      if (result.error != Platform::kErrorNoData && result.error != Platform::kErrorPipeListening) {
        disconnect();
      }
      break;
    }
    if (result.bytes == 0) break;
    if (receive_buffer_.size() + result.bytes > limits_.max_receive_buffer) {
      disconnect();
      break;
    }
    auto* first = reinterpret_cast<const std::uint8_t*>(scratch_.data());
    receive_buffer_.insert(receive_buffer_.end(), first, first + result.bytes);
  }
  if (pipe_) parse_frames();
  if (!pipe_) return;

  if (writing_.empty() && !outgoing_.empty()) {
    writing_ = std::move(outgoing_.front());
    outgoing_.pop_front();
    write_offset_ = 0;
  }
  if (writing_.empty()) return;
  auto rest = std::as_bytes(std::span<const std::uint8_t>(writing_).subspan(write_offset_));
  auto result = pipe_->write(rest);
  if (!result.ok()) {
    // "No data" and "listening" leave the bytes for the next poll; a closed
    // server end is then reported by the next read.
    if (result.error != Platform::kErrorNoData && result.error != Platform::kErrorPipeListening) {
      disconnect();
    }
    return;
  }
  write_offset_ += result.bytes;
  if (write_offset_ >= writing_.size()) {
    writing_.clear();
    write_offset_ = 0;
    ++frames_sent_;
  }
}

void NativeIpcClient::parse_frames() {
  std::size_t offset = 0;
  while (receive_buffer_.size() - offset >= 4) {
    ByteReader reader(receive_buffer_.data() + offset, 4);
    std::uint32_t length = *reader.u32();
    if (length == 0 || length > kMaxFramePayload) {
      disconnect();
      return;
    }
    if (receive_buffer_.size() - offset < std::size_t(length) + 4) break;
    std::span<const std::uint8_t> payload(receive_buffer_.data() + offset + 4, length);
    offset += std::size_t(length) + 4;

    auto kind = payload_kind(payload);
    bool keep = length >= kMinFramePayload && kind &&
                (*kind == Net::kResourceEventType ||
                 (*kind == kCatalogMetadataKind && length == kCatalogMetadataSize));
    if (!keep) continue;
    const bool control = is_control_payload(payload, *kind);
    auto& queue = control ? control_ : incoming_;
    if (queue.size() >= (control ? limits_.max_queued_control_frames : limits_.max_queued_frames)) {
      recycle(std::move(queue.front()));
      queue.pop_front();
    }
    std::vector<std::uint8_t> frame;
    if (!spare_.empty()) {
      frame = std::move(spare_.back());
      spare_.pop_back();
    }
    frame.assign(payload.begin(), payload.end());
    queue.push_back(std::move(frame));
    ++frames_received_;
  }
  receive_buffer_.erase(receive_buffer_.begin(), receive_buffer_.begin() + std::ptrdiff_t(offset));
}

bool NativeIpcClient::send(std::vector<std::uint8_t> payload) {
  if (payload.size() < kMinFramePayload || payload.size() > kMaxFramePayload) return false;
  auto kind = payload_kind(payload);
  if (!kind || *kind != Net::kResourceEventType) return false;
  if (outgoing_.size() >= limits_.max_queued_frames) return false;
  std::vector<std::uint8_t> frame;
  frame.reserve(payload.size() + 4);
  ByteWriter writer(frame);
  writer.u32(std::uint32_t(payload.size()));
  writer.bytes(std::span<const std::uint8_t>(payload));
  outgoing_.push_back(std::move(frame));
  return true;
}

void NativeIpcClient::recycle(std::vector<std::uint8_t>&& buffer) {
  if (spare_.size() >= kSpareFrames || buffer.capacity() == 0 || buffer.capacity() > kSpareFrameBytes) return;
  buffer.clear();
  spare_.push_back(std::move(buffer));
}

// The caller's previous buffer goes back to the spares.
bool NativeIpcClient::pop_into(std::deque<std::vector<std::uint8_t>>& queue, std::vector<std::uint8_t>& out) {
  if (queue.empty()) return false;
  out.swap(queue.front());
  recycle(std::move(queue.front()));
  queue.pop_front();
  return true;
}

bool NativeIpcClient::pop_frame(std::vector<std::uint8_t>& out) { return pop_into(incoming_, out); }

bool NativeIpcClient::pop_control_frame(std::vector<std::uint8_t>& out) { return pop_into(control_, out); }

void NativeIpcClient::disconnect() {
  bool was_open = pipe_ != nullptr;
  pipe_.reset();
  receive_buffer_.clear();
  // A frame cut off mid-write goes first, whole, to the next connection: the
  // mod drops a partial frame and ignores server events it has seen.
  if (!writing_.empty()) outgoing_.push_front(std::move(writing_));
  writing_.clear();
  write_offset_ = 0;
  if (!was_open) return;
  connection_epoch_.fetch_add(1);
  std::erase_if(outgoing_, is_camera_request_frame);
}

}  // namespace Brask::Client
