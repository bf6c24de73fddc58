#include "native/avatars/visual_trace.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "native/identity/local_identity_support.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

// A stage compare that looked at half the bytes, or past the shorter text, would mistake one stage for another.
TEST(SameTextTest, EqualOnlyForTheSameCharacters) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case cases[] = {
      {u"native-mutable-head", u"native-mutable-head", true},
      {u"native-mutable-head", u"native-mutable-heae", false},
      {u"native-mutable-head", u"native-mutable-hea", false},
      {u"\u0100pplied", u"\u0200pplied", false},
      {u"", u"", true},
      {u"", u"applied", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_text(c.a, c.b), c.same);
    EXPECT_EQ(same_text(c.b, c.a), c.same);
  }
}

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
  EXPECT_EQ(read_bool_property(layer, u"bIgnoreLeaderPoseComponentLOD"), 0);  // the head keeps the body's detail level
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
  for (const bool received : {true, false}) {
    next_row();
    mod->identity.appearance_received = received;
    mod->identity.head_index = received ? 0 : 3;  // a head without an appearance counts as none
    mod->update_local_identity_head_visual();
    EXPECT_EQ(mod->identity.local_identity_head_layer.stage, u"native-mutable-head") << received;
    EXPECT_EQ(mod->identity.local_identity_head_layer.component, nullptr) << received;
  }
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

namespace Brask::Testing {
namespace {

// The build and repair transactions of a layer over a body with a head region.
class HeadTransactionTest : public LocalIdentityTest {
 protected:
  void SetUp() override {
    LocalIdentityTest::SetUp();
    body_mesh = host->make_mesh(u"SK_Body", {{u"Head_Skin", nullptr}, {u"Torso_Cloth", nullptr}});
    other_mesh = host->make_mesh(u"SK_BodyArmored", {{u"Head_Skin", nullptr}, {u"Torso_Plate", nullptr}});
    head_mesh = host->make_mesh(u"SK_Baloro", {{u"Head_Skin", nullptr}, {u"Torso_Cloth", nullptr}});
    body = host->make_component(body_mesh, &owner);
    // Calls the recorder does not watch yet: those of the scene component and those the identity content adds.
    for (const char16_t* f : {u"SetLeaderPoseComponent", u"SetSkeletalMeshAsset", u"SetComponentTickEnabled",
                              u"SetVisibility", u"K2_AttachToComponent"}) {
      UFunction* fn = host->mesh_component->FindFunctionInChain(FName(f));
      ASSERT_NE(fn, nullptr);
      host->recorder.watch(fn);
    }
  }
  bool ensure(std::uint32_t generation = 1) {
    return ensure_identity_head_component(owner, body, head_mesh, 3, generation, cache, layer, retire, u"test");
  }
  bool head_hidden_on_body() const { return host->section_hidden(body, 0, 0); }
  std::size_t layer_components() const {
    std::size_t n = 0;
    for (UObject* c : owner->ActorState.Components) {
      if (c != body && is_live_object(c) && skeletal_mesh_of_component(c) == head_mesh) ++n;
    }
    return n;
  }
  AActor* owner = nullptr;
  UObject* body = nullptr;
  UObject* body_mesh = nullptr;
  UObject* other_mesh = nullptr;
  UObject* head_mesh = nullptr;
  UObject* cache = nullptr;
  IdentityHeadLayer layer;
  std::function<bool(UObject*)> retire = [](UObject*) { return true; };
};

TEST_F(HeadTransactionTest, AFailureAtEachBuildStepIsRolledBackAndRetried) {
  struct Row {
    const char16_t* call;
    const char* stage;  // right after the failing tick
  };
  const Row rows[] = {
      // The rollback's own hide fails too: the layer is kept until its sections can be restored.
      {u"SetVisibility", "identity-owned-sections-restore-pending"},
      {u"K2_AttachToComponent", "identity-head-overlay-attach-failed"},
      {u"SetSkeletalMeshAsset", "identity-head-mesh-post-register-setup-failed"},
      {u"SetLeaderPoseComponent", "identity-head-leader-pose-bind-failed"},
      {u"GetNumLODs", "identity-head-publication-transaction-failed"},
      {u"SetComponentTickEnabled", "identity-head-publication-transaction-failed"},
  };
  for (const Row& row : rows) {
    const std::string name(row.call, row.call + std::char_traits<char16_t>::length(row.call));
    SCOPED_TRACE(name);
    next_row();
    host->recorder.inject(row.call, CallRecorder::Failure::Throw);
    EXPECT_FALSE(ensure());
    EXPECT_EQ(narrow(layer.stage), row.stage);
    EXPECT_FALSE(head_hidden_on_body());
    const bool kept = std::string(row.stage) == "identity-owned-sections-restore-pending";
    if (!kept) {
      EXPECT_EQ(layer.component, nullptr);
      EXPECT_EQ(layer_components(), 0U);
    }
    host->recorder.inject(row.call, CallRecorder::Failure::None);
    clock.advance_ms(kept ? 100 : 400);
    EXPECT_FALSE(ensure());  // 150 ms after a refused restore, 500 ms after a failed build
    clock.advance_ms(200);
    EXPECT_TRUE(ensure());
    EXPECT_EQ(narrow(layer.stage), "layered-player-body-identity-head");
    EXPECT_TRUE(head_hidden_on_body());
    EXPECT_EQ(layer_components(), 1U);
  }
}

TEST_F(HeadTransactionTest, ABodyMeshChangeRepairsInPlaceAndAFailedRepairRestoresTheBody) {
  ASSERT_TRUE(ensure());
  UObject* component = layer.component;
  // A visual-only layer: the body collides, the head over it never does.
  EXPECT_EQ(read_byte_property(component, u"BodyInstance.CollisionEnabled"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(read_byte_property(body, u"BodyInstance.CollisionEnabled"), std::optional<std::uint8_t>(3));
  // Verified less than 750 ms ago: healthy without an engine call.
  host->recorder.clear();
  clock.advance_ms(100);
  EXPECT_TRUE(ensure());
  EXPECT_TRUE(host->recorder.records().empty());
  EXPECT_FALSE(ensure(2));  // another generation is not this layer, even inside the window

  write_object_property(body, u"SkinnedAsset", other_mesh);  // an armor change
  clock.advance_ms(800);
  host->recorder.inject(u"SetComponentTickEnabled", CallRecorder::Failure::Throw);
  EXPECT_FALSE(ensure());
  EXPECT_EQ(narrow(layer.stage), "layered-player-body-identity-head-repairing-in-place");
  EXPECT_FALSE(head_hidden_on_body());
  EXPECT_EQ(layer.component, component);
  host->recorder.inject(u"SetComponentTickEnabled", CallRecorder::Failure::None);
  clock.advance_ms(160);
  // The repair is handed the stored layer.
  EXPECT_TRUE(repair_layered_identity_head(owner, body, cache, layer, retire, u"test repair"));
  EXPECT_EQ(narrow(layer.stage), "layered-player-body-identity-head");
  EXPECT_EQ(layer.component, component);  // repaired, not recreated
  EXPECT_EQ(host->recorder.count(u"SetSkeletalMeshAsset"), 0);
  EXPECT_TRUE(head_hidden_on_body());
  // Back to the first body mesh: repaired in place by the ensure step itself.
  write_object_property(body, u"SkinnedAsset", body_mesh);
  clock.advance_ms(800);
  EXPECT_TRUE(ensure());
  EXPECT_EQ(layer.component, component);
  EXPECT_TRUE(head_hidden_on_body());
  // Nothing changed since: no repair.
  EXPECT_FALSE(repair_layered_identity_head(owner, body, cache, layer, retire, u"test repair"));
  // The layer cleared after those repairs leaves the body's own material overrides alone.
  UObject* own = host->make_material(u"MI_BodyOwn");
  ASSERT_TRUE(call_set_material(body, 0, own));
  EXPECT_TRUE(ensure_native_identity_head(owner, body, 0, layer, retire, u""));
  EXPECT_EQ(host->material_at(body, 0), own);
}

TEST_F(HeadTransactionTest, TheNativePathClearsALayerAndLogsItsStageOnce) {
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(head_hidden_on_body());
  const std::size_t lines = log_lines().size();
  EXPECT_TRUE(ensure_native_identity_head(owner, body, 0, layer, retire, u""));
  EXPECT_EQ(narrow(layer.stage), "native-mutable-head");
  EXPECT_EQ(layer_components(), 0U);
  EXPECT_FALSE(head_hidden_on_body());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ensure_native_identity_head(owner, body, 0, layer, retire, u""));
  std::size_t stage_lines = 0;
  for (std::size_t i = lines; i < log_lines().size(); ++i) {
    if (narrow(log_lines()[i]).find("identity armor layer: native-mutable-head") != std::string::npos) ++stage_lines;
  }
  EXPECT_EQ(stage_lines, 1U);
  EXPECT_FALSE(ensure_native_identity_head(nullptr, body, 0, layer, retire, u""));
  EXPECT_EQ(narrow(layer.stage), "owner-or-base-mesh-pending");
}

TEST_F(HeadTransactionTest, ARefusedRetirementKeepsTheLayerUnchanged) {
  ASSERT_TRUE(ensure());
  UObject* component = layer.component;
  retire = [](UObject*) { return false; };
  EXPECT_FALSE(ensure_native_identity_head(owner, body, 0, layer, retire, u""));
  EXPECT_EQ(narrow(layer.stage), "customization-head-retirement-pending");
  EXPECT_EQ(layer.component, component);
  EXPECT_TRUE(head_hidden_on_body());
}

}  // namespace
}  // namespace Brask::Testing
