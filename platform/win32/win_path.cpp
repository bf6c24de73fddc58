/*
 * Treats a path as a root name, an optional root directory and elements, and derives every split,
 * join and normal form from the offset where the root name ends. The functions keep no state, and
 * root_name returns a view into the caller's text, which must outlive it. The second half converts
 * between UTF-16 and UTF-8 one code point at a time; strict and lossy variants share one encoder
 * and one decoder and differ only in what they do with invalid input.
 */
#include "platform/win32/win_path.h"

#include <vector>

namespace Brask::Platform {

bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }

namespace {
bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
}  // namespace

bool has_drive_letter(std::u16string_view p) { return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == u':'; }

// The order matters: a drive wins first, then the device prefixes, then a server name. "\\?\C:\x"
// gives 3, so the separator at index 3 counts as the root directory and "C:" as an ordinary
// element. "\\server\share" gives 8, and three leading separators give 0.
std::size_t root_name_length(std::u16string_view p) {
  if (has_drive_letter(p)) return 2;
  if (p.size() >= 2 && is_path_separator(p[0]) && is_path_separator(p[1])) {
    // "\\?\" and "\\.\" device prefixes.
    if (p.size() >= 4 && (p[2] == u'?' || p[2] == u'.') && is_path_separator(p[3])) return 3;
    // "\\server": the name must start right after the two separators.
    if (p.size() >= 3 && !is_path_separator(p[2])) {
      std::size_t i = 2;
      while (i < p.size() && !is_path_separator(p[i])) ++i;
      return i;
    }
  }
  return 0;
}

std::u16string_view root_name(std::u16string_view p) { return p.substr(0, root_name_length(p)); }

bool has_root_directory(std::u16string_view p) {
  const std::size_t n = root_name_length(p);
  return n < p.size() && is_path_separator(p[n]);
}

// A drive needs the separator after it, since "C:x" depends on that drive's current directory. The
// other root names are absolute even without a root directory.
bool is_absolute_path(std::u16string_view p) {
  if (has_drive_letter(p)) return p.size() >= 3 && is_path_separator(p[2]);
  return root_name_length(p) > 0;
}

// Splits the text after the root into elements, resolves them on a stack and joins what is left.
// For "a/b/.." the stack holds a and b, ".." pops b, and being last it leaves an empty element
// behind, which gives "a\".
std::u16string lexically_normal(std::u16string_view p) {
  if (p.empty()) return {};
  const std::size_t rn = root_name_length(p);
  std::u16string root(p.substr(0, rn));
  for (auto& c : root)
    if (c == u'/') c = u'\\';
  std::size_t i = rn;
  const bool root_dir = i < p.size() && is_path_separator(p[i]);
  while (i < p.size() && is_path_separator(p[i])) ++i;

  // Elements; an empty element at the end stands for a trailing separator.
  std::vector<std::u16string_view> in;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !is_path_separator(p[j])) ++j;
    in.push_back(p.substr(i, j - i));
    if (j < p.size()) {
      while (j < p.size() && is_path_separator(p[j])) ++j;
      if (j == p.size()) in.push_back({});
    }
    i = j;
  }

  std::vector<std::u16string_view> out;
  // A kept ".." must not be cancelled by the next one: "../a/../.." pops only the a and ends as
  // "..\..".
  auto last_is_name = [&] { return !out.empty() && !out.back().empty() && out.back() != u".."; };
  for (std::size_t k = 0; k < in.size(); ++k) {
    const auto e = in[k];
    const bool last = k + 1 == in.size();
    if (e == u".") {
      if (last && !out.empty()) out.push_back({});
    } else if (e == u"..") {
      if (last_is_name()) {
        out.pop_back();
        // The directory reached keeps a trailing separator, unless nothing is left: "a/.." empties
        // the stack and ends as ".".
        if (last && !out.empty()) out.push_back({});
      } else if (root_dir && out.empty()) {
        // ".." directly after the root goes.
      } else {
        // Without a root directory there is nothing to stop at, so the ".." stays, also after a
        // bare drive as in "C:..\a".
        out.push_back(e);
      }
    } else if (e.empty()) {
      if (!out.empty() && out.back() != u".." && !out.back().empty()) out.push_back(e);
    } else {
      out.push_back(e);
    }
  }

  std::u16string result = root;
  if (root_dir) result += u'\\';
  for (std::size_t k = 0; k < out.size(); ++k) {
    // An empty last element adds only its separator. None is added before the first element, so
    // "C:a" does not turn into "C:\a".
    if (k > 0) result += u'\\';
    result.append(out[k]);
  }
  if (result.empty()) return u".";
  return result;
}

bool has_extended_prefix(std::u16string_view p) { return p.size() >= 4 && p.substr(0, 4) == u"\\\\?\\"; }

std::u16string strip_extended_prefix(std::u16string_view p) {
  // The longer prefix must be tested first, or the general one would match and leave
  // "UNC\server\x".
  if (p.size() > 7 && p.substr(0, 8) == u"\\\\?\\UNC\\") return u"\\\\" + std::u16string(p.substr(8));
  if (p.size() > 3 && p.substr(0, 4) == u"\\\\?\\") return std::u16string(p.substr(4));
  return std::u16string(p);
}

std::u16string join_path(std::u16string_view base, std::u16string_view rel) {
  if (rel.empty()) return std::u16string(base);
  const auto rel_root = root_name(rel);
  // The drive is compared without case, so "c:x" joined to "C:\root" stays under the base and
  // gives "C:\root\x", while "D:x" replaces it.
  if (is_absolute_path(rel) || (!rel_root.empty() && !ascii_iequal(rel_root, root_name(base))))
    return std::u16string(rel);
  if (has_root_directory(rel)) return std::u16string(root_name(base)) + std::u16string(rel.substr(rel_root.size()));
  std::u16string out(base);
  // A separator after a bare "C:" would turn a drive-relative path into one from the root, so "C:"
  // and "x" give "C:x". A bare "\\server" does get one.
  const bool base_is_bare_root_name = root_name_length(base) == base.size() && has_drive_letter(base);
  if (!out.empty() && !is_path_separator(out.back()) && !base_is_bare_root_name) out += u'\\';
  out.append(rel.substr(rel_root.size()));
  return out;
}

std::u16string parent_path(std::u16string_view p) {
  const std::size_t rn = root_name_length(p);
  std::size_t root_end = rn;
  while (root_end < p.size() && is_path_separator(p[root_end])) ++root_end;
  // An empty path also ends here and comes back empty.
  if (root_end == p.size()) return std::u16string(p);  // only a root
  std::size_t end = p.size();
  // Drop the last element (an empty one when the path ends in a separator).
  while (end > root_end && !is_path_separator(p[end - 1])) --end;
  // Then the separators before it, but never the root directory.
  while (end > root_end && is_path_separator(p[end - 1])) --end;
  return std::u16string(p.substr(0, end));
}

// The scan stops at the root name, so "C:x" yields "x" although no separator precedes it.
std::u16string file_name(std::u16string_view p) {
  const std::size_t rn = root_name_length(p);
  std::size_t start = p.size();
  while (start > rn && !is_path_separator(p[start - 1])) --start;
  return std::u16string(p.substr(start));
}

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string ascii_lower(std::u16string_view t) {
  std::u16string out(t);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Bytes from 0x80 up are never folded, so non-ASCII UTF-8 has to match byte for byte.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Compares position by position without normalising: "a//b" and "a/b" differ, as do paths with and
// without a trailing separator.
bool path_iequal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] == u'/' ? u'\\' : ascii_lower(a[i]);
    const char16_t y = b[i] == u'/' ? u'\\' : ascii_lower(b[i]);
    if (x != y) return false;
  }
  return true;
}

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Encodes UTF-16 as UTF-8; a lone surrogate becomes `lone`, or fails the whole
// conversion when `lone` is empty.
std::optional<std::string> encode_utf16(std::u16string_view t, std::optional<std::uint32_t> lone) {
  std::string out;
  // Exact for pure ASCII; other text needs more bytes than units and may grow the string.
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A run of ASCII narrows in one pass, as the system's converter does.
    std::size_t run = i;
    while (run < t.size() && t[run] < 0x80) ++run;
    if (run > i) {
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      for (std::size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(t[k]);
      i = run;
      // The text may end with the run, and t[i] below would then lie past its end.
      if (i == t.size()) break;
    }
    std::uint32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!lone) return std::nullopt;
      cp = *lone;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

// With a replacement given, the encoder has no failing path, so the dereference always finds a
// value.
std::string utf16_to_utf8(std::u16string_view t) { return *encode_utf16(t, 0xFFFD); }

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view t) { return encode_utf16(t, std::nullopt); }

namespace {

// Decodes one code point at i; advances i. Returns nothing for invalid input
// (i then moves past one byte).
std::optional<std::uint32_t> decode_utf8(std::string_view t, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  std::size_t len;
  std::uint32_t cp;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + len > t.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded again as a
      // possible start.
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

void append_utf16(std::u16string& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    // The reverse of the pairing in encode_utf16: 0x1F600 leaves 0xF600, which splits into 0x3D
    // and 0x200, giving D83D DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view t) {
  std::u16string out;
  // Enough for the whole result, since no byte yields more than one unit: four bytes make at most
  // a pair.
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    auto cp = decode_utf8(t, i);
    if (!cp) return std::nullopt;
    append_utf16(out, *cp);
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view t) {
  std::u16string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) append_utf16(out, decode_utf8(t, i).value_or(0xFFFD));
  return out;
}

}  // namespace Brask::Platform
