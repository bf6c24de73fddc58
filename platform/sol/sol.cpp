/*
 * Holds Lua values through integer slots in the registry and converts values between the Lua stack
 * and C++. A value is pushed, anchored with luaL_ref and later pushed back by slot number, so a
 * held value outlives its stack position. The table and state_view code is built on that, and its
 * helpers pop what they pushed before returning. Failures here are thrown as sol::error, which the
 * trampoline in the header turns into Lua errors; an error raised by a metamethod stays a Lua
 * error.
 */
#include "platform/sol/sol.h"

#include <cstdio>

namespace sol {

std::string format_type_error(int index, std::string_view expected, std::string_view received,
                              std::string_view reason, std::string_view detail) {
    std::string text = "stack index " + std::to_string(index) + ", expected ";
    text.append(expected).append(", received ").append(received).append(": ");
    text.append(reason).append(" ").append(detail);
    return text;
}

void check_stack(lua_State* L, int slots, const char* detail) {
    // A count of zero, as from an empty multiple_results, asks for nothing and cannot fail.
    if (slots <= 0) return;
    if (!lua_checkstack(L, slots)) {
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), kStackOverflowFormat, detail);
        throw error(buffer);
    }
}

reference::reference(lua_State* L, int index) : L_(L) {
    check_stack(L, 1, "not enough space to reference a value");
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

reference::reference(const reference& other) : L_(other.L_) {
    // A valid source gets a second registry slot for the same value, so each copy can unref its
    // own. The empty and nil markers own no slot and are simply copied.
    if (other.valid()) {
        other.push();
        ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    } else {
        ref_ = other.ref_;
    }
}

reference::reference(reference&& other) noexcept : L_(other.L_), ref_(other.ref_) {
    // Emptying the source keeps its destructor from freeing the slot that now belongs to this
    // object.
    other.L_ = nullptr;
    other.ref_ = LUA_NOREF;
}

reference& reference::operator=(const reference& other) {
    if (this != &other) {
        // The new slot is taken before the old one is released; the move assignment then frees the
        // old slot and leaves the temporary empty.
        reference copy(other);
        *this = std::move(copy);
    }
    return *this;
}

reference& reference::operator=(reference&& other) noexcept {
    if (this != &other) {
        reset();
        L_ = other.L_;
        ref_ = other.ref_;
        other.L_ = nullptr;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

reference::~reference() { reset(); }

void reference::reset() {
    if (valid()) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    ref_ = LUA_NOREF;
    L_ = nullptr;
}

type reference::get_type() const {
    // Both empty states are answered without touching the stack. For other slots the cast works
    // because the enum values are the LUA_T constants.
    if (L_ == nullptr || ref_ == LUA_NOREF) return type::none;
    if (ref_ == LUA_REFNIL) return type::lua_nil;
    push();
    const int t = lua_type(L_, -1);
    lua_pop(L_, 1);
    return static_cast<type>(t);
}

int reference::push(lua_State* L) const {
    if (L == nullptr) return 0;
    // The registry is shared by all coroutines of a state, so L may be a different thread than the
    // one that created the reference.
    if (!valid()) lua_pushnil(L);
    else lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    return 1;
}

std::uint64_t reference::identity() const {
    if (!valid()) return 0;
    push();
    const void* address = lua_topointer(L_, -1);
    lua_pop(L_, 1);
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
}

std::int64_t round_to_int64(double number) {
    if (!std::isfinite(number)) return 0;
    const double rounded = std::round(number);  // halves away from zero
    // The bounds are -2^63 and 2^63, both exact as doubles. The lower one is a valid result, the
    // upper one is one past the largest int64 and must be refused before the cast, which would be
    // undefined.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(rounded);
}

std::string to_string_arg(lua_State* L, int index) {
    const int t = lua_type(L, index);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return {};
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);  // converts a number in place
    return text ? std::string(text, size) : std::string();
}

double to_number_arg(lua_State* L, int index) {
    return static_cast<double>(lua_tonumber(L, index));
}

protected_function to_callable_arg(lua_State* L, int index) {
    const int t = lua_type(L, index);
    if (t == LUA_TNIL || t == LUA_TNONE) return {};
    if (t == LUA_TFUNCTION) return protected_function(L, index);
    const char* received = lua_typename(L, t);
    const char* reason = kNotCallable;
    if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
        check_stack(L, 2, "not enough space to check a callable");
        // With no metatable nothing is pushed, so this branch has nothing to pop; the others
        // remove what they pushed.
        if (!lua_getmetatable(L, index)) {
            reason = kNoMetatable;
        } else if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            reason = kNoValidMetatable;
        } else {
            lua_pushliteral(L, "__call");
            // A raw read ignores any metatable that the metatable itself has.
            lua_rawget(L, -2);
            const bool callable = !lua_isnil(L, -1);
            lua_pop(L, 2);
            if (callable) return protected_function(L, index);
            reason = kNoCallMetamethod;
        }
    }
    throw error(format_type_error(index, "function", received, reason, kConstructorCheck));
}

std::size_t length(lua_State* L, int index) {
    // Relative indexes are made absolute because the metamethod is pushed next: with two values on
    // the stack, -1 becomes 2 and still names the same value. Pseudo-indexes such as the registry
    // stay as they are.
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    check_stack(L, 3, "not enough space to take a length");
    if (luaL_getmetafield(L, index, "__len")) {
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        const double n = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return std::isfinite(n) && n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return lua_objlen(L, index);
}

void push_exact_unsigned(lua_State* L, std::uint64_t value) {
    const double d = static_cast<double>(value);
    // The range test comes first because UINT64_MAX rounds up to 2^64, which cannot be cast back.
    // The round trip then catches lost bits: 2^53 + 1 becomes 2^53 and differs from the input.
    if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != value) throw error(kMisrepresentedInteger);
    lua_pushnumber(L, d);
}

void push_exact_signed(lua_State* L, std::int64_t value) {
    const double d = static_cast<double>(value);
    // INT64_MAX rounds up to 2^63, so it is refused here before the cast back.
    if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != value) throw error(kMisrepresentedInteger);
    lua_pushnumber(L, d);
}

table table::create(lua_State* L, int array_hint, int hash_hint) {
    check_stack(L, 1, "not enough space to create a table");
    lua_createtable(L, array_hint, hash_hint);
    table t(L, -1);
    // The reference already anchors the table in the registry, so dropping the stack copy does not
    // expose it to collection.
    lua_pop(L, 1);
    return t;
}

object table::get(std::string_view key) const { return get_impl(key, false); }

object table::raw_get(std::string_view key) const { return get_impl(key, true); }

object table::get_impl(std::string_view key, bool raw) const {
    lua_State* L = lua_state();
    check_stack(L, 2, "not enough space to read a field");
    push();
    lua_pushlstring(L, key.data(), key.size());
    if (raw) lua_rawget(L, -2);
    else lua_gettable(L, -2);
    object value(L, -1);
    // The lookup replaced the key with the value, so two entries remain: the table and the value.
    lua_pop(L, 2);
    return value;
}

state_view::state_view(lua_State* L)
    : L_(L), registry_(L, LUA_REGISTRYINDEX), globals_(L, LUA_GLOBALSINDEX) {}

}  // namespace sol
