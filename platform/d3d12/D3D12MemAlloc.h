// The D3D12 Memory Allocator calls the renderer uses: an allocator that makes
// committed resources and owns them through allocations, and virtual blocks
// that sub-allocate offsets. CPU memory for their own objects comes from the
// allocation callbacks when given.
#pragma once

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/dxgi.h"

namespace D3D12MA {

using ALLOCATE_FUNC_PTR = void* (*)(size_t size, size_t alignment, void* private_data);
using FREE_FUNC_PTR = void (*)(void* memory, void* private_data);
struct ALLOCATION_CALLBACKS {
  ALLOCATE_FUNC_PTR pAllocate;
  FREE_FUNC_PTR pFree;
  void* pPrivateData;
};

enum ALLOCATOR_FLAGS : UINT { ALLOCATOR_FLAG_NONE = 0, ALLOCATOR_FLAG_SINGLETHREADED = 1 };
struct ALLOCATOR_DESC {
  ALLOCATOR_FLAGS Flags;
  ID3D12Device* pDevice;
  UINT64 PreferredBlockSize;
  const ALLOCATION_CALLBACKS* pAllocationCallbacks;
  IDXGIAdapter* pAdapter;
};

enum ALLOCATION_FLAGS : UINT { ALLOCATION_FLAG_NONE = 0, ALLOCATION_FLAG_COMMITTED = 1 };
struct ALLOCATION_DESC {
  ALLOCATION_FLAGS Flags;
  D3D12_HEAP_TYPE HeapType;
  D3D12_HEAP_FLAGS ExtraHeapFlags;
  void* CustomPool;
  void* pPrivateData;
};

class Allocation {
 public:
  ID3D12Resource* GetResource() const { return resource_; }
  UINT64 GetSize() const { return size_; }
  // Releases the allocation and its reference to the resource.
  void Release();

 private:
  friend class Allocator;
  Allocation(class Allocator* owner, ID3D12Resource* resource, UINT64 size) : owner_(owner), resource_(resource), size_(size) {}
  ~Allocation() = default;
  class Allocator* owner_;
  ID3D12Resource* resource_;
  UINT64 size_;
};

class Allocator {
 public:
  HRESULT CreateResource(const ALLOCATION_DESC* alloc_desc, const D3D12_RESOURCE_DESC* resource_desc, D3D12_RESOURCE_STATES initial_state,
                         const D3D12_CLEAR_VALUE* clear_value, Allocation** allocation, REFIID riid, void** resource);
  void Release();

 private:
  friend HRESULT CreateAllocator(const ALLOCATOR_DESC*, Allocator**);
  friend class Allocation;
  Allocator(const ALLOCATOR_DESC& desc, const ALLOCATION_CALLBACKS& callbacks);
  ~Allocator() = default;
  void* allocate(size_t size, size_t alignment);
  void free(void* p);
  ID3D12Device* device_;
  ALLOCATION_CALLBACKS callbacks_;
  unsigned live_allocations_ = 0;
};

HRESULT CreateAllocator(const ALLOCATOR_DESC* desc, Allocator** allocator);

// Virtual blocks.
using AllocHandle = UINT64;
struct VirtualAllocation {
  D3D12MA::AllocHandle AllocHandle;
};
enum VIRTUAL_BLOCK_FLAGS : UINT { VIRTUAL_BLOCK_FLAG_NONE = 0 };
struct VIRTUAL_BLOCK_DESC {
  VIRTUAL_BLOCK_FLAGS Flags;
  UINT64 Size;
  const ALLOCATION_CALLBACKS* pAllocationCallbacks;
};
enum VIRTUAL_ALLOCATION_FLAGS : UINT { VIRTUAL_ALLOCATION_FLAG_NONE = 0 };
struct VIRTUAL_ALLOCATION_DESC {
  VIRTUAL_ALLOCATION_FLAGS Flags;
  UINT64 Size;
  UINT64 Alignment;
  void* pPrivateData;
};
struct Statistics {
  UINT BlockCount;
  UINT AllocationCount;
  UINT64 BlockBytes;
  UINT64 AllocationBytes;
};

class VirtualBlock {
 public:
  // E_OUTOFMEMORY without room (handle 0, offset UINT64_MAX); E_INVALIDARG for
  // size 0 or an alignment that is not a power of two.
  HRESULT Allocate(const VIRTUAL_ALLOCATION_DESC* desc, VirtualAllocation* allocation, UINT64* offset);
  void FreeAllocation(VirtualAllocation allocation);
  void GetStatistics(Statistics* stats) const;
  void Release();

 private:
  friend HRESULT CreateVirtualBlock(const VIRTUAL_BLOCK_DESC*, VirtualBlock**);
  struct Ranges;
  VirtualBlock(UINT64 size, const ALLOCATION_CALLBACKS& callbacks, Ranges* ranges);
  ~VirtualBlock();
  UINT64 size_;
  ALLOCATION_CALLBACKS callbacks_;
  // Live ranges and the free gaps between them by offset, nodes from the callbacks.
  Ranges* ranges_;
  UINT allocation_count_ = 0;
  UINT64 allocated_bytes_ = 0;
};

HRESULT CreateVirtualBlock(const VIRTUAL_BLOCK_DESC* desc, VirtualBlock** block);

}  // namespace D3D12MA
