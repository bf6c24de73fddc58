// Internal objects of the Direct3D 12 layer over Vulkan. Not for callers.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/dxgi.h"

namespace Brask::D3d12Impl {

// IUnknown over a single-inheritance interface chain: QueryInterface answers
// the IIDs of I and of the listed bases.
template <typename I, typename... Bases>
class ComObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IUnknown::kIid || riid == I::kIid || ((riid == Bases::kIid) || ...)) {
      this->AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  ULONG ref_count() const { return refs_; }

 protected:
  ~ComObject() override = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Returns the interface asked for through QueryInterface and drops our own reference.
template <typename T>
HRESULT hand_out(T* object, REFIID riid, void** out) {
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

class Device;

struct VkContext {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  uint32_t memory_type = 0;
  VkSampleCountFlags color_samples = 0;
  bool depth_clamp = false;
  PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
  std::string name;
};
// Creates the instance and device on the first Vulkan device; empty on failure.
std::unique_ptr<VkContext> create_vk_context();
void destroy_vk_context(VkContext& vk);
// Name of the first Vulkan device, for the adapter description.
std::string first_device_name();

struct ViewKey {
  VkFormat format;
  VkImageAspectFlags aspect;
  bool operator<(const ViewKey& o) const { return format != o.format ? format < o.format : aspect < o.aspect; }
};

class Resource;
class Heap;

VkFormat vk_format(DXGI_FORMAT format);
uint32_t format_bytes(DXGI_FORMAT format);
bool is_depth_format(DXGI_FORMAT format);
VkImageLayout layout_for(D3D12_RESOURCE_STATES state, bool depth);

struct Descriptor {
  enum class Kind { None, Rtv, Dsv, Srv } kind = Kind::None;
  Resource* resource = nullptr;  // descriptors hold no reference, as in D3D12
  VkImageView view = VK_NULL_HANDLE;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  bool multisampled = false;
};

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {

// What DXGI and DirectComposition need from the device layer.
struct PresentTarget {
  VkBuffer buffer = VK_NULL_HANDLE;
  void* mapped = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  void* owner = nullptr;
};
Device* device_of_queue(IUnknown* maybe_queue);
ID3D12Device* as_d3d12(Device* device);
bool device_removed(Device* device);
void add_debug_message(Device* device, std::string message);
// A render-target texture in the PRESENT state for a swap chain.
ID3D12Resource* create_back_buffer(Device* device, uint32_t width, uint32_t height, HRESULT* hr);
// Host-visible buffer for presented frames; destroyed with destroy_present_target.
bool create_present_target(Device* device, uint32_t width, uint32_t height, PresentTarget& out);
void destroy_present_target(Device* device, PresentTarget& target);
// Queues the copy of a back buffer into the target on the queue, after its work.
HRESULT queue_present(IUnknown* queue, ID3D12Resource* back_buffer, const PresentTarget& target);
// Waits until the device has run everything submitted; false when a queue is held.
bool wait_device_idle(Device* device);
VkContext& vk_of(Device* device);

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {
ID3DBlob* make_blob(const void* data, size_t size);
inline ID3DBlob* make_text_blob(const std::string& text) { return make_blob(text.c_str(), text.size() + 1); }
}  // namespace Brask::D3d12Impl
