// Form controls. Values live in the "value" attribute (text fields keep
// theirs in the field and mirror it there), so the layout shows them.
#include "platform/rmlui/elements.h"

#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/detail.h"

namespace Rml {

ElementFormControl::ElementFormControl(const String& tag) : Element(tag) {}
ElementFormControl::~ElementFormControl() = default;

String ElementFormControl::GetName() const { return GetAttribute<String>("name", ""); }
void ElementFormControl::SetName(const String& name) { SetAttribute("name", name); }
String ElementFormControl::GetValue() const { return GetAttribute<String>("value", ""); }
void ElementFormControl::SetValue(const String& value) { SetAttribute("value", value); }
bool ElementFormControl::IsSubmitted() { return true; }
bool ElementFormControl::IsDisabled() const { return HasAttribute("disabled"); }

// The attribute holds the state and the pseudo-class follows it. A call that changes nothing
// returns first, so disabling twice does not blur again.
void ElementFormControl::SetDisabled(bool disable) {
  if (disable == IsDisabled()) return;
  if (disable) {
    SetAttribute("disabled", "");
    SetPseudoClass("disabled", true);
    Blur();
  } else {
    RemoveAttribute("disabled");
    SetPseudoClass("disabled", false);
  }
}

}  // namespace Rml

#include "platform/rmlui/text_field.h"

namespace Rml {

namespace {

bool is_text_type(const String& type) { return type == "text" || type == "password" || type.empty(); }

// Walks up from the parent, so the nearest form wins. Gives null outside a form, which callers
// must check.
ElementForm* enclosing_form(Element& element) {
  for (Element* e = element.GetParentNode(); e != nullptr; e = e->GetParentNode()) {
    if (auto* form = dynamic_cast<ElementForm*>(e)) return form;
  }
  return nullptr;
}

}  // namespace

// The field is made for every type, because type() reads the attribute afresh on each use and may
// give "text" later; the methods below use field_ without a null check.
ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {
  field_ = std::make_unique<detail::TextField>(*this, false);
}
ElementFormControlInput::~ElementFormControlInput() = default;

String ElementFormControlInput::type() const { return GetAttribute<String>("type", "text"); }

String ElementFormControlInput::GetValue() const { return ElementFormControl::GetValue(); }

// The attribute is written before the clamp, so that the field is clamped against the new value
// and not the old one.
void ElementFormControlInput::SetValue(const String& value) {
  ElementFormControl::SetValue(value);
  field_->clamp();
}

// Checkboxes and radios count only while checked. Submit buttons stay out of the form's own walk
// because the one that was clicked passes its name and value to Submit directly.
bool ElementFormControlInput::IsSubmitted() {
  const String t = type();
  if (t == "checkbox" || t == "radio") return HasAttribute("checked");
  return t != "submit" && t != "button";
}

void ElementFormControlInput::Select() {
  field_->SetSelectionRange(0, detail::utf8_length(GetValue()));
}

void ElementFormControlInput::SetSelectionRange(int selection_start, int selection_end) {
  field_->SetSelectionRange(selection_start, selection_end);
}

void ElementFormControlInput::GetSelection(int* selection_start, int* selection_end, String* selected_text) const {
  int start = 0, end = 0;
  field_->GetSelectionRange(start, end);
  if (selection_start) *selection_start = start;
  if (selection_end) *selection_end = end;
  if (selected_text) {
    const String v = GetValue();
    // Selections count characters but substr needs bytes. In "héllo", characters 1 to 3 become
    // bytes 1 to 4, because é takes two, and the text is "él".
    const size_t b = detail::utf8_offset(v, start);
    *selected_text = v.substr(b, detail::utf8_offset(v, end) - b);
  }
}

void ElementFormControlInput::OnAttributeChange(const String& name) {
  if (name == "value") field_->clamp();
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
  if (IsDisabled()) return;
  const String t = type();
  if (is_text_type(t)) {
    if (event.GetId() == EventId::Focus) field_->on_focus();
    else if (event.GetId() == EventId::Blur) field_->on_blur();
    else field_->process(event);
    return;
  }
  if (event.GetId() != EventId::Click) return;
  if (t == "submit") {
    if (ElementForm* form = enclosing_form(*this)) form->Submit(GetName(), GetValue());
  } else if (t == "checkbox") {
    if (HasAttribute("checked")) RemoveAttribute("checked");
    else SetAttribute("checked", "");
    // The state is flipped before the event goes out, so listeners see the new one. With value
    // "a", the click that checks the box sends "a" and the next click sends an empty string.
    DispatchEvent(EventId::Change, {{"value", Variant(HasAttribute("checked") ? GetValue() : String())}});
  } else if (t == "radio" && !HasAttribute("checked")) {
    // Clear the other radios of the same name in the same form (or document).
    Element* scope = enclosing_form(*this);
    if (scope == nullptr) scope = GetOwnerDocument();
    if (scope != nullptr) {
      ElementList inputs;
      scope->GetElementsByTagName(inputs, "input");
      for (Element* e : inputs) {
        auto* other = dynamic_cast<ElementFormControlInput*>(e);
        // Unnamed radios share the empty name, so they form one group too. The cast skips an
        // "input" element of another class.
        if (other != nullptr && other != this && other->type() == "radio" && other->GetName() == GetName()) {
          other->RemoveAttribute("checked");
        }
      }
    }
    // Checked only after the others are cleared, so a Change listener finds the group settled. A
    // click on a radio that is already checked does not get here and sends nothing.
    SetAttribute("checked", "");
    DispatchEvent(EventId::Change, {{"value", Variant(GetValue())}});
  }
}

ElementFormControlTextArea::ElementFormControlTextArea(const String& tag) : ElementFormControl(tag) {
  field_ = std::make_unique<detail::TextField>(*this, true);
}
ElementFormControlTextArea::~ElementFormControlTextArea() = default;

String ElementFormControlTextArea::GetValue() const { return ElementFormControl::GetValue(); }

void ElementFormControlTextArea::SetValue(const String& value) {
  ElementFormControl::SetValue(value);
  field_->clamp();
}

void ElementFormControlTextArea::SetMaxLength(int max_length) { SetAttribute("maxlength", std::to_string(max_length)); }
int ElementFormControlTextArea::GetMaxLength() const { return field_->max_length(); }

void ElementFormControlTextArea::ProcessDefaultAction(Event& event) {
  if (IsDisabled()) return;
  if (event.GetId() == EventId::Focus) field_->on_focus();
  else if (event.GetId() == EventId::Blur) field_->on_blur();
  else field_->process(event);
}

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : ElementFormControl(tag) {}
ElementFormControlSelect::~ElementFormControlSelect() = default;

// Only direct children tagged option count, and their order here is the index the other methods
// use. The list is built on each call; its pointers hold until a child is removed.
Vector<Element*> ElementFormControlSelect::options() const {
  Vector<Element*> out;
  for (int i = 0; i < GetNumChildren(); ++i) {
    if (GetChild(i)->GetTagName() == "option") out.push_back(GetChild(i));
  }
  return out;
}

// selection_ is -1 while nothing is chosen, and a stored index past the end counts as unset. Three
// options with the second marked selected give 1; with none marked, 0. Only an empty list gives
// -1.
int ElementFormControlSelect::GetSelection() const {
  const auto list = options();
  if (selection_ >= 0 && selection_ < static_cast<int>(list.size())) return selection_;
  // Before any choice: the option marked selected, else the first.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->HasAttribute("selected")) return static_cast<int>(i);
  }
  return list.empty() ? -1 : 0;
}

String ElementFormControlSelect::GetValue() const {
  const auto list = options();
  const int selection = GetSelection();
  return selection < 0 ? String() : list[static_cast<size_t>(selection)]->GetAttribute<String>("value", "");
}

void ElementFormControlSelect::SetValue(const String& value) {
  const auto list = options();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->GetAttribute<String>("value", "") == value) {
      SetSelection(static_cast<int>(i));
      return;
    }
  }
}

void ElementFormControlSelect::SetSelection(int selection) {
  const auto list = options();
  if (selection < -1 || selection >= static_cast<int>(list.size())) return;
  // While selection_ is -1, GetSelection reports a default that was not stored. Choosing that
  // default must go on: with no option marked, the first SetSelection(0) stores 0, sets the
  // pseudo-class and sends Change, and a second one returns here.
  if (selection == GetSelection() && selection_ != -1) return;
  selection_ = selection;
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetPseudoClass("checked", static_cast<int>(i) == selection);
  DirtyLayout();
  DispatchEvent(EventId::Change, {{"value", Variant(GetValue())}});
}

int ElementFormControlSelect::GetNumOptions() const { return static_cast<int>(options().size()); }

// Gives the new option's index, or -1 if it was not inserted. A before outside the list, including
// the default -1, appends: with two options, before 1 gives 1 and before 5 gives 2.
int ElementFormControlSelect::Add(const String& rml, const String& value, int before, bool selectable) {
  auto option = std::make_unique<Element>("option");
  option->SetAttribute("value", value);
  if (!selectable) option->SetAttribute("disabled", "");
  Element* added = nullptr;
  const auto list = options();
  if (before >= 0 && before < static_cast<int>(list.size())) {
    added = InsertBefore(std::move(option), list[static_cast<size_t>(before)]);
  } else {
    added = AppendChild(std::move(option));
  }
  if (added == nullptr) return -1;
  added->SetInnerRML(rml);
  const auto now = options();
  return static_cast<int>(std::find(now.begin(), now.end(), added) - now.begin());
}

void ElementFormControlSelect::Remove(int index) {
  const auto list = options();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  RemoveChild(list[static_cast<size_t>(index)]);
  // The list was taken before the removal, so its size less one is the count that remains. With
  // three options and 2 stored, 2 >= 2 sets selection_ back to unset.
  if (selection_ >= static_cast<int>(list.size()) - 1) selection_ = -1;
}

void ElementFormControlSelect::RemoveAll() {
  for (Element* option : options()) RemoveChild(option);
  selection_ = -1;
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
  if (IsDisabled()) return;
  const int count = GetNumOptions();
  // Guards the modulo below against a count of zero.
  if (count == 0) return;
  if (event.GetId() == EventId::Keydown) {
    const int key = event.GetParameter<int>("key_identifier", 0);
    // Keys stop at either end, while a click on the box wraps: with three options, (2 + 1) % 3
    // goes back to 0.
    if (key == Input::KI_UP) SetSelection(std::max(0, GetSelection() - 1));
    if (key == Input::KI_DOWN) SetSelection(std::min(count - 1, GetSelection() + 1));
  } else if (event.GetId() == EventId::Click) {
    // A click on an option chooses it; a click on the box steps to the next.
    for (Element* e = event.GetTargetElement(); e != nullptr && e != this; e = e->GetParentNode()) {
      // The parent is checked because options() lists direct children only; without that, find
      // could miss and give an index past the end.
      if (e->GetTagName() == "option" && e->GetParentNode() == this) {
        const auto list = options();
        SetSelection(static_cast<int>(std::find(list.begin(), list.end(), e) - list.begin()));
        return;
      }
    }
    SetSelection((GetSelection() + 1) % count);
  }
}

ElementFormControlButton::ElementFormControlButton(const String& tag) : ElementFormControl(tag) {}
ElementFormControlButton::~ElementFormControlButton() = default;
String ElementFormControlButton::GetValue() const { return ElementFormControl::GetValue(); }
void ElementFormControlButton::SetValue(const String& value) { ElementFormControl::SetValue(value); }

void ElementFormControlButton::ProcessDefaultAction(Event& event) {
  if (IsDisabled() || event.GetId() != EventId::Click) return;
  if (GetAttribute<String>("type", "submit") != "submit") return;
  // The button hands over its own name and value, since its IsSubmitted is false and the form's
  // walk passes it over.
  if (ElementForm* form = enclosing_form(*this)) form->Submit(GetName(), GetValue());
}

ElementForm::ElementForm(const String& tag) : Element(tag) {}
ElementForm::~ElementForm() = default;

void ElementForm::Submit(const String& name, const String& submit_value) {
  Dictionary values;
  // Entered first, so a submitted control with the same name overwrites it. An empty name adds no
  // entry.
  if (!name.empty()) values[name] = Variant(submit_value);
  Vector<Element*> stack{this};
  // Visits the tree depth first in document order: children are pushed last to first, so the first
  // is popped next. When two controls share a name, the later one's value is kept.
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (auto* control = dynamic_cast<ElementFormControl*>(e)) {
      if (!control->GetName().empty() && control->IsSubmitted() && !control->IsDisabled()) {
        values[control->GetName()] = Variant(control->GetValue());
      }
    }
    for (int i = e->GetNumChildren() - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
  }
  DispatchEvent(EventId::Submit, values);
}

}  // namespace Rml
