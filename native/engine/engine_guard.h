// Runs engine work so that neither a thrown exception nor a machine fault
// leaves it. Internal to the engine access layer.
#pragma once

#include <exception>
#include <string>

#include "platform/win32/fault_guard.h"

namespace Brask::EngineGuard {

enum class Outcome { Returned, Threw, Faulted };

// Runs `body`; a fault unwinds by longjmp, so bodies keep no owning state
// across the engine calls that may fault. The body is inlined in a guard of
// its own, and the fault record, which no caller reads, is not kept.
template <typename F>
Outcome run(F& body) noexcept {
  try {
    if (!Platform::run_guarded_body(body, nullptr)) return Outcome::Faulted;
  } catch (...) {
    return Outcome::Threw;
  }
  return Outcome::Returned;
}

// The body's result, or `failure` when it threw or faulted.
template <typename R, typename F>
R or_else(R failure, F&& body) noexcept {
  R result = failure;
  auto wrapped = [&] { result = body(); };
  if (run(wrapped) != Outcome::Returned) return failure;
  return result;
}

// The body's result, or `failure` when it threw; machine faults are not caught.
template <typename R, typename F>
R catching(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace Brask::EngineGuard
