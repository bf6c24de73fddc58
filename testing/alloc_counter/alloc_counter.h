// Counts calls of the global operator new, for tests and benchmarks that prove
// a path allocates nothing (or how much it allocates). Linking this library
// replaces the program's global new and delete; they live in a translation
// unit of their own, so no caller sees their malloc and free inlined against
// its own new and delete.
#pragma once

#include <cstddef>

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

}  // namespace Brask::Testing
