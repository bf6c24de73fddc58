/*
 * Wraps libopus for both directions of voice: an encoder for outgoing frames and, through a
 * factory, decoders for incoming ones, all at 48 kHz mono. Each Opus handle belongs to one object
 * that destroys it, and copying is deleted because two owners would free it twice. Creation
 * reports failure as null, while encode and decode pass Opus's own result on, where a negative
 * value is an error code.
 */
#include "native/voice/opus_codec.h"

#include <opus/opus.h>

#include <utility>

#include "native/voice/voice_decoder.h"
#include "native/voice/voice_wire.h"

namespace Brask {

struct OpusVoiceEncoder::State {
  explicit State(OpusEncoder* e) : encoder(e) {}
  ~State() { opus_encoder_destroy(encoder); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  OpusEncoder* encoder;
};

OpusVoiceEncoder::OpusVoiceEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because the unique_ptr can only delete State where its full definition is visible.
OpusVoiceEncoder::~OpusVoiceEncoder() = default;

std::unique_ptr<OpusVoiceEncoder> OpusVoiceEncoder::create() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr || error != OPUS_OK) return nullptr;
  // State takes the encoder before it is configured, so the early return below frees it.
  auto state = std::make_unique<State>(encoder);
  // The chain stops at the first refused setting. In-band FEC depends on the loss estimate: at 0 %
  // Opus would add no FEC data even with FEC switched on.
  const bool configured = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000)) == OPUS_OK &&
                          opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5)) == OPUS_OK &&
                          opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) == OPUS_OK &&
                          opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1)) == OPUS_OK &&
                          opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(8)) == OPUS_OK &&
                          opus_encoder_ctl(encoder, OPUS_SET_DTX(1)) == OPUS_OK;
  if (!configured) return nullptr;
  return std::make_unique<OpusVoiceEncoder>(std::move(state));
}

// The frame must hold kVoiceFrameSamples floats, since Opus gets only a bare pointer.
int OpusVoiceEncoder::encode(const float* frame, std::span<std::uint8_t> out) {
  return opus_encode_float(state_->encoder, frame, kVoiceFrameSamples, out.data(),
                           static_cast<opus_int32>(out.size()));
}

namespace {

class OpusVoiceDecoder final : public VoiceDecoder {
 public:
  explicit OpusVoiceDecoder(OpusDecoder* decoder) : decoder_(decoder) {}
  ~OpusVoiceDecoder() override { opus_decoder_destroy(decoder_); }
  OpusVoiceDecoder(const OpusVoiceDecoder&) = delete;
  OpusVoiceDecoder& operator=(const OpusVoiceDecoder&) = delete;

  int decode(std::span<const std::uint8_t> payload, bool fec, float* out, int samples) override {
    // An empty span may still carry a non-null pointer, so it is turned into null, which is how
    // Opus is asked to conceal a loss.
    return opus_decode_float(decoder_, payload.empty() ? nullptr : payload.data(),
                             static_cast<opus_int32>(payload.size()), out, samples, fec ? 1 : 0);
  }
  void reset() override { opus_decoder_ctl(decoder_, OPUS_RESET_STATE); }

 private:
  OpusDecoder* decoder_;
};

class OpusDecoderFactory final : public VoiceDecoderFactory {
 public:
  std::unique_ptr<VoiceDecoder> create() override {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    if (decoder == nullptr || error != OPUS_OK) return nullptr;
    return std::make_unique<OpusVoiceDecoder>(decoder);
  }
};

}  // namespace

// Built on the first call and shared afterwards; the factory holds no state, so one object serves
// all callers.
VoiceDecoderFactory& opus_decoder_factory() {
  static OpusDecoderFactory factory;
  return factory;
}

}  // namespace Brask
