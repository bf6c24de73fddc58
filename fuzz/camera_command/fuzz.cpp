// Reads arbitrary text as a camera command the way the rig does, validates it
// and, when valid, checks that its written JSON reads back to the same command.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/camera_command.h"

namespace {

using nlohmann::json;
using namespace Brask::Camera;

std::uint32_t read_duration(const json& object, const char* key) {
    double v = read_camera_number(object, key);
    // The range tests must come first, because converting a double outside the range of uint32 is
    // undefined. The round trip then rejects fractions: 12.5 converts to 12 and no longer matches.
    if (v < 0 || v > kMaxDurationMs || v != static_cast<double>(static_cast<std::uint32_t>(v))) {
        throw std::invalid_argument("duration");
    }
    return static_cast<std::uint32_t>(v);
}

Pose read_pose(const json& j) {
    // Throws instead of returning an empty value; read_command turns the exception into nothing.
    if (!j.is_object()) throw std::invalid_argument("pose");
    return Pose{read_camera_number(j, "x"),   read_camera_number(j, "y"),    read_camera_number(j, "z"),
                read_camera_number(j, "pitch"), read_camera_number(j, "yaw"), read_camera_number(j, "roll"),
                read_camera_number(j, "fov")};
}

// Nothing when the text is not a readable command of version 1.
std::optional<Command> read_command(const std::string& text) {
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // tests for.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    // A missing key or wrong type makes at() or get() throw, and the helpers throw
    // invalid_argument. All of these derive from std::exception, so one handler covers them.
    try {
        if (root.at("version") != 1) return std::nullopt;
        auto op = parse_camera_operation(root.at("op").get<std::string>());
        auto easing = parse_camera_easing(root.at("easing").get<std::string>());
        if (!op || !easing) return std::nullopt;
        Command c;
        c.operation = *op;
        c.easing = *easing;
        c.pose = read_pose(root.at("pose"));
        const json& focus = root.at("focus");
        if (!focus.is_object()) return std::nullopt;
        c.focus = Vector3{read_camera_number(focus, "x"), read_camera_number(focus, "y"),
                          read_camera_number(focus, "z")};
        c.duration_ms = read_duration(root, "durationMs");
        c.loop = root.at("loop").get<bool>();
        c.radius = read_camera_number(root, "radius");
        c.height = read_camera_number(root, "height");
        c.start_angle = read_camera_number(root, "startAngle");
        c.sweep_angle = read_camera_number(root, "sweepAngle");
        const json& points = root.at("points");
        // The count is checked before the loop, so an oversized list is refused without reading
        // any of its points.
        if (!points.is_array() || points.size() > kMaxPathPoints) return std::nullopt;
        for (const json& p : points) {
            if (!p.is_object()) return std::nullopt;
            c.points.push_back(PathPoint{read_pose(p.at("pose")), read_duration(p, "durationMs"),
                                         read_duration(p, "holdMs")});
        }
        return c;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs above 24 KiB are skipped before any parsing.
    if (size > 24576) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto command = read_command(text);
    if (!command) return 0;
    std::string error;
    const bool valid = validate_camera_command(*command, error);
    const std::string written = write_camera_command(*command);
    // The three outcomes must agree: a valid command has written text and no error, and an invalid
    // one has an error and no text. Any other mix aborts.
    if (valid != !written.empty() || valid != error.empty()) std::abort();
    if (!valid) return 0;
    auto again = read_command(written);
    // The written text must be readable, give an equal command, and come out identical when
    // written again. This needs numbers to survive the trip through text without loss.
    if (!again || !(*again == *command) || write_camera_command(*again) != written) std::abort();
    return 0;
}
