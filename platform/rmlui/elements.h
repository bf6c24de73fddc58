#pragma once
// Form controls: input (text, password, submit, button, checkbox, radio),
// textarea, select, button and the form that submits them.

#include "platform/rmlui/element.h"
#include "platform/rmlui/text_input_handler.h"

namespace Rml {

namespace detail {
class TextField;
}

class ElementFormControl : public Element {
 public:
  explicit ElementFormControl(const String& tag);
  ~ElementFormControl() override;

  String GetName() const;
  void SetName(const String& name);
  virtual String GetValue() const;
  virtual void SetValue(const String& value);
  // Whether the control's value goes with its form's submit.
  virtual bool IsSubmitted();
  bool IsDisabled() const;
  void SetDisabled(bool disable);
};

class ElementFormControlInput : public ElementFormControl {
 public:
  explicit ElementFormControlInput(const String& tag = "input");
  ~ElementFormControlInput() override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  bool IsSubmitted() override;
  // Text fields: selection in characters of the value.
  void Select();
  void SetSelectionRange(int selection_start, int selection_end);
  void GetSelection(int* selection_start, int* selection_end, String* selected_text) const;

 protected:
  void ProcessDefaultAction(Event& event) override;
  void OnAttributeChange(const String& name) override;

 private:
  friend class detail::DocumentEngine;
  String type() const;
  UniquePtr<detail::TextField> field_;
};

class ElementFormControlTextArea : public ElementFormControl {
 public:
  explicit ElementFormControlTextArea(const String& tag = "textarea");
  ~ElementFormControlTextArea() override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  void SetMaxLength(int max_length);
  int GetMaxLength() const;

 protected:
  void ProcessDefaultAction(Event& event) override;

 private:
  friend class detail::DocumentEngine;
  UniquePtr<detail::TextField> field_;
};

class ElementFormControlSelect : public ElementFormControl {
 public:
  explicit ElementFormControlSelect(const String& tag = "select");
  ~ElementFormControlSelect() override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  // Index of the selected option, -1 when none.
  int GetSelection() const;
  void SetSelection(int selection);
  int GetNumOptions() const;
  int Add(const String& rml, const String& value, int before = -1, bool selectable = true);
  void Remove(int index);
  void RemoveAll();

 protected:
  void ProcessDefaultAction(Event& event) override;

 private:
  Vector<Element*> options() const;
  int selection_ = -1;
};

// A button submits its form when its type is "submit" (the default).
class ElementFormControlButton : public ElementFormControl {
 public:
  explicit ElementFormControlButton(const String& tag = "button");
  ~ElementFormControlButton() override;
  String GetValue() const override;
  void SetValue(const String& value) override;
  bool IsSubmitted() override { return false; }

 protected:
  void ProcessDefaultAction(Event& event) override;
};

class ElementForm : public Element {
 public:
  explicit ElementForm(const String& tag = "form");
  ~ElementForm() override;
  // Dispatches "submit" with every submitted control's name → value, plus
  // the submitting control's name and value.
  void Submit(const String& name = "", const String& submit_value = "");
};

}  // namespace Rml
