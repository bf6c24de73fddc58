// Cost of the mod's standard reflection call on the stand-in engine: find the
// function by name, build a zeroed block, write a parameter found by name,
// ProcessEvent, read "ReturnValue". Reference: the same native called directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "platform/ue4ss/stand_in.h"
#include "testing/host/host_builder.h"

namespace {

using namespace RC::Unreal;

// The host function's native body over its parameter block (Count at 0,
// ReturnValue at 4), called both ways.
void add_items_native(UObject* o, void* p) {
  int32_t have, count;
  std::memcpy(&have, o->Bytes() + o->GetPropertyByNameInChain(u"Have")->GetOffset_Internal(), 4);
  std::memcpy(&count, p, 4);
  int32_t r = have + count;
  std::memcpy(static_cast<uint8_t*>(p) + 4, &r, 4);
}

struct Fixture {
  UObject* target = nullptr;
  Fixture() {
    StandIn::Reset();
    UClass* cls = Brask::Testing::ClassBuilder(u"/Script/Kvo", u"Inventory")
                      .prop<FIntProperty>(u"Have")
                      .function(u"AddItems",
                                Brask::Testing::FunctionSpec().param<FIntProperty>(u"Count").ret<FIntProperty>(),
                                nullptr);
    UFunction* f = cls->FindFunction(FName(u"AddItems"));
    f->SetNativeFunc(add_items_native);
    target = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Bench"), u"Inv");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DirectCall(benchmark::State& state) {
  UObject* target = fixture().target;
  int32_t sum = 0;
  for (auto _ : state) {
    alignas(8) uint8_t block[8] = {};
    int32_t three = 3;
    std::memcpy(block, &three, 4);
    benchmark::DoNotOptimize(target);
    add_items_native(target, block);
    int32_t r;
    std::memcpy(&r, block + 4, 4);
    sum += r;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DirectCall);

void BM_ReflectionCallByName(benchmark::State& state) {
  UObject* target = fixture().target;
  int32_t sum = 0;
  for (auto _ : state) {
    UFunction* f = target->GetFunctionByNameInChain(u"AddItems");
    uint16_t size = f->GetParmsSize();
    auto block = std::make_unique<uint8_t[]>(size);
    std::memset(block.get(), 0, size);
    FProperty* count = f->GetPropertyByNameInChain(u"Count");
    int32_t three = 3;
    std::memcpy(block.get() + count->GetOffset_Internal(), &three, 4);
    target->ProcessEvent(f, block.get());
    FProperty* ret = f->GetPropertyByNameInChain(u"ReturnValue");
    int32_t r;
    std::memcpy(&r, block.get() + ret->GetOffset_Internal(), 4);
    sum += r;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReflectionCallByName);

}  // namespace

// Prints each benchmark with its ratio against the direct call of the same run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    double reference_ns = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        double ns = r.GetAdjustedRealTime();
        if (r.benchmark_name() == "BM_DirectCall") reference_ns = ns;
        else if (reference_ns > 0)
          GetOutputStream() << "  " << r.benchmark_name() << ": " << ns << " ns per call, " << ns / reference_ns
                            << "x the direct call\n";
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
