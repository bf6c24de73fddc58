// The local action sampler and the consumable detection together: the sampler's
// own calls of the carried-item sampler and the ability probe see a consume
// task, the action goes out as a drinking interaction, and its consume commit
// sends the type-29 intent once the drink's time has passed.
#include "native/avatars/action_packet.h"
#include "native/engine/item_catalog.h"
#include "native/items/inventory_test_fixture.h"

namespace Brask {
namespace {

class ConsumableSamplerTest : public Testing::InventoryContentTest {
 protected:
  void SetUp() override {
    InventoryContentTest::SetUp();
    mod->core.options.combat_visual = true;
    potion = host->item_class(u"ItFo_Potion_Health_01");
    potion_id = mod->item_catalog_id_of(potion);
    // The character's mesh plays through an animation instance, as the sampler needs.
    UObject* mesh = *character.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
    ASSERT_NE(mesh, nullptr);
    // Its animation config names the weapon in hand (none: an empty hand).
    RC::Unreal::UClass* anim = Testing::ClassBuilder(u"/Script/Kvo", u"KvoAnimInstance", game->anim_instance_class)
                                   .object(u"m_CurrentAnimConfig", nullptr)
                                   .prop<RC::Unreal::FByteProperty>(u"m_MovementAction")
                                   .prop<RC::Unreal::FBoolProperty>(u"m_IsAlive");
    anim_instance = RC::Unreal::StandIn::NewObject(anim, mesh, u"AnimInstance");
    set_alive(true);
    *mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim_instance;
  }
  void sample(std::uint64_t ms = 30) {
    clock.advance_ms(ms);
    mod->sample_local_actions(character.actor);
  }
  std::vector<std::vector<std::uint8_t>> of_type(std::uint8_t type) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& p : sent)
      if (p.size() > 6 && p[6] == type) out.push_back(p);
    return out;
  }
  RC::Unreal::UClass* potion = nullptr;
  std::uint32_t potion_id = 0;
  UObject* anim_instance = nullptr;
  void set_alive(bool alive) {
    RC::Unreal::CastField<RC::Unreal::FBoolProperty>(anim_instance->GetPropertyByNameInChain(u"m_IsAlive"))
        ->SetPropertyValueInContainer(anim_instance, alive);
  }
};

TEST_F(ConsumableSamplerTest, ASampledConsumeTaskBecomesADrinkAndItsCommitSendsTheIntent) {
  const ConsumableDefinition* row = consumable_definition_by_id(potion_id);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->kind, kConsumablePotion);
  sample();
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  sample();
  const auto& d = mod->items.detection;
  EXPECT_TRUE(d.observed_active);  // the sampler ran the probe
  EXPECT_EQ(d.visual_kind, kConsumablePotion);
  const auto& a = mod->combat.local_action;
  EXPECT_EQ(a.actionType, 9);
  EXPECT_EQ(a.interactionKind, 5);
  for (int i = 0; i < 6 && d.authority_item_id == 0; ++i) sample();  // the interaction's resolve binds the item
  EXPECT_EQ(d.authority_item_id, potion_id);
  EXPECT_FALSE(of_type(8).empty());
  EXPECT_TRUE(of_type(kConsumableIntentType).empty());

  // Before the drink's time, no intent; after it, one with the potion and its kind.
  const std::uint32_t duration = consumable_kind_duration_ms(kConsumablePotion);
  ASSERT_GT(duration, 0U);
  for (std::uint64_t t = 300; t + 30 < duration; t += 30) sample();
  EXPECT_TRUE(of_type(kConsumableIntentType).empty());
  for (int i = 0; i < 20 && of_type(kConsumableIntentType).empty(); ++i) sample();
  const auto intents = of_type(kConsumableIntentType);
  ASSERT_EQ(intents.size(), 1U);
  EXPECT_EQ(at<std::uint32_t>(intents[0], 23), potion_id);
  EXPECT_EQ(mod->combat.local_consume.committed, 1);
  for (int i = 0; i < 5; ++i) sample();
  EXPECT_EQ(of_type(kConsumableIntentType).size(), 1U);  // committed once
}

// Through the mod's tick: a consume class the game loads after one probe is
// found by a later one (a probe's lookups are its own, not kept beyond it).
TEST_F(ConsumableSamplerTest, AConsumeClassLoadedAfterAProbeIsFoundByALaterOne) {
  const auto tick = [&](std::uint64_t ms) {
    clock.advance_ms(ms);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.03F);
  };
  RC::Unreal::UClass* task_class = content->consume_task;
  RC::Unreal::StandIn::Rename(task_class, u"AbilityTask_ConsumeItem_NotLoaded");  // not found by its path
  tick(30);
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  tick(30);
  const auto& d = mod->items.detection;
  EXPECT_FALSE(d.observed_active);
  RC::Unreal::StandIn::Rename(task_class, u"AbilityTask_ConsumeItem");
  tick(2000);  // past the class lookup's pause after a miss
  EXPECT_TRUE(d.observed_active);
  EXPECT_EQ(d.observed_item_id, potion_id);
}

// Through the mod's tick: a potion whose game task ends in the last 300 ms of
// its presentation is held as not busy (an empty hand is not armed), so the
// drink is committed and ends as InteractEnd; one that ends earlier, or ends
// into a busy sample (a weapon coming into the hand, a cast, death), is cancelled.
struct DrinkEnd {
  const char* name;
  std::uint64_t task_ends_after_ms;
  enum { kNothing, kArmed, kCast, kDeath } at_end;
  std::uint8_t end_phase;
  bool intent;
};

class ConsumableTickTest : public ConsumableSamplerTest, public testing::WithParamInterface<DrinkEnd> {};

TEST_P(ConsumableTickTest, ADrinkEndingNearItsEndIsCommittedUnlessTheSampleIsBusy) {
  const DrinkEnd& c = GetParam();
  ASSERT_EQ(consumable_kind_duration_ms(kConsumablePotion), 1001U);
  UObject* sword_config = RC::Unreal::StandIn::NewObject(
      Testing::engine_class(u"Object"), RC::Unreal::StandIn::GetPackage(u"/Game/Anims"), u"AnimConfig_Sword1H");
  const auto tick = [&] {
    clock.advance_ms(30);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.03F);
  };
  tick();
  UObject* ability = content->make_ability(character, false);
  UObject* task = content->make_consume_task(character, ability, potion, 6);
  const std::uint64_t start = clock.tick_count_ms();
  for (int i = 0; i < 100; ++i) {
    tick();
    if (clock.tick_count_ms() >= start + c.task_ends_after_ms) {
      *task->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"Stage") = 8;
      if (c.at_end == DrinkEnd::kArmed)
        *anim_instance->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CurrentAnimConfig") = sword_config;
      if (c.at_end == DrinkEnd::kCast) *anim_instance->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"m_MovementAction") = 12;
      if (c.at_end == DrinkEnd::kDeath) set_alive(false);
    }
  }
  std::vector<std::uint8_t> phases;
  std::uint32_t id = 0;
  for (const auto& p : of_type(8)) {
    if (p[35] != 9) continue;
    phases.push_back(p[36]);
    if (id == 0) id = at<std::uint32_t>(p, 11);
    EXPECT_EQ(at<std::uint32_t>(p, 11), id);
  }
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{20, c.end_phase}));
  std::vector<std::uint32_t> sequences;  // a pending intent is resent with its sequence
  for (const auto& p : of_type(kConsumableIntentType)) {
    EXPECT_EQ(at<std::uint32_t>(p, 23), potion_id);
    if (std::find(sequences.begin(), sequences.end(), at<std::uint32_t>(p, 11)) == sequences.end())
      sequences.push_back(at<std::uint32_t>(p, 11));
  }
  EXPECT_EQ(sequences.size(), c.intent ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(ThroughTheTick, ConsumableTickTest,
                         testing::Values(DrinkEnd{"NearItsEnd", 800, DrinkEnd::kNothing, 21, true},
                                         DrinkEnd{"Early", 300, DrinkEnd::kNothing, 22, false},
                                         DrinkEnd{"NearItsEndArmed", 800, DrinkEnd::kArmed, 22, false},
                                         DrinkEnd{"NearItsEndIntoACast", 800, DrinkEnd::kCast, 22, false},
                                         DrinkEnd{"NearItsEndIntoDeath", 800, DrinkEnd::kDeath, 22, false}),
                         [](const testing::TestParamInfo<DrinkEnd>& i) { return std::string(i.param.name); });

// Through the mod's tick and the consume hook: a second use of a potion after
// the drink's intent went out is deferred by the hook, and the next tick starts
// a new consume action on the wire (InteractStart with the next id), once.
// Without a second use the drink stays one action.
struct SecondUse {
  const char* name;
  bool second;
  std::size_t starts;
};

class ConsumeRestartTickTest : public ConsumableSamplerTest, public testing::WithParamInterface<SecondUse> {};

TEST_P(ConsumeRestartTickTest, ASecondUseWithinTheDrinkStartsANewConsumeActionOnce) {
  const SecondUse& c = GetParam();
  mod->items.world_item_catalog_fixture.push_back({potion_id, "potion", "potion", u"Potion", u"/Game/Potion"});
  UObject* container = content->give_inventory(character, {Bag{3, {{22, potion, 2}}}});
  const auto tick = [&] {
    clock.advance_ms(30);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.03F);
  };
  const auto use_potion = [&] {
    RC::Unreal::UFunction* f = content->consume_item;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(f->GetParmsSize()), 0);
    RC::Unreal::UClass* definition = potion;
    const std::uint8_t type = 3;
    if (auto* p = f->GetPropertyByNameInChain(u"ItemDefinition"))
      std::memcpy(block.data() + p->GetOffset_Internal(), &definition, sizeof definition);
    if (auto* p = f->GetPropertyByNameInChain(u"InventoryType")) std::memcpy(block.data() + p->GetOffset_Internal(), &type, 1);
    mod->on_consumable_rpc_hook(container, f, block.data());
  };
  tick();
  UObject* ability = content->make_ability(character, false);
  content->make_consume_task(character, ability, potion, 6);
  tick();
  auto& a = mod->combat.local_action;
  ASSERT_EQ(a.actionType, 9);
  ASSERT_EQ(a.interactionKind, 5);
  const std::uint32_t first = a.actionId;
  a.consumableActionId = first;  // the detection's claim of the running action
  use_potion();
  ASSERT_TRUE(mod->items.detection.consumable_intent_sent);
  tick();
  if (c.second) {
    clock.advance_ms(10);
    use_potion();
    ASSERT_EQ(mod->items.detection.deferred_item_id, potion_id);
  }
  for (int i = 0; i < 10; ++i) tick();
  std::vector<std::uint32_t> starts;  // distinct action ids of InteractStart
  for (const auto& p : of_type(8)) {
    if (p[35] != 9 || p[36] != 20) continue;
    const std::uint32_t id = at<std::uint32_t>(p, 11);
    if (std::find(starts.begin(), starts.end(), id) == starts.end()) starts.push_back(id);
  }
  ASSERT_EQ(starts.size(), c.starts);
  EXPECT_EQ(starts[0], first);
  EXPECT_EQ(mod->combat.local_consume.restart_count, c.second ? 1U : 0U);
  EXPECT_EQ(mod->items.detection.deferred_item_id, 0U);
  const auto restarts = feature_log("consumable-sync.log");
  const auto restart_lines = std::count_if(restarts.begin(), restarts.end(), [](const std::string& l) {
    return l.find("event=consume-action-restart") != std::string::npos;
  });
  EXPECT_EQ(restart_lines, c.second ? 1 : 0);
  if (!c.second) return;
  EXPECT_EQ(starts[1], first + 1);
  EXPECT_EQ(a.actionId, first + 1);
  EXPECT_EQ(a.interactionKind, 5);
  // The new start: a plain drink (flags 2, out of combat) with the running
  // action's visual; the first action gets no end phase.
  using A = ActionPacket;
  const std::vector<std::uint8_t>* first_start = nullptr;
  const std::vector<std::uint8_t>* restart = nullptr;
  const auto actions = of_type(8);
  for (const auto& p : actions) {
    const std::uint32_t id = at<std::uint32_t>(p, A::kActionId);
    if (id == first && p[A::kPhase] == 20 && first_start == nullptr) first_start = &p;
    if (id == first + 1 && p[A::kPhase] == 20 && restart == nullptr) restart = &p;
    if (id == first) {
      EXPECT_EQ(p[A::kPhase], 20);
    }
  }
  ASSERT_NE(first_start, nullptr);
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ((*restart)[A::kActionType], 9);
  EXPECT_EQ((*restart)[A::kInteraction], 5);
  EXPECT_EQ(at<std::uint16_t>(*restart, A::kFlags) & 0x0F, 2);
  EXPECT_EQ(at<std::uint32_t>(*restart, A::kVisual), at<std::uint32_t>(*first_start, A::kVisual));
  // The new action's commit consumes the deferred potion: a second intent.
  std::vector<std::uint32_t> sequences;
  for (const auto& p : of_type(kConsumableIntentType)) {
    EXPECT_EQ(at<std::uint32_t>(p, 23), potion_id);
    if (std::find(sequences.begin(), sequences.end(), at<std::uint32_t>(p, 11)) == sequences.end())
      sequences.push_back(at<std::uint32_t>(p, 11));
  }
  EXPECT_EQ(sequences.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(ThroughTheTick, ConsumeRestartTickTest,
                         testing::Values(SecondUse{"SecondUse", true, 2}, SecondUse{"OneUse", false, 1}),
                         [](const testing::TestParamInfo<SecondUse>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace Brask
