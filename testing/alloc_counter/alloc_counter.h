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

}  // namespace Brask::Testing
