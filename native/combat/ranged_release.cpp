// The local bow or crossbow: the archery phase from the host's archery
// component, one release edge per shot, and the release intents (40) and aim
// updates (42) with their origin, aim and target assist.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/combat/intent_packets.h"
#include "native/combat/log_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

using AS = ArcheryState;


// Counts up and wraps from 4294967295 to 1, because an action id of 0 means none yet: both senders
// refuse it and the detector replaces it.
std::uint32_t next_skipping_zero(std::uint32_t& v) {
  if (++v == 0) v = 1;
  return v;
}

AS phase(std::uint8_t v) { return static_cast<AS>(v); }

// The raw host state's phase for the weapon kind.
AS mapped_phase(std::uint8_t raw, bool crossbow, bool active) {
  // Several raw values share a phase, and some depend on the weapon: raw 6 is kNotched for a bow
  // but kLoaded for a crossbow. Raw 0 depends on active instead. Values above 23 fall to kRelaxed.
  switch (raw) {
    case 0: return active ? AS::kRelaxed : AS::kEquipped;
    case 1: case 2: return AS::kEquipped;
    case 3: return AS::kRelaxed;
    case 4: return crossbow ? AS::kLoaded : AS::kAiming;
    case 5: case 11: return AS::kAimStart;
    case 6: return crossbow ? AS::kLoaded : AS::kNotched;
    case 7: case 8: case 13: case 17: case 18: case 20: return crossbow ? AS::kReloadStart : AS::kNotchStart;
    case 9: return AS::kRelease;
    case 10: return AS::kQuickRelease;
    case 12: return AS::kCancelled;
    case 14: case 19: return crossbow ? AS::kReloadStart : AS::kRecovery;
    case 15: return AS::kDrawStart;
    case 16: return AS::kDrawHold;
    case 21: return AS::kRelease;
    case 22: case 23: return AS::kRecovery;
    default: return AS::kRelaxed;
  }
}

// Phases during which the detector streams aim updates. kLoaded is among them, so a loaded
// crossbow keeps sending its aim, while release and recovery phases send none.
bool aiming_phase(AS p) {
  return p == AS::kAimStart || p == AS::kAiming || p == AS::kNotched || p == AS::kDrawStart || p == AS::kDrawing ||
         p == AS::kDrawHold || p == AS::kLoaded;
}

bool finite(const FVector& v) { return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ()); }

// Tests the higher tier first, so a player with both skills gets 2. A key that is not in the skill
// table counts as not learned.
std::uint8_t skill_tier(const LearnedSkillSet& learned, bool crossbow) {
  const auto table = skill_table();
  auto has = [&](std::string_view key) {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].key == key) return learned.learned(i);
    return false;
  };
  if (has(crossbow ? "cb2" : "bow2")) return 2;
  if (has(crossbow ? "cb1" : "bow1")) return 1;
  return 0;
}

}  // namespace

// Pitch 0 with yaw 90 gives about (0, 1, 0), and pitch 90 gives about (0, 0, 1). The vector
// already has a length near 1, so the division just takes out rounding error.
std::optional<std::array<float, 3>> aim_direction_from_rotation(double pitch_degrees, double yaw_degrees) {
  if (!std::isfinite(pitch_degrees) || !std::isfinite(yaw_degrees)) return std::nullopt;
  const double pitch = pitch_degrees * M_PI / 180.0, yaw = yaw_degrees * M_PI / 180.0;
  const double x = std::cos(pitch) * std::cos(yaw), y = std::cos(pitch) * std::sin(yaw), z = std::sin(pitch);
  const double length = std::sqrt(x * x + y * y + z * z);
  if (!std::isfinite(length) || length < 0.5) return std::nullopt;
  return std::array<float, 3>{float(x / length), float(y / length), float(z / length)};
}

std::optional<std::size_t> choose_aim_target(const std::array<float, 3>& origin, const std::array<float, 3>& aim,
                                             std::span<const std::array<double, 3>> proxies) {
  std::optional<std::size_t> best;
  double best_off2 = 0, best_along = 0;
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    // The point aimed at lies 55 units above the proxy's location. local_ranged_aim adds the same
    // 55 when it turns the aim, so the two values must change together.
    const double dx = proxies[i][0] - origin[0], dy = proxies[i][1] - origin[1], dz = proxies[i][2] + 55.0 - origin[2];
    const double along = aim[0] * dx + aim[1] * dy + aim[2] * dz;
    const double dist2 = dx * dx + dy * dy + dz * dz;
    // Squared distance from the aim line by Pythagoras, which needs aim to be a unit vector.
    // Rounding can push the difference slightly below zero for a target on the line, hence the
    // max.
    const double off2 = std::max(dist2 - along * along, 0.0);
    // The allowed miss widens with distance, from 62 units at the origin by 1 per 100 units up to
    // 117 at 5500 and beyond. At 1000 units along the aim it is 72, so off2 may reach 5184.
    const double radius = std::min(std::max(along, 0.0) * 0.01, 55.0) + 62.0;
    // Skips targets that are behind the origin, within 1 unit of it, more than 20000 units along
    // the aim, or outside the radius. The finite checks are needed because a NaN would slip
    // through the last two comparisons.
    if (!std::isfinite(dist2) || !std::isfinite(along) || !(dist2 > 1.0) || !(along > 0.0) || along > 20000.0 ||
        off2 > radius * radius)
      continue;
    // The tolerance of 1.0 is in squared units. With a best of off2 100.0 at 900 along, a
    // candidate of 100.6 at 400 along replaces it; when both values tie, the earlier index stays.
    const bool replaces = !best || (std::fabs(off2 - best_off2) <= 1.0 ? along < best_along : off2 < best_off2);
    if (replaces) {
      best = i;
      best_off2 = off2;
      best_along = along;
    }
  }
  return best;
}

// Origin, aim and target of a ranged packet; nothing when no finite aim exists.
std::optional<RangedAim> KvoNativeMod::local_ranged_aim(AActor* pawn, bool release_origin) {
  auto& r = combat.local_ranged;
  const FVector at = pawn->K2_GetActorLocation();
  if (!finite(at)) return std::nullopt;
  std::optional<std::array<float, 3>> aim;
  // The controller's rotation comes first because it holds where the player looks. The actor's own
  // rotation steps in when there is no live controller, no readable rotation, or a rotation that
  // is not finite.
  if (UObject* controller = read_object_property(pawn, u"Controller"); is_live_object(controller)) {
    // The rotation is read as a plain vector, so X is the pitch and Y is the yaw.
    if (const auto rotation = read_vector_property(controller, u"ControlRotation"))
      aim = aim_direction_from_rotation(rotation->GetX(), rotation->GetY());
  }
  if (!aim) {
    const auto rotation = pawn->K2_GetActorRotation();
    aim = aim_direction_from_rotation(rotation.GetPitch(), rotation.GetYaw());
  }
  if (!aim) return std::nullopt;
  RangedAim out;
  out.aim = *aim;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  bool hand = false;
  // The sampled arrow position serves releases, and just for 1000 ms after it was taken. Testing
  // the sample time against now first keeps the unsigned subtraction from wrapping.
  if (release_origin && r.muzzle_sample_valid && r.muzzle_sample_ms <= now && now - r.muzzle_sample_ms <= 1000) {
    const auto& m = r.muzzle_sample;
    const double dx = m[0] - at.GetX(), dy = m[1] - at.GetY(), dz = m[2] - at.GetZ();
    // 62500 is 250 squared: a sample more than 250 units from the player's present position is
    // dropped, for instance after a teleport.
    hand = std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && dx * dx + dy * dy + dz * dz <= 62500.0;
  }
  if (hand) {
    out.origin = r.muzzle_sample;
  } else {
    out.origin = {float(at.GetX() + 28.0 * out.aim[0]), float(at.GetY() + 28.0 * out.aim[1]), float(at.GetZ() + 68.0)};
    if (!std::isfinite(out.origin[0]) || !std::isfinite(out.origin[1]) || !std::isfinite(out.origin[2]))
      return std::nullopt;
  }
  out.from_hand = hand;
  // Both lists are filled in step, so the index from choose_aim_target finds the position and the
  // player id alike. A context that is skipped must add to neither.
  std::vector<std::array<double, 3>> proxies;
  std::vector<std::uint32_t> ids;
  for (const auto& [id, context] : core.player_contexts) {
    if (!context) continue;
    AActor* proxy = context_proxy_actor(*context);
    if (proxy == nullptr) continue;
    const FVector p = proxy->K2_GetActorLocation();
    proxies.push_back({p.GetX(), p.GetY(), p.GetZ()});
    // A context whose identity has no player id yet goes by its key in the map.
    ids.push_back(context->identity.playerId != 0 ? context->identity.playerId : id);
  }
  // With a target found, the aim is turned to run exactly from the origin to the raised target
  // point, so the sent direction and target id agree. Without one, the player's own aim stays and
  // the id remains 0.
  if (const auto best = choose_aim_target(out.origin, out.aim, proxies)) {
    const auto& p = proxies[*best];
    const double dx = p[0] - out.origin[0], dy = p[1] - out.origin[1], dz = p[2] + 55.0 - out.origin[2];
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (std::isfinite(length) && length > 0) {
      out.aim = {float(dx / length), float(dy / length), float(dz / length)};
      out.target_player_id = ids[*best];
    }
  }
  return out;
}

bool KvoNativeMod::send_ranged_release_intent(AActor* pawn, std::uint8_t phase_value, std::uint32_t action_id,
                                              std::uint32_t shot_id, float charge, bool active) {
  auto& r = combat.local_ranged;
  // The weapon kind comes from the state and not from a parameter, so the detector must have
  // stored it before the call and may clear it only afterwards.
  if (!r.ranged_sync_enabled || !is_live_object(pawn) || !combat_session_ready() || action_id == 0 ||
      phase_value == 0 || !ranged_kind_7_or_8(r.sampled_ranged_weapon_kind))
    return false;
  const AS p = phase(phase_value);
  const bool release = p == AS::kRelease || p == AS::kQuickRelease;
  std::optional<RangedAim> aim;
  // Engine reads can throw, so the guard turns an exception into false. That case is kept apart
  // from a plain missing aim, which returns without touching ranged_stage.
  const bool ok = EngineGuard::catching(false, [&] {
    aim = local_ranged_aim(pawn, release);
    return true;
  });
  if (!ok) {
    combat.ranged_stage = "local-intent-exception";
    return false;
  }
  if (!aim) return false;
  // Counts releases that had no usable arrow position, including those whose packet then fails to
  // send.
  if (release && !aim->from_hand) ++r.actor_fallback_count;
  const auto& e = items.equipment;
  // The last valid ranged id is preferred. Otherwise the equipped item counts when its catalog row
  // is of the same kind as the weapon in hand; a bow row while kind 8 is sampled leaves the item
  // at 0.
  std::uint32_t item = e.last_valid_ranged_id;
  if (item == 0) {
    const auto* row = ranged_row_by_catalog_id(e.equipped_item_id);
    if (row != nullptr && (row->crossbow != 0) == (r.sampled_ranged_weapon_kind == 8)) item = e.equipped_item_id;
  }
  std::uint16_t flags = 0;
  if (p != AS::kUnequipped) flags |= RangedReleaseIntentPacket::kFlagEquipped;
  if (active) flags |= RangedReleaseIntentPacket::kFlagActive;
  if (p == AS::kAimStart || p == AS::kAiming || p == AS::kDrawing || p == AS::kDrawHold)
    flags |= RangedReleaseIntentPacket::kFlagAiming;
  if (r.crossbow_loaded) flags |= RangedReleaseIntentPacket::kFlagCrossbowLoaded;
  if (p == AS::kQuickRelease) flags |= RangedReleaseIntentPacket::kFlagQuickRelease;
  if (aim->target_player_id != 0) flags |= RangedReleaseIntentPacket::kFlagTarget;
  // The finite check has to come before the clamp, since std::clamp hands a NaN back unchanged.
  charge = std::isfinite(charge) ? std::clamp(charge, 0.0F, 1.0F) : 0.0F;

  RangedReleaseIntentPacket packet;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  // The number is used up before the send, so a failed send leaves a gap in the sequence.
  const std::uint32_t sequence = ++r.ranged_release_sequence;
  packet.put_u32(packet.kPlayerId, net.playerId);
  packet.put_u32(packet.kActionId, action_id);
  packet.put_u32(packet.kShotId, shot_id);
  packet.put_u32(packet.kSequence, sequence);
  packet.put_u64(packet.kClientTickMs, now);
  packet.put_u8(packet.kWeaponKind, r.sampled_ranged_weapon_kind);
  packet.put_u8(packet.kPhase, phase_value);
  packet.put_u8(packet.kSkillTier, r.ranged_skill_tier);
  packet.put_u16(packet.kFlags, flags);
  packet.put_u32(packet.kRangedItemId, item);
  packet.put_u32(packet.kTargetPlayerId, aim->target_player_id);
  for (int i = 0; i < 3; ++i) {
    packet.put_f32(packet.kOrigin + 4 * i, aim->origin[i]);
    packet.put_f32(packet.kAim + 4 * i, aim->aim[i]);
  }
  packet.put_f32(packet.kCharge, charge);
  // A failed send returns before last_release_intent_ms is set, so the detector's 900 ms
  // keep-alive still counts from the last intent that went out.
  if (!send_combat_packet(packet.bytes, 1, true, true)) return false;
  ++r.release_intents_sent;
  r.last_release_intent_ms = now;
  const char16_t* name = archery_state_name(static_cast<std::uint8_t>(p));
  combat.ranged_stage = "local-intent-" + std::string(name, name + std::char_traits<char16_t>::length(name));
  if (release) {
    append_feature_log_line(path_join(core.options.runtime_directory, u"ranged-sync.log"),
                            u"stage=local-release-packet actionId=" + decimal_text(action_id) + u" shotId=" + decimal_text(shot_id) +
                                u" phase=" + name + u" sequence=" + decimal_text(sequence) + u" charge=" + general_text(charge) +
                                u" origin=" + (aim->from_hand ? u"hand" : u"actor-fallback") + u" targetPlayerId=" +
                                decimal_text(aim->target_player_id));
  }
  return true;
}

bool KvoNativeMod::send_ranged_aim_update(AActor* pawn, float charge) {
  auto& r = combat.local_ranged;
  if (!r.ranged_sync_enabled || !is_live_object(pawn) || !combat_session_ready() || r.ranged_action_id == 0)
    return false;
  std::optional<RangedAim> aim;
  if (!EngineGuard::catching(false, [&] {
        // Passing false keeps the arrow sample out of it: aim updates start from the point
        // computed at the actor, even while an arrow is in hand.
        aim = local_ranged_aim(pawn, false);
        return true;
      }) ||
      !aim)
    return false;
  charge = std::isfinite(charge) ? std::clamp(charge, 0.0F, 1.0F) : 0.0F;
  RangedAimUpdatePacket packet;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  packet.put_u32(packet.kPlayerId, net.playerId);
  packet.put_u32(packet.kActionId, r.ranged_action_id);
  packet.put_u32(packet.kAimSequence, ++r.ranged_aim_sequence);
  packet.put_u64(packet.kClientTickMs, now);
  packet.put_u32(packet.kTargetPlayerId, aim->target_player_id);
  for (int i = 0; i < 3; ++i) {
    packet.put_f32(packet.kOrigin + 4 * i, aim->origin[i]);
    packet.put_f32(packet.kAim + 4 * i, aim->aim[i]);
  }
  packet.put_f32(packet.kCharge, charge);
  std::uint16_t flags = RangedAimUpdatePacket::kFlagsBase;
  if (r.crossbow_loaded) flags |= RangedAimUpdatePacket::kFlagCrossbowLoaded;
  if (aim->target_player_id != 0) flags |= RangedAimUpdatePacket::kFlagTarget;
  packet.put_u16(packet.kFlags, flags);
  // The send time is stored after a successful send, so a failure does not start a new 50 ms wait
  // and the next tick may try again.
  if (!send_combat_packet(packet.bytes, 0, false, false)) return false;
  ++r.aim_updates_sent;
  r.last_aim_send_ms = now;
  return true;
}

// One tick of the detector. It finds the component, decides whether the ranged weapon is active,
// settles one effective raw state, maps it to a phase, asks the tracker for a release edge, and
// then sends. Many steps compare with values the previous tick stored, so the order matters.
void KvoNativeMod::detect_local_ranged_release(AActor* pawn, UObject* anim_instance, std::uint8_t weapon_kind,
                                               std::uint8_t host_ranged_state, bool aim_requested,
                                               bool weapon_in_hand, bool busy_a, bool busy_b, bool busy_with_grace) {
  auto& r = combat.local_ranged;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  r.last_host_ranged_state = host_ranged_state;
  r.last_weapon_in_hand = weapon_in_hand ? 1 : 0;
  r.ranged_blocked = busy_a || busy_b;

  if (!r.ranged_sync_enabled || !ranged_kind_7_or_8(weapon_kind)) {
    // This goodbye must go out before the lines below clear the sampled weapon kind, which the
    // sender requires. The action, shot and sequence counters are not cleared, so ids go on
    // counting when a weapon is drawn again.
    if (r.ranged_sampled_before && r.ranged_action_id != 0 && r.last_ranged_phase != AS::kUnequipped)
      send_ranged_release_intent(pawn, static_cast<std::uint8_t>(AS::kUnequipped), r.ranged_action_id, 0, 0, false);
    r.archery_component = nullptr;
    r.ranged_sampled_before = false;
    r.last_raw_archery_state = 255;
    r.ranged_active = false;
    r.last_ranged_phase = AS{};
    r.sampled_ranged_weapon_kind = 0;
    r.crossbow_loaded = false;
    r.last_ranged_charge = 0;
    r.last_arrow_in_hand = nullptr;
    r.muzzle_sample_valid = false;
    r.muzzle_sample_ms = 0;
    r.last_release_edge_ms = 0;
    reset_archery_release_tracker(r.release_tracker, 0, true);
    r.release_probe = ArcheryReleaseProbe{};
    r.archery_component_valid = false;
    r.last_valid_raw_ms = 0;
    r.archery_component_source = 0;
    r.raw_state_valid = r.ranged_engaged_latch = r.ranged_recent_hold = r.ranged_blocked = false;
    r.ranged_in_hand_sampled = 0;
    r.ranged_block_grace_until_ms = 0;
    return;
  }
  const bool crossbow = weapon_kind == 8;
  // A previous kind of 0 means nothing was sampled since the last reset, so drawing the first
  // weapon is not a change.
  const bool kind_changed = r.sampled_ranged_weapon_kind != 0 && r.sampled_ranged_weapon_kind != weapon_kind;
  if (kind_changed) {
    r.ranged_engaged_latch = false;
    r.last_valid_raw_ms = 0;
  }
  r.sampled_ranged_weapon_kind = weapon_kind;

  // The archery component, first match wins.
  UObject* component = is_live_object(anim_instance) ? read_object_property(anim_instance, u"m_ArcheryComponent") : nullptr;
  std::uint8_t source = 0;
  if (is_live_object(component)) {
    source = 1;
  } else if (!kind_changed && is_live_object(r.archery_component)) {
    // The component kept from the last tick saves a search while the property is unreadable. After
    // a change of weapon kind it is not reused, since it may belong to the other weapon.
    component = r.archery_component;
    source = 2;
  } else {
    const std::span<const RC::StringType> any{};
    component = EngineGuard::catching<UObject*>(nullptr, [&] {
      return find_component_by_class_and_name(pawn, crossbow ? u"/Script/Kvo.CrossbowComponent" : u"/Script/Kvo.BowComponent",
                                              any);
    });
    if (is_live_object(component)) {
      source = crossbow ? 4 : 3;
    } else {
      component = EngineGuard::catching<UObject*>(
          nullptr, [&] { return find_component_by_class_and_name(pawn, u"/Script/Kvo.ArcheryComponent", any); });
      source = is_live_object(component) ? 5 : 0;
    }
  }
  if (!is_live_object(component)) component = nullptr;
  // Losing the component counts as a change too. The arrow position and the tracker's progress
  // belong to the old component, and kept values could give the next shot a wrong origin or edge.
  if (component != r.archery_component) {
    r.last_arrow_in_hand = nullptr;
    r.muzzle_sample_valid = false;
    r.muzzle_sample_ms = 0;
    reset_archery_release_tracker(r.release_tracker, weapon_kind, true);
    r.archery_component_valid = false;
  }
  r.archery_component = component;
  r.archery_component_source = source;

  // Raw state, engagement and blocking.
  std::optional<std::int32_t> raw_read;
  if (component != nullptr) raw_read = read_int32_property(component, u"m_CurrentArcheryState");
  // Any value outside 0 to 23 is treated as unreadable and becomes 255, so no later test can take
  // it for a real state.
  const bool readable = raw_read && *raw_read >= 0 && *raw_read <= 23;
  const std::uint8_t raw = readable ? static_cast<std::uint8_t>(*raw_read) : 255;
  r.raw_state_valid = readable;
  if (readable) r.last_valid_raw_ms = now;
  const bool rs12 = host_ranged_state == 1 || host_ranged_state == 2;
  const bool idle = readable && raw <= 2;
  const bool activity = readable && raw >= 3;
  // Raw 3 and 6 are activity but not drawish, so by themselves they cannot set the engaged latch
  // below.
  const bool drawish = readable && (raw == 4 || raw == 5 || raw >= 7);
  const bool engaged = weapon_in_hand || rs12 || activity || r.ranged_engaged_latch;
  // ranged_active is still the previous tick's value here. The grace is pushed ahead while the
  // weapon is engaged but not yet active, and stops growing once it is active.
  if (!r.ranged_blocked && !r.ranged_active && engaged)
    r.ranged_block_grace_until_ms = std::max(r.ranged_block_grace_until_ms, now + (crossbow ? 2450 : 3833));
  // busy_a and busy_b block at once, busy_with_grace only after the grace. If a bow's grace was
  // last set at 10000 ms, it runs to 13833: a tick at 12000 passes and is counted, one at 13833 is
  // blocked.
  const bool blocked = busy_a || busy_b || (busy_with_grace && (!engaged || now >= r.ranged_block_grace_until_ms));
  if (busy_with_grace && !blocked) ++r.grace_bypass_count;
  const bool recent = r.last_valid_raw_ms != 0 && r.last_valid_raw_ms <= now && now - r.last_valid_raw_ms <= 400;
  if (blocked) {
    r.ranged_blocked = true;
    if (busy_a || busy_b || !engaged) r.ranged_block_grace_until_ms = 0;
    r.ranged_engaged_latch = r.ranged_recent_hold = r.ranged_active = false;
  } else {
    r.ranged_blocked = false;
    // The latch remembers that the weapon is in use when the hand and host flags drop out. An idle
    // raw state clears it at once, while an unreadable one clears it after 400 ms without a valid
    // read.
    if (idle && !weapon_in_hand && !rs12) {
      r.ranged_engaged_latch = false;
    } else if (activity && (weapon_in_hand || rs12 || drawish || r.ranged_engaged_latch)) {
      r.ranged_engaged_latch = true;
    } else if (!readable && !weapon_in_hand && !rs12 && !recent) {
      r.ranged_engaged_latch = false;
    }
    // Bridges short gaps in reading the component, so a draw is not broken off by one failed read.
    r.ranged_recent_hold = !readable && r.ranged_engaged_latch && recent;
    r.ranged_active = weapon_in_hand || rs12 || (activity && r.ranged_engaged_latch) || r.ranged_recent_hold;
  }

  // Effective raw state.
  const bool aim_intent = aim_requested || host_ranged_state == 2;
  std::uint8_t effective;
  if (readable) {
    // When the host reports state 1, an idle raw 0 to 2 is lifted to 3, so the phase becomes
    // kRelaxed instead of kEquipped.
    effective = (raw <= 2 && !blocked && host_ranged_state == 1) ? 3 : raw;
    if (!r.ranged_active) effective = 2;
  } else if (r.ranged_recent_hold && r.last_raw_archery_state < 24) {
    // last_raw_archery_state holds the effective value of the last tick, and the test against 24
    // keeps out the initial 255.
    effective = r.last_raw_archery_state;
  } else if (!r.ranged_active) {
    effective = 2;
  } else {
    // With no raw state to go by, the state is inferred. A firing animation gives 21 or 9, which
    // both map to kRelease, and otherwise the wish to aim decides between 4 and 3.
    const bool firing = is_live_object(anim_instance) && read_bool_property(anim_instance, u"m_IsFiring").value_or(0) != 0;
    effective = firing ? (crossbow ? 21 : 9) : aim_intent ? 4 : 3;
  }

  // The sampler's release probe.
  std::uint8_t proof = 0;
  std::uint64_t probe_age = 0;
  bool consume_probe = false;
  auto& probe = r.release_probe;
  if (probe.valid) {
    const bool known = probe.tick_ms != 0 && probe.tick_ms <= now;
    // A probe with no time or one from the future gets the largest age, so it fails the 181 ms
    // test and is thrown away.
    const std::uint64_t age = known ? now - probe.tick_ms : UINT64_MAX;
    if (age < 181 && probe.weapon_kind == weapon_kind && !r.ranged_blocked) {
      // A fresh probe that arrives while the weapon is not active is neither used nor dropped. It
      // waits for a later tick until it is too old.
      if (r.ranged_active) {
        if (crossbow) {
          effective = 21;
        } else if (probe.raw_state == 9 || probe.raw_state == 10) {
          effective = probe.raw_state;
        } else if (effective != 9 && effective != 10) {
          // The probe saw a release but no release state, so one is supplied: 19 becomes the quick
          // release 10, anything else 9.
          effective = effective == 19 ? 10 : 9;
        }
        proof = probe.proof_flags;
        probe_age = age;
        consume_probe = true;
      }
    } else {
      probe = ArcheryReleaseProbe{};
    }
  }

  r.ranged_skill_tier = skill_tier(items.learned_skills, crossbow);

  AS p = mapped_phase(effective, crossbow, r.ranged_active);
  const bool first_tick = !r.ranged_sampled_before;
  // Without a readable state, host state 1 is no proof of aiming, so a held or inferred aiming
  // phase is shown as kRelaxed. The range test depends on the order of the ArcheryState values.
  if (!readable && r.ranged_active && host_ranged_state == 1 &&
      ((p >= AS::kAimStart && p <= AS::kDrawHold) || p == AS::kLoaded)) {
    p = AS::kRelaxed;
  } else if (!crossbow && r.ranged_active && aim_intent && effective <= 6 && effective != 5) {
    // The wish to aim can come before the component shows it. A bow coming from kRelaxed gets
    // kAimStart on the first tick and kAiming on the next, because the last phase is then
    // kAimStart.
    const AS last = r.last_ranged_phase;
    const AS chosen = (first_tick || last == AS::kNone || last == AS::kEquipped || last == AS::kRelaxed ||
                       last == AS::kNotched || last == AS::kCancelled)
                          ? AS::kAimStart
                          : AS::kAiming;
    if (chosen != p && chosen != last) ++(chosen == AS::kAimStart ? r.bow_aimstart_override_count : r.bow_aiming_override_count);
    p = chosen;
  } else if (!r.ranged_active) {
    p = AS::kEquipped;
  }

  // Hand position.
  UObject* arrow = nullptr;
  if (component != nullptr) {
    arrow = read_object_property(component, u"m_ArrowInHand");
    // The position is refreshed on every tick with an arrow in hand. At the release the arrow may
    // already be gone, and the last sample then still gives the shot its origin.
    if (is_live_object(arrow)) {
      EngineGuard::catching(false, [&] {
        const FVector a = static_cast<AActor*>(arrow)->K2_GetActorLocation();
        const FVector at = pawn->K2_GetActorLocation();
        const double dx = a.GetX() - at.GetX(), dy = a.GetY() - at.GetY(), dz = a.GetZ() - at.GetZ();
        if (finite(a) && finite(at) && dx * dx + dy * dy + dz * dz <= 62500.0) {
          r.muzzle_sample = {float(a.GetX()), float(a.GetY()), float(a.GetZ())};
          r.muzzle_sample_valid = true;
          r.muzzle_sample_ms = now;
          ++r.muzzle_sample_count;
        }
        return true;
      });
    } else {
      arrow = nullptr;
    }
  }

  // The tracker is given the effective state, so a release known from the probe or the firing
  // animation can raise an edge as well.
  const std::uint8_t result = advance_archery_release_tracker(
      r.release_tracker, {weapon_kind, effective, reinterpret_cast<std::uint64_t>(arrow), component != nullptr,
                          r.ranged_active});
  // A used probe is dropped at once, so it cannot feed the same release into the next tick.
  if (consume_probe) probe = ArcheryReleaseProbe{};

  bool edge = false;
  if (result != 0) {
    // On a fast edge the mapped phase may not be a release, and the intent would then go out
    // without its shot id.
    if (result == 2) p = AS::kRelease;
    // Edges less than 160 ms after the last accepted one are suppressed. After one at 5000 ms, an
    // edge at 5120 is dropped and one at 5160 counts. A dropped edge does not move the stored
    // time.
    if (r.last_release_edge_ms != 0 && (now < r.last_release_edge_ms || now - r.last_release_edge_ms < 160)) {
      ++r.duplicate_release_count;
      append_feature_log_line(path_join(core.options.runtime_directory, u"ranged-sync.log"),
                              u"stage=local-release-duplicate-suppressed weapon=" + decimal_text(weapon_kind) + u" raw=" +
                                  decimal_text(effective) + u" generation=" + decimal_text(r.release_tracker.edge_generation) +
                                  u" proofFlags=" + decimal_text(proof));
    } else {
      edge = true;
      if (result == 2) ++r.fast_edge_count;
      proof = static_cast<std::uint8_t>(proof | (result == 2 ? 4 : 8));
    }
  }

  // Charge.
  float base = r.last_ranged_charge;
  if (is_live_object(anim_instance)) {
    if (const auto alpha = read_real_property(anim_instance, u"m_DrawingStringAlpha"); alpha && std::isfinite(*alpha))
      base = static_cast<float>(*alpha);
  }
  base = std::clamp(base, 0.0F, 1.0F);
  float charge = base;
  if (p == AS::kDrawing || p == AS::kDrawHold || effective == 15 || effective == 16) {
    // A draw counts as full after 900 ms, so 450 ms gives 0.5. The larger of this and the string's
    // alpha wins, which covers an alpha that is missing or lags behind.
    const float timed = (r.phase_start_ms == 0 || r.phase_start_ms > now)
                            ? 0.0F
                            : std::clamp(static_cast<float>(now - r.phase_start_ms) / 900.0F, 0.0F, 1.0F);
    charge = std::max(base, timed);
  } else if (p == AS::kEquipped || p == AS::kRelaxed || p == AS::kUnequipped) {
    charge = 0;
  }
  if (edge) {
    // The string may already have snapped back on the release tick, so the charge of the tick
    // before is kept if larger. A bow's kRelease carries at least 0.08.
    charge = std::max(charge, r.last_ranged_charge);
    if (!crossbow && p == AS::kRelease) charge = std::max(charge, 0.08F);
  }

  const bool phase_changed = first_tick || p != r.last_ranged_phase || kind_changed;
  if (phase_changed) {
    r.phase_start_ms = now;
    // These phases begin a new action. Going from kDrawStart through kDrawHold to kRelease keeps
    // one id, which ties the shot to its draw.
    if (r.ranged_action_id == 0 || p == AS::kEquipped || p == AS::kAimStart || p == AS::kNotchStart ||
        p == AS::kDrawStart || p == AS::kReloadStart)
      next_skipping_zero(r.ranged_action_id);
  }
  if (edge) {
    // Must come before the send, because the release intent carries this id.
    next_skipping_zero(r.ranged_shot_id);
    r.last_release_edge_ms = now;
  }
  // Set before sending because both senders read it for their flags.
  r.crossbow_loaded = crossbow && (p == AS::kDrawing || p == AS::kDrawHold || p == AS::kLoaded);
  r.last_ranged_charge = charge;

  const bool release_phase = p == AS::kRelease || p == AS::kQuickRelease;
  // A release phase is sent on its edge alone. If raw 9 lasts for several ticks, the later ones
  // send nothing, not even as a keep-alive, so one shot is not reported twice.
  if (p != AS::kNone && (!release_phase || edge)) {
    const bool keep_alive = r.last_release_intent_ms == 0 || r.last_release_intent_ms > now ||
                            now - r.last_release_intent_ms >= 900;
    if (phase_changed || edge || keep_alive) {
      const bool sent = send_ranged_release_intent(pawn, static_cast<std::uint8_t>(p), r.ranged_action_id,
                                                   release_phase ? r.ranged_shot_id : 0, charge, r.ranged_active);
      if (edge) {
        append_feature_log_line(path_join(core.options.runtime_directory, u"ranged-sync.log"),
                                u"stage=local-release-send actionId=" + decimal_text(r.ranged_action_id) + u" shotId=" +
                                    decimal_text(r.ranged_shot_id) + u" phase=" + archery_state_name(static_cast<std::uint8_t>(p)) + u" weapon=" +
                                    decimal_text(weapon_kind) + u" raw=" + decimal_text(effective) + u" generation=" +
                                    decimal_text(r.release_tracker.edge_generation) + u" proofFlags=" + decimal_text(proof) +
                                    u" probeAgeMs=" + decimal_text(probe_age) + u" charge=" + general_text(charge) + u" sent=" +
                                    decimal_text(sent ? 1 : 0) + u" muzzleSample=" + decimal_text(r.muzzle_sample_valid ? 1 : 0));
        // The sample is spent whether or not the send succeeded, and must outlive the send, which
        // reads it for the origin. The next shot needs a new arrow position.
        r.muzzle_sample_valid = false;
        r.muzzle_sample_ms = 0;
      }
    }
  }
  // Limits aim updates to one per 50 ms, about 20 a second. They follow the intent, so a new
  // action id is announced before its first aim update.
  if (aiming_phase(p) &&
      (r.last_aim_send_ms == 0 || r.last_aim_send_ms > now || now - r.last_aim_send_ms >= 50))
    send_ranged_aim_update(pawn, charge);

  // Stored last, since the steps above compare this tick with the previous one through these
  // fields.
  r.ranged_sampled_before = true;
  r.last_raw_archery_state = effective;
  r.last_ranged_phase = p;
  r.last_arrow_in_hand = arrow;
  r.archery_component_valid = component != nullptr;
}

}  // namespace Brask
