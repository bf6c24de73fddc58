#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/d3d12/D3D12MemAlloc.h"
#include "platform/d3d12/stand_in.h"

namespace D3D12MA {
namespace {

void* default_allocate(size_t size, size_t alignment, void*) {
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void default_free(void* p, void*) { std::free(p); }

ALLOCATION_CALLBACKS callbacks_or_default(const ALLOCATION_CALLBACKS* given) {
  if (given != nullptr && given->pAllocate != nullptr && given->pFree != nullptr) return *given;
  return {default_allocate, default_free, nullptr};
}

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
    r->Release();
    return E_OUTOFMEMORY;
  }
  auto info = device_->GetResourceAllocationInfo(0, 1, resource_desc);
  auto* a = new (memory) Allocation(this, r, info.SizeInBytes);
  ++live_allocations_;
  if (resource) {
    hr = r->QueryInterface(riid, resource);
    if (FAILED(hr)) {
      a->Release();
      return hr;
    }
  }
  *allocation = a;
  return S_OK;
}

void Allocation::Release() {
  Allocator* owner = owner_;
  if (resource_) resource_->Release();
  --owner->live_allocations_;
  this->~Allocation();
  owner->free(this);
}

void Allocator::Release() {
  if (live_allocations_ != 0) contract_broken("Unfreed allocations found when the allocator is released");
  ID3D12Device* device = device_;
  ALLOCATION_CALLBACKS cb = callbacks_;
  this->~Allocator();
  cb.pFree(this, cb.pPrivateData);
  device->Release();
}

// ---------------------------------------------------------------- Virtual blocks

struct VirtualBlock::Range {
  UINT64 offset;
  UINT64 size;
  Range* next;
};

VirtualBlock::VirtualBlock(UINT64 size, const ALLOCATION_CALLBACKS& callbacks) : size_(size), callbacks_(callbacks) {}

VirtualBlock::~VirtualBlock() {
  while (head_) {
    Range* next = head_->next;
    callbacks_.pFree(head_, callbacks_.pPrivateData);
    head_ = next;
  }
}

HRESULT CreateVirtualBlock(const VIRTUAL_BLOCK_DESC* desc, VirtualBlock** out) {
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("CreateVirtualBlock")) return *hr;
  if (desc == nullptr || desc->Size == 0 || out == nullptr) return E_INVALIDARG;
  ALLOCATION_CALLBACKS cb = callbacks_or_default(desc->pAllocationCallbacks);
  void* memory = cb.pAllocate(sizeof(VirtualBlock), alignof(VirtualBlock), cb.pPrivateData);
  if (memory == nullptr) return E_OUTOFMEMORY;
  *out = new (memory) VirtualBlock(desc->Size, cb);
  return S_OK;
}

HRESULT VirtualBlock::Allocate(const VIRTUAL_ALLOCATION_DESC* desc, VirtualAllocation* allocation, UINT64* offset) {
  if (allocation) allocation->AllocHandle = 0;
  if (offset) *offset = UINT64_MAX;
  if (desc == nullptr || allocation == nullptr) return E_INVALIDARG;
  UINT64 alignment = desc->Alignment == 0 ? 1 : desc->Alignment;
  if (desc->Size == 0 || !power_of_two(alignment)) return E_INVALIDARG;
  // First fit over the gaps between live ranges, kept in offset order.
  Range** link = &head_;
  UINT64 cursor = 0;
  for (;;) {
    UINT64 start = (cursor + alignment - 1) / alignment * alignment;
    UINT64 gap_end = *link ? (*link)->offset : size_;
    if (start >= cursor && start <= gap_end && gap_end - start >= desc->Size) {
      void* memory = callbacks_.pAllocate(sizeof(Range), alignof(Range), callbacks_.pPrivateData);
      if (memory == nullptr) return E_OUTOFMEMORY;
      *link = new (memory) Range{start, desc->Size, *link};
      ++allocation_count_;
      allocated_bytes_ += desc->Size;
      // Handles are offset + 1 so that 0 stays "none".
      allocation->AllocHandle = start + 1;
      if (offset) *offset = start;
      return S_OK;
    }
    if (*link == nullptr) return E_OUTOFMEMORY;
    cursor = (*link)->offset + (*link)->size;
    link = &(*link)->next;
  }
}

void VirtualBlock::FreeAllocation(VirtualAllocation allocation) {
  if (allocation.AllocHandle == 0) return;
  UINT64 start = allocation.AllocHandle - 1;
  for (Range** link = &head_; *link; link = &(*link)->next) {
    if ((*link)->offset == start) {
      Range* r = *link;
      *link = r->next;
      --allocation_count_;
      allocated_bytes_ -= r->size;
      callbacks_.pFree(r, callbacks_.pPrivateData);
      return;
    }
  }
  contract_broken("FreeAllocation of an allocation that this virtual block does not hold");
}

void VirtualBlock::GetStatistics(Statistics* stats) const {
  if (stats == nullptr) return;
  *stats = {1, allocation_count_, size_, allocated_bytes_};
}

void VirtualBlock::Release() {
  if (allocation_count_ != 0) contract_broken("Some allocations were not freed before destruction of this virtual block");
  ALLOCATION_CALLBACKS cb = callbacks_;
  this->~VirtualBlock();
  cb.pFree(this, cb.pPrivateData);
}

}  // namespace D3D12MA
