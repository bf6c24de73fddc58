// Key bindings of one script instance: bindKey/unbindKey, the per-key poll of
// the physical key state, and the capture protocol with the host (a delivered
// press holds input capture until its release has been handled).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/runtime/client_script_host.h"
#include "platform/sol/sol.h"
#include "platform/win32/key_state.h"

namespace Brask::Client {

struct KeySpec {
    std::string name;  // canonical, lower case
    std::uint32_t virtual_key = 0;

    bool operator==(const KeySpec&) const = default;
};

enum class KeyBindState : std::uint32_t { Down = 0, Up = 1, Both = 2 };

std::optional<KeySpec> parse_key_name(std::string_view name);
std::optional<KeyBindState> parse_key_state(std::string_view text);
std::string_view key_state_word(KeyBindState state);

inline constexpr std::size_t kMaxKeyBindings = 1024;
inline constexpr std::size_t kMaxKeyBindingArguments = 32;

// Reads the system-wide state of a virtual key the way GetAsyncKeyState does:
// the high bit of the result is set while the key is down.
using KeyStateReader = std::function<std::int16_t(std::uint32_t virtual_key)>;

// Reads through the platform's key state; `keys` must outlive the reader.
KeyStateReader platform_key_state_reader(Platform::KeyState& keys);

// Calls a handler under the script limits; false when it failed (already reported).
using ScriptHandlerCall = std::function<bool(const sol::reference& function, const std::vector<sol::object>& arguments,
                                             const std::string& label)>;

struct KeyBinding {
    std::string key_name;
    std::uint32_t virtual_key = 0;
    KeyBindState state = KeyBindState::Down;
    sol::protected_function handler;
    std::uint64_t handler_identity = 0;
    std::vector<sol::object> arguments;
};

struct KeyPollState {
    std::uint32_t virtual_key = 0;
    bool down = false;
    bool delivered = false;
};

class ScriptKeyBindings {
public:
    // `running` says whether the instance is started and has a Lua state.
    ScriptKeyBindings(std::string owner, ClientScriptHost* host, KeyStateReader keys, ScriptHandlerCall call,
                      std::function<bool()> running);

    bool bind_key(lua_State* L, const std::string& key_name, const std::string& state_text,
                  const sol::protected_function& handler, const sol::variadic_args& extra);
    bool unbind_key(const std::string& key_name, const std::optional<std::string>& state_text,
                    std::optional<std::uint64_t> handler_identity);

    // Once per instance update, before the timers.
    void poll_key_bindings();
    bool fire_key_bindings(const std::string& key_name, const std::string& state_word);

    // Gives back every capture and drops all bindings; fires nothing.
    void teardown();

    const std::vector<KeyBinding>& bindings() const { return key_bindings_; }
    const std::unordered_map<std::string, KeyPollState>& poll_table() const { return key_states_; }
    bool input_capture_held() const { return input_capture_held_; }

private:
    void sync_key_poll_state(const KeySpec& key);
    void update_key_input_capture();
    bool key_is_down(std::uint32_t virtual_key) const;
    bool fire_matching(lua_State* L, const KeySpec& key, KeyBindState state);
    static int fire_thunk(lua_State* L);

    std::string owner_;
    ClientScriptHost* host_;
    KeyStateReader keys_;
    ScriptHandlerCall call_;
    std::function<bool()> running_;
    std::vector<KeyBinding> key_bindings_;
    std::unordered_map<std::string, KeyPollState> key_states_;
    bool input_capture_held_ = false;
};

// Registers bindKey and unbindKey for `bindings` (which must outlive the state).
void install_key_api(sol::state_view& lua, ScriptKeyBindings* bindings);

}  // namespace Brask::Client
