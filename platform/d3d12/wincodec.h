// The Windows Imaging Component calls the renderer uses to decode PNG files:
// the imaging factory (made through CoCreateInstance), a memory stream, the
// PNG decoder's first frame and a converter to 32bppPRGBA.
#pragma once

#include "platform/d3d12/com_base.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
// The codes have their top bit set and do not fit a signed 32-bit value as written; the cast makes
// them negative, which is what FAILED and SUCCEEDED test.
inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = static_cast<HRESULT>(0x88982F04u);
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = static_cast<HRESULT>(0x88982F05u);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = static_cast<HRESULT>(0x88982F0Cu);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = static_cast<HRESULT>(0x88982F50u);
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = static_cast<HRESULT>(0x88982F60u);
inline constexpr HRESULT WINCODEC_ERR_BADHEADER = static_cast<HRESULT>(0x88982F61u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = static_cast<HRESULT>(0x88982F81u);
inline constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = static_cast<HRESULT>(0x88982F8Cu);

inline constexpr CLSID CLSID_WICImagingFactory2{0x317d06e8, 0x5f24, 0x433d, {0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2}};
using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
// Colours here are independent of alpha, while the PRGBA format below holds them already
// multiplied by it. Both use four bytes per pixel in the order R, G, B, A, so only the identifier
// tells such buffers apart.
inline constexpr GUID GUID_WICPixelFormat32bppRGBA{0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};
inline constexpr GUID GUID_WICPixelFormat32bppPRGBA{0x3cc4a650, 0xa527, 0x4d37, {0xa9, 0x16, 0x31, 0x42, 0xc7, 0xeb, 0xed, 0xba}};

enum WICDecodeOptions : UINT { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapDitherType : UINT { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType : UINT { WICBitmapPaletteTypeCustom = 0 };
// Selects a part of the image for CopyPixels, in pixels; a null pointer there means the whole
// image.
struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};
// Only pointers to a palette are passed, so the declaration is enough.
struct IWICPalette;

// Declares no calls of its own; it gives CreateDecoderFromStream a parameter type that an
// IWICStream converts to.
struct IStream : IUnknown {
  // Each interface declares its own kIid, hiding the inherited one. Without it, the name would
  // quietly resolve to the base interface's identifier.
  static constexpr IID kIid{0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};
struct IWICStream : IStream {
  static constexpr IID kIid{0x135ff860, 0x22b7, 0x4ddf, {0xb0, 0xf6, 0x21, 0x8f, 0x4f, 0x29, 0x9a, 0x43}};
  // Reads the caller's memory in place; it must outlive the stream's users.
  virtual HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) = 0;
};
// Common base of frames and converters, so a converter can take either as its source and its
// output is read with the same calls.
struct IWICBitmapSource : IUnknown {
  static constexpr IID kIid{0x00000120, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
  virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
  // The stride is the distance in bytes between row starts and must cover a full row. The last row
  // needs only its pixels, so 3x2 at 32 bits with stride 16 needs 28 bytes, not 32.
  virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT buffer_size, BYTE* buffer) = 0;
};
struct IWICBitmapFrameDecode : IWICBitmapSource {
  static constexpr IID kIid{0x3b16811b, 0x6a43, 0x4ec9, {0xa8, 0x13, 0x3d, 0x93, 0x0c, 0x13, 0xb9, 0x40}};
};
struct IWICBitmapDecoder : IUnknown {
  static constexpr IID kIid{0x9edde9e7, 0x8dee, 0x47ea, {0x99, 0xdf, 0xe6, 0xfa, 0xf2, 0xed, 0x44, 0xbf}};
  virtual HRESULT GetFrameCount(UINT* count) = 0;
  // The index starts at 0. By COM convention the caller receives a reference and has to release
  // it.
  virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;
};
struct IWICFormatConverter : IWICBitmapSource {
  static constexpr IID kIid{0x00000301, 0xa8f2, 0x4877, {0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94}};
  // Must succeed before pixels are read, since it names both the source and the format to convert
  // to.
  virtual HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType dither, IWICPalette* palette,
                             double alpha_threshold_percent, WICBitmapPaletteType palette_type) = 0;
};
// Starting point of a decode: it makes the stream, the decoder that reads it and the converter for
// the decoder's frame.
struct IWICImagingFactory : IUnknown {
  static constexpr IID kIid{0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
  virtual HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options, IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT CreateFormatConverter(IWICFormatConverter** converter) = 0;
  virtual HRESULT CreateStream(IWICStream** stream) = 0;
};

// CO_E_NOTINITIALIZED on a thread without CoInitializeEx; only the imaging
// factory class is registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
