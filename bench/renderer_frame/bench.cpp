// Allocate/free pairs per second of the descriptor range allocator over the
// renderer's 128-view heap, beside a std::map first-fit free list with the
// same merging, driven by the same pseudo-random sequence in the same run.
// Half the heap stays live so both have fragments to search.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "client/overlay/descriptor_range_allocator.h"

namespace {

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
  Ours ours;
  Theirs theirs;
  const double a = Brask::Bench::best_seconds([&] { ours.run(); }, 7, 20);
  const double b = Brask::Bench::best_seconds([&] { theirs.run(); }, 7, 20);
  std::printf("descriptor ranges: %.1f M pairs/s, std::map first-fit: %.1f M pairs/s, ratio %.2f (higher is better)\n",
              kPairsPerCall / a / 1e6, kPairsPerCall / b / 1e6, b / a);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratio); }
