// The apply probe, a test the game server triggers: it forces the nearest plain
// door or the old camp gate open or closed through the game's own door members
// and collision calls and logs the native state and saved data before and after.
// Also the trace of the game state's generic data. Game thread only.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "native/world/world_dumps.h"
#include "native/world/world_reflection.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Drives a forced open or close as a state machine that does one stage per call. A request picks
// the nearest supported door and keeps its identity; stages 1 and 2 set player and nav collision,
// 3 writes the pose, 4 checks it after a wait, and 7 rearms a plain door that was closed. Before a
// stage runs, the target, its components and its lock settings are checked again, and a mismatch
// ends the run. Progress is kept in applyProbeState, which also holds the state of the saved data
// trace that runs on the same calls.
constexpr double kSavedSampleMs = 1000;
constexpr std::uint32_t kMaxSavedLines = 64;
constexpr double kCooldownMs = 10000;
constexpr double kReachUnits = 1200;
// Has to stay above the two waits of a closing run, 3500 + 200 = 3700 ms plus the calls between
// them, or stage 7 would never be reached.
constexpr double kRunLimitMs = 15000;
constexpr double kPoseWaitMs = 3500;
constexpr double kClosedResetWaitMs = 200;
// An array longer than this is refused as a whole, while the next limit only shortens the printed
// list.
constexpr std::int32_t kMaxGenericData = 4096;
constexpr std::int32_t kMaxGenericEntries = 512;
// Compared exactly with the result of object_class_path, so it must keep the lower case form of
// the path.
constexpr char16_t kGateAnimClass[] =
    u"/game/animlibrary/humanoid/man/actions/levers/maindoormachine/maindoor_entrance_oldcamp/"
    u"maindoor_entrance_oldcamp_animbp.maindoor_entrance_oldcamp_animbp_c";



// A single array of `Inner` elements of `size` bytes, checked; null otherwise.
template <typename Inner>
const FScriptArray* sound_array(UObject* owner, const char16_t* name, std::int32_t size) {
  // A lookup that faults in the engine gives null here, which CastField passes on, so a bad object
  // ends as a null result.
  auto* a = CastField<FArrayProperty>(EngineGuard::catching<FProperty*>(nullptr, [&] {
    return owner->GetPropertyByNameInChain(name);
  }));
  // 16 bytes is the head of a script array: a data pointer and two 32-bit counts. Any other size
  // means the cast below would read the wrong layout.
  if (a == nullptr || a->GetArrayDim() != 1 || a->GetElementSize() != 16 || a->GetOffset_Internal() < 0) return nullptr;
  FProperty* inner = a->GetInner();
  if (inner == nullptr || !inner->IsA<Inner>() || inner->GetArrayDim() != 1 || inner->GetElementSize() != size)
    return nullptr;
  const auto* array = reinterpret_cast<const FScriptArray*>(owner->Bytes() + a->GetOffset_Internal());
  if (array->ArrayNum < 0 || array->ArrayNum > array->ArrayMax) return nullptr;
  return array;
}

// Pairs two parallel arrays by index. When either is missing, malformed, too long or of a
// different length, the result is an empty string, so even the label is left out of the line.
RC::StringType generic_part(UObject* state, const char16_t* label, const char16_t* names_name,
                            const char16_t* values_name) {
  const FScriptArray* names = sound_array<FNameProperty>(state, names_name, 8);
  const FScriptArray* values = sound_array<FFloatProperty>(state, values_name, 4);
  if (names == nullptr || values == nullptr || names->ArrayNum != values->ArrayNum || names->ArrayNum > kMaxGenericData ||
      (names->ArrayNum > 0 && (names->Data == nullptr || values->Data == nullptr)))
    return {};
  // The count is the full length, not the number printed: 600 entries give "600 [" followed by 512
  // of them.
  RC::StringType text = RC::StringType(label) + decimal_text(static_cast<std::uint64_t>(names->ArrayNum)) + u" [";
  const std::int32_t shown = std::min(names->ArrayNum, kMaxGenericEntries);
  for (std::int32_t i = 0; i < shown; ++i) {
    FName name;
    float value;
    // The strides of 8 and 4 bytes hold only because sound_array was asked for exactly these
    // element sizes above.
    std::memcpy(static_cast<void*>(&name), static_cast<const std::uint8_t*>(names->Data) + 8 * i, 8);
    std::memcpy(&value, static_cast<const std::uint8_t*>(values->Data) + 4 * i, 4);
    char number[32];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(value));
    text += u"{\"name\":\"" + escape_json_text(name.ToString()) + u"\",\"value\":" +
            RC::StringType(number, number + std::strlen(number)) + u"},";
  }
  return text + u"]";
}

}  // namespace

RC::StringType read_saved_generic_data(UObject* world) {
  UObject* state = World::read_live_object_member(world, u"GameState");
  if (!is_live_instance(state)) return u"unavailable";
  return generic_part(state, u" saved=", u"m_GenericDataName", u"m_GenericDataFloat") +
         generic_part(state, u" temporary=", u"m_TempGenericDataName", u"m_TempGenericDataFloat");
}

// Clears only the state number. The cooldown keeps running, and collision or pose values set by
// earlier stages stay on the door as they are.
void MultiplayerWorldPolicy::abort_apply_probe(RC::StringViewType reason) {
  applyProbeState.state = 0;
  write_audit_line(u"mechanism-apply-probe aborted: " + RC::StringType(reason));
}

// Expects to be called repeatedly with a time in milliseconds that does not run backwards. A call
// first samples the saved data, then either looks for a request or advances the active run by at
// most one stage.
void MultiplayerWorldPolicy::run_apply_probe(double now, AActor* local_pawn) {
  ApplyProbeState& p = applyProbeState;
  // This also freezes a run that is under way: its state is kept, but the run limit goes on
  // counting.
  if (options.dryRun || !is_live_instance(local_pawn)) return;
  // A zero sample time means nothing was sampled yet, so the first call samples at once. The line
  // limit counts written changes, not samples.
  if (p.savedLines < kMaxSavedLines && (p.lastSavedSampleMs == 0 || now - p.lastSavedSampleMs >= kSavedSampleMs)) {
    p.lastSavedSampleMs = now;
    RC::StringType text = read_saved_generic_data(world);
    if (text != p.lastSavedText) {
      ++p.savedLines;
      // Converting a negative double to an unsigned integer is undefined, hence the clamp to zero.
      write_audit_line(u"mechanism-native-saved-data time=" + decimal_text(static_cast<std::uint64_t>(std::max(0.0, now))) +
                       u":" + text);
      p.lastSavedText = std::move(text);
    }
  }
  if (p.state == 0) {
    if (!p.requested) return;
    // Consumed before the cooldown check, so a refused request is dropped and does not start by
    // itself later.
    p.requested = 0;
    if (p.cooldownUntilMs > now) {
      write_audit_line(u"mechanism-apply-probe cooldown; wait 10 seconds");
      return;
    }
    // Set before the search, so a request that finds no target costs the full cooldown too.
    p.cooldownUntilMs = now + kCooldownMs;
    const auto pawn = read_unattached_root_location(local_pawn);
    if (!pawn) {
      write_audit_line(u"mechanism-apply-probe no player position");
      return;
    }
    const UsableObjectEntry* best = nullptr;
    double best_distance = kReachUnits;
    for (UsableObjectEntry& e : usableObjects) {
      // The lookup works on a copy; the list entry takes over the serial only after the object has
      // passed the door check.
      WorldObjectRef probe = e.ref;
      UObject* o = resolve_object_ref(probe, AActor::StaticClass());
      if (o == nullptr || !is_apply_probe_door(*this, o)) continue;
      e.ref.serial = probe.serial;
      const auto at = read_unattached_root_location(o);
      if (!at) continue;
      const double dx = (*at)[0] - (*pawn)[0], dy = (*at)[1] - (*pawn)[1], dz = (*at)[2] - (*pawn)[2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Strictly less: a door at exactly 1200 units is out of reach, and of two equally near doors
      // the one earlier in the list wins.
      if (d < best_distance) {
        best_distance = d;
        best = &e;
      }
    }
    if (best == nullptr) {
      write_audit_line(u"mechanism-apply-probe no supported door/main gate within 12m");
      return;
    }
    p.target = best->ref;
    p.targetIsDoor = is_plain_door_class(object_class_path(best->ref.object));
    // Steps count from 0 (closed), so the open step is the step count checked below minus one: 2
    // steps give 1 for a door, 5 give 4 for the gate.
    p.targetStep = p.requestOpen ? (p.targetIsDoor ? 1 : 4) : 0;
    // Setting both to now lets the checks below pass, so the first stage runs in the same call as
    // the selection.
    p.startMs = p.notBeforeMs = now;
    p.state = 1;
    write_audit_line(u"mechanism-apply-probe selected target=" + decimal_text_signed(p.targetStep) + u": " +
                     World::describe_object(best->ref.object));
  }
  if (p.notBeforeMs > now) return;
  // A start time later than now means the clock went back, which would otherwise stretch the
  // limit.
  if (p.startMs > now || now - p.startMs > kRunLimitMs) return abort_apply_probe(u"timeout");
  WorldObjectRef target = p.target;
  UObject* actor = resolve_object_ref(target, AActor::StaticClass());
  if (actor == nullptr || !is_apply_probe_door(*this, actor)) return abort_apply_probe(u"actor unloaded/replaced");
  p.target.serial = target.serial;

  UObject* door = World::read_live_object_member(actor, u"DoorInteractive");
  UObject* mesh = World::read_live_object_member(actor, u"m_SkeletalMeshComponent");
  UObject* interactive = World::read_live_object_member(actor, u"m_InteractiveComponent");
  UObject* anim = World::read_live_object_member(mesh, u"AnimScriptInstance");
  UObject* item = World::read_live_object_member(interactive, u"m_InteractItem");
  UObject* extra = World::read_live_object_member(door, u"m_DoorExtraData");
  // The links are followed in both directions: the parts must belong to this actor, and the door
  // part must point back to the same actor and component. Otherwise the writes below could reach
  // another object.
  const bool bound = is_inner_of(door, actor) && is_inner_of(mesh, actor) && is_inner_of(interactive, actor) &&
                     is_inner_of(anim, mesh) && is_bound_interact_item(item, actor, interactive) &&
                     World::read_live_object_member(door, u"m_InteractiveActor") == actor &&
                     World::read_live_object_member(door, u"m_InteractiveComponent") == interactive &&
                     object_class_path(anim) == (p.targetIsDoor ? RC::StringType(kSimpleDoorAnimClass) : kGateAnimClass);
  if (!bound) return abort_apply_probe(u"binding/class mismatch");
  // A member that cannot be read counts as not false, so an unknown flag refuses the run instead
  // of letting it pass.
  const auto is_false = [](UObject* o, const char16_t* n) {
    const auto v = World::read_bool_member(o, n);
    return v && !*v;
  };
  const auto uses = read_int_property(interactive, u"m_NumUses");
  if (!uses || *uses != 0 || !is_false(interactive, u"m_IsBeingUsed") || !is_false(interactive, u"m_ForceDisableUI") ||
      !is_false(interactive, u"m_ForceDisableInteraction"))
    return abort_apply_probe(u"busy or forced disabled");
  const auto difficulty = read_int_property(item, u"m_LockDifficulty");
  if (!name_property_is_none(item, u"m_Lock") || !difficulty || *difficulty != 0 ||
      !name_array_is_empty(item, u"m_Keys") || !name_array_is_empty(item, u"m_PuzzleKeys"))
    return abort_apply_probe(u"key/lock-defined object excluded from forced test");
  const auto steps = read_int_property(extra, u"m_NumSteps");
  const auto multiple = World::read_bool_member(extra, u"m_OpenMultiple");
  if (!name_property_is_none(item, u"m_ActiveUntilEvent") || !name_property_is_none(item, u"m_DisabledUntilEvent") ||
      !name_property_is_none(item, u"m_RequiredUniqueObject") || !steps || *steps != (p.targetIsDoor ? 2 : 5) ||
      !multiple || !*multiple ||
      (p.targetIsDoor && !read_door_state(interactive, item, extra, anim).simpleTwoStep))
    return abort_apply_probe(u"unsupported configuration");
  const std::array<UObject*, 4> links{door, mesh, interactive, anim};
  for (std::size_t i = 0; i < links.size(); ++i) {
    const WorldObjectRef now_ref = capture_object_identity(links[i], world);
    if (now_ref.object == nullptr) return abort_apply_probe(u"component replaced");
    // In state 1 the stored links are still those of the previous run, so they are not compared.
    // In state 7 the anim (index 3) may differ, because stage 4 reset the mesh animation just
    // before.
    if (p.state != 1 && !same_object_identity(now_ref, p.links[i]) && !(p.state == 7 && i == 3))
      return abort_apply_probe(u"component replaced");
  }
  // Stored in a second loop, after all four have passed, so a refused set never overwrites part of
  // the old one.
  for (std::size_t i = 0; i < links.size(); ++i) p.links[i] = capture_object_identity(links[i], world);
  // Both collision functions are looked up before stage 1 changes anything, so a missing nav
  // function does not leave a door with only its player collision switched.
  if (!read_int_property(anim, u"m_State") || !read_int_property(anim, u"m_ForceState") ||
      find_door_collision_function(door, false) == nullptr || find_door_collision_function(anim, true) == nullptr)
    return abort_apply_probe(u"reflection ABI mismatch");

  const bool closing = p.targetStep == 0;
  switch (p.state) {
    case 1:
      write_audit_line(u"mechanism-apply-probe before native saved steps:" + read_saved_generic_data(world));
      // The state moves on before the engine call and drops to 0 if the call fails, so a failed
      // stage is not repeated on the next call.
      p.state = 2;
      if (!set_door_collision(door, false, closing, local_pawn)) {
        p.state = 0;
        write_audit_line(u"mechanism-apply-probe player collision call failed");
      }
      return;
    case 2:
      p.state = 3;
      if (!set_door_collision(anim, true, closing, local_pawn)) {
        p.state = 0;
        write_audit_line(u"mechanism-apply-probe nav collision call failed");
      }
      return;
    case 3:
      write_int_property(anim, u"m_State", p.targetStep);
      write_int_property(anim, u"m_ForceState", p.targetStep);
      p.state = 4;
      p.notBeforeMs = now + kPoseWaitMs;
      write_audit_line(u"mechanism-apply-probe pose requested; not a runtime PASS");
      return;
    case 4: {
      write_audit_line(u"mechanism-apply-probe after native saved steps:" + read_saved_generic_data(world));
      write_audit_line(u"mechanism-apply-probe observed anim=" + object_diagnostic_json(anim) + u" door=" +
                       object_diagnostic_json(door));
      const auto state = read_int_property(anim, u"m_State");
      // Reads the pose back after the wait; a value the animation has changed meanwhile ends the
      // run here, before any reset.
      if (!state || *state != p.targetStep) return abort_apply_probe(u"native state did not retain requested step");
      // Only a closed plain door goes on to the reset; an opened door and the gate in either
      // direction are finished here.
      if (!p.targetIsDoor || !closing) {
        p.state = 0;
        write_audit_line(u"mechanism-apply-probe completed; visual/collision verification REQUIRED");
        return;
      }
      p.state = 7;
      p.notBeforeMs = now + kClosedResetWaitMs;
      if (!reset_door_animation(mesh, interactive)) {
        p.state = 0;
        write_audit_line(u"mechanism-apply-probe closed mesh reset failed");
      }
      return;
    }
    case 7:
      // Cleared first because the run ends here whether or not the rearm succeeds.
      p.state = 0;
      write_audit_line(reset_door_to_closed(anim, item, interactive, actor)
                           ? u"mechanism-apply-probe closed door rearmed; visual/collision verification REQUIRED"
                           : u"mechanism-apply-probe closed door rearm failed");
      return;
    // A state number with no stage does nothing here and is ended by the run limit above.
    default:
      return;
  }
}

}  // namespace Brask
