// COM apartment initialisation per thread: CoInitializeEx and CoUninitialize
// with COM's results (S_OK, S_FALSE when already initialised in the same model,
// RPC_E_CHANGED_MODE for another model). Callers such as the imaging factory ask
// com_initialized() whether the calling thread may create objects.
#pragma once

#include <cstdint>

namespace Brask::Platform {

using HRESULT = std::int32_t;

inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr HRESULT kComOk = 0;                                              // S_OK
inline constexpr HRESULT kComFalse = 1;                                           // S_FALSE
inline constexpr HRESULT kRpcChangedMode = static_cast<HRESULT>(0x80010106u);    // RPC_E_CHANGED_MODE
inline constexpr HRESULT kCoNotInitialized = static_cast<HRESULT>(0x800401F0u);  // CO_E_NOTINITIALIZED

HRESULT CoInitializeEx(void* reserved, std::uint32_t co_init);
void CoUninitialize();
bool com_initialized();

}  // namespace Brask::Platform
