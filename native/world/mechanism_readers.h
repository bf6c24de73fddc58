// Readers of the host game's door, lever, winch and trigger state by reflection,
// the class tests by path, the registry of synchronised mechanisms, the plain
// door classes, and the writers that put a door back to closed. Every reader
// checks kind, dimension, size and placement before it touches memory; nothing
// throws or logs. Game thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ue4ss/unreal.h"

namespace Brask {

class MultiplayerWorldPolicy;

struct MechanismRegistryEntry {
  std::uint64_t id;
  std::u16string_view objectPath;
  std::u16string_view classPath;
  double x, y, z;
  std::uint8_t door;
};
std::span<const MechanismRegistryEntry> mechanism_registry();
std::span<const std::u16string_view> plain_door_classes();
inline constexpr std::u16string_view kOldCampGatePath =
    u"/game/interactiveobjects/maindoor_entrance_oldcamp.maindoor_entrance_oldcamp_c";

enum class DoorInteraction : std::uint32_t { Open = 0, Close = 1, Other = 2 };

std::optional<std::int32_t> read_int_property(RC::Unreal::UObject* object, const char16_t* name);
// Only into a single 32-bit integer property.
bool write_int_property(RC::Unreal::UObject* object, const char16_t* name, std::int32_t value);
std::optional<bool> read_bool_flag(RC::Unreal::UObject* object, const char16_t* name);
std::optional<RC::Unreal::FName> read_name_property(RC::Unreal::UObject* object, const char16_t* name);
std::optional<std::uint8_t> read_enum_byte_property(RC::Unreal::UObject* object, const char16_t* name);
bool name_property_is_none(RC::Unreal::UObject* object, const char16_t* name);
bool name_array_is_empty(RC::Unreal::UObject* object, const char16_t* name);
bool object_array_is_empty(RC::Unreal::UObject* object, const char16_t* name);
RC::Unreal::UObject* read_instance_object_property(RC::Unreal::UObject* object, const char16_t* name);
RC::Unreal::FName* find_gameplay_tag_name(RC::Unreal::UObject* object, const char16_t* name);
DoorInteraction read_door_interaction(RC::Unreal::UObject* item);
bool requires_no_item(RC::Unreal::UObject* item);
bool has_plain_lock(RC::Unreal::UObject* item);
bool is_bound_interact_item(RC::Unreal::UObject* item, RC::Unreal::UObject* actor, RC::Unreal::UObject* component);
bool property_fits_buffer(const RC::Unreal::FProperty* property, std::int32_t size);
RC::Unreal::UObject* read_reference_in_buffer(const RC::Unreal::FProperty* property, const void* buffer,
                                              std::int32_t size, RC::StringType& status);
bool is_inner_of(RC::Unreal::UObject* object, RC::Unreal::UObject* outer);
bool object_class_derives_from(RC::Unreal::UObject* object, std::u16string_view class_path);
bool struct_derives_from(RC::Unreal::UStruct* type, std::u16string_view struct_path);
std::optional<std::array<double, 3>> read_unattached_root_location(RC::Unreal::UObject* actor);
const MechanismRegistryEntry* find_mechanism_registry_entry(std::u16string_view object_path,
                                                            std::u16string_view class_path);
bool is_plain_door_class(std::u16string_view class_path);
bool is_apply_probe_door(const MultiplayerWorldPolicy& policy, RC::Unreal::UObject* object);
// Sets the item's default interaction (0 "Action.Door", 1 "Action.Close.Door") and the
// component's m_CanBeUsed; writes nothing unless every check passes.
bool set_door_interaction(RC::Unreal::UObject* item, RC::Unreal::UObject* component, RC::Unreal::UObject* actor,
                          std::uint32_t interaction);
bool reset_door_to_closed(RC::Unreal::UObject* anim, RC::Unreal::UObject* item, RC::Unreal::UObject* component,
                          RC::Unreal::UObject* actor);

}  // namespace Brask
