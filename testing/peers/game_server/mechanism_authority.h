// The game server's mechanism authority, as the relay double keeps it: a
// player's type-65 intent is accepted when nobody else is using the
// mechanism, and every answer is a type-66 state (59 bytes). Test support.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace Brask::Testing {

inline constexpr std::size_t kMechanismIntentSize = 51;
inline constexpr std::size_t kMechanismStateSize = 59;

class MechanismAuthority {
 public:
  explicit MechanismAuthority(std::uint64_t session_epoch) : epoch_(session_epoch) {}

  struct Answer {
    std::vector<std::uint8_t> to_sender;  // carries the intent's sequence; empty: dropped
    std::vector<std::uint8_t> to_others;  // the accepted state (reply 0); empty when refused
    bool accepted = false;
  };
  // An intent from player `from`. Malformed intents (length, header, another
  // session, a step out of its count, busy above 1) are dropped unanswered;
  // one for a mechanism another player owns, or naming another step count
  // than the held one, is refused with the held state.
  Answer on_intent(std::uint32_t from, const std::vector<std::uint8_t>& intent);
  // The player left: what it owned is released, one state for everyone each.
  std::vector<std::vector<std::uint8_t>> on_leave(std::uint32_t player);

  // At most this many mechanisms are held; a new one past it is refused.
  static constexpr std::size_t kMaxMechanisms = 4096;

 private:
  struct State {
    std::uint64_t revision = 0, linked = 0;
    std::uint32_t source = 0, owner = 0;
    std::uint8_t step = 0, count = 0, busy = 0;
  };
  std::vector<std::uint8_t> state_packet(std::uint64_t id, const State& s, std::uint64_t reply, bool accepted) const;
  std::uint64_t epoch_;
  std::map<std::uint64_t, State> states_;  // by mechanism id; at most kMaxMechanisms
};

}  // namespace Brask::Testing
