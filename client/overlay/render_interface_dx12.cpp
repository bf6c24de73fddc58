/*
 * Draws RmlUi's geometry, textures and layers with Direct3D 12. The constructor builds the device,
 * queues, heaps, upload memory and pipelines, and a failure there shows in is_valid rather than as
 * an exception. Once set_viewport has given a size, each frame runs begin_frame, clear, the draws
 * and end_frame, all recording into one direct command list. Drawing goes to offscreen layers, and
 * end_frame composites the top one onto the back buffer and presents it. Released geometry and
 * textures wait in queues, tagged with a fence value, until the GPU has passed it. Texture uploads
 * use their own copy queue and block until done.
 */
#include "client/overlay/render_interface_dx12.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "client/overlay/tga_decoder.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/log.h"
#include "platform/win32/events.h"

namespace Brask::Overlay {

namespace {

// Drops one reference and nulls the caller's pointer, so releasing the same member again does
// nothing. It serves any type with a Release method, Direct3D objects and allocator objects alike.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

constexpr std::uint32_t kVertexStride = sizeof(Rml::Vertex);
// 256 MiB. LoadTexture does not read a larger file and hands the decoder no bytes.
constexpr std::uint64_t kMaxTextureFile = 268435456;

// Goes through a 32-bit unsigned type first, so a failing, hence negative, HRESULT prints as eight
// hexadecimal digits even where long is wider.
unsigned long hr_bits(HRESULT hr) { return static_cast<unsigned long>(static_cast<std::uint32_t>(hr)); }

// Column-major product a * b: element (row, col) is at 4 * col + row. A column vector meets b
// first and a second, so SetTransform passes the projection as a.
std::array<float, 16> multiply(const std::array<float, 16>& a, const float* b) {
  std::array<float, 16> out{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[static_cast<std::size_t>(4 * k + row)] * b[4 * col + k];
      out[static_cast<std::size_t>(4 * col + row)] = sum;
    }
  return out;
}

// One array slice and one mip level. Alignment 0 leaves the choice to Direct3D; place_texture
// overrides it for small textures.
D3D12_RESOURCE_DESC texture_desc(std::uint64_t w, std::uint32_t h, DXGI_FORMAT format, std::uint32_t samples,
                                 D3D12_RESOURCE_FLAGS flags) {
  return {D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, w, h, 1, 1, format, {samples, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, flags};
}

}  // namespace

// Picks the pipeline for a draw from the texture handle and the clip state. For example, texture 0
// with clip_operation -1, clipping enabled and a mask present gives ColorStencilTest; the same
// draw without a mask gives Color.
PipelineProgram choose_program(Rml::TextureHandle texture, std::int32_t clip_operation, bool clip_mask_enabled,
                               bool mask_present, PipelineProgram current) {
  const auto value = static_cast<std::intptr_t>(texture);
  // The caller has bound its own program, as end_frame does for the final composite.
  if (value == -2) return current;
  // Any other non-zero handle counts as textured, including -1, for which RenderGeometry binds no
  // texture table.
  if (texture != 0) {
    if (!clip_mask_enabled) return PipelineProgram::TextureNoStencil;
    return mask_present ? PipelineProgram::TextureStencilTest : PipelineProgram::Texture;
  }
  // A negative operation, the state begin_frame sets, means an ordinary draw; 0 and above mean the
  // geometry shapes the clip mask.
  if (clip_operation < 0) {
    if (!clip_mask_enabled) return PipelineProgram::ColorNoStencil;
    return mask_present ? PipelineProgram::ColorStencilTest : PipelineProgram::Color;
  }
  if (!clip_mask_enabled) return current;
  switch (clip_operation) {
    case 0: return PipelineProgram::ClipMaskSet;
    case 1: return PipelineProgram::ClipMaskSetInverse;
    // Every operation from 2 up intersects.
    default: return PipelineProgram::ClipMaskIntersect;
  }
}

// Steps depend on earlier ones: the swap chain needs the direct queue, the back-buffer views need
// their heap, and the geometry compiled at the end needs the upload buffers. Most failures leave a
// null member and let the rest go on; the destructor copes with such a half-built object.
RenderInterface_DX12::RenderInterface_DX12(Platform::WindowHandle window, const RendererSettings& settings,
                                           const Platform::Desktop* desktop)
    : settings_(settings), window_(window), desktop_(desktop) {
  IDXGIFactory4* factory = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  if (SUCCEEDED(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)))) {
    // The adapter with the most dedicated memory that is not a software one;
    // none leaves the choice to the system.
    std::uint64_t best = 0;
    for (UINT i = 0;; ++i) {
      IDXGIAdapter1* candidate = nullptr;
      if (factory->EnumAdapters1(i, &candidate) == DXGI_ERROR_NOT_FOUND) break;
      if (!candidate) continue;
      DXGI_ADAPTER_DESC1 desc{};
      // Says who owns the candidate's reference: true moves it to adapter, false releases it at
      // the end of the round.
      bool keep = false;
      // The comparison is strict, so the first of two equal adapters wins and one reporting no
      // dedicated memory is not picked.
      if (SUCCEEDED(candidate->GetDesc1(&desc)) && (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0 &&
          desc.DedicatedVideoMemory > best) {
        // A device is really created and dropped again, so an adapter that cannot reach feature
        // level 11_0 is not chosen for its memory alone.
        ID3D12Device* trial = nullptr;
        if (SUCCEEDED(D3D12CreateDevice(candidate, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&trial)))) {
          release(trial);
          keep = true;
          best = desc.DedicatedVideoMemory;
          const auto bytes = static_cast<float>(desc.DedicatedVideoMemory);
          Rml::Log::Message(Rml::Log::LT_INFO, "Monitor[%ls]\n VideoMemory[%f Bytes][%f Mbs][%f Gbs]\n", desc.Description,
                            static_cast<double>(bytes), static_cast<double>(bytes / (1024.0f * 1024.0f)),
                            static_cast<double>(bytes / (1024.0f * 1024.0f * 1024.0f)));
        }
      }
      if (keep) {
        // The previous best holds a reference of its own, which must go before the pointer is
        // overwritten.
        release(adapter);
        adapter = candidate;
      } else {
        release(candidate);
      }
    }
  }
  // A null adapter makes Direct3D use the system's default one.
  const HRESULT device_hr = D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device_));
  // With device_ null, is_valid is false and the destructor skips everything that belongs to a
  // device.
  if (FAILED(device_hr) || !device_) {
    device_ = nullptr;
    release(adapter);
    release(factory);
    return;
  }

  // A count counts only when the query succeeds and reports quality levels.
  std::uint32_t max_samples = 1;
  // Counts downwards, so the first success is the highest supported count. With none, max_samples
  // stays 1.
  for (UINT count = 64; count >= 2; --count) {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS q{DXGI_FORMAT_R8G8B8A8_UNORM, count,
                                                    D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE, 0};
    if (device_->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &q, sizeof q) == S_OK &&
        q.NumQualityLevels > 0) {
      max_samples = count;
      break;
    }
  }
  if (settings_.msaa_samples < 1) settings_.msaa_samples = 1;
  // A request above the maximum turns multisampling off rather than settling for less: 8 samples
  // asked where 4 is the limit gives 1, not 4.
  msaa_enabled_ = settings_.msaa_samples <= max_samples && settings_.msaa_samples != 1;
  if (!msaa_enabled_) settings_.msaa_samples = 1;

  D3D12_COMMAND_QUEUE_DESC direct{D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                  D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  D3D12_COMMAND_QUEUE_DESC copy{D3D12_COMMAND_LIST_TYPE_COPY, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  if (FAILED(device_->CreateCommandQueue(&direct, IID_PPV_ARGS(&direct_queue_)))) direct_queue_ = nullptr;
  if (FAILED(device_->CreateCommandQueue(&copy, IID_PPV_ARGS(&copy_queue_)))) copy_queue_ = nullptr;

  // Size 0 by 0 takes the window's own; set_viewport resizes the chain later.
  if (direct_queue_) create_swap_chain(0, 0);

  // Creates one descriptor heap and nulls the output on failure. Only the shader-view heap is
  // visible to shaders; render-target and depth-stencil views are read by the CPU while recording.
  auto heap = [&](D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count, bool visible, ID3D12DescriptorHeap*& out) {
    D3D12_DESCRIPTOR_HEAP_DESC d{type, count,
                                 visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    if (FAILED(device_->CreateDescriptorHeap(&d, IID_PPV_ARGS(&out)))) out = nullptr;
    return out != nullptr;
  };
  bool ok = heap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kBackBuffers, false, back_buffer_rtvs_);
  // The call stands to the left of ok, so && cannot skip it: every heap is attempted even after an
  // earlier failure.
  ok = heap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kLayerRtvs, false, layer_rtvs_) && ok;
  ok = heap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, kLayerDsvs, false, layer_dsvs_) && ok;
  ok = heap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kShaderViews, true, shader_views_) && ok;
  ok = heap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, false, chain_dsv_heap_) && ok;
  // The distance between descriptors depends on the device, so each handle below is computed as
  // heap start plus index times these.
  rtv_increment_ = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  srv_increment_ = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  dsv_increment_ = device_->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  // Also sets back_buffer_index_, which selects the allocator the command list is created with
  // below.
  if (swap_chain_ && back_buffer_rtvs_) acquire_back_buffers();

  // One allocator per back buffer, because an allocator may not be reset while the GPU still runs
  // commands recorded from it.
  for (auto& a : frame_allocators_) {
    if (FAILED(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&a)))) a = nullptr;
    ok = ok && a;
  }
  // A new list starts open, while begin_frame begins with Reset, which requires a closed one;
  // hence the immediate Close.
  if (frame_allocators_[back_buffer_index_] &&
      SUCCEEDED(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, frame_allocators_[back_buffer_index_],
                                           nullptr, IID_PPV_ARGS(&list_))))
    list_->Close();
  else
    list_ = nullptr;

  D3D12MA::ALLOCATOR_DESC ad{D3D12MA::ALLOCATOR_FLAG_NONE, device_, 0, nullptr, adapter};
  IDXGIAdapter1* enumerated = nullptr;
  // The memory allocator needs an adapter even where the device was made from the default, so the
  // first enumerated one stands in.
  if (!adapter && factory && SUCCEEDED(factory->EnumAdapters1(0, &enumerated))) ad.pAdapter = enumerated;
  if (FAILED(D3D12MA::CreateAllocator(&ad, &allocator_))) {
    allocator_ = nullptr;
    Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not create the memory allocator.");
  }
  release(enumerated);
  release(adapter);
  release(factory);

  if (FAILED(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&frame_fence_)))) frame_fence_ = nullptr;
  if (FAILED(device_->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&copy_fence_)))) copy_fence_ = nullptr;
  // Unnamed: a named auto-reset event would be shared with, and could lose
  // wake-ups to, another renderer in the session.
  frame_event_ = Platform::CreateEventW(nullptr, 0, 0, nullptr);
  copy_event_ = Platform::CreateEventW(nullptr, 0, 0, nullptr);
  ok = ok && frame_fence_ && copy_fence_ && frame_event_ && copy_event_;

  if (FAILED(device_->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY, IID_PPV_ARGS(&copy_allocator_))))
    copy_allocator_ = nullptr;
  // Closed at once for the same reason as the direct list: upload_texture starts by resetting it.
  if (copy_allocator_ && SUCCEEDED(device_->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, copy_allocator_, nullptr,
                                                              IID_PPV_ARGS(&copy_list_))))
    copy_list_->Close();
  else
    copy_list_ = nullptr;
  ok = ok && direct_queue_ && copy_queue_ && list_ && copy_list_;

  // Measured in bytes, not descriptors, so an allocated offset can be added directly to the heap's
  // start address.
  descriptors_ = std::make_unique<DescriptorRangeAllocator>(kShaderViews * srv_increment_);
  // Must come before the first allocate: the constant slots and the full-screen quad below both
  // take memory from it.
  uploads_.initialize(device_, allocator_);
  if (allocator_) {
    ok = uploads_.add_buffer(UploadBufferManager::kInitialBlockSize) >= 0 && ok;
    // One upload buffer shared by all texture uploads. That works because upload_texture waits for
    // each copy before it returns.
    D3D12_RESOURCE_DESC staging{D3D12_RESOURCE_DIMENSION_BUFFER, 0, kStagingSize, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
                                D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    D3D12MA::ALLOCATION_DESC upload{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE, nullptr,
                                    nullptr};
    if (FAILED(allocator_->CreateResource(&upload, &staging, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &staging_,
                                          ID3D12Resource::kIid, nullptr)))
      staging_ = nullptr;
    // Each back buffer has its own pool, so a frame being recorded does not overwrite constants
    // the GPU is reading for another. A slot that gets no memory here is tried again in
    // acquire_constant_buffer.
    for (auto& pool : constant_pools_) {
      pool.resize(kConstantSlotsPerFrame);
      for (ConstantSlot& slot : pool) {
        slot.allocation = uploads_.allocate(kConstantSlotSize, UploadBufferManager::kConstantAlignment);
        slot.cpu = slot.allocation.ok() ? uploads_.mapped(slot.allocation.buffer_index) : nullptr;
      }
    }
  }
  released_geometry_.reserve(512);
  // Layers and pipelines both get the settled sample count, because Direct3D requires a pipeline's
  // count to match that of the target it draws to.
  layers_.initialize(this, settings_.msaa_samples);
  programs_.build(device_, settings_.msaa_samples);

  const Rml::ColourbPremultiplied black{0, 0, 0, 255};
  // The corners span -1 to 1, which is the whole of clip space. The quad is drawn with texture -2,
  // for which RenderGeometry writes no transform.
  const Rml::Vertex quad[4] = {{{-1, -1}, black, {0, 0}}, {{1, -1}, black, {1, 0}}, {{1, 1}, black, {1, 1}},
                               {{-1, 1}, black, {0, 1}}};
  const int quad_indices[6] = {0, 3, 1, 1, 3, 2};
  // Compiled like any other geometry, so it shares the upload buffers and the draw path; the
  // destructor destroys it itself.
  fullscreen_quad_ = reinterpret_cast<GeometryRecord*>(CompileGeometry(quad, quad_indices));
  if (!ok) Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not create the renderer's queues, heaps or lists.");
  // Gathers what is_valid cannot see from its own pointers, including the staging buffer and the
  // quad's memory.
  init_ok_ = ok && staging_ && fullscreen_quad_->vertices.ok() && fullscreen_quad_->indices.ok();
}

// An opaque overlay gets a chain bound straight to the window. A transparent one gets a
// composition chain with premultiplied alpha, shown through a DirectComposition visual. On failure
// swap_chain_ stays null, so is_valid is false.
void RenderInterface_DX12::create_swap_chain(std::int32_t width, std::int32_t height) {
  IDXGIFactory4* factory = nullptr;
  HRESULT hr = CreateDXGIFactory2(0, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) return;
  DXGI_SWAP_CHAIN_DESC1 desc{static_cast<UINT>(std::max(width, 0)),
                             static_cast<UINT>(std::max(height, 0)),
                             DXGI_FORMAT_R8G8B8A8_UNORM,
                             0,
                             {1, 0},
                             DXGI_USAGE_RENDER_TARGET_OUTPUT,
                             kBackBuffers,
                             DXGI_SCALING_STRETCH,
                             settings_.transparent ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_FLIP_DISCARD,
                             settings_.transparent ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_UNSPECIFIED,
                             0};
  IDXGISwapChain1* chain = nullptr;
  if (!settings_.transparent) {
    IDXGIFactory5* factory5 = nullptr;
    BOOL allow = 0;
    // Tearing has to be allowed when the chain is created as well as at Present, so the flag is
    // set here and the result kept for end_frame.
    if (SUCCEEDED(factory->QueryInterface(IID_PPV_ARGS(&factory5))) &&
        SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof allow)) && allow) {
      tearing_supported_ = true;
      desc.Flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    }
    release(factory5);
    hr = factory->CreateSwapChainForHwnd(direct_queue_, window_, &desc, nullptr, nullptr, &chain);
    // Stops DXGI from switching the window to full screen on Alt+Enter.
    if (SUCCEEDED(hr)) factory->MakeWindowAssociation(window_, DXGI_MWA_NO_ALT_ENTER);
  } else {
    // A composition chain has no window to take its size from and rejects 0, so the client area is
    // used, at least 1 by 1. Without a desktop or a rectangle it starts at 1 by 1.
    if (desc.Width == 0 || desc.Height == 0) {
      std::optional<Platform::WindowRect> rect;
      if (desktop_) rect = desktop_->client_rect(window_);
      desc.Width = rect ? static_cast<UINT>(std::max(rect->right - rect->left, 1)) : 1u;
      desc.Height = rect ? static_cast<UINT>(std::max(rect->bottom - rect->top, 1)) : 1u;
    }
    hr = factory->CreateSwapChainForComposition(direct_queue_, &desc, nullptr, &chain);
    // Each step runs only if the one before succeeded, and hr keeps the first failure for the log.
    // The visual tree takes effect at Commit.
    if (SUCCEEDED(hr)) hr = DCompositionCreateDevice2(nullptr, IID_PPV_ARGS(&composition_));
    if (SUCCEEDED(hr)) hr = composition_->CreateTargetForHwnd(window_, 1, &composition_target_);
    if (SUCCEEDED(hr)) hr = composition_->CreateVisual(&composition_visual_);
    if (SUCCEEDED(hr)) hr = composition_visual_->SetContent(chain);
    if (SUCCEEDED(hr)) hr = composition_target_->SetRoot(composition_visual_);
    if (SUCCEEDED(hr)) hr = composition_->Commit();
    // Undoes the tree from the visual up to the device and leaves before swap_chain_ is set.
    if (FAILED(hr)) {
      Rml::Log::Message(Rml::Log::LT_ERROR,
                        "DirectX-12: failed to initialize transparent DirectComposition swapchain (HRESULT 0x%08lx).",
                        hr_bits(hr));
      release(composition_visual_);
      release(composition_target_);
      release(composition_);
      release(chain);
      release(factory);
      return;
    }
  }
  // The interface returned by creation lacks GetCurrentBackBufferIndex, on which the frame loop
  // depends, so the newer one is queried and the old reference dropped.
  if (SUCCEEDED(hr) && chain && FAILED(chain->QueryInterface(IID_PPV_ARGS(&swap_chain_)))) swap_chain_ = nullptr;
  release(chain);
  release(factory);
}

// Runs after the chain is created and again after each resize, which invalidates both the buffers
// and the current index.
void RenderInterface_DX12::acquire_back_buffers() {
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = back_buffer_rtvs_->GetCPUDescriptorHandleForHeapStart();
  for (std::uint32_t i = 0; i < kBackBuffers; ++i) {
    if (FAILED(swap_chain_->GetBuffer(i, IID_PPV_ARGS(&back_buffers_[i])))) back_buffers_[i] = nullptr;
    // View i lies i increments into the heap; clear and end_frame compute the same address from
    // the back-buffer index.
    if (back_buffers_[i]) device_->CreateRenderTargetView(back_buffers_[i], nullptr, {rtv.ptr + i * rtv_increment_});
  }
  back_buffer_index_ = swap_chain_->GetCurrentBackBufferIndex();
}

// ResizeBuffers fails while any reference to a back buffer is held, so set_viewport calls this
// first.
void RenderInterface_DX12::release_back_buffers() {
  for (auto& b : back_buffers_) release(b);
}

// begin_frame, set_viewport and create_texture do nothing unless this holds, which is why code
// further on uses the members without null checks.
bool RenderInterface_DX12::is_valid() const {
  return device_ && swap_chain_ && allocator_ && programs_.valid() && init_ok_;
}

// The index selects elements of several per-buffer arrays, so an impossible value throws instead
// of reading past them.
std::uint32_t RenderInterface_DX12::checked_back_buffer_index() const {
  if (back_buffer_index_ >= kBackBuffers) throw std::logic_error("DirectX-12: back-buffer index out of range");
  return back_buffer_index_;
}

void RenderInterface_DX12::wait_for_fence(ID3D12Fence* fence, std::uint64_t value, void* event) {
  // Waits until the value is really reached: a wake-up alone proves nothing.
  while (fence->GetCompletedValue() < value) {
    // If the event cannot be armed the wait ends without the value being reached, rather than
    // blocking on an event nothing will set.
    if (FAILED(fence->SetEventOnCompletion(value, event))) return;
    // The GPU may have finished meanwhile. Leaving here can leave the event set, and a later wait
    // then wakes early; the loop's own test catches that.
    if (fence->GetCompletedValue() >= value) break;
    if (Platform::WaitForSingleObject(event, Platform::INFINITE) != Platform::WAIT_OBJECT_0) return;
  }
}

// Blocks until the direct queue has finished everything submitted so far, then frees what that
// makes free. Needed before resizing or destroying what the GPU may be using.
void RenderInterface_DX12::flush() {
  if (!direct_queue_ || !frame_fence_ || !frame_event_) return;
  const std::uint64_t value = fence_values_[back_buffer_index_ % kBackBuffers];
  if (FAILED(direct_queue_->Signal(frame_fence_, value))) return;
  ++gpu_flushes_;
  wait_for_fence(frame_fence_, value, frame_event_);
  // The next signal for this buffer must exceed the one just reached, or a wait for it would
  // return at once.
  fence_values_[back_buffer_index_ % kBackBuffers] = value + 1;
  free_released(frame_fence_->GetCompletedValue());
}

// A size below 1, or the current one, changes nothing. Otherwise the GPU is drained first, since
// the chain's buffers and depth-stencil are replaced at once rather than through the release
// queues.
void RenderInterface_DX12::set_viewport(std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || (width == viewport_width_ && height == viewport_height_)) return;
  // A renderer missing a heap, list or chain has nothing to resize.
  if (!is_valid()) return;
  flush();
  release_depth_stencil_buffer();
  viewport_width_ = width;
  viewport_height_ = height;
  projection_.fill(0);
  // Maps pixels, with y pointing down, to clip space. At width 800, x = 0 gives -1, 400 gives 0
  // and 800 gives 1; y = 0 gives 1 and y = height gives -1. Elements 12 and 13 are the translation
  // of a column-major matrix.
  projection_[0] = 2.0f / static_cast<float>(width);
  projection_[5] = -2.0f / static_cast<float>(height);
  projection_[10] = 0.0001f;
  projection_[12] = -1.0f;
  projection_[13] = 1.0f;
  projection_[14] = -0.0f;
  projection_[15] = 1.0f;
  // The old transform had the previous projection multiplied in, so it cannot be kept.
  transform_ = projection_;
  if (!swap_chain_) return;
  release_back_buffers();
  // After a resize the current index may be a different buffer whose stored value is older. Giving
  // all of them the current value keeps later signals from going backwards.
  for (auto& v : fence_values_) v = fence_values_[back_buffer_index_];
  // Format and flags are read back and passed on unchanged; the tearing flag in particular may not
  // differ from the one used at creation.
  DXGI_SWAP_CHAIN_DESC1 desc{};
  swap_chain_->GetDesc1(&desc);
  if (FAILED(swap_chain_->ResizeBuffers(kBackBuffers, static_cast<UINT>(width), static_cast<UINT>(height), desc.Format,
                                        desc.Flags)))
    Rml::Log::Message(Rml::Log::LT_ERROR, "DirectX-12: could not resize the swap chain to %d x %d.", width, height);
  // Runs even after a failed resize, because the references to the old buffers are already gone.
  acquire_back_buffers();
  create_depth_stencil_buffer();
}

// Makes the depth-stencil buffer bound while the composite draws into the chain, at the viewport's
// size.
void RenderInterface_DX12::create_depth_stencil_buffer() {
  if (!allocator_ || !chain_dsv_heap_) return;
  D3D12_RESOURCE_DESC desc = texture_desc(static_cast<UINT64>(viewport_width_), static_cast<UINT>(viewport_height_),
                                          DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  D3D12MA::ALLOCATION_DESC where{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE, nullptr,
                                 nullptr};
  // Matches the values clear uses, 1.0 and 0, which lets the driver use its fast clear.
  D3D12_CLEAR_VALUE clear{};
  clear.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  clear.DepthStencil = {1.0f, 0};
  if (FAILED(allocator_->CreateResource(&where, &desc, D3D12_RESOURCE_STATE_DEPTH_WRITE, &clear, &chain_depth_stencil_,
                                        ID3D12Resource::kIid, nullptr))) {
    // Stays null so that begin_frame notices and tries again.
    chain_depth_stencil_ = nullptr;
    return;
  }
  D3D12_DEPTH_STENCIL_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  view.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
  device_->CreateDepthStencilView(chain_depth_stencil_->GetResource(), &view,
                                  chain_dsv_heap_->GetCPUDescriptorHandleForHeapStart());
}

// Frees the memory at once, without a fence tag, so callers flush first, as set_viewport and the
// destructor do.
void RenderInterface_DX12::release_depth_stencil_buffer() {
  release(chain_depth_stencil_);
}

// Builds a colour or depth-stencil target for a layer. The target is filled in only on success,
// and its record then belongs to it until free_render_target. A full view heap, a full shader heap
// or a failed allocation gives false.
bool RenderInterface_DX12::create_render_target(RenderTarget& target, std::int32_t width, std::int32_t height,
                                                std::uint32_t samples, bool depth) {
  if (!allocator_ || !descriptors_ || width < 1 || height < 1) return false;
  // The view slot first: without one the target is useless.
  std::uint32_t slot = RenderTarget::kNoSlot;
  // Colour and depth-stencil views live in separate heaps, each with its own table of used slots;
  // the first free slot is taken.
  if (depth) {
    for (std::uint32_t i = 0; i < kLayerDsvs && slot == RenderTarget::kNoSlot; ++i)
      if (!dsv_slots_[i]) slot = i;
  } else {
    for (std::uint32_t i = 0; i < kLayerRtvs && slot == RenderTarget::kNoSlot; ++i)
      if (!rtv_slots_[i]) slot = i;
  }
  if (slot == RenderTarget::kNoSlot) return false;
  // A depth target reserves a range too, though no shader view is written for it; free_texture
  // returns the range through descriptor_node.
  const DescriptorAllocation range = descriptors_->allocate(srv_increment_);
  if (!range.ok()) return false;
  const DXGI_FORMAT format = depth ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : DXGI_FORMAT_R8G8B8A8_UNORM;
  D3D12_RESOURCE_DESC desc =
      texture_desc(static_cast<UINT64>(width), static_cast<UINT>(height), format, samples,
                   depth ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  D3D12MA::ALLOCATION_DESC where{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE, nullptr,
                                 nullptr};
  // Zeroes for colour match the transparent clears of the layers; depth targets use 1.0 and
  // stencil 0.
  D3D12_CLEAR_VALUE clear{};
  clear.Format = format;
  if (depth) clear.DepthStencil = {1.0f, 0};
  auto* record = new TextureRecord;
  record->width = width;
  record->height = height;
  if (FAILED(allocator_->CreateResource(&where, &desc,
                                        depth ? D3D12_RESOURCE_STATE_DEPTH_WRITE : D3D12_RESOURCE_STATE_RENDER_TARGET,
                                        &clear, &record->allocation, ID3D12Resource::kIid, nullptr)) ||
      !record->allocation) {
    // Only the descriptor range has to be returned: the view slot is not marked as used until
    // everything has succeeded.
    record->allocation = nullptr;
    descriptors_->free(range.node_index);
    delete record;
    return false;
  }
  record->descriptor_offset = range.offset;
  record->descriptor_node = range.node_index;
  ID3D12Resource* resource = record->allocation->GetResource();
  if (!depth) {
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = format;
    // A multisampled resource needs its own view dimension, which takes no mip settings, so the
    // Texture2D values below matter only for single-sampled targets.
    srv.ViewDimension = samples > 1 ? D3D12_SRV_DIMENSION_TEXTURE2DMS : D3D12_SRV_DIMENSION_TEXTURE2D;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Texture2D = {0, 1, 0, 0.0f};
    device_->CreateShaderResourceView(resource, &srv,
                                      {shader_views_->GetCPUDescriptorHandleForHeapStart().ptr + range.offset});
    target.view = {layer_rtvs_->GetCPUDescriptorHandleForHeapStart().ptr + slot * rtv_increment_};
    device_->CreateRenderTargetView(resource, nullptr, target.view);
    rtv_slots_[slot] = true;
  } else {
    target.view = {layer_dsvs_->GetCPUDescriptorHandleForHeapStart().ptr + slot * dsv_increment_};
    D3D12_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = format;
    view.ViewDimension = samples > 1 ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
    device_->CreateDepthStencilView(resource, &view, target.view);
    dsv_slots_[slot] = true;
  }
  target.view_slot = slot;
  target.texture = record;
  return true;
}

// The view slot is free for reuse at once, because Direct3D reads render-target and depth-stencil
// descriptors while recording. The texture itself may still be in use on the GPU, so it goes
// through the release queue.
void RenderInterface_DX12::free_render_target(RenderTarget& target) {
  if (target.view_slot != RenderTarget::kNoSlot) {
    // The same slot number exists in both tables, so the kind of target decides which entry is
    // cleared.
    if (target.colour && target.view_slot < kLayerRtvs) rtv_slots_[target.view_slot] = false;
    if (!target.colour && target.view_slot < kLayerDsvs) dsv_slots_[target.view_slot] = false;
  }
  if (target.texture) released_textures_.push_back({release_tag(), target.texture});
}

void RenderInterface_DX12::clear_render_target(const RenderTarget& target) {
  // Outside a frame the command list is closed and cannot record a clear.
  if (!frame_open_ || !target.texture) return;
  const float transparent[4] = {0, 0, 0, 0};
  list_->ClearRenderTargetView(target.view, transparent, 0, nullptr);
}

// Binds colour and, where the layer has one, depth-stencil. The caller makes sure the list is open
// and sets viewport and scissor itself.
void RenderInterface_DX12::bind_layer(RenderTarget& layer) {
  const RenderTarget* depth = layer.depth_stencil;
  list_->OMSetRenderTargets(1, &layer.view, 0, depth && depth->texture ? &depth->view : nullptr);
}

// Nothing here tracks resource states: the caller must pass the state the resource is really in,
// or the barrier is invalid.
void RenderInterface_DX12::transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
  list_->ResourceBarrier(1, &b);
}

void RenderInterface_DX12::set_scissor_rect(const D3D12_RECT& rect) {
  // Most draws ask for the rectangle already set; the list need not hear it again.
  if (scissor_set_ && rect.left == list_scissor_.left && rect.top == list_scissor_.top &&
      rect.right == list_scissor_.right && rect.bottom == list_scissor_.bottom)
    return;
  // The copy kept below is good only for the list as it is now; begin_frame clears scissor_set_
  // because a reset list forgets its rectangle.
  list_->RSSetScissorRects(1, &rect);
  list_scissor_ = rect;
  scissor_set_ = true;
}

// Direct3D 12 applies the scissor to every draw and offers no switch for it, so turning it off
// means setting a rectangle as large as the viewport.
void RenderInterface_DX12::apply_scissor_whole_viewport() {
  const D3D12_RECT whole{0, 0, viewport_width_, viewport_height_};
  set_scissor_rect(whole);
}

// Opens the list and brings the tracked state back in line with it. If the renderer is not valid
// or has no size yet, frame_open_ stays false and clear, the draws and end_frame return at once.
void RenderInterface_DX12::begin_frame() {
  if (!is_valid() || viewport_width_ < 1) return;
  const std::uint32_t index = checked_back_buffer_index();
  // Allowed because end_frame has already waited for the last frame that used this buffer's
  // allocator.
  frame_allocators_[index]->Reset();
  list_->Reset(frame_allocators_[index], nullptr);
  frame_open_ = true;
  stencil_ref_ = 0;
  mask_present_ = false;
  clip_operation_ = -1;
  push_failed_.clear();
  written_constants_.clear();
  // A reset list has no buffers bound, so address 0 makes the first draw bind its own.
  bound_vertices_ = bound_indices_ = 0;
  scissor_set_ = false;
  scissor_enabled_ = false;
  // A null transform leaves the plain projection.
  SetTransform(nullptr);
  // Comes before the layers are pushed, so the base layer is made at this frame's size.
  layers_.set_size(viewport_width_, viewport_height_);
  // Whatever an earlier frame left unpopped is dropped: every frame starts at the base layer.
  while (layers_.layer_count() > 0) layers_.pop_layer();
  const std::int32_t base = layers_.push_layer();
  // The composite into the chain draws with its depth-stencil bound; one lost
  // to a failed creation is tried again each frame.
  if (!chain_depth_stencil_) create_depth_stencil_buffer();
  // The composite needs all three: the base layer, the target it is copied into and the chain's
  // depth-stencil. If one is absent, draws are skipped but the frame is still presented.
  base_layer_ok_ = base == 0 && layers_.postprocess_target(0).texture && chain_depth_stencil_;
  if (!base_layer_ok_) {
    // A base layer that was made but cannot be used is taken off again, so the stack is empty for
    // the rest of the frame.
    if (base == 0) layers_.pop_layer();
    if (!base_layer_warned_)
      Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: the base layer could not be made; the frame stays transparent.");
    base_layer_warned_ = true;
  } else {
    // Re-arms the warning: it appears once for each run of failing frames, not once per frame.
    base_layer_warned_ = false;
    bind_layer(layers_.layer(0));
  }
  const D3D12_VIEWPORT viewport{0, 0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_), 0, 1};
  list_->RSSetViewports(1, &viewport);
  apply_scissor_whole_viewport();
  // A reset list has no pipeline bound, and None makes the first draw differ and so bind one.
  current_program_ = PipelineProgram::None;
}

// Prepares the back buffer and the base layer. To be called after begin_frame and before drawing;
// end_frame makes up only the back buffer's part if it was left out.
void RenderInterface_DX12::clear() {
  if (!frame_open_) return;
  const std::uint32_t index = checked_back_buffer_index();
  transition(back_buffers_[index], D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // Tells end_frame that the buffer already is a render target, so the transition is not recorded
  // twice.
  back_buffer_cleared_ = true;
  if (chain_depth_stencil_)
    list_->ClearDepthStencilView(chain_dsv_heap_->GetCPUDescriptorHandleForHeapStart(),
                                 D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
  const float transparent[4] = {0, 0, 0, 0};
  const float opaque[4] = {0, 0, 0, 1};
  // A transparent chain starts with alpha 0 so the desktop shows through; an opaque one starts as
  // solid black.
  list_->ClearRenderTargetView({back_buffer_rtvs_->GetCPUDescriptorHandleForHeapStart().ptr + index * rtv_increment_},
                               settings_.transparent ? transparent : opaque, 0, nullptr);
  if (!base_layer_ok_) return;
  RenderTarget& base = layers_.layer(0);
  list_->ClearRenderTargetView(base.view, transparent, 0, nullptr);
  list_->ClearDepthStencilView(base.depth_stencil->view, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0,
                               nullptr);
}

// Composites, submits and presents the frame, then waits until the next back buffer is free. The
// order matters: release tags need the value signalled here, and the new index is known only after
// Present.
void RenderInterface_DX12::end_frame() {
  if (!frame_open_) return;
  const std::uint32_t index = checked_back_buffer_index();
  // Without a clear the buffer is still in the present state, and the closing transition below
  // would name the wrong starting state.
  if (!back_buffer_cleared_) {
    transition(back_buffers_[index], D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const float transparent[4] = {0, 0, 0, 0};
    list_->ClearRenderTargetView({back_buffer_rtvs_->GetCPUDescriptorHandleForHeapStart().ptr + index * rtv_increment_},
                                 transparent, 0, nullptr);
  }
  back_buffer_cleared_ = false;
  if (base_layer_ok_ && layers_.layer_count() > 0) {
    RenderTarget& post = layers_.postprocess_target(0);
    ID3D12Resource* target = post.texture->resource();
    // The layer's content ends up in the post-process target, left readable by shaders for the
    // quad. It is turned back into a render target after the draw, the state the next frame
    // expects.
    copy_layer_into(layers_.top().texture->resource(), target, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    const D3D12_CPU_DESCRIPTOR_HANDLE back_rtv{back_buffer_rtvs_->GetCPUDescriptorHandleForHeapStart().ptr +
                                               index * rtv_increment_};
    const D3D12_CPU_DESCRIPTOR_HANDLE chain_dsv = chain_dsv_heap_->GetCPUDescriptorHandleForHeapStart();
    list_->OMSetRenderTargets(1, &back_rtv, 0, chain_depth_stencil_ ? &chain_dsv : nullptr);
    const D3D12_VIEWPORT viewport{0, 0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_), 0, 1};
    list_->RSSetViewports(1, &viewport);
    apply_scissor_whole_viewport();
    // Bound before the draw, because texture -2 tells RenderGeometry to keep the program it finds.
    use_program(PipelineProgram::Passthrough);
    // The chain's stencil was cleared to 0: a reference left raised by a clip
    // mask would fail every pixel and blank the frame.
    list_->OMSetStencilRef(0);
    // The composite reads its texture table at root parameter 0, whereas ordinary draws have their
    // constants there and the texture at 1.
    list_->SetGraphicsRootDescriptorTable(
        0, {shader_views_->GetGPUDescriptorHandleForHeapStart().ptr + post.texture->descriptor_offset});
    // Has to run while frame_open_ is still true, as RenderGeometry ignores calls outside a frame.
    RenderGeometry(reinterpret_cast<Rml::CompiledGeometryHandle>(fullscreen_quad_), {0, 0},
                   static_cast<Rml::TextureHandle>(-2));
    layers_.pop_layer();
    transition(target, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
  }
  // From here a release is no longer part of this frame's recording; those still untagged get
  // their value below.
  frame_open_ = false;
  transition(back_buffers_[index], D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
  list_->Close();
  ID3D12CommandList* lists[] = {list_};
  direct_queue_->ExecuteCommandLists(1, lists);
  // Present accepts the tearing flag only with a sync interval of 0, so vsync rules it out.
  const bool tearing = tearing_supported_ && !settings_.vsync;
  swap_chain_->Present(settings_.vsync ? 1 : 0, tearing ? DXGI_PRESENT_ALLOW_TEARING : 0);
  const std::uint64_t signalled = fence_values_[index];
  direct_queue_->Signal(frame_fence_, signalled);
  // Everything released during the frame may be used by the commands just submitted, so it waits
  // for this frame's signal.
  for (auto& r : released_geometry_)
    if (r.fence_value == kUntagged) r.fence_value = signalled;
  for (auto& r : released_textures_)
    if (r.fence_value == kUntagged) r.fence_value = signalled;
  // Starts this buffer's pool over. Its slots are not written again until the index comes round,
  // after the wait for this frame.
  constant_cursors_[index] = 0;
  back_buffer_index_ = swap_chain_->GetCurrentBackBufferIndex();
  const std::uint32_t next = checked_back_buffer_index();
  // Waits for the last frame that drew into the next buffer, so its allocator and constants can be
  // reused. This is what limits how far the CPU runs ahead.
  wait_for_fence(frame_fence_, fence_values_[next], frame_event_);
  free_released(frame_fence_->GetCompletedValue());
  // Keeps the values rising across buffers: if this frame signalled 7, the next signals 8,
  // whatever its buffer held before.
  fence_values_[next] = signalled + 1;
}

// Binds pipeline, root signature and descriptor heap together. A change of root signature drops
// earlier root bindings, so tables and constant addresses must be set after this call.
void RenderInterface_DX12::use_program(PipelineProgram id) {
  current_program_ = id;
  if (id == PipelineProgram::None) return;
  list_->SetPipelineState(programs_.pipeline(id));
  list_->SetGraphicsRootSignature(programs_.root_signature(id));
  ID3D12DescriptorHeap* heaps[] = {shader_views_};
  list_->SetDescriptorHeaps(1, heaps);
}

// Hands out the next slot of the current buffer's pool, or null when no memory is left. Use the
// pointer before the next call: growing a pool may move its slots.
RenderInterface_DX12::ConstantSlot* RenderInterface_DX12::acquire_constant_buffer() {
  const std::uint32_t b = checked_back_buffer_index();
  std::vector<ConstantSlot>& pool = constant_pools_[b];
  // All pools grow together by one empty slot. A pool that was never filled, as when there is no
  // memory allocator, stays empty and leads to the null return.
  if (constant_cursors_[b] >= pool.size() && pool.size() >= kConstantSlotsPerFrame)
    for (auto& p : constant_pools_) p.push_back({});
  if (constant_cursors_[b] >= pool.size()) return nullptr;
  ConstantSlot& slot = pool[constant_cursors_[b]];
  // A slot added by growth, or one that failed in the constructor, gets its memory at first use
  // and keeps it for later frames.
  if (!slot.allocation.ok()) {
    slot.allocation = uploads_.allocate(kConstantSlotSize, UploadBufferManager::kConstantAlignment);
    slot.cpu = slot.allocation.ok() ? uploads_.mapped(slot.allocation.buffer_index) : nullptr;
  }
  ++constant_cursors_[b];
  return slot.allocation.ok() ? &slot : nullptr;
}

// Copies vertices and indices into mapped upload memory, so the caller's spans may go away
// afterwards. The returned handle is the record's address and is owned by the renderer until
// ReleaseGeometry.
Rml::CompiledGeometryHandle RenderInterface_DX12::CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                                  Rml::Span<const int> indices) {
  auto* record = new GeometryRecord;
  // Draws bind one view over a whole upload buffer and start at their own
  // vertex and index, so the vertices begin at a multiple of the stride: the
  // allocation has room to move them up to one.
  const std::size_t vertex_bytes = vertices.size() * kVertexStride;
  if (vertex_bytes) record->vertices = uploads_.allocate(vertex_bytes + kVertexStride - 4, 4);
  if (record->vertices.ok()) {
    // Rounds the offset up to a whole vertex. With a stride of 20, say, offset 44 gives vertex 3
    // at byte 60, 16 bytes further on; that is the most a 4-byte-aligned offset can need, hence
    // the extra stride minus 4.
    const std::uint64_t first = (record->vertices.offset + kVertexStride - 1) / kVertexStride;
    record->base_vertex = static_cast<std::int32_t>(first);
    std::memcpy(uploads_.mapped(record->vertices.buffer_index) + first * kVertexStride, vertices.data(), vertex_bytes);
  }
  record->index_count = static_cast<std::uint32_t>(indices.size());
  // Aligned to one index, so the division below is exact; the GPU reads the ints as 32-bit
  // unsigned values.
  record->indices = uploads_.allocate(indices.size() * sizeof(int), sizeof(int));
  if (record->indices.ok()) {
    record->first_index = static_cast<std::uint32_t>(record->indices.offset / sizeof(int));
    std::memcpy(uploads_.mapped(record->indices.buffer_index) + record->indices.offset, indices.data(),
                record->indices.size);
  }
  return reinterpret_cast<Rml::CompiledGeometryHandle>(record);
}

// Texture 0 draws plain colour, a record's address draws that texture, -1 draws textured with a
// table the caller has bound, and -2 leaves program and constants entirely to the caller.
void RenderInterface_DX12::RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                                          Rml::TextureHandle texture) {
  // Without a base layer there is nothing to draw into this frame.
  if (!frame_open_ || !base_layer_ok_ || !geometry) return;
  auto* record = reinterpret_cast<GeometryRecord*>(geometry);
  const auto texture_value = static_cast<std::intptr_t>(texture);
  if (texture_value != -2) {
    const PipelineProgram program =
        choose_program(texture, clip_operation_, clip_mask_enabled_, mask_present_, current_program_);
    if (program != current_program_) use_program(program);
    // Some geometry carries its own constant slot, bound through its own root parameters below;
    // the rest takes a fresh slot per draw, so earlier draws in the list keep their values.
    ConstantSlot* slot = record->own_slot ? record->own_slot : acquire_constant_buffer();
    if (!slot) return;
    std::uint8_t* data = slot->data();
    // The programs expect the 64-byte transform first and the translation at byte 64; further
    // fields, as for gradients, start at 72.
    std::memcpy(data, transform_.data(), 64);
    const float t[2] = {translation.x, translation.y};
    std::memcpy(data + 64, t, sizeof t);
    written_constants_.push_back(data);
    if (texture != 0 && texture_value != -1) {
      const auto* tex = reinterpret_cast<const TextureRecord*>(texture);
      list_->SetGraphicsRootDescriptorTable(
          1, {shader_views_->GetGPUDescriptorHandleForHeapStart().ptr + tex->descriptor_offset});
    }
    // Cheap to repeat for every draw, since set_scissor_rect drops a rectangle that is already
    // set.
    if (!scissor_enabled_) apply_scissor_whole_viewport();
    if (!record->own_slot)
      list_->SetGraphicsRootConstantBufferView(0, uploads_.gpu_address(slot->allocation.buffer_index) +
                                                      slot->allocation.offset);
  }
  // Applies to texture -2 as well, where nothing was written above: the slot then holds what the
  // caller put there. Entries left at kUnset bind nothing.
  if (record->own_slot) {
    const D3D12_GPU_VIRTUAL_ADDRESS address =
        uploads_.gpu_address(record->own_slot->allocation.buffer_index) + record->own_slot->allocation.offset;
    for (std::uint32_t parameter : record->root_parameters)
      if (parameter != kUnset) list_->SetGraphicsRootConstantBufferView(parameter, address);
  }
  draw_geometry(*record);
}

// Views cover a whole upload buffer, and first index and base vertex select the geometry within
// it. Draws from the same buffer therefore need no rebinding.
void RenderInterface_DX12::draw_geometry(const GeometryRecord& geometry) {
  list_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  auto whole_buffer = [&](std::int32_t index) {
    // View sizes are 32-bit, so a larger buffer is described as far as that reaches.
    return std::pair{uploads_.gpu_address(index),
                     static_cast<UINT>(std::min<std::uint64_t>(uploads_.buffer_size(index), 0xffffffffu))};
  };
  if (geometry.vertices.ok()) {
    const auto [address, size] = whole_buffer(geometry.vertices.buffer_index);
    if (address != bound_vertices_) {
      const D3D12_VERTEX_BUFFER_VIEW vb{address, size, kVertexStride};
      list_->IASetVertexBuffers(0, 1, &vb);
      bound_vertices_ = address;
    }
  }
  if (geometry.indices.ok()) {
    const auto [address, size] = whole_buffer(geometry.indices.buffer_index);
    if (address != bound_indices_) {
      const D3D12_INDEX_BUFFER_VIEW ib{address, size, DXGI_FORMAT_R32_UINT};
      list_->IASetIndexBuffer(&ib);
      bound_indices_ = address;
    }
  }
  // The base vertex is added to every index, so indices stay relative to their own geometry.
  list_->DrawIndexedInstanced(geometry.index_count, 1, geometry.first_index, geometry.base_vertex, 0);
}

// Outside a frame, the current buffer's value is the one the next flush or end_frame will signal,
// so such a release waits for that.
std::uint64_t RenderInterface_DX12::release_tag() const {
  // Inside a frame the tag is the value its end will signal, known only then.
  return frame_open_ ? kUntagged : fence_values_[back_buffer_index_ % kBackBuffers];
}

// Nothing is freed yet: draws already recorded or submitted may still read this memory.
void RenderInterface_DX12::ReleaseGeometry(Rml::CompiledGeometryHandle geometry) {
  if (!geometry) return;
  released_geometry_.push_back({release_tag(), reinterpret_cast<GeometryRecord*>(geometry)});
}

// Frees at once, so it is called only for records whose fence has completed or, in the destructor,
// once the queue is drained.
void RenderInterface_DX12::destroy_geometry(GeometryRecord* record) {
  uploads_.free(record->vertices);
  uploads_.free(record->indices);
  delete record;
}

// Moves the records still waiting to the front, destroys the others and cuts them off. The largest
// possible value, as the destructor passes, frees everything, tagged or not.
void RenderInterface_DX12::free_released(std::uint64_t completed) {
  // A release is tagged with the value its frame signals; until that value
  // has completed the GPU may still read the memory.
  auto geometry_done = std::stable_partition(released_geometry_.begin(), released_geometry_.end(),
                                             [&](const auto& r) { return r.fence_value > completed; });
  for (auto it = geometry_done; it != released_geometry_.end(); ++it) destroy_geometry(it->record);
  released_geometry_.erase(geometry_done, released_geometry_.end());
  auto textures_done = std::stable_partition(released_textures_.begin(), released_textures_.end(),
                                             [&](const auto& r) { return r.fence_value > completed; });
  for (auto it = textures_done; it != released_textures_.end(); ++it) free_texture(it->record);
  released_textures_.erase(textures_done, released_textures_.end());
}

// Reads a whole file through RmlUi's file interface and decodes it as TGA. Any failure returns 0
// and leaves texture_dimensions untouched.
Rml::TextureHandle RenderInterface_DX12::LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) {
  Rml::FileInterface* files = Rml::GetFileInterface();
  if (!files) return 0;
  const Rml::FileHandle file = files->Open(source);
  if (!file) return 0;
  files->Seek(file, 0, SEEK_END);
  const std::size_t size = files->Tell(file);
  files->Seek(file, 0, SEEK_SET);
  std::vector<std::uint8_t> bytes;
  // A file above the limit is not read; the empty buffer goes to the decoder, whose error is then
  // logged.
  if (size <= kMaxTextureFile) {
    bytes.resize(size);
    // Shrinks to what was really read, so a short read does not pass zero bytes off as file
    // content.
    bytes.resize(files->Read(bytes.data(), size, file));
  }
  files->Close(file);
  TgaDecodeResult tga = decode_tga(bytes);
  if (!tga.ok) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "%s", tga.error.c_str());
    return 0;
  }
  const Rml::TextureHandle handle = GenerateTexture(tga.image.rgba, {tga.image.width, tga.image.height});
  if (handle) texture_dimensions = {tga.image.width, tga.image.height};
  return handle;
}

Rml::TextureHandle RenderInterface_DX12::GenerateTexture(Rml::Span<const Rml::byte> source,
                                                         Rml::Vector2i source_dimensions) {
  // Every texel comes from the caller: an empty or short span is refused, never
  // a texture of whatever the heap held (blank targets use create_texture).
  const std::uint8_t* pixels = source.data() ? source.data() : reinterpret_cast<const std::uint8_t*>("");
  // A null source was replaced by a non-null pointer above, because create_texture takes null as a
  // request for a blank texture. With its size of 0 the span then fails the size check.
  TextureRecord* record = create_texture(source_dimensions.x, source_dimensions.y, pixels, source.size());
  return reinterpret_cast<Rml::TextureHandle>(record);
}

// Null pixels give a texture with nothing uploaded. The record is filled step by step, so on a
// failure free_texture can return exactly what it has gained by then. A null result means nothing
// is left allocated.
TextureRecord* RenderInterface_DX12::create_texture(std::int32_t width, std::int32_t height,
                                                                          const std::uint8_t* pixels, std::size_t size) {
  // A renderer missing its copy queue, lists or fences cannot upload anything.
  if (!is_valid() || !descriptors_) return nullptr;
  // 16384 is Direct3D 12's limit for a 2D texture side. Pixels must be tightly packed RGBA: 2 by 2
  // needs exactly 16 bytes.
  if (width < 1 || height < 1 || width > 16384 || height > 16384 ||
      (pixels && size != 4u * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: texture of %d x %d with %zu bytes refused.", width, height, size);
    return nullptr;
  }
  const DescriptorAllocation range = descriptors_->allocate(srv_increment_);
  if (!range.ok()) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: the shader-resource heap is full; texture of %d x %d refused.",
                      width, height);
    return nullptr;
  }
  auto* record = new TextureRecord;
  record->descriptor_offset = range.offset;
  record->descriptor_node = range.node_index;
  record->width = width;
  record->height = height;
  D3D12_RESOURCE_DESC desc = texture_desc(static_cast<UINT64>(width), static_cast<UINT>(height),
                                          DXGI_FORMAT_R8G8B8A8_UNORM, 1, D3D12_RESOURCE_FLAG_NONE);
  const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Large textures get memory from the allocator; those up to the threshold share the renderer's
  // own heaps through place_texture.
  if (bytes > kCommittedThreshold) {
    D3D12MA::ALLOCATION_DESC where{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_FLAG_NONE, nullptr,
                                   nullptr};
    // From the common state Direct3D promotes the texture implicitly, first for the copy and later
    // for shader reads, so no transition is recorded for it.
    const HRESULT hr = allocator_->CreateResource(&where, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                  &record->allocation, ID3D12Resource::kIid, nullptr);
    if (FAILED(hr) || !record->allocation) {
      Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: could not create a texture of %d x %d (HRESULT 0x%08lx).",
                        width, height, hr_bits(hr));
      record->allocation = nullptr;
      free_texture(record);
      return nullptr;
    }
  } else if (!place_texture(*record, desc)) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: could not place a texture of %d x %d in a texture heap.", width,
                      height);
    free_texture(record);
    return nullptr;
  }
  ID3D12Resource* resource = record->resource();
  // A non-negative heap index marks a placed texture, whose memory needs an aliasing barrier
  // before the copy.
  if (pixels && !upload_texture(resource, pixels, width, height, record->heap_index >= 0)) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: could not upload a texture of %d x %d.", width, height);
    free_texture(record);
    return nullptr;
  }
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Texture2D = {0, 1, 0, 0.0f};
  device_->CreateShaderResourceView(resource, &srv,
                                    {shader_views_->GetCPUDescriptorHandleForHeapStart().ptr + range.offset});
  return record;
}

// Takes room from the first shared heap that has it and adds a heap when none does. After a
// failure the record may already hold a range; the caller's free_texture gives it back.
bool RenderInterface_DX12::place_texture(TextureRecord& record, const D3D12_RESOURCE_DESC& base) {
  D3D12_RESOURCE_DESC desc = base;
  const std::uint64_t bytes = 4ull * desc.Width * desc.Height;
  // Textures up to 65536 bytes, such as 128 by 128, ask for the small placement alignment, so that
  // many little ones do not each take 64 KiB.
  desc.Alignment = bytes <= 65536 ? D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT : 0;
  D3D12_RESOURCE_ALLOCATION_INFO info = device_->GetResourceAllocationInfo(0, 1, &desc);
  // A size with all bits set is Direct3D's way of refusing the description, so the default
  // alignment gets a second try.
  if (info.SizeInBytes == ~std::uint64_t{0} && desc.Alignment != 0) {
    desc.Alignment = 0;
    info = device_->GetResourceAllocationInfo(0, 1, &desc);
  }
  // What exceeds a whole heap would not fit a new one either.
  if (info.SizeInBytes == ~std::uint64_t{0} || info.SizeInBytes > kTextureHeapSize) return false;
  const D3D12MA::VIRTUAL_ALLOCATION_DESC want{D3D12MA::VIRTUAL_ALLOCATION_FLAG_NONE, info.SizeInBytes, info.Alignment,
                                              nullptr};
  auto try_heap = [&](std::size_t i) {
    D3D12MA::Statistics stats{};
    texture_blocks_[i]->GetStatistics(&stats);
    // A quick test that skips heaps without enough free bytes in total. The space may still be in
    // pieces too small, so Allocate can fail after it.
    if (kTextureHeapSize - stats.AllocationBytes < info.SizeInBytes) return false;
    D3D12MA::VirtualAllocation allocation{0};
    std::uint64_t offset = 0;
    if (FAILED(texture_blocks_[i]->Allocate(&want, &allocation, &offset))) return false;
    record.heap_index = static_cast<std::int32_t>(i);
    record.heap_allocation = allocation;
    record.heap_offset = offset;
    record.size = info.SizeInBytes;
    return true;
  };
  bool found = false;
  for (std::size_t i = 0; i < texture_heaps_.size() && !found; ++i) found = try_heap(i);
  if (!found) {
    const D3D12_HEAP_DESC heap_desc{kTextureHeapSize,
                                    {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
                                    0,
                                    D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES};
    ID3D12Heap* heap = nullptr;
    D3D12MA::VirtualBlock* block = nullptr;
    const D3D12MA::VIRTUAL_BLOCK_DESC block_desc{D3D12MA::VIRTUAL_BLOCK_FLAG_NONE, kTextureHeapSize, nullptr};
    if (FAILED(device_->CreateHeap(&heap_desc, IID_PPV_ARGS(&heap))) || !heap) return false;
    if (FAILED(D3D12MA::CreateVirtualBlock(&block_desc, &block)) || !block) {
      release(heap);
      return false;
    }
    // Heap and block share one index, which records keep as heap_index, so the two lists must grow
    // together.
    texture_heaps_.push_back(heap);
    texture_blocks_.push_back(block);
    found = try_heap(texture_heaps_.size() - 1);
  }
  if (!found) return false;
  if (FAILED(device_->CreatePlacedResource(texture_heaps_[static_cast<std::size_t>(record.heap_index)], record.heap_offset,
                                           &desc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&record.placed))) ||
      !record.placed) {
    record.placed = nullptr;
    return false;
  }
  return true;
}

// Copies the pixels to upload memory, records one copy on the copy queue and waits for it. On true
// the texture is ready for use and the caller's pixels are no longer needed.
bool RenderInterface_DX12::upload_texture(ID3D12Resource* destination, const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height, bool placed) {
  const D3D12_RESOURCE_DESC desc = destination->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 row_size = 0, total = 0;
  // Gives the layout a copy needs, with each row padded to a multiple of 256 bytes: a width of 100
  // has 400 bytes of pixels but a row pitch of 512.
  device_->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &row_size, &total);
  D3D12MA::Allocation* temporary = nullptr;
  ID3D12Resource* upload = staging_ ? staging_->GetResource() : nullptr;
  // Without the shared staging buffer, or when the data does not fit, a temporary buffer serves
  // this one upload.
  if (!upload || total > kStagingSize) {
    Rml::Log::Message(Rml::Log::LT_WARNING,
                      "! [DirectX 12]: you are trying to upload huge texture = %zu bytes (%zu MB), so if you can't "
                      "optimize its size for loading then ignore this message, otherwise we expect you to upload using "
                      "staging buffer from UploadResourceManager instance",
                      static_cast<std::size_t>(total), static_cast<std::size_t>(total / 1048576));
    D3D12_RESOURCE_DESC buffer{D3D12_RESOURCE_DIMENSION_BUFFER, 0, total, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
                               D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    D3D12MA::ALLOCATION_DESC where{D3D12MA::ALLOCATION_FLAG_NONE, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_FLAG_NONE, nullptr,
                                   nullptr};
    if (FAILED(allocator_->CreateResource(&where, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, &temporary,
                                          ID3D12Resource::kIid, nullptr)))
      return false;
    upload = temporary->GetResource();
  }
  void* mapped = nullptr;
  // An empty read range tells the driver that the CPU will only write.
  const D3D12_RANGE nothing{0, 0};
  bool ok = SUCCEEDED(upload->Map(0, &nothing, &mapped)) && mapped;
  if (ok) {
    const std::size_t src_pitch = 4u * static_cast<std::size_t>(width);
    // Row by row, because source rows are packed while destination rows are padded.
    for (std::int32_t y = 0; y < height; ++y)
      std::memcpy(static_cast<std::uint8_t*>(mapped) + footprint.Offset + static_cast<std::size_t>(y) * footprint.Footprint.RowPitch,
                  pixels + static_cast<std::size_t>(y) * src_pitch, src_pitch);
    upload->Unmap(0, nullptr);
    // Allocator and list can be reset because the previous upload waited for its copy to finish.
    ok = SUCCEEDED(copy_allocator_->Reset()) && SUCCEEDED(copy_list_->Reset(copy_allocator_, nullptr));
  }
  if (ok && placed) {
    // The heap's memory may have held another texture before.
    D3D12_RESOURCE_BARRIER aliasing{};
    aliasing.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
    // A null first resource stands for any that used this memory before.
    aliasing.Aliasing = {nullptr, destination};
    copy_list_->ResourceBarrier(1, &aliasing);
  }
  if (ok) {
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = destination;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload;
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = footprint;
    copy_list_->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    copy_list_->Close();
    ID3D12CommandList* lists[] = {copy_list_};
    copy_queue_->ExecuteCommandLists(1, lists);
    // Raised before each signal, so this wait cannot be satisfied by an earlier upload.
    ++copy_fence_value_;
    copy_queue_->Signal(copy_fence_, copy_fence_value_);
    // Only after this may the staging buffer be overwritten or the temporary one released.
    wait_for_fence(copy_fence_, copy_fence_value_, copy_event_);
  }
  // Does nothing when the staging buffer was used, as temporary is then null.
  release(temporary);
  return ok;
}

// Queued like geometry; memory and descriptor return to their pools once the fence value has
// passed.
void RenderInterface_DX12::ReleaseTexture(Rml::TextureHandle texture) {
  if (!texture) return;
  released_textures_.push_back({release_tag(), reinterpret_cast<TextureRecord*>(texture)});
}

// Takes a record in any stage of completion, since absent parts are null or marked as none. The
// placed resource goes before its heap range, so the range is not handed out again while the
// resource exists.
void RenderInterface_DX12::free_texture(TextureRecord* record) {
  if (record->descriptor_node != DescriptorAllocation::kNone) descriptors_->free(record->descriptor_node);
  release(record->allocation);
  release(record->placed);
  if (record->heap_index >= 0 && static_cast<std::size_t>(record->heap_index) < texture_blocks_.size())
    texture_blocks_[static_cast<std::size_t>(record->heap_index)]->FreeAllocation(record->heap_allocation);
  delete record;
}

// Enabling only sets the flag; the rectangle itself comes with SetScissorRegion. Disabling takes
// effect in the list at once.
void RenderInterface_DX12::EnableScissorRegion(bool enable) {
  scissor_enabled_ = enable;
  if (!frame_open_) return;
  if (!enable) apply_scissor_whole_viewport();
}

void RenderInterface_DX12::SetScissorRegion(Rml::Rectanglei region) {
  // Clamping keeps the rectangle within the viewport. At width 800, a region from 900 to 1000
  // becomes 800 to 800, which is empty and draws nothing.
  const std::int32_t x0 = std::clamp(region.Left(), 0, viewport_width_);
  const std::int32_t y0 = std::clamp(region.Top(), 0, viewport_height_);
  const std::int32_t x1 = std::clamp(region.Right(), 0, viewport_width_);
  const std::int32_t y1 = std::clamp(region.Bottom(), 0, viewport_height_);
  // Only a region with its edges the wrong way round gets here, and it turns scissoring off; an
  // empty one is kept and hides everything.
  if (x0 > x1 || y0 > y1) {
    // The stored rectangle keeps its last valid value.
    scissor_enabled_ = false;
    if (frame_open_) apply_scissor_whole_viewport();
    return;
  }
  scissor_ = {x0, y0, x1, y1};
  scissor_enabled_ = true;
  if (!frame_open_) return;
  const D3D12_RECT rect{x0, y0, x1, y1};
  set_scissor_rect(rect);
}

// The product is computed once here and copied into the constants of each later draw. Null means
// no transform beyond the projection.
void RenderInterface_DX12::SetTransform(const Rml::Matrix4f* transform) {
  transform_ = transform ? multiply(projection_, transform->data()) : projection_;
}

// Waits for the GPU, then releases what depends on others before what it depends on, with the
// device last.
RenderInterface_DX12::~RenderInterface_DX12() {
  if (device_) {
    flush();
    free_released(~std::uint64_t{0});
    layers_.release_targets();
    // Layer targets give up their textures through the same release queue, so it is emptied a
    // second time.
    free_released(~std::uint64_t{0});
    // Blocks and heaps go only now that no texture is left in them: placed resources must not
    // outlive their heap.
    for (auto* block : texture_blocks_) block->Release();
    texture_blocks_.clear();
    for (auto*& heap : texture_heaps_) release(heap);
    texture_heaps_.clear();
    programs_.release();
    release_depth_stencil_buffer();
    if (fullscreen_quad_) destroy_geometry(fullscreen_quad_);
    // Slots go back to the upload buffers before those are shut down.
    for (auto& pool : constant_pools_) {
      for (ConstantSlot& slot : pool) uploads_.free(slot.allocation);
      pool.clear();
    }
    uploads_.shutdown();
    release(staging_);
    descriptors_.reset();
    release(frame_fence_);
    release(copy_fence_);
    // Comes after the depth-stencil, the upload buffers and the staging buffer, which were all
    // allocated from it.
    release(allocator_);
    if (frame_event_) Platform::CloseHandle(frame_event_);
    if (copy_event_) Platform::CloseHandle(copy_event_);
    release_back_buffers();
    // Detaches the chain from the window and waits until the compositor has taken that in, so it
    // no longer shows the chain when it is released below.
    if (composition_) {
      if (composition_visual_) composition_visual_->SetContent(nullptr);
      if (composition_target_) composition_target_->SetRoot(nullptr);
      composition_->Commit();
      composition_->WaitForCommitCompletion();
    }
    release(composition_visual_);
    release(composition_target_);
    release(composition_);
    release(swap_chain_);
    for (auto& a : frame_allocators_) release(a);
    release(list_);
    release(direct_queue_);
    release(back_buffer_rtvs_);
    release(layer_rtvs_);
    release(layer_dsvs_);
    release(shader_views_);
    release(chain_dsv_heap_);
    release(copy_list_);
    release(copy_allocator_);
    release(copy_queue_);
    release(device_);
  } else {
    // Without a device nothing reached a GPU, yet released geometry records remain.
    free_released(~std::uint64_t{0});
  }
  // Only into an installed log: after the overlay's teardown the fallback is
  // standard error, which carries nothing but the runtime's exit line.
  if (Rml::GetSystemInterface()) Rml::Log::Message(Rml::Log::LT_INFO, "Backend DirectX 12 is destroyed!");
}

}  // namespace Brask::Overlay
