// The interaction montages and props of remote players, loaded one asset per
// call with the current player's interaction first, and the clearing of the prop
// a remote proxy holds.
#include "native/avatars/melee_assets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

// The row's position in the table is the slot number used in the cache, so a row has no identity
// of its own beyond its index.
struct InteractionSlotRow {
  const RC::CharType* path;
  std::uint32_t fallback_ms;  // 0 for a prop
};

// Order is fixed by literals elsewhere: is_montage_slot expects montages at 0 to 6 and from 13 on,
// with props at 7 to 12, and preferred_interaction_slots names slots by number. Slots 2 and 3
// share one clip, as do 4 and 5, so that each clip slot pairs with its own prop (8 or 9, 10 or
// 11). Inserting a row means changing both functions.
constexpr std::array<InteractionSlotRow, InteractionAssetCache::kSlots> kInteractionSlots{{
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage"), 14533},
    {STR("/Game/AnimLibrary/Humanoid/Man/Living/Sit/Man_Digger_Sit_Montage.Man_Digger_Sit_Montage"), 452139},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02"), 3033},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02"), 3033},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/ConsumePotions/A_Man_ConsumePotions_02.A_Man_ConsumePotions_02"),
     2167},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/ConsumePotions/A_Man_ConsumePotions_02.A_Man_ConsumePotions_02"),
     2167},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/ConsumeWeed/A_Man_Smoke_L_02.A_Man_Smoke_L_02"), 4333},
    {STR("/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Axe_Pickaxe.SM_ItMw_2H_Axe_Pickaxe"), 0},
    {STR("/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple"), 0},
    {STR("/Game/Assets/Items/Herb/SM_ItFo_Plants_Herb_01_Food.SM_ItFo_Plants_Herb_01_Food"), 0},
    {STR("/Game/Assets/Items/Potion/SM_ItFo_Potion_Mana_03_visual.SM_ItFo_Potion_Mana_03_visual"), 0},
    {STR("/Game/Assets/Items/Food/SM_ItFo_Potion_Water_01_Visual.SM_ItFo_Potion_Water_01_Visual"), 0},
    {STR("/Game/Assets/Items/Herb/SM_ItMi_Joint_01.SM_ItMi_Joint_01"), 0},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage"), 3000},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_CloseDoor_Left_Montage.Man_CloseDoor_Left_Montage"), 3000},
    {STR("/Game/AnimLibrary/Humanoid/Man/Actions/Triggers/NH_Trigger_Winch_Montage.NH_Trigger_Winch_Montage"), 3000},
}};

constexpr std::uint8_t kPickaxeSlot = InteractionAssetCache::kPickaxeSlot;
// The pause between load attempts, which applies after a failed load as well.
constexpr double kLoadIntervalMs = 80.0;

bool is_montage_slot(std::uint8_t slot) { return slot <= 6 || slot >= 13; }

// Either half can stay kNoSlot: doors and the winch have a montage without a prop.
struct PreferredSlots {
  std::uint8_t montage = InteractionAssetCache::kNoSlot;
  std::uint8_t prop = InteractionAssetCache::kNoSlot;
};

// Maps the player's current interaction to the slots worth loading first. Anything but action type
// 9, or a consumable that is not live, yields no preference. Kind 4 with variant 2 gives montage 3
// and prop 9; any other variant gives 2 and 8.
PreferredSlots preferred_interaction_slots(const PlayerContext& c) {
  PreferredSlots out;
  if (c.action_presentation.actionType != 9) return out;
  const std::uint8_t kind = c.remote_action.action_interaction;
  const bool consumable = c.remote_action.consumable_live;
  // The variant is capped at 255 before it is narrowed, so 258 becomes 255 instead of wrapping
  // round to 2 and choosing the wrong prop.
  const std::uint8_t variant =
      normalize_consumable_variant(kind, static_cast<std::uint8_t>(std::min<std::uint32_t>(c.remote_action.action_variant, 255)));
  switch (kind) {
    case 4:
      if (consumable) out = variant == 2 ? PreferredSlots{3, 9} : PreferredSlots{2, 8};
      break;
    case 5:
      if (consumable) out = variant == 4 ? PreferredSlots{5, 11} : PreferredSlots{4, 10};
      break;
    case 6:
      if (consumable) out = PreferredSlots{6, 12};
      break;
    case 7:
    case 8:
    // Kinds 7, 8 and 9 land on slots 13, 14 and 15 by adding 6.
    case 9: out.montage = static_cast<std::uint8_t>(kind + 6); break;
    default: break;
  }
  return out;
}

// A montage counts as loaded by its path id and a prop by its object pointer. Liveness is not
// asked here, so the caller must first reset the slots whose object has died.
bool interaction_cache_complete(const InteractionAssetCache& cache) {
  for (std::uint8_t slot = 0; slot < InteractionAssetCache::kSlots; ++slot) {
    if (is_montage_slot(slot) ? cache.slots[slot].path_id == 0 : cache.slots[slot].object == nullptr) return false;
  }
  return true;
}

}  // namespace

// Makes at most one load per call and spreads the rest over later calls. True means the cache is
// whole or the chosen slot was filled, so it does not promise that every slot is ready; false
// means the pause is still running or the load failed.
bool KvoNativeMod::ensure_interaction_assets_loaded() {
  InteractionAssetCache& cache = avatars.interaction_assets;
  PlayerContext& c = current_player_context();
  const std::uint64_t round = update_round_counter();
  // The cache is shared by the players, so one full check per update round serves them all. The
  // pickaxe mesh is still copied, because each player's record holds its own pointer.
  if (avatars.interaction_cache_whole_round == round) {
    c.remote_prop.mining_prop_mesh = cache.slots[kPickaxeSlot].object;
    return true;
  }
  for (std::uint8_t slot = 0; slot < InteractionAssetCache::kSlots; ++slot) {
    AssetSlot& s = cache.slots[slot];
    // Resetting the whole slot also clears its path id, which makes a montage count as missing
    // again and be reloaded.
    if (s.object != nullptr && !is_live_object(s.object)) {
      s = AssetSlot{};
      if (slot == kPickaxeSlot) c.remote_prop.mining_prop_mesh = nullptr;
    }
  }
  // Done before the completeness test and the pause, so a player gets the pickaxe mesh even while
  // other slots are still missing.
  if (cache.slots[kPickaxeSlot].object != nullptr) c.remote_prop.mining_prop_mesh = cache.slots[kPickaxeSlot].object;
  if (interaction_cache_complete(cache)) {
    avatars.interaction_cache_whole_round = round;
    return true;
  }
  const double now = monotonic_now_ms();
  if (cache.next_load_ms > 0 && cache.next_load_ms > now) return false;

  const PreferredSlots want = preferred_interaction_slots(c);
  const bool a_missing = want.montage != InteractionAssetCache::kNoSlot && interaction_asset_slot_missing(cache, want.montage);
  const bool p_missing = want.prop != InteractionAssetCache::kNoSlot && interaction_asset_slot_missing(cache, want.prop);
  std::uint8_t start = cache.cursor % InteractionAssetCache::kSlots;
  // When both halves are missing, the cursor decides whose turn it is. With slots 2 and 8 wanted
  // and the cursor at 0, this call starts at 2 and leaves the cursor at 8, so the next one starts
  // at 8. A montage that keeps failing therefore cannot starve its prop.
  if (a_missing) {
    start = p_missing && cache.cursor == want.prop ? want.prop : want.montage;
  } else if (p_missing) {
    start = want.prop;
  }
  std::uint8_t chosen = InteractionAssetCache::kNoSlot;
  // Scans from the start slot and wraps past the end, so an already loaded start slot passes the
  // turn to the next missing one.
  for (std::uint8_t i = 0; i < InteractionAssetCache::kSlots; ++i) {
    const auto slot = static_cast<std::uint8_t>((start + i) % InteractionAssetCache::kSlots);
    if (interaction_asset_slot_missing(cache, slot)) {
      chosen = slot;
      break;
    }
  }
  if (chosen == InteractionAssetCache::kNoSlot) return true;
  // The cursor moves before the load is tried, so a failing asset gives way to others instead of
  // being retried at once.
  if (chosen == want.montage && want.prop != InteractionAssetCache::kNoSlot) {
    cache.cursor = want.prop;
  } else if (chosen == want.prop && want.montage != InteractionAssetCache::kNoSlot) {
    cache.cursor = want.montage;
  } else {
    cache.cursor = static_cast<std::uint8_t>((chosen + 1) % InteractionAssetCache::kSlots);
  }

  const InteractionSlotRow& row = kInteractionSlots[chosen];
  AssetSlot& s = cache.slots[chosen];
  if (is_montage_slot(chosen)) {
    const AnimationAssetRef ref = load_animation_asset(row.path, row.fallback_ms);
    // A failed load leaves the slot as it was, still missing, to be tried again on a later turn.
    if (is_live_object(ref.object) && ref.path_id != 0) s = AssetSlot{ref.object, ref.path_id};
  } else {
    UObject* prop = load_object_by_soft_path(row.path);
    if (is_live_object(prop)) {
      // A prop keeps path id 0, which is why completeness looks at its object instead.
      s = AssetSlot{prop, 0};
      if (chosen == kPickaxeSlot) c.remote_prop.mining_prop_mesh = prop;
    }
  }
  // Counted from the time read before the load, and set whether or not the load worked.
  cache.next_load_ms = now + kLoadIntervalMs;
  return !interaction_asset_slot_missing(cache, chosen);
}

// With destroy at 0 the prop is hidden and its component and actor stay recorded; otherwise both
// are destroyed and the records reset.
void KvoNativeMod::clear_remote_work_prop(std::uint8_t destroy) {
  PlayerContext& c = current_player_context();
  RemotePropRecord& prop = c.remote_prop;
  WorkPropGroup& work = c.work_prop;
  UObject* component = prop.component_handle != 0 ? resolve_weak_object_handle(prop.component_handle) : nullptr;
  // The handle must still resolve to the very pointer on record. A mismatch means the component is
  // gone or replaced, so both fields are forgotten and nothing is called on it.
  if (component == nullptr || component != prop.component || !is_live_object(component)) {
    component = nullptr;
    prop.component = nullptr;
    prop.component_handle = 0;
  }
  UObject* actor_object = work.workPropHandle != 0 ? resolve_weak_object_handle(work.workPropHandle) : nullptr;
  // The same agreement of handle and pointer is required for the actor, independently of the
  // component: one may be gone while the other still has to be cleared.
  if (actor_object == nullptr || actor_object != work.workPropActor || !is_live_object(actor_object)) {
    actor_object = nullptr;
    work.workPropActor = nullptr;
    work.workPropHandle = 0;
  }
  auto* actor = static_cast<RC::Unreal::AActor*>(actor_object);
  if (component != nullptr) {
    set_component_visible(component, false);
    if (destroy != 0) call_destroy_component(component);
  }
  if (destroy == 0) {
    if (actor != nullptr) {
      // A failure inside the engine is caught here, so the record below is still marked as not
      // shown.
      EngineGuard::catching(false, [&] {
        actor->SetActorHiddenInGame(true);
        actor->SetActorEnableCollision(false);
        return true;
      });
    }
    prop.shown = 0;
    return;
  }
  if (actor != nullptr) hide_and_destroy_actor(actor);
  work.workPropActor = nullptr;
  work.workPropHandle = 0;
  // The mesh is an asset copied from the shared cache, not part of the spawned prop, so it is
  // carried across the reset of the record.
  UObject* mining = prop.mining_prop_mesh;
  prop = RemotePropRecord{};
  prop.mining_prop_mesh = mining;
}

}  // namespace Brask
