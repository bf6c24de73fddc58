/*
 * Checks the span form of the slot lookup on a plain array of 32 records, with no mod object
 * behind it. One test claims a slot whose inactive record still holds old values, then looks the
 * same id up again to show that a found record keeps its contents. The other covers the two null
 * results, id zero and a full table.
 */
#include <gtest/gtest.h>

#include <array>

#include "native/combat/spell_actor_records.h"
#include "native/net/net_context.h"

namespace Brask {
namespace {

using Table = std::array<SpellProjectileRecord, 32>;

TEST(ProjectileSlots, ClaimsAFreshRecordOnceAndFindsItAgain) {
  Table table{};
  table[0].active = 1;
  table[0].projectile_id = 5;
  table[1].projectile_id = 9;  // a stale, inactive leftover
  table[1].radius = 70.0F;
  table[1].impacted = 1;

  SpellProjectileRecord* claimed = find_or_claim_projectile_slot(table, 9);
  ASSERT_EQ(claimed, &table[1]);
  EXPECT_EQ(claimed->active, 1);
  EXPECT_EQ(claimed->projectile_id, 9u);
  EXPECT_EQ(claimed->radius, 24.0F);  // reset to the empty record
  EXPECT_EQ(claimed->level, 1);
  EXPECT_EQ(claimed->impacted, 0);

  claimed->cast_id = 44;
  EXPECT_EQ(find_or_claim_projectile_slot(table, 9), claimed);
  EXPECT_EQ(claimed->cast_id, 44u);  // found, not reset
  EXPECT_EQ(find_or_claim_projectile_slot(table, 5), &table[0]);
}

TEST(ProjectileSlots, RefusesIdZeroAndAFullTable) {
  Table table{};
  EXPECT_EQ(find_or_claim_projectile_slot(table, 0), nullptr);
  EXPECT_EQ(table[0].active, 0);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].active = 1;
    table[i].projectile_id = static_cast<std::uint32_t>(100 + i);
  }
  EXPECT_EQ(find_or_claim_projectile_slot(table, 7), nullptr);
  for (const auto& record : table) EXPECT_NE(record.projectile_id, 7u);
  // Ids run from 100 to 131, so a full table still finds its last record.
  EXPECT_EQ(find_or_claim_projectile_slot(table, 131), &table[31]);
}

}  // namespace
}  // namespace Brask
