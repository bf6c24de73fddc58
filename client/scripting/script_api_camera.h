// The camera functions of the script API: eleven command builders that submit
// one camera command each, and four getters of the resource's latest sample.
// Each is registered under a PascalCase and a camelCase name.
#pragma once

#include <cstdint>
#include <utility>

#include "client/scripting/script_api_context.h"
#include "common/camera_command.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

// The pose commands start from, and whether the resource had no ready sample.
std::pair<Camera::Pose, bool> current_camera_pose(const ScriptApiContext& context);

// Whole milliseconds from 0 to 600,000.
bool check_duration_ms(double value, std::uint32_t& out);

// Validates and submits; the id as a Lua number, or false.
sol::multiple_results submit_script_camera_command(lua_State* L, const ScriptApiContext& context,
                                                   const Camera::Command& command);

void install_camera_api(sol::state_view& lua, const ScriptApiContextPtr& context);

}  // namespace Brask::Client
