/*
 * Hands out ranges of persistently mapped D3D12 upload buffers, with a D3D12MA virtual block
 * beside each buffer tracking which offsets are taken. A request is rounded, tried in the buffers
 * that report enough free bytes, and otherwise placed in a new buffer. Freeing returns just the
 * range; an emptied buffer is released later, at most one at the end of an allocate call that got
 * past its argument checks. initialize must come before the first buffer, and the allocator must
 * outlive the buffers made from it.
 */
#include "client/overlay/upload_buffer_manager.h"

#include <bit>

namespace Brask::Overlay {

void UploadBufferManager::initialize(ID3D12Device* device, D3D12MA::Allocator* allocator) {
  device_ = device;
  allocator_ = allocator;
  block_size_ = kInitialBlockSize;
}

// This is the sum of free bytes, which may lie in separate pieces. A buffer that passes this count
// can still fail in try_allocate.
std::uint64_t UploadBufferManager::free_bytes(const Buffer& b) const {
  if (!b.block) return 0;
  D3D12MA::Statistics stats{};
  b.block->GetStatistics(&stats);
  return stats.BlockBytes - stats.AllocationBytes;
}

std::int32_t UploadBufferManager::add_buffer(std::uint64_t size) {
  // Before initialize the allocator is null, so the call fails here.
  if (!allocator_ || size == 0) return -1;
  D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
                           D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  D3D12MA::ALLOCATION_DESC alloc_desc{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE, nullptr,
                                      nullptr};
  Buffer b;
  b.size = size;
  // No separate resource pointer is requested, so the allocation is the sole owner kept and
  // GetResource is used to reach the resource.
  if (FAILED(allocator_->CreateResource(&alloc_desc, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &b.allocation,
                                        ID3D12Resource::kIid, nullptr)))
    return -1;
  // An empty range tells D3D12 that the CPU will not read through this mapping.
  const D3D12_RANGE nothing_read{0, 0};
  void* p = nullptr;
  if (FAILED(b.allocation->GetResource()->Map(0, &nothing_read, &p)) || !p) {
    // release_buffer copes with a half-built buffer: here the block and the mapping are still null
    // and are skipped.
    release_buffer(b);
    return -1;
  }
  b.mapped = static_cast<std::uint8_t*>(p);
  D3D12MA::VIRTUAL_BLOCK_DESC block_desc{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, size, nullptr};
  if (FAILED(D3D12MA::CreateVirtualBlock(&block_desc, &b.block))) {
    release_buffer(b);
    return -1;
  }
  // Reached only once every step has succeeded, so a failure leaves the list untouched.
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i].allocation) {
      buffers_[i] = b;
      return static_cast<std::int32_t>(i);
    }
  }
  buffers_.push_back(b);
  return static_cast<std::int32_t>(buffers_.size() - 1);
}

std::int32_t UploadBufferManager::find_buffer(std::uint64_t size, std::int32_t from) const {
  for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < buffers_.size(); ++i)
    if (buffers_[i].block && free_bytes(buffers_[i]) >= size) return static_cast<std::int32_t>(i);
  return -1;
}

// Writes out only on success, so a failed record keeps its -1 index. The method is const, yet it
// does take space in the virtual block.
bool UploadBufferManager::try_allocate(std::int32_t index, std::uint64_t size, std::uint64_t alignment,
                                       UploadAllocation& out) const {
  const Buffer& b = buffers_[static_cast<std::size_t>(index)];
  D3D12MA::VIRTUAL_ALLOCATION_DESC desc{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, size, alignment, nullptr};
  D3D12MA::VirtualAllocation va{};
  UINT64 offset = UploadAllocation::kNoOffset;
  if (FAILED(b.block->Allocate(&desc, &va, &offset))) return false;
  out = {index, offset, size, va.AllocHandle};
  return true;
}

std::int32_t UploadBufferManager::add_block_sized_buffer(std::uint64_t rounded) {
  // The block size only grows, and stays raised even if add_buffer then fails. A 3 MiB request
  // lifts it from 2 MiB to 3 MiB for later buffers too.
  if (rounded > block_size_) block_size_ = rounded;
  return add_buffer(block_size_);
}

UploadAllocation UploadBufferManager::allocate(std::uint64_t size, std::uint64_t alignment) {
  UploadAllocation out;
  // An even alignment that is no power of two cannot be placed; rather than
  // hand out offset 0 of a shared buffer, the request fails.
  if (size == 0 || (alignment % 2 == 0 && alignment != 0 && !std::has_single_bit(alignment))) return out;
  std::uint64_t rounded = size;
  if (alignment != 0) {
    // Refuses sizes whose rounding would wrap around to a small number.
    if (size > ~std::uint64_t{0} - (alignment - 1)) return out;
    // For size 416 and alignment 256: 671 / 256 is 2, giving 512.
    rounded = (size + alignment - 1) / alignment * alignment;
  }
  // Virtual blocks accept power-of-two alignments, so an odd one such as 3 rounds the size but is
  // not applied to the offset.
  const std::uint64_t placement = (alignment % 2 == 0 && alignment != 0) ? alignment : 1;

  std::int32_t index = find_buffer(rounded);
  if (index < 0) index = add_block_sized_buffer(rounded);
  for (int attempt = 0; index >= 0 && attempt < kMaxAttempts; ++attempt) {
    if (try_allocate(index, rounded, placement, out)) break;
    // The search moves on past the buffer that just failed; starting over would find the same one
    // again. With no candidate left, a new buffer is added.
    const std::int32_t next = find_buffer(rounded, index + 1);
    index = next >= 0 ? next : add_block_sized_buffer(rounded);
  }
  // Runs after placement so that an empty buffer can first serve this request. The buffer just
  // used holds an allocation and is passed over.
  release_one_empty_buffer();
  return out;
}

void UploadBufferManager::free(const UploadAllocation& allocation) {
  if (!allocation.ok() || static_cast<std::size_t>(allocation.buffer_index) >= buffers_.size()) return;
  Buffer& b = buffers_[static_cast<std::size_t>(allocation.buffer_index)];
  // A record must be freed only once, since its handle goes straight to the block.
  if (b.block) b.block->FreeAllocation({allocation.handle});
}

void UploadBufferManager::release_buffer(Buffer& b) {
  if (b.block) b.block->Release();
  if (b.allocation) {
    // Unmap needs the resource, so it must come before the allocation that owns it is released.
    if (b.mapped) b.allocation->GetResource()->Unmap(0, nullptr);
    b.allocation->Release();
  }
  // Clearing the entry marks it reusable for add_buffer and makes a second release do nothing.
  b = Buffer{};
}

void UploadBufferManager::release_one_empty_buffer() {
  for (Buffer& b : buffers_) {
    if (!b.block) continue;
    D3D12MA::Statistics stats{};
    b.block->GetStatistics(&stats);
    if (stats.AllocationCount == 0 && stats.AllocationBytes == 0) {
      release_buffer(b);
      return;
    }
  }
}

// May run twice, as when the destructor follows an explicit call: the list is then empty. Records
// handed out earlier must not be used afterwards.
void UploadBufferManager::shutdown() {
  for (Buffer& b : buffers_) release_buffer(b);
  buffers_.clear();
}

// Gives null both for an index out of range and for an emptied entry.
std::uint8_t* UploadBufferManager::mapped(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= buffers_.size()) return nullptr;
  return buffers_[static_cast<std::size_t>(index)].mapped;
}

ID3D12Resource* UploadBufferManager::resource(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= buffers_.size()) return nullptr;
  const Buffer& b = buffers_[static_cast<std::size_t>(index)];
  return b.allocation ? b.allocation->GetResource() : nullptr;
}

D3D12_GPU_VIRTUAL_ADDRESS UploadBufferManager::gpu_address(std::int32_t index) const {
  ID3D12Resource* r = resource(index);
  return r ? r->GetGPUVirtualAddress() : 0;
}

std::uint64_t UploadBufferManager::buffer_size(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= buffers_.size()) return 0;
  return buffers_[static_cast<std::size_t>(index)].size;
}

std::size_t UploadBufferManager::live_buffer_count() const {
  std::size_t n = 0;
  for (const Buffer& b : buffers_) n += b.allocation ? 1 : 0;
  return n;
}

}  // namespace Brask::Overlay
