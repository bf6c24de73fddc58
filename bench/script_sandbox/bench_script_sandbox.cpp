// Cost of the sandbox: a CPU-bound script (table and string work) run through
// the runtime with the limit hook at its production interval, against the same
// script in an equal state without any hook, measured in the same run; prints
// hooked/unhooked as a ratio (lower is better, aim <= 1.5). Also event dispatch
// (handlers per second) and timer throughput (runs per second).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/fake_script_host.h"
#include "common/sha256.h"

namespace {

using namespace Brask::Client;

// Loading this chunk only defines the global work. Each call does the same amount: the 5,000
// strings hold 23,893 characters (9 of length 2, 90 of 3, 900 of 4, 4,001 of 5), and the 1,000
// parts, such as '1:1000x', give two digit runs each, so it returns 23,893 + 2,000 = 25,893.
constexpr const char* kWork = R"(
function work()
    local t = {}
    for i = 1, 5000 do t[i] = tostring(i) .. 'x' end
    local total = 0
    for i = 1, #t do total = total + #t[i] end
    table.sort(t)
    local parts = {}
    for i = 1, 1000 do parts[#parts + 1] = string.format('%d:%s', i, t[i]) end
    local text = table.concat(parts, ',')
    local words = 0
    for _ in string.gmatch(text, '%d+') do words = words + 1 end
    return total + words
end
)";

class NullHost : public FakeScriptHost {
public:
    void log_script_message(const std::string&, const std::string&, const std::string&) override {}
};

// A runtime with one resource "bench" running `code` from a temporary cache.
struct BenchRuntime {
    explicit BenchRuntime(const std::string& code) {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("kvo-script-bench-" + std::to_string(rd()));
        const auto file = root / "resources" / "bench" / "main.lua";
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before start()
        // runs. Binary mode keeps newlines unchanged on Windows, so the bytes on disk match the
        // size and hash in the catalog.
        std::ofstream(file, std::ios::binary) << code;
        ScriptCatalog catalog;
        catalog.files.push_back({"bench", "main.lua", "client-script", "join", code.size(), 0,
                                 Brask::sha256_hex(std::string_view(code))});
        ScriptLimits limits;  // production values: 10,000-instruction hook interval
        // Both limits are raised out of reach (2^30 ms is over 12 days) so that no long run is cut
        // short; the hook interval, whose cost is measured, is left alone.
        limits.instructions_per_call = 1ull << 62;
        limits.milliseconds_per_call = 1u << 30;
        // The runtime gets the address of host and a lambda holding this, so the struct must stay
        // where it was built, and runtime is declared last to be destroyed before what it points
        // to.
        runtime = std::make_unique<ClientScriptRuntime>(catalog, root, limits, &host, [this] { return now; },
                                                        platform_key_state_reader(keys));
        if (!runtime->start()) std::abort();
    }
    ~BenchRuntime() {
        // The runtime goes before its directory does. The error_code overload below keeps a failed
        // removal from throwing out of the destructor.
        runtime.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    NullHost host;
    double now = 0;
    Brask::Platform::NoKeyState keys;
    std::unique_ptr<ClientScriptRuntime> runtime;
};

// The same sandboxed state, without any hook and outside the runtime.
struct RawState {
    RawState() {
        // Set before lua_newstate, which already allocates through limited_lua_alloc with this
        // struct.
        memory.limit = 1ull << 30;
        L = lua_newstate(limited_lua_alloc, &memory);
        // Mode on index 0 covers the whole state, so work is interpreted. Compiled code normally
        // skips hook checks, and comparing against it would measure more than the hook.
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        const lua_CFunction libs[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math};
        for (auto open : libs) {
            lua_pushcfunction(L, open);
            lua_call(L, 0, 0);
        }
        if (luaL_loadstring(L, kWork) != 0 || lua_pcall(L, 0, 0, 0) != 0) std::abort();
    }
    ~RawState() { lua_close(L); }
    void run() {
        lua_getglobal(L, "work");
        if (lua_pcall(L, 0, 0, 0) != 0) std::abort();
    }
    ScriptMemory memory;
    lua_State* L = nullptr;
};

// Built on first use and kept, since the benchmark library may call a benchmark function several
// times. The appended line makes work the handler that run_hooked triggers by event name.
BenchRuntime& hooked() {
    static BenchRuntime r(std::string(kWork) + "addEventHandler('work', root, work)");
    return r;
}
RawState& raw() {
    static RawState r;
    return r;
}
void run_hooked() {
    if (!hooked().runtime->deliver_gui_event("bench", "work", {}, "bench")) std::abort();
}

void BM_ScriptWithLimitHook(benchmark::State& state) {
    for (auto _ : state) run_hooked();
}
void BM_ScriptWithoutHook(benchmark::State& state) {
    for (auto _ : state) raw().run();
}

void BM_EventDispatch(benchmark::State& state) {
    static BenchRuntime r("local n = 0 for i = 1, 100 do addEventHandler('tick', root, function(a, b) n = n + a end) end");
    // One broadcast runs 100 handlers, hence the factor in the item count: 1,000 iterations are
    // 100,000 handler runs.
    const std::vector<Brask::Net::EventArgument> args = {std::int64_t{1}, std::string("payload")};
    for (auto _ : state) r.runtime->broadcast_event("tick", args);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 100);
}

void BM_TimerThroughput(benchmark::State& state) {
    static BenchRuntime r("local n = 0 for i = 1, 256 do setTimer(function() n = n + 1 end, 10, 0) end");
    std::uint64_t now = 0;
    for (auto _ : state) {
        now += 10;
        r.runtime->update(now);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256);
}

BENCHMARK(BM_ScriptWithLimitHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptWithoutHook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventDispatch);
BENCHMARK(BM_TimerThroughput);


void print_ratio() {
    // Noise only adds time, so the smallest value of each side is kept; 1e9 is just a start that
    // any real time beats.
    double with_hook = 1e9, without = 1e9;
    for (int i = 0; i < 5; ++i) {  // interleaved so both see the same machine state
        with_hook = std::min(with_hook, Brask::Bench::best_seconds(run_hooked, 3, 5));
        without = std::min(without, Brask::Bench::best_seconds([] { raw().run(); }, 3, 5));
    }
    std::printf("script sandbox: limit hook every 10000 instructions %.3f ms, no hook %.3f ms, ratio %.3f "
                "(aim <= 1.5)\n",
                with_hook * 1e3, without * 1e3, with_hook / without);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratio); }
