// The session's desktop file: FakeDesktop's shared state as JSON behind a
// generation line, guarded by an exclusive flock on the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <array>
#include <chrono>
#include <exception>
#include <fstream>
#include <climits>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/win32/desktop.h"

namespace Brask::Platform {
namespace {

using nlohmann::json;

// Milliseconds between two checks while the file stays unchanged; a changed file is checked at
// once. With the last check at 1000, a call at 1099 skips the check and one at 1100 makes it.
constexpr double kEndedProcessCheckMs = 100;

// Whether the process behind a window has ended: gone, or exited and not yet
// reaped by its parent (a zombie runs no thread, and the system destroys a
// window when its thread ends). One we may not signal still runs.
bool process_ended(std::uint32_t pid) {
  // No process has an id beyond pid_t's range; kill() would read it as a group.
  if (pid > std::uint32_t(INT32_MAX)) return true;
  // Signal 0 delivers nothing and just tests whether the process can be reached. ESRCH means there
  // is no such process. Any other error, such as EPERM for another user's process, counts as still
  // running.
  errno = 0;
  if (::kill(pid_t(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // When the state cannot be read, the process counts as running, so its windows are kept rather
  // than destroyed on a doubt.
  if (!std::getline(stat, text)) return false;
  // The state follows the command's closing parenthesis (the command may hold one).
  const auto close = text.rfind(')');
  // The state letter stands two places after the last parenthesis. In "77 (a) b) Z 1" that
  // parenthesis is at index 8, so index 10 gives 'Z'; searching from the front would stop inside
  // the command name.
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

// Stores text as an array of UTF-16 code units, so "hi" becomes [104,105]. Window text may hold a
// lone surrogate, which has no valid UTF-8 form, and dump() throws on a string that is not valid
// UTF-8.
json units(const std::u16string& text) {
  json out = json::array();
  for (char16_t c : text) out.push_back(int(c));
  return out;
}

// The reverse of units(). An element that is not a number makes get() throw, which
// import_shared_state() relies on to refuse a damaged state.
std::u16string text_of(const json& units) {
  std::u16string out;
  for (const auto& c : units) out += char16_t(c.get<int>());
  return out;
}

json rect_json(const WindowRect& r) { return json::array({r.left, r.top, r.right, r.bottom}); }
// at() throws on a missing element and the conversions throw on a wrong type, so a rectangle with
// too few numbers is refused instead of being filled with zeros.
WindowRect rect_of(const json& j) { return WindowRect{j.at(0), j.at(1), j.at(2), j.at(3)}; }

}  // namespace

// Builds the text that other processes read. It leaves out the window procedure, user data and IME
// state, which mean something in the owning process alone; import_shared_state() puts those back
// by handle. A field added here must also be read there, or it is lost at the next import.
std::string FakeDesktop::export_shared_state() const {
  std::lock_guard lock(mutex_);
  json windows = json::array();
  for (const auto& [handle, w] : windows_) {
    json props = json::object();
    json names = json::array();
    for (const auto& [name, value] : w.properties) names.push_back(json::array({units(name), value}));
    // A window without a separate client rectangle gets a JSON null under "client", so the import
    // can tell "not set" from an empty rectangle. Properties are stored as pairs because their
    // names are arrays, which cannot be JSON object keys.
    windows.push_back({{"handle", handle},
                       {"pid", w.info.process_id},
                       {"tid", w.info.thread_id},
                       {"class", units(w.info.class_name)},
                       {"title", units(w.info.title)},
                       {"rect", rect_json(w.info.rect)},
                       {"client", w.info.client ? rect_json(*w.info.client) : json()},
                       {"visible", w.info.visible},
                       {"minimised", w.info.minimised},
                       {"tool", w.info.tool_window},
                       {"owner", w.info.owner},
                       {"style", w.info.style},
                       {"ex_style", w.info.ex_style},
                       {"properties", names},
                       {"close_requests", w.close_requests},
                       {"dpi", w.dpi},
                       {"hidden_by_owner", w.hidden_by_owner},
                       {"frame_changes", w.frame_changes}});
  }
  json threads = json::array();
  for (const auto& [id, t] : threads_) {
    json queue = json::array();
    // A message is written as four plain numbers. A pointer in wparam or lparam keeps its value
    // but refers to nothing in another process.
    for (const auto& m : t.queue) queue.push_back(json::array({m.window, m.message, m.wparam, m.lparam}));
    threads.push_back({{"id", id}, {"active", t.active}, {"focus", t.focus}, {"queue", queue}});
  }
  json attachments = json::array();
  for (const auto& [a, b] : attachments_) attachments.push_back(json::array({a, b}));
  json monitors = json::array();
  for (const auto& m : monitors_) monitors.push_back(rect_json(m));
  json keys = json::array();
  for (int vk = 1; vk <= kMaxVirtualKey; ++vk) {
    const Key& k = keys_[std::size_t(vk)];
    // Keys with nothing to tell are left out to keep the text short. The import starts from a
    // table of untouched keys, so a missing entry reads back as up, not toggled and with no
    // presses.
    if (k.down || k.toggled || k.presses != 0) keys.push_back(json::array({vk, k.down, k.toggled, k.presses}));
  }
  // The z order is a list of its own because the windows are kept in a map sorted by handle, which
  // says nothing about which one is in front.
  json state = {{"windows", windows},
                {"z_order", z_order_},
                {"next_handle", next_handle_},
                {"foreground", foreground_},
                {"cursor", cursor_},
                {"set_cursor_calls", set_cursor_calls_},
                {"capture", capture_},
                {"cursor_count", cursor_count_},
                {"monitors", monitors},
                {"threads", threads},
                {"attachments", attachments},
                {"foreground_locked", foreground_locked_},
                {"cursor_pos", json::array({cursor_pos_.x, cursor_pos_.y})},
                {"mouse_leave_window", mouse_leave_window_},
                {"keys", keys}};
  // JSON objects keep their keys sorted here, so an equal state gives equal text. unlock() depends
  // on this when it compares texts to decide whether to write.
  return state.dump();
}

// Replaces the shared part of this desktop with the state in text. Text that is not a JSON object
// is ignored without an exception, while a missing or mistyped field throws; in both cases the
// members stay as they were. The members are changed under the mutex, after all the reading is
// done.
void FakeDesktop::import_shared_state(const std::string& text) {
  json state = json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return;
  // Everything is read before anything changes, so a damaged state (which
  // throws from at()) leaves the current one whole.
  std::map<WindowHandle, Window> windows;
  for (const auto& j : state.at("windows")) {
    // Creates the entry for this handle. If the list names a handle twice, the later entry
    // overwrites the fields it sets.
    Window& w = windows[j.at("handle").get<WindowHandle>()];
    w.info.process_id = j.at("pid");
    w.info.thread_id = j.at("tid");
    w.info.class_name = text_of(j.at("class"));
    w.info.title = text_of(j.at("title"));
    w.info.rect = rect_of(j.at("rect"));
    if (!j.at("client").is_null()) w.info.client = rect_of(j.at("client"));
    w.info.visible = j.at("visible");
    w.info.minimised = j.at("minimised");
    w.info.tool_window = j.at("tool");
    w.info.owner = j.at("owner");
    w.info.style = j.at("style");
    w.info.ex_style = j.at("ex_style");
    for (const auto& p : j.at("properties")) w.properties[text_of(p.at(0))] = p.at(1).get<std::intptr_t>();
    w.close_requests = j.at("close_requests");
    w.dpi = j.at("dpi");
    w.hidden_by_owner = j.at("hidden_by_owner");
    w.frame_changes = j.at("frame_changes");
  }
  auto z_order = state.at("z_order").get<std::vector<WindowHandle>>();
  std::vector<WindowRect> monitors;
  for (const auto& m : state.at("monitors")) monitors.push_back(rect_of(m));
  std::map<std::uint32_t, ThreadInput> threads;
  for (const auto& t : state.at("threads")) {
    ThreadInput& input = threads[t.at("id").get<std::uint32_t>()];
    input.active = t.at("active");
    input.focus = t.at("focus");
    const auto& queue = t.at("queue");
    // The file may have been written by another program, so the limit on posted messages is
    // enforced here too. One queue above it rejects the whole state.
    if (queue.size() > kMaxPostedMessages) throw std::out_of_range("posted queue over its quota");
    for (const auto& m : queue) input.queue.push_back(WindowMessage{m.at(0), m.at(1), m.at(2), m.at(3)});
  }
  std::array<Key, kMaxVirtualKey + 1> keys{};
  for (const auto& k : state.at("keys")) {
    const int vk = k.at(0);
    // vk is used as an index on the next line, so a value outside 1 to kMaxVirtualKey would write
    // outside the array.
    if (vk < 1 || vk > kMaxVirtualKey) throw std::out_of_range("virtual key out of range");
    keys[std::size_t(vk)] = Key{k.at(1).get<bool>(), k.at(2).get<bool>(), k.at(3).get<std::uint32_t>()};
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> attachments;
  for (const auto& a : state.at("attachments")) attachments.insert({a.at(0), a.at(1)});
  const WindowHandle next_handle = state.at("next_handle");
  const WindowHandle foreground = state.at("foreground");
  const CursorHandle cursor = state.at("cursor");
  const std::uint64_t set_cursor_calls = state.at("set_cursor_calls");
  const WindowHandle capture = state.at("capture");
  const int cursor_count = state.at("cursor_count");
  const bool foreground_locked = state.at("foreground_locked");
  const Point cursor_pos{state.at("cursor_pos").at(0), state.at("cursor_pos").at(1)};
  const WindowHandle mouse_leave_window = state.at("mouse_leave_window");

  std::lock_guard lock(mutex_);
  // Must run before windows_ is replaced, since the old entries hold the procedure and user data.
  // Without this step, each import would cut the process's own windows off from their code. A
  // handle found in the file alone keeps the defaults.
  for (auto& [handle, w] : windows) {
    if (auto it = windows_.find(handle); it != windows_.end()) {
      // What lives only in the window's own process.
      w.procedure = it->second.procedure;
      w.user_data = it->second.user_data;
      w.ime = it->second.ime;
      w.composing = it->second.composing;
    }
  }
  // The whole map is replaced, so a window that another process destroyed disappears here as well,
  // together with its local parts.
  windows_ = std::move(windows);
  z_order_ = std::move(z_order);
  monitors_ = std::move(monitors);
  threads_ = std::move(threads);
  attachments_ = std::move(attachments);
  next_handle_ = next_handle;
  foreground_ = foreground;
  cursor_ = cursor;
  set_cursor_calls_ = set_cursor_calls;
  capture_ = capture;
  cursor_count_ = cursor_count;
  foreground_locked_ = foreground_locked;
  cursor_pos_ = cursor_pos;
  mouse_leave_window_ = mouse_leave_window;
  keys_ = keys;
  // Presses made before this process first looked are not news to it.
  if (!keys_imported_) {
    // Runs at the first import alone. If the file then shows 5 presses of a key, 5 counts as seen,
    // and a later import with 6 leaves one new press. Repeating this at every import would swallow
    // the presses that async_key_state() has yet to report.
    for (std::size_t vk = 0; vk < keys_.size(); ++vk) presses_seen_[vk] = keys_[vk].presses;
    keys_imported_ = true;
  }
}

SharedFileDesktop::SharedFileDesktop(std::string path)
    : SharedFileDesktop(std::move(path), [] {
        // A steady clock does not jump when the system time is set, so the interval between
        // process checks holds. The other constructor takes the clock from outside, which lets a
        // caller control the time.
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

SharedFileDesktop::SharedFileDesktop(std::string path, std::function<double()> clock_ms)
    : path_(std::move(path)), clock_ms_(std::move(clock_ms)) {
  // Creates the file if needed but does not empty it, since other processes may already keep their
  // state there. If opening fails, fd_ stays negative, lock() and unlock() do nothing, and the
  // desktop works on local state alone.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

SharedFileDesktop::~SharedFileDesktop() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes the lock on the file, waiting for other processes, and brings local_ up to date with what
// they wrote. It runs for the outermost with_state() call. The early returns below leave the lock
// held; unlock() releases it.
void SharedFileDesktop::lock() {
  if (fd_ < 0) return;
  // flock can be interrupted by a signal while it waits, in which case it is simply tried again.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The file: a generation line, then the state.
  std::string text;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    // pread names its own offset, so each call reads from the start of the file wherever earlier
    // calls ended. A return of 0 is the end of the file; an error ends the reading as well.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
    at += n;
    // Another program grew the file past any desktop's size: damaged.
    if (text.size() > kMaxFileBytes) {
      // With written_ empty, the next changing call finds its state different and replaces the
      // damaged file. local_ keeps the last good state.
      written_.clear();
      return;
    }
  }
  const auto newline = text.find('\n');
  // A newly created file is empty and has no generation line. local_ stays as it is, and the first
  // changing call writes the first state.
  if (newline == std::string::npos) return;
  const std::uint64_t generation = std::strtoull(text.c_str(), nullptr, 10);
  const double now_ms = clock_ms_();
  // Unchanged since this process read or wrote it.
  if (generation == seen_generation_ && text.compare(newline + 1, std::string::npos, written_) == 0) {
    // Another process may have ended meanwhile without a word; looked at ten times a second.
    if (now_ms - processes_checked_ms_ >= kEndedProcessCheckMs) {
      processes_checked_ms_ = now_ms;
      // The file alone cannot show that a process ended, so this check is needed even when nothing
      // was written.
      drop_windows_of_ended_processes();
    }
    return;
  }
  // A file another program damaged leaves this process's last state in place.
  try {
    // written_ is set before the import, so that later calls with the same file skip the parsing.
    // If the import throws, it is cleared again, and a later call tries the file anew.
    written_ = text.substr(newline + 1);
    local_.import_shared_state(written_);
  } catch (const std::exception&) {
    written_.clear();
  }
  // Taken over even after a failed import, so that the next write from this process numbers itself
  // one above what is in the file.
  seen_generation_ = generation;
  processes_checked_ms_ = now_ms;
  drop_windows_of_ended_processes();
}

// Destroys windows whose process ended without doing so itself, and passes on the foreground if
// one of them had it. It is called from lock() with the file lock held, so no two processes clean
// up at the same moment.
void SharedFileDesktop::drop_windows_of_ended_processes() {
  const std::uint32_t self = std::uint32_t(::getpid());
  // Walks a list returned by value, so destroying windows does not disturb the loop. A window that
  // went away along with an earlier one has no info left and is skipped.
  for (const WindowHandle w : local_.windows()) {
    const auto info = local_.window_info(w);
    // This process is plainly running, and process id 0 names no process that could be checked;
    // kill() would take 0 as the caller's own process group.
    if (!info || info->process_id == self || info->process_id == 0) continue;
    if (!process_ended(info->process_id)) continue;
    // Has to be read before the window is destroyed, since afterwards the foreground no longer
    // tells which window held it.
    const bool was_foreground = local_.foreground_window() == w;
    if (!local_.destroy_window(w)) continue;
    // Makes unlock() write the file even when the outer call merely reads. Other processes then
    // see the window gone without having to find out for themselves.
    changed_ = true;
    // The system activates the next window in the z order that can take it.
    if (!was_foreground) continue;
    // A fresh list, taken after the destruction and walked from the front. Hidden, minimised and
    // no-activate windows are passed over, and so is one that set_foreground_window() refuses; the
    // first that accepts ends the search.
    for (const WindowHandle next : local_.windows()) {
      const auto n = local_.window_info(next);
      if (n && n->visible && !n->minimised && (n->ex_style & kExStyleNoActivate) == 0 &&
          local_.set_foreground_window(next))
        break;
    }
  }
}

// Writes the state back if it changed, then releases the file lock. The order matters: releasing
// first would let another process read a half-written file or write over this one.
void SharedFileDesktop::unlock() {
  if (fd_ < 0) return;
  // A call that only reads leaves the file as it found it, so it costs what a
  // read of the desktop costs on Windows instead of a rewrite of its state.
  const bool changed = std::exchange(changed_, false);
  const std::string state = changed ? local_.export_shared_state() : written_;
  // A call marked as writing may have changed nothing, such as peek_message() on an empty queue.
  // Its export then equals written_, so neither the file nor the generation is touched, and other
  // processes need not parse again.
  if (state != written_) {
    // The generation goes up by one with each write. After reading "7", this process writes "8",
    // and others see at the first line that their copy is old.
    const std::string text = std::to_string(++seen_generation_) + "\n" + state;
    // Overwritten and then cut, not emptied first: emptying frees the file's
    // block and waits on the disk, which the desktop's in-memory state never does.
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, off_t(done));
      // pwrite may take just a part of the text, so the loop goes on from done until all is
      // written or a call fails.
      if (n <= 0) break;
      done += std::size_t(n);
    }
    struct stat st{};
    // A shorter state leaves the end of the longer one behind it. With 900 bytes written over
    // 1000, the last 100 would still follow the new JSON and spoil it, so the file is cut to 900.
    if (::fstat(fd_, &st) == 0 && std::uint64_t(st.st_size) > done) (void)::ftruncate(fd_, off_t(done));
    written_ = state;
  }
  ::flock(fd_, LOCK_UN);
}

// Runs one call on local_ between lock() and unlock(). depth_ counts nested calls: a window
// procedure that calls the desktop while a message is being dispatched raises it to 2, and then
// the file is neither read nor written until the outermost call ends. Pass false for kWrites when
// the call changes nothing that export_shared_state() writes.
template <bool kWrites, typename F>
auto SharedFileDesktop::with_state(F&& call) {
  std::lock_guard guard(mutex_);
  if (depth_++ == 0) lock();
  // Comes after lock(), which may already have set the flag by dropping windows. The OR keeps
  // that, and it also keeps a nested writing call's mark when the outer call only reads.
  changed_ = changed_ || kWrites;
  struct Leave {
    SharedFileDesktop* self;
    // Runs when the call returns and also when it throws, so the file lock is not left behind. The
    // result is already built by then, and guard, declared earlier, is released after it.
    ~Leave() {
      if (--self->depth_ == 0) self->unlock();
    }
  } leave{this};
  return call();
}

WindowHandle SharedFileDesktop::create_window(const WindowInfo& info) {
  return with_state([&] { return local_.create_window(info); });
}

bool SharedFileDesktop::destroy_window(WindowHandle window) {
  return with_state([&] { return local_.destroy_window(window); });
}

// Even a reader takes the file lock and may import a newer state, which with_state() cannot do on
// a const object; hence the cast here and in the other const methods. The false template argument
// spares the export.
std::vector<WindowHandle> SharedFileDesktop::windows() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.windows(); });
}

bool SharedFileDesktop::is_window(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.is_window(window); });
}

std::optional<WindowInfo> SharedFileDesktop::window_info(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.window_info(window); });
}

bool SharedFileDesktop::set_visible(WindowHandle window, bool visible) {
  return with_state([&] { return local_.set_visible(window, visible); });
}

bool SharedFileDesktop::set_minimised(WindowHandle window, bool minimised) {
  return with_state([&] { return local_.set_minimised(window, minimised); });
}

bool SharedFileDesktop::set_rect(WindowHandle window, const WindowRect& rect) {
  return with_state([&] { return local_.set_rect(window, rect); });
}

bool SharedFileDesktop::set_title(WindowHandle window, std::u16string_view title) {
  return with_state([&] { return local_.set_title(window, title); });
}

bool SharedFileDesktop::set_owner(WindowHandle window, WindowHandle owner) {
  return with_state([&] { return local_.set_owner(window, owner); });
}

bool SharedFileDesktop::set_property(WindowHandle window, std::u16string_view name, std::intptr_t value) {
  return with_state([&] { return local_.set_property(window, name, value); });
}

std::intptr_t SharedFileDesktop::get_property(WindowHandle window, std::u16string_view name) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.get_property(window, name); });
}

std::intptr_t SharedFileDesktop::remove_property(WindowHandle window, std::u16string_view name) {
  return with_state([&] { return local_.remove_property(window, name); });
}

WindowHandle SharedFileDesktop::foreground_window() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.foreground_window(); });
}

bool SharedFileDesktop::set_foreground_window(WindowHandle window) {
  return with_state([&] { return local_.set_foreground_window(window); });
}

// close_requests is part of the shared state, so a request made here can be taken by the process
// that owns the window, through take_close_requests().
bool SharedFileDesktop::post_close(WindowHandle window) {
  return with_state([&] { return local_.post_close(window); });
}

std::size_t SharedFileDesktop::take_close_requests(WindowHandle window) {
  return with_state([&] { return local_.take_close_requests(window); });
}

CursorHandle SharedFileDesktop::load_cursor(std::uint32_t cursor_id) {
  return with_state([&] { return local_.load_cursor(cursor_id); });
}

CursorHandle SharedFileDesktop::set_cursor(CursorHandle cursor) {
  return with_state([&] { return local_.set_cursor(cursor); });
}

CursorHandle SharedFileDesktop::current_cursor() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.current_cursor(); });
}

// The exported state holds no list of classes, so a class is known just to the process that
// registered it. The windows themselves carry their class name into the file.
std::uint32_t SharedFileDesktop::register_window_class(std::u16string_view name) {
  return with_state([&] { return local_.register_window_class(name); });
}

std::uint32_t SharedFileDesktop::unregister_window_class(std::u16string_view name) {
  return with_state([&] { return local_.unregister_window_class(name); });
}

std::optional<WindowRect> SharedFileDesktop::client_rect(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.client_rect(window); });
}

std::uint32_t SharedFileDesktop::window_style(WindowHandle window, bool extended) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.window_style(window, extended); });
}

bool SharedFileDesktop::set_window_style(WindowHandle window, bool extended, std::uint32_t style) {
  return with_state([&] { return local_.set_window_style(window, extended, style); });
}

bool SharedFileDesktop::show_window(WindowHandle window, ShowCommand command) {
  return with_state([&] { return local_.show_window(window, command); });
}

bool SharedFileDesktop::set_window_pos(WindowHandle window, const WindowRect& rect, bool to_top) {
  return with_state([&] { return local_.set_window_pos(window, rect, to_top); });
}

std::optional<WindowRect> SharedFileDesktop::monitor_rect(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.monitor_rect(window); });
}

// The captured window is shared, so a capture taken in one process holds for mouse input injected
// by another until it is released.
WindowHandle SharedFileDesktop::set_capture(WindowHandle window) {
  return with_state([&] { return local_.set_capture(window); });
}

WindowHandle SharedFileDesktop::capture() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.capture(); });
}

bool SharedFileDesktop::release_capture() {
  return with_state([&] { return local_.release_capture(); });
}

int SharedFileDesktop::show_cursor(bool show) {
  return with_state([&] { return local_.show_cursor(show); });
}

std::uint16_t SharedFileDesktop::register_class_ex(const WindowClass& window_class, std::uint32_t* error) {
  return with_state([&] { return local_.register_class_ex(window_class, error); });
}

// The creation messages run the window's procedure inside this call, with the file lock held. The
// procedure may use the desktop; those calls are nested, and the file is written once, after the
// creation is complete.
WindowHandle SharedFileDesktop::create_window_ex(const CreateWindowParams& params, std::uint32_t* error) {
  return with_state([&] { return local_.create_window_ex(params, error); });
}

std::intptr_t SharedFileDesktop::get_window_long_ptr(WindowHandle window, int index) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.get_window_long_ptr(window, index); });
}

// What reaches other processes depends on the index: an owner set this way is exported, while user
// data stays here and survives imports through the copy made in import_shared_state().
std::intptr_t SharedFileDesktop::set_window_long_ptr(WindowHandle window, int index, std::intptr_t value) {
  return with_state([&] { return local_.set_window_long_ptr(window, index, value); });
}

bool SharedFileDesktop::enable_window(WindowHandle window, bool enable) {
  return with_state([&] { return local_.enable_window(window, enable); });
}

bool SharedFileDesktop::is_window_enabled(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.is_window_enabled(window); });
}

bool SharedFileDesktop::set_window_pos_ex(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t flags) {
  return with_state([&] { return local_.set_window_pos_ex(window, insert_after, x, y, width, height, flags); });
}

// The message is stored in the queue of the window's thread, and queues are shared, so a thread in
// another process finds it at its next peek_message().
bool SharedFileDesktop::post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return with_state([&] { return local_.post_message(window, message, wparam, lparam); });
}

void SharedFileDesktop::post_quit_message(int exit_code) {
  return with_state([&] { return local_.post_quit_message(exit_code); });
}

// Counted as a write because removing a message changes the shared queue. A process that polls an
// empty queue still pays for an export each time, but not for writing the file.
bool SharedFileDesktop::peek_message(WindowMessage& out, std::uint32_t remove) {
  return with_state([&] { return local_.peek_message(out, remove); });
}

bool SharedFileDesktop::translate_message(const WindowMessage& message) {
  return with_state([&] { return local_.translate_message(message); });
}

// The window procedure runs before this returns, so other processes wait for the file lock until
// it is done. The same holds for send_message().
std::intptr_t SharedFileDesktop::dispatch_message(const WindowMessage& message) {
  return with_state([&] { return local_.dispatch_message(message); });
}

std::intptr_t SharedFileDesktop::send_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return with_state([&] { return local_.send_message(window, message, wparam, lparam); });
}

std::intptr_t SharedFileDesktop::def_window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return with_state([&] { return local_.def_window_proc(window, message, wparam, lparam); });
}

WindowHandle SharedFileDesktop::set_focus(WindowHandle window) {
  return with_state([&] { return local_.set_focus(window); });
}

WindowHandle SharedFileDesktop::focus() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.focus(); });
}

WindowHandle SharedFileDesktop::set_active_window(WindowHandle window) {
  return with_state([&] { return local_.set_active_window(window); });
}

WindowHandle SharedFileDesktop::active_window() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.active_window(); });
}

bool SharedFileDesktop::bring_window_to_top(WindowHandle window) {
  return with_state([&] { return local_.bring_window_to_top(window); });
}

// Attachments are kept as pairs of thread ids in the shared state, so joining two threads' input
// takes effect in every process that imports it.
bool SharedFileDesktop::attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread, bool attach) {
  return with_state([&] { return local_.attach_thread_input(from_thread, to_thread, attach); });
}

Point SharedFileDesktop::cursor_pos() const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.cursor_pos(); });
}

bool SharedFileDesktop::set_cursor_pos(Point point) {
  return with_state([&] { return local_.set_cursor_pos(point); });
}

// The exported state has the cursor's position but no clip rectangle, so another process sees
// where the cursor ends up and not the limits set here.
bool SharedFileDesktop::clip_cursor(const std::optional<WindowRect>& rect) {
  return with_state([&] { return local_.clip_cursor(rect); });
}

bool SharedFileDesktop::track_mouse_leave(WindowHandle window) {
  return with_state([&] { return local_.track_mouse_leave(window); });
}

// Not part of the exported state: awareness belongs to one process, while the DPI of each window
// is shared.
bool SharedFileDesktop::set_process_dpi_awareness_context(std::intptr_t context) {
  return with_state([&] { return local_.set_process_dpi_awareness_context(context); });
}

std::uint32_t SharedFileDesktop::dpi_for_window(WindowHandle window) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.dpi_for_window(window); });
}

// Clipboard contents and the open state are not exported, so this clipboard serves the windows of
// one process. The file lock is held for the length of each call, not from open to close.
bool SharedFileDesktop::open_clipboard(WindowHandle window) {
  return with_state([&] { return local_.open_clipboard(window); });
}

bool SharedFileDesktop::close_clipboard() {
  return with_state([&] { return local_.close_clipboard(); });
}

bool SharedFileDesktop::empty_clipboard() {
  return with_state([&] { return local_.empty_clipboard(); });
}

std::uintptr_t SharedFileDesktop::set_clipboard_data(std::uint32_t format, std::uintptr_t block) {
  return with_state([&] { return local_.set_clipboard_data(format, block); });
}

std::uintptr_t SharedFileDesktop::get_clipboard_data(std::uint32_t format) {
  return with_state([&] { return local_.get_clipboard_data(format); });
}

std::uintptr_t SharedFileDesktop::global_alloc(std::uint32_t flags, std::size_t bytes) {
  return with_state([&] { return local_.global_alloc(flags, bytes); });
}

// The pointer is an address in this process. Writing through it later touches neither the file nor
// the lock, since memory blocks are not exported.
void* SharedFileDesktop::global_lock(std::uintptr_t block) {
  return with_state([&] { return local_.global_lock(block); });
}

bool SharedFileDesktop::global_unlock(std::uintptr_t block) {
  return with_state([&] { return local_.global_unlock(block); });
}

std::size_t SharedFileDesktop::global_size(std::uintptr_t block) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.global_size(block); });
}

std::uintptr_t SharedFileDesktop::global_free(std::uintptr_t block) {
  return with_state([&] { return local_.global_free(block); });
}

// IME state stays with the process that holds the window. Imports keep it by handle, so a
// composition is not lost when another process writes the file. The messages it posts do go
// through the shared queue.
std::uintptr_t SharedFileDesktop::imm_get_context(WindowHandle window) {
  return with_state([&] { return local_.imm_get_context(window); });
}

bool SharedFileDesktop::imm_release_context(WindowHandle window, std::uintptr_t context) {
  return with_state([&] { return local_.imm_release_context(window, context); });
}

bool SharedFileDesktop::imm_set_composition_window(std::uintptr_t context, std::uint32_t style, Point position) {
  return with_state([&] { return local_.imm_set_composition_window(context, style, position); });
}

bool SharedFileDesktop::imm_set_candidate_window(std::uintptr_t context, std::uint32_t index, std::uint32_t style, Point position, const WindowRect& exclude) {
  return with_state([&] { return local_.imm_set_candidate_window(context, index, style, position, exclude); });
}

std::int32_t SharedFileDesktop::imm_get_composition_string(std::uintptr_t context, std::uint32_t index, void* buffer, std::uint32_t bytes) {
  return with_state([&] { return local_.imm_get_composition_string(context, index, buffer, bytes); });
}

std::int16_t SharedFileDesktop::async_key_state(int virtual_key) {
  // What changes is only this process's own "pressed since" mark.
  return with_state<false>([&] { return local_.async_key_state(virtual_key); });
}

// Unlike async_key_state(), this one is const and leaves no mark behind. The key table it draws on
// is shared, so keys injected by another process count as well.
std::int16_t SharedFileDesktop::key_state(int virtual_key) const {
  return const_cast<SharedFileDesktop*>(this)->with_state<false>([&] { return local_.key_state(virtual_key); });
}

// Changes the shared key table and may post to the foreground window's thread, so both the key
// state and the message reach a window of another process.
WindowHandle SharedFileDesktop::inject_key(int virtual_key, bool down) {
  return with_state([&] { return local_.inject_key(virtual_key, down); });
}

bool SharedFileDesktop::imm_notify_ime(std::uintptr_t context, std::uint32_t action, std::uint32_t index, std::uint32_t value) {
  return with_state([&] { return local_.imm_notify_ime(context, action, index, value); });
}
}  // namespace Brask::Platform
