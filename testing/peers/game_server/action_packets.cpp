#include "testing/peers/game_server/action_packets.h"

#include <cstring>

#include "common/packet_header.h"

namespace Brask::Testing {

namespace {

std::vector<std::uint8_t> header(std::uint8_t type, std::size_t length) {
  std::vector<std::uint8_t> p(length, 0);
  std::memcpy(p.data(), Net::kPacketMagic.data(), 4);
  p[4] = static_cast<std::uint8_t>(Net::kProtocolVersion & 0xFF);
  p[5] = static_cast<std::uint8_t>(Net::kProtocolVersion >> 8);
  p[6] = type;
  return p;
}

template <typename T>
void put(std::vector<std::uint8_t>& p, std::size_t at, T v) {
  std::memcpy(p.data() + at, &v, sizeof v);
}

}  // namespace

std::vector<std::uint8_t> build_action_packet(const ActionPacketFields& f) {
  std::vector<std::uint8_t> p = header(f.type, 75);
  put(p, 7, f.player_id);
  put(p, 11, f.action_id);
  put(p, 23, f.server_time_ms);
  put(p, 31, f.duration_ms);
  p[35] = f.action_type;
  p[36] = f.phase;
  p[37] = f.weapon_kind;
  p[38] = f.stance;
  p[39] = f.presentation;
  p[40] = f.interaction;
  put(p, 41, f.flags);
  put(p, 43, f.item_id);
  put(p, 47, f.montage_id);
  put(p, 51, f.visual);
  for (std::size_t i = 0; i < f.values.size(); ++i) put(p, 55 + 4 * i, f.values[i]);
  return p;
}

std::vector<std::uint8_t> build_scripted_animation(const ScriptedAnimationFields& f) {
  std::vector<std::uint8_t> p = header(63, 31);
  put(p, 7, f.player_id);
  put(p, 11, f.revision);
  put(p, 15, f.server_start_ms);
  put(p, 23, f.format);
  put(p, 25, f.animation_id);
  put(p, 27, f.blend_ms);
  put(p, 29, f.flags);
  return p;
}

}  // namespace Brask::Testing
