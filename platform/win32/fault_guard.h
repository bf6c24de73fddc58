// Runs a callable and reports a machine fault (access violation, bus error,
// illegal instruction, arithmetic fault) instead of letting the process die.
// Linux: SIGSEGV/SIGBUS/SIGILL/SIGFPE handler plus a jump back to the guard
// (a register-keeping call stub on x86-64, the compiler's setjmp elsewhere;
// sigsetjmp under ThreadSanitizer), per thread, nestable.
//
// Limits: a fault unwinds by longjmp, so destructors of frames between the
// guard and the fault do not run and locks taken there stay taken; only code
// that keeps no such state across a fault belongs inside. A fault with no
// guard active on the thread is passed to the previous handler (normally the
// default action: the process dies). Under AddressSanitizer the handler works
// only with ASAN_OPTIONS=allow_user_segv_handler=1. A stack overflow is not
// caught (the handler runs on the faulting stack). Another library that
// installs its own SIGSEGV handler later takes precedence.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <optional>

namespace Brask::Platform {

// Windows exception codes, so callers keep their Windows-shaped logic.
inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionInPageError = 0xC0000006u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionPrivilegedInstruction = 0xC0000096u;
inline constexpr std::uint32_t kExceptionIntegerDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntegerOverflow = 0xC0000095u;
inline constexpr std::uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
inline constexpr std::uint32_t kExceptionFloatInexactResult = 0xC000008Fu;
inline constexpr std::uint32_t kExceptionFloatInvalidOperation = 0xC0000090u;
inline constexpr std::uint32_t kExceptionFloatOverflow = 0xC0000091u;
inline constexpr std::uint32_t kExceptionFloatUnderflow = 0xC0000093u;

// An EXCEPTION_RECORD as a vectored handler sees it. For an access violation
// or in-page error ExceptionInformation holds two parameters, `operation` and
// `address`; other codes carry none (`parameter_count` 0).
struct MachineFault {
  std::uint32_t code = 0;
  std::uintptr_t address = 0;  // faulting data address (0 when unknown)
  // The faulting instruction (ExceptionAddress) and the access-violation
  // operation (0 read, 1 write, 8 execute); 0 when unknown.
  std::uintptr_t instruction = 0;
  std::uint32_t operation = 0;
  std::uint32_t parameter_count = 0;
  std::uint32_t thread_id = 0;  // the faulting thread (GetCurrentThreadId)
};

// The exception code a signal and its si_code stand for; 0 for a signal the
// guard does not handle.
std::uint32_t exception_code_for_signal(int signal, int si_code);

// Runs `body`; returns the fault when one happened inside it, else nullopt.
// C++ exceptions pass through unchanged.
std::optional<MachineFault> run_fault_guarded(const std::function<void()>& body);
// The same for a plain function and its context: no callable object is built
// and the body is one direct call away.
using GuardedBody = void (*)(void* context);
std::optional<MachineFault> run_fault_guarded(GuardedBody body, void* context);

namespace Detail {
// Under ThreadSanitizer, whose signal wrappers change the mask around
// handlers, the guard saves and restores the mask with sigsetjmp. Elsewhere
// the handler runs with SA_NODEFER and an empty sa_mask, so leaving it by a
// jump leaves the mask as it was, and the guard keeps only registers: on
// x86-64 a small call stub stores the callee-saved ones and the stack
// pointer and calls the body, as a Windows __try leaves the work to the
// fault; elsewhere the compiler's own setjmp keeps frame, resume point and
// stack.
#if defined(__SANITIZE_THREAD__)
#define KVO_GUARD_SAVES_MASK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVO_GUARD_SAVES_MASK 1
#endif
#endif
#if !defined(KVO_GUARD_SAVES_MASK) && defined(__x86_64__)
#define KVO_GUARD_CALL_STUB 1
#endif

// One active guard of a thread: the handler stores the fault through `fault`
// (when given) and jumps back to `jump`.
struct GuardFrame {
#if defined(KVO_GUARD_SAVES_MASK)
  sigjmp_buf jump;
#elif defined(KVO_GUARD_CALL_STUB)
  void* jump[7];  // rbx, rbp, r12..r15, and the stack pointer at the stub's entry
#else
  void* jump[5];
#endif
  MachineFault* fault;
  GuardFrame* outer;
};

// The thread's innermost guard, and whether the handlers are in place. Both
// live in this layer's own module (a mod library uses the program's, as a
// Windows mod uses the system's): no copy per module. GNU __thread, as it has
// no per-thread set-up, so a read needs no wrapper call.
extern __thread GuardFrame* t_guard_top;
extern std::atomic<bool> g_guard_handlers_installed;
void install_guard_handlers();

#if defined(KVO_GUARD_CALL_STUB)
// Keeps the callee-saved registers and the stack pointer in `jump`, then calls
// fn(context): 1 when it returns, 0 when the fault handler resumes the guard.
extern "C" int kvo_guard_call(void** jump, void (*fn)(void*), void* context);
#endif
}  // namespace Detail

// Runs `body()` under the guard: true when it returned, false when it
// faulted (with the fault in `*fault` when given). Exceptions pass through.
#if defined(KVO_GUARD_CALL_STUB)
// Entering costs the handler check, the frame link and the stub's register
// stores; nothing is cleared and no jump point is taken in the caller.
template <typename F>
inline bool run_guarded_body(F& body, MachineFault* fault) {
  if (!Detail::g_guard_handlers_installed.load(std::memory_order_acquire)) Detail::install_guard_handlers();
  Detail::GuardFrame frame;
  frame.fault = fault;
  frame.outer = Detail::t_guard_top;
  Detail::t_guard_top = &frame;
  auto call = [](void* context) { (*static_cast<F*>(context))(); };
  int returned;
  try {
    returned = Detail::kvo_guard_call(frame.jump, call, const_cast<void*>(static_cast<const void*>(&body)));
  } catch (...) {
    Detail::t_guard_top = frame.outer;
    throw;
  }
  Detail::t_guard_top = frame.outer;
  return returned != 0;
}
#else
template <typename F>
[[gnu::noinline]] bool run_guarded_body(F& body, MachineFault* fault) {
  if (!Detail::g_guard_handlers_installed.load(std::memory_order_acquire)) Detail::install_guard_handlers();
  // Nothing in this frame has a destructor, so the jump back skips none.
  Detail::GuardFrame frame;
  frame.fault = fault;
  frame.outer = Detail::t_guard_top;
  Detail::t_guard_top = &frame;
#if defined(KVO_GUARD_SAVES_MASK)
  if (sigsetjmp(frame.jump, 1) != 0) {
#else
  if (__builtin_setjmp(frame.jump) != 0) {
#endif
    Detail::t_guard_top = frame.outer;
    return false;
  }
  try {
    body();
  } catch (...) {
    Detail::t_guard_top = frame.outer;
    throw;
  }
  Detail::t_guard_top = frame.outer;
  return true;
}
#endif

#if defined(KVO_GUARD_CALL_STUB)
#define KVO_FAULT_FIXUPS 1
namespace Detail {
// A read that may fault and where it resumes, as offsets from the entry's own
// fields (so the table needs no relocation): the handler moves a fault at
// `at` to `resume`, as a Windows unwind table sends a fault to its __except.
struct FaultFixup {
  std::int32_t at;
  std::int32_t resume;
};
// Each module's table, registered when it loads and taken out when it unloads
// (entries are found in signal context, so the list is fixed and lock-free).
void register_fault_fixups(const FaultFixup* begin, const FaultFixup* end);
void unregister_fault_fixups(const FaultFixup* begin);
extern "C" const FaultFixup __start_kvo_fault_fixups[] __attribute__((weak, visibility("hidden")));
extern "C" const FaultFixup __stop_kvo_fault_fixups[] __attribute__((weak, visibility("hidden")));
[[gnu::constructor(101), gnu::used]] static void register_module_fault_fixups() {
  const FaultFixup* begin = __start_kvo_fault_fixups;
  const FaultFixup* end = __stop_kvo_fault_fixups;
  if (begin != end) register_fault_fixups(begin, end);
}
// Last of the module's destructors: its table goes with its code.
[[gnu::destructor(101), gnu::used]] static void unregister_module_fault_fixups() {
  const FaultFixup* begin = __start_kvo_fault_fixups;
  const FaultFixup* end = __stop_kvo_fault_fixups;
  if (begin != end) unregister_fault_fixups(begin);
}
}  // namespace Detail

// Reads *p into `out`; false, `out` untouched, when the read faults. Nothing is
// entered: the read is one instruction listed in the module's fixup table, so
// it costs what a plain read costs (as a table-based __try does on entry).
// Call it only from functions defined once (not inline or template code other
// units also emit): its table entry sits outside the function's section group,
// so a linker that drops a duplicate copy of the function refuses the entry.
template <typename T>
[[gnu::always_inline]] inline bool read_or_fault(const T* p, T& out) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  T value;
  // Volatile: a read whose value goes unused must still run (GCC drops an
  // output-only asm goto otherwise).
  asm volatile goto(
      "1: mov (%1), %0\n\t"
      ".pushsection kvo_fault_fixups, \"a\"\n\t"
      ".balign 4\n\t"
      ".long 1b - .\n\t"
      ".long %l[faulted] - .\n\t"
      ".popsection"
      : "=r"(value)
      : "r"(p), "m"(*p)
      :
      : faulted);
  out = value;
  return true;
faulted:
  return false;
}
#endif

// Raises a machine fault as if the hardware had: inside a guard it ends the
// innermost guarded call with that fault; outside any guard it raises SIGSEGV.
[[noreturn]] void raise_machine_fault(std::uint32_t code, std::uintptr_t address);

// True while the calling thread runs inside run_fault_guarded.
bool fault_guard_active();

// First-chance observers see every fault (guarded or not) before normal
// handling continues. They run in signal context: keep them to plain stores.
using FaultObserver = void (*)(const MachineFault& fault, void* user);
int add_first_chance_observer(FaultObserver observer, void* user);
void remove_first_chance_observer(int id);

}  // namespace Brask::Platform
