// Controls for tests and the local session that Direct3D 12 itself does not
// have: failure injection, the debug-layer message list, device removal, held
// queues, described adapters, and reading what a composed window shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d12/d3d12.h"

namespace Brask::D3d12StandIn {

// The nth call (1-based, counted from now) of the named function fails with hr.
// Names are the API's: "D3D12CreateDevice", "CreateCommittedResource",
// "CreateSwapChainForComposition", "Commit", "D3DCompile", "CreateAllocator", ...
void inject_failure(std::string_view function, unsigned nth, HRESULT hr);
void clear_injections();
// Consumes one call of function; the injected result when this call must fail.
std::optional<HRESULT> injected_failure(std::string_view function);

// What the debug layer would have reported on this device, oldest first.
std::vector<std::string> debug_messages(ID3D12Device* device);
void clear_debug_messages(ID3D12Device* device);

// Removes the device as a hung GPU would: Present reports DXGI_ERROR_DEVICE_REMOVED,
// fences complete at UINT64_MAX and GetDeviceRemovedReason returns reason.
void remove_device(ID3D12Device* device, HRESULT reason = DXGI_ERROR_DEVICE_HUNG);

// A held queue submits nothing until released, so tests see memory in flight.
void hold_queue(ID3D12CommandQueue* queue, bool held);
// ExecuteCommandLists calls the queue has accepted: the submissions of GPU work.
std::uint64_t executed_lists(ID3D12CommandQueue* queue);

// Adapters listed before the CPU device by EnumAdapters1 (backed by it).
void add_described_adapter(std::wstring description, std::uint64_t dedicated_video_memory, bool software);
void clear_described_adapters();

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // premultiplied RGBA8, rows top to bottom
};
// The frame a window shows: the last presented buffer of the swap chain that the
// committed composition tree of the window holds; none before a Commit.
std::optional<Frame> read_window_frame(HWND window);

}  // namespace Brask::D3d12StandIn
