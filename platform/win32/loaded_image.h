// The loaded images of the process as the cursor guard sees them:
// GetModuleHandleW (the game executable for no name, USER32 by name),
// GetProcAddress of USER32's SetCursor (a real function that sets the
// desktop's cursor), GetModuleHandleExW pinning by address, and VirtualProtect
// over the game executable's pages. There is no loader here: the host or a
// test registers a `PeImage` as the game executable, whose pages start
// read-only, and a slot write through `swap_import_slot` into a read-only
// page faults as it would on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win32/desktop.h"
#include "platform/win32/pe_image.h"

namespace Brask::Platform {

using ModuleHandle = std::uintptr_t;  // the image base; 0 = none

inline constexpr std::uint32_t PAGE_READONLY = 0x02;
inline constexpr std::uint32_t PAGE_READWRITE = 0x04;
inline constexpr std::uint32_t PAGE_WRITECOPY = 0x08;
inline constexpr std::uint32_t PAGE_EXECUTE_READ = 0x20;
inline constexpr std::uint32_t PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr std::uint32_t GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr std::uint32_t GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
inline constexpr std::size_t kPageSize = 4096;

// Registers `image` (kept by the caller, alive until reset) as the game
// executable; every page reads as PAGE_READONLY.
void set_main_image(PeImage& image);
void reset_main_image();

// GetModuleHandleW: an empty name is the game executable (0 when none is
// registered); "user32.dll" (ASCII case ignored, ".dll" optional) is USER32;
// any other name is 0.
ModuleHandle get_module_handle(std::u16string_view name);
// GetProcAddress: USER32's "SetCursor" and "GetCursor" (case-sensitive, as
// Windows matches export names); 0 for anything else.
std::uintptr_t get_proc_address(ModuleHandle module, std::string_view name);
// The bytes of the game executable for its handle; empty for any other.
std::span<std::byte> module_image(ModuleHandle module);

// GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the module
// holding `address` (from the process's mapped files, or the registered
// game executable); with GET_MODULE_HANDLE_EX_FLAG_PIN it stays loaded for
// the process's life. False when no module holds the address or the flags
// ask for a lookup by name.
bool get_module_handle_ex(std::uint32_t flags, const void* address, ModuleHandle* module);
bool module_pinned(ModuleHandle module);

// VirtualProtect over the registered game executable's pages: false for an
// unknown protection value or memory outside it; the previous protection of
// the first page goes to *old_protect.
bool virtual_protect(void* address, std::size_t size, std::uint32_t new_protect, std::uint32_t* old_protect);
// Makes every following VirtualProtect fail until called with false (tests).
void fail_virtual_protect_for_testing(bool fail);
// True when the bytes lie in the game executable on pages that are not
// writable (what a write there would fault on).
bool write_faults(const void* address, std::size_t size);

// The game executable's own SetCursor call: through its USER32 import slot,
// from any thread. Returns 0 when no image or import is registered.
CursorHandle call_imported_set_cursor(CursorHandle cursor);

}  // namespace Brask::Platform
