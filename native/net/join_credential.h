// The server id, the join credential the launcher hands over in the
// environment (a DPAPI blob in hex, bound to the server id) and the
// join-password key and proof derived from it. The server id itself is
// normalised with the options (`normalize_server_id`, native/core/mod_options.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Brask::Platform {
class DataProtection;
}

namespace Brask {

using JoinPasswordKey = std::array<std::uint8_t, 32>;

inline constexpr std::u16string_view kJoinSecretVariable = u"BRASK_JOIN_SECRET";
inline constexpr std::size_t kJoinSecretMaxHexChars = 4096;
inline constexpr std::size_t kJoinPasswordMaxBytes = 128;

// SHA-256 over the key label, 0, the server id, 0 and the password.
JoinPasswordKey derive_join_password_key(std::span<const std::uint8_t> password, std::string_view server_id);

// HMAC-SHA256 under the key over the proof label, 0 and the transcript digest.
std::array<std::uint8_t, 32> compute_join_password_proof(const JoinPasswordKey& key,
                                                         const std::array<std::uint8_t, 32>& digest);

// Takes BRASK_JOIN_SECRET out of the environment (it is gone afterwards
// whatever follows), opens it for the server id and derives the key. Every
// intermediate copy is wiped before its memory goes.
std::optional<JoinPasswordKey> read_join_credential(Platform::DataProtection& protection, std::string_view server_id);

}  // namespace Brask
