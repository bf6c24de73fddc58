// The game session's two voice packets as the voice engine reads them: the
// voice ticket (63 bytes) and a speaker's properties (39 bytes).
#pragma once

#include <array>
#include <cstdint>

namespace Brask {

inline constexpr std::size_t kVoiceTicketSize = 63;
inline constexpr std::size_t kVoiceSpeakerPacketSize = 39;

struct VoiceTicket {
  std::uint32_t player_id = 0;
  std::uint64_t session_id = 0;
  std::uint16_t port = 0;
  std::uint8_t flags = 0;  // bit 0 = voice enabled
  std::array<std::uint8_t, 32> token{};
};
VoiceTicket decode_voice_ticket(const std::array<std::uint8_t, kVoiceTicketSize>& packet);

struct VoiceSpeakerProperties {
  std::uint32_t speaker_id = 0;
  std::uint8_t mode = 1;
  std::uint16_t flags = 1;
  float max_distance = 1600.0f;
  float volume = 1.0f;
};
VoiceSpeakerProperties decode_voice_speaker_packet(const std::array<std::uint8_t, kVoiceSpeakerPacketSize>& packet);

}  // namespace Brask
