// Pattern matching for script states whose work counts against the running
// call's budget. The native matcher backtracks without ever reaching the count
// hook, so one crafted pattern could hold the main loop for ever; these
// replacements behave like string.find, string.match, string.gmatch and
// string.gsub but charge every matcher step as one instruction.
#pragma once

#include <lua.hpp>

#include <cstdint>

namespace Brask::Client {

// Charges `units` instructions of native work to the running protected call
// and raises its limit error (with the calling function's position) when the
// instruction budget or the time is spent. No effect outside a protected call.
void charge_script_work(lua_State* L, std::uint64_t units);

// Counts nested native entries into Lua (protected calls, gsub replacement
// callbacks) on this thread. Each one holds C stack that Lua's own stack limit
// does not see, so recursion through them is refused past kMaxNativeNesting.
inline constexpr int kMaxNativeNesting = 100;
class NativeNestingGuard {
public:
    NativeNestingGuard();
    ~NativeNestingGuard();
    NativeNestingGuard(const NativeNestingGuard&) = delete;
    NativeNestingGuard& operator=(const NativeNestingGuard&) = delete;
    bool allowed() const { return allowed_; }

private:
    bool allowed_;
};

// Replaces find, match, gmatch and gsub in the state's string table (which is
// also the string metatable's __index).
void install_budgeted_string_matching(lua_State* L);

}  // namespace Brask::Client
