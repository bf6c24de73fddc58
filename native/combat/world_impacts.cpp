// The local spell actor's collision event, once per tick: a world impact
// request (type 28) for the matching server projectile, a deferral to the
// server's player hit, or an expiry.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/combat/log_text.h"
#include "native/avatars/animation_helpers.h"
#include "native/combat/melee_target.h"
#include "native/combat/spell_actor_records.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

// Turns one published collision event into at most one accepted request to the server. The event
// is examined again on each call until its serial is copied into consumed, which happens when it
// expires, is rejected, is left to a nearby player, goes unmatched too long or is sent. The
// nearest matching record of the local player goes to send_magic_world_impact, which checks the
// connection, sends the packet and marks the record.
void KvoNativeMod::process_native_collision_event() {
  auto& e = combat.native_collision;
  const std::uint32_t serial = e.serial.load(std::memory_order_acquire);
  // Zero means nothing has been published; the acquire load keeps the field reads below from
  // moving ahead of the serial.
  if (serial == 0 || serial == e.consumed) return;
  const std::uint64_t tick = read_u64_value(e.tick);
  const std::uint16_t spell = read_u16_value(e.spell_id);
  const std::uint32_t cast = read_u32_value(e.cast_id), projectile = read_u32_value(e.projectile_id);
  const float x = read_f32_value(e.location[0]), y = read_f32_value(e.location[1]), z = read_f32_value(e.location[2]);
  const std::uint64_t now_tick = spell_now_tick();
  const std::uint64_t life = spell == 11 ? 4000 : 1500;
  // With tick 10000, spell 11 is dropped after 14000 and the others after 11500.
  if (tick == 0 || now_tick > tick + life) {
    e.consumed = serial;
    ++combat.nativeCollisionExpired;
    combat.magic_stage = "world-impact-event-expired";
    return;
  }
  const SpellDefinition* def = spell_definition_by_id(spell);
  if (!finite3(x, y, z) || def == nullptr || !spell_is_flag0(spell) || !spell_has_flag(*def, kSpellFlagProjectile)) {
    e.consumed = serial;
    return;
  }
  if (spell == 4) {
    e.consumed = serial;
    combat.magic_stage = "world-impact-progressive-wave-ignored";
    return;
  }
  if (spell != 11) {
    // A hit within 180 units sideways (32400 is 180 squared) and 220 vertically of a point 90
    // above a player's proxy is left to the server. With a proxy at the origin, an event at (100,
    // 100, 250) gives 20000 and -160, so it is deferred.
    for (const auto& [id, context] : core.player_contexts) {
      if (!context) continue;
      RC::Unreal::AActor* proxy = context_proxy_actor(*context);
      if (proxy == nullptr) continue;
      const RC::Unreal::FVector p = proxy->K2_GetActorLocation();
      const double dx = p.GetX() - x, dy = p.GetY() - y, dz = (p.GetZ() + 90.0) - z;
      if (dx * dx + dy * dy <= 32400.0 && std::fabs(dz) <= 220.0) {
        e.consumed = serial;
        ++combat.nativeCollisionDeferredToPlayer;
        combat.magic_stage = "world-impact-deferred-to-player-hit";
        return;
      }
    }
  }
  const double now = monotonic_now_ms();
  SpellProjectileRecord* best = nullptr;
  double best_d2 = 0;
  for (auto& r : core.local_spell_projectiles) {
    if (r.active == 0 || r.owner_player_id != net.playerId || r.projectile_id == 0 || r.cast_id == 0) continue;
    // A nonzero projectile id decides alone; otherwise the cast id does, and with both zero only
    // spell and distance are left to choose by.
    if (projectile != 0 ? r.projectile_id != projectile : (cast != 0 && r.cast_id != cast)) continue;
    if (!spell_matches(r.spell_id, spell) || r.impacted != 0 || r.despawned != 0 || r.world_impact_sent != 0) continue;
    // Moves the record on from its base position by 0.2 s at most: at speed 1000, a base 100 ms
    // old advances 100 units, one 500 ms old only 200.
    const double t = std::clamp((now - r.base_time_ms) / 1000.0, 0.0, 0.2);
    double d2 = 0;
    const std::array<double, 3> at{x, y, z};
    for (int i = 0; i < 3; ++i) {
      const double d = r.base_position[i] + static_cast<double>(r.base_velocity[i]) * t - at[i];
      d2 += d * d;
    }
    if (best == nullptr || d2 < best_d2) {
      best = &r;
      best_d2 = d2;
    }
  }
  const double reach = spell == 11 ? 1400.0 : 1800.0;
  if (best != nullptr && best_d2 <= reach * reach) {
    // A failed send leaves the event unconsumed, so the next call tries again until it expires.
    if (send_magic_world_impact(*best, x, y, z)) e.consumed = serial;
    return;
  }
  // An unmatched event stays pending for a while, so a record that appears later can still claim
  // it.
  const std::uint64_t wait = spell == 11 ? 4000 : 1200;
  if (now_tick > tick + wait) {
    e.consumed = serial;
    ++combat.nativeCollisionMatchMisses;
    combat.magic_stage = "world-impact-projectile-match-missed";
  }
}

bool KvoNativeMod::send_magic_world_impact(SpellProjectileRecord& r, double x, double y, double z) {
  if (!core.options.magic_replication) return false;
  if (r.active == 0 || r.owner_player_id != net.playerId || r.projectile_id == 0 || r.cast_id == 0 ||
      r.world_impact_sent != 0)
    return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  if (!net.connected || net.playerId == 0) return false;
  if (combat.packet_sink ? !combat.sink_peer_connected : (net.enet_peer == nullptr || !enet_peer_connected()))
    return false;
  WorldImpactRequestPacket packet;
  // Zero is skipped when the counter wraps: 4294967295 is followed by 1. The number is stored
  // before the send, so a failed send uses it up.
  std::uint32_t sequence = combat.world_impact_sequence + 1;
  if (sequence == 0) sequence = 1;
  combat.world_impact_sequence = sequence;
  packet.player_id = net.playerId;
  packet.sequence = sequence;
  packet.projectile_id = r.projectile_id;
  packet.cast_id = r.cast_id;
  packet.client_tick_ms = spell_now_tick();
  packet.impact = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  std::array<std::uint8_t, sizeof(WorldImpactRequestPacket)> bytes{};
  std::memcpy(bytes.data(), &packet, bytes.size());
  if (!send_combat_packet(bytes, 1, true, true)) return false;
  // Set only after the send succeeds, so a failure can be retried while a success bars this record
  // from a second request.
  r.world_impact_sent = 1;
  ++combat.worldImpactRequestsSent;
  combat.magic_stage = "world-impact-request-sent";
  write_native_debug_log(u"magic: world impact request projectile=" + decimal_text(r.projectile_id) + u" cast=" +
                         decimal_text(r.cast_id) + u" pos=(" + general_text(x) + u"," + general_text(y) + u"," +
                         general_text(z) + u")");
  return true;
}

}  // namespace Brask
