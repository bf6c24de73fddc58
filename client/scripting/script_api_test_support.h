// A bare Lua state with a recording host for the script API's tests: runs a
// chunk and shows its results as one "|"-joined line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_context.h"
#include "client/scripting/script_api_fake_host.h"
#include "platform/sol/sol.h"

namespace Brask::Client {

struct ApiCase {
    const char* code;
    const char* result;  // what show() gives
    const char* call;    // the host call it made ("" for none)
};

class ScriptApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        lua_ = std::make_unique<sol::state_view>(L_);
        ASSERT_EQ(luaL_dostring(L_, R"(
            function show(...)
              local out = {}
              for i = 1, select('#', ...) do out[#out + 1] = tostring((select(i, ...))) end
              return table.concat(out, "|")
            end)"),
                  0);
    }
    void TearDown() override {
        before_close();
        lua_.reset();
        lua_close(L_);
    }
    // Drops references into the state before it closes.
    virtual void before_close() {}

    // Runs a chunk that returns one string; a Lua error comes back as "error: <text>".
    std::string eval(const std::string& code) {
        lua_settop(L_, 0);
        if (luaL_loadstring(L_, code.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            const char* text = lua_tostring(L_, -1);
            std::string out = std::string("error: ") + (text ? text : "?");
            lua_settop(L_, 0);
            return out;
        }
        std::size_t size = 0;
        const char* text = lua_tolstring(L_, -1, &size);
        std::string out = text ? std::string(text, size) : "<not a string>";
        lua_settop(L_, 0);
        return out;
    }

    // A context for resource "r" that talks to the recording host.
    std::shared_ptr<ScriptApiContext> make_context() {
        auto context = std::make_shared<ScriptApiContext>();
        context->resource = "r";
        context->host = &host_;
        return context;
    }

    // Runs each case on its own and checks both its result and the host call it made.
    void expect_cases(std::span<const ApiCase> cases) {
        for (const auto& c : cases) {
            host_.calls.clear();
            EXPECT_EQ(eval(c.code), c.result) << c.code;
            EXPECT_EQ(host_.last_call(), c.call) << c.code;
        }
    }

    // Calls a handler the way the runtime does, recording failures.
    bool call_handler(const sol::reference& function, const std::vector<sol::object>& arguments,
                      const std::string& label) {
        function.push(L_);
        for (const auto& a : arguments) a.push(L_);
        if (lua_pcall(L_, static_cast<int>(arguments.size()), 0, 0) != 0) {
            handler_errors_.push_back(label + ": " + lua_tostring(L_, -1));
            lua_pop(L_, 1);
            return false;
        }
        return true;
    }

    lua_State* L_ = nullptr;
    std::unique_ptr<sol::state_view> lua_;
    RecordingScriptHost host_;
    std::vector<std::string> handler_errors_;
};

// A Lua state with the standard libraries whose allocations count against
// `memory`; closed when it goes out of scope.
struct LimitedLuaState {
    explicit LimitedLuaState(std::size_t limit) {
        memory.limit = limit;
        L = lua_newstate(limited_lua_alloc, &memory);
        if (L != nullptr) luaL_openlibs(L);
    }
    ~LimitedLuaState() {
        if (L != nullptr) lua_close(L);
    }
    LimitedLuaState(const LimitedLuaState&) = delete;
    LimitedLuaState& operator=(const LimitedLuaState&) = delete;

    ScriptMemory memory;
    lua_State* L = nullptr;
};

}  // namespace Brask::Client
