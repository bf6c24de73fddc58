#include "client/overlay/descriptor_range_allocator.h"

#include <algorithm>
#include <bit>

namespace Brask::Overlay {

namespace {

constexpr std::uint32_t kMantissaBits = 3;
constexpr std::uint32_t kMantissaValue = 1u << kMantissaBits;
constexpr std::uint32_t kMantissaMask = kMantissaValue - 1;

std::uint32_t highest_bit(std::uint32_t v) { return 31u - static_cast<std::uint32_t>(std::countl_zero(v)); }

// Lowest set bit of mask at or above `from`, or kNone.
std::uint32_t lowest_bit_from(std::uint32_t mask, std::uint32_t from) {
  if (from >= 32) return DescriptorAllocation::kNone;
  const std::uint32_t bits = mask & (~0u << from);
  return bits == 0 ? DescriptorAllocation::kNone : static_cast<std::uint32_t>(std::countr_zero(bits));
}

}  // namespace

std::uint32_t DescriptorRangeAllocator::bin_rounded_down(std::uint32_t size) {
  if (size < kMantissaValue) return size;
  const std::uint32_t h = highest_bit(size);
  const std::uint32_t exponent = h - kMantissaBits + 1;
  const std::uint32_t mantissa = (size >> (h - kMantissaBits)) & kMantissaMask;
  return (exponent << kMantissaBits) + mantissa;
}

std::uint32_t DescriptorRangeAllocator::bin_rounded_up(std::uint32_t size) {
  if (size < kMantissaValue) return size;
  const std::uint32_t h = highest_bit(size);
  const std::uint32_t shift = h - kMantissaBits;
  const std::uint32_t exponent = shift + 1;
  std::uint32_t mantissa = (size >> shift) & kMantissaMask;
  const std::uint32_t low_mask = (1u << shift) - 1;
  // A mantissa of 8 carries into the exponent through the addition.
  if ((size & low_mask) != 0) ++mantissa;
  return (exponent << kMantissaBits) + mantissa;
}

DescriptorRangeAllocator::DescriptorRangeAllocator(std::uint32_t size, std::uint32_t node_capacity)
    : size_(size), node_capacity_(node_capacity) {
  reset();
}

void DescriptorRangeAllocator::reset() {
  free_storage_ = 0;
  used_top_bins_ = 0;
  used_leaf_bins_.fill(0);
  bin_heads_.fill(kNone);
  nodes_.assign(node_capacity_, Node{});
  free_nodes_.resize(node_capacity_);
  for (std::uint32_t i = 0; i < node_capacity_; ++i) free_nodes_[i] = node_capacity_ - 1 - i;
  free_offset_ = node_capacity_ - 1;  // kNone for a capacity of 0
  if (node_capacity_ > 0 && size_ > 0) insert_free_node(size_, 0);
}

void DescriptorRangeAllocator::clear_bin_bits_if_empty(std::uint32_t bin) {
  if (bin_heads_[bin] != kNone) return;
  const std::uint32_t top = bin >> kMantissaBits;
  const std::uint32_t leaf = bin & kMantissaMask;
  used_leaf_bins_[top] = static_cast<std::uint8_t>(used_leaf_bins_[top] & ~(1u << leaf));
  if (used_leaf_bins_[top] == 0) used_top_bins_ &= ~(1u << top);
}

void DescriptorRangeAllocator::unlink_bin_head(std::uint32_t bin, std::uint32_t node_index) {
  Node& node = nodes_[node_index];
  bin_heads_[bin] = node.bin_list_next;
  if (node.bin_list_next != kNone) nodes_[node.bin_list_next].bin_list_prev = kNone;
  node.bin_list_next = kNone;
  node.bin_list_prev = kNone;
  clear_bin_bits_if_empty(bin);
}

std::uint32_t DescriptorRangeAllocator::insert_free_node(std::uint32_t size, std::uint32_t offset) {
  const std::uint32_t bin = bin_rounded_down(size);
  const std::uint32_t top = bin >> kMantissaBits;
  const std::uint32_t leaf = bin & kMantissaMask;
  if (bin_heads_[bin] == kNone) {
    used_leaf_bins_[top] = static_cast<std::uint8_t>(used_leaf_bins_[top] | (1u << leaf));
    used_top_bins_ |= 1u << top;
  }
  const std::uint32_t top_of_bin = bin_heads_[bin];
  const std::uint32_t index = free_nodes_[free_offset_--];
  nodes_[index] = Node{offset, size, kNone, top_of_bin, kNone, kNone, false};
  if (top_of_bin != kNone) nodes_[top_of_bin].bin_list_prev = index;
  bin_heads_[bin] = index;
  free_storage_ += size;
  return index;
}

void DescriptorRangeAllocator::remove_free_node(std::uint32_t node_index) {
  Node& node = nodes_[node_index];
  if (node.bin_list_prev != kNone) {
    nodes_[node.bin_list_prev].bin_list_next = node.bin_list_next;
    if (node.bin_list_next != kNone) nodes_[node.bin_list_next].bin_list_prev = node.bin_list_prev;
    node.bin_list_prev = kNone;
    node.bin_list_next = kNone;
  } else {
    unlink_bin_head(bin_rounded_down(node.data_size), node_index);
  }
  free_nodes_[++free_offset_] = node_index;
  free_storage_ -= node.data_size;
}

DescriptorAllocation DescriptorRangeAllocator::allocate(std::uint32_t size) {
  // A split may need one more node than the one taken.
  if (size == 0 || free_offset_ == 0 || free_offset_ == kNone) return {};

  const std::uint32_t min_bin = bin_rounded_up(size);
  const std::uint32_t min_top = min_bin >> kMantissaBits;
  const std::uint32_t min_leaf = min_bin & kMantissaMask;

  std::uint32_t top = kNone;
  std::uint32_t leaf = kNone;
  if (min_top < kTopBins && (used_top_bins_ & (1u << min_top)) != 0) {
    leaf = lowest_bit_from(used_leaf_bins_[min_top], min_leaf);
    if (leaf != kNone) top = min_top;
  }
  if (top == kNone) {
    top = lowest_bit_from(used_top_bins_, min_top + 1);
    if (top == kNone) return {};
    leaf = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(used_leaf_bins_[top])));
  }
  const std::uint32_t bin = (top << kMantissaBits) | leaf;

  const std::uint32_t index = bin_heads_[bin];
  Node& node = nodes_[index];
  const std::uint32_t total = node.data_size;
  node.data_size = size;
  node.used = true;
  unlink_bin_head(bin, index);
  free_storage_ -= total;

  if (total > size) {
    const std::uint32_t remainder = insert_free_node(total - size, node.data_offset + size);
    Node& used = nodes_[index];
    Node& rest = nodes_[remainder];
    rest.neighbor_prev = index;
    rest.neighbor_next = used.neighbor_next;
    if (used.neighbor_next != kNone) nodes_[used.neighbor_next].neighbor_prev = remainder;
    used.neighbor_next = remainder;
  }
  return {nodes_[index].data_offset, index};
}

bool DescriptorRangeAllocator::free(std::uint32_t node_index) {
  if (node_index >= node_capacity_ || !nodes_[node_index].used) return false;
  Node& node = nodes_[node_index];
  std::uint32_t offset = node.data_offset;
  std::uint32_t size = node.data_size;
  std::uint32_t prev = node.neighbor_prev;
  std::uint32_t next = node.neighbor_next;

  if (prev != kNone && !nodes_[prev].used) {
    const Node& p = nodes_[prev];
    offset = p.data_offset;
    size += p.data_size;
    const std::uint32_t before = p.neighbor_prev;
    remove_free_node(prev);
    prev = before;
  }
  if (next != kNone && !nodes_[next].used) {
    const Node& n = nodes_[next];
    size += n.data_size;
    const std::uint32_t after = n.neighbor_next;
    remove_free_node(next);
    next = after;
  }

  nodes_[node_index] = Node{};
  free_nodes_[++free_offset_] = node_index;

  const std::uint32_t merged = insert_free_node(size, offset);
  nodes_[merged].neighbor_prev = prev;
  nodes_[merged].neighbor_next = next;
  if (prev != kNone) nodes_[prev].neighbor_next = merged;
  if (next != kNone) nodes_[next].neighbor_prev = merged;
  return true;
}

std::vector<DescriptorRangeAllocator::Range> DescriptorRangeAllocator::free_ranges() const {
  std::vector<Range> out;
  for (std::uint32_t head : bin_heads_) {
    for (std::uint32_t i = head; i != kNone; i = nodes_[i].bin_list_next)
      out.push_back({nodes_[i].data_offset, nodes_[i].data_size});
  }
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  return out;
}

}  // namespace Brask::Overlay
