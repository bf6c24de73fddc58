// The general functions of the script API: logging, the tick count and the
// resource functions.
#pragma once

#include <string>

#include "client/scripting/script_api_context.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

// The level word of outputDebugString for an optional whole level (default 3).
const char* debug_level_word(std::optional<double> level);

// One print argument as text: strings as they are, numbers in "%.6g" form,
// booleans, nil, and other values as their type name in angle brackets.
std::string print_value_text(lua_State* L, int index);

// outputDebugString, print and getTickCount.
void install_log_api(sol::state_view& lua, const ScriptApiContextPtr& context);
// getThisResource and getResourceName.
void install_resource_api(sol::state_view& lua, const ScriptApiContextPtr& context);

}  // namespace Brask::Client
