// Cost of update_remote_bow_presentation for 64 remote archers with 32 flying
// arrows each (one tick: each context selected, then presented) beside the
// bare engine calls it makes (its ProcessEvent calls, recorded by the stand-in
// and replayed straight), and of the ranged preloader's check once every asset
// is ready beside 19 bare resolve_cached_ranged_animation calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "bench/engine_replay.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/engine/engine_host.h"

namespace {

using namespace RC::Unreal;
using R = Brask::RangedProjectilePacket;
// With 32 shots per player this gives 64 * 32 = 2048 projectiles in flight, the most that main can
// count as live visuals.
constexpr std::uint32_t kPlayers = 64;
constexpr std::uint32_t kShots = 32;

// Builds the whole scene in its constructor, so the timed calls only present it. The mod is
// declared after the clock and the engine, so it is destroyed before them.
struct Fixture {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::EngineHost> engine;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  UClass* actor_class = nullptr;
  // Counts the calls of refresh_all, which derives the age of the shots from it.
  std::uint32_t round = 0;
  Fixture() {
    StandIn::Reset();
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    engine = std::make_unique<Brask::Testing::EngineHost>();
    actor_class = Brask::Testing::ClassBuilder(u"/Script/Engine", u"StaticMeshActor", engine->host_actor)
                      .default_subobject(u"StaticMeshComponent", engine->static_mesh_component, u"StaticMeshComponent0")
                      .get();
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    // The local player's id lies outside 1 to 64, so it cannot coincide with one of the remote
    // archers below.
    mod->net.playerId = 1000;
    mod->core.local_pawn = engine->spawn_actor();
    // The shared cache: every ranged animation loaded, the bow class pinned.
    const auto rows = Brask::ranged_animation_catalog();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const RC::StringType path(rows[row].path);
      // An asset that already exists under this path is reused, and one is made only when the
      // lookup finds nothing. The row number is the index in both the catalog and the cache, and
      // bare_resolves relies on that pairing.
      UObject* asset = UObjectGlobals::StaticFindObject(nullptr, nullptr, path.c_str());
      if (asset == nullptr) asset = engine->make_asset(engine->anim_sequence, path.c_str());
      mod->combat.ranged_visuals.animations.entries[row] = {asset, Brask::ranged_animation_id(row),
                                                            Brask::to_weak_object_handle(asset)};
    }
    UClass* bow_class = Brask::Testing::ClassBuilder(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual",
                                                     u"ABP_BraskRemoteBowVisual_C", engine->anim_instance)
                            .get();
    Brask::pin_class_handle(mod->combat.ranged_visuals.bow_visual_class, bow_class,
                            u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual.ABP_BraskRemoteBowVisual_C");
    UObject* skeletal = engine->make_asset(engine->skeletal_mesh, u"/Game/Test/SK_Bow.SK_Bow");
    UObject* mesh = engine->make_asset(engine->static_mesh, u"/Game/Test/SM_Arrow.SM_Arrow");
    UObject* trail = engine->make_asset(engine->niagara_system, u"/Game/Test/P_ArrowTrail.P_ArrowTrail");
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      // Every id gets its context here. The later passes dereference find_player_context(id)
      // without a null check, so they need this loop to have run for all players.
      mod->select_player_context(id, true);
      Brask::RemoteRangedAssets& a = mod->current_player_context().remote_ranged.assets;
      a.bow_visual_class = bow_class;
      // One skeletal and one static mesh fill all the mesh slots.
      a.bow_mesh = a.crossbow_mesh = skeletal;
      a.quiver_mesh = a.crossbow_quiver_mesh = a.quiver_arrows_mesh = a.arrow_mesh = a.bolt_mesh = mesh;
      a.static_mesh_actor_class = actor_class;
      a.static_mesh_component_class = engine->static_mesh_component;
      a.skeletal_mesh_component_class = engine->skeletal_mesh_component;
      a.arrow_trail_system = trail;
      for (std::uint32_t s = 1; s <= kShots; ++s) {
        R p;
        // Ids stay distinct because s never reaches 100: player 2's shot 5 is 205, and the last
        // shot of player 64 is 6432.
        p.put_u32(R::kProjectileId, id * 100 + s);
        p.put_u32(R::kOwnerId, id);
        p.put_u32(R::kActionId, 1);
        p.put_u32(R::kShotId, s);
        p.put_u8(R::kWeaponKind, 7);
        // Writes only the first float of the position, so archers stand 50 units apart along one
        // axis: player 3 fires from 150.
        p.put_f32(R::kPosition, static_cast<float>(id * 50));
        p.put_f32(R::kVelocity, 3000.0F);
        // Offsets are in bytes, so + 8 skips two floats and sets the third component of the
        // velocity.
        p.put_f32(R::kVelocity + 8, 200.0F);
        p.put_f32(R::kGravityZ, -980.0F);
        p.put_f32(R::kLifetimeS, 10.0F);
        mod->apply_remote_ranged_projectile(std::span<const std::uint8_t>(p.bytes.data(), p.bytes.size()));
      }
    }
    mod->clear_player_context_selection();
    // Spawning happens here, before any timing or recording, so those see only the cost of
    // presenting visuals that exist.
    present_all();  // spawns every visual
  }
  // Every shot as just updated (the first 100 ms of its flight): each one moves.
  void refresh_all() {
    clock.advance_ms(16);
    ++round;
    // Ages the shots by 5 to 75 ms in steps of 10, which keeps them below 100 ms. Round 1 gives 15
    // ms, round 7 gives 75 and round 8 is back at 5, so two frames in a row never use the same age
    // and the arrows have somewhere to move.
    const double now = Brask::monotonic_now_ms() - 5.0 - static_cast<double>(round % 8) * 10.0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      for (auto& s : mod->find_player_context(id)->ranged_shots) s.update_ms = now;
  }
  // Stamping the 2048 shots is part of the time measured for a flying frame.
  void present_flying() {
    refresh_all();
    present_all();
  }
  // One game-thread frame.
  void present_all() {
    // Raised once for the frame and not once per player, so all 64 players are presented under the
    // same counter value.
    mod->core.update_counter.fetch_add(1);
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      // The presentation call takes no player argument and works on the selected context, so the
      // selection has to come first.
      mod->select_player_context(id, false);
      mod->update_remote_bow_presentation();
    }
    mod->clear_player_context_selection();
  }
  // The full check, as the first player of a frame makes it.
  void check_ready() {
    // Each call raises the counter and so counts as a new frame; otherwise repeated calls would
    // not each stand for the first player's check.
    mod->core.update_counter.fetch_add(1);
    mod->select_player_context(1, false);
    mod->preload_ranged_visual_assets();
  }
  // Resolves each cache row from the same three stored values the constructor put there, with no
  // player selection or frame logic around it. DoNotOptimize keeps the unused results from being
  // dropped.
  void bare_resolves() {
    for (std::size_t row = 0; row < Brask::RangedAnimationCache::kRows; ++row) {
      const auto& e = mod->combat.ranged_visuals.animations.entries[row];
      benchmark::DoNotOptimize(Brask::resolve_cached_ranged_animation(e.object, e.id, e.handle, row));
    }
  }
};

// Built on first use and shared by the benchmarks and the report, so shot times and the frame
// counter carry over from one to the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BowPresentation64x32Flying(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.present_flying();
}
BENCHMARK(BM_BowPresentation64x32Flying);

void BM_BowPresentation64x32Resting(benchmark::State& state) {
  Fixture& f = fixture();
  // Without refresh_all neither the fake clock nor the shots' times change. This untimed frame
  // takes up any last move left by an earlier flying run, so the loop measures shots that stay
  // where they are.
  f.present_all();
  for (auto _ : state) f.present_all();
}
BENCHMARK(BM_BowPresentation64x32Resting);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    std::size_t visuals = 0;
    for (std::uint32_t id = 1; id <= kPlayers; ++id)
      for (const auto& s : f.mod->find_player_context(id)->ranged_shots)
        if (Brask::is_live_object(s.visual_actor)) ++visuals;
    // Done outside the recording but before it, so the recorded frame holds the arrows' moves.
    // Recording a resting frame would leave the moves out of the bare side.
    f.refresh_all();
    Brask::Bench::EngineReplay bare = Brask::Bench::EngineReplay::record([&f] { f.present_all(); });
    double present_s = 1e9, bare_s = 1e9, ready_s = 1e9, resolve_s = 1e9, rest_s = 1e9;
    for (int round = 0; round < 7; ++round) {
      present_s = std::min(present_s, Brask::Bench::best_seconds([&f] { f.present_flying(); }, 1, 20));
      bare_s = std::min(bare_s, Brask::Bench::best_seconds([&bare] { bare.run(); }, 1, 20));
      // Settles the shots after the flying frames, so their last move is not charged to the
      // resting time.
      f.present_all();
      rest_s = std::min(rest_s, Brask::Bench::best_seconds([&f] { f.present_all(); }, 1, 50));
      ready_s = std::min(ready_s, Brask::Bench::best_seconds([&f] { f.check_ready(); }, 1, 2000));
      resolve_s = std::min(resolve_s, Brask::Bench::best_seconds([&f] { f.bare_resolves(); }, 1, 2000));
    }
    std::printf("bow presentation, %u archers with %zu shots in their first 100 ms: %.1f us per tick\n", kPlayers,
                visuals, present_s * 1e6);
    std::printf("its %zu bare ProcessEvent calls (actor and trail moves): %.1f us; ratio %.2f\n", bare.size(),
                bare_s * 1e6, present_s / bare_s);
    std::printf("the same shots resting at their points: %.1f us per tick\n", rest_s * 1e6);
    std::printf("preloader ready check: %.2f us; 19 bare cache resolves: %.2f us; ratio %.2f\n", ready_s * 1e6,
                resolve_s * 1e6, ready_s / resolve_s);
    // The fixture is static and outlives this report, so the mod is destroyed by hand while the
    // fake clock is still the source.
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
