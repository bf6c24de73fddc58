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
