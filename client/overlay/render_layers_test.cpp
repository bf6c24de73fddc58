// Layers, clip masks, filters and gradients in pixels, driven through the
// render interface in the order RmlUi 6 calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "client/overlay/render_interface_dx12.h"
#include "client/overlay/renderer_test_support.h"
#include "platform/d3d12/stand_in.h"

namespace Brask::Overlay {
namespace {

using namespace Testing;

// The type a colour has tells its role: Rgba is what a read-back pixel is compared with,
// ColourbPremultiplied is what goes into a vertex. The two sets of values agree because drawn
// colours are premultiplied too.
const Rgba kBlue{0, 0, 255, 255};
const Rml::ColourbPremultiplied kWhite{255, 255, 255, 255};

// Each test builds its own renderer, hands callbacks to frame(), and checks the picture that comes
// back. Geometry, filters, shaders and textures belong to the test that created them, so each test
// releases its own at the end.
class LayersTest : public RendererTest {
 protected:
  // Draws `draw` into a pushed layer and composes it onto the base layer.
  void filtered(std::initializer_list<Rml::CompiledFilterHandle> filters, const std::function<void()>& draw,
                Rml::BlendMode mode = Rml::BlendMode::Blend) {
    // This goes through renderer_ and not through a callback's argument, so it has to be called
    // while a frame is open, when there is a base layer to compose onto.
    const Rml::LayerHandle layer = renderer_->PushLayer();
    draw();
    const std::vector<Rml::CompiledFilterHandle> list(filters);
    // Handle 0 is the base layer. Composing has to come before PopLayer, since the pushed layer is
    // the source here and popping gives it up.
    renderer_->CompositeLayers(layer, 0, mode, list);
    renderer_->PopLayer();
  }
  float slot_float(const std::uint8_t* slot, std::size_t offset) {
    float x;
    // Slots are raw bytes addressed by byte offset, so the value is copied out instead of being
    // read through a cast pointer, which would break the aliasing rules.
    std::memcpy(&x, slot + offset, 4);
    return x;
  }
};

TEST_F(LayersTest, CompositeWithoutFiltersBlendsOrReplaces) {
  make();
  const auto back = quad(0, 0, kW, kH, {0, 0, 255, 255});
  const auto half = quad(10, 10, 30, 30, {128, 0, 0, 128});
  // Premultiplied blending gives source + backdrop * (1 - alpha): with alpha 128, blue falls to
  // 255 * 127 / 255 = 127 and alpha adds up to 128 + 127 = 255. Replace copies the layer as it is,
  // so its transparent part also wipes the blue outside the quad, and the surroundings become
  // kClear.
  for (Rml::BlendMode mode : {Rml::BlendMode::Blend, Rml::BlendMode::Replace}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto f = frame([&](RenderInterface_DX12& r) {
      r.RenderGeometry(back, {0, 0}, 0);
      filtered({}, [&] { r.RenderGeometry(half, {0, 0}, 0); }, mode);
    });
    if (mode == Rml::BlendMode::Blend)
      expect_rect(f, 10, 10, 30, 30, {128, 0, 127, 255}, kBlue);
    else
      expect_rect(f, 10, 10, 30, 30, {128, 0, 0, 128}, kClear);
  }
  EXPECT_EQ(renderer_->layers().layer_count(), 0) << "every frame ends with the base layer popped";
  renderer_->ReleaseGeometry(back);
  renderer_->ReleaseGeometry(half);
}

// Each case writes a mask and then draws a red quad over the full picture, so the red that remains
// shows exactly which pixels the mask lets through.
TEST_F(LayersTest, ClipMasksSetInvertAndIntersect) {
  make();
  const auto all = quad(0, 0, kW, kH, kRedVertex);
  const auto a = quad(0, 0, 30, 30, kWhite);
  const auto b = quad(20, 20, 50, 40, kWhite);
  // The rectangle is the region the mask geometry describes. With `inverse` set, that region is
  // the part which must stay empty, and red is expected around it.
  struct Case {
    const char* what;
    std::function<void(RenderInterface_DX12&)> mask;
    int x0, y0, x1, y1;
    bool inverse;
  };
  const Case cases[] = {
      {"set", [&](RenderInterface_DX12& r) { r.RenderToClipMask(Rml::ClipMaskOperation::Set, a, {0, 0}); }, 0, 0, 30, 30,
       false},
      {"set inverse",
       [&](RenderInterface_DX12& r) { r.RenderToClipMask(Rml::ClipMaskOperation::SetInverse, a, {0, 0}); }, 0, 0, 30, 30,
       true},
      {"set then intersect",
       [&](RenderInterface_DX12& r) {
         // Set starts a new mask and Intersect narrows it, so the order matters. Quad a covers 0
         // to 30 both ways and b covers 20 to 50 by 20 to 40, leaving the square from 20 to 30.
         // The reference of 2 stands for pixels covered by both quads.
         r.RenderToClipMask(Rml::ClipMaskOperation::Set, a, {0, 0});
         r.RenderToClipMask(Rml::ClipMaskOperation::Intersect, b, {0, 0});
         EXPECT_EQ(r.stencil_reference(), 2u);
       },
       20, 20, 30, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = frame([&](RenderInterface_DX12& r) {
      r.EnableClipMask(true);
      c.mask(r);
      r.RenderGeometry(all, {0, 0}, 0);
      // The mask is switched off again so that the next case starts from the same state on the
      // shared renderer.
      r.EnableClipMask(false);
    });
    // expect_rect takes the colour inside the rectangle first and the one outside second, so the
    // inverse case is the same check with the two colours swapped.
    if (c.inverse)
      expect_rect(f, c.x0, c.y0, c.x1, c.y1, kClear, kRed);
    else
      expect_rect(f, c.x0, c.y0, c.x1, c.y1, kRed, kClear);
  }
  renderer_->ReleaseGeometry(all);
  renderer_->ReleaseGeometry(a);
  renderer_->ReleaseGeometry(b);
}

// Switching the mask off may only stop the test against it. If the reference were reset as well,
// switching it on again would compare with the wrong value and the overlap of a and b would no
// longer be what passes.
TEST_F(LayersTest, DisablingTheClipMaskKeepsTheStoredReference) {
  make();
  const auto all = quad(0, 0, kW, kH, kRedVertex);
  const auto top = quad(0, 0, kW, 10, {0, 0, 255, 255});
  const auto a = quad(0, 0, 30, 30, kWhite);
  const auto b = quad(20, 20, 50, 40, kWhite);
  const auto f = frame([&](RenderInterface_DX12& r) {
    r.EnableClipMask(true);
    r.RenderToClipMask(Rml::ClipMaskOperation::Set, a, {0, 0});
    r.RenderToClipMask(Rml::ClipMaskOperation::Intersect, b, {0, 0});
    r.EnableClipMask(false);
    EXPECT_EQ(r.stencil_reference(), 2u);
    r.RenderGeometry(top, {0, 0}, 0);  // unclipped
    r.EnableClipMask(true);
    r.RenderGeometry(all, {0, 0}, 0);  // the overlap again
  });
  // Row 5 lies in the blue strip, most of it outside the overlap, so blue along the row proves the
  // strip was drawn unclipped and that the later red quad did not reach it. The points below tell
  // the overlap (25, 25) from a alone (10, 15) and b alone (40, 35).
  for (int x = 0; x < kW; x += 7) EXPECT_TRUE(near(at(f, x, 5), kBlue)) << x;
  EXPECT_TRUE(near(at(f, 25, 25), kRed));
  EXPECT_TRUE(near(at(f, 10, 15), kClear));
  EXPECT_TRUE(near(at(f, 40, 35), kClear));
  for (auto g : {all, top, a, b}) renderer_->ReleaseGeometry(g);
}

// The gradient's t, as the pixel program computes it.
float gradient_t(GradientFunction fn, Rml::Vector2f p, Rml::Vector2f v, float x, float y, float t0, float t1) {
  // The meaning of p and v depends on the function. Linear: start point and the vector to the end
  // point. Radial: centre and the reciprocals of the two radii. Conic: centre and the cosine and
  // sine of the start angle.
  const float dx = x - p.x, dy = y - p.y;
  float t = 0;
  // Linear projects the point onto v: with v = (100, 0), x = 50.5 gives 5050 / 10000 = 0.505.
  // Radial scales each axis by its reciprocal radius, so t is 1 on the ellipse. Conic rotates the
  // offset by the start angle and turns it into a fraction of a circle: at angle 0, t is 0
  // straight above, 0.25 to the right and 0.5 below.
  switch (fn) {
    case GradientFunction::Linear:
    case GradientFunction::RepeatingLinear: t = (v.x * dx + v.y * dy) / (v.x * v.x + v.y * v.y); break;
    case GradientFunction::Radial:
    case GradientFunction::RepeatingRadial: t = std::hypot(v.x * dx, v.y * dy); break;
    default: {
      const float vx = dx * v.x + dy * v.y, vy = -dx * v.y + dy * v.x;
      t = 0.5f + std::atan2(-vx, vy) / (2.0f * 3.14159265f);
    }
  }
  const bool repeating = fn == GradientFunction::RepeatingLinear || fn == GradientFunction::RepeatingRadial ||
                         fn == GradientFunction::RepeatingConic;
  // Wraps t into the span between the first and last stop. With stops 0.1 and 0.3, t = 0.505 lies
  // 2.025 spans past the start, so two spans of 0.2 come off and 0.105 is left. Using floor also
  // brings values before t0 up into the span. The check on the length keeps a single stop, or
  // stops at the same place, from dividing by zero.
  if (repeating && t1 - t0 > 0) t = t0 + (t - t0) - (t1 - t0) * std::floor((t - t0) / (t1 - t0));
  return t;
}
float smoothstep(float e0, float e1, float x) {
  // The clamp gives the end colours beyond the first and last stop. e0 and e1 must differ, which
  // holds for the stop pairs used here, (0, 1) and (0.1, 0.3).
  const float k = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return k * k * (3 - 2 * k);
}

// With black and white as the ends, a pixel's grey level is directly 255 times the blend factor,
// so one number per pixel is enough to compare.
Rml::ColorStopList black_to_white(float t0, float t1) {
  return {{Rml::ColourbPremultiplied(0, 0, 0, 255), {t0, Rml::Unit::NUMBER}},
          {Rml::ColourbPremultiplied(255, 255, 255, 255), {t1, Rml::Unit::NUMBER}}};
}

TEST_F(LayersTest, GradientsFollowTheirFunctionAtPixelCentres) {
  make();
  // Texture coordinates in pixels, as RmlUi's gradient decorators give them.
  const Rml::Vertex v[4] = {{{0, 0}, kWhite, {0, 0}}, {{kW, 0}, kWhite, {kW, 0}}, {{kW, kH}, kWhite, {kW, kH}},
                            {{0, kH}, kWhite, {0, kH}}};
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  const auto g = renderer_->CompileGeometry(v, idx);
  // `params` is what the renderer is given; the remaining members are what it should derive from
  // that, worked out by hand and fed to gradient_t as an independent reference.
  struct Case {
    const char* name;
    Rml::Dictionary params;
    GradientFunction fn;
    Rml::Vector2f p, vec;
    float t0, t1;
  };
  // The expected vectors follow from the parameters: p1 - p0 = (100, 0) for linear, 1 / 50 and 1 /
  // 25 for the radii, and (1, 0) for a conic gradient without an angle. The last case differs from
  // the first in its `repeating` flag and stops, and must select the repeating function.
  const Case cases[] = {
      {"linear-gradient",
       {{"p0", Rml::Variant(Rml::Vector2f{0, 0})}, {"p1", Rml::Variant(Rml::Vector2f{100, 0})},
        {"color_stop_list", Rml::Variant(black_to_white(0, 1))}},
       GradientFunction::Linear, {0, 0}, {100, 0}, 0, 1},
      {"radial-gradient",
       {{"center", Rml::Variant(Rml::Vector2f{32, 24})}, {"radius", Rml::Variant(Rml::Vector2f{50, 25})},
        {"color_stop_list", Rml::Variant(black_to_white(0, 1))}},
       GradientFunction::Radial, {32, 24}, {0.02f, 0.04f}, 0, 1},
      {"conic-gradient",
       {{"center", Rml::Variant(Rml::Vector2f{32, 24})}, {"color_stop_list", Rml::Variant(black_to_white(0, 1))}},
       GradientFunction::Conic, {32, 24}, {1, 0}, 0, 1},
      {"linear-gradient",
       {{"p0", Rml::Variant(Rml::Vector2f{0, 0})}, {"p1", Rml::Variant(Rml::Vector2f{100, 0})},
        {"repeating", Rml::Variant(true)}, {"color_stop_list", Rml::Variant(black_to_white(0.1f, 0.3f))}},
       GradientFunction::RepeatingLinear, {0, 0}, {100, 0}, 0.1f, 0.3f},
  };
  for (const Case& c : cases) {
    // The function's number is part of the trace because "linear-gradient" appears twice in the
    // table.
    SCOPED_TRACE(::testing::Message() << c.name << " " << static_cast<int>(c.fn));
    const Rml::CompiledShaderHandle s = renderer_->CompileShader(c.name, c.params);
    // A zero handle means that no shader was compiled; stopping here avoids drawing with it.
    ASSERT_NE(s, 0u);
    const auto f = frame([&](RenderInterface_DX12& r) { r.RenderShader(s, g, {0, 0}, 0); });
    // A wrong formula would fail at nearly every sample, so only the first three mismatches are
    // reported. The counter goes up only for pixels that are not near, because && skips its right
    // side otherwise.
    int wrong = 0;
    for (int y = 1; y < kH; y += 5)
      for (int x = 1; x < kW; x += 3) {
        // The rasteriser evaluates a pixel at its centre, hence the added half. For the plain
        // linear case at x = 49, t is 49.5 / 100 = 0.495, smoothstep gives about 0.4925 and the
        // expected level is 126.
        const float t = gradient_t(c.fn, c.p, c.vec, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, c.t0, c.t1);
        const int level = static_cast<int>(std::lround(255.0f * smoothstep(c.t0, c.t1, t)));
        if (!near(at(f, x, y), {level, level, level, 255}, 2) && wrong++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ") is " << at(f, x, y).r << ", expected " << level;
      }
    renderer_->ReleaseShader(s);
  }
  // Conic angle 0: straight below the centre is t = 0.5.
  EXPECT_NEAR(gradient_t(GradientFunction::Conic, {0, 0}, {1, 0}, 0, 10, 0, 1), 0.5f, 1e-6);
  renderer_->ReleaseGeometry(g);
}

TEST_F(LayersTest, ARepeatingGradientWithOneStopDrawsItsColour) {
  make();
  const Rml::Vertex v[4] = {{{0, 0}, kWhite, {0, 0}}, {{kW, 0}, kWhite, {kW, 0}}, {{kW, kH}, kWhite, {kW, kH}},
                            {{0, kH}, kWhite, {0, kH}}};
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  const auto g = renderer_->CompileGeometry(v, idx);
  // With one stop, the first and last positions are both 0.5 and the repeat length is zero. A wrap
  // that divided by it would yield no usable t, so the plain colour over the full area shows that
  // this case is handled.
  const Rml::ColorStopList one = {{Rml::ColourbPremultiplied(0, 128, 0, 255), {0.5f, Rml::Unit::NUMBER}}};
  for (const char* name : {"linear-gradient", "conic-gradient", "radial-gradient"}) {
    SCOPED_TRACE(name);
    // The same parameters go to all three kinds. The radial and conic gradients get neither a
    // centre nor a radius, so they must also draw the colour with those left out.
    const auto s = renderer_->CompileShader(
        name, {{"p1", Rml::Variant(Rml::Vector2f{50, 0})}, {"repeating", Rml::Variant(true)}, {"color_stop_list", Rml::Variant(one)}});
    const auto f = frame([&](RenderInterface_DX12& r) { r.RenderShader(s, g, {0, 0}, 0); });
    expect_rect(f, 0, 0, kW, kH, {0, 128, 0, 255}, kClear);
    renderer_->ReleaseShader(s);
  }
  renderer_->ReleaseGeometry(g);
}

TEST_F(LayersTest, GradientConstantsInTheMappedSlotAndTheMaskDoesNotClipThem) {
  make();
  Rml::ColorStopList stops;
  // The twenty stops are more than a slot takes, and they share one colour so that cutting the
  // list short cannot change the picture. Only the stop count read back further down shows the cut
  // to 16.
  for (int i = 0; i < 20; ++i)
    stops.push_back({Rml::ColourbPremultiplied(255, 128, 0, 255), {static_cast<float>(i) / 19.0f, Rml::Unit::NUMBER}});
  const auto s = renderer_->CompileShader("linear-gradient", {{"p1", Rml::Variant(Rml::Vector2f{10, 0})},
                                                              {"color_stop_list", Rml::Variant(stops)}});
  const auto g = quad(0, 0, kW, kH, kWhite);
  const auto a = quad(0, 0, 10, 10, kWhite);
  const auto f = frame([&](RenderInterface_DX12& r) {
    r.EnableClipMask(true);
    // The mask admits only the 10 by 10 corner, yet the gradient is expected over the full area.
    // Ordinary geometry drawn under the same mask would be clipped to the corner.
    r.RenderToClipMask(Rml::ClipMaskOperation::Set, a, {0, 0});
    r.RenderShader(s, g, {0, 0}, 0);
  });
  expect_rect(f, 0, 0, kW, kH, {255, 128, 0, 255}, kClear);
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was
  // recorded. The last slot belongs to the gradient because that is the last draw in the callback.
  ASSERT_FALSE(renderer_->written_constants().empty());
  const std::uint8_t* slot = renderer_->written_constants().back();
  std::int32_t count = 0;
  std::memcpy(&count, slot + kSlotStopCountOffset, 4);
  EXPECT_EQ(count, 16);
  EXPECT_FLOAT_EQ(slot_float(slot, kSlotStopColorsOffset), 1.0f);
  // Colours are stored as consecutive floats from 0 to 1, four bytes apart, so green is 128 / 255
  // = 0.50196.
  EXPECT_NEAR(slot_float(slot, kSlotStopColorsOffset + 4), 0.50196f, 1e-5);
  EXPECT_FLOAT_EQ(slot_float(slot, kSlotStopColorsOffset + 8), 0.0f);
  // p0 was not given, so the vector from start to end is p1 itself, and its x is 10.
  EXPECT_FLOAT_EQ(slot_float(slot, kSlotVOffset), 10.0f);
  renderer_->ReleaseShader(s);
  for (auto x : {g, a}) renderer_->ReleaseGeometry(x);
}

TEST_F(LayersTest, TheCreationShaderFollowsTheSystemTime) {
  make();
  const auto s = renderer_->CompileShader("shader", {{"value", Rml::Variant("creation")},
                                                     {"dimensions", Rml::Variant(Rml::Vector2f{64, 48})}});
  ASSERT_NE(s, 0u);
  const auto g = quad(0, 0, kW, kH, kWhite);
  std::vector<std::uint8_t> first;
  for (double time : {0.0, 1.5}) {
    // The time has to be set before the frame is drawn, since the slot must hold the value in
    // force when RenderShader runs.
    system_.time = time;
    const auto f = frame([&](RenderInterface_DX12& r) { r.RenderShader(s, g, {0, 0}, 0); });
    EXPECT_FLOAT_EQ(slot_float(renderer_->written_constants().back(), kSlotTimeOffset), static_cast<float>(time));
    EXPECT_FLOAT_EQ(slot_float(renderer_->written_constants().back(), kSlotDimensionsOffset), 64.0f);
    // The first pass only stores its picture; the second compares with it. Checking the slot alone
    // would not show that the shader uses the time.
    if (first.empty())
      first = f.rgba;
    else
      EXPECT_NE(first, f.rgba) << "another time, another picture";
  }
  renderer_->ReleaseShader(s);
  renderer_->ReleaseGeometry(g);
}

TEST_F(LayersTest, SaveLayerAsTextureHoldsTheScissoredPartUpright) {
  // The quads reach x = 110 and y = 70, so this test sets up its own renderer with a viewport of
  // 128 by 96 that holds them entirely.
  renderer_ = std::make_unique<RenderInterface_DX12>(kWindow, RendererSettings{});
  ASSERT_TRUE(renderer_->is_valid());
  renderer_->set_viewport(128, 96);
  // Red and green share the upper half and blue fills the lower one. With three colours laid out
  // this way, a copy mirrored in either direction cannot pass for the right one.
  const auto red = quad(10, 20, 60, 45, kRedVertex);
  const auto green = quad(60, 20, 110, 45, {0, 255, 0, 255});
  const auto blue = quad(10, 45, 110, 70, {0, 0, 255, 255});
  Rml::TextureHandle saved = 0;
  frame([&](RenderInterface_DX12& r) {
    for (auto g : {red, green, blue}) r.RenderGeometry(g, {0, 0}, 0);
    r.EnableScissorRegion(true);
    // The region is 100 by 50 and starts at (10, 20), which becomes the texture's origin. It is
    // set after the quads are drawn, so it limits the copy and not the drawing.
    r.SetScissorRegion(Rml::Rectanglei::FromCorners({10, 20}, {110, 70}));
    saved = r.SaveLayerAsTexture();
    r.EnableScissorRegion(false);
  });
  ASSERT_NE(saved, 0u);
  // The quad has the size of the saved region, so one texel falls on one pixel. The seam between
  // red and green moves from x = 60 to 50, and the top edge of the blue from y = 45 to 25.
  const auto show = quad(0, 0, 100, 50, kWhite);
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(show, {0, 0}, saved); });
  struct Probe {
    int x, y;
    Rgba expected;
  };
  // The points lie a little to either side of the seams at x = 50 and y = 25 and close to the
  // corners, so a shift of a few pixels shows up. The last two are just beyond the quad and must
  // be clear.
  for (const Probe& p : {Probe{2, 2, kRed}, Probe{48, 23, kRed}, Probe{52, 2, {0, 255, 0, 255}},
                         Probe{97, 23, {0, 255, 0, 255}}, Probe{2, 27, kBlue}, Probe{97, 47, kBlue},
                         Probe{101, 10, kClear}, Probe{10, 52, kClear}})
    EXPECT_TRUE(near(at(f, p.x, p.y), p.expected, 2)) << p.x << "," << p.y << " is " << at(f, p.x, p.y).r << ","
                                                       << at(f, p.x, p.y).g << "," << at(f, p.x, p.y).b;
  renderer_->ReleaseTexture(saved);
  for (auto g : {red, green, blue, show}) renderer_->ReleaseGeometry(g);
}

TEST_F(LayersTest, SaveLayerAsTextureWithAnEmptyScissorGivesNothing) {
  make();
  frame([&](RenderInterface_DX12& r) {
    EXPECT_EQ(r.SaveLayerAsTexture(), 0u) << "the stored scissor is (0, 0, 0, 0)";
    // The refused save must leave the layer stack as it was, with just the base layer on it.
    EXPECT_EQ(r.layers().layer_count(), 1);
  });
  EXPECT_TRUE(system_.saw("texture of 0 x 0"));
}

TEST_F(LayersTest, OpacityTwiceLeavesAQuarter) {
  make();
  const auto white = quad(0, 0, kW, kH, kWhite);
  const auto half = renderer_->CompileFilter("opacity", {{"value", Rml::Variant(0.5f)}});
  const auto f = frame([&](RenderInterface_DX12& r) {
    // The same handle appears twice and must be applied twice: 255 * 0.5 * 0.5 = 63.75, so 64.
    // Colour is premultiplied, so opacity scales the colour channels along with alpha. The
    // tolerance of 2 leaves room for rounding in each pass.
    filtered({half, half}, [&] { r.RenderGeometry(white, {0, 0}, 0); });
  });
  for (int y = 0; y < kH; y += 11)
    for (int x = 0; x < kW; x += 13) EXPECT_TRUE(near(at(f, x, y), {64, 64, 64, 64}, 2)) << at(f, x, y).a;
  renderer_->ReleaseFilter(half);
  renderer_->ReleaseGeometry(white);
}

TEST_F(LayersTest, BlurSpreadsAColumnSymmetricallyWithinTheKernel) {
  make();
  // A column one pixel wide works as an impulse: after the blur, a row across it shows the
  // horizontal kernel directly. It runs the full height, so the vertical pass changes little at
  // the middle row, where the samples are taken.
  const auto column = quad(32, 0, 33, kH, kWhite);
  const auto blur = renderer_->CompileFilter("blur", {{"sigma", Rml::Variant(2.0f)}});
  const auto f = frame([&](RenderInterface_DX12& r) {
    filtered({blur}, [&] { r.RenderGeometry(column, {0, 0}, 0); });
  });
  const int y = kH / 2;
  int sum = 0;
  for (int x = 0; x < kW; ++x) sum += at(f, x, y).a;
  EXPECT_LT(at(f, 32, y).a, 250) << "the peak is spread";
  EXPECT_GT(at(f, 32, y).a, at(f, 33, y).a);
  // Distances 1 to 3 must be covered evenly on both sides, and from 5 on nothing may arrive.
  // Distance 4 is left open between the two loops.
  for (int d = 1; d <= 3; ++d) {
    EXPECT_NEAR(at(f, 32 - d, y).a, at(f, 32 + d, y).a, 2) << d;
    EXPECT_GT(at(f, 32 + d, y).a, 0) << d;
  }
  for (int d = 5; d < 20; ++d) {
    EXPECT_EQ(at(f, 32 - d, y).a, 0) << d;
    EXPECT_EQ(at(f, 32 + d, y).a, 0) << d;
  }
  EXPECT_NEAR(sum, 255, 12) << "the weights keep the column's coverage";
  // The blur's slots hold the pass's weights.
  const auto expected = blur_weights(2.0f);
  int blur_slots = 0;
  for (const std::uint8_t* slot : renderer_->written_constants()) {
    // The recorded slots include those of draws that are not blur passes. The first weight picks
    // out the blur's slots, and the other three are then compared in full.
    if (std::fabs(slot_float(slot, kSlotWeightsOffset) - expected[0]) > 1e-6) continue;
    ++blur_slots;
    for (int i = 1; i < 4; ++i)
      EXPECT_FLOAT_EQ(slot_float(slot, kSlotWeightsOffset + 4 * static_cast<std::size_t>(i)), expected[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(blur_slots, 2) << "one vertical and one horizontal pass";
  renderer_->ReleaseFilter(blur);
  renderer_->ReleaseGeometry(column);
}

TEST_F(LayersTest, LargerSigmasBlurThroughDownscaledPasses) {
  make();
  const auto box = quad(29, 21, 35, 27, kWhite);
  // The passes are expected to run at sigma 2.5 for both values, after halving the picture once
  // for 5 (5 / 2) and twice for 10 (10 / 4). A pass with the full sigma would not match the
  // weights looked for below.
  for (float sigma : {5.0f, 10.0f}) {
    SCOPED_TRACE(sigma);
    const auto blur = renderer_->CompileFilter("blur", {{"sigma", Rml::Variant(sigma)}});
    const auto f = frame([&](RenderInterface_DX12& r) {
      filtered({blur}, [&] { r.RenderGeometry(box, {0, 0}, 0); });
    });
    const auto expected = blur_weights(2.5f);
    bool found = false;
    for (const std::uint8_t* slot : renderer_->written_constants())
      found = found || std::fabs(slot_float(slot, kSlotWeightsOffset) - expected[0]) < 1e-6;
    EXPECT_TRUE(found) << "pass sigma 2.5";
    // The centre must have lost some coverage but not all of it, and x = 27, two pixels left of
    // the box, must have gained some. These hold for both sigmas, so no exact levels are needed.
    EXPECT_GT(at(f, 32, 24).a, 0);
    EXPECT_LT(at(f, 32, 24).a, 255);
    EXPECT_GT(at(f, 27, 24).a, 0) << "spread beyond the box";
    renderer_->ReleaseFilter(blur);
  }
  // A sigma of zero is a valid filter that has to leave the picture exactly as it was.
  const auto none = renderer_->CompileFilter("blur", {{"sigma", Rml::Variant(0.0f)}});
  const auto f = frame([&](RenderInterface_DX12& r) { filtered({none}, [&] { r.RenderGeometry(box, {0, 0}, 0); }); });
  expect_rect(f, 29, 21, 35, 27, {255, 255, 255, 255}, kClear);
  renderer_->ReleaseFilter(none);
  renderer_->ReleaseGeometry(box);
}

TEST_F(LayersTest, DropShadowSitsAtItsOffsetInItsPremultipliedColour) {
  make();
  const auto box = quad(10, 10, 20, 20, kRedVertex);
  // A sigma of 0.3 spreads so little that the result must stay within 2 levels of the sharp
  // shadow, so both values share one expected picture.
  for (float sigma : {0.0f, 0.3f}) {
    SCOPED_TRACE(sigma);
    const auto shadow = renderer_->CompileFilter(
        "drop-shadow", {{"sigma", Rml::Variant(sigma)}, {"color", Rml::Variant(Rml::Colourb(0, 0, 255, 128))},
                        {"offset", Rml::Variant(Rml::Vector2f{10, 5})}});
    const auto f = frame([&](RenderInterface_DX12& r) { filtered({shadow}, [&] { r.RenderGeometry(box, {0, 0}, 0); }); });
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool in_box = x >= 10 && x < 20 && y >= 10 && y < 20;
        // The box from 10 to 20 moved by (10, 5) lands at 20 to 30 by 15 to 25, right beside the
        // original, so neither hides the other. The filter's colour is given unpremultiplied: blue
        // 255 at alpha 128 becomes (0, 0, 128, 128).
        const bool in_shadow = x >= 20 && x < 30 && y >= 15 && y < 25;
        const Rgba expected = in_box ? kRed : in_shadow ? Rgba{0, 0, 128, 128} : kClear;
        ASSERT_TRUE(near(at(f, x, y), expected, 2)) << x << "," << y << " is " << at(f, x, y).b << "/" << at(f, x, y).a;
      }
    renderer_->ReleaseFilter(shadow);
  }
  renderer_->ReleaseGeometry(box);
}

TEST_F(LayersTest, ColourMatricesOnTheGpu) {
  make();
  const auto box = quad(0, 0, kW, kH, {200, 100, 50, 255});
  struct Case {
    const char* name;
    float value;
    Rgba expected;
  };
  // These are the luminance weights for red, green and blue: 42.52 + 71.52 + 3.61 = 117.65, which
  // rounds to 118.
  const int lum = static_cast<int>(std::lround(0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50));
  // Invert is given 2 but must act as a full inversion, 255 minus each channel, so values above 1
  // count as 1. Rotating the hue by 0 has to return the colour unchanged.
  const Case cases[] = {{"grayscale", 1, {lum, lum, lum, 255}},
                        {"invert", 2, {55, 155, 205, 255}},
                        {"hue-rotate", 0, {200, 100, 50, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = renderer_->CompileFilter(c.name, {{"value", Rml::Variant(c.value)}});
    const auto f = frame([&](RenderInterface_DX12& r) { filtered({m}, [&] { r.RenderGeometry(box, {0, 0}, 0); }); });
    EXPECT_TRUE(near(at(f, 30, 20), c.expected, 2)) << at(f, 30, 20).r << "," << at(f, 30, 20).g << "," << at(f, 30, 20).b;
    renderer_->ReleaseFilter(m);
  }
  renderer_->ReleaseGeometry(box);
}

TEST_F(LayersTest, TheLatestMaskImageMultipliesByItsAlpha) {
  make();
  const auto box = quad(0, 0, kW, kH, kRedVertex);
  const auto mask_a = quad(0, 0, kW, kH, {128, 128, 128, 128});
  const auto mask_b = quad(0, 0, kW / 2, kH, {64, 64, 64, 64});
  Rml::CompiledFilterHandle first = 0, second = 0;
  const auto f = frame([&](RenderInterface_DX12& r) {
    // The element's layer stays open underneath while each mask is drawn in a layer of its own
    // above it. The mask has to be saved before its layer is popped.
    const Rml::LayerHandle element = r.PushLayer();
    r.RenderGeometry(box, {0, 0}, 0);
    for (auto [mask, out] : {std::pair{mask_a, &first}, std::pair{mask_b, &second}}) {
      r.PushLayer();
      r.RenderGeometry(mask, {0, 0}, 0);
      *out = r.SaveLayerAsMaskImage();
      r.PopLayer();
    }
    const Rml::CompiledFilterHandle filters[] = {first};  // any mask filter reads the latest mask
    r.CompositeLayers(element, 0, Rml::BlendMode::Blend, filters);
    r.PopLayer();
  });
  ASSERT_NE(first, 0u);
  // The second mask has alpha 64 on the left half, so red becomes 255 * 64 / 255 = 64. Had the
  // first mask been used, this pixel would be 128 and the one on the right would not be clear.
  EXPECT_TRUE(near(at(f, 10, 20), {64, 0, 0, 64}, 2)) << at(f, 10, 20).r << "/" << at(f, 10, 20).a;
  EXPECT_TRUE(near(at(f, 50, 20), kClear, 2)) << "outside the second mask";
  renderer_->ReleaseFilter(first);
  renderer_->ReleaseFilter(second);
  for (auto g : {box, mask_a, mask_b}) renderer_->ReleaseGeometry(g);
}

TEST_F(LayersTest, UnknownAndInvalidFiltersAreSkippedWithTheirWarnings) {
  make();
  const auto box = quad(0, 0, 10, 10, kRedVertex);
  // A filter handle is the address of a FilterRecord. These two live on the stack and must outlast
  // the frame, and they are not passed to ReleaseFilter because the renderer did not create them.
  FilterRecord invalid;
  FilterRecord unknown;
  unknown.type = static_cast<FilterKind>(9);
  const auto f = frame([&](RenderInterface_DX12& r) {
    filtered({reinterpret_cast<Rml::CompiledFilterHandle>(&invalid), reinterpret_cast<Rml::CompiledFilterHandle>(&unknown)},
             [&] { r.RenderGeometry(box, {0, 0}, 0); });
  });
  // A skipped filter must not drop the element: the box arrives at full strength, as if the list
  // had been empty.
  expect_rect(f, 0, 0, 10, 10, kRed, kClear);
  EXPECT_TRUE(system_.saw("Invalid (Unhandled) render filter: 0"));
  EXPECT_TRUE(system_.saw("Unknown render filter: 9"));
  renderer_->ReleaseGeometry(box);
}

TEST_F(LayersTest, ALayerThatCannotBeMadeLeavesTheElementUnfiltered) {
  make();
  const auto box = quad(0, 0, 10, 10, kRedVertex);
  const auto half = renderer_->CompileFilter("opacity", {{"value", Rml::Variant(0.5f)}});
  // With those resources already in place, the failure injected next hits the pushed layer and not
  // the frame's own set-up.
  frame([](RenderInterface_DX12&) {});  // base layer and postprocess target made
  D3d12StandIn::inject_failure("CreateCommittedResource", 1, E_OUTOFMEMORY);
  const auto f = frame([&](RenderInterface_DX12& r) { filtered({half}, [&] { r.RenderGeometry(box, {0, 0}, 0); }); });
  // Full red, not half, shows that the element went straight into the layer below without its
  // opacity filter.
  expect_rect(f, 0, 0, 10, 10, kRed, kClear);
  EXPECT_TRUE(system_.saw("no layer could be made"));
  // More layers than there are view slots: the extra pushes draw into the top one.
  system_.messages.clear();
  const auto g = frame([&](RenderInterface_DX12& r) {
    std::vector<Rml::LayerHandle> pushed;
    // Pushes beyond the limit still return a handle and still need their own pop, so callers can
    // pair the calls without checking whether a layer was really made.
    for (int i = 0; i < 14; ++i) pushed.push_back(r.PushLayer());
    r.RenderGeometry(box, {0, 0}, 0);
    // Layers are composed from the top down, each into the one pushed before it and the first into
    // the base layer. The box is opaque, so blending it over itself changes nothing, and the
    // result is the same whichever pushes shared a layer.
    for (int i = 13; i >= 0; --i) {
      const Rml::LayerHandle below = i ? pushed[static_cast<std::size_t>(i - 1)] : 0;
      r.CompositeLayers(pushed[static_cast<std::size_t>(i)], below, Rml::BlendMode::Blend, {});
      r.PopLayer();
    }
  });
  expect_rect(g, 0, 0, 10, 10, kRed, kClear);
  EXPECT_TRUE(system_.saw("no layer could be made"));
  renderer_->ReleaseFilter(half);
  renderer_->ReleaseGeometry(box);
}

}  // namespace
}  // namespace Brask::Overlay

namespace Brask::Overlay {
namespace {

TEST_F(LayersTest, ABaseLayerThatCannotBeMadeLeavesTheFrameTransparentWithOneWarning) {
  make();
  const auto box = quad(0, 0, 10, 10, Testing::kRedVertex);
  // The first frame makes the depth target, the base layer and a postprocess target.
  D3d12StandIn::inject_failure("CreateCommittedResource", 1, E_OUTOFMEMORY);
  const auto f = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(box, {0, 0}, 0); });
  // The rectangle is empty, so the full picture is checked against the outside colour.
  expect_rect(f, 0, 0, 0, 0, Testing::kClear, Testing::kClear);
  D3d12StandIn::inject_failure("CreateCommittedResource", 1, E_OUTOFMEMORY);
  frame([&](RenderInterface_DX12& r) { r.RenderGeometry(box, {0, 0}, 0); });
  int warnings = 0;
  // Both failed frames are behind us here, and messages are not cleared between them, so a warning
  // per frame would count as 2. The comparison's bool adds 0 or 1.
  for (const auto& m : system_.messages) warnings += m.find("base layer could not be made") != std::string::npos;
  EXPECT_EQ(warnings, 1) << "one warning while it lasts";
  // With no failure injected, this frame must make the base layer again and draw normally, so an
  // earlier failure does not stick.
  const auto g = frame([&](RenderInterface_DX12& r) { r.RenderGeometry(box, {0, 0}, 0); });
  expect_rect(g, 0, 0, 10, 10, Testing::kRed, Testing::kClear);
  renderer_->ReleaseGeometry(box);
}

}  // namespace
}  // namespace Brask::Overlay

namespace Brask::Overlay {
namespace {

// RmlUi 6's order for a backdrop filter: a new layer takes the filtered
// backdrop (replace), the element draws over it, and the layer is blended back.
TEST_F(LayersTest, BackdropFilterFiltersWhatLiesBehindTheElement) {
  make();
  const auto left = quad(0, 0, kW / 2, kH, {0, 0, 255, 255});
  const auto right = quad(kW / 2, 0, kW, kH, Testing::kRedVertex);
  const auto border = quad(20, 10, 44, 12, {0, 255, 0, 255});
  const auto invert = renderer_->CompileFilter("invert", {{"value", Rml::Variant(1.0f)}});
  const auto f = frame([&](RenderInterface_DX12& r) {
    r.RenderGeometry(left, {0, 0}, 0);
    r.RenderGeometry(right, {0, 0}, 0);
    r.EnableScissorRegion(true);
    // The region spans the seam between blue and red, so both colours pass through the filter. It
    // also confines both compositions, which keeps the rest of the base layer as drawn.
    r.SetScissorRegion(Rml::Rectanglei::FromCorners({20, 10}, {44, 30}));
    const Rml::LayerHandle backdrop = r.PushLayer();
    const Rml::CompiledFilterHandle filters[] = {invert};
    // Here the base layer is the source and the new layer the target, the reverse of the usual
    // direction. The element is drawn after this step because Replace would overwrite it.
    r.CompositeLayers(0, backdrop, Rml::BlendMode::Replace, filters);
    r.RenderGeometry(border, {0, 0}, 0);
    // This step takes no filters: the backdrop is already inverted, and filtering again would turn
    // it back and invert the element's border too.
    r.CompositeLayers(backdrop, 0, Rml::BlendMode::Blend, {});
    r.PopLayer();
    r.EnableScissorRegion(false);
  });
  EXPECT_TRUE(near(at(f, 25, 20), {255, 255, 0, 255}, 2)) << "inverted blue";
  EXPECT_TRUE(near(at(f, 40, 20), {0, 255, 255, 255}, 2)) << "inverted red";
  EXPECT_TRUE(near(at(f, 30, 11), {0, 255, 0, 255}, 2)) << "the element over it";
  EXPECT_TRUE(near(at(f, 10, 20), {0, 0, 255, 255}, 2)) << "outside the element, untouched";
  EXPECT_TRUE(near(at(f, 50, 35), Testing::kRed, 2));
  renderer_->ReleaseFilter(invert);
  for (auto g : {left, right, border}) renderer_->ReleaseGeometry(g);
}

// However many elements are filtered, the frame reaches the GPU as one list,
// with no wait for the GPU in between; the filters' temporary quads stay held
// while that list may run and are freed once its fence has passed.
TEST_F(LayersTest, FilteredFramesSubmitOnceAndHoldTheirTemporariesUntilTheFence) {
  make();
  const auto box = quad(8, 8, 24, 24, kWhite);
  const auto blur = renderer_->CompileFilter("blur", {{"sigma", Rml::Variant(4.0f)}});
  const auto shadow = renderer_->CompileFilter("drop-shadow", {{"sigma", Rml::Variant(2.0f)},
                                                               {"offset", Rml::Variant(Rml::Vector2f{2, 2})}});
  frame([](RenderInterface_DX12&) {});
  // Runs a frame by hand without asking for its pixels, so the counts taken around it cover only
  // what the frame itself submits.
  auto filtered_frame = [&](int elements) {
    renderer_->begin_frame();
    renderer_->clear();
    for (int i = 0; i < elements; ++i) filtered({blur, shadow}, [&] { renderer_->RenderGeometry(box, {0, 0}, 0); });
    renderer_->end_frame();
  };
  // The number of elements varies while the expected submissions stay at one, which would reveal a
  // list submitted per element or per filter.
  for (int elements : {1, 6, 24}) {
    const std::uint64_t submissions = D3d12StandIn::executed_lists(renderer_->direct_queue());
    const std::uint64_t flushes = renderer_->gpu_flushes();
    filtered_frame(elements);
    EXPECT_EQ(D3d12StandIn::executed_lists(renderer_->direct_queue()) - submissions, 1u) << elements;
    // Checked before the queue is held below: a wait for the GPU there would never return.
    ASSERT_EQ(renderer_->gpu_flushes(), flushes) << elements;
    // Lets the GPU finish before the next round. The counters are read afresh at the top of the
    // loop, so this flush is not counted against the next frame.
    renderer_->flush();
  }
  // While the queue is held, the fence cannot pass, so whatever the frame hands over for release
  // has to stay pending.
  D3d12StandIn::hold_queue(renderer_->direct_queue(), true);
  filtered_frame(6);
  // EXPECT and not ASSERT: after a failure the test still goes on to let the queue run again.
  EXPECT_GE(renderer_->pending_releases(), 6u) << "the held frame may still read them";
  // The queue has to run again before flush(), which waits for the GPU and would otherwise never
  // return.
  D3d12StandIn::hold_queue(renderer_->direct_queue(), false);
  renderer_->flush();
  EXPECT_EQ(renderer_->pending_releases(), 0u);
  // The same filters after the held frames still draw: the blurred box is brightest at its centre.
  const auto f = frame([&](RenderInterface_DX12& r) { filtered({blur}, [&] { r.RenderGeometry(box, {0, 0}, 0); }); });
  EXPECT_GT(at(f, 16, 16).a, at(f, 8, 16).a);
  EXPECT_GT(at(f, 8, 16).a, 0);
  renderer_->ReleaseFilter(blur);
  renderer_->ReleaseFilter(shadow);
  renderer_->ReleaseGeometry(box);
}

}  // namespace
}  // namespace Brask::Overlay
