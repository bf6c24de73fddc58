/*
 * Checks how an identity's Mutable object, GTO and baked mesh are found by path, bound to a
 * generator and verified afterwards. The objects come from the fixture's helpers and are looked up
 * again by soft path, so a test creates them before it resolves or loads anything. The tables pair
 * an arrangement of objects with the status text expected from it, since the status tells which
 * check stopped the work. The remaining tests follow one generator through several calls, where
 * the state left by an earlier call decides what the next one returns.
 */
#include <string>

#include "native/engine/property_access.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

// Soft path in the form package, dot, object name. The tests use it both as the requested path and
// as the path a bound set carries.
constexpr const char16_t* kMen = u"/Game/Mutable/MO_CharactersMen.MO_CharactersMen";

class MutableAssetsTest : public LocalIdentityTest {
 protected:
  // The GTO and baked mesh of `face` where the identity definitions' folders name them.
  void make_face_assets(const std::u16string& face) {
    // GTO assets share one folder, while a baked mesh lies in a folder named after its face:
    // NC_Saturas gives /Game/GTO/GTO_NC_Saturas and /Game/Prebaked/NC_Saturas/SK_NC_Saturas.
    id->make_asset(u"/Game/GTO", u"GTO_" + face);
    id->make_asset(u"/Game/Prebaked/" + face, u"SK_" + face);
  }
  // Fills a set whose pointers and paths agree, which is what makes it a valid binding. The assets
  // have to exist first, because the two loads at the end find them by path.
  IdentityAssetSet ready_binding() {
    make_face_assets(u"NC_Saturas");
    IdentityAssetSet b;
    b.customizable_object = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersMen", u"MO_CharactersMen");
    b.customizable_object_path = kMen;
    b.gto_path = u"/Game/GTO/GTO_NC_Saturas.GTO_NC_Saturas";
    b.baked_mesh_path = u"/Game/Prebaked/NC_Saturas/SK_NC_Saturas.SK_NC_Saturas";
    b.gto_object = load_object_by_soft_path(b.gto_path.c_str());
    b.baked_mesh = load_object_by_soft_path(b.baked_mesh_path.c_str());
    return b;
  }
  static std::string text(const RC::StringType& t) { return narrow(t); }
};

// The path of the object found is an output of its own and may differ from the requested one, in
// letter case or in the object name.
TEST_F(MutableAssetsTest, MatchingACustomizableObject) {
  struct Row {
    const char* name;
    const char16_t* package;
    const char16_t* object;
    bool customizable;
    const char16_t* requested;
    const char* actual;  // empty: no match
  };
  // An object named 0 stands in for the named object of its package: a request for
  // MO_CharactersMen.MO_CharactersMen is met by MO_CharactersMen.0, and that real path is
  // reported. A different name such as MO_Other in the same package is refused.
  const Row rows[] = {
      // Names are kept in the letter case they were first seen in: this pair is used nowhere else.
      {"letter case aside", u"/Game/Mutable/mo_lettercase", u"mo_lettercase", true,
       u"/Game/Mutable/MO_LetterCase.MO_LetterCase", "/Game/Mutable/mo_lettercase.mo_lettercase"},
      {"another package", u"/Game/Other/MO_CharactersMen", u"MO_CharactersMen", true, kMen, ""},
      {"object 0 of the same package", u"/Game/Mutable/MO_CharactersMen", u"0", true, kMen,
       "/Game/Mutable/MO_CharactersMen.0"},
      {"another object of the same package", u"/Game/Mutable/MO_CharactersMen", u"MO_Other", true, kMen, ""},
      {"not a customizable object", u"/Game/Mutable/MO_CharactersMen", u"MO_CharactersMen", false, kMen, ""},
      {"requested path outside the game", u"/Game/Mutable/MO_CharactersMen", u"MO_CharactersMen", true,
       u"/Engine/MO_CharactersMen.MO_CharactersMen", ""},
      {"requested path without a dot", u"/Game/Mutable/MO_CharactersMen", u"MO_CharactersMen", true,
       u"/Game/Mutable/MO_CharactersMen", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    const std::u16string package = row.package;
    // The last slash parts folder from package name: /Game/Other/MO_CharactersMen becomes
    // /Game/Other and MO_CharactersMen.
    const std::size_t slash = package.rfind(u'/');
    // The plain asset gets the same folder and name as the requested object, so that row can fail
    // on the object's type alone.
    UObject* o = row.customizable
                     ? id->make_customizable_object(package.substr(0, slash), package.substr(slash + 1), row.object)
                     : id->make_asset(u"/Game/Mutable", u"MO_CharactersMen");
    // Starts with text in it, so the rows without a match also prove that the output is emptied
    // and not left as it was.
    RC::StringType actual = u"stale";
    EXPECT_EQ(match_customizable_object(o, row.requested, actual), *row.actual != '\0');
    EXPECT_EQ(text(actual), row.actual);
  }
}

// Provenance has two parts, the object the instance was generated from and the family marker in
// the mesh name. Either one can reject the mesh.
TEST_F(MutableAssetsTest, GeneratedMeshProvenance) {
  struct Row {
    const char* name;
    bool expected_family;
    const char16_t* mesh;  // null: no mesh
    const char* status;
  };
  // A name without a marker, such as SK_Generated, passes on the instance's object alone. With a
  // marker the family must agree, and letter case does not matter: MUTABLESKMESH-mo_player_3 is
  // still recognised as the player fallback.
  const Row rows[] = {
      {"plain name", true, u"SK_Generated", "identity-generated-mesh-provenance-ready"},
      {"family marker", true, u"MutableSkMesh-MO_CharactersMen_7", "identity-generated-mesh-provenance-ready"},
      {"player fallback", true, u"MUTABLESKMESH-mo_player_3", "identity-generated-mesh-player-fallback-rejected"},
      {"other family marker", true, u"MutableSkMesh-MO_CharactersWomen_2", "identity-generated-mesh-family-mismatch"},
      {"instance of another object", false, u"SK_Generated", "identity-generated-mutable-family-mismatch"},
      {"no mesh", true, nullptr, "identity-generated-mesh-invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    UObject* men = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersMen", u"MO_CharactersMen");
    UObject* women = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersWomen", u"MO_CharactersWomen");
    // Both families exist in each row; this picks the one the instance reports, while the check
    // below is asked for the men's object throughout.
    id->script->customizable_object = row.expected_family ? men : women;
    UObject* mesh = row.mesh == nullptr ? nullptr : id->make_mesh(row.mesh);
    RC::StringType actual, mesh_name, status;
    const bool ok = check_generated_mesh_provenance(pawn.instance, mesh, men, kMen, actual, mesh_name, status);
    EXPECT_EQ(text(status), row.status);
    // Ready is the one status that goes with a true result; the other texts must come with false.
    EXPECT_EQ(ok, std::string(row.status) == "identity-generated-mesh-provenance-ready");
    if (ok) {
      EXPECT_EQ(text(actual), "/Game/Mutable/MO_CharactersMen.MO_CharactersMen");
    }
  }
}

// A match needs both halves of the binding, the character visuals and the assets, so it is tested
// after the first half, after both, and again once single values differ.
TEST_F(MutableAssetsTest, AssetBindingIsWrittenVerifiedAndCompared) {
  UObject* saturas = id->make_identity_visual_definition(u"VD_Saturas", u"NC_Saturas");
  IdentityAssetSet b = ready_binding();
  ASSERT_TRUE(identity_asset_binding_valid(b));
  ASSERT_TRUE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, saturas, u"NC_Saturas", true));
  EXPECT_FALSE(character_visual_binding_matches(pawn.visuals, pawn.instance, player_definition, saturas,
                                                u"NC_Saturas", b));  // the assets are not bound yet
  ASSERT_TRUE(bind_identity_assets(pawn.visuals, b));
  EXPECT_EQ(read_soft_object_path_property(pawn.visuals, u"m_gtoPtr"), b.gto_path);
  EXPECT_EQ(read_object_property(pawn.visuals, u"m_LoadedCustomizableObject"), b.customizable_object);
  EXPECT_TRUE(character_visual_binding_matches(pawn.visuals, pawn.instance, player_definition, saturas,
                                               u"NC_Saturas", b));
  // The face name is compared as well: the same objects asked for under NH do not match.
  EXPECT_FALSE(character_visual_binding_matches(pawn.visuals, pawn.instance, player_definition, saturas, u"NH", b));
  // The game changed the face: no longer the binding.
  write_string_property(pawn.visuals, u"m_faceName", u"Other");
  EXPECT_FALSE(character_visual_binding_matches(pawn.visuals, pawn.instance, player_definition, saturas,
                                                u"NC_Saturas", b));
  // An invalid binding is never written.
  IdentityAssetSet unsafe = b;
  // The object pointers stay good and just the path leaves /Game, which is enough to make the
  // whole set invalid.
  unsafe.gto_path = u"/Engine/GTO.GTO";
  EXPECT_FALSE(identity_asset_binding_valid(unsafe));
  EXPECT_FALSE(bind_identity_assets(pawn.visuals, unsafe));
  // A path that does not read back as the object's own fails the soft write.
  EXPECT_FALSE(write_soft_object_property(pawn.visuals, u"m_gtoPtr", b.gto_object, b.baked_mesh_path));
  EXPECT_FALSE(write_soft_object_path_property(pawn.visuals, u"m_faceName", b.gto_path));  // not a soft pointer
}

TEST_F(MutableAssetsTest, MutableAssetSetStatuses) {
  struct Row {
    const char* name;
    const char16_t* face;
    const char16_t* gto_folder;  // null: keep
    bool assets, object, zero_object, drop_mutable_asset;
    const char* status;
  };
  // The row keeps a bare pointer into this string, so it has to outlive the table. At 129
  // characters it is refused as a face name.
  const std::u16string long_face(129, u'a');
  const Row rows[] = {
      {"ready through the string fields", u"NC_Saturas", nullptr, true, true, false, false, "identity-assets-ready"},
      {"object 0 of the package", u"NC_Saturas", nullptr, true, false, true, false, "identity-assets-ready"},
      {"metadata incomplete", u"NC_Saturas", nullptr, true, true, false, true, "identity-asset-metadata-incomplete"},
      {"face too long", long_face.c_str(), nullptr, true, true, false, false, "identity-face-name-invalid"},
      {"unsafe joined path", u"NC_Saturas", u"/Other", true, true, false, false,
       "identity-gto-path-function-missing"},
      {"no GTO asset", u"NC_Saturas", nullptr, false, true, false, false, "identity-gto-load-failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    next_row();
    UObject* d = id->make_identity_visual_definition(u"VD_Saturas", u"NC_Saturas");
    // The folder is joined with the asset name, so /Other yields a path outside /Game. It is
    // refused before a load is tried, with a status different from that of an asset that is
    // absent.
    if (row.gto_folder != nullptr) write_string_property(d, u"m_GTOAssetPath", row.gto_folder);
    if (row.drop_mutable_asset) write_string_property(d, u"m_MutableAsset", u"");
    if (row.assets) make_face_assets(u"NC_Saturas");
    // Each row sets one of the two flags, so this ends up as the single object the lookup is
    // expected to return.
    UObject* object = nullptr;
    if (row.object) object = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersMen", u"MO_CharactersMen");
    if (row.zero_object) object = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersMen", u"0");
    const IdentityAssetSet set = resolve_identity_mutable_assets(d, row.face, pawn.visuals);
    EXPECT_EQ(text(set.status), row.status);
    if (set.status == u"identity-assets-ready") {
      EXPECT_EQ(set.customizable_object, object);
      // The resolved object must be in the root set, which keeps garbage collection from
      // destroying it while it is in use.
      EXPECT_TRUE(root_set_has(object));
      // Compared with the object's own path and not with the requested one, because the row with
      // object 0 resolves to a different name.
      EXPECT_EQ(set.customizable_object_path, object_asset_path(object));
      EXPECT_EQ(text(set.gto_path), "/Game/GTO/GTO_NC_Saturas.GTO_NC_Saturas");
      EXPECT_EQ(id->script->object_preloads, 0U);  // found without priming the generator
    }
  }
}

// The face argument is empty, so the face comes from the definition. Its FEMALE_ name selects the
// women's family, and the rewritten name is stored in the definition itself.
TEST_F(MutableAssetsTest, AFemaleFaceRewritesTheFamilyBeforeTheLookup) {
  UObject* d = id->make_identity_visual_definition(u"VD_Natalia", u"FEMALE_Natalia");
  make_face_assets(u"FEMALE_Natalia");
  UObject* women = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersWomen", u"MO_CharactersWomen");
  const IdentityAssetSet set = resolve_identity_mutable_assets(d, u"", pawn.visuals);
  EXPECT_EQ(text(set.status), "identity-assets-ready");
  EXPECT_EQ(read_string_property(d, u"m_MutableAsset"), RC::StringType(u"MO_CharactersWomen"));
  EXPECT_EQ(set.customizable_object, women);
}

// The men's object is needed but does not exist yet, and the generator still holds the women's.
// Three calls with the same definition and generator go through pending, pending and ready.
TEST_F(MutableAssetsTest, AStaleGeneratorIsClearedPrimedOnceAndWaitedFor) {
  UObject* d = id->make_identity_visual_definition(u"VD_Saturas", u"NC_Saturas");
  make_face_assets(u"NC_Saturas");
  UObject* women = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersWomen", u"MO_CharactersWomen");
  write_object_property(pawn.visuals, u"m_LoadedCustomizableObject", women);
  IdentityAssetSet set = resolve_identity_mutable_assets(d, u"", pawn.visuals);
  EXPECT_EQ(text(set.status), "identity-mutable-preload-pending");
  // The wrong family's object is dropped at once, and the soft path already names the wanted one.
  EXPECT_EQ(read_object_property(pawn.visuals, u"m_LoadedCustomizableObject"), nullptr);
  EXPECT_EQ(read_soft_object_path_property(pawn.visuals, u"m_CustomizableObject"), RC::StringType(kMen));
  EXPECT_EQ(id->script->object_preloads, 1U);
  EXPECT_EQ(id->script->preloads, 1U);
  // While the game loads, nothing is written again.
  set = resolve_identity_mutable_assets(d, u"", pawn.visuals);
  EXPECT_EQ(text(set.status), "identity-mutable-preload-pending");
  EXPECT_EQ(id->script->object_preloads, 1U);
  // Without a generator nothing can be primed.
  EXPECT_EQ(text(resolve_identity_mutable_assets(d, u"", nullptr).status), "identity-prepared-generator-invalid");
  // The game has loaded the object.
  UObject* men = id->make_customizable_object(u"/Game/Mutable", u"MO_CharactersMen", u"MO_CharactersMen");
  // The same call as before now finds the object by path, so the pending state ends without a
  // reset from the caller.
  set = resolve_identity_mutable_assets(d, u"", pawn.visuals);
  EXPECT_EQ(text(set.status), "identity-assets-ready");
  EXPECT_EQ(set.customizable_object, men);
}

}  // namespace
}  // namespace Brask::Testing
