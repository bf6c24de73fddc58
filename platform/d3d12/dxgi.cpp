/*
 * Implements the DXGI factory, adapters and swap chains on top of the device layer, with window
 * contents kept in memory instead of on a screen. A factory checks a description, finds the device
 * behind the command queue and builds a chain of back buffers plus one present target. Present
 * sends the current buffer to that target and moves on to the next buffer, and swap_chain_frame
 * later copies the target out as pixels. Two process-wide tables, the described adapters and the
 * chain shown per window, each have their own mutex. Most entry points ask for an injected failure
 * before they do any work.
 */
#include "platform/d3d12/dxgi.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d12/dcomp.h"
#include "platform/d3d12/internal.h"
#include "platform/d3d12/stand_in.h"
#include "platform/d3d12/window_frames.h"

namespace Brask::D3d12Impl {
namespace {

struct AdapterInfo {
  std::wstring description;
  uint64_t memory;
  bool software;
};

// Guards the list returned by described_adapters(); callers take it themselves, since the accessor
// hands out a bare reference.
std::mutex adapters_mutex;
std::vector<AdapterInfo>& described_adapters() {
  static std::vector<AdapterInfo> list;
  return list;
}

class Adapter final : public ComObject<IDXGIAdapter1, IDXGIAdapter, IDXGIObject> {
 public:
  // The index only feeds the LUID reported by GetDesc1; the adapter keeps its own copy of the
  // info, so later changes to the list don't reach it.
  Adapter(AdapterInfo info, uint32_t index) : info_(std::move(info)), index_(index) {}
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC1{};
    // Description holds 128 characters, so at most 127 are copied and the terminator always fits;
    // a 200-character name is cut to 127.
    size_t n = std::min<size_t>(info_.description.size(), 127);
    std::memcpy(desc->Description, info_.description.data(), n * sizeof(WCHAR));
    desc->Description[n] = 0;
    desc->VendorId = info_.software ? 0x10005 : 0x1;
    desc->DedicatedVideoMemory = info_.memory;
    desc->SharedSystemMemory = 1ull << 30;
    // Adding one keeps the LUID of the first adapter, index 0, from being zero.
    desc->AdapterLuid = index_ + 1;
    desc->Flags = info_.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }

 private:
  AdapterInfo info_;
  uint32_t index_;
};

// Widens the device name one char at a time, which is right for plain ASCII names. It reports no
// dedicated memory and is marked as software.
AdapterInfo cpu_adapter() {
  std::string name = first_device_name();
  return {std::wstring(name.begin(), name.end()), 0, true};
}

class SwapChain final : public ComObject<IDXGISwapChain4, IDXGISwapChain3, IDXGISwapChain2, IDXGISwapChain1, IDXGISwapChain, IDXGIObject> {
 public:
  // Takes a reference on the queue but not on the device: device_ is a plain pointer, so the
  // destructor finishes its device work before it releases the queue.
  SwapChain(IUnknown* queue, Device* device, const DXGI_SWAP_CHAIN_DESC1& desc) : queue_(queue), device_(device), desc_(desc) {
    queue_->AddRef();
  }
  // May stop part way and leave some buffers in place; the chain stays the owner of those, and
  // release_buffers() drops them later.
  HRESULT create_buffers() {
    for (UINT i = 0; i < desc_.BufferCount; ++i) {
      HRESULT hr = S_OK;
      ID3D12Resource* r = create_back_buffer(device_, desc_.Width, desc_.Height, &hr);
      if (r == nullptr) return hr;
      buffers_.push_back(r);
    }
    if (!create_present_target(device_, desc_.Width, desc_.Height, target_)) return E_OUTOFMEMORY;
    return S_OK;
  }

  HRESULT Present(UINT sync_interval, UINT flags) override {
    if (auto hr = D3d12StandIn::injected_failure("Present")) return *hr;
    // Removal is tested before the arguments, so a lost device is reported even when the call
    // itself is invalid.
    if (device_removed(device_)) return DXGI_ERROR_DEVICE_REMOVED;
    if (sync_interval > 4) return DXGI_ERROR_INVALID_CALL;
    // Tearing needs both a sync interval of 0 and a chain created with the matching flag.
    if ((flags & DXGI_PRESENT_ALLOW_TEARING) && (sync_interval != 0 || !(desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING))) {
      return DXGI_ERROR_INVALID_CALL;
    }
    // On failure the index and presented_ stay as they were, so the same buffer is still the
    // current one.
    HRESULT hr = queue_present(queue_, buffers_[index_], target_);
    if (FAILED(hr)) return hr;
    presented_ = true;
    // With three buffers the index runs 0, 1, 2, 0.
    index_ = (index_ + 1) % desc_.BufferCount;
    wait_for_display(sync_interval);
    return S_OK;
  }
  HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) override {
    if (surface) *surface = nullptr;
    if (buffer >= buffers_.size() || surface == nullptr) return DXGI_ERROR_INVALID_CALL;
    // QueryInterface adds a reference that the caller must release before ResizeBuffers can
    // succeed.
    return buffers_[buffer]->QueryInterface(riid, surface);
  }
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override {
    if (auto hr = D3d12StandIn::injected_failure("ResizeBuffers")) return *hr;
    for (ID3D12Resource* b : buffers_) {
      // Release returns the remaining count, so this pair reads it without changing it. The chain
      // itself accounts for 1; anything above means someone else still holds the buffer.
      b->AddRef();
      if (b->Release() > 1) {
        add_debug_message(device_, "ResizeBuffers: a back buffer is still referenced");
        return DXGI_ERROR_INVALID_CALL;
      }
    }
    // Zero keeps the present buffer count. Every check comes before the first change, so a refused
    // call leaves the chain as it was.
    if (count == 0) count = desc_.BufferCount;
    if (count < 2 || count > 16 || width == 0 || height == 0 || width > 16384 || height > 16384) return DXGI_ERROR_INVALID_CALL;
    if (format != DXGI_FORMAT_UNKNOWN && format != DXGI_FORMAT_R8G8B8A8_UNORM) return DXGI_ERROR_INVALID_CALL;
    // The tearing flag is fixed at creation and must be repeated here unchanged.
    if ((flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) != (desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)) return DXGI_ERROR_INVALID_CALL;
    // Queued work may still use the old buffers, so the device has to drain before they are
    // released.
    wait_device_idle(device_);
    release_buffers();
    desc_.BufferCount = count;
    desc_.Width = width;
    desc_.Height = height;
    index_ = 0;
    // The new target has received no frame yet, so frame() reports zeros until the next Present.
    presented_ = false;
    return create_buffers();
  }
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = desc_;
    return S_OK;
  }
  UINT GetCurrentBackBufferIndex() override { return index_; }

  // Waits for queued presents to reach the target, then copies it as tightly packed rows of 4
  // bytes per pixel: a 4 by 2 chain gives 32 bytes. Returns nothing if the wait fails.
  std::optional<D3d12StandIn::Frame> frame() {
    if (!wait_device_idle(device_)) return std::nullopt;
    D3d12StandIn::Frame f;
    f.width = target_.width;
    f.height = target_.height;
    f.rgba.assign(static_cast<uint8_t*>(target_.mapped), static_cast<uint8_t*>(target_.mapped) + size_t(f.width) * f.height * 4);
    if (!presented_) std::fill(f.rgba.begin(), f.rgba.end(), 0);
    return f;
  }

  // Stays 0 for composition chains; the factory sets it once a window chain is complete, and the
  // destructor uses it to leave the window table.
  HWND window = 0;

 protected:
  ~SwapChain() override {
    // Leaves the window table first, so that the table no longer names this chain while its
    // buffers are being torn down.
    if (window != 0) forget_window(window, this);
    wait_device_idle(device_);
    release_buffers();
    queue_->Release();
  }

 private:
  // A present with a sync interval waits for that many refreshes of the
  // display after the last flip, as a real one blocks once its flip queue is
  // full: a loop presenting with vsync runs at the display's rate, not as fast
  // as it can draw. A present that comes late waits for nothing.
  void wait_for_display(UINT sync_interval) {
    if (sync_interval == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // An interval of 2 puts the next flip about 33.3 ms after the last one.
    const auto due = last_flip_ + sync_interval * kRefreshPeriod;
    if (due > now) {
      std::this_thread::sleep_until(due);
      // Records the due time, not the wake-up time, so oversleeping doesn't add up over many
      // frames.
      last_flip_ = due;
    } else {
      last_flip_ = now;
    }
  }
  static constexpr std::chrono::nanoseconds kRefreshPeriod{16'666'667};  // a 60 Hz display
  std::chrono::steady_clock::time_point last_flip_{};
  // Callers wait for the device to go idle first, as the buffers and the target may be in use by
  // queued work.
  void release_buffers() {
    for (ID3D12Resource* b : buffers_) b->Release();
    buffers_.clear();
    destroy_present_target(device_, target_);
  }
  IUnknown* queue_;
  Device* device_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  std::vector<ID3D12Resource*> buffers_;
  PresentTarget target_;
  UINT index_ = 0;
  bool presented_ = false;
};

// Checks what both kinds of chain share, then their differences: a composition chain must give its
// size and use stretch scaling, while a window chain may not ask for an alpha blend mode.
HRESULT check_desc(const DXGI_SWAP_CHAIN_DESC1& d, bool composition) {
  if (d.Format != DXGI_FORMAT_R8G8B8A8_UNORM || d.Stereo || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return DXGI_ERROR_INVALID_CALL;
  if (!(d.BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT) || d.BufferCount < 2 || d.BufferCount > 16) return DXGI_ERROR_INVALID_CALL;
  // Direct3D 12 presents only through the flip model.
  if (d.SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && d.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD) return DXGI_ERROR_INVALID_CALL;
  if (composition) {
    if (d.Width == 0 || d.Height == 0 || d.Scaling != DXGI_SCALING_STRETCH) return DXGI_ERROR_INVALID_CALL;
  } else if (d.AlphaMode != DXGI_ALPHA_MODE_UNSPECIFIED && d.AlphaMode != DXGI_ALPHA_MODE_IGNORE) {
    return DXGI_ERROR_INVALID_CALL;
  }
  if (d.Width > 16384 || d.Height > 16384) return DXGI_ERROR_INVALID_CALL;
  return S_OK;
}

class Factory final : public ComObject<IDXGIFactory5, IDXGIFactory4, IDXGIFactory3, IDXGIFactory2, IDXGIFactory1, IDXGIFactory, IDXGIObject> {
 public:
  // Accepts only the low three bits: 0x2 passes, 0x8 is refused. Nothing is stored.
  HRESULT MakeWindowAssociation(HWND, UINT flags) override { return flags & ~0x7u ? DXGI_ERROR_INVALID_CALL : S_OK; }
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Works on a copy so the lock is held only briefly. The CPU device goes last, after the
    // described adapters, and is left out when there is no device name.
    std::vector<AdapterInfo> all;
    {
      std::lock_guard lock(adapters_mutex);
      all = described_adapters();
    }
    if (!first_device_name().empty()) all.push_back(cpu_adapter());
    if (index >= all.size()) return DXGI_ERROR_NOT_FOUND;
    *out = new Adapter(all[index], index);
    return S_OK;
  }
  HRESULT EnumWarpAdapter(REFIID riid, void** out) override {
    if (out) *out = nullptr;
    if (first_device_name().empty()) return DXGI_ERROR_NOT_FOUND;
    // Index 99 makes this adapter report LUID 100.
    return hand_out(new Adapter(cpu_adapter(), 99), riid, out);
  }
  HRESULT CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) override {
    if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || data == nullptr || size != sizeof(BOOL)) return E_INVALIDARG;
    *static_cast<BOOL*>(data) = 1;
    return S_OK;
  }
  HRESULT CreateSwapChainForHwnd(IUnknown* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc, const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*,
                                 IDXGIOutput*, IDXGISwapChain1** out) override {
    return create(queue, window, desc, false, "CreateSwapChainForHwnd", out);
  }
  HRESULT CreateSwapChainForComposition(IUnknown* queue, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput*, IDXGISwapChain1** out) override {
    return create(queue, 0, desc, true, "CreateSwapChainForComposition", out);
  }

 private:
  // Shared by both creation calls; name is the key under which a failure can be injected, so it
  // must match the public method's name.
  HRESULT create(IUnknown* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc_in, bool composition, const char* name,
                 IDXGISwapChain1** out) {
    if (out == nullptr) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure(name)) return *hr;
    if (desc_in == nullptr || (!composition && window == 0)) return DXGI_ERROR_INVALID_CALL;
    Device* device = device_of_queue(queue);
    if (device == nullptr) return DXGI_ERROR_INVALID_CALL;  // Direct3D 12 chains take a command queue
    DXGI_SWAP_CHAIN_DESC1 desc = *desc_in;
    // A window chain of size 0 takes the window's size; windows here have no
    // backing surface, so the smallest size stands in for it.
    if (!composition && desc.Width == 0) desc.Width = 1;
    if (!composition && desc.Height == 0) desc.Height = 1;
    if (HRESULT hr = check_desc(desc, composition); FAILED(hr)) return hr;
    auto* chain = new SwapChain(queue, device, desc);
    if (HRESULT hr = chain->create_buffers(); FAILED(hr)) {
      // Releasing runs the destructor, which frees the buffers made so far. The window is still 0
      // here, so the window table isn't touched.
      chain->Release();
      return hr;
    }
    if (!composition) {
      chain->window = window;
      show_in_window(window, chain);
    }
    *out = chain;
    return S_OK;
  }
};

}  // namespace

// Window contents: what a composed or window swap chain shows.
std::mutex windows_mutex;
// Holds plain pointers without references; access it only under windows_mutex.
std::map<HWND, IDXGISwapChain1*>& windows() {
  static std::map<HWND, IDXGISwapChain1*> w;
  return w;
}

void show_in_window(HWND window, IDXGISwapChain1* chain) {
  std::lock_guard lock(windows_mutex);
  // A later chain on the same window replaces the earlier entry.
  windows()[window] = chain;  // window chains are not held by the window
}

void forget_window(HWND window, IDXGISwapChain1* chain) {
  std::lock_guard lock(windows_mutex);
  auto it = windows().find(window);
  // Erases only the caller's own entry: if chain B has replaced A on a window, destroying A leaves
  // B shown.
  if (it != windows().end() && it->second == chain) windows().erase(it);
}

// The cast is unchecked, so the pointer must come from this factory's creation calls.
std::optional<D3d12StandIn::Frame> swap_chain_frame(IDXGISwapChain1* chain) { return static_cast<SwapChain*>(chain)->frame(); }

}  // namespace Brask::D3d12Impl

using namespace Brask::D3d12Impl;

HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("CreateDXGIFactory2")) return *hr;
  // Any bit other than the debug flag is refused.
  if (flags & ~DXGI_CREATE_FACTORY_DEBUG) return E_INVALIDARG;
  return hand_out(new Factory, riid, out);
}

namespace Brask::D3d12StandIn {

// Adapters are enumerated in the order they are added, and stay for the whole process until
// cleared.
void add_described_adapter(std::wstring description, std::uint64_t memory, bool software) {
  std::lock_guard lock(adapters_mutex);
  described_adapters().push_back({std::move(description), memory, software});
}
void clear_described_adapters() {
  std::lock_guard lock(adapters_mutex);
  described_adapters().clear();
}

}  // namespace Brask::D3d12StandIn
