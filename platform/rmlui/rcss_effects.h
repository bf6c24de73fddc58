#pragma once
// The RCSS `filter` property and the gradient functions of `decorator` and
// `mask-image`: parsed from text into what the render interface is handed
// (filter names with their parameter dictionaries, gradient shader names
// with resolved points and colour stops). Everything here is input from a
// server's style sheets, so any malformed or non-finite value refuses the
// whole property with a reason instead of drawing something half-read.

#include <optional>

#include "platform/rmlui/variant.h"

namespace Rml::detail {

// Bounds on hostile style text: longer values, more functions or more stops
// than these are refused rather than parsed.
inline constexpr size_t kMaxEffectText = 4096;
inline constexpr size_t kMaxFilters = 16;
inline constexpr size_t kMaxGradients = 8;
inline constexpr size_t kMaxColorStops = 64;

// One colour as RCSS writes it: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(r, g, b),
// rgba(r, g, b, a) with a in 0 … 255, or a colour name. Every reader of
// colours (effects and ordinary properties) goes through this.
bool parse_colour(StringView token, Colourb& out);

struct FilterSpec {
  String name;  // as CompileFilter takes it: "opacity", "blur", "drop-shadow", …
  Dictionary parameters;
};

// "blur(4px) opacity(50%)" → its filters in order; "none" and "" give an
// empty list. nullopt (with the reason in error) when any part is malformed.
std::optional<Vector<FilterSpec>> parse_filter_list(StringView text, String* error = nullptr);

struct LengthValue {
  float number = 0.f;
  Unit unit = Unit::PX;  // PX, PERCENT, or NUMBER for a bare 0
};

struct GradientStop {
  ColourbPremultiplied color;
  std::optional<float> position;  // in the gradient's own units, see below
  Unit unit = Unit::NUMBER;       // PX, PERCENT, or RAD for conic angles
};

struct GradientSpec {
  enum class Kind { Linear, Radial, Conic };
  Kind kind = Kind::Linear;
  bool repeating = false;
  // Linear: the direction as an angle in radians, clockwise from "to top".
  float angle = 3.14159265f;
  // Linear "to <side or corner>": -1, 0 or 1 per axis (right and bottom positive).
  int corner_x = 0, corner_y = 0;
  // Radial: circle or ellipse, and a size keyword or explicit radii.
  bool circle = false;
  enum class Extent { ClosestSide, FarthestSide, ClosestCorner, FarthestCorner, Explicit };
  Extent extent = Extent::FarthestCorner;
  LengthValue radius_x, radius_y;
  // Radial and conic: the centre, relative to the paint box.
  LengthValue center_x{50.f, Unit::PERCENT}, center_y{50.f, Unit::PERCENT};
  // Conic: the starting angle in radians.
  float from = 0.f;
  Vector<GradientStop> stops;
};

// One gradient function, e.g. "repeating-linear-gradient(45deg, red, blue 20px)".
std::optional<GradientSpec> parse_gradient(StringView text, String* error = nullptr);
// A comma-separated list of gradient functions ("none" and "" give an empty list).
std::optional<Vector<GradientSpec>> parse_gradient_list(StringView text, String* error = nullptr);

// The shader name CompileShader takes for a gradient.
const char* gradient_shader_name(const GradientSpec& gradient);
// The parameters for a paint box of the given size, with points in the box's
// own pixels ("p0", "p1" / "center", "radius" / "center", "angle"),
// "repeating" and "color_stop_list" with positions resolved to numbers along
// the gradient.
Dictionary resolve_gradient(const GradientSpec& gradient, Vector2f size);

}  // namespace Rml::detail
