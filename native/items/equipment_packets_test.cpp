// The local packets: exact bytes, the session's conditions, the log lines.
#include <cmath>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;

// Each test calls a sender on the mod and reads the bytes that the fixture collects in sent, so
// the numeric offsets here are the wire layout written out by hand. Inputs are planted in
// mod->items (sampler, equipment, detection, armor), options and net, and time moves when a test
// advances the fixture's clock. Beyond the bytes, the tests pin down which calls are refused,
// which packets are repeated or held back, and how sequences, history and log lines behave.
// Sequence numbers and change markers live in the mod between calls, so the order of sends within
// a test matters.
class PacketsTest : public ItemsTest {};

// The inputs lie outside the accepted ranges on purpose: stance 7 must leave as 3 and a duration
// of 25000 as 10000. Kind 255 asks the sender to use sampler.hand_kind, which is 3 here.
TEST_F(PacketsTest, ActionIntentCarriesTheLayoutAndMasksTheCallersFlags) {
  mod->items.sampler.hand_kind = 3;
  mod->items.sampler.stance = 7;
  mod->items.sampler.attack_count = 2;
  mod->items.sampler.yaw = 45.5F;
  // The low four bits of the caller's flags pass through, 0x10 is set in all four rows, and 0x20
  // follows a non-zero montage. So 0xFF with montage 9 gives 0x0F + 0x10 + 0x20 = 0x3F, while 0xFF
  // with montage 0 gives 0x1F: the caller's own 0x20 and higher bits are dropped.
  const struct {
    std::uint16_t flags;
    std::uint32_t montage;
    std::uint16_t wire;
  } cases[] = {{0xFF, 0, 0x1F}, {0xFF, 9, 0x3F}, {0x00, 0, 0x10}, {0x02, 0, 0x12}};
  for (const auto& c : cases) {
    sent.clear();
    ASSERT_TRUE(mod->send_local_action_intent(3, 3, 11, c.flags, c.montage, 25000, 77, 5, 255, 0));
    ASSERT_EQ(sent.size(), 1U);
    const auto& p = sent[0];
    // ASSERT rather than EXPECT, because the reads below go up to byte 74 and would run past a
    // shorter packet.
    ASSERT_EQ(p.size(), 75U);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "TRVO");
    EXPECT_EQ(p[6], 8);
    EXPECT_EQ(at<std::uint32_t>(p, 7), 7U);
    EXPECT_EQ(at<std::uint32_t>(p, 11), 11U);
    EXPECT_EQ(at<std::uint64_t>(p, 15), 100000U);
    EXPECT_EQ(at<std::uint32_t>(p, 31), 10000U);  // capped
    EXPECT_EQ(p[37], 3);                            // the hand's kind for 255
    EXPECT_EQ(p[38], 3);                            // stance capped
    EXPECT_EQ(p[39], 2);
    EXPECT_EQ(at<std::uint16_t>(p, 41), c.wire) << c.flags << " " << c.montage;
    EXPECT_EQ(at<std::uint32_t>(p, 43), 77U);
    EXPECT_EQ(at<std::uint32_t>(p, 47), c.montage);
    EXPECT_EQ(at<std::uint32_t>(p, 51), 5U);
    EXPECT_FLOAT_EQ(at<float>(p, 55), 45.5F);
    // The last 16 bytes, 59 to 74, must leave as zeros, so stray memory or a shifted field would
    // show up here.
    for (std::size_t i = 59; i < 75; ++i) EXPECT_EQ(p[i], 0) << i;
  }
  // A weapon kind above 9 other than 255 also means the hand's kind.
  sent.clear();
  ASSERT_TRUE(mod->send_local_action_intent(3, 3, 11, 0, 0, 10, 0, 0, 12, 0));
  EXPECT_EQ(sent[0][37], 3);
}

// One condition is broken at a time and restored before the next, so each refusal has a single
// cause. The first three calls pass a zero as action id, as first argument and as second argument.
TEST_F(PacketsTest, ActionIntentIsRefusedWithoutItsConditions) {
  EXPECT_FALSE(mod->send_local_action_intent(3, 3, 0, 0, 0, 10, 0, 0, 1, 0));
  EXPECT_FALSE(mod->send_local_action_intent(0, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  EXPECT_FALSE(mod->send_local_action_intent(3, 0, 1, 0, 0, 10, 0, 0, 1, 0));
  mod->core.options.combat_visual = false;
  EXPECT_FALSE(mod->send_local_action_intent(3, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  mod->core.options.combat_visual = true;
  mod->items.sink_peer_connected = false;
  EXPECT_FALSE(mod->send_local_action_intent(3, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  mod->items.sink_peer_connected = true;
  mod->net.playerId = 0;
  EXPECT_FALSE(mod->send_local_action_intent(3, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  EXPECT_TRUE(sent.empty());
  // A refused send counts as a failure and records nothing.
  mod->net.playerId = 7;
  refuse_sends = true;
  EXPECT_FALSE(mod->send_local_action_intent(3, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  // The six refusals above must not be counted: the total is 1 because a failure means the packet
  // was built and the transport turned it down.
  EXPECT_EQ(mod->items.send_failures, 1U);
  EXPECT_EQ(mod->items.action_intents_sent, 0U);
}

// The caller passes item 1, but for a consume action that value does not reach offset 43. The
// sender writes the announced item 555 while the action is 40, and 0 once the action is 41 and
// presentation_action_id still says 40, so an item from an earlier action is not shown on a later
// one.
TEST_F(PacketsTest, ConsumeActionsSendTheAnnouncedItemOnlyForTheCurrentAction) {
  auto& d = mod->items.detection;
  d.announced_item_id = 555;
  d.presentation_action_id = 40;
  mod->items.sampler.current_action_id = 40;
  ASSERT_TRUE(mod->send_local_action_intent(9, 20, 40, 0, 0, 1000, 1, 0, 0, 4));
  EXPECT_EQ(at<std::uint32_t>(sent.back(), 43), 555U);
  mod->items.sampler.current_action_id = 41;
  ASSERT_TRUE(mod->send_local_action_intent(9, 20, 41, 0, 0, 1000, 1, 0, 0, 4));
  EXPECT_EQ(at<std::uint32_t>(sent.back(), 43), 0U);
  // Both sends write a line, also the one that carried no item.
  const auto lines = feature_log("consumable-sync.log");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0],
            "direction=send actionId=40 phase=20 interaction=4 visual=0 durationMs=1000 montageId=0 "
            "authorityItemId=0 presentationItemId=555 taskHandle=0 taskStage=255 taskActive=0 physicalCarry=0 "
            "physicalConsumable=0 source=none");
}

// Flag 0x02 raises task_active. A later intent in the same phase without that flag leaves it
// raised, and phase 21 lowers it, so a missing flag alone does not end a task.
TEST_F(PacketsTest, TheTaskFlagFollowsRunningAndEndingIntents) {
  ASSERT_TRUE(mod->send_local_action_intent(9, 20, 1, 0x02, 0, 10, 0, 0, 0, 2));
  EXPECT_TRUE(mod->items.task_active);
  ASSERT_TRUE(mod->send_local_action_intent(9, 20, 1, 0x00, 0, 10, 0, 0, 0, 2));
  EXPECT_TRUE(mod->items.task_active);
  ASSERT_TRUE(mod->send_local_action_intent(9, 21, 1, 0x00, 0, 10, 0, 0, 0, 2));
  EXPECT_FALSE(mod->items.task_active);
}

TEST_F(PacketsTest, HistoryKeepsSentActionsOnlyWithDebugWrites) {
  ASSERT_TRUE(mod->send_local_action_intent(3, 3, 1, 0, 0, 10, 0, 0, 1, 0));
  EXPECT_TRUE(mod->current_player_context().action_history.entries.empty());
  mod->core.options.debug_writes = true;
  // The history holds 256 entries and drops the oldest: after actions 1 to 260 the first four are
  // gone and the front is action 5. The last sequence is 260 and not 261, because the send made
  // before debug_writes was on took no number.
  for (int i = 0; i < 260; ++i) ASSERT_TRUE(mod->send_local_action_intent(3, 3, i + 1, 0, 0, 10, 0, 0, 1, 0));
  const auto& h = mod->current_player_context().action_history;
  ASSERT_EQ(h.entries.size(), 256U);
  EXPECT_EQ(h.entries.front().actionId, 5U);
  EXPECT_EQ(h.entries.back().sequence, 260U);
  EXPECT_EQ(h.entries.back().stage, u"send");
}

// A received packet's age: its server start mapped onto the tick clock by the
// clock offset, counted only from a start at or after the clock's zero and not
// after now.
TEST_F(PacketsTest, HistoryAgeCountsOnlyAStartBetweenTheClocksZeroAndNow) {
  mod->core.options.debug_writes = true;
  const std::uint64_t now = clock.tick_count_ms();
  const double nan = std::nan("");
  // Third row: now - 5000 - 5000 lies 10000 ms back. Fourth row: 1000 - 1000 = 0, the earliest
  // start that counts, so the age is now itself; a start of 0.5 gives the same age. With offset 0,
  // a server start of 0 would also land on the zero, so 0 has to be treated as no start at all.
  // The largest 64-bit value rounds up to 2^64 as a double, which no longer fits the integer, so
  // the range must be checked before converting back. NaN fails every ordered comparison and must
  // end as age 0.
  const struct {
    const char* why;
    bool offset_known;
    double offset;
    std::uint64_t server_ms;
    std::uint64_t age;
  } rows[] = {
      {"no offset known", false, 0, now - 10, 0},
      {"no server start", true, 0, 0, 0},
      {"started 10 s ago", true, -5000, now - 5000, 10000},
      {"started at the clock's zero", true, -1000.0, 1000, now},
      {"started half a millisecond after the zero", true, -999.5, 1000, now},
      {"started before the zero (a server far ahead)", true, -1e12, 1'000'000'000'000ULL - 50, 0},
      {"starts after now", true, 0, now + 1, 0},
      {"a server start at the top of the range", true, 0, ~std::uint64_t{0}, 0},
      {"an offset that is not a number", true, nan, now - 10, 0},
  };
  for (const auto& r : rows) {
    mod->items.server_clock_offset_valid = r.offset_known;
    mod->items.server_clock_offset_ms = r.offset;
    std::vector<std::uint8_t> packet(75, 0);
    // The server's start time sits at byte 23 and is copied with memcpy because that offset is not
    // aligned for a 64-bit value.
    std::memcpy(packet.data() + 23, &r.server_ms, 8);
    mod->record_consumable_action_history(u"receive", packet);
    const auto& e = mod->current_player_context().action_history.entries.back();
    // The raw start is recorded even where the age is refused, so an age of 0 can be told apart
    // from a missing start by looking at this field.
    EXPECT_EQ(e.serverStartTimeMs, r.server_ms) << r.why;
    EXPECT_EQ(e.actionAgeMs, r.age) << r.why;
  }
}

// Kind 3 with a bow's id does not fit, so the packet takes last_valid_melee_id, the value that
// sample_local_equipment keeps up to date. Stance 9 is capped to 3 and damage 20000 to 10000. The
// equipped, in-hand and drawn states together give flags 7.
TEST_F(PacketsTest, EquipmentStateReplacesAnItemThatDoesNotFitItsKind) {
  auto& e = mod->items.equipment;
  auto& s = mod->items.sampler;
  const std::uint32_t axe = catalog_id_of_text("1h_axe_02");
  const std::uint32_t bow = catalog_id_of_text("bow_long_02");
  e.weapon_equipped = true;
  e.equipped_kind = 3;
  e.equipped_item_id = bow;  // not an axe
  e.last_valid_melee_id = axe;
  e.weapon_damage_base = 20000;
  s.hand_kind = 3;
  s.weapon_in_hand = true;
  s.drawn = true;
  s.stance = 9;
  ASSERT_TRUE(mod->send_local_equipment_state());
  const auto& p = sent.back();
  ASSERT_EQ(p.size(), 36U);
  EXPECT_EQ(p[6], 9);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1U);
  EXPECT_EQ(p[23], 3);
  EXPECT_EQ(p[24], 3);
  EXPECT_EQ(p[25], 3);
  EXPECT_EQ(at<std::uint16_t>(p, 26), 7);
  EXPECT_EQ(at<std::uint32_t>(p, 28), axe);
  EXPECT_FLOAT_EQ(at<float>(p, 32), 10000.0F);
  // Without a fitting fallback the id is 0; without the in-hand bit active is 0.
  e.last_valid_melee_id = 0;
  s.weapon_in_hand = false;
  ASSERT_TRUE(mod->send_local_equipment_state());
  EXPECT_EQ(sent.back()[23], 0);
  EXPECT_EQ(at<std::uint32_t>(sent.back(), 28), 0U);
  // Only the first packet after a change writes a line.
  ASSERT_TRUE(mod->send_local_equipment_state());
  // Three packets but two lines: the second packet differs from the first in its active kind and
  // item id, while the third repeats the second.
  const auto lines = feature_log("equipment-presentation.log");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "stage=local-equipment-send sequence=1 active=3 equipped=3 flags=7 itemId=" +
                          std::to_string(axe) + " rawPhysicalHand=0 identityPending=0 identityRecovery=0");
  EXPECT_EQ(sent.size(), 3U);
}

// The readied spell is repeated once a full second has passed: nothing at 999 ms, a packet at 1000
// ms. Clearing the spell is a change and sends at once, and after that empty packet even five
// seconds bring no further one.
TEST_F(PacketsTest, PresenceRepeatsEverySecondThenOneEmptyPacket) {
  auto& e = mod->items.equipment;
  e.readied_spell_id = 1;
  mod->items.sampler.spell_in_hand = true;
  ASSERT_TRUE(mod->send_equipment_presence(false));
  ASSERT_EQ(sent.size(), 1U);
  const auto& p = sent[0];
  ASSERT_EQ(p.size(), 33U);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1U);
  EXPECT_EQ(at<std::uint16_t>(p, 23), 1);
  EXPECT_EQ(p[25], 1);
  EXPECT_EQ(at<std::uint16_t>(p, 27), 3);
  EXPECT_EQ(at<std::uint32_t>(p, 29), 0x674149A3U);
  EXPECT_EQ(mod->combat.magic_stage, "equipment-sent");
  clock.advance_ms(999);
  // True with no new packet: the result says that presence is in order, not that something was
  // sent.
  EXPECT_TRUE(mod->send_equipment_presence(false));
  EXPECT_EQ(sent.size(), 1U);
  clock.advance_ms(1);
  EXPECT_TRUE(mod->send_equipment_presence(false));
  EXPECT_EQ(sent.size(), 2U);
  e.readied_spell_id = 0;
  EXPECT_TRUE(mod->send_equipment_presence(false));
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(at<std::uint16_t>(sent[2], 23), 0);
  EXPECT_EQ(at<std::uint16_t>(sent[2], 27), 0);
  clock.advance_ms(5000);
  EXPECT_TRUE(mod->send_equipment_presence(false));
  EXPECT_EQ(sent.size(), 3U);
  // A chargeable rune (fire_ball, three levels) with no charge seen is announced at level 1.
  e.readied_spell_id = 5;
  EXPECT_TRUE(mod->send_equipment_presence(false));
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(at<std::uint16_t>(sent[3], 23), 5);
  EXPECT_EQ(sent[3][25], 1);
  mod->core.options.magic_replication = false;
  // With magic replication off the call fails even when its argument is true.
  EXPECT_FALSE(mod->send_equipment_presence(true));
}

// With no spell readied and none announced there is nothing to send, so the first call stays
// silent. After clear_local_send_markers the same state goes out once, and that send lowers the
// presence marker again. The attributes marker has the same role as force in
// sample_local_equipment.
TEST_F(PacketsTest, ASpawnNoticeMakesEverySenderSendAgain) {
  mod->items.equipment.readied_spell_id = 0;
  EXPECT_TRUE(mod->send_equipment_presence(false));
  EXPECT_TRUE(sent.empty());
  mod->clear_local_send_markers();
  EXPECT_TRUE(mod->send_equipment_presence(false));
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_FALSE(mod->items.send_markers.presence);
}

TEST_F(PacketsTest, AttributesProgressionAndArmorIntentLayouts) {
  auto& e = mod->items.equipment;
  e.strength = 12;
  e.resistance_point = 4;
  ASSERT_TRUE(mod->send_character_attributes());
  // A copy, because p is assigned again below; through a reference, those assignments would
  // overwrite packets stored in sent.
  auto p = sent.back();
  ASSERT_EQ(p.size(), 55U);
  EXPECT_EQ(p[6], 13);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1U);
  EXPECT_FLOAT_EQ(at<float>(p, 23), 100.0F);
  EXPECT_FLOAT_EQ(at<float>(p, 31), 1.0F);
  EXPECT_FLOAT_EQ(at<float>(p, 35), 12.0F);
  EXPECT_FLOAT_EQ(at<float>(p, 51), 4.0F);

  // Kind 1 is refused on the client and leaves its reason in last_result, while kind 3 below goes
  // through.
  EXPECT_FALSE(mod->send_progression_mutation(1, 0, 0, 0));
  EXPECT_EQ(mod->items.last_result, "client-progression-mutation-blocked");
  // The counter stands at its maximum, so the next value wraps to 0. That one is passed over and
  // the packet carries 1. The NaN amount must leave as 0.
  mod->items.target.request_sequence = 0xFFFFFFFFu;
  ASSERT_TRUE(mod->send_progression_mutation(3, 0, std::nanf(""), 0));
  p = sent.back();
  ASSERT_EQ(p.size(), 27U);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1U);  // 0 skipped
  EXPECT_EQ(p[21], 3);
  EXPECT_FLOAT_EQ(at<float>(p, 23), 0.0F);

  // The intent carries the revision it was based on: 44 comes back at byte 27, and the index 3 at
  // byte 23.
  mod->items.armor.canonical_revision = 44;
  ASSERT_TRUE(mod->send_armor_intent(3));
  p = sent.back();
  ASSERT_EQ(p.size(), 35U);
  EXPECT_EQ(p[6], 33);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1U);
  EXPECT_EQ(p[23], 3);
  EXPECT_EQ(p[24], 1);
  EXPECT_EQ(at<std::uint16_t>(p, 25), 1);
  EXPECT_EQ(at<std::uint32_t>(p, 27), 44U);
  EXPECT_EQ(at<std::uint32_t>(p, 31), 0U);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Nothing in the equipment changes between the two sends. The second still gets sequence 1 and a
// log line of its own, because the session reset also clears equipment_sent and the sequence.
TEST_F(PacketsTest, ANewSessionLogsItsFirstEquipmentStateAgain) {
  auto& e = mod->items.equipment;
  ASSERT_TRUE(mod->send_local_equipment_state());
  mod->items.armor.intent_sequence = 9;
  mod->items.armor.last_sent_intent_index = 3;
  mod->reset_items_for_new_session();
  EXPECT_EQ(e.equipment_sequence, 0U);
  EXPECT_FALSE(e.equipment_sent);
  EXPECT_EQ(mod->items.armor.intent_sequence, 0U);
  EXPECT_EQ(mod->items.armor.last_sent_intent_index, 255);
  ASSERT_TRUE(mod->send_local_equipment_state());
  EXPECT_EQ(at<std::uint32_t>(sent.back(), 11), 1U);
  EXPECT_EQ(feature_log("equipment-presentation.log").size(), 2U);
  mod->items.armor.enabled = true;
  // Armor authority has a reset of its own, which turns enabled off again.
  mod->reset_armor_authority_for_session_reset();
  EXPECT_FALSE(mod->items.armor.enabled);
  EXPECT_EQ(mod->items.armor.logged_observed_code, 256);
}

}  // namespace
}  // namespace Brask
