// The armor hook, slot observer and intent step on the host's inventory and visuals.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"
#include "native/net/snapshot_coalescing.h"
#include "testing/peers/game_server/identity_packets.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using RC::Unreal::CastField;
using RC::Unreal::UFunction;
using RC::Unreal::UObject;

// Each test starts from one agreed state: the main map is loaded, the local character is the
// target pawn, and the authority record is enabled with canonical armor 0 at revision 5. Tests
// then change single fields of that record and drive the mod by hand, moving the clock themselves.
class ArmorTest : public ItemsTest {
 protected:
  // The base SetUp has to run first, since the lines after it already use the mod and ask the host
  // for its character.
  void SetUp() override {
    ItemsTest::SetUp();
    c = local_character();
    mod->core.main_map_loaded = true;
    mod->items.target.pawn = c.actor;
    auto& a = mod->items.armor;
    a.enabled = true;
    // Equal revisions put the observer in step with the canonical armor. If they differed, a test
    // would begin with an observer that had yet to catch up.
    a.canonical_revision = 5;
    a.observer_revision = 5;
    a.canonical_index = 0;
  }
  // Rows count from one and 0 means no armor, so wear(3) makes an item of armor_catalog()[2]. The
  // host's world is written directly and no hook runs, which leaves it to the observer to notice
  // the change. Asking for the item class also makes that class exist, which a later restore of
  // the same row depends on.
  void wear(int row) {
    host->world->equipped_armor[c.inventory] =
        row == 0 ? nullptr : host->make_item(host->item_class(armor_catalog()[row - 1].class_name));
  }
  // Looks first and advances the clock afterwards, in steps of 200 ms. observe_for(1400) therefore
  // looks seven times, at 0 to 1200 ms, and the last look comes 200 ms before the span ends.
  void observe_for(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 200) {
      mod->observe_inventory_armor_slot(c.actor, false);
      clock.advance_ms(200);
    }
  }
  Testing::CharacterStateHost::Character c{};
};

TEST_F(ArmorTest, TheObserverArmsOnTheCanonicalArmorThenReportsAStableEdge) {
  auto& a = mod->items.armor;
  mod->observe_inventory_armor_slot(c.actor, false);
  EXPECT_TRUE(a.settled);  // the first reading is the settled armor the body shows at once
  clock.advance_ms(200);
  observe_for(1400);
  EXPECT_TRUE(a.armed);
  // The slot is logged when its reading changes, not on every look.
  const auto lines = feature_log("armor-authority.log");
  // Eight looks have been made by now, one on its own and seven in observe_for, yet a single line
  // is expected, the one for the first reading.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("armor-authority actual-slot-changed ", 0) == 0; }),
            1);
  // A short visit to row 3 must not become an intent: the slot is back at 0 only 100 ms after the
  // look that saw the change.
  wear(3);
  mod->observe_inventory_armor_slot(c.actor, true);
  clock.advance_ms(100);
  wear(0);  // put back within 250 ms: no edge
  mod->observe_inventory_armor_slot(c.actor, true);
  EXPECT_FALSE(a.intent_pending);
  wear(3);
  // Five looks spread over 800 ms at the same new row are enough for the change to count as stable
  // and raise the intent.
  observe_for(1000);
  EXPECT_TRUE(a.intent_pending);
  EXPECT_EQ(a.intent_index, 3);
}

// A new peer's first spawn notice, through the dispatcher, sends the armor worn
// now as an intent at the next local authority pass though the slot never moved.
TEST_F(ArmorTest, AFirstSpawnNoticeSendsTheWornArmorAtTheNextPass) {
  // Every packet gets a coalescer of its own, so no packet is merged with an earlier one. The
  // player context selected during dispatch is cleared afterwards and cannot leak into the next
  // step of the test.
  const auto dispatch = [&](const std::vector<std::uint8_t>& p) {
    SnapshotCoalescer round;
    mod->dispatch_server_packet(p, 1, true, round);
    mod->clear_player_context_selection();
  };
  // The actor tick's observer, then the game-thread tick's authority pass.
  const auto intents_in_next_run = [&] {
    // One run stands for 100 ms of play. The sent list is emptied first, so the count covers this
    // run alone, and the observer looks before the authority pass because the pass acts on what
    // the observer recorded.
    clock.advance_ms(100);
    sent.clear();
    mod->observe_inventory_armor_slot(c.actor, false);
    mod->update_local_authority(c.actor);
    return std::count_if(sent.begin(), sent.end(), [](const auto& p) { return p[6] == 33; });
  };
  // A default record replaces the one from SetUp, which means that the enabled flag asserted below
  // can only have been set by the dispatched armor state.
  mod->items.armor = ArmorAuthorityRecord{};
  wear(3);
  // The third argument is the armor row, here the same 3 that is worn. The observer can settle on
  // it without seeing any difference to report.
  dispatch(Testing::build_armor_state(7, 0, 3, 5));
  ASSERT_TRUE(mod->items.armor.enabled);
  // Twenty runs cover two seconds, long enough to arm. None may send, because the worn row and the
  // server's row agree.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(intents_in_next_run(), 0) << "settled, run " << i;
  ASSERT_TRUE(mod->items.armor.armed);
  // The notice carries 30 at offset 7 and the one near the end carries 31, so the second counts as
  // another peer's first notice and not as a repeat of this one.
  dispatch(Testing::PacketBuilder(4, 19).put<std::uint32_t>(7, 30).bytes);
  EXPECT_EQ(intents_in_next_run(), 1);
  // An assertion rather than an expectation, since the next line calls back() on the list and that
  // is undefined on an empty vector.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()[23], 3) << "the armor worn";
  EXPECT_EQ(intents_in_next_run(), 0) << "once";
  // The server's answer to it is an acknowledgement, not a correction.
  auto answer = Testing::build_armor_state(7, 0, 3, 6);
  // The sequence exists only once the intent has been sent, so it is read here and copied into
  // bytes 31 to 34 of the answer. That match is what turns the state into an acknowledgement; a
  // state without it is taken as the server's own decision.
  const std::uint32_t acknowledged = mod->items.armor.intent_sequence;
  std::memcpy(answer.data() + 31, &acknowledged, 4);
  dispatch(answer);
  EXPECT_FALSE(mod->items.armor.in_flight);
  EXPECT_FALSE(mod->items.armor.correction);
  EXPECT_EQ(intents_in_next_run(), 0) << "after the answer";
  // While the server's armor is being put back, another first notice waits for it.
  dispatch(Testing::build_armor_state(7, 0, 5, 7));  // a row whose class is missing: every restore fails
  // Row 5 differs from the worn row 3 and answers no intent, so a correction starts. It cannot
  // finish without the class, which keeps it open through the five runs below.
  ASSERT_TRUE(mod->items.armor.correction);
  dispatch(Testing::PacketBuilder(4, 19).put<std::uint32_t>(7, 31).bytes);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(intents_in_next_run(), 0) << "during the correction, run " << i;
}

TEST_F(ArmorTest, QueuedArmorOperationsHoldTheObserverBack) {
  // Nothing in this test drains the queue, so the operation stays pending through both spans of
  // looks, 2800 ms in all. The same looks without it would arm the observer and then report row 2.
  mod->enqueue_authoritative_inventory_operation({AuthoritativeInventoryOperation::kReset, "", "", 0});
  observe_for(1400);
  wear(2);
  observe_for(1400);
  EXPECT_FALSE(mod->items.armor.armed);
  EXPECT_FALSE(mod->items.armor.intent_pending);
}

TEST_F(ArmorTest, TheHookPassesCallsFromOtherThreadsAndPreviewsUntouched) {
  UFunction* f = c.visuals->GetFunctionByNameInChain(u"SetNewArmor");
  ASSERT_NE(f, nullptr);
  // The buffer is zeroed, so IsPreview reads as false until the test sets it. Its size comes from
  // the function itself, and the item pointer is written at the very start.
  std::vector<std::uint8_t> params(static_cast<std::size_t>(f->GetParmsSize()), 0);
  UObject* item = host->make_item(host->item_class(armor_catalog()[0].class_name));
  std::memcpy(params.data(), &item, sizeof item);
  std::thread other([&] {
    mod->on_set_new_armor_hook(c.visuals, f, params.data());
    // A marker set after the hook call: if normalize_armor_effects did any work on this thread, it
    // would overwrite the text that is compared after the join.
    mod->items.last_result = "before";
    host->set_armor_effect(c, 0, 1);
    EXPECT_FALSE(mod->normalize_armor_effects(c.actor));  // and nothing is removed from another thread
    host->set_armor_effect(c, 0, 0);
  });
  // The join comes before the checks, so the main thread reads the record and the log only after
  // the other thread has stopped writing.
  other.join();
  EXPECT_EQ(mod->items.last_result, "before");
  EXPECT_FALSE(mod->items.armor.effects_dirty);
  EXPECT_TRUE(feature_log("armor-authority.log").empty());
  // The same function and parameters on the test's own thread now mark the effects dirty and log
  // one line, which shows that the thread made the difference above.
  mod->on_set_new_armor_hook(c.visuals, f, params.data());
  EXPECT_TRUE(mod->items.armor.effects_dirty);
  const auto lines = feature_log("armor-authority.log");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("armor-authority hook-seen-await-actual-slot ", 0), 0U);
  // A preview changes nothing.
  mod->items.armor.effects_dirty = false;
  // The offset is asked of the reflected property, so the test does not depend on where the flag
  // lies in the parameter block.
  auto* preview = CastField<RC::Unreal::FBoolProperty>(f->GetPropertyByName(u"IsPreview"));
  params[preview->GetOffset_Internal()] = 1;
  mod->on_set_new_armor_hook(c.visuals, f, params.data());
  EXPECT_FALSE(mod->items.armor.effects_dirty);
}

TEST_F(ArmorTest, TheNormaliserRemovesArmorEffectsAndReadsThemBack) {
  for (int i = 0; i < 4; ++i) host->set_armor_effect(c, i, i == 1 ? 2 : 0);
  EXPECT_TRUE(mod->normalize_armor_effects(c.actor));
  EXPECT_EQ(mod->items.last_result, "armor-effects-server-profile-only");
  host->set_armor_effect(c, 2, 1);
  // With the engine's removal call made to fail, the effect just set stays in place. The
  // normaliser must then return false and name the refusal instead of reporting success.
  host->world->failing.insert(u"RemoveActiveGameplayEffect");
  EXPECT_FALSE(mod->normalize_armor_effects(c.actor));
  EXPECT_EQ(mod->items.last_result, "armor-effects-removal-refused");
}

TEST_F(ArmorTest, ACorrectionPutsTheCanonicalArmorBack) {
  auto& a = mod->items.armor;
  a.canonical_index = 2;
  a.correction = true;
  // Row 2 is armor_catalog()[1]. Asking the host for its class makes it exist; without this line
  // the restore would fail as in the test of thirty failed restores.
  host->item_class(armor_catalog()[1].class_name);
  // A single step must do the whole restore: put the armor on, read it back, end the correction
  // and leave the observer armed on row 2.
  mod->step_armor_intent(c.actor);
  EXPECT_FALSE(a.correction);
  EXPECT_EQ(read_equipped_armor(c.inventory).index, 2);
  EXPECT_EQ(a.settled_index, 2);
  EXPECT_TRUE(a.armed);
}

TEST_F(ArmorTest, ThirtyFailedRestoresStopOnce) {
  auto& a = mod->items.armor;
  a.canonical_index = 2;  // its class does not exist: every restore fails
  a.correction = true;
  // Forty steps at 100 ms go ten past the limit. The counter has to stay at 30, and the stop is
  // logged once and not again in the remaining steps.
  for (int i = 0; i < 40; ++i) {
    mod->step_armor_intent(c.actor);
    clock.advance_ms(100);
  }
  EXPECT_EQ(a.restore_attempts, 30U);
  const auto lines = feature_log("armor-authority.log");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("canonical-restore-stopped-after-30") != l.npos; }),
            1);
}

// Every barrier puts the observer back on the canonical armor the same way.
TEST_F(ArmorTest, EveryBarrierResetsTheObserverToTheCanonicalArmor) {
  const struct {
    const char* name;
    std::function<void()> barrier;
  } barriers[] = {
      {"raise", [&] { mod->raise_armor_barrier(u"pawn-rebind-barrier"); }},
      {"local reset", [&] { mod->reset_local_armor_authority(); }},
      {"server force", [&] {
         // A hand-built state whose row at offset 23 is 4, the canonical row the loop expects
         // afterwards. The 0 at offset 31, where an acknowledged sequence would stand, matches no
         // intent, so the state is taken as forced by the server.
         auto p = Testing::PacketBuilder(41, kArmorStateLength).put<std::uint8_t>(23, 4).put<std::uint8_t>(24, 1);
         p.put<std::uint16_t>(25, 1).put<std::uint32_t>(27, 6).put<std::uint32_t>(31, 0);
         mod->apply_local_armor_ack(p.bytes);
       }},
      {"inventory rebind", [&] {
         // Pointing the pawn at a new component makes the observer find a different inventory from
         // the one whose handle it stored. The new one has no armor on.
         UObject* fresh = RC::Unreal::StandIn::NewObject(host->inventory, c.actor, u"Inventory2");
         *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory") = fresh;
         host->world->equipped_armor[fresh] = nullptr;
         mod->observe_inventory_armor_slot(c.actor, true);
       }},
  };
  for (const auto& b : barriers) {
    SCOPED_TRACE(b.name);
    auto& a = mod->items.armor;
    // Canonical row 4 is unlike the stale 3 written below, so a field left over from before the
    // barrier cannot pass for one that was reset.
    a.canonical_index = 4;
    mod->observe_inventory_armor_slot(c.actor, true);  // stores the inventory handle
    // Each field gets a value that differs from the one expected after the barrier, so a barrier
    // that forgets a field fails on exactly that check.
    a.armed = true;
    a.stable_index = 3;
    a.candidate_valid = true;
    a.candidate_index = 3;
    a.candidate_first_ms = a.candidate_last_ms = 5;
    a.sightings = 2;
    a.edge_ms = 9;
    a.intent_pending = true;
    a.in_flight = true;
    a.correction = false;
    a.restore_attempts = 12;
    // A next step this far ahead would hold the restore back; the barrier must set it to 0 for the
    // correction to start at once.
    a.next_step_ms = 1000000000U;
    b.barrier();
    EXPECT_EQ(a.observer_canonical_index, 4);
    EXPECT_EQ(a.stable_index, 4);
    EXPECT_EQ(a.observer_revision, a.canonical_revision);
    EXPECT_FALSE(a.armed);
    EXPECT_FALSE(a.candidate_valid);
    EXPECT_EQ(a.candidate_index, 0);
    EXPECT_EQ(a.candidate_first_ms + a.candidate_last_ms + a.edge_ms, 0U);
    EXPECT_EQ(a.sightings, 0);
    EXPECT_FALSE(a.intent_pending);
    EXPECT_FALSE(a.in_flight);
    EXPECT_TRUE(a.correction);
    EXPECT_EQ(a.restore_attempts, 0U);
    EXPECT_EQ(a.next_step_ms, 0U);
    // The next look at the same inventory raises no second barrier.
    const auto rebinds = [&] {
      const auto lines = feature_log("armor-authority.log");
      return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("armor-authority inventory-component-rebind-barrier ", 0) == 0;
      });
    };
    // The log keeps growing over the four barriers, so the count is compared before and after one
    // more look, not against a fixed number.
    const auto before = rebinds();
    mod->observe_inventory_armor_slot(c.actor, true);
    EXPECT_EQ(rebinds(), before);
  }
}

// Every way the canonical armor is put back: the stage is logged, and the next
// steps restore the server's armor on whatever inventory the pawn now has.
TEST_F(ArmorTest, EveryRecoveryPathRestoresTheCanonicalArmor) {
  // Wears row 2, the canonical row of these cases, until the observer arms. A failed ASSERT in a
  // lambda leaves that lambda alone, and the checks after the drive still run.
  auto arm = [&] {
    wear(2);
    observe_for(1400);
    ASSERT_TRUE(mod->items.armor.armed);
  };
  auto edge_to_3 = [&] {
    wear(3);
    observe_for(1000);
    ASSERT_TRUE(mod->items.armor.intent_pending);
  };
  // The bound is inclusive: step_for(3000) takes 31 steps, the last at exactly 3000 ms, while
  // step_for(2900) takes 30.
  auto step_for = [&](std::uint64_t ms) {
    for (std::uint64_t t = 0; t <= ms; t += 100) {
      mod->step_armor_intent(c.actor);
      clock.advance_ms(100);
    }
  };
  const struct {
    const char* stage;
    std::function<void()> drive;
  } cases[] = {
      {"intent-ack-timeout-canonical-restore",
       [&] {
         arm();
         edge_to_3();
         mod->step_armor_intent(c.actor);
         ASSERT_TRUE(mod->items.armor.in_flight);
         ASSERT_EQ(sent.size(), 1U);
         // The limit is pinned from both sides: 2900 ms after the send the intent is still in
         // flight, and the step at 3000 ms gives it up.
         clock.advance_ms(2900);
         mod->step_armor_intent(c.actor);
         ASSERT_TRUE(mod->items.armor.in_flight);  // not yet
         clock.advance_ms(100);
         mod->step_armor_intent(c.actor);
       }},
      {"intent-readback-or-send-timeout-canonical-restore",
       [&] {
         // Sends stay refused until the next case begins, so this case's restore also has to
         // succeed without sending anything.
         refuse_sends = true;
         arm();
         edge_to_3();
         step_for(3000);
       }},
      {"intent-normalization-failed-canonical-restore",
       [&] {
         arm();
         edge_to_3();
         host->set_armor_effect(c, 1, 1);
         host->world->failing.insert(u"RemoveActiveGameplayEffect");
         // These steps end at 2900 ms, short of the 3000 ms the two timeout cases run to, so the
         // stage logged here is the failed normalisation.
         step_for(2900);
       }},
      {"inventory-component-rebind-barrier",
       [&] {
         arm();
         UObject* fresh = RC::Unreal::StandIn::NewObject(host->inventory, c.actor, u"Inventory2");
         *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory") = fresh;
         host->world->equipped_armor[fresh] = nullptr;
         // The check at the end reads the armor through c.inventory, so it has to follow the pawn
         // to the new component.
         c.inventory = fresh;
         mod->observe_inventory_armor_slot(c.actor, false);
       }},
      {"unarmed-noncanonical-slot-recovery",
       [&] {
         // Row 3 is worn before the observer has armed on row 2. One look is enough to start the
         // recovery, with no wait for a stable edge.
         wear(3);
         mod->observe_inventory_armor_slot(c.actor, false);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stage);
    // The fixture is rebuilt by hand for each case, so no state of one recovery reaches the next.
    // The log and the sent list are emptied as well, since both are counted from zero.
    TearDown();
    SetUp();
    std::filesystem::remove(runtime_.path / "armor-authority.log");
    sent.clear();
    refuse_sends = false;
    // SetUp leaves both rows at 0. They are changed together, so the observer already measures
    // against row 2 when the case starts.
    mod->items.armor.canonical_index = 2;
    mod->items.armor.observer_canonical_index = 2;
    host->item_class(armor_catalog()[1].class_name);
    host->item_class(armor_catalog()[2].class_name);
    k.drive();
    auto lines = feature_log("armor-authority.log");
    const std::string prefix = std::string("armor-authority ") + k.stage + " ";
    const auto hit = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(hit, lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }),
              1);
    EXPECT_FALSE(mod->items.armor.intent_pending);
    EXPECT_FALSE(mod->items.armor.in_flight);
    // Engine calls made to fail by a case work again from here, so the restore itself is tested
    // and not the failure that led to it.
    host->world->failing.clear();
    for (int i = 0; i < 5 && mod->items.armor.correction; ++i) {
      mod->step_armor_intent(c.actor);
      clock.advance_ms(100);
    }
    EXPECT_FALSE(mod->items.armor.correction);
    EXPECT_EQ(read_equipped_armor(c.inventory).index, 2);
    lines = feature_log("armor-authority.log");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("armor-authority canonical-restored-observer-armed ", 0) == 0; }),
              lines.end());
  }
}

}  // namespace
}  // namespace Brask
