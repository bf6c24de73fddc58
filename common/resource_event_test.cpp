/*
 * Checks the resource event codec from both ends, so a limit that only one side keeps shows up as
 * a failing test. Messages that the encoder accepts go through encode_ok and back through the
 * decoder, then are compared by value. Messages that the encoder would refuse to build are written
 * by RawMessage, which starts out valid and lets a test spoil one field. The literals 27, 33, 96
 * and 128 follow the header's constants by hand, so they must change together with them.
 */
#include "common/resource_event.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/byte_io.h"

namespace Brask::Net {
namespace {

// An acceptable message without arguments: 27 fixed bytes plus "hud" and "ping" encode to 34
// bytes. Tests change single fields of it, so it must stay valid by itself.
ResourceEventMessage small_message() {
    ResourceEventMessage m;
    m.player_id = 0;
    m.sequence = 7;
    m.flags = kResourceEventDeliverFlag;
    m.resource_name = "hud";
    m.event_name = "ping";
    return m;
}

std::vector<std::uint8_t> encode_ok(const ResourceEventMessage& m) {
    std::vector<std::uint8_t> out;
    // EXPECT is used because a gtest ASSERT needs a function that returns void. After a failed
    // encode the caller goes on with a vector that is still empty.
    EXPECT_TRUE(encode_resource_event(m, out));
    return out;
}

// Builds a message field by field so a test can break one of them.
struct RawMessage {
    std::string magic = "TRVO";
    std::uint16_t version = 35;
    std::uint8_t kind = 18;
    std::uint32_t player_id = 0;
    std::uint32_t sequence = 1;
    std::string resource = "r";
    std::string event = "e";
    std::optional<std::uint16_t> count;       // default: the real count
    std::uint16_t flags = 1;
    std::optional<std::int64_t> body_delta;   // added to the true body length
    std::vector<std::uint8_t> args;           // encoded arguments
    // Raised by arg(). A test that assigns args directly must set this too, or the message
    // announces no arguments and is refused for the wrong reason.
    std::size_t real_count = 0;

    // One call stands for one argument, tag byte first, however many bytes it has. The bytes are
    // not checked, so a truncated argument still counts as one.
    RawMessage& arg(std::initializer_list<std::uint8_t> bytes) {
        args.insert(args.end(), bytes);
        ++real_count;
        return *this;
    }

    // Writes the fields in wire order without checking them. The part before the names is
    // 4+2+1+4+4+2+2+2+2+4 = 27 bytes.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        ByteWriter w(out);
        w.bytes(std::string_view(magic));
        w.u16(version);
        w.u8(kind);
        w.u32(player_id);
        w.u32(sequence);
        w.u16(std::uint16_t(resource.size()));
        w.u16(std::uint16_t(event.size()));
        w.u16(count.value_or(std::uint16_t(real_count)));
        w.u16(flags);
        std::size_t body = resource.size() + event.size() + args.size();
        // The sum is signed so that a negative delta works: with "r", "e" and one nil argument the
        // body is 3 bytes, and a delta of -1 announces 2.
        w.u32(std::uint32_t(std::int64_t(body) + body_delta.value_or(0)));
        w.bytes(std::string_view(resource));
        w.bytes(std::string_view(event));
        w.bytes(std::span<const std::uint8_t>(args));
        return out;
    }
};

std::vector<std::uint8_t> le64(std::uint64_t v) {
    std::vector<std::uint8_t> out;
    ByteWriter(out).u64(v);
    return out;
}

TEST(ResourceEvent, EncodesTheExactWireLayout) {
    ResourceEventMessage m = small_message();
    // Four different bytes make the byte order visible: the value must come out as 04 03 02 01.
    m.player_id = 0x01020304;
    m.arguments = {std::monostate{}, true, std::int64_t{-2}, 1.5, std::string("hi")};
    // The body length of 35 is 7 name bytes plus arguments of 1, 2, 9, 9 and 7 bytes: a bare tag,
    // tag and flag, two tags with eight bytes, and tag, four length bytes and "hi".
    const std::vector<std::uint8_t> expected = {
        'T', 'R', 'V', 'O', 35, 0, 18,
        0x04, 0x03, 0x02, 0x01,            // player id
        7, 0, 0, 0,                        // sequence
        3, 0, 4, 0, 5, 0,                  // name lengths, argument count
        1, 0,                              // flags
        35, 0, 0, 0,                       // body length
        'h', 'u', 'd', 'p', 'i', 'n', 'g',
        0,
        1, 1,
        2, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        3, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f,
        4, 2, 0, 0, 0, 'h', 'i'};
    EXPECT_EQ(encode_ok(m), expected);
    // A successful encode replaces what the vector held instead of appending to it.
    std::vector<std::uint8_t> reused = {0xaa, 0xbb};
    ASSERT_TRUE(encode_resource_event(m, reused));
    EXPECT_EQ(reused, expected);
    ResourceEventMessage back;
    // Decoding the handwritten bytes ties the decoder to the layout itself, so a mistake shared by
    // encoder and decoder can't cancel out.
    ASSERT_TRUE(decode_resource_event(expected, back));
    EXPECT_EQ(back, m);
}

TEST(ResourceEvent, RoundTripsEveryKindIncludingAwkwardValues) {
    ResourceEventMessage m = small_message();
    m.resource_name = "r\xc3\xa9sum\xc3\xa9";  // UTF-8 above 0x7f is a valid name
    // The explicit lengths on the strings keep the embedded NUL and the bytes that are not valid
    // UTF-8, since an argument is raw bytes. The last string sits exactly at the string limit.
    m.arguments = {
        std::monostate{}, false, true,
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
        -0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::string("a\0b", 3), std::string("\xff\xfe\x80", 3), std::string(),
        std::string(kMaxEventStringBytes, 'x'),
    };
    ResourceEventMessage back;
    // If the decoder appended to the old vector, the result would hold 13 arguments instead of 12
    // and the comparison would fail.
    back.arguments.push_back(std::string("stale"));
    ASSERT_TRUE(decode_resource_event(encode_ok(m), back));
    EXPECT_EQ(back, m);
    // Equality of doubles hides the sign of zero.
    EXPECT_TRUE(std::signbit(std::get<double>(back.arguments[5])));
}

TEST(ResourceEvent, ShortestMessageIs29Bytes) {
    ResourceEventMessage m = small_message();
    m.resource_name = "a";
    m.event_name = "b";
    auto bytes = encode_ok(m);
    ASSERT_EQ(bytes.size(), 29u);
    ResourceEventMessage out;
    EXPECT_TRUE(decode_resource_event(bytes, out));
    // Cuts off both name bytes while the body length field still says 2, which leaves the fixed
    // part alone.
    bytes.resize(27);
    EXPECT_FALSE(decode_resource_event(bytes, out));
}

TEST(ResourceEvent, NameLimitsHoldOnBothSides) {
    // The lengths come in pairs around each limit, 96 against 97 and 128 against 129. The control
    // bytes include a NUL, which needs the explicit length 3, and 0x1f, the last refused value;
    // the single space is the first accepted one.
    struct Case { std::string resource; std::string event; bool ok; } cases[] = {
        {std::string(96, 'r'), std::string(128, 'e'), true},
        {std::string(97, 'r'), "e", false},
        {"r", std::string(129, 'e'), false},
        {"", "e", false},
        {"r", "", false},
        {"r\tx", "e", false},
        {"r", "e\nx", false},
        {std::string("r\0x", 3), "e", false},
        {"r", "\x1f", false},
        {" ", "caf\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource + "/" + c.event);
        ResourceEventMessage m = small_message();
        m.resource_name = c.resource;
        m.event_name = c.event;
        std::vector<std::uint8_t> out;
        EXPECT_EQ(encode_resource_event(m, out), c.ok);
        // The refused names never get past the encoder, so the decoder is given the same names
        // through a handwritten message.
        RawMessage raw;
        raw.resource = c.resource;
        raw.event = c.event;
        ResourceEventMessage decoded;
        EXPECT_EQ(decode_resource_event(raw.bytes(), decoded), c.ok);
    }
}

TEST(ResourceEvent, DecoderRejectsHostileMessages) {
    // Each row starts from a fresh valid message, so the one change is the reason for the refusal.
    auto with = [](auto change) { RawMessage r; change(r); return r.bytes(); };
    auto nan_bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
    auto inf_bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
    auto number = [](std::uint64_t bits) {
        std::vector<std::uint8_t> a = {3};
        auto b = le64(bits);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The string rows fail in different places: one announces 5 bytes and carries 1, one announces
    // 0xffffffff, and one ends inside its length field.
    struct Case { const char* what; std::vector<std::uint8_t> bytes; } cases[] = {
        {"bad magic", with([](RawMessage& r) { r.magic = "TRVX"; })},
        {"bad version", with([](RawMessage& r) { r.version = 34; })},
        {"bad kind", with([](RawMessage& r) { r.kind = 17; })},
        {"33 arguments announced", with([](RawMessage& r) {
             // A nil argument is its tag byte alone. All 33 are really present and the body length
             // agrees, so only the argument limit is broken.
             for (int i = 0; i < 33; ++i) r.arg({0});
         })},
        {"2 announced, 3 carried", with([](RawMessage& r) {
             // After the two announced arguments one byte of the body is left over, which must be
             // refused rather than ignored.
             r.arg({0}).arg({0}).arg({0});
             r.count = 2;
         })},
        {"3 announced, 2 carried", with([](RawMessage& r) {
             // The body length is right for two arguments, so reading the third runs into the end
             // of the message.
             r.arg({0}).arg({0});
             r.count = 3;
         })},
        {"body length one short", with([](RawMessage& r) { r.arg({0}); r.body_delta = -1; })},
        {"body length one long", with([](RawMessage& r) { r.arg({0}); r.body_delta = 1; })},
        {"boolean byte 2", with([](RawMessage& r) { r.arg({1, 2}); })},
        {"truncated boolean", with([](RawMessage& r) { r.arg({1}); })},
        {"tag 5", with([](RawMessage& r) { r.arg({5}); })},
        {"tag 255", with([](RawMessage& r) { r.arg({0xff}); })},
        {"unknown tag after a good argument", with([](RawMessage& r) { r.arg({1, 0}).arg({6, 0}); })},
        {"truncated integer", with([](RawMessage& r) { r.arg({2, 1, 2, 3}); })},
        {"string longer than left", with([](RawMessage& r) { r.arg({4, 5, 0, 0, 0, 'a'}); })},
        {"string length huge", with([](RawMessage& r) { r.arg({4, 0xff, 0xff, 0xff, 0xff}); })},
        {"truncated string length", with([](RawMessage& r) { r.arg({4, 1, 0}); })},
    };
    for (const auto& c : cases) {
        ResourceEventMessage out;
        EXPECT_FALSE(decode_resource_event(c.bytes, out)) << c.what;
    }
    // Setting bit 63 turns the infinity into its negative. The last pattern is a NaN with only the
    // lowest fraction bit set, which a comparison with the usual quiet NaN bits would miss.
    const std::uint64_t non_finite[] = {nan_bits, inf_bits, inf_bits | (std::uint64_t{1} << 63),
                                        std::uint64_t{0x7ff0000000000001}};
    for (std::uint64_t bits : non_finite) {
        RawMessage r;
        r.args = number(bits);
        r.real_count = 1;
        ResourceEventMessage out;
        EXPECT_FALSE(decode_resource_event(r.bytes(), out)) << std::hex << bits;
    }
    // Names longer than the body: the name length fields claim more than exists.
    RawMessage r;
    auto bytes = r.bytes();
    // The resource length starts at offset 4+2+1+4+4 = 15 and the event length at 17. Together
    // they claim 3 bytes while the body has 2.
    bytes[15] = 2;  // resource length 2 with a 2-byte body
    bytes[17] = 1;
    ResourceEventMessage out;
    EXPECT_FALSE(decode_resource_event(bytes, out));
}

TEST(ResourceEvent, ThirtyTwoArgumentsPassOnBothSides) {
    ResourceEventMessage m = small_message();
    // Naming the alternative stores the int as an integer argument without relying on the
    // variant's conversion rules.
    for (int i = 0; i < 32; ++i) m.arguments.emplace_back(std::in_place_type<std::int64_t>, i);
    auto bytes = encode_ok(m);
    ResourceEventMessage back;
    ASSERT_TRUE(decode_resource_event(bytes, back));
    EXPECT_EQ(back, m);

    RawMessage raw;
    for (int i = 0; i < 32; ++i) raw.arg({1, 1});
    EXPECT_TRUE(decode_resource_event(raw.bytes(), back));
    EXPECT_EQ(back.arguments.size(), 32u);
}

TEST(ResourceEvent, NameBytesFromSpaceUpwardPass) {
    // Only control bytes below 0x20 are refused; DEL and bytes above 0x7f are plain name bytes.
    for (const std::string& name : {std::string("\x20"), std::string("a\x7f"), std::string("\xff\x80")}) {
        ResourceEventMessage m = small_message();
        m.resource_name = name;
        m.event_name = name;
        ResourceEventMessage back;
        ASSERT_TRUE(decode_resource_event(encode_ok(m), back));
        EXPECT_EQ(back.resource_name, name);
        EXPECT_EQ(back.event_name, name);
    }
}

TEST(ResourceEvent, DecoderRefusesAConsistentMessageOneByteOverTheLimit) {
    // Every field agrees with the length, so only the whole-message limit can refuse it.
    auto two_strings = [](std::size_t total) {
        RawMessage r;
        const std::size_t first = kMaxEventStringBytes;
        // The second length fills what is left after the 27 fixed bytes, two names, the first
        // string and its own 5 bytes. For a total of 65537 that is 32730, still below the string
        // limit of 32768.
        for (std::size_t len : {first, total - 27 - 2 - (5 + first) - 5}) {
            std::vector<std::uint8_t> a = {4};
            ByteWriter(a).u32(std::uint32_t(len));
            a.insert(a.end(), len, 'q');
            r.args.insert(r.args.end(), a.begin(), a.end());
            ++r.real_count;
        }
        return r.bytes();
    };
    ResourceEventMessage out;
    auto over = two_strings(kResourceEventMaxSize + 1);
    // Proves the arithmetic first; with a wrong size the refusal below would say nothing about the
    // limit.
    ASSERT_EQ(over.size(), kResourceEventMaxSize + 1);
    EXPECT_FALSE(decode_resource_event(over, out));
    auto at_limit = two_strings(kResourceEventMaxSize);
    ASSERT_EQ(at_limit.size(), kResourceEventMaxSize);
    EXPECT_TRUE(decode_resource_event(at_limit, out));
}

TEST(ResourceEvent, DecoderRejectsOversizedBuffersAndNull) {
    std::vector<std::uint8_t> big(kResourceEventMaxSize + 1, 0);
    ResourceEventMessage out;
    EXPECT_FALSE(decode_resource_event(big, out));
    // 29 is the shortest valid size, so a size check alone would let the null pointer through.
    EXPECT_FALSE(decode_resource_event(nullptr, 29, out));
}

TEST(ResourceEvent, StringLimitHoldsOnBothSides) {
    // With one byte too many the encoded message is still only 27+7+5+32769 = 32808 bytes, so the
    // string limit alone decides.
    for (std::size_t len : {kMaxEventStringBytes, kMaxEventStringBytes + 1}) {
        bool ok = len == kMaxEventStringBytes;
        ResourceEventMessage m = small_message();
        m.arguments = {std::string(len, 's')};
        std::vector<std::uint8_t> out;
        EXPECT_EQ(encode_resource_event(m, out), ok) << len;

        RawMessage r;
        std::vector<std::uint8_t> a = {4};
        ByteWriter(a).u32(std::uint32_t(len));
        a.insert(a.end(), len, 's');
        r.args = a;
        r.real_count = 1;
        ResourceEventMessage decoded;
        EXPECT_EQ(decode_resource_event(r.bytes(), decoded), ok) << len;
    }
}

TEST(ResourceEvent, FailedEncodeLeavesOutputUntouched) {
    const std::vector<std::uint8_t> previous = {9, 8, 7};
    std::vector<ResourceEventMessage> bad;
    {
        ResourceEventMessage m = small_message();  // 32 full strings exceed the whole-message limit
        // The count of 32 and each string are allowed by themselves; together they need 32 * 32773
        // = 1048736 bytes.
        for (int i = 0; i < 32; ++i) m.arguments.push_back(std::string(kMaxEventStringBytes, 'z'));
        bad.push_back(m);
    }
    for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        ResourceEventMessage m = small_message();
        // The good integer comes first, so an encoder that wrote into the output while still
        // checking would be caught.
        m.arguments = {std::int64_t{1}, d};
        bad.push_back(m);
    }
    {
        ResourceEventMessage m = small_message();
        m.arguments.assign(33, std::monostate{});
        bad.push_back(m);
    }
    for (const auto& m : bad) {
        std::vector<std::uint8_t> out = previous;
        EXPECT_FALSE(encode_resource_event(m, out));
        EXPECT_EQ(out, previous);
    }
}

TEST(ResourceEvent, LargestMessageFitsExactly) {
    // One string sized so the whole message is exactly 65,536 bytes.
    ResourceEventMessage m = small_message();
    m.resource_name = "r";
    m.event_name = "e";
    const std::size_t per_arg = 5 + kMaxEventStringBytes;
    std::size_t room = kResourceEventMaxSize - 27 - 2;
    m.arguments.push_back(std::string(kMaxEventStringBytes, 'a'));
    // Here room is 65507, so the second string gets 65507 - 32773 - 5 = 32729 bytes.
    m.arguments.push_back(std::string(room - per_arg - 5, 'b'));
    auto bytes = encode_ok(m);
    EXPECT_EQ(bytes.size(), kResourceEventMaxSize);
    ResourceEventMessage back;
    ASSERT_TRUE(decode_resource_event(bytes, back));
    EXPECT_EQ(back, m);
    // One more byte makes this string 32730 long, which is allowed, but the message becomes 65537
    // bytes.
    std::get<std::string>(m.arguments[1]).push_back('c');
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(encode_resource_event(m, out));
}

}  // namespace
}  // namespace Brask::Net
