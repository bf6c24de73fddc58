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

}  // namespace

CoalesceResult SnapshotCoalescer::offer(std::span<const std::uint8_t> packet, std::uint32_t local_id,
                                        double remote_sequence) {
  if (packet.size() != 67) return CoalesceResult::Malformed;
  const std::uint32_t id = u32_at(packet, 7);
  if (id == 0 || id == local_id) return CoalesceResult::SelfPacket;
  const std::uint32_t sequence = u32_at(packet, 11);
  if (!snapshot_sequence_newer(sequence, remote_sequence)) return CoalesceResult::OutOfOrder;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.player_id == id; });
  if (it != entries_.end()) {
    if (!snapshot_sequence_newer(sequence, it->sequence)) return CoalesceResult::OutOfOrder;
    it->sequence = sequence;
    std::copy(packet.begin(), packet.end(), it->packet.begin());
    return CoalesceResult::Stored;
  }
  Entry entry;
  entry.player_id = id;
  entry.sequence = sequence;
  std::copy(packet.begin(), packet.end(), entry.packet.begin());
  entries_.push_back(entry);
  return CoalesceResult::Stored;
}

void SnapshotCoalescer::remove(std::uint32_t player_id) {
  std::erase_if(entries_, [&](const Entry& e) { return e.player_id == player_id; });
}

std::vector<SnapshotCoalescer::Entry> SnapshotCoalescer::take(bool session_reset, bool terminal_latched) {
  std::vector<Entry> out;
  out.swap(entries_);
  if (session_reset || terminal_latched) out.clear();
  return out;
}

std::optional<std::array<float, 3>> finite_speaker_position(std::span<const std::uint8_t, 67> packet) {
  std::array<float, 3> position{};
  for (std::size_t i = 0; i < 3; ++i) {
    position[i] = std::bit_cast<float>(u32_at(packet, 23 + 4 * i));
    if (!std::isfinite(position[i])) return std::nullopt;
  }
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
  next_ms_ = now_ms + kIntervalMs;
  return true;
}

}  // namespace Brask
