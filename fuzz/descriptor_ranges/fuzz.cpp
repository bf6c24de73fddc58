// Runs a byte-coded sequence of allocations and frees on the descriptor range
// allocator and checks every step against a plain free list: no allocation
// overlaps another or leaves the range, every free merges completely, and a
// request fails exactly when no free range's bin can hold it or no spare node
// is left for a split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#include "client/overlay/descriptor_range_allocator.h"

namespace {

using Brask::Overlay::DescriptorAllocation;
using Brask::Overlay::DescriptorRangeAllocator;

// An allocation not yet freed. The size is the one requested, not a bin size, and the node is the
// handle that free takes.
struct Live {
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t node;
};

void check(bool ok) {
  if (!ok) std::abort();
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  // The range is 1 to 65536 and the capacity 2 to 65, so small node pools that run out are common.
  const std::uint32_t range = 1u + in.u16();
  const std::uint32_t capacity = 2u + (in.byte() & 63u);
  DescriptorRangeAllocator alloc(range, capacity);

  // No two entries touch, and the offset order is needed both to find neighbours and to compare
  // with the allocator's list.
  std::map<std::uint32_t, std::uint32_t> free_list{{0, range}};  // offset -> size, merged
  std::vector<Live> live;

  for (int step = 0; step < 4096 && !in.empty(); ++step) {
    const std::uint8_t op = in.byte();
    // With nothing live, an odd op allocates too, which also keeps the modulo below from dividing
    // by zero.
    if ((op & 1) == 0 || live.empty()) {
      // Sizes mostly small, sometimes spanning the whole range.
      std::uint32_t want = (op & 2) ? in.u16() : (in.byte() & 0x3Fu);
      if (op & 4) want = range;
      // Each free range and each live allocation counts as one node.
      const std::size_t nodes_in_use = free_list.size() + live.size();
      bool fits = false;
      for (const auto& [off, sz] : free_list)
        fits = fits || DescriptorRangeAllocator::bin_rounded_down(sz) >= DescriptorRangeAllocator::bin_rounded_up(want);
      // Two nodes must be spare on top of those in use. A new allocator uses one, so capacity 2
      // refuses even the first request and capacity 3 can accept it.
      const bool expect = want > 0 && nodes_in_use + 2 <= capacity && fits;
      const DescriptorAllocation got = alloc.allocate(want);
      check(got.ok() == expect);
      if (!got.ok()) {
        check(got.offset == DescriptorAllocation::kNone && got.node_index == DescriptorAllocation::kNone);
      } else {
        // An allocation must start exactly where a free range starts. Taking 30 from {0: 100}
        // returns offset 0 and leaves {30: 70}.
        auto it = free_list.find(got.offset);
        check(it != free_list.end() && it->second >= want);
        const std::uint32_t rest = it->second - want;
        free_list.erase(it);
        if (rest > 0) free_list[got.offset + want] = rest;
        live.push_back({got.offset, want, got.node_index});
      }
    } else {
      const std::size_t which = in.byte() % live.size();
      // Copied first, because the last element then overwrites this slot.
      const Live gone = live[which];
      live[which] = live.back();
      live.pop_back();
      check(alloc.free(gone.node));
      std::uint32_t off = gone.offset;
      std::uint32_t sz = gone.size;
      // Finds the free range after the freed block, so its predecessor is the one before. With {0:
      // 10, 30: 70}, freeing 20 at offset 10 first joins the right side to 90, then the left,
      // giving {0: 100}.
      auto next = free_list.lower_bound(off);
      if (next != free_list.end() && next->first == off + sz) {
        sz += next->second;
        next = free_list.erase(next);
      }
      if (next != free_list.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == off) {
          off = prev->first;
          sz += prev->second;
          free_list.erase(prev);
        }
      }
      free_list[off] = sz;
    }

    const std::vector<DescriptorRangeAllocator::Range> ranges = alloc.free_ranges();
    // Must come before the loop, which indexes the ranges by position.
    check(ranges.size() == free_list.size());
    std::uint64_t total = 0;
    std::size_t i = 0;
    for (const auto& [off, sz] : free_list) {
      check(ranges[i].offset == off && ranges[i].size == sz);
      total += sz;
      ++i;
    }
    check(alloc.free_storage() == total);
  }

  // Whatever order the steps left, freeing the rest must merge back into one range of the full
  // size.
  for (const Live& l : live) check(alloc.free(l.node));
  const std::vector<DescriptorRangeAllocator::Range> ranges = alloc.free_ranges();
  check(ranges.size() == 1 && ranges[0].offset == 0 && ranges[0].size == range);
  return 0;
}
