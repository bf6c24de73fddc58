// Remote arrows and bolts on the stand-in engine: spawn, the first 100 ms of
// flight, landing and clearing, and that a long run leaves no live trail or
// projectile actor behind.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "native/combat/ranged_test_fixture.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::bytes;
using R = RangedProjectilePacket;
using I = RangedImpactPacket;

using Testing::kArcher;

RangedProjectilePacket projectile(std::uint32_t id, float vx = 1000.0F, float lifetime_s = 1.0F, std::uint8_t kind = 8) {
  RangedProjectilePacket p;
  p.put_u32(R::kProjectileId, id);
  p.put_u32(R::kOwnerId, kArcher);
  p.put_u32(R::kActionId, 40);
  p.put_u32(R::kShotId, id);
  p.put_u64(R::kServerTimeMs, 5000 + id);
  p.put_u8(R::kWeaponKind, kind);
  p.put_f32(R::kPosition, 100.0F);
  p.put_f32(R::kPosition + 4, 0.0F);
  p.put_f32(R::kPosition + 8, 50.0F);
  p.put_f32(R::kVelocity, vx);
  p.put_f32(R::kGravityZ, -1000.0F);
  p.put_f32(R::kLifetimeS, lifetime_s);
  return p;
}

using RangedArrowsTest = Testing::RangedEngineTest;

TEST_F(RangedArrowsTest, AShotFollowsItsFlightForOneHundredMillisecondsThenRests) {
  mod->apply_remote_ranged_projectile(bytes(projectile(1)));
  tick(0);
  RangedShotRecord* s = shot(1);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->visual_actor, nullptr);
  EXPECT_FALSE(s->visual_pending);
  EXPECT_NE(s->trail_component, nullptr);
  EXPECT_EQ(mod->combat.ranged_stage, "projectile-visual-spawned");
  // The flying bolt is only seen: it blocks nothing.
  EXPECT_EQ(read_bool_property(s->visual_actor, u"bActorEnableCollision"), std::optional<std::uint8_t>(0));
  // Drawn in both the main and the depth pass.
  for (const char16_t* pass : {u"bRenderInMainPass", u"bRenderInDepthPass"})
    EXPECT_EQ(read_bool_property(s->mesh_component, pass), std::optional<std::uint8_t>(1));
  tick(50);
  EXPECT_NEAR(at(*s).GetX(), 100.0 + 1000.0 * 0.05, 1e-3);
  EXPECT_NEAR(at(*s).GetZ(), 50.0 - 0.5 * 1000.0 * 0.05 * 0.05, 1e-3);
  // A bolt's trail goes with the bolt itself (only an arrow's sits a unit behind its tip).
  const std::optional<FVector> trail = read_vector_property(s->trail_component, u"RelativeLocation");
  ASSERT_TRUE(trail.has_value());
  EXPECT_NEAR(trail->GetX(), at(*s).GetX(), 1e-3);
  EXPECT_NEAR(trail->GetY(), at(*s).GetY(), 1e-3);
  EXPECT_NEAR(trail->GetZ(), at(*s).GetZ(), 1e-3);
  tick(450);
  EXPECT_NEAR(at(*s).GetX(), 200.0, 1e-3) << "held at the 100 ms point";
  // An update starts a new 100 ms from its own point.
  RangedProjectileUpdatePacket u;
  u.put_u32(7, 1);
  u.put_u32(11, 1);
  u.put_f32(23, 400.0F);
  u.put_f32(27, 0.0F);
  u.put_f32(31, 50.0F);
  u.put_f32(35, 0.0F);
  u.put_f32(39, 0.0F);
  u.put_f32(43, 0.0F);
  mod->apply_ranged_projectile_update(bytes(u));
  tick(20);
  EXPECT_NEAR(at(*s).GetX(), 400.0, 1e-3);
  // A bolt moved only sideways, even to a y equal to its height, moves too.
  for (const float y : {0.0F, 50.0F}) {
    u.put_u32(11, u.u32(11) + 1);
    u.put_f32(27, y);
    mod->apply_ranged_projectile_update(bytes(u));
    tick(0);
    EXPECT_NEAR(at(*s).GetY(), y, 1e-3);
  }
}

TEST_F(RangedArrowsTest, ALandedShotVanishesAtOnceAndItsSlotIsFreedAfterTwoSeconds) {
  mod->apply_remote_ranged_projectile(bytes(projectile(2, 1000.0F, 0.1F)));
  tick(0);
  RangedShotRecord* s = shot(2);
  ASSERT_NE(s, nullptr);
  AActor* actor = static_cast<AActor*>(s->visual_actor);
  UObject* trail = s->trail_component;
  ASSERT_NE(trail, nullptr);
  tick(249);
  EXPECT_TRUE(is_live_object(actor)) << "a 0.1 s flight is shown 250 ms";
  tick(1);
  EXPECT_TRUE(s->landed);
  EXPECT_EQ(s->visual_actor, nullptr);
  // The trail is switched off, not only destroyed: it was spawned without auto
  // destroy, and a destroy the engine refuses would leave it emitting.
  const auto& calls = *engine->calls;
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
    return c.context == trail && c.function == u"Deactivate";
  }));
  tick(1999);
  EXPECT_TRUE(s->active);
  tick(1);
  EXPECT_FALSE(s->active);
  EXPECT_EQ(s->weapon_kind, 7) << "a cleared slot is the fresh record";
}

// The pass reads only the slots shots were claimed in: a shot in a later slot
// (earlier ones still flying or already freed) is shown and moved at the next
// tick, and so is one in a slot freed and claimed again.
TEST_F(RangedArrowsTest, AShotInAnySlotClaimedSoFarIsShownAtTheNextTick) {
  for (std::uint32_t id : {11u, 12u, 13u}) mod->apply_remote_ranged_projectile(bytes(projectile(id, 1000.0F, 0.1F)));
  tick(0);
  for (std::uint32_t id : {11u, 12u, 13u}) {
    ASSERT_NE(shot(id), nullptr) << id;
    EXPECT_NE(shot(id)->visual_actor, nullptr) << id;
  }
  EXPECT_EQ(shot(13), &mod->current_player_context().ranged_shots[2]);
  tick(2300);  // all three landed and freed
  mod->apply_remote_ranged_projectile(bytes(projectile(14)));
  mod->apply_remote_ranged_projectile(bytes(projectile(15)));
  tick(0);
  for (std::uint32_t id : {14u, 15u}) {
    ASSERT_NE(shot(id), nullptr) << id;
    EXPECT_NE(shot(id)->visual_actor, nullptr) << id;
  }
  const double x = at(*shot(15)).GetX();
  tick(50);
  EXPECT_GT(at(*shot(15)).GetX(), x) << "moved along its flight";
}

TEST_F(RangedArrowsTest, AFailedSpawnIsRetriedEveryQuarterSecond) {
  RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
  UObject* mesh = a.bolt_mesh;
  a.bolt_mesh = nullptr;
  mod->apply_remote_ranged_projectile(bytes(projectile(3)));
  tick(0);
  tick(100);
  tick(100);
  EXPECT_EQ(mod->current_player_context().remote_ranged.state.arrow_visual_spawn_failures, 1u);
  tick(50);
  EXPECT_EQ(mod->current_player_context().remote_ranged.state.arrow_visual_spawn_failures, 2u);
  a.bolt_mesh = mesh;
  tick(250);
  EXPECT_NE(shot(3)->visual_actor, nullptr);
}

// The trail is spawned without auto destroy: every shot's trail and actor must
// be gone once its slot is, or a long fight leaks one component per arrow.
TEST_F(RangedArrowsTest, ALongRunReturnsTheLiveComponentCountToItsStart) {
  const int trails_before = live_of(engine->niagara_component);
  const int actors_before = live_of(actor_class);
  std::uint32_t id = 100;
  for (int round = 0; round < 40; ++round) {
    ++id;
    mod->apply_remote_ranged_projectile(bytes(projectile(id, 800.0F, 3.0F, round % 2 == 0 ? 7 : 8)));
    tick(16);
    if (round % 3 == 0) {
      RangedImpactPacket p;
      p.put_u32(I::kProjectileId, id);
      p.put_u32(I::kOwnerId, kArcher);
      p.put_u8(I::kImpactKind, 2);
      mod->apply_ranged_impact(bytes(p));
      ASSERT_TRUE(mod->select_player_context(kArcher, false));
    } else if (round % 3 == 1) {
      RangedProjectileEndPacket e;
      e.put_u32(7, id);
      mod->apply_ranged_projectile_end(bytes(e));
    }
    tick(16);
  }
  EXPECT_GT(live_of(engine->niagara_component), trails_before);
  for (int i = 0; i < 400; ++i) tick(16);
  EXPECT_EQ(live_of(engine->niagara_component), trails_before);
  EXPECT_EQ(live_of(actor_class), actors_before);
  for (const RangedShotRecord& s : mod->current_player_context().ranged_shots) EXPECT_FALSE(s.active);
}

// A bow's arrow starts 90 units back along its launch direction, so that its
// tip sits on the reported point whichever way it was aimed; a bolt, or an
// arrow launched without speed, starts on the point itself.
TEST_F(RangedArrowsTest, AnArrowStartsNinetyUnitsBackAlongItsLaunchDirection) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    float vx, vy, vz;
    double x, y, z;  // the start point (the reported point is 100, 0, 50)
  } cases[] = {
      {"a bow aimed up and to the side", 7, 200.0F, -300.0F, 600.0F, 100.0 - 180.0 / 7, 270.0 / 7, 50.0 - 540.0 / 7},
      {"a bow aimed straight down", 7, 0.0F, 0.0F, -500.0F, 100.0, 0.0, 140.0},
      {"a bow launched without speed", 7, 0.0F, 0.0F, 0.0F, 100.0, 0.0, 50.0},
      {"a crossbow aimed up and to the side", 8, 200.0F, -300.0F, 600.0F, 100.0, 0.0, 50.0},
  };
  std::uint32_t id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangedProjectilePacket p = projectile(++id, c.vx, 1.0F, c.kind);
    p.put_f32(R::kVelocity + 4, c.vy);
    p.put_f32(R::kVelocity + 8, c.vz);
    mod->apply_remote_ranged_projectile(bytes(p));
    tick(0);
    RangedShotRecord* s = shot(id);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->visual_actor, nullptr);
    EXPECT_NEAR(at(*s).GetX(), c.x, 1e-3);
    EXPECT_NEAR(at(*s).GetY(), c.y, 1e-3);
    EXPECT_NEAR(at(*s).GetZ(), c.z, 1e-3);
    mod->reset_remote_ranged_state(1);
  }
}

// The shooter's own latest release starts its arrow at the launch point (when
// that lies within 350 units of the flight's start and the release began no
// more than 250 ms ahead and less than 603 ms ago), blends it onto the flight
// over 125 ms and hides the arrow nocked on the bow; an older shot of the same
// player neither starts there nor hides the nocked arrow.
TEST_F(RangedArrowsTest, TheShootersLatestReleaseStartsAtTheLaunchPointAndTakesTheNockedArrow) {
  struct Case {
    const char* what;
    bool latest;
    std::int64_t release_age_ms;  // the tick count minus the release's start
    float launch_rise;            // the launch point above the flight's origin
    bool from_launch;
  } cases[] = {
      {"the latest release, just begun", true, 0, 350.0F, true},
      {"602 ms after the release", true, 602, 100.0F, true},
      {"603 ms after the release", true, 603, 100.0F, false},
      {"250 ms before the release", true, -250, 100.0F, true},
      {"251 ms before the release", true, -251, 100.0F, false},
      {"a launch point past 350 units", true, 0, 351.0F, false},
      {"an older shot of the same player", false, 0, 100.0F, false},
  };
  std::uint32_t id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    PlayerContext& ctx = mod->current_player_context();
    RemoteRangedState& r = ctx.remote_ranged.state;
    r.last_release_shot = c.latest ? id : id + 1;
    r.last_release_start_ms =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(Platform::tick_count_ms()) - c.release_age_ms);
    ctx.remote_ranged.nocked_arrow.status = u"StringSocket";
    mod->apply_remote_ranged_projectile(bytes(projectile(id, 1000.0F, 1.0F, 7)));
    RangedShotRecord* s = shot(id);
    ASSERT_NE(s, nullptr);
    s->launch_origin = {100.0F, 0.0F, 50.0F + c.launch_rise};
    tick(0);
    ASSERT_NE(s->visual_actor, nullptr);
    // A bow's arrow sits 90 units back along its flight, at either point.
    EXPECT_NEAR(at(*s).GetX(), 10.0, 1e-3);
    EXPECT_NEAR(at(*s).GetZ(), c.from_launch ? 50.0 + c.launch_rise : 50.0, 1e-3);
    EXPECT_EQ(s->blending, c.from_launch);
    EXPECT_EQ(s->handed_off, c.latest);
    EXPECT_EQ(ctx.remote_ranged.nocked_arrow.status, c.latest ? u"projectile-handoff" : u"StringSocket");
    if (c.from_launch) {
      tick(62);
      EXPECT_GT(at(*s).GetZ(), 50.0) << "halfway from the launch point to the flight";
      tick(62);
      EXPECT_TRUE(s->blending) << "still blending at 124 ms";
      tick(1);
      EXPECT_FALSE(s->blending) << "on the flight at 125 ms";
    }
    mod->reset_remote_ranged_state(1);
  }
}

}  // namespace
}  // namespace Brask
