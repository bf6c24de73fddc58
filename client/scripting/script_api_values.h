// Small helpers for API results that mix types ("id or false", tables).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/sol/sol.h"

namespace Brask::Client {

// Takes the value on top of the stack as an object and pops it.
inline sol::object pop_object(lua_State* L) {
    sol::object out(L, -1);
    lua_pop(L, 1);
    return out;
}

inline sol::object lua_false(lua_State* L) {
    sol::check_stack(L, 1, "not enough space to push a result");
    lua_pushboolean(L, 0);
    return pop_object(L);
}

inline sol::object lua_number(lua_State* L, double value) {
    sol::check_stack(L, 1, "not enough space to push a result");
    lua_pushnumber(L, value);
    return pop_object(L);
}

// An id or handle that must reach Lua exactly, else the binding layer's error.
inline sol::object lua_exact(lua_State* L, std::uint64_t value) {
    sol::check_stack(L, 1, "not enough space to push a result");
    sol::push_exact_unsigned(L, value);
    return pop_object(L);
}

// Sets t[key] = number on the table at the top of the stack, without metamethods.
inline void raw_set_number(lua_State* L, std::string_view key, double value) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
}

inline void raw_set_boolean(lua_State* L, std::string_view key, bool value) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushboolean(L, value ? 1 : 0);
    lua_rawset(L, -3);
}

// Raises the binding layer's argument type error unless argument `index` is a table.
inline void require_table_arg(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TTABLE) return;
    throw sol::error(sol::format_type_error(index, "table", lua_typename(L, lua_type(L, index)),
                                            "wrong argument type", ""));
}

}  // namespace Brask::Client
