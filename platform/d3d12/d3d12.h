// The Direct3D 12 subset the overlay renderer calls, with the names, structures,
// values and results of the public documentation. Implemented over Vulkan
// (see README.md for how it differs from Direct3D 12).
#pragma once

#include "platform/d3d12/com_base.h"
#include "platform/d3d12/dxgi_format.h"

struct IDXGIAdapter;
struct IUnknown;

// The top hex digit is the major version and the next one the minor, so 0xb100 is 11.1 and levels
// can be compared as plain numbers.
enum D3D_FEATURE_LEVEL : UINT { D3D_FEATURE_LEVEL_11_0 = 0xb000, D3D_FEATURE_LEVEL_11_1 = 0xb100, D3D_FEATURE_LEVEL_12_0 = 0xc000 };

// The top bit of an HRESULT marks failure. The literal is unsigned because it exceeds the positive
// range of a signed 32-bit value, hence the cast.
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
inline constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = static_cast<HRESULT>(0x887A0006u);

// Offsets of placed resources in a heap must be multiples of the alignment for their kind. The
// 4096 value is for small textures that qualify for it, 65536 is the usual one, and 4194304 is for
// multisampled textures.
inline constexpr UINT D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT = 4096;
inline constexpr UINT D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT = 65536;
inline constexpr UINT D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT = 4194304;
// Rows of texture data in a buffer start at multiples of this. A row of 100 four-byte texels takes
// 400 bytes and is padded to 512.
inline constexpr UINT D3D12_TEXTURE_DATA_PITCH_ALIGNMENT = 256;
inline constexpr UINT D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT = 512;
// Sentinel for the Subresource field of a barrier, not an index: the transition then covers the
// whole resource.
inline constexpr UINT D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES = 0xffffffffu;
// Three bits per channel select a source component, lowest channel first: 0, 1, 2, 3, with bit 12
// set above them. This is the identity mapping.
inline constexpr UINT D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING = 0x1688;
inline constexpr UINT D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND = 0xffffffffu;
inline constexpr UINT D3D12_DEFAULT_STENCIL_READ_MASK = 0xff;
inline constexpr UINT D3D12_DEFAULT_STENCIL_WRITE_MASK = 0xff;
inline constexpr FLOAT D3D12_FLOAT32_MAX = 3.402823466e+38f;

using D3D12_GPU_VIRTUAL_ADDRESS = UINT64;

// Descriptor n of a heap is at the start handle's ptr plus n times
// GetDescriptorHandleIncrementSize for that heap type. CPU and GPU handles are separate types, so
// one cannot be passed for the other by mistake.
struct D3D12_CPU_DESCRIPTOR_HANDLE { SIZE_T ptr; };
struct D3D12_GPU_DESCRIPTOR_HANDLE { UINT64 ptr; };

enum D3D12_COMMAND_LIST_TYPE : UINT { D3D12_COMMAND_LIST_TYPE_DIRECT = 0, D3D12_COMMAND_LIST_TYPE_BUNDLE = 1, D3D12_COMMAND_LIST_TYPE_COMPUTE = 2, D3D12_COMMAND_LIST_TYPE_COPY = 3 };
enum D3D12_COMMAND_QUEUE_FLAGS : UINT { D3D12_COMMAND_QUEUE_FLAG_NONE = 0, D3D12_COMMAND_QUEUE_FLAG_DISABLE_GPU_TIMEOUT = 1 };
enum D3D12_COMMAND_QUEUE_PRIORITY : INT { D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0, D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100 };
struct D3D12_COMMAND_QUEUE_DESC {
  D3D12_COMMAND_LIST_TYPE Type;
  // A plain INT, so the D3D12_COMMAND_QUEUE_PRIORITY constants convert to it without a cast.
  INT Priority;
  D3D12_COMMAND_QUEUE_FLAGS Flags;
  UINT NodeMask;
};

enum D3D12_FENCE_FLAGS : UINT { D3D12_FENCE_FLAG_NONE = 0 };

// The type decides which views a heap can hold and the step between its descriptors. Shaders can
// see CBV_SRV_UAV and SAMPLER heaps, but not RTV or DSV heaps.
enum D3D12_DESCRIPTOR_HEAP_TYPE : UINT {
  D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV = 0,
  D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER = 1,
  D3D12_DESCRIPTOR_HEAP_TYPE_RTV = 2,
  D3D12_DESCRIPTOR_HEAP_TYPE_DSV = 3,
};
enum D3D12_DESCRIPTOR_HEAP_FLAGS : UINT { D3D12_DESCRIPTOR_HEAP_FLAG_NONE = 0, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE = 1 };
struct D3D12_DESCRIPTOR_HEAP_DESC {
  D3D12_DESCRIPTOR_HEAP_TYPE Type;
  UINT NumDescriptors;
  D3D12_DESCRIPTOR_HEAP_FLAGS Flags;
  UINT NodeMask;
};

// Numbering starts at 1, so a zero-filled D3D12_HEAP_PROPERTIES does not name a usable heap type.
enum D3D12_HEAP_TYPE : UINT { D3D12_HEAP_TYPE_DEFAULT = 1, D3D12_HEAP_TYPE_UPLOAD = 2, D3D12_HEAP_TYPE_READBACK = 3, D3D12_HEAP_TYPE_CUSTOM = 4 };
enum D3D12_CPU_PAGE_PROPERTY : UINT { D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0 };
enum D3D12_MEMORY_POOL : UINT { D3D12_MEMORY_POOL_UNKNOWN = 0 };
// With a type other than CUSTOM, the page property and memory pool must stay UNKNOWN, because the
// type already implies them.
struct D3D12_HEAP_PROPERTIES {
  D3D12_HEAP_TYPE Type;
  D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
  D3D12_MEMORY_POOL MemoryPoolPreference;
  UINT CreationNodeMask;
  UINT VisibleNodeMask;
};
enum D3D12_HEAP_FLAGS : UINT {
  D3D12_HEAP_FLAG_NONE = 0,
  D3D12_HEAP_FLAG_DENY_BUFFERS = 0x4,
  D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES = 0x40,
  D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES = 0x80,
  // Combines the two denials 0x4 for buffers and 0x40 for render target and depth textures, which
  // gives 0x44.
  D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES = 0x44,
};
// The built-in | on these values yields an integer, which C++ does not convert back to the enum.
// This overload lets combined flags be passed without a cast.
constexpr D3D12_HEAP_FLAGS operator|(D3D12_HEAP_FLAGS a, D3D12_HEAP_FLAGS b) { return static_cast<D3D12_HEAP_FLAGS>(UINT(a) | UINT(b)); }
struct D3D12_HEAP_DESC {
  UINT64 SizeInBytes;
  D3D12_HEAP_PROPERTIES Properties;
  UINT64 Alignment;
  D3D12_HEAP_FLAGS Flags;
};

enum D3D12_RESOURCE_DIMENSION : UINT {
  D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D12_RESOURCE_DIMENSION_BUFFER = 1,
  D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};
enum D3D12_TEXTURE_LAYOUT : UINT { D3D12_TEXTURE_LAYOUT_UNKNOWN = 0, D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1 };
enum D3D12_RESOURCE_FLAGS : UINT {
  D3D12_RESOURCE_FLAG_NONE = 0,
  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
  D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
  D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8,
};
constexpr D3D12_RESOURCE_FLAGS operator|(D3D12_RESOURCE_FLAGS a, D3D12_RESOURCE_FLAGS b) { return static_cast<D3D12_RESOURCE_FLAGS>(UINT(a) | UINT(b)); }
// A buffer uses the same structure: Width is its size in bytes, Height, DepthOrArraySize and
// MipLevels are 1, Format is unknown, the sample count is 1 and Layout is ROW_MAJOR.
struct D3D12_RESOURCE_DESC {
  D3D12_RESOURCE_DIMENSION Dimension;
  UINT64 Alignment;
  UINT64 Width;
  UINT Height;
  // Depth for 3D textures, array length for 1D and 2D ones; Dimension decides which reading
  // applies.
  UINT16 DepthOrArraySize;
  UINT16 MipLevels;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D12_TEXTURE_LAYOUT Layout;
  D3D12_RESOURCE_FLAGS Flags;
};
// To place a resource, round the next free heap offset up to Alignment, then reserve SizeInBytes.
// With alignment 65536, a free offset of 70000 becomes 131072.
struct D3D12_RESOURCE_ALLOCATION_INFO {
  UINT64 SizeInBytes;
  UINT64 Alignment;
};
struct D3D12_DEPTH_STENCIL_VALUE {
  FLOAT Depth;
  UINT8 Stencil;
};
// Format decides which union member counts: Color for a colour format, DepthStencil for a depth
// one.
struct D3D12_CLEAR_VALUE {
  DXGI_FORMAT Format;
  union {
    FLOAT Color[4];
    D3D12_DEPTH_STENCIL_VALUE DepthStencil;
  };
};
// Half-open byte range: End is one past the last byte, so equal values mean an empty range.
struct D3D12_RANGE {
  SIZE_T Begin;
  SIZE_T End;
};

// Read states are separate bits that may be combined. Write states such as RENDER_TARGET,
// DEPTH_WRITE and COPY_DEST must stand alone.
enum D3D12_RESOURCE_STATES : UINT {
  D3D12_RESOURCE_STATE_COMMON = 0,
  D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER = 0x1,
  D3D12_RESOURCE_STATE_INDEX_BUFFER = 0x2,
  D3D12_RESOURCE_STATE_RENDER_TARGET = 0x4,
  D3D12_RESOURCE_STATE_UNORDERED_ACCESS = 0x8,
  D3D12_RESOURCE_STATE_DEPTH_WRITE = 0x10,
  D3D12_RESOURCE_STATE_DEPTH_READ = 0x20,
  D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40,
  D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80,
  D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT = 0x200,
  D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
  D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800,
  D3D12_RESOURCE_STATE_RESOLVE_DEST = 0x1000,
  D3D12_RESOURCE_STATE_RESOLVE_SOURCE = 0x2000,
  // The union of the read bits that upload heaps need, 0xAC3 in all. DEPTH_READ and RESOLVE_SOURCE
  // are not part of it.
  D3D12_RESOURCE_STATE_GENERIC_READ = 0x1 | 0x2 | 0x40 | 0x80 | 0x200 | 0x800,
  // Same value as COMMON, so a switch over states cannot have a case for both.
  D3D12_RESOURCE_STATE_PRESENT = 0,
};
constexpr D3D12_RESOURCE_STATES operator|(D3D12_RESOURCE_STATES a, D3D12_RESOURCE_STATES b) { return static_cast<D3D12_RESOURCE_STATES>(UINT(a) | UINT(b)); }

struct ID3D12Object;
struct ID3D12Device;
struct ID3D12Resource;
struct ID3D12Heap;
struct ID3D12Fence;
struct ID3D12CommandAllocator;
struct ID3D12PipelineState;
struct ID3D12RootSignature;
struct ID3D12DescriptorHeap;
struct ID3D12CommandList;

// Each interface here declares its own kIid, which hides the one inherited from its base. An
// interface without one would silently take its base's identifier in code that asks for T::kIid.
struct ID3D12Object : IUnknown {
  static constexpr IID kIid{0xc4fec28f, 0x7966, 0x4e95, {0x9f, 0x94, 0xf4, 0x31, 0xcb, 0x56, 0xc3, 0xb8}};
};
struct ID3D12DeviceChild : ID3D12Object {
  static constexpr IID kIid{0x905db94b, 0xa00c, 0x4140, {0x9d, 0xf5, 0x2b, 0x64, 0xca, 0x9e, 0xa3, 0x57}};
  // As with other COM getters, the returned pointer carries a reference that the caller must
  // release.
  virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
};
struct ID3D12Pageable : ID3D12DeviceChild {
  static constexpr IID kIid{0x63ee58fb, 0x1268, 0x4835, {0x86, 0xda, 0xf0, 0x08, 0xce, 0x62, 0xf0, 0xd6}};
};

struct ID3D12Heap : ID3D12Pageable {
  static constexpr IID kIid{0x6b3b2502, 0x6e51, 0x45b3, {0x90, 0xee, 0x98, 0x84, 0x26, 0x5e, 0x8d, 0xf3}};
  virtual D3D12_HEAP_DESC GetDesc() = 0;
};

struct ID3D12Resource : ID3D12Pageable {
  static constexpr IID kIid{0x696442be, 0xa72e, 0x4059, {0xbc, 0x79, 0x5b, 0x5c, 0x98, 0x04, 0x0f, 0xad}};
  // A null read_range says the CPU may read the whole subresource; an empty one says it will read
  // nothing. The range is a hint and does not shift the pointer returned in data.
  virtual HRESULT Map(UINT subresource, const D3D12_RANGE* read_range, void** data) = 0;
  // A null written_range means that everything may have been written; an empty one means nothing
  // was.
  virtual void Unmap(UINT subresource, const D3D12_RANGE* written_range) = 0;
  virtual D3D12_RESOURCE_DESC GetDesc() = 0;
  // Meaningful for buffers. Vertex, index and constant buffer locations are made by adding a byte
  // offset to this address.
  virtual D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() = 0;
};

struct ID3D12Fence : ID3D12Pageable {
  static constexpr IID kIid{0x0a753dcf, 0xc4d8, 0x4b91, {0xad, 0xf6, 0xbe, 0x5a, 0x60, 0xd9, 0x5a, 0x76}};
  // Work is finished once this value is at least the one passed to Signal, so compare with >=, not
  // ==.
  virtual UINT64 GetCompletedValue() = 0;
  // The event is set once the fence reaches value, or straight away if it already has, so checking
  // first is an optimisation and not a need.
  virtual HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) = 0;
};

struct ID3D12CommandAllocator : ID3D12Pageable {
  static constexpr IID kIid{0x6102dee4, 0xaf59, 0x4b09, {0xb9, 0x99, 0xb4, 0x4d, 0x73, 0xf0, 0x9b, 0x24}};
  // Call this after the GPU has finished the lists recorded from this allocator, as shown by a
  // fence, because it reuses their memory. Resetting a command list has no such wait.
  virtual HRESULT Reset() = 0;
};

struct ID3D12PipelineState : ID3D12Pageable {
  static constexpr IID kIid{0x765a30f3, 0xf624, 0x4c6f, {0xa8, 0x28, 0xac, 0xe9, 0x48, 0x62, 0x24, 0x45}};
};

// Derives from ID3D12DeviceChild directly, so unlike heaps and pipeline states it does not convert
// to ID3D12Pageable.
struct ID3D12RootSignature : ID3D12DeviceChild {
  static constexpr IID kIid{0xc54a6b66, 0x72df, 0x4ee8, {0x8b, 0xe5, 0xa9, 0x46, 0xa1, 0x42, 0x92, 0x14}};
};

struct ID3D12DescriptorHeap : ID3D12Pageable {
  static constexpr IID kIid{0x8efb471d, 0x616c, 0x4f49, {0x90, 0xf7, 0x12, 0x7b, 0xb7, 0x63, 0xfa, 0x51}};
  virtual D3D12_DESCRIPTOR_HEAP_DESC GetDesc() = 0;
  virtual D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() = 0;
  // Valid for heaps created with the SHADER_VISIBLE flag; RTV and DSV heaps are addressed through
  // CPU handles.
  virtual D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() = 0;
};

// Descriptors and views.
enum D3D12_RTV_DIMENSION : UINT { D3D12_RTV_DIMENSION_UNKNOWN = 0, D3D12_RTV_DIMENSION_TEXTURE2D = 4, D3D12_RTV_DIMENSION_TEXTURE2DMS = 6 };
struct D3D12_TEX2D_RTV { UINT MipSlice; UINT PlaneSlice; };
// Has nothing to set: a multisampled texture has a single mip level. The member merely keeps the
// struct from being empty.
struct D3D12_TEX2DMS_RTV { UINT UnusedField_NothingToDefine; };
struct D3D12_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  // Selects the union member below, and must agree with the sample count of the resource.
  D3D12_RTV_DIMENSION ViewDimension;
  union {
    D3D12_TEX2D_RTV Texture2D;
    D3D12_TEX2DMS_RTV Texture2DMS;
  };
};
// The numbers differ from the other view enums: TEXTURE2D is 3 here but 4 for render target and
// shader resource views. Values must not be cast between them.
enum D3D12_DSV_DIMENSION : UINT { D3D12_DSV_DIMENSION_UNKNOWN = 0, D3D12_DSV_DIMENSION_TEXTURE2D = 3, D3D12_DSV_DIMENSION_TEXTURE2DMS = 5 };
enum D3D12_DSV_FLAGS : UINT { D3D12_DSV_FLAG_NONE = 0 };
struct D3D12_TEX2D_DSV { UINT MipSlice; };
struct D3D12_TEX2DMS_DSV { UINT UnusedField_NothingToDefine; };
struct D3D12_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_DSV_DIMENSION ViewDimension;
  D3D12_DSV_FLAGS Flags;
  union {
    D3D12_TEX2D_DSV Texture2D;
    D3D12_TEX2DMS_DSV Texture2DMS;
  };
};
enum D3D12_SRV_DIMENSION : UINT { D3D12_SRV_DIMENSION_UNKNOWN = 0, D3D12_SRV_DIMENSION_BUFFER = 1, D3D12_SRV_DIMENSION_TEXTURE2D = 4, D3D12_SRV_DIMENSION_TEXTURE2DMS = 6 };
// MostDetailedMip is the first mip seen and MipLevels the count from there, with 0xffffffff for
// all the rest. In a texture of 5 mips, 2 and 0xffffffff expose mips 2 to 4.
struct D3D12_TEX2D_SRV { UINT MostDetailedMip; UINT MipLevels; UINT PlaneSlice; FLOAT ResourceMinLODClamp; };
struct D3D12_TEX2DMS_SRV { UINT UnusedField_NothingToDefine; };
struct D3D12_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_SRV_DIMENSION ViewDimension;
  // Zero is not the identity here, so a zero-filled description must still be given
  // D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING.
  UINT Shader4ComponentMapping;
  union {
    D3D12_TEX2D_SRV Texture2D;
    D3D12_TEX2DMS_SRV Texture2DMS;
  };
};
enum D3D12_CLEAR_FLAGS : UINT { D3D12_CLEAR_FLAG_DEPTH = 0x1, D3D12_CLEAR_FLAG_STENCIL = 0x2 };
constexpr D3D12_CLEAR_FLAGS operator|(D3D12_CLEAR_FLAGS a, D3D12_CLEAR_FLAGS b) { return static_cast<D3D12_CLEAR_FLAGS>(UINT(a) | UINT(b)); }

// Root signatures.
enum D3D_ROOT_SIGNATURE_VERSION : UINT { D3D_ROOT_SIGNATURE_VERSION_1 = 1, D3D_ROOT_SIGNATURE_VERSION_1_0 = 1, D3D_ROOT_SIGNATURE_VERSION_1_1 = 2 };
enum D3D12_ROOT_PARAMETER_TYPE : UINT {
  D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0,
  D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1,
  D3D12_ROOT_PARAMETER_TYPE_CBV = 2,
  D3D12_ROOT_PARAMETER_TYPE_SRV = 3,
  D3D12_ROOT_PARAMETER_TYPE_UAV = 4,
};
// These are plain numbers, not flags: VERTEX | PIXEL is 1 | 5, which is 5, or PIXEL alone. A
// parameter used by both stages needs ALL.
enum D3D12_SHADER_VISIBILITY : UINT {
  D3D12_SHADER_VISIBILITY_ALL = 0,
  D3D12_SHADER_VISIBILITY_VERTEX = 1,
  D3D12_SHADER_VISIBILITY_HULL = 2,
  D3D12_SHADER_VISIBILITY_DOMAIN = 3,
  D3D12_SHADER_VISIBILITY_GEOMETRY = 4,
  D3D12_SHADER_VISIBILITY_PIXEL = 5,
};
// Numbered differently from D3D12_ROOT_PARAMETER_TYPE, where SRV is 3 and UAV is 4, so the two
// need separate handling.
enum D3D12_DESCRIPTOR_RANGE_TYPE : UINT {
  D3D12_DESCRIPTOR_RANGE_TYPE_SRV = 0,
  D3D12_DESCRIPTOR_RANGE_TYPE_UAV = 1,
  D3D12_DESCRIPTOR_RANGE_TYPE_CBV = 2,
  D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER = 3,
};
struct D3D12_DESCRIPTOR_RANGE {
  D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
  UINT NumDescriptors;
  UINT BaseShaderRegister;
  UINT RegisterSpace;
  // D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND puts the range right after the one before it. With two
  // appended ranges of 2 and 1 descriptors, they start at 0 and 2.
  UINT OffsetInDescriptorsFromTableStart;
};
// The ranges are referenced, not held, so the array must stay alive until the root signature is
// serialized. Sampler ranges cannot share a table with the other kinds.
struct D3D12_ROOT_DESCRIPTOR_TABLE {
  UINT NumDescriptorRanges;
  const D3D12_DESCRIPTOR_RANGE* pDescriptorRanges;
};
struct D3D12_ROOT_CONSTANTS { UINT ShaderRegister; UINT RegisterSpace; UINT Num32BitValues; };
struct D3D12_ROOT_DESCRIPTOR { UINT ShaderRegister; UINT RegisterSpace; };
// The position of a parameter in pParameters is the root_parameter_index given to the
// SetGraphicsRoot calls, so reordering the array means changing those calls as well.
struct D3D12_ROOT_PARAMETER {
  // Selects the union member: a table uses DescriptorTable, 32-bit constants use Constants, and
  // CBV, SRV and UAV share Descriptor.
  D3D12_ROOT_PARAMETER_TYPE ParameterType;
  union {
    D3D12_ROOT_DESCRIPTOR_TABLE DescriptorTable;
    D3D12_ROOT_CONSTANTS Constants;
    D3D12_ROOT_DESCRIPTOR Descriptor;
  };
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};
// Linear filtering has a bit each for mip (0x1), magnification (0x4) and minification (0x10),
// which together make 0x15.
enum D3D12_FILTER : UINT { D3D12_FILTER_MIN_MAG_MIP_POINT = 0, D3D12_FILTER_MIN_MAG_MIP_LINEAR = 0x15 };
enum D3D12_TEXTURE_ADDRESS_MODE : UINT {
  D3D12_TEXTURE_ADDRESS_MODE_WRAP = 1,
  D3D12_TEXTURE_ADDRESS_MODE_MIRROR = 2,
  D3D12_TEXTURE_ADDRESS_MODE_CLAMP = 3,
  D3D12_TEXTURE_ADDRESS_MODE_BORDER = 4,
};
// Starts at 1, so a zero-filled field holds no valid comparison, not even NEVER.
enum D3D12_COMPARISON_FUNC : UINT {
  D3D12_COMPARISON_FUNC_NEVER = 1,
  D3D12_COMPARISON_FUNC_LESS = 2,
  D3D12_COMPARISON_FUNC_EQUAL = 3,
  D3D12_COMPARISON_FUNC_LESS_EQUAL = 4,
  D3D12_COMPARISON_FUNC_GREATER = 5,
  D3D12_COMPARISON_FUNC_NOT_EQUAL = 6,
  D3D12_COMPARISON_FUNC_GREATER_EQUAL = 7,
  D3D12_COMPARISON_FUNC_ALWAYS = 8,
};
enum D3D12_STATIC_BORDER_COLOR : UINT {
  D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK = 0,
  D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK = 1,
  D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE = 2,
};
// Stored in the root signature itself, so it takes no descriptor heap slot and is not set on the
// command list. BorderColor matters when an address mode is BORDER.
struct D3D12_STATIC_SAMPLER_DESC {
  D3D12_FILTER Filter;
  D3D12_TEXTURE_ADDRESS_MODE AddressU;
  D3D12_TEXTURE_ADDRESS_MODE AddressV;
  D3D12_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D12_COMPARISON_FUNC ComparisonFunc;
  D3D12_STATIC_BORDER_COLOR BorderColor;
  FLOAT MinLOD;
  FLOAT MaxLOD;
  UINT ShaderRegister;
  UINT RegisterSpace;
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};
enum D3D12_ROOT_SIGNATURE_FLAGS : UINT {
  D3D12_ROOT_SIGNATURE_FLAG_NONE = 0,
  // Needed when a pipeline reads vertex buffers through an input layout; shaders that make
  // vertices from the vertex index can leave it out.
  D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT = 0x1,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_VERTEX_SHADER_ROOT_ACCESS = 0x2,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS = 0x4,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS = 0x8,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS = 0x10,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_PIXEL_SHADER_ROOT_ACCESS = 0x20,
};
constexpr D3D12_ROOT_SIGNATURE_FLAGS operator|(D3D12_ROOT_SIGNATURE_FLAGS a, D3D12_ROOT_SIGNATURE_FLAGS b) { return static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(UINT(a) | UINT(b)); }
struct D3D12_ROOT_SIGNATURE_DESC {
  UINT NumParameters;
  const D3D12_ROOT_PARAMETER* pParameters;
  UINT NumStaticSamplers;
  const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
  D3D12_ROOT_SIGNATURE_FLAGS Flags;
};
// Turns the description into the blob whose bytes and size CreateRootSignature takes. On failure,
// look in error_blob for text, which may be null.
HRESULT D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob, ID3DBlob** error_blob);

// Pipeline state.
struct D3D12_SHADER_BYTECODE {
  // Borrowed, typically from the code blob of D3DCompile, which must stay alive until the pipeline
  // is created. A null pointer with length 0 marks an unused stage.
  const void* pShaderBytecode;
  SIZE_T BytecodeLength;
};
enum D3D12_BLEND : UINT {
  D3D12_BLEND_ZERO = 1,
  D3D12_BLEND_ONE = 2,
  D3D12_BLEND_SRC_COLOR = 3,
  D3D12_BLEND_INV_SRC_COLOR = 4,
  D3D12_BLEND_SRC_ALPHA = 5,
  D3D12_BLEND_INV_SRC_ALPHA = 6,
  D3D12_BLEND_DEST_ALPHA = 7,
  D3D12_BLEND_INV_DEST_ALPHA = 8,
  D3D12_BLEND_DEST_COLOR = 9,
  D3D12_BLEND_INV_DEST_COLOR = 10,
  // The values jump from 10 to 14 here, so a lookup table indexed by blend value would need to
  // allow for the gap.
  D3D12_BLEND_BLEND_FACTOR = 14,
  D3D12_BLEND_INV_BLEND_FACTOR = 15,
};
enum D3D12_BLEND_OP : UINT { D3D12_BLEND_OP_ADD = 1, D3D12_BLEND_OP_SUBTRACT = 2, D3D12_BLEND_OP_REV_SUBTRACT = 3, D3D12_BLEND_OP_MIN = 4, D3D12_BLEND_OP_MAX = 5 };
enum D3D12_LOGIC_OP : UINT { D3D12_LOGIC_OP_CLEAR = 0, D3D12_LOGIC_OP_NOOP = 4 };
enum D3D12_COLOR_WRITE_ENABLE : UINT { D3D12_COLOR_WRITE_ENABLE_RED = 1, D3D12_COLOR_WRITE_ENABLE_GREEN = 2, D3D12_COLOR_WRITE_ENABLE_BLUE = 4, D3D12_COLOR_WRITE_ENABLE_ALPHA = 8, D3D12_COLOR_WRITE_ENABLE_ALL = 15 };
struct D3D12_RENDER_TARGET_BLEND_DESC {
  BOOL BlendEnable;
  BOOL LogicOpEnable;
  D3D12_BLEND SrcBlend;
  D3D12_BLEND DestBlend;
  D3D12_BLEND_OP BlendOp;
  D3D12_BLEND SrcBlendAlpha;
  D3D12_BLEND DestBlendAlpha;
  D3D12_BLEND_OP BlendOpAlpha;
  D3D12_LOGIC_OP LogicOp;
  // A byte of D3D12_COLOR_WRITE_ENABLE bits. Zero-filling turns off all colour output; ALL is 1 +
  // 2 + 4 + 8 = 15.
  UINT8 RenderTargetWriteMask;
};
struct D3D12_BLEND_DESC {
  BOOL AlphaToCoverageEnable;
  // When false, RenderTarget[0] applies to all targets and the other seven entries are ignored.
  BOOL IndependentBlendEnable;
  D3D12_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
enum D3D12_FILL_MODE : UINT { D3D12_FILL_MODE_WIREFRAME = 2, D3D12_FILL_MODE_SOLID = 3 };
enum D3D12_CULL_MODE : UINT { D3D12_CULL_MODE_NONE = 1, D3D12_CULL_MODE_FRONT = 2, D3D12_CULL_MODE_BACK = 3 };
enum D3D12_CONSERVATIVE_RASTERIZATION_MODE : UINT { D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF = 0, D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON = 1 };
struct D3D12_RASTERIZER_DESC {
  D3D12_FILL_MODE FillMode;
  D3D12_CULL_MODE CullMode;
  BOOL FrontCounterClockwise;
  INT DepthBias;
  FLOAT DepthBiasClamp;
  FLOAT SlopeScaledDepthBias;
  // Zero-filling turns depth clipping off, so it has to be set to keep the usual clipping.
  BOOL DepthClipEnable;
  BOOL MultisampleEnable;
  BOOL AntialiasedLineEnable;
  UINT ForcedSampleCount;
  D3D12_CONSERVATIVE_RASTERIZATION_MODE ConservativeRaster;
};
enum D3D12_DEPTH_WRITE_MASK : UINT { D3D12_DEPTH_WRITE_MASK_ZERO = 0, D3D12_DEPTH_WRITE_MASK_ALL = 1 };
// The SAT forms stop at the limits and the plain ones wrap: from 255, INCR_SAT stays at 255 and
// INCR gives 0.
enum D3D12_STENCIL_OP : UINT {
  D3D12_STENCIL_OP_KEEP = 1,
  D3D12_STENCIL_OP_ZERO = 2,
  D3D12_STENCIL_OP_REPLACE = 3,
  D3D12_STENCIL_OP_INCR_SAT = 4,
  D3D12_STENCIL_OP_DECR_SAT = 5,
  D3D12_STENCIL_OP_INVERT = 6,
  D3D12_STENCIL_OP_INCR = 7,
  D3D12_STENCIL_OP_DECR = 8,
};
struct D3D12_DEPTH_STENCILOP_DESC {
  D3D12_STENCIL_OP StencilFailOp;
  D3D12_STENCIL_OP StencilDepthFailOp;
  D3D12_STENCIL_OP StencilPassOp;
  D3D12_COMPARISON_FUNC StencilFunc;
};
// The stencil reference is not here: it comes from OMSetStencilRef. The read mask applies to both
// the reference and the stored value before they are compared.
struct D3D12_DEPTH_STENCIL_DESC {
  BOOL DepthEnable;
  D3D12_DEPTH_WRITE_MASK DepthWriteMask;
  D3D12_COMPARISON_FUNC DepthFunc;
  BOOL StencilEnable;
  UINT8 StencilReadMask;
  UINT8 StencilWriteMask;
  D3D12_DEPTH_STENCILOP_DESC FrontFace;
  D3D12_DEPTH_STENCILOP_DESC BackFace;
};
enum D3D12_INPUT_CLASSIFICATION : UINT { D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA = 0, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA = 1 };
inline constexpr UINT D3D12_APPEND_ALIGNED_ELEMENT = 0xffffffffu;
struct D3D12_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  // Pairs with the name, so "TEXCOORD" with index 1 feeds a shader input declared as TEXCOORD1.
  // Names are matched without regard to case.
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  // D3D12_APPEND_ALIGNED_ELEMENT places the element after the previous one in the same slot: after
  // three floats at offset 0, the next starts at 12.
  UINT AlignedByteOffset;
  D3D12_INPUT_CLASSIFICATION InputSlotClass;
  // Must be 0 for per-vertex data. For per-instance data it is the number of instances drawn
  // before moving to the next element.
  UINT InstanceDataStepRate;
};
struct D3D12_INPUT_LAYOUT_DESC {
  const D3D12_INPUT_ELEMENT_DESC* pInputElementDescs;
  UINT NumElements;
};
struct D3D12_STREAM_OUTPUT_DESC {
  const void* pSODeclaration;
  UINT NumEntries;
  const UINT* pBufferStrides;
  UINT NumStrides;
  UINT RasterizedStream;
};
enum D3D12_INDEX_BUFFER_STRIP_CUT_VALUE : UINT { D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED = 0 };
// The broad class fixed in the pipeline. The exact topology is set on the command list and must
// belong to it: both TRIANGLELIST and TRIANGLESTRIP need TRIANGLE.
enum D3D12_PRIMITIVE_TOPOLOGY_TYPE : UINT {
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED = 0,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT = 1,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE = 2,
  D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE = 3,
};
struct D3D12_CACHED_PIPELINE_STATE {
  const void* pCachedBlob;
  SIZE_T CachedBlobSizeInBytes;
};
enum D3D12_PIPELINE_STATE_FLAGS : UINT { D3D12_PIPELINE_STATE_FLAG_NONE = 0 };
// Holds what is fixed at creation. Viewports, scissors, blend factor, stencil reference and exact
// topology are set while recording. The shader members run VS, PS, DS, HS, GS, which is not
// pipeline order and matters for positional initialisers.
struct D3D12_GRAPHICS_PIPELINE_STATE_DESC {
  ID3D12RootSignature* pRootSignature;
  D3D12_SHADER_BYTECODE VS;
  D3D12_SHADER_BYTECODE PS;
  D3D12_SHADER_BYTECODE DS;
  D3D12_SHADER_BYTECODE HS;
  D3D12_SHADER_BYTECODE GS;
  D3D12_STREAM_OUTPUT_DESC StreamOutput;
  D3D12_BLEND_DESC BlendState;
  // One bit per sample. Zero-filling masks out all samples and nothing is drawn, so the usual
  // value is 0xffffffff.
  UINT SampleMask;
  D3D12_RASTERIZER_DESC RasterizerState;
  D3D12_DEPTH_STENCIL_DESC DepthStencilState;
  D3D12_INPUT_LAYOUT_DESC InputLayout;
  D3D12_INDEX_BUFFER_STRIP_CUT_VALUE IBStripCutValue;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE PrimitiveTopologyType;
  UINT NumRenderTargets;
  // Entries from NumRenderTargets on must be the unknown format; those before it must match the
  // views bound when drawing.
  DXGI_FORMAT RTVFormats[8];
  DXGI_FORMAT DSVFormat;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT NodeMask;
  D3D12_CACHED_PIPELINE_STATE CachedPSO;
  D3D12_PIPELINE_STATE_FLAGS Flags;
};

// Command lists.
enum D3D_PRIMITIVE_TOPOLOGY : UINT { D3D_PRIMITIVE_TOPOLOGY_UNDEFINED = 0, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5 };
using D3D12_PRIMITIVE_TOPOLOGY = D3D_PRIMITIVE_TOPOLOGY;
struct D3D12_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
};
using D3D12_RECT = RECT;
struct D3D12_VERTEX_BUFFER_VIEW {
  D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
  UINT SizeInBytes;
  UINT StrideInBytes;
};
struct D3D12_INDEX_BUFFER_VIEW {
  D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
  UINT SizeInBytes;
  // The index width: a 16-bit or 32-bit unsigned integer format.
  DXGI_FORMAT Format;
};
enum D3D12_RESOURCE_BARRIER_TYPE : UINT { D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0, D3D12_RESOURCE_BARRIER_TYPE_ALIASING = 1, D3D12_RESOURCE_BARRIER_TYPE_UAV = 2 };
enum D3D12_RESOURCE_BARRIER_FLAGS : UINT { D3D12_RESOURCE_BARRIER_FLAG_NONE = 0 };
struct D3D12_RESOURCE_TRANSITION_BARRIER {
  ID3D12Resource* pResource;
  UINT Subresource;
  // Must match the state the subresource is really in at that point of execution, and must differ
  // from StateAfter. Here the caller does the state tracking.
  D3D12_RESOURCE_STATES StateBefore;
  D3D12_RESOURCE_STATES StateAfter;
};
// Used when placed resources share heap memory, before the second one is used. Either pointer may
// be null, meaning any resource.
struct D3D12_RESOURCE_ALIASING_BARRIER {
  ID3D12Resource* pResourceBefore;
  ID3D12Resource* pResourceAfter;
};
struct D3D12_RESOURCE_UAV_BARRIER { ID3D12Resource* pResource; };
struct D3D12_RESOURCE_BARRIER {
  D3D12_RESOURCE_BARRIER_TYPE Type;
  D3D12_RESOURCE_BARRIER_FLAGS Flags;
  union {
    D3D12_RESOURCE_TRANSITION_BARRIER Transition;
    D3D12_RESOURCE_ALIASING_BARRIER Aliasing;
    D3D12_RESOURCE_UAV_BARRIER UAV;
  };
};
struct D3D12_SUBRESOURCE_FOOTPRINT {
  DXGI_FORMAT Format;
  UINT Width;
  UINT Height;
  UINT Depth;
  // In bytes, padding included, and a multiple of D3D12_TEXTURE_DATA_PITCH_ALIGNMENT, while Width
  // and Height count texels.
  UINT RowPitch;
};
struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
  // Byte offset from the start of the buffer, a multiple of
  // D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT.
  UINT64 Offset;
  D3D12_SUBRESOURCE_FOOTPRINT Footprint;
};
enum D3D12_TEXTURE_COPY_TYPE : UINT { D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1 };
// A texture uses SubresourceIndex and a buffer uses PlacedFootprint. For single-plane formats the
// index is mip + slice * mip count: mip 1 of slice 2 with 4 mips is 9.
struct D3D12_TEXTURE_COPY_LOCATION {
  ID3D12Resource* pResource;
  D3D12_TEXTURE_COPY_TYPE Type;
  union {
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
    UINT SubresourceIndex;
  };
};
// Right, bottom and back are exclusive, so left 4 and right 20 cover 16 texels. Both near corner
// values and the depth pair are needed: for a 2D copy, front is 0 and back is 1.
struct D3D12_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

struct ID3D12CommandList : ID3D12DeviceChild {
  static constexpr IID kIid{0x7116d91c, 0xe7e4, 0x47ce, {0xb8, 0xc6, 0xec, 0x81, 0x68, 0xf4, 0x37, 0xe5}};
  virtual D3D12_COMMAND_LIST_TYPE GetType() = 0;
};

// A list is recorded, closed, executed, then reset for reuse. Recording calls return void, so
// their errors surface at Close.
struct ID3D12GraphicsCommandList : ID3D12CommandList {
  static constexpr IID kIid{0x5b160d0f, 0xac1b, 0x4185, {0x8b, 0xa8, 0xb3, 0xae, 0x42, 0xa5, 0xa4, 0x55}};
  virtual HRESULT Close() = 0;
  // Allowed as soon as the closed list has been submitted, provided the allocator is not still in
  // use by the GPU or reset too early.
  virtual HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial_state) = 0;
  // base_vertex is signed and added to each index before the vertex fetch: index 5 with base 100
  // reads vertex 105. Meshes can thus share one vertex buffer.
  virtual void DrawIndexedInstanced(UINT index_count_per_instance, UINT instance_count, UINT start_index, INT base_vertex, UINT start_instance) = 0;
  virtual void CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset, ID3D12Resource* src, UINT64 src_offset, UINT64 num_bytes) = 0;
  virtual void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dst_x, UINT dst_y, UINT dst_z, const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* src_box) = 0;
  virtual void CopyResource(ID3D12Resource* dst, ID3D12Resource* src) = 0;
  virtual void ResolveSubresource(ID3D12Resource* dst, UINT dst_subresource, ID3D12Resource* src, UINT src_subresource, DXGI_FORMAT format) = 0;
  virtual void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) = 0;
  virtual void RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) = 0;
  // The scissor test cannot be turned off, so a rectangle must be set before drawing, even to
  // cover the whole target.
  virtual void RSSetScissorRects(UINT count, const D3D12_RECT* rects) = 0;
  virtual void OMSetBlendFactor(const FLOAT blend_factor[4]) = 0;
  virtual void OMSetStencilRef(UINT stencil_ref) = 0;
  virtual void SetPipelineState(ID3D12PipelineState* state) = 0;
  virtual void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) = 0;
  // Replaces the bound heaps, at most one of each shader-visible type. Call it before setting
  // descriptor tables, whose handles must point into the bound heaps.
  virtual void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) = 0;
  // Switching to a different root signature drops the root arguments already set, so tables and
  // constant buffers are set after it.
  virtual void SetGraphicsRootSignature(ID3D12RootSignature* root_signature) = 0;
  virtual void SetGraphicsRootDescriptorTable(UINT root_parameter_index, D3D12_GPU_DESCRIPTOR_HANDLE base) = 0;
  virtual void SetGraphicsRootConstantBufferView(UINT root_parameter_index, D3D12_GPU_VIRTUAL_ADDRESS location) = 0;
  virtual void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) = 0;
  virtual void IASetVertexBuffers(UINT start_slot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) = 0;
  // With single_range true, rtvs points to one handle and the other targets follow it in the heap;
  // otherwise it is an array of count handles. A null dsv binds no depth buffer.
  virtual void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* rtvs, BOOL single_range, const D3D12_CPU_DESCRIPTOR_HANDLE* dsv) = 0;
  // With rect_count 0 the whole view is cleared. The resource must be in the DEPTH_WRITE state.
  virtual void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE dsv, D3D12_CLEAR_FLAGS flags, FLOAT depth, UINT8 stencil, UINT rect_count, const D3D12_RECT* rects) = 0;
  virtual void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE rtv, const FLOAT color[4], UINT rect_count, const D3D12_RECT* rects) = 0;
};

struct ID3D12CommandQueue : ID3D12Pageable {
  static constexpr IID kIid{0x0ec870a6, 0x5d7e, 0x4c22, {0x8c, 0xfc, 0x5b, 0xaa, 0xe0, 0x76, 0x16, 0xed}};
  // The lists must be closed. They run in array order, and the call returns without waiting for
  // the GPU.
  virtual void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) = 0;
  // The fence gets value once the work submitted earlier on this queue is done. Use rising values
  // so that waits on older ones stay satisfied.
  virtual HRESULT Signal(ID3D12Fence* fence, UINT64 value) = 0;
  virtual D3D12_COMMAND_QUEUE_DESC GetDesc() = 0;
};

enum D3D12_FEATURE : UINT { D3D12_FEATURE_D3D12_OPTIONS = 0, D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS = 4 };
enum D3D12_MULTISAMPLE_QUALITY_LEVEL_FLAGS : UINT { D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE = 0 };
// Used for both input and output: the caller fills the first three fields and CheckFeatureSupport
// writes NumQualityLevels, where 0 means the sample count is not supported for that format.
struct D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS {
  DXGI_FORMAT Format;
  UINT SampleCount;
  D3D12_MULTISAMPLE_QUALITY_LEVEL_FLAGS Flags;
  UINT NumQualityLevels;
};

struct ID3D12Device : ID3D12Object {
  static constexpr IID kIid{0x189819f1, 0x1db6, 0x4b57, {0xbe, 0x54, 0x18, 0x21, 0x33, 0x9b, 0x85, 0xf7}};
  virtual HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) = 0;
  virtual HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) = 0;
  virtual HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** state) = 0;
  // The new list is already open for recording, so it must be closed before its first Reset.
  virtual HRESULT CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial_state, REFIID riid, void** list) = 0;
  virtual HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) = 0;
  virtual HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) = 0;
  virtual UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) = 0;
  virtual HRESULT CreateRootSignature(UINT node_mask, const void* blob, SIZE_T size, REFIID riid, void** root_signature) = 0;
  // Writes a descriptor at dest and reports no error. The descriptor does not keep the resource
  // alive, so the caller must do so while the GPU may use it.
  virtual void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) = 0;
  virtual void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) = 0;
  virtual void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) = 0;
  virtual HRESULT GetDeviceRemovedReason() = 0;
  virtual D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visible_mask, UINT count, const D3D12_RESOURCE_DESC* descs) = 0;
  // The initial state depends on the heap: upload heaps need GENERIC_READ and readback heaps
  // COPY_DEST. A clear value is for render target and depth textures; buffers must pass null.
  virtual HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap_properties, D3D12_HEAP_FLAGS heap_flags, const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear_value, REFIID riid, void** resource) = 0;
  virtual HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) = 0;
  // heap_offset must be a multiple of the resource's alignment, and the size from
  // GetResourceAllocationInfo must fit in the heap beyond it.
  virtual HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 heap_offset, const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear_value, REFIID riid, void** resource) = 0;
  virtual HRESULT CreateFence(UINT64 initial_value, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) = 0;
  // Works out how to lay subresources in an upload buffer. row_size_in_bytes is the unpadded row,
  // against the padded RowPitch in layouts: 400 and 512 for 100 four-byte texels. Copy row by row
  // when they differ.
  virtual void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first_subresource, UINT num_subresources, UINT64 base_offset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* num_rows, UINT64* row_size_in_bytes, UINT64* total_bytes) = 0;
};
// Adds no methods to ID3D12Device, so it differs just by its identifier.
struct ID3D12Device1 : ID3D12Device {
  static constexpr IID kIid{0x77acce80, 0x638e, 0x4e65, {0x88, 0x95, 0xc1, 0xf2, 0x33, 0x86, 0x86, 0x3e}};
};
struct ID3D12Device2 : ID3D12Device1 {
  static constexpr IID kIid{0x30baa41e, 0xb15b, 0x475c, {0xa0, 0xbb, 0x1a, 0xf5, 0xc5, 0xb6, 0x43, 0x28}};
};

// The adapter is passed as IUnknown, so different adapter interfaces fit. The call fails if the
// adapter cannot reach minimum_feature_level; riid names the interface stored in device.
HRESULT D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_feature_level, REFIID riid, void** device);
