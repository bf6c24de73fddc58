/*
 * Checks the log byte for byte by reading the file back from a temporary folder under a fake
 * clock. The fixture installs the clock and the folder before each test and puts both back
 * afterwards, since they are process-wide settings that would otherwise leak into the next test.
 * Expected text is written as UTF-16 literals and turned into bytes by a helper that does not
 * share the writer's encoding loop.
 */
#include "native/engine/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

namespace fs = std::filesystem;

std::string utf16le(RC::StringViewType text) {
  std::string out;
  for (const char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::set_clock_source(clock_);
    clock_.set_local_offset_minutes(90);
    // 3,723,045 ms is 1 h 2 min 3.045 s; the offset of 1 h 30 min is added to that.
    clock_.advance_ms(3'723'045);  // local 02:32:03.045
    set_native_debug_log_folder(*Platform::utf8_to_utf16(dir_.path.string()));
  }
  void TearDown() override {
    reset_native_debug_log_folder();
    // The source must be reset while clock_ still exists, which holds here because members are
    // destroyed after TearDown.
    Platform::reset_clock_source();
  }

  fs::path log() const { return dir_.path / "native-debug.log"; }
  std::string contents() const { return Platform::read_text_file(log()).value; }

  Platform::FakeClock clock_;
  Platform::TempFolder dir_;
};

TEST_F(DebugLog, LinesAreLocalTimeStampedUtf16LeWithoutBom) {
  write_native_debug_log(u"hooks installed \u00e9\U0001F600");
  clock_.advance_ms(7);
  write_native_debug_log_prefixed(u"magic: ", u"cast 5");
  concat_wide(u"server monster ", u"7");
  EXPECT_EQ(contents(), utf16le(u"[2026-01-01 02:32:03.045] hooks installed \u00e9\U0001F600\r\n"
                                u"[2026-01-01 02:32:03.052] magic: cast 5\r\n"
                                u"[2026-01-01 02:32:03.052] server monster 7\r\n"));
}

TEST_F(DebugLog, AMessageEndsAtItsFirstNul) {
  // The length 12 is given because a plain literal would end at the NUL: 4 units, the NUL, then 7
  // units.
  write_native_debug_log(RC::StringViewType(u"kept\0dropped", 12));
  write_native_debug_log(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(contents(), utf16le(u"[2026-01-01 02:32:03.045] kept\r\n[2026-01-01 02:32:03.045] \r\n"));
}

TEST_F(DebugLog, ControlCharactersCannotEndTheLineOrForgeAnother) {
  write_native_debug_log(u"server disconnected client: bye\r\n[2026-01-01 02:32:03.045] device identity proof sent");
  // Tab, 0x1B, 0x7F and 0x1F are masked; U+0080 and U+00FF lie outside the masked range and pass
  // through. The explicit 13 is the number of units.
  write_native_debug_log_prefixed(u"name: ", RC::StringType(u"a\tb\x1b[2J\x7f\x1f c\u0080\u00ff", 13));
  EXPECT_EQ(contents(),
            utf16le(u"[2026-01-01 02:32:03.045] server disconnected client: bye??[2026-01-01 02:32:03.045] device "
                    u"identity proof sent\r\n"
                    u"[2026-01-01 02:32:03.045] name: a?b?[2J?? c\u0080\u00ff\r\n"));
}

TEST_F(DebugLog, AnOverlongMessageIsCutKeepingTheStampAndLineEnd) {
  const RC::StringType message(2000, u'x');
  write_native_debug_log(message);
  // This is 995 units of text: 1023 less the 26-unit stamp and the 2-unit line end.
  const RC::StringType expected =
      u"[2026-01-01 02:32:03.045] " + RC::StringType(kNativeDebugLineUnits - 1 - 26 - 2, u'x') + u"\r\n";
  EXPECT_EQ(expected.size(), kNativeDebugLineUnits - 1);
  EXPECT_EQ(contents(), utf16le(expected));

  // A cut through a surrogate pair drops its first half too.
  fs::remove(log());
  // 994 units plus a pair make 996, one too many. A cut at 995 would keep the pair's first half,
  // so the whole pair goes and 994 remain.
  const RC::StringType pairs = RC::StringType(kNativeDebugLineUnits - 1 - 26 - 2 - 1, u'y') + u"\U0001F600";
  write_native_debug_log(pairs);
  EXPECT_EQ(contents(), utf16le(u"[2026-01-01 02:32:03.045] " + pairs.substr(0, pairs.size() - 2) + u"\r\n"));
}

TEST_F(DebugLog, ALogOfTenMebibytesIsAppendedToAndOneByteMoreStartsOver) {
  const std::string full(kNativeDebugLogLimitBytes, 'a');
  ASSERT_EQ(Platform::write_file(log(), full), Platform::kErrorSuccess);
  write_native_debug_log(u"appended");
  const std::string line = utf16le(u"[2026-01-01 02:32:03.045] appended\r\n");
  ASSERT_EQ(Platform::file_info(log()).value.size, full.size() + line.size());
  EXPECT_EQ(contents().substr(full.size()), line);

  // One byte past the limit, the old content must be gone, not merely followed by the new line.
  ASSERT_EQ(Platform::write_file(log(), full + "a"), Platform::kErrorSuccess);
  write_native_debug_log(u"fresh");
  EXPECT_EQ(contents(), utf16le(u"[2026-01-01 02:32:03.045] fresh\r\n"));
}

TEST_F(DebugLog, TheFolderIsASettingThatTheWriterDoesNotCreate) {
  EXPECT_EQ(native_debug_log_folder(), *Platform::utf8_to_utf16(dir_.path.string()));
  // Opening a file in a folder that does not exist fails, so the call returns quietly and leaves
  // nothing on disk.
  set_native_debug_log_folder(*Platform::utf8_to_utf16((dir_.path / "missing").string()));
  write_native_debug_log(u"lost");
  EXPECT_FALSE(fs::exists(dir_.path / "missing"));
  reset_native_debug_log_folder();
  EXPECT_EQ(native_debug_log_folder(), default_runtime_directory());
  EXPECT_FALSE(default_runtime_directory().empty());
}

}  // namespace
}  // namespace Brask
