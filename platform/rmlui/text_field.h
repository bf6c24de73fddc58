#pragma once
// The editable text of an input or textarea: value, cursor, selection and
// IME composition, in characters of the UTF-8 text.

#include "platform/rmlui/elements.h"

namespace Rml::detail {

int utf8_length(StringView text);
size_t utf8_offset(StringView text, int characters);

class TextField : public TextInputContext {
 public:
  TextField(ElementFormControl& owner, bool multi_line);
  ~TextField() override;

  bool GetBoundingBox(Rectanglef& out_rectangle) const override;
  void GetSelectionRange(int& start, int& end) const override;
  void SetSelectionRange(int start, int end) override;
  void SetCursorPosition(int position) override;
  void SetText(StringView text, int start, int end) override;
  void SetCompositionRange(int start, int end) override;
  void CommitComposition(StringView composition) override;

  // Handles keydown and textinput on the focused control; true when handled.
  bool process(Event& event);
  void on_focus();
  void on_blur();
  // The value changed from outside (SetValue): keep the cursor inside it.
  void clamp();
  int cursor() const { return cursor_; }
  int max_length() const;

 private:
  String value() const { return owner_.GetAttribute<String>("value", ""); }
  void replace_selection(StringView text);
  void write(const String& value, bool user_edit);

  ElementFormControl& owner_;
  bool multi_line_;
  int cursor_ = 0;
  int anchor_ = 0;  // selection is [min(anchor, cursor), max(...))
  int composition_begin_ = 0;
  int composition_end_ = 0;
  bool active_ = false;
};

}  // namespace Rml::detail
