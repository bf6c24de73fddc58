// The GUI functions of the script API: thin forwards to the host's document,
// element and chat operations, with the argument conventions of the API.
#pragma once

#include "client/scripting/script_api_context.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

void install_gui_api(sol::state_view& lua, const ScriptApiContextPtr& context);

}  // namespace Brask::Client
