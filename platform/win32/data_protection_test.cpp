/*
 * Runs protect and unprotect against real key files in temporary folders. A new UserDataProtection
 * on the same path stands for a later process, because it has no cached key and must read the
 * file. Other cases alter the blob, the entropy or the key file and expect an error code.
 */
#include "platform/win32/data_protection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win32/test_temp_folder.h"

namespace Brask::Platform {
namespace {

std::vector<std::byte> bytes(std::string_view s) {
  auto b = std::as_bytes(std::span(s.data(), s.size()));
  return {b.begin(), b.end()};
}

std::string text(const SecretBytes& s) {
  return std::string(reinterpret_cast<const char*>(s.span().data()), s.size());
}

using namespace std::string_view_literals;
// A label with zero bytes in it, then a server id: the entropy must be taken whole.
const auto kEntropy = bytes("join-credential-v1\0\0\0" "0123456789abcdef01234567"sv);
// Differs from kEntropy just in the last character, after the zero bytes, so cutting the entropy
// at the first zero would make both equal. The literal is split because a digit right after \0
// would join the octal escape.
const auto kOtherServer = bytes("join-credential-v1\0\0\0" "0123456789abcdef01234568"sv);

TEST(DataProtection, RoundTripsOnlyWithTheSameEntropyAndMasterKey) {
  TempFolder folder;
  auto key_file = folder.path / "brask" / "protect.key";
  std::vector<std::byte> blob;
  ASSERT_EQ(UserDataProtection(key_file).protect(bytes("hunter2"), kEntropy, blob), kErrorSuccess);

  UserDataProtection later(key_file);  // a later process of the same user
  SecretBytes plain;
  ASSERT_EQ(later.unprotect(blob, kEntropy, plain), kErrorSuccess);
  EXPECT_EQ(text(plain), "hunter2");
  // plain still holds the text from the successful call, so this also shows that a failure clears
  // it.
  EXPECT_EQ(later.unprotect(blob, kOtherServer, plain), kErrorInvalidData);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(later.unprotect(blob, {}, plain), kErrorInvalidData);

  UserDataProtection other_user(folder.path / "other" / "protect.key");
  std::vector<std::byte> unused;
  // Gives this user a key of its own, so the next failure comes from a different key and not from
  // a missing one.
  ASSERT_EQ(other_user.protect(bytes("x"), kEntropy, unused), kErrorSuccess);
  EXPECT_EQ(other_user.unprotect(blob, kEntropy, plain), kErrorInvalidData);

  struct stat st;
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);

  // Same input twice gives different blobs (fresh nonce).
  std::vector<std::byte> again;
  ASSERT_EQ(later.protect(bytes("hunter2"), kEntropy, again), kErrorSuccess);
  EXPECT_NE(again, blob);
  // Empty plaintext and empty entropy are valid.
  ASSERT_EQ(later.protect({}, {}, again), kErrorSuccess);
  ASSERT_EQ(later.unprotect(again, {}, plain), kErrorSuccess);
  EXPECT_TRUE(plain.empty());
}

TEST(DataProtection, AnyChangedOrTruncatedBlobFails) {
  TempFolder folder;
  UserDataProtection dp(folder.path / "protect.key");
  std::vector<std::byte> blob;
  ASSERT_EQ(dp.protect(bytes("a secret join password"), kEntropy, blob), kErrorSuccess);
  // One bit is flipped in each part of the blob: nonce at 4 to 15, ciphertext from 16, tag in the
  // last 16 bytes.
  struct Case {
    const char* what;
    std::size_t offset;
  } const flips[] = {{"magic", 0}, {"nonce", 4}, {"ciphertext", 16}, {"tag", blob.size() - 1}};
  SecretBytes plain;
  for (const auto& c : flips) {
    auto bad = blob;
    bad[c.offset] ^= std::byte{0x01};
    EXPECT_EQ(dp.unprotect(bad, kEntropy, plain), kErrorInvalidData) << c.what;
    EXPECT_TRUE(plain.empty()) << c.what;
  }
  // 31 is one byte short of the fixed overhead. The 22-byte text gives a 54-byte blob; cut to 53
  // it passes the size check, but the tag is then read one byte early and does not match.
  for (std::size_t keep : {std::size_t(0), std::size_t(31), blob.size() - 1}) {
    EXPECT_EQ(dp.unprotect(std::span(blob).first(keep), kEntropy, plain), kErrorInvalidData) << keep;
  }
  auto longer = blob;
  longer.push_back(std::byte{0});
  EXPECT_EQ(dp.unprotect(longer, kEntropy, plain), kErrorInvalidData);
  ASSERT_EQ(dp.unprotect(blob, kEntropy, plain), kErrorSuccess);
}

TEST(DataProtection, UnprotectNeverCreatesAndDamagedMasterKeyIsKept) {
  TempFolder folder;
  auto key_file = folder.path / "protect.key";
  // 48 bytes with the right magic pass the format checks, so the call gets as far as looking for
  // the master key.
  std::vector<std::byte> blob(48, std::byte{0});
  std::memcpy(blob.data(), "KVD1", 4);
  SecretBytes plain;
  EXPECT_EQ(UserDataProtection(key_file).unprotect(blob, kEntropy, plain), kErrorInvalidData);
  EXPECT_FALSE(std::filesystem::exists(key_file));

  auto damaged = bytes("short");
  ASSERT_TRUE(write_owner_only_file(key_file, damaged, false));
  std::vector<std::byte> out;
  EXPECT_EQ(UserDataProtection(key_file).protect(bytes("x"), kEntropy, out), kErrorAccessDenied);
  EXPECT_EQ(std::filesystem::file_size(key_file), damaged.size()) << "never replaced";
}

TEST(SecretBytes, WipeClearsAndMoveLeavesSourceEmpty) {
  SecretBytes a(bytes("key material"));
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(text(b), "key material");
  // Wiping must empty the buffer, not merely zero it: unprotect relies on this to clear its output
  // before any check.
  b.wipe();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace Brask::Platform
