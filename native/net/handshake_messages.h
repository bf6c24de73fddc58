// Encoders and decoders of the handshake and session-control messages: the
// client hello, the device challenge, the device proof, the welcome, the
// player name, the server's disconnect notice and the state request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Brask {

inline constexpr std::size_t kClientHelloSize = 129;
inline constexpr std::size_t kDeviceChallengeSize = 84;
inline constexpr std::size_t kDeviceProofSize = 111;
inline constexpr std::size_t kWelcomeSize = 31;
inline constexpr std::size_t kPlayerNameSize = 28;
inline constexpr std::size_t kServerDisconnectSize = 169;
inline constexpr std::size_t kStateRequestSize = 23;
inline constexpr std::uint32_t kHelloRevision = 1;
inline constexpr std::uint8_t kChallengeWantsJoinProof = 0x01;

// The serial (32 characters) and name (at most 16 bytes) must already be checked.
std::array<std::uint8_t, kClientHelloSize> encode_client_hello(std::string_view serial, std::string_view player_name,
                                                               std::span<const std::uint8_t, 64> public_key);

struct DeviceChallenge {
  std::uint64_t challenge_id = 0;
  std::string server_id;  // the 24 bytes as sent
  std::array<std::uint8_t, 32> nonce{};
  std::uint8_t flags = 0;
};
// The challenge when its length, id, nonce, flags and reserved bytes hold.
std::optional<DeviceChallenge> decode_device_challenge(std::span<const std::uint8_t> packet);

std::array<std::uint8_t, kDeviceProofSize> encode_device_proof(std::uint64_t challenge_id,
                                                               std::span<const std::uint8_t, 64> signature,
                                                               std::span<const std::uint8_t, 32> join_proof);

struct Welcome {
  std::uint32_t player_id = 0;
  std::uint64_t server_time_ms = 0;
  std::uint64_t session_epoch = 0;
};
std::optional<Welcome> decode_welcome(std::span<const std::uint8_t> packet);

std::array<std::uint8_t, kPlayerNameSize> encode_player_name(std::uint32_t player_id, std::string_view name);
struct PlayerName {
  std::uint32_t player_id = 0;
  std::string name;  // up to the first NUL of the 17-byte field
};
std::optional<PlayerName> decode_player_name(std::span<const std::uint8_t> packet);

struct ServerDisconnect {
  std::uint8_t code = 0;
  std::string reason;  // offsets 8 to the first NUL before 169
};
std::optional<ServerDisconnect> decode_server_disconnect(std::span<const std::uint8_t> packet);
// Codes 3 banned, 4 kicked, 5 server full, 6 invalid password end the session for good.
inline bool is_terminal_disconnect_code(std::uint8_t code) { return code >= 3 && code <= 6; }

std::array<std::uint8_t, kStateRequestSize> encode_state_request(std::uint32_t player_id, std::uint32_t sequence,
                                                                 std::uint64_t tick_ms);

}  // namespace Brask
