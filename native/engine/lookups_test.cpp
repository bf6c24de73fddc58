#include "native/engine/lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "native/engine/engine_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "platform/win32/clock.h"
#include "testing/host/engine/engine_host.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;
using Testing::FunctionSpec;

class Lookups : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock_);
  }
  void TearDown() override {
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  Platform::FakeClock clock_;
};

// Two classes share one short name in two packages, so the flag alone decides which is found:
// false gives the Kvo one, true the Angelscript one.
TEST_F(Lookups, ScriptClassesAreCachedAndMissesRetriedAfterTwoSeconds) {
  UClass* kvo = ClassBuilder(u"/Script/Kvo", u"BP_Door_C");
  UClass* as = ClassBuilder(u"/Script/Angelscript", u"BP_Door_C");
  EXPECT_EQ(find_script_class(u"BP_Door_C", false), kvo);
  EXPECT_EQ(find_script_class(u"BP_Door_C", true), as);
  // A full path names its package, so the preference has no say: true still gives the Kvo class.
  EXPECT_EQ(find_script_class(u"/Script/Kvo.BP_Door_C", true), kvo);
  EXPECT_EQ(find_script_class(u"", false), nullptr);

  EXPECT_EQ(find_script_class(u"BP_Later_C", false), nullptr);
  // The class appears only after the miss was remembered. At 1999 ms the old answer still stands,
  // and one more millisecond reaches 2000 and lets the search run again.
  UClass* later = ClassBuilder(u"/Script/Kvo", u"BP_Later_C");
  clock_.advance_ms(1999);
  EXPECT_EQ(find_script_class(u"BP_Later_C", false), nullptr);
  clock_.advance_ms(1);
  EXPECT_EQ(find_script_class(u"BP_Later_C", false), later);

  // A cached class that is gone is searched again in the same call.
  kvo->SetFlags(RF_BeginDestroyed);
  // With the Kvo class being destroyed, the lookup falls back to the other package although the
  // flag asks for Kvo first.
  EXPECT_EQ(find_script_class(u"BP_Door_C", false), as);
  kvo->ClearFlags(RF_BeginDestroyed);
  // A live object that is not a class is passed over.
  StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Script/Kvo"), u"NotAClass");
  EXPECT_EQ(find_script_class(u"NotAClass", false), nullptr);
}

// Each preference keeps its own answers: a miss under one holds back no lookup under the other.
TEST_F(Lookups, AMissUnderOnePreferenceLeavesTheOtherFree) {
  EXPECT_EQ(find_script_class(u"BP_Gate_C", false), nullptr);
  UClass* as = ClassBuilder(u"/Script/Angelscript", u"BP_Gate_C");
  // The miss just stored under false must not be consulted here, or this would return null.
  EXPECT_EQ(find_script_class(u"BP_Gate_C", true), as);
  EXPECT_EQ(find_script_class(u"BP_Gate_C", false), nullptr);  // its own miss still waits
  clock_.advance_ms(2000);
  // Once 2000 ms have passed the search runs again, and the Angelscript class is accepted because
  // no Kvo class has that name.
  EXPECT_EQ(find_script_class(u"BP_Gate_C", false), as);
  // The same rule the other way round: the miss is now stored under true and the hit comes under
  // false, with no time passing between them.
  EXPECT_EQ(find_script_class(u"BP_Wall_C", true), nullptr);
  UClass* kvo = ClassBuilder(u"/Script/Kvo", u"BP_Wall_C");
  EXPECT_EQ(find_script_class(u"BP_Wall_C", false), kvo);
}

TEST_F(Lookups, ComponentsMatchEveryNamePart) {
  Testing::EngineHost host;
  AActor* actor = host.spawn_actor();
  host.add_component(actor, host.static_mesh_component, u"Weapon");
  UObject* body = host.add_component(actor, host.skeletal_mesh_component, u"Mesh_Body0");
  // Parts may sit anywhere in the name and in any order: Mesh_Body0 ends with the first part and
  // begins with the second.
  const std::array<StringType, 2> parts{u"0", u"Mesh"};
  EXPECT_EQ(find_component_by_class_and_name(actor, u"/Script/Engine.SkeletalMeshComponent", parts), body);
  const std::array<StringType, 1> none{u"Nope"};
  EXPECT_EQ(find_component_by_class_and_name(actor, u"/Script/Engine.SkeletalMeshComponent", none), nullptr);
  // With no parts the name filters nothing, so the class alone decides. Weapon is a static mesh
  // component and is not taken.
  EXPECT_EQ(find_component_by_class_and_name(actor, u"/Script/Engine.SkeletalMeshComponent", {}), body);
  EXPECT_EQ(find_component_by_class_and_name(nullptr, u"/Script/Engine.SkeletalMeshComponent", parts), nullptr);
  EXPECT_EQ(find_component_by_class_and_name(actor, u"/Script/Engine.Missing", parts), nullptr);
}

TEST_F(Lookups, LoadedActionAssetsAreFoundByPathIdAndPinned) {
  Testing::EngineHost host;
  UObject* montage = host.make_asset(host.anim_montage, u"/Game/Anim/AM_Roll.AM_Roll");
  // The asset is taken out of the root set first, so that finding it rooted below shows that the
  // lookup itself pinned it.
  montage->GetObjectItem()->ClearRootSet();
  // This asset is loaded and its id is right, but its class is a skeletal mesh, so the last lookup
  // must refuse it.
  UObject* look_alike = host.make_asset(host.skeletal_mesh, u"/Game/Anim/SK_Roll.SK_Roll");
  EXPECT_EQ(find_loaded_action_asset_by_id(0), nullptr);
  EXPECT_EQ(find_loaded_action_asset_by_id(asset_path_id(montage->GetFullName())), montage);
  EXPECT_TRUE(montage->GetObjectItem()->IsRootSet());
  EXPECT_EQ(find_loaded_action_asset_by_id(asset_path_id(look_alike->GetFullName())), nullptr);
}

TEST_F(Lookups, LoadersPinWhatTheyLoadAndTheRegistryServesItsOwnAssets) {
  Testing::EngineHost host;
  UClass* seq = host.anim_sequence;
  // The callback creates the object when the asset is loaded, so nothing exists at this path
  // before the first load call.
  StandIn::AddAsset(u"/Game/Anim/A_Idle.A_Idle", [seq] {
    return StandIn::NewObject(seq, StandIn::GetPackage(u"/Game/Anim/A_Idle"), u"A_Idle", RF_Public);
  });
  UObject* idle = load_soft_object(u"/Game/Anim/A_Idle.A_Idle");
  ASSERT_NE(idle, nullptr);
  // Collection traces from the root set: what the loader pinned survives it.
  StandIn::CollectGarbage();
  EXPECT_TRUE(is_live_object(idle));
  // A false condition gives null even though the object is loaded and live by now.
  EXPECT_EQ(load_soft_object_if(u"/Game/Anim/A_Idle.A_Idle", false), nullptr);
  EXPECT_EQ(load_object_by_soft_path(u""), nullptr);
  EXPECT_EQ(load_soft_object(u"/Game/Anim/Missing.Missing"), nullptr);

  // An asset known to the registry alone: the soft path load fails on it, and the registry lookup,
  // given package and asset name separately, succeeds.
  StandIn::AddRegistryOnlyAsset(u"/Game/UI/W_Chapter.W_Chapter", [seq] {
    return StandIn::NewObject(seq, StandIn::GetPackage(u"/Game/UI/W_Chapter"), u"W_Chapter", RF_Public);
  });
  EXPECT_EQ(try_load_soft_object(u"/Game/UI/W_Chapter.W_Chapter"), nullptr);
  // The package exists, but an empty asset name is refused.
  EXPECT_EQ(load_asset_from_registry(u"/Game/UI/W_Chapter", u""), nullptr);
  UObject* chapter = load_asset_from_registry(u"/Game/UI/W_Chapter", u"W_Chapter");
  ASSERT_NE(chapter, nullptr);
  StandIn::CollectGarbage();
  EXPECT_TRUE(is_live_object(chapter));
}

TEST_F(Lookups, PathRulesAndRecognisers) {
  struct Norm {
    const char16_t* in;
    const char16_t* out;
  };
  // Outer blanks and quotes are trimmed, a class prefix before the quote is dropped, and a
  // subobject after the colon is cut off. A path with no object name repeats its last segment, so
  // /Game/UI/Foo becomes /Game/UI/Foo.Foo. Paths outside /Game, or with nothing after the last
  // slash, give an empty string.
  for (const Norm n : {Norm{u" '/Game/UI/Foo' ", u"/Game/UI/Foo.Foo"}, Norm{u"/Game/A/B.B:Sub", u"/Game/A/B.B"},
                       Norm{u"Texture2D'/Game/T/X.X'", u"/Game/T/X.X"}, Norm{u"/Engine/A/B", u""},
                       Norm{u"/Game/A/", u""}, Norm{u" \t'", u""}})
    EXPECT_EQ(normalize_game_object_path(n.in), n.out) << std::string(n.in, n.in + 3).size();
  struct Safe {
    const char16_t* path;
    bool safe;
  };
  // A path passes when it has a package and an object name around the dot. An empty name on either
  // side, a parent step, a backslash or a colon makes it fail.
  for (const Safe c : {Safe{u"/Game/A/B.B", true}, Safe{u"/Game/A/.B", false}, Safe{u"/Game/A/B.", false},
                       Safe{u"/Game/A/B", false}, Safe{u"/Game/../B.B", false}, Safe{u"/Game/", false},
                       Safe{u"/Game/A\\B.B", false}, Safe{u"/Game/A:B.B", false}})
    EXPECT_EQ(is_safe_game_asset_path(c.path), c.safe);
  // Well formed but too long: 6 + 505 + 2 = 513 characters.
  EXPECT_FALSE(is_safe_game_asset_path(u"/Game/" + StringType(505, u'a') + u".b"));
  EXPECT_TRUE(is_transient_ui_object_name(u"W_Disclaimer_C /Engine/Transient.GameEngine_0:W_Disclaimer_C_0"));
  // The object lies in the transient package, but its class name does not start with W_.
  EXPECT_FALSE(is_transient_ui_object_name(u"UserWidget /Engine/Transient.X"));
  EXPECT_FALSE(is_transient_ui_object_name(u" W_X/Engine/Transient."));

  UObject* client = Testing::make_game_viewport_client();
  EXPECT_TRUE(is_game_viewport_client(client));
  // Changing one byte of the object is enough for it not to be recognised.
  client->Bytes()[938] = 5;
  EXPECT_FALSE(is_game_viewport_client(client));
  // A path size of 41 is refused with an exception, while 32 gives 40, eight bytes more than the
  // path itself.
  FSoftObjectPath::StaticSize = 41;
  EXPECT_THROW(soft_object_pointer_size(), std::runtime_error);
  FSoftObjectPath::StaticSize = 32;
  EXPECT_EQ(soft_object_pointer_size(), 40);
}

// The word is looked for in the class name and each name along the outer
// chain, which is where the full name has it.
TEST_F(Lookups, ASingleNodeInstanceIsTheWordInTheFullName) {
  UObject* package = StandIn::GetPackage(u"/Game/Proxy");
  UClass* single = StandIn::DeclareClass(u"/Script/Engine", u"AnimSingleNodeInstance", UObject::StaticClass());
  UClass* derived = StandIn::DeclareClass(u"/Script/Kvo", u"KvoAnimSingleNodeInstanceChild", single);
  UClass* plain = StandIn::DeclareClass(u"/Script/Kvo", u"KvoAnimInstance", UObject::StaticClass());
  // The class of this outer does not contain the word, so the case that uses it can match only
  // through the outer's name.
  UObject* outer = StandIn::NewObject(plain, package, u"Owner_AnimSingleNodeInstance");
  UObject* plain_outer = StandIn::NewObject(plain, package, u"Owner");
  struct Case {
    const char* what;
    UObject* object;
    bool single;
  };
  const Case cases[] = {
      {"its class", StandIn::NewObject(single, plain_outer, u"Single"), true},
      {"a class named with the word", StandIn::NewObject(derived, plain_outer, u"Derived"), true},
      {"its own name", StandIn::NewObject(plain, plain_outer, u"AnimSingleNodeInstance_3"), true},
      {"an outer's name", StandIn::NewObject(plain, outer, u"Instance"), true},
      {"a part of the word only", StandIn::NewObject(plain, plain_outer, u"AnimSingleNode"), false},
      {"nowhere", StandIn::NewObject(plain, plain_outer, u"Plain"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_anim_single_node_instance(c.object), c.single) << c.what;
    // The answer must also agree with a plain text search of the full name, which ties the walk
    // along the chain to the string it stands for.
    EXPECT_EQ(is_anim_single_node_instance(c.object),
              c.object->GetFullName().find(u"AnimSingleNodeInstance") != StringType::npos)
        << c.what;
  }
  EXPECT_FALSE(is_anim_single_node_instance(nullptr));
}

TEST_F(Lookups, CharacterChainAndNamedArrays) {
  Testing::EngineHost host;
  // One class serves for the state and for both components, because the lookups follow property
  // names from the character to its state and on to the component.
  UClass* state_class = ClassBuilder(u"/Script/Kvo", u"KvoCharacterState")
                            .object(u"AbilitySystemComponent", nullptr)
                            .object(u"InventoryComponent", nullptr)
                            .array(u"Items", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr));
  UClass* character_class = ClassBuilder(u"/Script/Kvo", u"KvoCharacter", Testing::engine_class(u"Actor"))
                                .object(u"m_CharacterState", state_class);
  AActor* character = host.world->SpawnActor(character_class);
  UObject* state = host.make(state_class, u"State");
  UObject* asc = host.make(state_class, u"Asc");
  UObject* inventory = host.make(state_class, u"Inventory");
  *character->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterState") = state;
  *state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = asc;
  *state->GetValuePtrByPropertyNameInChain<UObject*>(u"InventoryComponent") = inventory;
  EXPECT_EQ(find_character_state(character), state);
  EXPECT_EQ(find_ability_system_component(character), asc);
  EXPECT_EQ(find_inventory_component(character), inventory);
  EXPECT_EQ(find_character_state(nullptr), nullptr);

  auto* items = state->GetValuePtrByPropertyNameInChain<FScriptArray>(u"Items");
  items->AddUninitialized(129, 8);
  // Every element matches the name, so the null result below can come only from the count: 129
  // elements are refused and 128 are searched.
  for (int i = 0; i < 129; ++i) static_cast<UObject**>(items->Data)[i] = inventory;
  EXPECT_EQ(find_array_element_by_name(state, u"Items", u"Inventory"), nullptr);
  // Only the count changes; the storage and its pointers stay as they were filled.
  items->ArrayNum = 128;
  EXPECT_EQ(find_array_element_by_name(state, u"Items", u"Inventory"), inventory);
  EXPECT_EQ(find_array_element_by_name(state, u"Items", u""), nullptr);
  EXPECT_EQ(find_array_element_by_name(state, u"AbilitySystemComponent", u"Asc"), nullptr);  // not an array
  items->ArrayNum = 0;
}

TEST_F(Lookups, OverrideMaterialsAreComparedByIdentity) {
  Testing::EngineHost host;
  AActor* actor = host.spawn_actor();
  UObject* mesh = host.add_component(actor, host.skeletal_mesh_component, u"Mesh");
  UObject* red = host.make(host.material, u"MI_Red");
  UObject* blue = host.make(host.material, u"MI_Blue");
  // An identity's handle needs a serial above zero, so the slots get theirs before the identities
  // are made.
  for (UObject* o : {mesh, red, blue}) FUObjectArray::AllocateSerialNumber(o->GetInternalIndex());
  auto* overrides = mesh->GetValuePtrByPropertyNameInChain<FScriptArray>(u"OverrideMaterials");
  overrides->AddUninitialized(2, 8);
  // A null entry in the array must neither match nor stop the search: red is still found behind
  // it.
  static_cast<UObject**>(overrides->Data)[0] = nullptr;
  static_cast<UObject**>(overrides->Data)[1] = red;
  const MaterialIdentityEntry red_entry{make_object_identity(red)};
  const MaterialIdentityEntry blue_entry{make_object_identity(blue)};
  EXPECT_TRUE(override_materials_free_of(mesh, std::span(&blue_entry, 1)));
  EXPECT_FALSE(override_materials_free_of(mesh, std::span(&red_entry, 1)));
  overrides->ArrayNum = 0;
}

TEST_F(Lookups, TheLargestVisibleWindowOfTheProcessWins) {
  Platform::FakeDesktop desktop;
  auto window = [&](std::uint32_t pid, Platform::WindowRect rect, bool visible, std::uint32_t ex_style = 0) {
    Platform::WindowInfo info;
    info.process_id = pid;
    info.rect = rect;
    info.visible = visible;
    info.ex_style = ex_style;
    return desktop.create_window(info);
  };
  // The areas are 100 x 100 = 10000 for the first window and 800 x 600 = 480000 for the next two,
  // which differ only in position.
  const auto small = window(7, {0, 0, 100, 100}, true);
  const auto big = window(7, {0, 0, 800, 600}, true);
  const auto same = window(7, {10, 10, 810, 610}, true);
  // The next three windows cover 4000000 each and would win on size, but one is hidden, one is a
  // tool window and one belongs to process 8.
  window(7, {0, 0, 2000, 2000}, false);
  window(7, {0, 0, 2000, 2000}, true, Platform::kExStyleToolWindow);
  window(8, {0, 0, 2000, 2000}, true);
  ProcessWindowSearch search{7, 0, 0};
  // The result is 1 for rejected windows too, since a Win32 enumeration callback that returns 0
  // ends the enumeration.
  for (auto w : desktop.windows()) EXPECT_EQ(choose_largest_process_window(desktop, w, &search), 1);
  // Equal areas: the one enumerated first stays chosen.
  const auto order = desktop.windows();
  // The expected winner is read from the desktop's own order, so the test does not assume that
  // windows are listed as created.
  const auto first_of_two = std::find_if(order.begin(), order.end(), [&](auto w) { return w == big || w == same; });
  EXPECT_EQ(search.best_window, *first_of_two);
  EXPECT_NE(search.best_window, small);
  EXPECT_EQ(search.best_area, 480000u);
  EXPECT_EQ(choose_largest_process_window(desktop, big, nullptr), 1);
}

}  // namespace
}  // namespace Brask
