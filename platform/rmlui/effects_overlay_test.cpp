// Documents with filters, gradient decorators and mask images drawn by the
// Direct3D renderer through the overlay: the composed window shows each
// effect in pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "client/overlay/overlay_test_support.h"
#include "client/overlay/wic_dx12_render_interface.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::Overlay::Testing {
namespace {

using Pixel = std::array<int, 4>;

class EffectsThroughTheOverlay : public OverlayFixture {
 protected:
  // Shows one absolutely placed box with the given style and reads the frame.
  void draw(const std::string& style) {
    write("ui/effect.rml",
          "<rml><head></head><body><div style=\"position: absolute; left: 100px; top: 100px; " + style +
              "\"></div></body></rml>");
    overlay = std::make_unique<RmlUiOverlay>(
        kGamePid, false, [](Platform::WindowHandle window, const RendererSettings& settings) {
          return std::unique_ptr<OverlayRenderer>(
              std::make_unique<WicDx12RenderInterface>(window, settings, &Platform::desktop()));
        });
    ASSERT_TRUE(overlay->initialize());
    const std::uint64_t doc = overlay->load_document("res", resources.path, "ui/effect.rml");
    ASSERT_NE(doc, 0u);
    ASSERT_TRUE(overlay->show_document(doc));
    overlay->pump();
    overlay->pump();
    frame = D3d12StandIn::read_window_frame(overlay->window());
    ASSERT_TRUE(frame.has_value());
    ASSERT_GT(frame->width, 300u);
    ASSERT_GT(frame->height, 200u);
  }
  Pixel at(int x, int y) const {
    const std::uint8_t* p =
        &frame->rgba[(static_cast<std::size_t>(y) * frame->width + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  static void near(const Pixel& actual, const Pixel& expected, int tolerance, const std::string& where) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << where << " channel " << i;
  }
  // The gradient shader's blend between two stops at 0 and 1.
  static float smooth(float t) {
    t = std::clamp(t, 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
  }

  decltype(D3d12StandIn::read_window_frame(0)) frame;
};

TEST_F(EffectsThroughTheOverlay, BlurSpreadsABoxSymmetricallyWithinItsReach) {
  draw("width: 20px; height: 20px; background-color: #ffffff; filter: blur(4px);");
  // The box spans 100 … 119: pixel x and 219 − x mirror each other.
  for (int d = 0; d < 12; ++d) {
    const Pixel left = at(100 - d, 110), right = at(119 + d, 110);
    near(left, right, 3, "mirror at distance " + std::to_string(d));
  }
  EXPECT_GT(at(110, 110)[3], 200) << "the centre stays nearly opaque";
  EXPECT_GT(at(97, 110)[3], 0) << "the blur reaches outside the box";
  EXPECT_NEAR(at(100, 110)[3], 128, 40) << "about half at the edge";
  EXPECT_EQ(at(80, 110)[3], 0) << "nothing beyond three sigma";
  EXPECT_EQ(at(110, 80)[3], 0);
}

TEST_F(EffectsThroughTheOverlay, DropShadowSitsAtItsOffsetBehindTheBox) {
  draw("width: 20px; height: 20px; background-color: #00ff00; filter: drop-shadow(#0000ff 10px 5px);");
  near(at(105, 105), {0, 255, 0, 255}, 2, "box");
  near(at(125, 112), {0, 0, 255, 255}, 2, "shadow right of the box");
  near(at(112, 122), {0, 0, 255, 255}, 2, "shadow below the box");
  EXPECT_EQ(at(130, 112)[3], 0) << "the shadow ends 10 right of the box";
  EXPECT_EQ(at(112, 125)[3], 0) << "and 5 below it";
  EXPECT_EQ(at(105, 102)[3], 255);
  EXPECT_EQ(at(125, 103)[3], 0) << "nothing above the shadow's top edge";
}

TEST_F(EffectsThroughTheOverlay, ALinearGradientDecoratorBlendsAcrossTheBox) {
  draw("width: 100px; height: 20px; decorator: linear-gradient(to right, #ff0000, #0000ff);");
  for (int i : {0, 10, 25, 50, 75, 90, 99}) {
    const float s = smooth((static_cast<float>(i) + 0.5f) / 100.f);
    const Pixel expected = {static_cast<int>(std::lround(255.f * (1.f - s))), 0,
                            static_cast<int>(std::lround(255.f * s)), 255};
    near(at(100 + i, 110), expected, 2, "x " + std::to_string(i));
  }
  EXPECT_EQ(at(99, 110)[3], 0);
  EXPECT_EQ(at(200, 110)[3], 0);
}

TEST_F(EffectsThroughTheOverlay, AGradientMaskImageFadesTheElement) {
  draw("width: 100px; height: 20px; background-color: #ffffff; "
       "mask-image: linear-gradient(to right, #000000, rgba(0, 0, 0, 0));");
  for (int i : {0, 20, 50, 80, 99}) {
    const float s = smooth((static_cast<float>(i) + 0.5f) / 100.f);
    const int alpha = static_cast<int>(std::lround(255.f * (1.f - s)));
    near(at(100 + i, 110), {alpha, alpha, alpha, alpha}, 2, "x " + std::to_string(i));
  }
}

// RCSS has no border style: a side with a width and a colour is drawn
// solid, the colour black unless given, whatever style keyword CSS would add.
TEST_F(EffectsThroughTheOverlay, BordersWithAWidthAndAColourAreDrawnSolid) {
  const Pixel red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
  const Pixel black = {0, 0, 0, 255}, none = {0, 0, 0, 0};
  struct Case {
    const char* name;
    const char* border;
    int top, right, bottom, left;  // widths
    Pixel top_colour, right_colour, bottom_colour, left_colour;
  };
  const Case cases[] = {
      {"the shorthand", "border: 4px #ff0000;", 4, 4, 4, 4, red, red, red, red},
      {"widths per side", "border-width: 2px 0px 6px 3px; border-color: #00ff00;", 2, 0, 6, 3, green, none, green,
       green},
      {"one edge", "border-top: 3px #ff0000;", 3, 0, 0, 0, red, none, none, none},
      {"colours per side", "border-width: 2px; border-color: #ff0000 #00ff00 #ff0000 #00ff00;", 2, 2, 2, 2, red,
       green, red, green},
      {"a width alone", "border-width: 3px;", 3, 3, 3, 3, black, black, black, black},
      {"a CSS style keyword", "border: 4px solid #ff0000;", 4, 4, 4, 4, red, red, red, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    draw(std::string("width: 20px; height: 20px; background-color: #0000ff; ") + c.border);
    // The border box starts at (100, 100); the content (blue) sits inside the widths.
    const int right = 100 + c.left + 20 + c.right, bottom = 100 + c.top + 20 + c.bottom;
    const int mid_x = 100 + c.left + 10, mid_y = 100 + c.top + 10;
    near(at(mid_x, mid_y), blue, 2, "content");
    near(at(100 + c.left, mid_y), blue, 2, "content's left edge");
    near(at(mid_x, 100 + c.top), blue, 2, "content's top edge");
    if (c.top > 0) near(at(mid_x, 100), c.top_colour, 2, "top");
    if (c.top > 0) near(at(mid_x, 100 + c.top - 1), c.top_colour, 2, "top's inner row");
    if (c.right > 0) near(at(right - 1, mid_y), c.right_colour, 2, "right");
    if (c.bottom > 0) near(at(mid_x, bottom - 1), c.bottom_colour, 2, "bottom");
    if (c.left > 0) near(at(100, mid_y), c.left_colour, 2, "left");
    if (c.left > 0 && c.top > 0 && c.left_colour == c.top_colour) near(at(100, 100), c.top_colour, 2, "the corner");
    EXPECT_EQ(at(99, mid_y)[3], 0) << "nothing left of the border box";
    EXPECT_EQ(at(mid_x, 99)[3], 0) << "nothing above it";
    EXPECT_EQ(at(right, mid_y)[3], 0) << "nothing right of it";
    EXPECT_EQ(at(mid_x, bottom)[3], 0) << "nothing below it";
  }
}

}  // namespace
}  // namespace Brask::Overlay::Testing
