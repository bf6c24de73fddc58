/*
 * Turns the bytes of one TGA file into an RGBA image, or into a result that carries just an error
 * text. The header fields are checked first, then the pixel data's start and length against the
 * file size, and only then is the image sized and filled. The copy loop has no bounds checks of
 * its own and relies on those earlier returns.
 */
#include "client/overlay/tga_decoder.h"

#include <cstddef>

namespace Brask::Overlay {

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::uint8_t kUncompressedTrueColour = 2;
constexpr std::uint8_t kHasColourMap = 1;
constexpr std::uint8_t kTopToBottom = 0x20;

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  // Low byte first: 0x2C 0x01 gives 300. The caller must have checked that at + 1 is in range.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TgaDecodeResult refuse(const char* text) {
  TgaDecodeResult r;
  r.error = text;
  return r;
}

}  // namespace

TgaDecodeResult decode_tga(std::span<const std::uint8_t> file) {
  if (file.size() <= kHeaderSize) return refuse(kTgaTooSmall);

  const std::uint8_t id_length = file[0];
  const std::uint8_t colour_map_type = file[1];
  const std::uint8_t data_type = file[2];
  const std::uint16_t colour_map_length = u16_at(file, 5);
  const std::uint8_t colour_map_depth = file[7];
  const auto width = static_cast<std::int16_t>(u16_at(file, 12));
  const auto height = static_cast<std::int16_t>(u16_at(file, 14));
  const auto bits_per_pixel = static_cast<std::int8_t>(file[16]);
  const std::uint8_t descriptor = file[17];

  if (data_type != kUncompressedTrueColour) return refuse(kTgaNotUncompressedTrueColour);
  const int bytes_per_pixel = bits_per_pixel / 8;
  if (bytes_per_pixel != 3 && bytes_per_pixel != 4) return refuse(kTgaBadDepth);
  if (width <= 0 || height <= 0) return refuse(kTgaBadSize);

  // Pixels follow the image id and, when present, the colour map.
  std::size_t pixels_at = kHeaderSize + id_length;
  // Entry depth rounds up to whole bytes, so 256 entries of 15 bits skip 512 bytes.
  if (colour_map_type == kHasColourMap)
    pixels_at += static_cast<std::size_t>(colour_map_length) * ((colour_map_depth + 7u) / 8u);

  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t bpp = static_cast<std::size_t>(bytes_per_pixel);
  const std::size_t row_bytes = w * bpp;
  // The first test keeps the subtraction from wrapping below zero. The product cannot overflow:
  // 32767 * 32767 * 4 still fits in 32 bits.
  if (pixels_at > file.size() || file.size() - pixels_at < row_bytes * h) return refuse(kTgaShortData);

  TgaDecodeResult r;
  r.ok = true;
  r.image.width = width;
  r.image.height = height;
  r.image.rgba.resize(w * h * 4);
  const bool top_down = (descriptor & kTopToBottom) != 0;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = file.data() + pixels_at + y * row_bytes;
    // With bottom-up storage and h = 3, stored row 0 lands in output row 2.
    std::uint8_t* dst = r.image.rgba.data() + (top_down ? y : h - y - 1) * w * 4;
    for (std::size_t x = 0; x < w; ++x, src += bpp, dst += 4) {
      if (bpp == 4) {
        const unsigned a = src[3];
        // Swaps BGR to RGB and scales by alpha, truncating: 200 at alpha 128 becomes 100.
        dst[0] = static_cast<std::uint8_t>(src[2] * a / 255u);
        dst[1] = static_cast<std::uint8_t>(src[1] * a / 255u);
        dst[2] = static_cast<std::uint8_t>(src[0] * a / 255u);
        dst[3] = static_cast<std::uint8_t>(a);
      } else {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
    }
  }
  return r;
}

}  // namespace Brask::Overlay
