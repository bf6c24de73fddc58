// Receiving and draining of the per-speaker jitter buffers (network thread).
#include "native/voice/jitter_buffer.h"

#include <algorithm>
#include <cstring>

#include "native/voice/voice_engine.h"

namespace Brask {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Clearing playing makes the stream buffer up again before it is heard, and the decoder reset
// keeps state from the old sequence out of the new one.
void restart_stream(SpeakerStream& stream, std::uint32_t sequence, std::uint64_t now_ms) {
  stream.packets.clear();
  stream.expected = sequence;
  stream.start_ms = now_ms;
  stream.playing = false;
  stream.decoder->reset();
}

// Queues a decoded frame for the mixer; a full ring loses it.
void push_pcm(VoiceEngine& engine, VoiceSpeakerSlot& slot, const float* frame) {
  const std::uint32_t write = slot.pcm_write.load(kRelaxed);
  const std::uint32_t next = (write + 1) % kPcmRingFrames;
  // One ring slot always stays unused, since write == read has to mean empty.
  if (next == slot.pcm_read.load(std::memory_order_acquire)) return;
  std::memcpy(slot.pcm[write], frame, sizeof(slot.pcm[write]));
  // Stored after the copy with release order, so a reader that acquires the new index also sees
  // the samples.
  slot.pcm_write.store(next, std::memory_order_release);
  engine.counters.decoded_frames.fetch_add(1, kRelaxed);
}

}  // namespace

void VoiceEngine::receive_voice_frame(const VoiceFrame& frame, std::uint64_t now_ms, SpeakerStreams& streams) {
  if (frame.speaker_id == 0 || frame.speaker_id == local_player_id()) return;
  // An empty payload must not be queued, because the drain passes an empty span to the decoder to
  // stand for a lost frame.
  if (frame.payload.empty() || frame.payload.size() > kVoiceMaxPayload) return;
  counters.received_audio_packets.fetch_add(1, kRelaxed);
  VoiceSpeakerSlot* slot = find_or_claim_slot(frame.speaker_id);
  if (slot == nullptr) return;

  auto it = streams.find(frame.speaker_id);
  if (it == streams.end()) {
    std::unique_ptr<VoiceDecoder> decoder = decoders_.create();
    // Nothing has been added to streams yet, so the speaker's next frame tries again.
    if (!decoder) return;
    it = streams.emplace(frame.speaker_id, SpeakerStream{}).first;
    it->second.speaker_id = frame.speaker_id;
    it->second.decoder = std::move(decoder);
  }
  SpeakerStream& stream = it->second;
  if (!stream.initialised) {
    stream.expected = frame.sequence;
    stream.initialised = true;
    stream.start_ms = now_ms;
  }

  // The unsigned difference read as signed survives the wrap: expected 0xFFFFFFFE and sequence 1
  // give 3.
  const auto d = static_cast<std::int32_t>(frame.sequence - stream.expected);
  // Far behind is a restarted sender (a new connection counts from 1 again),
  // not a late frame: treat it like a jump ahead, or he stays mute for 30 s.
  if (d > kJitterMaxJump || d < -kJitterMaxJump) {
    restart_stream(stream, frame.sequence, now_ms);
  } else if (d < 0) {
    return;
  }
  // A duplicate leaves before the timestamps below, so it does not keep an idle stream alive.
  if (stream.packets.contains(frame.sequence)) return;

  JitterPacket& packet = stream.packets[frame.sequence];
  std::memcpy(packet.payload.data(), frame.payload.data(), frame.payload.size());
  packet.arrival_ms = now_ms;
  packet.length = static_cast<std::uint16_t>(frame.payload.size());
  packet.flags = frame.flags;

  stream.last_packet_ms = now_ms;
  slot->last_voice_ms.store(now_ms, kRelaxed);
  slot->active.store(true, kRelaxed);
  while (stream.packets.size() > kJitterMaxPackets) stream.packets.erase(stream.packets.begin());
}

void VoiceEngine::drain_jitter_buffers(std::uint64_t now_ms, SpeakerStreams& streams) {
  float frame[kVoiceFrame];
  for (auto it = streams.begin(); it != streams.end();) {
    SpeakerStream& stream = it->second;
    VoiceSpeakerSlot* slot = find_slot(stream.speaker_id);
    if (slot == nullptr || !stream.decoder ||
        (stream.packets.empty() && now_ms - stream.last_packet_ms > kJitterIdleDropMs)) {
      it = streams.erase(it);
      continue;
    }
    // Advanced before the early continues below, which would otherwise visit the same stream
    // forever.
    ++it;
    if (!stream.playing) {
      const std::size_t buffered = stream.packets.size();
      if (buffered == 0) continue;
      // The time limit lets a short utterance play even if it never reaches kJitterStartPackets.
      if (buffered < kJitterStartPackets && now_ms - stream.start_ms < kJitterWaitMs) continue;
      stream.playing = true;
    }
    for (int n = 0; n < kJitterDecodesPerPass; ++n) {
      // If the decoder fills only part of the frame, the rest is silence.
      std::memset(frame, 0, sizeof(frame));
      int decoded = 0;
      auto current = stream.packets.find(stream.expected);
      if (current != stream.packets.end()) {
        const JitterPacket& p = current->second;
        decoded = stream.decoder->decode({p.payload.data(), p.length}, false, frame, kVoiceFrame);
        stream.packets.erase(current);
      } else {
        // An empty buffer is a pause, not a loss: expected stays put, so the next frame in
        // sequence still fits.
        if (stream.packets.empty()) break;
        const JitterPacket& lowest = stream.packets.begin()->second;
        // With 10 expected and only 11 and 12 queued, the gap is left open for 10 to arrive. Once
        // 11 to 14 are queued, or the lowest has waited kJitterWaitMs, 10 is given up.
        if (stream.packets.size() < 4 && now_ms - lowest.arrival_ms < kJitterWaitMs) break;
        auto next = stream.packets.find(stream.expected + 1);
        if (next != stream.packets.end() && (next->second.flags & kVoiceFrameFlagFec) != 0) {
          const JitterPacket& p = next->second;
          // Packet 11 is decoded here in place of the missing 10 and not erased, because its own
          // turn comes next.
          decoded = stream.decoder->decode({p.payload.data(), p.length}, true, frame, kVoiceFrame);
        } else {
          decoded = stream.decoder->decode({}, false, frame, kVoiceFrame);
        }
      }
      // Moves on even when decoding fails, so a bad packet costs one frame and cannot stall the
      // stream.
      ++stream.expected;
      if (decoded > 0) push_pcm(*this, *slot, frame);
    }
  }
}

}  // namespace Brask
