/*
 * Checks the bytes that the feature log leaves on disk, using a temporary folder and a fake clock
 * so that whole lines can be compared. The tests prepare a log of a chosen size or hold it open
 * with limited sharing, append a line, then read back the log and its ".prev" file. Since
 * appending reports nothing, the files are the evidence of success or loss.
 */
#include "native/engine/feature_log.h"

#include <gtest/gtest.h>

#include <string>

#include "native/engine/path_join.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

namespace fs = std::filesystem;
using Platform::read_text_file;

// The clock source refers to clock_, so TearDown puts the real one back before the member is
// destroyed.
class FeatureLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::set_clock_source(clock_);
    clock_.set_tick_count_ms(987654);
  }
  void TearDown() override { Platform::reset_clock_source(); }

  RC::StringType wide_path(const char* name) const {
    return path_join(*Platform::utf8_to_utf16(dir_.path.string()), *Platform::utf8_to_utf16(name));
  }
  fs::path host(const char* name) const { return dir_.path / name; }
  std::string contents(const char* name) const { return read_text_file(host(name)).value; }
  // A failed ASSERT here leaves this helper but not the test that called it.
  void fill(const char* name, std::size_t bytes) const {
    ASSERT_EQ(Platform::write_file(host(name), std::string(bytes, 'x')), Platform::kErrorSuccess);
  }

  Platform::FakeClock clock_;
  Platform::TempFolder dir_;
};

// U+00E9 fits in one byte and is kept as E9, U+4E2D does not and becomes '?', and 987654 plus 16
// gives the second stamp.
TEST_F(FeatureLog, WritesTheTickCountTheTextAndCrLfAsSingleBytes) {
  append_feature_log_line(wide_path("ranged-sync.log"), u"shot id=7 caf\u00e9 \u4e2d");
  clock_.advance_ms(16);
  append_feature_log_line(wide_path("ranged-sync.log"), u"two\nlines");
  EXPECT_EQ(contents("ranged-sync.log"),
            "tickMs=987654 shot id=7 caf\xE9 ?\r\n"
            "tickMs=987670 two?lines\r\n");
}

TEST_F(FeatureLog, ControlCharactersOfTheTextCannotForgeALine) {
  // The length 37 is given because the text holds a NUL, at which a plain literal would end.
  // U+0080 is neither C0 nor DEL and stays.
  append_feature_log_line(wide_path("a.log"),
                          RC::StringType(u"name=x\r\ntickMs=1 event=forged\0\t\x1b\x7f\x80.\u00ff\u0100", 37));
  EXPECT_EQ(contents("a.log"), "tickMs=987654 name=x??tickMs=1 event=forged????\x80.\xFF?\r\n");
}

TEST_F(FeatureLog, ALogOfExactlyTheLimitTakesOneMoreLine) {
  // Rotation needs more than 524288 bytes, so the line may carry the log past the limit.
  fill("a.log", kFeatureLogLimitBytes);
  append_feature_log_line(wide_path("a.log"), u"kept");
  EXPECT_EQ(contents("a.log"), std::string(kFeatureLogLimitBytes, 'x') + "tickMs=987654 kept\r\n");
  EXPECT_FALSE(fs::exists(host("a.log.prev")));
}

TEST_F(FeatureLog, ALogOneByteOverTheLimitMovesToPrevAndStartsAfresh) {
  fill("a.log", kFeatureLogLimitBytes + 1);
  // An older ".prev" is replaced, so one earlier generation is kept.
  ASSERT_EQ(Platform::write_file(host("a.log.prev"), std::string_view("older generation")), Platform::kErrorSuccess);
  append_feature_log_line(wide_path("a.log"), u"fresh");
  EXPECT_EQ(contents("a.log"), "tickMs=987654 fresh\r\n");
  EXPECT_EQ(contents("a.log.prev"), std::string(kFeatureLogLimitBytes + 1, 'x'));
}

TEST_F(FeatureLog, AFailedRotationStartsTheLogOver) {
  fill("a.log", kFeatureLogLimitBytes + 1);
  // Held open without delete sharing, the log cannot be renamed.
  Platform::OpenOptions held;
  held.access = Platform::FileAccess::kRead;
  held.share = Platform::kShareRead | Platform::kShareWrite;
  auto reader = Platform::open_file(host("a.log"), held);
  ASSERT_TRUE(reader.ok());
  append_feature_log_line(wide_path("a.log"), u"only line");
  // The reader shares writing, so the log can still be emptied and written in place; its old bytes
  // are lost.
  EXPECT_EQ(contents("a.log"), "tickMs=987654 only line\r\n");
  EXPECT_FALSE(fs::exists(host("a.log.prev")));
}

TEST_F(FeatureLog, ALogHeldWithoutWriteSharingLosesTheLineAndKeepsItsBytes) {
  ASSERT_EQ(Platform::write_file(host("a.log"), std::string_view("kept\r\n")), Platform::kErrorSuccess);
  Platform::OpenOptions held;
  held.access = Platform::FileAccess::kRead;
  held.share = Platform::kShareRead;
  auto reader = Platform::open_file(host("a.log"), held);
  ASSERT_TRUE(reader.ok());
  // Opening for append fails against this reader, and the line is dropped without an error.
  append_feature_log_line(wide_path("a.log"), u"lost");
  EXPECT_EQ(contents("a.log"), "kept\r\n");
}

TEST_F(FeatureLog, AMissingFolderIsNotCreatedAndNothingFails) {
  const RC::StringType path = path_join(wide_path("missing"), u"a.log");
  append_feature_log_line(path, u"lost");
  EXPECT_FALSE(fs::exists(host("missing")));
  append_feature_log_line(u"", u"lost");
  // A lone surrogate is not valid UTF-16. For this path and the empty one, the test asks only that
  // the call returns.
  append_feature_log_line(u"bad\xD800name", u"lost");
}

}  // namespace
}  // namespace Brask
