// A decoder for tests and the network simulator: it records every call and
// writes a frame whose samples tell which packet it came from, so a test can
// see what was played, rebuilt or concealed without real Opus.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "native/voice/voice_decoder.h"

namespace Brask {

struct RecordedDecode {
  enum Kind { Normal, Fec, Concealed };
  Kind kind = Normal;
  std::uint32_t tag = 0;  // the payload's first four bytes (0 when concealed)
};

// Test payloads begin with a little-endian tag (usually the frame's sequence).
inline std::vector<std::uint8_t> tagged_payload(std::uint32_t tag, std::size_t size = 8) {
  std::vector<std::uint8_t> bytes(size < 4 ? 4 : size, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(tag >> (8 * i));
  return bytes;
}

struct RecordingDecoderLog {
  std::vector<RecordedDecode> decodes;
  int created = 0;
  int resets = 0;
  bool fail_create = false;
};

class RecordingDecoder final : public VoiceDecoder {
 public:
  explicit RecordingDecoder(RecordingDecoderLog& log) : log_(log) {}
  int decode(std::span<const std::uint8_t> payload, bool fec, float* out, int samples) override {
    RecordedDecode d;
    if (payload.empty()) {
      d.kind = RecordedDecode::Concealed;
    } else {
      d.kind = fec ? RecordedDecode::Fec : RecordedDecode::Normal;
      for (std::size_t i = 0; i < 4 && i < payload.size(); ++i) d.tag |= std::uint32_t(payload[i]) << (8 * i);
    }
    log_.decodes.push_back(d);
    for (int i = 0; i < samples; ++i) out[i] = sample_for(d);
    return samples;
  }
  void reset() override { ++log_.resets; }

  // The sample value of a decoded frame: its tag modulo 500 in steps of 1/1024
  // (exact in float); concealed frames are 0.75.
  static float sample_for(const RecordedDecode& d) {
    if (d.kind == RecordedDecode::Concealed) return 0.75f;
    return static_cast<float>(1 + d.tag % 500) / 1024.0f;
  }

 private:
  RecordingDecoderLog& log_;
};

class RecordingDecoderFactory final : public VoiceDecoderFactory {
 public:
  std::unique_ptr<VoiceDecoder> create() override {
    if (log.fail_create) return nullptr;
    ++log.created;
    return std::make_unique<RecordingDecoder>(log);
  }
  RecordingDecoderLog log;
};

}  // namespace Brask
