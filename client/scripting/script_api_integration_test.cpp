// A sample resource script that uses every family of API functions, run by the
// real script runtime against a recording host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "client/scripting/client_script_runtime.h"
#include "client/scripting/script_api_fake_host.h"
#include "client/scripting/script_api_registry.h"
#include "common/sha256.h"

namespace Brask::Client {
namespace {

constexpr const char* kSampleScript = R"lua(
-- A small chat-and-camera resource.
local state = {presses = 0, results = {}}

local doc = guiLoadDocument("ui/chat.rml")
guiRegisterChat(doc, "chat-input", "chat-list")
guiAppendText(doc, "chat-list", "welcome", "server", "#ffcc00")

local saved, err = toJSON({name = getResourceName(), doc = doc, flags = {true, false}})
outputDebugString("saved " .. saved, 3)
local back = fromJSON(saved)
print("restored", back.name, back.doc, #back.flags)

bindKey("F5", "down", function(key, keyState, tag)
  state.presses = state.presses + 1
  print("pressed", key, keyState, tag)
  local sound = playSound("sfx/ping.ogg", false, 0.5)
  setSoundVolume(sound, 0.25)
  local id = SetCameraPos(1, 2, 3)
  state.pending = id
end, "tag")

addEventHandler("onClientCameraCommandResult", root, function(id, ok, status, code, pose)
  local sample = fromJSON(pose)
  print("camera", id, ok, status, sample and sample.x, getCameraPos() and "ready" or "none")
end)

addEventHandler("onClientResourceStop", root, function()
  outputDebugString("presses " .. state.presses, 2)
end)
)lua";

class ScriptApiIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("kvo-script-api-" + std::to_string(rd()));
        add_file("demo", "main.lua", kSampleScript, "client-script");
        add_file("demo", "sfx/ping.ogg", "OggS", "file");
        make_runtime();
    }
    void make_runtime() {
        runtime_ = std::make_unique<ClientScriptRuntime>(
            catalog_, root_, ScriptLimits{64ull << 20, 2'000'000, 5000, 1000}, &host_, [this] { return now_; },
            platform_key_state_reader(keyboard_));
    }
    void TearDown() override {
        runtime_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void add_file(const std::string& resource, const std::string& path, const std::string& bytes,
                  const std::string& kind) {
        const auto file = root_ / "resources" / resource / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        catalog_.files.push_back(
            {resource, path, kind, "join", bytes.size(), 0, sha256_hex(std::string_view(bytes))});
    }
    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> out;
        for (const auto& l : host_.logs)
            if (l.level == level) out.push_back(l.message);
        return out;
    }

    std::filesystem::path root_;
    ScriptCatalog catalog_;
    RecordingScriptHost host_;
    double now_ = 1000;
    Platform::FakeKeyState keyboard_;
    std::unique_ptr<ClientScriptRuntime> runtime_;
};

TEST_F(ScriptApiIntegrationTest, SampleResourceUsesEveryFamily) {
    ASSERT_TRUE(runtime_->start()) << (host_.logs.empty() ? "" : host_.logs.back().message);
    EXPECT_TRUE(messages("error").empty()) << messages("error").front();

    // GUI, JSON and logging at load time.
    const auto& calls = host_.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "gui_load_document demo " + (root_ / "resources" / "demo").string() + " ui/chat.rml"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "gui_register_chat demo 7 list=[chat-list] input=[chat-input]"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "gui_append_text 7 [chat-list] text=[welcome] author=[server] [#ffcc00]"),
              calls.end());
    auto info = messages("info");
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[0], R"(saved {"doc":7,"flags":[true,false],"name":"demo"})");
    EXPECT_EQ(info[1], "restored\tdemo\t7\t2");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_bound_key_capture demo 116 on"), calls.end());

    // A key press: capture, sound and camera from inside the handler.
    host_.calls.clear();
    keyboard_.press(116);
    runtime_->update(1001);
    keyboard_.release(116);
    runtime_->update(1002);
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"set_input_capture demo on", "play_sound demo sfx/ping.ogg",
                                                     "set_sound_volume demo 42 0.25", "camera_submit_command demo",
                                                     "set_input_capture demo off"}));
    ASSERT_EQ(host_.plays.size(), 1u);
    EXPECT_EQ(host_.plays[0].volume, 0.5f);
    EXPECT_EQ(host_.plays[0].size, 4u);
    ASSERT_EQ(host_.commands.size(), 1u);
    EXPECT_EQ(host_.commands[0].second.operation, Camera::Operation::Position);
    EXPECT_EQ(messages("info").back(), "pressed\tf5\tdown\ttag");

    // The camera result arrives as an event and its pose reads back with fromJSON.
    CameraStateSample sample;
    sample.camera = {1, 2, 3, 0, 0, 0, 90};
    sample.ready = true;
    host_.sample = sample;
    const std::string pose = R"({"version":1,"x":1,"y":2,"z":3,"ready":true})";
    EXPECT_TRUE(runtime_->deliver_gui_event(
        "demo", "onClientCameraCommandResult",
        {Net::EventArgument{std::int64_t{5}}, Net::EventArgument{true}, Net::EventArgument{std::string("applied")},
         Net::EventArgument{std::string()}, Net::EventArgument{pose}},
        "__brask_internal"));
    EXPECT_EQ(messages("info").back(), "camera\t5\ttrue\tapplied\t1\tready");

    // Stopping gives back the captures and logs from the stop handler.
    host_.calls.clear();
    runtime_->stop_all();
    EXPECT_EQ(messages("warning").back(), "presses 1");
    EXPECT_NE(std::find(host_.calls.begin(), host_.calls.end(), "set_bound_key_capture demo 116 off"),
              host_.calls.end());
    EXPECT_NE(std::find(host_.calls.begin(), host_.calls.end(), "release_resource_sounds demo"), host_.calls.end());
    EXPECT_TRUE(messages("error").empty());
}


// Every API global called with hostile values in several argument shapes, then
// key presses, timers and a stop: every failure stays inside its own call.
constexpr const char* kHostileScript = R"lua(
local cyclic = {} cyclic[1] = {cyclic}
local deep = {} local t = deep for i = 1, 200 do t[1] = {} t = t[1] end
local trap = setmetatable({1, 2}, {
  __index = function() error('index') end, __newindex = function() error('newindex') end,
  __len = function() return 2^60 end, __tostring = function() error('tostring') end,
  __call = function() error('call') end, __concat = function() error('concat') end,
  __eq = function() return true end, __lt = function() error('lt') end})
local values = {nil, true, false, 0, -1, 0.5, 2.5, -2.5, 0/0, math.huge, -math.huge, 2^53, 2^53 + 2, -2^63,
  2^63, 2^64, 1e308, -1e308, "", "a\0b", "\255\254\253", "f1", "down", "sfx/ping.ogg", "12",
  string.rep("x", 70000), {}, cyclic, deep, trap, print, function() error('handler') end}
local count = 0
for _, name in ipairs(NAMES) do
  local f = _G[name]
  for i = 1, 32 do
    local v = values[i]
    local firsts = {v, 7, "f1", "sfx/ping.ogg"}
    for j = 1, 4 do
      local first = firsts[j]
      pcall(f, first, v, v, v, v, v, v, v, v)
      pcall(f, first, "down", v)
      count = count + 1
    end
    pcall(f, v)
  end
end
-- A handler that rebinds its own key and converts a trapped table while it runs.
bindKey("f2", "down", function()
  unbindKey("f2")
  bindKey("f2", "both", function(k, s) print("rebound", k, s) end)
  print("json", toJSON(trap), select(2, toJSON(cyclic)))
end)
print("survived", count)
)lua";

TEST_F(ScriptApiIntegrationTest, HostileArgumentsNeverEscapeACall) {
    std::string names = "NAMES = {";
    for (const auto& list : {script_api_global_names(), script_camera_global_names()}) {
        for (auto name : list) names += "'" + std::string(name) + "',";
    }
    names += "}\n";
    runtime_.reset();
    catalog_.files.clear();
    add_file("hostile", "main.lua", names + kHostileScript, "client-script");
    add_file("hostile", "sfx/ping.ogg", "OggS", "file");
    make_runtime();
    ASSERT_TRUE(runtime_->start()) << (host_.logs.empty() ? "" : host_.logs.back().message);
    const auto info = messages("info");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(), "survived\t" + std::to_string(75 * 32 * 4));

    // Whatever was bound or timed fires now, errors and all.
    for (std::uint16_t vk : {112, 113}) {
        keyboard_.press(vk);
        runtime_->update(now_ += 20);
        keyboard_.release(vk);
        runtime_->update(now_ += 20);
    }
    for (int i = 0; i < 5; ++i) runtime_->update(now_ += 1000);
    const auto after = messages("info");
    EXPECT_NE(std::find(after.begin(), after.end(),
                        "json\t[1,2]\tcyclic Lua table cannot be encoded as JSON"),
              after.end());
    // The new binding's key was already down when it was made: its release is silent.
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& m) { return m.rfind("rebound", 0) == 0; }),
              0);
    runtime_->stop_all();
}

// The local session's sample resource, as shipped, shows other players' chat
// lines and names as one clean line each: control characters (a forged log
// line after a newline) become spaces, a cut ends on a whole UTF-8 character,
// and a name's markup reaches the player list escaped and the chat as the
// author's plain text (the overlay draws it as text).
TEST_F(ScriptApiIntegrationTest, SessionSampleShowsOthersLinesAndNamesAsPlainText) {
    std::ifstream in(std::filesystem::path(KVO_SAMPLE_RESOURCES) / "hello" / "client.lua", std::ios::binary);
    ASSERT_TRUE(in) << KVO_SAMPLE_RESOURCES;
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    runtime_.reset();
    catalog_.files.clear();
    add_file("hello", "client.lua", script, "client-script");
    make_runtime();
    ASSERT_TRUE(runtime_->start()) << (host_.logs.empty() ? "" : host_.logs.back().message);

    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // 300 bytes
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";  // 40 bytes
    struct Case {
        const char* what;
        std::string text, author, shown_text, shown_author;
    } cases[] = {
        {"a forged log line", "hi\n[hello] chat heard: x (from Player1, shown)", "Mal\x01lory\r",
         "hi [hello] chat heard: x (from Player1, shown)", "Mal lory "},
        {"markup", "&lt;<b>y</b>", "<b>x</b>", "&lt;<b>y</b>", "<b>x</b>"},
        {"cut inside a character", euros, accents, euros.substr(0, 198), accents.substr(0, 32)},
        {"an author of control characters only", "x", "\x02\t", "x", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.calls.clear();
        const std::size_t logs_before = host_.logs.size();
        ASSERT_TRUE(runtime_->deliver_resource_event(
            "hello", "chat", {Net::EventArgument{c.text}, Net::EventArgument{c.author}}));
        EXPECT_EQ(host_.calls, std::vector<std::string>{"gui_append_text 7 [chat-list] text=[" + c.shown_text +
                                                        "] author=[" + c.shown_author + "] [#8cc8ff]"});
        ASSERT_EQ(host_.logs.size(), logs_before + 1);
        EXPECT_EQ(host_.logs.back().message.find_first_of("\r\n"), std::string::npos) << host_.logs.back().message;
    }

    host_.calls.clear();
    ASSERT_TRUE(runtime_->deliver_resource_event(
        "hello", "players", {Net::EventArgument{std::string(R"(["Me","<b>x</b>&","a\nb"])")}}));
    EXPECT_EQ(host_.calls, std::vector<std::string>{
                               R"(gui_set_inner_rml 7 [players] [<div class="player self">Me</div>)"
                               R"(<div class="player">&lt;b&gt;x&lt;/b&gt;&amp;</div><div class="player">a b</div>])"});
    runtime_->stop_all();
}

}  // namespace
}  // namespace Brask::Client
