// The equipment sample, the weapon's base damage and the inventory screen's consumable evidence.
#include <cmath>

#include "native/engine/item_catalog.h"
#include "native/engine/property_access.h"
#include "native/items/items_test_fixture.h"

namespace Brask {
namespace {

using Testing::ItemsTest;

// Each test builds game objects through the fixture's host, runs the sampler or one of the readers
// on them, and compares the answer, the mirrored state in mod->items or the messages collected in
// sent. The sampling tests change the host first and then call sample_local_equipment, mostly with
// true as its second argument so that the throttle does not swallow the sample. State carries over
// between samples of one test, so their order matters: a later check may rest on what an earlier
// sample stored.
class SampleTest : public ItemsTest {};

TEST_F(SampleTest, DamageBaseSumsFinitePositiveValuesUpToTheCap) {
  auto* axe = host->item_class(u"ItMw_1H_Axe_02");
  // NaN, -5 and infinity are skipped one by one rather than spoiling the sum, so 30 + 40 leaves
  // 70.
  EXPECT_FLOAT_EQ(read_weapon_damage_base(host->make_weapon(axe, {std::nanf(""), -5, 30, 40, INFINITY})), 70);
  // 9000 + 9000 is 18000, which the cap brings down to 10000.
  EXPECT_FLOAT_EQ(read_weapon_damage_base(host->make_weapon(axe, {9000, 9000})), 10000);
  // A list of 65 ones gives 0, not 65 and not the sum of its first part: a list that is too long
  // is refused whole.
  std::vector<float> many(65, 1.0F);
  EXPECT_FLOAT_EQ(read_weapon_damage_base(host->make_weapon(axe, many)), 0);
  EXPECT_FLOAT_EQ(read_weapon_damage_base(nullptr), 0);
}

TEST_F(SampleTest, TheEquippedMeleeWeaponIsChosenAndItsAttributesSent) {
  auto c = local_character();
  auto* axe = host->item_class(u"ItMw_1H_Axe_02");
  host->equip_weapon(c, host->make_weapon(axe, {25}), false);
  mod->sample_local_equipment(c.actor, true);
  // A reference, so the checks after later samples see the values those samples wrote.
  const auto& e = mod->items.equipment;
  EXPECT_EQ(e.equipped_item_id, catalog_id_of_text("1h_axe_02"));
  EXPECT_EQ(e.equipped_kind, 3);
  EXPECT_TRUE(e.weapon_equipped);
  EXPECT_FLOAT_EQ(e.weapon_damage_base, 25);
  // The weapon just sampled is also remembered as the last valid melee one, apart from the
  // equipped id.
  EXPECT_EQ(e.last_valid_melee_id, e.equipped_item_id);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0][6], 13);
  // Health and its maximum are read from the ability system's sets.
  ASSERT_TRUE(mod->set_authoritative_stat(c.actor, 21, 150));
  ASSERT_TRUE(mod->set_authoritative_stat(c.actor, 20, 80));
  // Forced, because the clock has not moved since the first sample and an unforced one would send
  // nothing.
  mod->sample_local_equipment(c.actor, true);
  ASSERT_EQ(sent.size(), 2U);
  // Stat 20 was set to 80 and shows up at offset 23; stat 21 was set to 150 and shows up at offset
  // 27.
  EXPECT_FLOAT_EQ(at<float>(sent[1], 23), 80);
  EXPECT_FLOAT_EQ(at<float>(sent[1], 27), 150);
  // Dropping the first message leaves one, so the size checks below read 1 for "nothing new sent"
  // and 2 for "sent again".
  sent.erase(sent.begin());
  // Throttled within 250 ms unless forced.
  clock.advance_ms(100);
  mod->sample_local_equipment(c.actor, false);
  EXPECT_EQ(sent.size(), 1U);
  // 100 + 150 ms is exactly 250 since the last forced sample, so this also pins the boundary: at
  // 250 ms the sample goes out.
  clock.advance_ms(150);
  mod->sample_local_equipment(c.actor, false);
  EXPECT_EQ(sent.size(), 2U);
  // A sample that finds no weapon keeps the last one.
  host->world->equipped_weapon[c.inventory] = nullptr;
  *c.combat->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Definition") = nullptr;
  // Both places the weapon could be read from, the world's equipped weapon and the combat
  // component's m_Definition, are null now. Forced again because the sample above has just
  // restarted the throttle.
  mod->sample_local_equipment(c.actor, true);
  EXPECT_EQ(e.equipped_item_id, catalog_id_of_text("1h_axe_02"));
  // The count tells a kept value from one that was read anew, which the id alone could not.
  EXPECT_EQ(e.kept_samples, 1U);
}

TEST_F(SampleTest, AnUnreadableHealthLeavesTheMirroredValues) {
  // These three attribute sets give the sampler no health to read, which is the case under test.
  auto c = host->spawn_character({u"AttributeSet_Strength", u"AttributeSet_Dexterity", u"AttributeSet_Armor"});
  auto player = game->spawn_player();
  *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller") = player.controller;
  *player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = c.actor;
  // This character does not come from local_character(), so the test itself ties it to the
  // controller and names it as the local pawn on the current thread.
  mod->core.local_pawn = c.actor;
  mod->core.game_thread_id = Platform::current_thread_id();
  auto& e = mod->items.equipment;
  // live_health and health differ on purpose: the 70 found in the message below shows that health
  // is what gets sent, not the 60 in live_health.
  e.live_health = 60;
  e.health = 70;
  e.max_health = 150;
  // A failed read must not write zeros: all three values stay, and the message still goes out with
  // the mirrored ones.
  mod->sample_local_equipment(c.actor, true);
  EXPECT_FLOAT_EQ(e.live_health, 60);
  EXPECT_FLOAT_EQ(e.health, 70);
  EXPECT_FLOAT_EQ(e.max_health, 150);
  ASSERT_FALSE(sent.empty());
  EXPECT_FLOAT_EQ(at<float>(sent.back(), 23), 70);
  EXPECT_FLOAT_EQ(at<float>(sent.back(), 27), 150);
}

TEST_F(SampleTest, AFilteredInventoryPositionPastTheListGivesNoAnswer) {
  const auto& row = consumable_catalog()[0];
  auto* food = host->item_class(row.class_name);
  // Each entry is an inventory type, an item class and a count. Position 0 is type 2 with three
  // items, position 1 is type 4 with none left.
  UObject* widget = host->make_inventory_widget({{2, food, 3}, {4, food, 0}});
  // 255 as the type accepts the entry's own type, here 2, and the answer then reports that type.
  const auto answer = read_filtered_inventory_item(widget, 0, 255, row.kind, u"InventoryMain.LastItemClicked");
  // The first catalog row need not have a prop visual, and without one the positive answer is not
  // checked. The refusals below hold either way.
  if (consumable_prop_visual_by_id(row.catalog_id) != nullptr) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->catalog_id, row.catalog_id);
    EXPECT_EQ(answer->inventory_type, 2);
  }
  EXPECT_FALSE(read_filtered_inventory_item(widget, 0, 3, row.kind, u"x"));  // other type
  EXPECT_FALSE(read_filtered_inventory_item(widget, 1, 255, row.kind, u"x"));  // count 0
  EXPECT_FALSE(read_filtered_inventory_item(widget, 2, 255, row.kind, u"x"));  // past the list
  EXPECT_FALSE(read_filtered_inventory_item(widget, 100000, 255, row.kind, u"x"));
  EXPECT_FALSE(read_filtered_inventory_item(widget, -1, 255, row.kind, u"x"));
  // An entry kept past the list's count, as a shrunk list leaves it, is not read.
  UObject* shrunk = host->make_inventory_widget({{2, food, 3}, {4, food, 0}, {2, food, 3}});
  shrunk->GetValuePtrByPropertyNameInChain<RC::Unreal::FScriptArray>(u"FilteredInventory")->ArrayNum = 2;
  // Position 2 holds the same entry as position 0 (type 2, count 3), so ArrayNum being 2 is the
  // one thing that keeps it from being answered.
  EXPECT_FALSE(read_filtered_inventory_item(shrunk, 2, 255, row.kind, u"x"));
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// read_slot_item_catalog_id is tried on three carry components: one slot filled, two slots in
// conflict, and a slot list it cannot read, where it falls back to the attached visuals. The label
// in the answer shows which source was used.
TEST_F(SampleTest, CarrySlotsAnswerUnlessTwoDifferentConsumablesDisagree) {
  auto c = local_character();
  // Two consumables of one kind that both have a prop row.
  std::vector<const ConsumableDefinition*> rows;
  for (const auto& row : consumable_catalog())
    if (consumable_prop_visual_by_id(row.catalog_id) != nullptr && row.kind == consumable_catalog()[0].kind)
      rows.push_back(&row);
  // One row is enough for most of the test; the conflict further down needs a second one and is
  // left out without it.
  ASSERT_GE(rows.size(), 1U);
  const std::uint8_t kind = rows[0]->kind;
  UObject* first = host->make_item(host->item_class(rows[0]->class_name));
  // Only the middle slot holds an item, so the empty slots around it must be passed over. Its 3
  // comes back as the inventory type.
  UObject* carry = host->make_carry(c, {{0, nullptr, nullptr}, {3, nullptr, first}, {0, nullptr, nullptr}}, {});
  auto answer = read_slot_item_catalog_id(carry, kind);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->catalog_id, rows[0]->catalog_id);
  EXPECT_EQ(answer->inventory_type, 3);
  EXPECT_EQ(answer->label, u"m_SlotsInfo.m_SlotVisual.Item");
  if (rows.size() >= 2) {
    UObject* second = host->make_item(host->item_class(rows[1]->class_name));
    // The attached visual names the first item, yet there is still no answer: a conflict between
    // the slots is not settled by the fallback.
    carry = host->make_carry(c, {{0, nullptr, nullptr}, {3, nullptr, first}, {4, nullptr, second}}, {{5, first}});
    EXPECT_FALSE(read_slot_item_catalog_id(carry, kind));
  }
  // Nine slots cannot be read: the attached visuals answer.
  std::vector<Testing::CharacterStateHost::Slot> nine(9, {0, nullptr, nullptr});
  // The visual carries type 2 where the slot above carried 3, so the type as well as the label
  // proves where the answer came from.
  carry = host->make_carry(c, nine, {{2, first}});
  answer = read_slot_item_catalog_id(carry, kind);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->label, u"m_VisualAttachedItems.Item");
  EXPECT_EQ(answer->inventory_type, 2);
  // Kind 0 matches nothing, even with the visual that has just answered for the real kind.
  EXPECT_FALSE(read_slot_item_catalog_id(carry, 0));
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A rune whose class name contains another rune's class is read as itself.
TEST_F(SampleTest, AHeldRuneIsReadByTheLongestRuneClassItsDefinitionNames) {
  // The first name contains the second one whole. Taking the first or shortest match would read it
  // as spell 5 instead of 6.
  const struct {
    const char16_t* cls;
    std::uint16_t spell;
  } cases[] = {
      {u"ItAr_Rune_FireBall_MiltenSleeper_Player", 6},
      {u"ItAr_Rune_FireBall", 5},
      {u"ItAr_Rune_IceBolt", 7},
  };
  for (const auto& c : cases) {
    auto character = local_character();
    host->equip_weapon(character, host->make_weapon(host->item_class(c.cls), {}), false);
    // Cleared for each case, so a spell left by the case before cannot pass for a fresh read.
    mod->items.equipment.readied_spell_id = 0;
    mod->sample_local_equipment(character.actor, true);
    // The name's length stands in for the name in a failure message, since a char16_t string
    // cannot be streamed there: 18 means the plain fire ball, 17 the ice bolt.
    EXPECT_EQ(mod->items.equipment.readied_spell_id, c.spell) << std::u16string(c.cls).size();
    EXPECT_EQ(mod->items.equipment.definition_kind, 9);
  }
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The potion in the hand is the consume candidate of the interaction that holds it;
// once the hand is empty no consumable kind is left standing for the hooks to match.
TEST_F(SampleTest, ACarriedConsumableIsTheCandidateUntilTheHandEmpties) {
  auto c = local_character();
  auto* potion = host->item_class(u"ItFo_Potion_Health_01");
  const std::uint32_t potion_id = mod->item_catalog_id_of(potion);
  // No slots and no attached visuals, so the evidence can come only from m_EquippedItem, set
  // below.
  host->make_carry(c, {}, {});
  UObject* carry = *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent");
  // The hand does not hold the item directly: m_EquippedItem points to a visual, whose Item is the
  // potion.
  UObject* visual = RC::Unreal::StandIn::NewObject(host->item_visual, c.actor, {});
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = host->make_item(potion);
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = visual;
  auto& s = mod->items.sampler;
  // The test plays the part of the interaction by writing the action into the sampler. The sample
  // then copies its id, 30, into the candidate.
  s.current_action_type = 9;
  s.current_action_id = 30;
  mod->sample_local_equipment(c.actor, true);
  const auto& d = mod->items.detection;
  EXPECT_TRUE(d.consume_evidence);
  EXPECT_EQ(mod->items.equipment.carried_item_id, potion_id);
  EXPECT_EQ(d.candidate_item_id, potion_id);
  EXPECT_EQ(d.candidate_action_id, 30U);
  EXPECT_EQ(d.visual_kind, 3);
  // A new interaction with the same potion is its candidate action now.
  s.current_action_id = 31;
  // The potion has not changed, only the action id, from 30 to 31. A candidate refreshed just on a
  // change of item would still say 30.
  mod->sample_local_equipment(c.actor, true);
  EXPECT_EQ(d.candidate_action_id, 31U);

  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = nullptr;
  s.current_action_type = 0;
  s.current_action_id = 0;
  // With the hand empty and the action back at 0, the evidence, the visual kind and the candidate
  // id must all be cleared together.
  mod->sample_local_equipment(c.actor, true);
  EXPECT_FALSE(d.consume_evidence);
  EXPECT_EQ(d.visual_kind, 0);
  EXPECT_EQ(d.candidate_item_id, 0U);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// A torch in the hand is the weapon the others see, its item object standing for a
// definition that may be gone, and it stays so beside an equipped axe.
TEST_F(SampleTest, ACarriedTorchIsTheWeaponShownEvenBesideAnAxe) {
  auto c = local_character();
  // As in the potion test, the slots and attached visuals stay empty and the torch is reached
  // through the visual in m_EquippedItem.
  host->make_carry(c, {}, {});
  UObject* carry = *c.actor->GetValuePtrByPropertyNameInChain<UObject*>(u"m_CarryComponent");
  UObject* visual = RC::Unreal::StandIn::NewObject(host->item_visual, c.actor, {});
  *visual->GetValuePtrByPropertyNameInChain<UObject*>(u"Item") = host->make_item(host->item_class(u"ItMw_1H_Torch"));
  *carry->GetValuePtrByPropertyNameInChain<UObject*>(u"m_EquippedItem") = visual;
  // Set by hand, as the sampler's own view that a torch is held.
  mod->items.sampler.torch_in_hand = true;
  const auto& e = mod->items.equipment;
  mod->sample_local_equipment(c.actor, true);
  EXPECT_EQ(e.equipped_item_id, kTorchCatalogId);
  EXPECT_EQ(e.equipped_kind, 5);
  // On its own this axe is sampled as kind 3, so a 5 after the next sample shows that the torch
  // wins over a real equipped weapon.
  host->equip_weapon(c, host->make_weapon(host->item_class(u"ItMw_1H_Axe_02"), {25}), false);
  mod->sample_local_equipment(c.actor, true);
  EXPECT_EQ(e.equipped_item_id, kTorchCatalogId);
  EXPECT_EQ(e.equipped_kind, 5);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// While the inventory screen is open (its page or the whole management screen
// active), the item last clicked there is the consumable evidence; once the
// screen is closed nothing is read from it.
TEST_F(SampleTest, TheInventoryScreensLastClickedItemIsTheEvidenceWhileTheScreenIsOpen) {
  // The loop keeps overwriting the pointer, so the last row with a prop visual is used. Any such
  // row would do.
  const ConsumableDefinition* shown = nullptr;
  for (const auto& row : consumable_catalog())
    if (consumable_prop_visual_by_id(row.catalog_id) != nullptr) shown = &row;
  ASSERT_NE(shown, nullptr);
  // The axe takes position 0 and the consumable position 1, so the clicked index of 1 set below
  // must be followed rather than the first entry taken.
  UObject* base = host->make_inventory_widget({{4, host->item_class(u"ItMw_1H_Axe_02"), 1}, {2, host->item_class(shown->class_name), 3}});
  using Testing::ClassBuilder;
  using RC::Unreal::FBoolProperty;
  using RC::Unreal::FIntProperty;
  using RC::Unreal::UClass;
  UClass* object = UObject::StaticClass();
  // The classes from here on form the chain the reader walks: ability, quick slot controller, HUD
  // controller, management screen, inventory page, and the widget with the list. Each declares
  // just the properties needed to reach the next link or to tell whether it is active.
  UClass* page_class = ClassBuilder(u"/Script/Kvo", u"InventoryPage", object)
                           .prop<FBoolProperty>(u"bIsActive")
                           .prop<FIntProperty>(u"LastItemClicked")
                           .object(u"InventoryBase", object)
                           .get();
  UClass* screen_class =
      ClassBuilder(u"/Script/Kvo", u"ManagementScreen", object).prop<FBoolProperty>(u"bIsActive").object(u"W_Inventory_Main", object).get();
  UClass* hud_class = ClassBuilder(u"/Script/Kvo", u"HudController", object).object(u"m_ManagementMain", object).get();
  UClass* quick_class = ClassBuilder(u"/Script/Kvo", u"QuickSlotController", object)
                            .object(u"m_HUDManagementController", object)
                            .object(u"m_QuickSlot", object)
                            .get();
  // This link is a weak pointer, unlike the plain object links in the rest of the chain.
  UClass* owner_class = ClassBuilder(u"/Script/Kvo", u"ConsumeAbility", object).weak_object(u"m_QuickSlotController", object).get();
  const auto make = [](UClass* cls) {
    UObject* o = RC::Unreal::StandIn::NewObject(cls, RC::Unreal::StandIn::GetPackage(u"/Game/UI"), {});
    // Rooting keeps garbage collection away from the objects, which the weak link from the ability
    // to its controller would not do.
    o->GetObjectItem()->SetRootSet();
    return o;
  };
  UObject* page = make(page_class);
  UObject* screen = make(screen_class);
  UObject* hud = make(hud_class);
  UObject* quick = make(quick_class);
  UObject* owner = make(owner_class);
  *page->GetValuePtrByPropertyNameInChain<UObject*>(u"InventoryBase") = base;
  *page->GetValuePtrByPropertyNameInChain<std::int32_t>(u"LastItemClicked") = 1;
  *screen->GetValuePtrByPropertyNameInChain<UObject*>(u"W_Inventory_Main") = page;
  *hud->GetValuePtrByPropertyNameInChain<UObject*>(u"m_ManagementMain") = screen;
  *quick->GetValuePtrByPropertyNameInChain<UObject*>(u"m_HUDManagementController") = hud;
  *owner->GetValuePtrByPropertyNameInChain<RC::Unreal::FWeakObjectPtr>(u"m_QuickSlotController") = quick;

  // Either active flag is enough for an answer, and with both off there is none although the
  // clicked index is still 1.
  const struct {
    const char* what;
    bool page_active, screen_active, answered;
  } rows[] = {{"the inventory page open", true, false, true},
              {"only the management screen open", false, true, true},
              {"the screen closed", false, false, false}};
  for (const auto& row : rows) {
    // Both flags are written for every row, so no row inherits a flag from the one before.
    write_bool_property(page, u"bIsActive", row.page_active);
    write_bool_property(screen, u"bIsActive", row.screen_active);
    const auto answer = mod->read_inventory_ui_selection(owner, shown->kind);
    // An ASSERT, so that the test ends before a missing answer could be dereferenced below.
    ASSERT_EQ(answer.has_value(), row.answered) << row.what;
    if (!answer) continue;
    EXPECT_EQ(answer->catalog_id, shown->catalog_id) << row.what;
    EXPECT_EQ(answer->inventory_type, 2) << row.what;
    EXPECT_EQ(answer->label, RC::StringViewType(u"InventoryMain.LastItemClicked")) << row.what;
  }
}

}  // namespace
}  // namespace Brask
