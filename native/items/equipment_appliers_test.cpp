// The server's equipment, armor and presence packets for the remote and local players.
#include <cmath>
#include <limits>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using Testing::PacketBuilder;

// Every test starts with player 21 selected, and the builders below write fields at their wire
// offsets, so the appliers are exercised from raw bytes onward.
class AppliersTest : public ItemsTest {
 protected:
  // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs when player
  // 21 could not be selected.
  void SetUp() override {
    ItemsTest::SetUp();
    ASSERT_TRUE(mod->select_player_context(21, true));
  }
  // Looks the context up on every call, so after another select_player_context it yields the newly
  // selected player, while a reference taken earlier does not follow.
  PlayerContext& ctx() { return mod->current_player_context(); }
  // The player at offset 7 is fixed to 21; a test that needs another sender overwrites those four
  // bytes. Of the flags, 1 ends up as equipmentInCombat, 2 means in hand and 4 means a weapon is
  // equipped, so 6 is a weapon in hand and 4 the same weapon put away.
  static std::vector<std::uint8_t> equipment(std::uint32_t sequence, std::uint8_t active, std::uint8_t equipped,
                                             std::uint8_t flags, std::uint32_t item, float damage = 10,
                                             std::uint8_t stance = 0) {
    return PacketBuilder(9, 36)
        .put<std::uint32_t>(7, 21)
        .put(11, sequence)
        .put(23, active)
        .put(24, equipped)
        .put(25, stance)
        .put(26, flags)
        .put(28, item)
        .put(32, damage)
        .bytes;
  }
  // Serves both directions of use: the local acknowledgement tests pass player 7, the remote
  // appearance tests player 21. Flag 1 goes with a nonzero index; index 0 with flag 1 is refused.
  // The last field carries the intent sequence being acknowledged, with 0 for a change the server
  // made by itself.
  static std::vector<std::uint8_t> armor(std::uint32_t player, std::uint32_t sequence, std::uint8_t index,
                                         std::uint8_t flags, std::uint32_t revision, std::uint32_t ack,
                                         std::uint16_t version = 1) {
    return PacketBuilder(33, 35)
        .put(7, player)
        .put(11, sequence)
        .put(23, index)
        .put(24, flags)
        .put(25, version)
        .put(27, revision)
        .put(31, ack)
        .bytes;
  }
  // The default hash is the one the applier accepts; a packet with a different one is dropped.
  // Flags 3 means a rune that is readied and in hand, and rune 0 with flags 0 is a release.
  static std::vector<std::uint8_t> presence(std::uint32_t sequence, std::uint16_t rune, std::uint16_t flags,
                                            std::uint64_t server_ms = 0, std::uint32_t hash = 0x674149A3) {
    return PacketBuilder(19, 33)
        .put<std::uint32_t>(7, 21)
        .put(11, sequence)
        .put(15, server_ms)
        .put(23, rune)
        .put<std::uint16_t>(25, 1)
        .put(27, flags)
        .put(29, hash)
        .bytes;
  }
};

// Only a sequence above the last accepted one counts: after 5, both a second 5 and a late 4 are
// dropped, and 6 is taken.
TEST_F(AppliersTest, EquipmentSequencesOnlyMoveForward) {
  mod->apply_remote_equipment_state(equipment(5, 1, 1, 4, 100));
  EXPECT_EQ(ctx().remote_items.lastEquipmentSequence, 5U);
  EXPECT_TRUE(ctx().remote_items.equipmentChanged);
  // The applier raises this mark, so the test lowers it by hand; otherwise the checks below could
  // not tell an ignored packet from an applied one.
  ctx().remote_items.equipmentChanged = false;
  mod->apply_remote_equipment_state(equipment(5, 2, 2, 4, 200));
  mod->apply_remote_equipment_state(equipment(4, 2, 2, 4, 200));
  EXPECT_EQ(ctx().equipment.equipmentItemId, 100U);
  EXPECT_FALSE(ctx().remote_items.equipmentChanged);
  // Stance, combat and damage alone are stored without a change.
  mod->apply_remote_equipment_state(equipment(6, 1, 1, 5, 100, 55, 2));
  EXPECT_EQ(ctx().equipment.equipmentStance, 2);
  EXPECT_EQ(ctx().equipment.equipmentInCombat, 1);
  EXPECT_FALSE(ctx().remote_items.equipmentChanged);
  // Packets 5 and 6 were both accepted, yet there is one line: the log follows changes of the
  // shown equipment, not accepted packets.
  EXPECT_EQ(feature_log("equipment-presentation.log").size(), 1U);
  EXPECT_EQ(feature_log("equipment-presentation.log")[0],
            "stage=remote-equipment-receive player=21 sequence=5 active=1 equipped=1 flags=4 itemId=100 "
            "previousActive=0 previousEquipped=0 previousInHand=0");
  // Another player's packet in this context changes nothing.
  auto other = equipment(9, 2, 2, 4, 300);
  // The id is little-endian, so these bytes make it 22, which does not match the selected player
  // 21. The sequence 9 is newer than 6, so only the player can be the ground for the refusal.
  std::memcpy(other.data() + 7, "\x16\0\0\0", 4);
  mod->apply_remote_equipment_state(other);
  EXPECT_EQ(ctx().remote_items.lastEquipmentSequence, 6U);
  // Player 1 is a player like any other.
  ASSERT_TRUE(mod->select_player_context(1, true));
  auto first = equipment(1, 1, 1, 4, 100);
  std::memcpy(first.data() + 7, "\x01\0\0\0", 4);
  mod->apply_remote_equipment_state(first);
  // Sequence 1 is accepted although player 21 already stands at 6, because each context keeps its
  // own last sequence.
  EXPECT_EQ(ctx().remote_items.lastEquipmentSequence, 1U);
  EXPECT_EQ(ctx().equipment.equipmentItemId, 100U);
}

// Infinity has to give 0, not the upper bound 10000, so the test for a finite value must come
// before the clamp.
TEST_F(AppliersTest, DamageBaseIsClampedAndNeverNonFinite) {
  const struct {
    float in, out;
  } cases[] = {{std::numeric_limits<float>::infinity(), 0}, {std::nanf(""), 0}, {20000, 10000}, {-5, 0}, {42, 42}};
  std::uint32_t sequence = 1;
  for (const auto& c : cases) {
    // The sequence rises with each case, as a repeated number would be dropped and the previous
    // case's damage would be compared instead.
    mod->apply_remote_equipment_state(equipment(sequence++, 1, 1, 4, 1, c.in));
    EXPECT_EQ(ctx().equipment.weaponDamageBase, c.out);
  }
}

// A transition needs an earlier state to compare with. The first packet has none, so a weapon
// already in hand is shown without a draw; the second loses the in-hand bit (6 to 4) and starts a
// sheath.
TEST_F(AppliersTest, MeleeDrawStartsAProvisionalTransitionButNotOnTheFirstPacket) {
  const std::uint32_t sword = catalog_id_of_text("1h_axe_02");
  mod->apply_remote_equipment_state(equipment(1, 3, 3, 6, sword));  // first packet, in hand
  EXPECT_FALSE(ctx().remote_items.transition.active);
  mod->apply_remote_equipment_state(equipment(2, 3, 3, 4, sword));  // sheathed
  const auto& t = ctx().remote_items.transition;
  EXPECT_TRUE(t.active);
  EXPECT_FALSE(t.draw);
  EXPECT_EQ(t.weapon_kind, 3);
  // Id 0 marks a transition derived from the equipment packet alone; a later call with a real id
  // can take it over.
  EXPECT_EQ(t.transition_id, 0U);
  // The fixture clock stands at 100000 here, and a sheath of this weapon kind runs 2000 ms.
  EXPECT_EQ(t.end_ms, 100000U + 2000U);
  EXPECT_EQ(t.stage, u"sheath-transition-started");
}

// The arguments are draw or sheath, the transition id, the start time and the weapon kind. The
// provisional draw with id 0 starts at 100000; at 100100 the call with id 77 and start 100050
// takes it over, moving the start instead of beginning a second draw.
TEST_F(AppliersTest, DrawTransitionsPromoteDeduplicateAndCompleteLate) {
  ctx().equipment.equipmentItemId = 1;
  mod->advance_draw_sheath_transition(true, 0, 100000, 2);
  clock.advance_ms(100);
  mod->advance_draw_sheath_transition(true, 77, 100050, 2);
  auto& t = ctx().remote_items.transition;
  EXPECT_EQ(t.transition_id, 77U);
  EXPECT_EQ(t.start_ms, 100050U);
  EXPECT_EQ(t.stage, u"draw-transition-authoritative-promoted");
  const auto before = t.end_ms;
  // The same id arrives again with a start 40 ms later; the id alone identifies a repeat, so the
  // end time must not move.
  mod->advance_draw_sheath_transition(true, 77, 100090, 2);
  EXPECT_EQ(t.end_ms, before);
  // A sheath 3 s in the past is recorded as complete without a sound.
  clock.advance_ms(3000);
  mod->advance_draw_sheath_transition(false, 78, clock.tick_count_ms() - 3000, 2);
  // The clock is at 103100 and the start at 100100, so the whole sheath already lies in the past.
  // The record still takes the sheath's stage, and the sound counts as handled so that nothing
  // plays it late.
  EXPECT_FALSE(t.active);
  EXPECT_TRUE(t.sound_handled);
  EXPECT_EQ(t.stage, u"sheath-transition-authoritative-complete");
  EXPECT_EQ(t.sound_status, u"sheath-sound-expired-authoritative");
  // Bows have no transition; a start ahead by up to 250 ms becomes now.
  mod->advance_draw_sheath_transition(true, 0, 0, 7);
  EXPECT_FALSE(t.active);
  // The start lies 200 ms ahead, inside the 250 ms tolerance, so it is pulled back to the current
  // tick.
  mod->advance_draw_sheath_transition(true, 90, clock.tick_count_ms() + 200, 1);
  EXPECT_EQ(t.start_ms, clock.tick_count_ms());
  // The torch goes by its item: 1233 ms, switch at 266, no sound.
  ctx().equipment.equipmentItemId = kTorchCatalogId;
  mod->advance_draw_sheath_transition(true, 0, 0, 5);
  EXPECT_EQ(t.end_ms - t.start_ms, 1233U);
  EXPECT_EQ(t.switch_ms - t.start_ms, 266U);
  EXPECT_TRUE(t.sound_handled);
}

// All these packets carry sequence 1, so the order of acknowledgements is decided by the revision.
// The same revision may come again, an older one is refused.
TEST_F(AppliersTest, LocalArmorAcksAcceptOnlyNewerRevisions) {
  // An acknowledgement for the local character is applied to the mod's own armor state, so it must
  // work with no player context selected.
  mod->clear_player_context_selection();
  auto& a = mod->items.armor;
  mod->apply_local_armor_ack(armor(7, 1, 3, 1, 10, 0));
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.canonical_revision, 10U);
  EXPECT_TRUE(a.correction);  // acknowledged intent 0: the server set it
  const struct {
    std::uint32_t revision;
    bool accepted;
  } cases[] = {{9, false}, {10, true}, {11, true}, {10, false}, {11 + 0x80000000u, false}, {0, false}};
  // Traced from revision 10: 9 is refused, 10 repeats and is accepted, 11 moves on, then 10 is
  // old. The value 0x80000000 above 11 is half the number range away and does not count as newer,
  // and neither does 0.
  for (const auto& c : cases) {
    const std::uint32_t before = a.canonical_revision;
    mod->apply_local_armor_ack(armor(7, 1, 4, 1, c.revision, 0));
    // A repeated revision leaves canonical_revision as it was, so acceptance also has to be read
    // from the index turning into 4.
    EXPECT_EQ(a.canonical_revision != before || a.canonical_index == 4, c.accepted) << c.revision;
    // Back to 3, or the 4 left by an accepted case would make the next refusal look like an
    // acceptance.
    a.canonical_index = 3;
  }
  // Malformed flags and versions are dropped.
  a.canonical_index = 3;
  // Revision 50 is newer than 11 in all three packets, so it is the content that gets them
  // dropped: index 0 with the armor flag, catalog version 2, and index 25, which is out of range.
  mod->apply_local_armor_ack(armor(7, 1, 0, 1, 50, 0));
  mod->apply_local_armor_ack(armor(7, 1, 5, 1, 50, 0, 2));
  mod->apply_local_armor_ack(armor(7, 1, 25, 1, 50, 0));
  EXPECT_EQ(a.canonical_index, 3);
}

// The acknowledged sequence 4 and index 2 both equal the outstanding intent, so the flight ends
// and no correction is noted.
TEST_F(AppliersTest, AMatchedAckClearsTheFlightAndLogsIt) {
  mod->clear_player_context_selection();
  auto& a = mod->items.armor;
  a.in_flight = true;
  a.intent_sequence = 4;
  a.intent_index = 2;
  mod->apply_local_armor_ack(armor(7, 1, 2, 1, 12, 4));
  EXPECT_FALSE(a.in_flight);
  EXPECT_FALSE(a.correction);
  EXPECT_TRUE(a.normalisation_pending);
  const auto lines = feature_log("armor-authority.log");
  ASSERT_EQ(lines.size(), 1U);
  // The line already reads flight=0, so it has to be written after the state is updated, not
  // before.
  EXPECT_EQ(lines[0],
            "armor-authority ack-accepted revision=12 canonical=2 observed=256 armed=0 pending=0 intent=2 flight=0 "
            "sequence=4 correction=0 attempt=0 inventoryPhase=0 stage=not-started");
  // A newer local choice seen after the send is retained.
  a.in_flight = true;
  a.intent_pending = true;
  // The edge serial 4 is beyond the sent serial 3, meaning the player chose again after the send.
  // The acknowledgement answers the older choice, so the pending one must survive it and gets the
  // current tick as its retained time.
  a.sent_serial = 3;
  a.edge_serial = 4;
  mod->apply_local_armor_ack(armor(7, 1, 2, 1, 13, 4));
  EXPECT_TRUE(a.intent_pending);
  EXPECT_EQ(a.retained_intent_ms, 100000U);
}

// The first five packets are refused with sequence 1 and the sixth is accepted with that same
// sequence, so a refusal must not use the number up. The seventh repeats it after the acceptance
// and is stale.
TEST_F(AppliersTest, RemoteArmorGivesAReasonWordForEachRefusal) {
  const struct {
    std::vector<std::uint8_t> packet;
    const char* result;
  } cases[] = {
      {armor(22, 1, 1, 1, 1, 0), "context-mismatch"},   {armor(21, 1, 0, 1, 1, 0), "flag-armor-mismatch"},
      {armor(21, 1, 25, 1, 1, 0), "armor-index-range"}, {armor(21, 1, 1, 3, 1, 0), "flag-mask"},
      {armor(21, 1, 1, 1, 1, 0, 2), "catalog-version"}, {armor(21, 1, 4, 1, 1, 0), "accepted"},
      {armor(21, 1, 5, 1, 1, 0), "stale-sequence"},
  };
  for (const auto& c : cases) mod->apply_remote_armor_appearance(c.packet);
  const auto lines = feature_log("remote-visual-trace.log");
  // Lines are matched to cases by position, which works because each packet, accepted or refused,
  // logs exactly one line.
  ASSERT_EQ(lines.size(), std::size(cases));
  // The spaces around the word make the match a whole word rather than the start of a longer one.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find(std::string(" result=") + cases[i].result + " "), std::string::npos) << lines[i];
  // Still 4: the stale packet that asked for 5 left the appearance alone.
  EXPECT_EQ(ctx().appearance.remoteArmorCatalogIndex, 4);
  EXPECT_EQ(ctx().appearance.stage, u"received");
  EXPECT_TRUE(ctx().remote_items.spellMeshChange);
}

// State 0 is no rune, 1 is being readied, 2 is held and 3 is being put away. Packets start the
// moves; advance_remote_rune_equip finishes them when given a late enough tick.
TEST_F(AppliersTest, RunePresenceMovesThroughItsStatesOnTime) {
  auto& r = ctx().remote_items;
  mod->apply_remote_equipment_presence(presence(1, 0, 0));
  EXPECT_EQ(r.presenceState, 0);
  mod->apply_remote_equipment_presence(presence(2, 5, 3, 0, 1));  // another hash
  EXPECT_EQ(r.presenceState, 0);
  // Sequence 2 is used again and accepted, so the packet with the foreign hash did not consume it.
  mod->apply_remote_equipment_presence(presence(2, 5, 3));
  EXPECT_EQ(r.presenceState, 1);
  EXPECT_EQ(mod->combat.magic_stage, "remote-equipment-received");
  mod->advance_remote_rune_equip(100000 + 1332);
  EXPECT_EQ(r.presenceState, 1);
  // Readying began at 100000 and takes 1333 ms, with the last millisecond included: at 1332 it
  // still runs, at 1333 it is done.
  mod->advance_remote_rune_equip(100000 + 1333);
  EXPECT_EQ(r.presenceState, 2);
  // A release whose server time lies 1000 ms back completes 600 ms later.
  mod->items.server_clock_offset_valid = true;
  // With a valid offset of 0, server and local milliseconds are the same, so the time in the next
  // packet can be written as a local tick.
  mod->items.server_clock_offset_ms = 0;
  clock.advance_ms(5000);
  mod->apply_remote_equipment_presence(presence(3, 0, 0, clock.tick_count_ms() - 1000));
  EXPECT_EQ(r.presenceState, 3);
  // The packet carries rune 0, but the old rune 5 stays on record while it is put away.
  EXPECT_EQ(r.presenceRune, 5);
  auto& reset = ctx().cast_presentation.presentation_reset_requested;
  // Putting away takes 1600 ms counted from the server's time. 1000 ms of it have passed on
  // arrival, which leaves 600.
  mod->advance_remote_rune_equip(clock.tick_count_ms() + 599);
  EXPECT_EQ(r.presenceState, 3);
  EXPECT_FALSE(reset) << "the rune is still being put away";
  mod->advance_remote_rune_equip(clock.tick_count_ms() + 600);
  EXPECT_EQ(r.presenceState, 0);
  EXPECT_EQ(mod->combat.magic_stage, "remote-rune-unequip-complete");
  EXPECT_TRUE(reset) << "the spell's presentation ends with the rune";
  // A stale sequence is ignored.
  mod->apply_remote_equipment_presence(presence(3, 5, 3));
  // The packet would ready rune 5 again, but sequence 3 was already used by the release.
  EXPECT_EQ(r.presenceState, 0);
}

// The action record falls back to empty only when the packet's combat bit is clear and the record
// is a combat stance or a hit recovery leading to locomotion. Flags 4 and 5 differ in just that
// bit.
TEST_F(AppliersTest, OutOfCombatAStanceOrHitRecoveryHolstersBackToLocomotion) {
  const struct {
    std::uint8_t action, phase, recovery, packet_flags;
    bool holstered;
  } cases[] = {
      {2, 2, 0, 4, true},   // combat stance, out of combat
      {7, 17, 1, 4, true},  // a hit recovery returning to stance
      {2, 2, 0, 5, false},  // still in combat
      {1, 1, 0, 4, false},  // an Equip action owns the record
      {6, 2, 0, 4, false},  // a cast is neither
  };
  std::uint32_t sequence = 1;
  for (const auto& c : cases) {
    auto& ap = ctx().action_presentation;
    // A fresh record for every case, since a holstered one keeps finished at 1 and would colour
    // the next result.
    ap = ActionPresentationGroup{};
    ap.actionType = c.action;
    ap.phase = c.phase;
    ap.recoveryToLocomotion = c.recovery;
    // Any nonzero value would do; it lets the check see that the flags were really cleared.
    ap.flags = 48;
    mod->combat.combat_stage = "idle";
    mod->apply_remote_equipment_state(equipment(sequence++, 0, 1, c.packet_flags, 100));
    // Holstering sets four fields together, so they are compared as one condition: type, phase and
    // flags at 0, finished at 1.
    EXPECT_EQ(ap.actionType == 0 && ap.phase == 0 && ap.flags == 0 && ap.finished == 1, c.holstered)
        << int(c.action) << " " << int(c.packet_flags);
    EXPECT_EQ(mod->combat.combat_stage == "remote-equipment-holstered-to-locomotion", c.holstered);
  }
  // A running draw or sheath keeps the stance record.
  const std::uint32_t axe = catalog_id_of_text("1h_axe_02");
  mod->apply_remote_equipment_state(equipment(sequence++, 3, 3, 6, axe));
  auto& ap = ctx().action_presentation;
  ap = ActionPresentationGroup{};
  ap.actionType = 2;
  mod->apply_remote_equipment_state(equipment(sequence++, 3, 3, 4, axe));  // sheath starts
  // Fatal on purpose: without a running sheath, the check below would say nothing about the rule
  // it is there for.
  ASSERT_TRUE(ctx().remote_items.transition.active);
  EXPECT_EQ(ap.actionType, 2);
}

// A running Equip action already shows the draw, so a transition on top would play it twice. Kind
// 3 unfinished therefore suppresses it, while a finished action or one of kind 2 lets the draw
// start.
TEST_F(AppliersTest, OnlyAnUnfinishedEquipOfTheSameKindSkipsTheDrawTransition) {
  const std::uint32_t axe = catalog_id_of_text("1h_axe_02");
  const struct {
    std::uint8_t weapon_kind, finished;
    bool started;
  } cases[] = {{3, 0, false}, {3, 1, true}, {2, 0, true}};
  for (const auto& c : cases) {
    // Clears the last sequence as well, so packets 1 and 2 are accepted again in each round and
    // the first one starts no transition.
    ctx().remote_items = RemoteItemsGroup{};
    mod->apply_remote_equipment_state(equipment(1, 3, 3, 4, axe));  // sheathed
    auto& ap = ctx().action_presentation;
    ap = ActionPresentationGroup{};
    ap.actionType = 1;
    ap.phase = 1;
    ap.weaponKind = c.weapon_kind;
    ap.finished = c.finished;
    mod->apply_remote_equipment_state(equipment(2, 3, 3, 6, axe));  // drawn
    EXPECT_EQ(ctx().remote_items.transition.active, c.started) << int(c.weapon_kind) << " " << int(c.finished);
  }
}

TEST_F(AppliersTest, ARemoteArmorChangeClearsTheMaterialOverrideDiagnostics) {
  auto& ap = ctx().appearance;
  // All four fields start nonzero, so one that the applier forgot would stand out.
  ap.materialOverrideArrayFound = 1;
  ap.materialOverrideClearSucceeded = 1;
  ap.materialOverridesBeforeClear = 3;
  ap.materialOverridesCleared = 3;
  mod->apply_remote_armor_appearance(armor(21, 1, 4, 1, 1, 0));
  EXPECT_EQ(ap.materialOverrideArrayFound, 0U);
  EXPECT_EQ(ap.materialOverrideClearSucceeded, 0U);
  EXPECT_EQ(ap.materialOverridesBeforeClear, 0U);
  EXPECT_EQ(ap.materialOverridesCleared, 0U);
}

TEST_F(AppliersTest, AnArmorAlreadyShownOnlyMovesTheSequence) {
  auto& ap = ctx().appearance;
  mod->apply_remote_armor_appearance(armor(21, 1, 4, 1, 1, 0));
  // The test plays the part of the code that puts the armor on: index 4 is shown, nothing is dirty
  // and the stage is final.
  ap.appliedCatalogIndex = 4;
  ap.dirty = 0;
  ap.stage = u"applied";
  ctx().resolved_catalog.resolvedCatalogIndex = 4;
  mod->apply_remote_armor_appearance(armor(21, 2, 4, 1, 1, 0));
  // The sequence must still advance, or an older packet could be accepted later. Dirty staying at
  // 0 is what keeps the same armor from being applied again.
  EXPECT_EQ(ap.remoteSequence, 2U);
  EXPECT_EQ(ap.dirty, 0U);
  EXPECT_EQ(ap.stage, u"applied");
  EXPECT_EQ(ctx().resolved_catalog.resolvedCatalogIndex, 4);
}

// Sequence 0 is never a valid number, even when nothing has been received; the sender skips it
// when its counter wraps.
TEST_F(AppliersTest, AFirstPresenceWithSequenceZeroIsDropped) {
  mod->apply_remote_equipment_presence(presence(0, 5, 3));
  EXPECT_FALSE(ctx().remote_items.presenceReceived);
  // Offset 23 holds the rune, so the dropped packet was not stored either.
  EXPECT_EQ(ctx().spell_presentation.equipmentPresence.u16(23), 0);
  mod->apply_remote_equipment_presence(presence(1, 5, 3));
  EXPECT_TRUE(ctx().remote_items.presenceReceived);
  // The first accepted presence goes directly to held, because it reports a rune already in hand.
  // An equip that is timed needs an earlier presence without a rune.
  EXPECT_EQ(ctx().remote_items.presenceState, 2);
}

TEST_F(AppliersTest, ARuneChangeWhileHeldRetiresTheOldCast) {
  auto& sp = ctx().spell_presentation;
  // Builds a cast record from the fields the replacement looks at: player at 7, cast id at 11,
  // spell at 35.
  auto cast = [](std::uint32_t player, std::uint32_t id, std::uint16_t spell) {
    SpellCastStateImage image;
    image.put_u32(7, player);
    image.put_u32(11, id);
    image.put_u16(35, spell);
    return image;
  };
  mod->apply_remote_equipment_presence(presence(1, 5, 3));
  sp.castStates[0] = cast(21, 40, 5);
  sp.castStates[1] = cast(21, 41, 5);
  sp.castStateReceivedMs = 99000;
  auto& ap = ctx().action_presentation;
  ap.actionType = 6;
  ap.phase = 5;
  ap.weaponKind = 9;
  // The same id as the cast in the first slot, so the action record belongs to the cast that is
  // about to be retired.
  ap.visualEventId = 40;
  ap.durationMs = 900;
  ap.montageId = 12;
  ap.flags = 2;
  mod->apply_remote_equipment_presence(presence(2, 6, 3));
  // Swapping rune 5 for 6 while held stays in state 2, without a new readying time.
  EXPECT_EQ(ctx().remote_items.presenceState, 2);
  // Both slots are emptied, but the id remembered as retired is 40.
  EXPECT_EQ(sp.lastRetiredCastId, 40U);
  EXPECT_EQ(sp.castStates[0].u32(11), 0U);
  EXPECT_EQ(sp.castStates[0].u16(42), 0x40);  // the empty form
  EXPECT_EQ(sp.castStates[1].u32(11), 0U);
  EXPECT_EQ(sp.castStateReceivedMs, 0);
  EXPECT_EQ(ap.actionType, 0);
  EXPECT_EQ(ap.phase, 0);
  // The weapon kind survives the reset, unlike the other fields of the cast.
  EXPECT_EQ(ap.weaponKind, 9);
  EXPECT_EQ(ap.visualEventId, 0U);
  EXPECT_EQ(ap.durationMs, 0U);
  EXPECT_EQ(ap.montageId, 0U);
  EXPECT_EQ(ap.flags, 0);
  EXPECT_EQ(ap.finished, 1);
  EXPECT_EQ(mod->combat.magic_stage, "remote-rune-replacement-retired-old-cast");

  // A cast of the new rune, another player's cast or a release keep the record.
  const struct {
    std::uint32_t player;
    std::uint16_t cast_spell, next_rune, next_flags;
  } kept[] = {{21, 7, 7, 3}, {22, 6, 8, 3}, {21, 6, 0, 0}};
  std::uint32_t sequence = 3;
  for (const auto& k : kept) {
    sp.castStates[0] = cast(k.player, 50, k.cast_spell);
    // Reset each round so that the stage checked below can only come from this packet.
    mod->combat.magic_stage = "idle";
    mod->apply_remote_equipment_presence(presence(sequence++, k.next_rune, k.next_flags));
    EXPECT_EQ(sp.castStates[0].u32(11), 50U) << k.player << " " << k.cast_spell;
    EXPECT_EQ(mod->combat.magic_stage, "remote-equipment-received");
  }
}

// An equipment packet for a bow or crossbow also fills the ranged sync record, but it must not
// overwrite one the server has sent for the same player and kind.
TEST_F(AppliersTest, ARangedWeaponWritesTheStandingSyncRecordAtItsOwnOffsets) {
  using S = RangedSyncPacket;
  // Bow drawn (in hand, has a weapon), item 4242.
  mod->apply_remote_equipment_state(equipment(5, 7, 7, 0b110, 4242));
  auto& sync = ctx().ranged_clear.rangedSync;
  EXPECT_EQ(sync.u32(S::kPlayerId), 21U);
  EXPECT_EQ(sync.u8(S::kWeaponKind), 7);
  // 2 stands for drawn and 1 for sheathed; the flags follow with 0x83 and 0x81, which differ in
  // bit 2.
  EXPECT_EQ(sync.u8(S::kArcheryState), 2);
  EXPECT_EQ(sync.u16(S::kFlags), 0x83);
  EXPECT_EQ(sync.u16(S::kAmmo), 0);
  EXPECT_EQ(sync.u32(S::kWeaponItemId), 4242U);
  // Server time 0 tells a record made here from one the server sent, and it decides whether the
  // next equipment packet may replace it.
  EXPECT_EQ(packet_u64(sync, S::kServerTimeMs), 0U);
  EXPECT_EQ(sync.u32(S::kActionId), 0U);
  // The hand shows the bow, drawn.
  EXPECT_EQ(ctx().ranged_presentation.active, 1);
  EXPECT_EQ(ctx().ranged_presentation.weaponKind, 7);
  EXPECT_EQ(ctx().ranged_presentation.drawn, 1);

  // A standing server record of the same player and kind, with its server time, is kept.
  sync.put_u64(S::kServerTimeMs, 9000);
  sync.put_u32(S::kActionId, 31);
  sync.put_u16(S::kAmmo, 12);
  // The bow is now sheathed, yet the record keeps its action, ammo and time, because its server
  // time is nonzero and player and kind still match.
  mod->apply_remote_equipment_state(equipment(6, 0, 7, 0b100, 4242));
  EXPECT_EQ(sync.u32(S::kActionId), 31U);
  EXPECT_EQ(sync.u16(S::kAmmo), 12);
  EXPECT_EQ(packet_u64(sync, S::kServerTimeMs), 9000U);

  // Another kind overwrites it, sheathed this time.
  mod->apply_remote_equipment_state(equipment(7, 0, 8, 0b100, 77));
  EXPECT_EQ(sync.u8(S::kWeaponKind), 8);
  EXPECT_EQ(sync.u8(S::kArcheryState), 1);
  EXPECT_EQ(sync.u16(S::kFlags), 0x81);
  EXPECT_EQ(sync.u32(S::kWeaponItemId), 77U);
  // The 9000 of the bow's record is gone, so the crossbow's record counts as made here and can be
  // replaced in turn.
  EXPECT_EQ(packet_u64(sync, S::kServerTimeMs), 0U);
}

}  // namespace
}  // namespace Brask
