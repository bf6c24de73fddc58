#pragma once
// Text input contexts (one per focused text field) and the handler an IME
// layer installs to follow them.

#include "platform/rmlui/types.h"

namespace Rml {

class TextInputContext {
 public:
  virtual ~TextInputContext() = default;
  // The field's box in context coordinates; false when it has none.
  virtual bool GetBoundingBox(Rectanglef& out_rectangle) const = 0;
  // Positions are in characters (code points) of the field's UTF-8 text.
  virtual void GetSelectionRange(int& start, int& end) const = 0;
  virtual void SetSelectionRange(int start, int end) = 0;
  virtual void SetCursorPosition(int position) = 0;
  // Replaces the characters [start, end) with text.
  virtual void SetText(StringView text, int start, int end) = 0;
  // Marks [start, end) as the IME composition (shown underlined); (0, 0) = none.
  virtual void SetCompositionRange(int start, int end) = 0;
  virtual void CommitComposition(StringView composition) = 0;
};

class TextInputHandler {
 public:
  TextInputHandler() = default;
  TextInputHandler(const TextInputHandler&) = delete;
  TextInputHandler& operator=(const TextInputHandler&) = delete;

  virtual ~TextInputHandler() = default;
  virtual void OnActivate(TextInputContext* input_context);
  virtual void OnDeactivate(TextInputContext* input_context);
  virtual void OnDestroy(TextInputContext* input_context);
};

}  // namespace Rml
