/*
 * Drives the font engine through real face loading and checks its results against a renderer that
 * records textures and errors. Each test loads the faces it needs through Rml::LoadFontFace, asks
 * the shared FontEngine for a sized font, then measures text or appends its quads to a map keyed
 * by atlas page. A page key from that map is what page_texture turns into a texture. Expected quad
 * counts are derived from the measured advance, so no glyph width is hard-coded.
 */
#include "platform/rmlui/font_engine.h"

#include <gtest/gtest.h>

#include "client/overlay/recording_renderer.h"

namespace {

using Rml::detail::FontEngine;

class FontTest : public ::testing::Test {
 protected:
  // The renderer is set before Initialise and stays set until Shutdown returns. The checks in
  // TearDown come last, so a texture still held after shutdown fails the test that made it.
  void SetUp() override {
    Rml::SetRenderInterface(&renderer_);
    ASSERT_TRUE(Rml::Initialise());
  }
  void TearDown() override {
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    EXPECT_TRUE(renderer_.errors().empty());
    EXPECT_TRUE(renderer_.textures().empty());  // glyph pages are released
  }
  Brask::Overlay::RecordingRenderer renderer_;
};

TEST_F(FontTest, WindowsFontsLoadAsDejaVuUnderTheirFamilyNames) {
  struct Case {
    const char* path;
    bool loads;
  };
  const Case cases[] = {
      {"C:/Windows/Fonts/segoeui.ttf", true},  {"C:/Windows/Fonts/seguisb.ttf", true},
      {"C:/Windows/Fonts/segoeuii.ttf", true}, {"C:/Windows/Fonts/segoeuib.ttf", true},
      {"C:/Windows/Fonts/segoeuiz.ttf", true}, {"C:/Windows/Fonts/constan.ttf", true},
      {"C:/Windows/Fonts/constanb.ttf", true}, {"C:/Windows/Fonts/arial.ttf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Rml::LoadFontFace(c.path), c.loads) << c.path;
  // The seven loads that succeed give two names, each listed once and in the order first loaded;
  // the comparison depends on that order.
  EXPECT_EQ(FontEngine::instance().families(), (Rml::StringList{"Segoe UI", "Constantia"}));
}

TEST_F(FontTest, BoldIsChosenByWeightAndWiderText) {
  // The regular face has to load first: the fallback check for the unknown family below expects
  // the first face.
  ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf"));
  ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeuib.ttf"));
  FontEngine& fonts = FontEngine::instance();
  const int regular = fonts.find_font("'Segoe UI', sans-serif", 400, false, 16);
  const int bold = fonts.find_font("Segoe UI", 700, false, 16);
  const int unknown = fonts.find_font("Nope", 400, false, 16);
  EXPECT_NE(regular, bold);
  EXPECT_EQ(unknown, regular);  // an unknown family falls back to the first face
  EXPECT_GT(fonts.measure(regular, "Hello", nullptr), 0);
  EXPECT_GT(fonts.measure(bold, "Hello", nullptr), fonts.measure(regular, "Hello", nullptr));
  EXPECT_GT(fonts.metrics(regular).line_height, 0);
}

TEST_F(FontTest, TextBecomesQuadsOnAGeneratedGlyphPage) {
  ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf"));
  FontEngine& fonts = FontEngine::instance();
  const int font = fonts.find_font("Segoe UI", 400, false, 20);
  std::map<int, Rml::detail::GeometryBuilder> out;
  // The lone byte 0xFF can't occur in UTF-8, so it is drawn as the replacement glyph. The clip
  // from 0 to 1e9 cuts nothing off.
  fonts.append_text(font, "a b\xff", 10.f, 5.f, Rml::ColourbPremultiplied(255, 0, 0, 255), 0.f, 1e9f, nullptr, out);
  ASSERT_EQ(out.size(), 1u);
  // 'a', 'b' and the replacement glyph have ink; the space has none.
  EXPECT_EQ(out.begin()->second.vertices.size(), 12u);
  // Three quads of two triangles each: 3 × 6 = 18 indices over 3 × 4 = 12 vertices.
  EXPECT_EQ(out.begin()->second.indices.size(), 18u);
  EXPECT_GE(out.begin()->second.vertices[0].position.x, 10.f);
  const Rml::TextureHandle page = fonts.page_texture(out.begin()->first, renderer_);
  ASSERT_NE(renderer_.texture(page), nullptr);
  EXPECT_EQ(renderer_.texture(page)->dimensions, (Rml::Vector2i{512, 512}));
  // Unchanged pages are not generated again.
  EXPECT_EQ(fonts.page_texture(out.begin()->first, renderer_), page);
}

TEST_F(FontTest, OnlyGlyphsReachingIntoTheClipAreMade) {
  ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf"));
  FontEngine& fonts = FontEngine::instance();
  const int font = fonts.find_font("Segoe UI", 400, false, 20);
  const int advance = fonts.measure(font, "W", nullptr);
  ASSERT_GT(advance, 0);
  std::string marks = "a";
  for (int i = 0; i < 1000; ++i) marks += "\xCC\x81";  // U+0301, a combining acute of no advance
  struct Case {
    const char* name;
    std::string text;
    float x, clip_left, clip_right;
    size_t at_least, at_most;
  };
  // Bounds come from clip width over advance. With an advance of 16, a 200 px clip gives 200 / 16
  // = 12 at least and 14 at most, the two extra being glyphs cut by either edge. The last case
  // begins 9000 glyphs in; the nearest stride multiple before that is 35 × 256 = 8960.
  const Case cases[] = {
      {"a run across the clip", std::string(10000, 'W'), 0.f, 100.f, 300.f, size_t(200 / advance),
       size_t(200 / advance) + 2},
      {"a run wholly left of the clip", std::string(100, 'W'), 0.f, 100.f * advance + 50.f, 1e6f, 0, 0},
      {"a run starting right of the clip", std::string(100, 'W'), 400.f, 0.f, 300.f, 0, 0},
      {"marks stacked on one letter: the letter and 32 of them", marks, 0.f, 0.f, 300.f, 33, 33},
      {"a run scrolled far along", std::string(20000, 'W'), -9000.f * advance, 0.f, 300.f, size_t(300 / advance),
       size_t(300 / advance) + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, Rml::detail::GeometryBuilder> out;
    fonts.append_text(font, c.text, c.x, 0.f, Rml::ColourbPremultiplied(255, 255, 255, 255), c.clip_left,
                      c.clip_right, nullptr, out);
    // With marks along the run, set as it is drawn and then started from, or
    // set as it is measured: the same quads.
    Rml::detail::FontEngine::RunMarks run_marks;
    // The marks are not cleared between passes, so passes 1 and 2 meet those left by earlier
    // walks. Positions must match the unmarked run exactly, without tolerance.
    for (int pass = 0; pass < 3; ++pass) {
      if (pass == 2) {
        EXPECT_EQ(fonts.measure(font, c.text, &run_marks), fonts.measure(font, c.text, nullptr));
      }
      std::map<int, Rml::detail::GeometryBuilder> marked;
      fonts.append_text(font, c.text, c.x, 0.f, Rml::ColourbPremultiplied(255, 255, 255, 255), c.clip_left,
                        c.clip_right, &run_marks, marked);
      ASSERT_EQ(marked.size(), out.size()) << "pass " << pass;
      for (const auto& [page, geometry] : out) {
        // Indexing marked adds an empty builder for a page it lacks, so a wrong page shows up here
        // as a size mismatch, before any vertex is read.
        ASSERT_EQ(marked[page].vertices.size(), geometry.vertices.size()) << "pass " << pass;
        for (size_t v = 0; v < geometry.vertices.size(); ++v) {
          EXPECT_EQ(marked[page].vertices[v].position, geometry.vertices[v].position) << "pass " << pass;
        }
      }
    }
    size_t quads = 0;
    for (const auto& [page, geometry] : out) {
      quads += geometry.vertices.size() / 4;
      // Four vertices make a quad, with v and v + 2 at opposite corners. The strict comparisons
      // mean a quad merely touching a clip edge must not be made.
      for (size_t v = 0; v < geometry.vertices.size(); v += 4) {
        EXPECT_GT(geometry.vertices[v + 2].position.x, c.clip_left);  // each quad's right edge
        EXPECT_LT(geometry.vertices[v].position.x, c.clip_right);     // and its left edge
      }
    }
    EXPECT_GE(quads, c.at_least);
    EXPECT_LE(quads, c.at_most);
  }
}

TEST_F(FontTest, GlyphAtlasPagesAreBoundedAndLaterGlyphsStillAdvance) {
  ASSERT_TRUE(Rml::LoadFontFace("C:/Windows/Fonts/segoeui.ttf"));
  FontEngine& fonts = FontEngine::instance();
  const int font = fonts.find_font("Segoe UI", 400, false, 100000);  // clamped
  std::string text;
  // Covers 1024 code points; U+0100, for example, becomes 0xC4 0x80.
  for (char32_t cp = 0x100; cp < 0x500; ++cp) {  // two-byte UTF-8
    text += static_cast<char>(0xC0 | (cp >> 6));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  std::map<int, Rml::detail::GeometryBuilder> out;
  fonts.append_text(font, text, 0.f, 0.f, Rml::ColourbPremultiplied(255, 255, 255, 255), 0.f, 1e9f, nullptr, out);
  ASSERT_FALSE(out.empty());
  // The map is sorted, so its last key is the highest page used.
  EXPECT_LT(out.rbegin()->first, 64);
  EXPECT_EQ(fonts.page_texture(64, renderer_), 0u);
  // Half of the 2048 bytes is 1024, an even cut that splits no two-byte sequence. The second half
  // must still add advance, whether or not its glyphs found room on a page.
  EXPECT_GT(fonts.measure(font, text, nullptr), fonts.measure(font, text.substr(0, text.size() / 2), nullptr));
}

}  // namespace
