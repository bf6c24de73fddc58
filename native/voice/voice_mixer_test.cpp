/*
 * Runs on_voice_playback on slots whose PCM rings are filled by hand and checks the interleaved
 * stereo it writes, left sample first. Each test sets up speakers, optionally places them, then
 * mixes, so neither a codec nor a network takes part. A centred speaker gets the square root of
 * 0.5 on each side, which is why tests wanting a gain of exactly 1 use a volume of the square root
 * of 2. Slots keep their read index and part-played frame between mixes, so tests that mix
 * repeatedly must reset, rewind or deactivate them, or count on the remainder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "native/voice/voice_test_support.h"

namespace Brask {
namespace {

// Low enough that one centred speaker at volume 2 reaches about 0.71 per side, so the limit to 1
// does not hide a wrong gain.
constexpr float kSample = 0.5f;

class VoiceMixerTest : public ::testing::Test, public VoiceTestEngine {
 protected:
  // Starts well above zero so that place() can subtract an age without wrapping, and no stamp
  // becomes 0, which the mixer reads as no position.
  VoiceMixerTest() { clock.set_ms(100000); }

  // A speaker with one queued frame of constant samples.
  VoiceSpeakerSlot& speaker(std::uint32_t id, std::uint8_t mode, std::uint16_t flags, float max_distance,
                            float volume) {
    engine->set_speaker_properties({id, mode, flags, max_distance, volume});
    VoiceSpeakerSlot& slot = *engine->find_slot(id);
    for (float& s : slot.pcm[0]) s = kSample;
    // Queues frame 0 only while pcm_read is 0. On a slot that has already taken that frame, read
    // and write are equal and nothing new is queued.
    slot.pcm_write = 1;
    return slot;
  }
  void place(std::uint32_t id, float x, float y, float z, std::uint64_t age_ms = 0) {
    engine->set_speaker_position(id, {x, y, z});
    // Overwrites the stamp that setting the position has just made, so this must come second. An
    // age of 751 puts the position just past the mixer's limit.
    engine->find_slot(id)->position_ms = clock.now_ms() - age_ms;
  }
  std::vector<float> mix(std::uint32_t frames = 480) {
    // Filled with 9, a value the mixer cannot produce, so any sample it failed to write would
    // show.
    std::vector<float> out(2 * frames, 9.0f);
    on_voice_playback(*engine, out.data(), frames);
    return out;
  }
};

TEST_F(VoiceMixerTest, GainAndPanByPlacement) {
  // With pan 0 each side gets sqrt((1 - 0) * 0.5), about 0.707, which keeps the summed power equal
  // to that of a speaker on one side only.
  const float centred = std::sqrt(0.5f);
  const float g100 = (1.0f - 20.0f / 1520.0f) * (1.0f - 20.0f / 1520.0f);  // distance 100 of 1600
  struct Case {
    const char* what;
    std::uint8_t mode;
    bool positioned;
    float x, y;
    std::uint64_t age_ms;
    float max_distance, volume;
    float want_left, want_right;  // gain per channel
  };
  // Full gain holds up to 80, then falls with the square of what is left of the span to the
  // maximum. At 840 of 1600 that is (840 - 80) / 1520 = 0.5, so the gain is 0.5 * 0.5 = 0.25.
  // Nothing inside the maximum goes below 0.08. No pose is set, so right is +y and a talker on the
  // x axis is centred.
  const Case cases[] = {
      {"distance 80 is full gain", 1, true, 80, 0, 0, 1600, 1, centred, centred},
      {"840 of 1600 is a quarter", 1, true, 840, 0, 0, 1600, 1, 0.25f * centred, 0.25f * centred},
      {"just inside max distance is 0.08", 1, true, 1599.9f, 0, 0, 1600, 1, 0.08f * centred, 0.08f * centred},
      {"100 to the right is right only", 1, true, 0, 100, 0, 1600, 1, 0.0f, g100},
      {"100 to the left is left only", 1, true, 0, -100, 0, 1600, 1, g100, 0.0f},
      {"ahead is centred times volume", 1, true, 50, 0, 0, 1600, 2, 2 * centred, 2 * centred},
      {"751 ms old position is full and centred", 1, true, 1500, 100, 751, 1600, 1, centred, centred},
      {"750 ms old position still counts", 1, true, 840, 0, 750, 1600, 1, 0.25f * centred, 0.25f * centred},
      {"no position is full and centred", 1, false, 0, 0, 0, 1600, 1, centred, centred},
      {"mode 2 ignores position", 2, true, 840, 0, 0, 1600, 1, centred, centred},
      {"mode 3 ignores position", 3, true, 0, 100, 0, 1600, 1, centred, centred},
      // At or beyond max distance a speaker must not be louder than one just inside.
      {"at max distance is silent", 1, true, 1600, 0, 0, 1600, 1, 0.0f, 0.0f},
      {"beyond max distance is silent", 1, true, 5000, 0, 0, 1600, 1, 0.0f, 0.0f},
  };
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    VoiceTicket ticket;
    ticket.player_id = kLocal;
    // Removes the speaker of the case before, whose half-played frame would add to this mix, and
    // frees his slot for the next.
    engine->reset_for_session("h", ticket);
    speaker(id, c.mode, 1, c.max_distance, c.volume);
    if (c.positioned) place(id, c.x, c.y, 0, c.age_ms);
    const auto out = mix();
    EXPECT_NEAR(out[0], kSample * c.want_left, 1e-4) << c.what;
    EXPECT_NEAR(out[1], kSample * c.want_right, 1e-4) << c.what;
    // Index 958 is the left side of sample 479, the last one: the gain must hold over the whole
    // callback.
    EXPECT_NEAR(out[958], kSample * c.want_left, 1e-4) << c.what;
    ++id;
  }
}

TEST_F(VoiceMixerTest, ListenerPoseMovesThePan) {
  speaker(1, 1, 1, 1600, 1);
  // Seen from the listener at (10, 0, 0) the talker is 10 along +y, at a right angle to right, so
  // the pan is 0.
  place(1, 10, 10, 0);
  std::array<float, 3> forward{0, 1, 0};
  std::array<float, 3> right{-1, 0, 0};  // facing +y, right is -x
  engine->set_listener_pose({10, 0, 0}, forward, right);
  const auto out = mix();
  EXPECT_NEAR(out[0], kSample * std::sqrt(0.5f), 1e-4) << "straight ahead";
  place(1, 0, 0, 0);
  // No new frame is queued here: pcm_write is again 1, which pcm_read already reached. The second
  // mix plays the other 480 samples of the first frame, kept in slot.current.
  speaker(1, 1, 1, 1600, 1);
  const auto out2 = mix();
  EXPECT_NEAR(out2[1], kSample, 1e-4) << "10 units along -x is to the right";
  EXPECT_NEAR(out2[0], 0.0f, 1e-4);
}

// A listener right that is no direction (not finite, or too short to scale)
// counts as +y, as with no pose: a talker ahead along +x stays centred. The
// stored pose is written directly: setting it normalises it first.
TEST_F(VoiceMixerTest, ListenerRightThatIsNoDirectionFallsBackToPlusY) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.005 squared is 0.000025, below the mixer's 0.0001 limit. If it were scaled to length 1
  // instead, the talker at x 80 would play on the right only.
  const std::array<float, 3> rights[] = {{nan, 0, 0}, {0.005f, 0, 0}, {0, 0, 0}};
  std::uint32_t id = 1;
  for (const std::array<float, 3>& right : rights) {
    speaker(id, 1, 1, 1600, 1);
    place(id, 80, 0, 0);
    for (int i = 0; i < 3; ++i) engine->listener_right[i] = right[i];
    const auto out = mix();
    // Half of this speaker's frame is still unplayed and would add to the next case's mix.
    engine->find_slot(id++)->active = false;
    EXPECT_NEAR(out[0], kSample * std::sqrt(0.5f), 1e-5) << "right x " << right[0];
    EXPECT_NEAR(out[1], kSample * std::sqrt(0.5f), 1e-5) << "right x " << right[0];
  }
}

TEST_F(VoiceMixerTest, SilentSpeakersLeaveTheirRingUnread) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    std::uint16_t flags;
    float volume;
    float x;
  };
  // Each row has a single reason for silence; everything else about the speaker would let him be
  // heard.
  const Case cases[] = {
      {"mode 0", 0, 1, 1, 0},
      {"flags bit 0 clear", 1, 2, 1, 0},
      {"volume 0", 1, 1, 0, 0},
      {"beyond max distance", 1, 1, 1, 2000},
  };
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    VoiceSpeakerSlot& slot = speaker(id, c.mode, c.flags, 1600, c.volume);
    place(id, c.x, 0, 0);
    const auto out = mix();
    EXPECT_EQ(out[0], 0.0f) << c.what;
    // The mixer skips such a speaker before touching his ring, so the queued frame is still there
    // afterwards.
    EXPECT_EQ(slot.pcm_read.load(), 0u) << c.what << ": ring consumed";
    slot.active = false;
    ++id;
  }
}

TEST_F(VoiceMixerTest, StoppedOrDisabledEngineIsSilentButCounts) {
  speaker(1, 2, 1, 1600, 1);
  engine->enabled = false;
  auto out = mix(100);
  EXPECT_EQ(out[0], 0.0f);
  engine->enabled = true;
  engine->running = false;
  out = mix(100);
  // The last float must be cleared as well, since the output buffer arrives full of 9s.
  EXPECT_EQ(out[199], 0.0f);
  EXPECT_EQ(engine->counters.playback_callbacks.load(), 2u);
  EXPECT_EQ(engine->counters.playback_samples.load(), 200u);
}

TEST_F(VoiceMixerTest, FramesSpanCallbacksAndAnEmptyRingGoesQuiet) {
  // This volume cancels the centre gain, sqrt(2) * sqrt(0.5) = 1, so the output equals the ring's
  // samples.
  VoiceSpeakerSlot& slot = speaker(1, 2, 1, 1600, std::sqrt(2.0f));
  for (float& s : slot.pcm[1]) s = 0.25f;
  slot.pcm_write = 2;
  auto out = mix(700);
  EXPECT_NEAR(out[2 * 699], kSample, 1e-5);
  // The first callback used 700 of 960 samples, so 260 remain. This one plays them and 440 of the
  // second frame, which leaves 520 for the third.
  out = mix(700);
  EXPECT_NEAR(out[0], kSample, 1e-5) << "rest of the first frame";
  EXPECT_NEAR(out[2 * 260], 0.25f, 1e-5) << "then the second";
  out = mix(700);
  EXPECT_NEAR(out[2 * 519], 0.25f, 1e-5);
  EXPECT_EQ(out[2 * 520], 0.0f) << "nothing queued after 1920 samples";
}

// Ring frame f holds the constant (f + 1) / 16, so each output sample says
// which frame it came from; gains are 1 on both sides.
TEST_F(VoiceMixerTest, WholeAndPartFramesPlayInOrderAcrossOddCallbackSizes) {
  VoiceSpeakerSlot& slot = speaker(1, 2, 1, 1600, std::sqrt(2.0f));
  for (std::size_t f = 0; f < kPcmRingFrames; ++f) {
    for (float& s : slot.pcm[f]) s = float(f + 1) / 16.0f;
  }
  slot.pcm_write = 6;
  // Turns a left sample back into its frame number; rounding absorbs the tiny error of the gain
  // product.
  auto frame_at = [](const std::vector<float>& out, std::size_t i) { return int(std::lround(out[2 * i] * 16.0f)); };
  struct Step {
    std::uint32_t frames;
    std::vector<std::pair<std::size_t, int>> want;  // sample index, frame number (0 silent)
    std::uint32_t read_after;
  };
  // A frame that fits into the rest of the callback is mixed straight from the ring, otherwise it
  // goes through slot.current. The 2001 samples take 957 left of frame 2, all of frame 3 directly,
  // then 84 of frame 4. The last step ends with 1999 - 835 - 960 = 204 silent samples.
  const Step steps[] = {
      {963, {{0, 1}, {959, 1}, {960, 2}, {962, 2}}, 2},
      {2001, {{0, 2}, {956, 2}, {957, 3}, {1916, 3}, {1917, 4}, {2000, 4}}, 4},
      {1001, {{0, 4}, {875, 4}, {876, 5}, {1000, 5}}, 5},
      {1999, {{0, 5}, {834, 5}, {835, 6}, {1794, 6}, {1795, 0}, {1998, 0}}, 6},
  };
  for (const Step& step : steps) {
    const auto out = mix(step.frames);
    for (const auto& [index, frame] : step.want) {
      EXPECT_EQ(frame_at(out, index), frame) << step.frames << "-sample callback, sample " << index;
      EXPECT_EQ(out[2 * index], out[2 * index + 1]) << "both sides, sample " << index;
    }
    // pcm_read moves on when a frame is begun, not when it is finished, so after 963 samples it is
    // already 2.
    EXPECT_EQ(slot.pcm_read.load(), step.read_after) << step.frames << "-sample callback";
  }
}

// What the limit makes of samples beyond it, in both the four-wide part of a
// callback and its tail: NaN plays as 1, infinities and overshoots as the
// nearer bound, anything within as it is.
TEST_F(VoiceMixerTest, OutOfRangeAndNotANumberSamplesAreLimited) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float sample, want;
  } cases[] = {{nan, 1.0f}, {inf, 1.0f}, {-inf, -1.0f}, {-3.0f, -1.0f}, {3.0f, 1.0f}, {0.25f, 0.25f}, {-0.5f, -0.5f}};
  constexpr std::uint32_t kCases = std::size(cases);
  VoiceSpeakerSlot& slot = speaker(1, 2, 1, 1600, 1);
  // Seven samples make 14 floats: with SSE2 the limiter handles 12 in fours and the last two,
  // sample 6, one by one. Rotating puts each case in that tail once.
  for (std::uint32_t rotate = 0; rotate < kCases; ++rotate) {
    for (std::size_t s = 0; s < kVoiceFrame; ++s) slot.pcm[0][s] = cases[(s + rotate) % kCases].sample;
    slot.pcm_read = 0;
    slot.pcm_write = 1;
    // Marks the copied frame as used up. Otherwise the next round would go on playing its
    // remaining 953 samples and ignore the refilled ring.
    slot.current_pos = kVoiceFrame;
    const auto out = mix(kCases);  // a part of a frame: an odd count, four-wide and tail
    for (std::uint32_t i = 0; i < kCases; ++i) {
      const float want = cases[(i + rotate) % kCases].want;
      // Values within the limit still carry the centre gain, so 0.25 comes out near 0.177. The
      // others stay beyond 1 after scaling, 3 giving 2.12, and end exactly at the bound.
      const float scale = std::fabs(want) < 1.0f ? std::sqrt(0.5f) : 1.0f;
      EXPECT_NEAR(out[2 * i], want * scale, 1e-6) << "sample " << cases[(i + rotate) % kCases].sample;
      EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "sample " << cases[(i + rotate) % kCases].sample;
    }
  }
}

TEST_F(VoiceMixerTest, OutputIsLimitedToPlusMinusOne) {
  // Five speakers at 0.5 * 2 * 0.707 each sum to about 3.5 per side, so the limit must act on the
  // sum.
  for (std::uint32_t id = 1; id <= 5; ++id) speaker(id, 2, 1, 1600, 2);
  const auto out = mix(10);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
}

}  // namespace
}  // namespace Brask
