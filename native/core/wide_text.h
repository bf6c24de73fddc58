// ASCII text of the mod's own messages as engine (UTF-16) text.
#pragma once

#include <string>
#include <string_view>

namespace Brask {

inline std::u16string to_u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace Brask
