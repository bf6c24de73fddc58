/*
 * Tests decode_tga on files that make_tga assembles in memory from a TgaSpec and raw pixel bytes.
 * The accepted cases compare the whole output vector, so channel order, row order, alpha and the
 * pixel start are checked together. The refused cases run through one table that pairs each file
 * with its expected error text.
 */
#include "client/overlay/tga_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brask::Overlay {
namespace {

// The defaults describe a valid 2x2, 32-bit, top-down image without id or colour map, so a test
// sets just the fields it is about.
struct TgaSpec {
  std::int16_t width = 2;
  std::int16_t height = 2;
  std::int8_t bits = 32;
  std::uint8_t data_type = 2;
  std::uint8_t descriptor = 0x20;
  std::vector<std::uint8_t> image_id;
  std::uint8_t colour_map_type = 0;
  std::uint16_t colour_map_length = 0;
  std::uint8_t colour_map_depth = 0;
};

// Header, id, colour map (filled with 0xEE so a shifted read shows), then
// `pixels` as stored (BGR(A)).
std::vector<std::uint8_t> make_tga(const TgaSpec& s, const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> f(18, 0);
  // The id length has a single byte in the header, so an image_id above 255 bytes would not be
  // described correctly.
  f[0] = static_cast<std::uint8_t>(s.image_id.size());
  f[1] = s.colour_map_type;
  f[2] = s.data_type;
  f[5] = static_cast<std::uint8_t>(s.colour_map_length);
  f[6] = static_cast<std::uint8_t>(s.colour_map_length >> 8);
  f[7] = s.colour_map_depth;
  f[12] = static_cast<std::uint8_t>(s.width);
  // Widening to unsigned first keeps the bit pattern of negative sizes: -2 is written as 0xFE 0xFF
  // and reads back as -2.
  f[13] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s.width) >> 8);
  f[14] = static_cast<std::uint8_t>(s.height);
  f[15] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s.height) >> 8);
  f[16] = static_cast<std::uint8_t>(s.bits);
  f[17] = s.descriptor;
  f.insert(f.end(), s.image_id.begin(), s.image_id.end());
  // Uses the same round-up to whole bytes as the decoder; three 24-bit entries add 9 bytes.
  if (s.colour_map_type == 1) f.insert(f.end(), s.colour_map_length * ((s.colour_map_depth + 7u) / 8u), 0xEE);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

TEST(TgaDecoderTest, ThirtyTwoBitIsPremultipliedAndTopDownKeepsRowOrder) {
  // Rows stored top first: (255,0,0,128) (0,255,0,255) / (0,0,255,0) (10,20,30,255).
  const std::vector<std::uint8_t> stored = {0, 0, 255, 128, 0, 255, 0, 255, 255, 0, 0, 0, 30, 20, 10, 255};
  const TgaDecodeResult r = decode_tga(make_tga({}, stored));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.width, 2);
  EXPECT_EQ(r.image.height, 2);
  // The first pixel's red stays 128 because 255 * 128 / 255 is 128. The third has alpha 0, so its
  // stored blue of 255 vanishes.
  const std::vector<std::uint8_t> want = {128, 0, 0, 128, 0, 255, 0, 255, 0, 0, 0, 0, 10, 20, 30, 255};
  EXPECT_EQ(r.image.rgba, want);
}

TEST(TgaDecoderTest, BottomUpTwentyFourBitIsShownUprightWithOpaqueAlpha) {
  TgaSpec s;
  s.width = 1;
  s.height = 3;
  s.bits = 24;
  s.descriptor = 0;
  // Stored bottom row first: blue, green, red pixels (BGR order on disk).
  const std::vector<std::uint8_t> stored = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  const TgaDecodeResult r = decode_tga(make_tga(s, stored));
  ASSERT_TRUE(r.ok) << r.error;
  // Red was stored last and comes out first. Alpha is 255 although the file holds none.
  const std::vector<std::uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  EXPECT_EQ(r.image.rgba, want);
}

TEST(TgaDecoderTest, PixelsStartAfterImageIdAndColourMap) {
  TgaSpec s;
  s.width = 1;
  s.height = 1;
  s.bits = 24;
  s.image_id = {'i', 'd', '!'};
  s.colour_map_type = 1;
  s.colour_map_length = 3;
  s.colour_map_depth = 24;
  const TgaDecodeResult r = decode_tga(make_tga(s, {1, 2, 3}));
  ASSERT_TRUE(r.ok) << r.error;
  // The pixel starts at 18 + 3 + 9 = 30. Skipping too little would return id characters or 0xEE
  // bytes instead of 1, 2, 3 reversed.
  EXPECT_EQ(r.image.rgba, (std::vector<std::uint8_t>{3, 2, 1, 255}));
}

TEST(TgaDecoderTest, HostileFilesAreRefusedWithTheirText) {
  // Sixteen bytes are exactly the pixels of the default 2x2 32-bit image, so cases that edit only
  // the type or depth are not short of data as well.
  const std::vector<std::uint8_t> four_px(16, 0x7F);
  auto with = [&](auto edit, std::vector<std::uint8_t> px) {
    TgaSpec s;
    edit(s);
    return make_tga(s, px);
  };
  std::vector<std::uint8_t> header_only = make_tga({}, {});
  // One byte less than the 16 that the default header calls for.
  std::vector<std::uint8_t> short_pixels = make_tga({}, std::vector<std::uint8_t>(15, 1));
  std::vector<std::uint8_t> id_past_end = with([](TgaSpec& s) { s.image_id.assign(200, 0); }, {});
  // The header still announces a 200-byte id, which puts the pixels at 218, beyond the 40 bytes
  // kept. This reaches the test that guards the decoder's subtraction.
  id_past_end.resize(40);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* error;
  };
  // The PNG bytes number 21, enough to pass the size check, and are refused because 'N' sits where
  // the data type is read. A depth of -32 is stored as 0xE0, read back signed and divided to -4,
  // which is neither 3 nor 4.
  const Case cases[] = {
      {"empty", {}, kTgaTooSmall},
      {"exactly 18 bytes", header_only, kTgaTooSmall},
      {"run-length data type", with([](TgaSpec& s) { s.data_type = 10; }, four_px), kTgaNotUncompressedTrueColour},
      {"PNG signature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0},
       kTgaNotUncompressedTrueColour},
      {"16 bit", with([](TgaSpec& s) { s.bits = 16; }, four_px), kTgaBadDepth},
      {"40 bit", with([](TgaSpec& s) { s.bits = 40; }, std::vector<std::uint8_t>(20, 1)), kTgaBadDepth},
      {"negative depth", with([](TgaSpec& s) { s.bits = -32; }, four_px), kTgaBadDepth},
      {"zero width", with([](TgaSpec& s) { s.width = 0; }, four_px), kTgaBadSize},
      {"negative width", with([](TgaSpec& s) { s.width = -2; }, four_px), kTgaBadSize},
      {"negative height", with([](TgaSpec& s) { s.height = -1; }, four_px), kTgaBadSize},
      {"one byte short", short_pixels, kTgaShortData},
      {"huge header, tiny file", with([](TgaSpec& s) { s.width = s.height = 32767; }, four_px), kTgaShortData},
      {"image id past the end", id_past_end, kTgaShortData},
      {"colour map past the end",
       with([](TgaSpec& s) { s.colour_map_type = 1, s.colour_map_length = 60000, s.colour_map_depth = 32; }, {}),
       kTgaShortData},
  };
  for (const Case& c : cases) {
    const TgaDecodeResult r = decode_tga(c.file);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // A refusal must leave no partial pixels behind for a caller to pick up.
    EXPECT_TRUE(r.image.rgba.empty()) << c.what;
  }
}

}  // namespace
}  // namespace Brask::Overlay
