/*
 * Drives the per-speaker streams through the fixture: receive() hands in a numbered frame, the
 * manual clock moves time, and drain() runs the playout pass. A recording decoder stands behind
 * each stream, so the tests read from its log what was decoded normally, rebuilt from FEC or
 * concealed, and in what order. Time stands still unless a test advances it, which lets the waits
 * be checked to the millisecond.
 */
#include "native/voice/jitter_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "native/voice/voice_test_support.h"

namespace Brask {
namespace {

class JitterBufferTest : public ::testing::Test, public VoiceTestEngine {
 protected:
  static constexpr std::uint32_t kSpeaker = 42;

  std::vector<RecordedDecode>& decodes() { return decoders.log.decodes; }
  // at() throws when the speaker has no stream, so call this only after a frame of his was
  // accepted.
  SpeakerStream& stream() { return streams.at(kSpeaker); }
  std::uint32_t queued_frames() {
    VoiceSpeakerSlot* slot = engine->find_slot(kSpeaker);
    // The ring size is added before subtracting so the difference stays positive once the write
    // index has wrapped: in a ring of 8, write 1 and read 6 give (1 + 8 - 6) % 8 = 3.
    return (slot->pcm_write.load() + kPcmRingFrames - slot->pcm_read.load()) % kPcmRingFrames;
  }
};

// Keeps the log's order, so comparing the result with a list checks the playout order as well as
// the content.
std::vector<std::uint32_t> tags_of(const std::vector<RecordedDecode>& list, RecordedDecode::Kind kind) {
  std::vector<std::uint32_t> out;
  for (const auto& d : list) {
    if (d.kind == kind) out.push_back(d.tag);
  }
  return out;
}

// Three packets are enough to start, so the frames play only 4 ms after the first arrived. The
// total of 3 proves that nothing was rebuilt or concealed on the way.
TEST_F(JitterBufferTest, OutOfOrderFramesPlayInOrder) {
  receive(kSpeaker, 5);
  clock.advance_ms(2);
  receive(kSpeaker, 7);
  clock.advance_ms(2);
  receive(kSpeaker, 6);
  drain();
  EXPECT_EQ(tags_of(decodes(), RecordedDecode::Normal), (std::vector<std::uint32_t>{5, 6, 7}));
  EXPECT_EQ(decodes().size(), 3u);
  EXPECT_EQ(engine->counters.decoded_frames.load(), 3u);
  EXPECT_EQ(queued_frames(), 3u);
}

// The clock does not move after 7 to 10 arrive, so the four buffered packets alone end the wait
// for 6. Packet 7 is decoded twice, first for its FEC data and then as itself.
TEST_F(JitterBufferTest, LostFrameIsRebuiltAtOnceFromTheNextFramesFecWithFourBuffered) {
  receive(kSpeaker, 5);
  clock.advance_ms(80);
  drain();  // 5 plays after 70 ms alone
  ASSERT_EQ(decodes().size(), 1u);
  for (std::uint32_t s = 7; s <= 10; ++s) receive(kSpeaker, s);
  drain();
  ASSERT_GE(decodes().size(), 2u);
  EXPECT_EQ(decodes()[1].kind, RecordedDecode::Fec);
  EXPECT_EQ(decodes()[1].tag, 7u) << "frame 6 rebuilt from frame 7's FEC data";
  EXPECT_EQ(decodes()[2].kind, RecordedDecode::Normal);
  EXPECT_EQ(decodes()[2].tag, 7u);
}

// The wait runs from the arrival of 7, not from the last playout. At 70 ms one pass decodes both
// the rebuilt 6 and the real 7, taking the count from 1 to 3.
TEST_F(JitterBufferTest, LostFrameWithOnlyTheNextBufferedWaitsSeventyMs) {
  receive(kSpeaker, 5);
  clock.advance_ms(80);
  drain();
  receive(kSpeaker, 7);
  clock.advance_ms(69);
  drain();
  EXPECT_EQ(decodes().size(), 1u) << "waits for 6 while 7 is younger than 70 ms";
  clock.advance_ms(1);
  drain();
  ASSERT_EQ(decodes().size(), 3u);
  EXPECT_EQ(decodes()[1].kind, RecordedDecode::Fec);
  EXPECT_EQ(decodes()[2].tag, 7u);
}

// Same arrivals as in the FEC test, except that the third argument of 0 leaves nothing to rebuild
// frame 6 from.
TEST_F(JitterBufferTest, LostFrameWithoutFecIsConcealed) {
  receive(kSpeaker, 5);
  clock.advance_ms(80);
  drain();
  for (std::uint32_t s = 7; s <= 10; ++s) receive(kSpeaker, s, 0);
  drain();
  EXPECT_EQ(decodes()[1].kind, RecordedDecode::Concealed);
}

// Nothing is drained, so 100 stays the expected frame: 164 is exactly 64 ahead and is kept. The
// reset at 230 throws away both buffered packets, keeps the new one and makes the stream wait for
// its start again.
TEST_F(JitterBufferTest, JumpOfSixtyFourIsBufferedAndSixtyFiveResets) {
  receive(kSpeaker, 100);
  receive(kSpeaker, 164);
  EXPECT_EQ(stream().packets.size(), 2u);
  EXPECT_EQ(decoders.log.resets, 0);
  receive(kSpeaker, 230);  // 130 ahead of expected 100
  EXPECT_EQ(stream().packets.size(), 1u);
  EXPECT_EQ(stream().expected, 230u);
  EXPECT_FALSE(stream().playing);
  EXPECT_EQ(decoders.log.resets, 1);
}

TEST_F(JitterBufferTest, SixtyFiveAheadOfExpectedResets) {
  receive(kSpeaker, 100);
  receive(kSpeaker, 165);
  EXPECT_EQ(decoders.log.resets, 1);
  EXPECT_EQ(stream().expected, 165u);
}

// The first frame received fixes the expected sequence, so even before playout starts an earlier
// frame is refused.
TEST_F(JitterBufferTest, LateFramesWithinSixtyFourAreDropped) {
  receive(kSpeaker, 100);
  receive(kSpeaker, 99);
  receive(kSpeaker, 36);  // 64 behind
  EXPECT_EQ(stream().packets.size(), 1u);
  EXPECT_EQ(stream().expected, 100u);
  EXPECT_EQ(decoders.log.resets, 0);
}

TEST_F(JitterBufferTest, SpeakerWhoReconnectsIsHeardAtOnce) {
  // A new voice connection counts his frames from 1 again.
  for (std::uint32_t s = 500; s < 505; ++s) receive(kSpeaker, s);
  // One pass decodes 500 to 503 and leaves 504 buffered and expected. Frame 1 is then 503 behind,
  // far beyond 64, so the reset discards 504 too.
  drain();
  receive(kSpeaker, 1);
  receive(kSpeaker, 2);
  receive(kSpeaker, 3);
  EXPECT_EQ(decoders.log.resets, 1);
  EXPECT_EQ(stream().expected, 1u);
  drain();
  const auto normal = tags_of(decodes(), RecordedDecode::Normal);
  // Only the tail is compared because the frames of the old connection come first in the log.
  EXPECT_EQ(std::vector<std::uint32_t>(normal.end() - 3, normal.end()), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(JitterBufferTest, DuplicateIsIgnored) {
  receive(kSpeaker, 8);
  receive(kSpeaker, 9);
  receive(kSpeaker, 9);
  EXPECT_EQ(stream().packets.size(), 2u);
}

// Frames 10 to 26 make 17 packets. The one given up is 10, the next due to play, so the newest
// audio survives.
TEST_F(JitterBufferTest, SeventeenthPacketEvictsTheLowest) {
  for (std::uint32_t s = 10; s < 27; ++s) receive(kSpeaker, s);
  ASSERT_EQ(stream().packets.size(), 16u);
  EXPECT_EQ(stream().packets.begin()->first, 11u);
}

TEST_F(JitterBufferTest, PlayoutStartsWithThreePacketsOrAfterSeventyMs) {
  receive(kSpeaker, 1);
  drain();
  clock.advance_ms(69);
  drain();
  EXPECT_TRUE(decodes().empty());
  clock.advance_ms(1);
  drain();
  EXPECT_EQ(decodes().size(), 1u) << "a single first frame plays 70 ms after it arrived";

  // A second speaker starts with a fresh stream, but all decoders share one log, so the counts go
  // on from 1.
  receive(77, 1);
  receive(77, 2);
  receive(77, 3);
  drain();
  EXPECT_EQ(decodes().size(), 4u) << "three quick frames play at once";
  receive(77, 4);
  drain();
  EXPECT_EQ(decodes().size(), 5u) << "once playing, a lone next frame plays at once";
}

TEST_F(JitterBufferTest, AtMostFourDecodesPerPassAndFullRingLosesFrames) {
  for (std::uint32_t s = 1; s <= 16; ++s) receive(kSpeaker, s);
  drain();
  EXPECT_EQ(decodes().size(), 4u);
  drain();
  EXPECT_EQ(decodes().size(), 8u);
  // Nothing reads the ring here, so the eighth decoded frame finds no room and is lost: 8 decodes,
  // but only 7 counted as decoded frames.
  EXPECT_EQ(queued_frames(), 7u) << "the PCM ring holds seven";
  EXPECT_EQ(engine->counters.decoded_frames.load(), 7u);
}

// The limit is exclusive: at exactly 30000 ms the stream stays, and at 30001 ms it goes.
TEST_F(JitterBufferTest, IdleStreamIsDroppedAfterThirtySeconds) {
  receive(kSpeaker, 1);
  clock.advance_ms(100);
  drain();
  clock.advance_ms(29900);  // 30000 ms since the packet
  drain();
  EXPECT_EQ(streams.size(), 1u);
  clock.advance_ms(1);
  drain();
  EXPECT_TRUE(streams.empty());
}

// A failed decoder creation leaves no half-made stream behind, so the speaker's next frame simply
// tries again.
TEST_F(JitterBufferTest, StreamWithoutSlotIsDroppedAndDecoderFailureLosesOnlyTheFrame) {
  decoders.log.fail_create = true;
  receive(kSpeaker, 1);
  EXPECT_TRUE(streams.empty());
  decoders.log.fail_create = false;
  receive(kSpeaker, 2);
  EXPECT_EQ(streams.size(), 1u);
  VoiceTicket ticket;
  ticket.player_id = kLocal;
  engine->reset_for_session("h", ticket);
  drain();
  EXPECT_TRUE(streams.empty());
}

// Id 0 and the local player are turned away before the counter, while 0xFFFFFFFF is counted but
// opens no stream.
TEST_F(JitterBufferTest, FramesOfIdZeroAndTheLocalPlayerAreNotCounted) {
  receive(0, 1);
  receive(kLocal, 1);
  receive(0xFFFFFFFFu, 1);
  EXPECT_TRUE(streams.empty());
  EXPECT_EQ(engine->counters.received_audio_packets.load(), 1u) << "only the claiming marker is counted";
}

}  // namespace
}  // namespace Brask
