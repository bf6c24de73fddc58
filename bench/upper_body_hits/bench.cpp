// Cost of a remote proxy's weapon integrity checks for 64 proxies, each call a
// checking tick (150 ms apart), beside the bare validity reads and property
// reads a check makes; and of the layered upper-body feed for 64 proxies
// drawing a weapon, beside the eight bare property writes it makes. Each case
// is one report function of main; the hit-reaction case joins when its file
// is present.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/upper_body_hits/upper_body_fixture.h"
#include "native/avatars/animation_helpers.h"
#include "native/core/overlay_class.h"
#include "native/engine/item_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Bench {

using namespace RC::Unreal;

UpperBodyFixture::UpperBodyFixture() {
  StandIn::Reset();
  Platform::set_clock_source(clock);
  clock.advance_ms(100000);
  game = std::make_unique<Testing::CannedGame>();
  Testing::ProxyHost::add(*game);
  Testing::ProxyHost::add_melee_assets(*game);
  weapons = Testing::RemotePresentationHost::add(*game);
  anim = Testing::AnimHost::add(*game);
  for (const auto& row : kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
  pawn = game->spawn_player().pawn;
  mod = std::make_unique<KvoNativeMod>();
  mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
  mod->core.options.transport = "enet";
  mod->core.local_pawn = pawn;
  // The constructing thread becomes the mod's game thread, so the fixture has to be built and used
  // on one thread.
  mod->core.game_thread_id = Platform::current_thread_id();
  mod->net.playerId = 1000;
  pin_object_to_root(anim->overlay_class);
  mod->avatars.melee_assets.melee_overlay_anim_class =
      pin_class_handle(melee_overlay_class_cache().pinned, anim->overlay_class, kMeleeOverlayClassPath);
  // 64 / 2 + 4 = 36 frames, or 576 ms on the fake clock. They must come before the loop below,
  // which dereferences every player's context without a null test.
  for (std::uint32_t round = 0; round < kUpperBodyPlayers / 2 + 4; ++round) frame();
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    Testing::RemotePresentationHost::add_weapon_sockets(mesh_of(id));
    auto& e = mod->find_player_context(id)->equipment;
    e.equipmentItemId = catalog_id_of_text("1h_axe_01");
    // start_draws uses the same 3 as its weaponKind, so keep the two in step.
    e.equippedWeapon = e.equipmentWeapon = 3;
    e.hasEquippedWeapon = e.equipmentInHand = 1;
  }
}

// Clock, tick counters and sequence move once per frame, not once per player, so all 64 snapshots
// of a frame carry the same sequence number and time. Each one is encoded and applied as a packet
// rather than written into the player's state.
void UpperBodyFixture::frame() {
  clock.advance_ms(16);
  ++mod->core.tick.tick_count;
  mod->core.update_counter.fetch_add(1);
  ++sequence;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    MovementSnapshotFields f;
    f.player_id = id;
    f.sequence = sequence;
    f.ticks = clock.tick_count_ms();
    // The players stand in a row 200 units apart: id 1 at x = 200, id 64 at x = 12800.
    f.position = {static_cast<float>(id * 200), 0, 100};
    mod->apply_movement_snapshot(encode_movement_snapshot(f));
    // update_remote_proxy takes no player id and works on the selected context, so the selection
    // has to come first.
    mod->select_player_context(id, false);
    mod->update_remote_proxy(pawn);
  }
  passes();
}

// The request flag is set again before each pass, so no pass is skipped as not due. The running
// flag is raised only around the call, and the selection is dropped at the end so that later code
// does not act on player 64 by accident.
void UpperBodyFixture::passes() {
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    mod->select_player_context(id, false);
    PlayerContext& c = mod->current_player_context();
    c.anim_feed.animationPassRequested = 1;
    mod->core.tick.animation_pass_running = true;
    mod->run_remote_animation_pass();
    mod->core.tick.animation_pass_running = false;
  }
  mod->clear_player_context_selection();
}

// Gives null while the player has no proxy. The context itself is not tested, so the id must
// belong to a player that has already had a snapshot applied.
UObject* UpperBodyFixture::mesh_of(std::uint32_t id) {
  AActor* proxy = mod->find_player_context(id)->proxy.remoteProxy;
  return proxy != nullptr ? *proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh") : nullptr;
}

// Built on the first call and then shared by the registered benchmarks and the reports, so state
// that one case leaves behind is seen by the next.
UpperBodyFixture& upper_body_fixture() {
  static UpperBodyFixture f;
  return f;
}

namespace {

// One update per proxy, each a checking tick.
std::size_t weapon_checks(UpperBodyFixture& f, const std::vector<UObject*>& meshes) {
  // Nothing else moves the fake clock between rounds. Without this step repeated calls would fall
  // on the same instant and the checks would not come due.
  f.clock.advance_ms(150);
  std::size_t shown = 0;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    f.mod->select_player_context(id, false);
    // Ids start at 1 and the mesh list at 0, hence id - 1. The list must hold one entry per player
    // in id order.
    shown += f.mod->update_remote_weapon_visuals(meshes[id - 1]) ? 1 : 0;
  }
  f.mod->clear_player_context_selection();
  return shown;
}

// What a check reads, straight: the liveness of the proxy, mesh, actor and
// component, and the component's parent, mesh and five visibility flags.
std::size_t bare_check_reads(UpperBodyFixture& f, const std::vector<UObject*>& meshes) {
  // With everything in place this reaches 64 * (1 + 1 + 1 + 5) = 512. The sum is returned so that
  // the reads have a result the compiler must keep.
  std::size_t ok = 0;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    const PlayerContext& c = *f.mod->find_player_context(id);
    UObject* component = c.weapon_visual.component;
    // The chain stops at the first object that is not live, so the full cost of four validity
    // reads is paid only when all four are live.
    ok += is_live_object(c.proxy.remoteProxy) && is_live_object(meshes[id - 1]) &&
                  is_live_object(c.weapon_visuals.weaponActor) && is_live_object(component)
              ? 1
              : 0;
    ok += read_object_property(component, u"AttachParent") == meshes[id - 1] ? 1 : 0;
    ok += read_object_property(component, u"StaticMesh") != nullptr ? 1 : 0;
    // A flag that cannot be read counts as 0, the same as one that is off.
    for (const char16_t* flag : {u"bHiddenInGame", u"bVisible", u"bRenderInMainPass", u"bOwnerNoSee", u"bOnlyOwnerSee"})
      ok += read_bool_property(component, flag).value_or(0);
  }
  return ok;
}

// The meshes are looked up before the loop, which keeps the property lookup in mesh_of out of the
// measured time.
void BM_WeaponChecks64(benchmark::State& state) {
  UpperBodyFixture& f = upper_body_fixture();
  std::vector<UObject*> meshes;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) meshes.push_back(f.mesh_of(id));
  for (auto _ : state) benchmark::DoNotOptimize(weapon_checks(f, meshes));
}
BENCHMARK(BM_WeaponChecks64);

void report_weapon_checks(UpperBodyFixture& f) {
  std::vector<UObject*> meshes;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) meshes.push_back(f.mesh_of(id));
  // This untimed call supplies the printed count. Fewer than 64 shown tells the reader that the
  // timing covers proxies without a visible weapon.
  const std::size_t shown = weapon_checks(f, meshes);
  // 1e9 seconds is only a start value above any real result. Keeping the minimum of the rounds
  // drops those that other load on the machine slowed down.
  double checks_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 7; ++round) {  // alternating, so a busy machine slows both alike
    checks_s = std::min(checks_s, best_seconds([&] { benchmark::DoNotOptimize(weapon_checks(f, meshes)); }, 1, 100));
    bare_s = std::min(bare_s, best_seconds([&] { benchmark::DoNotOptimize(bare_check_reads(f, meshes)); }, 1, 100));
  }
  // The time covers all the proxies together: 64 us per round would be 1 us per proxy.
  std::printf("weapon integrity checks, %u proxies (%zu weapons shown): %.2f us per round\n", kUpperBodyPlayers,
              shown, checks_s * 1e6);
  std::printf("their bare validity and property reads: %.2f us; ratio checks/bare reads: %.2f\n", bare_s * 1e6,
              checks_s / bare_s);
}

// Every proxy drawing its axe, 150 ms in, the clip bound and playing.
void start_draws(UpperBodyFixture& f) {
  UObject* sequence = f.anim->add_locomotion_asset(
      u"/Game/Bench/A_Draw.A_Draw", false);
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    PlayerContext& c = *f.mod->find_player_context(id);
    auto& ap = c.action_presentation;
    ap.visualPending = 1;
    ap.actionType = 1;
    ap.phase = 1;
    ap.weaponKind = 3;
    // The player's id serves as the watermark, which makes it nonzero and different for each
    // player.
    ap.actionEventWatermark = id;
  }
  // bare_feed_writes reads this same slot, so it must be filled before either side of the
  // comparison runs.
  f.mod->avatars.melee_assets.draw_sheath_sequences[2] = pin_object_to_root(sequence);
}

// The tick count advances with each round but the clock does not, so every round feeds the same
// time and the same 150. The draw therefore never runs to its end while it is being timed.
std::size_t layered_feeds(UpperBodyFixture& f, const std::vector<UObject*>& meshes) {
  ++f.mod->core.tick.tick_count;
  std::size_t playing = 0;
  const std::uint64_t now = Platform::tick_count_ms();
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) {
    f.mod->select_player_context(id, false);
    playing += f.mod->feed_remote_layered_upper_body(meshes[id - 1], 120.0, 1, now, 150) ? 1 : 0;
  }
  f.mod->clear_player_context_selection();
  return playing;
}

// The floor for layered_feeds: eight writes per mesh with constant values, nothing computed and no
// state consulted. All meshes get the blend space of player 1, and 64 * 8 = 512 writes succeed at
// best.
std::size_t bare_feed_writes(UpperBodyFixture& f, const std::vector<UObject*>& meshes) {
  std::size_t ok = 0;
  UObject* blend = f.mod->find_player_context(1)->animation.locomotion_row_assets[0];
  UObject* sequence = f.mod->avatars.melee_assets.draw_sheath_sequences[2];
  for (UObject* mesh : meshes) {
    UObject* instance = anim_instance_of_mesh(mesh);
    ok += write_byte_property(instance, u"RootMotionMode", 1);
    ok += write_object_property(instance, u"BraskBlendSpace", blend);
    ok += write_real_property(instance, u"BraskBlendX", 0.0);
    ok += write_real_property(instance, u"BraskBlendY", 120.0);
    ok += write_real_property(instance, u"BraskPlayRate", 1.0);
    ok += write_object_property(instance, u"BraskUpperBodySequence", sequence);
    ok += write_real_property(instance, u"BraskUpperBodyTime", 0.1);
    ok += write_real_property(instance, u"BraskUpperBodyAlpha", 0.5);
  }
  return ok;
}

void report_layered_feed(UpperBodyFixture& f) {
  std::vector<UObject*> meshes;
  for (std::uint32_t id = 1; id <= kUpperBodyPlayers; ++id) meshes.push_back(f.mesh_of(id));
  start_draws(f);
  for (int i = 0; i < 4; ++i) layered_feeds(f, meshes);  // quiesce, class, instance, playing
  // The fifth feed is the first whose count is kept. A printed 64 confirms that every proxy had
  // reached the playing state before the timed rounds began.
  const std::size_t playing = layered_feeds(f, meshes);
  double feed_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 7; ++round) {
    feed_s = std::min(feed_s, best_seconds([&] { benchmark::DoNotOptimize(layered_feeds(f, meshes)); }, 1, 100));
    bare_s = std::min(bare_s, best_seconds([&] { benchmark::DoNotOptimize(bare_feed_writes(f, meshes)); }, 1, 100));
  }
  std::printf("layered upper-body feed, %u proxies (%zu playing): %.2f us per round\n", kUpperBodyPlayers, playing,
              feed_s * 1e6);
  std::printf("its %u bare property writes: %.2f us; ratio feed/bare writes: %.2f\n", kUpperBodyPlayers * 8,
              bare_s * 1e6, feed_s / bare_s);
}

}  // namespace
}  // namespace Brask::Bench

// The weapon checks are reported before the layered feed because start_draws leaves a pending draw
// on every player of the shared world and nothing takes it back.
int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Brask::Bench::UpperBodyFixture& f = Brask::Bench::upper_body_fixture();
    Brask::Bench::report_weapon_checks(f);
    Brask::Bench::report_layered_feed(f);
#ifdef KVO_HIT_REACTION_CASE
    // The hit-reaction case's place: its file adds its own lines here.
    Brask::Bench::report_hit_reaction_case(f);
#endif
    // The mod goes first, while the fake clock is still the clock source and the host objects
    // still exist. The fixture is a static and is destroyed only after main, too late for this
    // order.
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
