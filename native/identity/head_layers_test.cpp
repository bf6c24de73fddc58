#include "native/engine/property_access.h"
#include "native/identity/local_identity_support.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

class HeadLayerTest : public LocalIdentityTest {
 protected:
  UObject* add_layer_component() {
    UObject* head_mesh = host->make_mesh(u"SK_Head", {{u"Head_Skin", nullptr}, {u"Torso", nullptr}});
    UObject* c = host->make_component(head_mesh);
    return c;
  }
};

TEST_F(HeadLayerTest, BindAndRevealMakesTheLayerFollowAndShow) {
  UObject* layer = add_layer_component();
  set_component_hidden(layer, false);
  ASSERT_TRUE(bind_and_reveal_layered_component(layer, pawn.body, u"test layer"));
  EXPECT_EQ(read_object_property(layer, u"LeaderPoseComponent"), pawn.body);
  EXPECT_EQ(read_bool_property(layer, u"bHiddenInGame"), 0);
  EXPECT_EQ(read_bool_property(layer, u"bVisible"), 1);
  EXPECT_FALSE(bind_and_reveal_layered_component(layer, nullptr, u"test layer"));
  EXPECT_TRUE(bind_component_bounds_to_parent(layer, pawn.body, u"test layer"));
}

TEST_F(HeadLayerTest, AClearWaitsWhileTheRetirementRefusesAndThenRestoresTheBody) {
  IdentityHeadLayer& layer = mod->identity.local_identity_head_layer;
  UObject* head = add_layer_component();
  layer.component = head;
  layer.component_handle = to_weak_object_handle(head);
  layer.body = pawn.body;
  layer.stage = u"layered-player-body-identity-head";
  bool refuse = true;
  const auto retire = [&](UObject*) { return !refuse; };
  EXPECT_FALSE(clear_identity_head_layer(pawn.actor, pawn.body, layer, retire, true));
  EXPECT_EQ(layer.stage, u"customization-head-retirement-pending");
  EXPECT_EQ(layer.component, head);  // nothing dropped while ownership stands
  refuse = false;
  clock.advance_ms(100);
  EXPECT_FALSE(clear_identity_head_layer(pawn.actor, pawn.body, layer, retire, true));  // waits out 150 ms
  clock.advance_ms(60);
  EXPECT_TRUE(clear_identity_head_layer(pawn.actor, pawn.body, layer, retire, true));
  EXPECT_EQ(layer.stage, u"cleared");
  EXPECT_EQ(layer.component, nullptr);
  EXPECT_EQ(layer.head_index, 255);
}

TEST_F(HeadLayerTest, TheInPlaceIdentityClearsTheLocalLayerFirst) {
  // Without a layer the clear succeeds at once and the in-place identity goes on.
  EXPECT_TRUE(mod->clear_local_identity_head_visual(1));
  EXPECT_EQ(mod->identity.local_identity_head_layer.stage, u"cleared");
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

class LocalHeadVisualTest : public LocalIdentityTest {
 protected:
  // A named identity (3 has a prebaked body) prepared as an overlay.
  void prepare_named_identity() {
    IdentityState& s = mod->identity;
    s.appearance_received = true;
    s.head_index = 3;
    s.body_index = 1;
    s.built_body_index = 1;
    s.built_head_index = 3;
    s.built_armor_index = 0;
    s.identity_generation = 1;
    head_mesh = host->make_mesh(u"SK_Baloro", {{u"Head_Skin", nullptr}, {u"Torso_Cloth", nullptr}});
    IdentityVisualRecord& r = s.local_identity_record;
    r.kind = 2;
    r.prebaked_overlay = 1;
    r.texts[IdentityVisualRecord::kStatus] = u"applied-prebaked";
    r.identity_mesh = head_mesh;
  }
  UObject* head_mesh = nullptr;
};

TEST_F(LocalHeadVisualTest, ANamedIdentityGetsAVerifiedHeadLayerOverTheBody) {
  prepare_named_identity();
  mod->update_local_identity_head_visual();
  const IdentityHeadLayer& layer = mod->identity.local_identity_head_layer;
  ASSERT_EQ(layer.stage, u"layered-player-body-identity-head") << narrow(layer.stage);
  ASSERT_NE(layer.component, nullptr);
  EXPECT_EQ(skeletal_mesh_of_component(layer.component), head_mesh);
  EXPECT_EQ(layer.body, pawn.body);
  // Verified less than 750 ms ago with unchanged inputs: healthy without rebuilding.
  UObject* component = layer.component;
  clock.advance_ms(100);
  mod->update_local_identity_head_visual();
  EXPECT_EQ(layer.component, component);
}

TEST_F(LocalHeadVisualTest, AHeadWithoutBodyNeverCreatesAComponent) {
  mod->identity.appearance_received = true;
  mod->identity.head_index = 0;
  mod->update_local_identity_head_visual();
  EXPECT_EQ(mod->identity.local_identity_head_layer.stage, u"native-mutable-head");
  EXPECT_EQ(mod->identity.local_identity_head_layer.component, nullptr);
}

TEST_F(LocalHeadVisualTest, TheBodyShowingTheIdentityMeshWaits) {
  prepare_named_identity();
  write_object_property(pawn.body, u"SkinnedAsset", head_mesh);
  mod->update_local_identity_head_visual();
  EXPECT_EQ(mod->identity.local_identity_head_layer.component, nullptr);
  EXPECT_EQ(mod->identity.local_identity_head_layer.stage, u"waiting-for-player-body-base");
}

}  // namespace
}  // namespace Brask::Testing
