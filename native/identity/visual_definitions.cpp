// From the mod's numbers (skin, prebaked body, armor class) to the game's
// character and visual definition objects.
#include <map>
#include <mutex>

#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Turns skin, body and armor numbers or names into the default objects of the game's script
// classes. Skin and body indexes are 1-based into their catalogs, with 0 meaning none, so skin 1
// is kSkins[0]. A body is looked up by its own class name first, then through the skin row that
// shares its text id, and an unusable body index falls back to the skin. Armor lookups go through
// a locked cache, while the other lookups search anew on each call. Most failures come back as
// nullptr, so callers must test the result. The last two functions only build names and paths.
constexpr SkinCatalogRow kSkins[kSkinCatalogCount] = {
    {"saturas", u"CharacterDefinition_Human_NC_KDW_Saturas_600"},
    {"myxir", u"CharacterDefinition_Human_NC_KDW_Myxir_601"},
    {"merdarion", u"CharacterDefinition_Human_NC_KDW_Merdarion_602"},
    {"nefarius", u"CharacterDefinition_Human_NC_KDW_Nefarius_603"},
    {"cronos", u"CharacterDefinition_Human_NC_KDW_Cronos_604"},
    {"riordian", u"CharacterDefinition_Human_NC_KDW_Riordian_605"},
    {"gomez", u"CharacterDefinition_Human_OC_EBR_Gomez_100"},
    {"scar", u"CharacterDefinition_Human_OC_EBR_Scar_101"},
    {"arto", u"CharacterDefinition_Human_OC_EBR_Arto_102"},
    {"raven", u"CharacterDefinition_Human_OC_EBR_Raven_105"},
    {"bartholo", u"CharacterDefinition_Human_OC_EBR_Bartholo_106"},
    {"thorus", u"CharacterDefinition_Human_OC_GRD_Thorus_200"},
    {"jackal", u"CharacterDefinition_Human_OC_GRD_Jackal_201"},
    {"scorpio", u"CharacterDefinition_Human_OC_GRD_Scorpio_205"},
    {"fletcher", u"CharacterDefinition_Human_OC_GRD_Fletcher_255"},
    {"guard_01", u"CharacterDefinition_Human_OC_GRD_Guard01_204"},
    {"guard_02", u"CharacterDefinition_Human_OC_GRD_Guard02_206"},
    {"guard_03", u"CharacterDefinition_Human_OC_GRD_Guard03_209"},
    {"milten", u"CharacterDefinition_Human_OC_KDF_Milten"},
    {"fisk", u"CharacterDefinition_Human_OC_STT_Fisk_311"},
    {"shadow_11", u"CharacterDefinition_Human_OC_STT_Shadow11_330"},
    {"digger_11", u"CharacterDefinition_Human_OC_VLK_Digger11_512"},
    {"mud", u"CharacterDefinition_Human_OC_VLK_Mud_574"},
    {"bloodwyn", u"CharacterDefinition_Human_OCR_GRD_Bloodwyn_233"},
    {"bullit", u"CharacterDefinition_Human_OCR_GRD_Bullit_203"},
    {"stone", u"CharacterDefinition_Human_OCR_GRD_Stone_219"},
    {"yberion", u"CharacterDefinition_Human_SC_GUR_YBerion_1200"},
    {"cor_kalom", u"CharacterDefinition_Human_SC_GUR_CorKalom_1201"},
    {"lester", u"CharacterDefinition_Human_SC_NOV_Lester"},
    {"templar_24", u"CharacterDefinition_Human_SC_TPL_Templar24_1441"},
    {"mercenary_09", u"CharacterDefinition_Human_NC_SLD_Mercenary09_723"},
    {"xardas", u"CharacterDefinition_Human_XT_DMB_Xardas_404_Sleeper"},
};

// The default object of a class value, when both are live.
UObject* default_of_class_value(UObject* value) {
  // The IsA test must come before the cast below, because static_cast would accept an object that
  // is no class and the default object would then be read from the wrong memory.
  if (!is_live_object(value) || !value->IsA(UClass::StaticClass())) return nullptr;
  UObject* cdo = static_cast<UClass*>(value)->GetClassDefaultObject();
  return is_live_object(cdo) ? cdo : nullptr;
}

UObject* default_of_script_class(RC::StringViewType name) {
  return default_of_class_value(find_script_class(name, false));
}

// The entries are plain pointers that do not keep their objects alive, so a hit counts only after
// a liveness test. std::less<> lets find take a string view without building a string first.
struct ArmorDefinitionCache {
  std::mutex lock;
  std::map<RC::StringType, UObject*, std::less<>> entries;
};
ArmorDefinitionCache& armor_cache() {
  static ArmorDefinitionCache cache;
  return cache;
}

}  // namespace

std::span<const SkinCatalogRow> skin_catalog() { return kSkins; }

UObject* armor_visual_definition_for_class(RC::StringViewType armor_class) {
  if (armor_class.empty()) return nullptr;
  ArmorDefinitionCache& cache = armor_cache();
  const std::lock_guard hold(cache.lock);
  // An entry whose object has died is treated as a miss and looked up again. The lock is held
  // through that lookup too, so two callers cannot fill the same key at once.
  if (auto it = cache.entries.find(armor_class); it != cache.entries.end() && is_live_object(it->second)) {
    return it->second;
  }
  UObject* definition = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UObject* item = default_of_script_class(armor_class);
    if (item == nullptr) return nullptr;
    // The armor item's property holds a class, so a second step to that class's default object is
    // needed.
    return default_of_class_value(read_object_property(item, u"m_ArmorVisualDefinition"));
  });
  // A failed lookup is not cached, so a class that becomes available later is still found by the
  // next call.
  if (definition == nullptr) return nullptr;
  // insert_or_assign is needed because the key may still hold a dead pointer, which a plain insert
  // would leave in place.
  cache.entries.insert_or_assign(RC::StringType(armor_class), definition);
  return definition;
}

UObject* character_visuals_definition_of(UObject* character_definition) {
  if (!is_live_object(character_definition)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&] {
    return default_of_class_value(read_object_property(character_definition, u"m_CharacterVisualsDefinition"));
  });
}

// A received appearance wins and its body index is returned as it came, without a range check.
// Otherwise the skin's text id is searched in the body catalog, and 0 means no matching body.
std::uint8_t prebaked_body_index_for_appearance(bool appearance_received, std::uint8_t body_index,
                                                std::uint8_t /*head_index*/, bool skin_received,
                                                std::uint8_t skin_index) {
  if (appearance_received) return body_index;
  if (!skin_received || skin_index == 0 || skin_index > kSkinCatalogCount) return 0;
  const std::string_view id = kSkins[skin_index - 1].skin_id;
  const auto bodies = prebaked_body_catalog();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The result is 1-based again: a match at bodies[4] returns 5.
    if (bodies[i].text_id == id) return static_cast<std::uint8_t>(i + 1);
  }
  return 0;
}

// The fallback serves only skin 0. An index past the catalog gives nullptr even when a live
// fallback was passed.
UObject* character_definition_for_skin(std::uint8_t skin_index, UObject* fallback) {
  if (skin_index == 0) return is_live_object(fallback) ? fallback : nullptr;
  if (skin_index > kSkinCatalogCount) return nullptr;
  return default_of_script_class(kSkins[skin_index - 1].definition_class);
}

UObject* character_definition_for_body(std::uint8_t body_index, bool skin_received, std::uint8_t skin_index,
                                       UObject* fallback) {
  // Bodies 1 to 74 have a row. Anything else is decided by the skin: body 0 with received skin 7
  // reads kSkins[6], gomez, while body 0 without a skin gives the live fallback.
  if (body_index < 1 || body_index > 74) {
    if (!skin_received || skin_index == 0) return is_live_object(fallback) ? fallback : nullptr;
    return character_definition_for_skin(skin_index, fallback);
  }
  const PrebakedBodyRow& row = prebaked_body_catalog()[body_index - 1];
  if (!row.body_name.empty()) {
    // A body name of NC_KDW_Saturas_600 would give CharacterDefinition_Human_NC_KDW_Saturas_600.
    // The plain name is tried before the one ending in _Sleeper, a form the xardas row also uses.
    RC::StringType name = RC::StringType(u"CharacterDefinition_Human_") + RC::StringType(row.body_name);
    if (UObject* d = default_of_script_class(name)) return d;
    if (UObject* d = default_of_script_class(name + u"_Sleeper")) return d;
  }
  for (std::size_t i = 0; i < kSkinCatalogCount; ++i) {
    // The index passed on is at least 1, so the nullptr fallback is never consulted here.
    if (kSkins[i].skin_id == row.text_id) return character_definition_for_skin(static_cast<std::uint8_t>(i + 1), nullptr);
  }
  return nullptr;
}

RC::StringType mutable_family_for_face(RC::StringViewType face) {
  // The searched parts are lower case, so the face name must be lowered first for Head_WOC_01 to
  // match _woc_. A face without any of the three marks, or an empty one, gets the men's family.
  const RC::StringType lower = to_lower_wide(RC::StringType(face));
  const bool women = lower.find(u"_woc_") != RC::StringType::npos || lower.find(u"_wsc_") != RC::StringType::npos ||
                     lower.starts_with(u"female");
  return women ? u"MO_CharactersWomen" : u"MO_CharactersMen";
}

RC::StringType join_game_asset_path(RC::StringViewType folder, RC::StringViewType name) {
  // A name that is already a full game path ignores the folder, so this test comes before the one
  // for an empty folder.
  if (name.starts_with(u"/Game/")) return normalize_game_object_path(RC::StringType(name));
  if (folder.empty() || name.empty()) return {};
  RC::StringType path(folder);
  // Adds the slash only when it is missing: /Game/A and /Game/A/ with name B both give /Game/A/B
  // before normalising. The empty test above keeps back() valid.
  if (path.back() != u'/') path += u'/';
  path += name;
  return normalize_game_object_path(path);
}

}  // namespace Brask
