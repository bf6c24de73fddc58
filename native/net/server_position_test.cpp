// The server's teleport and spawn of the local pawn, verified by reading it
// back and acknowledged; the retry log; the freeze anchor.
#include "native/net/server_position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "native/net/server_position_test_fixture.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// The tests write a command straight into the mod's network state, call the apply or freeze step
// by hand, and compare the pawn, the anchor, the acknowledgement bytes and the log. Time moves
// only when a test advances the clock, so attempts and lock ends fall on exact milliseconds.
// Faults set on the pawn, or replaced engine functions, make single steps fail. These two readers
// take floats and integers out of the acknowledgement at fixed byte offsets.
float f32_at(const std::array<std::uint8_t, kServerPositionAckSize>& p, std::size_t at) {
  float f;
  std::memcpy(&f, p.data() + at, 4);
  return f;
}
// The lowest byte comes first. The top byte is converted to unsigned before its shift, since a
// value of 128 or more shifted by 24 does not fit a signed int.
std::uint32_t u32_at(const std::array<std::uint8_t, kServerPositionAckSize>& p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16)) |
         (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

// Adds to the local pawn fixture a way to issue a command and a filter for the retry lines of the
// log.
class ServerPosition : public Testing::LocalPawnTest {
 protected:
  // Starts from an empty command, so the attempt count, the next attempt time and the log limits
  // of an earlier command do not carry over. The two ids differ, so a mix-up of their places in
  // the packet would show.
  void command(double x, double y, double z, double yaw, bool spawn = false) {
    ServerPositionCommand& c = mod->net.position_command;
    c = ServerPositionCommand{};
    c.pending = true;
    c.spawn = spawn;
    c.command_id = 7;
    c.snapshot_sequence = 41;
    c.target_x = x;
    c.target_y = y;
    c.target_z = z;
    c.target_yaw = yaw;
    c.received_at_ms = clock.tick_count_ms();
  }
  // Keeps the lines that begin with the retry text; rfind from position 0 can match nowhere but at
  // the start.
  std::vector<std::u16string> retry_lines() const {
    std::vector<std::u16string> out;
    for (const auto& l : log_lines())
      if (l.rfind(u"server position control retry ", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(ServerPosition, ToleranceOfTheReadBack) {
  ServerPositionCommand c;
  // The three coordinates differ, so comparing an axis with the wrong target would fail the cases.
  c.target_x = 100;
  c.target_y = 200;
  c.target_z = 300;
  struct Case {
    double x, y, z, target_yaw, yaw;
    bool reached;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {109, 200, 309, 0, 0, true},       // 9 horizontally, 9 vertically
      {111, 200, 300, 0, 0, false},      // 11 horizontally
      {106, 208, 300, 0, 0, true},       // 10 exactly (6, 8)
      {100, 200, 311, 0, 0, false},      // 11 vertically
      {100, 200, 300, 179, -179, true},  // 2 degrees across the seam
      {100, 200, 300, 177, -178, false}, // 5 degrees
      {100, 200, 300, -90, 270, true},   // a whole turn apart
      {nan, 200, 300, 0, 0, false},
      {100, 200, 300, 0, nan, false},
  };
  // The yaw cases leave the position on the target, so the yaw alone decides them; the position
  // cases keep both yaws equal in the same way.
  for (const Case& k : cases) {
    c.target_yaw = k.target_yaw;
    EXPECT_EQ(server_position_reached(c, {k.x, k.y, k.z}, k.yaw), k.reached)
        << k.x << " " << k.y << " " << k.z << " yaw " << k.target_yaw << " -> " << k.yaw;
  }
}

TEST_F(ServerPosition, AnAppliedTeleportIsAcknowledgedWithTheReadBack) {
  command(500, -600, 700.5, 45);
  // Cleared first, so that a valid previous sample further down can only come from the applied
  // command.
  mod->net.sampler.invalidate_previous();
  mod->apply_server_position_command();
  EXPECT_NEAR(where().GetX(), 500, 1e-9);
  EXPECT_NEAR(player.pawn->K2_GetActorRotation().GetYaw(), 45, 1e-9);
  EXPECT_FALSE(mod->net.position_command.pending);
  ASSERT_TRUE(mod->net.position_ack.pending) << "no session here, so it waits for a round";
  const auto& ack = mod->net.position_ack.packet;
  // The header takes seven bytes, which is why the command id is read at 7. The sequence follows
  // at 11, and the four floats at 15, 19, 23 and 27.
  const std::array<std::uint8_t, 7> header = {'T', 'R', 'V', 'O', 35, 0, 62};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), ack.begin()));
  EXPECT_EQ(u32_at(ack, 7), 7U);
  EXPECT_EQ(u32_at(ack, 11), 41U);
  // These coordinates have an exact 32-bit float form, so they are compared for equality; the yaw
  // is computed from a direction and gets a tolerance.
  EXPECT_EQ(f32_at(ack, 15), 500.0F);
  EXPECT_EQ(f32_at(ack, 19), -600.0F);
  EXPECT_EQ(f32_at(ack, 23), 700.5F);
  EXPECT_NEAR(f32_at(ack, 27), 45.0F, 1e-4);
  // The camera's read-back and the snapshot sender's starting point.
  const ServerPositionReadback& back = mod->net.position_readback;
  EXPECT_TRUE(back.set);
  EXPECT_EQ(back.pawn, player.pawn);
  EXPECT_EQ(back.location_cm, (std::array<double, 3>{500, -600, 700.5}));
  // The clock has not been advanced yet, so this is its starting time.
  EXPECT_EQ(back.tick_ms, 100000U);
  EXPECT_TRUE(mod->net.sampler.previous_valid());
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            u"server Lua teleport applied; acknowledgement queued for retry attempts=1 "
            u"applied=(500.00,-600.00,700.50,45.00) yawSource=forward-vector");
  EXPECT_TRUE(retry_lines().empty());
  // While the acknowledgement waits, a new command is not carried out.
  command(0, 0, 0, 0, true);
  // The new command has never been tried and would be due at once, so the waiting acknowledgement
  // is what stops it. Its attempt count of 0 shows that the call returned before doing anything.
  clock.advance_ms(100);
  mod->apply_server_position_command();
  EXPECT_NEAR(where().GetX(), 500, 1e-9);
  EXPECT_EQ(mod->net.position_command.attempts, 0U);
}

TEST_F(ServerPosition, WithoutAPawnItRetriesEvery50MsButLogsSixLines) {
  mod->core.local_pawn = nullptr;
  command(1, 2, 3, 4, true);
  std::uint32_t calls_due = 0;
  // Calls come every 10 ms but only every fifth is due, which gives 201 attempts from 0 to 10000
  // ms. The six log lines fall at 0, 1000, 2000, 3000, 4000 and 5000 ms; after that the command
  // goes on silently.
  for (int ms = 0; ms <= 10000; ms += 10) {
    if (ms % 50 == 0) ++calls_due;
    mod->apply_server_position_command();
    clock.advance_ms(10);
  }
  EXPECT_EQ(mod->net.position_command.attempts, calls_due);
  EXPECT_TRUE(mod->net.position_command.pending);
  const auto lines = retry_lines();
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0],
            u"server position control retry command=7 action=spawn attempt=1 ageMs=0 stage=pawn-unavailable "
            u"moved=0 rotated=0 target=(1.00,2.00,3.00,4.00) applied=unavailable");
  // One attempt at 0 ms and one for each 50 ms after it make the attempt at 1000 ms number 21.
  EXPECT_NE(lines[1].find(u"attempt=21 ageMs=1000 "), std::u16string::npos) << "a second later";
  // The pawn comes back: the command is carried out at its next attempt.
  mod->core.local_pawn = player.pawn;
  // The last attempt was at 10000 ms and the loop left the clock at 10010, so 50 ms more passes
  // the next due time of 10050.
  clock.advance_ms(50);
  mod->apply_server_position_command();
  EXPECT_FALSE(mod->net.position_command.pending);
  EXPECT_NE(log_lines().back().find(u"server Lua spawn applied"), std::u16string::npos);
}

// The location is written before the rotation, so each case reports moved=1. Only the last case
// gets as far as reading the pawn back, and so it alone has applied and delta values.
TEST_F(ServerPosition, FailedStepsNameTheirStage) {
  struct Case {
    const char* what;
    StandIn::RotationWriteFault fault;
    bool ignore_rotation;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"refused rotation", StandIn::RotationWriteFault::Rejected, false,
       u"stage=rotation-write-rejected moved=1 rotated=0 target=(10.00,20.00,30.00,90.00) applied=unavailable"},
      {"throwing rotation", StandIn::RotationWriteFault::Throws, false,
       u"stage=rotation-write-exception moved=1 rotated=0 target=(10.00,20.00,30.00,90.00) applied=unavailable"},
      {"rotation accepted but not done", StandIn::RotationWriteFault::None, true,
       u"stage=readback-mismatch moved=1 rotated=1 target=(10.00,20.00,30.00,90.00) "
       u"applied=(10.00,20.00,30.00,0.00) delta=(0.00,0.00,0.00,-90.00)"},
  };
  UFunction* rotate = AActor::StaticClass()->FindFunction(FName(u"K2_SetActorRotation"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::SetRotationWriteFault(player.pawn, c.fault);
    // The replacement reports success without turning the pawn, so the yaw is still 0 when it is
    // read. It is not taken out again within the loop, so this case has to stay last.
    if (c.ignore_rotation) Testing::set_native(rotate, [](Testing::Call& call) { call.set_bool(u"ReturnValue", true); });
    // A fresh command per case has its log limits at zero, so its first failure is logged at once.
    command(10, 20, 30, 90);
    mod->apply_server_position_command();
    EXPECT_TRUE(mod->net.position_command.pending);
    EXPECT_FALSE(mod->net.position_ack.pending);
    const auto lines = retry_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(c.expected), std::u16string::npos) << std::string(lines.back().begin(), lines.back().end());
    clock.advance_ms(2000);
  }
}

TEST_F(ServerPosition, FrozenTheCommandMovesTheAnchor) {
  mod->net.freeze.server_freeze = true;
  // With the freeze on and no anchor yet, this call takes one where the pawn was spawned, so the
  // command below has an old anchor to replace.
  mod->maintain_server_freeze_anchor();
  ASSERT_TRUE(mod->net.freeze.anchor_valid);
  EXPECT_EQ(mod->net.freeze.anchor_x, 1000);
  command(-50, 60, 70, -30);
  mod->apply_server_position_command();
  ASSERT_FALSE(mod->net.position_command.pending);
  EXPECT_NEAR(mod->net.freeze.anchor_x, -50, 1e-9);
  EXPECT_NEAR(mod->net.freeze.anchor_yaw, -30, 1e-9);
  // Pushed away, the pawn is put back at the new place.
  FHitResult hit;
  // Both location and yaw are disturbed, because a server freeze has to restore both.
  player.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  player.pawn->K2_SetActorRotation(FRotator(0, 10, 0), false);
  mod->maintain_server_freeze_anchor();
  EXPECT_NEAR(where().GetX(), -50, 1e-9);
  EXPECT_NEAR(where().GetY(), 60, 1e-9);
  EXPECT_NEAR(where().GetZ(), 70, 1e-9);
  EXPECT_NEAR(player.pawn->K2_GetActorRotation().GetYaw(), -30, 1e-9);
}

TEST_F(ServerPosition, FrozenACommandNotYetDoneAlreadyHoldsThePawnAtItsTarget) {
  mod->net.freeze.server_freeze = true;
  mod->maintain_server_freeze_anchor();
  // The location write still works and the rotation is refused, so the command stays pending after
  // the anchor was already set to its target.
  StandIn::SetRotationWriteFault(player.pawn, StandIn::RotationWriteFault::Rejected);
  command(-50, 60, 70, -30);
  mod->apply_server_position_command();
  ASSERT_TRUE(mod->net.position_command.pending);
  FHitResult hit;
  player.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  // A refused rotation is not a failed call, so the hold keeps its anchor. The pawn returns to the
  // target and not to the spawn place; its yaw is not checked, since it cannot be turned here.
  mod->maintain_server_freeze_anchor();
  EXPECT_NEAR(where().GetX(), -50, 1e-9);
  EXPECT_NEAR(where().GetY(), 60, 1e-9);
  EXPECT_NEAR(where().GetZ(), 70, 1e-9);
}

TEST_F(ServerPosition, ANonFiniteTargetNeverReachesThePawnOrTheAnchor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row spoils a different field, so leaving one of them out of the finite check would fail
  // its row.
  const double targets[][4] = {{nan, 0, 0, 0}, {0, inf, 0, 0}, {0, 0, -inf, 0}, {0, 0, 0, nan}};
  mod->net.freeze.server_freeze = true;
  for (const auto& t : targets) {
    SCOPED_TRACE(t[0] + t[1] + t[2] + t[3]);
    // On the first pass this takes the anchor at the spawn place; later passes write that same
    // anchor again.
    mod->maintain_server_freeze_anchor();
    command(t[0], t[1], t[2], t[3]);
    mod->apply_server_position_command();
    EXPECT_TRUE(mod->net.position_command.pending);
    EXPECT_FALSE(mod->net.position_ack.pending);
    EXPECT_TRUE(std::isfinite(mod->net.freeze.anchor_x) && std::isfinite(mod->net.freeze.anchor_y) &&
                std::isfinite(mod->net.freeze.anchor_z) && std::isfinite(mod->net.freeze.anchor_yaw));
    // The hold writes whatever the anchor contains, so a bad target that had slipped into it would
    // reach the pawn here.
    mod->maintain_server_freeze_anchor();
    EXPECT_EQ(where().GetX(), 1000);
    EXPECT_EQ(where().GetY(), 2000);
    EXPECT_EQ(where().GetZ(), 300);
    EXPECT_TRUE(std::isfinite(player.pawn->K2_GetActorRotation().GetYaw()));
    const auto lines = retry_lines();
    ASSERT_FALSE(lines.empty());
    // moved=0 and rotated=0 tell this from an ordinary mismatch, where both writes were made
    // before the comparison.
    EXPECT_NE(lines.back().find(u"stage=readback-mismatch moved=0 rotated=0"), std::u16string::npos);
    clock.advance_ms(2000);
  }
}

TEST_F(ServerPosition, ACombatLockHoldsThePositionOnlyUntilItEnds) {
  // The lock ends 500 ms from now. The calls below come at 0, 100 and 500 ms, the last exactly at
  // its end.
  mod->net.freeze.combatControlLockedUntilMs = clock.tick_count_ms() + 500;
  mod->maintain_server_freeze_anchor();
  FHitResult hit;
  player.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
  player.pawn->K2_SetActorRotation(FRotator(0, 70, 0), false);
  clock.advance_ms(100);
  mod->maintain_server_freeze_anchor();
  EXPECT_EQ(where().GetX(), 1000.0) << "held where the lock began";
  EXPECT_NEAR(player.pawn->K2_GetActorRotation().GetYaw(), 70, 1e-9) << "rotation is free";
  // 100 and 400 ms make the full 500, so this also checks that a lock counts as over at its end
  // time and not one millisecond later.
  clock.advance_ms(400);
  mod->maintain_server_freeze_anchor();
  EXPECT_EQ(mod->net.freeze.combatControlLockedUntilMs, 0U);
  EXPECT_FALSE(mod->net.freeze.anchor_valid);
  // With the anchor gone, a move made after the lock stays where it is.
  player.pawn->K2_SetActorLocation(FVector(5, 0, 0), false, hit, true);
  mod->maintain_server_freeze_anchor();
  EXPECT_EQ(where().GetX(), 5.0);
  // With a life lock the anchor outlives the combat lock.
  mod->net.freeze.lifeMovementLocked = true;
  mod->net.freeze.combatControlLockedUntilMs = clock.tick_count_ms() + 10;
  mod->maintain_server_freeze_anchor();
  // The combat lock has run out by now, and the life lock alone must keep the anchor.
  clock.advance_ms(20);
  mod->maintain_server_freeze_anchor();
  EXPECT_TRUE(mod->net.freeze.anchor_valid);
}

TEST_F(ServerPosition, AFailedHoldDropsTheAnchorAndTheNextTickTakesAFreshOne) {
  mod->net.freeze.server_freeze = true;
  mod->maintain_server_freeze_anchor();
  ASSERT_TRUE(mod->net.freeze.anchor_valid);
  // The anchor is taken before the fault is set, so what fails is the writing of an existing
  // anchor and not the taking of a new one.
  StandIn::SetRotationWriteFault(player.pawn, StandIn::RotationWriteFault::Throws);
  mod->maintain_server_freeze_anchor();
  EXPECT_FALSE(mod->net.freeze.anchor_valid);
  EXPECT_EQ(log_lines().back(), u"server Lua freeze anchor application failed");
  StandIn::SetRotationWriteFault(player.pawn, StandIn::RotationWriteFault::None);
  FHitResult hit;
  // The pawn is moved between the two calls: an anchor x of 3 proves a new reading, where the old
  // anchor would have given 1000.
  player.pawn->K2_SetActorLocation(FVector(3, 4, 5), false, hit, true);
  mod->maintain_server_freeze_anchor();
  EXPECT_TRUE(mod->net.freeze.anchor_valid);
  EXPECT_EQ(mod->net.freeze.anchor_x, 3.0);
}

TEST_F(ServerPosition, ForwardYaw) {
  player.pawn->K2_SetActorRotation(FRotator(0, 135, 0), false);
  ASSERT_TRUE(read_actor_forward_yaw(player.pawn));
  EXPECT_NEAR(*read_actor_forward_yaw(player.pawn), 135, 1e-9);
  // A pitch of 90 degrees leaves next to no horizontal part in the forward vector, far below the
  // limit, so there is no yaw to report.
  player.pawn->K2_SetActorRotation(FRotator(90, 0, 0), false);  // straight up
  EXPECT_FALSE(read_actor_forward_yaw(player.pawn));
  EXPECT_FALSE(read_actor_forward_yaw(nullptr));
  // The engine's own vector, so the edge is exact: x² + y² of 0.000001 is still a direction.
  const struct {
    double x, y;
    std::optional<double> yaw;
  } edges[] = {{0.001, 0, 0.0}, {0, -0.001, -90.0}, {0.0009, 0, std::nullopt}};
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << e.x << " " << e.y);
    // The replaced engine function returns the vector of the current case. Its height of 1 plays
    // no part, since only x and y are looked at.
    Testing::set_native(AActor::StaticClass()->FindFunction(FName(u"GetActorForwardVector")),
                        [e](Testing::Call& call) { call.ret(FVector(e.x, e.y, 1)); });
    const std::optional<double> yaw = read_actor_forward_yaw(player.pawn);
    // Stops the test on a difference, so the value is not read from an empty result below.
    ASSERT_EQ(yaw.has_value(), e.yaw.has_value());
    if (e.yaw) {
      EXPECT_NEAR(*yaw, *e.yaw, 1e-9);
    }
  }
  // The pawn is destroyed last because the checks above need it alive.
  StandIn::DestroyActor(player.pawn);
  StandIn::CollectGarbage();
  EXPECT_FALSE(read_actor_forward_yaw(player.pawn));
}

TEST_F(ServerPosition, TheGamesCharacterIsTheLocalPawnAndMovesAtEitherVectorWidth) {
  // Engine 4.27 stores vector components as floats and 5.4 as doubles; the same command has to
  // give the same acknowledgement on both.
  for (int major : {4, 5}) {
    SCOPED_TRACE(major);
    // The world is rebuilt for each version. The pawn pointer is cleared before its world goes,
    // and the host is dropped before the game it was built on.
    mod->core.local_pawn = nullptr;
    host.reset();
    game.reset();
    use_version(major, major == 4 ? 27 : 4);
    game.emplace();
    host.emplace(*game);
    player = host->spawn(FVector(1000, 2000, 300));
    ASSERT_EQ(mod->find_local_player_actor(), player.pawn);
    mod->core.local_pawn = player.pawn;
    // The acknowledgement of the first round is still waiting, and would keep the second round's
    // command from being carried out.
    mod->net.position_ack = ServerPositionAck{};
    // These coordinates are exact even as floats, so they can be compared for equality at both
    // widths. The yaw goes through a direction vector and gets a wider tolerance.
    command(-250.5, 125.25, 64, -170);
    clock.advance_ms(100);
    mod->apply_server_position_command();
    ASSERT_TRUE(mod->net.position_ack.pending);
    EXPECT_EQ(f32_at(mod->net.position_ack.packet, 15), -250.5F);
    EXPECT_EQ(f32_at(mod->net.position_ack.packet, 19), 125.25F);
    EXPECT_NEAR(f32_at(mod->net.position_ack.packet, 27), -170.0F, 1e-3);
    EXPECT_EQ(where().GetZ(), 64.0);
  }
}

}  // namespace
}  // namespace Brask
