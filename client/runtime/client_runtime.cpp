/*
 * Builds the client runtime from its parts and runs it until the main loop returns. Startup goes
 * in a fixed order: options and log, pipe client, overlay, resource download, host, scripts, then
 * the loop. The parts live as locals of run() and refer to one another, so declaration order
 * matters: they are destroyed in reverse, each before those declared ahead of it. Exceptions
 * derived from std::exception end in run_client_runtime as exit code 1.
 */
#include "client/runtime/client_runtime.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "client/audio/client_audio_engine.h"
#include "client/overlay/rmlui_overlay_adapter.h"
#include "client/overlay/wic_dx12_render_interface.h"
#include "client/runtime/client_audio_adapter.h"
#include "client/runtime/main_loop.h"
#include "client/runtime/native_ipc_client.h"
#include "client/runtime/resource_downloader.h"
#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_log.h"
#include "client/runtime/runtime_options.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"
#include "client/scripting/client_script_runtime.h"
#include "platform/win32/process.h"
#include "platform/win32/wait.h"

namespace Brask::Client {
namespace {

constexpr ScriptLimits kScriptLimits{1'073'741'824, 10'000'000, 5000, 10'000};

std::uint64_t steady_ms() { return runtime_steady_ms(); }

// Copies the fields by position into one script entry per file and keeps the catalog's order.
ScriptCatalog script_catalog_of(const ResourceCatalog& catalog) {
  ScriptCatalog out;
  out.files.reserve(catalog.files.size());
  for (const auto& f : catalog.files) {
    out.files.push_back(ScriptCatalogFile{f.resource, f.path, f.kind, f.download, f.size, f.order, f.sha256});
  }
  return out;
}

int run(int argc, const char* const* argv) {
  RuntimeOptions options = parse_command_line(argc, argv);
  if (options.help) {
    std::fputs(kRuntimeUsage, stdout);
    return 0;
  }
  // Comes before RuntimeLog, which is given a path in that folder.
  create_log_folder(options.log_path);
  RuntimeLog runtime_log(options.log_path);
  // Captures runtime_log by reference, so the log must outlive each holder of this writer.
  LogWriter log = [&runtime_log](const std::string& level, const std::string& message) {
    runtime_log.write(level, message);
  };
  log("info", "Starting client runtime for game pid=" + std::to_string(options.game_pid));
  if (const std::string ignored = ignored_arguments_line(options); !ignored.empty()) log("warning", ignored);

  NativeIpcClient ipc(options.game_pid);

  // The overlay opens the game process itself and answers whether it runs.
  Overlay::OverlayRendererFactory renderer_factory =
      [](Brask::Platform::WindowHandle window, const Overlay::RendererSettings& settings)
      -> std::unique_ptr<Overlay::OverlayRenderer> {
    return std::make_unique<Overlay::WicDx12RenderInterface>(window, settings, &Brask::Platform::desktop());
  };
  RmlUiOverlayAdapter overlay(
      std::make_unique<Overlay::RmlUiOverlay>(options.game_pid, options.borderless, std::move(renderer_factory)));
  // The chat hotkey is on only when no gameplay status path was given.
  overlay.set_chat_hotkey_enabled(options.gameplay_status_path.empty());
  if (!overlay.initialize()) throw std::runtime_error("RmlUi overlay initialization failed");

  ResourceDownloader downloader(options.resource_url, options.cache_dir);
  // The hooks let the wait check that the game still runs and keep the overlay pumped meanwhile.
  DownloadedResources downloaded = synchronize_until_ready(
      downloader, runtime_log, ResourceWaitHooks{[&overlay] { return overlay.is_game_running(); }, [&overlay] { overlay.pump(); }},
      Platform::sleeper());

  RuntimeHost host(ipc, overlay, log,
                   std::make_unique<ClientAudioAdapter>(std::make_unique<Audio::ClientAudioEngine>()), steady_ms);

  ClientScriptRuntime script_runtime = make_client_script_runtime(downloaded.catalog, downloaded.root, &host);
  ScriptRuntimeAdapter<ClientScriptRuntime> scripts(script_runtime);
  // Host and scripts need each other: the script runtime is built with the host's address, so the
  // host can get its scripts only afterwards.
  host.set_scripts(&scripts);

  // Installed after set_scripts, so the host already has its scripts when overlay callbacks are
  // connected.
  install_overlay_callbacks(overlay, host);

  MainLoop loop(MainLoopSettings{options.gameplay_status_path, downloaded.identity, options.game_pid}, ipc, overlay,
                host, scripts, log, steady_ms);
  // Idle, the loop sleeps until the pipe has bytes, the game ends or the next
  // due work, instead of waking every millisecond.
  loop.run([&](std::uint64_t wait_ms) {
    Platform::wait_for_pipe_or_process(ipc.pipe(), overlay.overlay().game_process(), std::uint32_t(wait_ms));
  });
  return 0;
}

}  // namespace

std::uint64_t runtime_steady_ms() {
  auto since = Platform::steady_now().time_since_epoch();
  // Whole milliseconds, rounded down: 1,999,999 ns gives 1.
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1'000'000);
}

ScriptClock runtime_script_clock() {
  // A double holds whole milliseconds exactly up to 2^53, far beyond a steady clock's usual range.
  return [] { return double(runtime_steady_ms()); };
}

ClientScriptRuntime make_client_script_runtime(const ResourceCatalog& catalog, const std::filesystem::path& root,
                                               ClientScriptHost* host) {
  return ClientScriptRuntime(script_catalog_of(catalog), root, kScriptLimits, host, runtime_script_clock(),
                             platform_key_state_reader(Platform::key_state()));
}

int run_client_runtime(int argc, const char* const* argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kvo client runtime: %s\n", e.what());
    return 1;
  }
}

}  // namespace Brask::Client
