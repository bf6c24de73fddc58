// The swing's target geometry: reach by weapon, the facing test beyond 70
// units, the height tolerance and the order of equal distances.
#include "native/combat/melee_target.h"

#include "native/avatars/monster_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace Brask {
namespace {

MeleeCandidate player(std::uint64_t id, double x, double y = 0, double z = 0) { return {false, id, x, y, z, 0}; }
// The argument after x is the bonus, not y as in the player helper; monsters here lie on the x
// axis.
MeleeCandidate monster(std::uint64_t id, double x, double bonus, double z = 0) { return {true, id, x, 0, z, bonus}; }

// Each row names the expected candidate by id, not by index. In the bonus row, 205 + 70 gives 275,
// so 230 is in reach; in the last tie, both players are 100 away and the second, exactly to the
// side, passes the facing test but is not strictly nearer.
TEST(MeleeTarget, ChoosesByReachFacingHeightAndOrder) {
  const struct {
    const char* what;
    std::uint8_t kind;
    std::vector<MeleeCandidate> candidates;
    std::optional<std::uint64_t> chosen;
  } cases[] = {
      {"nearest of two in front", 1, {player(1, 130), player(2, 120)}, 2},
      {"fists reach 145", 0, {player(1, 145)}, 1},
      {"fists fall short at 146", 0, {player(1, 146)}, std::nullopt},
      {"one-handed 205", 3, {player(1, 205)}, 1},
      {"two-handed 235", 4, {player(1, 235)}, 1},
      {"one-handed misses at 230", 1, {player(1, 230)}, std::nullopt},
      {"behind at 60: no facing test", 1, {player(1, -60)}, 1},
      {"behind at 80: refused", 1, {player(1, -80)}, std::nullopt},
      {"to the side counts as in front", 1, {player(1, 0, 100)}, 1},
      {"150 above is a candidate", 1, {player(1, 50, 0, 150)}, 1},
      {"151 above is skipped", 1, {player(1, 50, 0, 151)}, std::nullopt},
      {"a monster's bonus extends the reach", 1, {monster(9, 230, 70)}, 9},
      {"equal distance keeps the player", 1, {player(1, 100), monster(9, 100, 70)}, 1},
      {"a strictly nearer monster wins", 1, {player(1, 100), monster(9, 99, 0)}, 9},
      {"equal players keep table order", 1, {player(1, 100), player(2, 0, 100)}, 1},
      {"bow: no request", 7, {player(1, 10)}, std::nullopt},
      {"spell: no request", 9, {player(1, 10)}, std::nullopt},
      {"a non-finite position is skipped", 1, {player(1, NAN), player(2, 150)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The query stands at the origin with yaw 0, so facing reduces to dx / d and a positive x is
    // ahead.
    const MeleeTargetQuery q{c.kind, 0, 0, 0, 0};
    const auto index = choose_melee_target(q, c.candidates);
    // This must be an ASSERT: once both sides agree, a present index means the expected id can be
    // dereferenced too.
    ASSERT_EQ(index.has_value(), c.chosen.has_value());
    if (index) {
      EXPECT_EQ(c.candidates[*index].id, *c.chosen);
    }
  }
}

TEST(MeleeTarget, AMonsterKindsBonusComesFromItsCatalogRow) {
  EXPECT_EQ(monster_reach_bonus(kMonsterKindCatalog, 1), 70.0);
  EXPECT_EQ(monster_reach_bonus(kMonsterKindCatalog, 6), 198.0);
  EXPECT_FALSE(monster_reach_bonus(kMonsterKindCatalog, 0));
  EXPECT_FALSE(monster_reach_bonus(kMonsterKindCatalog, 36));
  // A catalog row whose bonus is not a number gives no reach at all.
  MonsterKindDefinition broken = kMonsterKindCatalog[0];
  broken.hit_reach_bonus = NAN;
  // The span holds just the altered row, so the lookup reaches the NaN bonus only while the
  // catalog's first row is kind 1; with another kind there, the missing row would give the same
  // empty result.
  EXPECT_FALSE(monster_reach_bonus(std::span(&broken, 1), 1));
}

TEST(MeleeTarget, FacingFollowsTheYaw) {
  // Facing +y (90 degrees): a target on -x at 100 units is beside, one on -y behind.
  const MeleeTargetQuery q{1, 0, 0, 0, M_PI / 2};
  // Both targets are 100 away, past the 70 units where direction is ignored and inside the
  // one-handed 205, so facing alone decides. With this yaw it is close to dy / d: -1 here, 1 for
  // the one ahead.
  const std::vector<MeleeCandidate> behind{player(1, 0, -100)};
  const std::vector<MeleeCandidate> ahead{player(1, 0, 100)};
  EXPECT_FALSE(choose_melee_target(q, behind));
  EXPECT_TRUE(choose_melee_target(q, ahead));
}

}  // namespace
}  // namespace Brask
