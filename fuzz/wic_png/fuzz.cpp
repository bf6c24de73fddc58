// Feeds arbitrary bytes through the steps the renderer takes for a PNG
// texture: a memory stream, the decoder, its first frame, the converter to
// premultiplied RGBA and CopyPixels into a buffer of the reported size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d12/wincodec.h"
#include "platform/win32/com.h"

namespace {

// Frames larger than this are refused before their pixels are asked for, as
// the renderer refuses textures over 8,192 pixels a side.
constexpr UINT kMaxSide = 8192;
constexpr std::uint64_t kMaxPixels = 1u << 22;

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool com = Brask::Platform::CoInitializeEx(nullptr, Brask::Platform::COINIT_APARTMENTTHREADED) >= 0;
  if (!com) return 0;
  IWICImagingFactory* factory = nullptr;
  if (CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)) < 0) return 0;
  std::vector<BYTE> bytes(data, data + size);
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  if (factory->CreateStream(&stream) >= 0 && stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())) >= 0 &&
      factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder) >= 0 && decoder->GetFrame(0, &frame) >= 0 &&
      frame->GetSize(&w, &h) >= 0 && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && std::uint64_t(w) * h <= kMaxPixels &&
      factory->CreateFormatConverter(&converter) >= 0 &&
      converter->Initialize(frame, GUID_WICPixelFormat32bppPRGBA, WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom) >= 0) {
    std::vector<BYTE> pixels(std::size_t(w) * h * 4);
    converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data());
    // A short buffer must be refused, not overrun.
    if (pixels.size() > 4) converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size() - 1), pixels.data());
  }
  release(converter);
  release(frame);
  release(decoder);
  release(stream);
  release(factory);
  return 0;
}
