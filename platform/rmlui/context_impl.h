#pragma once
// Context state shared by the context, the DOM and the form controls.

#include "platform/rmlui/context.h"
#include "platform/rmlui/detail.h"

namespace Rml {

struct Context::Impl {
  Context* self = nullptr;
  String name;
  Vector2i dimensions;
  float dp_ratio = 1.f;
  RenderInterface* render = nullptr;
  TextInputHandler* text_input = nullptr;
  UniquePtr<Element> root;
  Vector<ElementDocument*> documents;  // owned by root, in z-order (back first)
  Element* focus = nullptr;
  Element* hover = nullptr;
  Element* active = nullptr;  // pressed with the left button
  Vector2i mouse;
  bool mouse_inside = false;

  bool focus_element(Element* element, bool focus_visible);
  void blur(Element* element);
  void forget(Element& element);
  void update_hover();
};

}  // namespace Rml
