// Combat sync's record in the main object.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "native/combat/combat_records.h"
#include "native/combat/local_action_records.h"
#include "native/combat/local_hand_records.h"
#include "native/combat/ranged_records.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_actor_records.h"

namespace Brask {

struct CombatState {
  std::string combat_stage = "idle";
  std::string magic_stage = "disabled";
  std::string ranged_stage = "disabled";
  std::string last_collision_function = "none";
  // The local action sampler, its consume tracking and intent counters, and
  // the ranged assets shared by every remote player.
  LocalActionState local_action;
  LocalConsumeState local_consume;
  LocalMontageCaches local_montages;
  MeleeHitRequestState melee_hits;
  MagicIntentState magic_intents;
  RangedVisualShared ranged_visuals;
  RangedApplierCounters ranged_counters;
  LocalCastState local_cast;
  // The server's last cast state of the local player.
  struct AuthoritativeCast {
    std::uint32_t player_id = 0, cast_id = 0;
    std::uint64_t server_ms = 0, start_ms = 0, end_ms = 0;
    std::uint16_t spell_id = 0;
    std::uint8_t phase = 0, presentation = 0;
    std::uint16_t flags = 0;
    std::uint32_t catalog_hash = 0;
    float mana = 0, max_mana = 0;
  } authoritative_cast;
  std::uint32_t castStatesReceived = 0, projectileSnapshots = 0, projectileDespawns = 0, magicImpacts = 0,
                impactsWithoutVisual = 0;
  // The hit result last built from a player impact (type 12, 78 bytes).
  std::array<std::uint8_t, 78> last_bridged_hit{};
  LocalRangedState local_ranged;
  LocalHandState local_hand;

  // Local spell actors, world impacts, spell projectiles and magic assets; the
  // magic status word is `magic_stage`, the local projectile table
  // `core.local_spell_projectiles`.
  std::array<TrackedSpellActor, kTrackedSpellActors> tracked_spell_actors{};
  NativeSpellActorState native_spell_actors;
  NativeCollisionEvent native_collision;
  std::uint32_t world_impact_sequence = 0;  // of packet 28, never 0 once sent
  std::uint32_t nativeCollisionExpired = 0, nativeCollisionMatchMisses = 0, nativeCollisionDeferredToPlayer = 0,
                worldImpactRequestsSent = 0;
  std::uint32_t spawnsReceived = 0, ownerNativeSuppressions = 0, ownerFallbacks = 0, projectileNiagaraSpawns = 0,
                handAnchors = 0, lateVisualSpawns = 0, visualSpawnFailures = 0;
  std::uint32_t impactNiagaraSpawns = 0, burnSpawns = 0, burnAttachSuccesses = 0, burnAttachFailures = 0;
  // The sphere fallback of a projectile visual.
  RC::Unreal::UObject* sphere_actor_class = nullptr;
  RC::Unreal::UObject* sphere_component_class = nullptr;
  RC::Unreal::UObject* sphere_mesh = nullptr;
  MagicAssetSlots magic_assets;

  // Tests and benchmarks hand in a sink (bytes, channel, reliable); production sends through ENet.
  std::function<bool(std::span<const std::uint8_t>, std::uint8_t, bool)> packet_sink;
  bool sink_peer_connected = true;
  std::uint32_t send_failures = 0;
  std::uint32_t flushes = 0;  // host flushes asked for by combat sends
};

}  // namespace Brask
