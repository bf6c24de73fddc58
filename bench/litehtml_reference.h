// litehtml's own render and draw of a document, the reference the UI frame
// benchmarks print beside their own figures.
#pragma once

#include <litehtml/litehtml.h>

#include <string>

#include "bench/bench_support.h"

namespace Brask::Bench {

// Draws nothing; text is measured at 7 px per byte.
class NullContainer final : public litehtml::document_container {
 public:
  // Metrics follow from the size alone: 16 gives ascent 16, descent 4, height 20 and x-height 8.
  // One handle serves all fonts, so delete_font has nothing to release.
  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int, litehtml::font_style, unsigned int,
                                 litehtml::font_metrics* fm) override {
    if (fm) {
      fm->ascent = size;
      fm->descent = size / 4;
      fm->height = size + size / 4;
      fm->x_height = size / 2;
      fm->draw_spaces = false;
    }
    return 1;
  }
  void delete_font(litehtml::uint_ptr) override {}
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr) override {
    // Counts bytes, not characters: a two-byte UTF-8 letter is 14 px wide. This keeps measuring
    // cheap and independent of installed fonts.
    return static_cast<int>(7 * std::char_traits<char>::length(text));
  }
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color,
                 const litehtml::position&) override {}
  // Integer arithmetic that rounds down: 12 pt gives 16 px, 10 pt gives 13.
  int pt_to_px(int pt) const override { return pt * 4 / 3; }
  int get_default_font_size() const override { return 14; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
  // Images report no size of their own, so layout depends on no image file.
  void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override { sz = {}; }
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring&, litehtml::text_transform) override {}
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  // The same 1280 by 720 as in get_media_features, and the same width that is passed to render;
  // keep the three in step.
  void get_client_rect(litehtml::position& client) const override { client = {0, 0, 1280, 720}; }
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    // Null makes litehtml build its own element for the tag.
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = 1280;
    media.height = media.device_height = 720;
  }
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }
};

// Best of 5 rounds of 3 render-and-draw passes of the markup under the sheet.
inline double litehtml_render_seconds(const std::string& sheet, const std::string& body) {
  // The document keeps pointers to the container and the context, so both are declared first and
  // outlive it.
  NullContainer container;
  litehtml::context context;
  // Stands in for a browser's default sheet: div needs a block rule, and head is hidden so the
  // style text is not laid out. Other tags get no default style.
  context.load_master_stylesheet("div { display: block; } head { display: none; }");
  // Both strings are pasted in unescaped, so a closing style tag inside the sheet would end it
  // early.
  const std::string html = "<html><head><style>" + sheet + "</style></head><body>" + body + "</body></html>";
  // Parsing and style matching happen once here, outside the timed passes.
  auto document = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
  return best_seconds(
      [&] {
        // Layout must come before drawing, since draw uses the positions render computed. The null
        // clip means the whole document is drawn.
        document->render(1280);
        document->draw(0, 0, 0, nullptr);
      },
      5, 3);
}

}  // namespace Brask::Bench
