// Cost of the local identity's per-tick work on the stand-in engine: a poll of
// the generating body record (the system's update query and the generated
// mesh read, with the settle bookkeeping), 64 times, against 64 bare
// IsUpdating + GetSkeletalMesh pairs; and the body publication's check of
// CharacterMesh0 (component lookup, mesh read, weak handle, stability window)
// against the same lookup and read done bare.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
    mod->update_local_identity_body_generation();
    if (s.local_body_record.kind != 1) std::abort();
    std::array<std::uint8_t, 31> packet{'T', 'R', 'V', 'O', 35, 0, 64, 7, 0, 0, 0, 1};
    packet[23] = 1;  // skin colour on
    packet[29] = 1;  // catalog version
    mod->apply_customization_packet(packet);
    if (mod->identity.customization_registry->records.count(7) == 0) std::abort();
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
          r.next_poll_ms = 0;
          f.mod->update_local_identity_body_generation();
        }
      },
      5, 50);
}

double bare_poll_seconds() {
  Fixture& f = fixture();
  UObject* system = f.host->system;
  UObject* instance = f.mod->identity.local_body_record.instance;
  UFunction* updating = system->GetClassPrivate()->FindFunctionInChain(FName(u"IsUpdating"));
  UFunction* mesh = instance->GetClassPrivate()->FindFunctionInChain(FName(u"GetSkeletalMesh"));
  struct {
    UObject* instance;
    bool ret;
  } a{};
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
        r.publication_pending = 1;
        r.publication.publication_needed = 1;
        r.publication.check_now = 1;
        f.mod->update_local_identity_body_publication();
      },
      5, 2000);
}

double bare_publication_seconds() {
  Fixture& f = fixture();
  auto* cls = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/Engine.SkeletalMeshComponent");
  return Bench::best_seconds(
      [&] {
        TArray<UActorComponent*> components = f.pawn.actor->K2_GetComponentsByClass(cls);
        for (UActorComponent* c : components) {
          if (c->GetFullName().find(u"CharacterMesh0") == std::u16string::npos) continue;
          UObject* mesh = *c->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
          benchmark::DoNotOptimize(to_weak_object_handle(mesh));
        }
      },
      5, 2000);
}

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
    std::printf("%d polls of a generating body record: %.1f us; %d bare IsUpdating + GetSkeletalMesh: %.1f us; "
                "ratio %.1f\n",
                kRecords, poll * 1e6, kRecords, bare * 1e6, poll / bare);
    const double check = publication_seconds();
    const double reads = bare_publication_seconds();
    std::printf("local body publication check: %.2f us; its CharacterMesh0 lookup and mesh read bare: %.2f us; "
                "ratio %.1f\n",
                check * 1e6, reads * 1e6, check / reads);
  });
}
