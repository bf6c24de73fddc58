// Processes: the current process (id, thread id, command line, module ranges)
// and other processes opened by id through a ProcessTable: wait with a
// time-out, exit code, terminate, creation time and image path, in Windows
// terms. LinuxProcessTable is the real one; FakeProcessTable serves tests.
//
// Linux differences: a process is held through a pidfd, so a reused id never
// reaches another process. The exit code of a process that is not our child
// is known only while it is a zombie (/proc/<pid>/stat); afterwards exit_code
// fails with kErrorNotSupported. A process ended by a signal other than our
// terminate reports 128 + the signal number. Creation time is boot time plus
// the start time in /proc/<pid>/stat (clock-tick resolution). Waiting never
// reaps a child: the caller that spawned it still owns its wait status.
// Needs Linux 5.4 or later (pidfd_open, waitid on a pidfd); on an older
// kernel open fails with kErrorNotSupported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {

// Access rights of an open process handle (as OpenProcess takes them).
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;

// Wait without a time-out (INFINITE).
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { kSignaled, kTimeout, kFailed };

// One open process. Operations without the right they need fail with
// kErrorAccessDenied, as on Windows.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual std::uint32_t process_id() const = 0;
  // Signalled once the process has ended. Needs kSynchronize.
  virtual WaitResult wait(std::uint32_t timeout_ms) = 0;
  // kStillActive while it runs. Needs a query right.
  virtual Win32Result<std::uint32_t> exit_code() = 0;
  // Needs kProcessTerminate; an ended process fails with kErrorAccessDenied.
  virtual std::uint32_t terminate(std::uint32_t exit_code) = 0;
  // FILETIME units. Needs a query right.
  virtual Win32Result<std::uint64_t> creation_time() = 0;
  // Full path of the executable image. Needs a query right.
  virtual Win32Result<std::filesystem::path> image_path() = 0;
  // What a wait over several objects (wait_for_pipe_or_process) watches for
  // this process: the pidfd on Linux; -1 when there is none (a fake, or a
  // handle without kSynchronize), and such a process is checked by wait(0).
  virtual int wait_descriptor() const { return -1; }
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Id 0 or an unknown id fails with kErrorInvalidParameter.
  virtual Win32Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) = 0;
};

class LinuxProcessTable final : public ProcessTable {
 public:
  Win32Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;
};

// The process-wide table; tests install a fake and reset afterwards.
ProcessTable& process_table();
void set_process_table(ProcessTable& table);
void reset_process_table();

// A table of made-up processes that tests start, end and inspect.
class FakeProcessTable final : public ProcessTable {
 public:
  struct Entry {
    std::filesystem::path image_path;
    std::uint64_t creation_time = 0;
    bool running = true;
    std::uint32_t exit_code = kStillActive;
    // Refuse opens with this error (for example kErrorAccessDenied).
    std::uint32_t open_error = kErrorSuccess;
    std::vector<std::uint32_t> terminations;  // codes passed to terminate
  };

  void add(std::uint32_t pid, Entry entry);
  void exit(std::uint32_t pid, std::uint32_t code);
  void remove(std::uint32_t pid);  // the id no longer names a process
  std::optional<Entry> entry(std::uint32_t pid) const;
  // Called on every wait of a running process, before the result is taken,
  // so a test can end the process "during" the wait or advance a FakeClock.
  void set_on_wait(std::function<void(std::uint32_t pid, std::uint32_t timeout_ms)> hook);

  Win32Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;

 private:
  friend class FakeProcessHandle;
  struct State {
    std::mutex mutex;
    std::map<std::uint32_t, Entry> entries;
    std::function<void(std::uint32_t, std::uint32_t)> on_wait;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::uint32_t current_process_id();
namespace Detail {
// The calling thread's id once asked (0 before); GNU __thread, so a read needs no wrapper call.
extern __thread std::uint32_t t_thread_id;
std::uint32_t take_thread_id();
}  // namespace Detail
// Inline: hooks on every engine call and every breadcrumb ask it, and Windows
// answers from the thread block, one read.
inline std::uint32_t current_thread_id() {
  const std::uint32_t id = Detail::t_thread_id;
  return id != 0 ? id : Detail::take_thread_id();
}

// The whole command line as one text, the way Windows hands it over
// (arguments quoted where needed). Tests may set it; reset returns to the
// real one (/proc/self/cmdline).
std::u16string command_line();
void set_command_line_for_testing(std::u16string line);
void reset_command_line();

// Splits a command line with the Windows rules: blanks separate arguments,
// double quotes group, 2n backslashes before a quote give n and open or close
// the quote, 2n+1 give n and a literal quote.
std::vector<std::u16string> split_command_line(std::u16string_view line);
// Quotes one argument so split_command_line gives it back unchanged.
std::u16string quote_argument(std::u16string_view argument);

// The address range of one loaded module of this process.
struct ModuleRange {
  std::string name;              // file name, e.g. "libc.so.6"
  std::filesystem::path path;
  std::uintptr_t base = 0;       // lowest mapped address
  std::uintptr_t end = 0;        // one past the highest mapped address
  std::uintptr_t size() const { return end - base; }
  bool contains(std::uintptr_t address) const { return address >= base && address < end; }
};

// Every file-backed mapping of this process grouped by file, in address order.
std::vector<ModuleRange> module_ranges();
// Parses the text of /proc/<pid>/maps.
std::vector<ModuleRange> parse_module_ranges(std::string_view maps_text);
// The fields of a /proc/<pid>/stat text after the command name, which is in
// parentheses and may itself contain ')': element 0 is field 3 (the state).
std::vector<std::string> parse_proc_stat_fields(std::string_view stat_text);
// By file name, ASCII case-insensitive as Windows compares module names.
std::optional<ModuleRange> find_module(std::string_view name);
std::optional<ModuleRange> module_containing(std::uintptr_t address);

// The loaded image section that holds `address` when that section can never
// be written (constant data or code, as a module's read-only section of
// string literals): {start, one past the end}. Nullopt for the stack, the
// heap, writable data or an address outside every image.
struct ReadOnlySpan {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool contains(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= start && a < end;
  }
};
std::optional<ReadOnlySpan> read_only_image_span(const void* address);

}  // namespace Brask::Platform
