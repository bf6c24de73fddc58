/*
 * Pins down when a RevisedText takes a new revision and when it keeps the old one. Readers skip
 * unchanged text by comparing revisions, so a change that kept its number would go unseen, while a
 * needless new number only costs another look. The cases cover assignment from each source type,
 * copies, moves and resets of an enclosing struct.
 */
#include "native/engine/revised_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace Brask {
namespace {

// Has only implicit copy and move operations, so it shows how the text behaves as a member of a
// larger struct.
struct Holder {
  RevisedText stage{u"idle"};
};

TEST(RevisedText, TheRevisionMovesExactlyWhenTheCharactersChange) {
  RevisedText t{u"waiting"};
  const std::uint64_t first = t.revision();
  EXPECT_NE(first, 0U);
  // The same characters from every kind of source keep the revision.
  t = u"waiting";
  t = RC::StringType(u"waiting");
  t = RC::StringViewType(u"waiting");
  // The temporary has a revision of its own, but assignment compares characters and does not take
  // over the source's number.
  t = RevisedText{u"waiting"};
  EXPECT_EQ(t.revision(), first);
  EXPECT_EQ(t, u"waiting");

  struct Row {
    const char* what;
    void (*change)(RevisedText&);
    const char16_t* after;
  };
  // "waitinG" differs from "waiting" in its last letter only, so comparing lengths alone would
  // miss that change.
  const Row rows[] = {
      {"other text", [](RevisedText& x) { x = u"shown"; }, u"shown"},
      {"same length", [](RevisedText& x) { x = u"waitinG"; }, u"waitinG"},
      {"cleared", [](RevisedText& x) { x.clear(); }, u""},
      {"copied from another", [](RevisedText& x) { x = RevisedText{u"other"}; }, u"other"},
      {"from a string", [](RevisedText& x) { x = RC::StringType(u"longer than the inline buffer"); },
       u"longer than the inline buffer"},
  };
  for (const Row& row : rows) {
    RevisedText x{u"waiting"};
    const std::uint64_t before = x.revision();
    row.change(x);
    EXPECT_NE(x.revision(), before) << row.what;
    EXPECT_NE(x.revision(), 0U) << row.what;
    EXPECT_EQ(x, row.after) << row.what;
  }
}

TEST(RevisedText, ChangedAndChangedBackIsANewRevisionOverTheSameText) {
  RevisedText t{u"a-stage"};
  const std::uint64_t first = t.revision();
  t = u"b-stage";
  t = u"a-stage";
  // A reader comparing by revision looks at the text again and finds it equal.
  EXPECT_NE(t.revision(), first);
  EXPECT_EQ(t, u"a-stage");
}

TEST(RevisedText, NoTwoTextsShareARevisionThroughCopiesOrResets) {
  Holder a;
  Holder b = a;  // a copy is another text
  EXPECT_NE(a.stage.revision(), b.stage.revision());
  EXPECT_EQ(b.stage, u"idle");
  // RevisedText declares a copy constructor and no move constructor, so this move copies the text
  // and takes a fresh revision.
  Holder moved = std::move(b);
  EXPECT_NE(moved.stage.revision(), b.stage.revision());
  // Resetting a group to its defaults is a change only when the text moves.
  a.stage = u"shown";
  const std::uint64_t shown = a.stage.revision();
  a = Holder{};
  EXPECT_NE(a.stage.revision(), shown);
  EXPECT_EQ(a.stage, u"idle");
  const std::uint64_t idle = a.stage.revision();
  // The text is already "idle", so this second reset assigns equal characters and the revision
  // stays.
  a = Holder{};
  EXPECT_EQ(a.stage.revision(), idle);
}

TEST(RevisedText, ReadsAsItsText) {
  const RevisedText t{u"stage"};
  EXPECT_EQ(RC::StringViewType(t), u"stage");
  EXPECT_EQ(t.str(), RC::StringType(u"stage"));
  EXPECT_EQ(RC::StringType(u"at ") + t, u"at stage");
  EXPECT_EQ(t + u"!", u"stage!");
  EXPECT_FALSE(t.empty());
  EXPECT_TRUE(RevisedText{}.empty());
}

}  // namespace
}  // namespace Brask
