#pragma once
// The platform services RmlUi asks for. Slot order is RmlUi 6's.

#include "platform/rmlui/log.h"
#include "platform/rmlui/types.h"

namespace Rml {

class SystemInterface {
 public:
  SystemInterface();
  SystemInterface(const SystemInterface&) = delete;
  SystemInterface& operator=(const SystemInterface&) = delete;

  virtual ~SystemInterface();
  // Seconds since some fixed start; drives animations and caret blinking.
  virtual double GetElapsedTime();
  // Returns the number of substitutions; the default copies the input.
  virtual int TranslateString(String& translated, const String& input);
  // Resolves path against the document's path; absolute paths stay as given.
  virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
  // The default writes to standard error; false asks RmlUi to break (asserts).
  virtual bool LogMessage(Log::Type type, const String& message);
  virtual void SetMouseCursor(const String& cursor_name);
  virtual void SetClipboardText(const String& text);
  virtual void GetClipboardText(String& text);
  virtual void ActivateKeyboard(Vector2f caret_position, float line_height);
  virtual void DeactivateKeyboard();
};

}  // namespace Rml
