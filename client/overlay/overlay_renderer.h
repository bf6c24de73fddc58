#pragma once
// The overlay's renderer: RmlUi's render interface plus the frame and
// viewport calls the overlay pump makes. The overlay is given a factory, so
// the Direct3D renderer and the recording one are interchangeable.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rmlui/render_interface.h"
#include "platform/win32/desktop.h"

namespace Brask::Overlay {

struct RendererSettings {
  bool vsync = true;
  std::uint8_t msaa_samples = 1;
  // Composition swap chain with premultiplied alpha when true.
  bool transparent = true;
};

class OverlayRenderer : public Rml::RenderInterface {
 public:
  // False when the renderer cannot draw at all (no device, no swap chain).
  virtual bool is_valid() const = 0;
  virtual void set_viewport(std::int32_t width, std::int32_t height) = 0;
  virtual void begin_frame() = 0;
  virtual void clear() = 0;
  virtual void end_frame() = 0;
};

using OverlayRendererFactory =
    std::function<std::unique_ptr<OverlayRenderer>(Platform::WindowHandle window, const RendererSettings& settings)>;

}  // namespace Brask::Overlay
