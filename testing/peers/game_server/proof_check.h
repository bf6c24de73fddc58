// The server's side of the device and join-password proofs, computed with
// OpenSSL alone so that a fault in the mod's own hashing cannot hide itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Brask::Testing {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// The serial the server derives from the hello's public key.
std::string server_device_serial(const Bytes64& public_key);
// The transcript digest rebuilt from what the server sent and received.
Bytes32 server_proof_digest(std::uint16_t version, std::uint64_t challenge_id, const Bytes32& nonce,
                            const Bytes64& public_key, std::string_view serial, std::string_view server_id,
                            std::string_view player_name);
// ECDSA P-256 r || s over the digest under the X || Y public key.
bool server_verify_signature(const Bytes64& public_key, const Bytes32& digest, const Bytes64& signature);
// The join-password proof the server expects for its configured password.
Bytes32 server_join_proof(std::string_view password, std::string_view server_id, const Bytes32& digest);

}  // namespace Brask::Testing
