// The drop watch: BeginPlay candidates next to the local character, matched
// against the inventory's totals on the next ticks, sent as type 61.
#include <algorithm>

#include "native/items/inventory_test_fixture.h"
#include "platform/ue4ss/stand_in.h"

namespace Brask {
namespace {

using RC::Unreal::FVector;

// Widening char by char is enough here because decimal digits are plain ASCII.
std::u16string u16(std::uint32_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

class WorldItemDropsTest : public Testing::InventoryContentTest {
 protected:
  void SetUp() override {
    InventoryContentTest::SetUp();
    mod->core.options.transport = "enet";
    mod->core.lifecycle_phase = 4;
    clock.advance_ms(1000);
    // The apples lie in two bags, 5 and 2, so the expected total of 7 also proves that the watch
    // adds up over bags.
    container = content->give_inventory(character, {Bag{1, {{1, apple, 5}, {2, axe, 1}}}, Bag{2, {{3, apple, 2}}}});
    tick();  // arms the watch with 7 apples and an axe
  }
  void tick() { mod->send_world_item_drop_intents(character.actor); }
  // By default the actor lies 50 units out, well within the watch's range. The replicated stack
  // gets a count of 1 only when it has a definition.
  RC::Unreal::AActor* drop(UObject* definition, FVector at = {50, 0, 0}, UObject* replicated = nullptr) {
    auto* a = content->spawn_world_item(definition, 1, replicated, replicated ? 1 : 0, at);
    mod->observe_spell_actor_begin_play(a);  // the BeginPlay hook's entry, which hands it on
    return a;
  }
  // A prefix is compared because some of these lines end in text the test can't know, such as the
  // actor's name.
  bool logged(std::u16string_view prefix) const {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.starts_with(prefix); });
  }
  UObject* container = nullptr;
};

TEST_F(WorldItemDropsTest, OneItemOfAStackGoesOutWithItsExpectedCount) {
  clock.advance_ms(10);
  drop(apple);
  ASSERT_EQ(mod->items.drop_watch.candidates.size(), 1u);
  EXPECT_EQ(mod->items.drop_watch.candidates[0].expected_inventory, 7);
  tick();  // nothing left the inventory yet
  EXPECT_TRUE(sent.empty());
  // Bag 1's apples go from 5 to 4, so the total falls from 7 to 6 and the quantity sent is 1.
  content->set_slot_count(container, 0, 0, 4);
  clock.advance_ms(16);
  tick();
  ASSERT_EQ(sent.size(), 1u);
  const auto& p = sent[0];
  ASSERT_EQ(p.size(), 35u);
  // The offsets follow the shared intent header: type at 6, player id at 7, sequence at 11, then
  // an 8-byte tick count at 15. The drop's own fields start at 23: item id, quantity and the count
  // before the drop.
  EXPECT_EQ(p[6], 61);
  EXPECT_EQ(at<std::uint32_t>(p, 7), 7u);
  EXPECT_EQ(at<std::uint32_t>(p, 11), 1u);
  EXPECT_EQ(at<std::uint32_t>(p, 23), apple_id);
  EXPECT_EQ(at<std::uint32_t>(p, 27), 1u);
  EXPECT_EQ(at<std::uint32_t>(p, 31), 7u);
  EXPECT_TRUE(mod->items.drop_watch.candidates.empty());
  EXPECT_TRUE(logged(u"world item drop intent sent: key=apple itemId=" + u16(apple_id) +
                     u" quantity=1 expectedInventory=7 observedInventory=6 actorCount=1 replicatedCount=0 actor="));
  // The baseline moves down with the sent drop, so the same missing apple is not counted again.
  EXPECT_EQ(mod->items.drop_watch.baseline.at(apple_id), 6);
}

TEST_F(WorldItemDropsTest, CandidatesNeedTheWindowTheRangeAWorldItemAndOneDefinition) {
  struct Case {
    const char* name;
    std::uint64_t wait_ms;
    FVector at;
    UObject* definition;
    UObject* replicated;
    std::size_t candidates;
  } cases[] = {
      {"within 250 ms and 280 units", 250, {280, 0, 0}, apple, nullptr, 1},
      {"251 ms after the snapshot", 251, {50, 0, 0}, apple, nullptr, 0},
      {"281 units away", 10, {281, 0, 0}, apple, nullptr, 0},
      {"not a world item", 10, {50, 0, 0}, stone, nullptr, 0},
      {"not in the inventory", 10, {50, 0, 0}, nullptr, axe, 1},
      {"definitions disagree", 10, {50, 0, 0}, apple, axe, 0},
  };
  // Each limit is tried on both sides: 250 and 251 ms, 280 and 281 units. The row with a null
  // definition shows that the replicated one alone is enough to name the item.
  for (const auto& c : cases) {
    // Clearing and ticking takes a new snapshot, so each row's wait counts from here and not from
    // the row before.
    mod->clear_world_item_drop_candidates();
    tick();
    clock.advance_ms(c.wait_ms);
    drop(c.definition, c.at, c.replicated);
    EXPECT_EQ(mod->items.drop_watch.candidates.size(), c.candidates) << c.name;
  }
  EXPECT_TRUE(logged(u"world item drop candidate rejected: definition mismatch"));
  // The mod's own world item spawns are never candidates.
  mod->clear_world_item_drop_candidates();
  tick();
  // make_world_item_visual holds this counter up around SpawnActor. Raising it by hand makes an
  // otherwise acceptable apple look like one of the mod's spawns.
  ++mod->items.world_item_spawn_guard;
  drop(apple);
  EXPECT_TRUE(mod->items.drop_watch.candidates.empty());
}

// The BeginPlay post-hook is where the game's drops come from; each actor is
// looked at once, so a rejected one leaves one line.
TEST_F(WorldItemDropsTest, TheBeginPlayHookOffersEachActorToTheWatchOnce) {
  g_mod.store(mod.get());
  mod->install_world_policy_begin_play_hook();
  // The game fills in a drop's definitions before it begins play.
  const auto begin_play = [&](UObject* definition, UObject* replicated) {
    RC::Unreal::AActor* a = content->spawn_world_item(definition, 1, replicated, replicated ? 1 : 0, {50, 0, 0});
    a->ActorState.HasBegunPlay = false;
    RC::Unreal::StandIn::BeginPlay(a);
  };
  clock.advance_ms(10);
  begin_play(apple, nullptr);
  EXPECT_EQ(mod->items.drop_watch.candidates.size(), 1u);
  begin_play(apple, axe);
  const auto lines = log_lines();
  // Whole lines are counted, so a second look at the same actor would make this 2.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"world item drop candidate rejected: definition mismatch"), 1);
  // The global pointer is cleared before the fixture lets go of the mod it points to.
  g_mod.store(nullptr);
}

TEST_F(WorldItemDropsTest, SameItemRefreshesTheCandidateAndTheSeventeenthIsRefused) {
  drop(apple);
  drop(apple);
  EXPECT_EQ(mod->items.drop_watch.candidates.size(), 1u);
  // Fifteen fillers on top of the one apple entry make 16, so the axe would be the seventeenth.
  for (int i = 0; i < 15; ++i) mod->items.drop_watch.candidates.push_back({axe_id, 100 + i, 1, 0, 1, 0, u"x"});
  drop(axe);
  EXPECT_EQ(mod->items.drop_watch.candidates.size(), 16u);
  EXPECT_TRUE(logged(u"world item drop candidate rejected: queue full"));
}

TEST_F(WorldItemDropsTest, CandidateExpiresOrIsRejectedWithoutAPacket) {
  drop(apple);
  // Ten steps of 160 ms make 1600 ms in which the inventory never changes.
  for (int i = 0; i < 10; ++i) {
    clock.advance_ms(160);
    tick();
  }
  EXPECT_TRUE(mod->items.drop_watch.candidates.empty());
  EXPECT_TRUE(logged(u"world item drop candidate expired: itemId=" + u16(apple_id) +
                     u" expectedInventory=7"));
  // 1001 apples leaving in one step are no drop.
  content->set_slot_count(container, 0, 0, 1005);
  // This tick takes the raised total, 1005 + 2 = 1007, as the new baseline. The next change leaves
  // 6, a loss of 1001.
  tick();
  drop(apple);
  content->set_slot_count(container, 0, 0, 4);
  tick();
  EXPECT_TRUE(mod->items.drop_watch.candidates.empty());
  EXPECT_TRUE(logged(u"world item drop candidate rejected: inventory delta out of range"));
  EXPECT_TRUE(sent.empty());
}

TEST_F(WorldItemDropsTest, RefusedSendRetriesAfter250MsAndLosingTheSessionClearsTheWatch) {
  drop(apple);
  // Emptying bag 2's slot takes the total from 7 to 5, hence the quantity of 2 in the packet that
  // finally goes out.
  content->set_slot_count(container, 1, 0, 0);
  refuse_sends = true;
  tick();
  EXPECT_EQ(mod->items.drop_watch.candidates.size(), 1u);
  refuse_sends = false;
  clock.advance_ms(100);
  tick();
  EXPECT_TRUE(sent.empty());
  // 100 + 151 = 251 ms after the refused send, just past the retry delay. The tick at 100 ms had
  // to stay silent.
  clock.advance_ms(151);
  tick();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at<std::uint32_t>(sent[0], 27), 2u);

  mod->items.sink_peer_connected = false;
  tick();
  EXPECT_FALSE(mod->items.drop_watch.armed);
  EXPECT_TRUE(mod->items.drop_watch.baseline.empty());
}

}  // namespace
}  // namespace Brask
