/*
 * Models a window system in memory: a map from handles to windows, a front-to-back z-order, and
 * single values for foreground, capture and cursor. Calls that touch this state take mutex_ and
 * then look the window up, and an unknown handle yields false, 0 or nullopt. find and the helpers
 * ending in _locked rely on the caller holding mutex_, which is not recursive. destroy_window
 * releases it midway so that a window procedure can call back into the desktop.
 */
#include "platform/win32/desktop.h"

#include "platform/win32/platform_types.h"
#include "platform/win32/process.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Brask::Platform {
namespace {

constexpr std::array<std::uint32_t, 7> kSystemCursors = {
    kCursorArrow, kCursorTextBeam,    kCursorCross, kCursorDiagonalResize,
    kCursorMove,  kCursorUnavailable, kCursorHand};
// Cursor handles of the fake are this base plus the id, so tests can read them.
constexpr CursorHandle kCursorHandleBase = 0x7F000000;

// Folds only ASCII a to z, so "Volume" and "VOLUME" give one key while accented letters keep their
// case. Class and property names must go through here on both storing and lookup.
std::u16string fold_name(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return out;
}

}  // namespace

// The caller must hold mutex_. The pointer stays good while other windows come and go, since map
// nodes do not move, but not past the erase of this window.
FakeDesktop::Window* FakeDesktop::find(WindowHandle window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeDesktop::Window* FakeDesktop::find(WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowHandle FakeDesktop::create_window(const WindowInfo& info) {
  std::lock_guard lock(mutex_);
  // Owner 0 means none; any other owner must already exist, or no window is made.
  if (info.owner != 0 && !find(info.owner)) return 0;
  WindowHandle handle = next_handle_;
  next_handle_ += 0x10;
  windows_[handle].info = info;
  // The new window goes to the front of the z-order but does not become the foreground window.
  z_order_.insert(z_order_.begin(), handle);
  return handle;
}

// Works in two locked stages with the procedure's messages sent between them, so state read in the
// first stage may have changed by the second.
bool FakeDesktop::destroy_window(WindowHandle window) {
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    const Window* w = find(window);
    if (!w) return false;
    procedure = w->procedure;
  }
  // Called without the lock, or a procedure that calls the desktop would deadlock. The window is
  // still in the map, so the procedure can query it during both messages.
  if (procedure) {
    procedure(window, WM_DESTROY, 0, 0);
    procedure(window, WM_NCDESTROY, 0, 0);
  }
  std::lock_guard lock(mutex_);
  // The procedure may have destroyed the window itself while the lock was free; then the erase
  // finds nothing and the cleanup has already been done.
  if (!windows_.erase(window)) return false;
  std::erase(z_order_, window);
  if (foreground_ == window) foreground_ = 0;
  if (capture_ == window) capture_ = 0;
  if (mouse_leave_window_ == window) mouse_leave_window_ = 0;
  if (clipboard_open_ == window) clipboard_open_ = 0;
  for (auto& [id, t] : threads_) {
    if (t.active == window) t.active = 0;
    if (t.focus == window) t.focus = 0;
  }
  for (auto& [handle, w] : windows_) {
    // Owned windows outlive their owner here and become unowned, so that no link to a dead handle
    // remains.
    if (w.info.owner == window) w.info.owner = 0;
  }
  return true;
}

std::vector<WindowHandle> FakeDesktop::windows() const {
  std::lock_guard lock(mutex_);
  return z_order_;
}

bool FakeDesktop::is_window(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  return find(window) != nullptr;
}

std::optional<WindowInfo> FakeDesktop::window_info(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return std::nullopt;
  return w->info;
}

bool FakeDesktop::set_visible(WindowHandle window, bool visible) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  w->info.visible = visible;
  return true;
}

bool FakeDesktop::set_minimised(WindowHandle window, bool minimised) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  w->info.minimised = minimised;
  // Owned windows hide with their owner and come back when it is restored.
  for (auto& [handle, owned] : windows_) {
    if (owned.info.owner != window) continue;
    // Only windows this call hides are marked, so one that was already hidden stays hidden when
    // the owner is restored. Only windows owned directly are touched, not those owned by them in
    // turn.
    if (minimised && owned.info.visible) {
      owned.info.visible = false;
      owned.hidden_by_owner = true;
    } else if (!minimised && owned.hidden_by_owner) {
      owned.info.visible = true;
      owned.hidden_by_owner = false;
    }
  }
  return true;
}

namespace {

// Moves the client area with the window, keeping its insets.
void move_window_rect(WindowInfo& info, const WindowRect& rect) {
  if (info.client) {
    const WindowRect& old = info.rect;
    WindowRect& c = *info.client;
    // Each client edge keeps its distance from the matching window edge. With window (0, 0, 100,
    // 100) and client (10, 20, 90, 90), a move to (50, 50, 250, 150) gives client (60, 70, 240,
    // 140).
    c = WindowRect{rect.left + (c.left - old.left), rect.top + (c.top - old.top),
                   rect.right - (old.right - c.right), rect.bottom - (old.bottom - c.bottom)};
    // A window smaller than its insets would turn the client area inside out; it collapses to zero
    // size instead.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
  }
  // Stored last, because old refers to this same rect and the insets above are measured from it.
  info.rect = rect;
}

// Area shared by two rects, or 0 when they are apart or only touch. The sums are 64-bit so that
// large coordinates do not overflow.
std::int64_t overlap(const WindowRect& a, const WindowRect& b) {
  const std::int64_t w = std::int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the rects' centres (doubled coordinates).
std::int64_t centre_distance(const WindowRect& a, const WindowRect& b) {
  // Adding both edges gives twice the centre without losing a half to rounding. Every distance is
  // scaled alike, so comparisons still hold.
  const std::int64_t dx = (std::int64_t(a.left) + a.right) - (std::int64_t(b.left) + b.right);
  const std::int64_t dy = (std::int64_t(a.top) + a.bottom) - (std::int64_t(b.top) + b.bottom);
  return dx * dx + dy * dy;
}

}  // namespace

bool FakeDesktop::set_rect(WindowHandle window, const WindowRect& rect) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  move_window_rect(w->info, rect);
  return true;
}

std::uint32_t FakeDesktop::register_window_class(std::u16string_view name) {
  std::lock_guard lock(mutex_);
  if (name.empty()) return kErrorInvalidParameter;
  return classes_.insert(fold_name(name)).second ? kErrorSuccess : kErrorClassAlreadyExists;
}

std::uint32_t FakeDesktop::unregister_window_class(std::u16string_view name) {
  std::lock_guard lock(mutex_);
  const std::u16string key = fold_name(name);
  if (!classes_.count(key)) return kErrorClassDoesNotExist;
  for (const auto& [handle, w] : windows_) {
    // Only a window with a procedure keeps its class in use; one without a procedure does not
    // block removal, even under the same class name.
    if (w.procedure && fold_name(w.info.class_name) == key) return kErrorClassHasWindows;
  }
  classes_.erase(key);
  // Both stores are keyed by the folded name and are cleared together, so no record outlives its
  // registration.
  class_records_.erase(key);
  return kErrorSuccess;
}

std::optional<WindowRect> FakeDesktop::client_rect(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return std::nullopt;
  return w->info.client.value_or(w->info.rect);
}

std::uint32_t FakeDesktop::window_style(WindowHandle window, bool extended) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return 0;
  return extended ? w->info.ex_style : w->info.style;
}

bool FakeDesktop::set_window_style(WindowHandle window, bool extended, std::uint32_t style) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  (extended ? w->info.ex_style : w->info.style) = style;
  // tool_window repeats one bit of the extended style and must follow it, or window_info would
  // contradict window_style.
  if (extended) w->info.tool_window = (style & kExStyleToolWindow) != 0;
  return true;
}

bool FakeDesktop::show_window(WindowHandle window, ShowCommand command) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  w->info.visible = command != ShowCommand::kHide;
  if (command == ShowCommand::kShow) {
    w->info.minimised = false;
    activate_locked(window);
  } else if (command == ShowCommand::kHide && foreground_ == window) {
    // Hiding the front window leaves no foreground window; no other window is promoted in its
    // place.
    foreground_ = 0;
  }
  return true;
}

bool FakeDesktop::set_window_pos(WindowHandle window, const WindowRect& rect, bool to_top) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  move_window_rect(w->info, rect);
  if (to_top) raise_locked(window);
  return true;
}

std::optional<WindowRect> FakeDesktop::monitor_rect(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w || monitors_.empty()) return std::nullopt;
  const WindowRect& r = w->info.rect;
  const WindowRect* best = &monitors_.front();
  for (const auto& m : monitors_) {
    // The larger overlap wins; the distance between centres decides only when neither monitor
    // overlaps the window, and a tie keeps the earlier monitor. For a window (1900, 0, 2000, 100)
    // across monitors that meet at x = 1920, the left one gets 20 * 100 = 2000 and the right one
    // 80 * 100 = 8000, so the right one is returned.
    if (overlap(m, r) > overlap(*best, r) ||
        (overlap(m, r) == overlap(*best, r) && overlap(m, r) == 0 && centre_distance(m, r) < centre_distance(*best, r)))
      best = &m;
  }
  return *best;
}

WindowHandle FakeDesktop::set_capture(WindowHandle window) {
  std::lock_guard lock(mutex_);
  // An unknown handle leaves the present capture in place.
  if (!find(window)) return 0;
  return std::exchange(capture_, window);
}

WindowHandle FakeDesktop::capture() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

bool FakeDesktop::release_capture() {
  std::lock_guard lock(mutex_);
  capture_ = 0;
  return true;
}

int FakeDesktop::show_cursor(bool show) {
  std::lock_guard lock(mutex_);
  // Calls must balance: from 0, two hides give -1 and then -2, and it takes two shows to reach 0
  // again.
  return show ? ++cursor_count_ : --cursor_count_;
}

void FakeDesktop::set_monitors(std::vector<WindowRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

bool FakeDesktop::set_title(WindowHandle window, std::u16string_view title) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  w->info.title = title;
  return true;
}

bool FakeDesktop::set_owner(WindowHandle window, WindowHandle owner) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w || owner == window || (owner != 0 && !find(owner))) return false;
  w->info.owner = owner;
  // The new link may join a window to an owner that lies above it, so the z-order is put right
  // before the lock is released.
  keep_owned_above_locked();
  return true;
}

bool FakeDesktop::set_property(WindowHandle window, std::u16string_view name, std::intptr_t value) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w || name.empty() || fail_set_property_) return false;
  w->properties[fold_name(name)] = value;
  return true;
}

std::intptr_t FakeDesktop::get_property(WindowHandle window, std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return 0;
  auto it = w->properties.find(fold_name(name));
  // A missing property and one stored as 0 read the same.
  return it == w->properties.end() ? 0 : it->second;
}

std::intptr_t FakeDesktop::remove_property(WindowHandle window, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return 0;
  auto it = w->properties.find(fold_name(name));
  if (it == w->properties.end()) return 0;
  std::intptr_t old = it->second;
  w->properties.erase(it);
  return old;
}

WindowHandle FakeDesktop::foreground_window() const {
  std::lock_guard lock(mutex_);
  return foreground_;
}

bool FakeDesktop::set_foreground_window(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (window != 0 && !find(window)) return false;
  // The lock matters only while some window is in front. The calling thread must then be that
  // window's thread or attached to it, and this also holds for clearing the foreground with 0.
  if (foreground_locked_ && foreground_ != 0) {
    const Window* front = find(foreground_);
    const std::uint32_t caller = current_thread_id();
    if (front && front->info.thread_id != caller && !attached_locked(caller, front->info.thread_id)) return false;
  }
  if (window == 0) {
    foreground_ = 0;
    return true;
  }
  activate_locked(window);
  return true;
}

bool FakeDesktop::post_close(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  // Only counted: the window procedure gets no message from this call, and take_close_requests
  // hands out the count.
  ++w->close_requests;
  return true;
}

CursorHandle FakeDesktop::load_cursor(std::uint32_t cursor_id) {
  if (std::find(kSystemCursors.begin(), kSystemCursors.end(), cursor_id) == kSystemCursors.end()) return 0;
  // The arrow, id 32512 (0x7F00), becomes handle 0x7F007F00, which cursor_id_of turns back into
  // the id.
  return kCursorHandleBase + cursor_id;
}

CursorHandle FakeDesktop::set_cursor(CursorHandle cursor) {
  std::lock_guard lock(mutex_);
  // Counts calls, including those that set the same cursor again.
  ++set_cursor_calls_;
  return std::exchange(cursor_, cursor);
}

CursorHandle FakeDesktop::current_cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::size_t FakeDesktop::take_close_requests(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  // Reads and zeroes the count under one lock, so a request posted meanwhile lands in the next
  // call's count.
  return w ? std::exchange(w->close_requests, 0) : 0;
}

std::uint32_t FakeDesktop::cursor_id_of(CursorHandle cursor) {
  // Checked before the subtraction, which is unsigned and would wrap for a smaller handle.
  if (cursor <= kCursorHandleBase) return 0;
  auto id = std::uint32_t(cursor - kCursorHandleBase);
  return std::find(kSystemCursors.begin(), kSystemCursors.end(), id) == kSystemCursors.end() ? 0 : id;
}

std::uint64_t FakeDesktop::set_cursor_calls() const {
  std::lock_guard lock(mutex_);
  return set_cursor_calls_;
}

void FakeDesktop::fail_set_property(bool fail) {
  std::lock_guard lock(mutex_);
  fail_set_property_ = fail;
}

}  // namespace Brask::Platform
