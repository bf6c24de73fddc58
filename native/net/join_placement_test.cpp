// Join placement of the local pawn: who stays, who moves, which ring slot is
// taken, and what a blocked ring falls back to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "native/net/server_position_test_fixture.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

constexpr double kPi = 3.14159265358979323846;

// Puts snapshots of other players into the mod's contexts and compares the pawn's resulting
// position. The pawn starts at (1000, 2000, 300) with yaw 0, which the expected coordinates below
// build on.
class JoinPlacement : public Testing::LocalPawnTest {
 protected:
  // Player `id`'s last snapshot stood at (x, y, z) facing `yaw`.
  void snapshot_of(std::uint32_t id, double x, double y, double z, double yaw) {
    PlayerContext* c = mod->get_or_create_player_context(id);
    c->server_timeline.remoteSnapshotSeen = 1;
    // With one sample and head 0, samples[0] is the newest and the one the placement reads.
    c->movement_samples.count = 1;
    c->movement_samples.head = 0;
    c->movement_samples.samples[0].position = {x, y, z};
    c->movement_samples.samples[0].yaw = yaw;
  }
  void expect_at(double x, double y, double z) {
    EXPECT_NEAR(where().GetX(), x, 1e-6);
    EXPECT_NEAR(where().GetY(), y, 1e-6);
    EXPECT_NEAR(where().GetZ(), z, 1e-6);
  }
};

TEST_F(JoinPlacement, NothingBeforeTheWelcomeAndPlayerOneStaysPut) {
  EXPECT_FALSE(mod->place_local_pawn_for_join(player.pawn));
  // The missing player id returns before any state is touched, so the stage is not even
  // "pending-pawn".
  EXPECT_EQ(mod->net.placementStage, "pending");
  mod->net.playerId = 1;
  EXPECT_FALSE(mod->place_local_pawn_for_join(nullptr));
  // Player 2 stands on the very same spot, yet player 1 does not give way.
  snapshot_of(2, 1000, 2000, 300, 0);
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_EQ(mod->net.placementStage, "primary-save-slot");
  EXPECT_TRUE(mod->net.join_placement.placementApplied);
  expect_at(1000, 2000, 300);
  EXPECT_EQ(mod->net.join_placement.target, (std::array<double, 3>{1000, 2000, 300}));
}

TEST_F(JoinPlacement, AlreadyFarFromTheLowerPlayerIsNotMoved) {
  mod->net.playerId = 2;
  snapshot_of(1, 1200, 2000, 300, 0);  // 200 units away
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_EQ(mod->net.placementStage, "already-separated");
  EXPECT_TRUE(mod->net.join_placement.usedRemoteBase);
  EXPECT_DOUBLE_EQ(mod->net.join_placement.separationDistance, 200.0);
  expect_at(1000, 2000, 300);
  // Decided once: the lower player walking up later moves nobody.
  snapshot_of(1, 1010, 2000, 300, 0);
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_EQ(mod->net.placementStage, "already-separated");
  expect_at(1000, 2000, 300);

  // 110 units apart is far enough; just under it the pawn takes a ring slot.
  for (const double apart : {110.0, 109.99}) {
    SCOPED_TRACE(apart);
    // Both distances need a fresh decision, or the first would stick. 110 has to come before
    // 109.99: it leaves the pawn at x = 1000, from where the second distance is measured.
    mod->core.player_contexts.clear();
    mod->net.join_placement = JoinPlacementState{};
    snapshot_of(1, 1000 + apart, 2000, 300, 0);
    EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
    EXPECT_EQ(mod->net.placementStage, apart >= 110 ? "already-separated" : "collision-safe-slot");
  }
}

TEST_F(JoinPlacement, FirstRingSlotByIdAroundTheLowestPlayerBelow) {
  struct Case {
    std::uint32_t id;
    double angle;  // added to the base yaw
    double radius;
  };
  // The id picks the angle by (id - 2) % 8 and the radius by (id - 2) / 8. Ids 2, 10, 34 and 50
  // all start at +90 on different groups; 34 is the first on the widest ring (32 / 8 = 4), and 50
  // would be group 6 but is capped at 4, so both get 500.
  const Case cases[] = {{2, 90, 140}, {10, 90, 230}, {3, -90, 140}, {4, 0, 140}, {34, 90, 500}, {50, 90, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    mod->core.player_contexts.clear();
    mod->net.join_placement = JoinPlacementState{};
    FHitResult hit;
    // The previous case moved the pawn, so it is teleported back to stand 10 units from the base,
    // well under the 110 that would leave it in place.
    ASSERT_TRUE(player.pawn->K2_SetActorLocation(FVector(1000, 2000, 300), false, hit, true));
    mod->net.playerId = c.id;
    // Height 250 and yaw 30 differ from the pawn's own 300 and 0, so the expected position shows
    // that both come from the snapshot.
    snapshot_of(1, 1010, 2000, 250, 30);
    snapshot_of(c.id + 1, 1000, 2000, 300, 0);  // above the local id: never the base
    EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
    EXPECT_EQ(mod->net.placementStage, "collision-safe-slot");
    EXPECT_EQ(mod->net.join_placement.attempts, 1U);
    const double a = (30 + c.angle) * kPi / 180;
    expect_at(1010 + std::cos(a) * c.radius, 2000 + std::sin(a) * c.radius, 250);
    EXPECT_NEAR(mod->net.join_placement.separationDistance, c.radius, 1e-6);
  }
  const auto lines = log_lines();
  // The last case is id 50, and distances are logged with two decimals.
  EXPECT_EQ(lines.back(), u"join bootstrap placed player=50 distance=500.00 attempts=1 remoteBase=true");
}

TEST_F(JoinPlacement, BlockedSlotsAreSkippedAndAFullyBlockedRingTeleportsToTheFirst) {
  mod->net.playerId = 2;
  snapshot_of(1, 1000, 2000, 300, 0);
  // Sweeps toward +y (the first two angles are +90 and -90) stop after 50 units.
  int sweeps = 0;
  bool block_all = false;
  // The blocker returns the point where a sweep stops, or nothing to let it reach its end.
  StandIn::SetSweepBlocker(game->world, [&](AActor*, const FVector& start, const FVector& end) -> std::optional<FVector> {
    ++sweeps;
    if (block_all) return start;
    if (std::fabs(end.GetY() - 2000) < 1) return std::nullopt;
    const double dx = end.GetX() - start.GetX(), dy = end.GetY() - start.GetY(), dz = end.GetZ() - start.GetZ();
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double f = length > 50 ? 50 / length : 1;
    return FVector(start.GetX() + dx * f, start.GetY() + dy * f, start.GetZ() + dz * f);
  });
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_EQ(mod->net.placementStage, "collision-safe-slot");
  // The first sweep stops at y = 2050, only 50 from the base and under the 96 a slot needs. The
  // second heads for y = 1860 from there and stops at y = 2000, distance 0. The third ends at y =
  // 2000, is let through and lands 140 away.
  EXPECT_EQ(mod->net.join_placement.attempts, 3U) << "the third angle (0) is clear";
  expect_at(1140, 2000, 300);

  // A new pawn starts over; now every slot is blocked.
  auto second = host->spawn(FVector(1000, 2000, 300));
  mod->core.local_pawn = second.pawn;
  player = second;
  // Each sweep now ends where it began, at distance 0 from the base, so no slot can be accepted.
  block_all = true;
  sweeps = 0;
  // Gives the sampler a previous sample, without which the check that it was dropped would prove
  // nothing.
  mod->net.sampler.place_previous(5, {1, 2, 3}, 0);
  EXPECT_TRUE(mod->place_local_pawn_for_join(second.pawn));
  EXPECT_EQ(sweeps, 8);
  // Eight swept tries plus the final teleport, which does not sweep and so is missing from the
  // sweep count.
  EXPECT_EQ(mod->net.join_placement.attempts, 9U);
  EXPECT_EQ(mod->net.placementStage, "fallback-slot");
  expect_at(1000, 2140, 300);
  EXPECT_NEAR(mod->net.join_placement.separationDistance, 140, 1e-6);
  EXPECT_FALSE(mod->net.sampler.previous_valid());
  // Done for this pawn: later calls neither move nor count.
  FHitResult hit;
  // Moves the pawn away by hand, so a second placement would show as a changed position.
  ASSERT_TRUE(second.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true));
  EXPECT_TRUE(mod->place_local_pawn_for_join(second.pawn));
  EXPECT_EQ(mod->net.join_placement.attempts, 9U);
  expect_at(0, 0, 0);
}

TEST_F(JoinPlacement, AfterTheLastRingAngleTheNextAttemptTakesTheFirst) {
  // (9 - 2) % 8 is index 7, and 7 / 8 = 0 keeps the radius at 140. No snapshot is set, so the base
  // is the pawn itself.
  mod->net.playerId = 9;  // its first slot is the last angle, -135
  int sweeps = 0;
  StandIn::SetSweepBlocker(game->world, [&](AActor*, const FVector& start, const FVector&) -> std::optional<FVector> {
    // Only the first sweep is held at its start; the second try uses index (7 + 1) % 8 = 0, which
    // is +90.
    if (++sweeps == 1) return start;
    return std::nullopt;
  });
  mod->net.sampler.place_previous(5, {1, 2, 3}, 0);
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_EQ(mod->net.placementStage, "collision-safe-slot");
  EXPECT_EQ(mod->net.join_placement.attempts, 2U);
  expect_at(1000, 2140, 300);  // +90 from the pawn's own yaw 0
  EXPECT_FALSE(mod->net.sampler.previous_valid()) << "the move is no motion to send";
}

TEST_F(JoinPlacement, ANonFiniteBaseIsNotUsed) {
  mod->net.playerId = 2;
  // The snapshot counts as seen and has a sample, so only the finite check can turn it down.
  snapshot_of(1, std::numeric_limits<double>::quiet_NaN(), 2000, 300, 0);
  EXPECT_TRUE(mod->place_local_pawn_for_join(player.pawn));
  EXPECT_FALSE(mod->net.join_placement.usedRemoteBase);
  EXPECT_EQ(mod->net.placementStage, "collision-safe-slot");
  expect_at(1000, 2140, 300);  // the pawn's own yaw 0, +90 degrees
}

TEST_F(JoinPlacement, AFailingEngineCallIsReportedAndPassedOn) {
  mod->net.playerId = 2;
  // The rotation is read after the pawn's location but before any decision, so the throw leaves
  // placementApplied false.
  Testing::set_native(AActor::StaticClass()->FindFunction(FName(u"K2_GetActorRotation")),
                      [](Testing::Call&) { throw std::runtime_error("rotation unreadable"); });
  EXPECT_THROW(mod->place_local_pawn_for_join(player.pawn), std::runtime_error);
  EXPECT_EQ(mod->net.placementStage, "exception");
  EXPECT_FALSE(mod->net.join_placement.placementApplied);
}

}  // namespace
}  // namespace Brask
