// Feeds a sequence of window messages, IME states and clipboard contents to
// translate_overlay_message over a focused text field, then lays out and
// renders. Each input is at most 256 steps. Nothing may crash, the IME
// contexts must all be released, and the renderer must see no misuse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/overlay/recording_renderer.h"
#include "fuzz/fuzz_reader.h"
#include "client/overlay/win32_system_interface.h"
#include "platform/rmlui/core.h"
#include "platform/win32/desktop.h"
#include "platform/win32/key_state.h"

namespace {

using namespace Brask::Platform;

// Drives the message translator through a fake desktop and key state, with a text input and a
// textarea to receive the result. Steps that set IME, clipboard or key state send no message
// themselves; a later message step may make the translator read that state. The fakes and
// interfaces are installed before RmlUi starts and removed after it shuts down, and the final
// checks come last.
class QuietSystem : public Brask::Overlay::SystemInterface_Win32 {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

using Brask::Fuzz::Reader;

constexpr std::uint32_t kMessages[] = {
    WM_KEYDOWN,     WM_KEYUP,      WM_CHAR,        WM_MOUSEMOVE,  WM_LBUTTONDOWN,         WM_LBUTTONUP,
    WM_RBUTTONDOWN, WM_RBUTTONUP,  WM_MBUTTONDOWN, WM_MBUTTONUP,  WM_MOUSEWHEEL,          WM_MOUSELEAVE,
    WM_IME_CHAR,    WM_IME_REQUEST, WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION, WM_IME_COMPOSITION,
};

// Leaves every message to the fake desktop's default handling, so only the direct calls below
// reach the translator.
std::intptr_t plain_proc(std::uintptr_t w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
  return desktop().def_window_proc(w, m, wp, lp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeDesktop fake;
  FakeKeyState keys;
  set_desktop(fake);
  set_key_state(keys);
  fake.register_class_ex(WindowClass{u"Fuzz", 0, plain_proc, 0, 0}, nullptr);
  CreateWindowParams params;
  params.class_name = u"Fuzz";
  params.width = 640;
  params.height = 480;
  const WindowHandle window = fake.create_window_ex(params, nullptr);

  QuietSystem system;
  system.attach_window(window);
  Brask::Overlay::RecordingRenderer renderer;
  Brask::Overlay::TextInputMethodEditor_Win32 editor;
  Rml::SetSystemInterface(&system);
  Rml::SetRenderInterface(&renderer);
  Rml::SetTextInputHandler(&editor);
  if (!Rml::Initialise()) std::abort();
  Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf");
  Rml::Context* context = Rml::CreateContext("fuzz", {640, 480}, &renderer, &editor);
  Rml::ElementDocument* doc = context->LoadDocumentFromMemory(
      "<rml><head></head><body><input id='in' type='text'/><textarea id='area'></textarea></body></rml>",
      "fuzz.rml");
  if (doc == nullptr) std::abort();
  doc->Show();
  doc->GetElementById("in")->Focus(true);
  // The translator's state outlives one call of this function; without the reset, a failure could
  // depend on an earlier input and not replay from its own bytes.
  Brask::Overlay::reset_overlay_message_state();

  Reader in{data, size};
  for (int step = 0; step < 256 && in.more(); ++step) {
    const std::uint8_t op = in.byte();
    switch (op % 8) {
      case 0: {  // the IME's state, cursor anywhere
        // Starts from the current state, so fields not set below keep their values.
        ImeState ime = fake.ime_state(window);
        ime.composition = in.units(16);
        ime.result = in.units(16);
        ime.cursor = std::int32_t(in.word());
        fake.set_ime_state(window, ime);
        break;
      }
      case 1: {  // whatever another program left on the clipboard
        // Holds 0 to 255 bytes, so text may have an odd length or no terminator.
        std::vector<std::uint8_t> bytes(in.byte());
        for (auto& b : bytes) b = in.byte();
        fake.put_clipboard_bytes(in.byte() % 2 ? CF_UNICODETEXT : 1, std::move(bytes));
        break;
      }
      case 2: {  // a key held or released
        const int vk = in.byte();
        if (in.byte() % 2) keys.press(vk); else keys.release(vk);
        break;
      }
      case 3: doc->GetElementById(in.byte() % 2 ? "in" : "area")->Focus(true); break;
      // Ops 4 to 7 modulo 8 land here, so half of the op values send a message.
      default: {
        // With 17 entries, byte 20 picks index 3, WM_MOUSEMOVE.
        const std::uint32_t message = kMessages[in.byte() % std::size(kMessages)];
        const std::uintptr_t wparam = in.word();
        // The cast through int32 sign-extends: 0xFFFFFFFF becomes -1, as with negative mouse
        // coordinates.
        const auto lparam = std::intptr_t(std::int32_t(in.word()));
        Brask::Overlay::translate_overlay_message(context, editor, window, message, wparam, lparam);
        WindowMessage m;
        // Handles messages queued meanwhile. The cap ends the loop even if handling keeps queueing
        // more; leftovers wait for the next message step.
        for (int i = 0; i < 16 && fake.peek_message(m, PM_REMOVE); ++i) {
          Brask::Overlay::translate_overlay_message(context, editor, window, m.message, m.wparam, m.lparam);
        }
      }
    }
    // Draws after steps 31, 63 and so on; the frame after the loop covers shorter inputs.
    if (step % 32 == 31) {
      context->Update();
      renderer.begin_frame();
      context->Render();
      renderer.end_frame();
    }
  }
  context->Update();
  renderer.begin_frame();
  context->Render();
  renderer.end_frame();
  // Shutdown still uses the interfaces, so they are cleared only afterwards.
  Rml::Shutdown();
  Rml::SetTextInputHandler(nullptr);
  Rml::SetRenderInterface(nullptr);
  Rml::SetSystemInterface(nullptr);
  // The fakes are locals, so the globals must let go of them before return.
  reset_key_state();
  reset_desktop();
  if (fake.ime_contexts_outstanding() != 0) std::abort();
  if (!renderer.errors().empty()) std::abort();
  return 0;
}
