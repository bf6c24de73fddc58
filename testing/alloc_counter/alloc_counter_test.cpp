#include "testing/alloc_counter/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace Brask::Testing {
namespace {

// An allocation whose pointer goes nowhere may be elided by the optimiser; this
// makes each one escape, so a release build counts the same as a debug one.
template <typename T>
void escape(const T& pointer) {
  asm volatile("" : : "g"(pointer.get()) : "memory");
}

TEST(AllocationCounter, CountsEveryNewAndKeepsThreadsApart) {
  const std::size_t process_before = process_allocations();
  const std::size_t thread_before = thread_allocations();
  auto one = std::make_unique<int>(1);
  auto many = std::make_unique<int[]>(8);
  escape(one);
  escape(many);
  EXPECT_EQ(thread_allocations() - thread_before, 2u);
  constexpr std::size_t kOther = 100;
  std::size_t other_thread = 0;
  const std::size_t before_thread = thread_allocations();
  std::thread([&] {
    const std::size_t before = thread_allocations();
    for (std::size_t i = 0; i < kOther; ++i) {
      auto x = std::make_unique<long>(2);
      escape(x);
    }
    other_thread = thread_allocations() - before;
  }).join();
  EXPECT_EQ(other_thread, kOther);
  // Starting the thread may allocate here; the thread's own allocations are not this thread's.
  EXPECT_LT(thread_allocations() - before_thread, kOther);
  EXPECT_GE(process_allocations() - process_before, 2 + kOther);
}

// A block freed with the needle in it is found, one zeroed first is not.
TEST(WatchFreedBlocks, FindsTheNeedleOnlyInABlockFreedWithIt) {
  const std::string needle = "a secret of forty bytes or so, unzeroed";
  const auto bytes = std::as_bytes(std::span(needle.data(), needle.size()));
  const struct {
    bool zeroed;
    bool found;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    WatchFreedBlocks watch(bytes);
    auto copy = std::make_unique<std::string>(needle);
    escape(copy);
    if (c.zeroed) std::fill(copy->begin(), copy->end(), '\0');
    copy.reset();
    EXPECT_EQ(watch.found(), c.found) << c.zeroed;
  }
}

}  // namespace
}  // namespace Brask::Testing
