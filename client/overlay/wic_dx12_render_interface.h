#pragma once
// The overlay's renderer: PNG images decoded through WIC to premultiplied
// RGBA, everything else through the base class's TGA loader.

#include "client/overlay/render_interface_dx12.h"
#include "platform/d3d12/wincodec.h"

namespace Brask::Overlay {

class WicDx12RenderInterface : public RenderInterface_DX12 {
 public:
  // COM must be initialised on this thread (the overlay does so).
  WicDx12RenderInterface(Platform::WindowHandle window, const RendererSettings& settings,
                         const Platform::Desktop* desktop = nullptr);
  ~WicDx12RenderInterface() override;

  Rml::TextureHandle LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) override;

 private:
  IWICImagingFactory* factory_ = nullptr;
};

}  // namespace Brask::Overlay
