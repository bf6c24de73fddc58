// The local player's casts as the host game plays them: one cast at a time
// from the sampler's movement action and the native spell actors, with its
// CastStart, Charging, Release or Cancel and Fire Bolt repeats, each sent as
// a magic cast intent (20), reliable on channel 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/combat/intent_packets.h"
#include "native/combat/local_action_records.h"
#include "native/combat/spell_records.h"
#include "native/combat/log_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;

// Each value is a single bit, tested on a catalog row through spell_has_flag, so one spell can
// carry several of them at once.
constexpr std::uint16_t kFlagProjectile = 2, kFlagChargeable = 4, kFlagBit3 = 8, kFlagAssist = 32,
                        kFlagPersistent = 256;

std::uint64_t now_tick() { return Platform::clock_source().tick_count_ms(); }
// Action 12 is the cast being held and 13 is the launch. A fresh 12 starts a cast, and a step into
// 13 marks its release.
bool casting(std::uint8_t a) { return a == 12 || a == 13; }
// While one of these actions runs, no release is inferred, and a release still waiting for its
// projectile is cancelled instead of sent.
bool interrupting(std::uint8_t a) { return a == 3 || a == 4 || a == 6 || a == 7 || a == 8 || a == 14; }
// Spells 5 and 6 count as the same spell, in either order. Zero matches nothing, not even another
// zero, so an unset id can't pair up by accident.
bool spells_match(std::uint16_t a, std::uint16_t b) {
  return (a != 0 && a == b) || (a == 5 && b == 6) || (a == 6 && b == 5);
}
// The cast time is the row's lead time; the repeat interval its cast duration.
std::uint32_t cast_time_ms(const SpellDefinition& row) { return row.lead_time_ms; }
// Without a catalog row the repeats are spaced 550 ms apart.
std::uint32_t repeat_interval_ms(const SpellDefinition* row) { return row != nullptr ? row->cast_duration_ms : 550; }

}  // namespace

// Turns the time a spell was held into a level and a charge from 0 to 1. A spell outside 1 to 27,
// without a row or without the chargeable flag gets the default state. A zero start, or one later
// than now, counts as not held at all. A cap of 0 means no cap.
SpellChargeState spell_charge_state(std::uint16_t spell, std::uint64_t start, std::uint64_t now, std::uint8_t cap) {
  const SpellDefinition* row = spell_definition_by_id(spell);
  if (spell < 1 || spell > 27 || row == nullptr || !spell_has_flag(*row, kFlagChargeable)) return {};
  const double held = (start != 0 && now >= start) ? double(now - start) : 0.0;
  const int m = std::max<int>(row->max_charge_level, 1);
  const double cast_time = cast_time_ms(*row);
  const SpellPresentationRow* p = spell_presentation_row(spell);
  const int n = p != nullptr ? static_cast<int>(p->charge_stage_count) : 0;
  int level = 1;
  for (int l = 2; l <= m; ++l) {
    // Without stage data each level takes 500 ms more than the one before. With a cast time of 400
    // ms, level 2 is reached at 900 ms and level 3 at 1400 ms. A stage start can only push a
    // threshold later.
    double threshold = (l - 1) * 500.0 + cast_time;
    if (n > 0) {
      // With more stages than levels, the top level reads the last stage: for 3 levels and 5
      // stages, level 2 reads stage 1 and level 3 reads stage 4. With fewer stages the index stops
      // at the last one, so it stays inside the array.
      const int index = std::min((l == m && n > m) ? n - 1 : l - 1, n - 1);
      const double s = p->charge_stages[index].start_s;
      if (std::isfinite(s) && s > 0) threshold = std::max(threshold, std::trunc(s * 1000.0));
    }
    if (held >= threshold) level = l;
  }
  // The cap can only lower the level. It is applied before the charge is fitted to the level
  // below, so a capped cast doesn't report the charge of a higher one.
  if (cap != 0) level = std::min<int>({level, cap, m});
  // Full charge comes at least 1000 ms after the cast time, or later if the last stage says so.
  // With a cast time of 400 ms and a last stage ending at 2.0 s, the span is 1600 ms, and a hold
  // of 1200 ms gives 800 / 1600 = 0.5.
  double full = cast_time + 1000.0;
  if (n > 0) {
    const double v = n <= m ? p->charge_stages[n - 1].end_s : p->charge_stages[n - 1].start_s;
    if (std::isfinite(v) && v > 0) full = std::max(full, v * 1000.0);
  }
  double span = full - cast_time;
  if (!(span > 0)) span = 1;
  const double elapsed = std::max(held - cast_time, 0.0);
  float charge = static_cast<float>(std::clamp(elapsed / span, 0.0, 1.0));
  // Keeps charge and level in step by giving each level its own band. With 3 levels, level 1 stays
  // just below 0.5, level 2 runs from 0.5 to just below 1, and level 3 is exactly 1. A raw 0.3 at
  // level 2 therefore becomes 0.5. Spells with one level keep the raw ratio.
  if (m > 1) {
    if (level < m) {
      const float low = float(level - 1) / float(m - 1);
      const float high = std::nextafter(float(level) / float(m - 1), 0.0F);
      charge = std::clamp(charge, low, high);
    } else {
      charge = 1.0F;
    }
  }
  return {static_cast<std::uint8_t>(level), std::clamp(charge, 0.0F, 1.0F)};
}

// Forgets the current cast but keeps what must outlive it: the cast counter, the last release
// time, the last movement action and the count of consumed spawns. An empty reason leaves the
// stage text as it was. The reason is narrowed character by character, so it should be plain
// ASCII.
void KvoNativeMod::reset_spell_cast_tracking(RC::StringViewType reason, std::uint8_t keep_repeat) {
  auto& c = combat.local_cast;
  c.activeCastId = 0;
  c.castStartMs = c.releasePendingMs = 0;
  c.observedLevel = 1;
  c.observedCharge = 0;
  c.lastChargingSendMs = 0;
  c.lastSentLevel = 1;
  c.last_sent_charge = 0;
  c.cast_start_sent = c.release_pending = c.released = c.activeRepeat = c.releaseObserved = c.actionReleaseSent = 0;
  if (keep_repeat == 0) {
    c.repeatPending = 0;
    c.repeatBaseMs = 0;
  }
  if (!reason.empty()) combat.magic_stage = std::string(reason.begin(), reason.end());
}

// Opens a new cast under a fresh id and sends its CastStart (phase 2). The result tells whether
// that was sent. Until it is, cast_start_sent stays 0 and holds back Charging, Release and Cancel.
// For a repeat, base is the earliest tick at which its Release may go out.
bool KvoNativeMod::start_local_cast(bool repeat, std::uint64_t base) {
  auto& c = combat.local_cast;
  const std::uint64_t now = now_tick();
  // Zero stands for no cast, and send_magic_cast_intent refuses it, so the counter skips it when
  // it wraps.
  if (++c.cast_counter == 0) c.cast_counter = 1;
  c.activeCastId = c.cast_counter;
  c.castStartMs = now;
  c.observedLevel = 1;
  c.native_level_cap = 0;
  c.observedCharge = 0;
  c.lastChargingSendMs = 0;
  c.last_sent_charge = 0;
  c.lastSentLevel = 1;
  send_equipment_presence(true);
  c.activeRepeat = repeat ? 1 : 0;
  c.cast_start_sent = send_magic_cast_intent(core.local_pawn, 2, c.activeCastId, repeat) ? 1 : 0;
  // The caller has already stored this sample's action. A 13 here means the cast was first seen at
  // its launch, so the wait for its projectile counts from now.
  c.channelling_at_start = c.movementAction == 13 ? 1 : 0;
  if (c.channelling_at_start != 0) c.releasePendingMs = now;
  c.released = c.releaseObserved = c.actionReleaseSent = 0;
  if (c.cast_start_sent != 0) {
    c.repeatPending = 0;
    // For a repeat, the release step holds back until this tick. After a release at 10000 with an
    // interval of 550 the base is 10550, even if the CastStart went out at 10000.
    c.repeatBaseMs = repeat ? base : 0;
    if (repeat) ++c.repeatStarts;
  } else if (repeat) {
    c.repeatPending = 1;
    c.repeatBaseMs = now + 75;
  }
  return c.cast_start_sent != 0;
}

// Handles one movement sample. The order matters: the readied spell is settled first, then casts
// start, spawned projectiles are consumed, charge is reported, releases are marked and sent, and
// only then is a finished action cancelled or cleared. A Release can thus leave in the very sample
// that ends the action.
void KvoNativeMod::detect_local_spell_casts(AActor* pawn, std::uint8_t movement_action, bool spell_in_hand) {
  if (!core.options.magic_replication || !is_live_object(pawn)) return;
  auto& c = combat.local_cast;
  auto& e = items.equipment;
  auto& n = combat.native_spell_actors;
  const std::uint64_t now = now_tick();
  const bool is_casting = casting(movement_action);
  // The readied spell can be empty while the cast already runs. Intents with spell 0 are refused,
  // so the last announced spell is put back to keep the cast from being lost.
  if (is_casting && e.readied_spell_id == 0 && e.presence_spell_id != 0) [[unlikely]] {
    e.readied_spell_id = e.presence_spell_id;
    e.readied_spell_seen_ms = now;
    combat.magic_stage = "spell-transition-preserved";
  } else if (!is_casting && !spell_in_hand && e.readied_spell_seen_ms != 0 && now >= e.readied_spell_seen_ms + 2000) {
    e.readied_spell_id = 0;
  }
  const std::uint16_t spell = e.readied_spell_id;
  const SpellDefinition* row = spell_definition_by_id(spell);
  const std::uint64_t interval = repeat_interval_ms(row);
  // The old action must be read before it is overwritten, as every transition below compares the
  // two. The new one must be stored before start_local_cast, which reads it.
  const std::uint8_t previous = c.movementAction;
  c.movementAction = movement_action;
  send_equipment_presence(is_casting && spell != e.presence_spell_id);
  // The first sample has no earlier action to compare with, so a cast already under way is simply
  // started and the rest waits for the next sample.
  if (c.initialised == 0) [[unlikely]] {
    c.initialised = 1;
    if (is_casting) start_local_cast(false, 0);
    return;
  }
  const bool was_casting = casting(previous);
  const std::uint32_t spawn_serial = n.nativeProjectileSpawnSerial.load();
  // Taken before the loop below consumes the spawns, so it stays true for this whole sample. For
  // Fire Bolt (2) it stays true once any native spawn has been counted, which turns off the
  // guesses made from movement alone.
  const bool evidence = spawn_serial != c.nativeProjectileSpawnConsumed || (spell == 2 && spawn_serial != 0);
  if (movement_action == 12 && !was_casting) [[unlikely]] {
    c.repeatPending = 0;
    // Casts that follow a release within 2500 ms keep adding to the same spawn count.
    if (c.lastReleaseMs == 0 || now > c.lastReleaseMs + 2500) c.nativeProjectileSpawnsForAction = 0;
    start_local_cast(false, 0);
  }
  bool consumed_now = false;
  // Catches up with the spawn serial, one step per pass, so that each spawn is accounted for once.
  while (c.nativeProjectileSpawnConsumed != n.nativeProjectileSpawnSerial.load()) [[unlikely]] {
    const std::uint16_t native = n.native_projectile_spell;
    // Further projectiles of a released cast are only counted. Fire Bolt is exempt because a new
    // bolt after a release means a new cast.
    if (c.released != 0 && native != 2) {
      ++c.nativeProjectileSpawnConsumed;
      ++c.nativeLifecycleDuplicates;
      combat.magic_stage = "spell-projectile-spawn-already-released";
      continue;
    }
    if (c.cast_start_sent == 0 || c.released != 0) {
      // A Fire Bolt spawn counts as a repeat if it closely follows the last release. An interval
      // of 550 gives 2200, raised to 2500 ms; an interval of 800 gives 3200 ms.
      const std::uint64_t window = std::max<std::uint64_t>(2500, 4 * interval);
      const bool repeat = native == 2 && c.lastReleaseMs != 0 && now >= c.lastReleaseMs && now - c.lastReleaseMs <= window;
      // If CastStart can't be sent, the serial stays unconsumed and the next sample tries this
      // spawn again.
      if (!start_local_cast(repeat, repeat ? c.lastReleaseMs + interval : 0)) break;
    }
    ++c.nativeProjectileSpawnConsumed;
    ++c.nativeProjectileSpawnsForAction;
    ++c.nativeLifecycleReleases;
    consumed_now = true;
    if (n.native_projectile_level != 0 && spells_match(native, spell) && row != nullptr) {
      // The projectile's own level becomes the cap for the charge worked out here and again when
      // the Release is built.
      c.native_level_cap = std::clamp<std::uint8_t>(n.native_projectile_level, 1, std::max<std::uint8_t>(row->max_charge_level, 1));
      if (spell_has_flag(*row, kFlagChargeable)) {
        const auto st = spell_charge_state(spell, c.castStartMs, now, c.native_level_cap);
        c.observedLevel = st.level;
        c.observedCharge = st.charge;
      } else {
        c.observedLevel = 1;
        c.observedCharge = 0;
      }
    }
    // Only marks the release; the checks further down decide when it is sent. The first pending
    // time is kept because the 220 ms wait counts from it.
    c.release_pending = 1;
    if (c.releasePendingMs == 0) c.releasePendingMs = now;
    combat.magic_stage = native == 2 ? "fire-bolt-native-projectile-spawn" : "spell-native-projectile-spawn";
    write_native_debug_log(u"magic: native projectile spawn consumed serial=" + decimal_text(c.nativeProjectileSpawnConsumed) +
                           u" spell=" + decimal_text(native) + u" level=" + decimal_text(c.observedLevel) + u" charge=" +
                           general_text(c.observedCharge) + u" cast=" + decimal_text(c.activeCastId) + u" repeat=" +
                           decimal_text(c.activeRepeat));
  }
  // Going from launch back to hold means the next bolt is being cast. If the previous one is still
  // unreleased, the repeat is only noted, since one cast runs at a time.
  if (movement_action == 12 && previous == 13 && !evidence && spell == 2) [[unlikely]] {
    if (c.released == 0) {
      c.repeatPending = 1;
      c.repeatBaseMs = now;
    } else {
      start_local_cast(true, c.lastReleaseMs != 0 ? c.lastReleaseMs + interval : now);
    }
  }
  if (movement_action == 13 && previous != 13 && !evidence && c.activeCastId != 0) [[unlikely]] {
    c.release_pending = 1;
    if (c.releasePendingMs == 0) c.releasePendingMs = now;
  }
  const bool chargeable = row != nullptr && spell_has_flag(*row, kFlagChargeable);
  // Charging reports begin once the cast time has passed. They are at least 150 ms apart and need
  // a higher level, a charge up by 0.1, or the first arrival at full. The last test matters when
  // 0.95 was sent and the charge is now 1.0, a step too small for the second.
  if (movement_action == 12 && c.cast_start_sent != 0 && c.released == 0 && c.activeCastId != 0 && chargeable &&
      now >= c.castStartMs + cast_time_ms(*row)) [[unlikely]] {
    const auto st = spell_charge_state(spell, c.castStartMs, now, c.native_level_cap);
    c.observedLevel = st.level;
    c.observedCharge = st.charge;
    const bool throttle_open = c.lastChargingSendMs == 0 || now >= c.lastChargingSendMs + 150;
    const bool worth = st.level > c.lastSentLevel || st.charge >= c.last_sent_charge + 0.1F ||
                       (st.charge >= 0.999F && c.last_sent_charge < 0.999F);
    if (throttle_open && worth) send_magic_cast_intent(pawn, 3, c.activeCastId, c.activeRepeat != 0);
  }
  // Release may go 70 ms before the cast time is up: 330 ms after the start for a cast time of
  // 400. The signed subtraction keeps a cast time below 70 from wrapping, and it then gives 1 ms.
  // Without a row it is 280 ms.
  const std::uint64_t earliest =
      c.castStartMs + (row != nullptr ? std::max<std::int64_t>(std::int64_t(cast_time_ms(*row)) - 70, 1) : 280);
  // Ties the latest projectile to this cast: it must have appeared between the cast's start and
  // now, and be of the same spell. One left from an earlier cast doesn't end the wait.
  const bool native_match = n.native_projectile_tick != 0 && c.castStartMs != 0 &&
                            n.native_projectile_tick >= c.castStartMs && n.native_projectile_tick <= now &&
                            spells_match(n.native_projectile_spell, spell);
  const bool interrupt_move = interrupting(movement_action);
  bool charge_interrupted = false, wait_native = false, ice_interrupted = false, ice_wait = false;
  // A chargeable projectile holds its Release for up to 220 ms so that the projectile's level can
  // still cap it. Pending since 5000 without a match, it waits until 5220. Losing the spell from
  // the hand or an interrupting action ends the cast instead.
  if (row != nullptr && spell_has_flag(*row, kFlagProjectile) && chargeable && c.release_pending != 0 &&
      c.releasePendingMs != 0) {
    charge_interrupted = !spell_in_hand || interrupt_move;
    wait_native = !native_match && !charge_interrupted && now < c.releasePendingMs + 220;
  }
  // Covers a launch too short to be sampled: the action went from 12 straight to a non-casting one
  // with the spell still in hand. Holds under 900 ms don't qualify and fall through to the Cancel
  // at the end.
  if (!is_casting && previous == 12 && !evidence && spell_in_hand && !interrupt_move && c.cast_start_sent != 0 &&
      c.released == 0 && c.activeCastId != 0 && now >= earliest && now >= c.castStartMs + 900 && row != nullptr)
      [[unlikely]] {
    if (spell_has_flag(*row, kFlagPersistent) && !chargeable) {
      c.release_pending = 1;
      ++c.inferredReleases;
      combat.magic_stage = "persistent-spell-release-inferred";
      write_native_debug_log(u"magic: inferred persistent spell release after skipped LaunchingSpell sample");
    } else if ((spell == 7 || spell == 11) && spell_has_flag(*row, kFlagProjectile) && !chargeable) {
      c.release_pending = 1;
      if (c.releasePendingMs == 0) c.releasePendingMs = now;
      ++c.inferredReleases;
      combat.magic_stage = "native-projectile-release-grace";
      write_native_debug_log(u"magic: preserving Ice projectile cast for delayed BeginPlay");
    } else if (spell == 2) {
      c.release_pending = 1;
      ++c.inferredReleases;
      combat.magic_stage = "fire-bolt-release-inferred";
      write_native_debug_log(u"magic: inferred Fire Bolt release after skipped LaunchingSpell sample");
    }
  }
  // Spells 7 and 11 get the same 220 ms wait without needing the chargeable flag. It starts only
  // once a pending time is set, which the inferred branch above does for them.
  if ((spell == 7 || spell == 11) && c.release_pending != 0 && c.releasePendingMs != 0) {
    ice_interrupted = !spell_in_hand || interrupt_move;
    ice_wait = !native_match && !ice_interrupted && now < c.releasePendingMs + 220;
  }
  if (charge_interrupted || ice_interrupted) [[unlikely]] {
    // Cancel (phase 7) is sent only for a cast whose CastStart went out and whose Release did not.
    // A released cast is just cleared.
    if (c.cast_start_sent != 0 && c.released == 0) send_magic_cast_intent(pawn, 7, c.activeCastId, c.activeRepeat != 0);
    reset_spell_cast_tracking(charge_interrupted ? u"local-charge-release-interrupted"
                                                 : u"local-delayed-native-release-interrupted",
                              0);
    return;
  }
  if (c.release_pending != 0 && c.released == 0 && c.cast_start_sent != 0 && c.activeCastId != 0 &&
      !(c.activeRepeat != 0 && now < c.repeatBaseMs) && now >= earliest && !wait_native && !ice_wait) [[unlikely]] {
    // The state moves on only when the Release (phase 5) was sent. On failure it stays pending and
    // a later sample can try again.
    if (send_magic_cast_intent(pawn, 5, c.activeCastId, c.activeRepeat != 0)) {
      c.released = 1;
      c.release_pending = 0;
      c.releasePendingMs = 0;
      c.releaseObserved = 1;
      c.lastReleaseMs = now;
      // Fire Bolt still held after its release goes on to the next bolt. The base is now, so the
      // check below can start the repeat in this same sample.
      if (!evidence && movement_action == 12 && spell == 2) {
        c.repeatPending = 1;
        c.repeatBaseMs = now;
      }
    }
  }
  if (movement_action == 12 && !evidence && c.repeatPending != 0 && c.released != 0 && now >= c.repeatBaseMs)
      [[unlikely]]
    start_local_cast(true, c.lastReleaseMs != 0 ? c.lastReleaseMs + interval : now);
  // Ends a cast whose action is over. It is skipped while a projectile is awaited or was consumed
  // in this sample, because clearing the state then would lose the pending Release.
  if (!is_casting && was_casting && !consumed_now && !wait_native && !ice_wait) [[unlikely]] {
    if (c.cast_start_sent != 0 && c.released == 0) send_magic_cast_intent(pawn, 7, c.activeCastId, c.activeRepeat != 0);
    reset_spell_cast_tracking(u"local-cast-action-ended", 0);
  }
}

// Builds and sends one intent for the readied spell, and returns true only if it was sent. Phases
// are 2 CastStart, 3 Charging, 5 Release and 7 Cancel. Aim, origin and target are worked out anew
// for each phase.
bool KvoNativeMod::send_magic_cast_intent(AActor* pawn, std::uint8_t phase, std::uint32_t cast_id, bool repeat) {
  auto& c = combat.local_cast;
  const std::uint16_t spell = items.equipment.readied_spell_id;
  if (!core.options.magic_replication || !is_live_object(pawn) || spell == 0 || cast_id == 0 || phase == 0 ||
      !net.connected || net.playerId == 0)
    return false;
  // With a packet sink in place, the sink's own flag stands in for the ENet peer's connection.
  if (combat.packet_sink ? !combat.sink_peer_connected : (net.enet_peer == nullptr || !enet_peer_connected()))
    return false;
  const SpellDefinition* row = spell_definition_by_id(spell);
  MagicCastIntentPacket p;
  bool aim_control = false;
  std::uint32_t target_id = 0;
  std::array<float, 3> origin{}, aim{1, 0, 0}, target_point{};
  std::uint8_t level = 1;
  float charge = 0;
  const bool ok = EngineGuard::catching(false, [&] {
    const FVector at = pawn->K2_GetActorLocation();
    const auto actor_rotation = pawn->K2_GetActorRotation();
    std::optional<std::array<float, 3>> dir;
    // The controller's rotation is preferred because it is where the player looks; the actor's is
    // the fallback. X is passed as pitch and Y as yaw, matching the fallback call.
    if (auto* controller = read_object_property(pawn, u"Controller"); is_live_object(controller)) {
      if (const auto r = read_vector_property(controller, u"ControlRotation")) {
        dir = aim_direction_from_rotation(r->GetX(), r->GetY());
        aim_control = dir.has_value();
      }
    }
    if (!dir) dir = aim_direction_from_rotation(actor_rotation.GetPitch(), actor_rotation.GetYaw());
    if (!dir) return false;
    aim = *dir;
    const double yaw = actor_rotation.GetYaw() * M_PI / 180.0;
    // Fallback origin near the hand: 55 forward, 24 to the right and 105 up, turned by the actor's
    // yaw. At yaw 0 the offset is (55, 24, 105), at yaw 90 it is (-24, 55, 105).
    origin = {float(at.GetX() + std::cos(yaw) * 55.0 - std::sin(yaw) * 24.0),
              float(at.GetY() + std::sin(yaw) * 55.0 + std::cos(yaw) * 24.0), float(at.GetZ() + 105.0)};
    if (!std::isfinite(origin[0]) || !std::isfinite(origin[1]) || !std::isfinite(origin[2])) return false;
    // The hand socket, when the spell has one and it sits near the actor (a broken mesh reports it far away).
    if (const SpellPresentationRow* presentation = spell_presentation_row(spell);
        presentation != nullptr && presentation->hand_socket != nullptr) {
      const StringType mesh_name[] = {u"CharacterMesh0"};
      UObject* mesh = find_component_by_class_and_name(pawn, u"/Script/Engine.SkeletalMeshComponent", mesh_name);
      if (const auto hand = is_live_object(mesh) ? call_get_socket_location(mesh, presentation->hand_socket)
                                                 : std::nullopt) {
        const double dx = hand->GetX() - at.GetX(), dy = hand->GetY() - at.GetY(), dz = hand->GetZ() - at.GetZ();
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (std::isfinite(d2) && d2 <= 300.0 * 300.0)
          origin = {float(hand->GetX()), float(hand->GetY()), float(hand->GetZ())};
      }
    }
    const double range = (row != nullptr && row->cast_range > 0) ? row->cast_range : 5000.0;
    for (int i = 0; i < 3; ++i) target_point[i] = float(origin[i] + aim[i] * range);
    const bool chargeable = row != nullptr && spell_has_flag(*row, kFlagChargeable);
    // Spells that don't charge are released at full charge and level 1. In the other phases they
    // carry charge 0.
    if (phase == 5 && !chargeable) charge = 1.0F;
    if ((phase == 3 || phase == 5) && chargeable) {
      const auto st = spell_charge_state(spell, c.castStartMs, now_tick(), c.native_level_cap);
      // What was already reported is never taken back within a cast. If Charging sent level 3 and
      // the projectile then caps it at 2, the Release still says 3.
      level = std::max(st.level, c.lastSentLevel);
      charge = std::max(st.charge, c.last_sent_charge);
      c.observedLevel = level;
      c.observedCharge = charge;
    }
    const bool eligible = (row != nullptr && spell_has_flag(*row, kFlagAssist)) || spell == 11;
    // An assisted spell picks its target at CastStart and keeps it for the later phases. Other
    // spells search again in every phase.
    const bool locked = eligible && phase != 2;
    auto& assist = combat.magic_intents.target_assist;
    std::optional<std::array<float, 3>> point;
    if (locked) {
      // A stored target from another cast, or an id of 0, leaves this phase unassisted. Otherwise
      // the point follows the player's proxy, or stays as stored if there is no proxy.
      if (assist.cast_id == cast_id && assist.target_player_id != 0) {
        target_id = assist.target_player_id;
        point = assist.target_point;
        if (PlayerContext* ctx = find_player_context(target_id)) {
          if (AActor* proxy = context_proxy_actor(*ctx)) {
            // A proxy placed at a non-finite point keeps the point stored at CastStart.
            const FVector q = proxy->K2_GetActorLocation();
            const std::array<float, 3> follow{float(q.GetX()), float(q.GetY()), float(q.GetZ() + 90.0)};
            if (std::isfinite(follow[0]) && std::isfinite(follow[1]) && std::isfinite(follow[2])) point = follow;
          }
        }
      }
    } else {
      // Picks the proxy closest to the aim line, not the nearest one. It must lie within about 18
      // degrees (cosine 0.95) and within range. Between cosines 0.96 and 0.99 the second wins even
      // if it is farther away.
      double best = 0.95;
      for (const auto& [id, ctx] : core.player_contexts) {
        if (!ctx) continue;
        AActor* proxy = context_proxy_actor(*ctx);
        if (proxy == nullptr) continue;
        const FVector q = proxy->K2_GetActorLocation();
        const double dx = q.GetX() - origin[0], dy = q.GetY() - origin[1], dz = q.GetZ() + 90.0 - origin[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        // Written as a negation so that a NaN distance is rejected too, and so that the division
        // below can't meet zero.
        if (!(d2 > 1.0) || d2 > range * range) continue;
        const double cosine = (dx * aim[0] + dy * aim[1] + dz * aim[2]) / std::sqrt(d2);
        if (!(cosine >= best)) continue;
        best = cosine;
        target_id = ctx->identity.playerId != 0 ? ctx->identity.playerId : id;
        point = std::array<float, 3>{float(q.GetX()), float(q.GetY()), float(q.GetZ() + 90.0)};
      }
    }
    if (target_id != 0 && point) {
      const double dx = (*point)[0] - origin[0], dy = (*point)[1] - origin[1], dz = (*point)[2] - origin[2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // The aim is bent from the origin to the target. Within one unit the direction would be
      // unreliable, so the player's own aim is kept.
      if (d > 1.0) aim = {float(dx / d), float(dy / d), float(dz / d)};
      target_point = *point;
    } else {
      target_id = 0;
    }
    return true;
  });
  if (!ok) {
    combat.magic_stage = "intent-exception";
    return false;
  }
  std::uint16_t flags = MagicCastIntentPacket::kFlagAlways;
  if (repeat) flags |= MagicCastIntentPacket::kFlagRepeat;
  if (row != nullptr && spell_has_flag(*row, kFlagChargeable)) flags |= MagicCastIntentPacket::kFlagChargeable;
  if (row != nullptr && spell_has_flag(*row, kFlagBit3)) flags |= MagicCastIntentPacket::kFlagCatalogBit3;
  if (target_id != 0) flags |= MagicCastIntentPacket::kFlagTargetAssisted;
  const std::uint64_t now = now_tick();
  auto& m = combat.magic_intents;
  // Skips zero on wrap. The number is taken before sending, so a failed send leaves a gap in the
  // sequence.
  if (++m.intent_sequence == 0) m.intent_sequence = 1;
  p.put_u32(p.kPlayerId, net.playerId);
  p.put_u32(p.kCastId, cast_id);
  p.put_u32(p.kSequence, m.intent_sequence);
  p.put_u64(p.kSenderTickMs, now);
  p.put_u16(p.kSpellId, spell);
  p.put_u8(p.kPhase, phase);
  // Mode 4 marks an assisted target. Otherwise the row's own mode is used, or 2 without a row.
  p.put_u8(p.kTargetingMode, target_id != 0 ? 4 : row != nullptr ? row->mode : 2);
  p.put_u8(p.kLevel, level);
  p.put_u16(p.kFlags, flags);
  p.put_u32(p.kCatalogHash, MagicCastIntentPacket::catalogHash);
  p.put_u32(p.kTargetPlayerId, target_id);
  for (int i = 0; i < 3; ++i) {
    p.put_f32(p.kOrigin + 4 * i, origin[i]);
    p.put_f32(p.kAimDirection + 4 * i, aim[i]);
    p.put_f32(p.kTargetPoint + 4 * i, target_point[i]);
  }
  p.put_f32(p.kCharge, charge);
  // Everything after this runs only for a packet that was sent, so a failed Charging neither
  // starts the 150 ms pause nor raises the last sent level.
  if (!send_combat_packet(p.bytes, 1, true, true)) return false;
  ++m.intentsSent;
  const bool eligible = (row != nullptr && spell_has_flag(*row, kFlagAssist)) || spell == 11;
  // Stored even when no target was found: the 0 replaces the previous cast's target and keeps
  // later phases from picking one up in mid-cast.
  if (phase == 2 && eligible) m.target_assist = {cast_id, target_id, target_point};
  if (phase == 3) {
    c.lastChargingSendMs = now;
    c.lastSentLevel = level;
    c.last_sent_charge = charge;
  }
  const char16_t* name = cast_phase_name(phase);
  combat.magic_stage = "intent-" + std::string(name, name + std::char_traits<char16_t>::length(name));
  write_native_debug_log(u"magic intent: cast=" + decimal_text(cast_id) + u" phase=" + name + u" level=" + decimal_text(level) +
                         u" charge=" + general_text(charge) + u" repeat=" + decimal_text(repeat ? 1 : 0) + u" targetAssist=" +
                         (target_id != 0 ? u"true" : u"false") + u" aimSource=" + (aim_control ? u"control" : u"actor") +
                         u" targetPlayer=" + decimal_text(target_id) + u" origin=(" + general_text(origin[0]) + u"," +
                         general_text(origin[1]) + u"," + general_text(origin[2]) + u") aim=(" + general_text(aim[0]) + u"," +
                         general_text(aim[1]) + u"," + general_text(aim[2]) + u") target=(" + general_text(target_point[0]) + u"," +
                         general_text(target_point[1]) + u"," + general_text(target_point[2]) + u")");
  return true;
}

}  // namespace Brask
