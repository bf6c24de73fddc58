// A bow shot's and a relax-to-aim transition's ending through the remote action
// machine: the record the ranged queue writes is played out, the release fence
// is dropped and the archer settles into the pose the server last reported.
#include <memory>

#include <gtest/gtest.h>

#include "native/avatars/action_records.h"
#include "native/combat/ranged_test_fixture.h"
#include "native/engine/identity_catalog.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::kArcher;
using P = RangedStatePacket;
using S = RangedSyncPacket;

using Testing::archer_state;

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
    mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x83, 500);  // the bow in hand
    // The server's last word: holding a charged draw.
    RangedSyncImage& e = c.ranged_clear.rangedSync;
    e.defaults();
    e.put_u32(S::kPlayerId, kArcher);
    e.put_u8(S::kWeaponKind, 7);
    e.put_u8(S::kArcheryState, 8);
    e.put_u16(S::kFlags, 0x83);
    e.put_f32(S::kCharge, 0.06F);
  }
  ActionPresentationGroup& ap() { return mod->current_player_context().action_presentation; }
  RemoteActionRecord& rec() { return mod->current_player_context().remote_action; }
  RemoteActionMachineState& ms() { return mod->current_player_context().action_machine; }
  // Queued, bound (the binding's steps need a real animation instance), then run past its length.
  void play_out(const RangedStatePacket& p, double speed = 0, bool moving = false) {
    ASSERT_TRUE(mod->queue_remote_ranged_animation(p, false));
    ap().visualPending = 0;
    ap().visualActive = 1;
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
  EXPECT_EQ(ms().bow_shots_ended, 0U);
  // A shot that ends while the archer runs goes to locomotion, fence dropped.
  ap() = ActionPresentationGroup{};
  rec() = RemoteActionRecord{};
  play_out(archer_state(41, 10, 6), 300, true);
  EXPECT_FALSE(machine_result);
  EXPECT_EQ(ms().bow_shots_ended, 1U);
  EXPECT_EQ(mod->combat.ranged_stage, "ranged-action-to-moving-locomotion");
  EXPECT_EQ(mod->current_player_context().remote_ranged.state.release_fence_deadline_ms, 0U);
}

}  // namespace
}  // namespace Brask
