// Consumable intents: refusals, the packet and its log line, resends, the time-out
// and the release by the server's result.
#include <cmath>
#include <limits>

#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;

// Drives the intents through a fake clock and a captured packet list: a test sends an intent,
// moves the tick with pass_at and then looks at the packets, counters and slots. The clock starts
// at 100000 and the local player is 7, which the expected numbers build on. Setting refuse_sends
// makes the transport fail, and refused packets don't appear in the sent list. The reset during
// set-up makes the first sequence 1.
class ConsumableIntentsTest : public ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    mod->reset_consumable_intents();
    pawn = local_character().actor;
  }
  // One authority pass at the given tick.
  void pass_at(std::uint64_t ms) {
    // The tick is absolute and has to be set before the pass, which reads the clock once at its
    // start.
    clock.set_tick_count_ms(ms);
    mod->update_consumable_intents(pawn);
  }
  RC::Unreal::AActor* pawn = nullptr;
};

TEST_F(ConsumableIntentsTest, RefusedIntentsUseNoSequenceButAFailedSendDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A row breaks one condition and keeps the other values valid, so a failure points at a single
  // check.
  struct Case {
    const char* name;
    std::uint32_t item;
    std::uint8_t kind;
    float before, after, maximum;
  } cases[] = {
      {"maximum zero", 5, 1, 10, 10, 0},        {"maximum negative", 5, 1, 10, 10, -1},
      {"maximum infinite", 5, 1, 10, 10, inf},  {"before NaN", 5, 1, nan, 10, 100},
      {"after infinite", 5, 1, 10, -inf, 100},  {"item zero", 0, 1, 10, 10, 100},
      {"kind zero", 5, 0, 10, 10, 100},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(mod->send_consumable_intent(c.item, c.kind, c.before, c.after, c.maximum)) << c.name;
  }
  mod->net.playerId = 0;
  EXPECT_FALSE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  // Put back to a valid id, so that the next refusal can only come from the missing connection.
  mod->net.playerId = 7;
  mod->items.sink_peer_connected = false;
  EXPECT_FALSE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  mod->items.sink_peer_connected = true;
  // Still 0 because these refusals return before a number is drawn.
  EXPECT_EQ(mod->items.consumable_intents.sequence, 0u);
  EXPECT_TRUE(sent.empty());

  refuse_sends = true;
  // This intent passes the checks and fails in the transport, after sequence 1 was drawn; no slot
  // is taken, and the next intent therefore carries 2.
  EXPECT_FALSE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  EXPECT_EQ(mod->items.consumable_intents.sequence, 1u);
  EXPECT_FALSE(mod->items.consumable_intents.pending);
  refuse_sends = false;
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  EXPECT_EQ(at<std::uint32_t>(sent.at(0), 11), 2u);
}

TEST_F(ConsumableIntentsTest, PacketCarriesTheIntentAndTheLogNamesTheObservedTask) {
  mod->combat.local_action.actionId = 41;
  // Above the signed 64-bit range: the log has to print it unsigned, as 18446744073709551600.
  mod->items.detection.observed_task_handle = 0xFFFFFFFFFFFFFFF0ULL;
  mod->items.detection.observed_stage = 6;
  mod->items.detection.observation_source = "NativeAbilityTask_ConsumeItem";
  ASSERT_TRUE(mod->send_consumable_intent(0xBEEF, 3, 42.5f, 42.5f, 120));
  ASSERT_EQ(sent.size(), 1u);
  const auto& p = sent[0];
  // The last float starts at 36 and ends the packet at 40.
  ASSERT_EQ(p.size(), 40u);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "TRVO");
  EXPECT_EQ(at<std::uint16_t>(p, 4), 35);
  EXPECT_EQ(p[6], 29);
  EXPECT_EQ(at<std::uint32_t>(p, 7), 7u);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1u);
  EXPECT_EQ(at<std::uint64_t>(p, 15), 100000u);
  EXPECT_EQ(at<std::uint32_t>(p, 23), 0xBEEFu);
  EXPECT_EQ(p[27], 3);
  EXPECT_EQ(at<float>(p, 28), 42.5f);
  EXPECT_EQ(at<float>(p, 32), 42.5f);
  EXPECT_EQ(at<float>(p, 36), 120.0f);
  EXPECT_EQ(mod->items.consumable_result, "consumable-intent-sent");
  EXPECT_TRUE(mod->items.consumable_intents.pending);
  EXPECT_EQ(feature_log("consumable-detection.log"),
            std::vector<std::string>{"event=intent-sent sequence=1 actionId=41 itemId=48879 visual=3 before=42.5 "
                                     "after=42.5 maximum=120 taskHandle=18446744073709551600 taskStage=6 "
                                     "source=NativeAbilityTask_ConsumeItem"});
}

// With passes at 500 ms steps the resends go out at 101000, 102000 and 103000, as 500 ms after a
// send is too early and 1000 ms is enough. The limit of three then holds until the time-out, which
// gives four packets in total.
TEST_F(ConsumableIntentsTest, UnansweredIntentIsSentFourTimesThenTimesOutAndReappliesVitals) {
  auto& progression = mod->items.progression;
  progression.stored[20] = 77;
  progression.stored_mask = stat_bit(20);
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  // Passes every 8 frames, here every 500 ms: resends need more than 750 ms since the last send.
  for (std::uint64_t t = 100500; t <= 115000; t += 500) pass_at(t);
  EXPECT_EQ(sent.size(), 4u);
  // Resends repeat the stored packet, so the sequence stays 1.
  for (const auto& p : sent) EXPECT_EQ(at<std::uint32_t>(p, 11), 1u);
  EXPECT_EQ(mod->items.consumable_intents.resends_sent, 3u);
  EXPECT_TRUE(mod->items.consumable_intents.pending);
  EXPECT_EQ(progression.pending_mask, 0u);

  // One millisecond more frees the slot, and the same pass copies the stored vitals to pending and
  // clears the deadline back to 0.
  pass_at(115001);
  EXPECT_FALSE(mod->items.consumable_intents.pending);
  EXPECT_EQ(mod->items.consumable_intents.timeouts, 1u);
  EXPECT_EQ(mod->items.consumable_intents.failures, 1u);
  EXPECT_EQ(mod->items.consumable_result, "consumable-result-timeout");
  EXPECT_EQ(progression.pending[20], 77);
  EXPECT_EQ(progression.pending_mask, stat_bit(20));
  EXPECT_EQ(mod->items.consumable_intents.authority_refresh_deadline_ms, 0u);
}

// The wait is measured from the latest send, not from the build: the resend at 100751 moves the
// next one to 101502.
TEST_F(ConsumableIntentsTest, AResendWaitsForMoreThan750Ms) {
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 10, 10, 100));  // sent at 100000
  pass_at(100750);
  EXPECT_EQ(sent.size(), 1u);
  pass_at(100751);
  EXPECT_EQ(sent.size(), 2u);
  pass_at(101501);  // 750 ms after the resend: not yet
  EXPECT_EQ(sent.size(), 2u);
  pass_at(101502);
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ConsumableIntentsTest, FailedResendCountsAFailureAndKeepsTheSlot) {
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  refuse_sends = true;
  // The refused resend still sets the slot's last send time, so the next try is due after another
  // 750 ms, at 101502.
  pass_at(100751);
  EXPECT_EQ(mod->items.consumable_intents.failures, 1u);
  EXPECT_EQ(mod->items.consumable_intents.resends_sent, 0u);
  refuse_sends = false;
  pass_at(101502);
  // The first send and the second resend; the refused one in between isn't in the list.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(mod->items.consumable_result, "consumable-intent-retried");
  EXPECT_TRUE(mod->items.consumable_intents.pending);
}

// Two slots wait: sequence 1 with item 5 and kind 1, sequence 2 with item 6 and kind 3. The
// mismatches mix their values, so a release that compared fewer than three fields would pass here
// wrongly.
TEST_F(ConsumableIntentsTest, ResultReleasesOnlyTheSlotOfItsSequenceItemAndKind) {
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 10, 10, 100));
  ASSERT_TRUE(mod->send_consumable_intent(6, 3, 10, 10, 100));
  EXPECT_FALSE(mod->release_consumable_intent(1, 5, 3, true));  // other kind
  EXPECT_FALSE(mod->release_consumable_intent(1, 6, 1, true));  // other item
  EXPECT_FALSE(mod->release_consumable_intent(3, 5, 1, true));  // unknown sequence
  EXPECT_TRUE(mod->release_consumable_intent(1, 5, 1, false));
  EXPECT_FALSE(mod->release_consumable_intent(1, 5, 1, true));  // already released
  const auto& r = mod->items.consumable_intents;
  EXPECT_EQ(r.rejected, 1u);
  EXPECT_EQ(r.accepted, 0u);
  // The second intent still waits, so freeing the first must not clear the flag.
  EXPECT_TRUE(r.pending);
  // The clock still stands at 100000, plus the 250 ms delay.
  EXPECT_EQ(r.authority_refresh_deadline_ms, 100250u);
  EXPECT_TRUE(mod->release_consumable_intent(2, 6, 3, true));
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(r.last_sequence, 0u);
  EXPECT_EQ(r.last_item_id, 0u);
  EXPECT_EQ(r.last_kind, 0);
  // The deadline reapplies the server's vitals on the first pass that reaches it.
  mod->items.progression.stored_mask = stat_bit(21);
  // One millisecond early nothing is copied; the deadline itself, at 100250, counts as reached.
  pass_at(100249);
  EXPECT_EQ(mod->items.progression.pending_mask, 0u);
  pass_at(100250);
  EXPECT_EQ(mod->items.progression.pending_mask, stat_bit(21));
}

// Starting from the highest value, the first intent gets 1 because the wrapped 0 is skipped. The
// sixteen have the same item and kind and still take a slot apiece: waiting intents aren't merged.
TEST_F(ConsumableIntentsTest, SixteenWaitingIntentsRefuseTheSeventeenthAndSequenceSkipsZero) {
  mod->items.consumable_intents.sequence = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(mod->send_consumable_intent(5, 1, 1, 1, 1));
  EXPECT_EQ(at<std::uint32_t>(sent.at(0), 11), 1u);
  EXPECT_FALSE(mod->send_consumable_intent(5, 1, 1, 1, 1));
  EXPECT_EQ(sent.size(), 16u);
  // The welcome empties the slots and restarts the sequence.
  mod->reset_items_for_new_session();
  EXPECT_FALSE(mod->items.consumable_intents.pending);
  // Without the restart this would be 17, since the refused seventeenth used no number.
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 1, 1, 1));
  EXPECT_EQ(at<std::uint32_t>(sent.back(), 11), 1u);
}

// Session defaults go further than the intent reset alone, which leaves the sent counter and the
// last values as they are. Here last_kind becomes 255, not the 0 that a release writes, and the
// idle slots keep the type byte 29.
TEST_F(ConsumableIntentsTest, SessionDefaultsEmptyTheSlotsCountersAndDetection) {
  ASSERT_TRUE(mod->send_consumable_intent(5, 1, 1, 1, 1));
  mod->items.detection.candidate_item_id = 5;
  mod->items.detection.consumable_intent_sent = true;
  mod->apply_session_defaults();
  const auto& r = mod->items.consumable_intents;
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(r.sent, 0u);
  EXPECT_EQ(r.sequence, 0u);
  EXPECT_EQ(r.last_kind, 255);
  for (const auto& slot : r.slots) {
    EXPECT_FALSE(slot.active);
    EXPECT_EQ(slot.packet[6], 29);
  }
  EXPECT_EQ(mod->items.consumable_result, "not-seen");
  EXPECT_EQ(mod->items.detection.candidate_item_id, 0u);
  EXPECT_FALSE(mod->items.detection.consumable_intent_sent);
}

// A welcome must not carry the previous session's server vitals into the game,
// nor leave the sampler's consume action claimed.
TEST_F(ConsumableIntentsTest, SessionDefaultsForgetTheStoredVitalsAndTheConsumeAction) {
  // Both stores put server values in place first, so the cleared bits below show that the defaults
  // removed them.
  ASSERT_TRUE(mod->store_authoritative_health(40.0F, 100.0F));
  mod->store_authoritative_mana(10.0F, 50.0F, nullptr);
  mod->combat.local_action.consumableActionId = 7;
  mod->apply_session_defaults();
  // Masks are compared on these four bits alone, so other stats are free to be stored or pending.
  constexpr std::uint64_t kVitals = stat_bit(20) | stat_bit(21) | stat_bit(35) | stat_bit(36);
  EXPECT_FALSE(mod->items.vitals.health_authoritative);
  EXPECT_EQ(mod->items.progression.stored_mask & kVitals, 0u);
  EXPECT_EQ(mod->items.progression.pending_mask & kVitals, 0u);
  EXPECT_EQ(mod->combat.local_action.consumableActionId, 0u);
}

}  // namespace
}  // namespace Brask
