// Cost of the local action sampler on the stand-in engine: one full sample of
// a pawn holding a sword in combat beside the bare reads and calls of the
// same sample (mesh lookup, the instance's and modules' properties, the
// anim config and archery component), and the release probe, which runs on
// every call, beside its three reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"
#include "testing/host/local-combat/local_combat_host.h"

namespace {

using namespace RC::Unreal;
using Brask::Testing::LocalCombatHost;

// The clock comes first and so is destroyed last, after the mod. It is also installed as the
// platform's clock source, so it must live as long as anything reads the time.
struct Fixture {
  Brask::Platform::FakeClock clock;
  std::optional<Brask::Testing::CannedGame> game;
  std::optional<LocalCombatHost> host;
  LocalCombatHost::Pawn pawn;
  std::unique_ptr<Brask::KvoNativeMod> mod;
  Fixture() {
    StandIn::Reset();
    Brask::Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    game.emplace();
    host.emplace(*game);
    pawn = host->spawn();
    host->set_anim_config(pawn, u"AnimConfig_Sword1H");
    // These signals, with the one-handed sword config above, describe a pawn with its weapon drawn
    // in combat. They stay fixed, so repeated samples see the same state.
    LocalCombatHost::Signals s;
    s.item_in_hand = true;
    s.item_state = 1;
    s.in_combat = true;
    LocalCombatHost::set(pawn, s);
    Brask::SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<Brask::DeviceIdentity>(); };
    mod = std::make_unique<Brask::KvoNativeMod>(std::move(f));
    // Connection state is set by hand and the sinks below accept each packet and drop it, so
    // sampling runs as in a session without a network being timed.
    mod->net.connected = true;
    mod->net.playerId = 7;
    mod->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
    mod->combat.packet_sink = [](std::span<const std::uint8_t>, std::uint8_t, bool) { return true; };
    // Settle into the steady state: bound, drawn, in the combat stance.
    for (int i = 0; i < 10; ++i) sample();
  }
  // Moves the fake clock 30 ms before sampling, so the call is not held back by the throttle. The
  // ten settling calls take the clock from 100,000 to 100,300 ms.
  void sample() {
    clock.advance_ms(30);
    mod->sample_local_actions(pawn.pawn);
  }
};

// One fixture serves all four measurements. Its constructor ends with a full sample, so even the
// first throttled_call follows one at the same clock time.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void full_sample() { fixture().sample(); }

// What one steady sample reads and calls on the engine, without the decisions.
void bare_reads() {
  Fixture& f = fixture();
  const RC::StringType mesh_name[] = {u"CharacterMesh0"};
  // The lookup belongs to the comparison: the mesh is searched for on every run, and the anim
  // instance is then read from it rather than taken from the fixture.
  UObject* mesh = Brask::find_component_by_class_and_name(f.pawn.pawn, u"/Script/Engine.SkeletalMeshComponent", mesh_name);
  UObject* i = Brask::read_object_property(mesh, u"AnimScriptInstance");
  // This field and the next are read again below, as the probe and the sample proper each need
  // them. DoNotOptimize keeps the compiler from dropping reads whose results go unused.
  benchmark::DoNotOptimize(Brask::read_bool_property(i, u"m_IsFiring"));
  benchmark::DoNotOptimize(Brask::read_object_property(i, u"m_ArcheryComponent"));
  for (const char16_t* name : {u"m_IsInCombat", u"m_IsAlive", u"m_IsFiring", u"m_IsAiming", u"bIsThrowing",
                               u"m_IsUsingCrossBow", u"m_IsAggressive", u"bHasItemInHand", u"bHasTorchInHand"})
    benchmark::DoNotOptimize(Brask::read_bool_property(i, name));
  benchmark::DoNotOptimize(Brask::read_byte_property(i, u"m_ItemState"));
  for (const char16_t* name : {u"m_Stance", u"m_DesiredStance", u"m_AttackState", u"m_AttackCount", u"m_CurrentRangedState"})
    benchmark::DoNotOptimize(Brask::read_byte_property(f.pawn.combat, name));
  for (const char16_t* name : {u"m_Stance", u"m_RequestedStance", u"m_MovementAction", u"m_RequestedMovementAction",
                               u"m_MovementState"})
    benchmark::DoNotOptimize(Brask::read_byte_property(f.pawn.locomotion, name));
  benchmark::DoNotOptimize(Brask::read_byte_property(i, u"m_DesiredMovementAction"));
  // Used without a null check on the next line, which relies on the fixture having set an anim
  // config on this pawn.
  UObject* config = Brask::read_object_property(i, u"m_CurrentAnimConfig");
  benchmark::DoNotOptimize(config->GetFullName());
  benchmark::DoNotOptimize(Brask::read_int32_property(f.pawn.archery, u"m_CurrentArcheryState"));
  benchmark::DoNotOptimize(Brask::read_object_property(i, u"m_ArcheryComponent"));
  benchmark::DoNotOptimize(Brask::read_int32_property(f.pawn.archery, u"m_CurrentArcheryState"));
}

// The probe alone: a second call within the throttle runs the probe and the cheap steps before it stops.
void throttled_call() {
  // The clock is left alone here, and that is what makes this the throttled case: advancing it
  // would turn the call into a full sample.
  Fixture& f = fixture();
  f.mod->sample_local_actions(f.pawn.pawn);
}

// The archery component is reached through the anim instance, so the pointer read is counted as
// one of the three reads.
void probe_reads() {
  Fixture& f = fixture();
  UObject* i = f.pawn.anim_instance;
  benchmark::DoNotOptimize(Brask::read_bool_property(i, u"m_IsFiring"));
  UObject* a = Brask::read_object_property(i, u"m_ArcheryComponent");
  benchmark::DoNotOptimize(Brask::read_int32_property(a, u"m_CurrentArcheryState"));
}

void BM_FullSample(benchmark::State& state) {
  // Each iteration moves the fake clock another 30 ms, so every one of them is a full sample.
  for (auto _ : state) full_sample();
}
BENCHMARK(BM_FullSample)->Unit(benchmark::kMicrosecond);

void BM_BareReads(benchmark::State& state) {
  for (auto _ : state) bare_reads();
}
BENCHMARK(BM_BareReads)->Unit(benchmark::kMicrosecond);

void BM_ThrottledCall(benchmark::State& state) {
  // Relies on no time passing between iterations; real time does not matter, as the fixture
  // installed the fake clock.
  for (auto _ : state) throttled_call();
}
BENCHMARK(BM_ThrottledCall)->Unit(benchmark::kMicrosecond);

void BM_ProbeReads(benchmark::State& state) {
  for (auto _ : state) probe_reads();
}
BENCHMARK(BM_ProbeReads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    const double sample = Brask::Bench::best_seconds(full_sample, 5, 500);
    const double bare = Brask::Bench::best_seconds(bare_reads, 5, 500);
    // Takes a fresh sample at the current fake time, so the throttled calls timed next all fall
    // inside its throttle.
    fixture().sample();
    // These two run 2,000 calls a round instead of 500, because each call is much shorter and
    // needs more repeats for a steady time.
    const double probe = Brask::Bench::best_seconds(throttled_call, 5, 2000);
    const double reads = Brask::Bench::best_seconds(probe_reads, 5, 2000);
    // Times are in seconds and scaled by 1e6 for print. A ratio of 1.50 would mean the mod's
    // decisions add half the cost of the bare reads.
    std::printf("local action sample: %.2f us, %.2f us for its bare reads and calls, ratio %.2f\n", sample * 1e6,
                bare * 1e6, sample / bare);
    std::printf("throttled call (release probe): %.2f us, %.2f us for its three reads, ratio %.2f\n", probe * 1e6,
                reads * 1e6, probe / reads);
  });
}
