// The voice link's messages ("ZOVA", version 2), one struct per message with an
// encoder and a decoder that checks the exact length. All fields little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Brask {

inline constexpr std::uint16_t kVoiceProtocolVersion = 2;
inline constexpr std::size_t kVoiceHeaderSize = 7;
inline constexpr std::size_t kVoiceHelloSize = 51;
inline constexpr std::size_t kVoiceAuthResultSize = 23;
inline constexpr std::size_t kVoiceFrameHeaderSize = 25;
inline constexpr std::size_t kVoiceMaxPayload = 512;
// Also the ENet host's packet size limit.
inline constexpr std::size_t kVoiceMaxMessage = 768;
inline constexpr std::size_t kVoiceStateSize = 19;
inline constexpr std::size_t kVoiceKeepAliveSize = 23;
inline constexpr std::uint16_t kVoiceFrameSamples = 960;
// Frame flag: the payload carries in-band FEC for the previous frame.
inline constexpr std::uint8_t kVoiceFrameFlagFec = 0x02;
inline constexpr std::uint8_t kVoiceFrameMaxFlags = 3;

enum class VoiceMessageType : std::uint8_t {
  Hello = 1,
  AuthResult = 2,
  Frame = 3,
  SpeakerState = 4,
  KeepAlive = 5,
  TalkState = 7,
};

// The type of a message whose header is sound (magic, version, known type);
// nothing for a short message, a wrong magic or version, or an unknown type.
std::optional<VoiceMessageType> voice_message_type(std::span<const std::uint8_t> message);

struct VoiceHello {
  std::uint32_t player_id = 0;
  std::uint64_t session_id = 0;
  std::array<std::uint8_t, 32> token{};
};
std::vector<std::uint8_t> encode_voice_hello(const VoiceHello& hello);
std::optional<VoiceHello> decode_voice_hello(std::span<const std::uint8_t> message);

struct VoiceAuthResult {
  std::uint8_t result = 0;  // 0 = accepted
  std::uint16_t keep_alive_ms = 0;
};
std::vector<std::uint8_t> encode_voice_auth_result(const VoiceAuthResult& answer);
std::optional<VoiceAuthResult> decode_voice_auth_result(std::span<const std::uint8_t> message);

// A decoded frame borrows its payload from the message it came from.
struct VoiceFrame {
  std::uint32_t speaker_id = 0;
  std::uint32_t sequence = 0;
  std::uint32_t sent_time_ms = 0;
  std::uint16_t samples = kVoiceFrameSamples;
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> payload;
};
// Nothing when the payload is empty or longer than 512 bytes.
std::optional<std::vector<std::uint8_t>> encode_voice_frame(const VoiceFrame& frame);
std::optional<VoiceFrame> decode_voice_frame(std::span<const std::uint8_t> message);

struct VoiceSpeakerState {
  std::uint32_t player_id = 0;
  std::uint32_t sequence = 0;
  bool talking = false;
};
std::vector<std::uint8_t> encode_voice_speaker_state(const VoiceSpeakerState& state);
// Also used with talking set from any non-zero byte, as the client reads it.
std::optional<VoiceSpeakerState> decode_voice_speaker_state(std::span<const std::uint8_t> message);

struct VoiceTalkState {
  std::uint32_t player_id = 0;
  std::uint32_t sequence = 0;
  bool talking = false;
};
std::vector<std::uint8_t> encode_voice_talk_state(const VoiceTalkState& state);
std::optional<VoiceTalkState> decode_voice_talk_state(std::span<const std::uint8_t> message);

struct VoiceKeepAlive {
  std::uint64_t time_ms = 0;
};
std::vector<std::uint8_t> encode_voice_keep_alive(const VoiceKeepAlive& keep_alive);
// Refuses a message whose two time copies differ.
std::optional<VoiceKeepAlive> decode_voice_keep_alive(std::span<const std::uint8_t> message);

}  // namespace Brask
