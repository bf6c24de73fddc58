// A document loaded through the overlay and drawn by the Direct3D renderer:
// the composed window shows the box, the text and the image where the layout
// puts them, and nothing elsewhere.
#include <gtest/gtest.h>

#include "client/overlay/overlay_test_support.h"
#include "client/overlay/wic_dx12_render_interface.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::Overlay::Testing {
namespace {

// Uses the fixture for its fakes and temporary resource folder, but the test builds its own
// overlay so that it gets the Direct3D renderer instead of the recording one.
class OverlayRendererEndToEnd : public OverlayFixture {};

TEST_F(OverlayRendererEndToEnd, DocumentBoxTextAndImageReachTheComposedWindow) {
  // 2 x 2 TGA, 24 bit, top-down: red, green / blue, white.
  std::string tga(18, '\0');
  // An 18-byte TGA header: type 2 is uncompressed true colour, bytes 12 and 14 are the low halves
  // of width and height, and bit 0x20 puts the first row at the top.
  tga[2] = 2, tga[12] = 2, tga[14] = 2, tga[16] = 24, tga[17] = 0x20;
  // TGA stores blue first, so the bytes 0, 0, 255 are a red pixel.
  const unsigned char px[] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
  tga.append(reinterpret_cast<const char*>(px), sizeof px);
  write("ui/pic.tga", tga);
  write("ui/page.rml",
        "<rml><head></head><body>"
        "<div style=\"position: absolute; left: 20px; top: 30px; width: 40px; height: 25px; "
        "background-color: #00ff00;\"></div>"
        "<div style=\"position: absolute; left: 100px; top: 100px; font-size: 20px; color: #ffffff;\">Hello</div>"
        "<img style=\"position: absolute; left: 200px; top: 50px;\" src=\"pic.tga\"/>"
        "</body></rml>");

  overlay = std::make_unique<RmlUiOverlay>(
      kGamePid, false, [](Platform::WindowHandle window, const RendererSettings& settings) {
        // The overlay takes any OverlayRenderer, so the concrete type is converted to the base
        // pointer here.
        return std::unique_ptr<OverlayRenderer>(
            std::make_unique<WicDx12RenderInterface>(window, settings, &Platform::desktop()));
      });
  ASSERT_TRUE(overlay->initialize());
  const std::uint64_t doc = overlay->load_document("res", resources.path, "ui/page.rml");
  ASSERT_NE(doc, 0u);
  ASSERT_TRUE(overlay->show_document(doc));
  overlay->pump();
  overlay->pump();

  auto frame = D3d12StandIn::read_window_frame(overlay->window());
  ASSERT_TRUE(frame.has_value());
  // The accessor below does no bounds check, so a frame too small for the fixed coordinates must
  // end the test here.
  ASSERT_GT(frame->width, 300u);
  ASSERT_GT(frame->height, 140u);
  auto at = [&](int x, int y) {
    // Rows are packed with 4 bytes a pixel: in a frame 400 wide, (20, 30) starts at byte (30 * 400
    // + 20) * 4 = 48080.
    const std::uint8_t* p = &frame->rgba[(static_cast<std::size_t>(y) * frame->width + static_cast<std::size_t>(x)) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Left 20 plus width 40 and top 30 plus height 25 give the exclusive ends 60 and 55. ASSERT
  // stops at the first wrong pixel instead of reporting up to 1000.
  for (int y = 30; y < 55; ++y)
    for (int x = 20; x < 60; ++x) ASSERT_EQ(at(x, y), (std::array<int, 4>{0, 255, 0, 255})) << x << "," << y;
  // Four different colours catch a swap of rows, columns or the red and blue channels.
  EXPECT_EQ(at(200, 50), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(201, 50), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(at(200, 51), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(201, 51), (std::array<int, 4>{255, 255, 255, 255}));

  // Glyph coverage only inside the text's line box; nothing anywhere else.
  int text_pixels = 0, stray = 0;
  for (int y = 0; y < static_cast<int>(frame->height); ++y)
    for (int x = 0; x < static_cast<int>(frame->width); ++x) {
      // Alpha 0 means nothing was drawn at this pixel.
      if (at(x, y)[3] == 0) continue;
      const bool box = x >= 20 && x < 60 && y >= 30 && y < 55;
      const bool image = x >= 200 && x < 202 && y >= 50 && y < 52;
      const bool text = x >= 100 && x < 200 && y >= 100 && y < 130;
      if (text) ++text_pixels;
      if (!box && !image && !text) ++stray;
    }
  // Exact glyph shapes are not compared, only that a fair number of pixels were covered.
  EXPECT_GT(text_pixels, 20);
  EXPECT_EQ(stray, 0);
}

}  // namespace
}  // namespace Brask::Overlay::Testing
