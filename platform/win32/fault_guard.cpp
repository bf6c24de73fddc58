/*
 * Turns fatal machine signals into fault records and ends the guarded call in which they happened.
 * The signal handler builds the record, shows it to the observers, then tries three ways out in
 * order: resume a listed read at its own fault path, jump to the thread's innermost guard, or pass
 * the signal to the earlier handler. Raised faults take the observer and guard steps without a
 * signal. What the handler reads is thread-local or atomic, or written during installation,
 * because it may interrupt code that holds a lock.
 */
#include "platform/win32/fault_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ucontext.h>

#include "platform/win32/process.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVO_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVO_GUARD_ASAN 1
#endif
#endif
#if defined(KVO_GUARD_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#if defined(KVO_GUARD_CALL_STUB)
// kvo_guard_call keeps what its caller expects preserved and calls the body;
// kvo_guard_resume puts it back and returns 0 from that kvo_guard_call. The
// call frame has unwind information, so exceptions pass through it.
asm(R"(
  .text
  .globl kvo_guard_call
  .type kvo_guard_call, @function
  .p2align 4
kvo_guard_call:
  .cfi_startproc
  movq %rbx, 0(%rdi)
  movq %rbp, 8(%rdi)
  movq %r12, 16(%rdi)
  movq %r13, 24(%rdi)
  movq %r14, 32(%rdi)
  movq %r15, 40(%rdi)
  movq %rsp, 48(%rdi)
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  movq %rdx, %rdi
  callq *%rsi
  addq $8, %rsp
  .cfi_adjust_cfa_offset -8
  movl $1, %eax
  retq
  .cfi_endproc
  .size kvo_guard_call, .-kvo_guard_call

  .globl kvo_guard_resume
  .hidden kvo_guard_resume
  .type kvo_guard_resume, @function
  .p2align 4
kvo_guard_resume:
  .cfi_startproc
  movq 0(%rdi), %rbx
  movq 8(%rdi), %rbp
  movq 16(%rdi), %r12
  movq 24(%rdi), %r13
  movq 32(%rdi), %r14
  movq 40(%rdi), %r15
  movq 48(%rdi), %rsp
  xorl %eax, %eax
  retq
  .cfi_endproc
  .size kvo_guard_resume, .-kvo_guard_resume
)");
extern "C" [[gnu::visibility("hidden"), noreturn]] void kvo_guard_resume(void** jump);
#endif

namespace Brask::Platform {

// Points at a frame on the guard's own stack; nested guards are chained through `outer`, and each
// guard puts the previous one back as it leaves.
__thread Detail::GuardFrame* Detail::t_guard_top = nullptr;
std::atomic<bool> Detail::g_guard_handlers_installed{false};

namespace {

using Detail::GuardFrame;

// Ends the guarded call of `frame`: its guard returns as faulted.
[[noreturn]] void jump_to(GuardFrame* frame) {
#if defined(KVO_GUARD_SAVES_MASK)
  siglongjmp(frame->jump, 1);
#else
#if defined(KVO_GUARD_ASAN)
  // What AddressSanitizer's own longjmp wrapper does: the skipped frames'
  // stack is unpoisoned, or later calls would trip over their red zones.
  __asan_handle_no_return();
#endif
#if defined(KVO_GUARD_CALL_STUB)
  kvo_guard_resume(frame->jump);
#else
  // The builtin accepts no second argument other than 1.
  __builtin_longjmp(frame->jump, 1);
#endif
#endif
}

constexpr int kMaxObservers = 8;
struct ObserverSlot {
  std::atomic<FaultObserver> fn{nullptr};
  std::atomic<void*> user{nullptr};
};
ObserverSlot g_observers[kMaxObservers];

std::once_flag g_install_once;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Same order as kSignals: entry i holds the action that was in force for kSignals[i].
struct sigaction g_prev[4];

const struct sigaction& previous_action(int sig) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (kSignals[i] == sig) return g_prev[i];
  }
  return g_prev[0];
}

#if defined(KVO_FAULT_FIXUPS)
using Detail::FaultFixup;
constexpr int kMaxFixupTables = 16;
std::atomic<const FaultFixup*> g_fixup_begin[kMaxFixupTables];
std::atomic<const FaultFixup*> g_fixup_end[kMaxFixupTables];
std::atomic<int> g_fixup_tables{0};
// Serialises writers only. The handler reads the slots without it, since a fault on the thread
// holding the lock would otherwise deadlock.
std::mutex g_fixup_mutex;

std::uintptr_t field_target(const std::int32_t& field) {
  // The offset is sign-extended before the unsigned addition, so negative ones wrap to the right
  // place: a field at 0x5000 holding -0x200 gives 0x4E00.
  return reinterpret_cast<std::uintptr_t>(&field) + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(field));
}

// Where a fault at `ip` resumes, or 0 when no table lists it.
std::uintptr_t fixup_for(std::uintptr_t ip) {
  // Pairs with the release store of the count, so the slots below it are seen filled in. An
  // emptied slot has end equal to begin and its loop runs zero times.
  const int tables = g_fixup_tables.load(std::memory_order_acquire);
  for (int t = 0; t < tables; ++t) {
    const FaultFixup* end = g_fixup_end[t].load(std::memory_order_acquire);
    for (const FaultFixup* e = g_fixup_begin[t].load(std::memory_order_relaxed); e < end; ++e)
      if (field_target(e->at) == ip) return field_target(e->resume);
  }
  return 0;
}
#endif

void notify_observers(const MachineFault& fault) {
  for (auto& slot : g_observers) {
    FaultObserver fn = slot.fn.load(std::memory_order_acquire);
    if (fn != nullptr) fn(fault, slot.user.load(std::memory_order_acquire));
  }
}

void on_fault(int sig, siginfo_t* info, void* context) {
  MachineFault fault;
  fault.code = exception_code_for_signal(sig, info != nullptr ? info->si_code : 0);
  const bool memory = sig == SIGSEGV || sig == SIGBUS;
  fault.parameter_count = memory ? 2 : 0;
  fault.thread_id = current_thread_id();
  // For SIGILL and SIGFPE si_addr is the instruction, not data.
  if (memory) fault.address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  else if (info != nullptr) fault.instruction = reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(__x86_64__)
  if (context != nullptr && memory) {
    const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
    fault.instruction = static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
    // Page-fault error code: bit 1 write, bit 4 instruction fetch.
    const auto error = static_cast<std::uint64_t>(machine.gregs[REG_ERR]);
    // Fetch is tested before write: error 0x14 gives 8, 0x6 gives 1 and 0x4 gives 0, a read.
    fault.operation = (error & 0x10u) != 0 ? 8u : ((error & 0x2u) != 0 ? 1u : 0u);
  }
#endif
  // Comes before the ways out below, because each of them may return or jump and skip what
  // follows.
  notify_observers(fault);
#if defined(KVO_FAULT_FIXUPS)
  // A listed read resumes at its own fault path, whatever guard is active.
  if (context != nullptr && memory) {
    mcontext_t& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
    if (const std::uintptr_t resume = fixup_for(static_cast<std::uintptr_t>(machine.gregs[REG_RIP]))) {
      // Returning from the handler reloads the registers from this context, so the thread goes on
      // at the resume address instead of repeating the read.
      machine.gregs[REG_RIP] = static_cast<greg_t>(resume);
      return;
    }
  }
#endif
  if (GuardFrame* frame = Detail::t_guard_top) {
    if (frame->fault != nullptr) *frame->fault = fault;
    // t_guard_top still points at this frame here; the resumed guard unlinks itself.
    jump_to(frame);
  }
  // No guard: hand over to whatever was there before (usually death).
  const struct sigaction& prev = previous_action(sig);
  // SA_SIGINFO tells which of the two handler forms the earlier action holds.
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
    return;
  }
  // An earlier SIG_IGN ends here too: returning would only run the faulting instruction again.
  // Raising the same signal with the default action keeps it as the cause of death.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  // Checked first: call_once itself costs several thread-local writes on every call.
  if (Detail::g_guard_handlers_installed.load(std::memory_order_acquire)) return;
  std::call_once(g_install_once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    // Without SA_NODEFER the signal would be blocked during the handler, and leaving by a jump
    // would keep it blocked, so the thread's next fault would kill the process.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < 4; ++i) sigaction(kSignals[i], &sa, &g_prev[i]);
    // Set last: guards that see the flag skip installation, so all four handlers must be in place
    // by then.
    Detail::g_guard_handlers_installed.store(true, std::memory_order_release);
  });
}

}  // namespace

std::uint32_t exception_code_for_signal(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return kExceptionInPageError;
    case SIGILL:
      return si_code == ILL_PRVOPC ? kExceptionPrivilegedInstruction : kExceptionIllegalInstruction;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return kExceptionIntegerDivideByZero;
        case FPE_INTOVF: return kExceptionIntegerOverflow;
        case FPE_FLTDIV: return kExceptionFloatDivideByZero;
        case FPE_FLTOVF: return kExceptionFloatOverflow;
        case FPE_FLTUND: return kExceptionFloatUnderflow;
        case FPE_FLTRES: return kExceptionFloatInexactResult;
        // Also covers si_code values that are not arithmetic causes, such as those of a SIGFPE
        // sent by software.
        default: return kExceptionFloatInvalidOperation;
      }
    default:
      return 0;
  }
}

void Detail::install_guard_handlers() { install_handlers(); }

#if defined(KVO_FAULT_FIXUPS)
void Detail::register_fault_fixups(const FaultFixup* begin, const FaultFixup* end) {
  // The handlers must be in place before any listed read runs.
  install_handlers();
  std::lock_guard lock(g_fixup_mutex);
  const int tables = g_fixup_tables.load(std::memory_order_relaxed);
  // The start address identifies a table. Finding it again reuses its slot, so repeated
  // registration does not use up the 16 slots.
  for (int t = 0; t < tables; ++t) {
    if (g_fixup_begin[t].load(std::memory_order_relaxed) != begin) continue;
    // Already listed, or taken out and loaded again at the same place.
    g_fixup_end[t].store(end, std::memory_order_release);
    return;
  }
  if (tables == kMaxFixupTables) std::abort();
  g_fixup_begin[tables].store(begin, std::memory_order_relaxed);
  g_fixup_end[tables].store(end, std::memory_order_relaxed);
  // Published after both bounds are stored; raised earlier, the count would let a handler read a
  // slot that is not filled in.
  g_fixup_tables.store(tables + 1, std::memory_order_release);
}

// The start address stays in the slot, so loading the module again at the same place refills it.
// An unknown start changes nothing.
void Detail::unregister_fault_fixups(const FaultFixup* begin) {
  std::lock_guard lock(g_fixup_mutex);
  const int tables = g_fixup_tables.load(std::memory_order_relaxed);
  for (int t = 0; t < tables; ++t) {
    // Emptied, not removed: a handler reading the slot meanwhile sees the old
    // range or none, never a range whose start is gone.
    if (g_fixup_begin[t].load(std::memory_order_relaxed) == begin)
      g_fixup_end[t].store(begin, std::memory_order_release);
  }
}
#endif

std::optional<MachineFault> run_fault_guarded(GuardedBody body, void* context) {
  MachineFault fault;
  auto call = [body, context] { body(context); };
  if (run_guarded_body(call, &fault)) return std::nullopt;
  return fault;
}

std::optional<MachineFault> run_fault_guarded(const std::function<void()>& body) {
  // Captures nothing, so it converts to a plain function pointer and selects the other overload.
  // The context is the address of the caller's function object, which outlives this synchronous
  // call.
  auto call = [](void* context) { (*static_cast<const std::function<void()>*>(context))(); };
  return run_fault_guarded(call, const_cast<void*>(static_cast<const void*>(&body)));
}

void raise_machine_fault(std::uint32_t code, std::uintptr_t address) {
  // The return address stands in for the faulting instruction, so the record points into the
  // caller. The operation is 0, and only the two memory codes report parameters.
  MachineFault fault{code, address, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), 0,
                     code == kExceptionAccessViolation || code == kExceptionInPageError ? 2u : 0u,
                     current_thread_id()};
  notify_observers(fault);
  if (GuardFrame* frame = Detail::t_guard_top) {
    if (frame->fault != nullptr) *frame->fault = fault;
    jump_to(frame);
  }
  install_handlers();
  raise(SIGSEGV);
  // Reached if an earlier handler took the signal and returned; this function must not return.
  std::abort();
}

bool fault_guard_active() { return Detail::t_guard_top != nullptr; }

int add_first_chance_observer(FaultObserver observer, void* user) {
  // Observers can be added before any guard has run, so the handlers may not be installed yet.
  install_handlers();
  for (int i = 0; i < kMaxObservers; ++i) {
    FaultObserver expected = nullptr;
    // The exchange claims a free slot in one step, so two threads adding at once get different
    // ones. The slot index is the id; -1 means all 8 are taken.
    if (g_observers[i].fn.compare_exchange_strong(expected, observer)) {
      g_observers[i].user.store(user, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void remove_first_chance_observer(int id) {
  // The range check lets the -1 of a failed add pass harmlessly. A cleared slot can be claimed by
  // a later add, so an id is good for one removal.
  if (id >= 0 && id < kMaxObservers) g_observers[id].fn.store(nullptr, std::memory_order_release);
}

}  // namespace Brask::Platform
