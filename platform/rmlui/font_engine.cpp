/*
 * Turns UTF-8 text into pixel widths and textured quads, using FreeType. Faces are loaded from
 * memory; find_font picks one for a family list, weight, slant and size and returns an index that
 * metrics, measure and append_text take. Glyphs are drawn on first use into shared atlas pages and
 * cached per sized font. append_text sorts its quads by page number, and page_texture then
 * supplies the texture for each page, uploading it if the pixels or the renderer changed. A single
 * instance holds all of this, and shutdown empties it, so font and page indices do not outlast
 * that call.
 */
#include "platform/rmlui/font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Rml::detail {

namespace {

constexpr int kPageSize = 512;
// Glyph sizes are bounded so one glyph always fits a page.
constexpr int kMaxFontSize = 200;
// Atlas pages bound the glyph memory (1 MiB each); glyphs beyond them keep
// their advance but draw no ink.
constexpr size_t kMaxPages = 64;
// Marks stacked on one letter beyond this many cover pixels already drawn
// (Unicode's stream-safe text carries at most 30 in a row).
constexpr int kMaxStackedGlyphs = 32;

// A page of -1 means there is nothing to draw, as for a space or a glyph that found no room;
// advance still counts. bearing_y is the distance from the baseline up to the top row.
struct Glyph {
  int page = -1;
  int x = 0, y = 0, width = 0, height = 0;
  int bearing_x = 0, bearing_y = 0, advance = 0;
};

// FreeType reads the font through ft straight from data without copying it, so data must stay
// unchanged and outlive ft. The struct does not release ft itself; the engine does.
struct Face {
  String family;
  bool italic = false;
  int weight = 400;
  bool fallback = false;
  String data;
  FT_Face ft = nullptr;
};

struct SizedFont {
  int face = 0;
  int size = 0;
  FontMetrics metrics;
  std::map<char32_t, Glyph> glyphs;
};

// Glyphs fill rows from left to right. The cursor starts at 1 to leave an empty border, and
// row_height is the tallest glyph in the current row. texture belongs to owner and must be
// released through it.
struct Page {
  Vector<byte> pixels = Vector<byte>(static_cast<size_t>(kPageSize) * kPageSize * 4, 0);
  int cursor_x = 1, cursor_y = 1, row_height = 0;
  TextureHandle texture = 0;
  RenderInterface* owner = nullptr;
  bool dirty = true;
};

struct Substitute {
  const char* windows_file;
  const char* family;
  const char* dejavu_file;
  bool italic;
  int weight;
};

constexpr Substitute kSubstitutes[] = {
    {"segoeui.ttf", "Segoe UI", "DejaVuSans.ttf", false, 400},
    {"seguisb.ttf", "Segoe UI", "DejaVuSans-Bold.ttf", false, 600},
    {"segoeuii.ttf", "Segoe UI", "DejaVuSans.ttf", true, 400},
    {"segoeuib.ttf", "Segoe UI", "DejaVuSans-Bold.ttf", false, 700},
    {"segoeuiz.ttf", "Segoe UI", "DejaVuSans-Bold.ttf", true, 700},
    {"constan.ttf", "Constantia", "DejaVuSerif.ttf", false, 400},
    {"constanb.ttf", "Constantia", "DejaVuSerif-Bold.ttf", false, 700},
};

constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

String lower(String s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decodes one code point; invalid bytes give U+FFFD and advance by one.
char32_t next_code_point(StringView text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one; 0xE2 >>
  // 4 is 14, so two. A stray continuation byte gives -1.
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  // A sequence cut off by the end of the text is treated as invalid. For a single byte the limit
  // is raised by one, so that test cannot fail while i is inside the text.
  if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return extra == 0 ? c : 0xFFFD;
  }
  // Keeps the lead byte's payload bits. For C3 A9: 0xC3 & 0x1F is 3, then 3 << 6 | 0x29 is 233,
  // which is é.
  char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
  for (int k = 1; k <= extra; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh on the
    // next call.
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

}  // namespace

// Two triangles share the diagonal from p0 to p1. Indices are offset by the vertices already
// present, so many quads fit in one mesh: the second quad uses 4, 5, 6, 4, 6, 7.
void GeometryBuilder::quad(Vector2f p0, Vector2f p1, Vector2f uv0, Vector2f uv1, ColourbPremultiplied colour) {
  const int base = static_cast<int>(vertices.size());
  vertices.push_back({{p0.x, p0.y}, colour, {uv0.x, uv0.y}});
  vertices.push_back({{p1.x, p0.y}, colour, {uv1.x, uv0.y}});
  vertices.push_back({{p1.x, p1.y}, colour, {uv1.x, uv1.y}});
  vertices.push_back({{p0.x, p1.y}, colour, {uv0.x, uv1.y}});
  for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(base + k);
}

struct FontEngine::Impl {
  FT_Library library = nullptr;
  Vector<Face> faces;
  // Indices into this list are handed out by find_font, so entries are only appended until
  // shutdown clears it.
  Vector<SizedFont> fonts;
  std::map<std::tuple<int, int>, int> font_index;  // (face, size) → fonts index
  Vector<Page> pages;

  const Glyph& glyph(SizedFont& font, char32_t cp);
};

FontEngine& FontEngine::instance() {
  static FontEngine engine;
  return engine;
}

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {}
// Faces go before the library that owns them. After shutdown the list is empty and the library
// null, so nothing is released twice.
FontEngine::~FontEngine() {
  for (Face& f : impl_->faces) FT_Done_Face(f.ft);
  if (impl_->library) FT_Done_FreeType(impl_->library);
}

bool FontEngine::initialise() {
  if (impl_->library) return true;
  return FT_Init_FreeType(&impl_->library) == 0;
}

// Textures are released while the pages still record them, and faces before the library, because
// FT_Done_FreeType destroys the faces it still owns. The null library lets initialise start again.
void FontEngine::shutdown(RenderInterface* render) {
  release_textures(render);
  for (Face& f : impl_->faces) FT_Done_Face(f.ft);
  impl_->faces.clear();
  impl_->fonts.clear();
  impl_->font_index.clear();
  impl_->pages.clear();
  if (impl_->library) FT_Done_FreeType(impl_->library);
  impl_->library = nullptr;
}

bool FontEngine::add_face(const String& source, String data, const String& family,
                          std::optional<Style::FontStyle> style, Style::FontWeight weight, bool fallback_face) {
  if (!impl_->library && !initialise()) return false;
  Face face;
  // Moved into place before FreeType opens it, because FreeType keeps the pointer it is given.
  face.data = std::move(data);
  if (FT_New_Memory_Face(impl_->library, reinterpret_cast<const FT_Byte*>(face.data.data()),
                         static_cast<FT_Long>(face.data.size()), 0, &face.ft) != 0 ||
      !FT_IS_SCALABLE(face.ft)) {
    // ft is set here only when the font opened but is not scalable.
    if (face.ft) FT_Done_Face(face.ft);
    Log::Message(Log::LT_ERROR, "Failed to load font face from %s.", source.c_str());
    return false;
  }
  face.family = !family.empty() ? family : (face.ft->family_name ? face.ft->family_name : "");
  face.italic = style ? *style == Style::FontStyle::Italic : (face.ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  // An explicit weight wins, then a non-zero class from the font's OS/2 table, then the bold flag
  // as 700 or 400.
  if (weight != Style::FontWeight::Auto) {
    face.weight = static_cast<int>(weight);
  } else if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.ft, FT_SFNT_OS2)); os2 && os2->usWeightClass) {
    face.weight = os2->usWeightClass;
  } else {
    face.weight = (face.ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  }
  face.fallback = fallback_face;
  // The move carries the string's heap buffer along, so the pointer held by FreeType stays good. A
  // copied Face would have its data at another address.
  impl_->faces.push_back(std::move(face));
  return true;
}

// Matches on the file name alone, ignoring case, so any folder with "SegoeUI.ttf" finds the
// "segoeui.ttf" row. The face is registered under the row's family name and slant, and under its
// weight unless the caller gives one.
bool FontEngine::add_windows_substitute(const String& windows_path, Style::FontWeight weight, bool fallback_face) {
  const auto slash = windows_path.find_last_of("/\\");
  const String file = lower(slash == String::npos ? windows_path : windows_path.substr(slash + 1));
  for (const Substitute& s : kSubstitutes) {
    if (file != s.windows_file) continue;
    // Opened at the end, so that tellg gives the file's size for the buffer.
    std::ifstream in(String(kDejaVuFolder) + s.dejavu_file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    String data(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return false;
    const auto w = weight == Style::FontWeight::Auto ? static_cast<Style::FontWeight>(s.weight) : weight;
    return add_face(windows_path, std::move(data), s.family,
                    s.italic ? Style::FontStyle::Italic : Style::FontStyle::Normal, w, fallback_face);
  }
  return false;
}

// The pixels stay and each page is marked dirty, so page_texture can upload it again later, also
// for another renderer.
void FontEngine::release_textures(RenderInterface* render) {
  for (Page& p : impl_->pages) {
    if (p.texture && p.owner && p.owner == render) p.owner->ReleaseTexture(p.texture);
    p.texture = 0;
    p.owner = nullptr;
    p.dirty = true;
  }
}

StringList FontEngine::families() const {
  StringList out;
  for (const Face& f : impl_->faces) {
    if (std::find(out.begin(), out.end(), f.family) == out.end()) out.push_back(f.family);
  }
  return out;
}

int FontEngine::find_font(const String& family_list, int weight, bool italic, int size_px) {
  if (impl_->faces.empty()) return -1;
  size_px = std::clamp(size_px, 1, kMaxFontSize);
  // The first listed family that is loaded, else the first fallback, else the first face.
  StringList wanted;
  std::stringstream in(family_list);
  String item;
  while (std::getline(in, item, ',')) {
    const auto b = item.find_first_not_of(" \t'\"");
    const auto e = item.find_last_not_of(" \t'\"");
    // Strips blanks and quotes and lowers the case: "'Segoe UI', Arial" gives "segoe ui" and
    // "arial". Empty entries are dropped.
    if (b != String::npos) wanted.push_back(lower(item.substr(b, e - b + 1)));
  }
  String family;
  for (const String& w : wanted) {
    for (const Face& f : impl_->faces) {
      if (lower(f.family) == w) {
        family = f.family;
        break;
      }
    }
    if (!family.empty()) break;
  }
  if (family.empty()) {
    auto fallback = std::find_if(impl_->faces.begin(), impl_->faces.end(), [](const Face& f) { return f.fallback; });
    family = fallback != impl_->faces.end() ? fallback->family : impl_->faces.front().family;
  }
  int best = -1, best_score = 0;
  for (size_t i = 0; i < impl_->faces.size(); ++i) {
    const Face& f = impl_->faces[i];
    if (f.family != family) continue;
    // A wrong slant costs more than a usual weight difference. Asking for 700 italic among 400
    // italic and 700 upright scores 300 against 1000, so the italic is taken. On a tie the face
    // loaded first stays.
    const int score = std::abs(f.weight - weight) + (f.italic != italic ? 1000 : 0);
    if (best < 0 || score < best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  // The clamped size is part of the key, so requests for 200 and 300 pixels share one font.
  const auto key = std::make_tuple(best, size_px);
  if (auto it = impl_->font_index.find(key); it != impl_->font_index.end()) return it->second;
  SizedFont font;
  font.face = best;
  font.size = size_px;
  FT_Face ft = impl_->faces[static_cast<size_t>(best)].ft;
  FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size_px));
  // FreeType's metrics are in 64ths of a pixel, hence the shift. The descender is negative below
  // the baseline and is stored positive: -320 becomes 5.
  font.metrics.ascent = static_cast<int>(ft->size->metrics.ascender >> 6);
  font.metrics.descent = static_cast<int>(-(ft->size->metrics.descender >> 6));
  font.metrics.line_height = static_cast<int>(ft->size->metrics.height >> 6);
  font.metrics.x_height = size_px / 2;
  impl_->fonts.push_back(std::move(font));
  const int index = static_cast<int>(impl_->fonts.size()) - 1;
  impl_->font_index[key] = index;
  return index;
}

FontMetrics FontEngine::metrics(int font) const {
  if (font < 0 || font >= static_cast<int>(impl_->fonts.size())) return {};
  return impl_->fonts[static_cast<size_t>(font)].metrics;
}

// Each result is cached, a failed load too: it leaves a glyph with no page and no advance, which
// is not tried again.
const Glyph& FontEngine::Impl::glyph(SizedFont& font, char32_t cp) {
  if (auto it = font.glyphs.find(cp); it != font.glyphs.end()) return it->second;
  Glyph g;
  FT_Face ft = faces[static_cast<size_t>(font.face)].ft;
  // Fonts of different sizes share one FT_Face, so the size must be set again before each load.
  FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(font.size));
  if (FT_Load_Char(ft, cp, FT_LOAD_RENDER) == 0) {
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    g.advance = static_cast<int>(ft->glyph->advance.x >> 6);
    g.bearing_x = ft->glyph->bitmap_left;
    g.bearing_y = ft->glyph->bitmap_top;
    g.width = static_cast<int>(bitmap.width);
    g.height = static_cast<int>(bitmap.rows);
    // Room on the last page's row, else its next row, else a new page.
    auto place = [&]() -> bool {
      if (!pages.empty()) {
        Page& p = pages.back();
        // Only the last page is tried. A row that starts at 1 with height 14 puts the next one at
        // 16, leaving one empty line between them.
        if (p.cursor_x + g.width + 1 < kPageSize && p.cursor_y + g.height + 1 < kPageSize) return true;
        const int next_row = p.cursor_y + p.row_height + 1;
        if (next_row + g.height + 1 < kPageSize) {
          p.cursor_x = 1;
          p.cursor_y = next_row;
          p.row_height = 0;
          return true;
        }
      }
      if (pages.size() >= kMaxPages) return false;
      pages.emplace_back();
      return true;
    };
    // The size test comes before place(), which takes it for granted that a new page has room: a
    // width of 509 ends at 1 + 509 + 1 = 511, still below 512. place() stands last because it
    // moves the cursor or adds a page.
    if (g.width > 0 && g.height > 0 && g.width < kPageSize - 2 && g.height < kPageSize - 2 &&
        bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && place()) {
      // Fetched only now, since adding a page may move the others in memory.
      Page* page = &pages.back();
      g.page = static_cast<int>(pages.size()) - 1;
      g.x = page->cursor_x;
      g.y = page->cursor_y;
      for (int row = 0; row < g.height; ++row) {
        for (int col = 0; col < g.width; ++col) {
          const byte a = bitmap.buffer[row * bitmap.pitch + col];
          byte* px = &page->pixels[(static_cast<size_t>(g.y + row) * kPageSize + static_cast<size_t>(g.x + col)) * 4];
          px[0] = px[1] = px[2] = px[3] = a;  // white, premultiplied
        }
      }
      // The extra pixel keeps neighbouring glyphs from bleeding into each other when the texture
      // is filtered.
      page->cursor_x += g.width + 1;
      page->row_height = std::max(page->row_height, g.height);
      page->dirty = true;
    }
  }
  return font.glyphs.emplace(cp, g).first->second;
}

// Sums the whole-pixel advances, without kerning. If marks is given, it is reset and records the
// byte offset and width at each kStride code points, from which append_text can start.
int FontEngine::measure(int font, StringView utf8, RunMarks* marks) {
  if (font < 0 || font >= static_cast<int>(impl_->fonts.size())) return 0;
  SizedFont& f = impl_->fonts[static_cast<size_t>(font)];
  if (marks != nullptr) *marks = RunMarks{utf8.size(), {}};
  double width = 0.;
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++count) {
    if (marks != nullptr && count > 0 && count % RunMarks::kStride == 0) marks->marks.emplace_back(i, width);
    width += impl_->glyph(f, next_code_point(utf8, i)).advance;
  }
  // Held where the layout engine's integer positions cannot overflow; a run
  // wider is laid out this wide (what lies beyond is clipped).
  constexpr double kMaxWidth = 1 << 28;
  // Limited before the cast, because converting a double too large for int is undefined.
  return static_cast<int>(std::min(width, kMaxWidth));
}

void FontEngine::append_text(int font, StringView utf8, float x, float y, ColourbPremultiplied colour, float clip_left,
                             float clip_right, RunMarks* marks, std::map<int, GeometryBuilder>& out) {
  if (font < 0 || font >= static_cast<int>(impl_->fonts.size())) return;
  SizedFont& f = impl_->fonts[static_cast<size_t>(font)];
  const float baseline = y + static_cast<float>(f.metrics.ascent);
  // A glyph reaches at most an em left of its pen position.
  const double stop = static_cast<double>(clip_right) + f.size;
  // Integer advances summed in double stay exact however long the run; a
  // float pen would drift by whole glyphs millions of pixels in.
  double pen = x;
  size_t i = 0, count = 0;  // bytes and code points walked
  // Only the byte length is compared, so the marks passed in must come from this same text and
  // font.
  if (marks != nullptr && marks->bytes != utf8.size()) *marks = RunMarks{utf8.size(), {}};
  if (marks != nullptr && !marks->marks.empty()) {
    // Start at the last mark whose glyphs cannot reach into the clip (a
    // glyph's ink lies within an em and a page width right of its pen).
    const double before = static_cast<double>(clip_left) - f.size - kPageSize - x;
    auto it = std::upper_bound(marks->marks.begin(), marks->marks.end(), before,
                               [](double v, const std::pair<size_t, double>& m) { return v < m.second; });
    // Steps back to the last mark at or before the limit. With x 0, clip_left 5000 and size 20 the
    // limit is 4468, so of marks at 2000, 4000 and 6000 the walk starts at 4000.
    if (it != marks->marks.begin()) {
      --it;
      i = it->first;
      pen = x + it->second;
      // The first mark stands after kStride code points, not at zero, hence the + 1.
      count = static_cast<size_t>(it - marks->marks.begin() + 1) * RunMarks::kStride;
    }
  }
  int stacked = 0;  // glyphs drawn at this pen position
  for (; i < utf8.size() && pen < stop; ++count) {
    // Adds a mark only if it is the next one missing, so walking the same text again creates no
    // duplicates.
    if (marks != nullptr && count > 0 && count % RunMarks::kStride == 0 &&
        count / RunMarks::kStride == marks->marks.size() + 1) {
      marks->marks.emplace_back(i, pen - x);
    }
    const Glyph g = impl_->glyph(f, next_code_point(utf8, i));
    if (g.page >= 0) {
      const double left = pen + g.bearing_x;
      const float top = baseline - static_cast<float>(g.bearing_y);
      // Advances never go back: glyphs before the clip are only stepped over.
      const bool shows = left + g.width > clip_left && left < clip_right;
      // Only visible glyphs are counted. Combining marks with no advance leave the pen in place
      // and add up; a glyph that advances resets the count below.
      if (shows && ++stacked <= kMaxStackedGlyphs) {
        constexpr float k = 1.f / kPageSize;
        const float l = static_cast<float>(left);
        out[g.page].quad({l, top}, {l + static_cast<float>(g.width), top + static_cast<float>(g.height)},
                         {static_cast<float>(g.x) * k, static_cast<float>(g.y) * k},
                         {static_cast<float>(g.x + g.width) * k, static_cast<float>(g.y + g.height) * k}, colour);
      }
    }
    pen += g.advance;
    if (g.advance != 0) stacked = 0;
  }
}

// Uploads the whole page when its pixels changed or another renderer asks. The old texture goes
// back through the renderer that made it, so a renderer must be passed to release_textures before
// it is destroyed. An unknown page gives 0.
TextureHandle FontEngine::page_texture(int page, RenderInterface& render) {
  if (page < 0 || page >= static_cast<int>(impl_->pages.size())) return 0;
  Page& p = impl_->pages[static_cast<size_t>(page)];
  if (p.dirty || p.owner != &render) {
    if (p.texture && p.owner) p.owner->ReleaseTexture(p.texture);
    p.texture = render.GenerateTexture(p.pixels, {kPageSize, kPageSize});
    p.owner = &render;
    p.dirty = false;
  }
  return p.texture;
}

}  // namespace Rml::detail
