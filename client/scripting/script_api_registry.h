// Registers every global of the client script API into one instance's state,
// in a fixed order. Each registration is a plain assignment to the globals, so
// the API's print replaces Lua's own and a script may overwrite any of them in
// its own state.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "client/scripting/script_api_context.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

// The event and timer functions, which the runtime core registers itself.
using ScriptEventApiInstaller = std::function<void(sol::state_view&)>;

// The 45 API globals (the camera functions count once) and the 30 camera names,
// in registration order.
const std::vector<std::string_view>& script_api_global_names();
const std::vector<std::string_view>& script_camera_global_names();

void install_script_api(sol::state_view& lua, const ScriptApiContextPtr& context,
                        const ScriptEventApiInstaller& install_events_and_timers);

}  // namespace Brask::Client
