#pragma once
// RmlUi's render interface on Direct3D 12: a premultiplied-alpha swap chain
// that DirectComposition lays over the overlay window, one base layer per
// frame composed into the back buffer at its end, geometry and constant data
// in mapped upload buffers, textures uploaded on the copy queue. Memory that a
// submitted frame may still read is freed only once that frame's fence value
// has completed.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/overlay/descriptor_range_allocator.h"
#include "client/overlay/layer_target_stack.h"
#include "client/overlay/overlay_renderer.h"
#include "client/overlay/program_set.h"
#include "client/overlay/render_effects.h"
#include "client/overlay/upload_buffer_manager.h"
#include "platform/d3d12/D3D12MemAlloc.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/dcomp.h"
#include "platform/d3d12/dxgi.h"
#include "platform/win32/desktop.h"

namespace Brask::Overlay {

// The program a draw uses, from its texture argument (0 none, -1 textured
// without a binding, -2 bound by the caller) and the clip-mask state; the
// current one where the table says it stays.
PipelineProgram choose_program(Rml::TextureHandle texture, std::int32_t clip_operation, bool clip_mask_enabled,
                               bool mask_present, PipelineProgram current);

class RenderInterface_DX12 : public OverlayRenderer, private RenderTargetFactory {
 public:
  static constexpr std::uint32_t kBackBuffers = 3;
  static constexpr std::uint32_t kShaderViews = 128;
  static constexpr std::uint64_t kCommittedThreshold = 1048576;
  static constexpr std::uint64_t kStagingSize = 0x800000;
  static constexpr std::size_t kConstantSlotsPerFrame = 512;
  static constexpr std::uint64_t kTextureHeapSize = 0x400000;
  static constexpr std::uint32_t kLayerRtvs = 12;
  static constexpr std::uint32_t kLayerDsvs = 8;

  // desktop gives the window's client size when the chain is made; without
  // one a 0 by 0 chain is made 1 by 1.
  RenderInterface_DX12(Platform::WindowHandle window, const RendererSettings& settings,
                       const Platform::Desktop* desktop = nullptr);
  ~RenderInterface_DX12() override;

  // Device, swap chain, allocator and programs all exist.
  bool is_valid() const override;
  void set_viewport(std::int32_t width, std::int32_t height) override;
  void begin_frame() override;
  void clear() override;
  void end_frame() override;
  // Waits until the GPU has finished everything submitted.
  void flush();

  Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices, Rml::Span<const int> indices) override;
  void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) override;
  void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
  Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
  Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i source_dimensions) override;
  void ReleaseTexture(Rml::TextureHandle texture) override;
  void EnableScissorRegion(bool enable) override;
  void SetScissorRegion(Rml::Rectanglei region) override;
  void SetTransform(const Rml::Matrix4f* transform) override;

  void EnableClipMask(bool enable) override;
  void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry,
                        Rml::Vector2f translation) override;
  Rml::LayerHandle PushLayer() override;
  void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                       Rml::Span<const Rml::CompiledFilterHandle> filters) override;
  void PopLayer() override;
  Rml::TextureHandle SaveLayerAsTexture() override;
  Rml::CompiledFilterHandle SaveLayerAsMaskImage() override;
  Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override;
  void ReleaseFilter(Rml::CompiledFilterHandle filter) override;
  Rml::CompiledShaderHandle CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) override;
  void RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                    Rml::TextureHandle texture) override;
  void ReleaseShader(Rml::CompiledShaderHandle shader) override;

  // For tests and the overlay's diagnostics.
  ID3D12Device* device() const { return device_; }
  ID3D12CommandQueue* direct_queue() const { return direct_queue_; }
  ID3D12CommandQueue* copy_queue() const { return copy_queue_; }
  const UploadBufferManager& upload_buffers() const { return uploads_; }
  const DescriptorRangeAllocator* descriptor_ranges() const { return descriptors_.get(); }
  PipelineProgram current_program() const { return current_program_; }
  std::size_t pending_releases() const { return released_geometry_.size() + released_textures_.size(); }
  std::size_t constant_slots(std::uint32_t back_buffer) const { return constant_pools_[back_buffer].size(); }
  // -1 for a committed texture, else the shared heap it is placed in.
  static std::int32_t texture_heap(Rml::TextureHandle texture) {
    return texture ? reinterpret_cast<const TextureRecord*>(texture)->heap_index : -1;
  }
  std::size_t texture_heaps() const { return texture_heaps_.size(); }
  LayerTargetStack& layers() { return layers_; }
  // The constant slots filled in the current or last frame, oldest first.
  const std::vector<const std::uint8_t*>& written_constants() const { return written_constants_; }
  std::uint32_t stencil_reference() const { return stencil_ref_; }
  std::uint64_t gpu_flushes() const { return gpu_flushes_; }
  bool msaa_enabled() const { return msaa_enabled_; }
  std::uint32_t back_buffer_index() const { return back_buffer_index_; }
  // Lets tests reach the internal-error paths.
  void set_back_buffer_index_for_test(std::uint32_t index) { back_buffer_index_ = index; }

 private:
  struct ConstantSlot {
    UploadAllocation allocation;
    std::uint8_t* cpu = nullptr;
    std::uint8_t* data() const { return cpu + allocation.offset; }
  };
  struct GeometryRecord {
    UploadAllocation vertices;
    UploadAllocation indices;
    std::uint32_t index_count = 0;
    // Where the draw starts in its buffers' whole-buffer views.
    std::int32_t base_vertex = 0;
    std::uint32_t first_index = 0;
    // Set for one draw by the filters: its slot, bound at these root parameters.
    ConstantSlot* own_slot = nullptr;
    std::array<std::uint32_t, 3> root_parameters{kUnset, kUnset, kUnset};
  };
  static constexpr std::uint32_t kUnset = 0xffffffffu;
  static constexpr std::uint64_t kUntagged = ~std::uint64_t{0};
  template <typename T>
  struct Released {
    std::uint64_t fence_value;
    T* record;
  };

  void create_swap_chain(std::int32_t width, std::int32_t height);
  void acquire_back_buffers();
  void release_back_buffers();
  void create_depth_stencil_buffer();
  void release_depth_stencil_buffer();
  bool create_render_target(RenderTarget& target, std::int32_t width, std::int32_t height, std::uint32_t samples,
                            bool depth) override;
  void free_render_target(RenderTarget& target) override;
  void clear_render_target(const RenderTarget& target) override;
  bool place_texture(TextureRecord& record, const D3D12_RESOURCE_DESC& desc);
  void bind_layer(RenderTarget& layer);
  void bind_alone(RenderTarget& target);
  void bind_program(PipelineProgram id);
  void bind_view(std::uint32_t parameter, const RenderTarget& target);
  void set_viewport_rect(float x, float y, float width, float height);
  void apply_scissor(std::array<std::int32_t, 4> rect, bool flip);
  std::uint64_t release_tag() const;
  ConstantSlot* fill_slot();
  void blit_layer_to_postprocess(std::int32_t layer);
  // Resolves (MSAA) or copies a layer's render target into `to`, which ends in `to_after`.
  void copy_layer_into(ID3D12Resource* from, ID3D12Resource* to, D3D12_RESOURCE_STATES to_after);
  void draw_target_region(RenderTarget& source, RenderTarget& destination, std::array<std::int32_t, 4> source_rect,
                          std::array<std::int32_t, 4> destination_rect);
  void render_filters(Rml::Span<const Rml::CompiledFilterHandle> filters);
  void render_blur(float sigma, RenderTarget& source, RenderTarget& temporary, std::array<std::int32_t, 4> rect);
  void draw_fullscreen_quad(ConstantSlot* slot);
  void draw_fullscreen_quad_mapped(Rml::Vector2f offset, Rml::Vector2f scale, ConstantSlot* slot);
  void attach_slot(GeometryRecord* geometry, ConstantSlot* slot);
  void use_program(PipelineProgram id);
  // Binds the views over the geometry's upload buffers (unless bound) and draws it.
  void draw_geometry(const GeometryRecord& geometry);
  ConstantSlot* acquire_constant_buffer();
  TextureRecord* create_texture(std::int32_t width, std::int32_t height, const std::uint8_t* pixels, std::size_t size);
  bool upload_texture(ID3D12Resource* destination, const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                      bool placed);
  void free_texture(TextureRecord* record);
  void destroy_geometry(GeometryRecord* record);
  void free_released(std::uint64_t completed);
  void wait_for_fence(ID3D12Fence* fence, std::uint64_t value, void* event);
  void transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);
  void apply_scissor_whole_viewport();
  void set_scissor_rect(const D3D12_RECT& rect);
  std::uint32_t checked_back_buffer_index() const;

  RendererSettings settings_;
  Platform::WindowHandle window_;
  const Platform::Desktop* desktop_;
  bool tearing_supported_ = false;
  bool msaa_enabled_ = false;
  std::int32_t viewport_width_ = 0;
  std::int32_t viewport_height_ = 0;
  std::int32_t layer_width_ = 0;
  std::int32_t layer_height_ = 0;
  PipelineProgram current_program_ = PipelineProgram::None;
  std::uint32_t rtv_increment_ = 0;
  std::uint32_t srv_increment_ = 0;
  std::uint32_t dsv_increment_ = 0;
  std::uint32_t back_buffer_index_ = 0;
  std::uint32_t stencil_ref_ = 0;
  bool frame_open_ = false;
  bool back_buffer_cleared_ = false;
  bool init_ok_ = false;

  ID3D12Device* device_ = nullptr;
  ID3D12CommandQueue* direct_queue_ = nullptr;
  ID3D12CommandQueue* copy_queue_ = nullptr;
  IDXGISwapChain4* swap_chain_ = nullptr;
  IDCompositionDevice* composition_ = nullptr;
  IDCompositionTarget* composition_target_ = nullptr;
  IDCompositionVisual* composition_visual_ = nullptr;
  ID3D12GraphicsCommandList* list_ = nullptr;
  ID3D12DescriptorHeap* back_buffer_rtvs_ = nullptr;
  ID3D12DescriptorHeap* layer_rtvs_ = nullptr;
  ID3D12DescriptorHeap* layer_dsvs_ = nullptr;
  ID3D12DescriptorHeap* shader_views_ = nullptr;
  ID3D12DescriptorHeap* chain_dsv_heap_ = nullptr;
  D3D12MA::Allocation* chain_depth_stencil_ = nullptr;
  ID3D12Fence* frame_fence_ = nullptr;
  ID3D12Fence* copy_fence_ = nullptr;
  void* frame_event_ = nullptr;
  void* copy_event_ = nullptr;
  std::uint64_t copy_fence_value_ = 0;
  ID3D12CommandAllocator* copy_allocator_ = nullptr;
  ID3D12GraphicsCommandList* copy_list_ = nullptr;
  D3D12MA::Allocator* allocator_ = nullptr;
  D3D12MA::Allocation* staging_ = nullptr;
  std::unique_ptr<DescriptorRangeAllocator> descriptors_;
  ProgramSet programs_;
  UploadBufferManager uploads_;
  GeometryRecord* fullscreen_quad_ = nullptr;

  std::array<ID3D12Resource*, kBackBuffers> back_buffers_{};
  std::array<ID3D12CommandAllocator*, kBackBuffers> frame_allocators_{};
  // Start above the fences' initial 0, so every signal raises the value.
  std::array<std::uint64_t, kBackBuffers> fence_values_{1, 1, 1};
  std::array<std::size_t, kBackBuffers> constant_cursors_{};
  std::array<std::vector<ConstantSlot>, kBackBuffers> constant_pools_;

  std::vector<Released<GeometryRecord>> released_geometry_;
  std::vector<Released<TextureRecord>> released_textures_;

  LayerTargetStack layers_;
  std::array<bool, kLayerRtvs> rtv_slots_{};
  std::array<bool, kLayerDsvs> dsv_slots_{};
  std::vector<ID3D12Heap*> texture_heaps_;
  std::vector<D3D12MA::VirtualBlock*> texture_blocks_;
  bool base_layer_ok_ = false;
  bool base_layer_warned_ = false;

  std::vector<bool> push_failed_;
  std::vector<const std::uint8_t*> written_constants_;
  std::uint64_t gpu_flushes_ = 0;
  bool clip_mask_enabled_ = false;
  bool mask_present_ = false;
  std::int32_t clip_operation_ = -1;

  std::array<float, 16> projection_{};
  std::array<float, 16> transform_{};
  bool scissor_enabled_ = false;
  bool scissor_set_ = false;
  D3D12_RECT list_scissor_{0, 0, 0, 0};
  std::array<std::int32_t, 4> scissor_{};  // x0, y0, x1, y1
  // The upload buffers bound as whole-buffer views in the open list (0: none).
  D3D12_GPU_VIRTUAL_ADDRESS bound_vertices_ = 0;
  D3D12_GPU_VIRTUAL_ADDRESS bound_indices_ = 0;
};

}  // namespace Brask::Overlay
