#include "platform/win32/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/files.h"

namespace Brask::Platform {
namespace {

TEST(Environment, SetGetDeleteAndMissing) {
  const std::u16string name = u"KVO_PLATFORM_TEST_VAR";
  ASSERT_EQ(set_environment(name, u"v\u00E9rt\u00E9"), kErrorSuccess);
  EXPECT_EQ(get_environment(name).value, u"v\u00E9rt\u00E9");
  ASSERT_EQ(set_environment(name, u""), kErrorSuccess);  // set but empty is not missing
  auto empty = get_environment(name);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value.empty());
  EXPECT_EQ(delete_environment(name), kErrorSuccess);
  EXPECT_EQ(get_environment(name).error, kErrorEnvvarNotFound);
  EXPECT_EQ(delete_environment(name), kErrorSuccess);  // deleting again is fine
}

TEST(Environment, MalformedNamesAndValuesAreRefused) {
  const std::u16string bad_names[] = {u"", u"A=B", std::u16string(u"A\0B", 3)};
  for (const auto& n : bad_names) {
    EXPECT_EQ(get_environment(n).error, kErrorInvalidParameter);
    EXPECT_EQ(set_environment(n, u"x"), kErrorInvalidParameter);
    EXPECT_EQ(delete_environment(n), kErrorInvalidParameter);
  }
  EXPECT_EQ(set_environment(u"KVO_PLATFORM_TEST_VAR", std::u16string(u"a\0b", 3)), kErrorInvalidParameter);
}

TEST(Environment, TakeReadsOnceAndDeletes) {
  const std::u16string name = u"KVO_PLATFORM_TEST_VAR";
  struct Case {
    std::u16string value;
  } const cases[] = {{u"0a1b2c"}, {u""}};
  for (const auto& c : cases) {
    ASSERT_EQ(set_environment(name, c.value), kErrorSuccess);
    auto taken = take_environment(name);
    ASSERT_TRUE(taken) << taken.error;
    EXPECT_EQ(taken.value, c.value);
    EXPECT_EQ(get_environment(name).error, kErrorEnvvarNotFound);
    EXPECT_EQ(take_environment(name).error, kErrorEnvvarNotFound);
  }
  EXPECT_EQ(take_environment(u"A=B").error, kErrorInvalidParameter);
}

// The test runner starts this binary with KVO_PLATFORM_TAKE_TEST set, as a
// launcher hands a secret to the game.
TEST(Environment, TakenStartupValueNoLongerShowsInTheProcessEnvironment) {
  const std::string secret = "launcher-secret-0123abcd";
  auto before = read_text_file("/proc/self/environ");
  ASSERT_TRUE(before);
  if (before.value.find("KVO_PLATFORM_TAKE_TEST=" + secret) == std::string::npos)
    GTEST_SKIP() << "run through ctest, which sets KVO_PLATFORM_TAKE_TEST";
  auto taken = take_environment(u"KVO_PLATFORM_TAKE_TEST");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.value, u"launcher-secret-0123abcd");
  auto after = read_text_file("/proc/self/environ");
  ASSERT_TRUE(after);
  EXPECT_EQ(after.value.find(secret), std::string::npos);
  EXPECT_EQ(get_environment(u"KVO_PLATFORM_TAKE_TEST").error, kErrorEnvvarNotFound);
}

}  // namespace
}  // namespace Brask::Platform
