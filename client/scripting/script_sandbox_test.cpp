/*
 * Runs runaway or forbidden Lua and checks that it ends in a logged error while the runtime and
 * the other resources carry on. The budgets for instructions, time and memory are set in limits_
 * before the script starts, and clock_ can be replaced so that time moves by a fixed step at each
 * read. Code fails either at the top level, which makes the start fail, or in a handler or timer,
 * which leaves the resource running. The outermost call into Lua owns the budget, and everything
 * nested in it, even in another resource, draws on the same one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/scripting/script_string_match.h"
#include "client/scripting/script_test_fixture.h"

namespace Brask::Client {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using SandboxTest = ScriptRuntimeFixture;

TEST_F(SandboxTest, RemovedLibrariesAndGlobalsAreGoneAndTheRestWorks) {
    // string.dump is looked up twice because the string metatable is a second way to the library
    // that does not go through _G. The xpcall lines check that arguments after the handler reach
    // the function, and that a missing handler is refused by name. At the top level source is the
    // resource root.
    ASSERT_TRUE(start_single(R"(
        for _, name in ipairs({'dofile', 'load', 'loadfile', 'loadstring', 'require', 'module', 'getfenv',
                               'setfenv', 'collectgarbage', 'newproxy', 'coroutine', 'io', 'os', 'package',
                               'debug', 'jit', 'ffi'}) do
            assert(_G[name] == nil, name .. ' is reachable')
        end
        assert(string.dump == nil and getmetatable('').__index.dump == nil)
        assert(string.format('%d-%s', 3, string.rep('a', 3)) == '3-aaa')
        assert(table.concat({1, 2}, ',') == '1,2' and math.floor(2.5) == 2)
        assert(pcall(error, 'x') == false and type(setmetatable) == 'function')
        local ok, m = xpcall(function(a) error('e' .. a, 0) end, function(e) return 'h:' .. e end, 1)
        assert(not ok and m == 'h:e1', m)
        assert(select(2, xpcall(function(a, b) return a + b end, tostring, 2, 3)) == 5)
        local _, refused = pcall(xpcall, tostring)
        assert(refused:find([[bad argument #2 to 'xpcall' (function expected, got nil)]], 1, true), refused)
        assert(source == resourceRoot and sourceResource == resource and localPlayer == client)
        assert(root.type == 'root' and root.id == 0 and resource.name == 'r' and resourceRoot.type == 'resource-root')
    )")) << last_error();
}

// Each attempt must be refused or stopped with its message; nothing reaches the host.
TEST_F(SandboxTest, EscapeAttemptsAreRefusedOrStopped) {
    struct Case {
        const char* name;
        const char* code;
        const char* error;  // substring of the logged error line
    };
    // The expected text tells which limit ended each case. Pattern matching and plain find run in
    // native code, so these cases pass only if that work is charged to the instruction budget as
    // well. The error object with a looping __tostring is logged with a fixed text instead of the
    // text its metamethod would produce.
    const Case cases[] = {
        {"endless loop", "while true do end", "script instruction limit exceeded"},
        {"pcall around endless loop", "while true do pcall(function() while true do end end) end",
         "script instruction limit exceeded"},
        {"error handler loops", "xpcall(function() error('x') end, function() while true do end end) while true do end",
         "script instruction limit exceeded"},
        {"setfenv", "setfenv(1, {})", "attempt to call global 'setfenv'"},
        {"getfenv", "getfenv(0).x = 1", "attempt to call global 'getfenv'"},
        {"coroutine evasion", "coroutine.wrap(function() while true do end end)()", "attempt to index global"},
        {"ffi through require", "require('ffi')", "attempt to call global 'require'"},
        {"string metatable dump", "getmetatable('').__index.dump(print)", "attempt to call field 'dump'"},
        {"huge string.rep", "local s = string.rep('x', 2^30)", "not enough memory"},
        {"allocation bomb", "local t = {} for i = 1, 1e8 do t[i] = string.rep(tostring(i), 10000) end",
         "not enough memory"},
        {"string doubling bomb", "local s = 'x' while true do s = s .. s end", "not enough memory"},
        {"deep recursion", "local function f() return 1 + f() end f()", "stack overflow"},
        {"recursion through metamethods",
         "local t = setmetatable({}, {}) getmetatable(t).__index = function(s, k) return s[k] end local _ = t.x",
         "overflow"},
        {"raw collectgarbage via rawget", "rawget(_G, 'collectgarbage')('stop')", "attempt to call a nil value"},
        {"backtracking pattern", "string.find(('a'):rep(1e5), ('a*'):rep(50) .. 'b')",
         "main.lua:1: script instruction limit exceeded"},
        {"backtracking pattern through the string metatable",
         "local s = ('a'):rep(1e4) local m = getmetatable('').__index.match\nm(s, ('a-'):rep(30) .. 'b')",
         "main.lua:2: script instruction limit exceeded"},
        {"backtracking gsub in a pcall loop",
         "while true do pcall(string.gsub, ('a'):rep(1e4), ('.-'):rep(20) .. 'b', '') end",
         "script instruction limit exceeded"},
        {"plain find of a near-miss needle", "string.find(('a'):rep(2^22), ('a'):rep(2^16) .. 'b', 1, true)",
         "script instruction limit exceeded"},
        {"gmatch over a backtracking pattern", "for _ in ('a'):rep(1e4):gmatch(('a?'):rep(40) .. 'b') do end",
         "script instruction limit exceeded"},
        {"error object whose __tostring loops",
         "error(setmetatable({}, {__tostring = function() while true do end end}))", "main.lua: Unknown exception"},
        {"huge format width", "string.format('%99999d', 1)", "invalid option"},
        {"table.concat bomb",
         "local t = {} for i = 1, 64 do t[i] = ('x'):rep(2^20) end local s = table.concat(t, ('y'):rep(2^20))",
         "not enough memory"},
        {"string.rep with a separator", "local s = string.rep('x', 2^25, ('y'):rep(64))", "not enough memory"},
        {"recursion through gsub callbacks", "local function f(s) return (s:gsub('.', f)) end f('ab')", "overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        EXPECT_FALSE(start_single(c.code));
        // This has to be an ASSERT, since the next lines read errors()[0].
        ASSERT_EQ(host_.errors().size(), 1u);
        EXPECT_THAT(host_.errors()[0], StartsWith("main.lua: "));
        EXPECT_THAT(host_.errors()[0], HasSubstr(c.error));
        EXPECT_TRUE(host_.sent.empty());
    }
}

// A limit error raised by the count hook ran the xpcall message handler with
// hooks off, so a handler (or what it called) could loop past every limit. The
// handler's loop is long but finite, so a regression shows as a finished handler.
TEST_F(SandboxTest, ErrorHandlersDrawOnTheOutermostCallsBudget) {
    const char* const kLong = "local n = 0 while n < 2e7 do n = n + 1 end";
    struct Body {
        const char* name;
        std::string code;  // runs inside the protected call; must end with the limit error
    };
    // In a handler this line follows the long loop, so it is logged only if the handler outlives
    // the budget. The first body has no such loop: there, merely running the handler after a limit
    // error is enough to fail the test.
    const std::string finished = "outputDebugString('handler finished')";
    // In the second body error('x') is an ordinary error, so its handler does start and must be
    // stopped within its own loop. The endless loop after the xpcall makes sure that the call
    // still ends with the limit error.
    const Body bodies[] = {
        {"loop in the body", "xpcall(function() while true do end end, function(m) " + finished + " return m end)"},
        {"loop in the handler", "xpcall(function() error('x') end, function(m) " + std::string(kLong) + " " +
                                    finished + " return m end) while true do end"},
        {"loops in both", "xpcall(function() while true do end end, function(m) " + std::string(kLong) + " " +
                              finished + " return m end)"},
        {"handler calls a looping function", "local function spin() " + std::string(kLong) + " " + finished +
                                                 " end xpcall(function() while true do end end, function(m) "
                                                 "pcall(spin) spin() return m end)"},
        {"handler reached from a handler",
         "xpcall(function() while true do end end, function(m) xpcall(function() error('y') end, function(e) " +
             std::string(kLong) + " " + finished + " return e end) " + finished + " return m end)"},
        {"xpcall in a loop", "while true do xpcall(function() while true do end end, function(m) " +
                                 std::string(kLong) + " " + finished + " return m end) end"},
    };
    // Top level, timer and event are three separate ways into Lua, and each has to set up the
    // budget on its own. Six bodies in three places give 18 runs, named by the trace below.
    enum class Where { top_level, timer, event };
    const struct {
        Where where;
        const char* label;
    } contexts[] = {{Where::top_level, "main.lua: "}, {Where::timer, "timer 1: "}, {Where::event, "event go: "}};
    for (const auto& body : bodies) {
        for (const auto& context : contexts) {
            SCOPED_TRACE(std::string(body.name) + " / " + context.label);
            start_over();
            std::string code;
            switch (context.where) {
                case Where::top_level: code = body.code; break;
                case Where::timer: code = "setTimer(function() " + body.code + " end, 1000, 1)"; break;
                case Where::event: code = "addEventHandler('go', root, function() " + body.code + " end)"; break;
            }
            const bool started = start_single(code);
            // At the top level the limit error fails the start itself. For the timer and the event
            // the start only registers the function, so it must succeed.
            EXPECT_EQ(started, context.where != Where::top_level);
            // The timer was set to 1000 ms, so an update at exactly that distance makes it due.
            if (context.where == Where::timer) runtime().update(static_cast<std::uint64_t>(now_ms_) + 1000);
            if (context.where == Where::event) {
                EXPECT_FALSE(runtime().deliver_gui_event("r", "go", {}, "client-ui"));
            }
            const auto errors = host_.errors();
            // However deeply the handlers are nested, the outermost call logs a single line.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], StartsWith(context.label));
            EXPECT_THAT(errors[0], HasSubstr("script instruction limit exceeded"));
            for (const auto& line : host_.logs) {
                EXPECT_NE(line.message, "handler finished");
            }
        }
    }
}

// The bytes escape, L, J are the signature of LuaJIT bytecode, which is enough for a load in text
// mode to refuse the chunk.
TEST_F(SandboxTest, BytecodeChunkIsRefusedByTheTextOnlyLoad) {
    // Bytecode without zero bytes passes the digest check but not the load.
    EXPECT_FALSE(start_single("\x1bLJ\x02\x01"));
    EXPECT_THAT(last_error(), HasSubstr("main.lua: "));
    EXPECT_THAT(last_error(), HasSubstr("attempt to load a binary chunk (mode is 't')"));
}

TEST_F(SandboxTest, InstructionLimitLineCarriesPathAndPosition) {
    EXPECT_FALSE(start_single("local i = 0\nwhile true do i = i + 1 end"));
    EXPECT_THAT(last_error(), StartsWith("main.lua: "));
    // The runtime puts the file name in front, and Lua adds the position of the loop, which stands
    // on the second line of the chunk.
    EXPECT_THAT(last_error(), HasSubstr("main.lua:2: script instruction limit exceeded"));
}

// A handler that triggers an event ran its nested call with a fresh budget, so
// looping over nested calls never reached either limit and hung the runtime.
TEST_F(SandboxTest, NestedCallsDrawOnTheOutermostBudget) {
    struct Case {
        const char* name;
        std::uint64_t instructions;
        std::uint32_t milliseconds;
        const char* error;
    };
    // Each case puts one limit out of reach so that only the other can end the loop: 2^30
    // milliseconds beside 100,000 instructions, and 2^60 instructions beside 50 milliseconds.
    const Case cases[] = {
        {"instruction bound", 100'000, 1u << 30, "script instruction limit exceeded"},
        {"time bound", 1ull << 60, 50, "script execution timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        limits_.instructions_per_call = c.instructions;
        limits_.milliseconds_per_call = c.milliseconds;
        // At half a millisecond for each read, the 50 ms of the second case are used up after
        // about 100 reads.
        clock_ = [this] { return now_ms_ += 0.5; };  // time passes as the runtime reads the clock
        ASSERT_TRUE(start_single("addEventHandler('x', root, function() end)\n"
                                 "addEventHandler('spin', root, function() while true do triggerEvent('x', root) end end)"));
        EXPECT_FALSE(runtime().deliver_gui_event("r", "spin", {}, "client-ui"));
        // There is one line, and it names spin: the limit ends the outer loop, not one of the many
        // short calls to x.
        EXPECT_THAT(host_.errors(), ::testing::ElementsAre(StartsWith("event spin: ")));
        EXPECT_THAT(last_error(), HasSubstr(c.error));
    }
}

TEST_F(SandboxTest, NestedCallLongerThanItsOwnBudgetTimesOutToo) {
    // With 2^60 instructions allowed, only the deadline can stop these loops. It comes after about
    // 5000 clock reads at 1 ms each.
    limits_.instructions_per_call = 1ull << 60;
    limits_.milliseconds_per_call = 5000;
    clock_ = [this] { return now_ms_ += 1.0; };
    // go loops again after the nested call. If it got a new 5000 ms when slow failed, it would run
    // that long once more.
    ASSERT_TRUE(start_single(
        "addEventHandler('slow', root, function() while true do end end)\n"
        "addEventHandler('go', root, function() triggerEvent('slow', root) while true do end end)"));
    EXPECT_FALSE(runtime().deliver_gui_event("r", "go", {}, "client-ui"));
    // The inner handler hits the shared deadline first, then the outer one stops at once.
    const auto errors = host_.errors();
    // Each level logs its own failure, the inner one first.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], StartsWith("event slow: "));
    EXPECT_THAT(errors[0], HasSubstr("script execution timeout"));
    EXPECT_THAT(errors[1], StartsWith("event go: "));
    EXPECT_THAT(errors[1], HasSubstr("script execution timeout"));
}

// A call nested through the host into another resource runs in that resource's
// name and within the outer call's budget; the outer resource is restored after.
TEST_F(SandboxTest, CallNestedThroughTheHostIntoAnotherResource) {
    // The two sends surround the nested call: relay sets it off, and the second one shows in whose
    // name a runs afterwards.
    add_script("a", "a.lua", "addEventHandler('go', root, function() triggerServerEvent('relay', root) "
                             "triggerServerEvent('a continued', root) end)");
    add_script("b", "b.lua", "addEventHandler('ping', root, function() while true do end end)");
    ASSERT_TRUE(runtime().start());
    // The host calls on_send from within triggerServerEvent, so ping is delivered to b while the
    // handler of a is still on the stack.
    host_.on_send = [this](const FakeScriptHost::SentEvent& e) {
        if (e.event == "relay") runtime().deliver_gui_event("b", "ping", {}, "client-ui");
    };
    // The limit error stays inside b, so the event for a succeeds. The shared budget is spent by
    // then, but the one statement left in a ends before another count hook comes round.
    EXPECT_TRUE(runtime().deliver_gui_event("a", "go", {}, "client-ui"));
    ASSERT_EQ(host_.logs.size(), 1u);
    EXPECT_EQ(host_.logs[0].resource, "b");
    EXPECT_THAT(host_.logs[0].message, StartsWith("event ping: "));
    EXPECT_THAT(host_.logs[0].message, HasSubstr("script instruction limit exceeded"));
    ASSERT_EQ(host_.sent.size(), 2u);
    EXPECT_EQ(host_.sent[1].resource, "a");
}

// Each nested dispatch holds native stack that Lua's stack limit does not see:
// unbounded recursion through triggerEvent used to overflow the C stack.
TEST_F(SandboxTest, RecursionThroughTriggerEventIsCutOff) {
    // The instruction budget is raised to 2^40 so that the nesting depth, and not the count, ends
    // the recursion.
    limits_.instructions_per_call = 1ull << 40;
    ASSERT_TRUE(start_single("depth = 0\n"
                             "addEventHandler('x', root, function() depth = depth + 1 triggerEvent('x', root) end)\n"
                             "addEventHandler('report', root, function() outputDebugString('depth ' .. depth) end)"));
    // Only the dispatch that would go too deep is refused, with one line. The handlers above it
    // carry on and finish, so the delivery as a whole still succeeds.
    EXPECT_TRUE(runtime().deliver_gui_event("r", "x", {}, "client-ui"));
    EXPECT_THAT(host_.errors(), ::testing::ElementsAre("event x: stack overflow"));
    EXPECT_TRUE(runtime().deliver_gui_event("r", "report", {}, "client-ui"));
    // depth grows by one for each handler that starts, so this equality shows that exactly
    // kMaxNativeNesting of them ran and the refused one did not.
    EXPECT_EQ(host_.logs.back().message, "depth " + std::to_string(kMaxNativeNesting));
}

// Large native work (here string.rep) is invisible to the count hook; once the
// time is up, the next instruction must stop the call instead of the next hook.
TEST_F(SandboxTest, LoopOfLargeNativeCallsStopsRightAfterTheDeadline) {
    // Neither of these can stop the loop in time: a turn takes only a few instructions, so a hook
    // every million of them would come after many thousands of strings of a megabyte or more.
    limits_.instructions_per_call = 1ull << 40;
    limits_.hook_interval = 1'000'000;
    limits_.milliseconds_per_call = 50;
    ASSERT_TRUE(start_single("calls = 0\n"
                             "addEventHandler('spin', root, function()\n"
                             "  while true do calls = calls + 1 local s = string.rep(tostring(calls), 2^20) end\n"
                             "end)\n"
                             "addEventHandler('report', root, function() outputDebugString('calls ' .. calls) end)"));
    // The moving clock is put in after the start, so loading the script uses none of the 50 ms.
    clock_ = [this] { return now_ms_ += 1.0; };  // every clock read takes a millisecond
    EXPECT_FALSE(runtime().deliver_gui_event("r", "spin", {}, "client-ui"));
    EXPECT_THAT(last_error(), HasSubstr("main.lua:3: script execution timeout"));
    // Time stands still again, so the deadline plays no part in the report.
    clock_ = [this] { return now_ms_; };
    EXPECT_TRUE(runtime().deliver_gui_event("r", "report", {}, "client-ui"));
    // One clock read per large block: about 50 calls, not a hook interval's worth.
    const int calls = std::stoi(host_.logs.back().message.substr(6));
    EXPECT_LE(calls, 60);
}

// Resources share no table: changing the string library (also through the
// string metatable) in one state leaves every other state's library alone.
TEST_F(SandboxTest, ChangesToSharedLookingTablesStayInTheirOwnState) {
    // The script changes its own tables by three routes: rawset on the library, the string
    // metatable and _G. Had b shared any of them, one of its asserts would fail and start() would
    // return false.
    add_script("a", "a.lua",
               "rawset(string, 'upper', nil) getmetatable('').__index.find = function() return 'hijacked' end\n"
               "rawset(math, 'floor', nil) table.concat = nil _G.pcall = nil");
    add_script("b", "b.lua",
               "assert(('x'):upper() == 'X' and string.upper == getmetatable('').__index.upper)\n"
               "assert(('abc'):find('b') == 2 and math.floor(1.5) == 1 and table.concat({1}) == '1' and pcall)");
    EXPECT_TRUE(runtime().start()) << last_error();
}

// A __gc metamethod on a table would run outside any budget, during a later
// allocation or when the state closes; this Lua never runs one.
TEST_F(SandboxTest, TableFinalizersNeverRunScriptCode) {
    // The tables are garbage as soon as they are made, so both the collector and the closing of
    // the state would have the chance to run these endless finalizers.
    ASSERT_TRUE(start_single("for i = 1, 1000 do setmetatable({}, {__gc = function() while true do end end}) end\n"
                             "addEventHandler('churn', root, function() for i = 1, 1e4 do local t = {i} end end)"));
    // Ten thousand short-lived tables give the collector a reason to work while a handler runs.
    EXPECT_TRUE(runtime().deliver_gui_event("r", "churn", {}, "client-ui"));
    // Closing the state is the other moment at which finalizers would run; a loop there would hang
    // the test at this line.
    runtime().stop_all();
    EXPECT_TRUE(host_.errors().empty());
}

TEST_F(SandboxTest, CaughtLimitErrorRepeatsAtEveryLaterHook) {
    // pcall may catch the limit error, but the budget stays spent, so the next hook raises it
    // again. Sooner or later the error falls between two pcalls, where nothing catches it, and the
    // handler ends.
    ASSERT_TRUE(start_single(R"(
        addEventHandler('spin', root, function()
            local caught = 0
            while true do
                local ok = pcall(function() while true do end end)
                caught = caught + 1
                outputDebugString('caught ' .. caught)
            end
        end)
    )"));
    EXPECT_FALSE(runtime().deliver_gui_event("r", "spin", {}, "client-ui"));
    EXPECT_THAT(last_error(), HasSubstr("script instruction limit exceeded"));
    // Each catch lasts at most one hook interval: a handful of catches, not thousands.
    EXPECT_LT(host_.logs.size(), 10u);
}

TEST_F(SandboxTest, OutOfMemoryFailsTheCallButTheStateStaysUsable) {
    // With a heap of 8 MiB, the 16 MiB string in grow can never fit, whatever the collector frees
    // first.
    limits_.memory_limit_bytes = 8u << 20;
    ASSERT_TRUE(start_single(R"(
        keep = string.rep('k', 1000)
        addEventHandler('grow', root, function() local s = string.rep('x', 16 * 1024 * 1024) end)
        addEventHandler('check', root, function() assert(#keep == 1000) outputDebugString('intact') end)
    )"));
    EXPECT_FALSE(runtime().deliver_gui_event("r", "grow", {}, "client-ui"));
    EXPECT_THAT(last_error(), HasSubstr("event grow: not enough memory"));
    // keep was made before the failure, so finding its 1000 bytes shows that the failed call did
    // not damage the state.
    EXPECT_TRUE(runtime().deliver_gui_event("r", "check", {}, "client-ui"));
    EXPECT_EQ(host_.logs.back().message, "intact");
}

TEST_F(SandboxTest, StateThatCannotBeCreatedWithinTheLimitFailsTheStart) {
    // 4096 bytes are too few even for an empty Lua state, so the start fails before any script is
    // loaded and the line names no file.
    limits_.memory_limit_bytes = 4096;
    EXPECT_FALSE(start_single("x = 1"));
    EXPECT_EQ(last_error(), "cannot create Lua state within memory limit");
}

TEST(LimitedAllocatorTest, KeepsExactCountsAndRefusesOverTheLimit) {
    // Nothing is used yet, and the limit is 100 bytes.
    ScriptMemory memory{0, 0, 100};
    void* a = limited_lua_alloc(&memory, nullptr, LUA_TSTRING, 60);  // old size is a type tag here
    ASSERT_NE(a, nullptr);
    // For a new block Lua passes the kind of object where the old size would stand. Taking that
    // tag, 4 for a string, as a size would leave 56 here.
    EXPECT_EQ(memory.used, 60u);
    EXPECT_EQ(limited_lua_alloc(&memory, nullptr, 0, 41), nullptr);  // 60 + 41 > 100
    EXPECT_EQ(memory.used, 60u);
    void* b = limited_lua_alloc(&memory, a, 60, 100);  // growing in place counts the old block once
    ASSERT_NE(b, nullptr);
    // 60 - 60 + 100 = 100, which is exactly the limit and still allowed. If the old block were
    // counted beside the new one, the sum would be 160 and the call would be refused.
    EXPECT_EQ(memory.used, 100u);
    EXPECT_EQ(limited_lua_alloc(&memory, b, 100, 101), nullptr);  // refused, old block untouched
    EXPECT_EQ(memory.used, 100u);
    // Added to the 100 bytes in use, SIZE_MAX would wrap around to 99 and seem to fit, so the
    // check must not rely on that sum.
    EXPECT_EQ(limited_lua_alloc(&memory, nullptr, 0, SIZE_MAX), nullptr);
    // A new size of 0 is how Lua asks for a block to be freed.
    limited_lua_alloc(&memory, b, 100, 0);
    EXPECT_EQ(memory.used, 0u);
    // The peak stays after everything is freed, and the refused requests did not raise it.
    EXPECT_EQ(memory.peak, 100u);
}

}  // namespace
}  // namespace Brask::Client
