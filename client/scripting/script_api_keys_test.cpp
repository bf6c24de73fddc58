/*
 * Exercises the key-name and key-state parsers and then ScriptKeyBindings as a script sees it,
 * through Lua snippets run by eval. The fixture swaps the keyboard for a map of pressed keys, so a
 * test edits the map and runs one poll to move things forward. Handlers write to a Lua log and the
 * fake host records its capture calls; both records are emptied when read, so an expectation
 * covers what happened since the previous read. The last test builds its own Lua state, because it
 * has to control how much memory the interpreter may take.
 */
#include "client/scripting/script_api_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

// Parsing ignores letter case and yields one canonical name, so aliases such as return and enter
// compare equal afterwards. Function keys are 111 plus the number: f24 gives 135, while f01 and f
// +5 show that a leading zero, space and plus sign are tolerated. Numpad digits are 96 plus the
// digit, so numpad9 gives 105.
TEST(ParseKeyName, NamesAndVirtualKeys) {
    const std::pair<const char*, KeySpec> hits[] = {
        {"a", {"a", 65}},          {"Z", {"z", 90}},           {"0", {"0", 48}},
        {"9", {"9", 57}},          {"F1", {"f1", 112}},        {"f24", {"f24", 135}},
        {"f01", {"f1", 112}},      {"f +5", {"f5", 116}},      {"numpad0", {"numpad0", 96}},
        {"NumPad9", {"numpad9", 105}}, {"return", {"enter", 13}}, {"Enter", {"enter", 13}},
        {"esc", {"escape", 27}},   {"pgup", {"pageup", 33}},   {"pgdn", {"pagedown", 34}},
        {"control", {"ctrl", 17}}, {"rshift", {"rshift", 161}}, {"mouse3", {"mouse3", 4}},
        {"mouse5", {"mouse5", 6}}, {"apostrophe", {"apostrophe", 222}}, {"printscreen", {"printscreen", 44}},
        {"up", {"up", 38}},        {"down", {"down", 40}},     {"divide", {"divide", 111}},
    };
    for (const auto& [name, spec] : hits) {
        const auto parsed = parse_key_name(name);
        // The assertion has to stop the test here, since the next line dereferences the optional,
        // which is undefined when it is empty.
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(*parsed, spec) << name;
    }
    // Several misses sit just outside the accepted forms: f0 and f25 bracket the range 1 to 24,
    // numpad10 has one digit too many, and f1x has text after its number. The last one does not
    // fit a 32-bit integer and must be refused rather than wrap round to a valid key.
    const char* misses[] = {"", "f0", "f25", "ff", "numpad", "numpad10", "numpada", "!", "leftctrl", "f1x",
                            "f99999999999999999999"};
    for (const char* name : misses) EXPECT_FALSE(parse_key_name(name)) << name;
}

TEST(ParseKeyName, EveryTableNameResolves) {
    const char* names[] = {"tab", "enter", "return", "space", "escape", "esc", "backspace", "insert", "delete",
                           "home", "end", "pageup", "pgup", "pagedown", "pgdn", "left", "right", "up", "down",
                           "shift", "lshift", "rshift", "ctrl", "control", "lctrl", "rctrl", "alt", "lalt", "ralt",
                           "capslock", "numlock", "scrolllock", "pause", "printscreen", "mouse1", "mouse2",
                           "mouse3", "mouse4", "mouse5", "multiply", "add", "subtract", "decimal", "divide",
                           "semicolon", "equals", "comma", "minus", "period", "slash", "grave", "leftbracket",
                           "backslash", "rightbracket", "apostrophe"};
    for (const char* name : names) {
        const auto spec = parse_key_name(name);
        ASSERT_TRUE(spec) << name;
        // Checks only the range, where 0 is the unset value of KeySpec. An alias mapped to the
        // wrong key would still pass here, so exact codes belong in the table of the test above.
        EXPECT_GE(spec->virtual_key, 1u);
        EXPECT_LE(spec->virtual_key, 255u);
    }
}

// Letter case is ignored but white space is not trimmed, so a trailing blank makes the word
// unknown.
TEST(ParseKeyState, Words) {
    EXPECT_EQ(parse_key_state("Down"), KeyBindState::Down);
    EXPECT_EQ(parse_key_state("UP"), KeyBindState::Up);
    EXPECT_EQ(parse_key_state("both"), KeyBindState::Both);
    EXPECT_FALSE(parse_key_state("pressed"));
    EXPECT_FALSE(parse_key_state(""));
    EXPECT_FALSE(parse_key_state("down "));
}

// Bindings of resource "r" over a fake keyboard.
class KeyBindingsTest : public ScriptApiTest {
protected:
    void SetUp() override {
        ScriptApiTest::SetUp();
        // A held key reads as -32768, which is 0x8000 with just the high bit set. A released key
        // reads as 1 rather than 0, so code that tested the whole value instead of the high bit
        // would take it for down. Looking up a key that was never pressed adds it to the map as
        // false.
        bindings_ = std::make_unique<ScriptKeyBindings>(
            "r", &host_, [this](std::uint32_t vk) -> std::int16_t { return pressed_[vk] ? std::int16_t(-32768) : 1; },
            [this](const sol::reference& f, const std::vector<sol::object>& a, const std::string& label) {
                return call_handler(f, a, label);
            },
            [this] { return running_; });
        install_key_api(*lua_, bindings_.get());
        // rec is the common handler: it joins its arguments with spaces into one log entry, so key
        // name, state word and extras show up in the order they were passed.
        ASSERT_EQ(eval("log = {} function rec(...) log[#log + 1] = table.concat({...}, ' ') end return ''"), "");
    }
    // Bindings hold sol references, and destroying those releases them in the Lua registry, so the
    // object has to go while the state is still open.
    void before_close() override { bindings_.reset(); }

    // One change and one poll. Tests that need a change the poll has not seen yet write to
    // pressed_ directly.
    void press(std::uint32_t vk) {
        pressed_[vk] = true;
        bindings_->poll_key_bindings();
    }
    void release(std::uint32_t vk) {
        pressed_[vk] = false;
        bindings_->poll_key_bindings();
    }
    std::string log() { return eval("local s = table.concat(log, ';') log = {} return s"); }
    std::vector<std::string> host_calls() {
        auto out = host_.calls;
        host_.calls.clear();
        return out;
    }

    std::map<std::uint32_t, bool> pressed_;
    bool running_ = true;
    std::unique_ptr<ScriptKeyBindings> bindings_;
};

TEST_F(KeyBindingsTest, BindKeyArgumentsAndRefusals) {
    const ApiCase cases[] = {
        {"return show(bindKey('F1', 'Down', rec))", "true", ""},
        {"return show(bindKey('F1', 'Down', rec))", "false", ""},  // same function, key and state
        {"return show(bindKey('f1', 'up', rec))", "true", ""},
        {"return show(bindKey('f1', 'down', function() end))", "true", ""},
        {"return show(bindKey('f0', 'down', rec))", "false", ""},
        {"return show(bindKey('f25', 'down', rec))", "false", ""},
        {"return show(bindKey('ff', 'down', rec))", "false", ""},
        {"return show(bindKey('numpad', 'down', rec))", "false", ""},
        {"return show(bindKey('a', 'pressed', rec))", "false", ""},
        {"return show(bindKey('a', 'down', nil))", "false", ""},
        {"return show(bindKey('a', 'down'))", "false", ""},
        {"return show(bindKey(1, 'down', rec))", "true", ""},  // a number becomes its text
        {"return show(bindKey('b', 'down', setmetatable({}, {__call = rec})))", "true", ""},
    };
    // The rows run in order against one state and build on each other: the second is refused
    // because the first already bound the same function, while a fresh function on the same key
    // and state is accepted. Five rows answer true, which is the count checked next.
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    EXPECT_EQ(bindings_->bindings().size(), 5u);

    // Builds the text of 32 extra arguments, exactly kMaxKeyBindingArguments. One more makes the
    // whole bind fail instead of dropping the surplus.
    std::string extras;
    for (int i = 1; i <= 32; ++i) extras += "," + std::to_string(i);
    EXPECT_EQ(eval("return show(bindKey('c', 'down', rec" + extras + "))"), "true");
    EXPECT_EQ(eval("return show(bindKey('d', 'down', rec" + extras + ",33))"), "false");
}

// A handler of the wrong type raises a Lua error in sol's argument check, unlike a nil or missing
// handler, which makes bindKey return false. The full message is compared, so a change of its
// wording fails here.
TEST_F(KeyBindingsTest, NonCallableHandlerRaisesTheBindingLayerTypeError) {
    const std::pair<const char*, const char*> cases[] = {
        {"bindKey('a', 'down', 5)",
         "stack index 3, expected function, received number: must be a function or table or a userdata "
         "(type check failed in constructor)"},
        {"bindKey('a', 'down', {})",
         "stack index 3, expected function, received table: value is not a function and does not have overriden "
         "metatable (type check failed in constructor)"},
        {"bindKey('a', 'down', setmetatable({}, {}))",
         "stack index 3, expected function, received table: value's metatable does not have __call overridden in "
         "metatable, cannot call this type (type check failed in constructor)"},
    };
    for (const auto& [code, message] : cases) {
        EXPECT_EQ(eval(std::string("local ok, e = pcall(function() ") + code + " end) return show(ok, e)"),
                  std::string("false|") + message)
            << code;
    }
    EXPECT_TRUE(bindings_->bindings().empty());
}

// Of 1025 attempts 1024 succeed. The function is created inside the loop because binding the same
// one again would be refused as a duplicate, and the limit would not be reached.
TEST_F(KeyBindingsTest, BindingLimitIsPerInstance) {
    EXPECT_EQ(eval("local n = 0 for i = 1, 1025 do if bindKey('a', 'down', function() end) then n = n + 1 end end"
                   " return show(n)"),
              "1024");
}

// Handlers receive the canonical key name, the state word of the actual change and then their own
// extras, so a handler bound to both sees down or up, not the word both.
TEST_F(KeyBindingsTest, HandlersFireInBindingOrderWithTheirArguments) {
    eval("bindKey('return', 'down', function(...) rec('first', ...) end)");
    eval("bindKey('enter', 'both', function(...) rec('both', ...) end, 'x', 7)");
    eval("bindKey('ENTER', 'up', function(...) rec('up', ...) end)");
    EXPECT_EQ(bindings_->poll_table().size(), 1u);  // "return" and "enter" share one entry
    // Three bindings on one key produce a single request to the host, since key capture belongs to
    // the key and not to each binding.
    EXPECT_EQ(host_calls(), std::vector<std::string>{"set_bound_key_capture r 13 on"});

    press(13);
    EXPECT_EQ(log(), "first enter down;both enter down x 7");
    EXPECT_EQ(host_calls(), std::vector<std::string>{"set_input_capture r on"});
    release(13);
    EXPECT_EQ(log(), "both enter up x 7;up enter up");
    EXPECT_EQ(host_calls(), std::vector<std::string>{"set_input_capture r off"});
}

// Reading the flag from inside the handler pins the order: checked after the poll, it would look
// the same on a press even if capture had been taken too late.
TEST_F(KeyBindingsTest, CaptureIsTakenBeforeDownHandlersAndGivenBackAfterUpHandlers) {
    eval("bindKey('g', 'both', function(k, s) rec(s, tostring(capture_state())) end)");
    bool captured_in_handler = false;
    // Set after the handler was bound, which works because Lua looks the global up when the
    // handler runs.
    lua_->set_function("capture_state", [this, &captured_in_handler]() {
        captured_in_handler = bindings_->input_capture_held();
        return captured_in_handler;
    });
    // For letters the virtual key code equals the upper-case ASCII code, so 'G' stands for 71.
    press('G');
    EXPECT_EQ(log(), "down true");
    release('G');
    EXPECT_EQ(log(), "up true");
    EXPECT_FALSE(bindings_->input_capture_held());
}

TEST_F(KeyBindingsTest, UndeliveredPressesAreSilent) {
    // The key is already down when it is bound, so the first release belongs to a press that was
    // never delivered and stays silent. The next full press and release is reported normally.
    pressed_['H'] = true;  // held while it is bound
    eval("bindKey('h', 'both', rec)");
    release('H');
    press('H');
    EXPECT_EQ(log(), "h down");
    release('H');
    EXPECT_EQ(log(), "h up");

    host_.bindings_enabled = false;  // the chat or a document holds the input
    // The poll sees this press while bindings are off and uses it up undelivered, which is why
    // later polls report neither a late down nor an unmatched up.
    press('H');
    host_.bindings_enabled = true;
    bindings_->poll_key_bindings();  // still held: never delivered later
    release('H');
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(bindings_->input_capture_held());
}

TEST_F(KeyBindingsTest, HandlerErrorsDoNotStopLaterHandlers) {
    eval("bindKey('f5', 'down', function() error('boom') end)");
    eval("bindKey('f5', 'down', rec)");
    // 116 is f5. Both handlers belong to one pass, so the failure of the first must be reported
    // without leaving the pass.
    press(116);
    EXPECT_EQ(log(), "f5 down");
    ASSERT_EQ(handler_errors_.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this checks the label as a
    // prefix and leaves the Lua text after it open.
    EXPECT_EQ(handler_errors_[0].rfind("key f5 down: ", 0), 0u) << handler_errors_[0];
}

TEST_F(KeyBindingsTest, UnbindKeyRules) {
    eval("h1 = function(...) rec('h1', ...) end h2 = function(...) rec('h2', ...) end");
    eval("bindKey('k', 'down', h1) bindKey('k', 'both', h2) bindKey('k', 'up', h1)");
    // Throws away the capture request made by the binds, so that the later empty check covers only
    // what unbinding did.
    host_calls();
    // State and handler must both match the stored binding: h2 is bound to both, so asking for it
    // under down removes nothing, and both is a state of its own, not a wildcard. After the rows
    // only h1 on up is left.
    const ApiCase cases[] = {
        {"return show(unbindKey('nokey'))", "false", ""},
        {"return show(unbindKey('k', 'sideways'))", "false", ""},
        {"return show(unbindKey('k', 'down', h2))", "false", ""},
        {"return show(unbindKey('k', 'both', h1))", "false", ""},
        {"return show(unbindKey('k', 'both'))", "true", ""},  // leaves the "down" and "up" bindings
        {"return show(unbindKey('k', 'down', h1))", "true", ""},
        {"return show(unbindKey('j'))", "false", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    ASSERT_EQ(bindings_->bindings().size(), 1u);
    EXPECT_EQ(bindings_->bindings()[0].state, KeyBindState::Up);
    EXPECT_TRUE(host_calls().empty());  // the key still has a binding

    // A function in the second position is ignored and removes every binding of the key.
    EXPECT_EQ(eval("return show(unbindKey('k', h2))"), "true");
    // Removing the last binding of the key hands its capture back; 75 is the code of K. h2 was no
    // longer bound at this point and h1 went all the same, which shows that the second argument
    // did not act as a filter.
    EXPECT_EQ(host_calls(), std::vector<std::string>{"set_bound_key_capture r 75 off"});
    EXPECT_EQ(eval("return show(unbindKey('k'))"), "false");

    // A non-callable handler in the third position is ignored without an error.
    eval("bindKey('k', 'down', h1) bindKey('k', 'down', h2)");
    // With the 5 ignored the call filters on key and state alone, so h1 and h2 both go.
    EXPECT_EQ(eval("return show(unbindKey('k', 'down', 5))"), "true");
    EXPECT_TRUE(bindings_->bindings().empty());
}

TEST_F(KeyBindingsTest, HandlerUnbindingItsOwnKeyLeavesNoEntryAndNoUp) {
    eval("bindKey('u', 'both', function(k, s) rec(k, s) unbindKey('u') end)");
    // The handler removes its own binding and the key's poll entry while the poll is still busy
    // with that key, so the poll must not use a reference into either container after the call.
    press('U');
    EXPECT_EQ(log(), "u down");
    EXPECT_TRUE(bindings_->poll_table().empty());
    EXPECT_FALSE(bindings_->input_capture_held());
    // Input capture is taken before the handler, the unbind gives back the key's own capture, and
    // input capture follows. It has to be released although the entry that recorded the press is
    // gone, or it would stay held with no up to end it.
    EXPECT_EQ(host_calls(), (std::vector<std::string>{"set_bound_key_capture r 85 on", "set_input_capture r on",
                                                      "set_bound_key_capture r 85 off", "set_input_capture r off"}));
    release('U');
    EXPECT_EQ(log(), "");
}

TEST_F(KeyBindingsTest, NothingFiresWhileTheInstanceIsNotRunning) {
    eval("bindKey('a', 'down', rec)");
    running_ = false;
    press('A');
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(bindings_->fire_key_bindings("a", "down"));
    running_ = true;
    EXPECT_TRUE(bindings_->fire_key_bindings("a", "down"));
    // The word both names a kind of binding and not a change of the key, so it cannot be fired.
    // The log then holds one entry, from the direct call, because the press made while stopped was
    // not polled again.
    EXPECT_FALSE(bindings_->fire_key_bindings("a", "both"));
    EXPECT_EQ(log(), "a down");
}

TEST_F(KeyBindingsTest, TeardownGivesBackCapturesWithoutFiring) {
    eval("bindKey('a', 'both', rec) bindKey('b', 'down', rec)");
    press('A');
    EXPECT_EQ(log(), "a down");
    host_calls();
    bindings_->teardown();
    auto calls = host_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "set_input_capture r off");
    // The per-key releases may come in either order, as the poll table is an unordered map.
    // Sorting starts after the first entry, whose place is part of what is tested.
    std::sort(calls.begin() + 1, calls.end());
    EXPECT_EQ(calls[1], "set_bound_key_capture r 65 off");
    EXPECT_EQ(calls[2], "set_bound_key_capture r 66 off");
    release('A');
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(bindings_->bindings().empty());
}

// A press in a state that has used up its memory fails that pass; it must not
// raise an unprotected Lua error (which would end the process).
TEST(KeyBindingsMemory, PressAtTheMemoryLimitFailsQuietly) {
    RecordingScriptHost host;  // outlives the state
    LimitedLuaState state(64ull << 20);
    ASSERT_NE(state.L, nullptr);
    lua_State* L = state.L;
    ScriptMemory& memory = state.memory;
    bool down = false;
    int calls = 0;
    {
        auto view = std::make_unique<sol::state_view>(L);
        // The handler call is a stub that counts, so a count of 0 after the poll means the pass
        // failed before it reached the handler.
        ScriptKeyBindings bindings(
            "r", &host, [&down](std::uint32_t) -> std::int16_t { return down ? std::int16_t(-32768) : 0; },
            [&calls](const sol::reference&, const std::vector<sol::object>&, const std::string&) {
                ++calls;
                return true;
            },
            [] { return true; });
        install_key_api(*view, &bindings);
        ASSERT_EQ(luaL_dostring(L, "bindKey('a', 'down', function() end, 1, 2, 3)"), 0);
        // The full collection leaves no garbage whose release could make room later, and stopping
        // the collector keeps automatic cycles out of the poll. With the limit then set to the
        // bytes in use, the next allocation that needs more fails.
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCSTOP, 0);
        memory.limit = memory.used;  // nothing more can be allocated
        down = true;
        bindings.poll_key_bindings();
        EXPECT_EQ(calls, 0);
        // Memory has to be available again before the direct call, which shows that the failed
        // pass left the binding intact.
        memory.limit = 64ull << 20;
        lua_gc(L, LUA_GCRESTART, 0);
        EXPECT_TRUE(bindings.fire_key_bindings("a", "down"));
        EXPECT_EQ(calls, 1);
        // Bindings and view are dropped before the state goes, since both refer to it.
        bindings.teardown();
        view.reset();
    }
}

}  // namespace
}  // namespace Brask::Client
