/*
 * Checks camera commands against fixed limits, maps operation and easing names to enum values and
 * back, and writes an accepted command as compact JSON text. The writer runs the validation
 * itself, so the code that emits text can count on finite numbers and known names. Helpers for the
 * JSON side turn a pose into a document and read a finite number out of one.
 */
#include "common/camera_command.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace Brask::Camera {
namespace {

// A name's index is the numeric value of its enum member, so a new operation must take the same
// place here as in the enum. The easing table below follows the same rule.
constexpr std::array<std::string_view, 11> kOperationNames = {
    "position", "rotation", "look_at", "fov", "pose", "move", "path", "orbit", "stop", "reset", "query"};
constexpr std::array<std::string_view, 4> kEasingNames = {"linear", "smooth", "in", "out"};

// The limit itself passes on both sides; NaN and infinities fail.
bool within(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

bool in_range(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, std::int32_t value) {
    // An enum value cast from a stray integer may lie outside the table. Validation recognises
    // such values by this word, so no table may hold "invalid" as a real name.
    if (value < 0 || std::size_t(value) >= N) return "invalid";
    return names[std::size_t(value)];
}

template <std::size_t N>
std::optional<std::int32_t> index_of(const std::array<std::string_view, N>& names, std::string_view text) {
    // The comparison is exact and case-sensitive: "look_at" gives 2, "Look_At" gives nothing.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return std::int32_t(i);
    }
    return std::nullopt;
}

// Returns false so that a check can set its word and leave in one statement.
bool fail(std::string& error, const char* word) {
    error = word;
    return false;
}

}  // namespace

bool camera_operation_is_timed(Operation operation) {
    return operation == Operation::Move || operation == Operation::Path || operation == Operation::Orbit;
}

std::string_view camera_operation_name(Operation operation) {
    return name_of(kOperationNames, static_cast<std::int32_t>(operation));
}

std::string_view camera_easing_name(Easing easing) { return name_of(kEasingNames, static_cast<std::int32_t>(easing)); }

std::optional<Operation> parse_camera_operation(std::string_view text) {
    auto i = index_of(kOperationNames, text);
    if (!i) return std::nullopt;
    return static_cast<Operation>(*i);
}

std::optional<Easing> parse_camera_easing(std::string_view text) {
    auto i = index_of(kEasingNames, text);
    if (!i) return std::nullopt;
    return static_cast<Easing>(*i);
}

bool camera_pose_is_valid(const Pose& pose) {
    if (!within(pose.x, kMaxCoordinate) || !within(pose.y, kMaxCoordinate) || !within(pose.z, kMaxCoordinate)) {
        return false;
    }
    if (!within(pose.pitch, kMaxAngle) || !within(pose.yaw, kMaxAngle) || !within(pose.roll, kMaxAngle)) {
        return false;
    }
    return in_range(pose.fov, kMinFov, kMaxFov);
}

bool camera_vector_is_valid(const Vector3& v) {
    return within(v.x, kMaxCoordinate) && within(v.y, kMaxCoordinate) && within(v.z, kMaxCoordinate);
}

// Tests the extreme points of the circle instead of the path along it: with focus.x 10 and radius
// 5, x must be valid at both 5 and 15. Height moves the whole circle, so z needs only one sum.
bool camera_orbit_in_bounds(const Vector3& focus, double radius, double height) {
    if (!camera_vector_is_valid(focus) || !std::isfinite(radius) || !std::isfinite(height) || radius < 0.0) {
        return false;
    }
    const double extents[] = {focus.x - radius, focus.x + radius, focus.y - radius, focus.y + radius,
                              focus.z + height};
    for (double e : extents) {
        if (!within(e, kMaxCoordinate)) return false;
    }
    return true;
}

// The first failed check decides the error word, so the order of the checks is visible to callers.
// Pose, focus, orbit values and points are checked for every operation, even one that makes no use
// of them; a stop command with a radius out of range is refused, so unused fields must still hold
// valid values.
bool validate_camera_command(const Command& command, std::string& error) {
    if (camera_operation_name(command.operation) == "invalid" || camera_easing_name(command.easing) == "invalid") {
        return fail(error, "invalid-operation-or-easing");
    }
    if (!camera_pose_is_valid(command.pose) || !camera_vector_is_valid(command.focus)) {
        return fail(error, "invalid-pose");
    }
    if (command.duration_ms > kMaxDurationMs) return fail(error, "invalid-duration");
    if (!in_range(command.radius, kMinRadius, kMaxRadius) || !within(command.height, kMaxHeight) ||
        !within(command.start_angle, kMaxAngle) || !within(command.sweep_angle, kMaxSweepAngle)) {
        return fail(error, "invalid-orbit");
    }
    if (command.points.size() > kMaxPathPoints) return fail(error, "too-many-points");
    // 64 bits so that no number of points can wrap the sum.
    std::uint64_t total_ms = 0;
    for (const PathPoint& point : command.points) {
        // A point must take at least 1 ms to reach, while its hold may be 0.
        if (!camera_pose_is_valid(point.pose) || point.duration_ms < 1 || point.duration_ms > kMaxDurationMs ||
            point.hold_ms > kMaxDurationMs) {
            return fail(error, "invalid-path-point");
        }
        total_ms += std::uint64_t(point.duration_ms) + point.hold_ms;
    }
    // The limits per point do not bound the whole path: two points of kMaxDurationMs each pass the
    // loop and fail here. Points of 1000 + 500 ms and 2000 + 0 ms count as 3500.
    if (total_ms > kMaxDurationMs) return fail(error, "path-too-long");
    if (command.operation == Operation::Path && command.points.empty()) return fail(error, "empty-path");
    if (command.operation == Operation::Orbit) {
        // The general duration check above sets only an upper bound, so the minimum for an orbit
        // is tested here.
        if (command.duration_ms < kMinOrbitDurationMs) return fail(error, "orbit-too-fast");
        if (!camera_orbit_in_bounds(command.focus, command.radius, command.height)) {
            return fail(error, "orbit-out-of-world-bounds");
        }
    }
    if (command.operation == Operation::Reset && command.duration_ms > kMaxResetDurationMs) {
        return fail(error, "reset-too-long");
    }
    // Clears a word left by an earlier call, so a reused string is empty after success.
    error.clear();
    return true;
}

nlohmann::json camera_pose_to_json(const Pose& pose) {
    return nlohmann::json{{"x", pose.x},         {"y", pose.y},     {"z", pose.z},    {"pitch", pose.pitch},
                          {"yaw", pose.yaw},     {"roll", pose.roll}, {"fov", pose.fov}};
}

namespace {

// The text writer below writes exactly what nlohmann-json's compact dump of the
// same document writes (keys in byte order, its number forms), without
// building the document.
void put_number(std::string& out, double value) {
    // JSON has no form for NaN or infinity, and the library's dump writes null for them as well.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 64> buffer{};
    // The library's internal formatter keeps the fraction on whole values, 90.0 as "90.0", where
    // std::to_chars would write "90". It adds no terminator, so the length comes from the returned
    // end.
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void put_number(std::string& out, std::uint32_t value) {
    // The largest value, 4294967295, has ten digits, so the conversion cannot run out of room and
    // its error code is not read.
    std::array<char, 16> buffer{};
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(r.ptr - buffer.data()));
}

void put_pose(std::string& out, const Pose& pose) {
    // The punctuation is part of the keys: the first opens the object, the others begin with a
    // comma. Reordering them would break both the syntax and the byte order, in which "y" comes
    // before "yaw".
    const std::pair<const char*, double> members[] = {{"{\"fov\":", pose.fov},  {",\"pitch\":", pose.pitch},
                                                      {",\"roll\":", pose.roll}, {",\"x\":", pose.x},
                                                      {",\"y\":", pose.y},       {",\"yaw\":", pose.yaw},
                                                      {",\"z\":", pose.z}};
    for (const auto& [key, value] : members) {
        out += key;
        put_number(out, value);
    }
    out += '}';
}

}  // namespace

std::string write_camera_command(const Command& command) {
    std::string error;
    // The error word is dropped here; a caller that needs the reason has to call the validation
    // itself. An empty result can only mean refusal, since an accepted command yields at least its
    // braces.
    if (!validate_camera_command(command, error)) return {};
    std::string out;
    // An estimate that saves regrowth, not a limit: two points reserve 600 bytes, and longer text
    // still fits.
    out.reserve(320 + command.points.size() * 140);
    // Keys follow in byte order at each level, so a new one must go in at its sorted place, not at
    // the end.
    out += "{\"durationMs\":";
    put_number(out, command.duration_ms);
    out += ",\"easing\":\"";
    out += camera_easing_name(command.easing);  // table names need no escaping
    out += "\",\"focus\":{\"x\":";
    put_number(out, command.focus.x);
    out += ",\"y\":";
    put_number(out, command.focus.y);
    out += ",\"z\":";
    put_number(out, command.focus.z);
    out += "},\"height\":";
    put_number(out, command.height);
    out += command.loop ? ",\"loop\":true,\"op\":\"" : ",\"loop\":false,\"op\":\"";
    out += camera_operation_name(command.operation);
    out += "\",\"points\":[";
    bool first = true;
    for (const PathPoint& point : command.points) {
        // Only later points start with a comma, so an empty list comes out as [].
        out += first ? "{\"durationMs\":" : ",{\"durationMs\":";
        first = false;
        put_number(out, point.duration_ms);
        out += ",\"holdMs\":";
        put_number(out, point.hold_ms);
        out += ",\"pose\":";
        put_pose(out, point.pose);
        out += '}';
    }
    out += "],\"pose\":";
    put_pose(out, command.pose);
    out += ",\"radius\":";
    put_number(out, command.radius);
    out += ",\"startAngle\":";
    put_number(out, command.start_angle);
    out += ",\"sweepAngle\":";
    put_number(out, command.sweep_angle);
    out += ",\"version\":1}";
    return out;
}

// A missing key throws the library's own exception from at(), not std::invalid_argument, so
// callers must expect both kinds.
double read_camera_number(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = object.at(key);
    // Integers pass and are converted to double; a string such as "5" or a boolean is refused.
    if (!value.is_number()) throw std::invalid_argument("camera-number-required");
    const double number = value.get<double>();
    // A document built in code can hold NaN or infinity as a number, so the type test alone is not
    // enough.
    if (!std::isfinite(number)) throw std::invalid_argument("camera-finite-number-required");
    return number;
}

}  // namespace Brask::Camera
