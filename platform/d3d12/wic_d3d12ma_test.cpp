/*
 * Checks PNG decoding through the imaging interfaces and D3D12MA's virtual blocks and allocator
 * against exact results, offsets and counters. The decoding tests share a fixture that starts COM
 * and makes the factory, and its decode helper carries PNG bytes through stream, decoder, frame
 * and converter, stopping at the first failure. The block tests place ranges inside a 1024-byte
 * block without a device; outside the death tests they free what they placed before releasing the
 * block. Where memory use matters, the allocation callbacks receive a small counter struct as
 * their private pointer, so allocations and frees can be compared at the end.
 */
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d12/D3D12MemAlloc.h"
#include "platform/d3d12/stand_in.h"
#include "platform/d3d12/wincodec.h"
#include "platform/win32/com.h"

namespace {

// Owns one COM reference and gives it up on leaving scope, so a decode that stops halfway still
// releases the objects made so far. Copying does not AddRef, so an object stays in the Ptr that
// received it.
template <typename T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() {
    // A creation step that was not reached leaves p null, and there is nothing to release.
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Hands out the slot itself without releasing what it holds, so pass it to a creating call only
  // while p is null.
  T** out() { return &p; }
  operator T*() const { return p; }
};

// Encodes 8-bit RGBA with rows w * 4 bytes apart, so rgba must hold at least w * h * 4 bytes: 16
// for a 2x2 image.
std::vector<uint8_t> png(int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  // The writer reports its output through a callback. The lambda captures nothing, so that it
  // converts to a plain function pointer, and gets the vector through ctx; appending keeps the
  // result right even if the data comes in several pieces.
  stbi_write_png_to_func([](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

// A PNG header of any size: signature and IHDR only, no pixel data.
std::vector<uint8_t> header_only(uint32_t w, uint32_t h) {
  // The eight signature bytes are followed by the IHDR length, 13, as a big-endian 32-bit number,
  // and the chunk type.
  std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores sizes with the high byte first: 8193 is 0x2001 and is pushed as 00 00 20 01.
  for (uint32_t v : {w, h}) for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
  // Bit depth 8 and colour type 6 (RGBA), then zero for compression, filter and interlace. These 5
  // bytes and the 8 of the two sizes make up the 13; the last four zeros fill the CRC field.
  p.insert(p.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return p;
}

// Gives each decoding test an initialised COM apartment and its own factory.
class WicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because CoCreateInstance can be made to fail by injection too; a failure left by
    // an earlier test would otherwise break the setup.
    Brask::D3d12StandIn::clear_injections();
    ASSERT_EQ(Brask::Platform::CoInitializeEx(nullptr, Brask::Platform::COINIT_APARTMENTTHREADED), Brask::Platform::kComOk);
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out())), S_OK);
  }
  // Balances the CoInitializeEx in SetUp, since COM counts initialisations per thread.
  void TearDown() override { Brask::Platform::CoUninitialize(); }

  // Decodes through the renderer's steps; returns the first failing result.
  HRESULT decode(std::vector<uint8_t> bytes, UINT* w, UINT* h, std::vector<uint8_t>* pixels) {
    // The by-value parameter bytes is destroyed after these locals, so the memory the stream reads
    // in place is still there when the last of them is released. The copy also supplies the
    // non-const pointer that InitializeFromMemory takes.
    Ptr<IWICStream> stream;
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    Ptr<IWICFormatConverter> converter;
    HRESULT hr = factory->CreateStream(stream.out());
    // Each step runs only if the one before it succeeded, so hr keeps the first failure and no
    // null interface is called.
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, decoder.out());
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    // The size is written before the converter exists, so w and h may be set even when a later
    // step fails.
    if (SUCCEEDED(hr)) hr = frame->GetSize(w, h);
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr)) hr = converter->Initialize(frame, GUID_WICPixelFormat32bppPRGBA, WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom);
    // A null pixels ends the run after the converter is set up, which lets a test check the
    // earlier steps without asking for pixel data.
    if (SUCCEEDED(hr) && pixels) {
      // Widening to size_t first keeps the product out of 32-bit arithmetic: 65,535 x 65,535 x 4
      // is 17,179,344,900, which does not fit a UINT.
      pixels->assign(size_t(*w) * *h * 4, 0);
      hr = converter->CopyPixels(nullptr, *w * 4, static_cast<UINT>(pixels->size()), pixels->data());
    }
    return hr;
  }
  Ptr<IWICImagingFactory> factory;
};

// COM is initialised per thread, so a fresh thread shows the uninitialised case whatever the
// test's own thread has done. The out pointer must be null after the refusal.
TEST(WicFactory, NeedsComOnTheCallingThread) {
  std::thread([] {
    IWICImagingFactory* f = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f)), CO_E_NOTINITIALIZED);
    EXPECT_EQ(f, nullptr);
  }).join();
}

TEST_F(WicTest, PremultipliesWithRounding) {
  // Four pixels cover the cases: half alpha, opaque, fully transparent and nearly transparent.
  std::vector<uint8_t> rgba = {255, 128, 0, 128, 10, 20, 30, 255, 255, 255, 255, 0, 1, 2, 3, 1};
  UINT w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_EQ(decode(png(2, 2, rgba), &w, &h, &px), S_OK);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  // Each colour becomes colour * alpha / 255. In the first pixel 255 * 128 / 255 is 128 and 128 *
  // 128 / 255 is 64.25, giving 64. Alpha 255 leaves the colour as it is, alpha 0 clears it, and 3
  // * 1 / 255 comes to 0 while the alpha of 1 stays.
  const std::vector<uint8_t> want = {128, 64, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(px, want);
}

// An empty IDAT chunk carries nothing; the image decodes as without it.
TEST_F(WicTest, AnEmptyDataChunkBeforeTheImageDataChangesNothing) {
  std::vector<uint8_t> rgba = {255, 128, 0, 128, 10, 20, 30, 255, 255, 255, 255, 0, 1, 2, 3, 1};
  auto file = png(2, 2, rgba);
  // A whole chunk with no payload: length zero, the type, then the four CRC bytes.
  const uint8_t empty_idat[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  // Offset 33 is the first byte after IHDR: 8 for the signature plus 4 length, 4 type, 13 data and
  // 4 CRC bytes. Any other offset would cut a chunk in two.
  file.insert(file.begin() + 33, std::begin(empty_idat), std::end(empty_idat));
  UINT w = 0, h = 0;
  std::vector<uint8_t> px;
  ASSERT_EQ(decode(file, &w, &h, &px), S_OK);
  const std::vector<uint8_t> want = {128, 64, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(px, want);
}

TEST_F(WicTest, HostileFilesFailAtTheStepWicFailsThem) {
  auto good = png(4, 4, std::vector<uint8_t>(64, 200));
  auto damaged_signature = good;
  // Byte 1 is the 'P' of the signature, so the bytes no longer announce a PNG.
  damaged_signature[1] = 'Q';
  auto truncated = good;
  // Half the file plus the 8 signature bytes keeps the start of the file and loses its end.
  truncated.resize(good.size() / 2 + 8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Chooses whether decode is given a pixel buffer. With false the expected error has to appear
    // before CopyPixels; with true the pixels are asked for as well.
    bool copy;
    HRESULT hr;
  };
  // A chunk that claims a gibibyte the file does not hold.
  auto overlong_chunk = good;
  // The length field 0x40000000 is 1,073,741,824 bytes. No payload or CRC follows it, only the end
  // chunk.
  const uint8_t claim[8] = {0x40, 0, 0, 0, 'I', 'D', 'A', 'T'};
  // The closing IEND chunk is 12 bytes long with an empty payload, so the claim lands directly in
  // front of it, after the real image data.
  overlong_chunk.insert(overlong_chunk.end() - 12, std::begin(claim), std::end(claim));
  const Case cases[] = {
      {"damaged signature", damaged_signature, false, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"chunk longer than the file", overlong_chunk, true, WINCODEC_ERR_BADIMAGE},
      {"tga bytes", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 0x20, 1, 2, 3, 4}, false, WINCODEC_ERR_COMPONENTNOTFOUND},
      {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), false, WINCODEC_ERR_BADHEADER},
      {"truncated data", truncated, true, WINCODEC_ERR_BADIMAGE},
  };
  for (const Case& c : cases) {
    UINT w = 0, h = 0;
    std::vector<uint8_t> px;
    EXPECT_EQ(decode(c.bytes, &w, &h, c.copy ? &px : nullptr), c.hr) << c.name;
  }
}

// Header sizes are read without decoding: a 65,535-square header costs no pixel memory.
TEST_F(WicTest, SizesComeFromTheHeaderOnly) {
  // Both images are one pixel high, and the null pixels argument means no buffer is allocated for
  // them.
  for (uint32_t side : {8193u, 65535u}) {
    UINT w = 0, h = 0;
    ASSERT_EQ(decode(header_only(side, 1), &w, &h, nullptr), S_OK) << side;
    EXPECT_EQ(w, side);
    EXPECT_EQ(h, 1u);
  }
}

TEST_F(WicTest, EveryStepCanBeInjected) {
  auto bytes = png(2, 2, std::vector<uint8_t>(16, 9));
  // The names select the call that fails. CoCreateInstance is checked separately below because the
  // fixture has already made its factory by the time decode runs.
  const char* steps[] = {"CreateStream", "CreateDecoderFromStream", "GetFrame", "CreateFormatConverter", "IWICFormatConverter::Initialize"};
  for (const char* step : steps) {
    // Clearing on every pass leaves one armed step, so the error can be traced to the step named
    // in the message.
    Brask::D3d12StandIn::clear_injections();
    Brask::D3d12StandIn::inject_failure(step, 1, WINCODEC_ERR_BADIMAGE);
    UINT w = 0, h = 0;
    EXPECT_EQ(decode(bytes, &w, &h, nullptr), WINCODEC_ERR_BADIMAGE) << step;
  }
  Brask::D3d12StandIn::clear_injections();
  Brask::D3d12StandIn::inject_failure("CoCreateInstance", 1, E_OUTOFMEMORY);
  IWICImagingFactory* f = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&f)), E_OUTOFMEMORY);
  // Leaves no armed failure behind for tests that do not use the fixture.
  Brask::D3d12StandIn::clear_injections();
}

// Calls the frame directly, without a converter, because decode always passes a matching stride
// and size.
TEST_F(WicTest, CopyPixelsChecksStrideAndSize) {
  auto bytes = png(3, 2, std::vector<uint8_t>(24, 255));
  Ptr<IWICStream> stream;
  Ptr<IWICBitmapDecoder> decoder;
  Ptr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(factory->CreateStream(stream.out()), S_OK);
  ASSERT_EQ(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())), S_OK);
  ASSERT_EQ(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, decoder.out()), S_OK);
  ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
  std::vector<uint8_t> buf(64);
  struct Case {
    UINT stride, size;
    HRESULT hr;
  };
  // A row of 3 pixels takes 12 bytes, so stride 11 is refused. The last row needs no padding: the
  // smallest buffer is stride * (height - 1) + 12, which is 24 for stride 12 and 28 for stride 16.
  // One byte less is too small in both cases.
  const Case cases[] = {{12, 24, S_OK}, {11, 24, E_INVALIDARG}, {12, 23, WINCODEC_ERR_INSUFFICIENTBUFFER}, {16, 28, S_OK}, {16, 27, WINCODEC_ERR_INSUFFICIENTBUFFER}};
  for (const Case& c : cases) EXPECT_EQ(frame->CopyPixels(nullptr, c.stride, c.size, buf.data()), c.hr) << c.stride << "/" << c.size;
}

// Counters reached through the callbacks' private pointer. It must outlive the object that was
// given those callbacks, since releasing that object still calls the free function.
struct CountingHeap {
  int allocations = 0;
  int frees = 0;
};

TEST(D3d12maVirtualBlock, AllocatesAlignedAndRefusesAsDocumented) {
  CountingHeap heap;
  D3D12MA::ALLOCATION_CALLBACKS cb{[](size_t size, size_t alignment, void* p) -> void* {
                                     ++static_cast<CountingHeap*>(p)->allocations;
                                     // aligned_alloc wants a size that is a multiple of the
                                     // alignment, so the size is rounded up: 20 bytes at alignment
                                     // 16 become 32.
                                     return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
                                   },
                                   [](void* m, void* p) {
                                     ++static_cast<CountingHeap*>(p)->frees;
                                     std::free(m);
                                   },
                                   &heap};
  D3D12MA::VIRTUAL_BLOCK_DESC bd{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, 1024, &cb};
  D3D12MA::VirtualBlock* block = nullptr;
  ASSERT_EQ(D3D12MA::CreateVirtualBlock(&bd, &block), S_OK);
  struct Case {
    UINT64 size, alignment;
    HRESULT hr;
    UINT64 offset;
  };
  // The cases build on each other. After two ranges at 0 and 256 the gaps are 100-256 and
  // 356-1024. Size 600 at alignment 256 would have to start at 512 and end at 1112, past the
  // block; 412 at alignment 4 fits at 356. The last case, with alignment 0, takes the lowest gap,
  // at 100. Size 0 and alignment 3, which is no power of two, are invalid.
  const Case cases[] = {{100, 256, S_OK, 0},      {100, 256, S_OK, 256},          {0, 256, E_INVALIDARG, UINT64_MAX},
                        {10, 3, E_INVALIDARG, UINT64_MAX}, {600, 256, E_OUTOFMEMORY, UINT64_MAX}, {412, 4, S_OK, 356},
                        {1, 0, S_OK, 100}};
  std::vector<D3D12MA::VirtualAllocation> live;
  for (const Case& c : cases) {
    D3D12MA::VIRTUAL_ALLOCATION_DESC ad{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, c.size, c.alignment, nullptr};
    // The starting values 99 and 7 are no expected result, so a refused call has to overwrite them
    // with handle 0 and offset UINT64_MAX to pass.
    D3D12MA::VirtualAllocation a{99};
    UINT64 offset = 7;
    EXPECT_EQ(block->Allocate(&ad, &a, &offset), c.hr) << c.size << "@" << c.alignment;
    EXPECT_EQ(offset, c.offset) << c.size << "@" << c.alignment;
    if (FAILED(c.hr)) EXPECT_EQ(a.AllocHandle, 0u);
    else live.push_back(a);
  }
  D3D12MA::Statistics st{};
  block->GetStatistics(&st);
  EXPECT_EQ(st.BlockBytes, 1024u);
  EXPECT_EQ(st.AllocationCount, 4u);
  // The sum counts the requested sizes, 613 bytes, without the gaps that alignment leaves between
  // ranges.
  EXPECT_EQ(st.AllocationBytes, 100u + 100u + 412u + 1u);
  block->FreeAllocation(live[0]);
  D3D12MA::VIRTUAL_ALLOCATION_DESC again{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 100, 1, nullptr};
  D3D12MA::VirtualAllocation a{};
  UINT64 offset = 0;
  EXPECT_EQ(block->Allocate(&again, &a, &offset), S_OK);
  EXPECT_EQ(offset, 0u) << "a freed range is reused";
  // The old handle was freed above; replacing it lets the loop below free each live range exactly
  // once.
  live[0] = a;
  for (const auto& l : live) block->FreeAllocation(l);
  // Handle 0 stands for no allocation, and freeing it leaves the counts at zero.
  block->FreeAllocation(D3D12MA::VirtualAllocation{0});
  block->GetStatistics(&st);
  EXPECT_EQ(st.AllocationCount, 0u);
  EXPECT_EQ(st.AllocationBytes, 0u);
  block->Release();
  EXPECT_GT(heap.allocations, 0);
  // Can only be compared after Release, which gives back the block's own bookkeeping.
  EXPECT_EQ(heap.allocations, heap.frees) << "every CPU block goes through the callbacks";
}

// Freed ranges join their free neighbours, so a range as large as the three
// freed ones fits where they were, lowest offset first.
TEST(D3d12maVirtualBlock, FreedNeighboursJoinIntoOneGap) {
  D3D12MA::VIRTUAL_BLOCK_DESC bd{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, 1024, nullptr};
  D3D12MA::VirtualBlock* block = nullptr;
  ASSERT_EQ(D3D12MA::CreateVirtualBlock(&bd, &block), S_OK);
  // Four quarters of 256 fill the 1024 bytes completely, so any later success depends on freed
  // space.
  D3D12MA::VIRTUAL_ALLOCATION_DESC quarter{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 256, 1, nullptr};
  D3D12MA::VirtualAllocation a[4] = {};
  UINT64 offset = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(block->Allocate(&quarter, &a[i], &offset), S_OK);
    EXPECT_EQ(offset, 256u * static_cast<UINT64>(i));
  }
  // Middle last: it joins a gap on each side.
  for (int i : {0, 2, 1}) block->FreeAllocation(a[i]);
  // 768 bytes fit only if the three freed quarters have become one gap, 0-768; the fourth is still
  // taken.
  D3D12MA::VIRTUAL_ALLOCATION_DESC three{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 768, 256, nullptr};
  D3D12MA::VirtualAllocation big{};
  ASSERT_EQ(block->Allocate(&three, &big, &offset), S_OK);
  EXPECT_EQ(offset, 0u);
  D3D12MA::VirtualAllocation none{};
  // With 0-768 and 768-1024 both in use, no space is left for another quarter.
  EXPECT_EQ(block->Allocate(&quarter, &none, &offset), E_OUTOFMEMORY);
  block->FreeAllocation(big);
  block->FreeAllocation(a[3]);
  D3D12MA::VIRTUAL_ALLOCATION_DESC whole{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 1024, 1, nullptr};
  ASSERT_EQ(block->Allocate(&whole, &big, &offset), S_OK);
  EXPECT_EQ(offset, 0u);
  block->FreeAllocation(big);
  // A gap filled exactly leaves nothing behind that could swallow its neighbour's range when that is freed.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(block->Allocate(&quarter, &a[i], &offset), S_OK);
  block->FreeAllocation(a[0]);
  // The quarter fills the gap 0-256 exactly, with a[1] still behind it at 256. Once both are
  // freed, the whole-block request below succeeds only if the gaps have joined cleanly.
  ASSERT_EQ(block->Allocate(&quarter, &a[0], &offset), S_OK);
  EXPECT_EQ(offset, 0u);
  for (int i = 0; i < 2; ++i) block->FreeAllocation(a[i]);
  ASSERT_EQ(block->Allocate(&whole, &big, &offset), S_OK);
  block->FreeAllocation(big);
  // A range freed just before a gap joins it: the joined gap is handed out once.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(block->Allocate(&quarter, &a[i], &offset), S_OK);
  // Freeing 256-512 first and 0-256 second makes the new range join the gap after it. With a[2] at
  // 512-768, the free space is then 0-512 and 768-1024.
  block->FreeAllocation(a[1]);
  block->FreeAllocation(a[0]);
  D3D12MA::VIRTUAL_ALLOCATION_DESC half{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 512, 1, nullptr};
  ASSERT_EQ(block->Allocate(&half, &big, &offset), S_OK);
  EXPECT_EQ(offset, 0u);
  ASSERT_EQ(block->Allocate(&quarter, &a[0], &offset), S_OK);
  // An old gap still listed at 256 would be given out here, inside the 512 bytes just allocated.
  EXPECT_EQ(offset, 768u);
  for (auto x : {big, a[0], a[2]}) block->FreeAllocation(x);
  block->Release();
}

// Callbacks whose nth allocation (counted from 1, 0 never) returns nothing.
struct FailingHeap {
  int allocations = 0;
  int frees = 0;
  // Read on each call, so a test can set it after the callbacks have been handed over.
  int fail_at = 0;
  // The returned callbacks carry this as their private pointer, so the FailingHeap must stay in
  // place while a block uses them.
  D3D12MA::ALLOCATION_CALLBACKS callbacks() {
    return {[](size_t size, size_t alignment, void* p) -> void* {
              auto* h = static_cast<FailingHeap*>(p);
              // Counts before comparing, so the refused call is included in allocations. As the
              // count starts at 1, a fail_at of 0 never matches.
              if (++h->allocations == h->fail_at) return nullptr;
              return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
            },
            [](void* m, void* p) {
              ++static_cast<FailingHeap*>(p)->frees;
              std::free(m);
            },
            this};
  }
};

// Without memory for its bookkeeping a block or an allocation is not made,
// nothing changes and what was taken is given back.
TEST(D3d12maVirtualBlock, WithoutMemoryForBookkeepingNothingIsMadeOrLeaked) {
  // Each pass refuses a later allocation made during creation, so what was obtained before it has
  // to be returned.
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    FailingHeap heap{0, 0, fail_at};
    const D3D12MA::ALLOCATION_CALLBACKS cb = heap.callbacks();
    D3D12MA::VIRTUAL_BLOCK_DESC bd{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, 1024, &cb};
    D3D12MA::VirtualBlock* block = nullptr;
    EXPECT_EQ(D3D12MA::CreateVirtualBlock(&bd, &block), E_OUTOFMEMORY) << fail_at;
    EXPECT_EQ(block, nullptr);
    // The refused call was counted but gave out nothing to free, hence the difference of one.
    EXPECT_EQ(heap.frees, heap.allocations - 1) << fail_at;
  }
  // An allocation that splits a gap needs two nodes; either one missing refuses it.
  for (int missing = 1; missing <= 2; ++missing) {
    FailingHeap heap;
    const D3D12MA::ALLOCATION_CALLBACKS cb = heap.callbacks();
    D3D12MA::VIRTUAL_BLOCK_DESC bd{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, 1024, &cb};
    D3D12MA::VirtualBlock* block = nullptr;
    ASSERT_EQ(D3D12MA::CreateVirtualBlock(&bd, &block), S_OK);
    // Counts on from what creation has already used, so the first or second allocation made by
    // Allocate fails.
    heap.fail_at = heap.allocations + missing;
    D3D12MA::VIRTUAL_ALLOCATION_DESC ad{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 100, 1, nullptr};
    D3D12MA::VirtualAllocation a{};
    UINT64 offset = 0;
    EXPECT_EQ(block->Allocate(&ad, &a, &offset), E_OUTOFMEMORY) << missing;
    EXPECT_EQ(a.AllocHandle, 0u);
    D3D12MA::Statistics st{};
    block->GetStatistics(&st);
    EXPECT_EQ(st.AllocationCount, 0u);
    D3D12MA::VIRTUAL_ALLOCATION_DESC whole{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 1024, 1, nullptr};
    // A request for all 1024 bytes succeeds only if the refused one left the gap unsplit. The
    // armed call is already past, so this one gets its memory.
    ASSERT_EQ(block->Allocate(&whole, &a, &offset), S_OK) << "the gap is whole again";
    block->FreeAllocation(a);
    block->Release();
    EXPECT_EQ(heap.frees, heap.allocations - 1);
  }
}

TEST(D3d12maVirtualBlockDeathTest, MisuseStopsAsTheLibraryAssertionsDo) {
  // Starts the test binary anew for each death check instead of continuing in a plain fork, which
  // is unreliable once threads have run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Returns a block holding one 64-byte range and passes its handle out, so each check starts from
  // the same state.
  auto block_with_one = [](D3D12MA::VirtualAllocation* out) {
    D3D12MA::VIRTUAL_BLOCK_DESC bd{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, 1024, nullptr};
    D3D12MA::VirtualBlock* block = nullptr;
    EXPECT_EQ(D3D12MA::CreateVirtualBlock(&bd, &block), S_OK);
    D3D12MA::VIRTUAL_ALLOCATION_DESC ad{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, 64, 16, nullptr};
    UINT64 offset = 0;
    EXPECT_EQ(block->Allocate(&ad, out, &offset), S_OK);
    return block;
  };
  // The statement runs in the child process only, and the text must match what that process writes
  // to stderr. Here the second free names a handle that is no longer live.
  EXPECT_DEATH(
      {
        D3D12MA::VirtualAllocation a{};
        D3D12MA::VirtualBlock* block = block_with_one(&a);
        block->FreeAllocation(a);
        block->FreeAllocation(a);
      },
      "does not hold");
  // A handle moved by 8 was never given out by this block, so it must be refused rather than
  // matched to the range nearby.
  EXPECT_DEATH(
      {
        D3D12MA::VirtualAllocation a{};
        D3D12MA::VirtualBlock* block = block_with_one(&a);
        block->FreeAllocation(D3D12MA::VirtualAllocation{a.AllocHandle + 8});
      },
      "does not hold");
  // Releasing a block while a range is still live must stop the process.
  EXPECT_DEATH(
      {
        D3D12MA::VirtualAllocation a{};
        block_with_one(&a)->Release();
      },
      "not freed");
}

// Follows reference counts from device to resource, then takes everything down in reverse and
// expects the device's last reference to be the test's own.
TEST(D3d12maAllocator, CreatesResourcesThatTheAllocationOwns) {
  ID3D12Device* device = nullptr;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  IDXGIFactory4* factory = nullptr;
  ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
  IDXGIAdapter1* adapter = nullptr;
  ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
  CountingHeap heap;
  D3D12MA::ALLOCATION_CALLBACKS cb{[](size_t size, size_t alignment, void* p) -> void* {
                                     ++static_cast<CountingHeap*>(p)->allocations;
                                     return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
                                   },
                                   [](void* m, void* p) {
                                     ++static_cast<CountingHeap*>(p)->frees;
                                     std::free(m);
                                   },
                                   &heap};
  D3D12MA::ALLOCATOR_DESC ad{D3D12MA::ALLOCATOR_FLAG_NONE, device, 0, &cb, adapter};
  D3D12MA::Allocator* allocator = nullptr;
  ASSERT_EQ(D3D12MA::CreateAllocator(&ad, &allocator), S_OK);
  // A buffer of 1 MiB. Direct3D 12 describes buffers with height, depth and mip count 1, an
  // unknown format and row-major layout.
  D3D12_RESOURCE_DESC rd{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 1 << 20, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  D3D12MA::ALLOCATION_DESC alloc{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_UPLOAD};
  D3D12MA::Allocation* a = nullptr;
  // Upload heaps require the GENERIC_READ state. The null last argument asks for no resource
  // pointer, so the test receives no reference besides the allocation's.
  ASSERT_EQ(allocator->CreateResource(&alloc, &rd, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &a, ID3D12Resource::kIid, nullptr), S_OK);
  ID3D12Resource* r = a->GetResource();
  ASSERT_NE(r, nullptr);
  void* p = nullptr;
  EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
  // AddRef followed by Release changes nothing overall, but Release returns the remaining count.
  r->AddRef();
  EXPECT_EQ(r->Release(), 1u) << "the allocation holds the only reference";
  a->Release();
  // Armed only after the first allocator was made, so that one stays usable and the failure hits
  // the second creation.
  Brask::D3d12StandIn::inject_failure("CreateAllocator", 1, E_OUTOFMEMORY);
  D3D12MA::Allocator* failed = nullptr;
  EXPECT_EQ(D3D12MA::CreateAllocator(&ad, &failed), E_OUTOFMEMORY);
  EXPECT_EQ(failed, nullptr);
  allocator->Release();
  // Covers both creations, so the failed one must not keep any callback memory either.
  EXPECT_EQ(heap.allocations, heap.frees);
  adapter->Release();
  factory->Release();
  EXPECT_EQ(device->Release(), 0u) << "nothing keeps the device alive";
}

}  // namespace
