#include "platform/rmlui/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/rmlui/core.h"

namespace Rml::Log {

void Message(Type type, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Messages carry text from documents and sheets: no control byte reaches a log line.
  for (char* c = buffer; *c != 0; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = '?';
  }
  if (SystemInterface* system = GetSystemInterface()) {
    system->LogMessage(type, buffer);
  } else {
    SystemInterface fallback;
    fallback.LogMessage(type, buffer);
  }
}

}  // namespace Rml::Log
