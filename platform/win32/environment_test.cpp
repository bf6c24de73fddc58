/*
 * Exercises the get, set and delete calls against the real process environment. The first test
 * takes one variable through set, emptied and deleted, each step resting on the one before; the
 * second expects malformed names and values to be refused.
 */
#include "platform/win32/environment.h"

#include <gtest/gtest.h>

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
  // The explicit length of 3 keeps the embedded NUL; built from the pointer alone, the string
  // would end at "A" and be a valid name.
  const std::u16string bad_names[] = {u"", u"A=B", std::u16string(u"A\0B", 3)};
  for (const auto& n : bad_names) {
    EXPECT_EQ(get_environment(n).error, kErrorInvalidParameter);
    EXPECT_EQ(set_environment(n, u"x"), kErrorInvalidParameter);
    EXPECT_EQ(delete_environment(n), kErrorInvalidParameter);
  }
  EXPECT_EQ(set_environment(u"KVO_PLATFORM_TEST_VAR", std::u16string(u"a\0b", 3)), kErrorInvalidParameter);
}

}  // namespace
}  // namespace Brask::Platform
