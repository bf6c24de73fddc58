// The remote bow on the proxy: back and hand sockets timed by the draw and
// sheath, the health check that repairs a hidden weapon, the kind switch, the
// string curve and the bind's bounded retries.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "native/combat/ranged_test_fixture.h"
#include "native/engine/property_access.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::kArcher;
using S = RangedSyncPacket;

class RangedWeaponTest : public Testing::RangedEngineTest {
 protected:
  void SetUp() override {
    RangedEngineTest::SetUp();
    proxy = engine->spawn_actor();
    mesh = engine->add_component(proxy, engine->skeletal_mesh_component, u"CharacterMesh0");
    PlayerContext& c = mod->current_player_context();
    c.proxy.remoteProxy = proxy;
    RemoteRangedAssets& a = c.remote_ranged.assets;
    a.bow_mesh = engine->make_asset(engine->skeletal_mesh, u"/Game/Test/SK_Bow.SK_Bow");
    a.crossbow_mesh = engine->make_asset(engine->skeletal_mesh, u"/Game/Test/SK_Crossbow.SK_Crossbow");
    a.skeletal_mesh_component_class = engine->skeletal_mesh_component;
    a.quiver_mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_Quiver.SM_Quiver");
    a.crossbow_quiver_mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_QuiverX.SM_QuiverX");
    a.quiver_arrows_mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_Arrows.SM_Arrows");
  }
  void standing(std::uint8_t kind, std::uint16_t flags) {
    RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
    e.defaults();
    e.put_u32(S::kPlayerId, kArcher);
    e.put_u8(S::kWeaponKind, kind);
    e.put_u16(S::kFlags, flags);
    mod->apply_remote_ranged_hand_edge(kArcher, kind, flags, 0);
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

TEST_F(RangedWeaponTest, AHiddenWeaponIsShownAgainAtTheNextHealthCheck) {
  standing(7, 0x81);
  tick(0);
  ASSERT_NE(weapon(), nullptr);
  write_bool_property(weapon(), u"bHiddenInGame", true);
  tick(100);
  tick(50);
  EXPECT_EQ(mod->current_player_context().remote_ranged.weapon.visibility_repaired_count, 1u);
  EXPECT_EQ(read_bool_property(weapon(), u"bHiddenInGame"), std::optional<std::uint8_t>(0));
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

// Around a release the nocked arrow leaves the string, is taken in the right
// hand and sits on the string again.
TEST_F(RangedWeaponTest, TheNockedArrowFollowsTheReleaseTimeline) {
  standing(7, 0x83);
  RangedSyncImage& e = mod->current_player_context().ranged_clear.rangedSync;
  e.put_u8(S::kArcheryState, 4);
  e.put_u16(S::kAmmo, 12);  // an arrow is nocked
  tick(900);
  ASSERT_NE(weapon(), nullptr);
  RemoteNockedArrow& n = mod->current_player_context().remote_ranged.nocked_arrow;
  const std::uint64_t start = Platform::tick_count_ms();
  mod->attach_remote_nocked_arrow(start);
  EXPECT_EQ(n.shown_mode, 1);
  EXPECT_EQ(n.status, u"StringSocket");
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
  }
  EXPECT_EQ(r.last_release_shot, 0u) << "the release is forgotten after 1500 ms";
  // The shooter's own arrow leaving the bow hides it at once.
  mod->hide_remote_nocked_arrow(u"projectile-handoff");
  EXPECT_EQ(n.shown_mode, 0);
  EXPECT_EQ(n.status, u"projectile-handoff");
}

}  // namespace
}  // namespace Brask
