/*
 * Checks the parsing of filters and gradients from text through to the parameter dictionaries.
 * Filter tests read the parsed parameters directly, while most gradient tests parse a text and
 * then resolve it against a small box, so both steps are covered together. Valid values sit in
 * tables of text and expected result; malformed ones sit in lists where each must be refused and
 * leave a reason. The size limits are tested separately with generated texts. Expected numbers are
 * worked out for the box given in each test, so changing a box means recomputing them.
 */
#include "platform/rmlui/rcss_effects.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Rml::detail {
namespace {

// The parser's constant of this name is in an unnamed namespace of another source file, so the
// tests need their own.
constexpr float kPi = 3.14159265358979f;

// The helpers pass -999 as the fallback for Get, a value that no case expects, so reading the
// fallback cannot look like a pass.
float number(const Dictionary& d, const char* key) { return d.at(key).Get<float>(-999.f); }
Vector2f vec(const Dictionary& d, const char* key) { return d.at(key).Get<Vector2f>({-999.f, -999.f}); }

TEST(RcssFilters, EachFilterGivesItsNameAndParameter) {
  // Besides plain values the table covers percentages, empty parentheses, a bare 0 and an
  // upper-case name that must come back in lower case. "invert(2)" shows that values above 1 are
  // kept as given.
  struct Case {
    const char* text;
    const char* name;
    const char* key;
    float value;
  } cases[] = {
      {"opacity(0.5)", "opacity", "value", 0.5f},      {"opacity(50%)", "opacity", "value", 0.5f},
      {"opacity()", "opacity", "value", 1.f},          {"blur(4px)", "blur", "sigma", 4.f},
      {"blur(0)", "blur", "sigma", 0.f},               {"brightness(1.5)", "brightness", "value", 1.5f},
      {"contrast(200%)", "contrast", "value", 2.f},    {"grayscale(1)", "grayscale", "value", 1.f},
      {"invert(2)", "invert", "value", 2.f},           {"sepia(0.25)", "sepia", "value", 0.25f},
      {"saturate(3)", "saturate", "value", 3.f},       {"hue-rotate(180deg)", "hue-rotate", "value", kPi},
      {"hue-rotate(0.5turn)", "hue-rotate", "value", kPi}, {"HUE-ROTATE(1rad)", "hue-rotate", "value", 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    String error;
    auto list = parse_filter_list(c.text, &error);
    // ASSERT rather than EXPECT, because the following lines dereference the result.
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, c.name);
    EXPECT_EQ((*list)[0].parameters.size(), 1u);
    EXPECT_NEAR(number((*list)[0].parameters, c.key), c.value, 1e-5f);
  }
}

TEST(RcssFilters, DropShadowTakesColourOffsetsAndSigmaInEitherOrder) {
  // Both texts describe the same shadow: 0x80 is 128, and the colour may stand before or after the
  // lengths. The blanks inside rgba(...) must not split it into several arguments.
  for (const char* text : {"drop-shadow(#ff000080 10px 5px 3px)", "drop-shadow(10px 5px 3px rgba(255, 0, 0, 128))"}) {
    SCOPED_TRACE(text);
    auto list = parse_filter_list(text);
    ASSERT_TRUE(list);
    const Dictionary& p = (*list)[0].parameters;
    EXPECT_EQ((*list)[0].name, "drop-shadow");
    // The renderer premultiplies the shadow colour itself.
    EXPECT_EQ(p.at("color").Get<Colourb>(), Colourb(255, 0, 0, 128));
    EXPECT_EQ(vec(p, "offset"), Vector2f(10.f, 5.f));
    EXPECT_FLOAT_EQ(number(p, "sigma"), 3.f);
  }
  // Without a colour the shadow is opaque black, and without a third length its blur is 0.
  // Offsets, unlike the blur, may be negative.
  auto plain = parse_filter_list("drop-shadow(-2px 4px)");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].parameters.at("color").Get<Colourb>(), Colourb(0, 0, 0, 255));
  EXPECT_EQ(vec((*plain)[0].parameters, "offset"), Vector2f(-2.f, 4.f));
  EXPECT_FLOAT_EQ(number((*plain)[0].parameters, "sigma"), 0.f);
}

TEST(RcssFilters, ListsKeepTheirOrderAndNoneIsEmpty) {
  // Extra blanks around and between filters are ignored. The repeated opacity must stay as a
  // separate entry, since filters are neither merged nor reordered.
  auto list = parse_filter_list("  opacity(0.5) blur(2px)   drop-shadow(black 1px 1px) opacity(0.5) ");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].name, "opacity");
  EXPECT_EQ((*list)[1].name, "blur");
  EXPECT_EQ((*list)[2].name, "drop-shadow");
  EXPECT_EQ((*list)[3].name, "opacity");
  for (const char* empty : {"none", "", "   "}) {
    auto none = parse_filter_list(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
}

TEST(RcssFilters, HostileValuesAreRefusedWithAReason) {
  // Covers values that are not finite or are out of range, wrong units, unbalanced parentheses,
  // wrong argument counts and text after a call. "1e400" overflows double, while "1e39" is finite
  // there and is stopped by the magnitude limit. "opacity(0.5)blur(1px)" lacks the blank that
  // would make it two filters.
  const char* cases[] = {
      "blur(nan)", "blur(inf)", "blur(1e400px)", "opacity(1e39)", "opacity(-1e400)", "hue-rotate(1e400deg)",
      "drop-shadow(1e400px 0 0)", "drop-shadow(1px NaNpx)", "blur(-2px)", "opacity(-0.5)", "blur(4em)",
      "blur(4px", "blur 4px)", "blur(4px))", "opacity(0.5", "blur", "(4px)", "blur(1px 2px)", "shine(1)",
      "drop-shadow(#000)", "drop-shadow(#000 1px)", "drop-shadow(1px #000 2px)", "drop-shadow(#00 1px 1px)",
      "drop-shadow(1px 1px 1px 1px)", "drop-shadow(1px 1px -1px)", "opacity(0.5) junk", "opacity(0x10)",
      "opacity(.)", "opacity(1.2.3)", "blur(4pxx)", "opacity(0.5)blur(1px)", "blur(1e8px)", "opacity(20000000)",
  };
  for (const char* text : cases) {
    String error;
    EXPECT_FALSE(parse_filter_list(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  String many;
  // The loop runs to kMaxFilters inclusive, one filter too many. The text is 17 × 11 = 187
  // characters, well under the length limit, so the count is what refuses it.
  for (size_t i = 0; i <= kMaxFilters; ++i) many += "opacity(1) ";
  EXPECT_FALSE(parse_filter_list(many));
  // The filter itself is valid; the leading blanks alone exceed the limit, which shows that length
  // is measured before trimming.
  EXPECT_FALSE(parse_filter_list(String(kMaxEffectText + 1, ' ') + "blur(1px)"));
}

ColorStopList stops(const Dictionary& d) { return d.at("color_stop_list").Get<ColorStopList>(); }

TEST(RcssGradients, LinearDirectionsResolveToPointsAlongTheBox) {
  // Expected end points in a 100 × 50 box. The centre is (50, 25), so horizontal lines run at y =
  // 25 and vertical ones at x = 50. Without a direction the gradient runs downwards.
  struct Case {
    const char* text;
    Vector2f p0, p1;
  } cases[] = {
      {"linear-gradient(to right, red, blue)", {0.f, 25.f}, {100.f, 25.f}},
      {"linear-gradient(90deg, red, blue)", {0.f, 25.f}, {100.f, 25.f}},
      {"linear-gradient(red, blue)", {50.f, 0.f}, {50.f, 50.f}},  // to bottom
      {"linear-gradient(to top, red, blue)", {50.f, 50.f}, {50.f, 0.f}},
      {"linear-gradient(to left, red, blue)", {100.f, 25.f}, {0.f, 25.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto g = parse_gradient(c.text);
    ASSERT_TRUE(g);
    EXPECT_STREQ(gradient_shader_name(*g), "linear-gradient");
    const Dictionary d = resolve_gradient(*g, {100.f, 50.f});
    // Compared with a tolerance because the points come from sine and cosine, which do not give
    // exact zeros for these angles.
    EXPECT_NEAR(vec(d, "p0").x, c.p0.x, 1e-3f);
    EXPECT_NEAR(vec(d, "p0").y, c.p0.y, 1e-3f);
    EXPECT_NEAR(vec(d, "p1").x, c.p1.x, 1e-3f);
    EXPECT_NEAR(vec(d, "p1").y, c.p1.y, 1e-3f);
    // The fallback is the opposite of the expected value, so reading it would fail the test.
    EXPECT_FALSE(d.at("repeating").Get<bool>(true));
  }
  // A corner: the line is perpendicular to the other diagonal, and its ends
  // are where the corners project onto it.
  auto corner = parse_gradient("linear-gradient(to bottom right, red, blue)");
  ASSERT_TRUE(corner);
  const Dictionary d = resolve_gradient(*corner, {100.f, 50.f});
  const Vector2f p0 = vec(d, "p0"), p1 = vec(d, "p1");
  const Vector2f v = p1 - p0;
  // The dot product with (100, -50) is 0 for perpendicular vectors. Here the line runs from (30,
  // -15) to (70, 65), so v is (40, 80) and 40 × 100 - 80 × 50 = 0.
  EXPECT_NEAR(v.x * 100.f - v.y * 50.f, 0.f, 1e-2f) << "perpendicular to (100, -50)";
  EXPECT_NEAR((p0.x + p1.x) / 2.f, 50.f, 1e-3f);
  // Projects the corner (100, 50) onto the line, with 0 at p0 and 1 at p1: (40 × 70 + 80 × 65) /
  // 8000 = 1. The last colour is thus reached exactly in the corner.
  const float t_corner = (v.x * (100.f - p0.x) + v.y * (50.f - p0.y)) / (v.x * v.x + v.y * v.y);
  EXPECT_NEAR(t_corner, 1.f, 1e-4f);
}

TEST(RcssGradients, StopsArePremultipliedAndTheirPositionsResolved) {
  auto g = parse_gradient("linear-gradient(to right, rgba(255, 128, 0, 128), #00ff00 25px 50%, blue, white 90%, black)");
  ASSERT_TRUE(g);
  const ColorStopList list = stops(resolve_gradient(*g, {100.f, 40.f}));
  ASSERT_EQ(list.size(), 6u);  // two positions make two stops
  // Premultiplied by alpha 128: 255 becomes 128, and 128 becomes 128 × 128 / 255, about 64.
  EXPECT_EQ(list[0].color, ColourbPremultiplied(128, 64, 0, 128));
  EXPECT_EQ(list[1].color, ColourbPremultiplied(0, 255, 0, 255));
  EXPECT_EQ(list[2].color, list[1].color);
  // The line is 100 long, so 25px is 0.25. Blue has no position and lands midway between 0.5 and
  // 0.9, at 0.7; the first and last stops default to 0 and 1.
  const float expected[] = {0.f, 0.25f, 0.5f, 0.7f, 0.9f, 1.f};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_NEAR(list[i].position.number, expected[i], 1e-5f) << i;
    EXPECT_EQ(list[i].position.unit, Unit::NUMBER);
  }
  // A position below an earlier one is raised to it.
  auto back = parse_gradient("linear-gradient(red 60%, blue 20%)");
  ASSERT_TRUE(back);
  const ColorStopList raised = stops(resolve_gradient(*back, {10.f, 10.f}));
  EXPECT_FLOAT_EQ(raised[1].position.number, 0.6f);
  // One stop is allowed and sits at 0.
  auto one = parse_gradient("repeating-linear-gradient(red)");
  ASSERT_TRUE(one);
  const ColorStopList single = stops(resolve_gradient(*one, {10.f, 10.f}));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_FLOAT_EQ(single[0].position.number, 0.f);
}

TEST(RcssGradients, RadialShapesSizesAndCentres) {
  // Expected values for a 100 × 50 box. The default is an ellipse to the farthest corner, so the
  // side distances 50 and 25 are each multiplied by √2. "circle closest-side at 20px 10px" takes
  // the smallest distance, 10. "farthest-side at right" has its centre at (100, 25), hence radii
  // of 100 and 25.
  struct Case {
    const char* text;
    Vector2f center, radius;
  } cases[] = {
      {"radial-gradient(red, blue)", {50.f, 25.f}, {50.f * std::sqrt(2.f), 25.f * std::sqrt(2.f)}},
      {"radial-gradient(50px 25px, red, blue)", {50.f, 25.f}, {50.f, 25.f}},
      {"radial-gradient(ellipse 50% 20% at 10px 20px, red, blue)", {10.f, 20.f}, {50.f, 10.f}},
      {"radial-gradient(circle 30px at left top, red, blue)", {0.f, 0.f}, {30.f, 30.f}},
      {"radial-gradient(circle closest-side at 20px 10px, red, blue)", {20.f, 10.f}, {10.f, 10.f}},
      {"radial-gradient(farthest-side at right, red, blue)", {100.f, 25.f}, {100.f, 25.f}},
      {"radial-gradient(circle farthest-corner at 0 0, red, blue)", {0.f, 0.f}, {std::hypot(100.f, 50.f), std::hypot(100.f, 50.f)}},
      {"radial-gradient(circle closest-corner, red, blue)", {50.f, 25.f}, {std::hypot(50.f, 25.f), std::hypot(50.f, 25.f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    String error;
    auto g = parse_gradient(c.text, &error);
    ASSERT_TRUE(g) << error;
    EXPECT_STREQ(gradient_shader_name(*g), "radial-gradient");
    const Dictionary d = resolve_gradient(*g, {100.f, 50.f});
    EXPECT_NEAR(vec(d, "center").x, c.center.x, 1e-3f);
    EXPECT_NEAR(vec(d, "center").y, c.center.y, 1e-3f);
    EXPECT_NEAR(vec(d, "radius").x, c.radius.x, 1e-3f);
    EXPECT_NEAR(vec(d, "radius").y, c.radius.y, 1e-3f);
  }
  // Lengths along the ray are relative to the horizontal radius.
  auto px = parse_gradient("radial-gradient(circle 40px, red 10px, blue)");
  ASSERT_TRUE(px);
  // 10px along a radius of 40 is 0.25.
  EXPECT_FLOAT_EQ(stops(resolve_gradient(*px, {100.f, 50.f}))[0].position.number, 0.25f);
}

TEST(RcssGradients, ConicStartCentreAndAngularStops) {
  // Mixes both kinds of conic position: 90deg is a quarter turn, 0.25, and 50% is 0.5. The
  // centre's 25% is taken from the width of 100, while its 10px is used as it is.
  auto g = parse_gradient("repeating-conic-gradient(from 90deg at 25% 10px, red 0deg, blue 90deg, green 50%)");
  ASSERT_TRUE(g);
  EXPECT_STREQ(gradient_shader_name(*g), "conic-gradient");
  const Dictionary d = resolve_gradient(*g, {100.f, 50.f});
  EXPECT_NEAR(number(d, "angle"), kPi / 2.f, 1e-5f);
  EXPECT_EQ(vec(d, "center"), Vector2f(25.f, 10.f));
  EXPECT_TRUE(d.at("repeating").Get<bool>(false));
  const ColorStopList list = stops(d);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NEAR(list[1].position.number, 0.25f, 1e-5f);
  EXPECT_NEAR(list[2].position.number, 0.5f, 1e-5f);
  // Defaults: the start angle is 0 and the centre is the middle of the box.
  auto plain = parse_gradient("conic-gradient(red, blue)");
  ASSERT_TRUE(plain);
  const Dictionary p = resolve_gradient(*plain, {100.f, 50.f});
  EXPECT_FLOAT_EQ(number(p, "angle"), 0.f);
  EXPECT_EQ(vec(p, "center"), Vector2f(50.f, 25.f));
}

TEST(RcssGradients, RepeatingFormsSetTheFlag) {
  for (const char* text : {"repeating-linear-gradient(red, blue 10px)", "repeating-radial-gradient(red, blue 10px)",
                           "repeating-conic-gradient(red, blue 10%)"}) {
    auto g = parse_gradient(text);
    ASSERT_TRUE(g) << text;
    // Here the fallback is false, again the opposite of what is expected.
    EXPECT_TRUE(resolve_gradient(*g, {20.f, 20.f}).at("repeating").Get<bool>(false)) << text;
  }
}

TEST(RcssGradients, HostileGradientsAreRefused) {
  // Each text breaks one rule or more: a direction without stops, an empty stop between two
  // commas, opposite sides after "to", a circle with two radii or a percentage, "at" or "from"
  // with nothing after it, pixels on a conic stop, or a colour of five digits. "image(foo.png)" is
  // a well-formed call, but not to a gradient.
  const char* cases[] = {
      "linear-gradient()", "linear-gradient(to right)", "linear-gradient(red, blue", "linear-gradient red, blue)",
      "linear-gradient(nan, red)", "linear-gradient(1e400deg, red, blue)", "linear-gradient(red 1e400px, blue)",
      "linear-gradient(red infpx)", "linear-gradient(to middle, red)", "linear-gradient(to left right, red)",
      "linear-gradient(red 1px 2px 3px)", "linear-gradient(red,, blue)", "linear-gradient(red 1em)",
      "radial-gradient(circle 10px 20px, red)", "radial-gradient(circle 10%, red)", "radial-gradient(-5px 5px, red)",
      "radial-gradient(at, red)", "radial-gradient(at left right, red)", "radial-gradient(1e400px 1px, red)",
      "radial-gradient(10px 10px 10px, red)", "conic-gradient(from, red)", "conic-gradient(red 10px)",
      "conic-gradient(from nandeg, red)", "square-gradient(red, blue)", "linear-gradient(red, blue) x",
      "image(foo.png)", "linear-gradient(rgb(1, 2), red)", "linear-gradient(#12345, red)",
  };
  for (const char* text : cases) {
    String error;
    EXPECT_FALSE(parse_gradient(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  String many = "linear-gradient(red";
  // Adds kMaxColorStops stops to the first one, which makes 65, one above the limit.
  for (size_t i = 0; i < kMaxColorStops; ++i) many += ", blue";
  EXPECT_FALSE(parse_gradient(many + ")"));
  // Up to the bound every stop is handed on, beyond the renderer's own limit.
  String twenty = "linear-gradient(red";
  // Red and 19 blues make 20 stops, and all of them must come out of resolve_gradient.
  for (int i = 0; i < 19; ++i) twenty += ", blue";
  auto g = parse_gradient(twenty + ")");
  ASSERT_TRUE(g);
  EXPECT_EQ(stops(resolve_gradient(*g, {10.f, 10.f})).size(), 20u);
}

TEST(RcssGradients, ListsSplitOnlyBetweenCalls) {
  // Commas inside rgba(...) and between a gradient's own arguments are nested, so one comma of the
  // text separates items and the list has two entries.
  auto list = parse_gradient_list("linear-gradient(rgba(0, 0, 0, 255), red), radial-gradient(red, blue)");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].kind, GradientSpec::Kind::Linear);
  EXPECT_EQ((*list)[1].kind, GradientSpec::Kind::Radial);
  EXPECT_TRUE(parse_gradient_list("none")->empty());
  // The first gradient is valid, but the unknown function after it refuses the whole list.
  EXPECT_FALSE(parse_gradient_list("linear-gradient(red), image(x.png)"));
}

}  // namespace
}  // namespace Rml::detail
