// The resource event message (packet type and pipe kind 18) and its codec,
// shared by the mod and the client runtime so both apply the same limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace Brask::Net {

inline constexpr std::uint8_t kResourceEventType = 18;
inline constexpr std::size_t kResourceEventFixedSize = 27;      // header and fixed fields
inline constexpr std::size_t kResourceEventMaxSize = 65536;     // whole message
inline constexpr std::size_t kMaxResourceNameBytes = 96;
inline constexpr std::size_t kMaxEventNameBytes = 128;
inline constexpr std::size_t kMaxEventArguments = 32;
inline constexpr std::size_t kMaxEventStringBytes = 32768;      // one string argument
inline constexpr std::uint16_t kResourceEventDeliverFlag = 0x0001;

// Alternatives in wire-tag order: nil, boolean, integer, number (finite), string.
using EventArgument = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct ResourceEventMessage {
    std::uint32_t player_id = 0;
    std::uint32_t sequence = 0;
    std::uint16_t flags = 0;
    std::string resource_name;
    std::string event_name;
    std::vector<EventArgument> arguments;

    bool operator==(const ResourceEventMessage&) const = default;
};

// Decodes one whole message. On false `out` holds nothing meaningful.
bool decode_resource_event(const std::uint8_t* data, std::size_t size, ResourceEventMessage& out);
inline bool decode_resource_event(std::span<const std::uint8_t> bytes, ResourceEventMessage& out) {
    return decode_resource_event(bytes.data(), bytes.size(), out);
}

// Replaces `out` with the encoded message; on false `out` is left untouched.
bool encode_resource_event(const ResourceEventMessage& message, std::vector<std::uint8_t>& out);

}  // namespace Brask::Net
