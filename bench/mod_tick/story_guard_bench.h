// The story-region guard's cost per unrelated ProcessEvent, beside a bare one.
#pragma once

namespace Brask {
class KvoNativeMod;
}
namespace RC::Unreal {
class AActor;
}

namespace Brask::Bench {

// Binds the mod's guard to the live local pawn, times an unrelated
// ProcessEvent before and after the guard is installed, and prints both.
void report_story_guard_cost(KvoNativeMod& mod, RC::Unreal::AActor* pawn);

}  // namespace Brask::Bench
