#include "client/scripting/event_argument_lua.h"

#include <cmath>

namespace Brask::Client {

std::optional<Net::EventArgument> lua_value_to_event_argument(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return Net::EventArgument{std::monostate{}};
    case LUA_TBOOLEAN:
        return Net::EventArgument{lua_toboolean(L, index) != 0};
    case LUA_TNUMBER: {
        const double number = lua_tonumber(L, index);
        if (!std::isfinite(number)) return std::nullopt;
        if (std::floor(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return Net::EventArgument{static_cast<std::int64_t>(number)};
        }
        return Net::EventArgument{number};
    }
    case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        if (size > Net::kMaxEventStringBytes) return std::nullopt;
        return Net::EventArgument{std::string(text, size)};
    }
    default:
        return std::nullopt;
    }
}

void push_event_argument(lua_State* L, const Net::EventArgument& argument) {
    sol::check_stack(L, 1, "not enough space to push an event argument");
    if (std::holds_alternative<std::monostate>(argument)) {
        lua_pushnil(L);
    } else if (const bool* b = std::get_if<bool>(&argument)) {
        lua_pushboolean(L, *b ? 1 : 0);
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&argument)) {
        sol::push_exact_signed(L, *i);
    } else if (const double* d = std::get_if<double>(&argument)) {
        lua_pushnumber(L, *d);
    } else {
        const std::string& s = std::get<std::string>(argument);
        lua_pushlstring(L, s.data(), s.size());
    }
}

std::vector<sol::object> event_arguments_to_lua(lua_State* L, std::span<const Net::EventArgument> arguments) {
    std::vector<sol::object> values;
    values.reserve(arguments.size());
    for (const auto& argument : arguments) {
        push_event_argument(L, argument);
        values.emplace_back(L, -1);
        lua_pop(L, 1);
    }
    return values;
}

}  // namespace Brask::Client
