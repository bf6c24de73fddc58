#pragma once
// Lays a document out with litehtml and turns the result into compiled
// geometry for the render interface. One engine per document; it is rebuilt
// from the DOM when the document changes.

#include "platform/rmlui/detail.h"

namespace Rml {
class RenderInterface;
}

namespace Rml::detail {

class DocumentEngine {
 public:
  DocumentEngine();
  ~DocumentEngine();

  // Builds the layout tree from the document, lays it out in the context's
  // dimensions and compiles its geometry; earlier geometry is released first.
  void layout(ElementDocument& document, Vector2i dimensions, float dp_ratio, RenderInterface& render);
  // Draws again after a scroll, without a new layout.
  void redraw();
  // Draws the compiled geometry.
  void render(RenderInterface& render);
  // Releases geometry and textures; the DOM's layout pointers are cleared.
  void release(RenderInterface* render);
  // Takes a child's boxes out of the layout tree before the DOM removes it;
  // false when it cannot (the caller then lays the document out anew).
  bool detach(Element& element);
  // Takes the boxes of all of an element's children out at once, in time
  // linear in them; false when it cannot.
  bool detach_children(Element& parent);
  // Adds the boxes of appended children and lays out again; false when a
  // full layout is needed instead.
  bool attach(const Vector<Element*>& elements);
  // Drops the links between boxes and elements before the DOM loses elements;
  // the compiled geometry still draws until the next layout.
  void forget_elements();
  // Selector matching steps (questions an element was asked about a selector
  // part or its ancestors) of the last layout or append.
  size_t selector_steps() const;
  // The most selector answers kept at once while styling, of the last layout or append.
  size_t selector_memo_entries() const;
  // Whole-document layouts since the engine was made (appends and removals in
  // a fixed-size stacked list are placed without one).
  size_t full_renders() const;
  // The deepest element under the point, or nullptr.
  Element* hit_test(Vector2f point) const;

  static Vector2f absolute_offset(const Element& element, BoxArea area);
  static Rectanglef box(const Element& element);
  static Vector2f client_size(const Element& element);
  static Vector2f scroll_size(const Element& element);

  struct Impl;

 private:
  UniquePtr<Impl> impl_;
};

}  // namespace Rml::detail
