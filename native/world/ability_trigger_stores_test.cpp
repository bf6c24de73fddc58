// The gameplay ability triggers among the local player's ability entries: found
// through the mod's tick and registered as stores, a bounded slice of the entry
// list a pass with the cursor carried on, and one diagnostic line per reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/world/world_test_fixture.h"
#include "platform/win32/process.h"
#include "testing/host/consumables/consumables_host.h"

namespace Brask::Testing {
namespace {

// Splits on CRLF. Text after the last CRLF is kept as a line of its own, while a file that ends in
// CRLF gives no empty line at the end, so back() is the last line written.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  const std::string all = Platform::read_text_file(file).value;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Compares whole lines, so a longer line that merely contains the text does not count.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Narrows code unit by code unit, which is right for the ASCII names used here and would mangle
// others.
std::string narrow(const RC::StringType& text) { return std::string(text.begin(), text.end()); }

// A steady clock that moves on by `step` at every reading, as a slow game does
// while the scan reads it; the other readings are the fixture's clock.
class SteppingClock final : public Platform::ClockSource {
 public:
  SteppingClock(Platform::FakeClock& base, std::chrono::microseconds step) : base_(base), step_(step) {}
  std::uint64_t tick_count_ms() override { return base_.tick_count_ms(); }
  double high_resolution_ms() override { return base_.high_resolution_ms(); }
  // The counter goes up before it is used, so the first reading is already one step ahead and two
  // readings in a row differ by exactly one step while the base clock stands still. A negative
  // step makes time run backwards.
  std::chrono::steady_clock::time_point steady_now() override { return base_.steady_now() + step_ * ++reads_; }
  std::uint64_t utc_file_time() override { return base_.utc_file_time(); }
  Platform::LocalTime local_time() override { return base_.local_time(); }

 private:
  Platform::FakeClock& base_;
  std::chrono::microseconds step_;
  long reads_ = 0;
};

// The mod with its own world policy, ticked in the stand-in game whose local
// character carries the ability content.
class AbilityTriggerTickTest : public EngineTest {
 protected:
  // An ability list of another layout: entries of `entry_size` bytes holding one
  // instance list, `instances`, at `offset`.
  static UScriptStruct* ability_list_of(int entry_size, const char16_t* instances, int offset) {
    UScriptStruct* entry = StandIn::DeclareStruct(u"/Script/Test", u"GameplayAbilitySpec", entry_size);
    StandIn::AddProperty(entry,
                         StandIn::MakeArrayProperty(instances,
                                                    StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr)),
                         offset);
    UScriptStruct* container = StandIn::DeclareStruct(u"/Script/Test", u"GameplayAbilitySpecContainer", 16);
    StandIn::AddProperty(container, StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", entry)), 0);
    return container;
  }
  // The order matters: the clock is installed before anything reads it, and the game, the
  // characters and the content are each built on the one before. The mod comes after them.
  // Character and controller are linked both ways at the end, which makes this character the local
  // player's.
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock_);
    clock_.set_tick_count_ms(100000);
    game_.emplace();
    characters_.emplace(*game_);
    content_.emplace(*characters_);
    SubObjectFactories f;
    f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod_ = std::make_unique<KvoNativeMod>(std::move(f));
    mod_->core.options.runtime_directory = *Platform::utf8_to_utf16(out_.path.string());
    // Accepts a packet and drops it, so nothing leaves the test.
    mod_->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
    character_ = characters_->spawn_character();
    auto player = game_->spawn_player();
    *character_.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller") = player.controller;
    *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = character_.actor;
    // The test's own thread takes the part of the game thread, as the ticks are called from it.
    mod_->core.game_thread_id = Platform::current_thread_id();
  }
  void TearDown() override {
    mod_.reset();
    content_.reset();
    characters_.reset();
    game_.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // The clock moves first, so the tick sees the new time. The frame time handed over stays at 0.03
  // s whatever ms is.
  void tick(std::uint64_t ms = 30) {
    clock_.advance_ms(ms);
    mod_->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.03F);
  }
  // Ticks until the store pass has run `passes` more times (one every 250 ms).
  void store_passes(int passes) {
    // A pass is recognised by the change of its time stamp. Twenty ticks of 30 ms are 600 ms, more
    // than twice the 250 ms between passes, so running out of ticks means that no pass was made.
    // The assertion leaves this helper only; the calling test goes on after it.
    for (int i = 0; i < passes; ++i) {
      const double last = mod_->world.policy->lastStoreDiscoveryMs;
      for (int t = 0; t < 20 && mod_->world.policy->lastStoreDiscoveryMs == last; ++t) tick();
      ASSERT_NE(mod_->world.policy->lastStoreDiscoveryMs, last) << "no store pass";
    }
  }
  std::vector<std::string> audit() const { return lines_of(out_.path / "world-policy-audit.log"); }
  // Reads the file afresh at each call. A line that is not valid JSON throws out of parse and
  // fails the test.
  std::vector<nlohmann::json> store_lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(out_.path / "mechanism-stores.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Searches from the end, because lines of other kinds may follow the last ASC line. Gives an
  // empty string when there is none.
  std::string last_asc_line() const {
    const auto log = audit();
    const auto at = std::find_if(log.rbegin(), log.rend(),
                                 [](const std::string& l) { return l.starts_with("mechanism-store-v1 ASC: "); });
    return at == log.rend() ? std::string() : *at;
  }
  // Built from the store's full name, so it must be called while the object is alive.
  std::string registered(UObject* store) const {
    return "mechanism-store-v1 registered kind=3: " + narrow(store->GetFullName());
  }
  // The second number is the count of trigger records held by the policy, which can be larger than
  // what one pass met and includes triggers that have died since.
  static std::string scanning(int specs, int triggers) {
    return "mechanism-store-v1 ASC: scanning local ASC specs=" + std::to_string(specs) +
           " retained trigger instances=" + std::to_string(triggers);
  }

  // The clock and the folder are declared first and so destroyed last, after the mod that uses
  // them. The three hosts are optionals because they can be built only in SetUp, once the base
  // fixture is ready.
  Platform::FakeClock clock_;
  Platform::TempFolder out_;
  std::optional<CannedGame> game_;
  std::optional<CharacterStateHost> characters_;
  std::optional<ConsumablesHost> content_;
  CharacterStateHost::Character character_{};
  std::unique_ptr<KvoNativeMod> mod_;
};

TEST_F(AbilityTriggerTickTest, TriggersAmongAHundredSpecsAreRegisteredSixtyFourSpecsAPassAndDumpedAsStores) {
  // 100 entries: a consume ability's entry, triggers at entries 10 (non-replicated),
  // 70 (replicated) and 20 (beside a consume ability), and a trigger of
  // another character's component at 30.
  UObject* consume = content_->make_ability(character_, false);
  UObject* at10 = content_->make_ability_trigger(character_);
  UObject* at20 = content_->make_ability_trigger(character_);
  UObject* at70 = content_->make_ability_trigger(character_);
  const auto stranger = characters_->spawn_character();
  // This trigger is alive and of the right class, but its outer is the stranger's component, so
  // the test that an instance lies inside the scanned component has to turn it away.
  UObject* foreign = content_->make_ability_trigger(stranger);
  for (int i = 0; i < 100; ++i) {
    std::vector<UObject*> own, replicated;
    if (i == 0) own = {consume};
    if (i == 10) own = {at10};
    if (i == 20) own = {consume, at20};
    if (i == 30) own = {foreign};
    if (i == 70) replicated = {at70};
    // Entries without a trigger still count as visits, which is what puts entry 70 beyond the
    // first pass.
    content_->add_ability_spec(character_, consume, 0, own, replicated);
  }

  store_passes(1);
  const MultiplayerWorldPolicy& policy = *mod_->world.policy;
  EXPECT_EQ(policy.storeSpecCursor, 64U);  // entries 0..63
  auto log = audit();
  EXPECT_EQ(count_of(log, registered(at10)), 1U);
  EXPECT_EQ(count_of(log, registered(at20)), 1U);
  EXPECT_EQ(count_of(log, registered(at70)), 0U);
  // The scan line is written after the registrations of its pass, so it already counts the
  // triggers at entries 10 and 20.
  EXPECT_EQ(count_of(log, scanning(100, 2)), 1U);

  store_passes(1);  // entries 64..99, then 0..27
  // The cursor is not wrapped back to the length of the list; it goes on counting, and the scan
  // takes the remainder.
  EXPECT_EQ(policy.storeSpecCursor, 128U);
  log = audit();
  EXPECT_EQ(count_of(log, registered(at70)), 1U);
  EXPECT_EQ(count_of(log, registered(at10)), 1U);  // met again: nothing new
  EXPECT_EQ(count_of(log, scanning(100, 3)), 1U);
  // The names are searched for in whole lines, so neither object may turn up in a message of
  // another kind either.
  for (const std::string& line : log) {
    EXPECT_EQ(line.find(narrow(foreign->GetFullName())), std::string::npos) << line;
    EXPECT_EQ(line.find(narrow(consume->GetFullName())), std::string::npos) << line;
  }
  std::size_t kind3 = 0;
  for (const MechanismStoreRecord& r : policy.mechanismStores) kind3 += r.kind == 3 ? 1 : 0;
  EXPECT_EQ(kind3, 3U);

  // Later passes repeat the same scan line: it is not written again.
  store_passes(6);
  // The text is compared with the last one written. With the count settled at 3 the line stays the
  // same over six more passes, and the earlier line with 2 does not come back.
  EXPECT_EQ(count_of(audit(), scanning(100, 3)), 1U);
  EXPECT_EQ(count_of(audit(), scanning(100, 2)), 1U);

  // The pass dumps each store in turn: a trigger's line carries its extra data.
  std::size_t triggers = 0;
  for (const auto& j : store_lines()) {
    if (j["kind"] != 3) continue;
    ++triggers;
    EXPECT_TRUE(j["triggerConfig"].is_object()) << j.dump();
  }
  // At least three, not exactly three, as a store may have been dumped more than once over eight
  // passes.
  EXPECT_GE(triggers, 3U);
}

TEST_F(AbilityTriggerTickTest, WithoutAnAbilityComponentOneLineSaysSoForEveryPass) {
  *character_.state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = nullptr;
  // With the character state's reference cleared, the search runs through its places and ends with
  // null. Four passes give the same reason, and repeats of the last text are not written.
  store_passes(4);
  EXPECT_EQ(count_of(audit(), "mechanism-store-v1 ASC: ASC unavailable/current-world mismatch"), 1U);
  // The component comes back with one entry holding a trigger.
  *character_.state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = character_.asc;
  UObject* trigger = content_->make_ability_trigger(character_);
  content_->add_ability_spec(character_, trigger, 0, {trigger});
  store_passes(1);
  const auto log = audit();
  EXPECT_EQ(count_of(log, registered(trigger)), 1U);
  // Registration writes its line during the scan and the scan line follows, so the scan line is
  // the last in the log.
  EXPECT_EQ(log.back(), scanning(1, 1));
}

TEST_F(AbilityTriggerTickTest, InASlowGameAPassStopsItsScanOnceThreeMillisecondsHavePassed) {
  UObject* consume = content_->make_ability(character_, false);
  UObject* trigger = content_->make_ability_trigger(character_);
  // The trigger sits at entry 66: after the 64 entries of the first pass, and just after the two
  // that the slow pass can still visit.
  for (int i = 0; i < 100; ++i) content_->add_ability_spec(character_, consume, 0, {i == 66 ? trigger : consume});
  tick();  // the first armed tick's pass: entries 0..63
  ASSERT_EQ(mod_->world.policy->storeSpecCursor, 64U);
  // Every steady-clock reading now finds a millisecond gone: two visits fit.
  SteppingClock slow(clock_, std::chrono::milliseconds(1));
  Platform::set_clock_source(slow);
  // The start of the scan takes one reading, and the checks before the visits then find 1, 2 and 3
  // ms gone. The third check stops the scan, so entries 64 and 65 are visited and the cursor rests
  // at 66.
  store_passes(1);
  Platform::set_clock_source(clock_);
  EXPECT_EQ(mod_->world.policy->storeSpecCursor, 66U);
  EXPECT_EQ(count_of(audit(), registered(trigger)), 0U);
  store_passes(1);  // at full speed the scan carries on at entry 66
  // A full pass from 66 visits 64 entries: 66..99 and then 0..29.
  EXPECT_EQ(mod_->world.policy->storeSpecCursor, 130U);
  EXPECT_EQ(count_of(audit(), registered(trigger)), 1U);
  EXPECT_EQ(audit().back(), scanning(100, 1));
}

// Puts a spoiled array header back when the test ends, so the stand-in frees
// what the array holds.
class SavedHeader {
 public:
  // Only the header is copied, not the elements, so the array's data must stay where it is while
  // this object lives. It cannot be copied, as a second one would write the header back again at
  // another time.
  explicit SavedHeader(FScriptArray* at) : at_(at) { std::memcpy(&was_, at, sizeof was_); }
  ~SavedHeader() { std::memcpy(at_, &was_, sizeof was_); }
  SavedHeader(const SavedHeader&) = delete;
  SavedHeader& operator=(const SavedHeader&) = delete;

 private:
  FScriptArray* at_;
  FScriptArray was_;
};

FScriptArray* spec_list(UObject* component) {
  return component->GetValuePtrByPropertyNameInChain<FScriptArray>(u"ActivatableAbilities");
}
// Entries are 48 bytes with the non-replicated list at 16 and the replicated one at 32, so this
// fits components of the host's own class and not those with a list from ability_list_of of
// another size. The index is not checked.
FScriptArray* instance_list(UObject* component, int spec, int offset) {
  return reinterpret_cast<FScriptArray*>(static_cast<std::uint8_t*>(spec_list(component)->Data) + spec * 48 + offset);
}

TEST_F(AbilityTriggerTickTest, ASpecListHeaderThatCannotBeTrueIsNotReadAndHasItsLine) {
  UObject* trigger = content_->make_ability_trigger(character_);
  content_->add_ability_spec(character_, trigger, 0, {trigger});
  content_->add_ability_spec(character_, trigger, 0, {trigger});
  // Each row trips a different check. The huge count has a matching maximum, so only the limit of
  // 1024 can refuse it; 3 of 2 is small enough but larger than its room; the last row has a sound
  // count and no data. The count is printed signed, hence -5.
  const struct {
    const char* name;
    std::int32_t num, max;
    bool null_data;
    const char* count;
  } cases[] = {{"huge", 0x7FFFFFFF, 0x7FFFFFFF, false, "2147483647"},
               {"negative", -5, 2, false, "-5"},
               {"more than its data", 3, 2, false, "3"},
               {"no data", 2, 2, true, "2"}};
  // Declared in the test body, so the true header is back before TearDown frees the game.
  SavedHeader saved(spec_list(character_.asc));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FScriptArray* list = spec_list(character_.asc);
    list->ArrayNum = c.num;
    list->ArrayMax = c.max;
    void* data = list->Data;
    if (c.null_data) list->Data = nullptr;
    store_passes(1);
    // The data pointer goes back straight after the pass, so that the next row saves a real
    // pointer and not null.
    list->Data = data;
    EXPECT_EQ(last_asc_line(), std::string("mechanism-store-v1 ASC: spec count unavailable/out of bounds: ") + c.count);
    // The header is refused before the loop, so the cursor stays at 0 and a later sound list would
    // be scanned from its first entry.
    EXPECT_EQ(mod_->world.policy->storeSpecCursor, 0U);
    EXPECT_EQ(count_of(audit(), registered(trigger)), 0U);
  }
}

TEST_F(AbilityTriggerTickTest, StrayDeadAndSpoiledInstanceEntriesArePassedOver) {
  UObject* dead = content_->make_ability_trigger(character_);
  // After collection the pointer is left dangling, which is the case the liveness test has to
  // survive.
  StandIn::MarkAsGarbage(dead);
  StandIn::CollectGarbage();
  UObject* found = content_->make_ability_trigger(character_);
  UObject* in_long = content_->make_ability_trigger(character_);
  UObject* in_empty = content_->make_ability_trigger(character_);
  // Specs 0..3: strays, a dead trigger and a live one; a list claiming more
  // than its data; a list without data; a list of negative length.
  UObject* const stray[] = {reinterpret_cast<UObject*>(std::uintptr_t{0x10}),
                            reinterpret_cast<UObject*>(std::uintptr_t{0xDEAD0000}),
                            reinterpret_cast<UObject*>(std::uintptr_t{0xDEAD0001})};
  // Three bad references come before the live trigger in the same list, so finding it shows that a
  // bad one is skipped and does not end the walk.
  content_->add_ability_spec(character_, found, 0, {stray[0], stray[1], dead, found}, {stray[2]});
  for (int i = 0; i < 3; ++i) content_->add_ability_spec(character_, in_long, 0, {in_long}, {in_empty});
  // SavedHeader cannot be copied, so the six headers are held through pointers.
  std::vector<std::unique_ptr<SavedHeader>> saved;
  for (int spec = 1; spec < 4; ++spec)
    for (int offset : {16, 32}) saved.push_back(std::make_unique<SavedHeader>(instance_list(character_.asc, spec, offset)));
  for (int offset : {16, 32}) {
    // The objects in the spoiled lists are live triggers inside the right component. Were one of
    // these lists read, they would be registered and the counts below would give it away.
    FScriptArray* longer = instance_list(character_.asc, 1, offset);
    longer->ArrayNum = 2;  // of one
    longer->ArrayMax = 1;
    instance_list(character_.asc, 2, offset)->Data = nullptr;
    instance_list(character_.asc, 3, offset)->ArrayNum = -1;
  }
  store_passes(2);
  const auto log = audit();
  EXPECT_EQ(count_of(log, registered(found)), 1U);
  EXPECT_EQ(count_of(log, registered(in_long)), 0U);
  EXPECT_EQ(count_of(log, registered(in_empty)), 0U);
  EXPECT_EQ(log.back(), scanning(4, 1));
  // The headers have to go back before the counts are set to 0 below; restored later, they would
  // bring the old counts with them.
  saved.clear();
  // The strays and spoiled lists go before anything that traces the lists.
  for (int spec = 1; spec < 4; ++spec)
    for (int offset : {16, 32}) instance_list(character_.asc, spec, offset)->ArrayNum = 0;
  // Clears the first three references, the two strays and the dead trigger. The live trigger is
  // the fourth and stays.
  std::memset(instance_list(character_.asc, 0, 16)->Data, 0, 8 * 3);
  std::memset(instance_list(character_.asc, 0, 32)->Data, 0, 8);

  // The trigger dies: its entry is cleared and its record is kept, and is no
  // longer dumped.
  store_passes(1);
  const std::size_t lines = store_lines().size();
  ASSERT_GE(lines, 1U);
  StandIn::MarkAsGarbage(found);
  StandIn::CollectGarbage();
  // 24 passes 250 ms apart cover at least 6 s, so a store still being dumped would have added a
  // line by now.
  store_passes(24);  // past the 5 s after which an unchanged store is written again
  EXPECT_EQ(store_lines().size(), lines);
  // The record outlives its object, so the retained count is still 1.
  EXPECT_EQ(audit().back(), scanning(4, 1));
}

TEST_F(AbilityTriggerTickTest, AComponentReplacedBetweenPassesIsScannedFromTheCursorWithinItsOwnList) {
  UObject* consume = content_->make_ability(character_, false);
  for (int i = 0; i < 100; ++i) content_->add_ability_spec(character_, consume, 0, {consume});
  store_passes(1);
  ASSERT_EQ(mod_->world.policy->storeSpecCursor, 64U);
  // A component of another class with three entries, whose instance list lies
  // elsewhere in the entry: the cursor is far beyond its count, and the layout
  // of the first class must not be used for it.
  UScriptStruct* container = ability_list_of(64, u"ReplicatedInstances", 48);
  UClass* cls = ClassBuilder(u"/Script/Test", u"OtherAsc", engine_class(u"ActorComponent"))
                    .struct_prop(u"ActivatableAbilities", container);
  UObject* component = StandIn::NewObject(cls, character_.actor, u"OtherAsc");
  UObject* trigger = StandIn::NewObject(content_->ability_trigger, component, u"Trigger");
  *trigger->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Character") = character_.actor;
  auto* list = spec_list(component);
  // The memory is not initialised, so it is zeroed next; the instance lists then read as empty
  // until one is filled.
  list->AddUninitialized(3, 64);
  std::memset(list->Data, 0, 3 * 64);
  // Entry 1 begins at 64 and its list lies 48 further on. Entry 1 is also the first one visited,
  // since 64 % 3 is 1.
  auto* instances = reinterpret_cast<FScriptArray*>(static_cast<std::uint8_t*>(list->Data) + 64 + 48);
  instances->AddUninitialized(1, 8);
  std::memcpy(instances->Data, &trigger, 8);
  *character_.state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = component;
  store_passes(1);
  // The pass is limited to the three entries: cursor 64, 65 and 66 stand for entries 1, 2 and 0,
  // and 67 is left.
  EXPECT_EQ(mod_->world.policy->storeSpecCursor, 67U);
  EXPECT_EQ(count_of(audit(), registered(trigger)), 1U);
  EXPECT_EQ(audit().back(), scanning(3, 1));
}

TEST_F(AbilityTriggerTickTest, ATriggerMadeForEachUseIsFollowedAsEachOneDies) {
  // Each use makes the ability's instance anew, and the last one is collected
  // first: the new one takes a freed slot, so the registry follows it there
  // and does not fill up with the dead ones.
  UObject* consume = content_->make_ability(character_, false);
  // The entry starts with an empty list; the loop below gives it one slot and then writes each new
  // trigger into that same slot.
  content_->add_ability_spec(character_, consume, 0, {});
  for (int use = 0; use < 12; ++use) {
    SCOPED_TRACE(use);
    UObject* trigger = content_->make_ability_trigger(character_);
    FScriptArray* list = instance_list(character_.asc, 0, 16);
    if (list->ArrayNum == 0) list->AddUninitialized(1, 8);
    std::memcpy(list->Data, &trigger, 8);
    store_passes(1);
    const auto& stores = mod_->world.policy->mechanismStores;
    // Compares the address and the kind, so a record left from a dead trigger at another address
    // does not pass.
    EXPECT_TRUE(std::any_of(stores.begin(), stores.end(),
                            [&](const MechanismStoreRecord& r) { return r.storeRef.object == trigger && r.kind == 3; }));
    StandIn::MarkAsGarbage(trigger);
    StandIn::CollectGarbage();
  }
  std::size_t kind3 = 0;
  for (const MechanismStoreRecord& r : mod_->world.policy->mechanismStores) kind3 += r.kind == 3 ? 1 : 0;
  // Twelve triggers have come and gone. One record for each would make 12, so a limit of 2 shows
  // that records are taken over and not piled up.
  EXPECT_LE(kind3, 2U);
}

class AbilityTriggerDiscoveryTest : public AbilityTriggerTickTest {
 protected:
  void SetUp() override {
    AbilityTriggerTickTest::SetUp();
    // Without a world of its own the policy could not match the component's world. The component's
    // list is still empty at this tick, so the cursor stays at 0.
    tick();  // the policy takes the pawn's world
    ASSERT_EQ(mod_->world.policy->world, character_.actor->GetWorld());
  }
  MultiplayerWorldPolicy& policy() { return *mod_->world.policy; }
  // Calls the scan directly, with no wait for the 250 ms and no movement of the clock, so one call
  // is exactly one pass.
  void discover() { policy().discover_ability_trigger_stores(character_.actor); }
  // The character state is the last place searched, so this works only while the earlier places
  // hold no live component.
  void use_component(UObject* component) {
    *character_.state->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = component;
  }
  // Takes the last line of any kind, unlike last_asc_line, and so also shows that nothing was
  // written after it.
  std::string last_line() const {
    const auto log = audit();
    return log.empty() ? std::string() : log.back();
  }
  // One entry in the component's list whose non-replicated instance is `instance`.
  static void add_spec(UObject* component, UObject* instance) {
    auto* list = component->GetValuePtrByPropertyNameInChain<FScriptArray>(u"ActivatableAbilities");
    const int32 at = list->AddUninitialized(1, 48);
    std::memset(static_cast<std::uint8_t*>(list->Data) + at * 48, 0, 48);
    auto* instances = reinterpret_cast<FScriptArray*>(static_cast<std::uint8_t*>(list->Data) + at * 48 + 16);
    instances->AddUninitialized(1, 8);
    std::memcpy(instances->Data, &instance, 8);
  }
  // Compares addresses only and does not touch the object.
  bool is_store(UObject* o) const {
    return std::any_of(mod_->world.policy->mechanismStores.begin(), mod_->world.policy->mechanismStores.end(),
                       [&](const MechanismStoreRecord& r) { return r.storeRef.object == o; });
  }
};

// A component class whose ability list is spoiled in one way.
struct Schema {
  const char* reason;
  std::function<UClass*(ConsumablesHost&, const char16_t* name)> component_class;
};

TEST_F(AbilityTriggerDiscoveryTest, EachSchemaOrCountFaultHasItsLineAndTouchesNothing) {
  const auto object_inner = [] { return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr); };
  const auto component_with = [](const char16_t* name, UScriptStruct* container) {
    return static_cast<UClass*>(ClassBuilder(u"/Script/Test", name, engine_class(u"ActorComponent"))
                                    .struct_prop(u"ActivatableAbilities", container));
  };
  // The rows follow the order of the checks in the layout code, and each class passes the checks
  // before its own fault: no list at all, a container of another name, an array not called Items,
  // an inner type that is no struct, and an entry struct of another name.
  const Schema cases[] = {
      {"ActivatableAbilities schema unavailable",
       [](ConsumablesHost&, const char16_t* name) {
         return static_cast<UClass*>(ClassBuilder(u"/Script/Test", name, engine_class(u"ActorComponent")));
       }},
      {"spec container type/size mismatch",
       [&](ConsumablesHost& h, const char16_t* name) {
         // Size, array and entry type are right here, so the name alone is at fault.
         UScriptStruct* other = StandIn::DeclareStruct(u"/Script/Test", u"AbilityList", 16);
         StandIn::AddProperty(other, StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", h.ability_spec)), 0);
         return component_with(name, other);
       }},
      {"spec Items field mismatch",
       [&](ConsumablesHost& h, const char16_t* name) {
         UScriptStruct* c = StandIn::DeclareStruct(u"/Script/Test", u"GameplayAbilitySpecContainer", 16);
         StandIn::AddProperty(c, StandIn::MakeArrayProperty(u"Entries", StandIn::MakeStructProperty(u"Inner", h.ability_spec)), 0);
         return component_with(name, c);
       }},
      {"spec Items inner type mismatch",
       [&](ConsumablesHost&, const char16_t* name) {
         UScriptStruct* c = StandIn::DeclareStruct(u"/Script/Test", u"GameplayAbilitySpecContainer", 16);
         StandIn::AddProperty(c, StandIn::MakeArrayProperty(u"Items", object_inner()), 0);
         return component_with(name, c);
       }},
      {"spec instance type/size mismatch",
       [&](ConsumablesHost&, const char16_t* name) {
         // Has the usual 48 bytes, so again the name decides.
         UScriptStruct* spec = StandIn::DeclareStruct(u"/Script/Test", u"AbilityEntry", 48);
         UScriptStruct* c = StandIn::DeclareStruct(u"/Script/Test", u"GameplayAbilitySpecContainer", 16);
         StandIn::AddProperty(c, StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", spec)), 0);
         return component_with(name, c);
       }},
  };
  int n = 0;
  for (const Schema& c : cases) {
    SCOPED_TRACE(c.reason);
    // Gives AscA, AscB and so on, so that no two rows share a class.
    const std::u16string name = u"Asc" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
    UClass* cls = c.component_class(*content_, name.c_str());
    use_component(StandIn::NewObject(cls, character_.actor, name));
    discover();
    discover();  // the same reason again: no second line
    EXPECT_EQ(count_of(audit(), std::string("mechanism-store-v1 ASC: ") + c.reason), 1U);
    EXPECT_EQ(last_line(), std::string("mechanism-store-v1 ASC: ") + c.reason);
    EXPECT_EQ(policy().storeSpecCursor, 0U);
  }

  // The game's own component: an empty list, then one over 1024 entries.
  use_component(character_.asc);
  // An empty list is refused like an unsound one, and its line ends in 0.
  discover();
  EXPECT_EQ(last_line(), "mechanism-store-v1 ASC: spec count unavailable/out of bounds: 0");
  UObject* trigger = content_->make_ability_trigger(character_);
  // 1025 is one over the limit. The list is refused whole and not scanned up to the limit, so the
  // trigger in its first entry is not registered.
  for (int i = 0; i < 1025; ++i) content_->add_ability_spec(character_, trigger, 0, {trigger});
  discover();
  EXPECT_EQ(last_line(), "mechanism-store-v1 ASC: spec count unavailable/out of bounds: 1025");
  EXPECT_FALSE(is_store(trigger));
  EXPECT_EQ(policy().storeSpecCursor, 0U);

  // A component outside the current world is none.
  use_component(StandIn::NewObject(characters_->ability_system, StandIn::GetPackage(u"/Game/Elsewhere"), u"Asc"));
  discover();
  EXPECT_EQ(last_line(), "mechanism-store-v1 ASC: ASC unavailable/current-world mismatch");
  // A reason written before is written again after another one.
  use_component(StandIn::NewObject(cases[0].component_class(*content_, u"AscAgain"), character_.actor, u"AscAgain"));
  discover();
  // Once from the loop and once now, since other reasons were written in between.
  EXPECT_EQ(count_of(audit(), "mechanism-store-v1 ASC: ActivatableAbilities schema unavailable"), 2U);
}

TEST_F(AbilityTriggerDiscoveryTest, TheScanStopsBeforeAVisitOnceThreeMillisecondsHavePassed) {
  UObject* consume = content_->make_ability(character_, false);
  for (int i = 0; i < 100; ++i) content_->add_ability_spec(character_, consume, 0, {consume});
  const struct {
    int step_us;
    // The first reading starts the clock and each check adds a step. At 0.75 ms the checks find
    // 0.75, 1.5 and 2.25 ms and the fourth finds 3, so three visits fit. At 0.04 ms the 64th check
    // finds 2.56 ms, so the limit of 64 visits comes first.
    std::uint64_t visits;
  } cases[] = {{1000, 2}, {750, 3}, {40, 64}, {-1000, 64}};  // a clock going back stops nothing early
  std::uint64_t cursor = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step_us);
    SteppingClock slow(clock_, std::chrono::microseconds(c.step_us));
    Platform::set_clock_source(slow);
    discover();
    Platform::set_clock_source(clock_);
    // The cursor runs on from case to case, so the difference is what counts the visits.
    EXPECT_EQ(policy().storeSpecCursor - cursor, c.visits);
    cursor = policy().storeSpecCursor;
  }
}

TEST_F(AbilityTriggerDiscoveryTest, OnlyListsOfAtMostEightAndOnlyTheComponentsOwnInstancesAreLookedAt) {
  UObject* consume = content_->make_ability(character_, false);
  UObject* eighth = content_->make_ability_trigger(character_);
  UObject* ninth = content_->make_ability_trigger(character_);
  UObject* outside = StandIn::NewObject(content_->ability_trigger, character_.actor, u"OutsideTrigger");
  // With one trigger added below, the lists have eight and nine entries, one on each side of the
  // limit. The trigger is the last in both, so it is found only if the whole list is walked.
  std::vector<UObject*> eight(7, consume), nine(8, consume);
  eight[0] = nullptr;  // an entry the engine cleared
  eight.push_back(eighth);
  nine.push_back(ninth);
  content_->add_ability_spec(character_, consume, 0, eight);
  // The second list holds a trigger whose outer is the character and the component itself; the
  // scan has to pass over both.
  content_->add_ability_spec(character_, consume, 0, nine, {outside, character_.asc});
  discover();
  EXPECT_TRUE(is_store(eighth));
  EXPECT_FALSE(is_store(ninth));  // a list of nine is not looked at
  EXPECT_FALSE(is_store(outside));  // not inside the component
  EXPECT_EQ(last_line(), scanning(2, 1));
}

TEST_F(AbilityTriggerDiscoveryTest, TheAnimationInstancesComponentComesBeforeTheCharacterStates) {
  UClass* anim_class = ClassBuilder(u"/Script/Test", u"PlayerAnim", game_->anim_instance_class)
                           .object(u"m_AbilitySystemComponent", characters_->ability_system);
  UObject* mesh = *character_.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
  UObject* anim = StandIn::NewObject(anim_class, mesh, u"PlayerAnim");
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  // Lies inside the character but is reachable only through the animation instance, so a trigger
  // found in it proves which route was taken.
  UObject* own = StandIn::NewObject(characters_->ability_system, character_.actor, u"AnimAsc");
  *anim->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystemComponent") = own;
  UObject* via_anim = StandIn::NewObject(content_->ability_trigger, own, u"ViaAnim");
  add_spec(own, via_anim);
  UObject* via_state = content_->make_ability_trigger(character_);
  content_->add_ability_spec(character_, via_state, 0, {via_state});
  discover();
  EXPECT_TRUE(is_store(via_anim));
  // The search ends at the first live component, so the one on the character state is not scanned
  // in this pass.
  EXPECT_FALSE(is_store(via_state));
  // An animation instance that is not the mesh's own is passed over.
  UObject* loose = StandIn::NewObject(anim_class, character_.actor, u"LooseAnim");
  *loose->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystemComponent") = own;
  *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = loose;
  // The loose instance still points to the first component, but its outer is the character and not
  // the mesh. The search therefore goes on to the character state.
  discover();
  EXPECT_TRUE(is_store(via_state));
}

TEST_F(AbilityTriggerDiscoveryTest, TheComponentIsFoundOnThePawnItsPlayerStateOrItsCharacterState) {
  UClass* asc = characters_->ability_system;
  // A class derived from the character's gets the two properties, so one pawn class serves all
  // four rows.
  UClass* pawn_class = ClassBuilder(u"/Script/Test", u"TestPawn", characters_->character)
                           .object(u"m_AbilitySystemComponent", asc)
                           .object(u"AbilitySystemComponent", asc);
  ClassBuilder(engine_class(u"PlayerState")).object(u"AbilitySystemComponent", asc);
  const struct {
    const char* place;
    const char16_t* holder;  // null: the pawn itself
    const char16_t* property;
  } cases[] = {{"pawn m_AbilitySystemComponent", nullptr, u"m_AbilitySystemComponent"},
               {"pawn AbilitySystemComponent", nullptr, u"AbilitySystemComponent"},
               {"player state", u"PlayerState", u"AbilitySystemComponent"},
               {"character state", u"m_CharacterState", u"AbilitySystemComponent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // A new pawn for each row, so the component is set in just one of the places and cannot be
    // found through one left from an earlier row.
    AActor* pawn = game_->world->SpawnActor(pawn_class);
    UObject* holder = pawn;
    if (c.holder != nullptr) {
      holder = std::u16string_view(c.holder) == u"PlayerState"
                   ? static_cast<UObject*>(game_->world->SpawnActor(engine_class(u"PlayerState")))
                   : StandIn::NewObject(characters_->character_state, pawn, u"State");
      *pawn->GetValuePtrByPropertyNameInChain<UObject*>(c.holder) = holder;
    }
    UObject* component = StandIn::NewObject(asc, pawn, u"Asc");
    *holder->GetValuePtrByPropertyNameInChain<UObject*>(c.property) = component;
    UObject* trigger = StandIn::NewObject(content_->ability_trigger, component, u"Trigger");
    // The trigger's outer is the component made for this row, as the scan requires.
    add_spec(component, trigger);
    policy().discover_ability_trigger_stores(pawn);
    EXPECT_TRUE(is_store(trigger));
  }
}

TEST_F(AbilityTriggerDiscoveryTest, ASpecWithOneInstanceListStillHasItsTriggersFound) {
  // Keeps the usual 48 bytes and offset 16, so add_spec can fill it. The replicated list is
  // missing, and its slot in the layout stays unused.
  UScriptStruct* container = ability_list_of(48, u"NonReplicatedInstances", 16);
  UClass* cls = ClassBuilder(u"/Script/Test", u"OlderAsc", engine_class(u"ActorComponent"))
                    .struct_prop(u"ActivatableAbilities", container);
  UObject* component = StandIn::NewObject(cls, character_.actor, u"OlderAsc");
  use_component(component);
  UObject* trigger = StandIn::NewObject(content_->ability_trigger, component, u"Trigger");
  add_spec(component, trigger);
  discover();
  EXPECT_TRUE(is_store(trigger));
  EXPECT_EQ(last_line(), scanning(1, 1));
}

// A class built in a collected class's memory has the old address under a new
// serial and may hold its list elsewhere: the layout is read again, not reused.
TEST_F(AbilityTriggerDiscoveryTest, AClassAtAnOldAddressUnderANewSerialHasItsLayoutReadAgain) {
  UScriptStruct* container = ability_list_of(48, u"NonReplicatedInstances", 16);
  // The two doubles put 16 bytes in front of the list, which leaves room to move it that far
  // forward below without running into the base class's fields.
  UClass* cls = ClassBuilder(u"/Script/Test", u"ReusedAsc", engine_class(u"ActorComponent"))
                    .prop<FDoubleProperty>(u"Before")
                    .prop<FDoubleProperty>(u"AlsoBefore")
                    .struct_prop(u"ActivatableAbilities", container);
  // Makes a fresh component of the class and scans it. retained is the number of trigger records
  // expected afterwards, those of earlier components included.
  const auto scan_one = [&](const char16_t* name, int retained) {
    UObject* component = StandIn::NewObject(cls, character_.actor, name);
    use_component(component);
    UObject* trigger = StandIn::NewObject(content_->ability_trigger, component, u"Trigger");
    add_spec(component, trigger);
    discover();
    EXPECT_TRUE(is_store(trigger)) << narrow(RC::StringType(name));
    EXPECT_EQ(last_line(), scanning(1, retained));
  };
  scan_one(u"First", 1);
  // The new class: its list 16 bytes nearer the start, and the slot's serial its own
  // (the engine hands a new object a new serial; cleared, the next reader takes one).
  cls->FindPropertyInChain(FName(u"ActivatableAbilities"))->Offset_Internal -= 16;
  // With the serial cleared the stamp kept with the layout no longer holds, although the address
  // and the index are the same. Had the old layout been used, the scan would look 16 bytes past
  // the list that add_spec filled.
  FUObjectArray::IndexToObject(cls->GetInternalIndex())->SerialNumber = 0;
  scan_one(u"Second", 2);  // the first one's trigger is still held
}

}  // namespace
}  // namespace Brask::Testing
