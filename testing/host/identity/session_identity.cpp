/*
 * Prepares the identity content of a canned game once and then dresses its pawns with it. The
 * constructor makes the materials first, because the identity host adds to their classes, and then
 * the definitions and meshes. dress() points each pawn at the same player definition and body but
 * gives a pawn that already has its visuals component an instance of its own.
 */
#include "testing/host/identity/session_identity.h"

namespace Brask::Testing {

SessionIdentity::SessionIdentity(CannedGame& game)
    : materials(std::make_unique<MaterialsHost>(game)), identity(std::make_unique<IdentityHost>(*materials)) {
  default_visuals = identity->make_visual_definition(u"VD_Player", {});
  player_definition = identity->make_character_definition(u"CharacterDefinition_Human_Player", default_visuals);
  UObject* skin = materials->make_material(u"MI_Skin_Torso", materials->skin_master);
  game_body = materials->make_mesh(u"SK_GameBody", {{u"Body", skin}});
  generated = materials->make_mesh(u"SK_Generated", {{u"Body", skin}});
  // The last entry repeats, so this single mesh answers every GetSkeletalMesh.
  identity->script->meshes = {generated};
  UObject* identity_visuals = identity->make_identity_visual_definition(u"VD_Xardas", u"XT_DMB_Xardas_404");
  identity->make_character_definition(u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper", identity_visuals);
  // This path and the head's below follow the folders and the face name stored in the definition
  // above, so they have to change together.
  identity->make_asset(u"/Game/GTO", u"GTO_XT_DMB_Xardas_404");
  head = identity->make_asset(u"/Game/Prebaked/XT_DMB_Xardas_404", u"SK_XT_DMB_Xardas_404");
  // The guard's armor (catalog row 3) the session's player puts on, with its own visual definition.
  identity->make_armor(u"Grd_Armor", identity->make_visual_definition(u"VD_Grd_Armor", {{u"Armor", u"GRD_Armor_M"}}));
  MaterialsHost::MeshAsset& asset = materials->store->assets[head];
  asset.slot_names = {u"Head_Skin", u"Torso_Cloth"};
  // Paired with the slot names by index: the face has a material and "Torso_Cloth" has none.
  asset.materials = {materials->make_material(u"MI_Skin_Face", materials->skin_master), nullptr};
}

void SessionIdentity::dress(AActor* pawn, UObject* body) const {
  *body->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = game_body;
  // A pawn that already holds its visuals component (the equipment's) gets the identity fields on it.
  auto* const* held = pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CharacterVisualsComponent");
  // The first test covers a pawn class without the property, the second a field that is still
  // null; the order keeps a null pointer from being dereferenced.
  if (held == nullptr || *held == nullptr) {
    identity->add_visuals(pawn, body, player_definition, default_visuals);
    return;
  }
  UObject* visuals = *held;
  // A new instance on each call, so pawns do not share one and dressing a pawn again replaces the
  // one it held.
  UObject* instance = StandIn::NewObject(materials->customizable_instance, pawn);
  instance->GetObjectItem()->SetRootSet();
  *visuals->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CustomizableObjectInstance") = instance;
  *visuals->GetValuePtrByPropertyNameInChain<UObject*>(u"m_charDef") = player_definition;
  *visuals->GetValuePtrByPropertyNameInChain<UObject*>(u"m_currentVisualsDefinition") = default_visuals;
}

}  // namespace Brask::Testing
