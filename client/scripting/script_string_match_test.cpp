/*
 * Runs the same Lua snippets in two fresh states, one with the stock string library and one whose
 * matching functions have been replaced, and requires equal outcomes. A helper flattens the
 * results or the error of a snippet into one string, so a single comparison covers result types,
 * result count and error text. The stock state supplies the expected value, which is why no
 * snippet carries a hand-written answer.
 */
#include "client/scripting/script_string_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace Brask::Client {
namespace {

// Runs `code` (a chunk returning values) and renders its results or its error.
std::string run(lua_State* L, const std::string& code) {
    // Results are counted from this base, and both exits put the stack back to it, so one snippet
    // leaves nothing behind for the next.
    const int top = lua_gettop(L);
    // A chunk that fails to compile skips the call and leaves its message on top, just as a
    // failing call does, so one branch handles both.
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        // The text is copied before the stack is cut, because Lua may free the string once nothing
        // refers to it.
        std::string error = lua_tostring(L, -1);
        lua_settop(L, top);
        return "error: " + error;
    }
    std::string out;
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
        // Each result writes at least its type name, so a lone nil gives "nil:" while no results
        // at all give an empty string.
        if (!out.empty()) out += "|";
        out += luaL_typename(L, i);
        out += ":";
        // Other types show only their type name: lua_tostring gives a null pointer for them, which
        // must not be appended. string.find('hello', 'l+') renders as "number:3|number:4".
        if (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER) out += lua_tostring(L, i);
    }
    lua_settop(L, top);
    return out;
}

// The budgeted functions must answer exactly as the library's own ones.
TEST(ScriptStringMatchTest, BehavesLikeTheLibraryMatcher) {
    lua_State* native = luaL_newstate();
    lua_State* ours = luaL_newstate();
    for (lua_State* L : {native, ours}) {
        luaopen_base(L);
        lua_pushcfunction(L, luaopen_string);
        lua_pushstring(L, LUA_STRLIBNAME);
        lua_call(L, 1, 0);
        luaopen_table(L);
        // Drops what the directly called openers left, so both states start with an empty stack.
        lua_settop(L, 0);
    }
    // Must follow the opening of the string library, since it replaces entries in a table that has
    // to exist by then.
    install_budgeted_string_matching(ours);
    // The snippets cover start positions before and past the subject, anchors, captures,
    // replacement kinds, malformed patterns and wrong arguments. For example, a start of -10 in
    // 'abc' is clamped to the first character, so 'b' is still found at 2.
    const char* cases[] = {
        "return string.find('hello world', 'o w')",
        "return string.find('hello', 'l+')",
        "return string.find('a.c', '.', 1, true)",
        "return string.find('abc', 'b', -1)",
        "return string.find('abc', 'b', -10)",
        "return string.find('abc', '', 4)",
        "return string.find('abc', '', 5)",
        "return string.match('abc', '()', 9)",
        "return string.find('abc', 'c', 9, true)",
        "return string.find('abc', ')')",
        "return string.find('abc', '()b()')",
        "return string.find(12345, 34)",
        "return string.find('THE (quick) fox', '%f[%a]%a+', 5)",
        "return string.find('x = [[y]]', '%[%[(.-)%]%]')",
        "return string.match('  key = val ', '^%s*(%w+)%s*=%s*(%w+)')",
        "return string.match('f(a(b)c)', '%b()')",
        "return string.match('hello', '(h)(e)(l)(l)(o)')",
        "return string.match('2024-01-05', '(%d+)-(%d+)-(%d+)$')",
        "return string.match('abcabc', '(abc)%1')",
        "return string.match('aaa', 'a-b')",
        "return string.match('aaab', 'a-b')",
        "return string.match('ab', 'a?b?c?')",
        "return string.match('[x]', '[%[%]x]+')",
        "return string.match('A-Z', '[^%a]')",
        "return string.match('tab\\there', '%c')",
        "return string.match('^x', '^^x')",
        "return string.match('end$', 'd$')",
        "return string.match('x$y', '$y')",
        "return string.match('abc', '[a-]+')",
        "return string.match('hello', '.-(l+)(.*)')",
        "return string.gsub('hello world', 'o', '0')",
        "return string.gsub('hello world', 'o', '0', 1)",
        "return string.gsub('abc', '', '-')",
        "return string.gsub('abc', '^a', 'X')",
        "return string.gsub('abc', '%w', '%0%0')",
        "return string.gsub('abc', '(b)', '[%1]')",
        "return string.gsub('abc', 'b', '%1')",
        "return string.gsub('abc', 'b', '%%')",
        "return string.gsub('abc', 'b', '%x')",
        "return string.gsub('a b', '%s', {[' '] = '_'})",
        "return string.gsub('xyz', '%w', {x = 1, y = false})",
        "return string.gsub('abc', '%w', function(c) if c == 'b' then return nil end return c:upper() end)",
        "return string.gsub('abc', '()', '%1')",
        "return string.gsub('hello', 'l', 'L', -1)",
        "local t = {} for k in ('a,b,,c'):gmatch('([^,]*)') do t[#t + 1] = '[' .. k .. ']' end return table.concat(t)",
        "local t = {} for k, v in ('a=1, b=2'):gmatch('(%w+)=(%w+)') do t[#t + 1] = k .. v end return table.concat(t)",
        "local t = {} for p in ('abc'):gmatch('()') do t[#t + 1] = p end return table.concat(t, ',')",
        "local t = {} for w in ('^a^b'):gmatch('^%a') do t[#t + 1] = w end return table.concat(t, ',')",
        "return string.find('abc', '%')",
        "return string.find('abc', '[a')",
        "return string.find('abc', '%b')",
        "return string.find('abc', '%f')",
        "return string.find('abc', '(()')",
        "return string.find('abc', '%1')",
        "return string.find('abc', 'a)')",
        "return string.find(('a'):rep(300), ('(a)'):rep(40))",
        "return string.gsub('abc', 'b', true)",
        "return string.gsub('abc', 'b')",
        "return string.gsub('abc', '(b)', '%2')",
        "return string.gsub('abc', 'b', {b = {}})",
        "return string.find()",
        "return ('abc'):find({})",
        "return string.match(('x'):rep(300), ('.?'):rep(250))",
    };
    for (const char* code : cases) {
        SCOPED_TRACE(code);
        // Error texts must agree too, position prefix included. EXPECT rather than ASSERT lets the
        // remaining snippets run after a mismatch.
        EXPECT_EQ(run(ours, code), run(native, code));
    }
    lua_close(native);
    lua_close(ours);
}

}  // namespace
}  // namespace Brask::Client
