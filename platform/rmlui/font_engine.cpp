#include "platform/rmlui/font_engine.h"

namespace Rml::detail {

struct FontEngine::Impl {
  StringList families;
};

FontEngine& FontEngine::instance() {
  static FontEngine engine;
  return engine;
}

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {}
FontEngine::~FontEngine() = default;
bool FontEngine::initialise() { return true; }
void FontEngine::shutdown(RenderInterface*) {}
bool FontEngine::add_face(const String&, String, const String& family, std::optional<Style::FontStyle>,
                          Style::FontWeight, bool) {
  impl_->families.push_back(family);
  return true;
}
void FontEngine::release_textures(RenderInterface*) {}
StringList FontEngine::families() const { return impl_->families; }

}  // namespace Rml::detail
