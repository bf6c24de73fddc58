// The visibility audit of a remote proxy's components, kept as JSON text for the
// multiplayer debug file.
#pragma once

#include "platform/ue4ss/unreal.h"

namespace Brask {

class KvoNativeMod;

// Enforces the visibility settings of the proxy's components and leaves a JSON
// summary of before and after in the current player context.
void audit_proxy_visibility_json(KvoNativeMod& mod, RC::Unreal::AActor* proxy);

}  // namespace Brask
