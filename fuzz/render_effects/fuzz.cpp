// Decodes a filter or shader name and a parameter dictionary from bytes,
// compiles it, checks that no number that is not finite reached the record or
// a constant slot, and draws it through one renderer: the filter on a pushed
// layer composed back, the shader on a quad.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/overlay/render_effects.h"
#include "client/overlay/render_interface_dx12.h"
#include "fuzz/fuzz_reader.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/system_interface.h"

namespace {

using namespace Brask::Overlay;

class QuietSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

using Brask::Fuzz::Reader;

const char* const kNames[] = {"opacity", "blur", "drop-shadow", "brightness", "contrast", "invert", "grayscale",
                              "sepia", "hue-rotate", "saturate", "linear-gradient", "radial-gradient",
                              "conic-gradient", "shader", "glow"};
const char* const kKeys[] = {"value", "sigma", "color", "offset", "p0", "p1", "center", "radius", "angle",
                             "repeating", "color_stop_list", "dimensions"};

Rml::Variant variant(Reader& in) {
  switch (in.byte() % 8) {
    case 0: return Rml::Variant(in.f32());
    case 1: {
      std::int32_t i;
      const float bits = in.f32();
      std::memcpy(&i, &bits, 4);
      return Rml::Variant(static_cast<int>(i));
    }
    case 2: return Rml::Variant(in.byte() % 2 == 1);
    case 3: {
      const float x = in.f32();
      return Rml::Variant(Rml::Vector2f{x, in.f32()});
    }
    case 4: return Rml::Variant(Rml::Colourb(in.byte(), in.byte(), in.byte(), in.byte()));
    case 5: {
      std::string s;
      for (int n = in.byte() % 12; n > 0; --n) s.push_back(static_cast<char>(in.byte()));
      return Rml::Variant(s);
    }
    case 6: {
      Rml::ColorStopList stops;
      for (int n = in.byte() % 24; n > 0; --n) {
        const Rml::ColourbPremultiplied c(in.byte(), in.byte(), in.byte(), in.byte());
        stops.push_back({c, {in.f32(), Rml::Unit::NUMBER}});
      }
      return Rml::Variant(stops);
    }
    default: return Rml::Variant(static_cast<double>(in.f32()));
  }
}

void require_finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) std::abort();
}

QuietSystem quiet;

RenderInterface_DX12* renderer() {
  // Destroyed at exit, so the device's memory goes back before the leak check.
  static std::unique_ptr<RenderInterface_DX12> r = [] {
    Rml::SetSystemInterface(&quiet);
    // Without vsync: an input's frame should not wait for the display.
    RendererSettings settings;
    settings.vsync = false;
    auto made = std::make_unique<RenderInterface_DX12>(0x7f01, settings);
    made->set_viewport(32, 24);
    return made;
  }();
  return r.get();
}

}  // namespace

// The device is made before the first input, so what the Vulkan driver keeps
// for its lifetime is not taken for a leak of that input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  renderer();
  // One frame of each kind warms the driver's pipelines up.
  for (std::uint8_t name = 0; name < sizeof kNames / sizeof kNames[0]; ++name) {
    const std::uint8_t input[2] = {name, 0};
    LLVMFuzzerTestOneInput(input, sizeof input);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::string name = kNames[in.byte() % (sizeof kNames / sizeof kNames[0])];
  Rml::Dictionary parameters;
  for (int n = in.byte() % 6; n > 0 && in.more(); --n) parameters[kKeys[in.byte() % (sizeof kKeys / sizeof kKeys[0])]] = variant(in);
  RenderInterface_DX12* r = renderer();
  if (!r->is_valid()) return 0;
  const Rml::ColourbPremultiplied white{255, 255, 255, 255};
  const Rml::Vertex quad[4] = {{{2, 2}, white, {0, 0}}, {{30, 2}, white, {30, 0}}, {{30, 22}, white, {30, 22}},
                               {{2, 22}, white, {0, 22}}};
  const int indices[6] = {0, 1, 2, 0, 2, 3};
  const Rml::CompiledGeometryHandle geometry = r->CompileGeometry(quad, indices);
  r->begin_frame();
  r->clear();
  if (name.find("gradient") != std::string::npos || name == "shader") {
    const Rml::CompiledShaderHandle shader = r->CompileShader(name, parameters);
    if (shader) {
      const auto* record = reinterpret_cast<const ShaderRecord*>(shader);
      if (record->stop_positions.size() > ShaderRecord::kMaxStops) std::abort();
      require_finite(&record->p.x, 2);
      require_finite(&record->v.x, 2);
      require_finite(record->stop_positions.data(), record->stop_positions.size());
      r->RenderShader(shader, geometry, {0, 0}, 0);
      r->ReleaseShader(shader);
    }
  } else {
    const Rml::CompiledFilterHandle filter = r->CompileFilter(name, parameters);
    if (filter) {
      const auto* record = reinterpret_cast<const FilterRecord*>(filter);
      require_finite(&record->value, 1);
      require_finite(&record->sigma, 1);
      require_finite(&record->offset.x, 2);
      require_finite(record->color_matrix.data(), 16);
      const Rml::LayerHandle layer = r->PushLayer();
      r->RenderGeometry(geometry, {0, 0}, 0);
      r->CompositeLayers(layer, 0, Rml::BlendMode::Blend, {&filter, 1});
      r->PopLayer();
      r->ReleaseFilter(filter);
    }
  }
  for (const std::uint8_t* slot : r->written_constants()) {
    float values[104];
    std::memcpy(values, slot, sizeof values);
    require_finite(values, 104);
  }
  r->end_frame();
  r->ReleaseGeometry(geometry);
  return 0;
}
