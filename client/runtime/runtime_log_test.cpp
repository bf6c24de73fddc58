#include "client/runtime/runtime_log.h"

#include "platform/win32/clock.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/runtime/test_scratch_dir.h"

namespace Brask::Client {
namespace {

namespace fs = std::filesystem;

class RuntimeLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_test_dir("kvo-log");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(RuntimeLogTest, LinesHaveExactFormatAndAppendAcrossInstances) {
    const fs::path path = dir_ / "client-runtime.log";
    std::int64_t now = -5;
    {
        RuntimeLog log(path, [&] { return now; });
        log.write("info", "Starting client runtime for game pid=42");
        now = 1234567890123;
        log.write("warn", "two\nlines");
    }
    // A second run appends; nothing truncates the file.
    RuntimeLog again(path, [] { return std::int64_t{7}; });
    again.write("error", "");
    EXPECT_EQ(read(path),
              "[-5] info: Starting client runtime for game pid=42\n"
              "[1234567890123] warn: two\nlines\n"
              "[7] error: \n");
}

TEST_F(RuntimeLogTest, DefaultClockStampsSteadyMilliseconds) {
    const fs::path path = dir_ / "x.log";
    RuntimeLog log(path);
    const std::int64_t before = steady_clock_ms();
    log.write("info", "a");
    const std::int64_t after = steady_clock_ms();
    const std::string text = read(path);
    ASSERT_EQ(text.front(), '[');
    const std::int64_t stamp = std::stoll(text.substr(1, text.find(']') - 1));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(RuntimeLogTest, DefaultClockFollowsThePlatformClockSource) {
    Platform::FakeClock clock;
    Platform::set_clock_source(clock);
    const std::int64_t start = steady_clock_ms();
    clock.advance_ms(1500);
    RuntimeLog log(dir_ / "fake.log");
    log.write("info", "a");
    log.write("info", "b");  // same millisecond, same stamp, call order kept
    Platform::reset_clock_source();
    const std::string stamp = "[" + std::to_string(start + 1500) + "] ";
    EXPECT_EQ(read(dir_ / "fake.log"), stamp + "info: a\n" + stamp + "info: b\n");
}

TEST_F(RuntimeLogTest, UnwritableTargetsDropLinesQuietly) {
    // A missing folder, and a folder where the file should be.
    const fs::path missing = dir_ / "nope" / "client-runtime.log";
    RuntimeLog a(missing);
    EXPECT_NO_THROW(a.write("info", "lost"));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    fs::create_directories(dir_ / "taken");
    RuntimeLog b(dir_ / "taken");
    EXPECT_NO_THROW(b.write("info", "lost"));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
}

TEST(RuntimeLogFolder, BareLogNameLivesInCurrentFolder) {
    // --cache-dir "cache" gives the log "client-runtime.log" with no parent.
    const fs::path log_path = default_log_path("cache");
    EXPECT_EQ(log_path, fs::path("client-runtime.log"));
    EXPECT_EQ(log_folder(log_path), fs::path("."));
    EXPECT_NO_THROW(create_log_folder(log_path));
    EXPECT_EQ(default_log_path(fs::path("x") / "cache"), fs::path("x") / "client-runtime.log");
    EXPECT_EQ(default_log_path("x/cache/"), fs::path("x") / "client-runtime.log");
    EXPECT_EQ(default_log_path("x/cache//"), fs::path("x") / "client-runtime.log");
    EXPECT_EQ(default_log_path("/"), fs::path("/client-runtime.log"));
}

TEST_F(RuntimeLogTest, CreateLogFolderMakesAncestorsAndReportsFailure) {
    const fs::path log_path = dir_ / "a" / "b" / "client-runtime.log";
    create_log_folder(log_path);
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));

    std::ofstream(dir_ / "file") << "x";
    try {
        create_log_folder(dir_ / "file" / "sub" / "client-runtime.log");
        FAIL() << "expected a file-system error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), dir_ / "file" / "sub");
    }
}

}  // namespace
}  // namespace Brask::Client
