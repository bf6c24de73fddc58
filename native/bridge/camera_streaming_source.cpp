// The pawn's world-partition streaming source: keeps the level streamed in
// around the pawn while the view is elsewhere. Added when a session begins,
// parked when it ends and destroyed once the view is home again.
#include <cstring>

#include "native/bridge/camera_rig.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"

namespace Brask {

using RC::Unreal::FProperty;
using RC::Unreal::UClass;
using RC::Unreal::UFunction;
using RC::Unreal::UObject;

namespace {

// Sources are stored as weak pointers because the engine can destroy a component, pawn or world
// between calls. Resolve them at each use and expect null.
UObject* weak(const RC::Unreal::FWeakObjectPtr& ptr) { return get_weak_object(ptr); }

constexpr std::size_t kMaxAddComponentBlock = 512;
// The RelativeTransform parameter must have exactly this size, or the source is not added.
constexpr std::int64_t kTransformBytes = 96;

// This only looks the class up and does not load it, so the result is null while the class is not
// in memory. The IsA check has to come before the cast.
UClass* streaming_source_class() {
  const RC::StringType path(kStreamingSourceClassPath);
  UObject* found = RC::Unreal::UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str());
  if (!is_live_object(found) || !found->IsA(UClass::StaticClass())) return nullptr;
  return static_cast<UClass*>(found);
}

// A property that is missing or unreadable counts as disabled.
bool streaming_enabled(UObject* object) {
  const std::optional<std::uint8_t> enabled = read_bool_property(object, u"bStreamingSourceEnabled");
  return enabled.has_value() && *enabled != 0;
}

// The two functions the rig needs to take a source down again.
bool has_teardown_functions(UObject* object) {
  UFunction* disable = object->GetFunctionByNameInChain(u"DisableStreamingSource");
  // The disable call is later made with a null parameter block, so a version that takes parameters
  // is refused here.
  if (disable == nullptr || disable->GetParmsSize() != 0) return false;
  UFunction* destroy = object->GetFunctionByNameInChain(u"K2_DestroyComponent");
  if (destroy == nullptr) return false;
  FProperty* target = destroy->GetPropertyByNameInChain(u"Object");
  return target != nullptr && target->IsA(RC::Unreal::FObjectProperty::StaticClass()) &&
         property_bytes(target) == 8 && slot_within(target, destroy->GetParmsSize());
}

// Checks the reflected layout before anything is written: the name must be a real parameter of the
// exact size and lie inside the block.
bool parameter_fits(const UFunction* f, const char16_t* name, std::int64_t bytes, std::size_t block) {
  FProperty* p = f->GetPropertyByNameInChain(name);
  return p != nullptr && p->HasAnyPropertyFlags(RC::Unreal::CPF_Parm) && property_bytes(p) == bytes &&
         slot_within(p, block);
}

bool call_with_object(UObject* target, const char16_t* function, const char16_t* param, UObject* value) {
  UFunction* f = target->GetFunctionByNameInChain(function);
  if (f == nullptr) return false;
  ParamBlock block(f->GetParmsSize());
  if (!write_parameter(f, block, param, &value, 8)) return false;
  return process_event_guarded(target, f, block.data());
}

}  // namespace

// A false return can still leave `component` set: the component was created but failed a later
// check. The caller must then take it down; null means there is nothing to clean up.
bool add_streaming_source_component(UObject* pawn, UObject*& component) {
  component = nullptr;
  try {
    if (!is_live_object(pawn)) return false;
    UClass* cls = streaming_source_class();
    if (cls == nullptr) return false;
    UObject* defaults = cls->GetClassDefaultObject();
    // The class defaults are checked before the pawn is touched, so a source that starts disabled
    // or lacks the teardown functions is not added at all.
    if (!is_live_object(defaults) || !has_teardown_functions(defaults) || !streaming_enabled(defaults)) return false;

    UFunction* add = pawn->GetFunctionByNameInChain(u"AddComponentByClass");
    // Bounds the block size reported by the engine before a block of that size is built.
    if (add == nullptr || add->GetParmsSize() > kMaxAddComponentBlock) return false;
    const std::size_t size = add->GetParmsSize();
    if (!parameter_fits(add, u"Class", 8, size) || !parameter_fits(add, u"bManualAttachment", 1, size) ||
        !parameter_fits(add, u"RelativeTransform", kTransformBytes, size) ||
        !parameter_fits(add, u"bDeferredFinish", 1, size) || !parameter_fits(add, u"ReturnValue", 8, size)) {
      return false;
    }
    FProperty* ret = add->GetPropertyByNameInChain(u"ReturnValue");
    if (!ret->HasAnyPropertyFlags(RC::Unreal::CPF_ReturnParm)) return false;
    ParamBlock block(size);
    UObject* class_object = cls;
    RC::Unreal::FTransform identity;
    std::uint8_t transform_bytes[kTransformBytes] = {};
    identity.WriteEngineBytes(transform_bytes);
    // Manual attachment keeps the engine from attaching the component to the pawn's root, and with
    // deferred finish off it is registered within this same call.
    if (!write_parameter(add, block, u"Class", &class_object, 8) ||
        !set_bool_parameter(add, block.data(), block.size(), u"bManualAttachment", true) ||
        !write_parameter(add, block, u"RelativeTransform", transform_bytes, kTransformBytes) ||
        !set_bool_parameter(add, block.data(), block.size(), u"bDeferredFinish", false)) {
      return false;
    }
    if (!process_event_guarded(pawn, add, block.data())) return false;
    component = read_return_value_object(add, block);
    if (!is_live_object(component)) {
      component = nullptr;
      return false;
    }
    // The new component is checked again, since passing defaults do not prove that this instance
    // belongs to the pawn, has the exact class and is enabled.
    return has_outer(component, pawn) && component->GetClassPrivate() == cls && streaming_enabled(component) &&
           has_teardown_functions(component);
  } catch (...) {
    // If the throw came after the return value was read, `component` still holds it for the caller
    // to clean up.
    return false;
  }
}

bool destroy_streaming_source_component(UObject* component, UObject* pawn) {
  try {
    if (!has_outer(component, pawn) || !has_teardown_functions(component)) return false;
    UFunction* disable = component->GetFunctionByNameInChain(u"DisableStreamingSource");
    // The result is ignored on purpose: destruction is tried even if disabling failed.
    process_event_guarded(component, disable, nullptr);
    // The engine checks on whose behalf a component is destroyed, so its owner, the pawn, is
    // passed as Object. True means the call went through.
    return call_with_object(component, u"K2_DestroyComponent", u"Object", pawn);
  } catch (...) {
    return false;
  }
}

// A parked source of the same pawn is taken back instead of adding a second one. If that entry
// cannot be reused, the attach fails, so one pawn does not collect several sources.
bool CameraRig::attach_streaming_source(const CameraContext& context) {
  for (std::size_t i = 0; i < parked_.size(); ++i) {
    ParkedStreamingSource& entry = parked_[i];
    // The null test matters because a dead weak pointer also resolves to null and would match a
    // missing pawn.
    if (weak(entry.pawn) != context.pawn || context.pawn == nullptr) continue;
    UObject* component = weak(entry.component);
    const bool reusable = !entry.destruction_tried && weak(entry.world) == context.world &&
                          has_outer(component, context.pawn) && streaming_enabled(component);
    if (!reusable) return false;
    // `entry` refers into parked_, so its fields are copied out before the erase.
    source_ = StreamingSourceSlot{entry.component, entry.pawn, entry.world, false};
    parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  reap_parked_streaming_sources(context);
  // Reaping comes first to free places. Entries whose destruction failed still count towards the
  // limit until their objects are gone.
  if (parked_.size() >= kMaxParkedStreamingSources) return false;

  UObject* component = nullptr;
  // While the guard is set, reaping returns at once, so an engine call that leads back here cannot
  // change parked_ in the middle of this work.
  component_guard_ = true;
  const bool added = add_streaming_source_component(context.pawn, component);
  component_guard_ = false;
  if (component == nullptr) return false;
  if (!has_outer(component, context.pawn)) return false;
  source_ = StreamingSourceSlot{component, context.pawn, context.world, false};
  // The slot is kept only if its weak pointers resolve back to the same objects.
  if (added && weak(source_.component) == component && weak(source_.pawn) == context.pawn &&
      weak(source_.world) == context.world) {
    return true;
  }
  component_guard_ = true;
  destroy_streaming_source_component(component, context.pawn);
  component_guard_ = false;
  // Abandoned becomes destruction_tried when parked, so this component is neither reused nor
  // destroyed a second time.
  source_.abandoned = true;
  park_streaming_source();
  return false;
}

// Changes nothing. An exception while reading the component counts as not intact.
bool CameraRig::streaming_source_intact(const CameraContext& context) const {
  if (source_.abandoned || context.pawn == nullptr) return false;
  if (weak(source_.pawn) != context.pawn || weak(source_.world) != context.world) return false;
  UObject* component = weak(source_.component);
  try {
    return has_outer(component, context.pawn) && streaming_enabled(component);
  } catch (...) {
    return false;
  }
}

// Makes no destroy call; that is left to reaping. The slot is cleared even when the component is
// already gone and there is nothing to park.
void CameraRig::park_streaming_source() {
  if (weak(source_.component) != nullptr) {
    parked_.push_back(ParkedStreamingSource{source_.component, source_.pawn, source_.world, source_.abandoned});
  }
  source_ = StreamingSourceSlot{};
}

void CameraRig::reap_parked_streaming_sources(const CameraContext& context) {
  if (parked_.empty() || component_guard_) return;
  bool home = false;
  if (is_live_object(context.controller) && is_live_object(context.pawn) &&
      is_object_in_world(context.pawn, context.world) && find_camera_manager(context.controller)) {
    UObject* pending = pending_view_target();
    // A pending target other than the pawn means the view is still on its way elsewhere, so the
    // sources around the pawn must stay.
    home = current_view_target() == context.pawn && (pending == nullptr || pending == context.pawn);
  }
  const bool world_live = is_live_object(context.world);
  for (std::size_t i = 0; i < parked_.size();) {
    ParkedStreamingSource& entry = parked_[i];
    UObject* component = weak(entry.component);
    UObject* pawn = weak(entry.pawn);
    UObject* world = weak(entry.world);
    if (component == nullptr || pawn == nullptr || world == nullptr) {
      parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A source from another world is destroyed wherever the view is, but only once the current
    // world is live.
    if (!entry.destruction_tried && (home || (world_live && context.world != world))) {
      // Set before the call, so a component gets one attempt even if it fails. A failed entry
      // stays listed until one of its weak pointers dies.
      entry.destruction_tried = true;
      component_guard_ = true;
      const bool destroyed = destroy_streaming_source_component(component, pawn);
      component_guard_ = false;
      if (destroyed) {
        parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    // Reached only when the entry stays; after an erase the next entry already sits at i.
    ++i;
  }
}

}  // namespace Brask
