/*
 * Builds the JSON that the raw-UDP and file transports send, and takes in what arrives through
 * them. Outgoing text is composed on a locale-independent stream; the outbox writer then swaps it
 * in through a temporary file. Incoming datagrams are read in bounded batches, sorted by sender
 * and type, and passed to a callback, while the inbox is returned as plain text for the caller to
 * parse. Nothing is kept between calls, so sequence numbers and the server endpoint come from the
 * caller.
 */
#include "native/net/fallback_transports.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "native/net/json_fields.h"

namespace Brask {
namespace {

// The default format keeps six significant digits, so 1234567.8 goes out as 1.23457e+06.
void number(std::ostringstream& out, double v) { out << v; }

void vector3(std::ostringstream& out, const char* name, const std::array<double, 3>& v) {
  out << '"' << name << "\":{\"x\":";
  number(out, v[0]);
  out << ",\"y\":";
  number(out, v[1]);
  out << ",\"z\":";
  number(out, v[2]);
  out << '}';
}

// A global locale with a decimal comma or digit grouping would turn 1.5 into 1,5 and break the
// JSON.
std::ostringstream json_stream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

}  // namespace

// The order of the tests is the priority: vertical movement wins over any ground speed, and speeds
// are tried from fastest to slowest. Comparisons are strict, so a speed of exactly 260 is still
// "Walk".
const char* snapshot_animation_state(double vertical_velocity, double speed) {
  if (vertical_velocity > 180.0) return "Jump";
  if (vertical_velocity < -260.0) return "Fall";
  if (speed > 520.0) return "Sprint";
  if (speed > 260.0) return "Run";
  if (speed > 45.0) return "Walk";
  return "Idle";
}

std::string format_local_snapshot_json(const LocalSnapshotFields& f, bool include_type) {
  std::ostringstream out = json_stream();
  out << '{';
  if (include_type) out << "\"type\":\"SNAPSHOT\",";
  out << "\"playerId\":0,\"sequence\":" << f.sequence << ",\"timestamp\":" << f.timestamp << ',';
  vector3(out, "position", f.position);
  out << ",\"rotation\":{\"pitch\":";
  number(out, f.pitch);
  out << ",\"yaw\":";
  number(out, f.yaw);
  out << ",\"roll\":";
  number(out, f.roll);
  out << "},";
  vector3(out, "velocity", f.velocity);
  out << ",\"speed\":";
  number(out, f.speed);
  out << ",\"animationState\":\"" << snapshot_animation_state(f.velocity[2], f.speed) << "\",\"isAttacking\":false}";
  return out.str();
}

std::string format_udp_hello_json(std::int64_t sequence) {
  std::ostringstream out = json_stream();
  out << "{\"type\":\"HELLO\",\"sequence\":" << sequence << ",\"client\":\"native\"}";
  return out.str();
}

std::optional<std::uint32_t> welcome_player_id(std::string_view datagram) {
  auto value = json_find_number(datagram, "playerId");
  // A negative or too large id would not fit the u32 the session keeps.
  if (!value || !std::isfinite(*value) || *value < 0.0 || *value >= 4294967296.0) return std::nullopt;
  // The cast drops the fraction, so 7.9 becomes 7. It relies on the range check above, since
  // converting a double outside the u32 range is undefined behaviour.
  return static_cast<std::uint32_t>(*value);
}

UdpDatagram classify_udp_datagram(std::string_view text, const Platform::Ipv4Endpoint& from,
                                  const Platform::Ipv4Endpoint& server) {
  // Checked before any parsing, so text from another sender cannot be taken for a welcome or a
  // snapshot.
  if (!(from == server)) return {UdpDatagramKind::ForeignSender, 0};
  auto type = json_find_string(text, "type");
  if (!type) return {};
  if (*type == "WELCOME") {
    auto id = welcome_player_id(text);
    if (!id) return {};
    return {UdpDatagramKind::Welcome, *id};
  }
  if (*type == "SNAPSHOT") return {UdpDatagramKind::Snapshot, 0};
  if (*type == "ERROR") return {UdpDatagramKind::ServerError, 0};
  return {};
}

// The text view points into a buffer that the next receive overwrites, so the callback must copy
// whatever it wants to keep.
UdpReadResult read_udp_datagrams(Platform::DatagramSocket& socket, const Platform::Ipv4Endpoint& server,
                                 const std::function<void(const UdpDatagram&, std::string_view)>& handle) {
  UdpReadResult result;
  std::vector<std::byte> buffer(kSnapshotTextLimit);
  for (std::size_t i = 0; i < kUdpDatagramsPerRead; ++i) {
    Platform::Ipv4Endpoint from;
    const Platform::DatagramResult got = socket.receive_from(buffer, &from);
    if (!got.ok()) {
      result.receive_error = got.error != Platform::kWsaEWouldBlock;
      break;
    }
    if (got.bytes == 0) break;
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), got.bytes);
    // Foreign and ignored datagrams are handed over and counted too, so they use up the same limit
    // of 16.
    handle(classify_udp_datagram(text, from, server), text);
    ++result.handled;
  }
  return result;
}

std::optional<std::string> read_snapshot_inbox(const std::filesystem::path& runtime_directory) {
  std::ifstream in(runtime_directory / "inbox" / "remote_snapshot.json", std::ios::binary);
  if (!in) return std::nullopt;
  // The one extra byte tells a file of exactly 8191 bytes from a longer one without asking for its
  // size.
  std::string text(kSnapshotTextLimit + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  const std::size_t got = std::size_t(in.gcount());
  if (got > kSnapshotTextLimit) return std::nullopt;
  text.resize(got);
  return text;
}

bool write_snapshot_outbox(const std::filesystem::path& runtime_directory, std::string_view text) {
  if (text.empty()) return false;
  const std::filesystem::path folder = runtime_directory / "outbox";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target = folder / "local_snapshot.json";
  const std::filesystem::path temp = folder / "local_snapshot.json.tmp-native";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), std::streamsize(text.size()));
    if (!out) return false;
  }
  std::filesystem::rename(temp, target, ec);
  if (!ec) return true;
  // This result does not matter by itself: the second rename overwrites ec and alone decides the
  // answer.
  std::filesystem::remove(target, ec);
  std::filesystem::rename(temp, target, ec);
  return !ec;
}

}  // namespace Brask
