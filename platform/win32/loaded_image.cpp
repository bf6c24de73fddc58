/*
 * Models the parts of the Windows loader and memory protection that work on one main image, plus a
 * small USER32 whose functions act on the desktop. set_main_image must come first; it records the
 * image bytes, a protection value per page and the import slot for SetCursor. virtual_protect and
 * write_faults change and consult that page table and leave the real memory protection alone.
 * call_imported_set_cursor goes through the slot, so a changed slot takes effect on the next call.
 * One mutex guards the shared state, apart from the slot pointer, which is atomic.
 */
#include "platform/win32/loaded_image.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win32/process.h"

namespace Brask::Platform {
namespace {

// USER32's exports, real functions of this process.
CursorHandle user32_set_cursor(CursorHandle cursor) { return desktop().set_cursor(cursor); }
CursorHandle user32_get_cursor() { return desktop().current_cursor(); }

// Its handle is the address of a byte of our own, so it never equals an image base.
const char g_user32_marker = 0;

struct MainImage {
  std::mutex mutex;
  std::span<std::byte> bytes;
  std::vector<std::uint32_t> pages;  // protection per page
  // Atomic because call_imported_set_cursor reads it without taking the mutex.
  std::atomic<std::uint64_t*> set_cursor_slot{nullptr};
  std::set<ModuleHandle> pinned;
  bool fail_protect = false;
};

MainImage& main_image() {
  static MainImage image;
  return image;
}

ModuleHandle user32_handle() { return reinterpret_cast<ModuleHandle>(&g_user32_marker); }

char lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char(c - u'A' + 'a') : char(c); }

// Compares whole values, so a protection combined with a modifier such as PAGE_GUARD is refused.
bool known_protection(std::uint32_t p) {
  return p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READ ||
         p == PAGE_EXECUTE_READWRITE;
}

bool writable(std::uint32_t p) {
  return p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE;
}

// Page range [first, last] of bytes inside the image, false when outside.
bool page_range(const MainImage& image, const void* address, std::size_t size, std::size_t& first,
                std::size_t& last) {
  const auto base = reinterpret_cast<std::uintptr_t>(image.bytes.data());
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  // The order matters: a < base is ruled out before a - base is used, and the size is compared
  // with the room left because a + size could wrap around.
  if (image.bytes.empty() || size == 0 || a < base || a - base >= image.bytes.size() ||
      size > image.bytes.size() - (a - base))
    return false;
  first = (a - base) / kPageSize;
  // Index of the page holding the last byte: two bytes starting at the last byte of page 0 give
  // first 0 and last 1.
  last = (a - base + size - 1) / kPageSize;
  return true;
}

}  // namespace

void set_main_image(PeImage& image) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  // A span and not a copy, so the PeImage must stay alive until reset_main_image or the next
  // set_main_image.
  m.bytes = image.bytes();
  // Rounds up, so an image one byte longer than a page gets two entries.
  m.pages.assign((image.size() + kPageSize - 1) / kPageSize, PAGE_READONLY);
  m.set_cursor_slot.store(find_import_slot(m.bytes, "user32.dll", "SetCursor"));
}

void reset_main_image() {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  m.bytes = {};
  m.pages.clear();
  m.set_cursor_slot.store(nullptr);
  m.fail_protect = false;
}

// An empty name asks for the main image and gives 0 while none is set. Other names match without
// regard to case, so "User32.DLL" is found.
ModuleHandle get_module_handle(std::u16string_view name) {
  if (name.empty()) {
    MainImage& m = main_image();
    std::lock_guard lock(m.mutex);
    return reinterpret_cast<ModuleHandle>(m.bytes.data());
  }
  std::string folded;
  for (char16_t c : name) {
    // lower() narrows to char, so without this check U+0175 would become 0x75 and pass for 'u'.
    if (c > 0x7F) return 0;
    folded.push_back(lower(c));
  }
  if (folded == "user32.dll" || folded == "user32") return user32_handle();
  return 0;
}

std::uintptr_t get_proc_address(ModuleHandle module, std::string_view name) {
  if (module == 0 || module != user32_handle()) return 0;
  if (name == "SetCursor") return reinterpret_cast<std::uintptr_t>(&user32_set_cursor);
  if (name == "GetCursor") return reinterpret_cast<std::uintptr_t>(&user32_get_cursor);
  return 0;
}

std::span<std::byte> module_image(ModuleHandle module) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  if (module == 0 || module != reinterpret_cast<ModuleHandle>(m.bytes.data())) return {};
  return m.bytes;
}

bool get_module_handle_ex(std::uint32_t flags, const void* address, ModuleHandle* module) {
  // Cleared first, so a failed call leaves 0 in the output.
  if (module != nullptr) *module = 0;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || address == nullptr) return false;
  ModuleHandle found = 0;
  {
    MainImage& m = main_image();
    std::lock_guard lock(m.mutex);
    std::size_t first = 0, last = 0;
    // A size of 1 asks just whether the address lies in the main image. The lock ends with this
    // block, as the pin step below takes the same mutex again.
    if (page_range(m, address, 1, first, last)) found = reinterpret_cast<ModuleHandle>(m.bytes.data());
  }
  if (found == 0) {
    const auto range = module_containing(reinterpret_cast<std::uintptr_t>(address));
    if (!range) return false;
    found = range->base;
  }
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0) {
    MainImage& m = main_image();
    std::lock_guard lock(m.mutex);
    m.pinned.insert(found);
  }
  if (module != nullptr) *module = found;
  return true;
}

bool module_pinned(ModuleHandle module) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  return m.pinned.count(module) != 0;
}

// Checks everything before changing the table, so a failed call leaves it as it was. old_protect
// receives the value of the first page alone: over a read-only page followed by a writable one it
// reports PAGE_READONLY.
bool virtual_protect(void* address, std::size_t size, std::uint32_t new_protect, std::uint32_t* old_protect) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  std::size_t first = 0, last = 0;
  if (m.fail_protect || old_protect == nullptr || !known_protection(new_protect) ||
      !page_range(m, address, size, first, last))
    return false;
  *old_protect = m.pages[first];
  std::fill(m.pages.begin() + std::ptrdiff_t(first), m.pages.begin() + std::ptrdiff_t(last) + 1, new_protect);
  return true;
}

void fail_virtual_protect_for_testing(bool fail) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  m.fail_protect = fail;
}

// One page without write access is enough for true. A range that is empty or not fully inside the
// image gives false.
bool write_faults(const void* address, std::size_t size) {
  MainImage& m = main_image();
  std::lock_guard lock(m.mutex);
  std::size_t first = 0, last = 0;
  if (!page_range(m, address, size, first, last)) return false;
  for (std::size_t p = first; p <= last; ++p) {
    if (!writable(m.pages[p])) return true;
  }
  return false;
}

CursorHandle call_imported_set_cursor(CursorHandle cursor) {
  // No lock is held during the call, so the target may itself use the functions above without a
  // deadlock.
  std::uint64_t* slot = main_image().set_cursor_slot.load();
  if (slot == nullptr) return 0;
  const std::uint64_t target = read_import_slot(slot);
  if (target == 0) return 0;
  return reinterpret_cast<CursorHandle (*)(CursorHandle)>(target)(cursor);
}

}  // namespace Brask::Platform
