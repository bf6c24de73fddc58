// Feeds arbitrary bytes to the TGA decoder. A decoded image must have
// positive sides and exactly width * height premultiplied RGBA pixels; a
// refusal must carry its text and no pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "client/overlay/tga_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Brask::Overlay::TgaDecodeResult r = Brask::Overlay::decode_tga(std::span<const std::uint8_t>(data, size));
  if (!r.ok) {
    if (r.error.empty() || !r.image.rgba.empty()) std::abort();
    return 0;
  }
  const Brask::Overlay::TgaImage& img = r.image;
  if (img.width <= 0 || img.height <= 0) std::abort();
  if (img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4) std::abort();
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const std::uint8_t a = img.rgba[i + 3];
    if (img.rgba[i] > a || img.rgba[i + 1] > a || img.rgba[i + 2] > a) std::abort();
  }
  return 0;
}
