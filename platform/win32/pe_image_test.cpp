#include "platform/win32/pe_image.h"

#include <gtest/gtest.h>

#include <thread>

namespace Brask::Platform {
namespace {

constexpr std::uint64_t kRealSetCursor = 0x00007FFA12340000;
constexpr std::uint64_t kGuard = 0x00007FF600001000;

PeImageBuilder game_image(std::string user32 = "USER32.dll") {
  PeImageBuilder b;
  b.add_module("KERNEL32.dll", {{"GetTickCount64", 0, 0x1111}, {"SetCursor", 0, 0x2222}});
  b.add_module(std::move(user32), {{"", 5, 0x3333}, {"LoadCursorW", 0, 0x4444}, {"SetCursor", 0, kRealSetCursor}});
  return b;
}

TEST(PeImage, FindsSetCursorSlotOfUser32IgnoringCase) {
  for (const char* spelling : {"USER32.dll", "user32.dll", "User32.DLL"}) {
    PeImage image = game_image(spelling).build();
    std::uint64_t* slot = find_import_slot(image.bytes(), "user32.dll", "SetCursor");
    ASSERT_NE(slot, nullptr) << spelling;
    EXPECT_EQ(read_import_slot(slot), kRealSetCursor) << "not the KERNEL32 entry of the same name";
    EXPECT_EQ(find_import_slot(image.bytes(), "USER32.DLL", "setcursor"), slot);
  }
}

TEST(PeImage, MissingOrMalformedImportsYieldNoSlot) {
  struct Case {
    const char* what;
    PeImageBuilder builder;
  };
  Case cases[] = {
      {"no user32", PeImageBuilder().add_module("KERNEL32.dll", {{"SetCursor", 0, 1}})},
      {"no SetCursor", PeImageBuilder().add_module("USER32.dll", {{"LoadCursorW", 0, 1}})},
      {"by ordinal only", PeImageBuilder().add_module("USER32.dll", {{"", 1900, 1}})},
      {"32-bit image", game_image().optional_header_magic(0x10B)},
      {"one directory", game_image().data_directory_count(1)},
      {"directory too small", game_image().import_directory_size(19)},
      {"directory past image", game_image().import_directory_size(0x7FFFFFFF)},
  };
  for (auto& c : cases) {
    PeImage image = c.builder.build();
    EXPECT_EQ(find_import_slot(image.bytes(), "user32.dll", "SetCursor"), nullptr) << c.what;
  }
}

TEST(PeImage, HostileOffsetsStayInsideTheImage) {
  PeImage good = game_image().build();
  // Every truncation of a valid image must be refused without reading past it.
  // (The last 8 bytes may be padding, so stop before them.)
  for (std::size_t size = 0; size + 8 <= good.size(); size += 3) {
    EXPECT_EQ(find_import_slot(good.bytes().first(size), "user32.dll", "SetCursor"), nullptr) << size;
  }
  // A header offset past the limit, and a corrupted signature.
  PeImage image = game_image().build();
  image.bytes()[60] = std::byte{0xFF};
  image.bytes()[62] = std::byte{0xFF};
  EXPECT_EQ(find_import_slot(image.bytes(), "user32.dll", "SetCursor"), nullptr);
  PeImage bad_sig = game_image().build();
  bad_sig.bytes()[0x81] = std::byte{'X'};
  EXPECT_EQ(find_import_slot(bad_sig.bytes(), "user32.dll", "SetCursor"), nullptr);
}

TEST(PeImage, SwapOnlyReplacesTheExpectedValue) {
  PeImage image = game_image().build();
  std::uint64_t* slot = find_import_slot(image.bytes(), "user32.dll", "SetCursor");
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(swap_import_slot(slot, 0x9999, kGuard)) << "someone else's redirection is left alone";
  EXPECT_EQ(read_import_slot(slot), kRealSetCursor);
  EXPECT_TRUE(swap_import_slot(slot, kRealSetCursor, kGuard));
  EXPECT_EQ(read_import_slot(slot), kGuard);
  EXPECT_TRUE(swap_import_slot(slot, kGuard, kRealSetCursor));
  EXPECT_FALSE(swap_import_slot(slot, kGuard, kRealSetCursor)) << "second restore does nothing";
}

TEST(PeImage, ConcurrentReaderSeesOldOrNewValueOnly) {
  PeImage image = game_image().build();
  std::uint64_t* slot = find_import_slot(image.bytes(), "user32.dll", "SetCursor");
  ASSERT_NE(slot, nullptr);
  std::atomic<bool> done{false};
  std::atomic<bool> torn{false};
  std::thread reader([&] {
    while (!done) {
      std::uint64_t v = read_import_slot(slot);
      if (v != kRealSetCursor && v != kGuard) torn = true;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    swap_import_slot(slot, kRealSetCursor, kGuard);
    swap_import_slot(slot, kGuard, kRealSetCursor);
  }
  done = true;
  reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace Brask::Platform
