/*
 * Runs the cursor guard against a fake desktop and import tables built in memory, so that
 * patching, substitution and restoring can be checked without a game. The first test damages one
 * image field at a time and asks whether the slot finder still accepts the image. The others go
 * through a fixture that registers the desktop, loads an image as the main executable and installs
 * the guard, then calls SetCursor through the patched slot. What the guard keeps is process-wide
 * or per thread, so the fixture clears it before and after each test.
 */
#include "native/bridge/cursor_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "common/gui_cursor_protocol.h"
#include "platform/win32/loaded_image.h"
#include "platform/win32/pe_image.h"
#include "platform/win32/process.h"

namespace Brask {
namespace {

using Platform::CursorHandle;
using Platform::PeImage;
using Platform::PeImageBuilder;

// Offsets PeImageBuilder lays out, for the malformed rows.
constexpr std::size_t kPe = 0x80;
// In a 64-bit PE image the signature and file header take 4 + 20 = 24 bytes, the data directories
// start 112 bytes into the optional header, and the 8-byte export entry precedes the import entry:
// 0x80 + 144 = 0x110.
constexpr std::size_t kImportDirectory = kPe + 24 + 112 + 8;
// Import descriptors are 20 bytes each, so the name field of the second one is at 0x200 + 20 + 12
// = 0x220.
constexpr std::size_t kDescriptors = 0x200;

// Little-endian: starts at the highest byte and shifts down, so the bytes 0B 02 00 00 give 0x20B.
std::uint32_t read32(PeImage& image, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(image.bytes()[at + i]);
  return v;
}
// Takes 64 bits so that the rows can pass image sizes without a cast; only the low 32 bits are
// stored.
void write32(PeImage& image, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) image.bytes()[at + i] = std::byte((v >> (8 * i)) & 0xFF);
}
// Lookup entries of a 64-bit image are 8 bytes wide, so entry n of a table is written at its start
// + 8 * n.
void write64(PeImage& image, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) image.bytes()[at + i] = std::byte((v >> (8 * i)) & 0xFF);
}
// Descriptor `m`'s field at `offset` (0 lookup table, 12 name, 16 slots).
std::size_t descriptor(std::size_t m, std::size_t offset) { return kDescriptors + 20 * m + offset; }

// Resolved by the same calls as in install_gui_cursor_guard, which accepts a slot only if it holds
// exactly this address.
std::uintptr_t real_set_cursor() {
  return Platform::get_proc_address(Platform::get_module_handle(u"user32.dll"), "SetCursor");
}

// The malformed rows depend on this order. USER32 is descriptor 1, behind a KERNEL32 decoy that
// also exports SetCursor, and its SetCursor is lookup entry 2, at byte 16, after an import by
// ordinal and another name. A `bound` of 0 binds the slot to the real function; another value
// plays a slot that is already redirected.
PeImageBuilder game_image(std::string user32 = "USER32.dll", std::uint64_t bound = 0) {
  PeImageBuilder b;
  b.add_module("KERNEL32.dll", {{"SetCursor", 0, 0x1111}});
  b.add_module(std::move(user32), {{"", 7, 0x2222}, {"LoadCursorW", 0, 0x3333},
                                   {"SetCursor", 0, bound != 0 ? bound : real_set_cursor()}});
  return b;
}

// The bounds rows miss by a single byte. "USER32.dll" with its terminator needs 11 bytes and gets
// 10; a 2-byte hint, "SetCursor" and a terminator need 12 and get 11. An import size of 20 covers
// the KERNEL32 descriptor alone, so the walk ends before USER32.
TEST(CursorSlotFinder, AppliesEachRuleOfTheImportWalk) {
  struct Row {
    const char* rule;
    std::function<void(PeImage&)> change;
    bool found;
  } rows[] = {
      {"a well-formed image", [](PeImage&) {}, true},
      {"no MZ", [](PeImage& i) { i.bytes()[1] = std::byte{'X'}; }, false},
      {"PE offset above 0x100000", [](PeImage& i) { write32(i, 60, 0x100001); }, false},
      {"PE offset past the image", [](PeImage& i) { write32(i, 60, std::uint32_t(i.size() - 8)); }, false},
      {"no PE signature", [](PeImage& i) { i.bytes()[kPe + 2] = std::byte{1}; }, false},
      {"a 32-bit optional header", [](PeImage& i) { write32(i, kPe + 24, 0x10B); }, false},
      {"one data directory", [](PeImage& i) { write32(i, kPe + 24 + 108, 1); }, false},
      {"import directory at 0", [](PeImage& i) { write32(i, kImportDirectory, 0); }, false},
      {"import directory past the image", [](PeImage& i) { write32(i, kImportDirectory, i.size()); }, false},
      {"import size past the image", [](PeImage& i) { write32(i, kImportDirectory + 4, i.size()); }, false},
      {"import size under one descriptor", [](PeImage& i) { write32(i, kImportDirectory + 4, 19); }, false},
      {"walk bounded by the size", [](PeImage& i) { write32(i, kImportDirectory + 4, 20); }, false},
      {"a descriptor without a name ends the walk", [](PeImage& i) { write32(i, descriptor(0, 12), 0); }, false},
      {"module name too close to the end",
       [](PeImage& i) { write32(i, descriptor(1, 12), i.size() - 10); }, false},
      {"no lookup table", [](PeImage& i) { write32(i, descriptor(1, 0), 0); }, false},
      {"lookup table past the image", [](PeImage& i) { write32(i, descriptor(1, 0), i.size() - 4); }, false},
      {"slot table past the image", [](PeImage& i) { write32(i, descriptor(1, 16), i.size()); }, false},
      {"a zero lookup value ends the table",
       [](PeImage& i) { write64(i, read32(i, descriptor(1, 0)) + 8, 0); }, false},
      {"imported by ordinal",
       [](PeImage& i) { write64(i, read32(i, descriptor(1, 0)) + 16, 0x8000000000000005ull); }, false},
      {"a name address above 0xFFFFFFFD",
       [](PeImage& i) { write64(i, read32(i, descriptor(1, 0)) + 16, 0xFFFFFFFEull); }, false},
      {"function name too close to the end",
       [](PeImage& i) { write64(i, read32(i, descriptor(1, 0)) + 16, i.size() - 11); }, false},
      {"an unaligned slot", [](PeImage& i) { write32(i, descriptor(1, 16), read32(i, descriptor(1, 16)) + 4); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    // Built anew for each row, so that a failure can come only from that row's change.
    PeImage image = game_image().build();
    row.change(image);
    std::uint64_t* slot = find_set_cursor_import_slot(image.bytes());
    EXPECT_EQ(slot != nullptr, row.found);
    if (slot != nullptr) {
      // The decoy's slot holds 0x1111, so the value shows which module the slot was taken from.
      EXPECT_EQ(Platform::read_import_slot(slot), real_set_cursor()) << "USER32's, not KERNEL32's";
    }
  }
  // An empty span is turned away before the import walk reads a header.
  EXPECT_EQ(find_set_cursor_import_slot({}), nullptr);
  PeImage lower = game_image("user32.dll").build();
  EXPECT_NE(find_set_cursor_import_slot(lower.bytes()), nullptr) << "module names compare ignoring case";
  PeImage only_ordinals = PeImageBuilder().add_module("USER32.dll", {{"", 1, 0x10}, {"", 2, 0x20}}).build();
  EXPECT_EQ(find_set_cursor_import_slot(only_ordinals.bytes()), nullptr);
}

constexpr std::uint32_t kOverlayProcess = 4242;
// Must differ from the test thread's id, since resolve_overlay_cursor turns down a window owned by
// the calling thread.
constexpr std::uint32_t kOverlayThread = 4243;

// Owns the desktop and the image that the platform layer is pointed at, so both outlive the
// guard's use of them in TearDown.
class CursorGuardTest : public ::testing::Test {
 public:
  void SetUp() override {
    Platform::set_desktop(desktop_);
    reset_gui_cursor_guard_for_testing();
    // The guard loads the overlay's cursor through this same desktop, so these handles can be
    // compared with current_cursor().
    hand_ = desktop_.load_cursor(GuiCursor::kHand);
    arrow_ = desktop_.load_cursor(GuiCursor::kArrow);
    beam_ = desktop_.load_cursor(GuiCursor::kTextBeam);
  }
  void TearDown() override {
    // Removal comes first: it needs the recorded slot, which the reset forgets, and the image and
    // desktop, which the last two calls detach. The reset is still needed after it, because a slot
    // redirected by someone else stays on record.
    remove_gui_cursor_guard();
    reset_gui_cursor_guard_for_testing();
    Platform::reset_main_image();
    Platform::reset_desktop();
  }
  // image_ keeps the image alive because the guard's recorded slot points into it. A second call
  // replaces the image, so a slot returned earlier must not be used afterwards.
  std::uint64_t* load_game(PeImageBuilder builder) {
    image_ = std::make_unique<PeImage>(builder.build());
    Platform::set_main_image(*image_);
    return find_set_cursor_import_slot(image_->bytes());
  }
  // Owned by the calling thread and process, as refresh_gui_cursor_guard demands of the front
  // window before it restores a cursor. It is not brought to the front here.
  Platform::WindowHandle game_window() {
    Platform::WindowInfo info;
    info.process_id = Platform::current_process_id();
    info.thread_id = Platform::current_thread_id();
    info.class_name = u"KvoGameWindow";
    info.visible = true;
    return desktop_.create_window(info);
  }
  // The client runtime's overlay, asking for `shape` on behalf of `process`.
  Platform::WindowHandle overlay(std::intptr_t shape, std::uint32_t process = Platform::current_process_id(),
                                 std::u16string class_name = GuiCursor::kOverlayWindowClass,
                                 std::uint32_t thread = kOverlayThread) {
    Platform::WindowInfo info;
    // The window belongs to the overlay's own process; the game it serves is named only by
    // kGameProcessProperty below.
    info.process_id = kOverlayProcess;
    info.thread_id = thread;
    info.class_name = std::move(class_name);
    info.visible = true;
    const Platform::WindowHandle w = desktop_.create_window(info);
    desktop_.set_property(w, GuiCursor::kGameProcessProperty, process);
    // A shape of 0 leaves the property unset, which is how a window that asks for no cursor looks
    // to the guard.
    if (shape != 0) desktop_.set_property(w, GuiCursor::kShapeProperty, shape);
    // The guard looks at the foreground window alone, so the newest overlay hides those made
    // before it.
    desktop_.set_foreground_window(w);
    return w;
  }

  Platform::FakeDesktop desktop_;
  std::unique_ptr<PeImage> image_;
  CursorHandle hand_ = 0, arrow_ = 0, beam_ = 0;
};

TEST_F(CursorGuardTest, InstallsIntoALowerCaseUser32ImportAndRemovesOnce) {
  std::uint64_t* slot = load_game(game_image("user32.dll"));
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  EXPECT_EQ(Platform::read_import_slot(slot), reinterpret_cast<std::uint64_t>(&gui_cursor_guard));
  EXPECT_TRUE(Platform::write_faults(slot, 8)) << "the page's protection is restored";
  Platform::ModuleHandle self = 0;
  ASSERT_TRUE(Platform::get_module_handle_ex(Platform::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                             reinterpret_cast<const void*>(&gui_cursor_guard), &self));
  EXPECT_TRUE(Platform::module_pinned(self));
  // The recorded slot answers this call. Comparing the slot with the real address again would
  // fail, as it now holds the guard.
  EXPECT_TRUE(install_gui_cursor_guard()) << "a second install reports the first";

  remove_gui_cursor_guard();
  EXPECT_EQ(Platform::read_import_slot(slot), real_set_cursor());
  // The first removal cleared the recorded slot, so this one returns before it touches the import
  // table.
  remove_gui_cursor_guard();
  EXPECT_EQ(Platform::read_import_slot(slot), real_set_cursor());
  Platform::call_imported_set_cursor(beam_);
  EXPECT_EQ(desktop_.current_cursor(), beam_) << "the real SetCursor again";
}

TEST_F(CursorGuardTest, InstallationFailsAndLeavesTheSlotAlone) {
  EXPECT_FALSE(install_gui_cursor_guard()) << "no game executable";

  std::uint64_t* slot = load_game(game_image("USER32.dll", 0x7FF612340000));
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(install_gui_cursor_guard()) << "another component redirected SetCursor";
  EXPECT_EQ(Platform::read_import_slot(slot), 0x7FF612340000u);

  slot = load_game(game_image());
  // write_import_slot gives up before the exchange, and the slot goes on record only after a
  // successful write, so the later try starts afresh.
  Platform::fail_virtual_protect_for_testing(true);
  EXPECT_FALSE(install_gui_cursor_guard());
  EXPECT_EQ(Platform::read_import_slot(slot), real_set_cursor());
  Platform::fail_virtual_protect_for_testing(false);
  EXPECT_TRUE(install_gui_cursor_guard()) << "nothing was recorded by the failed try";
}

TEST_F(CursorGuardTest, RemovalLeavesASlotSomebodyElseRedirectedAfterUs) {
  std::uint64_t* slot = load_game(game_image());
  ASSERT_TRUE(install_gui_cursor_guard());
  std::uint32_t old = 0;
  ASSERT_TRUE(Platform::virtual_protect(slot, 8, Platform::PAGE_READWRITE, &old));
  // Plays a component that hooks SetCursor after the guard. Removal expects the guard's address,
  // finds 0x5555 and leaves both the slot and its record as they are.
  ASSERT_TRUE(Platform::swap_import_slot(slot, reinterpret_cast<std::uint64_t>(&gui_cursor_guard), 0x5555));
  ASSERT_TRUE(Platform::virtual_protect(slot, 8, old, &old));
  remove_gui_cursor_guard();
  EXPECT_EQ(Platform::read_import_slot(slot), 0x5555u);
  // The slot still on record makes install return the active flag, which removal has cleared.
  EXPECT_FALSE(install_gui_cursor_guard()) << "the slot is the other component's now: nothing guards it";
  EXPECT_EQ(Platform::read_import_slot(slot), 0x5555u);
}

TEST_F(CursorGuardTest, TheOverlayInFrontReplacesTheGamesCursorAndCounts) {
  ASSERT_NE(load_game(game_image()), nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  overlay(GuiCursor::kHand);
  // Each substituted call counts, even when the cursor shown does not change: 1, 2, 3.
  for (std::uint64_t call = 1; call <= 3; ++call) {
    Platform::call_imported_set_cursor(arrow_);
    EXPECT_EQ(desktop_.current_cursor(), hand_);
    EXPECT_EQ(gui_cursor_guard_coordinated_count(), call);
  }
}

// Each row breaks one condition of resolve_overlay_cursor. The class rows show that the name is
// compared whole and by case: "Brask-RmlUi-DX12-Overlay2" has 25 units, well under the 63 that are
// kept, so its last character still counts.
TEST_F(CursorGuardTest, TheGamesCursorPassesThroughUnlessTheOverlayQualifies) {
  ASSERT_NE(load_game(game_image()), nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  const std::uint32_t self = Platform::current_process_id();
  struct Row {
    const char* name;
    std::function<void(CursorGuardTest&)> arrange;
  } rows[] = {
      {"no window in front", [](CursorGuardTest& t) { t.desktop_.set_foreground_window(0); }},
      {"no shape", [](CursorGuardTest& t) { t.overlay(0); }},
      {"shape 32650", [](CursorGuardTest& t) { t.overlay(32650); }},
      {"another game process", [self](CursorGuardTest& t) { t.overlay(GuiCursor::kHand, self + 1); }},
      {"minimised", [](CursorGuardTest& t) { t.desktop_.set_minimised(t.overlay(GuiCursor::kHand), true); }},
      {"invisible", [](CursorGuardTest& t) { t.desktop_.set_visible(t.overlay(GuiCursor::kHand), false); }},
      {"another class", [self](CursorGuardTest& t) { t.overlay(GuiCursor::kHand, self, u"Brask-RmlUi-DX12-overlay"); }},
      {"a longer class", [self](CursorGuardTest& t) { t.overlay(GuiCursor::kHand, self, u"Brask-RmlUi-DX12-Overlay2"); }},
      {"the overlay on the calling thread",
       [self](CursorGuardTest& t) {
         t.overlay(GuiCursor::kHand, self, GuiCursor::kOverlayWindowClass, Platform::current_thread_id());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange(*this);
    Platform::call_imported_set_cursor(beam_);
    EXPECT_EQ(desktop_.current_cursor(), beam_);
    // A second, different cursor shows that the game's calls get through, not that an earlier
    // cursor happened to remain.
    Platform::call_imported_set_cursor(arrow_);
    EXPECT_EQ(desktop_.current_cursor(), arrow_);
  }
  EXPECT_EQ(gui_cursor_guard_coordinated_count(), 0u);
}

TEST_F(CursorGuardTest, TheNextTickRestoresTheGamesCursorOnceItsWindowIsInFront) {
  ASSERT_NE(load_game(game_image()), nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  const Platform::WindowHandle game = game_window();
  const Platform::WindowHandle ui = overlay(GuiCursor::kHand);
  // Stores beam_ as this thread's deferred cursor while hand_ is shown.
  Platform::call_imported_set_cursor(beam_);
  ASSERT_EQ(desktop_.current_cursor(), hand_);

  refresh_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), hand_) << "the overlay still asks";
  desktop_.remove_property(ui, GuiCursor::kShapeProperty);
  // No overlay cursor resolves any more, but the front window belongs to kOverlayThread, so the
  // deferral is kept for a later tick.
  refresh_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), hand_) << "the overlay is still in front";
  desktop_.set_foreground_window(game);
  refresh_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), beam_);
  // Set on the desktop directly, past the patched slot, so the guard's state is untouched and a
  // second restore would show as beam_.
  desktop_.set_cursor(arrow_);
  refresh_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), arrow_) << "restored once only";
}

TEST_F(CursorGuardTest, RemovalRestoresTheDeferredCursor) {
  ASSERT_NE(load_game(game_image()), nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  const Platform::WindowHandle game = game_window();
  const Platform::WindowHandle ui = overlay(GuiCursor::kHand);
  Platform::call_imported_set_cursor(beam_);
  desktop_.remove_property(ui, GuiCursor::kShapeProperty);
  desktop_.set_foreground_window(game);
  // No tick runs in between: removal refreshes by itself after switching the guard off. The
  // deferral is per thread, so this works only on the thread whose SetCursor call was replaced.
  remove_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), beam_);
}

TEST_F(CursorGuardTest, SetCursorFromAnotherThreadWhileTheGameThreadTicks) {
  ASSERT_NE(load_game(game_image()), nullptr);
  ASSERT_TRUE(install_gui_cursor_guard());
  const Platform::WindowHandle game = game_window();
  const Platform::WindowHandle ui = overlay(GuiCursor::kHand);
  constexpr int kCalls = 200;
  std::thread render([&] {
    for (int i = 0; i < kCalls; ++i) Platform::call_imported_set_cursor(arrow_);
  });
  // These ticks race with the render thread's calls but return at their first check, since this
  // thread has deferred nothing.
  for (int i = 0; i < kCalls; ++i) refresh_gui_cursor_guard();
  // The count is kept with relaxed ordering; the join makes all 200 increments visible to the
  // check below.
  render.join();
  EXPECT_EQ(gui_cursor_guard_coordinated_count(), std::uint64_t(kCalls));
  EXPECT_EQ(desktop_.current_cursor(), hand_);
  // The deferral belongs to the render thread: the game thread's tick has nothing to restore.
  desktop_.remove_property(ui, GuiCursor::kShapeProperty);
  desktop_.set_foreground_window(game);
  refresh_gui_cursor_guard();
  EXPECT_EQ(desktop_.current_cursor(), hand_);
}

}  // namespace
}  // namespace Brask
