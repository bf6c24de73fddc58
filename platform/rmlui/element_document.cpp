/*
 * Gives a document its life cycle: showing, hiding, closing, its place among the context's
 * documents, and orderly destruction. It also decides whether a pseudo-class change can affect an
 * element's style, which Element::SetPseudoClass asks before it requests a new layout. Show and
 * Hide change the shown flag first, then deal with focus, and dispatch their event last, so
 * listeners see the finished state.
 */
#include "platform/rmlui/element_document.h"

#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/detail.h"
#include "platform/rmlui/layout_engine.h"

namespace Rml {

namespace detail {
DocumentState::DocumentState() = default;
DocumentState::~DocumentState() = default;

// Answers from a list of compounds gathered on the first query for each pseudo-class. Code that
// changes style_sheets must clear that list, or old answers remain. The test leans towards true:
// ancestors in a selector are ignored, which costs at most a needless layout.
bool DocumentState::style_uses_pseudo_class(const Element& element, const String& pseudo_class) {
  auto it = pseudo_compounds.find(pseudo_class);
  if (it == pseudo_compounds.end()) {
    Vector<Compound> compounds;
    const String needle = ":" + pseudo_class;
    auto selector_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '#' || c == '.' || c == '*';
    };
    for (const StyleSheetSource& sheet : style_sheets) {
      const String& text = sheet.text;
      for (size_t at = text.find(needle); at != String::npos; at = text.find(needle, at + 1)) {
        const size_t after = at + needle.size();
        // Skips longer names that merely begin the same way: a search for ":focus" must not stop
        // at ":focus-visible".
        if (after < text.size() && (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '-')) continue;
        size_t begin = at;
        while (begin > 0 && selector_char(text[begin - 1])) --begin;
        // The text directly left of the colon. In ".menu li.item:hover" the space stops the scan
        // and the chunk is "li.item", giving tag li and class item. A bare ":hover" gives an empty
        // chunk, which matches every element.
        const String chunk = text.substr(begin, at - begin);
        Compound c;
        size_t i = 0;
        auto word = [&] {
          size_t j = i;
          while (j < chunk.size() && chunk[j] != '#' && chunk[j] != '.') ++j;
          String w = chunk.substr(i, j - i);
          i = j;
          return w;
        };
        while (i < chunk.size()) {
          if (chunk[i] == '#') {
            ++i;
            c.id = word();
          } else if (chunk[i] == '.') {
            ++i;
            c.classes.push_back(word());
          } else {
            c.tag = word();
            if (c.tag == "*") c.tag.clear();
          }
        }
        compounds.push_back(std::move(c));
      }
    }
    it = pseudo_compounds.emplace(pseudo_class, std::move(compounds)).first;
  }
  for (const Compound& c : it->second) {
    if (!c.tag.empty() && c.tag != element.GetTagName()) continue;
    if (!c.id.empty() && c.id != element.GetId()) continue;
    bool classes = true;
    for (const String& name : c.classes) classes = classes && element.IsClassSet(name);
    if (classes) return true;
  }
  return false;
}

}  // namespace detail

ElementDocument::ElementDocument(const String& tag)
    : Element(tag), state_(std::make_unique<detail::DocumentState>()) {}

// The children can't be left to the base destructor: by then this class's members are gone, while
// the children would still reach for them through owner_document_.
ElementDocument::~ElementDocument() {
  // Geometry first, then the children, while the document and its context are still whole.
  if (state_->layout) state_->layout->release(context_ ? context_->GetRenderInterface() : nullptr);
  // Nothing is added any more; each removal would otherwise search the whole list.
  state_->pending_adds.clear();
  while (HasChildNodes()) RemoveChild(GetLastChild());
}

// Can be called again on a shown document: the layout is then not marked, but focus is handled and
// the Show event is sent once more.
void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag, ScrollFlag /*scroll_flag*/) {
  if (modal_flag != ModalFlag::Keep) modal_ = modal_flag == ModalFlag::Modal;
  if (!state_->shown) state_->layout_dirty = true;
  state_->shown = true;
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
    // Climbs from the focused element, so focus is dropped only if it lies in this document;
    // another document keeps its own.
    for (Element* e = focus; e != nullptr; e = e->GetParentNode()) {
      if (e == this) {
        focus->Blur();
        break;
      }
    }
  }
  DispatchEvent(EventId::Hide, {});
}

// Only sets a flag and frees nothing, so a listener on one of the document's elements can call it
// without losing the element it runs on.
void ElementDocument::Close() { state_->closing = true; }

// The end of the list is the front and its start the back. Erasing first keeps a document from
// being listed twice.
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
