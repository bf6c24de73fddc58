#pragma once
// Variant, Dictionary and the colour-stop list that filters and shaders read.

#include <map>
#include <variant>

#include "platform/rmlui/types.h"

namespace Rml {

enum class Unit { UNKNOWN = 0, NUMBER, PX, PERCENT, DP, EM, REM, DEG, RAD };

struct NumericValue {
  float number = 0.f;
  Unit unit = Unit::UNKNOWN;
};

struct ColorStop {
  ColourbPremultiplied color;
  NumericValue position;
};
using ColorStopList = Vector<ColorStop>;

class Variant {
 public:
  enum Type { NONE = '-', BOOL = 'B', INT = 'i', FLOAT = 'f', DOUBLE = 'd', STRING = 's', VECTOR2 = '2', COLOURB = 'g', COLORSTOPLIST = 'C' };

  Variant() = default;
  Variant(bool v) : value_(v) {}
  Variant(int v) : value_(v) {}
  Variant(float v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(const char* v) : value_(String(v)) {}
  Variant(String v) : value_(std::move(v)) {}
  Variant(Vector2f v) : value_(v) {}
  Variant(Colourb v) : value_(v) {}
  Variant(ColorStopList v) : value_(std::move(v)) {}

  Type GetType() const;

  // The value converted to T, or default_value when it cannot be converted.
  template <typename T>
  T Get(T default_value = T()) const {
    T out = default_value;
    return GetInto(out) ? out : default_value;
  }

  // Reference access to a stored value of exactly type T; undefined otherwise.
  template <typename T>
  const T& GetReference() const {
    return std::get<T>(value_);
  }

 private:
  bool GetInto(bool& out) const;
  bool GetInto(int& out) const;
  bool GetInto(float& out) const;
  bool GetInto(double& out) const;
  bool GetInto(String& out) const;
  bool GetInto(Vector2f& out) const;
  bool GetInto(Colourb& out) const;
  bool GetInto(ColorStopList& out) const;

  std::variant<std::monostate, bool, int, float, double, String, Vector2f, Colourb, ColorStopList> value_;
};

using Dictionary = std::map<String, Variant>;

}  // namespace Rml
