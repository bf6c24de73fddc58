// toJSON and fromJSON on a document of about 100 KiB against nlohmann-json's
// own dump and parse of the same data, measured in the same run; prints the
// time ratio ours/nlohmann for each direction (lower is better, 1 = equal).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "client/scripting/lua_json.h"

namespace {

using nlohmann::json;

// A chat-log-like document: records with strings, numbers, booleans and arrays.
const json& document() {
    static const json doc = [] {
        json d = json::object();
        json rows = json::array();
        // The loop stops once the rows alone reach 102,400 bytes, so the finished document is
        // slightly larger. Each check dumps the whole array again, which is affordable because the
        // static initialiser runs once.
        for (int i = 0; rows.dump().size() < 100 * 1024; ++i) {
            // nlohmann turns a braced list into an object only if every element is a pair starting
            // with a string, so flags becomes an array and pos an object. For i = 6 the row has
            // author player6, score 7.5, flags [true, true] and pos x 3.0, y -6, z 106.
            rows.push_back({{"id", i},
                            {"author", "player" + std::to_string(i % 37)},
                            {"text", "message number " + std::to_string(i) + " with some words in it"},
                            {"score", i * 1.25},
                            {"flags", {i % 2 == 0, i % 3 == 0}},
                            {"pos", {{"x", i * 0.5}, {"y", -i}, {"z", 100 + i}}}});
        }
        d["rows"] = std::move(rows);
        d["version"] = 1;
        return d;
    }();
    return doc;
}

const std::string& text() {
    // Cached so that both parsers read the very same bytes and no decode measurement pays for
    // producing them.
    static const std::string t = document().dump();
    return t;
}

// Owns one Lua state for the whole run. The decoded document is anchored in the registry through
// value_ref, so the collector steps in decode_ours cannot free it between encodes.
struct Lua {
    lua_State* L = luaL_newstate();
    int value_ref = LUA_NOREF;
    Lua() {
        luaL_openlibs(L);
        Brask::Client::decode_lua_json(L, text());
        // Decoding leaves two results with the value below the top one. Popping the top one puts
        // the value where luaL_ref takes it from.
        lua_pop(L, 1);
        value_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~Lua() { lua_close(L); }
};

Lua& lua() {
    static Lua l;
    return l;
}

// Takes the encoder as a pointer so both walks share the same stack handling. A function pointer
// carries no default arguments, hence the explicit {} for the limits.
void encode_document(int (*encode)(lua_State*, int, const Brask::Client::JsonLimits&)) {
    lua_State* L = lua().L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, lua().value_ref);
    encode(L, -1, {});
    // The encoder pushes two results, and the text is the lower one, at -2.
    benchmark::DoNotOptimize(lua_tostring(L, -2));
    // Empties the stack, source value included; otherwise every iteration would leave its slots
    // behind until the stack overflowed.
    lua_settop(L, 0);
}
void encode_ours() { encode_document(&Brask::Client::encode_lua_json); }
// The walk a value with a fault takes after the single pass gave up.
void encode_two_pass() { encode_document(&Brask::Client::encode_lua_json_checked); }

void encode_nlohmann() {
    std::string s = document().dump();
    benchmark::DoNotOptimize(s.data());
}

void decode_ours() {
    lua_State* L = lua().L;
    Brask::Client::decode_lua_json(L, text());
    benchmark::DoNotOptimize(lua_topointer(L, -2));
    lua_settop(L, 0);
    // Each decode leaves a dropped table tree behind. One collector step per call puts part of
    // that cleanup inside the measured time and keeps garbage from just piling up.
    lua_gc(L, LUA_GCSTEP, 0);
}

void decode_nlohmann() {
    json j = json::parse(text());
    benchmark::DoNotOptimize(j.size());
}

// Runs `work` once an iteration, counting the document's bytes as processed.
template <typename Work>
void run_over_text(benchmark::State& state, Work work) {
    for (auto _ : state) work();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text().size()));
}
void BM_ToJson(benchmark::State& state) { run_over_text(state, encode_ours); }
void BM_NlohmannDump(benchmark::State& state) { run_over_text(state, encode_nlohmann); }
void BM_FromJson(benchmark::State& state) { run_over_text(state, decode_ours); }
void BM_NlohmannParse(benchmark::State& state) { run_over_text(state, decode_nlohmann); }

// A table whose 65,536 entries all name one 1 MiB string: refused at the size
// limit, and the string is checked once more past it, not once per entry. The
// reference is the encoding of that one string alone.
struct RepeatedLongString {
    lua_State* L = luaL_newstate();
    int table_ref = LUA_NOREF;
    int string_ref = LUA_NOREF;
    RepeatedLongString() {
        luaL_openlibs(L);
        // 1,048,574 characters plus the two JSON quotes make exactly 1,048,576 bytes, or 1 MiB.
        // All table slots refer to the same Lua string, so the table itself stays small in memory.
        luaL_dostring(L, "local s = string.rep('x', 1048574) local t = {} for i = 1, 65536 do t[i] = s end"
                         " return t, s");
        // The chunk returns t, then s, so the string is on top and must be referenced first;
        // swapping these two lines would swap the two cases.
        string_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        table_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~RepeatedLongString() { lua_close(L); }
    void encode(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        Brask::Client::encode_lua_json(L, -1);
        benchmark::DoNotOptimize(lua_toboolean(L, -2));
        lua_settop(L, 0);
    }
};

RepeatedLongString& repeated() {
    static RepeatedLongString r;
    return r;
}

void BM_ToJsonRepeatedLongString(benchmark::State& state) {
    for (auto _ : state) repeated().encode(repeated().table_ref);
}
void BM_ToJsonOneLongString(benchmark::State& state) {
    for (auto _ : state) repeated().encode(repeated().string_ref);
}

BENCHMARK(BM_ToJsonRepeatedLongString);
BENCHMARK(BM_ToJsonOneLongString);
BENCHMARK(BM_ToJson);
BENCHMARK(BM_NlohmannDump);
BENCHMARK(BM_FromJson);
BENCHMARK(BM_NlohmannParse);


void print_ratio() {
    // The starting values are far above any real time, so the first round always replaces them.
    // Taking the candidates in turn within each round spreads a slow spell of the machine over all
    // of them, and the minimum then discards it.
    double to_ours = 1e9, to_ref = 1e9, from_ours = 1e9, from_ref = 1e9, two_pass = 1e9;
    for (int i = 0; i < 5; ++i) {
        to_ours = std::min(to_ours, Brask::Bench::best_seconds(encode_ours, 3, 20));
        two_pass = std::min(two_pass, Brask::Bench::best_seconds(encode_two_pass, 3, 20));
        to_ref = std::min(to_ref, Brask::Bench::best_seconds(encode_nlohmann, 3, 20));
        from_ours = std::min(from_ours, Brask::Bench::best_seconds(decode_ours, 3, 20));
        from_ref = std::min(from_ref, Brask::Bench::best_seconds(decode_nlohmann, 3, 20));
    }
    double repeated_s = 1e9, one_s = 1e9;
    for (int i = 0; i < 3; ++i) {
        // repeated() builds its state on first use, possibly inside a timed call; the minimum over
        // three rounds leaves that cost out.
        repeated_s = std::min(repeated_s, Brask::Bench::best_seconds([] { repeated().encode(repeated().table_ref); }, 2, 20));
        one_s = std::min(one_s, Brask::Bench::best_seconds([] { repeated().encode(repeated().string_ref); }, 2, 20));
    }
    std::printf("toJSON of 65536 x one 1 MiB string %.1f us, of the string alone %.1f us, ratio %.2f\n",
                repeated_s * 1e6, one_s * 1e6, repeated_s / one_s);
    std::printf("document %zu bytes\n", text().size());
    std::printf("toJSON %.1f us, nlohmann dump %.1f us, ratio %.2f\n", to_ours * 1e6, to_ref * 1e6, to_ours / to_ref);
    // This ratio is also against the nlohmann dump, not against the single-pass encoder, so it
    // compares directly with the line above.
    std::printf("toJSON through the two-pass walk (a value with a fault) %.1f us, ratio %.2f\n", two_pass * 1e6,
                two_pass / to_ref);
    std::printf("fromJSON %.1f us, nlohmann parse %.1f us, ratio %.2f\n", from_ours * 1e6, from_ref * 1e6,
                from_ours / from_ref);
}

}  // namespace

int main(int argc, char** argv) { return Brask::Bench::run_then_report(argc, argv, print_ratio); }
