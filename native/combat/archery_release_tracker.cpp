// Turns the local archery states, seen once per tick, into at most one release
// edge per shot: a release state after a draw, or a draw state that jumps
// straight to a nock state (the release fell between two ticks).
#include <cstdint>

#include "native/combat/ranged_records.h"

namespace Brask {

namespace {

constexpr std::uint8_t kBow = 7, kCrossbow = 8, kCancel = 12;

bool is_release(std::uint8_t kind, std::uint8_t raw) {
  return kind == kBow ? (raw == 9 || raw == 10) : (kind == kCrossbow && raw == 21);
}
bool is_draw(std::uint8_t raw) {
  switch (raw) {
    case 3: case 4: case 5: case 6: case 7: case 8: case 11: case 13: case 15: case 16: case 17: case 18: case 20:
      return true;
    default:
      return false;
  }
}
bool is_nock(std::uint8_t kind, std::uint8_t raw) {
  return kind == kBow ? (raw == 14 || raw == 19) : (kind == kCrossbow && (raw == 22 || raw == 23));
}
// The draw states a fast edge may come from (3, "Relaxed", is not one).
bool is_fast_edge_source(std::uint8_t raw) { return raw != 3 && is_draw(raw); }

void next_generation(ArcheryReleaseTracker& t) {
  ++t.generation;
  if (t.generation == 0) t.generation = 1;
}
// A new shot is drawn: armed, not yet reported.
void arm(ArcheryReleaseTracker& t) {
  next_generation(t);
  t.armed = true;
  t.fired = false;
  t.ready = false;
  t.fired_latch = false;
  t.can_release = true;
  t.arrow_swapped = false;
}
void record_arrow(ArcheryReleaseTracker& t, std::uint64_t arrow) {
  t.arrow = arrow;
  t.has_arrow = true;
}

}  // namespace

void reset_archery_release_tracker(ArcheryReleaseTracker& tracker, std::uint8_t weapon_kind, bool keep_fired_latch) {
  const bool latch = keep_fired_latch && tracker.fired_latch && tracker.weapon_kind == weapon_kind;
  const std::uint64_t generation = tracker.generation;
  tracker = ArcheryReleaseTracker{};
  tracker.generation = generation;
  tracker.weapon_kind = weapon_kind;
  tracker.last_raw = 255;
  tracker.ready = true;
  tracker.can_release = true;
  tracker.fired_latch = latch;
}

std::uint8_t advance_archery_release_tracker(ArcheryReleaseTracker& t, const ArcheryReleaseSample& s) {
  const std::uint8_t kind = s.weapon_kind, raw = s.raw_state;
  if (t.weapon_kind != 0 && t.weapon_kind != kind) reset_archery_release_tracker(t, kind, false);
  const bool ranged = kind == kBow || kind == kCrossbow;
  if (!ranged || !s.ranged_active || raw < 3 || raw > 23 || raw == kCancel) {
    reset_archery_release_tracker(t, kind, ranged && raw > 2);
    t.initialized = true;
    t.last_raw = raw;
    t.can_release = raw != kCancel;
    if (s.component_live) record_arrow(t, s.arrow);
    return 0;
  }
  const std::uint64_t prev_arrow = t.arrow;
  const std::uint8_t prev_raw = t.last_raw;
  const bool was_init = t.initialized;
  const bool arrow_changed = s.component_live && t.has_arrow && s.arrow != prev_arrow;
  t.initialized = true;
  t.weapon_kind = kind;

  const bool fast = is_nock(kind, raw) && !is_release(kind, raw) && !is_draw(raw) && was_init && t.armed &&
                    !t.fired && raw != prev_raw && is_fast_edge_source(prev_raw);
  bool release = false;
  if (!fast && is_release(kind, raw)) {
    if (t.armed && !t.fired) {
      release = true;
    } else if (!t.armed && !t.fired && t.ready && t.can_release && !t.fired_latch) {
      next_generation(t);  // a release without a draw seen starts its own shot
      release = true;
    }
  }
  if (fast || release) {
    t.armed = false;
    t.fired = true;
    t.ready = true;
    t.fired_latch = true;
    t.can_release = false;
    t.arrow_swapped = fast && s.arrow != 0;
    t.last_raw = raw;
    if (s.component_live) record_arrow(t, s.arrow);
    t.edge_generation = t.generation;
    t.edge_kind = fast ? 2 : 1;
    if (fast && kind == kBow && (raw == 14 || raw == 19)) arm(t);  // the next arrow is nocked at once
    return t.edge_kind;
  }

  const bool draw = is_draw(raw);
  if (kind == kBow && (raw == 14 || raw == 19) && (t.fired || t.fired_latch)) {
    arm(t);
  } else if (draw) {
    if (!(t.armed && !t.fired && !t.ready))
      arm(t);
    else if (arrow_changed && prev_arrow != 0 && s.arrow != 0)
      next_generation(t);  // another arrow drawn while the first was never reported
  } else if (t.ready && arrow_changed) {
    t.arrow_swapped = true;
  }
  t.last_raw = raw;
  if (s.component_live) {
    if (draw && t.armed && t.has_arrow && s.arrow == 0)
      t.has_arrow = true;
    else
      record_arrow(t, s.arrow);
  }
  return 0;
}

}  // namespace Brask
