// The lazily made slot table: reads see the defaults without making it, the
// first write access makes it, and copies carry what was made (or nothing).
#include "native/core/lazy_array.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Brask {
namespace {

struct Slot {
  int id = 0;
  int seven = 7;
  std::u16string text = u"empty";
};

TEST(LazyArray, ReadsSeeDefaultsWithoutMakingAndAWriteMakesIt) {
  LazyArray<Slot, 4> table;
  const auto& view = std::as_const(table);
  EXPECT_EQ(view[3].seven, 7);
  EXPECT_EQ(view[0].text, u"empty");
  int ids = 0;
  for (const Slot& s : view) ids += s.id;
  EXPECT_EQ(ids, 0);
  EXPECT_EQ(view.end() - view.begin(), 4);
  EXPECT_FALSE(table.made());
  table[2].id = 5;
  EXPECT_TRUE(table.made());
  EXPECT_EQ(view[2].id, 5);
  EXPECT_EQ(view[1].seven, 7);
}

TEST(LazyArray, CopiesCarryWhatWasMadeAndMovesHandItOver) {
  LazyArray<Slot, 4> made;
  made[1].id = 9;
  const LazyArray<Slot, 4> unmade;
  struct Case {
    const char* name;
    const LazyArray<Slot, 4>& source;
    bool made;
    int id;
  } cases[] = {{"made", made, true, 9}, {"unmade", unmade, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LazyArray<Slot, 4> constructed(c.source);
    LazyArray<Slot, 4> assigned;
    assigned[0].id = 3;  // replaced by the assignment
    assigned = c.source;
    const LazyArray<Slot, 4>& assigned_view = assigned;
    EXPECT_EQ(constructed.made(), c.made);
    EXPECT_TRUE(assigned.made()) << "made slots are assigned in place";
    for (const LazyArray<Slot, 4>* copy : {&constructed, &assigned_view}) {
      EXPECT_EQ((*copy)[1].id, c.id);
      EXPECT_EQ((*copy)[0].id, 0);
    }
  }
  LazyArray<Slot, 4> copy(made);
  copy[1].id = 4;
  EXPECT_EQ(std::as_const(made)[1].id, 9) << "a copy owns its own slots";
  copy = copy;
  EXPECT_EQ(std::as_const(copy)[1].id, 4);
  LazyArray<Slot, 4> moved(std::move(copy));
  EXPECT_EQ(std::as_const(moved)[1].id, 4);
}

// References held across a write and an assignment: one into made slots
// stays good (ASan would see a freed table), a const one taken before the
// first write stays on the shared defaults, which no write reaches.
TEST(LazyArray, ReferencesHeldAcrossTheFirstWriteAndAnAssignment) {
  LazyArray<Slot, 4> fresh;
  const Slot& before = std::as_const(fresh)[0];
  fresh[0].id = 5;
  fresh[0].text = u"written";
  EXPECT_EQ(before.id, 0);
  EXPECT_EQ(before.text, u"empty");
  EXPECT_EQ(std::as_const(fresh)[0].id, 5);
  const LazyArray<Slot, 4> never;
  EXPECT_EQ(never[0].id, 0) << "a write never reaches the defaults";
  EXPECT_EQ(never[0].text, u"empty");

  Slot& held = fresh[1];
  LazyArray<Slot, 4> source;
  source[1].id = 8;
  fresh = source;
  EXPECT_EQ(held.id, 8);
  fresh = never;
  EXPECT_EQ(held.id, 0);
  EXPECT_EQ(held.text, u"empty");
  held.id = 3;
  EXPECT_EQ(std::as_const(fresh)[1].id, 3);
  EXPECT_EQ(never[1].id, 0);
}

}  // namespace
}  // namespace Brask
