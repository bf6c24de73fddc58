// Store kinds, the registry's bounds and the saved trigger step's reader and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "native/world/mechanism_stores.h"
#include "native/world/world_test_fixture.h"

namespace Brask::Testing {
namespace {

class MechanismStoresTest : public WorldPolicyTest {
 protected:
  void SetUp() override {
    WorldPolicyTest::SetUp();
    configure();
    tick();  // binds the policy to the world
    store_ = make(host_->interactive_subsystem, u"Interactive");
    lever_ = host_->spawn_door(game_->world, u"Lever").actor;
    WorldHost::set_persistent_id(lever_, 11);
  }
  // Every test assigns through the returned pointer at once. Keeping it across another insertion
  // would be wrong, because a growing map can move its elements.
  int32* saved(UObject* actor, const char16_t* tag = kTriggerStateTag) {
    return WorldHost::saved_int(store_, actor, FName(tag));
  }
  FScriptMap* generic_data() {
    return store_->GetValuePtrByPropertyNameInChain<FScriptMap>(u"m_GenericData");
  }
  std::size_t lines_starting(const std::string& prefix) const {
    const auto lines = audit_lines();
    // rfind with position 0 matches at the start of the line only, so a line that merely contains
    // the prefix later on is not counted.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  UObject* store_ = nullptr;
  AActor* lever_ = nullptr;
};

TEST_F(MechanismStoresTest, KindFollowsTheClassChainAndNeedsALiveInstance) {
  UClass* object = UObject::StaticClass();
  UClass* persistent = ClassBuilder(u"/Script/Kvo", u"MainPlayerPersistentDataSubsystem", object);
  UClass* messages = ClassBuilder(u"/Script/Kvo", u"SavedMessages", object);
  UClass* trigger = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityTrigger", object);
  // This class has a path of its own that is not in the kind table, so its 0 can come only from
  // walking up to its super.
  UClass* derived = WorldHost::blueprint_class(u"/Game/Test/Sub", u"Sub_C", host_->interactive_subsystem);
  struct Row {
    const char* what;
    UObject* object;
    std::int32_t kind;
  };
  // The class default object has a matching class and still gives -1, because the instance check
  // comes before the class walk.
  const Row rows[] = {
      {"interactive subsystem", store_, 0},
      {"its blueprint subclass", make(derived, u"Derived"), 0},
      {"persistent data", make(persistent, u"Persistent"), 1},
      {"saved messages", make(messages, u"Messages"), 2},
      {"ability trigger", make(trigger, u"Trigger"), 3},
      {"class default object", host_->interactive_subsystem->GetClassDefaultObject(), -1},
      {"an actor", lever_, -1},
      {"null", nullptr, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(store_kind(row.object), row.kind);
  }
}

TEST_F(MechanismStoresTest, SavedTriggerStepReadsOnlyInRangeValuesOfTheActorsRecord) {
  AActor* other = host_->spawn_door(game_->world, u"Other").actor;
  WorldHost::set_persistent_id(other, 12);
  *saved(other) = 9;
  struct Row {
    const char* what;
    std::int32_t value;
    std::optional<std::uint32_t> read;
  };
  // Both edges of the range 0 to 31, with the nearest value outside on each side.
  const Row rows[] = {{"0", 0, 0U}, {"31", 31, 31U}, {"32", 32, std::nullopt}, {"negative", -1, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    *saved(lever_) = row.value;
    EXPECT_EQ(read_saved_trigger_state(store_, lever_), row.read);
  }
  // The lever's record was rewritten four times above; the 9 shows that the lookup goes by the
  // actor's id and not by the first record found.
  EXPECT_EQ(read_saved_trigger_state(store_, other), 9U);
  AActor* unsaved = host_->spawn_door(game_->world, u"Unsaved").actor;
  WorldHost::set_persistent_id(unsaved, 13);
  EXPECT_EQ(read_saved_trigger_state(store_, unsaved), std::nullopt);  // no record
  *saved(unsaved, u"SaveData.Interactive.Other") = 4;
  EXPECT_EQ(read_saved_trigger_state(store_, unsaved), std::nullopt);  // record without the tag
  EXPECT_EQ(read_saved_trigger_state(lever_, lever_), std::nullopt);   // not a store
}

TEST_F(MechanismStoresTest, OversizedOrCorruptMapsReadAsNoValue) {
  *saved(lever_) = 3;
  // 129 inner slots, the trigger tag among them.
  for (int i = 0; i < 128; ++i) *saved(lever_, (u"SaveData.Filler." + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26))).c_str()) = i;
  // The filler names pair i % 26 with i / 26, so i = 27 gives "Bb" and all 128 differ. With the
  // trigger tag that makes 129 slots, one above the inner limit, and the map is refused although
  // the tag is in it.
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), std::nullopt);

  // The world is rebuilt, so the store and the lever must be made again before they are used.
  rebuild();
  configure();
  tick();
  store_ = make(host_->interactive_subsystem, u"Interactive");
  lever_ = host_->spawn_door(game_->world, u"Lever").actor;
  WorldHost::set_persistent_id(lever_, 11);
  *saved(lever_) = 3;
  // A baseline: without a good read here, the empty results below could have some other cause than
  // the damage.
  ASSERT_EQ(read_saved_trigger_state(store_, lever_), 3U);
  FScriptSparseArray& elements = generic_data()->Pairs.Elements;
  const int32 free_before = elements.NumFreeIndices;
  elements.NumFreeIndices = elements.Data.ArrayNum + 1;  // more free than slots
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), std::nullopt);
  // Each kind of damage is undone before the next, so that every empty result has a single cause.
  elements.NumFreeIndices = free_before;
  auto* map = CastField<FMapProperty>(host_->interactive_subsystem->GetPropertyByNameInChain(u"m_GenericData"));
  // The layout belongs to the class's property and not to this one store, so it has to be put
  // back; the last read shows that it was.
  map->MapLayout.ValueOffset += 8;  // a layout the engine would not compute
  EXPECT_FALSE(map_layout_matches(map));
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), std::nullopt);
  map->MapLayout.ValueOffset -= 8;
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), 3U);
}

// The saved-data map is read up to 4096 records; one more and it holds no value.
TEST_F(MechanismStoresTest, ASavedDataMapOfMoreThan4096RecordsReadsAsNoValue) {
  *saved(lever_) = 3;
  auto* outer = CastField<FMapProperty>(host_->interactive_subsystem->GetPropertyByNameInChain(u"m_GenericData"));
  void* map = outer->ContainerPtrToValuePtr(store_);
  std::uint32_t next = 0x10000;
  // Nothing is removed from the map, so each new key takes one new slot and ArrayNum rises by one.
  // Counting up from 0x10000 keeps the keys distinct.
  const auto add_record = [&] {
    std::uint8_t guid[16] = {};  // never the lever's id, whose later words are not zero
    std::memcpy(guid, &next, 4);
    ++next;
    outer->FindOrAdd(map, guid);
  };
  while (generic_data()->Pairs.Elements.Data.ArrayNum < 4096) add_record();
  // Exactly 4096 slots is still within the limit; the next record makes 4097.
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), 3U);
  add_record();
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), std::nullopt);
}

TEST_F(MechanismStoresTest, WriteGoesThroughTheSubsystemsSetterWithinRange) {
  ASSERT_TRUE(write_saved_trigger_state(store_, lever_, 5));
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), 5U);
  EXPECT_TRUE(write_saved_trigger_state(store_, lever_, 31));
  EXPECT_FALSE(write_saved_trigger_state(store_, lever_, 32));
  // Still 31, so the refused 32 left the saved value alone.
  EXPECT_EQ(read_saved_trigger_state(store_, lever_), 31U);
  UObject* plain = make(UObject::StaticClass(), u"Plain");
  EXPECT_FALSE(write_saved_trigger_state(store_, plain, 1));  // not an interactive object actor
  EXPECT_FALSE(write_saved_trigger_state(lever_, lever_, 1));

  // A subclass's own setter has another path: refused without a call.
  bool called = false;
  UClass* other = host_->subsystem_with_own_setter([&](Call&) { called = true; });
  EXPECT_FALSE(write_saved_trigger_state(make(other, u"Other"), lever_, 1));
  EXPECT_FALSE(called);
}

TEST_F(MechanismStoresTest, RegistryKeepsSixStoresOfAKind) {
  UClass* persistent = ClassBuilder(u"/Script/Kvo", u"MainPlayerPersistentDataSubsystem", UObject::StaticClass());
  UClass* trigger = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityTrigger", UObject::StaticClass());
  std::vector<UObject*> subsystems;
  // Seven stores against a limit of six for a kind, so the last one must be dropped without an
  // audit line.
  for (int i = 0; i < 7; ++i) subsystems.push_back(make(host_->interactive_subsystem, (u"S" + std::u16string(1, static_cast<char16_t>(u'0' + i))).c_str()));
  for (UObject* s : subsystems) policy_->register_mechanism_store(s, false);
  EXPECT_EQ(policy_->mechanismStores.size(), 6U);
  EXPECT_EQ(lines_starting("mechanism-store-v1 registered kind=0: "), 6U);
  policy_->register_mechanism_store(subsystems[0], false);  // again: nothing
  EXPECT_EQ(lines_starting("mechanism-store-v1 registered kind=0: "), 6U);
  UObject* t = make(trigger, u"T");
  policy_->register_mechanism_store(t, false);  // triggers only from the pawn's abilities
  EXPECT_EQ(policy_->mechanismStores.size(), 6U);
  policy_->register_mechanism_store(t, true);
  EXPECT_EQ(policy_->mechanismStores.size(), 7U);
  policy_->register_mechanism_store(lever_, true);  // no store
  EXPECT_EQ(policy_->mechanismStores.size(), 7U);
  // Twelve persistent stores and eighteen triggers are offered. Six of the first fit, and five of
  // the second, because one trigger is registered already.
  for (int i = 0; i < 30; ++i) {
    UClass* cls = i < 12 ? persistent : trigger;
    policy_->register_mechanism_store(make(cls, (u"P" + std::u16string(1, static_cast<char16_t>(u'a' + i))).c_str()), true);
  }
  std::array<int, 4> per_kind{};
  for (const MechanismStoreRecord& r : policy_->mechanismStores) ++per_kind[static_cast<std::size_t>(r.kind)];
  // The limits work per kind: the full subsystem kind did not keep the others out. No saved
  // messages store was made, hence the 0.
  EXPECT_EQ(per_kind, (std::array<int, 4>{6, 6, 0, 6}));
}

TEST_F(MechanismStoresTest, CurrentStoreIsTheFirstInteractiveSubsystemStillLive) {
  EXPECT_EQ(policy_->current_mechanism_store(), nullptr);
  UObject* second = make(host_->interactive_subsystem, u"Second");
  policy_->register_mechanism_store(store_, false);
  policy_->register_mechanism_store(second, false);
  EXPECT_EQ(policy_->current_mechanism_store(), store_);
  // Nothing is unregistered here; the dead first record has to be passed over during the lookup.
  StandIn::MarkAsGarbage(store_);
  EXPECT_EQ(policy_->current_mechanism_store(), second);
}

}  // namespace
}  // namespace Brask::Testing
