#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/win32/test_temp_folder.h"

namespace Brask::Platform {
namespace {

constexpr std::u16string_view kKey = u"Software\\Brask\\Security";
constexpr std::u16string_view kName = u"DeviceIdentityV1";

class RegistryContract : public ::testing::TestWithParam<bool> {
 protected:
  TempFolder folder;
  std::unique_ptr<Registry> registry = GetParam()
      ? std::unique_ptr<Registry>(std::make_unique<FileRegistry>(folder.path / "sub" / "registry.dat"))
      : std::unique_ptr<Registry>(std::make_unique<MemoryRegistry>());
};

TEST_P(RegistryContract, ValuesRoundTripByCaseInsensitiveKeyAndName) {
  EXPECT_FALSE(registry->get_string(kKey, kName));
  RegistryValue raw;
  EXPECT_EQ(registry->get_value(kKey, kName, raw), kErrorFileNotFound);

  ASSERT_EQ(registry->set_string(kKey, kName, u"v1|software|0123456789abcdef0123456789abcdef"), kErrorSuccess);
  EXPECT_EQ(registry->get_string(u"SOFTWARE\\brask\\security\\", u"deviceidentityv1"),
            u"v1|software|0123456789abcdef0123456789abcdef");
  // REG_SZ holds the terminator: (characters + 1) * 2 bytes.
  ASSERT_EQ(registry->get_value(kKey, kName, raw), kErrorSuccess);
  EXPECT_EQ(raw.type, RegistryType::String);
  EXPECT_EQ(raw.data.size(), (44u + 1) * 2);

  ASSERT_EQ(registry->set_dword(kKey, u"Flags", 0xA1B2C3D4), kErrorSuccess);
  EXPECT_EQ(registry->get_dword(kKey, u"Flags"), 0xA1B2C3D4u);
  const std::vector<std::byte> blob = {std::byte{0}, std::byte{0xFF}, std::byte{7}};
  ASSERT_EQ(registry->set_binary(kKey, u"Blob", blob), kErrorSuccess);
  EXPECT_EQ(registry->get_binary(kKey, u"Blob"), blob);

  // A value of another type is not read as this one.
  EXPECT_FALSE(registry->get_dword(kKey, kName));
  EXPECT_FALSE(registry->get_string(kKey, u"Flags"));
  EXPECT_FALSE(registry->get_string(u"Software\\Brask", kName)) << "keys do not inherit values";

  EXPECT_EQ(registry->delete_value(kKey, kName), kErrorSuccess);
  EXPECT_EQ(registry->delete_value(kKey, kName), kErrorFileNotFound);
  EXPECT_FALSE(registry->get_string(kKey, kName));
  EXPECT_EQ(registry->get_dword(kKey, u"Flags"), 0xA1B2C3D4u);
  EXPECT_EQ(registry->set_string(u"", kName, u"x"), kErrorInvalidParameter);
}

RegistryValue utf16_value(RegistryType type, std::u16string_view text, bool terminated) {
  RegistryValue v{type, {}};
  for (char16_t c : text) {
    v.data.push_back(std::byte(c & 0xFF));
    v.data.push_back(std::byte(c >> 8));
  }
  if (terminated) v.data.insert(v.data.end(), 2, std::byte{0});
  return v;
}

// The read of the device identity record: REG_SZ only, into 192 bytes.
TEST_P(RegistryContract, GetSzTakesOnlyStringsThatFitWithTheirTerminator) {
  const std::u16string record = u"v1|tpm|0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::optional<RegistryValue> stored;
    std::uint32_t error;
    std::uint32_t size;
  } const cases[] = {
      {"missing", std::nullopt, kErrorFileNotFound, 0},
      {"record", utf16_value(RegistryType::String, record, true), kErrorSuccess, std::uint32_t(record.size() + 1) * 2},
      {"95 characters fill the buffer", utf16_value(RegistryType::String, std::u16string(95, u'a'), true),
       kErrorSuccess, 192},
      {"96 characters do not fit", utf16_value(RegistryType::String, std::u16string(96, u'a'), true), kErrorMoreData,
       194},
      {"terminator added", utf16_value(RegistryType::String, u"v1|", false), kErrorSuccess, 8},
      {"expandable string", utf16_value(RegistryType::ExpandString, record, true), kErrorUnsupportedType,
       std::uint32_t(record.size() + 1) * 2},
      {"dword", RegistryValue{RegistryType::Dword, {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}}},
       kErrorUnsupportedType, 4},
  };
  for (const auto& c : cases) {
    registry->delete_value(kKey, kName);
    if (c.stored) {
      ASSERT_EQ(registry->set_value(kKey, kName, *c.stored), kErrorSuccess) << c.what;
    }
    std::vector<std::byte> buffer(192, std::byte{0x5A});
    std::uint32_t size = 1;
    RegistryType type = RegistryType::Binary;
    EXPECT_EQ(registry->get_sz(kKey, kName, buffer, size, type), c.error) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
    EXPECT_EQ(type, c.stored ? c.stored->type : RegistryType::None) << c.what;
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(buffer[size - 1], std::byte{0}) << c.what;
      EXPECT_EQ(buffer[size - 2], std::byte{0}) << c.what;
      EXPECT_EQ(std::count(buffer.begin() + size, buffer.end(), std::byte{0}), std::ptrdiff_t(buffer.size() - size))
          << c.what;
    } else {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), std::byte{0}), std::ptrdiff_t(buffer.size()))
          << c.what << ": zeroed on failure";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, RegistryContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(FileRegistry, PersistsInOwnerOnlyFile) {
  TempFolder folder;
  auto file = folder.path / "registry.dat";
  ASSERT_EQ(FileRegistry(file).set_string(kKey, kName, u"kept"), kErrorSuccess);
  EXPECT_EQ(FileRegistry(file).get_string(kKey, kName), u"kept");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1) << "no temporary left behind";
}

TEST(FileRegistry, DamagedStoreIsReportedAndNotOverwritten) {
  TempFolder folder;
  auto file = folder.path / "registry.dat";
  ASSERT_EQ(FileRegistry(file).set_string(kKey, kName, u"kept"), kErrorSuccess);
  auto size = std::filesystem::file_size(file);
  for (std::uintmax_t cut : {std::uintmax_t(3), size - 1}) {
    std::filesystem::resize_file(file, cut);
    FileRegistry registry(file);
    RegistryValue v;
    EXPECT_EQ(registry.get_value(kKey, kName, v), kErrorRegistryCorrupt) << cut;
    EXPECT_EQ(registry.set_string(kKey, u"Other", u"x"), kErrorRegistryCorrupt) << cut;
    EXPECT_EQ(std::filesystem::file_size(file), cut) << "the damaged store is left for inspection";
  }
}

TEST(FileRegistry, DefaultPathFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/kvo-xdg", 1);
  EXPECT_EQ(FileRegistry::default_path(), std::filesystem::path("/tmp/kvo-xdg/brask/registry.dat"));
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(MemoryRegistry, FailedWritesChangeNothing) {
  MemoryRegistry registry;
  ASSERT_EQ(registry.set_string(kKey, kName, u"a"), kErrorSuccess);
  registry.fail_writes(true);
  EXPECT_EQ(registry.set_string(kKey, kName, u"b"), kErrorAccessDenied);
  EXPECT_EQ(registry.delete_value(kKey, kName), kErrorAccessDenied);
  EXPECT_EQ(registry.get_string(kKey, kName), u"a");
}

}  // namespace
}  // namespace Brask::Platform
