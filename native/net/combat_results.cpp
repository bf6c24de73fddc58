// The server's hit results, consumable results, state syncs and life states on
// the game thread, and the authoritative health pair they make the target of
// the local pawn's health attributes.
#include "native/net/combat_results.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/feature_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

namespace {

using H = HitResultLayout;

template <typename T>
T read_at(std::span<const std::uint8_t> p, std::size_t at) {
  return packet_field<T>(p, at);
}
// The index is not checked here. Each apply method therefore compares the packet size with its
// layout's kLength before the first read.
std::uint8_t u8_at(std::span<const std::uint8_t> p, std::size_t at) { return p[at]; }
std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint16_t>(p, at); }
std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint32_t>(p, at); }
std::uint64_t u64_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<std::uint64_t>(p, at); }
float f32_at(std::span<const std::uint8_t> p, std::size_t at) { return read_at<float>(p, at); }

// NaN would pass through std::clamp unchanged, so it is caught first; infinities also give the
// fallback and not the nearer limit.
float finite_clamped(float v, float lo, float hi, float fallback) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// The digits are plain ASCII, so widening them one by one is enough.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
// std::to_chars writes the shortest text that reads back as the same float, independent of the
// locale and without a terminator, hence the end pointer.
RC::StringType num_f(float v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return RC::StringType(buffer, r.ptr);
}

// Null stands for a dead actor, a missing component and a failed lookup alike, so callers need
// only one test.
UObject* character_mesh_of(AActor* actor) {
  if (!is_live_object(actor)) return nullptr;
  static const RC::StringType kMesh[] = {u"CharacterMesh0"};
  try {
    UObject* mesh = find_component_by_class_and_name(actor, u"/Script/Engine.SkeletalMeshComponent", kMesh);
    return is_live_object(mesh) ? mesh : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The duration and montage of a reaction from the shared tables; nothing for a
// fatal knockdown or when no usable row exists.
struct ReactionPick {
  const AnimationAssetRef* montage = nullptr;
  std::uint32_t duration_ms = 0;
};
// Reactions 0 and 1 take a hit montage, 2 a knock-back montage, and 3 matches neither branch and
// leaves the pick empty. Callers must test the montage, not the duration, because a duration can
// remain set when no montage was usable.
ReactionPick pick_reaction(const RemoteCombatAssetCache& cache, std::uint8_t kind, std::uint8_t reaction,
                           std::uint8_t direction, std::uint8_t reaction_flags, std::uint32_t knockdown_ms) {
  auto usable = [](const AnimationAssetRef& a) { return is_live_object(a.object) && a.path_id != 0; };
  ReactionPick pick;
  const int heavy = reaction_flags & 1;
  if (reaction <= 1) {
    // Direction 1 without the heavy bit lasts 1767 ms, every other combination 1633 ms. If the row
    // is missing, the fist montage replaces it and the duration goes back to 1633 with it.
    pick.duration_ms = direction == 1 && heavy == 0 ? 1767 : 1633;
    const auto& row = cache.hit_react_montages[hit_react_montage_index(kind, direction, heavy)];
    if (usable(row)) {
      pick.montage = &row;
    } else {
      pick.montage = &cache.fist_hit_react;
      pick.duration_ms = 1633;
    }
  } else if (reaction == 2) {
    // The lower limit also matters to the local release time, which subtracts 1800 from this
    // duration: a packet value of 0 becomes 3800, so the release still lies 2000 ms ahead.
    pick.duration_ms = std::clamp<std::uint32_t>(knockdown_ms, 3800, 6800);
    const auto& row = cache.knockback_montages[knockdown_montage_index(kind, direction)];
    pick.montage = usable(row) ? &row : &cache.knockback_montages[direction > 3 ? 0 : direction];
  }
  // The fallback rows were taken unchecked, so this last test covers them too.
  if (pick.montage != nullptr && !usable(*pick.montage)) pick.montage = nullptr;
  return pick;
}

}  // namespace

// Runs a hit through numbered steps whose order matters: validation before any effect, effects and
// health before the reactions, and the remote target before the local one. The selected player
// context changes on the way, so each step that writes to a context selects it first. Every early
// return leaves its reason in combat_stage.
void KvoNativeMod::apply_hit_result(std::span<const std::uint8_t> p) {
  if (p.size() != H::kLength) return;
  // Created after the length check, so a packet of another size writes no dump, while every later
  // return does, rejections included.
  struct DebugOnExit {
    KvoNativeMod* mod;
    // A destructor must not throw: a dump that fails (out of memory) is dropped, not the game.
    ~DebugOnExit() {
      try {
        mod->write_combat_debug_json();
      } catch (...) {
      }
    }
  } debug_on_exit{this};
  CombatResultRecord& rec = net.combat_results;
  const std::uint32_t local = net.playerId;
  const std::uint32_t attacker = u32_at(p, H::kAttackerId), target = u32_at(p, H::kTargetId);
  // An id of 0 is nobody, so no hit counts as local while net.playerId is still 0.
  const bool target_remote = target != 0 && target != local;
  const bool attacker_remote = attacker != 0 && attacker != local;
  const bool local_target = target != 0 && target == local;

  // 1. Selection and the first counters.
  const bool selected = (target_remote && select_player_context(target, true)) ||
                        (!target_remote && attacker_remote && select_player_context(attacker, true));
  // Drops a selection left by earlier work, so step 5 does not compare or store its effect key in
  // an uninvolved player's context.
  if (!selected) clear_player_context_selection();
  // Counts rejected hits too; the ids and the result below are also recorded before validation,
  // unlike damage and health.
  ++rec.hitResultsReceived;
  rec.attackerId = attacker;
  rec.targetId = target;
  rec.requestId = u32_at(p, H::kRequestId);
  rec.result = u8_at(p, H::kResult);

  // 2, 3. Rejection and validation.
  if (rec.result != 1) {
    combat.combat_stage = "hit-result-rejected";
    return;
  }
  const std::uint16_t flags = u16_at(p, H::kFlags);
  const std::uint8_t reaction = u8_at(p, H::kReaction), direction = u8_at(p, H::kDirection),
                     surface = u8_at(p, H::kSurface), reaction_flags = u8_at(p, H::kReactionFlags);
  bool floats_usable = true;
  // Walks the rest of the packet from the impact point in steps of 4 bytes; a single NaN or
  // infinity makes the whole hit unusable.
  for (std::size_t at = H::kImpactLocation; at < H::kLength; at += 4) floats_usable &= std::isfinite(f32_at(p, at));
  // The impact point is a world position like any other the server sends.
  for (std::size_t at = H::kImpactLocation; at < H::kImpactLocation + 12; at += 4)
    floats_usable &= std::fabs(f32_at(p, at)) <= 1e8F;
  // Only the low four flag bits are accepted, so 15 passes and 16 does not. The limits on reaction
  // and direction also bound the values that later choose a montage.
  if (flags >= 16 || reaction > 3 || direction > 3 || surface > 1 || !floats_usable) {
    combat.combat_stage = "hit-result-invalid-presentation";
    return;
  }
  const bool fatal = (flags & H::kFlagFatal) != 0;
  // Reaction 3 is valid only together with the fatal flag, because its fall is left to the life
  // state and no montage is picked for it.
  if (reaction == 3 && !fatal) {
    combat.combat_stage = "hit-result-nonfatal-knockdown-rejected";
    return;
  }

  // 4. Accepted.
  ++rec.hitResultsAccepted;
  rec.reaction_bytes = {reaction, direction, surface, reaction_flags};
  if (reaction == 3) ++rec.knockdownsReceived;
  const float raw_max = f32_at(p, H::kMaxHealth);
  rec.damage = finite_clamped(f32_at(p, H::kDamage), 0, 100000, 0);
  rec.targetHealthAfter = finite_clamped(f32_at(p, H::kHealthAfter), 0, 100000, 0);
  // At least 1, which keeps the division below defined. Damage 30 of a maximum of 200 gives
  // severity 0.15; damage 4 gives 0.02, which is raised to 0.05.
  rec.targetMaxHealth = finite_clamped(raw_max, 1, 100000, 1);
  // A tiny or unreadable maximum gives the fixed severity, before the clamp.
  const float severity = std::isfinite(raw_max) && raw_max > 0.01F
                             ? std::clamp(rec.damage / rec.targetMaxHealth, 0.05F, 1.0F)
                             : 0.1F;

  const std::uint32_t hit_id = u32_at(p, H::kHitId);
  // A hit without an id of its own is recognised by its request id. When both are 0, the impact
  // effect and the sound are skipped, since repeats could not be told apart.
  const std::uint32_t key_id = hit_id != 0 ? hit_id : rec.requestId;
  const std::uint64_t key = hit_presentation_key(attacker, key_id);
  AActor* pawn = is_live_object(core.local_pawn) ? core.local_pawn : nullptr;

  // 5. Impact effect.
  if ((flags & H::kFlagImpactEffect) != 0 && key_id != 0 && current_player_context().remote_hit.last_impact_effect_key != key) {
    // A remote target refused a context has no proxy here: the default context's is another player's.
    AActor* actor = local_target                ? pawn
                    : target_remote && selected ? context_proxy_actor(current_player_context())
                                                : nullptr;
    if (is_live_object(actor)) {
      ++rec.bloodFxAttempts;
      // The key is taken only once a live actor exists, so a repeat of the hit can still show the
      // effect if the proxy was missing before. From here on a failed start is not tried again.
      current_player_context().remote_hit.last_impact_effect_key = key;
      FVector at;
      const bool located = get_finite_actor_location(actor, at);
      // 25 units above the actor's location is the point used unless the spine socket gives a
      // better one.
      FVector where(at.GetX(), at.GetY(), at.GetZ() + 25.0);
      if (UObject* mesh = character_mesh_of(actor)) {
        if (const auto socket = call_get_socket_location(mesh, u"spine_03"); socket && located) {
          const double dx = socket->GetX() - at.GetX(), dy = socket->GetY() - at.GetY(), dz = socket->GetZ() - at.GetZ();
          // 62500 is 250 squared: an offset of 150 and 200 units is just accepted, while a socket
          // farther away is taken as unusable and the raised point stays.
          if (dx * dx + dy * dy + dz * dz <= 62500.0) where = *socket;
        }
      }
      bool started = false;
      if (local_target) {
        UObject* blood = invoke_pointer_return(actor, u"GetDravikBloodComponent");
        if (is_live_object(blood)) {
          // Severity 0.1 gives size 8.5 and 1.0 gives 22; the smallest severity, 0.05, would give
          // 7.75 and is raised to 8.
          const float size = std::clamp(severity * 15.0F + 7.0F, 8.0F, 22.0F);
          // The last parameter is an integer, so the float's bits are passed unchanged and not a
          // rounded value: severity 1.0 goes in as 1065353216.
          if (invoke_with_vector_float_int(blood, u"RegisterHit", where, size, std::bit_cast<std::int32_t>(severity))) {
            ++rec.bloodNativeFxStarted;
            ++rec.bloodFxStarted;
            started = true;
          }
        }
      }
      UObject* splash = avatars.melee_assets.blood_splash;
      // The splash is the only effect for a remote target and the second choice for the local one.
      // It is spawned through the local pawn, so without a live pawn it counts as a failure.
      if (!started && pawn != nullptr && is_live_object(splash)) {
        double x = f32_at(p, H::kKnockbackDirection), y = f32_at(p, H::kKnockbackDirection + 4);
        if (!std::isfinite(x)) x = 1.0;
        if (!std::isfinite(y)) y = 0.0;
        // The effect is turned 90 degrees back from the push direction: (0, 1) is 90 degrees and
        // gives yaw 0, (1, 0) gives -90. A direction shorter than 0.001 counts as 0 degrees and so
        // also gives -90.
        const double yaw = (std::hypot(x, y) <= 0.001 ? 0.0 : std::atan2(y, x) * 180.0 / std::numbers::pi) - 90.0;
        // Severity 0.5 gives scale 0.6, and 1.0 reaches the upper limit of 0.75.
        const double scale = std::clamp(severity * 0.3 + 0.45, 0.45, 0.75);
        if (is_live_object(spawn_niagara_at_location(pawn, splash, where, FRotator(0, yaw, 0),
                                                     FVector(scale, scale, scale), true, true))) {
          ++rec.bloodSplashFxStarted;
          ++rec.bloodFxStarted;
          started = true;
        }
      }
      if (!started) ++rec.bloodFxFailures;
    }
  }

  // 6. Impact sound of a remote attacker's melee weapon.
  if (attacker_remote && key_id != 0 && select_player_context(attacker, true)) {
    // The selection has moved to the attacker here, which is why step 8 selects the target again
    // before it writes.
    PlayerContext& a = current_player_context();
    const std::uint8_t kind = presented_weapon_kind();
    if (a.equipment.equipmentInHand != 0 && kind >= 1 && kind <= 6 && a.remote_hit.last_impact_sound_key != key) {
      // The target's proxy is looked up and not selected, so the attacker's context stays current.
      // When no mesh is found, the sound goes to the root component of the local pawn.
      UObject* on = local_target ? character_mesh_of(pawn)
                    : target_remote ? (find_player_context(target) != nullptr
                                           ? character_mesh_of(context_proxy_actor(*find_player_context(target)))
                                           : nullptr)
                                    : nullptr;
      if (on == nullptr && pawn != nullptr) on = read_object_property(pawn, u"RootComponent");
      // Taken before playing, so a sound that fails is not repeated by another copy of the hit.
      a.remote_hit.last_impact_sound_key = key;
      // Even kinds (2, 4, 6) use the two-hand sounds, odd ones (1, 3, 5) the one-hand sounds.
      const auto& sounds = kind % 2 == 0 ? avatars.melee_assets.two_hand_sounds : avatars.melee_assets.one_hand_sounds;
      play_remote_sound(sounds[3], on, u"impact-sound");
    }
  }

  // 7. The local target's health.
  if (local_target) {
    // The packet carries the resulting health and not a difference, so applying a repeated packet
    // gives the same pair. That is why this may run ahead of the duplicate check in step 10.
    apply_authoritative_health(rec.targetHealthAfter, rec.targetMaxHealth);
    if (fatal) rec.local_alive = false;
  }

  // 8. Remote target.
  if (target_remote && select_player_context(target, true)) {
    PlayerContext& c = current_player_context();
    RemoteHitGroup& h = c.remote_hit;
    // A hit id of 0 is never treated as a duplicate, since it identifies nothing.
    if (hit_id != 0 && h.last_hit_attacker == attacker && h.last_hit_id == hit_id) {
      combat.combat_stage = "hit-result-remote-duplicate";
      return;
    }
    h.last_hit_attacker = attacker;
    h.last_hit_id = hit_id;
    // Started before the fatal case returns, so a killing hit still moves its target.
    start_remote_hit_displacement(p);
    if (reaction == 3) {
      combat.combat_stage = "hit-result-remote-fatal-life-state-pending";
      return;
    }
    const ReactionPick pick = pick_reaction(avatars.combat_assets, presented_weapon_kind(), reaction, direction,
                                            reaction_flags, u32_at(p, H::kKnockdownDurationMs));
    if (pick.montage == nullptr) {
      combat.combat_stage = "hit-result-reaction-asset-unavailable";
      return;
    }
    ActionPresentationGroup& ap = c.action_presentation;
    RemoteActionRecord& r = c.remote_action;
    // A visual that is waiting or running is reset before the fields below are filled, so the
    // reset cannot touch the new reaction. Only a replaced hit reaction counts as a restart.
    if (ap.visualPending != 0 || ap.visualActive != 0) {
      if (ap.actionType == 7) ++h.remoteHitReactionRestarts;
      reset_remote_action_presentation();
    }
    const std::uint64_t now = Platform::tick_count_ms();
    // 7 and 16 are "HitReact" and "HitReactStart" in the action name tables, so the reaction takes
    // the same path as an action announced by the server.
    ap.actionType = 7;
    ap.phase = 16;
    ap.weaponKind = c.equipment.equipmentWeapon;
    r.action_grip = c.equipment.equipmentStance;
    r.action_combo = 0;
    r.action_interaction = reaction_flags;
    ap.hitReactionKind = reaction;
    ap.hitDirection = direction;
    ap.hitSurface = surface;
    // 49 is 48 with bit 0 added, which is set for a target in combat.
    ap.flags = c.equipment.equipmentInCombat != 0 ? 49 : 48;
    // A serial counted here and not the hit id, so two reactions in a row differ even when their
    // hits carry no id.
    ap.visualEventId = ++h.reaction_serial;
    ap.durationMs = pick.duration_ms;
    r.attack_id = 0;
    ap.montageId = pick.montage->path_id;
    r.action_variant = 0;
    r.presentation_value = attacker;
    r.server_start_time_ms = u64_at(p, H::kServerTimeMs);
    // The visual is timed from its arrival on the local clock; the server's time is only kept
    // beside it.
    r.visual_start_tick = r.visual_receive_tick = now;
    // The montage is not played here: the record is left pending with its playback positions at
    // zero.
    ap.visualPending = 1;
    ap.visualActive = 0;
    r.hold = false;
    ap.finished = 0;
    ap.recoveryToLocomotion = 0;
    r.carried_value = 0;
    r.action_extra = 0;
    r.packet_values = {};
    r.visual_position = r.visual_segment_start = r.visual_segment_end = 0;
    r.visual_init_phase = 0;
    r.visual_init_frame = 0;
    r.visual_looping = false;
    auto& hold = c.proxy_state.hit_reaction_hold_tick;
    // The hold only grows, so a short reaction cannot cut a longer one: 1633 ms holds until now +
    // 2133, unless a later tick is already set.
    hold = std::max<std::uint64_t>(hold, now + 500 + pick.duration_ms);
    combat.combat_stage = "hit-result-remote-reaction-pending";
    return;
  }

  // 9. Nobody this client presents.
  if (!local_target) {
    // Reached with no target at all, and also for a remote target that was refused a context.
    combat.combat_stage = "hit-result-accepted-unrelated";
    return;
  }

  // 10. Local target.
  clear_player_context_selection();
  // The separate valid flag is needed because 0 is a possible attacker and hit id, so zeros alone
  // could not mean "no hit yet".
  if (!rec.last_local_hit_valid || rec.last_local_hit_attacker != attacker || rec.last_local_hit_id != hit_id) {
    rec.last_local_hit_valid = true;
    rec.last_local_hit_attacker = attacker;
    rec.last_local_hit_id = hit_id;
    start_local_hit_displacement(p);
  }
  // A defeated player's mesh belongs to the life visual, and a hit montage would play over it.
  // Health and displacement have already been applied by now.
  if (fatal || rec.targetHealthAfter <= 0.01F || avatars.local_life.life_state != 0) {
    avatars.hit_visual_result = "suppressed-for-life-state";
    rec.hitVisualDuration = 0;
    combat.combat_stage = "hit-result-local-life-visual-owned";
    return;
  }
  const double started_ms = Platform::high_resolution_ms();
  // Locals are destroyed in reverse order, so this time is stored before debug_on_exit writes the
  // dump. Declared above that object, it would miss its own hit.
  struct ApplyTime {
    CombatResultRecord& rec;
    double started;
    ~ApplyTime() { rec.hitVisualApplyMs = Platform::high_resolution_ms() - started; }
  } apply_time{rec, started_ms};
  ++rec.localHitVisualAttempts;
  UObject* mesh = character_mesh_of(pawn);
  UObject* instance = mesh != nullptr ? anim_instance_of_mesh(mesh) : nullptr;
  if (!is_live_object(instance)) {
    avatars.hit_visual_result = "local-mesh-or-anim-unavailable";
    combat.combat_stage = "hit-result-local-anim-unavailable";
    return;
  }
  // Refused before the root motion mode is touched, so there is nothing to put back.
  if (is_anim_single_node_instance(instance)) {
    avatars.hit_visual_result = "local-single-node-refused";
    combat.combat_stage = "hit-result-local-single-node-refused";
    return;
  }
  const ReactionPick pick = pick_reaction(avatars.combat_assets, local_hit_weapon_kind(), reaction, direction,
                                          reaction_flags, u32_at(p, H::kKnockdownDurationMs));
  if (pick.montage == nullptr) {
    avatars.hit_visual_result = "reaction-asset-unavailable-or-mismatch";
    combat.combat_stage = "hit-result-local-reaction-asset-invalid";
    return;
  }
  // Root motion: the pawn must not be carried by the reaction's own motion.
  LocalActionState& la = combat.local_action;
  // The override belongs to an earlier animation instance. Its saved mode is given back if that
  // instance still lives; either way the record must be free before the mode of the new instance
  // can be saved.
  if (la.hitRootMotionOverrideActive != 0 && la.hit_root_motion_target != instance) {
    if (is_live_object(la.hit_root_motion_target))
      call_set_root_motion_mode(la.hit_root_motion_target, la.hit_root_motion_mode, u"local hit replace root-motion owner");
    la.hitRootMotionOverrideActive = 0;
    la.hit_root_motion_target = nullptr;
  }
  bool overridden_here = false;
  // While an override is active on this instance, the mode is not read again: that would save the
  // overriding 1 as the original, and the later restore would change nothing.
  if (la.hitRootMotionOverrideActive == 0) {
    // If the mode cannot be read there is nothing to restore later, so no override is made and the
    // montage plays anyway.
    if (const auto mode = read_byte_property(instance, u"RootMotionMode")) {
      // The direct property write is tried only when the engine call fails; if neither works, no
      // override is recorded.
      if (call_set_root_motion_mode(instance, 1, u"local hit ignore root motion") ||
          write_byte_property(instance, u"RootMotionMode", 1)) {
        la.hit_root_motion_target = instance;
        la.hit_root_motion_mode = *mode;
        la.hitRootMotionOverrideActive = 1;
        ++rec.hitRootMotionSuppressions;
        overridden_here = true;
      }
    }
  }
  float played = 0;
  const bool ok = call_montage_play(instance, pick.montage->object, 1.0F, 0.0F, true, played);
  rec.hitVisualDuration = ok ? played : 0;
  if (!ok) {
    // Only an override made by this hit is undone. One from an earlier reaction keeps its owner
    // and its due time.
    if (overridden_here) {
      call_set_root_motion_mode(instance, la.hit_root_motion_mode, u"local hit failed restore root motion");
      la.hitRootMotionOverrideActive = 0;
      la.hit_root_motion_target = nullptr;
    }
    avatars.hit_visual_result = "montage-play-failed";
    combat.combat_stage = "hit-result-local-montage-failed";
    return;
  }
  ++rec.localHitVisualStarts;
  const std::uint64_t now = Platform::tick_count_ms();
  // Also true for an override that an earlier reaction made on this instance; its due time is then
  // replaced by the one for the new montage.
  const bool owns_override = la.hitRootMotionOverrideActive != 0 && la.hit_root_motion_target == instance;
  LocalKnockbackRelease& kb = avatars.local_knockback;
  if (reaction == 2) {
    kb.anim_instance = instance;
    kb.montage = pick.montage->object;
    // A weak handle and a name are kept beside the raw pointer, so the release has something to
    // check the montage against when the pointer may have gone stale.
    kb.montage_handle = to_weak_object_handle(pick.montage->object);
    kb.montage_name = pick.montage->full_name.empty() ? describe_object_full_name(pick.montage->object)
                                                      : pick.montage->full_name;
    // The release comes 1800 ms before the end: a knock-back of 3800 ms is released 2000 ms from
    // now.
    kb.release_time = now + pick.duration_ms - 1800;
    kb.end_time = now + pick.duration_ms;
    kb.retry_time = kb.release_time;
    kb.attempts = 0;
    ++kb.knockbackVisualStarts;
    // Without a handle or a name the montage could not be recognised later, so it jumps to
    // "LoopEnd" at once and nothing is left pending.
    if (kb.montage_handle == 0 || kb.montage_name.empty()) {
      call_montage_jump_to_section(instance, kb.montage, u"LoopEnd");
      kb.pending = 0;
      ++kb.knockbackSectionJumpFailures;
    } else {
      kb.pending = 1;
    }
    if (owns_override) la.hit_root_motion_due_ms = kb.end_time + 150;
  } else {
    // Another kind of reaction cancels a waiting knock-back release by resetting the record; the
    // three counters are carried across because they count over the whole run.
    const std::uint32_t released = kb.knockbackVisualStarts, jumps = kb.knockbackSectionJumps,
                        failures = kb.knockbackSectionJumpFailures;
    kb = LocalKnockbackRelease{};
    kb.knockbackVisualStarts = released;
    kb.knockbackSectionJumps = jumps;
    kb.knockbackSectionJumpFailures = failures;
    if (owns_override) {
      // The played length is in seconds: 1.2 restores root motion after 1300 ms. At 0.05 or less
      // the table's duration stands in, so 1633 gives 1733.
      const double length_ms = played > 0.05F ? static_cast<double>(played) * 1000.0 : pick.duration_ms;
      la.hit_root_motion_due_ms = now + static_cast<std::uint64_t>(std::clamp(length_ms + 100.0, 250.0, 5000.0));
    }
  }
  avatars.hit_visual_result = "montage-started";
  combat.combat_stage = "hit-result-local-montage-started";
}

// Uses the equipment record as last sent, not the current one. 0 is returned until a record was
// sent and while its bit 0 is clear.
std::uint8_t KvoNativeMod::local_hit_weapon_kind() const {
  const LocalEquipmentRecord& e = items.equipment;
  return e.equipment_sent && (e.sent_flags & 1) != 0 ? e.sent_active : 0;
}

void KvoNativeMod::apply_consumable_result(std::span<const std::uint8_t> p) {
  using C = ConsumableResultLayout;
  if (p.size() != C::kLength) return;
  const std::uint32_t player = u32_at(p, C::kPlayerId), sequence = u32_at(p, C::kSequence),
                      item = u32_at(p, C::kItemId);
  const std::uint8_t visual = u8_at(p, C::kVisual), result = u8_at(p, C::kResult);
  const float health = f32_at(p, C::kHealth), max_health = f32_at(p, C::kMaxHealth), mana = f32_at(p, C::kMana),
              max_mana = f32_at(p, C::kMaxMana);
  // A maximum mana of 0 is allowed, a maximum health of 0 is not. Nothing has been written yet, so
  // a refused packet leaves no trace.
  if (player == 0 || player != net.playerId || item == 0 || sequence == 0 || !std::isfinite(health) ||
      !std::isfinite(max_health) || !std::isfinite(mana) || !std::isfinite(max_mana) || max_health <= 0 ||
      max_mana < 0)
    return;
  auto& intents = items.consumable_intents;
  // The result must answer an intent that is still active, with the same sequence, item and visual
  // as in its stored packet; any other result changes nothing.
  const bool matched = std::any_of(intents.slots.begin(), intents.slots.end(), [&](const PendingConsumableIntent& s) {
    return s.active && read_at<std::uint32_t>(s.packet, 11) == sequence && read_at<std::uint32_t>(s.packet, 23) == item &&
           s.packet[27] == visual;
  });
  if (!matched) return;
  CombatResultRecord& rec = net.combat_results;
  rec.consumable_last_result = result;
  rec.consumable_last_reject_reason = u8_at(p, C::kRejectReason);
  rec.consumable_quantity_remaining = u16_at(p, C::kQuantity);
  // The check above guarantees a maximum of at least 0, which std::clamp needs because its lower
  // limit may not exceed the upper one.
  rec.last_consumable_mana = std::clamp(mana, 0.0F, max_mana);
  const float max_h = std::clamp(max_health, 1.0F, 100000.0F);
  // Health and mana are taken from a rejected result as well, since the server's values hold
  // either way.
  store_authoritative_health(std::clamp(health, 0.0F, max_h), max_h);
  // The flag is set for this one call only; left on, it would also force later mana updates from
  // the state sync.
  items.vitals.force_mana_correction = true;
  store_authoritative_mana(mana, max_mana, u"consumable-result");
  items.vitals.force_mana_correction = false;
  const bool accepted = result == 1;
  combat.magic_stage = accepted ? "consumable-accepted" : "consumable-rejected";
  const auto& d = items.detection;
  append_feature_log_line(
      path_join(core.options.runtime_directory, u"consumable-detection.log"),
      u"event=intent-result sequence=" + num(sequence) + u" itemId=" + num(item) + u" visual=" + num(visual) +
          u" result=" + num(result) + u" rejectReason=" + num(rec.consumable_last_reject_reason) +
          u" quantityRemaining=" + num(rec.consumable_quantity_remaining) + u" health=" + num_f(health) +
          u" maxHealth=" + num_f(max_health) + u" mana=" + num_f(mana) + u" maxMana=" + num_f(max_mana) +
          u" source=" + RC::StringType(d.observation_source.begin(), d.observation_source.end()));
  release_consumable_intent(sequence, item, visual, accepted);
  // The pause of 250 ms applies to accepted and rejected results alike.
  rec.next_consumable_intent_ms = Platform::tick_count_ms() + 250;
}

void KvoNativeMod::apply_state_sync(std::span<const std::uint8_t> p) {
  using S = StateSyncLayout;
  if (p.size() != S::kLength || !core.options.magic_replication) return;
  const std::uint32_t player = u32_at(p, S::kPlayerId);
  // A sync made with a different rune catalogue is dropped whole, before any of its bytes are
  // stored.
  if (player == 0 || u32_at(p, S::kCatalogHash) != kRuneCatalogHash) return;
  if (player != net.playerId) {
    PlayerContext* c = find_player_context(player);
    // This method does not select a context: a remote sync is kept only when its player is already
    // the selected one, otherwise it is dropped.
    if (c != nullptr && &current_player_context() == c) {
      std::memcpy(c->spell_state.stateSync.bytes.data(), p.data(), S::kLength);
      combat.magic_stage = "remote-state-sync";
    }
    return;
  }
  std::memcpy(net.combat_results.local_state_sync.bytes.data(), p.data(), S::kLength);
  combat.magic_stage = "local-state-sync";
  const float mana = f32_at(p, S::kMana), max_mana = f32_at(p, S::kMaxMana);
  // While a consumable intent is pending, the mana of the sync is left out, because the intent's
  // result brings its own. The packet bytes are stored in either case.
  if (!items.consumable_intents.pending && std::isfinite(mana) && std::isfinite(max_mana) && max_mana > 0)
    store_authoritative_mana(mana, max_mana, u"magic-state-sync");
}

void KvoNativeMod::apply_life_state(std::span<const std::uint8_t> p) {
  using L = LifeStateLayout;
  if (p.size() != L::kLength) return;
  const std::uint32_t player = u32_at(p, L::kPlayerId), revision = u32_at(p, L::kRevision);
  const std::uint8_t state = u8_at(p, L::kState), flags = u8_at(p, L::kFlags);
  const float health = f32_at(p, L::kHealth);
  // States 0 to 2 and three flag bits are accepted. Revision 0 is refused because it marks "none
  // received yet" in the records.
  if (player == 0 || revision == 0 || state >= 3 || flags >= 8 || !std::isfinite(health) ||
      !std::isfinite(f32_at(p, L::kSecondValue)))
    return;
  // Mode 1 is the fall, 2 the downed loop, 3 the stand-up and 0 no visual. States 1, 2, 0, 0 after
  // standing give modes 1, 1, 3, 0; a player who is down but in mode 0 or 3 goes straight to the
  // loop.
  auto next_mode = [](bool was_down, bool now_down, std::uint8_t mode) -> std::uint8_t {
    if (!now_down) return was_down ? 3 : 0;
    if (!was_down) return 1;
    return mode == 0 || mode == 3 ? 2 : mode;
  };
  const bool now_down = state != 0;
  if (player != net.playerId) {
    if (!select_player_context(player, true)) return;
    PlayerContext& c = current_player_context();
    LifeGroup& life = c.life;
    // Revisions must rise, so repeated and late packets are dropped.
    if (revision <= life.lifeStateRevision) return;
    // The life state now decides the pose, so a passing knockdown from a hit must not compete with
    // it.
    c.knockdown.transientKnockdown = 0;
    c.knockdown.transientKnockdownPhase = 0;
    c.knockdown.transientKnockdownDirection = 0;
    c.knockdown.transientKnockdownEventKey = 0;
    // Read before lifeState is overwritten, because the mode and the dirty mark both depend on the
    // change.
    const bool was_down = life.lifeState != 0;
    life.lifeStateRevision = revision;
    life.lifeStateServerTimeMs = u64_at(p, L::kServerTimeMs);
    life.lifeReviveAtServerTimeMs = u64_at(p, L::kReviveAtMs);
    life.lifeState = state;
    life.lifeVisualMode = next_mode(was_down, now_down, life.lifeVisualMode);
    // Going from downed to dead (1 to 2) is no change of pose and does not restart the visual.
    life.lifeVisualDirty = was_down != now_down ? 1 : 0;
    combat.combat_stage = state == 0 ? "remote-life-revive-pending"
                          : state == 1 ? "remote-life-downed-pending"
                                       : "remote-life-dead-pending";
    return;
  }
  CombatResultRecord& rec = net.combat_results;
  if (revision <= rec.lifeStateRevision) return;
  LocalLifeVisual& v = avatars.local_life;
  const bool was_down = v.life_state != 0;
  if (now_down || was_down) rec.transientKnockdownDirection = 0;
  rec.lifeStateRevision = revision;
  v.life_state = state;
  net.freeze.lifeMovementLocked = (flags & 1) != 0;
  rec.local_alive = state == 0;
  const auto& prog = items.progression;
  // The packet's maximum is not consulted: the stored stat 21 is used when its bit is set,
  // otherwise the maximum from the equipment record. An unreadable or smaller value becomes 1.
  const float stored_max = (prog.stored_mask & stat_bit(21)) != 0 ? prog.stored[21] : items.equipment.max_health;
  const float max_health = std::max(std::isfinite(stored_max) ? stored_max : 1.0F, 1.0F);
  apply_authoritative_health(std::clamp(health, 0.0F, 100000.0F), max_health);
  const bool dirty_before = v.dirty;
  v.mode = next_mode(was_down, now_down, v.mode);
  // The second case keeps a fall that has not been picked up yet: a repeated downed state arriving
  // first would otherwise clear its mark and the fall would never show.
  if (was_down != now_down || (now_down && was_down && dirty_before)) {
    v.dirty = true;
    v.active = false;
    v.retry_due_ms = v.watchdog_due_ms = 0;
    v.mode_end = 0;
  } else {
    v.dirty = false;
    // Mode 0 ends whatever stand-up still ran: nothing may wait on it as active.
    if (v.mode == 0) v.active = false;
  }
  avatars.life_visual_stage = !was_down && now_down   ? "local-defeated-entry-pending"
                              : !was_down            ? "local-life-alive"
                              : now_down             ? "local-defeated-loop-owned"
                                                     : "local-defeated-standup-pending";
  combat.combat_stage = state == 0   ? "authoritative-life-alive"
                        : state == 1 ? "authoritative-life-downed"
                                     : "authoritative-life-dead";
}

// Stores the target pair and compares it with what the pawn's attribute set shows. True means the
// pair is already there; false covers a refused pair, a missing pawn or set, and a pair still to
// be written. The attributes themselves are not written here.
bool KvoNativeMod::apply_authoritative_health(float health, float max_health) {
  auto& prog = items.progression;
  // Must be read before the store below, which marks the pair as pending, so that a confirmed pair
  // can get its earlier marks back.
  const std::uint64_t mask_before = prog.pending_mask;
  if (!store_authoritative_health(health, max_health)) return false;
  CombatResultRecord& rec = net.combat_results;
  rec.authoritativeHealthTarget = prog.stored[20];
  rec.last_health_apply_ms = Platform::high_resolution_ms();
  ++rec.authoritativeHealthApplyAttempts;
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) {
    combat.combat_stage = "authoritative-health-pawn-unavailable";
    return false;
  }
  UObject* asc = invoke_object_return(pawn, u"GetAbilitySystemComponent");
  UObject* set = is_live_object(asc) ? find_array_element_by_name(asc, u"SpawnedAttributes", u"AttributeSet_Health")
                                     : nullptr;
  if (set == nullptr) {
    combat.combat_stage = "authoritative-health-set-unavailable";
    return false;
  }
  float shown = 0, shown_max = 0;
  const bool read = read_float_property(set, u"Health", shown) && read_float_property(set, u"MaxHealth", shown_max);
  if (read) rec.authoritativeHealthReadback = shown;
  // With a target of 80, a shown 80.005 counts as equal and 80.02 does not. Both values must
  // match, since a right health under an old maximum still needs a write.
  if (read && std::isfinite(shown) && std::isfinite(shown_max) && std::fabs(shown - prog.stored[20]) <= 0.01F &&
      std::fabs(shown_max - prog.stored[21]) <= 0.01F) {
    constexpr std::uint64_t kBits = (std::uint64_t{1} << 20) | (std::uint64_t{1} << 21);
    // Only the marks go back: a mark still set must write the pair just shown,
    // not an older target.
    prog.pending_mask = (prog.pending_mask & ~kBits) | (mask_before & kBits);
    combat.combat_stage = "authoritative-health-pair-confirmed";
    return true;
  }
  // The pending marks from the store are left set here, and they are what queues the write.
  ++rec.authoritativeHealthCorrections;
  combat.combat_stage = "authoritative-health-pair-queued";
  return false;
}

void KvoNativeMod::clear_authoritative_vitals() {
  items.vitals = VitalsMirror{};
  auto& prog = items.progression;
  // Clearing the mask bits is enough: the old numbers may stay in the array, but without their
  // bits they no longer count as stored or pending.
  prog.stored_mask &= ~kVitalStatMask;
  prog.pending_mask &= ~kVitalStatMask;
  CombatResultRecord& rec = net.combat_results;
  rec.authoritativeHealthTarget = rec.authoritativeHealthReadback = 0;
  rec.last_health_apply_ms = 0;
  rec.last_consumable_mana = 0;
}

// Prepares the local player for a new session: a fresh state sync under the new id, a standing
// pose and no life revision.
void KvoNativeMod::welcome_combat_results(std::uint32_t player_id) {
  CombatResultRecord& rec = net.combat_results;
  rec.local_state_sync.defaults();
  rec.local_state_sync.put_u32(StateSyncLayout::kPlayerId, player_id);
  LocalLifeVisual& v = avatars.local_life;
  // A player downed when the link broke comes back standing: the new session
  // has not said otherwise.
  if (v.life_state != 0 || !rec.local_alive || v.mode == 1 || v.mode == 2) {
    v.life_state = 0;
    v.mode = 3;
    v.dirty = true;
    v.active = false;
    v.retry_due_ms = v.watchdog_due_ms = 0;
    v.mode_end = 0;
    rec.local_alive = true;
    avatars.life_visual_stage = "local-defeated-standup-after-reconnect";
  } else {
    // A living player whose stand-up (mode 3) is already running also comes here, and it continues
    // undisturbed.
    avatars.life_visual_stage = "local-life-alive";
  }
  // The new session may count from 1 again; with the old revision kept, its first life states
  // would be dropped as outdated.
  rec.lifeStateRevision = 0;
  net.freeze.lifeMovementLocked = false;
}

}  // namespace Brask
