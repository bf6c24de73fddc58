/*
 * Runs Lua pattern matching for find, match, gmatch and gsub, reporting the work done to
 * charge_script_work along the way. Apart from the plain search in find, an entry point fills a
 * MatchState through prepare and calls match at successive subject positions. match walks the
 * pattern and recurses through the expand and capture helpers, which hand the rest of the pattern
 * back to it, so a failing branch must leave the captures as it found them. Results return through
 * push_captures or, for gsub, through a buffer that add_value fills.
 * install_budgeted_string_matching puts the functions into a state's string table.
 */
#include "client/scripting/script_string_match.h"

#include <cstring>

namespace Brask::Client {

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;
// Both markers are negative so that they cannot collide with a real capture length, which may be
// zero.
constexpr std::ptrdiff_t kCapUnfinished = -1;
constexpr std::ptrdiff_t kCapPosition = -2;
constexpr std::uint64_t kChargeEvery = 1024;  // steps between budget checks
constexpr char kEscape = '%';

// No C++ object with a destructor lives on the matcher's frames: a limit or
// pattern error unwinds straight through them.
struct MatchState {
    // Stays at the start of the subject even when the search begins further in; position captures
    // and the look-behind of %f are measured from it.
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    // Number of capture slots in use. Slots at or above it hold stale or unset data and must not
    // be read.
    int level;
    int depth;
    std::uint64_t steps;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Charges in blocks, leaving the remainder for flush_steps: 2500 steps are charged as 1024 twice
// here and 452 at the flush.
void step(MatchState* ms) {
    if (++ms->steps % kChargeEvery == 0) charge_script_work(ms->L, kChargeEvery);
}

void flush_steps(MatchState* ms) {
    charge_script_work(ms->L, ms->steps % kChargeEvery);
    ms->steps = 0;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Turns the digit character of a back-reference into a slot index, so '1' gives 0. '0' gives -1
// and is rejected, as is a capture that is still open, such as %1 used inside its own parentheses.
int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) return luaL_error(ms->L, "invalid capture index");
    return l;
}

// Searches from the newest slot down because parentheses nest: in "((a)b)" the first ')' closes
// slot 1 and the second closes slot 0. Position captures carry their own marker and are passed
// over.
int capture_to_close(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--) {
        if (ms->capture[level].len == kCapUnfinished) return level;
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one single-character item, which is where a quantifier would
// stand. For "%a+" that is the '+'.
const char* class_end(MatchState* ms, const char* p) {
    const char c = *p++;
    if (c == kEscape) {
        if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (p < ms->p_end && *p == '^') p++;
        // The body runs before the test for ']', so a ']' placed first in the set is an ordinary
        // member: "[]x]" is one set holding ']' and 'x'.
        do {
            if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            const char k = *p++;
            // Skips the escaped character so that "%]" does not end the set.
            if (k == kEscape && p < ms->p_end) p++;
        } while (p >= ms->p_end || *p != ']');
        return p + 1;
    }
    return p;
}

// Folds the class letter to lower case to pick the test, then inverts the result for an upper-case
// letter: 'D' against '7' passes the digit test and so returns false. The ranges are plain ASCII,
// so bytes from 128 up fail every lower-case class. An escaped character that names no class
// stands for itself.
bool match_class(int c, int cl) {
    const unsigned char u = static_cast<unsigned char>(c);
    bool res;
    switch (cl | 0x20) {
    case 'a': res = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); break;
    case 'c': res = u < 32 || u == 127; break;
    case 'd': res = u >= '0' && u <= '9'; break;
    case 'l': res = u >= 'a' && u <= 'z'; break;
    case 'p': res = (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126); break;
    case 's': res = u == ' ' || (u >= 9 && u <= 13); break;
    case 'u': res = u >= 'A' && u <= 'Z'; break;
    case 'w': res = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'); break;
    case 'x': res = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); break;
    case 'z': res = u == 0; break;
    default: return cl == c;
    }
    const bool upper = cl >= 'A' && cl <= 'Z';
    return upper ? !res : res;
}

// `p` is at '[', `ec` at the closing ']'.
bool match_bracket_class(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (match_class(c, static_cast<unsigned char>(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
        } else if (static_cast<unsigned char>(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool single_match(int c, const char* p, const char* ep) {
    switch (*p) {
    case '.': return true;
    case kEscape: return match_class(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

// Here p is at the two delimiters after "%b". On "(a(b)c)" with "()" the count goes 1, 2, 1, 0 and
// the result is just past the last ')'.
const char* match_balance(MatchState* ms, const char* s, const char* p) {
    if (p + 1 >= ms->p_end) luaL_error(ms->L, "unbalanced pattern");
    if (s >= ms->src_end || *s != *p) return nullptr;
    const char b = *p, e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        step(ms);
        // The closing delimiter is tested first, so a pair of identical delimiters, as in "%b''",
        // ends at the next occurrence instead of nesting.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Greedy repetition: takes as many characters as fit, then gives them back one at a time until the
// rest of the pattern matches. For "a*ab" on "aaab" it takes three, fails, and succeeds with two.
// ep is at the quantifier, so the rest starts at ep + 1.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (s + i < ms->src_end && single_match(static_cast<unsigned char>(*(s + i)), p, ep)) {
        step(ms);
        i++;
    }
    while (i >= 0) {
        if (const char* res = match(ms, s + i, ep + 1)) return res;
        i--;
    }
    return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only after a
// failure. No step call is needed here because match counts one on every pass.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* res = match(ms, s, ep + 1)) return res;
        if (s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep)) s++;
        else return nullptr;
    }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    // Frees the slot again so that the caller's next alternative starts with the same captures as
    // before.
    if (res == nullptr) ms->level--;
    return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    // Reopens the capture, since another branch may close it at a different place.
    if (res == nullptr) ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    const std::size_t len = static_cast<std::size_t>(ms->capture[l].len);
    // A position capture has length -2, which becomes a huge unsigned value and fails the size
    // test, so a back-reference to one does not match and memcmp is not reached.
    if (static_cast<std::size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) {
        return s + len;
    }
    return nullptr;
}

// Returns the end of the match, or null if p does not match at s. Simple items advance s and p
// within the loop; only constructs with alternatives or captures recurse, so the depth limit
// bounds native stack use and not subject length. Leave the loop with break, not return, or depth
// is not decremented.
const char* match(MatchState* ms, const char* s, const char* p) {
    if (++ms->depth > kMaxMatchDepth) luaL_error(ms->L, "pattern too complex");
    const char* result = nullptr;
    for (;;) {
        step(ms);
        if (p >= ms->p_end) {
            result = s;
            break;
        }
        if (*p == '(') {
            // "()" records a position and is complete at once, so both parentheses are skipped and
            // no end_capture follows.
            if (p + 1 < ms->p_end && *(p + 1) == ')') result = start_capture(ms, s, p + 2, kCapPosition);
            else result = start_capture(ms, s, p + 1, kCapUnfinished);
            break;
        }
        if (*p == ')') {
            result = end_capture(ms, s, p + 1);
            break;
        }
        if (*p == kEscape && p + 1 < ms->p_end && *(p + 1) == 'b') {
            s = match_balance(ms, s, p + 2);
            if (s == nullptr) break;
            p += 4;
            continue;
        }
        // %f matches an empty boundary: the previous character is outside the set and the current
        // one is inside it. Both ends of the subject count as a zero byte, so "%f[%w]" matches
        // before the 'h' of "hi". s does not move.
        if (*p == kEscape && p + 1 < ms->p_end && *(p + 1) == 'f') {
            p += 2;
            if (p >= ms->p_end || *p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(ms, p);
            const int previous = s == ms->src_init ? 0 : static_cast<unsigned char>(*(s - 1));
            const int current = s < ms->src_end ? static_cast<unsigned char>(*s) : 0;
            if (!match_bracket_class(previous, p, ep - 1) && match_bracket_class(current, p, ep - 1)) {
                p = ep;
                continue;
            }
            break;
        }
        if (*p == kEscape && p + 1 < ms->p_end && is_digit(static_cast<unsigned char>(*(p + 1)))) {
            s = match_capture(ms, s, static_cast<unsigned char>(*(p + 1)));
            if (s == nullptr) break;
            p += 2;
            continue;
        }
        // '$' anchors only as the last pattern character; anywhere else it falls through and is
        // matched literally.
        if (*p == '$' && p + 1 == ms->p_end) {
            result = s == ms->src_end ? s : nullptr;
            break;
        }
        const char* ep = class_end(ms, p);
        const bool m = s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep);
        const char next = ep < ms->p_end ? *ep : '\0';
        // Tries the item as present first, in a recursive call, and if that fails carries on in
        // this frame as though it were absent.
        if (ep < ms->p_end && next == '?') {
            if (m) {
                if (const char* res = match(ms, s + 1, ep + 1)) {
                    result = res;
                    break;
                }
            }
            p = ep + 1;
            continue;
        }
        if (ep < ms->p_end && next == '*') {
            result = max_expand(ms, s, p, ep);
            break;
        }
        if (ep < ms->p_end && next == '+') {
            // m has already matched the required first character, so the remainder behaves like
            // '*' from s + 1.
            result = m ? max_expand(ms, s + 1, p, ep) : nullptr;
            break;
        }
        if (ep < ms->p_end && next == '-') {
            result = min_expand(ms, s, p, ep);
            break;
        }
        if (!m) break;
        s++;
        p = ep;
    }
    ms->depth--;
    return result;
}

// Index 0 with no captures stands for the whole match, which is why "%1" works in a gsub
// replacement for a pattern without parentheses.
void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0) lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
        else luaL_error(ms->L, "invalid capture index");
        return;
    }
    const std::ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition) lua_pushnumber(ms->L, static_cast<lua_Number>(ms->capture[i].init - ms->src_init + 1));
    else lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(l));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
    // A null s means the caller wants explicit captures only. find passes null because it has
    // already pushed the bounds.
    const int count = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++) push_one_capture(ms, i, s, e);
    return count;
}

void prepare(MatchState* ms, lua_State* L, const char* s, std::size_t ls, const char* p, std::size_t lp) {
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
    ms->depth = 0;
    ms->steps = 0;
}

bool has_pattern_specials(const char* p, std::size_t lp) {
    for (std::size_t i = 0; i < lp; ++i) {
        // strchr also finds the terminator, so a zero byte in the pattern would count as special
        // without the second test.
        if (std::strchr("^$*+?.([%-", p[i]) != nullptr && p[i] != '\0') return true;
    }
    return false;
}

int find_aux(lua_State* L, bool find) {
    std::size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_Integer start = luaL_optinteger(L, 3, 1);
    // Converts Lua's 1-based start to a zero-based offset clamped to 0..ls. With length 5, -3
    // becomes 2; a start past the end becomes 5, where an empty pattern can still match.
    if (start < 0) start += static_cast<lua_Integer>(ls);
    else start--;
    if (start < 0) start = 0;
    if (static_cast<std::size_t>(start) > ls) start = static_cast<lua_Integer>(ls);
    if (find && (lua_toboolean(L, 4) || !has_pattern_specials(p, lp))) {
        const char* found = nullptr;
        if (lp == 0) {
            found = s + start;
        } else if (lp <= ls - static_cast<std::size_t>(start)) {
            // Each candidate costs a comparison of up to the needle's length.
            const std::uint64_t cost = 1 + lp / 16;
            std::uint64_t spent = 0;
            const char* q = s + start;
            const char* last = s + ls - lp;
            while (q <= last) {
                q = static_cast<const char*>(std::memchr(q, p[0], static_cast<std::size_t>(last - q) + 1));
                if (q == nullptr) break;
                // Long needles weigh more per candidate: 40 bytes cost 3. Charges are batched here
                // as step does for patterns.
                spent += cost;
                if (spent >= kChargeEvery) {
                    charge_script_work(L, spent);
                    spent = 0;
                }
                if (std::memcmp(q, p, lp) == 0) {
                    found = q;
                    break;
                }
                ++q;
            }
            charge_script_work(L, spent);
        }
        if (found == nullptr) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushnumber(L, static_cast<lua_Number>(found - s + 1));
        lua_pushnumber(L, static_cast<lua_Number>(found - s + static_cast<std::ptrdiff_t>(lp)));
        return 2;
    }
    MatchState ms;
    const bool anchor = lp > 0 && *p == '^';
    const char* pattern = anchor ? p + 1 : p;
    const char* sstr = s + start;
    prepare(&ms, L, s, ls, pattern, lp - (anchor ? 1 : 0));
    // The end of the subject is tried as well, so patterns that can match nothing succeed there.
    // An anchored pattern gets a single attempt.
    do {
        ms.level = 0;
        ms.depth = 0;
        if (const char* e = match(&ms, sstr, pattern)) {
            flush_steps(&ms);
            if (find) {
                lua_pushnumber(L, static_cast<lua_Number>(sstr - s + 1));
                // The zero-based exclusive end equals the 1-based inclusive end. An empty match
                // therefore reports an end one less than its start.
                lua_pushnumber(L, static_cast<lua_Number>(e - s));
                return push_captures(&ms, nullptr, nullptr) + 2;
            }
            return push_captures(&ms, sstr, e);
        }
    } while (sstr++ < ms.src_end && !anchor);
    flush_steps(&ms);
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// Iterator whose upvalues are the subject, the pattern and the offset to resume from. '^' is not
// stripped here, so match treats it as a literal character.
int gmatch_aux(lua_State* L) {
    std::size_t ls = 0, lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    MatchState ms;
    prepare(&ms, L, s, ls, p, lp);
    for (const char* src = s + static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.src_end;
         src++) {
        ms.level = 0;
        ms.depth = 0;
        if (const char* e = match(&ms, src, p)) {
            // Each call has its own MatchState, so uncharged steps must be flushed before
            // returning or short iterations would go uncounted.
            flush_steps(&ms);
            lua_Integer next = e - s;
            // Moves past an empty match, which would otherwise be found again forever. At the end
            // this sets the offset to ls + 1 and the next call returns nothing, ending a for loop.
            if (e == src) next++;
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    flush_steps(&ms);
    return 0;
}

int str_gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// Expands a string or number replacement: %0 is the whole match, %1 to %9 are captures, and %
// before another character yields that character.
void add_s(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    std::size_t l = 0;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (std::size_t i = 0; i < l; i++) {
        if (news[i] != kEscape) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;
        const char c = i < l ? news[i] : '\0';
        if (!is_digit(static_cast<unsigned char>(c))) {
            luaL_addchar(b, c);
        } else if (c == '0') {
            luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        } else {
            push_one_capture(ms, c - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

// Appends the replacement for one match. A function receives the captures; a table is looked up
// with the first capture, or the whole match if there are none. Each path leaves one value on top
// for luaL_addvalue to consume.
void add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        add_s(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        break;
    }
    // A nil or false result keeps the matched text unchanged.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<std::size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int str_gsub(lua_State* L) {
    std::size_t srcl = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int tr = lua_type(L, 3);
    // The default limit is one match per position plus one at the end: replacing "" with "-" in
    // "abc" gives "-a-b-c-" and a count of 4.
    const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    // A replacement function or table may run gsub again from inside this one.
    const NativeNestingGuard nesting;
    // String and number replacements run no script code, so they are not refused here. A table can
    // run some through an index metamethod.
    if ((tr == LUA_TFUNCTION || tr == LUA_TTABLE) && !nesting.allowed()) luaL_error(L, "stack overflow");
    const bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    prepare(&ms, L, src, srcl, p, lp);
    lua_Integer n = 0;
    while (n < max_s) {
        // A previous successful match leaves its captures in place, so they are cleared before
        // each attempt. steps keeps running across attempts.
        ms.level = 0;
        ms.depth = 0;
        const char* e = match(&ms, src, p);
        if (e != nullptr) {
            n++;
            add_value(&ms, &b, src, e);
        }
        // A non-empty match resumes at its end. Otherwise one character is copied through, which
        // also guarantees progress after an empty match.
        if (e != nullptr && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            step(&ms);
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    flush_steps(&ms);
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushnumber(L, static_cast<lua_Number>(n));
    return 2;
}

}  // namespace

namespace {
// One counter per thread, shared by every guard on that thread whichever Lua state it serves.
thread_local int native_nesting = 0;
}

// The test uses the count before this guard is added. A refused guard still increments, matching
// the unconditional decrement in the destructor.
NativeNestingGuard::NativeNestingGuard() : allowed_(native_nesting < kMaxNativeNesting) { ++native_nesting; }
NativeNestingGuard::~NativeNestingGuard() { --native_nesting; }

// Needs the string table to exist already; without it nothing is installed and no error is raised.
// Other entries in the table are left alone, and the stack ends at its original height.
void install_budgeted_string_matching(lua_State* L) {
    lua_getglobal(L, "string");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {{"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}};
    for (const auto& f : functions) {
        lua_pushcfunction(L, f.function);
        lua_setfield(L, -2, f.name);
    }
    lua_pop(L, 1);
}

}  // namespace Brask::Client
