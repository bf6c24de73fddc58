// Feeds event arguments through Lua and back. The input is a small program: each
// byte picks a kind and the following bytes give its value. Arguments that Lua can
// hold must come back equal; integers a double cannot hold must be refused with
// the binding layer's error and push nothing. Then the bytes are read as Lua
// values the other way (strings of every length around the limit, numbers from
// raw bit patterns) and every accepted value must round-trip.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/scripting/event_argument_lua.h"
#include "fuzz/fuzz_reader.h"

namespace {

using Brask::Fuzz::Reader;
using Brask::Net::EventArgument;

bool exact_in_double(std::int64_t v) {
    const double d = static_cast<double>(v);
    return d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v;
}

void check_round_trip(lua_State* L, const EventArgument& argument) {
    const int top = lua_gettop(L);
    bool refused = false;
    try {
        Brask::Client::push_event_argument(L, argument);
    } catch (const sol::error& e) {
        if (std::strcmp(e.what(), "integer value will be misrepresented in lua") != 0) std::abort();
        refused = true;
    }
    const auto* integer = std::get_if<std::int64_t>(&argument);
    if (refused) {
        if (integer == nullptr || exact_in_double(*integer) || lua_gettop(L) != top) std::abort();
        return;
    }
    if (lua_gettop(L) != top + 1) std::abort();
    auto back = Brask::Client::lua_value_to_event_argument(L, -1);
    lua_settop(L, top);
    if (!back) {
        // Only a string over the limit may be refused on the way back.
        const auto* s = std::get_if<std::string>(&argument);
        if (s == nullptr || s->size() <= Brask::Net::kMaxEventStringBytes) std::abort();
        return;
    }
    if (const auto* d = std::get_if<double>(&argument)) {
        // A whole double comes back as an integer of the same value.
        if (const auto* i = std::get_if<std::int64_t>(&*back)) {
            if (static_cast<double>(*i) != *d) std::abort();
            return;
        }
    }
    if (!(*back == argument)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lua_State* L = [] {
        lua_State* state = luaL_newstate();
        luaJIT_setmode(state, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        return state;
    }();
    Reader in{data, size};
    while (in.more()) {
        const std::uint8_t op = in.byte();
        switch (op % 6) {
        case 0: check_round_trip(L, EventArgument{}); break;
        case 1: check_round_trip(L, EventArgument{(in.byte() & 1) != 0}); break;
        case 2: check_round_trip(L, EventArgument{static_cast<std::int64_t>(in.u64())}); break;
        case 3: {
            const std::uint64_t bits = in.u64();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d)) {
                // Non-finite numbers never become arguments.
                lua_pushnumber(L, d);
                if (Brask::Client::lua_value_to_event_argument(L, -1)) std::abort();
                lua_pop(L, 1);
                break;
            }
            check_round_trip(L, EventArgument{d});
            break;
        }
        case 4: {
            const std::size_t length = in.byte() % 64;
            std::string s;
            for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>(in.byte()));
            check_round_trip(L, EventArgument{s});
            break;
        }
        default: {
            // Strings at and around the size limit, filled with the next byte.
            const std::size_t length = Brask::Net::kMaxEventStringBytes - 1 + (in.byte() % 3);
            check_round_trip(L, EventArgument{std::string(length, static_cast<char>(in.byte()))});
            break;
        }
        }
    }
    lua_settop(L, 0);
    return 0;
}
