/*
 * Calls engine functions by name through reflection and turns the outcome into plain C++ results.
 * A typical wrapper rejects bad arguments, then hands the shared call helper a failure value, a
 * limit on the parameter block, a step that fills the block and a step that reads it after the
 * call. Wrappers that need their own log lines, a status trail or an empty block do these stages
 * by hand in the same order. Looked-up engine objects stay in one static record until
 * reset_engine_call_caches clears it, and a few calls keep their resolved function and slots per
 * thread.
 */
#include "native/engine/engine_calls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "native/engine/call_cache.h"
#include "native/engine/debug_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"

namespace Brask {

using namespace RC::Unreal;
using Detail::put;
using Detail::ran;
using Detail::standard_call;

namespace {

// Upper limits, in bytes, on a function's parameter block. Where the limit is tested in this code,
// a function with a larger block is refused and not called.
constexpr std::size_t kBound64 = 64;
constexpr std::size_t kBound128 = 128;
constexpr std::size_t kBound192 = 192;
constexpr std::size_t kBound256 = 256;
constexpr std::size_t kBound512 = 512;
constexpr std::size_t kBound1024 = 1024;
constexpr std::size_t kBound4096 = 4096;

// Engine enumeration values written as bytes.
constexpr std::uint8_t kAttachKeepRelative = 0;
constexpr std::uint8_t kAttachSnapToTarget = 2;
// Goes into ReturnValueType, so that the float Montage_Play returns can be taken as the montage's
// length.
constexpr std::uint8_t kMontageLengthReturn = 0;

// Engine objects found by path, and the record of the latest relative rotation. The three object
// pointers are tested for life before they are used again, but relative_rotation and new_rotation
// are used as soon as they are not null, and only a reset clears them.
struct Caches {
  UObject* fmod_statics = nullptr;
  UObject* niagara_library = nullptr;
  UObject* customizable_system = nullptr;
  UFunction* relative_rotation = nullptr;
  FProperty* new_rotation = nullptr;
  RotationApplyDiagnostics rotation;
};

Caches& caches() {
  static Caches c;
  return c;
}

// Float arguments widen to double without loss, so NaN and infinity are still recognised.
bool finite(double v) { return std::isfinite(v); }

FName name_of(const char16_t* text) { return cached_name(text); }

// Booleans go through their own writer because an engine bool can be a single masked bit and not a
// whole byte.
bool put_bool(const UFunction* f, ParamBlock& b, const char16_t* name, bool value) {
  return set_bool_parameter(f, b.data(), b.size(), name, value);
}

// Vectors pass at the engine's own width: 12 bytes before 5.0, 24 from 5.0.
bool put_vector(const UFunction* f, ParamBlock& b, const char16_t* name, const void* vector_bytes) {
  // Rotators and scales come through here as well: each has three components of the same width as
  // a vector's.
  return write_parameter(f, b, name, vector_bytes, static_cast<std::size_t>(engine_vector_width()));
}

bool put_default_transform(const UFunction* f, ParamBlock& b, const char16_t* name) {
  // A transform is a rotation, a translation and a scale, each padded to four components. Twelve
  // floats make 48 bytes and twelve doubles make 96.
  const std::size_t width = engine_uses_double_vectors() ? 96 : 48;
  FProperty* p = cached_parameter(f, name);
  // The slot must hold the full width before anything is written, as the transform is written
  // straight into the block.
  if (!slot_fits(p, b.size(), width)) return false;
  FTransform().WriteEngineBytes(b.data() + p->GetOffset_Internal());
  return true;
}

// A one-byte parameter whose offset lies below the block size.
bool put_byte_below(const UFunction* f, ParamBlock& b, const char16_t* name, std::uint8_t value) {
  FProperty* p = cached_parameter(f, name);
  // The offset is tested for a negative value first; cast to an unsigned type, it would otherwise
  // become a huge number.
  if (p == nullptr || p->GetOffset_Internal() < 0 || static_cast<std::size_t>(p->GetOffset_Internal()) >= b.size())
    return false;
  b.data()[p->GetOffset_Internal()] = value;
  return true;
}

// An own parameter of exactly `width` bytes at an offset of at least 0.
bool put_own_exact(const UFunction* f, ParamBlock& b, const char16_t* name, const void* value, std::size_t width) {
  FProperty* p = cached_parameter(f, name, true);
  // The exact size match turns away a parameter that has the expected name but another layout. An
  // 8-byte value is not written into a 4-byte or a 16-byte slot, where it would overrun or leave
  // part unset.
  if (p == nullptr || p->GetOffset_Internal() < 0 || property_bytes(p) != static_cast<std::int64_t>(width)) return false;
  if (!slot_fits(p, b.size(), width)) return false;
  std::memcpy(b.data() + p->GetOffset_Internal(), value, width);
  return true;
}

// A fixed block that the function's parameters must fit in; light target test.
bool fixed_block(UObject* target, const char16_t* function, const void* bytes, std::size_t size) {
  // The size passed in must not exceed the 24 bytes of the local block. The callers pass 24 for a
  // position and 4 for a rate.
  if (!is_lightly_live_object(target)) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = cached_function(target, function);
    // A function that needs less than the given size is accepted: one taking a 12-byte vector fits
    // a 24-byte block and ignores the rest. One that needs more would read past the supplied
    // value, so it is refused.
    if (f == nullptr || f->GetParmsSize() > size) return false;
    // The block starts as zeros, so bytes after a short value are defined.
    alignas(8) std::uint8_t block[24] = {};
    std::memcpy(block, bytes, size);
    return process_event_guarded(target, f, block);
  });
}

// Finds the object on which a static library function is called, its class's default object. The
// cache holds the class, not the default object, which is fetched anew on each call. A class that
// is no longer live is looked up again by path; null comes back if the path finds nothing live,
// finds something other than a class, or the class has no live default object.
UObject* live_default_object(UObject*& cache, const char16_t* class_path) {
  if (!is_live_object(cache)) {
    cache = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, class_path, false, nullptr);
    if (!is_live_object(cache)) return nullptr;
  }
  auto* cls = static_cast<UClass*>(cache);
  if (!cache->IsA(UClass::StaticClass())) return nullptr;
  UObject* cdo = cls->GetClassDefaultObject();
  return is_live_object(cdo) ? cdo : nullptr;
}

void log_with_label(StringViewType text, StringViewType label) { write_native_debug_log_prefixed(text, label); }

}  // namespace

// ---- animation ----

std::optional<bool> call_montage_is_playing(UObject* instance, UObject* montage) {
  // There are three answers: true, false, and no value when the engine could not be asked. Callers
  // should not read a missing value as "not playing".
  return Detail::standard_call_with<std::optional<bool>>(
      std::nullopt, instance, {montage}, u"Montage_IsPlaying", kBound64,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"Montage", montage); },
      [](const UFunction* f, ParamBlock& b) -> std::optional<bool> {
        auto* r = CastField<FBoolProperty>(cached_parameter(f, u"ReturnValue"));
        // The test covers the byte that is read, which is the property's offset plus the byte
        // offset within it. With offset 8, byte offset 0 and mask 1, the answer is bit 0 of byte
        // 8.
        if (r == nullptr || !slot_fits(r, b.size(), 1) ||
            static_cast<std::size_t>(r->GetOffset_Internal()) + r->GetByteOffset() >= b.size())
          return std::nullopt;
        return (b.data()[r->GetOffset_Internal() + r->GetByteOffset()] & r->GetFieldMask()) != 0;
      });
}

bool call_montage_jump_to_section(UObject* instance, UObject* montage, const char16_t* section) {
  // A section must have a name; null and empty text are refused before the engine is asked.
  if (section == nullptr || *section == u'\0') return false;
  return Detail::standard_call_with(
      false, instance, {montage}, u"Montage_JumpToSection", kBound64,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"SectionNameToJump", name_of(section)) && put(f, b, u"Montage", montage);
      },
      ran);
}

bool call_montage_play(UObject* instance, UObject* montage, float rate, float start, bool stop_all, float& duration) {
  // Cleared first, so every early return leaves 0. After a completed call it receives the engine's
  // raw value, even when that value makes the result false.
  duration = 0.0f;
  if (!is_live_object(instance) || !is_live_object(montage)) return false;
  const bool is_montage = EngineGuard::catching(false, [&] {
    const StringType full = montage->GetFullName();
    // A full name starts with the class name and a space. Comparing 12 characters includes that
    // space, so a class whose name merely begins with AnimMontage does not match, and neither does
    // a subclass with another name.
    return full.size() >= 12 && full.compare(0, 12, u"AnimMontage ") == 0;
  });
  if (!is_montage) return false;
  float length = 0.0f;
  const bool ok = standard_call(
      false, instance, u"Montage_Play", kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"MontageToPlay", montage) && put(f, b, u"InPlayRate", rate) &&
               put(f, b, u"ReturnValueType", kMontageLengthReturn) && put(f, b, u"InTimeToStartMontageAt", start) &&
               put_bool(f, b, u"bStopAllMontages", stop_all);
      },
      [&](const UFunction* f, ParamBlock& b) {
        FProperty* r = cached_parameter(f, u"ReturnValue");
        if (!slot_fits(r, b.size(), 4)) return false;
        // The length is copied as bytes, so the slot's alignment within the block does not matter.
        std::memcpy(&length, b.data() + r->GetOffset_Internal(), 4);
        return true;
      });
  if (!ok) return false;
  duration = length;
  // The engine answers 0 when it did not start the montage, so a call that ran can still count as
  // a failure.
  return std::isfinite(length) && length > 0.0f;
}

bool call_montage_stop(UObject* instance, UObject* montage, float blend_out) {
  // This test must come before the clamp, because NaN passes through std::clamp unchanged. Finite
  // values are then limited: 5.0 becomes 2.0 and -1.0 becomes 0.0.
  if (!finite(blend_out)) return false;
  const float clamped = std::clamp(blend_out, 0.0f, 2.0f);
  // The order of the names here fixes the indices used below: params[0] is the blend time and
  // params[1] the montage. Reordering one without the other would write a value into the wrong
  // slot.
  thread_local CallSite<2> site{u"Montage_Stop", {{{u"InBlendOutTime", false}, {u"Montage", false}}}};
  return Detail::site_call(
      false, instance, {montage}, site, nullptr, kBound64,
      [clamped, montage](const CallSite<2>::Resolved& r, ParamBlock& b) {
        return Detail::put_at(r.params[0], b, clamped) && Detail::put_at(r.params[1], b, montage);
      },
      [](const CallSite<2>::Resolved&, ParamBlock&) { return true; });
}

bool call_play_looping(UObject* component, bool looping) {
  return standard_call(
      false, component, u"Play", kBound64,
      [&](const UFunction* f, ParamBlock& b) { return put_bool(f, b, u"bLooping", looping); }, ran);
}

bool call_set_animation(UObject* component, UObject* asset) {
  return Detail::standard_call_with(
      false, component, {asset}, u"SetAnimation", kBound64,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"NewAnimToPlay", asset); }, ran);
}

bool call_set_animation_mode(UObject* component, std::uint8_t mode) {
  // Uses the light liveness test on the component, unlike most wrappers here, which ask for the
  // full one.
  if (!is_lightly_live_object(component)) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(component, u"SetAnimationMode", kBound64);
    if (f == nullptr) return false;
    ParamBlock b(f->GetParmsSize());
    if (!put_byte_below(f, b, u"InAnimationMode", mode)) return false;
    // The flag is optional: it is set where the function has such a boolean, and the call goes
    // ahead without it otherwise. The mode itself is required.
    if (CastField<FBoolProperty>(cached_parameter(f, u"bForceInitAnimScriptInstance")) != nullptr)
      put_bool(f, b, u"bForceInitAnimScriptInstance", true);
    return process_event_guarded(component, f, b.data());
  });
}

bool call_set_blend_space_position(UObject* instance, const FVector& position) {
  // The limit is 24 bytes because that is the width of a vector of doubles; a vector of floats
  // uses the first 12.
  return fixed_block(instance, u"SetBlendSpacePosition", position.Bytes(), 24);
}

bool call_set_play_rate(UObject* instance, float rate) { return fixed_block(instance, u"SetPlayRate", &rate, 4); }

bool call_set_position_with_previous_time(UObject* instance, float position, float previous) {
  if (!finite(position) || !finite(previous)) return false;
  return standard_call(
      false, instance, u"SetPositionWithPreviousTime", kBound64,
      [&](const UFunction* f, ParamBlock& b) {
        // With notifies off, moving from the previous time to the new one does not fire the
        // animation notifies that lie between them.
        return put(f, b, u"InPosition", position) && put(f, b, u"InPreviousTime", previous) &&
               put_bool(f, b, u"bFireNotifies", false);
      },
      ran);
}

// Written out by hand so that each failure leaves its own log line, ending in the caller's label.
// A class without the function is the quiet case: it returns false and logs nothing.
bool call_set_root_motion_mode(UObject* instance, std::uint8_t mode, StringViewType label) {
  if (!is_live_object(instance)) return false;
  try {
    UFunction* f = cached_function(instance, u"SetRootMotionMode");
    if (f == nullptr) return false;
    // A block of zero bytes is refused as well, since the mode needs at least one.
    if (f->GetParmsSize() < 1 || f->GetParmsSize() > kBound64) {
      log_with_label(u"SetRootMotionMode invalid parameter size: ", label);
      return false;
    }
    ParamBlock b(f->GetParmsSize());
    FProperty* value = cached_parameter(f, u"Value");
    if (value == nullptr) {
      log_with_label(u"SetRootMotionMode Value missing: ", label);
      return false;
    }
    // The mode is stored directly in the block, so the offset has to lie inside it. With a block
    // of 1 byte, only offset 0 passes.
    if (value->GetOffset_Internal() < 0 || static_cast<std::size_t>(value->GetOffset_Internal()) >= b.size()) {
      log_with_label(u"SetRootMotionMode Value out of bounds: ", label);
      return false;
    }
    b.data()[value->GetOffset_Internal()] = mode;
    return process_event_guarded(instance, f, b.data());
  } catch (...) {
    log_with_label(u"SetRootMotionMode exception: ", label);
    return false;
  }
}

bool set_anim_class(UObject* component, UObject* anim_class) {
  if (!is_live_object(anim_class)) return false;
  const bool ran_ok = standard_call(
      false, component, u"SetAnimClass", kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"NewClass", anim_class); }, ran);
  // A call that ran is not enough: the component must now hold the requested class. If the engine
  // kept or chose another one, the result is false.
  return ran_ok && read_object_property(component, u"AnimClass") == anim_class;
}

bool call_set_leader_pose_component(UObject* component, UObject* leader) {
  if (!is_live_object(leader)) return false;
  return standard_call(
      false, component, u"SetLeaderPoseComponent", kBound192,
      [&](const UFunction* f, ParamBlock& b) {
        // bForceUpdate applies the leader even if it is already the current one. With
        // bInFollowerShouldTickPose off, the follower does not evaluate a pose of its own while it
        // copies the leader's.
        return put(f, b, u"NewLeaderBoneComponent", leader) && put_bool(f, b, u"bForceUpdate", true) &&
               put_bool(f, b, u"bInFollowerShouldTickPose", false);
      },
      ran);
}

bool call_set_skeletal_mesh_asset(UObject* component, UObject* mesh) {
  if (!is_live_object(mesh)) return false;
  const bool ran_ok = standard_call(
      false, component, u"SetSkeletalMeshAsset", kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"NewMesh", mesh); }, ran);
  if (!ran_ok) return false;
  UObject* now = read_object_property(component, u"SkinnedAsset");
  // The mesh is read back to confirm the change. SkeletalMesh is consulted only if SkinnedAsset
  // gives no live object, so either property name can supply the proof.
  if (!is_live_object(now)) now = read_object_property(component, u"SkeletalMesh");
  return now == mesh;
}

std::optional<FVector> call_get_socket_location(UObject* component, const char16_t* socket) {
  // For an empty name the engine would answer with the component's own location, which a caller
  // could mistake for a socket's. It is refused here, so no value is returned instead.
  if (socket == nullptr || *socket == u'\0') return std::nullopt;
  return standard_call<std::optional<FVector>>(
      std::nullopt, component, u"GetSocketLocation", kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"InSocketName", name_of(socket)); },
      [](const UFunction* f, ParamBlock& b) {
        std::optional<FVector> v;
        return read_return_value_vector(f, b, v);
      });
}

// ---- components, actors and transforms ----

UObject* call_add_component_by_class(UObject* actor, UObject* component_class, bool manual_attachment,
                                     bool deferred_finish) {
  // With deferred_finish set, the engine leaves the new component unregistered until
  // FinishAddComponent runs. The caller then has to follow up with call_finish_add_component,
  // after setting whatever must be in place before registration.
  if (!is_live_object(component_class)) return nullptr;
  return standard_call<UObject*>(
      nullptr, actor, u"AddComponentByClass", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        // The class parameter goes by one of two names. Class is used if it exists with room for
        // an 8-byte pointer; otherwise the value goes to ComponentClass, and if that fails too the
        // fill step fails.
        const bool class_written = slot_fits(cached_parameter(f, u"Class"), b.size(), 8)
                                       ? put(f, b, u"Class", component_class)
                                       : put(f, b, u"ComponentClass", component_class);
        return class_written && put_bool(f, b, u"bManualAttachment", manual_attachment) &&
               put_default_transform(f, b, u"RelativeTransform") &&
               put_bool(f, b, u"bDeferredFinish", deferred_finish);
      },
      [](const UFunction* f, ParamBlock& b) { return read_return_value_object(f, b); });
}

bool call_finish_add_component(UObject* actor, UObject* component, bool manual_attachment) {
  if (!is_live_object(component)) return false;
  return standard_call(
      false, actor, u"FinishAddComponent", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        // Both halves of a deferred add write the same default transform, so finishing does not
        // bring in a placement of its own. Pass the same manual_attachment value to both.
        return put(f, b, u"Component", component) && put_bool(f, b, u"bManualAttachment", manual_attachment) &&
               put_default_transform(f, b, u"RelativeTransform");
      },
      ran);
}

bool call_attach_to_component(UObject* component, UObject* parent, const char16_t* socket, bool keep_relative) {
  if (!is_live_object(parent) || socket == nullptr) return false;
  // keep_relative governs the location alone; rotation and scale snap to the parent either way.
  // With it set the three rules are 0, 2 and 2, and without it 2, 2 and 2.
  const std::uint8_t location_rule = keep_relative ? kAttachKeepRelative : kAttachSnapToTarget;
  return standard_call(
      false, component, u"K2_AttachToComponent", kBound256,
      [&](const UFunction* f, ParamBlock& b) {
        // Empty text is valid here and means the parent itself, with no socket; only a null
        // pointer is refused.
        const FName socket_name = *socket == u'\0' ? FName() : name_of(socket);
        return put(f, b, u"Parent", parent) && put(f, b, u"SocketName", socket_name) &&
               put(f, b, u"LocationRule", location_rule) && put(f, b, u"RotationRule", kAttachSnapToTarget) &&
               put(f, b, u"ScaleRule", kAttachSnapToTarget) && put_bool(f, b, u"bWeldSimulatedBodies", false);
      },
      ran);
}

bool call_destroy_component(UObject* component) {
  return standard_call(
      false, component, u"K2_DestroyComponent", kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        // The engine destroys a component an actor owns only when that actor
        // asks; one without an owning actor asks for itself.
        UObject* asking = component;
        // The walk goes outward and stops at the nearest actor. For a component nested in another
        // component of an actor, the intermediate component is passed over and the actor is found.
        // If no outer object is an actor, the component stays the one asking.
        for (UObject* o = component->GetOuterPrivate(); o != nullptr; o = o->GetOuterPrivate())
          if (o->IsA<AActor>()) {
            asking = o;
            break;
          }
        return put(f, b, u"Object", asking);
      },
      ran);
}

bool deactivate_component(UObject* component) { return invoke_no_param_function(component, u"Deactivate"); }

// Follows the same pattern as call_set_root_motion_mode: failures are logged with the label,
// except for a dead component or a class without the function, which return false silently.
bool call_set_component_tick_enabled(UObject* component, bool enabled, StringViewType label) {
  if (!is_live_object(component)) return false;
  try {
    UFunction* f = cached_function(component, u"SetComponentTickEnabled");
    if (f == nullptr) return false;
    if (f->GetParmsSize() < 1 || f->GetParmsSize() > kBound64) {
      log_with_label(u"SetComponentTickEnabled invalid parameter size: ", label);
      return false;
    }
    ParamBlock b(f->GetParmsSize());
    if (!put_bool(f, b, u"bEnabled", enabled)) {
      log_with_label(u"SetComponentTickEnabled bEnabled missing: ", label);
      return false;
    }
    return process_event_guarded(component, f, b.data());
  } catch (...) {
    log_with_label(u"SetComponentTickEnabled exception: ", label);
    return false;
  }
}

bool hide_and_destroy_actor(AActor* actor) {
  if (!is_live_object(actor)) return false;
  return EngineGuard::catching(false, [&] {
    // Hiding and removing collision come first, so an actor that lingers after the destroy request
    // neither shows nor blocks anything. The result true says that no call threw, not that the
    // actor is already gone.
    actor->SetActorHiddenInGame(true);
    actor->SetActorEnableCollision(false);
    actor->K2_DestroyActor();
    return true;
  });
}

// Adds the liveness test in front of set_live_actor_location. The return value tells whether the
// engine was asked; moved carries the engine's own answer, so a call can succeed with moved false.
bool set_actor_location(AActor* actor, const FVector& location, bool sweep, FHitResult* hit, bool teleport,
                        bool& moved) {
  moved = false;
  if (!is_live_object(actor)) return false;
  return set_live_actor_location(actor, location, sweep, hit, teleport, moved);
}

// AActor::K2_SetActorLocation's own call, with its function and parameter
// slots kept per class and a block of the function's size: it runs every
// tick for every proxy. Protected against thrown exceptions only, as the
// framework's call is; a class without the function or one of its
// parameters fails before the call.
bool set_live_actor_location(AActor* actor, const FVector& location, bool sweep, FHitResult* hit, bool teleport,
                             bool& moved) {
  moved = false;
  if (actor == nullptr) return false;
  // Kept per thread, so resolving the function and its slots need not be repeated on each call.
  // The order of the five names must match the structured binding below.
  thread_local CallSite<5> site{u"K2_SetActorLocation",
                                {{{u"NewLocation", true},
                                  {u"bSweep", true},
                                  {u"bTeleport", true},
                                  {u"SweepHitResult", true},
                                  {u"ReturnValue", true}}}};
  const FVector copy = location;
  ParamBlock block;
  return EngineGuard::catching(false, [&] {
    const auto* r = site.resolve(actor);
    if (r == nullptr) return false;
    const std::size_t size = r->function->GetParmsSize();
    const auto width = static_cast<std::size_t>(engine_vector_width());
    const auto& [new_location, sweep_flag, teleport_flag, hit_result, result] = r->params;
    // Checks all slots before the block is touched. A function whose parameters exceed the block's
    // inline storage is refused. The hit record is tested with width 0: only its start has to lie
    // within the block, because the copy after the call limits its own length.
    if (size > ParamBlock::kInlineBytes || !slot_fits(new_location, size, width) || !slot_fits(sweep_flag, size, 1) ||
        !slot_fits(teleport_flag, size, 1) || !slot_fits(hit_result, size, 0) || !slot_fits(result, size, 1))
      return false;
    block.reset(size);
    std::uint8_t* b = block.data();
    std::uint8_t* at_location = b + new_location->GetOffset_Internal();
    // Three doubles take 24 bytes and three floats take 12. The slot was checked for this width
    // above.
    if (width == 24) std::memcpy(at_location, copy.Bytes(), 24);
    else std::memcpy(at_location, copy.Bytes(), 12);
    // These parameters are plain bools that occupy a whole byte, so 0 or 1 is stored without a
    // mask.
    b[sweep_flag->GetOffset_Internal()] = sweep ? 1 : 0;
    b[teleport_flag->GetOffset_Internal()] = teleport ? 1 : 0;
    actor->ProcessEvent(r->function, b);
    if (hit != nullptr) {
      // The hit record's bytes as far as the block holds them; past its end, zeros.
      const std::size_t at = static_cast<std::size_t>(hit_result->GetOffset_Internal());
      // Takes the smaller of the caller's record and what is left of the block. If the record held
      // 256 bytes and began at 32 in a block of 200, 168 bytes would be copied and the other 88
      // cleared.
      const std::size_t held = std::min(sizeof hit->Data, size - at);
      std::memcpy(hit->Data, b + at, held);
      std::memset(hit->Data + held, 0, sizeof hit->Data - held);
    }
    // Read from the block after the call, as the engine writes its return value there.
    moved = b[result->GetOffset_Internal()] != 0;
    return true;
  });
}

bool set_actor_rotation(AActor* actor, const FRotator& rotation, bool teleport_physics, bool& applied) {
  // Set to false before any check, so a dead actor or an exception cannot leave an old value. As
  // with the location, the return value says that the call was made and applied says what the
  // engine answered.
  applied = false;
  if (!is_live_object(actor)) return false;
  const FRotator copy = rotation;
  return EngineGuard::catching(false, [&] {
    applied = actor->K2_SetActorRotation(copy, teleport_physics);
    return true;
  });
}

bool call_set_world_location(UObject* component, const FVector& location) {
  return standard_call(
      false, component, u"K2_SetWorldLocation", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        // The component jumps to the place: without a sweep nothing on the way is tested, and
        // teleporting keeps the jump from turning into velocity for simulated bodies.
        return put_vector(f, b, u"NewLocation", location.Bytes()) && put_bool(f, b, u"bSweep", false) &&
               put_bool(f, b, u"bTeleport", true);
      },
      ran);
}

bool call_set_world_rotation(UObject* component, const FRotator& rotation) {
  return standard_call(
      false, component, u"K2_SetWorldRotation", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        return put_vector(f, b, u"NewRotation", rotation.Bytes()) && put_bool(f, b, u"bSweep", false) &&
               put_bool(f, b, u"bTeleport", true);
      },
      ran);
}

// Sets the rotation and proves it by reading it back, noting each stage in the shared diagnostics.
// The status text names the stage that failed, and the fields filled up to then show what was
// known at that point. The record describes the latest attempt only, apart from the running
// attempt count.
bool call_set_relative_rotation(UObject* component, const FRotator& rotation) {
  Caches& c = caches();
  RotationApplyDiagnostics& d = c.rotation;
  // Saved before the record is wiped, since the wipe would set the count back to zero.
  const std::uint64_t attempts = d.attempts + 1;
  d = RotationApplyDiagnostics{};
  d.attempts = attempts;
  d.requested_pitch = engine_vector_component(rotation.Bytes(), 0);
  d.requested_yaw = engine_vector_component(rotation.Bytes(), 1);
  d.requested_roll = engine_vector_component(rotation.Bytes(), 2);
  if (!is_live_object(component)) {
    d.status = "component_invalid";
    return false;
  }
  d.component_live = true;
  try {
    // Looked up once by its path on the scene component class and then used for whichever
    // component is passed in. The search is repeated on a later call if it found nothing.
    if (c.relative_rotation == nullptr) {
      d.status = "static_function_lookup";
      c.relative_rotation = Cast<UFunction>(UObjectGlobals::FindObject<UObject>(
          nullptr, nullptr, u"/Script/Engine.SceneComponent:K2_SetRelativeRotation", false, nullptr));
      if (c.relative_rotation == nullptr) {
        d.status = "function_missing";
        return false;
      }
    }
    UFunction* f = c.relative_rotation;
    d.function_address = reinterpret_cast<std::uintptr_t>(f);
    // The slot belongs to the cached function, so both pointers have to be cleared together, as
    // reset_engine_call_caches does.
    if (c.new_rotation == nullptr) c.new_rotation = cached_parameter(f, u"NewRotation", true);
    d.parameter_size = f->GetParmsSize();
    FProperty* p = c.new_rotation;
    if (p == nullptr) {
      d.status = "property_missing";
      return false;
    }
    d.property_address = reinterpret_cast<std::uintptr_t>(p);
    d.property_is_struct = p->IsA<FStructProperty>();
    d.property_size = static_cast<std::uint32_t>(property_bytes(p));
    d.property_offset = p->GetOffset_Internal();
    const auto width = static_cast<std::int64_t>(engine_vector_width());
    if (!d.property_is_struct) {
      d.status = "property_not_struct";
      return false;
    }
    // A rotator is three components of the engine's vector width, so the struct must measure
    // exactly 12 or 24 bytes. Another size would make the copy below wrong.
    if (property_bytes(p) != width) {
      d.status = "property_size_mismatch";
      return false;
    }
    // Tested before the sum below, where a negative offset could make an invalid slot look as if
    // it fitted.
    if (d.property_offset < 0) {
      d.status = "property_offset_invalid";
      return false;
    }
    // The rotation must end within the block. At offset 0 with width 24 the block needs 24 bytes
    // or more, and at offset 8 it needs 32.
    if (d.parameter_size < 1 || d.parameter_size > kBound1024 || d.property_offset + width > d.parameter_size) {
      d.status = "parameter_buffer_invalid";
      return false;
    }
    ParamBlock b(d.parameter_size);
    std::memcpy(b.data() + d.property_offset, rotation.Bytes(), static_cast<std::size_t>(width));
    d.status = "before_process_event";
    const bool called = process_event_guarded(component, f, b.data());
    d.process_event_called = true;
    if (!called) {
      d.status = "exception";
      return false;
    }
    d.status = "after_process_event";
    // The call has no result to trust, so the component's own property decides whether the
    // rotation took hold.
    const auto readback = read_vector_property(component, u"RelativeRotation");
    if (!readback) {
      d.status = "readback_missing";
      return false;
    }
    d.readback_found = true;
    d.readback_pitch = engine_vector_component(readback->Bytes(), 0);
    d.readback_yaw = engine_vector_component(readback->Bytes(), 1);
    d.readback_roll = engine_vector_component(readback->Bytes(), 2);
    // Read-back within this many degrees of the request counts as applied.
    constexpr double kTolerance = 0.05;
    const double diffs[3] = {d.readback_pitch - d.requested_pitch, d.readback_yaw - d.requested_yaw,
                             d.readback_roll - d.requested_roll};
    for (double diff : diffs) {
      // Angles are compared after wrapping: a request for 180 read back as -180 differs by -360,
      // which wraps to 0 and matches. The negated comparison also makes NaN a mismatch.
      if (!(std::fabs(normalize_angle_degrees(diff)) < kTolerance)) {
        d.status = "readback_mismatch";
        return false;
      }
    }
    d.status = "applied";
    return true;
  } catch (...) {
    d.status = "exception";
    return false;
  }
}

// Returns a reference to the live record, not a snapshot. The next call to
// call_set_relative_rotation or a cache reset changes what it shows, so copy it to keep it.
const RotationApplyDiagnostics& rotation_apply_diagnostics() { return caches().rotation; }

bool call_set_capsule_size(UObject* capsule, float radius, float half_height) {
  // A capsule's half height includes its rounded ends, so it cannot be smaller than the radius. 34
  // and 34 pass and describe a sphere, while 40 and 30 are refused, as is a radius of zero.
  if (!finite(radius) || !finite(half_height) || !(radius > 0.0f) || radius > half_height) return false;
  return standard_call(
      false, capsule, u"SetCapsuleSize", kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"InRadius", radius) && put(f, b, u"InHalfHeight", half_height) &&
               put_bool(f, b, u"bUpdateOverlaps", false);
      },
      ran);
}

// Leaves a component that is drawn but takes no part in collision, overlaps, physics or ticking.
// Each step is tried regardless of how the others went, and no result is reported; only a
// component that is not live stops it.
void make_component_visual_only(UObject* component, StringViewType label) {
  if (!is_live_object(component)) return;
  // The value 0 is the engine's setting for no collision.
  invoke_with_byte_arg(component, u"SetCollisionEnabled", u"NewType", 0);
  invoke_with_two_bools(component, u"SetGenerateOverlapEvents", u"bInGenerateOverlapEvents", false, nullptr, false);
  call_set_component_tick_enabled(component, false, label);
  // The setters above are followed by direct writes to the matching fields, so the state does not
  // rest on a class offering those functions. Names with a dot reach into the BodyInstance struct.
  write_bool_property(component, u"bGenerateOverlapEvents", false);
  write_bool_property(component, u"BodyInstance.bGenerateOverlapEvents", false);
  write_bool_property(component, u"BodyInstance.bSimulatePhysics", false);
  write_byte_property(component, u"BodyInstance.CollisionEnabled", 0);
  write_byte_property(component, u"CollisionEnabled", 0);
  // Both owner flags are cleared, so the component is drawn for its owner and for other viewers
  // alike.
  write_bool_property(component, u"bOwnerNoSee", false);
  write_bool_property(component, u"bOnlyOwnerSee", false);
  write_bool_property(component, u"bRenderInMainPass", true);
  write_bool_property(component, u"bRenderInDepthPass", true);
}

bool force_attached_mesh_visible(AActor* actor, UObject* component) {
  if (!is_live_object(actor) || !is_live_object(component)) return false;
  const bool shown = EngineGuard::catching(false, [&] {
    actor->SetActorHiddenInGame(false);
    return true;
  });
  if (!shown) return false;
  set_component_hidden(component, true);
  resume_remote_animation_mesh(component);
  // The mesh is given its own bounds at twice the size, which makes culling by view less likely
  // than with the attach parent's. The calls that follow have the engine recompute the bounds and
  // refresh the render state.
  write_bool_property(component, u"bUseAttachParentBound", false);
  write_real_property(component, u"BoundsScale", 2.0);
  invoke_no_param_function(component, u"UpdateBounds");
  invoke_no_param_function(component, u"MarkRenderTransformDirty");
  invoke_no_param_function(component, u"MarkRenderStateDirty");
  const auto visible = read_bool_property(component, u"bVisible");
  const auto hidden = read_bool_property(component, u"bHiddenInGame");
  return visible && *visible != 0 && hidden && *hidden == 0;
}

// Brings a mesh back to full animation updates. Only the tick switch and the pause flag decide the
// result; the other writes are attempted first, and a property that cannot be written does not
// turn it into a failure.
bool resume_remote_animation_mesh(UObject* mesh) {
  if (!is_live_object(mesh)) return false;
  write_bool_property(mesh, u"bNoSkeletonUpdate", false);
  // Rate optimisation would let the engine skip animation updates for meshes that look small or
  // distant.
  write_bool_property(mesh, u"bEnableUpdateRateOptimizations", false);
  write_real_property(mesh, u"GlobalAnimRateScale", 1.0);
  // The value 0 makes the engine tick the pose and refresh the bones even while the mesh is not
  // rendered.
  write_byte_property(mesh, u"VisibilityBasedAnimTickOption", 0);
  const bool ticking = call_set_component_tick_enabled(mesh, true, u"resume remote animation mesh");
  const bool unpaused = write_bool_property(mesh, u"bPauseAnims", false);
  return ticking && unpaused;
}

// ---- rendering, materials, effects, audio, widgets ----

bool call_set_material(UObject* component, std::int32_t element, UObject* material) {
  // A null material is valid and clears the slot's override. A material that is given has to be
  // live.
  if (element < 0 || (material != nullptr && !is_live_object(material))) return false;
  thread_local CallSite<2> site{u"SetMaterial", {{{u"ElementIndex", false}, {u"Material", false}}}};
  return Detail::site_call(
      false, component, {}, site, nullptr, kBound128,
      [element, material](const CallSite<2>::Resolved& r, ParamBlock& b) {
        return Detail::put_at(r.params[0], b, element) && Detail::put_at(r.params[1], b, material);
      },
      [](const CallSite<2>::Resolved&, ParamBlock&) { return true; });
}

bool call_set_static_mesh(UObject* component, UObject* mesh) {
  if (!is_live_object(mesh)) return false;
  return standard_call(
      false, component, u"SetStaticMesh", kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"NewMesh", mesh); }, ran);
}

namespace {
// Common part of the three getters. N is the exact size of the return value: 4 bytes for a scalar,
// 8 for a texture pointer and 16 for a colour. The caller supplies the function's name, so one
// body serves whichever getter the material's class has. A return value of another size gives no
// value rather than a partial one.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> get_material_parameter(UObject* material, const char16_t* function,
                                                                  const char16_t* parameter) {
  if (parameter == nullptr) return std::nullopt;
  return standard_call<std::optional<std::array<std::uint8_t, N>>>(
      std::nullopt, material, function, kBound256,
      [&](const UFunction* f, ParamBlock& b) {
        const FName name = name_of(parameter);
        return put_own_exact(f, b, u"ParameterName", &name, 8);
      },
      [](const UFunction* f, ParamBlock& b) -> std::optional<std::array<std::uint8_t, N>> {
        FProperty* r = cached_parameter(f, u"ReturnValue", true);
        if (r == nullptr || r->GetOffset_Internal() < 0 || property_bytes(r) != static_cast<std::int64_t>(N) ||
            !slot_fits(r, b.size(), N))
          return std::nullopt;
        // Not initialised on purpose of size alone: the copy below fills all N bytes, which the
        // test above has shown to be in the block.
        std::array<std::uint8_t, N> bytes;
        std::memcpy(bytes.data(), b.data() + r->GetOffset_Internal(), N);
        return bytes;
      });
}

// Counterpart of the getter for writing. The value's width must equal the size of the Value
// parameter, so a 4-byte scalar sent to a colour setter fails in the fill step. True means that
// the call was made; nothing is read back from the material.
bool set_material_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                            const void* value, std::size_t width) {
  if (parameter == nullptr) return false;
  return standard_call(
      false, material, function, kBound256,
      [&](const UFunction* f, ParamBlock& b) {
        const FName name = name_of(parameter);
        return put_own_exact(f, b, u"ParameterName", &name, 8) && put_own_exact(f, b, u"Value", value, width);
      },
      ran);
}
}  // namespace

std::optional<float> call_get_material_scalar_parameter(UObject* material, const char16_t* function,
                                                        const char16_t* parameter) {
  auto bytes = get_material_parameter<4>(material, function, parameter);
  if (!bytes) return std::nullopt;
  return as_float(*bytes);
}

std::optional<std::uint64_t> call_get_material_texture_parameter(UObject* material, const char16_t* function,
                                                                 const char16_t* parameter) {
  auto bytes = get_material_parameter<8>(material, function, parameter);
  if (!bytes) return std::nullopt;
  // The pointer is returned as a plain number and is not tested for life. A null texture gives 0,
  // which is different from no value, the answer when the read itself failed.
  std::uint64_t v;
  std::memcpy(&v, bytes->data(), 8);
  return v;
}

std::optional<std::array<std::uint8_t, 16>> call_get_material_vector_parameter(UObject* material,
                                                                               const char16_t* function,
                                                                               const char16_t* parameter) {
  return get_material_parameter<16>(material, function, parameter);
}

bool call_set_material_scalar_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                        float value) {
  return set_material_parameter(material, function, parameter, &value, 4);
}

bool call_set_material_texture_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                         UObject* texture) {
  // The address of the pointer is passed, so the 8 bytes copied are the pointer itself and not the
  // texture's contents. A null texture is therefore written as zeros.
  return set_material_parameter(material, function, parameter, &texture, 8);
}

bool call_set_material_vector_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                        const std::array<std::uint8_t, 16>& colour) {
  return set_material_parameter(material, function, parameter, colour.data(), 16);
}

bool call_set_variable_float(UObject* component, const char16_t* variable, float value) {
  // NaN and infinity are stopped here, before they can reach the effect's simulation.
  if (variable == nullptr || !finite(value)) return false;
  return standard_call(
      false, component, u"SetVariableFloat", kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"InVariableName", name_of(variable)) && put(f, b, u"InValue", value);
      },
      ran);
}

bool call_set_variable_linear_color(UObject* component, const char16_t* variable,
                                    const std::array<std::uint8_t, 16>& colour) {
  if (variable == nullptr) return false;
  return standard_call(
      false, component, u"SetVariableLinearColor", kBound128,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"InVariableName", name_of(variable)) && put(f, b, u"InValue", colour);
      },
      ran);
}

bool call_set_actor_parameter(UObject* component, const char16_t* parameter, UObject* actor) {
  // The actor has to be live, so this call cannot be used to clear the parameter with null.
  if (parameter == nullptr || !is_live_object(actor)) return false;
  return standard_call(
      false, component, u"SetActorParameter", kBound256,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"ParameterName", name_of(parameter)) && put(f, b, u"Param", actor);
      },
      ran);
}

UObject* spawn_niagara_at_location(UObject* world_context, UObject* system, const FVector& location,
                                   const FRotator& rotation, const FVector& scale, bool auto_destroy,
                                   bool auto_activate) {
  if (!is_live_object(world_context) || !is_live_object(system)) return nullptr;
  // The lookup has a guard of its own because it runs before the shared call helper is entered. If
  // it throws, the library is null.
  UObject* library = EngineGuard::catching<UObject*>(nullptr, [&] {
    return live_default_object(caches().niagara_library, u"/Script/Niagara.NiagaraFunctionLibrary");
  });
  return standard_call<UObject*>(
      nullptr, library, u"SpawnSystemAtLocation", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        // Pooling method 0 means that the component is not pooled. With bPreCullCheck off, the
        // engine does not skip the spawn because the effect would be culled at once.
        return put(f, b, u"WorldContextObject", world_context) && put(f, b, u"SystemTemplate", system) &&
               put_vector(f, b, u"Location", location.Bytes()) && put_vector(f, b, u"Rotation", rotation.Bytes()) &&
               put_vector(f, b, u"Scale", scale.Bytes()) && put_bool(f, b, u"bAutoDestroy", auto_destroy) &&
               put_bool(f, b, u"bAutoActivate", auto_activate) && put_byte_below(f, b, u"PoolingMethod", 0) &&
               put_bool(f, b, u"bPreCullCheck", false);
      },
      [](const UFunction* f, ParamBlock& b) { return read_return_value_object(f, b); });
}

bool play_fmod_event_attached(UObject* event, UObject* component) {
  if (!is_live_object(event) || !is_live_object(component)) return false;
  UObject* statics = EngineGuard::catching<UObject*>(nullptr, [&] {
    return live_default_object(caches().fmod_statics, u"/Script/FMODStudio.FMODBlueprintStatics");
  });
  // 24 zero bytes serve both vector widths, as put_vector takes 12 or 24 of them.
  const std::uint8_t zero_vector[24] = {};
  return standard_call(
      false, statics, u"PlayEventAttached", kBound512,
      [&](const UFunction* f, ParamBlock& b) {
        // The empty attach point means the component itself, and location type 0 keeps the zero
        // offset relative to it. The new audio component is not handed back, so auto-destroy and
        // stopping with the attached object are what end it.
        return put(f, b, u"Event", event) && put(f, b, u"AttachToComponent", component) &&
               put(f, b, u"AttachPointName", FName()) && put_vector(f, b, u"Location", zero_vector) &&
               put(f, b, u"LocationType", std::uint8_t{0}) && put_bool(f, b, u"bStopWhenAttachedToDestroyed", true) &&
               put_bool(f, b, u"bAutoPlay", true) && put_bool(f, b, u"bAutoDestroy", true);
      },
      ran);
}

bool call_set_audio_parameter(UObject* component, const char16_t* name, float value) {
  // An empty name is let through, while a null one is refused, as is a value that is not finite.
  if (name == nullptr || !finite(value)) return false;
  return standard_call(
      false, component, u"SetParameter", kBound128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"Name", name_of(name)) && put(f, b, u"Value", value); },
      ran);
}

bool set_widget_render_opacity(UObject* widget, float opacity) {
  if (!is_live_object(widget)) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = cached_function(widget, u"SetRenderOpacity");
    // The function found in the cache is itself tested for life, in addition to the widget, before
    // its size is read.
    if (f == nullptr || !is_live_object(f) || f->GetParmsSize() > kBound128) return false;
    ParamBlock b(f->GetParmsSize());
    if (!put(f, b, u"InOpacity", opacity)) return false;
    return process_event_guarded(widget, f, b.data());
  });
}

bool call_on_remove(UObject* object) {
  if (!is_live_object(object)) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = cached_function(object, u"OnRemove");
    if (f == nullptr || f->GetParmsSize() > kBound4096) return false;
    // Without parameters there is no block to pass, so the call gets null. Otherwise the block is
    // sized to the function and handed over without filling in any parameter, since none is known
    // by name here.
    if (f->GetParmsSize() == 0) return process_event_guarded(object, f, nullptr);
    ParamBlock b(f->GetParmsSize());
    return process_event_guarded(object, f, b.data());
  });
}

// ---- gameplay ----

bool try_set_attribute_base_value(UObject* object, const char16_t* attribute, float value) {
  if (attribute == nullptr || !finite(value)) return false;
  return standard_call(
      false, object, u"TrySetAttributeBaseValue", kBound256,
      [&](const UFunction* f, ParamBlock& b) {
        auto* r = CastField<FBoolProperty>(cached_parameter(f, u"ReturnValue", true));
        // The return slot is checked while filling, although it is not written. The read step uses
        // the property without testing it for null and relies on this check having passed.
        if (r == nullptr || r->GetOffset_Internal() < 0 || static_cast<std::size_t>(r->GetOffset_Internal()) >= b.size())
          return false;
        const FName name = name_of(attribute);
        return put_own_exact(f, b, u"AttributeName", &name, 8) && put_own_exact(f, b, u"NewBaseValue", &value, 4);
      },
      [](const UFunction* f, ParamBlock& b) {
        auto* r = CastField<FBoolProperty>(cached_parameter(f, u"ReturnValue", true));
        // The masked bit is the engine's own verdict, so a call that ran but did not set the
        // attribute still gives false.
        const std::size_t at = static_cast<std::size_t>(r->GetOffset_Internal()) + r->GetByteOffset();
        return at < b.size() && (b.data()[at] & r->GetFieldMask()) != 0;
      });
}

// Returns the plugin's running system object, asking GetInstance on the class's default object
// when no live one is cached. The default object is sought by its own path first and through its
// class second.
UObject* get_customizable_object_system() {
  Caches& c = caches();
  if (is_live_object(c.customizable_system)) return c.customizable_system;
  // Dropped before the search, so a failure on the way cannot leave a dead pointer in the cache.
  c.customizable_system = nullptr;
  UObject* cdo = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UObject* o = UObjectGlobals::FindObject<UObject>(
        nullptr, nullptr, u"/Script/CustomizableObject.Default__CustomizableObjectSystem", false, nullptr);
    if (is_live_object(o)) return o;
    auto* cls = UObjectGlobals::FindObject<UClass>(UClass::StaticClass(), nullptr,
                                                   u"/Script/CustomizableObject.CustomizableObjectSystem", false,
                                                   nullptr);
    if (!is_live_object(cls)) return nullptr;
    return cls->GetClassDefaultObject();
  });
  if (!is_live_object(cdo)) return nullptr;
  c.customizable_system = invoke_object_return(cdo, u"GetInstance");
  // The result may be null or no longer usable, so it is tested once more before it is handed out.
  // A later call tests it again and repeats the search if needed.
  return is_live_object(c.customizable_system) ? c.customizable_system : nullptr;
}

// Forgets the looked-up objects, the rotation function with its slot and the last rotation's
// details, along with the shared call caches, so that later calls look them up afresh.
void reset_engine_call_caches() {
  reset_call_caches();
  Caches& c = caches();
  const std::uint64_t attempts = c.rotation.attempts;
  c = Caches{};
  // The attempt count covers the library's whole life.
  c.rotation.attempts = attempts;
}

}  // namespace Brask
