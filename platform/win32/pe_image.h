// Import slots of a loaded 64-bit PE image: find the import address table
// slot of a function imported by name from a module, read it, and swap it
// atomically. `PeImageBuilder` makes synthetic loaded images (headers and an
// import table, no code) so tests can play the game executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brask::Platform {

// The slot holding the bound address of `function` imported from `module`
// (both compared ignoring ASCII case), or nullptr. Every offset is checked
// against the image size; a malformed image yields nullptr, never a read
// outside it. Only 8-byte aligned slots are returned.
std::uint64_t* find_import_slot(std::span<std::byte> image, std::string_view module,
                                std::string_view function);

std::uint64_t read_import_slot(const std::uint64_t* slot);
// Atomically replaces the slot's value with `desired` only if it still holds
// `expected`; returns whether it did. A slot on a read-only page of the
// registered game executable (loaded_image.h) faults instead.
bool swap_import_slot(std::uint64_t* slot, std::uint64_t expected, std::uint64_t desired);

// A synthetic loaded image. Storage is 8-byte aligned, as a loader maps it.
class PeImage {
 public:
  explicit PeImage(std::size_t size);
  std::span<std::byte> bytes() { return {reinterpret_cast<std::byte*>(storage_.get()), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint64_t[]> storage_;
  std::size_t size_;
};

class PeImageBuilder {
 public:
  struct Import {
    std::string name;         // imported by name when ordinal is 0
    std::uint16_t ordinal = 0;
    std::uint64_t bound = 0;  // the value the loader left in the slot
  };

  PeImageBuilder& add_module(std::string module, std::vector<Import> imports);
  // Overrides for malformed images.
  PeImageBuilder& optional_header_magic(std::uint16_t magic);
  PeImageBuilder& data_directory_count(std::uint32_t count);
  PeImageBuilder& import_directory_size(std::uint32_t size);

  PeImage build() const;

 private:
  struct Module {
    std::string name;
    std::vector<Import> imports;
  };
  std::vector<Module> modules_;
  std::uint16_t magic_ = 0x20B;
  std::uint32_t directory_count_ = 16;
  std::int64_t import_dir_size_ = -1;  // -1: the real size
};

}  // namespace Brask::Platform
