// Parsing of RCSS filters and gradient functions.
//
// Values are split into function calls and their arguments, then each
// argument is read strictly: a token that is not exactly a number with a
// known unit, a colour or an expected keyword refuses the whole value.
#include "platform/rmlui/rcss_effects.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace Rml::detail {

namespace {

constexpr float kPi = 3.14159265358979f;
// The largest absolute value a parsed number may have. The comparison in parse_number is strict,
// so 1e7 itself passes while 20000000 is refused.
constexpr double kMaxMagnitude = 1e7;

// Returns false so a parser can record its reason and refuse in one statement. Functions that
// return an optional write "return fail(...), std::nullopt", where the comma operator drops the
// false. A null error means the caller does not want the reason.
bool fail(String* error, String reason) {
  if (error) *error = std::move(reason);
  return false;
}

// The result is a view into the caller's text, so it is valid just as long as that text is. The
// casts to unsigned char matter because isspace has undefined behaviour for negative char values,
// which bytes of non-ASCII text can be.
StringView trim(StringView s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Function names, units and keywords are compared after this step, which is what makes them
// case-insensitive: "HUE-ROTATE" and "PX" read like their lower-case forms.
String lower(StringView s) {
  String out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits at top-level separators (commas, or runs of white space when
// comma is false); false when parentheses do not balance.
bool split(StringView s, bool comma, Vector<StringView>& out) {
  // Nesting level at the current character. Separators count at level 0 alone, so "a(b, c), d" cut
  // at commas gives "a(b, c)" and "d".
  int depth = 0;
  size_t start = 0;
  // Closes the part that runs from start to end. With commas an empty part is kept, so "red,,
  // blue" yields three parts and the empty one is refused later as a stop; with white space the
  // empty parts between adjacent blanks are dropped. An empty text therefore gives one empty part
  // in comma mode and no parts in white-space mode.
  auto flush = [&](size_t end) {
    const StringView part = trim(s.substr(start, end - start));
    if (comma || !part.empty()) out.push_back(part);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(') ++depth;
    // A closing parenthesis without an opening one is refused at once; otherwise ")(" would end at
    // level 0 and pass the final check.
    if (c == ')' && --depth < 0) return false;
    const bool separator = comma ? c == ',' : std::isspace(static_cast<unsigned char>(c)) != 0;
    if (depth == 0 && separator) {
      flush(i);
      start = i + 1;
    }
  }
  if (depth != 0) return false;
  // The last part has no separator after it, so it is added here.
  flush(s.size());
  return true;
}

// "name(args)" → name and args; false when it is not one whole call.
bool split_call(StringView s, String& name, StringView& args) {
  s = trim(s);
  const size_t open = s.find('(');
  // Finding "(" means s is not empty, so back() is valid. An opening parenthesis in first place
  // would leave an empty name, as in "(4px)".
  if (open == StringView::npos || open == 0 || s.back() != ')') return false;
  for (size_t i = 0; i < open; ++i) {
    const char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  // The parenthesis that opens first must close on the last character. "opacity(0.5)blur(1px)"
  // returns to level 0 in the middle and is refused. An inner parenthesis left open, as in
  // "f((x)", passes here with "(x" as its arguments and is refused when the caller splits them.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0 && i + 1 != s.size()) return false;
  }
  name = lower(s.substr(0, open));
  // Leaves out the name and both parentheses: for "blur(4px)" the size is 9 and open is 4, so 3
  // characters from index 5 give "4px". "opacity()" gives an empty view.
  args = s.substr(open + 1, s.size() - open - 2);
  return true;
}

// A number with an optional unit; refuses anything not finite in float.
bool parse_number(StringView token, float& value, String& unit) {
  // The number's extent is scanned by hand because strtod also accepts "nan", "inf" and
  // hexadecimal. "0x10" stops after the "0" and leaves "x10" as a unit, which the check at the end
  // refuses.
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  const size_t digits_start = i;
  bool digits = false;
  while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i, digits = true;
  if (i < token.size() && token[i] == '.') {
    ++i;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i, digits = true;
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, while ".", "+"
  // and an empty token do not.
  if (!digits || i == digits_start) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    size_t j = i + 1;
    if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
    const size_t exponent_start = j;
    while (j < token.size() && std::isdigit(static_cast<unsigned char>(token[j]))) ++j;
    // "1em" is a unit, not an exponent.
    if (j > exponent_start) i = j;
  }
  // strtod needs a terminated string, and a view into a longer text has no terminator of its own.
  // The copy also keeps strtod to exactly the characters scanned above.
  const String number(token.substr(0, i));
  // An exponent too large for double, as in "1e400", becomes infinity here and is caught by the
  // next check.
  const double parsed = std::strtod(number.c_str(), nullptr);
  // Beyond any sensible size or angle; also keeps every product made when
  // resolving (percent of a box, radius × √2) finite.
  if (!std::isfinite(parsed) || std::fabs(parsed) > kMaxMagnitude) return false;
  value = static_cast<float>(parsed);
  unit = lower(token.substr(i));
  // Whatever follows the number must be letters or "%", or nothing. "1.2.3" leaves ".3" and is
  // refused. Unknown but well-formed units such as "pxx" pass here and are refused by the caller.
  for (char c : unit) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '%') return false;
  }
  return true;
}

// Accepts px, percentages where the caller allows them, and a bare 0, which is stored as pixels. A
// bare non-zero number is refused. out is written on success only, so a caller's default survives
// a failed attempt.
bool parse_length(StringView token, LengthValue& out, bool percent_allowed) {
  float v = 0.f;
  String unit;
  if (!parse_number(token, v, unit)) return false;
  if (unit == "px") {
    out = {v, Unit::PX};
  } else if (unit == "%" && percent_allowed) {
    out = {v, Unit::PERCENT};
  } else if (unit.empty() && v == 0.f) {
    out = {0.f, Unit::PX};
  } else {
    return false;
  }
  return true;
}

// Converts to radians: 100grad is 100 × π / 200 = π/2, and 0.25turn is 0.25 × 2π, the same angle.
// As with lengths, 0 may stand without a unit and other bare numbers are refused.
bool parse_angle(StringView token, float& radians) {
  float v = 0.f;
  String unit;
  if (!parse_number(token, v, unit)) return false;
  if (unit == "deg") {
    radians = v * kPi / 180.f;
  } else if (unit == "rad") {
    radians = v;
  } else if (unit == "grad") {
    radians = v * kPi / 200.f;
  } else if (unit == "turn") {
    radians = v * 2.f * kPi;
  } else if (unit.empty() && v == 0.f) {
    radians = 0.f;
  } else {
    return false;
  }
  return std::isfinite(radians);
}

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One entry of the name table. parse_colour lower-cases the token and compares it exactly, so a
// name must be written in lower case here to be found.
struct NamedColour {
  const char* name;
  Colourb colour;
};
constexpr NamedColour kNamedColours[] = {
    {"transparent", {0, 0, 0, 0}},   {"black", {0, 0, 0}},         {"white", {255, 255, 255}},
    {"red", {255, 0, 0}},            {"green", {0, 128, 0}},       {"lime", {0, 255, 0}},
    {"blue", {0, 0, 255}},           {"yellow", {255, 255, 0}},    {"cyan", {0, 255, 255}},
    {"aqua", {0, 255, 255}},         {"magenta", {255, 0, 255}},   {"fuchsia", {255, 0, 255}},
    {"gray", {128, 128, 128}},       {"grey", {128, 128, 128}},    {"silver", {192, 192, 192}},
    {"maroon", {128, 0, 0}},         {"olive", {128, 128, 0}},     {"navy", {0, 0, 128}},
    {"purple", {128, 0, 128}},       {"teal", {0, 128, 128}},      {"orange", {255, 165, 0}},
};

}  // namespace

// Tries the three notations in turn: a leading "#", then a function call, then a name. Once a
// token has the form of one of the first two it does not fall through to the next. out is written
// only when the whole token is valid. The colour is not premultiplied; parse_stop does that for
// gradients.
bool parse_colour(StringView token, Colourb& out) {
  token = trim(token);
  if (token.empty()) return false;
  if (token.front() == '#') {
    const StringView hex = token.substr(1);
    int v[8];
    // Reading stops at 8 digits to stay inside v. Longer texts, like those of 1, 2, 5 or 7 digits,
    // match none of the lengths below and are refused.
    for (size_t i = 0; i < hex.size() && i < 8; ++i) {
      if ((v[i] = hex_digit(hex[i])) < 0) return false;
    }
    if (hex.size() == 3 || hex.size() == 4) {
      // Multiplying by 17 repeats a digit: 8 becomes 136, which is 0x88, and 15 becomes 255.
      // Without a fourth digit the colour is opaque.
      out = Colourb(static_cast<byte>(v[0] * 17), static_cast<byte>(v[1] * 17), static_cast<byte>(v[2] * 17),
                    static_cast<byte>(hex.size() == 4 ? v[3] * 17 : 255));
      return true;
    }
    if (hex.size() == 6 || hex.size() == 8) {
      // Two digits make one channel: "80" is 8 × 16 + 0 = 128.
      out = Colourb(static_cast<byte>(v[0] * 16 + v[1]), static_cast<byte>(v[2] * 16 + v[3]),
                    static_cast<byte>(v[4] * 16 + v[5]), static_cast<byte>(hex.size() == 8 ? v[6] * 16 + v[7] : 255));
      return true;
    }
    return false;
  }
  String name;
  StringView args;
  if (split_call(token, name, args)) {
    if (name != "rgb" && name != "rgba") return false;
    Vector<StringView> parts;
    // The name fixes the count: rgb takes exactly three values and rgba exactly four. Empty
    // arguments still count as one part, so "rgb()" is refused here.
    if (!split(args, true, parts) || parts.size() != (name == "rgb" ? 3u : 4u)) return false;
    byte channels[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < parts.size(); ++i) {
      float v = 0.f;
      String unit;
      if (!parse_number(parts[i], v, unit)) return false;
      if (unit == "%") {
        // Scales 100% to 255, so 20% is 51.
        v = v * 2.55f;
      } else if (!unit.empty()) {
        return false;
      }
      // Clamping comes before rounding so that the cast to byte stays in range: 300 becomes 255
      // and -5 becomes 0. Alpha uses the same scale as the other channels, so 128 is about half
      // and 1 is almost transparent.
      channels[i] = static_cast<byte>(std::lround(std::clamp(v, 0.f, 255.f)));
    }
    out = Colourb(channels[0], channels[1], channels[2], channels[3]);
    return true;
  }
  const String key = lower(token);
  for (const NamedColour& c : kNamedColours) {
    if (key == c.name) {
      out = c.colour;
      return true;
    }
  }
  return false;
}

namespace {

// Filters.

bool parse_filter(StringView call, FilterSpec& out, String* error) {
  // Reads one call into out. Its name and parameters may be partly filled when this returns false;
  // parse_filter_list then drops the spec.
  String name;
  StringView args_text;
  if (!split_call(call, name, args_text)) return fail(error, "expected a filter function, got '" + String(call) + "'");
  Vector<StringView> args;
  if (!split(args_text, false, args)) return fail(error, "unbalanced parentheses in '" + name + "'");
  out.name = name;
  out.parameters.clear();
  // These filters share one form: an optional number or percentage that defaults to 1 when the
  // parentheses are empty. "contrast(200%)" gives 2; there is a lower bound of 0 but no upper
  // bound here.
  const bool factor = name == "opacity" || name == "brightness" || name == "contrast" || name == "grayscale" ||
                      name == "invert" || name == "sepia" || name == "saturate";
  if (factor) {
    if (args.size() > 1) return fail(error, "'" + name + "' takes one value");
    float value = 1.f;
    if (args.size() == 1) {
      String unit;
      if (!parse_number(args[0], value, unit) || (unit != "" && unit != "%")) {
        return fail(error, "'" + name + "' needs a finite number or percentage");
      }
      if (unit == "%") value /= 100.f;
      if (value < 0.f) return fail(error, "'" + name + "' cannot be negative");
    }
    out.parameters["value"] = Variant(value);
    return true;
  }
  if (name == "hue-rotate") {
    if (args.size() > 1) return fail(error, "'hue-rotate' takes one angle");
    float value = 0.f;
    if (args.size() == 1 && !parse_angle(args[0], value)) return fail(error, "'hue-rotate' needs a finite angle");
    out.parameters["value"] = Variant(value);
    return true;
  }
  if (name == "blur") {
    if (args.size() > 1) return fail(error, "'blur' takes one length");
    // Starts at 0px, so "blur()" has a sigma of 0. Percentages are not allowed, which makes the
    // number a pixel count that can be stored without its unit.
    LengthValue sigma;
    if (args.size() == 1 && !parse_length(args[0], sigma, false)) return fail(error, "'blur' needs a finite length");
    if (sigma.number < 0.f) return fail(error, "'blur' cannot be negative");
    out.parameters["sigma"] = Variant(sigma.number);
    return true;
  }
  if (name == "drop-shadow") {
    Colourb colour(0, 0, 0, 255);
    // have_colour refuses a second colour. colour_last is set when the colour follows at least one
    // length, after which a further length is an error: "1px #000 2px" fails at "2px", while "#000
    // 1px 2px" passes.
    bool have_colour = false, colour_last = false;
    Vector<float> lengths;
    for (size_t i = 0; i < args.size(); ++i) {
      LengthValue length;
      if (parse_length(args[i], length, false)) {
        // The colour comes before or after the lengths, not between them.
        if (colour_last) return fail(error, "'drop-shadow' has its colour between lengths");
        lengths.push_back(length.number);
        continue;
      }
      if (!have_colour && parse_colour(args[i], colour)) {
        have_colour = true;
        colour_last = !lengths.empty();
        continue;
      }
      return fail(error, "'drop-shadow' cannot read '" + String(args[i]) + "'");
    }
    // Two lengths are the offsets; a third is the blur, which is 0 when left out.
    if (lengths.size() < 2 || lengths.size() > 3) return fail(error, "'drop-shadow' needs two offsets and a blur");
    const float sigma = lengths.size() == 3 ? lengths[2] : 0.f;
    if (sigma < 0.f) return fail(error, "'drop-shadow' blur cannot be negative");
    // The shadow colour is passed on unpremultiplied, unlike the colours of gradient stops.
    out.parameters["color"] = Variant(colour);
    out.parameters["offset"] = Variant(Vector2f(lengths[0], lengths[1]));
    out.parameters["sigma"] = Variant(sigma);
    return true;
  }
  return fail(error, "unknown filter '" + name + "'");
}

// Gradients.

bool parse_position(const Vector<StringView>& tokens, size_t begin, GradientSpec& out, String* error) {
  // Needs begin <= tokens.size(), or the unsigned subtraction wraps. Callers pass the index just
  // after an "at" token they have found, which is at most the size; a trailing "at" gives a count
  // of 0 and is refused.
  const size_t count = tokens.size() - begin;
  if (count < 1 || count > 2) return fail(error, "'at' needs one or two positions");
  // An axis that is not named stays at 50%, so "at right" means 100% 50%. "center" changes nothing
  // and leaves both flags unset.
  LengthValue xy[2] = {{50.f, Unit::PERCENT}, {50.f, Unit::PERCENT}};
  bool x_set = false, y_set = false;
  for (size_t i = 0; i < count; ++i) {
    const String word = lower(tokens[begin + i]);
    if (word == "left" || word == "right") {
      if (x_set) return fail(error, "two horizontal positions");
      xy[0] = {word == "left" ? 0.f : 100.f, Unit::PERCENT};
      x_set = true;
    } else if (word == "top" || word == "bottom") {
      if (y_set) return fail(error, "two vertical positions");
      xy[1] = {word == "top" ? 0.f : 100.f, Unit::PERCENT};
      y_set = true;
    } else if (word == "center") {
      continue;
    } else {
      LengthValue length;
      if (!parse_length(tokens[begin + i], length, true)) return fail(error, "bad position '" + word + "'");
      // Lengths are x then y in order.
      const int axis = (i == 0 && !x_set) ? 0 : 1;
      // A length in second place belongs to the vertical axis. "left 10px" therefore sets both
      // axes, while "top 10px" is refused because the vertical one is already taken.
      if ((axis == 0 && x_set) || (axis == 1 && y_set)) return fail(error, "position given twice");
      xy[axis] = length;
      (axis == 0 ? x_set : y_set) = true;
    }
  }
  out.center_x = xy[0];
  out.center_y = xy[1];
  return true;
}

bool parse_linear_direction(StringView text, GradientSpec& out, String* error) {
  Vector<StringView> tokens;
  // The result can be ignored: the text is one top-level part from parse_gradient's own split, so
  // its parentheses balance.
  split(text, false, tokens);
  if (tokens.size() == 1 && parse_angle(tokens[0], out.angle)) return true;
  if (tokens.empty() || lower(tokens[0]) != "to" || tokens.size() > 3) return fail(error, "bad gradient direction");
  // Direction per axis with y pointing down: left and top are -1, right and bottom 1. Zero means
  // not named yet, so "to left right" is refused at its second word, while "to top left" and "to
  // left top" are equal.
  int sx = 0, sy = 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const String word = lower(tokens[i]);
    if ((word == "left" || word == "right") && sx == 0) {
      sx = word == "left" ? -1 : 1;
    } else if ((word == "top" || word == "bottom") && sy == 0) {
      sy = word == "top" ? -1 : 1;
    } else {
      return fail(error, "bad gradient direction '" + word + "'");
    }
  }
  if (sx == 0 && sy == 0) return fail(error, "'to' needs a side");
  // The sides are stored rather than an angle because a corner's angle depends on the box size,
  // which resolve_gradient knows. Non-zero values there take precedence over angle.
  out.corner_x = sx;
  out.corner_y = sy;
  return true;
}

bool parse_radial_shape(StringView text, GradientSpec& out, String* error) {
  Vector<StringView> tokens;
  split(text, false, tokens);
  // Marks where the position starts; the token count means there is no "at". Shape and size may
  // come in either order before it, and everything after it goes to parse_position.
  size_t at = tokens.size();
  Vector<LengthValue> lengths;
  bool shape_set = false, extent_set = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const String word = lower(tokens[i]);
    if (word == "at") {
      at = i;
      break;
    }
    if ((word == "circle" || word == "ellipse") && !shape_set) {
      out.circle = word == "circle";
      shape_set = true;
    } else if (word == "closest-side" || word == "farthest-side" || word == "closest-corner" ||
               word == "farthest-corner") {
      // A size is either one keyword or explicit lengths. This check and the one in the branch
      // below refuse a mix in both orders.
      if (extent_set || !lengths.empty()) return fail(error, "radial size given twice");
      out.extent = word == "closest-side"    ? GradientSpec::Extent::ClosestSide
                   : word == "farthest-side" ? GradientSpec::Extent::FarthestSide
                   : word == "closest-corner" ? GradientSpec::Extent::ClosestCorner
                                              : GradientSpec::Extent::FarthestCorner;
      extent_set = true;
    } else {
      LengthValue length;
      if (extent_set || lengths.size() == 2 || !parse_length(tokens[i], length, true)) {
        return fail(error, "bad radial shape '" + word + "'");
      }
      if (length.number < 0.f) return fail(error, "a radius cannot be negative");
      lengths.push_back(length);
    }
  }
  if (!lengths.empty()) {
    // Without a shape word the number of lengths decides: one makes a circle, two an ellipse. With
    // neither a word nor lengths the spec keeps its default, an ellipse.
    if (!shape_set) out.circle = lengths.size() == 1;
    // A percentage is refused for a circle because its one radius would have two possible
    // references, the width and the height.
    if (out.circle && (lengths.size() != 1 || lengths[0].unit == Unit::PERCENT)) {
      return fail(error, "a circle takes one length");
    }
    if (!out.circle && lengths.size() != 2) return fail(error, "an ellipse takes two lengths");
    out.extent = GradientSpec::Extent::Explicit;
    out.radius_x = lengths[0];
    // A circle uses its one length on both axes. It is in pixels, so resolving it against width
    // and height gives equal radii.
    out.radius_y = lengths.size() == 2 ? lengths[1] : lengths[0];
  }
  if (at < tokens.size()) return parse_position(tokens, at + 1, out, error);
  return true;
}

bool parse_conic_start(StringView text, GradientSpec& out, String* error) {
  Vector<StringView> tokens;
  split(text, false, tokens);
  // Index of the next unread token. "from" and its angle take two, so "from 90deg at 25% 10px"
  // continues at "at" with i equal to 2.
  size_t i = 0;
  if (i < tokens.size() && lower(tokens[i]) == "from") {
    if (i + 1 >= tokens.size() || !parse_angle(tokens[i + 1], out.from)) return fail(error, "'from' needs an angle");
    i += 2;
  }
  if (i < tokens.size()) {
    if (lower(tokens[i]) != "at") return fail(error, "bad conic start '" + String(tokens[i]) + "'");
    return parse_position(tokens, i + 1, out, error);
  }
  // All tokens are read. i is above 0 when there was a "from"; otherwise the argument was empty,
  // as in "conic-gradient()".
  return i > 0 || fail(error, "bad conic start");
}

bool parse_stop(StringView text, GradientSpec& out, String* error) {
  Vector<StringView> tokens;
  split(text, false, tokens);
  Colourb colour;
  if (tokens.empty() || !parse_colour(tokens[0], colour)) return fail(error, "a colour stop needs a colour");
  if (tokens.size() > 3) return fail(error, "a colour stop has at most two positions");
  GradientStop stop;
  // Stops are stored premultiplied, so a red of 255 at alpha 128 is kept as 128.
  stop.color = colour.ToPremultiplied();
  // Without a position the optional stays empty, and resolve_stops fills it in once the neighbours
  // are known.
  if (tokens.size() == 1) {
    out.stops.push_back(stop);
    return true;
  }
  // Each position adds its own stop of the same colour, so "red 25px 50%" becomes two stops and a
  // flat band between them. The list can thus grow by two for one argument.
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (out.kind == GradientSpec::Kind::Conic) {
      float radians = 0.f;
      LengthValue percent;
      // Angles are tried first, so a bare 0 is stored as radians. parse_length also accepts px,
      // which has no meaning around a circle, so the unit is checked as well.
      if (parse_angle(tokens[i], radians)) {
        stop.position = radians;
        stop.unit = Unit::RAD;
      } else if (parse_length(tokens[i], percent, true) && percent.unit == Unit::PERCENT) {
        stop.position = percent.number;
        stop.unit = Unit::PERCENT;
      } else {
        return fail(error, "bad conic stop position '" + String(tokens[i]) + "'");
      }
    } else {
      LengthValue length;
      if (!parse_length(tokens[i], length, true)) {
        return fail(error, "bad stop position '" + String(tokens[i]) + "'");
      }
      stop.position = length.number;
      stop.unit = length.unit;
    }
    out.stops.push_back(stop);
  }
  return true;
}

// Tells a first argument that is a stop from one that is a direction, shape or start. The first
// token alone decides, so "red 1px 2px 3px" counts as a stop and is refused by parse_stop with a
// fitting reason.
bool looks_like_stop(StringView text) {
  Vector<StringView> tokens;
  Colourb colour;
  return split(text, false, tokens) && !tokens.empty() && parse_colour(tokens[0], colour);
}

// reference is the box's width or height, whichever axis the value belongs to. Units other than
// percent are returned as they are.
float resolve_length(const LengthValue& v, float reference) {
  return v.unit == Unit::PERCENT ? v.number * reference / 100.f : v.number;
}

// Positions in t units; missing ones spread evenly, none below an earlier one.
ColorStopList resolve_stops(const GradientSpec& g, float line_length) {
  const size_t n = g.stops.size();
  Vector<std::optional<float>> t(n);
  for (size_t i = 0; i < n; ++i) {
    const GradientStop& s = g.stops[i];
    if (!s.position) continue;
    if (s.unit == Unit::PERCENT) {
      t[i] = *s.position / 100.f;
    } else if (s.unit == Unit::RAD) {
      // A full turn is 1, so 90deg is 0.25.
      t[i] = *s.position / (2.f * kPi);
    } else {
      // Pixels are measured along the gradient line: 25px on a line of 100 is 0.25. An empty box
      // or a zero radius gives a length of 0, where dividing would yield infinity or NaN.
      t[i] = line_length > 0.f ? *s.position / line_length : 0.f;
    }
  }
  // The ends get 0 and 1 when they have no position. A single stop is first and last at once, and
  // gets 0.
  if (n > 0 && !t[0]) t[0] = 0.f;
  if (n > 1 && !t[n - 1]) t[n - 1] = 1.f;
  // Raises each given position to the highest before it, so 60% then 20% becomes 0.6 and 0.6. This
  // must run before the gaps are filled, because they are interpolated between the raised values.
  float highest = n > 0 ? *t[0] : 0.f;
  for (size_t i = 0; i < n; ++i) {
    if (t[i]) highest = *t[i] = std::max(*t[i], highest);
  }
  // Fills each run i to j - 1 of missing positions at equal steps. Index i - 1 exists because the
  // first stop was set above. With 0.5 before and 0.9 after, a single missing stop gets 0.5 + 0.4
  // × 1/2 = 0.7.
  for (size_t i = 0; i < n;) {
    if (t[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (!t[j]) ++j;  // the last stop is always set
    const float a = *t[i - 1], b = *t[j];
    for (size_t k = i; k < j; ++k) t[k] = a + (b - a) * static_cast<float>(k - i + 1) / static_cast<float>(j - i + 1);
    i = j;
  }
  ColorStopList out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(ColorStop{g.stops[i].color, NumericValue{*t[i], Unit::NUMBER}});
  return out;
}

}  // namespace

std::optional<Vector<FilterSpec>> parse_filter_list(StringView text, String* error) {
  // The length is checked before trimming, so surrounding white space counts towards the limit.
  if (text.size() > kMaxEffectText) return fail(error, "filter value too long"), std::nullopt;
  text = trim(text);
  Vector<FilterSpec> out;
  // "none" stands for an empty list only when it is the whole value; among other filters it is not
  // a call and parse_filter refuses it.
  if (text.empty() || lower(text) == "none") return out;
  Vector<StringView> calls;
  if (!split(text, false, calls)) return fail(error, "unbalanced parentheses"), std::nullopt;
  // "drop-shadow(#000 2px 2px)" splits only at top level, so each call is whole.
  if (calls.size() > kMaxFilters) return fail(error, "too many filters"), std::nullopt;
  for (StringView call : calls) {
    FilterSpec spec;
    // One bad filter refuses the whole list, including those already read.
    if (!parse_filter(call, spec, error)) return std::nullopt;
    out.push_back(std::move(spec));
  }
  return out;
}

std::optional<GradientSpec> parse_gradient(StringView text, String* error) {
  if (text.size() > kMaxEffectText) return fail(error, "gradient value too long"), std::nullopt;
  text = trim(text);
  String name;
  StringView args_text;
  if (!split_call(text, name, args_text)) return fail(error, "expected a gradient function"), std::nullopt;
  GradientSpec g;
  String base = name;
  if (base.starts_with("repeating-")) {
    g.repeating = true;
    // Drops the 10 characters of "repeating-". name keeps the full text for the error message.
    base = base.substr(10);
  }
  if (base == "linear-gradient") {
    g.kind = GradientSpec::Kind::Linear;
  } else if (base == "radial-gradient") {
    g.kind = GradientSpec::Kind::Radial;
  } else if (base == "conic-gradient") {
    g.kind = GradientSpec::Kind::Conic;
  } else {
    return fail(error, "unknown gradient '" + name + "'"), std::nullopt;
  }
  Vector<StringView> args;
  if (!split(args_text, true, args)) return fail(error, "unbalanced parentheses"), std::nullopt;
  size_t first_stop = 0;
  // The first argument may be a direction, shape or start. Anything that does not begin with a
  // colour is handed to the parser for this kind, so a misspelt colour there is reported as a bad
  // direction or shape.
  if (!args.empty() && !looks_like_stop(args[0])) {
    const bool ok = g.kind == GradientSpec::Kind::Linear   ? parse_linear_direction(args[0], g, error)
                    : g.kind == GradientSpec::Kind::Radial ? parse_radial_shape(args[0], g, error)
                                                           : parse_conic_start(args[0], g, error);
    if (!ok) return std::nullopt;
    first_stop = 1;
  }
  // Bounds the work before stops are parsed. split gives at least one part in comma mode, so
  // subtracting first_stop cannot wrap.
  if (args.size() - first_stop > kMaxColorStops) return fail(error, "too many colour stops"), std::nullopt;
  for (size_t i = first_stop; i < args.size(); ++i) {
    if (!parse_stop(args[i], g, error)) return std::nullopt;
  }
  if (g.stops.empty()) return fail(error, "a gradient needs colour stops"), std::nullopt;
  // Checked again on the stops themselves, since an argument with two positions adds two: 40 such
  // arguments pass the first check but make 80 stops.
  if (g.stops.size() > kMaxColorStops) return fail(error, "too many colour stops"), std::nullopt;
  return g;
}

std::optional<Vector<GradientSpec>> parse_gradient_list(StringView text, String* error) {
  if (text.size() > kMaxEffectText) return fail(error, "value too long"), std::nullopt;
  text = trim(text);
  Vector<GradientSpec> out;
  if (text.empty() || lower(text) == "none") return out;
  Vector<StringView> items;
  if (!split(text, true, items)) return fail(error, "unbalanced parentheses"), std::nullopt;
  // Commas inside a call do not split: split() only cuts at depth 0.
  if (items.size() > kMaxGradients) return fail(error, "too many gradients"), std::nullopt;
  for (StringView item : items) {
    // Each item passes through the full checks of parse_gradient, and the first failure refuses
    // the list with that gradient's reason.
    auto g = parse_gradient(item, error);
    if (!g) return std::nullopt;
    out.push_back(std::move(*g));
  }
  return out;
}

// Repeating forms share the plain name; the "repeating" parameter from resolve_gradient tells them
// apart.
const char* gradient_shader_name(const GradientSpec& g) {
  switch (g.kind) {
    case GradientSpec::Kind::Linear: return "linear-gradient";
    case GradientSpec::Kind::Radial: return "radial-gradient";
    case GradientSpec::Kind::Conic: return "conic-gradient";
  }
  return "linear-gradient";
}

// Turns a parsed spec into numbers for one box size. Percentages, corners and size keywords depend
// on the box, so the result must be computed again when the size changes, while the spec can be
// reused.
Dictionary resolve_gradient(const GradientSpec& g, Vector2f size) {
  Dictionary d;
  d["repeating"] = Variant(g.repeating);
  const float w = size.x, h = size.y;
  if (g.kind == GradientSpec::Kind::Linear) {
    float angle = g.angle;
    if (g.corner_x != 0 || g.corner_y != 0) {
      // A corner's line is perpendicular to the diagonal between its neighbours.
      const float dx = g.corner_x != 0 && g.corner_y != 0 ? static_cast<float>(g.corner_x) * h
                                                           : static_cast<float>(g.corner_x);
      const float dy = g.corner_x != 0 && g.corner_y != 0 ? static_cast<float>(g.corner_y) * w
                                                           : static_cast<float>(g.corner_y);
      // Angle 0 points up and grows clockwise while y grows downwards, hence dx first and -dy
      // second. "to right" gives atan2(1, 0) = π/2. For "to bottom right" in a 100 × 50 box, dx is
      // 50 and dy is 100, a direction perpendicular to (100, -50).
      angle = std::atan2(dx, -dy);
    }
    // Unit vector along the line; angle 0 gives (0, -1), which is up. The length is the box's
    // extent measured along that vector, so the ends lie level with its outermost corners. At
    // 90deg a 100 × 50 box gives length 100, from (0, 25) to (100, 25).
    const float sx = std::sin(angle), sy = -std::cos(angle);
    const float length = std::fabs(w * sx) + std::fabs(h * sy);
    const Vector2f c(w / 2.f, h / 2.f);
    d["p0"] = Variant(Vector2f(c.x - sx * length / 2.f, c.y - sy * length / 2.f));
    d["p1"] = Variant(Vector2f(c.x + sx * length / 2.f, c.y + sy * length / 2.f));
    d["color_stop_list"] = Variant(resolve_stops(g, length));
    return d;
  }
  const Vector2f c(resolve_length(g.center_x, w), resolve_length(g.center_y, h));
  d["center"] = Variant(c);
  if (g.kind == GradientSpec::Kind::Conic) {
    d["angle"] = Variant(g.from);
    // The length 1 has no effect: parse_stop gives conic stops radians or percentages, and
    // resolve_stops uses the length for pixels alone.
    d["color_stop_list"] = Variant(resolve_stops(g, 1.f));
    return d;
  }
  // Distances from the centre to the four sides. They are absolute because the centre may lie
  // outside the box.
  const float left = std::fabs(c.x), right = std::fabs(w - c.x), top = std::fabs(c.y), bottom = std::fabs(h - c.y);
  Vector2f r;
  switch (g.extent) {
    case GradientSpec::Extent::ClosestSide: r = {std::min(left, right), std::min(top, bottom)}; break;
    case GradientSpec::Extent::FarthestSide: r = {std::max(left, right), std::max(top, bottom)}; break;
    case GradientSpec::Extent::ClosestCorner: r = {std::min(left, right), std::min(top, bottom)}; break;
    case GradientSpec::Extent::FarthestCorner: r = {std::max(left, right), std::max(top, bottom)}; break;
    case GradientSpec::Extent::Explicit: r = {resolve_length(g.radius_x, w), resolve_length(g.radius_y, h)}; break;
  }
  // The corner keywords start from the side distances and are enlarged below. A circle takes their
  // hypotenuse, about 55.9 for 50 and 25. An ellipse scales both by √2, because x²/a² + y²/b² = 1
  // holds at the corner when both terms are 1/2.
  const bool corner = g.extent == GradientSpec::Extent::ClosestCorner || g.extent == GradientSpec::Extent::FarthestCorner;
  if (g.circle && g.extent != GradientSpec::Extent::Explicit) {
    const float radius = corner ? std::hypot(r.x, r.y) : (g.extent == GradientSpec::Extent::ClosestSide
                                                               ? std::min(r.x, r.y)
                                                               : std::max(r.x, r.y));
    r = {radius, radius};
  } else if (corner) {
    // The ellipse keeps the sides' proportions and passes through the corner.
    r = {r.x * std::sqrt(2.f), r.y * std::sqrt(2.f)};
  }
  d["radius"] = Variant(r);
  // Pixel positions are relative to the horizontal radius, for ellipses too: 10px with a radius of
  // 40 is 0.25.
  d["color_stop_list"] = Variant(resolve_stops(g, r.x));
  return d;
}

}  // namespace Rml::detail
