/*
 * Sends debugger text to standard error, or to a static buffer once a DebugOutputCapture has made
 * that the target. One mutex guards both the target pointer and the buffer, so threads may write
 * while a capture starts, is read or ends.
 */
#include "platform/win32/debug_output.h"

#include <cstdio>
#include <mutex>

namespace Brask::Platform {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Null when nothing captures.
std::string*& capture_target() {
  static std::string* target = nullptr;
  return target;
}
std::string& captured() {
  static std::string text;
  return text;
}

}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  std::lock_guard lock(output_mutex());
  if (capture_target() != nullptr) {
    capture_target()->append(text);
    return;
  }
  std::fputs(text, stderr);
}

DebugOutputCapture::DebugOutputCapture() {
  std::lock_guard lock(output_mutex());
  // The buffer outlives each capture, so text from an earlier one is dropped here.
  captured().clear();
  capture_target() = &captured();
}

DebugOutputCapture::~DebugOutputCapture() {
  std::lock_guard lock(output_mutex());
  capture_target() = nullptr;
}

std::string DebugOutputCapture::text() const {
  std::lock_guard lock(output_mutex());
  return captured();
}

}  // namespace Brask::Platform
