/*
 * Drives a VoiceEngine as its network, game and audio callers would and reads the result back from
 * its slots, counters and microphone ring. Properties, positions and received frames reach a slot
 * by player id, claiming one if needed, while on_voice_capture gathers samples in an accumulator
 * that feeds the ring. A session reset empties all of these, which several tests check by looking
 * again afterwards. Time comes from the fixture's clock, so age limits can be tested to the
 * millisecond. One test goes through VoiceChat instead, to check the byte offsets of the speaker
 * packet.
 */
#include "native/voice/voice_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "native/voice/voice_chat.h"
#include "native/voice/voice_test_support.h"

namespace Brask {
namespace {

class VoiceEngineTest : public ::testing::Test, public VoiceTestEngine {};

TEST_F(VoiceEngineTest, ClaimingMarkerZeroAndLocalIdGetNoSlot) {
  // A peer sending id 0xFFFFFFFF must not eat one slot per packet.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(engine->find_or_claim_slot(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(engine->find_or_claim_slot(0), nullptr);
  EXPECT_EQ(engine->find_or_claim_slot(kLocal), nullptr);
  // The slots must still read id 0 after 200 refused claims, more than the 128 slots the table
  // holds.
  for (const auto& slot : engine->slots) EXPECT_EQ(slot.player_id.load(), 0u);
  EXPECT_NE(engine->find_or_claim_slot(5), nullptr);
}

TEST_F(VoiceEngineTest, SameIdFindsItsSlotAndThe129thSpeakerGetsNone) {
  VoiceSpeakerSlot* first = engine->find_or_claim_slot(1);
  EXPECT_EQ(engine->find_or_claim_slot(1), first);
  // Ids 1 to 128 fill the table. The local id is refused a slot, so kLocal must lie outside this
  // range.
  for (std::uint32_t id = 2; id <= 128; ++id) ASSERT_NE(engine->find_or_claim_slot(id), nullptr) << id;
  EXPECT_EQ(engine->find_or_claim_slot(129), nullptr);
  // With the table full, a position and a voice frame for 129 must both be dropped, leaving
  // neither a slot nor a stream behind.
  engine->set_speaker_position(129, {1, 2, 3});
  receive(129, 1);
  EXPECT_EQ(engine->find_slot(129), nullptr);
  EXPECT_TRUE(streams.empty());
}

TEST_F(VoiceEngineTest, ClaimedSlotHasDefaultsAgainAfterANewSession) {
  // The fields are id, mode, flags, maximum distance and volume, all set away from their defaults
  // so that a value surviving the reset would show.
  engine->set_speaker_properties({7, 2, 3, 90.0f, 1.5f});
  VoiceSpeakerSlot* slot = engine->find_slot(7);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->mode.load(), 2);
  VoiceTicket ticket;
  ticket.player_id = kLocal;
  engine->reset_for_session("host", ticket);
  EXPECT_EQ(engine->find_slot(7), nullptr);
  slot = engine->find_or_claim_slot(7);
  EXPECT_EQ(slot->mode.load(), 1);
  EXPECT_EQ(slot->flags.load(), 1);
  EXPECT_FLOAT_EQ(slot->max_distance.load(), 1600.0f);
  EXPECT_FLOAT_EQ(slot->volume.load(), 1.0f);
  EXPECT_FALSE(slot->active.load());
  // A position at the frame's end means no frame is in play, so the mixer takes the next one from
  // the ring instead of playing what the previous owner left in current.
  EXPECT_EQ(slot->current_pos, kVoiceFrame);
}

// Lookups remember where an id was found; ids sharing that memory, and slots
// handed to other ids by a new session, must still find each id its own slot.
TEST_F(VoiceEngineTest, EachIdFindsItsOwnSlotWhateverWasFoundBefore) {
  VoiceSpeakerSlot* low = engine->find_or_claim_slot(1);
  VoiceSpeakerSlot* high = engine->find_or_claim_slot(257);  // the same low byte as 1
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  ASSERT_NE(low, high);
  EXPECT_EQ(engine->find_slot(1), low);
  EXPECT_EQ(engine->find_slot(257), high);
  // Asking for 1, 257 and 1 again would return the wrong slot if a remembered place were used
  // without comparing the id stored there.
  EXPECT_EQ(engine->find_slot(1), low);
  // 513 shares the low byte too but was never claimed, so a remembered slot must not be returned
  // for it.
  EXPECT_EQ(engine->find_slot(513), nullptr);

  VoiceTicket ticket;
  ticket.player_id = kLocal;
  engine->reset_for_session("host", ticket);
  EXPECT_EQ(engine->find_slot(1), nullptr);
  EXPECT_EQ(engine->find_slot(257), nullptr);
  // Claimed again in the other order: each slot now holds the other id.
  VoiceSpeakerSlot* high_again = engine->find_or_claim_slot(257);
  VoiceSpeakerSlot* low_again = engine->find_or_claim_slot(1);
  // Free slots are handed out in the same order after a reset, so 257 gets the slot that 1 had,
  // and the reverse. A place remembered from the old session would now name the other player.
  EXPECT_EQ(high_again, low);
  EXPECT_EQ(low_again, high);
  EXPECT_EQ(engine->find_slot(257), high_again);
  EXPECT_EQ(engine->find_slot(1), low_again);
  // A write by id must follow the new ownership as well: only the slot now held by 1 may receive
  // the position.
  engine->set_speaker_position(1, {4, 5, 6});
  EXPECT_TRUE(low_again->has_position.load());
  EXPECT_FALSE(high_again->has_position.load());
}

TEST_F(VoiceEngineTest, SpeakerPropertiesAreClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float max_distance, volume, want_max, want_volume;
  };
  // Distance is held to 50 to 50000 and volume to 0 to 2. Values that are not finite take the
  // lower bound, so an infinite distance becomes 50, not 50000.
  const Case cases[] = {
      {0.0f, 1.0f, 50.0f, 1.0f},       {50000.0f, 2.0f, 50000.0f, 2.0f}, {90000.0f, 3.0f, 50000.0f, 2.0f},
      {nan, nan, 50.0f, 0.0f},         {inf, -inf, 50.0f, 0.0f},         {700.0f, -1.0f, 700.0f, 0.0f},
  };
  // Each case uses its own id, so a value left by the case before cannot satisfy the next.
  std::uint32_t id = 10;
  for (const Case& c : cases) {
    engine->set_speaker_properties({id, 1, 1, c.max_distance, c.volume});
    VoiceSpeakerSlot* slot = engine->find_slot(id);
    ASSERT_NE(slot, nullptr);
    EXPECT_FLOAT_EQ(slot->max_distance.load(), c.want_max) << c.max_distance;
    EXPECT_FLOAT_EQ(slot->volume.load(), c.want_volume) << c.volume;
    EXPECT_TRUE(slot->active.load());
    ++id;
  }
}

TEST(VoiceChatSpeakerPacket, EachFieldIsReadFromItsOffset) {
  std::array<std::uint8_t, kVoiceSpeakerPacketSize> packet{'T', 'R', 'V', 'O', 35, 0, 56};
  // Bytes 7 to 10 are left out because the id is written there below. A field read from a wrong
  // offset would pick up 0xEE bytes and miss its expected value.
  std::fill(packet.begin() + 11, packet.end(), 0xEE);  // bytes the packet does not use stay filled
  // Copies raw bytes, since offsets such as 7 and 25 are not aligned for the types written there.
  const auto put = [&](std::size_t at, const void* value, std::size_t n) {
    std::memcpy(packet.data() + at, value, n);
  };
  // Four different bytes, so an id read one byte off or in the wrong order would not find the
  // slot.
  const std::uint32_t id = 0x01020309;
  const std::uint16_t flags = 0x0003;
  const float max_distance = 800.0f;
  const float volume = 0.5f;
  put(7, &id, 4);
  packet[23] = 2;
  packet[24] = 0;
  put(25, &flags, 2);
  put(31, &max_distance, 4);
  put(35, &volume, 4);
  VoiceChat chat;
  chat.set_speaker_properties(packet);
  VoiceSpeakerSlot* slot = chat.engine()->find_slot(id);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->mode.load(), 2);
  EXPECT_EQ(slot->flags.load(), 3);
  EXPECT_FLOAT_EQ(slot->max_distance.load(), 800.0f);
  EXPECT_FLOAT_EQ(slot->volume.load(), 0.5f);
  // Before a ticket names the local player no id is his: player 1's packet claims a slot too.
  const std::uint32_t first = 1;
  // Only the id changes; the flags stay 3, so bit 1 alone makes player 1 count as speaking though
  // no voice arrived.
  put(7, &first, 4);
  chat.set_speaker_properties(packet);
  EXPECT_TRUE(chat.is_speaking(first)) << "flags bit 1 shows him speaking";
}

TEST_F(VoiceEngineTest, ListenerPoseNormalisesAndWritesBackFallbacks) {
  std::array<float, 3> forward{0, 0, 0};
  std::array<float, 3> right{0, 3, 4};
  engine->set_listener_pose({1, 2, 3}, forward, right);
  // The vectors are passed by reference and corrected in place: a zero forward becomes +x, and (0,
  // 3, 4) of length 5 becomes (0, 0.6, 0.8).
  EXPECT_EQ(forward, (std::array<float, 3>{1, 0, 0}));
  EXPECT_FLOAT_EQ(right[1], 0.6f);
  EXPECT_FLOAT_EQ(right[2], 0.8f);
  std::array<float, 3> nan_forward{std::nanf(""), 0, 0};
  std::array<float, 3> zero_right{0, 0, 0};
  engine->set_listener_pose({0, 0, 0}, nan_forward, zero_right);
  EXPECT_EQ(zero_right, (std::array<float, 3>{0, 1, 0}));
  // The stored pose must hold the fallback as well, so the NaN given as forward never reaches its
  // readers.
  EXPECT_EQ(engine->listener_forward[0].load(), 1.0f);
}

TEST_F(VoiceEngineTest, SpeakerPositionStampsTimeAndActivates) {
  clock.set_ms(5000);
  engine->set_speaker_position(3, {10, 20, 30});
  VoiceSpeakerSlot* slot = engine->find_slot(3);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->has_position.load());
  EXPECT_TRUE(slot->active.load());
  // The stamp is the engine's own clock. The mixer ignores a position stamped 0 or older than 750
  // ms, so without it the speaker would play unplaced.
  EXPECT_EQ(slot->position_ms.load(), 5000u);
  EXPECT_EQ(slot->position[2].load(), 30.0f);
}

// Each sample is its index plus start, so a frame's first value tells where it was cut. Whole
// numbers of this size are exact in a float, which allows equality checks.
std::vector<float> ramp(std::size_t n, float start) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = start + static_cast<float>(i);
  return out;
}

TEST_F(VoiceEngineTest, CaptureCutsFramesOfNineHundredSixtyAcrossCallbacks) {
  engine->talking = true;
  const auto samples = ramp(1500, 0.0f);
  // 700 samples wait in the accumulator; the next callback adds 260 to complete the frame of 960
  // and leaves 800 - 260 = 540.
  on_voice_capture(*engine, samples.data(), 700);
  on_voice_capture(*engine, samples.data() + 700, 800);
  EXPECT_EQ(engine->counters.capture_callbacks.load(), 2u);
  EXPECT_EQ(engine->counters.capture_samples.load(), 1500u);
  EXPECT_EQ(engine->counters.capture_frames_queued.load(), 1u);
  float frame[kVoiceFrame];
  ASSERT_TRUE(engine->take_captured_frame(frame));
  EXPECT_EQ(frame[0], 0.0f);
  EXPECT_EQ(frame[959], 959.0f);
  EXPECT_FALSE(engine->take_captured_frame(frame));
  EXPECT_EQ(engine->accumulator_fill, 540u);
  VoiceTicket ticket;
  ticket.player_id = kLocal;
  // The 540 leftover samples must go too, or the next session's first frame would begin with old
  // audio.
  engine->reset_for_session("host", ticket);
  EXPECT_FALSE(engine->take_captured_frame(frame)) << "a new session sends nothing of the old microphone ring";
  EXPECT_EQ(engine->accumulator_fill, 0u);
}

TEST_F(VoiceEngineTest, BlockedCaptureDiscardsThePartialFrame) {
  struct Case {
    const char* what;
    bool running, connected, enabled, talking;
  };
  const Case cases[] = {
      {"not running", false, true, true, true},
      {"not connected", true, false, true, true},
      {"disabled", true, true, false, true},
      {"not talking", true, true, true, false},
  };
  const auto samples = ramp(960, 1.0f);
  for (const Case& c : cases) {
    engine->running = true;
    engine->connected = true;
    engine->enabled = true;
    engine->talking = true;
    on_voice_capture(*engine, samples.data(), 500);
    engine->running = c.running;
    engine->connected = c.connected;
    engine->enabled = c.enabled;
    engine->talking = c.talking;
    // One sample while a condition is off must throw away the 500 gathered before it. If they were
    // kept, the 500 that follow would make 1000 and queue a frame.
    on_voice_capture(*engine, samples.data(), 1);
    engine->running = engine->connected = engine->enabled = engine->talking = true;
    on_voice_capture(*engine, samples.data(), 500);
    EXPECT_EQ(engine->counters.capture_frames_queued.load(), 0u) << c.what;
    EXPECT_EQ(engine->accumulator_fill, 500u) << c.what;
    // Drops the 500 samples left over, which would otherwise complete a frame in the next case.
    engine->clear_accumulator();
  }
}

TEST_F(VoiceEngineTest, MicrophoneRingHoldsThirtyOneFramesThenDrops) {
  engine->talking = true;
  const auto samples = ramp(960 * 33, 0.0f);
  on_voice_capture(*engine, samples.data(), 960 * 33);
  EXPECT_EQ(engine->counters.capture_frames_queued.load(), 31u);
  // Frames that find the ring full are dropped and the queued ones kept: of 33 frames, 0 to 30
  // stay and the last two are lost.
  EXPECT_EQ(engine->counters.capture_frames_dropped.load(), 2u);
  float frame[kVoiceFrame];
  for (int i = 0; i < 31; ++i) {
    ASSERT_TRUE(engine->take_captured_frame(frame));
    EXPECT_EQ(frame[0], static_cast<float>(960 * i)) << "frames come out in order";
  }
  EXPECT_FALSE(engine->take_captured_frame(frame));
  // The emptied ring takes frames again, and discarding removes them without a read.
  on_voice_capture(*engine, samples.data(), 960 * 2);
  engine->discard_captured_frames();
  EXPECT_FALSE(engine->take_captured_frame(frame));
}

TEST_F(VoiceEngineTest, IsSpeakingRules) {
  clock.set_ms(10000);
  engine->set_speaker_properties({2, 1, 1, 1600, 1});
  EXPECT_FALSE(engine->is_speaking(2)) << "known but silent";
  receive(2, 1);
  EXPECT_TRUE(engine->is_speaking(2));
  clock.advance_ms(100);
  EXPECT_TRUE(engine->is_speaking(2)) << "100 ms after a frame";
  clock.advance_ms(1);
  EXPECT_FALSE(engine->is_speaking(2)) << "101 ms after a frame";
  // The last frame is already too old here, so the answer rests on the talk state alone.
  engine->find_slot(2)->talking = true;
  EXPECT_TRUE(engine->is_speaking(2)) << "talk state while connected";
  engine->connected = false;
  EXPECT_FALSE(engine->is_speaking(2)) << "talk state needs the connection";
  engine->set_speaker_properties({2, 0, 3, 1600, 1});
  EXPECT_TRUE(engine->is_speaking(2)) << "flags bit 1 always shows speaking, even in mode 0";
  engine->enabled = false;
  EXPECT_FALSE(engine->is_speaking(2)) << "disabled engine";
  engine->enabled = true;
  // Flags 2 is bit 1 without bit 0: the bit that shows speaking counts for nothing while bit 0 is
  // clear.
  engine->set_speaker_properties({2, 1, 2, 1600, 1});
  EXPECT_FALSE(engine->is_speaking(2)) << "flags bit 0 clear";
  EXPECT_FALSE(engine->is_speaking(0));
  EXPECT_FALSE(engine->is_speaking(0xFFFFFFFFu));
  EXPECT_FALSE(engine->is_speaking(99));
}

TEST_F(VoiceEngineTest, LastVoiceTimeInTheFutureIsNotSpeaking) {
  clock.set_ms(10000);
  receive(4, 1);
  // The last frame now lies 1000 ms ahead of the clock. Taken as a signed age, -1000 would pass
  // the 100 ms limit.
  clock.set_ms(9000);
  EXPECT_FALSE(engine->is_speaking(4));
}

}  // namespace
}  // namespace Brask
