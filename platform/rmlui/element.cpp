/*
 * Keeps a tree of elements that own their children, and turns changes to it into marks on the
 * document's shared state that say what has to be redone. Attribute, property and text changes ask
 * for a full layout through DirtyLayout; appends and removals try a cheaper route when a layout
 * exists; scrolling asks for a redraw. An element finds its document through owner_document_,
 * which insertion sets and removal clears for the whole subtree. Removal must therefore tell the
 * layout and the context first, while those links still stand. Focus, events and geometry are
 * handed on to the context and the detail helpers.
 */
#include "platform/rmlui/element.h"

#include <algorithm>
#include <sstream>

#include "platform/rmlui/core.h"
#include "platform/rmlui/detail.h"
#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/layout_engine.h"

namespace Rml {

namespace {

// Splits on whitespace and keeps the first occurrence of a name, so "b a b" gives [b, a]. SetClass
// relies on this uniqueness: it erases a single entry to switch a class off.
Vector<String> split_classes(const String& text) {
  Vector<String> out;
  std::istringstream in(text);
  String name;
  while (in >> name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

// Parses "name: value; name: value" into the map; values keep their text.
std::map<String, String> parse_declarations(const String& text) {
  // A later declaration of the same name overwrites an earlier one. Items without a colon, or with
  // an empty name or value, are dropped: "color: red;; width:" yields just color. The first colon
  // splits the item, so a value may contain further colons.
  std::map<String, String> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == String::npos) end = text.size();
    const String item = text.substr(pos, end - pos);
    const size_t colon = item.find(':');
    if (colon != String::npos) {
      auto trim = [](String s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        const auto e = s.find_last_not_of(" \t\r\n");
        // For " 10px " b is 1 and e is 4, giving substr(1, 4). Blank text has to be caught first,
        // since substr from npos would throw.
        return b == String::npos ? String() : s.substr(b, e - b + 1);
      };
      String name = trim(item.substr(0, colon));
      String value = trim(item.substr(colon + 1));
      if (!name.empty() && !value.empty()) out[name] = value;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

Element::Element(const String& tag) : tag_(tag) {}

Element::~Element() {
  // Runs before anything is taken apart, so the callee still finds the children, the links and the
  // listeners in place. Parts of derived classes are already gone by now.
  detail::element_destroyed(*this);
  // Children first, while this element's links are still valid.
  while (!children_.empty()) children_.pop_back();
  // An element taken out through RemoveChild has no owner here; release_from_context made this
  // call for it earlier.
  if (owner_document_ != nullptr && owner_document_->GetContext() != nullptr) {
    detail::forget_element(*owner_document_->GetContext(), *this);
  }
  // Listeners are held as raw pointers and are not deleted here, so a listener must stay alive
  // until it is removed or has received this call.
  for (const Listener& l : listeners_) l.listener->OnDetach(this);
}

void Element::SetId(const String& id) { SetAttribute("id", id); }

// A call that changes nothing returns before the layout is marked.
void Element::SetClass(const String& class_name, bool activate) {
  auto it = std::find(classes_.begin(), classes_.end(), class_name);
  if (activate && it == classes_.end()) {
    classes_.push_back(class_name);
  } else if (!activate && it != classes_.end()) {
    classes_.erase(it);
  } else {
    return;
  }
  // Keeps the attribute equal to the class list, so GetAttribute and the serialised text agree
  // with IsClassSet. Switching off the last class leaves an empty attribute rather than none.
  attributes_["class"] = Variant(GetClassNames());
  DirtyLayout();
}

bool Element::IsClassSet(const String& class_name) const {
  return std::find(classes_.begin(), classes_.end(), class_name) != classes_.end();
}

void Element::SetClassNames(const String& class_names) { SetAttribute("class", class_names); }

String Element::GetClassNames() const {
  String out;
  for (const String& c : classes_) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

void Element::SetPseudoClass(const String& pseudo_class, bool activate) {
  // Both branches report whether the set really changed: insert tells if the name was new, erase
  // how many names went.
  const bool changed = activate ? pseudo_classes_.insert(pseudo_class).second : pseudo_classes_.erase(pseudo_class) > 0;
  if (!changed) return;
  // A document may have no owner set and then stands in as its own; the tree-changing methods
  // below use the same fallback.
  ElementDocument* document = owner_document_ ? owner_document_ : dynamic_cast<ElementDocument*>(this);
  // A text field draws its caret only while focused.
  const bool caret = pseudo_class == "focus" && (dynamic_cast<ElementFormControlInput*>(this) != nullptr ||
                                                 dynamic_cast<ElementFormControlTextArea*>(this) != nullptr);
  // Pseudo-classes such as hover change often, so a new layout is requested just when a style rule
  // could match this element or a caret has to appear or vanish.
  if (document != nullptr && (caret || document->state().style_uses_pseudo_class(*this, pseudo_class))) DirtyLayout();
}

bool Element::IsPseudoClassSet(const String& pseudo_class) const { return pseudo_classes_.contains(pseudo_class); }

// SetId and SetClassNames come through here as well. The id and class list are updated before
// OnAttributeChange, so an override sees the new state. The class attribute is written back in
// normalised form: "b  a b" is stored as "b a".
void Element::SetAttribute(const String& name, const String& value) {
  attributes_[name] = Variant(value);
  if (name == "id") id_ = value;
  if (name == "class") {
    classes_ = split_classes(value);
    attributes_[name] = Variant(GetClassNames());
  }
  OnAttributeChange(name);
  DirtyLayout();
}

Variant* Element::GetAttribute(const String& name) {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

const Variant* Element::GetAttribute(const String& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

bool Element::HasAttribute(const String& name) const { return attributes_.contains(name); }

void Element::RemoveAttribute(const String& name) {
  if (attributes_.erase(name) == 0) return;
  if (name == "id") id_.clear();
  if (name == "class") classes_.clear();
  OnAttributeChange(name);
  DirtyLayout();
}

bool Element::SetProperty(const String& name, const String& value) {
  // A value that could end the declaration or open a block is no single value.
  if (name.empty() || value.empty() || value.find_first_of(";{}") != String::npos ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != String::npos) {
    Log::Message(Log::LT_WARNING, "Syntax error parsing inline property declaration '%s: %s;'.", name.c_str(),
                 value.c_str());
    return false;
  }
  inline_properties_[name] = value;
  DirtyLayout();
  return true;
}

// Affects values given through SetProperty, not the style attribute. With style "width: 5px" and
// SetProperty of 10px, GetInlineProperty returns 10px; after RemoveProperty it returns 5px again.
void Element::RemoveProperty(const String& name) {
  if (inline_properties_.erase(name) > 0) DirtyLayout();
}

// SetProperty values win over the style attribute. The attribute is parsed anew on each call that
// gets that far, so there is no cached copy to keep in step, but frequent calls cost time.
String Element::GetInlineProperty(const String& name) const {
  auto it = inline_properties_.find(name);
  if (it != inline_properties_.end()) return it->second;
  if (const Variant* style = GetAttribute("style")) {
    auto declarations = parse_declarations(style->Get<String>());
    auto found = declarations.find(name);
    if (found != declarations.end()) return found->second;
  }
  return {};
}

ElementDocument* Element::GetOwnerDocument() const { return owner_document_; }

Context* Element::GetContext() const { return owner_document_ ? owner_document_->GetContext() : nullptr; }

Element* Element::GetChild(int index) const {
  // GetFirstChild and GetLastChild depend on this check: without children they ask for index 0 and
  // -1 and get nullptr.
  if (index < 0 || index >= GetNumChildren()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

Element* Element::GetNextSibling() const {
  if (parent_ == nullptr) return nullptr;
  const auto& siblings = parent_->children_;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list. The last child
  // falls through to nullptr.
  for (size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i].get() == this) return siblings[i + 1].get();
  }
  return nullptr;
}

Element* Element::GetPreviousSibling() const {
  if (parent_ == nullptr) return nullptr;
  const auto& siblings = parent_->children_;
  for (size_t i = 1; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return siblings[i - 1].get();
  }
  return nullptr;
}

void Element::set_owner_recursive(ElementDocument* document) {
  owner_document_ = document;
  for (auto& child : children_) child->set_owner_recursive(document);
}

Element* Element::AppendChild(ElementPtr element, bool /*dom_element*/) {
  return InsertBefore(std::move(element), nullptr);
}

// The element is taken by value, so one that is refused for its depth is destroyed and the caller
// can't try again with it.
Element* Element::InsertBefore(ElementPtr element, Element* adjacent_element) {
  if (!element) return nullptr;
  // Adds the depth of this element to the height of the incoming subtree, as a subtree built apart
  // may be deep itself. A sum equal to the limit passes. The limit also bounds the recursive walks
  // over the tree, such as set_owner_recursive and serialise.
  if (detail::depth_of(*this) + detail::height_of(*element) > detail::kMaxNestingDepth) {
    Log::Message(Log::LT_ERROR, "Element nesting deeper than %d levels refused.", detail::kMaxNestingDepth);
    return nullptr;
  }
  auto position = children_.end();
  // If adjacent_element is not a direct child, the search ends at end() and the new element is
  // appended.
  if (adjacent_element != nullptr) {
    position = std::find_if(children_.begin(), children_.end(),
                            [&](const ElementPtr& c) { return c.get() == adjacent_element; });
  }
  // The raw pointer is taken now because the insert below moves the unique pointer away.
  Element* raw = element.get();
  raw->parent_ = this;
  raw->set_owner_recursive(dynamic_cast<ElementDocument*>(this) ? static_cast<ElementDocument*>(this) : owner_document_);
  children_.insert(position, std::move(element));
  ElementDocument* document = owner_document_ ? owner_document_ : dynamic_cast<ElementDocument*>(this);
  if (document != nullptr) {
    auto& state = document->state();
    // Only an append to an existing layout can be queued in pending_adds. An insertion with a
    // sibling named, or one made before the first layout, asks for a full layout.
    if (adjacent_element != nullptr || !state.layout) {
      state.layout_dirty = true;
    } else {
      state.pending_adds.push_back(raw);
      state.structure_changed = true;
    }
  }
  return raw;
}

// Passes ownership to the caller; ignoring the result destroys the subtree. Returns nullptr if the
// element is not a direct child. The layout work comes before the unlinking, since the
// pending_adds walk climbs the parent links that are cleared at the end.
ElementPtr Element::RemoveChild(Element* element) {
  // The last child is looked at first: teardown removes children from the back.
  auto it = !children_.empty() && children_.back().get() == element
                ? children_.end() - 1
                : std::find_if(children_.begin(), children_.end(), [&](const ElementPtr& c) { return c.get() == element; });
  if (it == children_.end()) return nullptr;
  ElementDocument* document = owner_document_ ? owner_document_ : dynamic_cast<ElementDocument*>(this);
  if (document != nullptr) {
    auto& state = document->state();
    // Appended children inside the removed one are no longer to be added.
    std::erase_if(state.pending_adds, [&](Element* pending) {
      for (Element* e = pending; e != nullptr; e = e->parent_) {
        if (e == element) return true;
      }
      return false;
    });
    // Detaching from the layout is tried only while that layout is current. If a full layout is
    // already due, or detach reports failure, the layout has to forget its elements before they
    // go, and it is rebuilt later.
    if (!state.layout) {
      state.layout_dirty = true;
    } else if (state.layout_dirty || !state.layout->detach(*element)) {
      state.layout->forget_elements();
      state.layout_dirty = true;
    } else {
      state.structure_changed = true;
    }
  }
  ElementPtr out = std::move(*it);
  children_.erase(it);
  // Must come before set_owner_recursive(nullptr): the context is reached through owner_document_,
  // and without it the context would not be told to forget these elements.
  out->release_from_context();
  out->parent_ = nullptr;
  out->set_owner_recursive(nullptr);
  return out;
}

// Descendants are released before the element itself. A subtree without a context is left alone.
void Element::release_from_context() {
  if (Context* context = GetContext()) {
    for (auto& child : children_) child->release_from_context();
    detail::forget_element(*context, *this);
  }
}

// The search includes this element. An empty id is turned away because elements without an id
// store an empty string and would match.
Element* Element::GetElementById(const String& id) {
  if (id.empty()) return nullptr;
  // Iterative, pre-order, so the first element in document order wins.
  Vector<Element*> stack{this};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (e->id_ == id) return e;
    // Children are pushed in reverse so that the first child is popped first, which gives document
    // order.
    for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

// Unlike GetElementById, this leaves out the element itself. Matches are added in document order
// to whatever the list already holds.
void Element::GetElementsByTagName(ElementList& elements, const String& tag) {
  for (auto& child : children_) {
    if (child->tag_ == tag) elements.push_back(child.get());
    child->GetElementsByTagName(elements, tag);
  }
}

void Element::remove_all_children() {
  if (children_.empty()) return;
  ElementDocument* document = owner_document_ ? owner_document_ : dynamic_cast<ElementDocument*>(this);
  if (document != nullptr) {
    auto& state = document->state();
    // One pass for all of them: appends inside this element are dropped.
    std::erase_if(state.pending_adds, [&](Element* pending) {
      // Starts at the parent, not at the pending element as RemoveChild does, so this element
      // keeps its own place in the queue while its descendants lose theirs.
      for (Element* e = pending->parent_; e != nullptr; e = e->parent_) {
        if (e == this) return true;
      }
      return false;
    });
    // One by one, each child would cost a search through its siblings.
    if (!state.layout) {
      state.layout_dirty = true;
    } else if (state.layout_dirty || !state.layout->detach_children(*this)) {
      state.layout->forget_elements();
      state.layout_dirty = true;
    } else {
      state.structure_changed = true;
    }
  }
  Vector<ElementPtr> removed;
  // The child list is emptied before the context is told, so calls made from there find no
  // half-removed children. The elements are destroyed when the local vector goes out of scope,
  // after their links are cleared.
  removed.swap(children_);
  for (ElementPtr& child : removed) {
    child->release_from_context();
    child->parent_ = nullptr;
    child->set_owner_recursive(nullptr);
  }
}

void Element::SetInnerRML(const String& rml) {
  remove_all_children();
  if (rml.empty()) return;
  detail::parse_inner_rml(*this, rml);
}

namespace {

// Quotes are escaped just inside attributes, where they would end the value. The text a<"b"
// becomes a&lt;"b" as content and a&lt;&quot;b&quot; in an attribute.
void escape_into(String& out, const String& text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

void serialise(const Element& element, String& out) {
  // Text is tested for first, because ElementText is an Element with a tag of its own and would
  // otherwise be written as one.
  if (const auto* text = dynamic_cast<const ElementText*>(&element)) {
    escape_into(out, text->GetText(), false);
    return;
  }
  out += '<';
  out += element.GetTagName();
  // Attributes come out in name order, as the map sorts them. Values set through SetProperty live
  // in another map and are not written.
  for (const auto& [name, value] : element.GetAttributes()) {
    out += ' ';
    out += name;
    out += "=\"";
    escape_into(out, value.Get<String>(), true);
    out += '"';
  }
  if (!element.HasChildNodes()) {
    out += "/>";
    return;
  }
  out += '>';
  for (int i = 0; i < element.GetNumChildren(); ++i) serialise(*element.GetChild(i), out);
  out += "</";
  out += element.GetTagName();
  out += '>';
}

}  // namespace

void Element::GetInnerRML(String& content) const {
  content.clear();
  for (const auto& child : children_) serialise(*child, content);
}

String Element::GetInnerRML() const {
  String out;
  GetInnerRML(out);
  return out;
}

bool Element::Focus(bool focus_visible) {
  Context* context = GetContext();
  if (context == nullptr) return false;
  return context->impl().focus_element(this, focus_visible);
}

void Element::Blur() {
  if (Context* context = GetContext()) context->impl().blur(this);
}

void Element::Click() {
  if (GetContext() == nullptr) return;
  detail::dispatch_event(*this, "click", {});
}

// Climbs to the nearest document and returns its shown flag, unless a hidden element lies on the
// way or the document itself is hidden inline. An element outside a document counts as not
// visible. Only inline values are looked at, not style sheet rules.
bool Element::IsVisible() const {
  for (const Element* e = this; e != nullptr; e = e->parent_) {
    if (e->GetInlineProperty("display") == "none" || e->GetInlineProperty("visibility") == "hidden") return false;
    if (const auto* document = dynamic_cast<const ElementDocument*>(e)) return const_cast<ElementDocument*>(document)->state().shown;
  }
  return false;
}

// Duplicates are kept: adding the same listener twice makes two entries and calls OnAttach twice,
// so it takes two removals to get rid of it.
void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  if (listener == nullptr) return;
  listeners_.push_back(Listener{event, listener, in_capture_phase});
  listener->OnAttach(this);
}

void Element::AddEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
  AddEventListener(detail::event_spec(id).type, listener, in_capture_phase);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.event == event && l.listener == listener && l.capture == in_capture_phase;
  });
  if (it == listeners_.end()) return;
  // The entry goes before OnDetach runs, so a listener that deletes itself in that call leaves no
  // dangling pointer from this registration.
  listeners_.erase(it);
  listener->OnDetach(this);
}

void Element::RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
  RemoveEventListener(detail::event_spec(id).type, listener, in_capture_phase);
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters) {
  return detail::dispatch_event(*this, type, parameters);
}

bool Element::DispatchEvent(EventId id, const Dictionary& parameters) {
  return detail::dispatch_event(*this, detail::event_spec(id).type, parameters);
}

Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
  return layout_ ? detail::DocumentEngine::absolute_offset(*this, area) : Vector2f{};
}
float Element::GetOffsetWidth() const { return layout_ ? detail::DocumentEngine::box(*this).Width() : 0.f; }
float Element::GetOffsetHeight() const { return layout_ ? detail::DocumentEngine::box(*this).Height() : 0.f; }
float Element::GetClientWidth() const { return layout_ ? detail::DocumentEngine::client_size(*this).x : 0.f; }
float Element::GetClientHeight() const { return layout_ ? detail::DocumentEngine::client_size(*this).y : 0.f; }
float Element::GetScrollWidth() const { return layout_ ? detail::DocumentEngine::scroll_size(*this).x : 0.f; }
float Element::GetScrollHeight() const { return layout_ ? detail::DocumentEngine::scroll_size(*this).y : 0.f; }

void Element::SetScrollLeft(float scroll_left) {
  // With a scroll width of 500 and a client width of 300 the limit is 200, so 250 becomes 200 and
  // -10 becomes 0. The max keeps the limit from going below 0, which std::clamp does not allow.
  // Before a layout both sizes are 0 and so is the result.
  const float limit = std::max(0.f, GetScrollWidth() - GetClientWidth());
  const float to = std::clamp(scroll_left, 0.f, limit);
  if (to == scroll_.x) return;
  scroll_.x = to;
  if (owner_document_) owner_document_->state().redraw_dirty = true;
}

void Element::SetScrollTop(float scroll_top) {
  const float limit = std::max(0.f, GetScrollHeight() - GetClientHeight());
  const float to = std::clamp(scroll_top, 0.f, limit);
  if (to == scroll_.y) return;
  scroll_.y = to;
  if (owner_document_) owner_document_->state().redraw_dirty = true;
}

void Element::ScrollIntoView(bool /*align_with_top*/) {}

// Just sets a flag, so many changes in a row cost one mark each. Outside a document it does
// nothing; insertion does the marking later.
void Element::DirtyLayout() {
  if (ElementDocument* document = owner_document_ ? owner_document_ : dynamic_cast<ElementDocument*>(this)) {
    document->state().layout_dirty = true;
  }
}

void Element::ProcessDefaultAction(Event& /*event*/) {}

void Element::OnAttributeChange(const String& /*name*/) {}

ElementText::ElementText(const String& tag) : Element(tag) {}
ElementText::~ElementText() = default;

// Marks the layout even when the text is unchanged, so callers that update often may want to
// compare first.
void ElementText::SetText(const String& text) {
  text_ = text;
  DirtyLayout();
}

}  // namespace Rml
