/*
 * Decides who may move a mechanism and keeps the last accepted state of each by id. An intent is
 * dropped without an answer, refused with a state for the sender alone, or accepted, which raises
 * the revision and yields one state for the sender and one for the others. Ownership lasts from an
 * accepted busy intent until the owner sends one that is not busy, or leaves.
 */
#include "testing/peers/game_server/mechanism_authority.h"

#include <cstring>

#include "common/packet_header.h"
#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {
namespace {

std::uint64_t get_le(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}
void put_le(std::vector<std::uint8_t>& p, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> MechanismAuthority::state_packet(std::uint64_t id, const State& s, std::uint64_t reply,
                                                           bool accepted) const {
  std::vector<std::uint8_t> p = relay_packet(66, kMechanismStateSize);
  put_le(p, 7, epoch_, 8);
  put_le(p, 15, reply, 8);
  put_le(p, 23, id, 8);
  put_le(p, 31, s.revision, 8);
  put_le(p, 39, s.linked, 8);
  put_le(p, 47, s.source, 4);
  put_le(p, 51, s.owner, 4);
  p[55] = s.step;
  p[56] = s.count;
  p[57] = s.busy;
  p[58] = accepted ? 1 : 0;
  return p;
}

MechanismAuthority::Answer MechanismAuthority::on_intent(std::uint32_t from, const std::vector<std::uint8_t>& intent) {
  Answer answer;
  // The exact length is tested first, so the fixed offsets read below, up to byte 50, are in
  // range.
  if (intent.size() != kMechanismIntentSize || std::memcmp(intent.data(), Net::kPacketMagic.data(), 4) != 0 ||
      get_le(intent, 4, 2) != Net::kProtocolVersion || intent[6] != 65 || from == 0)
    return answer;
  const std::uint64_t epoch = get_le(intent, 7, 8), sequence = get_le(intent, 15, 8), id = get_le(intent, 23, 8);
  const std::uint64_t linked = get_le(intent, 39, 8);
  const std::uint8_t requested = intent[48], count = intent[49], busy = intent[50];
  // Steps count from zero: with a count of 4, steps 0..3 pass and 4 is dropped.
  if (epoch != epoch_ || sequence == 0 || id == 0 || count < 2 || count > 32 || requested >= count || busy > 1)
    return answer;
  auto it = states_.find(id);
  if (it == states_.end()) {
    if (states_.size() >= kMaxMechanisms) {
      // The refusal carries a default state with revision 0, and nothing is stored for the id.
      answer.to_sender = state_packet(id, State{}, sequence, false);
      return answer;
    }
    it = states_.emplace(id, State{}).first;
  }
  State& s = it->second;
  // The held step count stands: another count names steps the mechanism lacks.
  if ((s.owner != 0 && s.owner != from) || (s.revision != 0 && s.count != count)) {
    answer.to_sender = state_packet(id, s, sequence, false);
    return answer;
  }
  s.revision += 1;
  s.linked = linked;
  s.source = from;
  // If player 5 sends busy 1 it becomes owner and player 6 is refused; once 5 sends busy 0 the
  // owner is 0 and 6 can be accepted.
  s.owner = busy != 0 ? from : 0;
  s.step = requested;
  s.count = count;
  s.busy = busy;
  answer.accepted = true;
  answer.to_sender = state_packet(id, s, sequence, true);
  answer.to_others = state_packet(id, s, 0, true);
  return answer;
}

std::vector<std::vector<std::uint8_t>> MechanismAuthority::on_leave(std::uint32_t player) {
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& [id, s] : states_) {
    // Owner 0 means unowned, so player 0 would otherwise match every free mechanism.
    if (player == 0 || s.owner != player) continue;
    s.owner = 0;
    s.busy = 0;
    // The entry stays, with its step and count; the higher revision marks the release as a newer
    // state.
    s.revision += 1;
    out.push_back(state_packet(id, s, 0, true));
  }
  return out;
}

}  // namespace Brask::Testing
