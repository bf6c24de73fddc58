#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace Brask::Platform {
namespace {

constexpr std::u16string_view kKey = u"Software\\Brask\\Security";
constexpr std::u16string_view kName = u"DeviceIdentityV1";

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvo-reg-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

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
