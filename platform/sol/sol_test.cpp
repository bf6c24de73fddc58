/*
 * Exercises the binding layer end to end on a real LuaJIT state: most tests bind a C++ lambda as a
 * global, run a short Lua chunk against it and compare what the lambda saw or what error text came
 * back. The fixture gives each test a fresh state and a state_view on it. Lambdas report through
 * locals captured by reference, and run() turns script failures into strings, with an empty string
 * meaning success. Some tests call the C++ functions directly and check the stack or registry
 * themselves.
 */
#include "platform/sol/sol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// A plain state per test; the runtime builds its sandboxed one elsewhere.
class SolTest : public ::testing::Test {
protected:
    void SetUp() override {
        L_ = luaL_newstate();
        // Turns the JIT compiler off for the whole state, so chunks run in the interpreter.
        luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        luaopen_base(L_);
        // Opening a library leaves its results on the stack; clearing them lets each test start
        // from an empty one, which the absolute stack checks rely on.
        lua_settop(L_, 0);
        luaopen_string(L_);
        lua_settop(L_, 0);
        view_ = std::make_unique<sol::state_view>(L_);
    }
    void TearDown() override {
        // The view's references unref their slots in this state, so they must be destroyed before
        // it is closed.
        view_.reset();
        lua_close(L_);
    }
    // Runs a chunk; returns "" on success or the error text.
    std::string run(const std::string& code) {
        // The chunk is called only if it compiled. Either failure leaves a single message on the
        // stack, which is copied before the pop because Lua owns the characters.
        if (luaL_loadstring(L_, code.c_str()) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            std::string text = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "?";
            lua_pop(L_, 1);
            return text;
        }
        return {};
    }
    std::string global_string(const char* name) {
        lua_getglobal(L_, name);
        std::string text = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "<nil>";
        lua_pop(L_, 1);
        return text;
    }
    lua_State* L_ = nullptr;
    std::unique_ptr<sol::state_view> view_;
};

TEST_F(SolTest, ArgumentConversionsFollowTheScriptConventions) {
    std::string seen;
    // The lambda's parameter types choose the conversions: string, number and boolean are read
    // from positions 1, 2 and 3. None of them raises on a wrong type, so every case below is
    // expected to run without error.
    view_->set_function("probe", [&seen](std::string s, double n, bool b) {
        seen = s + "|" + std::to_string(n) + "|" + (b ? "true" : "false");
    });
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"probe('a', 2, true)", "a|2.000000|true"},
        {"probe(5, '7', 0)", "5|7.000000|true"},          // number as text, numeric string, 0 is true
        {"probe({}, 'x', nil)", "|0.000000|false"},        // table is empty text, bad number 0
        {"probe()", "|0.000000|false"},                   // missing arguments
        {"probe(nil, {}, '')", "|0.000000|true"},          // empty string is true
    };
    for (const auto& c : cases) {
        // A failed call would leave the previous case's text in seen, so the test stops here
        // rather than compare a stale value.
        ASSERT_EQ(run(c.call), "") << c.call;
        EXPECT_EQ(seen, c.expected) << c.call;
    }
}

TEST_F(SolTest, OptionalArgumentOfAnotherTypeIsAbsentButKeepsItsPosition) {
    std::string seen;
    // Unlike the plain parameters above, an optional one is filled only when lua_type matches
    // exactly, with no conversion between numbers and strings.
    view_->set_function("opt", [&seen](std::optional<bool> a, std::optional<double> b, std::optional<std::string> c) {
        seen = (a ? (*a ? "T" : "F") : "-") + std::string("/") + (b ? std::to_string(static_cast<int>(*b)) : "-") +
               "/" + (c ? *c : "-");
    });
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"opt(true, 3, 'x')", "T/3/x"},
        {"opt('yes', 3, 'x')", "-/3/x"},   // a string is not a boolean, 3 still read second
        {"opt(false, '3', 4)", "F/-/-"},   // numeric string is not a number, number not a string
        {"opt(nil, nil, 'z')", "-/-/z"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run(c.call), "") << c.call;
        EXPECT_EQ(seen, c.expected) << c.call;
    }
}

TEST_F(SolTest, HandleArgumentsRoundHalfAwayFromZeroAndZeroOutsideRange) {
    struct Case {
        double in;
        std::int64_t out;
    };
    // 1e19 lies above 2^63, about 9.22e18, and gives 0, while -2^63 is the lowest accepted value.
    const Case cases[] = {{2.5, 3},  {-2.5, -3}, {2.4, 2},        {-1, -1},
                          {NAN, 0},  {INFINITY, 0}, {1e19, 0},    {-9223372036854775808.0, INT64_MIN}};
    for (const auto& c : cases) EXPECT_EQ(sol::round_to_int64(c.in), c.out) << c.in;

    // Starting from -7 shows that the 0 expected next was written by the handler. The text 'abc'
    // converts to 0, and '4.5' converts to 4.5 and then rounds to 5.
    std::int64_t seen = -7;
    view_->set_function("h", [&seen](sol::rounded_integer v) { seen = v.value; });
    ASSERT_EQ(run("h('abc')"), "");
    EXPECT_EQ(seen, 0);
    ASSERT_EQ(run("h('4.5')"), "");
    EXPECT_EQ(seen, 5);
}

TEST_F(SolTest, CallableCheckRaisesTheTypeErrorWithItsReason) {
    // The callable is the third parameter, which is why the expected texts name stack index 3. For
    // nil the handler gets an empty protected_function and the call still succeeds.
    view_->set_function("take", [](std::string, double, sol::protected_function f) { return f.valid(); });
    ASSERT_EQ(run("function fn() end"), "");
    struct Case {
        const char* arg;
        const char* expected_error;  // empty: accepted
    };
    const Case cases[] = {
        {"fn", ""},
        {"nil", ""},
        {"setmetatable({}, {__call = function() end})", ""},
        {"5", "stack index 3, expected function, received number: must be a function or table or a userdata "
              "(type check failed in constructor)"},
        {"{}", "stack index 3, expected function, received table: value is not a function and does not have "
               "overriden metatable (type check failed in constructor)"},
        {"setmetatable({}, {})", "stack index 3, expected function, received table: value's metatable does not "
                                 "have __call overridden in metatable, cannot call this type (type check failed "
                                 "in constructor)"},
    };
    for (const auto& c : cases) {
        const std::string code = std::string("take('a', 1, ") + c.arg + ")";
        // The whole text can be compared because lua_error adds no chunk name or line to the
        // message.
        EXPECT_EQ(run(code), c.expected_error) << c.arg;
    }
}

TEST_F(SolTest, UnsignedResultsReachLuaExactlyOrRaise) {
    std::uint64_t next = 0;
    view_->set_function("id", [&next]() { return sol::exact_unsigned{next}; });
    struct Case {
        std::uint64_t value;
        bool exact;
    };
    // Doubles hold 53 significant bits: 2^53 and 2^60 are powers of two and survive, 2^53 + 1
    // would turn into 2^53, and UINT64_MAX would round up to 2^64.
    const Case cases[] = {{0, true},
                          {(1ull << 53), true},
                          {(1ull << 53) + 1, false},
                          {(1ull << 60), true},
                          {UINT64_MAX, false}};
    for (const auto& c : cases) {
        next = c.value;
        const std::string err = run("x = id()");
        if (c.exact) EXPECT_EQ(err, "") << c.value;
        else EXPECT_EQ(err, "integer value will be misrepresented in lua") << c.value;
    }
}

TEST_F(SolTest, TrampolineTurnsNativeExceptionsIntoLuaErrors) {
    view_->set_function("std_throw", []() -> bool { throw std::runtime_error("native failure"); });
    // An int is not a std::exception, so this one reaches the trampoline's catch-all and gets its
    // fixed text.
    view_->set_function("int_throw", []() -> bool { throw 42; });
    EXPECT_EQ(run("std_throw()"), "native failure");
    EXPECT_EQ(run("int_throw()"), "unknown native exception");
    // The script can catch it like any Lua error.
    ASSERT_EQ(run("ok, msg = pcall(std_throw)"), "");
    EXPECT_EQ(global_string("msg"), "native failure");
}

TEST_F(SolTest, LuaErrorRaisedInsideABoundFunctionRunsItsDestructors) {
    // Relies on LuaJIT's C++-compatible unwinding on x86_64.
    auto alive = std::make_shared<int>(1);
    // A weak pointer observes the integer without keeping it alive, so it expires exactly when the
    // last owner goes.
    std::weak_ptr<int> watch = alive;
    // This function is never called; it is bound so that its closure owns a copy of the shared
    // pointer.
    view_->set_function("raise_inside", [alive]() {
        return static_cast<double>(*alive);
    });
    int destroyed = 0;
    struct Guard {
        int* count;
        ~Guard() { ++*count; }
    };
    // The lua_State* parameter takes no argument position. The error raised below leaves the
    // lambda without a normal return, so the count reaches 1 only if unwinding runs the guard's
    // destructor.
    view_->set_function("error_through", [&destroyed](lua_State* L) {
        Guard guard{&destroyed};
        lua_pushstring(L, "lua error through C++");
        lua_error(L);
    });
    EXPECT_EQ(run("error_through()"), "lua error through C++");
    EXPECT_EQ(destroyed, 1);
    alive.reset();
    EXPECT_FALSE(watch.expired());  // still owned by the closure
    // Overwriting the global drops the last reference to the closure, and the full collection that
    // follows finalizes the userdata holding the lambda.
    view_->set("raise_inside", sol::lua_nil);
    lua_gc(L_, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(watch.expired());  // __gc destroyed the bound callable
}

TEST_F(SolTest, MultipleResultsAndTuples) {
    // The tuple arrives as two separate Lua results in order, and the empty optional arrives as
    // nil.
    view_->set_function("pair", []() { return std::make_tuple(false, std::string("why")); });
    view_->set_function("opt", []() { return std::optional<double>{}; });
    ASSERT_EQ(run("a, b = pair(); c = opt(); assert(a == false and b == 'why' and c == nil)"), "");
}

TEST_F(SolTest, LengthHonoursLenMetamethod) {
    ASSERT_EQ(run("plain = {1, 2, 3}; meta = setmetatable({}, {__len = function() return 7 end})"), "");
    lua_getglobal(L_, "plain");
    EXPECT_EQ(sol::length(L_, -1), 3u);
    lua_getglobal(L_, "meta");
    // The table itself is empty, so 7 can come only from __len. The index -1 is also resolved here
    // with two values on the stack.
    EXPECT_EQ(sol::length(L_, -1), 7u);
    // Just the two globals pushed by this test remain, so length() left nothing behind.
    EXPECT_EQ(lua_gettop(L_), 2);
    lua_settop(L_, 0);
}

TEST_F(SolTest, ReferencesReleaseTheirRegistrySlot) {
    ASSERT_EQ(run("function f() end"), "");
    lua_getglobal(L_, "f");
    int first = 0;
    {
        sol::protected_function a(L_, -1);
        sol::protected_function b = a;  // a copy takes a slot of its own
        EXPECT_EQ(a.identity(), b.identity());
        EXPECT_NE(a.identity(), 0u);
        // The probe is taken while both references still hold slots, so its number lies beyond
        // what they occupy. luaL_ref pops the pushed value.
        a.push();
        first = luaL_ref(L_, LUA_REGISTRYINDEX);  // a probe slot
        luaL_unref(L_, LUA_REGISTRYINDEX, first);
    }
    // After both references died their slots are free again: no growth.
    lua_getglobal(L_, "f");
    // luaL_ref reuses freed slots before growing the registry. Had the references kept theirs,
    // freeing the probe alone would not show it, but the two slots released at the end of the
    // scope are handed out first.
    const int again = luaL_ref(L_, LUA_REGISTRYINDEX);
    EXPECT_LE(again, first);
    luaL_unref(L_, LUA_REGISTRYINDEX, again);
    lua_settop(L_, 0);
}

TEST_F(SolTest, TablesRawAndMetaAccess) {
    sol::table t = view_->create_table();
    t.set("a", 1.0);
    t.raw_set("b", std::string("x"));
    view_->set("t", t);
    // The script and t share one table, so a metatable set from Lua also affects the C++ lookups
    // below: get() runs __index and receives 'meta', while raw_get() skips it and finds nil.
    ASSERT_EQ(run("setmetatable(t, {__index = function() return 'meta' end})"), "");
    EXPECT_EQ(t.get("zzz").get_type(), sol::type::string);
    EXPECT_EQ(t.raw_get("zzz").get_type(), sol::type::lua_nil);
    EXPECT_EQ(view_->get("t").identity(), t.identity());
}

TEST_F(SolTest, StackOverflowTextCarriesItsDetail) {
    try {
        // About a billion slots is far beyond what lua_checkstack grants, so the request is
        // refused and the detail ends up inside the parentheses.
        sol::check_stack(L_, 1 << 30, "huge");
        FAIL();
    } catch (const sol::error& e) {
        EXPECT_STREQ(e.what(), "stack overflow (huge)");
    }
}

}  // namespace
