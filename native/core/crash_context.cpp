// Crash-context installation and the fault handler. The handler runs on the
// faulting thread in signal context: it hands the fault to the signal-safe
// records (no allocation, no stdio) with a byte path prepared at install time.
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
#include "native/diagnostics/crash_records.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "platform/ue4ss/unreal.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

// Process-wide, written by the installer before the observer is registered
// and only read by the handler afterwards.
struct CrashContext {
  std::array<char16_t, kCrashContextPathUnits> path{};  // zero-terminated; empty until installed
  std::optional<std::filesystem::path> host_path;
  int observer = -1;
  CrashRecordSetup records;  // what the handler reads in signal context
};

CrashContext g_context;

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

// Installation only (never the handler): ordinary file calls.
void append_line(const char* line, int length) {
  if (length <= 0 || g_context.path[0] == 0 || !g_context.host_path) return;
  const std::size_t size = std::min(static_cast<std::size_t>(length), std::size_t{511});
  // A line that cannot be written is lost; the next one is tried again.
  (void)Platform::append_file(*g_context.host_path, std::string_view(line, size));
}

std::uint64_t handler_tick_ms() { return Platform::tick_count_ms(); }

void observe_fault(const Platform::MachineFault& fault, void*) { on_vectored_exception(fault); }

}  // namespace

void install_crash_context_log(RC::StringViewType runtime_directory) {
  if (g_context.observer >= 0) return;
  try {
    CrashRecordSetup& records = g_context.records;
    records.framework_module = {};
    if (auto framework = find_listed_module("UE4SS.dll")) records.framework_module = {framework->base, framework->end};

    const RC::StringType joined = path_join(runtime_directory, kCrashContextLogName);
    if (joined.size() >= kCrashContextPathUnits) return;
    g_context.path.fill(0);
    std::copy(joined.begin(), joined.end(), g_context.path.begin());
    g_context.host_path = host_file_path(joined);
    // The handler opens the log by this byte path; one that does not fit installs nothing.
    const std::string host = g_context.host_path ? g_context.host_path->string() : std::string();
    if (host.empty() || host.size() >= sizeof records.log_path) {
      g_context.path.fill(0);
      g_context.host_path.reset();
      return;
    }
    std::fill(std::begin(records.log_path), std::end(records.log_path), '\0');
    host.copy(records.log_path, host.size());
    records.tick_ms = &handler_tick_ms;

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

    records.mod_module = {};
    if (auto mod = find_listed_module("main.dll")) records.mod_module = {mod->base, mod->end};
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
  if (g_context.path[0] == 0) return;
  record_crash_exception(g_context.records, crash_exception_from_fault(fault));
}

void reset_crash_context_for_testing() {
  remove_crash_context_log();
  g_context.path.fill(0);
  g_context.host_path.reset();
  CrashRecordSetup& records = g_context.records;
  std::fill(std::begin(records.log_path), std::end(records.log_path), '\0');
  records.framework_module = {};
  records.mod_module = {};
  records.records.store(0);
}

void KvoNativeMod::install_crash_context_logger(const RC::StringType& runtime_directory) {
  install_crash_context_log(runtime_directory);
}

void KvoNativeMod::remove_crash_context_logger() { remove_crash_context_log(); }

}  // namespace Brask
