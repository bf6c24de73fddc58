#include "platform/rmlui/element_document.h"

#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/detail.h"
#include "platform/rmlui/layout_engine.h"

namespace Rml {

namespace detail {
DocumentState::DocumentState() = default;
DocumentState::~DocumentState() = default;
}  // namespace detail

ElementDocument::ElementDocument(const String& tag)
    : Element(tag), state_(std::make_unique<detail::DocumentState>()) {}

ElementDocument::~ElementDocument() {
  // Children go first, while the document and its context are still whole.
  while (HasChildNodes()) RemoveChild(GetLastChild());
  if (state_->layout) state_->layout->release(context_ ? context_->GetRenderInterface() : nullptr);
}

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag, ScrollFlag /*scroll_flag*/) {
  if (modal_flag != ModalFlag::Keep) modal_ = modal_flag == ModalFlag::Modal;
  state_->shown = true;
  state_->layout_dirty = true;
  if (focus_flag == FocusFlag::Document || focus_flag == FocusFlag::Auto) {
    // Auto focuses the first element with autofocus, else the document.
    Element* autofocus = nullptr;
    Vector<Element*> stack{this};
    while (!stack.empty() && autofocus == nullptr) {
      Element* e = stack.back();
      stack.pop_back();
      if (e != this && e->HasAttribute("autofocus")) autofocus = e;
      for (int i = e->GetNumChildren() - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
    }
    if (focus_flag == FocusFlag::Auto && autofocus != nullptr) {
      autofocus->Focus(false);
    } else {
      Focus(false);
    }
  }
  DispatchEvent(EventId::Show, {});
}

void ElementDocument::Hide() {
  if (!state_->shown) return;
  state_->shown = false;
  if (context_ != nullptr) {
    Element* focus = context_->GetFocusElement();
    for (Element* e = focus; e != nullptr; e = e->GetParentNode()) {
      if (e == this) {
        focus->Blur();
        break;
      }
    }
  }
  DispatchEvent(EventId::Hide, {});
}

void ElementDocument::Close() { state_->closing = true; }

void ElementDocument::PullToFront() {
  if (context_ == nullptr) return;
  auto& docs = context_->impl().documents;
  std::erase(docs, this);
  docs.push_back(this);
}

void ElementDocument::PushToBack() {
  if (context_ == nullptr) return;
  auto& docs = context_->impl().documents;
  std::erase(docs, this);
  docs.insert(docs.begin(), this);
}

ElementPtr ElementDocument::CreateElement(const String& name) { return detail::create_element(name); }

ElementPtr ElementDocument::CreateTextNode(const String& text) {
  auto node = std::make_unique<ElementText>();
  node->SetText(text);
  return node;
}

}  // namespace Rml
