// The ranged animation cache must refuse an entry whose object was collected,
// replaced in the same memory, or is not the row's asset.
#include <gtest/gtest.h>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/animation_records.h"
#include "native/combat/remote_ranged_records.h"
#include "native/engine/engine_test_fixture.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// The row index and the package path below must name the same catalog entry, because the checks
// compare an object's full name with the path stored in that row.
constexpr std::size_t kRelaxMovingRow = 3;
constexpr const char16_t* kRelaxMovingPackage =
    u"/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Idles/A_Man_Bow_N_Relax_Moving";

class RangedAnimationCacheTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    sequence_ = Testing::ClassBuilder(u"/Script/Engine", u"AnimSequence", UObject::StaticClass());
  }
  void TearDown() override {
    // One test switches memory reuse on. Switching it off here, and not at the end of that test,
    // also covers a run that stops early, so later tests do not inherit it.
    StandIn::ReuseCollectedMemory(false);
    EngineTest::TearDown();
  }
  UObject* make_sequence(const char16_t* package, const char16_t* name) {
    UObject* o = StandIn::NewObject(sequence_, StandIn::GetPackage(package), name, RF_Public);
    // Rooting keeps the object through a collection until a test clears the flag itself, so
    // objects go stale just where a test wants it.
    o->GetObjectItem()->SetRootSet();
    return o;
  }
  UClass* sequence_ = nullptr;
};

TEST_F(RangedAnimationCacheTest, AcceptsTheRowsAssetWhateverTheLetterCase) {
  // The package is all lower case and the name all upper case. The match must hold because both
  // sides are lowered before they are compared.
  UObject* o = make_sequence(u"/game/animlibrary/humanoid/man/items/bow/movement/grounded/n/idles/a_man_bow_n_relax_moving",
                             u"A_MAN_BOW_N_RELAX_MOVING");
  const WeakObjectHandle h = to_weak_object_handle(o);
  const std::uint32_t id = ranged_animation_id(kRelaxMovingRow);
  EXPECT_TRUE(is_ranged_animation_asset(o, kRelaxMovingRow));
  EXPECT_EQ(resolve_cached_ranged_animation(o, id, h, kRelaxMovingRow), o);
  EXPECT_EQ(describe_cached_ranged_animation(o, h, kRelaxMovingRow), o->GetFullName());
}

TEST_F(RangedAnimationCacheTest, RefusesAnEntryThatIsNotExactlyTheRowsAsset) {
  UObject* o = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Moving");
  const WeakObjectHandle h = to_weak_object_handle(o);
  const std::uint32_t id = ranged_animation_id(kRelaxMovingRow);
  struct Case {
    const char* what;
    std::uint32_t id;
    WeakObjectHandle handle;
    std::size_t row;
  };
  // The second case passes the id check, since id and row are both 2, and is refused by the asset
  // name. The others fail earlier, on the id, the zero handle or the row bound.
  const Case cases[] = {
      {"another row's id", ranged_animation_id(2), h, kRelaxMovingRow},
      {"checked against another row", ranged_animation_id(2), h, 2},
      {"no handle", id, 0, kRelaxMovingRow},
      {"a row past the table", id, h, RangedAnimationCache::kRows},
  };
  for (const Case& tc : cases) EXPECT_EQ(resolve_cached_ranged_animation(o, tc.id, tc.handle, tc.row), nullptr) << tc.what;
  // This object is live and in the same package, but the handle resolves to the first object, so
  // the identity comparison refuses it before any name is read.
  UObject* other = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Idle");
  EXPECT_EQ(resolve_cached_ranged_animation(other, id, h, kRelaxMovingRow), nullptr) << "handle of another object";
  EXPECT_FALSE(is_ranged_animation_asset(other, kRelaxMovingRow));
  EXPECT_FALSE(is_ranged_animation_asset(nullptr, kRelaxMovingRow)) << "no object";
  EXPECT_FALSE(is_ranged_animation_asset(o, RangedAnimationCache::kRows)) << "a row past the table";
}

TEST_F(RangedAnimationCacheTest, ACollectedOrReplacedAnimationIsStale) {
  // With reuse on, a new object may get the old address. Comparing pointers alone could then
  // accept a stale entry, so the handle has to tell the two apart.
  StandIn::ReuseCollectedMemory(true);
  UObject* o = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Moving");
  const WeakObjectHandle h = to_weak_object_handle(o);
  const std::uint32_t id = ranged_animation_id(kRelaxMovingRow);
  // The root flag must go first, or the collection would keep the object and the entry would still
  // be valid.
  o->GetObjectItem()->ClearRootSet();
  StandIn::CollectGarbage();
  // The pointer now dangles. The call may still take it, because the handle is resolved and
  // compared before the object itself is looked at.
  EXPECT_EQ(resolve_cached_ranged_animation(o, id, h, kRelaxMovingRow), nullptr);
  // The same path loaded again may land in the same memory; the old handle must not name it.
  UObject* again = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Moving");
  EXPECT_EQ(resolve_cached_ranged_animation(again, id, h, kRelaxMovingRow), nullptr);
  // A non-zero handle that fails the check reads as stale, while a zero handle reads as null, so a
  // log can tell a lost animation from one that was never stored.
  EXPECT_EQ(describe_cached_ranged_animation(again, h, kRelaxMovingRow), u"stale-uobject-handle");
  EXPECT_EQ(describe_cached_ranged_animation(nullptr, 0, kRelaxMovingRow), u"null");
  // The same object passes with its own handle, which shows that the old handle caused the
  // refusals above.
  EXPECT_EQ(resolve_cached_ranged_animation(again, id, to_weak_object_handle(again), kRelaxMovingRow), again);
}

// The kept full name holds while the object and the names along its outer
// chain stay; a rename, another object or a renamed package is described anew
// at the next call.
TEST_F(RangedAnimationCacheTest, AKeptFullNameIsMadeAgainWhenItsObjectOrANameOnItsChainChanges) {
  UObject* o = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Moving");
  UObject* other = make_sequence(kRelaxMovingPackage, u"A_Man_Bow_N_Relax_Idle");
  FullNameMemo memo;
  EXPECT_EQ(describe_object_full_name(o, to_weak_object_handle(o), memo), o->GetFullName());
  // The marker differs from any real full name here, so getting it back proves that the memo
  // answered without building the name again.
  memo.text = u"kept";
  EXPECT_EQ(describe_object_full_name(o, to_weak_object_handle(o), memo), u"kept") << "nothing changed";
  struct Case {
    const char* what;
    void (*change)(UObject* o);
    bool other_object;
  };
  const Case cases[] = {
      {"the object renamed", [](UObject* x) { StandIn::Rename(x, u"A_Man_Bow_N_Relax_Moving_Renamed"); }, false},
      {"its package renamed", [](UObject* x) { StandIn::Rename(x->GetOuterPrivate(), u"A_Man_Bow_Moved"); }, false},
      {"another object's handle", [](UObject*) {}, true},
  };
  // The changes add up: the package is renamed after the object already was. Each round plants the
  // marker twice, first to show that the change forces a new name, then to show that the new name
  // is kept.
  for (const Case& tc : cases) {
    UObject* target = tc.other_object ? other : o;
    tc.change(o);
    memo.text = u"kept";
    EXPECT_EQ(describe_object_full_name(target, to_weak_object_handle(target), memo), target->GetFullName()) << tc.what;
    memo.text = u"kept";
    EXPECT_EQ(describe_object_full_name(target, to_weak_object_handle(target), memo), u"kept") << tc.what << ", then kept";
  }
  EXPECT_EQ(describe_object_full_name(nullptr, 0, memo), u"null");
}

}  // namespace
}  // namespace Brask
