#include "platform/win32/pe_image.h"

#include <atomic>

#include "platform/win32/fault_guard.h"
#include "platform/win32/loaded_image.h"

namespace Brask::Platform {
namespace {

// Offsets in the image headers.
constexpr std::size_t kPeOffsetField = 60;
constexpr std::uint64_t kMaxPeOffset = 0x100000;  // bounds a hostile header offset
constexpr std::size_t kOptionalHeader = 24;      // from the PE signature
constexpr std::size_t kSizeOfImage = 56;         // within the optional header
constexpr std::size_t kDirectoryCount = 108;
constexpr std::size_t kDirectories = 112;
constexpr std::size_t kImportDirectory = 1;
constexpr std::size_t kDescriptorSize = 20;
constexpr std::uint64_t kOrdinalFlag = 0x8000000000000000ull;
constexpr std::uint64_t kLargestNameRva = 0xFFFFFFFD;

std::uint64_t read_le(std::span<const std::byte> image, std::uint64_t offset, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint64_t>(image[offset + i]);
  return v;
}

void write_le(std::span<std::byte> image, std::uint64_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) image[offset + i] = std::byte((value >> (8 * i)) & 0xFF);
}

bool fits(std::span<const std::byte> image, std::uint64_t offset, std::uint64_t length) {
  return offset <= image.size() && length <= image.size() - offset;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Compares the NUL-terminated text at `offset` with `want`, ignoring ASCII
// case; the terminator must lie inside the image.
bool name_equals(std::span<const std::byte> image, std::uint64_t offset, std::string_view want) {
  if (!fits(image, offset, want.size() + 1)) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (lower(char(image[offset + i])) != lower(want[i])) return false;
  }
  return image[offset + want.size()] == std::byte{0};
}

std::uint64_t align(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::uint64_t* find_import_slot(std::span<std::byte> image, std::string_view module,
                                std::string_view function) {
  if (!fits(image, 0, 64) || image[0] != std::byte{'M'} || image[1] != std::byte{'Z'}) return nullptr;
  std::uint64_t pe = read_le(image, kPeOffsetField, 4);
  if (pe > kMaxPeOffset) return nullptr;
  std::uint64_t opt = pe + kOptionalHeader;
  if (!fits(image, pe, kOptionalHeader + kDirectories + 16)) return nullptr;
  if (read_le(image, pe, 4) != 0x00004550) return nullptr;  // "PE\0\0"
  if (read_le(image, opt, 2) != 0x20B) return nullptr;
  if (read_le(image, opt + kDirectoryCount, 4) < 2) return nullptr;
  std::uint64_t dir = opt + kDirectories + 8 * kImportDirectory;
  std::uint64_t import_rva = read_le(image, dir, 4);
  std::uint64_t import_size = read_le(image, dir + 4, 4);
  if (import_rva == 0 || import_rva >= image.size() || !fits(image, import_rva, import_size) ||
      import_size < kDescriptorSize)
    return nullptr;

  for (std::uint64_t i = 0; i < import_size / kDescriptorSize; ++i) {
    std::uint64_t d = import_rva + i * kDescriptorSize;
    std::uint64_t lookup_rva = read_le(image, d, 4);
    std::uint64_t name_rva = read_le(image, d + 12, 4);
    std::uint64_t slot_rva = read_le(image, d + 16, 4);
    if (name_rva == 0) return nullptr;
    if (!name_equals(image, name_rva, module) || lookup_rva == 0) continue;
    for (std::uint64_t j = 0;; ++j) {
      std::uint64_t lookup = lookup_rva + 8 * j;
      std::uint64_t slot = slot_rva + 8 * j;
      if (slot_rva == 0 || !fits(image, lookup, 8) || !fits(image, slot, 8)) break;
      std::uint64_t value = read_le(image, lookup, 8);
      if (value == 0) break;
      if ((value & kOrdinalFlag) || value > kLargestNameRva) continue;
      if (!name_equals(image, value + 2, function)) continue;  // past the 2-byte hint
      std::byte* address = image.data() + slot;
      if (reinterpret_cast<std::uintptr_t>(address) % 8 != 0) continue;
      return reinterpret_cast<std::uint64_t*>(address);
    }
  }
  return nullptr;
}

std::uint64_t read_import_slot(const std::uint64_t* slot) {
  return std::atomic_ref<std::uint64_t>(*const_cast<std::uint64_t*>(slot)).load();
}

bool swap_import_slot(std::uint64_t* slot, std::uint64_t expected, std::uint64_t desired) {
  // A write to the game executable's read-only pages faults, as it does there.
  if (write_faults(slot, sizeof *slot)) {
    raise_machine_fault(kExceptionAccessViolation, reinterpret_cast<std::uintptr_t>(slot));
  }
  return std::atomic_ref<std::uint64_t>(*slot).compare_exchange_strong(expected, desired);
}

PeImage::PeImage(std::size_t size)
    : storage_(std::make_unique<std::uint64_t[]>((size + 7) / 8)), size_(size) {}

PeImageBuilder& PeImageBuilder::add_module(std::string module, std::vector<Import> imports) {
  modules_.push_back({std::move(module), std::move(imports)});
  return *this;
}

PeImageBuilder& PeImageBuilder::optional_header_magic(std::uint16_t magic) {
  magic_ = magic;
  return *this;
}

PeImageBuilder& PeImageBuilder::data_directory_count(std::uint32_t count) {
  directory_count_ = count;
  return *this;
}

PeImageBuilder& PeImageBuilder::import_directory_size(std::uint32_t size) {
  import_dir_size_ = size;
  return *this;
}

PeImage PeImageBuilder::build() const {
  constexpr std::uint64_t kPe = 0x80;
  constexpr std::uint64_t kDescriptors = 0x200;
  std::uint64_t descriptors_size = (modules_.size() + 1) * kDescriptorSize;
  std::uint64_t cursor = align(kDescriptors + descriptors_size, 8);
  struct Layout {
    std::uint64_t lookup, slots, name;
    std::vector<std::uint64_t> hint_names;
  };
  std::vector<Layout> layout(modules_.size());
  for (std::size_t m = 0; m < modules_.size(); ++m) {
    std::uint64_t table = (modules_[m].imports.size() + 1) * 8;
    layout[m].lookup = cursor;
    layout[m].slots = cursor + table;
    cursor += 2 * table;
  }
  for (std::size_t m = 0; m < modules_.size(); ++m) {
    for (const auto& imp : modules_[m].imports) {
      cursor = align(cursor, 2);
      layout[m].hint_names.push_back(cursor);
      if (imp.ordinal == 0) cursor += 2 + imp.name.size() + 1;
    }
    layout[m].name = cursor;
    cursor += modules_[m].name.size() + 1;
  }
  std::uint64_t size = align(cursor, 8);

  PeImage image(size);
  auto bytes = image.bytes();
  bytes[0] = std::byte{'M'};
  bytes[1] = std::byte{'Z'};
  write_le(bytes, kPeOffsetField, kPe, 4);
  write_le(bytes, kPe, 0x00004550, 4);
  write_le(bytes, kPe + 4, 0x8664, 2);                 // machine: x64
  write_le(bytes, kPe + 20, kDirectories + 16 * 8, 2);  // optional header size
  std::uint64_t opt = kPe + kOptionalHeader;
  write_le(bytes, opt, magic_, 2);
  write_le(bytes, opt + kSizeOfImage, size, 4);
  write_le(bytes, opt + kDirectoryCount, directory_count_, 4);
  write_le(bytes, opt + kDirectories + 8, kDescriptors, 4);
  write_le(bytes, opt + kDirectories + 12,
           import_dir_size_ < 0 ? descriptors_size : std::uint64_t(import_dir_size_), 4);

  for (std::size_t m = 0; m < modules_.size(); ++m) {
    std::uint64_t d = kDescriptors + m * kDescriptorSize;
    write_le(bytes, d, layout[m].lookup, 4);
    write_le(bytes, d + 12, layout[m].name, 4);
    write_le(bytes, d + 16, layout[m].slots, 4);
    for (std::size_t k = 0; k < modules_[m].imports.size(); ++k) {
      const auto& imp = modules_[m].imports[k];
      std::uint64_t lookup = imp.ordinal ? (kOrdinalFlag | imp.ordinal) : layout[m].hint_names[k];
      write_le(bytes, layout[m].lookup + 8 * k, lookup, 8);
      write_le(bytes, layout[m].slots + 8 * k, imp.bound, 8);
      if (imp.ordinal == 0) {
        for (std::size_t c = 0; c < imp.name.size(); ++c)
          bytes[layout[m].hint_names[k] + 2 + c] = std::byte(imp.name[c]);
      }
    }
    for (std::size_t c = 0; c < modules_[m].name.size(); ++c)
      bytes[layout[m].name + c] = std::byte(modules_[m].name[c]);
  }
  return image;
}

}  // namespace Brask::Platform
