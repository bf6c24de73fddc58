/*
 * Drives toJSON and fromJSON mostly through short Lua chunks whose joined results are compared
 * with fixed text. Numbers and strings are also encoded directly and held against nlohmann::json's
 * own dump. A seeded generator then builds broken, cyclic and deep values, and encode_lua_json
 * must give the same outcome for them as encode_lua_json_checked, under several limits. The last
 * test squeezes a state's memory so that both directions end in Lua's memory error. Stack
 * positions matter throughout: the direct calls clear the stack first and then read their results
 * at known slots.
 */
#include "client/scripting/lua_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

// A bare Lua state with the JSON globals and a helper that joins a call's
// results with "|" (tostring of each), so a case reads as one line.
class LuaJsonTest : public ::testing::Test {
protected:
    // Lua's show counts its arguments with select('#', ...), so nil results keep their place.
    // toJSON(nil) therefore reads "null|nil" and a missing second result would show up as a
    // shorter line.
    void SetUp() override {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        install_json_api(L_);
        run_ok(R"(
            function show(...)
              local out = {}
              for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end
              return table.concat(out, "|")
            end)");
    }
    void TearDown() override { lua_close(L_); }

    // Runs a chunk that returns one string; a Lua error comes back as "error: <text>".
    std::string eval(const std::string& code) {
        // Drops what the previous chunk left, so the stack does not grow over a long table of
        // cases.
        lua_settop(L_, 0);
        // Both a failed load and a failed call leave the error value on top, so one branch reads
        // either. The call asks for exactly one result: further results are dropped, and a chunk
        // that returns nothing yields nil and so "<not a string>".
        if (luaL_loadstring(L_, code.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            return std::string("error: ") + lua_tostring(L_, -1);
        }
        // The explicit size keeps zero bytes inside a result; building the string from the pointer
        // alone would cut it at the first one.
        std::size_t size = 0;
        const char* text = lua_tolstring(L_, -1, &size);
        return text ? std::string(text, size) : "<not a string>";
    }
    // A failed ASSERT returns from this helper only. The calling test goes on, so later checks may
    // fail as a consequence of the first.
    void run_ok(const std::string& code) { ASSERT_EQ(luaL_dostring(L_, code.c_str()), 0) << lua_tostring(L_, -1); }

    lua_State* L_ = nullptr;
};

// One table row: a chunk for eval and the exact text it must come back as, usually both results
// joined by show.
struct Case {
    const char* code;
    const char* expected;
};

// The number rows sit on either side of the integer range: 2^53 - 1 is written with all its
// digits, 2^53 already in exponent form. Index 70000 is above the 65,536 entries allowed and gets
// the key message, not the sparse one that {1, 3} gets. A table reached twice by separate paths is
// written twice; only a table inside itself counts as a cycle.
TEST_F(LuaJsonTest, EncodesValuesAndRefusesWithFixedMessages) {
    const Case cases[] = {
        {"return show(toJSON())", "null|nil"},
        {"return show(toJSON(nil))", "null|nil"},
        {"return show(toJSON(true, 'ignored'))", "true|nil"},
        {"return show(toJSON({}))", "{}|nil"},
        {"return show(toJSON({1, 2, 3}))", "[1,2,3]|nil"},
        {"local t = {} t.b = {true, false} t.a = 1 return show(toJSON(t))", R"({"a":1,"b":[true,false]}|nil)"},
        {"return show(toJSON(3))", "3|nil"},
        {"return show(toJSON(-0.0))", "0|nil"},
        {"return show(toJSON(1.5))", "1.5|nil"},
        {"return show(toJSON(2^53 - 1))", "9007199254740991|nil"},
        {"return show(toJSON(-(2^53 - 1)))", "-9007199254740991|nil"},
        {"return show(toJSON(2^53))", "9.007199254740992e+15|nil"},
        {"return show(toJSON(1e300))", "1e+300|nil"},
        {"return show(toJSON('a\"b\\\\c\\n\\1'))", R"("a\"b\\c\n\u0001"|nil)"},
        {"return show(toJSON('\\195\\169'))", "\"\xc3\xa9\"|nil"},
        {"return show(toJSON(0/0))", "false|JSON does not support non-finite numbers"},
        {"return show(toJSON(math.huge))", "false|JSON does not support non-finite numbers"},
        {"return show(toJSON({[1] = 1, [3] = 3}))", "false|sparse Lua tables cannot be encoded as JSON arrays"},
        {"return show(toJSON({[1] = 1, x = 2}))", "false|mixed Lua tables cannot be encoded as JSON"},
        {"return show(toJSON({[0] = 1}))", "false|JSON array keys must be contiguous positive integers"},
        {"return show(toJSON({[-1] = 1}))", "false|JSON array keys must be contiguous positive integers"},
        {"return show(toJSON({[1.5] = 1}))", "false|JSON array keys must be contiguous positive integers"},
        {"return show(toJSON({[70000] = 1}))", "false|JSON array keys must be contiguous positive integers"},
        {"return show(toJSON({[true] = 1}))", "false|JSON table keys must be strings or positive integers"},
        {"return show(toJSON({[{}] = 1}))", "false|JSON table keys must be strings or positive integers"},
        {"return show(toJSON({[''] = 1}))", "false|JSON object key is empty or too long"},
        {"return show(toJSON({[string.rep('k', 257)] = 1}))", "false|JSON object key is empty or too long"},
        {"return show(toJSON(print))",
         "false|JSON supports only nil, boolean, number, string and table values"},
        {"return show(toJSON({a = coroutine.create(print)}))",
         "false|JSON supports only nil, boolean, number, string and table values"},
        {"local t = {} t.self = t return show(toJSON(t))", "false|cyclic Lua table cannot be encoded as JSON"},
        {"local s = {1} return show(toJSON({a = s, b = s}))", R"({"a":[1],"b":[1]}|nil)"},
        {"return show(toJSON(string.rep('x', 1048577)))", "false|JSON string exceeds the byte limit"},
        // Metamethods add nothing and are not called.
        {"local t = setmetatable({}, {__index = function() return 1 end, __pairs = function() error('x') end})"
         " return show(toJSON(t))",
         "{}|nil"},
    };
    // The chunk is added to the failure text because all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// 256 bytes pass here, and 257 are refused in the table of fixed messages. The comparison is made
// inside Lua, so a failure prints "false" and not the long key.
TEST_F(LuaJsonTest, KeyLengthLimitIsInclusive) {
    EXPECT_EQ(eval("local k = string.rep('k', 256) local s = toJSON({[k] = 1})"
                   " return tostring(s == '{\"' .. k .. '\":1}')"),
              "true");
}

TEST_F(LuaJsonTest, NestingLimitCountsTheTopLevelAsZero) {
    // Levels 0 to 64 are allowed in both directions; level 65 is refused.
    run_ok(R"(
        function nested(levels)
          local top = {} local t = top
          for i = 2, levels do local c = {} t[1] = c t = c end
          return top
        end)");
    // nested(65) is the top table plus 64 below it, so the deepest stands at level 64, equal to
    // max_depth. nested(66) adds level 65 and is refused.
    EXPECT_EQ(eval("return show(select(2, toJSON(nested(65))))"), "nil");
    EXPECT_EQ(eval("return show(toJSON(nested(66)))"), "false|JSON nesting limit exceeded");
    // select(2, ...) leaves out the first result, a table here, whose tostring holds an address
    // and differs from run to run.
    EXPECT_EQ(eval("return show(select(2, fromJSON(string.rep('[', 65) .. string.rep(']', 65))))"), "nil");
    EXPECT_EQ(eval("return show(fromJSON(string.rep('[', 66) .. string.rep(']', 66)))"),
              "false|JSON nesting limit exceeded");
    // A very deep text still parses within bounds and fails at the nesting limit.
    EXPECT_EQ(eval("return show(fromJSON(string.rep('[', 500000) .. string.rep(']', 500000)))"),
              "false|JSON nesting limit exceeded");
    // Objects use up levels just as arrays do: 100 of them are well past the limit.
    EXPECT_EQ(eval("return show(fromJSON(string.rep('{\"a\":', 100) .. '1' .. string.rep('}', 100)))"),
              "false|JSON nesting limit exceeded");
}

TEST_F(LuaJsonTest, EntryLimitRunsOverTheWholeConversion) {
    run_ok("function seq(n) local t = {} for i = 1, n do t[i] = i end return t end");
    // Exactly max_entries elements pass in both directions, and the last one is read back to show
    // that nothing was cut off.
    EXPECT_EQ(eval("local s = toJSON(seq(65536)) local t = fromJSON(s) return show(#t, t[65536])"),
              "65536|65536");
    EXPECT_EQ(eval("return show(toJSON(seq(65537)))"), "false|JSON table entry limit exceeded");
    // Counted across nested tables: 2 + 65535 entries.
    EXPECT_EQ(eval("return show(toJSON({seq(65535), 1}))"), "false|JSON table entry limit exceeded");
    // 65,536 repeats of "0," and the closing 0 make 65,537 elements, one too many.
    EXPECT_EQ(eval("return show(fromJSON('[' .. string.rep('0,', 65536) .. '0]'))"),
              "false|JSON entry limit exceeded");
    // The text is about 710,000 bytes, below max_bytes, so it is the number of members that stops
    // it. Objects have a message of their own, different from the one for arrays.
    EXPECT_EQ(eval("local parts = {} for i = 1, 65537 do parts[i] = '\"k' .. i .. '\":0' end"
                   " return show(fromJSON('{' .. table.concat(parts, ',') .. '}'))"),
              "false|JSON object entry limit exceeded");
}

TEST_F(LuaJsonTest, EncodedTextLimit) {
    // Each string is within limits but the text is not; the repeated string is
    // never copied a thousand times.
    EXPECT_EQ(eval("local s = string.rep('x', 600000) return show(toJSON({s, s}))"),
              "false|encoded JSON exceeds the byte limit");
    EXPECT_EQ(eval("local s = string.rep('x', 1048576) local t = {} for i = 1, 1000 do t[i] = s end"
                   " return show(toJSON(t))"),
              "false|encoded JSON exceeds the byte limit");
    // Every entry may repeat one long string: it is checked once past the limit,
    // and a bad string after the limit still ends the call as a script error.
    EXPECT_EQ(eval("local s = string.rep('x', 1048576) local t = {} for i = 1, 65536 do t[i] = s end"
                   " return show(toJSON(t))"),
              "false|encoded JSON exceeds the byte limit");
    // The bad string is entry 65,536, the last one allowed, so the entry limit cannot be the fault
    // that is met first. The walk has to go on to the end after the text is already too long.
    EXPECT_EQ(eval("local s = string.rep('x', 1048576) local t = {} for i = 1, 65535 do t[i] = s end"
                   " t[65536] = 'x\\255' return show(toJSON(t))"),
              "error: JSON string is not valid UTF-8");
    // A later fault in the same value is still the one reported.
    EXPECT_EQ(eval("local s = string.rep('x', 1048576) return show(toJSON({s, s, print}))"),
              "false|JSON supports only nil, boolean, number, string and table values");
    // Escapes count: 400,000 control characters write six bytes each.
    EXPECT_EQ(eval("return show(toJSON(string.rep('\\1', 400000)))"), "false|encoded JSON exceeds the byte limit");
}

// The two directions differ here. toJSON raises an error, for a key as well as for a value, while
// fromJSON returns false and a message.
TEST_F(LuaJsonTest, InvalidUtf8EndsTheCallWithAFixedError) {
    EXPECT_EQ(eval("return show(toJSON('\\255'))"), "error: JSON string is not valid UTF-8");
    EXPECT_EQ(eval("return show(toJSON({['\\255'] = 1}))"), "error: JSON string is not valid UTF-8");
    const std::string decoded = eval("return show(fromJSON('\"\\255\"'))");
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message comes from the parser and is not pinned down.
    EXPECT_EQ(decoded.rfind("false|invalid JSON: ", 0), 0u) << decoded;
}

// A number argument is taken as its text, while a missing argument or a table is refused like
// empty input. null inside a container becomes nil: an array keeps the later indexes in place, so
// t[3] is still 3, and an object simply lacks the key. A string value keeps a zero byte (length
// 3), but a key ends at it. Integers too wide for a double are rounded, as 9007199254740993 is to
// 2^53. A key of 257 bytes is reported with the entry limit's message.
TEST_F(LuaJsonTest, DecodesValuesAndRefusesWithFixedMessages) {
    const Case cases[] = {
        {"return show(fromJSON(''))", "false|JSON input is empty or too large"},
        {"return show(fromJSON())", "false|JSON input is empty or too large"},
        {"return show(fromJSON({}))", "false|JSON input is empty or too large"},
        {"return show(fromJSON(string.rep(' ', 1048577)))", "false|JSON input is empty or too large"},
        {"return show(fromJSON(5))", "5|nil"},
        {"return show(fromJSON('null'))", "nil|nil"},
        {"return show(fromJSON('false'))", "false|nil"},
        {"return show(fromJSON(' \"a\\\\u0000b\" '):len())", "3"},
        {"local t = fromJSON('[1,null,3]') return show(t[1], t[2], t[3])", "1|nil|3"},
        {"return show(next(fromJSON('{\"a\":null}')))", "nil"},
        {"local t = fromJSON('{\"a\\\\u0000b\":1}') return show(t.a, t['a\\0b'])", "1|nil"},
        {"return show(fromJSON('{\"\":7}')[''])", "7"},
        {"return show(fromJSON('{\"a\":1,\"a\":2}').a)", "2"},
        {"return show(fromJSON('1e400'))", "false|JSON contains a non-finite number"},
        {"return show(fromJSON('[-1e400]'))", "false|JSON contains a non-finite number"},
        {"return show(fromJSON('9007199254740993') == 2^53)", "true"},
        {"return show(fromJSON('18446744073709551615') == 2^64)", "true"},
        {"return show(fromJSON('-9223372036854775808') == -2^63)", "true"},
        {"return show(fromJSON('{\"' .. string.rep('k', 257) .. '\":1}'))", "false|JSON object entry limit exceeded"},
        {"return show(fromJSON('{\"' .. string.rep('k', 256) .. '\":1}')[string.rep('k', 256)])", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(LuaJsonTest, ParseErrorsCarryTheParserText) {
    // In order: text after the value, a trailing comma, a comment, an unclosed array, single
    // quotes and a cut-off literal. None of these extensions or fragments may be accepted.
    const char* texts[] = {"[1,2] x", "{\"a\":1,}", "// c\n1", "[1", "'x'", "nul"};
    for (const char* text : texts) {
        // With an empty stack before the call, the two results land at indexes 1 and 2, which the
        // checks below read.
        lua_settop(L_, 0);
        lua_getglobal(L_, "fromJSON");
        lua_pushstring(L_, text);
        ASSERT_EQ(lua_pcall(L_, 1, 2, 0), 0);
        EXPECT_EQ(lua_type(L_, 1), LUA_TBOOLEAN) << text;
        const std::string message = lua_tostring(L_, 2);
        EXPECT_EQ(message.rfind("invalid JSON: ", 0), 0u) << text << " -> " << message;
        // Something must follow the prefix, so a message that lost the parser's explanation fails.
        EXPECT_GT(message.size(), std::string("invalid JSON: ").size());
    }
}

// The text is written without the library, so check it against the library's
// own writer on many numbers and on every ASCII character.
TEST_F(LuaJsonTest, TextMatchesTheLibraryWriter) {
    // The fixed seed makes each run test the same numbers, so a mismatch can be repeated.
    std::mt19937_64 rng(7);
    const double fixed[] = {0.1, 0.5, 1.5, -2.25, 1e-5, 1.5e-4, 0.001, 123456789012345.6, 1e15 + 0.5, 1e16, 2e22,
                            -1e300, 5e-324, 1.7976931348623157e308, 9007199254740993.0, 3.0e-7, 100.25};
    std::vector<double> values(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 4000; ++i) {
        // Random bits taken as a double spread over the whole exponent range, very small and very
        // large values included. Infinities and NaNs are left out, since toJSON refuses them.
        const std::uint64_t bits = rng();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
        // Multiples of 1/64 between -15625 and 15625, which give many short decimals and some
        // whole numbers. The cast to a signed type comes before the subtraction; in unsigned
        // arithmetic a small remainder would wrap to a huge value.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 64.0);
    }
    int mismatches = 0;
    for (const double d : values) {
        // Whole numbers up to 2^53 - 1 go to the library as integers, because it would write the
        // double 3.0 as "3.0" where toJSON writes "3". The range test comes before the cast, which
        // is undefined for a double that does not fit. -0.0 turns into 0 this way too.
        const nlohmann::json expected = std::floor(d) == d && std::fabs(d) <= 9007199254740991.0
                                            ? nlohmann::json(static_cast<std::int64_t>(d))
                                            : nlohmann::json(d);
        lua_settop(L_, 0);
        lua_pushnumber(L_, d);
        ASSERT_EQ(encode_lua_json(L_, 1), 2);
        const std::string ours = lua_tostring(L_, -2);
        // The counter moves only on a mismatch, and only the first five are printed, so a broken
        // writer does not flood the log with thousands of lines.
        if (ours != expected.dump() && ++mismatches <= 5) ADD_FAILURE() << ours << " vs " << expected.dump();
    }
    std::string ascii;
    // Starts at 1 because the result is read back as a C string.
    for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    // Adds characters of two, three and four UTF-8 bytes, which dump leaves unescaped by default.
    ascii += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    lua_settop(L_, 0);
    lua_pushlstring(L_, ascii.data(), ascii.size());
    ASSERT_EQ(encode_lua_json(L_, 1), 2);
    EXPECT_EQ(std::string(lua_tostring(L_, -2)), nlohmann::json(ascii).dump());
    lua_settop(L_, 0);
}

TEST_F(LuaJsonTest, RejectsEveryIllFormedUtf8Form) {
    // In order: a lone continuation byte, overlong forms of two bytes (twice) and three, a
    // surrogate (U+D800), an overlong form of four bytes, U+110000 just above the last code point,
    // a lead byte above the range, a sequence that ends too early, and a byte UTF-8 never uses.
    const char* bad[] = {"\\128", "\\192\\128", "\\193\\191", "\\224\\128\\128", "\\237\\160\\128",
                         "\\240\\128\\128\\128", "\\244\\144\\128\\128", "\\245\\128\\128\\128", "\\226\\130",
                         "\\255"};
    for (const char* bytes : bad) {
        EXPECT_EQ(eval(std::string("return show(toJSON('a") + bytes + "'))"), "error: JSON string is not valid UTF-8")
            << bytes;
    }
    // The same check applies past the size limit.
    EXPECT_EQ(eval("return show(toJSON({string.rep('x', 1048576), 'y\\255'}))"),
              "error: JSON string is not valid UTF-8");
}

TEST_F(LuaJsonTest, RoundTripKeepsStructure) {
    // The members come out sorted by key, not in the order written. That makes the second encoding
    // comparable as plain text, since Lua's own table order is not fixed. The empty table also
    // survives: it is written as {} and read back as a table.
    EXPECT_EQ(eval(R"(
        local v = {name = "x", list = {1, 2.5, "three", {deep = true}}, empty = {}}
        local text = toJSON(v)
        local back = fromJSON(text)
        return show(text, toJSON(back) == text))"),
              R"({"empty":{},"list":[1,2.5,"three",{"deep":true}],"name":"x"}|true)");
}

// A byte that needs escaping or a UTF-8 check, at every place of the 8-byte
// runs the writer skips, and objects with more table members than it keeps
// on the stack: the text is the library's.
TEST_F(LuaJsonTest, EscapesAtEveryRunPositionAndManyTableMembersMatchTheLibrary) {
    const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (const std::string& special : specials) {
        // There are 17 plain bytes around the special one, so it passes through the first and
        // second group of eight and into a third. For at = 8 it opens the second group.
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text = std::string(at, 'a') + special + std::string(17 - at, 'b');
            lua_settop(L_, 0);
            lua_pushlstring(L_, text.data(), text.size());
            ASSERT_EQ(encode_lua_json(L_, 1), 2);
            EXPECT_EQ(std::string(lua_tostring(L_, -2)), nlohmann::json(text).dump()) << at;
        }
    }
    for (std::size_t at = 0; at <= 17; ++at) {
        EXPECT_EQ(eval("return show(toJSON('" + std::string(at, 'a') + "\\255" + std::string(17 - at, 'b') + "'))"),
                  "error: JSON string is not valid UTF-8")
            << at;
    }
    lua_settop(L_, 0);
    // All 70 "t" members are tables, and so is every "s" member where i % 3 is 2, which is 23
    // more: 93 tables among 140 members, mixed with strings and numbers.
    run_ok(R"(
        wide = {}
        for i = 1, 70 do
          wide["t" .. i] = {i, {k = "v" .. i}}
          wide["s" .. i] = i % 3 == 0 and "x" or (i % 3 == 1 and i + 0.5 or {})
        end)");
    // The library's object is sorted by key, so "s10" comes before "s2" and dump gives the order
    // toJSON must produce.
    nlohmann::json expected = nlohmann::json::object();
    for (int i = 1; i <= 70; ++i) {
        expected["t" + std::to_string(i)] = nlohmann::json::array({i, {{"k", "v" + std::to_string(i)}}});
        expected["s" + std::to_string(i)] =
            i % 3 == 0 ? nlohmann::json("x") : (i % 3 == 1 ? nlohmann::json(i + 0.5) : nlohmann::json::object());
    }
    EXPECT_EQ(eval("return toJSON(wide)"), expected.dump());
    // A cycle through a member past the kept ones is still found.
    EXPECT_EQ(eval("wide.t70[2].back = wide; return show(toJSON(wide))"),
              "false|cyclic Lua table cannot be encoded as JSON");
}


// Hostile values built at random: faults of every kind, often several in one
// value, cycles, deep nesting, arrays walked out of order and keys that share
// long prefixes.
class HostileValues {
public:
    // With `faults_in` at n, about one scalar or key in n is of a kind that
    // cannot be encoded, and cycles are as rare; at 1 they are common.
    HostileValues(lua_State* L, std::uint64_t seed, unsigned faults_in) : L_(L), rng_(seed), faults_in_(faults_in) {}

    // Leaves exactly one value on the stack. Below depth 6 only the first 12 picks remain, all
    // scalars, which ends the recursion. Otherwise 12 gives a cycle if a fault is drawn, 13 a deep
    // chain and the rest a table.
    void push(int depth) {
        // Each open table keeps its slot, and perhaps a key, while its members are built, so room
        // is claimed at each level before anything is pushed.
        if (!lua_checkstack(L_, 8)) throw std::runtime_error("Lua stack");
        const unsigned pick = below(depth > 6 ? 12 : 20);
        // Picks 2 and 3 are the kinds that cannot be encoded. Without a fault they move to 6 and
        // 7, which are numbers, so a low fault rate still yields values that encode.
        if (pick < 12) return push_scalar(pick == 2 || pick == 3 ? (fault() ? pick : pick + 4) : pick);
        if (pick == 12 && !tables_.empty() && fault()) {  // an enclosing table: a cycle
            lua_pushvalue(L_, tables_[below(static_cast<unsigned>(tables_.size()))]);
            return;
        }
        if (pick == 13) return push_chain(60 + static_cast<int>(below(10)));
        push_table(depth);
    }

private:
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    // With faults_in_ at 1 the draw is always 0, so every question is answered with a fault.
    bool fault() { return below(faults_in_) == 0; }

    void push_scalar(unsigned pick) {
        static const double numbers[] = {0,    -0.0, 3,     1.5,   -2.25, 9007199254740991.0, 9007199254740992.0, 1e300,
                                         1e-7, 1e20, -1e16, 0.1,   NAN,   INFINITY,           -INFINITY};
        static const char* const strings[] = {"x", "", "a\"b\\c", "line\nbreak\t\x01", "\xc3\xa9\xe2\x82\xac",
                                              "bad \xff byte", "cut \xe2\x82", "a long enough plain text value"};
        switch (pick) {
        case 0: lua_pushboolean(L_, 1); break;
        case 1: lua_pushboolean(L_, 0); break;
        case 2: lua_pushcfunction(L_, [](lua_State*) { return 0; }); break;
        // The pointer serves only as some light userdata; its type is what matters.
        case 3: lua_pushlightuserdata(L_, this); break;
        case 4:
        case 5:
        case 6:  // the last three are not finite
            lua_pushnumber(L_, numbers[below(fault() ? std::size(numbers) : std::size(numbers) - 3)]);
            break;
        // Steps of an eighth from -1000 upwards, which a double holds exactly.
        case 7: lua_pushnumber(L_, static_cast<double>(below(1000000)) / 8.0 - 1000.0); break;
        default: {
            // The last three strings hold bytes that are not UTF-8 or need escaping.
            const unsigned clean = std::size(strings) - 3;
            lua_pushstring(L_, strings[fault() ? below(std::size(strings)) : below(clean)]);
        }
        }
    }

    // Must never push nil or NaN: lua_rawset raises an error on such a key, and the values are
    // built outside a protected call.
    void push_key() {
        static const char* const keys[] = {"a", "b", "id", "zeta", "aaaaaaaaab", "aaaaaaaaa", "aaaaaaaa", "c\x01",
                                           "\xc3\xa9", "quote\"d", "\xff", ""};
        if (!fault()) {
            // Leaves out the last two keys, the byte that is not UTF-8 and the empty string. The
            // runs of "a" stay in: one is a prefix of the next, so sorting must look beyond the
            // shared part and at the length.
            const unsigned clean = std::size(keys) - 2;
            if (below(8) == 0) {
                // 256 bytes is the longest key that can be encoded, so it belongs to the faultless
                // keys too.
                lua_pushstring(L_, std::string(256, 'k').c_str());
            } else {
                lua_pushstring(L_, keys[below(clean)]);
            }
            return;
        }
        switch (below(16)) {
        case 0: lua_pushstring(L_, std::string(257, 'k').c_str()); break;
        case 1: lua_pushstring(L_, std::string(256, 'k').c_str()); break;
        case 2: lua_pushnumber(L_, static_cast<double>(below(5))); break;
        case 3: {
            static const double odd[] = {-1, 1.5, 70000, 65536, INFINITY};
            lua_pushnumber(L_, odd[below(std::size(odd))]);
            break;
        }
        case 4: lua_pushboolean(L_, 1); break;
        default: lua_pushstring(L_, keys[below(std::size(keys))]);
        }
    }

    void push_table(int depth) {
        lua_newtable(L_);
        // An absolute index, since -1 would name another slot as soon as a member is pushed.
        const int table = lua_gettop(L_);
        // Held only while the members are built, so tables_ lists just the enclosing tables.
        // Picking one of them always closes a cycle; a finished table would only be shared.
        tables_.push_back(table);
        const int n = static_cast<int>(below(7));
        switch (below(5)) {
        case 0:  // a sequence in order
            for (int i = 1; i <= n; ++i) set_index(table, i, depth);
            break;
        case 1:  // a sequence stored from its end, so the walk may meet it out of order
            for (int i = n; i >= 1; --i) set_index(table, i, depth);
            break;
        case 2:  // a sequence with one index left out or one added
            for (int i = 1; i <= n; ++i) {
                // With n = 4 this stores 1, 3 and 4. When the draw below also adds n + 2, index 6
                // leaves a second gap.
                if (i != 2) set_index(table, i, depth);
            }
            if (below(2) == 0) set_index(table, n + 2, depth);
            break;
        default:  // keys of any kind
            for (int i = 0; i < n; ++i) {
                if (!lua_checkstack(L_, 8)) throw std::runtime_error("Lua stack");
                push_key();
                push(depth + 1);
                // Takes both key and value off the stack, so the table is on top again. A key
                // drawn twice overwrites the earlier member.
                lua_rawset(L_, table);
            }
        }
        tables_.pop_back();
    }
    void set_index(int table, int i, int depth) {
        push(depth + 1);
        lua_rawseti(L_, table, i);
    }

    // Tables nested `levels` deep around a scalar, at about the nesting limit.
    void push_chain(int levels) {
        // A number, which may be non-finite when a fault is drawn; the fault then lies at the very
        // bottom, next to the nesting limit.
        push_scalar(4);
        for (int i = 0; i < levels; ++i) {
            lua_createtable(L_, 1, 0);
            // Moves the new table under the value built so far, because both setters take the
            // value from the top and leave the table there for the next round.
            lua_insert(L_, -2);
            if (below(2) == 0) {
                lua_rawseti(L_, -2, 1);
            } else {
                lua_setfield(L_, -2, "k");
            }
        }
    }

    lua_State* L_;
    std::mt19937_64 rng_;
    unsigned faults_in_;
    std::vector<int> tables_;  // the stack slots of the tables being built
};

// The results of one conversion of the value at index 1, or the raised error.
std::string conversion(lua_State* L, lua_CFunction encode, const JsonLimits* limits) {
    // Relies on the value being at index 1 and keeps only that, so two calls in a row convert the
    // very same table.
    lua_settop(L, 1);
    // A lua_CFunction has no room for extra arguments, so the limits travel as a pointer in an
    // upvalue. They must outlive the call. The const_cast only satisfies the signature; the
    // pointer is read back as const.
    lua_pushlightuserdata(L, const_cast<JsonLimits*>(limits));
    lua_pushcclosure(L, encode, 1);
    lua_pushvalue(L, 1);
    std::string out;
    if (lua_pcall(L, 1, 2, 0) != 0) {
        out = std::string("raised ") + lua_tostring(L, -1);
    } else {
        // The leading word tells the outcomes apart, so a string that happens to read like a
        // message is not taken for a refusal. The test counts outcomes by the same words.
        out = lua_type(L, -2) == LUA_TSTRING ? std::string("text ") : std::string("false ");
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -2, &size);
        // For the boolean false lua_tolstring gives null, and the leading word stands alone before
        // the message.
        if (text != nullptr) out.append(text, size);
        out += lua_isnil(L, -1) ? std::string(" | nil") : std::string(" | ") + lua_tostring(L, -1);
    }
    lua_settop(L, 1);
    return out;
}

// The encoder is a template argument, not a captured value, so each instance is a plain function
// that Lua can call.
template <int (*Encode)(lua_State*, int, const JsonLimits&)>
int encode_with_upvalue_limits(lua_State* L) {
    const auto* limits = static_cast<const JsonLimits*>(lua_touserdata(L, lua_upvalueindex(1)));
    return Encode(L, 1, *limits);
}

// toJSON's single pass must give exactly what the two-pass walk gives: the same
// text, or the same message of the same first fault, or the same raised error.
TEST(LuaJsonDifferential, SinglePassAgreesWithTheTwoPassWalkOnHostileValues) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    // The small limits make ordinary values run into the bytes, depth or entries, and often into
    // more than one, where the order of the faults matters.
    const JsonLimits limits[] = {JsonLimits{}, JsonLimits{300, 5, 40}, JsonLimits{60, 64, 12}, JsonLimits{1 << 20, 64, 10}};
    const unsigned fault_rates[] = {1, 4, 40, 400};
    int texts = 0, refusals = 0, raised = 0;
    for (std::uint64_t seed = 1; seed <= 4000; ++seed) {
        // The value pushed next has to land at index 1, where conversion looks for it.
        lua_settop(L, 0);
        // The rate follows seed / 4 and the limits follow seed % 4, so sixteen seeds in a row
        // cover every pair. Seed 5 takes the second rate and the second limits.
        HostileValues values(L, seed, fault_rates[(seed / 4) % std::size(fault_rates)]);
        values.push(0);
        const JsonLimits& limit = limits[seed % std::size(limits)];
        const std::string fast = conversion(L, &encode_with_upvalue_limits<encode_lua_json>, &limit);
        const std::string checked = conversion(L, &encode_with_upvalue_limits<encode_lua_json_checked>, &limit);
        // Stops at the first difference; its seed alone is enough to build the same value again.
        ASSERT_EQ(fast, checked) << "seed " << seed;
        texts += fast.rfind("text ", 0) == 0;
        refusals += fast.rfind("false ", 0) == 0;
        raised += fast.rfind("raised ", 0) == 0;
    }
    // The generator reaches all three outcomes.
    EXPECT_GT(texts, 1000);
    // These floors keep the comparison meaningful: if the generator drifted towards one outcome,
    // agreement on the others would prove little.
    EXPECT_GT(refusals, 1000);
    EXPECT_GT(raised, 10);
    lua_close(L);
}

// At the state's memory limit both conversions end with Lua's memory error;
// their own buffers and the parsed document are released on the way out.
TEST(LuaJsonMemory, ConversionsAtTheMemoryLimitFailWithLuasError) {
    // Starts at 16 MiB, enough to build the inputs before the limit is tightened.
    LimitedLuaState state(16ull << 20);
    ASSERT_NE(state.L, nullptr);
    lua_State* L = state.L;
    ScriptMemory& memory = state.memory;
    install_json_api(L);
    ASSERT_EQ(luaL_dostring(L, R"(
        local parts = {} for i = 1, 60000 do parts[i] = '"' .. i .. '"' end
        text = '[' .. table.concat(parts, ',') .. ']'
        value = {} for i = 1, 60000 do value[i] = string.rep('v', 8) .. i end
        collectgarbage())"),
              0)
        << lua_tostring(L, -1);
    // Collects before the measurement, so that used counts live data and not garbage whose later
    // release would give the conversions extra room.
    lua_gc(L, LUA_GCCOLLECT, 0);
    memory.limit = memory.used + 256 * 1024;  // room for a little, not for 60,000 strings and tables
    // value has fewer entries than max_entries and encodes to about 949,000 bytes, under
    // max_bytes, so memory is what runs out and not a JsonLimits bound. The texts are kept in t,
    // which stops the collector from making room between rounds.
    ASSERT_EQ(luaL_dostring(L, R"(
        local ok1, e1 = pcall(fromJSON, text)
        local ok2, e2 = pcall(function() local t = {} for i = 1, 64 do t[i] = toJSON(value) end end)
        return tostring(ok1) .. '|' .. tostring(e1) .. '|' .. tostring(ok2) .. '|' .. tostring(e2))"),
              0)
        << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "false|not enough memory|false|not enough memory");
}

}  // namespace
}  // namespace Brask::Client
