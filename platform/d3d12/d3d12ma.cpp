/*
 * Creates resources and hands out number ranges, taking the memory for its own bookkeeping objects
 * from a pair of callbacks. An Allocator turns each request into a committed resource on the
 * device, wraps it in an Allocation and counts it, so allocations must go before their allocator.
 * A VirtualBlock hands out offsets with no memory behind them, keeping live ranges and free gaps
 * in two ordered maps. The objects are built with placement new, so Release runs the destructor by
 * hand and then returns the bytes through the same callbacks.
 */
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <new>

#include "platform/d3d12/D3D12MemAlloc.h"
#include "platform/d3d12/stand_in.h"

namespace D3D12MA {
namespace {

void* default_allocate(size_t size, size_t alignment, void*) {
  // The C allocator wants a size that is a multiple of the alignment, so the size is rounded up:
  // 20 bytes at alignment 16 become 32.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void default_free(void* p, void*) { std::free(p); }

ALLOCATION_CALLBACKS callbacks_or_default(const ALLOCATION_CALLBACKS* given) {
  // The pair is taken whole or not at all, since memory from one allocator must not reach the
  // other one's free.
  if (given != nullptr && given->pAllocate != nullptr && given->pFree != nullptr) return *given;
  return {default_allocate, default_free, nullptr};
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero is ruled out first because it would pass that test.
bool power_of_two(UINT64 v) { return v != 0 && (v & (v - 1)) == 0; }

// The library's own assertions stop a caller that breaks its contract; going
// on would corrupt its bookkeeping.
[[noreturn]] void contract_broken(const char* what) {
  std::fprintf(stderr, "D3D12MA: %s\n", what);
  std::abort();
}

}  // namespace

Allocator::Allocator(const ALLOCATOR_DESC& desc, const ALLOCATION_CALLBACKS& callbacks) : device_(desc.pDevice), callbacks_(callbacks) {
  device_->AddRef();
}

void* Allocator::allocate(size_t size, size_t alignment) { return callbacks_.pAllocate(size, alignment, callbacks_.pPrivateData); }
void Allocator::free(void* p) { callbacks_.pFree(p, callbacks_.pPrivateData); }

HRESULT CreateAllocator(const ALLOCATOR_DESC* desc, Allocator** out) {
  // Cleared before the first check, so a failing call leaves null behind wherever it stops.
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("CreateAllocator")) return *hr;
  if (desc == nullptr || desc->pDevice == nullptr || desc->pAdapter == nullptr || out == nullptr) return E_INVALIDARG;
  ALLOCATION_CALLBACKS cb = callbacks_or_default(desc->pAllocationCallbacks);
  void* memory = cb.pAllocate(sizeof(Allocator), alignof(Allocator), cb.pPrivateData);
  if (memory == nullptr) return E_OUTOFMEMORY;
  *out = new (memory) Allocator(*desc, cb);
  return S_OK;
}

HRESULT Allocator::CreateResource(const ALLOCATION_DESC* alloc_desc, const D3D12_RESOURCE_DESC* resource_desc,
                                  D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear_value, Allocation** allocation,
                                  REFIID riid, void** resource) {
  if (allocation) *allocation = nullptr;
  if (resource) *resource = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("D3D12MA::CreateResource")) return *hr;
  if (alloc_desc == nullptr || resource_desc == nullptr || allocation == nullptr) return E_INVALIDARG;
  if (alloc_desc->HeapType != D3D12_HEAP_TYPE_DEFAULT && alloc_desc->HeapType != D3D12_HEAP_TYPE_UPLOAD &&
      alloc_desc->HeapType != D3D12_HEAP_TYPE_READBACK) {
    return E_INVALIDARG;
  }
  D3D12_HEAP_PROPERTIES props{alloc_desc->HeapType};
  ID3D12Resource* r = nullptr;
  HRESULT hr = device_->CreateCommittedResource(&props, alloc_desc->ExtraHeapFlags, resource_desc, initial_state, clear_value,
                                                ID3D12Resource::kIid, reinterpret_cast<void**>(&r));
  if (FAILED(hr)) return hr;
  void* memory = allocate(sizeof(Allocation), alignof(Allocation));
  if (memory == nullptr) {
    // The wrapper that would have owned the resource does not exist yet, so the reference is
    // dropped here.
    r->Release();
    return E_OUTOFMEMORY;
  }
  auto info = device_->GetResourceAllocationInfo(0, 1, resource_desc);
  auto* a = new (memory) Allocation(this, r, info.SizeInBytes);
  ++live_allocations_;
  if (resource) {
    // On success the caller holds a reference of its own besides the one inside the Allocation,
    // and must release both.
    hr = r->QueryInterface(riid, resource);
    if (FAILED(hr)) {
      // Releasing the wrapper undoes everything at once: the resource reference, the live count
      // and the memory. The output pointer is still null at this point.
      a->Release();
      return hr;
    }
  }
  *allocation = a;
  return S_OK;
}

void Allocation::Release() {
  // The owner is copied out because the member is gone once the destructor has run, while the
  // owner is still needed to free the memory.
  Allocator* owner = owner_;
  if (resource_) resource_->Release();
  --owner->live_allocations_;
  this->~Allocation();
  owner->free(this);
}

void Allocator::Release() {
  if (live_allocations_ != 0) contract_broken("Unfreed allocations found when the allocator is released");
  // The device and callbacks are copied to locals first: both are members of the object that the
  // next steps destroy and free.
  ID3D12Device* device = device_;
  ALLOCATION_CALLBACKS cb = callbacks_;
  this->~Allocator();
  cb.pFree(this, cb.pPrivateData);
  device->Release();
}

// ---------------------------------------------------------------- Virtual blocks

namespace {

// Node memory of the range maps through the block's callbacks.
template <typename T>
struct CallbackAllocator {
  using value_type = T;
  ALLOCATION_CALLBACKS callbacks;
  explicit CallbackAllocator(const ALLOCATION_CALLBACKS& c) : callbacks(c) {}
  // std::map rebinds its allocator to its internal node type, and this conversion carries the
  // callbacks over to it.
  template <typename U>
  CallbackAllocator(const CallbackAllocator<U>& other) : callbacks(other.callbacks) {}
  T* allocate(size_t n) {
    void* p = callbacks.pAllocate(n * sizeof(T), alignof(T), callbacks.pPrivateData);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { callbacks.pFree(p, callbacks.pPrivateData); }
  // Moving a node from one map to another requires equal allocators, and FreeAllocation does that
  // between the live map and the gaps.
  template <typename U>
  bool operator==(const CallbackAllocator<U>& o) const {
    return callbacks.pAllocate == o.callbacks.pAllocate && callbacks.pFree == o.callbacks.pFree &&
           callbacks.pPrivateData == o.callbacks.pPrivateData;
  }
};

using RangeMap = std::map<UINT64, UINT64, std::less<UINT64>, CallbackAllocator<std::pair<const UINT64, UINT64>>>;

}  // namespace

// Offset to size. The gaps are maximal: no two touch, so the first gap that
// fits is the lowest offset that fits, as a scan over the live ranges finds it.
struct VirtualBlock::Ranges {
  // The gaps take their allocator from the live map, which makes the two equal and lets nodes move
  // between them.
  explicit Ranges(const ALLOCATION_CALLBACKS& cb) : live(CallbackAllocator<RangeMap::value_type>(cb)), gaps(live.get_allocator()) {}
  RangeMap live;
  RangeMap gaps;
};

VirtualBlock::VirtualBlock(UINT64 size, const ALLOCATION_CALLBACKS& callbacks, Ranges* ranges)
    : size_(size), callbacks_(callbacks), ranges_(ranges) {}

VirtualBlock::~VirtualBlock() {
  ranges_->~Ranges();
  callbacks_.pFree(ranges_, callbacks_.pPrivateData);
}

HRESULT CreateVirtualBlock(const VIRTUAL_BLOCK_DESC* desc, VirtualBlock** out) {
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("CreateVirtualBlock")) return *hr;
  if (desc == nullptr || desc->Size == 0 || out == nullptr) return E_INVALIDARG;
  ALLOCATION_CALLBACKS cb = callbacks_or_default(desc->pAllocationCallbacks);
  void* ranges_memory = cb.pAllocate(sizeof(VirtualBlock::Ranges), alignof(VirtualBlock::Ranges), cb.pPrivateData);
  if (ranges_memory == nullptr) return E_OUTOFMEMORY;
  // From here on each failure has to run the destructor of the ranges as well as free their bytes.
  auto* ranges = new (ranges_memory) VirtualBlock::Ranges(cb);
  void* memory = cb.pAllocate(sizeof(VirtualBlock), alignof(VirtualBlock), cb.pPrivateData);
  try {
    // Thrown inside the try so that a missing block and a failed first gap share one cleanup path.
    if (memory == nullptr) throw std::bad_alloc();
    // A new block is one gap over its full size.
    ranges->gaps.emplace(0, desc->Size);
  } catch (const std::bad_alloc&) {
    if (memory) cb.pFree(memory, cb.pPrivateData);
    ranges->~Ranges();
    cb.pFree(ranges_memory, cb.pPrivateData);
    return E_OUTOFMEMORY;
  }
  *out = new (memory) VirtualBlock(desc->Size, cb, ranges);
  return S_OK;
}

HRESULT VirtualBlock::Allocate(const VIRTUAL_ALLOCATION_DESC* desc, VirtualAllocation* allocation, UINT64* offset) {
  if (allocation) allocation->AllocHandle = 0;
  if (offset) *offset = UINT64_MAX;
  if (desc == nullptr || allocation == nullptr) return E_INVALIDARG;
  UINT64 alignment = desc->Alignment == 0 ? 1 : desc->Alignment;
  if (desc->Size == 0 || !power_of_two(alignment)) return E_INVALIDARG;
  RangeMap& gaps = ranges_->gaps;
  // First fit over the free gaps, lowest offset first.
  for (auto it = gaps.begin(); it != gaps.end(); ++it) {
    const UINT64 gap_start = it->first, gap_end = it->first + it->second;
    // Rounds the gap's start up to the alignment. With a gap of 100 to 400, alignment 256 and size
    // 100, the start is 256 and the end 356; the gap shrinks to 100..256 and a new one covers
    // 356..400.
    const UINT64 start = (gap_start + alignment - 1) / alignment * alignment;
    // The first test catches a round-up that wrapped past zero. The room is compared by
    // subtraction, so a huge size cannot overflow a sum.
    if (start < gap_start || start > gap_end || gap_end - start < desc->Size) continue;
    const UINT64 end = start + desc->Size;
    try {
      // The steps that may run out of memory come first, and the found gap is changed only after
      // them, so a failure leaves both maps as they were.
      ranges_->live.emplace_hint(ranges_->live.end(), start, desc->Size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (end < gap_end) {
      try {
        gaps.emplace_hint(std::next(it), end, gap_end - end);
      } catch (const std::bad_alloc&) {
        ranges_->live.erase(start);
        return E_OUTOFMEMORY;
      }
    }
    // Space skipped for alignment stays a gap under its old key; without any, the gap is used up
    // from its start and its entry goes.
    if (start > gap_start) it->second = start - gap_start;
    else gaps.erase(it);
    ++allocation_count_;
    allocated_bytes_ += desc->Size;
    // Handles are offset + 1 so that 0 stays "none".
    allocation->AllocHandle = start + 1;
    if (offset) *offset = start;
    return S_OK;
  }
  return E_OUTOFMEMORY;
}

void VirtualBlock::FreeAllocation(VirtualAllocation allocation) {
  if (allocation.AllocHandle == 0) return;
  const UINT64 start = allocation.AllocHandle - 1;
  auto found = ranges_->live.find(start);
  if (found == ranges_->live.end()) contract_broken("FreeAllocation of an allocation that this virtual block does not hold");
  const UINT64 size = found->second;
  --allocation_count_;
  allocated_bytes_ -= size;
  // The live node becomes the gap's, so a free never allocates.
  auto node = ranges_->live.extract(found);
  RangeMap& gaps = ranges_->gaps;
  // The first gap after the freed range; the one before it is the only other possible neighbour.
  auto next = gaps.lower_bound(start);
  if (next != gaps.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      // The gap before grows over the freed range and, if it now touches the gap after, over that
      // too. Freeing 100..200 between gaps 0..100 and 200..300 leaves one gap 0..300. The
      // extracted node is not needed then and is freed on return.
      prev->second += size;
      if (next != gaps.end() && next->first == start + size) {
        prev->second += next->second;
        gaps.erase(next);
      }
      return;
    }
  }
  if (next != gaps.end() && next->first == start + size) {
    // Only the gap after touches: the node keeps its lower start as key and takes the joined size.
    node.mapped() = size + next->second;
    gaps.erase(next);
  }
  gaps.insert(std::move(node));
}

void VirtualBlock::GetStatistics(Statistics* stats) const {
  if (stats == nullptr) return;
  *stats = {1, allocation_count_, size_, allocated_bytes_};
}

void VirtualBlock::Release() {
  // Checked before anything is destroyed, so an outstanding range stops the program with the block
  // still intact.
  if (allocation_count_ != 0) contract_broken("Some allocations were not freed before destruction of this virtual block");
  ALLOCATION_CALLBACKS cb = callbacks_;
  this->~VirtualBlock();
  cb.pFree(this, cb.pPrivateData);
}

}  // namespace D3D12MA
