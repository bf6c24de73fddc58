// Host-game content for the mod core's tests: the door step query it hooks (in
// the game's shape and in near misses), the two game-state subsystem classes,
// and the remote melee overlay class as the mod's own asset.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

// Shapes of "/Script/Kvo.DoorInteractiveComponent:GetCurrentStep".
enum class DoorStepShape {
  IntReturn,           // int32 ReturnValue, nothing else (the game's)
  ByteReturn,          // uint8 ReturnValue
  IntReturnWithParam,  // int32 ReturnValue and one int32 parameter
};

struct ModCoreHost {
  // The door component class; GetCurrentStep returns `step`.
  static UClass* add_door_component(DoorStepShape shape, int32 step);
  // "/Script/Kvo.<name>" ("GameTimeSubsystem", "WeatherSubsystem").
  static UClass* add_subsystem_class(const char16_t* name);
  // The overlay animation class, found by its soft path, or made only when the
  // asset registry loads it (then null is returned).
  static UClass* add_overlay_class(bool registry_only);
};

}  // namespace Brask::Testing
