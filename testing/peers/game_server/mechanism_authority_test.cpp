// The relay's mechanism authority: who may move a mechanism, what each side hears.
#include "testing/peers/game_server/mechanism_authority.h"

#include <gtest/gtest.h>

#include "testing/peers/game_server/relay_server.h"

namespace Brask::Testing {
namespace {

// Feeds hand-built type 65 intents to a MechanismAuthority and checks the type 66 states it
// returns for the sender and for the other players. intent() writes the fields at fixed offsets
// and seen() reads an answer back into a Seen, so one comparison covers ten fields. The tests
// share no state, but within a test the expected revisions depend on the order of the calls.
constexpr std::uint64_t kEpoch = 77, kDoor = 0xD32C3F26FBFEEE29ULL;

// Lowest byte first, whatever the host's order: 0x0102 in two bytes becomes 02 01.
void put(std::vector<std::uint8_t>& p, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
// Walks from the top byte down, which undoes put(): bytes 02 01 give 1, then 0x0102.
std::uint64_t get(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[at + std::size_t(i)];
  return v;
}
// The defaults make a well-formed request for the two-step door, so a test can change one thing at
// a time. Steps count from 0, so requested must stay below count.
std::vector<std::uint8_t> intent(std::uint64_t sequence, std::uint8_t requested, std::uint8_t busy,
                                 std::uint64_t id = kDoor, std::uint8_t count = 2, std::uint64_t epoch = kEpoch) {
  std::vector<std::uint8_t> p = relay_packet(65, kMechanismIntentSize);
  put(p, 7, epoch, 8);
  put(p, 15, sequence, 8);
  put(p, 23, id, 8);
  p[47] = 0;
  p[48] = requested;
  p[49] = count;
  p[50] = busy;
  return p;
}
struct Seen {
  std::uint64_t epoch, reply, id, revision;
  std::uint32_t source, owner;
  int step, count, busy, accepted;
  bool operator==(const Seen&) const = default;
};
// The eight bytes at 39 are not part of Seen; the test that sets them compares them itself.
Seen seen(const std::vector<std::uint8_t>& p) {
  EXPECT_EQ(p.size(), kMechanismStateSize);
  EXPECT_EQ(p[6], 66);
  return {get(p, 7, 8), get(p, 15, 8), get(p, 23, 8), get(p, 31, 8), std::uint32_t(get(p, 47, 4)),
          std::uint32_t(get(p, 51, 4)), p[55], p[56], p[57], p[58]};
}

TEST(MechanismAuthority, TheUserOwnsTheMechanismUntilItLetsGo) {
  MechanismAuthority authority(kEpoch);
  auto opening = intent(5, 1, 1);
  put(opening, 39, 0x5E258DBF95FB6CB6ULL, 8);  // worked through its winch
  auto a = authority.on_intent(1, opening);
  ASSERT_TRUE(a.accepted);
  EXPECT_EQ(get(a.to_others, 39, 8), 0x5E258DBF95FB6CB6ULL);
  EXPECT_EQ(seen(a.to_sender), (Seen{kEpoch, 5, kDoor, 1, 1, 1, 1, 2, 1, 1}));
  EXPECT_EQ(seen(a.to_others), (Seen{kEpoch, 0, kDoor, 1, 1, 1, 1, 2, 1, 1}));  // not anyone's answer
  // Another player is refused with the state held, and nobody else hears of it.
  auto b = authority.on_intent(2, intent(9, 0, 1));
  EXPECT_FALSE(b.accepted);
  // The answer echoes the refused sequence 9, but step 1, owner 1 and revision 1 are the held
  // state, not the request.
  EXPECT_EQ(seen(b.to_sender), (Seen{kEpoch, 9, kDoor, 1, 1, 1, 1, 2, 1, 0}));
  EXPECT_TRUE(b.to_others.empty());
  // The owner lets go; then the other may close it.
  EXPECT_EQ(seen(authority.on_intent(1, intent(6, 1, 0)).to_others), (Seen{kEpoch, 0, kDoor, 2, 1, 0, 1, 2, 0, 1}));
  // Opening, letting go and closing each raised the revision, hence 3; the refusal did not.
  EXPECT_EQ(seen(authority.on_intent(2, intent(10, 0, 0)).to_sender), (Seen{kEpoch, 10, kDoor, 3, 2, 0, 0, 2, 0, 1}));
}

TEST(MechanismAuthority, MalformedIntentsGoUnanswered) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t from;
  };
  auto short_one = intent(1, 1, 1);
  short_one.pop_back();
  auto bad_magic = intent(1, 1, 1);
  bad_magic[0] = 'X';
  const Row rows[] = {
      {"another session", intent(1, 1, 1, kDoor, 2, kEpoch + 1), 1},
      {"step past its count", intent(1, 2, 1), 1},
      {"one step only", intent(1, 0, 1, kDoor, 1), 1},
      {"33 steps", intent(1, 0, 1, kDoor, 33), 1},
      {"busy 2", intent(1, 1, 2), 1},
      {"sequence 0", intent(0, 1, 1), 1},
      {"mechanism 0", intent(1, 1, 1, 0), 1},
      {"short", short_one, 1},
      {"bad magic", bad_magic, 1},
      {"no player", intent(1, 1, 1), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh authority per row keeps one row's leftovers from deciding the next.
    MechanismAuthority authority(kEpoch);
    const auto answer = authority.on_intent(row.from, row.bytes);
    EXPECT_TRUE(answer.to_sender.empty());
    EXPECT_TRUE(answer.to_others.empty());
    // Nothing was taken: a well-formed intent of another player is accepted.
    EXPECT_TRUE(authority.on_intent(2, intent(1, 1, 1)).accepted);
  }
}

// The door is left unowned (busy 0), so ownership cannot explain the refusal: 20 is a valid step
// of 32, but the held count is 2.
TEST(MechanismAuthority, AnIntentNamingAnotherStepCountIsRefusedWithTheHeldState) {
  MechanismAuthority authority(kEpoch);
  ASSERT_TRUE(authority.on_intent(1, intent(1, 1, 0)).accepted);
  // A player's copy that counts 32 steps may not turn the two-step door into step 20.
  const auto other = authority.on_intent(2, intent(1, 20, 0, kDoor, 32));
  EXPECT_FALSE(other.accepted);
  EXPECT_TRUE(other.to_others.empty());
  EXPECT_EQ(seen(other.to_sender), (Seen{kEpoch, 1, kDoor, 1, 1, 0, 1, 2, 0, 0}));
  EXPECT_TRUE(authority.on_intent(2, intent(2, 0, 0)).accepted);
}

TEST(MechanismAuthority, ALeavingOwnerReleasesWhatItHeldAndTheTableIsBounded) {
  MechanismAuthority authority(kEpoch);
  ASSERT_TRUE(authority.on_intent(1, intent(1, 1, 1)).accepted);
  // Sent with busy 0, so player 2 moves this mechanism without owning it.
  ASSERT_TRUE(authority.on_intent(2, intent(1, 1, 0, kDoor + 1)).accepted);
  EXPECT_TRUE(authority.on_leave(2).empty());  // owned nothing
  const auto released = authority.on_leave(1);
  ASSERT_EQ(released.size(), 1U);
  // The release keeps step 1 and source 1, drops owner and busy to 0, and raises the revision to
  // 2.
  EXPECT_EQ(seen(released[0]), (Seen{kEpoch, 0, kDoor, 2, 1, 0, 1, 2, 0, 1}));
  EXPECT_TRUE(authority.on_intent(3, intent(2, 0, 0)).accepted);

  MechanismAuthority full(kEpoch);
  for (std::uint64_t id = 1; id <= MechanismAuthority::kMaxMechanisms; ++id)
    ASSERT_TRUE(full.on_intent(1, intent(id, 1, 0, id)).accepted);
  const auto past = full.on_intent(1, intent(9999, 1, 0, 0xFFFFFF));
  EXPECT_FALSE(past.accepted);
  // Revision 0 shows that no state is held for this id, since a first accepted intent gives 1.
  EXPECT_EQ(seen(past.to_sender).revision, 0U);
  EXPECT_TRUE(full.on_intent(1, intent(10000, 0, 0, 7)).accepted);  // a held one still moves
}

}  // namespace
}  // namespace Brask::Testing
