// Consumable use detection: the carried consumable and the known consume tasks
// of the ability system, observed and cleared with their log lines.
#include "native/items/inventory_test_fixture.h"

namespace Brask {
namespace {

// Runs the consumable probe of a mod object against hand-built characters and checks its two
// results: the detection state and the lines of consumable-detection.log. A test builds abilities
// with consume tasks, specs or montages, calls the probe and then reads both. The state lives on
// from one probe to the next, so the order of probes, carry samples and clock steps is part of
// what is tested. The first tests let the probe find listed tasks; the later ones empty
// KnownTasks, so that only ability specs or the local montage can show a consume.
class ConsumableDetectionTest : public Testing::InventoryContentTest {
 protected:
  void SetUp() override {
    InventoryContentTest::SetUp();
    potion = host->item_class(u"ItFo_Potion_Health_01");
    // State fields and log lines name an item by this catalog id, so the tests compare ids and not
    // class pointers.
    potion_id = mod->item_catalog_id_of(potion);
  }
  void probe() { mod->probe_consumable_abilities(character.actor); }
  std::vector<std::string> log() const { return feature_log("consumable-detection.log"); }
  // A known task's handle is its object address as a 64-bit number, in the state as well as in the
  // log.
  static std::uint64_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  RC::Unreal::UClass* potion = nullptr;
  std::uint32_t potion_id = 0;
  // This refers to the live state, so each call shows the result of the latest probe. A test that
  // seeds a field writes to mod->items.detection instead.
  const ConsumableDetectionState& d() const { return mod->items.detection; }

};

TEST_F(ConsumableDetectionTest, KnownConsumeTaskIsObservedThenClearedOnce) {
  UObject* ability = content->make_ability(character, false);
  // The last argument is the task's Stage, which the log line below repeats as stage=6.
  UObject* task = content->make_consume_task(character, ability, potion, 6);
  probe();
  EXPECT_EQ(d().observed_task_handle, address(task));
  EXPECT_EQ(d().observed_item_id, potion_id);
  EXPECT_EQ(d().candidate_item_id, potion_id);
  // For an inventory item the candidate and the presentation id agree.
  // EatenWorldItemNeedsNoInventoryIntent shows the case where they differ.
  EXPECT_EQ(d().presentation_item_id, potion_id);
  EXPECT_EQ(d().visual_kind, 3);
  EXPECT_TRUE(d().observed_active);
  EXPECT_TRUE(d().consume_evidence);  // the combat dump's carryItemVisualPresent
  EXPECT_EQ(d().observation_source, "NativeAbilityTask_ConsumeItem");
  const std::string id = std::to_string(potion_id);
  ASSERT_EQ(log().size(), 1u);
  // The whole line is compared, so a renamed, moved or added field fails here. With no montage
  // involved, playInstanceId and montageTask are 0 and montage is none.
  EXPECT_EQ(log()[0], "event=task-observed handle=" + std::to_string(address(task)) + " abilityHandle=" +
                          std::to_string(address(ability)) + " playInstanceId=0 itemId=" + id + " rawItemId=" + id +
                          " presentationItemId=" + id +
                          " stage=6 active=1 visual=3 inventoryOwned=1 worldProvenance=0 montageTask=0 "
                          "activeMembership=1 exactIdentity=1 physicalCarry=0 physicalConsumable=0 actionId=0 "
                          "source=NativeAbilityTask_ConsumeItem montage=none itemEvidence=none "
                          "attachedInventoryType=255");
  probe();  // the same observation writes no second line
  EXPECT_EQ(log().size(), 1u);

  // Stage 8 is no known-task observation: the task is cleared, once.
  *task->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Stage") = 8;
  // Of these two probes the first writes the clear line and the second must write nothing, which
  // is why the log holds two lines and not three.
  probe();
  probe();
  ASSERT_EQ(log().size(), 2u);
  // The clear line reports the last observation, stage=6 active=1, and not the 8 now in the task.
  // Its values therefore have to be taken before the state is reset.
  EXPECT_EQ(log()[1], "event=task-clear handle=" + std::to_string(address(task)) + " itemId=" + id +
                          " stage=6 active=1 physicalCarry=0 physicalConsumable=0 actionId=0 "
                          "source=NativeAbilityTask_ConsumeItem");
  // A cleared stage is 255 and not 0, while the item ids and the visual kind do go back to 0.
  EXPECT_EQ(d().observed_stage, 255);
  EXPECT_EQ(d().candidate_item_id, 0u);
  EXPECT_EQ(d().visual_kind, 0);
  EXPECT_FALSE(d().consume_evidence);
}

// Each case breaks one link of an otherwise valid task: its listing in the ability, its owning
// component or its item class. Any single break must be enough to keep the task from being
// observed.
TEST_F(ConsumableDetectionTest, TasksNotListedOrOfAnotherComponentAreIgnored) {
  struct Case {
    const char* name;
    std::function<void(UObject* ability, UObject* task)> spoil;
  } cases[] = {
      {"not in ActiveTasks",
       [](UObject* a, UObject*) { a->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"ActiveTasks")->ArrayNum = 0; }},
      {"another component", [](UObject*, UObject* t) { *t->GetValuePtrByPropertyNameInChain<UObject*>(u"AbilitySystemComponent") = nullptr; }},
      {"no item class", [](UObject*, UObject* t) { *t->GetValuePtrByPropertyNameInChain<UObject*>(u"KindOfItem") = nullptr; }},
  };
  for (const auto& c : cases) {
    // A new character for each case keeps the damage done by one case out of the next. The
    // detection state is still shared, so a handle wrongly set by one case could also show up in
    // later ones.
    auto ch = host->spawn_character();
    UObject* ability = content->make_ability(ch, false);
    // The task is made while the arguments are evaluated, so spoil works on a complete ability and
    // task and undoes just one thing.
    c.spoil(ability, content->make_consume_task(ch, ability, potion, 6));
    mod->probe_consumable_abilities(ch.actor);
    EXPECT_EQ(d().observed_task_handle, 0u) << c.name;
  }
}

TEST_F(ConsumableDetectionTest, EatenWorldItemNeedsNoInventoryIntent) {
  mod->combat.local_action.actionType = 9;
  // The current action and the consumable action get the same id, 30, so the probe runs while the
  // local action counts as the consumable one.
  mod->combat.local_action.actionId = 30;
  mod->combat.local_action.consumableActionId = 30;
  // A left-over candidate that matches neither item. The observation has to replace it with 0, not
  // merely leave the field alone.
  mod->items.detection.candidate_item_id = 99;
  // With true the task's item counts as a world item: the presentation id is the apple but the
  // candidate stays 0. With false, as in the first test, the candidate is the item itself.
  UObject* ability = content->make_ability(character, true);
  content->make_consume_task(character, ability, apple, 6);
  probe();
  EXPECT_TRUE(d().observed_active);
  EXPECT_EQ(d().candidate_item_id, 0u);
  EXPECT_EQ(d().presentation_item_id, apple_id);
  EXPECT_TRUE(d().consumable_intent_sent);
  EXPECT_EQ(d().visual_kind, 1);
}

// Two abilities of one character each offer a valid observation. The probe must not stick to one
// of them: the handles go from play to task and back to play over three probes.
TEST_F(ConsumableDetectionTest, ConsumeAndMontageTasksOfTwoAbilitiesAlternate) {
  UObject* quick = content->make_ability(character, false);
  UObject* task = content->make_consume_task(character, quick, potion, 6);
  UObject* eat = content->make_ability(character, true);
  UObject* montage = RC::Unreal::StandIn::NewObject(Testing::engine_class(u"Object"), RC::Unreal::StandIn::GetPackage(u"/Game/Anims"),
                                        u"AM_Eat_Apple");
  // The montage task belongs to the second ability, so the two observations share neither task nor
  // ability.
  UObject* play = content->make_montage_task(character, eat, montage);
  probe();
  // Neither observed yet: the montage task, without an inventory item.
  EXPECT_EQ(d().observed_task_handle, address(play));
  EXPECT_EQ(d().observed_item_id, 0u);
  probe();
  EXPECT_EQ(d().observed_task_handle, address(task));
  // The third probe shows that the choice really alternates; a single switch from the first to the
  // second would also pass the check before it.
  probe();
  EXPECT_EQ(d().observed_task_handle, address(play));
}

TEST_F(ConsumableDetectionTest, CarriedConsumableOutlivesAClear) {
  UObject* item = host->make_item(potion);
  host->make_carry(character, {}, {});
  UObject* carry = *character.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent");
  // The sampler reaches the item by a chain of pointers: the carry component's m_EquippedItem is
  // the visual, and the visual's Item is the item. Both links are set below.
  UObject* visual = RC::Unreal::StandIn::NewObject(host->item_visual, character.actor, {});
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = item;
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = visual;
  // Sampling alone fills the candidate and the visual kind, before any task exists. The later
  // clear must leave these values in place.
  mod->sample_carried_consumable(character.actor);
  EXPECT_TRUE(d().physical_carry);
  EXPECT_TRUE(d().physical_consumable);
  EXPECT_EQ(d().candidate_item_id, potion_id);
  EXPECT_EQ(d().visual_kind, 3);
  UObject* ability = content->make_ability(character, false);
  UObject* task = content->make_consume_task(character, ability, potion, 6);
  probe();
  *task->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Stage") = 8;
  // 2000 ms is past the 1200 ms the presentation is kept, so what survives the next clear survives
  // because of the carried item and not because it is still recent.
  clock.advance_ms(2000);
  mod->sample_carried_consumable(character.actor);
  probe();
  // The task's handle is gone, yet kind, candidate and presentation still describe the potion in
  // the hand.
  EXPECT_EQ(d().observed_task_handle, 0u);
  EXPECT_EQ(d().visual_kind, 3);
  EXPECT_EQ(d().candidate_item_id, potion_id);
  EXPECT_EQ(d().presentation_item_id, potion_id);
  // Once the hand is empty, the next clear drops the candidate, and the presentation after 1200 ms.
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = nullptr;
  *task->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Stage") = 6;
  // The sample must come before the probe so that the state knows the hand is empty. The probe
  // then observes the task again at stage 6, which gives the following clear something to end.
  mod->sample_carried_consumable(character.actor);
  probe();
  *task->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Stage") = 8;
  // One millisecond more than the 1200 ms limit, so the presentation has run out when the clear
  // happens.
  clock.advance_ms(1201);
  probe();
  EXPECT_EQ(d().candidate_item_id, 0u);
  EXPECT_EQ(d().presentation_item_id, 0u);
  EXPECT_EQ(d().presentation_seen_ms, 0u);
  // With no presentation time left, a later clear keeps the action a consume hook announced.
  mod->items.detection.presentation_action_id = 7;
  // The presentation time is 0 here. A test of elapsed time alone would take that as long expired
  // and wipe the 7, so a zero time has to mean that there is nothing to expire.
  clock.advance_ms(1201);
  probe();
  EXPECT_EQ(d().presentation_action_id, 7u);
}


// A task of another item than the carried one drops the carried visual's handle: the combat
// sampler must not bind the new item to the old visual.
TEST_F(ConsumableDetectionTest, ATaskOfAnotherItemThanTheCarriedOneDropsItsHandle) {
  UObject* item = host->make_item(potion);
  host->make_carry(character, {}, {});
  UObject* carry = *character.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent");
  UObject* visual = RC::Unreal::StandIn::NewObject(host->item_visual, character.actor, {});
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = item;
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = visual;
  mod->sample_carried_consumable(character.actor);
  // Without this the final check for 0 would prove nothing, since the handle might never have been
  // set.
  ASSERT_NE(d().carried_item_handle, 0u);
  UObject* ability = content->make_ability(character, false);
  // The hand still holds the potion while the task names the apple. The task wins: observed and
  // candidate ids become the apple's.
  content->make_consume_task(character, ability, apple, 6);
  probe();
  EXPECT_EQ(d().observed_item_id, apple_id);
  EXPECT_EQ(d().candidate_item_id, apple_id);
  EXPECT_EQ(d().carried_item_handle, 0u);
}

// A consume only the ability system's specs or its local montage show: no known task.
class AbilitySpecProbeTest : public ConsumableDetectionTest {
 protected:
  // Only the component's list is emptied; the ability's own ActiveTasks still holds the task, and
  // the spec probe reads the item from there. The tests call this after making their tasks.
  void forget_known_tasks() { character.asc->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"KnownTasks")->ArrayNum = 0; }
  // The object is of a plain class, so its name is all that tells one montage from another.
  // AM_Eat_Apple and AM_Wave differ in nothing else.
  UObject* montage(const char16_t* name) {
    return RC::Unreal::StandIn::NewObject(Testing::engine_class(u"Object"), RC::Unreal::StandIn::GetPackage(u"/Game/Anims"), name);
  }
  // Each character is cut to one byte, which is right only for ASCII names such as those the tests
  // create.
  static std::string ascii(const RC::StringType& s) {
    std::string out;
    for (char16_t ch : s) out += static_cast<char>(ch);
    return out;
  }
  // The expected handle where no known task gives one: the ability's address mixed with a number
  // n, the instance's index or the montage's play id. Adding 1 keeps n = 0 from yielding the bare
  // address. For n = 3 the factor is 4, and the product wraps at 64 bits to 0x78DDE6E5FD29F054.
  static std::uint64_t hash(const void* instance, std::uint64_t n) { return address(instance) ^ ((n + 1) * 0x9E3779B97F4A7C15ULL); }
};

TEST_F(AbilitySpecProbeTest, SpecInstanceResolvesTheItemFromItsOneConsumeTask) {
  UObject* ability = content->make_ability(character, false);
  // Stage 5 differs on purpose from the 6 the observation reports, so the checks can tell the item
  // evidence, which names stage5, from the observation's own stage.
  content->make_consume_task(character, ability, potion, 5);
  forget_known_tasks();
  content->add_ability_spec(character, ability, 1, {ability});
  probe();
  EXPECT_EQ(d().observed_task_handle, hash(ability, 0));
  EXPECT_EQ(d().observed_item_id, potion_id);
  EXPECT_EQ(d().observation_source, "NativeASC.ActivatableAbilities");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find(" exactIdentity=1 "), std::string::npos) << log()[0];
  EXPECT_NE(log()[0].find(" itemEvidence=ActiveTasks.KindOfItem.stage5 "), std::string::npos) << log()[0];
  // The entry's observation is stage 6 whatever stage its task is at.
  EXPECT_NE(log()[0].find(" stage=6 "), std::string::npos) << log()[0];

  // A spec that is not active is ignored, and no reason is logged without a consumable in hand.
  auto* spec = static_cast<std::uint8_t*>(
      character.asc->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"ActivatableAbilities")->Data);
  // The entry's first byte holds the active value that add_ability_spec was given as 1. Setting it
  // to 0 ends the spec in place, without removing the entry.
  spec[0] = 0;
  probe();
  EXPECT_EQ(d().observed_task_handle, 0u);
  ASSERT_EQ(log().size(), 2u);
  // rfind with start position 0 can match only at the beginning of the line, so this is a prefix
  // check.
  EXPECT_EQ(log()[1].rfind("event=task-clear ", 0), 0u) << log()[1];
}

TEST_F(AbilitySpecProbeTest, SpecProbeReasonsAreLoggedOncePer3000Ms) {
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  // Both tasks name the same potion, and still the result is ambiguous: the item is resolved from
  // exactly one consume task, not from several that agree.
  content->make_consume_task(character, ability, potion, 6);
  forget_known_tasks();
  content->add_ability_spec(character, ability, 1, {ability});
  probe();
  // Two consume tasks name no item; without a carried or selected one there is nothing to show.
  EXPECT_EQ(d().observed_task_handle, 0u);
  const std::string line = "event=asc-spec-probe result=active-consume-presentation-evidence-missing specs=1 "
                           "activeNativeConsumeSpecs=1 physicalConsumable=0 candidateItemId=0 detail={ability=" +
                           ascii(ability->GetName()) +
                           " montage=none montageEvidence=none ownerTask=missing itemId=0 presentationItemId=0 "
                           "itemEvidence=ActiveTasks.ambiguous}";
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0], line);
  // At 2999 ms the repeated reason is still held back; the 1 ms added next makes 3000, at which it
  // is written again. The limit is inclusive.
  clock.advance_ms(2999);
  probe();
  EXPECT_EQ(log().size(), 1u);
  clock.advance_ms(1);
  probe();
  ASSERT_EQ(log().size(), 2u);
  EXPECT_EQ(log()[1], line);

  // The first spec ends; a second one with seventeen instances: a new reason, written at once.
  content->add_ability_spec(character, ability, 1, std::vector<UObject*>(17, ability));
  // The array's data pointer is read after the second spec is added, as growing the array may move
  // it. Index 0 is the first spec; it still counts in specs=2 but no longer as active.
  static_cast<std::uint8_t*>(
      character.asc->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"ActivatableAbilities")->Data)[0] = 0;
  // The clock has not moved since the last line, so this line shows that the time limit holds for
  // each reason and not for the log as a whole.
  probe();
  ASSERT_EQ(log().size(), 3u);
  EXPECT_EQ(log()[2], "event=asc-spec-probe result=gameplay-ability-instance-count-invalid specs=2 "
                      "activeNativeConsumeSpecs=1 physicalConsumable=0 candidateItemId=0");
}

TEST_F(AbilitySpecProbeTest, ConsumeSpecsAreFoundAmongManySpecsOfOtherAbilities) {
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  // A second task makes the item ambiguous, which makes the probe write its reason line. That line
  // carries the spec counts this test needs.
  content->make_consume_task(character, ability, potion, 6);
  forget_known_tasks();
  UObject* plain = RC::Unreal::StandIn::NewObject(Testing::engine_class(u"Object"), character.asc, u"Ability_Jump");
  UObject* gone = content->make_ability(character, false);
  RC::Unreal::StandIn::MarkAsGarbage(gone);
  // Runs of one plain ability, a consume spec that is not active and one whose ability is gone,
  // between and after the two active consume specs.
  for (int i = 0; i < 40; ++i) content->add_ability_spec(character, plain, 1, {});
  content->add_ability_spec(character, ability, 0, {ability});
  content->add_ability_spec(character, gone, 1, {gone});
  content->add_ability_spec(character, ability, 1, {ability});
  content->add_ability_spec(character, plain, 1, {});
  content->add_ability_spec(character, plain, 1, {});
  content->add_ability_spec(character, ability, 1, {ability});
  content->add_ability_spec(character, gone, 1, {gone});
  probe();
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find(" specs=47 activeNativeConsumeSpecs=2 "), std::string::npos) << log()[0];
}

// The entry's ability member as a plain object pointer (read as the pointer it
// holds) or as a weak one (index and serial, read through its property): the
// consume entry is found and its item resolved either way.
TEST_F(AbilitySpecProbeTest, TheAbilityMemberIsReadAsItsKindHoldsIt) {
  // The plain round has to come first. The weak round adds a member to the spec type that all
  // characters share, and nothing takes it out again.
  for (const bool weak : {false, true}) {
    SCOPED_TRACE(weak ? "weak member" : "plain member");
    auto ch = host->spawn_character();
    UObject* ability = content->make_ability(ch, false);
    content->make_consume_task(ch, ability, potion, 5);
    // Done by hand because forget_known_tasks works on the fixture's character and not on ch.
    ch.asc->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"KnownTasks")->ArrayNum = 0;
    content->add_ability_spec(ch, ability, 1, {ability});
    if (weak) {
      // The member found by its name is now the weak one, at the same offset.
      auto* member = static_cast<RC::Unreal::FObjectPropertyBase*>(RC::Unreal::StandIn::AddProperty(
          content->ability_spec,
          RC::Unreal::StandIn::MakeObjectProperty(RC::Unreal::FWeakObjectProperty::StaticClass(), u"Ability", nullptr), 8));
      auto* entry = static_cast<std::uint8_t*>(
          ch.asc->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"ActivatableAbilities")->Data);
      // The write goes through the property because only the property knows how its kind stores a
      // reference. It replaces the plain pointer that add_ability_spec left at offset 8.
      member->SetObjectPropertyValue(entry + member->GetOffset_Internal(), ability);
      UObject* raw = nullptr;
      // The bytes are copied out as if they were a pointer, to prove that a reader ignoring the
      // member's kind would get something other than the ability.
      std::memcpy(&raw, entry + 8, sizeof raw);
      ASSERT_NE(raw, ability);  // the bytes are no pointer
    }
    mod->probe_consumable_abilities(ch.actor);
    // Both rounds expect the same handle and item, so how the member is stored must not show in
    // the result.
    EXPECT_EQ(d().observed_task_handle, hash(ability, 0));
    EXPECT_EQ(d().observed_item_id, potion_id);
    mod->probe_consumable_abilities(nullptr);
  }
}

// An ability whose liveness check faults is passed over alone: the specs after it, before the
// next consume spec and after, are still scanned, and the fault ends no probe.
TEST_F(AbilitySpecProbeTest, AFaultingAbilitySkipsOnlyItsOwnSpec) {
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  content->make_consume_task(character, ability, potion, 6);
  forget_known_tasks();
  UObject* plain = RC::Unreal::StandIn::NewObject(Testing::engine_class(u"Object"), character.asc, u"Ability_Roll");
  auto* unmapped = reinterpret_cast<UObject*>(std::uintptr_t{0x1000});  // reading it faults
  // The faulting specs stand first, twice in a row between the two consume specs, and last. A scan
  // that stopped at a fault would miss a consume spec and report fewer than two.
  content->add_ability_spec(character, unmapped, 1, {});
  content->add_ability_spec(character, plain, 1, {});
  content->add_ability_spec(character, ability, 1, {ability});
  content->add_ability_spec(character, unmapped, 1, {});
  content->add_ability_spec(character, unmapped, 1, {});
  content->add_ability_spec(character, ability, 1, {ability});
  content->add_ability_spec(character, unmapped, 1, {});
  probe();
  ASSERT_EQ(log().size(), 1u);
  // specs=7 includes the four faulting entries: they are counted in the array but add nothing to
  // the active consume count. Only the start of the line is compared, so its detail part is left
  // open.
  EXPECT_EQ(log()[0].rfind("event=asc-spec-probe result=active-consume-presentation-evidence-missing specs=7 "
                           "activeNativeConsumeSpecs=2 ", 0), 0u) << log()[0];
}

TEST_F(AbilitySpecProbeTest, LocalMontageOfAConsumeAbilityIsObservedWhenItsAbilityPlaysIt) {
  struct Case {
    const char* name;
    const char16_t* montage;
    bool backlink;
    const char* line;  // the montage probe's line, or none
  } cases[] = {
      {"eat montage played by the ability", u"AM_Eat_Apple", true, nullptr},
      {"ability plays another montage", u"AM_Eat_Bread", false, "event=asc-montage-probe result=native-consume-backlink-mismatch"},
      {"montage of no consumable", u"AM_Wave", true, "event=asc-montage-probe result=native-consume-montage-unclassified"},
  };
  for (const auto& c : cases) {
    auto ch = host->spawn_character();
    UObject* eat = content->make_ability(ch, true);
    UObject* m = montage(c.montage);
    // This back link is the proof that the ability itself plays the montage. The second case
    // leaves it out and so fails even though its montage is named like an eating one.
    if (c.backlink) *eat->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = m;
    content->set_local_montage(ch, m, eat, 3);
    // The log grows over all cases, so each one is measured against the size it started from.
    const std::size_t before = log().size();
    mod->probe_consumable_abilities(ch.actor);
    if (c.line == nullptr) {
      EXPECT_EQ(d().observed_task_handle, hash(eat, 3)) << c.name;
      EXPECT_EQ(d().observation_source, "NativeASC.LocalAnimMontageInfo") << c.name;
      EXPECT_EQ(d().visual_kind, 1) << c.name;
      // The montage tells only what kind of consumable to show. With no item behind it the
      // candidate stays 0, and the log calls the evidence presentation-only.
      EXPECT_EQ(d().candidate_item_id, 0u) << c.name;
      ASSERT_EQ(log().size(), before + 1) << c.name;
      EXPECT_NE(log().back().find(" playInstanceId=3 "), std::string::npos) << log().back();
      EXPECT_NE(log().back().find(" worldProvenance=1 "), std::string::npos) << log().back();
      EXPECT_NE(log().back().find(" montage=AM_Eat_Apple "), std::string::npos) << log().back();
      EXPECT_NE(log().back().find(" itemEvidence=presentation-only "), std::string::npos) << log().back();
    } else {
      EXPECT_EQ(d().observed_task_handle, 0u) << c.name;
      // More than one line may be added, for example when an earlier observation is also cleared,
      // so only growth is required and the last line is compared.
      ASSERT_GT(log().size(), before) << c.name;
      EXPECT_EQ(log().back(), c.line) << c.name;
    }
    // The cases share one detection state, so each ends with a probe that has no actor before the
    // next character is used.
    mod->probe_consumable_abilities(nullptr);
  }
}

// A montage of another ability than the entry's keeps its own identity: the entry lends it
// only its item and kind.
TEST_F(AbilitySpecProbeTest, AMontageOfAnotherAbilityThanTheEntrysKeepsItsOwnHandle) {
  UObject* entry = content->make_ability(character, false);
  content->make_consume_task(character, entry, potion, 5);
  forget_known_tasks();
  content->add_ability_spec(character, entry, 1, {entry});
  // This ability gets neither a consume task nor a spec. The potion id expected below can
  // therefore come only from the entry's ability.
  UObject* other = content->make_ability(character, false);
  UObject* m = montage(u"AM_Drink_Potion");
  *other->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = m;
  content->set_local_montage(character, m, other, 2);
  probe();
  // The handle is built from the montage's ability and its play id 2, not from the entry's
  // instance, while the source text names both places that contributed.
  EXPECT_EQ(d().observed_task_handle, hash(other, 2));
  EXPECT_EQ(d().observed_item_id, potion_id);
  EXPECT_TRUE(d().observed_active);
  EXPECT_EQ(d().observation_source, "NativeASC.LocalAnimMontageInfo+ActivatableAbilities");
}

}  // namespace
}  // namespace Brask
