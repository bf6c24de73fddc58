// What the overlay lets documents read: a document only from inside its
// resource's folder, and every file RmlUi asks for (style sheets, images,
// templates) only when it is a regular file, reached through no link, inside
// the folder of a loaded document's resource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rmlui/file_interface.h"

namespace Brask::Overlay {

// The canonical path of root/relative when relative is a safe relative path
// that reaches a regular file without passing a link, and stays inside root.
std::optional<std::filesystem::path> resolve_document_path(const std::filesystem::path& root,
                                                           std::string_view relative);

// 1 to 64 bytes of letters, digits, "-", ":" and "_", and no "on…" name.
bool is_valid_attribute_name(std::string_view name);

class OverlayFileInterface final : public Rml::FileInterface {
 public:
  // Largest file handed to RmlUi.
  static constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

  // Roots are counted, so two documents of one resource keep it open.
  void add_root(const std::filesystem::path& root);
  void remove_root(const std::filesystem::path& root);

  Rml::FileHandle Open(const Rml::String& path) override;
  void Close(Rml::FileHandle file) override;
  size_t Read(void* buffer, size_t size, Rml::FileHandle file) override;
  bool Seek(Rml::FileHandle file, long offset, int origin) override;
  size_t Tell(Rml::FileHandle file) override;
  size_t Length(Rml::FileHandle file) override;

 private:
  struct OpenFile {
    std::string data;
    std::size_t position = 0;
  };
  std::map<std::filesystem::path, int> roots_;  // weakly canonical
  std::map<Rml::FileHandle, OpenFile> files_;
  Rml::FileHandle next_ = 1;
};

}  // namespace Brask::Overlay
