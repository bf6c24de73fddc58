// Cost of the customization on the stand-in engine: one apply (skin colour and
// tattoo preset, after a new revision, so the previous slots are given back
// first) on a character with 25 material slots, against the reflected calls
// that apply makes, recorded once and replayed bare (each ProcessEvent with
// its recorded parameters: the budget is 5x), and against 25 bare
// GetMaterial + SetMaterial pairs; and retiring every owner of 64 players with
// both roles owned, against the same number of bare SetMaterial calls (and
// beside the bare read, write and read each slot's restore needs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/win32/process.h"
#include "testing/host/materials/materials_host.h"

namespace {

using namespace RC::Unreal;
using namespace Brask;

// Twenty-five keeps the slot names well formed: the constructor appends the letter 'A' + i, which
// runs from A to Y, and i % 5 gives each of the five regions five slots.
constexpr int kSlots = 25;
// Each player index owns one component and one character. The retirement uses player ids 100 to
// 163 on indices 0 to 63, while the single applies use players 1 and 2 on indices 0 and 1 of the
// same arrays.
constexpr int kPlayers = 64;

// All measurements share this one world, so slots taken by one are still there for the next. The
// host is declared before the mod, so the mod is destroyed first, while the engine objects it may
// point at still exist.
struct Fixture {
  std::unique_ptr<Testing::MaterialsHost> host;
  std::unique_ptr<KvoNativeMod> mod;
  std::vector<UObject*> components;
  std::vector<AActor*> characters;
  std::vector<UObject*> skins;
  // One counter serves all players and only grows, so a packet always carries a higher revision
  // than the packets before it, whichever player it names.
  std::uint32_t revision = 0;

  Fixture() {
    Version::Major = 5;
    Version::Minor = 4;
    StandIn::Reset();
    reset_script_class_cache();
    reset_engine_call_caches();
    host = std::make_unique<Testing::MaterialsHost>();
    host->add_tattoo_textures();
    SubObjectFactories f;
    f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
    f.camera_rig = [] { return std::make_unique<CameraRig>(); };
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    // The thread that first calls fixture() builds the mod and is recorded as its game thread, so
    // the measurements belong on that same thread.
    mod->core.game_thread_id = Platform::current_thread_id();
    std::vector<std::pair<std::u16string, UObject*>> slots;
    const char16_t* regions[] = {u"Torso", u"Head", u"Legs", u"Cloth", u"Eyes"};
    for (int i = 0; i < kSlots; ++i) {
      // The region cycles while the letter advances: i = 0 gives Torso_A, i = 6 gives Head_G and i
      // = 24 gives Eyes_Y, so no two slots share a name.
      const std::u16string name = std::u16string(regions[i % 5]) + u"_" + static_cast<char16_t>(u'A' + i);
      UObject* m = host->make_material((u"MI_" + name).c_str(), host->skin_master);
      host->add_static_switch(m, true, true);
      skins.push_back(m);
      slots.emplace_back(name, m);
    }
    host->store->vectors[host->skin_master][u"Change Diffuse color"] = {1, 1, 1, 1};
    UObject* mesh = host->make_mesh(u"SK_Bench", slots);
    for (int p = 0; p < kPlayers; ++p) {
      AActor* owner = nullptr;
      // make_component hands the owner back through its second argument. The two pushes stay
      // together so that one index names a component and its own character in apply().
      components.push_back(host->make_component(mesh, &owner));
      characters.push_back(owner);
    }
  }
  // Builds the 31-byte packet in place: player at 7, revision at 11, flags at 23, three bytes from
  // 24, preset at 27 and catalog at 29, the rest zero. The multi-byte fields start at odd offsets,
  // so they are copied with memcpy and not written through a cast pointer.
  void packet(std::uint32_t player, std::uint8_t flags, std::uint16_t preset) {
    std::array<std::uint8_t, 31> p{'T', 'R', 'V', 'O', 35, 0, 64};
    ++revision;
    std::memcpy(p.data() + 7, &player, 4);
    std::memcpy(p.data() + 11, &revision, 4);
    p[23] = flags;
    p[24] = 120;
    p[25] = 90;
    p[26] = 60;
    std::memcpy(p.data() + 27, &preset, 2);
    const std::uint16_t catalog = 1;
    std::memcpy(p.data() + 29, &catalog, 2);
    mod->apply_customization_packet(p);
  }
  // Needs an earlier packet() for the same player: records.at throws when the player has no
  // record. A role other than kRoleBody selects the head part, and index picks the character and
  // its component independently of the player id.
  bool apply(std::uint32_t player, int index, std::uint8_t role) {
    CustomizationRegistry& r = *mod->identity.customization_registry;
    CustomizationRecord& rec = r.records.at(player);
    return mod->apply_customization_materials(r, rec, role == kRoleBody ? rec.body_part : rec.head_part,
                                              characters[static_cast<std::size_t>(index)],
                                              components[static_cast<std::size_t>(index)], role);
  }
};

Fixture& fixture() {
  // Built on first use, by whichever benchmark or report step runs first, so the setup must be
  // triggered before a timed section; each caller fetches the reference outside its lambda.
  static Fixture f;
  return f;
}

// One reflected SetMaterial, parameters filled by hand: the bare cost.
void bare_set_material(UObject* component, UFunction* set, int slot, UObject* material) {
  // The block mirrors the function's parameters: a 4-byte slot index at 0, padding, then the
  // 8-byte pointer at 8, where its alignment puts it. The remaining bytes stay zero.
  alignas(16) std::uint8_t block[64] = {};
  std::memcpy(block, &slot, 4);
  std::memcpy(block + 8, &material, 8);
  component->ProcessEvent(set, block);
}

double apply_seconds() {
  Fixture& f = fixture();
  return Bench::best_seconds(
      [&] {
        // The packet is inside the timed lambda, so its handling counts towards the apply. A
        // failed apply aborts, since an early return would otherwise pass for a fast result.
        f.packet(1, 3, 2);
        if (!f.apply(1, 0, kRoleBody)) std::abort();
      },
      5, 40);
}

double bare_pairs_seconds() {
  Fixture& f = fixture();
  UObject* c = f.components[0];
  // Both functions are looked up once, outside the timed lambda, so the pairs measure the calls
  // alone.
  UFunction* get = c->GetClassPrivate()->FindFunctionInChain(FName(u"GetMaterial"));
  UFunction* set = c->GetClassPrivate()->FindFunctionInChain(FName(u"SetMaterial"));
  return Bench::best_seconds(
      [&] {
        for (int i = 0; i < kSlots; ++i) {
          // A fresh zeroed block for each slot, because GetMaterial writes its return value into
          // the same block that carries the index.
          alignas(16) std::uint8_t gb[64] = {};
          std::memcpy(gb, &i, 4);
          c->ProcessEvent(get, gb);
          bare_set_material(c, set, i, f.skins[static_cast<std::size_t>(i)]);
        }
      },
      5, 40);
}

// Every ProcessEvent while recording: its target, function and parameters on the way in.
struct RecordedCall {
  // Raw pointers, not owned: a recorded call can be replayed only while its target and function
  // are alive.
  UObject* context;
  UFunction* function;
  // A copy, because the caller's block may be gone after the call and the call itself may
  // overwrite it with results.
  std::vector<std::uint8_t> params;
};
// The hook stays registered once installed, so this flag confines the recording to the single
// apply between its two assignments.
bool g_recording = false;
std::vector<RecordedCall> g_calls;

void record_engine_calls() {
  // The static initializer runs once however often this is called; a second registration would
  // record each call twice.
  static const bool registered = [] {
    Hook::RegisterProcessEventPreCallback([](UObject* context, UFunction* function, void* params) {
      if (!g_recording) return;
      const auto size = static_cast<std::size_t>(function->GetParmsSize());
      const auto* bytes = static_cast<const std::uint8_t*>(params);
      // A call without a parameter block is stored as zeros of the declared size, so the replay
      // still hands over a full block.
      g_calls.push_back({context, function, bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + size)
                                                             : std::vector<std::uint8_t>(size, 0)});
    });
    return true;
  }();
  (void)registered;
}

// The same apply on its own character (player 2, component 1), recorded, then
// its calls replayed bare.
double replayed_calls_seconds(double& apply, std::size_t& calls) {
  Fixture& f = fixture();
  record_engine_calls();
  // An untimed apply first, so that player 2 already holds slots and both the timed and the
  // recorded applies include giving them back.
  f.packet(2, 3, 2);
  if (!f.apply(2, 1, kRoleBody)) std::abort();
  apply = Bench::best_seconds(
      [&] {
        f.packet(2, 3, 2);
        if (!f.apply(2, 1, kRoleBody)) std::abort();
      },
      5, 40);
  // Sent before recording starts, so the list holds the calls of the apply and none from handling
  // the packet.
  f.packet(2, 3, 2);
  g_calls.clear();
  g_recording = true;
  if (!f.apply(2, 1, kRoleBody)) std::abort();
  g_recording = false;
  calls = g_calls.size();
  std::vector<std::uint8_t> block;
  return Bench::best_seconds(
      [&] {
        for (const RecordedCall& c : g_calls) {
          // Refilled from the recording before each call, so results written by an earlier
          // repetition never become inputs. The vector keeps its capacity, which spares an
          // allocation per call.
          block.assign(c.params.begin(), c.params.end());
          c.context->ProcessEvent(c.function, block.empty() ? nullptr : block.data());
        }
      },
      5, 40);
}

double retire_all_seconds(std::size_t& writes) {
  Fixture& f = fixture();
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Ownership is rebuilt in each round, because the retirement at its end leaves nothing to
    // retire. Only the retirement is timed.
    for (int p = 0; p < kPlayers; ++p) {
      f.packet(static_cast<std::uint32_t>(100 + p), 1, 0);
      f.apply(static_cast<std::uint32_t>(100 + p), p, kRoleBody);
      f.apply(static_cast<std::uint32_t>(100 + p), p, kRoleHead);
    }
    // Counted afresh each round over all records, so slots still held by players 1 and 2 count
    // too. The caller receives the last round's count.
    writes = 0;
    for (const auto& [id, rec] : f.mod->identity.customization_registry->records) {
      writes += rec.body_part.slots.size() + rec.head_part.slots.size();
    }
    const auto start = std::chrono::steady_clock::now();
    f.mod->retire_all_customization_owners(0);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A lease left over would mean that less work was timed than counted, so the run stops.
    if (!f.mod->identity.customization_registry->leases.empty()) std::abort();
  }
  return best;
}

double bare_set_seconds(std::size_t writes) {
  Fixture& f = fixture();
  UObject* c = f.components[0];
  UFunction* set = c->GetClassPrivate()->FindFunctionInChain(FName(u"SetMaterial"));
  return Bench::best_seconds(
      [&] {
        for (std::size_t w = 0; w < writes; ++w) {
          // The writes wrap around one component's slots: w = 24 is slot 24 and w = 25 is slot 0
          // again.
          const int i = static_cast<int>(w % kSlots);
          bare_set_material(c, set, i, f.skins[static_cast<std::size_t>(i)]);
        }
      },
      3, 3);
}

// What giving one owned slot back needs of the engine at least: the read that
// finds the owned instance still installed, the write of the original and the
// read that checks it, bare: the floor under the retirement's ratio.
double bare_restore_calls_seconds(std::size_t writes) {
  Fixture& f = fixture();
  UObject* c = f.components[0];
  UFunction* get = c->GetClassPrivate()->FindFunctionInChain(FName(u"GetMaterial"));
  UFunction* set = c->GetClassPrivate()->FindFunctionInChain(FName(u"SetMaterial"));
  return Bench::best_seconds(
      [&] {
        for (std::size_t w = 0; w < writes; ++w) {
          const int i = static_cast<int>(w % kSlots);
          alignas(16) std::uint8_t before[64] = {};
          std::memcpy(before, &i, 4);
          c->ProcessEvent(get, before);
          bare_set_material(c, set, i, f.skins[static_cast<std::size_t>(i)]);
          alignas(16) std::uint8_t after[64] = {};
          std::memcpy(after, &i, 4);
          c->ProcessEvent(get, after);
        }
      },
      3, 3);
}

void BM_ApplySkinAndTattoo(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.packet(1, 3, 2);
    benchmark::DoNotOptimize(f.apply(1, 0, kRoleBody));
  }
}
BENCHMARK(BM_ApplySkinAndTattoo);

}  // namespace

int main(int argc, char** argv) {
  return Bench::run_then_report(argc, argv, [] {
    const double apply = apply_seconds();
    const double pairs = bare_pairs_seconds();
    std::printf("apply (skin + tattoo preset, %d slots): %.1f us; %d bare GetMaterial+SetMaterial pairs: %.1f us; "
                "ratio %.1f\n",
                kSlots, apply * 1e6, kSlots, pairs * 1e6, apply / pairs);
    double own_apply = 0;
    std::size_t calls = 0;
    const double replayed = replayed_calls_seconds(own_apply, calls);
    std::printf("apply (skin + tattoo preset, %d slots): %.1f us; its %zu material calls replayed bare: %.1f us; "
                "ratio %.2f (budget 5)\n",
                kSlots, own_apply * 1e6, calls, replayed * 1e6, own_apply / replayed);
    // Filled by the retirement, so that call must come before the two bare loops that repeat the
    // same number of slots.
    std::size_t writes = 0;
    const double retire = retire_all_seconds(writes);
    const double bare = bare_set_seconds(writes);
    std::printf("retire_all_customization_owners (%d players, %zu owned slots): %.1f us; %zu bare SetMaterial: "
                "%.1f us; ratio %.1f\n",
                kPlayers, writes, retire * 1e6, writes, bare * 1e6, retire / bare);
    const double restore_calls = bare_restore_calls_seconds(writes);
    std::printf("the same retirement: %zu bare GetMaterial+SetMaterial+GetMaterial (the calls a slot's restore "
                "needs): %.1f us, their ratio to the bare SetMaterial %.2f; retirement beside them %.2f\n",
                writes, restore_calls * 1e6, restore_calls / bare, retire / restore_calls);
  });
}
