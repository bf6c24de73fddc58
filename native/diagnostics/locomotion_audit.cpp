// locomotion-chain-audit.json (and its -moving copy): the animation chain of the
// local pawn beside that of the current remote player's proxy.
#include <array>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

using RC::Unreal::UObject;

// The comparison is strict: a speed of exactly 35.0 still counts as standing.
constexpr double kAuditMovingSpeed = 35.0;

// The lookup takes a list of name parts, so the one part is wrapped in an array. A null actor
// gives null, which the readers below accept as owner.
UObject* component_named(RC::Unreal::AActor* actor, const char16_t* class_path, const char16_t* part) {
  if (actor == nullptr) return nullptr;
  const std::array<StringType, 1> parts{StringType(part)};
  return find_component_by_class_and_name(actor, class_path, parts);
}

// Passing null through lets a chain be followed without checks: no actor means no mesh, no mesh
// means no anim instance, and each value read from them is then simply absent.
UObject* object_of(UObject* owner, const char16_t* name) {
  return owner != nullptr ? read_object_property(owner, name) : nullptr;
}

// Keeps three states apart: true, false, and no value when there is no owner or the read gave
// nothing. Folding the last into false would make a missing component look like a switched-off
// flag.
std::optional<bool> bool_of(UObject* owner, const char16_t* name) {
  if (owner == nullptr) return std::nullopt;
  const auto raw = read_bool_property(owner, name);
  if (!raw) return std::nullopt;
  return *raw != 0;
}

// A missing owner and a read without a result both come back as no value, so a stored 0 stays
// distinguishable from "nothing to read".
std::optional<std::uint8_t> byte_of(UObject* owner, const char16_t* name) {
  return owner != nullptr ? read_byte_property(owner, name) : std::nullopt;
}
std::optional<double> real_of(UObject* owner, const char16_t* name) {
  return owner != nullptr ? read_real_property(owner, name) : std::nullopt;
}
std::optional<RC::Unreal::FVector> vector_of(UObject* owner, const char16_t* name) {
  return owner != nullptr ? read_vector_property(owner, name) : std::nullopt;
}
// No owner gives no count, not 0: an empty array and a missing object are different findings in
// the audit.
std::optional<std::int32_t> count_of(UObject* owner, const char16_t* name) {
  return owner != nullptr ? read_array_count_property(owner, name) : std::nullopt;
}
// False for a missing owner as well as for a missing property; the object references elsewhere in
// the section tell which it was.
bool has_of(UObject* owner, const char16_t* name) { return owner != nullptr && has_property_named(owner, name); }

std::u16string points_of(UObject* owner, const char16_t* name) {
  const auto text = owner != nullptr ? format_location_json(owner, name) : std::nullopt;
  // The bare JSON word null, without quotes, since callers insert the result as a raw value.
  return text ? *text : std::u16string(u"null");
}

// The AnimScriptInstance of the actor's character mesh, else its PostProcessAnimInstance.
UObject* anim_instance_of(UObject* mesh) {
  // A null mesh falls through both reads to null. When the fallback is taken, animInstance and
  // postProcessAnimInstance in the meshAnim line name the same object.
  UObject* anim = object_of(mesh, u"AnimScriptInstance");
  return anim != nullptr ? anim : object_of(mesh, u"PostProcessAnimInstance");
}

// Both the class and the name are asked for, because an actor can carry several skeletal mesh
// components and the audit has to follow the same one on both sides.
UObject* character_mesh_of(RC::Unreal::AActor* actor) {
  return component_named(actor, u"/Script/Engine.SkeletalMeshComponent", u"CharacterMesh0");
}

// Writes three members for one array, so a reader can tell a property that does not exist from one
// that exists but holds no points. The three keys are passed in because the same array kind is
// printed under different names.
void trajectory_members(DumpInline& o, UObject* owner, const char* present, const char* count, const char* points,
                        const char16_t* name) {
  o.b(present, has_of(owner, name)).kv(count, json_optional_int(count_of(owner, name))).kv(points, points_of(owner, name));
}

// The audit's sampling hint: the local pawn, or the current remote player, moves.
struct AuditMotion {
  bool local = false, remote = false;
};
// The remote side has two signs of motion, so a slow player who reports a move still counts: speed
// 10 with reportsMove 1 is moving, speed 10 with reportsMove 0 is not. The local side goes by the
// sampler's previous speed alone.
AuditMotion audit_motion(KvoNativeMod& mod) {
  const PlayerContext& c = mod.current_player_context();
  return {mod.net.sampler.previous_speed() > kAuditMovingSpeed,
          c.movement.remoteSpeed > kAuditMovingSpeed || c.movement.reportsMove != 0};
}

}  // namespace

// Returns one top-level member, the section name and its object, without a trailing comma or line
// end; the caller supplies those. The actor must be null or live. With null the section keeps the
// same keys, so the local and remote sections can still be compared line by line.
std::u16string describe_locomotion_chain_json(KvoNativeMod& mod, std::u16string_view section,
                                              RC::Unreal::AActor* actor) {
  constexpr const char16_t* kComponent = u"/Script/Engine.ActorComponent";
  UObject* mesh = character_mesh_of(actor);
  UObject* anim = anim_instance_of(mesh);
  UObject* movement = component_named(actor, kComponent, u"CharMoveComp");
  UObject* trajectory = component_named(actor, kComponent, u"DravikTrajectoryGenerator");
  UObject* animation = component_named(actor, kComponent, u"AnimComponent");
  UObject* data_module = object_of(actor, u"m_DataModule_Locomotion");
  // Read from the anim instance under the same name as from the actor just above; chainEquality
  // below tests whether both point to one object.
  UObject* anim_data = object_of(anim, u"m_DataModule_Locomotion");
  UObject* anim_movement = object_of(anim, u"m_DravikMovementComponent");
  UObject* anim_animation = object_of(anim, u"m_DravikAnimationComponent");
  UObject* anim_trajectory = object_of(anim, u"m_TrajectoryGenerator");

  DumpText out(4096);
  out << "  " << json_quote_wide(section) << ": {\n";
  out << "    \"actor\": " << json_object_reference(actor) << ",\n";
  // Writes the indent and key, then hands back the same text, so the object opened on it continues
  // on that line.
  const auto line = [&out](const char* key) -> DumpText& { return out << "    \"" << key << "\": "; };
  {
    // Each one-line object lives in a block of its own. The block ends before the comma and line
    // end are appended, so they land after the object and not inside it.
    DumpInline o(line("actorRefs"));
    o.kv("owner", json_object_reference(object_of(actor, u"Owner")))
        .kv("controller", json_object_reference(object_of(actor, u"Controller")))
        .kv("playerState", json_object_reference(object_of(actor, u"PlayerState")));
  }
  out << ",\n";
  {
    DumpInline o(line("actorTick"));
    // The dotted names reach into the actor's tick struct. The last member is the mod's own option
    // rather than something read from this actor, so it reads the same in the local and remote
    // sections.
    o.kv("bCanEverTick", json_optional_bool(bool_of(actor, u"PrimaryActorTick.bCanEverTick")))
        .kv("bStartWithTickEnabled", json_optional_bool(bool_of(actor, u"PrimaryActorTick.bStartWithTickEnabled")))
        .kv("bTickEvenWhenPaused", json_optional_bool(bool_of(actor, u"PrimaryActorTick.bTickEvenWhenPaused")))
        .b("diagnosticProxyActorTickEnabled", mod.core.options.remote_proxy_actor_tick);
  }
  out << ",\n";
  {
    DumpInline o(line("meshAnim"));
    o.kv("mesh", json_object_reference(mesh))
        .kv("animInstance", json_object_reference(anim))
        .kv("postProcessAnimInstance", json_object_reference(object_of(mesh, u"PostProcessAnimInstance")))
        .kv("animationMode", json_optional_small_int(byte_of(mesh, u"AnimationMode")))
        .kv("bPauseAnims", json_optional_bool(bool_of(mesh, u"bPauseAnims")))
        .kv("bNoSkeletonUpdate", json_optional_bool(bool_of(mesh, u"bNoSkeletonUpdate")))
        .kv("bEnableUpdateRateOptimizations", json_optional_bool(bool_of(mesh, u"bEnableUpdateRateOptimizations")))
        .kv("VisibilityBasedAnimTickOption", json_optional_small_int(byte_of(mesh, u"VisibilityBasedAnimTickOption")))
        .kv("GlobalAnimRateScale", json_optional_number(real_of(mesh, u"GlobalAnimRateScale")))
        .kv("componentTickCanEver", json_optional_bool(bool_of(mesh, u"PrimaryComponentTick.bCanEverTick")))
        .kv("componentTickStartEnabled", json_optional_bool(bool_of(mesh, u"PrimaryComponentTick.bStartWithTickEnabled")));
  }
  out << ",\n";
  {
    DumpInline o(line("components"));
    o.kv("movement", json_object_reference(movement))
        .kv("trajectory", json_object_reference(trajectory))
        .kv("animationComponent", json_object_reference(animation))
        .kv("dataModule", json_object_reference(data_module));
  }
  out << ",\n";
  {
    DumpInline o(line("chainEquality"));
    // Pointer comparisons that also require the actor's side to exist. Two nulls are equal as
    // pointers but would report a working link where there is none: no trajectory component and no
    // reference to one gives false. The animRefs line shows what the anim instance holds instead.
    o.b("animDataModuleMatchesActor", data_module != nullptr && anim_data == data_module)
        .b("animMovementMatchesComponent", movement != nullptr && anim_movement == movement)
        .b("animAnimationMatchesComponent", animation != nullptr && anim_animation == animation)
        .b("animTrajectoryMatchesComponent", trajectory != nullptr && anim_trajectory == trajectory);
  }
  out << ",\n";
  {
    DumpInline o(line("animRefs"));
    o.kv("m_DataModule_Locomotion", json_object_reference(anim_data))
        .kv("m_DravikMovementComponent", json_object_reference(anim_movement))
        .kv("m_DravikAnimationComponent", json_object_reference(anim_animation))
        .kv("m_TrajectoryGenerator", json_object_reference(anim_trajectory));
  }
  out << ",\n";
  {
    DumpInline o(line("movementValues"));
    // Each name is tried and printed even where the movement component lacks it, so the set of
    // keys does not depend on the component's class.
    for (const char16_t* name : {u"Velocity", u"ComponentVelocity", u"Acceleration", u"CurrentAcceleration",
                                 u"m_PrevMovementInput"}) {
      // Copies the wide literal unit by unit into a narrow key, which works because the names in
      // this list are ASCII.
      const std::string key(name, name + std::char_traits<char16_t>::length(name));
      o.kv(key.c_str(), json_optional_vector(vector_of(movement, name)));
    }
    o.kv("m_SpeedForCurve", json_optional_number(real_of(movement, u"m_SpeedForCurve")))
        .kv("MovementMode", json_optional_small_int(byte_of(movement, u"MovementMode")));
  }
  out << ",\n";
  {
    DumpInline o(line("dataModuleValues"));
    o.kv("m_MovementInputAmount", json_optional_number(real_of(data_module, u"m_MovementInputAmount")))
        .kv("m_LastMovementInput", json_optional_vector(vector_of(data_module, u"m_LastMovementInput")));
    // The rotation is read as three plain numbers and then renamed, X to pitch, Y to yaw and Z to
    // roll, the order of the FRotator constructor. A stored (0, 90, 0) therefore prints as a yaw
    // of 90.
    const auto rotation = vector_of(data_module, u"m_LastMovementInputRotation");
    if (rotation) {
      const RC::Unreal::FRotator r(rotation->GetX(), rotation->GetY(), rotation->GetZ());
      // Opens the member and writes its value straight into the text, as the value is a nested
      // object.
      DumpText& v = o.key("m_LastMovementInputRotation");
      v << "{\"pitch\":" << r.GetPitch() << ",\"yaw\":" << r.GetYaw() << ",\"roll\":" << r.GetRoll() << '}';
    } else {
      // Keeps the key in the line when there is no rotation to print.
      o.kv("m_LastMovementInputRotation", "null");
    }
    o.kv("m_MovementState", json_optional_small_int(byte_of(data_module, u"m_MovementState")))
        .kv("m_PrevMovementState", json_optional_small_int(byte_of(data_module, u"m_PrevMovementState")))
        .kv("m_WalkSpeed", json_optional_small_int(byte_of(data_module, u"m_WalkSpeed")))
        .kv("m_RequestedWalkSpeed", json_optional_small_int(byte_of(data_module, u"m_RequestedWalkSpeed")))
        .kv("m_RotationMode", json_optional_small_int(byte_of(data_module, u"m_RotationMode")));
  }
  out << ",\n";
  {
    DumpInline o(line("trajectoryValues"));
    o.kv("InputVector", json_optional_vector(vector_of(trajectory, u"InputVector")))
        .kv("m_RepInputVector", json_optional_vector(vector_of(trajectory, u"m_RepInputVector")))
        .kv("CurrentInputVector", json_optional_vector(vector_of(trajectory, u"CurrentInputVector")))
        .b("m_CurrentInputProfilePresent", has_of(trajectory, u"m_CurrentInputProfile"));
    // The component's own trajectory. The animValues line prints the anim instance's trajectories
    // the same way, which shows whether points made here arrive there.
    trajectory_members(o, trajectory, "TrajectoryPresent", "TrajectoryPointCount", "TrajectoryPoints", u"Trajectory");
  }
  out << ",\n";
  {
    DumpInline o(line("animValues"));
    // The movement state and walk speed appear in dataModuleValues too; differing numbers mean the
    // anim instance has not taken over the data module's values.
    o.kv("m_Speed", json_optional_number(real_of(anim, u"m_Speed")))
        .kv("CharacterSpeedCustom", json_optional_number(real_of(anim, u"CharacterSpeedCustom")))
        .kv("bShouldMove", json_optional_bool(bool_of(anim, u"bShouldMove")))
        .kv("m_bHasMovementInput", json_optional_bool(bool_of(anim, u"m_bHasMovementInput")))
        .kv("m_HasControllerInput", json_optional_bool(bool_of(anim, u"m_HasControllerInput")))
        .kv("m_CharacterVelocity", json_optional_vector(vector_of(anim, u"m_CharacterVelocity")))
        .kv("m_Direction", json_optional_number(real_of(anim, u"m_Direction")))
        .kv("m_MovementState", json_optional_small_int(byte_of(anim, u"m_MovementState")))
        .kv("m_WalkSpeed", json_optional_small_int(byte_of(anim, u"m_WalkSpeed")));
    trajectory_members(o, anim, "m_CurrentTrajectoryPresent", "m_CurrentTrajectoryPointCount",
                       "m_CurrentTrajectoryPoints", u"m_CurrentTrajectory");
    trajectory_members(o, anim, "DesiredTrajectoryPresent", "DesiredTrajectoryPointCount", "DesiredTrajectoryPoints",
                       u"DesiredTrajectory");
    o.b("PoseHistoryPresent", has_of(anim, u"PoseHistory"));
  }
  // Ends without a line end, because a comma has to follow directly on this brace.
  out << "\n  }";
  return out.take();
}

// Puts the sampling hint, the two sections and a short diff into one document. It reads live
// engine objects, so the caller runs it under the engine guard.
std::u16string compose_locomotion_chain_audit(KvoNativeMod& mod, RC::Unreal::AActor* pawn) {
  PlayerContext& c = mod.current_player_context();
  const double local_speed = mod.net.sampler.previous_speed();
  const AuditMotion motion = audit_motion(mod);
  // A proxy destroyed since its context last saw it is no proxy: asking a dead
  // actor for its components is an access fault that would lose the audit.
  RC::Unreal::AActor* proxy = is_live_object(c.proxy.remoteProxy) ? c.proxy.remoteProxy : nullptr;
  // The same test for the pawn: a dead one is audited as no pawn, not read.
  if (!is_live_object(pawn)) pawn = nullptr;
  // Follows the same path from actor to anim instance as the sections do, and gives no count if a
  // link is missing.
  const auto trajectory_count = [](RC::Unreal::AActor* actor) {
    return count_of(anim_instance_of(character_mesh_of(actor)), u"m_CurrentTrajectory");
  };
  const std::optional<std::int32_t> local_count = trajectory_count(pawn);
  const std::optional<std::int32_t> remote_count = trajectory_count(proxy);

  DumpText out(12 * 1024);
  out << "{\n  \"stage\": \"LocalVsRemoteLocomotionChainAudit\",\n"
      << "  \"tick\": " << static_cast<std::int64_t>(mod.core.update_counter.load()) << ",\n  \"samplingHint\": ";
  {
    DumpInline o(out);
    o.b("localMoving", motion.local)
        .b("remoteMoving", motion.remote)
        .kv("localSpeed", local_speed)
        .kv("remoteSnapshotSpeed", c.movement.remoteSpeed)
        .kv("remoteSanitizedSpeed", c.movement.sanitizedAnimSpeed);
  }
  // The sections bring no separators of their own, so the commas and line ends between them are
  // written here.
  out << ",\n" << describe_locomotion_chain_json(mod, u"local", pawn) << ",\n"
      << describe_locomotion_chain_json(mod, u"remote", proxy) << ",\n  \"diff\": ";
  {
    DumpInline o(out);
    // The "missing" flag needs at least one local point and none on the remote side: local 12 with
    // remote 0, or with no remote count, gives true; local 12 with remote 1, or local 0 with
    // anything, gives false. Without a proxy there is no remote count, so read the flag together
    // with the remote section's actor.
    o.kv("localCurrentTrajectoryCount", json_optional_int(local_count))
        .kv("remoteCurrentTrajectoryCount", json_optional_int(remote_count))
        .b("remoteMissingCurrentTrajectoryWhileLocalHasIt",
           local_count && *local_count >= 1 && (!remote_count || *remote_count == 0))
        .b("remoteAnimFeedEnabled", mod.core.options.remote_anim_feed)
        .b("remoteProxyActorTickEnabled", mod.core.options.remote_proxy_actor_tick);
  }
  out << "\n}\n";
  return out.take();
}

void KvoNativeMod::write_locomotion_chain_audit(RC::Unreal::AActor* pawn) {
  const double now = monotonic_now_ms();
  double& last = diagnostics.locomotion_audit_last_ms;
  // A last time of 0 means no audit yet, so the first call passes at once.
  if (last > 0 && now - last < kLocomotionAuditIntervalMs) return;
  // Stored before the work starts, so an audit that fails waits out the interval like one that
  // succeeds, instead of failing again on the next call.
  last = now;
  if (core.options.runtime_directory.empty()) return;
  bool failed = false;
  try {
    std::u16string text;
    bool moving = false;
    // Fills text and moving outside itself, so both are still there once the guard has returned.
    // The motion is taken in the same run as the text it decides about.
    auto body = [&] {
      text = compose_locomotion_chain_audit(*this, pawn);
      const AuditMotion motion = audit_motion(*this);
      moving = motion.local || motion.remote;
    };
    // An outcome other than Returned means the engine reads were cut short. The text may then be
    // incomplete, so neither file is written and earlier ones stay as they were.
    failed = EngineGuard::run(body) != EngineGuard::Outcome::Returned;
    if (!failed) {
      write_utf8_file(path_join(core.options.runtime_directory, u"locomotion-chain-audit.json"), text);
      // A second file for moving moments. Audits taken at rest replace the main file but not this
      // one, so the last chain seen in motion stays readable after the players stop.
      if (moving) write_utf8_file(path_join(core.options.runtime_directory, u"locomotion-chain-audit-moving.json"), text);
    }
  } catch (...) {
    failed = true;
  }
  // Both ways to fail, a guarded fault and a C++ exception, meet here and leave one report.
  if (failed) write_mp_debug_json(u"locomotion-chain-audit", u"exception");
}

}  // namespace Brask
