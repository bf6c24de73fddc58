// What the montage classifiers report of the local player's current action.
#pragma once

#include <cstdint>

#include "native/avatars/action_montage.h"
#include "native/avatars/action_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct ActionMontageInfo {
  WeakObjectHandle object = 0;    // montage (or animation); may be empty
  std::uint32_t montage_id = 0;   // path id of the montage's object path
  std::uint32_t detail_id = 0;    // path id of the attack object that carried it
  std::uint32_t duration_ms = 900;
  RC::StringType name;            // full object name, or empty
};

ActionMontageInfo get_current_attack_montage(RC::Unreal::UObject* animation_instance,
                                             RC::Unreal::UObject* combat_module);
struct LocalMontageCaches;
// Both fill the caches on first successful use.
ActionMontageInfo classify_local_attack_montage(LocalMontageCaches& caches, std::uint8_t weapon_kind,
                                                RC::Unreal::UObject* animation_instance,
                                                RC::Unreal::UObject* combat_module, std::uint32_t action_id);
ActionMontageInfo local_dodge_montage(LocalMontageCaches& caches, std::uint8_t weapon_kind);
InteractionKind interaction_kind_from_action_path(const ActionMontageInfo& info);
// Door and winch sections; the remote interaction windows take those rows from here.
InteractionMontageWindow action_montage_window(InteractionKind kind, ActionPhase phase, bool looping);

}  // namespace Brask
