// The playback binding of a remote action: the record's asset is resolved from
// the shared caches (or loaded once), bound to the proxy's mesh in single-node
// mode one engine step per frame, and sought every tick from the record's
// timing on a manual clock.
#include <algorithm>
#include <cmath>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// The eighth failure of one revision is the last. The seven before it wait 250, 500, 1000 and then
// 2000 ms each, so retries spread over about 9.75 s plus the time the attempts take.
constexpr std::uint8_t kMaxScriptedAttempts = 8;

// Widens the text one character at a time, which is lossless because decimal digits are ASCII.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// snprintf cuts a very long number to 31 characters and still terminates it, so measuring the
// length afterwards is in bounds.
RC::StringType real_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return RC::StringType(buffer, buffer + std::char_traits<char>::length(buffer));
}

// A cached pointer can outlive its object, so liveness is tested at each use. A path id of 0 means
// the reference has no identity to match against.
bool usable(const AnimationAssetRef& r) { return is_live_object(r.object) && r.path_id != 0; }

bool starts_with(const RC::StringType& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && std::u16string_view(text).substr(0, prefix.size()) == prefix;
}

// The outcome of the resolve stage. The cold flag marks an asset loaded directly instead of found
// in a cache, and it changes nothing but the reported stage.
struct Resolved {
  UObject* object = nullptr;
  bool cold = false;
};

// Selects the cleanup that the fail lambda in step_remote_action_binding runs.
enum class FailGroup { kEngine, kStep, kAsset };

// Object and id must match in the same row, and that row's handle must still resolve to the
// object. The scan goes on after a partial match, because the same object may sit in another row
// whose id does match.
bool is_cached_ranged_row_object(const RangedAnimationCache& cache, UObject* object, std::uint32_t id) {
  for (std::size_t row = 0; row < cache.entries.size(); ++row) {
    const RangedAnimationCacheEntry& e = cache.entries[row];
    if (e.object == object && ranged_animation_id(row) == id &&
        resolve_cached_ranged_animation(e.object, e.id, e.handle, row) == object)
      return true;
  }
  return false;
}

}  // namespace

// The bow aim transition could not be played: it is pending again from the
// player's latest bow state, and its row is reloaded at once.
void KvoNativeMod::rearm_bow_aim_transition(PlayerContext& c, std::uint64_t now) {
  using P = RangedStatePacket;
  const RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
  // The latest packet must belong to this player, carry an action and show weapon kind 7.
  // Otherwise nothing is touched, and a stale or foreign state cannot start an aim.
  if (latest.u32(P::kPlayerId) != c.identity.playerId || c.identity.playerId == 0 ||
      latest.u32(P::kActionId) == 0 || latest.u8(P::kWeaponKind) != 7)
    return;
  RangedStateImage& aim = c.ranged_state_records.packets[kAimTransitionSlot];
  // The whole image is copied first, then turned into an aim start, so the fields not written
  // below keep their latest values.
  aim = latest;
  aim.put_u8(P::kArcheryState, 3);  // AimStart
  aim.put_u8(P::kPhase, 1);
  aim.put_u32(P::kShotId, 0);
  // The bit is ORed in so the other flags of the packet survive.
  aim.put_u16(P::kFlags, static_cast<std::uint16_t>(aim.u16(P::kFlags) | 0x02));
  c.ranged_state_records.receivedMs[kAimTransitionSlot] = static_cast<double>(now);
  RemoteRangedState& r = c.remote_ranged.state;
  r.ranged_presentation_dirty = true;
  // Anything already queued is dropped, leaving the rewritten aim record as the source for the
  // next presentation.
  r.queued_action_id = r.queued_shot_id = r.queued_animation_id = 0;
  r.queued_phase = r.queued_weapon_kind = 0;
  r.queued_from_edge = false;
  RemoteRangedAssets& assets = c.remote_ranged.assets;
  assets.assets_ready = false;
  // Row 18 is the one whose id step_remote_action_binding compares before it calls this method. A
  // next step time of 0 makes the load due at once.
  assets.cursor = 18;
  assets.next_step_ms = 0;
  ++r.aim_transition_rearmed_count;
  combat.ranged_stage = "bow-aim-transition-playback-rearmed";
}

// Turns elapsed time into a clip position plus the previous position to hand to the seek. It is a
// pure function of its input. Scripted and knockdown timings use their own helpers, and the rest
// go through the segment arithmetic here.
RemoteActionPosition remote_action_position(const RemoteActionTiming& t) {
  RemoteActionPosition out;
  float position = 0;
  bool looping = t.looping;
  if (t.scripted) {
    position = compute_animation_position(t.elapsed_ms, t.duration_ms, t.scripted_loop_start, t.looping);
  } else if (t.knockdown_pose) {
    // A negative elapsed time is raised to 0 before the cast, since as an unsigned value it would
    // become enormous.
    position = looping_action_montage_position(static_cast<std::uint64_t>(std::max<std::int64_t>(t.elapsed_ms, 0)),
                                               t.duration_ms);
    // This pose loops whatever the record says, so the wrap test on the previous position must
    // apply to it too.
    looping = true;
  } else {
    const double e = static_cast<double>(std::max<std::int64_t>(t.elapsed_ms, 0)) / 1000.0;
    const double len = static_cast<double>(t.duration_ms) / 1000.0;
    const double start = std::isfinite(t.segment_start) ? t.segment_start : 0.0;
    const double end = std::isfinite(t.segment_end) ? t.segment_end : 0.0;
    // A segment counts when it is longer than 1 ms. Otherwise the whole clip plays, with a span of
    // at least 0.1 s so that fmod never divides by zero.
    const bool section = end > start + 0.001;
    const double span = section ? end - start : std::max(len, 0.1);
    // With a segment, the full duration is stretched over it. For a 2000 ms duration, segment 0.5
    // to 1.5 and 0.5 s elapsed, x is 0.5 / 2 * 1 = 0.25. The position is then 0.75 forwards or
    // 1.25 in reverse.
    const double clip = section ? std::max(len, 0.001) : span;
    // A loop wraps around, while a one-shot is clamped and so holds its final pose once its time
    // has run out.
    double x = looping ? std::fmod(e, clip) : std::clamp(e, 0.0, clip);
    if (section) x = x / clip * span;
    position = static_cast<float>((section ? start : 0.0) + (t.reverse ? span - x : x));
  }
  if (!std::isfinite(position)) position = 0;
  out.position = position;
  float previous = t.previous;
  const double start = t.scripted || t.knockdown_pose ? 0.0 : (std::isfinite(t.segment_start) ? t.segment_start : 0.0);
  const bool section = !t.scripted && !t.knockdown_pose && t.segment_end > t.segment_start + 0.001;
  // The previous position collapses onto the current one when it is not finite, lies outside the
  // segment, or a loop has wrapped. A loop going from 1.9 to 0.1 gets 0.1 for both, so the seek is
  // not handed an interval that runs backwards over the seam.
  if (!std::isfinite(previous) || previous < start || (section && previous > t.segment_end) ||
      (looping && previous > position))
    previous = position;
  out.previous = previous;
  return out;
}

// Adds a snapshot of the action to the player's history while debug writes are on. It takes the
// current player context, not a tick context, so the action's player must be the current one when
// it is called.
void KvoNativeMod::trace_remote_action(const RC::CharType* event) {
  if (!core.options.debug_writes) return;
  PlayerContext& c = current_player_context();
  const RemoteActionRecord& r = c.remote_action;
  const ActionPresentationGroup& ap = c.action_presentation;
  const std::uint64_t now = Platform::tick_count_ms();
  ActionHistoryEntry e;
  e.sequence = ++c.action_history.sequence;
  e.timeMs = now;
  e.stage = event != nullptr ? RC::StringType(event) : RC::StringType(STR("unknown"));
  e.playerId = c.identity.playerId;
  e.actionId = ap.actionEventWatermark;
  e.durationMs = ap.durationMs;
  e.attackId = r.attack_id;
  e.montageId = ap.montageId;
  e.serverStartTimeMs = r.server_start_time_ms;
  // The ages are unsigned, so a start tick that is unset or ahead of now gives 0 instead of a
  // wrapped, huge value.
  e.actionAgeMs = r.visual_start_tick != 0 && r.visual_start_tick <= now ? now - r.visual_start_tick : 0;
  e.receiveToVisualMs = r.visual_receive_tick != 0 && r.visual_receive_tick <= now ? now - r.visual_receive_tick : 0;
  e.visualPosition = r.visual_position;
  e.type = ap.actionType;
  e.phase = ap.phase;
  e.weapon = ap.weaponKind;
  e.combo = r.action_combo;
  e.visualInitPhase = r.visual_init_phase;
  e.visualPending = ap.visualPending != 0;
  e.visualActive = ap.visualActive != 0;
  // One history per player: the packets sent and received and what the proxy presented.
  auto& ring = c.action_history.entries;
  // The entry is appended before the trim, so the newest one is kept and the oldest drop out once
  // the limit is passed.
  ring.push_back(std::move(e));
  while (ring.size() > ActionHistoryGroup::kMaxEntries) ring.pop_front();
}

// Counts a failed attempt of a scripted animation and either schedules a retry or gives the
// revision up. It returns false without counting for actions that are not scripted or have no
// revision, so the shared failure path can call it for any action.
bool KvoNativeMod::report_remote_visual_failure(RemoteActionTickContext& tick, const RC::CharType* reason) {
  PlayerContext& c = *tick.context;
  const std::uint32_t revision = c.action_presentation.visualEventId;
  if (!tick.scripted || revision == 0) return false;
  RemoteScriptedAnimationState& s = c.remote_scripted;
  // Attempts belong to one revision, so a new revision starts with the full allowance.
  if (s.scripted_attempt_revision != revision) {
    s.scripted_attempt_revision = revision;
    s.scripted_attempts = 0;
  }
  // Saturates at 255, because wrapping to 0 would make a given-up revision look fresh and would
  // underflow the shift below.
  if (s.scripted_attempts < 255) ++s.scripted_attempts;
  const std::uint8_t n = s.scripted_attempts;
  const RC::StringType word = reason != nullptr ? RC::StringType(reason) : RC::StringType(STR("visual-failed"));
  const bool terminal = n >= kMaxScriptedAttempts;
  // The wait doubles from 250 ms and the shift is capped at 3: attempt 1 waits 250, attempt 3
  // waits 1000, attempts 4 to 7 wait 2000. The count is at least 1 here, so n - 1 cannot go below
  // zero.
  const std::uint64_t delay = terminal ? 0 : 250ULL << std::min<std::uint32_t>(n - 1U, 3U);
  s.scripted_stage = word + (terminal ? STR("-terminal") : STR("-retry"));
  if (terminal) {
    // Records which revision was abandoned and clears the retry time, so no retry stays scheduled
    // for it.
    s.scripted_given_up_revision = revision;
    s.scripted_retry_at_tick = 0;
  } else {
    s.scripted_retry_at_tick = tick.now_tick_ms + delay;
  }
  // Requested after each counted failure, whether a retry follows or not.
  c.anim_feed.animationPassRequested = 1;
  append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"),
                          u"stage=" + s.scripted_stage + u" scope=remote player=" + num(c.identity.playerId) +
                              u" revision=" + num(revision) + u" attempt=" + num(n) + u" retryMs=" + num(delay));
  return true;
}

// Advances the action by at most one stage per call. Phase 0 resolves the asset and prepares the
// mesh, phases 1 to 3 bind it over successive frames, and phase 4 seeks on each call. True means
// the step went through or is waiting for the next frame. False means it failed, expired or still
// waits for an asset, and in the waiting case visualPending stays set so a later call tries again.
bool KvoNativeMod::step_remote_action_binding(UObject* mesh, RemoteActionTickContext& tick, std::int64_t elapsed) {
  PlayerContext& c = *tick.context;
  RemoteActionRecord& r = c.remote_action;
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionBinding& b = c.action_binding;
  RemoteAnimationState& a = c.animation;
  const std::uint64_t frame = game_thread_tick_counter();
  const std::uint64_t now = tick.now_tick_ms;
  const bool scripted = tick.scripted;
  const std::uint8_t T = ap.actionType, W = ap.weaponKind;
  // The range 2 to 9 also keeps the kind inside the ten-entry slot table used further down.
  const bool interaction = T == 9 && r.action_interaction >= 2 && r.action_interaction <= 9;

  // Every way out of a step resumes the mesh it paused and forgets the pause.
  auto resumed = [&] {
    // The pause marks are cleared even when the resume fails. The result is passed on for the
    // callers that treat a failed resume as an error.
    const bool ok = resume_remote_animation_mesh(mesh);
    a.mesh_quiesced = 0;
    a.mesh_quiesced_tick = 0;
    return ok;
  };
  auto resume_and_clear = [&] { (void)resumed(); };
  // Returns false in every case, so a caller can end the step with it directly. It does not resume
  // a paused mesh: callers that may have paused it do so first.
  auto fail = [&](FailGroup group, const RC::CharType* reason) {
    if (group == FailGroup::kEngine) {
      ++avatars.visual_fallbacks;
      // The reasons passed in are ASCII literals, so narrowing them one character at a time loses
      // nothing.
      const std::string status = "remote-action-" + std::string(reason, reason + std::char_traits<char16_t>::length(reason));
      if (scripted) {
        // The report reads the revision from the presentation group, so it comes before the reset
        // or restore of that presentation.
        report_remote_visual_failure(tick, reason);
        if (RC::StringViewType(reason) == u"handle-capture-failed") {
          reset_remote_action_presentation();
        } else {
          restore_remote_locomotion();
        }
      } else {
        // Clearing the pending flag stops a normal action from being resolved again, whereas a
        // scripted one has its retry schedule instead.
        ap.visualPending = 0;
      }
      combat.combat_stage = status;
    } else if (group == FailGroup::kStep) {
      // Has no effect for actions that are not scripted, which here just return to locomotion.
      report_remote_visual_failure(tick, reason);
      restore_remote_locomotion();
    } else {
      if (scripted) {
        report_remote_visual_failure(tick, reason);
        reset_remote_action_presentation();
      } else {
        ap.visualPending = 0;
      }
      combat.combat_stage = RC::StringViewType(reason) == u"montage-not-loaded" ? "remote-action-montage-not-loaded"
                                                                                  : "remote-action-skeleton-mismatch";
      write_combat_debug_json();
    }
    return false;
  };

  // A. Resolve and start.
  if (ap.visualPending != 0 && r.visual_init_phase == 0) {
    std::uint32_t id = ap.montageId;
    Resolved found;
    if (scripted) {
      const ScriptedAnimationDefinition* row = scripted_animation_by_id(r.scripted_animation_id);
      if (row != nullptr) {
        const RC::StringType path(row->montage_path.begin(), row->montage_path.end());
        UObject* o = load_object_by_soft_path(path.c_str());
        if (is_live_object(o)) {
          const RC::StringType full = o->GetFullName();
          // GetFullName begins with the class name, so this accepts montages alone. An asset of
          // another class counts as not found.
          if (starts_with(full, u"AnimMontage ")) {
            found.object = o;
            // The id of the asset actually loaded replaces the record's, and is written back to
            // montageId below.
            id = asset_path_id(full);
            // The length is in seconds: 2.5 becomes 2500 ms and 0.06 is raised to 100 ms. A
            // missing or very short length leaves the record's duration alone.
            const auto seconds = read_real_property(o, u"SequenceLength");
            if (seconds && std::isfinite(*seconds) && *seconds > 0.05)
              ap.durationMs = static_cast<std::uint32_t>(std::clamp(*seconds * 1000.0, 100.0, 120000.0));
          }
        }
      }
    } else if (interaction) {
      ensure_interaction_assets_loaded();
      // Indexed by interaction kind. Entries 0 and 1 are unused because the kind is at least 2.
      // Slots 3 and 5 are missing here because they are reached through the variant tests below.
      static constexpr std::uint8_t kSlotOfKind[10] = {0, 0, 0, 1, 2, 4, 6, 13, 14, 15};
      std::uint8_t slot = kSlotOfKind[r.action_interaction];
      // Capped before the narrowing, so a variant of 256 becomes 255 and does not wrap to 0.
      const std::uint8_t v = normalize_consumable_variant(r.action_interaction,
                                                          static_cast<std::uint8_t>(std::min<std::uint32_t>(r.action_variant, 255)));
      if (r.action_interaction == 4 && v == 2) slot = 3;
      if (r.action_interaction == 5 && v == 4) slot = 5;
      const AssetSlot& s = avatars.interaction_assets.slots[slot];
      if (is_live_object(s.object) && s.path_id != 0) {
        found.object = s.object;
        id = s.path_id;
      }
    }
    // The shared caches.
    RemoteCombatAssetCache& k = avatars.combat_assets;
    MeleeAnimationAssets& m = avatars.melee_assets;
    // Scripted actions and interactions stay out of the weapon caches, so a missing asset of
    // theirs is not replaced by a weapon animation.
    if (found.object == nullptr && !scripted && !interaction) {
      if (W == 7 || W == 8) {
        auto& rows = combat.ranged_visuals.animations.entries;
        for (std::size_t i = 0; i < rows.size() && found.object == nullptr; ++i) {
          // A row is accepted by the id that belongs to its index, and its stored object must
          // still resolve through the stored handle.
          if (rows[i].id != 0 && ranged_animation_id(i) == id)
            found.object = resolve_cached_ranged_animation(rows[i].object, rows[i].id, rows[i].handle, i);
        }
      } else {
        const AnimationAssetRef* stance[6] = {&k.fist_stance_slots[0], &k.fist_stance_slots[1], &m.one_hand_idles[0],
                                              &m.one_hand_idles[1],    &m.two_hand_idles[0],    &m.two_hand_idles[1]};
        for (const AnimationAssetRef* s : stance)
          if (found.object == nullptr && s->path_id == id && usable(*s)) found.object = s->object;
      }
      if (found.object == nullptr && ap.recoveryToLocomotion != 0 && id == k.fists_ready_idle.path_id && usable(k.fists_ready_idle))
        found.object = k.fists_ready_idle.object;
      // Matches strictly: the cached asset must carry the requested id, and neither the id nor the
      // duration changes.
      auto by_id = [&](const AnimationAssetRef& ref) {
        if (found.object == nullptr && id != 0 && ref.path_id == id && usable(ref)) found.object = ref.object;
      };
      // Accepts any usable reference whatever id was requested, then takes over its id. It suits
      // actions where the weapon and phase decide the clip. A duration of 0 keeps the record's
      // own.
      auto take = [&](const AnimationAssetRef& ref, std::uint32_t duration) {
        if (found.object == nullptr && usable(ref)) {
          found.object = ref.object;
          id = ref.path_id;
          if (duration != 0) ap.durationMs = duration;
        }
      };
      if (found.object == nullptr) {
        switch (T) {
          case 8:
            by_id(k.defeated_entry);
            by_id(k.defeated_loop);
            by_id(k.defeated_stand_up);
            break;
          case 2:
            if (W == 9 && id != 0 && id == combat.magic_assets.idle_rune_animation_id &&
                is_live_object(combat.magic_assets.idle_rune_animation))
              found.object = combat.magic_assets.idle_rune_animation;
            break;
          case 6: {
            const MagicAssetSlots& g = combat.magic_assets;
            // Cast montages are tried before launch montages and the four single assets last, so
            // an id held in several places resolves to the earliest.
            for (std::size_t i = 0; i < MagicAssetSlots::kSpellIds && found.object == nullptr; ++i) {
              if (id != 0 && g.cast_montage_ids[i] == id && is_live_object(g.cast_montages[i])) found.object = g.cast_montages[i];
            }
            for (std::size_t i = 0; i < MagicAssetSlots::kSpellIds && found.object == nullptr; ++i) {
              if (id != 0 && g.launch_montage_ids[i] == id && is_live_object(g.launch_montages[i]))
                found.object = g.launch_montages[i];
            }
            const std::pair<UObject*, std::uint32_t> extra[4] = {{g.firebolt_cast_montage, g.firebolt_cast_montage_id},
                                                                 {g.firebolt_in, g.firebolt_in_id},
                                                                 {g.firebolt_charge, g.firebolt_charge_id},
                                                                 {g.firebolt_launch_in, g.firebolt_launch_in_id}};
            for (const auto& [o, oid] : extra)
              if (found.object == nullptr && id != 0 && oid == id && is_live_object(o)) found.object = o;
            break;
          }
          case 7:
            for (const AnimationAssetRef& ref : k.hit_react_montages) by_id(ref);
            for (const AnimationAssetRef& ref : k.knockback_montages) by_id(ref);
            by_id(k.fist_hit_react);
            break;
          case 1:
            if (W >= 1 && W <= 6) {
              // Odd kinds are one-handed and even ones two-handed. Kind 3 in phase 1 draws
              // one-handed in 1233 ms, and kind 4 in any other phase sheathes two-handed in 2367
              // ms.
              const bool odd = W % 2 == 1, draw = ap.phase == 1;
              const AnimationAssetRef& ref =
                  odd ? (draw ? m.one_hand_draw : m.one_hand_sheath) : (draw ? m.two_hand_draw : m.two_hand_sheath);
              take(ref, draw ? (odd ? 1233 : 1800) : (odd ? 2000 : 2367));
            }
            break;
          case 5:
            if (W >= 1 && W <= 6) take(W % 2 == 1 ? k.one_hand_dodge : k.two_hand_dodge, 1167);
            break;
          case 3:
            if (W == 0) {
              by_id(k.fist_attack_montage);
            } else if (W <= 6) {
              const bool odd = W % 2 == 1;
              const auto& slots = odd ? m.one_hand_attacks : m.two_hand_attacks;
              static constexpr std::uint32_t kOne[4] = {2456, 2539, 2594, 2573}, kTwo[4] = {2867, 2967, 2967, 2967};
              // An exact id match wins and brings the duration of its own slot.
              for (std::size_t i = 0; i < 4 && found.object == nullptr; ++i) {
                if (id != 0 && slots[i].path_id == id && usable(slots[i])) {
                  found.object = slots[i].object;
                  ap.durationMs = (odd ? kOne : kTwo)[i];
                }
              }
              // Without a match, the parity of the action's watermark picks between the first two
              // slots. Watermark 6 gives slot 1, which is 2539 ms one-handed, and 7 gives slot 0
              // with 2456 ms.
              const std::size_t fallback = 1 - (ap.actionEventWatermark & 1U);
              take(slots[fallback], (odd ? kOne : kTwo)[fallback]);
            }
            break;
          default: break;
        }
      }
      const bool melee_kind = W <= 6;
      // Actions listed here rely on their caches and skip the search through loaded assets by id.
      // A dodge with bare hands, T 5 and W 0, is one that may still reach it.
      const bool skip_search = (T == 3 && melee_kind) || ((T == 4 || T == 5 || T == 1) && W >= 1 && W <= 6) ||
                               T == 6 || (T == 2 && W == 9) || T == 7 || T == 8 || W == 7 || W == 8;
      if (found.object == nullptr && !skip_search && id != 0) found.object = find_loaded_action_asset_by_id(id);
      if (found.object == nullptr) {
        AnimationAssetRef loaded;
        if (ap.recoveryToLocomotion != 0) {
          loaded = melee_idle_sequence(presented_weapon_kind(), c.equipment.equipmentStance);
        } else if (T == 3 && W >= 1 && W <= 6) {
          // Uses the same parity rule as the cached fallback, so a cold load picks the same
          // direction a warm cache would have.
          const std::uint8_t d = static_cast<std::uint8_t>(1 - (ap.actionEventWatermark & 1U));
          loaded = W % 2 == 1 ? sword_1h_attack_montage_path(d) : sword_2h_attack_montage_path(d);
        } else if (T == 5 && W >= 1 && W <= 6) {
          loaded = load_animation_asset(W % 2 == 1
                                            ? STR("/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B")
                                            : STR("/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B"),
                                        1167);
        }
        if (usable(loaded)) {
          found.object = loaded.object;
          found.cold = true;
          id = loaded.path_id;
          ap.durationMs = loaded.duration_ms;
          // A hit recovery's idle stays out of the cache: it is not a hit montage.
          if (ap.recoveryToLocomotion == 0) {
            if (T == 3 && W >= 1 && W <= 6) {
              // The direction is derived from the loaded asset's name. If none is recognised, the
              // asset still plays but is not cached.
              const auto dir = W % 2 == 1 ? one_hand_attack_direction_of(loaded.full_name)
                                          : two_hand_attack_direction_of(loaded.full_name);
              if (dir) (W % 2 == 1 ? m.one_hand_attacks : m.two_hand_attacks)[*dir] = loaded;
            } else if (T == 5) {
              (W % 2 == 1 ? k.one_hand_dodge : k.two_hand_dodge) = loaded;
            }
          }
        }
      }
    }
    // Later steps compare montageId with the ranged row ids, so it must name the asset really
    // chosen, not the one requested.
    ap.montageId = id;
    if (found.object == nullptr) {
      if (T == 3 && W == 0) {
        // Rewinds the preload so the fist montage is fetched again. The action stays pending in
        // phase 0 and is resolved anew on the next call.
        c.combat_preload.attack_asset_preload_attempted = false;
        c.action_assets.assetPreloadAttempted = 0;
        c.action_assets.assetPreloadAttempts = 0;
        c.combat_preload.asset_preload_next_ms = 0;
        combat.combat_stage = "remote-fist-visual-waiting-preload";
        return false;
      }
      if (interaction && !scripted) {
        // Kinds 4 to 6 that are still live are marked, so the late binding of the consumable is on
        // record.
        if (r.action_interaction >= 4 && r.action_interaction <= 6 && r.consumable_live) r.consumable_late_bind = true;
        avatars.interaction_assets.next_load_ms = 0;
        combat.combat_stage = "remote-interaction-visual-waiting-preload";
        return false;
      }
      if (T == 1 && W >= 1 && W <= 6) {
        c.weapon_visuals.weaponPreloadComplete = 0;
        c.weapon_visuals.weaponPreloadPasses = 0;
        c.melee_preload.next_due_ms = 0;
        const bool draw = ap.phase == 1;
        // Points the preload at the one clip needed: step 1 or 2 for a one-handed draw or sheath,
        // 14 or 15 for a two-handed one.
        c.weapon_visuals.weaponPreloadStep = W % 2 == 0 ? (draw ? 14 : 15) : (draw ? 1 : 2);
        combat.combat_stage = "remote-equipment-visual-waiting-preload";
        return false;
      }
    }
    // A ranged record plays only the cached object of a ranged row of its id.
    // Interactions and scripted records keep their own montages in any hand.
    const bool ranged = W == 7 || W == 8;
    if (found.object != nullptr && ranged && !scripted && !interaction &&
        !is_cached_ranged_row_object(combat.ranged_visuals.animations, found.object, id)) {
      RemoteRangedAssets& assets = c.remote_ranged.assets;
      ++assets.cache_miss_count;
      assets.cache_miss_row = 255;
      assets.cache_miss_text = describe_object_full_name(found.object);
      assets.assets_ready = false;
      assets.next_step_ms = 0;
      combat.ranged_stage = "ranged-playback-identity-rejected";
      // Dropping the object sends a rejected asset down the same failure path as one that was not
      // found.
      found.object = nullptr;
    }
    // Rooting keeps the garbage collector from freeing the asset while the binding holds a raw
    // pointer to it.
    UObject* pinned = found.object != nullptr ? pin_object_to_root(found.object) : nullptr;
    if (!is_live_object(pinned)) {
      // Counted here because the asset group in fail does not raise this counter itself.
      ++avatars.visual_fallbacks;
      if (ranged && T == 2 && W == 7 && id == ranged_animation_id(18) && ranged_weapon_drawn())
        rearm_bow_aim_transition(c, now);
      return fail(FailGroup::kAsset, u"montage-not-loaded");
    }
    if (!is_live_object(mesh)) {
      ++avatars.visual_fallbacks;
      return fail(FailGroup::kAsset, u"skeleton-mismatch");
    }
    // Reached when neither the record nor a cache gave a duration. A 12 s clip is cut to 10000 ms
    // unless it is scripted, and an unreadable length falls back to 900 ms.
    if (ap.durationMs == 0) {
      const auto seconds = read_real_property(pinned, u"SequenceLength");
      ap.durationMs = seconds && std::isfinite(*seconds) && *seconds > 0.05
                          ? static_cast<std::uint32_t>(std::clamp(*seconds * 1000.0, 100.0, scripted ? 120000.0 : 10000.0))
                          : 900;
    }
    // A scripted one-shot that ran out while its asset was loading is completed without being
    // shown. The revision is copied first because the completion and the log need it after the
    // reset.
    if (scripted && !r.visual_looping && elapsed >= static_cast<std::int64_t>(ap.durationMs)) {
      const std::uint32_t revision = ap.visualEventId;
      reset_remote_action_presentation();
      complete_remote_scripted_entry(revision);
      c.remote_scripted.scripted_stage = STR("one-shot-expired-before-bind");
      append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"),
                              u"stage=one-shot-expired-before-bind scope=remote player=" + num(c.identity.playerId) +
                                  u" revision=" + num(revision) + u" elapsedMs=" + num(static_cast<std::uint64_t>(elapsed)) +
                                  u" durationMs=" + num(ap.durationMs));
      return false;
    }
    b.bound_mesh = mesh;
    // Stays null until the last binding step, when the instance that will be sought is known.
    b.bound_instance = nullptr;
    b.bound_asset = pinned;
    b.bound_asset_handle = to_weak_object_handle(pinned);
    // Without a handle, later steps could not tell whether the asset is still the same object, so
    // the binding is abandoned.
    if (b.bound_asset_handle == 0) {
      b.bound_asset = nullptr;
      return fail(FailGroup::kEngine, u"handle-capture-failed");
    }
    b.visual_asset = pinned->GetFullName();
    a.locomotion_binding_state = 0;
    trace_remote_action(u"asset-bound");
    UObject* instance = anim_instance_of_mesh(mesh);
    // A mesh already in single-node mode and not paused is reused, which avoids the pause and the
    // mode switch.
    const bool reuse = a.mesh_quiesced == 0 && is_anim_single_node_instance(instance);
    if (!reuse) {
      if (!quiesce_remote_animation_mesh(mesh)) {
        resume_and_clear();
        return fail(FailGroup::kEngine, u"mesh-quiesce-failed");
      }
      // The pause outlasts this call: it ends in the next binding step once the asset is set, or
      // on one of the failure paths.
      a.mesh_quiesced = 1;
      a.mesh_quiesced_tick = frame;
      if (!is_anim_single_node_instance(anim_instance_of_mesh(mesh)) && !call_set_animation_mode(mesh, 1)) {
        resume_and_clear();
        return fail(FailGroup::kEngine, u"single-node-mode-failed");
      }
    }
    r.visual_init_phase = 1;
    // Stamping the frame makes further calls in the same frame wait, so the next step sees the
    // mesh after the engine has run.
    r.visual_init_frame = frame;
    combat.combat_stage = found.cold ? "remote-action-init-mode-cold-fallback"
                          : reuse    ? "remote-action-init-reuse-single-node"
                                     : "remote-action-init-mode";
    return true;
  }

  // The full identity is checked at every binding step; while playing, the
  // weak handle (index and serial) still resolving to the asset is enough.
  auto owns = [&] {
    return mesh == b.bound_mesh && b.bound_asset != nullptr &&
           resolve_weak_object_handle(b.bound_asset_handle) == b.bound_asset &&
           (ap.visualActive != 0 || matches_object_identity(b.bound_asset, b.bound_asset_handle, b.visual_asset));
  };
  // Seeks the bound instance to where the clock says it should be. On the first seek both
  // positions are equal, so no interval is played. The new position is stored after a successful
  // call alone, so the next interval starts from a point that was really reached.
  auto seek = [&](bool first) {
    RemoteActionTiming t;
    t.elapsed_ms = elapsed;
    t.duration_ms = ap.durationMs;
    t.segment_start = r.visual_segment_start;
    t.segment_end = r.visual_segment_end;
    t.scripted_loop_start = r.scripted_loop_start;
    t.looping = r.visual_looping;
    t.reverse = ap.visualReverse != 0;
    t.scripted = scripted;
    t.knockdown_pose = T == 7 && ap.hitReactionKind == 2;
    t.previous = r.visual_position;
    const RemoteActionPosition p = remote_action_position(t);
    const float previous = first ? p.position : p.previous;
    if (!call_set_position_with_previous_time(b.bound_instance, p.position, previous)) return false;
    r.visual_position = p.position;
    return true;
  };

  // B. One binding step per frame.
  if (ap.visualPending != 0 && r.visual_init_phase >= 1 && r.visual_init_phase <= 3) {
    // Ownership is tested before the frame check, so a changed mesh or lost asset is noticed even
    // on a repeated call within one frame.
    if (!owns()) {
      if (a.mesh_quiesced != 0) resume_and_clear();
      combat.combat_stage = "remote-action-init-owner-lost";
      return fail(FailGroup::kStep, u"init-owner-lost");
    }
    if (r.visual_init_frame == frame) return true;
    UObject* instance = anim_instance_of_mesh(mesh);
    const bool single = is_anim_single_node_instance(instance);
    if (r.visual_init_phase == 1) {
      if (!single) {
        // The mode switch is repeated once per frame, and the phase stays at 1 until the mesh has
        // a single-node instance.
        if (!call_set_animation_mode(mesh, 1)) {
          resume_and_clear();
          return fail(FailGroup::kEngine, u"instance-recreate-failed");
        }
        r.visual_init_frame = frame;
        return true;
      }
      // Written before the asset is set so the clip starts under this mode. Phase 2 writes it
      // again, because the instance found then may be a new one.
      if (!write_byte_property(instance, u"RootMotionMode", 1)) {
        resume_and_clear();
        return fail(FailGroup::kEngine, u"pre-asset-root-motion-mode-failed");
      }
      if (!call_set_animation(mesh, b.bound_asset)) {
        resume_and_clear();
        return fail(FailGroup::kEngine, u"mesh-set-animation-failed");
      }
      // The mesh is resumed as soon as it has its asset, so the following frames run with it
      // unpaused.
      if (!resumed()) return fail(FailGroup::kEngine, u"post-asset-resume-failed");
      r.visual_init_phase = 2;
      r.visual_init_frame = frame;
      combat.combat_stage = "remote-action-init-asset";
      return true;
    }
    if (!single) {
      if (scripted) return fail(FailGroup::kStep, u"instance-replaced-during-init");
      // A normal action goes back to phase 0 with visualPending still set and is resolved afresh.
      // A scripted one goes through the counted retries instead.
      r.visual_init_phase = 0;
      b.bound_instance = nullptr;
      r.visual_init_frame = frame;
      combat.combat_stage = "remote-action-instance-replaced-during-init";
      return true;
    }
    if (r.visual_init_phase == 2) {
      if (!write_byte_property(instance, u"RootMotionMode", 1)) {
        resume_and_clear();
        return fail(FailGroup::kEngine, u"root-motion-mode-failed");
      }
      r.visual_init_phase = 3;
      r.visual_init_frame = frame;
      combat.combat_stage = "remote-action-init-manual-clock";
      return true;
    }
    if (!resumed()) return fail(FailGroup::kEngine, u"mesh-resume-failed");
    b.bound_instance = instance;
    // Ranged one-shots other than T 1 start from the beginning at the moment they become visible.
    // If binding took 60 ms, the clip opens at 0 and not at 0.06 s.
    if (!r.visual_looping && T != 1 && (W == 7 || W == 8)) {
      r.visual_start_tick = now;
      elapsed = 0;
      // The release clip of row 9 moves its fence to the visible start. With a 900 ms duration the
      // deadline is 1150 ms from now.
      if (T == 3 && W == 7 && ap.montageId == ranged_animation_id(9)) {
        c.ranged_state_records.receivedMs[kReleaseFenceSlot] = static_cast<double>(now);
        c.remote_ranged.state.release_fence_deadline_ms = now + 250 + ap.durationMs;
        ++c.remote_ranged.state.release_activation_rebases;
      }
    }
    ap.visualPending = 0;
    ap.visualActive = 1;
    // Phase 4 lies outside the binding range, so later calls go straight to the playing branch.
    r.visual_init_phase = 4;
    r.visual_init_frame = frame;
    if (!seek(true)) {
      combat.combat_stage = "remote-action-initial-seek-failed";
      return fail(FailGroup::kStep, u"initial-seek-failed");
    }
    ++avatars.visual_starts;
    if (scripted) {
      RemoteScriptedAnimationState& s = c.remote_scripted;
      ++s.visual_starts;
      // The pending retry is cancelled, but the attempt count is not reset here, so a later
      // failure of the same revision continues it.
      s.scripted_retry_at_tick = 0;
      s.scripted_stage = STR("playing");
      const ScriptedAnimationDefinition* row = scripted_animation_by_id(r.scripted_animation_id);
      const std::string alias = row != nullptr ? std::string(row->text_id) : std::string("unknown");
      const RC::StringType text = u"player=" + num(c.identity.playerId) + u" revision=" + num(ap.visualEventId) +
                                  u" alias=" + RC::StringType(alias.begin(), alias.end()) + u" looped=" +
                                  num(r.visual_looping ? 1 : 0) + u" start=" + real_text(r.visual_position) +
                                  u" durationMs=" + num(ap.durationMs);
      write_native_debug_log(u"scripted animation remote visual started " + text);
      append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"),
                              u"stage=visual-started scope=remote " + text);
    }
    if (T == 5) ++c.action_assets.dodgeVisualStarts;
    combat.combat_stage = "remote-action-visual-started";
    trace_remote_action(u"visual-started");
    return true;
  }

  // C. Play on.
  if (ap.visualActive == 0 || !owns()) return fail(FailGroup::kStep, u"active-binding-lost");
  UObject* instance = anim_instance_of_mesh(mesh);
  // The bound instance was a single-node one when bound; the same live object
  // still is, so its class name is not read again every tick.
  if (instance != b.bound_instance || !is_live_object(instance)) {
    // A replaced instance no longer has the asset bound. Scripted actions count this as a failure,
    // and others return to phase 0 to bind again on the next call.
    if (scripted) return fail(FailGroup::kStep, u"active-instance-changed");
    b.bound_instance = nullptr;
    ap.visualPending = 1;
    ap.visualActive = 0;
    r.visual_init_phase = 0;
    r.visual_init_frame = frame;
    a.locomotion_binding_state = 0;
    combat.combat_stage = "remote-action-instance-changed-rebind";
    trace_remote_action(u"instance-changed-rebind");
    return true;
  }
  // The position is recomputed from elapsed time on each call, so a skipped tick does not build up
  // drift.
  if (!seek(false)) {
    combat.combat_stage = "remote-action-seek-failed";
    return fail(FailGroup::kStep, u"active-seek-failed");
  }
  return true;
}

}  // namespace Brask
