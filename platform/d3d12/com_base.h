// The COM shapes the graphics layer speaks: HRESULT values, GUIDs as interface
// ids, IUnknown with real reference counts, and ID3DBlob. Written from the
// public documentation of these types; the values are Windows'.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

using HRESULT = std::int32_t;
using UINT = std::uint32_t;
using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT64 = std::uint64_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using SIZE_T = std::size_t;
using FLOAT = float;
using LPCSTR = const char*;
using LPCWSTR = const wchar_t*;
using WCHAR = wchar_t;
using LUID = std::uint64_t;
// Window handles are the platform's window ids.
using HWND = std::uintptr_t;
using HANDLE = void*;

// Defines the result codes, interface ids and base interfaces on which the graphics headers build.
// Results are signed, so a code with the top bit set is negative and counts as failure. Each
// interface carries its id, which lets IID_PPV_ARGS derive the id from a pointer's type.
inline constexpr HRESULT S_OK = 0;
// Also a success: SUCCEEDED(S_FALSE) is true, so only a comparison with S_OK tells the two apart.
inline constexpr HRESULT S_FALSE = 1;
// The cast turns 0x80004005 into -2147467259, which FAILED() recognises by its sign.
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  // Comparing raw bytes works because the fields fill all 16 bytes (4 + 2 + 2 + 8) without
  // padding.
  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;

// Each interface names its IID as kIid; IID_PPV_ARGS reads it.
template <typename T>
constexpr const IID& iid_of() { return T::kIid; }
template <typename T>
void** ppv_args_cast(T** pp) { return reinterpret_cast<void**>(pp); }
// Expands to two arguments, id and output pointer, both from the same expression, so they cannot
// disagree. decltype does not evaluate pp, so it is evaluated once.
#define IID_PPV_ARGS(pp) iid_of<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), ppv_args_cast(pp)

struct IUnknown {
  static constexpr IID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so callers cannot delete through the interface and must use Release().
  virtual ~IUnknown() = default;
};

struct ID3DBlob : IUnknown {
  // Hides the inherited kIid. An interface without its own would silently answer with its base's
  // id.
  static constexpr IID kIid{0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};
  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;
};
using ID3D10Blob = ID3DBlob;
