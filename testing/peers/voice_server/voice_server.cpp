#include "testing/peers/voice_server/voice_server.h"

#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "native/voice/opus_codec.h"
#include "native/voice/voice_wire.h"

namespace Brask::Testing {

struct VoiceServerDouble::Enet {
  ENetHost* host = nullptr;
  ENetPeer* client = nullptr;

  void send(const std::vector<std::uint8_t>& bytes, std::uint8_t channel, bool reliable) {
    if (client == nullptr) return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet != nullptr && enet_peer_send(client, channel, packet) != 0) enet_packet_destroy(packet);
  }
};

VoiceServerDouble::VoiceServerDouble(VoiceServerConfig config) : config_(config), enet_(std::make_unique<Enet>()) {}

VoiceServerDouble::~VoiceServerDouble() { stop(); }

bool VoiceServerDouble::start() {
  if (enet_initialize() != 0) return false;
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = 0;
  enet_->host = enet_host_create(&address, 4, 2, 0, 0);
  if (enet_->host == nullptr) return false;
  ENetAddress bound{};
  if (enet_socket_get_address(enet_->host->socket, &bound) != 0) return false;
  port_ = bound.port;
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void VoiceServerDouble::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  if (thread_.joinable()) thread_.join();
  if (enet_->host != nullptr) {
    enet_host_destroy(enet_->host);
    enet_->host = nullptr;
  }
}

std::vector<VoiceServerMessage> VoiceServerDouble::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool VoiceServerDouble::wait_for(const std::function<bool(const std::vector<VoiceServerMessage>&)>& done,
                                 std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return done(received_); });
}

bool VoiceServerDouble::client_connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void VoiceServerDouble::send_raw(std::vector<std::uint8_t> bytes, std::uint8_t channel, bool reliable) {
  std::lock_guard lock(mutex_);
  actions_.push_back([this, bytes = std::move(bytes), channel, reliable] { enet_->send(bytes, channel, reliable); });
}

void VoiceServerDouble::send_speaker_state(std::uint32_t speaker_id, bool talking) {
  send_raw(encode_voice_speaker_state({speaker_id, 0, talking}));
}

void VoiceServerDouble::disconnect_client() {
  std::lock_guard lock(mutex_);
  actions_.push_back([this] {
    if (enet_->client != nullptr) enet_peer_disconnect(enet_->client, 0);
  });
}

void VoiceServerDouble::relay_as(std::uint32_t speaker_id) {
  std::lock_guard lock(mutex_);
  relay_as_ = speaker_id;
}

void VoiceServerDouble::stream_synthetic(const SyntheticStream& stream) {
  auto encoder = OpusVoiceEncoder::create();
  std::vector<std::vector<std::uint8_t>> messages;
  float frame[kVoiceFrameSamples];
  std::uint8_t payload[kVoiceMaxPayload];
  for (int i = 0; i < stream.frames; ++i) {
    for (std::size_t s = 0; s < kVoiceFrameSamples; ++s) {
      const double t = double(std::size_t(i) * kVoiceFrameSamples + s) / 48000.0;
      frame[s] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * stream.frequency_hz * t));
    }
    const std::uint32_t sequence = stream.first_sequence + std::uint32_t(i);
    const int length = encoder ? encoder->encode(frame, payload) : 0;
    if (length <= 0) continue;
    if (std::find(stream.lose.begin(), stream.lose.end(), sequence) != stream.lose.end()) continue;
    VoiceFrame out{stream.speaker_id, sequence, 0, kVoiceFrameSamples, kVoiceFrameFlagFec,
                   std::span<const std::uint8_t>(payload, std::size_t(length))};
    messages.push_back(*encode_voice_frame(out));
    if (std::find(stream.duplicate.begin(), stream.duplicate.end(), sequence) != stream.duplicate.end()) {
      messages.push_back(messages.back());
    }
  }
  if (stream.swap_pairs) {
    for (std::size_t i = 0; i + 1 < messages.size(); i += 2) std::swap(messages[i], messages[i + 1]);
  }
  for (auto& m : messages) send_raw(std::move(m), 1, false);
}

void VoiceServerDouble::handle_receive(const VoiceServerMessage& message) {
  const auto type = voice_message_type(message.bytes);
  if (type == VoiceMessageType::Hello) {
    auto hello = decode_voice_hello(message.bytes);
    const bool ok = hello && hello->session_id == config_.session_id && hello->token == config_.token;
    enet_->send(encode_voice_auth_result({ok ? std::uint8_t(0) : config_.reject_result, config_.keep_alive_ms}), 0,
                true);
  } else if (type == VoiceMessageType::Frame) {
    std::uint32_t relay;
    {
      std::lock_guard lock(mutex_);
      relay = relay_as_;
    }
    auto frame = decode_voice_frame(message.bytes);
    if (relay != 0 && frame) {
      frame->speaker_id = relay;
      enet_->send(*encode_voice_frame(*frame), 1, false);
    }
  }
}

void VoiceServerDouble::run() {
  for (;;) {
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard lock(mutex_);
      if (!running_) break;
      actions.swap(actions_);
    }
    for (auto& action : actions) action();
    ENetEvent event;
    while (enet_host_service(enet_->host, &event, 2) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        enet_->client = event.peer;
        std::lock_guard lock(mutex_);
        connected_ = true;
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
        if (event.peer == enet_->client) enet_->client = nullptr;
        std::lock_guard lock(mutex_);
        connected_ = false;
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        VoiceServerMessage message;
        message.channel = event.channelID;
        message.reliable = (event.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        message.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        handle_receive(message);
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(message));
      }
      changed_.notify_all();
    }
    enet_host_flush(enet_->host);
  }
  if (enet_->client != nullptr) enet_peer_disconnect_now(enet_->client, 0);
  enet_->client = nullptr;
}

}  // namespace Brask::Testing
