// The decoder behind each speaker stream: real Opus in the engine, a
// recording decoder in tests and the network simulator.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace Brask {

class VoiceDecoder {
 public:
  virtual ~VoiceDecoder() = default;
  // Decodes one packet into `out` (room for `samples`); an empty payload asks
  // for loss concealment, `fec` for the previous frame rebuilt from this
  // packet's FEC data. Returns the sample count, or a value <= 0 on error.
  virtual int decode(std::span<const std::uint8_t> payload, bool fec, float* out, int samples) = 0;
  // Forgets the stream's history (a sequence jump or restart).
  virtual void reset() = 0;
};

class VoiceDecoderFactory {
 public:
  virtual ~VoiceDecoderFactory() = default;
  // Null when no decoder can be had.
  virtual std::unique_ptr<VoiceDecoder> create() = 0;
};

// Opus at 48 kHz mono.
VoiceDecoderFactory& opus_decoder_factory();

}  // namespace Brask
