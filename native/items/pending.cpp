// Neutral bodies of the items authority until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::update_local_authority(RC::Unreal::AActor*) {}
void KvoNativeMod::send_world_item_drop_intents(RC::Unreal::AActor*) {}
void KvoNativeMod::update_world_items() {}
void KvoNativeMod::update_lua_world_texts() {}
void KvoNativeMod::on_consumable_rpc_hook(RC::Unreal::UObject*, RC::Unreal::UFunction*, void*) {}
void KvoNativeMod::on_set_new_armor_hook(RC::Unreal::UObject*, RC::Unreal::UFunction*, void*) {}
void KvoNativeMod::log_armor_authority(RC::StringViewType) {}
void KvoNativeMod::observe_inventory_armor_slot(RC::Unreal::AActor*, bool) {}
void KvoNativeMod::reset_local_armor_authority() {}

void KvoNativeMod::handle_server_lua_command(const Net::ResourceEventMessage&) {}
void KvoNativeMod::send_equipment_presence(bool) {}
void KvoNativeMod::store_authoritative_health(float, float) {}
void KvoNativeMod::store_authoritative_mana(float, float, const RC::CharType*) {}
void KvoNativeMod::reapply_authoritative_vitals(const RC::CharType*) {}
void KvoNativeMod::rebind_progression_target(RC::Unreal::AActor*) {}

}  // namespace Brask
