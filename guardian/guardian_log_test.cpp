/*
 * Checks the log's append, rotation and timestamp functions, mostly through the bytes they leave
 * on disk. The expected line size follows from the format: a 24-character timestamp, a space, the
 * message and a newline, so a one-letter message makes 27 bytes.
 */
#include "guardian/guardian_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "guardian/test_dir.h"

namespace Brask::Guardian {
namespace {

TEST(GuardianLog, TimestampIsUtcWithMilliseconds) {
    using namespace std::chrono;
    const system_clock::time_point t{milliseconds(1700000000123)};
    EXPECT_EQ(format_utc_timestamp(t), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(format_utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(GuardianLog, LinesAreOnePhysicalLineInACreatedFolder) {
    TestDir dir;
    std::string error;
    ASSERT_TRUE(append_guardian_log(dir.win("a/b/guardian.log"), "state=x detail=one\r\ntwo\nthree", error)) << error;
    const std::string text = read_all(dir.host / "a/b/guardian.log");
    // CR and LF each become one space, so the CRLF after "one" leaves two spaces and the lone LF
    // after "two" leaves one.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z state=x detail=one  two three\n)")))
        << text;
}

TEST(GuardianLog, RotatesOnlyPastTheLimitAndReplacesThePrevious) {
    TestDir dir;
    const auto log = dir.host / "g.log";
    const auto previous = dir.host / "g.log.previous";
    std::string error;
    std::ofstream(log, std::ios::binary) << std::string(kLogRotateBytes, 'x');
    ASSERT_TRUE(append_guardian_log(dir.win("g.log"), "m", error));
    EXPECT_FALSE(std::filesystem::exists(previous));  // exactly the limit stays
    // The log now holds 524288 + 27 bytes, past the limit, so the next append rotates; the planted
    // file proves that the move replaces an older generation.
    std::ofstream(previous) << "old generation";
    ASSERT_TRUE(append_guardian_log(dir.win("g.log"), "n", error));
    EXPECT_EQ(std::filesystem::file_size(previous), kLogRotateBytes + 27);
    EXPECT_EQ(read_all(log).size(), 27u);
    EXPECT_EQ(read_all(log).substr(24), " n\n");
}

TEST(GuardianLog, UnusablePathIsReportedNotThrown) {
    std::string error;
    EXPECT_FALSE(append_guardian_log(u"Q:\\nowhere\\g.log", "m", error));
    EXPECT_FALSE(error.empty());
    // A FIFO or folder in the log's place is refused at once instead of blocking the guardian.
    TestDir dir;
    // Opening a FIFO for writing normally waits until a reader appears, and none does here.
    ASSERT_EQ(::mkfifo((dir.host / "fifo.log").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.host / "folder.log");
    for (const char* name : {"fifo.log", "folder.log"}) {
        // Cleared so that the first name's message cannot satisfy the check for the second.
        error.clear();
        EXPECT_FALSE(append_guardian_log(dir.win(name), "m", error)) << name;
        EXPECT_EQ(error.rfind("Cannot open anti-cheat log", 0), 0u) << error;
    }
}

}  // namespace
}  // namespace Brask::Guardian
