/*
 * Edits the text of a form control through key events, text input and calls from an input handler.
 * The text lives in the owner's "value" attribute; only the cursor, anchor, composition range and
 * active flag are kept here. Typed, pasted and Enter text passes replace_selection, which applies
 * the newline and length rules, while deletions go straight to SetText. SetText turns character
 * positions into byte offsets, splices, and lets write store the result and raise Change.
 */
#include "platform/rmlui/text_field.h"

#include <algorithm>

#include "platform/rmlui/core.h"
#include "platform/rmlui/context_impl.h"

namespace Rml::detail {

// Counts the bytes that lack the UTF-8 continuation form 10xxxxxx, so a code point counts once, by
// its first byte: C3 A9 gives 1.
int utf8_length(StringView text) {
  int n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Gives the byte index at which a character starts: in the bytes 61 C3 A9 62, character 2 starts
// at byte 3. A count of zero or less gives 0 and one past the end gives the size, so the result is
// a valid splice bound.
size_t utf8_offset(StringView text, int characters) {
  if (characters <= 0) return 0;
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      ++seen;
    }
  }
  return text.size();
}

TextField::TextField(ElementFormControl& owner, bool multi_line) : owner_(owner), multi_line_(multi_line) {}

TextField::~TextField() {
  if (active_) {
    if (Context* context = owner_.GetContext()) {
      if (TextInputHandler* handler = context->GetTextInputHandler()) handler->OnDestroy(this);
    }
  }
}

bool TextField::GetBoundingBox(Rectanglef& out_rectangle) const {
  out_rectangle = Rectanglef::FromPositionSize(owner_.GetAbsoluteOffset(BoxArea::Border),
                                               {owner_.GetOffsetWidth(), owner_.GetOffsetHeight()});
  return true;
}

void TextField::GetSelectionRange(int& start, int& end) const {
  start = std::min(anchor_, cursor_);
  end = std::max(anchor_, cursor_);
}

void TextField::SetSelectionRange(int start, int end) {
  const int length = utf8_length(value());
  start = std::clamp(start, 0, length);
  // Clamping from start makes a reversed range empty: (5, 2) in 8 characters becomes [5, 5).
  end = std::clamp(end, start, length);
  anchor_ = start;
  cursor_ = end;
  owner_.DirtyLayout();
}

void TextField::SetCursorPosition(int position) {
  cursor_ = std::clamp(position, 0, utf8_length(value()));
  anchor_ = cursor_;
  owner_.DirtyLayout();
}

void TextField::SetText(StringView text, int start, int end) {
  String current = value();
  const int length = utf8_length(current);
  start = std::clamp(start, 0, length);
  end = std::clamp(end, start, length);
  const size_t b = utf8_offset(current, start);
  const size_t e = utf8_offset(current, end);
  current.replace(b, e - b, text);
  // Set before write, so code run by the value change finds the caret already after the new text.
  // Replacing [1, 3) of "abcd" with "xyz" gives "axyzd" and cursor 4.
  cursor_ = anchor_ = start + utf8_length(text);
  write(current, true);
}

void TextField::SetCompositionRange(int start, int end) {
  composition_begin_ = start;
  composition_end_ = end;
}

void TextField::CommitComposition(StringView /*composition*/) { composition_begin_ = composition_end_ = 0; }

int TextField::max_length() const { return owner_.GetAttribute<int>("maxlength", -1); }

void TextField::clamp() {
  const int length = utf8_length(value());
  cursor_ = std::clamp(cursor_, 0, length);
  anchor_ = std::clamp(anchor_, 0, length);
}

void TextField::write(const String& new_value, bool user_edit) {
  // An edit that leaves the text equal stores nothing and raises no Change.
  if (new_value == value()) return;
  owner_.SetAttribute("value", new_value);
  if (user_edit) owner_.DispatchEvent(EventId::Change, {{"value", Variant(new_value)}});
}

void TextField::replace_selection(StringView text) {
  String filtered;
  for (char c : text) {
    if (c == '\n' && !multi_line_) continue;
    filtered += c;
  }
  int start = 0, end = 0;
  GetSelectionRange(start, end);
  const int limit = max_length();
  if (limit >= 0) {
    // The selection counts as already gone: limit 10 with 9 characters, 3 of them selected, leaves
    // 10 - (9 - 3) = 4. Longer input is cut at a character start, so no multi-byte character is
    // split; with no room, the selection stays too.
    const int room = limit - (utf8_length(value()) - (end - start));
    if (room <= 0) return;
    if (utf8_length(filtered) > room) filtered.resize(utf8_offset(filtered, room));
  }
  SetText(filtered, start, end);
}

bool TextField::process(Event& event) {
  if (owner_.IsDisabled() || owner_.HasAttribute("readonly")) return false;
  if (event.GetId() == EventId::Textinput) {
    replace_selection(event.GetParameter<String>("text", ""));
    return true;
  }
  if (event.GetId() != EventId::Keydown) return false;
  const auto key = static_cast<Input::KeyIdentifier>(event.GetParameter<int>("key_identifier", 0));
  const int modifiers = event.GetParameter<int>("modifiers", 0);
  const bool shift = (modifiers & Input::KM_SHIFT) != 0;
  const bool ctrl = (modifiers & Input::KM_CTRL) != 0;
  const int length = utf8_length(value());
  int start = 0, end = 0;
  GetSelectionRange(start, end);
  // Clamps, so callers may pass cursor_ - 1 at 0. With shift the anchor stays behind and the
  // selection stretches; without it the selection collapses.
  auto move = [&](int to) {
    cursor_ = std::clamp(to, 0, length);
    if (!shift) anchor_ = cursor_;
    owner_.DirtyLayout();  // the caret moves
  };
  switch (key) {
    case Input::KI_BACK:
      if (start != end) SetText("", start, end);
      else if (cursor_ > 0) SetText("", cursor_ - 1, cursor_);
      return true;
    case Input::KI_DELETE:
      if (start != end) SetText("", start, end);
      else if (cursor_ < length) SetText("", cursor_, cursor_ + 1);
      return true;
    // Without shift, an arrow key first collapses a selection to its edge: from [2, 5) left goes
    // to 2 and right to 5.
    case Input::KI_LEFT: move(!shift && start != end ? start : cursor_ - 1); return true;
    case Input::KI_RIGHT: move(!shift && start != end ? end : cursor_ + 1); return true;
    case Input::KI_HOME: move(0); return true;
    case Input::KI_END: move(length); return true;
    case Input::KI_RETURN:
    case Input::KI_NUMPADENTER:
      if (multi_line_) {
        replace_selection("\n");
      } else {
        for (Element* e = owner_.GetParentNode(); e != nullptr; e = e->GetParentNode()) {
          if (auto* form = dynamic_cast<ElementForm*>(e)) {
            form->Submit(owner_.GetName(), owner_.GetValue());
            break;
          }
        }
      }
      return true;
    case Input::KI_A:
      if (!ctrl) return false;
      anchor_ = 0;
      cursor_ = length;
      return true;
    case Input::KI_C:
    case Input::KI_X:
      if (!ctrl) return false;
      // A password is not copied, and cutting does not delete it either, since the deletion sits
      // under the same test.
      if (start != end && !(owner_.GetAttribute<String>("type", "") == "password")) {
        const String v = value();
        const size_t b = utf8_offset(v, start);
        if (SystemInterface* system = GetSystemInterface()) {
          system->SetClipboardText(v.substr(b, utf8_offset(v, end) - b));
        }
        if (key == Input::KI_X) SetText("", start, end);
      }
      return true;
    case Input::KI_V:
      if (!ctrl) return false;
      if (SystemInterface* system = GetSystemInterface()) {
        String text;
        system->GetClipboardText(text);
        replace_selection(text);
      }
      return true;
    default: return false;
  }
}

void TextField::on_focus() {
  Context* context = owner_.GetContext();
  if (context == nullptr) return;
  active_ = true;
  // The caret goes to the end before OnActivate, so a handler that asks for the selection there
  // gets the new position.
  SetCursorPosition(utf8_length(value()));
  if (TextInputHandler* handler = context->GetTextInputHandler()) handler->OnActivate(this);
  if (SystemInterface* system = GetSystemInterface()) {
    const Vector2f offset = owner_.GetAbsoluteOffset(BoxArea::Content);
    system->ActivateKeyboard(offset, owner_.GetClientHeight());
  }
}

void TextField::on_blur() {
  // Pairs with an on_focus that found a context; otherwise, or on a repeated call, neither the
  // handler nor the keyboard is told.
  if (!active_) return;
  active_ = false;
  composition_begin_ = composition_end_ = 0;
  if (Context* context = owner_.GetContext()) {
    if (TextInputHandler* handler = context->GetTextInputHandler()) handler->OnDeactivate(this);
  }
  if (SystemInterface* system = GetSystemInterface()) system->DeactivateKeyboard();
}

}  // namespace Rml::detail
