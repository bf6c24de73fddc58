/*
 * Turns Lua calls into camera commands for the host and reads the host's latest sample back to
 * Lua. A command function takes the current camera pose as its base, overwrites what the script
 * supplied, and ends in submit_script_camera_command, which validates before the host sees
 * anything. Table arguments are read raw from the Lua stack, so field metamethods do not run. An
 * unusable value gives the script false, while a missing or non-table first argument, where a
 * table is required, raises a Lua error. The sample is fetched anew on each call, so nothing is
 * cached between calls.
 */
#include "client/scripting/script_api_camera.h"

#include <cmath>
#include <optional>
#include <string>

#include "client/scripting/script_api_values.h"

namespace Brask::Client {

namespace {

using Camera::Command;
using Camera::Operation;
using Camera::Pose;

// The order must match the array in pose_field: both are indexed by the same k, so "yaw" at 4 has
// to pair with &pose.yaw at 4.
constexpr const char* kPoseKeys[] = {"x", "y", "z", "pitch", "yaw", "roll", "fov"};

// Maps a position in kPoseKeys to the member it fills. k must be 0 to 6; the pointer refers into
// the caller's pose.
double* pose_field(Pose& pose, int k) {
    double* fields[] = {&pose.x, &pose.y, &pose.z, &pose.pitch, &pose.yaw, &pose.roll, &pose.fov};
    return fields[k];
}

// Pushes t[key] without metamethods; the caller pops it.
int raw_field(lua_State* L, int table, const char* key) {
    // `table` must be a positive index: the key is pushed before the lookup, which would shift a
    // negative one. The value then replaces the key, so one slot stays in use.
    sol::check_stack(L, 2, "not enough space to read a table field");
    lua_pushstring(L, key);
    lua_rawget(L, table);
    return lua_type(L, -1);
}

// Overlays a table on the values already in `pose`: {x = 9} over 1, 2, 3 gives 9, 2, 3. With
// `strict`, all seven keys must hold numbers, because the base is then a default pose and not a
// real camera. A false return can leave `pose` partly written, so callers drop the command.
bool read_pose_table(lua_State* L, int table, Pose& pose, bool strict) {
    if (strict) {
        for (const char* key : kPoseKeys) {
            const int type = raw_field(L, table, key);
            lua_pop(L, 1);
            // Compares the type itself, so the string '1' is refused although Lua could convert
            // it.
            if (type != LUA_TNUMBER) return false;
        }
    }
    for (int k = 0; k < 7; ++k) {
        const int type = raw_field(L, table, kPoseKeys[k]);
        // Read before the pop, while the slot still exists. The type decides afterwards, since a
        // nil or a non-numeric string also converts to 0.
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (type == LUA_TNIL) continue;
        // NaN and infinity have the type LUA_TNUMBER, so the type test alone would let them into
        // the pose.
        if (type != LUA_TNUMBER || !std::isfinite(value)) return false;
        *pose_field(pose, k) = value;
    }
    return true;
}

// An absent key succeeds and leaves `out` alone, so whatever default the caller put there stands.
// A present key must be a real number that passes check_duration_ms.
bool read_optional_duration(lua_State* L, int table, const char* key, std::uint32_t& out) {
    const int type = raw_field(L, table, key);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNIL) return true;
    return type == LUA_TNUMBER && check_duration_ms(value, out);
}

// Same rule for absent keys as read_optional_duration, but fractions and negative values pass, as
// a height of -1 needs.
bool read_optional_number(lua_State* L, int table, const char* key, double& out) {
    const int type = raw_field(L, table, key);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNIL) return true;
    if (type != LUA_TNUMBER || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Here nil fails too, because it is not a number; `out` changes on success alone.
bool read_required_number(lua_State* L, int table, const char* key, double& out) {
    const int type = raw_field(L, table, key);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (type != LUA_TNUMBER || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Options of a path or orbit; `index` 0 (or a non-table) means none.
bool read_camera_options(lua_State* L, int index, Command& command, bool with_orbit) {
    // Index 0 is tested first because it is no valid stack index for lua_type. A second argument
    // of another type, such as a string, is ignored and not refused.
    if (index == 0 || lua_type(L, index) != LUA_TTABLE) return true;
    int type = raw_field(L, index, "easing");
    if (type != LUA_TNIL) {
        std::optional<Camera::Easing> easing;
        if (type == LUA_TSTRING) {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, -1, &size);
            // The view points into Lua's own string, which is sure to live while it is on the
            // stack, so parsing comes before the pop. A value that is not a string leaves `easing`
            // empty and is refused below.
            easing = Camera::parse_camera_easing(std::string_view(text, size));
        }
        lua_pop(L, 1);
        if (!easing) return false;
        command.easing = *easing;
    } else {
        lua_pop(L, 1);
    }
    type = raw_field(L, index, "loop");
    const bool loop = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (type != LUA_TNIL) {
        // Lua truthiness is not enough: loop = 1 is refused, and an absent key keeps the command's
        // own value.
        if (type != LUA_TBOOLEAN) return false;
        command.loop = loop;
    }
    if (!read_optional_duration(L, index, "durationMs", command.duration_ms)) return false;
    // A path passes false here, so a "radius" in its options is never looked at.
    if (with_orbit) {
        if (!read_optional_number(L, index, "radius", command.radius)) return false;
        if (!read_optional_number(L, index, "height", command.height)) return false;
        if (!read_optional_number(L, index, "startAngle", command.start_angle)) return false;
        if (!read_optional_number(L, index, "sweepAngle", command.sweep_angle)) return false;
    }
    return true;
}

// The points' count by Lua's length operator (a __len metamethod is honoured;
// its error goes on as a Lua error); 0 for anything that is not 1 to 32.
std::size_t path_point_count(lua_State* L, int index) {
    // luaL_getmetafield pushes nothing when there is no __len; otherwise the handler and its
    // argument need room.
    sol::check_stack(L, 3, "not enough space to take a length");
    double n = 0;
    if (luaL_getmetafield(L, index, "__len")) {
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        // A handler that returns a table or another non-number yields 0 here, which the range test
        // refuses.
        n = lua_tonumber(L, -1);
        lua_pop(L, 1);
    } else {
        // lua_objlen does not call __len on a table, which is why the handler is called by hand
        // above.
        n = static_cast<double>(lua_objlen(L, index));
    }
    // A huge, negative or NaN length is refused before it is made a count.
    if (!(n >= 1 && n <= static_cast<double>(Camera::kMaxPathPoints))) return 0;
    // The cast drops a fraction, so 2.7 counts as 2; 32.5 has already failed the upper bound.
    return static_cast<std::size_t>(n);
}

// Fields other than the operation and pose keep the defaults of Command, so a caller sets just
// what its operation uses.
Command base_command(Operation operation, const Pose& base) {
    Command command;
    command.operation = operation;
    command.pose = base;
    return command;
}

// Builds a new table per call, so a script that alters its copy does not affect a later one. The
// size hint 14 is seven pose fields, three player coordinates, three flags and the time.
sol::object push_camera_state_table(lua_State* L, const CameraStateSample& sample) {
    sol::check_stack(L, 3, "not enough space to push a table");
    lua_createtable(L, 0, 14);
    raw_set_number(L, "x", sample.camera.x);
    raw_set_number(L, "y", sample.camera.y);
    raw_set_number(L, "z", sample.camera.z);
    raw_set_number(L, "pitch", sample.camera.pitch);
    raw_set_number(L, "yaw", sample.camera.yaw);
    raw_set_number(L, "roll", sample.camera.roll);
    raw_set_number(L, "fov", sample.camera.fov);
    raw_set_number(L, "playerX", sample.player_x);
    raw_set_number(L, "playerY", sample.player_y);
    raw_set_number(L, "playerZ", sample.player_z);
    raw_set_boolean(L, "ready", sample.ready);
    raw_set_boolean(L, "active", sample.active);
    raw_set_boolean(L, "moving", sample.moving);
    raw_set_number(L, "sampleTimeMs", static_cast<double>(sample.sample_time_ms));
    return pop_object(L);
}

// Empty both when there is no host and when the host has no sample for this resource; callers
// treat the two alike.
std::optional<CameraStateSample> sample_of(const ScriptApiContext& context) {
    if (context.host == nullptr) return std::nullopt;
    return context.host->camera_state(context.resource);
}

// Registers one function under both of its names.
template <class F>
void set_both(sol::state_view& lua, const char* pascal, const char* camel, F fn) {
    // `fn` is passed as an lvalue, not moved, so the second registration still gets an intact
    // callable.
    lua.set_function(pascal, fn);
    lua.set_function(camel, fn);
}

}  // namespace

// The flag is true when the pose is a default one. Functions that read pose tables pass it on as
// `strict`, so a script must then name every field; the others submit the default values for what
// it did not give.
std::pair<Pose, bool> current_camera_pose(const ScriptApiContext& context) {
    const auto sample = sample_of(context);
    if (sample && sample->ready) return {sample->camera, false};
    return {Pose{}, true};
}

bool check_duration_ms(double value, std::uint32_t& out) {
    // The range is settled before the cast, as converting a negative or too large double to an
    // unsigned integer is undefined. 600000 passes, 2.5 fails because its floor is 2, and `out` is
    // untouched on failure.
    if (!std::isfinite(value) || value < 0 || value > 600000.0 || std::floor(value) != value) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// Shared last step of the command functions. An invalid command, a null host and a host that
// returns no id all end as false; the text in `fault` is not passed to the script. lua_exact
// raises a Lua error for an id that a Lua number cannot hold exactly, and it runs after the host
// has taken the command.
sol::multiple_results submit_script_camera_command(lua_State* L, const ScriptApiContext& context,
                                                   const Command& command) {
    sol::multiple_results out;
    std::string fault;
    std::optional<std::uint64_t> id;
    if (Camera::validate_camera_command(command, fault) && context.host != nullptr) {
        id = context.host->camera_submit_command(context.resource, command);
    }
    out.values.push_back(id ? lua_exact(L, *id) : lua_false(L));
    return out;
}

void install_camera_api(sol::state_view& lua, const ScriptApiContextPtr& context) {
    // The lambdas capture this copy, since they outlive the call and with it the reference
    // parameter.
    const ScriptApiContextPtr c = context;
    // The binding layer converts the plain double parameters, so '5' arrives as 5 and nil as 0.
    // NaN gets through to the validator, which refuses it.
    set_both(lua, "SetCameraPos", "setCameraPos", [c](lua_State* L, double x, double y, double z) {
        auto command = base_command(Operation::Position, current_camera_pose(*c).first);
        command.pose.x = x;
        command.pose.y = y;
        command.pose.z = z;
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "ResetCameraPos", "resetCameraPos", [c](lua_State* L, std::optional<double> duration) {
        auto command = base_command(Operation::Reset, current_camera_pose(*c).first);
        // A missing duration means 0. This check admits up to 600000, but the validator is
        // stricter for a reset: 10001 passes here and is still refused.
        if (!check_duration_ms(duration.value_or(0.0), command.duration_ms)) {
            return sol::multiple_results{{lua_false(L)}};
        }
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "SetCameraRot", "setCameraRot",
             [c](lua_State* L, double pitch, double yaw, std::optional<double> roll) {
                 auto command = base_command(Operation::Rotation, current_camera_pose(*c).first);
                 command.pose.pitch = pitch;
                 command.pose.yaw = yaw;
                 command.pose.roll = roll.value_or(0.0);  // not the camera's roll
                 return submit_script_camera_command(L, *c, command);
             });
    set_both(lua, "SetCameraLookAt", "setCameraLookAt", [c](lua_State* L, double x, double y, double z) {
        auto command = base_command(Operation::LookAt, current_camera_pose(*c).first);
        // Only the focus point is filled in; the pose stays the base, and no rotation is computed
        // here.
        command.focus = {x, y, z};
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "SetCameraFOV", "setCameraFOV", [c](lua_State* L, double fov) {
        auto command = base_command(Operation::Fov, current_camera_pose(*c).first);
        command.pose.fov = fov;
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "SetCameraPose", "setCameraPose", [c](lua_State* L) {
        require_table_arg(L, 1);
        const auto [base, no_sample] = current_camera_pose(*c);
        auto command = base_command(Operation::Pose, base);
        // Without a ready sample {x = 1} is refused, because the other six fields would have no
        // real camera to come from.
        if (!read_pose_table(L, 1, command.pose, no_sample)) return sol::multiple_results{{lua_false(L)}};
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "GetCameraPos", "getCameraPos", [c](lua_State* L) {
        const auto sample = sample_of(*c);
        // The camera values count only once the sample is ready; GetCameraState below is laxer.
        if (!sample || !sample->ready) return lua_false(L);
        sol::check_stack(L, 3, "not enough space to push a table");
        lua_createtable(L, 0, 3);
        raw_set_number(L, "x", sample->camera.x);
        raw_set_number(L, "y", sample->camera.y);
        raw_set_number(L, "z", sample->camera.z);
        return pop_object(L);
    });
    set_both(lua, "GetCameraRot", "getCameraRot", [c](lua_State* L) {
        const auto sample = sample_of(*c);
        if (!sample || !sample->ready) return lua_false(L);
        sol::check_stack(L, 3, "not enough space to push a table");
        lua_createtable(L, 0, 3);
        raw_set_number(L, "pitch", sample->camera.pitch);
        raw_set_number(L, "yaw", sample->camera.yaw);
        raw_set_number(L, "roll", sample->camera.roll);
        return pop_object(L);
    });
    set_both(lua, "GetCameraFOV", "getCameraFOV", [c](lua_State* L) {
        const auto sample = sample_of(*c);
        if (!sample || !sample->ready) return lua_false(L);
        return lua_number(L, sample->camera.fov);
    });
    // Returns a table even for a sample that is not ready, so scripts must look at its `ready`
    // field before using the numbers.
    set_both(lua, "GetCameraState", "getCameraState", [c](lua_State* L) {
        const auto sample = sample_of(*c);
        if (!sample) return lua_false(L);
        return push_camera_state_table(L, *sample);
    });
    // Gives back a command id like the other commands, not the state itself.
    set_both(lua, "RequestCameraState", "requestCameraState", [c](lua_State* L) {
        return submit_script_camera_command(L, *c, base_command(Operation::Query, current_camera_pose(*c).first));
    });
    set_both(lua, "MoveCameraTo", "moveCameraTo",
             [c](lua_State* L, sol::object, double duration, std::optional<std::string> easing) {
                 require_table_arg(L, 1);
                 const auto [base, no_sample] = current_camera_pose(*c);
                 auto command = base_command(Operation::Move, base);
                 // An easing that is not a string counts as absent and gives "smooth", whereas an
                 // unknown name leaves `parsed` empty and is refused.
                 const auto parsed = Camera::parse_camera_easing(easing.value_or("smooth"));
                 if (!read_pose_table(L, 1, command.pose, no_sample) ||
                     !check_duration_ms(duration, command.duration_ms) || !parsed) {
                     return sol::multiple_results{{lua_false(L)}};
                 }
                 command.easing = *parsed;
                 return submit_script_camera_command(L, *c, command);
             });
    set_both(lua, "PlayCameraPath", "playCameraPath", [c](lua_State* L) {
        require_table_arg(L, 1);
        const auto [base, no_sample] = current_camera_pose(*c);
        auto command = base_command(Operation::Path, base);
        auto refuse = [L] { return sol::multiple_results{{lua_false(L)}}; };
        if (!read_camera_options(L, lua_gettop(L) >= 2 ? 2 : 0, command, false)) return refuse();
        const std::size_t n = path_point_count(L, 1);
        if (n < 1 || n > Camera::kMaxPathPoints) return refuse();
        // Each point inherits its missing fields from the point before it, the first from the
        // base: {x = 5}, {z = 9} puts the second point at x 5, z 9.
        Pose previous = base;
        for (std::size_t i = 1; i <= n; ++i) {
            sol::check_stack(L, 2, "not enough space to read a path point");
            lua_rawgeti(L, 1, static_cast<int>(i));
            // An absolute index, so the pushes made while reading fields do not shift it.
            const int point = lua_gettop(L);
            Camera::PathPoint p{previous, 2000, 0};
            // The type test must come first, since a raw read needs a table. Strictness applies to
            // the first point at most, as later ones have a full pose to inherit.
            const bool ok = lua_type(L, point) == LUA_TTABLE &&
                            read_pose_table(L, point, p.pose, i == 1 && no_sample) &&
                            read_optional_duration(L, point, "durationMs", p.duration_ms) &&
                            read_optional_duration(L, point, "holdMs", p.hold_ms);
            // Drops the point before either way out, so the stack does not grow from one point to
            // the next.
            lua_settop(L, point - 1);
            if (!ok) return refuse();
            previous = p.pose;
            command.points.push_back(p);
        }
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "OrbitCamera", "orbitCamera", [c](lua_State* L) {
        require_table_arg(L, 1);
        auto command = base_command(Operation::Orbit, current_camera_pose(*c).first);
        auto refuse = [L] { return sol::multiple_results{{lua_false(L)}}; };
        if (!read_required_number(L, 1, "x", command.focus.x) || !read_required_number(L, 1, "y", command.focus.y) ||
            !read_required_number(L, 1, "z", command.focus.z)) {
            return refuse();
        }
        // The options may be left out as far as this reader goes, but the duration then stays 0,
        // which the validator refuses for an orbit.
        if (!read_camera_options(L, lua_gettop(L) >= 2 ? 2 : 0, command, true)) return refuse();
        return submit_script_camera_command(L, *c, command);
    });
    set_both(lua, "StopCameraMovement", "stopCameraMovement", [c](lua_State* L) {
        return submit_script_camera_command(L, *c, base_command(Operation::Stop, current_camera_pose(*c).first));
    });
}

}  // namespace Brask::Client
