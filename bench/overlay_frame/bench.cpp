// One pass of the overlay's pump over a fake desktop with the game in front:
// messages, tracking, keys, visibility, Update and Render into the recording
// renderer, with 20 shown documents and a chat holding 1,000 lines; and chat
// lines appended at the cap (each followed by a pass; budget 1 ms). The
// reference, in the same run, is litehtml's own render and draw of the same
// chat markup.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/litehtml_reference.h"
#include "client/overlay/recording_renderer.h"
#include "client/overlay/rmlui_overlay.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/key_state.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"

namespace {

using namespace Brask;

constexpr int kDocuments = 20;
constexpr int kChatLines = 1000;
constexpr std::uint32_t kGamePid = 4100;
// Shared by the RML documents and the litehtml reference, so a change here moves both sides of the
// printed ratios.
const char* const kSheet =
    "body { font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; }"
    "div { display: block; }"
    ".panel { width: 200px; padding: 4px; background-color: #20202080; border: 1px solid #808080; }"
    "#messages { width: 600px; height: 300px; overflow: auto; }"
    ".message-time { color: #a0a0a0; }";

std::string document(const std::string& body) {
  return std::string("<rml><head><style>") + kSheet + "</style></head><body>" + body + "</body></rml>";
}

// Owns the fake platform and the overlay that runs on it. The fakes are installed by address, so
// they must outlive both the overlay and their own registration.
struct Fixture {
  Platform::FakeDesktop desktop;
  Platform::FakeProcessTable processes;
  Platform::FakeKeyState keys;
  Platform::TempFolder folder;
  std::unique_ptr<Overlay::RmlUiOverlay> overlay;
  std::uint64_t chat = 0;
  int next_line = 0;

  // The fakes go in before the overlay is built, and the documents are on disk before they are
  // loaded. Each ofstream is a temporary that closes at the end of its statement, so its text is
  // flushed by the time load_document runs.
  Fixture() {
    Platform::set_desktop(desktop);
    Platform::set_process_table(processes);
    Platform::set_key_state(keys);
    processes.add(kGamePid, {});
    Platform::WindowInfo game;
    game.process_id = kGamePid;
    game.thread_id = 4101;
    game.class_name = u"DravikWindow";
    game.rect = {0, 0, 1280, 720};
    game.visible = true;
    desktop.activate_as_user(desktop.create_window(game));
    for (int d = 0; d < kDocuments; ++d) {
      std::ofstream(folder.path / ("doc" + std::to_string(d) + ".rml"))
          << document("<div class='panel'>Document " + std::to_string(d) + "<div>status: ready</div></div>");
    }
    std::ofstream(folder.path / "chat.rml")
        << document("<div id='box'><div id='messages'></div><input id='line' type='text'/></div>");
    // Takes the pid that owns the fake window made active above; the two must match for the game
    // to count as being in front.
    overlay = std::make_unique<Overlay::RmlUiOverlay>(kGamePid, false, Overlay::recording_renderer_factory());
    overlay->set_chat_hotkey_enabled(true);
    if (!overlay->initialize()) std::abort();
    for (int d = 0; d < kDocuments; ++d) {
      overlay->show_document(overlay->load_document("bench", folder.path, "doc" + std::to_string(d) + ".rml"));
    }
    chat = overlay->load_document("bench", folder.path, "chat.rml");
    overlay->register_chat("bench", chat, "box", "line");
    overlay->show_document(chat);
    while (next_line < kChatLines) append();
    // One untimed pump, so that work left over from the loads and the 1,000 appends is not charged
    // to the first timed pass.
    overlay->pump();
  }
  // The overlay is destroyed by hand while the fakes are still installed. Left to member
  // destruction it would go after this body, when the platform hooks have already been reset.
  ~Fixture() {
    overlay.reset();
    Platform::reset_key_state();
    Platform::reset_process_table();
    Platform::reset_desktop();
  }
  void append() {
    overlay->append_chat_message(chat, "messages",
                                 "Player" + std::to_string(next_line % 7) + ": line number " +
                                     std::to_string(next_line) + " of the chat",
                                 "chat-message", "#ff8800");
    ++next_line;
  }
  void pass() { overlay->pump(); }
  // The constructor has already added kChatLines lines, so this measures one more on a full chat,
  // together with the pass that shows it.
  void append_at_cap() {
    append();
    overlay->pump();
  }
};

// Built on first use and shared by both benchmarks and the report, so lines appended by one stay
// in the chat for the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Builds the reference chat with the same line count and wording as append(), but with time,
// author and body already split into spans.
std::string chat_markup() {
  std::string lines;
  for (int i = 0; i < kChatLines; ++i) {
    lines += "<div class='chat-message'><span class='message-time'>12:00</span><span class='message-author' "
             "style='color: #ff8800'>Player" + std::to_string(i % 7) + "</span><span class='message-body' "
             "style='color: #ff8800'>line number " + std::to_string(i) + " of the chat</span></div>";
  }
  return "<div id='messages'>" + lines + "</div>";
}

void BM_OverlayPass(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.pass();
}
BENCHMARK(BM_OverlayPass)->Unit(benchmark::kMicrosecond);

void BM_ChatAppendAtCap(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.append_at_cap();
  // One iteration appends one line, so iterations divided by elapsed time gives lines per second.
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatAppendAtCap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    const double reference = Brask::Bench::litehtml_render_seconds(kSheet, chat_markup());
    const double pass = Brask::Bench::best_seconds([&] { f.pass(); }, 5, 20);
    // Timed after the plain pass, because these calls change the chat. One call adds one line, so
    // 1 / append is the line rate: 0.0005 s prints as 0.500 ms and 2000 lines/s.
    const double append = Brask::Bench::best_seconds([&] { f.append_at_cap(); }, 5, 3);
    // The cast holds because the fixture built the overlay with recording_renderer_factory().
    auto* recorder = static_cast<Overlay::RecordingRenderer*>(f.overlay->renderer());
    std::printf("frames: %d, draws per frame: %zu\n", recorder->frames_ended(), recorder->draws().size());
    std::printf("overlay pass: %.3f ms (aim <= 2 ms); pass after an append at the cap: %.3f ms (%.0f lines/s)\n",
                pass * 1e3, append * 1e3, 1.0 / append);
    // The budget is compared in seconds, and exactly 1e-3 counts as held. A miss changes the
    // printed word and nothing else in this report.
    std::printf("litehtml's own render and draw of the chat markup: %.3f ms; pass / litehtml = %.4f; "
                "append pass / litehtml = %.3f (budget: append at the cap <= 1 ms: %s)\n",
                reference * 1e3, pass / reference, append / reference, append <= 1e-3 ? "held" : "MISSED");
  });
}
