/*
 * Loads overlay textures: a file that starts with the PNG signature is decoded by WIC to
 * premultiplied RGBA and handed to GenerateTexture, while other content goes to the base class's
 * loader. The WIC factory is created once in the constructor, shared by the LoadTexture calls and
 * released in the destructor. Without a factory, PNG files take the base class path too.
 */
#include "client/overlay/wic_dx12_render_interface.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/rmlui/core.h"
#include "platform/rmlui/file_interface.h"
#include "platform/rmlui/log.h"
#include "platform/win32/com.h"

namespace Brask::Overlay {

namespace {

// 256 MiB, which also keeps the DWORD cast of the content size in LoadTexture from truncating.
constexpr std::size_t kMaxFile = 268435456;
// At this limit a row is 8192 * 4 = 32768 bytes and a whole image 268435456, so both fit the UINT
// arguments of CopyPixels.
constexpr UINT kMaxSide = 8192;
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Nulls the pointer as well, so cleanup can run at any stage and a second release does nothing.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Returns an empty vector on failure: no file interface, a failed open, an empty or oversized
// file, or a short read.
std::vector<std::uint8_t> read_whole_file(const Rml::String& source) {
  std::vector<std::uint8_t> content;
  Rml::FileInterface* files = Rml::GetFileInterface();
  if (!files) return content;
  const Rml::FileHandle file = files->Open(source);
  if (!file) return content;
  const std::size_t length = files->Length(file);
  if (length >= 1 && length <= kMaxFile) {
    content.resize(length);
    if (files->Read(content.data(), length, file) < length) content.clear();
  }
  files->Close(file);
  return content;
}

}  // namespace

WicDx12RenderInterface::WicDx12RenderInterface(Platform::WindowHandle window, const RendererSettings& settings,
                                               const Platform::Desktop* desktop)
    : RenderInterface_DX12(window, settings, desktop) {
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory_));
  if (FAILED(hr)) {
    factory_ = nullptr;
    Rml::Log::Message(Rml::Log::LT_WARNING, "Brask: WIC factory unavailable (HRESULT 0x%08lx); PNG textures are disabled.",
                      static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  }
}

WicDx12RenderInterface::~WicDx12RenderInterface() { release(factory_); }

Rml::TextureHandle WicDx12RenderInterface::LoadTexture(Rml::Vector2i& texture_dimensions, const Rml::String& source) {
  std::vector<std::uint8_t> content = read_whole_file(source);
  if (!factory_ || content.size() < 8 || std::memcmp(content.data(), kPngSignature, 8) != 0)
    return RenderInterface_DX12::LoadTexture(texture_dimensions, source);

  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  auto cleanup = [&] {
    release(converter);
    release(frame);
    release(decoder);
    release(stream);
  };
  UINT w = 0, h = 0;
  // The chain stops at the first failure, so an object is used only after the call that creates it
  // succeeded. The stream reads from content without copying it, so content must outlive the
  // stream and the decoder.
  if (FAILED(factory_->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(content.data(), static_cast<DWORD>(content.size()))) ||
      FAILED(factory_->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0 || w > kMaxSide ||
      h > kMaxSide) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "Brask: invalid PNG texture '%s'.", source.c_str());
    cleanup();
    return 0;
  }
  const std::uint64_t row = std::uint64_t{w} * 4;
  const std::uint64_t bytes = row * h;
  if (FAILED(factory_->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppPRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      row > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "Brask: could not convert PNG texture '%s'.", source.c_str());
    cleanup();
    return 0;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes), 0);
  if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(row), static_cast<UINT>(bytes), pixels.data()))) {
    Rml::Log::Message(Rml::Log::LT_ERROR, "Brask: could not decode PNG texture '%s'.", source.c_str());
    cleanup();
    return 0;
  }
  cleanup();
  // Rows are packed without padding. The caller's dimensions change only when a handle came back.
  const Rml::TextureHandle handle =
      GenerateTexture(pixels, {static_cast<int>(w), static_cast<int>(h)});
  if (handle) texture_dimensions = {static_cast<int>(w), static_cast<int>(h)};
  return handle;
}

}  // namespace Brask::Overlay
