/*
 * Checks head slot classification, section hiding, material reads and writes, tattoo tables,
 * identity options and layer checks with Google Test. Most cases build meshes, components and
 * materials through the fixture's host, call the function under test, then compare its result with
 * what the host holds. The host's store can override counts or refuse options, and its recorder
 * counts engine calls, so a test can prove that a refusal came before a write. Path and tattoo
 * table cases need no fixture. Tests that destroy an actor also collect garbage before they go on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "native/core/wide_text.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/property_access.h"
#include "native/identity/customization_test_fixture.h"

namespace Brask::Testing {
namespace {

class MeshTest : public CustomizationTest {
 protected:
  // The position of a pair in the list is its slot index, which the tests then use for bits and
  // sections. The owner lands in the fixture's field, so a second call in one test replaces the
  // actor kept from the first.
  UObject* component_with(std::vector<std::pair<std::u16string, UObject*>> slots, int32 lods = 2) {
    return host->make_component(host->make_mesh(u"SK_Mesh", std::move(slots), lods), &owner);
  }
  UObject* plain(const char16_t* name) { return host->make_material(name); }
  AActor* owner = nullptr;
};

TEST_F(MeshTest, ClassifiesHeadSlotsWithTheMaterialNameFallback) {
  UObject* c = component_with({{u"Head_Skin", plain(u"M_A")},
                               {u"Body_Armor", plain(u"M_B")},
                               {u"Material_3", plain(u"MI_Face_Skin")},
                               {u"HeadGear", plain(u"M_C")},
                               {u"Ponytail", plain(u"M_D")}});
  const HeadSlotClassification k = classify_head_slots(c);
  EXPECT_EQ(k.slot_count, 5);
  // Slot 0 counts by its own name and slot 2 by its material, since Material_3 tells nothing but
  // MI_Face_Skin does. HeadGear at 3 and Ponytail at 4 stay out, which leaves 2 of 5.
  EXPECT_EQ(k.head_slot_count, 2);
  EXPECT_TRUE(k.head_slots.test(0));
  EXPECT_TRUE(k.head_slots.test(2));
  EXPECT_EQ(k.material_name_matches, 1);
  EXPECT_EQ(k.conflicts, 1);
  EXPECT_EQ(k.valid_split, 1);
  const HeadRegionSlots b = classify_head_region_slots(c);
  EXPECT_TRUE(b.head_slots.test(0));
  EXPECT_FALSE(b.head_slots.test(2));  // no material fallback on the body side
  EXPECT_TRUE(b.head_slots.test(4));   // ponytail counts only here
  EXPECT_EQ(b.valid_split, 1);
}

TEST_F(MeshTest, AllHeadSlotsOrBadCountsGiveNoSplit) {
  // Both slots are head, so hiding the rest would hide nothing. The classifier reports no valid
  // split and the isolation must refuse with its set still empty.
  UObject* all_head = component_with({{u"Head", plain(u"M_A")}, {u"Eyes", plain(u"M_B")}});
  EXPECT_EQ(classify_head_slots(all_head).valid_split, 0);
  SectionSet set;
  EXPECT_FALSE(isolate_head_sections(all_head, set));
  EXPECT_TRUE(set.empty());
  // Neither a mesh without slots nor one with 300 is classified. The count comes back as 0 instead
  // of being cut to a limit, so callers can't work on part of a mesh.
  for (int32 n : {0, 300}) {
    host->store->count_override = n;
    EXPECT_EQ(classify_head_slots(all_head).slot_count, 0);
    EXPECT_EQ(classify_head_region_slots(all_head).slot_count, 0U);
  }
}

TEST_F(MeshTest, IsolatesAndRestoresHeadSections) {
  UObject* c = component_with({{u"Head", plain(u"M_A")}, {u"Body", plain(u"M_B")}, {u"Legs", plain(u"M_C")}}, 2);
  SectionSet set;
  ASSERT_TRUE(isolate_head_sections(c, set));
  // The arguments are slot, then LOD. The head at slot 0 stays visible, while slots 1 and 2 are
  // hidden on both LODs.
  EXPECT_FALSE(host->section_hidden(c, 0, 1));
  EXPECT_TRUE(host->section_hidden(c, 1, 0));
  EXPECT_TRUE(host->section_hidden(c, 2, 1));
  // The set is indexed the other way round: the row is the LOD and the bit is the slot, so this is
  // slot 2 at LOD 1.
  EXPECT_TRUE(set.rows[1].test(2));
  // The mesh now has one LOD: row 1 is cleared without writes.
  host->store->lod_override = 1;
  EXPECT_TRUE(restore_hidden_sections(c, set));
  EXPECT_FALSE(host->section_hidden(c, 1, 0));
  // Slot 1 at LOD 1 is still hidden in the host because the restore made no call for a LOD the
  // mesh no longer has. It still succeeds, as nothing is left there to restore.
  EXPECT_TRUE(host->section_hidden(c, 1, 1));
}

TEST_F(MeshTest, UnknownLodCountTouchesNothing) {
  UObject* c = component_with({{u"Head", plain(u"M_A")}, {u"Body", plain(u"M_B")}}, 2);
  // A reported count of 9 is not accepted, so the function gives no count at all. Isolation needs
  // that number to know which rows to write and must stop before its first call.
  host->store->lod_override = 9;
  EXPECT_FALSE(get_component_lod_count(c));
  SectionSet set;
  // Drops the calls recorded so far, so the zero below speaks for the isolation attempt alone.
  host->recorder.clear();
  EXPECT_FALSE(isolate_head_sections(c, set));
  EXPECT_EQ(host->recorder.count(u"ShowMaterialSection"), 0);
}

TEST_F(MeshTest, HidesTheBodyHeadRegionAndForgetsAGoneComponent) {
  UObject* c = component_with({{u"Face", plain(u"M_A")}, {u"Torso", plain(u"M_B")}}, 2);
  SectionSet set;
  // This is the mirror of isolation: the head slot is hidden on both LODs and the torso stays
  // visible.
  hide_head_region_on_body(c, set);
  EXPECT_TRUE(host->section_hidden(c, 0, 0));
  EXPECT_TRUE(host->section_hidden(c, 0, 1));
  EXPECT_FALSE(host->section_hidden(c, 1, 0));
  // Destroying the owner and collecting garbage makes the component unusable. A restore then fails
  // but keeps its record, and a separate call is needed to drop the record once the component is
  // known to be gone.
  StandIn::DestroyActor(owner);
  StandIn::CollectGarbage();
  EXPECT_FALSE(restore_hidden_sections(c, set));
  EXPECT_FALSE(set.empty());
  EXPECT_TRUE(forget_hidden_sections_of_gone_component(c, set));
  EXPECT_TRUE(set.empty());
}

TEST_F(MeshTest, FailedHideRollsBackWhatItHid) {
  // One LOD and one head slot mean a single section to hide, so the first visibility read is the
  // one before the hide and the second is the check after it.
  UObject* c = component_with({{u"Face", plain(u"M_A")}, {u"Torso", plain(u"M_B")}}, 1);
  SectionSet set;
  // Reads succeed before the hide and fail in the check afterwards.
  int calls = 0;
  // Call 1 answers that the section is shown, which lets the hide go ahead. From call 2 on the
  // hook throws, so neither the check nor the rollback can learn the section's state.
  set_native(c->GetClassPrivate()->FindFunctionInChain(FName(u"IsMaterialSectionShown")), [&calls](Call& call) {
    ++calls;
    if (calls > 1) throw std::runtime_error("engine fault");
    call.set_bool(u"ReturnValue", true);
  });
  hide_head_region_on_body(c, set);
  EXPECT_TRUE(set.rows[0].test(0));  // the restore could not confirm it, so the bit stays for later
}

TEST_F(MeshTest, OverrideMaterialsAreClearedThroughTheEnginesAllocator) {
  UObject* c = component_with({{u"A", plain(u"M_A")}, {u"B", plain(u"M_B")}});
  ASSERT_TRUE(set_component_material(c, 1, plain(u"M_X")));
  OverrideClearResult r;
  EXPECT_TRUE(clear_component_override_materials(c, r));
  EXPECT_EQ(r.slot_count, 2U);
  // Both slots count as cleared although just slot 1 was given an override above.
  EXPECT_EQ(r.cleared, 2U);
  EXPECT_EQ(read_array_count_property(c, u"OverrideMaterials"), 0);
  // 300 override entries are refused before any write.
  auto* array = c->GetValuePtrByPropertyNameInChain<FScriptArray>(u"OverrideMaterials");
  // The new entries start as raw memory. The returned index is where they begin, so the fill below
  // starts at that index times 8 bytes and turns all 300 into null pointers.
  const int32 first = array->AddUninitialized(300, 8, 8);
  std::memset(static_cast<uint8*>(array->GetData()) + first * 8, 0, 300 * 8);
  host->recorder.clear();
  EXPECT_FALSE(clear_component_override_materials(c, r));
  EXPECT_EQ(host->recorder.count(u"SetMaterial"), 0);
  array->Empty();
}

TEST_F(MeshTest, SlotNamesAndMaterialReads) {
  UObject* a = plain(u"M_A");
  // The second slot has a null material on purpose, to tell an empty slot from a failed read.
  UObject* c = component_with({{u"Skin", a}, {u"Cloth", nullptr}});
  EXPECT_EQ(get_component_material_slot_names(c), (std::vector<std::u16string>{u"Skin", u"Cloth"}));
  EXPECT_EQ(get_component_material_count(c), 2);
  // The flag says whether the read worked, and the pointer may be null even then. Slot 1 gives
  // null with true, while indexes 256 and -1 give false.
  EXPECT_EQ(get_component_material(c, 0), (std::pair<UObject*, bool>{a, true}));
  EXPECT_EQ(get_component_material(c, 1), (std::pair<UObject*, bool>{nullptr, true}));
  EXPECT_FALSE(get_component_material(c, 256).second);
  EXPECT_FALSE(get_component_material(c, -1).second);
  EXPECT_EQ(skeletal_mesh_of_component(c), read_object_property(c, u"SkinnedAsset"));
}

// Both material reads take a "GetMaterial" of at most 128 bytes of parameters.
TEST_F(MeshTest, MaterialReadsRefuseAGetMaterialOverItsBlockBound) {
  UObject* a = plain(u"M_A");
  struct Row {
    const char16_t* name;
    int32 pad_at;  // the block ends one byte after it
    bool read;
  };
  // The pad byte sets the block size: at 127 the block is 128 bytes and is accepted, at 128 it is
  // 129 bytes and is refused.
  for (const Row& r : {Row{u"FitsTheBound", 127, true}, Row{u"OneByteOver", 128, false}}) {
    UClass* cls = ClassBuilder(u"/Script/Kvo", r.name)
                      .function(u"GetMaterial",
                                FunctionSpec()
                                    .param<FIntProperty>(u"ElementIndex")
                                    .ret_object(UObject::StaticClass())
                                    .at(r.pad_at)
                                    .param<FByteProperty>(u"Pad"),
                                [a](Call& c) { c.ret(a); });
    UObject* c = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test/Bound"), r.name);
    // Proves the premise first. With another layout the refusal below could come from something
    // other than the size.
    ASSERT_EQ(c->GetFunctionByNameInChain(u"GetMaterial")->GetParmsSize(), r.pad_at + 1);
    // The two readers report a refusal differently: this one returns null, the other clears its
    // flag.
    EXPECT_EQ(get_component_material_object(c, 0), r.read ? a : nullptr) << r.pad_at;
    EXPECT_EQ(get_component_material(c, 0).second, r.read) << r.pad_at;
  }
}

// ---- Materials ----

class MaterialTest : public CustomizationTest {};

TEST_F(MaterialTest, SkinSlotsByWordsAndAncestry) {
  // MI_L1 sits directly under the master, so each further level adds one ancestor. After the loop
  // chain is MI_L7 with the master as its seventh ancestor, the deepest case here that still
  // counts as skin.
  UObject* m = host->skin_master;
  UObject* chain = host->make_material(u"MI_L1", m);
  for (int i = 2; i <= 7; ++i) {
    const std::u16string name = u"MI_L" + to_u16(std::to_string(i));
    chain = host->make_material(name.c_str(), chain);
  }
  UObject* eighth = host->make_material(u"MI_L8", chain);  // the master is its eighth ancestor
  UObject* charm = host->make_material(u"MI_Charm_Skin", m);
  UObject* loose = host->make_material(u"MI_Torso");
  UObject* plain = host->make_material(u"MI_Skin_Plain", m);  // skin, but of no region its name tells
  struct Case {
    const char16_t* slot;
    UObject* material;
    SkinSlotClass want;
  };
  // The expected values are 1 for head, 2 for body, 3 for legs and 0 for no skin slot. Slot has no
  // region word, so the material's name decides: MI_Charm_Skin gives 2 and MI_Skin_Plain gives 0.
  // EyeHead and Pants stay 0 despite the skin ancestry, and Torso is 0 because its material lacks
  // it.
  const Case cases[] = {
      {u"Body", chain, 2},     {u"Body", eighth, 0},     {u"Slot", charm, 2},  {u"Head", chain, 1},
      {u"Legs", chain, 3},     {u"EyeHead", chain, 0},   {u"Torso", loose, 0}, {u"Pants", chain, 0},
      {u"Body", nullptr, 0},   {u"Slot", plain, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_customization_material_slot(c.slot, c.material), c.want);
}

TEST_F(MaterialTest, StaticSwitchIsReadNeverWritten) {
  UObject* m = host->skin_master;
  UObject* mid_level = host->make_material(u"MI_Mid", m);
  UObject* leaf = host->make_material(u"MI_Leaf", mid_level);
  // False and no value differ: false means the walk reached the master and found no override, no
  // value means the material does not descend from it.
  EXPECT_EQ(read_skin_tattoo_static_switch(leaf), false);  // reaches the master without an override
  host->add_static_switch(leaf, true, false);              // not overriding: ignored
  host->add_static_switch(mid_level, true, true);
  // The entry on the leaf is skipped because it does not override, so the walk goes on to the
  // parent and takes its true.
  EXPECT_EQ(read_skin_tattoo_static_switch(leaf), true);
  // The setter's result follows the read: 0x101 where the switch reads true, 0 where it can't be
  // read.
  EXPECT_EQ(set_skin_tattoo_static_switch(leaf), 0x101);
  UObject* unrelated = host->make_material(u"M_Unrelated");
  EXPECT_EQ(read_skin_tattoo_static_switch(unrelated), std::nullopt);
  EXPECT_EQ(set_skin_tattoo_static_switch(unrelated), 0);
}

TEST_F(MaterialTest, InstanceOfAnInstanceComesFromItsParentWithItsOverrides) {
  UObject* skin = host->make_material(u"MI_Skin_Body", host->skin_master);
  UObject* c = host->make_component(host->make_mesh(u"SK", {{u"Body", skin}}));
  // Shared by both creations below, so it ends at 2. The number passed before it forms the end of
  // the instance's name.
  std::uint64_t created = 0;
  UObject* first = create_customization_material_instance(c, skin, 1, created);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), u"Brask_Customization_1");
  // Made transient: never saved with the component it is shown on.
  EXPECT_TRUE(first->HasAnyFlags(RF_Transient));
  EXPECT_NE(first->GetOuterPrivate(), c);
  ASSERT_TRUE(set_material_scalar_parameter(first, u"Tatto Color Intensity", 0.8F));
  UObject* second = create_customization_material_instance(c, first, 2, created);
  ASSERT_NE(second, nullptr);
  // The source was itself an instance, yet the new one hangs under the original skin and not under
  // the first. The chain therefore doesn't grow with repeated edits, and the 0.8 has to be carried
  // over as an override.
  EXPECT_EQ(read_object_property(second, u"Parent"), skin);
  EXPECT_NEAR(*call_get_material_scalar_parameter(second, u"K2_GetScalarParameterValue", u"Tatto Color Intensity"),
              0.8F, 1e-6);
  EXPECT_EQ(created, 2U);
  // A parameter the material does not have fails at the readback.
  EXPECT_FALSE(set_material_scalar_parameter(second, u"No Such Parameter", 1.0F));
  EXPECT_FALSE(set_material_scalar_parameter(second, u"Tatto Color Intensity", std::nanf("")));
  // A value already within 0.0001 counts as written without a call.
  host->recorder.clear();
  // The distance is 0.80005 - 0.8 = 0.00005, half the tolerance, so success is reported with no
  // engine call.
  EXPECT_TRUE(set_material_scalar_parameter(second, u"Tatto Color Intensity", 0.80005F));
  EXPECT_EQ(host->recorder.count(u"SetScalarParameterValue"), 0);
}

TEST(AssetPaths, MatchIgnoringAsciiCaseOrByZeroObject) {
  const std::u16string a = u"/Game/Chars/SK_Body.SK_Body";
  EXPECT_TRUE(asset_paths_match(a, u"/Game/chars/sk_body.SK_BODY", false));
  EXPECT_FALSE(asset_paths_match(std::nullopt, a, true));
  // The last argument allows an object name of 0 in place of the asset's own. The package part
  // before the dot must still match, which is why the Other path fails.
  EXPECT_TRUE(asset_paths_match(std::u16string(u"/Game/Chars/SK_Body.0"), a, true));
  EXPECT_FALSE(asset_paths_match(std::u16string(u"/Game/Chars/SK_Body.0"), a, false));
  EXPECT_FALSE(asset_paths_match(std::u16string(u"/Game/Other/SK_Body.0"), a, true));
}

TEST(TattooTable, RowsAndPaths) {
  EXPECT_EQ(tattoo_mask_path(2, 1),
            u"/Game/Assets/Characters/Humans/Tattos/Novice/T_SC_Tattoos_Novice2_Head_MASK.T_SC_Tattoos_Novice2_Head_MASK");
  // The first argument is the preset, counted from 1, and the second the region, where 1 is the
  // head and 3 the legs. A preset without a mask for a region gives an empty path, as does preset
  // 12, past the last.
  EXPECT_EQ(tattoo_mask_path(1, 1), u"");
  EXPECT_EQ(tattoo_mask_path(1, 3),
            u"/Game/Assets/Characters/Humans/Tattos/Novice/T_SC_Tattoos_Novice1_Legs_MASK.T_SC_Tattoos_Novice1_Legs_MASK");
  EXPECT_EQ(tattoo_mask_path(11, 1),
            u"/Game/Assets/Characters/Humans/Tattos/Guru/T_SC_Tattoos_CorKalom_Head_MASK.T_SC_Tattoos_CorKalom_Head_MASK");
  EXPECT_EQ(tattoo_mask_path(12, 1), u"");
  // The table counts from 0, so index 10 is the preset that the path function calls 11.
  EXPECT_STREQ(tattoo_preset_table()[10].id, "yberion");
  EXPECT_FLOAT_EQ(srgb_byte_to_linear(0), 0.0F);
  EXPECT_FLOAT_EQ(srgb_byte_to_linear(255), 1.0F);
  // 10 / 255 is about 0.0392, below the sRGB threshold of 0.04045, so the linear part of the curve
  // applies and gives about 0.003035.
  EXPECT_NEAR(srgb_byte_to_linear(10), 10 / 255.0 / 12.92, 1e-7);
}

// ---- Head mask diagnostic ----

TEST_F(MeshTest, HeadMaskDiagnosticIsWrittenOncePerKey) {
  reset_identity_head_mask_diagnostic_keys();
  UObject* head = component_with({{u"Head", plain(u"M_A")}});
  // The body gets an actor of its own, so destroying that actor leaves the head component alive.
  AActor* body_owner = nullptr;
  UObject* body = host->make_component(host->make_mesh(u"SK_Body", {{u"Body", nullptr}}), &body_owner);
  StandIn::DestroyActor(body_owner);
  StandIn::CollectGarbage();
  log_identity_head_mask_diagnostic(head, body, 1, 2, nullptr);
  log_identity_head_mask_diagnostic(head, body, 1, 2, nullptr);
  auto blocks = [&] {
    const auto lines = log_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::u16string& l) { return l.rfind(u"identity-head-mask-diagnostic: ", 0) == 0; });
  };
  EXPECT_EQ(blocks(), 1);
  const auto lines = log_lines();
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::u16string& l) {
    return l.rfind(u"identity-head-mask-diagnostic: publication-failed binding=", 0) == 0;
  });
  ASSERT_NE(first, lines.end());
  // The body's mesh name is empty between the two colons because its component is gone; the
  // numbers 1 and 2 from the call follow.
  EXPECT_NE(first->find(u":SK_Mesh::1:2 | mesh=SkeletalMeshComponent "), std::u16string::npos);
  // One line per slot, none past the count.
  EXPECT_TRUE(first->ends_with(u"CharacterMesh0 materials=1 lods=2 | 0 slot=Head material=M_A parent=<unavailable>"
                               u" | mesh=<unavailable> materials=-1 lods=-1"))
      << std::string(first->begin(), first->end());
  for (std::uint32_t i = 0; i < 128; ++i) log_identity_head_mask_diagnostic(head, body, 2, i, u"repair-failed");
  log_identity_head_mask_diagnostic(head, body, 1, 2, nullptr);
  // The first key gave 1 block and the 128 new keys gave 128. The last call repeats the first key
  // and is written again, making 130, so the memory of keys is bounded and an old key can come
  // back.
  EXPECT_EQ(blocks(), 130);
  // A live component without materials writes its count and no slot line.
  AActor* bare_owner = nullptr;
  UObject* bare = host->make_component(host->make_mesh(u"SK_Bare", {}), &bare_owner);
  log_identity_head_mask_diagnostic(head, bare, 3, 4, nullptr);
  const auto after = log_lines();
  const auto bare_block = std::find_if(after.begin(), after.end(), [](const std::u16string& l) {
    return l.rfind(u"identity-head-mask-diagnostic: ", 0) == 0 && l.find(u":3:4 ") != std::u16string::npos;
  });
  ASSERT_NE(bare_block, after.end());
  // Searches from the end, since the body part comes after the head part. No separator may follow
  // it, because a slot entry would start with one.
  const auto at = bare_block->rfind(u" materials=0 lods=");
  ASSERT_NE(at, std::u16string::npos) << std::string(bare_block->begin(), bare_block->end());
  EXPECT_EQ(bare_block->find(u" | ", at), std::u16string::npos) << std::string(bare_block->begin(), bare_block->end());
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// Supplies a data object and a customizable instance to the identity tests. Both are put in the
// root set, so a garbage collection can't take them while the raw pointers here are in use.
class IdentityDefinitionTest : public CustomizationTest {
 protected:
  void SetUp() override {
    CustomizationTest::SetUp();
    data = StandIn::NewObject(host->data_object, StandIn::GetPackage(u"/Game/Test/Data"), u"Data");
    data->GetObjectItem()->SetRootSet();
    instance = StandIn::NewObject(host->customizable_instance, StandIn::GetPackage(u"/Game/Test/Coi"), u"Coi");
    instance->GetObjectItem()->SetRootSet();
  }
  UObject* data = nullptr;
  UObject* instance = nullptr;
};

TEST_F(IdentityDefinitionTest, SelectsTheHeadOptionAndReadsItBack) {
  // Starts with leftover text to show that the call replaces it. The failing call with index 77
  // must likewise leave an empty string, not the last head.
  RC::StringType out = u"stale";
  ASSERT_TRUE(mod->apply_identity_definition(data, instance, 0, out));
  EXPECT_EQ(out, u"Head_01");
  EXPECT_EQ(host->store->options[instance][u"Head"], u"Head_01");
  EXPECT_FALSE(mod->apply_identity_definition(data, instance, 77, out));
  EXPECT_EQ(out, u"");
  EXPECT_FALSE(mod->apply_identity_definition(nullptr, instance, 0, out));
  host->store->refuse_options = true;
  // Removes the Head_01 chosen earlier. If it stayed, the readback could find the wanted value
  // even though the new write was refused.
  host->store->options[instance].clear();
  EXPECT_FALSE(mod->apply_identity_definition(data, instance, 0, out));
}

TEST_F(IdentityDefinitionTest, PrebakedBodiesKeepTheCurrentHead) {
  RC::StringType out;
  // The rest depends on identity 3 having a body, so the test stops here if the table changes.
  ASSERT_TRUE(identity_has_body(3));
  EXPECT_TRUE(mod->apply_identity_definition(data, instance, 3, out));
  // With no head option stored, a fixed placeholder is reported. Once Head_07 is stored, the same
  // call reports that one and leaves the choice alone.
  EXPECT_EQ(out, u"<identity-definition>");
  host->store->options[instance][u"Head"] = u"Head_07";
  EXPECT_TRUE(mod->apply_identity_definition(data, instance, 3, out));
  EXPECT_EQ(out, u"Head_07");
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

class LayerTest : public CustomizationTest {};

TEST_F(LayerTest, IdentityHeadLayerShowsOnlyItsHeadAndFollowsItsParent) {
  AActor* owner = nullptr;
  UObject* body = host->make_component(host->make_mesh(u"SK_Body", {{u"Body", nullptr}}), &owner);
  // One head slot and one other slot are needed, or isolation would find no valid split and hide
  // nothing.
  UObject* head_mesh = host->make_mesh(u"SK_Head", {{u"Head", nullptr}, {u"Torso", nullptr}}, 1);
  UObject* head = StandIn::AddComponent(owner, host->mesh_component, u"IdentityHead");
  *head->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = head_mesh;
  write_object_property(head, u"LeaderPoseComponent", body);
  write_object_property(head, u"AttachParent", body);
  SectionSet set;
  ASSERT_TRUE(isolate_head_sections(head, set));
  EXPECT_TRUE(verify_identity_head_layer(head, owner, body, head_mesh));
  EXPECT_FALSE(verify_armor_layer(head, owner, body, head_mesh));  // the armor layer hides the head instead
  // Breaking the leader pose alone is enough to fail the check, although the attachment, mesh and
  // hidden sections are unchanged.
  clear_object_property_by_name(head, u"LeaderPoseComponent");
  EXPECT_FALSE(verify_identity_head_layer(head, owner, body, head_mesh));
}

}  // namespace
}  // namespace Brask::Testing
