// CPU time of one overlay frame with 50 filtered elements (each drawn into a
// layer and composed back through a blur of sigma 4 and a drop shadow), with
// the GPU submissions (command lists executed) and flushes (waits for the GPU)
// it makes, beside the same frame without filters in the same run.
// The GPU's work is waited for outside the timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "client/overlay/render_interface_dx12.h"
#include "platform/d3d12/stand_in.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/system_interface.h"

namespace {

using Brask::Overlay::RenderInterface_DX12;

// Eight to a row on a 32-pixel step makes seven rows. The last one starts at y = 6 * 32 + 4 = 196,
// so all boxes fit in the 256-pixel viewport.
constexpr int kElements = 50;
constexpr int kSize = 256;

// Swallows RmlUi's log messages so that printing does not enter the frame times. Returning true
// tells RmlUi to carry on.
class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

struct FilterFrame {
  // RmlUi keeps a plain pointer to this object, so it must live until the destructor has taken the
  // pointer back.
  QuietSystem quiet;
  std::unique_ptr<RenderInterface_DX12> renderer;
  std::vector<Rml::CompiledGeometryHandle> boxes;
  std::vector<Rml::Rectanglei> regions;
  // The order matters: the blur is first and the drop shadow second, and the composite applies
  // them in that order.
  Rml::CompiledFilterHandle filters[2] = {};

  FilterFrame() {
    Rml::SetSystemInterface(&quiet);
    // Without vsync: the frames' cost is measured, not the display's wait.
    renderer = std::make_unique<RenderInterface_DX12>(0x5f01, Brask::Overlay::RendererSettings{false, 1, true});
    renderer->set_viewport(kSize, kSize);
    filters[0] = renderer->CompileFilter("blur", {{"sigma", Rml::Variant(4.0f)}});
    filters[1] = renderer->CompileFilter("drop-shadow", {{"sigma", Rml::Variant(2.0f)},
                                                         {"color", Rml::Variant(Rml::Colourb(0, 0, 0, 200))},
                                                         {"offset", Rml::Variant(Rml::Vector2f{4, 4})}});
    for (int i = 0; i < kElements; ++i) {
      // Element 10 is column 2, row 1, so its 16-pixel box starts at x = 68, y = 36. Its region
      // below then runs from (64, 32) to (96, 64), exactly one grid cell, so neighbouring regions
      // touch but do not overlap.
      const float x = static_cast<float>(i % 8) * 32 + 4, y = static_cast<float>(i / 8) * 32 + 4;
      const Rml::ColourbPremultiplied c{40, 120, 200, 255};
      const Rml::Vertex v[4] = {{{x, y}, c, {0, 0}}, {{x + 16, y}, c, {1, 0}}, {{x + 16, y + 16}, c, {1, 1}},
                                {{x, y + 16}, c, {0, 1}}};
      const int idx[6] = {0, 1, 2, 0, 2, 3};
      boxes.push_back(renderer->CompileGeometry(v, idx));
      // The filter's reach around the element, as the scissor for its composite.
      regions.push_back(Rml::Rectanglei::FromCorners({static_cast<int>(x) - 4, static_cast<int>(y) - 4},
                                                     {static_cast<int>(x) + 28, static_cast<int>(y) + 28}));
    }
  }
  ~FilterFrame() {
    // The handles belong to the renderer and are given back before it goes. The system interface
    // is cleared last, so messages from the teardown still have a receiver.
    for (auto f : filters) renderer->ReleaseFilter(f);
    for (auto b : boxes) renderer->ReleaseGeometry(b);
    renderer.reset();
    Rml::SetSystemInterface(nullptr);
  }
  // Both variants share the begin, clear and end calls, so their difference is the cost of the
  // scissor, the layer and the filters.
  void frame(bool filtered) {
    renderer->begin_frame();
    renderer->clear();
    for (int i = 0; i < kElements; ++i) {
      const auto box = boxes[static_cast<std::size_t>(i)];
      if (!filtered) {
        // Texture handle 0 means no texture, so the box is drawn in its vertex colour.
        renderer->RenderGeometry(box, {0, 0}, 0);
        continue;
      }
      renderer->EnableScissorRegion(true);
      renderer->SetScissorRegion(regions[static_cast<std::size_t>(i)]);
      // From here until the pop, drawing goes to the new layer and not to the base. The composite
      // must come before the pop, while the layer's contents are still valid.
      const Rml::LayerHandle layer = renderer->PushLayer();
      renderer->RenderGeometry(box, {0, 0}, 0);
      // Destination 0 is the base layer. The scissor set above limits the composite to this
      // element's cell.
      renderer->CompositeLayers(layer, 0, Rml::BlendMode::Blend, filters);
      renderer->PopLayer();
      renderer->EnableScissorRegion(false);
    }
    renderer->end_frame();
  }
  struct Measure {
    double seconds;
    std::uint64_t submissions;
    std::uint64_t flushes;
  };
  // Best frame time of `rounds`, and the submissions and flushes of one frame.
  Measure measure(bool filtered, int rounds) {
    Measure m{1e9, 0, 0};
    for (int r = 0; r < rounds; ++r) {
      // Waits for the previous frame's GPU work before the counters are read, so neither that wait
      // nor its flush is charged to this frame.
      renderer->flush();
      const std::uint64_t flushes = renderer->gpu_flushes();
      const std::uint64_t submissions = Brask::D3d12StandIn::executed_lists(renderer->direct_queue());
      const auto start = std::chrono::steady_clock::now();
      frame(filtered);
      m.seconds = std::min(m.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      // The counts are overwritten every round and so describe the last frame, while the time is
      // the minimum over all rounds.
      m.flushes = renderer->gpu_flushes() - flushes;
      m.submissions = Brask::D3d12StandIn::executed_lists(renderer->direct_queue()) - submissions;
    }
    // Leaves no GPU work behind for the next measurement, so the plain frames do not wait on the
    // filtered ones.
    renderer->flush();
    return m;
  }
};

// Created on first use, with the benchmarks and the report sharing one renderer. It is never
// deleted, so the destructor does not run at exit.
FilterFrame* filter_frame() {
  static FilterFrame* f = new FilterFrame;
  return f;
}

void BM_FilteredFrame(benchmark::State& state) {
  FilterFrame* f = filter_frame();
  for (auto _ : state) {
    // The wait for the last frame's GPU work falls in the pause, which leaves only the CPU side of
    // the frame in the result.
    state.PauseTiming();
    f->renderer->flush();
    state.ResumeTiming();
    f->frame(true);
  }
  f->renderer->flush();
}
BENCHMARK(BM_FilteredFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainFrame(benchmark::State& state) {
  FilterFrame* f = filter_frame();
  for (auto _ : state) {
    state.PauseTiming();
    f->renderer->flush();
    state.ResumeTiming();
    f->frame(false);
  }
  f->renderer->flush();
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    FilterFrame* f = filter_frame();
    const auto filtered = f->measure(true, 10);
    const auto plain = f->measure(false, 10);
    std::printf("frame of 50 elements: blur 4 + drop shadow %.0f us (%llu GPU submissions, %llu GPU flushes), "
                "without filters %.0f us (%llu GPU submissions, %llu GPU flushes), ratio %.1f\n",
                filtered.seconds * 1e6, static_cast<unsigned long long>(filtered.submissions),
                static_cast<unsigned long long>(filtered.flushes), plain.seconds * 1e6,
                static_cast<unsigned long long>(plain.submissions), static_cast<unsigned long long>(plain.flushes),
                filtered.seconds / plain.seconds);
  });
}
