#pragma once
// Internals shared by the DOM, the parser, the event dispatch and the layout
// engine. Not part of the public API.

#include <functional>

#include "platform/rmlui/context.h"
#include "platform/rmlui/element_document.h"

namespace Rml::detail {

// Deepest element nesting a document or inner RML may have; deeper input is
// refused with an error, so layout and teardown recursion stay bounded.
inline constexpr int kMaxNestingDepth = 100;

struct EventSpec {
  EventId id;
  const char* type;
  bool interruptible;
  bool bubbles;
};
EventSpec event_spec(const String& type);
EventSpec event_spec(EventId id);

// Runs capture, target and bubble phases, then the target's default action
// unless propagation was stopped. Returns true when it was not stopped.
bool dispatch_event(Element& target, const String& type, const Dictionary& parameters);
// Called as an element is destroyed: a dispatch in progress skips it from then
// on, and ends when its target is gone.
void element_destroyed(Element& element);

// Parses RML markup into children of parent; false (and a logged error) on a
// syntax error or a too deep tree, leaving parent unchanged.
bool parse_inner_rml(Element& parent, const String& rml);
// Parses a whole document ("<rml><head>…</head><body>…</body></rml>").
UniquePtr<ElementDocument> parse_document(const String& rml, const String& source_url);

// Factory for elements by tag (form controls, forms, documents, plain elements).
ElementPtr create_element(const String& tag);

int depth_of(const Element& element);
int height_of(const Element& element);

// Per-document state kept beside the tree.
struct StyleSheetSource {
  String text;
  String base_path;
};

class DocumentEngine;

struct DocumentState {
  DocumentState();
  ~DocumentState();
  Vector<StyleSheetSource> style_sheets;
  bool shown = false;
  bool closing = false;
  bool layout_dirty = true;
  bool redraw_dirty = false;  // scrolled: draw again, same layout
  // Children appended since the last layout, in order, and whether children
  // were only appended or removed: such changes extend the layout tree
  // instead of rebuilding it.
  Vector<Element*> pending_adds;
  bool structure_changed = false;
  UniquePtr<DocumentEngine> layout;
  // A simple selector written right before a pseudo-class ("button.send" in
  // "button.send:hover"); empty parts match anything.
  struct Compound {
    String tag;
    String id;
    Vector<String> classes;
  };
  std::map<String, Vector<Compound>> pseudo_compounds;  // by pseudo-class, filled on first use

  // Whether a style sheet may style the element by the pseudo-class: other
  // changes need no new layout (hovering over a long chat must not lay it out again).
  bool style_uses_pseudo_class(const Element& element, const String& pseudo_class);
};

// Reaches the private parts of elements for the dispatcher, parser and engine.
struct ElementAccess {
  static auto listeners(const Element& e) { return e.listeners_; }
  static void default_action(Element& e, Event& event) { e.ProcessDefaultAction(event); }
  static const Vector<ElementPtr>& children(const Element& e) { return e.children_; }
  static const Vector<String>& classes(const Element& e) { return e.classes_; }
  static const std::set<String>& pseudo_classes(const Element& e) { return e.pseudo_classes_; }
  static const std::map<String, String>& inline_properties(const Element& e) { return e.inline_properties_; }
  static LayoutNode*& layout(Element& e) { return e.layout_; }
  static LayoutNode* layout(const Element& e) { return e.layout_; }
  static Vector2f scroll(const Element& e) { return e.scroll_; }
  static void set_scroll(Element& e, Vector2f s) { e.scroll_ = s; }
  static void set_parent(Element& e, Element* parent) { e.parent_ = parent; }
};

// Called when an element leaves its context's tree (removal or destruction).
void forget_element(Context& context, Element& element);

}  // namespace Rml::detail
