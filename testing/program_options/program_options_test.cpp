/*
 * These tests run short command lines through `ProgramOptions` and compare either the values read
 * or the exact error text. `read` fixes the switches that are known, and `error_of` turns an
 * `OptionError` into a string so that refusals fit in one table. A separate test covers
 * `list_items`.
 */
#include "testing/program_options/program_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace Brask::Testing {
namespace {

ProgramOptions read(std::vector<const char*> args) {
  // The constructor skips its first argument, so without this the first one under test would go
  // unread. The pointers need to last only for the call, since the options keep their own strings.
  args.insert(args.begin(), "prog");
  return ProgramOptions(int(args.size()), args.data(), {"--report", "--burst", "--game-window"}, {"--quiet"});
}

// The error a command line gives once `use` reads it; empty when it is accepted.
std::string error_of(std::vector<const char*> args, const std::function<void(const ProgramOptions&)>& use = {}) {
  try {
    const ProgramOptions o = read(std::move(args));
    // An empty `use` leaves the constructor as the only possible source of the error. Calling an
    // empty `std::function` would throw `bad_function_call`, which is not caught here.
    if (use) use(o);
  } catch (const OptionError& e) {
    return e.what();
  }
  return "";
}

TEST(ProgramOptions, RefusesWhatItDoesNotTakeAndNamesIt) {
  auto burst = [](const ProgramOptions& o) { o.number("--burst", 0, 1000); };
  auto window = [](const ProgramOptions& o) { o.window_size("--game-window"); };
  struct Case {
    std::vector<const char*> args;
    std::function<void(const ProgramOptions&)> use;
    std::string error;
  };
  // Rows with no callback must fail while the command line is being read; the others get past that
  // and are judged by the getter. An empty error means the line is accepted. 1000 and 1001 sit on
  // either side of the limit, the long run of nines overflows 64 bits, and "0x10" is refused as a
  // width of 0, not read as hexadecimal.
  const Case cases[] = {
      {{"--reprot", "r"}, {}, "unknown option '--reprot'"},
      {{"stray"}, {}, "unknown option 'stray'"},
      {{"--report"}, {}, "--report needs a value"},
      {{"bad\x1b[2J"}, {}, "unknown option 'bad?[2J'"},
      {{"--burst", "12"}, burst, ""},
      {{"--burst", "1000"}, burst, ""},
      {{"--burst", "1001"}, burst, "--burst takes a number from 0 to 1000, not '1001'"},
      {{"--burst", "12x"}, burst, "--burst takes a number from 0 to 1000, not '12x'"},
      {{"--burst", "-1"}, burst, "--burst takes a number from 0 to 1000, not '-1'"},
      {{"--burst", " 5"}, burst, "--burst takes a number from 0 to 1000, not ' 5'"},
      {{"--burst", ""}, burst, "--burst takes a number from 0 to 1000, not ''"},
      {{"--burst", "99999999999999999999999"}, burst,
       "--burst takes a number from 0 to 1000, not '99999999999999999999999'"},
      {{"--game-window", "1024x640"}, window, ""},
      {{"--game-window", "12xq"}, window, "--game-window takes <w>x<h> with sides from 1 to 16384, not '12xq'"},
      {{"--game-window", "1024"}, window, "--game-window takes <w>x<h> with sides from 1 to 16384, not '1024'"},
      {{"--game-window", "0x10"}, window, "--game-window takes <w>x<h> with sides from 1 to 16384, not '0x10'"},
      {{"--game-window", "16385x10"}, window,
       "--game-window takes <w>x<h> with sides from 1 to 16384, not '16385x10'"},
      {{"--game-window", "10x10x10"}, window,
       "--game-window takes <w>x<h> with sides from 1 to 16384, not '10x10x10'"},
      {{}, [](const ProgramOptions& o) { o.required("--report"); }, "--report is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.args, c.use), c.error) << c.args.back();
  const std::string long_argument(300, 'z');
  // The argument is cut to 120 bytes without any mark that more followed, and the closing quote is
  // still added.
  EXPECT_EQ(error_of({long_argument.c_str()}), "unknown option '" + std::string(120, 'z') + "'");
}

TEST(ProgramOptions, ReadsValuesFlagsAndHelp) {
  // `--report` comes twice on purpose: the second value must be consumed without replacing "a", or
  // "b" would be refused as an unknown option.
  const ProgramOptions o = read({"--report", "a", "--quiet", "--report", "b", "--burst", "7", "--game-window", "800x600"});
  EXPECT_EQ(o.value("--report"), "a");
  EXPECT_TRUE(o.flag("--quiet"));
  EXPECT_FALSE(o.help());
  EXPECT_EQ(o.number("--burst", 0, 100), 7u);
  EXPECT_EQ(o.window_size("--game-window")->width, 800);
  EXPECT_EQ(o.window_size("--game-window")->height, 600);
  // With no arguments each getter must fall back or report absence instead of throwing.
  const ProgramOptions none = read({});
  EXPECT_EQ(none.value("--report"), std::nullopt);
  EXPECT_EQ(none.value_or("--report", "x"), "x");
  EXPECT_EQ(none.number("--burst", 3, 100), 3u);
  EXPECT_EQ(none.window_size("--game-window"), std::nullopt);
  EXPECT_FALSE(none.flag("--quiet"));
  EXPECT_TRUE(read({"--help"}).help());
  EXPECT_TRUE(read({"-h"}).help());
  // A switch's value may itself look like a switch.
  EXPECT_EQ(read({"--report", "--help"}).value("--report"), "--help");
  // The constructor took "--help" as the value of `--report`, so it never reached the help check.
  EXPECT_FALSE(read({"--report", "--help"}).help());
}

// A script option's items: an empty item keeps its place, a trailing comma adds none.
TEST(ListItems, SplitsAtEachCommaAndKeepsEmptyItems) {
  EXPECT_EQ(list_items(""), std::vector<std::string>{});
  EXPECT_EQ(list_items("a"), std::vector<std::string>{"a"});
  // The two adjacent commas give an empty middle item, so "2:H" stays third.
  EXPECT_EQ(list_items("1:T,,2:H"), (std::vector<std::string>{"1:T", "", "2:H"}));
  // The leading comma yields an empty first item, while the trailing one ends the text and yields
  // nothing.
  EXPECT_EQ(list_items(",a,"), (std::vector<std::string>{"", "a"}));
}

}  // namespace
}  // namespace Brask::Testing
