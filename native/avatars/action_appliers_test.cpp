// The remote action and scripted animation appliers: what is stored, dropped or
// rejected, in which order, on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/peers/game_server/action_packets.h"

namespace Brask {
namespace {

using Testing::ActionPacketFields;
using Testing::build_action_packet;
using Testing::build_scripted_animation;
using Testing::ScriptedAnimationFields;

// Differs from the local player id set in SetUp, so packets for this player take the remote path.
constexpr std::uint32_t kPlayer = 5;

// The start of a consumable (eat, drink or smoke) under the given action id.
ActionPacketFields consumable_start(std::uint8_t interaction, std::uint8_t visual, std::uint32_t action_id) {
  // The default packet type is kept; tests that need a re-sent state set type 10 themselves.
  ActionPacketFields f;
  f.action_type = 9;
  f.phase = 20;
  f.interaction = interaction;
  f.weapon_kind = 0;
  f.visual = visual;
  f.duration_ms = 3033;
  f.action_id = action_id;
  return f;
}

// Runs the appliers on a fake clock with a temporary log folder, so ages can be tested to the
// millisecond without waiting.
class ActionAppliersTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    Testing::EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // Starts well above 0, because tests place starts up to 1484 ms in the past and a stored start
    // of 0 is treated as no start.
    clock.advance_ms(100000);
    const std::string dir = folder.path.string();
    mod.core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    mod.net.playerId = 1;
  }
  void TearDown() override {
    // The clock is a member of this fixture, so the global source must let go of it before the
    // fixture is destroyed.
    Platform::reset_clock_source();
    Testing::EngineTest::TearDown();
  }
  // Selects the packet's player first, because apply_remote_action drops a packet whose player is
  // not the selected one. The selection is cleared again so that no test relies on it afterwards.
  void action(const ActionPacketFields& f) {
    ASSERT_TRUE(mod.select_player_context(f.player_id, true));
    mod.apply_remote_action(build_action_packet(f));
    mod.clear_player_context_selection();
  }
  // Dereferences without a check, so the player's context must already exist, through action() or
  // select_player_context.
  PlayerContext& ctx() { return *mod.find_player_context(kPlayer); }
  std::uint64_t now() const { return Platform::tick_count_ms(); }

  Platform::FakeClock clock;
  Platform::TempFolder folder;
  KvoNativeMod mod;
};

TEST_F(ActionAppliersTest, ActionIdsMoveTheWatermarkOnlyInSerialOrder) {
  struct Step {
    std::uint32_t id;
    std::uint32_t watermark;
    std::uint32_t montage_stored;  // which packet the record holds after it
  };
  // 0xFFFFFFF0 then 5 passes the wrap; 3 after 5 is older and dropped; a
  // repeat of 5 is stored again (not new).
  const Step steps[] = {{0xFFFFFFF0U, 0xFFFFFFF0U, 100}, {5, 5, 101}, {3, 5, 101}, {5, 5, 103}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    ActionPacketFields f;
    f.action_id = steps[i].id;
    // Each packet gets its own montage id, so the stored value tells which one was kept. The third
    // packet's 102 must never appear.
    f.montage_id = static_cast<std::uint32_t>(100 + i);
    action(f);
    EXPECT_EQ(ctx().life.actionEventWatermark, steps[i].watermark) << i;
    EXPECT_EQ(ctx().action_presentation.montageId, steps[i].montage_stored) << i;
  }
}

// Each case gives one reason for another part to own the body, and nothing may reach the action
// record.
TEST_F(ActionAppliersTest, DeathKnockdownLifeAndCastsAreOwnedElsewhere) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint8_t knockdown, life;
    const char* stage;  // combat stage after the drop, or null for unchanged
  };
  const Case cases[] = {
      {"death", 8, 0, 0, nullptr},
      {"knockdown", 3, 1, 0, "remote-action-suppressed-by-knockdown"},
      {"downed", 3, 0, 1, nullptr},
      {"cast", 6, 0, 0, nullptr},
  };
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // Both states are written for each case because the same player context serves all four rows.
    ctx().knockdown.transientKnockdown = c.knockdown;
    ctx().life.lifeState = c.life;
    mod.combat.combat_stage = "before";
    ActionPacketFields f;
    // A fresh id each time, so the refusal cannot come from the serial check.
    f.action_id = ++id;
    f.action_type = c.type;
    f.montage_id = 9;
    action(f);
    EXPECT_EQ(ctx().action_presentation.actionType, 0) << c.what;
    EXPECT_EQ(mod.combat.combat_stage, c.stage != nullptr ? c.stage : "before") << c.what;
    // Refused packets are turned away before the accepted count is raised, so it stays 0
    // throughout.
    EXPECT_EQ(mod.avatars.accepted_remote_actions, 0U) << c.what;
  }
}

TEST_F(ActionAppliersTest, ANewAttackInterruptsARunningHitReactionOnlyAfter140Ms) {
  // The two sides of the limit: at 139 ms the reaction (type 7) stays, at 140 ms the attack (type
  // 3) replaces it.
  for (const std::uint64_t wait : {139ULL, 140ULL}) {
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    PlayerContext& c = ctx();
    c.action_presentation = {};
    // Without this the second round's action id 50 would be a repeat, and a repeat can never
    // interrupt a reaction.
    c.life.actionEventWatermark = 0;
    c.action_presentation.actionType = 7;
    c.action_presentation.visualActive = 1;
    c.remote_action.visual_start_tick = now();
    clock.advance_ms(wait);
    ActionPacketFields f;
    f.action_id = 50;
    f.montage_id = 12;
    action(f);
    EXPECT_EQ(ctx().action_presentation.actionType, wait >= 140 ? 3 : 7) << wait;
  }
}

TEST_F(ActionAppliersTest, AReSentEquipStateStartingInTheFutureIsNowAndAnExpiredOneIsIgnored) {
  mod.net.server_clock_offset_valid = true;
  // With a valid offset of 0, server times and the fake clock are the same numbers.
  mod.net.server_clock_offset_ms = 0;
  struct Case {
    std::int64_t start_from_now;
    bool stored;
  };
  // A one-handed draw lasts 1233 ms: it may be 1483 ms old, not 1484.
  const Case cases[] = {{1000, true}, {-1483, true}, {-1484, false}};
  std::uint32_t id = 20;
  for (const Case& c : cases) {
    ActionPacketFields f;
    f.type = 10;
    f.action_id = ++id;
    f.action_type = 1;
    f.phase = 1;
    // Computed as a signed value because two of the offsets are negative.
    f.server_time_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(now()) + c.start_from_now);
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // Cleared so that an action type of 1 can only come from this row's packet.
    ctx().action_presentation = {};
    action(f);
    EXPECT_EQ(ctx().action_presentation.actionType == 1, c.stored) << c.start_from_now;
    if (c.stored) {
      // The start 1000 ms ahead is accepted but must be stored as now, not as a future tick.
      EXPECT_LE(ctx().remote_action.visual_start_tick, now()) << c.start_from_now;
    }
  }
  // The last row is the expired one, so its stage is still in place here.
  EXPECT_EQ(mod.combat.combat_stage, "remote-expired-hand-equipment-sync-ignored");
}

TEST_F(ActionAppliersTest, ADrawnBowRejectsMeleeActionsButNotInteractions) {
  ASSERT_TRUE(mod.select_player_context(kPlayer, true));
  ctx().ranged_presentation.weaponKind = 7;
  ctx().ranged_presentation.drawn = 1;
  ctx().ranged_presentation.active = 1;
  // Read while the player is still selected. The later assertion makes sure that the setup really
  // counts as a drawn bow; otherwise a refusal for another reason could pass the test.
  const bool drawn = mod.ranged_weapon_drawn();
  mod.clear_player_context_selection();
  ASSERT_TRUE(drawn);
  ActionPacketFields attack;
  attack.action_id = 30;
  attack.montage_id = 4;
  action(attack);
  EXPECT_EQ(ctx().action_presentation.actionType, 0);
  EXPECT_EQ(ctx().melee_overlay.meleeDomainActionCancels, 1U);
  // An interaction has action type 9, outside the range 1 to 5 that the ranged hand refuses.
  ActionPacketFields door;
  door.action_id = 31;
  door.action_type = 9;
  door.phase = 20;
  door.interaction = 7;
  action(door);
  EXPECT_EQ(ctx().action_presentation.actionType, 9);
}

// A winch's start re-sent once its 1933 ms entry has played turns the proxy
// to the winch's loop.
TEST_F(ActionAppliersTest, AWinchStartReSentAfterItsEntryTurnsToTheLoop) {
  ActionPacketFields f;
  f.action_id = 40;
  f.action_type = 9;
  f.phase = 20;
  f.interaction = 9;
  f.weapon_kind = 0;
  action(f);
  ASSERT_EQ(ctx().action_presentation.actionType, 9);
  EXPECT_EQ(ctx().action_presentation.flags & 8, 0);
  // With a visual still on, the repeated start would return early and leave the record unchanged.
  ctx().action_presentation.visualPending = ctx().action_presentation.visualActive = 0;  // the entry has played
  f.type = 10;
  // Exactly the minimum age for a re-sent start, which is inclusive; the packet goes to the loop
  // instead of playing the entry again.
  clock.advance_ms(1933);
  action(f);
  // 58 includes the bit of value 8 that was clear after the entry.
  EXPECT_EQ(ctx().action_presentation.flags, 58);  // looping
  EXPECT_EQ(ctx().action_presentation.actionType, 9);
}

TEST_F(ActionAppliersTest, AMeleeComboFallsBackToTheActionIdsParityForItsContactTime) {
  struct Case {
    std::uint32_t id;
    std::uint8_t weapon;
    std::uint64_t contact;  // after the start
  };
  // Index 0 for an odd id, 1 for an even one, each less the 55 ms lead.
  const Case cases[] = {{41, 1, 587 - 55}, {42, 1, 580 - 55}, {43, 2, 679 - 55}, {44, 2, 729 - 55}};
  for (const Case& c : cases) {
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // The contact time is only stored while a melee weapon of kind 1 to 6 is in the hand.
    ctx().equipment.equipmentInHand = 1;
    ctx().equipment.equipmentWeapon = c.weapon;
    ActionPacketFields f;
    f.action_id = c.id;
    f.weapon_kind = c.weapon;
    f.montage_id = 999;  // in no combo table
    action(f);
    const RemoteActionRecord& r = ctx().remote_action;
    EXPECT_EQ(r.visual_start_tick, now() - 180) << c.id;  // a new melee attack starts 180 ms early
    // For id 41 with weapon 1 this is 532 ms after the start, and so 352 ms after the packet
    // arrived.
    EXPECT_EQ(r.hit_contact_tick, r.visual_start_tick + c.contact) << c.id;
  }
}

// The expected times are counted from arrival: 587 - 55 - 180 = 352 ms for the one-hand rows and
// 729 - 55 - 180 = 494 ms for the two-hand rows. The fist and bow rows do have a melee weapon in
// the hand, so it is the packet's own weapon kind that keeps them silent.
TEST_F(ActionAppliersTest, ANewBladeAttackRequestsItsSwingSoundForWhenTheBlowLands) {
  struct Case {
    const char* what;
    std::uint8_t packet_type, action_type, phase, weapon;
    std::uint8_t in_hand;  // the weapon kind in the hand; 0 = sheathed
    std::uint32_t attack_id;
    std::uint32_t swing_id;   // 0 = no request
    std::uint64_t swing_at;   // after the packet's arrival
  };
  // A new melee attack starts 180 ms early; its blow lands at the combo's
  // contact time, less the 55 ms lead.
  const Case cases[] = {
      {"a one-hand attack", 8, 3, 3, 3, 3, 77, 77, 587 - 55 - 180},
      {"a two-hand attack without an attack id", 8, 3, 3, 4, 4, 0, 0 /* its action id */, 729 - 55 - 180},
      {"a re-sent attack never seen before", 10, 3, 3, 1, 1, 78, 78, 587 - 55 - 180},
      {"a two-hand attack of the last blade kind", 8, 3, 3, 6, 6, 83, 83, 729 - 55 - 180},
      {"a fist attack", 8, 3, 3, 0, 1, 79, 0, 0},
      {"a bow attack", 8, 3, 3, 7, 3, 84, 0, 0},
      {"an attack with the weapon sheathed", 8, 3, 3, 3, 0, 80, 0, 0},
      {"a block", 8, 4, 8, 3, 3, 81, 0, 0},
      {"a hit window never started", 8, 3, 4, 3, 3, 82, 0, 0},
  };
  std::uint32_t id = 139;
  for (const Case& c : cases) {
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // The context is shared by all rows, so a request left from the row before would look like
    // this row's.
    ctx().remote_action.swing_id = 0;
    ctx().remote_action.swing_weapon_kind = 0;
    ctx().remote_action.swing_time_ms = 0;
    ctx().equipment.equipmentInHand = c.in_hand != 0 ? 1 : 0;
    ctx().equipment.equipmentWeapon = c.in_hand;
    ActionPacketFields f;
    f.type = c.packet_type;
    f.action_id = id += 2;  // odd ids: combo index 0 for any montage not in the table
    // Even kinds get an even id and so combo index 1, the source of the 729 in the table. Ids
    // still rise from row to row: 141, 143, then 146.
    if (c.weapon % 2 == 0) ++f.action_id;
    f.action_type = c.action_type;
    f.phase = c.phase;
    f.weapon_kind = c.weapon;
    f.item_id = c.attack_id;
    f.montage_id = 999;
    action(f);
    const RemoteActionRecord& r = ctx().remote_action;
    const bool requested = c.swing_at != 0;
    // A swing id of 0 in a row that expects a sound stands for the fallback to the action id.
    EXPECT_EQ(r.swing_id, requested ? (c.swing_id != 0 ? c.swing_id : f.action_id) : 0U) << c.what;
    EXPECT_EQ(r.swing_weapon_kind, requested ? c.weapon : 0U) << c.what;
    EXPECT_EQ(r.swing_time_ms, requested ? now() + c.swing_at : 0U) << c.what;
  }
}

// Only a new id may ask for the swing. A repeat, an end phase or an older id must leave the
// consumed request empty.
TEST_F(ActionAppliersTest, ARepeatOfAnAttackDoesNotRequestItsSwingAgain) {
  struct Case {
    const char* what;
    std::uint8_t packet_type, phase;
    std::int32_t id_step;  // the repeat's action id less the attack's
  };
  const Case cases[] = {
      {"the live packet again", 8, 3, 0},
      {"its re-sent state", 10, 3, 0},
      {"its hit window", 8, 4, 0},
      {"its end", 8, 6, 0},
      {"an older attack", 8, 3, -1},
  };
  std::uint32_t id = 201;
  for (const Case& c : cases) {
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    ctx().equipment.equipmentInHand = 1;
    ctx().equipment.equipmentWeapon = 3;
    ActionPacketFields f;
    // Steps of two leave a gap, so the older attack's id has not been used by an earlier row. It
    // is below the watermark and dropped as out of order.
    f.action_id = id += 2;
    f.weapon_kind = 3;
    f.item_id = 5;
    f.montage_id = 999;
    action(f);
    // Proves that the first packet did make the request, so the zeroes checked later mean
    // something.
    ASSERT_EQ(ctx().remote_action.swing_id, 5U) << c.what;
    // The equipment sounds consume the request.
    ctx().remote_action.swing_id = 0;
    ctx().remote_action.swing_time_ms = 0;
    // Time moves on so that the repeat arrives at another tick than the original.
    clock.advance_ms(200);
    ActionPacketFields repeat = f;
    repeat.type = c.packet_type;
    repeat.phase = c.phase;
    repeat.action_id = static_cast<std::uint32_t>(static_cast<std::int64_t>(f.action_id) + c.id_step);
    action(repeat);
    EXPECT_EQ(ctx().remote_action.swing_id, 0U) << c.what;
    EXPECT_EQ(ctx().remote_action.swing_time_ms, 0U) << c.what;
  }
}

TEST_F(ActionAppliersTest, ARepeatedActionKeepsItsStartAndCannotTruncateTheVisual) {
  ActionPacketFields f;
  f.action_id = 60;
  f.montage_id = 5;
  action(f);
  const std::uint64_t start = ctx().remote_action.visual_start_tick;
  EXPECT_EQ(ctx().action_presentation.visualPending, 1);
  clock.advance_ms(300);
  action(f);
  // The repeat came 300 ms later; storing its own start would play the attack from the beginning.
  EXPECT_EQ(ctx().remote_action.visual_start_tick, start);
  EXPECT_EQ(ctx().action_presentation.visualPending, 1);
  // A new id that is no real action (no montage) may not cut the visual short.
  ActionPacketFields stance = f;
  stance.action_id = 61;
  stance.phase = 2;
  // No montage flag and phase 2, which is not a start, leave nothing to show, so this new id is
  // refused while the attack is pending.
  stance.flags = 0;
  action(stance);
  EXPECT_EQ(ctx().action_presentation.phase, 3);
  // The refused id is still used up: the watermark moves to 61 although the record keeps the
  // attack's phase 3.
  EXPECT_EQ(ctx().life.actionEventWatermark, 61U);
}

// Lifting needs a live start (type 8, phase 20) no more than 750 ms old that is new or changes
// kind. The rows at 700 and 800 ms lie on either side of that limit.
TEST_F(ActionAppliersTest, AFreshConsumableStartLiftsTheHandPropsCreateThrottle) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t phase;
    std::uint64_t started_ms_ago;  // 0: no server time
    bool repeat;
    bool lifted;
  };
  const Case cases[] = {
      {"a live eat", 8, 20, 0, false, true},
      {"a live eat that began 700 ms ago", 8, 20, 700, false, true},
      {"a live eat that began 800 ms ago", 8, 20, 800, false, false},
      {"a re-sent eat", 10, 20, 0, false, false},
      {"the running eat's end", 8, 21, 0, true, false},
      {"a repeat of the running eat", 8, 20, 0, true, false},
  };
  mod.net.server_clock_offset_valid = true;
  mod.net.server_clock_offset_ms = 0;
  std::uint32_t id = 100;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ActionPacketFields f = consumable_start(4, 1, ++id);
    // Sent once beforehand, so the packet under test repeats a running consumable instead of
    // starting one.
    if (row.repeat) action(f);
    f.type = row.type;
    f.phase = row.phase;
    f.server_time_ms = row.started_ms_ago != 0 ? now() - row.started_ms_ago : 0;
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // A recognisable value far ahead of the clock, set after the first packet so that only the
    // tested one can clear it.
    ctx().remote_prop.next_create_ms = 1e12;
    mod.clear_player_context_selection();
    action(f);
    EXPECT_EQ(ctx().remote_prop.next_create_ms, row.lifted ? 0 : 1e12);
  }
}

// A running consumable whose repeat names another consumable kind under the
// same action id is rebound; another variant of the same kind is corrected.
TEST_F(ActionAppliersTest, ARunningConsumableRepeatedAsAnotherKindIsRebound) {
  struct Case {
    const char* name;
    std::uint8_t interaction, visual;           // the running consumable
    std::uint8_t next_interaction, next_visual;  // the repeat of its start
    const char* stage;
  };
  const Case cases[] = {
      {"an eat repeated as a drink", 4, 1, 5, 3, "remote-consumable-profile-rebound"},
      {"a drink repeated as a smoke", 5, 4, 6, 5, "remote-consumable-profile-rebound"},
      {"an apple repeated as a herb", 4, 1, 4, 2, "remote-consumable-profile-corrected"},
      {"a drink repeated as itself", 5, 3, 5, 3, "remote-consumable-profile-corrected"},
  };
  std::uint32_t id = 200;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ActionPacketFields f = consumable_start(row.interaction, row.visual, ++id);
    action(f);
    ASSERT_TRUE(mod.select_player_context(kPlayer, true));
    // Marks the consumable as playing; with no visual pending or active the repeat would not count
    // as one of a running consumable.
    ctx().action_presentation.visualActive = 1;
    mod.clear_player_context_selection();
    f.interaction = row.next_interaction;
    f.visual = row.next_visual;
    action(f);
    EXPECT_EQ(mod.combat.combat_stage, row.stage);
    // The record takes over the repeat's kind in both outcomes; the stage tells whether the
    // montage was also replayed.
    EXPECT_EQ(ctx().remote_action.action_interaction, row.next_interaction);
  }
}

// A live repeat of a running consumable keeps what the presentation noted about
// it; a re-sent state starts that over.
TEST_F(ActionAppliersTest, OnlyALiveRepeatOfAConsumableKeepsItsFreshnessAndBytes) {
  struct Case {
    const char* name;
    std::uint8_t repeat_type;
    bool kept;
  };
  const Case cases[] = {{"a live repeat", 8, true}, {"a re-sent repeat", 10, false}};
  std::uint32_t id = 300;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ActionPacketFields f = consumable_start(5, 3, ++id);
    action(f);
    ASSERT_TRUE(ctx().remote_action.consumable_live);
    // A nonzero mark that the applier only ever overwrites with 0, so finding 7 afterwards proves
    // that it was left alone.
    ctx().remote_action.consumable_bytes[1] = 7;
    f.type = row.repeat_type;
    action(f);
    EXPECT_EQ(ctx().remote_action.consumable_live, row.kept);
    EXPECT_EQ(ctx().remote_action.consumable_bytes[1], row.kept ? 7 : 0);
  }
}

TEST_F(ActionAppliersTest, ScriptedStatesAreValidatedBeforeAnythingIsStored) {
  struct Case {
    const char* what;
    ScriptedAnimationFields f;
    bool valid;
  };
  // Builds a row from the default fields with only the named ones changed, so a refusal has a
  // single cause.
  auto with = [](auto change) {
    ScriptedAnimationFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"stop with only bit 2", with([](auto& f) { f.flags = 4, f.animation_id = 0; }), true},
      {"looped start", with([](auto& f) { f.flags = 7; }), true},
      {"looped without play", with([](auto& f) { f.flags = 6; }), false},
      {"bit 2 clear", with([](auto& f) { f.flags = 1; }), false},
      {"high bit", with([](auto& f) { f.flags = 0x0D; }), false},
      {"blend 2000", with([](auto& f) { f.blend_ms = 2000; }), true},
      {"blend 2001", with([](auto& f) { f.blend_ms = 2001; }), false},
      {"catalog version 2", with([](auto& f) { f.format = 2; }), false},
      {"unknown animation", with([](auto& f) { f.animation_id = 28; }), false},
      {"revision 0", with([](auto& f) { f.revision = 0; }), false},
      {"player 0", with([](auto& f) { f.player_id = 0; }), false},
  };
  std::uint32_t player = 100;
  for (Case c : cases) {
    // Each row gets its own player, so no stored revision from an earlier row can refuse it. The
    // row that tests player 0 keeps its 0.
    c.f.player_id = c.f.player_id == 0 ? 0 : ++player;
    mod.apply_scripted_animation(build_scripted_animation(c.f));
    PlayerContext* stored = mod.find_player_context(c.f.player_id);
    // A refused packet creates no context, so a missing one counts as refused.
    const bool accepted = stored != nullptr && stored->remote_scripted.requests_accepted == 1;
    EXPECT_EQ(accepted, c.valid) << c.what;
  }
}

TEST_F(ActionAppliersTest, ARemoteRevisionExactlyHalfTheRangeAheadIsNotNewer) {
  ScriptedAnimationFields f;
  f.revision = 10;
  mod.apply_scripted_animation(build_scripted_animation(f));
  // The difference is exactly 0x80000000, where neither revision is ahead of the other, so the
  // packet is ignored and 10 stays stored.
  f.revision = 10 + 0x80000000U;
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(ctx().remote_scripted.requests_accepted, 1U);
  // One less than half the range ahead of the stored 10, the largest step that still counts as
  // newer.
  f.revision = 10 + 0x7FFFFFFFU;
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(ctx().remote_scripted.requests_accepted, 2U);
  // A departed player's packet must not create a context, even though its revision would be
  // accepted.
  mod.net.departed_player_ids.insert(77);
  f.player_id = 77;
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(mod.find_player_context(77), nullptr);
}

TEST_F(ActionAppliersTest, TheSessionResetLetsARestartedServersLocalRevisionsIn) {
  ScriptedAnimationFields f;
  // The local player's id as set in SetUp, so the request goes to the local state.
  f.player_id = 1;
  f.revision = 900;
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(mod.avatars.local_scripted.requests_stored, 1U);
  // 3 - 900 wraps to a value above half the range, so the revision reads as older and is ignored
  // until the reset.
  f.revision = 3;  // the new server counts from the start
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(mod.avatars.local_scripted.requests_stored, 1U);
  // After this call the same packet that was refused above is stored, which shows that the old
  // revision no longer counts.
  mod.stop_local_scripted_animation(0.15F, false, u"session-reset");
  mod.apply_scripted_animation(build_scripted_animation(f));
  EXPECT_EQ(mod.avatars.local_scripted.requests_stored, 2U);
  EXPECT_EQ(mod.avatars.local_scripted.request.revision(), 3U);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST_F(ActionAppliersTest, EquipLengthsEndPhasesAndARealActionOverAnEmote) {
  // A one-handed draw lasts 1233 ms, its sheath 2000 ms.
  for (const auto& [phase, duration] : {std::pair<std::uint8_t, std::uint32_t>{1, 1233}, {7, 2000}}) {
    ActionPacketFields f;
    // Gives 71 and then 77, and the ids used further down are 80 and 81, so each action is new.
    f.action_id = 70 + phase;
    f.action_type = 1;
    f.phase = phase;
    action(f);
    EXPECT_EQ(ctx().action_presentation.durationMs, duration) << int(phase);
  }
  // An end phase with nothing playing hands the proxy back to its locomotion.
  ActionPacketFields start;
  start.action_id = 80;
  start.montage_id = 3;
  action(start);
  ASSERT_EQ(ctx().action_presentation.visualPending, 1);
  ctx().animation.locomotion_binding_state = 1;  // the restore unbinds it for a fresh bind
  ActionPacketFields end = start;
  end.phase = 6;  // the same attack's end, without a montage to keep pending
  // Clearing the montage flag matters: an attack's end that still carried it would keep the
  // pending visual waiting.
  end.flags = 0;
  action(end);
  EXPECT_EQ(ctx().action_presentation.visualPending, 0);
  EXPECT_EQ(ctx().animation.locomotion_binding_state, 0);
  // A real action ends a scripted emote on show and counts the deferral.
  ASSERT_TRUE(mod.select_player_context(kPlayer, true));
  // Stands in for an emote on show: the flag and a visual that is pending or active are both
  // needed for a deferral.
  ctx().remote_action.scripted_visual = true;
  ctx().action_presentation.visualActive = 1;
  ActionPacketFields attack;
  attack.action_id = 81;
  attack.montage_id = 3;
  action(attack);
  EXPECT_EQ(ctx().remote_scripted.deferrals, 1U);
  EXPECT_EQ(ctx().remote_scripted.scripted_stage, u"deferred-real-action-visual");
  EXPECT_FALSE(ctx().remote_action.scripted_visual);
  // The attack itself must be waiting to play, not merely have ended the emote.
  EXPECT_EQ(ctx().action_presentation.visualPending, 1);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Received packets and the presentation's steps share one history per player:
// after 300 entries it holds the last 256, numbered 45 to 300.
TEST_F(ActionAppliersTest, TheHistoryKeepsTheLast256OfItsPacketsAndPresentationSteps) {
  mod.core.options.debug_writes = true;
  ActionPacketFields f;
  f.player_id = kPlayer;
  ASSERT_TRUE(mod.select_player_context(kPlayer, true));
  // Two entries a round make 300. The oldest 44 fall out of the 256 kept, so the first one left is
  // number 45.
  for (int i = 0; i < 150; ++i) {
    mod.record_consumable_action_history(u"receive", build_action_packet(f));
    // A null stage is stored as "unknown", which the last entry shows.
    mod.trace_remote_action(nullptr);
  }
  mod.clear_player_context_selection();
  const auto& h = ctx().action_history.entries;
  ASSERT_EQ(h.size(), 256U);
  EXPECT_EQ(h.front().sequence, 45U);
  EXPECT_EQ(h.back().sequence, 300U);
  EXPECT_EQ(h.back().stage, u"unknown");
  // The entry before the last is the packet of the same round, so both sources are interleaved in
  // the order they were called.
  EXPECT_EQ(h[h.size() - 2].stage, u"receive");
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The presentation's entries give the time since the visual's start and since
// its packet arrived; a start mapped a little ahead of now (the server's clock
// allows up to a second) or none at all gives 0, never a wrapped age.
TEST_F(ActionAppliersTest, ThePresentationsHistoryAgesAreNeverNegative) {
  mod.core.options.debug_writes = true;
  ASSERT_TRUE(mod.select_player_context(kPlayer, true));
  // The fake clock is not advanced in this test, so the ages come out exact.
  const std::uint64_t now = clock.tick_count_ms();
  const struct {
    const char* why;
    std::uint64_t start, receive, age, receive_to_visual;
  } rows[] = {
      {"started and received earlier", now - 300, now - 120, 300, 120},
      {"started and received now", now, now, 0, 0},
      {"a start and a receipt mapped ahead of now", now + 500, now + 400, 0, 0},
      {"no start, no receipt", 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // The ticks are written straight into the record, so a start ahead of now can be tested
    // without the applier clamping it. A plain unsigned difference for the 500 ms row would be
    // close to the 64-bit maximum.
    mod.current_player_context().remote_action.visual_start_tick = r.start;
    mod.current_player_context().remote_action.visual_receive_tick = r.receive;
    mod.trace_remote_action(u"visual-started");
    // The newest entry is at the back, so this reads the one just traced.
    const ActionHistoryEntry& e = mod.current_player_context().action_history.entries.back();
    EXPECT_EQ(e.actionAgeMs, r.age) << r.why;
    EXPECT_EQ(e.receiveToVisualMs, r.receive_to_visual) << r.why;
  }
  mod.clear_player_context_selection();
}

}  // namespace
}  // namespace Brask
