#pragma once
// Uncompressed 24- and 32-bit TGA images to premultiplied RGBA8, top row
// first. Pure bytes in, pixels or the refusal text out; the header is checked
// against the file so a hostile file cannot make it read past its end.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Brask::Overlay {

struct TgaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, premultiplied alpha
};

struct TgaDecodeResult {
  bool ok = false;
  TgaImage image;
  std::string error;  // the RmlUi error text when !ok
};

inline constexpr char kTgaTooSmall[] =
    "Texture file size is smaller than TGAHeader, file is not a valid TGA image.";
inline constexpr char kTgaNotUncompressedTrueColour[] = "Only 24/32bit uncompressed TGAs are supported.";
inline constexpr char kTgaBadDepth[] = "Only 24 and 32bit textures are supported.";
inline constexpr char kTgaBadSize[] = "TGA image width and height must be positive.";
inline constexpr char kTgaShortData[] = "TGA image data is shorter than its header.";

TgaDecodeResult decode_tga(std::span<const std::uint8_t> file);

}  // namespace Brask::Overlay
