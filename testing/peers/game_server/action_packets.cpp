/*
 * Copies plain field structs into fixed-size packets, each member at a hard-coded absolute offset
 * behind the header. Nothing moves by itself, so a member that changes width needs every later
 * offset changed by hand.
 */
#include "testing/peers/game_server/action_packets.h"

#include "testing/peers/game_server/packet_bytes.h"

namespace Brask::Testing {

std::vector<std::uint8_t> build_action_packet(const ActionPacketFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(f.type, 75);
  put_field(p, 7, f.player_id);
  put_field(p, 11, f.action_id);
  // The action id ends at 15, so bytes 15..22 are not set from any field.
  put_field(p, 23, f.server_time_ms);
  put_field(p, 31, f.duration_ms);
  p[35] = f.action_type;
  p[36] = f.phase;
  p[37] = f.weapon_kind;
  p[38] = f.stance;
  p[39] = f.presentation;
  p[40] = f.interaction;
  put_field(p, 41, f.flags);
  put_field(p, 43, f.item_id);
  put_field(p, 47, f.montage_id);
  put_field(p, 51, f.visual);
  // The last value, i = 4, lands at 55 + 16 = 71 and ends at 75, the packet size.
  for (std::size_t i = 0; i < f.values.size(); ++i) put_field(p, 55 + 4 * i, f.values[i]);
  return p;
}

std::vector<std::uint8_t> build_scripted_animation(const ScriptedAnimationFields& f) {
  std::vector<std::uint8_t> p = packet_with_header(63, 31);
  put_field(p, 7, f.player_id);
  put_field(p, 11, f.revision);
  put_field(p, 15, f.server_start_ms);
  put_field(p, 23, f.format);
  put_field(p, 25, f.animation_id);
  put_field(p, 27, f.blend_ms);
  put_field(p, 29, f.flags);
  return p;
}

}  // namespace Brask::Testing
