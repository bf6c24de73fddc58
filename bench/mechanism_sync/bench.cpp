// The mechanism worker on 232 catalogued stand-in mechanisms, 100 of them simple
// doors within reach of the pawn: µs per run beside its 2 ms budget and beside the
// bare member reads of the mechanisms one run visits (20); the movement
// state-machine lookup beside a bare walk of the same class's properties; the
// door-close pass over 256 registered plain doors beside the bare reads of the 9
// doors it visits.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "native/world/mechanism_sync.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "testing/host/world/world_host.h"

namespace {

using namespace Brask;
using namespace Brask::Testing;

struct Fixture {
  Platform::FakeClock clock;
  std::unique_ptr<CannedGame> game;
  std::unique_ptr<WorldHost> host;
  CannedGame::Player player{};
  std::vector<WorldHost::Door> doors;
  std::vector<RC::StringType> paths;
  std::vector<MechanismRegistryEntry> rows;
  std::unique_ptr<MultiplayerWorldPolicy> policy;

  Fixture() {
    StandIn::Reset();
    // The fake clock is installed before the world and policy are built, so time moves only when
    // the benchmark advances it.
    Platform::set_clock_source(clock);
    clock.advance_ms(5000);
    game = std::make_unique<CannedGame>();
    host = std::make_unique<WorldHost>();
    player = game->spawn_player();
    UClass* prison = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/IO_Prison_Door", u"IO_Prison_Door_C",
                                                host->door_actor);
    UClass* lever = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Interactive_Lever_OrcLever",
                                               u"Interactive_Lever_OrcLever_C", host->door_actor);
    for (int i = 0; i < 232; ++i) {
      const std::string digits = std::to_string(i);
      const std::u16string name = u"Mech_" + std::u16string(digits.begin(), digits.end());
      // The first 100 rows are doors 5 units apart, the others levers beyond 10,000: row 99 lies
      // at x = 495, row 100 at x = 10100.
      const bool door = i < 100;
      doors.push_back(host->spawn_door(game->world, name.c_str(), door ? prison : lever));
      // Two strings are stored per mechanism, object path then class path; the loop below relies
      // on that order.
      paths.push_back(lower_case_object_path(doors.back().actor));
      paths.push_back(lower_case_object_path(doors.back().actor->GetClass()));
      // Doors within 600 units of the pawn at the origin; the rest far off.
      rows.push_back({0x1000U + static_cast<std::uint64_t>(i), {}, {}, door ? 5.0 * i : 10000.0 + i, 0, 0,
                      static_cast<std::uint8_t>(door ? 1 : 0)});
    }
    // Paths are assigned only after the vector has stopped growing, because a reallocation would
    // move the strings and leave anything referring to them dangling. Row 3 takes paths[6] and
    // paths[7].
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].objectPath = paths[2 * i];
      rows[i].classPath = paths[2 * i + 1];
    }
    policy = std::make_unique<MultiplayerWorldPolicy>();
    policy->configure({}, RC::StringType());
    policy->set_mechanism_catalogue(rows);
    // Accepts every intent and drops it, so no network cost enters the timing.
    policy->mechanism_intent_sender = [](const Net::MechanismIntentPacket&) { return true; };
    FHitResult hit;
    player.pawn->K2_SetActorLocation(FVector(0, 0, 0), false, hit, true);
    policy->tick(player.pawn, {}, {}, true);
    policy->on_mechanism_session_connected(7, 1);
    for (const WorldHost::Door& d : doors) policy->register_catalogued_mechanism(d.actor);
    // 256 plain doors for the door-close pass, within 5000 units, closed and idle.
    UClass* anim = WorldHost::blueprint_class(u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/DoorStandard_Right_AnimBP",
                                              u"DoorStandard_Right_AnimBP_C", host->door_anim);
    // Drops any records left by the setup above, so the door-close pass covers only the plain
    // doors registered below.
    policy->doorCloseRecords.clear();
    for (int i = 0; i < 256; ++i) {
      const std::string digits = std::to_string(i);
      const std::u16string name = u"Plain_" + std::u16string(digits.begin(), digits.end());
      WorldHost::Door d = host->spawn_door(game->world, name.c_str(), prison, anim);
      // Doors stand 10 units apart, so the last is at x = 2550, y = 100, about 2552 units from the
      // pawn.
      d.actor->K2_SetActorLocation(FVector(10.0 * i, 100, 0), false, hit, true);
      // The tag and the state are set before registration, so the policy already finds an idle
      // door with its interaction when it first sees the actor.
      WorldHost::set_tag(d.item, u"m_DefaultInteraction", u"Action.Door");
      *d.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = 0;
      policy->register_door_close_candidate(d.actor);
      plain.push_back(d);
    }
  }
  // Although declared below the constructor, this member is initialised before the constructor's
  // body runs, so filling it there is valid.
  std::vector<WorldHost::Door> plain;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Best times in seconds, written by measure() and scaled to µs or ns only when main prints them.
double g_run = 0, g_bare = 0, g_lookup = 0, g_walk = 0, g_close = 0, g_close_bare = 0;

// One whole pass, with the ticks its visits are spread over (a few doors a tick).
void close_pass(Fixture& f) {
  // Time advances once per pass; the follow-up calls see the same timestamp and only drain the
  // pending visits. The loop's limit of 64 ends the pass even if the list never empties.
  f.clock.advance_ms(100);
  f.policy->reconcile_door_close(policy_now_ms(), f.player.pawn);
  for (int i = 0; i < 64 && !f.policy->doorCloseVisits.empty(); ++i)
    f.policy->reconcile_door_close(policy_now_ms(), f.player.pawn);
}

// The member reads of the 9 doors one door-close pass visits, without the policy.
void close_bare_reads(Fixture& f, std::size_t& cursor) {
  std::int64_t sum = 0;
  for (int i = 0; i < 9; ++i) {
    // The cursor lives in the caller, so successive calls move on through the doors instead of
    // rereading warm ones. The 29th call starts at 252, reads up to 255, then wraps to 0 through
    // 4.
    const WorldHost::Door& d = f.plain[cursor++ % f.plain.size()];
    sum += read_int_property(d.component, u"m_NumUses").value_or(0);
    sum += read_bool_flag(d.component, u"m_CanBeUsed").value_or(false);
    sum += read_bool_flag(d.component, u"m_IsBeingUsed").value_or(false);
    sum += read_int_property(d.anim, u"m_State").value_or(0);
    sum += read_int_property(d.anim, u"m_ForceState").value_or(0);
    sum += read_int_property(d.extra, u"m_NumSteps").value_or(0);
    sum += read_int_property(d.item, u"m_LockDifficulty").value_or(0);
    sum += static_cast<std::int64_t>(read_door_interaction(d.item));
    sum += lower_case_object_path(d.actor).size();
  }
  benchmark::DoNotOptimize(sum);
}

void run_once(Fixture& f) {
  // The policy works from the time it is handed, so each run gets a timestamp 50 ms later than the
  // last.
  f.clock.advance_ms(50);
  f.policy->update_mechanism_use(policy_now_ms(), f.player.pawn);
}

// The reads one run makes of the 20 mechanisms it visits, without the policy.
void bare_reads(Fixture& f, std::size_t& cursor) {
  std::int64_t sum = 0;
  for (int i = 0; i < 20; ++i) {
    // Walks all 232 mechanisms in turn, doors and levers alike: the twelfth call reads 220 to 231,
    // then 0 to 7.
    const WorldHost::Door& d = f.doors[cursor++ % f.doors.size()];
    sum += read_int_property(d.component, u"m_NumUses").value_or(0);
    sum += read_bool_flag(d.component, u"m_IsBeingUsed").value_or(false);
    sum += read_int_property(d.anim, u"m_State").value_or(0);
    sum += read_int_property(d.extra, u"m_NumSteps").value_or(0);
    sum += read_int_property(d.anim, u"m_ForceState").value_or(0);
    sum += lower_case_object_path(d.actor).size();
  }
  // Consuming the sum keeps the compiler from removing the reads whose cost is being measured.
  benchmark::DoNotOptimize(sum);
}

void BM_UpdateMechanismUse(benchmark::State& state) {
  // Fetched before the loop so that building the world is not timed.
  Fixture& f = fixture();
  for (auto _ : state) run_once(f);
}
BENCHMARK(BM_UpdateMechanismUse)->Unit(benchmark::kMicrosecond);

void measure() {
  Fixture& f = fixture();
  g_run = Bench::best_seconds([&] { run_once(f); }, 5, 200);
  std::size_t cursor = 0;
  g_bare = Bench::best_seconds([&] { bare_reads(f, cursor); }, 5, 200);
  g_close = Bench::best_seconds([&] { close_pass(f); }, 5, 200);
  // The cursor is shared by both bare-read loops; it restarts here because the next one walks a
  // different list.
  cursor = 0;
  g_close_bare = Bench::best_seconds([&] { close_bare_reads(f, cursor); }, 5, 200);
  UObject* anim = f.doors[0].anim;
  g_lookup = Bench::best_seconds([&] { benchmark::DoNotOptimize(find_movement_state_machine(anim, 2)); }, 5, 2000);
  g_walk = Bench::best_seconds(
      [&] {
        std::size_t n = 0;
        // Counting the properties gives the walk a result to keep. It covers the class of the same
        // object the lookup searches, so the two times are comparable.
        anim->GetClass()->ForEachPropertyInChain([&](FProperty* p) { n += p != nullptr; });
        benchmark::DoNotOptimize(n);
      },
      5, 2000);
}

}  // namespace

int main(int argc, char** argv) {
  return Brask::Bench::run_then_report(argc, argv, [] {
    measure();
    std::printf("mechanism_sync: update_mechanism_use %.1f us per run (budget 2000 us), bare reads %.1f us, ratio %.2f\n",
                g_run * 1e6, g_bare * 1e6, g_run / g_bare);
    std::printf("mechanism_sync: find_movement_state_machine %.0f ns, bare property walk %.0f ns, ratio %.2f\n",
                g_lookup * 1e9, g_walk * 1e9, g_lookup / g_walk);
    // The door count is the number of registered records, not the number of doors whose members
    // one pass reads.
    std::printf("mechanism_sync: reconcile_door_close %.1f us per pass over %zu doors, bare reads %.1f us, ratio %.2f\n",
                g_close * 1e6, fixture().policy->doorCloseRecords.size(), g_close_bare * 1e6, g_close / g_close_bare);
  });
}
