// The consume hooks: which calls name the consumed item, how it is resolved,
// when an intent goes out or the call is deferred, and the early presentation.
#include <mutex>
#include <thread>

#include "native/core/chapter_screen.h"
#include "native/items/inventory_test_fixture.h"

namespace Brask {
namespace {

using RC::Unreal::UFunction;

// Feeds hand-built parameter blocks straight to the hook and reads the results from the detection
// state, the captured messages and the two logs. Expected ticks start at 100000, the fixture
// clock's value.
class ConsumableHooksTest : public Testing::InventoryContentTest {
 protected:
  void SetUp() override {
    InventoryContentTest::SetUp();
    potion = host->item_class(u"ItFo_Potion_Health_01");
    beer = host->item_class(u"ItFo_Potion_Beer");
    spore = host->item_class(u"ItFo_Plants_OrcSpore");
    potion_id = mod->item_catalog_id_of(potion);
    // Gives these three a world item row. Stone gets none here, which the case that expects it to
    // stay unresolved depends on.
    for (auto* cls : {potion, beer, spore})
      mod->items.world_item_catalog_fixture.push_back({mod->item_catalog_id_of(cls), "row", "row", u"Row", u"/Game/Row"});
    // Bag type 3 holds entry ids 21 to 24 at positions 0 to 3. The two ranges do not overlap, so a
    // test can choose which lookup answers: 22 finds the potion by entry id, 1 finds it by
    // position.
    container = content->give_inventory(character, {Bag{3, {{21, apple, 2}, {22, potion, 1}, {23, stone, 1}, {24, axe, 1}}}});
    carry = host->make_carry(character, {}, {});
    mod->reset_consumable_intents();
    mod->items.equipment.health = 250;  // above the maximum: clamped
    mod->items.equipment.max_health = 200;
  }
  // Equal nonzero ids are what the hook takes as an owned action. The start lies 100 ms before the
  // clock's 100000, which gives sinceActionStartMs=100.
  void own_action(std::uint32_t id) {
    mod->combat.local_action.actionId = id;
    mod->combat.local_action.consumableActionId = id;
    mod->combat.local_action.action_start_ms = 99900;
  }
  // The defaults mean "not given": a null definition and an id of 0 both fail to resolve.
  struct Args {
    UObject* definition = nullptr;
    std::int32_t id = 0;
    std::uint8_t type = 0;
  };
  // Builds a zeroed block of the function's own parameter size and fills in whichever names it
  // declares. The id and the type are each written under both spellings, so one helper serves
  // every hooked function. The game's function itself is not called.
  void call(UObject* self, UFunction* f, const Args& a) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(f->GetParmsSize()), 0);
    const auto put = [&](const char16_t* name, const void* v, std::size_t n) {
      if (auto* p = f->GetPropertyByNameInChain(name)) std::memcpy(block.data() + p->GetOffset_Internal(), v, n);
    };
    put(u"ItemDefinition", &a.definition, sizeof a.definition);
    put(u"ID", &a.id, 4);
    put(u"SlotId", &a.id, 4);
    put(u"InventoryType", &a.type, 1);
    put(u"invType", &a.type, 1);
    mod->on_consumable_rpc_hook(self, f, block.data());
  }
  // Consume goes through the container and attach through the carry component, because the hook's
  // ownership test expects a different object for each.
  void consume(const Args& a) { call(container, content->consume_item, a); }
  void attach(const Args& a) { call(carry, content->attach_visual_item, a); }
  std::vector<std::string> trace() const { return feature_log("consumable-trace.log"); }
  std::vector<std::string> sync() const { return feature_log("consumable-sync.log"); }

  RC::Unreal::UClass *potion = nullptr, *beer = nullptr, *spore = nullptr;
  std::uint32_t potion_id = 0;
  UObject* container = nullptr;
  UObject* carry = nullptr;
};

// The first owned consume must send the intent, and a second one within the same action must only
// be stored.
TEST_F(ConsumableHooksTest, OwnedConsumeSendsOneIntentThenDefersTheNextCall) {
  own_action(12);
  consume({potion, 0, 3});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][6], 29);
  // The id takes four bytes, the kind one, and the health values follow as floats, so the health
  // before is at 28 and the maximum at 36.
  EXPECT_EQ(at<std::uint32_t>(sent[0], 23), potion_id);
  EXPECT_EQ(sent[0][27], 3);
  // The fixture's health of 250 was clamped to the maximum of 200.
  EXPECT_EQ(at<float>(sent[0], 28), 200.0f);
  EXPECT_EQ(at<float>(sent[0], 36), 200.0f);
  const auto& d = mod->items.detection;
  EXPECT_TRUE(d.consumable_intent_sent);
  EXPECT_EQ(d.authority_item_id, potion_id);
  EXPECT_EQ(d.announced_item_id, potion_id);
  EXPECT_EQ(d.candidate_action_id, 12u);
  EXPECT_TRUE(d.presentation_changed);
  // Tick 100000 plus the 250 ms refresh window.
  EXPECT_EQ(mod->items.consumable_intents.authority_refresh_deadline_ms, 100250u);
  const std::string id = std::to_string(potion_id);
  // intentSent is still 0 because the call is traced before anything is sent. The parameters
  // appear in the hook's own order, and the ones this function lacks are left out.
  EXPECT_EQ(trace().at(0), "tickMs=100000 event=rpc fn=\"Multicast_ConsumeItem\" self=\"DataModule_Container\" "
                           "actionId=12 consumableActionId=12 intentSent=0 detectorVisual=0 InventoryType=3 ID=0 "
                           "ItemDefinition=ItFo_Potion_Health_01 ItemAmount=0");
  EXPECT_EQ(trace().at(1), "  -> accepted as authority");
  EXPECT_EQ(sync().at(0), "tickMs=100000 event=consume-authority fn=\"Multicast_ConsumeItem\" itemId=" + id +
                              " visual=3 actionId=12");

  clock.advance_ms(40);
  // Same action, different item: no second message goes out, the apple is stored as deferred with
  // action id 0, and the potion remains the authority.
  consume({apple, 0, 3});
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(d.deferred_item_id, apple_id);
  EXPECT_EQ(d.candidate_action_id, 0u);
  EXPECT_EQ(d.authority_item_id, potion_id);
  EXPECT_EQ(sync().at(1), "tickMs=100040 event=consume-authority-deferred itemId=" + std::to_string(apple_id) +
                              " actionId=12");
}

TEST_F(ConsumableHooksTest, TraceWritesOtherOneByteParametersAsBytesAndWiderOnesBySize) {
  // A bool is one byte but no number: it prints as a byte; a struct prints its size.
  RC::Unreal::UClass* probe = Testing::ClassBuilder(u"/Script/Kvo", u"ConsumeTraceProbe")
                      .function(u"Multicast_Probe",
                                Testing::FunctionSpec().bool_param(u"carrySlot").struct_param(
                                    u"extraData", Testing::engine_struct(u"Vector")),
                                [](Testing::Call&) {})
                      .get();
  // The probe is not the local container, so the hook stops right after the trace line, which is
  // all this test needs.
  UObject* self = RC::Unreal::StandIn::NewObject(probe, RC::Unreal::StandIn::GetPackage(u"/Game/Probe"), u"Probe");
  UFunction* f = probe->FindFunction(RC::Unreal::FName(u"Multicast_Probe"));
  ASSERT_NE(f, nullptr);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(f->GetParmsSize()), 0);
  // Writes 7 rather than 1 to show that the raw byte is printed, not a true or false value.
  block[static_cast<std::size_t>(f->GetPropertyByNameInChain(u"carrySlot")->GetOffset_Internal())] = 7;
  mod->on_consumable_rpc_hook(self, f, block.data());
  // The size is asked from the property instead of written out, so the test does not depend on how
  // wide the engine's vector is.
  const std::string size = std::to_string(f->GetPropertyByNameInChain(u"extraData")->GetSize());
  const std::string want = " carrySlot=7(byte) extraData=?size" + size;
  const std::string line = trace().at(0);
  // Without this check a shorter line would make the subtraction below wrap around and substr
  // throw.
  ASSERT_GE(line.size(), want.size());
  EXPECT_EQ(line.substr(line.size() - want.size()), want) << line;
}

// A consume call whose item definition is no class-valued parameter names no item by it:
// its entry id does.
TEST_F(ConsumableHooksTest, ACallWithoutAClassValuedDefinitionResolvesItsEntryId) {
  // The function keeps the real name but declares ItemDefinition as a plain object parameter, so
  // the cast to a class property fails although a class is passed in it.
  RC::Unreal::UClass* probe =
      Testing::ClassBuilder(u"/Script/Kvo", u"ConsumeWithoutClassProbe")
          .function(u"Multicast_ConsumeItem",
                    Testing::FunctionSpec()
                        .object_param(u"ItemDefinition", RC::Unreal::UClass::StaticClass())
                        .param<RC::Unreal::FIntProperty>(u"ID")
                        .param<RC::Unreal::FByteProperty>(u"InventoryType"),
                    [](Testing::Call&) {})
          .get();
  UFunction* f = probe->FindFunction(RC::Unreal::FName(u"Multicast_ConsumeItem"));
  ASSERT_NE(f, nullptr);
  own_action(12);
  // Entry id 22 is the potion's slot, so the result can come from the entry id alone.
  call(container, f, {potion, 22, 3});
  EXPECT_EQ(mod->items.detection.authority_item_id, potion_id);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(at<std::uint32_t>(sent[0], 23), potion_id);
}

TEST_F(ConsumableHooksTest, EntryIdsResolveThroughTheSlotsThePositionOrTheAttachedItem) {
  // A wanted id of 0 means the call must be skipped. The trace line is only a prefix, since item
  // and slot numbers may follow it.
  struct Case {
    const char* name;
    Args args;
    std::uint32_t want;
    const char* trace_line;  // the decision line
  } cases[] = {
      {"entry id", {nullptr, 22, 3}, potion_id, "  -> accepted as authority"},
      {"entry miss, slot position", {nullptr, 1, 3}, potion_id, "  -> entry-id miss, using slot position itemId="},
      {"entry id 0", {nullptr, 0, 3}, 0, "  -> skip reason=entry-unresolved presentationOnly=0 lastSlotId="},
      {"negative entry id", {nullptr, -5, 3}, 0, "  -> skip reason=entry-unresolved presentationOnly=0 lastSlotId="},
      {"unknown definition, no entry", {stone, 0, 3}, 0, "  -> skip reason=entry-unresolved"},
      {"a stone is no world item", {nullptr, 23, 3}, 0, "  -> skip reason=entry-unresolved presentationOnly=0 lastSlotId=23"},
      {"an axe is no consumable", {nullptr, 24, 3}, 0, "  -> skip reason=not-authoritative itemId="},
      {"special row", {spore, 0, 3}, 0, "  -> skip reason=not-authoritative itemId="},
  };
  for (const auto& c : cases) {
    // Starts each case from a cleared state, so no attach identity or last slot from the case
    // before can influence it.
    mod->items.detection = ConsumableDetectionState{};
    const std::size_t before = trace().size();
    consume(c.args);
    EXPECT_EQ(mod->items.detection.candidate_item_id, c.want) << c.name;
    const auto lines = trace();
    // Every case writes at least two lines: the call itself, then the decision that the next check
    // reads.
    ASSERT_GE(lines.size(), before + 2) << c.name;
    // rfind with position 0 matches only at the start, so this is a "begins with" test.
    EXPECT_EQ(lines[before + 1].rfind(c.trace_line, 0), 0u) << c.name << ": " << lines[before + 1];
  }
  // Without a local action the call is still the authority, but sends nothing.
  EXPECT_TRUE(sent.empty());
  // The refresh deadline moves even for calls that no local action owns.
  EXPECT_EQ(mod->items.consumable_intents.authority_refresh_deadline_ms, 100250u);
}

// Attach stores the item together with slot, type and action; a consume in the same action can
// then use it when the slot no longer answers.
TEST_F(ConsumableHooksTest, AttachIdentityResolvesALaterConsumeOfTheSameSlot) {
  own_action(5);
  attach({nullptr, 1, 3});  // position 1 of bag 3: the potion
  EXPECT_EQ(mod->items.detection.attach_item_id, potion_id);
  EXPECT_EQ(sync().back(), "tickMs=100000 event=consume-presentation-early itemId=" + std::to_string(potion_id) +
                               " visual=3 actionId=5 sinceActionStartMs=100");
  const std::size_t lines = sync().size();
  attach({nullptr, 1, 3});  // already announced: nothing new
  EXPECT_EQ(sync().size(), lines);
  // The slot emptied: the entry id no longer resolves, the attach identity does.
  mod->items.detection.attach_slot_id = 77;
  // 77 is neither an entry id nor a position in the four-slot bag, so only the remembered attach
  // identity can name the potion. Action 5 and type 3 still match.
  consume({nullptr, 77, 3});
  EXPECT_EQ(mod->items.detection.authority_item_id, potion_id);
  // The one message comes from the consume; the attach calls send nothing.
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ConsumableHooksTest, KindsMustBeCompatibleWithWhatTheDetectionSees) {
  // An observed kind of 0 stands for nothing seen yet and accepts any consumable. The potion's own
  // kind is 3, and it is also accepted against 4 but not against 1.
  struct Case {
    std::uint8_t observed;
    UObject* item;
    bool accepted;
  } cases[] = {{0, potion, true}, {4, potion, true}, {3, beer, true}, {2, apple, true}, {5, apple, false}, {1, potion, false}};
  for (const auto& c : cases) {
    mod->items.detection = ConsumableDetectionState{};
    mod->items.detection.visual_kind = c.observed;
    consume({c.item, 0, 3});
    // No action is owned here, yet an accepted call still records its candidate, so a nonzero id
    // shows acceptance. The kind is converted to int so that a failure prints a number, not a
    // character.
    EXPECT_EQ(mod->items.detection.candidate_item_id != 0, c.accepted) << int{c.observed};
  }
  // The last case is a refused one, so its reason is the final trace line.
  EXPECT_NE(trace().back().find("skip reason=family-mismatch"), std::string::npos);
}

TEST_F(ConsumableHooksTest, CallsForOthersOrOffTheGameThreadAreLeftAlone) {
  own_action(5);
  attach({potion, 0, 3});
  // Not owned: the early presentation is skipped with its reason.
  mod->combat.local_action.consumableActionId = 6;
  attach({apple, 0, 3});
  EXPECT_EQ(sync().back(), "tickMs=100000 event=consume-presentation-early-skip reason=no-owned-action itemId=" +
                               std::to_string(apple_id) + " activeActionId=5 consumableActionId=6");
  // Clears what the first attach announced, so the zero checks at the end speak only for the calls
  // that follow.
  mod->items.detection = ConsumableDetectionState{};
  own_action(5);
  // Another character's container and carry component.
  auto other = host->spawn_character();
  // This container really holds a potion, so the calls are ignored because of their owner and not
  // because the item is unknown.
  UObject* other_container = content->give_inventory(other, {Bag{3, {{1, potion, 1}}}});
  call(other_container, content->consume_item, {potion, 0, 3});
  call(host->make_carry(other, {}, {}), content->attach_visual_item, {potion, 0, 3});
  // A call on another thread.
  std::thread([&] { consume({potion, 0, 3}); }).join();
  EXPECT_EQ(mod->items.detection.candidate_item_id, 0u);
  EXPECT_EQ(mod->items.detection.announced_item_id, 0u);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(*content->calls, 0);  // the hook never runs the game's function itself
}


// The second thread mixes hook calls, which must be dropped, with an atomic counter and a locked
// queue, which must accept its work while this thread runs the tick's sampling.
TEST_F(ConsumableHooksTest, ConsumeCallsOnAnotherThreadBesideTheTickAreLeftUntouched) {
  own_action(5);
  UObject* ability = content->make_ability(character, false);
  // Gives the sampling below something to find: a consume task for the potion.
  content->make_consume_task(character, ability, potion, 6);
  auto& grants = mod->items.grants;
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      consume({potion, 22, 3});
      call(container, content->consume_item_of_type, {potion, 0, 3});
      attach({potion, 22, 3});
      grants.pendingManaPotionCount.fetch_add(1);
      queue_chapter_screen_request(mod->core.chapter_screen, ChapterScreenRequest{"dravik_rp", "1", "", 2000, true});
    }
  });
  std::uint32_t taken = 0;
  for (int i = 0; i < 200; ++i) {
    mod->sample_carried_consumable(character.actor);
    mod->probe_consumable_abilities(character.actor);
    // exchange reads and clears the counter in one step, so an increment that lands between two
    // rounds is counted in the next.
    taken += grants.pendingManaPotionCount.exchange(0);
    // The queue is shared with the other thread, so its size is checked and its contents cleared
    // under one lock. It must hold no more than 32 requests, however far the other thread has run
    // ahead.
    std::lock_guard lock(mod->core.chapter_screen.queue_mutex);
    EXPECT_LE(mod->core.chapter_screen.queue.size(), 32u);
    mod->core.chapter_screen.queue.clear();
  }
  other.join();
  // Collects what was added after the last round. Only after the join is the total of 200 certain.
  taken += grants.pendingManaPotionCount.exchange(0);
  EXPECT_EQ(taken, 200u);
  EXPECT_EQ(*content->calls, 0);
  EXPECT_TRUE(sent.empty());  // the other thread's calls sent nothing; the tick's probe sends no intent
  // The hook does not write this field, so the value comes from the sampling on this thread.
  EXPECT_EQ(mod->items.detection.observed_item_id, potion_id);
}

}  // namespace
}  // namespace Brask
