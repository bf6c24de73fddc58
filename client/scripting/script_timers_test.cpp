#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/scripting/script_test_fixture.h"
#include "platform/win32/clock.h"

namespace Brask::Client {
namespace {

using ::testing::ElementsAre;

using TimersTest = ScriptRuntimeFixture;

std::vector<std::string> infos(const FakeScriptHost& host) {
    std::vector<std::string> out;
    for (const auto& l : host.logs)
        if (l.level == "info") out.push_back(l.message);
    return out;
}

TEST_F(TimersTest, CountedTimerRunsItsTimesThenIsGone) {
    // The clock reads 1000 when the script runs, so the timer is due at 2000.
    ASSERT_TRUE(start_single("id = setTimer(function(a, b) print('run', a, b, isTimer(id)) end, 1000, 3, 'x', 2)"
                             " print('id', id)"));
    runtime().update(1999);
    runtime().update(2000);
    runtime().update(2999);
    runtime().update(3000);
    runtime().update(4000);
    runtime().update(99999);
    EXPECT_THAT(infos(host_), ElementsAre("id\t1", "run\tx\t2\ttrue", "run\tx\t2\ttrue", "run\tx\t2\tfalse"));
}

TEST_F(TimersTest, SetTimerRefusals) {
    ASSERT_TRUE(start_single(R"(
        local f = function() end
        local many = {} for i = 1, 33 do many[i] = i end
        print(setTimer(f, 9, 1), setTimer(f, 9.5, 1), setTimer(f, 10, 1), setTimer(nil, 100, 1),
              setTimer(f, 100, 1, unpack(many)), setTimer(f, -1, 1), setTimer(f, 'abc', 1))
    )"));
    // -1 keeps its low 32 bits: a huge interval, accepted.
    EXPECT_THAT(infos(host_), ElementsAre("0\t1\t2\t0\t0\t3\t0"));
}

TEST_F(TimersTest, TimerTableIsBoundedIncludingKilledEntries) {
    ASSERT_TRUE(start_single(R"(
        local f = function() end
        for i = 1, 8192 do setTimer(f, 100, 0) end
        print(killTimer(1), setTimer(f, 100, 0))
        addEventHandler('more', root, function() print(setTimer(f, 100, 0)) end)
    )"));
    EXPECT_THAT(infos(host_), ElementsAre("true\t0"));
    runtime().update(1000);  // the killed entry leaves at the end of this update
    runtime().deliver_gui_event("r", "more", {}, "x");
    EXPECT_THAT(infos(host_), ElementsAre("true\t0", "8193"));
}

TEST_F(TimersTest, OrderByDueThenIdAndAtMost256PerUpdate) {
    ASSERT_TRUE(start_single(R"(
        runs = 0
        setTimer(function() print('late') end, 20, 1)
        setTimer(function() print('early') end, 10, 1)
        setTimer(function() print('same due, older') end, 20, 1)
        for i = 1, 300 do setTimer(function() runs = runs + 1 end, 30, 1) end
        addEventHandler('count', root, function() print('runs', runs) end)
    )"));
    runtime().update(1020);
    EXPECT_THAT(infos(host_), ElementsAre("early", "late", "same due, older"));
    host_.logs.clear();
    runtime().update(1030);
    runtime().deliver_gui_event("r", "count", {}, "x");
    runtime().update(1030);
    runtime().deliver_gui_event("r", "count", {}, "x");
    EXPECT_THAT(infos(host_), ElementsAre("runs\t256", "runs\t300"));
}

TEST_F(TimersTest, CallbacksKillingAndCreatingTimersDuringAnUpdate) {
    ASSERT_TRUE(start_single(R"(
        first = setTimer(function()
            killTimer(second)
            setTimer(function() print('created') end, 10, 1)
            print('first')
        end, 10, 1)
        second = setTimer(function() print('second') end, 10, 1)
    )"));
    runtime().update(1010);
    EXPECT_THAT(infos(host_), ElementsAre("first"));  // the new timer was due too but waits
    runtime().update(1020);
    EXPECT_THAT(infos(host_), ElementsAre("first", "created"));
}

TEST_F(TimersTest, FailingCallbackKeepsItsScheduleAndLateRunsReschedule) {
    ASSERT_TRUE(start_single("setTimer(function() error('tick failed') end, 100, 0)"));
    runtime().update(1130);  // 30 ms late
    runtime().update(1229);  // not yet: due 100 ms after the late run
    runtime().update(1230);
    const auto errors = host_.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("timer 1: "));
    EXPECT_THAT(errors[0], ::testing::HasSubstr("tick failed"));
}

TEST_F(TimersTest, EndlessCallbackHitsTheLimitAndStaysScheduled) {
    ASSERT_TRUE(start_single("setTimer(function() while true do end end, 50, 0)"));
    runtime().update(1050);
    runtime().update(1100);
    EXPECT_THAT(host_.errors(), ElementsAre(::testing::HasSubstr("timer 1: "), ::testing::HasSubstr("timer 1: ")));
    EXPECT_THAT(host_.errors()[0], ::testing::HasSubstr("script instruction limit exceeded"));
}

TEST_F(TimersTest, TableArgumentIsSharedBetweenRuns) {
    ASSERT_TRUE(start_single("local t = {n = 0} setTimer(function(s) s.n = s.n + 1 print(s.n) end, 10, 2, t)"));
    runtime().update(1010);
    runtime().update(1020);
    EXPECT_THAT(infos(host_), ElementsAre("1", "2"));
}

TEST_F(TimersTest, KillTimerOnceAndIdsAreNotReused) {
    ASSERT_TRUE(start_single(R"(
        local a = setTimer(function() end, 10, 0)
        print(killTimer(a), killTimer(a), isTimer(a), killTimer(2.4), setTimer(function() end, 10, 0))
    )"));
    EXPECT_THAT(infos(host_), ElementsAre("true\tfalse\tfalse\tfalse\t2"));
}

// The default clock must read the same time that the main loop passes to
// update (the platform's steady clock in whole milliseconds), or a new timer's
// due time lies far before the first update and it runs at once.
TEST_F(TimersTest, DefaultClockAgreesWithTheMainLoopsUpdateClock) {
    Platform::FakeClock fake;
    fake.advance_ms(5'000'000);
    Platform::set_clock_source(fake);
    struct Restore {
        ~Restore() { Platform::reset_clock_source(); }
    } restore;
    const auto main_loop_ms = [] {
        const auto since = Platform::steady_now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() /
                                          1'000'000);
    };
    add_script("r", "main.lua", "setTimer(function() print(string.format('ran %d', getTickCount())) end, 1000, 1)");
    ClientScriptRuntime scripts(catalog_, root_, limits_, &host_, steady_script_clock(),
                                platform_key_state_reader(keyboard_));
    ASSERT_TRUE(scripts.start());
    fake.advance_ms(999);
    scripts.update(main_loop_ms());
    EXPECT_THAT(infos(host_), ElementsAre());
    fake.advance_ms(1);
    scripts.update(main_loop_ms());
    EXPECT_THAT(infos(host_), ElementsAre("ran 5001000"));
}

// A timer's run copies its function and arguments, one registry slot each; with
// the heap full that copy fails whenever the registry must grow. It must then be
// a logged line and a skipped run, never a Lua error with no protected call
// around it. The resources differ in how many handlers fill their registry, so
// that some of them need to grow it for the copy.
TEST_F(TimersTest, RunAtTheMemoryLimitIsSkippedWithALine) {
    limits_.memory_limit_bytes = 1u << 20;
    const int kResources = 40;
    for (int padding = 0; padding < kResources; ++padding) {
        add_script("r" + std::to_string(100 + padding), "main.lua",
                   "for i = 1, " + std::to_string(padding) + R"( do addEventHandler('e', root, function() end) end
            local args = {} for i = 1, 32 do args[i] = {} end
            setTimer(function() print('ran') end, 10, 1, unpack(args))
        )" + kFillHeapLua + "pcall(fill, 65536) pcall(fill, 4096) pcall(fill, 256) pcall(fill, 16)\n");
    }
    ASSERT_TRUE(runtime().start()) << last_error();
    host_.logs.clear();
    runtime().update(1010);
    const auto errors = host_.errors();
    EXPECT_FALSE(errors.empty());
    for (const auto& line : errors) EXPECT_EQ(line, "timer 1: native exception: not enough memory");
    EXPECT_EQ(infos(host_).size() + errors.size(), static_cast<std::size_t>(kResources));
    // A failed run is counted like a failing callback: the one-shot timers are
    // spent and are not retried on every later pass.
    host_.logs.clear();
    runtime().update(1020);
    EXPECT_TRUE(host_.logs.empty());
}

// An idle runtime waits until the next timer instead of updating every
// millisecond; it may only do so if it knows when update next has work.
TEST_F(TimersTest, NextUpdateIsTheEarliestTimerOrEveryPassWhileKeysAreBound) {
    ASSERT_TRUE(start_single(R"(
        addEventHandler('arm', root, function(ms) setTimer(function() end, ms, 1) end)
        addEventHandler('bind', root, function() bindKey('F1', 'down', function() end) end)
    )"));
    EXPECT_EQ(runtime().next_update_ms(), std::nullopt) << "nothing to do: the caller may wait on other things";
    ASSERT_TRUE(runtime().deliver_gui_event("r", "arm", {std::int64_t(500)}, "client-ui"));
    ASSERT_TRUE(runtime().deliver_gui_event("r", "arm", {std::int64_t(200)}, "client-ui"));
    EXPECT_EQ(runtime().next_update_ms(), std::optional<std::uint64_t>(1200));
    runtime().update(1200);
    EXPECT_EQ(runtime().next_update_ms(), std::optional<std::uint64_t>(1500));
    runtime().update(1500);
    EXPECT_EQ(runtime().next_update_ms(), std::nullopt);
    ASSERT_TRUE(runtime().deliver_gui_event("r", "bind", {}, "client-ui"));
    EXPECT_EQ(runtime().next_update_ms(), std::optional<std::uint64_t>(0)) << "bound keys are polled every update";
}

}  // namespace
}  // namespace Brask::Client
