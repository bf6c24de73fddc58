/*
 * Checks that captured pieces join in the order written and that a null between them adds nothing.
 */
#include "platform/win32/debug_output.h"

#include <gtest/gtest.h>

namespace Brask::Platform {
namespace {

TEST(DebugOutput, CaptureCollectsPiecesInOrderAndNullIsIgnored) {
  DebugOutputCapture capture;
  OutputDebugStringA("[Brask Voice] ");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("line\n");
  EXPECT_EQ(capture.text(), "[Brask Voice] line\n");
}

}  // namespace
}  // namespace Brask::Platform
