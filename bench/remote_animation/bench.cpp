// Cost of the remote animation pass plus the binding watcher for 64 remote
// players whose proxies carry the resident ground overlay (the host holding the
// nameplate, melee, combat-reaction and magic content the game has), beside the
// six bare property writes per player that the overlay feed makes; the same
// passes paced at 60 Hz and with the caches emptied, beside back to back; and
// of one ProcessEvent with the anim-feed pre-hook installed beside a bare one.
// Each case is one report function of main, so further cases add one function.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/combat_reaction_content.h"
#include "bench/interaction_content.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/magic/magic_content.h"
#include "testing/host/magic/magic_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kPlayers = 64;
// Ten seconds of 16 ms frames.
constexpr std::uint32_t kWarmUpFrames = 625;

struct Fixture {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::shared_ptr<Brask::Testing::AnimHost> anim;
  std::unique_ptr<Brask::Testing::MagicHost> magic;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  AActor* pawn = nullptr;
  std::uint32_t sequence = 0;
  std::vector<UObject*> overlay_instances;

  Fixture() {
    StandIn::Reset();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game = std::make_unique<Brask::Testing::CannedGame>();
    Brask::Testing::ProxyHost::add(*game);
    Brask::Testing::ProxyHost::add_nameplate_content(*game);
    Brask::Testing::ProxyHost::add_melee_assets(*game);
    Brask::Bench::add_combat_reaction_assets(*game);
    anim = Brask::Testing::AnimHost::add(*game);
    for (const auto& row : Brask::kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
    Brask::Bench::add_interaction_content(*anim, /*meal=*/true);
    magic = std::make_unique<Brask::Testing::MagicHost>(*game);
    Brask::Testing::add_every_magic_asset(*magic);
    pawn = game->spawn_player().pawn;
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.options.transport = "enet";
    mod->core.local_pawn = pawn;
    mod->core.game_thread_id = Brask::Platform::current_thread_id();
    mod->net.playerId = 1000;
    Brask::pin_object_to_root(anim->overlay_class);
    mod->avatars.melee_assets.melee_overlay_anim_class = Brask::pin_class_handle(
        Brask::melee_overlay_class_cache().pinned, anim->overlay_class, Brask::kMeleeOverlayClassPath);
    // Spawns are paced (two a tick) and the overlay binds in three passes.
    for (std::uint32_t round = 0; round < kPlayers / 2 + 4; ++round) frame();
    // Then the players' preloads (the combat stages, the directional hit walk,
    // the melee set) take their paced steps, as in a session's first seconds:
    // the timed passes measure players past them.
    for (std::uint32_t round = 0; round < kWarmUpFrames; ++round) frame();
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      overlay_instances.push_back(mod->find_player_context(id)->ground_overlay.overlayInstance);
  }
  void frame() {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    ++sequence;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      Brask::MovementSnapshotFields f;
      f.player_id = id;
      f.sequence = sequence;
      f.ticks = clock.tick_count_ms();
      f.position = {static_cast<float>(id * 200), 0, 100};
      mod->apply_movement_snapshot(Brask::encode_movement_snapshot(f));
      mod->select_player_context(id, false);
      mod->update_remote_proxy(pawn);
    }
    passes();
  }

  // The tick's pass slot for every player, each pass due: a tick of its own,
  // run inside the game-thread tick as the mod's tick runs it.
  void passes() {
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    mod->core.tick.in_tick = true;
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      mod->select_player_context(id, false);
      Brask::PlayerContext& c = mod->current_player_context();
      c.anim_feed.animationPassRequested = 1;
      mod->core.tick.animation_pass_running = true;
      mod->run_remote_animation_pass();
      mod->core.tick.animation_pass_running = false;
      ++c.animation_pass.passes;
      c.animation_pass.lastPassTick = Brask::Platform::tick_count_ms();
      mod->watch_remote_locomotion_binding(true);
    }
    mod->clear_player_context_selection();
    mod->core.tick.in_tick = false;
  }
  // What the resident overlay's feed writes, straight.
  void bare_writes() {
    UObject* blend = mod->find_player_context(1)->animation.locomotion_row_assets[0];
    for (UObject* instance : overlay_instances) {
      Brask::write_byte_property(instance, u"RootMotionMode", 1);
      Brask::write_object_property(instance, u"BraskBlendSpace", blend);
      Brask::write_real_property(instance, u"BraskBlendX", 0.0);
      Brask::write_real_property(instance, u"BraskBlendY", 120.0);
      Brask::write_real_property(instance, u"BraskPlayRate", 1.0);
      Brask::write_real_property(instance, u"BraskUpperBodyAlpha", 0.0);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AnimationPass64(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.passes();
}
BENCHMARK(BM_AnimationPass64);

void report_pass_and_watcher(Fixture& f) {
  std::size_t resident = 0;
  for (UObject* instance : f.overlay_instances) resident += Brask::is_live_object(instance) ? 1 : 0;
  double pass_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 7; ++round) {  // alternating, so a busy machine slows both alike
    pass_s = std::min(pass_s, Brask::Bench::best_seconds([&f] { f.passes(); }, 1, 200));
    bare_s = std::min(bare_s, Brask::Bench::best_seconds([&f] { f.bare_writes(); }, 1, 200));
  }
  std::printf("animation pass + watcher, %u players with %zu resident overlays: %.2f us per tick\n", kPlayers,
              resident, pass_s * 1e6);
  std::printf("their %u bare property writes: %.2f us; ratio pass/bare writes: %.2f\n", kPlayers * 6, bare_s * 1e6,
              pass_s / bare_s);
}

// The same passes as a 60 Hz game thread runs them: each round after 15 ms
// asleep, and (to tell the caches from the sleep) each round right after 96 MB
// of other data was touched, beside rounds back to back. The three alternate
// in blocks; each figure is its best block's p50.
void report_paced(Fixture& f) {
  std::vector<char> other(std::size_t(96) << 20, 1);
  const auto p50 = [&](auto&& before) {
    std::vector<double> us;
    for (int round = 0; round < 40; ++round) {
      before();
      const auto start = std::chrono::steady_clock::now();
      f.passes();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  };
  double back_to_back = 1e9, paced = 1e9, flushed = 1e9;
  for (int block = 0; block < 4; ++block) {
    back_to_back = std::min(back_to_back, p50([] {}));
    paced = std::min(paced, p50([] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }));
    flushed = std::min(flushed, p50([&] {
      for (std::size_t i = 0; i < other.size(); i += 64) other[i] = static_cast<char>(other[i] + 1);
    }));
  }
  std::printf("animation pass + watcher p50: back to back %.1f us; paced at 60 Hz %.1f us (%.2fx); "
              "after 96 MB of other data %.1f us (%.2fx)\n",
              back_to_back, paced, paced / back_to_back, flushed, flushed / back_to_back);
}

// A ProcessEvent on the last player's overlay instance: the hook walks every
// context before it finds the owner.
void report_pre_hook(Fixture& f) {
  UObject* instance = f.overlay_instances.back();
  UFunction* function = instance->GetClassPrivate()->FindFunctionInChain(FName(u"Montage_IsPlaying"));
  std::vector<uint8> params(function->GetParmsSize());
  auto call = [&] { instance->ProcessEvent(function, params.data()); };
  double bare_s = 1e9;
  for (int round = 0; round < 7; ++round) bare_s = std::min(bare_s, Brask::Bench::best_seconds(call, 1, 20000));
  Brask::g_mod.store(f.mod.get());
  f.mod->core.options.anim_hook_debug = true;
  f.mod->install_anim_pre_hook();
  double hooked_s = 1e9;
  for (int round = 0; round < 7; ++round) hooked_s = std::min(hooked_s, Brask::Bench::best_seconds(call, 1, 20000));
  std::printf("ProcessEvent with the anim-feed pre-hook (%u contexts): %.1f ns; bare ProcessEvent: %.1f ns; "
              "ratio %.2f\n",
              kPlayers, hooked_s * 1e9, bare_s * 1e9, hooked_s / bare_s);
  Brask::g_mod.store(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    report_pass_and_watcher(f);
    report_paced(f);
    report_pre_hook(f);
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
