// The armor hook, slot observer and intent step on the host's inventory and visuals.
#include <thread>

#include "native/engine/item_catalog.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;
using RC::Unreal::CastField;
using RC::Unreal::UFunction;
using RC::Unreal::UObject;

class ArmorTest : public ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    c = local_character();
    mod->core.main_map_loaded = true;
    mod->items.target.pawn = c.actor;
    auto& a = mod->items.armor;
    a.enabled = true;
    a.canonical_revision = 5;
    a.observer_revision = 5;
    a.canonical_index = 0;
  }
  void wear(int row) {
    host->world->equipped_armor[c.inventory] =
        row == 0 ? nullptr : host->make_item(host->item_class(armor_catalog()[row - 1].class_name));
  }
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
  observe_for(1400);
  EXPECT_TRUE(a.armed);
  wear(3);
  mod->observe_inventory_armor_slot(c.actor, true);
  clock.advance_ms(100);
  wear(0);  // put back within 250 ms: no edge
  mod->observe_inventory_armor_slot(c.actor, true);
  EXPECT_FALSE(a.intent_pending);
  wear(3);
  observe_for(1000);
  EXPECT_TRUE(a.intent_pending);
  EXPECT_EQ(a.intent_index, 3);
}

TEST_F(ArmorTest, QueuedArmorOperationsHoldTheObserverBack) {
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
  std::vector<std::uint8_t> params(static_cast<std::size_t>(f->GetParmsSize()), 0);
  UObject* item = host->make_item(host->item_class(armor_catalog()[0].class_name));
  std::memcpy(params.data(), &item, sizeof item);
  std::thread other([&] { mod->on_set_new_armor_hook(c.visuals, f, params.data()); });
  other.join();
  EXPECT_FALSE(mod->items.armor.effects_dirty);
  EXPECT_TRUE(feature_log("armor-authority.log").empty());
  mod->on_set_new_armor_hook(c.visuals, f, params.data());
  EXPECT_TRUE(mod->items.armor.effects_dirty);
  const auto lines = feature_log("armor-authority.log");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("armor-authority hook-seen-await-actual-slot ", 0), 0U);
  // A preview changes nothing.
  mod->items.armor.effects_dirty = false;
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
  host->world->failing.insert(u"RemoveActiveGameplayEffect");
  EXPECT_FALSE(mod->normalize_armor_effects(c.actor));
  EXPECT_EQ(mod->items.last_result, "armor-effects-removal-refused");
}

TEST_F(ArmorTest, ACorrectionPutsTheCanonicalArmorBack) {
  auto& a = mod->items.armor;
  a.canonical_index = 2;
  a.correction = true;
  host->item_class(armor_catalog()[1].class_name);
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

}  // namespace
}  // namespace Brask
