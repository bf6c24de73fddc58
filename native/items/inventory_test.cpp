// The server's inventory operations against the host's inventory: queue, reconcile, counts, grants, equipment.
#include <thread>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using Op = AuthoritativeInventoryOperation;

class InventoryTest : public ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    c = local_character();
  }
  // Also makes the class known to the host, which is why several tests call it and ignore the
  // result. A test that leaves it out runs against a game without that class.
  RC::Unreal::UClass* cls(std::string_view id) { return host->item_class(class_name_for_catalog_id(id)); }
  // Runs the reconcile until idle; returns the calls it took.
  int reconcile_until_idle(int limit = 2000) {
    int calls = 0;
    do {
      mod->reconcile_authoritative_inventory(c.actor, 4);
      ++calls;
    } while (mod->inventory_phase_active() && calls < limit);
    return calls;
  }
  Testing::CharacterStateHost::Character c{};
};

// The counts run from 0 to 4096 to tell the operations apart. The 4097th push drops the one with
// count 0, so the front is now the one with count 1.
TEST_F(InventoryTest, TheQueueDropsItsOldestOperationPastCapacity) {
  for (int i = 0; i < 4097; ++i) mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", i});
  EXPECT_EQ(mod->items.inventory_queue.operations.size(), 4096U);
  EXPECT_EQ(mod->items.inventory_queue.operations.front().count, 1);
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"authoritative inventory queue overflow: oldest operation dropped"), 1);
}

// The second argument is the number of operations a call may run: six queued ones give 4 after the
// first call and 6 after the second.
TEST_F(InventoryTest, IdleOperationsRunFourPerTick) {
  cls("itfo_apple");
  for (int i = 0; i < 6; ++i) mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", 1});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(host->count(c, cls("itfo_apple")), 4);
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(host->count(c, cls("itfo_apple")), 6);
}

// Counts are written straight into the host, so the sweep has items to remove that no server
// operation put there.
TEST_F(InventoryTest, AResetSweepsEveryClassAndRestoresTheModel) {
  const auto apple = cls("itfo_apple");
  const auto axe = cls("1h_axe_02");
  host->world->counts[c.inventory][apple] = 9;
  host->world->counts[c.inventory][axe] = 1;
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 3});
  mod->reconcile_authoritative_inventory(c.actor, 4);  // idle: the set runs at once
  EXPECT_EQ(host->count(c, apple), 3);
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_TRUE(mod->inventory_phase_active());
  EXPECT_EQ(mod->items.last_result, "inventory-reconcile-sweep");
  // Folded while sweeping: the restore gives the model's count plus 5.
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 3});
  mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", 5});
  // The model cannot go below zero: taking 4 axes away leaves no axe row at all, so the restore
  // adds none and the sweep's removal stands.
  mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "1h_axe_02", "", -4});
  reconcile_until_idle();
  // The set to 3 and the adjust by 5 were folded into one model count, 3 + 5 = 8.
  EXPECT_EQ(host->count(c, apple), 8);
  EXPECT_EQ(host->count(c, axe), 0);
  EXPECT_EQ(mod->items.last_result, "inventory-reconcile-complete");
  EXPECT_FALSE(mod->items.reconcile.model.count("1h_axe_02"));
}

// A sweep that waited for every class to exist would never end here. Neither the bread without a
// class nor the id outside the catalog may hold up the end of the phase, and the apple is still
// restored.
TEST_F(InventoryTest, ClassesTheGameLacksCountAsSwept) {
  // No item class of the table exists in this game but one: the sweep still finishes.
  cls("itfo_apple");
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 2});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_bread", "", 2});  // class missing
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "no_such_item", "", 2});
  const int ticks = reconcile_until_idle();
  EXPECT_LT(ticks, 2000);
  EXPECT_FALSE(mod->inventory_phase_active());
  EXPECT_EQ(host->count(c, cls("itfo_apple")), 2);
  // The sweep costs 3 rows per tick.
  EXPECT_GE(ticks, static_cast<int>(item_class_table().size() / 3));
}

// The cursor must not move past a row whose removal failed, or the old items would survive the
// reset. After 400 ticks it still points at the apple, and once the host allows the removal the
// sweep runs to its end.
TEST_F(InventoryTest, AFailedSweepRowIsTriedAgain) {
  const auto apple = cls("itfo_apple");
  host->world->failing_classes.insert(apple);
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  for (int i = 0; i < 400; ++i) mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_TRUE(mod->inventory_phase_active());
  EXPECT_EQ(item_class_table()[mod->items.reconcile.sweep_cursor], class_name_for_catalog_id("itfo_apple"));
  host->world->failing_classes.clear();
  reconcile_until_idle();
  EXPECT_FALSE(mod->inventory_phase_active());
}

// The class is left unmade on purpose. Both operations are still queued, with the set now behind
// the adjust, and last_result is still the set's: the call ended at the failure although it had
// room for four operations.
TEST_F(InventoryTest, AFailedSetGoesBackToTheTail) {
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 2});  // class not made yet
  mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", 1});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  ASSERT_EQ(mod->items.inventory_queue.operations.size(), 2U);
  EXPECT_EQ(mod->items.inventory_queue.operations.back().kind, Op::kSet);
  EXPECT_EQ(mod->items.last_result, "inventory-set-inventory-or-class-not-ready");
}

// A legal target further below the count than one delta step may move is
// reached in steps, and the operations behind it still run.
TEST_F(InventoryTest, ASetFarBelowTheCountIsReachedInSteps) {
  // One step moves at most 100000. From 150000 to 0 takes two steps, 50000 and then 0; from 250000
  // to 100000 also two; 100001 needs a second step for the last item; 200000 to 100000 is exactly
  // one.
  const auto apple = cls("itfo_apple");
  const auto cheese = cls("itfo_cheese");
  const struct {
    int count_before, target;
  } cases[] = {{150000, 0}, {250000, 100000}, {100001, 0}, {200000, 100000}};
  for (const auto& k : cases) {
    host->world->counts[c.inventory][apple] = k.count_before;
    host->world->counts[c.inventory][cheese] = 0;
    mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", k.target});
    mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_cheese", "", 2});
    mod->reconcile_authoritative_inventory(c.actor, 4);
    EXPECT_EQ(host->count(c, apple), k.target) << k.count_before;
    // The steps of the set use up only one of the call's four operations, so the cheese behind it
    // runs in the same call.
    EXPECT_EQ(host->count(c, cheese), 2) << k.count_before;
    EXPECT_TRUE(mod->items.inventory_queue.operations.empty()) << k.count_before;
  }
  // A count no run of steps within one call reaches is still worked down, call by call.
  host->world->counts[c.inventory][apple] = 2000000;
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 5});
  // The way from 2000000 to 5 takes twenty steps at eight a call: 1200000, 400000, then 5 in the
  // third call. The fourth pass is spare and keeps the loop finite.
  for (int tick = 0; tick < 4 && !mod->items.inventory_queue.operations.empty(); ++tick)
    mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(host->count(c, apple), 5);
  EXPECT_TRUE(mod->items.inventory_queue.operations.empty());
}

// A call takes at most eight delta steps and says the set is still under way;
// a set whose steps move nothing (the game takes no items away) is dropped with
// its refusal recorded rather than re-queued for ever.
TEST_F(InventoryTest, ASetInStepsStopsEachCallAndEndsWhenItsStepsMoveNothing) {
  const auto apple = cls("itfo_apple");
  const auto cheese = cls("itfo_cheese");
  host->world->counts[c.inventory][apple] = 2000000;
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 5});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  // Eight steps of 100000 take 800000 off 2000000.
  EXPECT_EQ(host->count(c, apple), 1200000);
  EXPECT_EQ(mod->items.last_result, "inventory-set-in-progress");
  // An unfinished set stays queued, so that the next call can carry on from the count it finds.
  ASSERT_EQ(mod->items.inventory_queue.operations.size(), 1U);
  // Drops the unfinished set, which would otherwise run ahead of the next case.
  mod->items.inventory_queue.operations.clear();

  host->world->counts[c.inventory][apple] = 1000000;
  host->world->kept_classes.insert(apple);  // RemoveItemOfClass runs and removes nothing
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 0});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  // No progress is told apart from a failed call: the removal ran, but the count was the same
  // afterwards. Trying again would change nothing, so the set leaves the queue.
  EXPECT_EQ(mod->items.last_result, "inventory-set-no-progress");
  EXPECT_TRUE(mod->items.inventory_queue.operations.empty());
  EXPECT_EQ(host->count(c, apple), 1000000);
  // Dropped within the call: what waits behind it still runs in the same call.
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 0});
  mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_cheese", "", 2});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_TRUE(mod->items.inventory_queue.operations.empty());
  EXPECT_EQ(host->count(c, cheese), 2);
  host->world->kept_classes.clear();
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 0});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  // 1000000 needs ten steps: eight in the first call and two in this one.
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(host->count(c, apple), 0);  // a later set of the same item works as before
  // The largest count the game can report goes down by eight steps a call.
  host->world->counts[c.inventory][apple] = 2147483647;
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 100000});
  for (int call = 0; call < 3; ++call) mod->reconcile_authoritative_inventory(c.actor, 4);
  // Three calls of eight steps take off 3 * 800000 = 2400000. The start is the largest 32-bit
  // signed value, so the arithmetic on counts must hold up there too.
  EXPECT_EQ(host->count(c, apple), 2147483647 - 2400000);
  EXPECT_EQ(mod->items.last_result, "inventory-set-in-progress");
  EXPECT_EQ(mod->items.inventory_queue.operations.size(), 1U);
}

// Sets folded during a reset restore exactly their counts, one and none included.
TEST_F(InventoryTest, AResetRestoresTheCountsOfItsSets) {
  const auto cheese = cls("itfo_cheese");
  const auto carrot = cls("itfo_carrot");
  host->world->counts[c.inventory][carrot] = 4;
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_cheese", "", 1});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_carrot", "", 0});
  reconcile_until_idle();
  EXPECT_EQ(host->count(c, cheese), 1);
  EXPECT_EQ(host->count(c, carrot), 0);
  EXPECT_FALSE(mod->items.reconcile.model.contains("itfo_carrot"));
}

// The cases run in order on one inventory, and last_result carries over. An adjust by 100001
// leaves both the count and the text of the case before it, and so do the sets to 100001 and -3.
// The final set to 0 finds the count at 0 already and says so.
TEST_F(InventoryTest, ServerOperationsWithOddIdsAndCounts) {
  const auto apple = cls("itfo_apple");
  const struct {
    Op op;
    int count_after;
    const char* result;
  } cases[] = {
      {{Op::kAdjust, "no_such_item", "", 5}, 0, "inventory-adjust-unknown-item"},
      {{Op::kAdjust, "itfo_apple", "", 0}, 0, "inventory-adjust-unknown-item"},
      {{Op::kAdjust, "itfo_apple", "", 100000}, 100000, "grant-item-ok:ItFo_Apple"},
      {{Op::kAdjust, "itfo_apple", "", 100001}, 100000, "grant-item-ok:ItFo_Apple"},
      {{Op::kAdjust, "itfo_apple", "", -100000}, 0, "inventory-remove-ok:ItFo_Apple"},
      {{Op::kSet, "itfo_apple", "", 100001}, 0, "inventory-remove-ok:ItFo_Apple"},
      {{Op::kSet, "itfo_apple", "", -3}, 0, "inventory-remove-ok:ItFo_Apple"},
      {{Op::kSet, "itfo_apple", "", 0}, 0, "inventory-set-already-matched"},
  };
  for (const auto& k : cases) {
    mod->enqueue_authoritative_inventory_operation(k.op);
    mod->reconcile_authoritative_inventory(c.actor, 1);
    // Clears whatever a refused operation may have left, so each case begins with an empty queue.
    mod->items.inventory_queue.operations.clear();
    EXPECT_EQ(host->count(c, apple), k.count_after) << k.op.item_id << " " << k.op.count;
    EXPECT_EQ(mod->items.last_result, k.result) << k.op.item_id << " " << k.op.count;
  }
}

// The largest valid target is 100000. One more can never be reached, so the set must not wait for
// it in the queue, and while a sweep runs it must not replace a valid count in the model.
TEST_F(InventoryTest, ASetCountNoInventoryCanHoldIsNeitherRetriedNorRestored) {
  const auto apple = cls("itfo_apple");
  host->world->counts[c.inventory][apple] = 7;
  // While idle: dropped, not sent back to the queue for ever.
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 100001});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_TRUE(mod->items.inventory_queue.operations.empty());
  EXPECT_EQ(host->count(c, apple), 7);
  mod->items.inventory_queue.operations.clear();
  // Folded while sweeping: the reset still completes and keeps the last valid count.
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 4});
  mod->enqueue_authoritative_inventory_operation({Op::kSet, "itfo_apple", "", 100001});
  // The sweep removes the 7 and the restore gives 4, the last valid set; the refused 100001 has
  // left no trace in the model.
  reconcile_until_idle();
  EXPECT_FALSE(mod->inventory_phase_active());
  EXPECT_EQ(mod->items.last_result, "inventory-reconcile-complete");
  EXPECT_EQ(host->count(c, apple), 4);
}

// The fold has its own limit, apart from the four operations a call may carry out. The reset is
// not counted in it: one call takes the reset and 512 adjusts, which leaves 488 queued.
TEST_F(InventoryTest, ASweepFoldsAtMost512QueuedOperationsPerTick) {
  const auto apple = cls("itfo_apple");
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  for (int i = 0; i < 1000; ++i) mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", 1});
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(mod->items.inventory_queue.operations.size(), 1000U - 512U);
  EXPECT_EQ(mod->items.reconcile.model["itfo_apple"], 512);
  EXPECT_EQ(host->count(c, apple), 0);  // folded, not carried out
  // The remaining 488 are folded in later ticks, well before the sweep ends, so the restore gives
  // all 1000 at once.
  reconcile_until_idle();
  EXPECT_EQ(host->count(c, apple), 1000);
}

// The last argument decides what happens when the item is already there: false leaves the count
// alone and still reports success, true adds to it. Counts of 0 and 100001 are refused in both the
// grant and the set where tried.
TEST_F(InventoryTest, GrantsRefuseBadCountsAndRespectPresence) {
  const auto apple = cls("itfo_apple");
  EXPECT_FALSE(mod->grant_inventory_item(c.actor, u"ItFo_Apple", 0, false));
  EXPECT_EQ(mod->items.last_result, "grant-item-invalid-input");
  EXPECT_FALSE(mod->grant_inventory_item(c.actor, u"ItFo_Apple", 100001, false));
  EXPECT_TRUE(mod->grant_inventory_item(c.actor, u"ItFo_Apple", 2, false));
  EXPECT_TRUE(mod->grant_inventory_item(c.actor, u"ItFo_Apple", 2, false));
  EXPECT_EQ(mod->items.last_result, "grant-item-already-present:ItFo_Apple");
  EXPECT_EQ(host->count(c, apple), 2);
  EXPECT_TRUE(mod->grant_inventory_item(c.actor, u"ItFo_Apple", 2, true));
  // Two were present and two more are added, since the presence check is switched off.
  EXPECT_EQ(host->count(c, apple), 4);
  EXPECT_FALSE(mod->set_inventory_item_count(c.actor, "itfo_apple", 100001));
  // Clears the record of game calls, so the check below can show that a set to the present count
  // does nothing in the game.
  host->world->calls.clear();
  EXPECT_TRUE(mod->set_inventory_item_count(c.actor, "itfo_apple", 4));
  EXPECT_EQ(mod->items.last_result, "inventory-set-already-matched");
  EXPECT_TRUE(host->world->calls.empty());
}

TEST_F(InventoryTest, ServerEquipmentForWeaponsAndArmor) {
  auto& e = mod->items.equipment;
  cls("1h_axe_02");
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "weapon", "1h_axe_02"));
  EXPECT_EQ(mod->items.last_result, "equipment-equip-ok");
  EXPECT_EQ(e.equipped_item_id, catalog_id_of_text("1h_axe_02"));
  EXPECT_EQ(e.equipped_kind, 3);
  // Equipping a melee weapon also stores it as the last valid one; both are cleared again by the
  // empty id further down.
  EXPECT_EQ(e.last_valid_melee_id, e.equipped_item_id);
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "weapon", "1h_axe_02"));
  EXPECT_EQ(mod->items.last_result, "equipment-already-applied");
  // A rune has a catalog id of its own but is no weapon, so it is refused under that kind.
  EXPECT_FALSE(mod->apply_authoritative_equipment(c.actor, "weapon", std::string(rune_catalog()[0].text_id)));
  EXPECT_EQ(mod->items.last_result, "equipment-unknown-item");
  // An empty weapon id clears only the record.
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "weapon", ""));
  EXPECT_EQ(e.equipped_item_id, 0U);
  EXPECT_EQ(e.equipped_kind, 0);
  EXPECT_FALSE(e.weapon_equipped);  // peers are told the character is unarmed
  EXPECT_EQ(e.last_valid_melee_id, 0U);
  // The game's weapon stays in place; only what the mod has recorded changes.
  EXPECT_NE(host->world->equipped_weapon[c.inventory], nullptr);
  // A kind other than the two used above is refused, even with an empty id.
  EXPECT_FALSE(mod->apply_authoritative_equipment(c.actor, "shield", ""));

  const std::string armor_id(armor_catalog()[2].text_id);
  host->item_class(armor_catalog()[2].class_name);
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "armor", armor_id));
  // The index is the catalog row plus one, so row 2 reads as 3 and 0 is left to mean no armor.
  EXPECT_EQ(read_equipped_armor(c.inventory).index, 3);
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "armor", armor_id));
  EXPECT_EQ(mod->items.last_result, "armor-slot-already-matched");
  // Unlike the empty weapon id, an empty armor id takes the item off in the game.
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "armor", ""));
  EXPECT_EQ(mod->items.last_result, "armor-slot-confirmed-empty");
  // No armor is no row: the catalog's first armor comes off too.
  host->item_class(armor_catalog()[0].class_name);
  // Row 0 is the case where mixing up row and index would show: it must read as 1 when worn and 0
  // when removed.
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "armor", std::string(armor_catalog()[0].text_id)));
  EXPECT_EQ(read_equipped_armor(c.inventory).index, 1);
  EXPECT_TRUE(mod->apply_authoritative_equipment(c.actor, "armor", ""));
  EXPECT_EQ(mod->items.last_result, "armor-slot-confirmed-empty");
  EXPECT_EQ(read_equipped_armor(c.inventory).index, 0);
}

// While the armor authority is enabled, a queued armor operation is not carried out by the
// reconcile. It disarms the authority, marks a correction and writes one log entry.
TEST_F(InventoryTest, AnArmorOperationRaisesTheBarrier) {
  mod->items.armor.enabled = true;
  mod->items.armor.armed = true;
  mod->enqueue_authoritative_inventory_operation({Op::kEquipment, std::string(armor_catalog()[0].text_id), "armor", 0});
  // Must be asked before the reconcile, which takes the operation out of the queue.
  EXPECT_TRUE(queued_armor_operation(mod->items.inventory_queue));
  mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_TRUE(mod->items.armor.correction);
  EXPECT_FALSE(mod->items.armor.armed);
  EXPECT_EQ(host->world->equipped_armor[c.inventory], nullptr);  // left to the armor authority
  const auto lines = feature_log("armor-authority.log");
  ASSERT_EQ(lines.size(), 1U);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the entry open.
  EXPECT_EQ(lines[0].rfind("armor-authority server-armor-inventory-operation-barrier ", 0), 0U);
}

// Three passes grant 100, 100 and 50. The completed counter must reach the same 250 that the host
// shows.
TEST_F(InventoryTest, ManaPotionsAreGrantedAHundredAtATime) {
  const auto potion = host->item_class(u"ItFo_Potion_Mana_03");
  mod->items.grants.pendingManaPotionCount = 250;
  for (int i = 0; i < 3; ++i) mod->run_progression_and_grant_pass(c.actor, false);
  EXPECT_EQ(host->count(c, potion), 250);
  EXPECT_EQ(mod->items.grants.completedManaPotionCount, 250U);
}

// One pass starts a single request and handles its first four rows. The other request stays
// pending until that one is through.
TEST_F(InventoryTest, WeaponCatalogGrantsRunFourRowsPerPass) {
  mod->items.grants.pendingWeaponGrantRequests = 2;
  mod->run_progression_and_grant_pass(c.actor, false);
  EXPECT_TRUE(mod->items.grants.weaponGrantActive);
  EXPECT_EQ(mod->items.grants.weaponGrantCursor, 4U);
  EXPECT_EQ(mod->items.grants.pendingWeaponGrantRequests.load(), 1U);
  // Rows whose class is missing count as failed and the cursor still moves on, so a missing class
  // does not block the rest of the catalog.
  EXPECT_EQ(mod->items.grants.failedWeaponGrantCount, 4U);  // no class exists
}

TEST_F(InventoryTest, AProducerThreadQueuesWhileTheReconcileRuns) {
  // The class is made before the producer starts, so no adjust can fail for want of it.
  cls("itfo_apple");
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) mod->enqueue_authoritative_inventory_operation({Op::kAdjust, "itfo_apple", "", 1});
  });
  // Up to 800 operations could run here, but the calls may overtake the producer and find the
  // queue empty. The number carried out by the end of this loop is therefore not fixed.
  for (int i = 0; i < 200; ++i) mod->reconcile_authoritative_inventory(c.actor, 4);
  // The join has to come before the loop below, which reads the queue directly on this thread. 500
  // operations stay far below the 4096 the queue holds, so none is dropped and the sum must be
  // exact.
  producer.join();
  while (!mod->items.inventory_queue.operations.empty()) mod->reconcile_authoritative_inventory(c.actor, 4);
  EXPECT_EQ(host->count(c, cls("itfo_apple")), 500);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST_F(InventoryTest, AnInjectedClassTableIsSweptThreeRowsPerTick) {
  // With every class present, each row leads to one removal call that can be counted.
  for (int i = 0; i < 829; ++i) {
    RC::StringType name = u"ItMi_Generated_";
    // The number is built from narrow characters and the name is wide, so the digits are converted
    // one by one.
    for (char ch : std::to_string(i)) name.push_back(static_cast<char16_t>(ch));
    mod->items.sweep_class_fixture.push_back(name);
    host->item_class(name);
  }
  mod->enqueue_authoritative_inventory_operation({Op::kReset, "", "", 0});
  // 276 ticks cover 828 rows and the 277th takes the last one. The phase ends in that same call,
  // since the model is empty and there is nothing to restore.
  EXPECT_EQ(reconcile_until_idle(), 277);  // ceil(829 / 3)
  // Exactly 829 calls show that no row was left out and none was swept twice.
  EXPECT_EQ(std::count_if(host->world->calls.begin(), host->world->calls.end(),
                          [](const std::string& s) { return s.rfind("RemoveAllItemsOfClass:", 0) == 0; }),
            829);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A refused removal reaches the caller as a failed call, for the whole
// function and for one class, and the count stays.
TEST_F(InventoryTest, ARefusedRemovalCallIsReportedAsFailed) {
  const auto apple = cls("itfo_apple");
  // The refusal is tried at both levels, the whole function and the single class, because either
  // must end in the same result text and an unchanged count.
  for (const bool whole_function : {true, false}) {
    SCOPED_TRACE(whole_function ? "function refused" : "class refused");
    host->world->counts[c.inventory][apple] = 3;
    if (whole_function) {
      host->world->failing.insert(u"RemoveItemOfClass");
    } else {
      host->world->failing_classes.insert(apple);
    }
    EXPECT_FALSE(mod->change_inventory_item_count(c.actor, "itfo_apple", -2));
    EXPECT_EQ(mod->items.last_result, "inventory-remove-call-failed");
    EXPECT_EQ(host->count(c, apple), 3);
    // Both sets are cleared in each round, so the second round tests the class refusal alone and
    // the call after the loop meets none.
    host->world->failing.clear();
    host->world->failing_classes.clear();
  }
  // The same request now succeeds, 3 - 2 = 1, so the refused attempts left nothing behind that
  // blocks a later one.
  EXPECT_TRUE(mod->change_inventory_item_count(c.actor, "itfo_apple", -2));
  EXPECT_EQ(host->count(c, apple), 1);
}

// A refused add must not be reported as a grant. The presence check is switched off with the last
// argument, so the call into the game is really made.
TEST_F(InventoryTest, ARefusedGrantCallIsReportedAsFailed) {
  const auto apple = cls("itfo_apple");
  host->world->failing.insert(u"AddItemOfClass");
  EXPECT_FALSE(mod->grant_inventory_item(c.actor, class_name_for_catalog_id("itfo_apple"), 1, true));
  EXPECT_EQ(mod->items.last_result, "grant-item-call-failed");
  EXPECT_EQ(host->count(c, apple), 0);
}

}  // namespace
}  // namespace Brask
