/*
 * Converts a Variant's stored value to the type asked for, returning false when there is no
 * conversion so that Get falls back to its default. Booleans, numbers and strings convert among
 * one another, with number_of doing the numeric side; vectors, colours and stop lists come back
 * only as their own type.
 */
#include "platform/rmlui/variant.h"

#include <charconv>
#include <cstdlib>

namespace Rml {

namespace {

template <typename Number>
bool number_of(const auto& value, Number& out) {
  using V = std::decay_t<decltype(value)>;
  if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, int> || std::is_same_v<V, float> ||
                std::is_same_v<V, double>) {
    out = static_cast<Number>(value);
    return true;
  } else if constexpr (std::is_same_v<V, String>) {
    const char* begin = value.c_str();
    char* end = nullptr;
    // Reads a leading number and ignores what follows: "12px" gives 12, and "px" consumes nothing
    // and fails. An int target drops the fraction, so "3.9" gives 3.
    const double parsed = std::strtod(begin, &end);
    if (end == begin) return false;
    out = static_cast<Number>(parsed);
    return true;
  } else {
    return false;
  }
}

}  // namespace

Variant::Type Variant::GetType() const {
  // The numbers are positions in value_'s list of alternatives, so the two must change together;
  // index 0 is the empty state and gives NONE.
  switch (value_.index()) {
    case 1: return BOOL;
    case 2: return INT;
    case 3: return FLOAT;
    case 4: return DOUBLE;
    case 5: return STRING;
    case 6: return VECTOR2;
    case 7: return COLOURB;
    case 8: return COLORSTOPLIST;
    default: return NONE;
  }
}

bool Variant::GetInto(bool& out) const {
  // The words are tested first because the number parse below would reject them. Other strings go
  // by their number: "0" is false, "2" is true and "yes" fails.
  if (const String* s = std::get_if<String>(&value_)) {
    if (*s == "true") return out = true, true;
    if (*s == "false") return out = false, true;
  }
  double d = 0;
  if (!std::visit([&](const auto& v) { return number_of(v, d); }, value_)) return false;
  out = d != 0;
  return true;
}
bool Variant::GetInto(int& out) const {
  return std::visit([&](const auto& v) { return number_of(v, out); }, value_);
}
bool Variant::GetInto(float& out) const {
  return std::visit([&](const auto& v) { return number_of(v, out); }, value_);
}
bool Variant::GetInto(double& out) const {
  return std::visit([&](const auto& v) { return number_of(v, out); }, value_);
}

bool Variant::GetInto(String& out) const {
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, String>) {
          out = v;
          return true;
        } else if constexpr (std::is_same_v<V, bool>) {
          out.assign(1, v ? '1' : '0');
          return true;
        } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, float> || std::is_same_v<V, double>) {
          // Floating-point values come out with six decimals, so 0.5 becomes "0.500000".
          out = std::to_string(v);
          return true;
        } else {
          return false;
        }
      },
      value_);
}

bool Variant::GetInto(Vector2f& out) const {
  if (const auto* v = std::get_if<Vector2f>(&value_)) return out = *v, true;
  return false;
}
bool Variant::GetInto(Colourb& out) const {
  if (const auto* v = std::get_if<Colourb>(&value_)) return out = *v, true;
  return false;
}
bool Variant::GetInto(ColorStopList& out) const {
  if (const auto* v = std::get_if<ColorStopList>(&value_)) return out = *v, true;
  return false;
}

}  // namespace Rml
