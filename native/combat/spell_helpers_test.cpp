// The stage writer keeps an equal text and takes every other one whole.
#include <gtest/gtest.h>

#include <string>

#include "native/combat/spell_helpers.h"

namespace Brask {
namespace {

// Checks the stage writer and the literal compare through tables of small cases, each run on its
// own copy of a text. The first test passes a plain pointer, so the character walk is chosen. The
// second goes through lambdas, so the literal and string overloads are chosen. The last covers
// holds_literal, whose route depends on the literal's length.
TEST(SetStage, KeepsAnEqualTextAndTakesEveryOtherWhole) {
  struct Case {
    const char* what;
    RC::StringType before;
    const char16_t* text;
  };
  // Near misses aim at the two ends of the walk. With "inactive" held and "inactive-phase" given,
  // all 8 held characters match, but the new text goes on with '-', so it is written. With the 5
  // characters "ab\0cd" held and "ab" given, the walk stops at index 2, short of 5, and the stage
  // becomes the two-character text.
  const Case cases[] = {
      {"the same text", u"inactive-phase", u"inactive-phase"},
      {"both empty", u"", u""},
      {"a longer text that starts alike", u"inactive", u"inactive-phase"},
      {"a shorter text that starts alike", u"inactive-phase", u"inactive"},
      {"an empty text", u"inactive-phase", u""},
      {"a text into an empty stage", u"", u"returned-to-weapon-r-socket"},
      {"a text differing in its last character", u"spell-not-in-hanx", u"spell-not-in-hand"},
      {"a stage holding a zero inside", RC::StringType(u"ab\0cd", 5), u"ab"},
  };
  for (const Case& c : cases) {
    RC::StringType stage = c.before;
    stage.reserve(64);
    // Taken after the reserve, which may itself move the buffer.
    const char16_t* kept = stage.data();
    set_stage(stage, c.text);
    EXPECT_EQ(stage, RC::StringType(c.text)) << c.what;
    // Both sides are full strings here, so the case with a zero inside counts as different: 5
    // characters against 2.
    if (c.before == RC::StringType(c.text)) {
      EXPECT_EQ(stage.data(), kept) << c.what << ": left untouched";
    }
  }
}

// The literal and stage-text forms answer as the pointer form does: an
// equal text keeps the stage's buffer, any other is taken whole.
TEST(SetStage, LiteralsAndStageTextsAreComparedWhole) {
  struct Case {
    const char* what;
    RC::StringType before;
    // The text sits inside the lambda because a literal stored in the table as a pointer would
    // lose its array length and select the pointer overload.
    void (*write)(RC::StringType&);
    RC::StringType after;
  };
  const Case cases[] = {
      {"the same literal", u"inactive-phase", [](RC::StringType& s) { set_stage(s, u"inactive-phase"); },
       u"inactive-phase"},
      {"a literal of the same length", u"inactive-phasx", [](RC::StringType& s) { set_stage(s, u"inactive-phase"); },
       u"inactive-phase"},
      {"a longer literal", u"inactive", [](RC::StringType& s) { set_stage(s, u"inactive-phase"); }, u"inactive-phase"},
      {"a shorter literal", u"inactive-phase", [](RC::StringType& s) { set_stage(s, u"inactive"); }, u"inactive"},
      {"the empty literal", u"inactive", [](RC::StringType& s) { set_stage(s, u""); }, u""},
      {"an equal stage text", u"cleared", [](RC::StringType& s) { set_stage(s, RC::StringType(u"cleared")); },
       u"cleared"},
      {"another stage text", u"cleared", [](RC::StringType& s) { set_stage(s, RC::StringType(u"inactive")); },
       u"inactive"},
  };
  for (const Case& c : cases) {
    RC::StringType stage = c.before;
    stage.reserve(64);
    const char16_t* kept = stage.data();
    c.write(stage);
    EXPECT_EQ(stage, c.after) << c.what;
    if (c.before == c.after) {
      EXPECT_EQ(stage.data(), kept) << c.what << ": left untouched";
    }
  }
}

// The word-wise compare against a literal sees a one-character difference at
// the start, the middle and the end, at lengths below, at and past one word.
TEST(HoldsLiteral, SeesEveryOneCharacterDifferenceAtAnyLength) {
  // Lengths are picked by bytes, at 2 per character. 3 characters (6 bytes) take the character
  // loop; 4 make exactly one word; 6 (12 bytes) read words at 0 and 4, which overlap; 13 (26
  // bytes) read at 0, 8, 16 and 18; 31 (62 bytes) pass the four-word limit and go to same_text.
  // "hidde" and "hiddenx" fail on size alone.
  struct Case {
    const char16_t* text;
    // The literal's length is a template argument, so each length needs its own lambda.
    bool (*against)(const RC::StringType&);
    bool same;
  } cases[] = {
      {u"", [](const RC::StringType& t) { return holds_literal(t, u""); }, true},
      {u"x", [](const RC::StringType& t) { return holds_literal(t, u""); }, false},
      {u"abc", [](const RC::StringType& t) { return holds_literal(t, u"abc"); }, true},
      {u"abd", [](const RC::StringType& t) { return holds_literal(t, u"abc"); }, false},
      {u"abcd", [](const RC::StringType& t) { return holds_literal(t, u"abcd"); }, true},
      {u"abcD", [](const RC::StringType& t) { return holds_literal(t, u"abcd"); }, false},
      {u"hidden", [](const RC::StringType& t) { return holds_literal(t, u"hidden"); }, true},
      {u"Hidden", [](const RC::StringType& t) { return holds_literal(t, u"hidden"); }, false},
      {u"hiddeN", [](const RC::StringType& t) { return holds_literal(t, u"hidden"); }, false},
      {u"hidde", [](const RC::StringType& t) { return holds_literal(t, u"hidden"); }, false},
      {u"hiddenx", [](const RC::StringType& t) { return holds_literal(t, u"hidden"); }, false},
      {u"inactive-rest", [](const RC::StringType& t) { return holds_literal(t, u"inactive-rest"); }, true},
      {u"inactivE-rest", [](const RC::StringType& t) { return holds_literal(t, u"inactive-rest"); }, false},
      {u"inactive-resT", [](const RC::StringType& t) { return holds_literal(t, u"inactive-rest"); }, false},
      {u"abcdefgh", [](const RC::StringType& t) { return holds_literal(t, u"abcdefgh"); }, true},
      {u"abcdefgX", [](const RC::StringType& t) { return holds_literal(t, u"abcdefgh"); }, false},
      {u"abcdXfgh", [](const RC::StringType& t) { return holds_literal(t, u"abcdefgh"); }, false},
      {u"destroyed-no-presentation-owner",
       [](const RC::StringType& t) { return holds_literal(t, u"destroyed-no-presentation-owner"); }, true},
      {u"destroyed-no-presentation-ownex",
       [](const RC::StringType& t) { return holds_literal(t, u"destroyed-no-presentation-owner"); }, false},
  };
  // The table's texts are ASCII, so narrowing each character for the failure message loses
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(c.against(RC::StringType(c.text)), c.same) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

}  // namespace
}  // namespace Brask
