// The local equipment sample: what the pawn holds and carries, its equipped
// weapons and its attributes, kept in the local equipment record and sent as packet 13.
#include <algorithm>

#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

// Reads the local pawn through engine properties and calls, decides which weapon counts as
// equipped, and stores the result in items.equipment and items.detection. Data flows from the
// hand's visual and its definition, through the consumable detection fields, to the inventory's
// weapons; one choice is made from these, then the attributes are read and clamped. The sampler is
// input here and is not written. The order matters, since each later source overrides an earlier
// one and the last valid ids are compared before they are replaced. The packet goes out at the
// end, once the record is complete.
UObject* live(UObject* o) { return is_live_object(o) ? o : nullptr; }

// The catalog id decides first; the object's name is a fallback for ids the catalog gives no kind.
// 0 means that neither knew it.
std::uint8_t kind_of(UObject* o, std::uint32_t id) {
  std::uint8_t kind = weapon_presentation_kind_of_item(id);
  if (kind == 0 && o != nullptr) kind = classify_weapon_name(o->GetFullName());
  return kind;
}

}  // namespace

void KvoNativeMod::sample_local_equipment(RC::Unreal::AActor* pawn, bool force) {
  if (!is_live_object(pawn)) return;
  auto& e = items.equipment;
  auto& d = items.detection;
  const auto& s = items.sampler;
  const std::uint64_t now = Platform::clock_source().tick_count_ms();
  // Once a weapon has been sent as equipped, one sample a second is enough; until then it looks
  // four times a second.
  const std::uint64_t period = (e.equipment_sent && e.weapon_equipped) ? 1000 : 250;
  force = force || items.send_markers.attributes;
  // The now >= test keeps the unsigned subtraction from wrapping if the clock reads earlier than
  // the last send. With a period of 1000 and a send at 5000, a call at 5900 returns and one at
  // 6000 samples. While attributes_sent_ms is 0, every call samples.
  if (!force && e.attributes_sent_ms != 0 && now >= e.attributes_sent_ms && now - e.attributes_sent_ms < period) return;
  // The guard's result is not used, so a sample that stops halfway leaves the fields written so
  // far, and the send after it still takes place.
  EngineGuard::catching(false, [&] {
    d.consume_evidence = false;
    e.pickaxe_in_hand = false;
    d.visual_kind = 0;
    e.definition_kind = 0;

    UObject* definition = nullptr;
    if (UObject* combat_module = live(read_object_property(pawn, u"m_DataModule_Combat")))
      definition = live(invoke_object_return(combat_module, u"GetEquipedWeaponDefinition"));
    UObject* carry = live(read_object_property(pawn, u"m_CarryComponent"));
    // Remembers how the component was found. The item's id is taken further down only if both
    // component and visual came from properties; the function fallbacks supply just a name and
    // evidence that something is held.
    const bool carry_from_property = carry != nullptr;
    if (carry == nullptr) carry = live(invoke_object_return(pawn, u"GetCarryComponent"));
    std::uint32_t carried_id = 0;
    WeakObjectHandle visual_handle = 0;
    UObject* carried_item = nullptr;  // the item object of the hand's visual
    if (carry != nullptr) {
      UObject* visual = live(read_object_property(carry, u"m_EquippedItem"));
      const bool visual_from_property = visual != nullptr;
      if (visual == nullptr) visual = live(invoke_object_return(carry, u"GetItemVisual"));
      d.consume_evidence = visual != nullptr;
      if (visual != nullptr) {
        const RC::StringType name = to_lower_wide(visual->GetFullName());
        e.pickaxe_in_hand = name.find(u"pickaxe") != RC::StringType::npos;
        d.visual_kind = classify_consumable_name(name);
        if (carry_from_property && visual_from_property) {
          if (UObject* item = live(read_object_property(visual, u"Item"))) {
            carried_item = item;
            carried_id = item_catalog_id(item);
            // The item's name replaces the visual's kind only if it is recognised, so an unknown
            // name does not wipe out a good one.
            if (const auto k = classify_consumable_name(item->GetFullName())) d.visual_kind = k;
            // A weak handle keeps the visual's identity for the next sample without keeping the
            // object alive.
            visual_handle = to_weak_object_handle(visual);
          }
        }
      }
      if (definition == nullptr) definition = live(invoke_object_return(carry, u"GetEquippedItemDefinition"));
    }
    e.definition_present = definition != nullptr;
    std::uint32_t definition_id = 0;
    if (definition != nullptr) {
      const RC::StringType name = to_lower_wide(definition->GetFullName());
      if (name.find(u"pickaxe") != RC::StringType::npos) e.pickaxe_in_hand = true;
      if (const auto k = classify_consumable_name(name)) d.visual_kind = k;
      definition_id = item_catalog_id(definition);
      e.definition_kind = classify_weapon_name(name);
      // The catalog's kind wins over the name's, the same priority as in kind_of.
      if (const auto k = weapon_presentation_kind_of_item(definition_id)) e.definition_kind = k;
      // A spell asset sets kind 9 and readies its spell. Kind 9 without a known spell id keeps the
      // earlier spell, any other definition clears it, and with no definition at all the spell
      // stays as it was.
      const std::uint16_t spell = spell_id_from_asset_name(name);
      if (spell != 0) {
        e.definition_kind = 9;
        e.readied_spell_id = spell;
        e.readied_spell_seen_ms = now;
      } else if (e.definition_kind != 9) {
        e.readied_spell_id = 0;
      }
    }
    e.definition_id = definition_id;
    if (s.torch_in_hand && carried_id == kTorchCatalogId) e.definition_id = carried_id;
    e.carried_item_id = carried_id;

    // Consumable detection fields.
    if (carried_id == 0) {
      // An empty hand does not clear the candidate at once: the visual must be gone, the
      // interaction must not be a held-item kind, and the hold time must have run out.
      if (!d.consume_evidence && !is_held_item_kind(s.interaction_kind) && now >= s.hold_until_ms) {
        d.candidate_item_id = 0;
        d.carried_item_handle = 0;
        d.candidate_seen_ms = 0;
        d.candidate_action_id = 0;
      }
    } else {
      const bool interacting = s.current_action_type == 9 && s.current_action_id != 0;
      const std::uint32_t action = interacting ? s.current_action_id : 0;
      // A new visual, item or action restarts the candidate. Going from no action to action 40
      // with the same item restarts it; when action 40 ends, interacting is false and the
      // candidate keeps 40. The comparison must come before candidate_item_id is overwritten
      // below.
      if (visual_handle != 0 && (visual_handle != d.carried_item_handle || carried_id != d.candidate_item_id ||
                                 (interacting && s.current_action_id != d.candidate_action_id))) {
        d.carried_item_handle = visual_handle;
        d.candidate_seen_ms = now;
        d.candidate_action_id = action;
      }
      d.candidate_item_id = carried_id;
      d.presentation_item_id = carried_id;
      d.presentation_seen_ms = now;
      // Unlike the candidate's, this action id is rewritten on each sample with an item and falls
      // to 0 outside an action. The intent sender relies on it to match an item to the current
      // action.
      d.presentation_action_id = action;
    }

    // Equipped weapons.
    UObject* inventory = live(invoke_object_return(pawn, u"GetInventory"));
    UObject* melee = nullptr;
    UObject* ranged = nullptr;
    if (inventory != nullptr) {
      melee = live(invoke_object_return(inventory, u"GetFirstEquippedMeleeWeapon"));
      ranged = live(invoke_object_return(inventory, u"GetFirstEquippedRangedWeapon"));
      if (ranged == nullptr) {
        if (UObject* archery = find_script_class(u"/Script/Kvo.WeaponArcheryDefinition", false))
          ranged = live(invoke_with_object_arg(inventory, u"GetFirstEquippedItemOfClass", u"ItemClass", archery));
      }
    }
    const std::uint32_t melee_id = item_catalog_id(melee), ranged_id = item_catalog_id(ranged);
    const std::uint8_t melee_kind = kind_of(melee, melee_id), ranged_kind = kind_of(ranged, ranged_id);
    // A torch or a spell, kind 9, does not count as a melee weapon, so neither can become the last
    // valid id.
    const bool melee_valid = melee_id != 0 && melee_id != kTorchCatalogId && melee_kind != 0 && melee_kind != 9;
    const bool ranged_valid = ranged_id != 0 && (ranged_kind == 7 || ranged_kind == 8);
    // Compared before the two assignments below, which would make each weapon look unchanged.
    const bool melee_changed = melee_valid && melee_id != e.last_valid_melee_id;
    const bool ranged_changed = ranged_valid && ranged_id != e.last_valid_ranged_id;
    if (melee_valid) e.last_valid_melee_id = melee_id;
    if (ranged_valid) e.last_valid_ranged_id = ranged_id;

    UObject* chosen = nullptr;
    std::uint8_t kind = 0;
    std::uint32_t id = 0;
    // A carried torch is its item object; its definition may be gone.
    UObject* held = carried_item != nullptr ? carried_item : definition;
    // The torch comes first, because the inventory's melee weapon would otherwise hide it.
    if (s.torch_in_hand && e.definition_id == kTorchCatalogId && held != nullptr) {
      chosen = held, kind = 5, id = kTorchCatalogId;
    } else if (d.consume_evidence && definition != nullptr) {
      const std::uint8_t k = classify_weapon_name(definition->GetFullName());
      if (definition_id != kTorchCatalogId && k != 0 && k != 9) {
        // A definition in hand tells which sort of weapon is shown, and the inventory's item of
        // that sort is preferred. Kind 3 in hand with a valid melee weapon picks that weapon; kind
        // 7 without a valid ranged weapon picks the definition itself.
        if ((k == 7 || k == 8) && ranged_valid) chosen = ranged, kind = ranged_kind, id = ranged_id;
        else if (k == 7 || k == 8 || !melee_valid) chosen = definition, kind = k, id = definition_id;
        else chosen = melee, kind = melee_kind, id = melee_id;
      }
    }
    // With nothing decided by the hand, a valid melee weapon goes before a ranged one.
    if (id == 0 || kind == 0) {
      if (melee_changed) chosen = melee, kind = melee_kind, id = melee_id;
      else if (ranged_changed && !melee_valid) chosen = ranged, kind = ranged_kind, id = ranged_id;
      else if (melee_valid) chosen = melee, kind = melee_kind, id = melee_id;
      else if (ranged_valid) chosen = ranged, kind = ranged_kind, id = ranged_id;
    }
    // An empty result does not unequip a known weapon: with kind 3 and an axe's id on record, both
    // stay and kept_samples goes up. A torch, kind 9 or an empty record is cleared, but only if
    // the inventory could be reached.
    if (id == 0 || kind == 0) {
      const std::uint8_t previous = std::min<std::uint8_t>(e.equipped_kind, 9);
      if (e.equipped_item_id == 0 || e.equipped_item_id == kTorchCatalogId || previous == 0 || previous == 9) {
        if (inventory != nullptr) {
          e.equipped_item_id = 0;
          e.equipped_kind = 0;
          e.weapon_equipped = false;
          e.weapon_damage_base = 0;
        }
      } else {
        e.weapon_equipped = true;
        ++e.kept_samples;
      }
    } else {
      e.equipped_item_id = id;
      e.equipped_kind = kind;
      e.weapon_equipped = true;
      e.choice_ms = now;
      if (chosen != nullptr) e.weapon_damage_base = read_weapon_damage_base(chosen);
    }

    // Attributes.
    if (UObject* asc = live(invoke_object_return(pawn, u"GetAbilitySystemComponent"))) {
      UObject* sets[4];
      const char16_t* names[4] = {u"AttributeSet_Health", u"AttributeSet_Strength", u"AttributeSet_Dexterity",
                                  u"AttributeSet_Armor"};
      for (int i = 0; i < 4; ++i) sets[i] = find_array_element_by_name(asc, u"SpawnedAttributes", names[i]);
      // The first set that has the attribute wins. If none has it, out keeps its earlier value,
      // since the read goes through a local first.
      auto read = [&](const char16_t* attribute, float& out) {
        for (UObject* set : sets) {
          float v = 0;
          if (set != nullptr && read_float_property(set, attribute, v)) {
            out = v;
            return true;
          }
        }
        return false;
      };
      float v = 0;
      const auto& vit = items.vitals;
      // live_health follows the engine even while health below is taken from the authoritative
      // vitals.
      if (read(u"Health", v)) e.live_health = v;
      if (vit.health_authoritative) e.health = vit.health;
      else if (read(u"Health", v)) e.health = v;
      if (vit.health_authoritative) e.max_health = std::max(1.0F, vit.max_health);
      else if (read(u"MaxHealth", v)) e.max_health = std::max(1.0F, v);
      read(u"DamageMultiplier", e.damage_multiplier);
      read(u"Strength", e.strength);
      read(u"Dexterity", e.dexterity);
      read(u"Resistance_Blunt", e.resistance_blunt);
      read(u"Resistance_Edge", e.resistance_edge);
      read(u"Resistance_Point", e.resistance_point);
    }
    // Clamping stands outside the block above, so values kept from an earlier sample are bounded
    // too.
    e.health = finite_clamped(e.health, 0, 100000);
    e.max_health = std::max(1.0F, finite_clamped(e.max_health, 1, 100000));
    e.damage_multiplier = finite_clamped(e.damage_multiplier, 0, 10);
    for (float* f : {&e.strength, &e.dexterity, &e.resistance_blunt, &e.resistance_edge, &e.resistance_point})
      *f = finite_clamped(*f, 0, 10000);
    return true;
  });
  // Sampling does not depend on a connection; only the send does.
  if (items_session_connected()) send_character_attributes();
}

}  // namespace Brask
