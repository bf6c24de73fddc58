#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "client/scripting/script_test_fixture.h"

namespace Brask::Client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using LifecycleTest = ScriptRuntimeFixture;

// Each resource logs its start and stop, so the host sees the order.
std::string lifecycle_script() {
    return "addEventHandler('onClientResourceStart', root, function() print('start ' .. getResourceName()) end)\n"
           "addEventHandler('onClientResourceStop', root, function() print('stop ' .. getResourceName()) end)\n";
}

std::vector<std::string> info_lines(const FakeScriptHost& host) {
    std::vector<std::string> out;
    for (const auto& l : host.logs)
        if (l.level == "info") out.push_back(l.message);
    return out;
}

TEST_F(LifecycleTest, StartsInByteOrderOfNamesAndStopsInReverse) {
    add_script("b", "b.lua", lifecycle_script());
    add_script("alpha", "a.lua", lifecycle_script());
    add_script("Zed", "z.lua", lifecycle_script());
    catalog_.files.push_back({"c", "sound.ogg", "file", "join", 3, 0, std::string(64, '0')});
    ASSERT_TRUE(runtime().start());
    EXPECT_THAT(runtime().instance_names(), ElementsAre("Zed", "alpha", "b"));  // c has only files
    runtime().stop_all();
    EXPECT_THAT(info_lines(host_), ElementsAre("start Zed", "start alpha", "start b", "stop b", "stop alpha",
                                               "stop Zed"));
    EXPECT_TRUE(runtime().instance_names().empty());
}

TEST_F(LifecycleTest, FailedResourceRollsBackTheStartedOnes) {
    add_script("a", "a.lua", lifecycle_script());
    add_script("b", "b.lua", "error('broken')");
    EXPECT_FALSE(runtime().start());
    EXPECT_TRUE(runtime().instance_names().empty());
    EXPECT_THAT(info_lines(host_), ElementsAre("start a", "stop a"));
    EXPECT_THAT(host_.errors(), ElementsAre(HasSubstr("b.lua: ")));
    EXPECT_THAT(host_.errors()[0], HasSubstr("broken"));
    // b's failed start tore it down too (host releases), and b got no stop event.
    EXPECT_THAT(host_.calls, ::testing::Contains("release-camera b"));
    EXPECT_THAT(host_.calls, ::testing::Contains("release-sounds a"));
}

TEST_F(LifecycleTest, SecondStartCreatesNothingAndUpdateBeforeStartDoesNothing) {
    add_script("a", "a.lua", lifecycle_script() + "setTimer(function() print('tick') end, 10, 0)");
    runtime().update(1'000'000);
    EXPECT_TRUE(host_.logs.empty());
    ASSERT_TRUE(runtime().start());
    ASSERT_TRUE(runtime().start());
    EXPECT_THAT(runtime().instance_names(), ElementsAre("a"));
    EXPECT_THAT(info_lines(host_), ElementsAre("start a"));
}

TEST_F(LifecycleTest, EventsReachOnlyTheExactResourceName) {
    add_script("Alpha", "a.lua", "addEvent('ping', true) addEventHandler('ping', root, function() end)");
    ASSERT_TRUE(runtime().start());
    EXPECT_TRUE(runtime().deliver_resource_event("Alpha", "ping", {}));
    EXPECT_FALSE(runtime().deliver_resource_event("alpha", "ping", {}));
    EXPECT_FALSE(runtime().deliver_resource_event("nobody", "ping", {}));
}

TEST_F(LifecycleTest, TeardownReleasesHostStateOnStopAndAgainOnDestruction) {
    add_script("a", "a.lua", "x = 1");
    ASSERT_TRUE(runtime().start());
    host_.calls.clear();
    runtime().stop_all();
    EXPECT_THAT(host_.calls, ElementsAre("release-camera a", "release-sounds a", "release-camera a",
                                         "release-sounds a"));
}

TEST(ScriptInstanceTest, StopBeforeStartCallsNothingButDestructorStillReleases) {
    FakeScriptHost host;
    Platform::NoKeyState keys;
    {
        ClientScriptRuntime::Impl instance(ResourceScriptPlan{"a", {}, {}, {}}, ScriptLimits{}, &host,
                                           [] { return 0.0; }, platform_key_state_reader(keys));
        instance.stop();
        EXPECT_TRUE(host.calls.empty());
    }
    EXPECT_THAT(host.calls, ElementsAre("release-camera a", "release-sounds a"));
}

}  // namespace
}  // namespace Brask::Client
