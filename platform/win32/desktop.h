// Desktop: top-level windows (owner process and thread, class, title, rect,
// visible / minimised / tool-window, owner window), integer window properties
// by name (SetPropW / GetPropW / RemovePropW), the foreground window, posted
// close requests, and system cursors (LoadCursorW / SetCursor / GetCursor).
// Windows made with create_window_ex have a window procedure: the desktop
// sends them the messages Windows sends itself (WM_NCCREATE with the creation
// parameter, WM_SIZE, WM_NCHITTEST, WM_MOUSEACTIVATE, WM_SETCURSOR,
// WM_DPICHANGED, WM_NCDESTROY) and posts input into per-thread queues, routed
// as Windows routes it. `FakeDesktop` is the headless desktop for tests and
// local runs; `desktop()` is the process's one. All calls are thread-safe;
// window procedures run without the desktop's lock held.
#pragma once

#include <functional>
#include <cstddef>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/key_state.h"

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

// Window style bits the system reads or changes (GWL_STYLE, GWL_EXSTYLE).
inline constexpr std::uint32_t kStylePopup = 0x80000000u;           // WS_POPUP
inline constexpr std::uint32_t kStyleOverlappedWindow = 0x00CF0000u; // WS_OVERLAPPEDWINDOW
inline constexpr std::uint32_t kExStyleToolWindow = 0x00000080u;     // WS_EX_TOOLWINDOW
inline constexpr std::uint32_t kStyleVisible = 0x10000000u;         // WS_VISIBLE
inline constexpr std::uint32_t kStyleDisabled = 0x08000000u;        // WS_DISABLED
inline constexpr std::uint32_t kExStyleTransparent = 0x00000020u;   // WS_EX_TRANSPARENT
inline constexpr std::uint32_t kExStyleLayered = 0x00080000u;       // WS_EX_LAYERED
inline constexpr std::uint32_t kExStyleNoRedirectionBitmap = 0x00200000u;  // WS_EX_NOREDIRECTIONBITMAP
inline constexpr std::uint32_t kExStyleNoActivate = 0x08000000u;    // WS_EX_NOACTIVATE

// Window messages.
inline constexpr std::uint32_t WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_SIZE = 0x0005,
                               WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
                               WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014,
                               WM_SETCURSOR = 0x0020, WM_MOUSEACTIVATE = 0x0021, WM_NCCREATE = 0x0081,
                               WM_NCDESTROY = 0x0082, WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084,
                               WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
                               WM_IME_STARTCOMPOSITION = 0x010D, WM_IME_ENDCOMPOSITION = 0x010E,
                               WM_IME_COMPOSITION = 0x010F, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
                               WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204,
                               WM_RBUTTONUP = 0x0205, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
                               WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_IME_CHAR = 0x0286,
                               WM_IME_REQUEST = 0x0288, WM_MOUSELEAVE = 0x02A3, WM_DPICHANGED = 0x02E0;
// WM_NCHITTEST and WM_MOUSEACTIVATE results.
inline constexpr std::intptr_t HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1;
inline constexpr std::intptr_t MA_ACTIVATE = 1, MA_ACTIVATEANDEAT = 2, MA_NOACTIVATE = 3, MA_NOACTIVATEANDEAT = 4;
// SetWindowPos flags.
inline constexpr std::uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOACTIVATE = 0x10,
                               SWP_FRAMECHANGED = 0x20, SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80,
                               SWP_NOOWNERZORDER = 0x200;
// GetWindowLongPtrW / SetWindowLongPtrW indices.
inline constexpr int GWLP_HWNDPARENT = -8, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21;
inline constexpr std::uint32_t PM_NOREMOVE = 0x0;
inline constexpr std::uint32_t PM_REMOVE = 0x1;
inline constexpr std::uint32_t TME_LEAVE = 0x2;
inline constexpr std::uint32_t CF_UNICODETEXT = 13;
inline constexpr std::uint32_t GMEM_FIXED = 0x0;
// IMM: composition and candidate forms, composition string indices, notify.
inline constexpr std::uint32_t CFS_POINT = 0x2, CFS_FORCE_POSITION = 0x20, CFS_EXCLUDE = 0x80;
inline constexpr std::uint32_t GCS_COMPSTR = 0x8, GCS_CURSORPOS = 0x80, GCS_RESULTSTR = 0x800,
                               CS_NOMOVECARET = 0x4000;
inline constexpr std::uint32_t NI_COMPOSITIONSTR = 0x15, CPS_COMPLETE = 0x1, CPS_CANCEL = 0x4;
inline constexpr std::int32_t IMM_ERROR_NODATA = -1, IMM_ERROR_GENERAL = -2;
// SetProcessDpiAwarenessContext.
inline constexpr std::intptr_t DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = -4;
inline constexpr std::uint32_t kErrorCannotFindWindowClass = 1407;
inline constexpr std::uint32_t kErrorClassHasWindows = 1412;
// A thread's posted-message queue holds at most this many (Windows' default
// quota); PostMessage fails beyond it.
inline constexpr std::size_t kMaxPostedMessages = 10000;
inline constexpr int kMaxVirtualKey = 255;

constexpr std::intptr_t make_lparam(std::int32_t low, std::int32_t high) {
  return std::intptr_t(std::int32_t(std::uint32_t(std::uint16_t(low)) | (std::uint32_t(std::uint16_t(high)) << 16)));
}
constexpr std::int16_t low_word(std::uintptr_t v) { return std::int16_t(std::uint16_t(v & 0xFFFF)); }
constexpr std::int16_t high_word(std::uintptr_t v) { return std::int16_t(std::uint16_t((v >> 16) & 0xFFFF)); }

using WindowProcedure = std::intptr_t (*)(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                                          std::intptr_t lparam);

struct WindowMessage {
  std::uintptr_t window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

// WNDCLASSEXW as the desktop keeps it.
struct WindowClass {
  std::u16string name;
  std::uint32_t style = 0;
  WindowProcedure procedure = nullptr;
  std::uintptr_t instance = 0;
  std::uintptr_t cursor = 0;
};
inline constexpr std::uint32_t CS_VREDRAW = 0x1, CS_HREDRAW = 0x2;

// CreateWindowExW's arguments. WM_NCCREATE and WM_CREATE get a pointer to a
// `CreateStruct` whose first member is `create_param` (lpCreateParams).
struct CreateWindowParams {
  std::uint32_t ex_style = 0;
  std::u16string class_name;
  std::u16string title;
  std::uint32_t style = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::uintptr_t owner = 0;
  std::uintptr_t instance = 0;
  void* create_param = nullptr;
};
struct CreateStruct {
  void* create_param = nullptr;
  std::uintptr_t instance = 0;
  std::int32_t height = 0, width = 0, y = 0, x = 0;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
};

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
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
  // The client area in screen coordinates; none means the whole rect (a
  // borderless popup). It keeps its insets when the window moves.
  std::optional<WindowRect> client;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
};

// RegisterClassExW of a name this process already registered.
inline constexpr std::uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr std::uint32_t kErrorClassDoesNotExist = 1411;

enum class ShowCommand { kHide, kShow, kShowNoActivate };  // SW_HIDE, SW_SHOW, SW_SHOWNOACTIVATE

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

  // RegisterClassExW / UnregisterClassW by name (case-insensitive):
  // kErrorClassAlreadyExists, kErrorClassDoesNotExist.
  virtual std::uint32_t register_window_class(std::u16string_view name) = 0;
  virtual std::uint32_t unregister_window_class(std::u16string_view name) = 0;
  // GetClientRect with ClientToScreen: the client area on the screen.
  virtual std::optional<WindowRect> client_rect(WindowHandle window) const = 0;
  // GetWindowLongPtrW / SetWindowLongPtrW of GWL_STYLE or GWL_EXSTYLE (0 for
  // no window).
  virtual std::uint32_t window_style(WindowHandle window, bool extended) const = 0;
  virtual bool set_window_style(WindowHandle window, bool extended, std::uint32_t style) = 0;
  // ShowWindow: kShow also makes the window the foreground window (it is
  // activated); kShowNoActivate leaves the foreground as it is.
  virtual bool show_window(WindowHandle window, ShowCommand command) = 0;
  // SetWindowPos with a new rect; `to_top` puts it at the top of the z-order
  // (HWND_TOP), else the z-order stays (SWP_NOZORDER). Never activates.
  virtual bool set_window_pos(WindowHandle window, const WindowRect& rect, bool to_top) = 0;
  // MonitorFromWindow(MONITOR_DEFAULTTONEAREST) with GetMonitorInfoW: the full
  // rectangle of the monitor nearest to the window.
  virtual std::optional<WindowRect> monitor_rect(WindowHandle window) const = 0;
  // SetCapture (returns the previous capture window), GetCapture,
  // ReleaseCapture.
  virtual WindowHandle set_capture(WindowHandle window) = 0;
  virtual WindowHandle capture() const = 0;
  virtual bool release_capture() = 0;
  // ShowCursor: raises or lowers the display counter and returns its new
  // value; the cursor shows while the counter is 0 or more (it starts at 0).
  virtual int show_cursor(bool show) = 0;

  // RegisterClassExW: the class atom, or 0 with *error set.
  virtual std::uint16_t register_class_ex(const WindowClass& window_class, std::uint32_t* error) = 0;
  // CreateWindowExW of a registered class, on the calling thread: sends
  // WM_NCCREATE (0 from the procedure fails the creation, after
  // WM_NCDESTROY) and WM_CREATE. 0 with *error set on failure.
  virtual WindowHandle create_window_ex(const CreateWindowParams& params, std::uint32_t* error) = 0;
  virtual std::intptr_t get_window_long_ptr(WindowHandle window, int index) const = 0;
  // Returns the previous value; GWLP_HWNDPARENT sets the owner.
  virtual std::intptr_t set_window_long_ptr(WindowHandle window, int index, std::intptr_t value) = 0;
  // EnableWindow: returns whether the window was disabled before.
  virtual bool enable_window(WindowHandle window, bool enable) = 0;
  virtual bool is_window_enabled(WindowHandle window) const = 0;
  // SetWindowPos with Windows' flags; `insert_after` 0 is HWND_TOP. Owned
  // windows stay above their owner. Without SWP_NOACTIVATE the window is
  // activated.
  virtual bool set_window_pos_ex(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height, std::uint32_t flags) = 0;

  // Messages. post_message to window 0 posts to the calling thread.
  virtual bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam) = 0;
  virtual void post_quit_message(int exit_code) = 0;
  // PeekMessageW of any window and message of the calling thread.
  virtual bool peek_message(WindowMessage& out, std::uint32_t remove) = 0;
  virtual bool translate_message(const WindowMessage& message) = 0;
  virtual std::intptr_t dispatch_message(const WindowMessage& message) = 0;
  virtual std::intptr_t send_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam) = 0;
  virtual std::intptr_t def_window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam) = 0;

  // Focus and activation, per thread as on Windows: set_focus and
  // set_active_window act only on windows of the calling thread or of a
  // thread attached to it (AttachThreadInput); both return the previous one.
  virtual WindowHandle set_focus(WindowHandle window) = 0;
  virtual WindowHandle focus() const = 0;
  virtual WindowHandle set_active_window(WindowHandle window) = 0;
  virtual WindowHandle active_window() const = 0;
  virtual bool bring_window_to_top(WindowHandle window) = 0;
  virtual bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread, bool attach) = 0;

  // Cursor position and clipping, screen coordinates.
  virtual Point cursor_pos() const = 0;
  virtual bool set_cursor_pos(Point point) = 0;
  // ClipCursor: none frees the cursor.
  virtual bool clip_cursor(const std::optional<WindowRect>& rect) = 0;
  // TrackMouseEvent(TME_LEAVE): WM_MOUSELEAVE is posted once the cursor
  // leaves the window (at once when it is outside already).
  virtual bool track_mouse_leave(WindowHandle window) = 0;

  // DPI: awareness is set once per process; windows report 96 by default.
  virtual bool set_process_dpi_awareness_context(std::intptr_t context) = 0;
  virtual std::uint32_t dpi_for_window(WindowHandle window) const = 0;

  // Clipboard and the global memory it carries.
  virtual bool open_clipboard(WindowHandle window) = 0;
  virtual bool close_clipboard() = 0;
  virtual bool empty_clipboard() = 0;
  // Takes the block over; 0 when the clipboard is not open.
  virtual std::uintptr_t set_clipboard_data(std::uint32_t format, std::uintptr_t block) = 0;
  virtual std::uintptr_t get_clipboard_data(std::uint32_t format) = 0;
  virtual std::uintptr_t global_alloc(std::uint32_t flags, std::size_t bytes) = 0;
  virtual void* global_lock(std::uintptr_t block) = 0;
  virtual bool global_unlock(std::uintptr_t block) = 0;
  virtual std::size_t global_size(std::uintptr_t block) const = 0;
  // GlobalFree: 0 on success, the block itself on failure (a block the
  // clipboard owns cannot be freed by the program).
  virtual std::uintptr_t global_free(std::uintptr_t block) = 0;

  // IMM, per window.
  virtual std::uintptr_t imm_get_context(WindowHandle window) = 0;
  virtual bool imm_release_context(WindowHandle window, std::uintptr_t context) = 0;
  virtual bool imm_set_composition_window(std::uintptr_t context, std::uint32_t style, Point position) = 0;
  virtual bool imm_set_candidate_window(std::uintptr_t context, std::uint32_t index, std::uint32_t style,
                                        Point position, const WindowRect& exclude) = 0;
  // ImmGetCompositionStringW: for GCS_COMPSTR and GCS_RESULTSTR the length in
  // bytes (copying at most `bytes`); for GCS_CURSORPOS the cursor in UTF-16
  // units.
  virtual std::int32_t imm_get_composition_string(std::uintptr_t context, std::uint32_t index, void* buffer,
                                                  std::uint32_t bytes) = 0;
  virtual bool imm_notify_ime(std::uintptr_t context, std::uint32_t action, std::uint32_t index,
                              std::uint32_t value) = 0;

  // The keyboard, as GetAsyncKeyState and GetKeyState see it (key_state.h
  // gives the bits); the desktop's input changes it. The pressed-since-query
  // bit is kept per process.
  virtual std::int16_t async_key_state(int virtual_key) = 0;
  virtual std::int16_t key_state(int virtual_key) const = 0;
  // The user presses or releases a key: the keyboard's state changes and
  // WM_KEYDOWN / WM_KEYUP goes to the focus window of the foreground thread.
  // Returns that window, or 0.
  virtual WindowHandle inject_key(int virtual_key, bool down) = 0;
};

// What the scripted IME of a window holds, and where its windows were put.
struct ImeState {
  std::u16string composition;
  std::u16string result;
  std::int32_t cursor = 0;
  std::uint32_t composition_style = 0;
  Point composition_position;
  std::uint32_t candidate_style = 0;
  Point candidate_position;
  WindowRect candidate_exclude;
  std::vector<std::uint32_t> notifications;  // each ImmNotifyIME as action << 16 | index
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
  std::uint32_t register_window_class(std::u16string_view name) override;
  std::uint32_t unregister_window_class(std::u16string_view name) override;
  std::optional<WindowRect> client_rect(WindowHandle window) const override;
  std::uint32_t window_style(WindowHandle window, bool extended) const override;
  bool set_window_style(WindowHandle window, bool extended, std::uint32_t style) override;
  bool show_window(WindowHandle window, ShowCommand command) override;
  bool set_window_pos(WindowHandle window, const WindowRect& rect, bool to_top) override;
  std::optional<WindowRect> monitor_rect(WindowHandle window) const override;
  WindowHandle set_capture(WindowHandle window) override;
  WindowHandle capture() const override;
  bool release_capture() override;
  int show_cursor(bool show) override;
  std::uint16_t register_class_ex(const WindowClass& window_class, std::uint32_t* error) override;
  WindowHandle create_window_ex(const CreateWindowParams& params, std::uint32_t* error) override;
  std::intptr_t get_window_long_ptr(WindowHandle window, int index) const override;
  std::intptr_t set_window_long_ptr(WindowHandle window, int index, std::intptr_t value) override;
  bool enable_window(WindowHandle window, bool enable) override;
  bool is_window_enabled(WindowHandle window) const override;
  bool set_window_pos_ex(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                         std::int32_t width, std::int32_t height, std::uint32_t flags) override;
  bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                    std::intptr_t lparam) override;
  void post_quit_message(int exit_code) override;
  bool peek_message(WindowMessage& out, std::uint32_t remove) override;
  bool translate_message(const WindowMessage& message) override;
  std::intptr_t dispatch_message(const WindowMessage& message) override;
  std::intptr_t send_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) override;
  std::intptr_t def_window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) override;
  WindowHandle set_focus(WindowHandle window) override;
  WindowHandle focus() const override;
  WindowHandle set_active_window(WindowHandle window) override;
  WindowHandle active_window() const override;
  bool bring_window_to_top(WindowHandle window) override;
  bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread, bool attach) override;
  Point cursor_pos() const override;
  bool set_cursor_pos(Point point) override;
  bool clip_cursor(const std::optional<WindowRect>& rect) override;
  bool track_mouse_leave(WindowHandle window) override;
  bool set_process_dpi_awareness_context(std::intptr_t context) override;
  std::uint32_t dpi_for_window(WindowHandle window) const override;
  bool open_clipboard(WindowHandle window) override;
  bool close_clipboard() override;
  bool empty_clipboard() override;
  std::uintptr_t set_clipboard_data(std::uint32_t format, std::uintptr_t block) override;
  std::uintptr_t get_clipboard_data(std::uint32_t format) override;
  std::uintptr_t global_alloc(std::uint32_t flags, std::size_t bytes) override;
  void* global_lock(std::uintptr_t block) override;
  bool global_unlock(std::uintptr_t block) override;
  std::size_t global_size(std::uintptr_t block) const override;
  std::uintptr_t global_free(std::uintptr_t block) override;
  std::uintptr_t imm_get_context(WindowHandle window) override;
  bool imm_release_context(WindowHandle window, std::uintptr_t context) override;
  bool imm_set_composition_window(std::uintptr_t context, std::uint32_t style, Point position) override;
  bool imm_set_candidate_window(std::uintptr_t context, std::uint32_t index, std::uint32_t style, Point position,
                                const WindowRect& exclude) override;
  std::int32_t imm_get_composition_string(std::uintptr_t context, std::uint32_t index, void* buffer,
                                          std::uint32_t bytes) override;
  bool imm_notify_ime(std::uintptr_t context, std::uint32_t action, std::uint32_t index,
                      std::uint32_t value) override;
  std::int16_t async_key_state(int virtual_key) override;
  std::int16_t key_state(int virtual_key) const override;

  // Input as the user makes it, routed as Windows routes it: the mouse goes
  // to the capture window, else to the front window under the point that is
  // not both layered and transparent and does not answer HTTRANSPARENT (which
  // passes only to windows of its own thread); a button press activates a
  // window unless WM_MOUSEACTIVATE or WS_EX_NOACTIVATE says no. Keys and
  // characters go to the focus window of the foreground thread. Each returns
  // the window that got the message, or 0.
  WindowHandle inject_mouse(Point screen, std::uint32_t message, std::uintptr_t wparam = 0);
  WindowHandle inject_key(int virtual_key, bool down) override;
  WindowHandle inject_char(char16_t unit);
  // The user brings a window to the front (a click on its taskbar button):
  // foreground, active and focus, past any foreground lock.
  void activate_as_user(WindowHandle window);
  // With the lock on, SetForegroundWindow succeeds only for a thread that is
  // the foreground thread or attached to it.
  void lock_foreground(bool locked);
  // Messages waiting in a thread's queue, taken.
  std::vector<WindowMessage> take_thread_messages(std::uint32_t thread_id);
  // Every ClipCursor call, in order.
  std::vector<std::optional<WindowRect>> clip_cursor_calls() const;
  // Changes a window's DPI and sends it WM_DPICHANGED.
  void set_window_dpi(WindowHandle window, std::uint32_t dpi);
  // Scripted IME: the window's IME state; compose posts WM_IME_STARTCOMPOSITION
  // (first time) and WM_IME_COMPOSITION (GCS_COMPSTR | GCS_CURSORPOS); commit
  // posts WM_IME_COMPOSITION (GCS_RESULTSTR) and WM_IME_ENDCOMPOSITION.
  ImeState ime_state(WindowHandle window) const;
  void set_ime_state(WindowHandle window, const ImeState& state);
  void ime_compose(WindowHandle window, std::u16string composition, std::int32_t cursor);
  void ime_commit(WindowHandle window, std::u16string result);
  // IMM contexts taken and not released.
  int ime_contexts_outstanding() const;
  // Puts raw bytes on the clipboard under a format, as another program may.
  void put_clipboard_bytes(std::uint32_t format, std::vector<std::uint8_t> bytes);
  // Number of WM_NCCALCSIZE sends (SWP_FRAMECHANGED) a window got.
  std::uint32_t frame_changes(WindowHandle window) const;
  bool dpi_awareness_set() const;

  // The state one session's processes share (windows, z-order, foreground,
  // capture, cursor, queues, focus), as text; importing keeps what stays in
  // this process: window procedures and user data, classes, the clipboard
  // and global blocks, IME state and recorded calls.
  std::string export_shared_state() const;
  void import_shared_state(const std::string& text);

  // Test controls.
  // The monitors, primary first; one of 1920 by 1080 at (0, 0) by default.
  void set_monitors(std::vector<WindowRect> monitors);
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
    WindowProcedure procedure = nullptr;
    std::intptr_t user_data = 0;
    std::uint32_t dpi = 96;
    bool hidden_by_owner = false;
    std::uint32_t frame_changes = 0;
    ImeState ime;
    bool composing = false;
  };
  struct ThreadInput {
    std::deque<WindowMessage> queue;
    WindowHandle active = 0;
    WindowHandle focus = 0;
  };
  struct Block {
    std::vector<std::uint8_t> bytes;
    int locks = 0;
    bool owned_by_clipboard = false;
  };
  Window* find(WindowHandle window);
  const Window* find(WindowHandle window) const;
  void raise_locked(WindowHandle window);
  void keep_owned_above_locked();
  bool attached_locked(std::uint32_t a, std::uint32_t b) const;
  bool same_input_locked(std::uint32_t thread, WindowHandle window) const;
  void activate_locked(WindowHandle window);
  bool post_locked(WindowHandle window, std::uint32_t thread, std::uint32_t message, std::uintptr_t wparam,
                   std::intptr_t lparam);
  WindowHandle keyboard_target_locked() const;
  void free_clipboard_locked();

  mutable std::mutex mutex_;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> z_order_;  // front first
  WindowHandle next_handle_ = 0x10010;
  WindowHandle foreground_ = 0;
  CursorHandle cursor_ = 0;
  std::uint64_t set_cursor_calls_ = 0;
  WindowHandle capture_ = 0;
  std::set<std::u16string> classes_;  // case-folded
  int cursor_count_ = 0;
  std::vector<WindowRect> monitors_{WindowRect{0, 0, 1920, 1080}};
  bool fail_set_property_ = false;
  std::map<std::u16string, WindowClass> class_records_;  // case-folded; classes with a procedure
  std::uint16_t next_atom_ = 0xC001;
  std::map<std::uint32_t, ThreadInput> threads_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> attachments_;  // ordered pairs, both directions
  bool foreground_locked_ = false;
  Point cursor_pos_;
  std::vector<std::optional<WindowRect>> clip_calls_;
  WindowHandle mouse_leave_window_ = 0;
  bool dpi_awareness_set_ = false;
  WindowHandle clipboard_open_ = 0;
  bool clipboard_is_open_ = false;
  std::map<std::uint32_t, std::uintptr_t> clipboard_;
  std::map<std::uintptr_t, Block> blocks_;
  std::uintptr_t next_block_ = 0x5000;
  int ime_outstanding_ = 0;
  struct Key {
    bool down = false;
    bool toggled = false;
    std::uint32_t presses = 0;  // counts presses, so each process sees its own "since I asked"
  };
  std::array<Key, kMaxVirtualKey + 1> keys_{};
  std::array<std::uint32_t, kMaxVirtualKey + 1> presses_seen_{};
  bool keys_imported_ = false;  // or asked: presses before that are old news
};

// A desktop kept in a file that every process of a session opens, as Windows
// has one desktop per session: each call takes an exclusive lock on the file,
// reads the state when another process changed it, runs on a FakeDesktop and
// writes the state back. Window procedures run only in the window's own
// process; PostMessage to another process's window lands in its thread queue.
class SharedFileDesktop final : public Desktop {
 public:
  // The environment variable that names the session's desktop file.
  static constexpr char kEnvironmentVariable[] = "KVO_DESKTOP_FILE";
  explicit SharedFileDesktop(std::string path);
  // The steady clock in ms that paces the look at ended processes (tests give their own).
  SharedFileDesktop(std::string path, std::function<double()> clock_ms);
  ~SharedFileDesktop() override;
  SharedFileDesktop(const SharedFileDesktop&) = delete;
  SharedFileDesktop& operator=(const SharedFileDesktop&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The WM_CLOSE requests posted to a window since the last call, as FakeDesktop counts them.
  std::size_t take_close_requests(WindowHandle window);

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
  std::uint32_t register_window_class(std::u16string_view name) override;
  std::uint32_t unregister_window_class(std::u16string_view name) override;
  std::optional<WindowRect> client_rect(WindowHandle window) const override;
  std::uint32_t window_style(WindowHandle window, bool extended) const override;
  bool set_window_style(WindowHandle window, bool extended, std::uint32_t style) override;
  bool show_window(WindowHandle window, ShowCommand command) override;
  bool set_window_pos(WindowHandle window, const WindowRect& rect, bool to_top) override;
  std::optional<WindowRect> monitor_rect(WindowHandle window) const override;
  WindowHandle set_capture(WindowHandle window) override;
  WindowHandle capture() const override;
  bool release_capture() override;
  int show_cursor(bool show) override;
  std::uint16_t register_class_ex(const WindowClass& window_class, std::uint32_t* error) override;
  WindowHandle create_window_ex(const CreateWindowParams& params, std::uint32_t* error) override;
  std::intptr_t get_window_long_ptr(WindowHandle window, int index) const override;
  std::intptr_t set_window_long_ptr(WindowHandle window, int index, std::intptr_t value) override;
  bool enable_window(WindowHandle window, bool enable) override;
  bool is_window_enabled(WindowHandle window) const override;
  bool set_window_pos_ex(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t flags) override;
  bool post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  void post_quit_message(int exit_code) override;
  bool peek_message(WindowMessage& out, std::uint32_t remove) override;
  bool translate_message(const WindowMessage& message) override;
  std::intptr_t dispatch_message(const WindowMessage& message) override;
  std::intptr_t send_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t def_window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  WindowHandle set_focus(WindowHandle window) override;
  WindowHandle focus() const override;
  WindowHandle set_active_window(WindowHandle window) override;
  WindowHandle active_window() const override;
  bool bring_window_to_top(WindowHandle window) override;
  bool attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread, bool attach) override;
  Point cursor_pos() const override;
  bool set_cursor_pos(Point point) override;
  bool clip_cursor(const std::optional<WindowRect>& rect) override;
  bool track_mouse_leave(WindowHandle window) override;
  bool set_process_dpi_awareness_context(std::intptr_t context) override;
  std::uint32_t dpi_for_window(WindowHandle window) const override;
  bool open_clipboard(WindowHandle window) override;
  bool close_clipboard() override;
  bool empty_clipboard() override;
  std::uintptr_t set_clipboard_data(std::uint32_t format, std::uintptr_t block) override;
  std::uintptr_t get_clipboard_data(std::uint32_t format) override;
  std::uintptr_t global_alloc(std::uint32_t flags, std::size_t bytes) override;
  void* global_lock(std::uintptr_t block) override;
  bool global_unlock(std::uintptr_t block) override;
  std::size_t global_size(std::uintptr_t block) const override;
  std::uintptr_t global_free(std::uintptr_t block) override;
  std::uintptr_t imm_get_context(WindowHandle window) override;
  bool imm_release_context(WindowHandle window, std::uintptr_t context) override;
  bool imm_set_composition_window(std::uintptr_t context, std::uint32_t style, Point position) override;
  bool imm_set_candidate_window(std::uintptr_t context, std::uint32_t index, std::uint32_t style, Point position, const WindowRect& exclude) override;
  std::int32_t imm_get_composition_string(std::uintptr_t context, std::uint32_t index, void* buffer, std::uint32_t bytes) override;
  bool imm_notify_ime(std::uintptr_t context, std::uint32_t action, std::uint32_t index, std::uint32_t value) override;
  std::int16_t async_key_state(int virtual_key) override;
  std::int16_t key_state(int virtual_key) const override;
  WindowHandle inject_key(int virtual_key, bool down) override;

  // A file longer than this is damaged: the last good state stays.
  static constexpr std::size_t kMaxFileBytes = std::size_t(4) << 20;

 private:
  // kWrites false: the call only reads, so the file is not written back.
  template <bool kWrites = true, typename F>
  auto with_state(F&& call);
  void lock();
  void unlock();
  // Destroys the windows of processes that have ended, as the system does when a process exits.
  void drop_windows_of_ended_processes();

  std::string path_;
  int fd_ = -1;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  bool changed_ = false;
  std::uint64_t seen_generation_ = 0;
  std::string written_;
  // When the processes behind other processes' windows were last looked at (steady ms).
  double processes_checked_ms_ = -1e18;
  std::function<double()> clock_ms_;
  FakeDesktop local_;
};

// The process's desktop: a FakeDesktop unless one is installed (not owned;
// it must outlive its use); reset_desktop goes back to the default. With
// KVO_DESKTOP_FILE set, the default is that shared desktop file.
Desktop& desktop();
void set_desktop(Desktop& desktop);
void reset_desktop();

// KeyState read from the process's desktop, so every process on a session's
// desktop file sees one keyboard.
class DesktopKeyState final : public KeyState {
 public:
  std::int16_t async_key_state(int virtual_key) override { return desktop().async_key_state(virtual_key); }
  std::int16_t key_state(int virtual_key) override { return desktop().key_state(virtual_key); }
};

}  // namespace Brask::Platform
