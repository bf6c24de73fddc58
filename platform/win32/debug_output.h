// OutputDebugStringA: text for an attached debugger. Here it goes to standard
// error; a test can capture it instead with DebugOutputCapture.
#pragma once

#include <string>

namespace Brask::Platform {

void OutputDebugStringA(const char* text);

// While one exists, debugger output is collected here instead (thread-safe).
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  std::string text() const;
};

}  // namespace Brask::Platform
