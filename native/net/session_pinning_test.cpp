// What the server sees of the session's own steps: the position
// acknowledgement, one signed proof per connection, and a welcome that
// starts the roster afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "native/net/live_session_test_support.h"
#include "native/net/server_position_test_fixture.h"

namespace Brask {
namespace {

using Testing::Bytes;
using Testing::get_f32;
using Testing::get_u32;
using Testing::identity_packet;
using Testing::lifecycle_packet;
using Testing::LiveSession;
using Testing::name_packet;
using Testing::put_u32;
using Testing::speaker_packet;
using Testing::wire_packet;

struct StopRecordingVoice : VoiceChat {
  void stop() override { ++stops; }
  int stops = 0;
};

class SessionPinning : public Testing::LocalPawnTest {
 protected:
  void command(std::uint32_t id, double x, double y, double z, double yaw) {
    // As the server's player-control handler queues it.
    ServerPositionCommand& c = mod->net.position_command;
    c = ServerPositionCommand{};
    c.pending = true;
    c.command_id = id;
    c.snapshot_sequence = 900 + id;
    c.target_x = x;
    c.target_y = y;
    c.target_z = z;
    c.target_yaw = yaw;
    c.received_at_ms = clock.tick_count_ms();
  }
  bool has_log_line(std::u16string_view line) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool logged(std::u16string_view prefix) const {
    const auto lines = log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST_F(SessionPinning, EachAppliedPositionIsAcknowledgedOnceWithWhatWasReadBack) {
  struct Row {
    const char* what;
    bool joined_first;  // else the acknowledgement waits for the session
    const char16_t* line;
  } rows[] = {
      {"session up", true, u"server Lua teleport applied and acknowledgement sent attempts=1 "},
      {"queued until the welcome", false, u"server Lua teleport applied; acknowledgement queued for retry attempts=1 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    LiveSession session(*mod);
    if (row.joined_first) {
      ASSERT_TRUE(session.join());
    }
    command(5, 250, -125.5, 64, 30);
    mod->apply_server_position_command();
    EXPECT_TRUE(logged(row.line));
    if (!row.joined_first) {
      EXPECT_TRUE(mod->net.position_ack.pending);
      ASSERT_TRUE(session.join());
    }
    // Exactly one, however many rounds follow.
    ASSERT_TRUE(session.server_gets(62, 1));
    EXPECT_FALSE(mod->net.position_ack.pending);
    EXPECT_EQ(mod->net.positionAcksSent, 1U);
    const auto acks = session.received_of_type(62);
    const Bytes& ack = acks[0].bytes;
    ASSERT_EQ(ack.size(), 31U);
    EXPECT_TRUE(acks[0].reliable && acks[0].channel == 1);
    EXPECT_EQ(get_u32(ack, 7), 5U);
    EXPECT_EQ(get_u32(ack, 11), 905U);
    EXPECT_EQ(get_f32(ack, 15), 250.0F);
    EXPECT_EQ(get_f32(ack, 19), -125.5F);
    EXPECT_EQ(get_f32(ack, 23), 64.0F);
    EXPECT_NEAR(get_f32(ack, 27), 30.0F, 1e-3);
    // Sent, the next command is taken and acknowledged in its turn.
    clock.advance_ms(100);
    command(6, 0, 0, 0, 0);
    mod->apply_server_position_command();
    ASSERT_TRUE(session.server_gets(62, 2));
    EXPECT_EQ(get_u32(session.of_type(62)[1], 7), 6U);
  }
}

TEST_F(SessionPinning, ASecondChallengeBeforeTheWelcomeIsNotSignedAgain) {
  Testing::GameServerConfig config;
  config.auto_handshake = false;
  LiveSession session(*mod, config);
  ASSERT_TRUE(session.pump([&] { return session.of_type(1).size() == 1; }));
  session.server.send_challenge();
  ASSERT_TRUE(session.pump([&] { return session.of_type(59).size() == 1; }));
  EXPECT_TRUE(mod->net.session_authenticated);
  const auto resets = mod->net.session_resets;
  session.server.send_challenge();
  ASSERT_TRUE(session.pump([&] { return mod->net.session_resets != resets; }));
  EXPECT_TRUE(has_log_line(u"device identity challenge rejected; disconnecting"));
  EXPECT_TRUE(session.server.wait_until([&] { return session.server.disconnects() == 1; }));
  EXPECT_EQ(session.of_type(59).size(), 1U) << "one proof per connection";
  EXPECT_FALSE(mod->net.session_authenticated);
}

TEST_F(SessionPinning, AWelcomeStartsTheRosterAndTheLocalVoiceFlagsAfresh) {
  auto* voice = new StopRecordingVoice;
  mod->voice.chat.reset(voice);
  LiveSession session(*mod);
  ASSERT_TRUE(session.join());
  const Bytes name = name_packet(2, "Ada");
  ASSERT_TRUE(session.deliver({lifecycle_packet(4, 2), name, identity_packet(2, 1, 2, "Ada"), speaker_packet(2, 1),
                               lifecycle_packet(5, 9), speaker_packet(1, 0x4)}));
  const NetState& net = mod->net;
  ASSERT_FALSE(net.player_join_records.empty() || net.player_display_names.empty() ||
               net.player_identity_packets.empty() || net.voice_speaker_records.empty() ||
               net.departed_player_ids.empty());
  ASSERT_TRUE(mod->voice.local_flags.muted);
  // A spell of the last session still in flight must report no impact to the new one.
  mod->combat.tracked_spell_actors[0].active = true;
  mod->combat.tracked_spell_actors[0].cast_id = 7;

  Bytes welcome = wire_packet(2, 31);
  put_u32(welcome, 7, 1);
  const int stops = voice->stops;
  ASSERT_TRUE(session.deliver({welcome}));
  EXPECT_TRUE(net.departed_player_ids.empty());
  EXPECT_TRUE(net.player_join_records.empty());
  EXPECT_TRUE(net.player_identity_packets.empty());
  EXPECT_TRUE(net.player_display_names.empty());
  EXPECT_TRUE(net.voice_speaker_records.empty());
  EXPECT_TRUE(mod->voice.local_flags.voice_allowed && mod->voice.local_flags.push_to_talk_required &&
              !mod->voice.local_flags.muted);
  EXPECT_EQ(voice->stops, stops + 1);
  EXPECT_TRUE(std::none_of(mod->combat.tracked_spell_actors.begin(), mod->combat.tracked_spell_actors.end(),
                           [](const TrackedSpellActor& a) { return a.active; }));
  // Player 2 must be announced again before its name counts.
  ASSERT_TRUE(session.deliver({name}));
  EXPECT_TRUE(net.player_display_names.empty());
}

TEST_F(SessionPinning, AConnectThatTimesOutResetsTheStreamOfEveryRemotePlayer) {
  LiveSession session(*mod);
  mod->core.options.port = 9;  // nothing answers there
  for (std::uint32_t id : {1U, 3U}) {
    ASSERT_TRUE(mod->select_player_context(id, true));
    mod->current_player_context().movement.remoteSequence = 500;
    mod->current_player_context().movement.remoteMovementState = 4;
  }
  mod->clear_player_context_selection();
  ASSERT_TRUE(mod->ensure_enet_connection());
  clock.advance_ms(5001);
  EXPECT_FALSE(mod->ensure_enet_connection());
  ASSERT_EQ(mod->net.lastResetReason, "connect-timeout");
  for (std::uint32_t id : {1U, 3U}) {
    SCOPED_TRACE(id);
    const PlayerContext& c = *mod->find_player_context(id);
    EXPECT_EQ(c.movement.remoteSequence, -1.0) << "the next snapshot counts as new";
    EXPECT_EQ(c.movement.remoteMovementState, 1);
    EXPECT_EQ(c.snapshot_arrival.status, u"network-stream-reset");
  }
  EXPECT_EQ(mod->core.selected_context, nullptr);
}

}  // namespace
}  // namespace Brask
