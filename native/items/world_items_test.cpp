// World items: the type-49 applier, the visuals that follow it and the pickups.
#include "native/engine/engine_calls.h"
#include "native/engine/item_catalog.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using Testing::PacketBuilder;
using RC::Unreal::AActor;
using RC::Unreal::EEndPlayReason;
using RC::Unreal::FVector;

constexpr std::uint32_t kApple = 0xA11E;
constexpr std::uint32_t kAxe = 0xA8E;

struct State {
  std::uint64_t key = 11;
  std::uint32_t revision = 1, item = kApple, count = 1;
  float x = 100, y = 0, z = 0, yaw = 0;
  std::uint16_t flags = 5;
  std::vector<std::uint8_t> bytes() const {
    return PacketBuilder(49, 63)
        .put(7, key).put(15, revision).put(27, item).put(31, count)
        .put(43, x).put(47, y).put(51, z).put(55, yaw).put(59, flags)
        .bytes;
  }
};

class WorldItemsTest : public ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    const auto item_class = [](const char16_t* package, const char16_t* name) {
      return Testing::ClassBuilder(package, name, Testing::engine_class(u"Actor"))
          .default_subobject(u"DefaultSceneRoot", Testing::engine_class(u"SceneComponent"), u"DefaultSceneRoot")
          .get();
    };
    apple_class = item_class(u"/Game/Test/BP_Apple_World", u"BP_Apple_World_C");
    axe_class = item_class(u"/Game/Test/BP_Axe_World", u"BP_Axe_World_C");
    mod->items.world_item_catalog_fixture = {
        {kApple, "apple", "itfo_apple", u"ItFo_Apple", u"/Game/Test/BP_Apple_World.BP_Apple_World_C"},
        {kAxe, "axe", "itmw_axe", u"ItMw_Axe", u"/Game/Test/BP_Axe_World.BP_Axe_World_C"}};
    c = local_character();
  }
  void apply(const State& s) { mod->apply_world_item_state(s.bytes()); }
  void advance(double ms) { clock.advance_ms(static_cast<std::uint64_t>(ms)); }
  WorldItemRecord& record(std::uint64_t key = 11) { return mod->items.world_items.at(key); }
  AActor* visual(std::uint64_t key = 11) {
    const auto& r = record(key);
    return resolve_world_item_visual(nullptr, r.visual, r.visual_name);
  }
  static FVector where(AActor* a) {
    FVector v;
    EXPECT_TRUE(get_finite_actor_location(a, v));
    return v;
  }
  void move_pawn(double x) {
    bool moved = false;
    set_actor_location(c.actor, FVector(x, 0, 0), false, nullptr, true, moved);
  }
  RC::Unreal::UClass* apple_class = nullptr;
  RC::Unreal::UClass* axe_class = nullptr;
  Testing::CharacterStateHost::Character c{};
};

TEST_F(WorldItemsTest, StatesAreCheckedFieldByField) {
  struct Case {
    const char* name;
    void (*edit)(State&);
    bool accepted;
  };
  const Case cases[] = {
      {"count 1000", [](State& s) { s.count = 1000; }, true},
      {"count 1001", [](State& s) { s.count = 1001; }, false},
      {"count 0", [](State& s) { s.count = 0; }, false},
      {"flags 4: absent", [](State& s) { s.flags = 4; }, true},
      {"flags 16", [](State& s) { s.flags = 16; }, false},
      {"flags 1 without the required bit", [](State& s) { s.flags = 1; }, false},
      {"id 0", [](State& s) { s.key = 0; }, false},
      {"revision 0", [](State& s) { s.revision = 0; }, false},
      {"unknown catalog id", [](State& s) { s.item = 0xBAD; }, false},
      {"x past 1e8", [](State& s) { s.x = 1.5e8F; }, false},
      {"z NaN", [](State& s) { s.z = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"yaw infinite", [](State& s) { s.yaw = std::numeric_limits<float>::infinity(); }, false},
      {"yaw large but finite", [](State& s) { s.yaw = 1e30F; }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mod->items.world_items.clear();
    mod->items.world_item_states_accepted = 0;
    const std::size_t logged = log_lines().size();
    State s;
    k.edit(s);
    apply(s);
    EXPECT_EQ(mod->items.world_item_states_accepted, k.accepted ? 1U : 0U);
    EXPECT_EQ(mod->items.world_items.size(), k.accepted ? 1U : 0U);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), logged + (k.accepted ? 0 : 1));
    if (!k.accepted) {
      EXPECT_EQ(lines.back(), u"authoritative world item state rejected");
    }
  }
}

TEST_F(WorldItemsTest, RevisionsOrderStatesAndARemovedItemKeepsItsRevision) {
  apply({.revision = 5});
  apply({.revision = 4, .x = 900});
  EXPECT_EQ(mod->items.world_item_states_accepted, 1U);
  apply({.revision = 5, .item = kAxe});
  EXPECT_EQ(log_lines().back(), u"world item identity mutation rejected");
  apply({.revision = 6, .flags = 4});
  mod->update_world_items();
  ASSERT_EQ(mod->items.world_items.count(11), 1U);  // stays, with its revision
  apply({.revision = 5});
  EXPECT_TRUE(record().removed);
  apply({.key = 12, .flags = 4});  // never seen, absent at once
  EXPECT_TRUE(record(12).removed);
  EXPECT_FALSE(record(12).present);
}

TEST_F(WorldItemsTest, AVisualStandsAtTheServersPlaceAndMovesWithAnEqualRevision) {
  apply({.x = 150, .y = 20, .z = 5, .yaw = 450});
  mod->update_world_items();
  AActor* first = visual();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetClassPrivate(), apple_class);
  EXPECT_DOUBLE_EQ(where(first).GetX(), 150);
  EXPECT_NEAR(first->K2_GetActorRotation().GetYaw(), 90, 1e-4);
  // Same revision, new place: the visual is retired and reused there.
  apply({.x = 220, .y = 20, .z = 5, .yaw = 450});
  mod->update_world_items();
  ASSERT_EQ(visual(), first);
  EXPECT_DOUBLE_EQ(where(first).GetX(), 220);
  EXPECT_TRUE(mod->items.retired_visuals.empty());
  // Parked hidden on its retirement, it is shown again at the new place.
  EXPECT_EQ(read_bool_property(first, u"bHidden"), std::optional<std::uint8_t>(0));
  EXPECT_FALSE(record().state_changed);
  // The same state again leaves it alone.
  apply({.x = 220, .y = 20, .z = 5, .yaw = 450});
  mod->update_world_items();
  EXPECT_EQ(visual(), first);
}

TEST_F(WorldItemsTest, AnAbsentItemsVisualIsRetiredThenDestroyedWithinTheSweepDelay) {
  apply({});
  mod->update_world_items();
  AActor* shown = visual();
  apply({.revision = 2, .flags = 4});
  mod->update_world_items();
  ASSERT_EQ(mod->items.retired_visuals.size(), 1U);
  EXPECT_EQ(record().visual, 0U);
  // Until the sweep it stands there hidden and no longer blocks anyone's way.
  EXPECT_EQ(read_bool_property(shown, u"bHidden"), std::optional<std::uint8_t>(1));
  EXPECT_EQ(read_bool_property(shown, u"bActorEnableCollision"), std::optional<std::uint8_t>(0));
  advance(270);
  mod->update_world_items();
  EXPECT_TRUE(mod->items.retired_visuals.empty());
  EXPECT_FALSE(is_live_object(shown));
}

TEST_F(WorldItemsTest, ARetiredVisualGoesAfterTheDelayOfItsPlayerHandleAndItem) {
  for (std::uint32_t player : {1U, 2U, 3U, 7U}) {
    SCOPED_TRACE(player);
    mod->net.playerId = player;
    State s;
    s.key = 100 + player;
    apply(s);
    mod->update_world_items();
    AActor* shown = visual(s.key);
    ASSERT_NE(shown, nullptr);
    s.revision = 2;
    s.flags = 4;
    apply(s);
    mod->update_world_items();
    ASSERT_EQ(mod->items.retired_visuals.size(), 1U);
    const auto& r = mod->items.retired_visuals.front();
    const std::uint64_t h = (std::uint64_t{player} * 0x9E3779B97F4A7C15ULL) ^ r.visual ^ r.item_id;
    const std::uint64_t delay = 125 + 35 * (h % 5);
    advance(static_cast<double>(delay - 1));
    mod->items.retired_sweep_ms = 0;  // sweep at this very time, off the 50 ms step
    mod->update_world_items();
    EXPECT_TRUE(is_live_object(shown)) << delay;
    advance(1);
    mod->items.retired_sweep_ms = 0;
    mod->update_world_items();
    EXPECT_FALSE(is_live_object(shown)) << delay;
    mod->items.retired_visuals.clear();
  }
}

TEST_F(WorldItemsTest, APresentStateAfterARemovalGetsAVisualAgain) {
  apply({});
  mod->update_world_items();
  apply({.revision = 2, .flags = 4});
  apply({.revision = 3});
  EXPECT_TRUE(record().state_changed);
  mod->update_world_items();
  EXPECT_NE(visual(), nullptr);
}

TEST_F(WorldItemsTest, AGamePickupWithinReachSendsOneRequestAndRepeatsAfterSilence) {
  apply({.key = 11, .revision = 3, .x = 200});
  mod->update_world_items();
  AActor* item = visual();
  ASSERT_NE(item, nullptr);
  mod->on_end_play(item, EEndPlayReason::Destroyed);
  mod->update_world_items();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].size(), 35U);
  EXPECT_EQ(sent[0][6], 50);
  EXPECT_EQ(at<std::uint32_t>(sent[0], 7), 7U);
  EXPECT_EQ(at<std::uint32_t>(sent[0], 11), 1U);
  EXPECT_EQ(at<std::uint64_t>(sent[0], 23), 11U);
  EXPECT_EQ(at<std::uint32_t>(sent[0], 31), 3U);
  advance(1000);
  mod->update_world_items();
  EXPECT_EQ(sent.size(), 1U);
  advance(600);
  mod->update_world_items();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(at<std::uint32_t>(sent[1], 11), 2U);
}

TEST_F(WorldItemsTest, AnUnansweredPickupAfterThePlayerWalkedAwayGivesTheVisualBack) {
  apply({.x = 200});
  mod->update_world_items();
  mod->on_end_play(visual(), EEndPlayReason::Destroyed);
  mod->update_world_items();
  ASSERT_EQ(sent.size(), 1U);
  move_pawn(2000);
  advance(1500);
  mod->update_world_items();
  EXPECT_EQ(sent.size(), 1U);
  EXPECT_FALSE(record().pickup_in_flight);
  advance(500);
  mod->update_world_items();
  EXPECT_NE(visual(), nullptr);
  advance(5000);
  mod->update_world_items();
  EXPECT_EQ(sent.size(), 1U);
}

TEST_F(WorldItemsTest, APickupOutOfReachGivesTheVisualBack) {
  apply({.x = 281});
  mod->update_world_items();
  mod->on_end_play(visual(), EEndPlayReason::Destroyed);
  mod->update_world_items();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(record().visual, 0U);
  advance(500);
  mod->update_world_items();
  EXPECT_NE(visual(), nullptr);
  EXPECT_TRUE(sent.empty());
}

TEST_F(WorldItemsTest, ASessionResetRetiresEveryVisualAndForgetsTheRevisions) {
  apply({.revision = 9});
  apply({.key = 12, .revision = 9, .item = kAxe});
  mod->update_world_items();
  mod->retire_all_world_items();
  mod->update_world_items();
  EXPECT_TRUE(mod->items.world_items.empty());
  EXPECT_EQ(mod->items.retired_visuals.size(), 2U);
  // The next session's first state for the same key starts over; it reuses the retired actor.
  apply({.revision = 1, .item = kAxe});
  mod->update_world_items();
  EXPECT_EQ(visual()->GetClassPrivate(), axe_class);
  EXPECT_EQ(mod->items.retired_visuals.size(), 1U);
}

TEST_F(WorldItemsTest, AVisualRetiredForAnotherItemIsNotReusedForTheNewOne) {
  struct Case {
    const char* name;
    bool session_reset;
  };
  for (const Case k : {Case{"newer revision, another item", false}, Case{"new session, another item", true}}) {
    SCOPED_TRACE(k.name);
    mod->items.world_items.clear();
    mod->items.retired_visuals.clear();
    apply({.revision = 1, .item = kApple});
    mod->update_world_items();
    AActor* apple = visual();
    ASSERT_EQ(apple->GetClassPrivate(), apple_class);
    if (k.session_reset) mod->retire_all_world_items();
    apply({.revision = 2, .item = kAxe});
    mod->update_world_items();
    ASSERT_NE(visual(), nullptr);
    EXPECT_EQ(visual()->GetClassPrivate(), axe_class);
    // The apple waits, as an apple, for the sweep or an apple to reuse it.
    ASSERT_EQ(mod->items.retired_visuals.size(), 1U);
    EXPECT_EQ(mod->items.retired_visuals.front().item_id, kApple);
  }
}

// An item whose world class cannot be found is looked for again only after 5 s,
// not on every pass (each look is a synchronous load).
TEST_F(WorldItemsTest, AnItemWithoutItsWorldClassIsTriedAgainAfterFiveSeconds) {
  mod->items.world_item_catalog_fixture[0].world_class_path = u"/Game/Test/BP_Missing.BP_Missing_C";
  apply({});
  mod->update_world_items();
  ASSERT_EQ(visual(), nullptr);
  // The end of play of an actor the object array cannot name is no pickup of an item without a visual.
  mod->on_world_item_visual_end_play(reinterpret_cast<AActor*>(std::uintptr_t{0x1001}));
  mod->update_world_items();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(record().pickup_requested);
  const double retry = record().next_visual_attempt_ms;
  EXPECT_NEAR(retry - monotonic_now_ms(), 5000.0, 1.0);
  advance(4900);
  mod->update_world_items();
  EXPECT_EQ(record().next_visual_attempt_ms, retry);
  mod->items.world_item_catalog_fixture[0].world_class_path = u"/Game/Test/BP_Apple_World.BP_Apple_World_C";
  advance(200);
  mod->update_world_items();
  EXPECT_NE(visual(), nullptr);
}

TEST_F(WorldItemsTest, NoVisualWithoutAPawn) {
  mod->core.local_pawn = nullptr;
  apply({});
  mod->update_world_items();
  EXPECT_EQ(record().visual, 0U);
  EXPECT_TRUE(record().visual_needed);
}

// The tick looks at a few visuals in turn: one the game destroyed without an end
// of play is noticed within a round of the table and made again.
TEST_F(WorldItemsTest, AVisualGoneWithoutAnEndOfPlayComesBackWithinARoundOfTheTable) {
  const std::uint64_t items = 3 * kWorldItemVisualChecksPerTick;
  for (std::uint64_t key = 1; key <= items; ++key) apply({.key = key, .x = 100});
  for (std::uint64_t n = 0; n < items / kWorldItemSpawnsPerTick; ++n) mod->update_world_items();
  for (std::uint64_t key = 1; key <= items; ++key) ASSERT_NE(visual(key), nullptr) << key;
  AActor* gone = visual(42);
  hide_and_destroy_actor(gone);
  for (int n = 0; n < 3; ++n) mod->update_world_items();
  EXPECT_EQ(record(42).visual, 0U);
  advance(500);
  mod->update_world_items();
  ASSERT_NE(visual(42), nullptr);
  EXPECT_NE(visual(42), gone);
}

// Level travel ends every visual's play without a destruction: the first pass in
// the new world notices them all and makes them there.
TEST_F(WorldItemsTest, AfterLevelTravelEveryItemGetsItsVisualInTheNewWorld) {
  const std::uint64_t items = 3 * kWorldItemVisualChecksPerTick;
  for (std::uint64_t key = 1; key <= items; ++key) apply({.key = key, .x = 100});
  for (std::uint64_t n = 0; n <= items / kWorldItemSpawnsPerTick; ++n) mod->update_world_items();
  const auto travelled = game->travel(u"Elsewhere");
  mod->core.local_pawn = travelled.player.pawn;
  mod->update_world_items();
  for (std::uint64_t key = 1; key <= items; ++key) ASSERT_EQ(record(key).visual, 0U) << key;
  advance(500);
  for (std::uint64_t n = 0; n <= items / kWorldItemSpawnsPerTick; ++n) mod->update_world_items();
  for (std::uint64_t key = 1; key <= items; ++key) {
    ASSERT_NE(visual(key), nullptr) << key;
    EXPECT_TRUE(is_object_in_world(visual(key), travelled.world)) << key;
  }
}

// What the pass keeps beside the table stays bounded whatever the server repeats:
// an item removed and brought back again and again, a state re-sent every
// millisecond for an item whose class never loads.
TEST_F(WorldItemsTest, TheListsBesideTheTableStayBounded) {
  std::uint32_t revision = 0;
  for (std::size_t n = 0; n < 3 * kMaxWorldItems; ++n) {
    apply({.key = 5, .revision = ++revision, .flags = static_cast<std::uint16_t>(n % 2 == 0 ? 4 : 5)});
    mod->update_world_items();
    ASSERT_LE(mod->items.world_item_removals.size(), 2 * kMaxWorldItems + 1);
  }
  // Kept in order: removed last, key 5 is still the one forgotten at the bound.
  apply({.key = 5, .revision = ++revision, .flags = 4});
  for (std::uint64_t key = 100; mod->items.world_items.size() < kMaxWorldItems; ++key) apply({.key = key});
  apply({.key = 99});
  EXPECT_FALSE(mod->items.world_items.contains(5));
  EXPECT_TRUE(mod->items.world_items.contains(99));
  mod->update_world_items();
  EXPECT_TRUE(mod->items.world_item_dirty.empty());

  // A session reset empties the table; the due queue follows it down.
  mod->retire_all_world_items();
  mod->update_world_items();
  EXPECT_TRUE(mod->items.world_items.empty());
  EXPECT_LE(mod->items.world_item_wakes.size(), 256U);
  mod->items.world_item_catalog_fixture[1].world_class_path = u"/Game/Test/BP_Missing.BP_Missing_C";
  for (int n = 0; n < 2000; ++n) {
    apply({.key = 11, .item = kAxe});
    mod->update_world_items();
    advance(1);
    ASSERT_LE(mod->items.world_item_wakes.size(), 2 * mod->items.world_items.size() + 256) << n;
  }
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// Every item goes at once and comes back as another kind: a few retired visuals
// wait to be reused, the rest are destroyed at once, so the search for one to
// reuse stays short however many items the server removes.
TEST_F(WorldItemsTest, ManyItemsGoneAtOnceKeepOnlyAFewVisualsForReuse) {
  const std::uint64_t items = 2 * kMaxRetiredWorldItemVisuals + kWorldItemSpawnsPerTick;
  for (std::uint64_t key = 1; key <= items; ++key) apply({.key = key, .x = 100});
  for (std::uint64_t n = 0; n <= items / kWorldItemSpawnsPerTick; ++n) mod->update_world_items();
  std::vector<AActor*> apples;
  std::vector<ObjectIdentity> identities;
  for (std::uint64_t key = 1; key <= items; ++key) {
    ASSERT_NE(visual(key), nullptr) << key;
    apples.push_back(visual(key));
    identities.push_back(make_object_identity(visual(key)));
  }
  for (std::uint64_t key = 1; key <= items; ++key) {
    apply({.key = key, .revision = 2, .x = 100, .flags = 4});
    apply({.key = key, .revision = 3, .item = kAxe, .x = 100});
  }
  mod->update_world_items();
  EXPECT_EQ(mod->items.retired_visuals.size(), 64u);
  const auto waiting = [&] {
    std::size_t n = 0;
    for (const auto& r : mod->items.retired_visuals) n += r.item_id == kApple ? 1 : 0;
    return n;
  };
  EXPECT_EQ(waiting(), kMaxRetiredWorldItemVisuals);
  std::size_t live = 0;
  for (const ObjectIdentity& id : identities)
    live += resolve_world_item_visual(nullptr, id.handle, id.full_name) != nullptr ? 1 : 0;
  EXPECT_EQ(live, kMaxRetiredWorldItemVisuals);

  // Apples again: those still waiting are reused, not spawned.
  for (std::uint64_t key = 1; key <= items; ++key) apply({.key = key, .revision = 4, .x = 200});
  mod->update_world_items();
  std::size_t reused = 0;
  for (std::uint64_t key = 1; key <= items; ++key)
    reused += std::find(apples.begin(), apples.end(), visual(key)) != apples.end() && visual(key) != nullptr ? 1 : 0;
  EXPECT_GE(reused, kMaxRetiredWorldItemVisuals - kWorldItemSpawnsPerTick);
}

// Without rows of its own the mod knows the items this build carries, under
// the ids the server names them by, with the blueprints it spawns for them.
TEST_F(WorldItemsTest, TheBuiltInCatalogHoldsTheAppleAndTheOneHandedAxe) {
  mod->items.world_item_catalog_fixture.clear();
  struct Row {
    const char* item_id;
    const char* key;
    const char16_t* world_class_path;
  } rows[] = {
      {"itfo_apple", "apple", u"/Game/Items/Food/BP_ItFo_Apple_World.BP_ItFo_Apple_World_C"},
      {"itmw_1h_axe_01", "itmw_1h_axe_01",
       u"/Game/Items/Weapon/1Handed/BP_ItMw_1H_Axe_01_World.BP_ItMw_1H_Axe_01_World_C"},
  };
  for (const auto& row : rows) {
    const WorldItemCatalogRow* found = mod->world_item_row(catalog_id_of_text(row.item_id));
    ASSERT_NE(found, nullptr) << row.item_id;
    EXPECT_EQ(found->key, row.key);
    EXPECT_EQ(found->item_id, row.item_id);
    EXPECT_EQ(found->world_class_path, row.world_class_path);
  }
  EXPECT_EQ(mod->world_item_row(0), nullptr);
  EXPECT_EQ(mod->world_item_row(kApple), nullptr);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// After the due queue is rebuilt, each record still comes up at its own time: an item
// whose class was missing is made again 5 s after its last try, not when a later one is due.
TEST_F(WorldItemsTest, RetriesKeepTheirTimeOrderAfterTheDueQueueIsRebuilt) {
  mod->items.world_item_catalog_fixture[1].world_class_path = u"/Game/Test/BP_Missing.BP_Missing_C";
  constexpr std::uint64_t kItems = 12;
  for (std::uint64_t key = 1; key <= kItems; ++key) {  // one failed try each, 10 ms apart
    apply({.key = key, .item = kAxe});
    mod->update_world_items();
    advance(10);
  }
  // Item 100, sent again every millisecond, leaves enough stale retries to rebuild the queue.
  const std::size_t before = mod->items.world_item_wakes.size();
  for (int n = 0; n < 400; ++n) {
    apply({.key = 100, .item = kAxe});
    mod->update_world_items();
    advance(1);
  }
  ASSERT_LT(mod->items.world_item_wakes.size(), before + 400);
  mod->items.world_item_catalog_fixture[1].world_class_path = u"/Game/Test/BP_Axe_World.BP_Axe_World_C";
  for (std::uint64_t key = 1; key <= kItems; ++key) {
    const double due = record(key).next_visual_attempt_ms;
    ASSERT_GE(due, monotonic_now_ms()) << key;
    advance(due - monotonic_now_ms());
    mod->update_world_items();
    EXPECT_NE(visual(key), nullptr) << key;
  }
}

}  // namespace
}  // namespace Brask
