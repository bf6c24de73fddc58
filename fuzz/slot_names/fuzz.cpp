// Arbitrary UTF-16 (pairs of bytes, little-endian; unpaired surrogates and
// NULs included) through the slot-name tokenizer and classifiers. Nothing may
// crash, every token must be a non-empty run of lower-case alphanumeric units,
// and the short name must be a suffix of the text without separators.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "native/identity/customization.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool ascii_upper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool ascii_separator(char16_t c) {
  return c < 128 && !((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  for (const std::u16string& token : Brask::tokenize_name(text)) {
    check(!token.empty());
    for (const char16_t c : token) {
      check(!ascii_upper(c) && !ascii_separator(c) && !(c >= 0xD800 && c <= 0xDFFF));
    }
  }
  const Brask::NameClass k = Brask::classify_name(text);
  check(k.conflict == (k.head_region != 0 && k.covering != 0 ? 1 : 0));
  check(k.head_or_face == 0 || k.head_region != 0);
  (void)Brask::is_generic_slot_name(text);
  const std::u16string short_name = Brask::material_short_name(text);
  check(short_name.size() <= text.size());
  check(text.compare(text.size() - short_name.size(), short_name.size(), short_name) == 0);
  check(short_name.find_first_of(u"/\\ .:") == std::u16string::npos);
  return 0;
}
