/*
 * Keeps geometry and textures in maps under handles from one shared counter, and appends each draw
 * together with the scissor state of that moment. Wrong calls are noted through error and then
 * carried out as far as possible, so one mistake does not hide what follows. Errors and live
 * resources outlast a frame, while draws and clears are reset by begin_frame.
 */
#include "client/overlay/recording_renderer.h"

#include "platform/rmlui/core.h"

namespace Brask::Overlay {

RecordingRenderer::~RecordingRenderer() = default;

void RecordingRenderer::error(std::string text) { errors_.push_back(std::move(text)); }

void RecordingRenderer::set_viewport(std::int32_t width, std::int32_t height) {
  viewport_width_ = width;
  viewport_height_ = height;
}

// Turns the scissor off but keeps its last rectangle. A call inside an open frame is noted and
// still starts a new record.
void RecordingRenderer::begin_frame() {
  if (in_frame_) error("begin_frame inside a frame");
  in_frame_ = true;
  scissor_enabled_ = false;
  draws_.clear();
  clears_ = 0;
}

void RecordingRenderer::clear() {
  if (!in_frame_) error("clear outside a frame");
  ++clears_;
}

// The draws stay readable until the next begin_frame. The frame is counted even when none was
// open.
void RecordingRenderer::end_frame() {
  if (!in_frame_) error("end_frame outside a frame");
  in_frame_ = false;
  ++frames_ended_;
}

Rml::CompiledGeometryHandle RecordingRenderer::CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                                               Rml::Span<const int> indices) {
  // With 3 vertices the valid indices are 0 to 2. The loop stops at the first bad one, so a mesh
  // adds at most one error, and it is stored regardless.
  for (int index : indices) {
    if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
      error("index outside the vertices");
      break;
    }
  }
  // The counter starts at 1, which leaves 0 free to mean no texture. Values are not reused or
  // shared between the two maps, so a released handle, or a texture handle passed as geometry, is
  // found to be unknown.
  const auto handle = next_handle_++;
  geometries_[handle] = Geometry{{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
  ++geometries_compiled_;
  return handle;
}

void RecordingRenderer::RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                                       Rml::TextureHandle texture) {
  if (!in_frame_) error("RenderGeometry outside a frame");
  if (!geometries_.contains(geometry)) error("RenderGeometry with an unknown geometry");
  if (texture != 0 && !textures_.contains(texture)) error("RenderGeometry with an unknown texture");
  draws_.push_back(Draw{geometry, translation, texture, scissor_enabled_, scissor_});
}

void RecordingRenderer::ReleaseGeometry(Rml::CompiledGeometryHandle geometry) {
  if (geometries_.erase(geometry) == 0) error("ReleaseGeometry of an unknown geometry");
}

Rml::TextureHandle RecordingRenderer::LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) {
  // Only the file's existence is checked: images are not decoded here, so a
  // loaded texture reports 1 by 1.
  Rml::FileInterface* files = Rml::GetFileInterface();
  // Both failures return 0 without recording an error and leave texture_dimensions untouched.
  if (files == nullptr) return 0;
  const Rml::FileHandle file = files->Open(source);
  if (file == 0) return 0;
  files->Close(file);
  const auto handle = next_handle_++;
  texture_dimensions = {1, 1};
  textures_[handle] = Texture{texture_dimensions, {}, source};
  return handle;
}

Rml::TextureHandle RecordingRenderer::GenerateTexture(Rml::Span<const Rml::byte> source,
                                                      Rml::Vector2i source_dimensions) {
  // Four bytes per pixel, so 2 by 3 needs 24. An empty source is accepted as a texture with a size
  // but no pixels.
  const auto expected = static_cast<std::size_t>(source_dimensions.x) * static_cast<std::size_t>(source_dimensions.y) * 4;
  if (source_dimensions.x <= 0 || source_dimensions.y <= 0 || (!source.empty() && source.size() != expected)) {
    error("GenerateTexture with a wrong size");
  }
  const auto handle = next_handle_++;
  textures_[handle] = Texture{source_dimensions, {source.begin(), source.end()}, {}};
  return handle;
}

void RecordingRenderer::ReleaseTexture(Rml::TextureHandle texture) {
  // Handle 0 is not given out, so releasing it does nothing; releasing a real handle twice is an
  // error.
  if (texture == 0) return;
  if (textures_.erase(texture) == 0) error("ReleaseTexture of an unknown texture");
}

void RecordingRenderer::EnableScissorRegion(bool enable) { scissor_enabled_ = enable; }

void RecordingRenderer::SetScissorRegion(Rml::Rectanglei region) { scissor_ = region; }

// Transforms are dropped, so a Draw holds the translation alone.
void RecordingRenderer::SetTransform(const Rml::Matrix4f* /*transform*/) {}

// Map nodes do not move, so the pointer stays good while other geometry is added, until this
// handle is released.
const RecordingRenderer::Geometry* RecordingRenderer::geometry(Rml::CompiledGeometryHandle handle) const {
  auto it = geometries_.find(handle);
  return it == geometries_.end() ? nullptr : &it->second;
}

const RecordingRenderer::Texture* RecordingRenderer::texture(Rml::TextureHandle handle) const {
  auto it = textures_.find(handle);
  return it == textures_.end() ? nullptr : &it->second;
}

OverlayRendererFactory recording_renderer_factory() {
  return [](Platform::WindowHandle, const RendererSettings&) -> std::unique_ptr<OverlayRenderer> {
    return std::make_unique<RecordingRenderer>();
  };
}

}  // namespace Brask::Overlay
