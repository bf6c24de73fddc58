#include "client/overlay/descriptor_range_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Brask::Overlay {
namespace {

using Range = DescriptorRangeAllocator::Range;

// The renderer's heap: 128 views of a 32-byte increment.
constexpr std::uint32_t kIncrement = 32;
constexpr std::uint32_t kHeapBytes = 128 * kIncrement;

TEST(DescriptorRangeAllocatorTest, BinsFollowThreeBitMantissa) {
  struct Case {
    std::uint32_t size;
    std::uint32_t down;
    std::uint32_t up;
  };
  const Case cases[] = {
      {0, 0, 0},     {1, 1, 1},     {7, 7, 7},     {8, 8, 8},     {9, 9, 9},       {15, 15, 15},
      {16, 16, 16},  {17, 16, 17},  {18, 17, 17},  {31, 23, 24},  {32, 24, 24},    {33, 24, 25},
      {4096, 80, 80}, {4097, 80, 81}, {0xFFFFFFFFu, 239, 240},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescriptorRangeAllocator::bin_rounded_down(c.size), c.down) << c.size;
    EXPECT_EQ(DescriptorRangeAllocator::bin_rounded_up(c.size), c.up) << c.size;
  }
}

TEST(DescriptorRangeAllocatorTest, FirstIncrementAtZeroLeavesRestFree) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  const DescriptorAllocation a = alloc.allocate(kIncrement);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{32, 4064}}));
  EXPECT_EQ(alloc.free_storage(), 4064u);
}

TEST(DescriptorRangeAllocatorTest, FreeingOnlyAllocationMergesToWholeRange) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  const DescriptorAllocation a = alloc.allocate(kIncrement);
  ASSERT_TRUE(alloc.free(a.node_index));
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, kHeapBytes}}));
  EXPECT_EQ(alloc.free_storage(), kHeapBytes);
}

TEST(DescriptorRangeAllocatorTest, HeapOf128ViewsFillsThenFailsAndMergesBack) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  std::vector<DescriptorAllocation> taken;
  for (int i = 0; i < 128; ++i) {
    const DescriptorAllocation a = alloc.allocate(kIncrement);
    ASSERT_TRUE(a.ok()) << i;
    EXPECT_EQ(a.offset, static_cast<std::uint32_t>(i) * kIncrement);
    taken.push_back(a);
  }
  const DescriptorAllocation full = alloc.allocate(kIncrement);
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.offset, DescriptorAllocation::kNone);
  EXPECT_EQ(full.node_index, DescriptorAllocation::kNone);
  EXPECT_TRUE(alloc.free_ranges().empty());

  // Free in a shuffled order so merges happen on both sides.
  std::mt19937 rng(7);
  std::shuffle(taken.begin(), taken.end(), rng);
  for (const DescriptorAllocation& a : taken) ASSERT_TRUE(alloc.free(a.node_index));
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, kHeapBytes}}));
}

TEST(DescriptorRangeAllocatorTest, HoleIsReusedAndNeighboursMergeOnBothSides) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  const DescriptorAllocation a = alloc.allocate(kIncrement);
  const DescriptorAllocation b = alloc.allocate(kIncrement);
  const DescriptorAllocation c = alloc.allocate(kIncrement);
  ASSERT_TRUE(alloc.free(b.node_index));
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{32, 32}, {96, 4000}}));
  const DescriptorAllocation again = alloc.allocate(kIncrement);
  EXPECT_EQ(again.offset, 32u);
  ASSERT_TRUE(alloc.free(a.node_index));
  ASSERT_TRUE(alloc.free(c.node_index));
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, 32}, {64, 4032}}));
  ASSERT_TRUE(alloc.free(again.node_index));
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, kHeapBytes}}));
}

TEST(DescriptorRangeAllocatorTest, RefusedRequestsChangeNothing) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  const DescriptorAllocation a = alloc.allocate(kIncrement);
  struct Case {
    const char* what;
    std::uint32_t size;
  };
  const Case cases[] = {{"zero bytes", 0}, {"more than the range", kHeapBytes + 1}, {"more than is free", kHeapBytes}};
  for (const Case& c : cases) {
    EXPECT_FALSE(alloc.allocate(c.size).ok()) << c.what;
    EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{32, 4064}})) << c.what;
  }
  ASSERT_TRUE(alloc.free(a.node_index));
  EXPECT_FALSE(alloc.free(a.node_index)) << "double free";
  EXPECT_FALSE(alloc.free(DescriptorAllocation::kNone)) << "the failure value";
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, kHeapBytes}}));
}

TEST(DescriptorRangeAllocatorTest, RunningOutOfSpareNodesFailsInsteadOfOverrunning) {
  // Four nodes: the whole range, then one split per allocation while a
  // spare remains for the next split.
  DescriptorRangeAllocator alloc(kHeapBytes, 4);
  EXPECT_TRUE(alloc.allocate(kIncrement).ok());
  EXPECT_TRUE(alloc.allocate(kIncrement).ok());
  EXPECT_FALSE(alloc.allocate(kIncrement).ok());
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{64, 4032}}));
}

TEST(DescriptorRangeAllocatorTest, ResetForgetsEveryAllocation) {
  DescriptorRangeAllocator alloc(kHeapBytes);
  for (int i = 0; i < 10; ++i) alloc.allocate(kIncrement * 3);
  alloc.reset();
  EXPECT_EQ(alloc.free_ranges(), (std::vector<Range>{{0, kHeapBytes}}));
  EXPECT_EQ(alloc.allocate(kIncrement).offset, 0u);
}

}  // namespace
}  // namespace Brask::Overlay
