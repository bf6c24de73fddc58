// kvo_fake_game: plays the game process for the client runtime's end-to-end
// test. It serves the pipe `\\.\pipe\Brask-<its pid>` from its own process, as
// the mod does inside the game. On each connection it forwards the session's
// catalog metadata, reports gameplay readiness and sends one server event;
// every frame it receives is appended to the report file as one line. It
// exits with code 0 once the stop file exists. With --burst N it sends N more
// server events to the ping resource in the same write as readiness, as a busy
// game does, before the ping. With --game-window WxH it opens a visible game
// window of that client size on the desktop (the session's desktop file when
// KVO_DESKTOP_FILE names one) and brings it to the front.
//
//   kvo_fake_game --report <file> --stop-file <file>
//                 [--catalog-revision <rev> --catalog-bytes <n>] [--ping-resource <name>] [--burst <n>]
//                 [--game-window <w>x<h>]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "common/byte_io.h"
#include "common/packet_header.h"
#include "common/resource_event.h"
#include "platform/win32/desktop.h"
#include "platform/win32/process.h"
#include "testing/fake_game/frame_pipe_server.h"
#include "testing/program_options/program_options.h"

namespace {

using namespace Brask;

constexpr const char* kUsage =
    "usage: kvo_fake_game --report <file> --stop-file <file>\n"
    "                     [--catalog-revision <rev> --catalog-bytes <n>] [--ping-resource <name>] [--burst <n>]\n"
    "                     [--game-window <w>x<h>]\n";

// More server events in one write than this is no burst a game sends.
constexpr std::uint64_t kMaxBurst = 65536;

void report(const std::filesystem::path& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

std::string describe(const Net::EventArgument& argument) {
  if (std::holds_alternative<std::monostate>(argument)) return "nil";
  if (auto* b = std::get_if<bool>(&argument)) return *b ? "true" : "false";
  if (auto* i = std::get_if<std::int64_t>(&argument)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&argument)) return std::to_string(*d);
  return "'" + std::get<std::string>(argument) + "'";
}

std::vector<std::uint8_t> event(std::uint32_t sequence, std::uint16_t flags, std::string resource, std::string name,
                                std::vector<Net::EventArgument> args = {}) {
  Net::ResourceEventMessage m;
  m.sequence = sequence;
  m.flags = flags;
  m.resource_name = std::move(resource);
  m.event_name = std::move(name);
  m.arguments = std::move(args);
  std::vector<std::uint8_t> out;
  Net::encode_resource_event(m, out);
  return out;
}

std::vector<std::uint8_t> catalog_metadata(const std::string& revision, std::uint64_t total_bytes) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  Net::write_packet_header(w, 17);
  out.resize(15, 0);
  w.u64(total_bytes);
  w.bytes(std::string_view(revision).substr(0, 320));
  out.resize(344, 0);
  return out;
}

int run(const Testing::ProgramOptions& options) {
  const std::filesystem::path report_path = options.required("--report");
  const std::filesystem::path stop_path = options.required("--stop-file");
  const std::string revision = options.value_or("--catalog-revision", "");
  const std::string ping_resource = options.value_or("--ping-resource", "");
  const std::uint64_t catalog_bytes = options.number("--catalog-bytes", 0, UINT64_MAX);
  const auto burst = std::uint32_t(options.number("--burst", 0, kMaxBurst));
  const std::optional<Testing::WindowSize> size = options.window_size("--game-window");

  std::uint32_t pid = std::uint32_t(::getpid());
  if (size) {
    Platform::WindowInfo window;
    window.process_id = pid;
    window.thread_id = Platform::current_thread_id();
    window.class_name = u"DravikWindowClass";
    window.title = u"Dravik";
    window.client = Platform::WindowRect{108, 80, 108 + size->width, 80 + size->height};
    window.rect = Platform::WindowRect{100, 50, window.client->right + 8, window.client->bottom + 8};
    window.visible = true;
    window.style = Platform::kStyleOverlappedWindow;
    const Platform::WindowHandle handle = Platform::desktop().create_window(window);
    Platform::desktop().set_foreground_window(handle);
    report(report_path, "game window=" + std::to_string(handle));
  }
  Testing::FramePipeServer server(pid);
  report(report_path, "serving pid=" + std::to_string(pid));
  std::uint32_t sequence = 0;
  bool was_connected = false;
  while (!std::filesystem::exists(stop_path)) {
    if (!was_connected && server.accept()) {
      was_connected = true;
      report(report_path, "connected client=" + std::to_string(server.client_pid()));
      if (!revision.empty()) server.write_frame(catalog_metadata(revision, catalog_bytes));
      // Readiness heads the burst in the same write, so both arrive together.
      std::vector<std::uint8_t> bytes = Testing::frame_bytes(event(++sequence, 0, "__brask_internal", "gameplayReady"));
      if (burst != 0 && !ping_resource.empty()) {
        for (std::uint32_t i = 0; i < burst; ++i) {
          auto f = Testing::frame_bytes(event(++sequence, Net::kResourceEventDeliverFlag, ping_resource, "burst"));
          bytes.insert(bytes.end(), f.begin(), f.end());
        }
        report(report_path, "burst frames=" + std::to_string(burst));
      }
      server.write_raw(bytes);
      if (!ping_resource.empty()) {
        server.write_frame(event(++sequence, Net::kResourceEventDeliverFlag, ping_resource, "ping",
                                 {std::string("from-game")}));
      }
    }
    for (const auto& payload : server.read_frames()) {
      Net::ResourceEventMessage m;
      if (!Net::decode_resource_event(payload, m)) {
        report(report_path, "undecodable frame");
        continue;
      }
      std::string line = "frame " + m.resource_name + ":" + m.event_name;
      for (const auto& a : m.arguments) line += " " + describe(a);
      report(report_path, line);
    }
    if (was_connected && !server.connected()) {
      report(report_path, "disconnected");
      server.drop_client();
      was_connected = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report(report_path, "stopping");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Testing::ProgramOptions options(argc, argv,
                                          {"--report", "--stop-file", "--catalog-revision", "--catalog-bytes",
                                           "--ping-resource", "--burst", "--game-window"});
    if (options.help()) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    return run(options);
  } catch (const Testing::OptionError& e) {
    std::fprintf(stderr, "kvo_fake_game: %s\n%s", e.what(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvo_fake_game: %s\n", e.what());
    return 1;
  }
}
