#include "native/voice/voice_wire.h"

#include <algorithm>

#include "common/byte_io.h"

namespace Brask {
namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'O', 'V', 'A'};

void write_header(ByteWriter& out, VoiceMessageType type) {
  for (std::uint8_t b : kMagic) out.u8(b);
  out.u16(kVoiceProtocolVersion);
  out.u8(static_cast<std::uint8_t>(type));
}

// A reader past the header of a message of the given type and exact size.
std::optional<ByteReader> body_of(std::span<const std::uint8_t> message, VoiceMessageType type, std::size_t size) {
  if (message.size() != size || voice_message_type(message) != type) return std::nullopt;
  ByteReader in(message);
  in.skip(kVoiceHeaderSize);
  return in;
}

std::vector<std::uint8_t> encode_state(VoiceMessageType type, std::uint32_t player_id, std::uint32_t sequence,
                                       bool talking) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kVoiceStateSize);
  ByteWriter out(bytes);
  write_header(out, type);
  out.u32(player_id);
  out.u32(sequence);
  out.u8(talking ? 1 : 0);
  for (int i = 0; i < 3; ++i) out.u8(0);
  return bytes;
}

}  // namespace

std::optional<VoiceMessageType> voice_message_type(std::span<const std::uint8_t> message) {
  if (message.size() < kVoiceHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    if (message[i] != kMagic[i]) return std::nullopt;
  }
  ByteReader in(message.subspan(4));
  if (in.u16() != kVoiceProtocolVersion) return std::nullopt;
  switch (message[6]) {
    case 1: case 2: case 3: case 4: case 5: case 7:
      return static_cast<VoiceMessageType>(message[6]);
    default:
      return std::nullopt;
  }
}

std::vector<std::uint8_t> encode_voice_hello(const VoiceHello& hello) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kVoiceHelloSize);
  ByteWriter out(bytes);
  write_header(out, VoiceMessageType::Hello);
  out.u32(hello.player_id);
  out.u64(hello.session_id);
  out.bytes(std::span<const std::uint8_t>(hello.token));
  return bytes;
}

std::optional<VoiceHello> decode_voice_hello(std::span<const std::uint8_t> message) {
  auto in = body_of(message, VoiceMessageType::Hello, kVoiceHelloSize);
  if (!in) return std::nullopt;
  VoiceHello hello;
  hello.player_id = *in->u32();
  hello.session_id = *in->u64();
  auto token = *in->bytes(32);
  std::copy(token.begin(), token.end(), hello.token.begin());
  return hello;
}

std::vector<std::uint8_t> encode_voice_auth_result(const VoiceAuthResult& answer) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kVoiceAuthResultSize);
  ByteWriter out(bytes);
  write_header(out, VoiceMessageType::AuthResult);
  for (int i = 0; i < 12; ++i) out.u8(0);
  out.u8(answer.result);
  out.u8(0);
  out.u16(answer.keep_alive_ms);
  return bytes;
}

std::optional<VoiceAuthResult> decode_voice_auth_result(std::span<const std::uint8_t> message) {
  auto in = body_of(message, VoiceMessageType::AuthResult, kVoiceAuthResultSize);
  if (!in) return std::nullopt;
  in->skip(12);
  VoiceAuthResult answer;
  answer.result = *in->u8();
  in->skip(1);
  answer.keep_alive_ms = *in->u16();
  return answer;
}

std::optional<std::vector<std::uint8_t>> encode_voice_frame(const VoiceFrame& frame) {
  if (frame.payload.empty() || frame.payload.size() > kVoiceMaxPayload) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kVoiceFrameHeaderSize + frame.payload.size());
  ByteWriter out(bytes);
  write_header(out, VoiceMessageType::Frame);
  out.u32(frame.speaker_id);
  out.u32(frame.sequence);
  out.u32(frame.sent_time_ms);
  out.u16(frame.samples);
  out.u16(static_cast<std::uint16_t>(frame.payload.size()));
  out.u8(frame.flags);
  out.u8(0);
  out.bytes(frame.payload);
  return bytes;
}

std::optional<VoiceFrame> decode_voice_frame(std::span<const std::uint8_t> message) {
  if (message.size() < kVoiceFrameHeaderSize || message.size() > kVoiceMaxMessage) return std::nullopt;
  if (voice_message_type(message) != VoiceMessageType::Frame) return std::nullopt;
  ByteReader in(message);
  in.skip(kVoiceHeaderSize);
  VoiceFrame frame;
  frame.speaker_id = *in.u32();
  frame.sequence = *in.u32();
  frame.sent_time_ms = *in.u32();
  frame.samples = *in.u16();
  const std::uint16_t length = *in.u16();
  frame.flags = *in.u8();
  in.skip(1);
  if (frame.samples != kVoiceFrameSamples || length < 1 || length > kVoiceMaxPayload ||
      frame.flags > kVoiceFrameMaxFlags || message.size() != kVoiceFrameHeaderSize + length) {
    return std::nullopt;
  }
  frame.payload = message.subspan(kVoiceFrameHeaderSize, length);
  return frame;
}

std::vector<std::uint8_t> encode_voice_speaker_state(const VoiceSpeakerState& state) {
  return encode_state(VoiceMessageType::SpeakerState, state.player_id, state.sequence, state.talking);
}

std::optional<VoiceSpeakerState> decode_voice_speaker_state(std::span<const std::uint8_t> message) {
  auto in = body_of(message, VoiceMessageType::SpeakerState, kVoiceStateSize);
  if (!in) return std::nullopt;
  VoiceSpeakerState state;
  state.player_id = *in->u32();
  state.sequence = *in->u32();
  state.talking = *in->u8() != 0;
  return state;
}

std::vector<std::uint8_t> encode_voice_talk_state(const VoiceTalkState& state) {
  return encode_state(VoiceMessageType::TalkState, state.player_id, state.sequence, state.talking);
}

std::optional<VoiceTalkState> decode_voice_talk_state(std::span<const std::uint8_t> message) {
  auto in = body_of(message, VoiceMessageType::TalkState, kVoiceStateSize);
  if (!in) return std::nullopt;
  VoiceTalkState state;
  state.player_id = *in->u32();
  state.sequence = *in->u32();
  const std::uint8_t talking = *in->u8();
  if (talking > 1) return std::nullopt;
  state.talking = talking == 1;
  return state;
}

std::vector<std::uint8_t> encode_voice_keep_alive(const VoiceKeepAlive& keep_alive) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kVoiceKeepAliveSize);
  ByteWriter out(bytes);
  write_header(out, VoiceMessageType::KeepAlive);
  out.u64(keep_alive.time_ms);
  out.u64(keep_alive.time_ms);
  return bytes;
}

std::optional<VoiceKeepAlive> decode_voice_keep_alive(std::span<const std::uint8_t> message) {
  auto in = body_of(message, VoiceMessageType::KeepAlive, kVoiceKeepAliveSize);
  if (!in) return std::nullopt;
  const std::uint64_t first = *in->u64();
  if (*in->u64() != first) return std::nullopt;
  return VoiceKeepAlive{first};
}

}  // namespace Brask
