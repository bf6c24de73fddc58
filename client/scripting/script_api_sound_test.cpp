/*
 * Runs Lua calls to the sound functions against a recording host and checks what the script gets
 * back, what the host was asked to do and what was logged. SetUp installs the functions over a
 * small catalog for resource r, so every test begins with a new Lua state and the same four
 * entries. Play calls are checked through the request structs in host_.plays, per-sound calls
 * through the short call texts that expect_cases compares. The host's answers are fields that a
 * test changes before the call to act out a refusal or an unknown sound.
 */
#include "client/scripting/script_api_sound.h"

#include <gtest/gtest.h>

#include "client/scripting/script_api_test_support.h"

namespace Brask::Client {
namespace {

// The entries are picked so that the catalog refusals have something to hit: late.ogg is not
// join-time, main.ogg is a script kind rather than a file, and the two ping.ogg entries differ in
// size and digest to show which one was used.
class SoundApiTest : public ScriptApiTest {
protected:
    void SetUp() override {
        ScriptApiTest::SetUp();
        auto context = make_context();
        context->directory = "/cache/resources/r";
        context->files = {
            {"r", "sfx/ping.ogg", "file", "join", 1234, 0, std::string(64, 'a')},
            {"r", "sfx/late.ogg", "file", "ondemand", 10, 0, std::string(64, 'b')},
            {"r", "main.ogg", "client-script", "join", 10, 0, std::string(64, 'c')},
            {"r", "sfx/ping.ogg", "file", "join", 999, 0, std::string(64, 'd')},  // the first entry wins
        };
        install_sound_api(*lua_, context);
    }
    // Gives the newest log line as "resource level message" and empties the log, so a call that
    // logs nothing yields "" and cannot pass on the warning of the case before it.
    std::string last_warning() {
        if (host_.logs.empty()) return "";
        // This has to be a copy, because clear() destroys the logged element before the text is
        // put together.
        const auto line = host_.logs.back();
        host_.logs.clear();
        return line.resource + " " + line.level + " " + line.message;
    }
};

// The order of the checks shows in inputs that fail more than one: 'sfx/ping.ogg.' also lacks the
// .ogg ending but is reported as an unsafe path. 'SFX/PING.OGG' gets past the extension check and
// fails only at the lookup, which therefore respects case. A table instead of a path is refused
// with false and raises no Lua error.
TEST_F(SoundApiTest, PlayRefusalsInOrderWithTheirWarnings) {
    const std::pair<const char*, const char*> cases[] = {
        {"playSound('../x.ogg')", "unsafe relative path"},
        {"playSound('/sfx/ping.ogg')", "unsafe relative path"},
        {"playSound('sfx\\\\ping.ogg')", "unsafe relative path"},
        {"playSound('c:ping.ogg')", "unsafe relative path"},
        {"playSound('sfx/./ping.ogg')", "unsafe relative path"},
        {"playSound('sfx/ping.ogg.')", "unsafe relative path"},
        {"playSound('')", "unsafe relative path"},
        {"playSound({})", "unsafe relative path"},
        {"playSound('sfx/p\\195\\169.ogg')", "unsafe relative path"},
        {"playSound('sfx/ping.wav')", "only .ogg is supported"},
        {"playSound('sfx/.ogg')", "only .ogg is supported"},
        {"playSound('SFX/PING.OGG')", "file is not a join-time <file> entry owned by this resource"},
        {"playSound('sfx/late.ogg')", "file is not a join-time <file> entry owned by this resource"},
        {"playSound('main.ogg')", "file is not a join-time <file> entry owned by this resource"},
        {"playSound('sfx/ping.ogg', false, 1.5)", "invalid numeric option"},
        {"playSound('sfx/ping.ogg', false, -0.1)", "invalid numeric option"},
        {"playSound('sfx/ping.ogg', false, 0/0)", "invalid numeric option"},
        {"playSound3D('sfx/ping.ogg', 1000001, 0, 0)", "invalid numeric option"},
        {"playSound3D('sfx/ping.ogg', 0, 0, 0, false, 1, 5, 5)", "invalid numeric option"},
        {"playSound3D('sfx/ping.ogg', 0, 0, 0, false, 1, 0.001, 5)", "invalid numeric option"},
        {"playSound3D('sfx/ping.ogg', 0, 0, 0, false, 1, 1, 10001)", "invalid numeric option"},
    };
    for (const auto& [call, message] : cases) {
        // Only numeric refusals say "request rejected"; path, extension and catalog refusals share
        // "path rejected". The std::string makes this a comparison of text, not of pointers.
        const bool numeric = std::string(message) == "invalid numeric option";
        EXPECT_EQ(eval(std::string("return show(") + call + ")"), "false") << call;
        EXPECT_EQ(last_warning(), std::string("r warning audio ") + (numeric ? "request" : "path") + " rejected: " +
                                      message)
            << call;
    }
    EXPECT_TRUE(host_.plays.empty());
}

TEST_F(SoundApiTest, PlayBuildsTheRequest) {
    EXPECT_EQ(eval("return show(playSound('sfx/ping.ogg'))"), "42");
    ASSERT_EQ(host_.plays.size(), 1u);
    auto r = host_.plays.back();
    EXPECT_EQ(r.owner, "r");
    EXPECT_EQ(r.resource_root, "/cache/resources/r");
    EXPECT_EQ(r.path, "sfx/ping.ogg");
    // Size and digest must come from the same entry; the second ping.ogg would give 999 and a
    // digest of d's.
    EXPECT_EQ(r.size, 1234u);
    EXPECT_EQ(r.sha256, std::string(64, 'a'));
    // From here on the values are the defaults for omitted arguments: no loop, full volume, and
    // distances from 1 to 50.
    EXPECT_FALSE(r.is_3d);
    EXPECT_FALSE(r.looped);
    EXPECT_EQ(r.volume, 1.0f);
    EXPECT_EQ(r.position, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(r.min_distance, 1.0f);
    EXPECT_EQ(r.max_distance, 50.0f);

    // A volume given as a string counts as absent.
    EXPECT_EQ(eval("return show(playSound('sfx/ping.ogg', true, '0.5'))"), "42");
    EXPECT_TRUE(host_.plays.back().looped);
    EXPECT_EQ(host_.plays.back().volume, 1.0f);

    // Coordinates are read more loosely than the volume: nil counts as 0 and the string '2' is
    // converted, so the position becomes 0, 2, 3.
    EXPECT_EQ(eval("return show(playSound3D('sfx/ping.ogg', nil, '2', 3))"), "42");
    r = host_.plays.back();
    EXPECT_TRUE(r.is_3d);
    EXPECT_EQ(r.position, (std::array<float, 3>{0, 2, 3}));
    EXPECT_EQ(r.min_distance, 1.0f);
    EXPECT_EQ(r.max_distance, 50.0f);

    // The distances 0.01 and 10000 pass, while 0.001 and 10001 are refused in the test above.
    EXPECT_EQ(eval("return show(playSound3D('sfx/ping.ogg', 1, 2, 3, 'yes', 0.5, 0.01, 10000))"), "42");
    r = host_.plays.back();
    EXPECT_FALSE(r.looped);  // a string is not a boolean
    EXPECT_EQ(r.volume, 0.5f);
    EXPECT_EQ(r.min_distance, 0.01f);
    EXPECT_EQ(r.max_distance, 10000.0f);

    host_.sound = 0;  // the engine refused; the host logs why
    EXPECT_EQ(eval("return show(playSound('sfx/ping.ogg'))"), "false");
    // The sound function adds no line of its own when the host returns 0, so one refusal is not
    // logged twice.
    EXPECT_TRUE(host_.logs.empty());
}

// The sound id is converted to 32 bits and never refused here: 'abc' gives 0, 2.5 gives 3, -1
// wraps to 4294967295 and 4294967296 + 5 wraps to 5. Volume, position and distances are checked
// first, and an empty call text shows that a refused value never got to the host. For the paused
// flag, 1 counts as on and a missing value as off.
TEST_F(SoundApiTest, PerSoundFunctionsCheckThenForward) {
    const ApiCase cases[] = {
        {"return show(stopSound(7))", "true", "stop_sound r 7"},
        {"return show(stopSound('abc'))", "true", "stop_sound r 0"},
        {"return show(stopSound(2.5))", "true", "stop_sound r 3"},
        {"return show(stopSound(-1))", "true", "stop_sound r 4294967295"},
        {"return show(stopSound(4294967296 + 5))", "true", "stop_sound r 5"},
        {"return show(setSoundVolume(7, 0.5))", "true", "set_sound_volume r 7 0.5"},
        {"return show(setSoundVolume(7, -0.1))", "false", ""},
        {"return show(setSoundVolume(7, 1.01))", "false", ""},
        {"return show(getSoundVolume(7))", "0.25", "get_sound_volume r 7"},
        {"return show(setSoundPaused(7, 1))", "true", "set_sound_paused r 7 on"},
        {"return show(setSoundPaused(7))", "true", "set_sound_paused r 7 off"},
        {"return show(isSoundPaused(7))", "true", "is_sound_paused r 7"},
        {"return show(isSoundPlaying(7))", "true", "is_sound_playing r 7"},
        {"return show(setSoundLooped(7, true))", "true", "set_sound_looped r 7 on"},
        {"return show(setSound3DPosition(7, 1, '2', nil))", "true", "set_sound_3d_position r 7 1 2 0"},
        {"return show(setSound3DPosition(7, 1000001, 0, 0))", "false", ""},
        {"return show(setSound3DPosition(7, 0, 0/0, 0))", "false", ""},
        {"return show(setSound3DMinMaxDistance(7, 2, 20))", "true", "set_sound_3d_distance r 7 2 20"},
        {"return show(setSound3DMinMaxDistance(7, 10, 5))", "false", ""},
        {"return show(setSound3DMinMaxDistance(7, 0.001, 5))", "false", ""},
        {"return show(setSound3DMinMaxDistance(7, 1, 10001))", "false", ""},
    };
    expect_cases(cases);
    EXPECT_TRUE(host_.logs.empty());  // per-sound refusals write no log line
}

TEST_F(SoundApiTest, MissingSoundsReadAsFalse) {
    // These settings make the host answer as it would for a sound it does not know. An empty
    // volume or paused state has to turn into false; if it became nil, show() would print "nil" in
    // that place.
    host_.volume.reset();
    host_.paused.reset();
    host_.result = false;
    EXPECT_EQ(eval("return show(getSoundVolume(9), isSoundPaused(9), isSoundPlaying(9), stopSound(9))"),
              "false|false|false|false");
}

}  // namespace
}  // namespace Brask::Client
