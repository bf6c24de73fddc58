/*
 * Checks the path functions mostly through tables of input and expected text, then the UTF
 * conversions against exact bytes. The path tables compare by way of the UTF-8 conversion so that
 * failures print readably, which makes those tests depend on utf16_to_utf8 as well. Single checks
 * after the tables cover prefix detection, case folding and malformed text.
 */
#include "platform/win32/win_path.h"

#include <gtest/gtest.h>

namespace Brask::Platform {
namespace {

// Lossy: two strings differing only in which lone surrogate they hold would compare equal here, so
// the surrogate tests do not use it.
std::string u8(std::u16string_view s) { return utf16_to_utf8(s); }

TEST(WinPath, LexicallyNormal) {
  struct Case {
    std::u16string in, out;
  };
  // The expected values pin down the trailing separator: "a/b/.." and "a/." keep one because they
  // name a directory, while "../" loses it. "a/b/../../.." uses up both names and leaves one "..".
  const Case cases[] = {
      {u"", u""},
      {u".", u"."},
      {u"./", u"."},
      {u"a/./b", u"a\\b"},
      {u"a//b///c", u"a\\b\\c"},
      {u"a/b/..", u"a\\"},
      {u"a/..", u"."},
      {u"a/b/../../..", u".."},
      {u"../", u".."},
      {u"../a/../..", u"..\\.."},
      {u"a/.", u"a\\"},
      {u"a/b/", u"a\\b\\"},
      {u"C:/x/../y", u"C:\\y"},
      {u"C:\\..\\..\\Windows", u"C:\\Windows"},
      {u"C:\\", u"C:\\"},
      {u"C:", u"C:"},
      {u"C:a\\..", u"C:"},
      {u"\\..\\a", u"\\a"},
      {u"//server/share/../x", u"\\\\server\\x"},
      {u"\\\\?\\C:\\a\\.\\b", u"\\\\?\\C:\\a\\b"},
      {u"Game\\Binaries\\..\\..\\..\\evil", u"..\\evil"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(lexically_normal(c.in)), u8(c.out)) << u8(c.in);
}

TEST(WinPath, RootsAndAbsoluteness) {
  struct Case {
    std::u16string path;
    std::u16string root;
    bool root_dir;
    bool absolute;
  };
  // The root name and the root directory vary independently: "C:x" has only the first, "\x" only
  // the second, and neither is absolute. "1:\x" shows that a digit is no drive.
  const Case cases[] = {
      {u"C:\\x", u"C:", true, true},
      {u"c:/x", u"c:", true, true},
      {u"C:x", u"C:", false, false},
      {u"C:", u"C:", false, false},
      {u"\\x", u"", true, false},
      {u"/x", u"", true, false},
      {u"x\\y", u"", false, false},
      {u"\\\\server\\share", u"\\\\server", true, true},
      {u"\\\\?\\C:\\x", u"\\\\?", true, true},
      {u"\\\\.\\pipe\\p", u"\\\\.", true, true},
      {u"1:\\x", u"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.path));
    EXPECT_EQ(u8(root_name(c.path)), u8(c.root));
    EXPECT_EQ(has_root_directory(c.path), c.root_dir);
    EXPECT_EQ(is_absolute_path(c.path), c.absolute);
  }
}

TEST(WinPath, StripExtendedPrefixComparesExactly) {
  struct Case {
    std::u16string in, out;
  };
  // A bare prefix strips to nothing, and the lower-case "unc" row loses just the four-character
  // prefix, because the server form did not match.
  const Case cases[] = {
      {u"\\\\?\\C:\\Games\\x.exe", u"C:\\Games\\x.exe"},
      {u"\\\\?\\UNC\\srv\\share\\f", u"\\\\srv\\share\\f"},
      {u"\\\\?\\unc\\srv\\f", u"unc\\srv\\f"},  // prefix is case-sensitive
      {u"\\\\?\\", u""},
      {u"\\\\?", u"\\\\?"},  // too short to be the prefix
      {u"//?/C:/x", u"//?/C:/x"},               // forward slashes are not the prefix
      {u"C:\\x", u"C:\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(strip_extended_prefix(c.in)), u8(c.out)) << u8(c.in);
  EXPECT_TRUE(has_extended_prefix(u"\\\\?\\C:\\"));
  EXPECT_FALSE(has_extended_prefix(u"\\\\.\\pipe\\x"));
}

TEST(WinPath, JoinParentFileName) {
  struct Join {
    std::u16string base, rel, out;
  };
  // The "C:" row is the one where no separator may be inserted; the row after it shows that an
  // empty rel leaves the base untouched.
  const Join joins[] = {
      {u"C:\\root", u"a\\b", u"C:\\root\\a\\b"},
      {u"C:\\root\\", u"a", u"C:\\root\\a"},
      {u"C:\\root", u"D:\\x", u"D:\\x"},
      {u"C:\\root", u"\\x", u"C:\\x"},
      {u"C:", u"x", u"C:x"},
      {u"C:\\root", u"", u"C:\\root"},
      {u"", u"x", u"x"},
  };
  for (const auto& c : joins) EXPECT_EQ(u8(join_path(c.base, c.rel)), u8(c.out)) << u8(c.base) << " + " << u8(c.rel);

  struct Split {
    std::u16string path, parent, name;
  };
  // Parent and name do not always add up to the path: "a/b/" has an empty name and its parent only
  // drops the separator, and the parent of "C:\" is itself.
  const Split splits[] = {
      {u"C:\\a\\b.txt", u"C:\\a", u"b.txt"},
      {u"C:\\a", u"C:\\", u"a"},
      {u"C:\\", u"C:\\", u""},
      {u"a/b/", u"a/b", u""},
      {u"name", u"", u"name"},
      {u"\\\\srv\\share", u"\\\\srv\\", u"share"},
      {u"C:x", u"C:", u"x"},
  };
  for (const auto& c : splits) {
    EXPECT_EQ(u8(parent_path(c.path)), u8(c.parent)) << u8(c.path);
    EXPECT_EQ(u8(file_name(c.path)), u8(c.name)) << u8(c.path);
  }
}

TEST(WinPath, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(ascii_iequal(u"C:\\Games\\KVO.EXE", u"c:\\games\\kvo.exe"));
  EXPECT_FALSE(ascii_iequal(u"\u00C4", u"\u00E4"));  // no Unicode folding
  EXPECT_FALSE(ascii_iequal(u"ab", u"abc"));
  EXPECT_TRUE(ascii_iequal(std::string_view("UE4SS.dll"), std::string_view("ue4ss.DLL")));
  // The slashes differ in direction as well as the letters in case, which ascii_iequal would
  // reject.
  EXPECT_TRUE(path_iequal(u"C:/A/b", u"c:\\a\\B"));
  EXPECT_FALSE(path_iequal(u"C:/A/b", u"c:\\a\\c"));
  EXPECT_EQ(u8(ascii_lower(u"AbC\u00C4")), u8(u"abc\u00C4"));
}

TEST(WinPath, Utf8RoundTripAndInvalidInput) {
  // Holds code points of one, two, three and four UTF-8 bytes, the last a surrogate pair in
  // UTF-16.
  const std::u16string text = u"Bra\u00DFk \u20AC \U0001F600";
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text)), text);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");  // lone surrogate
  // In order: a lead byte that is never valid, an overlong three-byte form, an encoded surrogate,
  // a sequence cut short, a byte that starts nothing, and 0x110000, one past the last code point.
  const std::string bad[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xE2\x82", "\xFF", "\xF4\x90\x80\x80"};
  for (const auto& b : bad) EXPECT_FALSE(utf8_to_utf16(b).has_value()) << testing::PrintToString(b);
  // The literal is split because a hex escape would take the following b as another digit.
  EXPECT_EQ(utf8_to_utf16_lossy("a\xFF" "b"), u"a\uFFFDb");
}

// ASCII runs narrow in bulk: each boundary with other code points keeps its bytes.
TEST(WinPath, Utf8OfAsciiRunsBetweenOtherCodePoints) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // The last row puts 0x7F next to 0x80, the two sides of the limit where a run ends and two-byte
  // output begins.
  const Case cases[] = {
      {u"", ""},
      {u"plain ascii", "plain ascii"},
      {u"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9"},
      {u"ab\U0001F600cd", "ab\xF0\x9F\x98\x80" "cd"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {std::u16string(u"x\u007F") + char16_t{0x80} + u"y", "x\x7F\xC2\x80y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.text), c.utf8);
    EXPECT_EQ(utf16_to_utf8_strict(c.text), c.utf8);
  }
  // A low surrogate with no high one before it, placed between two runs: the lossy form must
  // resume with "cd" after the replacement, and the strict form must give up the whole text.
  const std::u16string lone = std::u16string(u"ab") + char16_t{0xDC00} + u"cd";
  EXPECT_EQ(utf16_to_utf8(lone), "ab\xEF\xBF\xBD" "cd");
  EXPECT_FALSE(utf16_to_utf8_strict(lone).has_value());
}

}  // namespace
}  // namespace Brask::Platform
