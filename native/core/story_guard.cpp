// The story-region guard's callback. Every ProcessEvent of the engine passes
// here, so the thread test and one engine-name comparison come first and the
// text comparisons run only for the watched calls.
#include "native/core/story_guard.h"

#include <array>
#include <string>

#include "native/core/chapter_screen.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/object_validity.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask::ChapterTriggerGuard {

using RC::Unreal::FName;
using RC::Unreal::UObject;

// The index of a row is shared: EngineNames holds the same row at the same index of traits and
// volumes, and StoryGuardState::rows counts its blocks there. A block of the third row therefore
// counts in rows[2]. A new row needs every array and loop bound of 3 raised with it.
const GuardedRow kGuardedRows[3] = {
    {u"RegionTrait_Story_ChangeToChapter1", u"/Script/Angelscript.RegionTrait_Story_ChangeToChapter1",
     u"RegionVolume_UAID_2CF05D7A93555BBE02_1143888156", u"chapter1-region-action-blocked"},
    {u"RegionTrait_Story_Cinematic_FireMages", u"/Script/Angelscript.RegionTrait_Story_Cinematic_FireMages",
     u"RegionVolume_UAID_047C16E8ECBE0A4A02_1342067407", u"firemages-region-action-blocked"},
    {u"RegionTrait_Story_Quest_OrcEnclaveFight", u"/Script/Angelscript.RegionTrait_Story_Quest_OrcEnclaveFight",
     u"RegionVolume_UAID_2CF05D7A93559C0402_1522977185", u"orc-enclave-fight-action-blocked"},
};

namespace {

// Class default objects and archetypes.
constexpr std::uint32_t kTemplateFlags = 0x30;
// Block lines after the third: at most one per row in this time.
constexpr std::uint64_t kTraceSpacingMs = 5000;
// Compared with the count after it was raised, so blocks 1, 2 and 3 are traced whatever the time.
constexpr std::uint64_t kAlwaysTracedBlocks = 3;

// The short names of kGuardedRows as FName values, which compare without touching text. Entry i of
// traits belongs with entry i of volumes.
struct EngineNames {
  FName function;
  std::array<FName, 3> traits;
  std::array<FName, 3> volumes;
};

// Decides one ProcessEvent call. A false result leaves the call to run; true comes only after the
// original was prevented and the block counted. The tests run from cheap to costly, and each
// object is tested for life before its class, outer or flags are read.
bool cancel(const EngineNames& names, RC::Unreal::TCallbackIterationData<void>& data, UObject* context,
            RC::Unreal::UFunction* function) {
  KvoNativeMod* mod = g_mod.load(std::memory_order_acquire);
  if (mod == nullptr) return false;
  const ChapterScreenState& screen = mod->core.chapter_screen;
  // This line runs on whichever thread raised the event, which is why the id is atomic. The other
  // fields of the screen state are read only after the thread has matched.
  if (Platform::current_thread_id() != screen.game_thread_id.load(std::memory_order_relaxed)) return false;
  if (!screen.world_identity_established) return false;
  if (function == nullptr || function->GetNamePrivate() != names.function) return false;

  // The context is the trait object and its outer is the region volume that holds it, so both
  // names can be checked from this one pointer.
  if (!is_live_object(context) || !is_live_object(function)) return false;
  RC::Unreal::UClass* trait_class = context->GetClassPrivate();
  UObject* volume = context->GetOuterPrivate();
  if (!is_live_object(trait_class) || !is_live_object(volume)) return false;
  // Trait and volume must match in the same row. The second row's trait inside the first row's
  // volume fails at row 0 on the trait and at row 1 on the volume, reaches 3 and is left to run.
  std::size_t row = 0;
  while (row < 3 && !(trait_class->GetNamePrivate() == names.traits[row] &&
                      volume->GetNamePrivate() == names.volumes[row]))
    ++row;
  if (row == 3) return false;
  // The pawn serves only to find the current world. If its stored identity no longer resolves,
  // there is no world to compare with and the call runs.
  UObject* pawn = object_from_identity(screen.world_identity);
  RC::Unreal::UClass* volume_class = volume->GetClassPrivate();
  if (pawn == nullptr || !is_live_object(volume_class)) return false;

  if (context->HasAnyFlags(kTemplateFlags) || volume->HasAnyFlags(kTemplateFlags)) return false;
  // One object pointer (the entering character) and no result.
  if (function->GetReturnValueOffset() != 0xFFFF || function->GetParmsSize() != 8) return false;
  UObject* world = pawn->GetWorld();
  // A volume of the right name in another loaded world is not the guarded one.
  if (world == nullptr || !is_object_in_world(volume, world)) return false;
  if (!screen.guard_active) return false;

  // GetPathName builds text, so it waits until the names, flags, signature and world have all
  // matched. The path also carries the module, which the short name lacks.
  if (volume_class->GetPathName() != kRegionVolumeClassPath) return false;
  const RC::StringType trait_path = trait_class->GetPathName();
  // The short names matched; the module of the trait must match too.
  const GuardedRow* guarded = nullptr;
  // The volume names in the table differ from each other, so only the row found above can pass the
  // second test. The trait's full path then has to equal that row's path.
  for (const GuardedRow& candidate : kGuardedRows) {
    if (trait_path == candidate.trait_class_path && RC::StringViewType(candidate.volume) == kGuardedRows[row].volume) {
      guarded = &candidate;
      break;
    }
  }
  if (guarded == nullptr) return false;

  data.PreventOriginalFunctionCall();
  StoryGuardRowState& counters = mod->core.story_guard.rows[static_cast<std::size_t>(guarded - kGuardedRows)];
  ++counters.blocked_count;
  const std::uint64_t now = Platform::tick_count_ms();
  // Each traced line moves the next time on. With three blocks at time 0 the limit is 5000: a
  // fourth at 0 and a fifth at 4999 are silent, a sixth at 5000 is written with count=6, which
  // shows how many were skipped.
  if (counters.blocked_count <= kAlwaysTracedBlocks || now >= counters.next_log_time) {
    counters.next_log_time = now + kTraceSpacingMs;
    const std::string count = std::to_string(counters.blocked_count);
    ChapterScreenVisual::log_chapter_screen(
        screen, RC::StringType(u"stage=") + guarded->stage + u" count=" + RC::StringType(count.begin(), count.end()));
  }
  return true;
}

}  // namespace

// Hands the result of cancel to its caller. The names are built on the first call, and the
// language runs that initializer once even when several threads arrive together.
bool block_story_region_action(RC::Unreal::TCallbackIterationData<void>& data, UObject* context,
                               RC::Unreal::UFunction* function, void*) {
  static const EngineNames names = [] {
    EngineNames n;
    n.function = FName(kWatchedFunction, RC::Unreal::FNAME_Add);
    for (std::size_t i = 0; i < 3; ++i) {
      n.traits[i] = FName(kGuardedRows[i].trait, RC::Unreal::FNAME_Add);
      n.volumes[i] = FName(kGuardedRows[i].volume, RC::Unreal::FNAME_Add);
    }
    return n;
  }();
  try {
    return cancel(names, data, context, function);
  } catch (...) {
    // Never into the engine; the call runs as it would without the guard.
    return false;
  }
}

// The flag is set after the registration, so an exception on the way leaves the guard open to
// another attempt. A second registration would count every block twice.
void install(StoryGuardState& state) {
  if (state.guard_installed) return;
  // The engine names are built here, once, so the callback only compares them.
  EngineNames names;
  // FNAME_Add creates a name the engine does not know yet, so the comparison also works for a
  // class or volume that loads after this step.
  names.function = FName(kWatchedFunction, RC::Unreal::FNAME_Add);
  for (std::size_t i = 0; i < 3; ++i) {
    names.traits[i] = FName(kGuardedRows[i].trait, RC::Unreal::FNAME_Add);
    names.volumes[i] = FName(kGuardedRows[i].volume, RC::Unreal::FNAME_Add);
  }
  RC::Unreal::Hook::FCallbackOptions options;
  // The callback may prevent the original call, so it is not registered as read-only.
  options.bReadonly = false;
  options.OwnerModName = u"KvoMultiplayerNative";
  options.HookName = u"BlockExactStoryRegionActions";
  RC::Unreal::Hook::RegisterProcessEventPreCallback(
      RC::Unreal::Hook::ProcessEventCallbackWithData(
          [names](RC::Unreal::TCallbackIterationData<void>& data, UObject* context, RC::Unreal::UFunction* function,
                  void*) {
            try {
              (void)cancel(names, data, context, function);
            } catch (...) {
              // Never into the engine; the call runs as it would without the guard.
            }
          }),
      options);
  state.guard_installed = true;
  write_native_debug_log(u"chapter1 region action pre-dispatch guard installed");
  write_native_debug_log(u"firemages region action pre-dispatch guard installed (BUILD93)");
  write_native_debug_log(u"orc enclave fight region action pre-dispatch guard installed (BUILD93)");
}

}  // namespace Brask::ChapterTriggerGuard

namespace Brask {

void KvoNativeMod::install_chapter_trigger_guard() { ChapterTriggerGuard::install(core.story_guard); }

}  // namespace Brask
