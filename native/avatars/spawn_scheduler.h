// Which remote players may try a proxy spawn now. A failed spawn waits for its
// player (250 ms, doubling to 5 s), and at most two spawns are tried per tick
// over all players, taking turns in id order after the last one served, so a
// missing class or a full world costs a bounded part of each frame however
// many players wait. Pure: player ids, tick numbers and times in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace Brask {

class ProxySpawnScheduler {
 public:
  static constexpr int kAttemptsPerTick = 2;
  static constexpr double kFirstRetryDelayMs = 250.0;
  static constexpr double kMaxRetryDelayMs = 5000.0;
  // As many as the mod holds player contexts; a further id is refused.
  static constexpr std::size_t kMaxTrackedPlayers = 1024;

  // Asked by a player whose proxy is missing, once per update; true when it may
  // try a spawn now. A new tick number starts a new budget.
  bool may_attempt(std::uint32_t player, std::uint64_t tick, double now_ms);
  // The outcome of the attempt `may_attempt` allowed: a success forgets the
  // player, a failure holds it back for the next, longer delay.
  void record_result(std::uint32_t player, bool spawned, double now_ms);
  // A new snapshot stream or a player gone: nothing of its back-off is kept.
  void forget(std::uint32_t player);

  // The delay the player waits after its last failure (0: none held).
  double retry_delay_ms(std::uint32_t player) const;
  std::size_t tracked() const { return entries_.size(); }
  std::uint32_t refused_over_bound() const { return refused_over_bound_; }

 private:
  struct Entry {
    double due_ms = 0;
    double delay_ms = 0;
    std::uint64_t asked_tick = 0;
  };
  void begin_tick(std::uint64_t tick, double now_ms);
  Entry* entry_for(std::uint32_t player);
  bool planned(std::uint32_t player) const;
  void unplan(std::uint32_t player);

  std::map<std::uint32_t, Entry> entries_;  // ordered: the turn order
  bool tick_started_ = false;
  std::uint64_t tick_ = 0;
  int attempts_ = 0;
  // The players whose turn this tick is: the next due ones after the cursor
  // that asked in the tick before.
  std::array<std::uint32_t, kAttemptsPerTick> plan_{};
  int plan_size_ = 0;
  bool cursor_set_ = false;
  std::uint32_t cursor_ = 0;
  std::uint32_t refused_over_bound_ = 0;
};

}  // namespace Brask
