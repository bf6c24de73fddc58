// What each window shows: the swap chain a committed composition tree or a
// window swap chain puts there. Shared by DXGI and DirectComposition.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/d3d12/dxgi.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::D3d12Impl {

extern std::mutex windows_mutex;
std::map<HWND, IDXGISwapChain1*>& windows();
void show_in_window(HWND window, IDXGISwapChain1* chain);
void forget_window(HWND window, IDXGISwapChain1* chain);
std::optional<D3d12StandIn::Frame> swap_chain_frame(IDXGISwapChain1* chain);

}  // namespace Brask::D3d12Impl
