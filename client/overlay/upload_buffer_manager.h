#pragma once
// Persistently mapped upload buffers from which geometry and constant data
// are sub-allocated. Records name their buffer by index, so a released empty
// buffer leaves an empty entry in its place (reused by the next buffer) and
// no live record ever points at another buffer.

#include <cstdint>
#include <vector>

#include "platform/d3d12/D3D12MemAlloc.h"

namespace Brask::Overlay {

struct UploadAllocation {
  static constexpr std::uint64_t kNoOffset = ~std::uint64_t{0};
  std::int32_t buffer_index = -1;  // -1: failed or none
  std::uint64_t offset = kNoOffset;
  std::uint64_t size = 0;          // after rounding
  std::uint64_t handle = 0;        // virtual-allocation handle

  bool ok() const { return buffer_index >= 0; }
};

class UploadBufferManager {
 public:
  static constexpr std::uint64_t kInitialBlockSize = 0x200000;
  static constexpr std::uint64_t kConstantAlignment = 256;
  // Bounds the search over buffers for one request.
  static constexpr int kMaxAttempts = 15;

  UploadBufferManager() = default;
  UploadBufferManager(const UploadBufferManager&) = delete;
  UploadBufferManager& operator=(const UploadBufferManager&) = delete;
  ~UploadBufferManager() { shutdown(); }

  void initialize(ID3D12Device* device, D3D12MA::Allocator* allocator);

  // Size rounded up to a multiple of a non-zero alignment; an alignment of 0
  // or an odd one places at 1. A size of 0 or an even alignment that is not a
  // power of two gives a failed record (buffer index -1) and no memory.
  UploadAllocation allocate(std::uint64_t size, std::uint64_t alignment);
  // Returns an allocation's bytes to its buffer; a failed record is ignored.
  void free(const UploadAllocation& allocation);

  // The new buffer's index, or -1 when it could not be made (nothing added).
  std::int32_t add_buffer(std::uint64_t size);
  // First live buffer from `from` on with at least `size` free bytes, or -1.
  std::int32_t find_buffer(std::uint64_t size, std::int32_t from = 0) const;
  // Releases the first live buffer holding no allocation; its entry stays.
  void release_one_empty_buffer();
  // Releases every buffer (teardown).
  void shutdown();

  std::uint8_t* mapped(std::int32_t index) const;
  D3D12_GPU_VIRTUAL_ADDRESS gpu_address(std::int32_t index) const;
  ID3D12Resource* resource(std::int32_t index) const;

  std::uint64_t block_size() const { return block_size_; }
  // Entries, empty ones included.
  std::size_t entry_count() const { return buffers_.size(); }
  // The buffer's size, 0 for an empty entry.
  std::uint64_t buffer_size(std::int32_t index) const;
  std::size_t live_buffer_count() const;

 private:
  struct Buffer {
    D3D12MA::Allocation* allocation = nullptr;
    D3D12MA::VirtualBlock* block = nullptr;
    std::uint8_t* mapped = nullptr;
    std::uint64_t size = 0;
  };

  std::uint64_t free_bytes(const Buffer& b) const;
  bool try_allocate(std::int32_t index, std::uint64_t size, std::uint64_t alignment, UploadAllocation& out) const;
  std::int32_t add_block_sized_buffer(std::uint64_t rounded);
  void release_buffer(Buffer& b);

  ID3D12Device* device_ = nullptr;
  D3D12MA::Allocator* allocator_ = nullptr;
  std::uint64_t block_size_ = kInitialBlockSize;
  std::vector<Buffer> buffers_;
};

}  // namespace Brask::Overlay
