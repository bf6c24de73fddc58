/*
 * Runs a set of documents: loads and unloads them, keeps their layout current, draws them and
 * turns raw input into element events. Setters and document changes only mark state as dirty;
 * Update does the layout work, and Render draws its result. Mouse input finds its target by hit
 * testing those layouts, while key and text input goes to the focused element. Focus, hover and
 * active are plain pointers shared by all these paths, so an element that goes away must be
 * dropped from them through forget.
 */
#include "platform/rmlui/context.h"

#include <algorithm>

#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/core.h"
#include "platform/rmlui/layout_engine.h"

namespace Rml {

namespace {

// Encodes one code point as UTF-8: 0x20AC becomes E2 82 AC. Values from 0x110000 up give an empty
// string, which ProcessTextInput ignores.
String utf8_of(char32_t c) {
  String out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Tells whether the element uses typed input itself, in which case the Process functions report
// the key as consumed. An input without a type attribute counts as a text field; types other than
// text and password do not qualify.
bool takes_keyboard(const Element* element) {
  if (element == nullptr) return false;
  if (const auto* input = dynamic_cast<const ElementFormControlInput*>(element)) {
    const String type = input->GetAttribute<String>("type", "text");
    return !input->IsDisabled() && (type == "text" || type == "password");
  }
  const auto* control = dynamic_cast<const ElementFormControl*>(element);
  return control != nullptr && !control->IsDisabled() &&
         (dynamic_cast<const ElementFormControlTextArea*>(element) ||
          dynamic_cast<const ElementFormControlSelect*>(element));
}

// Mouse wheel scroll distance of one notch, in pixels before the dp ratio.
constexpr float kWheelStep = 40.f;

}  // namespace

// Returns true when the element has the focus afterwards, including when it already had it. False
// means the element refuses focus, and ProcessMouseButtonDown then tries its parent.
bool Context::Impl::focus_element(Element* element, bool focus_visible) {
  if (element == nullptr || element->GetContext() != self) return false;
  if (const auto* control = dynamic_cast<const ElementFormControl*>(element); control && control->IsDisabled()) {
    return false;
  }
  if (element->GetInlineProperty("focus") == "none") return false;
  // Focusing the same element again only updates the focus-visible mark and sends no events.
  if (focus == element) {
    element->SetPseudoClass("focus-visible", focus_visible);
    return true;
  }
  Element* old = focus;
  // The pointer changes before Blur is sent, so a listener that asks for the focus element sees
  // the new one.
  focus = element;
  if (old != nullptr) {
    old->SetPseudoClass("focus", false);
    old->SetPseudoClass("focus-visible", false);
    old->DispatchEvent(EventId::Blur, {});
  }
  element->SetPseudoClass("focus", true);
  element->SetPseudoClass("focus-visible", focus_visible);
  element->DispatchEvent(EventId::Focus, {});
  return true;
}

void Context::Impl::blur(Element* element) {
  if (focus != element || element == nullptr) return;
  // Looked up before the event, since a Blur listener may take the element out of its document.
  ElementDocument* document = element->GetOwnerDocument();
  focus = nullptr;
  element->SetPseudoClass("focus", false);
  element->SetPseudoClass("focus-visible", false);
  element->DispatchEvent(EventId::Blur, {});
  // The document takes over only if no Blur listener has moved the focus elsewhere. Blurring the
  // document itself leaves nothing focused.
  if (document != nullptr && document != element && focus == nullptr) {
    focus = document;
    // This fallback marks the document but sends it no Focus event.
    document->SetPseudoClass("focus", true);
  }
}

// Drops the context's pointers to an element that is going away; a pointer left behind would
// dangle. Pseudo-classes are not updated and no Mouseout is sent.
void Context::Impl::forget(Element& element) {
  if (focus == &element) {
    focus = nullptr;
    // Lets a text field end its input context; listeners are not told.
    Event blur(&element, EventId::Blur, "blur", {}, false);
    detail::ElementAccess::default_action(element, blur);
  }
  if (hover == &element) hover = nullptr;
  if (active == &element) active = nullptr;
}

namespace detail {
void forget_element(Context& context, Element& element) { context.impl().forget(element); }
}  // namespace detail

// The render interface may be null: documents can still be loaded, but Update and Render then
// return false.
Context::Context(const String& name, RenderInterface* render_interface, TextInputHandler* text_input_handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->name = name;
  impl_->render = render_interface;
  impl_->text_input = text_input_handler;
  impl_->root = std::make_unique<Element>("#root");
}

Context::~Context() {
  // Done while impl_ is intact, because Unload listeners and element removal still use the
  // context.
  UnloadAllDocuments();
  impl_->focus = impl_->hover = impl_->active = nullptr;
}

const String& Context::GetName() const { return impl_->name; }

void Context::SetDimensions(Vector2i dimensions) {
  if (dimensions == impl_->dimensions) return;
  impl_->dimensions = dimensions;
  // Only marks the documents; the new size takes effect at the next Update.
  for (ElementDocument* d : impl_->documents) d->state().layout_dirty = true;
}

Vector2i Context::GetDimensions() const { return impl_->dimensions; }

void Context::SetDensityIndependentPixelRatio(float ratio) {
  // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
  if (!(ratio > 0.f) || ratio == impl_->dp_ratio) return;
  impl_->dp_ratio = ratio;
  for (ElementDocument* d : impl_->documents) d->state().layout_dirty = true;
}

float Context::GetDensityIndependentPixelRatio() const { return impl_->dp_ratio; }

bool Context::Update() {
  // Closed documents go first, so a listener's Close takes effect here.
  for (size_t i = 0; i < impl_->documents.size();) {
    if (impl_->documents[i]->state().closing) {
      // Unloading removes the entry and shifts the next one into slot i, so i advances only in the
      // other branch.
      UnloadDocument(impl_->documents[i]);
    } else {
      ++i;
    }
  }
  // Tested after the unloading above, so closed documents go away even without a render interface.
  if (impl_->render == nullptr) return false;
  for (ElementDocument* d : impl_->documents) {
    auto& state = d->state();
    // Hidden documents keep their dirty flags and are laid out once they are shown.
    if (!state.shown) continue;
    // Clears the record of structural changes at the end of the iteration, whichever branch ran.
    // The destructor does it late because attach still needs pending_adds.
    struct ClearPending {
      detail::DocumentState& s;
      ~ClearPending() {
        s.pending_adds.clear();
        s.structure_changed = false;
      }
    } clear_pending{state};
    // The cheapest case comes first: when only the structure changed, the existing layout is asked
    // to take in the added elements. If attach returns false, the next branch does a full layout,
    // which also covers a document that has no layout yet.
    if (!state.layout_dirty && state.structure_changed && state.layout && state.layout->attach(state.pending_adds)) {
      state.redraw_dirty = false;
    } else if (state.layout_dirty || state.structure_changed) {
      if (!state.layout) state.layout = std::make_unique<detail::DocumentEngine>();
      state.layout->layout(*d, impl_->dimensions, impl_->dp_ratio, *impl_->render);
      state.layout_dirty = false;
      state.redraw_dirty = false;
    } else if (state.redraw_dirty && state.layout) {
      state.layout->redraw();
      state.redraw_dirty = false;
    }
  }
  return true;
}

bool Context::Render() {
  if (impl_->render == nullptr) return false;
  // Each frame starts untransformed and unclipped, whatever the last one left.
  impl_->render->SetTransform(nullptr);
  impl_->render->EnableScissorRegion(false);
  for (ElementDocument* d : impl_->documents) {
    auto& state = d->state();
    // A document with an outdated layout is left out of the frame until Update has run. Later
    // documents are drawn over earlier ones.
    if (state.shown && state.layout && !state.layout_dirty) state.layout->render(*impl_->render);
  }
  return true;
}

ElementDocument* Context::CreateDocument(const String& instancer_name) {
  auto document = std::make_unique<ElementDocument>(instancer_name);
  ElementDocument* raw = document.get();
  // Set before the document joins the tree, so code run by AppendChild can already reach the
  // context. The owner is set on the whole subtree afterwards.
  raw->context_ = this;
  impl_->root->AppendChild(std::move(document));
  raw->set_owner_recursive(raw);
  impl_->documents.push_back(raw);
  return raw;
}

ElementDocument* Context::LoadDocument(const String& document_path) {
  String text;
  FileInterface* files = GetFileInterface();
  if (files == nullptr || !files->LoadFile(document_path, text)) {
    Log::Message(Log::LT_ERROR, "Failed to load document: %s", document_path.c_str());
    return nullptr;
  }
  return LoadDocumentFromMemory(text, document_path);
}

ElementDocument* Context::LoadDocumentFromMemory(const String& document_rml, const String& source_url) {
  UniquePtr<ElementDocument> document = detail::parse_document(document_rml, source_url);
  if (!document) return nullptr;
  ElementDocument* raw = document.get();
  raw->context_ = this;
  impl_->root->AppendChild(std::move(document));
  raw->set_owner_recursive(raw);
  impl_->documents.push_back(raw);
  // Sent last, when the document is already in the list, so a Load listener can find it through
  // GetDocument.
  raw->DispatchEvent(EventId::Load, {});
  return raw;
}

void Context::UnloadDocument(ElementDocument* document) {
  auto it = std::find(impl_->documents.begin(), impl_->documents.end(), document);
  // Pointers are only compared up to here, so a document that was already unloaded is ignored
  // without being read.
  if (it == impl_->documents.end()) return;
  // Sent while the document is still in the tree and in the list, so listeners can use it as
  // usual.
  document->DispatchEvent(EventId::Unload, {});
  impl_->documents.erase(it);
  // Removal releases focus and hover inside the document; destruction
  // releases its geometry through this context's render interface.
  ElementPtr owned = impl_->root->RemoveChild(document);
  if (owned) {
    document->context_ = this;
    owned.reset();
  }
}

void Context::UnloadAllDocuments() {
  while (!impl_->documents.empty()) UnloadDocument(impl_->documents.back());
}

int Context::GetNumDocuments() const { return static_cast<int>(impl_->documents.size()); }

// With duplicate ids, the document loaded first is returned.
ElementDocument* Context::GetDocument(const String& id) {
  for (ElementDocument* d : impl_->documents) {
    if (d->GetId() == id) return d;
  }
  return nullptr;
}

// Indexes follow load order and shift down when an earlier document is unloaded.
ElementDocument* Context::GetDocument(int index) {
  if (index < 0 || index >= GetNumDocuments()) return nullptr;
  return impl_->documents[static_cast<size_t>(index)];
}

Element* Context::GetFocusElement() { return impl_->focus; }
Element* Context::GetHoverElement() { return impl_->hover; }
Element* Context::GetRootElement() { return impl_->root.get(); }

void Context::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  // The root element is the parent of every document, so a listener here can observe events from
  // all of them.
  impl_->root->AddEventListener(event, listener, in_capture_phase);
}

void Context::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  impl_->root->RemoveEventListener(event, listener, in_capture_phase);
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state) {
  Element* target = impl_->focus;
  if (target == nullptr) return true;
  const bool propagating = target->DispatchEvent(
      EventId::Keydown, {{"key_identifier", Variant(static_cast<int>(key_identifier))},
                         {"modifiers", Variant(key_modifier_state)}});
  // The key counts as consumed if a listener stopped the event or if the focused control takes
  // typed input. ProcessKeyUp and ProcessTextInput follow the same rule.
  return propagating && !takes_keyboard(target);
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state) {
  Element* target = impl_->focus;
  if (target == nullptr) return true;
  const bool propagating = target->DispatchEvent(
      EventId::Keyup, {{"key_identifier", Variant(static_cast<int>(key_identifier))},
                       {"modifiers", Variant(key_modifier_state)}});
  return propagating && !takes_keyboard(target);
}

bool Context::ProcessTextInput(Character character) {
  return ProcessTextInput(utf8_of(static_cast<char32_t>(character)));
}

bool Context::ProcessTextInput(const String& string) {
  Element* target = impl_->focus;
  // An empty string sends no event and counts as not consumed.
  if (target == nullptr || string.empty()) return true;
  const bool propagating = target->DispatchEvent(EventId::Textinput, {{"text", Variant(string)}});
  return propagating && !takes_keyboard(target);
}

// Finds the topmost element under the mouse and moves the hover state to it. With the mouse
// outside, nothing is found and the old hover is cleared.
void Context::Impl::update_hover() {
  Element* found = nullptr;
  if (mouse_inside) {
    const Vector2f point{static_cast<float>(mouse.x), static_cast<float>(mouse.y)};
    // Goes backwards because later documents are drawn on top and must be hit first.
    for (auto it = documents.rbegin(); it != documents.rend() && found == nullptr; ++it) {
      auto& state = (*it)->state();
      if (state.shown && state.layout) found = state.layout->hit_test(point);
    }
  }
  if (found == hover) return;
  Element* old = hover;
  hover = found;
  // Hover marks the element and its ancestors.
  for (Element* e = old; e != nullptr; e = e->GetParentNode()) e->SetPseudoClass("hover", false);
  // Runs after the old chain is cleared, so ancestors common to both end up marked. Going from one
  // button to another in the same panel leaves the panel hovered.
  for (Element* e = found; e != nullptr; e = e->GetParentNode()) e->SetPseudoClass("hover", true);
  if (old != nullptr) old->DispatchEvent(EventId::Mouseout, {});
  // Tests hover rather than found, because a Mouseout listener may have removed the new element,
  // in which case forget has cleared hover.
  if (hover != nullptr) hover->DispatchEvent(EventId::Mouseover, {});
}

bool Context::ProcessMouseMove(int x, int y, int key_modifier_state) {
  impl_->mouse = {x, y};
  impl_->mouse_inside = true;
  impl_->update_hover();
  // Read again after update_hover, whose listeners can change it. True tells the caller that the
  // mouse is over no element.
  if (impl_->hover == nullptr) return true;
  impl_->hover->DispatchEvent(EventId::Mousemove, {{"mouse_x", Variant(x)},
                                                   {"mouse_y", Variant(y)},
                                                   {"modifiers", Variant(key_modifier_state)}});
  return false;
}

bool Context::ProcessMouseButtonDown(int button_index, int key_modifier_state) {
  Element* target = impl_->hover;
  if (target == nullptr) {
    // A click outside every document takes the focus away.
    if (button_index == 0 && impl_->focus != nullptr) impl_->blur(impl_->focus);
    return true;
  }
  if (button_index == 0) {
    impl_->active = target;
    // Climbs from the pressed element to the first ancestor that accepts focus, so pressing plain
    // content inside a focusable element focuses that element. Passing false keeps focus-visible
    // off for mouse presses. The focus events come before Mousedown.
    for (Element* e = target; e != nullptr; e = e->GetParentNode()) {
      if (impl_->focus_element(e, false)) break;
    }
  }
  target->DispatchEvent(EventId::Mousedown, {{"button", Variant(button_index)},
                                             {"mouse_x", Variant(impl_->mouse.x)},
                                             {"mouse_y", Variant(impl_->mouse.y)},
                                             {"modifiers", Variant(key_modifier_state)}});
  return false;
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifier_state) {
  Element* target = impl_->hover;
  Element* pressed = impl_->active;
  // Cleared on every release of button 0, even outside all documents, so an old press cannot pair
  // with a later release. The local copy serves the click test.
  if (button_index == 0) impl_->active = nullptr;
  if (target == nullptr) return true;
  const Dictionary parameters{{"button", Variant(button_index)},
                              {"mouse_x", Variant(impl_->mouse.x)},
                              {"mouse_y", Variant(impl_->mouse.y)},
                              {"modifiers", Variant(key_modifier_state)}};
  // If a listener removes the target here, forget clears hover and the Click below is not sent.
  target->DispatchEvent(EventId::Mouseup, parameters);
  // A click needs the press and the release on the same element.
  if (button_index == 0 && pressed == target && impl_->hover == target) {
    target->DispatchEvent(EventId::Click, parameters);
  }
  return false;
}

bool Context::ProcessMouseWheel(float wheel_delta, int key_modifier_state) {
  return ProcessMouseWheel(Vector2f{0.f, wheel_delta}, key_modifier_state);
}

bool Context::ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state) {
  Element* target = impl_->hover;
  if (target == nullptr) return true;
  const bool propagating = target->DispatchEvent(
      EventId::Mousescroll, {{"wheel_delta_x", Variant(wheel_delta.x)},
                             {"wheel_delta_y", Variant(wheel_delta.y)},
                             {"modifiers", Variant(key_modifier_state)}});
  // A listener that stops the event prevents the scrolling, but the wheel still counts as
  // consumed.
  if (propagating) {
    for (Element* e = target; e != nullptr; e = e->GetParentNode()) {
      // The half pixel of slack keeps rounding differences from making an element look scrollable.
      if (e->GetScrollHeight() > e->GetClientHeight() + 0.5f) {
        // A delta of 2 at a dp ratio of 1.5 scrolls 2 x 40 x 1.5 = 120 pixels. The nearest
        // scrollable ancestor takes it all, even when it is already at its end, because the climb
        // stops here. The horizontal delta only reaches listeners.
        e->SetScrollTop(e->GetScrollTop() + wheel_delta.y * kWheelStep * impl_->dp_ratio);
        break;
      }
    }
  }
  return false;
}

bool Context::ProcessMouseLeave() {
  impl_->mouse_inside = false;
  // With mouse_inside false this removes the hover marks and sends Mouseout to the old element.
  impl_->update_hover();
  return true;
}

bool Context::IsMouseInteracting() const { return impl_->hover != nullptr; }

RenderInterface* Context::GetRenderInterface() const { return impl_->render; }
TextInputHandler* Context::GetTextInputHandler() const { return impl_->text_input; }

}  // namespace Rml
