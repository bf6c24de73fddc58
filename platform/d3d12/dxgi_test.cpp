/*
 * Tests the DXGI layer through its public calls, together with the Direct3D 12 device and the
 * composition tree it works with. A fixture gives each test a fresh factory, device and queue, and
 * clears injected failures on both sides. Frames are checked by reading back what a window number
 * shows, or by decoding the PNG left after the composition objects are released. Injected
 * failures, adapters and window contents are process-wide state, so tests clean up what they add
 * and use their own window numbers.
 */
#include "platform/d3d12/dxgi.h"

#include <gtest/gtest.h>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/dcomp.h"
#include "platform/d3d12/stand_in.h"
#include "platform/win32/events.h"

#include <stb/stb_image.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Brask::D3d12StandIn::read_window_frame;

// Owns one COM reference and releases it at the end of its scope. out() doesn't release an earlier
// pointer, so pass it only while the Ptr is empty, and don't copy a Ptr, since both copies would
// release the same reference.
template <typename T>
struct Ptr {
  T* p = nullptr;
  ~Ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** out() { return &p; }
  operator T*() const { return p; }
};

// A description that passes every check for a nonzero size; tests change single fields from here
// to provoke one error at a time.
DXGI_SWAP_CHAIN_DESC1 composition_desc(UINT w, UINT h) {
  return {w, h, DXGI_FORMAT_R8G8B8A8_UNORM, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 3, DXGI_SCALING_STRETCH,
          DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, DXGI_ALPHA_MODE_PREMULTIPLIED, 0};
}

// Members are destroyed in reverse order, so the queue goes before the device and the factory
// last. Objects local to a test are gone before any of them.
class DxgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the creation calls below can themselves be made to fail by an injection
    // left over from elsewhere.
    Brask::D3d12StandIn::clear_injections();
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(factory.out())), S_OK);
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.out())), S_OK);
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&qd, IID_PPV_ARGS(queue.out())), S_OK);
  }
  void TearDown() override { Brask::D3d12StandIn::clear_injections(); }
  Ptr<IDXGIFactory4> factory;
  Ptr<ID3D12Device> device;
  Ptr<ID3D12CommandQueue> queue;
};

TEST_F(DxgiTest, AdaptersEndWithNotFoundAndTheCpuDeviceIsSoftware) {
  // The described adapter takes index 0 and pushes the CPU device to index 1, so index 2 is the
  // first one past the end. The memory size, 8 shifted by 30 bits, is 8 GiB.
  Brask::D3d12StandIn::add_described_adapter(L"Described GPU", 8ull << 30, false);
  Ptr<IDXGIAdapter1> first, cpu, none;
  ASSERT_EQ(factory->EnumAdapters1(0, first.out()), S_OK);
  ASSERT_EQ(factory->EnumAdapters1(1, cpu.out()), S_OK);
  EXPECT_EQ(factory->EnumAdapters1(2, none.out()), DXGI_ERROR_NOT_FOUND);
  DXGI_ADAPTER_DESC1 d{};
  ASSERT_EQ(first->GetDesc1(&d), S_OK);
  EXPECT_EQ(std::wstring(d.Description), L"Described GPU");
  EXPECT_EQ(d.DedicatedVideoMemory, 8ull << 30);
  EXPECT_EQ(d.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, 0u);
  ASSERT_EQ(cpu->GetDesc1(&d), S_OK);
  // The same struct is reused, which works because GetDesc1 resets it before filling it in.
  EXPECT_EQ(d.DedicatedVideoMemory, 0u);
  EXPECT_NE(d.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, 0u);
  // The list outlives the fixture, so a leftover entry would shift the indices in later tests.
  Brask::D3d12StandIn::clear_described_adapters();
}

TEST_F(DxgiTest, CompositionChainsNeedASizeAndAFlipEffect) {
  struct Case {
    UINT w, h;
    DXGI_SWAP_EFFECT effect;
    HRESULT hr;
  };
  // Each failing row differs from the valid last row in one value: width, height or swap effect.
  const Case cases[] = {{0, 8, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, DXGI_ERROR_INVALID_CALL},
                        {8, 0, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, DXGI_ERROR_INVALID_CALL},
                        {8, 8, DXGI_SWAP_EFFECT_DISCARD, DXGI_ERROR_INVALID_CALL},
                        {8, 8, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL, S_OK}};
  for (const Case& c : cases) {
    auto d = composition_desc(c.w, c.h);
    d.SwapEffect = c.effect;
    Ptr<IDXGISwapChain1> chain;
    EXPECT_EQ(factory->CreateSwapChainForComposition(queue, &d, nullptr, chain.out()), c.hr) << c.w << "x" << c.h;
  }
  // The description is valid here, so the error can only come from the first argument.
  auto d = composition_desc(8, 8);
  Ptr<IDXGISwapChain1> chain;
  EXPECT_EQ(factory->CreateSwapChainForComposition(device, &d, nullptr, chain.out()), DXGI_ERROR_INVALID_CALL)
      << "Direct3D 12 chains take the queue, not the device";
}

// The composed window shows nothing before Commit, then each presented frame;
// the back-buffer index rotates per Present.
TEST_F(DxgiTest, ComposedWindowShowsPresentedFramesAfterCommit) {
  // A window handle is just a number in this layer, so no real window has to exist.
  const HWND window = 0x4242;
  auto d = composition_desc(4, 2);
  Ptr<IDXGISwapChain1> chain1;
  ASSERT_EQ(factory->CreateSwapChainForComposition(queue, &d, nullptr, chain1.out()), S_OK);
  // A second interface on the same object, needed for GetCurrentBackBufferIndex; both pointers
  // must be released before the chain goes away.
  Ptr<IDXGISwapChain4> chain;
  ASSERT_EQ(chain1->QueryInterface(IID_PPV_ARGS(chain.out())), S_OK);
  Ptr<IDCompositionDevice> dcomp;
  ASSERT_EQ(DCompositionCreateDevice2(nullptr, IID_PPV_ARGS(dcomp.out())), S_OK);
  Ptr<IDCompositionTarget> target, second;
  ASSERT_EQ(dcomp->CreateTargetForHwnd(window, 1, target.out()), S_OK);
  // The first target is still alive, so another one for the same window and arguments is refused.
  EXPECT_EQ(dcomp->CreateTargetForHwnd(window, 1, second.out()), static_cast<HRESULT>(0x88980800u));
  Ptr<IDCompositionVisual> visual;
  ASSERT_EQ(dcomp->CreateVisual(visual.out()), S_OK);
  ASSERT_EQ(visual->SetContent(chain), S_OK);
  ASSERT_EQ(target->SetRoot(visual), S_OK);
  // Content and root are set but not committed, so the window has no frame at all, which differs
  // from a blank one.
  EXPECT_FALSE(read_window_frame(window).has_value());
  ASSERT_EQ(dcomp->Commit(), S_OK);
  auto empty = read_window_frame(window);
  ASSERT_TRUE(empty.has_value());
  // Committed but never presented: the frame exists and is all zeros, 4 by 2 pixels of 4 bytes, or
  // 32 bytes.
  EXPECT_EQ(empty->rgba, std::vector<uint8_t>(4 * 2 * 4, 0));

  Ptr<ID3D12CommandAllocator> alloc;
  Ptr<ID3D12GraphicsCommandList> list;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(alloc.out())), S_OK);
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc, nullptr, IID_PPV_ARGS(list.out())), S_OK);
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 3, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ptr<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.out())), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  {
    // Lives in its own block so that the reference is dropped before the second resize further
    // down, which needs every buffer free.
    Ptr<ID3D12Resource> bb;
    ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(bb.out())), S_OK);
    EXPECT_EQ(chain->ResizeBuffers(3, 8, 8, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL) << "a buffer is still held";
    // The refused resize has just logged a message; clearing it lets the later check for an empty
    // log cover only the drawing and the present.
    Brask::D3d12StandIn::clear_debug_messages(device);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = heap->GetCPUDescriptorHandleForHeapStart();
    device->CreateRenderTargetView(bb, nullptr, rtv);
    D3D12_RESOURCE_BARRIER b{D3D12_RESOURCE_BARRIER_TYPE_TRANSITION};
    // A back buffer is in the PRESENT state between frames, so it is moved to RENDER_TARGET for
    // the clear.
    b.Transition = {bb, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET};
    list->ResourceBarrier(1, &b);
    const float half_red[4] = {0.5f, 0, 0, 0.5f};
    list->ClearRenderTargetView(rtv, half_red, 0, nullptr);
    b.Transition.StateBefore = D3D12_RESOURCE_STATE_RENDER_TARGET;
    // The buffer has to be back in the PRESENT state before Present is called, hence the same
    // barrier with its states swapped.
    b.Transition.StateAfter = D3D12_RESOURCE_STATE_PRESENT;
    list->ResourceBarrier(1, &b);
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
  }
  ASSERT_EQ(chain->Present(1, 0), S_OK);
  // One present moves the index from 0 to 1.
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);
  auto frame = read_window_frame(window);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  // Steps one pixel at a time and checks red and alpha: 0.5 times 255 is 127.5, which is stored as
  // 128.
  for (size_t i = 0; i < frame->rgba.size(); i += 4) {
    EXPECT_EQ(frame->rgba[i], 128);
    EXPECT_EQ(frame->rgba[i + 3], 128);
  }
  EXPECT_TRUE(Brask::D3d12StandIn::debug_messages(device).empty());
  // The same call that failed above now succeeds, as the block has released its buffer.
  EXPECT_EQ(chain->ResizeBuffers(3, 8, 8, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC1 now{};
  chain->GetDesc1(&now);
  EXPECT_EQ(now.Width, 8u);
  // Resizing restarts the rotation, so the index falls back from 1 to 0.
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);

  // Comes last, since nothing more can be presented on this device afterwards.
  Brask::D3d12StandIn::remove_device(device);
  EXPECT_EQ(chain->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
}

// Every composition step can be made to fail with a given result.
TEST_F(DxgiTest, InjectedCompositionFailures) {
  // These strings must match the names the layer asks about when it looks for an injected failure.
  // Their order doesn't matter, as each one is tried alone.
  const char* steps[] = {"DCompositionCreateDevice2", "CreateTargetForHwnd", "CreateVisual", "SetContent", "SetRoot", "Commit",
                         "CreateSwapChainForComposition"};
  for (const char* step : steps) {
    // Drops the previous step's injection, so that only the current step can fail.
    Brask::D3d12StandIn::clear_injections();
    Brask::D3d12StandIn::inject_failure(step, 1, E_OUTOFMEMORY);
    // Keeps the first failure; each later step runs only while this is still a success. With
    // SetContent injected, the chain, device, target and visual are created, SetContent sets the
    // error, and SetRoot and Commit are skipped.
    HRESULT failed = S_OK;
    auto d = composition_desc(2, 2);
    Ptr<IDXGISwapChain1> chain;
    HRESULT hr = factory->CreateSwapChainForComposition(queue, &d, nullptr, chain.out());
    if (FAILED(hr)) failed = hr;
    Ptr<IDCompositionDevice> dcomp;
    Ptr<IDCompositionTarget> target;
    Ptr<IDCompositionVisual> visual;
    if (SUCCEEDED(failed)) failed = DCompositionCreateDevice2(nullptr, IID_PPV_ARGS(dcomp.out()));
    if (SUCCEEDED(failed)) failed = dcomp->CreateTargetForHwnd(0x77, 1, target.out());
    if (SUCCEEDED(failed)) failed = dcomp->CreateVisual(visual.out());
    if (SUCCEEDED(failed)) failed = visual->SetContent(chain);
    if (SUCCEEDED(failed)) failed = target->SetRoot(visual);
    if (SUCCEEDED(failed)) failed = dcomp->Commit();
    // Also catches a step whose injection has no effect, because failed would then still be S_OK.
    EXPECT_EQ(failed, E_OUTOFMEMORY) << step;
  }
}

// Tearing is allowed only on chains made with ALLOW_TEARING, at sync interval 0.
TEST_F(DxgiTest, WindowChainsHonourTheTearingFlag) {
  // The fixture holds version 4 of the interface, while CheckFeatureSupport first appears in
  // version 5.
  Ptr<IDXGIFactory5> f5;
  ASSERT_EQ(factory->QueryInterface(IID_PPV_ARGS(f5.out())), S_OK);
  BOOL tearing = 0;
  ASSERT_EQ(f5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof(tearing)), S_OK);
  EXPECT_TRUE(tearing);
  struct Case {
    UINT chain_flags, sync, present_flags;
    HRESULT hr;
  };
  // The second row breaks the sync interval rule and the third the chain flag rule; the last shows
  // that an ordinary vsync present needs neither flag.
  const Case cases[] = {{DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING, 0, DXGI_PRESENT_ALLOW_TEARING, S_OK},
                        {DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING, 1, DXGI_PRESENT_ALLOW_TEARING, DXGI_ERROR_INVALID_CALL},
                        {0, 0, DXGI_PRESENT_ALLOW_TEARING, DXGI_ERROR_INVALID_CALL},
                        {0, 1, 0, S_OK}};
  for (const Case& c : cases) {
    DXGI_SWAP_CHAIN_DESC1 d{4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 3, DXGI_SCALING_STRETCH,
                            DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED, c.chain_flags};
    // Declared inside the loop so each chain is destroyed, and leaves the window, before the next
    // one is made for the same number.
    Ptr<IDXGISwapChain1> chain;
    ASSERT_EQ(factory->CreateSwapChainForHwnd(queue, 0x99, &d, nullptr, nullptr, chain.out()), S_OK);
    EXPECT_EQ(factory->MakeWindowAssociation(0x99, DXGI_MWA_NO_ALT_ENTER), S_OK);
    EXPECT_EQ(chain->Present(c.sync, c.present_flags), c.hr) << c.chain_flags << "/" << c.sync;
  }
}

// A present with a sync interval waits for the display (60 Hz here), so a
// loop presenting with vsync runs at most at the display's rate.
TEST_F(DxgiTest, APresentWithASyncIntervalWaitsForTheDisplay) {
  DXGI_SWAP_CHAIN_DESC1 d{4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 3, DXGI_SCALING_STRETCH,
                          DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED, 0};
  Ptr<IDXGISwapChain1> chain;
  ASSERT_EQ(factory->CreateSwapChainForHwnd(queue, 0x9a, &d, nullptr, nullptr, chain.out()), S_OK);
  // Returns the wall time of a number of presents in a row. It uses the steady clock, the same one
  // the chain waits on, so clock adjustments can't disturb the result.
  const auto presents_take = [&](UINT sync, int presents) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < presents; ++i) EXPECT_EQ(chain->Present(sync, 0), S_OK);
    return std::chrono::steady_clock::now() - start;
  };
  // Each batch starts just after a flip: its first wait may be short by the time since.
  presents_take(1, 1);  // the first flip of the run
  // Six presents wait six periods less the short time since the last flip. Requiring only five,
  // about 83.3 ms, leaves one period of slack, and there is no upper limit, so a slow machine
  // doesn't fail the test.
  EXPECT_GE(presents_take(1, 6), std::chrono::nanoseconds(5 * 16'666'667));
  // Three presents of two refreshes each also span six periods, so the same lower bound applies.
  EXPECT_GE(presents_take(2, 3), std::chrono::nanoseconds(5 * 16'666'667));
}

// Objects count references as COM does, answer only their own interfaces, and
// keep their device alive.
TEST_F(DxgiTest, ReferenceCountsAndInterfaces) {
  Ptr<ID3D12Fence> fence;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.out())), S_OK);
  // Creation left one reference, so adding one returns 2 and releasing it returns 1.
  EXPECT_EQ(fence->AddRef(), 2u);
  EXPECT_EQ(fence->Release(), 1u);
  // Starts as a non-null value, so the check below proves that a failed query clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(fence->QueryInterface(ID3D12Resource::kIid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // A base interface of the fence must be answered as well as its own.
  Ptr<ID3D12Pageable> pageable;
  EXPECT_EQ(fence->QueryInterface(IID_PPV_ARGS(pageable.out())), S_OK);
  Ptr<ID3D12Device2> device2;
  EXPECT_EQ(fence->GetDevice(IID_PPV_ARGS(device2.out())), S_OK);
  // Both pointers are compared as ID3D12Device, which shows that GetDevice returns the very object
  // that made the fence, not a second one.
  EXPECT_EQ(static_cast<ID3D12Device*>(device2.p), device.p);
}

// Composes a w by h swap chain on `window` with KVO_D3D12_FRAME_DIR set, lets
// `before_release` act on the tree, and returns the size of the PNG left.
struct SavedFrame {
  // The size counts only when read is true, meaning that a file was found and decoded.
  int width = 0, height = 0;
  bool read = false;
};
template <typename F>
SavedFrame compose_and_release(IDXGIFactory4* factory, ID3D12CommandQueue* queue, HWND window, UINT w, UINT h, F before_release) {
  // The process id and window number in the path keep parallel runs and the tests in this file
  // apart.
  auto dir = std::filesystem::temp_directory_path() /
             ("kvo-d3d12-frames-" + std::to_string(::getpid()) + "-" + std::to_string(window));
  std::filesystem::create_directories(dir);
  ::setenv("KVO_D3D12_FRAME_DIR", dir.c_str(), 1);
  {
    // Everything created in this block is released at its end, while the variable is still set.
    // Release runs in reverse order: visual, target, composition device, then chain.
    auto d = composition_desc(w, h);
    Ptr<IDXGISwapChain1> chain;
    EXPECT_EQ(factory->CreateSwapChainForComposition(queue, &d, nullptr, chain.out()), S_OK);
    Ptr<IDCompositionDevice> dcomp;
    EXPECT_EQ(DCompositionCreateDevice2(nullptr, IID_PPV_ARGS(dcomp.out())), S_OK);
    Ptr<IDCompositionTarget> target;
    EXPECT_EQ(dcomp->CreateTargetForHwnd(window, 1, target.out()), S_OK);
    Ptr<IDCompositionVisual> visual;
    EXPECT_EQ(dcomp->CreateVisual(visual.out()), S_OK);
    EXPECT_EQ(visual->SetContent(chain), S_OK);
    EXPECT_EQ(target->SetRoot(visual), S_OK);
    EXPECT_EQ(dcomp->Commit(), S_OK);
    // Presented after the commit, so the window has a real frame to save by the time the tree is
    // released.
    EXPECT_EQ(chain->Present(1, 0), S_OK);
    // Receives the live objects by reference, without ownership; the Ptrs above still release
    // them.
    before_release(*dcomp.p, *target.p, *visual.p);
  }
  ::unsetenv("KVO_D3D12_FRAME_DIR");
  SavedFrame out;
  // The number in the name is decimal, so window 0x5151 gives window-20817.png.
  std::ifstream in(dir / ("window-" + std::to_string(window) + ".png"), std::ios::binary);
  // A missing file gives an empty vector, which then fails to decode and leaves read false. The
  // extra parentheses keep this from being parsed as a function declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  // The final 4 asks for four channels whatever the file holds; the file's own count goes to n,
  // which isn't used.
  stbi_uc* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out.width, &out.height, &n, 4);
  out.read = px != nullptr;
  if (px) stbi_image_free(px);
  // Runs after the file has been read into memory, so no directories are left behind.
  std::filesystem::remove_all(dir);
  return out;
}

// With KVO_D3D12_FRAME_DIR set, a composed window's last frame is saved as PNG.
TEST_F(DxgiTest, LastComposedFrameIsSavedAsPng) {
  // Width and height differ so that swapping them would be noticed. The callback does nothing, so
  // the tree is still complete when its objects are released.
  const SavedFrame f = compose_and_release(factory, queue, 0x5151, 3, 2, [](auto&, auto&, auto&) {});
  ASSERT_TRUE(f.read);
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
}

// A renderer that empties its tree before releasing the target (as the
// overlay's does at shutdown) still leaves the frame the window last showed.
TEST_F(DxgiTest, FrameIsSavedWhenTheTreeIsEmptiedBeforeTheTargetGoes) {
  // Detaches the chain, then the root, and commits the empty tree, so the saved image has to come
  // from what was shown before that commit. The size differs from the test above, which tells the
  // two results apart.
  const SavedFrame f = compose_and_release(factory, queue, 0x5252, 4, 3, [](auto& dcomp, auto& target, auto& visual) {
    EXPECT_EQ(visual.SetContent(nullptr), S_OK);
    EXPECT_EQ(target.SetRoot(nullptr), S_OK);
    EXPECT_EQ(dcomp.Commit(), S_OK);
  });
  ASSERT_TRUE(f.read);
  EXPECT_EQ(f.width, 4);
  EXPECT_EQ(f.height, 3);
}

}  // namespace
