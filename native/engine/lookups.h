// Finding things in the host game at run time: script classes by name (with
// a found cache and a 2000 ms miss cache), components of an actor, loaded
// animation assets by path id, assets by soft path or through the asset
// registry (pinned in the root set), the character chain, path
// normalisation and checks, and recognisers of object kinds. Game thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"
#include "platform/win32/desktop.h"

namespace Brask {

UObject* find_script_class(StringViewType name, bool prefer_angelscript);
// Forgets both script-class caches; tests call it with StandIn::Reset().
void reset_script_class_cache();

// Every non-empty part must occur in the component's full name; throws what the engine throws.
UObject* find_component_by_class_and_name(RC::Unreal::AActor* actor, const char16_t* class_path,
                                          std::span<const StringType> name_parts);
// The same for a class the caller resolved (null finds nothing).
UObject* find_component_by_class_and_name(RC::Unreal::AActor* actor, RC::Unreal::UClass* cls,
                                          std::span<const StringType> name_parts);
UObject* find_loaded_action_asset_by_id(std::uint32_t id);
UObject* find_array_element_by_name(UObject* object, const char16_t* name, StringViewType text);
// The elements of an object array property; nothing when it cannot be read or
// holds more than max_elements.
std::optional<std::vector<UObject*>> read_object_array(UObject* object, const char16_t* name,
                                                       std::int32_t max_elements);
UObject* find_character_state(UObject* character);
UObject* find_ability_system_component(UObject* character);
UObject* find_inventory_component(UObject* character);
UObject* find_skeletal_mesh(const char16_t* full_path, StringViewType short_name);
UObject* load_soft_object(const char16_t* path);
UObject* load_soft_object_if(const char16_t* path, bool enabled);
UObject* load_object_by_soft_path(const char16_t* path);
UObject* try_load_soft_object(const char16_t* path);
UObject* load_asset_from_registry(StringViewType package_name, StringViewType asset_name);
StringType normalize_game_object_path(StringType path);
bool is_safe_game_asset_path(StringViewType path);
bool is_transient_ui_object_name(StringViewType full_name);
bool is_anim_single_node_instance(const UObject* object);
bool is_game_viewport_client(UObject* object);
// The soft object pointer's size; throws "Unsupported soft object path layout"
// when the engine's soft path size is not 1..40.
std::int64_t soft_object_pointer_size();

struct MaterialIdentityEntry {
  ObjectIdentity identity;
};
bool override_materials_free_of(UObject* component, std::span<const MaterialIdentityEntry> entries);

struct ProcessWindowSearch {
  std::uint32_t process_id = 0;
  Platform::WindowHandle best_window = 0;
  std::uint64_t best_area = 0;
};
// The window-enumeration callback that keeps the process's largest visible,
// ownerless, non-tool top-level window; always 1.
int choose_largest_process_window(const Platform::Desktop& desktop, Platform::WindowHandle window,
                                  ProcessWindowSearch* search);

}  // namespace Brask
