// FakeDesktop's window procedures, message queues, input routing, focus,
// clipboard, DPI and IMM.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/win32/desktop.h"
#include "platform/win32/platform_types.h"
#include "platform/win32/process.h"

namespace Brask::Platform {
namespace {

// Only ASCII letters are folded, so "Button" and "BUTTON" give the same class key while letters
// such as é stay as they are. Registering and looking up a class both go through this, which makes
// class names case-insensitive.
std::u16string fold(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return out;
}

// The right and bottom edges lie outside: with left 0 and right 10, x = 9 is in and x = 10 is not.
// Two windows that share an edge therefore do not both claim a point, and an empty rect contains
// nothing.
bool contains(const WindowRect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

bool is_button_down(std::uint32_t message) {
  return message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
}

// IMM contexts are the window handle with a tag, so a context names its window.
constexpr std::uintptr_t kImeTag = 0x1;
// The round trip needs bit 0 of a window handle to be clear: 0x20 becomes 0x21 and comes back as
// 0x20. Handles grow in steps of 0x10, which leaves the low bits alone.
std::uintptr_t ime_context_of(WindowHandle window) { return window | kImeTag; }
// A value without the tag was not made by ime_context_of and maps to 0, which stands for no
// window.
WindowHandle window_of_ime(std::uintptr_t context) { return (context & kImeTag) ? context & ~kImeTag : 0; }

}  // namespace

// The front of z_order_ is the topmost window. Erasing first keeps the window in the list once.
// Raising owner A in [B, A, C], where A owns B, gives [A, B, C], and the last step turns that back
// into [B, A, C]. Callers hold mutex_.
void FakeDesktop::raise_locked(WindowHandle window) {
  std::erase(z_order_, window);
  z_order_.insert(z_order_.begin(), window);
  keep_owned_above_locked();
}

void FakeDesktop::keep_owned_above_locked() {
  // An owned window always lies in front of its owner.
  for (bool moved = true; moved;) {
    // Each move ends the inner scan and starts a new one, because the moved window may now lie in
    // front of windows that it owns itself. The outer loop stops after a scan that moves nothing.
    moved = false;
    for (std::size_t i = 0; i < z_order_.size() && !moved; ++i) {
      const Window* w = find(z_order_[i]);
      if (!w || w->info.owner == 0) continue;
      auto owner_at = std::find(z_order_.begin(), z_order_.end(), w->info.owner);
      // An owner further back than position i is already in the right order. An owner missing from
      // the list gives nothing to compare with.
      if (owner_at == z_order_.end() || std::size_t(owner_at - z_order_.begin()) > i) continue;
      WindowHandle owned = z_order_[i];
      z_order_.erase(z_order_.begin() + std::ptrdiff_t(i));
      owner_at = std::find(z_order_.begin(), z_order_.end(), w->info.owner);
      // Inserting at the owner's position puts the owned window directly in front of it, so other
      // windows keep their order among themselves.
      z_order_.insert(owner_at, owned);
      moved = true;
    }
  }
}

// A thread shares input with itself without an entry. The order of the arguments does not matter,
// because attach_thread_input stores both directions. The relation does not chain: a with b and b
// with c does not attach a to c.
bool FakeDesktop::attached_locked(std::uint32_t a, std::uint32_t b) const {
  return a == b || attachments_.count({a, b}) != 0;
}

bool FakeDesktop::same_input_locked(std::uint32_t thread, WindowHandle window) const {
  const Window* w = find(window);
  return w && attached_locked(thread, w->info.thread_id);
}

// Makes the window foreground, active, focused and topmost in one step, without posting or sending
// a message. It asks no one for permission, so callers check styles such as kExStyleNoActivate
// first. The caller holds mutex_.
void FakeDesktop::activate_locked(WindowHandle window) {
  Window* w = find(window);
  if (!w) return;
  foreground_ = window;
  // Attached threads share one input state: one focus and one active window.
  for (auto& [id, other] : threads_) {
    // Clearing the attached threads keeps focus() from finding a stale window there. The window's
    // own thread is skipped because it is set just below.
    if (id != w->info.thread_id && attached_locked(id, w->info.thread_id)) other.active = other.focus = 0;
  }
  ThreadInput& t = threads_[w->info.thread_id];
  t.active = window;
  t.focus = window;
  raise_locked(window);
}

// Window 0 marks a message for the thread itself. The queue is created on the first post, so a
// thread can receive messages before it has ever pumped. The caller holds mutex_.
bool FakeDesktop::post_locked(WindowHandle window, std::uint32_t thread, std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) {
  auto& queue = threads_[thread].queue;
  // A thread that never pumps fills its queue; Windows then refuses posts.
  if (queue.size() >= kMaxPostedMessages) return false;
  queue.push_back(WindowMessage{window, message, wparam, lparam});
  return true;
}

// Returns a new atom, or 0 on failure with the reason in error, which may be null.
std::uint16_t FakeDesktop::register_class_ex(const WindowClass& window_class, std::uint32_t* error) {
  std::lock_guard lock(mutex_);
  auto fail = [&](std::uint32_t code) {
    if (error) *error = code;
    return std::uint16_t(0);
  };
  if (window_class.name.empty() || !window_class.procedure) return fail(kErrorInvalidParameter);
  const std::u16string key = fold(window_class.name);
  // The insert is both the duplicate test and the reservation, so a name that differs only in
  // ASCII case is refused as well. The record keeps the name as it was spelled, and windows report
  // that spelling.
  if (!classes_.insert(key).second) return fail(kErrorClassAlreadyExists);
  class_records_[key] = window_class;
  if (error) *error = kErrorSuccess;
  return next_atom_++;
}

// Works in two phases: the window is entered in the tables under the lock, then its procedure runs
// with the lock released. During WM_NCCREATE and WM_CREATE the handle is therefore already valid
// for calls such as set_window_long_ptr.
WindowHandle FakeDesktop::create_window_ex(const CreateWindowParams& params, std::uint32_t* error) {
  WindowHandle handle = 0;
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto fail = [&](std::uint32_t code) {
      if (error) *error = code;
      return WindowHandle(0);
    };
    auto cls = class_records_.find(fold(params.class_name));
    if (cls == class_records_.end()) return fail(kErrorCannotFindWindowClass);
    if (params.owner != 0 && !find(params.owner)) return fail(kErrorInvalidParameter);
    procedure = cls->second.procedure;
    handle = next_handle_;
    next_handle_ += 0x10;
    Window& w = windows_[handle];
    w.procedure = procedure;
    w.info.process_id = current_process_id();
    w.info.thread_id = current_thread_id();
    w.info.class_name = cls->second.name;
    w.info.title = params.title;
    w.info.rect = WindowRect{params.x, params.y, params.x + params.width, params.y + params.height};
    // The window starts hidden whatever the style asks for. Visibility is kept in info.visible,
    // and show_window turns it on once the procedure has accepted the window.
    w.info.style = params.style & ~kStyleVisible;
    w.info.ex_style = params.ex_style;
    w.info.tool_window = (params.ex_style & kExStyleToolWindow) != 0;
    w.info.owner = params.owner;
    z_order_.insert(z_order_.begin(), handle);
    keep_owned_above_locked();
  }
  // As in Win32's CREATESTRUCT, height comes before width and y before x. The struct lives on this
  // stack frame, so a procedure must copy what it wants to keep beyond the two creation messages.
  CreateStruct create{params.create_param, params.instance, params.height, params.width,
                      params.y,            params.x,        params.style,  params.ex_style};
  const auto lparam = reinterpret_cast<std::intptr_t>(&create);
  // The two messages refuse in different ways: WM_NCCREATE by answering 0, WM_CREATE by answering
  // -1. After a refused WM_NCCREATE, WM_CREATE is not sent. Either refusal destroys the window
  // entered above.
  if (procedure(handle, WM_NCCREATE, 0, lparam) == 0 || procedure(handle, WM_CREATE, 0, lparam) == -1) {
    destroy_window(handle);
    if (error) *error = kErrorInvalidParameter;
    return 0;
  }
  if (params.style & kStyleVisible) show_window(handle, ShowCommand::kShow);
  if (error) *error = kErrorSuccess;
  return handle;
}

std::intptr_t FakeDesktop::get_window_long_ptr(WindowHandle window, int index) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return 0;
  switch (index) {
    case GWLP_USERDATA: return w->user_data;
    // The stored style lacks the visible bit, so it is added here from info.visible.
    case GWL_STYLE: return std::intptr_t(w->info.style | (w->info.visible ? kStyleVisible : 0));
    case GWL_EXSTYLE: return std::intptr_t(w->info.ex_style);
    case GWLP_HWNDPARENT: return std::intptr_t(w->info.owner);
    default: return 0;
  }
}

// Returns the previous value. A 0 can mean an unknown window, an unsupported index, a refused
// owner or simply an old value of 0.
std::intptr_t FakeDesktop::set_window_long_ptr(WindowHandle window, int index, std::intptr_t value) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return 0;
  switch (index) {
    case GWLP_USERDATA: return std::exchange(w->user_data, value);
    case GWL_STYLE: {
      auto old = std::intptr_t(w->info.style);
      // Dropping the visible bit means that writing a style neither shows nor hides the window.
      w->info.style = std::uint32_t(value) & ~kStyleVisible;
      return old;
    }
    case GWL_EXSTYLE: {
      auto old = std::intptr_t(w->info.ex_style);
      w->info.ex_style = std::uint32_t(value);
      // tool_window is a copy of one ex_style bit and has to be refreshed whenever ex_style
      // changes.
      w->info.tool_window = (w->info.ex_style & kExStyleToolWindow) != 0;
      return old;
    }
    case GWLP_HWNDPARENT: {
      auto owner = WindowHandle(value);
      // A window cannot own itself, and a non-zero owner must exist. Owner 0 is allowed and
      // releases the window from its owner.
      if (owner == window || (owner != 0 && !find(owner))) return 0;
      auto old = std::intptr_t(std::exchange(w->info.owner, owner));
      keep_owned_above_locked();
      return old;
    }
    default: return 0;
  }
}

// The result tells whether the window was disabled before the call, as with Win32's EnableWindow,
// and not whether the call worked. Enabling a disabled window gives true; an unknown window gives
// false.
bool FakeDesktop::enable_window(WindowHandle window, bool enable) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return false;
  const bool was_disabled = (w->info.style & kStyleDisabled) != 0;
  if (enable) {
    w->info.style &= ~kStyleDisabled;
  } else {
    w->info.style |= kStyleDisabled;
  }
  return was_disabled;
}

bool FakeDesktop::is_window_enabled(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  return w && (w->info.style & kStyleDisabled) == 0;
}

// Computes the new rects, visibility, order and activation under the lock, and notifies the
// procedure after releasing it. The size that WM_SIZE carries is collected beforehand for that
// reason.
bool FakeDesktop::set_window_pos_ex(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height, std::uint32_t flags) {
  WindowProcedure procedure = nullptr;
  bool resized = false;
  bool frame_changed = false;
  std::int32_t client_w = 0, client_h = 0;
  {
    std::lock_guard lock(mutex_);
    Window* w = find(window);
    if (!w) return false;
    WindowRect rect = w->info.rect;
    if (!(flags & SWP_NOMOVE)) {
      // Right and bottom shift by the same distance as left and top, so a pure move keeps the
      // size. Left and top must be changed last, since the shift is measured from their old
      // values.
      rect.right += x - rect.left;
      rect.bottom += y - rect.top;
      rect.left = x;
      rect.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      // A negative size counts as 0, so the rect does not turn inside out.
      rect.right = rect.left + std::max(width, 0);
      rect.bottom = rect.top + std::max(height, 0);
    }
    // A window without a client rect of its own uses its whole rect as client area, here and for
    // new_client. WM_SIZE depends on the difference between the two, so a pure move does not send
    // it.
    const WindowRect old_client = w->info.client.value_or(w->info.rect);
    // A move keeps the client insets of the old rect.
    WindowInfo moved = w->info;
    {
      WindowRect shifted = moved.rect;
      moved.rect = rect;
      if (moved.client) {
        WindowRect& c = *moved.client;
        // Each edge keeps its distance from the frame. With frame 0,0,100,100 and client
        // 8,30,92,92, moving to 50,50 at size 200 by 200 gives frame 50,50,250,250 and client
        // 58,80,242,242.
        c = WindowRect{rect.left + (c.left - shifted.left), rect.top + (c.top - shifted.top),
                       rect.right - (shifted.right - c.right), rect.bottom - (shifted.bottom - c.bottom)};
        // A frame smaller than its insets would give a negative client size. In the example above,
        // a width of 10 puts the right edge at 52, left of 58, so it is set to 58 and the client
        // width is 0.
        if (c.right < c.left) c.right = c.left;
        if (c.bottom < c.top) c.bottom = c.top;
      }
    }
    w->info.rect = moved.rect;
    w->info.client = moved.client;
    const WindowRect new_client = w->info.client.value_or(w->info.rect);
    resized = (new_client.right - new_client.left) != (old_client.right - old_client.left) ||
              (new_client.bottom - new_client.top) != (old_client.bottom - old_client.top);
    client_w = new_client.right - new_client.left;
    client_h = new_client.bottom - new_client.top;
    if (flags & SWP_SHOWWINDOW) w->info.visible = true;
    if (flags & SWP_HIDEWINDOW) w->info.visible = false;
    if (flags & SWP_FRAMECHANGED) {
      ++w->frame_changes;
      frame_changed = true;
    }
    // Only an insert_after of 0 changes the order here; other values leave the window where it is.
    if (!(flags & SWP_NOZORDER) && insert_after == 0) raise_locked(window);
    if (!(flags & SWP_NOACTIVATE) && !(w->info.ex_style & kExStyleNoActivate)) activate_locked(window);
    procedure = w->procedure;
  }
  if (procedure) {
    // The frame message goes first, so a procedure has handled the frame change before it hears of
    // the new client size. Its answer is not used.
    if (frame_changed) procedure(window, WM_NCCALCSIZE, 0, 0);
    if (resized) procedure(window, WM_SIZE, 0, make_lparam(client_w, client_h));
  }
  return true;
}

bool FakeDesktop::post_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) {
  std::lock_guard lock(mutex_);
  // Without a window the message goes to the calling thread's own queue; otherwise it goes to the
  // thread that created the window, whoever posts it.
  if (window == 0) return post_locked(0, current_thread_id(), message, wparam, lparam);
  const Window* w = find(window);
  if (!w) return false;
  return post_locked(window, w->info.thread_id, message, wparam, lparam);
}

void FakeDesktop::post_quit_message(int exit_code) {
  std::lock_guard lock(mutex_);
  // The quit message joins the end of the queue, so messages posted earlier are still pumped
  // before it. The exit code travels in wparam.
  post_locked(0, current_thread_id(), WM_QUIT, std::uintptr_t(exit_code), 0);
}

// Returns at once and applies no filter. When it gives false, out is left untouched.
bool FakeDesktop::peek_message(WindowMessage& out, std::uint32_t remove) {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(current_thread_id());
  if (it == threads_.end() || it->second.queue.empty()) return false;
  out = it->second.queue.front();
  // Without PM_REMOVE the message stays at the front, and the next peek returns it again.
  if (remove & PM_REMOVE) it->second.queue.pop_front();
  return true;
}

// Characters come from inject_char, so translation adds nothing.
bool FakeDesktop::translate_message(const WindowMessage& message) {
  if (message.message != WM_KEYDOWN) return false;
  // As the US layout types them: letters in lower case unless shift is held,
  // digits, space, return, backspace, tab and escape. The character goes to
  // the key's window ahead of what is already queued: Windows hands it to the
  // next GetMessage/PeekMessage, so keys typed faster than the pump still
  // arrive as characters in the order they were pressed.
  const auto vk = int(message.wparam);
  std::lock_guard lock(mutex_);
  const bool shift = keys_[0x10].down || keys_[0xA0].down || keys_[0xA1].down;
  char16_t c = 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Letter keys carry the upper-case code, so unshifted 'A' (65) becomes 65 - 65 + 97 = 'a'. The
    // toggled state of keys plays no part.
    c = char16_t(shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9' && !shift) {
    c = char16_t(vk);
  } else if (vk == 0x20 || vk == 0x0D || vk == 0x08 || vk == 0x09 || vk == 0x1B) {
    c = char16_t(vk);
  }
  const Window* w = find(message.window);
  // A c of 0 means that the key types nothing here, such as a digit with shift held. The method
  // still returns true, because the result tells that a key press was handled and not that a
  // character was queued.
  if (c != 0 && w != nullptr) {
    auto& queue = threads_[w->info.thread_id].queue;
    // With a and b pressed quickly, the pump has taken the first key and the queue holds the
    // second. Pushing to the front gives 'a', then the key b; pushing to the back would swap them.
    if (queue.size() < kMaxPostedMessages) queue.push_front(WindowMessage{message.window, WM_CHAR, c, message.lparam});
  }
  return true;
}

std::intptr_t FakeDesktop::dispatch_message(const WindowMessage& message) {
  // Thread messages such as WM_QUIT have no window and so no procedure to run.
  if (message.window == 0) return 0;
  return send_message(message.window, message.message, message.wparam, message.lparam);
}

// Runs the procedure on the calling thread, whichever thread created the window, and returns its
// answer. The procedure pointer is copied under the lock and called after it is released, so the
// procedure can itself call methods that take mutex_.
std::intptr_t FakeDesktop::send_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam) {
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    const Window* w = find(window);
    if (!w) return 0;
    procedure = w->procedure;
  }
  if (procedure) return procedure(window, message, wparam, lparam);
  return def_window_proc(window, message, wparam, lparam);
}

// Supplies the answers that let a plain procedure work: 1 for WM_NCCREATE and 0 for WM_CREATE let
// creation go on, and WM_CLOSE destroys the window.
std::intptr_t FakeDesktop::def_window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t,
                                           std::intptr_t lparam) {
  switch (message) {
    case WM_NCCREATE: return 1;
    case WM_NCHITTEST: {
      // lparam holds screen coordinates in its two words. A point on the frame but outside the
      // client area gives HTNOWHERE, which inject_mouse still accepts as a hit.
      auto client = client_rect(window);
      return client && contains(*client, Point{low_word(std::uintptr_t(lparam)), high_word(std::uintptr_t(lparam))})
                 ? HTCLIENT
                 : HTNOWHERE;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_CLOSE: destroy_window(window); return 0;
    default: return 0;
  }
}

// Returns the previous focus, or 0 if the window is unknown or belongs to a thread that does not
// share input with the caller.
WindowHandle FakeDesktop::set_focus(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const std::uint32_t caller = current_thread_id();
  if (window != 0 && !same_input_locked(caller, window)) return 0;
  // The check above has shown that the window exists, so find can be dereferenced. The focus is
  // stored with the window's own thread, which may be one attached to the caller.
  const std::uint32_t thread = window != 0 ? find(window)->info.thread_id : caller;
  return std::exchange(threads_[thread].focus, window);
}

WindowHandle FakeDesktop::focus() const {
  std::lock_guard lock(mutex_);
  const std::uint32_t caller = current_thread_id();
  // The caller's own focus wins. The attached threads are searched after it, because activating a
  // window leaves the focus with that window's thread only.
  if (auto own = threads_.find(caller); own != threads_.end() && own->second.focus != 0) return own->second.focus;
  for (const auto& [id, t] : threads_) {
    if (attached_locked(caller, id) && t.focus != 0) return t.focus;
  }
  return 0;
}

// Changes just the active window of the thread's input state. The foreground window, the focus and
// the z-order stay as they are.
WindowHandle FakeDesktop::set_active_window(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const std::uint32_t caller = current_thread_id();
  if (window != 0 && !same_input_locked(caller, window)) return 0;
  const std::uint32_t thread = window != 0 ? find(window)->info.thread_id : caller;
  return std::exchange(threads_[thread].active, window);
}

WindowHandle FakeDesktop::active_window() const {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(current_thread_id());
  // Unlike focus(), this looks at the calling thread alone and not at attached threads.
  return it == threads_.end() ? 0 : it->second.active;
}

bool FakeDesktop::bring_window_to_top(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (!find(window)) return false;
  raise_locked(window);
  return true;
}

bool FakeDesktop::attach_thread_input(std::uint32_t from_thread, std::uint32_t to_thread, bool attach) {
  std::lock_guard lock(mutex_);
  if (from_thread == 0 || to_thread == 0 || from_thread == to_thread) return false;
  if (attach) {
    // Both directions are stored so that attached_locked can look up either order. Repeated
    // attaches are not counted, so one detach ends them.
    attachments_.insert({from_thread, to_thread});
    attachments_.insert({to_thread, from_thread});
    return true;
  }
  // Detaching reports whether the threads were attached at all.
  const bool had = attachments_.erase({from_thread, to_thread}) != 0;
  attachments_.erase({to_thread, from_thread});
  return had;
}

Point FakeDesktop::cursor_pos() const {
  std::lock_guard lock(mutex_);
  return cursor_pos_;
}

bool FakeDesktop::set_cursor_pos(Point point) {
  std::lock_guard lock(mutex_);
  // Only the position is recorded: no window is hit-tested and no mouse message is queued.
  // inject_mouse does both.
  cursor_pos_ = point;
  return true;
}

bool FakeDesktop::clip_cursor(const std::optional<WindowRect>& rect) {
  std::lock_guard lock(mutex_);
  // The calls are kept for clip_cursor_calls; the rect does not limit set_cursor_pos or
  // inject_mouse.
  clip_calls_.push_back(rect);
  return true;
}

bool FakeDesktop::track_mouse_leave(WindowHandle window) {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  if (!w) return false;
  // A cursor already outside gets its leave message at once, since no later move would count as
  // leaving.
  if (!contains(w->info.rect, cursor_pos_)) {
    post_locked(window, w->info.thread_id, WM_MOUSELEAVE, 0, 0);
    return true;
  }
  // One window is tracked at a time, and a later request replaces the earlier one. inject_mouse
  // posts the message when the mouse goes to another target, then clears this, so a window must
  // ask again for the next leave.
  mouse_leave_window_ = window;
  return true;
}

bool FakeDesktop::set_process_dpi_awareness_context(std::intptr_t context) {
  std::lock_guard lock(mutex_);
  // The check comes before the one-time flag, so an invalid context does not use up the single
  // chance to set the awareness.
  if (context != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 && (context > -1 || context < -5)) return false;
  // Windows sets the awareness once; later calls fail with access denied.
  if (dpi_awareness_set_) return false;
  dpi_awareness_set_ = true;
  return true;
}

std::uint32_t FakeDesktop::dpi_for_window(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  return w ? w->dpi : 0;
}

bool FakeDesktop::open_clipboard(WindowHandle window) {
  std::lock_guard lock(mutex_);
  // A separate flag is needed because the clipboard may be opened with window 0, so
  // clipboard_open_ alone cannot tell open from closed. A second open fails until close_clipboard,
  // even for the same window.
  if (clipboard_is_open_) return false;
  if (window != 0 && !find(window)) return false;
  clipboard_is_open_ = true;
  clipboard_open_ = window;
  return true;
}

bool FakeDesktop::close_clipboard() {
  std::lock_guard lock(mutex_);
  if (!clipboard_is_open_) return false;
  clipboard_is_open_ = false;
  clipboard_open_ = 0;
  return true;
}

void FakeDesktop::free_clipboard_locked() {
  // The clipboard owns these blocks, so they are freed along with the entries, and handles from an
  // earlier get_clipboard_data stop working.
  for (auto& [format, block] : clipboard_) blocks_.erase(block);
  clipboard_.clear();
}

bool FakeDesktop::empty_clipboard() {
  std::lock_guard lock(mutex_);
  if (!clipboard_is_open_) return false;
  free_clipboard_locked();
  return true;
}

// On success the block passes to the clipboard: global_free then refuses it, and it lives until
// its format is replaced or the clipboard is emptied. On failure the caller still has to free its
// own block.
std::uintptr_t FakeDesktop::set_clipboard_data(std::uint32_t format, std::uintptr_t block) {
  std::lock_guard lock(mutex_);
  if (!clipboard_is_open_) return 0;
  auto it = blocks_.find(block);
  // Refusing a block that the clipboard already owns keeps one block from serving two formats,
  // where replacing one would free the data of the other.
  if (it == blocks_.end() || it->second.owned_by_clipboard) return 0;
  // The replaced block is owned by the clipboard and the new one is not yet, so they cannot be the
  // same block.
  if (auto old = clipboard_.find(format); old != clipboard_.end()) blocks_.erase(old->second);
  it->second.owned_by_clipboard = true;
  clipboard_[format] = block;
  return block;
}

std::uintptr_t FakeDesktop::get_clipboard_data(std::uint32_t format) {
  std::lock_guard lock(mutex_);
  if (!clipboard_is_open_) return 0;
  auto it = clipboard_.find(format);
  // The returned handle still belongs to the clipboard; the caller may lock and read it but cannot
  // free it.
  return it == clipboard_.end() ? 0 : it->second;
}

// The flags are ignored and the memory is zero-filled in every case. The result is a handle, not
// an address, and global_lock turns it into a pointer.
std::uintptr_t FakeDesktop::global_alloc(std::uint32_t, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  std::uintptr_t handle = next_block_;
  next_block_ += 0x10;
  blocks_[handle].bytes.assign(bytes, 0);
  return handle;
}

void* FakeDesktop::global_lock(std::uintptr_t block) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return nullptr;
  ++it->second.locks;
  // A zero-byte block has no memory to lock.
  return it->second.bytes.empty() ? nullptr : it->second.bytes.data();
}

bool FakeDesktop::global_unlock(std::uintptr_t block) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.locks == 0) return false;
  --it->second.locks;
  // The result tells whether the block is still locked, as with Win32's GlobalUnlock. With two
  // locks the first unlock gives true and the second gives false, which is also the answer for an
  // unknown or unlocked block.
  return it->second.locks > 0;
}

std::size_t FakeDesktop::global_size(std::uintptr_t block) const {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  return it == blocks_.end() ? 0 : it->second.bytes.size();
}

// Follows Win32's GlobalFree: 0 means freed, and getting the handle back means failure, as for an
// unknown block or one the clipboard owns.
std::uintptr_t FakeDesktop::global_free(std::uintptr_t block) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.owned_by_clipboard) return block;
  blocks_.erase(it);
  return 0;
}

std::uintptr_t FakeDesktop::imm_get_context(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (!find(window)) return 0;
  // Asking twice for one window gives the same context, but each call counts and needs its own
  // release. ime_contexts_outstanding shows the balance.
  ++ime_outstanding_;
  return ime_context_of(window);
}

bool FakeDesktop::imm_release_context(WindowHandle window, std::uintptr_t context) {
  std::lock_guard lock(mutex_);
  // The context must name the same window it is released for. The count is shared by all windows.
  if (context == 0 || window_of_ime(context) != window || ime_outstanding_ == 0) return false;
  --ime_outstanding_;
  return true;
}

bool FakeDesktop::imm_set_composition_window(std::uintptr_t context, std::uint32_t style, Point position) {
  std::lock_guard lock(mutex_);
  Window* w = find(window_of_ime(context));
  if (!w) return false;
  w->ime.composition_style = style;
  w->ime.composition_position = position;
  return true;
}

bool FakeDesktop::imm_set_candidate_window(std::uintptr_t context, std::uint32_t index, std::uint32_t style,
                                           Point position, const WindowRect& exclude) {
  std::lock_guard lock(mutex_);
  Window* w = find(window_of_ime(context));
  // Four candidate indexes are accepted, 0 to 3, but the state has room for one, so 1 to 3 succeed
  // without being stored.
  if (!w || index > 3) return false;
  if (index == 0) {
    w->ime.candidate_style = style;
    w->ime.candidate_position = position;
    w->ime.candidate_exclude = exclude;
  }
  return true;
}

// Lengths are in bytes, not characters, and no terminator is written. The index must be exactly
// one of the three known values; combined flags give IMM_ERROR_NODATA.
std::int32_t FakeDesktop::imm_get_composition_string(std::uintptr_t context, std::uint32_t index, void* buffer,
                                                     std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  Window* w = find(window_of_ime(context));
  if (!w) return IMM_ERROR_GENERAL;
  if (index == GCS_CURSORPOS) return w->ime.cursor;
  const std::u16string* text = index == GCS_COMPSTR ? &w->ime.composition
                               : index == GCS_RESULTSTR ? &w->ime.result
                                                        : nullptr;
  if (!text) return IMM_ERROR_NODATA;
  const auto length = std::uint32_t(text->size() * sizeof(char16_t));
  // A call without a buffer asks for the size: a two-unit string gives 4. A caller can allocate
  // that much and call again.
  if (buffer == nullptr || bytes == 0) return std::int32_t(length);
  const std::uint32_t copied = std::min(bytes, length);
  std::memcpy(buffer, text->data(), copied);
  return std::int32_t(copied);
}

bool FakeDesktop::imm_notify_ime(std::uintptr_t context, std::uint32_t action, std::uint32_t index,
                                 std::uint32_t value) {
  std::lock_guard lock(mutex_);
  const WindowHandle window = window_of_ime(context);
  Window* w = find(window);
  if (!w) return false;
  // The log packs both values into one number, action above and index below: action 2 with index 1
  // becomes 0x20001. It is written before the checks, so requests without a composition are
  // recorded too.
  w->ime.notifications.push_back(action << 16 | index);
  (void)value;
  if (action != NI_COMPOSITIONSTR || !w->composing) return true;
  if (index == CPS_COMPLETE) {
    // Completing moves the text from composition to result, leaving the composition empty. The
    // state is changed before the message is posted, so the text is ready when the window handles
    // it.
    w->ime.result = std::exchange(w->ime.composition, {});
    w->ime.cursor = 0;
    post_locked(window, w->info.thread_id, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  } else if (index == CPS_CANCEL) {
    w->ime.composition.clear();
    w->ime.cursor = 0;
    // No flag is set in lparam, which tells the window that there is no text to fetch.
    post_locked(window, w->info.thread_id, WM_IME_COMPOSITION, 0, 0);
  } else {
    return true;
  }
  // Completing and cancelling both end here, so the end message follows the final composition
  // message.
  post_locked(window, w->info.thread_id, WM_IME_ENDCOMPOSITION, 0, 0);
  w->composing = false;
  return true;
}

WindowHandle FakeDesktop::keyboard_target_locked() const {
  const Window* front = find(foreground_);
  if (!front) return 0;
  auto it = threads_.find(front->info.thread_id);
  // The focus counts only while its window still exists; otherwise keys go to the foreground
  // window itself. Without a foreground window there is no target and the input is dropped.
  if (it != threads_.end() && it->second.focus != 0 && find(it->second.focus)) return it->second.focus;
  return foreground_;
}

// Finds the window under the point, settles mouse-leave and activation, then queues the message.
// Procedures run several times on the way, so the lock is taken in short stretches and the state
// is looked up again after them. Returns the target, or 0 if there is none.
WindowHandle FakeDesktop::inject_mouse(Point screen, std::uint32_t message, std::uintptr_t wparam) {
  WindowHandle target = 0;
  std::intptr_t hit = HTCLIENT;
  std::vector<WindowHandle> order;
  WindowHandle capture = 0;
  {
    std::lock_guard lock(mutex_);
    cursor_pos_ = screen;
    capture = capture_;
    // The order is copied because hit-test procedures may raise or destroy windows during the
    // walk. A window that has gone is skipped when window_info finds nothing.
    order = z_order_;
  }
  const std::intptr_t point = make_lparam(screen.x, screen.y);
  // Captured input skips hit testing, so the capturing window also gets points outside its rect,
  // and hit stays HTCLIENT.
  if (capture != 0 && is_window(capture)) {
    target = capture;
  } else {
    WindowHandle passed = 0;  // the first window that answered HTTRANSPARENT
    std::uint32_t passed_thread = 0;
    for (WindowHandle candidate : order) {
      auto info = window_info(candidate);
      if (!info || !info->visible || info->minimised || !contains(info->rect, screen)) continue;
      if ((info->style & kStyleDisabled) != 0) continue;
      const std::uint32_t both = kExStyleLayered | kExStyleTransparent;
      // Both styles are needed for the mouse to pass through; a window with just one of them is
      // still asked.
      if ((info->ex_style & both) == both) continue;
      // HTTRANSPARENT passes the mouse on only among windows of the same thread, so windows of
      // other threads further back are skipped.
      if (passed != 0 && info->thread_id != passed_thread) continue;
      const std::intptr_t answer = send_message(candidate, WM_NCHITTEST, 0, point);
      if (answer == HTTRANSPARENT) {
        if (passed == 0) {
          passed = candidate;
          passed_thread = info->thread_id;
        }
        continue;
      }
      target = candidate;
      hit = answer;
      break;
    }
    // If no window behind it takes the mouse, the first transparent one gets the message after
    // all.
    if (target == 0 && passed != 0) {
      target = passed;
      hit = HTTRANSPARENT;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Having no target also counts as leaving. The request is cleared even if the tracked window
    // has been destroyed.
    if (mouse_leave_window_ != 0 && mouse_leave_window_ != target) {
      if (const Window* left = find(mouse_leave_window_)) {
        post_locked(mouse_leave_window_, left->info.thread_id, WM_MOUSELEAVE, 0, 0);
      }
      mouse_leave_window_ = 0;
    }
  }
  if (target == 0) return 0;
  send_message(target, WM_SETCURSOR, target, make_lparam(std::int32_t(hit), std::int32_t(message)));
  bool eat = false;
  if (is_button_down(message)) {
    auto info = window_info(target);
    bool active = false;
    {
      std::lock_guard lock(mutex_);
      // Read after WM_SETCURSOR has been sent, since that procedure may have changed the
      // foreground window.
      active = foreground_ == target;
    }
    if (info && !active) {
      const std::intptr_t answer =
          send_message(target, WM_MOUSEACTIVATE, target, make_lparam(std::int32_t(hit), std::int32_t(message)));
      // The two "eat" answers drop the press after the activation step, so the window may come to
      // the front without seeing the click.
      eat = answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
      const bool activates = answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT;
      // The no-activate style wins over the procedure's answer.
      if (activates && !(info->ex_style & kExStyleNoActivate)) {
        std::lock_guard lock(mutex_);
        activate_locked(target);
      }
    }
  }
  if (eat) return target;
  std::lock_guard lock(mutex_);
  // The procedures called above may have destroyed the target, so it is looked up again before
  // posting.
  const Window* w = find(target);
  if (!w) return 0;
  std::intptr_t lparam = point;
  // Wheel messages keep screen coordinates, and the others become relative to the client area:
  // screen x 130 with client left 100 gives 30. Under capture the result can be negative.
  if (message != WM_MOUSEWHEEL) {
    const WindowRect client = w->info.client.value_or(w->info.rect);
    lparam = make_lparam(screen.x - client.left, screen.y - client.top);
  }
  post_locked(target, w->info.thread_id, message, wparam, lparam);
  return target;
}

WindowHandle FakeDesktop::inject_key(int virtual_key, bool down) {
  std::lock_guard lock(mutex_);
  // The keyboard's state changes whether or not a window has the focus.
  if (virtual_key >= 1 && virtual_key <= kMaxVirtualKey) {
    Key& key = keys_[std::size_t(virtual_key)];
    if (down && !key.down) {  // auto-repeat is no new press
      ++key.presses;
      key.toggled = !key.toggled;
    }
    key.down = down;
  }
  const WindowHandle target = keyboard_target_locked();
  const Window* w = find(target);
  if (!w) return 0;
  // The inner cast makes the value a negative 32-bit number first, so a 64-bit lparam is
  // sign-extended to 0xFFFFFFFFC0000001.
  const std::intptr_t lparam = down ? 1 : std::intptr_t(std::int32_t(0xC0000001u));
  post_locked(target, w->info.thread_id, down ? WM_KEYDOWN : WM_KEYUP, std::uintptr_t(virtual_key), lparam);
  return target;
}

std::int16_t FakeDesktop::async_key_state(int virtual_key) {
  if (virtual_key < 1 || virtual_key > kMaxVirtualKey) return 0;
  std::lock_guard lock(mutex_);
  const Key& key = keys_[std::size_t(virtual_key)];
  keys_imported_ = true;  // from now on every press is news to this process
  std::uint32_t& seen = presses_seen_[std::size_t(virtual_key)];
  std::int16_t state = key.down ? kKeyDownBit : std::int16_t(0);
  // Comparing counts catches a key that was pressed and released between two calls. With presses
  // at 3 and seen at 1 the bit is set; seen then becomes 3, and the next call reports it clear
  // unless the key is pressed again.
  if (key.presses != seen) state |= kKeyPressedBit;
  seen = key.presses;
  return state;
}

// Reading the state here changes nothing, so unlike async_key_state it can be repeated with the
// same result. The toggled bit flips on each new press, so two presses bring it back.
std::int16_t FakeDesktop::key_state(int virtual_key) const {
  if (virtual_key < 1 || virtual_key > kMaxVirtualKey) return 0;
  std::lock_guard lock(mutex_);
  const Key& key = keys_[std::size_t(virtual_key)];
  std::int16_t state = key.down ? kKeyDownBit : std::int16_t(0);
  if (key.toggled) state |= kKeyToggledBit;
  return state;
}

WindowHandle FakeDesktop::inject_char(char16_t unit) {
  std::lock_guard lock(mutex_);
  const WindowHandle target = keyboard_target_locked();
  const Window* w = find(target);
  if (!w) return 0;
  // The character joins the end of the queue, behind keys already waiting, whereas
  // translate_message puts its character at the front.
  post_locked(target, w->info.thread_id, WM_CHAR, std::uintptr_t(unit), 1);
  return target;
}

void FakeDesktop::activate_as_user(WindowHandle window) {
  std::lock_guard lock(mutex_);
  if (window == 0) {
    // Only the foreground is cleared; threads keep their active and focused windows. inject_key
    // and inject_char then find no target.
    foreground_ = 0;
    return;
  }
  activate_locked(window);
}

void FakeDesktop::lock_foreground(bool locked) {
  std::lock_guard lock(mutex_);
  foreground_locked_ = locked;
}

// Empties the queue of any thread, not just the caller's, and returns its messages from oldest to
// newest. An unknown thread gives an empty list.
std::vector<WindowMessage> FakeDesktop::take_thread_messages(std::uint32_t thread_id) {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(thread_id);
  if (it == threads_.end()) return {};
  std::vector<WindowMessage> out(it->second.queue.begin(), it->second.queue.end());
  it->second.queue.clear();
  return out;
}

std::vector<std::optional<WindowRect>> FakeDesktop::clip_cursor_calls() const {
  std::lock_guard lock(mutex_);
  return clip_calls_;
}

void FakeDesktop::set_window_dpi(WindowHandle window, std::uint32_t dpi) {
  WindowRect suggested;
  {
    std::lock_guard lock(mutex_);
    Window* w = find(window);
    if (!w) return;
    // Stored before the message is sent, so dpi_for_window already gives the new value inside the
    // handler.
    w->dpi = dpi;
    suggested = w->info.rect;
  }
  // The DPI goes in both words: 144 (0x90) becomes 0x00900090. The message is sent and not posted
  // because lparam points to a local rect, which is valid only during the call. That rect is the
  // current one, not scaled.
  send_message(window, WM_DPICHANGED, std::uintptr_t(dpi | (dpi << 16)), reinterpret_cast<std::intptr_t>(&suggested));
}

ImeState FakeDesktop::ime_state(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  return w ? w->ime : ImeState{};
}

void FakeDesktop::set_ime_state(WindowHandle window, const ImeState& state) {
  std::lock_guard lock(mutex_);
  // Replaces the whole recorded state, including the notification log, but posts nothing and does
  // not change whether a composition is running.
  if (Window* w = find(window)) w->ime = state;
}

void FakeDesktop::ime_compose(WindowHandle window, std::u16string composition, std::int32_t cursor) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return;
  // The start message is posted once per composition; later calls only update the text until a
  // commit, a completion or a cancel ends it.
  if (!w->composing) post_locked(window, w->info.thread_id, WM_IME_STARTCOMPOSITION, 0, 0);
  w->composing = true;
  w->ime.composition = std::move(composition);
  w->ime.cursor = cursor;
  post_locked(window, w->info.thread_id, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
}

// Also works without a composition in progress, in which case no start message precedes the two
// posted here.
void FakeDesktop::ime_commit(WindowHandle window, std::u16string result) {
  std::lock_guard lock(mutex_);
  Window* w = find(window);
  if (!w) return;
  w->ime.result = std::move(result);
  w->ime.composition.clear();
  w->ime.cursor = 0;
  w->composing = false;
  post_locked(window, w->info.thread_id, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  post_locked(window, w->info.thread_id, WM_IME_ENDCOMPOSITION, 0, 0);
}

int FakeDesktop::ime_contexts_outstanding() const {
  std::lock_guard lock(mutex_);
  return ime_outstanding_;
}

// Places data without the clipboard being open and without a caller's block. The new block belongs
// to the clipboard from the start, so global_free refuses it, and the block it replaces is freed.
void FakeDesktop::put_clipboard_bytes(std::uint32_t format, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  std::uintptr_t handle = next_block_;
  next_block_ += 0x10;
  Block& b = blocks_[handle];
  b.bytes = std::move(bytes);
  b.owned_by_clipboard = true;
  if (auto old = clipboard_.find(format); old != clipboard_.end()) blocks_.erase(old->second);
  clipboard_[format] = handle;
}

std::uint32_t FakeDesktop::frame_changes(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(window);
  return w ? w->frame_changes : 0;
}

bool FakeDesktop::dpi_awareness_set() const {
  std::lock_guard lock(mutex_);
  return dpi_awareness_set_;
}

namespace {
// Returning a reference lets set_desktop and reset_desktop write the same pointer that desktop()
// reads.
Desktop*& installed_desktop() {
  static Desktop* installed = nullptr;
  return installed;
}
}  // namespace

Desktop& desktop() {
  // An installed desktop takes precedence over the process one and is checked on every call, so it
  // can be swapped at any time.
  Desktop* installed = installed_desktop();
  if (installed) return *installed;
  // One desktop per session when the session names its file, else per process.
  static Desktop* process_desktop = [] () -> Desktop* {
    const char* file = std::getenv(SharedFileDesktop::kEnvironmentVariable);
    // An empty variable counts as unset. It is read once, when the process desktop is first
    // needed, so later changes to the environment have no effect.
    if (file && *file) {
      auto* shared = new SharedFileDesktop(file);
      if (shared->ok()) return shared;
      // If the shared file cannot be used, the process falls back to a desktop of its own. The
      // chosen desktop is not deleted, so references to it stay valid until the process exits.
      delete shared;
    }
    return new FakeDesktop;
  }();
  return *process_desktop;
}

// Only the address is kept, so the caller still owns the desktop and must keep it alive until
// reset_desktop or another set_desktop.
void set_desktop(Desktop& d) { installed_desktop() = &d; }
void reset_desktop() { installed_desktop() = nullptr; }

}  // namespace Brask::Platform
