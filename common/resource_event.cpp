/*
 * Turns a resource event into one packet and back: the common header, a fixed block of ids,
 * lengths, count and flags, then a body with the two names and the tagged arguments. Decoding
 * checks the sizes against each other before it touches the body, then reads the arguments one by
 * one to the end. Encoding applies the same limits to names, argument count, strings and numbers.
 * read_argument and write_argument mirror each other, so a change to one needs the other.
 */
#include "common/resource_event.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "common/byte_io.h"
#include "common/packet_header.h"

namespace Brask::Net {
namespace {

// These go out on the wire, so both ends must agree on the numbers. They also match the variant
// indices that write_argument switches on.
enum Tag : std::uint8_t { kNil = 0, kBoolean = 1, kInteger = 2, kNumber = 3, kString = 4 };

bool name_bytes_ok(std::string_view name) {
    for (char c : name) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // count as a control character.
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

bool name_ok(std::string_view name, std::size_t max) {
    return !name.empty() && name.size() <= max && name_bytes_ok(name);
}

// Infinity and NaN have every exponent bit set.
bool finite_bits(std::uint64_t bits) { return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull; }

bool read_argument(ByteReader& in, EventArgument& arg) {
    auto tag = in.u8();
    if (!tag) return false;
    switch (*tag) {
    case kNil:
        arg = std::monostate{};
        return true;
    case kBoolean: {
        auto b = in.u8();
        if (!b || *b > 1) return false;
        arg = (*b == 1);
        return true;
    }
    case kInteger: {
        auto v = in.i64();
        if (!v) return false;
        arg = *v;
        return true;
    }
    case kNumber: {
        // Tested as raw bits before it becomes a double: 0x7ff0000000000000 is infinity and is
        // refused here, as any NaN is.
        auto bits = in.u64();
        if (!bits || !finite_bits(*bits)) return false;
        double d;
        std::memcpy(&d, &*bits, sizeof(d));
        arg = d;
        return true;
    }
    case kString: {
        auto len = in.u32();
        // The claimed length is bounded before it is used to read or copy anything.
        if (!len || *len > kMaxEventStringBytes) return false;
        auto text = in.bytes(*len);
        if (!text) return false;
        arg.emplace<std::string>(reinterpret_cast<const char*>(text->data()), text->size());
        return true;
    }
    default:
        return false;
    }
}

bool write_argument(ByteWriter& out, const EventArgument& arg) {
    switch (arg.index()) {
    case 0:
        out.u8(kNil);
        return true;
    case 1:
        out.u8(kBoolean);
        out.u8(std::get<bool>(arg) ? 1 : 0);
        return true;
    case 2:
        out.u8(kInteger);
        out.i64(std::get<std::int64_t>(arg));
        return true;
    case 3: {
        double d = std::get<double>(arg);
        // Tested before the tag is written, so a refused number adds nothing to the output.
        if (!std::isfinite(d)) return false;
        out.u8(kNumber);
        out.f64(d);
        return true;
    }
    case 4: {
        const std::string& s = std::get<std::string>(arg);
        if (s.size() > kMaxEventStringBytes) return false;
        out.u8(kString);
        out.u32(static_cast<std::uint32_t>(s.size()));
        out.bytes(std::string_view(s));
        return true;
    }
    default:
        return false;  // valueless after a failed assignment
    }
}

}  // namespace

bool decode_resource_event(const std::uint8_t* data, std::size_t size, ResourceEventMessage& out) {
    // The fixed part is 7 header bytes plus 4 + 4 + 2 + 2 + 2 + 2 + 4 for the fields, 27 in all.
    // With size at least that, the subtraction in the body check can't wrap.
    if (data == nullptr || size < kResourceEventFixedSize || size > kResourceEventMaxSize) return false;
    ByteReader in(data, size);
    auto header = read_packet_header(in);
    if (!header || header->type != kResourceEventType) return false;
    // The fixed part is all there: the length check above covers it.
    const std::uint32_t player_id = *in.u32();
    const std::uint32_t sequence = *in.u32();
    const std::uint16_t resource_len = *in.u16();
    const std::uint16_t event_len = *in.u16();
    const std::uint16_t count = *in.u16();
    const std::uint16_t flags = *in.u16();
    const std::uint32_t body_len = *in.u32();

    if (resource_len < 1 || resource_len > kMaxResourceNameBytes) return false;
    if (event_len < 1 || event_len > kMaxEventNameBytes) return false;
    if (count > kMaxEventArguments) return false;
    if (body_len != size - kResourceEventFixedSize) return false;
    // Both names must fit in the body, which is what allows the unchecked dereferences below.
    // Lengths 6 and 5 with a body of 10 are refused.
    if (std::size_t(resource_len) + event_len > body_len) return false;

    // Filled in place, so a message decoded into again keeps its buffers.
    out.player_id = player_id;
    out.sequence = sequence;
    out.flags = flags;
    auto resource = *in.bytes(resource_len);
    auto event = *in.bytes(event_len);
    out.resource_name.assign(reinterpret_cast<const char*>(resource.data()), resource.size());
    out.event_name.assign(reinterpret_cast<const char*>(event.data()), event.size());
    out.arguments.clear();
    // The new ids and names are already in out here, so after a false result its contents are not
    // a usable message.
    if (!name_bytes_ok(out.resource_name) || !name_bytes_ok(out.event_name)) return false;

    out.arguments.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!read_argument(in, out.arguments.emplace_back())) return false;
    }
    // Bytes left over after the last argument make the message invalid.
    return in.at_end();
}

bool encode_resource_event(const ResourceEventMessage& message, std::vector<std::uint8_t>& out) {
    if (!name_ok(message.resource_name, kMaxResourceNameBytes)) return false;
    if (!name_ok(message.event_name, kMaxEventNameBytes)) return false;
    if (message.arguments.size() > kMaxEventArguments) return false;

    // The body is built first because its size is written in front of it.
    std::vector<std::uint8_t> body;
    body.reserve(message.resource_name.size() + message.event_name.size() + 64);
    ByteWriter body_out(body);
    body_out.bytes(std::string_view(message.resource_name));
    body_out.bytes(std::string_view(message.event_name));
    for (const auto& arg : message.arguments) {
        if (!write_argument(body_out, arg)) return false;
        // Stop early instead of building a body far past what can be sent.
        if (body.size() > kResourceEventMaxSize - kResourceEventFixedSize) return false;
    }

    std::vector<std::uint8_t> whole;
    whole.reserve(kResourceEventFixedSize + body.size());
    ByteWriter w(whole);
    write_packet_header(w, kResourceEventType);
    w.u32(message.player_id);
    w.u32(message.sequence);
    // The name and argument limits must stay within 16 bits, or these casts would cut the sizes.
    w.u16(static_cast<std::uint16_t>(message.resource_name.size()));
    w.u16(static_cast<std::uint16_t>(message.event_name.size()));
    w.u16(static_cast<std::uint16_t>(message.arguments.size()));
    w.u16(message.flags);
    w.u32(static_cast<std::uint32_t>(body.size()));
    w.bytes(std::span<const std::uint8_t>(body));
    // out is replaced only here, so a failed encode leaves the caller's bytes as they were.
    out = std::move(whole);
    return true;
}

}  // namespace Brask::Net
