// Before its first snapshot of a session the local pawn is moved off the
// other players: player 1 stays where the save put it, every later player
// takes a free slot on a ring around the lowest player below it.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/object_validity.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FHitResult;
using RC::Unreal::FVector;

constexpr double kPi = 3.14159265358979323846;
// Degrees added to the base yaw, in the order slots are tried: both sides, ahead, behind, then the
// diagonals.
constexpr std::array<double, 8> kRingAngles = {90, -90, 0, 180, 45, -45, 135, -135};
constexpr double kSeparatedDistance = 110.0;
// Smaller than the tightest ring radius of 140, so a swept move that stops up to 44 units short on
// a straight way out still counts as a slot.
constexpr double kSlotDistance = 96.0;

// Height is left out: a pawn straight above the base is at distance 0.
double horizontal_distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

std::array<double, 3> location_of(AActor* pawn) {
  const FVector v = pawn->K2_GetActorLocation();
  return {v.GetX(), v.GetY(), v.GetZ()};
}

// The newest sample of the player's last snapshot, when its position and yaw are finite.
bool last_snapshot_pose(const PlayerContext& context, std::array<double, 3>& position, double& yaw) {
  if (context.server_timeline.remoteSnapshotSeen == 0) return false;
  const MovementSamplesGroup& ring = context.movement_samples;
  if (ring.count == 0) return false;
  // head is the oldest sample, so the newest lies count - 1 further on, wrapped at the capacity.
  const MovementSample& s = ring.samples[(ring.head + ring.count - 1) % MovementSamplesGroup::kCapacity];
  // All values are checked before the outputs are written, so a false return leaves the caller's
  // position and yaw as they were.
  for (double v : s.position)
    if (!std::isfinite(v)) return false;
  if (!std::isfinite(s.yaw)) return false;
  position = s.position;
  yaw = s.yaw;
  return true;
}

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

}  // namespace

// Returns false while there is no live pawn or no player id, and true once the placement is
// decided, moved or not. The decision is kept per pawn in net.join_placement, so repeated calls
// are cheap.
bool KvoNativeMod::place_local_pawn_for_join(AActor* pawn) {
  JoinPlacementState& s = net.join_placement;
  if (!is_live_object(pawn) || net.playerId < 1) return false;
  // A different pawn drops the old decision and attempt count, and is placed afresh.
  if (pawn != s.tracked_pawn) {
    s = JoinPlacementState{};
    s.tracked_pawn = pawn;
    net.placementStage = "pending-pawn";
  }
  const std::uint32_t id = net.playerId;
  s.playerId = id;
  if (s.placementApplied) return true;
  try {
    const std::array<double, 3> start = location_of(pawn);
    const double start_yaw = pawn->K2_GetActorRotation().GetYaw();
    s.target = start;
    if (id == 1) {
      s.placementApplied = true;
      net.placementStage = "primary-save-slot";
      return true;
    }

    // Without a usable snapshot the ring is centred on the pawn's own position and yaw.
    std::array<double, 3> base = start;
    double base_yaw = start_yaw;
    const PlayerContext* lowest = nullptr;
    std::uint32_t lowest_id = 0;
    // The minimum is searched explicitly, so the map's order does not matter. If the lowest player
    // has no usable snapshot, no other player is tried.
    for (const auto& [other, context] : core.player_contexts) {
      if (other == 0 || other >= id || !context) continue;
      if (lowest == nullptr || other < lowest_id) {
        lowest = context.get();
        lowest_id = other;
      }
    }
    std::array<double, 3> remote{};
    double remote_yaw = 0;
    if (lowest != nullptr && last_snapshot_pose(*lowest, remote, remote_yaw)) {
      base = remote;
      base_yaw = remote_yaw;
      s.usedRemoteBase = true;
      const double apart = horizontal_distance(start, base);
      if (apart >= kSeparatedDistance) {
        s.separationDistance = apart;
        s.placementApplied = true;
        net.placementStage = "already-separated";
        return true;
      }
    }

    // Ids 0 and 1 have returned by now, so id - 2 cannot wrap. Each group of eight ids gets a ring
    // 90 units wider, up to 500: id 12 gives 10 / 8 = 1, radius 230, first angle index 2.
    const double radius = 140.0 + 90.0 * std::min<std::uint32_t>((id - 2) / 8, 4);
    const std::uint32_t first = (id - 2) % 8;
    const auto candidate = [&](std::uint32_t i) {
      const double angle = (base_yaw + kRingAngles[(first + i) % 8]) * kPi / 180.0;
      return FVector(base[0] + std::cos(angle) * radius, base[1] + std::sin(angle) * radius, base[2]);
    };
    FHitResult hit;
    for (std::uint32_t i = 0; i < 8; ++i) {
      ++s.attempts;
      // A sweep may stop early, so the position is read back and judged by its distance from the
      // base. The next sweep starts wherever this one ended.
      pawn->K2_SetActorLocation(candidate(i), true, hit, true);
      const std::array<double, 3> landed = location_of(pawn);
      const double apart = horizontal_distance(base, landed);
      if (apart >= kSlotDistance) {
        s.target = landed;
        s.separationDistance = apart;
        s.placementApplied = true;
        net.placementStage = "collision-safe-slot";
        // Drops the sampler's previous sample, so that the jump is not taken for movement.
        net.sampler.invalidate_previous();
        const std::string line = "join bootstrap placed player=" + std::to_string(id) +
                                 " distance=" + number(apart) + " attempts=" + std::to_string(s.attempts) +
                                 " remoteBase=" + (s.usedRemoteBase ? "true" : "false");
        write_native_debug_log(RC::StringType(line.begin(), line.end()));
        return true;
      }
    }
    // Every slot is blocked: teleport to the first one without sweeping.
    ++s.attempts;
    pawn->K2_SetActorLocation(candidate(0), false, hit, true);
    const std::array<double, 3> landed = location_of(pawn);
    s.target = landed;
    s.separationDistance = horizontal_distance(base, landed);
    // Too close or not, the fallback is final for this pawn.
    net.placementStage = s.separationDistance >= kSlotDistance ? "fallback-slot" : "fallback-slot-too-close";
    s.placementApplied = true;
    net.sampler.invalidate_previous();
    return true;
  } catch (...) {
    // A throw before placementApplied is set lets the next call try again.
    net.placementStage = "exception";
    throw;
  }
}

}  // namespace Brask
