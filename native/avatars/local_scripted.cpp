// The local pawn's server-driven scripted animation: one play per request from
// the position its server start implies, a watchdog over the exact montage it
// started, stops with bounded retries, deferral to every higher-priority local
// state and retry accounting with a deadline per revision.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/work_props.h"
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

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
RC::StringType num_f(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return RC::StringType(buffer, buffer + std::char_traits<char>::length(buffer));
}
// This and narrow() convert character by character, so they keep ASCII text only.
RC::StringType wide(std::string_view s) { return RC::StringType(s.begin(), s.end()); }
std::string narrow(RC::StringViewType s) { return std::string(s.begin(), s.end()); }

// Callers check for a finite length first, since NaN passes through clamp and has no integer
// value. 0.06 s becomes 100 ms and 300 s becomes 120000 ms.
std::uint64_t clamp_duration(double seconds) {
  return static_cast<std::uint64_t>(std::clamp(seconds * 1000.0, 100.0, 120000.0));
}

}  // namespace

void KvoNativeMod::log_local_scripted(RC::StringViewType text) {
  append_feature_log_line(path_join(core.options.runtime_directory, u"scripted-animation.log"), text);
}

// The mesh and instance a scripted montage plays on; null when either is not live.
UObject* KvoNativeMod::local_scripted_instance(UObject*& mesh) {
  mesh = nullptr;
  if (!is_live_object(core.local_pawn)) return nullptr;
  static const RC::StringType kMesh[] = {u"CharacterMesh0"};
  try {
    mesh = find_component_by_class_and_name(core.local_pawn, u"/Script/Engine.SkeletalMeshComponent", kMesh);
  } catch (...) {
    mesh = nullptr;
  }
  if (!is_live_object(mesh)) {
    mesh = nullptr;
    return nullptr;
  }
  // From here on mesh stays set even when the result is null, so callers go by the returned
  // instance.
  UObject* instance = anim_instance_of_mesh(mesh);
  return is_live_object(instance) ? instance : nullptr;
}

// Clearing handled_revision along with the request lets a later request with the same revision
// play.
void KvoNativeMod::reset_local_scripted_request() {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  l.request = ScriptedAnimationRequest{};
  l.request_received = l.next_try = 0;
  l.handled_revision = 0;
}

// Drops the record of the montage without stopping it in the engine; that is up to the caller. It
// also zeroes next_try, play_start, last_seen_playing and replay_failures, so a caller that needs
// one of them copies it before and sets it after. retain_failures keeps the attempt counts and the
// deadline, so a new start of the same revision goes on with what is left of its budget.
void KvoNativeMod::clear_local_scripted_montage(bool count_as_stop, float blend_out_seconds, bool retain_failures) {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  // The work prop is released 50 ms after the blend: 0.15 s gives 200 ms.
  const double delay = std::clamp(static_cast<double>(blend_out_seconds), 0.0, 2.0) * 1000.0 + 50.0;
  queue_work_prop_release(l.work_prop_token, static_cast<std::uint64_t>(delay));
  if (count_as_stop) ++l.stops;
  l.anim_instance = nullptr;
  l.montage = nullptr;
  l.montage_handle = 0;
  l.montage_name.clear();
  l.playing = false;
  l.playing_revision = 0;
  l.duration_ms = 0;
  l.play_start = l.last_seen_playing = 0;
  l.confirm_start = 0;
  l.confirm_count = 0;
  l.not_playing_count = 0;
  l.replay_failures = 0;
  l.loop_replay = false;
  l.watchdog_failures = 0;
  l.watchdog_disabled = false;
  l.pending_stop = ScriptedPendingStop{};
  l.stop_attempts = 0;
  l.next_try = l.next_watch = 0;
  if (!retain_failures) {
    l.failure_revision = 0;
    l.failure_deadline = 0;
    l.total_attempts = 0;
    l.stage_attempts = 0;
    l.last_failed_stage.clear();
  }
}

// Returns true once nothing is tracked any more, which includes giving up after three failed
// attempts, and false while a stop is pending. Without keep_request the request is dropped at once
// in both cases; the pending stop is kept apart from it and the watch still carries it out.
bool KvoNativeMod::stop_local_scripted_animation(float blend_out_seconds, bool keep_request, const RC::CharType* reason) {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  const float blend = std::isfinite(blend_out_seconds) ? std::clamp(blend_out_seconds, 0.0F, 2.0F) : 0.0F;
  const RC::StringType why = reason != nullptr && *reason != 0 ? RC::StringType(reason) : RC::StringType(u"stopped");
  auto& status = avatars.local_scripted_animation_stage;
  const auto finish_request = [&] {
    if (!keep_request) reset_local_scripted_request();
  };
  if (!l.playing && l.montage == nullptr) {
    clear_local_scripted_montage(false, blend, true);
    status = narrow(why);
    finish_request();
    return true;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  // Outside the tick passes no engine call is made. The retry tick of 0 makes the stop due at the
  // next watch.
  if (!core.tick.in_tick && !core.tick.actor_tick_pass_running) {
    l.pending_stop = {true, blend, why, 0};
    status = narrow(why) + "-awaiting-game-thread";
    finish_request();
    return false;
  }
  UObject* mesh = nullptr;
  UObject* instance = local_scripted_instance(mesh);
  // The montage is stopped only on the instance it was started on, and only if its pointer, handle
  // and name still agree, as an address can be reused by another object.
  const bool owner = instance != nullptr && instance == l.anim_instance;
  const bool montage = matches_object_identity(l.montage, l.montage_handle, l.montage_name);
  // Copied now, because clearing the montage zeroes the revision that the log lines need.
  const RC::StringType revision = num(l.playing_revision);
  // A repeated stop during the wait updates the blend and reason but does not use up an attempt.
  if (owner && montage && l.pending_stop.pending && now < l.pending_stop.retry_tick) {
    l.pending_stop.blend_out_s = blend;
    l.pending_stop.reason = why;
    finish_request();
    return false;
  }
  if (owner && montage) {
    if (call_montage_stop(instance, l.montage, blend)) {
      clear_local_scripted_montage(true, blend, true);
      status = narrow(why);
      log_local_scripted(u"stage=" + why + u" scope=local revision=" + revision + u" blend=" + num_f(blend));
      finish_request();
      return true;
    }
    ++l.stop_failures;
    ++l.stop_attempts;
    // Copied before the clear below resets the counter. The first failure waits 100 ms, the second
    // 250 ms, and the third gives up.
    const std::uint8_t attempt = l.stop_attempts;
    const bool terminal = attempt >= 3;
    const std::uint64_t delay = terminal ? 0 : attempt == 1 ? 100 : 250;
    const RC::StringType word = why + (terminal ? u"-terminal" : u"-retry");
    status = narrow(word);
    log_local_scripted(u"stage=" + word + u" scope=local revision=" + revision + u" blend=" + num_f(blend) +
                       u" attempt=" + num(attempt) + u" retryMs=" + num(delay));
    // The montage is forgotten here although the engine did not confirm the stop, so the state
    // does not stay blocked by it.
    if (terminal) {
      clear_local_scripted_montage(true, blend, true);
      status = narrow(word);
      finish_request();
      return true;
    }
    l.pending_stop = {true, blend, why, now + delay};
    finish_request();
    return false;
  }
  clear_local_scripted_montage(true, blend, true);
  const RC::StringType word = why + u"-owner-lost";
  status = narrow(word);
  log_local_scripted(u"stage=" + word + u" scope=local revision=" + revision + u" ownerMatch=" +
                     num(owner ? 1 : 0) + u" montageMatch=" + num(montage ? 1 : 0));
  finish_request();
  return true;
}

// Counts a failed start of the current revision, then sets the next try or ends the revision. It
// ends at 15 s after the first failure, at the 32nd attempt in all or at the 12th in a row at one
// stage, whichever comes first. With a base of 250 ms the waits are 250, 500, 1000 and then 2000
// ms each, so the deadline comes first, at about the eleventh attempt.
void KvoNativeMod::schedule_local_scripted_retry(const RC::CharType* stage, double base_delay_ms) {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  const RC::StringType name = stage != nullptr && *stage != 0 ? RC::StringType(stage) : RC::StringType(u"visual-failed");
  const std::uint64_t now = Platform::tick_count_ms();
  const std::uint32_t revision = l.request.revision();
  if (revision != l.failure_revision) {
    l.failure_revision = revision;
    l.failure_deadline = 0;
    l.total_attempts = 0;
    l.stage_attempts = 0;
    l.last_failed_stage.clear();
  }
  if (l.failure_deadline == 0) l.failure_deadline = now + 15000;
  // Another stage starts its own backoff, but the total and the deadline run on, so alternating
  // stages cannot retry without end.
  if (name != l.last_failed_stage) {
    l.last_failed_stage = name;
    l.stage_attempts = 0;
  }
  if (l.total_attempts < 0xFFFFFFFFU) ++l.total_attempts;
  if (l.stage_attempts < 255) ++l.stage_attempts;
  RC::StringType word;
  std::uint64_t retry = 0;
  if (now < l.failure_deadline && l.total_attempts < 32 && l.stage_attempts < 12) {
    const double base = std::isfinite(base_delay_ms) ? std::max(base_delay_ms, 0.0) : 0.0;
    const double backoff = std::min(base * static_cast<double>(1U << std::min<unsigned>(l.stage_attempts - 1U, 3U)), 2000.0);
    // Capped at the deadline, so a last try can still happen there; if that fails too, the other
    // branch ends the revision.
    l.next_try = std::min(l.failure_deadline, now + static_cast<std::uint64_t>(backoff));
    retry = l.next_try - now;
    word = name + u"-retry";
  } else {
    // With the revision marked as handled, the watch passes over it until the request carries
    // another one.
    l.handled_revision = revision;
    l.next_try = 0;
    l.loop_replay = false;
    word = name + u"-terminal";
  }
  avatars.local_scripted_animation_stage = narrow(word);
  const std::uint64_t remaining = l.failure_deadline > now ? l.failure_deadline - now : 0;
  log_local_scripted(u"stage=" + word + u" scope=local revision=" + num(revision) + u" totalAttempt=" +
                     num(l.total_attempts) + u" stageAttempt=" + num(l.stage_attempts) + u" retryMs=" + num(retry) +
                     u" deadlineRemainingMs=" + num(remaining));
}

void KvoNativeMod::stop_local_scripted_for_session_reset() {
  const LocalScriptedAnimationState& l = avatars.local_scripted;
  // The blend is chosen before the stop, because the stop resets the request it may come from.
  float blend = 0.15F;
  if (l.pending_stop.pending) {
    blend = l.pending_stop.blend_out_s;
  } else if (l.request.blend_out_ms() != 0) {
    blend = static_cast<float>(l.request.blend_out_ms()) / 1000.0F;
  }
  const bool done = stop_local_scripted_animation(blend, false, u"session-reset");
  avatars.local_scripted_animation_stage = done ? "session-reset" : "session-reset-stop-pending";
}

bool KvoNativeMod::local_scripted_yields() const {
  const LocalLifeVisual& life = avatars.local_life;
  const LocalActionState& la = combat.local_action;
  const std::uint64_t now = Platform::tick_count_ms();
  // A dirty life visual counts even before its montage has started, so a scripted one cannot slip
  // in between.
  if (life.life_state != 0 || life.dirty || life.active) return true;
  if (items.task_active || la.actionType != 0 || la.inCombat != 0) return true;
  if (combat.local_cast.activeCastId != 0 || combat.local_cast.releasePendingMs != 0) return true;
  if (la.weapon == 7 || la.weapon == 8 || la.weapon == 9) return true;
  if (la.hitRootMotionOverrideActive != 0 || now < net.freeze.combatControlLockedUntilMs) return true;
  const LocalKnockbackRelease& kb = avatars.local_knockback;
  if (kb.pending != 0 || now < kb.end_time) return true;
  // Without a live module or a readable state, this check does not hold the animation back.
  if (UObject* loco = la.locomotion_module; is_live_object(loco)) {
    if (const auto state = read_byte_property(loco, u"m_MovementState")) {
      switch (*state) {
        case 2: case 3: case 4: case 5: case 6: case 9: case 11: case 12: return true;
        default: break;
      }
    }
  }
  return false;
}

void KvoNativeMod::watch_local_scripted_animation() {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  const std::uint64_t now = Platform::tick_count_ms();
  // 1. A stop that waits.
  if (l.pending_stop.pending) {
    // The pending stop is handled before the request is looked at, because it can outlive its
    // request, as after a session reset. Once it completes, the same pass goes on and may start
    // what is requested now.
    if (now < l.pending_stop.retry_tick) return;
    // Copied, since the stop clears or replaces pending_stop while the text is still in use.
    const RC::StringType reason = l.pending_stop.reason.empty() ? RC::StringType(u"stop-retry") : l.pending_stop.reason;
    l.pending_stop.pending = false;
    if (!stop_local_scripted_animation(l.pending_stop.blend_out_s, true, reason.c_str())) return;
  }
  // 2. Nothing requested.
  const ScriptedAnimationRequest& r = l.request;
  if (r.player_id() == 0 || r.revision() == 0 || (r.flags() & ScriptedAnimationRequest::kFlagPlay) == 0) return;
  // 3. Higher priority.
  if (local_scripted_yields()) {
    // The request is kept, so the animation can come back once the pawn is free, at the position
    // that the elapsed time gives.
    if (l.playing) stop_local_scripted_animation(0.15F, true, u"deferred-higher-priority-visual");
    if (now >= l.next_try) {
      ++l.deferrals;
      l.next_try = now + 250;
    }
    return;
  }
  // 4, 5.
  if (l.handled_revision == r.revision()) return;
  if (!l.playing && now < l.next_try) return;
  const ScriptedAnimationDefinition* def = scripted_animation_by_id(r.animation_id());
  if (def == nullptr) {
    schedule_local_scripted_retry(u"catalog-entry-missing", 1000);
    return;
  }
  if (l.playing) {
    // True comes back only for a loop to be replayed, which then starts in this same pass.
    if (!watch_local_scripted_montage(*def)) return;
  }
  play_local_scripted_montage(*def);
}

// The watchdog; true when the montage must be played again this tick.
bool KvoNativeMod::watch_local_scripted_montage(const ScriptedAnimationDefinition&) {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  const std::uint64_t now = Platform::tick_count_ms();
  const std::uint32_t revision = l.request.revision();
  if (l.watchdog_disabled || now < l.next_watch) return false;
  l.next_watch = now + 100;
  UObject* mesh = nullptr;
  UObject* instance = local_scripted_instance(mesh);
  const bool owner = instance != nullptr && instance == l.anim_instance;
  if (!owner || !matches_object_identity(l.montage, l.montage_handle, l.montage_name)) {
    queue_work_prop_release(l.work_prop_token, 50);
    const std::uint64_t start = l.play_start, seen = l.last_seen_playing;
    // The clear has to come before the retry is scheduled, as it zeroes next_try.
    clear_local_scripted_montage(false, 0, true);
    l.play_start = start;
    l.last_seen_playing = seen;
    schedule_local_scripted_retry(u"owner-changed-rebind", 100);
    return false;
  }
  const std::optional<bool> playing = call_montage_is_playing(instance, l.montage);
  auto& status = avatars.local_scripted_animation_stage;
  if (!playing) {
    l.confirm_start = 0;
    l.confirm_count = 0;
    // An unanswered query says nothing about the montage, so it is not counted as a miss. Failures
    // one to four wait 100, 200, 400 and 800 ms. The fifth turns the watchdog off, but the montage
    // stays on record so that it can still be stopped.
    if (l.watchdog_failures < 255) ++l.watchdog_failures;
    if (l.watchdog_failures < 5) {
      l.next_watch = now + (100ULL << std::min<unsigned>(l.watchdog_failures - 1U, 3U));
      status = "watchdog-unavailable-retry";
    } else {
      l.watchdog_disabled = true;
      l.next_watch = 0;
      status = "watchdog-unavailable-disabled";
      log_local_scripted(u"stage=watchdog-unavailable-disabled scope=local revision=" + num(revision) +
                         u" consecutiveFailures=" + num(l.watchdog_failures) + u" exactStopRetained=1");
    }
    return false;
  }
  l.watchdog_failures = 0;
  l.watchdog_disabled = false;
  if (*playing) {
    l.not_playing_count = 0;
    l.loop_replay = false;
    l.last_seen_playing = now;
    // One sighting is enough only when this revision has no failure or replay behind it.
    const bool fresh = revision != l.failure_revision && l.total_attempts == 0 && l.replay_failures == 0;
    if (fresh) {
      l.confirm_start = 0;
      l.confirm_count = 0;
      status = "playing-confirmed";
      return false;
    }
    if (l.confirm_start == 0) l.confirm_start = now;
    if (l.confirm_count < 255) ++l.confirm_count;
    // After a failure, the counts are forgiven only after 1000 ms and five sightings without a
    // break. Otherwise a montage that starts and dies at once would renew its budget each time.
    if (now - l.confirm_start >= 1000 && l.confirm_count >= 5) {
      l.failure_revision = 0;
      l.failure_deadline = 0;
      l.total_attempts = 0;
      l.stage_attempts = 0;
      l.last_failed_stage.clear();
      l.replay_failures = 0;
      l.confirm_start = 0;
      l.confirm_count = 0;
      status = "playing-stable";
    } else {
      status = "playing-confirming";
    }
    return false;
  }
  l.confirm_start = 0;
  l.confirm_count = 0;
  ++l.not_playing_count;
  const bool looping = (l.request.flags() & ScriptedAnimationRequest::kFlagLoop) != 0;
  if (looping) {
    // A sighting resets the count, and two misses are let pass. At one check per 100 ms the replay
    // comes with the third, some 200 to 300 ms after the loop stopped.
    if (l.not_playing_count < 3) {
      status = "loop-watchdog-debounce";
      return false;
    }
    // The loop is given up when it was not seen playing for 8 s or when three replays did not
    // hold. A replay is counted when it is tried, and the count returns to 0 once playback is
    // stable.
    const bool stale = now - l.last_seen_playing >= 8000;
    if (stale || l.replay_failures >= 3) {
      const std::uint32_t failures = l.replay_failures;
      clear_local_scripted_montage(false, 0, false);
      l.handled_revision = revision;
      status = "loop-watchdog-terminal";
      log_local_scripted(u"stage=loop-watchdog-terminal scope=local revision=" + num(revision) +
                         u" replayFailures=" + num(failures) + u" noProgress=" + num(stale ? 1 : 0));
      return false;
    }
    // The clear would wipe these. replay_failures has to survive so that the limit of three holds
    // across replays, and the kept token stops the play step from tracking the work prop a second
    // time.
    const std::uint64_t start = l.play_start, seen = l.last_seen_playing;
    const std::uint32_t failures = l.replay_failures;
    const std::uint64_t token = l.work_prop_token;
    l.work_prop_token = 0;  // the replay keeps the work prop's tracking
    clear_local_scripted_montage(false, 0, true);
    l.work_prop_token = token;
    l.play_start = start;
    l.last_seen_playing = seen;
    l.replay_failures = failures;
    l.next_try = 0;
    l.loop_replay = true;
    status = "loop-watchdog-restart";
    return true;
  }
  // A one-shot is done after five misses without a sighting, but not within its first second: one
  // of 0.4 s is held until 1000 ms, one of 3 s ends at about 3.5 s.
  if (now - l.play_start >= 1000 && l.not_playing_count >= 5) {
    clear_local_scripted_montage(false, 0, false);
    l.handled_revision = revision;
    status = "one-shot-complete";
    log_local_scripted(u"stage=one-shot-complete scope=local revision=" + num(revision) +
                       u" reason=watchdog-debounced");
  } else {
    status = "one-shot-watchdog-debounce";
  }
  return false;
}

// Failures up to and including the play call go to the retry accounting, each under its own stage
// name. The montage is recorded as playing only after the engine has started it and a weak handle
// to it is held, since later checks and stops depend on that record.
void KvoNativeMod::play_local_scripted_montage(const ScriptedAnimationDefinition& def) {
  LocalScriptedAnimationState& l = avatars.local_scripted;
  const std::uint64_t now = Platform::tick_count_ms();
  const std::uint32_t revision = l.request.revision();
  auto& status = avatars.local_scripted_animation_stage;
  if (l.handled_revision == revision || now < l.next_try) return;
  UObject* mesh = nullptr;
  UObject* instance = local_scripted_instance(mesh);
  if (instance == nullptr || is_anim_single_node_instance(instance)) {
    schedule_local_scripted_retry(u"mesh-or-anim-waiting", 250);
    return;
  }
  const RC::StringType path = wide(def.montage_path);
  UObject* montage = load_object_by_soft_path(path.c_str());
  const RC::StringType full = is_live_object(montage) ? describe_object_full_name(montage) : RC::StringType();
  // A failed load leaves full empty, which fails the same prefix test as an asset of another
  // class.
  if (full.rfind(u"AnimMontage ", 0) != 0 || !is_live_object(mesh)) {
    schedule_local_scripted_retry(u"montage-load-or-skeleton", 750);
    return;
  }
  std::uint64_t duration = 1000;
  if (const auto length = read_real_property(montage, u"SequenceLength"); length && std::isfinite(*length) && *length > 0.05)
    duration = clamp_duration(*length);
  std::uint64_t start = l.request_received != 0 ? l.request_received : now;
  if (items.server_clock_offset_valid) {
    std::uint64_t server_start = 0;
    std::memcpy(&server_start, l.request.bytes.data() + ScriptedAnimationRequest::kServerStartMs, 8);
    const double mapped = static_cast<double>(server_start) + items.server_clock_offset_ms;
    // A start up to 1 s in the future is accepted and pulled back to now. With now at 50000, a
    // mapped 48500 gives 1500 ms elapsed, 50600 gives 0, and 51500 is refused, which leaves the
    // time the request arrived.
    if (std::isfinite(mapped) && mapped >= 0 && mapped <= static_cast<double>(now + 1000))
      start = std::min<std::uint64_t>(static_cast<std::uint64_t>(mapped), now);
  }
  const std::uint64_t elapsed = now > start ? now - start : 0;
  const bool looping = (l.request.flags() & ScriptedAnimationRequest::kFlagLoop) != 0;
  // A one-shot of 2000 ms reached 2500 ms after its start is already over, so it is marked as
  // handled and not played.
  if (!looping && elapsed >= duration) {
    l.handled_revision = revision;
    status = "one-shot-expired-before-play";
    return;
  }
  const float position = compute_animation_position(static_cast<std::int64_t>(elapsed), duration, def.loop_start_s, looping);
  const bool replay = l.loop_replay;
  // Counted before the play call, so a replay that fails to start uses up one of the three as
  // well.
  if (replay) ++l.replay_failures;
  if (l.request.animation_id() == 25 && l.work_prop_token == 0)
    l.work_prop_token = start_work_prop_tracking(mesh, l.request.player_id(), revision, core.options.runtime_directory);
  float played = 0;
  if (!call_montage_play(instance, montage, 1.0F, position, true, played)) {
    queue_work_prop_release(l.work_prop_token, 50);
    // loop_replay stays set after a failed try, so the next one counts as a replay too, until the
    // third ends the revision.
    if (replay && l.replay_failures >= 3) {
      l.handled_revision = revision;
      l.next_try = 0;
      l.loop_replay = false;
      status = "loop-replay-terminal";
      log_local_scripted(u"stage=loop-replay-terminal scope=local revision=" + num(revision) + u" replayFailures=" +
                         num(l.replay_failures));
      return;
    }
    schedule_local_scripted_retry(replay ? u"loop-replay-play" : u"montage-play", 250);
    return;
  }
  if (std::isfinite(played) && played > 0.05F) duration = clamp_duration(played);
  const WeakObjectHandle handle = to_weak_object_handle(montage);
  // Without a handle the montage could not be recognised later, and so not stopped either. It is
  // stopped right away, while the pointer is known to be good, and the revision is not tried
  // again.
  if (handle == 0) {
    queue_work_prop_release(l.work_prop_token, 50);
    const bool stopped = call_montage_stop(instance, montage, 0);
    if (!stopped) ++l.stop_failures;
    l.handled_revision = revision;
    l.next_try = 0;
    l.loop_replay = false;
    status = "montage-handle-capture-terminal";
    log_local_scripted(u"stage=montage-handle-capture-terminal scope=local revision=" + num(revision) +
                       u" exactStop=" + num(stopped ? 1 : 0));
    return;
  }
  l.anim_instance = instance;
  l.montage = montage;
  l.montage_handle = handle;
  l.montage_name = full;
  l.duration_ms = duration;
  l.playing = true;
  l.playing_revision = revision;
  // A replay keeps the start of the first play, which the watchdog put back after its clear.
  if (!replay) l.play_start = now;
  l.last_seen_playing = now;
  l.confirm_start = 0;
  l.confirm_count = 0;
  l.not_playing_count = 0;
  l.pending_stop = ScriptedPendingStop{};
  l.stop_attempts = 0;
  l.loop_replay = false;
  l.next_try = 0;
  l.next_watch = now + 100;
  status = "playing";
  ++l.montages_started;
  const RC::StringType text = u"revision=" + num(revision) + u" alias=" + wide(def.text_id) + u" looped=" +
                              num(looping ? 1 : 0) + u" start=" + num_f(position) + u" durationMs=" + num(duration);
  write_native_debug_log(u"scripted animation local visual started " + text);
  log_local_scripted(u"stage=visual-started scope=local " + text);
}

}  // namespace Brask
