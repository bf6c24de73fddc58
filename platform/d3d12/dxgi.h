// The DXGI subset the renderer calls: factory, adapters and swap chains.
#pragma once

#include "platform/d3d12/com_base.h"
#include "platform/d3d12/dxgi_format.h"

// The one flag CreateDXGIFactory2 accepts.
inline constexpr UINT DXGI_CREATE_FACTORY_DEBUG = 0x1;
// Swap chain creation fails unless BufferUsage contains this bit; other bits may be set beside it.
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
inline constexpr UINT DXGI_MWA_NO_ALT_ENTER = 0x2;
// A per-present flag, separate from the chain's own tearing flag; Present demands both.
inline constexpr UINT DXGI_PRESENT_ALLOW_TEARING = 0x200;

// The adapters here report either NONE or SOFTWARE.
enum DXGI_ADAPTER_FLAG : UINT { DXGI_ADAPTER_FLAG_NONE = 0, DXGI_ADAPTER_FLAG_REMOTE = 1, DXGI_ADAPTER_FLAG_SOFTWARE = 2 };
struct DXGI_ADAPTER_DESC1 {
  // Includes the terminator, which leaves room for 127 characters.
  WCHAR Description[128];
  UINT VendorId;
  // This and the next two fields stay zero in the adapters' answers.
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  // Derived from the enumeration index plus one, so it tells adapters apart only within one
  // enumeration.
  LUID AdapterLuid;
  UINT Flags;
};

enum DXGI_SCALING : UINT { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 };
// Only the two FLIP values pass the check at creation.
enum DXGI_SWAP_EFFECT : UINT {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};
// Window chains accept UNSPECIFIED or IGNORE; composition chains may use any mode.
enum DXGI_ALPHA_MODE : UINT {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};
// Chosen at creation; ResizeBuffers refuses a change of it.
enum DXGI_SWAP_CHAIN_FLAG : UINT { DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048 };
enum DXGI_FEATURE : UINT { DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0 };

// Callers fill this by position in a braced list, so reordering fields would silently change what
// they ask for.
struct DXGI_SWAP_CHAIN_DESC1 {
  // A width or height of 0 becomes 1 for window chains and is an error for composition chains.
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};
// Declared only so pointers to it and to IDXGIOutput can be passed; the factory ignores both
// arguments.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC;
struct IDXGIOutput;

// Each interface below defines its own kIid, which hides the inherited one, so T::kIid names
// exactly T. A new interface without one would silently answer to its base's identifier.
struct IDXGIObject : IUnknown {
  static constexpr IID kIid{0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
};
struct IDXGIAdapter : IDXGIObject {
  static constexpr IID kIid{0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
};
struct IDXGIAdapter1 : IDXGIAdapter {
  static constexpr IID kIid{0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGISwapChain : IDXGIObject {
  static constexpr IID kIid{0x310d36a0, 0xd2e7, 0x4c0a, {0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a}};
  // Takes intervals 0 to 4; above 0 the call may block until the display is due.
  virtual HRESULT Present(UINT sync_interval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
  // A count of 0 and an UNKNOWN format keep the current values, but the size must be given. All
  // buffers from GetBuffer must be released first.
  virtual HRESULT ResizeBuffers(UINT buffer_count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
};
struct IDXGISwapChain1 : IDXGISwapChain {
  static constexpr IID kIid{0x790a45f7, 0x0d42, 0x4876, {0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa}};
  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
};
// Adds no methods; it keeps the inheritance chain complete so callers can query for this version.
struct IDXGISwapChain2 : IDXGISwapChain1 {
  static constexpr IID kIid{0xa8be2ac4, 0x199f, 0x4946, {0xb3, 0x31, 0x79, 0x59, 0x9f, 0xb9, 0x8d, 0xe7}};
};
struct IDXGISwapChain3 : IDXGISwapChain2 {
  static constexpr IID kIid{0x94d99bdb, 0xf1f8, 0x4ab0, {0xb2, 0x36, 0x7d, 0xa0, 0x17, 0x0e, 0xda, 0xb1}};
  // Starts at 0, advances with each successful Present and returns to 0 after a resize.
  virtual UINT GetCurrentBackBufferIndex() = 0;
};
struct IDXGISwapChain4 : IDXGISwapChain3 {
  static constexpr IID kIid{0x3d585d5a, 0xbd4a, 0x489e, {0xb1, 0xf4, 0x3d, 0xbc, 0xb6, 0x45, 0x2f, 0xfb}};
};

struct IDXGIFactory : IDXGIObject {
  static constexpr IID kIid{0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
  virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
};
struct IDXGIFactory1 : IDXGIFactory {
  static constexpr IID kIid{0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
  // Call with rising indices until DXGI_ERROR_NOT_FOUND marks the end.
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};
struct IDXGIFactory2 : IDXGIFactory1 {
  static constexpr IID kIid{0x50c83a1c, 0xe072, 0x4c48, {0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0}};
  // Despite its name, device must be the command queue; passing the device itself fails.
  virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc, const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen, IDXGIOutput* restrict_to_output, IDXGISwapChain1** swap_chain) = 0;
  virtual HRESULT CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc, IDXGIOutput* restrict_to_output, IDXGISwapChain1** swap_chain) = 0;
};
struct IDXGIFactory3 : IDXGIFactory2 {
  static constexpr IID kIid{0x25483823, 0xcd46, 0x4c7d, {0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd}};
};
struct IDXGIFactory4 : IDXGIFactory3 {
  static constexpr IID kIid{0x1bc6ea02, 0xef36, 0x464f, {0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a}};
  virtual HRESULT EnumWarpAdapter(REFIID riid, void** adapter) = 0;
};
struct IDXGIFactory5 : IDXGIFactory4 {
  static constexpr IID kIid{0x7632e1f5, 0xee65, 0x4dca, {0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d}};
  // Size must be exactly sizeof(BOOL) for the one feature known here.
  virtual HRESULT CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) = 0;
};

// Clears the output pointer before anything can fail.
HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** factory);
