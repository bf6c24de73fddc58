// The stage writer keeps an equal text and takes every other one whole.
#include <gtest/gtest.h>

#include <string>

#include "native/combat/spell_helpers.h"

namespace Brask {
namespace {

TEST(SetStage, KeepsAnEqualTextAndTakesEveryOtherWhole) {
  struct Case {
    const char* what;
    RC::StringType before;
    const char16_t* text;
  };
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
    const char16_t* kept = stage.data();
    set_stage(stage, c.text);
    EXPECT_EQ(stage, RC::StringType(c.text)) << c.what;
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

}  // namespace
}  // namespace Brask
