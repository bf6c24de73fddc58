#pragma once
// Byte ranges of the shader-visible descriptor heap, handed out by a
// two-level segregated-fit allocator: bins are sizes written as small floats
// with a 3-bit mantissa, so allocation and freeing take constant time and
// free neighbours merge at once. Only offsets are kept; no GPU object.

#include <array>
#include <cstdint>
#include <vector>

namespace Brask::Overlay {

struct DescriptorAllocation {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t offset = kNone;
  std::uint32_t node_index = kNone;

  bool ok() const { return node_index != kNone; }
};

class DescriptorRangeAllocator {
 public:
  static constexpr std::uint32_t kNone = DescriptorAllocation::kNone;
  static constexpr std::uint32_t kDefaultNodeCapacity = 0x20000;

  // The range is [0, size). node_capacity bounds how many pieces the range
  // can be split into at once (free and used together).
  explicit DescriptorRangeAllocator(std::uint32_t size, std::uint32_t node_capacity = kDefaultNodeCapacity);

  // Back to one free node covering the whole range.
  void reset();

  // A range of `size` bytes, or {kNone, kNone} when the range is full, no
  // free node is large enough, no spare node is left for a split, or size is 0.
  DescriptorAllocation allocate(std::uint32_t size);

  // Returns an allocation's range and merges it with free neighbours.
  // Returns false (and changes nothing) for an index that is not a live
  // allocation, so a double free cannot corrupt the lists.
  bool free(std::uint32_t node_index);

  std::uint32_t insert_free_node(std::uint32_t size, std::uint32_t offset);
  void remove_free_node(std::uint32_t node_index);

  std::uint32_t size() const { return size_; }
  std::uint32_t free_storage() const { return free_storage_; }

  struct Range {
    std::uint32_t offset;
    std::uint32_t size;
    bool operator==(const Range&) const = default;
  };
  // Every free node, in offset order (walks the bins; for checks and tests).
  std::vector<Range> free_ranges() const;

  static std::uint32_t bin_rounded_down(std::uint32_t size);
  static std::uint32_t bin_rounded_up(std::uint32_t size);

 private:
  struct Node {
    std::uint32_t data_offset = 0;
    std::uint32_t data_size = 0;
    std::uint32_t bin_list_prev = kNone;
    std::uint32_t bin_list_next = kNone;
    std::uint32_t neighbor_prev = kNone;
    std::uint32_t neighbor_next = kNone;
    bool used = false;
  };

  static constexpr std::uint32_t kTopBins = 32;
  static constexpr std::uint32_t kLeafBinsPerTop = 8;
  static constexpr std::uint32_t kBins = kTopBins * kLeafBinsPerTop;

  void unlink_bin_head(std::uint32_t bin, std::uint32_t node_index);
  void clear_bin_bits_if_empty(std::uint32_t bin);

  std::uint32_t size_;
  std::uint32_t node_capacity_;
  std::uint32_t free_storage_ = 0;
  std::uint32_t used_top_bins_ = 0;
  std::array<std::uint8_t, kTopBins> used_leaf_bins_{};
  std::array<std::uint32_t, kBins> bin_heads_{};
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_nodes_;
  // Index of the top of free_nodes_; kNone once the stack is empty.
  std::uint32_t free_offset_ = 0;
};

}  // namespace Brask::Overlay
