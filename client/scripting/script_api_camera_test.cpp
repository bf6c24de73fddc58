/*
 * Runs short Lua snippets against a test host and checks two things: the text that show makes of
 * the results, and the Command the host recorded. Tests steer the host through host_.sample and
 * host_.camera_id, which the installed functions consult on each call, so a change takes effect at
 * once. A result of "5" is the id of an accepted command and "false" a refusal. Commands pile up
 * within a test, so last_command() means the latest accepted one, not the latest attempted.
 */
#include "client/scripting/script_api_camera.h"

#include <gtest/gtest.h>

#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

using Camera::Easing;
using Camera::Operation;

// Adds the camera functions to the Lua state of the base fixture.
class CameraApiTest : public ScriptApiTest {
protected:
    // The base SetUp has to come first, because the install dereferences lua_.
    void SetUp() override {
        ScriptApiTest::SetUp();
        auto context = make_context();
        install_camera_api(*lua_, context);
    }
    // A ready sample with distinct values.
    static CameraStateSample ready_sample() {
        CameraStateSample s;
        // In the order x, y, z, pitch, yaw, roll, fov. No two values are equal, so a swapped field
        // shows up in a comparison. `moving` is left at its default, which the getter test expects
        // to be false.
        s.camera = {1, 2, 3, 10, 20, 30, 70};
        s.player_x = 4;
        s.player_y = 5;
        s.player_z = 6;
        s.ready = true;
        s.active = true;
        s.sample_time_ms = 1234;
        return s;
    }
    // Returns a reference into the host's list; a test that goes on to submit more commands copies
    // the result first.
    const Camera::Command& last_command() {
        EXPECT_FALSE(host_.commands.empty());
        return host_.commands.back().second;
    }
};

// Covers the functions that overwrite fixed parts of the base pose, first without a sample and
// then with one.
TEST_F(CameraApiTest, CommandsWithFixedFields) {
    // The string '5' is converted and nil becomes 0, because these are plain double parameters.
    EXPECT_EQ(eval("return show(SetCameraPos('5', nil, 3))"), "5");
    auto c = last_command();
    EXPECT_EQ(host_.commands.back().first, "r");
    EXPECT_EQ(c.operation, Operation::Position);
    // With no sample the rest comes from a default pose: zeros, and a fov of 90.
    EXPECT_EQ(c.pose, (Camera::Pose{5, 0, 3, 0, 0, 0, 90}));

    host_.sample = ready_sample();
    EXPECT_EQ(eval("return show(setCameraPos(7, 8, 9))"), "5");
    EXPECT_EQ(last_command().pose, (Camera::Pose{7, 8, 9, 10, 20, 30, 70}));  // base rotation and fov

    EXPECT_EQ(eval("return show(SetCameraRot(1, 2))"), "5");
    EXPECT_EQ(last_command().pose, (Camera::Pose{1, 2, 3, 1, 2, 0, 70}));  // roll 0, not the camera's
    // An optional parameter does not convert: the string '3' counts as absent, so the roll is 0
    // and not 3.
    EXPECT_EQ(eval("return show(SetCameraRot(1, 2, '3'))"), "5");
    EXPECT_EQ(last_command().pose.roll, 0);
    EXPECT_EQ(eval("return show(SetCameraRot(1, 2, 3))"), "5");
    EXPECT_EQ(last_command().pose.roll, 3);

    EXPECT_EQ(eval("return show(SetCameraLookAt(4, 5, 6))"), "5");
    EXPECT_EQ(last_command().operation, Operation::LookAt);
    EXPECT_EQ(last_command().focus, (Camera::Vector3{4, 5, 6}));
    // Looking at a point leaves the pose as sampled; the target travels in `focus`.
    EXPECT_EQ(last_command().pose, ready_sample().camera);

    // Lua evaluates the arguments from left to right, so the query is recorded before the stop and
    // is found second from the end.
    EXPECT_EQ(eval("return show(RequestCameraState(), StopCameraMovement())"), "5|5");
    ASSERT_GE(host_.commands.size(), 2u);
    EXPECT_EQ(host_.commands[host_.commands.size() - 2].second.operation, Operation::Query);
    EXPECT_EQ(last_command().operation, Operation::Stop);
}

// Shows two layers of refusal: 2.5 and -1 fail the millisecond rule, while a fov of 10 or 151 and
// a reset of 10001 ms pass the binding code and are stopped by the validator.
TEST_F(CameraApiTest, ValidatorAndMillisecondRuleDecide) {
    const ApiCase cases[] = {
        {"return show(SetCameraFOV(10))", "false", ""},
        {"return show(SetCameraFOV(151))", "false", ""},
        {"return show(SetCameraFOV(15))", "5", ""},
        {"return show(setCameraFOV(150))", "5", ""},
        {"return show(SetCameraPos(1000001, 0, 0))", "false", ""},
        {"return show(SetCameraPos(0/0, 0, 0))", "false", ""},
        {"return show(ResetCameraPos(10000))", "5", ""},
        {"return show(ResetCameraPos(10001))", "false", ""},
        {"return show(ResetCameraPos(2.5))", "false", ""},
        {"return show(ResetCameraPos(-1))", "false", ""},
        {"return show(ResetCameraPos('500'))", "5", ""},
        {"return show(ResetCameraPos())", "5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    // The cases run in order, so the last accepted one is ResetCameraPos() with no argument, whose
    // duration is 0.
    EXPECT_EQ(last_command().operation, Operation::Reset);
    EXPECT_EQ(last_command().duration_ms, 0u);
    // Five of the cases expect an id: a fov of 15 and 150, and the resets with 10000, '500' and
    // nothing.
    EXPECT_EQ(host_.commands.size(), 5u);  // refused commands never reach the host
}

// The same partial table is refused or accepted depending on whether the host has a ready sample
// to fill the gaps.
TEST_F(CameraApiTest, PoseTablesAreStrictWithoutASample) {
    const char* all = "{x = 1, y = 2, z = 3, pitch = 4, yaw = 5, roll = 6, fov = 80}";
    EXPECT_EQ(eval("return show(SetCameraPose({x = 1}))"), "false");
    EXPECT_EQ(eval("return show(MoveCameraTo({x = 1}, 100))"), "false");
    EXPECT_EQ(eval(std::string("return show(SetCameraPose(") + all + "))"), "5");
    EXPECT_EQ(last_command().pose, (Camera::Pose{1, 2, 3, 4, 5, 6, 80}));
    // Table fields are not converted, unlike the plain parameters of SetCameraPos: '1' spoils an
    // otherwise full pose.
    EXPECT_EQ(eval("return show(SetCameraPose({x = '1', y = 2, z = 3, pitch = 4, yaw = 5, roll = 6, fov = 80}))"),
              "false");

    // From here on a partial table is enough; x = 9 replaces 1 and the other six fields come from
    // the sample.
    host_.sample = ready_sample();
    EXPECT_EQ(eval("return show(SetCameraPose({x = 9}))"), "5");
    EXPECT_EQ(last_command().pose, (Camera::Pose{9, 2, 3, 10, 20, 30, 70}));
    // With a sample a key may be missing, but one that is present must still be a finite number.
    EXPECT_EQ(eval("return show(SetCameraPose({x = 0/0}))"), "false");
    EXPECT_EQ(eval("return show(SetCameraPose({x = 'a'}))"), "false");
    // Read raw: __index supplies nothing.
    EXPECT_EQ(eval("return show(SetCameraPose(setmetatable({}, {__index = function() return 'bad' end})))"), "5");

    // A sample that is not ready counts as none.
    host_.sample->ready = false;
    // The values in the sample are still there, yet neither the strict check nor the base pose of
    // the next call uses them.
    EXPECT_EQ(eval("return show(SetCameraPose({x = 9}))"), "false");
    EXPECT_EQ(eval("return show(SetCameraPos(1, 1, 1))"), "5");
    EXPECT_EQ(last_command().pose, (Camera::Pose{1, 1, 1, 0, 0, 0, 90}));
}

// Durations and easing names for a move; the sample lets {x = 1} stand as a complete target.
TEST_F(CameraApiTest, MoveCameraToDurationAndEasing) {
    host_.sample = ready_sample();
    const ApiCase cases[] = {
        {"return show(MoveCameraTo({x = 1}, 500, 'bounce'))", "false", ""},
        {"return show(MoveCameraTo({x = 1}, 500, 'Linear'))", "false", ""},
        {"return show(MoveCameraTo({x = 1}, 500.5))", "false", ""},
        {"return show(MoveCameraTo({x = 1}, 600001))", "false", ""},
        {"return show(MoveCameraTo({x = 1}, '250', 'in'))", "5", ""},
    };
    // Names are matched by case, so 'Linear' is refused. The accepted case stands last, and the
    // two checks below read its command.
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    // '250' is converted because the duration is a plain double, not an optional one.
    EXPECT_EQ(last_command().duration_ms, 250u);
    EXPECT_EQ(last_command().easing, Easing::In);
    // The number 7 is not a string, so the optional easing counts as absent and "smooth" applies;
    // an unknown string such as 'bounce' is refused instead.
    EXPECT_EQ(eval("return show(moveCameraTo({x = 1}, 100, 7))"), "5");
    EXPECT_EQ(last_command().easing, Easing::Smooth);
    // A missing duration is read as 0, which is accepted for a move.
    EXPECT_EQ(eval("return show(MoveCameraTo({x = 1}))"), "5");
    EXPECT_EQ(last_command().duration_ms, 0u);
    EXPECT_EQ(last_command().operation, Operation::Move);
}

// A wrong first argument is an error the script can catch with pcall, not a false result.
TEST_F(CameraApiTest, TableArgumentsRaiseTheBindingLayerError) {
    const char* calls[] = {"SetCameraPose(5)", "MoveCameraTo('x', 100)", "PlayCameraPath()", "orbitCamera(nil)"};
    for (const char* call : calls) {
        const std::string result = eval(std::string("local ok, e = pcall(function() return ") + call +
                                        " end) return show(ok, e)");
        // rfind with position 0 can match at the start alone, so this is a prefix test; the rest
        // of the message depends on the type that was passed.
        EXPECT_EQ(result.rfind("false|stack index 1, expected table, received ", 0), 0u) << call << " " << result;
    }
    // The table check comes before a command is built, so the host records nothing.
    EXPECT_TRUE(host_.commands.empty());
}

// Covers the point count, inheritance between points, options, odd lengths, and strictness without
// a sample.
TEST_F(CameraApiTest, PlayCameraPath) {
    host_.sample = ready_sample();
    // An empty list has length 0, and the next line's 33 points are one over the limit; both are
    // refused before a point is read.
    EXPECT_EQ(eval("return show(PlayCameraPath({}))"), "false");
    EXPECT_EQ(eval("local p = {} for i = 1, 33 do p[i] = {x = i} end return show(PlayCameraPath(p))"), "false");
    // Options that are not a table are ignored, so the string does no harm.
    EXPECT_EQ(eval("return show(PlayCameraPath({{x = 1}, {y = 2}}, 'ignored'))"), "5");
    auto c = last_command();
    EXPECT_EQ(c.operation, Operation::Path);
    EXPECT_EQ(c.pose, ready_sample().camera);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_EQ(c.points[0].pose, (Camera::Pose{1, 2, 3, 10, 20, 30, 70}));
    EXPECT_EQ(c.points[1].pose, (Camera::Pose{1, 2, 3, 10, 20, 30, 70}));  // y = 2 already; from the previous point
    // The first point gives no times, so it gets the defaults: 2000 ms of travel and no hold.
    EXPECT_EQ(c.points[0].duration_ms, 2000u);
    EXPECT_EQ(c.points[0].hold_ms, 0u);

    // The durationMs of a point and that of the options are separate: 100 lands in the first
    // point, 7 in the command.
    EXPECT_EQ(eval("return show(PlayCameraPath({{x = 5, durationMs = 100, holdMs = 50}, {z = 9}},"
                   " {easing = 'out', loop = true, durationMs = 7}))"),
              "5");
    c = last_command();
    // The second point names z alone, so its x of 5 comes from the first point and not from the
    // sample's 1.
    EXPECT_EQ(c.points[1].pose.x, 5);
    EXPECT_EQ(c.points[1].pose.z, 9);
    EXPECT_EQ(c.points[0].duration_ms, 100u);
    EXPECT_EQ(c.points[0].hold_ms, 50u);
    EXPECT_EQ(c.easing, Easing::Out);
    EXPECT_TRUE(c.loop);
    EXPECT_EQ(c.duration_ms, 7u);

    const ApiCase refusals[] = {
        {"return show(PlayCameraPath({{durationMs = 0}}))", "false", ""},  // the validator's minimum
        {"return show(PlayCameraPath({5}))", "false", ""},
        {"return show(PlayCameraPath({{x = 1}}, {easing = 'fast'}))", "false", ""},
        {"return show(PlayCameraPath({{x = 1}}, {loop = 1}))", "false", ""},
        {"return show(PlayCameraPath({{x = 1}}, {durationMs = '5'}))", "false", ""},
        {"return show(PlayCameraPath({{holdMs = 1.5}}))", "false", ""},
        // __len is honoured; entries are read raw.
        {"return show(PlayCameraPath(setmetatable({{x = 1}, {x = 2}}, {__len = function() return 1 end})))", "5",
         ""},
        // A length that is no count of 1 to 32 is refused, however large or odd.
        {"return show(PlayCameraPath(setmetatable({{x = 1}}, {__len = function() return 1e300 end})))", "false", ""},
        {"return show(PlayCameraPath(setmetatable({{x = 1}}, {__len = function() return 0/0 end})))", "false", ""},
        {"return show(PlayCameraPath(setmetatable({{x = 1}}, {__len = function() return -2^63 end})))", "false", ""},
        {"return show(PlayCameraPath(setmetatable({{x = 1}}, {__len = function() return {} end})))", "false", ""},
        {"return show(pcall(PlayCameraPath, setmetatable({{x = 1}}, {__len = function() error('no', 0) end})))",
         "false|no", ""},
    };
    for (const auto& r : refusals) EXPECT_EQ(eval(r.code), r.result) << r.code;
    // The one accepted entry in the list above has a __len of 1 over two points, so a single point
    // in the last command proves that __len decided the count.
    EXPECT_EQ(last_command().points.size(), 1u);

    // Without a sample only the first point is strict.
    host_.sample.reset();
    // {x = 1} is incomplete for a first point. In the next call the first point is full, so {x =
    // 4} can inherit the other six fields.
    EXPECT_EQ(eval("return show(PlayCameraPath({{x = 1}}))"), "false");
    EXPECT_EQ(eval("return show(PlayCameraPath({{x = 1, y = 2, z = 3, pitch = 0, yaw = 0, roll = 0, fov = 90},"
                   " {x = 4}}))"),
              "5");
}

// The centre needs x, y and z as real numbers, and a duration has to be given, so a call without
// options is refused.
TEST_F(CameraApiTest, OrbitCamera) {
    const ApiCase cases[] = {
        {"return show(OrbitCamera({x = 1, y = 2, z = 3}))", "false", ""},  // duration 0 is below the orbit minimum
        {"return show(OrbitCamera({x = 1, y = 2}, {durationMs = 100}))", "false", ""},
        {"return show(OrbitCamera({x = 1, y = 2, z = '3'}, {durationMs = 100}))", "false", ""},
        {"return show(OrbitCamera({x = 1, y = 2, z = 3}, {durationMs = 100, radius = 'big'}))", "false", ""},
        {"return show(OrbitCamera({x = 1, y = 2, z = 3}, {durationMs = 100, radius = 60}))", "false", ""},
        {"return show(OrbitCamera({x = 1, y = 2, z = 3}, {durationMs = 100}))", "5", ""},
    };
    // A radius of 'big' is stopped while the options are read, a radius of 60 by the validator.
    // The last case is the accepted one that is inspected below.
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    auto c = last_command();
    EXPECT_EQ(c.focus, (Camera::Vector3{1, 2, 3}));
    // No radius, height or sweep was given, so these three are the defaults of Command, left alone
    // by the option reader.
    EXPECT_EQ(c.radius, 5.0);
    EXPECT_EQ(c.height, 2.0);
    EXPECT_EQ(c.sweep_angle, 360.0);
    // Each orbit option has its own value here, so one read into the wrong field would fail a
    // check below.
    EXPECT_EQ(eval("return show(orbitCamera({x = 1, y = 2, z = 3},"
                   " {durationMs = 200, radius = 3, height = -1, startAngle = 45, sweepAngle = 90}))"),
              "5");
    c = last_command();
    EXPECT_EQ(c.radius, 3.0);
    EXPECT_EQ(c.height, -1.0);
    EXPECT_EQ(c.start_angle, 45.0);
    EXPECT_EQ(c.sweep_angle, 90.0);
}

// Valid commands whose outcome depends on the id the host returns.
TEST_F(CameraApiTest, HostRefusalAndIdsThatCannotBeRepresented) {
    // With no id the host counts as having refused, and the script sees the same false as for an
    // invalid command.
    host_.camera_id.reset();
    EXPECT_EQ(eval("return show(SetCameraPos(1, 2, 3))"), "false");
    // 2^53 + 1 is the first whole number a double cannot hold; rounding it would hand the script a
    // wrong id, so an error is raised instead.
    host_.camera_id = (1ull << 53) + 1;
    EXPECT_EQ(eval("local ok, e = pcall(SetCameraPos, 1, 2, 3) return show(ok, e)"),
              "false|integer value will be misrepresented in lua");
}

// Goes through the three stages of a sample: none, ready, and present but not ready.
TEST_F(CameraApiTest, Getters) {
    EXPECT_EQ(eval("return show(GetCameraPos(), GetCameraRot(), GetCameraFOV(), GetCameraState())"),
              "false|false|false|false");
    host_.sample = ready_sample();
    EXPECT_EQ(eval("local p, r = getCameraPos(), GetCameraRot()"
                   " return show(p.x, p.y, p.z, r.pitch, r.yaw, r.roll, GetCameraFOV())"),
              "1|2|3|10|20|30|70");
    // `moving` is the one flag that ready_sample() does not set, hence the single false in the
    // row.
    EXPECT_EQ(eval("local s = GetCameraState() return show(s.x, s.fov, s.playerX, s.playerY, s.playerZ, s.ready,"
                   " s.active, s.moving, s.sampleTimeMs)"),
              "1|70|4|5|6|true|true|false|1234");
    EXPECT_EQ(eval("return show(GetCameraState() ~= GetCameraState())"), "true");  // a new table each time
    // The three value getters turn to false again, while GetCameraState still returns a table.
    host_.sample->ready = false;
    EXPECT_EQ(eval("return show(GetCameraPos(), GetCameraRot(), GetCameraFOV(), type(GetCameraState()))"),
              "false|false|false|table");
}

}  // namespace
}  // namespace Brask::Client
