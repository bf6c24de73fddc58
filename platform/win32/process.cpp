#include "platform/win32/process.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/win32/clock.h"
#include "platform/win32/win_path.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace Brask::Platform {
namespace {

constexpr std::uint32_t kQueryRights = kProcessQueryInformation | kProcessQueryLimitedInformation;

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct ProcStat {
  char state = '?';
  std::uint64_t start_ticks = 0;
  std::optional<int> exit_status;  // wait status, present from field 52
};

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
  const std::vector<std::string> f =
      parse_proc_stat_fields(read_small_file("/proc/" + std::to_string(pid) + "/stat"));
  if (f.size() < 20) return std::nullopt;
  ProcStat s;
  s.state = f[0].empty() ? '?' : f[0][0];
  s.start_ticks = std::strtoull(f[19].c_str(), nullptr, 10);
  if (f.size() >= 50) s.exit_status = static_cast<int>(std::strtol(f[49].c_str(), nullptr, 10));
  return s;
}

std::uint64_t boot_time_seconds() {
  static const std::uint64_t value = [] {
    std::istringstream in(read_small_file("/proc/stat"));
    std::string key;
    while (in >> key) {
      if (key == "btime") {
        std::uint64_t v = 0;
        in >> v;
        return v;
      }
    }
    return std::uint64_t{0};
  }();
  return value;
}

std::uint64_t creation_file_time(std::uint64_t start_ticks) {
  const long hz = sysconf(_SC_CLK_TCK);
  const std::uint64_t tps = hz > 0 ? static_cast<std::uint64_t>(hz) : 100;
  return kFileTimeUnixEpoch + boot_time_seconds() * 10000000ull + start_ticks * 10000000ull / tps;
}

// Exit codes given to terminate, by process id and start time, so every
// handle on the ended process reports the code Windows would.
std::mutex g_terminated_mutex;
std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> g_terminated;

std::uint32_t exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return kStillActive;
}

class LinuxProcessHandle final : public ProcessHandle {
 public:
  LinuxProcessHandle(std::uint32_t pid, std::uint32_t access, int pidfd, std::uint64_t start_ticks)
      : pid_(pid), access_(access), pidfd_(pidfd), start_ticks_(start_ticks) {}
  ~LinuxProcessHandle() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  std::uint32_t process_id() const override { return pid_; }
  int wait_descriptor() const override { return (access_ & kSynchronize) != 0 ? pidfd_ : -1; }

  WaitResult wait(std::uint32_t timeout_ms) override {
    if ((access_ & kSynchronize) == 0) return WaitResult::kFailed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int slice = -1;
      if (timeout_ms != kInfinite) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        slice = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
      }
      pollfd p{pidfd_, POLLIN, 0};
      const int r = ::poll(&p, 1, slice);
      if (r > 0) return (p.revents & (POLLIN | POLLHUP)) ? WaitResult::kSignaled : WaitResult::kFailed;
      if (r < 0 && errno != EINTR) return WaitResult::kFailed;
      if (r == 0 && timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimeout;
    }
  }

  Win32Result<std::uint32_t> exit_code() override {
    using R = Win32Result<std::uint32_t>;
    if ((access_ & kQueryRights) == 0) return R::failure(kErrorAccessDenied);
    if (running()) return {kStillActive};
    if (auto code = recorded_termination()) return {*code};
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0) {
      if (info.si_code == CLD_EXITED) return {static_cast<std::uint32_t>(info.si_status)};
      return {128u + static_cast<std::uint32_t>(info.si_status)};
    }
    // Not our child: the status is readable only while the process is a zombie.
    if (auto st = read_proc_stat(pid_); st && st->start_ticks == start_ticks_ && st->state == 'Z' && st->exit_status)
      return {exit_code_from_wait_status(*st->exit_status)};
    return R::failure(kErrorNotSupported);
  }

  std::uint32_t terminate(std::uint32_t code) override {
    if ((access_ & kProcessTerminate) == 0) return kErrorAccessDenied;
    if (!running()) return kErrorAccessDenied;
    {
      std::lock_guard lock(g_terminated_mutex);
      g_terminated[{pid_, start_ticks_}] = code;
    }
    if (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) {
      const int err = errno;
      std::lock_guard lock(g_terminated_mutex);
      g_terminated.erase({pid_, start_ticks_});
      return err == ESRCH ? kErrorAccessDenied : win32_error_from_errno(err);
    }
    return kErrorSuccess;
  }

  Win32Result<std::uint64_t> creation_time() override {
    if ((access_ & kQueryRights) == 0) return Win32Result<std::uint64_t>::failure(kErrorAccessDenied);
    return {creation_file_time(start_ticks_)};
  }

  Win32Result<std::filesystem::path> image_path() override {
    using R = Win32Result<std::filesystem::path>;
    if ((access_ & kQueryRights) == 0) return R::failure(kErrorAccessDenied);
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec);
    if (ec) return R::failure(win32_error_from_errno(ec.value()));
    return {p};
  }

 private:
  bool running() const {
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  std::optional<std::uint32_t> recorded_termination() const {
    std::lock_guard lock(g_terminated_mutex);
    auto it = g_terminated.find({pid_, start_ticks_});
    if (it == g_terminated.end()) return std::nullopt;
    return it->second;
  }

  std::uint32_t pid_;
  std::uint32_t access_;
  int pidfd_;
  std::uint64_t start_ticks_;
};

std::atomic<ProcessTable*> g_table{nullptr};

}  // namespace

Win32Result<std::unique_ptr<ProcessHandle>> LinuxProcessTable::open(std::uint32_t pid, std::uint32_t access) {
  using R = Win32Result<std::unique_ptr<ProcessHandle>>;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return R::failure(kErrorInvalidParameter);
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  if (fd < 0) {
    if (errno == ESRCH || errno == EINVAL) return R::failure(kErrorInvalidParameter);
    if (errno == EPERM) return R::failure(kErrorAccessDenied);
    return R::failure(win32_error_from_errno(errno));  // ENOSYS gives kErrorNotSupported
  }
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  auto st = read_proc_stat(pid);
  if (!st) {
    ::close(static_cast<int>(fd));
    return R::failure(kErrorInvalidParameter);
  }
  return {std::make_unique<LinuxProcessHandle>(pid, access, static_cast<int>(fd), st->start_ticks)};
}

ProcessTable& process_table() {
  static LinuxProcessTable real;
  ProcessTable* t = g_table.load(std::memory_order_acquire);
  return t ? *t : real;
}
void set_process_table(ProcessTable& table) { g_table.store(&table, std::memory_order_release); }
void reset_process_table() { g_table.store(nullptr, std::memory_order_release); }

// ---- Fake ----

class FakeProcessHandle final : public ProcessHandle {
 public:
  FakeProcessHandle(std::shared_ptr<FakeProcessTable::State> state, std::uint32_t pid, std::uint32_t access,
                    std::uint64_t creation)
      : state_(std::move(state)), pid_(pid), access_(access), creation_(creation) {}

  std::uint32_t process_id() const override { return pid_; }

  WaitResult wait(std::uint32_t timeout_ms) override {
    if ((access_ & kSynchronize) == 0) return WaitResult::kFailed;
    std::function<void(std::uint32_t, std::uint32_t)> hook;
    {
      std::lock_guard lock(state_->mutex);
      Entry* e = find();
      if (!e || !e->running) return WaitResult::kSignaled;
      hook = state_->on_wait;
    }
    if (hook) hook(pid_, timeout_ms);
    std::lock_guard lock(state_->mutex);
    Entry* e = find();
    return (!e || !e->running) ? WaitResult::kSignaled : WaitResult::kTimeout;
  }

  Win32Result<std::uint32_t> exit_code() override {
    if ((access_ & kQueryRights) == 0) return Win32Result<std::uint32_t>::failure(kErrorAccessDenied);
    std::lock_guard lock(state_->mutex);
    Entry* e = find();
    if (!e) return Win32Result<std::uint32_t>::failure(kErrorNotSupported);
    return {e->running ? kStillActive : e->exit_code};
  }

  std::uint32_t terminate(std::uint32_t code) override {
    if ((access_ & kProcessTerminate) == 0) return kErrorAccessDenied;
    std::lock_guard lock(state_->mutex);
    Entry* e = find();
    if (!e || !e->running) return kErrorAccessDenied;
    e->terminations.push_back(code);
    e->running = false;
    e->exit_code = code;
    return kErrorSuccess;
  }

  Win32Result<std::uint64_t> creation_time() override {
    if ((access_ & kQueryRights) == 0) return Win32Result<std::uint64_t>::failure(kErrorAccessDenied);
    return {creation_};
  }

  Win32Result<std::filesystem::path> image_path() override {
    using R = Win32Result<std::filesystem::path>;
    if ((access_ & kQueryRights) == 0) return R::failure(kErrorAccessDenied);
    std::lock_guard lock(state_->mutex);
    Entry* e = find();
    if (!e) return R::failure(kErrorInvalidHandle);
    return {e->image_path};
  }

 private:
  using Entry = FakeProcessTable::Entry;
  // The handle keeps naming the process it opened, even when the id is reused.
  Entry* find() {
    auto it = state_->entries.find(pid_);
    if (it == state_->entries.end() || it->second.creation_time != creation_) return nullptr;
    return &it->second;
  }

  std::shared_ptr<FakeProcessTable::State> state_;
  std::uint32_t pid_;
  std::uint32_t access_;
  std::uint64_t creation_;
};

void FakeProcessTable::add(std::uint32_t pid, Entry entry) {
  std::lock_guard lock(state_->mutex);
  state_->entries[pid] = std::move(entry);
}

void FakeProcessTable::exit(std::uint32_t pid, std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (it == state_->entries.end()) return;
  it->second.running = false;
  it->second.exit_code = code;
}

void FakeProcessTable::remove(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->entries.erase(pid);
}

std::optional<FakeProcessTable::Entry> FakeProcessTable::entry(std::uint32_t pid) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (it == state_->entries.end()) return std::nullopt;
  return it->second;
}

void FakeProcessTable::set_on_wait(std::function<void(std::uint32_t, std::uint32_t)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->on_wait = std::move(hook);
}

Win32Result<std::unique_ptr<ProcessHandle>> FakeProcessTable::open(std::uint32_t pid, std::uint32_t access) {
  using R = Win32Result<std::unique_ptr<ProcessHandle>>;
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(pid);
  if (pid == 0 || it == state_->entries.end()) return R::failure(kErrorInvalidParameter);
  if (it->second.open_error != kErrorSuccess) return R::failure(it->second.open_error);
  return {std::make_unique<FakeProcessHandle>(state_, pid, access, it->second.creation_time)};
}

// ---- Current process ----

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }
__thread std::uint32_t Detail::t_thread_id = 0;
std::uint32_t Detail::take_thread_id() {
  // Taken once per thread: no system call after the first ask.
  t_thread_id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return t_thread_id;
}

namespace {
std::mutex g_command_line_mutex;
std::optional<std::u16string> g_command_line;
}  // namespace

std::u16string command_line() {
  {
    std::lock_guard lock(g_command_line_mutex);
    if (g_command_line) return *g_command_line;
  }
  const std::string raw = read_small_file("/proc/self/cmdline");
  std::u16string line;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (!line.empty()) line += u' ';
    line += quote_argument(utf8_to_utf16_lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return line;
}

void set_command_line_for_testing(std::u16string line) {
  std::lock_guard lock(g_command_line_mutex);
  g_command_line = std::move(line);
}

void reset_command_line() {
  std::lock_guard lock(g_command_line_mutex);
  g_command_line.reset();
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      const char16_t c = line[i];
      if (c == u'\\') {
        std::size_t k = 0;
        while (i < n && line[i] == u'\\') ++k, ++i;
        if (i < n && line[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string quote_argument(std::u16string_view a) {
  if (!a.empty() && a.find_first_of(u" \t\n\r\"") == std::u16string_view::npos) return std::u16string(a);
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

// ---- Modules ----

std::vector<ModuleRange> parse_module_ranges(std::string_view text) {
  std::vector<ModuleRange> modules;
  std::map<std::string, std::size_t> index;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string line(text.substr(pos, eol - pos));
    pos = eol + 1;
    unsigned long long start = 0, end = 0;
    int path_at = -1;
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &path_at) < 2 || path_at < 0 ||
        end <= start)
      continue;
    std::string path = line.substr(static_cast<std::size_t>(path_at));
    if (path.empty() || path[0] != '/') continue;  // anonymous, [heap], [stack], [vdso]
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      path.resize(path.size() - kDeleted.size());
    auto [it, added] = index.emplace(path, modules.size());
    if (added) {
      ModuleRange m;
      m.path = path;
      m.name = m.path.filename().string();
      m.base = static_cast<std::uintptr_t>(start);
      m.end = static_cast<std::uintptr_t>(end);
      modules.push_back(std::move(m));
    } else {
      ModuleRange& m = modules[it->second];
      m.base = std::min<std::uintptr_t>(m.base, static_cast<std::uintptr_t>(start));
      m.end = std::max<std::uintptr_t>(m.end, static_cast<std::uintptr_t>(end));
    }
  }
  std::sort(modules.begin(), modules.end(), [](const ModuleRange& a, const ModuleRange& b) { return a.base < b.base; });
  return modules;
}

std::vector<std::string> parse_proc_stat_fields(std::string_view stat_text) {
  std::vector<std::string> out;
  const auto close = stat_text.rfind(')');
  if (close == std::string_view::npos) return out;
  std::istringstream fields{std::string(stat_text.substr(close + 1))};
  std::string token;
  while (fields >> token) out.push_back(token);
  return out;
}

std::vector<ModuleRange> module_ranges() { return parse_module_ranges(read_small_file("/proc/self/maps")); }

std::optional<ModuleRange> find_module(std::string_view name) {
  for (auto& m : module_ranges())
    if (ascii_iequal(m.name, name)) return m;
  return std::nullopt;
}

std::optional<ModuleRange> module_containing(std::uintptr_t address) {
  for (auto& m : module_ranges())
    if (m.contains(address)) return m;
  return std::nullopt;
}

std::optional<ReadOnlySpan> read_only_image_span(const void* address) {
  struct Search {
    std::uintptr_t address;
    std::optional<ReadOnlySpan> found;
  } search{reinterpret_cast<std::uintptr_t>(address), std::nullopt};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (s.address < start || s.address - start >= ph.p_memsz) continue;
          // A writable segment (data, or relocated data made read-only later) does not count.
          if ((ph.p_flags & PF_W) == 0) s.found = ReadOnlySpan{start, start + ph.p_memsz};
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace Brask::Platform
