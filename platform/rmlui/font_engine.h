#pragma once
// Font faces loaded through FreeType, sized fonts with glyph atlases, text
// measuring and text geometry.

#include <optional>

#include "platform/rmlui/core.h"

namespace Rml::detail {

class FontEngine {
 public:
  static FontEngine& instance();

  bool initialise();
  void shutdown(RenderInterface* render);
  // family empty = the face's own family name (or the Windows family it stands in for).
  bool add_face(const String& source, String data, const String& family, std::optional<Style::FontStyle> style,
                Style::FontWeight weight, bool fallback_face);
  void release_textures(RenderInterface* render);

  // Family names of the loaded faces, first loaded first.
  StringList families() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  FontEngine();
  ~FontEngine();
  UniquePtr<Impl> impl_;
};

}  // namespace Rml::detail
