// One request to the scripted camera rig, its limits and its JSON text. The
// client runtime writes it and the mod reads it; both validate with the same
// rules so they refuse exactly the same commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Brask::Camera {

enum class Operation : std::int32_t {
    Position = 0,
    Rotation = 1,
    LookAt = 2,
    Fov = 3,
    Pose = 4,
    Move = 5,
    Path = 6,
    Orbit = 7,
    Stop = 8,
    Reset = 9,
    Query = 10,
};

enum class Easing : std::int32_t { Linear = 0, Smooth = 1, In = 2, Out = 3 };

struct Pose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double pitch = 0.0;
    double yaw = 0.0;
    double roll = 0.0;
    double fov = 90.0;

    bool operator==(const Pose&) const = default;
};

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    bool operator==(const Vector3&) const = default;
};

struct PathPoint {
    Pose pose;
    std::uint32_t duration_ms = 0;  // travel time to this point
    std::uint32_t hold_ms = 0;      // time spent at it

    bool operator==(const PathPoint&) const = default;
};

inline constexpr double kMaxCoordinate = 1'000'000.0;    // world position, metres
inline constexpr double kMaxAngle = 360'000.0;           // pitch, yaw, roll, start angle (degrees)
inline constexpr double kMinFov = 15.0;
inline constexpr double kMaxFov = 150.0;
inline constexpr std::uint32_t kMaxDurationMs = 600'000;  // any duration, and a whole path
inline constexpr std::uint32_t kMaxResetDurationMs = 10'000;
inline constexpr std::uint32_t kMinOrbitDurationMs = 100;
inline constexpr double kMinRadius = 0.1;
inline constexpr double kMaxRadius = 50.0;
inline constexpr double kMaxHeight = 50.0;
inline constexpr double kMaxSweepAngle = 3600.0;
inline constexpr std::size_t kMaxPathPoints = 32;

struct Command {
    Operation operation = Operation::Position;
    Pose pose;
    Vector3 focus;
    std::uint32_t duration_ms = 0;
    Easing easing = Easing::Smooth;
    std::vector<PathPoint> points;
    bool loop = false;
    double radius = 5.0;
    double height = 2.0;
    double start_angle = 0.0;
    double sweep_angle = 360.0;

    bool operator==(const Command&) const = default;
};

// True for the operations that run over time in the rig.
bool camera_operation_is_timed(Operation operation);

// The table name, or "invalid" outside the table.
std::string_view camera_operation_name(Operation operation);
std::string_view camera_easing_name(Easing easing);

// Exact, case-sensitive match against the table names.
std::optional<Operation> parse_camera_operation(std::string_view text);
std::optional<Easing> parse_camera_easing(std::string_view text);

bool camera_pose_is_valid(const Pose& pose);
bool camera_vector_is_valid(const Vector3& vector);
// Whether an orbit around `focus` stays inside the world limits.
bool camera_orbit_in_bounds(const Vector3& focus, double radius, double height);

// True with `error` emptied, or false with `error` set to the first fault's word.
bool validate_camera_command(const Command& command, std::string& error);

// Compact JSON with sorted keys, or "" when the command is invalid.
std::string write_camera_command(const Command& command);

nlohmann::json camera_pose_to_json(const Pose& pose);

// A required numeric member as a double. Throws nlohmann::json::out_of_range when
// it is missing, std::invalid_argument "camera-number-required" when it is not a
// number, and "camera-finite-number-required" when it is not finite.
double read_camera_number(const nlohmann::json& object, const char* key);

}  // namespace Brask::Camera
