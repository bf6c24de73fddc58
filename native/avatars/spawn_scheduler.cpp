/*
 * Rations spawn attempts among waiting players. The first may_attempt call with a different tick
 * number makes begin_tick reserve slots for due players that asked in the last tick seen. Later
 * calls in that tick spend those slots or whatever is left over. The caller then reports through
 * record_result, which drops the entry or sets its next due time.
 */
#include "native/avatars/spawn_scheduler.h"

#include <algorithm>

namespace Brask {

void ProxySpawnScheduler::begin_tick(std::uint64_t tick, double now_ms) {
  const bool had_previous = tick_started_;
  const std::uint64_t previous = tick_;
  tick_started_ = true;
  tick_ = tick;
  attempts_ = 0;
  plan_size_ = 0;
  if (!had_previous || entries_.empty()) return;
  // One pass around the turn order, starting after the last player served.
  auto start = cursor_set_ ? entries_.upper_bound(cursor_) : entries_.begin();
  // The cursor need not still be in the map, since upper_bound finds the next higher id anyway.
  auto it = start;
  for (std::size_t seen = 0; seen < entries_.size() && plan_size_ < kAttemptsPerTick; ++seen) {
    if (it == entries_.end()) it = entries_.begin();
    const Entry& e = it->second;
    if (e.asked_tick == previous && now_ms >= e.due_ms) plan_[static_cast<std::size_t>(plan_size_++)] = it->first;
    ++it;
  }
}

ProxySpawnScheduler::Entry* ProxySpawnScheduler::entry_for(std::uint32_t player) {
  auto it = entries_.find(player);
  if (it != entries_.end()) return &it->second;
  if (entries_.size() >= kMaxTrackedPlayers) {
    // Players that stopped asking make room; those still waiting keep their place.
    std::erase_if(entries_, [this](const auto& kv) { return kv.second.asked_tick + 1 < tick_; });
    if (entries_.size() >= kMaxTrackedPlayers) return nullptr;
  }
  return &entries_[player];
}

bool ProxySpawnScheduler::planned(std::uint32_t player) const {
  return std::find(plan_.begin(), plan_.begin() + plan_size_, player) != plan_.begin() + plan_size_;
}

void ProxySpawnScheduler::unplan(std::uint32_t player) {
  auto end = plan_.begin() + plan_size_;
  auto it = std::find(plan_.begin(), end, player);
  if (it == end) return;
  // Closes the gap, so the first plan_size_ elements remain exactly the pending turns.
  std::rotate(it, it + 1, end);
  --plan_size_;
}

bool ProxySpawnScheduler::may_attempt(std::uint32_t player, std::uint64_t tick, double now_ms) {
  if (!tick_started_ || tick != tick_) begin_tick(tick, now_ms);
  Entry* e = entry_for(player);
  if (e == nullptr) {
    ++refused_over_bound_;
    return false;
  }
  // Stamped before the refusals below, so a player turned away now can be planned next tick.
  e->asked_tick = tick;
  if (now_ms < e->due_ms || attempts_ >= kAttemptsPerTick) return false;
  // Another player's turn comes first unless a slot is left over beside it.
  if (planned(player)) {
    // Moves the slot from reserved to used: attempts 0 plus plan 2 becomes 1 plus 1, still
    // blocking unplanned players.
    unplan(player);
  } else if (attempts_ + plan_size_ >= kAttemptsPerTick) {
    return false;
  }
  ++attempts_;
  cursor_ = player;
  cursor_set_ = true;
  return true;
}

void ProxySpawnScheduler::record_result(std::uint32_t player, bool spawned, double now_ms) {
  if (spawned) {
    entries_.erase(player);
    return;
  }
  Entry* e = entry_for(player);
  if (e == nullptr) {
    ++refused_over_bound_;
    return;
  }
  // Zero marks no earlier failure and gives 250; 4000 would double to 8000 and is cut to 5000.
  e->delay_ms = e->delay_ms <= 0 ? kFirstRetryDelayMs : std::min(e->delay_ms * 2.0, kMaxRetryDelayMs);
  e->due_ms = now_ms + e->delay_ms;
}

void ProxySpawnScheduler::forget(std::uint32_t player) {
  entries_.erase(player);
  // Frees a turn still reserved this tick for another player.
  unplan(player);
}

double ProxySpawnScheduler::retry_delay_ms(std::uint32_t player) const {
  auto it = entries_.find(player);
  return it == entries_.end() ? 0.0 : it->second.delay_ms;
}

}  // namespace Brask
