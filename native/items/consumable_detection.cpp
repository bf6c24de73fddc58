// Consumable use detection: the consumable in the pawn's hands and the consume
// tasks the ability system runs, condensed into one observed task per tick.
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::CastField;
using RC::Unreal::FArrayProperty;
using RC::Unreal::FObjectPropertyBase;
using RC::Unreal::FScriptArray;
using RC::Unreal::UClass;

RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
RC::StringType flag(bool v) { return v ? u"1" : u"0"; }

UObject* live_or_null(UObject* o) { return is_live_object(o) ? o : nullptr; }

bool is_instance_of(UObject* o, UObject* cls) {
  return cls != nullptr && o->IsA(static_cast<UClass*>(cls));
}

bool is_template(UObject* o) { return o->HasAnyFlags(RC::Unreal::RF_ClassDefaultObject | RC::Unreal::RF_ArchetypeObject); }

struct ConsumeClasses {
  UObject* montage_task = nullptr;
  UObject* consume_task = nullptr;
  UObject* quick = nullptr;
  UObject* eat = nullptr;
};

ConsumeClasses consume_classes() {
  return {find_script_class(u"/Script/Kvo.AbilityTask_PlayMontage_Extended", false),
          find_script_class(u"/Script/Kvo.AbilityTask_ConsumeItem", false),
          find_script_class(u"/Script/Kvo.GameplayAbilityConsumeQuick", false),
          find_script_class(u"/Script/Kvo.GameplayAbilityEatItem", false)};
}

// 0 unknown, 1 the task is in the ability's ActiveTasks, 2 it is not.
int read_ability_active_tasks(UObject* ability, UObject* task) {
  auto leaf = resolve_property_leaf(ability, u"ActiveTasks");
  auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
  if (p == nullptr || CastField<FObjectPropertyBase>(p->GetInner()) == nullptr) return 0;
  FScriptArray a;
  std::memcpy(&a, leaf->value, sizeof a);
  if (a.ArrayNum < 0 || a.ArrayNum > 128 || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr)) return 0;
  for (std::int32_t i = 0; i < a.ArrayNum; ++i)
    if (static_cast<UObject* const*>(a.Data)[i] == task) return 1;
  return 2;
}

UObject* task_component(UObject* task) {
  if (UObject* o = live_or_null(read_object_property(task, u"AbilitySystemComponent"))) return o;
  return live_or_null(read_weak_object_property(task, u"AbilitySystemComponent"));
}

}  // namespace

void KvoNativeMod::sample_carried_consumable(RC::Unreal::AActor* pawn) {
  auto& d = items.detection;
  d.physical_carry = false;
  d.physical_consumable = false;
  if (!is_live_object(pawn)) return;
  EngineGuard::catching(false, [&] {
    UObject* carry = live_or_null(read_object_property(pawn, u"m_CarryComponent"));
    UObject* equipped = carry != nullptr ? live_or_null(read_object_property(carry, u"m_EquippedItem")) : nullptr;
    if (equipped == nullptr) return false;
    d.physical_carry = true;
    const WeakObjectHandle handle = to_weak_object_handle(equipped);
    UObject* item = live_or_null(read_object_property(equipped, u"Item"));
    if (handle == 0 || item == nullptr) return false;
    const ConsumableDefinition* row = consumable_definition_by_id(item_catalog_id_of(item));
    if (row == nullptr) return false;
    const std::uint64_t now = Platform::tick_count_ms();
    const auto& action = combat.local_action;
    const std::uint32_t interact = action.actionType == 9 ? action.actionId : 0;
    d.physical_consumable = true;
    d.carried_item_handle = handle;
    d.candidate_seen_ms = now;
    d.candidate_action_id = interact;
    d.candidate_item_id = d.presentation_item_id = row->catalog_id;
    d.presentation_seen_ms = now;
    d.presentation_action_id = interact;
    d.visual_kind = row->kind;
    d.consume_evidence = true;
    return true;
  });
}

std::optional<ConsumeTaskObservation> KvoNativeMod::probe_known_consume_task(UObject* task, UObject* component,
                                                                             RC::Unreal::AActor* pawn) {
  if (!is_live_object(task) || is_template(task)) return std::nullopt;
  const ConsumeClasses c = consume_classes();
  const bool montage_task = is_instance_of(task, c.montage_task);
  if (!montage_task && !is_instance_of(task, c.consume_task)) return std::nullopt;
  if (task_component(task) != component) return std::nullopt;
  UObject* ability = live_or_null(read_object_property(task, u"Ability"));
  if (ability == nullptr || read_ability_active_tasks(ability, task) != 1) return std::nullopt;
  const bool quick = is_instance_of(ability, c.quick);
  const bool eat = is_instance_of(ability, c.eat);
  ConsumeTaskObservation o;
  o.handle = reinterpret_cast<std::uintptr_t>(task);
  o.ability_handle = reinterpret_cast<std::uintptr_t>(ability);
  o.active_membership = true;
  if (montage_task) {
    if (!quick && !eat) return std::nullopt;
    if (read_object_property(ability, quick ? u"m_AnimTask" : u"m_MontageTask") != task) return std::nullopt;
    UObject* montage = live_or_null(read_object_property(task, u"MontageToPlay"));
    if (montage == nullptr) return std::nullopt;
    const std::uint32_t world_item = eat ? classify_interactive_world_item(ability) : 0;
    const std::uint8_t montage_kind = classify_consumable_name(montage->GetFullName());
    std::uint32_t item = 0;
    RC::StringViewType evidence = u"none";
    if (quick) {
      UObject* carry = live_or_null(read_object_property(ability, u"m_CarryComponent"));
      if (carry == nullptr) carry = live_or_null(read_object_property(pawn, u"m_CarryComponent"));
      UObject* equipped = carry != nullptr ? live_or_null(read_object_property(carry, u"m_EquippedItem")) : nullptr;
      const std::uint32_t held =
          equipped != nullptr ? item_catalog_id_of(read_object_property(equipped, u"Item")) : 0;
      if (held != 0 && consumable_definition_by_id(held) != nullptr) {
        item = held;
        evidence = u"m_EquippedItem.Item";
      } else if (carry != nullptr) {
        if (auto slot = read_slot_item_catalog_id(carry, montage_kind)) {
          item = slot->catalog_id;
          o.attached_inventory_type = slot->inventory_type;
          evidence = slot->label;
        }
      }
    }
    std::uint8_t kind = montage_kind;
    const std::uint32_t kind_id = item != 0 ? item : world_item;
    if (const ConsumableDefinition* row = consumable_definition_by_id(kind_id)) {
      if (montage_kind != 0 && !consumable_kinds_compatible(montage_kind, row->kind)) return std::nullopt;
      kind = row->kind;
    } else {
      item = 0;
    }
    if (eat && kind == 0) kind = kConsumableFood;
    if (kind == 0) return std::nullopt;
    o.raw_item_id = item;
    o.presentation_item_id = item != 0 ? item : world_item;
    o.stage = 6;
    o.visual_kind = kind;
    o.source = u"NativeAbilityTask_PlayMontage_Extended";
    o.item_evidence = item != 0 ? evidence : u"presentation-only";
    o.montage_task = true;
    o.inventory_owned = quick;
    o.world_provenance = eat;
    return o;
  }
  const auto stage = read_byte_property(task, u"Stage");
  if (!stage || *stage >= 8) return std::nullopt;
  const std::uint32_t item = item_catalog_id_of(read_class_property(task, u"KindOfItem"));
  const ConsumableDefinition* row = consumable_definition_by_id(item);
  if (row == nullptr) return std::nullopt;
  const std::uint32_t world_item = classify_interactive_world_item(ability);
  const bool world = eat || (world_item != 0 && world_item == item);
  o.raw_item_id = world ? 0 : item;
  o.presentation_item_id = item;
  o.stage = *stage;
  o.visual_kind = row->kind;
  o.exact_identity = true;
  o.inventory_owned = !world;
  o.world_provenance = world;
  return o;
}

void KvoNativeMod::observe_consume_task(const ConsumeTaskObservation& o, std::uint64_t now) {
  auto& d = items.detection;
  const auto& action = combat.local_action;
  const std::uint32_t interact = action.actionType == 9 ? action.actionId : 0;
  const std::uint64_t old_handle = d.observed_task_handle;
  const std::uint32_t old_item = d.observed_item_id;
  const std::uint8_t old_stage = d.observed_stage;
  const bool old_active = d.observed_active;
  std::uint32_t item = o.inventory_owned ? o.raw_item_id : 0;
  const ConsumableDefinition* shown = consumable_definition_by_id(o.presentation_item_id);
  const std::uint32_t presentation = shown != nullptr && shown->kind == o.visual_kind ? o.presentation_item_id : 0;
  if (item == 0 && o.inventory_owned && o.handle == d.observed_task_handle && d.observed_item_id != 0 &&
      is_recent_tick(d.candidate_seen_ms, now, 400)) {
    const ConsumableDefinition* kept = consumable_definition_by_id(d.observed_item_id);
    if (kept != nullptr && kept->kind == o.visual_kind) item = d.observed_item_id;
  }
  const bool changed = o.handle != d.observed_task_handle || item != d.observed_item_id;
  if (changed) {
    if (item == 0 || item != d.candidate_item_id) {
      d.carried_item_handle = 0;
      d.candidate_seen_ms = 0;
    }
    d.candidate_action_id = interact;
  }
  d.observed_task_handle = o.handle;
  d.observed_item_id = item;
  d.observed_stage = o.stage;
  d.observed_active = is_late_task_stage(o.stage);
  d.observation_source = std::string(o.source.begin(), o.source.end());
  if (d.observed_task_handle != old_handle || item != old_item || o.stage != old_stage || d.observed_active != old_active)
    append_feature_log_line(
        path_join(core.options.runtime_directory, u"consumable-detection.log"),
        u"event=task-observed handle=" + num(o.handle) + u" abilityHandle=" + num(o.ability_handle) +
            u" playInstanceId=" + num(o.play_instance_id) + u" itemId=" + num(item) + u" rawItemId=" +
            num(o.raw_item_id) + u" presentationItemId=" + num(presentation) + u" stage=" + num(o.stage) +
            u" active=" + flag(d.observed_active) + u" visual=" + num(o.visual_kind) + u" inventoryOwned=" +
            flag(o.inventory_owned) + u" worldProvenance=" + flag(o.world_provenance) + u" montageTask=" +
            flag(o.montage_task) + u" activeMembership=" + flag(o.active_membership) + u" exactIdentity=" +
            flag(o.exact_identity) + u" physicalCarry=" + flag(d.physical_carry) + u" physicalConsumable=" +
            flag(d.physical_consumable) + u" actionId=" + num(action.actionId) + u" source=" + RC::StringType(o.source) +
            u" montage=" + (o.montage.empty() ? RC::StringType(u"none") : o.montage) + u" itemEvidence=" +
            RC::StringType(o.item_evidence) + u" attachedInventoryType=" + num(o.attached_inventory_type));
  if (!d.observed_active) return;
  if (presentation != 0) {
    d.presentation_item_id = presentation;
    d.presentation_seen_ms = now;
    d.presentation_action_id = interact;
  }
  if (!o.inventory_owned) {
    // A world item is eaten: no inventory item, no inventory intent.
    d.observed_item_id = d.candidate_item_id = 0;
    d.carried_item_handle = 0;
    d.candidate_seen_ms = 0;
    d.candidate_action_id = 0;
    d.authority_item_id = 0;
    d.consume_call_item_id = 0;
    d.consume_call_ms = 0;
    d.consume_call_action_id = 0;
    d.consume_call_kind = 0;
    d.attach_item_id = d.attach_slot_id = d.attach_action_id = 0;
    d.attach_inventory_type = 0;
    d.presentation_changed = false;
    if (action.actionType == 9 && action.actionId != 0 && action.consumableActionId == action.actionId) {
      d.owned_consumable_item_id = 0;
      d.consumable_intent_sent = true;
    }
  } else if (item != 0) {
    d.candidate_item_id = item;
    if (o.raw_item_id != 0) d.candidate_seen_ms = now;
  } else if (changed) {
    d.candidate_item_id = 0;
  }
  d.visual_kind = o.visual_kind;
  if (d.candidate_action_id == 0 && action.actionType == 9) d.candidate_action_id = action.actionId;
  d.consume_evidence = true;
  d.observed_since_clear = true;
}

void KvoNativeMod::clear_consume_task() {
  auto& d = items.detection;
  if (d.observed_task_handle != 0)
    append_feature_log_line(path_join(core.options.runtime_directory, u"consumable-detection.log"),
                            u"event=task-clear handle=" + num(d.observed_task_handle) + u" itemId=" +
                                num(d.observed_item_id) + u" stage=" + num(d.observed_stage) + u" active=" +
                                flag(d.observed_active) + u" physicalCarry=" + flag(d.physical_carry) +
                                u" physicalConsumable=" + flag(d.physical_consumable) + u" actionId=" +
                                num(combat.local_action.actionId) + u" source=" +
                                RC::StringType(d.observation_source.begin(), d.observation_source.end()));
  if (d.observed_since_clear) {
    if (!d.physical_carry) d.consume_evidence = false;
    if (!d.physical_consumable) {
      d.visual_kind = 0;
      d.candidate_item_id = 0;
      d.carried_item_handle = 0;
      d.candidate_seen_ms = 0;
      d.candidate_action_id = 0;
    }
  }
  const std::uint64_t now = Platform::tick_count_ms();
  if (!d.physical_consumable && d.presentation_seen_ms != 0 &&
      (now < d.presentation_seen_ms || now - d.presentation_seen_ms > 1200)) {
    d.presentation_item_id = 0;
    d.presentation_seen_ms = 0;
    d.presentation_action_id = 0;
  }
  d.observed_task_handle = 0;
  d.observed_item_id = 0;
  d.observed_stage = 255;
  d.observed_active = false;
  d.observed_since_clear = false;
}

void KvoNativeMod::probe_consumable_abilities(RC::Unreal::AActor* pawn) {
  auto& d = items.detection;
  if (!is_live_object(pawn)) {
    d.physical_carry = false;
    d.physical_consumable = false;
    clear_consume_task();
    return;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  const auto observation = EngineGuard::catching<std::optional<ConsumeTaskObservation>>(
      std::nullopt, [&]() -> std::optional<ConsumeTaskObservation> {
        UObject* component = nullptr;
        if (UObject* anim = live_or_null(combat.local_action.anim_instance))
          component = live_or_null(read_object_property(anim, u"m_AbilitySystemComponent"));
        for (const char16_t* owner : {u"PlayerState", u"m_CharacterState"}) {
          if (component != nullptr) break;
          if (UObject* o = live_or_null(read_object_property(pawn, owner)))
            component = live_or_null(read_object_property(o, u"AbilitySystemComponent"));
        }
        if (component == nullptr) return std::nullopt;
        auto leaf = resolve_property_leaf(component, u"KnownTasks");
        auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
        if (p == nullptr || CastField<FObjectPropertyBase>(p->GetInner()) == nullptr) return std::nullopt;
        FScriptArray a;
        std::memcpy(&a, leaf->value, sizeof a);
        if (a.ArrayNum < 0 || a.ArrayNum > 128 || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr))
          return std::nullopt;
        std::optional<ConsumeTaskObservation> montage, consume, continuation;
        for (std::int32_t i = a.ArrayNum - 1; i >= 0; --i) {
          auto t = probe_known_consume_task(static_cast<UObject* const*>(a.Data)[i], component, pawn);
          if (!t) continue;
          if (t->stage == 6 && t->montage_task && !montage) montage = t;
          else if (t->stage == 6 && !t->montage_task && !consume) consume = t;
          else if (t->stage == 7 && d.observed_active && t->handle == d.observed_task_handle &&
                   t->raw_item_id == d.observed_item_id && !continuation)
            continuation = t;
        }
        if (consume) {
          if (montage && montage->ability_handle != consume->ability_handle) {
            if (consume->handle == d.observed_task_handle) return montage;
            if (montage->handle == d.observed_task_handle) return consume;
            ConsumeTaskObservation copy = *montage;
            copy.raw_item_id = 0;
            copy.inventory_owned = false;
            return copy;
          }
          return consume;
        }
        if (montage) return montage;
        return continuation;
      });
  if (observation) observe_consume_task(*observation, now);
  else clear_consume_task();
}

}  // namespace Brask
