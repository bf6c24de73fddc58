// The game session's message table: exact total length of every type each
// side sends, the client's channel, and the one check-gate-route step every
// received packet goes through before any handler sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Brask {

struct NetState;

inline constexpr std::uint8_t kChannelUnreliable = 0;
inline constexpr std::uint8_t kChannelReliable = 1;
inline constexpr std::size_t kResourceEventMinLength = 27;
inline constexpr std::size_t kResourceEventMaxLength = 65536;

// Exact total length (header included) of a type the server sends; nothing
// for a type the client never accepts. Type 18 is variable and answers 0.
std::optional<std::size_t> server_message_length(std::uint8_t type);
// Exact total length of a type the client sends, 0 for type 18.
std::optional<std::size_t> client_message_length(std::uint8_t type);
// The channel the client sends a type on (3 goes reliable on 1 during the burst).
std::optional<std::uint8_t> client_message_channel(std::uint8_t type);

// Where a received packet goes. Drop is silent; RejectPreWelcome logs and
// disconnects with data 2.
enum class ServerRoute : std::uint8_t {
  Drop,
  RejectPreWelcome,
  DeviceChallenge,
  Welcome,
  DisconnectNotice,
  VoiceTicket,
  VoiceSpeaker,
  PlayerIdentity,
  WorldEnvironment,
  PlayerName,
  Snapshot,
  RemoteAction,
  ScriptedAnimation,
  EquipmentState,
  ArmorState,
  Customization,
  Skin,
  BodyHead,
  RangedState,
  RangedSync,
  RangedProjectile,
  RangedProjectileUpdate,
  RangedProjectileEnd,
  RangedImpact,
  EquipmentPresence,
  SpellCastState,
  SpellProjectileSpawn,
  SpellProjectileSnapshot,
  SpellProjectileDespawn,
  MagicImpact,
  StateSync,
  ConsumableResult,
  HitResult,
  ProgressionDelta,
  ProgressionSnapshot,
  LifeState,
  CatalogMetadata,
  ResourceEvent,
  MechanismState,
  WorldObjectDecision,
  WorldItemState,
  MonsterState,
  MonsterSpawn,
  PlayerSpawn,
  PlayerDespawn,
};

// Header check, pre-welcome gate and routing by type and exact length, plus
// the id conditions that need nothing but the local player id (id 0 or the
// local player where the table forbids them). Everything that needs a
// context or the roster stays with the handler.
ServerRoute route_server_packet(std::span<const std::uint8_t> packet, const NetState& net);

}  // namespace Brask
