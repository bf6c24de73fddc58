// The proxy Character through the mod: spawn and setup on the host's Character,
// placement from snapshots, staleness, the sync distance, invalidation and
// teardown against recycled slots and collection, and the render refresh.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/avatars/proxy_test_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "native/avatars/movement_intake.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

class CountingPolicy : public MultiplayerWorldPolicy {
 public:
  void exempt_object(UObject* actor) override {
    exempted.push_back(actor);
    if (fail) throw std::runtime_error("policy down");
  }
  std::vector<UObject*> exempted;
  bool fail = false;
};

class RemoteProxyTest : public Testing::ProxyModTest {
 protected:
  void configure(KvoNativeMod& m) override {
    auto policy = std::make_unique<CountingPolicy>();
    exemptions = policy.get();
    m.world.policy = std::move(policy);
    m.net.playerId = 1;
  }

  // One ENet snapshot of `id` at (x, y, z), sender clock = local tick count.
  bool snapshot(std::uint32_t id, std::uint32_t seq, float x, float y, float z, float vx = 0, float speed = 0,
                std::uint16_t flags = 0) {
    MovementSnapshotFields f;
    f.player_id = id;
    f.sequence = seq;
    f.ticks = Platform::tick_count_ms();
    f.position = {x, y, z};
    f.velocity = {vx, 0, 0};
    f.speed = speed;
    f.flags = flags;
    const auto bytes = encode_movement_snapshot(f);
    return mod->apply_movement_snapshot(bytes);
  }
  // One tick's update of one player.
  void update(std::uint32_t id) {
    next_tick();
    update_in_tick(id);
  }
  void next_tick() { mod->core.update_counter.fetch_add(1); }
  void update_in_tick(std::uint32_t id) {
    ASSERT_TRUE(mod->select_player_context(id, false));
    mod->update_remote_proxy(player.pawn);
  }
  PlayerContext& ctx(std::uint32_t id) { return *mod->find_player_context(id); }
  AActor* proxy(std::uint32_t id) { return ctx(id).proxy.remoteProxy; }
  UObject* part(AActor* actor, const char16_t* name) {
    for (UActorComponent* c : actor->ActorState.Components) {
      if (c->GetName() == name) return c;
    }
    return nullptr;
  }
  std::vector<std::string> trace() const { return feature_log_lines("remote-visual-trace.log"); }

  CountingPolicy* exemptions = nullptr;
};

TEST_F(RemoteProxyTest, TheFirstUpdateAfterASnapshotSpawnsADressedHiddenExemptProxy) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* p = proxy(5);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(is_live_object(p));
  EXPECT_EQ(exemptions->exempted, std::vector<UObject*>{p});
  UObject* mesh = part(p, u"CharacterMesh0");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(Testing::ProxyHost::skinned_asset(mesh), prebaked);
  EXPECT_EQ(ctx(5).mesh_yaw.baseCaptured, 1);
  EXPECT_DOUBLE_EQ(ctx(5).mesh_yaw.baseYaw, -90.0);
  EXPECT_EQ(read_bool_property(p, u"bUseControllerRotationYaw"), 0);
  EXPECT_TRUE(Testing::ProxyHost::tick_enabled_by_call(mesh));
  // A proxy whose mesh skips its skeleton or pauses its animations stands frozen.
  struct MeshFlag {
    const char16_t* name;
    int value;
  };
  for (const MeshFlag& f : {MeshFlag{u"bPauseAnims", 0}, MeshFlag{u"bNoSkeletonUpdate", 0},
                            MeshFlag{u"bEnableUpdateRateOptimizations", 0}})
    EXPECT_EQ(read_bool_property(mesh, f.name), f.value) << std::string(f.name, f.name + std::char_traits<char16_t>::length(f.name));
  EXPECT_EQ(read_real_property(mesh, u"GlobalAnimRateScale"), 1.0);
  EXPECT_FALSE(Testing::ProxyHost::tick_enabled_by_call(part(p, u"CharMoveComp")));
  EXPECT_EQ(read_bool_property(part(p, u"CharMoveComp"), u"bAutoActivate"), 1);
  EXPECT_FALSE(p->ActorState.TickEnabled);  // the proxy's own logic never runs
  EXPECT_EQ(read_bool_property(part(p, u"FollowCamera"), u"bIsActive"), 0);
  UObject* capsule = part(p, u"CollisionCylinder");
  EXPECT_EQ(read_real_property(capsule, u"CapsuleRadius"), 25.0);
  EXPECT_EQ(read_real_property(capsule, u"CapsuleHalfHeight"), 90.0);
  EXPECT_EQ(read_byte_property(capsule, u"BodyInstance.ObjectType"), 2);
  EXPECT_EQ(ctx(5).proxy_state.collision_configured, 1);
  EXPECT_EQ(ctx(5).anim_feed.animationPassRequested, 1);
  const auto lines = trace();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("event=proxy-bound player=5 reason=\"spawned\""), std::string::npos);
}

// A throw halfway through the setup must not leave a half-dressed actor that
// later updates take for the player's proxy.
TEST_F(RemoteProxyTest, AnExceptionDuringTheSpawnDestroysWhatWasSpawnedAndTheNextUpdateRetries) {
  exemptions->fail = true;
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  ASSERT_EQ(exemptions->exempted.size(), 1u);
  UObject* spawned = exemptions->exempted.front();
  EXPECT_EQ(proxy(5), nullptr);
  EXPECT_EQ(ctx(5).proxy.remoteProxyHandle, 0u);
  EXPECT_FALSE(is_live_object(spawned));
  const auto lines = trace();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("event=proxy-spawn-failed player=5 reason=\"exception policy down\""),
            std::string::npos)
      << lines.back();
  exemptions->fail = false;
  clock.advance_ms(250);  // a failed spawn waits before the next try
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_NE(proxy(5), spawned);
  EXPECT_EQ(ctx(5).mesh_yaw.baseCaptured, 1);
}

TEST_F(RemoteProxyTest, AnIdWithBit31GetsTheSmallWorldDynamicCapsule) {
  const std::uint32_t id = 0x80000005u;
  ASSERT_TRUE(snapshot(id, 1, 0, 0, 100));
  update(id);
  UObject* capsule = part(proxy(id), u"CollisionCylinder");
  EXPECT_EQ(read_real_property(capsule, u"CapsuleRadius"), 35.0);
  EXPECT_EQ(read_real_property(capsule, u"CapsuleHalfHeight"), 80.0);
  EXPECT_EQ(read_byte_property(capsule, u"BodyInstance.ObjectType"), 1);
  EXPECT_EQ(read_byte_property(capsule, u"CanCharacterStepUpOn"), 0);
}

TEST_F(RemoteProxyTest, WithRemoteCollisionOffTheCapsuleIsLeftAlone) {
  mod->core.options.remote_collision = false;
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  EXPECT_EQ(read_real_property(part(proxy(5), u"CollisionCylinder"), u"CapsuleRadius"), 22.0);  // the stand-in's default
  EXPECT_EQ(ctx(5).proxy_state.collision_configured, 1);
  EXPECT_EQ(ctx(5).proxy_state.collision_properties_written, 0);  // the dump's collisionWrites.capsule
  EXPECT_EQ(read_bool_property(proxy(5), u"bActorEnableCollision"), 0);
}

TEST_F(RemoteProxyTest, OnTheFileTransportTheProxyIsPlacedAndShown) {
  ASSERT_TRUE(snapshot(5, 1, 50, 60, 70));
  update(5);
  AActor* p = proxy(5);
  const FVector at = p->K2_GetActorLocation();
  EXPECT_DOUBLE_EQ(at.GetX(), 50);
  EXPECT_DOUBLE_EQ(at.GetY(), 60);
  EXPECT_EQ(mod->avatars.proxy_placements, 1u);
  // Without the ENet animation pass the proxy is shown after placement.
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 0);
  EXPECT_EQ(ctx(5).proxy.visualReady, 1);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"complete"));
}

TEST_F(RemoteProxyTest, OnEnetTheAnimationPassDecidesVisibility) {
  mod->core.options.transport = "enet";
  ASSERT_TRUE(snapshot(5, 1, 50, 60, 70));
  update(5);
  EXPECT_EQ(read_bool_property(proxy(5), u"bHidden"), 1);
  EXPECT_EQ(ctx(5).proxy.visualReady, 0);
  // Hidden until the pass, the spawned mesh already refreshes its bones unseen.
  EXPECT_EQ(read_byte_property(part(proxy(5), u"CharacterMesh0"), u"VisibilityBasedAnimTickOption"), 0);
}

TEST_F(RemoteProxyTest, ASilentPlayerIsHiddenAfterTenSecondsUntilAFreshSnapshot) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  EXPECT_EQ(ctx(5).presentation.renderRefreshDone, 1);
  ctx(5).net_timing.renderDelayMs = 90;
  ctx(5).movement.sampleValid = 1;
  ctx(5).movement_intake.velocityDerived = 1;
  auto& a = ctx(5).animation;
  a.ladder_side_known = 1;
  a.ladder_on_right = 0;
  a.ladder_direction = -1;
  a.ladder_direction_tick = 5;
  a.ladder_transition_start_ms = 6;
  clock.advance_ms(10001);
  update(5);
  EXPECT_EQ(a.ladder_side_known, 0);
  EXPECT_EQ(a.ladder_on_right, 1);
  EXPECT_EQ(a.ladder_direction, 0);
  EXPECT_EQ(a.ladder_direction_tick, 0u);
  EXPECT_EQ(a.ladder_transition_start_ms, 0.0);
  EXPECT_EQ(ctx(5).movement.sampleValid, 0);  // no longer measured
  EXPECT_EQ(ctx(5).movement_intake.velocityDerived, 0);
  EXPECT_EQ(ctx(5).movement.reportsStop, 1);
  AActor* p = proxy(5);
  EXPECT_EQ(read_bool_property(p, u"bHidden"), 1);
  EXPECT_EQ(read_bool_property(p, u"bActorEnableCollision"), 0);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"snapshot-stale"));
  EXPECT_EQ(ctx(5).presentation.renderRefreshDone, 0);  // shown again only by a new refresh
  EXPECT_EQ(ctx(5).net_timing.renderDelayMs, 55.0);
  EXPECT_EQ(ctx(5).server_timeline.remoteSnapshotSeen, 0);
  const auto placements = mod->avatars.proxy_placements;
  clock.advance_ms(100);
  update(5);
  EXPECT_EQ(mod->avatars.proxy_placements, placements);
  ASSERT_TRUE(snapshot(5, 2, 10, 0, 100));  // any sequence again after the reset
  update(5);
  EXPECT_EQ(mod->avatars.proxy_placements, placements + 1);
}

TEST_F(RemoteProxyTest, OutsideTheSyncDistanceTheFileTransportHidesButEnetDoesNot) {
  ASSERT_TRUE(snapshot(5, 1, 1000 + 16000, 2000, 300));
  update(5);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"outside-sync-distance"));
  EXPECT_EQ(read_bool_property(proxy(5), u"bHidden"), 1);
  EXPECT_EQ(mod->avatars.proxy_placements, 0u);

  mod->core.options.transport = "enet";
  ASSERT_TRUE(snapshot(6, 1, 1000 + 16000, 2000, 300));
  update(6);
  EXPECT_EQ(ctx(6).weapon_visuals.withinSyncDistance, 1);
  EXPECT_EQ(mod->avatars.proxy_placements, 1u);
}

// One pass measures every proxy from the pawn's location as that pass reads
// it; the next pass reads it again, so a pawn that walked off hides the
// proxies it left and shows the one it reached.
TEST_F(RemoteProxyTest, EachPassMeasuresTheSyncDistanceFromWhereThePawnNowStands) {
  // The network tick's pass over all proxies.
  const auto pass = [&](std::uint32_t seq) {
    next_tick();
    for (std::uint32_t id : {5u, 6u}) ASSERT_TRUE(snapshot(id, seq, id == 5 ? 1000 : 1000 + 16000, 2000, 300));
    mod->network_tick();
  };
  pass(1);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"complete"));
  EXPECT_EQ(ctx(6).proxy_state.render_status, RC::StringType(u"outside-sync-distance"));
  const double near_five = ctx(5).proxy_state.sync_distance_last;

  FVector at;
  ASSERT_TRUE(get_finite_actor_location(player.pawn, at));
  bool moved = false;
  ASSERT_TRUE(set_actor_location(player.pawn, FVector(at.GetX() + 16000, at.GetY(), at.GetZ()), false, nullptr, true,
                                 moved));
  clock.advance_ms(16);
  pass(2);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"outside-sync-distance"));
  EXPECT_NEAR(ctx(6).proxy_state.sync_distance_last, near_five, 1.0);
  EXPECT_EQ(ctx(6).weapon_visuals.withinSyncDistance, 1);
}

// Leaving the sync distance hides the proxy and takes its collision; back
// within it, the render refresh shows it again and the placement gives the
// collision back.
TEST_F(RemoteProxyTest, AProxyBackWithinTheSyncDistanceIsShownAgainWithItsCollision) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  PlayerContext& c = ctx(5);
  ASSERT_EQ(c.proxy_state.render_status, RC::StringType(u"complete"));
  const auto attempts = c.presentation.renderRefreshAttempts;
  clock.advance_ms(16);
  ASSERT_TRUE(snapshot(5, 2, 1000 + 16000, 2000, 300));
  update(5);
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"outside-sync-distance"));
  EXPECT_EQ(read_bool_property(proxy(5), u"bHidden"), 1);
  EXPECT_EQ(read_bool_property(proxy(5), u"bActorEnableCollision"), 0);
  EXPECT_EQ(c.proxy_state.collision_configured, 0);
  EXPECT_EQ(c.presentation.renderRefreshDone, 0);
  EXPECT_EQ(c.anim_feed.animationPassRequested, 0);
  clock.advance_ms(16);
  ASSERT_TRUE(snapshot(5, 3, 1000, 2000, 300));
  update(5);
  EXPECT_EQ(c.weapon_visuals.withinSyncDistance, 1);
  EXPECT_EQ(c.presentation.renderRefreshAttempts, attempts + 1);
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"complete"));
  EXPECT_EQ(read_bool_property(proxy(5), u"bHidden"), 0);
  EXPECT_EQ(read_bool_property(proxy(5), u"bActorEnableCollision"), 1);
  EXPECT_EQ(c.proxy_state.collision_configured, 1);
}

TEST_F(RemoteProxyTest, ACollectedProxyIsInvalidatedTracedOnceAndRespawned) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* first = proxy(5);
  StandIn::DestroyActor(first);
  StandIn::CollectGarbage();
  update(5);  // stale handle: invalidate, then a new spawn in the same update
  AActor* second = proxy(5);
  ASSERT_NE(second, nullptr) << ::testing::PrintToString(trace());
  EXPECT_TRUE(is_live_object(second));
  const auto lines = trace();
  const auto invalidated = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("event=proxy-invalidated player=5 reason=\"stale-proxy-handle\" hadProxy=") != std::string::npos;
  });
  EXPECT_EQ(invalidated, 1);
  // A bound proxy forgets the traced reason; after that the same reason within
  // a second is traced once, another reason at once, and again after a second.
  mod->select_player_context(5, false);
  mod->invalidate_remote_proxy(nullptr);
  mod->invalidate_remote_proxy(nullptr);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"proxy-invalid"));
  EXPECT_EQ(trace().size(), lines.size() + 1);
  EXPECT_NE(trace().back().find("reason=\"unspecified\""), std::string::npos);
  mod->invalidate_remote_proxy(u"other");
  EXPECT_EQ(trace().size(), lines.size() + 2);
  clock.advance_ms(1000);
  mod->invalidate_remote_proxy(u"other");
  EXPECT_EQ(trace().size(), lines.size() + 3);
}

TEST_F(RemoteProxyTest, InvalidationTakesTheRuneAndSpellVisualsDownAndMarksThemForRebuild) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  PlayerContext& c = ctx(5);
  AActor* rune = game->world->SpawnActor(game->pawn_class);
  c.rune_visual.rune_actor = rune;
  c.rune_visual.rune_handle = to_weak_object_handle(rune);
  c.rune_visual.hidden = 0;
  mod->select_player_context(5, false);
  auto& r = c.rune_visual;
  r.root = rune;
  r.root_handle = 9;
  r.attached_mesh = c.proxy_state.proxy_mesh;
  r.attached_mesh_handle = 10;
  r.retry_ms = 11;
  r.orbit_start_ms = 12;
  r.return_start_ms = 13;
  r.attach_needed = false;
  auto& s = c.spell_presentation_tail;
  s.aura_component = s.hand_component = s.trail_component = rune;
  s.aura_component_handle = s.hand_component_handle = s.trail_component_handle = 14;
  s.hand_attached_mesh = c.proxy_state.proxy_mesh;
  s.hand_attached_mesh_handle = 15;
  s.aura_retry_ms = s.hand_retry_ms = s.keep_alive_due_ms = 16;
  s.aura_active = s.hand_active = s.trail_active = true;
  c.action_presentation.visualActive = 1;
  c.remote_action.visual_position = 0.7F;
  mod->invalidate_remote_proxy(u"test");
  // An action half played on the old proxy is not carried onto the next.
  EXPECT_EQ(c.action_presentation.visualActive, 0);
  EXPECT_EQ(c.remote_action.visual_position, 0.0F);
  EXPECT_EQ(c.rune_visual.rune_actor, nullptr);
  EXPECT_EQ(c.rune_visual.rune_handle, 0u);
  EXPECT_EQ(c.proxy_state.rune_rebuild_pending, 1);
  EXPECT_EQ(r.root, nullptr);
  EXPECT_EQ(r.root_handle, 0u);
  EXPECT_EQ(r.attached_mesh, nullptr);
  EXPECT_EQ(r.attached_mesh_handle, 0u);
  EXPECT_EQ(r.retry_ms + r.orbit_start_ms + r.return_start_ms, 0.0);
  EXPECT_TRUE(r.attach_needed);
  for (UObject* o : {s.aura_component, s.hand_component, s.trail_component, s.hand_attached_mesh}) EXPECT_EQ(o, nullptr);
  EXPECT_EQ(s.aura_component_handle + s.hand_component_handle + s.trail_component_handle + s.hand_attached_mesh_handle,
            0u);
  EXPECT_EQ(s.aura_retry_ms + s.hand_retry_ms + s.keep_alive_due_ms, 0.0);
  EXPECT_FALSE(s.aura_active || s.hand_active || s.trail_active);
  EXPECT_EQ(c.proxy.remoteProxy, nullptr);
  EXPECT_EQ(c.proxy_state.nameplate_stage, RC::StringType(u"proxy-respawn-required"));
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"test"));
}

// An applied identity must be put on the next proxy again; an unapplied one
// is not requested by a respawn.
TEST_F(RemoteProxyTest, ARespawnRequestsTheIdentityAgainOnlyWhenOneHadBeenApplied) {
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied ? "applied" : "not applied");
    const std::uint32_t id = applied ? 6 : 5;
    ASSERT_TRUE(snapshot(id, 1, 0, 0, 100));
    update(id);
    PlayerContext& c = ctx(id);
    auto& ri = c.remote_identity;
    ri.identityApplied = applied ? 1 : 0;
    ri.identityPending = 0;
    ri.identityRetryMs = {500, 600};
    ri.rebindHoldMs = 400;
    ri.appliedAppearanceValue = 9;
    ri.appliedAppearanceName = u"applied";
    ri.appliedCustomization = {1, 2, 3};
    ri.appliedMarkers = {4, 5};
    c.appearance.remoteArmorCatalogIndex = 7;
    mod->select_player_context(id, false);
    mod->invalidate_remote_proxy(u"test");
    EXPECT_EQ(ri.rebindPending, 1);
    EXPECT_EQ(ri.rebindHoldMs, 0.0);
    EXPECT_EQ(ri.rebindStage, RC::StringType(u"proxy-respawn-required"));
    EXPECT_EQ(ri.identityPending, applied ? 1 : 0);
    EXPECT_EQ(ri.identityRetryMs[0], 0.0);

    ri.identityPending = 0;
    ri.identityRetryMs = {500, 600};
    update(id);  // respawn
    ASSERT_NE(proxy(id), nullptr);
    EXPECT_EQ(ri.appliedAppearanceValue, 0u);
    EXPECT_TRUE(ri.appliedAppearanceName.empty());
    EXPECT_EQ(ri.appliedCustomization, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(ri.appliedMarkers, (std::array<std::uint8_t, 2>{255, 255}));
    if (applied) {
      EXPECT_EQ(ri.identityPending, 1);
      EXPECT_EQ(ri.rebindPending, 1);
      EXPECT_EQ(ri.rebindArmorIndex, 7);
      EXPECT_EQ(ri.rebindStage, RC::StringType(u"proxy-respawn-rebind"));
      EXPECT_EQ(ri.identityStage, RC::StringType(u"proxy-respawn-reapply"));
      EXPECT_EQ(ri.identityRetryMs, (std::array<double, 2>{0, 0}));
    } else {
      EXPECT_EQ(ri.identityPending, 0);
      EXPECT_EQ(ri.rebindStage, RC::StringType(u"proxy-respawn-required"));
      EXPECT_TRUE(ri.identityStage.empty());
      EXPECT_EQ(ri.identityRetryMs, (std::array<double, 2>{500, 600}));
    }
  }
}

// The locomotion bound to the old proxy's mesh is forgotten with it, and a
// new proxy starts its locomotion feed from the defaults.
TEST_F(RemoteProxyTest, InvalidationForgetsTheLocomotionBindingAndARespawnResetsTheFeed) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  PlayerContext& c = ctx(5);
  auto& a = c.animation;
  a.sequence_mesh = c.proxy_state.proxy_mesh;
  a.locomotion_binding_state = 1;
  a.blend_bind_stage = 4;
  a.blend_bind_step_tick = 77;
  a.mesh_quiesced = 1;
  a.mesh_quiesced_tick = 88;
  c.locomotion_blend.activeMode = 3;
  c.locomotion_blend.pendingMode = 4;
  c.locomotion_blend.blendSpace = prebaked;
  mod->select_player_context(5, false);
  mod->invalidate_remote_proxy(u"test");
  EXPECT_EQ(a.sequence_mesh, nullptr);
  EXPECT_EQ(a.locomotion_binding_state, -1);
  EXPECT_EQ(a.blend_bind_stage, 0);
  EXPECT_EQ(a.blend_bind_step_tick, 0u);
  EXPECT_EQ(a.mesh_quiesced, 0);
  EXPECT_EQ(a.mesh_quiesced_tick, 0u);
  EXPECT_EQ(c.locomotion_blend.activeMode, -1);
  EXPECT_EQ(c.locomotion_blend.pendingMode, -1);
  EXPECT_EQ(c.locomotion_blend.blendSpace, nullptr);

  a.blend_bind_start_ms = 5;
  a.last_locomotion_sample_ms = 6;
  a.fed_speed = 7;
  a.locomotion_asset_cache_hits = 8;
  a.fed_play_rate = 0.25F;
  a.fed_blend_x = 30;
  a.locomotion_gait = 2;
  a.locomotion_animating = 1;
  c.locomotion_blend.walkRunAxis = 10;
  c.locomotion_blend.smoothedSpeed = 200;
  c.locomotion_blend.blendSpaceLoadAttempted = 1;
  update(5);  // respawn
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_EQ(a.blend_bind_start_ms, 0.0);
  EXPECT_EQ(a.last_locomotion_sample_ms, 0.0);
  EXPECT_EQ(a.fed_speed, 0.0);
  EXPECT_EQ(a.locomotion_asset_cache_hits, 0u);
  EXPECT_EQ(a.fed_play_rate, 1.0F);
  EXPECT_EQ(a.fed_blend_x, 0.0F);
  EXPECT_EQ(a.locomotion_gait, 0u);
  EXPECT_EQ(a.locomotion_animating, 0);
  EXPECT_EQ(c.locomotion_blend.walkRunAxis, 120.0F);
  EXPECT_EQ(c.locomotion_blend.smoothedSpeed, 0.0);
  EXPECT_EQ(c.locomotion_blend.blendSpaceLoadAttempted, 0);
}

// The player's rooted customization objects would stay in the root set for
// the rest of the session once their context is gone.
TEST_F(RemoteProxyTest, TeardownTakesThePlayersCustomizationObjectsOutOfTheRootSet) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  auto& slots = ctx(5).remote_identity.rootedCustomizationObjects;
  AActor* first = game->world->SpawnActor(game->pawn_class);
  AActor* last = game->world->SpawnActor(game->pawn_class);
  AActor* unrooted = game->world->SpawnActor(game->pawn_class);
  ASSERT_NE(pin_object_to_root(first), nullptr);
  ASSERT_NE(pin_object_to_root(last), nullptr);
  slots[0] = first;
  slots[12] = unrooted;
  slots[24] = last;
  mod->destroy_remote_player_visuals(5);
  for (AActor* a : {first, last, unrooted}) {
    ASSERT_TRUE(is_live_object(a));
    EXPECT_FALSE(a->GetObjectItem()->IsRootSet());
  }
  EXPECT_EQ(mod->find_player_context(5), nullptr);
}

TEST_F(RemoteProxyTest, NonFiniteSnapshotsAreCountedAndNeverPlaced) {
  MovementSnapshotFields f;
  f.player_id = 5;
  f.sequence = 1;
  f.position = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  EXPECT_FALSE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
  EXPECT_EQ(mod->avatars.intake.nonFiniteSnapshots, 1u);
  const auto packet = encode_movement_snapshot(f);  // a packet cut short does not decode
  EXPECT_FALSE(mod->apply_movement_snapshot(std::span<const std::uint8_t>(packet).first(packet.size() - 1)));
  EXPECT_EQ(mod->avatars.intake.nonFiniteSnapshots, 1u);
  ASSERT_NE(mod->find_player_context(5), nullptr);
  EXPECT_EQ(ctx(5).server_timeline.remoteSnapshotSeen, 0);
  update(5);
  EXPECT_EQ(proxy(5), nullptr);  // no snapshot yet: nothing spawned
}

// JSON numbers reach the intake as doubles: a pose far out of any world, a
// stale or a non-finite record must neither place the proxy off the finite
// range nor be applied.
TEST_F(RemoteProxyTest, HostileJsonSnapshotsAreCountedAndNeverPlaceTheProxyOffTheFiniteRange) {
  for (const char* transport : {"rawudp", "file"}) {
    SCOPED_TRACE(transport);
    mod->core.options.transport = transport;
    mod->core.options.raw_udp = std::string(transport) == "rawudp";
    const std::uint32_t id = mod->core.options.raw_udp ? 5 : 6;
    ASSERT_TRUE(mod->select_player_context(id, true));
    JsonSnapshotFields f;
    f.x = 1000;
    f.y = 2000;
    f.z = 300;
    ASSERT_TRUE(mod->apply_json_snapshot(f));
    update(id);
    ASSERT_NE(proxy(id), nullptr);
    for (const double x : {-1.7e308, 1.7e308, -1.7e308}) {
      clock.advance_ms(50);
      f.x = x;
      f.vx = x;
      f.speed = 100;
      ASSERT_TRUE(mod->select_player_context(id, false));
      ASSERT_TRUE(mod->apply_json_snapshot(f));
      for (int i = 0; i < 3; ++i) {
        clock.advance_ms(5);
        update(id);
        const FVector at = proxy(id)->K2_GetActorLocation();
        EXPECT_TRUE(std::isfinite(at.GetX()) && std::isfinite(at.GetY()) && std::isfinite(at.GetZ()));
        for (double v : ctx(id).proxy_state.smoothed_location) EXPECT_TRUE(std::isfinite(v));
      }
    }
  }
  const auto stale = mod->avatars.intake.outOfOrderPackets;
  JsonSnapshotFields old;
  old.sequence = 1;
  old.x = old.y = old.z = 0;
  ASSERT_TRUE(mod->select_player_context(5, false));
  EXPECT_FALSE(mod->apply_json_snapshot(old));
  EXPECT_EQ(mod->avatars.intake.outOfOrderPackets, stale + 1);
  JsonSnapshotFields nan = old;
  nan.sequence = 99;
  nan.yaw = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(mod->apply_json_snapshot(nan));
  EXPECT_EQ(mod->avatars.intake.nonFiniteSnapshots, 1u);
  JsonSnapshotFields no_z = old;  // a record without its full position applies nothing
  no_z.sequence = 100;
  no_z.z.reset();
  EXPECT_FALSE(mod->apply_json_snapshot(no_z));
  EXPECT_EQ(mod->avatars.intake.nonFiniteSnapshots, 1u);
}

// The cached mesh pointer may come to name another object: the yaw goes to
// the proxy's own mesh, never to someone else's.
TEST_F(RemoteProxyTest, AMeshPointerThatNamesAnotherActorsMeshIsNotTurned) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  const auto before = read_vector_property(player.mesh, u"RelativeRotation");
  ASSERT_TRUE(before.has_value());
  ctx(5).proxy_state.proxy_mesh = player.mesh;
  for (std::uint32_t seq = 2; seq < 6; ++seq) {
    clock.advance_ms(300);
    MovementSnapshotFields f;
    f.player_id = 5;
    f.sequence = seq;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    f.yaw = 40.0F * static_cast<float>(seq);
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
    update(5);
  }
  const auto after = read_vector_property(player.mesh, u"RelativeRotation");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->GetY(), before->GetY());
  UObject* own = part(proxy(5), u"CharacterMesh0");
  EXPECT_EQ(ctx(5).proxy_state.proxy_mesh, own);
  EXPECT_NE(read_vector_property(own, u"RelativeRotation")->GetY(), -90.0);
}

// The read-back tells where the proxy stands after the mesh step: when that
// step calls the engine (the mesh's lookup or its turn) and the proxy moves
// meanwhile, the read-back sees the new place, not the one it had after the move.
TEST_F(RemoteProxyTest, TheReadBackFollowsAMoveMadeDuringTheMeshStep) {
  const FVector elsewhere(7000, 8000, 300);
  struct Case {
    const char* name;
    bool foreign_mesh;  // a kept mesh of another actor makes the step look the proxy's up
    const char16_t* function;
  };
  for (const Case& k : {Case{"turn", false, u"K2_SetRelativeRotation"},
                        Case{"lookup", true, u"K2_GetComponentsByClass"}}) {
    SCOPED_TRACE(k.name);
    const std::uint32_t id = k.foreign_mesh ? 6 : 5;
    ASSERT_TRUE(snapshot(id, 1, 0, 0, 100));
    update(id);
    AActor* placed = proxy(id);
    ASSERT_NE(placed, nullptr);
    UObject* root = *placed->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent");
    UObject* own_mesh = part(placed, u"CharacterMesh0");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(own_mesh, nullptr);
    UObject* owner = k.foreign_mesh ? static_cast<UObject*>(placed) : own_mesh;
    UFunction* f = owner->GetFunctionByNameInChain(k.function);
    ASSERT_NE(f, nullptr);
    const NativeFunction original = f->GetNativeFunc();
    int hooked = 0;
    f->SetNativeFunc([&, original](UObject* context, void* params) {
      original(context, params);
      if (context != owner) return;
      ++hooked;
      write_vector_property(root, u"RelativeLocation", elsewhere);
    });
    if (k.foreign_mesh) ctx(id).proxy_state.proxy_mesh = player.mesh;
    clock.advance_ms(300);
    MovementSnapshotFields snap;
    snap.player_id = id;
    snap.sequence = 2;
    snap.ticks = Platform::tick_count_ms();
    snap.position = {0, 0, 100};
    snap.yaw = 90.0F;
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(snap)));
    update(id);
    f->SetNativeFunc(original);
    EXPECT_GE(hooked, 1);
    const auto& p = ctx(id).proxy_state;
    EXPECT_EQ(p.actual_location, (std::array<double, 3>{elsewhere.GetX(), elsewhere.GetY(), elsewhere.GetZ()}));
    EXPECT_GT(p.placement_error, 1000.0);
    if (k.foreign_mesh) {
      EXPECT_EQ(p.proxy_mesh, own_mesh);
    }
  }
}

// A kept mesh pointer that faults when read is no mesh of the proxy's: the
// proxy's own is looked up again and the placement goes on.
TEST_F(RemoteProxyTest, AKeptMeshPointerThatFaultsIsReplacedByTheProxysOwn) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  ctx(5).proxy_state.proxy_mesh = reinterpret_cast<UObject*>(std::uintptr_t{0xDEAD0000});
  clock.advance_ms(33);
  ASSERT_TRUE(snapshot(5, 2, 100, 0, 100));
  update(5);
  const auto& p = ctx(5).proxy_state;
  EXPECT_EQ(p.proxy_mesh, part(proxy(5), u"CharacterMesh0"));
  EXPECT_EQ(p.set_location_result, 1);
  const FVector at = proxy(5)->K2_GetActorLocation();
  EXPECT_EQ(p.actual_location, (std::array<double, 3>{at.GetX(), at.GetY(), at.GetZ()}));
}

// A player flagged as moving whose proxy has not moved yet still walks, runs
// or sprints by its gait's floor speed.
TEST_F(RemoteProxyTest, AFlaggedStandingPlayerMovesAtItsGaitsFloorSpeed) {
  struct Case {
    std::uint8_t gait;
    double floor;
  };
  std::uint32_t id = 20;
  for (const Case& k : {Case{3, 96.0}, Case{2, 48.0}, Case{1, 24.0}}) {
    SCOPED_TRACE(static_cast<int>(k.gait));
    MovementSnapshotFields f;
    f.player_id = ++id;
    f.sequence = 1;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    f.flags = 2;
    f.gait = k.gait;
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
    update(id);
    EXPECT_EQ(ctx(id).proxy_state.locomotion_speed, k.floor);
    EXPECT_EQ(ctx(id).proxy_state.locomotion_moving, 1);
  }
}

// Before engine 5.0 a location is three floats: the read-back takes twelve bytes.
class OldEngineProxyTest : public RemoteProxyTest {
 protected:
  std::pair<int, int> engine_version() const override { return {4, 27}; }
};

TEST_F(OldEngineProxyTest, TheReadBackTakesTheRootsFloatLocation) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  for (std::uint32_t seq = 2; seq < 5; ++seq) {
    clock.advance_ms(16);
    ASSERT_TRUE(snapshot(5, seq, 1000 + 50.0F * static_cast<float>(seq), 2000, 300));
    update(5);
  }
  ASSERT_NE(proxy(5), nullptr);
  const FVector at = proxy(5)->K2_GetActorLocation();
  const auto& p = ctx(5).proxy_state;
  EXPECT_GT(at.GetX(), 1000.0);
  EXPECT_EQ(p.actual_location, (std::array<double, 3>{at.GetX(), at.GetY(), at.GetZ()}));
  EXPECT_LT(p.placement_error, 0.01);
}

// A live proxy whose move fails is replaced; left standing, every failing
// tick would leave one more frozen copy of the player in the world.
TEST_F(RemoteProxyTest, AProxyWhoseMoveFailsIsReplacedNotLeftStanding) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* first = proxy(5);
  ASSERT_NE(first, nullptr);
  UFunction* move = AActor::StaticClass()->FindFunction(FName(u"K2_SetActorLocation"));
  ASSERT_NE(move, nullptr);
  const NativeFunction original = move->GetNativeFunc();
  move->SetNativeFunc([](UObject*, void*) { throw std::runtime_error("move refused"); });
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(16);
    update(5);
  }
  move->SetNativeFunc(original);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"set-location-rejected-stale-proxy"));
  clock.advance_ms(16);
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_EQ(mod->avatars.proxy_placements, 2u);
  // Every proxy ever spawned is exempted from the world policy: only the
  // current one may still stand.
  int standing = 0;
  for (UObject* a : exemptions->exempted) standing += is_live_object(a) ? 1 : 0;
  EXPECT_GT(exemptions->exempted.size(), 2u);
  EXPECT_EQ(standing, 1);
  EXPECT_FALSE(is_live_object(first));
}

// The proxy is found live once per update; an engine call before the move
// (here the pawn's location read) may take it, so only then is it looked at again.
TEST_F(RemoteProxyTest, AProxyTakenWhileThePawnIsReadIsNotMoved) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* first = proxy(5);
  ASSERT_NE(first, nullptr);
  const std::uint64_t placements = mod->avatars.proxy_placements;

  // The pawn already read this pass: no engine call before the move.
  LocalPawnAt pawn_at;
  pawn_at.read = pawn_at.found = get_finite_actor_location(player.pawn, pawn_at.at);
  next_tick();
  clock.advance_ms(16);
  ASSERT_TRUE(mod->select_player_context(5, false));
  mod->update_remote_proxy(player.pawn, pawn_at);
  EXPECT_EQ(mod->avatars.proxy_placements, placements + 1);
  EXPECT_EQ(ctx(5).proxy_state.set_location_result, 1);

  UFunction* read = AActor::StaticClass()->FindFunction(FName(u"K2_GetActorLocation"));
  ASSERT_NE(read, nullptr);
  const NativeFunction original = read->GetNativeFunc();
  AActor* pawn = player.pawn;
  read->SetNativeFunc([&, pawn](UObject* o, void* params) {
    if (o == pawn && is_live_object(first)) StandIn::DestroyActor(first);
    original(o, params);
  });
  clock.advance_ms(16);
  update(5);
  read->SetNativeFunc(original);
  EXPECT_FALSE(is_live_object(first));
  EXPECT_EQ(mod->avatars.proxy_placements, placements + 1);
  EXPECT_EQ(ctx(5).proxy_state.render_status, RC::StringType(u"set-location-rejected-stale-proxy"));
  EXPECT_EQ(proxy(5), nullptr);
}

TEST_F(RemoteProxyTest, AProxyWhoseSlotWasRecycledIsNotTheCurrentProxy) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  PlayerContext& c = ctx(5);
  const WeakObjectHandle handle = c.proxy.remoteProxyHandle;
  StandIn::DestroyActor(c.proxy.remoteProxy);
  StandIn::CollectGarbage();
  // Fill the freed slot with another object: same index, new serial.
  for (int i = 0; i < 64; ++i) game->world->SpawnActor(game->pawn_class);
  mod->select_player_context(5, false);
  EXPECT_EQ(mod->current_remote_proxy_actor(), nullptr);
  EXPECT_EQ(c.proxy.remoteProxyHandle, handle);  // the lookup never writes
}

TEST_F(RemoteProxyTest, AProxyInAnotherWorldIsNotCurrentForThatWorld) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  mod->select_player_context(5, false);
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  EXPECT_EQ(mod->current_remote_proxy_actor(other), nullptr);
  EXPECT_EQ(mod->current_remote_proxy_actor(game->world), proxy(5));
}

TEST_F(RemoteProxyTest, TeardownDestroysTheProxyAndErasesTheContext) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* p = proxy(5);
  mod->destroy_remote_player_visuals(5);
  EXPECT_EQ(mod->find_player_context(5), nullptr);
  EXPECT_FALSE(is_live_object(p));
  mod->destroy_remote_player_visuals(77);  // no context: nothing
  EXPECT_EQ(mod->find_player_context(77), nullptr);
}

TEST_F(RemoteProxyTest, RenderRefreshRefusesAMeshOfAnotherActorAndOutsideTheSyncDistance) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  mod->core.options.transport = "enet";
  update(5);
  mod->select_player_context(5, false);
  PlayerContext& c = ctx(5);
  mod->refresh_remote_render_state(proxy(5), player.mesh);
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"mesh-owner-mismatch"));
  EXPECT_EQ(c.presentation.renderRefreshFailures, 1u);
  c.weapon_visuals.withinSyncDistance = 0;
  mod->refresh_remote_render_state(proxy(5), c.proxy_state.proxy_mesh);
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"outside-sync-distance"));
  EXPECT_EQ(c.presentation.renderRefreshAttempts, 2u);
  c.weapon_visuals.withinSyncDistance = 1;
  mod->refresh_remote_render_state(proxy(5), c.proxy_state.proxy_mesh);
  EXPECT_EQ(c.proxy_state.render_status, RC::StringType(u"complete"));
  EXPECT_EQ(c.proxy_state.render_stage_code, 3);
  mod->refresh_remote_render_state(proxy(5), c.proxy_state.proxy_mesh);
  EXPECT_EQ(c.presentation.renderRefreshAttempts, 3u);  // done: the call does nothing
}

// A velocity the intake rejected as a spike must not speed the catch-up: the
// step limit follows the intake's own planar speed estimate.
TEST_F(RemoteProxyTest, TheCatchUpFollowsTheIntakesSpeedEstimateNotARejectedSpike) {
  mod->core.options.transport = "rawudp";
  mod->core.options.raw_udp = true;
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  PlayerContext& c = ctx(5);
  const double x0 = c.proxy_state.smoothed_location[0];
  // The latest snapshot 600 units on, its velocity a spike the intake flagged.
  c.movement_intake.position = {x0 + 600, 2000, 300};
  c.movement_intake.previous.valid = 0;
  c.movement.remoteVelocity = {3000, 0, 0};
  c.movement.remoteSpeed = 0;
  c.movement.velocitySpikeRejected = 1;
  ASSERT_TRUE(mod->select_player_context(5, false));
  mod->update_locomotion_chain();
  ASSERT_EQ(c.locomotion_chain.animationSpeed, 0.0);
  clock.advance_ms(16);
  update(5);
  // Reference clamp(max(0, 0), 220, 850) = 220: a step of 0.016 s x 220 x 1.45 + 8.
  EXPECT_NEAR(c.proxy_state.smoothed_location[0] - x0, 0.016 * 220 * 1.45 + 8, 1e-6);
  EXPECT_EQ(c.proxy_state.snapped, 0);
}

// Raw UDP blends the two latest snapshots 35 ms in the past: received 50 ms
// apart and placed 10 ms after the latest, the proxy stands half way.
TEST_F(RemoteProxyTest, RawUdpPlacesTheProxyBetweenThePreviousAndTheLatestSnapshot) {
  mod->core.options.transport = "rawudp";
  mod->core.options.raw_udp = true;
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  clock.advance_ms(50);
  ASSERT_TRUE(snapshot(5, 2, 1100, 2000, 300));
  clock.advance_ms(10);
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_DOUBLE_EQ(ctx(5).movement.interpolationAlpha, 0.5);
  EXPECT_DOUBLE_EQ(ctx(5).proxy_state.smoothed_location[0], 1050.0);
}

// At the world origin the proxy would stand far from the player on ground
// height 0: without the pawn's location the spawn waits for a later tick.
TEST_F(RemoteProxyTest, WhileThePawnsLocationCannotBeReadNoProxyIsSpawned) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  UObject* root = player.pawn->GetRootComponent();
  ASSERT_NE(root, nullptr);
  void* at = root->GetValuePtrByPropertyNameInChain(u"RelativeLocation");
  double saved[3];
  std::memcpy(saved, at, sizeof saved);
  const double unreadable[3] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
  std::memcpy(at, unreadable, sizeof unreadable);
  update(5);
  EXPECT_EQ(proxy(5), nullptr);
  EXPECT_EQ(ctx(5).proxy_state.spawn_attempts, 0u);
  EXPECT_TRUE(trace().empty());
  EXPECT_FALSE(mod->spawn_remote_proxy(player.pawn));  // nor when called on its own
  EXPECT_EQ(proxy(5), nullptr);
  std::memcpy(at, saved, sizeof saved);
  update(5);  // no back-off: nothing was tried
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_EQ(ctx(5).proxy_state.ground_z, 300.0);
}

// A failed spawn holds its player back 250 ms, doubling; a success, or the
// first snapshot of a new stream, starts the player over.
TEST_F(RemoteProxyTest, ASuccessOrANewSnapshotStreamEndsASpawnBackOff) {
  exemptions->fail = true;
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  auto attempts = [&] { return ctx(5).proxy_state.spawn_attempts; };
  for (const double wait : {0.0, 250.0, 500.0}) {
    clock.advance_ms(static_cast<std::uint64_t>(wait));
    update(5);
  }
  ASSERT_EQ(attempts(), 3u);
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 1000.0);
  clock.advance_ms(999);
  update(5);
  EXPECT_EQ(attempts(), 3u);
  clock.advance_ms(1);
  exemptions->fail = false;
  update(5);
  ASSERT_NE(proxy(5), nullptr);
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 0.0);

  exemptions->fail = true;
  ASSERT_TRUE(mod->select_player_context(5, false));
  mod->invalidate_remote_proxy(u"test");
  update(5);  // at once after the success, and the first failure waits 250 ms again
  EXPECT_EQ(attempts(), 5u);
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 250.0);
  clock.advance_ms(250);
  update(5);
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 500.0);

  // The stream restarts, as after a reset of the snapshot state.
  ctx(5).server_timeline.remoteSnapshotSeen = 0;
  ctx(5).movement.remoteSequence = -1;
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 0.0);
  update(5);
  EXPECT_EQ(attempts(), 7u);
  mod->destroy_remote_player_visuals(5);  // a player gone leaves nothing in the table
  EXPECT_EQ(mod->avatars.proxy_spawns.tracked(), 0u);
}

// The fallback transports' records start a stream the same way.
TEST_F(RemoteProxyTest, TheFirstJsonSnapshotOfANewStreamEndsASpawnBackOff) {
  exemptions->fail = true;
  ASSERT_TRUE(mod->select_player_context(5, true));
  JsonSnapshotFields f;
  f.x = 1000;
  f.y = 2000;
  f.z = 300;
  ASSERT_TRUE(mod->apply_json_snapshot(f));
  update(5);
  ASSERT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 250.0);
  ASSERT_TRUE(mod->apply_json_snapshot(f));  // the same stream: the back-off stays
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 250.0);
  ctx(5).server_timeline.remoteSnapshotSeen = 0;
  ASSERT_TRUE(mod->apply_json_snapshot(f));
  EXPECT_EQ(mod->avatars.proxy_spawns.retry_delay_ms(5), 0.0);
}

// Teleported, not swept: geometry between two placements must not hold the
// proxy back from where the player is.
TEST_F(RemoteProxyTest, TheProxyIsTeleportedPastWhatWouldStopASweep) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  StandIn::SetSweepBlocker(game->world, [](AActor*, const FVector& from, const FVector&) -> std::optional<FVector> {
    return from;
  });
  for (std::uint32_t seq = 2; seq < 5; ++seq) {
    clock.advance_ms(16);
    ASSERT_TRUE(snapshot(5, seq, 1000 + 100.0F * static_cast<float>(seq), 2000, 300));
    update(5);
  }
  const FVector at = proxy(5)->K2_GetActorLocation();
  EXPECT_NEAR(at.GetX(), ctx(5).proxy_state.smoothed_location[0], 1e-9);
  EXPECT_GT(at.GetX(), 1100.0);
  EXPECT_EQ(ctx(5).proxy_state.placement_error, 0.0);
}

// The move is a teleport without a sweep: the proxy goes where the snapshots
// put it however the world lies, and no physics takes the jump for a velocity.
TEST_F(RemoteProxyTest, TheProxyIsMovedByATeleportWithoutASweep) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  AActor* watched = proxy(5);
  ASSERT_NE(watched, nullptr);
  UFunction* move = watched->GetFunctionByNameInChain(u"K2_SetActorLocation");
  ASSERT_NE(move, nullptr);
  const FProperty* sweep = move->FindPropertyInChain(FName(u"bSweep"));
  const FProperty* teleport = move->FindPropertyInChain(FName(u"bTeleport"));
  ASSERT_NE(sweep, nullptr);
  ASSERT_NE(teleport, nullptr);
  std::vector<std::pair<int, int>> moves;
  const auto hook = move->RegisterPreHook([&](UnrealScriptFunctionCallableContext& call, void*) {
    if (call.Context != watched) return;
    const std::uint8_t* params = call.TheStack.Locals;
    moves.emplace_back(params[sweep->GetOffset_Internal()], params[teleport->GetOffset_Internal()]);
  });
  for (std::uint32_t seq = 2; seq < 4; ++seq) {
    clock.advance_ms(16);
    ASSERT_TRUE(snapshot(5, seq, 1000 + 100.0F * static_cast<float>(seq), 2000, 300));
    update(5);
  }
  move->UnregisterHook(hook);
  ASSERT_EQ(moves.size(), 2u);
  for (const auto& [swept, teleported] : moves) {
    EXPECT_EQ(swept, 0);
    EXPECT_EQ(teleported, 1);
  }
}

// The read-back takes an unattached root's relative location as where the
// proxy stands; a root under a parent stands elsewhere, and the engine says where.
TEST_F(RemoteProxyTest, TheReadBackOfAnAttachedProxyIsItsWorldLocation) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  const auto root_of = [](AActor* a) { return *a->GetValuePtrByPropertyNameInChain<UObject*>(u"RootComponent"); };
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "unattached");
    if (attached) {
      ASSERT_TRUE(call_attach_to_component(root_of(proxy(5)), root_of(player.pawn), u"None", true));
    }
    for (std::uint32_t seq = 2; seq < 5; ++seq) {
      clock.advance_ms(16);
      ASSERT_TRUE(snapshot(5, (attached ? 10 : 0) + seq, 1500 + 50.0F * static_cast<float>(seq), 2400, 300));
      update(5);
    }
    const FVector at = proxy(5)->K2_GetActorLocation();
    const auto& p = ctx(5).proxy_state;
    EXPECT_EQ(p.actual_location, (std::array<double, 3>{at.GetX(), at.GetY(), at.GetZ()}));
    EXPECT_LT(p.placement_error, 1e-6);
  }
}

// The mesh sits 90 units down in the capsule and faces along the actor's X
// axis turned -90; the yaw is the player's on top of that, never pitched or rolled.
TEST_F(RemoteProxyTest, TheProxysMeshStandsInTheCapsuleUnpitchedAndUnrolled) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  UObject* mesh = part(proxy(5), u"CharacterMesh0");
  const auto location = read_vector_property(mesh, u"RelativeLocation");
  const auto rotation = read_vector_property(mesh, u"RelativeRotation");
  ASSERT_TRUE(location && rotation);
  EXPECT_EQ((std::array<double, 3>{location->GetX(), location->GetY(), location->GetZ()}),
            (std::array<double, 3>{0, 0, -90}));
  EXPECT_EQ(rotation->GetX(), 0.0);
  EXPECT_EQ(rotation->GetZ(), 0.0);
  EXPECT_EQ(ctx(5).proxy_state.mesh_base_pitch, 0.0);
  EXPECT_EQ(ctx(5).proxy_state.mesh_base_roll, 0.0);
}

// The nameplate lives on the proxy: an invalidation forgets its widget so the
// next proxy builds its own.
TEST_F(RemoteProxyTest, InvalidationForgetsTheNameplatesWidget) {
  ASSERT_TRUE(snapshot(5, 1, 1000, 2000, 300));
  update(5);
  PlayerContext& c = ctx(5);
  auto& p = c.proxy_state;
  p.nameplate_component = c.proxy_state.proxy_mesh;
  p.nameplate_widget_handle = 9;
  p.nameplate_registration_pending = 1;
  p.nameplate_next_attempt_ms = 5000;
  c.nameplate.nameplateWidget = c.proxy_state.proxy_mesh;
  c.nameplate.nameplateWidgetValid = 1;
  c.nameplate.nameplateVisible = 1;
  c.nameplate.nameplateApplied = 1;
  ASSERT_TRUE(mod->select_player_context(5, false));
  mod->invalidate_remote_proxy(u"test");
  EXPECT_EQ(p.nameplate_component, nullptr);
  EXPECT_EQ(p.nameplate_widget_handle, 0u);
  EXPECT_EQ(p.nameplate_registration_pending, 0);
  EXPECT_EQ(p.nameplate_next_attempt_ms, 0.0);
  EXPECT_EQ(c.nameplate.nameplateWidget, nullptr);
  EXPECT_EQ(c.nameplate.nameplateWidgetValid + c.nameplate.nameplateVisible + c.nameplate.nameplateApplied, 0);
}

// A monster stands on the probed ground, probed every 50 ms at most: a small
// change of floor blends in by 65 %, a jump of more than 250 replaces it.
TEST_F(RemoteProxyTest, AMonsterStandsOnTheProbedGroundProbedEveryFiftyMilliseconds) {
  double floor_z = 80;
  StandIn::SetSweepBlocker(game->world,
                           [&floor_z](AActor*, const FVector& from, const FVector& to) -> std::optional<FVector> {
                             if (floor_z < to.GetZ() || floor_z > from.GetZ()) return std::nullopt;
                             return FVector(to.GetX(), to.GetY(), floor_z);
                           });
  const std::uint32_t id = 0x80000005u;
  ASSERT_TRUE(snapshot(id, 1, 1200, 2000, 300));
  update(id);
  auto& p = ctx(id).proxy_state;
  ASSERT_EQ(p.ground_z_held, 1);
  EXPECT_DOUBLE_EQ(p.ground_z, 80);
  EXPECT_DOUBLE_EQ(p.last_target[2], 80);
  const struct {
    double floor, wait_ms, held;
  } steps[] = {
      {180, 49, 80},                 // not due yet
      {180, 1, 80 + 100 * 0.65},     // due: blends in
      {-200, 50, -200},              // a jump: replaces
  };
  for (const auto& s : steps) {
    floor_z = s.floor;
    clock.advance_ms(static_cast<std::uint64_t>(s.wait_ms));
    update(id);
    EXPECT_DOUBLE_EQ(p.ground_z, s.held) << s.floor << " after " << s.wait_ms;
    EXPECT_DOUBLE_EQ(p.last_target[2], s.held) << s.floor;
  }
}

// Hostile snapshots through the intake: extreme floats, spikes back and forth,
// NaN and infinite fields, sender times far off, every state byte and flag.
TEST_F(RemoteProxyTest, HostileSnapshotsNeverLeaveTheProxyAtANonFinitePlace) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0, 1000, -kMax, kMax, 1e30F, -1e30F, kNaN, kInf, -kInf, 3e5F, -3e5F, 1e-38F};
  for (const char* transport : {"enet", "rawudp", "file"}) {
    SCOPED_TRACE(transport);
    mod->core.options.transport = transport;
    mod->core.options.raw_udp = std::string(transport) == "rawudp";
    const std::uint32_t id = std::string(transport) == "enet" ? 5u : std::string(transport) == "rawudp" ? 6u : 0x80000007u;
    std::uint32_t seq = 0;
    for (std::size_t i = 0; i < 400; ++i) {
      MovementSnapshotFields f;
      f.player_id = id;
      f.sequence = ++seq;
      auto pick = [&](std::size_t k) { return values[(i * 7 + k * 5 + i / 3) % std::size(values)]; };
      f.ticks = i % 17 == 0 ? ~0ull - i : Platform::tick_count_ms() + (i % 5) * 1000000;
      f.position = {i % 4 == 0 ? pick(1) : 1000.0F + static_cast<float>(i % 2) * 5000.0F, pick(2) * 0 + 2000, i % 9 == 0 ? pick(3) : 300.0F};
      f.pitch = pick(4);
      f.yaw = pick(5);
      f.roll = pick(6);
      f.velocity = {pick(7), pick(8), pick(9)};
      f.speed = pick(10);
      f.state_code = static_cast<std::uint8_t>(i * 37);
      f.gait = static_cast<std::uint8_t>(i);
      f.flags = static_cast<std::uint16_t>(i * 2654435761u);
      mod->apply_movement_snapshot(encode_movement_snapshot(f));
      clock.advance_ms(i % 11 == 0 ? 400 : 16);
      if (mod->find_player_context(id) == nullptr) continue;
      update(id);
      const auto& p = ctx(id).proxy_state;
      for (double v : p.smoothed_location) ASSERT_TRUE(std::isfinite(v)) << i;
      ASSERT_TRUE(std::isfinite(p.smoothed_yaw)) << i;
      ASSERT_TRUE(std::isfinite(p.locomotion_speed)) << i;
      if (proxy(id) != nullptr && is_live_object(proxy(id))) {
        const FVector at = proxy(id)->K2_GetActorLocation();
        ASSERT_TRUE(std::isfinite(at.GetX()) && std::isfinite(at.GetY()) && std::isfinite(at.GetZ())) << i;
      }
    }
  }
}

// The update's "updated" record goes to the debug file once the round counter
// has gone more than 600 past the last one, the first time from round 0.
TEST_F(RemoteProxyTest, TheUpdatedDebugRecordComesWhenMoreThan600RoundsHavePassed) {
  mod->core.options.debug_writes = true;
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  const auto file = folder.path / "native-mp-debug.json";
  const struct {
    std::uint64_t round;
    bool updated;
  } cases[] = {{600, false}, {601, true}, {1201, false}, {1202, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.round);
    std::filesystem::remove(file);
    mod->core.update_counter.store(c.round - 1);
    update(5);
    const auto json = nlohmann::json::parse(Platform::read_text_file(file).value, nullptr, false);
    const bool updated = !json.is_discarded() && json.value("stage", "") == "remote-proxy" &&
                         json.value("detail", "") == "updated" && json.value("tick", 0) == std::int64_t(c.round);
    EXPECT_EQ(updated, c.updated);
  }
}

TEST_F(RemoteProxyTest, ASelfSnapshotIsCountedAndNothingIsSpawned) {
  EXPECT_FALSE(snapshot(1, 1, 0, 0, 0));
  EXPECT_FALSE(snapshot(0, 1, 0, 0, 0));
  EXPECT_EQ(mod->avatars.intake.selfPackets, 2u);
  EXPECT_EQ(mod->find_player_context(1), nullptr);
  ASSERT_TRUE(snapshot(5, 3, 0, 0, 0));
  EXPECT_FALSE(snapshot(5, 3, 0, 0, 0));
  EXPECT_EQ(mod->avatars.intake.outOfOrderPackets, 1u);
  const auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::u16string& l) {
              return l.rfind(u"ENet first remote snapshot accepted player=5 sequence=3", 0) == 0;
            }),
            1);
}

class UnassignableMeshTest : public RemoteProxyTest {
  Testing::ProxyHostOptions host_options() const override {
    Testing::ProxyHostOptions o;
    o.mesh_asset_properties = false;
    return o;
  }
};

TEST_F(UnassignableMeshTest, AFailedMeshAssignmentDestroysTheProxyAndTheNextUpdateRetries) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  EXPECT_EQ(proxy(5), nullptr);
  clock.advance_ms(250);  // a failed spawn waits before the next try
  update(5);
  EXPECT_EQ(ctx(5).proxy_state.spawn_attempts, 2u);
  const auto lines = trace();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("event=proxy-spawn-failed player=5 reason=\"prebaked-mesh-assign-failed\""), std::string::npos);
}

// 64 players whose spawn keeps failing: two tries a tick over all of them, in
// turn, each player again only after its own back-off.
TEST_F(UnassignableMeshTest, SixtyFourFailingPlayersTryTwoSpawnsATickEachInTurn) {
  constexpr std::uint32_t kPlayers = 64;
  auto id_of = [](std::uint32_t i) { return i + 10; };
  for (std::uint32_t i = 1; i <= kPlayers; ++i) ASSERT_TRUE(snapshot(id_of(i), 1, 1000, 2000, 300));
  std::vector<std::uint32_t> tries(kPlayers + 1, 0);
  std::vector<double> last_try(kPlayers + 1, 0);
  const std::vector<double> delays = {250, 500, 1000, 2000, 4000};
  for (int tick = 1; tick <= 250; ++tick) {  // 4 s of 16 ms ticks
    clock.advance_ms(16);
    next_tick();
    std::uint32_t this_tick = 0;
    for (std::uint32_t i = 1; i <= kPlayers; ++i) {
      update_in_tick(id_of(i));
      const std::uint32_t now_tries = ctx(id_of(i)).proxy_state.spawn_attempts;
      if (now_tries == tries[i]) continue;
      ++this_tick;
      const double now = static_cast<double>(tick) * 16.0;
      if (tries[i] > 0) {
        EXPECT_GE(now - last_try[i], delays[tries[i] - 1]) << "player " << i;
      }
      tries[i] = now_tries;
      last_try[i] = now;
    }
    ASSERT_LE(this_tick, 2u) << "tick " << tick;
    if (tick == 32) {
      for (std::uint32_t i = 1; i <= kPlayers; ++i) EXPECT_EQ(tries[i], 1u) << "player " << i;
    }
  }
  const auto [fewest, most] = std::minmax_element(tries.begin() + 1, tries.end());
  EXPECT_GE(*fewest, 4u);
  EXPECT_LE(*most - *fewest, 1u);
}

// With the actor tick hook, the pawn's tick pass comes before the post-tick
// that counts the frame: both passes of one frame share its two spawns.
TEST_F(UnassignableMeshTest, TheActorTickPassAndThePostTickShareAFramesTwoSpawns) {
  mod->core.options.transport = "enet";
  mod->core.hooks.actor_tick = true;
  constexpr std::uint32_t kPlayers = 16;
  for (std::uint32_t id = 10; id < 10 + kPlayers; ++id) ASSERT_TRUE(snapshot(id, 1, 1000, 2000, 300));
  auto total = [&] {
    std::uint32_t n = 0;
    for (std::uint32_t id = 10; id < 10 + kPlayers; ++id) n += ctx(id).proxy_state.spawn_attempts;
    return n;
  };
  std::uint32_t before = total();
  for (int frame = 1; frame <= 120; ++frame) {
    clock.advance_ms(16);
    mod->run_actor_tick_pass(player.pawn, 0.016F);
    mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
    const std::uint32_t now = total();
    ASSERT_LE(now - before, 2u) << "frame " << frame;
    before = now;
  }
  EXPECT_GE(before, 2u * kPlayers);  // every player tried, in turn
}

// Each release step as it starts, with whether the proxy was still known and
// alive at that moment.
struct ReleaseStep {
  std::string name;
  bool proxy_known;
  bool operator==(const ReleaseStep& o) const { return name == o.name && proxy_known == o.proxy_known; }
};
void PrintTo(const ReleaseStep& s, std::ostream* os) { *os << s.name << (s.proxy_known ? "(proxy)" : "(none)"); }

class ReleaseOrderTest : public RemoteProxyTest {
 protected:
  void record(std::uint32_t id) {
    mod->avatars.release_step_observer = [this, id](const char* step) {
      const PlayerContext* c = mod->find_player_context(id);
      const bool known = c != nullptr && c->proxy.remoteProxy != nullptr && is_live_object(c->proxy.remoteProxy);
      steps.push_back({step, known});
    };
  }
  std::vector<ReleaseStep> steps;
};

TEST_F(ReleaseOrderTest, InvalidationReleasesWhatHangsOnTheLiveProxyBeforeForgettingIt) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  record(5);
  mod->select_player_context(5, false);
  mod->invalidate_remote_proxy(u"test");
  const std::vector<ReleaseStep> want = {
      {"clear_remote_identity_head_visual", true}, {"clear_remote_work_prop", true},
      {"clear_remote_weapon_visuals", true},       {"clear_remote_ranged_components", true},
      {"reset_remote_action_presentation", false}, {"clear_remote_rune_visual", false},
      {"clear_spell_presentation", false},
  };
  EXPECT_EQ(steps, want);
}

TEST_F(ReleaseOrderTest, InvalidationOfACollectedProxyStillRunsEveryReleaseStep) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  StandIn::DestroyActor(proxy(5));
  StandIn::CollectGarbage();
  for (int i = 0; i < 64; ++i) game->world->SpawnActor(game->pawn_class);  // recycle the slot
  record(5);
  mod->select_player_context(5, false);
  mod->invalidate_remote_proxy(u"test");
  ASSERT_EQ(steps.size(), 7u);
  for (const ReleaseStep& s : steps) EXPECT_FALSE(s.proxy_known) << s.name;
  EXPECT_EQ(ctx(5).proxy.remoteProxyHandle, 0u);
}

TEST_F(ReleaseOrderTest, TeardownReleasesEveryVisualThenDestroysTheProxyThenErasesTheContext) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  AActor* p = proxy(5);
  record(5);
  mod->destroy_remote_player_visuals(5);
  const std::vector<ReleaseStep> want = {
      {"clear_remote_identity_head_visual", true}, {"reset_remote_spell_state", true},
      {"reset_remote_ranged_state", true},         {"clear_remote_work_prop", true},
      {"clear_remote_weapon_visuals", true},       {"reset_remote_action_presentation", true},
      {"release_rooted_object", true},             {"hide_and_destroy_actor", true},
  };
  EXPECT_EQ(steps, want);
  EXPECT_FALSE(is_live_object(p));
  EXPECT_EQ(mod->find_player_context(5), nullptr);
}

TEST_F(ReleaseOrderTest, TeardownAfterTheEngineTookTheProxyLeavesTheSlotsNewOccupantAlone) {
  ASSERT_TRUE(snapshot(5, 1, 0, 0, 100));
  update(5);
  StandIn::DestroyActor(proxy(5));
  StandIn::CollectGarbage();
  std::vector<AActor*> others;
  for (int i = 0; i < 64; ++i) others.push_back(game->world->SpawnActor(game->pawn_class));
  record(5);
  mod->destroy_remote_player_visuals(5);
  ASSERT_EQ(steps.size(), 8u);
  for (const ReleaseStep& s : steps) EXPECT_FALSE(s.proxy_known) << s.name;
  for (AActor* a : others) EXPECT_TRUE(is_live_object(a));
  EXPECT_EQ(mod->find_player_context(5), nullptr);
}

TEST_F(ReleaseOrderTest, TeardownOfAnUnknownPlayerReleasesNothing) {
  record(77);
  mod->destroy_remote_player_visuals(77);
  EXPECT_TRUE(steps.empty());
}

// With the animation audit on, the network tick keeps a description of the
// local character's mesh, but only more than 600 ticks after the last
// multiplayer debug event; the default context's own text is left "{}".
// A player the tick passes over (no snapshot yet) still stamps the debug
// record's "post-remote-update" once more than 600 ticks went by without one.
TEST_F(RemoteProxyTest, TheNetworkTickStampsThePostUpdateRecordOnlyAfter600QuietTicks) {
  ASSERT_NE(mod->get_or_create_player_context(5), nullptr);
  struct Row {
    std::uint64_t tick;
    bool event_known;
    std::uint64_t event_tick;
    bool stamped;
  } rows[] = {{601, false, 0, true}, {600, false, 0, false}, {1301, true, 700, true}, {1300, true, 700, false}};
  for (const Row& r : rows) {
    mod->core.update_counter = r.tick;
    mod->diagnostics.last_mp_debug_write_known = r.event_known;
    mod->diagnostics.last_mp_debug_write_tick = r.event_tick;
    mod->network_tick();
    EXPECT_EQ(mod->diagnostics.last_mp_debug_write_known, r.stamped || r.event_known) << r.tick;
    EXPECT_EQ(mod->diagnostics.last_mp_debug_write_tick, r.stamped ? r.tick : r.event_tick) << r.tick;
  }
}

// The actor tick drives the mod only when it is asked for and its hook is in
// place: either alone leaves the network tick to place the proxies.
TEST_F(RemoteProxyTest, TheNetworkTickHandsOverOnlyToAnInstalledActorTickHook) {
  struct Row {
    bool asked, installed, handed_over;
  } rows[] = {{true, false, false}, {false, true, false}, {true, true, true}};
  std::uint32_t id = 5;
  for (const Row& r : rows) {
    mod->core.options.actor_tick_hook = r.asked;
    mod->core.hooks.actor_tick = r.installed;
    mod->core.tick_driver_live = false;
    ASSERT_TRUE(snapshot(id, 1, 1000, 2000, 300));
    next_tick();
    mod->network_tick();
    EXPECT_EQ(mod->core.tick_driver_live, r.handed_over) << id;
    EXPECT_EQ(proxy(id) != nullptr, !r.handed_over) << id;
    ++id;
  }
}

// The local pawn's marker line and the startup status are written on the
// first tick that finds the pawn, not on every one after.
TEST_F(RemoteProxyTest, TheGameplayMarkerIsWrittenOnceForTheFoundPawn) {
  mod->core.lifecycle_phase = 0;
  for (int i = 0; i < 3; ++i) {
    mod->core.update_counter.fetch_add(1);
    mod->network_tick();
  }
  EXPECT_EQ(mod->core.lifecycle_phase, 4);
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       u"native gameplay marker: local pawn found; frontend startup scanner disabled"),
            1);
}

TEST_F(RemoteProxyTest, TheNetworkTickDescribesTheLocalMeshOnlyAfter600QuietTicks) {
  mod->core.options.anim_audit = true;
  struct Row {
    std::uint64_t tick;
    bool event_known;
    std::uint64_t event_tick;
    bool described;
  } rows[] = {{601, false, 0, true}, {600, false, 0, false}, {1301, true, 700, true}, {1300, true, 700, false}};
  for (const Row& r : rows) {
    mod->core.update_counter = r.tick;
    mod->diagnostics.last_mp_debug_write_known = r.event_known;
    mod->diagnostics.last_mp_debug_write_tick = r.event_tick;
    mod->diagnostics.local_mesh_description_json = u"{}";
    mod->network_tick();
    const std::u16string& text = mod->diagnostics.local_mesh_description_json;
    EXPECT_EQ(text.rfind(u"{\"mode\":\"local-read\",", 0) == 0, r.described) << r.tick;
    EXPECT_EQ(mod->current_player_context().mesh_description_json, u"{}");
  }
}

}  // namespace
}  // namespace Brask
