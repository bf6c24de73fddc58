// Numbers as the combat log lines print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ue4ss/core_types.h"

namespace Brask {

inline RC::StringType decimal_text(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// Six significant digits, as the %g conversion.
inline RC::StringType general_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  const std::string s(buffer);
  return RC::StringType(s.begin(), s.end());
}

// A text of ASCII units (the archery state names) as a byte string.
inline std::string narrow_ascii(const RC::CharType* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

}  // namespace Brask
