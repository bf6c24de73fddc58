#include "native/voice/voice_ticket.h"

#include <algorithm>

#include "common/byte_io.h"

namespace Brask {

VoiceTicket decode_voice_ticket(const std::array<std::uint8_t, kVoiceTicketSize>& packet) {
  ByteReader in(packet.data(), packet.size());
  VoiceTicket ticket;
  in.skip(7);
  ticket.player_id = *in.u32();
  ticket.session_id = *in.u64();
  in.skip(8);
  ticket.port = *in.u16();
  ticket.flags = *in.u8();
  in.skip(1);
  auto token = *in.bytes(32);
  std::copy(token.begin(), token.end(), ticket.token.begin());
  return ticket;
}

VoiceSpeakerProperties decode_voice_speaker_packet(const std::array<std::uint8_t, kVoiceSpeakerPacketSize>& packet) {
  ByteReader in(packet.data(), packet.size());
  VoiceSpeakerProperties props;
  in.skip(7);
  props.speaker_id = *in.u32();
  in.skip(12);
  props.mode = *in.u8();
  in.skip(1);
  props.flags = *in.u16();
  in.skip(4);
  props.max_distance = *in.f32();
  props.volume = *in.f32();
  return props;
}

}  // namespace Brask
