// Carries out the server's position commands on the local pawn, verifies them
// by reading the pawn back, acknowledges them, and holds the freeze anchor.
#include "native/net/server_position.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/packet_header.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;

// A pending server command is carried out in repeated attempts: the pawn's location and then its
// rotation are written, both are read back, and the command is done when the read-back lies within
// tolerance. That read-back, not the target, goes into the acknowledgement, the sampler and the
// freeze anchor, so they agree on where the pawn is. A failed attempt leaves the command pending
// and may log a line. The freeze upkeep shares the anchor in net.freeze with the command: it takes
// one when a hold begins, keeps writing it back, and drops it when nothing holds the pawn.
RC::StringType wide(const std::string& text) { return RC::StringType(text.begin(), text.end()); }

std::string number(double v) {
  char buffer[64];
  // snprintf cuts the text to fit and still terminates it, so a huge coordinate is shortened in
  // the log instead of running past the buffer.
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

std::string quad(double a, double b, double c, double d) {
  return "(" + number(a) + "," + number(b) + "," + number(c) + "," + number(d) + ")";
}

// What the pawn reported after the writes. have is set once both location and yaw were read, and
// tells the retry log whether the other fields mean anything.
struct Readback {
  bool have = false;
  std::array<double, 3> position{};
  double yaw = 0;
};

// A combat lock does not count here: it holds the position but leaves rotation free, so
// maintain_server_freeze_anchor() tests it separately.
bool frozen(const ServerFreezeState& f) { return f.server_freeze || f.lifeMovementLocked; }

}  // namespace

std::optional<double> read_actor_forward_yaw(AActor* actor) {
  if (!is_live_object(actor)) return std::nullopt;
  try {
    const FVector forward = actor->GetActorForwardVector();
    const double x = forward.GetX();
    const double y = forward.GetY();
    // Without a horizontal part there is no direction to turn into a yaw. The limit is on the
    // squared length, so it stands for a length of 0.001: x = 0.0009, y = 0 gives 0.00000081 and
    // is refused.
    if (!std::isfinite(x) || !std::isfinite(y) || x * x + y * y < 0.000001) return std::nullopt;
    return yaw_degrees_from_direction(x, y);
  } catch (...) {
    return std::nullopt;
  }
}

double yaw_difference_degrees(double from, double to) {
  // fmod keeps the result strictly between -360 and 360, so a single correction is enough. From
  // 179 to -179 the raw difference is -358, which becomes 2; from -90 to 270 it is 360, which fmod
  // makes 0.
  double d = std::fmod(to - from, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

bool server_position_reached(const ServerPositionCommand& command, const std::array<double, 3>& position,
                             double yaw) {
  for (double v : position)
    if (!std::isfinite(v)) return false;
  if (!std::isfinite(yaw)) return false;
  const double dx = position[0] - command.target_x;
  const double dy = position[1] - command.target_y;
  const double dz = position[2] - command.target_z;
  // The horizontal limit is compared squared, 100 for 10 units, so an offset of (6, 8) just
  // passes. Height has its own limit: 9 units off both ways is accepted although the straight
  // distance is about 12.7.
  return dx * dx + dy * dy <= 100.0 && std::fabs(dz) <= 10.0 &&
         std::fabs(yaw_difference_degrees(command.target_yaw, yaw)) <= 2.0;
}

// The fields follow the packet header in a fixed order, and the doubles are narrowed to 32-bit
// floats. The copy at the end takes packet.size() bytes from the vector, so a field added or
// removed here must go together with a change of kServerPositionAckSize.
std::array<std::uint8_t, kServerPositionAckSize> encode_server_position_ack(std::uint32_t command_id,
                                                                            std::uint32_t snapshot_sequence,
                                                                            const std::array<double, 3>& position,
                                                                            double yaw) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kServerPositionAckSize);
  ByteWriter out(bytes);
  Net::write_packet_header(out, 62);
  out.u32(command_id);
  out.u32(snapshot_sequence);
  out.f32(static_cast<float>(position[0]));
  out.f32(static_cast<float>(position[1]));
  out.f32(static_cast<float>(position[2]));
  out.f32(static_cast<float>(yaw));
  std::array<std::uint8_t, kServerPositionAckSize> packet{};
  std::memcpy(packet.data(), bytes.data(), packet.size());
  return packet;
}

void KvoNativeMod::apply_server_position_command() {
  ServerPositionCommand& command = net.position_command;
  // There is room for one acknowledgement. A new command waits until the previous one has gone
  // out, or its packet would be overwritten.
  if (!command.pending || net.position_ack.pending) return;
  const std::uint64_t now = Platform::tick_count_ms();
  // Zero means not tried yet, so a fresh command runs on the first call. The next time is set
  // before the attempt, so a failing or throwing attempt also waits its 50 ms.
  if (command.next_attempt_ms != 0 && now < command.next_attempt_ms) return;
  command.next_attempt_ms = now + 50;
  command.attempts += 1;

  // Stays null as long as every step succeeds; a failing step puts its name here, and that alone
  // decides between acknowledging and retrying.
  const char* stage = nullptr;
  bool moved = false, rotated = false;
  Readback readback;
  AActor* pawn = core.local_pawn;
  try {
    if (!is_live_object(pawn)) {
      stage = "pawn-unavailable";
    } else if (!std::isfinite(command.target_x) || !std::isfinite(command.target_y) ||
               !std::isfinite(command.target_z) || !std::isfinite(command.target_yaw)) {
      // Never read back within the tolerances; the pawn and the anchor must not get it.
      stage = "readback-mismatch";
    } else {
      // This comes before the writes because they may fail. With the old anchor still in place,
      // the freeze upkeep would pull the pawn back there between two attempts.
      if (frozen(net.freeze)) {
        // The freeze then holds the pawn at the commanded place.
        net.freeze.anchor_valid = true;
        net.freeze.anchor_x = command.target_x;
        net.freeze.anchor_y = command.target_y;
        net.freeze.anchor_z = command.target_z;
        net.freeze.anchor_yaw = command.target_yaw;
      }
      const FVector target(command.target_x, command.target_y, command.target_z);
      // moved is only logged; whether the pawn arrived is decided by the read-back. A refused
      // rotation, in contrast, ends the attempt at once.
      if (!set_actor_location(pawn, target, false, nullptr, true, moved)) {
        stage = "location-write-exception";
      } else if (!set_actor_rotation(pawn, FRotator(0, command.target_yaw, 0), false, rotated)) {
        stage = "rotation-write-exception";
      } else if (!rotated) {
        stage = "rotation-write-rejected";
      } else {
        FVector location;
        if (!get_finite_actor_location(pawn, location)) {
          stage = "position-readback-unavailable";
        } else if (std::optional<double> yaw = read_actor_forward_yaw(pawn); !yaw) {
          stage = "yaw-readback-unavailable";
        } else {
          readback.have = true;
          readback.position = {location.GetX(), location.GetY(), location.GetZ()};
          readback.yaw = *yaw;
          if (!server_position_reached(command, readback.position, readback.yaw)) stage = "readback-mismatch";
        }
      }
    }
  } catch (...) {
    stage = "exception";
  }

  if (stage == nullptr) {
    net.sampler.place_previous(now, readback.position, readback.yaw);
    // The target stored before the writes is replaced by the place the pawn really took, which may
    // differ within the tolerance.
    if (frozen(net.freeze)) {
      net.freeze.anchor_valid = true;
      net.freeze.anchor_x = readback.position[0];
      net.freeze.anchor_y = readback.position[1];
      net.freeze.anchor_z = readback.position[2];
      net.freeze.anchor_yaw = readback.yaw;
    }
    net.position_readback = ServerPositionReadback{true, pawn, readback.position, now};
    // command refers to the state that is reset below, so whatever the log and the packet need
    // must be taken from it first.
    const bool spawn = command.spawn;
    const std::uint32_t attempts = command.attempts;
    net.position_ack.packet =
        encode_server_position_ack(command.command_id, command.snapshot_sequence, readback.position, readback.yaw);
    command = ServerPositionCommand{};
    net.position_ack.pending = true;
    const bool sent = send_server_position_ack();
    std::string line = spawn ? "server Lua spawn applied" : "server Lua teleport applied";
    line += sent ? " and acknowledgement sent" : "; acknowledgement queued for retry";
    line += " attempts=" + std::to_string(attempts);
    line += " applied=" + quad(readback.position[0], readback.position[1], readback.position[2], readback.yaw);
    line += " yawSource=forward-vector";
    write_native_debug_log(wide(line));
    return;
  }

  // Not there yet: retried every 50 ms; the log gets at most six lines, a second apart.
  if (command.retry_lines >= 6) return;
  if (command.retry_lines > 0 && now - command.last_retry_log_ms < 1000) return;
  command.retry_lines += 1;
  command.last_retry_log_ms = now;
  // The times are unsigned, so a receive time later than now would wrap to an enormous age; it is
  // shown as 0.
  const std::uint64_t age = now > command.received_at_ms ? now - command.received_at_ms : 0;
  std::string line = "server position control retry command=" + std::to_string(command.command_id);
  line += std::string(" action=") + (command.spawn ? "spawn" : "set_position");
  line += " attempt=" + std::to_string(command.attempts);
  line += " ageMs=" + std::to_string(age);
  line += std::string(" stage=") + stage;
  line += std::string(" moved=") + (moved ? "1" : "0");
  line += std::string(" rotated=") + (rotated ? "1" : "0");
  line += " target=" + quad(command.target_x, command.target_y, command.target_z, command.target_yaw);
  // A non-finite target also reports readback-mismatch, but nothing was read then, so it is logged
  // as unavailable. The delta is applied minus target: a yaw of 0 against a target of 90 gives
  // -90.
  if (readback.have) {
    line += " applied=" + quad(readback.position[0], readback.position[1], readback.position[2], readback.yaw);
    line += " delta=" + quad(readback.position[0] - command.target_x, readback.position[1] - command.target_y,
                             readback.position[2] - command.target_z,
                             yaw_difference_degrees(command.target_yaw, readback.yaw));
  } else {
    line += " applied=unavailable";
  }
  write_native_debug_log(wide(line));
}

void KvoNativeMod::maintain_server_freeze_anchor() {
  ServerFreezeState& f = net.freeze;
  const std::uint64_t now = Platform::tick_count_ms();
  // The lock has ended once the clock equals its end time. Zero stands for no lock, which the test
  // for a hold below relies on.
  if (f.combatControlLockedUntilMs != 0 && f.combatControlLockedUntilMs <= now) f.combatControlLockedUntilMs = 0;
  const bool hold_rotation = frozen(f);
  const bool hold = hold_rotation || f.combatControlLockedUntilMs != 0;
  // The anchor lasts while anything holds the pawn; a combat lock alone keeps
  // it too, or the pawn would be re-anchored wherever it walked each tick.
  if (!hold) {
    f.anchor_valid = false;
    return;
  }
  AActor* pawn = core.local_pawn;
  if (!is_live_object(pawn)) return;
  bool failed = false;
  if (!f.anchor_valid) {
    FVector location;
    // Filled last, after the location was read, so a value here means that both can be stored.
    std::optional<double> yaw;
    try {
      if (get_finite_actor_location(pawn, location)) {
        const double rotation_yaw = pawn->K2_GetActorRotation().GetYaw();
        if (std::isfinite(rotation_yaw)) yaw = rotation_yaw;
      }
    } catch (...) {
      yaw.reset();
    }
    if (!yaw) return;  // nothing readable to hold yet; tried again next tick
    {
      f.anchor_valid = true;
      f.anchor_x = location.GetX();
      f.anchor_y = location.GetY();
      f.anchor_z = location.GetZ();
      f.anchor_yaw = *yaw;
    }
  }
  if (!failed) {
    bool moved = false, rotated = false;
    failed = !set_actor_location(pawn, FVector(f.anchor_x, f.anchor_y, f.anchor_z), false, nullptr, true, moved);
    // The anchor keeps a yaw even under a combat lock alone. If a freeze joins before that lock
    // ends, the pawn is turned to the yaw it had when the anchor was taken.
    if (!failed && hold_rotation) failed = !set_actor_rotation(pawn, FRotator(0, f.anchor_yaw, 0), false, rotated);
  }
  if (failed) {
    // Without an anchor the next call takes a new one where the pawn then stands.
    f.anchor_valid = false;
    write_native_debug_log(u"server Lua freeze anchor application failed");
  }
}

}  // namespace Brask
