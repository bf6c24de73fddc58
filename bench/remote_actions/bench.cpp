// Cost of the remote action machine plus its binding for 64 remote players,
// each starting a one-handed attack every 2 s (staggered), beside the bare
// SetPositionWithPreviousTime calls the machine made in the same frames; of the
// animation feed gate for 64 proxies beside the property writes it makes; and
// the frames a cold attack takes from pending to playing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "native/avatars/melee_assets.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "native/net/movement_snapshot.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"
#include "testing/host/anim/anim_host.h"
#include "testing/host/host_builder.h"
#include "testing/host/proxy/proxy_host.h"

namespace {

using namespace RC::Unreal;
constexpr std::uint32_t kPlayers = 64;
constexpr std::uint32_t kFramesPerAttack = 125;  // 2 s of 16 ms frames

// Drives one mod by hand for 64 remote players on a fake clock, with no real waiting. meshes[id -
// 1] belongs to player id, an order the loops below rely on.
struct Fixture {
  Brask::Platform::FakeClock clock;
  std::unique_ptr<Brask::Testing::CannedGame> game;
  std::shared_ptr<Brask::Testing::AnimHost> anim;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  AActor* pawn = nullptr;
  std::uint32_t sequence = 0;
  std::uint32_t frame_index = 0;
  std::uint32_t action_id = 0;
  std::vector<UObject*> meshes;

  Fixture() {
    StandIn::Reset();
    // Installed before the game and the mod are built, so neither starts out on real time.
    Brask::Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    game = std::make_unique<Brask::Testing::CannedGame>();
    Brask::Testing::ProxyHost::add(*game);
    anim = Brask::Testing::AnimHost::add(*game, {0, false});
    for (const auto& row : Brask::kRemoteLocomotionTable) anim->add_locomotion_asset(row.object_path, row.blend_space);
    Brask::Testing::ProxyHost::add_melee_assets(*game, 2.0F);
    pawn = game->spawn_player().pawn;
    mod = std::make_unique<Brask::KvoNativeMod>();
    mod->core.options.runtime_directory = u"Q:\\nowhere";  // names no host file: nothing is written
    mod->core.options.transport = "enet";
    mod->core.local_pawn = pawn;
    // Names the constructing thread as the game thread, so the fixture has to be built and driven
    // on the same one.
    mod->core.game_thread_id = Brask::Platform::current_thread_id();
    mod->net.playerId = 1000;
    // start_attack reads path_id from these two slots, so both are filled before the first
    // machine_frame.
    mod->avatars.melee_assets.one_hand_attacks[0] = Brask::sword_1h_attack_montage_path(0);
    mod->avatars.melee_assets.one_hand_attacks[1] = Brask::sword_1h_attack_montage_path(1);
    // 64 / 2 + 4 = 36 rounds: 32 to spawn the proxies at two per tick, and four spare for the last
    // ones to settle.
    for (std::uint32_t round = 0; round < kPlayers / 2 + 4; ++round) place();
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      Brask::PlayerContext& c = *mod->find_player_context(id);
      // Dereferenced without a check: the rounds above must have given every player a context and
      // a proxy with a mesh.
      meshes.push_back(*c.proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh"));
      anim->recreate_instance(meshes.back());
    }
    // Two cycles, so every player's attack has bound once and the caches are warm.
    for (std::uint32_t i = 0; i < 2 * kFramesPerAttack; ++i) machine_frame();
  }
  // One movement frame. Time, tick, update counter and sequence all advance before the snapshots
  // go out, so each snapshot is newer than the player's last. Players stand 200 units apart along
  // x, player 3 at 600, and their data passes through the encoded form that
  // apply_movement_snapshot takes.
  void place() {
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
    // The selected player is state of the mod as a whole; clearing it keeps later calls from
    // acting on the last player of the loop.
    mod->clear_player_context_selection();
  }
  // Writes the state of a newly arrived attack straight into the player's context, leaving it
  // pending for update_remote_action_animation to pick up.
  void start_attack(Brask::PlayerContext& c) {
    Brask::ActionPresentationGroup& ap = c.action_presentation;
    ap.actionType = 3;
    ap.phase = 3;
    ap.weaponKind = 1;
    // The counter is shared by all players, so no two attacks have the same id, and watermark and
    // visual event agree.
    ap.actionEventWatermark = ap.visualEventId = ++action_id;
    // Odd ids take slot 0 and even ids slot 1, so the first attack, id 1, uses slot 0.
    ap.montageId = mod->avatars.melee_assets.one_hand_attacks[action_id & 1U ? 0 : 1].path_id;
    ap.durationMs = 0;
    ap.visualPending = 1;
    ap.visualActive = 0;
    c.remote_action.visual_init_phase = 0;
    c.remote_action.visual_start_tick = Brask::Platform::tick_count_ms();
  }
  // One game-thread frame of the machine for every player.
  void machine_frame() {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      mod->select_player_context(id, false);
      Brask::PlayerContext& c = mod->current_player_context();
      // Staggers the starts. Player 1 attacks when frame_index % 125 is 123, player 2 at 121, and
      // player 63 at 124, since 124 + 126 = 250. As 2 and 125 share no factor, no two players
      // start in the same frame, and any 125 frames in a row hold exactly 64 starts.
      if ((frame_index + id * 2) % kFramesPerAttack == 0) start_attack(c);
      mod->update_remote_action_animation(meshes[id - 1], 0, false);
    }
    mod->clear_player_context_selection();
    ++frame_index;
  }
  // One tick of the feed gate for all players. The caller must turn remote_anim_feed on first, as
  // report_feed_gate does.
  void gates() {
    ++mod->core.tick.tick_count;
    clock.advance_ms(16);
    for (std::uint32_t id = 1; id <= kPlayers; ++id) {
      mod->select_player_context(id, false);
      mod->gate_remote_anim_feed(Brask::Testing::AnimHost::instance_of(meshes[id - 1]));
    }
    mod->clear_player_context_selection();
  }
  // The baseline for gates(): three real, two vector, eleven bool and one byte write, 17 per
  // proxy. report_feed_gate prints that 17 as a literal, so a write added or dropped here has to
  // be changed there too.
  void bare_gate_writes() {
    for (UObject* m : meshes) {
      UObject* i = Brask::Testing::AnimHost::instance_of(m);
      Brask::write_real_property(i, u"m_Speed", 0.0);
      Brask::write_real_property(i, u"__CustomProperty_CharacterSpeed_5CF0FE174B00C1B6319769B5FEF8A6D1", 0.0);
      Brask::write_vector_property(i, u"m_CharacterVelocity", FVector(0, 0, 0));
      Brask::write_vector_property(i, u"m_PreviousVelocity", FVector(0, 0, 0));
      for (const char16_t* name :
           {u"m_bHasMovementInput", u"__CustomProperty_m_bHasMovementInput_8B07E3B343BBED0C51B10BBFF4AD2287",
            u"m_HasControllerInput", u"bShouldMove", u"__CustomProperty_ShouldMove_5CF0FE174B00C1B6319769B5FEF8A6D1",
            u"bStopped", u"bStopping", u"bBlockedState", u"bLockedMovement", u"m_WalkSpeed", u"m_DesiredWalkSpeed"})
        Brask::write_bool_property(i, name, false);
      Brask::write_real_property(i, u"m_Direction", 0.0);
      Brask::write_byte_property(i, u"m_MovementState", 1);
    }
  }
};

// Built on first use and shared by the benchmark and the reports, so each carries on from the
// state the last one left. main resets the mod at the end, after which the fixture can't be
// driven.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ActionMachine64(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.machine_frame();
}
BENCHMARK(BM_ActionMachine64);

void report_machine(Fixture& f) {
  // The seeks of one 2 s cycle, replayed bare on the same instances.
  f.anim->calls.clear();
  // Any run of 125 frames holds one start per player, so it doesn't matter where in the cycle the
  // recording begins.
  for (std::uint32_t i = 0; i < kFramesPerAttack; ++i) f.machine_frame();
  std::vector<Brask::Testing::AnimCall> seeks;
  int binds = 0;
  for (const auto& c : f.anim->calls) {
    // Copied out, because the timed cycles below clear and refill the call log.
    if (c.function == u"SetPositionWithPreviousTime") seeks.push_back(c);
    binds += c.function == u"SetAnimation" ? 1 : 0;
  }
  f.anim->calls.clear();
  // Clearing the log is part of the timed cycle; it keeps the log from growing from one repetition
  // to the next.
  const auto cycle = [&f] {
    for (std::uint32_t i = 0; i < kFramesPerAttack; ++i) f.machine_frame();
    f.anim->calls.clear();
  };
  const auto bare = [&seeks] {
    for (const auto& c : seeks)
      Brask::call_set_position_with_previous_time(c.context, static_cast<float>(c.x), static_cast<float>(c.y));
  };
  double machine_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 5; ++round) {  // alternating, so a busy machine slows both alike
    machine_s = std::min(machine_s, Brask::Bench::best_seconds(cycle, 1, 3));
    bare_s = std::min(bare_s, Brask::Bench::best_seconds(bare, 1, 3));
    f.anim->calls.clear();
  }
  // A timed call covers 125 frames, so 0.00125 s becomes 10.00 us per frame. The ratio below
  // compares whole cycles, where the divisor cancels out.
  const double per_frame = machine_s / kFramesPerAttack;
  std::printf("action machine + binding, %u players, an attack each every 2 s: %.2f us per frame "
              "(%zu seeks and %d binds per 2 s)\n",
              kPlayers, per_frame * 1e6, seeks.size(), binds);
  std::printf("their bare SetPositionWithPreviousTime calls: %.2f us per frame; ratio machine/bare: %.2f\n",
              bare_s / kFramesPerAttack * 1e6, machine_s / bare_s);
}

void report_feed_gate(Fixture& f) {
  // On for this report alone; it is switched off again at the end, before the cold start is
  // measured.
  f.mod->core.options.remote_anim_feed = true;
  double gate_s = 1e9, bare_s = 1e9;
  for (int round = 0; round < 7; ++round) {
    gate_s = std::min(gate_s, Brask::Bench::best_seconds([&f] { f.gates(); }, 1, 100));
    bare_s = std::min(bare_s, Brask::Bench::best_seconds([&f] { f.bare_gate_writes(); }, 1, 100));
  }
  std::printf("feed gate, %u proxies: %.2f us; their %u bare property writes: %.2f us; ratio %.2f\n", kPlayers,
              gate_s * 1e6, kPlayers * 17, bare_s * 1e6, gate_s / bare_s);
  f.mod->core.options.remote_anim_feed = false;
}

// Counts updates from a pending attack to a playing one for player 1, who stays selected
// throughout. Locomotion is restored first, so the attack does not begin on top of an earlier one.
void report_cold_start(Fixture& f) {
  f.mod->select_player_context(1, false);
  Brask::PlayerContext& c = f.mod->current_player_context();
  f.mod->restore_remote_locomotion();
  f.start_attack(c);
  int frames = 0;
  // The count rises after each update, so an attack that becomes active in the fourth update
  // reports 4. The limit of 20 ends the loop if it never does, and 20 is then what gets printed.
  while (c.action_presentation.visualActive == 0 && frames < 20) {
    f.clock.advance_ms(16);
    ++f.mod->core.tick.tick_count;
    f.mod->update_remote_action_animation(f.meshes[0], 0, false);
    ++frames;
  }
  f.mod->clear_player_context_selection();
  std::printf("cold-start bind latency: %d frames (4 or more by design)\n", frames);
}

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    Fixture& f = fixture();
    report_machine(f);
    report_feed_gate(f);
    // Runs last because it starts an attack outside the stagger, which would upset the
    // one-start-per-cycle count in report_machine.
    report_cold_start(f);
    // The mod is destroyed while the game and the fake clock still exist. The clock source is then
    // reset before the static fixture that owns the clock goes at exit.
    f.mod.reset();
    Brask::Platform::reset_clock_source();
  });
}
