#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "native/diagnostics/dumps_test_fixture.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/property_access.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask::Testing {
namespace {

// Adds nothing to DumpsTest; it gives these tests a suite name of their own, apart from
// ComponentDumpTest, which builds on the same fixture with a parameter.
class ProxyDumpsTest : public DumpsTest {};

std::string quoted_name(UObject* o) { return "\"" + narrow(o->GetFullName()) + "\""; }

// A proxy as the spawn leaves it: its body mesh hidden and owner-only, an
// overlay mesh, a health bar, a stray prop, the nameplate and the held weapon.
struct AuditProxy {
  AActor* actor;
  UObject *body, *overlay, *health_bar, *prop, *nameplate, *weapon;
};

TEST_F(ProxyDumpsTest, AuditShowsTheBodyHidesStrayPrimitivesAndLeavesManagedAttachmentsAlone) {
  AActor* actor = spawn_proxy();
  // Braced initialisers are evaluated left to right, so the components are added in the order
  // written. The expected text depends on it: the body must be listed before the overlay.
  AuditProxy p{actor,
               add(actor, skeletal, u"CharacterMesh0"),
               add(actor, skeletal, u"Overlay"),
               add(actor, static_mesh, u"NPCHealthBar_0"),
               add(actor, static_mesh, u"Prop"),
               add(actor, widget, u"Nameplate"),
               add(actor, static_mesh, u"HeldWeapon")};
  // The body, the overlay and the health bar start with flags opposite to what the audit should
  // leave, so a property it fails to write shows up in the checks.
  set_flag(p.body, u"bHiddenInGame", true);
  set_flag(p.body, u"bOnlyOwnerSee", true);
  set_flag(p.overlay, u"bVisible", false);
  set_flag(p.health_bar, u"bOwnerNoSee", true);
  set_flag(p.nameplate, u"bOwnerNoSee", true);
  set_flag(p.weapon, u"bHiddenInGame", true);
  PlayerContext& c = mod->current_player_context();
  // Storing the two pointers in the context is what makes these components managed; without it the
  // audit would treat them like any other component.
  c.proxy_state.nameplate_component = p.nameplate;
  c.weapon_visual.component = p.weapon;
  // The assertions prove that the properties exist and start false; otherwise the later reads of 1
  // could not be put down to the audit.
  for (const char16_t* name : {u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled",
                               u"PrimaryComponentTick.bTickEvenWhenPaused"})
    ASSERT_TRUE(write_bool_property(p.body, name, false)) << narrow(name);
  for (const char16_t* name : {u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled"})
    ASSERT_TRUE(write_bool_property(p.health_bar, name, false)) << narrow(name);
  set_flag(p.body, u"bCastHiddenShadow", true);
  mod->core.update_counter = 5000;

  // First call: no multiplayer debug event yet, so the before-values are listed.
  audit_proxy_visibility_json(*mod, actor);
  const std::string first = narrow(c.visibility_audit_json);
  // The three primitives are the body, the overlay and the health bar; the prop is hidden
  // uncounted and the two managed components are left out. ownerNoSeeBefore stays 0 although the
  // health bar had that flag, since only skeletal components feed the before counters. changed is
  // 2 for the two skeletal ones.
  EXPECT_EQ(first, "{\"primarySkeletalBefore\":{\"name\":" + quoted_name(p.body) +
                       ",\"bHiddenInGame\":true,\"bVisible\":true,\"bOwnerNoSee\":false,\"bOnlyOwnerSee\":true},"
                       "\"primarySkeletalBefore\":{\"name\":" + quoted_name(p.overlay) +
                       ",\"bHiddenInGame\":false,\"bVisible\":false,\"bOwnerNoSee\":false,\"bOnlyOwnerSee\":false},"
                       "\"primitiveComponents\":3,\"skeletalComponents\":2,\"hiddenBefore\":1,\"ownerOnlyBefore\":1,"
                       "\"ownerNoSeeBefore\":0,\"changed\":2}");
  // The body must also come through the primitive pass unhidden, since that search finds skeletal
  // components as well.
  EXPECT_FALSE(flag(p.body, u"bHiddenInGame"));
  EXPECT_FALSE(flag(p.body, u"bOnlyOwnerSee"));
  EXPECT_TRUE(flag(p.body, u"bRenderInMainPass"));
  EXPECT_TRUE(flag(p.overlay, u"bVisible"));
  EXPECT_FLOAT_EQ(field<float>(p.body, u"GlobalAnimRateScale"), 1.0F);
  EXPECT_FALSE(flag(p.body, u"bCastHiddenShadow"));
  // The body mesh ticks again, even while the game is paused.
  for (const char16_t* name : {u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled",
                               u"PrimaryComponentTick.bTickEvenWhenPaused"})
    EXPECT_EQ(read_bool_property(p.body, name), std::optional<std::uint8_t>(1)) << narrow(name);
  // The health bar keeps rendering; its own hidden flag is not its business.
  EXPECT_FALSE(flag(p.health_bar, u"bOwnerNoSee"));
  EXPECT_TRUE(flag(p.health_bar, u"bRenderInMainPass"));
  // The hiding branch would have set bVisible to false, so true shows that the bar never reached
  // it.
  EXPECT_TRUE(flag(p.health_bar, u"bVisible"));
  for (const char16_t* name : {u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled"})
    EXPECT_EQ(read_bool_property(p.health_bar, name), std::optional<std::uint8_t>(1)) << narrow(name);
  // Only the body ticks while paused; a stray prop's ticking is left as it was.
  EXPECT_EQ(read_bool_property(p.health_bar, u"PrimaryComponentTick.bTickEvenWhenPaused"),
            std::optional<std::uint8_t>(0));
  // Nothing in this test sets the prop's tick flags, so 0 is their starting value.
  for (const char16_t* name : {u"PrimaryComponentTick.bCanEverTick", u"PrimaryComponentTick.bStartWithTickEnabled"})
    EXPECT_EQ(read_bool_property(p.prop, name), std::optional<std::uint8_t>(0)) << narrow(name);
  // The prop matches no exception by name or pointer, so it gets the full set of hiding writes.
  EXPECT_TRUE(flag(p.prop, u"bHiddenInGame"));
  EXPECT_FALSE(flag(p.prop, u"bVisible"));
  EXPECT_TRUE(flag(p.prop, u"bOwnerNoSee"));
  // The nameplate and the weapon are their features' to show.
  EXPECT_TRUE(flag(p.nameplate, u"bOwnerNoSee"));
  // The hiding branch sets this flag, so false means that the nameplate never reached it.
  EXPECT_FALSE(flag(p.nameplate, u"bHiddenInGame"));
  EXPECT_TRUE(flag(p.weapon, u"bHiddenInGame"));

  // Second call within 600 ticks of a debug event: only the counters, and the
  // body was already shown.
  mod->diagnostics.last_mp_debug_write_known = true;
  // 5000 - 4500 = 500 ticks, which is not above 600, so the detailed members are left out.
  mod->diagnostics.last_mp_debug_write_tick = 4500;
  audit_proxy_visibility_json(*mod, actor);
  // hiddenBefore and ownerOnlyBefore drop to 0 because the first call already corrected the body.
  // changed stays 2, as a write counts when it succeeds, even if the value was there before.
  EXPECT_EQ(narrow(c.visibility_audit_json),
            "{\"primitiveComponents\":3,\"skeletalComponents\":2,\"hiddenBefore\":0,\"ownerOnlyBefore\":0,"
            "\"ownerNoSeeBefore\":0,\"changed\":2}");
}

TEST_F(ProxyDumpsTest, AuditOfNoProxyOrAProxyWithoutSkeletalMeshes) {
  // With no proxy the summary is a fixed text without counters.
  audit_proxy_visibility_json(*mod, nullptr);
  EXPECT_EQ(narrow(mod->current_player_context().visibility_audit_json), "{\"proxy\":null}");
  AActor* bare = spawn_proxy(u"Bare");
  add(bare, static_mesh, u"Rock");
  mod->diagnostics.last_mp_debug_write_known = true;
  audit_proxy_visibility_json(*mod, bare);
  // The rock is a stray primitive: it raises no counter, so the six totals are all 0 and still
  // present.
  EXPECT_EQ(narrow(mod->current_player_context().visibility_audit_json),
            "{\"primitiveComponents\":0,\"skeletalComponents\":0,\"hiddenBefore\":0,\"ownerOnlyBefore\":0,"
            "\"ownerNoSeeBefore\":0,\"changed\":0}");
}

TEST_F(ProxyDumpsTest, MeshDescriptionGoldenTexts) {
  AActor* actor = spawn_proxy();
  UObject* bare = add(actor, skeletal, u"Bare");
  UObject* full = add(actor, skeletal, u"CharacterMesh0");
  UObject* body = asset(skeletal_mesh, u"Body");
  UObject* bones = asset(skeleton, u"Bones");
  field<UObject*>(body, u"Skeleton") = bones;
  // Only SkinnedAsset is filled while SkeletalMesh stays null, so the asset and its skeleton must
  // appear under the skinned keys, with mesh and meshSkeleton empty.
  field<UObject*>(full, u"SkinnedAsset") = body;
  UObject* instance = StandIn::NewObject(anim_instance, full, u"Anim");
  // With no script instance, this one must show up twice: under its own key and as the fallback
  // animInstance at the end.
  field<UObject*>(full, u"PostProcessAnimInstance") = instance;
  field<std::uint8_t>(full, u"AnimationMode") = 2;
  // One half is exact in a float, so it prints as 0.5 without extra digits.
  field<float>(full, u"GlobalAnimRateScale") = 0.5F;
  set_flag(full, u"bPauseAnims", true);

  const std::string unset_flags =
      ",\"bHiddenInGame\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}"
      ",\"bVisible\":{\"found\":true,\"before\":true,\"set\":false,\"after\":true}"
      ",\"bOwnerNoSee\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}"
      ",\"bOnlyOwnerSee\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}"
      ",\"bCastHiddenShadow\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}";
  // The pause flag is the only one of the three that differs between the two components, so it is
  // the parameter.
  auto anim_flags = [](const char* pause) {
    return std::string(",\"bPauseAnims\":{\"found\":true,\"before\":") + pause + ",\"set\":false,\"after\":" + pause +
           "}"
           ",\"bNoSkeletonUpdate\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}"
           ",\"bEnableUpdateRateOptimizations\":{\"found\":true,\"before\":false,\"set\":false,\"after\":false}";
  };
  const std::string body_name = narrow(body->GetFullName()), bones_name = narrow(bones->GetFullName()),
                    instance_name = narrow(instance->GetFullName());
  struct Row {
    const char* what;
    UObject* mesh;
    std::string want;
  } rows[] = {
      {"no component", nullptr, "{\"mesh\":null}"},
      {"no skinned asset, no animation instance of either kind", bare,
       "{\"mode\":\"local-read\",\"mesh\":\"\",\"skinnedAsset\":\"\",\"meshSkeleton\":\"\",\"skinnedAssetSkeleton\":\"\","
       "\"animClass\":\"\",\"animScriptInstance\":\"\",\"postProcessAnimInstance\":\"\",\"leaderPoseComponent\":\"\","
       "\"masterPoseComponent\":\"\"" + unset_flags + ",\"AnimationMode\":{\"found\":true,\"value\":0}" +
           anim_flags("false") +
           ",\"GlobalAnimRateScale\":{\"found\":true,\"value\":0}"
           ",\"VisibilityBasedAnimTickOption\":{\"found\":true,\"value\":0}}"},
      {"skinned asset with its skeleton, post-process instance only", full,
       "{\"mode\":\"local-read\",\"mesh\":\"\",\"skinnedAsset\":\"" + body_name +
           "\",\"meshSkeleton\":\"\",\"skinnedAssetSkeleton\":\"" + bones_name +
           "\",\"animClass\":\"\",\"animScriptInstance\":\"\",\"postProcessAnimInstance\":\"" + instance_name +
           "\",\"leaderPoseComponent\":\"\",\"masterPoseComponent\":\"\"" + unset_flags +
           ",\"AnimationMode\":{\"found\":true,\"value\":2}" + anim_flags("true") +
           ",\"GlobalAnimRateScale\":{\"found\":true,\"value\":0.5}"
           ",\"VisibilityBasedAnimTickOption\":{\"found\":true,\"value\":0},\"animInstance\":\"" + instance_name +
           "\"}"},
  };
  // The rows write to the same context string one after another, so each call must replace the
  // text and not add to it.
  for (const Row& row : rows) {
    describe_skeletal_mesh_json(*mod, row.mesh);
    EXPECT_EQ(narrow(mod->current_player_context().mesh_description_json), row.want) << row.what;
  }
}

// A name read that faults (the asset's outer in unmapped memory) ends the
// description whole: the members before it, then "exception", nothing of its
// own. The asset's class name is short enough to need no heap memory, so the
// fault's unwinding leaks none.
TEST_F(ProxyDumpsTest, AFaultingNameReadEndsTheMeshDescriptionWithoutAHalfMember) {
  AActor* actor = spawn_proxy();
  UObject* mesh = add(actor, skeletal, u"CharacterMesh0");
  UObject* odd = asset(ClassBuilder(u"/Script/Kvo", u"Odd").get(), u"Odd");
  field<UObject*>(mesh, u"SkinnedAsset") = odd;
  // Kept for the restore below, which has to come before anything else walks the object's outer
  // chain, such as naming it again.
  UObject* outer = odd->OuterPrivate;
  // GetFullName follows the outer, so the fault comes in the middle of the name read, after the
  // asset pointer itself has passed the null check.
  odd->OuterPrivate = reinterpret_cast<UObject*>(std::uintptr_t{0x1000});
  describe_skeletal_mesh_json(*mod, mesh);
  odd->OuterPrivate = outer;
  const std::string text = narrow(mod->current_player_context().mesh_description_json);
  // SkeletalMesh is null and gives the empty mesh member; the asset's name is the next read, so
  // skinnedAsset is missing altogether.
  EXPECT_EQ(text, "{\"mode\":\"local-read\",\"mesh\":\"\",\"exception\":true}");
  EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

// Both texts are made inside steps of the tick (the network tick, the
// animation pass): out of memory they leave no text ("{}" in the multiplayer
// dump) and throw nothing, and once memory is back they are made again.
TEST_F(ProxyDumpsTest, OutOfMemoryTheMeshDescriptionAndTheAuditLeaveNoTextAndThrowNothing) {
  AActor* actor = spawn_proxy();
  UObject* mesh = add(actor, skeletal, u"CharacterMesh0");
  PlayerContext& c = mod->current_player_context();
  struct Row {
    const char* what;
    std::function<void()> step;
    // A reference into the player context, so the row sees what the call leaves there and can
    // prepare the string beforehand.
    std::u16string& text;
  } rows[] = {
      {"mesh description", [&] { describe_skeletal_mesh_json(*mod, mesh); }, c.mesh_description_json},
      {"no mesh", [&] { describe_skeletal_mesh_json(*mod, nullptr); }, c.mesh_description_json},
      {"visibility audit", [&] { audit_proxy_visibility_json(*mod, actor); }, c.visibility_audit_json},
      {"no proxy", [&] { audit_proxy_visibility_json(*mod, nullptr); }, c.visibility_audit_json},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.text.clear();
    row.text.shrink_to_fit();  // so the text must take memory
    // Two characters fit in the string object itself, so no heap block comes back, and a non-empty
    // start shows that the call really cleared the text.
    row.text = u"{}";
    {
      // With the limit at 1 no allocation on this thread succeeds, so even the fixed texts for a
      // null mesh or proxy cannot be made and the fallback clear is reached.
      Testing::RefuseThreadAllocations out_of_memory(1);
      EXPECT_NO_THROW(row.step());
    }
    EXPECT_EQ(narrow(row.text), "");
    row.step();
    // Any valid JSON is enough here; the exact texts are compared in the tests above.
    EXPECT_TRUE(nlohmann::json::accept(narrow(row.text))) << narrow(row.text);
  }
}

TEST_F(ProxyDumpsTest, MeshDescriptionOfAComponentClassWithoutTheFlagsSaysNotFound) {
  AActor* actor = spawn_proxy();
  UObject* rock = add(actor, static_mesh, u"Rock");
  // The description takes any component, so a static mesh component stands in for one that lacks
  // the animation properties.
  describe_skeletal_mesh_json(*mod, rock);
  const std::string text = narrow(mod->current_player_context().mesh_description_json);
  // A missing property prints null for its values, which keeps it apart from a flag that was read
  // as false.
  EXPECT_NE(text.find("\"bPauseAnims\":{\"found\":false,\"before\":null,\"set\":false,\"after\":null}"), std::string::npos);
  EXPECT_NE(text.find("\"AnimationMode\":{\"found\":false,\"value\":null}"), std::string::npos);
  // The search is case-sensitive: postProcessAnimInstance has a capital A and does not match, so
  // only the optional last member could.
  EXPECT_EQ(text.find("animInstance\":"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// The engine's chain with and without its MeshComponent class.
class ComponentDumpTest : public DumpsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The fixture decides by this virtual whether the MeshComponent class exists, so the test
  // parameter switches it on and off.
  bool mesh_component_class() const override { return GetParam(); }
};

TEST_P(ComponentDumpTest, ListsEveryComponentUnderEachClassItDerivesFrom) {
  AActor* actor = spawn_proxy();
  UObject* body = add(actor, skeletal, u"CharacterMesh0");
  UObject* rock = add(actor, static_mesh, u"Rock");
  // A plain actor component derives from none of the mesh, primitive or scene classes, so it may
  // appear only in the last section.
  UObject* plain = add(actor, UActorComponent::StaticClass(), u"Logic");
  mod->current_player_context().proxy.remoteProxyClass = u"BlueprintGeneratedClass /Game/Proxy.Proxy_C";
  auto cls = [](const char* path) {
    const std::u16string wide(path, path + std::strlen(path));
    return narrow(UObjectGlobals::FindObject<UClass>(nullptr, nullptr, wide.c_str())->GetFullName());
  };
  const std::string b = narrow(body->GetFullName()), r = narrow(rock->GetFullName()), l = narrow(plain->GetFullName());
  // Without the class the section keeps its heading, shows null and lists nothing, and the
  // sections after it must be unaffected. Numbers restart in each section, so the rock is 1
  // wherever it follows the body.
  const std::string mesh_section = GetParam() ? "[/Script/Engine.MeshComponent] class=" +
                                                    cls("/Script/Engine.MeshComponent") + "\n  0: " + b + "\n  1: " + r + "\n"
                                              : "[/Script/Engine.MeshComponent] class=null\n";
  const std::string want =
      "# Remote proxy component debug\nproxy=" + narrow(actor->GetFullName()) +
      "\nclass=BlueprintGeneratedClass /Game/Proxy.Proxy_C\n\n"
      "[/Script/Engine.SkeletalMeshComponent] class=" + cls("/Script/Engine.SkeletalMeshComponent") + "\n  0: " + b +
      "\n[/Script/Engine.SkinnedMeshComponent] class=" + cls("/Script/Engine.SkinnedMeshComponent") + "\n  0: " + b +
      "\n" + mesh_section + "[/Script/Engine.PrimitiveComponent] class=" + cls("/Script/Engine.PrimitiveComponent") +
      "\n  0: " + b + "\n  1: " + r + "\n[/Script/Engine.SceneComponent] class=" + cls("/Script/Engine.SceneComponent") +
      "\n  0: " + b + "\n  1: " + r + "\n[/Script/Engine.ActorComponent] class=" + cls("/Script/Engine.ActorComponent") +
      "\n  0: " + b + "\n  1: " + r + "\n  2: " + l + "\n";
  mod->write_proxy_components_dump(actor);
  EXPECT_EQ(file("native-proxy-components.txt"), want);
}

// Runs the test twice, with the parameter false and true.
INSTANTIATE_TEST_SUITE_P(MeshClass, ComponentDumpTest, ::testing::Bool());

TEST_F(ProxyDumpsTest, ComponentDumpNeedsDebugWritesAndAProxy) {
  // Debug writes are on in the fixture, as ComponentDumpTest gets its file without setting them,
  // so here the null proxy alone stops the dump.
  mod->write_proxy_components_dump(nullptr);
  EXPECT_FALSE(exists("native-proxy-components.txt"));
  mod->core.options.debug_writes = false;
  mod->write_proxy_components_dump(spawn_proxy());
  EXPECT_FALSE(exists("native-proxy-components.txt"));
}

// A runtime folder given empty ("-trvoRuntime=") names no folder: no dump may
// fall back on the working folder the game was started in.
TEST_F(ProxyDumpsTest, WithoutARuntimeFolderNoDumpLandsInTheWorkingFolder) {
  Platform::TempFolder cwd;
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // check.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path);
  mod->core.options.runtime_directory.clear();
  // The switches are turned on so that they cannot be what stops the writes; a dump that is off
  // would pass without proving anything about the folder.
  mod->core.options.magic_debug = mod->core.options.ranged_debug = true;
  mod->core.options.anim_feed_trace = true;
  mod->current_player_context().server_timeline.remoteSnapshotSeen = 1;
  mod->current_player_context().movement.remoteSpeed = 100;  // the moving copies too
  AActor* proxy = spawn_proxy();
  mod->write_combat_debug_json();
  mod->write_mp_debug_json(u"snapshot", u"post-remote-update");
  mod->write_locomotion_chain_audit(nullptr);
  mod->write_magic_debug_json();
  mod->write_ranged_debug_json();
  mod->write_proxy_components_dump(proxy);
  mod->trace_anim_feed(u"preHook-feed", asset(anim_instance, u"Anim"), nullptr);
  mod->write_progression_status();
  // Put back before cwd removes its folder at the end of the test; the listing below goes by the
  // folder's path and does not need it to be current.
  std::filesystem::current_path(previous);
  // The names are gathered in one string so that a failure shows which dumps strayed.
  std::string stray;
  for (const auto& entry : std::filesystem::directory_iterator(cwd.path))
    stray += entry.path().filename().string() + " ";
  EXPECT_EQ(stray, "");
}

}  // namespace
}  // namespace Brask::Testing
