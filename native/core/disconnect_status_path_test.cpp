#include "native/core/disconnect_status_path.h"

#include <gtest/gtest.h>

#include "native/core/kvo_native_mod.h"
#include "platform/win32/environment.h"

namespace Brask {
namespace {

constexpr RC::StringViewType kLocal = u"C:\\Users\\ann\\AppData\\Local";

TEST(DisconnectStatusPath, OnlyAFileOfTheFormDirectlyInTheSessionsFolder) {
  struct Case {
    RC::StringType value;
    std::optional<RC::StringType> accepted;
  };
  const RC::StringType sessions = u"C:\\Users\\ann\\AppData\\Local\\KvoMultiplayer\\sessions\\";
  const RC::StringType middle128(128, u'a');
  const Case cases[] = {
      {sessions + u"disconnect-abc123.json", sessions + u"disconnect-abc123.json"},
      {u"c:/users/ANN/appdata/local/kvomultiplayer/SESSIONS/./Disconnect-ABC123.JSON",
       u"c:\\users\\ANN\\appdata\\local\\kvomultiplayer\\SESSIONS\\Disconnect-ABC123.JSON"},
      {sessions + u"sub\\..\\disconnect-a.json", sessions + u"disconnect-a.json"},
      {sessions + u"disconnect-A-B.json", sessions + u"disconnect-A-B.json"},
      {sessions + u"disconnect-" + middle128 + u".json", sessions + u"disconnect-" + middle128 + u".json"},
      {sessions + u"sub\\disconnect-abc.json", std::nullopt},
      {sessions + u"disconnect-.json", std::nullopt},
      {sessions + u"disconnect-" + middle128 + u"a.json", std::nullopt},
      {sessions + u"disconnect-a_b.json", std::nullopt},
      {sessions + u"disconnect-a:b.json", std::nullopt},
      {sessions + u"disconnect-a.json.", std::nullopt},
      {sessions + u"..\\disconnect-a.json", std::nullopt},
      {sessions + u"..\\sessions2\\disconnect-a.json", std::nullopt},
      {u"KvoMultiplayer\\sessions\\disconnect-a.json", std::nullopt},
      {u"\\Users\\ann\\AppData\\Local\\KvoMultiplayer\\sessions\\disconnect-a.json", std::nullopt},
      {u"D:\\Users\\ann\\AppData\\Local\\KvoMultiplayer\\sessions\\disconnect-a.json", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_disconnect_status_path_in(c.value, kLocal), c.accepted);
  }
  EXPECT_EQ(validate_disconnect_status_path_in(sessions + u"disconnect-a.json", u""), std::nullopt);
}

TEST(DisconnectStatusPath, TheMemberReadsLocalAppDataAndRefusesWithoutIt) {
  KvoNativeMod mod;
  const RC::StringType value = RC::StringType(kLocal) + u"\\KvoMultiplayer\\sessions\\disconnect-a.json";
  ASSERT_EQ(Platform::set_environment(u"LOCALAPPDATA", kLocal), Platform::kErrorSuccess);
  EXPECT_EQ(mod.validate_disconnect_status_path(value), value);
  ASSERT_EQ(Platform::set_environment(u"LOCALAPPDATA", u""), Platform::kErrorSuccess);
  EXPECT_EQ(mod.validate_disconnect_status_path(value), std::nullopt);
  ASSERT_EQ(Platform::delete_environment(u"LOCALAPPDATA"), Platform::kErrorSuccess);
  EXPECT_EQ(mod.validate_disconnect_status_path(value), std::nullopt);
}

}  // namespace
}  // namespace Brask
