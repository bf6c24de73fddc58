#include "client/overlay/layer_target_stack.h"

#include <stdexcept>
#include <utility>

namespace Brask::Overlay {

void LayerTargetStack::initialize(RenderTargetFactory* factory, std::uint32_t samples) {
  factory_ = factory;
  samples_ = samples < 1 ? 1 : samples;
}

void LayerTargetStack::set_size(std::int32_t width, std::int32_t height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  release_targets();
}

bool LayerTargetStack::create_target(RenderTarget& target, std::int32_t width, std::int32_t height,
                                     std::uint32_t samples, bool depth) {
  if (!factory_) return false;
  target.colour = !depth;
  target.width = width;
  target.height = height;
  if (!factory_->create_render_target(target, width, height, samples, depth)) return false;
  if (target.colour) factory_->clear_render_target(target);
  return true;
}

std::int32_t LayerTargetStack::push_layer() {
  if (static_cast<std::size_t>(layer_count_) == layers_.size()) {
    if (!depth_.texture && !create_target(depth_, width_, height_, samples_, true)) return -1;
    auto layer = std::make_unique<RenderTarget>();
    if (!create_target(*layer, width_, height_, samples_, false)) return -1;
    layer->index = static_cast<std::int32_t>(layers_.size());
    layer->depth_stencil = &depth_;
    layers_.push_back(std::move(layer));
  }
  return layer_count_++;
}

void LayerTargetStack::pop_layer() {
  if (layer_count_ < 1) throw std::logic_error("DirectX-12: layer stack popped while empty");
  --layer_count_;
}

RenderTarget& LayerTargetStack::postprocess_target(std::size_t index) {
  if (index >= kPostprocessTargets) throw std::logic_error("DirectX-12: postprocess target index out of range");
  RenderTarget& target = postprocess_[index];
  if (!target.texture && create_target(target, width_, height_, 1, false)) target.index = static_cast<std::int32_t>(index);
  return target;
}

void LayerTargetStack::swap_postprocess(std::size_t a, std::size_t b) {
  if (a >= kPostprocessTargets || b >= kPostprocessTargets)
    throw std::logic_error("DirectX-12: postprocess target index out of range");
  std::swap(postprocess_[a], postprocess_[b]);
  if (postprocess_[a].texture) postprocess_[a].index = static_cast<std::int32_t>(a);
  if (postprocess_[b].texture) postprocess_[b].index = static_cast<std::int32_t>(b);
}

RenderTarget& LayerTargetStack::layer(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= layers_.size())
    throw std::logic_error("DirectX-12: layer index out of range");
  return *layers_[static_cast<std::size_t>(index)];
}

void LayerTargetStack::release_target(RenderTarget& target) {
  if (factory_ && (target.texture || target.view_slot != RenderTarget::kNoSlot)) factory_->free_render_target(target);
  target.texture = nullptr;
  target.view = {0};
  target.view_slot = RenderTarget::kNoSlot;
  target.index = -1;
}

void LayerTargetStack::release_targets() {
  release_target(depth_);
  for (auto& layer : layers_) release_target(*layer);
  layers_.clear();
  layer_count_ = 0;
  for (RenderTarget& target : postprocess_) release_target(target);
}

}  // namespace Brask::Overlay
