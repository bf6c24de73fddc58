#pragma once
// Font faces loaded through FreeType, sized fonts with glyph atlases, text
// measuring and text geometry.

#include <map>
#include <optional>

#include "platform/rmlui/core.h"

namespace Rml::detail {

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int line_height = 0;
  int x_height = 0;
};

// Vertices and indices of one texture's quads.
struct GeometryBuilder {
  Vector<Vertex> vertices;
  Vector<int> indices;
  void quad(Vector2f p0, Vector2f p1, Vector2f uv0, Vector2f uv1, ColourbPremultiplied colour);
};

class FontEngine {
 public:
  static FontEngine& instance();

  bool initialise();
  void shutdown(RenderInterface* render);
  // family empty = the face's own family name.
  bool add_face(const String& source, String data, const String& family, std::optional<Style::FontStyle> style,
                Style::FontWeight weight, bool fallback_face);
  // The seven Windows UI fonts are absent here: each known path loads the
  // DejaVu face of the same weight under the Windows family name.
  bool add_windows_substitute(const String& windows_path, Style::FontWeight weight, bool fallback_face);
  void release_textures(RenderInterface* render);

  StringList families() const;

  // A sized font for a CSS family list, weight and style; -1 without faces.
  int find_font(const String& family_list, int weight, bool italic, int size_px);
  FontMetrics metrics(int font) const;
  // Where a long run stands every kStride code points: the byte offset and
  // the advance from the run's start, filled as the run is walked. Lets a
  // run drawn again (scrolled) start near what shows instead of at its start.
  struct RunMarks {
    static constexpr size_t kStride = 256;
    size_t bytes = 0;  // of the run they were set along
    Vector<std::pair<size_t, double>> marks;
  };
  // The run's advance, held at 2^28 px; with marks, they are set along the run.
  int measure(int font, StringView utf8, RunMarks* marks);
  // Appends the glyph quads of text with its top-left at (x, y), by atlas
  // page; only glyphs that reach into [clip_left, clip_right) are made, so a
  // long run costs what shows of it (with marks, also when far from its start).
  void append_text(int font, StringView utf8, float x, float y, ColourbPremultiplied colour, float clip_left,
                   float clip_right, RunMarks* marks, std::map<int, GeometryBuilder>& out);
  // The texture of an atlas page, generated again when glyphs were added.
  TextureHandle page_texture(int page, RenderInterface& render);

  struct Impl;

 private:
  FontEngine();
  ~FontEngine();
  UniquePtr<Impl> impl_;
};

}  // namespace Rml::detail
