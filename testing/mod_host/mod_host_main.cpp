// kvo_mod_host: plays the game process with the real mod inside. It loads
// KvoMultiplayerNative through the stand-in framework into a world with the
// local player, gives it the game's command line, registers a game
// executable whose USER32 SetCursor import the cursor guard can take, and
// runs engine frames at 60 Hz until the stop file exists; then it unloads the
// mod and exits with 0. The report file gets "serving pid=<pid>
// cursorGuard=<0|1>" once the mod is running, "pipe epoch=<e> connected=<0|1> clientEvents=<n> boundKeys=<0|1>
// listenerTracking=<0|1> cursor=<id>" whenever the mod's pipe state, its
// count of script events received for the server, its bound-key capture, its
// listener tracking or the cursor shown after the game's own SetCursor (the
// cross, through its import) changes, and "stopped frames=<n>" at the end.
// With --game-window WxH it opens a visible game window of that client size
// on the desktop (the session's desktop file when KVO_DESKTOP_FILE names one)
// and brings it to the front.
//
//   kvo_mod_host --mod <library> --stop-file <file> --report <file> [--command-line <text>]
//                [--game-window <w>x<h>]
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "native/core/kvo_native_mod.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/desktop.h"
#include "platform/win32/loaded_image.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process.h"
#include "platform/win32/win_path.h"
#include "testing/host/host_builder.h"
#include "testing/program_options/program_options.h"

namespace {

using namespace RC::Unreal;

constexpr const char* kUsage =
    "usage: kvo_mod_host --mod <library> --stop-file <file> --report <file> [--command-line <text>]\n"
    "                    [--game-window <w>x<h>]\n";

void report(const std::filesystem::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

int run(const Brask::Testing::ProgramOptions& options) {
  const std::string library = options.required("--mod");
  const std::filesystem::path stop_file = options.required("--stop-file");
  const std::filesystem::path report_file = options.required("--report");
  const std::optional<Brask::Testing::WindowSize> size = options.window_size("--game-window");
  const auto command_line = Brask::Platform::utf8_to_utf16("Kvo-Win64-Shipping.exe " +
                                                           options.value_or("--command-line", ""));
  if (!command_line) throw Brask::Testing::OptionError("--command-line is not UTF-8");

  StandIn::Reset();
  Brask::Platform::set_command_line_for_testing(*command_line);
  const std::uintptr_t set_cursor = Brask::Platform::get_proc_address(
      Brask::Platform::get_module_handle(u"user32.dll"), "SetCursor");
  Brask::Platform::PeImage executable =
      Brask::Platform::PeImageBuilder()
          .add_module("KERNEL32.dll", {{"GetTickCount64", 0, 0x1000}})
          .add_module("USER32.dll", {{"LoadCursorW", 0, 0x2000}, {"SetCursor", 0, set_cursor}})
          .build();
  Brask::Platform::set_main_image(executable);

  if (size) {
    Brask::Platform::WindowInfo window;
    window.process_id = Brask::Platform::current_process_id();
    window.thread_id = Brask::Platform::current_thread_id();
    window.class_name = u"DravikWindowClass";
    window.title = u"Dravik";
    window.client = Brask::Platform::WindowRect{108, 80, 108 + size->width, 80 + size->height};
    window.rect = Brask::Platform::WindowRect{100, 50, window.client->right + 8, window.client->bottom + 8};
    window.visible = true;
    window.style = Brask::Platform::kStyleOverlappedWindow;
    const Brask::Platform::WindowHandle handle = Brask::Platform::desktop().create_window(window);
    Brask::Platform::desktop().set_foreground_window(handle);
  }

  Brask::Testing::CannedGame game;
  game.spawn_player();
  StandIn::ModHost host;
  host.Load(library);
  host.FireEngineReady();
  // Whether the mod's cursor guard took the game's SetCursor import.
  const std::uint64_t* slot = Brask::Platform::find_import_slot(executable.bytes(), "user32.dll", "SetCursor");
  const bool guarded = slot != nullptr && Brask::Platform::read_import_slot(slot) != set_cursor;
  report(report_file, "serving pid=" + std::to_string(Brask::Platform::current_process_id()) +
                          " cursorGuard=" + (guarded ? "1" : "0"));

  auto* mod = static_cast<Brask::KvoNativeMod*>(host.Mod());
  std::string last_pipe_line;
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = std::chrono::microseconds(16667);
  std::uint64_t frames = 0;
  auto next = Clock::now();
  while (!std::filesystem::exists(stop_file)) {
    host.Frame(1.0F / 60.0F);
    // The game's own SetCursor call each frame, through its import.
    Brask::Platform::Desktop& desktop = Brask::Platform::desktop();
    Brask::Platform::call_imported_set_cursor(desktop.load_cursor(Brask::Platform::kCursorCross));
    const std::uint32_t shown = Brask::Platform::FakeDesktop::cursor_id_of(desktop.current_cursor());
    ++frames;
    if (mod != nullptr && mod->bridge.pipe) {
      const std::string line = "pipe epoch=" + std::to_string(mod->bridge.pipe->connection_epoch()) +
                               " connected=" + (mod->bridge.pipe->is_connected() ? "1" : "0") +
                               " clientEvents=" + std::to_string(mod->bridge.pending_client_events.size()) +
                               " boundKeys=" + (mod->core.hooks.bound_key_capture ? "1" : "0") +
                               " listenerTracking=" + (mod->core.signals.listener_tracking_enabled ? "1" : "0") +
                               " cursor=" + std::to_string(shown);
      if (line != last_pipe_line) report(report_file, line);
      last_pipe_line = line;
    }
    next += kFrame;
    const auto now = Clock::now();
    if (next < now) next = now;  // a slow frame does not make the next ones race
    std::this_thread::sleep_until(next);
  }
  host.Unload();
  report(report_file, "stopped frames=" + std::to_string(frames));
  Brask::Platform::reset_main_image();
  StandIn::Reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Brask::Testing::ProgramOptions options(argc, argv,
                                                 {"--mod", "--stop-file", "--report", "--command-line", "--game-window"});
    if (options.help()) {
      std::cout << kUsage;
      return 0;
    }
    return run(options);
  } catch (const Brask::Testing::OptionError& e) {
    std::cerr << "kvo_mod_host: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvo_mod_host: " << e.what() << "\n";
    return 1;
  }
}
