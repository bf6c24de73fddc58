// The remote bow on the proxy: back and hand sockets timed by the draw and
// sheath, the health check that repairs a hidden weapon, the kind switch, the
// string curve and the bind's bounded retries.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "native/combat/ranged_test_fixture.h"
#include "native/avatars/action_records.h"
#include "native/engine/engine_calls.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/property_access.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::kArcher;
using P = RangedStatePacket;
using S = RangedSyncPacket;

class RangedWeaponTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    RangedEngineTest::SetUp();
    proxy = engine->spawn_actor();
    mesh = engine->add_component(proxy, engine->skeletal_mesh_component, u"CharacterMesh0");
    PlayerContext& c = mod->current_player_context();
    c.proxy.remoteProxy = proxy;
    ranged->add_proxy_sockets(mesh);
    RemoteRangedAssets& a = c.remote_ranged.assets;
    a.bow_mesh = ranged->bow_mesh;
    a.crossbow_mesh = ranged->crossbow_mesh;
    a.skeletal_mesh_component_class = engine->skeletal_mesh_component;
    a.quiver_mesh = ranged->quiver_mesh;
    a.crossbow_quiver_mesh = ranged->crossbow_quiver_mesh;
    a.quiver_arrows_mesh = ranged->quiver_arrows_mesh;
  }
  void standing(std::uint8_t kind, std::uint16_t flags) {
    RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
    e.defaults();
    e.put_u32(S::kPlayerId, kArcher);
    e.put_u8(S::kWeaponKind, kind);
    e.put_u16(S::kFlags, flags);
    mod->apply_remote_ranged_hand_edge(kArcher, kind, flags, 0);
  }
  // A drawn bow with an arrow on the string, shown for 900 ms.
  void standing_with_a_nocked_arrow() {
    standing(7, 0x83);
    RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
    e.put_u8(S::kArcheryState, 4);
    e.put_u16(S::kAmmo, 12);
    tick(900);
  }
  UObject* weapon() { return mod->current_player_context().ranged_clear.bowComponent; }
  std::u16string socket() {
    const FName* name = weapon()->GetValuePtrByPropertyNameInChain<FName>(u"AttachSocketName");
    return name != nullptr ? name->ToString() : u"";
  }
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->update_remote_ranged_weapon();
  }
  // The bow in hand with the mod's bow class pinned, and the nocked arrow's state set.
  RemoteBowString& bow_in_hand() {
    standing(7, 0x83);
    RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
    e.put_u8(S::kArcheryState, 4);
    e.put_u16(S::kAmmo, 12);
    tick(900);
    PlayerContext& c = mod->current_player_context();
    c.remote_ranged.assets.bow_visual_class = mod->load_remote_bow_visual_class();
    c.action_presentation = ActionPresentationGroup{};  // no draw animation waits
    return c.remote_ranged.bow_string;
  }
  void bind() { mod->bind_remote_bow_anim_class(Platform::tick_count_ms()); }
  void next_frame() { mod->core.update_counter.fetch_add(1); }
  std::optional<std::uint8_t> paused() { return read_bool_property(weapon(), u"bPauseAnims"); }

  AActor* proxy = nullptr;
  UObject* mesh = nullptr;
};

TEST_F(RangedWeaponTest, DrawsAndSheathsMoveTheWeaponAfterTheirTransitionTime) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t draw_ms, sheath_ms;
    const char16_t *back, *hand;
  } cases[] = {{7, 871, 1410, u"weapon_hold_back_down_Bow", u"hand_socket_l"},
               {8, 586, 893, u"weapon_hold_back_down_Crossbow", u"weapon_rSocket"}};
  for (const Case& c : cases) {
    standing(c.kind, 0x81);
    tick(0);
    ASSERT_NE(weapon(), nullptr);
    EXPECT_EQ(socket(), c.back);
    EXPECT_EQ(mod->current_player_context().remote_ranged.weapon.shown_weapon_kind, c.kind);
    standing(c.kind, 0x83);
    tick(c.draw_ms - 1);
    EXPECT_EQ(socket(), c.back) << int(c.kind);
    tick(1);
    EXPECT_EQ(socket(), c.hand) << int(c.kind);
    standing(c.kind, 0x81);
    tick(c.sheath_ms - 1);
    EXPECT_EQ(socket(), c.hand) << int(c.kind);
    tick(1);
    EXPECT_EQ(socket(), c.back) << int(c.kind);
  }
  // The switch from bow to crossbow rebuilt the components once.
  EXPECT_EQ(mod->current_player_context().remote_ranged.weapon.domain_switch_count, 1u);
}

TEST_F(RangedWeaponTest, AHiddenOrReMeshedWeaponIsRepairedAtTheNextHealthCheck) {
  standing(7, 0x81);
  tick(0);
  ASSERT_NE(weapon(), nullptr);
  RemoteRangedWeapon& w = mod->current_player_context().remote_ranged.weapon;
  UObject* own = read_object_property(weapon(), u"SkinnedAsset");
  ASSERT_NE(own, nullptr);
  write_bool_property(weapon(), u"bHiddenInGame", true);
  tick(100);
  tick(50);
  EXPECT_EQ(w.visibility_repaired_count, 1u);
  EXPECT_EQ(read_bool_property(weapon(), u"bHiddenInGame"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(w.mesh_repaired_count, 0u) << "its own mesh is no repair";
  EXPECT_EQ(w.weapon_reattached_count, 0u) << "a weapon in its socket is not attached again";
  // The game puts another mesh on the bow: the next health check puts its own back.
  ASSERT_TRUE(write_object_property(weapon(), u"SkinnedAsset", ranged->crossbow_mesh));
  tick(150);
  EXPECT_EQ(w.mesh_repaired_count, 1u);
  EXPECT_EQ(read_object_property(weapon(), u"SkinnedAsset"), own);
  // Without a ranged weapon shown, everything hides.
  standing(7, 0x80);
  mod->current_player_context().ranged_presentation.active = 0;
  mod->current_player_context().ranged_clear.rangedSync.put_u16(S::kFlags, 0x80);
  tick(16);
  EXPECT_EQ(mod->combat.ranged_stage, "ranged-visuals-hidden");
}

TEST_F(RangedWeaponTest, TheBowBindRetriesAfterGrowingDelays) {
  standing(7, 0x83);
  tick(0);
  RemoteBowString& b = mod->current_player_context().remote_ranged.bow_string;
  // No bow class: the bind waits with the string at rest.
  mod->bind_remote_bow_anim_class(Platform::tick_count_ms());
  EXPECT_EQ(b.bind_status, u"class-pending-reference-pose");
  for (double want : {1000.0, 2000.0, 4000.0, 8000.0, 16000.0, 30000.0, 30000.0}) {
    const double before = monotonic_now_ms();
    mod->fail_remote_bow_bind(nullptr);
    EXPECT_DOUBLE_EQ(b.bind_retry_ms - before, want);
    EXPECT_EQ(b.bind_stage, 255);
  }
  EXPECT_EQ(b.bind_failures, 7u);
  mod->reset_remote_bow_string(false, true);
  EXPECT_EQ(b.bind_retry_count, 0);
  EXPECT_EQ(b.bind_stage, 0);
}

// One stage a frame: quiesce the bow, set the class, then (with its instance)
// write the string at rest and resume; a missing instance fails after 4 frames.
TEST_F(RangedWeaponTest, TheBowBindsInStagesOneFramePerStage) {
  RemoteBowString& b = bow_in_hand();
  ASSERT_EQ(mod->current_player_context().remote_ranged.assets.bow_visual_class, ranged->bow_class);
  ranged->set_anim_class_delay(2);
  bind();
  EXPECT_EQ(b.bind_stage, 1);
  EXPECT_EQ(b.bind_status, u"component-quiesced");
  EXPECT_EQ(paused(), std::optional<std::uint8_t>(1));
  bind();
  EXPECT_EQ(b.bind_stage, 1) << "the same frame waits";
  next_frame();
  bind();
  EXPECT_EQ(b.bind_stage, 2);
  EXPECT_EQ(read_object_property(weapon(), u"AnimClass"), ranged->bow_class);
  next_frame();
  bind();
  EXPECT_EQ(b.bind_status, u"waiting-for-anim-instance");
  ranged->tick();
  ranged->tick();
  next_frame();
  bind();
  EXPECT_EQ(b.bind_stage, 3);
  EXPECT_EQ(b.successful_binds, 1u);
  EXPECT_EQ(paused(), std::optional<std::uint8_t>(0));
  UObject* instance = Testing::RangedHost::instance_of(weapon());
  EXPECT_EQ(mod->current_player_context().bow_string.bowAnimInstance, instance);
  EXPECT_EQ(Testing::RangedHost::string_location(instance).GetX(), -16.5);

  // An instance that never comes: the reference pose, retried after a second.
  mod->reset_remote_bow_string(true, true);
  ranged->set_anim_class_delay(100);
  bind();
  for (int frame = 0; frame < 6 && b.bind_stage != 255; ++frame) {
    next_frame();
    bind();
  }
  EXPECT_EQ(b.bind_stage, 255);
  EXPECT_EQ(b.bind_status, u"anim-instance-missing-reference-pose");
  EXPECT_EQ(paused(), std::optional<std::uint8_t>(0)) << "a failed bind leaves the bow animating";
  clock.advance_ms(999);
  bind();
  EXPECT_EQ(b.bind_status, u"retry-backoff-reference-pose");
  clock.advance_ms(1);
  bind();
  EXPECT_EQ(b.retry_start_count, 1u);
  EXPECT_EQ(b.bind_stage, 1);
}

// The string draws over 900 ms, holds, snaps at the release and returns.
TEST_F(RangedWeaponTest, TheStringFollowsTheDrawAndTheRelease) {
  RemoteBowString& b = bow_in_hand();
  bind();
  next_frame();
  bind();
  next_frame();
  bind();
  ASSERT_EQ(b.bind_stage, 3);
  PlayerContext& c = mod->current_player_context();
  RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
  RemoteRangedState& r = c.remote_ranged.state;
  struct Case {
    std::uint8_t state;
    std::uint64_t draw_ms, since_release;  // since_release 0: no release
    float x;
    std::uint8_t mode;
  } cases[] = {{8, 0, 0, -16.5F, 1},      {8, 450, 0, -56.75F, 1},    {8, 900, 0, -97.0F, 1},
               {9, 0, 0, -97.0F, 2},      {4, 300, 0, -16.5F, 0},     {9, 0, 1, -97.0F, 3},
               {9, 0, 39, -97.0F, 3},     {9, 0, 89, -56.75F, 4},     {9, 0, 138, -16.52399F, 4},
               {9, 0, 139, -16.5F, 0}};
  for (const Case& k : cases) {
    const std::uint64_t now = Platform::tick_count_ms();
    latest.defaults();
    latest.put_u32(P::kPlayerId, kArcher);
    latest.put_u8(P::kWeaponKind, 7);
    latest.put_u8(P::kArcheryState, k.state);
    latest.put_u8(P::kPhase, 1);
    latest.put_u64(P::kActionStartMs, 5000);
    latest.put_u64(P::kServerTimeMs, 5000 + k.draw_ms);
    r.last_release_shot = k.since_release != 0 ? 5 : 0;
    r.last_release_start_ms = k.since_release != 0 ? now - (k.since_release - 1) : 0;
    mod->bind_remote_bow_anim_class(now);
    EXPECT_NEAR(c.bow_string.pullOffset, k.x, 1e-3) << int(k.state) << " " << k.draw_ms << " " << k.since_release;
    EXPECT_EQ(b.string_mode, k.mode) << int(k.state) << " " << k.draw_ms << " " << k.since_release;
    EXPECT_NEAR(Testing::RangedHost::string_location(c.bow_string.bowAnimInstance).GetX(), k.x, 1e-3);
  }
  // A ranged animation handed to the remote action record times the draw from its start.
  r.last_release_shot = 0;
  r.last_release_start_ms = 0;
  ActionPresentationGroup& ap = c.action_presentation;
  ap.visualPending = 1;
  ap.montageId = ranged_animation_id(7);
  ap.weaponKind = 7;
  c.remote_action.action_variant = 8;
  const std::uint64_t now = Platform::tick_count_ms();
  for (const auto& [start, x] : {std::pair<std::uint64_t, float>{0, -16.5F}, {now - 450, -56.75F}}) {
    c.remote_action.visual_start_tick = start;
    mod->bind_remote_bow_anim_class(now);
    EXPECT_NEAR(c.bow_string.pullOffset, x, 1e-3) << start;
  }
}

// A string socket the arrow cannot attach to: the right hand holds it instead,
// and without the hand as well the arrow hides and waits.
TEST_F(RangedWeaponTest, AFailedStringAttachFallsBackToTheRightHand) {
  bow_in_hand();
  ranged->refuse_attach_at(u"StringSocket");
  ranged->refuse_attach_at(u"hand_socket_r");
  RemoteNockedArrow& n = mod->current_player_context().remote_ranged.nocked_arrow;
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.shown_mode, 0);
  EXPECT_EQ(n.status, u"attach-failed");
  EXPECT_EQ(n.create_failures, 1u);
  EXPECT_DOUBLE_EQ(n.retry_ms, monotonic_now_ms() + 750.0);

  ranged->allow_attach_at(u"hand_socket_r");
  clock.advance_ms(749);
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.shown_mode, 0) << "waits out the retry";
  clock.advance_ms(1);
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.shown_mode, 1);
  EXPECT_EQ(n.status, u"hand_socket_r (StringSocket fallback)");
  EXPECT_EQ(n.attach_parent, mesh);
  EXPECT_EQ(n.fallback_count, 1u);
  const int attaches = engine->count(u"K2_AttachToComponent");
  clock.advance_ms(16);
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(engine->count(u"K2_AttachToComponent"), attaches) << "the fallback is kept";
  EXPECT_EQ(n.fallback_count, 1u);
}

// Around a release the nocked arrow leaves the string, is taken in the right
// hand and sits on the string again.
TEST_F(RangedWeaponTest, TheNockedArrowFollowsTheReleaseTimeline) {
  standing_with_a_nocked_arrow();
  ASSERT_NE(weapon(), nullptr);
  RemoteNockedArrow& n = mod->current_player_context().remote_ranged.nocked_arrow;
  const std::uint64_t start = Platform::tick_count_ms();
  mod->attach_remote_nocked_arrow(start);
  EXPECT_EQ(n.shown_mode, 1);
  EXPECT_EQ(n.status, u"StringSocket");
  EXPECT_EQ(n.attach_parent, weapon());
  RemoteRangedState& r = mod->current_player_context().remote_ranged.state;
  r.last_release_shot = 5;
  r.last_release_start_ms = start;
  struct Step {
    std::uint64_t at;
    std::uint8_t mode;
  } steps[] = {{37, 1}, {38, 0}, {602, 0}, {603, 2}, {1226, 2}, {1227, 1}, {1600, 1}};
  for (const Step& s : steps) {
    mod->attach_remote_nocked_arrow(start + s.at);
    EXPECT_EQ(n.shown_mode, s.mode) << s.at;
    if (s.mode != 0) {
      EXPECT_EQ(n.attach_parent, s.mode == 1 ? weapon() : mesh) << s.at;
    }
  }
  EXPECT_EQ(r.last_release_shot, 0u) << "the release is forgotten after 1500 ms";
  // The shooter's own arrow leaving the bow hides it at once.
  mod->hide_remote_nocked_arrow(u"projectile-handoff");
  EXPECT_EQ(n.shown_mode, 0);
  EXPECT_EQ(n.status, u"projectile-handoff");
}

// The quiver and its arrows: without a preloaded component class the class is
// found by its path, and when the game destroys the quiver's arrows component
// a new one is made on the next tick, given its mesh and put on the quiver.
TEST_F(RangedWeaponTest, TheQuiverFindsItsClassAndNewQuiverArrowsGetTheirMesh) {
  PlayerContext& c = mod->current_player_context();
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  c.remote_ranged.assets.static_mesh_component_class = nullptr;
  standing(7, 0x81);
  tick(0);
  EXPECT_EQ(c.remote_ranged.assets.static_mesh_component_class, engine->static_mesh_component);
  EXPECT_EQ(mod->combat.ranged_stage, "weapon-and-quiver-visible");
  ASSERT_NE(w.ammo_component, nullptr);
  UObject* lost = w.ammo_component;
  ASSERT_TRUE(call_destroy_component(lost));
  tick(16);
  ASSERT_NE(w.ammo_component, nullptr);
  EXPECT_NE(w.ammo_component, lost);
  EXPECT_EQ(read_object_property(w.ammo_component, u"StaticMesh"), ranged->quiver_arrows_mesh);
  EXPECT_EQ(read_object_property(w.ammo_component, u"AttachParent"), w.quiver_component);
  EXPECT_EQ(mod->combat.ranged_stage, "weapon-and-quiver-visible");
}

// Tearing the player's ranged presentation down empties the release queue and
// forgets its last shot, so a stream that starts over from shot 1 is shown.
TEST_F(RangedWeaponTest, AResetEmptiesTheReleaseQueueAndForgetsItsLastShot) {
  PlayerContext& c = mod->current_player_context();
  ASSERT_EQ(enqueue_remote_ranged_release(c, Testing::archer_state(40, 10, 9)), 1);
  mod->reset_remote_ranged_state(1);
  EXPECT_EQ(c.remote_ranged.state.release_queue_count, 0);
  EXPECT_EQ(c.ranged_state_records.packets[kReleaseQueueFirstSlot].u32(P::kShotId), 0u);
  EXPECT_EQ(enqueue_remote_ranged_release(c, Testing::archer_state(41, 10, 1)), 1) << "shot 1 after the reset";
}

// A bind that has paused the bow gives it back its animation while the
// player's appearance is regenerated, and starts over once it settles.
TEST_F(RangedWeaponTest, AnAppearanceRegenerationDuringTheBindResumesThePausedBow) {
  RemoteBowString& b = bow_in_hand();
  bind();
  ASSERT_EQ(b.bind_stage, 1);
  ASSERT_EQ(paused(), std::optional<std::uint8_t>(1));
  auto& id = mod->current_player_context().remote_identity;
  id.appearanceBusy = 1;
  next_frame();
  bind();
  EXPECT_EQ(b.bind_status, u"waiting-for-mutable-stabilization");
  EXPECT_EQ(paused(), std::optional<std::uint8_t>(0)) << "the bow animates while it waits";
  EXPECT_EQ(b.bind_stage, 0);
  EXPECT_EQ(b.bind_component, weapon());
  id.appearanceBusy = 0;
  next_frame();
  bind();
  EXPECT_EQ(b.bind_stage, 1) << "the bind starts over";
}

// A queued release or recovery whose arrow already flies takes the nocked
// arrow off the bow at once; a queued shot not yet in flight leaves it.
TEST_F(RangedWeaponTest, AQueuedShotAlreadyInFlightHidesTheNockedArrow) {
  standing_with_a_nocked_arrow();
  PlayerContext& c = mod->current_player_context();
  RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  struct Case {
    const char* what;
    std::uint8_t queued_state;
    bool flying;
    std::uint8_t mode;
  } cases[] = {
      {"a release in flight", 10, true, 0},
      {"a quick release in flight", 11, true, 0},
      {"a recovery in flight", 12, true, 0},
      {"a release not yet in flight", 10, false, 1},
  };
  std::uint32_t shot = 8;
  for (const Case& k : cases) {
    ++shot;
    mod->reset_remote_ranged_records();
    ASSERT_EQ(enqueue_remote_ranged_release(c, Testing::archer_state(40, k.queued_state, shot)), 1) << k.what;
    c.ranged_shots[0] = RangedShotRecord{};
    c.ranged_shots[0].active = k.flying;
    c.ranged_shots[0].shot_id = shot;
    clock.advance_ms(16);
    mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
    EXPECT_EQ(n.shown_mode, k.mode) << k.what;
  }
  c.ranged_shots[0] = RangedShotRecord{};
}

// A bow whose own mesh does not load is shown with the default bow, and its
// own path is not loaded again every update while that mesh is shown.
TEST_F(RangedWeaponTest, AWeaponMeshThatDoesNotLoadIsNotLoadedAgainWhileTheDefaultIsShown) {
  const RangedWeaponRow* row = ranged_row_by_id("bow_long_01");
  ASSERT_NE(row, nullptr);
  StandIn::AddAsset(row->skeletal_mesh_path, [] { return static_cast<UObject*>(nullptr); });
  standing(7, 0x81);
  mod->current_player_context().ranged_clear.rangedSync.put_u32(S::kWeaponItemId, catalog_id_of_text(row->text_id));
  for (int i = 0; i < 5; ++i) tick(16);
  ASSERT_NE(weapon(), nullptr);
  EXPECT_EQ(read_object_property(weapon(), u"SkinnedAsset"), ranged->bow_mesh);
  EXPECT_EQ(StandIn::AssetLoadCount(row->skeletal_mesh_path), 1);
}

// A nocked arrow whose component cannot take the arrow mesh is tried again
// only after 750 ms.
TEST_F(RangedWeaponTest, ANockedArrowThatCannotBeMadeWaits750Ms) {
  bow_in_hand();
  PlayerContext& c = mod->current_player_context();
  c.remote_ranged.assets.static_mesh_component_class = engine->skeletal_mesh_component;  // no SetStaticMesh
  RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.create_failures, 1u);
  EXPECT_EQ(c.remote_ranged.weapon.nocked_arrow_component, nullptr);
  clock.advance_ms(749);
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.create_failures, 1u) << "waits out the retry";
  clock.advance_ms(1);
  mod->attach_remote_nocked_arrow(Platform::tick_count_ms());
  EXPECT_EQ(n.create_failures, 2u);
}

}  // namespace
}  // namespace Brask
