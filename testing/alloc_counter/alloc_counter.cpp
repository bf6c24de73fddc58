#include "testing/alloc_counter/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<std::size_t> g_process{0};
thread_local std::size_t g_thread = 0;
thread_local std::size_t g_refuse_from = static_cast<std::size_t>(-1);
thread_local std::span<const std::byte> g_needle;
thread_local bool g_needle_found = false;

void* counted_allocation(std::size_t size) {
  g_process.fetch_add(1, std::memory_order_relaxed);
  ++g_thread;
  if (size >= g_refuse_from) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// A freed block is searched over the size it was asked for, or the heap's
// usable size of it when the delete does not say.
void release(void* p, std::size_t size) noexcept {
  if (p != nullptr && !g_needle.empty() && !g_needle_found && size >= g_needle.size() &&
      ::memmem(p, size, g_needle.data(), g_needle.size()) != nullptr)
    g_needle_found = true;
  std::free(p);
}
void release(void* p) noexcept { release(p, p != nullptr ? ::malloc_usable_size(p) : 0); }

}  // namespace

namespace Brask::Testing {

std::size_t process_allocations() { return g_process.load(std::memory_order_relaxed); }
std::size_t thread_allocations() { return g_thread; }

RefuseThreadAllocations::RefuseThreadAllocations(std::size_t bytes) : saved_(g_refuse_from) { g_refuse_from = bytes; }
RefuseThreadAllocations::~RefuseThreadAllocations() { g_refuse_from = saved_; }

WatchFreedBlocks::WatchFreedBlocks(std::span<const std::byte> needle) {
  g_needle = needle;
  g_needle_found = false;
}
WatchFreedBlocks::~WatchFreedBlocks() { g_needle = {}; }
bool WatchFreedBlocks::found() const { return g_needle_found; }

}  // namespace Brask::Testing

// The array forms would otherwise fall back to these; they are replaced
// together so every new pairs with this file's delete.
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
// The nothrow forms (the standard library's temporary buffers use them) and
// their deletes are replaced as well, or their memory would reach free() from
// the runtime's own new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t size) noexcept { release(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { release(p, size); }
