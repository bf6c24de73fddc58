#include "testing/peers/game_server/identity_packets.h"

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

std::vector<std::uint8_t> build_skin_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t skin,
                                           std::uint8_t flags, std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p = header(53, 27);
  put(p, 7, player);
  put(p, 11, sequence);
  p[23] = skin;
  p[24] = flags;
  put(p, 25, catalog_version);
  return p;
}

std::vector<std::uint8_t> build_body_head_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t body,
                                                std::uint8_t head, std::uint8_t flags,
                                                std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p = header(54, 28);
  put(p, 7, player);
  put(p, 11, sequence);
  p[23] = body;
  p[24] = head;
  p[25] = flags;
  put(p, 26, catalog_version);
  return p;
}

std::vector<std::uint8_t> build_armor_state(std::uint32_t player, std::uint32_t sequence, std::uint8_t armor,
                                            std::uint32_t revision, std::uint16_t catalog_version) {
  std::vector<std::uint8_t> p = header(33, 35);
  put(p, 7, player);
  put(p, 11, sequence);
  p[23] = armor;
  p[24] = armor != 0 ? 1 : 0;
  put(p, 25, catalog_version);
  put(p, 27, revision);
  return p;
}

}  // namespace Brask::Testing
