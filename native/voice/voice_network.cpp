// The voice network thread: its own ENet link to the voice server, the hello,
// talk states, the encoded microphone, keep-alives and received voice.
#include <enet/enet.h>

#include <chrono>
#include <thread>

#include "native/voice/opus_codec.h"
#include "native/voice/voice_engine.h"
#include "platform/win32/debug_output.h"

namespace Brask {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// How long a service call may wait when nothing arrives. With the 1 ms sleep at the end of each
// pass it sets the pace of an idle loop.
constexpr enet_uint32 kServiceWaitMs = 4;
// Bounds the frames encoded per pass (80 ms of audio).
constexpr int kFramesPerPass = 4;
// Bounds the events handled per pass, so a flooding peer cannot keep the
// thread from sending, draining and noticing a stop.
constexpr int kEventsPerPass = 256;

void debug_line(const char* message) {
  Platform::OutputDebugStringA("[Brask Voice] ");
  Platform::OutputDebugStringA(message);
  Platform::OutputDebugStringA("\n");
}

// Keeps the server's interval between 250 and 5000 ms. An answer of 0 becomes 250, which would
// otherwise mean a keep-alive on every pass.
std::uint16_t clamp_keep_alive(std::uint16_t ms) { return ms < 250 ? 250 : (ms > 5000 ? 5000 : ms); }

// Has no destructor: run_network must destroy the host itself, and the peer is part of the host's
// memory.
struct Link {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool peer_connected() const { return peer != nullptr && peer->state == ENET_PEER_STATE_CONNECTED; }
  bool send(const std::vector<std::uint8_t>& bytes, enet_uint8 channel, bool reliable) {
    if (!peer_connected()) return false;
    // ENet copies the bytes here, so callers may pass a temporary vector.
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (packet == nullptr) return false;
    if (enet_peer_send(peer, channel, packet) != 0) {
      // ENet takes over a packet only when the send succeeds; after a failure it still belongs to
      // the caller and would leak.
      enet_packet_destroy(packet);
      return false;
    }
    return true;
  }
};

// Lives for one run of the thread. Both sequences are raised before use, so the first number sent
// is 1.
struct NetworkState {
  bool accepted = false;
  bool talk_state_sent = false;
  bool last_sent_transmitting = false;
  std::uint32_t talk_sequence = 0;
  std::uint32_t frame_sequence = 0;
  std::uint64_t keep_alive_ms = 1000;
  std::uint64_t last_keep_alive_ms = 0;
};

}  // namespace

// Body of the network thread: connects, then loops until running is cleared by a stop or a
// disconnect. Each pass handles events, announces a changed talk state, sends microphone frames
// and drains received voice. Nothing but the hello is sent before the server accepts it. Every way
// out leaves connected and running false.
void VoiceEngine::run_network() {
  std::unique_ptr<OpusVoiceEncoder> encoder = OpusVoiceEncoder::create();
  if (!encoder) {
    debug_line("Opus encoder initialization failed");
    connected.store(false);
    running.store(false);
    return;
  }
  Link link;
  // A client host for one peer with two channels: 0 carries control messages, 1 the voice frames.
  link.host = enet_host_create(nullptr, 1, 2, 0, 0);
  if (link.host != nullptr) {
    link.host->maximumPacketSize = kVoiceMaxMessage;
    link.host->maximumWaitingData = 98304;
    ENetAddress address{};
    if (enet_address_set_host(&address, server_host.c_str()) == 0) {
      address.port = voice_port;
      link.peer = enet_host_connect(link.host, &address, 2, 0);
    }
    if (link.peer != nullptr) {
      // Pings give ENet something to miss an answer to, so a server that has gone silent ends in a
      // disconnect event even when nobody talks.
      enet_peer_timeout(link.peer, 8, 3000, 10000);
      enet_peer_ping_interval(link.peer, 1000);
    }
  }
  const bool linked = link.host != nullptr && link.peer != nullptr;
  // The loop is then skipped, and the cleanup below copes with a null host or peer.
  if (!linked) debug_line("voice ENet connection could not be created");

  SpeakerStreams streams;
  NetworkState st;
  const std::uint32_t local_id = local_player_id();
  float frame[kVoiceFrame];
  std::uint8_t payload[kVoiceMaxPayload];

  while (linked && running.load()) {
    ENetEvent event;
    bool servicing = true;
    for (int handled = 0; servicing && handled < kEventsPerPass &&
                          enet_host_service(link.host, &event, kServiceWaitMs) > 0;
         ++handled) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: {
          // The transport link alone does not count as connected; that flag waits for an accepted
          // answer to this hello.
          VoiceHello hello{local_id, voice_session_id, voice_token};
          link.send(encode_voice_hello(hello), 0, true);
          counters.auth_requests.fetch_add(1, kRelaxed);
          break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
          counters.disconnects.fetch_add(1, kRelaxed);
          connected.store(false);
          running.store(false);
          // Leaves only the event loop. The rest of the pass still runs, but link.send refuses
          // because the peer is no longer connected.
          servicing = false;
          break;
        case ENET_EVENT_TYPE_RECEIVE: {
          // A view into the packet, valid until enet_packet_destroy at the end of this case, so
          // all handling has to finish before that.
          std::span<const std::uint8_t> message(event.packet->data, event.packet->dataLength);
          const auto type = voice_message_type(message);
          if (type == VoiceMessageType::AuthResult) {
            if (auto answer = decode_voice_auth_result(message)) {
              last_auth_result.store(answer->result, kRelaxed);
              if (answer->result == 0) {
                counters.auth_accepted.fetch_add(1, kRelaxed);
                st.accepted = true;
                // Makes the next pass announce the talk state even when it is silence.
                st.talk_state_sent = false;
                connected.store(true);
                st.keep_alive_ms = clamp_keep_alive(answer->keep_alive_ms);
                st.last_keep_alive_ms = clock_.now_ms();
              } else {
                // A rejection is only counted; the thread keeps servicing the link until a
                // disconnect or a stop.
                counters.auth_rejected.fetch_add(1, kRelaxed);
              }
            }
          } else if (type == VoiceMessageType::Frame) {
            if (auto voice = decode_voice_frame(message)) receive_voice_frame(*voice, clock_.now_ms(), streams);
          } else if (type == VoiceMessageType::SpeakerState) {
            auto state = decode_voice_speaker_state(message);
            if (state && state->player_id != 0 && state->player_id != local_id) {
              // Null when no slot is free; the state is then ignored.
              if (VoiceSpeakerSlot* slot = find_or_claim_slot(state->player_id)) {
                slot->active.store(true, kRelaxed);
                slot->talking.store(state->talking, kRelaxed);
                if (!state->talking) streams.erase(state->player_id);
              }
            }
          }
          enet_packet_destroy(event.packet);
          break;
        }
        default:
          break;
      }
    }

    // Read after the events, so it is not earlier than a last_keep_alive_ms set by an answer in
    // this pass, and the unsigned difference below does not wrap.
    const std::uint64_t now = clock_.now_ms();
    if (st.accepted) {
      const bool transmitting =
          enabled.load(kRelaxed) && talking.load(kRelaxed) && capture_running.load(kRelaxed);
      bool announced_start = false;
      // A failed send leaves these fields alone, so the next pass tries again, under a new
      // sequence number.
      if (!st.talk_state_sent || transmitting != st.last_sent_transmitting) {
        ++st.talk_sequence;
        if (link.send(encode_voice_talk_state({local_id, st.talk_sequence, transmitting}), 0, true)) {
          st.last_sent_transmitting = transmitting;
          st.talk_state_sent = true;
          enet_host_flush(link.host);
          // Holds the frames back for one pass. ENet keeps no order between channels, so the start
          // is flushed first and the voice follows.
          announced_start = transmitting;
        }
      }
      if (!announced_start) {
        if (!transmitting) {
          // Keeps the ring empty during silence, or the next talk would open with old audio.
          discard_captured_frames();
        } else {
          for (int n = 0; n < kFramesPerPass && take_captured_frame(frame); ++n) {
            // Counted before encoding, so a frame that fails to encode or send leaves a gap in the
            // numbers.
            ++st.frame_sequence;
            const std::uint64_t encoded_at = clock_.now_ms();
            const int length = encoder->encode(frame, payload);
            if (length <= 0) continue;
            counters.encoded_frames.fetch_add(1, kRelaxed);
            VoiceFrame out{local_id, st.frame_sequence, static_cast<std::uint32_t>(encoded_at), kVoiceFrameSamples,
                           kVoiceFrameFlagFec, std::span<const std::uint8_t>(payload, std::size_t(length))};
            auto bytes = encode_voice_frame(out);
            if (bytes && link.send(*bytes, 1, false)) {
              counters.sent_frames.fetch_add(1, kRelaxed);
              // Counts the Opus payload only, without the message around it.
              counters.sent_bytes.fetch_add(std::uint64_t(length), kRelaxed);
            } else {
              counters.send_failures.fetch_add(1, kRelaxed);
            }
          }
        }
      }
      drain_jitter_buffers(now, streams);
      if (now - st.last_keep_alive_ms >= st.keep_alive_ms) {
        link.send(encode_voice_keep_alive({now}), 0, false);
        // Moves on even if the send failed, so the next try comes a full interval later.
        st.last_keep_alive_ms = now;
      }
      enet_host_flush(link.host);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  connected.store(false);
  running.store(false);
  // Tells the server at once without waiting for an answer. It must come before the host is
  // destroyed, which frees the peer.
  if (link.peer != nullptr && link.peer->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect_now(link.peer, 0);
  if (link.host != nullptr) enet_host_destroy(link.host);
  streams.clear();
}

}  // namespace Brask
