// Engine fixtures for the voice tests: a manual clock, the recording decoder
// and a session started from a ticket for local player 1000.
#pragma once

#include <memory>

#include "native/voice/recording_decoder.h"
#include "native/voice/voice_engine.h"

namespace Brask {

struct VoiceTestEngine {
  static constexpr std::uint32_t kLocal = 1000;

  VoiceTestEngine() : engine(std::make_unique<VoiceEngine>(clock, decoders)) {
    VoiceTicket ticket;
    ticket.player_id = kLocal;
    ticket.port = 7777;
    ticket.flags = 1;
    engine->reset_for_session("127.0.0.1", ticket);
    engine->running = true;
    engine->connected = true;
  }

  // Sends a tagged frame for the speaker at the clock's now.
  void receive(std::uint32_t speaker, std::uint32_t sequence, std::uint8_t flags = kVoiceFrameFlagFec) {
    const auto payload = tagged_payload(sequence);
    VoiceFrame frame{speaker, sequence, 0, kVoiceFrameSamples, flags, payload};
    engine->receive_voice_frame(frame, clock.now_ms(), streams);
  }
  void drain() { engine->drain_jitter_buffers(clock.now_ms(), streams); }

  ManualVoiceClock clock;
  RecordingDecoderFactory decoders;
  std::unique_ptr<VoiceEngine> engine;
  SpeakerStreams streams;
};

}  // namespace Brask
