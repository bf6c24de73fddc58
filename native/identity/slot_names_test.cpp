/*
 * Checks the text side of slot naming with literal strings, so no engine object is needed. Names
 * go through tokenize_name first, whose tokens must be non-empty, lower-cased and free of
 * surrogates, and then through classify_name and is_generic_slot_name, which build on those
 * tokens. material_short_name is checked separately as a plain cut of the string. The expected
 * flags depend on the keyword tables, so a change there may need new rows here.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "native/identity/customization.h"

namespace Brask {
namespace {

TEST(SlotNames, TokenizesOnNonAlphanumericUnits) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(tokenize_name(u"MI_Head_01"), (std::vector<std::u16string>{u"mi", u"head", u"01"}));
  EXPECT_EQ(tokenize_name(u"__"), std::vector<std::u16string>{});
  // A lone surrogate half separates; a non-ASCII letter is lower-cased and kept.
  const std::u16string odd{u'A', 0xD800, u'B', u' ', 0x00C4, u'x', u'\0', u'c'};
  EXPECT_EQ(tokenize_name(odd), (std::vector<std::u16string>{u"a", u"b", std::u16string{0x00E4, u'x'}, u"c"}));
}

// Hostile engine text: long runs of lone surrogate halves, reversed pairs,
// NULs, letters outside the BMP and units with no lower case.
TEST(SlotNames, HostileUnitsGiveOnlyLowerCaseAlphanumericTokens) {
  // Six hundred separators surround one word, so a tokenizer that emitted a token per separator
  // would fail the checks below.
  std::u16string long_text(300, char16_t{0xDC00});
  long_text += u"Head";
  long_text.append(300, u'\0');
  const std::u16string cases[] = {
      long_text,
      std::u16string{0xDC00, 0xD800, u'E', u'y', u'e'},
      std::u16string{0xD83D, 0xDE00, u'F', u'a', u'c', u'e'},  // an emoji pair
      std::u16string{0xFF28, 0xFF25, 0xFF21, 0xFF24},          // full-width letters
      std::u16string{0x212A, 0x0130, 0x01C5, 0xFFFF, 0xFFFE},
      std::u16string(1, u'\0'),
      std::u16string{},
  };
  for (const std::u16string& text : cases) {
    for (const std::u16string& token : tokenize_name(text)) {
      ASSERT_FALSE(token.empty());
      for (const char16_t c : token) {
        EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF);
        EXPECT_FALSE(c >= u'A' && c <= u'Z');
        // Restricts only ASCII units; letters beyond ASCII may appear in tokens.
        EXPECT_FALSE(c < 128 && !((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')));
      }
    }
    (void)classify_name(text);
    (void)is_generic_slot_name(text);
    const std::u16string short_name = material_short_name(text);
    EXPECT_LE(short_name.size(), text.size());
  }
  EXPECT_EQ(tokenize_name(long_text), std::vector<std::u16string>{u"head"});
  EXPECT_EQ(classify_name(long_text).head_or_face, 1);
  // Full-width letters are letters but not the keyword.
  EXPECT_EQ(classify_name(cases[3]).head_region, 0);
}

TEST(SlotNames, ProcessLocaleDoesNotChangeTokens) {
  const std::u16string name{u'K', 0x00D6, u'p', u'f'};
  const auto before = tokenize_name(name);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(tokenize_name(name), before);
  // Equality before and after would also hold if the umlaut split the name both times, so the
  // exact token is checked as well.
  EXPECT_EQ(before, (std::vector<std::u16string>{std::u16string{u'k', 0x00F6, u'p', u'f'}}));
}

// The flags follow the order in which the loop compares them, with 1 for set.
struct NameCase {
  const char16_t* name;
  std::uint8_t head_region, head_or_face, covering, conflict;
};

TEST(SlotNames, ClassifiesByKeywordLists) {
  // Several rows guard the exact words: "Army", "Bodysuit" and "Legs" only begin with "arm",
  // "body" and "leg", so they set nothing. "Ponytail" is zero because classify_name reads kListA,
  // not kListB.
  const NameCase cases[] = {
      {u"MI_Head_01", 1, 1, 0, 0}, {u"Body_Armor", 0, 0, 1, 0}, {u"HeadGear", 1, 1, 1, 1},
      {u"SK_Hair", 1, 0, 0, 0},    {u"Army", 0, 0, 0, 0},       {u"Arm", 0, 0, 1, 0},
      {u"Bodysuit", 0, 0, 0, 0},   {u"Face_Eyelash", 1, 1, 0, 0}, {u"Ponytail", 0, 0, 0, 0},
      {u"Legs", 0, 0, 0, 0},       {u"Leg", 0, 0, 1, 0},        {u"Gloves", 0, 0, 1, 0},
      // Brows, lashes and the like are of the head but not its face.
      {u"SK_Brow", 1, 0, 0, 0},    {u"Lash_L", 1, 0, 0, 0},     {u"Eye_R", 1, 0, 0, 0},
  };
  for (const NameCase& c : cases) {
    const NameClass k = classify_name(c.name);
    // The name is narrowed to char for the failure message, which suits these ASCII names.
    EXPECT_EQ(k.head_region, c.head_region) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(k.head_or_face, c.head_or_face);
    EXPECT_EQ(k.covering, c.covering);
    EXPECT_EQ(k.conflict, c.conflict);
  }
}

TEST(SlotNames, GenericNamesAndShortNames) {
  EXPECT_TRUE(is_generic_slot_name(u"Material_3"));
  EXPECT_TRUE(is_generic_slot_name(u""));
  EXPECT_TRUE(is_generic_slot_name(u"MI Slot 12 default"));
  // A longer word that merely begins with "material" is not generic.
  EXPECT_FALSE(is_generic_slot_name(u"Materials"));
  EXPECT_FALSE(is_generic_slot_name(u"Skin_0"));
  // The last separator is the dot, so the class name, the folders and the first copy of the name
  // all go.
  EXPECT_EQ(material_short_name(u"MaterialInstanceConstant /Game/Chars/MI_Face_Skin.MI_Face_Skin"), u"MI_Face_Skin");
  EXPECT_EQ(material_short_name(u"Plain"), u"Plain");
  EXPECT_EQ(material_short_name(u"Outer:Inner"), u"Inner");
  // The cut falls on the last character, where substr at the string's length gives an empty
  // result.
  EXPECT_EQ(material_short_name(u"ends/"), u"");
}

}  // namespace
}  // namespace Brask
