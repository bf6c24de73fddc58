// The animation pass on the stand-in engine with a fake clock: the ground
// overlay's bind phases, the blend-space bind one stage per tick, the
// stale-binding drop, the quiesce watchdog, the watcher's re-arm and forced
// rebinds, the ladder hand-over and the pre-hook's selection.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/proxy_test_fixture.h"
#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "testing/host/anim/anim_host.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

constexpr std::uint32_t kPlayer = 5;

std::string hex(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return buffer;
}

class RemoteAnimationTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g, anim_options());
    for (std::size_t i = 0; i < kRemoteLocomotionRows; ++i)
      rows[i] = anim->add_locomotion_asset(kRemoteLocomotionTable[i].object_path, kRemoteLocomotionTable[i].blend_space);
  }
  virtual Testing::AnimHostOptions anim_options() const { return {}; }
  void configure(KvoNativeMod& m) override {
    m.core.options.transport = "enet";
    m.net.playerId = 1;
    m.core.game_thread_id = Platform::current_thread_id();
    melee_overlay_class_cache() = {};
  }
  void TearDown() override {
    melee_overlay_class_cache() = {};
    ProxyModTest::TearDown();
  }

  void with_overlay_class() {
    pin_object_to_root(anim->overlay_class);
    mod->avatars.melee_assets.melee_overlay_anim_class =
        pin_class_handle(melee_overlay_class_cache().pinned, anim->overlay_class, kMeleeOverlayClassPath);
    ASSERT_NE(mod->avatars.melee_assets.melee_overlay_anim_class, nullptr);
  }

  // One game-thread tick for the player: a snapshot, its placement, then the
  // pass slot as the tick runs it.
  void frame(std::uint8_t state = 1, float vx = 0) {
    MovementSnapshotFields f;
    f.velocity = {vx, 0, 0};
    f.state_code = state;
    frame_with(f);
  }
  // A frame whose snapshot carries these fields (id, sequence, time and
  // position are the frame's own).
  void frame_with(MovementSnapshotFields f) {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    anim->tick();
    f.player_id = kPlayer;
    f.sequence = ++sequence;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    mod->update_remote_proxy(player.pawn);
    pass_slot();
  }
  struct FollowedPass {
    const char* name;
    bool second_call;  // else a later tick whose pass did not run
  };
  static constexpr FollowedPass kFollowedPasses[] = {{"second call", true}, {"later tick", false}};
  // Inside a tick, the selected player's pass has just run: within its slot
  // (a second call follows in the same tick), or alone in a tick now over.
  void follow_a_pass(bool second_call) {
    mod->core.tick.in_tick = true;
    frame();
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    ctx().anim_feed.animationPassRequested = 1;
    if (second_call) {
      pass_slot();
      ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    } else {
      mod->run_remote_animation_pass();
      ++mod->core.tick.tick_count;
    }
  }
  void pass_slot() {
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    PlayerContext& c = ctx();
    bool ran = false;
    if (c.anim_feed.animationPassRequested != 0 && !mod->core.tick.animation_pass_running) {
      mod->core.tick.animation_pass_running = true;
      mod->run_remote_animation_pass();
      mod->core.tick.animation_pass_running = false;
      ++c.animation_pass.passes;
      c.animation_pass.lastPassTick = Platform::tick_count_ms();
      ran = true;
    }
    mod->watch_remote_locomotion_binding(ran);
    mod->clear_player_context_selection();
  }
  PlayerContext& ctx() { return *mod->find_player_context(kPlayer); }
  RemoteAnimationState& a() { return ctx().animation; }
  UObject* mesh() {
    return *ctx().proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  }
  // Trace lines of one event, without the log's own tick prefix.
  std::vector<std::string> events(const char* key) const {
    std::vector<std::string> out;
    const std::string needle = std::string(" event=") + key + " ";
    for (const std::string& line : feature_log_lines("remote-visual-trace.log")) {
      const auto at = line.find(needle);
      if (at == std::string::npos) continue;
      const auto stamp = line.find("tickMs=", 1);
      out.push_back(line.substr(stamp));
    }
    return out;
  }
  std::string stamp() const { return "tickMs=" + std::to_string(Platform::tick_count_ms()); }

  std::shared_ptr<Testing::AnimHost> anim;
  std::array<UObject*, kRemoteLocomotionRows> rows{};
  std::uint32_t sequence = 0;
};

TEST_F(RemoteAnimationTest, AFreshProxyOnTheGroundGetsTheOverlayInThreeTicksWithoutTouchingTheBlendSpace) {
  with_overlay_class();
  frame();  // spawn, pass: phase 1
  UObject* m = mesh();
  EXPECT_EQ(a().overlay_phase, 1);
  EXPECT_TRUE(Testing::AnimHost::paused(m));
  EXPECT_EQ(a().mesh_quiesced, 1);  // what the quiesce watchdog reads
  EXPECT_EQ(events("locomotion-handover"),
            std::vector<std::string>{stamp() + " event=locomotion-handover player=5 path=overlay "
                                               "reason=\"overlay-owns-mesh\" overlayPhase=1 "
                                               "overlayStage=\"ground-mesh-quiesced\""});
  // The first heartbeat counts the passes since the proxy began: the one just run.
  const std::vector<std::string> beats = events("locomotion-heartbeat");
  ASSERT_EQ(beats.size(), 1U);
  EXPECT_NE(beats[0].find(" animPassRunsLastSecond=1 "), std::string::npos) << beats[0];
  frame();
  EXPECT_EQ(a().overlay_phase, 2);
  ASSERT_NE(anim->last(u"SetAnimClass"), nullptr);
  EXPECT_EQ(anim->last(u"SetAnimClass")->object, anim->overlay_class);
  frame();
  EXPECT_EQ(a().overlay_phase, 3);
  UObject* instance = Testing::AnimHost::instance_of(m);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->IsA(anim->overlay_class));
  EXPECT_EQ(read_object_property(instance, u"BraskBlendSpace"), rows[0]);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendY"), 120.0);
  EXPECT_EQ(read_real_property(instance, u"BraskPlayRate"), 1.0);
  EXPECT_EQ(read_byte_property(instance, u"RootMotionMode"), 1);
  EXPECT_FALSE(Testing::AnimHost::paused(m));
  EXPECT_EQ(a().mesh_quiesced, 0);
  EXPECT_EQ(a().locomotion_binding_state, 1);
  EXPECT_EQ(ctx().anim_feed.boundAnimInstance, instance);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-resident"));
  EXPECT_EQ(anim->count(u"SetAnimationMode") + anim->count(u"SetAnimation") + anim->count(u"Play"), 0);
  EXPECT_EQ(read_bool_property(ctx().proxy.remoteProxy, u"bHidden"), 0);
  EXPECT_EQ(ctx().proxy.visualReady, 1);
}

TEST_F(RemoteAnimationTest, AResidentOverlayFollowsTheEasedSpeedIntoARun) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  // An upper-body alpha a layered clip left: the ground feed zeroes it.
  ASSERT_TRUE(write_real_property(ctx().ground_overlay.overlayInstance, u"BraskUpperBodyAlpha", 0.5));
  for (int i = 0; i < 60; ++i) {  // passes without placement: the presentation speed stays 400
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    ctx().proxy_state.locomotion_speed = 400;
    ctx().proxy_state.locomotion_moving = 1;
    ctx().anim_feed.animationPassRequested = 1;
    pass_slot();
  }
  UObject* instance = ctx().ground_overlay.overlayInstance;
  EXPECT_NEAR(ctx().locomotion_blend.smoothedSpeed, 400, 0.01);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendX"), 1.0);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendY"), 350.0);
  EXPECT_NEAR(*read_real_property(instance, u"BraskPlayRate"), 400.0 / 350.0, 1e-3);
  EXPECT_EQ(read_real_property(instance, u"BraskUpperBodyAlpha"), 0.0);
  EXPECT_EQ(a().locomotion_gait, 2u);
  EXPECT_EQ(ctx().movement_intake.gait, RC::StringType(u"Run"));
  // The overlay stays the bound locomotion, row 0, its bind done.
  EXPECT_EQ(ctx().locomotion_blend.activeMode, 0);
  EXPECT_EQ(ctx().locomotion_blend.pendingMode, 0);
  EXPECT_EQ(a().blend_bind_stage, 5);
}

// A resident pass skips the stage's characters while its revision is the one
// it found "ground-resident"; a stage written since (another text) is read
// and set back, and a layered clip's record is cleared.
TEST_F(RemoteAnimationTest, AResidentOverlaySetsBackAStageAndClipRecordWrittenSinceItsLastPass) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  frame();
  ASSERT_EQ(a().overlay_stage, RC::StringType(u"ground-resident"));
  const char16_t* const written[] = {u"playing", u"ground-residenT", u"ground-resident"};
  for (const char16_t* word : written) {
    SCOPED_TRACE(std::string(RC::StringViewType(word).begin(), RC::StringViewType(word).end()));
    a().overlay_stage = word;
    ctx().melee_overlay.meleeOverlayActionId = 7;
    ctx().melee_overlay.meleeOverlaySequenceIndex = 3;
    frame();
    EXPECT_EQ(a().overlay_phase, 3);
    EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-resident"));
    EXPECT_EQ(ctx().melee_overlay.meleeOverlayActionId, 0u);
    EXPECT_EQ(ctx().melee_overlay.meleeOverlaySequenceIndex, 255);
  }
}

// The resident feed takes the pass's moving flag: below a run it is what the
// gait shows, walking or standing.
TEST_F(RemoteAnimationTest, AResidentOverlayShowsTheGaitItsMovingFlagGives) {
  struct Row {
    const char* name;
    double speed;
    std::uint8_t moving;
    std::uint32_t gait;
    const char16_t* word;
  };
  const Row rows_[] = {{"walking", 100, 1, 1, u"Walk"}, {"standing", 0, 0, 0, u"Idle"}};
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 60; ++i) {
      clock.advance_ms(16);
      ++mod->core.tick.tick_count;
      ctx().proxy_state.locomotion_speed = row.speed;
      ctx().proxy_state.locomotion_moving = row.moving;
      ctx().anim_feed.animationPassRequested = 1;
      pass_slot();
    }
    EXPECT_EQ(a().overlay_phase, 3);
    EXPECT_EQ(a().locomotion_gait, row.gait);
    EXPECT_EQ(a().locomotion_animating, row.moving);
    EXPECT_EQ(ctx().movement_intake.gait, RC::StringType(row.word));
  }
}

// An overlay class reloaded without a root-motion variable wide enough is not
// fed: the feed reports its failure and gives the overlay up.
TEST_F(RemoteAnimationTest, AResidentOverlayWhoseClassLostItsRootMotionVariableIsGivenUp) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  UObject* instance = ctx().ground_overlay.overlayInstance;
  ASSERT_NE(instance, nullptr);
  const auto root = resolve_property_leaf(instance, u"RootMotionMode");
  ASSERT_TRUE(root);
  const auto dim = root->property->ArrayDim;
  root->property->ArrayDim = 0;
  const std::int32_t index = anim->overlay_class->GetInternalIndex();
  RC::Unreal::FUObjectArray::IndexToObject(index)->SerialNumber = 0;
  with_overlay_class();
  frame();
  root->property->ArrayDim = dim;
  EXPECT_EQ(a().overlay_phase, 255);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-property-feed-failed"));
  const std::vector<std::string> lines = feature_log_lines("equipment-presentation.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("stage=ground-property-feed-failed player=5 "), std::string::npos) << lines.back();
}

// The overlay was being bound on a mesh the proxy no longer carries: that bind
// is let go (its mesh resumed) and a new one starts on the live mesh.
// The overlay class checked at the start of the feed no longer holds once
// the feed had to load its blend space: that load un-roots the class here.
TEST_F(RemoteAnimationTest, AnOverlayClassDroppedWhileTheFeedLoadsItsBlendSpaceIsNotFedAsResident) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  ASSERT_EQ(a().overlay_stage, RC::StringType(u"ground-resident"));
  const std::uint32_t rebinds = ctx().melee_overlay.meleeOverlayRebinds;
  a().locomotion_row_assets[0] = nullptr;
  a().base_blendspace_next_load_ms = 0;
  UObject* base = rows[0];
  RC::Unreal::StandIn::Rename(base, u"LoadedAgain");
  RC::Unreal::StandIn::AddAsset(kRemoteLocomotionTable[0].object_path, [this, base]() -> UObject* {
    anim->overlay_class->GetObjectItem()->ClearRootSet();
    return base;
  });
  frame();
  EXPECT_EQ(a().locomotion_row_assets[0], base);
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayRebinds, rebinds + 1);
  EXPECT_NE(a().overlay_stage, RC::StringType(u"ground-resident"));
  EXPECT_NE(a().overlay_phase, 3);
}

TEST_F(RemoteAnimationTest, AnOverlayBindOnAnotherMeshIsDroppedAndStartsOverOnTheLiveMesh) {
  with_overlay_class();
  frame();
  ASSERT_EQ(a().overlay_phase, 1);
  UObject* old_mesh = *static_cast<RC::Unreal::AActor*>(player.pawn)->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  ASSERT_NE(old_mesh, nullptr);
  ASSERT_NE(old_mesh, mesh());
  ASSERT_TRUE(quiesce_remote_animation_mesh(old_mesh));
  a().overlay_mesh = old_mesh;
  a().overlay_phase = 2;
  a().overlay_phase_tick = mod->core.tick.tick_count;
  a().mesh_quiesced_tick = mod->core.tick.tick_count;
  const std::uint32_t rebinds = ctx().melee_overlay.meleeOverlayRebinds;
  frame();
  EXPECT_FALSE(Testing::AnimHost::paused(old_mesh));
  EXPECT_EQ(a().overlay_mesh, mesh());
  EXPECT_EQ(a().overlay_phase, 1);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-mesh-quiesced"));
  EXPECT_TRUE(Testing::AnimHost::paused(mesh()));
  EXPECT_EQ(ctx().melee_overlay.meleeOverlayRebinds, rebinds + 1);
  EXPECT_EQ(anim->count(u"SetAnimClass"), 0);
}

// The proxy is collected while its mesh is paused half-way through the
// overlay bind: the respawned proxy gets its own overlay and runs.
TEST_F(RemoteAnimationTest, AProxyCollectedMidBindIsRespawnedWithARunningResidentOverlay) {
  with_overlay_class();
  frame();
  ASSERT_EQ(a().overlay_phase, 1);
  RC::Unreal::AActor* first = ctx().proxy.remoteProxy;
  RC::Unreal::StandIn::DestroyActor(first);
  RC::Unreal::StandIn::CollectGarbage();
  for (int i = 0; i < 30 && !(a().overlay_phase == 3 && ctx().proxy.remoteProxy != nullptr); ++i) frame();
  ASSERT_NE(ctx().proxy.remoteProxy, nullptr);
  EXPECT_EQ(a().overlay_phase, 3);
  EXPECT_EQ(a().overlay_mesh, mesh());
  EXPECT_FALSE(Testing::AnimHost::paused(mesh()));
  EXPECT_EQ(a().mesh_quiesced, 0);
  EXPECT_EQ(a().locomotion_binding_state, 1);
  EXPECT_EQ(read_bool_property(ctx().proxy.remoteProxy, u"bHidden"), 0);
}

class SlowClassInstanceTest : public RemoteAnimationTest {
  Testing::AnimHostOptions anim_options() const override { return {100}; }
};

TEST_F(SlowClassInstanceTest, AClassInstanceMissingFiveTicksAfterTheClassHandsTheMeshToTheBlendSpace) {
  with_overlay_class();
  frame();
  frame();  // class set on this tick
  ASSERT_EQ(a().overlay_phase, 2);
  for (int i = 0; i < 4; ++i) {
    frame();
    EXPECT_EQ(a().overlay_phase, 2) << i;
    EXPECT_EQ(anim->count(u"SetAnimationMode"), 0);
  }
  frame();
  EXPECT_EQ(a().overlay_phase, 255);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-anim-instance-missing"));
  const auto handovers = events("locomotion-handover");
  ASSERT_EQ(handovers.size(), 2u);
  EXPECT_EQ(handovers[1], stamp() + " event=locomotion-handover player=5 path=blendspace reason=\"overlay-gave-up\" "
                                    "overlayPhase=255 overlayStage=\"ground-anim-instance-missing\"");
  EXPECT_EQ(anim->count(u"SetAnimationMode"), 1);  // the blend space's bind starts on the same pass
  frame();
  EXPECT_EQ(feature_log_lines("equipment-presentation.log").size(), 1u);
  EXPECT_NE(feature_log_lines("equipment-presentation.log")[0].find(
                "stage=ground-anim-instance-missing player=5 action=0 scope=ground-resident"),
            std::string::npos);
}

// Overlay classes of other layouts: a variable that cannot take its feed (a
// whole-number play rate, a blend space slot narrower than a pointer) gives
// the overlay up and hands the mesh to the blend space, not shown as resident
// with a feed half written; float variables take the feed narrowed.
struct OverlayLayout {
  const char* what;
  bool int_play_rate, int_blend_space, float_reals;
  bool fed;
  bool float_blend_y = false;  // one float among doubles: the feed writes each at its own width
};
// Named by its words, so the test's name stays the same from build to build.
void PrintTo(const OverlayLayout& layout, std::ostream* os) { *os << layout.what; }

class OverlayLayoutTest : public RemoteAnimationTest, public ::testing::WithParamInterface<OverlayLayout> {
 protected:
  Testing::AnimHostOptions anim_options() const override { return {0, false}; }
  void add_content(Testing::CannedGame& g) override {
    RemoteAnimationTest::add_content(g);
    using namespace RC::Unreal;
    const OverlayLayout& layout = GetParam();
    Testing::ClassBuilder builder(u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay", u"ABP_BraskRemoteMeleeOverlay_C",
                                  g.anim_instance_class);
    if (layout.int_blend_space)
      builder.prop<FIntProperty>(u"BraskBlendSpace");
    else
      builder.object(u"BraskBlendSpace", UObject::StaticClass());
    for (const char16_t* name : {u"BraskBlendX", u"BraskBlendY", u"BraskPlayRate", u"BraskUpperBodyAlpha"}) {
      if (layout.int_play_rate && std::u16string_view(name) == u"BraskPlayRate")
        builder.prop<FIntProperty>(name);
      else if (layout.float_reals || (layout.float_blend_y && std::u16string_view(name) == u"BraskBlendY"))
        builder.prop<FFloatProperty>(name);
      else
        builder.prop<FDoubleProperty>(name);
    }
    anim->overlay_class = builder.get();
    anim->overlay_class->GetObjectItem()->SetRootSet();
    StandIn::AddAsset(u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay.ABP_BraskRemoteMeleeOverlay_C",
                      anim->overlay_class);
  }
};

TEST_P(OverlayLayoutTest, AFeedTheOverlayCannotTakeGivesTheOverlayUp) {
  const OverlayLayout& layout = GetParam();
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  if (!layout.fed) {
    EXPECT_EQ(a().overlay_phase, 255);
    EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-property-feed-failed"));
    EXPECT_EQ(ctx().ground_overlay.overlayInstance, nullptr);
    return;
  }
  ASSERT_EQ(a().overlay_phase, 3);
  UObject* instance = ctx().ground_overlay.overlayInstance;
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(read_object_property(instance, u"BraskBlendSpace"), rows[0]);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendY"), 120.0);
  EXPECT_EQ(read_real_property(instance, u"BraskPlayRate"), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OverlayLayoutTest,
                         ::testing::Values(OverlayLayout{"whole-number play rate", true, false, false, false},
                                           OverlayLayout{"narrow blend space slot", false, true, false, false},
                                           OverlayLayout{"float variables", false, false, true, true},
                                           OverlayLayout{"one float variable", false, false, false, true, true}),
                         [](const ::testing::TestParamInfo<OverlayLayout>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// A resident instance whose class can no longer be read (the class test
// faults) is no overlay: the feed starts the bind over on the mesh instead of
// taking the fault past the pass.
TEST_F(RemoteAnimationTest, AResidentInstanceWhoseClassTestFaultsIsBoundAgain) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  UObject* m = mesh();
  UObject* instance = Testing::AnimHost::instance_of(m);
  ASSERT_NE(instance, nullptr);
  RC::Unreal::UClass* const cls = instance->ClassPrivate;
  instance->ClassPrivate = reinterpret_cast<RC::Unreal::UClass*>(std::uintptr_t{0xDEAD0000});
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  const bool fed = mod->feed_remote_ground_overlay(m, 0, true);
  instance->ClassPrivate = cls;
  mod->clear_player_context_selection();
  EXPECT_TRUE(fed);
  EXPECT_EQ(ctx().ground_overlay.overlayInstance, nullptr);
  EXPECT_EQ(a().overlay_phase, 1);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-mesh-quiesced"));
  EXPECT_TRUE(Testing::AnimHost::paused(m));
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_EQ(a().overlay_phase, 3);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"ground-resident"));
  EXPECT_NE(ctx().ground_overlay.overlayInstance, nullptr);
}

// A bow in hand takes the proxy's hands off the ground overlay; the same bow
// carried sheathed leaves the overlay resident.
TEST_F(RemoteAnimationTest, ABowTakesTheHandsOffTheGroundOverlayOnlyInHand) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  ctx().equipment.equipmentWeapon = 7;
  ctx().equipment.equipmentInHand = 0;
  frame();
  EXPECT_EQ(a().overlay_phase, 3) << "sheathed";
  EXPECT_NE(ctx().ground_overlay.overlayInstance, nullptr);
  ctx().equipment.equipmentInHand = 1;
  frame();
  EXPECT_EQ(ctx().ground_overlay.overlayInstance, nullptr) << "in hand";
  const std::vector<std::string> handovers = events("locomotion-handover");
  ASSERT_FALSE(handovers.empty());
  EXPECT_NE(handovers.back().find("path=blendspace reason=\"not-ground-domain\""), std::string::npos)
      << handovers.back();
}

// The overlay's fed variables are kept per class at their offsets and widths
// while the class holds its slot under its serial: a class reloaded in place
// (a new serial, pinned again) is looked up again and fed where its variables
// now are.
TEST_F(RemoteAnimationTest, AnOverlayClassReloadedInPlaceIsFedWhereItsVariablesNowAre) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  UObject* instance = ctx().ground_overlay.overlayInstance;
  ASSERT_NE(instance, nullptr);
  const auto x = resolve_property_leaf(instance, u"BraskBlendX");
  const auto y = resolve_property_leaf(instance, u"BraskBlendY");
  ASSERT_TRUE(x && y);
  std::swap(x->property->Offset_Internal, y->property->Offset_Internal);
  const std::int32_t index = anim->overlay_class->GetInternalIndex();
  const std::int32_t serial = RC::Unreal::FUObjectArray::IndexToObject(index)->GetSerialNumber();
  RC::Unreal::FUObjectArray::IndexToObject(index)->SerialNumber = 0;
  with_overlay_class();
  ASSERT_NE(RC::Unreal::FUObjectArray::IndexToObject(index)->GetSerialNumber(), serial);
  // Standing, fed x 0 and y 120 at the old places: read at the new ones now.
  ASSERT_EQ(read_real_property(instance, u"BraskBlendX"), 120.0);
  frame();
  EXPECT_EQ(a().overlay_phase, 3);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendX"), 0.0);
  EXPECT_EQ(read_real_property(instance, u"BraskBlendY"), 120.0);
  EXPECT_EQ(read_real_property(instance, u"BraskPlayRate"), 1.0);
  std::swap(x->property->Offset_Internal, y->property->Offset_Internal);
}

class BlendSpaceBindTest : public RemoteAnimationTest {
 protected:
  void bind_ground_row() {
    frame();
    clock.advance_ms(1000);
    frame();
    for (int i = 0; i < 4 && a().locomotion_binding_state != 1; ++i) frame();
    ASSERT_EQ(a().locomotion_binding_state, 1);
  }
};

TEST_F(BlendSpaceBindTest, TheRowBindsOneStagePerTickThenFeedsThePosition) {
  frame();
  clock.advance_ms(1000);
  struct Step {
    int stage;
    const char16_t* call;
  };
  const Step steps[] = {{1, u"SetAnimationMode"}, {2, u"SetAnimation"}, {3, nullptr}, {4, u"Play"}, {5, nullptr}};
  for (const Step& s : steps) {
    const std::size_t before = anim->calls.size();
    frame();
    EXPECT_EQ(a().blend_bind_stage, s.stage);
    if (s.call != nullptr) {
      ASSERT_EQ(anim->calls.size(), before + 1) << s.stage;
      EXPECT_EQ(anim->calls.back().function, s.call);
    }
  }
  EXPECT_EQ(anim->last(u"SetAnimation")->object, rows[0]);
  EXPECT_TRUE(anim->last(u"Play")->flag);
  UObject* instance = Testing::AnimHost::instance_of(mesh());
  EXPECT_EQ(read_byte_property(instance, u"RootMotionMode"), 1);
  EXPECT_EQ(ctx().anim_feed.boundAnimInstance, instance);
  EXPECT_FALSE(Testing::AnimHost::paused(mesh()));
  frame();
  const Testing::AnimCall* position = anim->last(u"SetBlendSpacePosition");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->y, 120.0);
  EXPECT_EQ(anim->count(u"SetPlayRate"), 1);  // fed once: the rate then stays within 0.025
  frame();
  EXPECT_EQ(anim->count(u"SetPlayRate"), 1);
  EXPECT_EQ(anim->count(u"SetBlendSpacePosition"), 2);
}

// A peer's snapshot may carry any float: whatever the row, only finite numbers
// reach the blend position and the play rate.
// A falling proxy's blend position across is its horizontal speed (both
// components of its reported velocity) where that beats its eased speed.
TEST_F(BlendSpaceBindTest, AFallingProxyDriftingSidewaysShowsItsHorizontalSpeed) {
  MovementSnapshotFields f;
  f.state_code = 3;
  f.velocity = {300, -400, 0};
  frame_with(f);
  clock.advance_ms(1000);
  for (int i = 0; i < 8 && a().locomotion_binding_state != 1; ++i) frame_with(f);
  ASSERT_EQ(a().locomotion_binding_state, 1);
  ASSERT_EQ(ctx().locomotion_blend.activeMode, 1);
  frame_with(f);
  const Testing::AnimCall* position = anim->last(u"SetBlendSpacePosition");
  ASSERT_NE(position, nullptr);
  EXPECT_FLOAT_EQ(static_cast<float>(position->x), 500.0F);
}

TEST_F(BlendSpaceBindTest, HostileSpeedsNeverReachTheEngineAsNonFiniteNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::uint16_t flags;
    std::array<float, 3> velocity;
    float speed;
  };
  const Case cases[] = {
      {"ground, NaN", 1, 0, {nan, nan, nan}, nan},
      {"ground, huge", 1, 0, {huge, -huge, huge}, huge},
      {"jump, infinite", 3, 0, {inf, -inf, inf}, inf},
      {"swim, NaN with the swim flag", 2, 0x18, {nan, 1, nan}, nan},
      {"ladder, huge climb", 9, 0x04, {0, 0, huge}, huge},
      {"ladder, infinite fall", 9, 0x08, {0, 0, -inf}, -inf},
      {"wall climb, huge", 11, 0x04, {huge, huge, -huge}, huge},
  };
  frame();
  clock.advance_ms(1000);
  for (const Case& c : cases) {
    for (int i = 0; i < 8; ++i) {
      MovementSnapshotFields f;
      f.state_code = c.mode;
      f.flags = c.flags;
      f.velocity = c.velocity;
      f.speed = c.speed;
      f.yaw = 1e30F;
      frame_with(f);
    }
    EXPECT_TRUE(std::isfinite(ctx().locomotion_blend.smoothedSpeed)) << c.what;
    EXPECT_TRUE(std::isfinite(ctx().proxy_state.locomotion_speed)) << c.what;
  }
  for (const Testing::AnimCall& call : anim->calls) {
    EXPECT_TRUE(std::isfinite(call.x) && std::isfinite(call.y) && std::isfinite(call.z))
        << std::string(call.function.begin(), call.function.end()) << " " << call.x << " " << call.y << " " << call.z;
  }
  EXPECT_GT(anim->count(u"SetBlendSpacePosition"), 0);
  EXPECT_GT(anim->count(u"SetPlayRate"), 1);
}

// A peer flipping between climbing modes every tick restarts the bind each
// time; once it settles, the row binds and the mesh runs again.
TEST_F(BlendSpaceBindTest, ModesFlippingEveryTickSettleIntoABoundRunningRow) {
  frame();
  clock.advance_ms(1000);
  struct Case {
    const char* what;
    std::uint8_t first, second;
  };
  for (const Case c : {Case{"ladder and wall", 9, 11}, Case{"swim and jump", 2, 3}, Case{"ground and ladder", 1, 9}}) {
    for (int i = 0; i < 40; ++i) frame(i % 2 == 0 ? c.first : c.second);
    for (int i = 0; i < 12 && a().locomotion_binding_state != 1; ++i) frame(c.second);
    EXPECT_EQ(a().locomotion_binding_state, 1) << c.what;
    EXPECT_FALSE(Testing::AnimHost::paused(mesh())) << c.what;
    EXPECT_EQ(a().mesh_quiesced, 0) << c.what;
  }
}

// A swimming, falling or climbing proxy's row plays on as a loop, a step up
// plays once; only the blend-space rows are fed a blend position.
TEST_F(BlendSpaceBindTest, EachMovementStatesRowPlaysAsALoopOrOnce) {
  struct Case {
    const char* what;
    std::uint8_t state;
    float vertical;
    std::int32_t row;
    bool looping, blend_space;
  };
  const Case cases[] = {
      {"swimming", 2, 0, 2, true, true},
      {"in the air", 3, 0, 1, true, true},
      {"on a wall", 11, 0, 12, true, false},
      {"climbing down a wall", 11, -100, 14, true, false},
      {"a step up", 5, 0, 9, false, false},
  };
  frame();
  clock.advance_ms(1000);
  for (const Case& c : cases) {
    MovementSnapshotFields f;
    f.state_code = c.state;
    f.velocity = {0, 0, c.vertical};
    const auto bound = [&] { return a().locomotion_binding_state == 1 && ctx().locomotion_blend.activeMode == c.row; };
    for (int i = 0; i < 12 && !bound(); ++i) frame_with(f);
    ASSERT_TRUE(bound()) << c.what << ": row " << ctx().locomotion_blend.activeMode;
    EXPECT_EQ(anim->last(u"SetAnimation")->object, rows[static_cast<std::size_t>(c.row)]) << c.what;
    EXPECT_EQ(anim->last(u"Play")->flag, c.looping) << c.what;
    const int fed = anim->count(u"SetBlendSpacePosition");
    frame_with(f);
    EXPECT_EQ(anim->count(u"SetBlendSpacePosition") > fed, c.blend_space) << c.what;
  }
}

// A climb row starts its side-change transition when it binds; when that
// ends the proxy climbs on from the other side.
TEST_F(BlendSpaceBindTest, AClimbingProxyMovesToTheOtherSidesRowWhenItsTransitionEnds) {
  MovementSnapshotFields f;
  f.state_code = 9;
  f.velocity = {0, 0, 100};
  frame_with(f);
  for (int i = 0; i < 8 && a().locomotion_binding_state != 1; ++i) frame_with(f);
  ASSERT_EQ(a().locomotion_binding_state, 1);
  const std::int32_t first = ctx().locomotion_blend.activeMode;
  ASSERT_GE(first, 5);
  ASSERT_LE(first, 8);
  EXPECT_GT(a().ladder_transition_start_ms, 0);
  for (int i = 0; i < 60 && a().ladder_transitions_completed == 0; ++i) frame_with(f);
  EXPECT_EQ(a().ladder_transitions_completed, 1u);
  EXPECT_NE(ctx().locomotion_blend.pendingMode, first);
}

// A row bound again takes the asset its row kept rather than loading it anew;
// a pass on a mesh that is gone drops the binding and both rows.
TEST_F(BlendSpaceBindTest, ARowBoundAgainComesFromItsRowCacheAndADeadMeshDropsTheRows) {
  bind_ground_row();
  MovementSnapshotFields swim, fall;
  swim.state_code = 2;
  fall.state_code = 3;
  const auto bind = [&](const MovementSnapshotFields& f, std::int32_t row) {
    for (int i = 0; i < 12 && !(a().locomotion_binding_state == 1 && ctx().locomotion_blend.activeMode == row); ++i)
      frame_with(f);
    ASSERT_EQ(ctx().locomotion_blend.activeMode, row);
  };
  bind(swim, 2);
  bind(fall, 1);
  const std::uint64_t hits = a().locomotion_asset_cache_hits;
  bind(swim, 2);
  EXPECT_EQ(a().locomotion_asset_cache_hits, hits + 1);

  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  mod->update_remote_locomotion(nullptr, 0, 0);
  EXPECT_EQ(a().locomotion_binding_state, -1);
  EXPECT_EQ(ctx().locomotion_blend.activeMode, -1);
  EXPECT_EQ(ctx().locomotion_blend.pendingMode, -1);
}

TEST_F(BlendSpaceBindTest, AnInstanceTheEngineReplacedIsDroppedOnceLoggedAndRebound) {
  bind_ground_row();
  UObject* old_instance = ctx().anim_feed.boundAnimInstance;
  UObject* fresh = anim->recreate_instance(mesh());
  const std::size_t before = anim->calls.size();
  frame();
  EXPECT_EQ(anim->calls.size(), before);  // the pass stopped early
  EXPECT_EQ(a().locomotion_binding_state, 0);
  EXPECT_EQ(events("anim-binding-stale"),
            std::vector<std::string>{stamp() + " event=anim-binding-stale player=5 reason=\"instance-diverged\" "
                                               "beforeUpdate=1 cachedInstance=0x" + hex(old_instance) +
                                     " componentInstance=0x" + hex(fresh) + " cachedMesh=0x" + hex(mesh()) +
                                     " liveMesh=0x" + hex(mesh()) + " drops=1"});
  frame();
  EXPECT_EQ(a().blend_bind_stage, 1);  // rebinding from the start
}

// A bound row whose proxy now shows another live mesh is dropped as a mesh
// change, whatever instance the new mesh has.
TEST_F(BlendSpaceBindTest, AMeshTheProxyReplacedIsDroppedAsAMeshChange) {
  bind_ground_row();
  UObject* old_mesh = mesh();
  UObject* bound = ctx().anim_feed.boundAnimInstance;
  RC::Unreal::StandIn::Rename(old_mesh, u"RetiredMesh");
  UObject* fresh =
      RC::Unreal::StandIn::AddComponent(ctx().proxy.remoteProxy, old_mesh->GetClassPrivate(), u"CharacterMesh0");
  ASSERT_NE(fresh, nullptr);
  frame();
  EXPECT_EQ(a().binding_drops, 1u);
  EXPECT_EQ(ctx().anim_feed.animationPassRequested, 1);  // the next frame binds again
  const auto lines = events("anim-binding-stale");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" reason=\"mesh-changed\" beforeUpdate=1 cachedInstance=0x" + hex(bound) + " "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" cachedMesh=0x" + hex(old_mesh) + " liveMesh=0x" + hex(fresh) + " drops=1"),
            std::string::npos)
      << lines[0];
}

TEST_F(BlendSpaceBindTest, AReplacementDuringABindStepIsNotReported) {
  frame();
  clock.advance_ms(1000);
  frame();
  frame();
  ASSERT_EQ(a().blend_bind_stage, 2);
  anim->recreate_instance(mesh());
  frame();
  EXPECT_TRUE(events("anim-binding-stale").empty());
  EXPECT_EQ(a().binding_drops, 0u);
}

TEST_F(BlendSpaceBindTest, APausedMeshIsLeftAloneForEightTicksAndResumedOnTheNinth) {
  bind_ground_row();
  struct Case {
    std::uint64_t ticks_paused;
    bool resumed;
  };
  for (const Case c : {Case{8, false}, Case{9, true}}) {
    a().mesh_quiesced = 1;
    a().mesh_quiesced_tick = mod->core.tick.tick_count + 1 - c.ticks_paused;
    write_bool_property(mesh(), u"bPauseAnims", true);
    frame();
    EXPECT_EQ(a().mesh_quiesced == 0, c.resumed) << c.ticks_paused;
    EXPECT_EQ(!Testing::AnimHost::paused(mesh()), c.resumed) << c.ticks_paused;
  }
  EXPECT_EQ(mod->combat.combat_stage, "remote-animation-quiesce-watchdog-recovered");
  EXPECT_EQ(a().locomotion_binding_state, 0);
}

TEST_F(BlendSpaceBindTest, AScriptedVisualTimedOutIsRetriedEightTimesPerRevisionThenGivenUp) {
  bind_ground_row();
  auto time_out = [&](std::uint32_t revision) {
    ctx().remote_action.scripted_visual = true;
    ctx().action_presentation.visualEventId = revision;
    ctx().action_presentation.visualPending = 1;
    a().mesh_quiesced = 1;
    a().mesh_quiesced_tick = mod->core.tick.tick_count - 8;
    frame();
  };
  mod->core.tick.tick_count += 100;  // a paused tick of 0 means none
  for (int i = 0; i < 8; ++i) time_out(77);
  time_out(78);
  // The timed-out visual is dropped: its retry starts over from a clean record.
  EXPECT_EQ(ctx().action_presentation.visualPending, 0);
  EXPECT_FALSE(ctx().remote_action.scripted_visual);
  const std::vector<std::string> expected = {
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=1 retryMs=250",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=2 retryMs=500",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=3 retryMs=1000",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=4 retryMs=2000",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=5 retryMs=2000",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=6 retryMs=2000",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=77 attempt=7 retryMs=2000",
      "stage=quiesce-timeout-terminal scope=remote player=5 revision=77 attempt=8 retryMs=0",
      "stage=quiesce-timeout-retry scope=remote player=5 revision=78 attempt=1 retryMs=250",
  };
  std::vector<std::string> got;
  for (const std::string& line : feature_log_lines("scripted-animation.log")) got.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ctx().remote_scripted.scripted_given_up_revision, 77u);
}

TEST_F(RemoteAnimationTest, AMeshLostWhileShownHoldsTheLastPoseUntilTheSnapshotGoesStale) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  RC::Unreal::AActor* proxy = ctx().proxy.remoteProxy;
  ASSERT_EQ(read_bool_property(proxy, u"bHidden"), 0);
  RC::Unreal::StandIn::Rename(mesh(), u"CharacterMeshRebuilding");
  struct Case {
    const char* what;
    std::uint8_t awaiting_fresh_snapshot;
    const char16_t* status;
    int hidden;
  };
  for (const Case c : {Case{"rendered and fresh", 0, u"holding-last-pose-during-mesh-rebind", 0},
                       Case{"snapshot stale", 1, u"mesh-missing", 1}}) {
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    ctx().movement_intake.awaitingFreshSnapshot = c.awaiting_fresh_snapshot;
    mod->run_remote_animation_pass();
    EXPECT_EQ(ctx().proxy_state.render_status, RC::StringType(c.status)) << c.what;
    EXPECT_EQ(read_bool_property(proxy, u"bHidden"), c.hidden) << c.what;
    EXPECT_EQ(ctx().proxy.visualReady, c.hidden == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(ctx().anim_feed.boundAnimInstance, nullptr) << c.what;
  }
  // The rebuilt mesh hidden for missing is shown again only through a fresh
  // render refresh, not by the old one's record.
  RC::Unreal::StandIn::Rename(mesh(), u"CharacterMesh0");
  const std::uint32_t refreshes = ctx().presentation.renderRefreshAttempts;
  ctx().movement_intake.awaitingFreshSnapshot = 0;
  mod->clear_player_context_selection();
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_GT(ctx().presentation.renderRefreshAttempts, refreshes);
  EXPECT_EQ(ctx().presentation.renderRefreshDone, 1);
  EXPECT_EQ(read_bool_property(proxy, u"bHidden"), 0);
}

// The pass that first shows the proxy audits its components: the body mesh
// counted as skeletal and shown, the summary kept for the multiplayer dump.
TEST_F(RemoteAnimationTest, TheFirstShownPassAuditsTheProxysVisibility) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(ctx().proxy.visualReady, 1);
  const std::u16string& audit = ctx().visibility_audit_json;
  EXPECT_NE(audit.find(u"\"skeletalComponents\":1,"), std::u16string::npos) << std::string(audit.begin(), audit.end());
  EXPECT_EQ(read_bool_property(mesh(), u"bHiddenInGame"), 0);
}

// The first pass traces the proxy's nameplate and armor as they stand; a
// pass whose snapshot starts a sideways move traces the velocity it got, and
// every guarded step of the pass leaves its breadcrumb and its return.
TEST_F(RemoteAnimationTest, APassTracesThePlateArmorAndFeedAndLeavesEachStepsBreadcrumbs) {
  with_overlay_class();
  frame();
  EXPECT_EQ(events("nameplate"),
            std::vector<std::string>{stamp() + " event=nameplate player=5 visible=0 "
                                               "stage=\"waiting-for-fresh-resolved-nameplate\" applied=0 widgetValid=0 "
                                               "component=0 animInstance=0 text=\"\""});
  EXPECT_EQ(events("armor"),
            std::vector<std::string>{stamp() + " event=armor player=5 stage=\"pending\" wantIndex=255 resolvedIndex=255 "
                                               "appliedIndex=255 meshAsset=0 known=0 dirty=0 resolveAttempts=0 "
                                               "resolveFailures=0 applyAttempts=0 applyFailures=0 armorSequence=0 "
                                               "appearanceSequence=0 skinSequence=0"});
  for (int i = 0; i < 3; ++i) frame();
  reset_breadcrumbs_for_testing();
  MovementSnapshotFields f;
  f.velocity = {0, 30, 0};
  f.state_code = 1;
  frame_with(f);
  ASSERT_FALSE(events("anim-feed").empty());
  EXPECT_NE(events("anim-feed").back().find(" moving=1 "), std::string::npos);
  EXPECT_NE(events("anim-feed").back().find(" velX=0 velY=30 "), std::string::npos) << events("anim-feed").back();
  std::vector<std::string> tags;
  for (std::int32_t i = 0; i < breadcrumb_write_counter(); ++i) tags.emplace_back(breadcrumb_slot(i).op.load());
  EXPECT_EQ(tags, (std::vector<std::string>{"remote-animation-pass", "remote-action-update", "returned",
                                            "remote-locomotion-update", "returned", "remote-animation-pass-completed",
                                            "returned"}));
  reset_breadcrumbs_for_testing();
}

TEST_F(RemoteAnimationTest, ASteadyProxyWritesNoTraceLinesAndOnlyTheFirstShownPassRefreshesTheRender) {
  with_overlay_class();
  frame();
  const std::string first_pass = stamp();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(ctx().presentation.renderRefreshDone, 1);
  const std::uint32_t refreshes = ctx().presentation.renderRefreshAttempts;
  const std::size_t lines = feature_log_lines("remote-visual-trace.log").size();
  frame();
  frame();
  EXPECT_EQ(feature_log_lines("remote-visual-trace.log").size(), lines);
  EXPECT_EQ(ctx().presentation.renderRefreshAttempts, refreshes);
  // No armor state came: the armor line of the first pass is the only one.
  EXPECT_EQ(events("armor").size(), 1u);
  EXPECT_EQ(events("armor")[0].rfind(first_pass + " event=armor ", 0), 0u);
  // The instance was bound once: one binding line says so.
  const auto bindings = events("locomotion-binding");
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_NE(bindings[0].find(" player=5 animInstance=1 "), std::string::npos) << bindings[0];
  EXPECT_NE(bindings[0].find(" player=5 animInstance=1 yawMesh=1 blendSpace=1 "), std::string::npos) << bindings[0];
  EXPECT_NE(bindings[0].find(" visualReady=1 proxy=1"), std::string::npos) << bindings[0];
  // The feed and mesh lines name the bound instance and the row's asset as they were.
  const auto feeds = events("anim-feed");
  ASSERT_FALSE(feeds.empty());
  EXPECT_NE(feeds.back().find(" feedStale=0 feedEnabled=0 animInstance=1 "), std::string::npos) << feeds.back();
  const auto meshes = events("locomotion-mesh");
  ASSERT_FALSE(meshes.empty());
  EXPECT_NE(meshes.back().find(" player=5 match=1 sequenceMesh=0x"), std::string::npos) << meshes.back();
  EXPECT_NE(meshes.back().find(" blendSpace=1 blendMode=0 sequenceState=1 "), std::string::npos) << meshes.back();
  EXPECT_NE(feeds.back().find(" meshMatch=1 blendMode=0 sequenceState=1 blendSpace=1 "), std::string::npos)
      << feeds.back();
}

// A stage changed and changed back between passes is no change; one of the
// same length that differs is, once.
TEST_F(RemoteAnimationTest, AStageTracesOnlyWhenItsTextDiffersFromTheLastLine) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  const std::size_t before = events("armor").size();
  AppearanceGroup& ap = ctx().appearance;
  ap.stage = u"received";
  ap.stage = u"pending";
  frame();
  EXPECT_EQ(events("armor").size(), before);
  ap.stage = u"pendinG";
  frame();
  frame();
  const auto lines = events("armor");
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find(" stage=\"pendinG\" "), std::string::npos) << lines.back();
  // The nameplate's stage as its writers leave it between passes.
  const std::size_t plates = events("nameplate").size();
  const RC::StringType plate = ctx().proxy_state.nameplate_stage.str();
  ctx().proxy_state.nameplate_stage = u"shown";
  ctx().proxy_state.nameplate_stage = plate;
  frame();
  EXPECT_EQ(events("nameplate").size(), plates);
}

// The armor line shows what the dispatcher's remote armor state applier stored,
// and a second armor shows again.
TEST_F(RemoteAnimationTest, TheArmorLineShowsTheArmorTheServerSent) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  const auto armor_state = [&](std::uint32_t sequence, std::uint8_t index) {
    std::vector<std::uint8_t> p(35, 0);
    std::memcpy(p.data(), "TRVO", 4);
    p[4] = 35;
    p[6] = 33;
    std::memcpy(p.data() + 7, &kPlayer, 4);
    std::memcpy(p.data() + 11, &sequence, 4);
    p[23] = index;
    p[24] = index != 0 ? 1 : 0;
    p[25] = 1;
    SnapshotCoalescer round;
    mod->dispatch_server_packet(p, 1, true, round);
    mod->clear_player_context_selection();
  };
  const std::size_t before = events("armor").size();
  armor_state(6, 3);
  frame();
  auto lines = events("armor");
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find(" event=armor player=5 stage=\"received\" wantIndex=3 resolvedIndex=255 "),
            std::string::npos)
      << lines.back();
  EXPECT_NE(lines.back().find(" known=1 dirty=1 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" armorSequence=6 "), std::string::npos) << lines.back();
  armor_state(7, 12);
  frame();
  lines = events("armor");
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_NE(lines.back().find(" wantIndex=12 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" armorSequence=7 "), std::string::npos) << lines.back();
}

TEST_F(RemoteAnimationTest, TheWatcherReArmsAQuietMovingPassAndForcesRebindsSpacedAndCapped) {
  frame();
  PlayerContext& c = ctx();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  c.movement_intake.heldSpeed = 6;
  c.anim_feed.animationPassRequested = 0;
  c.animation_pass.lastPassTick = Platform::tick_count_ms();
  const std::uint64_t t0 = Platform::tick_count_ms();
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.animation.binding_unusable_since_tick, t0);
  clock.advance_ms(299);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.anim_feed.animationPassRequested, 0);
  EXPECT_EQ(c.animation.forced_rebinds, 0u);
  clock.advance_ms(1);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.anim_feed.animationPassRequested, 1);
  EXPECT_EQ(events("anim-pass-rearmed"),
            std::vector<std::string>{stamp() + " event=anim-pass-rearmed player=5 rearms=1 quietMs=300 "
                                               "bindingUsable=0 heldSpeed=6"});
  clock.advance_ms(199);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.animation.forced_rebinds, 0u);  // 499 ms unusable
  clock.advance_ms(1);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.animation.forced_rebinds, 1u);
  EXPECT_EQ(c.animation.binding_unusable_since_tick, 0u);  // counted again from the next call
  // The next one needs 500 ms of unusable binding again and 2000 ms since the last.
  clock.advance_ms(1);
  mod->watch_remote_locomotion_binding(false);
  clock.advance_ms(1998);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.animation.forced_rebinds, 1u);
  clock.advance_ms(1);
  mod->watch_remote_locomotion_binding(false);
  EXPECT_EQ(c.animation.forced_rebinds, 2u);
  for (int i = 0; i < 20; ++i) {
    clock.advance_ms(1);
    mod->watch_remote_locomotion_binding(false);
    clock.advance_ms(2000);
    mod->watch_remote_locomotion_binding(false);
  }
  EXPECT_EQ(c.animation.forced_rebinds, 8u);
  EXPECT_EQ(c.animation.rebind_watchdog_disabled, 1);
  const auto rebinds = events("locomotion-rebind-forced");
  ASSERT_EQ(rebinds.size(), 8u);
  EXPECT_NE(rebinds[6].find(" forcedRebinds=7 watchdogDisabled=0 heldSpeed=6 "), std::string::npos) << rebinds[6];
  EXPECT_NE(rebinds[7].find(" forcedRebinds=8 watchdogDisabled=1 heldSpeed=6 "), std::string::npos) << rebinds[7];
  clock.advance_ms(1000);
  mod->watch_remote_locomotion_binding(false);
  const auto beats = events("locomotion-heartbeat");
  ASSERT_FALSE(beats.empty());
  EXPECT_NE(beats.back().find(" forcedRebinds=8 passRearms="), std::string::npos) << beats.back();
  EXPECT_EQ(beats.back().substr(beats.back().size() - 19), " watchdogDisabled=1") << beats.back();
  mod->clear_player_context_selection();
}

// A forced rebind of a proxy on its resident overlay drops the overlay and
// the binding with it, so the next pass binds from the start; a pass never
// run shows no quiet time.
TEST_F(RemoteAnimationTest, AForcedRebindDropsAResidentOverlayAndTheBinding) {
  with_overlay_class();
  frame();
  for (int i = 0; i < 6 && a().overlay_phase != 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  PlayerContext& c = ctx();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  c.anim_feed.boundAnimInstance = nullptr;
  c.movement_intake.heldSpeed = 6;
  c.anim_feed.animationPassRequested = 0;
  c.animation_pass.lastPassTick = 0;
  a().locomotion_handover_tick = 7;
  a().overlay_wait_start_tick = 7;
  mod->watch_remote_locomotion_binding(false);
  const auto rearms = events("anim-pass-rearmed");
  ASSERT_FALSE(rearms.empty());
  EXPECT_NE(rearms.back().find(" quietMs=0 bindingUsable=0 "), std::string::npos) << rearms.back();
  clock.advance_ms(500);
  mod->watch_remote_locomotion_binding(false);
  ASSERT_EQ(a().forced_rebinds, 1u);
  EXPECT_NE(a().overlay_phase, 3);
  EXPECT_EQ(a().locomotion_binding_state, 0);
  EXPECT_EQ(a().sequence_mesh, nullptr);
  EXPECT_EQ(a().locomotion_handover_tick, 0u);
  EXPECT_EQ(a().overlay_wait_start_tick, 0u);
  mod->clear_player_context_selection();
}

// The watcher takes the mesh the pass looked up only right after that pass:
// a second call, or a call in a later tick, looks the replaced mesh up.
// The reported velocity alone makes a proxy moving for the watcher, by its
// speed over the ground above 5 units a second, whichever way it points.
TEST_F(RemoteAnimationTest, TheWatcherReArmsAProxyMovingByItsReportedVelocityAlone) {
  frame();
  PlayerContext& c = ctx();
  struct Case {
    std::array<double, 3> v;
    int rearmed;
  };
  for (const Case k : {Case{{5, 0, 0}, 0}, Case{{6, 0, 0}, 1}, Case{{4, 4, 0}, 1}}) {
    const std::array<double, 3>& v = k.v;
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    c.movement_intake.heldSpeed = 0;
    c.locomotion_blend.smoothedSpeed = 0;
    c.movement.remoteVelocity = v;
    c.anim_feed.animationPassRequested = 0;
    c.animation_pass.lastPassTick = Platform::tick_count_ms();
    mod->watch_remote_locomotion_binding(false);
    clock.advance_ms(300);
    mod->watch_remote_locomotion_binding(false);
    EXPECT_EQ(c.anim_feed.animationPassRequested, k.rearmed) << v[0] << "," << v[1];
    mod->clear_player_context_selection();
  }
}

TEST_F(RemoteAnimationTest, TheWatcherLooksUpAMeshReplacedAfterThePassItFollowed) {
  for (const FollowedPass& k : kFollowedPasses) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(follow_a_pass(k.second_call));
    PlayerContext& c = ctx();
    UObject* old_mesh = mod->find_character_mesh_component();
    ASSERT_NE(old_mesh, nullptr);
    RC::Unreal::StandIn::Rename(old_mesh, u"RetiredMesh");
    UObject* fresh = RC::Unreal::StandIn::AddComponent(c.proxy.remoteProxy, old_mesh->GetClassPrivate(), u"CharacterMesh0");
    ASSERT_NE(fresh, nullptr);
    clock.advance_ms(1000);
    const std::size_t before = events("locomotion-heartbeat").size();
    const bool pending = c.anim_feed.animationPassRequested != 0;
    mod->watch_remote_locomotion_binding(true);
    const std::vector<std::string> beats = events("locomotion-heartbeat");
    ASSERT_EQ(beats.size(), before + 1);
    EXPECT_NE(beats.back().find(" liveMesh=0x" + hex(fresh) + " "), std::string::npos) << beats.back();
    EXPECT_NE(beats.back().find(std::string(" updatePending=") + (pending ? "1 " : "0 ")), std::string::npos) << beats.back();
    mod->clear_player_context_selection();
    mod->core.tick.in_tick = false;
    RC::Unreal::StandIn::DestroyActor(c.proxy.remoteProxy);
    RC::Unreal::StandIn::CollectGarbage();
    for (int i = 0; i < 30 && ctx().proxy.remoteProxy == nullptr; ++i) frame();
    ASSERT_NE(ctx().proxy.remoteProxy, nullptr);
  }
}

// Nor does it take the proxy as live but right after the pass: a proxy
// destroyed before a second call, or before a later tick's, stops the watcher.
TEST_F(RemoteAnimationTest, TheWatcherSeesAProxyDestroyedAfterThePassItFollowed) {
  for (const FollowedPass& k : kFollowedPasses) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(follow_a_pass(k.second_call));
    PlayerContext& c = ctx();
    ASSERT_NE(mod->find_character_mesh_component(), nullptr);
    ASSERT_TRUE(hide_and_destroy_actor(c.proxy.remoteProxy));
    clock.advance_ms(1000);
    const std::size_t before = events("locomotion-heartbeat").size();
    mod->watch_remote_locomotion_binding(true);
    EXPECT_EQ(events("locomotion-heartbeat").size(), before) << "no heartbeat for a destroyed proxy";
    mod->clear_player_context_selection();
    mod->core.tick.in_tick = false;
    RC::Unreal::StandIn::CollectGarbage();
    for (int i = 0; i < 30 && (ctx().proxy.remoteProxy == nullptr || ctx().proxy.visualReady == 0); ++i) frame();
    ASSERT_NE(ctx().proxy.remoteProxy, nullptr);
  }
}

TEST_F(RemoteAnimationTest, OnlyTheFirstTwentyReArmsAreLogged) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  c.movement_intake.heldSpeed = 6;
  for (int i = 0; i < 21; ++i) {
    c.anim_feed.animationPassRequested = 0;
    clock.advance_ms(300);
    mod->watch_remote_locomotion_binding(false);
  }
  EXPECT_EQ(c.animation.pass_rearms, 21u);
  EXPECT_EQ(events("anim-pass-rearmed").size(), 20u);
  mod->clear_player_context_selection();
}

TEST_F(RemoteAnimationTest, OnALadderAnAttackIsEndedForTheLadderRowsButAHitReactionStillRuns) {
  with_overlay_class();
  // The pass's own rule: the action machine, which would end the unbound
  // visuals itself, is kept out.
  mod->core.options.combat_visual = false;
  frame();
  struct Case {
    std::uint8_t action_type;
    std::uint32_t restores;
  };
  std::uint32_t expected = 0;
  for (const Case c : {Case{3, 1}, Case{7, 0}, Case{8, 0}}) {
    ctx().action_presentation.actionType = c.action_type;
    ctx().action_presentation.visualActive = 1;
    frame(9);
    expected += c.restores;
    EXPECT_EQ(mod->avatars.remote_locomotion_restores, expected) << int(c.action_type);
  }
}

// Back on the ground from a ladder, the overlay takes the mesh again once the
// blend space has held it 500 ms, and its new bind waits as long as a first one.
TEST_F(RemoteAnimationTest, BackFromALadderTheOverlayRebindsOnlyAfterTheBlendSpacesHalfSecond) {
  with_overlay_class();
  clock.advance_ms(2000);  // far from tick 0, so a stale wait would have run out
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  struct Case {
    std::uint64_t since_handover_ms;
    bool overlay_fed;
  };
  for (const Case c : {Case{499, false}, Case{500, true}}) {
    // Onto a ladder until its row is bound: the overlay must bind afresh.
    frame(9);
    for (int i = 0; i < 8 && a().locomotion_binding_state != 1; ++i) frame(9);
    ASSERT_EQ(a().locomotion_binding_state, 1);
    ASSERT_EQ(a().handover_path_is_overlay, 0);
    clock.advance_ms(a().locomotion_handover_tick + c.since_handover_ms - 16 - Platform::tick_count_ms());
    frame();
    EXPECT_EQ(a().overlay_phase != 0, c.overlay_fed) << c.since_handover_ms;
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(a().handover_path_is_overlay, 1) << c.since_handover_ms;
    EXPECT_EQ(a().overlay_phase, 3) << c.since_handover_ms;
  }
}

// Straight back from a ladder with the overlay class gone, the ground row
// waits the overlay's full second before the blend space takes it.
TEST_F(RemoteAnimationTest, BackFromALadderWithoutTheOverlayClassTheGroundRowWaitsASecond) {
  with_overlay_class();
  clock.advance_ms(2000);
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  frame(9);  // one pass on a ladder, straight back
  const int ladder_row = ctx().locomotion_blend.pendingMode;
  ASSERT_NE(ladder_row, 0);
  mod->avatars.melee_assets.melee_overlay_anim_class = nullptr;
  clock.advance_ms(600);  // past the blend space's half second
  frame();
  EXPECT_EQ(ctx().locomotion_blend.pendingMode, ladder_row);
  clock.advance_ms(1000 - 16 - 1);
  frame();  // 999 ms into the wait
  EXPECT_EQ(ctx().locomotion_blend.pendingMode, ladder_row);
  frame();
  EXPECT_EQ(ctx().locomotion_blend.pendingMode, 0);
}

// On the ground a layered action keeps the overlay; one that is not layered
// owns the mesh, and a second later the locomotion goes to the blend space.
TEST_F(RemoteAnimationTest, AnActionThatIsNotLayeredHandsTheGroundLocomotionToTheBlendSpaceAfterASecond) {
  with_overlay_class();
  mod->core.options.combat_visual = false;  // the action machine would end the unbound visuals
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  struct Case {
    const char* what;
    std::uint8_t action_type, layered;
    const char* last_handover;
  };
  for (const Case c : {Case{"a layered attack", 3, 1, "path=overlay reason=\"overlay-owns-mesh\""},
                       Case{"an interaction", 9, 0, "path=blendspace reason=\"overlay-bind-timeout\""}}) {
    ctx().action_presentation.actionType = c.action_type;
    ctx().action_presentation.weaponKind = 0;
    ctx().action_presentation.visualLayeredWithLocomotion = c.layered;
    ctx().action_presentation.visualActive = 1;
    frame();
    clock.advance_ms(1000);
    frame();
    const auto handovers = events("locomotion-handover");
    ASSERT_FALSE(handovers.empty()) << c.what;
    EXPECT_NE(handovers.back().find(c.last_handover), std::string::npos) << c.what << ": " << handovers.back();
  }
}

TEST_F(RemoteAnimationTest, ARestoreKeepsAResidentOverlayOnTheGroundAndUnbindsItOnALadder) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(a().overlay_phase, 3);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  mod->restore_remote_locomotion();
  EXPECT_EQ(mod->combat.combat_stage, "remote-ground-overlay-retained");
  EXPECT_EQ(a().locomotion_binding_state, 1);
  ctx().movement.remoteMovementState = 9;
  mod->restore_remote_locomotion();
  EXPECT_EQ(mod->combat.combat_stage, "remote-locomotion-restore-pending");
  EXPECT_EQ(a().locomotion_binding_state, 0);
  EXPECT_EQ(a().overlay_stage, RC::StringType(u"idle"));
  mod->clear_player_context_selection();
}

// The pre-hook fires inside the engine calls of a per-player step: the step
// must find its own selection again afterwards, whatever the hook matched.
TEST_F(RemoteAnimationTest, ThePreHookLeavesTheCallersSelectionAsItFoundIt) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  mod->core.options.anim_hook_debug = true;
  ASSERT_TRUE(mod->select_player_context(9, true));
  PlayerContext* caller = mod->core.selected_context;
  struct Case {
    const char* what;
    UObject* object;
    std::size_t gated;  // feed-gate lines of player 5 the call writes
  };
  UObject* bound = ctx().anim_feed.boundAnimInstance;
  ASSERT_NE(bound, nullptr);
  const auto gates = [&] {
    std::size_t n = 0;
    for (const std::string& line : events("feed-gate")) n += line.find(" player=5 ") != std::string::npos ? 1 : 0;
    return n;
  };
  for (const Case c : {Case{"bound to player 5", bound, 1}, Case{"bound to nobody", mesh(), 0}}) {
    const std::size_t before = gates();
    mod->on_anim_feed_pre_hook(c.object, nullptr);
    EXPECT_EQ(gates(), before + c.gated) << c.what << ": the instance's owner, and only it, is fed";
    EXPECT_EQ(mod->core.selected_player_id, 9u) << c.what;
    EXPECT_EQ(mod->core.selected_context, caller) << c.what;
    EXPECT_EQ(mod->avatars.anim_pre_hook_active, 0) << c.what;
  }
  mod->clear_player_context_selection();
  mod->on_anim_feed_pre_hook(bound, nullptr);
  EXPECT_EQ(mod->core.selected_player_id, 0u);
  EXPECT_EQ(mod->core.selected_context, nullptr);
}

TEST_F(RemoteAnimationTest, ThePreHookOffTheGameThreadTouchesNothing) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  mod->core.options.anim_hook_debug = true;
  UObject* bound = ctx().anim_feed.boundAnimInstance;
  ASSERT_TRUE(mod->select_player_context(9, true));
  std::thread other([&] { mod->on_anim_feed_pre_hook(bound, nullptr); });
  other.join();
  EXPECT_EQ(mod->core.selected_player_id, 9u);
  EXPECT_EQ(ctx().anim_feed.boundAnimInstance, bound);
  mod->clear_player_context_selection();
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Engine threads call ProcessEvent too: the hook must leave at once there,
// without reading or writing the contexts or the selection the tick uses.
TEST_F(RemoteAnimationTest, AProcessEventOnAnotherThreadDuringTheTickLeavesContextsAndSelectionAlone) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  UObject* bound = ctx().anim_feed.boundAnimInstance;
  ASSERT_NE(bound, nullptr);
  g_mod.store(mod.get());
  mod->core.options.anim_hook_debug = true;
  mod->install_anim_pre_hook();
  RC::Unreal::UFunction* function = bound->GetClassPrivate()->FindFunctionInChain(RC::Unreal::FName(u"Montage_IsPlaying"));
  ASSERT_NE(function, nullptr);
  std::atomic<bool> stop{false};
  std::thread engine_thread([&] {
    std::vector<RC::Unreal::uint8> params(function->GetParmsSize());
    while (!stop.load()) bound->ProcessEvent(function, params.data());
  });
  for (int i = 0; i < 20; ++i) {
    frame();
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);  // the tick itself, as the hook fires
    EXPECT_EQ(mod->core.selected_context, nullptr);
    EXPECT_EQ(ctx().anim_feed.boundAnimInstance, bound);
  }
  stop.store(true);
  engine_thread.join();
  g_mod.store(nullptr);
  EXPECT_EQ(mod->avatars.anim_pre_hook_active, 0);
}

}  // namespace
}  // namespace Brask
