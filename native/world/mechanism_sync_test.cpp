// The mechanism session, the intent sender and the handling of server states.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "native/world/mechanism_sync.h"
#include "native/world/world_test_fixture.h"
#include "testing/host/world/catalogued_door.h"

namespace Brask::Testing {
namespace {

constexpr std::uint64_t kDoorId = 0xD32C3F26FBFEEE29ULL;   // first_zone_door (not a simple door)
constexpr std::uint64_t kLeverId = 0x3F261D5D71FDAD91ULL;  // interactive_lever_orclever
constexpr char16_t kPrisonDoor[] = u"/game/interactiveobjects/doors/io_prison_door.io_prison_door_c";

// The defaults form a state that is kept: epoch 7 is the one SetUp connects with, step 1 lies
// below count 2, and owner and busy are both zero. A test overrides just the fields it is about,
// in declaration order as designated initialisers require.
struct State {
  std::uint64_t epoch = 7, reply = 0, id = kDoorId, revision = 1, linked = 0;
  std::uint32_t source = 2, owner = 0;
  std::uint8_t step = 1, count = 2, busy = 0, accepted = 1;
};

// The fields lie back to back from byte 7: five of 8 bytes up to 47, two of 4 up to 55, then four
// single bytes that end at 59. Bytes 0 to 6 keep what the empty state holds. memcpy writes the
// host's byte order, so the packet is little-endian as long as the host is.
std::array<std::uint8_t, 59> packet(const State& s) {
  std::array<std::uint8_t, 59> p = MechanismSyncRecord::empty_mechanism_state();
  std::memcpy(p.data() + 7, &s.epoch, 8);
  std::memcpy(p.data() + 15, &s.reply, 8);
  std::memcpy(p.data() + 23, &s.id, 8);
  std::memcpy(p.data() + 31, &s.revision, 8);
  std::memcpy(p.data() + 39, &s.linked, 8);
  std::memcpy(p.data() + 47, &s.source, 4);
  std::memcpy(p.data() + 51, &s.owner, 4);
  p[55] = s.step;
  p[56] = s.count;
  p[57] = s.busy;
  p[58] = s.accepted;
  return p;
}

class MechanismSyncTest : public WorldPolicyTest {
 protected:
  // The sender is in place before the session starts. The tests rely on epoch 7 and player 1: a
  // state with source 1 or owner 1 is this player's own.
  void SetUp() override {
    WorldPolicyTest::SetUp();
    configure();
    policy_->mechanism_intent_sender = [this](const Net::MechanismIntentPacket& p) {
      // Stored before the answer is given, so sent_ also holds packets that accept_ refused.
      sent_.push_back(p);
      return accept_;
    };
    policy_->on_mechanism_session_connected(7, 1);
  }
  MechanismSyncRecord& record(std::uint64_t id = kDoorId) { return policy_->mechanism_record(id); }
  // Fixes the step count at 2 and the last argument at 0. The time is read at the call, so
  // advancing clock_ between two sends is what lets the spacing pass.
  bool send(std::u16string_view cls, std::uint32_t from, std::uint32_t to, std::uint8_t busy,
            std::uint64_t id = kDoorId) {
    return policy_->send_mechanism_intent(cls, record(id), policy_now_ms(), id, from, to, 2, busy, 0);
  }
  // The 8-byte fields sit at odd offsets such as 7 and 15, where a cast pointer would be
  // misaligned, hence memcpy.
  static std::uint64_t u64_at(const Net::MechanismIntentPacket& p, std::size_t at) {
    std::uint64_t v;
    std::memcpy(&v, p.bytes.data() + at, 8);
    return v;
  }
  std::vector<Net::MechanismIntentPacket> sent_;
  bool accept_ = true;
};

TEST_F(MechanismSyncTest, WelcomeResetsEveryRecordButItsActorAndStartsTheSequenceAndBudget) {
  UObject* actor = make(host_->door_actor, u"Door");
  MechanismSyncRecord& r = record();
  r.actorRef.object = actor;
  // Owner and busy are set together, as a state with just one of them is dropped. This gives
  // lastState something to lose at the reconnect, and the send below does the same for
  // pendingSequence.
  policy_->receive_mechanism_packet(packet({.owner = 1, .busy = 1}));
  ASSERT_TRUE(send(kPrisonDoor, 0, 1, 1));
  r.step = 1;
  r.applyPhase = 4;
  r.localUseActive = true;
  // This is the whole line budget, so the count of 1 after the reconnect shows a fresh start in
  // which the connected line itself is the first.
  policy_->mechanismLogLines = 4096;

  policy_->on_mechanism_session_connected(9, 4);
  const MechanismSyncRecord& after = policy_->mechanismRecords.at(kDoorId);
  EXPECT_EQ(after.actorRef.object, actor);
  EXPECT_EQ(after.lastState, MechanismSyncRecord::empty_mechanism_state());  // owner gone
  EXPECT_EQ(after.pendingSequence, 0U);
  EXPECT_EQ(after.step, -1);
  EXPECT_EQ(after.applyPhase, 0);
  EXPECT_FALSE(after.localUseActive);
  EXPECT_EQ(policy_->mechanismIntentSequence, 0U);
  EXPECT_EQ(policy_->mechanismLogLines, 1U);
  EXPECT_EQ(audit_lines().back(), "mechanism-sync connected epoch=9 player=4");
  // The clock has not moved since the first send, and a step change otherwise waits 200 ms, so
  // success here shows that the old session's send time does not hold the new one back.
  ASSERT_TRUE(send(kPrisonDoor, 0, 1, 1));
  EXPECT_EQ(u64_at(sent_.back(), 7), 9U);
  EXPECT_EQ(u64_at(sent_.back(), 15), 1U);  // the first intent of the session
  policy_->on_session_reset();
  EXPECT_EQ(audit_lines().back(), "mechanism-sync connected epoch=0 player=0");
}

TEST_F(MechanismSyncTest, IntentCarriesItsFieldsAndARefusedCallbackStillUsesItsSequence) {
  policy_->receive_mechanism_packet(packet({.revision = 5}));
  // The refused attempt uses up sequence 1 and leaves nothing in flight. The next one goes out as
  // 2 without the clock moving, so a refusal neither gives its number back nor starts the wait
  // between intents.
  accept_ = false;
  EXPECT_FALSE(send(kPrisonDoor, 1, 0, 1));
  EXPECT_EQ(record().pendingSequence, 0U);
  accept_ = true;
  // Called directly because send() passes 0 for the last argument, and the check at byte 39 needs
  // a value that differs from an empty field.
  ASSERT_TRUE(policy_->send_mechanism_intent(kPrisonDoor, record(), policy_now_ms(), kDoorId, 1, 0, 2, 1, 0x55));
  const auto& b = sent_.back().bytes;
  EXPECT_EQ(std::memcmp(b.data(), "TRVO", 4), 0);
  EXPECT_EQ(b[4], 35);
  EXPECT_EQ(b[6], 65);
  EXPECT_EQ(u64_at(sent_.back(), 15), 2U);
  EXPECT_EQ(u64_at(sent_.back(), 23), kDoorId);
  EXPECT_EQ(u64_at(sent_.back(), 31), 5U);  // base revision
  EXPECT_EQ(u64_at(sent_.back(), 39), 0x55U);
  // Bytes 47 to 50 hold the step left, the step asked for, the step count and busy.
  EXPECT_EQ((std::array<int, 4>{b[47], b[48], b[49], b[50]}), (std::array<int, 4>{1, 0, 2, 1}));
  EXPECT_EQ(record().pendingSequence, 2U);
  EXPECT_EQ(record().lastSentFromStep, 1);
  EXPECT_EQ(audit_lines().back(), "mechanism-sync send id=" + std::to_string(kDoorId) + " previous=1 step=0 busy=1");
  // Clearing the pending sequence and waiting 1000 ms rule out an intent in flight and the spacing
  // as causes of the refusal. What remains is the counter at its highest value, where one more
  // would wrap to 0.
  policy_->mechanismIntentSequence = ~std::uint64_t{0};
  record().pendingSequence = 0;
  clock_.advance_ms(1000);
  EXPECT_FALSE(send(kPrisonDoor, 1, 0, 1));  // sequence at its end
}

TEST_F(MechanismSyncTest, IntentSpacingIsZeroOnlyForAPlainDoorReleasedByItsOwner) {
  struct Row {
    const char16_t* cls;
    std::uint32_t owner;
    std::uint32_t from, to;
    std::uint8_t busy;
    // True when a repeat may follow with no time passed, false when it has to wait 200 ms.
    bool at_once;
  };
  const Row rows[] = {
      {kPrisonDoor, 1, 1, 1, 0, true},
      {kPrisonDoor, 2, 1, 1, 0, false},  // another player owns it
      {kPrisonDoor, 1, 0, 1, 0, false},  // a step change
      {kPrisonDoor, 1, 1, 1, 1, false},  // busy
      {u"/game/interactiveobjects/doors/first_zone_door.first_zone_door_c", 1, 1, 1, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(&row - rows));
    // Reconnecting drops the pending intent, the last send time and the stored state, so no row
    // depends on the one before.
    policy_->on_mechanism_session_connected(7, 1);
    policy_->receive_mechanism_packet(packet({.revision = 3, .owner = row.owner, .busy = row.owner ? std::uint8_t{1} : std::uint8_t{0}}));
    ASSERT_TRUE(send(row.cls, row.from, row.to, row.busy));
    // This holds for the at-once row too: having no spacing does not allow a second unanswered
    // intent.
    EXPECT_FALSE(send(row.cls, row.from, row.to, row.busy));  // one in flight
    record().pendingSequence = 0;                            // the server answered
    EXPECT_EQ(send(row.cls, row.from, row.to, row.busy), row.at_once);
    record().pendingSequence = 0;
    // For a spaced row first sent at T, the tries at T and T+199 fail and the one at T+200
    // succeeds, so failed tries do not restart the wait. In the at-once row the same tries all
    // send, which is why pendingSequence is cleared before each.
    clock_.advance_ms(199);
    EXPECT_EQ(send(row.cls, row.from, row.to, row.busy), row.at_once);
    record().pendingSequence = 0;
    clock_.advance_ms(1);
    EXPECT_TRUE(send(row.cls, row.from, row.to, row.busy));
  }
}

TEST_F(MechanismSyncTest, MalformedOrForeignStatesAreDropped) {
  struct Row {
    const char* what;
    State s;
    bool kept;
  };
  const Row rows[] = {
      {"good", {}, true},
      {"other epoch", {.epoch = 8}, false},
      {"unknown id", {.id = 0x1234}, false},
      {"accepted 2", {.accepted = 2}, false},
      {"busy 2", {.owner = 3, .busy = 2}, false},
      {"one step", {.step = 0, .count = 1}, false},
      {"33 steps", {.count = 33}, false},
      {"32 steps", {.step = 31, .count = 32}, true},
      {"step past count", {.step = 2, .count = 2}, false},
      {"busy without owner", {.busy = 1}, false},
      {"owner without busy", {.owner = 3}, false},
      {"owner and busy", {.owner = 3, .busy = 1}, true},
      {"revision 0 skips the step checks", {.revision = 0, .step = 9, .count = 0, .busy = 1}, true},
  };
  // Together the rows fix the limits: count 2 to 32, step below count, and busy set exactly when
  // the owner is non-zero. With revision 0 even step 9 of 0 passes, which a refusal without a
  // stored state needs.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Emptied for each row, so the record count below speaks for this row's packet alone.
    policy_->mechanismRecords.clear();
    policy_->mechanismIds.clear();
    policy_->receive_mechanism_packet(packet(row.s));
    EXPECT_EQ(policy_->mechanismRecords.size(), row.kept ? 1U : 0U);
  }
  // Before the welcome nothing is taken at all.
  policy_->on_session_reset();
  policy_->mechanismRecords.clear();
  // Epoch 0 equals the epoch a reset leaves, so comparing epochs would let this state in. Having
  // no session must therefore be a check of its own.
  policy_->receive_mechanism_packet(packet({.epoch = 0}));
  EXPECT_TRUE(policy_->mechanismRecords.empty());
}

TEST_F(MechanismSyncTest, AnswersOfOwnOtherRefusedAndStaleStates) {
  // Puts one intent from step 0 to 1 in flight and returns its sequence. A non-zero revision is
  // stored first, at step 0; zero stores nothing. applyPhase is cleared and the two flags raised
  // after that receive, so what a case later finds in them comes from the answer.
  auto pending = [&](std::uint64_t revision) {
    policy_->on_mechanism_session_connected(7, 1);
    if (revision) policy_->receive_mechanism_packet(packet({.revision = revision, .step = 0}));
    record().applyPhase = 0;
    record().intentNeeded = true;
    record().usePending = true;
    clock_.advance_ms(1000);
    EXPECT_TRUE(send(kPrisonDoor, 0, 1, 1));
    return record().pendingSequence;
  };
  {
    SCOPED_TRACE("own accepted: applied without driving");
    const std::uint64_t seq = pending(0);
    // The reply matches and source 1 is this player, so there is nothing to drive: revision 4 is
    // acknowledged, applyPhase stays 0 and the pending use goes on.
    policy_->receive_mechanism_packet(packet({.reply = seq, .revision = 4, .source = 1, .owner = 1, .busy = 1}));
    EXPECT_EQ(record().pendingSequence, 0U);
    EXPECT_EQ(record().ackedRevision, 4U);
    EXPECT_EQ(record().applyPhase, 0);
    EXPECT_TRUE(record().usePending);
  }
  {
    SCOPED_TRACE("refused: driven back to the step it left");
    const std::uint64_t seq = pending(0);
    // The packet carries the default step 1, yet the record ends at 0. The way back comes from the
    // step the intent was sent from, not from the packet.
    policy_->receive_mechanism_packet(packet({.reply = seq, .revision = 0, .accepted = 0}));
    EXPECT_TRUE(record().rejected);
    EXPECT_FALSE(record().intentNeeded);
    EXPECT_FALSE(record().usePending);
    EXPECT_EQ(record().step, 0);
    EXPECT_EQ(record().applyPhase, 1);
    EXPECT_EQ(record().lastState, MechanismSyncRecord::empty_mechanism_state());  // revision 0 is not stored
  }
  {
    SCOPED_TRACE("stale answer: rejected, nothing stored, no line");
    const std::uint64_t seq = pending(6);
    // Counted after pending(), whose connect, receive and send write lines of their own.
    const std::size_t lines = audit_lines().size();
    // Revision 5 is below the stored 6, so its contents are ignored. The reply must still end the
    // wait, or the one-in-flight rule would block later intents.
    policy_->receive_mechanism_packet(packet({.reply = seq, .revision = 5}));
    EXPECT_EQ(record().pendingSequence, 0U);
    EXPECT_TRUE(record().rejected);
    EXPECT_EQ(view_mechanism_state(record().lastState).revision, 6U);
    EXPECT_EQ(audit_lines().size(), lines);
  }
  {
    SCOPED_TRACE("another player's newer state, unmatched");
    pending(6);
    // Raised by hand, so that the false below shows a newer state clearing an earlier refusal.
    record().rejected = true;
    // The reply stays 0, which matches no intent because sequences start at 1.
    policy_->receive_mechanism_packet(packet({.revision = 7, .source = 2}));
    EXPECT_NE(record().pendingSequence, 0U);  // still waits for its own answer
    EXPECT_FALSE(record().rejected);
    EXPECT_FALSE(record().intentNeeded);
    EXPECT_FALSE(record().usePending);
    EXPECT_EQ(view_mechanism_state(record().lastState).revision, 7U);
    EXPECT_EQ(audit_lines().back(), "mechanism-sync receive id=" + std::to_string(kDoorId) +
                                        " revision=7 step=1 busy=0 accepted=1 owner=0 source=2 reply=0 stage=0");
  }
}

TEST_F(MechanismSyncTest, RecentLocalUseLastsUnder1250MsAndNeedsASession) {
  MechanismSyncRecord& r = record(kLeverId);
  r.localUseActive = true;
  r.intentArmed = true;
  r.interactionKind = 9;
  const double now = policy_now_ms();
  struct Row {
    double observed_at;
    std::uint8_t kind;
  };
  // The clock stands still, so the ages are exact: 0 and 1249 ms count, 1250 ms does not, and
  // neither does a use dated 1 ms ahead.
  for (const Row& row : {Row{now, 9}, Row{now - 1249, 9}, Row{now - 1250, 0}, Row{now + 1, 0}}) {
    r.lastUseObservedMs = row.observed_at;
    EXPECT_EQ(policy_->local_mechanism_use_recent(), row.kind) << row.observed_at - now;
  }
  r.lastUseObservedMs = now;
  r.interactionKind = 3;
  EXPECT_EQ(policy_->local_mechanism_use_recent(), 0);
  r.interactionKind = 7;
  r.intentArmed = false;
  EXPECT_EQ(policy_->local_mechanism_use_recent(), 0);
  // Put back before the next condition is broken, so the dry-run check has one cause for its zero;
  // dryRun is restored likewise before the epoch is cleared.
  r.intentArmed = true;
  policy_->options.dryRun = 1;
  EXPECT_EQ(policy_->local_mechanism_use_recent(), 0);
  policy_->options.dryRun = 0;
  policy_->mechanismSessionEpoch = 0;
  EXPECT_EQ(policy_->local_mechanism_use_recent(), 0);
}

TEST_F(MechanismSyncTest, MechanismLinesStopAtTheSessionBudget) {
  // One line is left, and revision 1 takes it. Revision 2 is newer, so its silence comes from the
  // budget and not from being stale.
  policy_->mechanismLogLines = 4095;
  policy_->receive_mechanism_packet(packet({.revision = 1}));
  policy_->receive_mechanism_packet(packet({.revision = 2}));
  const auto lines = audit_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("mechanism-sync receive", 0) == 0; }),
            1);
  EXPECT_EQ(policy_->mechanismLogLines, 4096U);
  policy_->on_mechanism_session_connected(7, 1);
  EXPECT_EQ(policy_->mechanismLogLines, 1U);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

TEST_F(MechanismSyncTest, CatalogueGivenAgainForgetsTheRowsOfTheOldOne) {
  const MechanismRegistryEntry first[] = {{0x11, u"/game/a.a", u"/game/a.a_c", 0, 0, 0, 0}};
  const MechanismRegistryEntry second[] = {{0x22, u"/game/b.b", u"/game/b.b_c", 0, 0, 0, 1}};
  policy_->set_mechanism_catalogue(first);
  ASSERT_NE(policy_->find_catalogued_mechanism(0x11), nullptr);
  policy_->set_mechanism_catalogue(second);
  EXPECT_EQ(policy_->find_catalogued_mechanism(0x11), nullptr);
  // The address comparison shows that lookups hand out rows of the array that was passed in, so
  // that array has to outlive their use.
  EXPECT_EQ(policy_->find_catalogued_mechanism(u"/game/b.b", u"/game/b.b_c"), &second[0]);
  // Both paths must fit the same row; a known object path with another class finds nothing.
  EXPECT_EQ(policy_->find_catalogued_mechanism(u"/game/b.b", u"/game/a.a_c"), nullptr);
  // The built-in catalogue holds the registry's rows and the old camp gate with its winch.
  const auto rows = mechanism_catalogue();
  // The two added rows come last, gate before winch, which lets the checks index from the end. The
  // ids are spelled out instead of using the header's constants, so a changed constant fails here.
  ASSERT_EQ(rows.size(), mechanism_registry().size() + 2);
  // Both go under the ids the server knows them by.
  EXPECT_EQ(rows[rows.size() - 2].id, 0x4a61dec9a00c9f9cULL);
  EXPECT_EQ(rows[rows.size() - 2].classPath, kOldCampGatePath);
  EXPECT_EQ(rows.back().id, 0x5e258dbf95fb6cb6ULL);
}

// The end-to-end sessions' door: placed as its main-map cell holds it, the
// world's own sweep registers it under the built-in catalogue's id.
TEST_F(MechanismSyncTest, DoorPlacedAsItsCellHoldsItIsTheCataloguedOne) {
  const WorldHost::Door door = CataloguedDoor::place(*host_, game_->world);
  const MechanismRegistryEntry* row = policy_->find_catalogued_mechanism(CataloguedDoor::kId);
  ASSERT_NE(row, nullptr);
  // Catalogue paths are in lower case, so the live path is folded before comparing.
  EXPECT_EQ(lower_case_object_path(door.actor), row->objectPath);
  EXPECT_EQ(row->x, CataloguedDoor::kX);
  EXPECT_EQ(row->y, CataloguedDoor::kY);
  EXPECT_EQ(row->z, CataloguedDoor::kZ);
  // Registration happens in ticks, not at placement, so the sweep gets three of them over 300 ms.
  for (int i = 0; i < 3; ++i) {
    clock_.advance_ms(100);
    tick();
  }
  ASSERT_TRUE(policy_->belongs_to_current_world(door.actor));
  ASSERT_EQ(policy_->mechanismRecords.count(CataloguedDoor::kId), 1U);
  EXPECT_EQ(policy_->resolve_object_ref(policy_->mechanismRecords.at(CataloguedDoor::kId).actorRef, AActor::StaticClass()),
            door.actor);
}

}  // namespace
}  // namespace Brask::Testing
