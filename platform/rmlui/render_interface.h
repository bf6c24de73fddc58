#pragma once
// The render interface RmlUi draws through. Slot order is RmlUi 6's: a
// renderer written against it overrides the same 22 virtual functions.

#include "platform/rmlui/types.h"
#include "platform/rmlui/variant.h"

namespace Rml {

class RenderInterface {
 public:
  RenderInterface();
  RenderInterface(const RenderInterface&) = delete;
  RenderInterface& operator=(const RenderInterface&) = delete;

  virtual ~RenderInterface();

  virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices, Span<const int> indices) = 0;
  virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
  virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;

  // source is the path RmlUi resolved; dimensions are written on success.
  virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
  // RGBA8, premultiplied, rows top to bottom.
  virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
  virtual void ReleaseTexture(TextureHandle texture) = 0;

  virtual void EnableScissorRegion(bool enable) = 0;
  virtual void SetScissorRegion(Rectanglei region) = 0;

  virtual void EnableClipMask(bool enable);
  virtual void RenderToClipMask(ClipMaskOperation operation, CompiledGeometryHandle geometry, Vector2f translation);

  // nullptr = identity.
  virtual void SetTransform(const Matrix4f* transform);

  virtual LayerHandle PushLayer();
  virtual void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
                               Span<const CompiledFilterHandle> filters);
  virtual void PopLayer();
  virtual TextureHandle SaveLayerAsTexture();
  virtual CompiledFilterHandle SaveLayerAsMaskImage();

  virtual CompiledFilterHandle CompileFilter(const String& name, const Dictionary& parameters);
  virtual void ReleaseFilter(CompiledFilterHandle filter);

  virtual CompiledShaderHandle CompileShader(const String& name, const Dictionary& parameters);
  virtual void RenderShader(CompiledShaderHandle shader, CompiledGeometryHandle geometry, Vector2f translation,
                            TextureHandle texture);
  virtual void ReleaseShader(CompiledShaderHandle shader);
};

}  // namespace Rml
