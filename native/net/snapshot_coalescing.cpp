/*
 * Packets enter through offer, which filters them by size, id and sequence and keeps one entry per
 * player. remove drops an entry, and take hands the whole vector over and leaves the store empty
 * for another round. The entries live in entries_, while index_ holds only positions in it, so a
 * change that shifts entries must be followed by reindex. The close schedule shares no state with
 * this: its due answers true only after start has run.
 */
#include "native/net/snapshot_coalescing.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "native/net/net_context.h"

namespace Brask {
namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
         (std::uint32_t(p[at + 3]) << 24);
}

// The product wraps at 32 bits and its top byte picks the slot, so id 2 gives 1013904226 >> 24 =
// 60. The mask needs a power of two for slots.
std::size_t slot_of(std::uint32_t id, std::size_t slots) { return (id * 2654435761U >> 24) & (slots - 1); }

}  // namespace

SnapshotCoalescer::Entry* SnapshotCoalescer::find(std::uint32_t id) {
  if (!indexed_) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.player_id == id; });
    return it != entries_.end() ? &*it : nullptr;
  }
  // Ends because at most half the slots are ever filled, so a probe always meets a 0.
  for (std::size_t slot = slot_of(id, kIndexSlots);; slot = (slot + 1) & (kIndexSlots - 1)) {
    const std::uint16_t at = index_[slot];
    if (at == 0) return nullptr;
    if (entries_[at - 1U].player_id == id) return &entries_[at - 1U];
  }
}

void SnapshotCoalescer::index(std::uint32_t id, std::size_t at) {
  if (!indexed_) return;
  // The 129th entry (at = 128) turns the index off, and lookups walk entries_ until a reindex
  // finds 128 entries or fewer.
  if (at >= kIndexSlots / 2) {
    indexed_ = false;
    return;
  }
  std::size_t slot = slot_of(id, kIndexSlots);
  while (index_[slot] != 0) slot = (slot + 1) & (kIndexSlots - 1);
  index_[slot] = static_cast<std::uint16_t>(at + 1);
}

void SnapshotCoalescer::reindex() {
  index_.fill(0);
  indexed_ = true;
  for (std::size_t at = 0; at < entries_.size(); ++at) index(entries_[at].player_id, at);
}

CoalesceResult SnapshotCoalescer::offer(std::span<const std::uint8_t> packet, std::uint32_t local_id,
                                        double remote_sequence) {
  // Must come before the reads below, as u32_at checks no bounds.
  if (packet.size() != 67) return CoalesceResult::Malformed;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == local_id) return CoalesceResult::SelfPacket;
  const std::uint32_t sequence = u32_at(packet, 11);
  if (!snapshot_sequence_newer(sequence, remote_sequence)) return CoalesceResult::OutOfOrder;
  if (Entry* it = find(id)) {
    if (!snapshot_sequence_newer(sequence, it->sequence)) return CoalesceResult::OutOfOrder;
    it->sequence = sequence;
    std::copy(packet.begin(), packet.end(), it->packet.begin());
    return CoalesceResult::Stored;
  }
  Entry& entry = entries_.emplace_back();
  entry.player_id = id;
  entry.sequence = sequence;
  std::copy(packet.begin(), packet.end(), entry.packet.begin());
  index(id, entries_.size() - 1);
  return CoalesceResult::Stored;
}

void SnapshotCoalescer::remove(std::uint32_t player_id) {
  // Erasing moves later entries down, so their stored positions would be wrong. Clearing a single
  // slot would also cut probe chains that run through it.
  if (std::erase_if(entries_, [&](const Entry& e) { return e.player_id == player_id; }) != 0) reindex();
}

std::vector<SnapshotCoalescer::Entry> SnapshotCoalescer::take(bool session_reset, bool terminal_latched) {
  std::vector<Entry> out;
  out.swap(entries_);
  reindex();  // of no entries: an empty index
  // clear keeps the capacity, so even a discarded round returns room that can be reused.
  if (session_reset || terminal_latched) out.clear();
  return out;
}

std::optional<std::array<float, 3>> finite_speaker_position(std::span<const std::uint8_t, 67> packet) {
  // Written out (not a loop), so each coordinate is one load.
  const std::array<float, 3> position{std::bit_cast<float>(u32_at(packet, 23)), std::bit_cast<float>(u32_at(packet, 27)),
                                      std::bit_cast<float>(u32_at(packet, 31))};
  if (!std::isfinite(position[0]) || !std::isfinite(position[1]) || !std::isfinite(position[2])) return std::nullopt;
  return position;
}

bool WindowCloseSchedule::start(std::uint64_t now_ms) {
  if (requests_ != 0) return false;
  requests_ = 1;
  next_ms_ = now_ms + kIntervalMs;
  return true;
}

bool WindowCloseSchedule::due(std::uint64_t now_ms) {
  if (requests_ == 0 || requests_ >= kMaxRequests || now_ms < next_ms_) return false;
  ++requests_;
  // Counted from now, not from the old deadline, so a late poll causes no burst of overdue
  // requests.
  next_ms_ = now_ms + kIntervalMs;
  return true;
}

}  // namespace Brask
