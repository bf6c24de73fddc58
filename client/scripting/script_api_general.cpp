/*
 * Registers logging, time and resource lookups as Lua globals whose closures share ownership of
 * the context. Log calls turn their arguments into one text and a level word, then pass both to
 * the host under the context's resource name. A missing host is tolerated at call time: the
 * functions still exist and simply log nothing.
 */
#include "client/scripting/script_api_general.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "client/scripting/script_api_values.h"

namespace Brask::Client {

// Anything but a finite whole number leaves the default 3: 2.5 fails the floor test and NaN fails
// isfinite, so both give "info". Whole values at or below 1, such as -4, give "error".
const char* debug_level_word(std::optional<double> level) {
    double value = 3;
    if (level && std::isfinite(*level) && std::floor(*level) == *level) value = *level;
    if (value <= 1) return "error";
    if (value == 2) return "warning";
    return "info";
}

std::string print_value_text(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        std::size_t size = 0;
        // The explicit size keeps embedded NUL bytes, which a plain C string copy would cut at.
        const char* text = lua_tolstring(L, index, &size);
        return std::string(text, size);
    }
    case LUA_TNUMBER: {
        char buffer[64];
        // Formats a copy of the number; lua_tolstring here would turn the stack slot itself into a
        // string.
        std::snprintf(buffer, sizeof(buffer), "%.6g", static_cast<double>(lua_tonumber(L, index)));
        return buffer;
    }
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNIL:
    case LUA_TNONE:
        return "nil";
    default:
        return std::string("<") + lua_typename(L, lua_type(L, index)) + ">";
    }
}

void install_log_api(sol::state_view& lua, const ScriptApiContextPtr& context) {
    const ScriptApiContextPtr c = context;
    lua.set_function("outputDebugString", [c](std::string message, std::optional<double> level) {
        if (c->host != nullptr) c->host->log_script_message(c->resource, debug_level_word(level), message);
        return true;
    });
    lua.set_function("print", [c](lua_State* L, sol::variadic_args args) {
        // The line is joined in a Lua buffer, so its size counts against the
        // state's memory limit: printing one large string many times fails with
        // Lua's memory error instead of growing outside the limit.
        sol::check_stack(L, LUA_MINSTACK, "not enough space to build a print line");
        luaL_Buffer buffer;
        luaL_buffinit(L, &buffer);
        for (int i = 0; i < args.size(); ++i) {
            if (i > 0) luaL_addchar(&buffer, '\t');
            const int index = args.stack_index(i);
            // Strings are added from the Lua stack without a C++ copy, so large ones stay under
            // the state's limit. luaL_addvalue consumes the pushed copy. Other values become a
            // short text first.
            if (lua_type(L, index) == LUA_TSTRING) {
                lua_pushvalue(L, index);
                luaL_addvalue(&buffer);
            } else {
                const std::string piece = print_value_text(L, index);
                luaL_addlstring(&buffer, piece.data(), piece.size());
            }
        }
        luaL_pushresult(&buffer);
        std::size_t size = 0;
        const char* joined = lua_tolstring(L, -1, &size);
        // Copied before the pop, since Lua may collect the joined string once it leaves the stack.
        std::string text(joined, size);
        lua_pop(L, 1);
        if (c->host != nullptr) c->host->log_script_message(c->resource, "info", text);
    });
    lua.set_function("getTickCount", [c]() {
        // An unset clock, a non-finite reading and a negative one all yield 0; 1500.75 yields
        // 1500.
        const double ms = c->clock ? c->clock() : 0.0;
        return std::isfinite(ms) && ms > 0 ? std::floor(ms) : 0.0;
    });
}

void install_resource_api(sol::state_view& lua, const ScriptApiContextPtr& context) {
    const ScriptApiContextPtr c = context;
    // Read at call time: a script that reassigns or clears `resource` sees its own value.
    lua.set_function("getThisResource", [](lua_State* L) {
        sol::check_stack(L, 2, "not enough space to read a global");
        lua_pushliteral(L, "resource");
        // The raw read on the globals table skips any __index metamethod a script has set there.
        // The key is replaced by its value, which pop_object then takes off the stack.
        lua_rawget(L, LUA_GLOBALSINDEX);
        return pop_object(L);
    });
    lua.set_function("getResourceName", [c]() { return c->resource; });
}

}  // namespace Brask::Client
