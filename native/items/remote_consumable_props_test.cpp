// The remote consumable props: which mesh and socket each interaction gets, when
// the component is made, rebound and shown, and the lines of consumable-prop.log.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/item_catalog.h"
#include "native/engine/property_access.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"
#include "testing/host/engine/engine_host.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::UObject;
using RC::Unreal::StandIn::AddAsset;

constexpr std::uint32_t kApple = catalog_id_of_text("itfo_apple");

// Requires a prop visual row as well, because without one the item could not use its own mesh.
// Returns 0 if no item qualifies, which the caller has to check.
std::uint32_t first_consumable_of_kind(std::uint8_t kind) {
  for (const auto& row : consumable_catalog())
    if (row.kind == kind && consumable_prop_visual_by_id(row.catalog_id) != nullptr) return row.catalog_id;
  return 0;
}

// Drives the update against a host engine with one proxy, one context and a fake clock. The two
// seam functions stand in for the asset cache and the clearing, and count their calls.
class RemotePropTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    // A start well above 0 puts the clock past a fresh record's create time, so the first prop can
    // be made at once.
    clock.set_tick_count_ms(100000);
    host = std::make_unique<Testing::EngineHost>();
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(runtime.path.string());
    proxy = host->spawn_actor();
    mesh = host->add_component(proxy, host->skeletal_mesh_component, u"CharacterMesh0");
    ctx = std::make_unique<PlayerContext>();
    ctx->identity.playerId = 9;
    ctx->proxy.remoteProxy = proxy;
    // The handle must belong to the same actor as the pointer, or the update treats the proxy as
    // gone.
    ctx->proxy.remoteProxyHandle = to_weak_object_handle(proxy);
    mod->core.selected_context = ctx.get();
    apple_mesh = asset(u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple");
    pickaxe = asset(u"/Game/Test/SM_ItMw_2H_Axe_Pickaxe.SM_ItMw_2H_Axe_Pickaxe");
    // Index 0 of family stays null, as kind 0 is the pickaxe; the paths run from SM_Family_1 to
    // SM_Family_5.
    for (std::size_t k = 1; k <= 5; ++k) {
      const std::u16string name = u"SM_Family_" + std::u16string(1, static_cast<char16_t>(u'0' + k));
      family[k] = asset((u"/Game/Test/" + name + u"." + name).c_str());
    }
    // The interaction asset cache and the held-prop clearing as the remote action side keeps them.
    mod->items.remote_prop_seam.mesh = [this](std::uint8_t kind) -> UObject* {
      ++asset_asks;
      // Reads the members at the time of the call, so a test can take a mesh away by setting its
      // member to null.
      return kind == 0 ? pickaxe : kind <= 5 ? family[kind] : nullptr;
    };
    mod->items.remote_prop_seam.clear = [this](bool destroy) {
      ++(destroy ? destroys : hides);
      RemotePropRecord& r = ctx->remote_prop;
      UObject* c = resolve_weak_object_handle(r.component_handle);
      // Touches the component if the handle still leads to it; after a garbage collection the
      // stored pointer may be stale.
      if (c != nullptr && c == r.component) {
        set_component_visible(c, false);
        if (destroy) call_destroy_component(c);
      }
      if (destroy) {
        // Destroying wipes the whole record, the create time included, while hiding keeps the
        // component and just marks it as not shown.
        r = RemotePropRecord{};
      } else {
        r.shown = 0;
      }
    };
  }
  void TearDown() override {
    // The selected context is a raw pointer into ctx, so it is cleared first. The mod goes before
    // the context and the host whose objects it refers to, and the clock source is reset last of
    // these.
    mod->core.selected_context = nullptr;
    mod.reset();
    ctx.reset();
    host.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  UObject* asset(const char16_t* path) {
    UObject* o = host->make_asset(host->static_mesh, path);
    // Registers the object under its path, which is what lets the update load the apple's mesh by
    // that path.
    AddAsset(path, o);
    return o;
  }
  bool update(std::uint8_t kind, std::uint8_t variant, std::uint32_t item, bool visible = true) {
    return mod->update_remote_consumable_prop(mesh, kind, variant, item, visible);
  }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    const auto text = Platform::read_text_file(runtime.path / "consumable-prop.log");
    std::size_t start = 0;
    while (start < text.value.size()) {
      const std::size_t end = text.value.find("\r\n", start);
      std::string line = text.value.substr(start, end - start);
      // Cuts off what stands before the first space, so that lines can be compared exactly. If
      // there is no space, npos + 1 wraps to 0 and the line stays whole.
      lines.push_back(line.substr(line.find(' ') + 1));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  UObject* component() const { return ctx->remote_prop.component; }
  // Reads the property from the engine object, so the checks see what was set there and not what
  // the record claims.
  UObject* static_mesh_of(UObject* c) const {
    return *c->GetValuePtrByPropertyNameInChain<UObject*>(u"StaticMesh");
  }
  UObject* parent_of(UObject* c) const { return *c->GetValuePtrByPropertyNameInChain<UObject*>(u"AttachParent"); }

  Platform::FakeClock clock;
  Platform::TempFolder runtime;
  std::unique_ptr<Testing::EngineHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  std::unique_ptr<PlayerContext> ctx;
  AActor* proxy = nullptr;
  UObject* mesh = nullptr;
  UObject* apple_mesh = nullptr;
  UObject* pickaxe = nullptr;
  std::array<UObject*, 6> family{};
  int asset_asks = 0, destroys = 0, hides = 0;
};

TEST_F(RemotePropTest, EachInteractionGetsItsMeshSocketAndFallback) {
  // The fixture registers no mesh for this potion. Its kind agrees with the visual, so the case
  // covers an item whose own mesh fails to load and which then takes the fallback.
  const std::uint32_t potion = first_consumable_of_kind(kConsumablePotion);
  ASSERT_NE(potion, 0U);
  struct Case {
    const char* name;
    std::uint8_t kind, variant;
    std::uint32_t item;
    int mesh;  // -1 the apple's own mesh, 0 the pickaxe, 1..5 a kind's fallback
    const char16_t* socket;
    std::uint8_t fallback;
    // The log lines joined by a bar; an empty string means that the case does not compare them.
    std::string lines;
  };
  const Case cases[] = {
      {"eating the apple: its own mesh", 4, 1, kApple, -1, u"hand_socket_l", 0,
       "event=prop-rebind interaction=4 visual=1 presentationItemId=" + std::to_string(kApple) +
           " familyFallback=0 socket=hand_socket_l parentBounds=1 boundsScale=2|"
           "event=prop-visible interaction=4 visual=1 presentationItemId=" +
           std::to_string(kApple) + " familyFallback=0 socket=hand_socket_l visible=1 hidden=0"},
      {"drinking variant 0: the potion kind", 5, 0, potion, 3, u"hand_socket_l", 1, ""},
      {"drinking food: the kind's fallback", 5, 4, kApple, 4, u"hand_socket_l", 1, ""},
      {"eating an unknown item: the fallback", 4, 2, 0xFEEDU, 2, u"hand_socket_l", 1, ""},
      {"smoking", 6, 9, kApple, 5, u"hand_socket_l", 1, ""},
      {"mining: the pickaxe, no lines", 2, 7, kApple, 0, u"weapon_rSocket", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh record makes each case create a component of its own, with no wait, as the create
    // time is back at 0.
    ctx->remote_prop = RemotePropRecord{};
    std::filesystem::remove(runtime.path / "consumable-prop.log");
    ASSERT_TRUE(update(k.kind, k.variant, k.item));
    UObject* c = component();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetOuterPrivate(), proxy);
    EXPECT_EQ(static_mesh_of(c), k.mesh < 0 ? apple_mesh : k.mesh == 0 ? pickaxe : family[k.mesh]);
    EXPECT_EQ(parent_of(c), mesh);
    EXPECT_EQ(ctx->remote_prop.socket_name, k.socket);
    EXPECT_EQ(ctx->remote_prop.family_fallback, k.fallback);
    // The record holds 0 for the pickaxe although the case passes the apple's id.
    EXPECT_EQ(ctx->remote_prop.item_id, k.kind == 2 ? 0U : k.item);
    // For the fallbacks and the pickaxe the expected mesh number is also the visual kind. Variant
    // 0 of drinking thus becomes 3, and variant 9 of smoking becomes 5.
    EXPECT_EQ(ctx->remote_prop.visual_kind, k.mesh < 0 ? 1 : k.mesh);
    EXPECT_EQ(read_bool_property(c, u"bVisible"), std::optional<std::uint8_t>(1));
    const auto lines = log();
    if (k.kind == 2) {
      EXPECT_TRUE(lines.empty());
    }
    if (!k.lines.empty()) {
      std::string joined;
      for (const auto& l : lines) joined += (joined.empty() ? "" : "|") + l;
      EXPECT_EQ(joined, k.lines);
    }
  }
}

TEST_F(RemotePropTest, TheDrinkFallbackCarriesItsOwnTransform) {
  // An apple that is drunk does not match visual 4, so the fallback and its transform are used.
  ASSERT_TRUE(update(5, 4, kApple));
  const auto at = read_vector_property(component(), u"RelativeLocation");
  const auto rot = read_vector_property(component(), u"RelativeRotation");
  const auto scale = read_vector_property(component(), u"RelativeScale3D");
  ASSERT_TRUE(at && rot && scale);
  EXPECT_FLOAT_EQ(static_cast<float>(at->GetY()), 1.422525F);
  EXPECT_FLOAT_EQ(static_cast<float>(rot->GetY()), 23.21054F);  // yaw
  EXPECT_FLOAT_EQ(static_cast<float>(rot->GetZ()), -5.95239F);  // roll
  EXPECT_FLOAT_EQ(static_cast<float>(scale->GetX()), 0.901855F);
  // The change of visual kind rebinds the same component, and all three vectors must be written
  // again, or the apple would keep the drink's offset and scale.
  ASSERT_TRUE(update(4, 1, kApple));  // the apple's own row: no offset
  EXPECT_EQ(read_vector_property(component(), u"RelativeLocation")->GetY(), 0);
  EXPECT_EQ(read_vector_property(component(), u"RelativeScale3D")->GetX(), 1);
}

TEST_F(RemotePropTest, SkipsAreLoggedOncePerReasonButUnknownItemsEveryCall) {
  // Item 0 gives two reasons in one call. Each differs from the one before it, so the second call
  // logs both again.
  EXPECT_FALSE(update(4, 1, 0));
  EXPECT_FALSE(update(4, 1, 0));
  EXPECT_EQ(component(), nullptr);
  const std::string unknown = "event=prop-skip reason=item-not-known-yet interaction=4 visual=1 presentationItemId=0";
  const std::string not_loaded = "event=prop-skip reason=mesh-not-loaded interaction=4 visual=1 presentationItemId=0";
  EXPECT_EQ(log(), (std::vector<std::string>{unknown, not_loaded, unknown, not_loaded}));
  // Each failed call asks for hiding, whether or not a component exists.
  EXPECT_EQ(hides, 2);

  // Without a proxy: the raw variant, once while the reason stays.
  std::filesystem::remove(runtime.path / "consumable-prop.log");
  // The handle stays set, but a null pointer is enough to count as no proxy.
  ctx->proxy.remoteProxy = nullptr;
  EXPECT_FALSE(update(5, 0, kApple));
  EXPECT_FALSE(update(5, 0, kApple));
  // The visual is the raw 0 here, because the skip is logged before the variant is normalized; a
  // normalized one would read 3.
  EXPECT_EQ(log(), (std::vector<std::string>{"event=prop-skip reason=no-proxy-or-mesh interaction=5 visual=0 "
                                             "presentationItemId=" + std::to_string(kApple)}));
  // The clearing runs on both calls although the line appears once. The reason has to survive the
  // wiped record for that.
  EXPECT_EQ(destroys, 2);
  EXPECT_EQ(component(), nullptr);

  // Without the kind's fallback mesh.
  std::filesystem::remove(runtime.path / "consumable-prop.log");
  ctx->proxy.remoteProxy = proxy;
  family[2] = nullptr;
  // 0xFEED is 65261 in the lines below. The item is not in the catalog, so the missing fallback
  // leaves no other mesh to use.
  EXPECT_FALSE(update(4, 2, 0xFEEDU));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "event=prop-skip reason=family-mesh-missing interaction=4 visual=2 presentationItemId=65261",
                       "event=prop-skip reason=mesh-not-loaded interaction=4 visual=2 presentationItemId=65261"}));
  // Mining without the pickaxe logs nothing.
  std::filesystem::remove(runtime.path / "consumable-prop.log");
  pickaxe = nullptr;
  EXPECT_FALSE(update(2, 0, 0));
  EXPECT_TRUE(log().empty());
}

TEST_F(RemotePropTest, VisibilityFollowsTheRequestWithOneLineEachWay) {
  // Creates and binds the prop while it is to stay hidden, so the rebind line is not followed by a
  // visible one.
  ASSERT_TRUE(update(4, 1, kApple, false));
  UObject* c = component();
  EXPECT_EQ(read_bool_property(c, u"bVisible"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(log().size(), 1U);  // the rebind only
  ASSERT_TRUE(update(4, 1, kApple, true));
  // The repeated request must add no line; the total of 3 below counts on it, as it does for the
  // repeated hide.
  ASSERT_TRUE(update(4, 1, kApple, true));
  EXPECT_EQ(read_bool_property(c, u"bVisible"), std::optional<std::uint8_t>(1));
  ASSERT_TRUE(update(4, 1, kApple, false));
  ASSERT_TRUE(update(4, 1, kApple, false));
  EXPECT_EQ(read_bool_property(c, u"bHiddenInGame"), std::optional<std::uint8_t>(1));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1].rfind("event=prop-visible ", 0), 0U);
  EXPECT_EQ(lines[2], "event=prop-hidden interaction=4 visual=1 presentationItemId=" + std::to_string(kApple) +
                          " socket=hand_socket_l");
  EXPECT_EQ(component(), c);
  EXPECT_EQ(host->count(u"AddComponentByClass"), 1);
}

TEST_F(RemotePropTest, RebindsOnlyOnAChangeOfItemOrAppearance) {
  ASSERT_TRUE(update(4, 1, kApple));
  UObject* c = component();
  // Later checks compare against this count, so they do not depend on how many attachments the
  // first bind needs.
  const int attaches = host->count(u"K2_AttachToComponent");
  ASSERT_TRUE(update(4, 1, kApple));
  EXPECT_EQ(host->count(u"K2_AttachToComponent"), attaches);
  ++ctx->mutable_state.mutableGeneration;  // a new body: the same prop attached again
  ASSERT_TRUE(update(4, 1, kApple));
  EXPECT_EQ(host->count(u"K2_AttachToComponent"), attaches + 1);
  EXPECT_EQ(component(), c);
  // Drinking variant 3 does not fit the apple's kind, so mesh, visual and fallback flag all change
  // while the component stays.
  ASSERT_TRUE(update(5, 3, kApple));  // another kind: rebound on the same component
  EXPECT_EQ(host->count(u"K2_AttachToComponent"), attaches + 2);
  EXPECT_EQ(static_mesh_of(c), family[3]);
  EXPECT_EQ(component(), c);
}

TEST_F(RemotePropTest, ALostComponentIsMadeAgainAtMostEvery1500Ms) {
  ASSERT_TRUE(update(4, 1, kApple));
  // Destroying and collecting the component behind the mod's back leaves the record with a handle
  // that no longer resolves.
  call_destroy_component(component());
  RC::Unreal::StandIn::CollectGarbage();
  // The clock still reads 100000 and the first component set the next attempt to 101500, so the
  // record is emptied and no component is made.
  EXPECT_FALSE(update(4, 1, kApple));
  EXPECT_EQ(component(), nullptr);
  clock.advance_ms(1499);
  EXPECT_FALSE(update(4, 1, kApple));
  // At 101500 the create time is no longer ahead of the clock, so the limit itself is already
  // allowed.
  clock.advance_ms(1);
  EXPECT_TRUE(update(4, 1, kApple));
  EXPECT_NE(component(), nullptr);
  EXPECT_EQ(host->count(u"AddComponentByClass"), 2);
  // A new proxy actor: the old component does not count.
  AActor* other = host->spawn_actor();
  UObject* other_mesh = host->add_component(other, host->skeletal_mesh_component, u"CharacterMesh0");
  ctx->proxy.remoteProxy = other;
  ctx->proxy.remoteProxyHandle = to_weak_object_handle(other);
  // The second component moved the limit to 103000, which this step reaches exactly.
  clock.advance_ms(1500);
  EXPECT_TRUE(mod->update_remote_consumable_prop(other_mesh, 4, 1, kApple, true));
  EXPECT_EQ(component()->GetOuterPrivate(), other);
}

TEST_F(RemotePropTest, AnyOtherInteractionDestroysTheProp) {
  ASSERT_TRUE(update(4, 1, kApple));
  // Covers the values around the prop kinds 2 and 4 to 6, and the largest uint8_t.
  for (std::uint8_t kind : {0, 1, 3, 7, 9, 255}) {
    SCOPED_TRACE(kind);
    const int before = destroys;
    EXPECT_TRUE(update(kind, 1, kApple));
    // The clearing is asked for on every pass of the loop, also when the first one has already
    // removed the prop.
    EXPECT_EQ(destroys, before + 1);
    EXPECT_EQ(component(), nullptr);
  }
  // The clearing forgot the create time too: a prop comes back at once.
  EXPECT_TRUE(update(4, 1, kApple));
  EXPECT_NE(component(), nullptr);
}

TEST_F(RemotePropTest, EveryFallbackAndThePickaxeWriteTheirTransform) {
  struct Case {
    std::uint8_t kind, variant;
    std::array<double, 9> want;  // location, rotation (pitch, yaw, roll), scale
  };
  // The unknown item forces the fallback in each consumable case, which puts the family transforms
  // to use. The pickaxe is expected with no offset, no turn and scale 1.
  const Case cases[] = {
      {2, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
      {4, 1, {0, 0, -2.026108, 0, 0, 0, 1, 1, 1}},
      {4, 2, {-0.782092, 0.270859, 3.03517, 0, 0, 0, 1, 1, 1}},
      {5, 3, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
      {5, 4, {0.271642, 1.422525, 1.045587, 0.693349, 23.21054, -5.95239, 0.901855, 0.901855, 0.901855}},
      {6, 5, {0, 0, 0, 0, 0, 0, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.variant));
    ctx->remote_prop = RemotePropRecord{};
    ASSERT_TRUE(update(k.kind, k.variant, 0xFEEDU));
    // Walks the nine expected numbers in steps of three, one step for each vector.
    int i = 0;
    for (const char16_t* name : {u"RelativeLocation", u"RelativeRotation", u"RelativeScale3D"}) {
      const auto v = read_vector_property(component(), name);
      ASSERT_TRUE(v.has_value());
      EXPECT_NEAR(v->GetX(), k.want[i], 1e-5);
      EXPECT_NEAR(v->GetY(), k.want[i + 1], 1e-5);
      EXPECT_NEAR(v->GetZ(), k.want[i + 2], 1e-5);
      i += 3;
    }
  }
}

TEST_F(RemotePropTest, AMissingFallbackIsLoggedEvenAfterAShownProp) {
  // A shown prop resets the last skip reason to 0, so both reasons below are new again and get
  // their lines.
  ASSERT_TRUE(update(4, 1, kApple));
  std::filesystem::remove(runtime.path / "consumable-prop.log");
  family[2] = nullptr;
  EXPECT_FALSE(update(4, 2, 0xFEEDU));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "event=prop-skip reason=family-mesh-missing interaction=4 visual=2 presentationItemId=65261",
                       "event=prop-skip reason=mesh-not-loaded interaction=4 visual=2 presentationItemId=65261"}));
  // One hide and no destroy: the failed update keeps the component of the apple.
  EXPECT_EQ(hides, 1);
}

TEST_F(RemotePropTest, TheAttachedOwnMeshIsKeptWithoutLoadingItAgain) {
  ASSERT_TRUE(update(4, 1, kApple));
  const int attaches = host->count(u"K2_AttachToComponent");
  // The asset can no longer be loaded: the prop keeps the mesh it holds.
  AddAsset(u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple", [] { return static_cast<UObject*>(nullptr); });
  // Item and visual are unchanged and the held mesh is its own, so the update must reuse it. A new
  // load would yield null, switch to the fallback and attach again.
  ASSERT_TRUE(update(4, 1, kApple));
  EXPECT_EQ(static_mesh_of(component()), apple_mesh);
  EXPECT_EQ(ctx->remote_prop.family_fallback, 0);
  EXPECT_EQ(host->count(u"K2_AttachToComponent"), attaches);
}

// The remote action machine over the real interaction asset cache and held-prop
// clearing: the prop follows the interaction record, its show window and its end.
class RemotePropMachineTest : public RemotePropTest {
 protected:
  void SetUp() override {
    RemotePropTest::SetUp();
    // An empty seam removes the fixture's two functions, so the mod's own cache and clearing do
    // the work.
    mod->items.remote_prop_seam = RemotePropSeam{};
    InteractionAssetCache& cache = mod->avatars.interaction_assets;
    // The cache is filled by hand: the pickaxe in its own slot, and the fallback of visual kind k
    // in the slot k places after it.
    cache.slots[InteractionAssetCache::kPickaxeSlot].object = pickaxe;
    for (std::uint8_t k = 1; k <= 5; ++k) cache.slots[InteractionAssetCache::kPickaxeSlot + k].object = family[k];
  }
  // The record as the action applier leaves it for a running interaction.
  void interact(std::uint8_t kind, std::uint32_t variant, std::uint32_t item, std::uint64_t started_ms_ago) {
    ctx->action_presentation.actionType = 9;
    ctx->action_presentation.visualPending = 0;
    ctx->action_presentation.visualActive = 1;
    ctx->remote_action.action_interaction = kind;
    ctx->remote_action.action_variant = variant;
    ctx->remote_action.attack_id = item;
    // The start is set back from the fake clock, which places the interaction at a chosen age
    // without moving the time.
    ctx->remote_action.visual_start_tick = Platform::tick_count_ms() - started_ms_ago;
  }
  void machine() { mod->update_remote_action_animation(mesh, 0, false); }
};

// A prop whose mesh cannot be had is only hidden: the held component stays on
// the proxy for the next prop, and no component is destroyed.
TEST_F(RemotePropMachineTest, AMissingMeshHidesTheHeldPropWithoutDestroyingIt) {
  interact(4, 1, kApple, 1000);
  machine();
  UObject* held = component();
  ASSERT_NE(held, nullptr);
  // Empties the slot of visual kind 2 after the apple is already held, so the next update finds
  // neither an own mesh nor a fallback.
  mod->avatars.interaction_assets.slots[InteractionAssetCache::kPickaxeSlot + 2].object = nullptr;
  const int destroyed = host->count(u"K2_DestroyComponent");
  interact(4, 2, 0xFEEDU, 1000);  // an unknown item whose fallback is missing
  machine();
  // The same pointer as before: the component is kept, hidden in the engine and marked as not
  // shown in the record.
  EXPECT_EQ(component(), held);
  EXPECT_EQ(read_bool_property(held, u"bVisible"), std::optional<std::uint8_t>(0));
  EXPECT_EQ(ctx->remote_prop.shown, 0);
  EXPECT_EQ(host->count(u"K2_DestroyComponent"), destroyed);
}

TEST_F(RemotePropMachineTest, TheMachineShowsHidesAndClearsTheHeldProp) {
  // The apple is visible at an age of 1000 ms and hidden at 2100 ms, so its window ends somewhere
  // between the two.
  interact(4, 1, kApple, 1000);  // inside the apple's window
  machine();
  UObject* held = component();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(static_mesh_of(held), apple_mesh);
  EXPECT_EQ(ctx->remote_prop.shown, 1);
  interact(4, 1, kApple, 2100);  // past it: hidden, kept
  machine();
  EXPECT_EQ(component(), held);
  EXPECT_EQ(ctx->remote_prop.shown, 0);
  interact(5, 4, 0xFEEDU, 1000);  // an unknown drink: the cache's water fallback
  machine();
  EXPECT_EQ(static_mesh_of(component()), family[4]);
  EXPECT_EQ(ctx->remote_prop.family_fallback, 1);
  // The first and the last visual kinds have their fallbacks too, never the pickaxe.
  struct Unknown {
    std::uint8_t kind, variant;
    std::size_t visual;
  } unknowns[] = {{4, 1, 1}, {6, 0, 5}};
  // With the pickaxe in the slot just before the fallbacks, an index off by one would show it for
  // visual 1. Kind 6 with variant 0 must arrive at visual 5.
  for (const auto& u : unknowns) {
    interact(u.kind, u.variant, 0xFEEDU, 1000);
    machine();
    EXPECT_EQ(static_mesh_of(component()), family[u.visual]) << u.visual;
  }
  // An interaction that holds no consumable takes the prop off the proxy.
  const int destroyed_before = host->count(u"K2_DestroyComponent");
  interact(3, 0, 0, 1000);
  machine();
  EXPECT_EQ(component(), nullptr);
  // Exactly one more destroy shows that the earlier switches between props reused the component.
  EXPECT_EQ(host->count(u"K2_DestroyComponent"), destroyed_before + 1);
  interact(2, 0, 0, 0);  // mining: the context's pickaxe, always shown
  machine();
  // The pickaxe is also remembered in the context, apart from the mesh the component shows at the
  // moment.
  EXPECT_EQ(ctx->remote_prop.mining_prop_mesh, pickaxe);
  EXPECT_EQ(static_mesh_of(component()), pickaxe);
  EXPECT_EQ(ctx->remote_prop.shown, 1);
  // The interaction ends: the real clearing destroys the component and forgets
  // the record, but not the cache's pickaxe.
  const int destroyed = host->count(u"K2_DestroyComponent");
  ctx->action_presentation.actionType = 0;
  machine();
  EXPECT_EQ(host->count(u"K2_DestroyComponent"), destroyed + 1);
  EXPECT_EQ(component(), nullptr);
  EXPECT_EQ(ctx->remote_prop.component_handle, 0U);
  EXPECT_EQ(ctx->remote_prop.prop_mesh, nullptr);
  EXPECT_EQ(ctx->remote_prop.next_create_ms, 0);
  // The clearing resets the component fields and the create time but has to keep the remembered
  // pickaxe.
  EXPECT_EQ(ctx->remote_prop.mining_prop_mesh, pickaxe);
  EXPECT_EQ(destroys + hides, 0);  // the test's own clearing is not in play
}

}  // namespace
}  // namespace Brask
