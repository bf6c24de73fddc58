// The client script runtime: one sandboxed Lua state per resource that carries
// scripts, started in byte order of the resource names and stopped in reverse.
// Everything here runs on the runtime's main-loop thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/runtime/client_script_host.h"
#include "client/scripting/script_api_keys.h"
#include "client/scripting/script_catalog.h"
#include "common/resource_event.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

struct ScriptLimits {
    std::uint64_t memory_limit_bytes = 1'073'741'824;  // Lua heap of one resource
    std::uint64_t instructions_per_call = 10'000'000;  // per outermost protected call
    std::uint32_t milliseconds_per_call = 5000;        // per outermost protected call
    std::uint32_t hook_interval = 10'000;              // VM instructions between limit checks
};

// Steady clock in whole milliseconds since an origin fixed for the process;
// the default is the clock whose readings the main loop passes to update.
using ScriptClock = std::function<double()>;
ScriptClock steady_script_clock();

inline constexpr std::uint64_t kMaxScriptBytes = 134'217'728;
inline constexpr std::size_t kMaxEventNameBytes = 128;
inline constexpr std::size_t kMaxRemoteEvents = 4096;
inline constexpr std::size_t kMaxHandlersPerEvent = 512;
inline constexpr std::size_t kMaxHandlersPerResource = 8192;
inline constexpr std::size_t kMaxTriggerArguments = 32;
inline constexpr std::size_t kMaxTimers = 8192;
inline constexpr std::size_t kMaxTimerArguments = 32;
inline constexpr std::uint32_t kMinTimerIntervalMs = 10;
inline constexpr std::size_t kMaxTimerRunsPerUpdate = 256;

struct ScriptMemory {
    std::uint64_t used = 0;
    std::uint64_t peak = 0;
    std::uint64_t limit = 0;
};

// The Lua allocation function; `ud` is the instance's ScriptMemory.
void* limited_lua_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size);

struct ScriptEventHandler {
    sol::protected_function function;
    std::uint64_t identity = 0;
};

struct ScriptTimer {
    std::uint64_t id = 0;
    std::uint64_t due_ms = 0;
    std::uint32_t interval_ms = 0;
    std::uint32_t remaining = 0;
    bool infinite = false;
    bool dead = false;
    sol::protected_function function;
    std::vector<sol::object> arguments;
};

struct ResourceScriptPlan {
    std::string name;
    std::filesystem::path directory;
    std::vector<ScriptCatalogFile> scripts;
    std::vector<ScriptCatalogFile> files;
};

class ClientScriptRuntime {
public:
    class Impl;

    // `cache_root` is the catalog's revision directory: scripts are read from
    // <cache_root>/resources/<resource>/<path>. `keys` reads the physical key
    // state for key bindings; an empty reader throws std::invalid_argument,
    // since without one no bound key would ever fire.
    ClientScriptRuntime(ScriptCatalog resources, std::filesystem::path cache_root, ScriptLimits limits,
                        ClientScriptHost* host, ScriptClock clock, KeyStateReader keys);
    ~ClientScriptRuntime();
    ClientScriptRuntime(const ClientScriptRuntime&) = delete;
    ClientScriptRuntime& operator=(const ClientScriptRuntime&) = delete;

    bool start();
    void update(std::uint64_t now_ms);
    // The earliest steady millisecond at which update has work: the next timer
    // due, or 0 while keys are bound (their state is polled on every update).
    // Nothing when no instance has either, so an idle caller may wait.
    std::optional<std::uint64_t> next_update_ms() const;
    bool deliver_resource_event(const std::string& resource, const std::string& event,
                                const std::vector<Net::EventArgument>& arguments);
    bool deliver_gui_event(const std::string& resource, const std::string& event,
                           const std::vector<Net::EventArgument>& arguments, const std::string& source);
    bool broadcast_event(const std::string& event, const std::vector<Net::EventArgument>& arguments);
    void stop_all();

    // Names of the running instances, in start order.
    std::vector<std::string> instance_names() const;

private:
    Impl* find(const std::string& resource) const;

    ScriptCatalog resources_;
    std::filesystem::path cache_root_;
    ScriptLimits limits_;
    ClientScriptHost* host_;
    ScriptClock clock_;
    KeyStateReader keys_;
    std::vector<std::unique_ptr<Impl>> instances_;
};

// One resource's script world.
class ClientScriptRuntime::Impl {
public:
    Impl(ResourceScriptPlan plan, ScriptLimits limits, ClientScriptHost* host, ScriptClock clock,
         KeyStateReader keys);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool start();
    void stop();
    void update(std::uint64_t now_ms);
    std::optional<std::uint64_t> next_update_ms() const;
    void teardown();
    const std::string& resource_name() const { return name_; }
    bool started() const { return started_; }

    bool dispatch_event(const std::string& event, const std::vector<Net::EventArgument>& arguments,
                        const std::string& source);
    bool deliver_server_event(const std::string& event, const std::vector<Net::EventArgument>& arguments);

    // Runs one Lua function under the limits; false (and one error line) on failure.
    bool protected_call(const sol::reference& function, const std::vector<sol::object>& arguments,
                        const std::string& label);

    const ScriptMemory& memory() const { return memory_; }
    lua_State* lua() const { return lua_; }

    // Used by the count hook.
    std::uint32_t hook_interval() const { return limits_.hook_interval; }
    std::uint64_t now_ms() const;

private:
    friend struct ScriptApi;

    bool create_state();
    void open_sandbox();
    void install_globals();
    void install_api();
    bool load_scripts();
    bool load_script(const ScriptCatalogFile& entry);
    void run_timers(std::uint64_t now_ms);
    void log_error(const std::string& message);
    // Runs native Lua work (pushes, table writes) where an out-of-memory error
    // is caught instead of ending the process; false with `error` set on failure.
    bool run_native(const std::function<void(lua_State*)>& work, std::string& error);

    // Script API bodies.
    bool add_event_handler(const std::string& event, const sol::protected_function& handler);
    bool remove_event_handler(const std::string& event, const sol::protected_function& handler);
    bool collect_event_arguments(const sol::variadic_args& args, const char* label,
                                 std::vector<Net::EventArgument>& out);
    std::uint64_t add_timer(const sol::protected_function& function, std::int64_t interval, std::int64_t times,
                            const sol::variadic_args& extra);

    std::string name_;
    std::filesystem::path directory_;
    std::vector<ScriptCatalogFile> scripts_;
    std::vector<ScriptCatalogFile> files_;
    ScriptLimits limits_;
    ClientScriptHost* host_;
    ScriptClock clock_;
    ScriptMemory memory_;
    lua_State* lua_ = nullptr;
    std::unique_ptr<sol::state_view> state_view_;
    std::unordered_map<std::string, std::vector<ScriptEventHandler>> handlers_;
    std::unordered_set<std::string> remote_events_;
    std::vector<ScriptTimer> timers_;
    std::unique_ptr<ScriptKeyBindings> key_bindings_;
    std::uint64_t next_timer_id_ = 1;
    std::uint64_t handler_count_ = 0;
    bool started_ = false;
};

}  // namespace Brask::Client
