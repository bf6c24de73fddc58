// The standard call as one template, shared by the wrapper families: live
// target, function found with its size within the bound, zeroed block,
// parameters, guarded invoke, result. Internal to the engine access layer.
#pragma once

#include <initializer_list>
#include <utility>

#include "native/engine/call_cache.h"
#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"

namespace Brask::Detail {

template <typename T>
bool put(const UFunction* f, ParamBlock& block, const char16_t* name, const T& value) {
  return name != nullptr && write_parameter(f, block, name, &value, sizeof(T));
}

// The skeleton of every standard call: the liveness of the target and of
// `also_live`, then `body` (lookup, parameters, ProcessEvent, result), all
// inside one fault guard, so any exception or machine fault gives `failure`
// as a failed check would. The block lives outside the guard.
template <typename R, typename Body>
R guarded_call(R failure, RC::Unreal::UObject* target, std::initializer_list<const RC::Unreal::UObject*> also_live,
               Body&& body) {
  if (target == nullptr) return failure;
  ParamBlock block;
  return EngineGuard::or_else(failure, [&]() -> R {
    if (!live_unguarded(target)) return failure;
    for (const RC::Unreal::UObject* o : also_live)
      if (!live_unguarded(o)) return failure;
    return body(block);
  });
}

// `fill` writes the parameters found by name (false refuses the call before
// it runs), `finish` reads the result after the invoke.
template <typename R, typename Fill, typename Finish>
R standard_call_with(R failure, RC::Unreal::UObject* target, std::initializer_list<const RC::Unreal::UObject*> also_live,
                     const char16_t* function, std::size_t bound, Fill&& fill, Finish&& finish) {
  const VouchScope vouch;
  return guarded_call(failure, target, also_live, [&](ParamBlock& block) -> R {
    UFunction* f = find_sized_function(target, function, bound);
    if (f == nullptr) return failure;
    block.reset(f->GetParmsSize());
    if (!fill(f, block)) return failure;
    target->ProcessEvent(f, block.data());
    return finish(f, block);
  });
}

// The same through a call site: `fill` and `finish` get the site's resolved
// function and parameters. `function` names the function of a site without one.
// The hot path: the guarded body holds its values, its block and its result
// itself (the callables are copied in), so it reads each at a fixed place
// from the one pointer the guard passes instead of through a chain of
// captures. The block still outlives the guard: a fault's unwind never skips
// releasing it. Inlined into each wrapper: a call of its own would pass the
// wrapper's arguments twice over.
template <typename R, std::size_t N, typename Fill, typename Finish>
struct SiteBody {
  RC::Unreal::UObject* target;
  std::initializer_list<const RC::Unreal::UObject*> also_live;
  CallSite<N>* site;
  const char16_t* function;
  std::size_t bound;
  Fill fill;
  Finish finish;
  R result;
  ParamBlock block;  // default-initialised: its inline bytes are cleared by start()
  SiteBody(RC::Unreal::UObject* t, std::initializer_list<const RC::Unreal::UObject*> also, CallSite<N>* s,
           const char16_t* f, std::size_t b, Fill&& fl, Finish&& fn, R failure)
      : target(t), also_live(also), site(s), function(f), bound(b), fill(std::move(fl)), finish(std::move(fn)),
        result(failure) {}
  void operator()() {
    if (!live_unguarded(target)) return;
    for (const RC::Unreal::UObject* o : also_live)
      if (!live_unguarded(o)) return;
    const auto* r = site->resolve(target, function);
    if (r == nullptr) return;
    const std::size_t size = r->function->GetParmsSize();
    if (size < 1 || size > bound) return;
    block.start(size);
    if (!fill(*r, block)) return;
    target->ProcessEvent(r->function, block.data());
    result = finish(*r, block);
  }
};

template <typename R, std::size_t N, typename Fill, typename Finish>
[[gnu::always_inline]] inline R site_call(R failure, RC::Unreal::UObject* target,
                                          std::initializer_list<const RC::Unreal::UObject*> also_live,
                                          CallSite<N>& site, const char16_t* function, std::size_t bound, Fill fill,
                                          Finish finish) {
  if (target == nullptr) return failure;
  SiteBody<R, N, Fill, Finish> body(target, also_live, &site, function, bound, std::move(fill), std::move(finish),
                                    failure);
  if (EngineGuard::run(body) != EngineGuard::Outcome::Returned) return failure;
  return body.result;
}

// A fitting slot of the value's width at the property's offset.
template <typename T>
bool put_at(const RC::Unreal::FProperty* p, ParamBlock& block, const T& value) {
  if (!slot_fits(p, block.size(), sizeof(T))) return false;
  std::memcpy(block.data() + p->GetOffset_Internal(), &value, sizeof(T));
  return true;
}

template <typename R, typename Fill, typename Finish>
R standard_call(R failure, RC::Unreal::UObject* target, const char16_t* function, std::size_t bound, Fill&& fill,
                Finish&& finish) {
  return standard_call_with(failure, target, {}, function, bound, std::forward<Fill>(fill),
                            std::forward<Finish>(finish));
}

// The object in a fitting 8-byte "ReturnValue" when it is live; for finish
// steps, which already run inside the guard.
inline RC::Unreal::UObject* live_object_at(const RC::Unreal::FProperty* p, ParamBlock& block) {
  if (!slot_fits(p, block.size(), 8)) return nullptr;
  RC::Unreal::UObject* o;
  std::memcpy(&o, block.data() + p->GetOffset_Internal(), 8);
  return live_unguarded(o) ? o : nullptr;
}

inline RC::Unreal::UObject* live_return_object(const UFunction* f, ParamBlock& block) {
  return live_object_at(return_value_property(f), block);
}

inline bool ran(const UFunction*, const ParamBlock&) { return true; }

}  // namespace Brask::Detail
