/*
 * Tests how scripts declare, handle and trigger events, and how events from outside reach their
 * handlers. Each test starts resource r from a Lua chunk and, where handlers have to run, drives
 * it through the runtime's deliver and broadcast calls. Results come back in host_.sent, which
 * keeps the name and arguments of each triggerServerEvent call in order, and in the logged error
 * lines. A trigger at the top level of a script is dropped, so tests of triggerEvent call it from
 * inside a handler.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "client/scripting/script_test_fixture.h"

namespace Brask::Client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Arg = Net::EventArgument;

using EventsTest = ScriptRuntimeFixture;

// Scripts report results through triggerServerEvent, which the fake host records.
TEST_F(EventsTest, AddEventAndHandlerRegistrationLimits) {
    // The loops fill each limit exactly before the call that must fail. The 128-byte name and
    // remote1 to remote4095 make 4096 remote events; repeating one or adding a local one still
    // works. The event many takes 512 handlers, and with ev1 to ev15 there are 16 x 512 = 8192 in
    // all. Removing f from many makes room under that total, so the handler refused for fresh is
    // accepted afterwards.
    ASSERT_TRUE(start_single(R"(
        local function report(name, value) triggerServerEvent(name, root, value) end
        report('empty', addEvent(''))
        report('129', addEvent(string.rep('n', 129), true))
        report('128', addEvent(string.rep('n', 128), true))
        for i = 1, 4095 do addEvent('remote' .. i, true) end
        report('4097th new', addEvent('one too many', true))
        report('repeat', addEvent('remote1', true))
        report('local ok', addEvent('local only'))
        local f = function() end
        for i = 1, 512 do addEventHandler('many', root, f) end
        report('513th', addEventHandler('many', root, f))
        for e = 1, 15 do for i = 1, 512 do addEventHandler('ev' .. e, root, f) end end
        report('8193rd', addEventHandler('fresh', root, f))
        report('nil handler', addEventHandler('x', root, nil))
        report('remove all', removeEventHandler('many', root, f))
        report('after removal', addEventHandler('fresh', root, f))
    )")) << last_error();
    // The event name carries the label and the first argument the outcome, so one ordered list
    // shows every result.
    std::vector<std::pair<std::string, Arg>> got;
    for (const auto& s : host_.sent) got.emplace_back(s.event, s.arguments.at(0));
    EXPECT_THAT(got, ElementsAre(std::pair<std::string, Arg>{"empty", false}, std::pair<std::string, Arg>{"129", false},
                                 std::pair<std::string, Arg>{"128", true},
                                 std::pair<std::string, Arg>{"4097th new", false},
                                 std::pair<std::string, Arg>{"repeat", true},
                                 std::pair<std::string, Arg>{"local ok", true},
                                 std::pair<std::string, Arg>{"513th", false},
                                 std::pair<std::string, Arg>{"8193rd", false},
                                 std::pair<std::string, Arg>{"nil handler", false},
                                 std::pair<std::string, Arg>{"remove all", true},
                                 std::pair<std::string, Arg>{"after removal", true}));
}

// A number as the handler is a script error that makes the start fail, whereas nil in the test
// above only makes addEventHandler return false.
TEST_F(EventsTest, HandlerTypeErrorComesFromTheBindingLayer) {
    EXPECT_FALSE(start_single("addEventHandler('x', root, 5)"));
    EXPECT_THAT(last_error(), HasSubstr("stack index 3, expected function, received number: must be a function or "
                                        "table or a userdata (type check failed in constructor)"));
}

// A server event needs a declaration with the remote flag; the plain addEvent('x') is not enough,
// so the delivery with 1 is dropped. Declaring x again with true upgrades it, and the delivery
// with 2 arrives. GUI events need no declaration at all, as the undeclared event declare shows.
TEST_F(EventsTest, ServerEventsNeedARemoteDeclaration) {
    ASSERT_TRUE(start_single(R"(
        addEvent('x')
        addEventHandler('x', root, function(a) triggerServerEvent('got', root, a, source.name) end)
        addEventHandler('declare', root, function() addEvent('x', true) end)
    )"));
    EXPECT_FALSE(runtime().deliver_resource_event("r", "x", {Arg{std::int64_t{1}}}));
    EXPECT_TRUE(runtime().deliver_gui_event("r", "declare", {}, "client-ui"));
    EXPECT_TRUE(runtime().deliver_resource_event("r", "x", {Arg{std::int64_t{2}}}));
    ASSERT_EQ(host_.sent.size(), 1u);
    // For an event from the server, source is the element named server.
    EXPECT_THAT(host_.sent[0].arguments, ElementsAre(Arg{std::int64_t{2}}, Arg{std::string("server")}));
}

// The echo handler sends back what it was given, so each value must survive the way into Lua and
// out again unchanged.
TEST_F(EventsTest, ArgumentsConvertBothWays) {
    ASSERT_TRUE(start_single(R"(
        addEventHandler('echo', root, function(...) triggerServerEvent('echoed', root, ...) end)
        addEventHandler('send', root, function()
            triggerServerEvent('values', root, 3.0, 0.5, '3', nil, true, -2^63, 2^63)
        end)
    )"));
    host_.sent.clear();
    // The zero byte checks that strings travel with their length. 2^53 still passes as an integer;
    // 2^53 + 1 is refused in a later test because a Lua number cannot hold it.
    const std::vector<Arg> in = {Arg{}, Arg{true}, Arg{std::int64_t{-7}}, Arg{1.25}, Arg{std::string("s\0t", 3)},
                                 Arg{std::int64_t{1} << 53}};
    EXPECT_TRUE(runtime().deliver_gui_event("r", "echo", in, "client-ui"));
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].arguments, in);
    // Whole numbers become integers; 2^63 is outside their range and stays a double.
    EXPECT_TRUE(runtime().deliver_gui_event("r", "send", {}, "client-ui"));
    ASSERT_EQ(host_.sent.size(), 2u);
    // 3.0 arrives as the integer 3, while the string '3' stays a string. -2^63 is the smallest
    // 64-bit integer and so still converts.
    EXPECT_THAT(host_.sent[1].arguments,
                ElementsAre(Arg{std::int64_t{3}}, Arg{0.5}, Arg{std::string("3")}, Arg{}, Arg{true},
                            Arg{std::numeric_limits<std::int64_t>::min()}, Arg{9223372036854775808.0}));
}

TEST_F(EventsTest, TriggerArgumentLimits) {
    // The calls sit in a start handler because a trigger at the top level would return false
    // whatever its arguments. x has a handler that does nothing, so a false for x means that the
    // arguments were refused.
    ASSERT_TRUE(start_single(R"(
        addEventHandler('x', root, function() end)
        addEventHandler('onClientResourceStart', root, function()
        local ok = {}
        ok[1] = triggerEvent('x', root, table.unpack or unpack({}))
        local many = {} for i = 1, 33 do many[i] = i end
        ok[2] = triggerEvent('x', root, unpack(many))
        many[33] = nil
        ok[3] = triggerEvent('x', root, unpack(many))
        ok[4] = triggerEvent('x', root, {})
        ok[5] = triggerEvent('x', root, string.rep('s', 32769))
        ok[6] = triggerEvent('x', root, string.rep('s', 32768))
        ok[7] = triggerEvent('nobody', root)
        ok[8] = triggerServerEvent('x', root, print)
        for i = 1, 8 do triggerServerEvent('r' .. i, root, ok[i]) end
        end)
    )"));
    std::vector<std::string> results;
    for (const auto& s : host_.sent) results.push_back(s.event + "=" + (std::get<bool>(s.arguments.at(0)) ? "t" : "f"));
    EXPECT_THAT(results, ElementsAre("r1=t", "r2=f", "r3=t", "r4=f", "r5=f", "r6=t", "r7=f", "r8=f"));
    // Five results are false but only four lines are logged: triggering nobody, which has no
    // handler, is not an error. The string of 32769 bytes is refused with the same message as an
    // unsupported type; 32768 bytes and 32 arguments still pass.
    EXPECT_THAT(host_.errors(), ElementsAre("triggerEvent supports at most 32 arguments",
                                            "triggerEvent supports only nil, boolean, number and string",
                                            "triggerEvent supports only nil, boolean, number and string",
                                            "triggerServerEvent supports only nil, boolean, number and string"));
}

// source is a global that is replaced for each dispatch. The nested event must see its own source,
// and the outer handler must find its old one again once triggerEvent returns.
TEST_F(EventsTest, SourceTablesDuringNestedDispatch) {
    ASSERT_TRUE(start_single(R"(
        local before = source
        addEventHandler('inner', root, function()
            triggerServerEvent('inner', root, source.name, source.type, sourceResource.name, source == resourceRoot)
        end)
        addEventHandler('onClientGuiClick', root, function()
            local mine = source
            triggerEvent('inner', root)
            triggerServerEvent('outer', root, source.name, source == mine)
        end)
        addEventHandler('check', root, function() end)
        function restored() return source == before end
        addEventHandler('after', root, function() triggerServerEvent('restored', root, source.name) end)
    )"));
    EXPECT_TRUE(runtime().deliver_gui_event("r", "onClientGuiClick", {}, "client-ui"));
    ASSERT_EQ(host_.sent.size(), 2u);
    // The final false shows that the source of a triggered event is a different table from
    // resourceRoot although it has the same name and type, so comparing the two by identity does
    // not work.
    EXPECT_THAT(host_.sent[0].arguments, ElementsAre(Arg{std::string("r")}, Arg{std::string("resource-root")},
                                                     Arg{std::string("r")}, Arg{false}));
    // The true means that the very table saved in mine is back, not just one with equal fields.
    EXPECT_THAT(host_.sent[1].arguments, ElementsAre(Arg{std::string("client-ui")}, Arg{true}));
}

TEST_F(EventsTest, FailingHandlerIsLoggedAndOthersRun) {
    ASSERT_TRUE(start_single(R"(
        addEventHandler('x', root, function() error('first fails') end)
        addEventHandler('x', root, function() triggerServerEvent('second ran', root) end)
        addEventHandler('only', root, function() error('alone') end)
        addEventHandler('x', root, function() addEventHandler('x', root, function() triggerServerEvent('new', root) end) end)
    )"));
    // The result is true because other handlers of x finished; with a single handler that fails,
    // as for only below, it is false.
    EXPECT_TRUE(runtime().broadcast_event("x", {}));
    EXPECT_THAT(host_.errors(), ElementsAre(HasSubstr("event x: ")));
    ASSERT_EQ(host_.sent.size(), 1u);  // the handler added during dispatch waits for the next one
    EXPECT_FALSE(runtime().broadcast_event("only", {}));
}

TEST_F(EventsTest, IntegerThatLuaCannotHoldDropsTheEventWithALine) {
    ASSERT_TRUE(start_single("addEvent('big', true) addEventHandler('big', root, function() triggerServerEvent('ran', root) end)"));
    // As a double, 2^53 + 1 would turn into 2^53. The whole event is dropped rather than delivered
    // with a changed number, so the handler does not run.
    EXPECT_FALSE(runtime().deliver_resource_event("r", "big", {Arg{(std::int64_t{1} << 53) + 1}}));
    EXPECT_THAT(last_error(), "event big: native exception: integer value will be misrepresented in lua");
    EXPECT_TRUE(host_.sent.empty());
    // The failed conversion leaves nothing behind that would block the next delivery of the same
    // event.
    EXPECT_TRUE(runtime().deliver_resource_event("r", "big", {Arg{std::int64_t{5}}}));
}

// The handler is already registered when triggerEvent is called, yet the call returns false and
// early is never sent. triggerServerEvent does work at this point, which is how the result gets
// out.
TEST_F(EventsTest, EventsBeforeTheStartAreDropped) {
    ASSERT_TRUE(start_single(R"(
        addEventHandler('x', root, function() triggerServerEvent('early', root) end)
        triggerServerEvent('top', root, triggerEvent('x', root))
    )"));
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].event, "top");
    EXPECT_EQ(host_.sent[0].arguments.at(0), Arg{false});
}

// With the heap full, copying the handler list for a dispatch from outside the
// scripts must fail as a logged, dropped event, not as a Lua error with no
// protected call around it (which ends the process).
TEST_F(EventsTest, DispatchAtTheMemoryLimitDropsTheEventWithALine) {
    limits_.memory_limit_bytes = 8u << 20;
    // The handlers are added before the heap is filled, since adding them needs heap too. The 512
    // entries are the list that the dispatch then has to copy.
    ASSERT_TRUE(start_single("for i = 1, 512 do addEventHandler('click', root, function() end) end\n" +
                             std::string(kFillHeapLua) + "fill(65536) fill(4096)\n"));
    // Drops lines logged during the start, so the check below sees those of the delivery alone.
    host_.logs.clear();
    EXPECT_FALSE(runtime().deliver_gui_event("r", "click", {}, "client-ui"));
    EXPECT_THAT(host_.errors(), ElementsAre("event click: native exception: not enough memory"));
}

}  // namespace
}  // namespace Brask::Client
