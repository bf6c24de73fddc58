#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/diagnostics_test_fixture.h"
#include "native/diagnostics/disconnect_status.h"
#include "native/diagnostics/engine_ini.h"
#include "native/diagnostics/startup_status.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask {
namespace {

namespace fs = std::filesystem;

RC::StringType wide(const fs::path& p) {
  const std::string s = p.string();
  return RC::StringType(s.begin(), s.end());
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Writes past `bytes` into any file fail (EFBIG, as a full disk fails them)
// while this lives. Keep it to the call under test: it holds for the whole process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST(StatusText, Utf8FileWriterReplacesTruncatesOrLeavesAlone) {
  Platform::TempFolder dir;
  const fs::path file = dir.path / "doc.json";
  write_utf8_file(wide(file), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(read_bytes(file), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // An unpaired surrogate leaves the file as it was.
  write_utf8_file(wide(file), std::u16string(u"bad ") + char16_t(0xD800));
  EXPECT_EQ(read_bytes(file), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // A shorter text leaves none of the longer one's bytes.
  write_utf8_file(wide(file), u"{}");
  EXPECT_EQ(read_bytes(file), "{}");
  write_utf8_file(wide(file), u"{\"a\":1}");
  EXPECT_EQ(read_bytes(file), "{\"a\":1}");
  write_utf8_file(wide(file), u"");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  write_utf8_file(wide(dir.path / "new-empty"), u"");
  EXPECT_TRUE(fs::exists(dir.path / "new-empty"));
  // A missing folder gives no file and no error.
  write_utf8_file(wide(dir.path / "missing" / "x.json"), u"{}");
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
  // A write that stops part way ends the file where it stopped: nothing of the
  // older, shorter text is left behind it.
  put_bytes(file, "OLD-OLD-OLD-OLD-OLD!");
  {
    FileSizeLimit limit(10);
    write_utf8_file(wide(file), u"0123456789abcdefghijklmnopqrstuvwxyz");
  }
  EXPECT_EQ(read_bytes(file), "0123456789");
}

TEST(StatusText, HelpersGiveTheirExactForms) {
  struct Row {
    std::u16string got, want;
  } rows[] = {
      {json_quote_wide(u"a\r\nb\t\"c\\"), u"\"a  b\t\\\"c\\\\\""},
      {json_escape_wide(std::u16string(u"x") + char16_t(1) + u"\t\n\r\"\\\u00e9"), u"x?\\t\\n\\r\\\"\\\\\u00e9"},
      {json_optional_small_int(std::uint8_t(200)), u"200"},
      {json_optional_small_int(std::nullopt), u"null"},
      {json_optional_int(-17), u"-17"},
      {json_optional_bool(false), u"false"},
      {json_optional_bool(std::nullopt), u"null"},
      {json_optional_number(1234567.0), u"1.23457e+06"},
      {json_optional_number(100000.0), u"100000"},
      {json_optional_number(123.456789), u"123.457"},
      {json_optional_number(0.5), u"0.5"},
      {json_optional_number(-0.0), u"-0"},
      {json_optional_number(0.00001), u"1e-05"},
      {widen_utf8(std::string(257, 'a')), u""},
      {widen_utf8("caf\xC3\xA9"), u"caf\u00e9"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
  bool first = true;
  std::u16string out;
  for (int i = 0; i < 3; ++i) json_append_separator(first, out);
  EXPECT_EQ(out, u",,");
}

TEST(StartupStatus, FifteenKeysInOrderWithLfLineEnds) {
  StartupStatusValues v;
  v.tick = 42;
  v.state = 4;
  v.main_map_loaded_seen = true;
  v.flags.native_continue_triggered = true;
  v.flags.frontend_recovery_attempts = 5;
  const std::u16string text = compose_startup_status(v);
  EXPECT_EQ(text,
            u"{\n"
            u"  \"tick\": 42,\n"
            u"  \"state\": 4,\n"
            u"  \"hooksInstalled\": false,\n"
            u"  \"loadMapSeen\": false,\n"
            u"  \"clientRestartSeen\": false,\n"
            u"  \"mainMapLoadedSeen\": true,\n"
            u"  \"loadingScreenResetDone\": false,\n"
            u"  \"inputModeGameDone\": false,\n"
            u"  \"nativeContinueTriggered\": true,\n"
            u"  \"nativeProfileSelectTriggered\": false,\n"
            u"  \"nativeLoadSaveSelectTriggered\": false,\n"
            u"  \"frontendRecoveryAttempts\": 5,\n"
            u"  \"nativeDisclaimerAdvanceTriggered\": false,\n"
            u"  \"postStartInputEnabled\": false,\n"
            u"  \"postStartAdvanceTriggered\": false\n"
            u"}\n");
}

TEST(DisconnectStatus, ReasonWordsEscapesAndAtomicReplace) {
  Platform::TempFolder dir;
  const fs::path target = dir.path / "sessions" / "nested" / "disconnect-abc.json";
  put_bytes(dir.path / "keep", "x");
  for (int code : {2, 7, 0}) EXPECT_FALSE(write_disconnect_status_file(wide(target), code, "m", "s"));
  EXPECT_FALSE(fs::exists(target.parent_path()));

  ASSERT_TRUE(write_disconnect_status_file(wide(target), 4, std::string("say \"bye\"\n\x01\xFF", 12), ""));
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_bytes(target),
            "{\n"
            "  \"schema\": \"brask-disconnect-status\",\n"
            "  \"version\": 1,\n"
            "  \"reason\": \"kicked\",\n"
            "  \"message\": \"say \\\"bye\\\"\\n\\u0001\xEF\xBF\xBD\",\n"
            "  \"serverId\": \"\",\n"
            "  \"gamePid\": " +
                pid +
                "\n"
                "}\n");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp." + pid));
  // A later write replaces the earlier file whole.
  ASSERT_TRUE(write_disconnect_status_file(wide(target), 6, "", "0123456789abcdef01234567"));
  EXPECT_NE(read_bytes(target).find("\"reason\": \"invalid_password\""), std::string::npos);
  struct Row {
    int code;
    const char* word;
  } words[] = {{3, "banned"}, {4, "kicked"}, {5, "server_full"}, {6, "invalid_password"}};
  for (const auto& row : words) EXPECT_STREQ(disconnect_reason_word(row.code), row.word);
}

TEST(DisconnectStatus, AnUnwritableFolderFailsWithoutATarget) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Platform::TempFolder dir;
  ::chmod(dir.path.c_str(), 0500);
  EXPECT_FALSE(write_disconnect_status_file(wide(dir.path / "disconnect-a.json"), 3, "", ""));
  ::chmod(dir.path.c_str(), 0700);
  EXPECT_FALSE(fs::exists(dir.path / "disconnect-a.json"));
}

TEST(DisconnectStatus, AFailedWriteLeavesNeitherTheSideFileNorATarget) {
  Platform::TempFolder dir;
  const fs::path target = dir.path / "disconnect-a.json";
  bool written = true;
  {
    FileSizeLimit limit(16);
    written = write_disconnect_status_file(wide(target), 3, "banned for good", "s");
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".tmp." + std::to_string(::getpid())));
}

class DiagnosticsModTest : public Testing::DumpModTest {
 protected:
  void SetUp() override {
    DumpModTest::SetUp();
    mod->diagnostics.engine_ini_folder = wide(config.path / "Saved" / "Config" / "Windows");
  }
  bool logged(const std::u16string& line) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  fs::path ini() const { return config.path / "Saved" / "Config" / "Windows" / "Engine.ini"; }

  Platform::TempFolder config;
};

TEST_F(DiagnosticsModTest, TheFirstStartupWriteReplacesAnEarlierRunsFile) {
  put_bytes(runtime.path / "native-startup-status.json", "{\n  \"mainMapLoadedSeen\": true\n}\n");
  mod->core.tick.tick_count = 3;
  mod->write_startup_status();
  const std::string text = read_bytes(runtime.path / "native-startup-status.json");
  EXPECT_EQ(text.rfind("{\n  \"tick\": 3,\n  \"state\": 0,\n", 0), 0u);
  EXPECT_NE(text.find("\"mainMapLoadedSeen\": false,\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

const char* const kApplied = "Brask no-background-throttle fallback Engine.ini applied; runtime CVars disabled";
const char* const kFailed = "Brask no-background-throttle fallback Engine.ini failed";

std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST_F(DiagnosticsModTest, EngineIniBlockIsAppendedOnceWithCrlf) {
  mod->apply_engine_ini_throttle_fallback();
  EXPECT_TRUE(logged(u16(kApplied)));
  const std::string block = read_bytes(ini());
  EXPECT_EQ(block.rfind("\r\n; KvoMultiplayerMVP.NoBackgroundThrottle.v3\r\n[ConsoleVariables]\r\n", 0), 0u);
  EXPECT_EQ(block.substr(block.size() - 54), "bSmoothFrameRate=False\r\nMinDesiredFrameRate=0.000000\r\n");
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 17);
  EXPECT_EQ(block, engine_ini_block());
  // Once per run, and once per file across runs.
  mod->apply_engine_ini_throttle_fallback();
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u16(kApplied)), 1);
  mod->diagnostics.engine_ini_fix_done = false;
  mod->apply_engine_ini_throttle_fallback();
  EXPECT_EQ(read_bytes(ini()), block);
}

TEST_F(DiagnosticsModTest, EngineIniContentDecidesWhetherTheBlockIsAdded) {
  struct Row {
    const char* what;
    std::string before;
    bool appended;
  } rows[] = {
      {"marker inside a line", "[Core]\r\nx=; KvoMultiplayerMVP.NoBackgroundThrottle.v3 y\r\n", false},
      {"short file", "[Core]\r\n", true},
      {"older marker", "; KvoMultiplayerMVP.NoBackgroundThrottle.v2\r\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(ini().parent_path());
    put_bytes(ini(), row.before);
    EXPECT_TRUE(append_engine_ini_block(mod->diagnostics.engine_ini_folder));
    EXPECT_EQ(read_bytes(ini()), row.appended ? row.before + engine_ini_block() : row.before);
  }
}

TEST_F(DiagnosticsModTest, EngineIniFailuresAreLoggedAsFailed) {
  // A folder that cannot be created: a file stands where it would be.
  put_bytes(config.path / "Saved", "not a folder");
  mod->apply_engine_ini_throttle_fallback();
  EXPECT_TRUE(logged(u16(kFailed)));
  EXPECT_FALSE(logged(u16(kApplied)));
  // A folder on a drive the host does not map is no folder.
  EXPECT_FALSE(append_engine_ini_block(u"C:/Games/Kvo/Kvo/Saved/Config/Windows"));
  // Without a folder of its own the mod looks in the game's user config folder.
  EXPECT_TRUE(default_engine_ini_folder().ends_with(u"/Saved/Config/Windows"));
}

// Running out of memory is a failure too, and is logged as one: here for the
// copy of a long folder name, while the debug log's own needs stay met.
TEST_F(DiagnosticsModTest, AnEngineIniFolderWithoutMemoryIsLoggedAsFailed) {
  fs::path deep = config.path;
  for (int i = 0; i < 15; ++i) deep /= std::string(200, 'd');
  mod->diagnostics.engine_ini_folder = wide(deep);
  {
    Testing::RefuseThreadAllocations out_of_memory(5000);
    mod->apply_engine_ini_throttle_fallback();
  }
  EXPECT_TRUE(logged(u16(kFailed)));
  EXPECT_FALSE(logged(u16(kApplied)));
  EXPECT_FALSE(fs::exists(config.path / std::string(200, 'd')));
}

TEST_F(DiagnosticsModTest, AnEngineIniThatCannotBeOpenedIsLoggedAsFailed) {
  // Engine.ini is a folder: it reads as empty and cannot be opened for appending.
  fs::create_directories(ini());
  mod->apply_engine_ini_throttle_fallback();
  EXPECT_TRUE(logged(u16(kFailed)));
  EXPECT_FALSE(logged(u16(kApplied)));
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Server text is outside input: a NUL, a surrogate's
// encoding and DEL must all leave valid JSON behind.
TEST(DisconnectStatus, HostileServerTextStaysOneJsonString) {
  struct Row {
    std::string message;
    std::string expected;
  } rows[] = {
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x1F\x7F", "\\u001f\x7F"},
      {"\\", "\\\\"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    const std::string text = compose_disconnect_status("kicked", row.message, row.message, 7);
    EXPECT_NE(text.find("\"message\": \"" + row.expected + "\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"serverId\": \"" + row.expected + "\",\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The launcher reads the target whole or not at all: every failure leaves no
// document behind and no side file either.
TEST(DisconnectStatus, AFolderOrSideFileThatCannotBeMadeOrMovedFails) {
  const std::string pid = std::to_string(::getpid());
  struct Row {
    const char* what;
    const char* blocker;  // a file, or a folder when it ends in '/'
    const char* target;
  } rows[] = {
      {"a file stands where the folder goes", "sessions", "sessions/disconnect-a.json"},
      {"a folder stands where the document goes", "disconnect-a.json/", "disconnect-a.json"},
      {"a folder stands where the side file goes", "", "disconnect-a.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Platform::TempFolder dir;
    const fs::path target = dir.path / row.target;
    const std::string blocker = row.blocker;
    if (blocker.empty()) {
      fs::create_directories(target.string() + ".tmp." + pid);
    } else if (blocker.ends_with('/')) {
      fs::create_directories(dir.path / blocker.substr(0, blocker.size() - 1));
    } else {
      put_bytes(dir.path / blocker, "x");
    }
    EXPECT_FALSE(write_disconnect_status_file(wide(target), 5, "full", "s"));
    EXPECT_FALSE(fs::is_regular_file(target));
    if (!blocker.empty()) {
      EXPECT_FALSE(fs::exists(target.string() + ".tmp." + pid));
    }
  }
}

}  // namespace
}  // namespace Brask
