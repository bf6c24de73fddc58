/*
 * Checks the byte layout of the voice messages by encoding a message, looking at fixed offsets in
 * the result and decoding it again. The messages share a seven-byte header: four letters, a
 * two-byte version with the low byte first, and a type byte at offset 6. Where a refusal is
 * tested, a valid packet is usually built by the encoder and then spoiled, so the decoder's empty
 * answer can be tied to the bytes that changed. The tests share no state and can run in any order.
 */
#include "native/voice/voice_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace Brask {
namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(VoiceWire, HelloIsFiftyOneBytesInWireOrder) {
  VoiceHello hello;
  hello.player_id = 0x01020304;
  hello.session_id = 0x1122334455667788ull;
  for (std::size_t i = 0; i < 32; ++i) hello.token[i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto bytes = encode_voice_hello(hello);
  ASSERT_EQ(bytes.size(), 51u);
  // Four letters, 2 bytes of version, 1 of type, 4 of player id and 8 of session id put the token
  // at offset 19, and 19 + 32 gives the 51 bytes. Numbers go low byte first, so 0x01020304 starts
  // with 0x04.
  const auto head = bytes_of({'Z', 'O', 'V', 'A', 2, 0, 1, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                              0x22, 0x11, 0xA0});
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20), head);
  EXPECT_EQ(bytes[50], 0xA0 + 31);
  auto back = decode_voice_hello(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->player_id, hello.player_id);
  EXPECT_EQ(back->session_id, hello.session_id);
  EXPECT_EQ(back->token, hello.token);
}

TEST(VoiceWire, AuthResultReadsResultAndIntervalOnlyAtExactLength) {
  auto bytes = encode_voice_auth_result({0, 1500});
  ASSERT_EQ(bytes.size(), 23u);
  EXPECT_EQ(bytes[19], 0);
  // 1500 is 0x05DC, so offset 21 holds 0xDC and offset 22 holds 0x05.
  EXPECT_EQ(bytes[21], 1500 & 0xFF);
  EXPECT_EQ(bytes[22], 1500 >> 8);
  bytes[10] = 0x55;  // bytes the client does not read
  bytes[20] = 0x66;
  auto answer = decode_voice_auth_result(bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, 0);
  EXPECT_EQ(answer->keep_alive_ms, 1500);
  const std::vector<std::uint8_t> short_one(bytes.begin(), bytes.end() - 1);
  auto long_one = bytes;
  long_one.push_back(0);
  EXPECT_FALSE(decode_voice_auth_result(short_one));
  EXPECT_FALSE(decode_voice_auth_result(long_one));
}

TEST(VoiceWire, FrameRoundTripsWithItsPayload) {
  const std::vector<std::uint8_t> payload = {9, 8, 7};
  VoiceFrame frame{77, 5, 123456, 960, kVoiceFrameFlagFec, payload};
  auto bytes = encode_voice_frame(frame);
  ASSERT_TRUE(bytes);
  // 25 bytes of header and 3 of payload; the flags are at offset 23, the last header byte but one.
  ASSERT_EQ(bytes->size(), 28u);
  EXPECT_EQ((*bytes)[23], 2);
  EXPECT_EQ((*bytes)[24], 0);
  auto back = decode_voice_frame(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->speaker_id, 77u);
  EXPECT_EQ(back->sequence, 5u);
  EXPECT_EQ(back->sent_time_ms, 123456u);
  EXPECT_EQ(back->flags, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(back->payload.begin(), back->payload.end()), payload);
}

TEST(VoiceWire, FrameEncoderRefusesEmptyAndOversizedPayloads) {
  std::vector<std::uint8_t> big(513, 1);
  EXPECT_FALSE(encode_voice_frame(VoiceFrame{1, 1, 0, 960, 2, {}}));
  EXPECT_FALSE(encode_voice_frame(VoiceFrame{1, 1, 0, 960, 2, big}));
  // 512 bytes is the largest payload taken, and 25 + 512 makes the 537 below.
  big.pop_back();
  auto max = encode_voice_frame(VoiceFrame{1, 1, 0, 960, 2, big});
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 537u);
  EXPECT_TRUE(decode_voice_frame(*max));
}

// Hostile frames: each row breaks one rule of a valid frame.
TEST(VoiceWire, MalformedFramesAreDropped) {
  const std::vector<std::uint8_t> payload(10, 3);
  const auto good = *encode_voice_frame(VoiceFrame{5, 1, 0, 960, 2, payload});
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // The offsets are those of the frame header: samples at 19, payload length at 21, flags at 23.
  // Two-byte fields are low byte first, so 960 (0x03C0) becomes 480 (0x01E0) only when offset 20
  // is changed too.
  const Case cases[] = {
      {"wrong magic", 0, 'X'},          {"version 3", 4, 3},           {"unknown type 6", 6, 6},
      {"samples 480", 19, 0xE0},        {"length 11 for 10", 21, 11},  {"length 0", 21, 0},
      {"flags 4", 23, 4},               {"flags 255", 23, 255},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    bytes[c.offset] = c.value;
    if (c.offset == 19) bytes[20] = 0x01;  // 480 little-endian
    EXPECT_FALSE(decode_voice_frame(bytes)) << c.what;
  }
  auto truncated = good;
  truncated.pop_back();
  EXPECT_FALSE(decode_voice_frame(truncated)) << "truncated payload";
  auto padded = good;
  padded.push_back(0);
  EXPECT_FALSE(decode_voice_frame(padded)) << "trailing byte";
  EXPECT_FALSE(decode_voice_frame(std::span(good).first(24))) << "shorter than the header";
  auto flags3 = good;
  flags3[23] = 3;
  EXPECT_TRUE(decode_voice_frame(flags3)) << "flags 3 is still valid";
  std::vector<std::uint8_t> oversized(769, 0);
  std::copy(good.begin(), good.begin() + 25, oversized.begin());
  EXPECT_FALSE(decode_voice_frame(oversized));
}

TEST(VoiceWire, SpeakerStateCountsAnyNonZeroAsTalking) {
  auto bytes = encode_voice_speaker_state({42, 9, true});
  ASSERT_EQ(bytes.size(), 19u);
  // Talking is read from offset 15 as zero or not zero, so 7 counts the same as the 1 an encoder
  // writes.
  bytes[15] = 7;
  auto state = decode_voice_speaker_state(bytes);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->player_id, 42u);
  EXPECT_TRUE(state->talking);
  bytes.push_back(0);
  EXPECT_FALSE(decode_voice_speaker_state(bytes));
}

TEST(VoiceWire, TalkStateAndKeepAliveLayouts) {
  const auto talk = encode_voice_talk_state({7, 1, true});
  EXPECT_EQ(talk, bytes_of({'Z', 'O', 'V', 'A', 2, 0, 7, 7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_TRUE(decode_voice_talk_state(talk)->talking);
  const auto keep = encode_voice_keep_alive({0x0102030405060708ull});
  ASSERT_EQ(keep.size(), 23u);
  EXPECT_EQ(keep[7], 0x08);
  // The time is written twice, at offsets 7 and 15, and the decoder refuses a packet whose two
  // copies differ.
  EXPECT_EQ(keep[15], 0x08);
  EXPECT_EQ(decode_voice_keep_alive(keep)->time_ms, 0x0102030405060708ull);
  auto mismatched = keep;
  mismatched[15] = 0;
  EXPECT_FALSE(decode_voice_keep_alive(mismatched));
}

TEST(VoiceWire, HeaderChecksComeFirst) {
  // Six bytes end just before the type byte, so there is no type to give.
  EXPECT_FALSE(voice_message_type(bytes_of({'Z', 'O', 'V', 'A', 2, 0})));
  EXPECT_EQ(voice_message_type(bytes_of({'Z', 'O', 'V', 'A', 2, 0, 4})), VoiceMessageType::SpeakerState);
  // A 1 in the high version byte makes the version 258, which shows that both bytes are compared.
  EXPECT_FALSE(voice_message_type(bytes_of({'Z', 'O', 'V', 'A', 2, 1, 4})));
  EXPECT_FALSE(voice_message_type(bytes_of({'Z', 'O', 'V', 'A', 2, 0, 0})));
  EXPECT_FALSE(decode_voice_auth_result(encode_voice_speaker_state({1, 1, true})));
}

}  // namespace
}  // namespace Brask
