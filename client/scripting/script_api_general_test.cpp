/*
 * Runs Lua snippets against the general API and checks both the returned text and what the
 * recording host received. Most tests share a fixture that installs the log and resource functions
 * with a clock they can move by hand. The memory test builds its own limited state, and the
 * registry test adds a second plain state to show that two installations stay apart.
 */
#include "client/scripting/script_api_general.h"

#include <gtest/gtest.h>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_registry.h"
#include "client/scripting/script_api_keys.h"
#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

class GeneralApiTest : public ScriptApiTest {
protected:
    // The base SetUp goes first because the installs below dereference lua_. The clock lambda
    // reads now_ms_ on each call, so a test moves time by assigning the field.
    void SetUp() override {
        ScriptApiTest::SetUp();
        auto context = make_context();
        context->clock = [this] { return now_ms_; };
        install_log_api(*lua_, context);
        install_resource_api(*lua_, context);
    }
    // The fraction is there to show that getTickCount rounds down.
    double now_ms_ = 1500.75;
};

TEST_F(GeneralApiTest, OutputDebugStringLevels) {
    // Each row pairs a snippet with the exact log entry. The string '2' does not count as a level
    // and falls back to "info", whereas the number 12.5 is accepted as a message and becomes text.
    // A nil message arrives as an empty string.
    const std::pair<const char*, RecordingScriptHost::LogLine> cases[] = {
        {"return show(outputDebugString('m'))", {"r", "info", "m"}},
        {"return show(outputDebugString('m', 1))", {"r", "error", "m"}},
        {"return show(outputDebugString('m', 0))", {"r", "error", "m"}},
        {"return show(outputDebugString('m', -4))", {"r", "error", "m"}},
        {"return show(outputDebugString('m', 2))", {"r", "warning", "m"}},
        {"return show(outputDebugString('m', 2.5))", {"r", "info", "m"}},
        {"return show(outputDebugString('m', '2'))", {"r", "info", "m"}},
        {"return show(outputDebugString('m', 7))", {"r", "info", "m"}},
        {"return show(outputDebugString('m', 0/0))", {"r", "info", "m"}},
        {"return show(outputDebugString(nil))", {"r", "info", ""}},
        {"return show(outputDebugString(12.5, 2))", {"r", "warning", "12.5"}},
    };
    for (const auto& [code, line] : cases) {
        // Cleared per row, so the size check proves that this snippet logged exactly once.
        host_.logs.clear();
        EXPECT_EQ(eval(code), "true") << code;
        ASSERT_EQ(host_.logs.size(), 1u) << code;
        EXPECT_EQ(host_.logs[0], line) << code;
    }
}

TEST_F(GeneralApiTest, PrintJoinsItsArgumentsWithTabs) {
    const std::pair<const char*, const char*> cases[] = {
        {"print('a', 1, true, nil, {})", "a\t1\ttrue\tnil\t<table>"},
        {"print()", ""},
        {"print(0.1 + 0.2)", "0.3"},
        {"print(0.5, 1234567, 1e-7, -2^63)", "0.5\t1.23457e+06\t1e-07\t-9.22337e+18"},
        {"print(print, coroutine.create(print), false)", "<function>\t<thread>\tfalse"},
        {"print(nil, nil)", "nil\tnil"},
    };
    for (const auto& [code, text] : cases) {
        host_.logs.clear();
        // print returns no values, so show receives no arguments and yields an empty string.
        EXPECT_EQ(eval(std::string("return show(") + code + ")"), "") << code;  // no results
        ASSERT_EQ(host_.logs.size(), 1u) << code;
        EXPECT_EQ(host_.logs[0], (RecordingScriptHost::LogLine{"r", "info", text})) << code;
    }
}

// Metamethods are not consulted and strings keep every byte.
TEST_F(GeneralApiTest, PrintIgnoresMetatablesAndKeepsNulBytes) {
    EXPECT_EQ(eval("print(setmetatable({}, {__tostring = function() return 'x' end}), 'a\\0b') return ''"), "");
    ASSERT_EQ(host_.logs.size(), 1u);
    // The length 11 is 7 for "<table>", 1 for the tab and 3 for a, NUL, b. Without it the expected
    // string would end at the NUL, after 9 characters.
    EXPECT_EQ(host_.logs[0].message, std::string("<table>\ta\0b", 11));
}

// One large string printed many times is joined inside the state's memory, so
// the line fails with Lua's memory error instead of growing past the limit.
TEST(GeneralApiMemory, PrintLineCountsAgainstTheMemoryLimit) {
    RecordingScriptHost host;  // outlives the state
    // 64 << 20 is 64 MiB. Ten copies of an 8 MiB string need 80 MiB once joined, so the line
    // cannot fit, although the source string alone does.
    LimitedLuaState state(64ull << 20);
    ASSERT_NE(state.L, nullptr);
    lua_State* L = state.L;
    {
        // The inner block ends the view and this context pointer before the state itself goes
        // away.
        sol::state_view view(L);
        auto context = std::make_shared<ScriptApiContext>();
        context->resource = "r";
        context->host = &host;
        install_log_api(view, context);
        ASSERT_EQ(luaL_dostring(L, R"(
            local s = string.rep('x', 8 * 1024 * 1024)
            local ok, e = pcall(print, s, s, s, s, s, s, s, s, s, s)
            return tostring(ok) .. '|' .. tostring(e))"),
                  0);
        // pcall catches the memory error, which leaves the state usable for the second print
        // below.
        EXPECT_STREQ(lua_tostring(L, -1), "false|not enough memory");
        // The host is called only after the join has succeeded, so a failed line leaves no partial
        // entry.
        EXPECT_TRUE(host.logs.empty());
        ASSERT_EQ(luaL_dostring(L, "print(string.rep('y', 1024 * 1024), 'z')"), 0);
        ASSERT_EQ(host.logs.size(), 1u);
        // 1024 * 1024 bytes of 'y', plus one tab and one 'z'.
        EXPECT_EQ(host.logs[0].message.size(), 1024u * 1024u + 2u);
    }
}

TEST_F(GeneralApiTest, TickCountAndResourceFunctions) {
    EXPECT_EQ(eval("return show(getTickCount())"), "1500");
    now_ms_ = 1501.0;
    EXPECT_EQ(eval("local a = getTickCount() return show(a, getTickCount() >= a)"), "1501|true");
    // Arguments are ignored: the name comes from the context, so naming another resource still
    // gives "r".
    EXPECT_EQ(eval("return show(getResourceName(), getResourceName({name = 'other'}), getResourceName('other'))"),
              "r|r|r");
    // Without an __eq metamethod, == on tables compares identity, so this shows that the very same
    // table comes back, not a copy.
    EXPECT_EQ(eval("resource = {id = 'r'} return show(getThisResource() == resource)"), "true");
    // A cleared global reads back as nil, since the function looks it up on each call.
    EXPECT_EQ(eval("resource = nil return show(getThisResource())"), "nil");
}

// Two states with the whole API: every name is registered, and overwriting one
// in a state touches that state only.
TEST_F(GeneralApiTest, RegistryInstallsEveryGlobalPerState) {
    // A raw state outside the fixture, so the test has to close it itself at the end.
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    auto other_view = std::make_unique<sol::state_view>(other);
    int event_installs = 0;
    // Stands in for the event and timer functions with stubs, and counts its runs to show that
    // each installation calls it once.
    auto installer = [&event_installs](sol::state_view& lua) {
        ++event_installs;
        for (const char* name : {"addEvent", "addEventHandler", "removeEventHandler", "triggerEvent",
                                 "triggerServerEvent", "setTimer", "killTimer", "isTimer"}) {
            lua.set_function(name, []() { return true; });
        }
    };
    ScriptKeyBindings keys_a("a", &host_, {}, {}, {});
    ScriptKeyBindings keys_b("b", &host_, {}, {}, {});
    auto a = std::make_shared<ScriptApiContext>();
    a->resource = "a";
    a->host = &host_;
    a->keys = &keys_a;
    // Copying the context and then changing resource and keys gives the second state its own
    // identity; both still report to the same host.
    auto b = std::make_shared<ScriptApiContext>(*a);
    b->resource = "b";
    b->keys = &keys_b;
    install_script_api(*lua_, a, installer);
    install_script_api(*other_view, b, installer);
    EXPECT_EQ(event_installs, 2);

    // The name lists are checked in the fixture's state; the second state is exercised further
    // down by calling functions.
    for (auto names : {script_api_global_names(), script_camera_global_names()}) {
        for (auto name : names) {
            lua_getglobal(L_, std::string(name).c_str());
            EXPECT_EQ(lua_type(L_, -1), LUA_TFUNCTION) << name;
            lua_pop(L_, 1);
        }
    }
    EXPECT_EQ(eval("print = function() return 'mine' end return show(print(), getResourceName())"), "mine|a");
    // Runs after the first state has replaced its print. The entry logged for "b" shows that this
    // state still has the installed one.
    ASSERT_EQ(luaL_dostring(other, "print('x') return getResourceName()"), 0);
    EXPECT_STREQ(lua_tostring(other, -1), "b");
    ASSERT_FALSE(host_.logs.empty());
    EXPECT_EQ(host_.logs.back(), (RecordingScriptHost::LogLine{"b", "info", "x"}));
    // The view is released while its state is still open; lua_close must come after it.
    other_view.reset();
    lua_close(other);
}

}  // namespace
}  // namespace Brask::Client
