#include "client/runtime/internal_events.h"

#include <cmath>
#include <variant>

#include "client/runtime/native_ipc_client.h"
#include "common/byte_io.h"
#include "common/packet_header.h"

namespace Brask::Client {
namespace {

constexpr double kMaxListenerCoordinate = 1'000'000.0;
constexpr double kMinForwardLengthSquared = 0.25;
constexpr double kMaxForwardLengthSquared = 2.25;
constexpr std::size_t kCatalogBytesOffset = 15;
constexpr std::size_t kCatalogRevisionOffset = 23;

}  // namespace

Net::ResourceEventMessage make_internal_event(std::uint32_t sequence, std::string_view name,
                                              std::vector<Net::EventArgument> arguments) {
  Net::ResourceEventMessage message;
  message.player_id = 0;
  message.sequence = sequence;
  message.flags = 0;
  message.resource_name = std::string(kInternalResourceName);
  message.event_name = std::string(name);
  message.arguments = std::move(arguments);
  return message;
}

std::optional<ListenerPose> read_listener_pose(const std::vector<Net::EventArgument>& arguments) {
  if (arguments.size() != 6) return std::nullopt;
  double values[6];
  for (std::size_t i = 0; i < 6; ++i) {
    const double* value = std::get_if<double>(&arguments[i]);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    values[i] = *value;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::fabs(values[i]) > kMaxListenerCoordinate) return std::nullopt;
  }
  double length_squared = values[3] * values[3] + values[4] * values[4] + values[5] * values[5];
  if (!std::isfinite(length_squared) || length_squared < kMinForwardLengthSquared ||
      length_squared > kMaxForwardLengthSquared) {
    return std::nullopt;
  }
  ListenerPose pose;
  for (std::size_t i = 0; i < 3; ++i) {
    pose.position[i] = float(values[i]);
    pose.forward[i] = float(values[i + 3]);
  }
  return pose;
}

std::optional<CatalogMetadataSummary> read_catalog_metadata(std::span<const std::uint8_t> payload) {
  if (payload.size() != kCatalogMetadataSize) return std::nullopt;
  auto header = Net::read_packet_header(payload);
  if (!header || header->type != kCatalogMetadataKind) return std::nullopt;
  ByteReader reader(payload.subspan(kCatalogBytesOffset, 8));
  CatalogMetadataSummary summary;
  summary.total_bytes = *reader.u64();
  for (std::size_t i = kCatalogRevisionOffset; i < payload.size() && payload[i] != 0; ++i) {
    summary.revision.push_back(char(payload[i]));
  }
  return summary;
}

std::string log_safe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

}  // namespace Brask::Client
