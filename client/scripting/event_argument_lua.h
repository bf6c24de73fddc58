// Conversion between event arguments and Lua values, both ways.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/resource_event.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

// Nil, boolean, whole finite numbers in the 64-bit range as integers, other
// finite numbers as doubles, strings up to the codec's limit; nothing otherwise.
std::optional<Net::EventArgument> lua_value_to_event_argument(lua_State* L, int index);

// Pushes one argument; an integer a double cannot hold exactly throws sol::error
// "integer value will be misrepresented in lua" before anything is pushed.
void push_event_argument(lua_State* L, const Net::EventArgument& argument);

// Registry references to the converted arguments, in order.
std::vector<sol::object> event_arguments_to_lua(lua_State* L, std::span<const Net::EventArgument> arguments);

}  // namespace Brask::Client
