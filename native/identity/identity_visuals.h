// Character visual definitions and the customizable object access the identity
// bodies are built with. Free functions on the game thread; every engine call
// is guarded and a failure gives null, false or an empty optional.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "native/identity/identity_context.h"
#include "platform/ue4ss/core_types.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

inline constexpr std::uint8_t kSkinCatalogCount = 32;
// Options set on a customizable object and string fields of a visual definition.
inline constexpr std::array<const char16_t*, 22> kArmorSlotNames = {
    u"Clothes", u"Shirt", u"Armor", u"Forearm_L", u"Forearm_R", u"hand_l", u"hand_r", u"Hands",
    u"Belt", u"Bag", u"Pants", u"LegProtection_L", u"LegProtection_R", u"LegProtections", u"Boot_L", u"Boot_R",
    u"Boots", u"Skirt", u"Fur", u"Necklace", u"Accessories", u"Poncho"};

inline constexpr std::array<const char16_t*, 8> kIdentityFieldNames = {
    u"m_HasPreBakedSK", u"m_PreBakedName", u"m_UpperTeethOffset", u"m_CharacterVisualFeatures",
    u"m_MutableAsset", u"m_MutableAssetPath", u"m_GTOAssetPath", u"m_PreBakedSKsPath"};

struct SkinCatalogRow {
  std::string_view skin_id;
  RC::StringViewType definition_class;
};
// Index n (1..32) at [n - 1].
std::span<const SkinCatalogRow> skin_catalog();

// Looked up once per armor class name; a stale entry is resolved again.
RC::Unreal::UObject* armor_visual_definition_for_class(RC::StringViewType armor_class);
RC::Unreal::UObject* character_visuals_definition_of(RC::Unreal::UObject* character_definition);
// The appearance's body index when one was received, else the prebaked row of the skin's id (0: none).
std::uint8_t prebaked_body_index_for_appearance(bool appearance_received, std::uint8_t body_index,
                                                std::uint8_t head_index, bool skin_received, std::uint8_t skin_index);
RC::Unreal::UObject* character_definition_for_skin(std::uint8_t skin_index, RC::Unreal::UObject* fallback);
RC::Unreal::UObject* character_definition_for_body(std::uint8_t body_index, bool skin_received,
                                                   std::uint8_t skin_index, RC::Unreal::UObject* fallback);
RC::StringType mutable_family_for_face(RC::StringViewType face);
RC::StringType join_game_asset_path(RC::StringViewType folder, RC::StringViewType name);

// Customizable object calls.
std::optional<RC::StringType> get_customizable_int_parameter_option(RC::Unreal::UObject* instance,
                                                                    RC::StringViewType parameter);
bool set_customizable_int_parameter_option(RC::Unreal::UObject* instance, RC::StringViewType parameter,
                                           RC::StringViewType option);
std::optional<bool> customizable_instance_is_updating(RC::Unreal::UObject* instance);
bool call_static_customizable_object_init(RC::Unreal::UObject* component, RC::Unreal::UObject* owner,
                                          RC::Unreal::UObject* instance, RC::Unreal::UObject* character_definition,
                                          RC::Unreal::UObject* visual_definition);
// Writes and verifies the component's visual binding; a player binding then preloads its GTO.
bool bind_character_visuals(RC::Unreal::UObject* component, RC::Unreal::UObject* instance,
                            RC::Unreal::UObject* character_definition, RC::Unreal::UObject* visual_definition,
                            RC::StringViewType face, bool prebaked);
RC::Unreal::UObject* clone_character_visuals_component(RC::Unreal::UObject* source, RC::Unreal::UObject* outer);
// The object's path without its class, when it is a safe game asset path.
std::optional<RC::StringType> object_asset_path(RC::Unreal::UObject* object);
bool write_string_property(RC::Unreal::UObject* object, const char16_t* name, RC::StringViewType text);
// Sets the soft path (weak part cleared) and reads it back exactly.
bool write_soft_object_path_property(RC::Unreal::UObject* object, const char16_t* name, RC::StringViewType path);
// Sets the weak part to `value` and the path to its own; true when it reads back as `expected_path`.
bool write_soft_object_property(RC::Unreal::UObject* object, const char16_t* name, RC::Unreal::UObject* value,
                                RC::StringViewType expected_path);
// A customizable object at `requested` (case aside; object "0" of the same package counts); `actual` its path.
bool match_customizable_object(RC::Unreal::UObject* object, RC::StringViewType requested, RC::StringType& actual);
// The generated mesh comes from the expected customizable object and is no player fallback.
bool check_generated_mesh_provenance(RC::Unreal::UObject* instance, RC::Unreal::UObject* mesh,
                                     RC::Unreal::UObject* expected_object, RC::StringViewType expected_path,
                                     RC::StringType& actual_path, RC::StringType& mesh_name, RC::StringType& status);
// The first six fields of the set: three live objects and three safe paths.
bool identity_asset_binding_valid(const IdentityAssetSet& binding);
bool bind_identity_assets(RC::Unreal::UObject* component, const IdentityAssetSet& binding);
bool character_visual_binding_matches(RC::Unreal::UObject* component, RC::Unreal::UObject* instance,
                                      RC::Unreal::UObject* character_definition,
                                      RC::Unreal::UObject* visual_definition, RC::StringViewType face,
                                      const IdentityAssetSet& binding);

// A transient copy of an armor's visual definition carrying an identity's fields.
struct ComposedVisualDefinition {
  RC::Unreal::UObject* object = nullptr;  // null when the composition failed
  RC::Unreal::UObject* identity_source = nullptr;
  std::uint32_t identity_fields_copied = 0;
  std::uint32_t slot_fields_seen = 0;
  std::uint32_t slot_fields_copied = 0;
  std::uint8_t identity_verified = 0;
  std::uint8_t slots_verified = 0;
};
ComposedVisualDefinition compose_identity_visual_definition(RC::Unreal::UObject* outer,
                                                            RC::Unreal::UObject* armor_definition,
                                                            RC::Unreal::UObject* identity_definition);
bool copy_named_property_value(RC::Unreal::UObject* source, RC::Unreal::UObject* target, const char16_t* name);
bool named_property_values_identical(RC::Unreal::UObject* a, RC::Unreal::UObject* b, const char16_t* name);

struct SoftPointerLookup {
  RC::StringType path;  // meaningful only with the status "resolved"
  RC::StringType status;
};
SoftPointerLookup call_soft_pointer_getter(RC::Unreal::UObject* definition, RC::StringViewType function,
                                           std::optional<RC::StringViewType> face);
// The GTO and baked mesh of a named identity, loaded, pinned and read back.
IdentityAssetSet resolve_identity_prebaked_assets(RC::Unreal::UObject* visual_definition, RC::StringViewType face);
// The customizable object, GTO and baked mesh of an identity; primes `generator` to load the object.
IdentityAssetSet resolve_identity_mutable_assets(RC::Unreal::UObject* visual_definition, RC::StringViewType face,
                                                 RC::Unreal::UObject* generator);

}  // namespace Brask
