#pragma once
// The renderer's layers: colour targets of the viewport's size grown on
// demand and kept across frames, one depth-stencil target they share (it holds
// the clip mask), and four single-sampled postprocess targets that filters
// work on. Creating and freeing the GPU side is the renderer's (the factory).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d12/D3D12MemAlloc.h"
#include "platform/d3d12/d3d12.h"

namespace Brask::Overlay {

// The record behind a texture handle.
struct TextureRecord {
  static constexpr std::uint32_t kNone = 0xffffffffu;
  // Placed textures live in a shared texture heap; -1 for a committed one.
  std::int32_t heap_index = -1;
  D3D12MA::VirtualAllocation heap_allocation{0};
  std::uint64_t heap_offset = 0;
  std::uint64_t size = 0;
  std::uint32_t descriptor_offset = kNone;
  std::uint32_t descriptor_node = kNone;
  ID3D12Resource* placed = nullptr;          // a placed texture's resource
  D3D12MA::Allocation* allocation = nullptr;  // a committed texture's owner
  std::int32_t width = 0;
  std::int32_t height = 0;

  ID3D12Resource* resource() const { return placed ? placed : allocation ? allocation->GetResource() : nullptr; }
};

struct RenderTarget {
  static constexpr std::uint32_t kNoSlot = 0xffffffffu;
  bool colour = true;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t index = -1;
  TextureRecord* texture = nullptr;
  RenderTarget* depth_stencil = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE view{0};
  std::uint32_t view_slot = kNoSlot;
};

class RenderTargetFactory {
 public:
  virtual ~RenderTargetFactory() = default;
  // Makes the texture, its shader view and the target's render-target or
  // depth-stencil view; false, holding nothing, when any of them cannot be had.
  virtual bool create_render_target(RenderTarget& target, std::int32_t width, std::int32_t height,
                                    std::uint32_t samples, bool depth) = 0;
  // Gives back the view slot at once and the texture once no frame reads it.
  virtual void free_render_target(RenderTarget& target) = 0;
  // Clears a new colour target to (0, 0, 0, 0) on the frame's list.
  virtual void clear_render_target(const RenderTarget& target) = 0;
};

class LayerTargetStack {
 public:
  static constexpr std::size_t kPostprocessTargets = 4;

  void initialize(RenderTargetFactory* factory, std::uint32_t samples);
  // A new size releases every target; they are made again on demand.
  void set_size(std::int32_t width, std::int32_t height);
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::uint32_t samples() const { return samples_; }

  bool create_target(RenderTarget& target, std::int32_t width, std::int32_t height, std::uint32_t samples, bool depth);
  // The index of the layer made current, or -1 when its target (or the shared
  // depth-stencil target) cannot be made: then nothing is pushed.
  std::int32_t push_layer();
  void pop_layer();
  // Created on first use; -1 index and no texture when it cannot be made.
  RenderTarget& postprocess_target(std::size_t index);
  // Exchanges two postprocess records, so a filter's result becomes the next one's input.
  void swap_postprocess(std::size_t a, std::size_t b);
  RenderTarget& layer(std::int32_t index);
  RenderTarget& top() { return layer(layer_count_ - 1); }
  RenderTarget& depth_stencil() { return depth_; }
  std::int32_t layer_count() const { return layer_count_; }
  std::size_t layers_built() const { return layers_.size(); }
  void release_targets();
  void release_target(RenderTarget& target);

 private:
  RenderTargetFactory* factory_ = nullptr;
  std::uint32_t samples_ = 1;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t layer_count_ = 0;
  RenderTarget depth_{false};
  // Layers point at depth_, so they are held by pointer and never move.
  std::vector<std::unique_ptr<RenderTarget>> layers_;
  RenderTarget postprocess_[kPostprocessTargets];
};

}  // namespace Brask::Overlay
