// The appliers of other subsystems the dispatcher hands a routed packet to,
// after it has made the selection the route asks for.
#include <algorithm>
#include <cstring>

#include "native/core/kvo_native_mod.h"

namespace Brask {

namespace {

// Hands a routed packet to the applier for its route, and passes the session's clock offset on to
// the world and item code. Where one packet type serves both the local and remote players, the id
// at byte 7 is compared with net.playerId to choose the applier. That id is copied out without a
// length check, so a packet must have at least 11 bytes when it gets here. The player context a
// remote applier works on must already be selected by the caller.
std::uint32_t id_at_7(std::span<const std::uint8_t> p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p.data() + 7, 4);
  return v;
}

}  // namespace

// Returns nothing and reports nothing: a route without a case here falls to the default and has no
// effect.
void KvoNativeMod::apply_routed_packet(ServerRoute route, std::span<const std::uint8_t> packet,
                                       std::uint8_t channel) {
  const std::uint32_t local = net.playerId;
  switch (route) {
    case ServerRoute::EquipmentState: apply_remote_equipment_state(packet); return;
    case ServerRoute::ArmorState:
      // The same packet type confirms the local player's own armor and shows another player's, so
      // the id alone decides which state changes.
      if (id_at_7(packet) == local) {
        apply_local_armor_ack(packet);
      } else {
        apply_remote_armor_appearance(packet);
      }
      return;
    case ServerRoute::EquipmentPresence: apply_remote_equipment_presence(packet); return;
    case ServerRoute::ProgressionDelta: apply_progression_delta(packet); return;
    case ServerRoute::ProgressionSnapshot: apply_progression_snapshot(packet); return;
    case ServerRoute::Customization: apply_customization_packet(packet); return;
    // Id 0 names nobody.
    case ServerRoute::Skin: {
      // Traced before the id is looked at, so a packet with id 0 leaves a line in the trace
      // although nothing is applied.
      trace_identity_packet(packet);
      const std::uint32_t id = id_at_7(packet);
      // The test for 0 matters while net.playerId is itself 0: id 0 would then equal the local id
      // and change the local skin.
      if (id == local && id != 0) {
        apply_local_skin(packet);
      } else if (id != 0) {
        apply_remote_skin(packet);
      }
      return;
    }
    case ServerRoute::BodyHead: {
      // Same order and same id rules as for the skin.
      trace_identity_packet(packet);
      const std::uint32_t id = id_at_7(packet);
      if (id == local && id != 0) {
        apply_local_body_head(packet);
      } else if (id != 0) {
        apply_remote_body_head(packet);
      }
      return;
    }
    case ServerRoute::SpellProjectileSpawn: apply_projectile_spawn(packet); return;
    case ServerRoute::SpellCastState: apply_spell_cast_state(packet); return;
    case ServerRoute::SpellProjectileSnapshot: apply_spell_projectile_snapshot(packet); return;
    case ServerRoute::SpellProjectileDespawn: apply_spell_projectile_despawn(packet); return;
    case ServerRoute::MagicImpact: apply_magic_impact(packet); return;
    case ServerRoute::RangedState: apply_ranged_state(packet); return;
    case ServerRoute::RangedSync: apply_ranged_sync(packet); return;
    case ServerRoute::RangedProjectile: apply_remote_ranged_projectile(packet); return;
    case ServerRoute::RangedProjectileUpdate: apply_ranged_projectile_update(packet); return;
    case ServerRoute::RangedProjectileEnd: apply_ranged_projectile_end(packet); return;
    case ServerRoute::RangedImpact: apply_ranged_impact(packet); return;
    // The one applier here that is also given the channel.
    case ServerRoute::MonsterState: apply_monster_state(packet, channel); return;
    case ServerRoute::MonsterSpawn: apply_monster_nameplate(packet); return;
    case ServerRoute::WorldItemState: apply_world_item_state(packet); return;
    case ServerRoute::RemoteAction: apply_remote_action(packet); return;
    case ServerRoute::ScriptedAnimation: apply_scripted_animation(packet); return;
    case ServerRoute::HitResult: apply_hit_result(packet); return;
    case ServerRoute::StateSync: apply_state_sync(packet); return;
    case ServerRoute::ConsumableResult: apply_consumable_result(packet); return;
    case ServerRoute::LifeState: apply_life_state(packet); return;
    default: return;
  }
}

// Copies the offset to both readers, so it has to be called again whenever the session's offset or
// its validity changes. While the offset is not valid both get 0 and a false flag.
void KvoNativeMod::publish_server_clock_offset() {
  const bool known = net.server_clock_offset_valid;
  world.world_environment.clock_offset_known = known;
  // The welcome's server time is the server's word: an offset beyond what an
  // int64 holds is held at +-9e18 ms instead of overflowing the conversion.
  constexpr double kFarthest = 9.0e18;
  // The cast drops the fraction, so 1234.9 becomes 1234 ms.
  world.world_environment.clock_offset_ms =
      known ? static_cast<std::int64_t>(std::clamp(net.server_clock_offset_ms, -kFarthest, kFarthest)) : 0;
  // The item side keeps the double as it is, with its fraction and without the limit.
  items.server_clock_offset_valid = known;
  items.server_clock_offset_ms = known ? net.server_clock_offset_ms : 0;
}

}  // namespace Brask
