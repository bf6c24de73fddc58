// Crash-context installation and the fault handler. The handler runs on the
// faulting thread in signal context: it formats into fixed buffers and writes
// through a path prepared at install time.
#include "native/core/crash_context.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "platform/ue4ss/unreal.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

struct AddressRange {
  std::uintptr_t base = 0;
  std::uintptr_t end = 0;
  bool contains(std::uintptr_t address) const { return base != 0 && address >= base && address < end; }
};

// Process-wide, written by the installer before the observer is registered
// and only read by the handler afterwards.
struct CrashContext {
  std::array<char16_t, kCrashContextPathUnits> path{};  // zero-terminated; empty until installed
  std::optional<std::filesystem::path> host_path;
  AddressRange framework;
  AddressRange mod;
  int observer = -1;
  std::atomic<std::uint32_t> reports{0};
};

CrashContext g_context;

constexpr std::uint32_t kReportedCodes[] = {0xC0000005u, 0xC0000006u, 0xC000001Du,
                                            0xC00000FDu, 0xC0000094u, 0xC0000096u};

std::optional<Platform::ModuleRange> module_of_address(const void* address) {
  return Platform::module_containing(reinterpret_cast<std::uintptr_t>(address));
}

// The three modules of the log, as this machine finds them.
std::optional<Platform::ModuleRange> find_listed_module(std::string_view name) {
  if (name == "main.dll") return module_of_address(reinterpret_cast<const void*>(&record_breadcrumb));
  if (name == "UE4SS.dll") {
    if (auto framework = Platform::find_module(name)) return framework;
    return module_of_address(reinterpret_cast<const void*>(&RC::Unreal::UObjectGlobals::StaticFindObject));
  }
  return Platform::find_module(name);
}

void append_line(const char* line, int length) {
  if (length <= 0 || g_context.path[0] == 0 || !g_context.host_path) return;
  const std::size_t size = std::min(static_cast<std::size_t>(length), std::size_t{511});
  // A line that cannot be written is lost; the next one is tried again.
  (void)Platform::append_file(*g_context.host_path, std::string_view(line, size));
}

void observe_fault(const Platform::MachineFault& fault, void*) { on_vectored_exception(fault); }

}  // namespace

void install_crash_context_log(RC::StringViewType runtime_directory) {
  if (g_context.observer >= 0) return;
  try {
    g_context.framework = {};
    if (auto framework = find_listed_module("UE4SS.dll")) g_context.framework = {framework->base, framework->end};

    const RC::StringType joined = path_join(runtime_directory, kCrashContextLogName);
    if (joined.size() >= kCrashContextPathUnits) return;
    g_context.path.fill(0);
    std::copy(joined.begin(), joined.end(), g_context.path.begin());
    g_context.host_path = host_file_path(joined);

    char line[512];
    append_line(line, std::snprintf(line, sizeof line, "tickMs=%llu event=session-start pid=%lu\r\n",
                                    static_cast<unsigned long long>(Platform::tick_count_ms()),
                                    static_cast<unsigned long>(Platform::current_process_id())));
    for (std::string_view name : {"main.dll", "Kvo-Win64-Shipping.exe", "UE4SS.dll"}) {
      const std::optional<Platform::ModuleRange> module = find_listed_module(name);
      if (!module) continue;
      append_line(line, std::snprintf(line, sizeof line,
                                      "tickMs=%llu event=module name=\"%.63s\" base=0x%016llX end=0x%016llX "
                                      "size=0x%llX\r\n",
                                      static_cast<unsigned long long>(Platform::tick_count_ms()),
                                      std::string(name).c_str(), static_cast<unsigned long long>(module->base),
                                      static_cast<unsigned long long>(module->end),
                                      static_cast<unsigned long long>(module->size())));
    }

    g_context.mod = {};
    if (auto mod = find_listed_module("main.dll")) g_context.mod = {mod->base, mod->end};
    g_context.observer = Platform::add_first_chance_observer(&observe_fault, nullptr);
  } catch (...) {
    // The installation ends at the step that failed.
  }
}

void remove_crash_context_log() {
  if (g_context.observer < 0) return;
  Platform::remove_first_chance_observer(g_context.observer);
  g_context.observer = -1;
}

bool crash_context_log_installed() { return g_context.observer >= 0; }

void on_vectored_exception(const Platform::MachineFault& fault) {
  bool reported = false;
  for (std::uint32_t code : kReportedCodes) reported = reported || code == fault.code;
  if (!reported || g_context.path[0] == 0) return;
  if (g_context.reports.fetch_add(1) >= kCrashContextFaultReports) return;

  const auto tick = static_cast<unsigned long long>(Platform::tick_count_ms());
  const std::uintptr_t address = fault.instruction;
  const bool in_mod = g_context.mod.contains(address);
  char line[512];
  append_line(line, std::snprintf(line, sizeof line,
                                  "tickMs=%llu event=exception-observed firstChance=1 code=0x%08lX address=0x%016llX "
                                  "inNativeMod=%d nativeModOffset=0x%llX operation=%llu targetAddress=0x%016llX "
                                  "thread=%lu\r\n",
                                  tick, static_cast<unsigned long>(fault.code),
                                  static_cast<unsigned long long>(address), in_mod ? 1 : 0,
                                  static_cast<unsigned long long>(in_mod ? address - g_context.mod.base : 0),
                                  static_cast<unsigned long long>(fault.operation),
                                  static_cast<unsigned long long>(fault.address),
                                  static_cast<unsigned long>(Platform::current_thread_id())));
  if (g_context.framework.contains(address)) {
    append_line(line, std::snprintf(line, sizeof line, "tickMs=%llu event=exception-module name=\"UE4SS.dll\" offset=0x%llX\r\n",
                                    tick, static_cast<unsigned long long>(address - g_context.framework.base)));
  }

  // After the counter wrapped it is negative, but the ring is full.
  const std::int32_t counter = breadcrumb_write_counter();
  const std::int32_t count = counter < 0 ? static_cast<std::int32_t>(kBreadcrumbSlots)
                                         : std::min(counter, static_cast<std::int32_t>(kBreadcrumbSlots));
  for (std::int32_t age = 0; age < count; ++age) {
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) - 1u - static_cast<std::uint32_t>(age));
    const BreadcrumbEntry& slot = breadcrumb_slot(breadcrumb_slot_for(value));
    const char* op = slot.op.load(std::memory_order_relaxed);
    if (op == nullptr) continue;
    append_line(line, std::snprintf(line, sizeof line,
                                    "tickMs=%llu event=breadcrumb age=%ld op=\"%s\" primary=0x%016llX "
                                    "secondary=0x%016llX player=%u thread=%lu\r\n",
                                    static_cast<unsigned long long>(slot.tick_ms.load(std::memory_order_relaxed)),
                                    static_cast<long>(age), op,
                                    static_cast<unsigned long long>(slot.primary.load(std::memory_order_relaxed)),
                                    static_cast<unsigned long long>(slot.secondary.load(std::memory_order_relaxed)),
                                    slot.player.load(std::memory_order_relaxed),
                                    static_cast<unsigned long>(slot.thread.load(std::memory_order_relaxed))));
  }
}

void reset_crash_context_for_testing() {
  remove_crash_context_log();
  g_context.path.fill(0);
  g_context.host_path.reset();
  g_context.framework = {};
  g_context.mod = {};
  g_context.reports.store(0);
}

void KvoNativeMod::install_crash_context_logger(const RC::StringType& runtime_directory) {
  install_crash_context_log(runtime_directory);
}

void KvoNativeMod::remove_crash_context_logger() { remove_crash_context_log(); }

}  // namespace Brask
