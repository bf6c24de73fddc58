#include "platform/win32/desktop.h"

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

std::u16string fold_name(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return out;
}

}  // namespace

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
  if (info.owner != 0 && !find(info.owner)) return 0;
  WindowHandle handle = next_handle_;
  next_handle_ += 0x10;
  windows_[handle].info = info;
  z_order_.insert(z_order_.begin(), handle);
  return handle;
}

bool FakeDesktop::destroy_window(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (!windows_.erase(window)) return false;
  std::erase(z_order_, window);
  if (foreground_ == window) foreground_ = 0;
  for (auto& [handle, w] : windows_) {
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
  return true;
}

bool FakeDesktop::set_rect(WindowHandle window, const WindowRect& rect) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  w->info.rect = rect;
  return true;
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
  foreground_ = window;
  if (window != 0) {
    std::erase(z_order_, window);
    z_order_.insert(z_order_.begin(), window);
  }
  return true;
}

bool FakeDesktop::post_close(WindowHandle window) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  ++w->close_requests;
  return true;
}

CursorHandle FakeDesktop::load_cursor(std::uint32_t cursor_id) {
  if (std::find(kSystemCursors.begin(), kSystemCursors.end(), cursor_id) == kSystemCursors.end()) return 0;
  return kCursorHandleBase + cursor_id;
}

CursorHandle FakeDesktop::set_cursor(CursorHandle cursor) {
  std::lock_guard lock(mutex_);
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
  return w ? std::exchange(w->close_requests, 0) : 0;
}

std::uint32_t FakeDesktop::cursor_id_of(CursorHandle cursor) {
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
