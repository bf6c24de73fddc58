// The mod's tick by traced step (each step runs until the next is named),
// shared by the benches that time a tick: p50 and p99 over the frames, to
// find what a change should cut. The probe's own cost (a clock read per
// step) is in the figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "native/core/kvo_native_mod.h"

namespace Brask::Bench {

class TickSteps {
 public:
  explicit TickSteps(KvoNativeMod& mod) : trace_(mod.core.tick.trace) {
    trace_.enabled = true;
    trace_.probe = [this](const char* step) {
      const double now = clock_us();
      if (current_ != nullptr) frame_sums_[current_] += now - since_;
      current_ = step;
      since_ = now;
    };
  }
  ~TickSteps() {
    trace_.probe = nullptr;
    trace_.enabled = false;
  }
  TickSteps(const TickSteps&) = delete;
  TickSteps& operator=(const TickSteps&) = delete;

  // Times one frame's tick: `tick` runs it.
  template <typename Tick>
  void frame(Tick&& tick) {
    frame_sums_.clear();
    current_ = "tick_start";
    since_ = clock_us();
    tick();
    frame_sums_[current_] += clock_us() - since_;
    current_ = nullptr;
    trace_.steps.clear();
    for (auto& [step, us] : by_step_) us.push_back(frame_sums_.count(step) != 0 ? frame_sums_[step] : 0.0);
    for (auto& [step, us] : frame_sums_)
      if (by_step_.count(step) == 0) {
        by_step_[step] = std::vector<double>(frames_, 0.0);
        by_step_[step].push_back(us);
      }
    ++frames_;
  }

  void print() const {
    if (frames_ == 0) return;
    // The slowest 1 % of frames by their steps' sum, to see what makes the p99.
    std::vector<std::pair<double, std::size_t>> totals(frames_);
    for (std::size_t i = 0; i < totals.size(); ++i) {
      totals[i] = {0.0, i};
      for (const auto& [step, us] : by_step_) totals[i].first += us[i];
    }
    std::sort(totals.begin(), totals.end(), std::greater<>());
    const std::size_t slow = std::max<std::size_t>(1, totals.size() / 100);
    std::printf("  tick by step (step: p50 / p99 / mean / mean of the slowest 1 %% of frames, us):\n");
    for (const auto& [step, us] : by_step_) {
      double sum = 0, slow_sum = 0;
      for (double v : us) sum += v;
      for (std::size_t k = 0; k < slow; ++k) slow_sum += us[totals[k].second];
      const double mean = sum / static_cast<double>(us.size());
      const double slow_mean = slow_sum / static_cast<double>(slow);
      std::vector<double> sorted = us;
      std::sort(sorted.begin(), sorted.end());
      const auto at = [&](double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1)))];
      };
      if (mean >= 1.0 || slow_mean >= 5.0)
        std::printf("    %-36s %8.1f %8.1f %8.1f %8.1f\n", step.c_str(), at(0.5), at(0.99), mean, slow_mean);
    }
  }

 private:
  static double clock_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  StepTrace& trace_;
  std::map<std::string, std::vector<double>> by_step_;
  std::map<std::string, double> frame_sums_;
  const char* current_ = nullptr;
  double since_ = 0;
  std::size_t frames_ = 0;
};

}  // namespace Brask::Bench
