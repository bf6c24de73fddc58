// Feeds arbitrary bytes to the cursor guard's slot finder as a loaded image.
// Whatever the bytes, nothing may read outside the image, and a slot found
// must lie inside it, 8-byte aligned.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "native/bridge/cursor_guard.h"
#include "platform/win32/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly `size` bytes, so the sanitizer sees any read past the end.
  Brask::Platform::PeImage image(size);
  if (size != 0) std::memcpy(image.bytes().data(), data, size);
  std::uint64_t* slot = Brask::find_set_cursor_import_slot(image.bytes());
  if (slot != nullptr) {
    const auto at = reinterpret_cast<std::uintptr_t>(slot);
    const auto base = reinterpret_cast<std::uintptr_t>(image.bytes().data());
    if (at % 8 != 0 || at < base || at + 8 > base + size) std::abort();
  }
  return 0;
}
