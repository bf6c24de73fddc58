// The passive trace and the store dump, their lines parsed as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

class MechanismTraceTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    configure();
    tick();
    FHitResult hit;
    player_.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  }
  WorldHost::Door place(const char16_t* name = u"Prison") {
    UClass* cls = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                             host_->door_actor);
    WorldHost::Door d = host_->spawn_door(game_->world, name, cls);
    FHitResult hit;
    d.actor->K2_SetActorLocation(FVector(200, 0, 0), false, hit, true);
    policy_->remember_usable_object(d.actor);
    return d;
  }
  // Doors named apart, one after another: Door_A, Door_B, ...
  WorldHost::Door place_next() {
    const std::u16string name = u"Door_" + std::u16string(1, static_cast<char16_t>(u'A' + placed_++));
    return place(name.c_str());
  }
  std::vector<nlohmann::json> lines(const char* file) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(out_.path / file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  static std::vector<nlohmann::json> traces(const std::vector<nlohmann::json>& all) {
    std::vector<nlohmann::json> out;
    for (const auto& j : all)
      if (j.contains("trace")) out.push_back(j);
    return out;
  }
  void trace(double advance_ms) {
    clock_.advance_ms(advance_ms);
    policy_->trace_passive_mechanisms(policy_now_ms(), player_.pawn);
  }
  int placed_ = 0;
  void dump(double advance_ms) {
    clock_.advance_ms(advance_ms);
    policy_->discover_mechanism_stores(policy_now_ms(), player_.pawn);
  }
};

TEST_F(MechanismTraceTest, ObjectGetsALineOnChangeAndOnceEveryFiveSecondsOtherwise) {
  WorldHost::Door d = place();
  trace(100);
  auto all = lines("mechanism-diagnostics.jsonl");
  auto t = traces(all);
  ASSERT_EQ(t.size(), 1U);
  EXPECT_EQ(t[0]["trace"], "mechanism-passive-v2");
  EXPECT_EQ(t[0]["changed"], true);
  EXPECT_EQ(t[0]["sampleGapMs"], 0);
  EXPECT_GT(t[0]["wallTimeUtcMs"].get<std::int64_t>(), 1'600'000'000'000LL);
  EXPECT_EQ(t[0]["observation"]["protected"], true);
  EXPECT_EQ(t[0]["observation"]["synchronized"], false);
  EXPECT_GE(t[0]["observation"]["parts"].size(), 5U);  // actor, components, item, extra data, anim
  EXPECT_GE(all.size() - t.size(), 5U);                 // one schema line per class
  trace(100);
  trace(4800);
  EXPECT_EQ(traces(lines("mechanism-diagnostics.jsonl")).size(), 1U);
  trace(100);  // 5000 ms after the last line
  t = traces(lines("mechanism-diagnostics.jsonl"));
  ASSERT_EQ(t.size(), 2U);
  EXPECT_EQ(t[1]["changed"], false);
  EXPECT_EQ(t[1]["sampleGapMs"], 100);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
  trace(100);
  t = traces(lines("mechanism-diagnostics.jsonl"));
  ASSERT_EQ(t.size(), 3U);
  EXPECT_EQ(t[2]["changed"], true);
  const std::size_t schemas = lines("mechanism-diagnostics.jsonl").size() - t.size();
  place(u"Second");
  trace(100);
  EXPECT_EQ(lines("mechanism-diagnostics.jsonl").size() - traces(lines("mechanism-diagnostics.jsonl")).size(),
            schemas);  // its classes' schemas are written already
}

// The five-second rewrite of an unchanged object repeats its last observation
// as it stands, and a value changed at the rewrite's own pass shows in it.
TEST_F(MechanismTraceTest, RewriteOfAnUnchangedObjectRepeatsItsObservationAndAChangeAtItShows) {
  WorldHost::Door d = place();
  trace(100);
  trace(5000);
  auto t = traces(lines("mechanism-diagnostics.jsonl"));
  ASSERT_EQ(t.size(), 2U);
  EXPECT_EQ(t[1]["changed"], false);
  EXPECT_EQ(t[1]["observation"], t[0]["observation"]);
  trace(5000);
  *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState") = 7;
  trace(5000);
  t = traces(lines("mechanism-diagnostics.jsonl"));
  ASSERT_EQ(t.size(), 4U);
  EXPECT_EQ(t[2]["observation"], t[0]["observation"]);
  EXPECT_EQ(t[3]["changed"], true);
  EXPECT_NE(t[3]["observation"], t[0]["observation"]);
  trace(5000);
  t = traces(lines("mechanism-diagnostics.jsonl"));
  ASSERT_EQ(t.size(), 5U);
  EXPECT_EQ(t[4]["changed"], false);
  EXPECT_EQ(t[4]["observation"], t[3]["observation"]);
}

// At the five-second rewrite the kept observation stands for the parts only
// while nothing it shows changed: a change made just before it, to any part,
// its names or the part list, gives a changed line with the new observation.
TEST_F(MechanismTraceTest, ChangeJustBeforeTheRewriteShowsInIt) {
  const auto mesh_of = [](WorldHost::Door& d) {
    return *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent");
  };
  struct Case {
    const char* what;
    std::function<void(WorldHost::Door&)> change;
  };
  const Case cases[] = {
      {"nothing", nullptr},
      {"renamed actor, the outer of its parts", [](WorldHost::Door& d) { StandIn::Rename(d.actor, u"Renamed"); }},
      {"structure field",
       [&](WorldHost::Door& d) {
         uint8& collision = *mesh_of(d)->GetValuePtrByPropertyNameInChain<uint8>(u"BodyInstance.CollisionEnabled");
         collision = static_cast<uint8>(collision == 0 ? 1 : 0);
       }},
      {"part dropped", [&](WorldHost::Door& d) {
         *d.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_SkeletalMeshComponent") = nullptr;
       }},
      {"part destroyed", [](WorldHost::Door& d) { StandIn::MarkAsGarbage(d.extra); }},
      {"structure type gone", [&](WorldHost::Door& d) {
         auto* p = CastField<FStructProperty>(mesh_of(d)->GetPropertyByNameInChain(u"BodyInstance"));
         StandIn::MarkAsGarbage(p->GetStruct());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = traces(lines("mechanism-diagnostics.jsonl")).size();
    WorldHost::Door d = place_next();
    ASSERT_NE(mesh_of(d), nullptr);
    trace(100);
    trace(4900);
    ASSERT_EQ(traces(lines("mechanism-diagnostics.jsonl")).size(), before + 1);
    if (c.change) c.change(d);
    trace(100);  // five seconds since the first line
    const auto t = traces(lines("mechanism-diagnostics.jsonl"));
    ASSERT_EQ(t.size(), before + 2);
    EXPECT_EQ(t.back()["changed"], c.change != nullptr);
    EXPECT_EQ(t.back()["observation"] != t[t.size() - 2]["observation"], c.change != nullptr);
    StandIn::DestroyActor(d.actor);
    trace(5000);
  }
}

// Between rewrites the observation is composed only when a traced value
// changed: each kind of value a part shows must still give a changed line at
// the next pass.
TEST_F(MechanismTraceTest, EveryKindOfTracedValueGivesAChangedLineAtTheNextPass) {
  struct Case {
    const char* what;
    void (*change)(WorldHost::Door&);
  };
  const Case cases[] = {
      {"int", [](WorldHost::Door& d) { *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_ForceState") = 7; }},
      {"bool",
       [](WorldHost::Door& d) {
         bool& usable = *d.component->GetValuePtrByPropertyNameInChain<bool>(u"m_CanBeUsed");
         usable = !usable;
       }},
      {"name",
       [](WorldHost::Door& d) {
         *d.extra->GetValuePtrByPropertyNameInChain<FName>(u"m_ConnectedTrigger") = FName(u"Trigger_Gate");
       }},
      {"name list", [](WorldHost::Door& d) { WorldHost::push_names(d.item, u"m_Keys", {u"Key_Rusty"}); }},
      {"renamed part", [](WorldHost::Door& d) { StandIn::Rename(d.anim, u"RenamedAnim"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = traces(lines("mechanism-diagnostics.jsonl")).size();
    WorldHost::Door d = place_next();
    trace(100);
    trace(100);
    ASSERT_EQ(traces(lines("mechanism-diagnostics.jsonl")).size(), before + 1);
    c.change(d);
    trace(100);
    const auto t = traces(lines("mechanism-diagnostics.jsonl"));
    ASSERT_EQ(t.size(), before + 2);
    EXPECT_EQ(t.back()["changed"], true);
    EXPECT_NE(t.back()["observation"], t[t.size() - 2]["observation"]);
    StandIn::DestroyActor(d.actor);
    trace(100);
  }
}

// A pass visits two objects a tick; the next pass waits for its end and its
// spacing. An object gone while it waits is skipped and leaves the list when
// the pass ends.
TEST_F(MechanismTraceTest, PassVisitsTwoObjectsATickAndTheNextWaitsForItsEnd) {
  for (const char16_t* name : {u"A", u"B", u"C", u"D"}) place(name);
  const std::uint64_t passes = policy_->diagnosticsPasses;
  struct Step {
    double advance_ms;
    std::size_t traced, left, usable;
    std::uint64_t passes;
  };
  const Step steps[] = {{100, 2, 2, 4, 1}, {16, 3, 0, 3, 1}, {16, 3, 0, 3, 1}, {68, 3, 1, 3, 2}};
  int at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(at++);
    if (at == 2) StandIn::DestroyActor(static_cast<AActor*>(policy_->diagnosticVisits.front().object));
    trace(s.advance_ms);
    EXPECT_EQ(traces(lines("mechanism-diagnostics.jsonl")).size(), s.traced);
    EXPECT_EQ(policy_->diagnosticVisits.size(), s.left);
    EXPECT_EQ(policy_->usableObjects.size(), s.usable);
    EXPECT_EQ(policy_->diagnosticsPasses, passes + s.passes);
  }
}

// The trace's pass runs in the tick it is due, beside the door-close visits of
// that tick: its lines carry that tick's time, and each pass ends in its tick.
TEST_F(MechanismTraceTest, DoorCloseVisitsInTheSameTickDoNotDelayTheTrace) {
  const WorldHost::Door a = place(u"DoorA");
  const WorldHost::Door b = place(u"DoorB");
  policy_->register_door_close_candidate(a.actor);
  policy_->register_door_close_candidate(b.actor);
  ASSERT_EQ(policy_->doorCloseRecords.size(), 2U);
  const std::uint64_t passes = policy_->diagnosticsPasses;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const DoorCloseRecord& r : policy_->doorCloseRecords) policy_->doorCloseVisits.push_back(r.doorRef);
    clock_.advance_ms(100);
    const auto now = static_cast<std::uint64_t>(policy_now_ms());
    tick();
    EXPECT_EQ(policy_->diagnosticsPasses, passes + round + 1);
    EXPECT_TRUE(policy_->diagnosticVisits.empty());
    if (round > 0) continue;  // unchanged objects are written again only after five seconds
    const auto t = traces(lines("mechanism-diagnostics.jsonl"));
    ASSERT_EQ(t.size(), 2U);
    EXPECT_EQ(t.back()["timeMs"], now);
  }
}

TEST_F(MechanismTraceTest, UnloadedObjectLeavesTheListAndNoFolderMeansNoTrace) {
  WorldHost::Door d = place();
  StandIn::DestroyActor(d.actor);
  trace(100);
  EXPECT_TRUE(policy_->usableObjects.empty());
  EXPECT_FALSE(std::filesystem::exists(out_.path / "mechanism-diagnostics.jsonl"));
  configure({}, false);
  tick();
  place(u"Other");
  trace(100);
  EXPECT_EQ(policy_->usableObjects.size(), 1U);  // not pruned either
  configure();
  tick();
  const auto size = std::filesystem::file_size(out_.path / "mechanism-diagnostics.jsonl");
  policy_->diagnosticLines = 4096;  // spent: nothing more for this policy
  place(u"Third");
  trace(5000);
  EXPECT_EQ(std::filesystem::file_size(out_.path / "mechanism-diagnostics.jsonl"), size);
}

TEST_F(MechanismTraceTest, StoreDumpCarriesItsSchemaOnceAndRewritesAnUnchangedStoreEveryFiveSeconds) {
  dump(300);
  dump(300);
  const auto audit = audit_lines();
  EXPECT_EQ(std::count(audit.begin(), audit.end(),
                       "mechanism-store-v1: no matching stores discovered; NOT an empty native state"),
            1);
  UObject* store = make(host_->interactive_subsystem, u"Interactive");
  policy_->register_mechanism_store(store, false);
  dump(300);
  auto l = lines("mechanism-stores.jsonl");
  ASSERT_EQ(l.size(), 1U);
  EXPECT_EQ(l[0]["trace"], "mechanism-store-v1");
  EXPECT_EQ(l[0]["kind"], 0);
  EXPECT_EQ(l[0]["pageSequence"], 0);
  EXPECT_EQ(l[0]["limited"], false);
  EXPECT_TRUE(l[0]["values"].is_object());
  EXPECT_TRUE(l[0]["triggerConfig"].is_null());
  EXPECT_EQ(l[0]["schema"]["kind"], "schema");
  dump(300);
  EXPECT_EQ(lines("mechanism-stores.jsonl").size(), 1U);  // unchanged
  dump(5000);
  l = lines("mechanism-stores.jsonl");
  ASSERT_EQ(l.size(), 2U);
  EXPECT_FALSE(l[1].contains("schema"));
  EXPECT_EQ(l[1]["pageSequence"], 2);
}

// One store dump reads 1,024 values at most: sixteen arrays of 64 numbers beside
// the empty saved-data map are 1,041 values, and the dump stops at the 1,024th.
TEST_F(MechanismTraceTest, StoreDumpReadsAtMostOneThousandAndTwentyFourValues) {
  const char16_t* arrays[] = {u"m_SavedDoorsMessagesName", u"m_DoorsOpen", u"m_DoorsClosed", u"m_BoolData",
                              u"m_IntData", u"TagName", u"m_Verb", u"m_ConnectedTrigger", u"m_Event", u"m_Magnitude",
                              u"m_Saved", u"m_IsPlayer", u"m_UserCharacter", u"m_UserName", u"m_UniqueName",
                              u"m_WinchState"};
  ClassBuilder b(u"/Script/Kvo", u"WideInteractiveSubsystem", host_->interactive_subsystem);
  for (const char16_t* a : arrays) b.array(a, StandIn::MakeProperty(FIntProperty::StaticClass(), u"Inner"));
  UClass* cls = b;
  UObject* store = make(cls, u"Interactive");
  for (const char16_t* a : arrays) {
    auto* p = CastField<FArrayProperty>(store->GetPropertyByNameInChain(a));
    auto* data = static_cast<FScriptArray*>(p->ContainerPtrToValuePtr(store));
    for (int i = 0; i < 64; ++i) p->AddValue(data);
  }
  policy_->register_mechanism_store(store, false);
  dump(300);
  const auto l = lines("mechanism-stores.jsonl");
  ASSERT_EQ(l.size(), 1U);
  EXPECT_EQ(l[0]["limited"], true);
  // A value read is a field's array or map, or a number in one; a field past the budget reads none.
  std::size_t read = 0;
  for (const auto& [name, value] : l[0]["values"].items()) {
    if (!value.contains("entries")) continue;
    ++read;
    for (const auto& e : value["entries"]) read += e.is_number() ? 1 : 0;
  }
  EXPECT_EQ(read, 1024U);
}

// A line that fills the file to 16 MiB exactly is written, and then the dump
// rests; one that would take the file a byte past stops it for good.
TEST_F(MechanismTraceTest, StoreDumpStopsForGoodBeforeTheFileReachesSixteenMebibytes) {
  const auto path = out_.path / "mechanism-stores.jsonl";
  clock_.advance_ms(10000);  // every line's time of five digits
  UObject* store = make(host_->interactive_subsystem, u"Interactive");
  policy_->register_mechanism_store(store, false);
  dump(300);
  const std::uint64_t line = std::filesystem::file_size(path);  // the first line of a world, with its schema
  const struct {
    const char* what;
    std::uint64_t start;
    bool written;
  } cases[] = {
      {"a line that fills the file exactly", 16'777'216 - line, true},
      {"a line a byte too long for it", 16'777'216 - line + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::resize_file(path, c.start);
    configure();  // the size is read once per world
    tick();
    policy_->register_mechanism_store(store, false);
    dump(300);
    EXPECT_EQ(std::filesystem::file_size(path), c.written ? 16'777'216U : c.start);
    EXPECT_EQ(policy_->storeLinesWritten, c.written ? 1U : 512U);
    dump(5000);
    EXPECT_EQ(std::filesystem::file_size(path), c.written ? 16'777'216U : c.start) << "nothing more";
  }
  // Read once per world: a file emptied by someone else meanwhile leaves the
  // dump counting on from the size it read, a byte short of the limit.
  std::filesystem::resize_file(path, 16'777'216 - line - 1);
  configure();
  tick();
  policy_->register_mechanism_store(store, false);
  dump(300);
  ASSERT_EQ(std::filesystem::file_size(path), 16'777'215U);
  std::filesystem::resize_file(path, 0);
  dump(5000);
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
  EXPECT_EQ(policy_->storeLinesWritten, 512U);
}

// A store line of 262,144 bytes with its line end is written; one byte more
// stops the dump for good.
TEST_F(MechanismTraceTest, StoreLineOfTheMostBytesIsWrittenAndOneMoreStopsTheDump) {
  const auto path = out_.path / "mechanism-stores.jsonl";
  clock_.advance_ms(10000);  // every line's time of five digits
  const char16_t* arrays[] = {u"m_DoorsOpen", u"m_DoorsClosed", u"m_SavedDoorsMessagesName"};
  ClassBuilder b(u"/Script/Kvo", u"LongInteractiveSubsystem", host_->interactive_subsystem);
  for (const char16_t* a : arrays) b.array(a, StandIn::MakeProperty(FNameProperty::StaticClass(), u"Inner"));
  UClass* cls = b;
  UObject* store = make(cls, u"Interactive");
  std::vector<FName*> entries;
  for (const char16_t* a : arrays) {
    auto* p = CastField<FArrayProperty>(store->GetPropertyByNameInChain(a));
    auto* data = static_cast<FScriptArray*>(p->ContainerPtrToValuePtr(store));
    for (int i = 0; i < 64; ++i) p->AddValue(data);
    for (int i = 0; i < 64; ++i) entries.push_back(static_cast<FName*>(data->GetData()) + i);
  }
  for (FName* e : entries) *e = FName(u"x");
  policy_->register_mechanism_store(store, false);
  dump(300);  // the line with the schema
  std::uint64_t size = std::filesystem::file_size(path);
  dump(5000);  // unchanged, rewritten
  const std::uint64_t short_line = std::filesystem::file_size(path) - size;
  // Entries grown from one byte to 1,500 (500 three-byte characters) and one
  // to the rest make the line 262,144 bytes.
  std::uint64_t more = 262'144 - short_line;
  std::size_t last = 0;
  for (; last < entries.size() && more >= 1499; ++last, more -= 1499)
    *entries[last] = FName(std::u16string(500, u'\u4E00').c_str());
  ASSERT_LT(last, entries.size());
  std::u16string rest(static_cast<std::size_t>((more + 1) / 3), u'\u4E00');
  rest.append(static_cast<std::size_t>((more + 1) % 3), u'a');
  *entries[last] = FName(rest.c_str());
  size = std::filesystem::file_size(path);
  dump(300);
  ASSERT_EQ(std::filesystem::file_size(path) - size, 262'144U);
  EXPECT_EQ(policy_->storeLinesWritten, 3U);
  *entries[last] = FName((rest + u"a").c_str());
  size = std::filesystem::file_size(path);
  dump(300);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(policy_->storeLinesWritten, 512U);
  dump(5000);
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

}  // namespace
}  // namespace Brask::Testing
