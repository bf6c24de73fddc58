// The Opus encoder of the local microphone (VOIP, 24 kbit/s, FEC for 8 % loss,
// DTX) and the Opus decoders of remote speakers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace Brask {

class OpusVoiceEncoder {
 public:
  // Null when Opus refuses the settings.
  static std::unique_ptr<OpusVoiceEncoder> create();
  struct State;
  explicit OpusVoiceEncoder(std::unique_ptr<State> state);
  ~OpusVoiceEncoder();
  OpusVoiceEncoder(const OpusVoiceEncoder&) = delete;
  OpusVoiceEncoder& operator=(const OpusVoiceEncoder&) = delete;
  // Encodes 960 samples into at most out.size() bytes; the length, or <= 0.
  int encode(const float* frame, std::span<std::uint8_t> out);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace Brask
