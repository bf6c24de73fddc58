// The mod's entry points of the movement intake: player selection, counters and
// the first-snapshot log line around the pure intake.
#include <string>

#include "native/avatars/movement_intake.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

// The fraction is cut toward zero, so 12.9 logs as "12". Copying character by character into the
// wide string works because the text holds nothing but digits and a possible minus sign. The value
// must fit a long long.
RC::StringType wide_number(double v) {
  const std::string text = std::to_string(static_cast<long long>(v));
  return RC::StringType(text.begin(), text.end());
}

}  // namespace

bool KvoNativeMod::apply_movement_snapshot(std::span<const std::uint8_t> packet) {
  const auto fields = decode_movement_snapshot(packet);
  if (!fields) return false;
  // Id 0 and the local player's own id share the selfPackets counter and stop here, before a
  // context is selected for them.
  if (fields->player_id == 0 || fields->player_id == net.playerId) {
    ++avatars.intake.selfPackets;
    return false;
  }
  // The service round selects the player before it applies: that selection
  // is the context a second lookup would find.
  const bool selected = core.selected_context != nullptr && core.selected_player_id == fields->player_id;
  if (!selected && !select_player_context(fields->player_id, true)) return false;
  PlayerContext& context = current_player_context();
  // Read before the intake runs, so it describes the stream as the packet found it. A refused
  // non-finite snapshot leaves the flag at 0, and the next good one still counts as first.
  const bool first = !context.server_timeline.remoteSnapshotSeen;
  const IntakeClock clock{monotonic_now_ms(), Platform::tick_count_ms(), game_thread_tick_counter(),
                          core.options.fixed_render_delay};
  switch (apply_enet_snapshot_fields(context, *fields, clock)) {
    case IntakeResult::kApplied:
      break;
    case IntakeResult::kStale:
      ++avatars.intake.outOfOrderPackets;
      return false;
    case IntakeResult::kNonFinite:
    // A missing position shares the non-finite counter on this path, while the JSON path below
    // refuses it without counting.
    case IntakeResult::kMissingPosition:
      ++avatars.intake.nonFiniteSnapshots;
      return false;
  }
  ++avatars.intake.appliedSnapshots;
  if (first) {
    // A new stream: a spawn that failed before is tried again at once.
    avatars.proxy_spawns.forget(fields->player_id);
    context.snapshot_arrival.firstSnapshotReceivedMs = static_cast<double>(clock.ticks);
    const double lifecycle = context.lifecycle.lifecycleReceivedMs;
    // The delay is 0 when no lifecycle time is set or when it lies after this tick. Lifecycle 1000
    // at tick 1250 gives 250, and lifecycle 1300 gives 0.
    const double delay =
        (lifecycle > 0 && lifecycle <= static_cast<double>(clock.ticks)) ? static_cast<double>(clock.ticks) - lifecycle : 0;
    RC::StringType line = STR("ENet first remote snapshot accepted player=");
    line += wide_number(fields->player_id);
    line += STR(" sequence=");
    line += wide_number(fields->sequence);
    line += STR(" lifecycleDelayMs=");
    line += wide_number(delay);
    write_native_debug_log(line);
  }
  return true;
}

// Works on the context that is already current: nothing here selects a player or compares ids, so
// the caller has to select the right one first.
bool KvoNativeMod::apply_json_snapshot(const JsonSnapshotFields& fields) {
  PlayerContext& context = current_player_context();
  const bool first = !context.server_timeline.remoteSnapshotSeen;
  const IntakeClock clock{monotonic_now_ms(), Platform::tick_count_ms(), game_thread_tick_counter(),
                          core.options.fixed_render_delay};
  switch (apply_json_snapshot_fields(context, fields, clock)) {
    case IntakeResult::kApplied:
      ++avatars.intake.appliedSnapshots;
      if (first) avatars.proxy_spawns.forget(context.identity.playerId);
      return true;
    case IntakeResult::kNonFinite:
      ++avatars.intake.nonFiniteSnapshots;
      return false;
    case IntakeResult::kStale:
      ++avatars.intake.outOfOrderPackets;
      return false;
    case IntakeResult::kMissingPosition:
      return false;
  }
  return false;
}

void KvoNativeMod::update_receive_timing(double interval_ms) {
  update_receive_timing_of(current_player_context(), interval_ms, core.options.fixed_render_delay);
}

void KvoNativeMod::update_locomotion_chain() {
  // Takes its own clock readings, so a chain update is not tied to the arrival of a snapshot.
  update_locomotion_chain_of(current_player_context(), monotonic_now_ms(), game_thread_tick_counter());
}

}  // namespace Brask
