// A weak handle that keeps its object's serial number. A fresh object has no
// serial until a weak pointer asks for one, and a handle taken without it
// resolves to whatever object later fills the same slot.
#pragma once

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

inline WeakObjectHandle serial_weak_handle(const RC::Unreal::UObject* object) {
  if (object == nullptr) return 0;
  const RC::Unreal::FWeakObjectPtr serial(object);
  (void)serial;
  return to_weak_object_handle(object);
}

}  // namespace Brask
