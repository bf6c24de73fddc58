/*
 * Opens and closes the Vulkan instance and device that the Direct3D 12 layer runs on, and
 * translates DXGI formats and resource states into Vulkan terms. create_vk_context goes from
 * instance to first physical device, reads its limits, picks a queue family and a memory type,
 * then creates the logical device with one queue. The context is a plain struct without a
 * destructor, so its owner has to pass it to destroy_vk_context. first_device_name uses a
 * short-lived instance of its own and shares no handles with a context.
 */
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/d3d12/internal.h"

namespace Brask::D3d12Impl {
namespace {

// The CPU driver unloads at vkDestroyInstance, after which LeakSanitizer cannot
// name its blocks; keeping it loaded lets leak reports stay meaningful.
void keep_driver_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"libvulkan_lvp.so", "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"}) {
      // RTLD_NODELETE keeps the library mapped whatever is closed later, so the handle need not be
      // stored. The loop stops at the first name that loads, and if neither does, instance
      // creation still goes ahead.
      if (dlopen(name, RTLD_NOW | RTLD_NODELETE) != nullptr) break;
    }
  });
}

VkInstance create_instance() {
  keep_driver_loaded();
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "kvo-d3d12";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return VK_NULL_HANDLE;
  return instance;
}

VkPhysicalDevice first_physical(VkInstance instance) {
  uint32_t count = 0;
  // The first call fetches the count alone, and the second fills an array of that size.
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (count == 0) return VK_NULL_HANDLE;
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  return devices[0];
}

}  // namespace

std::string first_device_name() {
  // The static initializer runs once, even with several threads, and its result is kept. An empty
  // name from a failed first attempt is therefore kept as well.
  static std::string name = [] {
    std::string n;
    VkInstance instance = create_instance();
    if (instance == VK_NULL_HANDLE) return n;
    if (VkPhysicalDevice p = first_physical(instance)) {
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(p, &props);
      n = props.deviceName;
    }
    vkDestroyInstance(instance, nullptr);
    return n;
  }();
  return name;
}

std::unique_ptr<VkContext> create_vk_context() {
  auto vk = std::make_unique<VkContext>();
  vk->instance = create_instance();
  if (vk->instance == VK_NULL_HANDLE) return nullptr;
  vk->physical = first_physical(vk->instance);
  // Nothing frees the instance when the unique_ptr drops the struct, so the early returns from
  // here on destroy it by hand.
  if (vk->physical == VK_NULL_HANDLE) {
    vkDestroyInstance(vk->instance, nullptr);
    return nullptr;
  }
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(vk->physical, &props);
  vk->name = props.deviceName;
  // The counts are bit masks, and the AND keeps those usable for color and depth together: color
  // 1, 2 and 4 (0x7) with depth 1 and 4 (0x5) leaves 0x5.
  vk->color_samples = props.limits.framebufferColorSampleCounts & props.limits.framebufferDepthSampleCounts;
  VkPhysicalDeviceFeatures features;
  vkGetPhysicalDeviceFeatures(vk->physical, &features);
  vk->depth_clamp = features.depthClamp == VK_TRUE;

  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical, &families, family_props.data());
  for (uint32_t i = 0; i < families; ++i) {
    if (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      vk->family = i;
      break;
    }
  }
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(vk->physical, &memory);
  const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    // Comparing with the whole mask matters: a plain nonzero test would also accept memory that is
    // host visible but not coherent, where CPU writes need explicit flushes.
    if ((memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
      vk->memory_type = i;
      break;
    }
  }

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = vk->family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  v13.dynamicRendering = VK_TRUE;
  v13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  v12.timelineSemaphore = VK_TRUE;
  // The feature structs form a chain from info to v12 to v13. Dropping a link would leave the
  // features behind it disabled without an error.
  v12.pNext = &v13;
  VkPhysicalDeviceFeatures enabled{};
  // Depth clamp is requested just where the device reports it, because vkCreateDevice fails when
  // asked for an unsupported feature.
  enabled.depthClamp = features.depthClamp;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &v12;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = 1;
  info.ppEnabledExtensionNames = extensions;
  info.pEnabledFeatures = &enabled;
  if (vkCreateDevice(vk->physical, &info, nullptr, &vk->device) != VK_SUCCESS) {
    vkDestroyInstance(vk->instance, nullptr);
    return nullptr;
  }
  vkGetDeviceQueue(vk->device, vk->family, 0, &vk->queue);
  // An extension command has to be looked up through the device, and the pointer is valid for this
  // device alone.
  vk->push_descriptors =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(vk->device, "vkCmdPushDescriptorSetKHR"));
  return vk;
}

// The order is fixed: wait for the queue to finish, destroy the device, then the instance it came
// from. Resetting the struct to null handles makes a second call do nothing.
void destroy_vk_context(VkContext& vk) {
  if (vk.device != VK_NULL_HANDLE) {
    vkDeviceWaitIdle(vk.device);
    vkDestroyDevice(vk.device, nullptr);
  }
  if (vk.instance != VK_NULL_HANDLE) vkDestroyInstance(vk.instance, nullptr);
  vk = VkContext{};
}

VkFormat vk_format(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    // The typeless format names the depth part of a D32 S8X24 resource, so both map to the same
    // combined Vulkan format.
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case DXGI_FORMAT_R32G32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
    case DXGI_FORMAT_R32_UINT: return VK_FORMAT_R32_UINT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

uint32_t format_bytes(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: return 4;
    // Four bytes of depth, one of stencil and three unused make 8. An unlisted format gives 0,
    // which callers can use as the mark of an unsupported one.
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT: return 8;
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS: return 8;
    case DXGI_FORMAT_R32G32_FLOAT: return 8;
    case DXGI_FORMAT_R32_UINT: return 4;
    default: return 0;
  }
}

bool is_depth_format(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
}

VkImageLayout layout_for(D3D12_RESOURCE_STATES state, bool depth) {
  // The state is compared as a whole value and not bit by bit, so a combination without its own
  // case, like PRESENT, ends up in GENERAL. The depth flag matters just for the shader resource
  // states, where a depth image needs the depth read-only layout.
  switch (state) {
    case D3D12_RESOURCE_STATE_RENDER_TARGET: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case D3D12_RESOURCE_STATE_DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case D3D12_RESOURCE_STATE_DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE:
    case D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE:
      return depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case D3D12_RESOURCE_STATE_COPY_DEST:
    case D3D12_RESOURCE_STATE_RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case D3D12_RESOURCE_STATE_COPY_SOURCE:
    case D3D12_RESOURCE_STATE_RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    default: return VK_IMAGE_LAYOUT_GENERAL;
  }
}

}  // namespace Brask::D3d12Impl
