// Cost of the local identity's per-tick work on the stand-in engine: a poll of
// the generating body record (the system's update query and the generated
// mesh read, with the settle bookkeeping), 64 times, against 64 bare
// IsUpdating + GetSkeletalMesh pairs; and the body publication's check of
// CharacterMesh0 (component lookup, mesh read, weak handle, stability window)
// against the same lookup and read done bare. The remote side: the three per-player
// identity updates for 64 remote players whose looks are delivered, beside an
// empty engine tick; and 64 remote generating records polled, beside the bare calls.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"
#include "testing/host/identity/identity_host.h"

namespace {

using namespace RC::Unreal;
using namespace Brask;

constexpr int kRecords = 64;

// The one mod, engine host and local pawn that the timings share. The clock is registered as the
// process's clock source and the identity host is built on the materials host, so both must live
// as long as they are used.
struct Fixture {
  Platform::FakeClock clock;
  std::unique_ptr<Testing::MaterialsHost> materials;
  std::unique_ptr<Testing::IdentityHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  Testing::IdentityHost::Pawn pawn{};
  UObject* generated = nullptr;

  Fixture() {
    Version::Major = 5;
    Version::Minor = 4;
    StandIn::Reset();
    reset_script_class_cache();
    reset_engine_call_caches();
    Platform::set_clock_source(clock);
    // With the clock well above zero, a due time of 0 reads as long past; the loops below rely on
    // that to force a poll.
    clock.advance_ms(100000);
    materials = std::make_unique<Testing::MaterialsHost>();
    host = std::make_unique<Testing::IdentityHost>(*materials);
    SubObjectFactories f;
    f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
    f.camera_rig = [] { return std::make_unique<CameraRig>(); };
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->core.game_thread_id = Platform::current_thread_id();
    // The same id has to come out of the packet applied at the end of this constructor, where the
    // record is looked up under 7.
    mod->net.playerId = 7;
    UObject* visuals = host->make_visual_definition(u"VD_Player", {});
    UObject* definition = host->make_character_definition(u"CharacterDefinition_Human_Player", visuals);
    pawn = host->make_pawn(host->make_mesh(u"SK_Body"), definition, visuals);
    mod->core.local_pawn = pawn.actor;
    IdentityState& s = mod->identity;
    s.appearance_received = true;
    s.body_index = 74;
    s.default_character_definition = definition;
    s.default_visual_definition = visuals;
    UObject* identity_mesh = host->make_mesh(u"SK_Xardas");
    // The identity look is written in directly as already applied, with one mesh as both source
    // and result, so the body generation below can start without running the steps that lead
    // there.
    IdentityVisualRecord& r = s.local_identity_record;
    r.kind = 2;
    r.prebaked_overlay = 1;
    r.texts[IdentityVisualRecord::kStatus] = u"applied-prebaked";
    r.identity_mesh = identity_mesh;
    r.result_mesh = identity_mesh;
    // The system keeps updating, so every poll queries and the record stays generating.
    host->script->answers = {Testing::IdentityHost::Answer::updating};
    generated = host->make_mesh(u"SK_Generated");
    host->script->meshes = {generated};
    // This first call starts the record. The polls timed later need it in the state checked on the
    // next line.
    mod->update_local_identity_body_generation();
    if (s.local_body_record.kind != 1) std::abort();
    std::array<std::uint8_t, 31> packet{'T', 'R', 'V', 'O', 35, 0, 64, 7, 0, 0, 0, 1};
    packet[23] = 1;  // skin colour on
    packet[29] = 1;  // catalog version
    mod->apply_customization_packet(packet);
    // publication_seconds fetches this record with at(7), which throws if it is absent, so a
    // rejected packet stops the run here.
    if (mod->identity.customization_registry->records.count(7) == 0) std::abort();
  }
};

// 64 remote players, each with a proxy and its own context.
struct RemotePlayers {
  // Held by pointer so that each context keeps its address while the vector grows; the mod is
  // handed raw pointers to them.
  std::vector<std::unique_ptr<PlayerContext>> contexts;
  explicit RemotePlayers(Fixture& f) {
    for (int i = 0; i < kRecords; ++i) {
      auto c = std::make_unique<PlayerContext>();
      // Ids run from 100 to 163, clear of the local player's 7.
      c->identity.playerId = 100 + static_cast<std::uint32_t>(i);
      c->proxy.remoteProxy = f.host->make_pawn(f.host->make_mesh(u"SK_Proxy"), nullptr, nullptr).actor;
      c->appearance.remoteKnown = 1;
      c->appearance.remoteArmorCatalogIndex = 0;
      contexts.push_back(std::move(c));
    }
  }
  // Runs the step once per player with that player's context selected, since the mod's remote
  // updates take no argument and work on the selection. The selection is cleared afterwards, so no
  // later call works on the last player by accident.
  template <typename Step>
  void each(Fixture& f, Step step) {
    for (auto& c : contexts) {
      f.mod->core.selected_context = c.get();
      step(*c);
    }
    f.mod->core.selected_context = nullptr;
  }
};

// Never freed: the engine's statics may be gone before a static fixture's destructor would run.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

double poll_seconds() {
  Fixture& f = fixture();
  IdentityVisualRecord& r = f.mod->identity.local_body_record;
  return Bench::best_seconds(
      [&] {
        for (int i = 0; i < kRecords; ++i) {
          // Makes the poll due again. The clock does not move between calls, so a due time set
          // ahead by the previous poll would never be reached.
          r.next_poll_ms = 0;
          f.mod->update_local_identity_body_generation();
        }
      },
      5, 50);
}

double bare_poll_seconds() {
  Fixture& f = fixture();
  UObject* system = f.host->system;
  // Taken from the record the polls work on, so both sides query the same instance.
  UObject* instance = f.mod->identity.local_body_record.instance;
  // Both functions are looked up before the timing, which leaves only the ProcessEvent calls in
  // the bare figure.
  UFunction* updating = system->GetClassPrivate()->FindFunctionInChain(FName(u"IsUpdating"));
  UFunction* mesh = instance->GetClassPrivate()->FindFunctionInChain(FName(u"GetSkeletalMesh"));
  // ProcessEvent reads and writes this struct as the function's raw parameter block, so its fields
  // must keep the order and types of the engine function's parameters, with the return value last.
  struct {
    UObject* instance;
    bool ret;
  } a{};
  // The same rule holds here: the pointer's alignment puts the return value at offset 8 on a
  // 64-bit build, after four bytes of padding.
  struct {
    int32 index;
    UObject* ret;
  } b{};
  return Bench::best_seconds(
      [&] {
        for (int i = 0; i < kRecords; ++i) {
          a.instance = instance;
          system->ProcessEvent(updating, &a);
          b.index = 0;
          instance->ProcessEvent(mesh, &b);
          benchmark::DoNotOptimize(b.ret);
        }
      },
      5, 50);
}

double publication_seconds() {
  Fixture& f = fixture();
  CustomizationRecord& r = f.mod->identity.customization_registry->records.at(7);
  return Bench::best_seconds(
      [&] {
        // All three flags are set before each call, so every timed call starts from the same
        // pending check, whatever the previous one left behind.
        r.publication_pending = 1;
        r.publication.publication_needed = 1;
        r.publication.check_now = 1;
        f.mod->update_local_identity_body_publication();
      },
      5, 2000);
}

double bare_publication_seconds() {
  Fixture& f = fixture();
  // The class is found once outside the timed lambda; the component query, name match and mesh
  // read are repeated in every call.
  auto* cls = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.SkeletalMeshComponent");
  return Bench::best_seconds(
      [&] {
        TArray<UActorComponent*> components = f.pawn.actor->K2_GetComponentsByClass(cls);
        for (UActorComponent* c : components) {
          // The full name carries the class and the outer path as well as the object's own name,
          // so this is a substring test and not a comparison.
          if (c->GetFullName().find(u"CharacterMesh0") == std::u16string::npos) continue;
          UObject* mesh = *c->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
          benchmark::DoNotOptimize(to_weak_object_handle(mesh));
        }
      },
      5, 2000);
}

// One set serves both delivered_remote_seconds and bare_liveness_seconds, so the updates and the
// bare checks walk the same contexts and proxies. The argument matters only on the first call.
RemotePlayers* delivered_players(Fixture& f) {
  static RemotePlayers* players = new RemotePlayers(f);
  return players;
}

// Delivered looks: applied, not dirty, a default head already native.
double delivered_remote_seconds() {
  Fixture& f = fixture();
  RemotePlayers* players = delivered_players(f);
  // An untimed pass that brings each player to the delivered state: the head update must reach its
  // final stage here, or the timed loop would include the work of getting there.
  players->each(f, [&](PlayerContext& c) {
    c.appearance.dirty = 0;
    f.mod->update_remote_identity_head_visual();
    if (c.identity_head.stage != u"native-mutable-head") std::abort();
  });
  // Must come after the set-up pass, whose calls would otherwise trip the check that follows the
  // timing.
  f.materials->recorder.clear();
  const double seconds = Bench::best_seconds(
      [&] {
        players->each(f, [&](PlayerContext&) {
          f.mod->update_remote_armor_mesh_generation();
          f.mod->update_remote_appearance_visual();
          f.mod->update_remote_identity_head_visual();
        });
      },
      5, 200);
  if (!f.materials->recorder.records().empty()) std::abort();  // a delivered look makes no engine call
  return seconds;
}

// The least any per-player step does: select the context and check its proxy.
double bare_liveness_seconds() {
  Fixture& f = fixture();
  RemotePlayers* players = delivered_players(f);
  return Bench::best_seconds(
      [&] { players->each(f, [&](PlayerContext& c) { benchmark::DoNotOptimize(is_live_object(c.proxy.remoteProxy)); }); },
      5, 200);
}

double empty_engine_tick_seconds() {
  // A step of 0.016 s corresponds to 62.5 frames per second.
  return Bench::best_seconds([] { StandIn::Tick(0.016F); }, 5, 2000);
}

// Generating records: the system keeps updating, so each poll queries and reads nothing more.
double remote_poll_seconds() {
  Fixture& f = fixture();
  // Kept apart from the delivered set, because these contexts are marked dirty and left
  // generating, which would break the no-engine-call check made there.
  static RemotePlayers* players = new RemotePlayers(f);
  players->each(f, [&](PlayerContext& c) {
    c.appearance.dirty = 1;
    f.mod->update_remote_armor_mesh_generation();
    if (c.appearance_slots.slots[0].kind != 1) {
      // The status text is printed before the abort, as it is the quickest hint at why generation
      // did not start.
      std::fprintf(stderr, "remote record not generating: %s\n",
                   std::string(c.remote_identity.remoteMutableStatus.begin(), c.remote_identity.remoteMutableStatus.end()).c_str());
      std::abort();
    }
  });
  return Bench::best_seconds(
      [&] {
        players->each(f, [&](PlayerContext& c) {
          // Two due times gate a remote poll, one on the player and one on the slot. Both are
          // zeroed, as the clock stands still and a gate left ahead would turn the call into an
          // early return.
          c.remote_identity.nextSystemQueryMs = 0;
          c.appearance_slots.slots[0].next_poll_ms = 0;
          f.mod->update_remote_armor_mesh_generation();
        });
      },
      5, 50);
}

// Times a single poll per iteration, whereas poll_seconds reports the total for 64.
void BM_PollGeneratingRecord(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.mod->identity.local_body_record.next_poll_ms = 0;
    f.mod->update_local_identity_body_generation();
  }
}
BENCHMARK(BM_PollGeneratingRecord);

}  // namespace

int main(int argc, char** argv) {
  return Bench::run_then_report(argc, argv, [] {
    const double poll = poll_seconds();
    const double bare = bare_poll_seconds();
    // The times are totals for all 64 records: 128.0 us printed means 2 us per poll.
    std::printf("%d polls of a generating body record: %.1f us; %d bare IsUpdating + GetSkeletalMesh: %.1f us; "
                "ratio %.1f\n",
                kRecords, poll * 1e6, kRecords, bare * 1e6, poll / bare);
    const double remote_poll = remote_poll_seconds();
    // The bare figure from the local case is reused, so both ratios have the same reference.
    std::printf("%d remote generating records polled: %.1f us; %d bare IsUpdating + GetSkeletalMesh: %.1f us; "
                "ratio %.1f\n",
                kRecords, remote_poll * 1e6, kRecords, bare * 1e6, remote_poll / bare);
    const double delivered = delivered_remote_seconds();
    const double engine = empty_engine_tick_seconds();
    const double liveness = bare_liveness_seconds();
    // The first figure covers 192 updates, three per player, against one liveness check per
    // player. A ratio of 6.0 therefore means that an update costs about two checks on average.
    std::printf("three remote identity updates for %d players with delivered looks: %.2f us; empty engine tick: "
                "%.3f us (ratio %.0f); %d bare proxy liveness checks: %.2f us (ratio %.1f)\n",
                kRecords, delivered * 1e6, engine * 1e6, delivered / engine, kRecords, liveness * 1e6,
                delivered / liveness);
    const double check = publication_seconds();
    const double reads = bare_publication_seconds();
    std::printf("local body publication check: %.2f us; its CharacterMesh0 lookup and mesh read bare: %.2f us; "
                "ratio %.1f\n",
                check * 1e6, reads * 1e6, check / reads);
  });
}
