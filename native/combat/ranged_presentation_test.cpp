// The remote bow presentation: which ranged state is shown, as which of the
// 19 ranged animations, what protects a running one, when it starts, and the
// preloader that makes the animations available.
#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "native/avatars/action_records.h"
#include "native/combat/log_text.h"
#include "native/combat/ranged_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/peers/game_server/action_packets.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::bytes;
using Testing::kArcher;
using P = RangedStatePacket;
using S = RangedSyncPacket;

using Testing::archer_state;

// The accessors look up the current player context on each call, so after select_player_context
// they name another player's records. A reference taken from them earlier stays with the player it
// came from.
class RangedPresentationTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    RangedEngineTest::SetUp();
    load_ranged_animations();
  }
  ActionPresentationGroup& ap() { return mod->current_player_context().action_presentation; }
  RemoteActionRecord& rec() { return mod->current_player_context().remote_action; }
  RemoteRangedState& r() { return mod->current_player_context().remote_ranged.state; }
  // The archer's synced ranged image: a bow (kind 7) in hand, drawn (state 8).
  RangedSyncImage& bow_drawn_sync() {
    // This is the live image in the player context and not a copy, so a test can add fields, such
    // as the charge, after the call.
    RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
    e.defaults();
    e.put_u32(S::kPlayerId, kArcher);
    e.put_u8(S::kWeaponKind, 7);
    e.put_u8(S::kArcheryState, 8);
    // The flags used in these tests differ in the low bits: 0x83 is a weapon in hand, 0x81 is one
    // sheathed, and 0x80 leaves the hand state unknown.
    e.put_u16(S::kFlags, 0x83);
    return e;
  }
};

TEST_F(RangedPresentationTest, EachStateMapsToItsAnimationRowAndAction) {
  using AT = ActionType;
  using PH = ActionPhase;
  // Inputs are state, weapon kind and shot id, and the rest is the expected result. One state can
  // give different rows: state 3 is the one-shot row 18 for kind 7 but the looping row 14 for kind
  // 8. State 12 is the recovery of shot 5 on row 9, yet with shot 0 it falls back to the looping
  // stance on row 2.
  struct Case {
    std::uint8_t state, kind;
    std::uint32_t shot;
    std::size_t row;
    bool loop;
    AT type;
    PH phase;
  } cases[] = {
      {2, 7, 0, 2, true, AT::kCombatStance, PH::kCombatStance},    {2, 8, 0, 12, true, AT::kCombatStance, PH::kCombatStance},
      {3, 7, 0, 18, false, AT::kCombatStance, PH::kCombatStance},  {3, 8, 0, 14, true, AT::kCombatStance, PH::kCombatStance},
      {4, 7, 0, 4, true, AT::kCombatStance, PH::kCombatStance},    {6, 8, 0, 14, true, AT::kCombatStance, PH::kCombatStance},
      {8, 7, 0, 8, false, AT::kAttack, PH::kAttackStart},          {9, 8, 0, 17, true, AT::kCombatStance, PH::kCombatStance},
      {10, 7, 5, 9, false, AT::kAttack, PH::kAttackStart},         {11, 8, 5, 15, false, AT::kAttack, PH::kAttackStart},
      {12, 7, 5, 9, false, AT::kAttack, PH::kAttackRecovery},      {12, 7, 0, 2, true, AT::kCombatStance, PH::kCombatStance},
      {14, 8, 0, 16, false, AT::kAttack, PH::kAttackRecovery},
  };
  // Incremented before use, so the first case runs as action 11 and no two cases share an id.
  std::uint32_t action = 10;
  for (const Case& c : cases) {
    // All three records are reset because a queued action outlives its case. Without this, the
    // release of shot 5 in one row could defer the next row, which also carries shot 5.
    ap() = ActionPresentationGroup{};
    rec() = RemoteActionRecord{};
    r() = RemoteRangedState{};
    ASSERT_TRUE(mod->queue_remote_ranged_animation(archer_state(++action, c.state, c.shot, c.kind), false)) << int(c.state);
    EXPECT_EQ(ap().montageId, ranged_animation_id(c.row)) << int(c.state) << " kind " << int(c.kind);
    EXPECT_EQ(rec().visual_looping, c.loop) << int(c.state);
    EXPECT_EQ(ap().actionType, static_cast<std::uint8_t>(c.type)) << int(c.state);
    EXPECT_EQ(ap().phase, static_cast<std::uint8_t>(c.phase)) << int(c.state);
    EXPECT_EQ(ap().visualPending, 1);
    EXPECT_EQ(rec().attack_id, c.shot);
    // A looping animation adds 8 to the flags: 48 for a one-shot, 48 + 8 = 56 for a loop.
    EXPECT_EQ(ap().flags, c.loop ? 56 : 48);
  }
  // Draws and sheaths are shown only from a hand edge; no state 0 or above 17.
  EXPECT_FALSE(mod->queue_remote_ranged_animation(archer_state(90, 0), false));
  EXPECT_FALSE(mod->queue_remote_ranged_animation(archer_state(91, 18), false));
  // The last case of the loop left visualPending at 1, so the record is blanked before checking
  // that nothing gets queued.
  ap() = ActionPresentationGroup{};
  // True here means the state was accepted, not that something is shown: state 1 without a hand
  // edge leaves visualPending at 0. The same state with the second argument true queues row 0.
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(92, 1), false));
  EXPECT_EQ(ap().visualPending, 0);
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(93, 1), true));
  EXPECT_EQ(ap().montageId, ranged_animation_id(0));
  // The upper-body layer holds and fades the hand by these phase numbers (1 draw, 7 sheath).
  EXPECT_EQ(ap().actionType, 1);
  EXPECT_EQ(ap().phase, 1);
  ap() = ActionPresentationGroup{};
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(94, 17), true));
  EXPECT_EQ(ap().montageId, ranged_animation_id(1));
  EXPECT_EQ(ap().actionType, 1);
  EXPECT_EQ(ap().phase, 7);
}

// The state's presentation byte (offset 43) becomes the record's interaction
// kind. The action applier reads it when a door's start is re-sent under the
// id the bow state took over (the two ids come from separate counters): the
// same kind makes it a repeat that stops, another kind starts the door again.
TEST_F(RangedPresentationTest, TheStatesPresentationByteIsTheRecordsInteractionKind) {
  // The door is sent with interaction 7. A presentation byte of 7 matches it, so the re-sent door
  // changes nothing and the stance stays; 0 differs, so the door's action replaces the stance.
  struct Case {
    const char* name;
    std::uint8_t presentation_byte;
    std::uint8_t type_after;  // of the record once the door's start is re-sent
  } cases[] = {
      {"the door's kind: a repeat", 7, static_cast<std::uint8_t>(ActionType::kCombatStance)},
      {"no kind: the door again", 0, static_cast<std::uint8_t>(ActionType::kInteract)},
  };
  std::uint32_t action = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ap() = ActionPresentationGroup{};
    rec() = RemoteActionRecord{};
    r() = RemoteRangedState{};
    Testing::ActionPacketFields door;
    door.player_id = kArcher;
    door.action_id = ++action;
    door.action_type = 9;
    door.phase = 20;
    door.interaction = 7;
    door.weapon_kind = 0;
    // The door has to be in the record first, so that the bow state below takes over an id that is
    // already in use.
    mod->apply_remote_action(Testing::build_action_packet(door));
    ASSERT_EQ(ap().actionType, static_cast<std::uint8_t>(ActionType::kInteract));
    // The id is reused on purpose, 71 in the first case and 72 in the second. With a new id the
    // interaction kind would not be what decides the outcome.
    RangedStatePacket aiming = archer_state(action, 4);
    aiming.bytes[43] = c.presentation_byte;
    ASSERT_TRUE(mod->queue_remote_ranged_animation(aiming, false));
    ASSERT_EQ(ap().montageId, ranged_animation_id(4));
    // The very same door packet goes in again, so the one thing that differs between the two cases
    // is the kind left in the record by the aiming state.
    mod->apply_remote_action(Testing::build_action_packet(door));
    EXPECT_EQ(ap().actionType, c.type_after);
  }
}

TEST_F(RangedPresentationTest, ProtectionsKeepDodgesDeathsAndTheRunningRelease) {
  // A dodge always wins; a hit reaction gives way only to an active phase.
  ap().actionType = static_cast<std::uint8_t>(ActionType::kDodge);
  // One running visual serves for the dodge, the death and the hit reaction; just actionType is
  // changed between those checks.
  ap().visualActive = 1;
  EXPECT_FALSE(mod->queue_remote_ranged_animation(archer_state(20, 4), false));
  EXPECT_EQ(mod->combat.ranged_stage, "dodge-full-body-action-preserved");
  ap().actionType = static_cast<std::uint8_t>(ActionType::kDeath);
  EXPECT_FALSE(mod->queue_remote_ranged_animation(archer_state(21, 8), false));
  ap().actionType = static_cast<std::uint8_t>(ActionType::kHitReact);
  // State 2 is a stance, so the hit reaction holds against it. State 8 on the next line is the
  // start of an attack and replaces it.
  EXPECT_FALSE(mod->queue_remote_ranged_animation(archer_state(22, 2), false));
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(23, 8), false));
  EXPECT_EQ(ap().actionType, static_cast<std::uint8_t>(ActionType::kAttack));

  // A release plays; the same shot's recovery is deferred, a new shot's release is not.
  ASSERT_TRUE(mod->queue_remote_ranged_animation(archer_state(30, 10, 5), false));
  EXPECT_EQ(r().last_release_shot, 5u);
  const std::uint32_t shown = r().already_playing_count;
  // A deferred state also returns true, so the return value does not tell played from deferred.
  // The signs are the count going up by one and the phase staying at kAttackStart, where a shown
  // state 12 would have made it kAttackRecovery.
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(30, 12, 5), false));
  EXPECT_EQ(r().already_playing_count, shown + 1);
  EXPECT_EQ(ap().phase, static_cast<std::uint8_t>(ActionPhase::kAttackStart));
  // Within the release's window a state that is no new shot waits too.
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(30, 4), false));
  EXPECT_EQ(mod->combat.ranged_stage, "bow-release-fence-deferred-Aiming");
  EXPECT_EQ(rec().attack_id, 5u);
  // Shot 6 differs from the stored 5, so it replaces the running release at once, with no time
  // passing on the clock.
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(31, 10, 6), false));
  EXPECT_EQ(rec().attack_id, 6u);
  // Relax-to-aim: an Aiming state keeps the running transition.
  ap() = ActionPresentationGroup{};
  rec() = RemoteActionRecord{};
  // Clears what the earlier packets left behind, so that state 3 is judged on its own and not
  // against the release of shot 6 just shown.
  mod->reset_ranged_packet_record();
  ASSERT_TRUE(mod->queue_remote_ranged_animation(archer_state(40, 3), false));
  // Accepted, but the montage stays at row 18. Played normally, state 4 would have switched to row
  // 4 and cut the transition short.
  EXPECT_TRUE(mod->queue_remote_ranged_animation(archer_state(40, 4), false));
  EXPECT_EQ(mod->combat.ranged_stage, "bow-relax-to-aim-preserved");
  EXPECT_EQ(ap().montageId, ranged_animation_id(18));
}

// A start up to 100 ms in the past or 200 ms ahead is kept as sent. One 121 ms old or 300 ms ahead
// is dropped, and the animation starts at the current tick instead.
TEST_F(RangedPresentationTest, AServerStartOutsideItsWindowStartsNow) {
  mod->net.server_clock_offset_valid = true;
  // With a valid offset of 0, server milliseconds and local ticks are the same number, so the
  // start times below can be built straight from the local clock.
  mod->net.server_clock_offset_ms = 0;
  // Read once, as the clock is not advanced in the loop and the exact comparisons below depend on
  // that.
  const std::uint64_t now = Platform::tick_count_ms();
  struct Case {
    std::int64_t start_from_now;
    bool kept;
  } cases[] = {{-100, true}, {-121, false}, {200, true}, {300, false}};
  std::uint32_t action = 50;
  for (const Case& c : cases) {
    ++action;
    // The action id doubles as the shot id, so each packet is a new shot. With a repeated shot id
    // the previous release would still be protected and the new start time would not be taken.
    RangedStatePacket p = archer_state(action, 10, action);
    p.put_u64(P::kActionStartMs, static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + c.start_from_now));
    ASSERT_TRUE(mod->queue_remote_ranged_animation(p, false));
    // The sum is unsigned, so a negative offset wraps around and still gives the right tick: now
    // plus -100 comes out as now less 100.
    EXPECT_EQ(rec().visual_start_tick, c.kept ? now + c.start_from_now : now) << c.start_from_now;
  }
}

TEST_F(RangedPresentationTest, SettlingADrawHoldsItOnlyWithCharge) {
  // The charge that separates the two poses lies between 0.04 and 0.06. Below it the drawn image
  // settles to state 4, the aim; above it to state 9, the hold.
  for (const auto& [charge, want] : {std::pair{0.04F, std::uint8_t{4}}, std::pair{0.06F, std::uint8_t{9}}}) {
    ap() = ActionPresentationGroup{};
    rec() = RemoteActionRecord{};
    RangedSyncImage& e = bow_drawn_sync();
    e.put_f32(S::kCharge, charge);
    ASSERT_TRUE(mod->settle_remote_ranged_pose(false, 0));
    EXPECT_EQ(rec().action_variant, want) << charge;
  }
  // Without the weapon in hand there is no ranged pose.
  mod->current_player_context().ranged_clear.rangedSync.put_u16(S::kFlags, 0x81);
  ap() = ActionPresentationGroup{};
  EXPECT_FALSE(mod->settle_remote_ranged_pose(false, 0));
}

// Settling after a shot whose release is the latest state holds the aim: the
// bow stays up for the next arrow instead of falling back to relaxed.
TEST_F(RangedPresentationTest, SettlingAfterTheReleaseOfItsShotHoldsTheAim) {
  // The synced image says drawn but has no charge put into it; the release that matters comes from
  // the latest state packet built below.
  bow_drawn_sync();
  RangedStatePacket latest;
  latest.put_u32(P::kPlayerId, kArcher);
  latest.put_u32(P::kActionId, 60);
  // Must equal the shot id given to settle_remote_ranged_pose below, as that is what ties this
  // release to the shot being settled.
  latest.put_u32(P::kShotId, 5);
  latest.put_u8(P::kWeaponKind, 7);
  latest.put_u8(P::kArcheryState, 10);  // Release
  latest.put_u8(P::kPhase, 1);
  latest.put_u16(P::kFlags, 0x83);
  static_cast<RangedStateImage&>(mod->current_player_context().ranged_presentation.packets[kLatestRangedStateSlot]) =
      latest;
  ASSERT_TRUE(mod->settle_remote_ranged_pose(true, 5));
  EXPECT_EQ(rec().action_variant, 4);  // Aiming
}

TEST_F(RangedPresentationTest, QueuedReleasesPlayInOrderAndOldHandEdgesExpire) {
  // The first edge tells the context that the bow is in hand. The 0x81 edge further down then
  // counts as a change and becomes pending.
  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x83, 500);  // seeded in hand
  // Both releases carry action id 60 and differ just in the shot, 7 and 8, so the queue has to
  // tell them apart by shot id.
  RangedStatePacket first = archer_state(60, 10, 7), second = archer_state(60, 10, 8);
  enqueue_remote_ranged_release(mod->current_player_context(), first);
  enqueue_remote_ranged_release(mod->current_player_context(), second);
  // One pass takes one release from the queue: shot 7 becomes the attack and the committed shot,
  // and one entry remains. The next pass plays shot 8 with no wait, because a new shot is not held
  // back by the running one.
  mod->update_remote_bow_presentation();
  EXPECT_EQ(rec().attack_id, 7u);
  EXPECT_EQ(r().release_queue_count, 1);
  EXPECT_EQ(r().release_queue_committed_shot, 7u);
  mod->update_remote_bow_presentation();
  EXPECT_EQ(rec().attack_id, 8u);
  EXPECT_EQ(r().release_queue_count, 0);

  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x81, 500);  // sheath
  ASSERT_TRUE(r().hand_edge_pending);
  // By now the sheath edge is 3600 ms old, which is past its lifetime, so the next pass drops it
  // instead of leaving it pending.
  clock.advance_ms(3600);
  mod->update_remote_bow_presentation();
  EXPECT_FALSE(r().hand_edge_pending);
}

// An edge without an item keeps the bow known in the hand; one that leaves the
// hand state unknown forgets it.
TEST_F(RangedPresentationTest, AHandEdgeWithoutAnItemKeepsTheKnownBowUntilTheHandIsUnknown) {
  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x83, 500);  // seeded in hand
  // The steps build on each other, starting from the seeded item 500. An item of 0 keeps 500
  // twice, a named 501 replaces it, and flags 0x80 reset it to 0.
  const struct {
    const char* what;
    std::uint16_t flags;
    std::uint32_t item, want;
  } steps[] = {
      {"sheathed, no item named", 0x81, 0, 500},
      {"drawn again, no item named", 0x83, 0, 500},
      {"sheathed, another bow named", 0x81, 501, 501},
      {"hand state unknown", 0x80, 0, 0},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    mod->apply_remote_ranged_hand_edge(kArcher, 7, st.flags, st.item);
    EXPECT_EQ(r().hand_item_id, st.want);
    // The resolved hand state has to agree with the stored id, so a change to one of them must be
    // carried over to the other.
    EXPECT_EQ(resolve_context_hand_state(mod->current_player_context()).item_id, st.want);
  }
}

// One load per step and at most one step every 90 ms; a failed step waits 750 ms.
TEST_F(RangedPresentationTest, ThePreloaderStepsAtMostEveryNinetyMilliseconds) {
  // SetUp has already loaded the animations, so the shared cache is emptied to make the preloader
  // start at row 0.
  mod->combat.ranged_visuals.animations = RangedAnimationCache{};
  RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
  a = RemoteRangedAssets{};
  // The first step runs at once, with no interval to wait for. The cursor counts finished steps,
  // so it now stands at 1.
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.cursor, 1);
  mod->preload_ranged_visual_assets();
  // The interval is inclusive: calls after 0 and 89 ms do nothing, and the one after exactly 90 ms
  // takes the next step.
  clock.advance_ms(89);
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.cursor, 1);
  clock.advance_ms(1);
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.cursor, 2);
  // A replaced animation is refused and its row reloaded next.
  RangedAnimationCacheEntry& e = mod->combat.ranged_visuals.animations.entries[0];
  // Shows that the entry resolves before it is altered, so the miss that follows can come from
  // nothing but the changed handle.
  ASSERT_NE(resolve_cached_ranged_animation(e.object, e.id, e.handle, 0), nullptr);
  // Id and object stay the same; a handle that no longer matches is enough for the entry to be
  // refused.
  e.handle = 12345;
  clock.advance_ms(90);
  // The cursor goes from 2 back to 0 for the missed row and, with that row loaded in the same
  // call, on to 1.
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.cache_miss_count, 1u);
  EXPECT_EQ(a.cache_miss_row, 0);
  EXPECT_EQ(a.cursor, 1) << "row 0 reloaded in this step";
  // Step 19's mesh is not in the engine: the cursor waits 750 ms.
  RC::Unreal::StandIn::Rename(ranged->bow_mesh, u"SK_Moved");
  a.cursor = 19;
  clock.advance_ms(90);
  for (std::size_t row = 1; row < 19; ++row) {
    clock.advance_ms(90);
    mod->preload_ranged_visual_assets();
  }
  // The position reached after these steps is taken as the baseline, not a fixed number.
  const std::uint8_t cursor = a.cursor;
  // An ordinary step could run after 90 ms. Here the cursor stays where it was, assets_ready stays
  // false and the stage reports the wait.
  clock.advance_ms(90);
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(a.cursor, cursor);
  EXPECT_FALSE(a.assets_ready);
  EXPECT_EQ(mod->combat.ranged_stage, "visual-preload-waiting");
}

// Players holding the same objects share one check a frame; a change between
// frames (an asset collected, a row's asset renamed) is seen in the next one.
TEST_F(RangedPresentationTest, ThePreloadedAssetsAreCheckedAgainEveryFrame) {
  const auto preload_all = [&] {
    // The counter marks a new frame. Checks are shared within a frame, so without this step a
    // change made since the last call could go unseen.
    mod->core.update_counter.fetch_add(1);
    bool ready = true;
    for (std::uint32_t player : {kArcher, kArcher + 1}) {
      EXPECT_TRUE(mod->select_player_context(player, true));
      // Called before the result is combined, so the second player is preloaded even if the first
      // one is not ready.
      mod->preload_ranged_visual_assets();
      ready = ready && mod->current_player_context().remote_ranged.assets.assets_ready;
    }
    return ready;
  };
  ASSERT_TRUE(mod->select_player_context(kArcher + 1, true));
  // Both players now hold the same objects, which is the condition for sharing one check.
  mod->current_player_context().remote_ranged.assets = mod->find_player_context(kArcher)->remote_ranged.assets;
  // Each try moves the clock by 100 ms, more than the 90 ms interval, so a step can run each time.
  // Forty tries make 4 seconds, which also leaves room for a 750 ms wait after a failed step.
  for (int i = 0; i < 40 && !preload_all(); ++i) clock.advance_ms(100);
  ASSERT_TRUE(preload_all());
  UObject* clip = mod->combat.ranged_visuals.animations.entries[5].object;
  const RC::StringType name = clip->GetName();
  // Pointer and handle stay valid after a rename, so the check has to look at the name as well.
  // The clock does not move before the next call.
  StandIn::Rename(clip, u"A_Man_Bow_Something_Else");
  EXPECT_FALSE(preload_all()) << "a renamed animation";
  StandIn::Rename(clip, name);
  for (int i = 0; i < 40 && !preload_all(); ++i) clock.advance_ms(100);
  ASSERT_TRUE(preload_all()) << "its row loaded again";
  // This asset is a mesh and not an animation row, so the check each frame has to cover both
  // kinds.
  StandIn::MarkAsGarbage(ranged->bolt_mesh);
  EXPECT_FALSE(preload_all()) << "a collected mesh";
}

// The preloader run frame by frame until the archer's assets are ready.
bool preload_until_ready(KvoNativeMod& mod, Platform::FakeClock& clock) {
  for (int i = 0; i < 40; ++i) {
    mod.core.update_counter.fetch_add(1);
    mod.preload_ranged_visual_assets();
    if (mod.current_player_context().remote_ranged.assets.assets_ready) return true;
    clock.advance_ms(100);
  }
  return false;
}

// One bow class check a frame serves every player holding the same pin: a
// class collected since, or a pin replaced within the frame, is checked again.
TEST_F(RangedPresentationTest, TheBowClassPinIsCheckedAgainWhenCollectedOrReplaced) {
  ASSERT_TRUE(preload_until_ready(*mod, clock));
  // This reference is kept while the other player is selected and goes on naming the first
  // archer's assets. The last checks of the test read through it.
  RemoteRangedAssets& archer = mod->current_player_context().remote_ranged.assets;
  ASSERT_EQ(archer.bow_visual_class, ranged->bow_class);
  // Within the frame the shared pin now names a class nobody rooted.
  UClass* stray = Testing::ClassBuilder(u"/Game/Test", u"ABP_Stray_C", engine->anim_instance).get();
  RangedVisualShared& shared = mod->combat.ranged_visuals;
  // The pointer and its handle match, so the pin looks intact by itself. It has to be refused
  // although the frame counter has not moved since the bow class was checked.
  shared.bow_visual_class = {stray, to_weak_object_handle(stray)};
  ASSERT_TRUE(mod->select_player_context(kArcher + 1, true));
  RemoteRangedAssets& other = mod->current_player_context().remote_ranged.assets;
  other = archer;
  // The other player gets the same stray class as the shared pin, so a result shared by comparing
  // pins would apply to it.
  other.bow_visual_class = stray;
  mod->preload_ranged_visual_assets();
  EXPECT_EQ(other.bow_visual_class, ranged->bow_class) << "the stray pin refused and the bow class pinned again";
  EXPECT_EQ(other.bow_visual_class_status, u"class-preloaded");
  // Collected between frames: the next frame finds the pin void.
  ASSERT_TRUE(mod->select_player_context(kArcher, false));
  StandIn::MarkAsGarbage(ranged->bow_class);
  // Without a new frame the earlier check of the bow class could still stand in for a fresh one.
  mod->core.update_counter.fetch_add(1);
  mod->preload_ranged_visual_assets();
  EXPECT_FALSE(archer.assets_ready);
  // The pointer is reset, not just reported, so nothing later in the context can use the collected
  // class.
  EXPECT_EQ(archer.bow_visual_class, nullptr);
  EXPECT_EQ(archer.bow_visual_class_status, u"class-pending-reference-pose");
}

// An archer with nothing ranged gets the status the pass gives any player
// without a ranged weapon, by the action it plays, pass after pass.
TEST_F(RangedPresentationTest, AnArcherWithoutARangedWeaponReportsItsStatusEveryPass) {
  // The preloader reports through ranged_stage too, so it is run to its end before the stages
  // below are compared.
  ASSERT_TRUE(preload_until_ready(*mod, clock));
  // The weapon kind counts as well as the action: an attack with kind 8 is reported as a running
  // ranged animation, while equipping kind 7 still ends as hidden.
  struct Case {
    ActionType playing;
    std::uint8_t weapon;
    const char* stage;
  } cases[] = {
      {ActionType::kNone, 0, "ranged-visuals-hidden"},
      {ActionType::kDodge, 0, "dodge-full-body-action-preserved"},
      {ActionType::kHitReact, 0, "critical-full-body-action-preserved"},
      {ActionType::kDeath, 0, "critical-full-body-action-preserved"},
      {ActionType::kEquip, 7, "ranged-visuals-hidden"},
      {ActionType::kAttack, 8, "one-shot-ranged-animation-running"},
  };
  for (const Case& k : cases) {
    ap() = ActionPresentationGroup{};
    rec() = RemoteActionRecord{};
    if (k.playing != ActionType::kNone) {
      ap().actionType = static_cast<std::uint8_t>(k.playing);
      ap().weaponKind = k.weapon;
      ap().visualActive = 1;
    }
    // Repeated because a pass that finds nothing changed must still write its status, not just the
    // first one.
    for (int pass = 0; pass < 3; ++pass) {
      mod->core.update_counter.fetch_add(1);
      // The stage is one field shared by all players. Foreign text is put in before the pass, so a
      // pass that skipped the write would leave it there and fail.
      mod->combat.ranged_stage = "another-player's-stage";
      mod->update_remote_bow_presentation();
      EXPECT_EQ(mod->combat.ranged_stage, k.stage) << k.stage << " pass " << pass;
    }
    EXPECT_EQ(mod->current_player_context().remote_ranged.nocked_arrow.status, u"hidden");
    EXPECT_EQ(mod->current_player_context().remote_ranged.bow_string.bind_status, u"inactive-rest");
  }
}

// An aim start this archer's state left waiting is played on the next pass.
TEST_F(RangedPresentationTest, AWaitingAimTransitionIsPlayedOnTheNextPass) {
  ASSERT_TRUE(preload_until_ready(*mod, clock));
  PlayerContext& c = mod->current_player_context();
  RangedStatePacket aim = archer_state(40, 3);
  c.ranged_presentation.active = c.ranged_presentation.drawn = 1;  // a drawn bow
  // State 3 is the start of an aim, and for a bow it maps to row 18, the animation expected below.
  c.ranged_state_records.packets[kAimTransitionSlot] = static_cast<RangedStateImage&>(aim);
  mod->core.update_counter.fetch_add(1);
  mod->update_remote_bow_presentation();
  // A player id of 0 marks the slot as empty, so the same transition is not played a second time.
  EXPECT_EQ(c.ranged_state_records.packets[kAimTransitionSlot].u32(P::kPlayerId), 0u);
  EXPECT_EQ(r().queued_animation_id, ranged_animation_id(18));
}

// Whatever ranged is left over for a player without a ranged weapon (a shot in
// flight, a stale record, a hold, an unsettled appearance) is still handled.
TEST_F(RangedPresentationTest, LeftoversOfAnArcherWithoutARangedWeaponAreStillHandled) {
  ASSERT_TRUE(preload_until_ready(*mod, clock));
  PlayerContext& c = mod->current_player_context();
  // Here leave plants one leftover in an otherwise idle context, and handled tells whether the
  // next single pass dealt with it. Both work on the live context through references, so nothing
  // has to be written back.
  struct Case {
    const char* what;
    std::function<void()> leave;
    std::function<bool()> handled;
  } cases[] = {
      {"a bind status of a torn-down bow", [&] { c.remote_ranged.bow_string.bind_status = STR("component-destroyed"); },
       [&] { return c.remote_ranged.bow_string.bind_status == STR("inactive-rest"); }},
      {"a nocked arrow's failed attach", [&] { c.remote_ranged.nocked_arrow.status = STR("attach-failed"); },
       [&] { return c.remote_ranged.nocked_arrow.status == STR("hidden"); }},
      {"a component pointer without a handle", [&] { c.ranged_clear.bowComponent = engine->host_actor; },
       [&] { return c.ranged_clear.bowComponent == nullptr; }},
      {"a visual actor pointer without a handle", [&] { c.ranged_clear.rangedVisualActor = engine->host_actor; },
       [&] { return c.ranged_clear.rangedVisualActor == nullptr; }},
      {"a visual actor's handle that no longer resolves", [&] { c.remote_ranged.weapon.legacy_weapon_handle = 0x7FFF0001; },
       [&] { return c.remote_ranged.weapon.legacy_weapon_handle == 0; }},
      {"an ammo attach parent", [&] { c.remote_ranged.weapon.ammo_quiver = engine->host_actor; },
       [&] { return c.remote_ranged.weapon.ammo_quiver == nullptr; }},
      {"an ammo attach generation", [&] { c.remote_ranged.weapon.ammo_generation = 3; },
       [&] { return c.remote_ranged.weapon.ammo_generation == 0; }},
      {"a quiver attach parent", [&] { c.remote_ranged.weapon.quiver_parent = engine->host_actor; },
       [&] { return c.remote_ranged.weapon.quiver_parent == nullptr; }},
      {"a nocked arrow attach generation", [&] { c.remote_ranged.nocked_arrow.attach_generation = 4; },
       [&] { return c.remote_ranged.nocked_arrow.attach_generation == 0; }},
      {"a quiver refresh taken", [&] { c.remote_ranged.weapon.quiver_refresh_requested = false; },
       [&] { return c.remote_ranged.weapon.quiver_refresh_requested; }},
      {"a nocked arrow retry", [&] { c.remote_ranged.nocked_arrow.retry_ms = monotonic_now_ms() + 60000.0; },
       [&] { return c.remote_ranged.nocked_arrow.retry_ms == 0; }},
      {"a bow string bind under way", [&] { c.remote_ranged.bow_string.bind_stage = 2; },
       [&] { return c.remote_ranged.bow_string.bind_stage == 0; }},
      {"a bow string drawn", [&] { c.remote_ranged.bow_string.string_mode = 1; },
       [&] { return c.remote_ranged.bow_string.string_mode == 0; }},
      {"a latest state not shown yet", [&] { r().ranged_presentation_dirty = true; },
       [&] { return !r().ranged_presentation_dirty; }},
      {"a weapon transition of a bow", [&] {
         r().weapon_transition_pending = true;
         r().weapon_transition_kind = 7;
       },
       [&] { return !r().weapon_transition_pending; }},
      {"the first shot's release long past", [&] {
         r().last_release_shot = 1;
         // Two seconds is well past the release's window, so the protection has run out and both
         // the shot and its start time go back to 0.
         r().last_release_start_ms = Platform::tick_count_ms() - 2000;
       },
       [&] { return r().last_release_shot == 0 && r().last_release_start_ms == 0; }},
      {"an aim transition left by another player", [&] {
         RangedStatePacket left;
         // The id is not this archer's, so the transition is cancelled and its slot emptied. One
         // with the archer's own id would be played, as in the test above.
         left.put_u32(P::kPlayerId, kArcher + 1);
         c.ranged_state_records.packets[kAimTransitionSlot] = static_cast<RangedStateImage&>(left);
       },
       [&] {
         return c.ranged_state_records.packets[kAimTransitionSlot].u32(P::kPlayerId) == 0 &&
                mod->combat.ranged_stage == "bow-aim-transition-pending-cancelled";
       }},
      {"a hand edge long past", [&] {
         r().hand_edge_pending = true;
         // A stamp of 1 ms makes the edge far older than its lifetime, so it is dropped and
         // reported as expired.
         r().hand_edge_ms = 1;
       },
       [&] { return !r().hand_edge_pending && mod->combat.ranged_stage == "equipment-transition-expired"; }},
      {"a ranged hold that has passed", [&] { c.remote_identity.rangedHoldUntilMs = monotonic_now_ms() - 1.0; },
       [&] {
         return c.remote_identity.rangedHoldUntilMs == 0 && c.remote_identity.rangedHoldStage == STR("stable-on-current-mesh");
       }},
      {"an appearance being regenerated", [&] { c.remote_identity.appearancePending = 1; },
       [&] {
         return mod->combat.ranged_stage == "waiting-for-mutable-stabilization" &&
                c.remote_ranged.nocked_arrow.status == STR("appearance-rebind");
       }},
      {"an appearance revision not applied", [&] { ++c.remote_identity.requestedRevision; },
       [&] { return c.remote_ranged.nocked_arrow.status == STR("appearance-rebind"); }},
      {"a crossbow bolt in flight", [&] {
         RangedShotRecord& s = c.ranged_shots[0];
         s = RangedShotRecord{};
         s.projectile_id = s.shot_id = 9;
         s.player_id = kArcher;
         s.weapon_kind = 8;
         s.active = s.visual_pending = true;
         s.update_ms = monotonic_now_ms();
         // Landing is 1000 ms away and the clock does not move, so the bolt is still in flight
         // when the pass runs and needs a visual actor.
         s.land_ms = s.update_ms + 1000.0;
         s.velocity = {1000.0F, 0.0F, 0.0F};
         // The shot sits in slot 0, so one used slot covers it.
         c.remote_ranged.shot_slots_used = 1;
       },
       [&] { return c.ranged_shots[0].visual_actor != nullptr; }},
      {"a cancel as the latest state", [&] {
         RangedStatePacket cancel = archer_state(50, 16);
         c.ranged_presentation.packets[kLatestRangedStateSlot] = static_cast<RangedStateImage&>(cancel);
         r().ranged_presentation_dirty = true;
       },
       [&] { return !r().ranged_presentation_dirty; }},
      {"a bow in hand as the latest state", [&] {
         // State 1 is shown only from a hand edge. As a latest state it is consumed, so the dirty
         // flag clears, but no action starts and actionType stays 0.
         RangedStatePacket equipped = archer_state(51, 1);
         c.ranged_presentation.packets[kLatestRangedStateSlot] = static_cast<RangedStateImage&>(equipped);
         r().ranged_presentation_dirty = true;
       },
       [&] { return !r().ranged_presentation_dirty && ap().actionType == 0; }},
  };
  for (const Case& k : cases) {
    // These passes bring the context back to rest after the case before. The assertion that
    // follows makes sure the next leftover is the only thing there is to handle.
    for (int pass = 0; pass < 2; ++pass) mod->update_remote_bow_presentation();
    ASSERT_EQ(mod->combat.ranged_stage, "ranged-visuals-hidden") << "nothing ranged before " << k.what;
    k.leave();
    // A new frame, so the pass cannot rely on what it found in the idle one before.
    mod->core.update_counter.fetch_add(1);
    mod->update_remote_bow_presentation();
    EXPECT_TRUE(k.handled()) << k.what;
    // The appearance fields and the arrow's retry time are put back by hand. A pending appearance
    // or a requested revision ahead of the applied one would keep the next case from starting out
    // hidden.
    c.remote_identity.appearancePending = 0;
    c.remote_identity.appliedRevision = c.remote_identity.requestedRevision;
    c.remote_ranged.nocked_arrow.retry_ms = 0;
    for (RangedShotRecord& s : c.ranged_shots) {
      // The visual goes before the record is blanked, because the record holds the pointer to the
      // actor that the bolt case created.
      destroy_projectile_visual_record(s);
      s = RangedShotRecord{};
    }
  }
}

// A left-over status as long as the one the pass leaves, off by one character
// at its start, middle or end, is still rewritten.
TEST_F(RangedPresentationTest, SameLengthLeftoverStatusesAreStillRewritten) {
  ASSERT_TRUE(preload_until_ready(*mod, clock));
  PlayerContext& c = mod->current_player_context();
  // The status pointers lead into the live context. In u"inactivE-rest" one letter of 13 differs,
  // at index 7, so comparing the length or just the ends would take it for the wanted text.
  struct Case {
    RC::StringType* status;
    const char16_t* left;
    const char16_t* want;
  } cases[] = {
      {&c.remote_ranged.bow_string.bind_status, u"Inactive-rest", u"inactive-rest"},
      {&c.remote_ranged.bow_string.bind_status, u"inactivE-rest", u"inactive-rest"},
      {&c.remote_ranged.bow_string.bind_status, u"inactive-resT", u"inactive-rest"},
      {&c.remote_ranged.nocked_arrow.status, u"Hidden", u"hidden"},
      {&c.remote_ranged.nocked_arrow.status, u"hiddeN", u"hidden"},
  };
  for (const Case& k : cases) {
    // The context must be idle first, so that the altered status is the one thing left for the
    // next pass to notice.
    for (int pass = 0; pass < 2; ++pass) mod->update_remote_bow_presentation();
    ASSERT_EQ(mod->combat.ranged_stage, "ranged-visuals-hidden");
    *k.status = k.left;
    mod->core.update_counter.fetch_add(1);
    mod->update_remote_bow_presentation();
    EXPECT_EQ(*k.status, RC::StringType(k.want)) << narrow_ascii(k.left);
  }
}

}  // namespace
}  // namespace Brask
