// Splits arbitrary bytes into a chapter show request (owner, number and name
// at NUL bytes, then a duration from the last bytes). Whatever the texts, a
// request the screen accepts must give texts the widget can show: the number
// 1..256 display units, the name empty or likewise, none a control character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native/core/chapter_screen.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool displayable(const std::u16string& text, bool allow_empty) {
  if (text.empty()) return allow_empty;
  if (text.size() > 256) return false;
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::uint32_t duration = 2000;
  if (bytes.size() >= 2) {
    duration = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[bytes.size() - 2])) << 8 |
               static_cast<std::uint8_t>(bytes.back());
    duration *= 2;
    bytes.remove_suffix(2);
  }
  Brask::ChapterScreenRequest request;
  request.show = true;
  request.duration_ms = duration;
  std::string* fields[] = {&request.owner_id, &request.chapter_number, &request.chapter_name};
  std::size_t field = 0;
  for (char c : bytes) {
    if (c == '\0' && field < 2) {
      ++field;
      continue;
    }
    fields[field]->push_back(c);
  }

  const bool accepted = Brask::chapter_show_request_acceptable(request);
  const auto texts = Brask::chapter_texts_for_display(request.chapter_number, request.chapter_name);
  if (accepted) {
    check(texts.has_value());
    check(displayable(texts->number, false));
    check(displayable(texts->name, true));
    check(!request.owner_id.empty() && request.owner_id.size() <= 96);
    check(request.duration_ms >= 1000 && request.duration_ms <= 30000);
  }
  if (texts) check(displayable(texts->number, false) && displayable(texts->name, true));
  return 0;
}
