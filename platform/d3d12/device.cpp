/*
 * Implements a D3D12 device, its child objects and its queues over one Vulkan device. Children
 * keep the device alive and, when destroyed, leave their Vulkan handles with it until the work
 * issued so far has finished. A command list translates calls into a Vulkan command buffer as they
 * arrive and tracks resource states and layouts at that moment, so lists must be recorded in the
 * order they will run. A queue stamps each submission with a device serial, which a timeline
 * semaphore reports back. Broken API rules are logged as messages on the device.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_set>

#include <malloc.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// With the address sanitizer on, these mark arena bytes as forbidden or usable again, so a stale
// pointer into a rewound arena is caught.
#define KVO_ASAN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KVO_ASAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the arguments are still evaluated and then dropped, which keeps variables
// used only here from causing warnings.
#define KVO_ASAN_POISON(p, n) ((void)(p), (void)(n))
#define KVO_ASAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "platform/d3d12/internal.h"
#include "platform/d3d12/shader_blob.h"
#include "platform/d3d12/stand_in.h"
#include "platform/win32/events.h"

namespace Brask::D3d12Impl {

class Device;
class RootSignature;
class PipelineState;

// Rounds up to a multiple of a, which need not be a power of two; zero means no alignment. For
// example 70000 with 65536 gives 131072.
uint64_t align_up(uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

// ---------------------------------------------------------------- Device

class Device final : public ComObject<ID3D12Device2, ID3D12Device1, ID3D12Device, ID3D12Object> {
 public:
  explicit Device(std::unique_ptr<VkContext> vk) : vk_(std::move(vk)) {
    // The timeline starts at 0 and the first serial handed out is 1, so a serial of 0 reads as
    // long finished. That is the starting value of an allocator's and a resource's last use.
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    vkCreateSemaphore(vk_->device, &info, nullptr, &timeline_);
    // This pool serves the copies that queue_present records, whose command buffers are freed one
    // by one.
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = vk_->family;
    vkCreateCommandPool(vk_->device, &pool, nullptr, &internal_pool_);
  }

  VkContext& vk() { return *vk_; }

  void message(std::string text) {
    std::lock_guard lock(messages_mutex_);
    messages_.push_back(std::move(text));
  }
  // Returns a copy, so the caller can walk the messages while other threads add more.
  std::vector<std::string> messages() {
    std::lock_guard lock(messages_mutex_);
    return messages_;
  }
  void clear_messages() {
    std::lock_guard lock(messages_mutex_);
    messages_.clear();
  }

  bool removed() const { return removed_.load() != S_OK; }
  void remove(HRESULT reason) {
    // The reason is stored before the waiters wake: a woken thread that asks a fence for its value
    // must already see the removed device.
    removed_ = reason;
    fire_all_waiters();
  }

  // Submission: one Vulkan queue for every D3D12 queue, in call order.
  std::mutex& submit_mutex() { return submit_mutex_; }
  VkSemaphore timeline() { return timeline_; }
  // Counts up across every queue of the device. The number returned goes into one Work, whose
  // submission signals the timeline with it.
  uint64_t next_serial() { return ++issued_; }
  uint64_t completed_serial() {
    uint64_t v = 0;
    vkGetSemaphoreCounterValue(vk_->device, timeline_, &v);
    return v;
  }
  uint64_t issued_serial() const { return issued_; }
  VkCommandPool internal_pool() { return internal_pool_; }

  // Objects released while the GPU may still use them wait for their serial.
  void defer(std::function<void()> destroy) {
    // The serial is read under the lock, so entries go in with rising serials; collect depends on
    // this, as it stops at the first entry that is not due. The latest issued serial is used
    // rather than the object's own last use, which may wait longer than needed but needs no
    // tracking.
    std::lock_guard lock(graveyard_mutex_);
    graveyard_.push_back({issued_.load(), std::move(destroy)});
  }
  // everything: at teardown, when the device has run or dropped all its work.
  void collect(bool everything = false) {
    uint64_t done = everything ? UINT64_MAX : completed_serial();
    // Due entries are moved out under the lock and run after it is released. They take other
    // locks, such as the submit mutex, and must not do so while holding this one.
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(graveyard_mutex_);
      while (!graveyard_.empty() && graveyard_.front().first <= done) {
        ready.push_back(std::move(graveyard_.front().second));
        graveyard_.pop_front();
      }
    }
    for (auto& f : ready) f();
  }

  // Fence waits: a watcher thread sets the events of reached values.
  struct Waiter {
    VkSemaphore semaphore;
    uint64_t value;
    HANDLE event;
  };
  void add_waiter(Waiter waiter) {
    {
      // The watcher thread is started by the first waiter, so a device whose fences are never
      // waited on through events has no extra thread.
      std::lock_guard lock(waiters_mutex_);
      waiters_.push_back(waiter);
      if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    }
    waiters_changed_.notify_all();
  }
  // The watcher may still be waiting on a released fence's semaphore, so
  // semaphores go only with the device, after the watcher has stopped.
  void retire_semaphore(VkSemaphore s) {
    std::lock_guard lock(waiters_mutex_);
    // The handle is parked for the destructor to destroy. Waiters on it are removed without
    // setting their events.
    retired_semaphores_.push_back(s);
    for (auto it = waiters_.begin(); it != waiters_.end();) it = it->semaphore == s ? waiters_.erase(it) : it + 1;
  }
  void fire_all_waiters() {
    std::vector<Waiter> all;
    {
      std::lock_guard lock(waiters_mutex_);
      // Swapping the list out empties it in one step, so each event is set once here and the
      // watcher finds nothing left to set.
      all.swap(waiters_);
    }
    for (auto& w : all) Platform::SetEvent(w.event);
  }

  // Registry of address ranges: GPU virtual addresses and descriptor handles.
  struct Range {
    // The owner is untyped and the table tells what it is: a Resource in gpu_addresses, a
    // DescriptorHeap in the two descriptor tables. Whoever looks one up casts accordingly.
    uint64_t size;
    void* owner;
  };
  uint64_t reserve_addresses(uint64_t size, void* owner, std::map<uint64_t, Range>& table) {
    std::lock_guard lock(ranges_mutex_);
    // One counter feeds all the tables, so a value from one cannot fall into a range of another.
    // Bases are multiples of 65536, start at 65536 and are not handed out again. A 100-byte range
    // at 0x10000 moves the counter to 0x20000, and a size of 0 still uses up a step. No base is 0,
    // which leaves 0 free to mean "none".
    uint64_t base = next_address_;
    next_address_ = align_up(next_address_ + std::max<uint64_t>(size, 1), 65536);
    table[base] = Range{size, owner};
    return base;
  }
  void release_addresses(uint64_t base, std::map<uint64_t, Range>& table) {
    std::lock_guard lock(ranges_mutex_);
    table.erase(base);
    // Raised for descriptor ranges too. That only costs a cached buffer lookup another search.
    ++address_generation_;
  }
  // Raised whenever a list changes a resource's tracked state: checks made against the old states are stale.
  void states_changed() { state_epoch_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t state_epoch() const { return state_epoch_.load(std::memory_order_relaxed); }
  // Raised whenever a range goes: a lookup remembered at an older value may name a released owner.
  uint64_t address_generation() const { return address_generation_.load(std::memory_order_acquire); }
  void* find_owner(uint64_t address, std::map<uint64_t, Range>& table, uint64_t* base_out) {
    std::lock_guard lock(ranges_mutex_);
    // Finds the first range that starts after the address and steps back one, which gives the only
    // range that could hold it. With ranges at 0x10000 and 0x20000, address 0x10040 stops at the
    // second and steps back to the first. The size check then rejects addresses in the unused tail
    // between ranges.
    auto it = table.upper_bound(address);
    if (it == table.begin()) return nullptr;
    --it;
    if (address >= it->first + it->second.size) return nullptr;
    if (base_out) *base_out = it->first;
    return it->second.owner;
  }
  // Buffers by GPU virtual address; textures are not entered.
  std::map<uint64_t, Range> gpu_addresses;
  // Every descriptor heap by its CPU handle range.
  std::map<uint64_t, Range> cpu_descriptors;

  // Live resources by id, so that a list naming a released one is caught at
  // execution instead of reaching freed Vulkan objects.
  uint64_t register_resource() {
    std::lock_guard lock(live_mutex_);
    // Ids are not reused, unlike addresses: a new resource at a released one's address still has
    // another id, so an old list cannot mistake it for the one it recorded.
    uint64_t id = ++last_resource_id_;
    live_resources_.insert(id);
    return id;
  }
  void unregister_resource(uint64_t id) {
    std::lock_guard lock(live_mutex_);
    live_resources_.erase(id);
  }
  // Under one lock: a list names a hundred resources or so.
  template <typename Used>
  bool all_live(const Used& used) {
    // Looks at the ids alone and leaves the pointers beside them untouched, since those may
    // already be dangling.
    std::lock_guard lock(live_mutex_);
    for (const auto& u : used)
      if (live_resources_.count(u.first) == 0) return false;
    return true;
  }
  // Shader-visible heaps by their GPU handle range.
  std::map<uint64_t, Range> gpu_descriptors;

  // ID3D12Device
  HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) override;
  HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) override;
  HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** state) override;
  HRESULT CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                            ID3D12PipelineState* initial_state, REFIID riid, void** list) override;
  HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
  HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) override;
  UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) override { return kDescriptorIncrement; }
  HRESULT CreateRootSignature(UINT node_mask, const void* blob, SIZE_T size, REFIID riid, void** root_signature) override;
  void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  HRESULT GetDeviceRemovedReason() override { return removed_.load(); }
  D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visible_mask, UINT count, const D3D12_RESOURCE_DESC* descs) override;
  HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap_properties, D3D12_HEAP_FLAGS heap_flags, const D3D12_RESOURCE_DESC* desc,
                                  D3D12_RESOURCE_STATES initial_state, const D3D12_CLEAR_VALUE* clear_value, REFIID riid, void** resource) override;
  HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) override;
  HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 heap_offset, const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initial_state,
                               const D3D12_CLEAR_VALUE* clear_value, REFIID riid, void** resource) override;
  HRESULT CreateFence(UINT64 initial_value, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) override;
  void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first_subresource, UINT num_subresources, UINT64 base_offset,
                             D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* num_rows, UINT64* row_size_in_bytes, UINT64* total_bytes) override;

  // The distance between handle values, not the size of a stored descriptor. Handles are plain
  // numbers that a heap turns back into a slot index.
  static constexpr UINT kDescriptorIncrement = 32;

  Descriptor* descriptor_at_cpu(SIZE_T ptr, D3D12_DESCRIPTOR_HEAP_TYPE type, const char* call);

 protected:
  ~Device() override {
    {
      // The flag is set under the waiters' lock, so the watcher cannot test it and then go to
      // sleep after the notification has passed.
      std::lock_guard lock(waiters_mutex_);
      stop_ = true;
    }
    waiters_changed_.notify_all();
    // The order matters from here. The watcher may be waiting on a retired semaphore, so it stops
    // first. The deferred calls need the internal pool and the Vulkan device, so they run before
    // either is destroyed, and only after the GPU is idle.
    if (watcher_.joinable()) watcher_.join();
    vkDeviceWaitIdle(vk_->device);
    collect(true);
    for (VkSemaphore s : retired_semaphores_) vkDestroySemaphore(vk_->device, s, nullptr);
    vkDestroyCommandPool(vk_->device, internal_pool_, nullptr);
    vkDestroySemaphore(vk_->device, timeline_, nullptr);
    destroy_vk_context(*vk_);
  }

 private:
  void watch() {
    std::unique_lock lock(waiters_mutex_);
    while (!stop_) {
      if (waiters_.empty()) {
        waiters_changed_.wait(lock);
        continue;
      }
      // Works on a copy with the lock released, so adding a waiter does not have to sit out the
      // wait below.
      std::vector<Waiter> pending = waiters_;
      lock.unlock();
      std::vector<VkSemaphore> semaphores;
      std::vector<uint64_t> values;
      for (auto& w : pending) {
        semaphores.push_back(w.semaphore);
        values.push_back(w.value);
      }
      VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      // Any one of the values wakes the thread. The flag makes the wait an "or" over the
      // semaphores instead of an "and".
      info.flags = VK_SEMAPHORE_WAIT_ANY_BIT;
      info.semaphoreCount = static_cast<uint32_t>(semaphores.size());
      info.pSemaphores = semaphores.data();
      info.pValues = values.data();
      // The wait ends after 2 ms even if nothing was reached. A waiter added meanwhile is not part
      // of this wait, nor does it see the stop flag, so the time limit bounds how late both are
      // noticed.
      vkWaitSemaphores(vk_->device, &info, 2'000'000);
      lock.lock();
      // Goes over the list as it is now, not the copy: entries may have been added or dropped
      // during the wait. Each is judged by its semaphore's current value, whatever ended the wait.
      for (auto it = waiters_.begin(); it != waiters_.end();) {
        uint64_t v = 0;
        vkGetSemaphoreCounterValue(vk_->device, it->semaphore, &v);
        if (v >= it->value) {
          Platform::SetEvent(it->event);
          it = waiters_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  std::unique_ptr<VkContext> vk_;
  std::mutex messages_mutex_;
  std::vector<std::string> messages_;
  // S_OK while the device works; any other value is the reason for its removal.
  std::atomic<HRESULT> removed_{S_OK};
  // Guards the one Vulkan queue that all D3D12 queues share, and the allocating and freeing of
  // command buffers in the internal pool.
  std::mutex submit_mutex_;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  VkCommandPool internal_pool_ = VK_NULL_HANDLE;
  std::atomic<uint64_t> issued_{0};
  std::mutex graveyard_mutex_;
  std::mutex live_mutex_;
  uint64_t last_resource_id_ = 0;
  std::unordered_set<uint64_t> live_resources_;
  // Pending destructions with the serial each waits for, oldest first.
  std::deque<std::pair<uint64_t, std::function<void()>>> graveyard_;
  std::mutex waiters_mutex_;
  std::condition_variable waiters_changed_;
  // Fence values with the events to set for them. Guarded, like the retired semaphores and the
  // stop flag, by waiters_mutex_.
  std::vector<Waiter> waiters_;
  std::vector<VkSemaphore> retired_semaphores_;
  std::thread watcher_;
  bool stop_ = false;
  std::mutex ranges_mutex_;
  std::atomic<uint64_t> address_generation_{0};
  std::atomic<uint64_t> state_epoch_{0};
  uint64_t next_address_ = 0x10000;
};

// Device children keep their device alive, as D3D12's do.
template <typename I, typename... Bases>
class Child : public ComObject<I, Bases...> {
 public:
  // The device is referenced for as long as the child exists, so a child's methods can use it
  // without a check.
  explicit Child(Device* device) : device_(device) { device_->AddRef(); }
  HRESULT GetDevice(REFIID riid, void** out) override { return device_->QueryInterface(riid, out); }
  Device* device() const { return device_; }

 protected:
  // Runs after the derived destructor, which still needs the device to defer its Vulkan handles.
  // Releasing the last child may destroy the device here.
  ~Child() override { device_->Release(); }
  Device* device_;
};

// Turns the optional result into a plain HRESULT, so that creation calls can test it in the
// condition of an if. S_OK means no failure was asked for.
HRESULT fail_with(const char* function) {
  if (auto hr = D3d12StandIn::injected_failure(function)) return *hr;
  return S_OK;
}

// ---------------------------------------------------------------- Heap, Resource

class Heap final : public Child<ID3D12Heap, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  // Takes over the memory object, which the destructor later hands to the deferred list.
  Heap(Device* device, const D3D12_HEAP_DESC& desc, VkDeviceMemory memory) : Child(device), desc_(desc), memory_(memory) {
    // Vulkan maps a memory object once; placed buffers share this mapping.
    if (vkMapMemory(device->vk().device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped_) != VK_SUCCESS) mapped_ = nullptr;
  }
  D3D12_HEAP_DESC GetDesc() override { return desc_; }
  VkDeviceMemory memory() const { return memory_; }
  uint8_t* mapped() const { return static_cast<uint8_t*>(mapped_); }

 protected:
  ~Heap() override {
    // Copied to locals because the deferred call runs after this object is gone. Freeing Vulkan
    // memory also ends its mapping, so there is no unmap.
    VkDevice d = device_->vk().device;
    VkDeviceMemory m = memory_;
    device_->defer([d, m] { vkFreeMemory(d, m, nullptr); });
  }

 private:
  D3D12_HEAP_DESC desc_;
  VkDeviceMemory memory_;
  void* mapped_ = nullptr;
};

class Resource final : public Child<ID3D12Resource, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  // Only registers the resource. The Vulkan objects come from init, whose failure the creator
  // answers with Release; the destructor copes with a half-built resource because unset handles
  // stay null.
  Resource(Device* device, const D3D12_RESOURCE_DESC& desc, D3D12_HEAP_TYPE heap_type)
      : Child(device), desc_(desc), heap_type_(heap_type), id_(device->register_resource()) {}

  HRESULT init(Heap* heap, uint64_t offset, D3D12_RESOURCE_STATES state) {
    VkDevice d = device_->vk().device;
    state_ = state;
    VkMemoryRequirements req{};
    if (is_buffer()) {
      VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = std::max<uint64_t>(desc_.Width, 1);
      // A D3D12 buffer does not announce its later uses, so the Vulkan buffer is made for all the
      // kinds this code binds or copies.
      info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
      if (vkCreateBuffer(d, &info, nullptr, &buffer_) != VK_SUCCESS) return E_OUTOFMEMORY;
      vkGetBufferMemoryRequirements(d, buffer_, &req);
    } else {
      VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      info.imageType = VK_IMAGE_TYPE_2D;
      info.format = vk_format(desc_.Format);
      info.extent = {static_cast<uint32_t>(desc_.Width), desc_.Height, 1};
      info.mipLevels = 1;
      info.arrayLayers = 1;
      // Vulkan's sample flags have the value of the count they stand for, so 1 and 4 convert
      // directly.
      info.samples = static_cast<VkSampleCountFlagBits>(desc_.SampleDesc.Count);
      info.tiling = VK_IMAGE_TILING_OPTIMAL;
      info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
      // Being sampled is the default in D3D12 and has to be denied, while the two target uses have
      // to be allowed.
      if (!(desc_.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE)) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
      if (desc_.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      if (desc_.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      if (vkCreateImage(d, &info, nullptr, &image_) != VK_SUCCESS) return E_OUTOFMEMORY;
      vkGetImageMemoryRequirements(d, image_, &req);
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (heap != nullptr) {
      // The heap is referenced before the size check, so that an early return still leaves the
      // destructor a matching reference to release.
      heap_ = heap;
      heap_->AddRef();
      memory = heap->memory();
      // Compares with the size Vulkan asks for, which may differ from the size that
      // allocation_info computed for the caller's own check.
      if (offset + req.size > heap->GetDesc().SizeInBytes) return E_INVALIDARG;
    } else {
      // A committed resource gets a memory object of its own, exactly as large as required and
      // bound at offset 0.
      VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      alloc.allocationSize = req.size;
      alloc.memoryTypeIndex = device_->vk().memory_type;
      if (vkAllocateMemory(d, &alloc, nullptr, &own_memory_) != VK_SUCCESS) return E_OUTOFMEMORY;
      memory = own_memory_;
      offset = 0;
    }
    if (is_buffer()) {
      vkBindBufferMemory(d, buffer_, memory, offset);
      if (heap != nullptr) {
        // The heap's memory is already mapped, so a placed buffer points into that mapping at its
        // own offset.
        mapped_ = heap->mapped() ? heap->mapped() + offset : nullptr;
      } else if (vkMapMemory(d, memory, 0, req.size, 0, &mapped_) != VK_SUCCESS) {
        // Creation still succeeds then; a later Map is refused because there is no pointer.
        mapped_ = nullptr;
      }
      // Done last among the steps that can fail, so an address in the table leads to a buffer with
      // bound memory. The range has the requested width, not Vulkan's padded size.
      gpu_address_ = device_->reserve_addresses(desc_.Width, this, device_->gpu_addresses);
    } else {
      vkBindImageMemory(d, image_, memory, offset);
    }
    return S_OK;
  }

  // The buffer has been mapped since init, so this hands out the same pointer each time and counts
  // the calls. The range argument is ignored, and a null data pointer still counts as a mapping.
  HRESULT Map(UINT subresource, const D3D12_RANGE*, void** data) override {
    if (!is_buffer() || subresource != 0 || heap_type_ == D3D12_HEAP_TYPE_DEFAULT || mapped_ == nullptr) {
      device_->message("Map: resource is not a CPU-visible buffer");
      return E_INVALIDARG;
    }
    ++map_count_;
    if (data) *data = mapped_;
    return S_OK;
  }
  void Unmap(UINT, const D3D12_RANGE*) override {
    if (map_count_ == 0) {
      device_->message("Unmap: resource is not mapped");
      return;
    }
    // The memory stays mapped, and pointers from an earlier Map go on pointing at it. Only the
    // count changes, to catch an Unmap too many.
    --map_count_;
  }
  D3D12_RESOURCE_DESC GetDesc() override { return desc_; }
  const D3D12_RESOURCE_DESC& desc() const { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() override { return is_buffer() ? gpu_address_ : 0; }

  bool is_buffer() const { return desc_.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  bool is_depth() const { return is_depth_format(desc_.Format); }
  VkBuffer buffer() const { return buffer_; }
  VkImage image() const { return image_; }
  void* mapped() const { return mapped_; }
  uint64_t gpu_address() const { return gpu_address_; }
  VkImageAspectFlags aspects() const {
    return is_depth() ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  }

  // Views are made once per format and aspect and kept until the resource is destroyed.
  // Descriptors copy the raw handle and need no count of their own.
  VkImageView view(VkFormat format, VkImageAspectFlags aspect) {
    std::lock_guard lock(views_mutex_);
    ViewKey key{format, aspect};
    auto it = views_.find(key);
    if (it != views_.end()) return it->second;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image_;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    vkCreateImageView(device_->vk().device, &info, nullptr, &view);
    views_[key] = view;
    return view;
  }

  // Record-time tracking: the state D3D12 would track, and the image layout.
  D3D12_RESOURCE_STATES state_ = D3D12_RESOURCE_STATE_COMMON;
  // The layout the image will be in once everything recorded so far has run, not the one it has on
  // the GPU now. Each barrier takes its old layout from here.
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  // Marks a swap chain buffer, which may be released in flight without a message.
  bool swap_buffer_ = false;
  // The serial of the last submitted work that uses the resource.
  std::atomic<uint64_t> last_use_{0};
  uint64_t id() const { return id_; }
  // The recording that last listed the resource as used, so that a draw adds
  // it once without a lookup.
  const void* used_by_ = nullptr;
  // Works together with used_by_: both must match for a resource to count as already listed.
  uint64_t used_in_ = 0;

 protected:
  ~Resource() override {
    // Comes first, so that from now on a queue refuses lists that name this resource.
    device_->unregister_resource(id_);
    // The debug layer's OBJECT_DELETED_WHILE_STILL_IN_USE; the Vulkan objects
    // still wait for the GPU below, so the stand-in itself stays sound.
    if (!swap_buffer_ && !device_->removed() && last_use_.load() > device_->completed_serial()) {
      device_->message("ID3D12Resource::Release: the resource is released while GPU work that uses it is still in flight");
    }
    VkDevice d = device_->vk().device;
    if (gpu_address_ != 0) device_->release_addresses(gpu_address_, device_->gpu_addresses);
    VkBuffer b = buffer_;
    VkImage i = image_;
    VkDeviceMemory m = own_memory_;
    // The views are copied along with the handles, as the map itself goes with the object.
    auto views = views_;
    Heap* heap = heap_;
    // Views go before the image and the image or buffer before its memory, so nothing is destroyed
    // while something still depends on it.
    device_->defer([d, b, i, m, views] {
      for (auto& [k, v] : views) vkDestroyImageView(d, v, nullptr);
      if (b != VK_NULL_HANDLE) vkDestroyBuffer(d, b, nullptr);
      if (i != VK_NULL_HANDLE) vkDestroyImage(d, i, nullptr);
      if (m != VK_NULL_HANDLE) vkFreeMemory(d, m, nullptr);
    });
    // The heap is released after the deferral above. If this was its last reference, its own
    // memory is queued behind this resource's buffer or image and so is freed later.
    if (heap) heap->Release();
  }

 private:
  D3D12_RESOURCE_DESC desc_;
  D3D12_HEAP_TYPE heap_type_;
  uint64_t id_;
  // Set for a placed resource only, which then has no memory of its own.
  Heap* heap_ = nullptr;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  // Set for a committed resource only.
  VkDeviceMemory own_memory_ = VK_NULL_HANDLE;
  // For a buffer, the address of its first byte; null if mapping failed, and for textures.
  void* mapped_ = nullptr;
  uint64_t gpu_address_ = 0;
  unsigned map_count_ = 0;
  std::mutex views_mutex_;
  std::map<ViewKey, VkImageView> views_;
};

// A plain cast without a check: null stays null, and the pointer must come from this
// implementation.
Resource* as_resource(ID3D12Resource* r) { return static_cast<Resource*>(r); }

// Draws the line of what is supported, and the rest of the code counts on it: one mip, one slice,
// one or four samples, and two texture formats. Later size arithmetic is free of overflow because
// a side is at most 16384.
bool valid_resource_desc(const D3D12_RESOURCE_DESC& d) {
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    return d.Width > 0 && d.Height == 1 && d.Format == DXGI_FORMAT_UNKNOWN && d.Layout == D3D12_TEXTURE_LAYOUT_ROW_MAJOR &&
           d.SampleDesc.Count == 1;
  }
  if (d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D) return false;
  if (d.Width == 0 || d.Height == 0 || d.Width > 16384 || d.Height > 16384) return false;
  // Mip counts 0 and 1 both pass, and init makes one mip for either.
  if (d.DepthOrArraySize != 1 || d.MipLevels > 1) return false;
  if (d.Format != DXGI_FORMAT_R8G8B8A8_UNORM && d.Format != DXGI_FORMAT_D32_FLOAT_S8X24_UINT) return false;
  if (d.SampleDesc.Count != 1 && d.SampleDesc.Count != 4) return false;
  if (d.SampleDesc.Quality != 0) return false;
  // A depth format needs the depth flag, and the next line keeps one texture from being a colour
  // and a depth target at once.
  if (is_depth_format(d.Format) && !(d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) return false;
  if ((d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) && (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) return false;
  return true;
}

D3D12_RESOURCE_ALLOCATION_INFO allocation_info(const D3D12_RESOURCE_DESC& d) {
  // The largest 64-bit number marks a description that has no valid size; callers compare with it
  // instead of checking a separate flag.
  if (!valid_resource_desc(d)) return {std::numeric_limits<UINT64>::max(), 0};
  // A buffer takes whole 64 KiB steps: 70000 bytes become 131072.
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) return {align_up(d.Width, 65536), 65536};
  // A 100 by 100 RGBA8 texture has 40000 bytes. At the default alignment it takes 65536, at the
  // small one of 4096 it takes 40960.
  uint64_t bytes = d.Width * d.Height * format_bytes(d.Format) * d.SampleDesc.Count;
  bool target = (d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
  uint64_t alignment = d.SampleDesc.Count > 1 ? D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT : D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  // The small alignment is granted only when asked for, to a non-target
  // single-sample texture whose memory fits 64 KiB.
  if (d.Alignment == D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT && !target && d.SampleDesc.Count == 1 && bytes <= 65536) {
    alignment = D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT;
  }
  return {align_up(bytes, alignment), alignment};
}

D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count, const D3D12_RESOURCE_DESC* descs) {
  D3D12_RESOURCE_ALLOCATION_INFO total{0, 0};
  for (UINT i = 0; i < count; ++i) {
    auto info = allocation_info(descs[i]);
    // One bad description spoils the whole answer, as a partial total would look like a usable
    // size.
    if (info.SizeInBytes == std::numeric_limits<UINT64>::max()) return info;
    total.Alignment = std::max(total.Alignment, info.Alignment);
    // Lays the resources out one after another, each moved up to its own alignment. Buffers of 100
    // and 70000 bytes take 65536 and 131072, together 196608.
    total.SizeInBytes = align_up(total.SizeInBytes, info.Alignment) + info.SizeInBytes;
  }
  return total;
}

void Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT num, UINT64 base_offset,
                                   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* num_rows, UINT64* row_size,
                                   UINT64* total_bytes) {
  bool ok = desc != nullptr && valid_resource_desc(*desc) && first == 0 && num <= 1;
  if (!ok) {
    // Filling with 0xff sets each field to its largest value, D3D12's sign for an invalid
    // description, since the method returns nothing.
    if (layouts && num > 0) std::memset(layouts, 0xff, sizeof(*layouts) * num);
    if (num_rows && num > 0) std::memset(num_rows, 0xff, sizeof(*num_rows) * num);
    if (row_size && num > 0) std::memset(row_size, 0xff, sizeof(*row_size) * num);
    if (total_bytes) *total_bytes = std::numeric_limits<UINT64>::max();
    return;
  }
  if (num == 0) {
    if (total_bytes) *total_bytes = 0;
    return;
  }
  // For a 100 by 50 RGBA8 texture the row has 400 bytes and the pitch is rounded up to 512. The
  // total is 49 full pitches plus one bare row, 25488 bytes.
  uint64_t row = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? desc->Width : desc->Width * format_bytes(desc->Format);
  uint32_t pitch = static_cast<uint32_t>(align_up(row, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT));
  uint32_t height = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER ? 1 : desc->Height;
  // Only the reported offset moves up to the placement alignment: a base of 100 is reported as
  // 512.
  uint64_t offset = align_up(base_offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
  if (layouts) {
    layouts[0].Offset = offset;
    layouts[0].Footprint = {desc->Format, static_cast<UINT>(desc->Width), height, 1, pitch};
  }
  if (num_rows) num_rows[0] = height;
  if (row_size) row_size[0] = row;
  // The last row needs only its own bytes, as D3D12 counts it.
  if (total_bytes) *total_bytes = uint64_t(pitch) * (height - 1) + row;
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS, const D3D12_RESOURCE_DESC* desc,
                                        D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  // Null on each path that creates nothing. The creation methods below begin the same way: clear
  // the result, try an injected failure, then check the arguments.
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateCommittedResource"); FAILED(hr)) return hr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (props == nullptr || desc == nullptr || !valid_resource_desc(*desc)) {
    message("CreateCommittedResource: invalid resource description");
    return E_INVALIDARG;
  }
  // Upload and readback resources have one legal starting state each. The copy checks rely on it,
  // because an upload buffer is accepted as a source through its GENERIC_READ bits.
  if (props->Type == D3D12_HEAP_TYPE_UPLOAD && state != D3D12_RESOURCE_STATE_GENERIC_READ) {
    message("CreateCommittedResource: upload heap resources must start in GENERIC_READ");
    return E_INVALIDARG;
  }
  if (props->Type == D3D12_HEAP_TYPE_READBACK && state != D3D12_RESOURCE_STATE_COPY_DEST) {
    message("CreateCommittedResource: readback heap resources must start in COPY_DEST");
    return E_INVALIDARG;
  }
  if (props->Type != D3D12_HEAP_TYPE_DEFAULT && desc->Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) {
    message("CreateCommittedResource: textures live in the default heap");
    return E_INVALIDARG;
  }
  // Without an output pointer the call is a pure check of the arguments: all have passed, and
  // nothing is created.
  if (out == nullptr) return S_FALSE;
  auto* r = new Resource(this, *desc, props->Type);
  if (HRESULT hr = r->init(nullptr, 0, state); FAILED(hr)) {
    // The resource holds its first reference from construction, so a single Release removes it
    // together with whatever init had managed to create.
    r->Release();
    return hr;
  }
  return hand_out(r, riid, out);
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateHeap"); FAILED(hr)) return hr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // An alignment of 0 means the default. The other two accepted values are the ordinary and the
  // multisample placement alignment.
  if (desc == nullptr || desc->SizeInBytes == 0 ||
      (desc->Alignment != 0 && desc->Alignment != 65536 && desc->Alignment != D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT)) {
    message("CreateHeap: invalid heap description");
    return E_INVALIDARG;
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = desc->SizeInBytes;
  alloc.memoryTypeIndex = vk_->memory_type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (vkAllocateMemory(vk_->device, &alloc, nullptr, &memory) != VK_SUCCESS) return E_OUTOFMEMORY;
  // The new heap owns the memory from here on, so no separate cleanup is needed for it.
  return hand_out(new Heap(this, *desc, memory), riid, out);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heap_in, UINT64 offset, const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                     const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreatePlacedResource"); FAILED(hr)) return hr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* heap = static_cast<Heap*>(heap_in);
  if (heap == nullptr || desc == nullptr || !valid_resource_desc(*desc)) {
    message("CreatePlacedResource: invalid arguments");
    return E_INVALIDARG;
  }
  D3D12_HEAP_FLAGS flags = heap->GetDesc().Flags;
  bool target = (desc->Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
  bool is_buffer = desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER;
  // Resources fall into three kinds: buffers, render or depth targets, and other textures. Each
  // has its own deny flag, and a target flag on a buffer plays no part.
  if ((is_buffer && (flags & D3D12_HEAP_FLAG_DENY_BUFFERS)) || (!is_buffer && target && (flags & D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES)) ||
      (!is_buffer && !target && (flags & D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES))) {
    message("CreatePlacedResource: the heap's flags deny this kind of resource");
    return E_INVALIDARG;
  }
  auto info = allocation_info(*desc);
  // The alignment cannot be 0 here, because the description has been found valid above. For a
  // default texture, offset 65536 passes and 4096 does not.
  if (offset % info.Alignment != 0) {
    message("CreatePlacedResource: heap offset " + std::to_string(offset) + " is not a multiple of the resource alignment " +
            std::to_string(info.Alignment));
    return E_INVALIDARG;
  }
  if (offset + info.SizeInBytes > heap->GetDesc().SizeInBytes) {
    message("CreatePlacedResource: the resource does not fit in the heap");
    return E_INVALIDARG;
  }
  // The heap's type goes along, since Map decides by it whether the buffer is visible to the CPU.
  auto* r = new Resource(this, *desc, heap->GetDesc().Properties.Type);
  if (HRESULT hr = r->init(heap, offset, state); FAILED(hr)) {
    r->Release();
    return hr;
  }
  return hand_out(r, riid, out);
}

// ---------------------------------------------------------------- Descriptor heaps

class DescriptorHeap final : public Child<ID3D12DescriptorHeap, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  // The slots are sized once and not resized, so a pointer to a slot stays good for the heap's
  // life. Command lists and the view methods depend on that.
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc) : Child(device), desc_(desc), slots_(desc.NumDescriptors) {
    uint64_t bytes = uint64_t(desc.NumDescriptors) * Device::kDescriptorIncrement;
    cpu_ = device->reserve_addresses(bytes, this, device->cpu_descriptors);
    // The second range names the same slots. For a heap that is not shader-visible it stays 0,
    // which at() takes as "no such handle".
    if (desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) gpu_ = device->reserve_addresses(bytes, this, device->gpu_descriptors);
  }
  D3D12_DESCRIPTOR_HEAP_DESC GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() override { return {static_cast<SIZE_T>(cpu_)}; }
  D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() override {
    if (gpu_ == 0) device_->message("GetGPUDescriptorHandleForHeapStart: the heap is not shader-visible");
    return {gpu_};
  }
  Descriptor* at_cpu(uint64_t ptr) { return at(ptr, cpu_); }
  Descriptor* at_gpu(uint64_t ptr) { return at(ptr, gpu_); }
  uint64_t gpu_start() const { return gpu_; }

 protected:
  ~DescriptorHeap() override {
    device_->release_addresses(cpu_, device_->cpu_descriptors);
    if (gpu_ != 0) device_->release_addresses(gpu_, device_->gpu_descriptors);
  }

 private:
  Descriptor* at(uint64_t ptr, uint64_t base) {
    // A handle that lies between two slots is refused instead of rounded. With base 0x20000,
    // handle 0x20060 is 96 bytes in and gives slot 3, while 0x20050 gives null.
    if (base == 0 || ptr < base || (ptr - base) % Device::kDescriptorIncrement != 0) return nullptr;
    uint64_t index = (ptr - base) / Device::kDescriptorIncrement;
    if (index >= slots_.size()) return nullptr;
    return &slots_[index];
  }
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  uint64_t cpu_ = 0;
  uint64_t gpu_ = 0;
  std::vector<Descriptor> slots_;
};

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateDescriptorHeap"); FAILED(hr)) return hr;
  if (desc == nullptr || desc->NumDescriptors == 0 || desc->Type > D3D12_DESCRIPTOR_HEAP_TYPE_DSV) return E_INVALIDARG;
  // Shader visibility is reserved for heaps that shaders can read through a table; target views
  // are bound from the CPU side.
  if ((desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) &&
      (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV || desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV)) {
    message("CreateDescriptorHeap: RTV and DSV heaps cannot be shader-visible");
    return E_INVALIDARG;
  }
  return hand_out(new DescriptorHeap(this, *desc), riid, out);
}

Descriptor* Device::descriptor_at_cpu(SIZE_T ptr, D3D12_DESCRIPTOR_HEAP_TYPE type, const char* call) {
  // Two steps: the device finds the heap that covers the handle, then the heap finds the slot. A
  // handle into the wrong type of heap is refused as well. The message starts with the caller's
  // name.
  auto* heap = static_cast<DescriptorHeap*>(find_owner(ptr, cpu_descriptors, nullptr));
  Descriptor* d = heap ? heap->at_cpu(ptr) : nullptr;
  if (d == nullptr) {
    message(std::string(call) + ": descriptor handle is outside every descriptor heap");
    return nullptr;
  }
  if (heap->GetDesc().Type != type) {
    message(std::string(call) + ": descriptor handle is in a heap of another type");
    return nullptr;
  }
  return d;
}

void Device::CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor* d = descriptor_at_cpu(dest.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, "CreateRenderTargetView");
  auto* r = as_resource(resource);
  // With a bad handle there is no slot to write. With a good handle and a bad resource the slot is
  // cleared instead, so that later use finds an empty descriptor rather than the previous view.
  if (d == nullptr) return;
  if (r == nullptr || r->is_buffer() || !(r->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)) {
    message("CreateRenderTargetView: the resource does not allow render targets");
    *d = Descriptor{};
    return;
  }
  bool ms = r->GetDesc().SampleDesc.Count > 1;
  // A multisampled resource needs the multisample dimension and a single-sampled one the plain
  // dimension. A null description passes and takes everything from the resource.
  if (desc != nullptr && desc->ViewDimension != (ms ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D)) {
    message("CreateRenderTargetView: view dimension does not match the resource's sample count");
    *d = Descriptor{};
    return;
  }
  // No description, or format UNKNOWN, means the resource's own format.
  DXGI_FORMAT format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->GetDesc().Format;
  *d = Descriptor{Descriptor::Kind::Rtv, r, r->view(vk_format(format), VK_IMAGE_ASPECT_COLOR_BIT), format, r->GetDesc().SampleDesc.Count > 1};
}

void Device::CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor* d = descriptor_at_cpu(dest.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, "CreateDepthStencilView");
  auto* r = as_resource(resource);
  if (d == nullptr) return;
  // The view methods store a plain pointer in the slot and take no reference, so a descriptor does
  // not keep its resource alive.
  if (r == nullptr || r->is_buffer() || !(r->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) {
    message("CreateDepthStencilView: the resource does not allow depth-stencil");
    *d = Descriptor{};
    return;
  }
  bool ms = r->GetDesc().SampleDesc.Count > 1;
  if (desc != nullptr && desc->ViewDimension != (ms ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D)) {
    message("CreateDepthStencilView: view dimension does not match the resource's sample count");
    *d = Descriptor{};
    return;
  }
  // This D3D12 format is stored for the draw's comparison with the pipeline. The Vulkan view has
  // one fixed format covering both depth and stencil.
  DXGI_FORMAT format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->GetDesc().Format;
  *d = Descriptor{Descriptor::Kind::Dsv, r, r->view(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT),
                  format, r->GetDesc().SampleDesc.Count > 1};
}

void Device::CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor* d = descriptor_at_cpu(dest.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, "CreateShaderResourceView");
  auto* r = as_resource(resource);
  if (d == nullptr) return;
  if (r == nullptr || r->is_buffer()) {
    message("CreateShaderResourceView: only texture views are supported");
    *d = Descriptor{};
    return;
  }
  bool ms = r->GetDesc().SampleDesc.Count > 1;
  if (desc != nullptr) {
    D3D12_SRV_DIMENSION want = ms ? D3D12_SRV_DIMENSION_TEXTURE2DMS : D3D12_SRV_DIMENSION_TEXTURE2D;
    if (desc->ViewDimension != want) {
      message("CreateShaderResourceView: view dimension does not match the resource's sample count");
      *d = Descriptor{};
      return;
    }
  }
  DXGI_FORMAT format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->GetDesc().Format;
  // A view that a shader samples may name just one aspect of a depth-stencil image, so the stencil
  // half is left out.
  VkImageAspectFlags aspect = r->is_depth() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  // With a null description the format falls back to the resource's own, which fails this test: a
  // depth texture needs an explicit description.
  if (r->is_depth() && format != DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS) {
    message("CreateShaderResourceView: a depth-stencil texture is read through R32_FLOAT_X8X24_TYPELESS");
    *d = Descriptor{};
    return;
  }
  *d = Descriptor{Descriptor::Kind::Srv, r, r->view(vk_format(format), aspect), format, ms};
}

// ---------------------------------------------------------------- Fence

class Fence final : public Child<ID3D12Fence, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  // The D3D12 fence value is the counter of a Vulkan timeline semaphore, so signals need no
  // translation and the GPU raises the value itself.
  Fence(Device* device, uint64_t initial) : Child(device) {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = initial;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    vkCreateSemaphore(device->vk().device, &info, nullptr, &semaphore_);
    highest_.store(initial);
  }
  UINT64 GetCompletedValue() override {
    // On a removed device each fence reads as the largest value, which lets code that polls for
    // completion get through.
    if (device_->removed()) return std::numeric_limits<UINT64>::max();
    uint64_t v = 0;
    vkGetSemaphoreCounterValue(device_->vk().device, semaphore_, &v);
    return v;
  }
  HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) override {
    // Already reached, so the event is set at once and the watcher is left out of it.
    if (GetCompletedValue() >= value) {
      if (event) Platform::SetEvent(event);
      return S_OK;
    }
    if (event == nullptr) {
      // Without an event the call blocks until the value is reached.
      VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
      info.semaphoreCount = 1;
      info.pSemaphores = &semaphore_;
      info.pValues = &value;
      vkWaitSemaphores(device_->vk().device, &info, UINT64_MAX);
      return S_OK;
    }
    // If the value is reached between the test above and this call nothing is lost, as the watcher
    // compares the counter itself.
    device_->add_waiter({semaphore_, value, event});
    return S_OK;
  }
  VkSemaphore semaphore() const { return semaphore_; }
  // A timeline semaphore only moves forward, while D3D12 lets a queue signal the
  // value a fence already has (a flush at 0 does). Such a signal is already met
  // once earlier work completes, so it sends nothing to the semaphore.
  bool claim_signal(uint64_t value) {
    // Raises the highest claimed value, or refuses. At 5, a claim of 5 is refused, 7 is granted,
    // and 6 is refused after that. A failed exchange reloads the value just seen, so the loop
    // judges again by the newest state.
    uint64_t seen = highest_.load();
    while (value > seen) {
      if (highest_.compare_exchange_weak(seen, value)) return true;
    }
    return false;
  }

 protected:
  // The device keeps the semaphore until its own destruction.
  ~Fence() override { device_->retire_semaphore(semaphore_); }

 private:
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
  // The highest value claimed for a signal, which may be ahead of the value the GPU has reached.
  std::atomic<uint64_t> highest_{0};
};

HRESULT Device::CreateFence(UINT64 initial, D3D12_FENCE_FLAGS, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateFence"); FAILED(hr)) return hr;
  return hand_out(new Fence(this, initial), riid, out);
}

// ---------------------------------------------------------------- Command allocator

// A D3D12 allocator's Reset rewinds its memory; a Vulkan pool's reset frees each
// recorded command. Commands recorded on the pool are bump-allocated here, their
// frees do nothing, and the allocator's Reset rewinds the arena once the pool's
// reset has freed every one of them.
class CommandArena {
 public:
  // 64 MiB of address space per allocator. Without a reserve, pages take up memory only once they
  // are written, so a small list stays cheap.
  static constexpr size_t kReserve = size_t{64} << 20;
  CommandArena() {
    void* p = mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // If the mapping fails the arena stays unusable and allocate goes to the heap; recording works
    // either way.
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    usable_ = base_ != nullptr;
  }
  ~CommandArena() {
    if (base_) {
      // The marks are lifted before unmapping, because a later mapping may land on the same
      // addresses.
      KVO_ASAN_UNPOISON(base_, kReserve);
      munmap(base_, kReserve);
    }
  }
  // Copying is ruled out because the callbacks hold this object's address and the destructor
  // unmaps the range.
  CommandArena(const CommandArena&) = delete;
  CommandArena& operator=(const CommandArena&) = delete;

  VkAllocationCallbacks callbacks() {
    VkAllocationCallbacks cb{};
    // Vulkan passes this pointer back to each callback, so the arena has to outlive the pool
    // created with it.
    cb.pUserData = this;
    cb.pfnAllocation = [](void* self, size_t size, size_t align, VkSystemAllocationScope) {
      return static_cast<CommandArena*>(self)->allocate(size, align);
    };
    cb.pfnReallocation = [](void* self, void* old, size_t size, size_t align, VkSystemAllocationScope) {
      return static_cast<CommandArena*>(self)->reallocate(old, size, align);
    };
    cb.pfnFree = [](void* self, void* p) { static_cast<CommandArena*>(self)->release(p); };
    return cb;
  }
  // Only what is allocated while a list records is the arena's: the command
  // buffers themselves outlive every reset.
  void open(bool on) { open_ = on; }
  // After the pool's reset. An allocation still live then would outlive the
  // rewind: the arena is given up and the pool allocates from the heap.
  void rewind() {
    // Once given up, the arena stays so: usable_ is set in the constructor and nowhere else.
    // Blocks it still holds remain where they are.
    if (live_ != 0) usable_ = false;
    if (!usable_ || used_ == 0) return;
    // Everything handed out so far is marked forbidden, and allocate lifts the mark again piece by
    // piece.
    KVO_ASAN_POISON(base_, used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kHeader = 16;  // the block's size, for reallocation
  // Tells arena blocks from heap blocks by address. Both kinds can exist side by side, so release
  // and size_of ask this first.
  bool owns(const void* p) const { return base_ && p >= base_ && p < base_ + kReserve; }
  // The CPU device asks for empty arrays and takes a null answer for a failure.
  void* allocate(size_t size, size_t align) {
    size = std::max<size_t>(size, 1);
    // Both bounds come before the arithmetic below, which could otherwise overflow.
    if (open_ && usable_ && align <= kReserve && size <= kReserve) {
      // Aligned as an address, not as an offset: the mapping is only page-aligned.
      align = std::max(align, kHeader);
      const uintptr_t first = reinterpret_cast<uintptr_t>(base_) + used_ + kHeader;
      // Skips the header and then rounds up. With a page-aligned base, nothing used and alignment
      // 64, the block starts at 64 and its header at 48. After 100 bytes there the arena is used
      // up to 164, and a block aligned to 16 starts at 192.
      const size_t start = static_cast<size_t>(((first + align - 1) & ~(uintptr_t{align} - 1)) - reinterpret_cast<uintptr_t>(base_));
      if (start <= kReserve && size <= kReserve - start) {
        KVO_ASAN_UNPOISON(base_ + start - kHeader, size + kHeader);
        std::memcpy(base_ + start - kHeader, &size, sizeof size);
        used_ = start + size;
        ++live_;
        return base_ + start;
      }
    }
    void* p = nullptr;
    // The way out when the arena is closed, given up or full. posix_memalign refuses alignments
    // below the size of a pointer, hence the minimum.
    return posix_memalign(&p, std::max(align, sizeof(void*)), size) == 0 ? p : nullptr;
  }
  size_t size_of(void* p) const {
    // A heap block has no header, so the C library is asked. Its answer can exceed the requested
    // size but still lies within the block.
    if (!owns(p)) return malloc_usable_size(p);
    size_t size = 0;
    std::memcpy(&size, static_cast<char*>(p) - kHeader, sizeof size);
    return size;
  }
  void* reallocate(void* old, size_t size, size_t align) {
    // Follows the rules of Vulkan's reallocation callback: a null block means allocate, size 0
    // means free, and on failure the old block must survive untouched.
    if (old == nullptr) return allocate(size, align);
    if (size == 0) {
      release(old);
      return nullptr;
    }
    void* p = allocate(size, align);
    if (p == nullptr) return nullptr;
    // Copies the smaller of both sizes, so neither growing nor shrinking reads or writes past a
    // block.
    std::memcpy(p, old, std::min(size, size_of(old)));
    release(old);
    return p;
  }
  void release(void* p) {
    if (p == nullptr) return;
    if (!owns(p)) {
      free(p);
      return;
    }
    // Arena bytes are not given back one block at a time; the count merely tells rewind whether
    // something still lives there.
    --live_;
    KVO_ASAN_POISON(static_cast<char*>(p) - kHeader, size_of(p) + kHeader);
  }

  char* base_ = nullptr;
  // Offset of the first unused byte. It moves up with each block and returns to 0 at a rewind.
  size_t used_ = 0;
  size_t live_ = 0;
  bool open_ = false;
  // False if the mapping failed or a block outlived a pool reset.
  bool usable_ = false;
};

class CommandAllocator final : public Child<ID3D12CommandAllocator, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type)
      : Child(device), type_(type), arena_(std::make_shared<CommandArena>()) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.queueFamilyIndex = device->vk().family;
    // Vulkan wants compatible callbacks at creation and destruction. Both build theirs from the
    // same arena, which therefore is shared with the deferred destruction.
    const VkAllocationCallbacks callbacks = arena_->callbacks();
    vkCreateCommandPool(device->vk().device, &info, &callbacks, &pool_);
  }
  HRESULT Reset() override {
    if (recording_) {
      device_->message("ID3D12CommandAllocator::Reset: a command list is still recording on this allocator");
      return E_FAIL;
    }
    // The serial comes from the latest ExecuteCommandLists call with a list recorded here.
    // Resetting the pool before the GPU passes it would pull the commands away from under it.
    if (device_->completed_serial() < last_serial_) {
      device_->message("ID3D12CommandAllocator::Reset: the allocator's command lists are still executing on the GPU");
      return E_FAIL;
    }
    // The pool is reset first, which frees its recorded commands into the arena; after that the
    // arena can start from 0. The command buffers themselves stay allocated and are handed out
    // again from the first one.
    vkResetCommandPool(device_->vk().device, pool_, 0);
    arena_->rewind();
    next_ = 0;
    return S_OK;
  }
  VkCommandBuffer take() {
    // Grows only when every existing command buffer has been handed out since the last Reset. A
    // list therefore gets a buffer of its own each time it records.
    if (next_ == buffers_.size()) {
      VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      info.commandPool = pool_;
      info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      info.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      vkAllocateCommandBuffers(device_->vk().device, &info, &cb);
      buffers_.push_back(cb);
    }
    return buffers_[next_++];
  }
  D3D12_COMMAND_LIST_TYPE type() const { return type_; }
  // Opens the arena for exactly as long as a list records, so allocations made outside that time
  // go to the heap.
  void set_recording(bool on) {
    recording_ = on;
    arena_->open(on);
  }
  bool recording() const { return recording_; }
  uint64_t last_serial_ = 0;

 protected:
  ~CommandAllocator() override {
    VkDevice d = device_->vk().device;
    VkCommandPool p = pool_;
    // The pool's destruction frees into the arena, and its callbacks must match the creation's.
    std::shared_ptr<CommandArena> arena = arena_;
    device_->defer([d, p, arena] {
      const VkAllocationCallbacks callbacks = arena->callbacks();
      vkDestroyCommandPool(d, p, &callbacks);
    });
  }

 private:
  D3D12_COMMAND_LIST_TYPE type_;
  bool recording_ = false;
  std::shared_ptr<CommandArena> arena_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> buffers_;
  size_t next_ = 0;
};

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateCommandAllocator"); FAILED(hr)) return hr;
  // Only the direct and copy types exist here; the queues accept the same two.
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COPY) return E_INVALIDARG;
  return hand_out(new CommandAllocator(this, type), riid, out);
}

// ---------------------------------------------------------------- Root signature

struct RootParameter {
  D3D12_ROOT_PARAMETER_TYPE type;
  uint32_t register_index;  // b for CBVs, first t for tables
  uint32_t count;           // descriptors in the table
  std::vector<uint32_t> bindings;  // one per visible stage: first binding
};

uint64_t next_root_serial() {
  // The first serial is 1, so a command list's starting value of 0 matches no root signature.
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

class RootSignature final : public Child<ID3D12RootSignature, ID3D12DeviceChild, ID3D12Object> {
 public:
  // Starts out empty; Device::CreateRootSignature fills it and releases it again if the blob turns
  // out damaged.
  RootSignature(Device* device) : Child(device) {}
  // Never reused, unlike the address: a list's laid-out writes are keyed by it.
  const uint64_t serial = next_root_serial();
  std::vector<RootParameter> params;
  std::set<uint32_t> bindings;  // every binding the layout offers
  std::vector<VkSampler> samplers;
  std::vector<std::pair<uint32_t, size_t>> sampler_bindings;  // binding, index in samplers
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  uint32_t flags = 0;

 protected:
  ~RootSignature() override {
    VkDevice d = device_->vk().device;
    // Also correct for a signature released before its layouts were made: Vulkan ignores the
    // destruction of a null handle.
    auto s = samplers;
    auto sl = set_layout;
    auto pl = layout;
    // The pipeline layout goes before the set layout it was built from, and the samplers last,
    // because the set layout refers to them.
    device_->defer([d, s, sl, pl] {
      vkDestroyPipelineLayout(d, pl, nullptr);
      vkDestroyDescriptorSetLayout(d, sl, nullptr);
      for (VkSampler x : s) vkDestroySampler(d, x, nullptr);
    });
  }
};

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {

class Blob final : public ComObject<ID3DBlob> {
 public:
  // Copies the bytes, so the caller's buffer may go right after the call.
  Blob(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
  void* GetBufferPointer() override { return bytes_.data(); }
  SIZE_T GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

ID3DBlob* make_blob(const void* data, size_t size) { return new Blob(data, size); }

namespace {

// The first word of a serialized root signature, without which CreateRootSignature refuses a blob.
constexpr uint32_t kRootMagic = 0x5352564Bu;  // "KVRS"

struct Words {
  std::vector<uint32_t> w;
  void put(uint32_t v) { w.push_back(v); }
  void putf(float f) {
    uint32_t v;
    // Copies the bits of the number, so the reader gets exactly the same float back.
    std::memcpy(&v, &f, 4);
    w.push_back(v);
  }
};

struct WordReader {
  const uint8_t* p;
  size_t n;
  bool ok = true;
  uint32_t get() {
    // A read past the end yields 0 and clears ok, which stays cleared. Callers can therefore read
    // a whole record and test once afterwards.
    if (n < 4) {
      ok = false;
      return 0;
    }
    uint32_t v;
    // Copied byte by byte, because the caller's data need not be aligned for a 32-bit load.
    std::memcpy(&v, p, 4);
    p += 4;
    n -= 4;
    return v;
  }
  float getf() {
    uint32_t v = get();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// Stage 0 is vertex and stage 1 pixel. These numbers also select the block of binding numbers a
// register falls into. An empty answer marks a visibility that is not supported.
std::vector<int> stages_of(D3D12_SHADER_VISIBILITY v) {
  if (v == D3D12_SHADER_VISIBILITY_ALL) return {0, 1};
  if (v == D3D12_SHADER_VISIBILITY_VERTEX) return {0};
  if (v == D3D12_SHADER_VISIBILITY_PIXEL) return {1};
  return {};
}

}  // namespace
}  // namespace Brask::D3d12Impl

using namespace Brask::D3d12Impl;

HRESULT D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                    ID3DBlob** error_blob) {
  if (blob) *blob = nullptr;
  if (error_blob) *error_blob = nullptr;
  // Leaves its text in the error blob if the caller asked for one, and gives the shared error code
  // so that a check can return in a single line.
  auto fail = [&](const std::string& text) {
    if (error_blob) *error_blob = make_text_blob(text);
    return E_INVALIDARG;
  };
  if (auto hr = Brask::D3d12StandIn::injected_failure("D3D12SerializeRootSignature")) return *hr;
  if (desc == nullptr || blob == nullptr) return E_INVALIDARG;
  if (version != D3D_ROOT_SIGNATURE_VERSION_1) return fail("Root signature version not supported");
  if (desc->NumParameters > 0 && desc->pParameters == nullptr) return fail("pParameters is null");
  if (desc->NumStaticSamplers > 0 && desc->pStaticSamplers == nullptr) return fail("pStaticSamplers is null");
  // The words go out in a fixed order: magic, flags, the parameter count, four words per
  // parameter, the sampler count, twelve words per sampler. CreateRootSignature reads them in that
  // same order, so a change here needs the same change there.
  Words out;
  out.put(kRootMagic);
  out.put(desc->Flags);
  out.put(desc->NumParameters);
  std::set<uint32_t> used;
  auto claim = [&](D3D12_SHADER_VISIBILITY vis, uint32_t shift, uint32_t reg, uint32_t count) {
    // Turns a register into a binding number: the stage's block, plus the shift of the register
    // class, plus the register. Inserting fails when the number is taken. A parameter visible to
    // both stages claims a number in each, so it collides with a vertex-only one on the same
    // register.
    for (int s : stages_of(vis)) {
      for (uint32_t i = 0; i < count; ++i) {
        if (!used.insert(s * kStageBindingStride + shift + reg + i).second) return false;
      }
    }
    return true;
  };
  for (UINT i = 0; i < desc->NumParameters; ++i) {
    const D3D12_ROOT_PARAMETER& p = desc->pParameters[i];
    if (stages_of(p.ShaderVisibility).empty()) return fail("Only vertex, pixel and all visibility are supported");
    out.put(p.ParameterType);
    out.put(p.ShaderVisibility);
    if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV) {
      if (p.Descriptor.RegisterSpace != 0 || p.Descriptor.ShaderRegister >= kRegistersPerClass) return fail("CBV register out of range");
      if (!claim(p.ShaderVisibility, kCbvShift, p.Descriptor.ShaderRegister, 1)) return fail("Shader register range overlaps another parameter");
      out.put(p.Descriptor.ShaderRegister);
      out.put(1);
    } else if (p.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      // One range per table lets a table be described by two words, its first register and its
      // count.
      if (p.DescriptorTable.NumDescriptorRanges != 1 || p.DescriptorTable.pDescriptorRanges == nullptr) {
        return fail("Only descriptor tables of one range are supported");
      }
      const D3D12_DESCRIPTOR_RANGE& r = p.DescriptorTable.pDescriptorRanges[0];
      // The only range of a table starts at the table's beginning, so an offset of 0 and "append"
      // mean the same and nothing else is accepted.
      if (r.RangeType != D3D12_DESCRIPTOR_RANGE_TYPE_SRV || r.RegisterSpace != 0 || r.NumDescriptors == 0 ||
          r.BaseShaderRegister + r.NumDescriptors > kRegistersPerClass ||
          (r.OffsetInDescriptorsFromTableStart != 0 && r.OffsetInDescriptorsFromTableStart != D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND)) {
        return fail("Only SRV ranges of t0 to t15 in space 0 are supported");
      }
      if (!claim(p.ShaderVisibility, kSrvShift, r.BaseShaderRegister, r.NumDescriptors)) return fail("Shader register range overlaps another parameter");
      out.put(r.BaseShaderRegister);
      out.put(r.NumDescriptors);
    } else {
      return fail("Only root CBVs and descriptor tables are supported");
    }
  }
  out.put(desc->NumStaticSamplers);
  for (UINT i = 0; i < desc->NumStaticSamplers; ++i) {
    const D3D12_STATIC_SAMPLER_DESC& s = desc->pStaticSamplers[i];
    if (s.RegisterSpace != 0 || s.ShaderRegister >= kRegistersPerClass || stages_of(s.ShaderVisibility).empty()) {
      return fail("Static sampler register out of range");
    }
    if (!claim(s.ShaderVisibility, kSamplerShift, s.ShaderRegister, 1)) return fail("Static sampler register overlaps another");
    out.put(s.Filter);
    out.put(s.AddressU);
    out.put(s.AddressV);
    out.put(s.AddressW);
    out.putf(s.MipLODBias);
    out.put(s.MaxAnisotropy);
    out.put(s.ComparisonFunc);
    out.put(s.BorderColor);
    out.putf(s.MinLOD);
    out.putf(s.MaxLOD);
    out.put(s.ShaderRegister);
    out.put(s.ShaderVisibility);
  }
  *blob = make_blob(out.w.data(), out.w.size() * 4);
  // Reached with every parameter and sampler accepted; the failing paths return earlier and leave
  // the blob pointer null.
  return S_OK;
}

namespace Brask::D3d12Impl {
namespace {

VkSamplerAddressMode address_mode(uint32_t m) {
  // Unlisted values fall back to repeat, and so does the wrap mode.
  switch (m) {
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case D3D12_TEXTURE_ADDRESS_MODE_CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case D3D12_TEXTURE_ADDRESS_MODE_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

}  // namespace

HRESULT Device::CreateRootSignature(UINT, const void* data, SIZE_T size, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateRootSignature"); FAILED(hr)) return hr;
  if (data == nullptr) return E_INVALIDARG;
  WordReader r{static_cast<const uint8_t*>(data), size};
  // Also false for a blob shorter than four bytes, since the reader then answers 0.
  if (r.get() != kRootMagic) {
    message("CreateRootSignature: the blob is not a serialized root signature");
    return E_INVALIDARG;
  }
  auto* rs = new RootSignature(this);
  rs->flags = r.get();
  uint32_t n = r.get();
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // The count comes from the blob, so the loop also ends at the first short read and after 64
  // entries.
  for (uint32_t i = 0; i < n && r.ok && i < 64; ++i) {
    RootParameter p{};
    p.type = static_cast<D3D12_ROOT_PARAMETER_TYPE>(r.get());
    auto vis = static_cast<D3D12_SHADER_VISIBILITY>(r.get());
    p.register_index = r.get();
    p.count = r.get();
    // Clears the reader's own flag, so a bad value and a blob that is too short end in the same
    // error below.
    if (p.register_index >= kRegistersPerClass || p.count == 0 || p.count > kRegistersPerClass) r.ok = false;
    uint32_t shift = p.type == D3D12_ROOT_PARAMETER_TYPE_CBV ? kCbvShift : kSrvShift;
    for (int s : stages_of(vis)) {
      uint32_t b = s * kStageBindingStride + shift + p.register_index;
      // One binding per visible stage; a parameter seen by both stages ends up with two, which
      // prepare_writes later feeds from one descriptor.
      p.bindings.push_back(b);
      VkDescriptorSetLayoutBinding lb{};
      lb.binding = b;
      lb.descriptorType = p.type == D3D12_ROOT_PARAMETER_TYPE_CBV ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      lb.descriptorCount = p.count;
      lb.stageFlags = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      bindings.push_back(lb);
      // Each register of a table is entered by itself, so that a shader using only the third
      // texture of a table passes the pipeline's check.
      for (uint32_t k = 0; k < p.count; ++k) rs->bindings.insert(b + k);
    }
    rs->params.push_back(p);
  }
  uint32_t ns = r.get();
  for (uint32_t i = 0; i < ns && r.ok && i < 16; ++i) {
    uint32_t filter = r.get();
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Just the pure point filter becomes nearest; every other filter is treated as linear.
    VkFilter f = filter == D3D12_FILTER_MIN_MAG_MIP_POINT ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    si.magFilter = f;
    si.minFilter = f;
    si.mipmapMode = f == VK_FILTER_NEAREST ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    si.addressModeU = address_mode(r.get());
    si.addressModeV = address_mode(r.get());
    si.addressModeW = address_mode(r.get());
    si.mipLodBias = r.getf();
    // The two words are unused but must be read, or the fields behind them would shift.
    r.get();  // anisotropy: filters here are not anisotropic
    r.get();  // comparison: static samplers here do not compare
    uint32_t border = r.get();
    si.borderColor = border == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE   ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                     : border == D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                                          : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    si.minLod = r.getf();
    // D3D12 code often passes the largest float for "no limit"; 1000 is Vulkan's value for the
    // same.
    si.maxLod = std::min(r.getf(), 1000.0f);
    uint32_t reg = r.get();
    auto vis = static_cast<D3D12_SHADER_VISIBILITY>(r.get());
    if (reg >= kRegistersPerClass) r.ok = false;
    if (!r.ok) break;
    for (int s : stages_of(vis)) {
      VkSampler sampler = VK_NULL_HANDLE;
      vkCreateSampler(vk_->device, &si, nullptr, &sampler);
      // A sampler visible to both stages is created twice, once for each stage's binding.
      rs->samplers.push_back(sampler);
      uint32_t b = s * kStageBindingStride + kSamplerShift + reg;
      rs->sampler_bindings.push_back({b, rs->samplers.size() - 1});
      rs->bindings.insert(b);
      VkDescriptorSetLayoutBinding lb{};
      lb.binding = b;
      lb.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      lb.descriptorCount = 1;
      lb.stageFlags = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      // This address can go stale as the vector grows. The loop below replaces it once all
      // samplers exist.
      lb.pImmutableSamplers = &rs->samplers.back();
      bindings.push_back(lb);
    }
  }
  if (!r.ok) {
    message("CreateRootSignature: the blob is damaged");
    // The destructor takes care of the samplers made so far.
    rs->Release();
    return E_INVALIDARG;
  }
  // Immutable sampler pointers must stay valid until the layout is made.
  std::vector<VkSampler> samplers_copy = rs->samplers;
  size_t si = 0;
  for (auto& b : bindings) {
    // The sampler bindings were added in the same order as the samplers themselves, so a running
    // index finds the right one for each.
    if (b.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER) b.pImmutableSamplers = &samplers_copy[si++];
  }
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // With push descriptors a draw writes its bindings straight into the command buffer, so there
  // are no descriptor sets to allocate or recycle. D3D12CreateDevice refuses a Vulkan device that
  // lacks them.
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = static_cast<uint32_t>(bindings.size());
  li.pBindings = bindings.data();
  vkCreateDescriptorSetLayout(vk_->device, &li, nullptr, &rs->set_layout);
  VkPipelineLayoutCreateInfo pi{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pi.setLayoutCount = 1;
  pi.pSetLayouts = &rs->set_layout;
  vkCreatePipelineLayout(vk_->device, &pi, nullptr, &rs->layout);
  // Handing out comes last, with both layouts in place.
  return hand_out(rs, riid, out);
}

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {

// ---------------------------------------------------------------- Pipeline state

class PipelineState final : public Child<ID3D12PipelineState, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  PipelineState(Device* device) : Child(device) {}
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Referenced, so the layout stays alive with the pipeline. Draws also compare this pointer with
  // the root signature set on the list.
  RootSignature* root = nullptr;
  // These formats and the sample count are kept only for the checks before a draw; the Vulkan
  // pipeline has them built in.
  DXGI_FORMAT rtv_format = DXGI_FORMAT_UNKNOWN;
  UINT num_rtvs = 0;
  DXGI_FORMAT dsv_format = DXGI_FORMAT_UNKNOWN;
  UINT samples = 1;
  bool reads_vertices = false;  // the input layout names slot 0

 protected:
  ~PipelineState() override {
    VkDevice d = device_->vk().device;
    VkPipeline p = pipeline;
    device_->defer([d, p] { vkDestroyPipeline(d, p, nullptr); });
    // Null if the pipeline could not be created, as the reference is taken after that step.
    if (root) root->Release();
  }
};

namespace {

VkBlendFactor blend_factor(D3D12_BLEND b) {
  switch (b) {
    case D3D12_BLEND_ZERO: return VK_BLEND_FACTOR_ZERO;
    case D3D12_BLEND_ONE: return VK_BLEND_FACTOR_ONE;
    case D3D12_BLEND_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case D3D12_BLEND_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case D3D12_BLEND_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case D3D12_BLEND_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case D3D12_BLEND_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case D3D12_BLEND_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case D3D12_BLEND_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case D3D12_BLEND_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case D3D12_BLEND_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case D3D12_BLEND_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
  }
  // Reached for values outside the list above.
  return VK_BLEND_FACTOR_ONE;
}
VkBlendOp blend_op(D3D12_BLEND_OP op) {
  switch (op) {
    case D3D12_BLEND_OP_SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case D3D12_BLEND_OP_REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case D3D12_BLEND_OP_MIN: return VK_BLEND_OP_MIN;
    case D3D12_BLEND_OP_MAX: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
  }
}
VkCompareOp compare_op(D3D12_COMPARISON_FUNC f) {
  // Both enumerations have the same order, but D3D12 starts at 1 and Vulkan at 0: LESS is 2 there
  // and 1 here. A field left at 0 compares as "always".
  return f >= 1 && f <= 8 ? static_cast<VkCompareOp>(f - 1) : VK_COMPARE_OP_ALWAYS;
}
VkStencilOp stencil_op(D3D12_STENCIL_OP op) {
  switch (op) {
    case D3D12_STENCIL_OP_ZERO: return VK_STENCIL_OP_ZERO;
    case D3D12_STENCIL_OP_REPLACE: return VK_STENCIL_OP_REPLACE;
    case D3D12_STENCIL_OP_INCR_SAT: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case D3D12_STENCIL_OP_DECR_SAT: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case D3D12_STENCIL_OP_INVERT: return VK_STENCIL_OP_INVERT;
    case D3D12_STENCIL_OP_INCR: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case D3D12_STENCIL_OP_DECR: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
  }
}
// D3D12 gives one read and one write mask for both faces, while Vulkan stores them per face. The
// reference value is left at 0 since the draw sets it.
VkStencilOpState stencil_state(const D3D12_DEPTH_STENCILOP_DESC& d, const D3D12_DEPTH_STENCIL_DESC& ds) {
  VkStencilOpState s{};
  s.failOp = stencil_op(d.StencilFailOp);
  s.passOp = stencil_op(d.StencilPassOp);
  s.depthFailOp = stencil_op(d.StencilDepthFailOp);
  s.compareOp = compare_op(d.StencilFunc);
  s.compareMask = ds.StencilReadMask;
  s.writeMask = ds.StencilWriteMask;
  return s;
}

std::string upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateGraphicsPipelineState"); FAILED(hr)) return hr;
  if (desc == nullptr || desc->pRootSignature == nullptr) {
    message("CreateGraphicsPipelineState: no root signature");
    return E_INVALIDARG;
  }
  auto* root = static_cast<RootSignature*>(desc->pRootSignature);
  auto vs = decode_shader(desc->VS.pShaderBytecode, desc->VS.BytecodeLength);
  auto ps = decode_shader(desc->PS.pShaderBytecode, desc->PS.BytecodeLength);
  // The pixel shader may be missing, as for a depth-only pass, but bytecode that is given must
  // decode and belong to the right stage.
  if (!vs || vs->stage != ShaderStage::Vertex || (desc->PS.pShaderBytecode && (!ps || ps->stage != ShaderStage::Pixel))) {
    message("CreateGraphicsPipelineState: shader bytecode is invalid");
    return E_INVALIDARG;
  }
  for (const ShaderCode* code : {&*vs, ps ? &*ps : nullptr}) {
    if (code == nullptr) continue;
    // Caught here so that a shader cannot reach for a binding the layout lacks, which Vulkan
    // itself need not diagnose.
    for (uint32_t b : code->bindings) {
      if (!root->bindings.count(b)) {
        static const char* classes[] = {"b", "t", "s"};
        // Takes the binding number apart again for the message: without the stage block, the
        // quotient picks the register class and the remainder is the register.
        uint32_t local = b % kStageBindingStride;
        message(std::string("CreateGraphicsPipelineState: shader register ") + classes[local / kRegistersPerClass] +
                std::to_string(local % kRegistersPerClass) + " of the " + (b < kStageBindingStride ? "vertex" : "pixel") +
                " shader is not declared in the root signature");
        return E_INVALIDARG;
      }
    }
  }
  if (desc->NumRenderTargets > 1 || (desc->NumRenderTargets == 1 && vk_format(desc->RTVFormats[0]) == VK_FORMAT_UNDEFINED) ||
      (desc->DSVFormat != DXGI_FORMAT_UNKNOWN && desc->DSVFormat != DXGI_FORMAT_D32_FLOAT_S8X24_UINT) ||
      !(desc->SampleDesc.Count == 1 || desc->SampleDesc.Count == 4) ||
      desc->PrimitiveTopologyType != D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE) {
    message("CreateGraphicsPipelineState: unsupported formats, sample count or topology");
    return E_INVALIDARG;
  }

  // Vertex input: each shader input must find its semantic in the input layout.
  std::vector<VkVertexInputAttributeDescription> attributes;
  uint32_t stride = 0;
  for (const ShaderInput& in : vs->inputs) {
    bool found = false;
    uint32_t offset = 0;
    for (UINT i = 0; i < desc->InputLayout.NumElements; ++i) {
      const D3D12_INPUT_ELEMENT_DESC& e = desc->InputLayout.pInputElementDescs[i];
      // An element marked "append" starts where the previous one ended. For elements of 8 and 4
      // bytes the second one starts at 8 and the stride comes out as 12.
      uint32_t at = e.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT ? offset : e.AlignedByteOffset;
      offset = at + format_bytes(e.Format);
      stride = std::max(stride, offset);
      // The name is compared in upper case, with its index attached. An element of index 0 also
      // matches the bare name, so texcoord with index 0 fits both TEXCOORD0 and TEXCOORD.
      if (upper(e.SemanticName) + std::to_string(e.SemanticIndex) == in.semantic ||
          (e.SemanticIndex == 0 && upper(e.SemanticName) == in.semantic)) {
        attributes.push_back({in.location, e.InputSlot, vk_format(e.Format), at});
        found = true;
      }
    }
    if (!found) {
      message("CreateGraphicsPipelineState: vertex shader input " + in.semantic + " is missing from the input layout");
      return E_INVALIDARG;
    }
  }
  if (vs->inputs.empty()) {
    for (UINT i = 0; i < desc->InputLayout.NumElements; ++i) {
      const auto& e = desc->InputLayout.pInputElementDescs[i];
      stride = std::max(stride, e.AlignedByteOffset + format_bytes(e.Format));
    }
  }

  auto module = [&](const ShaderCode& code) {
    VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // The code is stored as 32-bit words, while Vulkan wants the size in bytes.
    mi.codeSize = code.spirv.size() * 4;
    mi.pCode = code.spirv.data();
    VkShaderModule m = VK_NULL_HANDLE;
    vkCreateShaderModule(vk_->device, &mi, nullptr, &m);
    return m;
  };
  VkShaderModule vsm = module(*vs);
  VkShaderModule psm = ps ? module(*ps) : VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vsm, "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, psm, "main", nullptr};

  VkVertexInputBindingDescription binding{0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  // A shader that reads no vertex data gets no binding, and draws with it need no vertex buffer.
  vi.vertexBindingDescriptionCount = attributes.empty() ? 0 : 1;
  const bool reads_vertices = !attributes.empty();
  vi.pVertexBindingDescriptions = &binding;
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  const D3D12_RASTERIZER_DESC& rd = desc->RasterizerState;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Switching depth clipping off in D3D12 means clamping, which is used only if the Vulkan device
  // offers it.
  rs.depthClampEnable = (!rd.DepthClipEnable && vk_->depth_clamp) ? VK_TRUE : VK_FALSE;
  rs.polygonMode = rd.FillMode == D3D12_FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = rd.CullMode == D3D12_CULL_MODE_FRONT ? VK_CULL_MODE_FRONT_BIT : rd.CullMode == D3D12_CULL_MODE_BACK ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
  // The winding carries over unchanged because the draw flips the viewport, which puts the picture
  // the same way up as in D3D.
  rs.frontFace = rd.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc->SampleDesc.Count);
  VkSampleMask mask = desc->SampleMask;
  ms.pSampleMask = &mask;
  ms.alphaToCoverageEnable = desc->BlendState.AlphaToCoverageEnable ? VK_TRUE : VK_FALSE;
  const D3D12_DEPTH_STENCIL_DESC& dd = desc->DepthStencilState;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  bool has_ds = desc->DSVFormat != DXGI_FORMAT_UNKNOWN;
  // Depth and stencil tests are forced off when the pipeline has no depth format, whatever the
  // description enables.
  ds.depthTestEnable = has_ds && dd.DepthEnable ? VK_TRUE : VK_FALSE;
  ds.depthWriteEnable = has_ds && dd.DepthEnable && dd.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL ? VK_TRUE : VK_FALSE;
  ds.depthCompareOp = compare_op(dd.DepthFunc);
  ds.stencilTestEnable = has_ds && dd.StencilEnable ? VK_TRUE : VK_FALSE;
  ds.front = stencil_state(dd.FrontFace, dd);
  ds.back = stencil_state(dd.BackFace, dd);
  const D3D12_RENDER_TARGET_BLEND_DESC& bd = desc->BlendState.RenderTarget[0];
  VkPipelineColorBlendAttachmentState att{};
  att.blendEnable = bd.BlendEnable ? VK_TRUE : VK_FALSE;
  att.srcColorBlendFactor = blend_factor(bd.SrcBlend);
  att.dstColorBlendFactor = blend_factor(bd.DestBlend);
  att.colorBlendOp = blend_op(bd.BlendOp);
  att.srcAlphaBlendFactor = blend_factor(bd.SrcBlendAlpha);
  att.dstAlphaBlendFactor = blend_factor(bd.DestBlendAlpha);
  att.alphaBlendOp = blend_op(bd.BlendOpAlpha);
  // Red, green, blue and alpha have the same bits, 1, 2, 4 and 8, in both interfaces.
  att.colorWriteMask = bd.RenderTargetWriteMask & 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = desc->NumRenderTargets;
  cb.pAttachments = &att;
  // D3D12 sets these four on the command list and not in the pipeline, so they are left open here
  // and DrawIndexedInstanced supplies them.
  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 4;
  dy.pDynamicStates = dyn;
  VkFormat color = desc->NumRenderTargets ? vk_format(desc->RTVFormats[0]) : VK_FORMAT_UNDEFINED;
  // Rendering works without render pass objects, so the pipeline is told the attachment formats
  // directly. The draw checks that the bound targets agree with them.
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = desc->NumRenderTargets;
  ri.pColorAttachmentFormats = &color;
  ri.depthAttachmentFormat = has_ds ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_UNDEFINED;
  ri.stencilAttachmentFormat = ri.depthAttachmentFormat;
  VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gi.pNext = &ri;
  gi.stageCount = ps ? 2 : 1;
  gi.pStages = stages;
  gi.pVertexInputState = &vi;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = &ds;
  gi.pColorBlendState = &cb;
  gi.pDynamicState = &dy;
  gi.layout = root->layout;
  auto* pso = new PipelineState(this);
  pso->reads_vertices = reads_vertices;
  VkResult vr = vkCreateGraphicsPipelines(vk_->device, VK_NULL_HANDLE, 1, &gi, nullptr, &pso->pipeline);
  // Shader modules are not needed once creation has returned, and freeing them before the result
  // is examined covers both outcomes.
  vkDestroyShaderModule(vk_->device, vsm, nullptr);
  if (psm) vkDestroyShaderModule(vk_->device, psm, nullptr);
  if (vr != VK_SUCCESS) {
    pso->Release();
    return E_INVALIDARG;
  }
  pso->root = root;
  // Taken only after success; until then the pipeline's root pointer is null and its destructor
  // releases nothing.
  root->AddRef();
  pso->rtv_format = desc->NumRenderTargets ? desc->RTVFormats[0] : DXGI_FORMAT_UNKNOWN;
  pso->num_rtvs = desc->NumRenderTargets;
  pso->dsv_format = desc->DSVFormat;
  pso->samples = desc->SampleDesc.Count;
  return hand_out(pso, riid, out);
}

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {

// ---------------------------------------------------------------- Command list

// Tells recordings apart, so that a resource's "already listed" mark from an
// earlier recording does not count.
uint64_t next_recording_serial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

class CommandList final : public Child<ID3D12GraphicsCommandList, ID3D12CommandList, ID3D12DeviceChild, ID3D12Object> {
 public:
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type) : Child(device), type_(type) {}
  D3D12_COMMAND_LIST_TYPE GetType() override { return type_; }

  HRESULT begin(CommandAllocator* allocator, ID3D12PipelineState* pso) {
    // The types must agree, since the queue later compares the list's type with its own.
    if (allocator == nullptr || allocator->type() != type_) return E_INVALIDARG;
    if (allocator->recording()) {
      device_->message("ID3D12GraphicsCommandList::Reset: the allocator is in use by another recording command list");
      return E_INVALIDARG;
    }
    allocator_ = allocator;
    allocator_->AddRef();
    // The buffer is taken before recording is switched on. The arena is still closed then, so the
    // command buffer, which survives resets, is allocated outside it.
    cb_ = allocator->take();
    allocator_->set_recording(true);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb_, &bi);
    recording_ = true;
    // A D3D12 list starts with no state of its own, so nothing set in the previous recording
    // carries over.
    state_ = {};
    targets_checked_ = false;
    // A new command buffer has nothing bound, so the first draw must send everything.
    dirty_dynamic_ = dirty_vb_ = dirty_ib_ = true;
    promoted_.clear();
    touched_.clear();
    last_touched_ = {};
    used_.clear();
    // A new number makes the marks left on resources and the prepared descriptor writes of the
    // last recording invalid without visiting them.
    recording_serial_ = next_recording_serial();
    if (pso) SetPipelineState(pso);
    return S_OK;
  }

  HRESULT Close() override {
    if (!recording_) {
      device_->message("ID3D12GraphicsCommandList::Close: the list is not recording");
      return E_FAIL;
    }
    // Rendering must be over before the barriers below and before the command buffer ends.
    end_rendering();
    // Decay: copy-queue work leaves every resource COMMON; elsewhere buffers and
    // textures promoted to read-only states decay (those are all promoted_ holds).
    std::vector<Resource*> decaying;
    if (type_ == D3D12_COMMAND_LIST_TYPE_COPY) {
      decaying.assign(touched_.begin(), touched_.end());
    } else {
      decaying.assign(promoted_.begin(), promoted_.end());
    }
    for (Resource* r : decaying) {
      // The general layout is the one in which a texture in COMMON is left, ready for any queue.
      // The barrier is recorded into this list, so the change happens when the list runs.
      if (!r->is_buffer() && r->layout_ != VK_IMAGE_LAYOUT_GENERAL) transition_layout(r, VK_IMAGE_LAYOUT_GENERAL);
      r->state_ = D3D12_RESOURCE_STATE_COMMON;
    }
    if (!decaying.empty()) device_->states_changed();
    vkEndCommandBuffer(cb_);
    recording_ = false;
    // From here another list may record on the same allocator.
    allocator_->set_recording(false);
    if (error_) {
      error_ = false;
      return E_INVALIDARG;
    }
    return S_OK;
  }

  HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* pso) override {
    if (recording_) {
      device_->message("ID3D12GraphicsCommandList::Reset: the list must be closed first");
      return E_FAIL;
    }
    // The old allocator is let go first, so a list can move to another allocator while the old one
    // is still busy on the GPU.
    if (allocator_) {
      allocator_->Release();
      allocator_ = nullptr;
    }
    return begin(static_cast<CommandAllocator*>(allocator), pso);
  }

  VkCommandBuffer command_buffer() const { return cb_; }
  // True after at least one recording that has been ended; a list that has not begun has no
  // command buffer.
  bool closed() const { return !recording_ && cb_ != VK_NULL_HANDLE; }
  CommandAllocator* allocator() const { return allocator_; }
  // Every resource the recorded commands use, by id (a released one is then
  // recognised at execution).
  const std::vector<std::pair<uint64_t, Resource*>>& used() const { return used_; }
  // Every draw names the same few resources: the check stays inline, the listing out of line.
  __attribute__((always_inline)) void use(Resource* r) {
    if (r == nullptr || (r->used_by_ == this && r->used_in_ == recording_serial_)) return;
    list_use(r);
  }
  __attribute__((noinline)) void list_use(Resource* r) {
    r->used_by_ = this;
    // If another list marks the resource in between, this list enters it a second time. That
    // merely repeats a check at execution.
    r->used_in_ = recording_serial_;
    used_.emplace_back(r->id(), r);
  }

  // The buffer holding a GPU address. Draws name the same few upload buffers
  // over and over, so the last range found is tried first while no range has gone.
  Resource* buffer_at(uint64_t address, uint64_t* base_out) {
    // Read before the search: if a range goes while the search runs, the entry is stored under the
    // older number and is not trusted next time.
    const uint64_t generation = device_->address_generation();
    if (!(owner_cache_.owner && owner_cache_.generation == generation && address >= owner_cache_.base &&
          address - owner_cache_.base < owner_cache_.size)) {
      uint64_t base = 0;
      auto* owner = static_cast<Resource*>(device_->find_owner(address, device_->gpu_addresses, &base));
      if (owner == nullptr) {
        *base_out = 0;
        return nullptr;
      }
      // Only hits are remembered; an unknown address is searched for again on each call.
      owner_cache_ = {owner, base, owner->GetDesc().Width, generation};
    }
    *base_out = owner_cache_.base;
    return owner_cache_.owner;
  }

  // -- state
  void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY t) override {
    if (t != D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST) report("IASetPrimitiveTopology: only triangle lists are supported");
    if (t != state_.topology) targets_checked_ = false;
    state_.topology = t;
  }
  void RSSetViewports(UINT count, const D3D12_VIEWPORT* v) override {
    // Only the first viewport counts, as the pipelines are built for one. The same holds for the
    // scissor rectangle.
    if (count >= 1 && v) state_.viewport = v[0], state_.has_viewport = true, dirty_dynamic_ = true, targets_checked_ = false;
  }
  void RSSetScissorRects(UINT count, const D3D12_RECT* r) override {
    if (count >= 1 && r) state_.scissor = r[0], state_.has_scissor = true, dirty_dynamic_ = true, targets_checked_ = false;
  }
  void OMSetBlendFactor(const FLOAT f[4]) override {
    // A null pointer resets the factor to 1 in all four channels, as D3D12 defines it.
    for (int i = 0; i < 4; ++i) state_.blend[i] = f ? f[i] : 1.0f;
    dirty_dynamic_ = true;
  }
  void OMSetStencilRef(UINT ref) override {
    state_.stencil_ref = ref;
    dirty_dynamic_ = true;
  }
  void SetPipelineState(ID3D12PipelineState* p) override {
    // The list keeps plain pointers to what is set on it and takes no references.
    state_.pso = static_cast<PipelineState*>(p);
    targets_checked_ = false;
  }
  void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override {
    // Each call replaces the whole set, so a heap from an earlier call is forgotten even if the
    // new set has none of its kind.
    state_.srv_heap = nullptr;
    for (UINT i = 0; i < count; ++i) {
      auto* h = static_cast<DescriptorHeap*>(heaps[i]);
      if (!(h->GetDesc().Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)) {
        report("SetDescriptorHeaps: the heap is not shader-visible");
        continue;
      }
      // A sampler heap is accepted without effect, because samplers come from the root signature.
      if (h->GetDesc().Type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV) state_.srv_heap = h;
    }
  }
  void SetGraphicsRootSignature(ID3D12RootSignature* r) override {
    state_.root = static_cast<RootSignature*>(r);
    targets_checked_ = false;
    // Setting a root signature discards all arguments, even when it is the same one again; the
    // draw then insists that each is set anew.
    state_.root_values.assign(state_.root ? state_.root->params.size() : 0, RootValue{});
    // The write records depend only on the root signature, so setting it again within one
    // recording can reuse them.
    if (state_.root && !(prepared_root_ == state_.root->serial && prepared_in_ == recording_serial_)) prepare_writes(*state_.root);
  }
  void SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override {
    if (!root_index_ok(index, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, "SetGraphicsRootDescriptorTable")) return;
    // Only the handle is stored. Heap and descriptors are examined at the draw, so the heap may be
    // set, and its slots filled, after this call.
    state_.root_values[index] = {true, base.ptr, nullptr, 0};
  }
  void SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override {
    if (!root_index_ok(index, D3D12_ROOT_PARAMETER_TYPE_CBV, "SetGraphicsRootConstantBufferView")) return;
    uint64_t base = 0;
    // The buffer is looked up now rather than at each draw. An address outside all buffers is
    // stored with a null buffer, and the draw reports it.
    Resource* r = buffer_at(address, &base);
    state_.root_values[index] = {true, address, r, address - base};
  }
  // A view equal to the bound one, over the same buffer, needs no new Vulkan binding.
  void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* v) override {
    if (v == nullptr) {
      // A null view unbinds the index buffer, and a draw without one is refused.
      state_.has_ib = false;
      state_.ib_buffer = nullptr;
      dirty_ib_ = true;
      return;
    }
    if (v->Format != DXGI_FORMAT_R32_UINT) report("IASetIndexBuffer: only R32_UINT indices are supported");
    uint64_t base = 0;
    Resource* buffer = buffer_at(v->BufferLocation, &base);
    if (state_.has_ib && buffer == state_.ib_buffer && v->BufferLocation == state_.ib.BufferLocation &&
        v->SizeInBytes == state_.ib.SizeInBytes && v->Format == state_.ib.Format)
      return;
    state_.has_ib = true;
    state_.ib = *v;
    state_.ib_buffer = buffer;
    // Vulkan binds a buffer plus an offset, so the GPU address is split: base 0x30000 and location
    // 0x30100 give offset 256.
    state_.ib_offset = v->BufferLocation - base;
    dirty_ib_ = true;
  }
  void IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* v) override {
    // Only slot 0 is supported. A call for another slot, or without views, leaves the current
    // binding alone.
    if (start == 0 && count >= 1 && v) {
      uint64_t base = 0;
      Resource* buffer = buffer_at(v->BufferLocation, &base);
      if (state_.has_vb && buffer == state_.vb_buffer && v->BufferLocation == state_.vb.BufferLocation &&
          v->SizeInBytes == state_.vb.SizeInBytes && v->StrideInBytes == state_.vb.StrideInBytes)
        return;
      state_.vb = v[0];
      state_.has_vb = true;
      state_.vb_buffer = buffer;
      state_.vb_offset = v->BufferLocation - base;
      dirty_vb_ = true;
    }
  }
  void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* rtvs, BOOL, const D3D12_CPU_DESCRIPTOR_HANDLE* dsv) override {
    // The attachments of a running rendering are fixed, so it is closed here, and the next draw
    // opens one with the new targets.
    end_rendering();
    targets_checked_ = false;
    state_.rtv = nullptr;
    state_.dsv = nullptr;
    if (count > 1) report("OMSetRenderTargets: one render target at most is supported");
    if (count >= 1 && rtvs) state_.rtv = device_->descriptor_at_cpu(rtvs[0].ptr, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, "OMSetRenderTargets");
    if (dsv) state_.dsv = device_->descriptor_at_cpu(dsv->ptr, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, "OMSetRenderTargets");
    // D3D12 reads target descriptors when this call is recorded. The copies keep later writes to
    // the same slot from changing the draws that follow.
    state_.rtv_copy = state_.rtv ? *state_.rtv : Descriptor{};
    state_.dsv_copy = state_.dsv ? *state_.dsv : Descriptor{};
  }

  // -- barriers
  void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override {
    // Layout changes are not allowed while rendering is open.
    end_rendering();
    for (UINT i = 0; i < count; ++i) {
      const D3D12_RESOURCE_BARRIER& b = barriers[i];
      if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
        auto* r = as_resource(b.Transition.pResource);
        if (r == nullptr) {
          report("ResourceBarrier: transition without a resource");
          continue;
        }
        if (b.Transition.StateBefore == b.Transition.StateAfter) {
          report("ResourceBarrier: a transition's StateBefore and StateAfter must differ");
          continue;
        }
        // A mismatch is reported and the transition still carried out. The barrier takes its old
        // layout from the tracked one, not from StateBefore, so it stays valid.
        if (r->state_ != b.Transition.StateBefore) {
          report("ResourceBarrier: StateBefore " + std::to_string(b.Transition.StateBefore) + " does not match the resource's state " +
                 std::to_string(r->state_));
        }
        r->state_ = b.Transition.StateAfter;
        device_->states_changed();
        // A state set by an explicit barrier is no promotion, so it has to survive the end of the
        // list.
        promoted_.erase(r);
        touched_.insert(r);
        use(r);
        // A texture needs its layout changed, whereas a buffer has none and gets by with a memory
        // barrier.
        if (!r->is_buffer()) transition_layout(r, layout_for(b.Transition.StateAfter, r->is_depth()));
        else memory_barrier();
      } else if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_ALIASING) {
        memory_barrier();
      } else {
        memory_barrier();
      }
    }
  }

  // -- clears
  void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE h, const FLOAT color[4], UINT rect_count, const D3D12_RECT* rects) override {
    Descriptor* d = device_->descriptor_at_cpu(h.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, "ClearRenderTargetView");
    if (d == nullptr || d->kind != Descriptor::Kind::Rtv) return report("ClearRenderTargetView: no render-target view at the handle");
    // Clears do not promote: the caller must have made the transition beforehand.
    if (d->resource->state_ != D3D12_RESOURCE_STATE_RENDER_TARGET) {
      return report("ClearRenderTargetView: the resource is not in the RENDER_TARGET state");
    }
    VkClearValue v{};
    for (int i = 0; i < 4; ++i) v.color.float32[i] = color[i];
    clear_attachment(*d, nullptr, VK_IMAGE_ASPECT_COLOR_BIT, v, rect_count, rects);
  }
  void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE h, D3D12_CLEAR_FLAGS flags, FLOAT depth, UINT8 stencil, UINT rect_count,
                             const D3D12_RECT* rects) override {
    Descriptor* d = device_->descriptor_at_cpu(h.ptr, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, "ClearDepthStencilView");
    if (d == nullptr || d->kind != Descriptor::Kind::Dsv) return report("ClearDepthStencilView: no depth-stencil view at the handle");
    if (d->resource->state_ != D3D12_RESOURCE_STATE_DEPTH_WRITE) {
      return report("ClearDepthStencilView: the resource is not in the DEPTH_WRITE state");
    }
    // Depth and stencil can be cleared separately, and the aspect left out keeps its contents.
    VkImageAspectFlags aspect = 0;
    if (flags & D3D12_CLEAR_FLAG_DEPTH) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (flags & D3D12_CLEAR_FLAG_STENCIL) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    VkClearValue v{};
    v.depthStencil = {depth, stencil};
    // Passing the descriptor a second time selects the depth attachment instead of the colour one.
    clear_attachment(*d, d, aspect, v, rect_count, rects);
  }

  // -- copies
  void CopyBufferRegion(ID3D12Resource* dst_in, UINT64 dst_offset, ID3D12Resource* src_in, UINT64 src_offset, UINT64 bytes) override {
    auto* dst = as_resource(dst_in);
    auto* src = as_resource(src_in);
    if (!dst || !src || !dst->is_buffer() || !src->is_buffer() || dst_offset + bytes > dst->GetDesc().Width ||
        src_offset + bytes > src->GetDesc().Width) {
      return report("CopyBufferRegion: the region is outside the buffers");
    }
    // Both sides are checked before the copy is recorded, the destination first. If the source
    // then fails, a promotion already made for the destination remains.
    if (!use_for_copy(dst, true) || !use_for_copy(src, false)) return;
    end_rendering();
    VkBufferCopy c{src_offset, dst_offset, bytes};
    vkCmdCopyBuffer(cb_, src->buffer(), dst->buffer(), 1, &c);
    // Each copy ends with a barrier, so later commands in the list see its result without one from
    // the caller.
    memory_barrier();
  }
  void CopyResource(ID3D12Resource* dst_in, ID3D12Resource* src_in) override {
    auto* dst = as_resource(dst_in);
    auto* src = as_resource(src_in);
    if (!dst || !src) return report("CopyResource: missing resource");
    D3D12_RESOURCE_DESC a = dst->GetDesc(), b = src->GetDesc();
    // Both must agree in kind, size, format and sample count, which is what allows one full-size
    // region below.
    if (a.Dimension != b.Dimension || a.Width != b.Width || a.Height != b.Height || a.Format != b.Format ||
        a.SampleDesc.Count != b.SampleDesc.Count) {
      return report("CopyResource: the resources differ in size, format or samples");
    }
    // For buffers this is a copy from offset 0 over the full width, with the checks of that
    // method.
    if (dst->is_buffer()) return CopyBufferRegion(dst, 0, src, 0, a.Width);
    if (!use_for_copy(dst, true) || !use_for_copy(src, false)) return;
    end_rendering();
    VkImageCopy c{};
    c.srcSubresource = {src->aspects(), 0, 0, 1};
    c.dstSubresource = {dst->aspects(), 0, 0, 1};
    c.extent = {static_cast<uint32_t>(a.Width), a.Height, 1};
    vkCmdCopyImage(cb_, src->image(), src->layout_, dst->image(), dst->layout_, 1, &c);
    memory_barrier();
  }
  // Subresource 0 of one single-sampled texture into another of the same format.
  void copy_image_region(Resource* d, const D3D12_TEXTURE_COPY_LOCATION& dst, UINT x, UINT y, Resource* s,
                         const D3D12_TEXTURE_COPY_LOCATION& src, const D3D12_BOX* box) {
    if (d->is_buffer() || s->is_buffer() || dst.SubresourceIndex != 0 || src.SubresourceIndex != 0) {
      return report("CopyTextureRegion: only copies between a placed footprint and subresource 0 are supported");
    }
    const D3D12_RESOURCE_DESC dd = d->GetDesc(), sd = s->GetDesc();
    if (dd.Format != sd.Format || dd.SampleDesc.Count != 1 || sd.SampleDesc.Count != 1) {
      return report("CopyTextureRegion: the textures differ in format or are multisampled");
    }
    // Without a box the whole source is copied. An empty or reversed box copies nothing and is not
    // an error.
    D3D12_BOX b = box ? *box : D3D12_BOX{0, 0, 0, static_cast<UINT>(sd.Width), sd.Height, 1};
    if (b.right <= b.left || b.bottom <= b.top) return;
    const uint32_t w = b.right - b.left, h = b.bottom - b.top;
    // The destination needs room for the box at x and y: a box of 20 by 30 at (50, 60) needs at
    // least 70 by 90.
    if (b.right > sd.Width || b.bottom > sd.Height || x + w > dd.Width || y + h > dd.Height || b.front != 0 || b.back != 1) {
      return report("CopyTextureRegion: the box is outside the source or destination");
    }
    if (!use_for_copy(d, true) || !use_for_copy(s, false)) return;
    end_rendering();
    VkImageCopy c{};
    c.srcSubresource = {s->aspects(), 0, 0, 1};
    c.dstSubresource = {d->aspects(), 0, 0, 1};
    c.srcOffset = {static_cast<int32_t>(b.left), static_cast<int32_t>(b.top), 0};
    c.dstOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
    c.extent = {w, h, 1};
    vkCmdCopyImage(cb_, s->image(), s->layout_, d->image(), d->layout_, 1, &c);
    memory_barrier();
  }
  void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z, const D3D12_TEXTURE_COPY_LOCATION* src,
                         const D3D12_BOX* box) override {
    if (!dst || !src) return report("CopyTextureRegion: missing location");
    auto* d = as_resource(dst->pResource);
    auto* s = as_resource(src->pResource);
    if (!d || !s || z != 0) return report("CopyTextureRegion: invalid destination");
    // Each location is either a texture subresource or a footprint inside a buffer, which gives
    // three supported directions; buffer to buffer is refused below.
    bool to_image = dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    bool from_image = src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    if (to_image && from_image) return copy_image_region(d, *dst, x, y, s, *src, box);
    const D3D12_TEXTURE_COPY_LOCATION& image_loc = to_image ? *dst : *src;
    Resource* image = to_image ? d : s;
    // Exactly one side must be a texture, and the other must really be a buffer, whatever its
    // location type claims.
    if (to_image == from_image || image->is_buffer() || image_loc.SubresourceIndex != 0 || (to_image ? s : d)->is_buffer() == false) {
      return report("CopyTextureRegion: only copies between a placed footprint and subresource 0 are supported");
    }
    const D3D12_TEXTURE_COPY_LOCATION& buf_loc = to_image ? *src : *dst;
    Resource* buffer = to_image ? s : d;
    const D3D12_SUBRESOURCE_FOOTPRINT& fp = buf_loc.PlacedFootprint.Footprint;
    uint32_t bpp = format_bytes(fp.Format);
    if (fp.Format != image->GetDesc().Format || fp.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT != 0 ||
        buf_loc.PlacedFootprint.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT != 0 || fp.RowPitch < fp.Width * bpp) {
      return report("CopyTextureRegion: the footprint's format, pitch or offset is invalid");
    }
    // Without a box the source's full extent is taken: the footprint's when copying from a buffer,
    // the texture's when copying from a texture.
    D3D12_BOX b = box ? *box : D3D12_BOX{0, 0, 0, (to_image ? fp.Width : static_cast<UINT>(image->GetDesc().Width)),
                                         (to_image ? fp.Height : image->GetDesc().Height), 1};
    if (b.right <= b.left || b.bottom <= b.top) return;
    uint32_t w = b.right - b.left, h = b.bottom - b.top;
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Vulkan counts the row length in texels: a pitch of 512 bytes at 4 bytes per texel is 128.
    c.bufferRowLength = fp.RowPitch / bpp;
    c.bufferImageHeight = fp.Height;
    if (to_image) {
      // The box cuts into the footprint here. With offset 512, pitch 512, 4 bytes per texel and a
      // box starting at left 2, top 3, the copy begins at 512 + 1536 + 8 = 2056.
      c.bufferOffset = buf_loc.PlacedFootprint.Offset + uint64_t(b.top) * fp.RowPitch + uint64_t(b.left) * bpp;
      c.imageOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
      if (b.right > fp.Width || b.bottom > fp.Height || x + w > image->GetDesc().Width || y + h > image->GetDesc().Height) {
        return report("CopyTextureRegion: the box is outside the source or destination");
      }
    } else {
      // In this direction x and y are a position inside the footprint, and the box belongs to the
      // texture.
      c.bufferOffset = buf_loc.PlacedFootprint.Offset + uint64_t(y) * fp.RowPitch + uint64_t(x) * bpp;
      c.imageOffset = {static_cast<int32_t>(b.left), static_cast<int32_t>(b.top), 0};
      if (b.right > image->GetDesc().Width || b.bottom > image->GetDesc().Height || x + w > fp.Width || y + h > fp.Height) {
        return report("CopyTextureRegion: the box is outside the source or destination");
      }
    }
    c.imageExtent = {w, h, 1};
    // The last row counts with its own bytes only, not its full pitch. From 2056, a region 10
    // texels wide and 4 rows high ends at 2056 + 1536 + 40 = 3632.
    uint64_t end = c.bufferOffset + uint64_t(h - 1) * fp.RowPitch + uint64_t(w) * bpp;
    if (end > buffer->GetDesc().Width) return report("CopyTextureRegion: the footprint is outside the buffer");
    if (!use_for_copy(d, true) || !use_for_copy(s, false)) return;
    end_rendering();
    if (to_image) vkCmdCopyBufferToImage(cb_, s->buffer(), d->image(), d->layout_, 1, &c);
    else vkCmdCopyImageToBuffer(cb_, s->image(), s->layout_, d->buffer(), 1, &c);
    memory_barrier();
  }
  void ResolveSubresource(ID3D12Resource* dst_in, UINT dst_sub, ID3D12Resource* src_in, UINT src_sub, DXGI_FORMAT format) override {
    auto* dst = as_resource(dst_in);
    auto* src = as_resource(src_in);
    if (!dst || !src || dst->is_buffer() || src->is_buffer() || dst_sub != 0 || src_sub != 0) return report("ResolveSubresource: invalid resources");
    if (src->GetDesc().SampleDesc.Count < 2 || dst->GetDesc().SampleDesc.Count != 1 || format != DXGI_FORMAT_R8G8B8A8_UNORM ||
        src->GetDesc().Width != dst->GetDesc().Width || src->GetDesc().Height != dst->GetDesc().Height) {
      return report("ResolveSubresource: the source must be multisampled and the destination single-sampled of the same size");
    }
    // Resolves do not promote either: both resources must have been moved to the resolve states by
    // barriers, which also put the images into the layouts used below.
    if (src->state_ != D3D12_RESOURCE_STATE_RESOLVE_SOURCE) return report("ResolveSubresource: the source is not in RESOLVE_SOURCE");
    if (dst->state_ != D3D12_RESOURCE_STATE_RESOLVE_DEST) return report("ResolveSubresource: the destination is not in RESOLVE_DEST");
    use(src);
    use(dst);
    end_rendering();
    VkImageResolve r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = r.srcSubresource;
    r.extent = {static_cast<uint32_t>(src->GetDesc().Width), src->GetDesc().Height, 1};
    vkCmdResolveImage(cb_, src->image(), src->layout_, dst->image(), dst->layout_, 1, &r);
    memory_barrier();
  }

  void DrawIndexedInstanced(UINT index_count, UINT instances, UINT start_index, INT base_vertex, UINT start_instance) override;

  // Logs and lets the recording go on. It returns nothing, so a method can report and leave in one
  // statement.
  void report(std::string text) {
    device_->message(std::move(text));
  }

 protected:
  ~CommandList() override {
    if (allocator_) {
      // A list destroyed in the middle of recording would otherwise block its allocator for good.
      if (recording_) allocator_->set_recording(false);
      allocator_->Release();
    }
  }

 private:
  struct RootValue {
    bool bound = false;
    // A descriptor handle for a table, a GPU address for a constant buffer. A table leaves the two
    // fields below empty.
    uint64_t value = 0;
    Resource* buffer = nullptr;  // a root CBV's buffer, resolved when set
    uint64_t offset = 0;
  };
  struct State {
    PipelineState* pso = nullptr;
    RootSignature* root = nullptr;
    std::vector<RootValue> root_values;
    DescriptorHeap* srv_heap = nullptr;
    // The slot the target came from. After OMSetRenderTargets it only tells whether a target is
    // bound; the draw reads the contents from the copies.
    Descriptor* rtv = nullptr;
    Descriptor* dsv = nullptr;
    Descriptor rtv_copy, dsv_copy;
    D3D12_VIEWPORT viewport{};
    bool has_viewport = false;
    D3D12_RECT scissor{};
    bool has_scissor = false;
    float blend[4] = {1, 1, 1, 1};
    UINT stencil_ref = 0;
    D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    D3D12_VERTEX_BUFFER_VIEW vb{};
    bool has_vb = false;
    Resource* vb_buffer = nullptr;
    uint64_t vb_offset = 0;
    D3D12_INDEX_BUFFER_VIEW ib{};
    bool has_ib = false;
    Resource* ib_buffer = nullptr;
    uint64_t ib_offset = 0;
  };

  bool root_index_ok(UINT index, D3D12_ROOT_PARAMETER_TYPE type, const char* call) {
    // The usual case is settled here, and the building of the message is kept in a function of its
    // own, out of the way of this frequent path.
    if (state_.root != nullptr && index < state_.root->params.size() && state_.root->params[index].type == type) return true;
    return root_index_fail(index, call);
  }
  __attribute__((noinline)) bool root_index_fail(UINT index, const char* call) {
    if (state_.root == nullptr) {
      report(std::string(call) + ": no root signature is set");
      return false;
    }
    report(std::string(call) + ": root parameter " + std::to_string(index) + " is not of this type");
    return false;
  }

  // The write records of a root signature, laid out once: a draw then fills
  // only the buffer and image infos they point at (the sampler infos never change).
  void prepare_writes(const RootSignature& root) {
    prepared_root_ = root.serial;
    prepared_in_ = recording_serial_;
    size_t buffer_count = 0, image_count = 0;
    // Constant buffers and images are counted separately, because the write records point into two
    // different arrays.
    for (const RootParameter& p : root.params) (p.type == D3D12_ROOT_PARAMETER_TYPE_CBV ? buffer_count += 1 : image_count += p.count);
    table_images_ = image_count;
    // The arrays get their final size before addresses are taken from them. Growing one afterwards
    // would leave the write records pointing at freed memory.
    buffers_.assign(buffer_count, VkDescriptorBufferInfo{});
    images_.assign(image_count + root.sampler_bindings.size(), VkDescriptorImageInfo{});
    image_owners_.assign(image_count, nullptr);
    first_info_.assign(root.params.size(), 0);
    writes_.clear();
    size_t b = 0, im = 0;
    for (size_t i = 0; i < root.params.size(); ++i) {
      const RootParameter& p = root.params[i];
      const bool cbv = p.type == D3D12_ROOT_PARAMETER_TYPE_CBV;
      // Where this parameter's infos begin in its own array. For a constant buffer, a table of 3
      // and another constant buffer these are 0, 0 and 1; one sampler would then take image slot
      // 3.
      first_info_[i] = cbv ? b : im;
      // With two visible stages there are two records that share the same infos, so a draw fills
      // them once for both.
      for (uint32_t binding : p.bindings) {
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = binding;
        w.descriptorCount = cbv ? 1 : p.count;
        w.descriptorType = cbv ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        if (cbv) w.pBufferInfo = &buffers_[b];
        else w.pImageInfo = &images_[im];
        writes_.push_back(w);
      }
      cbv ? b += 1 : im += p.count;
    }
    // The CPU driver reads immutable samplers of a push-descriptor set only when
    // they are written too.
    for (auto& [binding, index] : root.sampler_bindings) {
      // The index has passed all table images by now, so the samplers sit behind them, where the
      // draw does not write.
      images_[im] = {root.samplers[index], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstBinding = binding;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      w.pImageInfo = &images_[im++];
      writes_.push_back(w);
    }
  }

  // The layout a sampled texture is read in: the general one it may have been left in, else the read-only one.
  static VkImageLayout sampled_layout(const Resource* r) {
    return r->layout_ == VK_IMAGE_LAYOUT_GENERAL ? VK_IMAGE_LAYOUT_GENERAL : layout_for(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, r->is_depth());
  }

  void memory_barrier() {
    // Makes all earlier writes visible to all later commands. It is broader than a single copy
    // needs, but it does not depend on what comes next.
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cb_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
  }

  void transition_layout(Resource* r, VkImageLayout to) {
    VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    ib.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // The old layout comes from the tracking and the new one is stored back at the end, so
    // successive barriers in a list join up. Callers close any open rendering first.
    ib.oldLayout = r->layout_;
    ib.newLayout = to;
    ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = r->image();
    ib.subresourceRange = {r->aspects(), 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
    r->layout_ = to;
  }

  // A resource in COMMON is promoted to the copy state it needs; any other
  // state must be the right one already.
  bool use_for_copy(Resource* r, bool write) {
    touched_.insert(r);
    use(r);
    D3D12_RESOURCE_STATES need = write ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
    if (r->is_buffer()) {
      // A buffer is accepted in COMMON, in a state that contains the needed bit or, as a source,
      // in a state made up of generic-read bits alone. An upload buffer passes by the latter. Its
      // tracked state is left as it is.
      if (r->state_ == D3D12_RESOURCE_STATE_COMMON || (r->state_ & need) || (!write && (r->state_ & D3D12_RESOURCE_STATE_GENERIC_READ) == r->state_)) {
        return true;
      }
    } else if (r->state_ == D3D12_RESOURCE_STATE_COMMON) {
      // Promoting a texture takes a layout barrier, which cannot be recorded inside a rendering.
      end_rendering();
      r->state_ = need;
      device_->states_changed();
      // Only a read state decays at the list's end; a texture promoted to
      // COPY_DEST stays there (a copy list's resources all decay regardless).
      if (!write) promoted_.insert(r);
      transition_layout(r, layout_for(need, r->is_depth()));
      return true;
    } else if (r->state_ == need) {
      return true;
    }
    report(std::string(write ? "copy destination" : "copy source") + " is in state " + std::to_string(r->state_) + ", not " +
           std::to_string(need));
    return false;
  }

  void begin_rendering_with(const Descriptor* color, const Descriptor* depth) {
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    uint32_t w = UINT32_MAX, h = UINT32_MAX;
    if (color) {
      ca.imageView = color->view;
      ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      // The contents are loaded and stored each time, because barriers, copies and clears can
      // interrupt the draws into one target, which must then continue on what is there.
      ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &ca;
      // The area is limited to the smaller of the two targets in each direction, since it must fit
      // both.
      w = std::min<uint32_t>(w, static_cast<uint32_t>(color->resource->GetDesc().Width));
      h = std::min<uint32_t>(h, color->resource->GetDesc().Height);
    }
    if (depth) {
      da.imageView = depth->view;
      da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      da.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      ri.pDepthAttachment = &da;
      ri.pStencilAttachment = &da;
      w = std::min<uint32_t>(w, static_cast<uint32_t>(depth->resource->GetDesc().Width));
      h = std::min<uint32_t>(h, depth->resource->GetDesc().Height);
    }
    ri.renderArea = {{0, 0}, {w, h}};
    ri.layerCount = 1;
    vkCmdBeginRendering(cb_, &ri);
    rendering_ = true;
    // All dynamic state is sent again for a new rendering. The scissor rectangle needs it in any
    // case, as it is clipped to the new area.
    dirty_dynamic_ = dirty_vb_ = dirty_ib_ = true;
    render_w_ = w;
    render_h_ = h;
  }
  void end_rendering() {
    // May be called at any time and does nothing to the command buffer when no rendering is open.
    // The pipeline is forgotten, so the next draw binds it again.
    if (rendering_) vkCmdEndRendering(cb_);
    rendering_ = false;
    bound_pipeline_ = VK_NULL_HANDLE;
  }

  void clear_attachment(const Descriptor& d, const Descriptor* depth, VkImageAspectFlags aspect, VkClearValue v, UINT rect_count,
                        const D3D12_RECT* rects) {
    end_rendering();
    touched_.insert(d.resource);
    use(d.resource);
    // The clear gets a short rendering of its own with just the one attachment, independent of the
    // targets set for drawing.
    begin_rendering_with(depth ? nullptr : &d, depth);
    VkClearAttachment a{aspect, 0, v};
    std::vector<VkClearRect> cr;
    for (UINT i = 0; i < rect_count && rects; ++i) {
      // Rectangles are cut to the area, and those with nothing left are dropped. In an area of 100
      // by 80, the rectangle from (-10, 10) to (50, 200) becomes 50 by 70 at (0, 10).
      int32_t l = std::max(0, rects[i].left), t = std::max(0, rects[i].top);
      int32_t r = std::min<int32_t>(rects[i].right, render_w_), b = std::min<int32_t>(rects[i].bottom, render_h_);
      if (r > l && b > t) cr.push_back({{{l, t}, {uint32_t(r - l), uint32_t(b - t)}}, 0, 1});
    }
    // No rectangles at all means the whole target. Rectangles that all fall outside clear nothing,
    // and the two cases must not be mixed up.
    if (rect_count == 0) cr.push_back({{{0, 0}, {render_w_, render_h_}}, 0, 1});
    if (!cr.empty()) vkCmdClearAttachments(cb_, 1, &a, static_cast<uint32_t>(cr.size()), cr.data());
    end_rendering();
  }

  friend class Queue;
  D3D12_COMMAND_LIST_TYPE type_;
  CommandAllocator* allocator_ = nullptr;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  bool recording_ = false;
  bool error_ = false;
  bool rendering_ = false;
  uint32_t render_w_ = 0, render_h_ = 0;
  // The pipeline bound in the open rendering, or null when the next draw has to bind one.
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  // Set by the setters and by a new rendering, and cleared by the draw that sends the state on.
  bool dirty_dynamic_ = true, dirty_vb_ = true, dirty_ib_ = true;
  // The bound root signature's write records and the infos they point at
  // (laid out by prepare_writes, so they move only when the root signature changes).
  uint64_t prepared_root_ = 0;  // the serial of the root signature they were laid out for
  // The recording in which the records were laid out. With the serial above it decides whether
  // they can be reused.
  uint64_t prepared_in_ = 0;
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkDescriptorBufferInfo> buffers_;
  std::vector<VkDescriptorImageInfo> images_;  // the tables' views, then the samplers
  std::vector<Resource*> image_owners_;        // the texture behind each table view
  std::vector<size_t> first_info_;             // per root parameter: its first buffer or image info
  // Number of table images, which is also where the samplers begin in images_.
  size_t table_images_ = 0;
  State state_;
  // Textures that an implicit promotion moved to a read state. Close returns them to COMMON.
  std::set<Resource*> promoted_;
  // The resources this list worked on. A copy list returns all of them to COMMON when it closes.
  std::set<Resource*> touched_;
  std::vector<std::pair<uint64_t, Resource*>> used_;
  uint64_t recording_serial_ = 0;
  std::array<Resource*, 2> last_touched_{};  // render target, depth-stencil
  // The pipeline and target checks of a draw passed, at this state epoch, and
  // no setter they read has been called since.
  bool targets_checked_ = false;
  // The epoch is shared by the whole device, so a state change made by another list also causes
  // the checks to run again.
  uint64_t checked_epoch_ = 0;
  // Kept across recordings, since the generation alone decides whether it still holds.
  struct OwnerCache {
    Resource* owner = nullptr;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t generation = 0;
  } owner_cache_;
};

// Runs in a strict order: check everything, promote textures, list the resources used, open the
// rendering, send changed state, draw. A refused draw returns before it has changed a resource
// state or recorded a command.
void CommandList::DrawIndexedInstanced(UINT index_count, UINT instances, UINT start_index, INT base_vertex, UINT start_instance) {
  // Every check the debug layer makes before a draw; a failing draw never reaches Vulkan.
  State& s = state_;
  const Descriptor* rtv = s.rtv ? &s.rtv_copy : nullptr;
  const Descriptor* dsv = s.dsv ? &s.dsv_copy : nullptr;
  // The checks that read only the pipeline, the targets and their states, again after any of them changed.
  if (!targets_checked_ || checked_epoch_ != device_->state_epoch()) {
    if (s.pso == nullptr) return report("DrawIndexedInstanced: no pipeline state is set");
    if (s.root == nullptr) return report("DrawIndexedInstanced: no root signature is set");
    // The write records and binding numbers come from the list's root signature and the layout
    // from the pipeline's, so the two must be the same object.
    if (s.pso->root != s.root) return report("DrawIndexedInstanced: the pipeline state was built for another root signature");
    if (s.topology != D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST) return report("DrawIndexedInstanced: the primitive topology is not set");
    if (!s.has_viewport || !s.has_scissor) return report("DrawIndexedInstanced: viewport or scissor rectangle not set");
    if (s.pso->num_rtvs == 1 && (rtv == nullptr || rtv->kind != Descriptor::Kind::Rtv)) return report("DrawIndexedInstanced: no render target is bound");
    if (rtv && rtv->format != s.pso->rtv_format) return report("DrawIndexedInstanced: the render target's format differs from the pipeline's RTVFormats[0]");
    if (dsv && s.pso->dsv_format == DXGI_FORMAT_UNKNOWN) return report("DrawIndexedInstanced: a depth-stencil view is bound but the pipeline's DSVFormat is UNKNOWN");
    if (!dsv && s.pso->dsv_format != DXGI_FORMAT_UNKNOWN) return report("DrawIndexedInstanced: the pipeline has a DSVFormat but no depth-stencil view is bound");
    if (dsv && dsv->format != s.pso->dsv_format) return report("DrawIndexedInstanced: the depth-stencil view's format differs from the pipeline's DSVFormat");
    // The colour target decides the sample count, or the depth target if there is no colour;
    // without targets it is 1. If both are bound, the depth target must have the same count.
    uint32_t samples = rtv ? rtv->resource->desc().SampleDesc.Count : dsv ? dsv->resource->desc().SampleDesc.Count : 1;
    if (samples != s.pso->samples || (rtv && dsv && dsv->resource->desc().SampleDesc.Count != samples)) {
      return report("DrawIndexedInstanced: the pipeline's sample count differs from the bound targets'");
    }
    if (rtv && rtv->resource->state_ != D3D12_RESOURCE_STATE_RENDER_TARGET) return report("DrawIndexedInstanced: the render target is not in RENDER_TARGET");
    if (dsv && dsv->resource->state_ != D3D12_RESOURCE_STATE_DEPTH_WRITE) return report("DrawIndexedInstanced: the depth-stencil target is not in DEPTH_WRITE");
    targets_checked_ = true;
    // Remembered only once all of the checks have passed, so a failing draw is examined again in
    // full next time.
    checked_epoch_ = device_->state_epoch();
  }

  const RootSignature& root = *s.root;
  for (size_t i = 0; i < root.params.size(); ++i) {
    const RootParameter& p = root.params[i];
    const RootValue& rv = s.root_values[i];
    // Each root parameter must have been set since the root signature was, even if the shader
    // would not read it.
    if (!rv.bound) return report("DrawIndexedInstanced: root parameter " + std::to_string(i) + " is not set");
    uint64_t v = rv.value;
    if (p.type == D3D12_ROOT_PARAMETER_TYPE_CBV) {
      Resource* r = rv.buffer;
      if (r == nullptr) return report("DrawIndexedInstanced: root parameter " + std::to_string(i) + " names no buffer's GPU address");
      if (v % 256 != 0) return report("DrawIndexedInstanced: constant buffer address is not 256-byte aligned");
      // The range runs from the address to the end of the buffer, at most 65536 bytes. In a
      // 1024-byte buffer, offset 256 leaves 768. The infos are written during the checks, which is
      // harmless if a later one fails, since each draw fills them all again.
      buffers_[first_info_[i]] = {r->buffer(), rv.offset, std::min<uint64_t>(65536, r->desc().Width - rv.offset)};
    } else {
      // The whole table must lie in the heap, not just its first descriptor.
      if (s.srv_heap == nullptr || v < s.srv_heap->gpu_start() ||
          v + uint64_t(p.count) * Device::kDescriptorIncrement > s.srv_heap->gpu_start() + uint64_t(s.srv_heap->GetDesc().NumDescriptors) * Device::kDescriptorIncrement) {
        return report("DrawIndexedInstanced: descriptor table of root parameter " + std::to_string(i) + " is outside the bound shader-visible heap");
      }
      const size_t first = first_info_[i];
      for (uint32_t k = 0; k < p.count; ++k) {
        Descriptor* d = s.srv_heap->at_gpu(v + uint64_t(k) * Device::kDescriptorIncrement);
        if (d == nullptr || d->kind != Descriptor::Kind::Srv) return report("DrawIndexedInstanced: the table of root parameter " + std::to_string(i) + " holds no shader-resource view");
        Resource* r = d->resource;
        // One in COMMON is promoted below, once every check has passed.
        if (r->state_ != D3D12_RESOURCE_STATE_COMMON && !(r->state_ & D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)) {
          return report("DrawIndexedInstanced: a texture read by the pixel shader is not in PIXEL_SHADER_RESOURCE");
        }
        image_owners_[first + k] = r;
        // Already names the layout the texture will have after the promotion below: the general
        // one if it is in that, the read-only one otherwise. The two places must agree.
        images_[first + k] = {VK_NULL_HANDLE, d->view, sampled_layout(r)};
      }
    }
  }
  Resource* vb = s.has_vb ? s.vb_buffer : nullptr;
  Resource* ib = s.has_ib ? s.ib_buffer : nullptr;
  if (ib == nullptr) return report("DrawIndexedInstanced: no index buffer is bound");
  if (s.pso->reads_vertices && vb == nullptr) return report("DrawIndexedInstanced: the input layout reads vertex buffer slot 0, but none is bound");
  // Indices are 4 bytes each: starting at 6 with 3 indices needs a view of 36 bytes. Widening to
  // 64 bits first keeps a large start from wrapping around.
  if ((uint64_t(start_index) + index_count) * 4 > s.ib.SizeInBytes) return report("DrawIndexedInstanced: the indices run past the index buffer view");

  // Textures still in COMMON are promoted to the shader-read state. As in
  // D3D12 a promotion costs no barrier: a texture whose copy left it in the
  // general layout (its writes made visible at that list's end) is sampled there.
  for (size_t k = 0; k < table_images_; ++k) {
    Resource* r = image_owners_[k];
    // A texture that appears in several slots is promoted at the first; the others then find it in
    // its new state.
    if (r->state_ != D3D12_RESOURCE_STATE_COMMON) continue;
    r->state_ = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    device_->states_changed();
    promoted_.insert(r);
    if (r->layout_ == VK_IMAGE_LAYOUT_GENERAL) continue;
    // A barrier is needed here, so an open rendering is closed and begun again further down.
    end_rendering();
    transition_layout(r, layout_for(r->state_, r->is_depth()));
  }
  // Draws into one target in a row: the set needs to hear of it once.
  if (rtv && rtv->resource != last_touched_[0]) touched_.insert(last_touched_[0] = rtv->resource);
  if (dsv && dsv->resource != last_touched_[1]) touched_.insert(last_touched_[1] = dsv->resource);
  // use() ignores null, so targets and buffers that are not bound can be passed as they are.
  use(rtv ? rtv->resource : nullptr);
  use(dsv ? dsv->resource : nullptr);
  use(vb);
  use(ib);
  for (size_t i = 0; i < root.params.size(); ++i) use(s.root_values[i].buffer);
  for (size_t k = 0; k < table_images_; ++k) use(image_owners_[k]);
  // Comes after the promotions, as those may have closed the rendering that earlier draws left
  // open.
  if (!rendering_) begin_rendering_with(rtv, dsv);
  if (bound_pipeline_ != s.pso->pipeline) {
    vkCmdBindPipeline(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pso->pipeline);
    bound_pipeline_ = s.pso->pipeline;
  }
  if (dirty_dynamic_) {
    // A negative height keeps D3D's top-left origin and y pointing down.
    VkViewport vp{s.viewport.TopLeftX, s.viewport.TopLeftY + s.viewport.Height, s.viewport.Width, -s.viewport.Height,
                  s.viewport.MinDepth, s.viewport.MaxDepth};
    // A viewport of height 600 at the top thus becomes one that starts at 600 with height -600.
    vkCmdSetViewport(cb_, 0, 1, &vp);
    int32_t l = std::max(0, s.scissor.left), t = std::max(0, s.scissor.top);
    int32_t r = std::min<int32_t>(s.scissor.right, render_w_), b = std::min<int32_t>(s.scissor.bottom, render_h_);
    // A scissor rectangle that ends up empty gets size 0. Without the limit a negative difference
    // would turn into a huge unsigned one.
    VkRect2D sc{{l, t}, {uint32_t(std::max(0, r - l)), uint32_t(std::max(0, b - t))}};
    vkCmdSetScissor(cb_, 0, 1, &sc);
    vkCmdSetStencilReference(cb_, VK_STENCIL_FACE_FRONT_AND_BACK, s.stencil_ref);
    vkCmdSetBlendConstants(cb_, s.blend);
    dirty_dynamic_ = false;
  }
  if (!writes_.empty()) {
    // Sent for each draw, because the infos were just refilled and may name other buffers or
    // textures. A root signature without bindings has nothing to push.
    device_->vk().push_descriptors(cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, root.layout, 0, static_cast<uint32_t>(writes_.size()), writes_.data());
  }
  // If no vertex buffer is bound, the mark stays set for a later draw that has one.
  if (vb && dirty_vb_) {
    VkDeviceSize off = s.vb_offset;
    VkBuffer buf = vb->buffer();
    vkCmdBindVertexBuffers(cb_, 0, 1, &buf, &off);
    dirty_vb_ = false;
  }
  if (dirty_ib_) {
    vkCmdBindIndexBuffer(cb_, ib->buffer(), s.ib_offset, VK_INDEX_TYPE_UINT32);
    dirty_ib_ = false;
  }
  vkCmdDrawIndexed(cb_, index_count, instances, start_index, base_vertex, start_instance);
}

HRESULT Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator, ID3D12PipelineState* pso,
                                  REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateCommandList"); FAILED(hr)) return hr;
  auto* list = new CommandList(this, type);
  // As in D3D12 the new list is already recording when it is handed out, so it must be closed
  // before its first Reset.
  if (HRESULT hr = list->begin(static_cast<CommandAllocator*>(allocator), pso); FAILED(hr)) {
    list->Release();
    return hr;
  }
  return hand_out(list, riid, out);
}

}  // namespace Brask::D3d12Impl

namespace Brask::D3d12Impl {

// ---------------------------------------------------------------- Queue

class Queue final : public Child<ID3D12CommandQueue, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object> {
 public:
  Queue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc) : Child(device), desc_(desc) {}
  D3D12_COMMAND_QUEUE_DESC GetDesc() override { return desc_; }

  struct Work {
    std::vector<VkCommandBuffer> buffers;
    // Null when the work signals only the device timeline.
    VkSemaphore signal = VK_NULL_HANDLE;
    uint64_t value = 0;
    uint64_t serial = 0;
    std::function<void()> after;
  };

  void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override {
    Work work;
    // All lists are checked before anything is stamped or submitted, so one bad list rejects the
    // whole call and no serial is spent.
    for (UINT i = 0; i < count; ++i) {
      auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
      if (list->GetType() != desc_.Type) {
        device_->message("ExecuteCommandLists: a command list of another type than the queue's");
        return;
      }
      if (!list->closed()) {
        device_->message("ExecuteCommandLists: a command list that is not closed");
        return;
      }
      if (!device_->all_live(list->used())) {
        device_->message("ExecuteCommandLists: a command list uses a resource that has been released");
        return;
      }
      work.buffers.push_back(list->command_buffer());
    }
    work.serial = device_->next_serial();
    for (UINT i = 0; i < count; ++i) {
      auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
      list->allocator()->last_serial_ = work.serial;
      // The pointers may be followed because all of them were found live just above. The
      // destructor of a resource compares this serial with the completed one.
      for (const auto& used : list->used()) used.second->last_use_ = work.serial;
    }
    enqueue(std::move(work));
    executions_.fetch_add(1, std::memory_order_relaxed);
    // Each submission is also the occasion to destroy what earlier work has finished with.
    device_->collect();
  }
  // Counts the calls that were accepted, not the lists in them.
  uint64_t executions() const { return executions_.load(std::memory_order_relaxed); }

  HRESULT Signal(ID3D12Fence* fence_in, UINT64 value) override {
    if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    auto* fence = static_cast<Fence*>(fence_in);
    if (fence == nullptr) return E_INVALIDARG;
    Work work;
    // If the fence has this value already or a higher one, the work goes out without a fence
    // signal but still takes its place and its serial.
    work.signal = fence->claim_signal(value) ? fence->semaphore() : VK_NULL_HANDLE;
    work.value = value;
    work.serial = device_->next_serial();
    enqueue(std::move(work));
    return S_OK;
  }

  void enqueue(Work work) {
    std::lock_guard lock(mutex_);
    // While the queue is held, work piles up in call order with its serials already issued. The
    // GPU sees none of it, so fences signalled here do not move.
    if (held_) {
      pending_.push_back(std::move(work));
      return;
    }
    submit(work);
  }

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    if (held) return;
    // Sent under the same lock that enqueue takes, so newer work cannot overtake what was waiting.
    for (Work& w : pending_) submit(w);
    pending_.clear();
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 protected:
  ~Queue() override {
    // Work still held is submitted, not dropped, when the queue goes.
    hold(false);
  }

 private:
  void submit(Work& work) {
    // On a removed device the work vanishes without a trace, and its serial is not signalled.
    if (device_->removed()) return;
    VkSemaphore signals[2] = {device_->timeline(), work.signal};
    // Signals the device's timeline with the serial and, if there is one, the fence with its
    // value. Without a fence the second entry stays out because the count is 1.
    uint64_t values[2] = {work.serial, work.value};
    VkTimelineSemaphoreSubmitInfo ti{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    ti.signalSemaphoreValueCount = work.signal ? 2 : 1;
    ti.pSignalSemaphoreValues = values;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.pNext = &ti;
    si.commandBufferCount = static_cast<uint32_t>(work.buffers.size());
    si.pCommandBuffers = work.buffers.data();
    si.signalSemaphoreCount = ti.signalSemaphoreValueCount;
    si.pSignalSemaphores = signals;
    // Vulkan requires that one queue is used by one thread at a time. The D3D12 queue's own mutex
    // is already held here, so the order is queue first, then this one.
    std::lock_guard lock(device_->submit_mutex());
    vkQueueSubmit(device_->vk().queue, 1, &si, VK_NULL_HANDLE);
  }

  D3D12_COMMAND_QUEUE_DESC desc_;
  std::mutex mutex_;
  bool held_ = false;
  std::vector<Work> pending_;
  std::atomic<uint64_t> executions_{0};
};

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (HRESULT hr = fail_with("CreateCommandQueue"); FAILED(hr)) return hr;
  if (desc == nullptr || (desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT && desc->Type != D3D12_COMMAND_LIST_TYPE_COPY)) return E_INVALIDARG;
  return hand_out(new Queue(this, *desc), riid, out);
}

HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (feature != D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS) return E_INVALIDARG;
  if (data == nullptr || size != sizeof(D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS)) return E_INVALIDARG;
  auto* q = static_cast<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS*>(data);
  // The count must be a power of two and one of the device's colour sample counts. Vulkan's flag
  // for 4 samples has the value 4, so the count can be tested against the mask directly.
  bool ok = q->Format == DXGI_FORMAT_R8G8B8A8_UNORM && q->SampleCount >= 1 && q->SampleCount <= 64 &&
            (q->SampleCount & (q->SampleCount - 1)) == 0 && (vk_->color_samples & q->SampleCount);
  // One quality level means that only quality 0 exists, the one valid_resource_desc accepts.
  q->NumQualityLevels = ok ? 1 : 0;
  return ok ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- Internal API for DXGI

Device* device_of_queue(IUnknown* maybe_queue) {
  if (maybe_queue == nullptr) return nullptr;
  ID3D12CommandQueue* q = nullptr;
  if (FAILED(maybe_queue->QueryInterface(ID3D12CommandQueue::kIid, reinterpret_cast<void**>(&q)))) return nullptr;
  Device* d = static_cast<Queue*>(q)->device();
  // Gives back the reference the query added. The device returned has none of its own and lives as
  // long as the queue does.
  q->Release();
  return d;
}
ID3D12Device* as_d3d12(Device* device) { return device; }
bool device_removed(Device* device) { return device->removed(); }
void add_debug_message(Device* device, std::string message) { device->message(std::move(message)); }
VkContext& vk_of(Device* device) { return device->vk(); }

ID3D12Resource* create_back_buffer(Device* device, uint32_t width, uint32_t height, HRESULT* hr) {
  D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                           D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
  auto* r = new Resource(device, desc, D3D12_HEAP_TYPE_DEFAULT);
  *hr = r->init(nullptr, 0, D3D12_RESOURCE_STATE_PRESENT);
  // The error code stays with the caller through hr, while the returned pointer is null.
  if (FAILED(*hr)) {
    r->Release();
    return nullptr;
  }
  // Set only after init has succeeded.
  r->swap_buffer_ = true;
  return r;
}

bool create_present_target(Device* device, uint32_t width, uint32_t height, PresentTarget& out) {
  D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, uint64_t(width) * height * 4, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
                           D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
  auto* r = new Resource(device, desc, D3D12_HEAP_TYPE_READBACK);
  // A readback buffer must start in COPY_DEST, and it stays there since it is only ever copied
  // into. It has 4 bytes per pixel with no padding between rows.
  if (FAILED(r->init(nullptr, 0, D3D12_RESOURCE_STATE_COPY_DEST))) {
    r->Release();
    return false;
  }
  out.buffer = r->buffer();
  out.mapped = r->mapped();
  out.width = width;
  out.height = height;
  // Keeps the reference from construction, which destroy_present_target releases.
  out.owner = r;
  // The frame reads as all zero bytes until the first present has been copied in.
  std::memset(out.mapped, 0, desc.Width);
  return true;
}

void destroy_present_target(Device*, PresentTarget& target) {
  // Accepts a target that was not created, or was destroyed before, because the owner is null
  // then.
  if (target.owner) static_cast<Resource*>(target.owner)->Release();
  target = PresentTarget{};
}

HRESULT queue_present(IUnknown* queue_in, ID3D12Resource* back_buffer, const PresentTarget& target) {
  ID3D12CommandQueue* q = nullptr;
  if (FAILED(queue_in->QueryInterface(ID3D12CommandQueue::kIid, reinterpret_cast<void**>(&q)))) return DXGI_ERROR_INVALID_CALL;
  auto* queue = static_cast<Queue*>(q);
  Device* device = queue->device();
  auto* r = as_resource(back_buffer);
  HRESULT result = S_OK;
  // A wrong state is reported, yet the present goes ahead from the tracked layout.
  if (r->state_ != D3D12_RESOURCE_STATE_PRESENT) {
    device->message("Present: the back buffer is not in the PRESENT state");
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = device->internal_pool();
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  {
    // A Vulkan command pool is not for use by several threads at once, so allocating is done under
    // the lock that also covers the freeing below.
    std::lock_guard lock(device->submit_mutex());
    vkAllocateCommandBuffers(device->vk().device, &ai, &cb);
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
  VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  ib.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  ib.oldLayout = r->layout_;
  ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = r->image();
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {target.width, target.height, 1};
  vkCmdCopyImageToBuffer(cb, r->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.buffer, 1, &c);
  ib.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // A back buffer that was not drawn to has no defined layout to return to, as nothing can be
  // moved into "undefined"; it goes to the general one. Otherwise the layout is put back, so the
  // tracking of later lists still fits.
  ib.newLayout = r->layout_ == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : r->layout_;
  r->layout_ = ib.newLayout;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
  vkEndCommandBuffer(cb);
  Queue::Work work;
  work.buffers.push_back(cb);
  work.serial = device->next_serial();
  // Goes through the queue like any other work, so it runs after the lists that drew the frame and
  // waits along with them if the queue is held.
  queue->enqueue(std::move(work));
  VkDevice d = device->vk().device;
  VkCommandPool pool = device->internal_pool();
  std::mutex* m = &device->submit_mutex();
  // Deferred after the serial was issued, so the command buffer is freed only once the timeline
  // has reached this copy. The mutex belongs to the device, which runs its deferred calls before
  // it goes.
  device->defer([d, pool, cb, m] {
    std::lock_guard lock(*m);
    vkFreeCommandBuffers(d, pool, 1, &cb);
  });
  q->Release();
  return result;
}

bool wait_device_idle(Device* device) {
  // A removed device submits nothing more, so a wait for its serial could not end well; it counts
  // as idle.
  if (device->removed()) return true;
  // Covers what has been issued up to now on all queues. The limit of 5,000,000,000 nanoseconds is
  // 5 seconds, and false means that it ran out.
  uint64_t want = device->issued_serial();
  VkSemaphore s = device->timeline();
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &s;
  info.pValues = &want;
  // A held queue never reaches its serial; give up rather than hang.
  return vkWaitSemaphores(device->vk().device, &info, 5'000'000'000ull) == VK_SUCCESS;
}

}  // namespace Brask::D3d12Impl

// ---------------------------------------------------------------- Entry points

HRESULT D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID riid, void** out) {
  (void)adapter;
  if (out) *out = nullptr;
  if (auto hr = Brask::D3d12StandIn::injected_failure("D3D12CreateDevice")) return *hr;
  // Feature levels 11.0 to 12.0 are accepted.
  if (level > D3D_FEATURE_LEVEL_12_0 || level < D3D_FEATURE_LEVEL_11_0) return E_INVALIDARG;
  auto vk = create_vk_context();
  if (!vk) return DXGI_ERROR_UNSUPPORTED;
  // Checked once here, since root signatures and draws are built on push descriptors. The context
  // is not owned by a device yet and has to be destroyed by hand.
  if (vk->push_descriptors == nullptr) {
    destroy_vk_context(*vk);
    return DXGI_ERROR_UNSUPPORTED;
  }
  auto* device = new Device(std::move(vk));
  // The D3D12 way of asking whether a device could be created: it is made, let go and reported
  // with S_FALSE.
  if (out == nullptr) {
    device->Release();
    return S_FALSE;
  }
  return hand_out(device, riid, out);
}

namespace Brask::D3d12StandIn {

std::vector<std::string> debug_messages(ID3D12Device* device) { return static_cast<Device*>(device)->messages(); }
void clear_debug_messages(ID3D12Device* device) { static_cast<Device*>(device)->clear_messages(); }
// From then on creations that check for removal fail, and waiting events are set.
void remove_device(ID3D12Device* device, HRESULT reason) { static_cast<Device*>(device)->remove(reason); }
void hold_queue(ID3D12CommandQueue* queue, bool held) { static_cast<Queue*>(queue)->hold(held); }

// Gives the number of accepted ExecuteCommandLists calls, so a call with three lists adds 1.
std::uint64_t executed_lists(ID3D12CommandQueue* queue) { return static_cast<Queue*>(queue)->executions(); }

}  // namespace Brask::D3d12StandIn
