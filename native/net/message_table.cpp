/*
 * Holds the fixed sizes of the messages in both directions and decides which handler route an
 * incoming server packet takes. Routing reads the header, lets only handshake messages through
 * while the player id is 0, checks the size against the server table and then picks the route by
 * type, in some cases also by the player id in the packet. Nothing is changed here: the result
 * depends on the packet and on net.playerId alone.
 */
#include "native/net/message_table.h"

#include <array>

#include "common/packet_header.h"
#include "native/net/net_state.h"

namespace Brask {
namespace {

struct LengthRow {
  std::uint8_t type;
  std::uint16_t length;  // 0 = variable (type 18)
};

// Lengths count the whole packet, header included, as they are compared with the span's size. The
// array size must match the rows: spare ones would be zero-filled and make type 0 look known.
constexpr std::array<LengthRow, 44> kServerLengths = {{
    {2, 31},  {3, 67},  {4, 19},  {5, 19},  {8, 75},   {9, 36},  {10, 75}, {12, 78}, {15, 39},
    {16, 521}, {17, 344}, {18, 0}, {19, 33}, {21, 96}, {23, 65}, {24, 47}, {25, 20}, {26, 73},
    {27, 67}, {30, 56}, {32, 28}, {33, 35}, {35, 33}, {36, 47}, {37, 169}, {38, 37}, {41, 91},
    {43, 87}, {44, 47}, {45, 20}, {46, 79}, {48, 95}, {49, 63}, {51, 81}, {53, 27}, {54, 28},
    {55, 63}, {56, 39}, {57, 118}, {58, 84}, {60, 122}, {63, 31}, {64, 31}, {66, 59},
}};

// A message the client sends, with the channel it goes out on; a type may appear in both tables.
struct ClientRow {
  std::uint8_t type;
  std::uint16_t length;
  std::uint8_t channel;
};

// Types 3 and 42 use channel 0, the rest channel 1. Type 18 has length 0 here too, so its 0 is not
// an exact size.
constexpr std::array<ClientRow, 25> kClientRows = {{
    {1, 129, 1}, {3, 67, 0},  {8, 75, 1},  {9, 36, 1},  {11, 31, 1}, {13, 55, 1}, {14, 27, 1},
    {18, 0, 1},  {19, 33, 1}, {20, 82, 1}, {28, 55, 1}, {29, 40, 1}, {31, 23, 1}, {32, 28, 1},
    {33, 35, 1}, {34, 33, 1}, {39, 27, 1}, {40, 77, 1}, {42, 63, 0}, {50, 35, 1}, {52, 51, 1},
    {59, 111, 1}, {61, 35, 1}, {62, 31, 1}, {65, 51, 1},
}};

// Little-endian whatever the host: bytes 1, 2, 0, 0 give 513. There is no bounds check, so the
// packet's size must have been checked first.
std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t offset) {
  return std::uint32_t(p[offset]) | (std::uint32_t(p[offset + 1]) << 8) | (std::uint32_t(p[offset + 2]) << 16) |
         (std::uint32_t(p[offset + 3]) << 24);
}

// Id 0 names no player, and the local player's own id is not remote.
bool is_remote(std::uint32_t id, const NetState& net) { return id != 0 && id != net.playerId; }

ServerRoute remote_only(std::span<const std::uint8_t> p, std::size_t offset, const NetState& net,
                        ServerRoute route) {
  return is_remote(u32_at(p, offset), net) ? route : ServerRoute::Drop;
}

}  // namespace

// An empty result means an unknown type, while 0 means a known type of variable length; callers
// must keep the two apart.
std::optional<std::size_t> server_message_length(std::uint8_t type) {
  for (const LengthRow& row : kServerLengths) {
    if (row.type == type) return row.length;
  }
  return std::nullopt;
}

std::optional<std::size_t> client_message_length(std::uint8_t type) {
  for (const ClientRow& row : kClientRows) {
    if (row.type == type) return row.length;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> client_message_channel(std::uint8_t type) {
  for (const ClientRow& row : kClientRows) {
    if (row.type == type) return row.channel;
  }
  return std::nullopt;
}

ServerRoute route_server_packet(std::span<const std::uint8_t> p, const NetState& net) {
  auto header = Net::read_packet_header(p);
  if (!header) return ServerRoute::Drop;
  const std::uint8_t type = header->type;
  const std::size_t size = p.size();

  if (net.playerId == 0) {
    // The sizes repeat those of the table, so a row changed for one of these types must be changed
    // here as well.
    const bool handshake = (type == 2 && size == 31) || (type == 37 && size == 169) || (type == 58 && size == 84);
    if (!handshake) return ServerRoute::RejectPreWelcome;
  }

  auto length = server_message_length(type);
  if (!length) return ServerRoute::Drop;
  // Must come before the exact size check, which the table's 0 for this type would fail.
  if (type == 18) {
    return size >= kResourceEventMinLength && size <= kResourceEventMaxLength ? ServerRoute::ResourceEvent
                                                                               : ServerRoute::Drop;
  }
  // This also protects the id reads below: the shortest packet read there has 19 bytes, and an id
  // at offset 7 ends at byte 10.
  if (size != *length) return ServerRoute::Drop;

  switch (type) {
    case 58: return ServerRoute::DeviceChallenge;
    case 2: return ServerRoute::Welcome;
    case 37: return ServerRoute::DisconnectNotice;
    case 55: return ServerRoute::VoiceTicket;
    case 56: return ServerRoute::VoiceSpeaker;
    case 57: return ServerRoute::PlayerIdentity;
    case 38: return ServerRoute::WorldEnvironment;
    case 32: return ServerRoute::PlayerName;
    case 3: return ServerRoute::Snapshot;
    case 8:
    case 10: return remote_only(p, 7, net, ServerRoute::RemoteAction);
    case 63: return ServerRoute::ScriptedAnimation;
    case 9: return remote_only(p, 7, net, ServerRoute::EquipmentState);
    // Only id 0 is dropped, so the local player's own armor state passes, unlike the equipment
    // state above. Type 41 works the same way.
    case 33: return u32_at(p, 7) != 0 ? ServerRoute::ArmorState : ServerRoute::Drop;
    case 64: return ServerRoute::Customization;
    case 53: return ServerRoute::Skin;
    case 54: return ServerRoute::BodyHead;
    case 41: return u32_at(p, 7) != 0 ? ServerRoute::RangedState : ServerRoute::Drop;
    case 48: return remote_only(p, 7, net, ServerRoute::RangedSync);
    // The player id compared here sits at offset 11, not 7.
    case 43: return remote_only(p, 11, net, ServerRoute::RangedProjectile);
    case 44: return ServerRoute::RangedProjectileUpdate;
    case 45: return ServerRoute::RangedProjectileEnd;
    case 46: return ServerRoute::RangedImpact;
    case 19: return remote_only(p, 7, net, ServerRoute::EquipmentPresence);
    case 21: return ServerRoute::SpellCastState;
    case 23: return ServerRoute::SpellProjectileSpawn;
    case 24: return ServerRoute::SpellProjectileSnapshot;
    case 25: return ServerRoute::SpellProjectileDespawn;
    case 26: return ServerRoute::MagicImpact;
    case 27: return ServerRoute::StateSync;
    case 30: return ServerRoute::ConsumableResult;
    case 12: return ServerRoute::HitResult;
    case 15: return ServerRoute::ProgressionDelta;
    case 16: return ServerRoute::ProgressionSnapshot;
    case 36: return ServerRoute::LifeState;
    case 17: return ServerRoute::CatalogMetadata;
    case 66: return ServerRoute::MechanismState;
    case 35: return ServerRoute::WorldObjectDecision;
    case 49: return ServerRoute::WorldItemState;
    case 51: return ServerRoute::MonsterState;
    case 60: return ServerRoute::MonsterSpawn;
    case 4: return remote_only(p, 7, net, ServerRoute::PlayerSpawn);
    case 5: return remote_only(p, 7, net, ServerRoute::PlayerDespawn);
    // Every type in the table has a route, so this is reached only when a row is added without a
    // case.
    default: return ServerRoute::Drop;
  }
}

}  // namespace Brask
