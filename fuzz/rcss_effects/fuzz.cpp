// Parses arbitrary text as an RCSS filter list and as a gradient list, and
// resolves every accepted gradient for a few box sizes. Nothing may crash,
// and no accepted value may hand the renderer a number that is not finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rmlui/rcss_effects.h"

namespace {

void check(bool finite) {
  if (!finite) std::abort();
}

void check(const Rml::Dictionary& d) {
  for (const auto& [key, value] : d) {
    switch (value.GetType()) {
      case Rml::Variant::FLOAT: check(std::isfinite(value.Get<float>())); break;
      case Rml::Variant::VECTOR2: {
        const Rml::Vector2f v = value.Get<Rml::Vector2f>();
        check(std::isfinite(v.x) && std::isfinite(v.y));
        break;
      }
      case Rml::Variant::COLORSTOPLIST:
        for (const Rml::ColorStop& stop : value.Get<Rml::ColorStopList>()) check(std::isfinite(stop.position.number));
        break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto filters = Rml::detail::parse_filter_list(text)) {
    for (const auto& f : *filters) check(f.parameters);
  }
  if (auto gradients = Rml::detail::parse_gradient_list(text)) {
    for (const auto& g : *gradients) {
      for (Rml::Vector2f box : {Rml::Vector2f(0.f, 0.f), Rml::Vector2f(1.f, 1.f), Rml::Vector2f(640.f, 32.f),
                                Rml::Vector2f(16384.f, 16384.f)}) {
        check(Rml::detail::resolve_gradient(g, box));
      }
    }
  }
  return 0;
}
