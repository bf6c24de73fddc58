/*
 * Plays the launcher's side against read_join_credential: a password is protected for a server id,
 * written as hex into the environment variable and read back. The derived key and proof are
 * compared with ones computed separately, and bad credentials must give no key. After a read the
 * variable has to be gone whatever the result. One test also watches freed heap blocks for
 * leftovers of the text and the blob.
 */
#include "native/net/join_credential.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "common/session_labels.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/environment.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/alloc_counter/alloc_counter.h"
#include "testing/peers/game_server/proof_check.h"

namespace Brask {
namespace {

using namespace Platform;

constexpr std::string_view kServerId = "00112233445566778899aabb";

class JoinCredentialTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value left by one test would reach the
  // next.
  void TearDown() override { delete_environment(kJoinSecretVariable); }

  // What the launcher does: protect the password for the server id, hand it over in hex.
  void launch_with(std::string_view password, std::string_view bound_server_id = kServerId) {
    std::vector<std::byte> plaintext;
    for (char c : password) plaintext.push_back(std::byte(static_cast<unsigned char>(c)));
    // The label and then the server id, in the order the reader uses. Any difference here would
    // make unprotect fail for good credentials too.
    std::vector<std::byte> entropy;
    for (char c : Net::kJoinEntropyLabel) entropy.push_back(std::byte(c));
    for (char c : bound_server_id) entropy.push_back(std::byte(c));
    std::vector<std::byte> blob;
    ASSERT_EQ(protection.protect(plaintext, entropy, blob), kErrorSuccess);
    std::u16string hex;
    static const char16_t* digits = u"0123456789abcdef";
    for (std::byte b : blob) {
      // High half of the byte first: 0xC3 becomes "c3".
      hex.push_back(digits[std::to_integer<int>(b) >> 4]);
      hex.push_back(digits[std::to_integer<int>(b) & 15]);
    }
    set_raw(hex);
  }
  void set_raw(const std::u16string& value) { ASSERT_EQ(set_environment(kJoinSecretVariable, value), kErrorSuccess); }
  // Asks for the not-found error, so a variable that still exists with an empty value does not
  // count as gone.
  bool variable_gone() { return get_environment(kJoinSecretVariable).error == kErrorEnvvarNotFound; }

  TempFolder folder;
  // Keeps its key file in the temporary folder, so the folder is declared first and outlives it.
  UserDataProtection protection{folder.path / "protect.key"};
};

JoinPasswordKey key_for(std::string_view password, std::string_view server_id = kServerId) {
  return derive_join_password_key(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), server_id);
}

TEST_F(JoinCredentialTest, ALaunchersCredentialGivesTheKeyTheServerDerivesAndIsGoneAfterwards) {
  launch_with("correct horse");
  auto key = read_join_credential(protection, kServerId);
  ASSERT_TRUE(key);
  EXPECT_TRUE(variable_gone());
  EXPECT_EQ(*key, key_for("correct horse"));
  Testing::Bytes32 digest{};
  digest.fill(0x42);
  // The proof is held against the one the server double works out from the password itself, so
  // both ends have to agree on the labels and their order.
  EXPECT_EQ(compute_join_password_proof(*key, digest),
            Testing::server_join_proof("correct horse", kServerId, digest));
  // The credential was good a moment ago. It fails now only because the first read removed the
  // variable.
  EXPECT_FALSE(read_join_credential(protection, kServerId)) << "read once";
}

TEST_F(JoinCredentialTest, MalformedOrForeignCredentialsGiveNoKeyAndStillLeaveTheEnvironment) {
  struct Case {
    const char* what;
    // Decides how the case is set up: text here goes into the variable unchanged, and without it
    // the password is protected for the bound id.
    std::u16string raw;         // set as is when not empty
    std::string password;       // else protected by the launcher
    std::string bound = std::string(kServerId);
    std::string server_id = std::string(kServerId);
  };
  // Each case is built to trip one check. The 4098 characters are valid hex of even length, so
  // only the limit refuses them, and 129 bytes is one more than a password may have.
  const Case cases[] = {
      {"4098 hex characters", std::u16string(4098, u'a'), ""},
      {"odd length", u"abc", ""},
      {"not hex", u"0g", ""},
      {"another server's credential", u"", "secret", "ffffffffffffffffffffffff"},
      {"129-byte password", u"", std::string(129, 'p')},
      {"tab in the password", u"", "pass\tword"},
      {"DEL in the password", u"", "pass\x7Fword"},
      {"no server id", u"", "secret", std::string(kServerId), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.raw.empty()) {
      set_raw(c.raw);
    } else {
      launch_with(c.password, c.bound);
    }
    EXPECT_FALSE(read_join_credential(protection, c.server_id));
    // Checked after every refusal, as the variable must go even when its content is useless.
    EXPECT_TRUE(variable_gone());
  }
}

// Bytes above 0x7F are not control characters, and 128 bytes is the longest password that is still
// accepted.
TEST_F(JoinCredentialTest, Utf8PasswordsAndTheLongestOnePass) {
  launch_with("p\xC3\xA4ssw\xC3\xB6rd");
  EXPECT_EQ(read_join_credential(protection, kServerId), key_for("p\xC3\xA4ssw\xC3\xB6rd"));
  launch_with(std::string(128, 'x'));
  EXPECT_EQ(read_join_credential(protection, kServerId), key_for(std::string(128, 'x')));
}

TEST_F(JoinCredentialTest, CapitalHexDigitsAreReadAsWell) {
  // The blob is random: launch until its text holds an F.
  std::u16string upper;
  for (int i = 0; i < 200 && upper.find(u'F') == std::u16string::npos; ++i) {
    launch_with("correct horse");
    // Looks at the variable without removing it, so the capitals can be put back in its place.
    upper = get_environment(kJoinSecretVariable).value;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  // Without an F in the text the test would say nothing about capitals, so it fails here instead
  // of passing empty.
  ASSERT_NE(upper.find(u'F'), std::u16string::npos);
  set_raw(upper);
  EXPECT_EQ(read_join_credential(protection, kServerId), key_for("correct horse"));
}

// A store that hands back one password and keeps no copy of the blob, so
// only the reader's own buffers are watched.
class OnePasswordProtection final : public DataProtection {
 public:
  // Never needed: the test writes its own hex text instead of protecting a password.
  std::uint32_t protect(std::span<const std::byte>, std::span<const std::byte>, std::vector<std::byte>&) override {
    return kErrorAccessDenied;
  }
  // Ignores the blob and the entropy, so any text that decodes leads to the same password.
  std::uint32_t unprotect(std::span<const std::byte>, std::span<const std::byte>, SecretBytes& plaintext) override {
    const std::string_view password = "correct horse";
    plaintext = SecretBytes(std::as_bytes(std::span(password.data(), password.size())));
    return kErrorSuccess;
  }
};

// What the password travels in is zeroed before it goes back to the heap: the
// hex text on every way out, the blob once the store has read it.
TEST_F(JoinCredentialTest, TheHexTextAndTheBlobAreZeroedBeforeTheyAreFreed) {
  OnePasswordProtection store;
  const std::u16string hex = u"c0ffee0011223344556677889900aabbccddeeff0123456789abcdef0f1e2d3c";
  std::vector<std::byte> blob;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    blob.push_back(std::byte(std::stoi(std::string(hex.begin() + i, hex.begin() + i + 2), nullptr, 16)));
  // blob_watched picks which buffer is searched for, the decoded bytes or the hex text, and key
  // tells whether the read should succeed.
  const struct {
    const char* what;
    std::u16string raw;
    bool blob_watched;
    bool key;
  } cases[] = {
      {"odd length", hex + u"a", false, false},
      {"not hex at the end: the text", hex.substr(0, hex.size() - 1) + u"g", false, false},
      {"not hex at the end: the blob so far", hex.substr(0, hex.size() - 1) + u"g", true, false},
      {"read by the store: the text", hex, false, true},
      {"read by the store: the blob", hex, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_raw(c.raw);
    // The last byte is left out because the bad text ends in "g": its final pair never decodes, so
    // only the bytes before it reach the blob. A good blob contains them too, so one pattern
    // serves both cases.
    const std::span<const std::byte> needle =
        c.blob_watched ? std::span<const std::byte>(blob).first(blob.size() - 1)  // all the bad text decodes
                       : std::as_bytes(std::span(c.raw.data(), c.raw.size()));
    bool found = false;
    {
      // Started after set_raw, so copies made while setting the variable are not seen. The pattern
      // itself lives in buffers that outlast the watch.
      Testing::WatchFreedBlocks watch(needle);
      EXPECT_EQ(read_join_credential(store, kServerId).has_value(), c.key);
      found = watch.found();
    }
    EXPECT_FALSE(found);
    EXPECT_TRUE(variable_gone());
  }
}

// The first line shows that equal input gives an equal key, without which the two differences
// would prove nothing.
TEST(JoinPasswordKey, OneCharacterOfPasswordOrServerIdChangesTheKey) {
  EXPECT_EQ(key_for("secret"), key_for("secret"));
  EXPECT_NE(key_for("secret"), key_for("secreT"));
  EXPECT_NE(key_for("secret"), key_for("secret", "00112233445566778899aabc"));
}

}  // namespace
}  // namespace Brask
