// What the animation pass keeps from one tick to the next: the proxy's
// character mesh (looked up again when the mesh is renamed, destroyed or
// the proxy replaced) and the plain show, whose engine calls are made only
// where the proxy differs from what it sets; and within a tick, the local
// pawn's world.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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
#include "platform/win32/process.h"
#include "testing/host/anim/anim_host.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::UObject;
namespace StandIn = RC::Unreal::StandIn;

constexpr std::uint32_t kPlayer = 5;

class TickCachesTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g);
    for (std::size_t i = 0; i < kRemoteLocomotionRows; ++i)
      anim->add_locomotion_asset(kRemoteLocomotionTable[i].object_path, kRemoteLocomotionTable[i].blend_space);
  }
  void configure(KvoNativeMod& m) override {
    m.core.options.transport = "enet";
    m.net.playerId = 1;
    m.core.game_thread_id = Platform::current_thread_id();
    melee_overlay_class_cache() = {};
  }
  void TearDown() override {
    StandIn::RecordProcessEvents(false);
    melee_overlay_class_cache() = {};
    ProxyModTest::TearDown();
  }
  // A tick's placement and pass for the player, inside the game-thread tick.
  void frame() {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    anim->tick();
    MovementSnapshotFields f;
    f.player_id = kPlayer;
    f.sequence = ++sequence;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    f.state_code = 1;
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
    mod->core.tick.in_tick = true;
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    mod->update_remote_proxy(player.pawn);
    if (ctx().anim_feed.animationPassRequested != 0) mod->run_remote_animation_pass();
    mod->watch_remote_locomotion_binding(true);
    mod->clear_player_context_selection();
    mod->core.tick.in_tick = false;
  }
  void with_overlay_class() {
    pin_object_to_root(anim->overlay_class);
    mod->avatars.melee_assets.melee_overlay_anim_class =
        pin_class_handle(melee_overlay_class_cache().pinned, anim->overlay_class, kMeleeOverlayClassPath);
    ASSERT_NE(mod->avatars.melee_assets.melee_overlay_anim_class, nullptr);
  }
  PlayerContext& ctx() { return *mod->find_player_context(kPlayer); }
  AActor* proxy() { return ctx().proxy.remoteProxy; }
  UObject* mesh() { return *proxy()->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh"); }
  // The engine functions called while `run` runs, by name.
  template <typename Run>
  std::vector<std::string> calls_of(Run&& run) {
    StandIn::RecordProcessEvents(true);
    run();
    StandIn::RecordProcessEvents(false);
    std::vector<std::string> names;
    for (const auto& c : StandIn::RecordedProcessEvents()) {
      const RC::StringType name = c.function->GetName();
      names.emplace_back(name.begin(), name.end());
    }
    return names;
  }
  UObject* mesh_in_tick() {
    mod->core.tick.in_tick = true;
    EXPECT_TRUE(mod->select_player_context(kPlayer, false));
    UObject* found = mod->find_character_mesh_component();
    mod->clear_player_context_selection();
    mod->core.tick.in_tick = false;
    return found;
  }
  std::shared_ptr<Testing::AnimHost> anim;
  std::uint32_t sequence = 0;
};

std::size_t count(const std::vector<std::string>& names, const char* name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(name)));
}

TEST_F(TickCachesTest, TheProxysMeshIsLookedUpOnceAcrossTicksUntilItChanges) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_NE(proxy(), nullptr);
  UObject* const found = mesh();
  EXPECT_EQ(mesh_in_tick(), found);
  EXPECT_EQ(count(calls_of([&] { EXPECT_EQ(mesh_in_tick(), found); }), "K2_GetComponentsByClass"), 0u);
  EXPECT_EQ(count(calls_of([&] { frame(); }), "K2_GetComponentsByClass"), 0u) << "a steady proxy's pass";
  EXPECT_EQ(mesh_in_tick(), found);

  StandIn::Rename(found, u"CharacterMeshRebuilding");
  EXPECT_EQ(mesh_in_tick(), nullptr) << "a renamed mesh is no longer the character mesh";
  StandIn::Rename(found, u"CharacterMesh0");
  EXPECT_EQ(mesh_in_tick(), found);

  // Outside a tick every call looks up.
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  EXPECT_EQ(count(calls_of([&] { mod->find_character_mesh_component(); }), "K2_GetComponentsByClass"), 1u);
  mod->clear_player_context_selection();

  ASSERT_NE(anim_instance_of_mesh(found), nullptr);
  ASSERT_TRUE(call_destroy_component(found));
  EXPECT_EQ(mesh_in_tick(), nullptr) << "a destroyed mesh is not kept";
  EXPECT_EQ(anim_instance_of_mesh(found), nullptr) << "nor its anim instance read";
}

// Where a steady proxy stands after its move is read from its unattached
// root, and its kept mesh is checked by reading: the placement's only engine
// call on the proxy is the move.
TEST_F(TickCachesTest, ASteadyProxysPlacementCallsTheEngineOnlyToMoveIt) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_NE(proxy(), nullptr);
  StandIn::RecordProcessEvents(true);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  mod->core.tick.in_tick = true;
  clock.advance_ms(16);
  mod->update_remote_proxy(player.pawn);
  mod->core.tick.in_tick = false;
  mod->clear_player_context_selection();
  StandIn::RecordProcessEvents(false);
  std::vector<std::string> on_proxy;
  for (const auto& c : StandIn::RecordedProcessEvents()) {
    if (c.target != proxy()) continue;
    const RC::StringType name = c.function->GetName();
    on_proxy.emplace_back(name.begin(), name.end());
  }
  EXPECT_EQ(on_proxy, std::vector<std::string>{"K2_SetActorLocation"});
  const auto& p = ctx().proxy_state;
  EXPECT_EQ(p.proxy_mesh, mesh());
  const RC::Unreal::FVector at = proxy()->K2_GetActorLocation();
  EXPECT_EQ(p.actual_location, (std::array<double, 3>{at.GetX(), at.GetY(), at.GetZ()}));
}

TEST_F(TickCachesTest, AShownProxyIsShownAgainWithoutEngineCallsAndOnlyWhatDiffersIsSet) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(ctx().proxy.visualReady, 1);
  ASSERT_EQ(read_bool_property(proxy(), u"bHidden"), 0);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  EXPECT_EQ(calls_of([&] { mod->reveal_proxy_actor(proxy()); }), std::vector<std::string>{});

  proxy()->SetActorHiddenInGame(true);
  UObject* root = read_object_property(proxy(), u"RootComponent");
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(write_vector_property(root, u"RelativeScale3D", RC::Unreal::FVector(2, 2, 2)));
  EXPECT_EQ(calls_of([&] { mod->reveal_proxy_actor(proxy()); }),
            (std::vector<std::string>{"SetActorHiddenInGame", "SetActorScale3D"}));
  EXPECT_EQ(read_bool_property(proxy(), u"bHidden"), 0);
  const auto scale = read_vector_property(root, u"RelativeScale3D");
  ASSERT_TRUE(scale.has_value());
  EXPECT_EQ(scale->GetX(), 1.0);
  EXPECT_EQ(scale->GetZ(), 1.0);

  // Another actor (a new proxy) has its tick turned off on its first show.
  AActor* other = game->world->SpawnActor(proxy()->GetClassPrivate());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(count(calls_of([&] { mod->reveal_proxy_actor(other); }), "SetActorTickEnabled"), 1u);
  EXPECT_EQ(count(calls_of([&] { mod->reveal_proxy_actor(other); }), "SetActorTickEnabled"), 0u);
  mod->clear_player_context_selection();
}

// Only an unattached root reads as scale one; a root that went away in the
// meantime is no root at all.
TEST_F(TickCachesTest, AProxyWhoseRootIsAttachedOrGoneIsScaledAgain) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(ctx().proxy.visualReady, 1);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  auto scale_calls = [&] { return count(calls_of([&] { mod->reveal_proxy_actor(proxy()); }), "SetActorScale3D"); };
  ASSERT_EQ(scale_calls(), 0u);
  UObject* root = read_object_property(proxy(), u"RootComponent");
  ASSERT_NE(root, nullptr);
  AActor* other = game->world->SpawnActor(proxy()->GetClassPrivate());
  ASSERT_NE(other, nullptr);
  UObject* parent = read_object_property(other, u"RootComponent");
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(write_object_property(root, u"AttachParent", parent));
  EXPECT_EQ(scale_calls(), 1u);
  ASSERT_TRUE(clear_object_property_by_name(root, u"AttachParent"));
  EXPECT_EQ(scale_calls(), 0u);
  ASSERT_TRUE(clear_object_property_by_name(proxy(), u"RootComponent"));
  EXPECT_EQ(scale_calls(), 1u);

  // A destroyed actor is not shown at all.
  ASSERT_TRUE(hide_and_destroy_actor(other));
  EXPECT_EQ(calls_of([&] { mod->reveal_proxy_actor(other); }), std::vector<std::string>{});
  mod->clear_player_context_selection();
}

// A stray proxy pointer, or a stray root behind a live proxy, faults inside the
// show's reads: the show answers as for a dead object instead of crashing.
TEST_F(TickCachesTest, AStrayProxyOrRootFaultsNoFurtherThanTheShow) {
  with_overlay_class();
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_EQ(ctx().proxy.visualReady, 1);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  auto* stray = reinterpret_cast<AActor*>(std::uintptr_t{0xDEAD0000});
  EXPECT_EQ(calls_of([&] { mod->reveal_proxy_actor(stray); }), std::vector<std::string>{});

  // A root that is no object reads as no scale one, as the separate reads had it.
  const auto leaf = resolve_property_leaf(proxy(), u"RootComponent");
  ASSERT_TRUE(leaf.has_value());
  UObject* root = nullptr;
  std::memcpy(&root, leaf->value, sizeof root);
  ASSERT_NE(root, nullptr);
  UObject* stray_root = stray;
  std::memcpy(leaf->value, &stray_root, sizeof stray_root);
  proxy()->SetActorHiddenInGame(true);
  const std::vector<std::string> calls = calls_of([&] { mod->reveal_proxy_actor(proxy()); });
  std::memcpy(leaf->value, &root, sizeof root);
  EXPECT_EQ(count(calls, "SetActorHiddenInGame"), 1u);
  EXPECT_EQ(read_bool_property(proxy(), u"bHidden"), 0);
  mod->clear_player_context_selection();
}

TEST_F(TickCachesTest, ThePawnsMissingVisualsAreSearchedOnceATickHoweverManyAsk) {
  const auto searches = [&](int asks) {
    return count(calls_of([&] {
                   for (int i = 0; i < asks; ++i) EXPECT_EQ(mod->local_visuals_component_this_tick(player.pawn), nullptr);
                 }),
                 "K2_GetComponentsByClass");
  };
  mod->core.tick.in_tick = true;
  EXPECT_EQ(searches(64), 1u);
  ++mod->core.tick.tick_count;
  EXPECT_EQ(searches(3), 1u) << "the next tick searches again";
  mod->core.tick.in_tick = false;
  EXPECT_EQ(searches(2), 2u) << "outside a tick every call searches";
}

// The overlay class found valid is taken as valid for the rest of the tick
// only under the record it was checked with: a dropped or replaced record is
// checked at once, and the next tick (or a call outside a tick) checks again.
TEST_F(TickCachesTest, TheOverlayClassFoundValidIsCheckedAgainOnANewRecordOrTick) {
  with_overlay_class();
  frame();
  UObject* cls = mod->avatars.melee_assets.melee_overlay_anim_class;
  ASSERT_NE(cls, nullptr);
  mod->core.tick.in_tick = true;
  EXPECT_TRUE(mod->overlay_class_valid());

  const PinnedClassHandle pinned = melee_overlay_class_cache().pinned;
  melee_overlay_class_cache().pinned = {};
  EXPECT_FALSE(mod->overlay_class_valid()) << "a dropped record, same tick";
  melee_overlay_class_cache().pinned = pinned;
  EXPECT_TRUE(mod->overlay_class_valid());
  mod->avatars.melee_assets.melee_overlay_anim_class = nullptr;
  EXPECT_FALSE(mod->overlay_class_valid()) << "no class, same tick";
  mod->avatars.melee_assets.melee_overlay_anim_class = cls;
  EXPECT_TRUE(mod->overlay_class_valid());

  cls->GetObjectItem()->ClearRootSet();
  ++mod->core.tick.tick_count;
  EXPECT_FALSE(mod->overlay_class_valid()) << "an unrooted class, next tick";
  cls->GetObjectItem()->SetRootSet();
  EXPECT_TRUE(mod->overlay_class_valid());
  mod->core.tick.in_tick = false;
  cls->GetObjectItem()->ClearRootSet();
  EXPECT_FALSE(mod->overlay_class_valid()) << "outside a tick";
  cls->GetObjectItem()->SetRootSet();
}

// The local pawn's world, which every proxy update and pass asks for, is read
// once a tick: another pawn, the next tick or a call outside a tick asks the
// engine again, and a pawn destroyed within the tick has none at once.
TEST_F(TickCachesTest, TheLocalPawnsWorldIsAskedAgainOnAnotherPawnOrTickOrOutsideATick) {
  using RC::Unreal::UWorld;
  UWorld* home = game->world;
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  AActor* pawn = player.pawn;
  mod->core.tick.in_tick = true;
  EXPECT_EQ(mod->local_pawn_world(pawn, true), home);
  AActor* elsewhere = other->SpawnActor(game->pawn_class);
  EXPECT_EQ(mod->local_pawn_world(elsewhere, true), other) << "another pawn";
  EXPECT_EQ(mod->local_pawn_world(pawn, false), home);

  StandIn::OverrideGetWorld(game->pawn_class);
  StandIn::SetObjectWorld(pawn, other);
  ASSERT_EQ(pawn->GetWorld(), other);
  EXPECT_EQ(mod->local_pawn_world(pawn, true), home) << "held for the tick";
  ++mod->core.tick.tick_count;
  EXPECT_EQ(mod->local_pawn_world(pawn, true), other) << "the next tick asks again";
  mod->core.tick.in_tick = false;
  StandIn::SetObjectWorld(pawn, home);
  EXPECT_EQ(mod->local_pawn_world(pawn, true), home) << "outside a tick every call asks";

  mod->core.tick.in_tick = true;
  EXPECT_EQ(mod->local_pawn_world(pawn, true), home);
  pawn->K2_DestroyActor();
  EXPECT_EQ(mod->local_pawn_world(pawn, true), nullptr) << "a pawn destroyed within the tick";
  EXPECT_EQ(mod->local_pawn_world(pawn, false), nullptr);
  mod->core.tick.in_tick = false;
}

// An asset the pass loads on the game thread may take a long while (here each
// interaction clip 300 ms, the first thing the action machine does): the steps
// after it measure their timings from when they run, not from the pass's start.
TEST_F(TickCachesTest, AStepAfterASlowLoadInThePassReadsTheClockAfterIt) {
  with_overlay_class();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_NE(ctx().ground_overlay.overlayInstance, nullptr);
  int loads = 0;
  for (const char16_t* path :
       {u"Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage",
        u"Living/Sit/Man_Digger_Sit_Montage.Man_Digger_Sit_Montage",
        u"Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02",
        u"Actions/ConsumePotions/A_Man_ConsumePotions_02.A_Man_ConsumePotions_02",
        u"Actions/ConsumeWeed/A_Man_Smoke_L_02.A_Man_Smoke_L_02",
        u"Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage",
        u"Actions/Door/Man_CloseDoor_Left_Montage.Man_CloseDoor_Left_Montage",
        u"Actions/Triggers/NH_Trigger_Winch_Montage.NH_Trigger_Winch_Montage"})
    StandIn::AddAsset(std::u16string(u"/Game/AnimLibrary/Humanoid/Man/") + path, [&]() -> UObject* {
      ++loads;
      clock.advance_ms(300);
      return nullptr;
    });
  // Past the interaction preload's pacing.
  clock.advance_ms(100);
  frame();
  ASSERT_EQ(loads, 1) << "one slow load ran in the pass";
  EXPECT_EQ(ctx().animation.last_locomotion_sample_ms, Platform::high_resolution_ms())
      << "the locomotion step took the time after the load";
  // The action's "returned" and the locomotion's breadcrumb share one stamp, read after the action's load.
  const auto newest = [](const char* tag) -> const BreadcrumbEntry* {
    const std::int32_t written = breadcrumb_write_counter();
    for (std::int32_t i = 1; i <= static_cast<std::int32_t>(kBreadcrumbSlots) && i <= written; ++i) {
      const BreadcrumbEntry& slot = breadcrumb_slot(breadcrumb_slot_for(written - i));
      const char* op = slot.op.load();
      if (op != nullptr && std::strcmp(op, tag) == 0) return &slot;
    }
    return nullptr;
  };
  const BreadcrumbEntry* locomotion = newest("remote-locomotion-update");
  ASSERT_NE(locomotion, nullptr);
  EXPECT_EQ(locomotion->tick_ms.load(), Platform::tick_count_ms());
  EXPECT_EQ(locomotion->primary.load(), reinterpret_cast<std::uintptr_t>(mesh()));
  EXPECT_EQ(locomotion->secondary.load(), 0u);
  EXPECT_EQ(locomotion->player.load(), kPlayer);
}

}  // namespace
}  // namespace Brask
