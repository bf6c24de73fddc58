// Whether the local player's close-door ability still holds a given door: the
// ability component's current local montage and its animating ability, then a
// bounded walk over the active ability specs. Every struct and array is checked
// against its declared shape before it is read. Game thread only.
#include <cstring>
#include <string>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Compared for equality with lower_case_object_path output, so a capital letter here would stop
// any montage from matching.
constexpr std::u16string_view kCloseMontage =
    u"/game/animlibrary/humanoid/man/actions/door/man_closedoor_left_montage.man_closedoor_left_montage";
constexpr std::u16string_view kBlockingAbility = u"/script/kvo.gameplayabilityblockinginteraction";
constexpr std::u16string_view kMontageTask = u"/script/kvo.abilitytask_playmontage_extended";
// A longer spec array is refused outright. At 32 specs a check, the largest accepted array takes
// at least 32 checks to go round once (1024 / 32).
constexpr std::int32_t kMaxSpecs = 1024;
constexpr std::int32_t kSpecsPerCheck = 32;
constexpr std::int32_t kMaxInstances = 8;
constexpr std::int32_t kMaxTasks = 32;
constexpr double kScanBudgetMs = 0.5;

// FNAME_Find looks the name up without adding it to the name table; an unregistered name finds no
// property, like any other miss.
FProperty* member(const UStruct* type, const char16_t* name) {
  return EngineGuard::catching<FProperty*>(nullptr, [&] { return type->FindPropertyInChain(FName(name, FNAME_Find)); });
}

// A struct member of `owner` (dimension 1) of the named struct, no larger than the member.
const UScriptStruct* struct_member(const FProperty* p, const char16_t* struct_name) {
  const auto* s = CastField<FStructProperty>(const_cast<FProperty*>(p));
  if (s == nullptr || s->GetArrayDim() != 1 || s->GetOffset_Internal() < 0) return nullptr;
  const UScriptStruct* type = s->GetStruct();
  // The struct may be smaller than its slot but not larger, so offsets inside the struct stay
  // within the bytes the owner holds for it.
  if (!is_live_object(type) || type->GetName() != struct_name || type->GetPropertiesSize() > s->GetElementSize())
    return nullptr;
  return type;
}

// The array at `buffer` (of `size` bytes) named `name` in `type`, of 8-byte object references.
const FScriptArray* reference_array(const UStruct* type, const std::uint8_t* buffer, std::int32_t size,
                                    const char16_t* name, FProperty** inner_out) {
  auto* a = CastField<FArrayProperty>(member(type, name));
  // An array header is an 8-byte pointer and two 32-bit counts, 16 bytes in all; with another size
  // the cast below would read the wrong fields.
  if (a == nullptr || !property_fits_buffer(a, size) || a->GetSize() != 16) return nullptr;
  FProperty* inner = a->GetInner();
  if (inner == nullptr || !inner->IsA<FObjectPropertyBase>() || inner->GetArrayDim() != 1 || inner->GetSize() != 8)
    return nullptr;
  const auto* array = reinterpret_cast<const FScriptArray*>(buffer + a->GetOffset_Internal());
  // An empty array may have null data. A count that is negative, above the capacity, or positive
  // without data marks a header that must not be walked.
  if (array->ArrayNum < 0 || array->ArrayNum > array->ArrayMax || (array->ArrayNum > 0 && array->Data == nullptr))
    return nullptr;
  *inner_out = inner;
  return array;
}

UObject* object_reference(UObject* owner, const char16_t* name, RC::StringType& status) {
  if (!is_live_object(owner)) return nullptr;
  UClass* cls = owner->GetClass();
  return read_reference_in_buffer(member(cls, name), owner->Bytes(), cls->GetPropertiesSize(), status);
}

// Null equals null here, so `montage` must not be null; close_ability_active rules that out before
// it matches any ability.
bool plays_montage(UObject* task, UObject* montage) {
  RC::StringType ignored;
  return object_reference(task, u"MontageToPlay", ignored) == montage;
}

// Looks in three places: the ability's own CurrentMontage, its named door task, then the entries
// of ActiveTasks. A task counts only as an inner object of this ability, so another ability's task
// cannot vouch for it.
bool montage_backlink(UObject* ability, UObject* montage) {
  RC::StringType ignored;
  if (object_reference(ability, u"CurrentMontage", ignored) == montage) return true;
  UObject* door_task = object_reference(ability, u"m_CharMontageTask_Door", ignored);
  if (is_inner_of(door_task, ability) && plays_montage(door_task, montage)) return true;
  UClass* cls = ability->GetClass();
  FProperty* inner = nullptr;
  const FScriptArray* tasks = reference_array(cls, ability->Bytes(), cls->GetPropertiesSize(), u"ActiveTasks", &inner);
  // More than 32 tasks gives no match at all, rather than a walk over the first 32.
  if (tasks == nullptr || tasks->ArrayNum > kMaxTasks) return false;
  for (std::int32_t i = 0; i < tasks->ArrayNum; ++i) {
    UObject* task = read_reference_in_buffer(inner, static_cast<const std::uint8_t*>(tasks->Data) + 8 * i, 8, ignored);
    if (is_inner_of(task, ability) && object_class_derives_from(task, kMontageTask) && plays_montage(task, montage))
      return true;
  }
  return false;
}

// Whether the ability is the blocking interaction on this door; the candidate's text.
bool match_blocking_ability(UObject* ability, UObject* montage, UObject* door, UObject* component, bool direct,
                            UObject* animating, RC::StringType& description) {
  if (!is_live_instance(ability) || !object_class_derives_from(ability, kBlockingAbility)) return false;
  RC::StringType target_status;
  UObject* target = object_reference(ability, u"m_InteractiveActor", target_status);
  const auto ended = World::read_bool_member(ability, u"m_AbilityEnded");
  // An m_AbilityEnded that cannot be read counts as ended, so an unknown state never holds the
  // door.
  const bool not_ended = ended && !*ended;
  const bool backlink = montage_backlink(ability, montage);
  const bool same_door = target != nullptr && target == door;
  description = u"candidate=" + lower_case_object_path(ability) + u" target=" + target_status + u" sameDoor=" +
                (same_door ? u"1" : u"0") + u" notEnded=" + (not_ended ? u"1" : u"0") + u" montageBacklink=" +
                (backlink ? u"1" : u"0");
  const bool held = not_ended && same_door && backlink;
  if (!direct) return held;
  return held && ability == animating && is_inner_of(ability, component);
}

}  // namespace

// False covers both a definite no and a failed check, and `detail` tells them apart. `cursor`
// belongs to the caller and must be kept between calls, since the spec walk resumes from it.
bool close_ability_active(UObject* pawn, UObject* door, std::uint64_t& cursor, RC::StringType& detail) {
  detail = u"no-local-ASC";
  // The mesh must be an inner object of the pawn, and the animation one of the mesh, before the
  // next link is read. A broken link ends as a null component.
  UObject* mesh = World::read_live_object_member(pawn, u"Mesh");
  UObject* anim = is_inner_of(mesh, pawn) ? World::read_live_object_member(mesh, u"AnimScriptInstance") : nullptr;
  UObject* component = is_inner_of(anim, mesh) ? read_instance_object_property(anim, u"m_AbilitySystemComponent") : nullptr;
  if (component == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    detail = u"no-local-montage-schema";
    UClass* cls = component->GetClass();
    FProperty* info = member(cls, u"LocalAnimMontageInfo");
    const UScriptStruct* info_type = struct_member(info, u"GameplayAbilityLocalAnimMontage");
    if (info_type == nullptr) return false;
    const std::uint8_t* info_at = component->Bytes() + info->GetOffset_Internal();
    RC::StringType status;
    UObject* montage = read_reference_in_buffer(member(info_type, u"AnimMontage"), info_at, info->GetSize(), status);
    if (montage == nullptr || lower_case_object_path(montage) != kCloseMontage) {
      detail = u"not-current-close montage=" + (montage != nullptr ? lower_case_object_path(montage) : RC::StringType());
      return false;
    }
    RC::StringType s;
    UObject* animating = read_reference_in_buffer(member(info_type, u"AnimatingAbility"), info_at, info->GetSize(), s);
    RC::StringType direct_text;
    // The animating ability is tried first; a match returns here without moving the cursor.
    if (match_blocking_ability(animating, montage, door, component, true, animating, direct_text)) {
      detail = u"direct/" + s;
      return true;
    }
    const auto fail = [&](const char16_t* reason) {
      detail = u"direct/" + s + u" fallback/" + reason;
      return false;
    };
    FProperty* specs = member(cls, u"ActivatableAbilities");
    if (CastField<FStructProperty>(specs) == nullptr || specs->GetArrayDim() != 1) return fail(u"specs-missing");
    const UScriptStruct* container = struct_member(specs, u"GameplayAbilitySpecContainer");
    if (container == nullptr) return fail(u"spec-container-schema");
    auto* items = CastField<FArrayProperty>(member(container, u"Items"));
    if (items == nullptr || !property_fits_buffer(items, specs->GetSize()) || items->GetSize() != 16)
      return fail(u"items-schema");
    auto* item = CastField<FStructProperty>(items->GetInner());
    // The size cap also keeps the byte offset in the walk within 32 bits: 1023 * 65536 is
    // 67,043,328.
    if (item == nullptr || item->GetArrayDim() != 1 || item->GetSize() < 1 || item->GetSize() > 65536)
      return fail(u"item-layout");
    const UScriptStruct* spec = item->GetStruct();
    if (!is_live_object(spec) || spec->GetName() != u"GameplayAbilitySpec" ||
        spec->GetPropertiesSize() > item->GetSize())
      return fail(u"spec-layout");
    FProperty* active = member(spec, u"ActiveCount");
    if (active == nullptr || !active->IsA<FByteProperty>() || !property_fits_buffer(active, item->GetSize()) ||
        active->GetSize() != 1)
      return fail(u"active-count-schema");
    const auto* array = reinterpret_cast<const FScriptArray*>(component->Bytes() + specs->GetOffset_Internal() +
                                                               items->GetOffset_Internal());
    // An empty array is refused too, which keeps the modulo below from dividing by zero.
    if (array->ArrayNum < 1 || array->ArrayNum > kMaxSpecs || array->ArrayNum > array->ArrayMax ||
        array->Data == nullptr)
      return fail(u"spec-count-bounds");
    const double started = policy_now_ms();
    // Capped at the array's length, so an array of 5 specs gets at most 5 visits and none is seen
    // twice in one check.
    const std::int32_t visits = std::min(array->ArrayNum, kSpecsPerCheck);
    for (std::int32_t v = 0; v < visits && policy_now_ms() - started < kScanBudgetMs; ++v) {
      // The cursor counts visits and wraps by modulo: with 40 specs, one full check covers 0 to
      // 31, the next 32 to 39 and then 0 to 23. If the array shrinks between checks, the index
      // still falls inside it.
      const auto index = static_cast<std::int32_t>(cursor++ % static_cast<std::uint64_t>(array->ArrayNum));
      const std::uint8_t* at = static_cast<const std::uint8_t*>(array->Data) + index * item->GetSize();
      if (at[active->GetOffset_Internal()] == 0) continue;
      for (const char16_t* list : {u"NonReplicatedInstances", u"ReplicatedInstances"}) {
        FProperty* inner = nullptr;
        const FScriptArray* instances = reference_array(spec, at, item->GetSize(), list, &inner);
        // An unreadable or overlong list is skipped, and the walk goes on with what follows it.
        if (instances == nullptr || instances->ArrayNum > kMaxInstances) continue;
        for (std::int32_t i = 0; i < instances->ArrayNum; ++i) {
          RC::StringType ignored, text;
          UObject* instance =
              read_reference_in_buffer(inner, static_cast<const std::uint8_t*>(instances->Data) + 8 * i, 8, ignored);
          if (match_blocking_ability(instance, montage, door, component, false, animating, text)) {
            detail = u"active-spec-fallback direct=" + s + u" " + text;
            return true;
          }
        }
      }
    }
    // direct_text is empty when the animating ability failed the class check; the fixed text then
    // takes its place.
    detail = u"direct/" + s + u" " + (direct_text.empty() ? RC::StringType(u"no-matching-active-instance") : direct_text);
    return false;
  });
}

}  // namespace Brask
