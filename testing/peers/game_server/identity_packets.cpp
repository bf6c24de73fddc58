/*
 * Builds the packets through a byte writer, so the order of the calls is the layout: swapping,
 * adding or dropping one shifts everything after it. Each builder starts with the same prefix
 * about the player and then appends its own fields.
 */
#include "testing/peers/game_server/identity_packets.h"

#include "common/byte_io.h"
#include "common/packet_header.h"

namespace Brask::Testing {

namespace {

// Header, player id at 7 and sequence at 11; bytes 15..22 stay zero.
void about_player(ByteWriter& out, std::uint8_t type, std::uint32_t player, std::uint32_t sequence) {
  // The header takes 7 bytes, so the prefix ends at 7 + 4 + 4 + 8 = 23, where each builder's own
  // fields begin.
  Net::write_packet_header(out, type);
  out.u32(player);
  out.u32(sequence);
  out.u64(0);
}

}  // namespace

std::vector<std::uint8_t> build_skin_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t skin,
                                           std::uint8_t flags, std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p;
  ByteWriter out(p);
  about_player(out, 53, player, sequence);
  out.u8(skin);
  out.u8(flags);
  // Completes 23 + 1 + 1 + 2 = 27 bytes.
  out.u16(catalog_version);
  return p;
}

std::vector<std::uint8_t> build_body_head_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t body,
                                                std::uint8_t head, std::uint8_t flags,
                                                std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p;
  ByteWriter out(p);
  about_player(out, 54, player, sequence);
  out.u8(body);
  out.u8(head);
  out.u8(flags);
  out.u16(catalog_version);
  return p;
}

std::vector<std::uint8_t> build_armor_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t armor,
                                            std::uint32_t revision, std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p;
  ByteWriter out(p);
  about_player(out, 33, player, sequence);
  out.u8(armor);
  // Derived from the index, so the two cannot disagree: armor 0 gives 0, armor 24 gives 1.
  out.u8(armor != 0 ? 1 : 0);
  out.u16(catalog_version);
  out.u32(revision);
  out.u32(0);  // acknowledged revision
  return p;
}

}  // namespace Brask::Testing
