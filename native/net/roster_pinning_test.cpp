// The roster as the session's dispatcher feeds it: the local player's voice
// flags as the voice tick then uses them, and which repeated identity counts
// as a repetition.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/live_session_test_support.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"
#include "platform/win32/key_state.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using Testing::Bytes;
using Testing::identity_packet;
using Testing::lifecycle_packet;
using Testing::speaker_packet;

// Sends whole packets through the mod's dispatcher and reads back what the roster tables, the
// voice engine and the player contexts hold afterwards. The fixture's mod is connected as player
// 1, so id 1 stands for the local player and the other nonzero ids for remote ones. A test feeds
// packets in server order through receive(), which dispatches one packet and then applies what was
// held back for coalescing. State lives on in the mod between calls, so later packets in a test
// are judged against what earlier ones stored.
class RosterPinning : public Testing::EngineTest {
 protected:
  // The fake clock and keys go in before the mod is built, so nothing it does can read the real
  // ones. The voice chat is made by hand from mod->factories, because f has been moved from by
  // then.
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    Platform::set_key_state(keys);
    clock.set_tick_count_ms(5000);
    game.emplace();
    SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->voice.chat = mod->factories.voice_chat();
    mod->net.playerId = 1;
    mod->net.connected = true;
  }
  // Takes things down in the reverse order of SetUp: the mod goes while the game, the keys and the
  // clock it was built on are still in place.
  void TearDown() override {
    mod.reset();
    game.reset();
    Platform::reset_key_state();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // A new coalescer for each packet keeps one call from merging with the next, so two identical
  // packets are judged one after the other.
  void receive(const Bytes& p) {
    SnapshotCoalescer round;
    mod->dispatch_server_packet(p, 1, false, round);
    mod->apply_coalesced_snapshots(round, false);
  }
  Platform::FakeClock clock;
  Platform::FakeKeyState keys;
  std::optional<Testing::CannedGame> game;
  std::unique_ptr<KvoNativeMod> mod;
};

// Bit 0 allows the voice, bit 2 mutes it and bit 3 asks for push-to-talk. Enabled needs bit 0
// without bit 2, whereas talking follows bit 3 alone: flags 0x0 give a disabled engine that still
// counts as talking.
TEST_F(RosterPinning, TheServersFlagsForTheLocalPlayerDecideMicrophoneAndPushToTalk) {
  Testing::CannedGame::Player player = game->spawn_player();
  mod->core.local_pawn = player.pawn;
  mod->core.main_map_loaded = true;
  VoiceEngine& engine = *mod->voice.chat->engine();
  engine.running = true;  // a started session, without its threads
  struct Row {
    std::uint16_t flags;
    bool enabled, talking_with_key_up;
  } rows[] = {
      {0x1, true, true},         // allowed, open microphone
      {0x1 | 0x8, true, false},  // allowed, talks only with the key held
      {0x1 | 0x4, false, true},  // muted
      {0x1 | 0x2, true, true},   // bit 1 means nothing here
      {0x0, false, true},
      {0x8, false, false},
      {0x1 | 0x4 | 0x8, false, false},
  };
  // The key stays up for the whole table, so talking can only come from the open microphone.
  keys.release(0x56);
  // The engine is not reset between rows, so the flags must also switch it back: 0x5 disables what
  // 0x9 had enabled, and 0x3 enables it again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    receive(speaker_packet(1, row.flags));
    mod->tick_voice_chat();
    EXPECT_EQ(engine.enabled.load(), row.enabled);
    EXPECT_EQ(engine.talking.load(), row.talking_with_key_up);
  }
  EXPECT_TRUE(mod->net.voice_speaker_records.empty()) << "the local player is no speaker of its own";
}

// A packet that differs in one byte at the stored revision does not replace the stored one. It
// removes it, and the player is marked as having no applied identity.
TEST_F(RosterPinning, OnlyAByteForByteRepeatOfTheStoredIdentityIsARepetition) {
  const Bytes spawn = lifecycle_packet(4, 2);
  const Bytes stored = identity_packet(2, 4, 2, "Ada");
  // Index 0 can mean "unchanged" because no row alters the header. With "Ada" in bytes 21 to 23
  // and its NUL at 24, byte 117 lies in the padding, and even that counts as a difference.
  struct Row {
    const char* what;
    std::size_t at;  // 0: the same bytes
    std::uint8_t value;
    bool repetition;
  } rows[] = {
      {"the same packet", 0, 0, true},
      {"flag bit 0 added", 15, 3, false},
      {"flag bit 2 added", 15, 6, false},
      {"first identity byte", 17, 11, false},
      {"second identity byte", 18, 21, false},
      {"third identity byte", 19, 31, false},
      {"fourth identity byte", 20, 41, false},
      {"a name byte after the NUL", 117, 'x', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clearing the join record forgets revision 4, so the same packet can be stored afresh in the
    // next row.
    mod->net.departed_player_ids.clear();
    mod->net.player_join_records.clear();
    receive(spawn);
    receive(stored);
    ASSERT_EQ(mod->net.player_identity_packets.count(2), 1U);
    PlayerContext& context = *mod->find_player_context(2);
    // A marker text of the test's own: it survives only if the handler leaves the nameplate alone.
    context.proxy_state.nameplate_stage = u"shown";
    Bytes again = stored;
    if (row.at != 0) again[row.at] = row.value;
    receive(again);
    EXPECT_EQ(mod->net.player_identity_packets.count(2), row.repetition ? 1U : 0U);
    EXPECT_EQ(mod->net.player_join_records.at(2).identity_applied, row.repetition);
    EXPECT_EQ(context.proxy_state.nameplate_stage, row.repetition ? u"shown" : u"authoritative-identity-received");
  }
}

// The join record keeps revision 4 through the despawn while the stored packet goes. The same
// identity is therefore no longer new enough to store, yet it still marks the nameplate; revision
// 5 is stored.
TEST_F(RosterPinning, AfterARespawnTheOldRevisionOnlyMarksThePlayerAndANewerOneIsStored) {
  const Bytes known = identity_packet(2, 4, 2, "Ada");
  receive(lifecycle_packet(4, 2));
  receive(known);
  receive(lifecycle_packet(5, 2));
  receive(lifecycle_packet(4, 2));
  EXPECT_FALSE(mod->net.player_join_records.at(2).identity_applied) << "the despawn dropped what was shown";
  PlayerContext& context = *mod->find_player_context(2);
  context.proxy_state.nameplate_stage = u"shown";
  // Not a repetition of what is shown (nothing is), so the nameplate is redone.
  receive(known);
  EXPECT_EQ(mod->net.player_identity_packets.count(2), 0U);
  EXPECT_EQ(context.proxy_state.nameplate_stage, u"authoritative-identity-received");
  receive(identity_packet(2, 5, 2, "Ada"));
  EXPECT_EQ(mod->net.player_identity_packets.count(2), 1U);
  EXPECT_TRUE(mod->net.player_join_records.at(2).identity_applied);
}

// Type 4 is a spawn and type 5 a despawn. A despawn for the local id must not enter it among the
// departed, and a spawn must not make a context for it.
TEST_F(RosterPinning, NoticesAboutIdZeroOrTheLocalPlayerAreIgnored) {
  struct Row {
    std::uint8_t type;
    std::uint32_t id;
  } rows[] = {{4, 0}, {4, 1}, {5, 0}, {5, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " for " + std::to_string(row.id));
    receive(lifecycle_packet(row.type, row.id));
    EXPECT_TRUE(mod->net.departed_player_ids.empty());
    EXPECT_TRUE(mod->net.player_join_records.empty());
    EXPECT_EQ(mod->find_player_context(row.id), nullptr);
  }
}

// Both ids end in the bytes 00 00 01, so a comparison that lost the high byte would take them for
// local player 1 and ignore the spawn.
TEST_F(RosterPinning, AnIdWithItsHighByteSetIsAnotherPlayerThanItsLowBytes) {
  for (std::uint32_t id : {0x80000001U, 0x01000001U}) {
    SCOPED_TRACE(id);
    receive(lifecycle_packet(4, id));
    EXPECT_NE(mod->find_player_context(id), nullptr);
  }
}

}  // namespace
}  // namespace Brask
