#include "platform/win32/fault_guard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ucontext.h>

namespace Brask::Platform {
namespace {

struct GuardFrame {
  sigjmp_buf jump;
  MachineFault fault;
  GuardFrame* outer;
};

thread_local GuardFrame* t_top = nullptr;

constexpr int kMaxObservers = 8;
struct ObserverSlot {
  std::atomic<FaultObserver> fn{nullptr};
  std::atomic<void*> user{nullptr};
};
ObserverSlot g_observers[kMaxObservers];

std::once_flag g_install_once;
struct sigaction g_prev_segv;
struct sigaction g_prev_bus;

void notify_observers(const MachineFault& fault) {
  for (auto& slot : g_observers) {
    FaultObserver fn = slot.fn.load(std::memory_order_acquire);
    if (fn != nullptr) fn(fault, slot.user.load(std::memory_order_acquire));
  }
}

void on_fault(int sig, siginfo_t* info, void* context) {
  MachineFault fault;
  fault.code = sig == SIGBUS ? kExceptionInPageError : kExceptionAccessViolation;
  fault.address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
#if defined(__x86_64__)
  if (context != nullptr) {
    const mcontext_t& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
    fault.instruction = static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
    // Page-fault error code: bit 1 write, bit 4 instruction fetch.
    const auto error = static_cast<std::uint64_t>(machine.gregs[REG_ERR]);
    fault.operation = (error & 0x10u) != 0 ? 8u : ((error & 0x2u) != 0 ? 1u : 0u);
  }
#endif
  notify_observers(fault);
  if (GuardFrame* frame = t_top) {
    frame->fault = fault;
    siglongjmp(frame->jump, 1);
  }
  // No guard: hand over to whatever was there before (usually death).
  const struct sigaction& prev = sig == SIGBUS ? g_prev_bus : g_prev_segv;
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, context);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  std::call_once(g_install_once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prev_segv);
    sigaction(SIGBUS, &sa, &g_prev_bus);
  });
}

#if defined(__SANITIZE_THREAD__)
constexpr int kSaveSignalMask = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSaveSignalMask = 1;
#else
constexpr int kSaveSignalMask = 0;
#endif
#else
constexpr int kSaveSignalMask = 0;
#endif

// Keeps the setjmp frame free of objects with destructors.
bool enter(GuardFrame& frame, const std::function<void()>& body) {
  frame.outer = t_top;
  t_top = &frame;
  // The signal mask is not saved: the handler runs with SA_NODEFER and an
  // empty sa_mask, so jumping out of it leaves the mask as it was, and the
  // save would cost a system call on every guarded call. Under
  // ThreadSanitizer, whose signal wrappers change the mask around handlers,
  // the mask is saved.
  if (sigsetjmp(frame.jump, kSaveSignalMask) != 0) {
    t_top = frame.outer;
    return false;
  }
  try {
    body();
  } catch (...) {
    t_top = frame.outer;
    throw;
  }
  t_top = frame.outer;
  return true;
}

}  // namespace

std::optional<MachineFault> run_fault_guarded(const std::function<void()>& body) {
  install_handlers();
  GuardFrame frame{};
  if (enter(frame, body)) return std::nullopt;
  return frame.fault;
}

void raise_machine_fault(std::uint32_t code, std::uintptr_t address) {
  MachineFault fault{code, address, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), 0};
  notify_observers(fault);
  if (GuardFrame* frame = t_top) {
    frame->fault = fault;
    siglongjmp(frame->jump, 1);
  }
  install_handlers();
  raise(SIGSEGV);
  std::abort();
}

bool fault_guard_active() { return t_top != nullptr; }

int add_first_chance_observer(FaultObserver observer, void* user) {
  install_handlers();
  for (int i = 0; i < kMaxObservers; ++i) {
    FaultObserver expected = nullptr;
    if (g_observers[i].fn.compare_exchange_strong(expected, observer)) {
      g_observers[i].user.store(user, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void remove_first_chance_observer(int id) {
  if (id >= 0 && id < kMaxObservers) g_observers[id].fn.store(nullptr, std::memory_order_release);
}

}  // namespace Brask::Platform
