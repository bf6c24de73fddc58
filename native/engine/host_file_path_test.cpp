/*
 * Runs a table of Windows-shaped paths through host_file_path and checks the host path or the
 * refusal.
 */
#include "native/engine/host_file_path.h"

#include <gtest/gtest.h>

namespace Brask {
namespace {

TEST(HostFilePath, DriveZIsTheRootAndOtherDrivesNameNothing) {
  struct Case {
    RC::StringType windows;
    std::optional<std::string> host;
  };
  // The NUL row passes its length, since a plain literal would end at the NUL and test "a"
  // instead.
  const Case cases[] = {
      {u"Z:\\tmp\\run\\ranged-sync.log", "/tmp/run/ranged-sync.log"},
      {u"z:/tmp/run", "/tmp/run"},
      {u"\\\\?\\Z:\\tmp\\x.log", "/tmp/x.log"},
      {u"/tmp/run\\native-debug.log", "/tmp/run/native-debug.log"},
      {u"relative\\x.log", "relative/x.log"},
      {u"C:\\KvoMultiplayer\\runtime", std::nullopt},
      {u"Z:relative", std::nullopt},
      {u"", std::nullopt},
      {u"bad\xD800", std::nullopt},
      {RC::StringType(u"a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto host = host_file_path(c.windows);
    EXPECT_EQ(host.has_value(), c.host.has_value()) << testing::PrintToString(c.host);
    // Both must hold a value before either is dereferenced; a mismatch has already failed above.
    if (host && c.host) {
      EXPECT_EQ(host->string(), *c.host);
    }
  }
}

}  // namespace
}  // namespace Brask
