// Conversion between Lua values and JSON text for the scripts' toJSON and
// fromJSON. Both directions are bounded by JsonLimits while they walk, so a
// hostile value or text stops at the first level or entry beyond a limit.
#pragma once

#include <cstddef>
#include <string_view>

#include <lua.hpp>

namespace Brask::Client {

struct JsonLimits {
    std::size_t max_bytes = 1'048'576;  // whole text, and any one string
    int max_depth = 64;                 // the top value is level 0
    std::size_t max_entries = 65'536;   // entries of one conversion, all counted together
};

// Pushes the two results of toJSON for the value at `index`: the text and nil,
// or false and a message. A string that is not UTF-8 raises a Lua error.
int encode_lua_json(lua_State* L, int index, const JsonLimits& limits = {});

// The same results from the two-pass walk that decides which fault of a value
// is reported first. encode_lua_json gives a value to it whenever its single
// pass meets anything unusual; tests compare the two.
int encode_lua_json_checked(lua_State* L, int index, const JsonLimits& limits = {});

// Pushes the two results of fromJSON: the value and nil, or false and a message.
int decode_lua_json(lua_State* L, std::string_view text, const JsonLimits& limits = {});

// The globals themselves (they carry no resource).
int lua_to_json(lua_State* L);
int lua_from_json(lua_State* L);

// Registers toJSON and fromJSON as globals of the state.
void install_json_api(lua_State* L);

}  // namespace Brask::Client
