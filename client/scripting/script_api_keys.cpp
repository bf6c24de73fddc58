#include "client/scripting/script_api_keys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Brask::Client {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::unordered_map<std::string, KeySpec>& key_name_table() {
    static const std::unordered_map<std::string, KeySpec> table = [] {
        std::unordered_map<std::string, KeySpec> t;
        auto add = [&t](const char* name, const char* canonical, std::uint32_t vk) {
            t.emplace(name, KeySpec{canonical, vk});
        };
        auto same = [&add](const char* name, std::uint32_t vk) { add(name, name, vk); };
        same("tab", 9);
        add("enter", "enter", 13);
        add("return", "enter", 13);
        same("space", 32);
        add("escape", "escape", 27);
        add("esc", "escape", 27);
        same("backspace", 8);
        same("insert", 45);
        same("delete", 46);
        same("home", 36);
        same("end", 35);
        add("pageup", "pageup", 33);
        add("pgup", "pageup", 33);
        add("pagedown", "pagedown", 34);
        add("pgdn", "pagedown", 34);
        same("left", 37);
        same("right", 39);
        same("up", 38);
        same("down", 40);
        same("shift", 16);
        same("lshift", 160);
        same("rshift", 161);
        add("ctrl", "ctrl", 17);
        add("control", "ctrl", 17);
        same("lctrl", 162);
        same("rctrl", 163);
        same("alt", 18);
        same("lalt", 164);
        same("ralt", 165);
        same("capslock", 20);
        same("numlock", 144);
        same("scrolllock", 145);
        same("pause", 19);
        same("printscreen", 44);
        same("mouse1", 1);
        same("mouse2", 2);
        same("mouse3", 4);
        same("mouse4", 5);
        same("mouse5", 6);
        same("multiply", 106);
        same("add", 107);
        same("subtract", 109);
        same("decimal", 110);
        same("divide", 111);
        same("semicolon", 186);
        same("equals", 187);
        same("comma", 188);
        same("minus", 189);
        same("period", 190);
        same("slash", 191);
        same("grave", 192);
        same("leftbracket", 219);
        same("backslash", 220);
        same("rightbracket", 221);
        same("apostrophe", 222);
        return t;
    }();
    return table;
}

// The function-key number after "f", read as strtol reads it, or 0.
long function_key_number(const std::string& rest) {
    if (rest.find('\0') != std::string::npos) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '\0' || errno == ERANGE) return 0;
    return value >= 1 && value <= 24 ? value : 0;
}

}  // namespace

KeyStateReader platform_key_state_reader(Platform::KeyState& keys) {
    return [&keys](std::uint32_t virtual_key) { return keys.async_key_state(static_cast<int>(virtual_key)); };
}

std::optional<KeySpec> parse_key_name(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    if (lowered.size() == 1) {
        const char c = lowered[0];
        if (c >= 'a' && c <= 'z') return KeySpec{lowered, static_cast<std::uint32_t>(c - 'a' + 'A')};
        if (c >= '0' && c <= '9') return KeySpec{lowered, static_cast<std::uint32_t>(c)};
    } else if (lowered.size() >= 2 && lowered[0] == 'f') {
        const long number = function_key_number(lowered.substr(1));
        if (number != 0) return KeySpec{"f" + std::to_string(number), static_cast<std::uint32_t>(111 + number)};
    }
    if (lowered.size() == 7 && lowered.compare(0, 6, "numpad") == 0 && lowered[6] >= '0' && lowered[6] <= '9') {
        return KeySpec{lowered, static_cast<std::uint32_t>(96 + (lowered[6] - '0'))};
    }
    const auto& table = key_name_table();
    const auto it = table.find(lowered);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyBindState> parse_key_state(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    if (lowered == "down") return KeyBindState::Down;
    if (lowered == "up") return KeyBindState::Up;
    if (lowered == "both") return KeyBindState::Both;
    return std::nullopt;
}

std::string_view key_state_word(KeyBindState state) {
    switch (state) {
    case KeyBindState::Down:
        return "down";
    case KeyBindState::Up:
        return "up";
    case KeyBindState::Both:
        return "both";
    }
    return "down";
}

ScriptKeyBindings::ScriptKeyBindings(std::string owner, ClientScriptHost* host, KeyStateReader keys,
                                     ScriptHandlerCall call, std::function<bool()> running)
    : owner_(std::move(owner)),
      host_(host),
      keys_(std::move(keys)),
      call_(std::move(call)),
      running_(std::move(running)) {}

bool ScriptKeyBindings::key_is_down(std::uint32_t virtual_key) const {
    if (!keys_) return false;
    return (static_cast<std::uint16_t>(keys_(virtual_key)) & 0x8000u) != 0;
}

bool ScriptKeyBindings::bind_key(lua_State* L, const std::string& key_name, const std::string& state_text,
                                 const sol::protected_function& handler, const sol::variadic_args& extra) {
    const auto key = parse_key_name(key_name);
    const auto state = parse_key_state(state_text);
    if (!key || !state || !handler.valid()) return false;
    if (key_bindings_.size() >= kMaxKeyBindings) return false;
    if (static_cast<std::size_t>(extra.size()) > kMaxKeyBindingArguments) return false;
    const std::uint64_t identity = handler.identity();
    for (const auto& b : key_bindings_) {
        if (b.key_name == key->name && b.state == *state && b.handler_identity == identity) return false;
    }
    KeyBinding binding{key->name, key->virtual_key, *state, handler, identity, {}};
    binding.arguments.reserve(static_cast<std::size_t>(extra.size()));
    for (int i = 0; i < extra.size(); ++i) binding.arguments.emplace_back(L, extra.stack_index(i));
    key_bindings_.push_back(std::move(binding));
    sync_key_poll_state(*key);
    return true;
}

bool ScriptKeyBindings::unbind_key(const std::string& key_name, const std::optional<std::string>& state_text,
                                   std::optional<std::uint64_t> handler_identity) {
    const auto key = parse_key_name(key_name);
    if (!key) return false;
    std::optional<KeyBindState> state;
    if (state_text) {
        state = parse_key_state(*state_text);
        if (!state) return false;
    }
    const auto before = key_bindings_.size();
    std::erase_if(key_bindings_, [&](const KeyBinding& b) {
        return b.key_name == key->name && (!state || b.state == *state) &&
               (!handler_identity || b.handler_identity == *handler_identity);
    });
    if (key_bindings_.size() == before) return false;
    sync_key_poll_state(*key);
    return true;
}

void ScriptKeyBindings::sync_key_poll_state(const KeySpec& key) {
    const bool bound = std::any_of(key_bindings_.begin(), key_bindings_.end(),
                                   [&](const KeyBinding& b) { return b.key_name == key.name; });
    const auto it = key_states_.find(key.name);
    if (bound && it == key_states_.end()) {
        // A key held while it is bound gives no "down" until pressed again.
        key_states_.emplace(key.name, KeyPollState{key.virtual_key, key_is_down(key.virtual_key), false});
        if (host_ != nullptr) host_->set_bound_key_capture(owner_, static_cast<std::uint16_t>(key.virtual_key), true);
    } else if (!bound && it != key_states_.end()) {
        if (host_ != nullptr) {
            host_->set_bound_key_capture(owner_, static_cast<std::uint16_t>(it->second.virtual_key), false);
        }
        it->second.delivered = false;
        key_states_.erase(it);
        update_key_input_capture();
    }
}

void ScriptKeyBindings::update_key_input_capture() {
    const bool wanted = std::any_of(key_states_.begin(), key_states_.end(),
                                    [](const auto& entry) { return entry.second.delivered; });
    if (wanted == input_capture_held_) return;
    input_capture_held_ = wanted;
    if (host_ != nullptr) host_->set_input_capture(owner_, wanted);
}

void ScriptKeyBindings::poll_key_bindings() {
    if (key_states_.empty()) return;
    // Handlers may bind and unbind keys while this runs.
    std::vector<std::string> names;
    names.reserve(key_states_.size());
    for (const auto& entry : key_states_) names.push_back(entry.first);
    for (const auto& name : names) {
        auto it = key_states_.find(name);
        if (it == key_states_.end()) continue;
        const bool down = key_is_down(it->second.virtual_key);
        if (down == it->second.down) continue;
        it->second.down = down;
        if (!down) {
            if (!it->second.delivered) continue;  // the press was never delivered
            fire_key_bindings(name, "up");
            it = key_states_.find(name);
            if (it != key_states_.end()) it->second.delivered = false;
            update_key_input_capture();
        } else {
            if (host_ == nullptr || !host_->key_bindings_enabled()) continue;
            it->second.delivered = true;
            update_key_input_capture();  // capture is taken before the handlers run
            fire_key_bindings(name, "down");
        }
    }
}

namespace {

struct FirePass {
    ScriptKeyBindings* self;
    const KeySpec* key;
    KeyBindState state;
    bool any = false;
};

}  // namespace

int ScriptKeyBindings::fire_thunk(lua_State* L) {
    auto* pass = static_cast<FirePass*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    pass->any = pass->self->fire_matching(L, *pass->key, pass->state);
    return 0;
}

bool ScriptKeyBindings::fire_matching(lua_State* L, const KeySpec& key, KeyBindState state) {
    std::vector<KeyBinding> matching;
    for (const auto& b : key_bindings_) {
        if (b.key_name == key.name && (b.state == state || b.state == KeyBindState::Both)) matching.push_back(b);
    }
    const std::string word(key_state_word(state));
    const std::string label = "key " + key.name + " " + word;
    bool any = false;
    for (const auto& b : matching) {
        std::vector<sol::object> arguments;
        arguments.reserve(b.arguments.size() + 2);
        lua_pushlstring(L, key.name.data(), key.name.size());
        arguments.emplace_back(L, -1);
        lua_pushlstring(L, word.data(), word.size());
        arguments.emplace_back(L, -1);
        lua_pop(L, 2);
        arguments.insert(arguments.end(), b.arguments.begin(), b.arguments.end());
        if (call_(b.handler, arguments, label)) any = true;
    }
    return any;
}

bool ScriptKeyBindings::fire_key_bindings(const std::string& key_name, const std::string& state_word) {
    if (running_ && !running_()) return false;
    const auto key = parse_key_name(key_name);
    const auto state = parse_key_state(state_word);
    if (!key || !state || *state == KeyBindState::Both || !call_) return false;
    const auto first = std::find_if(key_bindings_.begin(), key_bindings_.end(), [&](const KeyBinding& b) {
        return b.key_name == key->name && (b.state == *state || b.state == KeyBindState::Both);
    });
    if (first == key_bindings_.end()) return false;
    lua_State* L = first->handler.lua_state();
    // Copying the handlers and building their arguments allocates in Lua; run it
    // protected, so a state at its memory limit fails this pass instead of the process.
    FirePass pass{this, &*key, *state};
    if (lua_cpcall(L, &ScriptKeyBindings::fire_thunk, &pass) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return pass.any;
}

void ScriptKeyBindings::teardown() {
    if (input_capture_held_ && host_ != nullptr) host_->set_input_capture(owner_, false);
    input_capture_held_ = false;
    if (host_ != nullptr) {
        for (const auto& entry : key_states_) {
            host_->set_bound_key_capture(owner_, static_cast<std::uint16_t>(entry.second.virtual_key), false);
        }
    }
    key_states_.clear();
    key_bindings_.clear();
}

void install_key_api(sol::state_view& lua, ScriptKeyBindings* bindings) {
    lua.set_function("bindKey", [bindings](lua_State* L, std::string key, std::string state,
                                           sol::protected_function handler, sol::variadic_args extra) {
        return bindings->bind_key(L, key, state, handler, extra);
    });
    lua.set_function("unbindKey", [bindings](lua_State* L, std::string key, std::optional<std::string> state) {
        // The handler is always read from the third position; a value that cannot
        // be called is ignored here rather than raised.
        std::optional<std::uint64_t> identity;
        if (lua_type(L, 3) != LUA_TNIL && lua_type(L, 3) != LUA_TNONE) {
            try {
                const auto handler = sol::to_callable_arg(L, 3);
                if (handler.valid()) identity = handler.identity();
            } catch (const sol::error&) {
            }
        }
        return bindings->unbind_key(key, state, identity);
    });
}

}  // namespace Brask::Client
