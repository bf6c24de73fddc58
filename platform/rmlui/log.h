#pragma once
// RmlUi's log: messages go to the system interface's LogMessage.

#include "platform/rmlui/types.h"

namespace Rml::Log {

enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };

// printf-style; the formatted text is cut at 1,024 bytes as RmlUi does.
void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Rml::Log
