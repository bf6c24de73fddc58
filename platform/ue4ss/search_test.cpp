#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/stand_in_fixture.h"
#include "testing/host/host_builder.h"

namespace RC::Unreal {
namespace {

using Brask::Testing::CannedGame;
using Brask::Testing::ClassBuilder;

class Search : public StandInTest {};

// Every object the array holds is found by the path GetPathName gives it,
// whatever mix of '.' and ':' that path has.
TEST_F(Search, EveryObjectIsFoundByItsOwnPath) {
  CannedGame game;
  game.spawn_player();
  game.make_montage(u"/Game/Anim/AM_Roll.AM_Roll");
  int checked = 0;
  UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
    const StringType path = o->GetPathName();
    EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str()), o) << std::string(path.begin(), path.end());
    ++checked;
    return LoopAction::Continue;
  });
  EXPECT_GT(checked, 50);
}

TEST_F(Search, SeparatorsMustBeTheOnesThePathUses) {
  UFunction* destroy = AActor::StaticClass()->FindFunction(FName(u"K2_DestroyActor"));
  ASSERT_NE(destroy, nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Engine.Actor:K2_DestroyActor"), destroy);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Engine.Actor.K2_DestroyActor"), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Engine:Actor:K2_DestroyActor"), nullptr);
  // Under a given outer the first step takes either separator.
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, AActor::StaticClass(), u"K2_DestroyActor"), destroy);
  for (const char16_t* bad : {u"", u".", u"/Script/Engine.", u"/Script/Engine..Actor", u"/Script/Engine.Actor:",
                              u"/NoSuchPackage.Actor", u"Actor"})
    EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, bad), nullptr);
}

TEST_F(Search, DefaultObjectIsMadeByALookupUnderItsOuter) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Lazy");
  UPackage* pkg = StandIn::GetPackage(u"/Script/Kvo");
  UObject* cdo = UObjectGlobals::StaticFindObject(nullptr, pkg, u"Default__Lazy");
  ASSERT_NE(cdo, nullptr);
  EXPECT_EQ(cdo, cls->GetClassDefaultObject());
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Script/Kvo:Default__Lazy"), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Default__Missing"), nullptr);
}

// A renamed object, and everything inside it, is found under the new path
// and no longer under the old one.
TEST_F(Search, RenamedObjectIsFoundUnderItsNewNameOnly) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Box");
  UPackage* pkg = StandIn::GetPackage(u"/Game/Boxes");
  UObject* box = StandIn::NewObject(cls, pkg, u"Old");
  UObject* inner = StandIn::NewObject(cls, box, u"Inner");
  UObject* other = StandIn::NewObject(cls, pkg, u"Other");
  StandIn::Rename(box, u"New");
  EXPECT_EQ(box->GetName(), u"New");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Boxes.New"), box);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Boxes.Old"), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Boxes.New:Inner"), inner);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Boxes.Old:Inner"), nullptr);
  EXPECT_EQ(inner->GetPathName(), u"/Game/Boxes.New:Inner");
  // The old name is free again; a taken one is refused and changes nothing.
  UObject* reused = StandIn::NewObject(cls, pkg, u"Old");
  EXPECT_NE(reused, box);
  EXPECT_THROW(StandIn::Rename(other, u"New"), std::logic_error);
  EXPECT_EQ(other->GetName(), u"Other");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"New"), box);
  StandIn::Rename(box, u"New");  // onto its own name
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"New"), box);
}

TEST_F(Search, CollectedObjectIsNoLongerFound) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Loose");
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Loose"), u"Gone");
  ASSERT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Loose.Gone"), o);
  StandIn::CollectGarbage();
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Loose.Gone"), nullptr);
  UObject* again = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Loose"), u"Gone");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Loose.Gone"), again);
}

// Names compare as the engine's names do: without regard to case, with the
// number after the last '_' part of the name (and a leading zero part of the
// text); each outer holds its own names.
TEST_F(Search, NamesMatchAsEngineNamesUnderTheirOwnOuter) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Crate");
  UPackage* left = StandIn::GetPackage(u"/Game/Left");
  UPackage* right = StandIn::GetPackage(u"/Game/Right");
  UObject* left_box = StandIn::NewObject(cls, left, u"Box");
  UObject* right_box = StandIn::NewObject(cls, right, u"Box");
  UObject* second = StandIn::NewObject(cls, left, u"Box_2");
  UObject* padded = StandIn::NewObject(cls, left, u"Box_02");
  UObject* inner = StandIn::NewObject(cls, left_box, u"Lid");
  const struct {
    UObject* outer;
    const char16_t* name;
    UObject* found;
  } cases[] = {
      {left, u"Box", left_box},
      {right, u"Box", right_box},
      {left, u"bOX", left_box},
      {nullptr, u"/game/LEFT.box", left_box},
      {nullptr, u"/Game/Right.Box", right_box},
      {left, u"Box_2", second},
      {left, u"BOX_2", second},
      {left, u"Box_02", padded},
      {left, u"Box_1", nullptr},
      {right, u"Box_2", nullptr},
      {nullptr, u"/Game/Left.Box_2", second},
      {nullptr, u"/Game/Left.Box:Lid", inner},
      {nullptr, u"/Game/Right.Box:Lid", nullptr},
      {nullptr, u"/Game/Left.Box.Lid", nullptr},
      {left, u"Box:Lid", inner},
      {left, u"Box.Lid", nullptr},
      {right, u"Box:Lid", nullptr},
      {left_box, u"lid", inner},
      {right_box, u"Lid", nullptr},
      {left, u"Lid", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, c.outer, c.name), c.found);
  }
}

// Renaming onto a sibling's name is refused whatever the case or the number
// spelling; the same name in another outer is free.
TEST_F(Search, RenameOntoATakenNameIsRefusedAsTheEngineComparesNames) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Tag");
  UPackage* pkg = StandIn::GetPackage(u"/Game/Tags");
  UObject* taken = StandIn::NewObject(cls, pkg, u"Taken_3");
  UObject* mover = StandIn::NewObject(cls, pkg, u"Mover");
  UObject* elsewhere = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Other"), u"Elsewhere");
  for (const char16_t* name : {u"Taken_3", u"TAKEN_3", u"taken_3"})
    EXPECT_THROW(StandIn::Rename(mover, name), std::logic_error);
  EXPECT_EQ(mover->GetName(), u"Mover");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Taken_3"), taken);
  StandIn::Rename(mover, u"Taken_03");  // another name: a leading zero is text
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Taken_03"), mover);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Mover"), nullptr);
  StandIn::Rename(elsewhere, u"Taken_3");
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, pkg, u"Taken_3"), taken);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Other.Taken_3"), elsewhere);
}

// A collected outer is freed memory: the engine's search compares outers by
// address, so it finds nothing under it, even once a new object has taken
// its path (unless the new one also took its memory).
TEST_F(Search, NothingIsFoundUnderACollectedOuter) {
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Shelf");
  UPackage* pkg = StandIn::GetPackage(u"/Game/Shelves");
  pkg->GetObjectItem()->SetRootSet();
  UObject* dead = StandIn::NewObject(cls, pkg, u"Shelf");
  StandIn::NewObject(cls, dead, u"Book");
  StandIn::CollectGarbage();
  ASSERT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Shelves.Shelf"), nullptr);
  UObject* shelf = StandIn::NewObject(cls, pkg, u"Shelf");
  UObject* book = StandIn::NewObject(cls, shelf, u"Book");
  ASSERT_NE(shelf, dead);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, dead, u"Book"), nullptr);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, shelf, u"Book"), book);
  EXPECT_EQ(UObjectGlobals::StaticFindObject(nullptr, nullptr, u"/Game/Shelves.Shelf:Book"), book);
}

// A name keeps its table entry and number for the life of the process.
TEST_F(Search, NumberedNamesInternOnce) {
  const FName numbered(u"Crate_12");
  EXPECT_EQ(numbered.GetNumber(), 13u);
  EXPECT_EQ(FName(u"Crate").GetComparisonIndex(), numbered.GetComparisonIndex());
  const uint32 size = FName::TableSize();
  EXPECT_EQ(FName(u"CRATE_12", FNAME_Find), numbered);
  EXPECT_NE(FName(u"Crate_012"), numbered);  // a leading zero is part of the text
  StandIn::Reset();
  EXPECT_EQ(FName(u"crate_12", FNAME_Find), numbered);
  EXPECT_EQ(FName::TableSize(), size + 1);  // only "Crate_012" was new
  EXPECT_EQ(numbered.ToString(), u"Crate_12");
}

// Only the outermost calls are kept, each with the block as the caller
// passed it; a native's own call is part of the outer one.
TEST_F(Search, RecordingKeepsOutermostCallsWithTheirBlocks) {
  using Brask::Testing::Call;
  using Brask::Testing::FunctionSpec;
  UClass* cls = ClassBuilder(u"/Script/Kvo", u"Rec")
                    .function(u"Inner", FunctionSpec().param<FIntProperty>(u"Value"), [](Call&) {})
                    .function(u"Outer", FunctionSpec().param<FIntProperty>(u"Value"), [](Call& c) {
                      UFunction* inner = c.context()->GetFunctionByNameInChain(u"Inner");
                      int32 block = 99;
                      c.context()->ProcessEvent(inner, &block);
                      c.set(u"Value", int32{5});
                    });
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/T"), u"Rec");
  UFunction* outer = cls->FindFunction(FName(u"Outer"));
  StandIn::RecordProcessEvents(true);
  int32 value = 7;
  o->ProcessEvent(outer, &value);
  o->ProcessEvent(outer, &value);
  StandIn::RecordProcessEvents(false);
  o->ProcessEvent(outer, &value);
  const auto& calls = StandIn::RecordedProcessEvents();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, o);
  EXPECT_EQ(calls[0].function, outer);
  ASSERT_EQ(calls[0].params.size(), 4u);
  int32 recorded = 0;
  std::memcpy(&recorded, calls[0].params.data(), 4);
  EXPECT_EQ(recorded, 7);
  StandIn::RecordProcessEvents(true);
  EXPECT_TRUE(StandIn::RecordedProcessEvents().empty());
  StandIn::RecordProcessEvents(false);
}

}  // namespace
}  // namespace RC::Unreal
