// The hand presentation on its own: the weapon identity recovered while the
// host reports an item in hand but no weapon, and the torch's sheath intent.
#include "native/combat/local_combat_test_fixture.h"
#include "native/combat/local_sample.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"

namespace Brask {
namespace {

using Testing::at;

// The tests call sample_local_hand and the two intent senders directly with samples built by hand,
// without the fixture's sample(). Whatever would carry over between samples, such as
// previous_weapon and has_item_in_hand, must therefore be set by the test itself.
class HandTest : public Testing::LocalSamplerTest {
 protected:
  // An item in hand whose weapon kind is not set. That is enough to latch the hand when nothing
  // else interferes, so tests add just the field they are about.
  LocalSample held(std::uint64_t now) {
    LocalSample s;
    s.now = now;
    s.has_item = s.item_or_torch = true;
    s.item_state = 1;
    return s;
  }
};

// The first sample opens the identity wait and the second, taken after_ms later, shows what it led
// to. The rows at 349 and 350 ms pin the exact end of the wait.
TEST_F(HandTest, AnItemWithoutAWeaponRecoversThePreviousOrAfter350MsTheEquippedWeapon) {
  auto& e = mod->items.equipment;
  e.equipped_kind = 3;
  e.weapon_equipped = true;
  const struct {
    const char* what;
    bool had_item;
    std::uint8_t previous;
    std::uint64_t after_ms;
    std::uint8_t kind, source;
  } cases[] = {
      {"the previous weapon at once", true, 1, 0, 1, 1},
      {"no previous weapon: pending below 350 ms", false, 0, 349, 0, 0},
      {"no previous weapon: the equipped one at 350 ms", false, 0, 350, 3, 2},
      {"a previous bow counts as a weapon", true, 7, 0, 7, 1},
      {"a previous spell does not", false, 9, 349, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the pending start time and recovery source, which would otherwise leak from one row
    // into the next.
    mod->combat.local_hand = LocalHandState{};
    mod->combat.local_hand.has_item_in_hand = c.had_item ? 1 : 0;
    const std::uint64_t t0 = clock.tick_count_ms();
    LocalSample first = held(t0);
    first.previous_weapon = c.previous;
    mod->sample_local_hand(first);
    // A fresh sample is needed because the first call may already have written a recovered kind
    // into its own.
    LocalSample later = held(t0 + c.after_ms);
    later.previous_weapon = c.previous;
    // Rows with no delay are judged on the first sample alone, since recovery from the previous
    // weapon needs no wait.
    if (c.after_ms != 0) mod->sample_local_hand(later);
    const LocalSample& last = c.after_ms != 0 ? later : first;
    EXPECT_EQ(last.kind, c.kind);
    EXPECT_EQ(mod->combat.local_hand.hand_identity_recovery_source, c.source);
  }
}

// A carried consumable keeps the hand empty while it shows and for 300 ms
// after it goes, so the fists are not drawn between a drink and the next.
TEST_F(HandTest, ACarriedItemKeepsTheHandEmpty300MsAfterItGoes) {
  auto& d = mod->items.detection;
  const struct {
    const char* what;
    std::uint64_t after_ms;
    bool held;
  } cases[] = {
      {"gone 299 ms ago", 299, true},
      {"gone 300 ms ago", 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->combat.local_hand = LocalHandState{};
    const std::uint64_t t0 = clock.tick_count_ms();
    // A visual kind together with consume evidence is what makes a carried item visible to the
    // sampler and starts its 300 ms hold.
    d.visual_kind = 2;
    d.consume_evidence = true;
    LocalSample carried = held(t0);
    mod->sample_local_hand(carried);
    EXPECT_TRUE(carried.carry_hold);
    EXPECT_FALSE(carried.weapon_in_hand);
    // Taking the evidence away leaves just the hold to keep the hand empty, and also cleans up for
    // the next row.
    d.visual_kind = 0;
    d.consume_evidence = false;
    LocalSample later = held(t0 + c.after_ms);
    mod->sample_local_hand(later);
    EXPECT_EQ(later.carry_hold, c.held);
    // Once the hold is over, the item the host still reports counts as a weapon in hand again and
    // may latch.
    EXPECT_EQ(later.weapon_in_hand, !c.held);
    EXPECT_EQ(later.latch_on, !c.held);
  }
}

// The paths in the sender are local to its own source file, so they are written out again here. A
// changed path has to be changed in both places.
constexpr const char16_t* kAnimItems = u"/Game/AnimLibrary/Humanoid/Man/Items/";

// The id a draw or sheath intent carries for an animation path: a loaded
// montage's is that of its full name, an unloaded path's that of the path.
std::uint32_t animation_id(Testing::CannedGame& game, const std::u16string& path, bool loaded) {
  // Making the montage also puts it where the loader can find it, so this must be called before
  // the intent is sent.
  return loaded ? asset_path_id(game.make_montage(path.c_str())->GetFullName()) : asset_path_id(path);
}

// Covers one row for each branch that picks an animation. The rows for weapons use loaded
// montages, those for torch and fists plain path ids, matching how the sender gets each id.
TEST_F(HandTest, ASheathSendsItsKindsShelveAnimationAndDuration) {
  const std::u16string items = kAnimItems;
  const struct {
    const char* what;
    bool torch;
    std::uint8_t previous, kind;
    std::uint32_t duration;
    std::u16string path;
    bool loaded;
  } cases[] = {
      {"the torch", true, 0, 5, 2000, items + u"Torch1H/Draw/A_Man_T1H_Shelve.A_Man_T1H_Shelve", false},
      {"bare fists", false, 0, 0, 2000, items + u"Fist/Draw/Untrained/A_Man_Fists_Un_Shelve.A_Man_Fists_Un_Shelve", false},
      {"a one-handed weapon", false, 1, 1, 2000,
       items + u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Shelve.A_Man_S1H_Un_Shelve", true},
      {"a two-handed weapon", false, 4, 4, 2367,
       items + u"Sword2H/Draw/Untrained/A_Man_S2H_Un_ShelveBack_Montage.A_Man_S2H_Un_ShelveBack_Montage", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t animation = animation_id(*game, c.path, c.loaded);
    sent.clear();
    LocalSample s;
    s.now = clock.tick_count_ms();
    s.torch_before = c.torch;
    // The edge is set by hand, as no sampling runs here; without it the sender returns before
    // sending.
    s.sheath_edge = true;
    s.previous_weapon = c.previous;
    mod->send_local_sheath_intent(s);
    // A sheath sends the intent alone, while a draw sends the equipment state as well.
    ASSERT_EQ(sent.size(), 1U);
    const auto& p = sent[0];
    EXPECT_EQ(p[35], 1);  // Equip
    EXPECT_EQ(p[36], 7);  // Unequip
    // The torch row has a previous weapon of 0 but expects 5, which shows that the torch outranks
    // the previous kind.
    EXPECT_EQ(p[37], c.kind);
    EXPECT_EQ(at<std::uint32_t>(p, 31), c.duration);
    EXPECT_EQ(at<std::uint32_t>(p, 47), animation);
  }
}

// The torch row passes kind 0 and expects 5 on the wire, so it also checks that a torch in hand
// replaces the kind the caller gave.
TEST_F(HandTest, ADrawSendsTheEquipmentStateThenItsKindsDrawAnimationAndDuration) {
  const std::u16string items = kAnimItems;
  const struct {
    const char* what;
    bool torch;
    std::uint8_t kind, sent_kind;
    std::uint32_t duration;
    std::u16string path;
    bool loaded;
  } cases[] = {
      {"the torch", true, 0, 5, 1233, items + u"Torch1H/Draw/A_Man_T1H_Draw.A_Man_T1H_Draw", false},
      {"bare fists", false, 0, 0, 1300, items + u"Fist/Draw/Untrained/A_Man_Fists_Un_Draw.A_Man_Fists_Un_Draw", false},
      {"a one-handed weapon", false, 3, 3, 1233,
       items + u"Sword1H/Draw/Untrained/A_Man_S1H_Un_Draw_Montage.A_Man_S1H_Un_Draw_Montage", true},
      {"a two-handed weapon", false, 2, 2, 1800,
       items + u"Sword2H/Draw/Untrained/A_Man_S2H_Un_DrawBack_Montage.A_Man_S2H_Un_DrawBack_Montage", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t animation = animation_id(*game, c.path, c.loaded);
    // Both the flag and the catalog id are set or cleared per row, because the sender takes the
    // draw for a torch's when it finds the two together.
    mod->combat.local_hand.torch_in_hand = c.torch ? 1 : 0;
    mod->items.equipment.equipped_item_id = c.torch ? kTorchCatalogId : 0;
    sent.clear();
    mod->send_local_draw_intent(c.kind, true);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0][6], 9);  // the equipment state first
    const auto& p = sent[1];
    EXPECT_EQ(p[35], 1);  // Equip
    EXPECT_EQ(p[36], 1);  // EquipStart
    EXPECT_EQ(p[37], c.sent_kind);
    EXPECT_EQ(at<std::uint32_t>(p, 31), c.duration);
    EXPECT_EQ(at<std::uint32_t>(p, 47), animation);
  }
}

// Each row starts with a sword latched and in hand. Guard and release both drop the latch, but the
// guard alone also disarms the sample.
TEST_F(HandTest, ATorchGuardHidesTheWeaponAndDropsTheLatchAndItsShelveGuard) {
  auto& h = mod->combat.local_hand;
  const std::uint64_t now = clock.tick_count_ms();
  const struct {
    const char* what;
    bool guard, release;
  } cases[] = {{"a sword in hand", false, false}, {"the torch guard", true, false}, {"a torch let go", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h = LocalHandState{};
    h.equipment_in_hand_latched = 1;
    h.has_item_in_hand = 1;
    const bool dropped = c.guard || c.release;
    // A running shelve guard (as after a sheath) that the torch ends.
    h.equipment_shelve_guard_until_ms = dropped ? now + 5000 : 0;
    LocalSample s = held(now);
    s.kind = 1;
    s.previous_weapon = 1;
    s.torch_guard = c.guard;
    s.torch_release = c.release;
    mod->sample_local_hand(s);
    // Letting the torch go does not touch these two flags: they are worked out from the guard
    // before the latch chain looks at the release.
    EXPECT_EQ(s.armed, !c.guard);
    EXPECT_EQ(s.weapon_in_hand, !c.guard);
    EXPECT_EQ(h.equipment_in_hand_latched, dropped ? 0 : 1);
    EXPECT_EQ(s.sheath_edge, dropped);  // the sword goes away while the torch is taken or let go
    // In the torch rows this was now + 5000, so zero proves that the guard was ended and not just
    // left to run out.
    EXPECT_EQ(h.equipment_shelve_guard_until_ms, 0U);
  }
}

// A definition may rename a melee weapon when both kinds are odd or both even: 1 becomes 3 and 2
// becomes 6, but 2 does not become 3. An empty kind takes the definition's as it is.
TEST_F(HandTest, TheItemDefinitionNamesTheWeaponOnlyWhenItFitsTheHand) {
  auto& e = mod->items.equipment;
  const struct {
    const char* what;
    std::uint8_t sampled, definition;
    bool definition_present;
    std::uint8_t kind;
  } cases[] = {
      {"no weapon sampled: the definition's", 0, 3, true, 3},
      {"one-handed over one-handed", 1, 3, true, 3},
      {"two-handed over two-handed", 2, 6, true, 6},
      {"a one-handed definition does not rename a two-handed weapon", 2, 3, true, 2},
      {"a ranged definition does not rename a sword", 1, 7, true, 1},
      {"no definition present", 0, 3, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->combat.local_hand = LocalHandState{};
    e.definition_present = c.definition_present;
    e.definition_kind = c.definition;
    // The held sample latches the hand, which the definition needs before it may name the weapon.
    LocalSample s = held(clock.tick_count_ms());
    s.kind = c.sampled;
    s.previous_weapon = c.sampled;
    mod->sample_local_hand(s);
    EXPECT_EQ(s.kind, c.kind);
  }
}

TEST_F(HandTest, TheSpellInHandHolds250MsAndASheathDropsItAtOnce) {
  auto& h = mod->combat.local_hand;
  auto& e = mod->items.equipment;
  e.readied_spell_id = 2;
  e.definition_kind = 9;
  const std::uint64_t t0 = clock.tick_count_ms();
  // The cast sample sets the flag and its deadline through the sampler. The rows below then put
  // the same state back by hand.
  LocalSample cast = held(t0);
  cast.cast = true;
  cast.kind = 9;
  mod->sample_local_hand(cast);
  EXPECT_EQ(h.spell_in_hand, 1);
  EXPECT_EQ(h.spell_in_hand_hold_until_ms, t0 + 250);
  const struct {
    const char* what;
    std::uint64_t after_ms;
    std::uint8_t item_state;
    std::uint8_t in_hand;
  } cases[] = {
      {"within the hold", 249, 0, 1},
      {"the hold over", 250, 0, 0},
      {"a sheath ends it inside the hold", 10, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored for each row, since the row before may have cleared the flag.
    h.spell_in_hand = 1;
    h.spell_in_hand_hold_until_ms = t0 + 250;
    // Built without held(), so there is no item, cast or visual to renew the spell, and what
    // remains is the deadline or the sheath.
    LocalSample s;
    s.now = t0 + c.after_ms;
    s.item_state = c.item_state;
    mod->sample_local_hand(s);
    EXPECT_EQ(h.spell_in_hand, c.in_hand);
  }
  // Without a readied spell or a spell weapon, casting shows no spell.
  e.readied_spell_id = 0;
  e.definition_kind = 0;
  // Clears the flag and its deadline, so a spell still in hand could come from the sample below
  // and nothing else.
  h = LocalHandState{};
  LocalSample plain = held(t0 + 1000);
  plain.cast = true;
  plain.kind = 1;
  mod->sample_local_hand(plain);
  EXPECT_EQ(h.spell_in_hand, 0);
}

// Rows that keep the aim expect a deadline of now + 100, and rows where something else takes the
// hand expect exactly 0.
TEST_F(HandTest, AimingHolds100MsUnlessASpellTorchOrTraversalTakesTheHand) {
  auto& a = mod->combat.local_action;
  const std::uint64_t now = clock.tick_count_ms();
  const struct {
    const char* what;
    bool aiming;
    std::uint8_t ranged_state;
    bool torch, traversal, spell;
    std::uint64_t hold_until;
  } cases[] = {
      {"aiming", true, 0, false, false, false, now + 100},
      {"the host's ranged aim state", false, 2, false, false, false, now + 100},
      {"a torch", true, 0, true, false, false, 0},
      {"traversal", true, 0, false, true, false, 0},
      {"a spell in hand", true, 0, false, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->combat.local_hand = LocalHandState{};
    // The aim hold lives in the action state, which resetting the hand state does not touch.
    a.aim_hold_until_ms = 0;
    mod->items.equipment.readied_spell_id = c.spell ? 2 : 0;
    LocalSample s = held(now);
    s.kind = 7;
    s.aiming = c.aiming;
    s.ranged_state = c.ranged_state;
    s.torch = c.torch;
    s.traversal = c.traversal;
    // Together with the readied spell id, the cast puts a spell in hand within this same sample,
    // before the aim hold is worked out.
    s.cast = c.spell;
    mod->sample_local_hand(s);
    EXPECT_EQ(a.aim_hold_until_ms, c.hold_until);
    EXPECT_EQ(s.aim_hold, c.hold_until != 0);
  }
}

// With no weapon of its own in the hand, the last valid ranged catalog item
// becomes the hand's weapon only on evidence of ranged use: a raw archery state
// seen within the last 400 ms, or the host's ranged state.
TEST_F(HandTest, TheCatalogBowTakesTheHandOnlyWithRangedEvidence) {
  const struct {
    const char* what;
    bool recent_raw;
    std::uint8_t ranged_state, kind;
  } cases[] = {
      {"no evidence", false, 0, 0},
      {"a recent raw archery state", true, 0, 7},
      {"the host's ranged state", false, 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->combat.local_hand = LocalHandState{};
    mod->items.equipment.definition_kind = 0;
    LocalSample s = held(clock.tick_count_ms());
    s.ranged_catalog_kind = 7;
    // Sets the outcome of the 400 ms window directly, so this test covers what the evidence leads
    // to and not how it is timed.
    s.recent_evidence = c.recent_raw;
    s.ranged_state = c.ranged_state;
    mod->sample_local_hand(s);
    EXPECT_EQ(s.kind, c.kind);
  }
}

// The shelve guard that a sheath starts refuses the draw up to its last
// millisecond and accepts it when it ends.
TEST_F(HandTest, AShelveGuardRefusesTheDrawUntilItEnds) {
  auto& h = mod->combat.local_hand;
  const std::uint64_t end = clock.tick_count_ms() + 2200;
  // The guard is compared with >=, so end - 1 is refused and end itself is accepted.
  for (const auto& [now, drawn] : {std::pair<std::uint64_t, bool>{end - 1, false}, {end, true}}) {
    // Prints 2199 or 2200. For end - 1 the unsigned difference wraps, and adding 2200 wraps it
    // back.
    SCOPED_TRACE(now - end + 2200);
    // The reset leaves the hand empty, so a latch that closes in this sample shows up as a draw
    // edge.
    h = LocalHandState{};
    h.equipment_shelve_guard_until_ms = end;
    LocalSample s = held(now);
    s.kind = 1;
    s.previous_weapon = 1;
    mod->sample_local_hand(s);
    EXPECT_EQ(s.draw_edge, drawn);
    EXPECT_EQ(h.equipment_in_hand_latched, drawn ? 1 : 0);
  }
}

}  // namespace
}  // namespace Brask
