/*
 * Exercises the upload buffer manager through a device, adapter and allocator created anew for
 * each test, with D3d12StandIn injecting failures and collecting debug messages. The tests follow
 * rounding and refusal, separation of ranges, growth of the block size, reuse of emptied entries
 * and failed buffer creation. Many expectations depend on which buffers are full or empty at that
 * moment, because allocate may release an empty one before it returns.
 */
#include "client/overlay/upload_buffer_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d12/dxgi.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::Overlay {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;

// Each test starts with one empty 2 MiB buffer at index 0.
class UploadBufferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Injections are set through static calls rather than on the fixture, so they are cleared
    // before and after each test to keep one test's failures out of the next.
    D3d12StandIn::clear_injections();
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_)), S_OK);
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory_)), S_OK);
    ASSERT_EQ(factory_->EnumAdapters1(0, &adapter_), S_OK);
    D3D12MA::ALLOCATOR_DESC desc{D3D12MA::ALLOCATOR_FLAG_NONE, device_, 0, nullptr, adapter_};
    ASSERT_EQ(D3D12MA::CreateAllocator(&desc, &allocator_), S_OK);
    manager_.initialize(device_, allocator_);
    ASSERT_EQ(manager_.add_buffer(UploadBufferManager::kInitialBlockSize), 0);
  }
  void TearDown() override {
    // The buffers come from the allocator, so they go first. The manager's destructor runs later
    // and finds nothing left to release.
    manager_.shutdown();
    if (allocator_) allocator_->Release();
    if (adapter_) adapter_->Release();
    if (factory_) factory_->Release();
    // The messages are looked up by device, so this has to happen before the device is released.
    EXPECT_TRUE(D3d12StandIn::debug_messages(device_).empty());
    device_->Release();
    D3d12StandIn::clear_injections();
  }

  ID3D12Device* device_ = nullptr;
  IDXGIFactory4* factory_ = nullptr;
  IDXGIAdapter1* adapter_ = nullptr;
  D3D12MA::Allocator* allocator_ = nullptr;
  UploadBufferManager manager_;
};

TEST_F(UploadBufferManagerTest, AlignmentRoundsOrRefuses) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t alignment;
    bool ok;
    std::uint64_t rounded;
  };
  // Rounding 10 to a multiple of 3 gives 12. The last size lies 3 below the 64-bit maximum, so
  // adding 255 would wrap and the request is refused.
  const Case cases[] = {
      {"alignment 0 keeps the size", 100, 0, true, 100},
      {"constant data at 256", 416, 256, true, 512},
      {"odd alignment rounds, places at 1", 10, 3, true, 12},
      {"alignment 1", 7, 1, true, 7},
      {"even, not a power of two", 10, 6, false, 0},
      {"size 0", 0, 256, false, 0},
      {"size that overflows when rounded", ~std::uint64_t{0} - 3, 256, false, 0},
  };
  for (const Case& c : cases) {
    const UploadAllocation a = manager_.allocate(c.size, c.alignment);
    EXPECT_EQ(a.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(a.size, c.rounded) << c.what;
      // True only for powers of two above 1; for other alignments the manager makes no promise
      // about the offset.
      if (c.alignment > 1 && (c.alignment & (c.alignment - 1)) == 0) {
        EXPECT_EQ(a.offset % c.alignment, 0u) << c.what;
      }
      EXPECT_LE(a.offset + a.size, manager_.buffer_size(a.buffer_index)) << c.what;
      // Freeing here lets the next case use the same buffer again.
      manager_.free(a);
    } else {
      EXPECT_EQ(a.buffer_index, -1) << c.what;
      EXPECT_EQ(a.offset, UploadAllocation::kNoOffset) << c.what;
    }
  }
}

TEST_F(UploadBufferManagerTest, RequestsDoNotOverlapAndWritesLandInTheirBytes) {
  UploadAllocation a = manager_.allocate(1000, 256);
  UploadAllocation b = manager_.allocate(1000, 256);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.buffer_index, b.buffer_index);
  // Each request is rounded to 1024 bytes. Either order passes, since the virtual block chooses
  // the offsets.
  EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset);
  std::memset(manager_.mapped(a.buffer_index) + a.offset, 0xAB, a.size);
  std::memset(manager_.mapped(b.buffer_index) + b.offset, 0xCD, b.size);
  // Read after b was filled, so an overlap with the end of a would show as 0xCD.
  EXPECT_EQ(manager_.mapped(a.buffer_index)[a.offset + a.size - 1], 0xAB);
  EXPECT_NE(manager_.gpu_address(a.buffer_index), 0u);
  manager_.free(a);
  manager_.free(b);
}

TEST_F(UploadBufferManagerTest, OversizedRequestMakesExactBufferAndRaisesBlockSize) {
  // Without this live range, buffer 0 would be empty and released when the big request returns.
  const UploadAllocation keep = manager_.allocate(64, 256);  // keeps buffer 0 alive
  // One byte over the initial block size. Rounding to 256 makes it 2 MiB + 256, which becomes both
  // the buffer's size and the new block size.
  const std::uint64_t want = 2 * kMiB + 1;
  const UploadAllocation big = manager_.allocate(want, 256);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.size, 2 * kMiB + 256);
  EXPECT_EQ(manager_.buffer_size(big.buffer_index), 2 * kMiB + 256);
  EXPECT_EQ(manager_.block_size(), 2 * kMiB + 256);
  // The next new buffer is of the raised size.
  const UploadAllocation fill = manager_.allocate(2 * kMiB, 256);
  ASSERT_TRUE(fill.ok());
  // Buffer 0 has only 2 MiB - 256 free and the big buffer is full, so a third buffer was needed.
  EXPECT_EQ(manager_.buffer_size(fill.buffer_index), 2 * kMiB + 256);
  manager_.free(keep);
  manager_.free(big);
  manager_.free(fill);
}

TEST_F(UploadBufferManagerTest, ReleasedEmptyBufferKeepsOtherIndicesAndItsEntryIsReused) {
  // Alignment 0 keeps the size exact, so each request fills a whole buffer and the next one has to
  // open another.
  const UploadAllocation a = manager_.allocate(2 * kMiB, 0);  // fills buffer 0
  const UploadAllocation b = manager_.allocate(2 * kMiB, 0);  // buffer 1
  const UploadAllocation c = manager_.allocate(2 * kMiB, 0);  // buffer 2
  ASSERT_EQ(a.buffer_index, 0);
  ASSERT_EQ(b.buffer_index, 1);
  ASSERT_EQ(c.buffer_index, 2);
  std::uint8_t* c_bytes = manager_.mapped(2) + c.offset;
  c_bytes[0] = 0x5A;
  // Buffer 1 is now empty but still present; free itself releases no buffer.
  manager_.free(b);
  // Too large for the empty buffer 1: a new buffer, after which buffer 1 goes.
  const UploadAllocation d = manager_.allocate(3 * kMiB, 0);
  // The new buffer is added before buffer 1 is released, so no entry was vacant and it takes index
  // 3. Buffers 0, 2 and 3 remain live.
  EXPECT_EQ(d.buffer_index, 3);
  EXPECT_EQ(manager_.live_buffer_count(), 3u);
  EXPECT_EQ(manager_.mapped(2) + c.offset, c_bytes) << "the live record still names its own buffer";
  EXPECT_EQ(c_bytes[0], 0x5A);
  EXPECT_EQ(manager_.buffer_size(1), 0u);
  EXPECT_EQ(manager_.resource(1), nullptr);
  // Buffers 0, 2 and 3 are full, so even 1 MiB needs a new buffer, which goes into the vacant
  // entry.
  const UploadAllocation e = manager_.allocate(kMiB, 0);
  EXPECT_EQ(e.buffer_index, 1) << "the empty entry is reused";
  EXPECT_EQ(manager_.buffer_size(1), 3 * kMiB) << "at the raised block size";
  EXPECT_EQ(manager_.entry_count(), 4u);
  for (const UploadAllocation& x : {a, c, d, e}) manager_.free(x);
}

TEST_F(UploadBufferManagerTest, FailedBufferCreationGivesFailedRecordAndAddsNothing) {
  // Fills buffer 0, so the later 64-byte request cannot be met from it, and keeps it from being
  // released as empty.
  const UploadAllocation hold = manager_.allocate(2 * kMiB, 0);
  ASSERT_TRUE(hold.ok());
  D3d12StandIn::inject_failure("D3D12MA::CreateResource", 1, E_OUTOFMEMORY);
  EXPECT_EQ(manager_.add_buffer(kMiB), -1);
  EXPECT_EQ(manager_.entry_count(), 1u);
  // Sixteen injections match the most buffers one allocate call can try to create: one before its
  // loop and one in each of 15 attempts.
  for (unsigned n = 1; n <= UploadBufferManager::kMaxAttempts + 1; ++n)
    D3d12StandIn::inject_failure("D3D12MA::CreateResource", n, E_OUTOFMEMORY);
  // When the first new buffer cannot be made the index is -1, so the attempt loop is never entered
  // and the default record comes back.
  const UploadAllocation failed = manager_.allocate(64, 256);
  EXPECT_EQ(failed.buffer_index, -1);
  EXPECT_EQ(failed.offset, UploadAllocation::kNoOffset);
  EXPECT_EQ(manager_.entry_count(), 1u);
  manager_.free(failed);  // harmless
  manager_.free(hold);
}

}  // namespace
}  // namespace Brask::Overlay
