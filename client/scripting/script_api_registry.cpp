/*
 * Holds the two fixed lists of global names and runs the install functions of the script API in
 * their set order. The lists are plain data that the install step does not read, so a new or
 * renamed global has to be entered in its list as well as registered. What a state receives
 * depends on the context and on the installer passed in, since the key functions and the event
 * functions are optional.
 */
#include "client/scripting/script_api_registry.h"

#include "client/scripting/lua_json.h"
#include "client/scripting/script_api_camera.h"
#include "client/scripting/script_api_general.h"
#include "client/scripting/script_api_gui.h"
#include "client/scripting/script_api_keys.h"
#include "client/scripting/script_api_sound.h"

namespace Brask::Client {

const std::vector<std::string_view>& script_api_global_names() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The views point at string literals, which live as long.
    static const std::vector<std::string_view> names = {
        "outputDebugString", "print", "getTickCount", "toJSON", "fromJSON", "getThisResource", "getResourceName",
        "bindKey", "unbindKey", "addEvent", "addEventHandler", "removeEventHandler", "triggerEvent",
        "triggerServerEvent", "setTimer", "killTimer", "isTimer", "playSound", "playSound3D", "stopSound",
        "setSoundVolume", "getSoundVolume", "setSoundPaused", "isSoundPaused", "isSoundPlaying", "setSoundLooped",
        "setSound3DPosition", "setSound3DMinMaxDistance", "guiLoadDocument", "guiShow", "guiHide", "guiClose",
        "guiSetValue", "guiGetValue", "guiSetInnerRML", "guiAppendText", "guiFocus", "guiSetClass",
        "guiSetAttribute", "guiGetAttribute", "guiRemoveAttribute", "guiSetDisabled", "guiRegisterChat",
        "guiSetChatActive", "guiSetInputActive"};
    return names;
}

// Thirty names in fifteen pairs that differ only in the case of the first letter.
const std::vector<std::string_view>& script_camera_global_names() {
    static const std::vector<std::string_view> names = {
        "SetCameraPos", "setCameraPos", "ResetCameraPos", "resetCameraPos", "SetCameraRot", "setCameraRot",
        "SetCameraLookAt", "setCameraLookAt", "SetCameraFOV", "setCameraFOV", "SetCameraPose", "setCameraPose",
        "GetCameraPos", "getCameraPos", "GetCameraRot", "getCameraRot", "GetCameraFOV", "getCameraFOV",
        "GetCameraState", "getCameraState", "RequestCameraState", "requestCameraState", "MoveCameraTo",
        "moveCameraTo", "PlayCameraPath", "playCameraPath", "OrbitCamera", "orbitCamera", "StopCameraMovement",
        "stopCameraMovement"};
    return names;
}

void install_script_api(sol::state_view& lua, const ScriptApiContextPtr& context,
                        const ScriptEventApiInstaller& install_events_and_timers) {
    install_log_api(lua, context);
    install_json_api(lua.lua_state());
    install_camera_api(lua, context);
    install_resource_api(lua, context);
    // Without key bindings bindKey and unbindKey are not registered here, although the name list
    // still contains them.
    if (context->keys != nullptr) install_key_api(lua, context->keys);
    // Calling an empty std::function throws std::bad_function_call, so it is tested first.
    if (install_events_and_timers) install_events_and_timers(lua);
    install_sound_api(lua, context);
    install_gui_api(lua, context);
}

}  // namespace Brask::Client
