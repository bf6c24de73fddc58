// Splits arbitrary bytes into remote action packets (types 8 and 10, 75 bytes)
// and scripted animation states (type 63, 31 bytes) for one remote player whose
// proxy stands in the stand-in world, applies each and runs the action machine
// for a frame. Whatever the bytes: the action watermark moves only in serial
// order, nothing non-finite reaches the engine's position, rate or blend calls,
// and the manual clock's position stays finite and within the clip.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_mod.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/shared_helpers.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/clock.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace Brask;

constexpr std::uint32_t kPlayer = 5;

void check(bool condition) {
  if (!condition) std::abort();
}

struct World {
  KvoNativeMod* mod = nullptr;
  Platform::FakeClock clock;
  Testing::CannedGame* game = nullptr;
  std::shared_ptr<Testing::AnimHost> anim;
  std::uint32_t sequence = 0;
};

World& world() {
  static World* w = [] {
    auto* out = new World;
    out->mod = Fuzz::new_fuzz_mod();
    Platform::set_clock_source(out->clock);
    out->clock.advance_ms(100000);
    out->game = new Testing::CannedGame;
    Testing::ProxyHost::add(*out->game);
    out->anim = Testing::AnimHost::add(*out->game);
    for (const auto& row : kRemoteLocomotionTable) out->anim->add_locomotion_asset(row.object_path, row.blend_space);
    Testing::ProxyHost::add_melee_assets(*out->game, 2.0F);
    std::vector<std::u16string> paths;
    for (std::uint8_t i = 0; i < 24; ++i) paths.push_back(directional_hit_react_path(i));
    for (std::uint8_t d = 0; d < 4; ++d) paths.push_back(knockdown_entry_path(d));
    out->anim->add_montages(paths, 1.5F);
    KvoNativeMod& m = *out->mod;
    m.core.options.runtime_directory = u"Z:\\tmp\\kvo-fuzz-remote-actions";
    m.core.options.transport = "enet";
    m.net.playerId = 1;
    m.core.local_pawn = out->game->spawn_player(RC::Unreal::FVector(0, 0, 0)).pawn;
    return out;
  }();
  return *w;
}

void frame(World& w) {
  KvoNativeMod& m = *w.mod;
  w.clock.advance_ms(16);
  ++m.core.tick.tick_count;
  w.anim->tick();
  MovementSnapshotFields f;
  f.player_id = kPlayer;
  f.sequence = ++w.sequence;
  f.ticks = Platform::tick_count_ms();
  f.position = {0, 0, 100};
  f.state_code = 1;
  m.apply_movement_snapshot(encode_movement_snapshot(f));
  if (!m.select_player_context(kPlayer, false)) return;
  m.update_remote_proxy(m.core.local_pawn);
  if (m.select_player_context(kPlayer, false)) {
    m.current_player_context().anim_feed.animationPassRequested = 1;
    m.run_remote_animation_pass();
  }
  m.clear_player_context_selection();
}

void check_engine_calls(World& w) {
  for (const Testing::AnimCall& c : w.anim->calls) {
    check(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
  }
  w.anim->calls.clear();
}

std::uint64_t read_u64(const std::uint8_t* data, std::size_t size, std::size_t& at) {
  std::uint64_t v = 0;
  const std::size_t take = std::min<std::size_t>(8, size - at);
  std::memcpy(&v, data + at, take);
  at += take;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  KvoNativeMod& m = *w.mod;
  std::size_t at = 0;
  // The manual clock over any elapsed time, length and loop start.
  if (size >= 17) {
    const auto elapsed = static_cast<std::int64_t>(read_u64(data, size, at));
    const std::uint64_t length = read_u64(data, size, at) % 200000000ULL;
    float loop_start = 0;
    std::memcpy(&loop_start, data, 4);
    const bool looping = (data[16] & 1) != 0;
    const float p = compute_animation_position(elapsed, length, loop_start, looping);
    // The bound is the clip length as the engine's float holds it.
    const float bound = static_cast<float>(std::max(static_cast<double>(length) / 1000.0, 0.1));
    check(std::isfinite(p) && p >= 0 && p <= bound + 1e-3F);
  }
  at = 0;
  frame(w);
  while (at < size) {
    const std::uint8_t route = data[at++] % 3;
    const bool scripted = route == 2;
    const std::size_t length = scripted ? 31 : 75;
    std::vector<std::uint8_t> packet(length, 0);
    const std::size_t take = std::min(length - 7, size - at);
    std::memcpy(packet.data() + 7, data + at, take);
    at += take;
    std::memcpy(packet.data(), "TRVO", 4);
    packet[4] = 35;
    packet[6] = scripted ? 63 : (route == 0 ? 8 : 10);
    if (!scripted) std::memcpy(packet.data() + 7, &kPlayer, 4);  // mostly the player with the proxy
    if (scripted) {
      m.apply_scripted_animation(packet);
    } else if (m.select_player_context(kPlayer, true)) {
      const std::uint32_t before = m.current_player_context().life.actionEventWatermark;
      m.apply_remote_action(packet);
      const std::uint32_t after = m.find_player_context(kPlayer)->life.actionEventWatermark;
      check(after == before || before == 0 || static_cast<std::int32_t>(after - before) > 0);
      m.clear_player_context_selection();
    }
    frame(w);
    check_engine_calls(w);
    if (const PlayerContext* c = m.find_player_context(kPlayer)) check(std::isfinite(c->remote_action.visual_position));
  }
  return 0;
}
