// The script API registered into every resource's state. Each function is a
// closure over its instance, so it always acts for the resource whose state
// it was registered in.
#include <cmath>
#include <cstdio>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_registry.h"

namespace Brask::Client {

// Fills a resource's Lua state with the functions its scripts call. The instance's data goes into
// a shared context for install_script_api, along with a callback that registers the event and
// timer functions. Those lambdas work directly on the instance's handlers, remote event names and
// timers, which event delivery and run_timers use later. They hold a plain pointer to the
// instance, whose teardown closes the state and the functions with it.
struct ScriptApi {
    static void install(ClientScriptRuntime::Impl& self);
    static void install_events_and_timers(sol::state_view& lua, ClientScriptRuntime::Impl* impl);
};

void ScriptApi::install(ClientScriptRuntime::Impl& self) {
    using Impl = ClientScriptRuntime::Impl;
    Impl* impl = &self;
    sol::state_view& lua = *self.state_view_;

    auto context = std::make_shared<ScriptApiContext>();
    context->resource = self.name_;
    context->directory = self.directory_;
    context->files = self.files_;
    context->host = self.host_;
    context->clock = self.clock_;
    // Borrowed pointer: the instance keeps ownership of the key bindings.
    context->keys = self.key_bindings_.get();
    install_script_api(lua, context, [impl](sol::state_view& lua) { install_events_and_timers(lua, impl); });
}

void ScriptApi::install_events_and_timers(sol::state_view& lua, ClientScriptRuntime::Impl* impl) {
    lua.set_function("addEvent", [impl](std::string name, std::optional<bool> allow_remote) {
        if (name.empty() || name.size() > kMaxEventNameBytes) return false;
        if (!allow_remote || !*allow_remote) return true;  // local events need no declaration
        // At the cap a new name is refused, but one already declared still succeeds.
        // deliver_server_event drops events whose name is not in this set.
        if (impl->remote_events_.size() >= kMaxRemoteEvents && impl->remote_events_.count(name) == 0) return false;
        impl->remote_events_.insert(std::move(name));
        return true;
    });
    // The second argument only holds its place in the call and is not used; the same goes for the
    // three functions below.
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
        // Reaches only this resource's own handlers. The result is true when at least one handler
        // finished without an error, so an event nobody handles gives false.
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
        // A refused timer gives 0. A `times` of 0 repeats without end, while 3 runs the function
        // three times.
        return sol::exact_unsigned{impl->add_timer(function, interval.value, times.value, extra)};
    });
    lua.set_function("killTimer", [impl](sol::rounded_integer id) {
        const auto wanted = static_cast<std::uint64_t>(id.value);
        for (auto& timer : impl->timers_) {
            if (!timer.dead && timer.id == wanted) {
                // Only marked here; run_timers skips dead entries and erases them at the end of
                // its pass. Until then the entry still counts towards kMaxTimers.
                timer.dead = true;
                return true;
            }
        }
        return false;
    });
    lua.set_function("isTimer", [impl](sol::rounded_integer id) {
        const auto wanted = static_cast<std::uint64_t>(id.value);
        for (const auto& timer : impl->timers_) {
            // run_timers marks a timer dead before its last run, so a callback asking about its
            // own timer then gets false.
            if (timer.id == wanted) return !timer.dead;
        }
        return false;
    });
}

// create_state calls this inside run_native, after the sandbox and globals are set up, so an error
// raised while registering makes the start fail instead of escaping.
void ClientScriptRuntime::Impl::install_api() { ScriptApi::install(*this); }

}  // namespace Brask::Client
