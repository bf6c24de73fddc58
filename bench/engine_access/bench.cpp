// Cost of the engine access layer on the stand-in engine: the standard call
// of call_montage_stop and invoke_object_return, each against a bare
// ProcessEvent of the same UFunction on the same target (budget 1.5x), and
// is_live_object and check_weak_object_handle against the same checks
// unguarded, all in the same run, with the heap allocations per call, which
// must stay at zero: the parameter block lives on the stack.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bench/bench_support.h"
#include "native/engine/engine_calls.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "testing/alloc_counter/alloc_counter.h"
#include "testing/host/engine/engine_host.h"

namespace {

using namespace RC::Unreal;

struct Fixture {
  std::unique_ptr<Brask::Testing::EngineHost> host;
  UObject* anim = nullptr;
  UObject* montage = nullptr;
  UObject* holder = nullptr;
  UObject* result = nullptr;
  UFunction* stop = nullptr;
  UFunction* get = nullptr;
  Brask::WeakObjectHandle handle = 0;
  Fixture() {
    StandIn::Reset();
    host = std::make_unique<Brask::Testing::EngineHost>();
    anim = host->make(host->anim_instance, u"Anim");
    montage = host->make_asset(host->anim_montage, u"/Game/Anim/AM_A.AM_A");
    result = host->make(host->skeletal_mesh, u"Result");
    UObject* r = result;
    UClass* holder_class = Brask::Testing::ClassBuilder(u"/Script/Kvo", u"Holder")
                               .function(u"GetInventory", Brask::Testing::FunctionSpec().ret_object(nullptr),
                                         [r](Brask::Testing::Call& c) { c.ret(r); });
    holder = host->make(holder_class, u"Holder");
    stop = anim->GetFunctionByNameInChain(u"Montage_Stop");
    get = holder->GetFunctionByNameInChain(u"GetInventory");
    // The recorder's bookkeeping is host work, not the layer's: measure bare natives.
    stop->SetNativeFunc([](UObject*, void*) {});
    get->SetNativeFunc([r](UObject*, void* p) { std::memcpy(p, &r, 8); });
    FUObjectArray::AllocateSerialNumber(anim->GetInternalIndex());
    handle = Brask::to_weak_object_handle(anim);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The same checks without the fault guard.
bool direct_live(const UObject* o) {
  if (o == nullptr) return false;
  FUObjectItem* item = o->GetObjectItem();
  if (item == nullptr || item->GetUObject() != o || !item->IsValid(false)) return false;
  return !o->HasAnyFlags(RF_BeginDestroyed) && !o->HasAnyFlags(RF_FinishDestroyed);
}

UObject* direct_check(Brask::WeakObjectHandle h) {
  FUObjectItem* item = FUObjectArray::IndexToObject(static_cast<int32>(Brask::weak_handle_slot(h) - 1));
  if (item == nullptr || item->GetSerialNumber() != Brask::weak_handle_serial(h)) return nullptr;
  UObject* o = item->GetUObject();
  return direct_live(o) && !o->HasAnyFlags(RF_MirroredGarbage) ? o : nullptr;
}

// What the wrapper must add to: the engine call itself, its function and
// parameter offsets known.
void bare_montage_stop(Fixture& f) {
  static const int32 blend_at = f.stop->GetPropertyByName(u"InBlendOutTime")->GetOffset_Internal();
  static const int32 montage_at = f.stop->GetPropertyByName(u"Montage")->GetOffset_Internal();
  alignas(8) uint8_t block[64] = {};
  const float blend = 0.25f;
  std::memcpy(block + blend_at, &blend, 4);
  std::memcpy(block + montage_at, &f.montage, 8);
  f.anim->ProcessEvent(f.stop, block);
  benchmark::DoNotOptimize(block);
}

void bare_object_return(Fixture& f) {
  alignas(8) uint8_t block[8] = {};
  f.holder->ProcessEvent(f.get, block);
  benchmark::DoNotOptimize(block);
}

void BM_BareProcessEventMontageStop(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) bare_montage_stop(f);
}
BENCHMARK(BM_BareProcessEventMontageStop);

void BM_CallMontageStop(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(Brask::call_montage_stop(f.anim, f.montage, 0.25f));
}
BENCHMARK(BM_CallMontageStop);

void BM_BareProcessEventObjectReturn(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) bare_object_return(f);
}
BENCHMARK(BM_BareProcessEventObjectReturn);

void BM_InvokeObjectReturn(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(Brask::invoke_object_return(f.holder, u"GetInventory"));
}
BENCHMARK(BM_InvokeObjectReturn);

void BM_DirectLive(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(direct_live(f.anim));
}
BENCHMARK(BM_DirectLive);

void BM_IsLiveObject(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(Brask::is_live_object(f.anim));
}
BENCHMARK(BM_IsLiveObject);

void BM_DirectHandleCheck(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(direct_check(f.handle));
}
BENCHMARK(BM_DirectHandleCheck);

void BM_CheckWeakObjectHandle(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    UObject* out = nullptr;
    benchmark::DoNotOptimize(Brask::check_weak_object_handle(f.handle, out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CheckWeakObjectHandle);

template <typename F>
double allocations_per_call(F&& f) {
  constexpr int kCalls = 1000;
  f();  // first-use initialisation is not per call
  const std::size_t before = Brask::Testing::process_allocations();
  for (int i = 0; i < kCalls; ++i) f();
  return static_cast<double>(Brask::Testing::process_allocations() - before) / kCalls;
}

}  // namespace

// Prints each layer call with its ratio against the bare call of the same
// run (the benchmark registered just before it), and its allocations.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double reference_ns = 0;
    std::string reference;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        const double ns = r.GetAdjustedRealTime();
        const std::string& name = r.benchmark_name();
        if (name.rfind("BM_Direct", 0) == 0 || name.rfind("BM_Bare", 0) == 0) {
          reference_ns = ns;
          reference = name;
        } else if (reference_ns > 0) {
          const bool budgeted = name == "BM_CallMontageStop" || name == "BM_InvokeObjectReturn";
          GetOutputStream() << "  " << name << ": " << ns << " ns per call, " << ns / reference_ns << "x "
                            << reference << (budgeted ? " (budget 1.5x)" : "") << "\n";
        }
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Fixture& f = fixture();
  // The budgets again, the wrapper and its bare call timed in alternating
  // rounds, so a busy machine slows both alike.
  auto interleaved = [](const char* what, auto&& bare, auto&& wrapped) {
    double bare_s = 1e9, wrapped_s = 1e9;
    for (int round = 0; round < 15; ++round) {
      bare_s = std::min(bare_s, Brask::Bench::best_seconds(bare, 1, 20000));
      wrapped_s = std::min(wrapped_s, Brask::Bench::best_seconds(wrapped, 1, 20000));
    }
    std::printf("%s: %.1f ns, bare ProcessEvent %.1f ns: %.2fx (budget 1.5x)\n", what, wrapped_s * 1e9, bare_s * 1e9,
                wrapped_s / bare_s);
  };
  interleaved(
      "call_montage_stop", [&] { bare_montage_stop(f); },
      [&] { benchmark::DoNotOptimize(Brask::call_montage_stop(f.anim, f.montage, 0.25f)); });
  interleaved(
      "invoke_object_return", [&] { bare_object_return(f); },
      [&] { benchmark::DoNotOptimize(Brask::invoke_object_return(f.holder, u"GetInventory")); });
  std::printf("allocations per call: call_montage_stop %.2f, invoke_object_return %.2f, is_live_object %.2f, "
              "check_weak_object_handle %.2f\n",
              allocations_per_call([&] { Brask::call_montage_stop(f.anim, f.montage, 0.25f); }),
              allocations_per_call([&] { Brask::invoke_object_return(f.holder, u"GetInventory"); }),
              allocations_per_call([&] { Brask::is_live_object(f.anim); }), allocations_per_call([&] {
                UObject* out = nullptr;
                Brask::check_weak_object_handle(f.handle, out);
              }));
  return 0;
}
