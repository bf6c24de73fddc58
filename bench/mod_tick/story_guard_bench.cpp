/*
 * Times one ProcessEvent on an unrelated script object before and after the story guard is
 * installed, then prints both costs, their difference and their ratio. One closure with one
 * parameter block serves both runs, so the guard is what changes between them. The bare run has to
 * come first, because nothing here takes the guard out again. The global mod pointer is swapped
 * for the measurement and put back before printing.
 */
#include "bench/mod_tick/story_guard_bench.h"

#include <cstdio>

#include "bench/bench_support.h"
#include "native/core/chapter_screen.h"
#include "native/core/kvo_native_mod.h"
#include "testing/host/host_builder.h"

namespace Brask::Bench {

using namespace RC::Unreal;

void report_story_guard_cost(KvoNativeMod& mod, AActor* pawn) {
  // An unrelated script function with one object parameter, as most are.
  UClass* cls = Testing::ClassBuilder(u"/Script/KvoBench", u"Unrelated", UObject::StaticClass())
                    .function(u"Touch", Testing::FunctionSpec().object_param(u"Other", UObject::StaticClass()),
                              [](Testing::Call&) {});
  UObject* target = StandIn::NewObject(cls, StandIn::GetPackage(u"/Engine/Transient"), u"Unrelated_0");
  target->GetObjectItem()->SetRootSet();
  UFunction* touch = cls->FindFunction(FName(u"Touch"));
  // Room for the single object parameter, a 64-bit pointer left null.
  alignas(8) unsigned char block[8] = {};
  const auto call = [&] { target->ProcessEvent(touch, block); };

  KvoNativeMod* previous = g_mod.exchange(&mod);
  ChapterScreenVisual::update(mod.core.chapter_screen, pawn, true, mod.core.options.runtime_directory);
  const double bare_s = best_seconds(call, 5, 20000);
  mod.install_chapter_trigger_guard();
  const double guarded_s = best_seconds(call, 5, 20000);
  g_mod.store(previous);
  std::printf("ProcessEvent of an unrelated function: bare %.1f ns, with the story guard %.1f ns (guard %.1f ns, ratio %.2f)\n",
              bare_s * 1e9, guarded_s * 1e9, (guarded_s - bare_s) * 1e9, guarded_s / bare_s);
}

}  // namespace Brask::Bench
