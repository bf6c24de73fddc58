/*
 * Builds synthetic packets and checks which route each one is given, first against a session that
 * has a local player id and then against a default NetState that has none. packet() supplies the
 * bytes and welcomed() the state after the welcome. kRows ties a type to its exact length and
 * route, and serves both the length test and the pre-welcome test. Routing is called directly, so
 * no socket or handler takes part. The last test covers the client's own lengths and channels.
 */
#include "native/net/message_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "native/net/net_state.h"

namespace Brask {
namespace {

// Both ids are nonzero and differ, so the tests can tell the local player, a remote one and the
// "no player" id 0 apart.
constexpr std::uint32_t kLocal = 1;
constexpr std::uint32_t kRemote = 2;

// The default id is a remote player's, so a test about lengths is not dropped by an id condition
// instead.
std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size, std::uint32_t id = kRemote) {
  std::vector<std::uint8_t> p(size, 0);
  // Bytes 0 to 3 are the fixed tag, byte 4 the version and byte 6 the type, so seven bytes is the
  // shortest packet that names its type.
  const std::uint8_t header[7] = {'T', 'R', 'V', 'O', 35, 0, type};
  for (std::size_t i = 0; i < 7 && i < size; ++i) p[i] = header[i];
  // The id sits at 7 for most types and the owner at 11 for type 43.
  for (std::size_t at : {std::size_t{7}, std::size_t{11}}) {
    // Little-endian, so id 2 becomes 02 00 00 00. It is written at both offsets whatever the type,
    // and the size bound leaves a header-only packet without an id.
    for (std::size_t i = 0; i < 4 && at + i < size; ++i) p[at + i] = std::uint8_t(id >> (8 * i));
  }
  return p;
}

// A nonzero playerId is all that takes the state past the gate; the same packets against a default
// NetState give RejectPreWelcome.
NetState welcomed() {
  NetState net;
  net.playerId = kLocal;
  return net;
}

struct Row {
  std::uint8_t type;
  std::size_t length;
  ServerRoute route;
};

// Type 18 has no row because its length is a range. Types 8 and 10 share a length and a route.
const Row kRows[] = {
    {2, 31, ServerRoute::Welcome}, {3, 67, ServerRoute::Snapshot}, {4, 19, ServerRoute::PlayerSpawn},
    {5, 19, ServerRoute::PlayerDespawn}, {8, 75, ServerRoute::RemoteAction}, {9, 36, ServerRoute::EquipmentState},
    {10, 75, ServerRoute::RemoteAction}, {12, 78, ServerRoute::HitResult}, {15, 39, ServerRoute::ProgressionDelta},
    {16, 521, ServerRoute::ProgressionSnapshot}, {17, 344, ServerRoute::CatalogMetadata},
    {19, 33, ServerRoute::EquipmentPresence}, {21, 96, ServerRoute::SpellCastState},
    {23, 65, ServerRoute::SpellProjectileSpawn}, {24, 47, ServerRoute::SpellProjectileSnapshot},
    {25, 20, ServerRoute::SpellProjectileDespawn}, {26, 73, ServerRoute::MagicImpact},
    {27, 67, ServerRoute::StateSync}, {30, 56, ServerRoute::ConsumableResult}, {32, 28, ServerRoute::PlayerName},
    {33, 35, ServerRoute::ArmorState}, {35, 33, ServerRoute::WorldObjectDecision}, {36, 47, ServerRoute::LifeState},
    {37, 169, ServerRoute::DisconnectNotice}, {38, 37, ServerRoute::WorldEnvironment},
    {41, 91, ServerRoute::RangedState}, {43, 87, ServerRoute::RangedProjectile},
    {44, 47, ServerRoute::RangedProjectileUpdate}, {45, 20, ServerRoute::RangedProjectileEnd},
    {46, 79, ServerRoute::RangedImpact}, {48, 95, ServerRoute::RangedSync}, {49, 63, ServerRoute::WorldItemState},
    {51, 81, ServerRoute::MonsterState}, {53, 27, ServerRoute::Skin}, {54, 28, ServerRoute::BodyHead},
    {55, 63, ServerRoute::VoiceTicket}, {56, 39, ServerRoute::VoiceSpeaker}, {57, 118, ServerRoute::PlayerIdentity},
    {58, 84, ServerRoute::DeviceChallenge}, {60, 122, ServerRoute::MonsterSpawn},
    {63, 31, ServerRoute::ScriptedAnimation}, {64, 31, ServerRoute::Customization},
    {66, 59, ServerRoute::MechanismState},
};

// The shortest row is 19 bytes, so a packet one byte short still has its whole header and the drop
// comes from the length check.
TEST(RouteServerPacket, EveryTypeRoutesAtItsLengthAndIsDroppedSilentlyOneByteOff) {
  const NetState net = welcomed();
  for (const Row& row : kRows) {
    SCOPED_TRACE(int(row.type));
    EXPECT_EQ(route_server_packet(packet(row.type, row.length), net), row.route);
    EXPECT_EQ(route_server_packet(packet(row.type, row.length - 1), net), ServerRoute::Drop);
    EXPECT_EQ(route_server_packet(packet(row.type, row.length + 1), net), ServerRoute::Drop);
    EXPECT_EQ(server_message_length(row.type), row.length);
  }
}

// Both ends are inclusive: 27 and 65536 pass, 26 and 65537 do not.
TEST(RouteServerPacket, ResourceEventsTakeTheirVariableRangeOnly) {
  const NetState net = welcomed();
  EXPECT_EQ(route_server_packet(packet(18, 26), net), ServerRoute::Drop);
  EXPECT_EQ(route_server_packet(packet(18, 27), net), ServerRoute::ResourceEvent);
  EXPECT_EQ(route_server_packet(packet(18, 65536), net), ServerRoute::ResourceEvent);
  EXPECT_EQ(route_server_packet(packet(18, 65537), net), ServerRoute::Drop);
}

TEST(RouteServerPacket, TypesNeitherSentNorAcceptedAreDropped) {
  const NetState net = welcomed();
  // Types 1 and 59 are ones the client sends, so this also shows that client traffic coming back
  // is not accepted.
  for (int type : {0, 1, 6, 7, 11, 22, 47, 59, 67, 128, 255}) {
    SCOPED_TRACE(type);
    // Most of these sizes are the exact length of some other type, such as 19 for a spawn or 129
    // for the client's type 1, so a length that fits elsewhere does not help.
    for (std::size_t size : {7, 19, 31, 75, 129}) {
      EXPECT_EQ(route_server_packet(packet(std::uint8_t(type), size), net), ServerRoute::Drop);
    }
  }
}

TEST(RouteServerPacket, ForeignHeadersAreDroppedBeforeAndAfterTheWelcome) {
  // Running both states shows that the header check comes first: before the welcome a foreign
  // packet is dropped silently, not rejected.
  for (const NetState& net : {NetState{}, welcomed()}) {
    auto good = packet(2, 31);
    for (std::size_t i = 0; i < 4; ++i) {
      auto p = good;
      // Flipping this bit only changes the letter's case, 'T' (0x54) to 't' (0x74), so the tag
      // must match exactly.
      p[i] ^= 0x20;
      EXPECT_EQ(route_server_packet(p, net), ServerRoute::Drop);
    }
    for (std::uint8_t version : {34, 36}) {
      auto p = good;
      p[4] = version;
      EXPECT_EQ(route_server_packet(p, net), ServerRoute::Drop);
    }
    // Six bytes end just before the type byte.
    EXPECT_EQ(route_server_packet(std::span(good).first(6), net), ServerRoute::Drop);
  }
}

TEST(RouteServerPacket, BeforeTheWelcomeOnlyTheHandshakeAndTheNoticePass) {
  const NetState net;
  EXPECT_EQ(route_server_packet(packet(2, 31), net), ServerRoute::Welcome);
  EXPECT_EQ(route_server_packet(packet(37, 169), net), ServerRoute::DisconnectNotice);
  EXPECT_EQ(route_server_packet(packet(58, 84), net), ServerRoute::DeviceChallenge);
  // A handshake type with the wrong length is rejected here, while after the welcome the same
  // packet is a silent drop.
  EXPECT_EQ(route_server_packet(packet(2, 30), net), ServerRoute::RejectPreWelcome);
  EXPECT_EQ(route_server_packet(packet(2, 32), net), ServerRoute::RejectPreWelcome);
  EXPECT_EQ(route_server_packet(packet(58, 85), net), ServerRoute::RejectPreWelcome);
  for (const Row& row : kRows) {
    if (row.type == 2 || row.type == 37 || row.type == 58) continue;
    EXPECT_EQ(route_server_packet(packet(row.type, row.length), net), ServerRoute::RejectPreWelcome)
        << int(row.type);
  }
  // A type outside kRows is rejected as well, so before the welcome an unlisted type ends the same
  // way as a known one that comes too early.
  EXPECT_EQ(route_server_packet(packet(99, 7), net), ServerRoute::RejectPreWelcome);
}

TEST(RouteServerPacket, PacketsAboutNoPlayerOrTheLocalPlayerAreDroppedWhereOnlyRemotesCount) {
  const NetState net = welcomed();
  // Lengths are exact in these rows, so the id is the only thing left that can cause the drop.
  const Row remote_only[] = {{8, 75, ServerRoute::RemoteAction},     {10, 75, ServerRoute::RemoteAction},
                             {9, 36, ServerRoute::EquipmentState},   {48, 95, ServerRoute::RangedSync},
                             {43, 87, ServerRoute::RangedProjectile}, {19, 33, ServerRoute::EquipmentPresence},
                             {4, 19, ServerRoute::PlayerSpawn},      {5, 19, ServerRoute::PlayerDespawn}};
  for (const Row& row : remote_only) {
    SCOPED_TRACE(int(row.type));
    EXPECT_EQ(route_server_packet(packet(row.type, row.length, 0), net), ServerRoute::Drop);
    EXPECT_EQ(route_server_packet(packet(row.type, row.length, kLocal), net), ServerRoute::Drop);
  }
  // Armor and ranged state about the local player are its acknowledgements.
  EXPECT_EQ(route_server_packet(packet(33, 35, kLocal), net), ServerRoute::ArmorState);
  // Id 0 is still refused for these types; only the local player's id is let through.
  EXPECT_EQ(route_server_packet(packet(33, 35, 0), net), ServerRoute::Drop);
  EXPECT_EQ(route_server_packet(packet(41, 91, kLocal), net), ServerRoute::RangedState);
  EXPECT_EQ(route_server_packet(packet(41, 91, 0), net), ServerRoute::Drop);
}

TEST(ClientMessageTable, SnapshotsAndAimGoUnreliableEverythingElseReliable) {
  // The lookup takes nothing but the type, so the switch of type 3 to reliable during the burst
  // cannot show in its answer.
  EXPECT_EQ(client_message_channel(3), kChannelUnreliable);
  EXPECT_EQ(client_message_channel(42), kChannelUnreliable);
  EXPECT_EQ(client_message_channel(1), kChannelReliable);
  EXPECT_EQ(client_message_channel(59), kChannelReliable);
  EXPECT_EQ(client_message_length(1), 129U);
  EXPECT_EQ(client_message_length(59), 111U);
  EXPECT_EQ(client_message_length(31), 23U);
  // Type 2 is the server's welcome, so the client table has no entry, which differs from the 0
  // given for a variable length.
  EXPECT_FALSE(client_message_length(2));
}

}  // namespace
}  // namespace Brask
