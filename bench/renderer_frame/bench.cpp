// One overlay frame of 1,000 geometries over 100 textures through the
// renderer (CPU time from the frame start to the submit; the GPU's work is
// waited for outside the timing), beside the same draws recorded straight into
// Vulkan in the same run. Then allocate/free pairs per second of the
// descriptor range allocator over the renderer's 128-view heap, beside a
// std::map first-fit free list with the same merging, driven by the same
// pseudo-random sequence. Half the heap stays live so both have fragments to
// search.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "bench/renderer_frame/vulkan_draws.h"
#include "client/overlay/descriptor_range_allocator.h"
#include "client/overlay/render_interface_dx12.h"

namespace {

constexpr int kFrameDraws = 1000;
constexpr int kFrameTextures = 100;

// Without vsync: the frame's cost is measured, not the display's wait, as the
// reference's draws do not wait for a display either.
constexpr Brask::Overlay::RendererSettings kNoVsync{false, 1, true};

struct RendererFrame {
  std::unique_ptr<Brask::Overlay::RenderInterface_DX12> renderer =
      std::make_unique<Brask::Overlay::RenderInterface_DX12>(0x5e01, kNoVsync);
  std::vector<Rml::CompiledGeometryHandle> geometry;
  std::vector<Rml::TextureHandle> textures;

  RendererFrame() {
    renderer->set_viewport(256, 256);
    std::vector<std::uint8_t> texels(8 * 8 * 4, 0x80);
    for (int i = 0; i < kFrameTextures; ++i) textures.push_back(renderer->GenerateTexture(texels, {8, 8}));
    for (int i = 0; i < kFrameDraws; ++i) {
      const float x = static_cast<float>(i % 32) * 8, y = static_cast<float>(i / 32) * 8;
      const Rml::ColourbPremultiplied c{200, 100, 50, 255};
      const Rml::Vertex v[4] = {{{x, y}, c, {0, 0}}, {{x + 8, y}, c, {1, 0}}, {{x + 8, y + 8}, c, {1, 1}}, {{x, y + 8}, c, {0, 1}}};
      const int idx[6] = {0, 1, 2, 0, 2, 3};
      geometry.push_back(renderer->CompileGeometry(v, idx));
    }
  }
  ~RendererFrame() {
    for (auto g : geometry) renderer->ReleaseGeometry(g);
    for (auto t : textures) renderer->ReleaseTexture(t);
  }
  // Begin to submit; the caller flushes first, so the end's wait finds its frame done.
  void frame() {
    renderer->begin_frame();
    renderer->clear();
    for (int i = 0; i < kFrameDraws; ++i)
      renderer->RenderGeometry(geometry[static_cast<std::size_t>(i)], {0, 0},
                               textures[static_cast<std::size_t>(i % kFrameTextures)]);
    renderer->end_frame();
  }
  double best_frame_seconds(int rounds) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
      renderer->flush();
      const auto start = std::chrono::steady_clock::now();
      frame();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    renderer->flush();
    return best;
  }
};

RendererFrame* renderer_frame() {
  static RendererFrame* frame = new RendererFrame;
  return frame;
}
using VulkanDraws = Brask::Bench::VulkanSide<kFrameDraws, kFrameTextures>;
VulkanDraws* vulkan_draws() {
  static VulkanDraws* side = new VulkanDraws;
  return side;
}

void BM_RendererFrame(benchmark::State& state) {
  RendererFrame* f = renderer_frame();
  for (auto _ : state) {
    state.PauseTiming();
    f->renderer->flush();
    state.ResumeTiming();
    f->frame();
  }
  f->renderer->flush();
  state.SetItemsProcessed(state.iterations() * kFrameDraws);
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMicrosecond);

void BM_VulkanFrameDraws(benchmark::State& state) {
  VulkanDraws* side = vulkan_draws();
  for (auto _ : state) side->record();
  state.SetItemsProcessed(state.iterations() * kFrameDraws);
}
BENCHMARK(BM_VulkanFrameDraws)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kIncrement = 32;
constexpr std::uint32_t kViews = 128;
constexpr int kPairsPerCall = 4096;

class MapFirstFit {
 public:
  explicit MapFirstFit(std::uint32_t size) { free_[0] = size; }
  std::uint32_t allocate(std::uint32_t size) {
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->second < size) continue;
      const std::uint32_t off = it->first;
      const std::uint32_t rest = it->second - size;
      free_.erase(it);
      if (rest) free_[off + size] = rest;
      return off;
    }
    return ~0u;
  }
  void free(std::uint32_t off, std::uint32_t size) {
    auto next = free_.lower_bound(off);
    if (next != free_.end() && next->first == off + size) {
      size += next->second;
      next = free_.erase(next);
    }
    if (next != free_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == off) {
        prev->second += size;
        return;
      }
    }
    free_[off] = size;
  }

 private:
  std::map<std::uint32_t, std::uint32_t> free_;
};

// Sizes of one to three increments, and which live slot to replace.
struct Step {
  std::uint32_t size;
  std::uint32_t victim;
};
std::vector<Step> make_steps() {
  std::mt19937 rng(11);
  std::vector<Step> steps(kPairsPerCall);
  for (Step& s : steps) s = {kIncrement * static_cast<std::uint32_t>(1 + rng() % 3), static_cast<std::uint32_t>(rng() % (kViews / 4))};
  return steps;
}
const std::vector<Step> kSteps = make_steps();

struct Ours {
  Brask::Overlay::DescriptorRangeAllocator alloc{kViews * kIncrement};
  std::vector<Brask::Overlay::DescriptorAllocation> live;
  Ours() {
    for (std::uint32_t i = 0; i < kViews / 4; ++i) live.push_back(alloc.allocate(kIncrement * 2));
  }
  void run() {
    for (const Step& s : kSteps) {
      alloc.free(live[s.victim].node_index);
      live[s.victim] = alloc.allocate(s.size);
      benchmark::DoNotOptimize(live[s.victim].offset);
    }
  }
};

struct Theirs {
  MapFirstFit alloc{kViews * kIncrement};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
  Theirs() {
    for (std::uint32_t i = 0; i < kViews / 4; ++i) live.emplace_back(alloc.allocate(kIncrement * 2), kIncrement * 2);
  }
  void run() {
    for (const Step& s : kSteps) {
      alloc.free(live[s.victim].first, live[s.victim].second);
      live[s.victim] = {alloc.allocate(s.size), s.size};
      benchmark::DoNotOptimize(live[s.victim].first);
    }
  }
};

void BM_DescriptorRangeAllocator(benchmark::State& state) {
  Ours ours;
  for (auto _ : state) ours.run();
  state.SetItemsProcessed(state.iterations() * kPairsPerCall);
}
BENCHMARK(BM_DescriptorRangeAllocator);

void BM_MapFirstFit(benchmark::State& state) {
  Theirs theirs;
  for (auto _ : state) theirs.run();
  state.SetItemsProcessed(state.iterations() * kPairsPerCall);
}
BENCHMARK(BM_MapFirstFit);

void print_ratio() {
  // Alternating rounds, best of each, so that both sides meet the same load of a shared machine.
  double frame = 1e9, vulkan = 1e9;
  for (int round = 0; round < 40; ++round) {
    frame = std::min(frame, renderer_frame()->best_frame_seconds(1));
    vulkan = std::min(vulkan, Brask::Bench::best_seconds([] { vulkan_draws()->record(); }, 1, 1));
  }
  std::printf("frame of 1,000 geometries over 100 textures: renderer %.1f us, straight Vulkan %.1f us, ratio %.2f\n",
              frame * 1e6, vulkan * 1e6, frame / vulkan);
  Ours ours;
  Theirs theirs;
  const double a = Brask::Bench::best_seconds([&] { ours.run(); }, 7, 20);
  const double b = Brask::Bench::best_seconds([&] { theirs.run(); }, 7, 20);
  std::printf("descriptor ranges: %.1f M pairs/s, std::map first-fit: %.1f M pairs/s, ratio %.2f (higher is better)\n",
              kPairsPerCall / a / 1e6, kPairsPerCall / b / 1e6, b / a);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratio); }
