// The hand presentation on its own: the weapon identity recovered while the
// host reports an item in hand but no weapon, and the torch's sheath intent.
#include "native/combat/local_combat_test_fixture.h"
#include "native/combat/local_sample.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"

namespace Brask {
namespace {

using Testing::at;

class HandTest : public Testing::LocalSamplerTest {
 protected:
  LocalSample held(std::uint64_t now) {
    LocalSample s;
    s.now = now;
    s.has_item = s.item_or_torch = true;
    s.item_state = 1;
    return s;
  }
};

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
    mod->combat.local_hand = LocalHandState{};
    mod->combat.local_hand.has_item_in_hand = c.had_item ? 1 : 0;
    const std::uint64_t t0 = clock.tick_count_ms();
    LocalSample first = held(t0);
    first.previous_weapon = c.previous;
    mod->sample_local_hand(first);
    LocalSample later = held(t0 + c.after_ms);
    later.previous_weapon = c.previous;
    if (c.after_ms != 0) mod->sample_local_hand(later);
    const LocalSample& last = c.after_ms != 0 ? later : first;
    EXPECT_EQ(last.kind, c.kind);
    EXPECT_EQ(mod->combat.local_hand.hand_identity_recovery_source, c.source);
  }
}

TEST_F(HandTest, ATorchPutAwaySendsTheTorchShelveWithKind5) {
  LocalSample s;
  s.now = clock.tick_count_ms();
  s.torch_before = true;
  s.sheath_edge = true;
  s.previous_weapon = 0;
  mod->send_local_sheath_intent(s);
  ASSERT_EQ(sent.size(), 1U);
  const auto& p = sent[0];
  EXPECT_EQ(p[35], 1);  // Equip
  EXPECT_EQ(p[36], 7);  // Unequip
  EXPECT_EQ(p[37], 5);  // the torch's kind
  EXPECT_EQ(at<std::uint32_t>(p, 31), 2000U);
  EXPECT_EQ(at<std::uint32_t>(p, 47),
            asset_path_id(u"/Game/AnimLibrary/Humanoid/Man/Items/Torch1H/Draw/A_Man_T1H_Shelve.A_Man_T1H_Shelve"));
}

}  // namespace
}  // namespace Brask
