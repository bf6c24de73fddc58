/*
 * Writes a frame's RGBA bytes to a PNG through stb_image_write, as unpadded rows of width * 4
 * bytes; false means the write failed.
 */
#include "platform/d3d12/png_writer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace Brask::D3d12Impl {

bool write_png(const std::string& path, const D3d12StandIn::Frame& frame) {
  return stbi_write_png(path.c_str(), static_cast<int>(frame.width), static_cast<int>(frame.height), 4, frame.rgba.data(),
                        static_cast<int>(frame.width * 4)) != 0;
}

}  // namespace Brask::D3d12Impl
