// The per-round store of movement snapshots: the newest per player, in first
// insertion order, applied once after the event loop; and the close-request
// schedule of a terminal disconnect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Brask {

enum class CoalesceResult : std::uint8_t { Stored, SelfPacket, OutOfOrder, Malformed };

class SnapshotCoalescer {
 public:
  struct Entry {
    std::uint32_t player_id = 0;
    std::uint32_t sequence = 0;
    std::array<std::uint8_t, 67> packet{};
  };

  SnapshotCoalescer() = default;
  // Starts empty on the room an earlier round's entries left, so a round
  // does not grow its store again from nothing.
  explicit SnapshotCoalescer(std::vector<Entry> room) : entries_(std::move(room)) { entries_.clear(); }

  // `remote_sequence` is the player context's last applied sequence (-1: none yet).
  CoalesceResult offer(std::span<const std::uint8_t> packet, std::uint32_t local_id, double remote_sequence);
  // A despawn later in the round drops the player's entry.
  void remove(std::uint32_t player_id);
  // What to apply after the loop, in insertion order. A round that reset the
  // session (a DISCONNECT, a refused handshake) or latched a terminal
  // disconnect applies nothing: those players belong to a session that is gone.
  std::vector<Entry> take(bool session_reset, bool terminal_latched);
  bool empty() const { return entries_.empty(); }

 private:
  // Where each player's entry stands (its index + 1, 0 free), open-addressed
  // by id: a burst of the whole roster is a probe an offer, not a walk of
  // the entries. Past half full the entries are walked instead.
  static constexpr std::size_t kIndexSlots = 256;
  Entry* find(std::uint32_t id);
  void index(std::uint32_t id, std::size_t at);
  void reindex();
  std::vector<Entry> entries_;
  std::array<std::uint16_t, kIndexSlots> index_{};
  bool indexed_ = true;
};

// The snapshot's position for voice when all three coordinates are finite.
std::optional<std::array<float, 3>> finite_speaker_position(std::span<const std::uint8_t, 67> packet);

// Close requests after a terminal disconnect: the first at once, then one
// per 250 ms while due, at most 20 in all.
class WindowCloseSchedule {
 public:
  static constexpr std::uint8_t kMaxRequests = 20;
  static constexpr std::uint64_t kIntervalMs = 250;
  // True: post the first request now.
  bool start(std::uint64_t now_ms);
  // True: post one more request now.
  bool due(std::uint64_t now_ms);
  std::uint8_t requests() const { return requests_; }

 private:
  std::uint8_t requests_ = 0;
  std::uint64_t next_ms_ = 0;
};

}  // namespace Brask
