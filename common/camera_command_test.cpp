/*
 * Pins down which commands are accepted, which error word a refused one gets, and the exact JSON
 * text an accepted one becomes. with_op supplies a command that is valid for its operation, a
 * table row or test body changes it, and error_of runs the validator and hands back the word. The
 * writer is checked against a literal string and against library_text, which builds the same
 * document through the JSON library. The tests share no mutable state, so they can run in any
 * order.
 */
#include "common/camera_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace Brask::Camera {
namespace {

using json = nlohmann::json;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills in what an operation needs before it validates: a fresh Command has duration 0, under the
// 100 ms an orbit must last, and no points, which a path refuses. An operation that gains a new
// requirement needs it met here too, or the table rows built on it will report that fault instead
// of their own.
Command with_op(Operation op) {
    Command c;
    c.operation = op;
    if (op == Operation::Orbit) c.duration_ms = 1000;
    if (op == Operation::Path) c.points = {PathPoint{Pose{}, 500, 0}};
    return c;
}

std::string error_of(const Command& c) {
    // Starts non-empty so that a validator which returns true without clearing the word is caught
    // by the comparison below.
    std::string error = "stale";
    bool ok = validate_camera_command(c, error);
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
}

TEST(CameraCommand, NameTablesAndExactParsing) {
    const char* ops[] = {"position", "rotation", "look_at", "fov", "pose", "move",
                         "path",     "orbit",    "stop",    "reset", "query"};
    for (int i = 0; i < 11; ++i) {
        // The cast ties each name to its enum number, so renumbering an operation or moving a name
        // fails here.
        EXPECT_EQ(camera_operation_name(Operation(i)), ops[i]);
        EXPECT_EQ(parse_camera_operation(ops[i]), Operation(i));
    }
    // The enum has a fixed 32-bit underlying type, so casting 11 or -1 is well defined, and the
    // lookup has to handle values past both ends of the table.
    EXPECT_EQ(camera_operation_name(Operation(11)), "invalid");
    EXPECT_EQ(camera_operation_name(Operation(-1)), "invalid");
    EXPECT_EQ(camera_easing_name(Easing(4)), "invalid");
    EXPECT_EQ(camera_easing_name(Easing::Out), "out");
    EXPECT_TRUE(camera_operation_is_timed(Operation::Orbit));
    EXPECT_FALSE(camera_operation_is_timed(Operation::Reset));

    // Only the exact words parse: a capital, a space on either side or an empty string gives
    // nothing. The name functions return "invalid" for a bad value, so that word must not parse
    // back into one.
    struct Case { const char* text; std::optional<Easing> easing; } cases[] = {
        {"linear", Easing::Linear}, {"smooth", Easing::Smooth}, {"in", Easing::In}, {"out", Easing::Out},
        {"Smooth", std::nullopt},   {" smooth", std::nullopt},  {"smooth ", std::nullopt},
        {"", std::nullopt},         {"invalid", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_camera_easing(c.text), c.easing) << c.text;
    EXPECT_EQ(parse_camera_operation("LOOK_AT"), std::nullopt);
    EXPECT_EQ(parse_camera_operation("invalid"), std::nullopt);
}

TEST(CameraCommand, DefaultsAreValidForEveryOperation) {
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(error_of(with_op(Operation(i))), "") << i;
    // These defaults also appear in the literal JSON of WritesEveryKeySortedAndCompact, so
    // changing one means changing both tests.
    Command c;
    EXPECT_EQ(c.pose.fov, 90.0);
    EXPECT_EQ(c.easing, Easing::Smooth);
    EXPECT_EQ(c.radius, 5.0);
    EXPECT_EQ(c.height, 2.0);
    EXPECT_EQ(c.sweep_angle, 360.0);
}

TEST(CameraCommand, ValidationLimitsAndOrder) {
    using Change = std::function<void(Command&)>;
    // An empty error word marks a command that must stay valid. Limits are inclusive: fov 150
    // passes and 150.001 does not. Focus, orbit fields and points are checked even where the
    // operation has no use for them, so radius 0 is refused on a position command. The 33 points
    // also have duration 0, which shows that the count is checked before the points. Travel and
    // hold times add up: 2 x (300,000 + 1) = 600,002 ms is over the path limit, while 2 x 300,000
    // is exactly on it.
    struct Case { const char* what; Operation op; Change change; const char* error; } cases[] = {
        {"bad operation", Operation::Position, [](Command& c) { c.operation = Operation(11); },
         "invalid-operation-or-easing"},
        {"bad easing", Operation::Position, [](Command& c) { c.easing = Easing(-1); }, "invalid-operation-or-easing"},
        {"fov 15", Operation::Position, [](Command& c) { c.pose.fov = 15.0; }, ""},
        {"fov 150", Operation::Position, [](Command& c) { c.pose.fov = 150.0; }, ""},
        {"fov 14.999", Operation::Position, [](Command& c) { c.pose.fov = 14.999; }, "invalid-pose"},
        {"fov 150.001", Operation::Position, [](Command& c) { c.pose.fov = 150.001; }, "invalid-pose"},
        {"fov NaN", Operation::Position, [](Command& c) { c.pose.fov = kNaN; }, "invalid-pose"},
        {"x NaN", Operation::Position, [](Command& c) { c.pose.x = kNaN; }, "invalid-pose"},
        {"z inf", Operation::Position, [](Command& c) { c.pose.z = -kInf; }, "invalid-pose"},
        {"x at limit", Operation::Position, [](Command& c) { c.pose.x = -1'000'000.0; }, ""},
        {"y past limit", Operation::Position, [](Command& c) { c.pose.y = 1'000'000.5; }, "invalid-pose"},
        {"pitch 360000", Operation::Position, [](Command& c) { c.pose.pitch = 360'000.0; }, ""},
        {"pitch 360000.5", Operation::Position, [](Command& c) { c.pose.pitch = 360'000.5; }, "invalid-pose"},
        {"roll -inf", Operation::Position, [](Command& c) { c.pose.roll = -kInf; }, "invalid-pose"},
        {"focus NaN", Operation::Position, [](Command& c) { c.focus.y = kNaN; }, "invalid-pose"},
        {"duration 600000", Operation::Move, [](Command& c) { c.duration_ms = 600'000; }, ""},
        {"duration 600001", Operation::Move, [](Command& c) { c.duration_ms = 600'001; }, "invalid-duration"},
        {"pose before duration", Operation::Move,
         [](Command& c) {
             // Both values are out of range, 700,000 ms being over 600,000, so the word tells
             // which check ran first.
             c.pose.x = kNaN;
             c.duration_ms = 700'000;
         },
         "invalid-pose"},
        {"reset 10000", Operation::Reset, [](Command& c) { c.duration_ms = 10'000; }, ""},
        {"reset 10001", Operation::Reset, [](Command& c) { c.duration_ms = 10'001; }, "reset-too-long"},
        {"orbit 99", Operation::Orbit, [](Command& c) { c.duration_ms = 99; }, "orbit-too-fast"},
        {"orbit 100", Operation::Orbit, [](Command& c) { c.duration_ms = 100; }, ""},
        {"radius 0.1", Operation::Position, [](Command& c) { c.radius = 0.1; }, ""},
        {"radius 50", Operation::Position, [](Command& c) { c.radius = 50.0; }, ""},
        {"radius 0.0999", Operation::Position, [](Command& c) { c.radius = 0.0999; }, "invalid-orbit"},
        {"radius 50.1", Operation::Stop, [](Command& c) { c.radius = 50.1; }, "invalid-orbit"},
        {"radius 0 on position", Operation::Position, [](Command& c) { c.radius = 0.0; }, "invalid-orbit"},
        {"height -50.5", Operation::Query, [](Command& c) { c.height = -50.5; }, "invalid-orbit"},
        {"start angle NaN", Operation::Query, [](Command& c) { c.start_angle = kNaN; }, "invalid-orbit"},
        {"sweep 3600", Operation::Orbit, [](Command& c) { c.sweep_angle = -3600.0; }, ""},
        {"sweep 3601", Operation::Orbit, [](Command& c) { c.sweep_angle = 3601.0; }, "invalid-orbit"},
        {"33 bad points", Operation::Position,
         [](Command& c) { c.points.assign(33, PathPoint{Pose{}, 0, 0}); }, "too-many-points"},
        {"32 points", Operation::Path, [](Command& c) { c.points.assign(32, PathPoint{Pose{}, 10, 10}); }, ""},
        {"point duration 0", Operation::Path, [](Command& c) { c.points[0].duration_ms = 0; },
         "invalid-path-point"},
        {"point hold too long", Operation::Path, [](Command& c) { c.points[0].hold_ms = 600'001; },
         "invalid-path-point"},
        {"point fov", Operation::Path, [](Command& c) { c.points[0].pose.fov = 10.0; }, "invalid-path-point"},
        {"path too long", Operation::Path,
         [](Command& c) { c.points.assign(2, PathPoint{Pose{}, 300'000, 1}); }, "path-too-long"},
        {"path exactly long enough", Operation::Path,
         [](Command& c) { c.points.assign(2, PathPoint{Pose{}, 300'000, 0}); }, ""},
        {"empty path", Operation::Path, [](Command& c) { c.points.clear(); }, "empty-path"},
        {"points on position", Operation::Position,
         [](Command& c) { c.points.assign(1, PathPoint{Pose{}, 0, 0}); }, "invalid-path-point"},
        {"orbit off the world", Operation::Orbit,
         [](Command& c) {
             // The orbit reaches 999,998 + 5 = 1,000,003 m, past the 1,000,000 limit, although the
             // focus itself is a valid position.
             c.focus.x = 999'998.0;
             c.radius = 5.0;
         },
         "orbit-out-of-world-bounds"},
        {"orbit off the world too fast", Operation::Orbit,
         [](Command& c) {
             // The same overrun with the default radius of 5, but the speed check comes before the
             // bounds check.
             c.focus.x = 999'998.0;
             c.duration_ms = 0;
         },
         "orbit-too-fast"},
        {"orbit too high", Operation::Orbit,
         [](Command& c) {
             // Height is added to the focus on z: 999,990 + 20 = 1,000,010.
             c.focus.z = 999'990.0;
             c.height = 20.0;
         },
         "orbit-out-of-world-bounds"},
        {"far focus fine when not orbiting", Operation::Position, [](Command& c) { c.focus.x = 999'998.0; }, ""},
    };
    for (const auto& c : cases) {
        // A fresh command for each row, so one row's change can't leak into the next.
        Command command = with_op(c.op);
        c.change(command);
        EXPECT_EQ(error_of(command), c.error) << c.what;
    }
}

TEST(CameraCommand, EarlierCheckWinsWhenTwoFaultsMeet) {
    // Each case breaks two steps at once; the word must be the earlier step's.
    using Change = std::function<void(Command&)>;
    // With the table above, these rows give the order: operation and easing, pose and focus,
    // duration, orbit fields, point count, each point, the path total, then the checks that belong
    // to one operation. The last three rows test single limits instead: a reset of 600,001 ms is
    // over both of its maximums and gets the general word, while a reset of 0 ms and an orbit of
    // 600,000 ms pass.
    struct Case { const char* what; Operation op; Change change; const char* error; } cases[] = {
        {"easing before pose", Operation::Position,
         [](Command& c) {
             c.easing = Easing(9);
             c.pose.fov = 0.0;
         },
         "invalid-operation-or-easing"},
        {"focus before duration", Operation::Move,
         [](Command& c) {
             // A bad focus shares the pose's error word; it has none of its own.
             c.focus.x = kInf;
             c.duration_ms = 600'001;
         },
         "invalid-pose"},
        {"duration before orbit fields", Operation::Move,
         [](Command& c) {
             c.duration_ms = 600'001;
             c.radius = 0.0;
         },
         "invalid-duration"},
        {"orbit fields before point count", Operation::Position,
         [](Command& c) {
             c.sweep_angle = kNaN;
             c.points.assign(33, PathPoint{Pose{}, 10, 0});
         },
         "invalid-orbit"},
        {"bad point after the sum is already over", Operation::Path,
         [](Command& c) {
             // The durations already total 1,200,000 ms, yet the bad coordinate in the second
             // point must be reported. The total may therefore be judged only after every point
             // has passed its own check.
             c.points = {PathPoint{Pose{}, 600'000, 0}, PathPoint{Pose{}, 600'000, 0}};
             c.points[1].pose.x = kNaN;
         },
         "invalid-path-point"},
        {"point sum before empty-path and orbit checks", Operation::Orbit,
         [](Command& c) {
             // 3 x 300,000 = 900,000 ms is over the path limit even though the operation is an
             // orbit; the orbit's own duration of 0 would be a later fault.
             c.points.assign(3, PathPoint{Pose{}, 300'000, 0});
             c.duration_ms = 0;
         },
         "path-too-long"},
        {"orbit fields before orbit speed", Operation::Orbit,
         [](Command& c) {
             c.height = 51.0;
             c.duration_ms = 0;
         },
         "invalid-orbit"},
        {"reset duration over the general limit", Operation::Reset, [](Command& c) { c.duration_ms = 600'001; },
         "invalid-duration"},
        {"reset does not need the orbit minimum", Operation::Reset, [](Command& c) { c.duration_ms = 0; }, ""},
        {"orbit may run ten minutes", Operation::Orbit, [](Command& c) { c.duration_ms = 600'000; }, ""},
    };
    for (const auto& c : cases) {
        Command command = with_op(c.op);
        c.change(command);
        EXPECT_EQ(error_of(command), c.error) << c.what;
    }
}

TEST(CameraCommand, OrbitBoundsHelper) {
    // The helper is called directly here, so it has to refuse a negative, NaN or infinite size
    // itself and can't lean on the field checks that the validator runs first. On y, -999,999 - 5
    // = -1,000,004 is out at the negative end.
    EXPECT_TRUE(camera_orbit_in_bounds(Vector3{}, 5.0, 2.0));
    EXPECT_FALSE(camera_orbit_in_bounds(Vector3{}, -1.0, 2.0));
    EXPECT_FALSE(camera_orbit_in_bounds(Vector3{0, -999'999.0, 0}, 5.0, 0.0));
    EXPECT_FALSE(camera_orbit_in_bounds(Vector3{}, kNaN, 0.0));
    EXPECT_FALSE(camera_orbit_in_bounds(Vector3{}, 1.0, kInf));
}

TEST(CameraCommand, WritesEveryKeySortedAndCompact) {
    const std::string text = write_camera_command(with_op(Operation::Position));
    // The literal fixes the format byte for byte: sorted keys, no spaces, and doubles with a
    // decimal part even when whole, such as 5.0, while durationMs and version have none. Fields
    // the operation doesn't use are written too.
    EXPECT_EQ(text,
              R"({"durationMs":0,"easing":"smooth","focus":{"x":0.0,"y":0.0,"z":0.0},"height":2.0,"loop":false,)"
              R"("op":"position","points":[],"pose":{"fov":90.0,"pitch":0.0,"roll":0.0,"x":0.0,"y":0.0,"yaw":0.0,)"
              R"("z":0.0},"radius":5.0,"startAngle":0.0,"sweepAngle":360.0,"version":1})");
    EXPECT_EQ(json::parse(text).size(), 12u);
}

TEST(CameraCommand, WrittenPathKeepsValuesExactly) {
    Command c = with_op(Operation::Path);
    // 1e-7 would turn into zero in text with six fixed decimals, so it shows whether the writer
    // keeps full precision.
    c.pose = Pose{1.5, -2.25, 1e-7, 10.0, -720.0, 0.1, 60.0};
    c.focus = Vector3{3.0, 4.0, -0.0};
    c.duration_ms = 1234;
    c.easing = Easing::Out;
    c.loop = true;
    c.points = {PathPoint{Pose{0.1, 0.2, 0.3, 1, 2, 3, 45}, 100, 200}, PathPoint{Pose{}, 1, 0}};
    const json j = json::parse(write_camera_command(c));
    EXPECT_EQ(j["op"], "path");
    EXPECT_EQ(j["easing"], "out");
    EXPECT_EQ(j["loop"], true);
    EXPECT_TRUE(j["durationMs"].is_number_unsigned());
    EXPECT_EQ(j["durationMs"], 1234);
    // 60 written without a decimal part would parse as an integer, so this fails if the writer
    // drops the ".0".
    EXPECT_TRUE(j["pose"]["fov"].is_number_float());
    EXPECT_EQ(read_camera_number(j["pose"], "z"), 1e-7);
    EXPECT_EQ(read_camera_number(j["pose"], "y"), -2.25);
    // -0.0 == 0.0 is true, so only the sign bit can show that the minus survived.
    EXPECT_TRUE(std::signbit(read_camera_number(j["focus"], "z")));
    // ASSERT and not EXPECT, since indexing a const json array past its end below would be
    // undefined.
    ASSERT_EQ(j["points"].size(), 2u);
    EXPECT_EQ(j["points"][0]["holdMs"], 200);
    EXPECT_EQ(read_camera_number(j["points"][0]["pose"], "x"), 0.1);
    EXPECT_EQ(j["points"][1]["durationMs"], 1);
    for (const json& point : j["points"]) {
        EXPECT_EQ(point.size(), 3u);
        EXPECT_TRUE(point["durationMs"].is_number_unsigned());
        EXPECT_TRUE(point["holdMs"].is_number_unsigned());
        EXPECT_EQ(point["pose"].size(), 7u);
    }
    EXPECT_TRUE(j["version"].is_number_integer());
    EXPECT_FALSE(j["version"].is_number_float());
    EXPECT_TRUE(j["radius"].is_number_float());
    EXPECT_TRUE(j["sweepAngle"].is_number_float());
}

// The same document built with the JSON library and dumped compactly.
std::string library_text(const Command& command) {
    // Starts as an explicit array, so a command without points gives [] and not null.
    json points = json::array();
    for (const PathPoint& point : command.points) {
        points.push_back({{"pose", camera_pose_to_json(point.pose)}, {"durationMs", point.duration_ms}, {"holdMs", point.hold_ms}});
    }
    // The order of the keys here doesn't matter: the library keeps object members in a sorted map,
    // so the dump comes out sorted.
    const json out = {
        {"version", 1},
        {"op", std::string(camera_operation_name(command.operation))},
        {"pose", camera_pose_to_json(command.pose)},
        {"focus", {{"x", command.focus.x}, {"y", command.focus.y}, {"z", command.focus.z}}},
        {"durationMs", command.duration_ms},
        {"easing", std::string(camera_easing_name(command.easing))},
        {"loop", command.loop},
        {"radius", command.radius},
        {"height", command.height},
        {"startAngle", command.start_angle},
        {"sweepAngle", command.sweep_angle},
        {"points", std::move(points)},
    };
    // An indent of -1 asks for a single line without spaces.
    return out.dump(-1, ' ', false);
}

TEST(CameraCommand, WrittenTextIsTheLibrarysCompactDump) {
    std::vector<Command> commands;
    // Stops at Query, the last operation; one added after it isn't covered until this bound moves.
    for (int op = 0; op <= static_cast<int>(Operation::Query); ++op) commands.push_back(with_op(static_cast<Operation>(op)));
    Command path = with_op(Operation::Path);
    path.pose = Pose{1.5, -2.25, 1e-7, 10.0, -720.0, 0.1, 60.0};
    path.focus = Vector3{3.0, 4.0, -0.0};
    path.duration_ms = 600'000 - 1;
    path.easing = Easing::Linear;
    path.loop = true;
    path.points.clear();
    for (std::uint32_t i = 0; i < kMaxPathPoints; ++i) {
        // Hard cases for number text: a fraction that never ends, multiples of the smallest
        // positive double (plain 0.0 for i = 0), and values just inside the limits. The travel and
        // hold times of the 32 points come to 497 + 3,472 = 3,969 ms, far under the path limit.
        path.points.push_back(PathPoint{Pose{-999999.875, 1.0 / 3.0, 123456.789, -359999.5, 5e-324 * i, 359999.999, 150.0}, 1 + i, i * 7});
    }
    path.points.back().duration_ms = 1;
    commands.push_back(path);
    // Duration, radius, height and sweep each sit exactly on a limit, so this also shows that the
    // writer accepts those edges.
    Command orbit = with_op(Operation::Orbit);
    orbit.duration_ms = kMinOrbitDurationMs;
    orbit.radius = 0.1;
    orbit.height = -50.0;
    orbit.start_angle = 2.0 / 3.0;
    orbit.sweep_angle = -3600.0;
    orbit.easing = Easing::In;
    commands.push_back(orbit);
    for (const Command& c : commands) {
        // Empty text means the command was refused, and comparing it would say nothing about the
        // format, so the test stops there.
        ASSERT_FALSE(write_camera_command(c).empty()) << camera_operation_name(c.operation);
        EXPECT_EQ(write_camera_command(c), library_text(c)) << camera_operation_name(c.operation);
    }
}

TEST(CameraCommand, WriteRefusesInvalidCommands) {
    Command c = with_op(Operation::Reset);
    // Under the general limit of 600,000 ms but over the 10,000 ms a reset may take.
    c.duration_ms = 20'000;
    EXPECT_EQ(write_camera_command(c), "");
    c = with_op(Operation::Position);
    // JSON has no NaN and the library would write null for it, so the command must be refused
    // rather than written.
    c.pose.fov = kNaN;
    EXPECT_EQ(write_camera_command(c), "");
}

TEST(CameraCommand, ReadNumberErrors) {
    // A null member counts as present and is reported as not a number, while an absent key gives
    // out_of_range. Booleans and numeric strings are not converted.
    json j = json::parse(R"({"i":-3,"u":7,"f":2.5,"s":"1","b":true,"n":null,"o":{}})");
    EXPECT_EQ(read_camera_number(j, "i"), -3.0);
    EXPECT_EQ(read_camera_number(j, "u"), 7.0);
    EXPECT_EQ(read_camera_number(j, "f"), 2.5);
    EXPECT_THROW(read_camera_number(j, "missing"), json::out_of_range);
    for (const char* key : {"s", "b", "n", "o"}) {
        try {
            read_camera_number(j, key);
            // Reached only if nothing was thrown; another exception type would escape the catch
            // and fail the test as well.
            ADD_FAILURE() << key;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "camera-number-required") << key;
        }
    }
    // Built in memory because JSON text can't carry infinity or NaN. To the library both are
    // numbers, so they pass the type check and reach the finite one.
    json inf = {{"v", kInf}, {"w", kNaN}};
    for (const char* key : {"v", "w"}) {
        try {
            read_camera_number(inf, key);
            ADD_FAILURE() << key;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "camera-finite-number-required") << key;
        }
    }
}

}  // namespace
}  // namespace Brask::Camera
