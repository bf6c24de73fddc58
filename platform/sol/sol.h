// Lua binding layer over the LuaJIT C API: the small part of the sol2 surface
// the script runtime uses (state view, tables, references, C closures with a
// trampoline, argument conversion, protected functions, its error texts).
//
// Errors and unwinding: on x86_64 LuaJIT raises Lua errors with the system
// unwinder (C++-compatible external unwinding), so a Lua error that passes a
// C++ frame runs that frame's destructors, and lua_pcall turns a C++
// exception that reaches it into the error "C++ exception". The trampoline
// still catches every C++ exception itself and raises it as a Lua error only
// after the handler has ended, so no C++ exception ever crosses a Lua frame.
// platform/sol/sol_test.cpp checks both facts on the installed LuaJIT.
#pragma once

#include <lua.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace sol {

enum class type : int {
    none = LUA_TNONE,
    lua_nil = LUA_TNIL,
    boolean = LUA_TBOOLEAN,
    lightuserdata = LUA_TLIGHTUSERDATA,
    number = LUA_TNUMBER,
    string = LUA_TSTRING,
    table = LUA_TTABLE,
    function = LUA_TFUNCTION,
    userdata = LUA_TUSERDATA,
    thread = LUA_TTHREAD,
};

struct nil_t {};
inline constexpr nil_t lua_nil{};

// A failure of the binding layer itself; the trampoline raises its text as a Lua error.
class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts the binding layer's errors are built from.
inline constexpr const char* kTypeErrorFormat = "stack index %d, expected %s, received %s: %s %s";
inline constexpr const char* kMisrepresentedInteger = "integer value will be misrepresented in lua";
inline constexpr const char* kStackOverflowFormat = "stack overflow (%s)";
inline constexpr const char* kNotCallable = "must be a function or table or a userdata";
inline constexpr const char* kNoMetatable = "value is not a function and does not have overriden metatable";
inline constexpr const char* kNoValidMetatable = "value is not a function and does not have valid metatable";
inline constexpr const char* kNoCallMetamethod =
    "value's metatable does not have __call overridden in metatable, cannot call this type";
inline constexpr const char* kConstructorCheck = "(type check failed in constructor)";

std::string format_type_error(int index, std::string_view expected, std::string_view received,
                              std::string_view reason, std::string_view detail);

// Raises "stack overflow (<detail>)" unless the stack can take `slots` more values.
void check_stack(lua_State* L, int slots, const char* detail);

// A registry reference that owns its slot: unref on destruction, a new slot on copy.
class reference {
public:
    reference() = default;
    // References the value at `index` (nil gives an empty reference that still pushes nil).
    reference(lua_State* L, int index);
    reference(const reference& other);
    reference(reference&& other) noexcept;
    reference& operator=(const reference& other);
    reference& operator=(reference&& other) noexcept;
    ~reference();

    bool valid() const { return L_ != nullptr && ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }
    lua_State* lua_state() const { return L_; }
    type get_type() const;
    // Pushes the value (nil for an empty reference) and returns 1.
    int push(lua_State* L) const;
    int push() const { return push(L_); }
    // The address Lua reports for the value (lua_topointer), 0 for non-objects.
    std::uint64_t identity() const;
    void reset();

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

// Any Lua value, held in the registry.
class object : public reference {
public:
    using reference::reference;
    object() = default;
    object(reference r) : reference(std::move(r)) {}
    bool is_nil() const { return get_type() == type::lua_nil || get_type() == type::none; }
};

// A callable value (function, or table/userdata with __call); call it with
// lua_pcall and no message handler (the default message handler is empty).
class protected_function : public reference {
public:
    using reference::reference;
    protected_function() = default;
    protected_function(reference r) : reference(std::move(r)) {}
};

// Stack positions from `start` to the top, for functions that take every argument.
struct variadic_args {
    lua_State* L = nullptr;
    int start = 1;
    int count = 0;
    int size() const { return count; }
    int stack_index(int i) const { return start + i; }
};

// The handle and id convention: the number conversion, then rounded half away
// from zero into a signed 64-bit value; 0 when not finite or out of range.
struct rounded_integer {
    std::int64_t value = 0;
};
std::int64_t round_to_int64(double number);

// An unsigned 64-bit result that must reach Lua exactly as a double or not at all.
struct exact_unsigned {
    std::uint64_t value = 0;
};

// Several results of one call.
struct multiple_results {
    std::vector<object> values;
};

class table;

// The value at `index` converted by the runtime's conventions.
std::string to_string_arg(lua_State* L, int index);
double to_number_arg(lua_State* L, int index);
inline bool to_boolean_arg(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

// The callable check of a handler argument: empty for nil or none, a reference
// for a function or a value whose metatable has __call, else throws sol::error
// with the type error text.
protected_function to_callable_arg(lua_State* L, int index);

// The length of the value at `index`, calling its __len metamethod when it has one.
// Leaves the stack as it was; the metamethod's error propagates as a Lua error.
std::size_t length(lua_State* L, int index);

// Pushes a 64-bit unsigned value or raises "integer value will be misrepresented in lua".
void push_exact_unsigned(lua_State* L, std::uint64_t value);
void push_exact_signed(lua_State* L, std::int64_t value);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

template <class T>
constexpr int lua_type_of() {
    if constexpr (std::is_same_v<T, bool>) return LUA_TBOOLEAN;
    else if constexpr (std::is_same_v<T, std::string>) return LUA_TSTRING;
    else return LUA_TNUMBER;
}

// Reads argument `index`; every reader takes exactly one stack position.
template <class T>
T get_arg(lua_State* L, int index) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::string>) {
        return to_string_arg(L, index);
    } else if constexpr (std::is_same_v<U, bool>) {
        return to_boolean_arg(L, index);
    } else if constexpr (std::is_same_v<U, double>) {
        return to_number_arg(L, index);
    } else if constexpr (std::is_same_v<U, rounded_integer>) {
        return rounded_integer{round_to_int64(to_number_arg(L, index))};
    } else if constexpr (std::is_same_v<U, protected_function>) {
        return to_callable_arg(L, index);
    } else if constexpr (std::is_same_v<U, object>) {
        return object(L, index);
    } else if constexpr (is_optional<U>::value) {
        using V = typename U::value_type;
        static_assert(std::is_same_v<V, bool> || std::is_same_v<V, double> || std::is_same_v<V, std::string>,
                      "optional arguments are booleans, numbers or strings");
        // Present only with the exact Lua type; the position is taken either way.
        if (lua_type(L, index) != lua_type_of<V>()) return std::nullopt;
        return get_arg<V>(L, index);
    } else {
        static_assert(sizeof(U) == 0, "unsupported argument type");
    }
}

template <class T>
int push_result(lua_State* L, T&& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        check_stack(L, 1, "not enough space to push a result");
        lua_pushboolean(L, value ? 1 : 0);
        return 1;
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        check_stack(L, 1, "not enough space to push a result");
        lua_pushlstring(L, value.data(), value.size());
        return 1;
    } else if constexpr (std::is_same_v<U, const char*>) {
        check_stack(L, 1, "not enough space to push a result");
        lua_pushstring(L, value);
        return 1;
    } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, float>) {
        check_stack(L, 1, "not enough space to push a result");
        lua_pushnumber(L, static_cast<lua_Number>(value));
        return 1;
    } else if constexpr (std::is_same_v<U, exact_unsigned>) {
        check_stack(L, 1, "not enough space to push a result");
        push_exact_unsigned(L, value.value);
        return 1;
    } else if constexpr (std::is_integral_v<U>) {
        check_stack(L, 1, "not enough space to push a result");
        if constexpr (std::is_signed_v<U>) push_exact_signed(L, static_cast<std::int64_t>(value));
        else push_exact_unsigned(L, static_cast<std::uint64_t>(value));
        return 1;
    } else if constexpr (std::is_same_v<U, nil_t>) {
        check_stack(L, 1, "not enough space to push a result");
        lua_pushnil(L);
        return 1;
    } else if constexpr (std::is_base_of_v<reference, U>) {
        check_stack(L, 1, "not enough space to push a result");
        return value.push(L);
    } else if constexpr (std::is_same_v<U, multiple_results>) {
        check_stack(L, static_cast<int>(value.values.size()), "not enough space to push multiple results");
        for (const auto& v : value.values) v.push(L);
        return static_cast<int>(value.values.size());
    } else if constexpr (is_optional<U>::value) {
        if (!value) return push_result(L, lua_nil);
        return push_result(L, *value);
    } else if constexpr (is_tuple<U>::value) {
        check_stack(L, static_cast<int>(std::tuple_size_v<U>), "not enough space to push multiple results");
        return std::apply([L](auto&&... v) { return (0 + ... + push_result(L, v)); }, value);
    } else {
        static_assert(sizeof(U) == 0, "unsupported result type");
    }
}

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> {
    using result = R;
    using args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...)> {
    using result = R;
    using args = std::tuple<A...>;
};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
    using result = R;
    using args = std::tuple<A...>;
};

template <class T>
std::remove_cvref_t<T> read_arg(lua_State* L, int index) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, variadic_args>) {
        const int top = lua_gettop(L);
        return variadic_args{L, index, top >= index ? top - index + 1 : 0};
    } else if constexpr (std::is_same_v<U, lua_State*>) {
        return L;
    } else {
        return get_arg<U>(L, index);
    }
}

// Stack position of each parameter: lua_State* takes none, every other one.
template <class... A>
constexpr std::array<int, sizeof...(A) + 1> arg_positions() {
    std::array<int, sizeof...(A) + 1> out{};
    int index = 1;
    std::size_t k = 0;
    ((out[k++] = index, index += std::is_same_v<std::remove_cvref_t<A>, lua_State*> ? 0 : 1), ...);
    out[k] = index;
    return out;
}

template <class F, class... A, std::size_t... I>
int invoke_with_args([[maybe_unused]] lua_State* L, F& fn, std::tuple<A...>*, std::index_sequence<I...>) {
    using R = typename callable_traits<F>::result;
    [[maybe_unused]] constexpr auto positions = arg_positions<A...>();
    // Arguments are read in order, left to right (a braced list guarantees it).
    std::tuple<std::remove_cvref_t<A>...> args{read_arg<A>(L, positions[I])...};
    if constexpr (std::is_void_v<R>) {
        std::apply(fn, std::move(args));
        return 0;
    } else {
        return push_result(L, std::apply(fn, std::move(args)));
    }
}

template <class F>
struct closure_box {
    F fn;
};

template <class F>
int closure_gc(lua_State* L) {
    auto* box = static_cast<closure_box<F>*>(lua_touserdata(L, 1));
    box->~closure_box<F>();
    return 0;
}

// Runs the bound callable; C++ exceptions become Lua errors raised after the
// handler has finished, Lua errors raised inside pass through untouched.
template <class F>
int trampoline(lua_State* L) {
    auto* box = static_cast<closure_box<F>*>(lua_touserdata(L, lua_upvalueindex(1)));
    bool failed = false;
    try {
        using args = typename callable_traits<F>::args;
        return invoke_with_args(L, box->fn, static_cast<args*>(nullptr),
                                std::make_index_sequence<std::tuple_size_v<args>>{});
    } catch (const std::exception& e) {
        lua_settop(L, 0);
        lua_pushstring(L, e.what());
        failed = true;
    } catch (...) {
        // A foreign exception is LuaJIT's own error unwinding: let it go on.
        if (!std::current_exception()) throw;
        lua_settop(L, 0);
        lua_pushstring(L, "unknown native exception");
        failed = true;
    }
    (void)failed;
    return lua_error(L);
}

}  // namespace detail

// Pushes a C closure whose first upvalue owns `fn` (destroyed by __gc).
template <class F>
void push_function(lua_State* L, F fn) {
    check_stack(L, 3, "not enough space to push a function");
    void* memory = lua_newuserdata(L, sizeof(detail::closure_box<F>));
    new (memory) detail::closure_box<F>{std::move(fn)};
    if constexpr (!std::is_trivially_destructible_v<F>) {
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, &detail::closure_gc<F>);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
    }
    lua_pushcclosure(L, &detail::trampoline<F>, 1);
}

// A table held by reference.
class table : public reference {
public:
    using reference::reference;
    table() = default;
    table(reference r) : reference(std::move(r)) {}

    // Creates a new empty table in the state.
    static table create(lua_State* L, int array_hint = 0, int hash_hint = 0);

    template <class V>
    void set(std::string_view key, V&& value) {
        set_impl(key, std::forward<V>(value), false);
    }
    template <class V>
    void raw_set(std::string_view key, V&& value) {
        set_impl(key, std::forward<V>(value), true);
    }
    template <class F>
    void set_function(std::string_view key, F fn) {
        lua_State* L = lua_state();
        check_stack(L, 3, "not enough space to set a function");
        push();
        lua_pushlstring(L, key.data(), key.size());
        push_function(L, std::move(fn));
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    // The value under `key`, with or without metamethods.
    object get(std::string_view key) const;
    object raw_get(std::string_view key) const;

private:
    object get_impl(std::string_view key, bool raw) const;
    template <class V>
    void set_impl(std::string_view key, V&& value, bool raw) {
        lua_State* L = lua_state();
        check_stack(L, 3, "not enough space to set a value");
        push();
        lua_pushlstring(L, key.data(), key.size());
        detail::push_result(L, std::forward<V>(value));
        if (raw) lua_rawset(L, -3);
        else lua_settable(L, -3);
        lua_pop(L, 1);
    }
};

// A view of a state created elsewhere, holding the registry and the globals.
class state_view {
public:
    explicit state_view(lua_State* L);
    lua_State* lua_state() const { return L_; }
    table& globals() { return globals_; }
    table& registry() { return registry_; }

    template <class V>
    void set(std::string_view name, V&& value) { globals_.raw_set(name, std::forward<V>(value)); }
    template <class F>
    void set_function(std::string_view name, F fn) { globals_.set_function(name, std::move(fn)); }
    object get(std::string_view name) const { return globals_.raw_get(name); }
    table create_table(int array_hint = 0, int hash_hint = 0) { return table::create(L_, array_hint, hash_hint); }

private:
    lua_State* L_;
    table registry_;
    table globals_;
};

}  // namespace sol
