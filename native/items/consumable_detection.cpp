// Consumable use detection: the consumable in the pawn's hands and the consume
// tasks the ability system runs, condensed into one observed task per tick.
#include <cstring>
#include <stdexcept>

#include "native/core/kvo_native_mod.h"
#include "native/engine/call_cache.h"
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

// Decimal digits are plain ASCII, so widening them one by one gives the same text. Byte-sized
// values are converted to 64 bits on the way in and print as numbers, not as characters.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}
RC::StringType flag(bool v) { return v ? u"1" : u"0"; }

UObject* live_or_null(UObject* o) { return is_live_object(o) ? o : nullptr; }

// A class that was not found matches nothing, so a missing class switches its branch off. The
// object is dereferenced here, and callers check that it is live first.
bool is_instance_of(UObject* o, UObject* cls) {
  return cls != nullptr && o->IsA(static_cast<UClass*>(cls));
}

// Class default objects and archetypes carry default values and never run, so a task or ability of
// that sort must not count as a consume in progress.
bool is_template(UObject* o) { return o->HasAnyFlags(RC::Unreal::RF_ClassDefaultObject | RC::Unreal::RF_ArchetypeObject); }

// A null member means the class was not found. is_instance_of then answers false, while
// montage_task_plays skips its class test when montage_task is null.
struct ConsumeClasses {
  UObject* montage_task = nullptr;
  UObject* consume_task = nullptr;
  UObject* quick = nullptr;
  UObject* eat = nullptr;
};

// The values are matched to the members by position, so this order has to follow the declaration
// of ConsumeClasses.
ConsumeClasses look_up_consume_classes() {
  return {find_script_class(u"/Script/Kvo.AbilityTask_PlayMontage_Extended", false),
          find_script_class(u"/Script/Kvo.AbilityTask_ConsumeItem", false),
          find_script_class(u"/Script/Kvo.GameplayAbilityConsumeQuick", false),
          find_script_class(u"/Script/Kvo.GameplayAbilityEatItem", false)};
}

// The classes one probe looked up, on its first need: no engine code runs
// within a probe, so its readers share one lookup instead of four each. Held
// by value, not as a pointer into the probe's frame: a fault that leaves the
// probe by longjmp skips the scope's end, and the next probe starts afresh.
struct ProbeClasses {
  // Set for the lifetime of a ProbeClassesScope. Outside one, consume_classes looks the classes up
  // afresh on each call.
  bool active = false;
  // Kept apart from the pointers because null is a valid answer: a class that is missing is not
  // searched for again within the same probe.
  bool known = false;
  ConsumeClasses classes;
};
// One copy per thread, so a probe on one thread neither switches the sharing on for another nor
// changes the classes it reads.
thread_local ProbeClasses t_probe_classes;

ConsumeClasses consume_classes() {
  ProbeClasses& probe = t_probe_classes;
  if (!probe.active) return look_up_consume_classes();
  if (!probe.known) {
    probe.classes = look_up_consume_classes();
    probe.known = true;
  }
  return probe.classes;
}

// Turns the shared lookup on for one probe. Scopes must not be nested, since the inner destructor
// would end the outer one's sharing, and a copy would do the same, which is why copying is
// deleted. The constructor replaces the whole record, and with it anything that a skipped
// destructor left behind.
class ProbeClassesScope {
 public:
  ProbeClassesScope() { t_probe_classes = ProbeClasses{true, false, {}}; }
  ~ProbeClassesScope() { t_probe_classes = ProbeClasses{}; }
  ProbeClassesScope(const ProbeClassesScope&) = delete;
  ProbeClassesScope& operator=(const ProbeClassesScope&) = delete;
};

// 0 unknown, 1 the task is in the ability's ActiveTasks, 2 it is not.
int read_ability_active_tasks(UObject* ability, UObject* task) {
  // The property must be an array of object pointers, otherwise the answer is 0. Callers accept
  // nothing but 1, so an unreadable list refuses a task just as a list without it does.
  auto leaf = resolve_property_leaf(ability, u"ActiveTasks");
  auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
  if (p == nullptr || CastField<FObjectPropertyBase>(p->GetInner()) == nullptr) return 0;
  FScriptArray a;
  // The header is copied once, so the checks and the loop work on the same count and pointer.
  std::memcpy(&a, leaf->value, sizeof a);
  // Accepts 0 to 128 entries, no more than the capacity, and no null storage for a list that
  // claims entries. An empty list passes and ends as 2. Entries are compared as pointers and not
  // followed, so a dead one does no harm.
  if (a.ArrayNum < 0 || a.ArrayNum > 128 || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr)) return 0;
  for (std::int32_t i = 0; i < a.ArrayNum; ++i)
    if (static_cast<UObject* const*>(a.Data)[i] == task) return 1;
  return 2;
}

// Tries the property as a plain object pointer and then as a weak one, so either kind of
// declaration gives the component. Null means neither led to a live object.
UObject* task_component(UObject* task) {
  if (UObject* o = live_or_null(read_object_property(task, u"AbilitySystemComponent"))) return o;
  return live_or_null(read_weak_object_property(task, u"AbilitySystemComponent"));
}

// Liveness comes first because the template and class tests both read from the object.
bool is_consume_ability(UObject* o, const ConsumeClasses& c) {
  return is_live_object(o) && !is_template(o) && (is_instance_of(o, c.quick) || is_instance_of(o, c.eat));
}

// Makes a task handle for an ability that has no task object to point at. For one instance,
// different values of n give different handles, so a new play counts as a new task. Adding one
// keeps n = 0 from leaving the address unmixed, and zero is avoided because observed_task_handle
// uses it for no task.
std::uint64_t ability_instance_hash(UObject* instance, std::uint64_t n) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(instance));
  const std::uint64_t h = address ^ ((n + 1) * 0x9E3779B97F4A7C15ULL);
  return h != 0 ? h : address;
}

UObject* object_or_weak(UObject* owner, const char16_t* name) {
  if (UObject* o = live_or_null(read_object_property(owner, name))) return o;
  return live_or_null(read_weak_object_property(owner, name));
}

// The consumable a quick consume holds: the carry component's equipped item, else its slots.
struct CarriedItem {
  // Zero means that no consumable was found; evidence then stays "none".
  std::uint32_t item = 0;
  // 255 stands for no known slot. It also stays when the item comes from m_EquippedItem, which
  // names the item but no inventory slot.
  std::uint8_t inventory_type = 255;
  RC::StringViewType evidence = u"none";
};
CarriedItem read_carried_item(KvoNativeMod& mod, UObject* ability, RC::Unreal::AActor* pawn, std::uint8_t montage_kind) {
  CarriedItem out;
  // The ability's own carry component is preferred, and the pawn's is the fallback when the
  // ability has none that is live.
  UObject* carry = live_or_null(read_object_property(ability, u"m_CarryComponent"));
  if (carry == nullptr) carry = live_or_null(read_object_property(pawn, u"m_CarryComponent"));
  if (carry == nullptr) return out;
  UObject* equipped = live_or_null(read_object_property(carry, u"m_EquippedItem"));
  const std::uint32_t held = equipped != nullptr ? mod.item_catalog_id_of(read_object_property(equipped, u"Item")) : 0;
  // An equipped item counts only if the catalog lists it as a consumable. With something else in
  // hand the slots are searched instead, with the montage's kind passed along to the search.
  if (held != 0 && consumable_definition_by_id(held) != nullptr) {
    out.item = held;
    out.evidence = u"m_EquippedItem.Item";
  } else if (auto slot = read_slot_item_catalog_id(carry, montage_kind)) {
    out.item = slot->catalog_id;
    out.inventory_type = slot->inventory_type;
    out.evidence = slot->label;
  }
  return out;
}

bool montage_task_plays(UObject* task, UObject* montage, const ConsumeClasses& c) {
  if (!is_live_object(task)) return false;
  // When the montage task class was not found this test is skipped, and the MontageToPlay
  // comparison below decides alone.
  if (c.montage_task != nullptr && !is_instance_of(task, c.montage_task)) return false;
  return read_object_property(task, u"MontageToPlay") == montage;
}

// Throttled: the same text at most once per 3000 ms, a new one at once.
bool throttle_line(RC::StringType& last, std::uint64_t& repeat_ms, const RC::StringType& text, std::uint64_t now) {
  // With lines at the same text, one written at 1000 sets the limit to 4000: a repeat at 3999 is
  // dropped, one at 4000 is written and moves the limit to 7000. A limit of 0 means nothing is
  // being held back, so callers reset it to let the next line through.
  if (text == last && repeat_ms != 0 && now < repeat_ms) return false;
  last = text;
  repeat_ms = now + 3000;
  return true;
}

}  // namespace

// Records what the pawn holds, apart from any running consume task. A consumable in hand refreshes
// the candidate that observe_consume_task and clear_consume_task later weigh against the observed
// task.
void KvoNativeMod::sample_carried_consumable(RC::Unreal::AActor* pawn) {
  auto& d = items.detection;
  // Both flags drop before any check, so a dead pawn, empty hands or a failed read cannot leave
  // last tick's answer standing.
  d.physical_carry = false;
  d.physical_consumable = false;
  if (!is_live_object(pawn)) return;
  EngineGuard::catching(false, [&] {
    UObject* carry = live_or_null(read_object_property(pawn, u"m_CarryComponent"));
    UObject* equipped = carry != nullptr ? live_or_null(read_object_property(carry, u"m_EquippedItem")) : nullptr;
    if (equipped == nullptr) return false;
    // Set for any equipped item. If it turns out not to be a consumable, this flag stays true
    // while physical_consumable stays false.
    d.physical_carry = true;
    const WeakObjectHandle handle = to_weak_object_handle(equipped);
    UObject* item = live_or_null(read_object_property(equipped, u"Item"));
    if (handle == 0 || item == nullptr) return false;
    const ConsumableDefinition* row = consumable_definition_by_id(item_catalog_id_of(item));
    if (row == nullptr) return false;
    const std::uint64_t now = Platform::tick_count_ms();
    const auto& action = combat.local_action;
    // The action id is used just when the current action has type 9; for other types 0 is stored,
    // which the code here treats as no action.
    const std::uint32_t interact = action.actionType == 9 ? action.actionId : 0;
    // All engine reads are done by this point, so the candidate and presentation fields change
    // together or not at all.
    d.physical_consumable = true;
    d.carried_item_handle = handle;
    d.candidate_seen_ms = now;
    d.candidate_action_id = interact;
    d.candidate_item_id = d.presentation_item_id = row->catalog_id;
    d.presentation_seen_ms = now;
    d.presentation_action_id = interact;
    d.visual_kind = row->kind;
    // Holding the item is evidence enough here, even with no consume task running.
    d.consume_evidence = true;
    return true;
  });
}

// Turns one entry of the component's KnownTasks into an observation, or nothing. Two sorts of task
// qualify: a montage task of a quick or eat ability, whose item must be worked out from the
// surroundings, and a consume task, which names its item class itself. In both cases the task must
// belong to this component and be listed by its ability.
std::optional<ConsumeTaskObservation> KvoNativeMod::probe_known_consume_task(UObject* task, UObject* component,
                                                                             RC::Unreal::AActor* pawn) {
  if (!is_live_object(task) || is_template(task)) return std::nullopt;
  const ConsumeClasses c = consume_classes();
  const bool montage_task = is_instance_of(task, c.montage_task);
  if (!montage_task && !is_instance_of(task, c.consume_task)) return std::nullopt;
  // Without this, a task run by another ability system component could be taken for the local
  // pawn's.
  if (task_component(task) != component) return std::nullopt;
  UObject* ability = live_or_null(read_object_property(task, u"Ability"));
  // The ability has to list the task in ActiveTasks. A list that cannot be read gives 0 and
  // refuses the task too.
  if (ability == nullptr || read_ability_active_tasks(ability, task) != 1) return std::nullopt;
  const bool quick = is_instance_of(ability, c.quick);
  const bool eat = is_instance_of(ability, c.eat);
  ConsumeTaskObservation o;
  o.handle = reinterpret_cast<std::uintptr_t>(task);
  o.ability_handle = reinterpret_cast<std::uintptr_t>(ability);
  o.active_membership = true;
  if (montage_task) {
    // Montage tasks of this class can serve other abilities, so the ability must be one of the two
    // consume classes.
    if (!quick && !eat) return std::nullopt;
    // The ability must point back at this very task. Quick abilities keep it in m_AnimTask and eat
    // abilities in m_MontageTask; a task they have since replaced fails here.
    if (read_object_property(ability, quick ? u"m_AnimTask" : u"m_MontageTask") != task) return std::nullopt;
    UObject* montage = live_or_null(read_object_property(task, u"MontageToPlay"));
    if (montage == nullptr) return std::nullopt;
    const std::uint32_t world_item = eat ? classify_interactive_world_item(ability) : 0;
    const std::uint8_t montage_kind = classify_consumable_name(montage->GetFullName());
    std::uint32_t item = 0;
    RC::StringViewType evidence = u"none";
    if (quick) {
      const CarriedItem held = read_carried_item(*this, ability, pawn, montage_kind);
      item = held.item;
      o.attached_inventory_type = held.inventory_type;
      evidence = held.evidence;
    }
    std::uint8_t kind = montage_kind;
    // A carried item takes precedence over a world item as the source of the kind. One of the two
    // is always 0, since the first is read for quick abilities and the second for eat abilities.
    const std::uint32_t kind_id = item != 0 ? item : world_item;
    if (const ConsumableDefinition* row = consumable_definition_by_id(kind_id)) {
      // A montage whose name gives a kind that does not fit the item means the two do not belong
      // together, and the whole observation is dropped. An unclassified montage, kind 0, raises no
      // objection and takes the item's kind.
      if (montage_kind != 0 && !consumable_kinds_compatible(montage_kind, row->kind)) return std::nullopt;
      kind = row->kind;
    } else {
      // An id without a consumable definition is not reported as an item, but the montage's own
      // kind can still carry the observation.
      item = 0;
    }
    // An eat ability with no better evidence is shown as food. A quick one gets no such default
    // and is given up on the next line.
    if (eat && kind == 0) kind = kConsumableFood;
    if (kind == 0) return std::nullopt;
    o.raw_item_id = item;
    o.presentation_item_id = item != 0 ? item : world_item;
    // A montage task has no stage to read, so it is given 6, the stage the KnownTasks scan
    // requires of a montage observation.
    o.stage = 6;
    o.visual_kind = kind;
    o.source = u"NativeAbilityTask_PlayMontage_Extended";
    o.item_evidence = item != 0 ? evidence : u"presentation-only";
    o.montage_task = true;
    o.inventory_owned = quick;
    o.world_provenance = eat;
    return o;
  }
  // From here on the task is a consume task. Its stage must be readable and in 0 to 7, and its
  // item class must map to a consumable, or nothing is observed.
  const auto stage = read_byte_property(task, u"Stage");
  if (!stage || *stage >= 8) return std::nullopt;
  const std::uint32_t item = item_catalog_id_of(read_class_property(task, u"KindOfItem"));
  const ConsumableDefinition* row = consumable_definition_by_id(item);
  if (row == nullptr) return std::nullopt;
  const std::uint32_t world_item = classify_interactive_world_item(ability);
  // The item comes from the world if the ability is an eat ability, or if the world item it refers
  // to is the same as the task's item. A world item of 0 means none and cannot match.
  const bool world = eat || (world_item != 0 && world_item == item);
  // A world item is still shown through presentation_item_id, but a raw id of 0 keeps it from
  // being treated as something taken from the inventory.
  o.raw_item_id = world ? 0 : item;
  o.presentation_item_id = item;
  o.stage = *stage;
  o.visual_kind = row->kind;
  // The item was read from the task's own KindOfItem rather than inferred from hands, slots or a
  // montage name.
  o.exact_identity = true;
  o.inventory_owned = !world;
  o.world_provenance = world;
  return o;
}

// Folds the tick's one observation into the detection state. The observed fields are updated for
// any stage; the candidate, presentation and evidence fields follow only once the stage counts as
// late. Ownership then decides whether the item becomes the inventory candidate or whether the
// inventory fields are wiped.
void KvoNativeMod::observe_consume_task(const ConsumeTaskObservation& o, std::uint64_t now) {
  auto& d = items.detection;
  const auto& action = combat.local_action;
  const std::uint32_t interact = action.actionType == 9 ? action.actionId : 0;
  // The old values are kept to decide further down whether anything changed that is worth a log
  // line, since the fields themselves are overwritten first.
  const std::uint64_t old_handle = d.observed_task_handle;
  const std::uint32_t old_item = d.observed_item_id;
  const std::uint8_t old_stage = d.observed_stage;
  const bool old_active = d.observed_active;
  std::uint32_t item = o.inventory_owned ? o.raw_item_id : 0;
  const ConsumableDefinition* shown = consumable_definition_by_id(o.presentation_item_id);
  // An item is shown only when its catalog kind equals the observed kind exactly. This also
  // filters out an id that a probe passed on after finding it did not fit the montage.
  const std::uint32_t presentation = shown != nullptr && shown->kind == o.visual_kind ? o.presentation_item_id : 0;
  // The same task can lose its item id for a moment. The last id is then kept, provided the
  // candidate was seen within the last 400 ms and its kind still agrees with what is observed.
  if (item == 0 && o.inventory_owned && o.handle == d.observed_task_handle && d.observed_item_id != 0 &&
      is_recent_tick(d.candidate_seen_ms, now, 400)) {
    const ConsumableDefinition* kept = consumable_definition_by_id(d.observed_item_id);
    if (kept != nullptr && kept->kind == o.visual_kind) item = d.observed_item_id;
  }
  // Compared after the id may have been kept, so a short gap in the readings does not count as a
  // new task or item.
  const bool changed = o.handle != d.observed_task_handle || item != d.observed_item_id;
  if (changed) {
    // The handle and time belong to the old candidate and are dropped, unless the candidate
    // already is the new item, as when sample_carried_consumable saw it in hand beforehand.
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
  // The probe can see the same task tick after tick; a line is written when the handle, item,
  // stage or active state differs from the last observation.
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
  // An early stage is recorded and logged but proves no use yet, so the candidate, presentation
  // and evidence stay as they were.
  if (!d.observed_active) return;
  // An observation without a fitting item leaves the previous presentation in place;
  // clear_consume_task lets that one expire.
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
    // If the current action is itself the consumable action, it is marked as if its intent had
    // been sent, with no owned item, so eating from the world does not go on to ask for an
    // inventory item.
    if (action.actionType == 9 && action.actionId != 0 && action.consumableActionId == action.actionId) {
      d.owned_consumable_item_id = 0;
      d.consumable_intent_sent = true;
    }
  } else if (item != 0) {
    d.candidate_item_id = item;
    // The time is renewed by an id that was really read, not by one that was kept. Otherwise each
    // kept reading would extend its own 400 ms. With the last real reading at 1000 and nothing
    // newer, the id is kept at 1300 and gone at 1500.
    if (o.raw_item_id != 0) d.candidate_seen_ms = now;
  } else if (changed) {
    // An owned task that is new, or has just lost its item, must not inherit the candidate of the
    // one before.
    d.candidate_item_id = 0;
  }
  d.visual_kind = o.visual_kind;
  // A task first seen before the interact action began has no action id yet; the first later
  // observation during a type 9 action supplies it.
  if (d.candidate_action_id == 0 && action.actionType == 9) d.candidate_action_id = action.actionId;
  d.consume_evidence = true;
  // Tells clear_consume_task that a late stage was really observed, which permits it to withdraw
  // the evidence when the task is gone.
  d.observed_since_clear = true;
}

// Called when a probe finds no consume. The observed task is dropped at once, while the evidence
// and candidate survive as long as the item is still in hand, and the presentation for a short
// time after. A second call in a row finds no handle and writes no line.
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
  // If no late stage was observed since the last clear, the evidence can only stem from the
  // carried item and is left alone.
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
  // The presentation outlives the task by up to 1200 ms: last seen at 5000, it is still there at
  // 6200 and gone at 6201. A clock behind the stored time would make the unsigned difference wrap,
  // so that case is tested first and expires it as well. A consumable in hand suspends the expiry.
  if (!d.physical_consumable && d.presentation_seen_ms != 0 &&
      (now < d.presentation_seen_ms || now - d.presentation_seen_ms > 1200)) {
    d.presentation_item_id = 0;
    d.presentation_seen_ms = 0;
    d.presentation_action_id = 0;
  }
  // These fields are reset last because the log line and the check on observed_since_clear need
  // their old values. Stage 255 lies outside the stages the probes accept and means none.
  d.observed_task_handle = 0;
  d.observed_item_id = 0;
  d.observed_stage = 255;
  d.observed_active = false;
  d.observed_since_clear = false;
}

namespace {

// A struct array's storage, or nothing when its header is not a sound array.
std::optional<FScriptArray> sound_array(const std::uint8_t* value) {
  FScriptArray a;
  std::memcpy(&a, value, sizeof a);
  // A negative count passes this test, so callers check the sign and their own upper limit: 128
  // for tasks, 1024 for specs and 16 for instances.
  if (a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr)) return std::nullopt;
  return a;
}

// The probe runs every tick: each struct is kept under its slot and serial, not searched by path again.
UObject* spec_container_struct() {
  // The probes use this struct and the two below to confirm that the types exist; they compare the
  // result with null and read nothing from it.
  thread_local ObjectPathSite site(u"/Script/GameplayAbilities.GameplayAbilitySpecContainer");
  return site.resolve();
}
UObject* spec_struct() {
  thread_local ObjectPathSite site(u"/Script/GameplayAbilities.GameplayAbilitySpec");
  return site.resolve();
}
UObject* local_montage_struct() {
  thread_local ObjectPathSite site(u"/Script/GameplayAbilities.GameplayAbilityLocalAnimMontage");
  return site.resolve();
}

}  // namespace

// Examines one instance of a consume ability from the activatable specs. It rejects an instance
// that is not running, finds the montage, then the item: an eat ability has its world item, a
// quick one is tried through its consume task, the carried item and the inventory selection, in
// that order. Each step records which evidence it used, and the report explains an instance that
// gave no kind.
std::optional<ConsumeTaskObservation> KvoNativeMod::probe_consume_ability_instance(ConsumeProbeReport& report,
                                                                                  RC::Unreal::AActor* pawn,
                                                                                  UObject* component, UObject* instance,
                                                                                  std::int32_t spec_index) {
  const ConsumeClasses c = consume_classes();
  if (!is_consume_ability(instance, c)) return std::nullopt;
  const bool quick = is_instance_of(instance, c.quick);
  // An unreadable flag does not reject the instance here or on the next line; it takes an explicit
  // "not active" or "ending" to do so.
  if (auto active = read_bool_property(instance, u"bIsActive"); active && *active == 0) return std::nullopt;
  if (auto ending = read_bool_property(instance, u"bIsAbilityEnding"); ending && *ending != 0) return std::nullopt;
  UObject* owner_task = live_or_null(read_object_property(instance, quick ? u"m_AnimTask" : u"m_MontageTask"));
  // The ability's montage task is trusted as a sign of activity if class, back reference,
  // component and membership all agree. It then supplies the handle and, if needed, the montage.
  const bool task_counts = owner_task != nullptr && is_instance_of(owner_task, c.montage_task) &&
                           read_object_property(owner_task, u"Ability") == instance &&
                           task_component(owner_task) == component &&
                           read_ability_active_tasks(instance, owner_task) == 1;
  UObject* montage = nullptr;
  RC::StringViewType montage_evidence = u"none";
  if (quick) {
    // A quick ability has two montage properties. m_CurrentMontage wins, unless it is empty, or
    // its name gives no kind while the name of CurrentMontage does.
    if ((montage = live_or_null(read_object_property(instance, u"m_CurrentMontage")))) montage_evidence = u"m_CurrentMontage";
    UObject* current = live_or_null(read_object_property(instance, u"CurrentMontage"));
    if (montage == nullptr && current != nullptr) {
      montage = current;
      montage_evidence = u"CurrentMontage";
    } else if (montage != nullptr && current != nullptr && classify_consumable_name(montage->GetFullName()) == 0 &&
               classify_consumable_name(current->GetFullName()) != 0) {
      montage = current;
      montage_evidence = u"CurrentMontage(classified-fallback)";
    }
  } else if ((montage = live_or_null(read_object_property(instance, u"CurrentMontage")))) {
    montage_evidence = u"CurrentMontage";
  }
  // Last resort for either ability: the montage that the verified owner task was told to play.
  if (montage == nullptr && task_counts)
    if ((montage = live_or_null(read_object_property(owner_task, u"MontageToPlay")))) montage_evidence = u"MontageToPlay";
  const std::uint8_t montage_kind = montage != nullptr ? classify_consumable_name(montage->GetFullName()) : 0;

  std::uint32_t item = 0, presentation = 0;
  std::uint8_t inventory_type = 255;
  RC::StringViewType evidence = u"none";
  bool from_task = false;
  if (!quick) {
    // An eat ability takes its item from the world, so the task list and the inventory are not
    // consulted.
    item = classify_interactive_world_item(instance);
    if (item != 0) evidence = u"m_WorldItemDefinition";
    presentation = item;
  } else {
    auto leaf = resolve_property_leaf(instance, u"ActiveTasks");
    auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
    std::optional<FScriptArray> a;
    // The reasons noted in this chain stay as evidence only if none of the later sources finds an
    // item to replace them.
    if (p == nullptr) evidence = u"ActiveTasks.missing";
    else if (CastField<FObjectPropertyBase>(p->GetInner()) == nullptr || !(a = sound_array(leaf->value)))
      evidence = u"ActiveTasks.invalid";
    else if (a->ArrayNum < 0 || a->ArrayNum > 128) evidence = u"ActiveTasks.count-invalid";
    else {
      // counting is the number of consume tasks of this instance at a usable stage; resolved is
      // how many of those also name a known consumable that fits the montage. Keeping both apart
      // distinguishes no task, one unreadable task and several.
      int counting = 0, resolved = 0;
      bool ambiguous = false;
      std::uint32_t first_id = 0;
      std::uint8_t first_stage = 0;
      for (std::int32_t i = 0; i < a->ArrayNum; ++i) {
        UObject* t = static_cast<UObject* const*>(a->Data)[i];
        if (!is_live_object(t) || !is_instance_of(t, c.consume_task) || is_template(t)) continue;
        // Both links must lead back here, so a task of another instance or component that appears
        // in the list is ignored.
        if (read_object_property(t, u"Ability") != instance || task_component(t) != component) continue;
        const auto stage = read_byte_property(t, u"Stage");
        // Stages 4 to 8 match the five entries of kStageEvidence, which is later indexed with
        // first_stage - 4: stage 6 picks entry 2.
        if (!stage || *stage < 4 || *stage > 8) continue;
        ++counting;
        const std::uint32_t id = item_catalog_id_of(read_class_property(t, u"KindOfItem"));
        const ConsumableDefinition* row = consumable_definition_by_id(id);
        if (row == nullptr || consumable_prop_visual_by_id(id) == nullptr) continue;
        if (montage_kind != 0 && !consumable_kinds_compatible(montage_kind, row->kind)) continue;
        if (++resolved == 1) {
          first_id = id;
          first_stage = *stage;
        } else {
          ambiguous = true;
        }
      }
      static constexpr const char16_t* kStageEvidence[] = {
          u"ActiveTasks.KindOfItem.stage4", u"ActiveTasks.KindOfItem.stage5", u"ActiveTasks.KindOfItem.stage6",
          u"ActiveTasks.KindOfItem.stage7", u"ActiveTasks.KindOfItem.stage8"};
      // The item is accepted if exactly one task counts and it resolves. Two counting tasks of
      // which one resolves are still ambiguous, because the other might be the one that matters.
      if (counting == 1 && resolved == 1 && !ambiguous) {
        item = presentation = first_id;
        evidence = kStageEvidence[first_stage - 4];
        from_task = true;
      } else if (counting > 1 || ambiguous) {
        evidence = u"ActiveTasks.ambiguous";
      } else if (counting == 1) {
        evidence = u"ActiveTasks.consume-task-unresolved";
      } else {
        evidence = u"ActiveTasks.no-active-consume-task";
      }
    }
    // No single task named the item, so what the pawn carries is used. That is weaker evidence,
    // and from_task stays false.
    if (item == 0) {
      const CarriedItem held = read_carried_item(*this, instance, pawn, montage_kind);
      if (held.item != 0) {
        item = presentation = held.item;
        inventory_type = held.inventory_type;
        evidence = held.evidence;
      }
    }
    // The inventory selection tells what to show, not what is consumed. It fills presentation and
    // leaves item at 0, so no raw id is reported from it.
    if (presentation == 0)
      if (auto shown = read_inventory_ui_selection(instance, montage_kind)) {
        presentation = shown->catalog_id;
        inventory_type = shown->inventory_type;
        evidence = shown->label;
      }
  }
  const std::uint32_t kind_id = item != 0 ? item : presentation;
  std::uint8_t kind = montage_kind;
  if (const ConsumableDefinition* row = consumable_definition_by_id(kind_id)) {
    if (montage_kind == 0 || consumable_kinds_compatible(montage_kind, row->kind)) {
      kind = row->kind;
    } else {
      // The item contradicts the montage: it is dropped as an inventory item and as exact, and the
      // montage's kind stays. Its id still goes out in presentation_item_id, where
      // observe_consume_task compares its kind before showing it.
      if (report.spec_status.empty()) report.spec_status = u"active-consume-catalog-montage-mismatch";
      item = 0;
      from_task = false;
    }
  } else {
    item = 0;
  }
  if (!quick && kind == 0) kind = kConsumableFood;
  const RC::StringType montage_name = montage != nullptr ? montage->GetName() : RC::StringType(u"none");
  // Only a quick ability can get here, as an eat ability has just been given food. The detail
  // gathers what was and was not found, since the observation itself is not returned.
  if (kind == 0) {
    report.spec_detail = u"ability=" + instance->GetName() + u" montage=" + montage_name + u" montageEvidence=" +
                         RC::StringType(montage_evidence) + u" ownerTask=" + (task_counts ? u"active" : u"missing") +
                         u" itemId=" + num(item) + u" presentationItemId=" + num(presentation) + u" itemEvidence=" +
                         RC::StringType(evidence);
    if (report.spec_status.empty()) report.spec_status = u"active-consume-presentation-evidence-missing";
    return std::nullopt;
  }
  ConsumeTaskObservation o;
  // A verified task supplies its own address. Otherwise the handle comes from the instance and its
  // spec index, and stays the same from probe to probe as long as the spec keeps its place.
  o.handle = task_counts ? reinterpret_cast<std::uintptr_t>(owner_task)
                         : ability_instance_hash(instance, static_cast<std::uint64_t>(spec_index));
  o.raw_item_id = quick ? item : 0;
  o.presentation_item_id = kind_id;
  o.stage = 6;
  o.visual_kind = kind;
  o.ability_handle = reinterpret_cast<std::uintptr_t>(instance);
  o.attached_inventory_type = inventory_type;
  o.source = u"NativeASC.ActivatableAbilities";
  o.montage = montage_name;
  o.item_evidence = evidence;
  o.montage_task = task_counts;
  // Being listed by the ability can be shown by the montage task or by the consume task that named
  // the item.
  o.active_membership = task_counts || from_task;
  // Needs both the task as source and an item that survived the kind check above.
  o.exact_identity = from_task && item != 0;
  o.inventory_owned = quick;
  o.world_provenance = !quick;
  return o;
}

// Walks the component's granted ability specs by reflection and returns the best observation among
// their running consume instances. An owned item with an id ends the search; anything weaker is
// held as a fallback. When the layout is not as expected, the report gets a status and the result
// is empty.
std::optional<ConsumeTaskObservation> KvoNativeMod::probe_activatable_consume_specs(ConsumeProbeReport& report,
                                                                                   RC::Unreal::AActor* pawn,
                                                                                   UObject* component) {
  // Keeps the first status of a probe, so a later and more general one cannot hide the original
  // cause. Returning nullopt lets callers report and leave in one statement.
  const auto status = [&](const char16_t* text) {
    if (report.spec_status.empty()) report.spec_status = text;
    return std::nullopt;
  };
  try {
    auto leaf = resolve_property_leaf(component, u"ActivatableAbilities");
    if (!leaf || CastField<RC::Unreal::FStructProperty>(leaf->property) == nullptr)
      return status(u"activatable-abilities-property-missing");
    if (leaf->value == nullptr) return status(u"activatable-abilities-value-missing");
    if (spec_container_struct() == nullptr || spec_struct() == nullptr)
      return status(u"gameplay-ability-spec-struct-missing");
    auto spec_items = resolve_property_leaf(component, u"ActivatableAbilities.Items");
    if (!spec_items) return status(u"gameplay-ability-spec-items-missing");
    auto* array = CastField<FArrayProperty>(spec_items->property);
    auto* inner = array != nullptr ? CastField<RC::Unreal::FStructProperty>(array->GetInner()) : nullptr;
    if (inner == nullptr || inner->GetStruct() == nullptr) return status(u"gameplay-ability-spec-items-invalid");
    const auto specs = sound_array(spec_items->value);
    if (!specs) return status(u"gameplay-ability-spec-array-missing");
    // Stored before the range check, so the log shows the count that was refused.
    report.spec_count = specs->ArrayNum;
    if (specs->ArrayNum < 0 || specs->ArrayNum > 1024) return status(u"gameplay-ability-spec-count-invalid");
    auto* spec = inner->GetStruct();
    // The struct is its own search root: its members by names made once, not hashed from text each probe.
    const auto member = [spec](const char16_t* name) { return spec->FindPropertyInChain(cached_name(name)); };
    auto* active_count = CastField<RC::Unreal::FByteProperty>(member(u"ActiveCount"));
    auto* ability = CastField<FObjectPropertyBase>(member(u"Ability"));
    if (active_count == nullptr || ability == nullptr) return status(u"gameplay-ability-spec-members-missing");
    // Either member may be absent; the loop below skips a null one.
    FProperty* instance_arrays[] = {member(u"NonReplicatedInstances"), member(u"ReplicatedInstances")};
    const ConsumeClasses c = consume_classes();
    // A plain object member holds the pointer itself; weak and soft ones are read through the property.
    const bool plain_ability = ability->GetClass() == RC::Unreal::FObjectProperty::StaticClass();
    std::optional<ConsumeTaskObservation> fallback;
    const auto spec_at = [&](std::int32_t i) {
      // The element size comes from reflection, since this code has no compiled type for the spec.
      return static_cast<const std::uint8_t*>(specs->Data) + static_cast<std::size_t>(i) * inner->GetElementSize();
    };
    // The first active spec from `from` on whose ability is a live consume ability (ArrayNum when
    // none): most specs are passed over, so they are looked at under one fault guard, not one each.
    // A spec whose checks fault is passed over, as its own guarded liveness check would have been.
    // Specs of one ability share its object: one passed over is not checked again in the same run
    // of the scan, where no engine code runs between the checks.
    const auto next_consume_spec = [&](std::int32_t from) {
      // Lives outside the guarded scan, so after a fault it still names the entry that was being
      // read. The loop then steps past that entry and scans on from the next.
      std::int32_t at = from;
      while (at < specs->ArrayNum) {
        bool found = false;
        auto scan = [&] {
          // Nothing the scan calls changes the array or the layout: read once, not per entry.
          const auto* data = static_cast<const std::uint8_t*>(specs->Data);
          const std::int32_t count = specs->ArrayNum;
          const auto stride = static_cast<std::size_t>(inner->GetElementSize());
          const std::int32_t active_at = active_count->GetOffset_Internal();
          const std::int32_t ability_at = ability->GetOffset_Internal();
          const bool plain = plain_ability;
          // Starting from null has a use: until some ability has been remembered, specs with no
          // ability are skipped by the comparison below, before any liveness check.
          const UObject* passed_over = nullptr;
          for (; at < count; ++at) {
            const auto* value = data + static_cast<std::size_t>(at) * stride;
            // An ActiveCount of 0 means the ability is not running. It is tested first because it
            // costs one byte and removes the spec before its object is touched.
            if (value[active_at] == 0) continue;
            UObject* spec_ability = nullptr;
            if (plain) std::memcpy(&spec_ability, value + ability_at, sizeof spec_ability);
            else spec_ability = ability->GetObjectPropertyValueInContainer(value);
            if (spec_ability == passed_over) continue;
            if (!Detail::live_unguarded(spec_ability) ||
                (!is_instance_of(spec_ability, c.quick) && !is_instance_of(spec_ability, c.eat))) {
              passed_over = spec_ability;
              continue;
            }
            found = true;
            return;
          }
        };
        const EngineGuard::Outcome outcome = EngineGuard::run(scan);
        // A read that throws ends the probe, as it always has.
        if (outcome == EngineGuard::Outcome::Threw) throw std::runtime_error("ability spec read threw");
        // Leaving the scan without a find and before the end means that it faulted at this entry.
        if (found || at >= specs->ArrayNum) break;
        ++at;
      }
      return at;
    };
    for (std::int32_t i = next_consume_spec(0); i < specs->ArrayNum; i = next_consume_spec(i + 1)) {
      const auto* value = spec_at(i);
      ++report.active_consume_specs;
      for (FProperty* instances : instance_arrays) {
        if (instances == nullptr) continue;
        auto* list = CastField<FArrayProperty>(instances);
        if (list == nullptr) {
          // The returned nullopt is ignored here. The status is noted and the other instance array
          // still gets its turn.
          status(u"gameplay-ability-instance-array-invalid");
          continue;
        }
        if (CastField<FObjectPropertyBase>(list->GetInner()) == nullptr) {
          status(u"gameplay-ability-instance-inner-invalid");
          continue;
        }
        const auto held = sound_array(list->ContainerPtrToValuePtr<std::uint8_t>(value));
        if (!held || held->ArrayNum < 0 || held->ArrayNum > 16) {
          status(u"gameplay-ability-instance-count-invalid");
          continue;
        }
        // Goes from the last instance to the first, so the one at the end of the array is
        // preferred.
        for (std::int32_t k = held->ArrayNum - 1; k >= 0; --k) {
          // The spec index goes along because it becomes part of the handle when the instance has
          // no verified task.
          auto o = probe_consume_ability_instance(report, pawn, component, static_cast<UObject* const*>(held->Data)[k], i);
          if (!o) continue;
          // An owned item with a known id cannot be improved on, so the remaining specs are not
          // read.
          if (o->inventory_owned && o->raw_item_id != 0) return o;
          // The first weaker observation is kept, and replaced only by one whose membership is
          // confirmed when the kept one's is not.
          if (!fallback || (o->active_membership && !fallback->active_membership)) fallback = o;
          break;
        }
      }
      if (!fallback) status(u"active-native-consume-instance-missing");
    }
    // Having no active consume spec is the normal state. It becomes worth a status when the pawn
    // holds a consumable.
    if (!fallback && report.active_consume_specs == 0 && items.detection.physical_consumable)
      status(u"no-active-native-consume-spec");
    return fallback;
  } catch (...) {
    // Written directly, not through status(), so an exception replaces whatever was noted before
    // it. A throwing scan above ends here too.
    report.spec_status = u"activatable-abilities-read-exception";
    return std::nullopt;
  }
}

// Looks at the montage the component is playing locally. It must belong to a consume ability, have
// a classified name and be confirmed by that ability. The item is looked up as in the other
// probes, but a missing or unfitting item still leaves an observation, since the montage alone
// proves what is shown.
std::optional<ConsumeTaskObservation> KvoNativeMod::probe_local_anim_montage(ConsumeProbeReport& report,
                                                                            RC::Unreal::AActor* pawn,
                                                                            UObject* component) {
  try {
    auto leaf = resolve_property_leaf(component, u"LocalAnimMontageInfo");
    if (!leaf || CastField<RC::Unreal::FStructProperty>(leaf->property) == nullptr || leaf->value == nullptr ||
        local_montage_struct() == nullptr)
      return std::nullopt;
    const ConsumeClasses c = consume_classes();
    // The two members may be plain or weak references, and both forms are tried.
    UObject* montage = object_or_weak(component, u"LocalAnimMontageInfo.AnimMontage");
    UObject* ability = object_or_weak(component, u"LocalAnimMontageInfo.AnimatingAbility");
    if (montage == nullptr || !is_consume_ability(ability, c)) return std::nullopt;
    const bool quick = is_instance_of(ability, c.quick);
    const std::uint8_t montage_kind = classify_consumable_name(montage->GetFullName());
    // An unclassified montage ends this probe, even for an eat ability; there is no default to
    // food here.
    if (montage_kind == 0) {
      report.montage_status = u"native-consume-montage-unclassified";
      return std::nullopt;
    }
    UObject* task = read_object_property(ability, quick ? u"m_AnimTask" : u"m_MontageTask");
    // One confirmation is enough: either of the ability's montage properties, or its montage task
    // playing this montage. With none of them, the component's record may be left over from an
    // ability that has moved on.
    if (read_object_property(ability, u"CurrentMontage") != montage &&
        read_object_property(ability, u"m_CurrentMontage") != montage && !montage_task_plays(task, montage, c)) {
      report.montage_status = u"native-consume-backlink-mismatch";
      return std::nullopt;
    }
    CarriedItem held;
    if (quick) held = read_carried_item(*this, ability, pawn, montage_kind);
    else held.item = classify_interactive_world_item(ability);
    std::uint8_t kind = montage_kind;
    if (const ConsumableDefinition* row = consumable_definition_by_id(held.item)) {
      if (consumable_kinds_compatible(montage_kind, row->kind)) {
        kind = row->kind;
      } else {
        report.montage_status = u"native-consume-catalog-montage-mismatch";
        // Drops the item but not the observation, so the status and an observation can both come
        // out of the same probe.
        held.item = 0;
      }
    } else {
      held.item = 0;
    }
    // An unreadable id counts as 0. It goes into the handle, so the same ability playing again
    // under another id is seen as a new task.
    const std::uint8_t play = read_byte_property(component, u"LocalAnimMontageInfo.PlayInstanceId").value_or(0);
    ConsumeTaskObservation o;
    o.handle = ability_instance_hash(ability, play);
    o.raw_item_id = quick ? held.item : 0;
    o.presentation_item_id = held.item;
    o.stage = 6;
    o.visual_kind = kind;
    o.ability_handle = reinterpret_cast<std::uintptr_t>(ability);
    o.play_instance_id = play;
    o.attached_inventory_type = held.inventory_type;
    o.source = u"NativeASC.LocalAnimMontageInfo";
    o.montage = montage->GetName();
    o.item_evidence = held.item != 0 ? held.evidence : u"presentation-only";
    o.montage_task = true;
    o.inventory_owned = quick;
    o.world_provenance = !quick;
    return o;
  } catch (...) {
    report.montage_status = u"native-consume-property-read-exception";
    return std::nullopt;
  }
}

namespace {

ConsumeTaskObservation merge_montage_with_spec_observation(const std::optional<ConsumeTaskObservation>& spec,
                                                           ConsumeTaskObservation montage) {
  // The item is carried over only from a spec that knows exactly which inventory item is used, and
  // only to a montage that is owned as well. Otherwise the montage comes back unchanged.
  if (!spec || !spec->exact_identity || !spec->inventory_owned || spec->raw_item_id == 0 ||
      spec->presentation_item_id == 0 || !montage.inventory_owned)
    return montage;
  // Two known but different abilities are not the same consume. A handle of 0 means unknown and
  // does not prevent the merge.
  if (spec->ability_handle != 0 && montage.ability_handle != 0 && spec->ability_handle != montage.ability_handle)
    return montage;
  if (spec->visual_kind != 0 && montage.visual_kind != 0 &&
      consumable_kinds_compatible(spec->visual_kind, montage.visual_kind)) {
    montage.raw_item_id = spec->raw_item_id;
    montage.presentation_item_id = spec->presentation_item_id;
    montage.visual_kind = spec->visual_kind;
    montage.item_evidence = spec->item_evidence;
    montage.attached_inventory_type = spec->attached_inventory_type;
    // The exact flag is also how callers recognise that the merge took place and name the combined
    // source accordingly.
    montage.active_membership = montage.exact_identity = true;
  }
  return montage;
}

}  // namespace

bool KvoNativeMod::observe_montage_observation(const std::optional<ConsumeTaskObservation>& montage,
                                               const std::optional<ConsumeTaskObservation>& spec, std::uint64_t now) {
  // Returns whether there was a montage to observe, so the caller knows if it still has to fall
  // back on the spec.
  if (!montage) return false;
  ConsumeTaskObservation m = merge_montage_with_spec_observation(spec, *montage);
  // A looser merge for a spec that is not exact: if both are owned and the kinds fit, the spec's
  // kind is taken and its ids fill gaps. An item the montage already has is kept.
  if (!m.exact_identity && spec && spec->inventory_owned && montage->inventory_owned && spec->visual_kind != 0 &&
      montage->visual_kind != 0 && consumable_kinds_compatible(spec->visual_kind, montage->visual_kind)) {
    m.visual_kind = spec->visual_kind;
    if (m.raw_item_id == 0 && spec->raw_item_id != 0) {
      m.raw_item_id = spec->raw_item_id;
      m.inventory_owned = true;
      m.attached_inventory_type = spec->attached_inventory_type;
    }
    if (m.presentation_item_id == 0) m.presentation_item_id = spec->presentation_item_id;
    m.source = u"NativeASC.LocalAnimMontageInfo+ActivatableAbilities";
    // The evidence has to match the item that is reported. The spec's text is used when it has an
    // item or when nobody has; if the montage alone supplied the item, its own text stays.
    if (spec->raw_item_id != 0 || m.raw_item_id == 0) m.item_evidence = spec->item_evidence;
  } else if (m.exact_identity) {
    m.source = u"NativeASC.LocalAnimMontageInfo+ActiveTasks.KindOfItem";
  }
  observe_consume_task(m, now);
  return true;
}

void KvoNativeMod::write_consume_probe_lines(const ConsumeProbeReport& r, std::uint64_t now) {
  auto& d = items.detection;
  // Joined only for a line that is written: most probes write none.
  const auto file = [&] { return path_join(core.options.runtime_directory, u"consumable-detection.log"); };
  // With nothing to report, the stored text and time are cleared, so the same status is logged at
  // once when it returns after a good probe. A status with no active spec and no consumable in
  // hand counts as nothing to report.
  if (r.spec_status.empty() || (r.active_consume_specs == 0 && !d.physical_consumable)) {
    d.spec_log_text.clear();
    d.spec_log_repeat_ms = 0;
  } else if (throttle_line(d.spec_log_text, d.spec_log_repeat_ms, r.spec_status, now)) {
    // Not passed through num, which takes an unsigned value: a refused count of -1 would print as
    // 18446744073709551615.
    const std::string count = std::to_string(r.spec_count);
    append_feature_log_line(file(), u"event=asc-spec-probe result=" + r.spec_status + u" specs=" +
                                      RC::StringType(count.begin(), count.end()) + u" activeNativeConsumeSpecs=" +
                                      num(static_cast<std::uint64_t>(r.active_consume_specs)) +
                                      u" physicalConsumable=" + flag(d.physical_consumable) + u" candidateItemId=" +
                                      num(d.candidate_item_id) +
                                      (r.spec_detail.empty() ? RC::StringType() : u" detail={" + r.spec_detail + u"}"));
  }
  // The montage status has a text and time of its own, so neither of the two lines holds the other
  // back.
  if (r.montage_status.empty()) {
    d.montage_log_text.clear();
    d.montage_log_repeat_ms = 0;
  } else if (throttle_line(d.montage_log_text, d.montage_log_repeat_ms, r.montage_status, now)) {
    append_feature_log_line(file(), u"event=asc-montage-probe result=" + r.montage_status);
  }
}

// Runs one probe for the pawn and ends in a single observe or clear. Sources are tried from strong
// to weak: a task in KnownTasks, then the local montage combined with the spec, then the spec
// alone. If none gives an observation, the task is cleared.
void KvoNativeMod::probe_consumable_abilities(RC::Unreal::AActor* pawn) {
  auto& d = items.detection;
  if (!is_live_object(pawn)) {
    d.physical_carry = false;
    d.physical_consumable = false;
    clear_consume_task();
    return;
  }
  const std::uint64_t now = Platform::tick_count_ms();
  // The animation instance of the local action is asked first, then the pawn's PlayerState and
  // m_CharacterState. A fault on the way gives null, which is treated like having no component.
  UObject* component = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    if (UObject* anim = live_or_null(combat.local_action.anim_instance))
      if (UObject* o = live_or_null(read_object_property(anim, u"m_AbilitySystemComponent"))) return o;
    for (const char16_t* owner : {u"PlayerState", u"m_CharacterState"})
      if (UObject* o = live_or_null(read_object_property(pawn, owner)))
        if (UObject* asc = live_or_null(read_object_property(o, u"AbilitySystemComponent"))) return asc;
    return nullptr;
  });
  if (component == nullptr) {
    clear_consume_task();
    return;
  }
  // Must stand before the two probes and the task scan, all of which ask for the consume classes,
  // and lasts until the function returns.
  const ProbeClassesScope classes;
  ConsumeProbeReport report;
  // The spec is probed first because its ability and item are used to filter and complete what the
  // other sources find.
  const auto spec = probe_activatable_consume_specs(report, pawn, component);
  const auto montage_seen = probe_local_anim_montage(report, pawn, component);
  write_consume_probe_lines(report, now);
  const auto observation = EngineGuard::catching<std::optional<ConsumeTaskObservation>>(
      std::nullopt, [&]() -> std::optional<ConsumeTaskObservation> {
        auto leaf = resolve_property_leaf(component, u"KnownTasks");
        auto* p = leaf ? CastField<FArrayProperty>(leaf->property) : nullptr;
        if (p == nullptr || CastField<FObjectPropertyBase>(p->GetInner()) == nullptr) return std::nullopt;
        FScriptArray a;
        std::memcpy(&a, leaf->value, sizeof a);
        if (a.ArrayNum < 0 || a.ArrayNum > 128 || a.ArrayNum > a.ArrayMax || (a.ArrayNum > 0 && a.Data == nullptr))
          return std::nullopt;
        std::optional<ConsumeTaskObservation> montage, consume, continuation;
        // Reads from the end of the list, and each of the three results keeps the first match, so
        // the entry nearest the end wins.
        for (std::int32_t i = a.ArrayNum - 1; i >= 0; --i) {
          auto t = probe_known_consume_task(static_cast<UObject* const*>(a.Data)[i], component, pawn);
          if (!t) continue;
          // A spec observation names the ability: tasks of other abilities do not count.
          if (spec && spec->ability_handle != 0 && (!t->active_membership || t->ability_handle != spec->ability_handle))
            continue;
          // Stage 6 is split by task type. Stage 7 counts only as the continuation of a task
          // already observed as active with the same item, so a task first met at stage 7 starts
          // nothing.
          if (t->stage == 6 && t->montage_task && !montage) montage = t;
          else if (t->stage == 6 && !t->montage_task && !consume) consume = t;
          else if (t->stage == 7 && d.observed_active && t->handle == d.observed_task_handle &&
                   t->raw_item_id == d.observed_item_id && !continuation)
            continuation = t;
        }
        if (montage) {
          montage = merge_montage_with_spec_observation(spec, *montage);
          if (montage->exact_identity) montage->source = u"NativeAbilityTask_PlayMontage_Extended+ActiveTasks.KindOfItem";
        }
        if (consume) {
          if (montage && montage->ability_handle != consume->ability_handle) {
            if (consume->handle == d.observed_task_handle) return montage;
            if (montage->handle == d.observed_task_handle) return consume;
            // Two abilities are running and neither task is the one observed before, so the item
            // cannot be tied to the montage. The montage is reported for display alone, without
            // item or ownership.
            ConsumeTaskObservation copy = *montage;
            copy.raw_item_id = 0;
            copy.inventory_owned = false;
            return copy;
          }
          // Within one ability the consume task is preferred over the montage, as it names the
          // item itself.
          return consume;
        }
        if (montage) return montage;
        // While the old task runs out at stage 7, an exact spec observation at stage 6 describes
        // the consume better and replaces it.
        if (continuation && spec && spec->exact_identity && spec->stage == 6) return spec;
        return continuation;
      });
  // One call per tick changes the observed task: the calls exclude each other, and clearing is
  // left for when all three sources are empty.
  if (observation) observe_consume_task(*observation, now);
  else if (!observe_montage_observation(montage_seen, spec, now)) {
    if (spec) observe_consume_task(*spec, now);
    else clear_consume_task();
  }
}

}  // namespace Brask
