/*
 * Lays a RmlUi window over the main window of another process and runs it from a loop. After
 * create_window has built the window, renderer and context, each pump drains window messages,
 * follows the game window, acts on keys and requests, and draws a frame if the game or this
 * process is in front. Chat input and document input are two flags; while either is set, the
 * overlay takes mouse and keyboard, otherwise both pass through. Documents are known by handle,
 * and their events leave through handlers that may call back in, so pointers are looked up again
 * after such calls.
 */
#include "client/overlay/rmlui_overlay.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "client/overlay/overlay_files.h"
#include "client/overlay/overlay_system_interface.h"
#include "client/overlay/win32_system_interface.h"
#include "common/gui_cursor_protocol.h"
#include "platform/rmlui/core.h"
#include "platform/win32/clock.h"
#include "platform/win32/com.h"
#include "platform/win32/desktop.h"
#include "platform/win32/key_state.h"
#include "platform/win32/process.h"
#include "platform/win32/wait.h"

namespace Brask::Overlay {
namespace {

using namespace Platform;

constexpr char kContextName[] = "brask-overlay";
constexpr char16_t kWindowTitle[] = u"Kvo Multiplayer UI";
constexpr std::uint32_t kOverlayExStyle = 0x080800A0u;  // NOACTIVATE | LAYERED | TOOLWINDOW | TRANSPARENT
// Bits removed from the extended style while the overlay takes input; kClickThroughSet holds the
// bits put back afterwards.
constexpr std::uint32_t kCaptureClear = 0x08200020u;    // NOACTIVATE | NOREDIRECTIONBITMAP | TRANSPARENT
constexpr std::uint32_t kClickThroughSet = 0x08080020u; // NOACTIVATE | LAYERED | TRANSPARENT
constexpr std::uint32_t kBorderlessExClear = 0x00020301u;
// 100 ms. Once a game window is known, track_game_window does its work at most this often.
constexpr std::int64_t kSearchIntervalNs = 100'000'000;
// The oldest lines are removed before a new one is added, so a list with 1000 lines drops to 999
// and is back at 1000 after the append.
constexpr std::size_t kChatLineLimit = 1000;
// Bytes of one chat text (author or body); longer text is cut at a character
// boundary and ends in "…", so one line cannot grow the chat's layout without bound.
constexpr std::size_t kChatTextLimit = 1024;
// Counted in bytes. A longer value is refused, not cut.
constexpr std::size_t kAttributeValueLimit = 16384;
constexpr int kVkT = 0x54, kVkEscape = 0x1B, kVkReturn = 0x0D;
// The order matters: create_window reports a failed load by index, 0 for the regular face and 2
// for the italic one. The other faces may be absent without a message.
constexpr const char* kFontFaces[] = {
    "C:/Windows/Fonts/segoeui.ttf",  "C:/Windows/Fonts/seguisb.ttf",  "C:/Windows/Fonts/segoeuii.ttf",
    "C:/Windows/Fonts/segoeuib.ttf", "C:/Windows/Fonts/segoeuiz.ttf", "C:/Windows/Fonts/constan.ttf",
    "C:/Windows/Fonts/constanb.ttf"};

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now().time_since_epoch()).count();
}

// Gives 0 for a window that is gone, so callers comparing it with a real process id treat such a
// window as foreign.
std::uint32_t process_of(WindowHandle window) {
  auto info = desktop().window_info(window);
  return info ? info->process_id : 0;
}

std::intptr_t overlay_window_proc(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam);

// Accepts exactly # and six hex digits, so "#fff" and "red" are refused. A chat line with a
// refused colour is still added, just without a colour of its own.
bool valid_colour(const std::string& colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = colour[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// With 1023 ASCII bytes followed by a three-byte character, byte 1024 is a continuation byte, so
// the cut moves back to 1023 and the whole character goes. The ellipsis adds three bytes after the
// cut, so the result can reach 1027 bytes.
std::string clip_chat_text(const std::string& text) {
  if (text.size() <= kChatTextLimit) return text;
  std::size_t end = kChatTextLimit;
  // Back to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\xE2\x80\xA6";
}

// Force a window to the foreground through the foreground and target threads.
bool force_foreground_window(WindowHandle window) {
  auto& d = desktop();
  if (!window || !d.is_window(window)) return false;
  const std::uint32_t self = current_thread_id();
  const WindowHandle front = d.foreground_window();
  const std::uint32_t front_thread = front ? d.window_info(front).value_or(WindowInfo{}).thread_id : 0;
  bool attached_front = false;
  // Windows tends to refuse a foreground change asked for by a thread that is not in front.
  // Sharing the input queue of the front thread lets the calls below take effect.
  if (front_thread != 0 && front_thread != self) attached_front = d.attach_thread_input(self, front_thread, true);
  const std::uint32_t target_thread = d.window_info(window).value_or(WindowInfo{}).thread_id;
  bool ok = false;
  bool attached_target = false;
  // When the target belongs to the front thread, the first attach already covers it.
  if (target_thread != 0 && target_thread != self && target_thread != front_thread) {
    attached_target = d.attach_thread_input(self, target_thread, true);
  }
  d.bring_window_to_top(window);
  ok = d.set_foreground_window(window);
  d.set_active_window(window);
  d.set_focus(window);
  // Only attachments that succeeded are undone, in reverse order. Left in place, the threads would
  // go on sharing focus and key state.
  if (attached_target) d.attach_thread_input(self, target_thread, false);
  if (attached_front) d.attach_thread_input(self, front_thread, false);
  // The call's own result is not the last word: the window counts as raised if it is in front now.
  return ok || d.foreground_window() == window;
}

// Switches between taking input and letting it through by changing only the bits concerned. From
// 0x080800A0, capturing gives 0x00080080, and going back gives 0x080800A0 again. It runs on every
// pump, so an unchanged style costs no window calls beyond the queries.
bool apply_overlay_input_style(WindowHandle window, bool capturing) {
  auto& d = desktop();
  if (!window || !d.is_window(window)) return false;
  const auto old_style = std::uint32_t(d.get_window_long_ptr(window, GWL_EXSTYLE));
  const std::uint32_t style =
      capturing ? (old_style & ~kCaptureClear) | kExStyleLayered
                : (old_style & ~kExStyleNoRedirectionBitmap) | kClickThroughSet;
  if (style != old_style) {
    d.set_window_long_ptr(window, GWL_EXSTYLE, std::intptr_t(style));
    // Windows caches frame styles until SWP_FRAMECHANGED. The other flags keep position, size,
    // stacking order and activation as they are.
    d.set_window_pos_ex(window, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  // A disabled window gets no mouse or keyboard input whatever its style says.
  if (!d.is_window_enabled(window)) d.enable_window(window, true);
  return true;
}

}  // namespace

// One loaded document. The element belongs to the RmlUi context, and the root is kept so that
// closing can withdraw the same folder from the file interface that loading added.
struct DocumentRecord {
  std::uint64_t handle = 0;
  std::string resource;
  std::filesystem::path root;
  std::string path;
  Rml::ElementDocument* document = nullptr;
};

// Names the chat's parts by id, not by pointer, because scripts may replace the elements; each use
// looks them up again. There is one registration at a time.
struct ChatRegistration {
  std::string resource;
  std::uint64_t document = 0;
  std::string container;
  std::string input;
};

// A scroll to the bottom that waits for the next layout, since the height of a new line is not
// known when it is added. A later request replaces an earlier one.
struct PendingScroll {
  std::uint64_t document = 0;
  std::string element;
};

struct RmlUiOverlay::Impl {
  struct Listener final : Rml::EventListener {
    Impl* impl = nullptr;
    void ProcessEvent(Rml::Event& event) override { impl->on_event(event); }
  };

  // Touches no system state; that starts in create_window. The listeners keep this address, so an
  // Impl must not be moved or copied, which holding it by unique_ptr ensures.
  Impl(std::uint32_t pid, bool borderless_window, OverlayRendererFactory factory)
      : game_process_id(pid), borderless(borderless_window), renderer_factory(std::move(factory)) {
    submit_listener.impl = click_listener.impl = change_listener.impl = this;
  }

  // Members in this order: what the overlay is, then what it tracks.
  std::uint32_t game_process_id;
  bool borderless;
  std::unique_ptr<ProcessHandle> game_process;
  WindowHandle game_window = 0;
  // Filled in by the window procedure during WM_NCCREATE and zeroed in WM_NCDESTROY, so it follows
  // the real life of the window.
  WindowHandle overlay_window = 0;
  std::uintptr_t module_instance = 0x400000;
  std::uint16_t window_class_atom = 0;
  Rml::Context* context = nullptr;
  std::unique_ptr<OverlaySystemInterface> system_interface;
  TextInputMethodEditor_Win32 text_input_editor;
  std::unique_ptr<OverlayRenderer> renderer;
  std::map<std::uint64_t, DocumentRecord> documents;
  std::optional<ChatRegistration> chat;
  Listener submit_listener, click_listener, change_listener;
  GuiEventHandler gui_event_handler;
  ChatStateHandler chat_state_handler;
  InputStateHandler input_state_handler;
  // Requests that pump takes with exchange(false). Several presses before one pump therefore act
  // once.
  std::atomic<bool> open_chat_request{false}, close_chat_request{false}, escape_request{false};
  std::optional<PendingScroll> pending_scroll;
  std::int64_t last_window_search = 0;
  // The size RmlUi and the renderer work with, in pixels. It starts equal to the size
  // create_window uses, and a pending size of 0 means no change is waiting.
  std::int32_t current_width = 1280, current_height = 720;
  std::int32_t pending_width = 0, pending_height = 0;
  // The game's client area at the last placement, used to tell whether it moved or changed size.
  std::int32_t placed_x = 0, placed_y = 0, placed_width = 0, placed_height = 0;
  bool placed = false;
  // Starts at 1 because load_document returns 0 for failure. It only counts up, so a stale handle
  // cannot come to mean a newer document.
  std::uint64_t next_document_handle = 1;
  std::atomic<bool> chat_active{false};
  std::atomic<bool> ui_input_active{false};
  // The last state handed to the input handler, so that it hears of changes only.
  bool reported_input_state = false;
  // The document that receives "escape" events while document input is on.
  std::optional<std::uint64_t> input_document;
  std::atomic<bool> chat_hotkey_enabled{false};
  bool previous_t_down = false, previous_escape_down = false;
  bool visible = false;
  bool cursor_shown = false;
  // How often this code raised the system's cursor display counter; release_cursor_ownership
  // lowers it by the same number.
  std::int32_t cursor_show_count = 0;
  // Each flag marks one finished stage, which lets shutdown undo a create_window that stopped
  // halfway.
  bool initialised = false, rmlui_initialised = false, com_initialised = false;

  OverlayRendererFactory renderer_factory;
  OverlayFileInterface file_interface;
  bool interfaces_installed = false;
  // Documents whose close is under way: a handler it calls may close the same
  // document again.
  std::set<std::uint64_t> closing_documents;

  // The test for whether the overlay takes input. Change a flag first and call apply_input_mode
  // after, since that reads this.
  bool capturing() const { return chat_active.load() || ui_input_active.load(); }

  bool create_window();
  void shutdown();
  void pump();
  void track_game_window();
  void release_mouse_capture();
  void release_cursor_ownership();
  void return_focus_to_game();
  void apply_input_mode();
  void update_input_capture();
  void notify_input_state();
  bool set_chat_active(bool open);
  bool submit_chat();
  // One chat line: an author line when `author` is given, else a system line
  // holding `body`.
  bool append_chat_line(std::uint64_t document, const std::string& list, const std::optional<std::string>& author,
                        const std::string& body, const std::string& class_names, const std::string& colour);
  void dispatch_gui_event(const std::string& name, const DocumentRecord& record, Rml::Element* element,
                          std::string value);
  void dispatch_escape();
  void on_event(Rml::Event& event);
  std::intptr_t window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

  // Null for an unknown or closed handle. The pointer survives the loading of other documents, as
  // map entries do not move, but not the closing of this one.
  DocumentRecord* record(std::uint64_t handle) {
    auto it = documents.find(handle);
    return it == documents.end() || !it->second.document ? nullptr : &it->second;
  }
  Rml::Element* element(std::uint64_t handle, const std::string& id) {
    DocumentRecord* r = record(handle);
    if (!r || id.empty()) return nullptr;
    return r->document->GetElementById(id);
  }
  // RmlUi's dp unit is one pixel at 96 dpi, so 144 dpi gives a ratio of 1.5. An unknown dpi counts
  // as 1.0.
  void set_dp_ratio() {
    if (!context) return;
    const std::uint32_t dpi = desktop().dpi_for_window(overlay_window);
    context->SetDensityIndependentPixelRatio(dpi == 0 ? 1.0f : float(dpi) / 96.0f);
  }
};

namespace {

// Binds the window to its Impl. WM_NCCREATE brings the pointer that create_window passed as
// create_param, and it is stored in the window's user data for later messages. Messages that
// arrive before that or after WM_NCDESTROY find no Impl and get the default handling.
std::intptr_t overlay_window_proc(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
  auto& d = desktop();
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CreateStruct*>(lparam);
    auto* impl = create ? static_cast<RmlUiOverlay::Impl*>(create->create_param) : nullptr;
    if (!impl) return d.def_window_proc(window, message, wparam, lparam);
    d.set_window_long_ptr(window, GWLP_USERDATA, reinterpret_cast<std::intptr_t>(impl));
    impl->overlay_window = window;
    return d.def_window_proc(window, message, wparam, lparam);
  }
  auto* impl = reinterpret_cast<RmlUiOverlay::Impl*>(d.get_window_long_ptr(window, GWLP_USERDATA));
  if (!impl) return d.def_window_proc(window, message, wparam, lparam);
  return impl->window_proc(window, message, wparam, lparam);
}

}  // namespace

// Answers in three stages: messages whose reply depends on the input mode, then Escape and Return,
// then the input RmlUi understands. Without capture, what is left goes to the system's default
// handling.
std::intptr_t RmlUiOverlay::Impl::window_proc(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                              std::intptr_t lparam) {
  auto& d = desktop();
  const bool capture = capturing();
  switch (message) {
    case WM_NCDESTROY:
      // Cleared so that a message arriving after this one cannot reach the Impl through the dying
      // window.
      d.set_window_long_ptr(window, GWLP_USERDATA, 0);
      overlay_window = 0;
      return d.def_window_proc(window, message, wparam, lparam);
    case WM_MOUSEACTIVATE: return capture ? MA_ACTIVATE : MA_NOACTIVATE;
    // HTCLIENT claims the point for the overlay; HTTRANSPARENT disowns it, in step with the
    // click-through style.
    case WM_NCHITTEST: return capture ? HTCLIENT : HTTRANSPARENT;
    case WM_SETCURSOR:
      // The low word of lparam is the hit-test code. Returning 1 stops the default handling from
      // replacing the cursor shape just set.
      if (capture && low_word(std::uintptr_t(lparam)) == HTCLIENT) {
        if (system_interface) system_interface->refresh_cursor();
        return 1;
      }
      break;
    case WM_SIZE: {
      // Width is in the low word and height in the high word: 0x02D00500 is 1280 by 720. The size
      // is only noted here, and pump applies it between frames. A minimised window reports zeros,
      // which are ignored.
      const int w = low_word(std::uintptr_t(lparam)) & 0xFFFF, h = high_word(std::uintptr_t(lparam)) & 0xFFFF;
      if (w != 0 && h != 0) {
        pending_width = w;
        pending_height = h;
      }
      return 0;
    }
    case WM_PAINT: return 0;
    // Hides the window where the default handling would destroy it, so pump can show it again.
    case WM_CLOSE:
      d.show_window(window, ShowCommand::kHide);
      visible = false;
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_DPICHANGED: set_dp_ratio(); return 0;
    default: break;
  }
  // Only a request is raised; pump does the closing. Pump also polls Escape and sets the same
  // flags, so a press seen both ways before the exchange acts once. The key does not reach RmlUi.
  if (message == WM_KEYDOWN && wparam == std::uintptr_t(kVkEscape) && capture) {
    (chat_active.load() ? close_chat_request : escape_request).store(true);
    return 0;
  }
  // Return sends the chat text at once, and the key press is kept from RmlUi.
  if (message == WM_KEYDOWN && wparam == std::uintptr_t(kVkReturn) && chat_active.load()) {
    submit_chat();
    return 0;
  }
  if (!capture) return d.def_window_proc(window, message, wparam, lparam);
  switch (message) {
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_IME_STARTCOMPOSITION: case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION: case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MOUSEWHEEL: case WM_IME_CHAR:
    case WM_IME_REQUEST: case WM_MOUSELEAVE:
      // A false result means the message was used up. With true, the system's default handling
      // still follows.
      if (context && !translate_overlay_message(context, text_input_editor, window, message, wparam, lparam)) return 0;
      break;
    default: break;
  }
  return d.def_window_proc(window, message, wparam, lparam);
}

// Builds everything in dependency order and returns true at once if already done. On failure it
// returns false and leaves the finished stages standing; shutdown releases them.
bool RmlUiOverlay::Impl::create_window() {
  if (initialised) return true;
  auto& d = desktop();
  // The synchronise right is what later lets is_game_running wait on the process.
  auto opened = process_table().open(game_process_id, kSynchronize | kProcessQueryLimitedInformation);
  if (!opened.ok()) {
    std::fprintf(stderr, "Could not open Dravik process %u.\n", game_process_id);
    return false;
  }
  game_process = std::move(opened.value);
  // Each successful CoInitializeEx, including the one reporting that COM was already set up on
  // this thread, needs its own CoUninitialize. A failed call must not get one.
  com_initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
  // Has to come before the window exists, so that its sizes and positions are real pixels on
  // monitors with different scaling.
  d.set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  std::uint32_t error = 0;
  window_class_atom = d.register_class_ex(
      WindowClass{GuiCursor::kOverlayWindowClass, CS_HREDRAW | CS_VREDRAW, overlay_window_proc, module_instance, 0},
      &error);
  // An existing class of this name is accepted. The atom then stays 0, and shutdown leaves that
  // class registered.
  if (window_class_atom == 0 && error != kErrorClassAlreadyExists) {
    std::fputs("Could not register the DX12 overlay window class.\n", stderr);
    return false;
  }
  CreateWindowParams params;
  params.ex_style = kOverlayExStyle;
  params.class_name = GuiCursor::kOverlayWindowClass;
  params.title = kWindowTitle;
  params.style = kStylePopup;
  params.width = 1280;
  params.height = 720;
  params.instance = module_instance;
  params.create_param = this;
  // The second test makes sure WM_NCCREATE reached the window procedure and tied the window to
  // this object.
  if (d.create_window_ex(params, &error) == 0 || overlay_window == 0) {
    std::fputs("Could not create the DX12 overlay window.\n", stderr);
    return false;
  }
  apply_overlay_input_style(overlay_window, false);
  if (!d.is_window_enabled(overlay_window)) d.enable_window(overlay_window, true);

  system_interface = std::make_unique<OverlaySystemInterface>(overlay_window, game_process_id);
  system_interface->attach_window(overlay_window);
  system_interface->SetMouseCursor("arrow");

  const RendererSettings settings{true, 1, true};
  renderer = renderer_factory ? renderer_factory(overlay_window, settings) : nullptr;
  // A renderer that cannot present (no device, no composition swap chain)
  // would leave an invisible overlay that still takes the input.
  if (!renderer || !renderer->is_valid()) {
    std::fputs(kRendererInitFailed, stderr);
    return false;
  }
  renderer->set_viewport(1280, 720);
  // RmlUi needs its interfaces before Initialise. The flag is set before that call too, so that
  // shutdown removes the pointers even if initialising fails.
  Rml::SetSystemInterface(system_interface.get());
  Rml::SetRenderInterface(renderer.get());
  Rml::SetFileInterface(&file_interface);
  Rml::SetTextInputHandler(&text_input_editor);
  interfaces_installed = true;
  if (!Rml::Initialise()) return false;
  rmlui_initialised = true;
  context = Rml::CreateContext(kContextName, Rml::Vector2i{1280, 720}, renderer.get(), &text_input_editor);
  if (!context) return false;
  set_dp_ratio();
  // A missing font does not stop the start.
  for (std::size_t i = 0; i < std::size(kFontFaces); ++i) {
    if (Rml::LoadFontFace(kFontFaces[i], false, Rml::Style::FontWeight::Auto)) continue;
    if (i == 0) std::fputs("Could not load Segoe UI for RmlUi.\n", stderr);
    if (i == 2) std::fputs("Could not load Segoe UI Italic for RmlUi.\n", stderr);
  }
  // The last argument selects the capture phase: the context sees an event before the elements
  // below it do, and on_event can stop it from going further. shutdown must pass the same value to
  // remove the listeners.
  context->AddEventListener("submit", &submit_listener, true);
  context->AddEventListener("click", &click_listener, true);
  context->AddEventListener("change", &change_listener, true);
  initialised = true;
  return true;
}

// Takes down whatever exists, so it works after a failed create_window and may run twice, as it
// does when the destructor follows an explicit call. Input is handed back first, while the window
// still exists.
void RmlUiOverlay::Impl::shutdown() {
  auto& d = desktop();
  if (overlay_window && d.capture() == overlay_window) d.release_capture();
  release_cursor_ownership();
  if (overlay_window && d.foreground_window() == overlay_window) return_focus_to_game();
  if (context) {
    // The listeners go before the documents, so unloading cannot send events to the handlers.
    context->RemoveEventListener("submit", &submit_listener, true);
    context->RemoveEventListener("click", &click_listener, true);
    context->RemoveEventListener("change", &change_listener, true);
    context->UnloadAllDocuments();
    // RmlUi defers the destruction of unloaded documents to the next update.
    context->Update();
    Rml::RemoveContext(kContextName);
    context = nullptr;
  }
  for (auto& [handle, r] : documents) file_interface.remove_root(r.root);
  documents.clear();
  chat.reset();
  if (rmlui_initialised) {
    // RmlUi gives back its textures and geometry through the render interface here, so the
    // renderer must still be alive.
    Rml::Shutdown();
    rmlui_initialised = false;
  }
  if (interfaces_installed) {
    Rml::SetSystemInterface(nullptr);
    Rml::SetRenderInterface(nullptr);
    Rml::SetFileInterface(nullptr);
    Rml::SetTextInputHandler(nullptr);
    interfaces_installed = false;
  }
  renderer.reset();
  system_interface.reset();
  if (overlay_window) d.destroy_window(overlay_window);
  overlay_window = 0;
  if (window_class_atom != 0) {
    // A window class can be unregistered only after its windows are gone.
    d.unregister_window_class(GuiCursor::kOverlayWindowClass);
    window_class_atom = 0;
  }
  game_process.reset();
  game_window = 0;
  if (com_initialised) {
    CoUninitialize();
    com_initialised = false;
  }
  reset_overlay_message_state();
  initialised = false;
}

void RmlUiOverlay::Impl::release_mouse_capture() {
  if (overlay_window && desktop().capture() == overlay_window) desktop().release_capture();
}

// May be called at any time, including when nothing is held. The display counter is shared, so
// every raise made by update_input_capture is matched by one lowering.
void RmlUiOverlay::Impl::release_cursor_ownership() {
  if (system_interface && system_interface->publishing()) system_interface->stop_publishing();
  if (cursor_shown) {
    for (; cursor_show_count > 0; --cursor_show_count) desktop().show_cursor(false);
    cursor_shown = false;
  }
}

// Acts only while the overlay is in front, so it cannot pull the user out of a third program.
void RmlUiOverlay::Impl::return_focus_to_game() {
  auto& d = desktop();
  if (!overlay_window || d.foreground_window() != overlay_window) return;
  force_foreground_window(game_window);
  if (game_window == 0 || d.foreground_window() != game_window) return;
  auto client = d.client_rect(game_window);
  const Point p = d.cursor_pos();
  // client_rect is in screen coordinates here, which is why it can be compared with the cursor
  // position directly.
  if (client && p.x >= client->left && p.x < client->right && p.y >= client->top && p.y < client->bottom) {
    // Prompts the game to set its own cursor shape without waiting for the mouse to move. The
    // message is posted, so a busy game does not hold up the overlay.
    d.post_message(game_window, WM_SETCURSOR, game_window, 0x02000001);
  }
}

void RmlUiOverlay::Impl::notify_input_state() {
  const bool state = capturing();
  if (state == reported_input_state) return;
  // Stored before the call, so a handler that changes the input state again compares against the
  // right value.
  reported_input_state = state;
  if (input_state_handler) input_state_handler(state);
}

// Brings the window in line with capturing(). Without capture, the window turns click-through
// first, then gives up mouse, cursor and focus in turn. It stays visible, since messages can be
// read without typing.
void RmlUiOverlay::Impl::apply_input_mode() {
  auto& d = desktop();
  if (!overlay_window || !d.is_window(overlay_window)) return;
  if (!capturing()) {
    apply_overlay_input_style(overlay_window, false);
    release_mouse_capture();
    release_cursor_ownership();
    return_focus_to_game();
    if (visible) d.show_window(overlay_window, ShowCommand::kShowNoActivate);
    return;
  }
  apply_overlay_input_style(overlay_window, true);
  update_input_capture();
}

// Claims focus, mouse and cursor for the overlay. pump repeats it while input is on, because
// another window can take any of them between two passes.
void RmlUiOverlay::Impl::update_input_capture() {
  auto& d = desktop();
  if (!capturing() || !overlay_window || !d.is_window(overlay_window)) return;
  const std::uint32_t front_process = process_of(d.foreground_window());
  // With a third program in front, mouse and cursor are given up but the input flags stay, so
  // typing resumes when the user comes back.
  if (front_process != game_process_id && front_process != current_process_id()) {
    release_mouse_capture();
    release_cursor_ownership();
    return;
  }
  apply_overlay_input_style(overlay_window, true);
  if (!d.window_info(overlay_window)->visible) d.show_window(overlay_window, ShowCommand::kShow);
  visible = true;
  bool focus_taken = false;
  const WindowHandle front = d.foreground_window();
  if ((front == overlay_window && d.focus() != overlay_window) || front != overlay_window) {
    force_foreground_window(overlay_window);
    focus_taken = true;
  }
  if (d.capture() != overlay_window) d.set_capture(overlay_window);
  // Windows may have refused the focus. The cursor is then left alone until a later pass succeeds.
  if (d.foreground_window() != overlay_window) {
    release_cursor_ownership();
    return;
  }
  if (system_interface && !system_interface->publishing()) {
    system_interface->set_publishing(true);
    system_interface->publish_cursor_shape();
  }
  // RmlUi has not followed the mouse while the overlay had no input. One move in window
  // coordinates makes hovering correct before the user moves.
  if ((focus_taken || !cursor_shown) && context) {
    const Point p = d.cursor_pos();
    if (auto client = d.client_rect(overlay_window);
        client && p.x >= client->left && p.x < client->right && p.y >= client->top && p.y < client->bottom) {
      context->ProcessMouseMove(p.x - client->left, p.y - client->top, read_key_modifiers());
    }
  }
  // Lifts any confinement of the cursor, which would otherwise keep it from parts of the overlay.
  d.clip_cursor(std::nullopt);
  if (!cursor_shown) {
    // The cursor shows once the system's counter is at least 0. From -2, two calls reach 0, and
    // the two are remembered for later undoing. The limit of 32 ends the loop if the counter never
    // gets there.
    while (cursor_show_count < 32) {
      ++cursor_show_count;
      if (d.show_cursor(true) >= 0) break;
    }
    cursor_shown = true;
  }
  if (system_interface) system_interface->refresh_cursor();
}

// Finds the game's window, optionally makes it borderless, and puts the overlay exactly over its
// client area. Until a window is found it searches on every call.
void RmlUiOverlay::Impl::track_game_window() {
  auto& d = desktop();
  const std::int64_t now = steady_ns();
  if (game_window != 0 && now - last_window_search < kSearchIntervalNs) return;
  last_window_search = now;

  // The candidate with the largest client area wins: a visible window of the game process that has
  // no owner. On equal areas the first one stays.
  WindowHandle best = 0;
  std::int64_t best_area = 0;
  for (WindowHandle w : d.windows()) {
    if (w == overlay_window) continue;
    auto info = d.window_info(w);
    if (!info || !info->visible || info->process_id != game_process_id || info->owner != 0) continue;
    // The class name is compared without regard to ASCII case, to leave out the process's console
    // window.
    std::u16string cls = info->class_name.substr(0, 127);
    for (auto& c : cls) {
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    }
    if (cls == u"CONSOLEWINDOWCLASS") continue;
    auto client = d.client_rect(w);
    if (!client) continue;
    const std::int64_t area =
        std::int64_t(client->right - client->left) * std::int64_t(client->bottom - client->top);
    if (area > best_area) {
      best = w;
      best_area = area;
    }
  }
  bool placement_changed = false;
  // If the search finds nothing, the known window is kept.
  if (best != 0 && best != game_window) {
    game_window = best;
    // For a top-level window this sets the owner, and Windows keeps an owned window above its
    // owner.
    d.set_window_long_ptr(overlay_window, GWLP_HWNDPARENT, std::intptr_t(game_window));
    placement_changed = true;
  }
  if (game_window == 0 || !d.is_window(game_window)) return;
  auto game = d.window_info(game_window);
  if (borderless && game && !game->minimised) {
    if (auto monitor = d.monitor_rect(game_window)) {
      const auto style = std::uint32_t(d.get_window_long_ptr(game_window, GWL_STYLE));
      const auto ex = std::uint32_t(d.get_window_long_ptr(game_window, GWL_EXSTYLE));
      const std::uint32_t want_style = ((style & ~kStyleOverlappedWindow) | kStylePopup) & ~kStyleVisible;
      const std::uint32_t want_ex = ex & ~kBorderlessExClear;
      // The visible bit is masked out on both sides, so being visible does not count as a
      // difference. A window that already has the wanted style and covers the monitor is not
      // touched.
      if ((style & ~kStyleVisible) != want_style || ex != want_ex || game->rect != *monitor) {
        if ((style & ~kStyleVisible) != want_style) d.set_window_long_ptr(game_window, GWL_STYLE, std::intptr_t(want_style));
        if (ex != want_ex) d.set_window_long_ptr(game_window, GWL_EXSTYLE, std::intptr_t(want_ex));
        d.set_window_pos_ex(game_window, 0, monitor->left, monitor->top, monitor->right - monitor->left,
                            monitor->bottom - monitor->top, 0x274);
      }
    }
  }
  auto client = d.client_rect(game_window);
  if (!client) return;
  const std::int32_t w = client->right - client->left, h = client->bottom - client->top;
  if (w <= 0 || h <= 0) return;
  if (!placed || client->left != placed_x || client->top != placed_y || w != placed_width || h != placed_height) {
    placement_changed = true;
  }
  // Runs even when nothing moved: without SWP_NOZORDER the call also puts the overlay back on top.
  // SWP_NOACTIVATE keeps the focus where it is.
  d.set_window_pos_ex(overlay_window, 0, client->left, client->top, w, h, SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  if (placement_changed) {
    placed = true;
    placed_x = client->left;
    placed_y = client->top;
    placed_width = w;
    placed_height = h;
  }
  // Compares the overlay's real size with the one RmlUi uses and notes a difference for pump to
  // apply.
  if (auto own = d.client_rect(overlay_window)) {
    const std::int32_t ow = own->right - own->left, oh = own->bottom - own->top;
    if (ow > 0 && oh > 0 && (ow != current_width || oh != current_height)) {
      pending_width = ow;
      pending_height = oh;
      if (chat_active.load() && chat) {
        if (Rml::Element* input = element(chat->document, chat->input)) input->Focus(true);
      }
    }
  }
}

// One pass of the overlay. Messages and tracking come first because they set the size and the
// requests used further down; drawing comes last and is skipped while the overlay is hidden.
void RmlUiOverlay::Impl::pump() {
  if (!initialised) return;
  auto& d = desktop();
  WindowMessage m;
  while (d.peek_message(m, PM_REMOVE)) {
    // A quit message ends nothing here; how long to go on is up to the caller's loop.
    if (m.message == WM_QUIT) continue;
    d.translate_message(m);
    d.dispatch_message(m);
  }
  apply_overlay_input_style(overlay_window, capturing());
  track_game_window();

  // Reads and clears in one step, so a size is applied once. Renderer and context change together
  // to keep the layout and the drawing surface equal.
  const std::int32_t pw = std::exchange(pending_width, 0), ph = std::exchange(pending_height, 0);
  if (pw >= 1 && ph >= 1 && (pw != current_width || ph != current_height)) {
    renderer->set_viewport(pw, ph);
    context->SetDimensions(Rml::Vector2i{pw, ph});
    current_width = pw;
    current_height = ph;
  }

  auto& keys = key_state();
  const WindowHandle front = d.foreground_window();
  // The keys are polled system-wide, because a click-through window gets no key messages. Without
  // this test, typing a T in another program would open the chat.
  const bool game_or_overlay_front = front != 0 && (front == overlay_window || process_of(front) == game_process_id);
  const bool t_down = (keys.async_key_state(kVkT) & kKeyDownBit) != 0;
  if (t_down && !previous_t_down && chat_hotkey_enabled.load() && !capturing() && game_or_overlay_front) {
    open_chat_request.store(true);
  }
  // Updated even when the press was ignored. If T is held while the hotkey is switched on, the
  // chat waits for the next press.
  previous_t_down = t_down;
  const bool escape_down = (keys.async_key_state(kVkEscape) & kKeyDownBit) != 0;
  if (escape_down && !previous_escape_down) {
    if (chat_active.load() || open_chat_request.load()) {
      close_chat_request.store(true);
    } else if (ui_input_active.load()) {
      escape_request.store(true);
    }
  }
  previous_escape_down = escape_down;

  if (close_chat_request.exchange(false)) {
    set_chat_active(false);
  } else if (open_chat_request.exchange(false)) {
    set_chat_active(true);
  }
  if (escape_request.exchange(false)) dispatch_escape();

  auto game = game_window ? d.window_info(game_window) : std::nullopt;
  // Hides the window and gives back mouse and cursor but leaves the input flags set, so an open
  // chat is still open when the game returns.
  auto hide = [&] {
    release_mouse_capture();
    release_cursor_ownership();
    if (auto own = d.window_info(overlay_window); own && own->visible) d.show_window(overlay_window, ShowCommand::kHide);
    visible = false;
  };
  if (!game || game->minimised) {
    hide();
    return;
  }
  const std::uint32_t front_process = process_of(d.foreground_window());
  if (front_process != game_process_id && front_process != current_process_id()) {
    hide();
    return;
  }
  // The real state is asked as well, since the window may have been hidden from outside. It is
  // activated only when it is to take input.
  if (!visible || !d.window_info(overlay_window)->visible) {
    d.show_window(overlay_window, capturing() ? ShowCommand::kShow : ShowCommand::kShowNoActivate);
    visible = true;
  }
  if (capturing()) update_input_capture();
  // The update lays out new lines, so the scroll height read next includes them. Scrolling after
  // the update and before Render makes the new line show at the bottom in this frame.
  context->Update();
  if (pending_scroll) {
    if (Rml::Element* e = element(pending_scroll->document, pending_scroll->element)) {
      e->SetScrollTop(e->GetScrollHeight());
    }
    pending_scroll.reset();
  }
  renderer->begin_frame();
  renderer->clear();
  context->Render();
  renderer->end_frame();
}

// Opens or closes the registered chat. It returns false and changes nothing without a usable chat,
// or when asked to open while the hotkey is off or a document has the input. Closing is not bound
// by those last two conditions.
bool RmlUiOverlay::Impl::set_chat_active(bool open) {
  if (!chat) return false;
  if (open && (!chat_hotkey_enabled.load() || ui_input_active.load())) return false;
  DocumentRecord* r = record(chat->document);
  if (!r) return false;
  Rml::Element* container = r->document->GetElementById(chat->container);
  Rml::Element* input = r->document->GetElementById(chat->input);
  if (!container || !input) return false;
  // Shown on closing too, so the message list stays on screen while nobody is typing.
  r->document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
  container->SetClass("active", open);
  r->document->SetClass("chat-active", open);
  pending_scroll = PendingScroll{chat->document, "messages"};
  chat_active.exchange(open);
  // Needs the new flag, and must come before the focus call so that the window holds the keyboard
  // when the input field gets focus.
  apply_input_mode();
  if (open) {
    input->Focus(true);
  } else {
    input->Blur();
  }
  // Called even if the chat already was in this state. The elements are not used after this point,
  // because the handler may replace them.
  if (chat_state_handler) chat_state_handler(open);
  notify_input_state();
  return true;
}

// Hands the typed text to the handler and returns false if there is none. It neither clears the
// field nor closes the chat.
bool RmlUiOverlay::Impl::submit_chat() {
  if (!chat || !gui_event_handler) return false;
  DocumentRecord* r = record(chat->document);
  if (!r) return false;
  auto* input = dynamic_cast<Rml::ElementFormControl*>(r->document->GetElementById(chat->input));
  if (!input) return false;
  const std::string value = input->GetValue();
  if (value.empty()) return false;
  // Copied because the handler may close the document these strings come from.
  const std::string resource = r->resource, document = r->document->GetId(), input_id = chat->input;
  gui_event_handler("submit", resource, document, input_id, value);
  return true;
}

void RmlUiOverlay::Impl::dispatch_gui_event(const std::string& name, const DocumentRecord& r, Rml::Element* e,
                                            std::string value) {
  if (!gui_event_handler || !r.document || !e) return;
  if (value.empty()) {
    // An empty value is filled from a form control. For a plain element, such as a clicked div, it
    // stays empty.
    if (auto* control = dynamic_cast<Rml::ElementFormControl*>(e)) value = control->GetValue();
  }
  // Copies: the handler runs scripts that may close the document or replace
  // the element, and the strings must outlive that.
  const std::string resource = r.resource, document = r.document->GetId(), element = e->GetId();
  gui_event_handler(name, resource, document, element, value);
}

// Reports the key to the document that holds the input, with empty element and value. The input
// stays on until set_input_active or close_document ends it.
void RmlUiOverlay::Impl::dispatch_escape() {
  if (!input_document || !gui_event_handler) return;
  DocumentRecord* r = record(*input_document);
  if (!r) return;
  const std::string resource = r->resource, document = r->document->GetId();
  gui_event_handler("escape", resource, document, "", "");
}

// Receives the three event types from the context and turns them into handler calls. Events from
// elements outside the loaded documents are ignored.
void RmlUiOverlay::Impl::on_event(Rml::Event& event) {
  Rml::Element* target = event.GetTargetElement();
  if (!target) return;
  Rml::ElementDocument* owner = target->GetOwnerDocument();
  if (!owner) return;
  DocumentRecord* r = nullptr;
  for (auto& [handle, candidate] : documents) {
    if (candidate.document == owner) {
      r = &candidate;
      break;
    }
  }
  if (!r) return;
  const std::string type = event.GetType();
  const bool chat_document = chat && chat->document == r->handle;
  // The chat's form is sent by submit_chat alone, so the same text is not reported a second time
  // as an ordinary submit.
  if (type == "submit" && chat_document) {
    submit_chat();
    event.StopPropagation();
    return;
  }
  Rml::Element* reporting = nullptr;
  // Looks for the nearest element with an id, since handlers know elements by id. A click on an
  // unnamed span inside a button "ok" is reported for "ok"; failing any such element, the document
  // itself stands in.
  for (Rml::Element* e = target; e && e != owner; e = e->GetParentNode()) {
    if (!e->GetId().empty()) {
      reporting = e;
      break;
    }
  }
  if (!reporting && !owner->GetId().empty()) reporting = owner;
  if (!reporting) return;
  // Kept as a number because the record may be erased during the handler call, while a handle can
  // still be looked up.
  const std::uint64_t handle = r->handle;
  // Walk before reporting: the handler may replace the content the target
  // lives in.
  bool inside_send = false;
  if (type == "click" && chat_document) {
    for (Rml::Element* e = target; e && e != owner && !inside_send; e = e->GetParentNode()) {
      inside_send = e->GetId() == "send";
    }
  }
  dispatch_gui_event(type, *r, reporting, "");
  if (!inside_send) return;
  // The handler may have closed documents or the chat.
  if (!chat || chat->document != handle || !record(handle)) return;
  submit_chat();
  event.StopPropagation();
}

RmlUiOverlay::RmlUiOverlay(std::uint32_t game_process_id, bool borderless, OverlayRendererFactory renderer_factory)
    : impl_(std::make_unique<Impl>(game_process_id, borderless, std::move(renderer_factory))) {}

RmlUiOverlay::~RmlUiOverlay() { shutdown(); }

bool RmlUiOverlay::initialize() { return impl_->create_window(); }
void RmlUiOverlay::pump() { impl_->pump(); }
void RmlUiOverlay::shutdown() { impl_->shutdown(); }

// A wait of zero length times out only while the process is still running. Before initialize and
// after shutdown there is no handle and the answer is false.
bool RmlUiOverlay::is_game_running() {
  return impl_->game_process && impl_->game_process->wait(0) == WaitResult::kTimeout;
}

bool RmlUiOverlay::is_game_foreground() {
  const WindowHandle front = desktop().foreground_window();
  if (front == 0) return false;
  return (impl_->overlay_window != 0 && front == impl_->overlay_window) || process_of(front) == impl_->game_process_id;
}

// Tells the caller's loop not to sleep: a request is waiting, the user is typing here, or a window
// message is queued. PM_NOREMOVE leaves that message for pump.
bool RmlUiOverlay::needs_prompt_pass() {
  Impl& m = *impl_;
  if (!m.initialised) return false;
  if (m.open_chat_request.load() || m.close_chat_request.load() || m.escape_request.load()) return true;
  // Only while the input is really here: with a third program in front the
  // chat may stay open for hours, and the loop should idle meanwhile.
  if (m.capturing() && m.overlay_window != 0 && desktop().foreground_window() == m.overlay_window) return true;
  WindowMessage waiting;
  return desktop().peek_message(waiting, PM_NOREMOVE);
}

bool RmlUiOverlay::chat_hotkey_enabled() const { return impl_->chat_hotkey_enabled.load(); }

// Switching off drops an opening that has not happened yet and leaves the closing of an open chat
// to the next pump. The flag also governs whether set_input_active may turn document input on, but
// input already on is not ended here.
void RmlUiOverlay::set_chat_hotkey_enabled(bool enabled) {
  impl_->chat_hotkey_enabled.store(enabled);
  if (!enabled) {
    impl_->open_chat_request.store(false);
    if (impl_->chat_active.load()) impl_->close_chat_request.store(true);
  }
}

void RmlUiOverlay::set_gui_event_handler(GuiEventHandler handler) { impl_->gui_event_handler = std::move(handler); }
void RmlUiOverlay::set_chat_state_handler(ChatStateHandler handler) { impl_->chat_state_handler = std::move(handler); }
void RmlUiOverlay::set_input_state_handler(InputStateHandler handler) {
  impl_->input_state_handler = std::move(handler);
}

// Returns a handle, or 0 if the path does not resolve or RmlUi cannot load the document. A loaded
// document stays hidden until show_document.
std::uint64_t RmlUiOverlay::load_document(const std::string& resource, const std::filesystem::path& resource_root,
                                          const std::string& path) {
  Impl& m = *impl_;
  if (!m.context) return 0;
  auto resolved = resolve_document_path(resource_root, path);
  if (!resolved) return 0;
  // Added before loading, because the document and the files it refers to are read through this
  // interface. A failed load takes it back.
  m.file_interface.add_root(resource_root);
  Rml::ElementDocument* document = m.context->LoadDocument(resolved->generic_string());
  if (!document) {
    m.file_interface.remove_root(resource_root);
    return 0;
  }
  // The file name without folder and extension becomes the id, so "ui/shop.rml" is reported to the
  // handlers as "shop".
  document->SetId(std::filesystem::path(path).stem().string());
  const std::uint64_t handle = m.next_document_handle++;
  m.documents[handle] = DocumentRecord{handle, resource, resource_root, path, document};
  return handle;
}

bool RmlUiOverlay::show_document(std::uint64_t document) {
  DocumentRecord* r = impl_->record(document);
  if (!r) return false;
  r->document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
  return true;
}

bool RmlUiOverlay::hide_document(std::uint64_t document) {
  DocumentRecord* r = impl_->record(document);
  if (!r) return false;
  r->document->Hide();
  return true;
}

// Ends the chat and the input tied to the document before destroying it, so that focus returns to
// the game and the handlers hear of it while the handle still works. Unknown handles, and those
// already being closed, give false.
bool RmlUiOverlay::close_document(std::uint64_t document) {
  Impl& m = *impl_;
  DocumentRecord* r = m.record(document);
  if (!r || m.closing_documents.contains(document)) return false;
  m.closing_documents.insert(document);
  // Removes the mark on each way out of the function, including the early return below.
  struct Closing {
    std::set<std::uint64_t>& set;
    std::uint64_t handle;
    ~Closing() { set.erase(handle); }
  } closing{m.closing_documents, document};
  if (m.chat && m.chat->document == document) {
    m.set_chat_active(false);
    m.chat.reset();
  }
  if (m.input_document == document) {
    m.ui_input_active.store(false);
    m.input_document.reset();
    m.apply_input_mode();
    m.notify_input_state();
  }
  // Comes after the chat is closed, since set_chat_active itself leaves a scroll request for this
  // document.
  if (m.pending_scroll && m.pending_scroll->document == document) m.pending_scroll.reset();
  // Looked up again because the handlers called above may have changed the documents.
  r = m.record(document);
  if (!r) return false;
  r->document->Close();
  m.file_interface.remove_root(r->root);
  m.documents.erase(document);
  return true;
}

bool RmlUiOverlay::set_element_value(std::uint64_t document, const std::string& element, const std::string& value) {
  auto* control = dynamic_cast<Rml::ElementFormControl*>(impl_->element(document, element));
  if (!control) return false;
  control->SetValue(value);
  return true;
}

// A missing element and an empty field both give an empty string.
std::string RmlUiOverlay::get_element_value(std::uint64_t document, const std::string& element) {
  auto* control = dynamic_cast<Rml::ElementFormControl*>(impl_->element(document, element));
  return control ? control->GetValue() : std::string();
}

bool RmlUiOverlay::set_element_inner_rml(std::uint64_t document, const std::string& element, const std::string& rml) {
  Rml::Element* e = impl_->element(document, element);
  if (!e) return false;
  // The library refuses markup only in its log (and leaves the element empty).
  const OverlaySystemInterface* system = impl_->system_interface.get();
  // The error count before and after the call shows whether the markup was accepted: if it grew,
  // the result is false.
  const std::uint64_t errors = system ? system->errors_logged() : 0;
  e->SetInnerRML(rml);
  return !system || system->errors_logged() == errors;
}

bool RmlUiOverlay::focus_element(std::uint64_t document, const std::string& element) {
  Rml::Element* e = impl_->element(document, element);
  return e && e->Focus(true);
}

bool RmlUiOverlay::set_element_class(std::uint64_t document, const std::string& element,
                                     const std::string& class_name, bool on) {
  Rml::Element* e = impl_->element(document, element);
  if (!e) return false;
  e->SetClass(class_name, on);
  return true;
}

bool RmlUiOverlay::set_element_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                                         const std::string& value) {
  Rml::Element* e = impl_->element(document, element);
  if (!e || !is_valid_attribute_name(name) || value.size() > kAttributeValueLimit) return false;
  e->SetAttribute(name, value);
  return true;
}

std::string RmlUiOverlay::get_element_attribute(std::uint64_t document, const std::string& element,
                                                const std::string& name) {
  Rml::Element* e = impl_->element(document, element);
  if (!e || !is_valid_attribute_name(name)) return {};
  return e->GetAttribute<Rml::String>(name, "");
}

bool RmlUiOverlay::remove_element_attribute(std::uint64_t document, const std::string& element,
                                            const std::string& name) {
  Rml::Element* e = impl_->element(document, element);
  if (!e || !is_valid_attribute_name(name)) return false;
  e->RemoveAttribute(name);
  return true;
}

bool RmlUiOverlay::set_element_disabled(std::uint64_t document, const std::string& element, bool disabled) {
  auto* control = dynamic_cast<Rml::ElementFormControl*>(impl_->element(document, element));
  if (!control) return false;
  control->SetDisabled(disabled);
  return true;
}

// Both elements must exist already. A new registration replaces the old one and starts closed,
// which also shows the document.
bool RmlUiOverlay::register_chat(const std::string& resource, std::uint64_t document, const std::string& container,
                                 const std::string& input) {
  Impl& m = *impl_;
  if (!m.element(document, container) || !m.element(document, input)) return false;
  m.chat = ChatRegistration{resource, document, container, input};
  m.set_chat_active(false);
  return true;
}

bool RmlUiOverlay::set_chat_active(bool open) { return impl_->set_chat_active(open); }

// Splits "Ann: hi" into the author "Ann" and the body "hi", dropping one space after the colon.
// This needs the class "chat-message" and a colon that is not the first character; other text
// becomes a system line.
bool RmlUiOverlay::append_chat_message(std::uint64_t document, const std::string& list, const std::string& text,
                                       const std::string& class_names, const std::string& colour) {
  const std::size_t colon = text.find(':');
  if (class_names.find("chat-message") != std::string::npos && colon != std::string::npos && colon != 0) {
    std::string body = text.substr(colon + 1);
    if (!body.empty() && body[0] == ' ') body.erase(0, 1);
    return impl_->append_chat_line(document, list, text.substr(0, colon), body, class_names, colour);
  }
  return impl_->append_chat_line(document, list, std::nullopt, text, class_names, colour);
}

bool RmlUiOverlay::append_author_chat_message(std::uint64_t document, const std::string& list,
                                              const std::string& author, const std::string& text,
                                              const std::string& colour) {
  return impl_->append_chat_line(document, list, author, text, "chat-message", colour);
}

// Never splits at a colon, so "Restart at 10:30" stays whole, where append_chat_message would take
// "Restart at 10" for the author.
bool RmlUiOverlay::append_system_chat_message(std::uint64_t document, const std::string& list,
                                              const std::string& text, const std::string& colour) {
  return impl_->append_chat_line(document, list, std::nullopt, text, "chat-message", colour);
}

// Builds a div of spans, the time first, then author and body or a system body, and attaches it
// only when complete. It returns false if the document or the list is missing.
bool RmlUiOverlay::Impl::append_chat_line(std::uint64_t document, const std::string& list,
                                          const std::optional<std::string>& author, const std::string& body,
                                          const std::string& class_names, const std::string& colour) {
  Impl& m = *this;
  DocumentRecord* r = m.record(document);
  Rml::Element* container = m.element(document, list);
  if (!r || !container) return false;
  while (container->GetNumChildren() >= int(kChatLineLimit)) container->RemoveChild(container->GetFirstChild());
  Rml::ElementPtr line = r->document->CreateElement("div");
  if (!class_names.empty()) line->SetAttribute("class", class_names);
  const bool coloured = valid_colour(colour);
  auto span = [&](const std::string& classes, const std::string& content, bool colour_it) {
    Rml::ElementPtr s = r->document->CreateElement("span");
    s->SetAttribute("class", classes);
    if (colour_it && coloured) s->SetProperty("color", colour);
    // A text node is shown as it stands, so a message containing tags appears literally and is not
    // read as markup.
    s->AppendChild(r->document->CreateTextNode(content));
    line->AppendChild(std::move(s));
  };
  std::string time_text = "--:--";
  const LocalTime now = local_time();
  // The fallback text stays if the clock gives no valid time. Otherwise both parts get two digits,
  // as in 09:05.
  if (now.hour < 24 && now.minute < 60) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u", unsigned(now.hour), unsigned(now.minute));
    time_text = buffer;
  }
  span("message-time", time_text, false);
  if (author) {
    span("message-author", clip_chat_text(*author), true);
    span("message-body", clip_chat_text(body), true);
  } else {
    span("message-body system-body", clip_chat_text(body), true);
  }
  if (!container->AppendChild(std::move(line))) return false;
  m.pending_scroll = PendingScroll{document, list};
  return true;
}

// Gives the input to a document, or takes it away whichever document holds it. Turning it on needs
// the hotkey setting and, if an element is named, one that exists; both are checked before any
// state changes.
bool RmlUiOverlay::set_input_active(std::uint64_t document, bool active, const std::string& element) {
  Impl& m = *impl_;
  if (active && !m.chat_hotkey_enabled.load()) return false;
  if (!m.record(document)) return false;
  Rml::Element* focus = nullptr;
  if (active) {
    if (!element.empty()) {
      focus = m.element(document, element);
      if (!focus) return false;
    }
    // Set before the chat is closed. capturing() then stays true throughout, so focus does not
    // jump to the game and back, and the input handler sees no change.
    m.ui_input_active.store(true);
    if (m.chat_active.load()) m.set_chat_active(false);
    m.input_document = document;
  } else {
    m.ui_input_active.store(false);
    m.input_document.reset();
  }
  m.apply_input_mode();
  // The element gets focus only after apply_input_mode has asked for the keyboard for the window.
  if (active && focus) focus->Focus(true);
  m.notify_input_state();
  return true;
}

// The overlay owns what these accessors return. They give null or 0 before initialize and after
// shutdown, so do not keep the pointers.
Platform::ProcessHandle* RmlUiOverlay::game_process() const { return impl_->game_process.get(); }
std::uintptr_t RmlUiOverlay::window() const { return impl_->overlay_window; }
OverlayRenderer* RmlUiOverlay::renderer() const { return impl_->renderer.get(); }

}  // namespace Brask::Overlay
