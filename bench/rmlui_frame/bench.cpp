// A context with 20 small documents and a chat document whose message list
// holds 1,000 lines. Measured: one steady frame (Update and Render into the
// recording renderer), one frame after a line is appended at the cap (the
// oldest removed, the list scrolled to the bottom; budget 1 ms), and as the
// reference in the same run, litehtml's own render and draw of the same chat
// markup through a container that draws nothing. Then hostile documents: a
// frame of 20,000 blocks mostly outside the window beside the steady frame,
// and closing that document beside loading and laying it out, then closing
// as many blocks appended since the last frame beside that close. Then a
// list of 100,000 blocks emptied by SetInnerRML("") beside one of 1,000
// (linear: 100x), a document whose 300 px box holds a 1 MB word without
// a break beside the same document holding a plain sentence, and a frame
// after scrolling along that word beside one after scrolling along 2,000 letters.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/litehtml_reference.h"
#include "client/overlay/recording_renderer.h"
#include "platform/rmlui/core.h"

namespace {

constexpr int kDocuments = 20;
constexpr int kChatLines = 1000;

// Both the RmlUi documents and the litehtml reference use this sheet, so the two sides style the
// chat by the same rules.
const char* const kSheet =
    "body { font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; }"
    "div { display: block; }"
    ".panel { width: 200px; padding: 4px; background-color: #20202080; border: 1px solid #808080; }"
    "#messages { width: 600px; height: 300px; overflow: auto; }"
    ".message-time { color: #a0a0a0; }";

std::string chat_line(int i) {
  return "<div class='chat-message'><span class='message-time'>12:" + std::to_string(i % 60) +
         "</span> <span class='message-author' style='color: #ff8800'>Player" + std::to_string(i % 7) +
         "</span> <span class='message-body' style='color: #ff8800'>line number " + std::to_string(i) +
         " of the chat</span></div>";
}

// The lines are joined without whitespace between them, so the children of the list are the
// messages themselves and its first child is the oldest line.
std::string chat_markup() {
  std::string lines;
  for (int i = 0; i < kChatLines; ++i) lines += chat_line(i);
  return "<div id='messages'>" + lines + "</div>";
}

// Drops log messages, so they neither clutter the report nor add output time to a measured frame.
class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// Owns the library's lifetime along with the context. The system and renderer are members because
// RmlUi holds plain pointers to them until shutdown.
struct Fixture {
  QuietSystem system;
  Brask::Overlay::RecordingRenderer renderer;
  Rml::Context* context = nullptr;
  Rml::Element* messages = nullptr;
  // Continues after the initial lines, which are numbered 0 to 999, so each appended line has a
  // text of its own.
  int next_line = kChatLines;

  Fixture() {
    // Both interfaces are set before Initialise, which needs them in place.
    Rml::SetSystemInterface(&system);
    Rml::SetRenderInterface(&renderer);
    Rml::Initialise();
    Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf");
    context = Rml::CreateContext("bench", {1280, 720});
    for (int d = 0; d < kDocuments; ++d) {
      context
          ->LoadDocumentFromMemory(std::string("<rml><head><style>") + kSheet + "</style></head><body><div class='panel'>"
                                       "Document " + std::to_string(d) + "<div>status: ready</div></div></body></rml>",
                                   "doc.rml")
          ->Show();
    }
    Rml::ElementDocument* chat = context->LoadDocumentFromMemory(
        std::string("<rml><head><style>") + kSheet + "</style></head><body>" + chat_markup() + "</body></rml>",
        "chat.rml");
    chat->Show();
    messages = chat->GetElementById("messages");
    // The first frame does the initial layout and drawing here, so that later measurements start
    // from a settled context.
    frame();
  }
  ~Fixture() {
    // Shutdown runs while the interfaces are still set. The members are destroyed after this body,
    // so the library never outlives the objects it points to.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    Rml::SetSystemInterface(nullptr);
  }
  // Update comes first so that Render draws the current layout. Its cost is part of the frame,
  // though it runs outside the renderer's begin and end pair.
  void frame() {
    context->Update();
    renderer.begin_frame();
    renderer.clear();
    context->Render();
    renderer.end_frame();
  }
  void append_at_cap() {
    // Removing one line for each one added keeps the list at 1,000, so repeated calls measure the
    // same amount of work.
    messages->RemoveChild(messages->GetFirstChild());
    Rml::ElementDocument* document = messages->GetOwnerDocument();
    auto line = document->CreateElement("div");
    line->SetAttribute("class", "chat-message");
    auto body = document->CreateElement("span");
    body->SetAttribute("class", "message-body");
    body->AppendChild(document->CreateTextNode("appended line " + std::to_string(next_line++)));
    // The move hands the span over to the line, after which body is empty; its text must therefore
    // be attached before this point.
    line->AppendChild(std::move(body));
    messages->AppendChild(std::move(line));
    // Lays out the new line first, so that the scroll height read next includes it. An append
    // therefore costs two updates and one render, all inside the measured time.
    context->Update();
    // The full scroll height lies past the furthest offset, which is shorter by the visible height
    // of the box, so this asks for the bottom without working out the exact value.
    messages->SetScrollTop(messages->GetScrollHeight());
    frame();
  }
};

Fixture& fixture() {
  // Built on first use and then shared by the benchmarks and the report, so the library is
  // initialised once. The chat keeps the lines appended by earlier measurements.
  static Fixture f;
  return f;
}

void BM_SteadyFrame(benchmark::State& state) {
  Fixture& f = fixture();
  // Nothing is changed between the frames, so this is the cost of redrawing an unchanged context.
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_AppendAtCap(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.append_at_cap();
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendAtCap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    // The reference gets the initial 1,000 lines. The fixture may hold later ones by now, but
    // still the same number.
    const double reference = Brask::Bench::litehtml_render_seconds(kSheet, chat_markup());
    const double append = Brask::Bench::best_seconds([&] { f.append_at_cap(); }, 5, 3);
    const double steady = Brask::Bench::best_seconds([&] { f.frame(); }, 5, 20);
    std::printf("draws per frame: %zu, live geometries: %zu\n", f.renderer.draws().size(), f.renderer.geometries().size());
    std::printf("steady frame: %.3f ms; frame after an append at the cap: %.3f ms (%.0f lines/s)\n", steady * 1e3,
                append * 1e3, 1.0 / append);
    std::printf("litehtml's own render and draw of the chat markup: %.3f ms; append frame / litehtml = %.3f; "
                "append frame / steady frame = %.0f (budget: append <= 1 ms: %s)\n",
                reference * 1e3, append / reference, append / steady, append <= 1e-3 ? "held" : "MISSED");

    // 20,000 blocks in the body, 36 of which fit the window.
    std::string blocks;
    for (int i = 0; i < 20000; ++i) blocks += "<div class='panel'>block " + std::to_string(i) + "</div>";
    const std::string markup =
        std::string("<rml><head><style>") + kSheet + "</style></head><body>" + blocks + "</body></rml>";
    // Declared outside the lambdas because one loads the document and a later one closes it.
    Rml::ElementDocument* big = nullptr;
    // Loading and closing can't be repeated on the same document, so each is measured with counts
    // of 1. The frame inside the lambda charges layout and first drawing to the load.
    const double load = Brask::Bench::best_seconds(
        [&] {
          big = f.context->LoadDocumentFromMemory(markup, "big.rml");
          big->Show();
          f.frame();
        },
        1, 1);
    // The fixture's own documents are still shown, so this includes the steady frame's work; a
    // ratio near 1 means the blocks outside the window add little.
    const double offscreen = Brask::Bench::best_seconds([&] { f.frame(); }, 5, 20);
    const double close = Brask::Bench::best_seconds(
        [&] {
          // Close only starts the removal. The frame after it is timed as well, so that cleanup
          // left to the next Update is counted.
          big->Close();
          f.frame();
        },
        1, 1);
    std::printf("20,000 blocks, most outside the window: frame %.3f ms = %.1f x the steady frame\n", offscreen * 1e3,
                offscreen / steady);
    std::printf("closing them: %.3f ms = %.3f x loading and laying them out (%.1f ms)\n", close * 1e3, close / load,
                load * 1e3);
    // The same number of blocks appended since the last frame, then closed before the next.
    Rml::ElementDocument* grown = f.context->LoadDocumentFromMemory(
        std::string("<rml><head><style>") + kSheet + "</style></head><body></body></rml>", "grown.rml");
    grown->Show();
    f.frame();
    // No frame runs between these appends and the close, so the blocks are still new to the layout
    // when they go. They are bare divs, without the text and panel class of the blocks above.
    for (int i = 0; i < 20000; ++i) grown->AppendChild(grown->CreateElement("div"));
    const double close_pending = Brask::Bench::best_seconds(
        [&] {
          grown->Close();
          f.frame();
        },
        1, 1);
    std::printf("closing 20,000 blocks appended since the last frame: %.3f ms = %.3f x the close above\n",
                close_pending * 1e3, close_pending / close);

    // Filling a list with n blocks and the frame after, then emptying it and the frame after.
    struct Times {
      // Starts far above any real time, so the first measurement replaces it.
      double fill = 1e9, empty = 1e9;
    };
    // Returns the best of three rounds for a list of n blocks. Each round refills the list the
    // last one emptied, and both steps include a frame so that postponed layout work is counted.
    auto emptying = [&](int n) {
      std::string list;
      for (int i = 0; i < n; ++i) list += "<div class='panel'>block " + std::to_string(i) + "</div>";
      Rml::ElementDocument* d = f.context->LoadDocumentFromMemory(
          std::string("<rml><head><style>") + kSheet + "</style></head><body><div id='list'></div></body></rml>",
          "list.rml");
      d->Show();
      Rml::Element* holder = d->GetElementById("list");
      Times best;
      for (int round = 0; round < 3; ++round) {
        best.fill = std::min(best.fill, Brask::Bench::best_seconds(
                                            [&] {
                                              holder->SetInnerRML(list);
                                              f.frame();
                                            },
                                            1, 1));
        best.empty = std::min(best.empty, Brask::Bench::best_seconds(
                                              [&] {
                                                holder->SetInnerRML("");
                                                f.frame();
                                              },
                                              1, 1));
      }
      // Removes the document and lets a frame finish the job, so the next list size doesn't pay
      // for this one.
      d->Close();
      f.frame();
      return best;
    };
    // Three sizes show how the cost grows. If 1,000 blocks took 0.1 ms and 100,000 took 10 ms, the
    // ratio would be 100, which is linear; a much larger one means the cost per block rises with
    // the list.
    const Times small = emptying(1000);
    const Times mid = emptying(10000);
    const Times large = emptying(100000);
    std::printf("emptying a list of 100,000 blocks with SetInnerRML(\"\"): %.3f ms = %.1f x emptying 10,000 "
                "(%.3f ms; linear = 10) = %.1f x emptying 1,000 (%.3f ms; linear = 100) = %.3f x filling it "
                "(%.1f ms)\n",
                large.empty * 1e3, large.empty / mid.empty, mid.empty * 1e3, large.empty / small.empty,
                small.empty * 1e3, large.empty / large.fill, large.fill * 1e3);

    // A 300 px box holding one 1 MB word, beside the same box holding a sentence.
    auto word_document = [&](const std::string& text) {
      // The box also has the panel class with its 200 px width, but an id selector outranks a
      // class, so 300 px applies.
      return std::string("<rml><head><style>") + kSheet +
             " #box { width: 300px; }</style></head><body><div id='box' class='panel'>" + text +
             "</div></body></rml>";
    };
    // Resident memory of this process in KiB. For "VmRSS: 12345 kB" the label's six characters are
    // cut off, and stol skips the blanks and stops before the unit, giving 12345. Without such a
    // line the result is 0.
    auto resident_kib = [] {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
      }
      return 0L;
    };
    // Runs one document through load, frame and close. Either pointer may be null to skip that
    // measurement. The vertex count covers all live geometry, the fixture's documents included, so
    // compare it with the plain document's count.
    auto show_and_close = [&](const std::string& markup, size_t* vertices, long* grown_kib) {
      const long before = resident_kib();
      Rml::ElementDocument* d = f.context->LoadDocumentFromMemory(markup, "word.rml");
      d->Show();
      f.frame();
      // Taken while the document is still shown. The maximum is kept over all calls, because later
      // rounds may reuse memory freed by earlier ones and show little growth.
      if (grown_kib != nullptr) *grown_kib = std::max(*grown_kib, resident_kib() - before);
      if (vertices != nullptr) {
        *vertices = 0;
        for (const auto& [handle, geometry] : f.renderer.geometries()) *vertices += geometry.vertices.size();
      }
      d->Close();
      f.frame();
    };
    const std::string plain = word_document("a plain sentence of a few words in the box");
    const std::string word = word_document(std::string(1 << 20, 'W'));
    // Adds six characters at a time until the size reaches 1,048,576, which takes 174,763 copies
    // and ends at 1,048,578: about the same length as the single word, but with places to break.
    std::string prose;
    while (prose.size() < (1u << 20)) prose += "Wwwww ";
    const std::string words = word_document(prose);
    size_t plain_vertices = 0, word_vertices = 0;
    long plain_kib = 0, word_kib = 0;
    // These first calls are untimed and collect the vertex counts. The timed calls pass null for
    // them, so walking the geometry isn't measured.
    show_and_close(plain, &plain_vertices, &plain_kib);
    show_and_close(word, &word_vertices, &word_kib);
    const double plain_frame = Brask::Bench::best_seconds([&] { show_and_close(plain, nullptr, &plain_kib); }, 3, 3);
    const double word_frame = Brask::Bench::best_seconds([&] { show_and_close(word, nullptr, &word_kib); }, 3, 1);
    const double words_frame = Brask::Bench::best_seconds([&] { show_and_close(words, nullptr, nullptr); }, 2, 1);
    std::printf("a 1 MB word in a 300 px box: load, frame and close %.3f ms = %.1f x the same with a plain "
                "sentence (%.3f ms) = %.3f x the same megabyte as words (%.1f ms); live vertices %zu vs %zu; "
                "resident growth %ld KiB vs %ld KiB\n",
                word_frame * 1e3, word_frame / plain_frame, plain_frame * 1e3, word_frame / words_frame,
                words_frame * 1e3, word_vertices, plain_vertices, word_kib, plain_kib);

    // Scrolling a 300 px box along the 1 MB word (each frame after a scroll
    // draws the document again), beside scrolling one along 2,000 letters.
    auto scrolling = [&](const std::string& text) {
      Rml::ElementDocument* d = f.context->LoadDocumentFromMemory(
          std::string("<rml><head><style>") + kSheet +
              " #box { width: 300px; height: 100px; overflow: auto; }</style></head><body><div id='box'>" + text +
              "</div></body></rml>",
          "scroll.rml");
      d->Show();
      f.frame();
      Rml::Element* box = d->GetElementById("box");
      // Flipping between two positions makes each timed call move the box; scrolling to the same
      // offset again would leave nothing to redraw.
      bool far = false;
      const double seconds = Brask::Bench::best_seconds(
          [&] {
            far = !far;
            box->SetScrollLeft(far ? box->GetScrollWidth() : box->GetScrollWidth() / 2);
            f.frame();
          },
          5, 10);
      d->Close();
      f.frame();
      return seconds;
    };
    // The two texts differ only in length, so a ratio near 1 means that a frame's cost depends on
    // what the box shows and not on the length of the word.
    const double scroll_word = scrolling(std::string(1 << 20, 'W'));
    const double scroll_letters = scrolling(std::string(2000, 'W'));
    std::printf("a frame after scrolling along the 1 MB word (to its end and back to its middle): %.3f ms = %.2f x "
                "the same along 2,000 letters (%.3f ms)\n",
                scroll_word * 1e3, scroll_word / scroll_letters, scroll_letters * 1e3);
  });
}
