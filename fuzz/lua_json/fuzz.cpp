// Feeds arbitrary text to fromJSON; whatever decodes is written back with
// toJSON, and a text that toJSON accepts must read back to the same text and
// be exactly what the JSON library itself writes for that document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "client/scripting/lua_json.h"

namespace {

lua_State* state() {
    static lua_State* L = [] {
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        return s;
    }();
    return L;
}

// Runs `f` protected; true with the two results on the stack.
bool call(lua_State* L, lua_CFunction f, std::string_view text) {
    lua_settop(L, 0);
    lua_pushcfunction(L, f);
    lua_pushlstring(L, text.data(), text.size());
    return lua_pcall(L, 1, 2, 0) == 0;
}

int encode_top(lua_State* L) {
    lua_settop(L, 1);
    return Brask::Client::lua_to_json(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lua_State* L = state();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!call(L, &Brask::Client::lua_from_json, text)) std::abort();  // fromJSON never raises
    if (lua_isnil(L, 2)) {
        // Decoded: write it back. Keys cut at NUL stay valid UTF-8, so this never raises.
        lua_settop(L, 1);
        lua_pushcfunction(L, &encode_top);
        lua_insert(L, 1);
        if (lua_pcall(L, 1, 2, 0) != 0) std::abort();
        if (lua_type(L, 1) == LUA_TSTRING) {
            const std::string first = lua_tostring(L, 1);
            if (nlohmann::json::parse(first).dump() != first) std::abort();
            if (!call(L, &Brask::Client::lua_from_json, first) || !lua_isnil(L, 2)) std::abort();
            lua_settop(L, 1);
            lua_pushcfunction(L, &encode_top);
            lua_insert(L, 1);
            if (lua_pcall(L, 1, 2, 0) != 0 || lua_type(L, 1) != LUA_TSTRING) std::abort();
            if (first != lua_tostring(L, 1)) std::abort();
        }
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
