// Desktop: top-level windows (owner process and thread, class, title, rect,
// visible / minimised / tool-window, owner window), integer window properties
// by name (SetPropW / GetPropW / RemovePropW), the foreground window, posted
// close requests, and system cursors (LoadCursorW / SetCursor / GetCursor).
// `FakeDesktop` is the in-process desktop for tests and local runs; a backend
// for a real display comes with the overlay. All calls are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brask::Platform {

using WindowHandle = std::uintptr_t;  // 0 = no window
using CursorHandle = std::uintptr_t;  // 0 = no cursor

// System cursor ids for load_cursor.
inline constexpr std::uint32_t kCursorArrow = 32512;
inline constexpr std::uint32_t kCursorTextBeam = 32513;
inline constexpr std::uint32_t kCursorCross = 32515;
inline constexpr std::uint32_t kCursorDiagonalResize = 32642;  // north-west to south-east
inline constexpr std::uint32_t kCursorMove = 32646;
inline constexpr std::uint32_t kCursorUnavailable = 32648;
inline constexpr std::uint32_t kCursorHand = 32649;

struct WindowRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowInfo {
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
  std::u16string class_name;
  std::u16string title;
  WindowRect rect;
  bool visible = false;
  bool minimised = false;
  bool tool_window = false;
  WindowHandle owner = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual WindowHandle create_window(const WindowInfo& info) = 0;
  virtual bool destroy_window(WindowHandle window) = 0;
  // Top-level windows, front to back (EnumWindows order).
  virtual std::vector<WindowHandle> windows() const = 0;
  virtual bool is_window(WindowHandle window) const = 0;
  virtual std::optional<WindowInfo> window_info(WindowHandle window) const = 0;

  virtual bool set_visible(WindowHandle window, bool visible) = 0;
  virtual bool set_minimised(WindowHandle window, bool minimised) = 0;
  virtual bool set_rect(WindowHandle window, const WindowRect& rect) = 0;
  virtual bool set_title(WindowHandle window, std::u16string_view title) = 0;
  // Owner must be another existing window, or 0 to clear.
  virtual bool set_owner(WindowHandle window, WindowHandle owner) = 0;

  // Window properties: names compare case-insensitively; a missing property
  // reads as 0; remove returns the old value (0 when there was none).
  virtual bool set_property(WindowHandle window, std::u16string_view name, std::intptr_t value) = 0;
  virtual std::intptr_t get_property(WindowHandle window, std::u16string_view name) const = 0;
  virtual std::intptr_t remove_property(WindowHandle window, std::u16string_view name) = 0;

  // 0 when no window is in front.
  virtual WindowHandle foreground_window() const = 0;
  virtual bool set_foreground_window(WindowHandle window) = 0;
  // PostMessage(WM_CLOSE): queued for the window's owner to handle.
  virtual bool post_close(WindowHandle window) = 0;

  // 0 for an id that is not a known system cursor.
  virtual CursorHandle load_cursor(std::uint32_t cursor_id) = 0;
  // Returns the previous cursor.
  virtual CursorHandle set_cursor(CursorHandle cursor) = 0;
  virtual CursorHandle current_cursor() const = 0;
};

class FakeDesktop final : public Desktop {
 public:
  WindowHandle create_window(const WindowInfo& info) override;
  bool destroy_window(WindowHandle window) override;
  std::vector<WindowHandle> windows() const override;
  bool is_window(WindowHandle window) const override;
  std::optional<WindowInfo> window_info(WindowHandle window) const override;
  bool set_visible(WindowHandle window, bool visible) override;
  bool set_minimised(WindowHandle window, bool minimised) override;
  bool set_rect(WindowHandle window, const WindowRect& rect) override;
  bool set_title(WindowHandle window, std::u16string_view title) override;
  bool set_owner(WindowHandle window, WindowHandle owner) override;
  bool set_property(WindowHandle window, std::u16string_view name, std::intptr_t value) override;
  std::intptr_t get_property(WindowHandle window, std::u16string_view name) const override;
  std::intptr_t remove_property(WindowHandle window, std::u16string_view name) override;
  WindowHandle foreground_window() const override;
  bool set_foreground_window(WindowHandle window) override;
  bool post_close(WindowHandle window) override;
  CursorHandle load_cursor(std::uint32_t cursor_id) override;
  CursorHandle set_cursor(CursorHandle cursor) override;
  CursorHandle current_cursor() const override;

  // Test controls.
  // Close requests posted to the window since the last call.
  std::size_t take_close_requests(WindowHandle window);
  // The system cursor id behind a handle, or 0.
  static std::uint32_t cursor_id_of(CursorHandle cursor);
  std::uint64_t set_cursor_calls() const;
  // Makes every set_property fail, as SetPropW does under memory pressure.
  void fail_set_property(bool fail);

 private:
  struct Window {
    WindowInfo info;
    std::map<std::u16string, std::intptr_t> properties;  // by case-folded name
    std::size_t close_requests = 0;
  };
  Window* find(WindowHandle window);
  const Window* find(WindowHandle window) const;

  mutable std::mutex mutex_;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> z_order_;  // front first
  WindowHandle next_handle_ = 0x10010;
  WindowHandle foreground_ = 0;
  CursorHandle cursor_ = 0;
  std::uint64_t set_cursor_calls_ = 0;
  bool fail_set_property_ = false;
};

}  // namespace Brask::Platform
