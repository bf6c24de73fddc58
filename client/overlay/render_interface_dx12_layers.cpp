// Layers, clip masks, filters and gradient shaders of the Direct3D 12 renderer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/overlay/render_interface_dx12.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/log.h"
#include "platform/rmlui/system_interface.h"

namespace Brask::Overlay {

namespace {

// Layer and postprocess colour targets rest in this state between operations. A pass that samples
// one moves it to kShaderRead and back again, and each transition names the old state outright, so
// a path that leaves a target in another state breaks the next barrier on it.
constexpr D3D12_RESOURCE_STATES kTarget = D3D12_RESOURCE_STATE_RENDER_TARGET;
constexpr D3D12_RESOURCE_STATES kShaderRead = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;

// Packs the values as consecutive 4-byte floats from a byte offset on. Nothing is checked here:
// offset plus four times the count must stay within kConstantSlotSize.
void write_floats(std::uint8_t* slot, std::size_t offset, std::initializer_list<float> values) {
  std::size_t i = 0;
  for (float v : values) {
    std::memcpy(slot + offset + 4 * i, &v, 4);
    ++i;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers

void RenderInterface_DX12::bind_alone(RenderTarget& target) { list_->OMSetRenderTargets(1, &target.view, 0, nullptr); }

void RenderInterface_DX12::bind_program(PipelineProgram id) { use_program(id); }

// Points a root parameter at the target's shader view; descriptor_offset is added as bytes to the
// start of the heap. The target must have a texture, and must be in kShaderRead by the time of the
// draw.
void RenderInterface_DX12::bind_view(std::uint32_t parameter, const RenderTarget& target) {
  list_->SetGraphicsRootDescriptorTable(
      parameter, {shader_views_->GetGPUDescriptorHandleForHeapStart().ptr + target.texture->descriptor_offset});
}

void RenderInterface_DX12::set_viewport_rect(float x, float y, float width, float height) {
  const D3D12_VIEWPORT viewport{x, y, width, height, 0, 1};
  list_->RSSetViewports(1, &viewport);
}

// Flipping mirrors the rectangle about the viewport height: at height 100, {10, 20, 50, 60}
// becomes {10, 40, 50, 80}, and flipping again gives the first one back. Clamping comes last, so a
// rectangle wholly outside the viewport ends up empty.
void RenderInterface_DX12::apply_scissor(std::array<std::int32_t, 4> rect, bool flip) {
  if (flip) rect = {rect[0], viewport_height_ - rect[3], rect[2], viewport_height_ - rect[1]};
  const D3D12_RECT r{std::clamp(rect[0], 0, viewport_width_), std::clamp(rect[1], 0, viewport_height_),
                     std::clamp(rect[2], 0, viewport_width_), std::clamp(rect[3], 0, viewport_height_)};
  set_scissor_rect(r);
}

// Takes a constant slot of the current frame and zeroes it, so that values from an earlier use
// cannot reach a shader that reads more than the caller writes. Returns null when no slot can be
// had; callers then leave out the draw that needed it.
RenderInterface_DX12::ConstantSlot* RenderInterface_DX12::fill_slot() {
  ConstantSlot* slot = acquire_constant_buffer();
  if (!slot) return nullptr;
  std::memset(slot->data(), 0, kConstantSlotSize);
  written_constants_.push_back(slot->data());
  return slot;
}

// Hands a slot to the next RenderGeometry call of this record. Which root parameters it goes to
// depends on current_program_, so the program has to be bound first. Parameter 0 is left to the
// sampled view; Blur takes the same slot at 1 and 2. A null slot clears the attachment.
void RenderInterface_DX12::attach_slot(GeometryRecord* geometry, ConstantSlot* slot) {
  geometry->own_slot = slot;
  geometry->root_parameters = {kUnset, kUnset, kUnset};
  if (!slot) return;
  switch (current_program_) {
    case PipelineProgram::ColorMatrix:
    case PipelineProgram::DropShadow: geometry->root_parameters = {1, kUnset, kUnset}; break;
    case PipelineProgram::Blur: geometry->root_parameters = {1, 2, kUnset}; break;
    default: break;
  }
}

// Draws with whatever program, target and views the caller has bound; the texture argument -2 says
// that the view is already in place. The quad's record is shared by all such draws, so the slot is
// taken off again, or the next draw without constants would still carry it.
void RenderInterface_DX12::draw_fullscreen_quad(ConstantSlot* slot) {
  attach_slot(fullscreen_quad_, slot);
  RenderGeometry(reinterpret_cast<Rml::CompiledGeometryHandle>(fullscreen_quad_), {0, 0},
                 static_cast<Rml::TextureHandle>(-2));
  attach_slot(fullscreen_quad_, nullptr);
}

// Like draw_fullscreen_quad, but with texture coordinates that are first scaled and then shifted.
// This needs vertices of its own, compiled for one draw. Releasing them straight away is fine
// because the release waits for the frame's fence. If the geometry cannot be made, nothing is
// drawn.
void RenderInterface_DX12::draw_fullscreen_quad_mapped(Rml::Vector2f offset, Rml::Vector2f scale, ConstantSlot* slot) {
  const Rml::ColourbPremultiplied black{0, 0, 0, 255};
  Rml::Vertex quad[4] = {{{-1, -1}, black, {0, 0}}, {{1, -1}, black, {1, 0}}, {{1, 1}, black, {1, 1}},
                         {{-1, 1}, black, {0, 1}}};
  const int indices[6] = {0, 3, 1, 1, 3, 2};
  if (offset.x != 0 || offset.y != 0 || scale.x != 1 || scale.y != 1)
    for (Rml::Vertex& v : quad) v.tex_coord = {scale.x * v.tex_coord.x + offset.x, scale.y * v.tex_coord.y + offset.y};
  const Rml::CompiledGeometryHandle geometry = CompileGeometry(quad, indices);
  if (!geometry) return;
  attach_slot(reinterpret_cast<GeometryRecord*>(geometry), slot);
  RenderGeometry(geometry, {0, 0}, static_cast<Rml::TextureHandle>(-2));
  attach_slot(reinterpret_cast<GeometryRecord*>(geometry), nullptr);
  ReleaseGeometry(geometry);
}

// Copies a layer's colour into postprocess target 0, where the filters, the composite and the save
// functions read it. The layer keeps its contents, and both resources end in the render-target
// state. Without either texture nothing happens.
void RenderInterface_DX12::blit_layer_to_postprocess(std::int32_t index) {
  RenderTarget& layer = layers_.layer(index);
  RenderTarget& post = layers_.postprocess_target(0);
  if (!layer.texture || !post.texture) return;
  copy_layer_into(layer.texture->resource(), post.texture->resource(), kTarget);
}

void RenderInterface_DX12::copy_layer_into(ID3D12Resource* from, ID3D12Resource* to,
                                           D3D12_RESOURCE_STATES to_after) {
  // A multisampled layer cannot go through CopyResource into a single-sample target, so it is
  // resolved instead. Either way both resources must arrive in the render-target state; the source
  // returns to it and the destination goes to to_after.
  if (msaa_enabled_) {
    transition(from, kTarget, D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    transition(to, kTarget, D3D12_RESOURCE_STATE_RESOLVE_DEST);
    list_->ResolveSubresource(to, 0, from, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    transition(from, D3D12_RESOURCE_STATE_RESOLVE_SOURCE, kTarget);
    transition(to, D3D12_RESOURCE_STATE_RESOLVE_DEST, to_after);
  } else {
    transition(from, kTarget, D3D12_RESOURCE_STATE_COPY_SOURCE);
    transition(to, kTarget, D3D12_RESOURCE_STATE_COPY_DEST);
    list_->CopyResource(to, from);
    transition(from, D3D12_RESOURCE_STATE_COPY_SOURCE, kTarget);
    transition(to, D3D12_RESOURCE_STATE_COPY_DEST, to_after);
  }
}

// Draws the pixel rectangle s of the source over rectangle d of the destination, scaling as needed
// and without blending. Both are x0, y0, x1, y1, and corners pair up by index, so giving d its y
// values in reverse order mirrors the image. The source must already be in kShaderRead. Viewport,
// program and render target are changed and left so; the caller's scissor still applies.
void RenderInterface_DX12::draw_target_region(RenderTarget& source, RenderTarget& destination,
                                              std::array<std::int32_t, 4> s, std::array<std::int32_t, 4> d) {
  if (!source.texture || !destination.texture) return;
  set_viewport_rect(0, 0, static_cast<float>(destination.width), static_cast<float>(destination.height));
  bind_program(PipelineProgram::PassthroughNoBlend);
  bind_alone(destination);
  bind_view(0, source);
  const float dw = static_cast<float>(destination.width), dh = static_cast<float>(destination.height);
  const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
  // Turns pixels into clip space with y pointing up: in a 200 by 100 destination, (50, 25) becomes
  // (-0.5, 0.5).
  auto position = [&](std::int32_t x, std::int32_t y) {
    return Rml::Vector2f{2.0f * static_cast<float>(x) / dw - 1.0f, 1.0f - 2.0f * static_cast<float>(y) / dh};
  };
  auto uv = [&](std::int32_t x, std::int32_t y) {
    return Rml::Vector2f{static_cast<float>(x) / sw, static_cast<float>(y) / sh};
  };
  const Rml::ColourbPremultiplied black{0, 0, 0, 255};
  const Rml::Vertex quad[4] = {{position(d[0], d[3]), black, uv(s[0], s[3])},
                               {position(d[2], d[3]), black, uv(s[2], s[3])},
                               {position(d[2], d[1]), black, uv(s[2], s[1])},
                               {position(d[0], d[1]), black, uv(s[0], s[1])}};
  const int indices[6] = {0, 3, 1, 1, 3, 2};
  const Rml::CompiledGeometryHandle geometry = CompileGeometry(quad, indices);
  RenderGeometry(geometry, {0, 0}, static_cast<Rml::TextureHandle>(-2));
  ReleaseGeometry(geometry);
}

// ---------------------------------------------------------------- layers

Rml::LayerHandle RenderInterface_DX12::PushLayer() {
  // Each push leaves one flag in push_failed_, even outside a frame, so that the matching PopLayer
  // knows whether there is a layer to remove.
  if (!frame_open_ || !base_layer_ok_) {
    push_failed_.push_back(true);
    return 0;
  }
  const std::int32_t index = layers_.push_layer();
  if (index < 0) {
    Rml::Log::Message(Rml::Log::LT_WARNING,
                      "DirectX-12: no layer could be made; the element is drawn unfiltered into the layer below.");
    push_failed_.push_back(true);
    // The handle of the topmost existing layer, into which the element is then drawn directly.
    return static_cast<Rml::LayerHandle>(layers_.layer_count() - 1);
  }
  push_failed_.push_back(false);
  RenderTarget& layer = layers_.layer(index);
  bind_layer(layer);
  const float transparent[4] = {0, 0, 0, 0};
  // Clears only the colour, so that the layer holds nothing but what is drawn after this push; a
  // clip mask in the depth-stencil is left alone.
  list_->ClearRenderTargetView(layer.view, transparent, 0, nullptr);
  return static_cast<Rml::LayerHandle>(index);
}

// Takes back the flag of the matching push. A failed push made no layer, and popping here would
// remove its parent's. The base layer is never popped: the frame still needs it at its end.
// Afterwards drawing continues in the layer below.
void RenderInterface_DX12::PopLayer() {
  if (push_failed_.empty()) return;
  const bool failed = push_failed_.back();
  push_failed_.pop_back();
  if (failed || layers_.layer_count() < 2) return;
  layers_.pop_layer();
  bind_layer(layers_.top());
}

// Copies the source layer into postprocess target 0, lets the filters work on the postprocess
// targets, then draws the result into the destination. The source layer itself is not altered. A
// failed push or a missing target leaves the destination as it was.
void RenderInterface_DX12::CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination,
                                           Rml::BlendMode blend_mode, Rml::Span<const Rml::CompiledFilterHandle> filters) {
  if (!frame_open_ || !base_layer_ok_) return;
  // The matching push made nothing: the element already drew into the layer below.
  if (!push_failed_.empty() && push_failed_.back()) return;
  RenderTarget& post = layers_.postprocess_target(0);
  if (!post.texture) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: no postprocess target; the layer is not composed.");
    return;
  }
  blit_layer_to_postprocess(static_cast<std::int32_t>(source));
  // No wait for the GPU here: the filters' temporaries are released into the
  // frame, which frees them after its fence, so a frame stays one submission.
  render_filters(filters);
  RenderTarget& target = layers_.layer(static_cast<std::int32_t>(destination));
  // Looked up again after the filters, since most of them swap targets 0 and 1 to leave their
  // output at index 0.
  RenderTarget& result = layers_.postprocess_target(0);
  bind_layer(target);
  // The filters may have left another viewport and scissor, so both are set before the composite
  // draw.
  set_viewport_rect(0, 0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_));
  if (scissor_enabled_)
    apply_scissor(scissor_, false);
  else
    apply_scissor_whole_viewport();
  // Replace takes precedence over the clip mask. The stencil-tested program is used only when
  // masking is enabled and a mask has actually been drawn; otherwise the layer is blended without
  // a test.
  if (blend_mode == Rml::BlendMode::Replace)
    bind_program(PipelineProgram::LayerCompositeReplace);
  else if (clip_mask_enabled_ && mask_present_)
    bind_program(PipelineProgram::LayerCompositeStencilTest);
  else
    bind_program(PipelineProgram::LayerComposite);
  list_->OMSetStencilRef(clip_mask_enabled_ ? stencil_ref_ : 0);
  transition(result.texture->resource(), kTarget, kShaderRead);
  bind_view(0, result);
  draw_fullscreen_quad(nullptr);
  transition(result.texture->resource(), kShaderRead, kTarget);
  // The next draw picks its program again.
  current_program_ = PipelineProgram::None;
  // The destination need not be the topmost layer, but the next draws belong to the topmost one.
  if (static_cast<std::int32_t>(destination) != layers_.layer_count() - 1) bind_layer(layers_.top());
}

// Saves the scissor region of the topmost layer as a new texture. The layer goes to postprocess
// target 0, its region is drawn into the top-left corner of target 1, and that corner is copied
// into the texture. The size comes from scissor_ even when the scissor is switched off, so a
// region must have been set: {10, 20, 110, 70} gives 100 by 50.
Rml::TextureHandle RenderInterface_DX12::SaveLayerAsTexture() {
  if (!frame_open_ || !base_layer_ok_) return 0;
  const auto [x0, y0, x1, y1] = scissor_;
  const std::int32_t w = x1 - x0, h = y1 - y0;
  const Rml::TextureHandle texture = reinterpret_cast<Rml::TextureHandle>(create_texture(w, h, nullptr, 0));
  if (!texture) return 0;
  RenderTarget& post0 = layers_.postprocess_target(0);
  RenderTarget& post1 = layers_.postprocess_target(1);
  if (!post0.texture || !post1.texture) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: no postprocess target; the layer is not saved.");
    // The texture was made first, so it has to be given back on this path.
    ReleaseTexture(texture);
    return 0;
  }
  const bool scissor_was = scissor_enabled_;
  blit_layer_to_postprocess(layers_.layer_count() - 1);
  // The region is redrawn at the origin of target 1, where the layer's own scissor could cut it
  // off. The old flag is put back below, once the copy is recorded.
  EnableScissorRegion(false);
  transition(post0.texture->resource(), kTarget, kShaderRead);
  // For the region {10, 20, 110, 70} in a target 100 high, the source is {10, 30, 110, 80} and the
  // destination {0, 50, 100, 0}: source y 30 meets destination y 50, and 80 meets 0.
  draw_target_region(post0, post1, {x0, post0.height - y1, x1, post0.height - y0}, {0, h, w, 0});
  transition(post0.texture->resource(), kShaderRead, kTarget);
  auto* record = reinterpret_cast<TextureRecord*>(texture);
  transition(post1.texture->resource(), kTarget, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The texture was created without pixels and is still in the common state. It ends in
  // kShaderRead, ready to be sampled by later draws in this frame.
  transition(record->resource(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = record->resource();
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  to.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = post1.texture->resource();
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  from.SubresourceIndex = 0;
  // Left, top, front, right, bottom, back: just the w by h corner that was drawn above, one slice
  // deep.
  const D3D12_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(h), 1};
  list_->CopyTextureRegion(&to, 0, 0, 0, &from, &box);
  transition(post1.texture->resource(), D3D12_RESOURCE_STATE_COPY_SOURCE, kTarget);
  transition(record->resource(), D3D12_RESOURCE_STATE_COPY_DEST, kShaderRead);
  scissor_enabled_ = scissor_was;
  if (scissor_was)
    apply_scissor(scissor_, false);
  else
    apply_scissor_whole_viewport();
  set_viewport_rect(0, 0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_));
  bind_layer(layers_.top());
  current_program_ = PipelineProgram::None;
  return texture;
}

// Draws the topmost layer into postprocess target 3 and returns a filter that refers to it. The
// record holds no pixels, so the image lasts only until the next call overwrites target 3; a mask
// has to be used before another is saved.
Rml::CompiledFilterHandle RenderInterface_DX12::SaveLayerAsMaskImage() {
  if (!frame_open_ || !base_layer_ok_) return 0;
  RenderTarget& post0 = layers_.postprocess_target(0);
  RenderTarget& mask = layers_.postprocess_target(3);
  if (!post0.texture || !mask.texture) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: no postprocess target; the mask image is not saved.");
    return 0;
  }
  blit_layer_to_postprocess(layers_.layer_count() - 1);
  transition(post0.texture->resource(), kTarget, kShaderRead);
  bind_program(PipelineProgram::PassthroughNoBlend);
  bind_alone(mask);
  bind_view(0, post0);
  set_viewport_rect(0, 0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_));
  // Target 3 is not cleared first. The unblended quad has to cover the whole viewport, or parts of
  // an older mask would remain.
  apply_scissor_whole_viewport();
  draw_fullscreen_quad(nullptr);
  transition(post0.texture->resource(), kShaderRead, kTarget);
  if (scissor_enabled_) apply_scissor(scissor_, false);
  bind_layer(layers_.top());
  current_program_ = PipelineProgram::None;
  auto record = std::make_unique<FilterRecord>();
  record->type = FilterKind::MaskImage;
  record->color_matrix.fill(0);
  return reinterpret_cast<Rml::CompiledFilterHandle>(record.release());
}

// ---------------------------------------------------------------- clip masks

void RenderInterface_DX12::EnableClipMask(bool enable) {
  // The flag is kept outside a frame too, but the stencil reference is recorded only while the
  // command list is open.
  clip_mask_enabled_ = enable;
  if (frame_open_) list_->OMSetStencilRef(enable ? stencil_ref_ : 0);
}

// Draws the geometry's shape into the stencil buffer and sets the value that later draws are
// tested against. With no geometry it returns before touching anything, so an existing mask stays
// in force.
void RenderInterface_DX12::RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry,
                                            Rml::Vector2f translation) {
  if (!frame_open_ || !base_layer_ok_ || !geometry) return;
  RenderTarget& depth = layers_.depth_stencil();
  if (!depth.texture) return;
  // Set and SetInverse begin a new mask from stencil 0; Intersect builds on what is already there
  // and must not clear it.
  if (operation == Rml::ClipMaskOperation::Set || operation == Rml::ClipMaskOperation::SetInverse)
    list_->ClearDepthStencilView(depth.view, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
  // clip_operation_ steers the program choice inside RenderGeometry, and stencil_ref_ is the value
  // for the draws that follow. A Set followed by an Intersect takes it from 1 to 2; SetInverse
  // uses 0, the cleared value, so that pixels outside the shape pass.
  switch (operation) {
    case Rml::ClipMaskOperation::Set:
      clip_operation_ = 0;
      stencil_ref_ = 1;
      break;
    case Rml::ClipMaskOperation::SetInverse:
      clip_operation_ = 1;
      stencil_ref_ = 0;
      break;
    case Rml::ClipMaskOperation::Intersect:
      clip_operation_ = 2;
      stencil_ref_ += 1;
      break;
  }
  // The mask is drawn with the stencil-only programs even if RmlUi has not
  // enabled it yet: any other program would draw the mask's colour.
  const bool enabled = clip_mask_enabled_;
  clip_mask_enabled_ = true;
  // The mask draw itself runs with reference 1; the value for ordinary draws is put in place at
  // the end.
  list_->OMSetStencilRef(1);
  RenderGeometry(geometry, translation, 0);
  clip_mask_enabled_ = enabled;
  mask_present_ = true;
  // Back to no operation, so that the next ordinary draw does not pick a mask-writing program.
  clip_operation_ = -1;
  list_->OMSetStencilRef(clip_mask_enabled_ ? stencil_ref_ : 0);
}

// ---------------------------------------------------------------- filters

Rml::CompiledFilterHandle RenderInterface_DX12::CompileFilter(const Rml::String& name,
                                                              const Rml::Dictionary& parameters) {
  // Ownership passes to the handle and ends in ReleaseFilter. A null record gives the handle 0,
  // which render_filters skips.
  return reinterpret_cast<Rml::CompiledFilterHandle>(compile_filter(name, parameters).release());
}

void RenderInterface_DX12::ReleaseFilter(Rml::CompiledFilterHandle filter) {
  delete reinterpret_cast<FilterRecord*>(filter);
}

// Runs the filters in order on postprocess target 0. Most read target 0, draw into target 1 and
// swap the two; blur writes its result back into target 0. Either way the next filter finds its
// input at index 0, and so does CompositeLayers. A filter whose targets are missing is skipped
// with a warning and the image passes on unchanged.
void RenderInterface_DX12::render_filters(Rml::Span<const Rml::CompiledFilterHandle> filters) {
  if (filters.empty()) return;
  const float width = static_cast<float>(viewport_width_), height = static_cast<float>(viewport_height_);
  // The region filters work in: the scissor when it is on, else the whole layer.
  const std::array<std::int32_t, 4> region =
      scissor_enabled_ ? scissor_ : std::array<std::int32_t, 4>{0, 0, viewport_width_, viewport_height_};
  // The same region with y mirrored, as render_blur expects it: {10, 20, 50, 60} at height 100
  // becomes {10, 40, 50, 80}. Its flipped scissor calls turn this back.
  const std::array<std::int32_t, 4> region_up = {region[0], viewport_height_ - region[3], region[2],
                                                 viewport_height_ - region[1]};
  const float transparent[4] = {0, 0, 0, 0};
  auto need = [&](std::initializer_list<std::size_t> indices) {
    for (std::size_t i : indices)
      if (!layers_.postprocess_target(i).texture) {
        Rml::Log::Message(Rml::Log::LT_WARNING, "DirectX-12: postprocess target %zu is missing; a filter is skipped.", i);
        return false;
      }
    return true;
  };
  for (Rml::CompiledFilterHandle handle : filters) {
    const auto* filter = reinterpret_cast<const FilterRecord*>(handle);
    if (!filter) continue;
    const auto type = static_cast<std::uint32_t>(filter->type);
    // The kind is checked as a plain number before the switch, and a bad one costs only its own
    // filter, not the rest of the chain.
    if (type > 5) {
      Rml::Log::Message(Rml::Log::LT_WARNING, "Unknown render filter: %d", static_cast<int>(type));
      continue;
    }
    if (filter->type == FilterKind::Invalid) {
      Rml::Log::Message(Rml::Log::LT_WARNING, "Invalid (Unhandled) render filter: %d", static_cast<int>(type));
      continue;
    }
    set_viewport_rect(0, 0, width, height);
    switch (filter->type) {
      case FilterKind::Opacity: {
        if (!need({0, 1})) break;
        RenderTarget& source = layers_.postprocess_target(0);
        RenderTarget& target = layers_.postprocess_target(1);
        bind_alone(target);
        list_->ClearRenderTargetView(target.view, transparent, 0, nullptr);
        // Alpha gets the same factor as the colours because they are premultiplied: at 0.5, (0.8,
        // 0.4, 0, 0.8) becomes (0.4, 0.2, 0, 0.4).
        const float factor[4] = {filter->value, filter->value, filter->value, filter->value};
        list_->OMSetBlendFactor(factor);
        bind_program(PipelineProgram::PassthroughBlendFactor);
        transition(source.texture->resource(), kTarget, kShaderRead);
        bind_view(0, source);
        draw_fullscreen_quad(nullptr);
        transition(source.texture->resource(), kShaderRead, kTarget);
        layers_.swap_postprocess(0, 1);
        break;
      }
      case FilterKind::Blur:
        if (!need({0, 1})) break;
        // No swap here: the blurred image ends in the first target passed in.
        render_blur(filter->sigma, layers_.postprocess_target(0), layers_.postprocess_target(1), region_up);
        break;
      // Draws a shifted, tinted copy into target 1, blurs it there if asked to, and draws the
      // untouched source over it. Without a constant slot the shadow is left out but the source is
      // still drawn.
      case FilterKind::DropShadow: {
        if (!need({0, 1})) break;
        RenderTarget& source = layers_.postprocess_target(0);
        RenderTarget& target = layers_.postprocess_target(1);
        bind_program(PipelineProgram::DropShadow);
        bind_alone(target);
        list_->ClearRenderTargetView(target.view, transparent, 0, nullptr);
        transition(source.texture->resource(), kTarget, kShaderRead);
        bind_view(0, source);
        ConstantSlot* slot = fill_slot();
        if (slot) {
          const float w0 = static_cast<float>(source.width), h0 = static_cast<float>(source.height);
          const float k = 1.0f / 255.0f;
          // First the region's bounds in texture coordinates, half a texel inside each edge so
          // that they fall on texel centres: x from 10 to 50 in a width of 200 gives 0.0525 and
          // 0.2475. The shadow colour follows, scaled from 0..255 to 0..1.
          write_floats(slot->data(), 0,
                       {(static_cast<float>(region[0]) + 0.5f) / w0, (static_cast<float>(region[1]) + 0.5f) / h0,
                        (static_cast<float>(region[2]) - 0.5f) / w0, (static_cast<float>(region[3]) - 0.5f) / h0,
                        filter->color.red * k, filter->color.green * k, filter->color.blue * k, filter->color.alpha * k});
          // The coordinates move against the shadow: an offset of 10 pixels at width 200 gives
          // -0.05, so each pixel samples 10 pixels further left and the shadow appears to the
          // right.
          draw_fullscreen_quad_mapped({-filter->offset.x / width, filter->offset.y / height}, {1, 1}, slot);
        }
        // Target 2 is scratch space, since target 0 still holds the source and stays readable
        // throughout. If it is missing, the shadow stays sharp.
        if (filter->sigma >= 0.5f && need({2}))
          render_blur(filter->sigma, target, layers_.postprocess_target(2), region_up);
        // The blur binds its own program, target and view, so all three are set again for the
        // source.
        bind_program(PipelineProgram::PassthroughPostprocess);
        bind_alone(target);
        bind_view(0, source);
        draw_fullscreen_quad(nullptr);
        transition(source.texture->resource(), kShaderRead, kTarget);
        layers_.swap_postprocess(0, 1);
        break;
      }
      case FilterKind::ColorMatrix: {
        if (!need({0, 1})) break;
        RenderTarget& source = layers_.postprocess_target(0);
        RenderTarget& target = layers_.postprocess_target(1);
        bind_program(PipelineProgram::ColorMatrix);
        bind_alone(target);
        list_->ClearRenderTargetView(target.view, transparent, 0, nullptr);
        transition(source.texture->resource(), kTarget, kShaderRead);
        bind_view(0, source);
        ConstantSlot* slot = fill_slot();
        if (slot) {
          // A copy, because the filter record is const and may be used again. A NaN or infinity in
          // the matrix would spread to every pixel it touches, so such entries become 0.
          std::array<float, 16> m = filter->color_matrix;
          for (float& x : m)
            if (!std::isfinite(x)) x = 0;
          std::memcpy(slot->data(), m.data(), sizeof m);
          draw_fullscreen_quad(slot);
        }
        transition(source.texture->resource(), kShaderRead, kTarget);
        layers_.swap_postprocess(0, 1);
        break;
      }
      case FilterKind::MaskImage: {
        if (!need({0, 1, 3})) break;
        RenderTarget& source = layers_.postprocess_target(0);
        RenderTarget& mask = layers_.postprocess_target(3);
        RenderTarget& target = layers_.postprocess_target(1);
        bind_program(PipelineProgram::BlendMask);
        // The mask is read at parameter 1 next to the source at 0. It goes back to the
        // render-target state afterwards, which SaveLayerAsMaskImage relies on when it draws the
        // next mask.
        transition(mask.texture->resource(), kTarget, kShaderRead);
        transition(source.texture->resource(), kTarget, kShaderRead);
        bind_alone(target);
        list_->ClearRenderTargetView(target.view, transparent, 0, nullptr);
        bind_view(0, source);
        bind_view(1, mask);
        draw_fullscreen_quad(nullptr);
        transition(mask.texture->resource(), kShaderRead, kTarget);
        transition(source.texture->resource(), kShaderRead, kTarget);
        layers_.swap_postprocess(0, 1);
        break;
      }
      default: break;
    }
  }
  set_viewport_rect(0, 0, width, height);
  if (scissor_enabled_)
    apply_scissor(scissor_, false);
  else
    apply_scissor_whole_viewport();
}

// Blurs source in place, using temporary as scratch. The image is halved passes.level times,
// blurred along one axis and then the other at that size, and scaled back up over the original
// rectangle. Both targets must start in the render-target state and end in it. rect is given with
// y mirrored.
void RenderInterface_DX12::render_blur(float sigma, RenderTarget& source, RenderTarget& temporary,
                                       std::array<std::int32_t, 4> rect) {
  const BlurPasses passes = blur_passes(sigma);
  if (passes.sigma <= 0 || !source.texture || !temporary.texture) return;
  const std::array<std::int32_t, 4> original = rect;
  const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
  bind_program(PipelineProgram::PassthroughNoBlend);
  apply_scissor(rect, true);
  // A viewport of half the size, so each full-quad draw below shrinks the image by two in both
  // directions.
  set_viewport_rect(0, sh / 2, sw / 2, sh / 2);
  // For an odd size the coordinates stop one texel short: a width of 101 gives 1 - 1/101, about
  // 0.990, so the range ends at 100/101.
  const Rml::Vector2f scale{source.width % 2 ? 1.0f - 1.0f / sw : 1.0f, source.height % 2 ? 1.0f - 1.0f / sh : 1.0f};
  for (int i = 0; i < passes.level; ++i) {
    // Starts round up and ends round down, so the rectangle does not take in half-covered pixels:
    // {10, 21, 51, 60} becomes {5, 11, 25, 30}. A very narrow one can cross over: 5..6 gives 3..3
    // and then 2..1, which the next two lines turn into the empty 2..2.
    rect = {(rect[0] + 1) / 2, (rect[1] + 1) / 2, rect[2] / 2, rect[3] / 2};
    rect[2] = std::max(rect[2], rect[0]);
    rect[3] = std::max(rect[3], rect[1]);
    // The targets trade roles at each level. After an odd number of levels the image is in
    // temporary, after an even number in source.
    RenderTarget& from = i % 2 == 0 ? source : temporary;
    RenderTarget& to = i % 2 == 0 ? temporary : source;
    bind_alone(to);
    transition(from.texture->resource(), kTarget, kShaderRead);
    bind_view(0, from);
    apply_scissor(rect, true);
    draw_fullscreen_quad_mapped({0, 0}, scale, nullptr);
    transition(from.texture->resource(), kShaderRead, kTarget);
  }
  set_viewport_rect(0, 0, sw, sh);
  bool source_read = false;
  // The vertical pass reads from temporary, so after an even number of levels, zero included, the
  // image is copied there first. source_read remembers that source must return to the
  // render-target state before it is drawn into.
  if (passes.level % 2 == 0) {
    bind_alone(temporary);
    transition(source.texture->resource(), kTarget, kShaderRead);
    source_read = true;
    bind_view(0, source);
    draw_fullscreen_quad(nullptr);
  }
  bind_program(PipelineProgram::Blur);
  const std::array<float, 4> weights = blur_weights(passes.sigma);
  // Bounds of the shrunken rectangle, again half a texel inside, for the blur to stay within the
  // image.
  const float tex_min[2] = {(static_cast<float>(rect[0]) + 0.5f) / sw, (static_cast<float>(rect[1]) + 0.5f) / sh};
  const float tex_max[2] = {(static_cast<float>(rect[2]) - 0.5f) / sw, (static_cast<float>(rect[3]) - 0.5f) / sh};
  // Each pass gets a slot of its own. The GPU reads the constants only after the list is
  // submitted, so reusing one slot would give both passes the second step. A step of one texel is
  // set along just one axis.
  auto blur_slot = [&](float dx, float dy) {
    ConstantSlot* slot = fill_slot();
    if (slot)
      write_floats(slot->data(), kSlotTexelOffset,
                   {dx, dy, weights[0], weights[1], weights[2], weights[3], tex_min[0], tex_min[1], tex_max[0], tex_max[1]});
    return slot;
  };
  // Vertical: the temporary target into the source.
  if (source_read) transition(source.texture->resource(), kShaderRead, kTarget);
  bind_alone(source);
  transition(temporary.texture->resource(), kTarget, kShaderRead);
  bind_view(0, temporary);
  if (ConstantSlot* slot = blur_slot(0, 1.0f / sh)) draw_fullscreen_quad(slot);
  // Horizontal: the source back into the cleared temporary target.
  transition(temporary.texture->resource(), kShaderRead, kTarget);
  bind_alone(temporary);
  transition(source.texture->resource(), kTarget, kShaderRead);
  bind_view(0, source);
  const float transparent[4] = {0, 0, 0, 0};
  // Removes the input of the vertical pass, so that nothing but the final blur is left around the
  // rectangle when it is scaled up. The clear is not limited by the scissor.
  list_->ClearRenderTargetView(temporary.view, transparent, 0, nullptr);
  apply_scissor(rect, true);
  if (ConstantSlot* slot = blur_slot(1.0f / sw, 0)) draw_fullscreen_quad(slot);
  transition(temporary.texture->resource(), kTarget, kShaderRead);
  transition(source.texture->resource(), kShaderRead, kTarget);
  // The small rectangle's scissor would cut off the enlarged image, so the layer's own is restored
  // before scaling up.
  if (scissor_enabled_)
    apply_scissor(scissor_, false);
  else
    apply_scissor_whole_viewport();
  // With one level and a height of 100, the original {10, 40, 50, 80} was blurred as {5, 20, 25,
  // 40} and is drawn to {10, 60, 50, 20}, which turns the mirrored y back.
  draw_target_region(temporary, source, rect,
                     {original[0], source.height - original[1], original[2], source.height - original[3]});
  transition(temporary.texture->resource(), kShaderRead, kTarget);
  set_viewport_rect(0, 0, sw, sh);
}

// ---------------------------------------------------------------- shaders

Rml::CompiledShaderHandle RenderInterface_DX12::CompileShader(const Rml::String& name,
                                                              const Rml::Dictionary& parameters) {
  // Owned by the handle until ReleaseShader; a null record becomes 0, which RenderShader ignores.
  return reinterpret_cast<Rml::CompiledShaderHandle>(compile_shader(name, parameters).release());
}

void RenderInterface_DX12::ReleaseShader(Rml::CompiledShaderHandle shader) {
  delete reinterpret_cast<ShaderRecord*>(shader);
}

// Draws geometry with a gradient or creation shader, filling a constant slot by hand where
// RenderGeometry would fill it for ordinary draws. A record of kind None is reported, and any
// further kind is dropped silently.
void RenderInterface_DX12::RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry,
                                        Rml::Vector2f translation, Rml::TextureHandle) {
  if (!frame_open_ || !base_layer_ok_ || !shader || !geometry) return;
  const auto* record = reinterpret_cast<const ShaderRecord*>(shader);
  if (record->type == ShaderKind::None) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "Unhandled render shader %d", static_cast<int>(record->type));
    return;
  }
  if (record->type != ShaderKind::Gradient && record->type != ShaderKind::Creation) return;
  const PipelineProgram program =
      record->type == ShaderKind::Gradient ? PipelineProgram::Gradient : PipelineProgram::Creation;
  if (current_program_ != program) bind_program(program);
  ConstantSlot* slot = fill_slot();
  if (!slot) return;
  std::uint8_t* data = slot->data();
  // The transform takes bytes 0 to 63 and the translation the 8 after it, whichever shader is
  // used; the values particular to each kind come behind them.
  std::memcpy(data, transform_.data(), 64);
  write_floats(data, 64, {translation.x, translation.y});
  if (record->type == ShaderKind::Gradient) {
    write_gradient_constants(*record, data);
  } else {
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    // Time stays 0 without a system interface, and a non-finite value is also replaced by 0.
    const float time = system ? static_cast<float>(system->GetElapsedTime()) : 0.0f;
    write_floats(data, kSlotDimensionsOffset, {record->dimensions.x, record->dimensions.y, std::isfinite(time) ? time : 0.0f});
  }
  // One slot serves both root parameters, so the transform and the shader's own values come from
  // the same block.
  const D3D12_GPU_VIRTUAL_ADDRESS address = uploads_.gpu_address(slot->allocation.buffer_index) + slot->allocation.offset;
  list_->SetGraphicsRootConstantBufferView(0, address);
  list_->SetGraphicsRootConstantBufferView(1, address);
  // Goes straight to draw_geometry, so that the program and constants bound above stay in force.
  draw_geometry(*reinterpret_cast<const GeometryRecord*>(geometry));
}

}  // namespace Brask::Overlay
