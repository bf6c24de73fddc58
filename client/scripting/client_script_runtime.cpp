#include "client/scripting/client_script_runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "client/scripting/event_argument_lua.h"
#include "client/scripting/script_string_match.h"
#include "common/sha256.h"
#include "platform/win32/clock.h"

namespace Brask::Client {

namespace {

// The budget of the outermost protected call on this thread. Calls nested in it
// (a handler that triggers an event, also through another resource) draw on the
// same budget, so looping over nested calls cannot renew the limits.
struct CallBudget {
    std::uint64_t instructions_used = 0;
    std::uint64_t instruction_limit = 0;
    std::uint64_t deadline_ms = 0;
};

thread_local ClientScriptRuntime::Impl* current_script_instance = nullptr;
thread_local CallBudget* current_budget = nullptr;

constexpr const char* kInstructionLimitError = "script instruction limit exceeded";
constexpr const char* kTimeoutError = "script execution timeout";
constexpr std::size_t kLargeAllocationBytes = 1u << 20;

void script_limit_hook(lua_State* L, lua_Debug*);

// Adds `units` to the running call's count; raises the limit error positioned
// at stack `level` when the count or the time is spent.
void charge_budget(lua_State* L, std::uint64_t units, int level) {
    ClientScriptRuntime::Impl* instance = current_script_instance;
    CallBudget* budget = current_budget;
    if (instance == nullptr || budget == nullptr) return;
    budget->instructions_used += units;
    const char* error = nullptr;
    if (budget->instructions_used > budget->instruction_limit) error = kInstructionLimitError;
    else if (instance->now_ms() > budget->deadline_ms) error = kTimeoutError;
    if (error == nullptr) return;
    // From now on check every instruction: a script that catches the error with
    // pcall inside a loop would otherwise spend each new interval inside the pcall
    // and never see the error outside it.
    lua_sethook(L, script_limit_hook, LUA_MASKCOUNT, 1);
    luaL_where(L, level);
    lua_pushstring(L, error);
    lua_concat(L, 2);
    lua_error(L);
}

void script_limit_hook(lua_State* L, lua_Debug*) {
    ClientScriptRuntime::Impl* instance = current_script_instance;
    if (instance == nullptr) return;
    charge_budget(L, instance->hook_interval(), 0);  // level 0: a hook has no frame of its own
}

bool budget_spent() {
    ClientScriptRuntime::Impl* instance = current_script_instance;
    CallBudget* budget = current_budget;
    if (instance == nullptr || budget == nullptr) return false;
    return budget->instructions_used > budget->instruction_limit || instance->now_ms() > budget->deadline_ms;
}

// Lua runs an xpcall message handler for an error raised by the count hook while
// that hook still counts as running, so no hook fires inside the handler. Once
// the budget is spent the handler is therefore not run at all and the message
// passes as raised; before that it runs under the hook like any script code.
int guarded_message_handler(lua_State* L) {
    if (budget_spent()) return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// Refuses what xpcall itself would refuse, worded as xpcall does and positioned
// at the script's call (level 2: past this function and the wrapper below).
int guard_message_handler(lua_State* L) {
    lua_settop(L, 1);
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        luaL_where(L, 2);
        lua_pushfstring(L, "bad argument #2 to 'xpcall' (function expected, got %s)", luaL_typename(L, 1));
        lua_concat(L, 2);
        return lua_error(L);
    }
    lua_pushcclosure(L, guarded_message_handler, 1);
    return 1;
}

// xpcall with the message handler wrapped as above.
constexpr const char* kGuardedXpcallLua =
    "local xpcall, guard = ...\n"
    "return function(f, handler, ...) return xpcall(f, guard(handler), ...) end\n";

std::string error_text(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, index, &size);
        return std::string(text, size);
    }
    return "Unknown exception";
}

// The call inside lua_cpcall: pushes the function and its arguments and calls it,
// so that stack growth and the call itself both fail as Lua errors.
struct CallContext {
    const sol::reference* function = nullptr;
    const std::vector<sol::object>* arguments = nullptr;
    bool native_failure = false;
};

int call_thunk(lua_State* L) {
    auto* ctx = static_cast<CallContext*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    const int count = static_cast<int>(ctx->arguments->size());
    try {
        sol::check_stack(L, count + 1, "not enough space for the call's arguments");
    } catch (const std::exception& e) {
        ctx->native_failure = true;
        lua_pushstring(L, e.what());
        return lua_error(L);
    }
    ctx->function->push(L);
    for (const auto& argument : *ctx->arguments) argument.push(L);
    lua_call(L, count, 0);
    return 0;
}

struct NativeContext {
    const std::function<void(lua_State*)>* work = nullptr;
    bool native_failure = false;
};

int native_thunk(lua_State* L) {
    auto* ctx = static_cast<NativeContext*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    try {
        (*ctx->work)(L);
        return 0;
    } catch (const std::exception& e) {
        lua_settop(L, 0);
        lua_pushstring(L, e.what());
    } catch (...) {
        if (!std::current_exception()) throw;  // Lua's own error unwinding
        lua_settop(L, 0);
        lua_pushstring(L, "unknown native exception");
    }
    ctx->native_failure = true;
    return lua_error(L);
}

bool valid_event_name(const std::string& name) { return !name.empty() && name.size() <= kMaxEventNameBytes; }

// Extension of the last path element from its last '.', a leading '.' not counting.
std::string script_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string element = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = element.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return element.substr(dot);
}

bool safe_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
}

// A table standing for an element of the game to the scripts: {type = type, <key> = value}.
template <typename Value>
sol::table element_table(lua_State* L, const char* type, std::string_view key, const Value& value) {
    sol::table t = sol::table::create(L, 0, 2);
    t.raw_set("type", std::string(type));
    t.raw_set(key, value);
    return t;
}

}  // namespace

// Called from a C function: the position is that of its Lua caller.
void charge_script_work(lua_State* L, std::uint64_t units) { charge_budget(L, units, 1); }

// The same rule the catalog reader applies, checked again right before loading.
bool is_safe_script_path(const std::string& text) {
    if (text.empty() || text.size() > 512 || text.front() == '/' || text.back() == '/') return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string segment = text.substr(start, end - start);
        if (segment.empty() || segment.size() > 128 || segment == "." || segment == "..") return false;
        if (segment.back() == '.' || segment.back() == ' ') return false;
        for (char c : segment) {
            if (!safe_segment_char(c)) return false;
        }
        start = end + 1;
    }
    return true;
}

// The platform's steady clock in whole milliseconds since its epoch: the same
// reading the main loop hands to update, so a timer's due time and the update
// that runs it are measured on one clock.
ScriptClock steady_script_clock() {
    return [] {
        const auto since = Platform::steady_now().time_since_epoch();
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1'000'000);
    };
}

void* limited_lua_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
    auto* memory = static_cast<ScriptMemory*>(ud);
    if (new_size == 0) {
        if (block != nullptr) {
            memory->used = old_size > memory->used ? 0 : memory->used - old_size;
            std::free(block);
        }
        return nullptr;
    }
    // Lua passes a type tag as old size when the block is null.
    const std::uint64_t base =
        (block != nullptr && old_size <= memory->used) ? memory->used - old_size : memory->used;
    if (new_size > memory->limit || base > memory->limit - new_size) return nullptr;
    void* result = std::realloc(block, new_size);
    if (result == nullptr) return nullptr;
    memory->used = base + new_size;
    memory->peak = std::max(memory->peak, memory->used);
    // A large block means long native work (string.rep, table.concat, ...) that
    // no count hook sees; past the deadline, make the very next instruction
    // check, so a loop of such calls cannot run on for a whole hook interval.
    if (new_size >= kLargeAllocationBytes) {
        ClientScriptRuntime::Impl* instance = current_script_instance;
        if (instance != nullptr && current_budget != nullptr && &instance->memory() == memory &&
            instance->now_ms() > current_budget->deadline_ms) {
            lua_sethook(instance->lua(), script_limit_hook, LUA_MASKCOUNT, 1);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// ClientScriptRuntime

ClientScriptRuntime::ClientScriptRuntime(ScriptCatalog resources, std::filesystem::path cache_root,
                                         ScriptLimits limits, ClientScriptHost* host, ScriptClock clock,
                                         KeyStateReader keys)
    : resources_(std::move(resources)),
      cache_root_(std::move(cache_root)),
      limits_(limits),
      host_(host),
      clock_(std::move(clock)),
      keys_(std::move(keys)) {
    if (!keys_) throw std::invalid_argument("ClientScriptRuntime needs a key state reader");
}

ClientScriptRuntime::~ClientScriptRuntime() { stop_all(); }

bool ClientScriptRuntime::start() {
    if (!instances_.empty()) return true;
    std::map<std::string, ResourceScriptPlan> plans;  // byte order of the names
    for (const auto& entry : resources_.files) {
        if (entry.kind != "client-script" && entry.kind != "shared-script") continue;
        auto [it, inserted] = plans.try_emplace(entry.resource);
        if (inserted) {
            it->second.name = entry.resource;
            it->second.directory = cache_root_ / "resources" / std::filesystem::path(entry.resource);
        }
        it->second.scripts.push_back(entry);
    }
    for (const auto& entry : resources_.files) {
        if (entry.kind != "file") continue;
        auto it = plans.find(entry.resource);
        if (it != plans.end()) it->second.files.push_back(entry);
    }
    for (auto& [name, plan] : plans) {
        auto instance = std::make_unique<Impl>(std::move(plan), limits_, host_, clock_, keys_);
        if (instance->start()) {
            instances_.push_back(std::move(instance));
            continue;
        }
        for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) (*it)->stop();
        instances_.clear();
        return false;
    }
    return true;
}

void ClientScriptRuntime::update(std::uint64_t now_ms) {
    for (auto& instance : instances_) instance->update(now_ms);
}

std::optional<std::uint64_t> ClientScriptRuntime::next_update_ms() const {
    std::optional<std::uint64_t> earliest;
    for (const auto& instance : instances_) {
        const auto next = instance->next_update_ms();
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

ClientScriptRuntime::Impl* ClientScriptRuntime::find(const std::string& resource) const {
    for (const auto& instance : instances_) {
        if (instance->resource_name() == resource) return instance.get();
    }
    return nullptr;
}

bool ClientScriptRuntime::deliver_resource_event(const std::string& resource, const std::string& event,
                                                 const std::vector<Net::EventArgument>& arguments) {
    Impl* instance = find(resource);
    return instance != nullptr && instance->deliver_server_event(event, arguments);
}

bool ClientScriptRuntime::deliver_gui_event(const std::string& resource, const std::string& event,
                                            const std::vector<Net::EventArgument>& arguments,
                                            const std::string& source) {
    Impl* instance = find(resource);
    return instance != nullptr && instance->dispatch_event(event, arguments, source);
}

bool ClientScriptRuntime::broadcast_event(const std::string& event,
                                          const std::vector<Net::EventArgument>& arguments) {
    bool any = false;
    for (auto& instance : instances_) {
        if (instance->dispatch_event(event, arguments, "client-runtime")) any = true;
    }
    return any;
}

void ClientScriptRuntime::stop_all() {
    for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) (*it)->stop();
    instances_.clear();
}

std::vector<std::string> ClientScriptRuntime::instance_names() const {
    std::vector<std::string> names;
    for (const auto& instance : instances_) names.push_back(instance->resource_name());
    return names;
}

// ---------------------------------------------------------------------------
// ClientScriptRuntime::Impl: lifecycle

ClientScriptRuntime::Impl::Impl(ResourceScriptPlan plan, ScriptLimits limits, ClientScriptHost* host,
                                ScriptClock clock, KeyStateReader keys)
    : name_(std::move(plan.name)),
      directory_(std::move(plan.directory)),
      scripts_(std::move(plan.scripts)),
      files_(std::move(plan.files)),
      limits_(limits),
      host_(host),
      clock_(std::move(clock)) {
    memory_.limit = limits_.memory_limit_bytes;
    key_bindings_ = std::make_unique<ScriptKeyBindings>(
        name_, host_, std::move(keys),
        [this](const sol::reference& function, const std::vector<sol::object>& arguments, const std::string& label) {
            return protected_call(function, arguments, label);
        },
        [this] { return started_ && lua_ != nullptr; });
}

ClientScriptRuntime::Impl::~Impl() { teardown(); }

std::uint64_t ClientScriptRuntime::Impl::now_ms() const {
    const double ms = clock_ ? clock_() : 0.0;
    return std::isfinite(ms) && ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void ClientScriptRuntime::Impl::log_error(const std::string& message) {
    if (host_ != nullptr) host_->log_script_message(name_, "error", message);
}

bool ClientScriptRuntime::Impl::start() {
    if (started_) return true;
    if (!create_state()) {
        teardown();
        return false;
    }
    if (!load_scripts()) {
        teardown();
        return false;
    }
    started_ = true;
    dispatch_event("onClientResourceStart", {}, name_);
    return true;
}

void ClientScriptRuntime::Impl::stop() {
    if (lua_ == nullptr) return;
    if (started_) dispatch_event("onClientResourceStop", {}, name_);
    started_ = false;
    teardown();
}

void ClientScriptRuntime::Impl::teardown() {
    if (host_ != nullptr) {
        host_->camera_release_owned_by(name_);
        host_->release_resource_sounds(name_);
    }
    key_bindings_->teardown();  // before the state closes: the bindings hold references into it
    timers_.clear();
    handlers_.clear();
    remote_events_.clear();
    handler_count_ = 0;
    state_view_.reset();
    if (lua_ != nullptr) {
        lua_close(lua_);
        lua_ = nullptr;
    }
}

void ClientScriptRuntime::Impl::update(std::uint64_t now_ms) {
    if (!started_) return;
    key_bindings_->poll_key_bindings();
    run_timers(now_ms);
}

std::optional<std::uint64_t> ClientScriptRuntime::Impl::next_update_ms() const {
    if (!started_) return std::nullopt;
    if (!key_bindings_->poll_table().empty()) return 0;  // polled keys
    std::optional<std::uint64_t> earliest;
    for (const auto& timer : timers_) {
        if (!timer.dead && (!earliest || timer.due_ms < *earliest)) earliest = timer.due_ms;
    }
    return earliest;
}

// ---------------------------------------------------------------------------
// Sandboxed state and limits

bool ClientScriptRuntime::Impl::run_native(const std::function<void(lua_State*)>& work, std::string& error) {
    NativeContext ctx{&work, false};
    const int status = lua_cpcall(lua_, native_thunk, &ctx);
    if (status == 0) return true;
    error = error_text(lua_, -1);
    lua_pop(lua_, 1);
    return false;
}

bool ClientScriptRuntime::Impl::create_state() {
    lua_ = lua_newstate(limited_lua_alloc, &memory_);
    if (lua_ == nullptr) {
        log_error("cannot create Lua state within memory limit");
        return false;
    }
    // The count hook never fires inside compiled traces: the JIT stays off for
    // the whole life of the state, and the jit library is never opened.
    luaJIT_setmode(lua_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    std::string error;
    const bool ok = run_native(
        [this](lua_State* L) {
            state_view_ = std::make_unique<sol::state_view>(L);
            open_sandbox();
            install_globals();
            install_api();
        },
        error);
    if (!ok) {
        log_error("cannot create Lua state within memory limit");
        return false;
    }
    return true;
}

void ClientScriptRuntime::Impl::open_sandbox() {
    lua_State* L = lua_;
    const struct {
        lua_CFunction open;
        const char* name;
    } libraries[] = {{luaopen_base, ""}, {luaopen_table, LUA_TABLIBNAME}, {luaopen_string, LUA_STRLIBNAME},
                     {luaopen_math, LUA_MATHLIBNAME}};
    for (const auto& library : libraries) {
        lua_pushcfunction(L, library.open);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    const char* removed[] = {"dofile",  "load",      "loadfile", "loadstring", "getfenv",
                             "setfenv", "collectgarbage", "newproxy", "coroutine",  "io",
                             "os",      "package",   "debug",    "jit",        "ffi"};
    for (const char* name : removed) state_view_->set(name, sol::lua_nil);
    sol::object string_library = state_view_->get("string");
    if (string_library.get_type() == sol::type::table) sol::table(string_library).raw_set("dump", sol::lua_nil);
    install_budgeted_string_matching(L);
    if (luaL_loadbuffer(L, kGuardedXpcallLua, std::strlen(kGuardedXpcallLua), "=xpcall") != 0) lua_error(L);
    lua_getglobal(L, "xpcall");
    lua_pushcfunction(L, guard_message_handler);
    lua_call(L, 2, 1);
    lua_setglobal(L, "xpcall");
}

void ClientScriptRuntime::Impl::install_globals() {
    lua_State* L = lua_;
    sol::table root = element_table(L, "root", "id", 0.0);
    sol::table resource = element_table(L, "resource", "name", name_);
    sol::table resource_root = element_table(L, "resource-root", "name", name_);
    sol::table player = element_table(L, "player", "id", 0.0);
    state_view_->set("root", root);
    state_view_->set("resource", resource);
    state_view_->set("resourceRoot", resource_root);
    state_view_->set("source", resource_root);
    state_view_->set("sourceResource", resource);
    state_view_->set("localPlayer", player);
    state_view_->set("client", player);
}

bool ClientScriptRuntime::Impl::protected_call(const sol::reference& function,
                                               const std::vector<sol::object>& arguments,
                                               const std::string& label) {
    if (lua_ == nullptr) return false;
    const NativeNestingGuard nesting;  // handlers that trigger events recurse on the C stack
    if (!nesting.allowed()) {
        log_error(label + ": stack overflow");
        return false;
    }
    lua_State* L = lua_;
    CallBudget own;
    CallBudget* const outer_budget = current_budget;
    if (outer_budget == nullptr) {
        own.instruction_limit = limits_.instructions_per_call;
        own.deadline_ms = now_ms() + limits_.milliseconds_per_call;
        current_budget = &own;
    }
    ClientScriptRuntime::Impl* const outer_instance = current_script_instance;
    const lua_Hook old_hook = lua_gethook(L);
    const int old_mask = lua_gethookmask(L);
    const int old_count = lua_gethookcount(L);
    // Setting a hook restarts its countdown: a nested call in this state keeps
    // the running hook, or a loop of short nested calls would never be checked.
    const int interval = static_cast<int>(std::min<std::uint32_t>(limits_.hook_interval, 0x7fffffff));
    const bool install = !(old_hook == script_limit_hook && old_mask == LUA_MASKCOUNT && old_count == interval);
    if (install) lua_sethook(L, script_limit_hook, LUA_MASKCOUNT, interval);
    current_script_instance = this;

    CallContext ctx{&function, &arguments, false};
    const int status = lua_cpcall(L, call_thunk, &ctx);
    std::string message;
    if (status != 0) {
        message = error_text(L, -1);
        lua_pop(L, 1);
    }

    if (install) lua_sethook(L, old_hook, old_mask, old_count);
    current_script_instance = outer_instance;
    if (outer_budget == nullptr) current_budget = nullptr;

    if (status == 0) return true;
    if (ctx.native_failure) log_error(label + ": native exception: " + message);
    else log_error(label + ": " + message);
    return false;
}

// ---------------------------------------------------------------------------
// Script loading

bool ClientScriptRuntime::Impl::load_scripts() {
    std::vector<ScriptCatalogFile> ordered = scripts_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ScriptCatalogFile& a, const ScriptCatalogFile& b) { return a.order < b.order; });
    for (const auto& entry : ordered) {
        if (!load_script(entry)) return false;
    }
    return true;
}

bool ClientScriptRuntime::Impl::load_script(const ScriptCatalogFile& entry) {
    auto fail = [&](const char* suffix) {
        log_error(entry.path + suffix);
        return false;
    };
    // A script not fetched at join time was never verified with the others.
    if (!is_safe_script_path(entry.path) || script_extension(entry.path) != ".lua" || entry.size > kMaxScriptBytes ||
        entry.download != "join") {
        return fail(": unsafe Lua script metadata");
    }
    const std::filesystem::path file = (directory_ / std::filesystem::path(entry.path)).lexically_normal();
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return fail(": cannot open script");
    const std::streamoff end = in.tellg();
    if (end < 0 || static_cast<std::uint64_t>(end) != entry.size || static_cast<std::uint64_t>(end) > kMaxScriptBytes) {
        return fail(": script size mismatch");
    }
    std::string content(static_cast<std::size_t>(end), '\0');
    in.seekg(0);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size())) ||
        in.gcount() != static_cast<std::streamsize>(content.size())) {
        return fail(": cannot read script");
    }
    if (content.find('\0') != std::string::npos || sha256_hex(std::string_view(content)) != entry.sha256) {
        return fail(": script integrity mismatch");
    }
    // Precompiled code is refused with the text-only load's message; this LuaJIT
    // words its own refusal differently, so the check comes first.
    if (!content.empty() && content.front() == '\x1b') {
        log_error(entry.path + ": attempt to load a binary chunk (mode is 't')");
        return false;
    }
    const std::string chunk_name = "@" + file.generic_string();
    sol::reference chunk;
    std::string load_error;
    bool loaded = false;
    const bool native_ok = run_native(
        [&](lua_State* L) {
            // Text only: a chunk starting with byte 27 is refused by Lua itself.
            if (luaL_loadbufferx(L, content.data(), content.size(), chunk_name.c_str(), "t") != 0) {
                load_error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Unknown exception";
                lua_pop(L, 1);
                return;
            }
            chunk = sol::reference(L, -1);
            lua_pop(L, 1);
            loaded = true;
        },
        load_error);
    if (!native_ok || !loaded) {
        log_error(entry.path + ": " + (load_error.empty() ? std::string("Unknown exception") : load_error));
        return false;
    }
    return protected_call(chunk, {}, entry.path);
}

// ---------------------------------------------------------------------------
// Events

bool ClientScriptRuntime::Impl::add_event_handler(const std::string& event, const sol::protected_function& handler) {
    if (!valid_event_name(event) || !handler.valid() || handler_count_ >= kMaxHandlersPerResource) return false;
    auto& list = handlers_[event];
    if (list.size() >= kMaxHandlersPerEvent) return false;
    list.push_back(ScriptEventHandler{handler, handler.identity()});
    ++handler_count_;
    return true;
}

bool ClientScriptRuntime::Impl::remove_event_handler(const std::string& event,
                                                     const sol::protected_function& handler) {
    auto it = handlers_.find(event);
    if (it == handlers_.end() || !handler.valid()) return false;
    const std::uint64_t identity = handler.identity();
    auto& list = it->second;
    const auto removed_from = std::remove_if(list.begin(), list.end(),
                                             [identity](const ScriptEventHandler& h) { return h.identity == identity; });
    const auto removed = static_cast<std::uint64_t>(list.end() - removed_from);
    list.erase(removed_from, list.end());
    handler_count_ -= std::min(handler_count_, removed);
    return removed > 0;
}

bool ClientScriptRuntime::Impl::collect_event_arguments(const sol::variadic_args& args, const char* label,
                                                        std::vector<Net::EventArgument>& out) {
    if (static_cast<std::size_t>(args.size()) > kMaxTriggerArguments) {
        log_error(std::string(label) + " supports at most " + std::to_string(kMaxTriggerArguments) + " arguments");
        return false;
    }
    for (int i = 0; i < args.size(); ++i) {
        auto value = lua_value_to_event_argument(args.L, args.stack_index(i));
        if (!value) {
            log_error(std::string(label) + " supports only nil, boolean, number and string");
            return false;
        }
        out.push_back(std::move(*value));
    }
    return true;
}

bool ClientScriptRuntime::Impl::dispatch_event(const std::string& event,
                                               const std::vector<Net::EventArgument>& arguments,
                                               const std::string& source) {
    if (!started_ || lua_ == nullptr) return false;
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return false;

    sol::object saved_source;
    sol::object saved_source_resource;
    std::vector<sol::object> values;
    std::string error;
    const bool prepared = run_native(
        [&](lua_State* L) {
            saved_source = state_view_->get("source");
            saved_source_resource = state_view_->get("sourceResource");
            values = event_arguments_to_lua(L, arguments);
            sol::table source_table = element_table(L, "resource-root", "name", source);
            sol::table resource_table = element_table(L, "resource", "name", source);
            state_view_->set("source", source_table);
            state_view_->set("sourceResource", resource_table);
        },
        error);
    // Handlers may change the list while they run. Each copied reference takes a
    // registry slot, which can fail at the memory limit: copy where Lua's error is caught.
    std::vector<ScriptEventHandler> handlers;
    const bool copied = prepared && run_native([&](lua_State*) { handlers = it->second; }, error);
    bool any = false;
    if (copied) {
        const std::string label = "event " + event;
        for (const auto& handler : handlers) {
            if (protected_call(handler.function, values, label)) any = true;
        }
    } else {
        // An argument Lua cannot hold exactly, or no memory left: the event is dropped.
        log_error("event " + event + ": native exception: " + error);
    }
    std::string restore_error;
    run_native(
        [&](lua_State*) {
            state_view_->set("source", saved_source);
            state_view_->set("sourceResource", saved_source_resource);
        },
        restore_error);
    return any;
}

bool ClientScriptRuntime::Impl::deliver_server_event(const std::string& event,
                                                     const std::vector<Net::EventArgument>& arguments) {
    if (remote_events_.count(event) == 0) return false;
    return dispatch_event(event, arguments, "server");
}

// ---------------------------------------------------------------------------
// Timers

std::uint64_t ClientScriptRuntime::Impl::add_timer(const sol::protected_function& function, std::int64_t interval,
                                                   std::int64_t times, const sol::variadic_args& extra) {
    const auto interval_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(interval));
    const auto count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(times));
    if (!function.valid() || interval_ms < kMinTimerIntervalMs || timers_.size() >= kMaxTimers ||
        static_cast<std::size_t>(extra.size()) > kMaxTimerArguments) {
        return 0;
    }
    ScriptTimer timer;
    timer.id = next_timer_id_++;
    timer.due_ms = now_ms() + interval_ms;
    timer.interval_ms = interval_ms;
    timer.remaining = count;
    timer.infinite = count == 0;
    timer.function = function;
    for (int i = 0; i < extra.size(); ++i) timer.arguments.emplace_back(extra.L, extra.stack_index(i));
    timers_.push_back(std::move(timer));
    return timers_.back().id;
}

void ClientScriptRuntime::Impl::run_timers(std::uint64_t now_ms) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> due;  // (due_ms, id)
    for (const auto& timer : timers_) {
        if (!timer.dead && timer.due_ms <= now_ms) due.emplace_back(timer.due_ms, timer.id);
    }
    std::sort(due.begin(), due.end());
    if (due.size() > kMaxTimerRunsPerUpdate) due.resize(kMaxTimerRunsPerUpdate);
    for (const auto& [due_ms, id] : due) {
        auto it = std::find_if(timers_.begin(), timers_.end(), [id = id](const ScriptTimer& t) { return t.id == id; });
        if (it == timers_.end() || it->dead) continue;
        if (!it->infinite) {
            if (it->remaining > 0) {
                --it->remaining;
                if (it->remaining == 0) it->dead = true;
            } else {
                it->dead = true;
            }
        }
        if (!it->dead) it->due_ms = now_ms + it->interval_ms;
        // Copies: the callback may create timers and so move the list. Each copied
        // reference takes a registry slot, which can fail at the memory limit; the
        // run then fails like a failing callback and keeps its schedule.
        sol::protected_function function;
        std::vector<sol::object> arguments;
        std::string copy_error;
        if (!run_native(
                [&](lua_State*) {
                    function = it->function;
                    arguments = it->arguments;
                },
                copy_error)) {
            log_error("timer " + std::to_string(id) + ": native exception: " + copy_error);
            continue;
        }
        protected_call(function, arguments, "timer " + std::to_string(id));
        if (lua_ == nullptr) return;
    }
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const ScriptTimer& t) { return t.dead; }),
                  timers_.end());
}

}  // namespace Brask::Client
