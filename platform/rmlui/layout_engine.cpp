// Layout through litehtml and drawing into compiled geometry.
//
// The litehtml tree is built from the DOM node by node (never from
// serialised markup), styled with the master sheet and the document's
// sheets, laid out at the context's width, then drawn once through the
// container below, which turns text, backgrounds and borders into batches of
// quads. The batches are compiled when the document is laid out or scrolled
// and released when it changes.
#include "platform/rmlui/layout_engine.h"

#include <litehtml/litehtml.h>
#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/rmlui/context_impl.h"
#include "platform/rmlui/font_engine.h"
#include "platform/rmlui/log.h"
#include "platform/rmlui/rcss_effects.h"
#include "platform/rmlui/style_text.h"
#include "platform/rmlui/text_field.h"

namespace Rml::detail {

namespace {

// RmlUi gives elements no display of their own: everything is inline unless
// a style sheet says otherwise.
constexpr const char* kMasterStyleSheet = R"(
html, body { display: block; }
head, title, style, link, script, template { display: none; }
input, textarea, select, button { display: inline-block; }
input, textarea { overflow: hidden; }
input { white-space: nowrap; }
textarea { white-space: pre-wrap; }
)";

// "12dp" becomes "<12 × ratio>px"; litehtml knows no dp unit.
String convert_dp(const String& text, float ratio) {
  String out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool starts_number = (c >= '0' && c <= '9') || (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])));
    const bool after_word = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-' || text[i - 1] == '_' || text[i - 1] == '#');
    if (!starts_number || after_word) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
    const bool dp = j + 1 < text.size() + 1 && text.compare(j, 2, "dp") == 0 &&
                    (j + 2 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[j + 2])));
    if (dp) {
      const double value = std::strtod(text.substr(i, j - i).c_str(), nullptr) * ratio;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.2fpx", value);
      out += buffer;
      i = j + 2;
    } else {
      out.append(text, i, j - i);
      i = j;
    }
  }
  return out;
}

bool is_special_tag(const String& tag) {
  static const char* const kTags[] = {"br", "img", "table", "td", "th", "tr", "tbody", "thead", "tfoot",
                                      "caption", "a", "font", "style", "link", "title", "script", "body", "html"};
  for (const char* t : kTags) {
    if (tag == t) return true;
  }
  return false;
}

Rectanglei intersect(const Rectanglei& a, const Rectanglei& b) {
  Rectanglei r{{std::max(a.p0.x, b.p0.x), std::max(a.p0.y, b.p0.y)}, {std::min(a.p1.x, b.p1.x), std::min(a.p1.y, b.p1.y)}};
  if (r.p1.x < r.p0.x) r.p1.x = r.p0.x;
  if (r.p1.y < r.p0.y) r.p1.y = r.p0.y;
  return r;
}

ColourbPremultiplied premultiplied(const litehtml::web_color& c) {
  return Colourb(c.red, c.green, c.blue, c.alpha).ToPremultiplied();
}

}  // namespace

struct LayoutNode {
  Element* element = nullptr;
  std::shared_ptr<litehtml::element> box;
  // Absolute as laid out, before any scrolling: scrolling moves no box, so
  // it measures nothing again (the ancestors' offsets apply when asked).
  Rectanglef border_box;
  Vector2f client_size;
  Vector2f scroll_size;
  Vector2f content_offset;  // content box top left minus border box top left
};

namespace {

// What the ancestors' scroll offsets move the element by.
Vector2f scroll_shift(const Element& element) {
  Vector2f shift;
  for (const Element* e = element.GetParentNode(); e != nullptr; e = e->GetParentNode()) {
    if (ElementAccess::layout(*e) != nullptr) shift = shift - ElementAccess::scroll(*e);
  }
  return shift;
}

}  // namespace

// Our element: applies the element's scroll offset to its children.
class ScrollingTag : public litehtml::html_tag {
 public:
  ScrollingTag(const std::shared_ptr<litehtml::document>& doc, Element* element)
      : litehtml::html_tag(doc), element_(element) {}

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override;
  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip, litehtml::draw_flag flag,
                     int zindex) override;
  void draw_children_scrolled(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                              litehtml::draw_flag flag, int zindex) {
    const Vector2f scroll = element_ ? ElementAccess::scroll(*element_) : Vector2f{};
    if (m_overflow == litehtml::overflow_visible || (scroll.x == 0.f && scroll.y == 0.f)) {
      litehtml::html_tag::draw_children(hdc, x, y, clip, flag, zindex);
      return;
    }
    // Clip at the unscrolled content box, then draw the children shifted.
    litehtml::position pos = m_pos;
    pos.x += x;
    pos.y += y;
    get_document()->container()->set_clip(pos, litehtml::border_radiuses(), true, true);
    const auto saved = m_overflow;
    m_overflow = litehtml::overflow_visible;
    litehtml::html_tag::draw_children(hdc, x - static_cast<int>(scroll.x), y - static_cast<int>(scroll.y), clip, flag,
                                      zindex);
    m_overflow = saved;
    get_document()->container()->del_clip();
  }

  // Matching with descendant or sibling combinators asks the same ancestors
  // the same questions again and again (combinatorially many times); each
  // answer is kept for the styling pass, so an element costs at most one
  // evaluation per selector part.
  using litehtml::html_tag::select;
  int select(const litehtml::css_selector& selector, bool apply_pseudo) override;
  litehtml::element::ptr find_ancestor(const litehtml::css_selector& selector, bool apply_pseudo,
                                       bool* is_pseudo) override;

  litehtml::overflow overflow() const { return m_overflow; }
  void forget_element() { element_ = nullptr; }

  // A chat-like list: children appended to or removed from a static block of
  // fixed width and height, stacked one under the other, are placed without
  // laying the document out again (the box and everything around it keep
  // their places).
  bool stacks_children() const {
    auto fixed = [](const litehtml::css_length& l) {
      return !l.is_predefined() && l.units() != litehtml::css_units_percentage;
    };
    return m_display == litehtml::display_block && m_float == litehtml::float_none &&
           m_el_position == litehtml::element_position_static && fixed(m_css_width) && fixed(m_css_height);
  }
  // Places the last child under the one before it; false when only a new
  // layout can place it.
  bool place_last_child() {
    if (!stacks_children() || m_children.empty()) return false;
    ScrollingTag* last = in_stack(m_children.back());
    if (last == nullptr) return false;
    int top = 0;
    if (m_children.size() > 1) {
      const ScrollingTag* before = in_stack(m_children[m_children.size() - 2]);
      if (before == nullptr) return false;
      top = before->bottom();
    }
    last->render(0, top, m_pos.width);
    return last->m_margins.top == 0;
  }
  // Moves the children after `child` up into the room it leaves and returns
  // by how much; nullopt when only a new layout can close the gap.
  std::optional<int> close_gap(const litehtml::element::ptr& child) {
    if (!stacks_children()) return std::nullopt;
    // Lines moving up beside a float in the list would wrap anew.
    for (const auto& c : m_children) {
      if (c->get_float() != litehtml::float_none) return std::nullopt;
    }
    const auto at = std::find(m_children.begin(), m_children.end(), child);
    const ScrollingTag* gone = at == m_children.end() ? nullptr : in_stack(child);
    if (gone == nullptr || gone->m_margins.top != 0) return std::nullopt;
    if (at + 1 == m_children.end()) return 0;
    Vector<ScrollingTag*> after;
    for (auto it = at + 1; it != m_children.end(); ++it) {
      ScrollingTag* tag = in_stack(*it);
      if (tag == nullptr || (it == at + 1 && tag->m_margins.top != 0)) return std::nullopt;
      after.push_back(tag);
    }
    const int rise = after.front()->top() - gone->top();
    for (ScrollingTag* tag : after) tag->m_pos.y -= rise;
    return rise;
  }

  // Whether this box and everything it draws lie outside what can show, so
  // drawing may skip it; decided once per drawing.
  bool culled(int x, int y, litehtml::draw_flag flag);
  // Children were added or removed: this box's shape and its ancestors' are taken again.
  void reshaped() {
    for (litehtml::element* e = this; e != nullptr; e = e->parent().get()) {
      if (auto* tag = dynamic_cast<ScrollingTag*>(e)) tag->simple_generation_ = tag->reach_generation_ = 0;
    }
  }

 private:
  // A child that sits in a stack: a static, unfloated block of ours with no
  // floated or positioned box inside.
  static ScrollingTag* in_stack(const litehtml::element::ptr& e) {
    auto* tag = dynamic_cast<ScrollingTag*>(e.get());
    if (tag == nullptr || tag->m_display != litehtml::display_block || tag->m_float != litehtml::float_none ||
        tag->m_el_position != litehtml::element_position_static) {
      return nullptr;
    }
    return tag->simple() ? tag : nullptr;
  }
  // What the subtree is like, kept until it or the layout changes: whether
  // no floated or positioned box is inside, and what it draws relative to
  // its content box's place.
  bool simple();
  const litehtml::position& reach();
  unsigned simple_generation_ = 0, reach_generation_ = 0;
  bool simple_ = false;
  litehtml::position reach_;
  bool has_effect() {
    if (has_effect_ < 0) {
      auto set = [&](const char* name) {
        const litehtml::tchar_t* v = get_style_property(name, false, nullptr);
        return v != nullptr && *v != 0;
      };
      has_effect_ = set("filter") || set("mask-image") ? 1 : 0;
    }
    return has_effect_ > 0;
  }
  unsigned culled_in_ = 0;  // the drawing the decision below belongs to
  bool culled_ = false;
  int has_effect_ = -1;

 public:
  // The border box at the drawing origin (x, y) the parent passes.
  litehtml::position border_box(int x, int y) const {
    litehtml::position p = m_pos;
    p.x += x - m_padding.left - m_borders.left;
    p.y += y - m_padding.top - m_borders.top;
    p.width += m_padding.left + m_padding.right + m_borders.left + m_borders.right;
    p.height += m_padding.top + m_padding.bottom + m_borders.top + m_borders.bottom;
    return p;
  }
  litehtml::position padding_box(int x, int y) const {
    litehtml::position p = m_pos;
    p.x += x - m_padding.left;
    p.y += y - m_padding.top;
    p.width += m_padding.left + m_padding.right;
    p.height += m_padding.top + m_padding.bottom;
    return p;
  }

 private:
  Element* element_;
};

struct Batch {
  int page = -1;                 // font atlas page, or -1
  TextureHandle image = 0;       // loaded image, or 0
  std::optional<Rectanglei> scissor;
  GeometryBuilder geometry;
  CompiledGeometryHandle compiled = 0;
  Vector<int> effects;               // the layers it is drawn in, outermost first
  CompiledShaderHandle shader = 0;   // a gradient decorator over compiled
};

// An element drawn through a layer: its filters (and mask) are applied as the
// layer is composited onto the one below.
namespace {

// Any box's lengths as read from its style, for holding them in range.
struct BoxLengths : litehtml::html_tag {
  static constexpr litehtml::css_borders litehtml::html_tag::*kBorders = &BoxLengths::m_css_borders;
  static constexpr litehtml::css_margins litehtml::html_tag::*kPadding = &BoxLengths::m_css_padding;
  static constexpr litehtml::css_margins litehtml::html_tag::*kMargins = &BoxLengths::m_css_margins;
  static constexpr litehtml::css_length litehtml::html_tag::*kWidth = &BoxLengths::m_css_width;
  static constexpr litehtml::css_length litehtml::html_tag::*kHeight = &BoxLengths::m_css_height;
  static constexpr litehtml::css_length litehtml::html_tag::*kMinWidth = &BoxLengths::m_css_min_width;
  static constexpr litehtml::css_length litehtml::html_tag::*kMinHeight = &BoxLengths::m_css_min_height;
  static constexpr litehtml::css_length litehtml::html_tag::*kMaxWidth = &BoxLengths::m_css_max_width;
  static constexpr litehtml::css_length litehtml::html_tag::*kMaxHeight = &BoxLengths::m_css_max_height;
  static constexpr litehtml::css_length litehtml::html_tag::*kTextIndent = &BoxLengths::m_css_text_indent;
  static constexpr litehtml::css_offsets litehtml::html_tag::*kOffsets = &BoxLengths::m_css_offsets;
  // As laid out: some sides are set as the style is read.
  static constexpr litehtml::margins litehtml::element::*kBorderWidths = &BoxLengths::m_borders;
  static constexpr litehtml::margins litehtml::element::*kPaddingWidths = &BoxLengths::m_padding;
  static constexpr litehtml::margins litehtml::element::*kMarginWidths = &BoxLengths::m_margins;
};

// Holds a length within [low, high] px, a percentage within [low, high] / 100
// percent; false when it was outside.
bool hold(litehtml::css_length& length, float low, float high) {
  if (length.is_predefined()) return true;
  const bool percent = length.units() == litehtml::css_units_percentage;
  const float scale = percent ? 1e-2f : 1.f;
  const float v = length.val();
  const float held = std::isfinite(v) ? std::clamp(v, low * scale, high * scale) : 0.f;
  if (held == v) return true;
  length.set_value(held, percent ? litehtml::css_units_percentage : litehtml::css_units_px);
  return false;
}

// Box lengths as RCSS takes them: borders and padding never negative (they
// would take negative room), and every length within a range the layout's
// integer positions hold (3e9 px would overflow them).
void hold_box_lengths(const std::shared_ptr<litehtml::element>& root) {
  constexpr float kMax = 1e6f;
  Vector<litehtml::element*> stack{root.get()};
  while (!stack.empty()) {
    litehtml::element* e = stack.back();
    stack.pop_back();
    if (auto* tag = dynamic_cast<litehtml::html_tag*>(e)) {
      litehtml::element& box = *tag;
      // A side as styled and as laid out, held alike.
      auto side = [&](litehtml::css_length& styled, int& laid, float low) {
        if (!hold(styled, low, kMax) && styled.units() != litehtml::css_units_percentage) {
          laid = static_cast<int>(styled.val());
        }
        laid = std::clamp(laid, static_cast<int>(low), static_cast<int>(kMax));
      };
      litehtml::css_borders& b = tag->*BoxLengths::kBorders;
      litehtml::margins& borders = box.*BoxLengths::kBorderWidths;
      side(b.left.width, borders.left, 0.f);
      side(b.top.width, borders.top, 0.f);
      side(b.right.width, borders.right, 0.f);
      side(b.bottom.width, borders.bottom, 0.f);
      const std::pair<litehtml::css_margins*, litehtml::margins*> spaces[] = {
          {&(tag->*BoxLengths::kPadding), &(box.*BoxLengths::kPaddingWidths)},
          {&(tag->*BoxLengths::kMargins), &(box.*BoxLengths::kMarginWidths)}};
      for (auto [styled, laid] : spaces) {
        const float low = styled == &(tag->*BoxLengths::kPadding) ? 0.f : -kMax;
        side(styled->left, laid->left, low);
        side(styled->top, laid->top, low);
        side(styled->right, laid->right, low);
        side(styled->bottom, laid->bottom, low);
      }
      for (auto size : {BoxLengths::kWidth, BoxLengths::kHeight, BoxLengths::kMinWidth, BoxLengths::kMinHeight,
                        BoxLengths::kMaxWidth, BoxLengths::kMaxHeight}) {
        hold(tag->*size, 0.f, kMax);
      }
      hold(tag->*BoxLengths::kTextIndent, -kMax, kMax);
      litehtml::css_offsets& offsets = tag->*BoxLengths::kOffsets;
      for (litehtml::css_length* l : {&offsets.left, &offsets.top, &offsets.right, &offsets.bottom}) {
        hold(*l, -kMax, kMax);
      }
    }
    for (size_t i = 0; i < e->get_children_count(); ++i) stack.push_back(e->get_child(static_cast<int>(i)).get());
  }
}

}  // namespace

struct Effect {
  Vector<CompiledFilterHandle> filters;
  struct Shaded {
    CompiledShaderHandle shader = 0;
    CompiledGeometryHandle geometry = 0;
  };
  Vector<Shaded> masks;
  Rectanglei region;  // what the filters may touch: the box and the filters' reach
  int reach = 0;      // how far the filters may move or spread content, in px
};

struct DocumentEngine::Impl final : public litehtml::document_container {
  litehtml::context context;
  std::shared_ptr<litehtml::document> document;
  ElementDocument* dom = nullptr;
  RenderInterface* render = nullptr;
  Vector2i dimensions;
  float dp_ratio = 1.f;
  Element* creating = nullptr;  // the DOM element whose box is being created
  Vector<UniquePtr<LayoutNode>> nodes;  // in document order
  Vector<Batch> batches;
  Vector<Rectanglei> clips;
  struct Image {
    TextureHandle texture = 0;
    Vector2i size;
  };
  std::map<String, Image> images;
  String default_font = "Segoe UI";
  Vector<std::shared_ptr<litehtml::element>> carets;  // of this layout
  litehtml::css sheet;  // the document's style sheets, for boxes added later
  std::set<const Element*> built;  // by attach, in the current pass
  Vector<Effect> effects;          // of this drawing
  std::map<const litehtml::element*, int> effect_of;  // -1: none
  Vector<int> effect_stack;        // layers open while drawing
  // Selector answers of the styling pass under way, by element, selector and
  // whether pseudo-classes apply; emptied when the pass ends.
  struct MatchKey {
    const void* element;
    const void* selector;
    bool pseudo;
    bool operator==(const MatchKey&) const = default;
  };
  struct MatchHash {
    size_t operator()(const MatchKey& k) const {
      const size_t a = std::hash<const void*>()(k.element), b = std::hash<const void*>()(k.selector);
      return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2)) ^ size_t(k.pseudo);
    }
  };
  std::unordered_map<MatchKey, int, MatchHash> matches;
  struct Ancestor {
    litehtml::element::ptr element;
    bool pseudo = false;
  };
  std::unordered_map<MatchKey, Ancestor, MatchHash> ancestors;
  bool styling = false;
  int select_depth = 0;  // selector matching calls under way
  size_t selector_steps = 0;  // of the last layout or append
  size_t memo_entries = 0;    // most answers kept at once, of the last layout or append
  // Set when a child could not be removed or appended in place: the next
  // append lays the whole document out.
  bool needs_render = false;
  Vector<LayoutNode*> remeasure;  // lists whose children moved in place
  unsigned drawing = 1;  // counts drawings, for decisions kept per drawing
  unsigned generation = 1;  // counts whole-document layouts, for shapes kept per layout
  size_t full_renders = 0;  // whole-document layouts, for tests
  // Marks along the long runs of text drawn, by text and font; forgotten
  // whenever boxes are made or dropped (a text's address may then be reused).
  static constexpr size_t kMarkedRun = 4096;
  std::map<std::pair<const litehtml::tchar_t*, litehtml::uint_ptr>, FontEngine::RunMarks> run_marks;

  Impl() { context.load_master_stylesheet(kMasterStyleSheet); }

  // litehtml::document_container
  litehtml::uint_ptr create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                 unsigned int, litehtml::font_metrics* fm) override {
    const int font = FontEngine::instance().find_font(face ? face : "", weight, italic == litehtml::fontStyleItalic, size);
    const FontMetrics m = FontEngine::instance().metrics(font);
    if (fm) {
      fm->ascent = m.ascent;
      fm->descent = m.descent;
      fm->height = std::max(m.line_height, m.ascent + m.descent);
      fm->x_height = m.x_height;
      fm->draw_spaces = false;
    }
    return static_cast<litehtml::uint_ptr>(font + 1);
  }
  void delete_font(litehtml::uint_ptr) override {}
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    return FontEngine::instance().measure(static_cast<int>(font) - 1, text, marks_of(text, font));
  }
  FontEngine::RunMarks* marks_of(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    return strnlen(text, kMarkedRun) == kMarkedRun ? &run_marks[{text, font}] : nullptr;
  }
  Batch& batch(int page, TextureHandle image) {
    const std::optional<Rectanglei> scissor = clips.empty() ? std::nullopt : std::optional(clips.back());
    if (batches.empty() || batches.back().page != page || batches.back().image != image ||
        batches.back().scissor != scissor || batches.back().effects != effect_stack || batches.back().shader != 0) {
      batches.push_back(Batch{page, image, scissor, {}, 0, effect_stack, 0});
    }
    return batches.back();
  }
  // Whether the box lies wholly outside the current clip, or outside the
  // window when nothing clips; such boxes are not drawn (a scroll or a resize
  // draws again), which keeps long lists and off-screen content cheap. Inside
  // a filter's layer the filter may move content into view, so only a clip culls there.
  bool clipped_away(const litehtml::position& p) const {
    const Rectanglei c = visible_area();
    return p.right() <= c.p0.x || p.x >= c.p1.x || p.bottom() <= c.p0.y || p.y >= c.p1.y;
  }
  // What can show: the window, widened inside filter layers by how far their
  // filters may move or spread content, and within the clip. A clip larger
  // than the window (a tall box with overflow hidden) bounds nothing.
  Rectanglei visible_area() const {
    int reach = 0;
    for (int index : effect_stack) reach += effects[static_cast<size_t>(index)].reach;
    Rectanglei area{{-reach, -reach}, {dimensions.x + reach, dimensions.y + reach}};
    if (!clips.empty()) area = intersect(area, clips.back());
    return area;
  }
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr font, litehtml::web_color color,
                 const litehtml::position& pos) override {
    if (color.alpha == 0 || clipped_away(pos)) return;
    // Only what can show of the run is made into glyphs; a long run's marks,
    // set as it was measured, let drawing start near what shows.
    const Rectanglei area = visible_area();
    FontEngine::RunMarks* marks = marks_of(text, font);
    std::map<int, GeometryBuilder> out;
    FontEngine::instance().append_text(static_cast<int>(font) - 1, text, static_cast<float>(pos.x),
                                       static_cast<float>(pos.y), premultiplied(color), static_cast<float>(area.p0.x),
                                       static_cast<float>(area.p1.x), marks, out);
    for (auto& [page, geometry] : out) {
      GeometryBuilder& target = batch(page, 0).geometry;
      const int base = static_cast<int>(target.vertices.size());
      target.vertices.insert(target.vertices.end(), geometry.vertices.begin(), geometry.vertices.end());
      for (int index : geometry.indices) target.indices.push_back(base + index);
    }
  }
  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
  int get_default_font_size() const override { return 12; }
  const litehtml::tchar_t* get_default_font_name() const override { return default_font.c_str(); }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  String image_path(const litehtml::tchar_t* src) const {
    String path;
    if (SystemInterface* system = GetSystemInterface()) system->JoinPath(path, dom->GetSourceURL(), src ? src : "");
    return path;
  }
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool) override {
    const String path = image_path(src);
    if (path.empty() || images.contains(path) || render == nullptr) return;
    Image image;
    image.texture = render->LoadTexture(image.size, path);
    if (image.texture == 0) image.size = {};
    images[path] = image;
  }
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz) override {
    auto it = images.find(image_path(src));
    sz.width = it == images.end() ? 0 : it->second.size.x;
    sz.height = it == images.end() ? 0 : it->second.size.y;
  }
  void rect(const litehtml::position& p, ColourbPremultiplied colour, int page = -1, TextureHandle image = 0) {
    if (p.width <= 0 || p.height <= 0 || clipped_away(p)) return;
    batch(page, image).geometry.quad({static_cast<float>(p.x), static_cast<float>(p.y)},
                                     {static_cast<float>(p.right()), static_cast<float>(p.bottom())}, {0.f, 0.f},
                                     {1.f, 1.f}, colour);
  }
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint& bg) override {
    if (bg.color.alpha > 0) rect(bg.clip_box, premultiplied(bg.color));
    if (!bg.image.empty()) {
      auto it = images.find(image_path(bg.image.c_str()));
      if (it != images.end() && it->second.texture != 0) {
        rect(bg.clip_box, ColourbPremultiplied(255, 255, 255, 255), -1, it->second.texture);
      }
    }
  }
  void draw_borders(litehtml::uint_ptr, const litehtml::borders& b, const litehtml::position& p, bool) override {
    // RCSS has no border style: a side with a width and a colour is drawn
    // solid, whatever style litehtml read (none when the sheet names none).
    auto side = [&](const litehtml::border& border, litehtml::position r) {
      if (border.width <= 0 || border.color.alpha == 0) return;
      rect(r, premultiplied(border.color));
    };
    side(b.top, {p.x, p.y, p.width, b.top.width});
    side(b.bottom, {p.x, p.bottom() - b.bottom.width, p.width, b.bottom.width});
    side(b.left, {p.x, p.y + b.top.width, b.left.width, p.height - b.top.width - b.bottom.width});
    side(b.right, {p.right() - b.right.width, p.y + b.top.width, b.right.width,
                   p.height - b.top.width - b.bottom.width});
  }
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
    for (char& c : text) {
      if (tt == litehtml::text_transform_uppercase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (tt == litehtml::text_transform_lowercase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // Style sheets come from the DOM's head, never through @import.
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
    Rectanglei r{{pos.x, pos.y}, {pos.right(), pos.bottom()}};
    if (!clips.empty()) r = intersect(r, clips.back());
    clips.push_back(r);
  }
  void del_clip() override {
    if (!clips.empty()) clips.pop_back();
  }
  void get_client_rect(litehtml::position& client) const override {
    client = litehtml::position(0, 0, dimensions.x, dimensions.y);
  }
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>& doc) override {
    if (creating == nullptr || is_special_tag(tag)) return nullptr;
    return std::make_shared<ScrollingTag>(doc, creating);
  }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = dimensions.x;
    media.height = media.device_height = dimensions.y;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = static_cast<int>(96 * dp_ratio);
  }
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "en";
    culture.clear();
  }

  // Building.
  String style_of(const Element& element) const {
    String style = element.GetAttribute<String>("style", "");
    for (const auto& [name, value] : ElementAccess::inline_properties(element)) {
      if (!style.empty() && style.back() != ';') style += ';';
      style += name + ":" + value;
    }
    return convert_dp(convert_colours(style), dp_ratio);
  }

  litehtml::string_map attributes_of(const Element& element) const {
    litehtml::string_map out;
    for (const auto& [name, value] : element.GetAttributes()) {
      if (name != "style") out[name] = value.Get<String>();
    }
    const String style = style_of(element);
    if (!style.empty()) out["style"] = style;
    return out;
  }

  void add_text(const std::shared_ptr<litehtml::element>& parent, const String& text) {
    split_text(
        text.c_str(),
        [&](const litehtml::tchar_t* word) { parent->appendChild(std::make_shared<litehtml::el_text>(word, document)); },
        [&](const litehtml::tchar_t* space) {
          parent->appendChild(std::make_shared<litehtml::el_space>(space, document));
        });
  }

  // A text field's text, with a caret at the cursor while it has the focus.
  void add_field_text(const std::shared_ptr<litehtml::element>& box, const Element& element, const String& text,
                      int cursor) {
    if (!element.IsPseudoClassSet("focus")) {
      add_text(box, text);
      return;
    }
    const size_t split = utf8_offset(text, cursor);
    add_text(box, text.substr(0, split));
    creating = nullptr;
    litehtml::string_map caret{{"class", "caret"},
                               {"style", "display: inline-block; width: 0px; height: 1em; border-left: 1px solid"}};
    if (auto mark = document->create_element("span", caret)) {
      box->appendChild(mark);
      carets.push_back(mark);
    }
    add_text(box, text.substr(split));
  }

  void build(Element& element, const std::shared_ptr<litehtml::element>& parent) {
    built.insert(&element);
    if (auto* text = dynamic_cast<ElementText*>(&element)) {
      add_text(parent, text->GetText());
      return;
    }
    creating = &element;
    auto box = document->create_element(element.GetTagName().c_str(), attributes_of(element));
    creating = nullptr;
    if (!box) return;
    for (const String& pseudo : ElementAccess::pseudo_classes(element)) box->set_pseudo_class(pseudo.c_str(), true);
    auto node = std::make_unique<LayoutNode>();
    node->element = &element;
    node->box = box;
    ElementAccess::layout(element) = node.get();
    nodes.push_back(std::move(node));
    parent->appendChild(box);

    if (auto* input = dynamic_cast<ElementFormControlInput*>(&element)) {
      const String type = element.GetAttribute<String>("type", "text");
      const String value = element.GetAttribute<String>("value", "");
      if (type == "submit" || type == "button") add_text(box, value);
      if (type == "text") add_field_text(box, element, value, input->field_->cursor());
      if (type == "password") {
        const int length = utf8_length(value);
        add_field_text(box, element, String(static_cast<size_t>(length), '*'), input->field_->cursor());
      }
      return;
    }
    if (auto* area = dynamic_cast<ElementFormControlTextArea*>(&element)) {
      add_field_text(box, element, element.GetAttribute<String>("value", ""), area->field_->cursor());
      return;
    }
    if (auto* select = dynamic_cast<ElementFormControlSelect*>(&element)) {
      // Only the chosen option shows; the drop-down list is not drawn.
      const int chosen = select->GetSelection();
      int index = 0;
      for (const auto& child : ElementAccess::children(element)) {
        if (child->GetTagName() != "option") continue;
        if (index++ == chosen) {
          for (const auto& grandchild : ElementAccess::children(*child)) build(*grandchild, box);
        }
      }
      return;
    }
    for (const auto& child : ElementAccess::children(element)) build(*child, box);
  }

  // A box's place and sizes as laid out; each node is measured on its own.
  void measure(LayoutNode& node) {
    LayoutNode* n = &node;
    const litehtml::element& box = *n->box;
    {
      litehtml::position content = box.get_placement();
      Rectanglef border;
      if (box.get_display() == litehtml::display_inline) {
        // An inline box spans its descendants' line boxes.
        bool any = false;
        std::vector<const litehtml::element*> stack{&box};
        while (!stack.empty()) {
          const litehtml::element* e = stack.back();
          stack.pop_back();
          for (size_t i = 0; i < e->get_children_count(); ++i) {
            const auto child = e->get_child(static_cast<int>(i));
            if (child->get_children_count() > 0) {
              stack.push_back(child.get());
              continue;
            }
            const litehtml::position p = child->get_placement();
            const Rectanglef r{{static_cast<float>(p.x), static_cast<float>(p.y)},
                               {static_cast<float>(p.right()), static_cast<float>(p.bottom())}};
            border = any ? Rectanglef{{std::min(border.p0.x, r.p0.x), std::min(border.p0.y, r.p0.y)},
                                      {std::max(border.p1.x, r.p1.x), std::max(border.p1.y, r.p1.y)}}
                         : r;
            any = true;
          }
        }
        n->content_offset = {};
        n->client_size = border.Size();
      } else {
        const float left = static_cast<float>(content.x - box.padding_left() - box.border_left());
        const float top = static_cast<float>(content.y - box.padding_top() - box.border_top());
        border = Rectanglef::FromPositionSize(
            {left, top}, {static_cast<float>(content.width + box.padding_left() + box.padding_right() +
                                             box.border_left() + box.border_right()),
                          static_cast<float>(content.height + box.padding_top() + box.padding_bottom() +
                                             box.border_top() + box.border_bottom())});
        n->content_offset = {static_cast<float>(box.border_left() + box.padding_left()),
                             static_cast<float>(box.border_top() + box.padding_top())};
        n->client_size = {static_cast<float>(content.width + box.padding_left() + box.padding_right()),
                          static_cast<float>(content.height + box.padding_top() + box.padding_bottom())};
      }
      // Scroll size: the padding box or the children's margin boxes, whichever is larger.
      Vector2f extent = n->client_size;
      const float padding_left = static_cast<float>(content.x - box.padding_left());
      const float padding_top = static_cast<float>(content.y - box.padding_top());
      for (size_t i = 0; i < box.get_children_count(); ++i) {
        const auto child = box.get_child(static_cast<int>(i));
        const litehtml::position p = child->get_placement();
        const float right = static_cast<float>(p.x - child->content_margins_left() + child->width()) - padding_left +
                            static_cast<float>(box.padding_right());
        const float bottom = static_cast<float>(p.y - child->content_margins_top() + child->height()) - padding_top +
                             static_cast<float>(box.padding_bottom());
        extent.x = std::max(extent.x, right);
        extent.y = std::max(extent.y, bottom);
      }
      n->scroll_size = extent;
      n->border_box = border;
    }
  }
  void measure_all() {
    for (auto& n : nodes) measure(*n);
  }

  void compile() {
    for (Batch& b : batches) {
      if (b.geometry.indices.empty()) continue;
      b.compiled = render->CompileGeometry(b.geometry.vertices, b.geometry.indices);
      b.geometry = {};
    }
  }

  void release_geometry() {
    if (render != nullptr) {
      for (Batch& b : batches) {
        if (b.shader) render->ReleaseShader(b.shader);
        if (b.compiled) render->ReleaseGeometry(b.compiled);
      }
      for (Effect& e : effects) {
        for (CompiledFilterHandle f : e.filters) render->ReleaseFilter(f);
        for (const Effect::Shaded& m : e.masks) {
          render->ReleaseShader(m.shader);
          render->ReleaseGeometry(m.geometry);
        }
      }
    }
    batches.clear();
    effects.clear();
    effect_of.clear();
    effect_stack.clear();
  }

  // Gradients over a box: each compiled with its geometry, texture
  // coordinates in the box's own pixels as the gradient points are.
  Vector<Effect::Shaded> shade(const Vector<GradientSpec>& gradients, const litehtml::position& box) {
    Vector<Effect::Shaded> out;
    if (render == nullptr || box.width <= 0 || box.height <= 0) return out;
    const Vector2f size(static_cast<float>(box.width), static_cast<float>(box.height));
    for (const GradientSpec& g : gradients) {
      const CompiledShaderHandle shader = render->CompileShader(gradient_shader_name(g), resolve_gradient(g, size));
      if (shader == 0) continue;
      GeometryBuilder quad;
      quad.quad({static_cast<float>(box.x), static_cast<float>(box.y)},
                {static_cast<float>(box.right()), static_cast<float>(box.bottom())}, {0.f, 0.f}, size,
                ColourbPremultiplied(255, 255, 255, 255));
      const CompiledGeometryHandle geometry = render->CompileGeometry(quad.vertices, quad.indices);
      if (geometry == 0) {
        render->ReleaseShader(shader);
        continue;
      }
      out.push_back({shader, geometry});
    }
    return out;
  }

  std::optional<Vector<GradientSpec>> gradients_of(const ScrollingTag& tag, const char* property) const {
    const litehtml::tchar_t* value = tag.get_style_property(property, false, nullptr);
    if (value == nullptr || *value == 0) return std::nullopt;
    String error;
    auto list = parse_gradient_list(value, &error);
    if (!list) Log::Message(Log::LT_WARNING, "Ignoring '%s: %s': %s", property, value, error.c_str());
    return list;
  }

  // The element's layer, made on first sight in this drawing.
  int effect_for(const ScrollingTag& tag, int x, int y) {
    auto found = effect_of.find(&tag);
    if (found != effect_of.end()) return found->second;
    int index = -1;
    Effect effect;
    const litehtml::tchar_t* filter = tag.get_style_property("filter", false, nullptr);
    Vector<FilterSpec> filters;
    if (filter != nullptr && *filter != 0) {
      String error;
      if (auto list = parse_filter_list(filter, &error)) {
        filters = std::move(*list);
      } else {
        Log::Message(Log::LT_WARNING, "Ignoring 'filter: %s': %s", filter, error.c_str());
      }
    }
    const litehtml::position box = tag.border_box(x, y);
    auto masks = gradients_of(tag, "mask-image");
    if (render != nullptr && (!filters.empty() || (masks && !masks->empty()))) {
      // The filters' reach beyond the box: blur spreads about three sigma.
      float left = 0.f, top = 0.f, right = 0.f, bottom = 0.f;
      for (const FilterSpec& f : filters) {
        const float sigma = f.parameters.contains("sigma") ? f.parameters.at("sigma").Get<float>(0.f) : 0.f;
        const Vector2f offset = f.parameters.contains("offset") ? f.parameters.at("offset").Get<Vector2f>() : Vector2f{};
        const float spread = 3.f * sigma;
        left = std::max(left, spread - std::min(offset.x, 0.f));
        right = std::max(right, spread + std::max(offset.x, 0.f));
        top = std::max(top, spread - std::min(offset.y, 0.f));
        bottom = std::max(bottom, spread + std::max(offset.y, 0.f));
      }
      auto edge = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
      effect.reach = edge(std::ceil(std::max({left, right, top, bottom})));
      Rectanglei region{{edge(std::floor(box.x - left)), edge(std::floor(box.y - top))},
                        {edge(std::ceil(box.right() + right)), edge(std::ceil(box.bottom() + bottom))}};
      region = intersect(region, Rectanglei{{0, 0}, dimensions});
      if (!clips.empty()) region = intersect(region, clips.back());
      effect.region = region;
      for (const FilterSpec& f : filters) {
        if (const CompiledFilterHandle handle = render->CompileFilter(f.name, f.parameters)) {
          effect.filters.push_back(handle);
        }
      }
      if (masks) effect.masks = shade(*masks, box);
      index = static_cast<int>(effects.size());
      effects.push_back(std::move(effect));
    }
    effect_of[&tag] = index;
    return index;
  }

  bool enter(const ScrollingTag& tag, int x, int y) {
    const int index = effect_for(tag, x, y);
    if (index < 0) return false;
    effect_stack.push_back(index);
    return true;
  }
  void leave(bool entered) {
    if (entered && !effect_stack.empty()) effect_stack.pop_back();
  }

  // Gradient decorators, over the padding box after background and borders.
  void decorate(const ScrollingTag& tag, int x, int y) {
    if (tag.get_display() == litehtml::display_inline) return;
    auto gradients = gradients_of(tag, "decorator");
    if (!gradients) return;
    const litehtml::position box = tag.padding_box(x, y);
    if (clipped_away(box)) return;
    const std::optional<Rectanglei> scissor = clips.empty() ? std::nullopt : std::optional(clips.back());
    for (const Effect::Shaded& s : shade(*gradients, box)) {
      Batch b{-1, 0, scissor, {}, s.geometry, effect_stack, s.shader};
      batches.push_back(std::move(b));
    }
  }

  void draw() {
    release_geometry();
    ++drawing;
    clips.clear();
    if (document) document->draw(0, 0, 0, nullptr);
    clips.clear();
    compile();
  }

  void style(const std::shared_ptr<litehtml::element>& box) {
    styling = true;
    box->apply_stylesheet(context.master_css());
    box->parse_attributes();
    box->apply_stylesheet(sheet);
    styling = false;
    memo_entries = std::max(memo_entries, matches.size() + ancestors.size());
    matches.clear();
    ancestors.clear();
    box->parse_styles();
    hold_box_lengths(box);
    // A caret takes its field's text colour, known only once styled.
    for (const auto& caret : carets) {
      const auto field = caret->parent();
      const litehtml::tchar_t* colour = field ? field->get_style_property("color", true, "#000000") : "#000000";
      caret->add_style(String("border-left-color: ") + colour, "");
      caret->parse_styles(true);
    }
    carets.clear();
    box->init();
  }

  void clear_nodes() {
    for (auto& n : nodes) ElementAccess::layout(*n->element) = nullptr;
    nodes.clear();
    remeasure.clear();
    run_marks.clear();
  }
};

int ScrollingTag::select(const litehtml::css_selector& selector, bool apply_pseudo) {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  ++engine.selector_steps;
  if (!engine.styling) return litehtml::html_tag::select(selector, apply_pseudo);
  if (engine.select_depth == 0) {
    // A sheet's own selector is asked of each element once: only the parts
    // matching asks about again (ancestors, parents) are kept, so the memo
    // stays within the parts reached, not every element times every rule.
    ++engine.select_depth;
    const int result = litehtml::html_tag::select(selector, apply_pseudo);
    --engine.select_depth;
    return result;
  }
  const DocumentEngine::Impl::MatchKey key{this, &selector, apply_pseudo};
  if (auto found = engine.matches.find(key); found != engine.matches.end()) return found->second;
  const int result = litehtml::html_tag::select(selector, apply_pseudo);
  engine.matches.emplace(key, result);
  return result;
}

litehtml::element::ptr ScrollingTag::find_ancestor(const litehtml::css_selector& selector, bool apply_pseudo,
                                                   bool* is_pseudo) {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  ++engine.selector_steps;
  if (!engine.styling) return litehtml::html_tag::find_ancestor(selector, apply_pseudo, is_pseudo);
  const DocumentEngine::Impl::MatchKey key{this, &selector, apply_pseudo};
  auto found = engine.ancestors.find(key);
  if (found == engine.ancestors.end()) {
    DocumentEngine::Impl::Ancestor answer;
    answer.element = litehtml::html_tag::find_ancestor(selector, apply_pseudo, &answer.pseudo);
    found = engine.ancestors.emplace(key, std::move(answer)).first;
  }
  if (is_pseudo != nullptr && found->second.element) *is_pseudo = found->second.pseudo;
  return found->second.element;
}

bool ScrollingTag::simple() {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  if (simple_generation_ == engine.generation) return simple_;
  simple_generation_ = engine.generation;
  simple_ = true;
  Vector<const litehtml::element*> stack{this};
  while (!stack.empty() && simple_) {
    const litehtml::element* n = stack.back();
    stack.pop_back();
    for (size_t i = 0; i < n->get_children_count(); ++i) {
      const auto c = n->get_child(static_cast<int>(i));
      if (c->get_float() != litehtml::float_none || c->is_positioned()) simple_ = false;
      stack.push_back(c.get());
    }
  }
  return simple_;
}

namespace {

// Grows `pos` by everything `e` draws at origin (x, y). litehtml's own
// get_redraw_box takes the left padding and border for the right ones and
// leaves an inline box's line fragments out, so it can fall short of what shows.
void extend_reach(litehtml::element& e, int x, int y, litehtml::position& pos) {
  if (!e.is_visible()) return;
  auto add = [&pos](int left, int top, int right, int bottom) {
    const int l = std::min(pos.left(), left), t = std::min(pos.top(), top);
    const int r = std::max(pos.right(), right), b = std::max(pos.bottom(), bottom);
    pos = litehtml::position(l, t, r - l, b - t);
  };
  const litehtml::position& p = e.get_position();
  add(x + p.left() - e.padding_left() - e.border_left(), y + p.top() - e.padding_top() - e.border_top(),
      x + p.right() + e.padding_right() + e.border_right(), y + p.bottom() + e.padding_bottom() + e.border_bottom());
  if (e.get_display() == litehtml::display_inline) {
    litehtml::position::vector boxes;
    e.get_inline_boxes(boxes);
    for (const litehtml::position& b : boxes) add(x + b.left(), y + b.top(), x + b.right(), y + b.bottom());
  }
  if (e.get_overflow() != litehtml::overflow_visible) return;
  for (size_t i = 0; i < e.get_children_count(); ++i) {
    const auto child = e.get_child(static_cast<int>(i));
    if (child->get_element_position() != litehtml::element_position_fixed) extend_reach(*child, x + p.x, y + p.y, pos);
  }
}

}  // namespace

const litehtml::position& ScrollingTag::reach() {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  if (reach_generation_ == engine.generation) return reach_;
  reach_generation_ = engine.generation;
  reach_ = border_box(0, 0);
  extend_reach(*this, 0, 0, reach_);
  reach_.x -= m_pos.x;
  reach_.y -= m_pos.y;
  return reach_;
}

bool ScrollingTag::culled(int x, int y, litehtml::draw_flag flag) {
  // Positioned boxes are placed against ancestors further up; they are always drawn.
  if (flag == litehtml::draw_positioned || is_positioned()) return false;
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  if (culled_in_ != engine.drawing) {
    culled_in_ = engine.drawing;
    litehtml::position reach = this->reach();
    reach.x += x + m_pos.x;
    reach.y += y + m_pos.y;
    culled_ = !has_effect() && engine.clipped_away(reach);
  }
  return culled_;
}

void ScrollingTag::draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  if (culled(x, y, litehtml::draw_block)) return;
  const bool entered = engine.enter(*this, x, y);
  litehtml::html_tag::draw(hdc, x, y, clip);
  if (is_visible()) engine.decorate(*this, x, y);
  engine.leave(entered);
}

void ScrollingTag::draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                                 litehtml::draw_flag flag, int zindex) {
  auto& engine = static_cast<DocumentEngine::Impl&>(*get_document()->container());
  if (culled(x, y, flag)) return;
  const bool entered = engine.enter(*this, x, y);
  draw_children_scrolled(hdc, x, y, clip, flag, zindex);
  engine.leave(entered);
}

DocumentEngine::DocumentEngine() : impl_(std::make_unique<Impl>()) {}

DocumentEngine::~DocumentEngine() { release(impl_->render); }

void DocumentEngine::layout(ElementDocument& document, Vector2i dimensions, float dp_ratio, RenderInterface& render) {
  Impl& m = *impl_;
  if (m.render != nullptr && m.render != &render) release(m.render);
  m.release_geometry();
  m.clear_nodes();
  m.carets.clear();
  m.built.clear();
  m.selector_steps = 0;
  m.memo_entries = 0;
  m.dom = &document;
  m.render = &render;
  m.dimensions = dimensions;
  m.dp_ratio = dp_ratio;
  const StringList families = FontEngine::instance().families();
  m.default_font = families.empty() ? "Segoe UI" : families.front();

  m.document = litehtml::document::createFromUTF8("<html><body></body></html>", &m, &m.context);
  std::shared_ptr<litehtml::element> root = m.document->root();
  std::shared_ptr<litehtml::element> body;
  for (size_t i = 0; root && i < root->get_children_count(); ++i) {
    if (litehtml::tstring(root->get_child(static_cast<int>(i))->get_tagName()) == "body") {
      body = root->get_child(static_cast<int>(i));
    }
  }
  if (!body) return;
  for (const auto& [name, value] : m.attributes_of(document)) body->set_attr(name.c_str(), value.c_str());
  for (const String& pseudo : ElementAccess::pseudo_classes(document)) body->set_pseudo_class(pseudo.c_str(), true);
  auto document_node = std::make_unique<LayoutNode>();
  document_node->element = &document;
  document_node->box = body;
  ElementAccess::layout(document) = document_node.get();
  m.nodes.push_back(std::move(document_node));
  for (const auto& child : ElementAccess::children(document)) m.build(*child, body);
  m.built.clear();

  m.sheet = litehtml::css();
  for (const StyleSheetSource& source : document.state().style_sheets) {
    m.sheet.parse_stylesheet(convert_dp(source.text, dp_ratio).c_str(), source.base_path.c_str(), m.document, nullptr);
  }
  m.sheet.sort_selectors();
  m.style(root);
  m.document->render(std::max(1, dimensions.x));
  ++m.generation;
  m.needs_render = false;
  m.remeasure.clear();
  ++m.full_renders;
  m.draw();
  m.measure_all();
}

void DocumentEngine::redraw() { impl_->draw(); }

size_t DocumentEngine::selector_steps() const { return impl_->selector_steps; }

size_t DocumentEngine::selector_memo_entries() const { return impl_->memo_entries; }

size_t DocumentEngine::full_renders() const { return impl_->full_renders; }

namespace {

// Drops the layout of the elements on the stack and all below them, in one
// pass over the engine's lists.
template <typename Engine>
void forget_layouts(Engine& m, Vector<Element*> stack) {
  std::unordered_set<LayoutNode*> gone;
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (LayoutNode* n = ElementAccess::layout(*e)) {
      // litehtml may still hold the box for a moment; it must not reach the element.
      if (auto* tag = dynamic_cast<ScrollingTag*>(n->box.get())) tag->forget_element();
      gone.insert(n);
      ElementAccess::layout(*e) = nullptr;
    }
    for (const auto& child : ElementAccess::children(*e)) stack.push_back(child.get());
  }
  std::erase_if(m.remeasure, [&](LayoutNode* n) { return gone.contains(n); });
  std::erase_if(m.nodes, [&](const UniquePtr<LayoutNode>& n) { return gone.contains(n.get()); });
}

}  // namespace

bool DocumentEngine::detach(Element& element) {
  Impl& m = *impl_;
  LayoutNode* node = ElementAccess::layout(element);
  if (!m.document || node == nullptr || !node->box->parent()) return false;
  m.run_marks.clear();
  auto* list = dynamic_cast<ScrollingTag*>(node->box->parent().get());
  const std::optional<int> rise = list ? list->close_gap(node->box) : std::nullopt;
  if (list != nullptr) list->reshaped();
  Element* parent = element.GetParentNode();
  if (!rise || parent == nullptr || ElementAccess::layout(*parent) == nullptr) {
    m.needs_render = true;
  } else {
    m.remeasure.push_back(ElementAccess::layout(*parent));
    // The boxes after the removed one moved up together.
    const auto& siblings = ElementAccess::children(*parent);
    auto at = std::find_if(siblings.begin(), siblings.end(), [&](const ElementPtr& c) { return c.get() == &element; });
    Vector<Element*> below;
    for (auto it = at == siblings.end() ? at : at + 1; it != siblings.end(); ++it) below.push_back(it->get());
    const float dy = static_cast<float>(*rise);
    while (!below.empty()) {
      Element* e = below.back();
      below.pop_back();
      if (LayoutNode* n = ElementAccess::layout(*e)) {
        n->border_box.p0.y -= dy;
        n->border_box.p1.y -= dy;
      }
      for (const auto& child : ElementAccess::children(*e)) below.push_back(child.get());
    }
  }
  node->box->parent()->removeChild(node->box);
  Vector<Element*> stack{&element};
  forget_layouts(m, std::move(stack));
  return true;
}

namespace {

// Any box's children, for taking many out in one pass (removeChild searches
// the whole list for each).
struct ChildrenOf : litehtml::element {
  static constexpr litehtml::elements_vector litehtml::element::*kChildren = &ChildrenOf::m_children;
};

}  // namespace

bool DocumentEngine::detach_children(Element& parent) {
  Impl& m = *impl_;
  LayoutNode* node = ElementAccess::layout(parent);
  // Form controls draw their value, not their children.
  if (!m.document || node == nullptr || dynamic_cast<ElementFormControl*>(&parent) != nullptr) return false;
  m.run_marks.clear();
  litehtml::element& box = *node->box;
  // The boxes of the children's elements and text.
  auto& boxes = box.*ChildrenOf::kChildren;
  for (const auto& child : boxes) child->parent(nullptr);
  boxes.clear();
  if (auto* tag = dynamic_cast<ScrollingTag*>(&box)) tag->reshaped();
  Vector<Element*> stack;
  for (const auto& child : ElementAccess::children(parent)) stack.push_back(child.get());
  forget_layouts(m, std::move(stack));
  m.needs_render = true;
  return true;
}

bool DocumentEngine::attach(const Vector<Element*>& elements) {
  Impl& m = *impl_;
  if (!m.document || m.render == nullptr) return false;
  m.run_marks.clear();
  m.built.clear();
  m.selector_steps = 0;
  m.memo_entries = 0;
  const size_t first_new = m.nodes.size();
  for (Element* e : elements) {
    // Built already with an ancestor appended earlier in the same pass.
    if (m.built.contains(e)) continue;
    Element* parent = e->GetParentNode();
    LayoutNode* parent_node = parent ? ElementAccess::layout(*parent) : nullptr;
    // Form controls draw their value, not their children.
    if (parent_node == nullptr || dynamic_cast<ElementFormControl*>(parent) != nullptr ||
        parent->GetTagName() == "option") {
      return false;
    }
    const auto& box = parent_node->box;
    const size_t before = box->get_children_count();
    m.build(*e, box);
    for (size_t i = before; i < box->get_children_count(); ++i) m.style(box->get_child(static_cast<int>(i)));
    auto* list = dynamic_cast<ScrollingTag*>(box.get());
    if (list != nullptr) list->reshaped();
    if (m.needs_render || box->get_children_count() != before + 1 || list == nullptr || !list->place_last_child()) {
      m.needs_render = true;
    }
    m.remeasure.push_back(parent_node);
  }
  m.built.clear();
  const bool rendered = m.needs_render;
  if (rendered) {
    m.document->render(std::max(1, m.dimensions.x));
    ++m.generation;
    m.needs_render = false;
    ++m.full_renders;
  }
  m.draw();
  if (rendered) {
    m.measure_all();
  } else {
    // Placed in place: the new boxes and the lists they joined or left are
    // measured again (removals moved the rest already).
    const std::set<LayoutNode*> lists(m.remeasure.begin(), m.remeasure.end());
    for (LayoutNode* list : lists) m.measure(*list);
    for (size_t i = first_new; i < m.nodes.size(); ++i) m.measure(*m.nodes[i]);
  }
  m.remeasure.clear();
  return true;
}

void DocumentEngine::forget_elements() {
  // The litehtml boxes point at elements too; none of them may outlive this.
  impl_->clear_nodes();
  impl_->document.reset();
}

void DocumentEngine::render(RenderInterface& render) {
  Impl& m = *impl_;
  if (&render != m.render) return;
  // The scissor as last set here; nullopt = disabled, as at the start.
  std::optional<Rectanglei> scissor;
  auto apply = [&](const std::optional<Rectanglei>& wanted) {
    if (wanted == scissor) return;
    if (wanted) {
      if (!scissor) render.EnableScissorRegion(true);
      render.SetScissorRegion(*wanted);
    } else {
      render.EnableScissorRegion(false);
    }
    scissor = wanted;
  };
  // Layers as RmlUi draws a filtered element: push, draw, then composite
  // onto the layer below through the filters (and the mask) and pop.
  Vector<LayerHandle> layers{LayerHandle{0}};
  Vector<int> open;
  auto close = [&]() {
    const Effect& e = m.effects[static_cast<size_t>(open.back())];
    open.pop_back();
    apply(e.region);
    Vector<CompiledFilterHandle> filters = e.filters;
    CompiledFilterHandle mask = 0;
    if (!e.masks.empty()) {
      // A renderer out of layers hands back the element's own layer; the mask
      // drawn there would paint over the element, so it is left unmasked.
      if (render.PushLayer() != layers.back()) {
        for (const Effect::Shaded& s : e.masks) render.RenderShader(s.shader, s.geometry, {0.f, 0.f}, 0);
        mask = render.SaveLayerAsMaskImage();
      }
      render.PopLayer();
      if (mask) filters.push_back(mask);
    }
    const LayerHandle source = layers.back();
    layers.pop_back();
    render.CompositeLayers(source, layers.back(), BlendMode::Blend, filters);
    render.PopLayer();
    if (mask) render.ReleaseFilter(mask);
  };
  for (const Batch& b : m.batches) {
    if (!b.compiled) continue;
    size_t common = 0;
    while (common < open.size() && common < b.effects.size() && open[common] == b.effects[common]) ++common;
    while (open.size() > common) close();
    while (open.size() < b.effects.size()) {
      open.push_back(b.effects[open.size()]);
      layers.push_back(render.PushLayer());
    }
    apply(b.scissor);
    if (b.shader) {
      render.RenderShader(b.shader, b.compiled, {0.f, 0.f}, 0);
      continue;
    }
    const TextureHandle texture = b.page >= 0 ? FontEngine::instance().page_texture(b.page, render) : b.image;
    render.RenderGeometry(b.compiled, {0.f, 0.f}, texture);
  }
  while (!open.empty()) close();
  apply(std::nullopt);
}

void DocumentEngine::release(RenderInterface* render) {
  Impl& m = *impl_;
  if (render != nullptr && render == m.render) {
    m.release_geometry();
    for (auto& [path, image] : m.images) {
      if (image.texture) render->ReleaseTexture(image.texture);
    }
  }
  m.batches.clear();
  m.images.clear();
  m.clear_nodes();
  m.document.reset();
  m.render = nullptr;
}

Element* DocumentEngine::hit_test(Vector2f point) const {
  auto outside = [&](const Rectanglef& r) {
    return point.x < r.p0.x || point.y < r.p0.y || point.x >= r.p1.x || point.y >= r.p1.y;
  };
  // Later boxes in document order are drawn over earlier ones.
  for (auto it = impl_->nodes.rbegin(); it != impl_->nodes.rend(); ++it) {
    const LayoutNode& n = **it;
    if (!n.box->is_visible()) continue;
    if (outside(box(*n.element))) continue;
    // Ancestors that clip their overflow hide what lies outside their content box.
    bool hidden = false;
    for (Element* e = n.element->GetParentNode(); e != nullptr && !hidden; e = e->GetParentNode()) {
      const LayoutNode* a = ElementAccess::layout(*e);
      const auto* tag = a ? dynamic_cast<const ScrollingTag*>(a->box.get()) : nullptr;
      if (tag == nullptr || tag->overflow() == litehtml::overflow_visible) continue;
      hidden = outside(Rectanglef::FromPositionSize(box(*e).p0 + a->content_offset, a->client_size));
    }
    if (!hidden) return n.element;
  }
  return nullptr;
}

Vector2f DocumentEngine::absolute_offset(const Element& element, BoxArea area) {
  const LayoutNode* n = ElementAccess::layout(element);
  if (n == nullptr) return {};
  const Vector2f origin = n->border_box.p0 + scroll_shift(element);
  if (area == BoxArea::Content || area == BoxArea::Padding) return origin + n->content_offset;
  return origin;
}

Rectanglef DocumentEngine::box(const Element& element) {
  const LayoutNode* n = ElementAccess::layout(element);
  if (n == nullptr) return {};
  const Vector2f shift = scroll_shift(element);
  return Rectanglef{n->border_box.p0 + shift, n->border_box.p1 + shift};
}

Vector2f DocumentEngine::client_size(const Element& element) {
  const LayoutNode* n = ElementAccess::layout(element);
  return n ? n->client_size : Vector2f{};
}

Vector2f DocumentEngine::scroll_size(const Element& element) {
  const LayoutNode* n = ElementAccess::layout(element);
  return n ? n->scroll_size : Vector2f{};
}

}  // namespace Rml::detail
