// The sound functions of the script API: the two play functions pick a
// join-time file of the calling resource from its catalog, check every number
// and hand one AudioPlayRequest to the host; the per-sound functions check
// their numbers and forward one call each.
#pragma once

#include <optional>
#include <string>

#include "client/scripting/script_api_context.h"
#include "client/scripting/script_api_sound_request.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

struct ScriptSoundOptions {
    bool is_3d = false;
    double x = 0.0, y = 0.0, z = 0.0;
    bool looped = false;
    double volume = 1.0;
    double min_distance = 1.0;
    double max_distance = 50.0;
};

// The checks of a play call in order; no value after logging the refusal.
std::optional<AudioPlayRequest> build_audio_play_request(const ScriptApiContext& context, const std::string& path,
                                                         const ScriptSoundOptions& options);

void install_sound_api(sol::state_view& lua, const ScriptApiContextPtr& context);

}  // namespace Brask::Client
