/*
 * Checks how RmlUi's filter and shader parameters become records, how a blur sigma splits into
 * halvings and passes, and how a gradient is laid out in a constant slot. No GPU is involved:
 * tests call the conversion functions directly and compare the returned numbers with values worked
 * out by hand. Tests of compile_filter and compile_shader run under a fixture that captures
 * RmlUi's log, since a refusal shows itself both as a null record and as a warning.
 */
#include "client/overlay/render_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "client/overlay/renderer_test_support.h"

namespace Brask::Overlay {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// RmlUi's system interface is process-wide, so the fixture swaps in a capturing one for each test
// and afterwards puts back whatever was installed.
class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the next line replaces it; otherwise TearDown would reinstall the capturing
    // system, which dies with the fixture.
    previous_ = Rml::GetSystemInterface();
    Rml::SetSystemInterface(&system_);
  }
  void TearDown() override { Rml::SetSystemInterface(previous_); }
  Testing::CapturingSystem system_;
  Rml::SystemInterface* previous_ = nullptr;
};

// The matrix applied as the colour-matrix program does: rgb from the matrix, alpha kept.
std::array<float, 4> apply_matrix(const std::array<float, 16>& m, std::array<float, 4> c) {
  // Column 3 is multiplied by the colour's alpha, so a constant offset scales with coverage, as
  // premultiplied colours need. Row 3 of the matrix is not looked at.
  std::array<float, 4> out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) out[static_cast<std::size_t>(i)] += m[static_cast<std::size_t>(4 * j + i)] * c[static_cast<std::size_t>(j)];
  out[3] = c[3];
  return out;
}

// Sigma is halved, one level each time, until it is at most 3: 10 goes to 5, then 2.5, giving
// level 2. Halving stops at level 10, where a sigma still too large is cut to 3. Zero, negative
// and non-finite values draw nothing.
TEST(BlurPasses, LevelAndPassSigma) {
  struct Case {
    float sigma;
    int level;
    float pass;
  };
  const Case cases[] = {{1, 0, 1},  {5, 1, 2.5f}, {10, 2, 2.5f}, {0.3f, 0, 0.3f}, {0, 0, 0},
                        {-2, 0, 0}, {kNaN, 0, 0}, {kInf, 0, 0},  {1e30f, 10, 3},  {3e9f, 10, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    const BlurPasses p = blur_passes(c.sigma);
    EXPECT_EQ(p.level, c.level);
    EXPECT_NEAR(p.sigma, c.pass, 1e-6);
  }
}

TEST(BlurPasses, WeightsForSigmaOneAndBelowATenth) {
  const auto w = blur_weights(1);
  // The centre counts once and the other three twice, for both sides: 0.39905 + 2 * (0.24204 +
  // 0.05401 + 0.00443) is 1 within rounding.
  const float expected[4] = {0.39905f, 0.24204f, 0.05401f, 0.00443f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[static_cast<std::size_t>(i)], expected[i], 2e-5) << i;
  // With so narrow a curve the neighbours get no weight, so the pass returns its input unchanged.
  const auto sharp = blur_weights(0.05f);
  EXPECT_FLOAT_EQ(sharp[0], 1);
  EXPECT_FLOAT_EQ(sharp[1] + sharp[2] + sharp[3], 0);
}

TEST_F(EffectsTest, FiltersTakeTheirParametersOrDefaults) {
  auto blur = compile_filter("blur", {});
  ASSERT_TRUE(blur);
  EXPECT_EQ(blur->type, FilterKind::Blur);
  EXPECT_FLOAT_EQ(blur->sigma, 1);
  auto opacity = compile_filter("opacity", {{"value", Rml::Variant(0.25f)}});
  EXPECT_FLOAT_EQ(opacity->value, 0.25f);
  auto shadow = compile_filter("drop-shadow", {{"sigma", Rml::Variant(2.0f)},
                                               {"color", Rml::Variant(Rml::Colourb(255, 100, 0, 128))},
                                               {"offset", Rml::Variant(Rml::Vector2f{10, 5})}});
  EXPECT_EQ(shadow->type, FilterKind::DropShadow);
  // Premultiplying scales each channel by 128/255: 255 becomes 128 and 100 becomes 50.
  EXPECT_EQ(shadow->color, Rml::ColourbPremultiplied(128, 50, 0, 128));
  EXPECT_FLOAT_EQ(shadow->offset.x, 10);
  EXPECT_FLOAT_EQ(shadow->offset.y, 5);
  // Text is parsed as a colour: alpha 80 in hexadecimal is 128, which also scales red from 255 to
  // 128.
  auto parsed = compile_filter("drop-shadow", {{"color", Rml::Variant("#ff000080")}});
  EXPECT_EQ(parsed->color, Rml::ColourbPremultiplied(128, 0, 0, 128));
  auto plain = compile_filter("drop-shadow", {{"color", Rml::Variant(3)}});
  EXPECT_EQ(plain->color, Rml::ColourbPremultiplied(0, 0, 0, 255)) << "a wrong kind gives the default";
  EXPECT_EQ(compile_filter("glow", {}), nullptr);
  EXPECT_TRUE(system_.saw("Unsupported filter type 'glow'."));
}

TEST_F(EffectsTest, NumbersThatAreNotFiniteCountAsMissing) {
  for (float bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    EXPECT_FLOAT_EQ(compile_filter("opacity", {{"value", Rml::Variant(bad)}})->value, 1);
    EXPECT_FLOAT_EQ(compile_filter("blur", {{"sigma", Rml::Variant(bad)}})->sigma, 1);
    auto shadow = compile_filter("drop-shadow", {{"offset", Rml::Variant(Rml::Vector2f{bad, 1})}});
    EXPECT_FLOAT_EQ(shadow->offset.x, 0);
    auto m = compile_filter("hue-rotate", {{"value", Rml::Variant(bad)}});
    for (float x : m->color_matrix) EXPECT_TRUE(std::isfinite(x));
    auto linear = compile_shader("linear-gradient", {{"p1", Rml::Variant(Rml::Vector2f{bad, 0})}});
    ASSERT_TRUE(linear);
    EXPECT_TRUE(std::isfinite(linear->v.x));
    // Both points are finite, but 3e38 - (-3e38) is 6e38, beyond the largest float of about
    // 3.4e38, so checking the inputs alone would not be enough.
    auto far = compile_shader("linear-gradient", {{"p0", Rml::Variant(Rml::Vector2f{-3e38f, 0})},
                                                  {"p1", Rml::Variant(Rml::Vector2f{3e38f, 0})}});
    EXPECT_TRUE(std::isfinite(far->v.x)) << "the difference overflows";
  }
  // Text converts as a number too; text that reads as NaN or overflows is no number.
  for (const char* bad : {"nan", "inf", "-1e999", "1e400"}) {
    SCOPED_TRACE(bad);
    EXPECT_FLOAT_EQ(compile_filter("blur", {{"sigma", Rml::Variant(bad)}})->sigma, 1);
    EXPECT_FLOAT_EQ(compile_filter("opacity", {{"value", Rml::Variant(bad)}})->value, 1);
    // The default angle of 0 gives the direction (cos 0, sin 0), hence 1 in x.
    auto conic = compile_shader("conic-gradient", {{"angle", Rml::Variant(bad)}});
    ASSERT_TRUE(conic);
    EXPECT_FLOAT_EQ(conic->v.x, 1);
  }
  EXPECT_FLOAT_EQ(compile_filter("blur", {{"sigma", Rml::Variant(1e300)}})->sigma, 1) << "a double beyond float";
}

TEST_F(EffectsTest, ColourMatricesOnAFixedColour) {
  const std::array<float, 4> c{0.4f, 0.2f, 0.1f, 0.8f};  // premultiplied
  const float luminance = 0.2126f * 0.4f + 0.7152f * 0.2f + 0.0722f * 0.1f;
  struct Case {
    const char* name;
    float value;
    std::array<float, 4> expected;
  };
  // Inverting a premultiplied colour is alpha minus channel, so 0.4 at alpha 0.8 gives 0.4. An
  // amount of 2 must match 1, which shows the cap. Contrast 0.5 halves the channel and adds 0.25
  // times alpha: 0.4 becomes 0.2 + 0.2.
  const Case cases[] = {
      {"grayscale", 1, {luminance, luminance, luminance, 0.8f}},
      {"invert", 2, {0.8f - 0.4f, 0.8f - 0.2f, 0.8f - 0.1f, 0.8f}},
      {"invert", 1, {0.8f - 0.4f, 0.8f - 0.2f, 0.8f - 0.1f, 0.8f}},
      {"hue-rotate", 0, {0.4f, 0.2f, 0.1f, 0.8f}},
      {"brightness", 0.5f, {0.2f, 0.1f, 0.05f, 0.8f}},
      {"contrast", 0.5f, {0.2f + 0.25f * 0.8f, 0.1f + 0.25f * 0.8f, 0.05f + 0.25f * 0.8f, 0.8f}},
      {"sepia", 0, {0.4f, 0.2f, 0.1f, 0.8f}},
      {"saturate", 1, {0.4f, 0.2f, 0.1f, 0.8f}},
      {"saturate", 0, {0.213f * 0.4f + 0.715f * 0.2f + 0.072f * 0.1f, 0.213f * 0.4f + 0.715f * 0.2f + 0.072f * 0.1f,
                       0.213f * 0.4f + 0.715f * 0.2f + 0.072f * 0.1f, 0.8f}},
      // Away from the identity every coefficient counts (worked by hand).
      {"sepia", 1, {0.3299f, 0.2936f, 0.2287f, 0.8f}},
      {"grayscale", 0.5f, {0.31765f, 0.5f * luminance + 0.1f, 0.5f * luminance + 0.05f, 0.8f}},
      {"hue-rotate", 1.5707963f, {0.1f, 0.2923f, 0.0708f, 0.8f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.name << " " << k.value);
    auto f = compile_filter(k.name, {{"value", Rml::Variant(k.value)}});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, FilterKind::ColorMatrix);
    const auto out = apply_matrix(f->color_matrix, c);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], k.expected[static_cast<std::size_t>(i)], 1e-3) << i;
  }
}

// Makes n stops of one colour at positions 0, 0.05, 0.1 and so on; 20 of them reach 0.95 and
// exceed the limit of 16.
Rml::ColorStopList stops(int n) {
  Rml::ColorStopList list;
  for (int i = 0; i < n; ++i)
    list.push_back({Rml::ColourbPremultiplied(255, 128, 0, 255), {static_cast<float>(i) / 20.0f, Rml::Unit::NUMBER}});
  return list;
}

TEST_F(EffectsTest, GradientsTakeTheirGeometryAndStops) {
  auto linear = compile_shader("linear-gradient", {{"p0", Rml::Variant(Rml::Vector2f{10, 0})},
                                                   {"p1", Rml::Variant(Rml::Vector2f{110, 0})},
                                                   {"color_stop_list", Rml::Variant(stops(2))}});
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->function, GradientFunction::Linear);
  // A linear gradient stores the vector from p0 to p1, not the end point: 110 - 10.
  EXPECT_FLOAT_EQ(linear->v.x, 100);
  ASSERT_EQ(linear->stop_colors.size(), 2u);
  // Stop colours become floats by dividing by 255, so 128 gives 0.50196.
  EXPECT_NEAR(linear->stop_colors[0][1], 0.50196f, 1e-5);
  EXPECT_FLOAT_EQ(linear->stop_colors[0][0], 1.0f);
  auto radial = compile_shader("radial-gradient", {{"radius", Rml::Variant(Rml::Vector2f{50, 25})},
                                                   {"repeating", Rml::Variant(true)}});
  EXPECT_EQ(radial->function, GradientFunction::RepeatingRadial);
  // A radial gradient stores the reciprocal of its radius: 1/50 and 1/25.
  EXPECT_FLOAT_EQ(radial->v.x, 0.02f);
  EXPECT_FLOAT_EQ(radial->v.y, 0.04f);
  EXPECT_TRUE(radial->stop_positions.empty()) << "no list, no stops";
  auto conic = compile_shader("conic-gradient", {{"color_stop_list", Rml::Variant("red")}});
  EXPECT_FLOAT_EQ(conic->v.x, 1);
  EXPECT_FLOAT_EQ(conic->v.y, 0);
  EXPECT_TRUE(conic->stop_positions.empty()) << "not a list, no stops";
  auto many = compile_shader("linear-gradient", {{"color_stop_list", Rml::Variant(stops(20))}});
  EXPECT_EQ(many->stop_positions.size(), 16u);
  auto creation = compile_shader("shader", {{"value", Rml::Variant("creation")},
                                            {"dimensions", Rml::Variant(Rml::Vector2f{40, 30})}});
  EXPECT_EQ(creation->type, ShaderKind::Creation);
  // The name "shader" is known but its value is not; the warning quotes the name, not the value.
  EXPECT_EQ(compile_shader("shader", {{"value", Rml::Variant("other")}}), nullptr);
  EXPECT_TRUE(system_.saw("Unsupported shader type 'shader'."));
  EXPECT_EQ(compile_shader("box-gradient", {}), nullptr);
  EXPECT_TRUE(system_.saw("Unsupported shader type 'box-gradient'."));
}

// The radius 1e-45 is positive, yet its reciprocal overflows a float, so it is refused with the
// zero and negative ones. NaN counts as missing and takes the default instead.
TEST_F(EffectsTest, ARadiusThatIsNotPositiveIsRefused) {
  for (Rml::Vector2f radius : {Rml::Vector2f{0, 10}, Rml::Vector2f{10, -1}, Rml::Vector2f{1e-45f, 5}, Rml::Vector2f{kNaN, 5}}) {
    // Emptied each round, so that every refusal has to log its own warning.
    system_.messages.clear();
    auto r = compile_shader("radial-gradient", {{"radius", Rml::Variant(radius)}});
    if (std::isfinite(radius.x)) {
      EXPECT_EQ(r, nullptr);
      EXPECT_FALSE(system_.messages.empty());
    } else {
      ASSERT_TRUE(r) << "a radius that is not finite takes the default";
      EXPECT_FLOAT_EQ(r->v.x, 1);
    }
  }
}

TEST(GradientConstants, LayoutAndZeroedStops) {
  ShaderRecord r;
  r.type = ShaderKind::Gradient;
  r.function = GradientFunction::RepeatingConic;
  r.p = {1, 2};
  r.v = {3, 4};
  r.stop_positions = {0.25f, 0.75f};
  r.stop_colors = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  // Filled with a non-zero pattern, so a byte the function fails to write cannot pass for a zero.
  std::vector<std::uint8_t> slot(416, 0xAB);
  write_gradient_constants(r, slot.data());
  auto f = [&](std::size_t off) {
    float x;
    std::memcpy(&x, &slot[off], 4);
    return x;
  };
  auto i32 = [&](std::size_t off) {
    std::int32_t x;
    std::memcpy(&x, &slot[off], 4);
    return x;
  };
  // RepeatingConic is the sixth enumerator counting from 0, and the program reads it as this
  // integer.
  EXPECT_EQ(i32(72), 5);
  EXPECT_EQ(i32(76), 2);
  EXPECT_FLOAT_EQ(f(80), 1);
  EXPECT_FLOAT_EQ(f(92), 4);
  EXPECT_FLOAT_EQ(f(96), 1);            // stop 0 red
  EXPECT_FLOAT_EQ(f(96 + 16 + 8), 1);   // stop 1 blue
  EXPECT_FLOAT_EQ(f(352), 0.25f);
  EXPECT_FLOAT_EQ(f(356), 0.75f);
  // Colours take 16 bytes each, so stops 2 to 15 occupy bytes 128 to 351 and must be zeroed rather
  // than keep the previous contents.
  for (std::size_t off = 96 + 32; off < 352; off += 4) EXPECT_EQ(f(off), 0.0f) << off;
  // The same for positions, 4 bytes each: two are used, and the remaining 14 fill bytes 360 to
  // 415.
  for (std::size_t off = 360; off < 416; off += 4) EXPECT_EQ(f(off), 0.0f) << off;
}

}  // namespace
}  // namespace Brask::Overlay
