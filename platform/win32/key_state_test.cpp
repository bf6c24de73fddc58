#include "platform/win32/key_state.h"

#include <gtest/gtest.h>

namespace Brask::Platform {
namespace {

TEST(FakeKeyState, DownBitFollowsKeyAndPressedBitIsClearedByQuery) {
  FakeKeyState keys;
  constexpr int kF8 = 0x77;
  EXPECT_EQ(keys.async_key_state(kF8), 0);
  keys.press(kF8);
  EXPECT_EQ(keys.async_key_state(kF8), std::int16_t(kKeyDownBit | kKeyPressedBit));
  EXPECT_EQ(keys.async_key_state(kF8), kKeyDownBit) << "pressed bit reports once";
  keys.release(kF8);
  EXPECT_EQ(keys.async_key_state(kF8), 0);

  // A tap between two queries is still seen as pressed.
  keys.press(kF8);
  keys.release(kF8);
  EXPECT_EQ(keys.async_key_state(kF8), kKeyPressedBit);
  EXPECT_EQ(keys.async_key_state(kF8), 0);
  EXPECT_EQ(keys.async_key_state(0x78), 0) << "keys are independent";
}

TEST(FakeKeyState, CodesOutsideRangeReadZero) {
  FakeKeyState keys;
  for (int vk : {0, 256, -1, 1000}) {
    keys.press(vk);
    EXPECT_EQ(keys.async_key_state(vk), 0) << vk;
  }
  keys.press(255);
  EXPECT_NE(keys.async_key_state(255) & kKeyDownBit, 0);
  keys.press(1);
  EXPECT_NE(keys.async_key_state(1) & kKeyDownBit, 0);
  NoKeyState none;
  EXPECT_EQ(none.async_key_state(1), 0);
}

TEST(FakeKeyState, KeyStateTogglesOnEachPressNotOnRepeat) {
  FakeKeyState keys;
  constexpr int kCapsLock = 0x14;
  EXPECT_EQ(keys.key_state(kCapsLock), 0);
  keys.press(kCapsLock);
  EXPECT_EQ(keys.key_state(kCapsLock), std::int16_t(kKeyDownBit | kKeyToggledBit));
  keys.press(kCapsLock);  // auto-repeat
  keys.release(kCapsLock);
  EXPECT_EQ(keys.key_state(kCapsLock), kKeyToggledBit) << "stays on after release";
  EXPECT_EQ(keys.key_state(kCapsLock), kKeyToggledBit) << "GetKeyState does not consume";
  keys.press(kCapsLock);
  keys.release(kCapsLock);
  EXPECT_EQ(keys.key_state(kCapsLock), 0);
  keys.set_toggled(0x90, true);
  EXPECT_EQ(keys.key_state(0x90), kKeyToggledBit);
  EXPECT_EQ(keys.key_state(300), 0);
}

}  // namespace
}  // namespace Brask::Platform
