#include "platform/rmlui/layout_engine.h"

namespace Rml::detail {

struct DocumentEngine::Impl {};

DocumentEngine::DocumentEngine() : impl_(std::make_unique<Impl>()) {}
DocumentEngine::~DocumentEngine() = default;
void DocumentEngine::layout(ElementDocument&, Vector2i, float, RenderInterface&) {}
void DocumentEngine::render(RenderInterface&) {}
void DocumentEngine::release(RenderInterface*) {}
Element* DocumentEngine::hit_test(Vector2f) const { return nullptr; }
Vector2f DocumentEngine::absolute_offset(const Element&, BoxArea) { return {}; }
Rectanglef DocumentEngine::box(const Element&) { return {}; }
Vector2f DocumentEngine::client_size(const Element&) { return {}; }
Vector2f DocumentEngine::scroll_size(const Element&) { return {}; }

}  // namespace Rml::detail
