#pragma once
// A renderer that draws nothing and records what RmlUi asked of it: the live
// geometry and textures, and the commands of the current frame only (each
// begin_frame starts a new record). Misuse that would fault a GPU renderer
// (an unknown or released handle, a frame call out of order) is recorded as
// an error, so tests see it.

#include <map>
#include <string>
#include <vector>

#include "client/overlay/overlay_renderer.h"

namespace Brask::Overlay {

class RecordingRenderer : public OverlayRenderer {
 public:
  struct Geometry {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
  };
  struct Texture {
    Rml::Vector2i dimensions;
    std::vector<Rml::byte> pixels;  // empty for loaded textures
    std::string source;             // empty for generated textures
  };
  struct Draw {
    Rml::CompiledGeometryHandle geometry = 0;
    Rml::Vector2f translation;
    Rml::TextureHandle texture = 0;
    bool scissor_enabled = false;
    Rml::Rectanglei scissor;
  };

  RecordingRenderer() = default;
  ~RecordingRenderer() override;

  bool is_valid() const override { return true; }
  void set_viewport(std::int32_t width, std::int32_t height) override;
  void begin_frame() override;
  void clear() override;
  void end_frame() override;

  Rml::CompiledGeometryHandle CompileGeometry(Rml::Span<const Rml::Vertex> vertices,
                                              Rml::Span<const int> indices) override;
  void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                      Rml::TextureHandle texture) override;
  void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
  Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;
  Rml::TextureHandle GenerateTexture(Rml::Span<const Rml::byte> source, Rml::Vector2i source_dimensions) override;
  void ReleaseTexture(Rml::TextureHandle texture) override;
  void EnableScissorRegion(bool enable) override;
  void SetScissorRegion(Rml::Rectanglei region) override;
  void SetTransform(const Rml::Matrix4f* transform) override;

  std::int32_t viewport_width() const { return viewport_width_; }
  std::int32_t viewport_height() const { return viewport_height_; }
  // Draws of the current (or last finished) frame, in order.
  const std::vector<Draw>& draws() const { return draws_; }
  bool frame_open() const { return in_frame_; }
  int frames_ended() const { return frames_ended_; }
  int clears() const { return clears_; }
  const std::map<Rml::CompiledGeometryHandle, Geometry>& geometries() const { return geometries_; }
  const std::map<Rml::TextureHandle, Texture>& textures() const { return textures_; }
  const Geometry* geometry(Rml::CompiledGeometryHandle handle) const;
  const Texture* texture(Rml::TextureHandle handle) const;
  // Geometry compiled since construction (not only live ones).
  int geometries_compiled() const { return geometries_compiled_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void error(std::string text);

  std::int32_t viewport_width_ = 0;
  std::int32_t viewport_height_ = 0;
  bool in_frame_ = false;
  int frames_ended_ = 0;
  int clears_ = 0;
  bool scissor_enabled_ = false;
  Rml::Rectanglei scissor_;
  std::uintptr_t next_handle_ = 1;
  int geometries_compiled_ = 0;
  std::map<Rml::CompiledGeometryHandle, Geometry> geometries_;
  std::map<Rml::TextureHandle, Texture> textures_;
  std::vector<Draw> draws_;
  std::vector<std::string> errors_;
};

// The factory main uses until the Direct3D renderer exists.
OverlayRendererFactory recording_renderer_factory();

}  // namespace Brask::Overlay
