#include "native/engine/property_access.h"
#include "native/identity/identity_visuals.h"
#include "native/identity/local_identity_test_fixture.h"

namespace Brask::Testing {
namespace {

class VisualsTest : public LocalIdentityTest {};

TEST_F(VisualsTest, PrebakedBodyIndexForAppearance) {
  struct Row {
    bool appearance;
    std::uint8_t body;
    bool skin_received;
    std::uint8_t skin;
    std::uint8_t expected;
  };
  const Row rows[] = {
      {true, 200, true, 32, 200},  // the appearance wins unchecked; callers range-check
      {true, 0, true, 32, 0},
      {false, 9, false, 32, 0},    // no skin received
      {false, 9, true, 0, 0},
      {false, 0, true, 32, 74},    // xardas has a prebaked row
      {false, 0, true, 8, 0},      // scar has none
      {false, 0, true, 33, 0},     // past the skin catalog
      {false, 0, true, 255, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(prebaked_body_index_for_appearance(r.appearance, r.body, 0, r.skin_received, r.skin), r.expected)
        << int(r.body) << " " << int(r.skin);
  }
}

TEST_F(VisualsTest, CharacterDefinitionsForSkinsAndBodies) {
  UObject* scar = id->make_character_definition(u"CharacterDefinition_Human_OC_EBR_Scar_101", default_visuals);
  UObject* sleeper =
      id->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", default_visuals);
  EXPECT_EQ(character_definition_for_body(0, true, 8, player_definition), scar);
  EXPECT_EQ(character_definition_for_body(0, false, 8, player_definition), player_definition);
  EXPECT_EQ(character_definition_for_body(75, true, 8, player_definition), scar);  // a generic body: the skin decides
  EXPECT_EQ(character_definition_for_body(75, true, 0, player_definition), player_definition);
  EXPECT_EQ(character_definition_for_body(74, false, 0, player_definition), sleeper);  // the "_Sleeper" variant
  EXPECT_EQ(character_definition_for_skin(33, player_definition), nullptr);
  EXPECT_EQ(character_definition_for_skin(0, player_definition), player_definition);
  EXPECT_EQ(character_visuals_definition_of(scar), default_visuals);
  EXPECT_EQ(character_visuals_definition_of(nullptr), nullptr);
  // A named body whose character is not known here matches no skin: none,
  // whatever the skin and fallback (the whole skin catalog is searched).
  EXPECT_EQ(character_definition_for_body(2, true, 8, player_definition), nullptr);
  // The ends of both catalogs: body 1 is its own character, skin 32 the last skin.
  UObject* baloro = id->make_character_definition(u"CharacterDefinition_Human_FM_SLD_Baloro_753", default_visuals);
  EXPECT_EQ(character_definition_for_body(1, true, 8, player_definition), baloro);
  EXPECT_EQ(character_definition_for_skin(32, player_definition), sleeper);
}

TEST_F(VisualsTest, AStaleArmorDefinitionIsLookedUpAgain) {
  UObject* first = id->make_visual_definition(u"VD_One", {});
  UObject* armor = id->make_armor(u"Org_Armor", first);
  EXPECT_EQ(armor_visual_definition_for_class(u"Org_Armor"), first);
  UObject* second = id->make_visual_definition(u"VD_Two", {});
  *armor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_ArmorVisualDefinition") = second->GetClassPrivate();
  EXPECT_EQ(armor_visual_definition_for_class(u"Org_Armor"), first);  // cached while live
  StandIn::MarkAsGarbage(first);
  EXPECT_EQ(armor_visual_definition_for_class(u"Org_Armor"), second);
}

TEST_F(VisualsTest, FacesAndPaths) {
  EXPECT_EQ(mutable_family_for_face(u"FEMALE_01"), u"MO_CharactersWomen");
  EXPECT_EQ(mutable_family_for_face(u"SC_WSC_Natalia_1207"), u"MO_CharactersWomen");
  EXPECT_EQ(mutable_family_for_face(u"NC_KDW_Saturas_600"), u"MO_CharactersMen");
  EXPECT_EQ(mutable_family_for_face(u"Xfemale"), u"MO_CharactersMen");
  EXPECT_EQ(join_game_asset_path(u"/Game/Heads", u"GTO_Male01"), u"/Game/Heads/GTO_Male01.GTO_Male01");
  EXPECT_EQ(join_game_asset_path(u"/Game/Heads/", u"GTO_Male01"), u"/Game/Heads/GTO_Male01.GTO_Male01");
  EXPECT_EQ(join_game_asset_path(u"", u"GTO_Male01"), u"");
  EXPECT_EQ(join_game_asset_path(u"/Game/Heads", u"/Game/Other/X"), u"/Game/Other/X.X");
}

TEST_F(VisualsTest, CustomizableObjectCalls) {
  // An empty option is an answer, not a failure.
  host->store->options[pawn.instance][u"Armor"] = u"";
  EXPECT_EQ(get_customizable_int_parameter_option(pawn.instance, u"Armor"), RC::StringType());
  EXPECT_EQ(get_customizable_int_parameter_option(pawn.instance, u""), std::nullopt);
  EXPECT_FALSE(set_customizable_int_parameter_option(pawn.instance, u"Armor", u""));
  using Answer = IdentityHost::Answer;
  for (auto [answer, expected] : {std::pair{Answer::idle, std::optional<bool>(false)},
                                  std::pair{Answer::updating, std::optional<bool>(true)},
                                  std::pair{Answer::none, std::optional<bool>()}}) {
    id->script->answers = {answer};
    id->script->queries = 0;
    EXPECT_EQ(customizable_instance_is_updating(pawn.instance), expected);
  }
}

TEST_F(VisualsTest, BindingTheVisualsComponent) {
  // A prebaked binding needs the definition's prebaked name; nothing is written without it.
  EXPECT_FALSE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, default_visuals, u"NH", true));
  EXPECT_EQ(read_string_property(pawn.visuals, u"m_faceName"), RC::StringType());
  EXPECT_FALSE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, default_visuals, u"", false));
  EXPECT_TRUE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, default_visuals, u"NH", false));
  EXPECT_EQ(read_bool_property(pawn.visuals, u"m_IsPlayer"), 1);
  EXPECT_EQ(id->script->preloads, 1U);
  // Back to the player's own look after a prebaked one: the features it has none of stay as they were.
  UObject* saturas = id->make_identity_visual_definition(u"VD_Saturas", u"NC_Saturas");
  ASSERT_TRUE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, saturas, u"NC_Saturas", true));
  EXPECT_TRUE(bind_character_visuals(pawn.visuals, pawn.instance, player_definition, default_visuals, u"NH", false));
  EXPECT_EQ(read_bool_property(pawn.visuals, u"m_IsPlayer"), 1);
  EXPECT_EQ(id->script->preloads, 2U);
  // Only a visuals component is cloned.
  EXPECT_EQ(clone_character_visuals_component(pawn.body, pawn.actor), nullptr);
  UObject* copy = clone_character_visuals_component(pawn.visuals, pawn.actor);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, pawn.visuals);
  EXPECT_TRUE(root_set_has(copy));
  EXPECT_EQ(read_bool_property(copy, u"bAutoActivate"), 0);
}

}  // namespace
}  // namespace Brask::Testing
