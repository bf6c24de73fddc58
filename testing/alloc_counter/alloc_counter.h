// Counts calls of the global operator new, for tests and benchmarks that prove
// a path allocates nothing (or how much it allocates), and watches what the
// delete hands back for tests that prove a secret was zeroed first. Linking this library
// replaces the program's global new and delete; they live in a translation
// unit of their own, so no caller sees their malloc and free inlined against
// its own new and delete.
#pragma once

#include <cstddef>
#include <span>

namespace Brask::Testing {

// Every operator new since the program started, on all threads.
std::size_t process_allocations();
// Those made on the calling thread.
std::size_t thread_allocations();

// While one lives, operator new on the calling thread throws std::bad_alloc
// (the nothrow forms return null) for every request of at least `bytes`: an
// out-of-memory at the size a test picks.
class RefuseThreadAllocations {
 public:
  explicit RefuseThreadAllocations(std::size_t bytes);
  ~RefuseThreadAllocations();
  RefuseThreadAllocations(const RefuseThreadAllocations&) = delete;
  RefuseThreadAllocations& operator=(const RefuseThreadAllocations&) = delete;

 private:
  std::size_t saved_;
};

// While one lives, every block the calling thread frees through operator
// delete is searched for `needle` first: found() tells whether a block still
// held it when it went back to the heap.
class WatchFreedBlocks {
 public:
  explicit WatchFreedBlocks(std::span<const std::byte> needle);
  ~WatchFreedBlocks();
  WatchFreedBlocks(const WatchFreedBlocks&) = delete;
  WatchFreedBlocks& operator=(const WatchFreedBlocks&) = delete;
  bool found() const;
};

}  // namespace Brask::Testing
