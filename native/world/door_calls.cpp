// Checked calls into doors and their animation: each finds the function by name,
// checks its path and every parameter's kind, size, offset and flags, and only
// then calls it through the guarded event path. A changed game build gets a
// refused call, never a write into a block of another shape. Game thread only.
#include <cstring>
#include <string>
#include <vector>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// A parameter with any of these flags hands something back or is passed by reference, so it is not
// the plain value the caller's block holds.
constexpr std::uint64_t kNotPlainInput = CPF_OutParm | CPF_ReturnParm | CPF_ReferenceParm;

// One expected parameter: name, kind, size, offset (-1: at 4 or more, for a return).
struct ParamShape {
  const char16_t* name;
  FFieldClass* kind;
  std::int32_t size;
  std::int32_t offset;
  bool isReturn;
};

// The function when its path, block size and parameters are exactly `shape`.
UFunction* checked_function(UObject* target, const char16_t* name, std::u16string_view path, std::int32_t min_size,
                            std::int32_t max_size, const std::vector<ParamShape>& shape) {
  if (!is_live_instance(target)) return nullptr;
  return EngineGuard::catching<UFunction*>(nullptr, [&]() -> UFunction* {
    // The lookup goes by short name and may land on a function of that name declared by another
    // class in the chain; comparing the full path pins the one meant.
    UFunction* f = target->GetFunctionByNameInChain(name);
    if (!is_live_object(f) || lower_case_object_path(f) != path) return nullptr;
    const std::int32_t size = f->GetParmsSize();
    if (size < min_size || size > max_size) return nullptr;
    std::size_t matched = 0;
    bool stray = false;
    // Each parameter must match an entry and each entry must be matched. An extra parameter sets
    // `stray`; a missing one leaves `matched` short, as 1 against a shape of 2. Either way the
    // result is null.
    f->ForEachProperty([&](FProperty* p) {
      if (!p->HasAnyPropertyFlags(CPF_Parm)) return;
      for (const ParamShape& s : shape) {
        if (p->GetName() != s.name) continue;
        const bool at = s.offset >= 0 ? p->GetOffset_Internal() == s.offset : p->GetOffset_Internal() >= 4;
        const bool flags = s.isReturn ? p->HasAnyPropertyFlags(CPF_ReturnParm) : !p->HasAnyPropertyFlags(kNotPlainInput);
        if (p->IsA(s.kind) && property_fits_buffer(p, size) && p->GetSize() == s.size && at && flags) {
          ++matched;
          return;
        }
      }
      stray = true;
    });
    return !stray && matched == shape.size() ? f : nullptr;
  });
}

FProperty* param_named(UFunction* f, const char16_t* name) {
  FProperty* found = nullptr;
  f->ForEachProperty([&](FProperty* p) {
    if (found == nullptr && p->GetName() == name) found = p;
  });
  return found;
}

// Goes through the property because a bool may be one bit of a byte. If the parameter is not
// found, the block keeps its zero, which reads as false.
void set_bool_param(UFunction* f, const char16_t* name, std::uint8_t* block, bool value) {
  if (auto* b = CastField<FBoolProperty>(param_named(f, name))) b->SetPropertyValue(block + b->GetOffset_Internal(), value);
}

}  // namespace

// The two modes live on different classes: the nav-mesh function on the door's animation instance,
// the other on its interactive component, so `object` must fit the mode or the path check refuses
// it. The 16-byte block is a bool at 0, padding, and an 8-byte pointer at 8.
UFunction* find_door_collision_function(UObject* object, bool nav_mesh) {
  if (nav_mesh)
    return checked_function(object, u"SetNavMeshCollision", u"/script/kvo.dooraniminstance:setnavmeshcollision", 1, 1,
                            {{u"newCollision", FBoolProperty::StaticClass(), 1, 0, false}});
  return checked_function(object, u"SetPLayerCollision", u"/script/kvo.doorinteractivecomponent:setplayercollision",
                          16, 16,
                          {{u"Enable", FBoolProperty::StaticClass(), 1, 0, false},
                           {u"moveIgnoreActor", FObjectProperty::StaticClass(), 8, 8, false}});
}

std::optional<RC::StringType> read_current_state_name(UObject* anim, std::uint32_t machine_index) {
  // Also catches a negative index cast to unsigned: -1 arrives as 4294967295.
  if (machine_index > 255) return std::nullopt;
  UFunction* f = checked_function(anim, u"GetCurrentStateName", u"/script/engine.animinstance:getcurrentstatename", 1,
                                  32, {{u"MachineIndex", FIntProperty::StaticClass(), 4, 0, false},
                                       {u"ReturnValue", FNameProperty::StaticClass(), 8, -1, true}});
  if (f == nullptr) return std::nullopt;
  // Sized by the function itself and zeroed, so padding and the return slot start out defined.
  std::vector<std::uint8_t> block(f->GetParmsSize(), 0);
  const auto index = static_cast<std::int32_t>(machine_index);
  std::memcpy(block.data(), &index, 4);
  if (!process_event_guarded(anim, f, block.data())) return std::nullopt;
  FName result;
  // The shape check fixed no exact offset for the return, so it is looked up here. No null test is
  // needed, because a function without a matching ReturnValue was refused above.
  std::memcpy(static_cast<void*>(&result), block.data() + param_named(f, u"ReturnValue")->GetOffset_Internal(), 8);
  return EngineGuard::catching<std::optional<RC::StringType>>(std::nullopt, [&] { return result.ToString(); });
}

// True means the call went through. The block holds the pointer at 0 and the bool at 8, so 9 bytes
// is the least it can be, and 16 allows for padding after the bool.
bool ignore_actor_when_moving(UObject* component, UObject* actor, bool ignore) {
  if (!is_live_instance(actor)) return false;
  UFunction* f = checked_function(component, u"IgnoreActorWhenMoving",
                                  u"/script/engine.primitivecomponent:ignoreactorwhenmoving", 9, 16,
                                  {{u"Actor", FObjectProperty::StaticClass(), 8, 0, false},
                                   {u"bShouldIgnore", FBoolProperty::StaticClass(), 1, 8, false}});
  if (f == nullptr) return false;
  std::vector<std::uint8_t> block(f->GetParmsSize(), 0);
  std::memcpy(block.data(), &actor, 8);
  set_bool_param(f, u"bShouldIgnore", block.data(), ignore);
  return process_event_guarded(component, f, block.data());
}

bool stop_ignoring_actor(UObject* component, UObject* actor) { return ignore_actor_when_moving(component, actor, false); }

// `local_pawn` must be live in both modes, though only the interactive component's function takes
// it as a parameter.
bool set_door_collision(UObject* object, bool nav_mesh, bool enable, UObject* local_pawn) {
  UFunction* f = find_door_collision_function(object, nav_mesh);
  if (f == nullptr || !is_live_instance(local_pawn)) return false;
  std::vector<std::uint8_t> block(f->GetParmsSize(), 0);
  set_bool_param(f, nav_mesh ? u"newCollision" : u"Enable", block.data(), enable);
  if (!nav_mesh) std::memcpy(block.data() + 8, &local_pawn, 8);
  return process_event_guarded(object, f, block.data());
}

// The function is checked before m_CanBeUsed is touched, so a refused function leaves the
// component as it was. Then m_CanBeUsed is set false before the event runs, and a failed write
// stops the call; nothing here sets it back. A null component skips this step.
bool set_animation_mode_reinit(UObject* mesh, UObject* component) {
  UFunction* f = checked_function(mesh, u"SetAnimationMode", u"/script/engine.skeletalmeshcomponent:setanimationmode",
                                  2, 2, {{u"InAnimationMode", FByteProperty::StaticClass(), 1, 0, false},
                                         {u"bForceInitAnimScriptInstance", FBoolProperty::StaticClass(), 1, 1, false}});
  if (f == nullptr) {
    // An enum-typed mode is the same block.
    f = checked_function(mesh, u"SetAnimationMode", u"/script/engine.skeletalmeshcomponent:setanimationmode", 2, 2,
                         {{u"InAnimationMode", FEnumProperty::StaticClass(), 1, 0, false},
                          {u"bForceInitAnimScriptInstance", FBoolProperty::StaticClass(), 1, 1, false}});
  }
  if (f == nullptr) return false;
  if (component != nullptr) {
    auto* can = CastField<FBoolProperty>(EngineGuard::catching<FProperty*>(
        nullptr, [&] { return is_live_instance(component) ? component->GetPropertyByNameInChain(u"m_CanBeUsed") : nullptr; }));
    if (can == nullptr || can->GetArrayDim() != 1 || !World::write_bool_member(component, u"m_CanBeUsed", false))
      return false;
  }
  std::uint8_t block[2] = {0, 0};
  set_bool_param(f, u"bForceInitAnimScriptInstance", block, true);
  return process_event_guarded(mesh, f, block);
}

// set_animation_mode_reinit accepts a null component and then leaves m_CanBeUsed alone; here a
// live one is required.
bool reset_door_animation(UObject* mesh, UObject* component) {
  return is_live_instance(component) && set_animation_mode_reinit(mesh, component);
}

}  // namespace Brask

namespace Brask {

// Polled with the current time. True means there is nothing left to wait for: no state machine
// index, or a pose already verified. The poll that completes the verification still returns false.
// The id must have a record, as at() throws otherwise.
bool MultiplayerWorldPolicy::verify_door_pose(std::uint64_t id, UObject* anim, double now) {
  MechanismSyncRecord* r = &mechanismRecords.at(id);
  if (r->stateMachineIndex < 0 || r->poseVerified) return true;
  // A new step restarts the clock and drops a match begun for the old one; setting nextPoseCheckMs
  // to now lets the first reading happen at once.
  if (r->poseTargetStep != r->step) {
    r->poseTargetStep = r->step;
    r->poseStartMs = r->nextPoseCheckMs = now;
    r->hasPoseMatchSince = false;
    r->poseVerified = false;
  }
  if (r->nextPoseCheckMs > now) return false;
  // Copied out before the call, since `r` may dangle once script has run and must not be read
  // until it is found again.
  const std::uint64_t epoch = mechanismSessionEpoch;
  const std::int32_t step = r->step;
  const std::uint64_t revision = view_mechanism_state(r->lastState).revision;
  const auto name = read_current_state_name(anim, static_cast<std::uint32_t>(r->stateMachineIndex));
  // Script ran inside the call: find the record again and trust the reading only
  // when nothing it was taken for has changed.
  const auto again = mechanismRecords.find(id);
  if (again == mechanismRecords.end()) return false;
  r = &again->second;
  // A reading dropped here leaves nextPoseCheckMs alone, so the next poll may read again without
  // the 200 ms wait.
  if (epoch != mechanismSessionEpoch || step != r->step || revision != view_mechanism_state(r->lastState).revision)
    return false;
  const std::string idle = "Idle_" + std::to_string(step);
  // A failed getter and another state both count as -1. Widening the text character by character
  // works because it is plain ASCII.
  const std::int32_t observed = name && *name == RC::StringType(idle.begin(), idle.end()) ? step : -1;
  r->nextPoseCheckMs = now + 200;
  if (observed == r->poseTargetStep) {
    if (!r->hasPoseMatchSince) {
      r->hasPoseMatchSince = true;
      r->poseMatchSinceMs = now;
    }
    // The pose must hold for 400 ms across readings: matches at 1000, 1200 and 1400 verify at
    // 1400, while another state at 1200 makes the count start afresh.
    r->poseVerified = now - r->poseMatchSinceMs >= 400;
  } else {
    r->hasPoseMatchSince = false;
    r->poseVerified = false;
  }
  if (r->poseVerified) {
    write_mechanism_line(u"mechanism-sync107 pose verified id=" + decimal_text(id) + u" state=" + *name);
    return false;
  }
  // Without a verified pose 12 seconds after the target was set, the record goes back to apply
  // phase 1, with its next apply time 10 seconds on. The count limits the log to eight lines, not
  // the retries.
  if (now - r->poseStartMs >= 12000) {
    if (r->poseRetryCount++ < 8)
      write_mechanism_line(u"mechanism-sync107 pose retry id=" + decimal_text(id) + u" target=" +
                           decimal_text(static_cast<std::uint64_t>(step)) + u" actual=" + (name ? *name : u"getter-unavailable"));
    r->applyPhase = 1;
    r->poseValid = false;
    r->nextApplyMs = now + 10000;
  }
  return false;
}

}  // namespace Brask

namespace Brask {

// Returns the machine's place counted from the last animation node: with 5 nodes and the machine
// third, 5 - 2 - 1 is 2. Returns -1 unless the class has exactly one state machine, baked as
// Movement, with an Idle_ state for every step.
std::int32_t find_movement_state_machine(UObject* anim, std::int32_t step_count) {
  if (!is_live_instance(anim) || step_count < 2 || step_count > 32) return -1;
  return EngineGuard::catching<std::int32_t>(-1, [&]() -> std::int32_t {
    UClass* cls = anim->GetClass();
    const std::int32_t class_size = cls->GetPropertiesSize();
    std::int32_t walked = 0, nodes = 0, machine_at = -1;
    bool bad = false;
    cls->ForEachPropertyInChain([&](FProperty* p) {
      // The callback returns nothing that could end the walk, so `bad` turns the remaining calls
      // into no-ops.
      if (bad || ++walked > 1024) {
        bad = true;
        return;
      }
      auto* s = CastField<FStructProperty>(p);
      if (s == nullptr || !struct_derives_from(s->GetStruct(), u"/script/engine.animnode_base")) return;
      // Nodes of every kind are counted, because the result is a position among all of them.
      if (!property_fits_buffer(p, class_size) || ++nodes > 256) {
        bad = true;
        return;
      }
      if (!struct_derives_from(s->GetStruct(), u"/script/engine.animnode_statemachine")) return;
      // A second state machine makes the choice ambiguous, so the class is refused.
      if (machine_at >= 0) {
        bad = true;
        return;
      }
      FProperty* index = s->GetStruct()->FindPropertyInChain(FName(u"StateMachineIndexInClass"));
      std::int32_t value = -1;
      if (index == nullptr || !index->IsA<FIntProperty>() || index->GetSize() != 4 ||
          !property_fits_buffer(index, s->GetSize())) {
        bad = true;
        return;
      }
      std::memcpy(&value, anim->Bytes() + p->GetOffset_Internal() + index->GetOffset_Internal(), 4);
      // Index 0 is the only one that fits the single baked machine required below.
      if (value != 0) bad = true;
      machine_at = nodes - 1;
    });
    if (bad || machine_at < 0) return -1;
    // The baked machines live on the generated class itself, described by its own class.
    UClass* meta = cls->GetClass();
    if (!is_live_object(meta)) return -1;
    auto* baked = CastField<FArrayProperty>(meta->FindPropertyInChain(FName(u"BakedStateMachines")));
    if (baked == nullptr || baked->GetSize() != 16 || baked->GetArrayDim() != 1 ||
        !property_fits_buffer(baked, meta->GetPropertiesSize()))
      return -1;
    auto* inner = CastField<FStructProperty>(baked->GetInner());
    if (inner == nullptr || inner->GetArrayDim() != 1 ||
        !struct_derives_from(inner->GetStruct(), u"/script/engine.bakedanimationstatemachine") ||
        inner->GetStruct()->GetPropertiesSize() > inner->GetSize())
      return -1;
    // The offset comes from the class's own class, so it is applied to the class object's bytes,
    // not to the instance's.
    const auto* machines = reinterpret_cast<const FScriptArray*>(cls->Bytes() + baked->GetOffset_Internal());
    if (machines->ArrayNum != 1 || machines->Data == nullptr) return -1;
    const auto* machine = static_cast<const std::uint8_t*>(machines->Data);
    UScriptStruct* machine_type = inner->GetStruct();
    FProperty* name = machine_type->FindPropertyInChain(FName(u"MachineName"));
    if (name == nullptr || !name->IsA<FNameProperty>() || name->GetSize() != 8 ||
        !property_fits_buffer(name, inner->GetSize()))
      return -1;
    FName machine_name;
    std::memcpy(static_cast<void*>(&machine_name), machine + name->GetOffset_Internal(), 8);
    if (machine_name.ToString() != u"Movement") return -1;
    auto* states = CastField<FArrayProperty>(machine_type->FindPropertyInChain(FName(u"States")));
    if (states == nullptr || states->GetSize() != 16 || !property_fits_buffer(states, inner->GetSize())) return -1;
    auto* state_inner = CastField<FStructProperty>(states->GetInner());
    if (state_inner == nullptr || !struct_derives_from(state_inner->GetStruct(), u"/script/engine.bakedanimationstate"))
      return -1;
    FProperty* state_name = state_inner->GetStruct()->FindPropertyInChain(FName(u"StateName"));
    if (state_name == nullptr || !state_name->IsA<FNameProperty>() || state_name->GetSize() != 8 ||
        !property_fits_buffer(state_name, state_inner->GetSize()))
      return -1;
    const auto* list = reinterpret_cast<const FScriptArray*>(machine + states->GetOffset_Internal());
    if (list->ArrayNum < step_count || list->ArrayNum > 128 || list->Data == nullptr) return -1;
    std::vector<bool> seen(static_cast<std::size_t>(step_count), false);
    for (std::int32_t i = 0; i < list->ArrayNum; ++i) {
      FName n;
      std::memcpy(static_cast<void*>(&n),
                  static_cast<const std::uint8_t*>(list->Data) + static_cast<std::size_t>(i) * state_inner->GetSize() +
                      state_name->GetOffset_Internal(),
                  8);
      const RC::StringType text = n.ToString();
      // Order and extra states do not matter: for 3 steps, Idle_0, Idle_1 and Idle_2 must each
      // turn up somewhere in the list.
      for (std::int32_t k = 0; k < step_count; ++k) {
        const std::string idle = "Idle_" + std::to_string(k);
        if (text == RC::StringType(idle.begin(), idle.end())) seen[static_cast<std::size_t>(k)] = true;
      }
    }
    for (bool s : seen)
      if (!s) return -1;
    return nodes - machine_at - 1;
  });
}

}  // namespace Brask
