/*
 * Writes a component's animation and tick properties by name, then switches its tick on through an
 * engine function.
 */
#include "native/engine/mesh_anim_settings.h"

#include "native/engine/invoke_wrappers.h"
#include "native/engine/property_access.h"

namespace Brask {

bool apply_mesh_anim_tick_settings(UObject* component, StringViewType label) {
  if (!is_live_object(component)) return false;
  write_bool_property(component, u"bPauseAnims", false);
  write_bool_property(component, u"bNoSkeletonUpdate", false);
  write_bool_property(component, u"bEnableUpdateRateOptimizations", false);
  write_numeric_property(component, u"VisibilityBasedAnimTickOption", 0);
  write_numeric_property(component, u"GlobalAnimRateScale", 1.0);
  write_bool_property(component, u"PrimaryComponentTick.bCanEverTick", true);
  write_bool_property(component, u"PrimaryComponentTick.bStartWithTickEnabled", true);
  // The results of the writes above are not looked at: the caller learns only how this call went,
  // or false for a dead component.
  return invoke_bool_arg_logged(component, u"SetComponentTickEnabled", true, label);
}

}  // namespace Brask
