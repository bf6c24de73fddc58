/*
 * Pins the exact bytes that the writer and the packet header produce, then reads them back, and
 * checks that short or altered input is refused without a partial result.
 */
#include "common/byte_io.h"

#include <gtest/gtest.h>

#include "common/packet_header.h"

namespace Brask {
namespace {

TEST(ByteIo, WritesLittleEndianAndReadsBack) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u8(0xab);
    w.u16(0x1234);
    w.u32(0xdeadbeef);
    w.i32(-2);
    w.i64(-3);
    w.f64(-0.5);
    w.f32(1.0f);
    // Negative integers appear in two's complement, low byte first: -2 as fe ff ff ff. The last
    // twelve bytes are the bit patterns of -0.5 (eight) and 1.0f (four).
    const std::vector<std::uint8_t> expected = {
        0xab, 0x34, 0x12, 0xef, 0xbe, 0xad, 0xde, 0xfe, 0xff, 0xff, 0xff, 0xfd, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xe0, 0xbf, 0, 0, 0x80, 0x3f};
    EXPECT_EQ(out, expected);

    ByteReader r(out);
    EXPECT_EQ(r.u8(), 0xab);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.u32(), 0xdeadbeefu);
    EXPECT_EQ(r.i32(), -2);
    EXPECT_EQ(r.i64(), -3);
    EXPECT_EQ(r.f64(), -0.5);
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_TRUE(r.at_end());
}

TEST(ByteIo, ShortReadsGiveNothingAndConsumeNothing) {
    const std::uint8_t data[3] = {1, 2, 3};
    ByteReader r(data, sizeof(data));
    EXPECT_EQ(r.u32(), std::nullopt);
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.bytes(4), std::nullopt);
    EXPECT_FALSE(r.skip(4));
    // Reads bytes 1 and 2, which proves that the three refused calls above left the position at 0.
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.f64(), std::nullopt);
    EXPECT_EQ(r.remaining(), 1u);
    ByteReader empty(nullptr, 0);
    EXPECT_EQ(empty.u8(), std::nullopt);
}

TEST(PacketHeader, WritesAndChecksMagicVersionAndType) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    Net::write_packet_header(w, 18);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{'T', 'R', 'V', 'O', 35, 0, 18}));
    auto header = Net::read_packet_header(out);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, 18);

    // Each case changes one byte: a magic letter, the low version byte to either side of 35, or
    // the high version byte, where 1 makes the version 291.
    struct Case { std::size_t index; std::uint8_t value; } broken[] = {{0, 't'}, {1, 'r'}, {2, 0}, {3, 'X'}, {4, 34}, {4, 36}, {5, 1}};
    for (const auto& c : broken) {
        auto bad = out;
        bad[c.index] = c.value;
        EXPECT_EQ(Net::read_packet_header(bad), std::nullopt) << c.index;
    }
    // Six bytes end just before the type.
    EXPECT_EQ(Net::read_packet_header(std::span<const std::uint8_t>(out).first(6)), std::nullopt);
}

}  // namespace
}  // namespace Brask
