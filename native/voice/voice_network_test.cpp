// The network thread against the voice server double on loopback, in real
// time; every wait is bounded by a deadline.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "native/voice/voice_chat.h"
#include "platform/miniaudio/ma_test_backend.h"
#include "testing/peers/voice_server/voice_server.h"

namespace Brask {
namespace {

using namespace std::chrono_literals;
using Testing::VoiceServerMessage;
using Messages = std::vector<VoiceServerMessage>;

constexpr std::uint32_t kLocal = 31;
constexpr std::uint64_t kSession = 0x5566778899AABBCCull;

std::array<std::uint8_t, 32> token_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> t{};
  for (std::size_t i = 0; i < 32; ++i) t[i] = static_cast<std::uint8_t>(seed + i);
  return t;
}

std::array<std::uint8_t, kVoiceTicketSize> ticket_bytes(std::uint16_t port, std::array<std::uint8_t, 32> token,
                                                        std::uint32_t player = kLocal) {
  std::array<std::uint8_t, kVoiceTicketSize> t{};
  t[6] = 55;
  for (int i = 0; i < 4; ++i) t[7 + i] = std::uint8_t(player >> (8 * i));
  for (int i = 0; i < 8; ++i) t[11 + i] = std::uint8_t(kSession >> (8 * i));
  t[27] = std::uint8_t(port);
  t[28] = std::uint8_t(port >> 8);
  t[29] = 1;
  std::copy(token.begin(), token.end(), t.begin() + 31);
  return t;
}

std::vector<VoiceTalkState> talk_states(const Messages& m) {
  std::vector<VoiceTalkState> out;
  for (const auto& msg : m) {
    if (auto s = decode_voice_talk_state(msg.bytes)) out.push_back(*s);
  }
  return out;
}

std::size_t count_type(const Messages& m, VoiceMessageType type) {
  std::size_t n = 0;
  for (const auto& msg : m) n += voice_message_type(msg.bytes) == type;
  return n;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds deadline = 3000ms) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

class VoiceNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::VoiceServerConfig config;
    config.session_id = kSession;
    config.token = token_of(7);
    config.keep_alive_ms = keep_alive_ms_;
    server_ = std::make_unique<Testing::VoiceServerDouble>(config);
    ASSERT_TRUE(server_->start());
    devices_.add_device(ma_device_type_playback, "Speakers");
    devices_.add_device(ma_device_type_capture, "Mic");
    chat_.engine()->set_device_backend({ma_backend_custom, &devices_});
  }
  void TearDown() override {
    chat_.stop();
    server_->stop();
  }
  // Waits for acceptance and the session's first talk state.
  bool start_accepted() {
    const std::size_t before = talk_states(server_->received()).size();
    if (!chat_.start("127.0.0.1", ticket_bytes(server_->port(), token_of(7)))) return false;
    return eventually([&] { return chat_.engine()->connected.load(); }) &&
           server_->wait_for([&](const Messages& m) { return talk_states(m).size() > before; }, 3000ms);
  }
  static std::vector<float> sine_samples(int frames) {
    std::vector<float> samples(std::size_t(frames) * kVoiceFrame);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * double(i) / 48000.0));
    }
    return samples;
  }
  void capture_sine(int frames) {
    const std::vector<float> samples = sine_samples(frames);
    on_voice_capture(*chat_.engine(), samples.data(), static_cast<std::uint32_t>(samples.size()));
  }

  std::uint16_t keep_alive_ms_ = 1000;
  ma_test_backend devices_;
  std::unique_ptr<Testing::VoiceServerDouble> server_;
  VoiceChat chat_;
};

TEST_F(VoiceNetworkTest, HelloIsAcceptedAndTheFirstTalkStateHasSequenceOne) {
  ASSERT_TRUE(start_accepted());
  const Messages m = server_->received();
  ASSERT_GE(m.size(), 2u);
  auto hello = decode_voice_hello(m[0].bytes);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->player_id, kLocal);
  EXPECT_EQ(hello->session_id, kSession);
  EXPECT_EQ(m[0].channel, 0);
  EXPECT_TRUE(m[0].reliable);
  const auto states = talk_states(m);
  EXPECT_EQ(states[0].sequence, 1u);
  EXPECT_FALSE(states[0].talking) << "sent even when not talking";
  VoiceStatus status;
  chat_.status(status);
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.authRequests, 1u);
  EXPECT_EQ(status.authAccepted, 1u);
  EXPECT_EQ(status.lastAuthResult, 0u);
}

TEST_F(VoiceNetworkTest, WrongTokenIsRejectedAndStaysUnconnected) {
  ASSERT_TRUE(chat_.start("127.0.0.1", ticket_bytes(server_->port(), token_of(8))));
  ASSERT_TRUE(eventually([&] { return chat_.engine()->counters.auth_rejected.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(chat_.engine()->connected.load());
  EXPECT_TRUE(chat_.is_running()) << "the link stays open";
  EXPECT_EQ(chat_.engine()->last_auth_result.load(), 1u);
  EXPECT_TRUE(talk_states(server_->received()).empty());
}

TEST_F(VoiceNetworkTest, TalkingSendsOneTalkStateThenDecodableFrames) {
  ASSERT_TRUE(start_accepted());
  VoiceEngine& engine = *chat_.engine();
  engine.capture_running = true;
  chat_.set_talking(true);
  ASSERT_TRUE(server_->wait_for([](const Messages& m) { return talk_states(m).size() == 2; }, 3000ms));
  capture_sine(6);
  ASSERT_TRUE(server_->wait_for([](const Messages& m) { return count_type(m, VoiceMessageType::Frame) >= 6; },
                                3000ms));
  const Messages m = server_->received();
  const auto states = talk_states(m);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].sequence, 2u);
  EXPECT_TRUE(states[1].talking);
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  // The same sine through an encoder set as voice is sent: VOIP, 24 kbit/s,
  // complexity 5, voice signal, FEC for 8 % loss, DTX. Any other setting
  // changes the bytes.
  OpusEncoder* reference = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_NE(reference, nullptr);
  opus_encoder_ctl(reference, OPUS_SET_BITRATE(24000));
  opus_encoder_ctl(reference, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(reference, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(reference, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(reference, OPUS_SET_PACKET_LOSS_PERC(8));
  opus_encoder_ctl(reference, OPUS_SET_DTX(1));
  const std::vector<float> sine = sine_samples(6);
  std::uint32_t expected = 1;
  float pcm[960];
  for (const auto& msg : m) {
    if (decode_voice_talk_state(msg.bytes)) {
      EXPECT_EQ(msg.channel, 0);
      EXPECT_TRUE(msg.reliable) << "a lost talk state would leave peers' speaking marks wrong";
    }
    auto frame = decode_voice_frame(msg.bytes);
    if (!frame) continue;
    EXPECT_EQ(msg.channel, 1);
    EXPECT_FALSE(msg.reliable);
    EXPECT_EQ(frame->speaker_id, kLocal);
    EXPECT_EQ(frame->sequence, expected++);
    EXPECT_EQ(frame->flags, kVoiceFrameFlagFec);
    EXPECT_EQ(opus_decode_float(decoder, frame->payload.data(), int(frame->payload.size()), pcm, 960, 0), 960);
    if (frame->sequence > 6) continue;
    std::uint8_t bytes[512];
    const int n = opus_encode_float(reference, sine.data() + std::size_t(frame->sequence - 1) * kVoiceFrame,
                                    int(kVoiceFrame), bytes, int(sizeof bytes));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->payload.begin(), frame->payload.end()),
              std::vector<std::uint8_t>(bytes, bytes + n))
        << "frame " << frame->sequence;
  }
  opus_encoder_destroy(reference);
  opus_decoder_destroy(decoder);
  EXPECT_EQ(engine.counters.sent_frames.load(), 6u);
  EXPECT_EQ(engine.counters.encoded_frames.load(), 6u);
}

TEST_F(VoiceNetworkTest, FramesQueuedWhileSilentAreDiscarded) {
  ASSERT_TRUE(start_accepted());
  VoiceEngine& engine = *chat_.engine();
  engine.capture_running = true;
  chat_.set_talking(true);  // lets the capture callback queue frames
  engine.talking.store(true);
  engine.enabled.store(false);  // but the network thread does not transmit
  capture_sine(5);
  EXPECT_TRUE(eventually([&] { return engine.mic_read.load() == engine.mic_write.load(); }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count_type(server_->received(), VoiceMessageType::Frame), 0u);
  EXPECT_EQ(engine.counters.encoded_frames.load(), 0u);
}

class VoiceNetworkShortKeepAlive : public VoiceNetworkTest {
 protected:
  VoiceNetworkShortKeepAlive() { keep_alive_ms_ = 100; }
};

TEST_F(VoiceNetworkShortKeepAlive, KeepAliveIntervalIsRaisedTo250) {
  ASSERT_TRUE(start_accepted());
  ASSERT_TRUE(server_->wait_for([](const Messages& m) { return count_type(m, VoiceMessageType::KeepAlive) >= 3; },
                                3000ms));
  std::vector<std::uint64_t> times;
  for (const auto& msg : server_->received()) {
    if (auto k = decode_voice_keep_alive(msg.bytes)) {
      times.push_back(k->time_ms);
      EXPECT_EQ(msg.channel, 0);
      EXPECT_FALSE(msg.reliable);
    }
  }
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 250u);
}

TEST_F(VoiceNetworkTest, ServerDisconnectEndsTheSessionAndANewTicketStartsAtOne) {
  ASSERT_TRUE(start_accepted());
  server_->disconnect_client();
  ASSERT_TRUE(eventually([&] { return !chat_.is_running(); }));
  EXPECT_EQ(chat_.engine()->counters.disconnects.load(), 1u);
  EXPECT_FALSE(chat_.engine()->connected.load());

  ASSERT_TRUE(start_accepted());
  const auto states = talk_states(server_->received());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].sequence, 1u) << "the new connection counts again from 1";
  EXPECT_EQ(chat_.engine()->counters.auth_requests.load(), 2u);
}

TEST_F(VoiceNetworkTest, SyntheticSpeakerIsDecodedAndMixed) {
  ASSERT_TRUE(start_accepted());
  std::array<std::uint8_t, kVoiceSpeakerPacketSize> props{};
  props[7] = 50;  // speaker 50, mode 2 (no position), flags 1, volume 1
  props[23] = 2;
  props[25] = 1;
  const float max_distance = 1600.0f, volume = 1.0f;
  std::memcpy(props.data() + 31, &max_distance, 4);
  std::memcpy(props.data() + 35, &volume, 4);
  chat_.set_speaker_properties(props);
  Testing::SyntheticStream stream;
  stream.speaker_id = 50;
  stream.frames = 6;
  stream.lose = {3};
  stream.duplicate = {4};
  stream.swap_pairs = true;
  server_->stream_synthetic(stream);
  VoiceEngine& engine = *chat_.engine();
  // Out: 2 1 4 4 6 5. Frame 1 comes after 2 and is late; 3 is rebuilt from
  // 4's FEC; the duplicate is ignored.
  ASSERT_TRUE(eventually([&] { return engine.counters.decoded_frames.load() >= 5; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine.counters.decoded_frames.load(), 5u);
  std::vector<float> out(2 * 960);
  float peak = 0.0f;
  for (int i = 0; i < 6; ++i) {
    on_voice_playback(engine, out.data(), 960);
    for (std::size_t s = 0; s < out.size(); s += 2) {
      peak = std::max(peak, std::fabs(out[s]));
      EXPECT_FLOAT_EQ(out[s], out[s + 1]) << "centred";
    }
  }
  EXPECT_GT(peak, 0.1f);
  EXPECT_LT(peak, 0.5f * 0.75f) << "a 0.5 sine mixed centred at about 0.707";

  server_->send_speaker_state(50, true);
  EXPECT_TRUE(eventually([&] { return chat_.is_speaking(50); })) << "talking while connected";
  server_->send_speaker_state(50, false);
  EXPECT_TRUE(eventually([&] { return !chat_.is_speaking(50); }));
}

TEST_F(VoiceNetworkTest, AFloodOfFramesDoesNotStallTalkStatesOrStop) {
  ASSERT_TRUE(start_accepted());
  Testing::SyntheticStream stream;
  stream.speaker_id = 60;
  stream.frames = 3000;
  server_->stream_synthetic(stream);
  ASSERT_TRUE(eventually([&] { return chat_.engine()->counters.received_audio_packets.load() > 100; }));
  chat_.engine()->capture_running = true;
  chat_.set_talking(true);
  EXPECT_TRUE(server_->wait_for([](const Messages& m) { return talk_states(m).size() == 2; }, 3000ms))
      << "the talk state goes out while frames keep arriving";
  const auto before = std::chrono::steady_clock::now();
  chat_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
}

// From a ticket: the test backend's microphone reaches the double only while
// push-to-talk is held, and a synthetic speaker to the right comes out of the
// test backend's speakers on the right.
TEST_F(VoiceNetworkTest, DevicesCarryVoiceBothWaysThroughTheSupervisor) {
  ASSERT_TRUE(start_accepted());
  VoiceEngine& engine = *chat_.engine();
  ASSERT_TRUE(eventually([&] { return engine.capture_running.load() && engine.playback_running.load(); }));
  std::vector<float> sine(960 * 5);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.3f * std::sin(0.05f * float(i));
  ASSERT_TRUE(devices_.capture(sine.data(), std::uint32_t(sine.size())));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count_type(server_->received(), VoiceMessageType::Frame), 0u) << "push-to-talk not held";
  chat_.set_talking(true);
  ASSERT_TRUE(server_->wait_for([](const Messages& m) { return talk_states(m).size() == 2; }, 3000ms));
  ASSERT_TRUE(devices_.capture(sine.data(), std::uint32_t(sine.size())));
  EXPECT_TRUE(server_->wait_for([](const Messages& m) { return count_type(m, VoiceMessageType::Frame) == 5; },
                                3000ms));

  chat_.set_speaker_position(70, 0, 100, 0);  // listener at the origin, right is +y
  Testing::SyntheticStream stream;
  stream.speaker_id = 70;
  stream.frames = 5;
  server_->stream_synthetic(stream);
  ASSERT_TRUE(eventually([&] { return engine.counters.decoded_frames.load() >= 5; }));
  chat_.set_speaker_position(70, 0, 100, 0);  // keep the position fresh
  std::vector<float> out(2 * 960);
  float left = 0.0f, right = 0.0f;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(devices_.playback(out.data(), 960));
    for (std::size_t s = 0; s < out.size(); s += 2) {
      left = std::max(left, std::fabs(out[s]));
      right = std::max(right, std::fabs(out[s + 1]));
    }
  }
  EXPECT_GT(right, 0.1f);
  EXPECT_LT(left, 1e-6f);
}

TEST_F(VoiceNetworkTest, MalformedMessagesAreIgnored) {
  ASSERT_TRUE(start_accepted());
  auto bad_auth = encode_voice_auth_result({1, 100});
  bad_auth.pop_back();
  server_->send_raw(bad_auth);
  server_->send_raw({'Z', 'O', 'V', 'A', 2, 0, 9, 1, 2, 3});
  server_->send_raw({1, 2});
  std::vector<std::uint8_t> bad_frame = *encode_voice_frame({9, 1, 0, 480, 2, std::vector<std::uint8_t>(5, 1)});
  server_->send_raw(bad_frame, 1, false);
  auto short_state = encode_voice_speaker_state({9, 1, true});
  short_state.pop_back();
  server_->send_raw(short_state);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(chat_.engine()->find_slot(9), nullptr) << "a short speaker state claims no slot";
  EXPECT_TRUE(chat_.engine()->connected.load());
  EXPECT_EQ(chat_.engine()->counters.auth_rejected.load(), 0u);
  EXPECT_EQ(chat_.engine()->counters.received_audio_packets.load(), 0u);
}

TEST(VoiceChatStart, RefusesABadTicketAndStaysStopped) {
  VoiceChat chat;
  struct Case {
    const char* what;
    std::string host;
    std::uint32_t player;
    std::uint16_t port;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"empty host", "", kLocal, 4000, 1},
      {"player 0", "127.0.0.1", 0, 4000, 1},
      {"port 0", "127.0.0.1", kLocal, 0, 1},
      {"voice off", "127.0.0.1", kLocal, 4000, 0},
  };
  for (const Case& c : cases) {
    auto ticket = ticket_bytes(c.port, token_of(1), c.player);
    ticket[29] = c.flags;
    EXPECT_FALSE(chat.start(c.host, ticket)) << c.what;
    EXPECT_FALSE(chat.is_running()) << c.what;
  }
}

TEST(VoiceChatStart, StatusWithoutASessionIsEmpty) {
  VoiceChat chat;
  VoiceStatus status;
  status.sentFrames = 9;
  chat.status(status);
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.enabled) << "enabled from construction";
  EXPECT_EQ(status.sentFrames, 0u);
}

}  // namespace
}  // namespace Brask
