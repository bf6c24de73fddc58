/*
 * Turns the names and parameter dictionaries that RmlUi passes for filters and shaders into
 * records, and computes the numbers a blur needs. The small readers at the top replace missing or
 * unusable parameters with a default, so the compile functions work on finite numbers. An
 * unsupported name gives a warning and null. A gradient record later goes to
 * write_gradient_constants, which lays it out as bytes and relies on the stop limit set by
 * convert_color_stop_list.
 */
#include "client/overlay/render_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rmlui/log.h"

namespace Brask::Overlay {

namespace {

// The pointer leads into the dictionary and holds only while that is unchanged.
const Rml::Variant* find(const Rml::Dictionary& parameters, const char* key) {
  auto it = parameters.find(key);
  return it == parameters.end() ? nullptr : &it->second;
}

// Infinity and NaN count as missing, which keeps them out of the matrices and constants.
float get_float(const Rml::Dictionary& parameters, const char* key, float fallback) {
  const Rml::Variant* v = find(parameters, key);
  if (!v) return fallback;
  const float f = v->Get<float>(fallback);
  return std::isfinite(f) ? f : fallback;
}

bool get_bool(const Rml::Dictionary& parameters, const char* key, bool fallback) {
  const Rml::Variant* v = find(parameters, key);
  return v ? v->Get<bool>(fallback) : fallback;
}

// One non-finite component discards both, so the result does not mix given and default values.
Rml::Vector2f get_vector(const Rml::Dictionary& parameters, const char* key, Rml::Vector2f fallback) {
  const Rml::Variant* v = find(parameters, key);
  if (!v) return fallback;
  const Rml::Vector2f out = v->Get<Rml::Vector2f>(fallback);
  return std::isfinite(out.x) && std::isfinite(out.y) ? out : fallback;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa".
bool parse_hex_colour(const Rml::String& text, Rml::Colourb& out) {
  if (text.empty() || text[0] != '#') return false;
  const std::size_t n = text.size() - 1;
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  std::uint8_t channels[4] = {0, 0, 0, 255};
  // Up to four digits means one per channel, otherwise two. Three channels leave alpha at 255.
  const std::size_t per = n <= 4 ? 1 : 2;
  for (std::size_t i = 0; i < n / per; ++i) {
    int value = 0;
    for (std::size_t k = 0; k < per; ++k) {
      const int d = hex_digit(text[1 + i * per + k]);
      if (d < 0) return false;
      value = value * 16 + d;
    }
    // A single digit is doubled by multiplying by 17: f is 15 * 17 = 255 and 8 is 136, the same as
    // 88 in hex.
    channels[i] = static_cast<std::uint8_t>(per == 1 ? value * 17 : value);
  }
  out = Rml::Colourb(channels[0], channels[1], channels[2], channels[3]);
  return true;
}

// Accepts a colour value or a hex string. Any other string, such as a colour name, gives the
// fallback.
Rml::Colourb get_colour(const Rml::Dictionary& parameters, const char* key, Rml::Colourb fallback) {
  const Rml::Variant* v = find(parameters, key);
  if (!v) return fallback;
  if (v->GetType() == Rml::Variant::COLOURB) return v->Get<Rml::Colourb>(fallback);
  Rml::Colourb parsed = fallback;
  if (v->GetType() == Rml::Variant::STRING && parse_hex_colour(v->Get<Rml::String>(), parsed)) return parsed;
  return fallback;
}

// Row-major rows of the output red, green and blue, into the column-major matrix.
void set_rows(std::array<float, 16>& m, const float rows[3][4]) {
  // Column j, row i is element 4 * j + i, so the red offset rows[0][3] lands in m[12]. Elements 3,
  // 7, 11 and 15, the alpha row, keep the values the record was created with.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m[static_cast<std::size_t>(4 * j + i)] = rows[i][j];
}

}  // namespace

std::unique_ptr<FilterRecord> compile_filter(const Rml::String& name, const Rml::Dictionary& parameters) {
  auto r = std::make_unique<FilterRecord>();
  if (name == "opacity") {
    r->type = FilterKind::Opacity;
    r->value = get_float(parameters, "value", 1.0f);
    return r;
  }
  if (name == "blur") {
    r->type = FilterKind::Blur;
    r->sigma = get_float(parameters, "sigma", 1.0f);
    return r;
  }
  if (name == "drop-shadow") {
    r->type = FilterKind::DropShadow;
    r->sigma = get_float(parameters, "sigma", 0.0f);
    const Rml::Colourb c = get_colour(parameters, "color", Rml::Colourb(0, 0, 0, 255));
    // Premultiplies in int, so 255 * 255 does not overflow, and rounds down: 200 at alpha 128
    // gives 25600 / 255 = 100.
    r->color = Rml::ColourbPremultiplied(static_cast<std::uint8_t>(c.red * c.alpha / 255),
                                         static_cast<std::uint8_t>(c.green * c.alpha / 255),
                                         static_cast<std::uint8_t>(c.blue * c.alpha / 255), c.alpha);
    r->offset = get_vector(parameters, "offset", {0, 0});
    return r;
  }
  // A missing amount is 1. That changes nothing for brightness, contrast and saturate, is the full
  // effect for invert, grayscale and sepia, and turns hue-rotate by one radian. n is the share of
  // the original colour that stays.
  const float v = get_float(parameters, "value", 1.0f);
  const float n = 1.0f - v;
  auto& m = r->color_matrix;
  if (name == "brightness") {
    const float rows[3][4] = {{v, 0, 0, 0}, {0, v, 0, 0}, {0, 0, v, 0}};
    set_rows(m, rows);
  } else if (name == "contrast") {
    // The offset keeps 0.5 fixed. For v = 2, g is -0.5, so an opaque 0.75 becomes 1.5 - 0.5 = 1.
    const float g = 0.5f - 0.5f * v;
    const float rows[3][4] = {{v, 0, 0, g}, {0, v, 0, g}, {0, 0, v, g}};
    set_rows(m, rows);
  } else if (name == "invert") {
    // Outside 0 to 1 the amount has no further effect. At 1 the output is 1 - x, at 0.5 every
    // channel is 0.5, and at 0 nothing changes.
    const float c = std::clamp(v, 0.0f, 1.0f);
    const float d = 1.0f - 2.0f * c;
    const float rows[3][4] = {{d, 0, 0, c}, {0, d, 0, c}, {0, 0, d, c}};
    set_rows(m, rows);
  } else if (name == "grayscale") {
    // Each row sums to v + n = 1, so greys keep their value. At v = 1 the three rows are equal and
    // the result is pure grey.
    const float rows[3][4] = {{0.2126f * v + n, 0.7152f * v, 0.0722f * v, 0},
                              {0.2126f * v, 0.7152f * v + n, 0.0722f * v, 0},
                              {0.2126f * v, 0.7152f * v, 0.0722f * v + n, 0}};
    set_rows(m, rows);
  } else if (name == "sepia") {
    // At v = 0 this is the identity. At v = 1 the first row sums to 1.351, so white leaves with
    // red above 1.
    const float rows[3][4] = {{0.393f * v + n, 0.769f * v, 0.189f * v, 0},
                              {0.349f * v, 0.686f * v + n, 0.168f * v, 0},
                              {0.272f * v, 0.534f * v, 0.131f * v + n, 0}};
    set_rows(m, rows);
  } else if (name == "hue-rotate") {
    // The angle is in radians. At 0, c is 1 and s is 0, which gives the identity; at other angles
    // each row still sums to 1, so greys do not shift.
    const float c = std::cos(v), s = std::sin(v);
    const float rows[3][4] = {
        {0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s, 0},
        {0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s, 0},
        {0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s, 0}};
    set_rows(m, rows);
  } else if (name == "saturate") {
    // At v = 0 the rows are equal and the result is grey, at 1 the colour is unchanged, and above
    // 1 it moves further from grey.
    const float rows[3][4] = {{0.213f + 0.787f * v, 0.715f - 0.715f * v, 0.072f - 0.072f * v, 0},
                              {0.213f - 0.213f * v, 0.715f + 0.285f * v, 0.072f - 0.072f * v, 0},
                              {0.213f - 0.213f * v, 0.715f - 0.715f * v, 0.072f + 0.928f * v, 0}};
    set_rows(m, rows);
  } else {
    Rml::Log::Message(Rml::Log::LT_WARNING, "Unsupported filter type '%s'.", name.c_str());
    return nullptr;
  }
  // Reached by the matrix filters alone; the others have returned with their own type.
  r->type = FilterKind::ColorMatrix;
  r->value = v;
  return r;
}

BlurPasses blur_passes(float sigma) {
  BlurPasses out;
  // Clamped first: the integer conversion of a huge or non-finite sigma is undefined.
  if (!std::isfinite(sigma) || sigma <= 0) return out;
  const float bounded = std::min(sigma, 1.0e6f);
  const int scaled = static_cast<int>(bounded * 2.0f / 3.0f);
  int level = 0;
  // Each level halves sigma. For 12, scaled is 8, which halves three times, so level is 3 and
  // sigma 12 / 8 = 1.5. Sigma comes out below 3 by itself until level reaches its limit of 10;
  // from there the cap of 3 takes over.
  for (int v = scaled; v >= 2; v /= 2) ++level;
  out.level = std::clamp(level, 0, 10);
  out.sigma = std::min(bounded / static_cast<float>(1 << out.level), 3.0f);
  return out;
}

// Half of a symmetric seven-tap Gaussian: w[0] is the centre and the others serve both sides,
// hence the factor 2 in the total. For s = 1 the weights are about 0.399, 0.242, 0.054 and 0.004.
// Near zero the centre alone keeps weight 1, which avoids dividing by s.
std::array<float, 4> blur_weights(float s) {
  std::array<float, 4> w{1, 0, 0, 0};
  if (std::fabs(s) >= 0.1f) {
    for (int i = 0; i < 4; ++i)
      w[static_cast<std::size_t>(i)] =
          std::exp(-static_cast<float>(i * i) / (2.0f * s * s)) / (s * std::sqrt(2.0f * 3.14159265f));
  }
  const float total = w[0] + 2.0f * (w[1] + w[2] + w[3]);
  for (float& x : w) x /= total;
  return w;
}

void convert_color_stop_list(const Rml::Dictionary& parameters, ShaderRecord& record) {
  record.stop_positions.clear();
  record.stop_colors.clear();
  const Rml::Variant* v = find(parameters, "color_stop_list");
  if (!v || v->GetType() != Rml::Variant::COLORSTOPLIST) return;
  const Rml::ColorStopList& stops = v->GetReference<Rml::ColorStopList>();
  // Stops beyond kMaxStops are dropped. Both vectors grow together, so one index serves position
  // and colour.
  const std::size_t n = std::min(stops.size(), ShaderRecord::kMaxStops);
  for (std::size_t i = 0; i < n; ++i) {
    const float position = stops[i].position.number;
    record.stop_positions.push_back(std::isfinite(position) ? position : 0.0f);
    const auto& c = stops[i].color;
    // About 1 / 255, to bring bytes into 0 to 1.
    const float k = 0.003921569f;
    record.stop_colors.push_back({c.red * k, c.green * k, c.blue * k, c.alpha * k});
  }
}

std::unique_ptr<ShaderRecord> compile_shader(const Rml::String& name, const Rml::Dictionary& parameters) {
  auto r = std::make_unique<ShaderRecord>();
  const bool repeating = get_bool(parameters, "repeating", false);
  if (name == "linear-gradient") {
    r->type = ShaderKind::Gradient;
    r->function = repeating ? GradientFunction::RepeatingLinear : GradientFunction::Linear;
    r->p = get_vector(parameters, "p0", {0, 0});
    const Rml::Vector2f p1 = get_vector(parameters, "p1", {0, 0});
    // The vector from start to end: (10, 0) to (110, 0) gives (100, 0).
    r->v = {p1.x - r->p.x, p1.y - r->p.y};
    // Points far apart can overflow the difference; such a vector counts as the default.
    if (!std::isfinite(r->v.x) || !std::isfinite(r->v.y)) r->v = {0, 0};
  } else if (name == "radial-gradient") {
    const Rml::Vector2f radius = get_vector(parameters, "radius", {1, 1});
    // The reciprocals are stored below, so a radius must be positive and not so tiny that its
    // reciprocal overflows, as 1e-40 would. A radius of 50 by 25 gives v = (0.02, 0.04).
    if (!(radius.x > 0) || !(radius.y > 0) || !std::isfinite(1.0f / radius.x) || !std::isfinite(1.0f / radius.y)) {
      Rml::Log::Message(Rml::Log::LT_WARNING, "Radial gradient with a radius of %g x %g is not drawn.",
                        static_cast<double>(radius.x), static_cast<double>(radius.y));
      return nullptr;
    }
    r->type = ShaderKind::Gradient;
    r->function = repeating ? GradientFunction::RepeatingRadial : GradientFunction::Radial;
    r->p = get_vector(parameters, "center", {0, 0});
    r->v = {1.0f / radius.x, 1.0f / radius.y};
  } else if (name == "conic-gradient") {
    r->type = ShaderKind::Gradient;
    r->function = repeating ? GradientFunction::RepeatingConic : GradientFunction::Conic;
    r->p = get_vector(parameters, "center", {0, 0});
    const float angle = get_float(parameters, "angle", 0.0f);
    // A unit vector in the start direction, with the angle in radians.
    r->v = {std::cos(angle), std::sin(angle)};
  } else if (name == "shader") {
    const Rml::Variant* value = find(parameters, "value");
    if (value && value->Get<Rml::String>() == "creation") {
      r->type = ShaderKind::Creation;
      r->dimensions = get_vector(parameters, "dimensions", {0, 0});
    }
  }
  // Catches unknown names and also "shader" with a value other than "creation", since neither sets
  // a type.
  if (r->type == ShaderKind::None) {
    Rml::Log::Message(Rml::Log::LT_WARNING, "Unsupported shader type '%s'.", name.c_str());
    return nullptr;
  }
  // A gradient without a stop list is still returned, with a stop count of 0.
  if (r->type == ShaderKind::Gradient) convert_color_stop_list(parameters, *r);
  return r;
}

// The slot needs 416 writable bytes, and the record must hold no more than kMaxStops stops with as
// many colours as positions.
void write_gradient_constants(const ShaderRecord& record, std::uint8_t* slot) {
  const std::int32_t function = static_cast<std::int32_t>(record.function);
  const std::int32_t count = static_cast<std::int32_t>(record.stop_positions.size());
  std::memcpy(slot + kSlotFunctionOffset, &function, 4);
  std::memcpy(slot + kSlotStopCountOffset, &count, 4);
  const float pv[4] = {record.p.x, record.p.y, record.v.x, record.v.y};
  std::memcpy(slot + kSlotPOffset, pv, sizeof pv);
  // Clears what an earlier gradient left in the slot, so unused stops read as zero. It has to come
  // before the loop that writes the stops.
  std::memset(slot + kSlotStopColorsOffset, 0, 416 - kSlotStopColorsOffset);
  for (std::size_t i = 0; i < record.stop_positions.size(); ++i) {
    // A colour takes 16 bytes and a position 4, so stop 2 is written 32 bytes into the colours and
    // 8 bytes into the positions.
    std::memcpy(slot + kSlotStopColorsOffset + 16 * i, record.stop_colors[i].data(), 16);
    std::memcpy(slot + kSlotStopPositionsOffset + 4 * i, &record.stop_positions[i], 4);
  }
}

}  // namespace Brask::Overlay
