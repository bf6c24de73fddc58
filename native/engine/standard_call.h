// The standard call as one template, shared by the wrapper families: live
// target, function found with its size within the bound, zeroed block,
// parameters, guarded invoke, result. Internal to the engine access layer.
#pragma once

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"

namespace Brask::Detail {

template <typename T>
bool put(const UFunction* f, ParamBlock& block, const char16_t* name, const T& value) {
  return name != nullptr && write_parameter(f, block, name, &value, sizeof(T));
}

// `fill` writes the parameters (false refuses the call before it runs),
// `finish` reads the result after a guarded invoke; exceptions give `failure`.
template <typename R, typename Fill, typename Finish>
R standard_call(R failure, RC::Unreal::UObject* target, const char16_t* function, std::size_t bound, Fill&& fill,
                Finish&& finish) {
  if (!is_live_object(target)) return failure;
  return EngineGuard::catching(failure, [&]() -> R {
    UFunction* f = find_sized_function(target, function, bound);
    if (f == nullptr) return failure;
    ParamBlock block(f->GetParmsSize());
    if (!fill(f, block)) return failure;
    if (!process_event_guarded(target, f, block.data())) return failure;
    return finish(f, block);
  });
}

inline bool ran(const UFunction*, const ParamBlock&) { return true; }

}  // namespace Brask::Detail
