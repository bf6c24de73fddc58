// A bow shot's and a relax-to-aim transition's ending through the remote action
// machine: the record the ranged queue writes is played out, the release fence
// is dropped and the archer settles into the pose the server last reported.
#include <memory>

#include <gtest/gtest.h>

#include "native/avatars/action_records.h"
#include "native/combat/ranged_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::kArcher;
using P = RangedStatePacket;
using S = RangedSyncPacket;

using Testing::archer_state;

// Sets up a remote archer with an actor, a mesh, a bow in hand and a sync record, then lets a test
// queue one ranged record and run it to its end. The queue and the action machine are the real
// ones; just the binding between them is replaced by setting flags.
class RangedMachineTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    RangedEngineTest::SetUp();
    load_ranged_animations();
    PlayerContext& c = mod->current_player_context();
    proxy = engine->spawn_actor();
    mesh = engine->add_component(proxy, engine->skeletal_mesh_component, u"CharacterMesh0");
    c.proxy.remoteProxy = proxy;
    c.proxy.remoteProxyHandle = to_weak_object_handle(proxy);
    // This is the first edge for the player, so it only seeds the hand state. No draw animation
    // becomes pending that could get in the way of the records queued by the tests.
    mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x83, 500);  // the bow in hand
    // The server's last word: holding a charged draw.
    RangedSyncImage& e = c.ranged_clear.rangedSync;
    e.defaults();
    e.put_u32(S::kPlayerId, kArcher);
    e.put_u8(S::kWeaponKind, 7);
    e.put_u8(S::kArcheryState, 8);
    e.put_u16(S::kFlags, 0x83);
    // The charge lies just above the 0.05 at which settle_remote_ranged_pose turns a draw into the
    // held draw, so state 8 settles as state 9.
    e.put_f32(S::kCharge, 0.06F);
  }
  ActionPresentationGroup& ap() { return mod->current_player_context().action_presentation; }
  RemoteActionRecord& rec() { return mod->current_player_context().remote_action; }
  RemoteActionMachineState& ms() { return mod->current_player_context().action_machine; }
  // Queued, bound (the binding's steps need a real animation instance), then run past its length.
  void play_out(const RangedStatePacket& p, double speed = 0, bool moving = false) {
    // A failed ASSERT leaves only this helper, not the calling test. It also requires a void
    // function, which is why the machine's answer is kept in machine_result.
    ASSERT_TRUE(mod->queue_remote_ranged_animation(p, false));
    ap().visualPending = 0;
    ap().visualActive = 1;
    // The duration is known only after queueing, which takes the longer of the row length and the
    // record's minimum. One millisecond more puts the clock past the end.
    clock.advance_ms(ap().durationMs + 1);
    machine_result = mod->update_remote_action_animation(mesh, speed, moving);
  }
  AActor* proxy = nullptr;
  UObject* mesh = nullptr;
  bool machine_result = false;
};

TEST_F(RangedMachineTest, AShotsEndDropsTheFenceAndSettlesIntoTheHeldDraw) {
  play_out(archer_state(30, 10, 5));
  EXPECT_TRUE(machine_result);
  EXPECT_EQ(ms().bow_shots_ended, 1U);
  EXPECT_EQ(mod->combat.ranged_stage, "bow-release-reload-chain-complete");
  // The fence has to be gone before the pose is queued: while its window is open,
  // queue_remote_ranged_animation answers true for a pose but writes nothing.
  EXPECT_EQ(mod->current_player_context().remote_ranged.state.release_fence_deadline_ms, 0U);
  EXPECT_EQ(mod->current_player_context().ranged_state_records.receivedMs[kReleaseFenceSlot], 0);
  // The settled pose is queued from the sync record: the held draw.
  EXPECT_EQ(ap().visualPending, 1);
  EXPECT_EQ(ap().weaponKind, 7);
  EXPECT_EQ(rec().action_variant, 9U);
}

TEST_F(RangedMachineTest, ARelaxToAimTransitionEndsIntoThePoseAndAMovingShotIntoLocomotion) {
  play_out(archer_state(40, 3));
  ASSERT_EQ(ms().bow_aim_transitions_ended, 1U);
  EXPECT_EQ(mod->combat.ranged_stage, "bow-relax-to-aim-chain-complete");
  // Both endings run through the same machine but are counted apart, so a finished transition must
  // not show up as a shot.
  EXPECT_EQ(ms().bow_shots_ended, 0U);
  // A shot that ends while the archer runs goes to locomotion, fence dropped.
  ap() = ActionPresentationGroup{};
  // The transition has left a settled pose pending. Clearing both records makes the shot start
  // with nothing playing, and its new action and shot ids keep it from being taken for a repeat.
  rec() = RemoteActionRecord{};
  play_out(archer_state(41, 10, 6), 300, true);
  EXPECT_FALSE(machine_result);
  EXPECT_EQ(ms().bow_shots_ended, 1U);
  EXPECT_EQ(mod->combat.ranged_stage, "ranged-action-to-moving-locomotion");
  EXPECT_EQ(mod->current_player_context().remote_ranged.state.release_fence_deadline_ms, 0U);
}

// The binding's first step for a record of the archer, on a fresh presentation.
class RangedBindingTest : public RangedMachineTest {
 protected:
  // Writes a pending action straight into the presentation, past the queue and its checks, so that
  // a test can offer the binding a record the queue would not produce. The old binding is cleared
  // too, or an asset bound by the previous case could be mistaken for this one's.
  void pend(std::uint8_t type, std::uint32_t montage_id) {
    ap() = ActionPresentationGroup{};
    rec() = RemoteActionRecord{};
    mod->current_player_context().action_binding = RemoteActionBinding{};
    ap().actionType = type;
    ap().phase = type == 2 ? 2 : 3;
    ap().weaponKind = 7;
    // The same id serves as watermark and visual event, as it does when the queue writes a record.
    ap().actionEventWatermark = ap().visualEventId = 40;
    ap().montageId = montage_id;
    ap().visualPending = 1;
  }
  // Runs a single binding step at the current tick, without advancing the clock.
  bool bind() {
    RemoteActionTickContext t{mod.get(), &mod->current_player_context(), Platform::tick_count_ms(), false};
    return mod->step_remote_action_binding(mesh, t, 0);
  }
  RemoteRangedAssets& assets() { return mod->current_player_context().remote_ranged.assets; }
};

TEST_F(RangedBindingTest, ARangedRecordPlaysOnlyTheCachedObjectOfARangedRowOfItsId) {
  // A hit recovery while the bow is drawn resolves to the fists' ready idle:
  // not a ranged row, so it is refused and the cache is made due again.
  UObject* idle = ranged->add_sequence(u"/Game/Test/A_Fists_Ready_Idle.A_Fists_Ready_Idle", 1.0F);
  RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  k.fists_ready_idle = {idle, 4242, 1000, idle->GetFullName()};
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint32_t montage_id;
    bool recovery;
    bool rejected;
  };
  // The first two rows name ranged animations and play from the cache. The hit recovery names
  // 4242, which belongs to the fists' idle, so it is refused. The door carries montage id 0 and is
  // no ranged row either, yet it must play because it is found as an interaction.
  const Case cases[] = {
      {"bow shot of row 9", 3, ranged_animation_id(9), false, false},
      {"aim pose of row 4", 2, ranged_animation_id(4), false, false},
      {"hit recovery on the fists' idle", 7, 4242, true, true},
      {"opening a door with the bow drawn", 9, 0, false, false},
  };
  UObject* door = ranged->add_sequence(u"/Game/Test/Man_OpenDoor_Montage.Man_OpenDoor_Montage", 3.0F);
  mod->avatars.interaction_assets.slots[13] = {door, 5151};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    pend(row.type, row.montage_id);
    ap().recoveryToLocomotion = row.recovery ? 1 : 0;
    if (row.type == 9) {
      ap().phase = 20;
      rec().action_interaction = 7;
    }
    RemoteRangedAssets& a = assets();
    a.assets_ready = true;
    // Ready assets and a next step far ahead make the reset visible: a refusal has to turn the
    // first to false and the second to 0.
    a.next_step_ms = 5e9;
    // The counters run on through all cases, so each case compares with the value it started from.
    const std::uint32_t misses = a.cache_miss_count, fallbacks = mod->avatars.visual_fallbacks;
    // Cleared so that the refusal text of an earlier case cannot be read as this one's.
    mod->combat.ranged_stage.clear();
    bind();
    if (row.rejected) {
      EXPECT_EQ(a.cache_miss_count, misses + 1);
      // 255 stands for no row, since the refused object belongs to none of the ranged rows.
      EXPECT_EQ(a.cache_miss_row, 255);
      EXPECT_EQ(a.cache_miss_text, idle->GetFullName());
      EXPECT_FALSE(a.assets_ready);
      EXPECT_EQ(a.next_step_ms, 0);
      EXPECT_EQ(mod->combat.ranged_stage, "ranged-playback-identity-rejected");
      EXPECT_EQ(mod->combat.combat_stage, "remote-action-montage-not-loaded");
      EXPECT_EQ(mod->avatars.visual_fallbacks, fallbacks + 1);
      EXPECT_EQ(ap().visualPending, 0);
      EXPECT_EQ(mod->current_player_context().action_binding.bound_asset, nullptr);
    } else {
      EXPECT_EQ(a.cache_miss_count, misses);
      EXPECT_TRUE(a.assets_ready);
      EXPECT_NE(mod->combat.ranged_stage, "ranged-playback-identity-rejected");
      EXPECT_NE(mod->combat.combat_stage, "remote-action-montage-not-loaded");
      UObject* played = row.type == 9 ? door : mod->combat.ranged_visuals.animations.entries[row.type == 3 ? 9 : 4].object;
      EXPECT_EQ(mod->current_player_context().action_binding.bound_asset, played);
    }
  }
}

TEST_F(RangedBindingTest, ABowAimTransitionWithoutItsAssetIsPendingAgainFromTheLatestBowState) {
  using P = RangedStatePacket;
  struct Case {
    const char* name;
    std::uint8_t latest_kind;
    std::uint32_t latest_action;
    bool drawn;
    std::size_t row;
    bool rearmed;
  };
  // The transition is made pending again only when everything agrees: row 18, a bow on the latest
  // state, an action id other than zero and a drawn weapon. Each later row breaks exactly one of
  // these.
  const Case cases[] = {
      {"relax-to-aim of a drawn bow", 7, 40, true, 18, true},
      {"the latest state is a crossbow's", 8, 40, true, 18, false},
      {"the latest state has no action", 7, 0, true, 18, false},
      {"the bow is on the back", 7, 40, false, 18, false},
      {"another row's record", 7, 40, true, 8, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PlayerContext& c = mod->current_player_context();
    c.ranged_state_records.packets[kAimTransitionSlot].defaults();
    c.ranged_state_records.receivedMs[kAimTransitionSlot] = 0;
    c.ranged_presentation.drawn = row.drawn ? 1 : 0;
    // The latest state differs from the expected copy on purpose: state 4, shot 9 and phase 3 must
    // become state 3, shot 0 and phase 1.
    RangedStatePacket latest = archer_state(row.latest_action, 4, 9, row.latest_kind);
    latest.put_u16(P::kFlags, 0xC1);  // known, not drawn: the copy gains the drawn bit
    latest.put_u8(P::kPhase, 3);
    c.ranged_presentation.packets[kLatestRangedStateSlot] = latest;
    RemoteRangedState& r = c.remote_ranged.state;
    r.ranged_presentation_dirty = false;
    // Non-zero leftovers in the queue's memory show that re-arming wipes it. Otherwise the
    // repeated transition could be taken for a one-shot already queued.
    r.queued_action_id = r.queued_shot_id = r.queued_animation_id = 77;
    r.queued_phase = r.queued_weapon_kind = 3;
    r.queued_from_edge = true;
    // An empty cache entry is what makes the asset missing for this row.
    mod->combat.ranged_visuals.animations.entries[row.row] = {};
    assets() = RemoteRangedAssets{};
    assets().assets_ready = true;
    assets().cursor = 4;
    assets().next_step_ms = 5e9;
    const std::uint32_t rearms = r.aim_transition_rearmed_count;
    // Moves the tick on so that the receive time checked below belongs to this case.
    clock.advance_ms(10);
    pend(2, ranged_animation_id(row.row));
    // The step fails whether or not the transition is made pending again; the difference lies in
    // the records it leaves behind.
    EXPECT_FALSE(bind());
    EXPECT_EQ(mod->combat.combat_stage, "remote-action-montage-not-loaded");
    EXPECT_EQ(ap().visualPending, 0);
    const RangedStateImage& aim = c.ranged_state_records.packets[kAimTransitionSlot];
    if (!row.rearmed) {
      EXPECT_EQ(aim.u32(P::kPlayerId), 0U);
      EXPECT_EQ(r.aim_transition_rearmed_count, rearms);
      EXPECT_EQ(assets().cursor, 4);
      EXPECT_FALSE(r.ranged_presentation_dirty);
      continue;
    }
    EXPECT_EQ(aim.u32(P::kPlayerId), kArcher);
    EXPECT_EQ(aim.u32(P::kActionId), 40U);
    EXPECT_EQ(aim.u8(P::kArcheryState), 3);
    EXPECT_EQ(aim.u8(P::kPhase), 1);
    EXPECT_EQ(aim.u32(P::kShotId), 0U);
    EXPECT_EQ(aim.u16(P::kFlags), 0xC3);
    EXPECT_EQ(c.ranged_state_records.receivedMs[kAimTransitionSlot], static_cast<double>(Platform::tick_count_ms()));
    EXPECT_TRUE(r.ranged_presentation_dirty);
    EXPECT_EQ(r.queued_action_id + r.queued_shot_id + r.queued_animation_id, 0U);
    EXPECT_EQ(r.queued_phase + r.queued_weapon_kind, 0);
    EXPECT_FALSE(r.queued_from_edge);
    EXPECT_FALSE(assets().assets_ready);
    // The loader's cursor jumps from 4 to the missing row, and with a next step of 0 it is due at
    // once.
    EXPECT_EQ(assets().cursor, 18);
    EXPECT_EQ(assets().next_step_ms, 0);
    EXPECT_EQ(r.aim_transition_rearmed_count, rearms + 1);
    EXPECT_EQ(mod->combat.ranged_stage, "bow-aim-transition-playback-rearmed");
  }
}

}  // namespace
}  // namespace Brask
