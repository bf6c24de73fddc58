#pragma once
// Elements of a document's tree: tag, attributes, classes, inline
// properties, children, listeners, focus and scrolling.

#include <map>
#include <set>

#include "platform/rmlui/event.h"
#include "platform/rmlui/types.h"
#include "platform/rmlui/variant.h"

namespace Rml {

class Context;
class Element;
class ElementDocument;
using ElementPtr = UniquePtr<Element>;
using ElementAttributes = std::map<String, Variant>;
using ElementList = Vector<Element*>;

namespace detail {
struct LayoutNode;
struct DocumentState;
struct ElementAccess;
class DocumentEngine;
}  // namespace detail

enum class BoxArea { Margin = 0, Border = 1, Padding = 2, Content = 3, Auto = 4 };

class Element {
 public:
  explicit Element(const String& tag);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const String& GetTagName() const { return tag_; }
  const String& GetId() const { return id_; }
  void SetId(const String& id);

  // Classes.
  void SetClass(const String& class_name, bool activate);
  bool IsClassSet(const String& class_name) const;
  void SetClassNames(const String& class_names);
  String GetClassNames() const;

  // Pseudo-classes: focus, hover, active, disabled, checked.
  void SetPseudoClass(const String& pseudo_class, bool activate);
  bool IsPseudoClassSet(const String& pseudo_class) const;

  // Attributes. Setting "id", "class" or "style" updates those too.
  void SetAttribute(const String& name, const String& value);
  void SetAttribute(const String& name, const char* value) { SetAttribute(name, String(value)); }
  Variant* GetAttribute(const String& name);
  const Variant* GetAttribute(const String& name) const;
  template <typename T>
  T GetAttribute(const String& name, const T& default_value) const {
    const Variant* v = GetAttribute(name);
    return v ? v->Get<T>(default_value) : default_value;
  }
  bool HasAttribute(const String& name) const;
  void RemoveAttribute(const String& name);
  const ElementAttributes& GetAttributes() const { return attributes_; }

  // Inline properties, as if written in the element's style attribute; an
  // invalid value is refused.
  bool SetProperty(const String& name, const String& value);
  void RemoveProperty(const String& name);
  // The inline value of a property, empty when not set inline.
  String GetInlineProperty(const String& name) const;

  // Hierarchy.
  Element* GetParentNode() const { return parent_; }
  ElementDocument* GetOwnerDocument() const;
  Context* GetContext() const;
  int GetNumChildren() const { return static_cast<int>(children_.size()); }
  Element* GetChild(int index) const;
  Element* GetFirstChild() const { return GetChild(0); }
  Element* GetLastChild() const { return GetChild(GetNumChildren() - 1); }
  Element* GetNextSibling() const;
  Element* GetPreviousSibling() const;
  bool HasChildNodes() const { return !children_.empty(); }
  // Takes ownership; returns the element now in the tree, or nullptr when refused.
  Element* AppendChild(ElementPtr element, bool dom_element = true);
  Element* InsertBefore(ElementPtr element, Element* adjacent_element);
  ElementPtr RemoveChild(Element* element);
  Element* GetElementById(const String& id);
  void GetElementsByTagName(ElementList& elements, const String& tag);

  // Content.
  // Replaces the children by the parsed RML; a parse error or a too deep
  // tree leaves the element empty and logs an error.
  void SetInnerRML(const String& rml);
  void GetInnerRML(String& content) const;
  String GetInnerRML() const;

  // Focus.
  bool Focus(bool focus_visible = false);
  void Blur();
  void Click();
  bool IsVisible() const;

  // Events.
  void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
  void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  void RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
  // Returns true when the event was not stopped.
  bool DispatchEvent(const String& type, const Dictionary& parameters);
  bool DispatchEvent(EventId id, const Dictionary& parameters);

  // Geometry, valid after the owning context's Update.
  Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content) const;
  float GetAbsoluteLeft() const { return GetAbsoluteOffset(BoxArea::Border).x; }
  float GetAbsoluteTop() const { return GetAbsoluteOffset(BoxArea::Border).y; }
  float GetOffsetWidth() const;
  float GetOffsetHeight() const;
  float GetClientWidth() const;
  float GetClientHeight() const;
  float GetScrollLeft() const { return scroll_.x; }
  float GetScrollTop() const { return scroll_.y; }
  // Clamped to [0, scroll size - client size] once laid out.
  void SetScrollLeft(float scroll_left);
  void SetScrollTop(float scroll_top);
  float GetScrollWidth() const;
  float GetScrollHeight() const;
  void ScrollIntoView(bool align_with_top = true);

  // Internal: marks the owning document for a new layout.
  void DirtyLayout();

 protected:
  // Form controls and the document react to their own events here.
  virtual void ProcessDefaultAction(Event& event);
  virtual void OnAttributeChange(const String& name);

 private:
  friend class Context;
  friend class ElementDocument;
  friend class detail::DocumentEngine;
  friend struct detail::DocumentState;
  friend struct detail::ElementAccess;

  struct Listener {
    String event;
    EventListener* listener;
    bool capture;
  };

  void set_owner_recursive(ElementDocument* document);
  // Removes every child at once, in time linear in the children.
  void remove_all_children();
  void release_from_context();

  String tag_;
  String id_;
  Vector<String> classes_;
  std::set<String> pseudo_classes_;
  ElementAttributes attributes_;
  std::map<String, String> inline_properties_;
  Element* parent_ = nullptr;
  ElementDocument* owner_document_ = nullptr;
  Vector<ElementPtr> children_;
  Vector<Listener> listeners_;
  Vector2f scroll_;
  detail::LayoutNode* layout_ = nullptr;  // owned by the document's engine
};

// A run of text; its content is never parsed as RML.
class ElementText : public Element {
 public:
  explicit ElementText(const String& tag = "#text");
  ~ElementText() override;
  void SetText(const String& text);
  const String& GetText() const { return text_; }

 private:
  String text_;
};

}  // namespace Rml
