/*
 * Turns the hex text the launcher left in the environment into a join-password key, and that key
 * with a transcript digest into the proof for the server. read_join_credential takes the variable,
 * decodes it, opens the blob for the server id, checks the password and derives the key, and a
 * failure at any step gives nullopt. The text and the blob are wiped as soon as the next step no
 * longer needs them.
 */
#include "native/net/join_credential.h"

#include <algorithm>
#include <vector>

#include "common/session_labels.h"
#include "common/sha256.h"
#include "native/core/kvo_native_mod.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/environment.h"

namespace Brask {
namespace {

// Gives -1 for anything that is not a hex digit, which the caller tests before it combines two
// digits.
int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A plain fill before the buffer is freed is a dead store the optimiser may drop.
template <typename Container>
void wipe(Container& c) {
  // The size is counted in bytes: a char16_t takes two, so the element count alone would leave
  // half of the text in place.
  wipe_bytes(c.data(), c.size() * sizeof(typename Container::value_type));
}

// Accepts 1 to 128 bytes without control characters or DEL. Bytes from 0x80 up pass, so UTF-8 text
// is accepted, and the limit counts bytes, not characters.
bool acceptable_password(std::span<const std::byte> plaintext) {
  if (plaintext.empty() || plaintext.size() > kJoinPasswordMaxBytes) return false;
  for (std::byte b : plaintext) {
    const auto v = std::to_integer<std::uint8_t>(b);
    if (v < 0x20 || v == 0x7F) return false;
  }
  return true;
}

}  // namespace

// The zero bytes mark where one part ends, so moving a character from the server id to the
// password changes the hash.
JoinPasswordKey derive_join_password_key(std::span<const std::uint8_t> password, std::string_view server_id) {
  Sha256 hasher;
  const std::uint8_t zero = 0;
  hasher.update(Net::kJoinPasswordKeyLabel);
  hasher.update(&zero, 1);
  hasher.update(server_id);
  hasher.update(&zero, 1);
  hasher.update(password);
  return hasher.finish();
}

std::array<std::uint8_t, 32> compute_join_password_proof(const JoinPasswordKey& key,
                                                         const std::array<std::uint8_t, 32>& digest) {
  // Zero-filled, so the byte between label and digest is already the 0 separator and the second
  // copy starts one past the label.
  std::array<std::uint8_t, Net::kJoinPasswordProofLabel.size() + 1 + 32> message{};
  std::copy(Net::kJoinPasswordProofLabel.begin(), Net::kJoinPasswordProofLabel.end(), message.begin());
  std::copy(digest.begin(), digest.end(), message.begin() + Net::kJoinPasswordProofLabel.size() + 1);
  return hmac_sha256(key, message);
}

std::optional<JoinPasswordKey> read_join_credential(Platform::DataProtection& protection, std::string_view server_id) {
  Platform::Win32Result<std::u16string> taken = Platform::take_environment(kJoinSecretVariable);
  std::u16string& text = taken.value;
  const std::size_t length = text.size();
  // The variable has been taken by now, so even a refusal here uses it up. An odd length cannot be
  // whole bytes, and 4096 digits make a blob of at most 2048 bytes.
  if (!taken.ok() || length == 0 || length > kJoinSecretMaxHexChars || length % 2 != 0 || server_id.empty()) {
    wipe(text);
    return std::nullopt;
  }
  std::vector<std::byte> blob(length / 2);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // The blob already holds the bytes decoded before the bad digit, so it is wiped along with
      // the text.
      wipe(blob);
      wipe(text);
      return std::nullopt;
    }
    blob[i] = std::byte((high << 4) | low);
  }
  wipe(text);
  std::vector<std::byte> entropy;
  // The label followed directly by the server id, exactly as the credential was protected. With
  // another id the entropy differs and unprotect fails.
  for (char c : Net::kJoinEntropyLabel) entropy.push_back(std::byte(c));
  for (char c : server_id) entropy.push_back(std::byte(c));
  Platform::SecretBytes plaintext;
  const std::uint32_t error = protection.unprotect(blob, entropy, plaintext);
  // Wiped before the result is looked at, so success and failure are both covered.
  wipe(blob);
  if (error != Platform::kErrorSuccess || !acceptable_password(plaintext.span())) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext.data());
  return derive_join_password_key(std::span(bytes, plaintext.size()), server_id);
}

std::optional<std::array<std::uint8_t, 32>> KvoNativeMod::load_join_credential(
    const std::optional<std::string>& server_id) {
  Platform::UserDataProtection protection(Platform::UserDataProtection::default_master_key_file());
  // A missing id becomes an empty one, which read_join_credential refuses, though only after it
  // has removed the variable.
  return read_join_credential(protection, server_id.value_or(std::string()));
}

}  // namespace Brask
