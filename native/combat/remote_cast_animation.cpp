// One stored cast state of a remote caster into the Cast action the remote
// action machine plays: the montage, its segment, looping, the start tick,
// and when the state must wait behind a cast-in, a launch or movement.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "native/avatars/action_records.h"
#include "native/combat/spell_helpers.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/item_catalog.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// Gives the suffix for the stage strings that apply_remote_cast_animation writes at its end; a
// phase outside 12 to 14 reads as "None".
const char* action_phase_name(std::uint8_t phase) {
  switch (phase) {
    case 12: return "CastStart";
    case 13: return "CastLoop";
    case 14: return "CastRelease";
    default: return "None";
  }
}

// What the selection below settles on. A null asset means nothing was chosen; transition marks a
// one-shot run from one held charge stage to the next.
struct Choice {
  UObject* asset = nullptr;
  std::uint32_t id = 0;
  SpellMontageSegment segment;
  std::uint8_t phase = 0;
  bool looped = false;
  bool transition = false;
};

}  // namespace

// Hands the body back to locomotion and zeroes the action fields. With actionType and
// visualEventId at 0, the next state no longer counts as belonging to the shown cast.
void KvoNativeMod::clear_remote_cast_action(PlayerContext& c) {
  restore_remote_locomotion();
  auto& ap = c.action_presentation;
  ap.actionType = 0;
  ap.phase = 0;
  ap.visualEventId = 0;
  ap.montageId = 0;
  ap.flags = 0;
}

// Returns true when the state was shown, finished or deliberately held back, and false when it was
// refused or its montage is not ready. chained lets a newer cast through while an older launch
// still plays.
bool KvoNativeMod::apply_remote_cast_animation(const SpellCastStateImage& record, bool chained) {
  if (!core.options.magic_replication) return false;
  PlayerContext& c = current_player_context();
  const std::uint32_t cast = record.u32(11);
  const std::uint16_t spell = record.u16(35);
  const std::uint8_t phase = record.u8(37), status = record.u8(38), level = record.u8(41);
  const SpellPresentationRow* row = spell_presentation_row(spell);
  // spell indexes the montage and sound tables further down, so the range check has to come before
  // them.
  if (record.u32(7) != c.identity.playerId || c.identity.playerId == 0 || cast == 0 || row == nullptr || spell > 27)
    return false;
  auto& ap = c.action_presentation;
  auto& ra = c.remote_action;
  auto& cp = c.cast_presentation;
  auto& machine = c.action_machine;
  const bool plays = ap.visualPending != 0 || ap.visualActive != 0;
  if (ap.actionType == 7 && plays) return false;
  if (phase == 0 || phase == 1) return false;
  const bool in_cast = ap.actionType == 6 && ap.visualEventId == cast;
  const bool release_playing = ap.actionType == 6 && ap.phase == 14 && plays;
  // The signed difference keeps the order across wraparound: cast 2 after event 0xFFFFFFFF gives 3
  // and counts as newer.
  const bool newer = ap.actionType == 6 && static_cast<std::int32_t>(cast - ap.visualEventId) > 0;
  const bool casting = phase >= 2 && phase <= 6;

  // Status 2 and phases 7 and 8 pass this test, so a cast can still be cancelled or ended while
  // movement suppresses its visual.
  if (machine.moving_visual_suppressed && status != 2 && casting) {
    combat.magic_stage = "remote-cast-buffered-behind-moving-locomotion";
    return true;
  }
  bool cancel = status == 2 || phase == 7;
  // A launch in progress is not cut off by the next cast. Slot 1 holds one waiting cast: later
  // states of that cast overwrite it, while a different cast leaves it in place.
  if (!chained && release_playing && newer && !cancel && casting) {
    auto& deferred = c.spell_presentation.castStates[1];
    if (!cp.deferred_cast_pending || deferred.u32(11) == cast) {
      deferred = record;
      cp.deferred_cast_pending = true;
    }
    ++cp.visualTransitionDeferrals;
    combat.magic_stage = "remote-cast-phase-deferred-behind-launch";
    return true;
  }
  // Marking the cast completed makes a late phase 5 or 6 for it a no-op further down. Its deferred
  // copy is dropped too, or it could be played after the cancel. The shown action is cleared only
  // if it belongs to this cast.
  if (cancel) {
    machine.last_completed_cast_event = cast;
    auto& deferred = c.spell_presentation.castStates[1];
    if (cp.deferred_cast_pending && deferred.u32(11) == cast) {
      deferred.defaults();
      cp.deferred_cast_pending = false;
    }
    if (in_cast) clear_remote_cast_action(c);
    return true;
  }
  if (phase == 8) {
    const auto& current = c.spell_presentation.castStates[0];
    // The end can arrive while the cast-in still plays and the release is stored in slot 0. Ending
    // now would clear the action before that launch is seen, so the cast is not yet marked
    // completed.
    if (in_cast && spell != 2 && ap.phase == 12 && plays && current.u32(7) == record.u32(7) &&
        current.u32(11) == cast && current.u16(35) == spell && current.u8(38) == 1 &&
        (current.u8(37) == 5 || current.u8(37) == 6)) {
      ++cp.visualTransitionDeferrals;
      combat.magic_stage = "remote-cast-terminal-deferred-behind-cast-in";
      return true;
    }
    // A launch of this same cast already playing is left to run out; only its completion is
    // recorded.
    if (!(in_cast && ap.phase == 14 && plays)) {
      if (release_playing && newer) {
        ++cp.visualTransitionDeferrals;
        combat.magic_stage = "remote-newer-cast-terminal-deferred";
        return true;
      }
      if (in_cast) clear_remote_cast_action(c);
    }
    machine.last_completed_cast_event = cast;
    return true;
  }
  if ((phase == 5 || phase == 6) && cast == machine.last_completed_cast_event) return true;

  ensure_magic_assets_loaded();
  const auto& m = combat.magic_assets;
  const bool has_cast = is_live_object(m.cast_montages[spell]) && m.cast_montage_ids[spell] != 0;
  const bool has_launch =
      row->launch_montage != nullptr && is_live_object(m.launch_montages[spell]) && m.launch_montage_ids[spell] != 0;
  const bool fallback = spell == 2 && !has_cast;
  // Bit 7 of the state's flags marks a retryable rejection; a held charge is the spell's own.
  const SpellDefinition* def = spell_definition_by_id(spell);
  const bool looped = def != nullptr && spell_has_flag(*def, kSpellFlagChargeable);
  float charge = 0;
  std::memcpy(&charge, record.bytes.data() + 92, 4);

  const std::size_t n = std::max<std::size_t>(row->charge_stage_count, 1);
  // Levels count from 1 and indexes from 0: levels 0 and 1 both give index 0, and a level above
  // the stage count gives the last one.
  std::size_t i = std::min<std::size_t>(n, std::max<std::size_t>(level, 1)) - 1;
  const std::size_t max_level = def != nullptr ? std::max<std::size_t>(def->max_charge_level, 1) : 1;
  // With more stages than levels, the charge fraction picks the stage. For a lead time of 500 ms
  // and stages starting at 0.5, 1.5 and 2.5 s, the span is 2 s and the middle stage begins at
  // charge 0.5. The loop never picks the last stage, which needs 0.999. A charge can only raise
  // the index the level gave.
  if (max_level < n && std::isfinite(charge)) {
    const double b = def->lead_time_ms / 1000.0;
    const double span = row->charge_stages[n - 1].start_s - b;
    if (span > 0.001 && n > 2)
      for (std::size_t k = 1; k + 2 <= n; ++k)
        if (k > i && std::clamp((row->charge_stages[k].start_s - b) / span, 0.0, 1.0) <= charge + 0.0001) i = k;
    if (charge >= 0.999F) i = n - 1;
  }
  const SpellMontageSegment stage = row->charge_stages[i];

  Choice ch;
  const bool charging = phase == 3 || phase == 4;
  // A held loop moves to a later stage by playing the montage between them once. Looping 1.0 to
  // 1.4 s, at position 1.2 with the next stage at 2.0, it plays 1.2 to 2.0 in 800 ms.
  if (charging && has_cast && in_cast && ap.phase == 13 && ra.visual_looping && ap.montageId == m.cast_montage_ids[spell] &&
      stage.start_s > ra.visual_segment_end + 0.05F) {
    const float from = std::clamp(ra.visual_position, ra.visual_segment_start, ra.visual_segment_end);
    ch.transition = true;
    ch.segment = {from, stage.start_s,
                  static_cast<std::uint32_t>(std::max((stage.start_s - from) * 1000.0F, 1.0F))};
  }
  // Interaction 2 is the run between charge stages set below. A release of spell 2 may cut an
  // ordinary cast-in short, but not that run.
  const bool waits_cast_in = charging || ((phase == 5 || phase == 6) && (ra.action_interaction == 2 || spell != 2));
  const std::uint64_t now = spell_now_tick();
  // The start tick may lie slightly ahead of now; taking the smaller value makes the elapsed time
  // 0 instead of wrapping to a huge unsigned number that would end the wait.
  if (!ch.transition && waits_cast_in && in_cast && ap.phase == 12 && plays &&
      now - std::min(now, ra.visual_start_tick) < ap.durationMs)
    return true;
  const std::uint32_t charge_id = fallback ? m.firebolt_charge_id : m.cast_montage_ids[spell];
  // A repeated phase 2 state must not pull a charge that is already held back to its cast-in.
  if (phase == 2 && in_cast && ap.phase == 13 && plays && ap.montageId == charge_id) return true;

  if (phase == 2) {
    if (has_cast) {
      ch = {m.cast_montages[spell], m.cast_montage_ids[spell], looped ? stage : row->cast_in,
            static_cast<std::uint8_t>(looped ? 13 : 12), looped, false};
    } else if (fallback) {
      ch = {m.firebolt_in, m.firebolt_in_id, {0, 0, 867}, 12, false, false};
    }
  } else if (charging) {
    if (has_cast) {
      // A run between stages takes phase 12 without looping, so the cast-in wait above also
      // protects it until its duration has passed.
      const bool t = ch.transition;
      const SpellMontageSegment seg = t ? ch.segment : stage;
      ch = {m.cast_montages[spell], m.cast_montage_ids[spell], seg, static_cast<std::uint8_t>(t ? 12 : 13), !t, t};
    } else if (fallback) {
      ch = {m.firebolt_charge, m.firebolt_charge_id, {0, 0, 333}, 13, true, false};
    }
  } else {
    // The spell's own launch montage comes first, then the release segment of its cast montage,
    // then the separate launch of spell 2.
    if (has_launch) {
      ch = {m.launch_montages[spell], m.launch_montage_ids[spell], row->launch, 14, false, false};
    } else if (has_cast) {
      ch = {m.cast_montages[spell], m.cast_montage_ids[spell], row->release, 14, false, false};
    } else if (fallback) {
      ch = {m.firebolt_launch_in, m.firebolt_launch_in_id, {0, 0, 667}, 14, false, false};
    }
  }
  // Leaves before any sound or action field is touched, so the same state can be applied again
  // once the asset is live.
  if (ch.asset == nullptr || !is_live_object(ch.asset) || ch.id == 0) {
    combat.magic_stage = "remote-cast-animation-asset-pending";
    return false;
  }

  UObject* mesh = find_character_mesh_component();
  if (is_live_object(mesh)) {
    // The cast id is stored only after the sound has started: repeated states stay silent, and a
    // failed start can be tried again.
    if (phase == 2 && !looped && cp.cast_in_sound_cast_id != cast) {
      UObject* sound = m.cast_in_sounds[spell];
      if (is_live_object(sound) && play_fmod_event_attached(sound, mesh)) cp.cast_in_sound_cast_id = cast;
    }
    if (phase == 5 && cp.launch_sound_cast_id != cast) {
      UObject* sound = m.launch_sounds[spell];
      if (is_live_object(sound) && play_fmod_event_attached(sound, mesh)) cp.launch_sound_cast_id = cast;
    }
  }
  // The same segment already plays, so a repeated state must not restart it.
  if (in_cast && ap.phase == ch.phase && ap.montageId == ch.id && plays &&
      std::fabs(ra.visual_segment_start - ch.segment.start_s) < 0.001F &&
      std::fabs(ra.visual_segment_end - ch.segment.end_s) < 0.001F)
    return true;

  std::uint64_t start_tick = now;
  std::uint64_t server_start = 0;
  std::memcpy(&server_start, record.bytes.data() + 23, 8);
  // The server start is used only if it falls near now on the local clock. For a one-shot of 867
  // ms with a blend window of 200 and now at 10000, 9900 is kept, while 9700 and 10251 fall back
  // to now.
  if (net.server_clock_offset_valid && server_start != 0) {
    const double s = static_cast<double>(server_start) + net.server_clock_offset_ms;
    const double window = ch.looped ? std::max<double>(ch.segment.duration_ms, 100)
                                    : std::min<double>(ch.segment.duration_ms, row->blend_window_ms);
    const double earliest = std::max(static_cast<double>(now) - window, 0.0);
    if (std::isfinite(s) && s >= earliest && s <= static_cast<double>(now) + 250) start_tick = static_cast<std::uint64_t>(s);
  }
  const auto& bound = c.action_binding;
  // Must be worked out before the action fields are overwritten below. When the montage is already
  // bound, only its segment and timing change; otherwise the presentation is reset and
  // visualPending asks for a new bind.
  const bool in_place = ap.actionType == 6 && ap.montageId == ch.id && plays && bound.bound_asset == ch.asset &&
                        matches_object_identity(bound.bound_asset, bound.bound_asset_handle, bound.visual_asset);
  if (!in_place) reset_remote_action_presentation();

  ap.actionType = 6;
  ap.phase = ch.phase;
  ap.weaponKind = 9;
  ra.action_grip = 0;
  ra.action_combo = 0;
  ra.action_interaction = ch.transition ? 2 : (ch.looped ? 1 : 0);
  ap.flags = static_cast<std::uint16_t>(0x32 | (ch.looped ? 0x08 : 0));
  ap.actionEventWatermark = ap.visualEventId = cast;
  ap.durationMs = ch.segment.duration_ms;
  ra.attack_id = 0;
  ap.montageId = ch.id;
  ra.action_variant = ch.phase;
  ra.action_extra = record.u32(44);
  ra.server_start_time_ms = server_start;
  ra.visual_start_tick = start_tick;
  ra.visual_receive_tick = now;
  for (int k = 0; k < 3; ++k) {
    float v = 0;
    std::memcpy(&v, record.bytes.data() + 80 + 4 * k, 4);
    // A non-finite component from the wire would reach the proxy's transform.
    ra.packet_values[k] = std::bit_cast<std::uint32_t>(std::isfinite(v) ? v : 0.0F);
  }
  ra.visual_position = ch.segment.start_s;
  ra.visual_segment_start = ch.segment.start_s;
  ra.visual_segment_end = ch.segment.end_s;
  if (!in_place) {
    ra.visual_init_phase = 0;
    ra.visual_init_frame = 0;
    ap.visualPending = 1;
    ap.visualActive = 0;
  }
  ra.visual_looping = ch.looped;
  ap.finished = 0;
  ap.recoveryToLocomotion = 0;
  const std::string name = action_phase_name(ch.phase);
  cp.action_stage = "remote-Cast-" + name;
  combat.magic_stage = "remote-cast-visual-" + name + (in_place ? "-in-place" : "-bind");
  return true;
}

}  // namespace Brask
