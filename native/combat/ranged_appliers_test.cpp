// The server's ranged appliers: ordering against the clear tombstone, older
// and stale states, the release queue, hand edges, shot records and impacts,
// and that nothing non-finite is stored.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/combat_results.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"

namespace Brask {
namespace {

using P = RangedStatePacket;
using S = RangedSyncPacket;
using R = RangedProjectilePacket;
using I = RangedImpactPacket;
using H = RangedHitResultPacket;

// NaN compares unequal even to itself, so the tests below never expect it back: they name the
// finite value that has to stand in its place.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The remote player whose context the fixture selects. The builders write this id into each
// packet, and a test that needs a packet of someone else overwrites the field afterwards. It must
// differ from the local player id 7 set in SetUp, since packets of the local player take other
// branches.
constexpr std::uint32_t kArcher = 21;

// Flags 3 mean known (bit 0) and in hand (bit 1), kind 7 is a bow and phase 1 is an ordinary
// state. With these defaults, a test spells out only the fields that decide its case.
RangedStatePacket state(std::uint32_t action, std::uint64_t time, std::uint8_t archery, std::uint32_t shot = 0,
                        std::uint16_t flags = 3, std::uint8_t kind = 7, std::uint8_t phase = 1) {
  RangedStatePacket p;
  p.put_u32(P::kPlayerId, kArcher);
  p.put_u32(P::kActionId, action);
  p.put_u32(P::kShotId, shot);
  p.put_u64(P::kServerTimeMs, time);
  // The action start follows the server time, so two calls with different times also differ in
  // their start. A test that needs a later packet of one unchanged action start has to overwrite
  // kServerTimeMs itself.
  p.put_u64(P::kActionStartMs, time);
  p.put_u8(P::kWeaponKind, kind);
  p.put_u8(P::kArcheryState, archery);
  p.put_u8(P::kPhase, phase);
  p.put_u16(P::kFlags, flags);
  p.put_u32(P::kWeaponItemId, 500);
  return p;
}

// Kind 0, archery state 17 and flag 0x80 together make the sync that sets the tombstone. A sync
// with kind 0 alone is only a standing record, as the timeless packet further down shows.
RangedSyncPacket clear_sync(std::uint32_t action, std::uint64_t time) {
  RangedSyncPacket p;
  p.put_u32(S::kPlayerId, kArcher);
  p.put_u32(S::kActionId, action);
  p.put_u64(S::kServerTimeMs, time);
  p.put_u8(S::kWeaponKind, 0);
  p.put_u8(S::kArcheryState, 17);
  p.put_u16(S::kFlags, 0x80);
  return p;
}

// The projectile id and the shot id are separate arguments because the applier checks for
// duplicates on each of them. The action and the server time are the same in every packet built
// here, so neither tells two projectiles apart.
RangedProjectilePacket projectile(std::uint32_t id, std::uint32_t shot, float lifetime_s = 2.0F) {
  RangedProjectilePacket p;
  p.put_u32(R::kProjectileId, id);
  p.put_u32(R::kOwnerId, kArcher);
  p.put_u32(R::kActionId, 40);
  p.put_u32(R::kShotId, shot);
  p.put_u64(R::kServerTimeMs, 5000);
  p.put_u8(R::kWeaponKind, 7);
  // Vectors are three packed floats, so y is 4 bytes and z 8 bytes after the named offset. The
  // distinct values 100, 200 and 300 make a mixed-up component visible.
  p.put_f32(R::kPosition, 100.0F);
  p.put_f32(R::kPosition + 4, 200.0F);
  p.put_f32(R::kPosition + 8, 300.0F);
  p.put_f32(R::kVelocity, 3000.0F);
  p.put_f32(R::kGravityZ, -980.0F);
  p.put_f32(R::kLifetimeS, lifetime_s);
  return p;
}

// The span only borrows the packet's storage. A temporary packet lives until the end of the full
// expression, so passing bytes(state(...)) straight to an applier is valid, but keeping the span
// for a later statement is not.
template <typename Image>
std::span<const std::uint8_t> bytes(const Image& image) {
  return {image.bytes.data(), image.bytes.size()};
}

// Gives each test its own mod, fake clock and log folder, with the archer's context selected as if
// the server had just introduced that player. The appliers are then called directly, and their
// effect is read from the context, the counters, the stage text or the log.
class RangedAppliersTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The fake clock goes in before the mod is built, so a time read during construction already
    // comes from it. Time then stands still unless a test advances it, which makes expiry
    // differences exact.
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    // Points the mod at the temporary folder that log_text reads, so a search in a log sees only
    // lines written by the running test.
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime_.path.string());
    mod->net.connected = true;
    // The local player. Packets that carry this id as player, owner or struck player are the ones
    // treated as the client's own.
    mod->net.playerId = 7;
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against an
    // unselected context.
    ASSERT_TRUE(mod->select_player_context(kArcher, true));
  }
  // Undoes SetUp in reverse. The mod goes first, while the fake clock is still installed, and the
  // clock source is restored before the fixture's clock member is destroyed, so the platform is
  // not left with a source that no longer exists.
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // Returns whichever context is selected at the time of the call, so a test that clears the
  // selection must select the archer again before it uses this.
  PlayerContext& ctx() { return mod->current_player_context(); }
  // Refers to the slot itself rather than to a copy, so each call shows what the last applier left
  // there. A player id of 0 in the slot marks the empty image.
  const RangedStateImage& latest() { return ctx().ranged_presentation.packets[kLatestRangedStateSlot]; }
  std::string log_text(const char* name) { return Platform::read_text_file(runtime_.path / name).value; }

  Platform::FakeClock clock;
  Platform::TempFolder runtime_;
  // Declared after the clock and the folder, so it is destroyed before them even if TearDown has
  // not released it.
  std::unique_ptr<KvoNativeMod> mod;
};

// Exercises the ordering rule on its own, without a mod: the time decides first, and the action id
// counts only when the times are equal.
TEST(RangedTombstone, PassesOnlyALaterTimeOrTheSameTimeWithANewerAction) {
  RangedClearGroup clear;
  // A clear time of 0 means that no clear has been seen, so even a packet with time 0 and action 0
  // passes.
  EXPECT_FALSE(ranged_packet_tombstoned(clear, 0, 0)) << "no clear yet";
  clear.clearServerTimeMs = 1000;
  clear.clearActionId = 50;
  // Against the clear at time 1000 with action 50, time 999 loses although its action 60 is newer,
  // and time 1001 wins although its action 1 is older. At time 1000 exactly, 50 itself is still
  // rejected and 51 is the first to pass.
  struct Case {
    std::uint64_t time;
    std::uint32_t action;
    bool tombstoned;
  } cases[] = {
      {0, 60, true},   {999, 60, true},  {1000, 50, true}, {1000, 49, true},
      {1000, 0, true}, {1000, 51, false}, {1001, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ranged_packet_tombstoned(clear, c.time, c.action), c.tombstoned) << c.time << " " << c.action;
  // Action ids compare in serial order across the wrap.
  clear.clearActionId = 0xFFFFFFF0u;
  // Counting up from 0xFFFFFFF0, the id reaches 0 after 16 steps and 5 after 21, so 5 is the newer
  // action. A plain comparison would call it older and reject it.
  EXPECT_FALSE(ranged_packet_tombstoned(clear, 1000, 5));
  clear.clearActionId = 0;
  EXPECT_TRUE(ranged_packet_tombstoned(clear, 1000, 5)) << "without a clear action only a later time passes";
}

// For states the action id is compared before the time: action 39 loses to the stored 40 even
// though its time 3000 is later. Within one action an earlier time loses, while an equal time
// still replaces the stored state.
TEST_F(RangedAppliersTest, OlderActionsAndStaleRepeatsAreDroppedAnEqualTimeIsApplied) {
  mod->apply_ranged_state(bytes(state(40, 2000, 4)));
  EXPECT_EQ(latest().u8(P::kArcheryState), 4);
  EXPECT_EQ(mod->combat.ranged_stage, "remote-state-Aiming");
  mod->apply_ranged_state(bytes(state(39, 3000, 7)));  // older action
  mod->apply_ranged_state(bytes(state(40, 1999, 7)));  // same action, earlier
  EXPECT_EQ(latest().u8(P::kArcheryState), 4);
  mod->apply_ranged_state(bytes(state(40, 2000, 9)));  // same action, same time
  EXPECT_EQ(latest().u8(P::kArcheryState), 9);
  // Another player's state in this context changes nothing.
  RangedStatePacket other = state(41, 5000, 7);
  other.put_u32(P::kPlayerId, 22);
  mod->apply_ranged_state(bytes(other));
  EXPECT_EQ(latest().u32(P::kActionId), 40u);
  // All five packets are counted, including the two stale ones and the one for player 22, so the
  // counter runs ahead of the filters and is no measure of the states applied.
  EXPECT_EQ(mod->combat.ranged_counters.statesReceived, 5u);
}

TEST_F(RangedAppliersTest, AClearTombstonesEarlierStatesAndResetsThePresentation) {
  // Archery state 10 with a shot id queues a release, which gives the clear something to remove.
  mod->apply_ranged_state(bytes(state(40, 2000, 10, 3)));
  ASSERT_EQ(ctx().remote_ranged.state.release_queue_count, 1);
  mod->apply_ranged_sync(bytes(clear_sync(41, 3000)));
  EXPECT_EQ(mod->combat.ranged_stage, "authoritative-ranged-clear-tombstoned");
  EXPECT_EQ(ctx().ranged_clear.clearServerTimeMs, 3000u);
  EXPECT_EQ(ctx().ranged_clear.clearActionId, 41u);
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 0);
  EXPECT_EQ(latest().u32(P::kPlayerId), 0u);
  EXPECT_EQ(latest().u8(P::kWeaponKind), 7) << "reset to the empty image, not zeros";
  // After the clear the hand is still known but no longer drawn: active stays 1, and only drawn
  // falls to 0.
  EXPECT_EQ(ctx().ranged_presentation.active, 1);
  EXPECT_EQ(ctx().ranged_presentation.drawn, 0);

  // The first packet is rejected by its time, one millisecond before the clear despite the newer
  // action 42. The second has the clear's own time and action, which counts as covered by the
  // clear.
  mod->apply_ranged_state(bytes(state(42, 2999, 4)));
  mod->apply_ranged_state(bytes(state(41, 3000, 4)));
  EXPECT_EQ(ctx().ranged_clear.tombstoneRejects, 2u);
  EXPECT_EQ(mod->combat.ranged_stage, "remote-action-rejected-by-clear-tombstone");
  EXPECT_EQ(latest().u32(P::kPlayerId), 0u);
  // The same time as the clear but action 42 after 41, so this state passes and becomes the
  // player's last bow state, at time 3000.
  mod->apply_ranged_state(bytes(state(42, 3000, 4)));
  EXPECT_EQ(latest().u32(P::kActionId), 42u);

  // A clear older than the player's last bow state changes nothing.
  mod->combat.ranged_stage = "before";
  // The stage was set to a marker just above. Finding it untouched shows that the clear at 2500
  // was dropped without reporting anything, not merely that the tombstone kept its value.
  mod->apply_ranged_sync(bytes(clear_sync(43, 2500)));
  EXPECT_EQ(mod->combat.ranged_stage, "before");
  EXPECT_EQ(ctx().ranged_clear.clearServerTimeMs, 3000u);

  // Nor does an earlier clear once the player is unarmed behind a timeless
  // standing record: the tombstone never moves back.
  mod->apply_ranged_state(bytes(state(46, 3100, 17, 0, 0x80, 0)));
  ASSERT_EQ(latest().u8(P::kWeaponKind), 0);
  // No server time is written. Without flag 0x80 and archery state 17 this is stored as a standing
  // record instead of being taken as a clear, so the next clear does not meet a later time in the
  // stored sync.
  RangedSyncPacket timeless;
  timeless.put_u32(S::kPlayerId, kArcher);
  timeless.put_u8(S::kWeaponKind, 0);
  mod->apply_ranged_sync(bytes(timeless));
  ASSERT_EQ(mod->combat.ranged_stage, "remote-sync-None");
  mod->apply_ranged_sync(bytes(clear_sync(44, 1000)));
  EXPECT_EQ(ctx().ranged_clear.clearServerTimeMs, 3000u);
  // Time 2000 lies between the refused clear at 1000 and the tombstone at 3000. Had the tombstone
  // moved back to 1000, this state would not be rejected by it.
  mod->apply_ranged_state(bytes(state(45, 2000, 4)));
  EXPECT_EQ(mod->combat.ranged_stage, "remote-action-rejected-by-clear-tombstone");
}

// A standing sync older than the stored one is dropped; a bow put away on it
// empties the release queue.
TEST_F(RangedAppliersTest, StandingSyncsKeepTheNewestAndABowPutAwayEmptiesTheQueue) {
  // The action stays 40 throughout, so only the server time decides which sync is newer.
  auto sync = [](std::uint64_t time, std::uint8_t archery, std::uint16_t flags) {
    RangedSyncPacket p;
    p.put_u32(S::kPlayerId, kArcher);
    p.put_u32(S::kActionId, 40);
    p.put_u64(S::kServerTimeMs, time);
    p.put_u8(S::kWeaponKind, 7);
    p.put_u8(S::kArcheryState, archery);
    p.put_u16(S::kFlags, flags);
    return p;
  };
  // A reference to the stored record, so the checks below read the current content after each
  // apply.
  const RangedSyncImage& stored = ctx().ranged_clear.rangedSync;
  mod->apply_ranged_sync(bytes(sync(2000, 9, 3)));
  mod->apply_ranged_sync(bytes(sync(1500, 4, 3)));
  EXPECT_EQ(stored.u8(S::kArcheryState), 9) << "older sync";
  mod->apply_ranged_sync(bytes(sync(2500, 4, 3)));
  EXPECT_EQ(stored.u8(S::kArcheryState), 4) << "newer sync";

  mod->apply_ranged_state(bytes(state(40, 2600, 10, 3)));
  ASSERT_EQ(ctx().remote_ranged.state.release_queue_count, 1);
  // The kind is still 7, so this is a bow put away and not the unarmed clear that clear_sync
  // builds. The release queued at 2600 is dropped all the same.
  mod->apply_ranged_sync(bytes(sync(3000, 17, 0x80)));
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 0);
}

// Origins, aims and charges are stored finite, as the presentation aims from them.
TEST_F(RangedAppliersTest, NonFiniteVectorsAreStoredSanitised) {
  // An origin component or charge that is not finite becomes 0. An aim that is not finite or has
  // no length becomes the forward vector (1, 0), so the direction stored can still be normalised:
  // (infinity, 0) and (0, 0) both end as (1, 0).
  struct Case {
    const char* what;
    float origin_y, aim_x, aim_y, charge;
    float want_origin_y, want_aim_x, want_aim_y, want_charge;
  } cases[] = {
      {"finite kept", 5.0F, 0.0F, 1.0F, 0.5F, 5.0F, 0.0F, 1.0F, 0.5F},
      {"NaN origin and charge", kNaN, 0.0F, 1.0F, kNaN, 0.0F, 0.0F, 1.0F, 0.0F},
      {"infinite aim", 1.0F, kInf, 0.0F, 0.2F, 1.0F, 1.0F, 0.0F, 0.2F},
      {"null aim", 1.0F, 0.0F, 0.0F, 0.2F, 1.0F, 1.0F, 0.0F, 0.2F},
      {"aim with a NaN side component", 1.0F, 1.0F, kNaN, 0.2F, 1.0F, 1.0F, 0.0F, 0.2F},
  };
  std::uint32_t action = 100;
  for (const Case& c : cases) {
    // Each case gets a newer action and, through 1000 + action, a later time: the first is action
    // 101 at 1101. Otherwise the ordering rules could drop the packet, and the checks would read
    // the previous case's values.
    ++action;
    RangedStatePacket p = state(action, 1000 + action, 8);
    p.put_f32(P::kOrigin + 4, c.origin_y);
    p.put_f32(P::kAimDirection, c.aim_x);
    p.put_f32(P::kAimDirection + 4, c.aim_y);
    p.put_f32(P::kCharge, c.charge);
    mod->apply_ranged_state(bytes(p));
    EXPECT_EQ(packet_f32(latest(), P::kOrigin + 4), c.want_origin_y) << c.what;
    EXPECT_EQ(packet_f32(latest(), P::kAimDirection), c.want_aim_x) << c.what;
    EXPECT_EQ(packet_f32(latest(), P::kAimDirection + 4), c.want_aim_y) << c.what;
    EXPECT_EQ(packet_f32(latest(), P::kCharge), c.want_charge) << c.what;

    // The standing sync is kept in a record of its own, separate from the latest state, so the
    // same inputs are sent through that path and must come out with the same replacements.
    RangedSyncPacket sync;
    sync.put_u32(S::kPlayerId, kArcher);
    sync.put_u32(S::kActionId, action);
    sync.put_u64(S::kServerTimeMs, 1000 + action);
    sync.put_u8(S::kWeaponKind, 7);
    sync.put_u8(S::kArcheryState, 8);
    sync.put_f32(S::kOrigin + 4, c.origin_y);
    sync.put_f32(S::kAimDirection, c.aim_x);
    sync.put_f32(S::kAimDirection + 4, c.aim_y);
    sync.put_f32(S::kCharge, c.charge);
    mod->apply_ranged_sync(bytes(sync));
    const RangedSyncImage& stored = ctx().ranged_clear.rangedSync;
    EXPECT_EQ(packet_f32(stored, S::kOrigin + 4), c.want_origin_y) << c.what;
    EXPECT_EQ(packet_f32(stored, S::kAimDirection), c.want_aim_x) << c.what;
    EXPECT_EQ(packet_f32(stored, S::kAimDirection + 4), c.want_aim_y) << c.what;
    EXPECT_EQ(packet_f32(stored, S::kCharge), c.want_charge) << c.what;
  }
}

// A state or standing sync that names another shot of the same action asks for
// the presentation again; a plain repeat does not.
TEST_F(RangedAppliersTest, ANewShotOfTheSameActionMarksThePresentationDirty) {
  // Lowers both signals, runs one apply and reports whether that apply raised both. A true result
  // therefore needs the dirty flag and the animation pass request together, and leftovers from
  // earlier packets cannot cause it.
  auto dirty_after = [&](auto apply) {
    ctx().remote_ranged.state.ranged_presentation_dirty = false;
    ctx().anim_feed.animationPassRequested = 0;
    apply();
    return ctx().remote_ranged.state.ranged_presentation_dirty && ctx().anim_feed.animationPassRequested != 0;
  };
  auto shot_state = [&](std::uint32_t shot, std::uint64_t time) {
    // state() sets both times to 3000, and only the server time is then replaced. The action start
    // stays equal in every call, so the shot id is the only change that can ask for a new
    // presentation.
    RangedStatePacket p = state(60, 3000, 8, shot);
    p.put_u64(P::kServerTimeMs, time);  // the same action start
    mod->apply_ranged_state(bytes(p));
  };
  // Seeds the stored state outside dirty_after, because a first state is a change in itself and
  // would hide what a repeat does.
  shot_state(5, 3000);
  EXPECT_FALSE(dirty_after([&] { shot_state(5, 3001); })) << "repeat";
  EXPECT_TRUE(dirty_after([&] { shot_state(6, 3002); })) << "new shot";
  ctx().remote_ranged.state.ranged_presentation_dirty = false;
  RangedStatePacket other_bow = state(60, 3000, 8, 6);
  // The server time equals that of the previous packet, which is still accepted within one action.
  // Only the weapon item differs, 501 instead of 500.
  other_bow.put_u64(P::kServerTimeMs, 3002);
  other_bow.put_u32(P::kWeaponItemId, 501);
  mod->apply_ranged_state(bytes(other_bow));
  EXPECT_TRUE(ctx().remote_ranged.state.ranged_presentation_dirty) << "the same shot in another bow";

  auto sync = [&](std::uint32_t shot, std::uint64_t time) {
    RangedSyncPacket s;
    s.put_u32(S::kPlayerId, kArcher);
    s.put_u32(S::kActionId, 60);
    s.put_u32(S::kShotId, shot);
    s.put_u64(S::kServerTimeMs, time);
    s.put_u8(S::kWeaponKind, 7);
    s.put_u8(S::kArcheryState, 8);
    s.put_u16(S::kFlags, 3);
    s.put_u32(S::kWeaponItemId, 500);
    mod->apply_ranged_sync(bytes(s));
  };
  // Also sent outside the check. It names item 500 again after the bow 501 and is the first sync
  // of this action, so it only sets the baseline for the repeat that follows.
  sync(6, 3003);
  EXPECT_FALSE(dirty_after([&] { sync(6, 3004); })) << "sync repeat";
  EXPECT_TRUE(dirty_after([&] { sync(7, 3005); })) << "sync with a new shot";
}

TEST_F(RangedAppliersTest, LocalRejectionsCountAndLogOnlyWithAShot) {
  // Phase 2 together with the local player's id makes this a rejection of the client's own
  // release. The shot id starts at 0, for which the count and the stage change but no log line is
  // written.
  RangedStatePacket p = state(40, 2000, 10, 0, 3, 7, 2);
  p.put_u32(P::kPlayerId, 7);
  p.put_u8(P::kRejectReason, 9);
  mod->apply_ranged_state(bytes(p));
  EXPECT_EQ(mod->combat.ranged_counters.localRejectionsReceived, 1u);
  EXPECT_EQ(mod->combat.ranged_stage, "local-rejected-Release-reason-9");
  EXPECT_EQ(log_text("ranged-sync.log").find("local-release-rejected"), std::string::npos);
  // The same packet is sent again with only the shot filled in, so the log line that now appears
  // is due to the shot id alone.
  p.put_u32(P::kShotId, 3);
  mod->apply_ranged_state(bytes(p));
  EXPECT_NE(log_text("ranged-sync.log").find("stage=local-release-rejected actionId=40 shotId=3 phase=Release reason=9"),
            std::string::npos);
  // Other phases of the local player are ignored.
  p.put_u8(P::kPhase, 1);
  // With phase 1 the local player's packet is no rejection, so the counter stays at the 2 reached
  // by the packets before it.
  mod->apply_ranged_state(bytes(p));
  EXPECT_EQ(mod->combat.ranged_counters.localRejectionsReceived, 2u);
}

// A remote bow release, and only a release with its action and shot, is logged.
TEST_F(RangedAppliersTest, RemoteReleasesAreLogged) {
  // Archery states 10 and 12 both count as a release. The other three rows each break one
  // condition: 52 has no shot, 53 is in state 9, and 54 is of kind 8 instead of a bow.
  struct Case {
    std::uint32_t action, shot;
    std::uint8_t archery, kind;
    bool logged;
  } cases[] = {{50, 3, 10, 7, true}, {51, 4, 12, 7, true}, {52, 0, 10, 7, false},
               {53, 5, 9, 7, false}, {54, 6, 10, 8, false}};
  std::uint64_t time = 2000;
  for (const Case& c : cases) {
    // The time grows by 10 before each packet and the action ids rise, so no row is dropped as
    // older than the one before. A missing log line then has its cause in the row itself.
    mod->apply_ranged_state(bytes(state(c.action, time += 10, c.archery, c.shot, 3, c.kind)));
    // The pattern stops at the shot id, so an unwanted line for action 52 would be found whatever
    // shot it printed. The action ids are unique, which keeps the lines of earlier rows from
    // matching.
    const std::string line = "stage=remote-release-state player=21 actionId=" + std::to_string(c.action) + " shotId=";
    EXPECT_EQ(log_text("ranged-sync.log").find(line) != std::string::npos, c.logged) << c.action;
  }
  EXPECT_NE(log_text("ranged-sync.log").find("player=21 actionId=50 shotId=3 phase=Release latch=1"), std::string::npos);
}

// A clear ends a draw or sheath still running from a hand edge.
TEST_F(RangedAppliersTest, AClearEndsARunningWeaponTransition) {
  // The first call only seeds the hand as not drawn. The second adds the in-hand bit, and that
  // change is what starts the draw the clear has to end.
  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x81, 500);
  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x83, 500);
  RemoteRangedState& r = ctx().remote_ranged.state;
  ASSERT_TRUE(r.weapon_transition_pending);
  mod->apply_ranged_sync(bytes(clear_sync(41, 3000)));
  EXPECT_FALSE(r.weapon_transition_pending);
  EXPECT_FALSE(r.hand_in_hand);
}

// A bow "AimStart" in hand waits to be played; only aiming keeps it.
TEST_F(RangedAppliersTest, TheAimTransitionIsKeptOnlyWhileAiming) {
  // Bound once to the slot. The following states fill, keep and reset it, and each check reads the
  // slot as it is then.
  const RangedStateImage& aim = ctx().ranged_state_records.packets[kAimTransitionSlot];
  mod->apply_ranged_state(bytes(state(40, 2000, 3)));
  EXPECT_EQ(aim.u32(P::kActionId), 40u);
  // State 4, which the stage text calls Aiming, leaves the stored transition alone. State 8 below
  // is no longer aiming and resets it.
  mod->apply_ranged_state(bytes(state(40, 2001, 4)));
  EXPECT_EQ(aim.u32(P::kActionId), 40u);
  mod->apply_ranged_state(bytes(state(40, 2002, 8)));
  EXPECT_EQ(aim.u32(P::kPlayerId), 0u);
  EXPECT_EQ(aim.u8(P::kWeaponKind), 7) << "reset to the empty image";
  // Flags 1 say that the bow is known but not in hand, so the same archery state 3 that filled the
  // slot at first now leaves it empty.
  mod->apply_ranged_state(bytes(state(41, 2003, 3, 0, 1)));
  EXPECT_EQ(aim.u32(P::kPlayerId), 0u) << "not in hand: no transition";
}

TEST_F(RangedAppliersTest, ABowCancelEmptiesTheQueueAndStillRecordsTheHand) {
  mod->apply_ranged_state(bytes(state(40, 2000, 10, 3)));
  // Another shot of the same action is queued as a release of its own, so the queue holds two
  // entries when the cancels arrive.
  mod->apply_ranged_state(bytes(state(40, 2001, 10, 4)));
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 2);
  // Only an empty or synthesized cancel (bit 7) empties it; the server's own keeps the releases to play.
  mod->apply_ranged_state(bytes(state(40, 2002, 16, 0, 0x01)));
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 2);
  // 0x81 differs from the 0x01 before it only in bit 7, so the emptied queue is due to that bit
  // and not to archery state 16.
  mod->apply_ranged_state(bytes(state(40, 2003, 16, 0, 0x81)));
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 0);
  // The marker for the last queued shot is reset along with the queue, not left pointing at shot
  // 4.
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_last_shot, 0u);
  EXPECT_EQ(latest().u8(P::kArcheryState), 16);
  EXPECT_EQ(ctx().ranged_presentation.active, 1);
  EXPECT_EQ(ctx().ranged_presentation.drawn, 0) << "flags 0x81: known, not in hand";
}

// The first hand state only seeds; each later change is an edge with a made-up
// action id (bit 31 set, low bits never 0) and the draw or sheath timing.
TEST_F(RangedAppliersTest, HandEdgesSeedThenSynthesiseDrawsAndSheaths) {
  RemoteRangedState& r = ctx().remote_ranged.state;
  mod->apply_remote_ranged_hand_edge(kArcher, 7, 0x81, 500);
  EXPECT_EQ(mod->combat.ranged_stage, "ranged-hand-state-seeded-back");
  EXPECT_FALSE(r.hand_edge_pending);
  r.hand_edge_action_counter = 0x7FFFFFFF;  // the next id would have zero low bits
  // After the seed 0x81, flags 0x83 add the in-hand bit and give a draw. The same flags again give
  // no edge and leave the drawn state and the timing as they were. 0x02 lacks the known bit, so
  // the bow counts as put away and the sheath time applies.
  struct Step {
    std::uint16_t flags;
    bool edge;
    bool drawn;
    std::uint32_t transition_ms;
  } steps[] = {
      {0x83, true, true, 871},    // draw
      {0x83, false, true, 871},   // same again: ignored
      {0x02, true, false, 1410},  // "in hand" without "known" is not in hand
  };
  for (const Step& s : steps) {
    // An edge leaves this flag set, so it is lowered before each step. Otherwise the repeated
    // flags of the second step would appear to have made an edge.
    r.hand_edge_pending = false;
    mod->apply_remote_ranged_hand_edge(kArcher, 7, s.flags, 500);
    EXPECT_EQ(r.hand_edge_pending, s.edge) << s.flags;
    EXPECT_EQ(ctx().ranged_presentation.drawn != 0, s.drawn) << s.flags;
    if (!s.edge) continue;
    const RangedStateImage& edge = ctx().ranged_presentation.packets[kHandEdgeSlot];
    const std::uint32_t id = edge.u32(P::kActionId);
    // With the counter at 0x7FFFFFFF, a plain increment would give low bits of 0 and the bare id
    // 0x80000000. The two checks require bit 31 and at least one lower bit.
    EXPECT_NE(id & 0x80000000u, 0u);
    EXPECT_NE(id & 0x7FFFFFFFu, 0u);
    // The made-up packet carries archery state 1 for a draw and 17 for a sheath, and sets both
    // bits 6 and 7 in its flags.
    EXPECT_EQ(edge.u8(P::kArcheryState), s.drawn ? 1 : 17);
    EXPECT_EQ(edge.u16(P::kFlags) & 0xC0, 0xC0);
    EXPECT_EQ(r.weapon_transition_duration_ms, s.transition_ms);
  }
  // Only the second step counts as ignored. Neither the seeding call nor a real change adds to
  // this counter.
  EXPECT_EQ(r.hand_edges_ignored, 1u);
  // A crossbow is another weapon kind: seeded again, 586 ms on its next draw.
  mod->apply_remote_ranged_hand_edge(kArcher, 8, 0x81, 600);
  EXPECT_EQ(mod->combat.ranged_stage, "ranged-hand-state-seeded-back");
  mod->apply_remote_ranged_hand_edge(kArcher, 8, 0x83, 600);
  EXPECT_EQ(r.weapon_transition_duration_ms, 586u);
  mod->apply_remote_ranged_hand_edge(kArcher, 8, 0x81, 600);
  EXPECT_EQ(r.weapon_transition_duration_ms, 893u);
  // Another player's edge, or no ranged weapon, is ignored.
  const std::uint32_t edges = r.hand_edges;
  mod->apply_remote_ranged_hand_edge(22, 8, 0x83, 600);
  mod->apply_remote_ranged_hand_edge(kArcher, 3, 0x83, 600);
  EXPECT_EQ(r.hand_edges, edges);
}

TEST_F(RangedAppliersTest, AProjectileFillsAShotAndSynthesisesItsRelease) {
  mod->apply_remote_ranged_projectile(bytes(projectile(900, 3)));
  const RangedShotRecord* shot = mod->find_active_ranged_projectile(900);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(shot->visual_pending);
  EXPECT_EQ(shot->origin[1], 200.0F);
  EXPECT_EQ(shot->gravity, -980.0F);
  // The lifetime of 2.0 seconds becomes 2000 ms between the record's update time and its expiry.
  EXPECT_DOUBLE_EQ(shot->expire_ms - shot->update_ms, 2000.0);
  // No ranged state was sent in this test, so the queued release comes from the projectile alone.
  // It has archery state 12, where the server states above use 10, and 0xC3 combines known and in
  // hand with bits 6 and 7.
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, 1);
  const RangedStateImage& release = ctx().ranged_state_records.packets[kReleaseQueueFirstSlot];
  EXPECT_EQ(release.u8(P::kArcheryState), 12);
  EXPECT_EQ(release.u16(P::kFlags) & 0xC3, 0xC3);
  EXPECT_EQ(mod->combat.ranged_stage, "projectile-spawn-pending");
  // The same projectile, or the same shot again, is ignored.
  mod->apply_remote_ranged_projectile(bytes(projectile(900, 4)));
  EXPECT_EQ(mod->combat.ranged_stage, "duplicate-projectile-spawn-ignored");
  mod->apply_remote_ranged_projectile(bytes(projectile(901, 3)));
  EXPECT_EQ(mod->combat.ranged_stage, "duplicate-projectile-shot-ignored");
  EXPECT_EQ(mod->combat.ranged_counters.projectilesAccepted, 1u);
  // The local player's own shot is not shown.
  RangedProjectilePacket own = projectile(902, 9);
  // Owner 7 is the local player, so the packet is suppressed although neither its projectile id
  // nor its shot id has been seen before.
  own.put_u32(R::kOwnerId, 7);
  mod->apply_remote_ranged_projectile(bytes(own));
  EXPECT_EQ(mod->combat.ranged_stage, "owner-projectile-visual-suppressed");
}

// A shot without a position would be spawned and moved nowhere; a lifetime
// that is not a number flies the longest time.
TEST_F(RangedAppliersTest, ProjectileLifetimesAreBoundedAndNonFinitePositionsRefused) {
  // A finite lifetime is held between 250 and 10000 ms: 0.1 s is 100 ms and rises to 250, 20 s
  // falls to 10000, and -2 s rises to 250. Negative infinity is not finite, so it takes the
  // longest time and not the lower bound.
  struct Case {
    float lifetime_s;
    double want_ms;
  } cases[] = {{0.1F, 250.0}, {20.0F, 10000.0}, {kNaN, 10000.0}, {-kInf, 10000.0}, {kInf, 10000.0}, {-2.0F, 250.0}};
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    // The id serves as projectile and shot alike, so each row is new on both and none is ignored
    // as a duplicate.
    ++id;
    mod->apply_remote_ranged_projectile(bytes(projectile(id, id, c.lifetime_s)));
    const RangedShotRecord* shot = mod->find_active_ranged_projectile(id);
    ASSERT_NE(shot, nullptr) << c.lifetime_s;
    EXPECT_DOUBLE_EQ(shot->expire_ms - shot->update_ms, c.want_ms) << c.lifetime_s;
  }
  RangedProjectilePacket bad = projectile(50, 50);
  bad.put_f32(R::kPosition + 8, kNaN);
  // The shots accepted above have queued releases already, so the refused one is checked against
  // this count and not against zero.
  const std::uint8_t queued = ctx().remote_ranged.state.release_queue_count;
  mod->apply_remote_ranged_projectile(bytes(bad));
  EXPECT_EQ(mod->find_active_ranged_projectile(50), nullptr);
  EXPECT_EQ(mod->combat.ranged_counters.projectilesRefused, 1u);
  EXPECT_EQ(ctx().remote_ranged.state.release_queue_count, queued) << "no release from a refused shot";
  // Non-finite velocity components and gravity are replaced.
  RangedProjectilePacket odd = projectile(51, 51);
  odd.put_f32(R::kVelocity + 4, kInf);
  odd.put_f32(R::kGravityZ, kNaN);
  mod->apply_remote_ranged_projectile(bytes(odd));
  const RangedShotRecord* shot = mod->find_active_ranged_projectile(51);
  ASSERT_NE(shot, nullptr);
  // Only the position can refuse a shot. An infinite velocity component becomes 0 and a gravity
  // that is NaN becomes -735, and the shot still flies.
  EXPECT_EQ(shot->velocity[1], 0.0F);
  EXPECT_EQ(shot->gravity, -735.0F);
}

TEST_F(RangedAppliersTest, ThirtyThreeShotsFillThirtyTwoSlots) {
  // The clock stands still during the loop, so no shot expires and gives its slot back. Shot 33
  // finds all 32 slots taken and is refused, while shot 32 keeps its place.
  for (std::uint32_t id = 1; id <= 33; ++id) mod->apply_remote_ranged_projectile(bytes(projectile(id, id)));
  EXPECT_EQ(mod->combat.ranged_stage, "projectile-capacity-reached");
  EXPECT_EQ(mod->find_active_ranged_projectile(33), nullptr);
  EXPECT_NE(mod->find_active_ranged_projectile(32), nullptr);
}

TEST_F(RangedAppliersTest, UpdatesMoveOnlyNewerSequencesAndFiniteComponents) {
  mod->apply_remote_ranged_projectile(bytes(projectile(900, 3)));
  RangedProjectileUpdatePacket u;
  // This packet is filled by raw offsets: 7 holds the projectile id, 11 the sequence, 23, 27 and
  // 31 the position, and 35 and 39 the horizontal velocity.
  u.put_u32(7, 900);
  u.put_u32(11, 5);
  u.put_f32(23, kNaN);
  u.put_f32(27, 250.0F);
  u.put_f32(31, 350.0F);
  u.put_f32(35, 10.0F);
  u.put_f32(39, 20.0F);
  mod->apply_ranged_projectile_update(bytes(u));
  RangedShotRecord* shot = mod->find_active_ranged_projectile(900);
  ASSERT_NE(shot, nullptr);
  // The NaN at x is skipped on its own: x keeps the 100 from the spawn, while y from the same
  // packet moves to 250.
  EXPECT_EQ(shot->origin[0], 100.0F);
  EXPECT_EQ(shot->origin[1], 250.0F);
  EXPECT_EQ(shot->velocity[0], 10.0F);
  EXPECT_EQ(shot->velocity[1], 20.0F);
  // The sequence is still 5, so the update is ignored and y does not become 999.
  u.put_f32(27, 999.0F);
  mod->apply_ranged_projectile_update(bytes(u));  // same sequence
  EXPECT_EQ(shot->origin[1], 250.0F);
  RangedProjectileEndPacket end;
  end.put_u32(7, 900);
  // Moves the time past the spawn before the end arrives. The shot has no visual actor here, so
  // nothing has to be shown until a later expiry.
  clock.advance_ms(40);
  mod->apply_ranged_projectile_end(bytes(end));
  EXPECT_TRUE(shot->ended);
  EXPECT_DOUBLE_EQ(shot->clear_ms - shot->expire_ms, 2000.0) << "no live actor: expires at once";
  // Sequence 6 is newer and the packet still carries y = 999, so it would move a shot in flight.
  // That y stays 250 is due to the ended mark alone.
  u.put_u32(11, 6);
  mod->apply_ranged_projectile_update(bytes(u));
  EXPECT_EQ(shot->origin[1], 250.0F) << "an ended shot takes no update";
}

TEST_F(RangedAppliersTest, ImpactsEndTheShotAndHandOnAPlayerHit) {
  // A hit is handed on only for impact kind 1 with damage above 0, which NaN fails. Hit flags are
  // 2, plus 1 when the impact's flag bit 0 is set. The knockback direction is the reversed unit
  // shot direction: (3, 4) has length 5, so x becomes -0.6, and a direction without length stays
  // 0.
  struct Case {
    const char* what;
    std::uint8_t kind, flags;
    float damage, point_x, dir_x, dir_y;
    bool hit;
    std::uint16_t hit_flags;
    float want_x, want_dir_x;
  } cases[] = {
      {"fatal player hit", 1, 1, 25.0F, 40.0F, 3.0F, 4.0F, true, 3, 40.0F, -0.6F},
      {"player hit", 1, 0, 25.0F, 40.0F, 0.0F, 0.0F, true, 2, 40.0F, 0.0F},
      {"NaN point keeps the shot's place", 1, 0, 25.0F, kNaN, 1.0F, 0.0F, true, 2, 100.0F, -1.0F},
      {"world impact", 2, 0, 25.0F, 40.0F, 1.0F, 0.0F, false, 0, 40.0F, 0.0F},
      {"no damage", 1, 0, 0.0F, 40.0F, 1.0F, 0.0F, false, 0, 40.0F, 0.0F},
      {"NaN damage", 1, 0, kNaN, 40.0F, 1.0F, 0.0F, false, 0, 40.0F, 0.0F},
  };
  // The hit id keeps the low 30 bits of the projectile id and sets bit 30. For the first row,
  // 0x7FFFFF01 is masked to 0x3FFFFF01 and becomes 0x7FFFFF01 again with bit 30.
  std::uint32_t id = 0x7FFFFF00u;
  for (const Case& c : cases) {
    // Selected anew for each row, so that the projectile lands in the archer's context whatever
    // selection the previous impact left behind.
    ASSERT_TRUE(mod->select_player_context(kArcher, true));
    ++id;
    mod->apply_remote_ranged_projectile(bytes(projectile(id, id)));
    RangedShotRecord* shot = mod->find_active_ranged_projectile(id);
    ASSERT_NE(shot, nullptr) << c.what;
    // The counter runs on over all rows, so each row is judged by its own increase of 1 or 0.
    const std::uint32_t hits = mod->combat.ranged_counters.hitsHandedOn;
    RangedImpactPacket p;
    p.put_u32(I::kProjectileId, id);
    p.put_u32(I::kOwnerId, kArcher);
    p.put_u32(I::kStruckId, 7);
    p.put_u32(I::kHitSerial, 77);
    p.put_u8(I::kImpactKind, c.kind);
    p.put_u8(I::kFlags, c.flags);
    p.put_f32(I::kImpactPoint, c.point_x);
    p.put_f32(I::kShotDirection, c.dir_x);
    p.put_f32(I::kShotDirection + 4, c.dir_y);
    p.put_f32(I::kDamage, c.damage);
    p.put_f32(I::kHealthAfter, 55.0F);
    p.put_f32(I::kMaxHealth, 80.0F);
    mod->apply_ranged_impact(bytes(p));
    EXPECT_TRUE(shot->ended) << c.what;
    EXPECT_EQ(shot->origin[0], c.want_x) << c.what;
    EXPECT_TRUE(std::isfinite(shot->origin[0])) << c.what;
    EXPECT_EQ(mod->combat.ranged_counters.hitsHandedOn, hits + (c.hit ? 1 : 0)) << c.what;
    if (!c.hit) continue;
    const RangedHitResultPacket& hit = mod->combat.ranged_counters.last_hit;
    EXPECT_EQ(hit.u32(H::kAttackerId), kArcher);
    EXPECT_EQ(hit.u32(H::kTargetId), 7u);
    EXPECT_EQ(hit.u32(H::kHitId), (id & 0x3FFFFFFFu) | 0x40000000u);
    EXPECT_EQ(hit.u32(H::kRequestId), 77u);
    EXPECT_EQ(hit.u16(H::kFlags), c.hit_flags) << c.what;
    EXPECT_EQ(hit.u32(H::kReactionDurationMs), 1633u);
    // Read where the hit result applier reads them.
    EXPECT_EQ(packet_f32(hit, HitResultLayout::kHealthAfter), 55.0F);
    EXPECT_EQ(packet_f32(hit, HitResultLayout::kMaxHealth), 80.0F);
    // Compared with a tolerance because the direction comes from a division by its length, whereas
    // the values around it are passed on or set exactly.
    EXPECT_NEAR(packet_f32(hit, H::kKnockbackDirection), c.want_dir_x, 1e-6) << c.what;
    EXPECT_EQ(packet_f32(hit, H::kKnockbackDistance), 48.0F);
  }
}

TEST_F(RangedAppliersTest, TheDispatcherRoutesEveryRangedTypeToItsApplier) {
  // Each route is recognised by a trace its own applier leaves: the latest state, a shot record,
  // the ended mark or the tombstone time.
  mod->apply_routed_packet(ServerRoute::RangedState, bytes(state(40, 2000, 4)), 0);
  EXPECT_EQ(latest().u32(P::kActionId), 40u);
  mod->apply_routed_packet(ServerRoute::RangedProjectile, bytes(projectile(900, 3)), 0);
  ASSERT_NE(mod->find_active_ranged_projectile(900), nullptr);
  RangedProjectileEndPacket end;
  end.put_u32(7, 900);
  mod->apply_routed_packet(ServerRoute::RangedProjectileEnd, bytes(end), 0);
  EXPECT_TRUE(mod->find_active_ranged_projectile(900)->ended);
  mod->apply_routed_packet(ServerRoute::RangedSync, bytes(clear_sync(41, 3000)), 0);
  EXPECT_EQ(ctx().ranged_clear.clearServerTimeMs, 3000u);
}

// Updates, ends and impacts name the projectile, not the shot: through the
// dispatcher they reach the owner's shot even when the two ids differ.
TEST_F(RangedAppliersTest, TheDispatcherFindsAShotByItsProjectileId) {
  // Each packet gets a coalescer of its own, so none is merged with an earlier one. Clearing the
  // selection afterwards forces the dispatcher to find the player for the next packet by itself.
  auto dispatch = [&](auto image) {
    SnapshotCoalescer round;
    mod->dispatch_server_packet(bytes(image), 1, true, round);
    mod->clear_player_context_selection();
  };
  // Selects the archer only for the lookup and drops the selection again, so a check cannot help
  // the next dispatch. EXPECT is used because a fatal ASSERT cannot appear in a function that
  // returns a value.
  auto shot_of = [&](std::uint32_t id) {
    EXPECT_TRUE(mod->select_player_context(kArcher, false));
    RangedShotRecord* s = mod->find_active_ranged_projectile(id);
    mod->clear_player_context_selection();
    return s;
  };
  // SetUp left the archer selected. Without this line the first dispatch could succeed merely
  // because the right context was already in place.
  mod->clear_player_context_selection();
  dispatch(projectile(900, 3));
  dispatch(projectile(901, 4));
  ASSERT_NE(shot_of(900), nullptr);
  RangedProjectileUpdatePacket u;
  u.put_u32(7, 900);
  u.put_u32(11, 1);
  u.put_f32(23, 555.0F);
  u.put_f32(27, 200.0F);
  u.put_f32(31, 300.0F);
  dispatch(u);
  EXPECT_EQ(shot_of(900)->origin[0], 555.0F) << "update";
  RangedProjectileEndPacket end;
  end.put_u32(7, 900);
  dispatch(end);
  EXPECT_TRUE(shot_of(900)->ended) << "end";
  // An impact on another remote player still ends the archer's shot.
  RangedImpactPacket hit;
  hit.put_u32(I::kProjectileId, 901);
  hit.put_u32(I::kOwnerId, kArcher);
  // Player 30 is neither the local player 7 nor the archer 21, so the struck id gives no lead to
  // the context that holds the shot.
  hit.put_u32(I::kStruckId, 30);
  hit.put_f32(I::kImpactPoint, 40.0F);
  dispatch(hit);
  EXPECT_TRUE(shot_of(901)->ended) << "impact";
  EXPECT_EQ(shot_of(901)->origin[0], 40.0F);
  // The projectile id finds the owner before the impact's own owner field:
  // an impact that names no owner still ends the archer's shot.
  dispatch(projectile(902, 5));
  RangedImpactPacket unowned;
  unowned.put_u32(I::kProjectileId, 902);
  unowned.put_u32(I::kStruckId, 30);
  unowned.put_f32(I::kImpactPoint, 41.0F);
  dispatch(unowned);
  EXPECT_TRUE(shot_of(902)->ended) << "impact without an owner";
  EXPECT_EQ(shot_of(902)->origin[0], 41.0F);
}

}  // namespace
}  // namespace Brask
