/*
 * Runs a table of inputs through resolve_ranged_weapon_kind and compares all four result fields.
 * Each row starts from the three kinds, sets only the flags it is about, and leaves the other
 * fields at their defaults. The rows cover the order in which kinds are chosen, what counts as
 * evidence, and what blocks a weapon in spite of it.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "native/combat/local_hand_records.h"

namespace Brask {
namespace {

// A bow counts as the active weapon only with evidence of ranged use or the
// hand, and never while a spell, a carried item, a torch or a melee identity blocks it.
TEST(ResolveRangedWeaponKind, EvidenceHandAndBlocks) {
  struct Case {
    const char* what;
    RangedResolutionInput in;
    // The braces in the table follow the order kind, active, blocked, override_kind, so {7, 1, 0,
    // 1} is an active bow that replaces the sample's kind.
    RangedResolution out;
  };
  auto input = [](std::uint8_t k, std::uint8_t d, std::uint8_t r) {
    RangedResolutionInput in;
    in.weapon_kind = k;
    in.definition_kind = d;
    in.ranged_catalog_kind = r;
    return in;
  };
  // The input is taken by value, so a row's setter changes its own copy.
  auto with = [](RangedResolutionInput in, auto set) {
    set(in);
    return in;
  };
  const Case cases[] = {
      {"aiming with the catalog's bow overrides no kind",
       with(input(0, 0, 7), [](auto& i) { i.host_ranged_state = 2; }), {7, 1, 0, 1}},
      {"firing counts when any kind is ranged", with(input(0, 0, 7), [](auto& i) { i.firing = 1; }), {7, 1, 0, 1}},
      {"the definition's crossbow before the catalog's bow",
       with(input(0, 8, 7), [](auto& i) { i.host_ranged_state = 1; }), {8, 1, 0, 1}},
      {"a bow in hand without evidence", with(input(7, 0, 0), [](auto& i) { i.hand_flag = 1; }), {7, 1, 0, 0}},
      {"a bow not in hand and no evidence", input(7, 0, 0), {7, 0, 0, 0}},
      {"a sword in hand blocks the catalog's bow", with(input(3, 0, 7), [](auto& i) { i.hand_flag = 1; }), {7, 0, 1, 0}},
      {"a melee definition conflicts even with evidence",
       with(input(3, 1, 7), [](auto& i) {
         // State 5 lies within 3 to 23 and would count as evidence, but kinds 3 and 1 are both
         // non-ranged and block it.
         i.archery_state = 5;
         i.archery_state_valid = 1;
       }),
       {7, 0, 1, 0}},
      {"an archery state past 23 is no evidence",
       with(input(0, 0, 7), [](auto& i) {
         i.archery_state = 24;
         // The state is marked valid so that only the upper bound can reject it.
         i.archery_state_valid = 1;
       }),
       {7, 0, 0, 0}},
      {"traversal keeps it inactive but unblocked",
       with(input(0, 0, 7), [](auto& i) {
         i.host_ranged_state = 1;
         i.traversal = 1;
       }),
       {7, 0, 0, 0}},
      {"a readied spell blocks a drawn bow",
       with(input(7, 0, 0), [](auto& i) {
         i.hand_flag = 1;
         i.spell_flag = 1;
       }),
       {7, 0, 1, 0}},
      {"a sword's identity from the equipped weapon is a mismatch",
       with(input(3, 0, 7), [](auto& i) {
         // Without the identity flag this row would give {7, 1, 0, 1}.
         i.recent_ranged_evidence = 1;
         i.identity_from_equipped_weapon = 1;
       }),
       {7, 0, 1, 0}},
  };
  for (const Case& tc : cases) {
    const RangedResolution got = resolve_ranged_weapon_kind(tc.in);
    EXPECT_EQ(got.kind, tc.out.kind) << tc.what;
    EXPECT_EQ(got.active, tc.out.active) << tc.what;
    EXPECT_EQ(got.blocked, tc.out.blocked) << tc.what;
    EXPECT_EQ(got.override_kind, tc.out.override_kind) << tc.what;
  }
}

}  // namespace
}  // namespace Brask
