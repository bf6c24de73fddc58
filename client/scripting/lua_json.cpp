#include "client/scripting/lua_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace Brask::Client {

namespace {

using nlohmann::json;

constexpr double kMaxExactInteger = 9'007'199'254'740'991.0;  // 2^53 - 1
constexpr std::size_t kMaxKeyBytes = 256;

constexpr const char* kNesting = "JSON nesting limit exceeded";
constexpr const char* kNonFinite = "JSON does not support non-finite numbers";
constexpr const char* kStringTooLong = "JSON string exceeds the byte limit";
constexpr const char* kCyclic = "cyclic Lua table cannot be encoded as JSON";
constexpr const char* kTableEntries = "JSON table entry limit exceeded";
constexpr const char* kBadStringKey = "JSON object key is empty or too long";
constexpr const char* kBadNumberKey = "JSON array keys must be contiguous positive integers";
constexpr const char* kBadKeyType = "JSON table keys must be strings or positive integers";
constexpr const char* kMixed = "mixed Lua tables cannot be encoded as JSON";
constexpr const char* kSparse = "sparse Lua tables cannot be encoded as JSON arrays";
constexpr const char* kBadValueType = "JSON supports only nil, boolean, number, string and table values";
constexpr const char* kEncodedTooLong = "encoded JSON exceeds the byte limit";
constexpr const char* kInputSize = "JSON input is empty or too large";
constexpr const char* kInvalidPrefix = "invalid JSON: ";
constexpr const char* kDecodedNonFinite = "JSON contains a non-finite number";
constexpr const char* kDecodeEntries = "JSON entry limit exceeded";
constexpr const char* kDecodeObjectEntries = "JSON object entry limit exceeded";
constexpr const char* kUnsupported = "unsupported JSON value";
// Our own text for the writer's refusal; the library's text is never shown.
constexpr const char* kInvalidUtf8 = "JSON string is not valid UTF-8";

struct EncodeState {
    const JsonLimits& limits;
    std::size_t entries = 0;
    // Bytes of all strings and keys so far: a lower bound of the written text.
    // Past the limit strings are no longer copied (the result is refused anyway),
    // so a table that repeats one large string many times cannot exhaust memory.
    std::size_t string_bytes = 0;
    std::unordered_set<const void*> path;
    const char* error = nullptr;

    bool fail(const char* message) {
        error = message;
        return false;
    }
    bool oversize() const { return string_bytes > limits.max_bytes; }
    void count_bytes(std::size_t n) { string_bytes += std::min(n, limits.max_bytes + 1); }
};

bool encode_value(lua_State* L, int index, json& out, EncodeState& state, int depth);

bool encode_table(lua_State* L, int index, json& out, EncodeState& state, int depth) {
    const void* identity = lua_topointer(L, index);
    if (state.path.count(identity) != 0) return state.fail(kCyclic);
    state.path.insert(identity);

    std::vector<std::string> string_keys;
    std::size_t number_keys = 0;
    lua_Number largest = 0;
    lua_checkstack(L, 4);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        lua_pop(L, 1);  // the value is read again after the walk
        if (++state.entries > state.limits.max_entries) {
            lua_pop(L, 1);
            return state.fail(kTableEntries);
        }
        const int key_type = lua_type(L, -1);
        if (key_type == LUA_TSTRING) {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, -1, &size);
            if (size == 0 || size > kMaxKeyBytes) {
                lua_pop(L, 1);
                return state.fail(kBadStringKey);
            }
            string_keys.emplace_back(text, size);
        } else if (key_type == LUA_TNUMBER) {
            const lua_Number key = lua_tonumber(L, -1);
            if (!std::isfinite(key) || key < 1 || std::floor(key) != key ||
                key > static_cast<lua_Number>(state.limits.max_entries)) {
                lua_pop(L, 1);
                return state.fail(kBadNumberKey);
            }
            ++number_keys;
            largest = std::max(largest, key);
        } else {
            lua_pop(L, 1);
            return state.fail(kBadKeyType);
        }
    }

    if (number_keys == 0) {
        std::sort(string_keys.begin(), string_keys.end());
        out = json::object();
        for (const auto& key : string_keys) {
            state.count_bytes(key.size());
            lua_pushlstring(L, key.data(), key.size());
            lua_rawget(L, index);
            json member;
            const bool ok = encode_value(L, lua_gettop(L), member, state, depth + 1);
            lua_pop(L, 1);
            if (!ok) return false;
            if (!state.oversize()) out.emplace(key, std::move(member));
        }
    } else {
        if (!string_keys.empty()) return state.fail(kMixed);
        // Distinct whole keys from 1 up: they are 1..n exactly when the largest is n.
        if (largest != static_cast<lua_Number>(number_keys)) return state.fail(kSparse);
        out = json::array();
        out.get_ref<json::array_t&>().reserve(number_keys);
        for (std::size_t i = 1; i <= number_keys; ++i) {
            lua_rawgeti(L, index, static_cast<int>(i));
            json element;
            const bool ok = encode_value(L, lua_gettop(L), element, state, depth + 1);
            lua_pop(L, 1);
            if (!ok) return false;
            if (!state.oversize()) out.push_back(std::move(element));
        }
    }
    state.path.erase(identity);
    return true;
}

bool encode_value(lua_State* L, int index, json& out, EncodeState& state, int depth) {
    if (depth > state.limits.max_depth) return state.fail(kNesting);
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        out = nullptr;
        return true;
    case LUA_TBOOLEAN:
        out = lua_toboolean(L, index) != 0;
        return true;
    case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        if (size > state.limits.max_bytes) return state.fail(kStringTooLong);
        state.count_bytes(size);
        if (!state.oversize()) out = std::string(text, size);
        return true;
    }
    case LUA_TNUMBER: {
        const lua_Number number = lua_tonumber(L, index);
        if (!std::isfinite(number)) return state.fail(kNonFinite);
        if (std::floor(number) == number && std::fabs(number) <= kMaxExactInteger) {
            out = static_cast<std::int64_t>(number);  // -0 becomes 0
        } else {
            out = static_cast<double>(number);
        }
        return true;
    }
    case LUA_TTABLE:
        return encode_table(L, index, out, state, depth);
    default:
        return state.fail(kBadValueType);
    }
}

int push_failure(lua_State* L, const char* message) {
    lua_pushboolean(L, 0);
    lua_pushstring(L, message);
    return 2;
}

int push_failure(lua_State* L, const std::string& message) {
    lua_pushboolean(L, 0);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

struct DecodeState {
    const JsonLimits& limits;
    std::size_t entries = 0;
    const char* error = nullptr;

    bool fail(const char* message) {
        error = message;
        return false;
    }
};

// Pushes the Lua value of `value`, or nothing on failure.
bool decode_value(lua_State* L, const json& value, DecodeState& state, int depth) {
    if (depth > state.limits.max_depth) return state.fail(kNesting);
    lua_checkstack(L, 4);
    switch (value.type()) {
    case json::value_t::null:
        lua_pushnil(L);
        return true;
    case json::value_t::boolean:
        lua_pushboolean(L, value.get<bool>() ? 1 : 0);
        return true;
    case json::value_t::number_integer:
        lua_pushnumber(L, static_cast<lua_Number>(value.get<std::int64_t>()));
        return true;
    case json::value_t::number_unsigned:
        lua_pushnumber(L, static_cast<lua_Number>(value.get<std::uint64_t>()));
        return true;
    case json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return state.fail(kDecodedNonFinite);
        lua_pushnumber(L, number);
        return true;
    }
    case json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > state.limits.max_bytes) return state.fail(kStringTooLong);
        lua_pushlstring(L, text.data(), text.size());
        return true;
    }
    case json::value_t::array: {
        const auto& array = value.get_ref<const json::array_t&>();
        const std::size_t room = state.limits.max_entries - std::min(state.entries, state.limits.max_entries);
        lua_createtable(L, static_cast<int>(std::min(array.size(), room)), 0);
        const int table = lua_gettop(L);
        for (std::size_t k = 0; k < array.size(); ++k) {
            if (++state.entries > state.limits.max_entries || !decode_value(L, array[k], state, depth + 1)) {
                if (state.error == nullptr) state.fail(kDecodeEntries);
                lua_settop(L, table - 1);
                return false;
            }
            lua_rawseti(L, table, static_cast<int>(k + 1));  // nil leaves a hole
        }
        return true;
    }
    case json::value_t::object: {
        lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(value.size(), 1024)));
        const int table = lua_gettop(L);
        for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {  // ascending byte order
            if (++state.entries > state.limits.max_entries || key.size() > kMaxKeyBytes) {
                lua_settop(L, table - 1);
                return state.fail(kDecodeObjectEntries);
            }
            if (!decode_value(L, member, state, depth + 1)) {
                lua_settop(L, table - 1);
                return false;
            }
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            const std::size_t used = std::min(key.find('\0'), key.size());
            lua_pushlstring(L, key.data(), used);
            lua_insert(L, -2);
            lua_rawset(L, table);
        }
        return true;
    }
    default:
        return state.fail(kUnsupported);
    }
}

// The deepest container level in the text (the top value is level 0), ignoring
// brackets inside strings; -1 when there is no container.
int container_depth(std::string_view text) {
    int level = -1;
    int deepest = -1;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++level);
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return deepest;
}

}  // namespace

int encode_lua_json(lua_State* L, int index, const JsonLimits& limits) {
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    EncodeState state{limits, 0, 0, {}, nullptr};
    json document;
    if (!encode_value(L, index, document, state, 0)) return push_failure(L, state.error);
    if (state.oversize()) return push_failure(L, kEncodedTooLong);
    std::string text;
    bool invalid_utf8 = false;
    try {
        text = document.dump();
    } catch (const json::type_error&) {
        invalid_utf8 = true;
    }
    // The writer checks UTF-8; this ends the script call as a script error.
    if (invalid_utf8) {
        lua_pushstring(L, kInvalidUtf8);
        return lua_error(L);
    }
    if (text.size() > limits.max_bytes) return push_failure(L, kEncodedTooLong);
    lua_pushlstring(L, text.data(), text.size());
    lua_pushnil(L);
    return 2;
}

int decode_lua_json(lua_State* L, std::string_view text, const JsonLimits& limits) {
    if (text.empty() || text.size() > limits.max_bytes) return push_failure(L, kInputSize);
    json document;
    try {
        if (container_depth(text) <= limits.max_depth + 1) {
            document = json::parse(text, nullptr, true, false);
        } else {
            // Too deep to convert anyway: keep containers only down to the first
            // level beyond the limit, so a text of a million brackets stays small
            // in memory and still fails at the right place.
            const int keep_levels = limits.max_depth + 1;
            json::parser_callback_t keep = [keep_levels](int depth, json::parse_event_t event, json&) {
                if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
                    return depth <= keep_levels;
                }
                return true;
            };
            document = json::parse(text, keep, true, false);
        }
    } catch (const json::parse_error& e) {
        return push_failure(L, std::string(kInvalidPrefix) + e.what());
    } catch (const json::out_of_range&) {
        // A number beyond the double range (1e400).
        return push_failure(L, kDecodedNonFinite);
    } catch (const json::exception&) {
        return push_failure(L, kUnsupported);
    }
    DecodeState state{limits, 0, nullptr};
    const int base = lua_gettop(L);
    if (!decode_value(L, document, state, 0)) {
        lua_settop(L, base);
        return push_failure(L, state.error);
    }
    lua_pushnil(L);
    return 2;
}

namespace {

// Runs one conversion; a C++ failure (out of memory) becomes a Lua error raised
// after the conversion's frames have been left.
template <class F>
int guarded(lua_State* L, F work) {
    const char* failure = nullptr;
    try {
        return work();
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
    } catch (const std::exception&) {
        failure = "JSON conversion failed";
    }
    lua_settop(L, 0);
    lua_pushstring(L, failure);
    return lua_error(L);
}

}  // namespace

int lua_to_json(lua_State* L) {
    lua_settop(L, 1);  // only the first argument; a missing one is nil
    return guarded(L, [L] { return encode_lua_json(L, 1); });
}

int lua_from_json(lua_State* L) {
    std::string_view text;
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        std::size_t size = 0;
        const char* data = lua_tolstring(L, 1, &size);
        text = std::string_view(data, size);
    }
    return guarded(L, [L, text] { return decode_lua_json(L, text); });
}

void install_json_api(lua_State* L) {
    lua_pushliteral(L, "toJSON");
    lua_pushcfunction(L, &lua_to_json);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushliteral(L, "fromJSON");
    lua_pushcfunction(L, &lua_from_json);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace Brask::Client
