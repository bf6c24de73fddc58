// Which rune-scroll or bow clip a remote player's upper body shows, where in it
// and with which weight, from the server's rune equip stage, cast state and
// remote action; computed only, bound elsewhere.
#include <algorithm>
#include <cmath>

#include "native/core/kvo_native_mod.h"
#include "native/combat/remote_ranged_records.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"

namespace Brask {

namespace {

// The prime is odd, so multiplying a 64-bit sample key by it, modulo 2^64, maps different keys to
// different results.
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
constexpr std::uint16_t kFireBolt = 2;
constexpr std::uint8_t kTypeEquip = 1, kTypeStance = 2, kTypeCast = 6;
constexpr std::uint8_t kPhaseCastStart = 12, kPhaseCastRelease = 14;

// Infinity as well as NaN falls to the lower bound, so a broken time or weight becomes 0 here,
// never the maximum.
float clamp_finite(double v, double lo, double hi) {
  if (!std::isfinite(v)) return static_cast<float>(lo);
  return static_cast<float>(std::clamp(v, lo, hi));
}

// A start tick ahead of now counts as 0 ms; the plain unsigned difference would wrap to a huge
// value and end the action at once.
std::uint64_t elapsed_since(std::uint64_t now, std::uint64_t start) { return now > start ? now - start : 0; }

const SpellCastSegments* cast_segments_of(std::uint16_t spell) {
  for (const SpellCastSegments& s : kSpellCastSegmentTable)
    if (s.spell_id == spell) return &s;
  return nullptr;
}

// The position on the cast's timeline: clamped to the duration, or wrapped.
double cast_position(double t, double d, bool looping) {
  // The duration must be above 0, since fmod by 0 gives NaN; the caller floors it at 0.001. A
  // 6.833 s loop at 6.834 s is back at 0.001 s.
  if (looping) return std::fmod(std::max(t, 0.0), d);
  return std::clamp(t, 0.0, d);
}

std::uint64_t with_top_byte(std::uint64_t key, std::uint8_t top) {
  return (key & 0x00FFFFFFFFFFFFFFULL) | (static_cast<std::uint64_t>(top) << 56);
}

}  // namespace

// Last step shared by the cast and the equip stages. The row and the clip's liveness are checked
// before the first write, so a false return leaves the sample as the caller reset it.
bool KvoNativeMod::fill_magic_upper_body_sample(MagicUpperBodySample& sample, std::uint8_t row, std::uint8_t kind,
                                                std::uint32_t event_id, std::uint16_t spell_id,
                                                std::uint32_t duration_ms, float time, float cast_position,
                                                float alpha, bool looping) {
  if (row >= kRuneScrollAnimationRows) return false;
  RC::Unreal::UObject* sequence = combat.magic_assets.rune_scroll_animations[row];
  if (!is_live_object(sequence)) return false;
  const float length = kRuneScrollAnimationTable[row].length_s;
  sample.sequence = sequence;
  // The row takes the low 8 bits, the event the 32 above, and spell and kind start at bit 52. Time
  // is not part of it, so the key holds while one clip of one event plays and changes when a cast
  // moves on to a segment with another row.
  sample.sample_key = ((static_cast<std::uint64_t>(kind) * 256 + spell_id) * (1ULL << 44) + event_id) * 256 + row;
  sample.duration_ms = duration_ms;
  sample.time = clamp_finite(static_cast<double>(time), 0.0, static_cast<double>(length));
  sample.cast_position = std::isfinite(cast_position) ? std::max(cast_position, 0.0F) : 0.0F;
  sample.row_length = length;
  sample.alpha = clamp_finite(static_cast<double>(alpha), 0.0, 1.0);
  sample.row = row;
  sample.kind = kind;
  sample.looping = looping ? 1 : 0;
  return true;
}

// Decides from the equip stage and the time spent in it. In stage 1 a running cast can put the
// rune in the hand before the equip time is reached.
bool KvoNativeMod::remote_rune_in_hand(std::uint64_t now_tick_ms) {
  const PlayerContext& c = current_player_context();
  const RemoteItemsGroup& items = c.remote_items;
  const double start = items.presenceStartMs;
  const double r = static_cast<double>(now_tick_ms) > start ? static_cast<double>(now_tick_ms) - start : 0.0;
  switch (items.presenceState) {
    case 1: {
      const auto& cast = c.spell_presentation.castStates[0];
      const auto& presence = c.spell_presentation.equipmentPresence;
      const ActionPresentationGroup& ap = c.action_presentation;
      const std::uint16_t spell = cast.u16(35);
      const std::uint8_t phase = cast.u8(37);
      // The cast state, the presence record and the shown action must all agree on player, event
      // and spell. Otherwise a record left from another cast or rune could put the rune in the
      // hand too early.
      const bool casting = c.identity.playerId != 0 && cast.u32(7) == c.identity.playerId && cast.u32(11) != 0 &&
                           cast.u8(38) == 1 && spell != 0 && spell == items.presenceRune &&
                           spell == presence.u16(23) && spell_readied() &&
                           (ap.visualPending != 0 || ap.visualActive != 0) && ap.actionType == kTypeCast &&
                           ap.weaponKind == 9 && ap.visualEventId == cast.u32(11) && phase >= 2 && phase <= 6;
      // At 379 ms the hand is still empty, at 380 ms it holds the rune.
      return casting || r >= 379.48135;
    }
    case 2:
      return true;
    case 3:
      // The reverse of stage 1: still held at 435 ms, gone at 436 ms.
      return r < 435.06417;
    default:
      return false;
  }
}

// A running cast is tried first, and its result is final: when the cast branch finds no clip it
// returns false and does not fall back to the equip stage's clip. Only without a running cast does
// the stage choose.
bool KvoNativeMod::sample_remote_magic_upper_body(std::uint64_t now_tick_ms, MagicUpperBodySample& sample) {
  sample = MagicUpperBodySample{};
  PlayerContext& c = current_player_context();
  if (!core.options.magic_replication || c.identity.playerId == 0) return false;
  // The stage is read only after this call, so the hand test and the clip choice below work from
  // the same state.
  advance_remote_rune_equip(static_cast<double>(now_tick_ms));
  preload_rune_scroll_animations();
  const bool in_hand = remote_rune_in_hand(now_tick_ms);
  const RemoteItemsGroup& items = c.remote_items;
  const ActionPresentationGroup& ap = c.action_presentation;
  const RemoteActionRecord& record = c.remote_action;
  const double rune_start = items.presenceStartMs;
  const double rune_ms = static_cast<double>(now_tick_ms) > rune_start ? static_cast<double>(now_tick_ms) - rune_start : 0.0;
  const std::uint64_t elapsed = elapsed_since(now_tick_ms, record.visual_start_tick);
  const bool active = ap.visualPending != 0 || ap.visualActive != 0;
  const auto& cast = c.spell_presentation.castStates[0];
  const std::uint16_t ready_spell = c.spell_presentation.equipmentPresence.u16(23);
  const std::uint16_t cast_spell = cast.u16(35);
  const bool readied = spell_readied();

  auto done = [&](bool taken) {
    if (taken) sample.rune_in_hand = in_hand ? 1 : 0;
    return taken;
  };

  // Stage 3 is excluded, so a rune being put away shows its unequip clip even if a cast record
  // still matches. Unlike the test in remote_rune_in_hand, this one sets no phase range.
  const bool cast_running = items.presenceState != 3 && active && ap.actionType == kTypeCast && ap.weaponKind == 9 &&
                            readied && cast.u32(7) == c.identity.playerId && cast.u32(11) != 0 &&
                            cast.u32(11) == ap.visualEventId && cast.u8(38) != 2 && cast_spell != 0 &&
                            cast_spell == ready_spell && cast_spell == items.presenceRune;
  if (cast_running) {
    const SpellCastSegments* segments = cast_segments_of(cast_spell);
    if (segments == nullptr) return false;
    const bool looping = record.visual_looping;
    const std::uint32_t duration = ap.durationMs;
    // A cast of 3833 ms gives nothing at 4000 ms. Looping casts, and those with duration 0, are
    // not ended here.
    if (!looping && duration != 0 && elapsed >= duration) return false;
    // The floor keeps the divisions by d and the wrap in cast_position defined when the duration
    // is 0.
    const double d = std::max(static_cast<double>(duration) / 1000.0, 0.001);
    const double t = static_cast<double>(elapsed) / 1000.0;
    const bool fading_in = ap.phase == kPhaseCastStart && record.action_interaction != 2;
    const float fade_in = clamp_finite(static_cast<double>(elapsed) / 100.0, 0.0, 1.0);
    const MagicAssetSlots& m = combat.magic_assets;
    const std::uint32_t montage = ap.montageId;
    // The test for 0 keeps an action without a montage from matching a slot whose id is 0.
    if (cast_spell == kFireBolt && montage != 0 &&
        (montage == m.firebolt_in_id || montage == m.firebolt_charge_id || montage == m.firebolt_launch_in_id)) {
      const std::uint8_t row = montage == m.firebolt_in_id ? 3 : montage == m.firebolt_charge_id ? 4 : 5;
      const double p = cast_position(t, d, looping);
      // The whole clip is stretched over the cast: 500 ms into a 2000 ms cast is a quarter of the
      // clip's length, whatever that length is.
      const double time = (p / d) * kRuneScrollAnimationTable[row].length_s;
      return done(fill_magic_upper_body_sample(sample, row, 3, ap.visualEventId, kFireBolt, duration,
                                               static_cast<float>(time), static_cast<float>(p),
                                               fading_in ? fade_in : 1.0F, looping));
    }
    // The size check must come before the lookup, because the spell id is used directly as the
    // index.
    const bool launch = segments->launch_count != 0 && cast_spell < m.launch_montage_ids.size() &&
                        montage != 0 && montage == m.launch_montage_ids[cast_spell];
    const SpellCastSegment* list = launch ? segments->launch.data() : segments->main.data();
    const std::size_t count = launch ? segments->launch_count : segments->main_count;
    const double seg_start = record.visual_segment_start, seg_end = record.visual_segment_end;
    // A usable section maps the cast's progress onto its own range: with 1.0 to 3.0 s and a 2000
    // ms cast, 500 ms gives p = 0.5 / 2 * 2 + 1 = 1.5 s. With both ends at 0 there is no section
    // and p stays the time since the start.
    const bool section = std::isfinite(seg_start) && std::isfinite(seg_end) && seg_end > seg_start + 0.001;
    double p = cast_position(t, d, looping);
    if (section) p = p / d * (seg_end - seg_start) + seg_start;
    const SpellCastSegment* taken = nullptr;
    // A segment owns its start but not its end, within 0.0001 s, so a position exactly on a border
    // belongs to the next one. The last segment also owns its end, or a cast clamped to its
    // duration would find no clip there.
    for (std::size_t i = 0; i < count && taken == nullptr; ++i) {
      const SpellCastSegment& s = list[i];
      if (s.start_s > p + 0.0001) continue;
      const bool last = i + 1 == count;
      if (p < s.end_s - 0.0001 || (last && p <= s.end_s + 0.0001)) taken = &s;
    }
    // Reached when p lies in a gap or past the list, as with a section from 50 to 60 s on a cast
    // of a few seconds.
    if (taken == nullptr) return false;
    const double span = std::max(static_cast<double>(taken->end_s - taken->start_s), 0.001);
    // The clip is fitted to its segment: halfway through the segment is halfway through the clip,
    // even if their lengths differ.
    const double time = clamp_finite((p - taken->start_s) / span, 0.0, 1.0) *
                        static_cast<double>(kRuneScrollAnimationTable[taken->row].length_s);
    float alpha = 1.0F;
    if (fading_in) {
      alpha = fade_in;
    } else if (ap.phase == kPhaseCastRelease && !looping) {
      // Fades out over the last 120 ms, so 60 ms before the end gives 0.5. The min keeps the
      // unsigned subtraction from wrapping.
      alpha = clamp_finite(static_cast<double>(duration - std::min<std::uint64_t>(duration, elapsed)) / 120.0, 0.0, 1.0);
    }
    return done(fill_magic_upper_body_sample(sample, taken->row, 3, ap.visualEventId, cast_spell, duration,
                                             static_cast<float>(time), static_cast<float>(p), alpha, looping));
  }

  const std::uint32_t event = items.presenceSerial;
  const std::uint16_t rune = items.presenceRune;
  switch (items.presenceState) {
    case 1:
      // Time and weight are clamped, so a stage that lasts beyond 1333 ms holds the clip's end. At
      // 50 ms the time is 0.05 s and the weight 0.5.
      return done(fill_magic_upper_body_sample(sample, 0, 1, event, rune, 1333,
                                               clamp_finite(rune_ms / 1333.0, 0.0, 1.0) * 1.3333334F, 0,
                                               clamp_finite(rune_ms / 100.0, 0.0, 1.0), false));
    case 2:
      // No idle is shown without a readied spell, although remote_rune_in_hand still answers true
      // for this stage.
      if (rune == 0 || !readied) return false;
      return done(fill_magic_upper_body_sample(sample, 2, 2, event, rune, 6167,
                                               static_cast<float>(std::fmod(rune_ms / 1000.0, 6.1666665)), 0, 1.0F,
                                               true));
    case 3:
      // The weight falls over the last 160 ms, 0.5 at 1520 ms. After 1600 ms the sample is still
      // returned, with weight 0.
      return done(fill_magic_upper_body_sample(sample, 1, 4, event, rune, 1600,
                                               clamp_finite(rune_ms / 1600.0, 0.0, 1.0) * 1.6F, 0,
                                               clamp_finite((1600.0 - std::min(rune_ms, 1600.0)) / 160.0, 0.0, 1.0),
                                               false));
    default:
      return false;
  }
}

// Finds the catalog row by the action's montage, then derives time and weight from the action's
// age. Every refusal comes before the first field is filled, so a false return leaves a freshly
// reset sample.
bool KvoNativeMod::sample_remote_ranged_upper_body(std::uint64_t now_tick_ms, RangedUpperBodySample& sample) {
  sample = RangedUpperBodySample{};
  const PlayerContext& c = current_player_context();
  const ActionPresentationGroup& ap = c.action_presentation;
  const RemoteActionRecord& record = c.remote_action;
  if (!combat.local_ranged.ranged_sync_enabled || c.identity.playerId == 0) return false;
  if (ap.visualPending == 0 && ap.visualActive == 0) return false;
  if (ap.weaponKind != 7 && ap.weaponKind != 8) return false;
  const auto rows = ranged_animation_catalog();
  std::size_t row = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (ap.montageId != 0 && ranged_animation_id(i) == ap.montageId) row = i;
  // A row equal to the size means no match. The four listed rows are in the catalog but get no
  // upper-body clip; 3 and 5, for example, are clips for moving.
  if (row == rows.size() || row == 3 || row == 5 || row == 7 || row == 13) return false;
  const RangedAnimationCacheEntry& e = combat.ranged_visuals.animations.entries[row];
  RC::Unreal::UObject* sequence = resolve_cached_ranged_animation(e.object, e.id, e.handle, row);
  if (sequence == nullptr) return false;
  const std::uint32_t length_ms = std::max<std::uint32_t>(rows[row].length_ms, 1);
  // Without a duration from the action, the clip's own length serves, so a non-looping clip then
  // plays at its natural speed.
  const std::uint32_t d = ap.durationMs != 0 ? ap.durationMs : rows[row].length_ms;
  const double l = static_cast<double>(length_ms) / 1000.0;
  const std::uint64_t t = elapsed_since(now_tick_ms, record.visual_start_tick);
  const bool looping = record.visual_looping;
  if (!looping && d != 0 && t >= d) return false;
  double time = 0;
  if (looping) {
    // A loop runs in real time and wraps at the clip's length, while the other branch stretches
    // the clip over d.
    time = std::fmod(static_cast<double>(t) / 1000.0, l);
  } else if (d != 0) {
    time = std::clamp(static_cast<double>(t) / d, 0.0, 1.0) * l;
  }
  double alpha = std::clamp(static_cast<double>(t) / 140.0, 0.0, 1.0);
  // The smaller of the two fades wins. In a 1000 ms action both 70 ms and 930 ms give 0.5; one
  // shorter than 280 ms never reaches full weight. Loops only fade in.
  if (!looping && d != 0) alpha = std::min(alpha, std::clamp(static_cast<double>(d - std::min<std::uint64_t>(d, t)) / 140.0, 0.0, 1.0));
  // A loop uses 0, so a new event for the same row and weapon keeps the key.
  const std::uint32_t id = looping ? 0 : (record.attack_id != 0 ? record.attack_id : ap.visualEventId);
  sample.sequence = sequence;
  sample.duration_ms = d;
  sample.row_length = static_cast<float>(l);
  sample.time = clamp_finite(time, 0.0, l);
  sample.alpha = clamp_finite(alpha, 0.0, 1.0);
  sample.row = static_cast<std::uint8_t>(row);
  sample.looping = looping ? 1 : 0;
  // The id fills the low 32 bits, the weapon kind starts at bit 40 and the row at bit 48. Row 2,
  // kind 7 and event 21 give 0x5202070000000015.
  sample.sample_key = with_top_byte((static_cast<std::uint64_t>(row) * 256 + ap.weaponKind) * (1ULL << 40) + id, 0x52);
  return true;
}

// Copies the magic sample into the selection shared with the bow path. On false the selection is
// not touched, so the caller's earlier contents remain.
bool KvoNativeMod::take_magic_upper_body_sample(std::uint64_t now_tick_ms, LayeredClipSelection& selection) {
  MagicUpperBodySample s;
  if (!sample_remote_magic_upper_body(now_tick_ms, s)) return false;
  const ActionPresentationGroup& ap = current_player_context().action_presentation;
  const bool active = ap.visualPending != 0 || ap.visualActive != 0;
  const bool magic_action = active && ap.weaponKind == 9;
  // The held idle steps aside while a magic equip or cast action is shown; a stance action lets it
  // through.
  if (s.kind == 2 && magic_action && (ap.actionType == kTypeEquip || ap.actionType == kTypeCast)) return false;
  selection.sequence = s.sequence;
  selection.duration_ms = s.duration_ms;
  selection.time = s.time;
  selection.length_hint = s.row_length;
  selection.alpha = s.alpha;
  selection.cast_position = s.cast_position;
  const std::uint64_t key = s.sample_key * kFnvPrime;
  selection.clip_key = key ^ (0x4DULL << 56);
  // Row 9 becomes 41 here, while the bow path adds 96, which sets the two sources' indices apart.
  selection.sequence_index = static_cast<std::uint8_t>(s.row + 32);
  selection.source = 4;
  selection.cast_flag = s.kind == 3 ? 1 : 0;
  // Equip and unequip clips, kinds 1 and 4, follow the stage clock and not the action, so they
  // leave this at 0.
  selection.action_driven = (s.kind == 3 || (s.kind == 2 && magic_action && ap.actionType == kTypeStance)) ? 1 : 0;
  return true;
}

// Does not write cast_flag or cast_position; they keep whatever the caller put in the selection.
bool KvoNativeMod::take_ranged_upper_body_sample(std::uint64_t now_tick_ms, LayeredClipSelection& selection) {
  RangedUpperBodySample s;
  if (!sample_remote_ranged_upper_body(now_tick_ms, s)) return false;
  selection.sequence = s.sequence;
  selection.duration_ms = s.duration_ms;
  selection.time = s.time;
  selection.length_hint = s.row_length;
  selection.alpha = s.alpha;
  selection.clip_key = (s.sample_key * kFnvPrime) ^ (0x52ULL << 56);
  selection.sequence_index = static_cast<std::uint8_t>(s.row + 96);
  selection.source = 5;
  // Always set, because the sampler gives a clip only while an action is pending or active.
  selection.action_driven = 1;
  return true;
}

}  // namespace Brask
