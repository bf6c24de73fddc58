/*
 * Decodes PNG images held in memory behind the WIC interfaces, using stb_image for the pixel work.
 * CoCreateInstance hands out the factory, whose stream wraps the caller's bytes; a decoder reads
 * the image size from the header, its frame decodes the pixels, and a converter can premultiply
 * them by alpha. Decoder and frame hold a reference on the stream, and the converter holds one on
 * its source, so callers may release the earlier objects first. Several entry points ask
 * injected_failure before doing their work, so tests can make them fail.
 */
#include "platform/d3d12/wincodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/d3d12/internal.h"
#include "platform/d3d12/stand_in.h"
#include "platform/win32/com.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace Brask::D3d12Impl {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

class Stream final : public ComObject<IWICStream, IStream> {
 public:
  HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) override {
    if (buffer == nullptr) return E_INVALIDARG;
    if (data_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    // The bytes are not copied, so the caller's buffer has to stay alive and unchanged for as long
    // as a decoder or frame may read it. A stream accepts one buffer in its lifetime.
    data_ = buffer;
    size_ = size;
    return S_OK;
  }
  const BYTE* data() const { return data_; }
  DWORD size() const { return size_; }

 private:
  BYTE* data_ = nullptr;
  DWORD size_ = 0;
};

// Resolves the rectangle, where null means the whole image, and checks that it fits both the image
// and the caller's buffer. Pixels are four bytes throughout.
HRESULT check_copy(const WICRect* rect, UINT width, UINT height, UINT stride, UINT size, BYTE* buffer, WICRect& out) {
  out = rect ? *rect : WICRect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
  // The sums are made in 64 bits because X and Width may each be near the INT limit: 2147483647 +
  // 1 would overflow there and could pass as in range.
  if (buffer == nullptr || out.X < 0 || out.Y < 0 || out.Width < 0 || out.Height < 0 || uint64_t(out.X) + out.Width > width ||
      uint64_t(out.Y) + out.Height > height) {
    return E_INVALIDARG;
  }
  // An empty rectangle has to leave before the size check, where Height - 1 would turn into a huge
  // unsigned number. It still needs a buffer that is not null.
  if (out.Width == 0 || out.Height == 0) return S_OK;
  uint64_t row = uint64_t(out.Width) * 4;
  if (stride < row) return E_INVALIDARG;
  // The last row needs no padding after it: 3 pixels by 2 rows with stride 16 takes 16 + 12 = 28
  // bytes, not 32.
  if (uint64_t(stride) * (out.Height - 1) + row > size) return WINCODEC_ERR_INSUFFICIENTBUFFER;
  return S_OK;
}

// The file as the decoder may see it: no chunk after the signature may claim
// more bytes than the file holds (the decoder would size a buffer from the
// claim before reading), and empty IDAT chunks, which carry nothing, are left
// out because the decoder copies them into a buffer it has not made yet.
bool decodable_copy(const BYTE* data, DWORD size, std::vector<BYTE>& out) {
  out.assign(data, data + std::min<uint64_t>(size, sizeof kPngSignature));
  uint64_t at = sizeof kPngSignature;
  while (at + 8 <= size) {
    // PNG stores the length high byte first, and it counts the chunk's data alone. The other 12
    // bytes of a chunk are 4 of length, 4 of type and 4 of checksum.
    const uint64_t length = (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16) | (uint64_t(data[at + 2]) << 8) | data[at + 3];
    if (length > 0x7FFFFFFFu || at + 12 + length > size) return false;
    const bool empty_idat = length == 0 && std::memcmp(data + at + 4, "IDAT", 4) == 0;
    if (!empty_idat) out.insert(out.end(), data + at, data + at + 12 + length);
    // Copying ends with IEND, so bytes that follow it in the file never reach the decoder.
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return true;  // a fragment too short for a chunk header carries nothing
}

// The first frame: size from the header, pixels decoded only by CopyPixels.
class Frame final : public ComObject<IWICBitmapFrameDecode, IWICBitmapSource> {
 public:
  // The frame takes its own reference on the stream and gives it back in the destructor, because
  // CopyPixels reads the file bytes long after the decoder may be gone.
  Frame(Stream* stream, UINT w, UINT h) : stream_(stream), width_(w), height_(h) { stream_->AddRef(); }
  HRESULT GetSize(UINT* w, UINT* h) override {
    if (w == nullptr || h == nullptr) return E_INVALIDARG;
    *w = width_;
    *h = height_;
    return S_OK;
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
    if (f == nullptr) return E_INVALIDARG;
    *f = GUID_WICPixelFormat32bppRGBA;
    return S_OK;
  }
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    WICRect r;
    if (HRESULT hr = check_copy(rect, width_, height_, stride, size, buffer, r); FAILED(hr)) return hr;
    if (r.Width == 0 || r.Height == 0) return S_OK;
    std::vector<BYTE> file;
    if (!decodable_copy(stream_->data(), stream_->size(), file)) return WINCODEC_ERR_BADIMAGE;
    int w = 0, h = 0, n = 0;
    // The whole image is decoded again on each call, even for a small rectangle. The final 4 asks
    // for RGBA whatever channels the file has, which the offsets below count on.
    stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    if (pixels == nullptr) return WINCODEC_ERR_BADIMAGE;
    // The rectangle was checked against the size found when the decoder was made. If the decoded
    // size differs, the row offsets below would point outside pixels.
    if (UINT(w) != width_ || UINT(h) != height_) {
      stbi_image_free(pixels);
      return WINCODEC_ERR_BADIMAGE;
    }
    for (INT y = 0; y < r.Height; ++y) {
      // Source rows are width_ pixels apart and target rows stride bytes apart. With width_ 10, X
      // 2 and Y 3, the first row starts at (3 * 10 + 2) * 4 = byte 128.
      std::memcpy(buffer + size_t(y) * stride, pixels + (size_t(r.Y + y) * width_ + r.X) * 4, size_t(r.Width) * 4);
    }
    stbi_image_free(pixels);
    return S_OK;
  }

 protected:
  ~Frame() override { stream_->Release(); }

 private:
  Stream* stream_;
  UINT width_, height_;
};

class Decoder final : public ComObject<IWICBitmapDecoder> {
 public:
  Decoder(Stream* stream, UINT w, UINT h) : stream_(stream), width_(w), height_(h) { stream_->AddRef(); }
  HRESULT GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    // The result pointer is cleared before this, so a caller sees null after an injected failure
    // too. The call is counted even if the index turns out to be invalid.
    if (auto hr = D3d12StandIn::injected_failure("GetFrame")) return *hr;
    if (index != 0) return WINCODEC_ERR_VALUEOUTOFRANGE;
    *frame = new Frame(stream_, width_, height_);
    return S_OK;
  }

 protected:
  ~Decoder() override { stream_->Release(); }

 private:
  Stream* stream_;
  UINT width_, height_;
};

class Converter final : public ComObject<IWICFormatConverter, IWICBitmapSource> {
 public:
  // Binds the converter to one source for its lifetime. The source is stored after the checks have
  // passed, so a refused call leaves the converter ready for another try.
  HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType, IWICPalette*, double,
                     WICBitmapPaletteType) override {
    if (auto hr = D3d12StandIn::injected_failure("IWICFormatConverter::Initialize")) return *hr;
    if (source == nullptr) return E_INVALIDARG;
    if (source_ != nullptr) return WINCODEC_ERR_WRONGSTATE;
    if (!(format == GUID_WICPixelFormat32bppPRGBA) && !(format == GUID_WICPixelFormat32bppRGBA)) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    premultiply_ = format == GUID_WICPixelFormat32bppPRGBA;
    source_ = source;
    source_->AddRef();
    return S_OK;
  }
  HRESULT GetSize(UINT* w, UINT* h) override { return source_ ? source_->GetSize(w, h) : WINCODEC_ERR_NOTINITIALIZED; }
  HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
    if (source_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    if (f == nullptr) return E_INVALIDARG;
    *f = premultiply_ ? GUID_WICPixelFormat32bppPRGBA : GUID_WICPixelFormat32bppRGBA;
    return S_OK;
  }
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    if (source_ == nullptr) return WINCODEC_ERR_NOTINITIALIZED;
    UINT w = 0, h = 0;
    source_->GetSize(&w, &h);
    WICRect r;
    if (HRESULT hr = check_copy(rect, w, h, stride, size, buffer, r); FAILED(hr)) return hr;
    // The resolved rectangle is passed on instead of the caller's pointer, so the source fills
    // exactly the rows and columns that the loop below premultiplies in place.
    if (HRESULT hr = source_->CopyPixels(&r, stride, size, buffer); FAILED(hr)) return hr;
    if (!premultiply_) return S_OK;
    for (INT y = 0; y < r.Height; ++y) {
      BYTE* p = buffer + size_t(y) * stride;
      for (INT x = 0; x < r.Width; ++x, p += 4) {
        unsigned a = p[3];
        // Adding 127 rounds to nearest: color 201 at alpha 128 gives (25728 + 127) / 255 = 101.
        // Alpha 255 leaves a color unchanged and alpha 0 clears it; the alpha byte itself is not
        // touched.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>((p[c] * a + 127) / 255);
      }
    }
    return S_OK;
  }

 protected:
  ~Converter() override {
    if (source_) source_->Release();
  }

 private:
  IWICBitmapSource* source_ = nullptr;
  bool premultiply_ = false;
};

class ImagingFactory final : public ComObject<IWICImagingFactory> {
 public:
  HRESULT CreateDecoderFromStream(IStream* stream_in, const GUID*, WICDecodeOptions, IWICBitmapDecoder** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure("CreateDecoderFromStream")) return *hr;
    IWICStream* ws = nullptr;
    // A successful QueryInterface adds a reference, which the single Release at the end gives back
    // on success and failure alike. The decoder has taken its own by then.
    if (stream_in == nullptr || FAILED(stream_in->QueryInterface(IWICStream::kIid, reinterpret_cast<void**>(&ws)))) return E_INVALIDARG;
    // The cast is unchecked and relies on the stream being the kind that CreateStream makes.
    auto* stream = static_cast<Stream*>(ws);
    HRESULT result = S_OK;
    if (stream->data() == nullptr) {
      result = WINCODEC_ERR_WRONGSTATE;
    } else if (stream->size() < 8 || std::memcmp(stream->data(), kPngSignature, 8) != 0) {
      // Only the PNG codec is installed.
      result = WINCODEC_ERR_COMPONENTNOTFOUND;
    } else {
      int w = 0, h = 0, n = 0;
      // This reads the header without decoding pixels, so damaged image data shows up later, as
      // BADIMAGE from CopyPixels.
      if (!stbi_info_from_memory(stream->data(), static_cast<int>(stream->size()), &w, &h, &n) || w <= 0 || h <= 0) {
        result = WINCODEC_ERR_BADHEADER;
      } else {
        *out = new Decoder(stream, static_cast<UINT>(w), static_cast<UINT>(h));
      }
    }
    ws->Release();
    return result;
  }
  HRESULT CreateFormatConverter(IWICFormatConverter** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure("CreateFormatConverter")) return *hr;
    *out = new Converter;
    return S_OK;
  }
  HRESULT CreateStream(IWICStream** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (auto hr = D3d12StandIn::injected_failure("CreateStream")) return *hr;
    *out = new Stream;
    return S_OK;
  }
};

}  // namespace
}  // namespace Brask::D3d12Impl

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (out == nullptr) return E_POINTER;
  // This comes before the injection check, so a call made without COM initialized does not use up
  // a planned failure.
  if (!Brask::Platform::com_initialized()) return CO_E_NOTINITIALIZED;
  if (auto hr = Brask::D3d12StandIn::injected_failure("CoCreateInstance")) return *hr;
  if (outer != nullptr) return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
  if (!(clsid == CLSID_WICImagingFactory2)) return REGDB_E_CLASSNOTREG;
  // The factory starts with one reference and hand_out drops it after QueryInterface. The caller
  // ends up with the sole reference, or the factory is deleted if riid is not supported.
  return Brask::D3d12Impl::hand_out(new Brask::D3d12Impl::ImagingFactory, riid, out);
}
