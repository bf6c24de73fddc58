// The script API registered into every resource's state. Each function is a
// closure over its instance, so it always acts for the resource whose state
// it was registered in.
#include <cmath>
#include <cstdio>

#include "client/scripting/client_script_runtime.h"

namespace Brask::Client {

namespace {

std::string print_text(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        return std::string(text, size);
    }
    case LUA_TNUMBER: {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%.6g", static_cast<double>(lua_tonumber(L, index)));
        return buffer;
    }
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNIL:
    case LUA_TNONE:
        return "nil";
    default:
        return std::string("<") + lua_typename(L, lua_type(L, index)) + ">";
    }
}

}  // namespace

struct ScriptApi {
    static void install(ClientScriptRuntime::Impl& self);
};

void ScriptApi::install(ClientScriptRuntime::Impl& self) {
    using Impl = ClientScriptRuntime::Impl;
    Impl* impl = &self;
    sol::state_view& lua = *self.state_view_;

    lua.set_function("outputDebugString", [impl](std::string message, std::optional<double> level) {
        double value = 3;
        if (level && std::isfinite(*level) && std::floor(*level) == *level) value = *level;
        const char* word = value <= 1 ? "error" : (value == 2 ? "warning" : "info");
        if (impl->host_ != nullptr) impl->host_->log_script_message(impl->name_, word, message);
        return true;
    });
    lua.set_function("print", [impl](sol::variadic_args args) {
        std::string text;
        for (int i = 0; i < args.size(); ++i) {
            if (i > 0) text += '\t';
            text += print_text(args.L, args.stack_index(i));
        }
        if (impl->host_ != nullptr) impl->host_->log_script_message(impl->name_, "info", text);
    });
    lua.set_function("getTickCount", [clock = self.clock_]() {
        const double ms = clock ? clock() : 0.0;
        return std::isfinite(ms) && ms > 0 ? std::floor(ms) : 0.0;
    });
    lua.set_function("getThisResource", [impl]() { return impl->state_view_->get("resource"); });
    lua.set_function("getResourceName", [impl]() { return impl->name_; });

    lua.set_function("addEvent", [impl](std::string name, std::optional<bool> allow_remote) {
        if (name.empty() || name.size() > kMaxEventNameBytes) return false;
        if (!allow_remote || !*allow_remote) return true;  // local events need no declaration
        if (impl->remote_events_.size() >= kMaxRemoteEvents && impl->remote_events_.count(name) == 0) return false;
        impl->remote_events_.insert(std::move(name));
        return true;
    });
    lua.set_function("addEventHandler", [impl](std::string name, sol::object, sol::protected_function handler) {
        return impl->add_event_handler(name, handler);
    });
    lua.set_function("removeEventHandler", [impl](std::string name, sol::object, sol::protected_function handler) {
        return impl->remove_event_handler(name, handler);
    });
    lua.set_function("triggerEvent", [impl](std::string name, sol::object, sol::variadic_args rest) {
        if (name.empty() || name.size() > kMaxEventNameBytes) return false;
        std::vector<Net::EventArgument> arguments;
        if (!impl->collect_event_arguments(rest, "triggerEvent", arguments)) return false;
        return impl->dispatch_event(name, arguments, impl->name_);
    });
    lua.set_function("triggerServerEvent", [impl](std::string name, sol::object, sol::variadic_args rest) {
        if (name.empty() || name.size() > kMaxEventNameBytes) return false;
        std::vector<Net::EventArgument> arguments;
        if (!impl->collect_event_arguments(rest, "triggerServerEvent", arguments)) return false;
        return impl->host_ != nullptr && impl->host_->send_client_event(impl->name_, name, arguments);
    });

    lua.set_function("setTimer", [impl](sol::protected_function function, sol::rounded_integer interval,
                                        sol::rounded_integer times, sol::variadic_args extra) {
        return sol::exact_unsigned{impl->add_timer(function, interval.value, times.value, extra)};
    });
    lua.set_function("killTimer", [impl](sol::rounded_integer id) {
        const auto wanted = static_cast<std::uint64_t>(id.value);
        for (auto& timer : impl->timers_) {
            if (!timer.dead && timer.id == wanted) {
                timer.dead = true;
                return true;
            }
        }
        return false;
    });
    lua.set_function("isTimer", [impl](sol::rounded_integer id) {
        const auto wanted = static_cast<std::uint64_t>(id.value);
        for (const auto& timer : impl->timers_) {
            if (timer.id == wanted) return !timer.dead;
        }
        return false;
    });
}

void ClientScriptRuntime::Impl::install_api() { ScriptApi::install(*this); }

}  // namespace Brask::Client
