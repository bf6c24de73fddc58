#include "platform/win32/loaded_image.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/fault_guard.h"

namespace Brask::Platform {
namespace {

class LoadedImageTest : public ::testing::Test {
 protected:
  void SetUp() override { set_desktop(desktop_); }
  void TearDown() override {
    reset_main_image();
    reset_desktop();
  }
  PeImage game(std::uint64_t bound) {
    return PeImageBuilder()
        .add_module("KERNEL32.dll", {{"Sleep", 0, 0x1111}})
        .add_module("USER32.dll", {{"GetCursor", 0, 0x2222}, {"SetCursor", 0, bound}})
        .build();
  }
  FakeDesktop desktop_;
};

TEST_F(LoadedImageTest, ModuleHandlesAndUser32SetCursorSetTheDesktopCursor) {
  EXPECT_EQ(get_module_handle(u""), 0u) << "no game executable registered";
  const ModuleHandle user32 = get_module_handle(u"user32.dll");
  ASSERT_NE(user32, 0u);
  EXPECT_EQ(get_module_handle(u"USER32"), user32);
  EXPECT_EQ(get_module_handle(u"kernel32.dll"), 0u);
  EXPECT_EQ(get_proc_address(user32, "setcursor"), 0u) << "export names are case-sensitive";
  EXPECT_EQ(get_proc_address(0, "SetCursor"), 0u);
  const std::uintptr_t set_cursor = get_proc_address(user32, "SetCursor");
  ASSERT_NE(set_cursor, 0u);

  const CursorHandle hand = desktop_.load_cursor(kCursorHand);
  const CursorHandle arrow = desktop_.load_cursor(kCursorArrow);
  reinterpret_cast<CursorHandle (*)(CursorHandle)>(set_cursor)(arrow);
  EXPECT_EQ(reinterpret_cast<CursorHandle (*)(CursorHandle)>(set_cursor)(hand), arrow);
  EXPECT_EQ(desktop_.current_cursor(), hand);

  PeImage image = game(set_cursor);
  set_main_image(image);
  const ModuleHandle exe = get_module_handle(u"");
  EXPECT_EQ(exe, reinterpret_cast<ModuleHandle>(image.bytes().data()));
  EXPECT_EQ(module_image(exe).size(), image.size());
  EXPECT_TRUE(module_image(user32).empty());
}

TEST_F(LoadedImageTest, SlotWritesNeedVirtualProtectAndItCanFail) {
  const std::uintptr_t set_cursor = get_proc_address(get_module_handle(u"user32.dll"), "SetCursor");
  PeImage image = game(set_cursor);
  set_main_image(image);
  std::uint64_t* slot = find_import_slot(image.bytes(), "user32.dll", "SetCursor");
  ASSERT_NE(slot, nullptr);

  const auto fault = run_fault_guarded([&] { swap_import_slot(slot, set_cursor, 0x42); });
  ASSERT_TRUE(fault.has_value()) << "a read-only page faults the write";
  EXPECT_EQ(fault->code, kExceptionAccessViolation);
  EXPECT_EQ(read_import_slot(slot), set_cursor);

  std::uint32_t old = 0;
  EXPECT_FALSE(virtual_protect(slot, 8, 0x1234, &old)) << "unknown protection";
  int outside = 0;
  EXPECT_FALSE(virtual_protect(&outside, sizeof outside, PAGE_READWRITE, &old));
  fail_virtual_protect_for_testing(true);
  EXPECT_FALSE(virtual_protect(slot, 8, PAGE_READWRITE, &old));
  fail_virtual_protect_for_testing(false);
  ASSERT_TRUE(virtual_protect(slot, 8, PAGE_READWRITE, &old));
  EXPECT_EQ(old, PAGE_READONLY);
  EXPECT_TRUE(swap_import_slot(slot, set_cursor, 0x42));
  ASSERT_TRUE(virtual_protect(slot, 8, old, &old));
  EXPECT_EQ(old, PAGE_READWRITE);
  EXPECT_TRUE(write_faults(slot, 8));
}

TEST_F(LoadedImageTest, PinningByAddressFindsTheModuleHoldingIt) {
  ModuleHandle module = 0;
  const void* code = reinterpret_cast<const void*>(&call_imported_set_cursor);
  EXPECT_FALSE(get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_PIN, code, &module)) << "by name is not built";
  EXPECT_FALSE(get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<const void*>(std::uintptr_t{0x10}), &module));
  ASSERT_TRUE(get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, code, &module));
  EXPECT_NE(module, 0u);
  EXPECT_FALSE(module_pinned(module));
  ASSERT_TRUE(get_module_handle_ex(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, code,
                                   &module));
  EXPECT_TRUE(module_pinned(module));
}

TEST_F(LoadedImageTest, TheGameCallsSetCursorThroughItsSlotFromAnyThread) {
  EXPECT_EQ(call_imported_set_cursor(1), 0u) << "no image";
  const std::uintptr_t set_cursor = get_proc_address(get_module_handle(u"user32.dll"), "SetCursor");
  PeImage image = game(set_cursor);
  set_main_image(image);
  const CursorHandle cross = desktop_.load_cursor(kCursorCross);
  std::thread game_thread([&] { call_imported_set_cursor(cross); });
  game_thread.join();
  EXPECT_EQ(desktop_.current_cursor(), cross);
}

}  // namespace
}  // namespace Brask::Platform
