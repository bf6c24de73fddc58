// The raw-UDP and file transports: snapshot JSON out, JSON datagrams and the
// inbox file in. They carry movement snapshots only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/datagram_socket.h"

namespace Brask {

// Datagrams and the inbox file are read up to this many bytes; a larger
// inbox applies nothing.
inline constexpr std::size_t kSnapshotTextLimit = 8191;
inline constexpr std::size_t kUdpDatagramsPerRead = 16;

struct LocalSnapshotFields {
  std::int64_t sequence = 0;
  std::uint64_t timestamp = 0;
  std::array<double, 3> position{};
  double pitch = 0, yaw = 0, roll = 0;
  std::array<double, 3> velocity{};
  double speed = 0;
};

// "Jump", "Fall", "Sprint", "Run", "Walk" or "Idle".
const char* snapshot_animation_state(double vertical_velocity, double speed);
// One line, no white space; numbers as a default-formatted stream writes them.
std::string format_local_snapshot_json(const LocalSnapshotFields& fields, bool include_type);
std::string format_udp_hello_json(std::int64_t sequence);

// The welcome's player id when it is a number in 0 <= id < 2^32 (truncated).
std::optional<std::uint32_t> welcome_player_id(std::string_view datagram);

enum class UdpDatagramKind : std::uint8_t { Ignored, ForeignSender, Welcome, Snapshot, ServerError };
struct UdpDatagram {
  UdpDatagramKind kind = UdpDatagramKind::Ignored;
  std::uint32_t player_id = 0;  // Welcome only
};
// Only the server's own address and port are listened to.
UdpDatagram classify_udp_datagram(std::string_view text, const Platform::Ipv4Endpoint& from,
                                  const Platform::Ipv4Endpoint& server);

struct UdpReadResult {
  std::size_t handled = 0;
  bool receive_error = false;  // an error other than "would block"
};
// Up to 16 pending datagrams, each handed to `handle` with its text.
UdpReadResult read_udp_datagrams(Platform::DatagramSocket& socket, const Platform::Ipv4Endpoint& server,
                                 const std::function<void(const UdpDatagram&, std::string_view)>& handle);

// The inbox's whole text when it exists and holds at most 8191 bytes.
std::optional<std::string> read_snapshot_inbox(const std::filesystem::path& runtime_directory);
// Replaces outbox/local_snapshot.json through its temporary file; false when
// no move succeeded (the previous file stays).
bool write_snapshot_outbox(const std::filesystem::path& runtime_directory, std::string_view text);

}  // namespace Brask
