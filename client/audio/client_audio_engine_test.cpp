/*
 * Tests ClientAudioEngine without a sound card: the fixture writes tone files to a scratch
 * directory, plays them on the null backend and pulls the mixed output by hand. Loudness and pitch
 * of those blocks are compared with worked-out values, and refused calls are checked through
 * last_error(). Playback is expected to move on by the frames pulled, so a test sets its place in
 * a file by how much it pulls, and it calls update() when an ended sound should be freed. The last
 * two tests need no fixture: handle allocation, and an engine whose backend cannot start.
 */
#include "client/audio/client_audio_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "client/audio/audio_file_system.h"
#include "client/audio/audio_test_support.h"

namespace Brask::Audio {
namespace {

using Testing::ScratchDir;

constexpr ma_uint32 kRate = 48000;

// Sets just the backend and the rate; the two channels that pull() relies on are left to the
// engine and pinned by DescribesTheNullOutput.
ClientAudioEngineOptions null_output() {
    ClientAudioEngineOptions options;
    options.backend = ma_backend_null;
    options.sample_rate = kRate;
    return options;
}

// Pulls `frames` stereo frames from the engine's null device.
std::vector<float> pull(ClientAudioEngine& engine, std::size_t frames) {
    // Samples are interleaved left and right, so 2400 frames need 4800 floats; the engine counts
    // its result in frames.
    std::vector<float> out(frames * 2);
    EXPECT_EQ(engine.render_null_output(out), frames);
    return out;
}

class AudioEngineTest : public ::testing::Test {
protected:
    // The 0.1 s file is 4800 frames long, so a test can play past its end with little rendering.
    // tone44.ogg has a pitch of its own, 1000 Hz, by which a wrong rate would show.
    void SetUp() override {
        Testing::make_tone(root() / "tone48.ogg", 48000, 1, 1.0);
        Testing::make_tone(root() / "stereo48.ogg", 48000, 2, 0.1);
        Testing::make_tone(root() / "tone44.ogg", 44100, 1, 1.0, 1000.0);
    }
    std::filesystem::path root() const { return dir_.path() / "resources" / "race"; }
    // Looped by default so that a sound cannot end in the middle of a measurement; tests about the
    // end clear the flag.
    AudioPlayRequest request(const std::string& file, bool is_3d = false, std::string owner = "race") const {
        AudioPlayRequest r = Testing::request_for(root(), file, owner);
        r.is_3d = is_3d;
        r.looped = true;
        return r;
    }

    // Declared before engine_, so the engine is destroyed first and the directory outlasts any
    // file it still has open.
    ScratchDir dir_;
    ClientAudioEngine engine_{null_output()};
};

TEST_F(AudioEngineTest, DescribesTheNullOutput) {
    EXPECT_EQ(engine_.describe_output(),
              "Audio output role=console backend=Null device=\"NULL Playback Device\" channels=2 rate=48000 "
              "format=32-bit IEEE Floating Point masterHeadroom=0.900000");
}

TEST_F(AudioEngineTest, PlaysA2DSoundAtMasterHeadroomAndUpdateFreesItAtTheEnd) {
    AudioPlayRequest r = request("stereo48.ogg");
    r.looped = false;
    const std::uint32_t handle = engine_.play(r);
    ASSERT_NE(handle, 0u) << engine_.last_error();
    EXPECT_FALSE(engine_.has_3d_sound());
    EXPECT_TRUE(engine_.has_sounds());
    const auto first = pull(engine_, 2400);
    // Expected level: 0.5 tone amplitude times 0.9 headroom, divided by the square root of 2 for a
    // sine's RMS, about 0.318.
    EXPECT_NEAR(Testing::rms(first, 0, 2), 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
    EXPECT_NEAR(Testing::rms(first, 1, 2), 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
    EXPECT_TRUE(engine_.is_playing("race", handle));
    engine_.update();
    EXPECT_TRUE(engine_.is_playing("race", handle));
    // Runs 2400 frames past the end; is_playing must turn false before update is called, and
    // update then frees the sound.
    pull(engine_, 4800);
    EXPECT_FALSE(engine_.is_playing("race", handle));
    engine_.update();
    EXPECT_FALSE(engine_.has_sounds()) << "an idle runtime may stop updating the engine";
    EXPECT_FALSE(engine_.stop("race", handle));
    EXPECT_EQ(engine_.last_error(), "sound handle is not owned by this resource");
}

TEST_F(AudioEngineTest, ThreeDGainIsOneInsideMinZeroAtMaxAndLinearBetween) {
    // Listener at the world origin facing world +x; the sound straight ahead.
    engine_.set_listener_pose(0, 0, 0, 1, 0, 0);
    ASSERT_TRUE(engine_.has_listener_pose());
    // A 2D play of the same file is the yardstick: dividing by its level cancels the tone's
    // amplitude and the headroom, leaving the distance gain.
    const std::uint32_t reference = engine_.play(request("tone48.ogg"));
    ASSERT_NE(reference, 0u) << engine_.last_error();
    pull(engine_, 480);
    const float full = Testing::rms(pull(engine_, 9600), 0, 2);
    ASSERT_GT(full, 0.2f);
    // Left running, the reference would add its own tone to every block below.
    ASSERT_TRUE(engine_.stop("race", reference));

    struct Case {
        float distance;
        float gain;
    };
    // Between the limits the gain is 1 - (distance - 2) / (10 - 2): at 4 that is 0.75 and at 9 it
    // is 0.125. Both limits themselves and points beyond them are included.
    const Case cases[] = {{0.5f, 1.0f}, {2.0f, 1.0f}, {4.0f, 0.75f}, {6.0f, 0.5f}, {9.0f, 0.125f}, {10.0f, 0.0f}, {50.0f, 0.0f}};
    for (const auto& c : cases) {
        AudioPlayRequest r = request("tone48.ogg", true);
        r.position = {c.distance, 0, 0};
        r.min_distance = 2;
        r.max_distance = 10;
        const std::uint32_t handle = engine_.play(r);
        ASSERT_NE(handle, 0u) << engine_.last_error();
        pull(engine_, 480);
        const auto out = pull(engine_, 9600);
        EXPECT_NEAR(Testing::rms(out, 0, 2) / full, c.gain, 0.02f) << c.distance;
        EXPECT_NEAR(Testing::rms(out, 1, 2) / full, c.gain, 0.02f) << c.distance;
        ASSERT_TRUE(engine_.stop("race", handle));
    }
}

TEST_F(AudioEngineTest, WorldAxesMapToAudioSpaceSoAPoseTurnsTheSoundToOneEar) {
    // Audio x is world y, audio y is world z and audio z is minus world x, so world +x becomes -z,
    // which miniaudio takes as forward.
    const ma_vec3f v = world_to_audio(1, 2, 3);
    EXPECT_EQ(v.x, 2);
    EXPECT_EQ(v.y, 3);
    EXPECT_EQ(v.z, -1);
    // Facing world +x with world +z up, world +y lies to the right; a length-5 forward is normalised.
    engine_.set_listener_pose(100, 0, 0, 5, 0, 0);
    AudioPlayRequest r = request("tone48.ogg", true);
    r.position = {100, 3, 0};
    // The sound is 3 units away, inside the minimum distance of 5, so distance takes nothing off
    // and the difference between the ears comes from direction alone.
    r.min_distance = 5;
    r.max_distance = 50;
    ASSERT_NE(engine_.play(r), 0u) << engine_.last_error();
    const auto out = pull(engine_, 9600);
    EXPECT_LT(Testing::rms(out, 0, 2), 0.01f);
    EXPECT_GT(Testing::rms(out, 1, 2), 0.3f);
}

// A missing pose mutes 3D sounds in the mix only: the stored volume, the handle and the playing
// state must survive it.
TEST_F(AudioEngineTest, ThreeDSoundsAreSilentWithoutAListenerPose) {
    AudioPlayRequest r = request("tone48.ogg", true);
    r.volume = 0.7f;
    r.position = {1, 0, 0};
    const std::uint32_t handle = engine_.play(r);
    ASSERT_NE(handle, 0u) << engine_.last_error();
    EXPECT_TRUE(engine_.has_3d_sound());
    EXPECT_TRUE(engine_.has_3d_sounds());
    EXPECT_FALSE(engine_.has_listener_pose());
    EXPECT_EQ(Testing::rms(pull(engine_, 4800), 0, 2), 0.0f);
    EXPECT_EQ(engine_.get_volume("race", handle), 0.7f);
    EXPECT_TRUE(engine_.is_playing("race", handle));

    // None of the three refused poses may count as a pose: a forward that is too short, a position
    // out of range, and a NaN in the forward.
    engine_.set_listener_pose(0, 0, 0, 0, 0, 0.0005f);  // forward too short
    EXPECT_EQ(engine_.last_error(), "listener pose is invalid or audio is unavailable");
    EXPECT_FALSE(engine_.has_listener_pose());
    engine_.set_listener_pose(2e6f, 0, 0, 1, 0, 0);
    EXPECT_FALSE(engine_.has_listener_pose());
    engine_.set_listener_pose(0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 1);
    EXPECT_FALSE(engine_.has_listener_pose());

    engine_.set_listener_pose(0, 0, 0, 1, 0, 0);
    EXPECT_TRUE(engine_.has_listener_pose());
    // The sound is 1 unit ahead at full gain, so its volume scales the usual level: 0.7 times
    // 0.318 is about 0.223.
    EXPECT_NEAR(Testing::rms(pull(engine_, 4800), 0, 2), 0.7f * 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
    engine_.reset_listener_pose();
    EXPECT_FALSE(engine_.has_listener_pose());
    EXPECT_EQ(Testing::rms(pull(engine_, 4800), 0, 2), 0.0f);
    EXPECT_EQ(engine_.get_volume("race", handle), 0.7f);
    // A volume change without a pose is stored but stays silent.
    EXPECT_TRUE(engine_.set_volume("race", handle, 0.2f));
    EXPECT_EQ(Testing::rms(pull(engine_, 4800), 0, 2), 0.0f);
    engine_.set_listener_pose(0, 0, 0, 1, 0, 0);
    // The volume stored while muted takes effect with the pose: 0.2 times 0.318 is about 0.064.
    EXPECT_NEAR(Testing::rms(pull(engine_, 4800), 0, 2), 0.2f * 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
}

TEST_F(AudioEngineTest, RefusesInvalidRequestsBeforeTouchingTheFile) {
    struct Case {
        const char* name;
        void (*change)(AudioPlayRequest&);
        const char* error;  // nullptr: accepted
    };
    // Bounds are tried from both sides: 255 owner bytes pass and 256 fail, volume 1 passes and the
    // next float above it fails. The 256-byte owner also carries volume 2, and the owner error
    // must win, which fixes the order of the checks.
    const Case cases[] = {
        {"empty owner", [](AudioPlayRequest& r) { r.owner.clear(); }, "audio owner resource is invalid"},
        {"256-byte owner", [](AudioPlayRequest& r) { r.owner.assign(256, 'a'); r.volume = 2; }, "audio owner resource is invalid"},
        {"owner with NUL", [](AudioPlayRequest& r) { r.owner = std::string("ra\0ce", 5); }, "audio owner resource is invalid"},
        {"255-byte owner", [](AudioPlayRequest& r) { r.owner.assign(255, 'a'); }, nullptr},
        {"volume 1", [](AudioPlayRequest& r) { r.volume = 1.0f; }, nullptr},
        {"volume 0", [](AudioPlayRequest& r) { r.volume = 0.0f; }, nullptr},
        {"volume above 1", [](AudioPlayRequest& r) { r.volume = 1.0000001f; }, "audio playback parameters are invalid"},
        {"negative volume", [](AudioPlayRequest& r) { r.volume = -0.0000001f; }, "audio playback parameters are invalid"},
        {"NaN volume", [](AudioPlayRequest& r) { r.volume = std::numeric_limits<float>::quiet_NaN(); }, "audio playback parameters are invalid"},
        {"2D far position", [](AudioPlayRequest& r) { r.position = {1e7f, 0, 0}; }, "audio playback parameters are invalid"},
        {"3D widest distances", [](AudioPlayRequest& r) { r.is_3d = true; r.min_distance = 0.01f; r.max_distance = 10000; }, nullptr},
        {"3D min equals max", [](AudioPlayRequest& r) { r.is_3d = true; r.min_distance = 5; r.max_distance = 5; }, "audio playback parameters are invalid"},
        {"3D min too small", [](AudioPlayRequest& r) { r.is_3d = true; r.min_distance = 0.005f; }, "audio playback parameters are invalid"},
        {"3D max too large", [](AudioPlayRequest& r) { r.is_3d = true; r.max_distance = 10000.5f; }, "audio playback parameters are invalid"},
        {"2D ignores distances", [](AudioPlayRequest& r) { r.min_distance = 5; r.max_distance = 5; }, nullptr},
    };
    for (const auto& c : cases) {
        AudioPlayRequest r = request("tone48.ogg");
        c.change(r);
        const std::uint32_t handle = engine_.play(r);
        if (c.error == nullptr) {
            EXPECT_NE(handle, 0u) << c.name << ": " << engine_.last_error();
            // An accepted play must also clear the error left by an earlier refusal.
            EXPECT_EQ(engine_.last_error(), "") << c.name;
        } else {
            EXPECT_EQ(handle, 0u) << c.name;
            EXPECT_EQ(engine_.last_error(), c.error) << c.name;
        }
    }
}

TEST_F(AudioEngineTest, EveryPerSoundOperationChecksTheOwner) {
    const std::uint32_t mine = engine_.play(request("tone48.ogg"));
    const std::uint32_t stopped = engine_.play(request("tone48.ogg"));
    ASSERT_NE(mine, 0u);
    ASSERT_TRUE(engine_.stop("race", stopped));
    struct Case {
        const char* owner;
        std::uint32_t handle;
    };
    // A foreign owner, handle 0, a stopped handle, an owner differing only in case, and a number
    // not handed out: the engine gives the same answer to all, so a caller cannot tell them apart.
    const Case cases[] = {{"other", mine}, {"race", 0}, {"race", stopped}, {"Race", mine}, {"race", 999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + std::to_string(c.handle));
        const std::string expected = "sound handle is not owned by this resource";
        EXPECT_FALSE(engine_.set_volume(c.owner, c.handle, 0.5f));
        EXPECT_EQ(engine_.last_error(), expected);
        EXPECT_FALSE(engine_.set_paused(c.owner, c.handle, true));
        EXPECT_EQ(engine_.last_error(), expected);
        EXPECT_FALSE(engine_.set_looped(c.owner, c.handle, false));
        EXPECT_FALSE(engine_.set_3d_position(c.owner, c.handle, 1, 2, 3));
        EXPECT_EQ(engine_.last_error(), expected);
        EXPECT_FALSE(engine_.set_3d_distance(c.owner, c.handle, 1, 2));
        EXPECT_FALSE(engine_.get_volume(c.owner, c.handle).has_value());
        EXPECT_FALSE(engine_.is_paused(c.owner, c.handle).has_value());
        EXPECT_FALSE(engine_.is_playing(c.owner, c.handle));
        EXPECT_FALSE(engine_.stop(c.owner, c.handle));
        EXPECT_EQ(engine_.last_error(), expected);
    }
    // None of the refused calls may have touched the sound, although they offered a volume of 0.5
    // and asked for a pause.
    EXPECT_TRUE(engine_.is_playing("race", mine));
    EXPECT_EQ(engine_.get_volume("race", mine), 1.0f);
}

TEST_F(AudioEngineTest, SetterChecksComeBeforeOwnershipAndTypeChecks) {
    const std::uint32_t flat = engine_.play(request("tone48.ogg"));
    ASSERT_NE(flat, 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The call is wrong twice, since the sound is 2D and the position holds a NaN; the error shows
    // that the value is checked first.
    EXPECT_FALSE(engine_.set_3d_position("race", flat, nan, 0, 0));
    EXPECT_EQ(engine_.last_error(), "3D sound position must be finite");
    EXPECT_FALSE(engine_.set_3d_position("race", flat, 1, 2, 3));
    EXPECT_EQ(engine_.last_error(), "sound is not a 3D sound");
    EXPECT_FALSE(engine_.set_3d_distance("race", flat, 1, 2));
    EXPECT_EQ(engine_.last_error(), "sound is not a 3D sound");
    EXPECT_FALSE(engine_.set_volume("race", flat, 1.5f));
    EXPECT_EQ(engine_.last_error(), "sound volume must be between 0 and 1");
    const std::uint32_t spatial = engine_.play(request("tone48.ogg", true));
    ASSERT_NE(spatial, 0u);
    struct Case {
        float min, max;
        bool ok;
    };
    // The limits 0.01 and 10000 are themselves allowed. A NaN minimum must be refused too,
    // although it compares false with everything.
    const Case distances[] = {{0.01f, 10000, true}, {5, 5, false}, {0.005f, 10, false}, {1, 10000.5f, false}, {nan, 10, false}, {1, 2, true}};
    for (const auto& c : distances) {
        EXPECT_EQ(engine_.set_3d_distance("race", spatial, c.min, c.max), c.ok) << c.min << " " << c.max;
        if (!c.ok) {
            EXPECT_EQ(engine_.last_error(), "3D sound distances must satisfy 0 < min <= max");
        }
    }
    EXPECT_TRUE(engine_.set_3d_position("race", spatial, 1, 2, 3));
}

TEST_F(AudioEngineTest, PausedSoundsKeepTheirPlaceAndUpdateKeepsPausedAndLoopedSounds) {
    AudioPlayRequest r = request("stereo48.ogg");
    r.looped = false;
    const std::uint32_t once = engine_.play(r);
    const std::uint32_t looped = engine_.play(request("stereo48.ogg"));
    ASSERT_NE(once, 0u);
    // Muted, so that the levels measured below come from the other sound alone while this one
    // plays on.
    ASSERT_TRUE(engine_.set_volume("race", looped, 0.0f));
    pull(engine_, 2400);  // half of the 0.1 s file
    EXPECT_TRUE(engine_.set_paused("race", once, true));
    // Pausing twice is no error and must not need two resumes.
    EXPECT_TRUE(engine_.set_paused("race", once, true));
    EXPECT_EQ(engine_.is_paused("race", once), true);
    EXPECT_FALSE(engine_.is_playing("race", once));
    // A whole second passes while paused; if the position moved on, nothing of the 4800-frame file
    // would be left afterwards.
    EXPECT_EQ(Testing::rms(pull(engine_, 48000), 0, 2), 0.0f);
    engine_.update();
    EXPECT_EQ(engine_.is_paused("race", once), true);
    EXPECT_TRUE(engine_.set_paused("race", once, false));
    // What was left of the file plays after the pause, then it ends.
    const auto rest = pull(engine_, 4800);
    // 2400 frames remain. The first 2000 samples are frames 0 to 999, well within them; the last
    // 4000 are frames 2800 to 4799, after the end.
    EXPECT_GT(Testing::rms(std::span<const float>(rest).first(2000), 0, 2), 0.2f);
    EXPECT_EQ(Testing::rms(std::span<const float>(rest).last(4000), 0, 2), 0.0f);
    engine_.update();
    EXPECT_FALSE(engine_.get_volume("race", once).has_value());
    EXPECT_TRUE(engine_.is_playing("race", looped));
    // Switching looping off lets the looped sound end and be freed.
    EXPECT_TRUE(engine_.set_looped("race", looped, false));
    // Twice the file's length, so the end is reached from wherever the loop stood.
    pull(engine_, 9600);
    engine_.update();
    EXPECT_FALSE(engine_.is_playing("race", looped));
    EXPECT_FALSE(engine_.get_volume("race", looped).has_value());
}

TEST_F(AudioEngineTest, EnforcesTheGlobalAndPerResourceSoundLimits) {
    for (std::size_t i = 0; i < kMaxSoundsPerOwner; ++i) ASSERT_NE(engine_.play(request("tone48.ogg")), 0u) << i << engine_.last_error();
    EXPECT_EQ(engine_.play(request("tone48.ogg")), 0u);
    EXPECT_EQ(engine_.last_error(), "resource sound limit reached");
    // Together with "race", four owners at their own limit fill the engine, so the global limit is
    // 4 times kMaxSoundsPerOwner. Owner "e" holds nothing yet, so its refusal can only come from
    // the global one.
    for (const char* owner : {"b", "c", "d"})
        for (std::size_t i = 0; i < kMaxSoundsPerOwner; ++i) ASSERT_NE(engine_.play(request("tone48.ogg", false, owner)), 0u) << owner << i;
    EXPECT_EQ(engine_.play(request("tone48.ogg", false, "e")), 0u);
    EXPECT_EQ(engine_.last_error(), "global sound limit reached");
    EXPECT_EQ(engine_.release_resource_sounds("b"), kMaxSoundsPerOwner);
    EXPECT_NE(engine_.play(request("tone48.ogg", false, "e")), 0u);
    EXPECT_EQ(engine_.release_resource_sounds("nobody"), 0u);
}

TEST_F(AudioEngineTest, A44kFilePlaysThroughTheResamplerAtItsOwnPitch) {
    const std::uint32_t handle = engine_.play(request("tone44.ogg"));
    ASSERT_NE(handle, 0u) << engine_.last_error();
    pull(engine_, 480);
    const auto out = pull(engine_, 24000);
    // Played frame for frame at 48000 Hz, the tone would come out at 1000 * 48000 / 44100, about
    // 1088 Hz, far outside the 5 Hz allowed.
    EXPECT_NEAR(Testing::tone_frequency(out, 0, 2, kRate), 1000.0, 5.0);
    EXPECT_NEAR(Testing::rms(out, 0, 2), 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
}

TEST_F(AudioEngineTest, AResampledSoundOutOfEarshotIsHeardAgainWhenItComesBack) {
    // Each step changes one thing; the sound must be heard exactly when its
    // volume, the pose and its distance allow it.
    engine_.set_listener_pose(0, 0, 0, 1, 0, 0);
    AudioPlayRequest r = request("tone44.ogg", true);
    r.position = {50, 0, 0};
    r.min_distance = 2;
    r.max_distance = 10;
    const std::uint32_t handle = engine_.play(r);
    ASSERT_NE(handle, 0u) << engine_.last_error();
    const float full = 0.5f * 0.9f / std::sqrt(2.0f);
    struct Step {
        const char* what;
        std::function<void()> change;
        float gain;
    };
    // The steps build on each other, so their order matters. Once the listener is at -100 and the
    // sound at 1, the distance is 101, and with limits 2 and 10000 the gain is 1 - (101 - 2) /
    // (10000 - 2), about 0.990.
    const Step steps[] = {
        {"beyond the maximum distance", [] {}, 0.0f},
        {"moved inside the minimum distance", [&] { engine_.set_3d_position("race", handle, 1, 0, 0); }, 1.0f},
        {"listener walked away", [&] { engine_.set_listener_pose(-100, 0, 0, 1, 0, 0); }, 0.0f},
        {"maximum distance grown past it", [&] { engine_.set_3d_distance("race", handle, 2, 10000); }, 1.0f - 99.0f / 9998.0f},
        {"volume 0", [&] { engine_.set_volume("race", handle, 0.0f); }, 0.0f},
        {"volume back", [&] { engine_.set_volume("race", handle, 1.0f); }, 1.0f - 99.0f / 9998.0f},
        {"pose reset", [&] { engine_.reset_listener_pose(); }, 0.0f},
        {"pose back at the sound", [&] { engine_.set_listener_pose(1, 0, 0, 1, 0, 0); }, 1.0f},
    };
    for (const auto& step : steps) {
        step.change();
        pull(engine_, 960);
        const auto out = pull(engine_, 9600);
        EXPECT_NEAR(Testing::rms(out, 0, 2), full * step.gain, 0.02f) << step.what;
        // The audible steps each follow a silent one, so the pitch shows whether the resampler
        // carries on correctly; a silent block has no pitch to measure.
        if (step.gain > 0) {
            EXPECT_NEAR(Testing::tone_frequency(out, 0, 2, kRate), 1000.0, 5.0) << step.what;
        }
        EXPECT_TRUE(engine_.is_playing("race", handle)) << step.what;
    }
}

TEST_F(AudioEngineTest, RefusesFilesThatAreNotPlayableVorbis) {
    Testing::make_tone(root() / "wave.ogg", 48000, 1, 0.05, 440, "wav");
    Testing::make_tone(root() / "short.ogg", 48000, 1, 10.0 / 48000);
    auto ogg = Testing::read_bytes(root() / "tone48.ogg");
    // Carries the Ogg capture pattern and then filler, so it passes the first check and has to be
    // refused by the decoder, as the 60-byte piece of a real file is.
    std::vector<std::uint8_t> not_vorbis = {'O', 'g', 'g', 'S'};
    not_vorbis.resize(200, 0x5a);
    Testing::write_bytes(root() / "oggs.ogg", not_vorbis);
    Testing::write_bytes(root() / "cut.ogg", std::span<const std::uint8_t>(ogg).first(60));
    struct Case {
        const char* file;
        const char* error_prefix;
    };
    const Case cases[] = {
        {"wave.ogg", "audio file is not an Ogg bitstream"},
        {"oggs.ogg", "Ogg Vorbis decoder rejected file: "},
        {"cut.ogg", "Ogg Vorbis decoder rejected file: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine_.play(request(c.file)), 0u) << c.file;
        EXPECT_TRUE(engine_.last_error().starts_with(c.error_prefix)) << c.file << ": " << engine_.last_error();
    }
    // Fewer than the 16 validation frames is still a playable file.
    EXPECT_NE(engine_.play(request("short.ogg")), 0u) << engine_.last_error();
}

TEST_F(AudioEngineTest, AChangedFileIsHashedAgainOnTheNextPlay) {
    // One request serves all the plays, so the hash it expects stays that of the first content.
    AudioPlayRequest r = request("tone48.ogg");
    ASSERT_NE(engine_.play(r), 0u);
    ASSERT_NE(engine_.play(r), 0u);
    // Same size, other bytes: the identity changes, so the cache must not vouch for it.
    auto bytes = Testing::read_bytes(root() / "tone48.ogg");
    bytes[bytes.size() / 2] ^= 0xFF;
    Testing::write_bytes(root() / "tone48.ogg", bytes);
    EXPECT_EQ(engine_.play(r), 0u);
    EXPECT_EQ(engine_.last_error(), "audio file SHA-256 does not match the resource catalog");
}

TEST_F(AudioEngineTest, AnUnchangedFileIsHashedOnceAndAChangedOneAgain) {
    // Hashing reads the file from its start through read(); the decoder reads at offsets.
    int hash_reads = 0;
    set_file_call_hook_for_testing([&](FileCall call) {
        if (call == FileCall::read) ++hash_reads;
        return true;
    });
    // The hook holds a reference to the local hash_reads, so it must be removed even when an
    // ASSERT returns early.
    struct Unhook {
        ~Unhook() { set_file_call_hook_for_testing({}); }
    } unhook;
    AudioPlayRequest r = request("tone48.ogg");
    ASSERT_NE(engine_.play(r), 0u) << engine_.last_error();
    EXPECT_GT(hash_reads, 0);
    hash_reads = 0;
    ASSERT_NE(engine_.play(r), 0u) << engine_.last_error();
    EXPECT_EQ(hash_reads, 0) << "an unchanged, verified file was hashed again";
    // Same bytes written anew: the identity changes, so the file is hashed again.
    const auto bytes = Testing::read_bytes(root() / "tone48.ogg");
    // Removed first, so that the write makes a new file with the same bytes; the hash still
    // matches and only the work is repeated.
    std::filesystem::remove(root() / "tone48.ogg");
    Testing::write_bytes(root() / "tone48.ogg", bytes);
    ASSERT_NE(engine_.play(r), 0u) << engine_.last_error();
    EXPECT_GT(hash_reads, 0) << "a changed file was not hashed again";
}

TEST_F(AudioEngineTest, MixingThreadRunsSafelyWhileSoundsAreChanged) {
    // A second thread stands in for the device thread; run under ThreadSanitizer.
    std::atomic<bool> done{false};
    std::atomic<std::size_t> frames{0};
    std::thread mixer([&] {
        std::vector<float> out(256 * 2);
        while (!done.load()) frames += engine_.render_null_output(out);
    });
    // The remainders mix file rates, 2D and 3D, looping and stopping in changing combinations.
    // Setter results are not checked, since some calls must fail: set_3d_position, for one, is
    // refused on the 2D sounds.
    for (int i = 0; i < 40; ++i) {
        AudioPlayRequest r = request(i % 2 == 0 ? "tone48.ogg" : "tone44.ogg", i % 3 != 0);
        r.looped = i % 4 != 0;
        const std::uint32_t handle = engine_.play(r);
        ASSERT_NE(handle, 0u) << engine_.last_error();
        engine_.set_volume("race", handle, 0.5f);
        engine_.set_3d_position("race", handle, float(i), 1, 0);
        engine_.set_listener_pose(0, 0, 0, 1, 0, 0);
        engine_.set_paused("race", handle, true);
        engine_.set_paused("race", handle, false);
        engine_.set_looped("race", handle, i % 2 == 0);
        if (i % 5 == 0) engine_.reset_listener_pose();
        // This stops the 2D sounds, the ones where i is a multiple of 3, so whatever is left for
        // release_resource_sounds is 3D.
        if (i % 3 == 0) engine_.stop("race", handle);
        engine_.update();
    }
    engine_.release_resource_sounds("race");
    // The flag has to be set before join, or the mixer would never leave its loop.
    done = true;
    mixer.join();
    EXPECT_GT(frames.load(), 0u);
    EXPECT_FALSE(engine_.has_3d_sound());
}

TEST(SoundHandles, WrapFromTheLargestToOneAndSkipHandlesInUse) {
    std::uint32_t next = 0xFFFFFFFFu;
    const auto none = [](std::uint32_t) { return false; };
    EXPECT_EQ(allocate_sound_handle(next, none), 0xFFFFFFFFu);
    // The counter steps over 0, because play returns 0 to report failure.
    EXPECT_EQ(next, 1u);
    // The search starts at 1, skips 1 to 3 as in use and gives 4.
    EXPECT_EQ(allocate_sound_handle(next, [](std::uint32_t h) { return h <= 3; }), 4u);
    next = 0;  // 0 is never handed out
    EXPECT_EQ(allocate_sound_handle(next, none), 1u);
}

TEST(AudioEngineUnavailable, ReportsTheBackendFailureEverywhere) {
    ClientAudioEngineOptions options;
    options.backend = ma_backend_wasapi;  // not on this OS
    ClientAudioEngine engine(options);
    const std::string reason = "audio context initialization failed: No backend";
    EXPECT_EQ(engine.describe_output(), "Audio output unavailable: " + reason);
    EXPECT_EQ(engine.last_error(), reason);
    AudioPlayRequest r;
    r.owner = "race";
    // Only the owner is filled in, yet the backend's reason is reported: availability is checked
    // before the file is looked at.
    EXPECT_EQ(engine.play(r), 0u);
    EXPECT_EQ(engine.last_error(), reason);
    // No sound can exist here, so the ownership error applies rather than the backend's.
    EXPECT_FALSE(engine.set_volume("race", 1, 0.5f));
    EXPECT_EQ(engine.last_error(), "sound handle is not owned by this resource");
    engine.set_listener_pose(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(engine.last_error(), "listener pose is invalid or audio is unavailable");
    EXPECT_FALSE(engine.has_listener_pose());
    EXPECT_EQ(engine.release_resource_sounds("race"), 0u);
    engine.update();
    engine.reset_listener_pose();
    std::vector<float> out(64);
    EXPECT_EQ(engine.render_null_output(out), 0u);
}

}  // namespace
}  // namespace Brask::Audio
