// Server world packets against a live host world: any world-object decision
// (type 35) through the policy's applier, and any type-38 packet the
// dispatcher would accept through the time and weather apply under any clock
// offset. Decisions other than the authoritative ones change nothing, the clock
// stays in range, and nothing faults or reads outside its objects.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "native/core/kvo_native_mod.h"
#include "native/world/world_environment.h"
#include "platform/win32/clock.h"
#include "testing/host/world/environment_host.h"
#include "testing/host/world/world_host.h"

namespace {

using namespace Brask;
using namespace Brask::Testing;

// Aborting makes the fuzzer keep the input as a crash; a return value would be lost.
void check(bool ok) {
  if (!ok) std::abort();
}

// Members are destroyed in reverse order, so the mod goes before the hosts, the game world and the
// clock it was set up with. Keep the clock first and the mod after them.
struct Rig {
  Platform::FakeClock clock;
  std::unique_ptr<CannedGame> game;
  std::unique_ptr<WorldHost> host;
  std::unique_ptr<EnvironmentHost> environment;
  std::unique_ptr<KvoNativeMod> mod;
  CannedGame::Player player{};
  WorldHost::Usable fire{};
  std::uint64_t fire_id = 0;

  Rig() {
    Platform::set_clock_source(clock);
    RC::Unreal::StandIn::Reset();
    game = std::make_unique<CannedGame>();
    host = std::make_unique<WorldHost>();
    player = game->spawn_player();
    environment = std::make_unique<EnvironmentHost>(game->world);
    environment->attach_weather_audio(game->world, player.pawn);
    mod = std::make_unique<KvoNativeMod>(SubObjectFactories{});
    mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
    mod->world.policy->configure({}, RC::StringType());
    mod->core.local_pawn = player.pawn;
    mod->world.policy->tick(player.pawn, {}, {}, true);
    fire = host->spawn_usable(game->world, u"Campfire_Fuzz", true, false, true);
    // The fire is classified up front so that the policy already knows it when a decision arrives.
    // Its id comes from the lower-cased object path, and the aimed decisions below carry that same
    // id.
    mod->world.policy->classify_world_object(fire.actor, false);
    fire_id = world_object_id(lower_case_object_path(fire.actor));
  }
};

// Built on the first input and reused by later ones, so the policy and environment state carry
// over from one input to the next.
Rig& rig() {
  static Rig r;
  return r;
}

// A read that would pass the end gives zero, not a partial value, so short inputs still run. With
// 84 bytes, the 8-byte read at 80 needs 88 and yields 0.
template <typename T>
T take(const std::uint8_t* data, std::size_t size, std::size_t at) {
  T v{};
  if (at + sizeof v <= size) std::memcpy(&v, data + at, sizeof v);
  return v;
}

// The ranges the dispatcher checks before it stores a type-38 packet.
bool accepted(const std::array<std::uint8_t, 37>& p) {
  // The fields sit at unaligned offsets such as 19 and 23, hence memcpy and no casts. Minute 1439
  // is 23:59, the last of a day.
  std::uint32_t day, per_minute, transition;
  std::uint16_t minute, thousandths;
  std::memcpy(&day, p.data() + 19, 4);
  std::memcpy(&minute, p.data() + 23, 2);
  std::memcpy(&per_minute, p.data() + 25, 4);
  std::memcpy(&transition, p.data() + 29, 4);
  std::memcpy(&thousandths, p.data() + 35, 2);
  return day <= 1000000 && minute <= 1439 && per_minute <= 3600000 && transition <= 300000 && p[33] <= 4 &&
         thousandths <= 999;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& r = rig();
  MultiplayerWorldPolicy& policy = *r.mod->world.policy;

  // Input layout: bytes 0-32 are the decision, 33-69 the packet, 70 the clock-known flag, 71-78
  // the clock offset, 79 the aim flag and 80-87 the tick.
  std::array<std::uint8_t, 33> decision{};
  if (size > 0) std::memcpy(decision.data(), data, std::min<std::size_t>(size, 33));
  if (take<std::uint8_t>(data, size, 79) & 1) {  // aim at the tracked fire
    // The id lies in bytes 23-30, lowest byte first: 0x0102 puts 0x02 in byte 23 and 0x01 in byte
    // 24. The loop below rebuilds it the same way.
    for (int i = 0; i < 8; ++i) decision[23 + i] = static_cast<std::uint8_t>(r.fire_id >> (8 * i));
  }
  // Earlier inputs leave decisions behind, so a refused one is judged by comparing size and
  // counter with these values, not with zero.
  const std::size_t stored = policy.authoritativeWorldObjectStates.size();
  const std::uint64_t applied = policy.counters[MultiplayerWorldPolicy::worldObjectStatesApplied];
  policy.apply_world_object_decision(decision);
  const std::uint8_t state = decision[32];
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<std::uint64_t>(decision[23 + i]) << (8 * i);
  // With bit 3 required and the value below 16, the states that count are 8 to 15: 0x0a passes,
  // 0x07 and 0x18 do not.
  const bool valid = id != 0 && decision[31] != 0 && state < 16 && (state & 0x08) != 0;
  if (!valid) {
    check(policy.authoritativeWorldObjectStates.size() == stored);
    check(policy.counters[MultiplayerWorldPolicy::worldObjectStatesApplied] == applied);
  } else {
    // An id stored by an earlier input need not grow the map, so presence is checked here and not
    // size.
    check(policy.authoritativeWorldObjectStates.contains(id));
  }
  // Bounds the memory of a long run, since the map outlives each input.
  if (policy.authoritativeWorldObjectStates.size() > 4096) policy.authoritativeWorldObjectStates.clear();

  std::array<std::uint8_t, 37> packet{};
  for (std::size_t i = 0; i < 37; ++i) packet[i] = take<std::uint8_t>(data, size, 33 + i);
  const bool known = (take<std::uint8_t>(data, size, 70) & 1) != 0;
  const std::int64_t offset = take<std::int64_t>(data, size, 71);
  const std::uint64_t tick = take<std::uint64_t>(data, size, 80);
  // Computed even for packets that accepted() refuses, so the range checks must hold for arbitrary
  // field values.
  const WorldClockTarget t = world_clock_target(packet, known, offset, tick);
  check(t.days >= 0 && t.days <= 1000000 && t.hours >= 0 && t.hours < 24 && t.minutes >= 0 && t.minutes < 60);
  check(std::isfinite(t.seconds) && t.seconds >= 0 && t.seconds <= 59.999f);
  if (accepted(packet)) {
    WorldEnvironmentState& env = r.mod->world.world_environment;
    env.packet = packet;
    // The state is filled in directly, as for a packet that has just arrived. Both next times go
    // back to zero so that nothing scheduled by an earlier input remains.
    env.received = env.pending = env.rain_pending = true;
    env.clock_offset_known = known;
    env.clock_offset_ms = offset;
    env.next_apply_ms = env.next_rain_ms = 0;
    r.mod->apply_world_time_and_weather();
    r.mod->apply_weather_rain_audio();
    check(!env.apply_status.empty());
  }
  return 0;
}
