// The roster tables as the server's spawn, despawn, name, identity and voice
// packets fill them, and the display-name and identity checks.
#include "native/net/roster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds server packets byte by byte, hands them straight to the mod's roster handlers, without
// the dispatcher, and checks the tables, the log and the calls that reach the voice chat. The
// builders share one header and zero the rest, so a field not written is 0. In the fixture the
// local player is id 1 and the voice chat is a recorder. Spawn comes first in most flows, since
// names, identities and speakers of a departed player are refused. The two validators from the
// header are tested on their own, with tables of single deviations.
Bytes packet(std::uint8_t type, std::size_t size) {
  Bytes p(size, 0);
  p[0] = 'T';
  p[1] = 'R';
  p[2] = 'V';
  p[3] = 'O';
  p[4] = 35;
  p[5] = 0;
  p[6] = type;
  return p;
}
// Low byte first, whatever the host's order: 0x0102 becomes 02 01. The caller must leave two bytes
// from the offset on.
void put_u16(Bytes& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low byte first as well: id 0x80000002 becomes 02 00 00 80, so its sign bit sits in the last of
// the four bytes.
void put_u32(Bytes& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Copies the bit pattern instead of converting the value, so a NaN reaches the handler as a NaN.
void put_f32(Bytes& p, std::size_t at, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put_u32(p, at, bits);
}

// Type 4 is a spawn and 5 a despawn. The id takes bytes 7 to 10, and bytes 11 to 18 stay zero.
Bytes lifecycle(std::uint8_t type, std::uint32_t id) {
  Bytes p = packet(type, 19);
  put_u32(p, 7, id);
  return p;
}
// The name field is bytes 11 to 27, so at most 17 bytes are copied. A name of 17 or more fills it
// and leaves no NUL.
Bytes name_packet(std::uint32_t id, const std::string& name) {
  Bytes p = packet(32, 28);
  put_u32(p, 7, id);
  std::memcpy(p.data() + 11, name.data(), std::min<std::size_t>(name.size(), 17));
  return p;
}
// Revision at 11, flags at 15, four fixed bytes at 17 and the name in bytes 21 to 117. The default
// flags of 2 say that a name is present, so a test with an empty name has to pass its own flags to
// stay valid.
Bytes identity(std::uint32_t id, std::uint32_t revision, const std::string& name, std::uint16_t flags = 2) {
  Bytes p = packet(57, 118);
  put_u32(p, 7, id);
  put_u32(p, 11, revision);
  put_u16(p, 15, flags);
  p[17] = 1;
  p[18] = 2;
  p[19] = 3;
  p[20] = 4;
  std::memcpy(p.data() + 21, name.data(), std::min<std::size_t>(name.size(), 97));
  return p;
}
// The defaults make a packet the handler accepts for a spawned player, so a test changes just the
// one value it wants refused.
Bytes speaker(std::uint32_t id, std::uint16_t flags = 1, float distance = 1000, float volume = 1) {
  Bytes p = packet(56, 39);
  put_u32(p, 7, id);
  p[23] = 1;
  put_u16(p, 25, flags);
  put_f32(p, 31, distance);
  put_f32(p, 35, volume);
  return p;
}
// With the defaults and the local id this ticket is accepted; port and flags are arguments so that
// each can be made wrong alone.
Bytes ticket(std::uint32_t id, std::uint16_t port = 7778, std::uint8_t flags = 1) {
  Bytes p = packet(55, 63);
  put_u32(p, 7, id);
  put_u16(p, 27, port);
  p[29] = flags;
  return p;
}

// Stands in for the real voice chat: it opens no session and notes which calls arrive, in order.
// Set start_result to false to play a start that fails.
class RecordingVoice : public VoiceChat {
 public:
  // The host is noted before the result is returned, so a failing start leaves an entry too. An
  // empty list therefore proves that start was not called at all.
  bool start(const std::string& host, const std::array<std::uint8_t, kVoiceTicketSize>&) override {
    hosts.push_back(host);
    return start_result;
  }
  void set_speaker_properties(const std::array<std::uint8_t, kVoiceSpeakerPacketSize>& p) override {
    std::uint32_t id;
    std::memcpy(&id, p.data() + 7, 4);
    speakers.push_back(id);
  }
  bool start_result = true;
  std::vector<std::string> hosts;
  std::vector<std::uint32_t> speakers;
};

// Fixture for calling the handlers directly. Its mod gets a voice factory that makes a
// RecordingVoice, and the clock stands at 5000 ms until a test moves it.
class Roster : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(5000);
    SubObjectFactories f;
    f.voice_chat = [] { return std::make_unique<RecordingVoice>(); };
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    mod->net.playerId = 1;
  }
  // The mod goes first, while the fake clock is still installed.
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // The cast holds because the one voice factory given to the mod returns a RecordingVoice. The
  // chat must exist by the time this is called.
  RecordingVoice& voice() { return static_cast<RecordingVoice&>(*mod->voice.chat); }
  void spawn(std::uint32_t id) { mod->handle_player_spawn(lifecycle(4, id)); }
  void despawn(std::uint32_t id) { mod->handle_player_despawn(lifecycle(5, id)); }
  bool has_identity(std::uint32_t id) const { return mod->net.player_identity_packets.count(id) != 0; }

  Platform::FakeClock clock;
  std::unique_ptr<KvoNativeMod> mod;
};

// Walks one player through before spawn, active, departed and respawned. What is shown goes with
// the despawn, but the revision stays to order later identities.
TEST_F(Roster, NamesAndIdentitiesCountOnlyBetweenSpawnAndDespawn) {
  EXPECT_FALSE(mod->handle_player_name_packet(name_packet(2, "Ada")));
  EXPECT_FALSE(mod->handle_player_identity(identity(2, 1, "Ada")));
  EXPECT_TRUE(mod->net.player_display_names.empty());
  EXPECT_FALSE(has_identity(2));

  spawn(2);
  // The blanks around the name are trimmed before it is stored.
  EXPECT_TRUE(mod->handle_player_name_packet(name_packet(2, "  Ada  ")));
  EXPECT_EQ(mod->net.player_display_names.at(2), u"Ada");
  EXPECT_TRUE(mod->net.player_join_records.at(2).name_known);
  EXPECT_TRUE(mod->handle_player_identity(identity(2, 1, "Ada")));
  EXPECT_TRUE(mod->net.player_join_records.at(2).identity_applied);

  despawn(2);
  // A reference into the table: the despawn clears the flags of the record and does not erase it,
  // or at() would throw here.
  const PlayerJoinRecord& kept = mod->net.player_join_records.at(2);
  EXPECT_FALSE(kept.active || kept.name_known || kept.identity_applied);
  EXPECT_EQ(kept.identity_revision, 1U) << "the revision survives a despawn";
  EXPECT_TRUE(mod->net.player_display_names.empty());
  EXPECT_FALSE(has_identity(2));
  EXPECT_FALSE(mod->handle_player_name_packet(name_packet(2, "Ada")));
  // An older revision stays older after a respawn.
  spawn(2);
  // Measured from the kept revision 1, 0xFFFFFFF0 lies 17 steps back across the wrap, so it is
  // older although the number is larger. Revision 2 is one step ahead.
  EXPECT_FALSE(mod->handle_player_identity(identity(2, 0xFFFFFFF0u, "Ada")));
  EXPECT_TRUE(mod->handle_player_identity(identity(2, 2, "Ada")));
}

// Order is the sign of incoming minus stored in 32 bits, so it survives the wrap.
TEST_F(Roster, IdentityRevisionsFollowSerialOrder) {
  struct Case {
    std::uint32_t stored, incoming;
    bool taken;
  };
  // 0xFFFFFFF0 then 3 is 19 steps forward and is taken; the reverse is 19 back and is not. 7 then
  // 0x80000007 is exactly half the circle, where neither is ahead, and that is refused.
  const Case cases[] = {{7, 5, false}, {7, 8, true}, {0xFFFFFFF0u, 3, true}, {3, 0xFFFFFFF0u, false},
                        {7, 0x80000007u, false}};
  // A new id for each case, so that the revision kept from one case cannot decide the next.
  std::uint32_t id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " then " + std::to_string(c.incoming));
    spawn(id);
    ASSERT_TRUE(mod->handle_player_identity(identity(id, c.stored, "Old")));
    EXPECT_EQ(mod->handle_player_identity(identity(id, c.incoming, "New")), c.taken);
    const auto& stored = mod->net.player_identity_packets.at(id);
    // Byte 21 is the first of the name, so 'N' or 'O' tells which packet is stored.
    EXPECT_EQ(stored[21], c.taken ? 'N' : 'O');
    EXPECT_EQ(mod->net.player_join_records.at(id).identity_revision, c.taken ? c.incoming : c.stored);
    ++id;
  }
}

// The return value says that the player was marked for an update, not that the packet was stored.
// A changed packet at the same revision returns true and yet removes the stored one, as neither of
// the two can be called newer.
TEST_F(Roster, ARepeatedIdentityChangesNothingAndAChangedOneAtTheSameRevisionIsDropped) {
  spawn(2);
  ASSERT_TRUE(mod->handle_player_identity(identity(2, 4, "Ada")));
  EXPECT_FALSE(mod->handle_player_identity(identity(2, 4, "Ada"))) << "a repetition is not marked again";
  EXPECT_TRUE(has_identity(2));
  EXPECT_TRUE(mod->handle_player_identity(identity(2, 4, "Eve")));
  EXPECT_FALSE(has_identity(2));
  EXPECT_FALSE(mod->net.player_join_records.at(2).identity_applied);
  // Another revision repairs it; an invalid one is marked but not stored.
  EXPECT_TRUE(mod->handle_player_identity(identity(2, 5, "Eve")));
  EXPECT_TRUE(has_identity(2));
  // Flags 0 with a name make the packet invalid. Its revision 6 is recorded all the same, so the
  // identity of revision 5 does not stay in use.
  EXPECT_TRUE(mod->handle_player_identity(identity(2, 6, "Eve", 0)));
  EXPECT_FALSE(has_identity(2));
  EXPECT_EQ(mod->net.player_join_records.at(2).identity_revision, 6U);
}

TEST_F(Roster, IdentityPacketChecks) {
  struct Case {
    const char* what;
    Bytes packet;
    bool valid;
  };
  // 97 letters fill bytes 21 to 117 completely, which leaves no room for the NUL.
  Bytes no_nul = identity(2, 1, std::string(97, 'a'));
  Bytes bad_version = identity(2, 1, "Ada");
  bad_version[4] = 34;
  // Each refused row breaks one rule. Flags 8 go with an empty name, for instance, because bit 1
  // is clear there and a name would be a second error.
  const Case cases[] = {
      {"name with flag 2", identity(2, 1, "Ada"), true},
      {"no name, flags 0", identity(2, 1, "", 0), true},
      {"flags 2 and an empty name", identity(2, 1, "", 2), false},
      {"flags 0 and a name", identity(2, 1, "Ada", 0), false},
      {"flags above 7", identity(2, 1, "", 8), false},
      {"revision 0", identity(2, 0, "Ada"), false},
      {"negative id", identity(0x80000002u, 1, "Ada"), false},
      {"no NUL in the field", no_nul, false},
      {"bad name", identity(2, 1, "a<b"), false},
      {"another version", bad_version, false},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_player_identity_packet(c.packet), c.valid) << c.what;
  // The first case is valid at 118 bytes; one padding byte less must be enough to refuse it.
  EXPECT_FALSE(validate_player_identity_packet(std::span(cases[0].packet).first(117)));
}

TEST_F(Roster, DisplayNameRules) {
  // Each "\xC3\xA9" is one code point in two bytes, so 48 of them meet both limits exactly: 48
  // code points and 96 bytes.
  std::string e48, e49;
  for (int i = 0; i < 48; ++i) e48 += "\xC3\xA9";
  e49 = e48 + "\xC3\xA9";
  struct Case {
    std::string text;
    bool allow_empty;
    bool valid;
  };
  // The 49 letters are far below 96 bytes and so test the code point limit alone. The overlong
  // forms would decode to U+0000 and "/", and ED A0 80 to U+D800. The literal before "b" is split
  // because a hex escape would otherwise take the b as another digit.
  const Case cases[] = {
      {e48, false, true},           // 96 bytes, 48 code points
      {e49, false, false},          // 98 bytes
      {std::string(49, 'a'), false, false},
      {"a&b", false, false},
      {"a\xE2\x80\x8D" "b", false, false},  // U+200D
      {"\xEF\xBB\xBF", false, false},       // U+FEFF
      {"\xC0\x80", false, false},           // overlong
      {"\xE0\x80\xAF", false, false},       // overlong 3-byte
      {"\xED\xA0\x80", false, false},       // surrogate
      {"\xF4\x90\x80\x80", false, false},   // above U+10FFFF
      {"\xC2\x85", false, false},           // C1 control
      {"a\x7F", false, false},
      {"a\tb", false, false},
      {"\xC3", false, false},               // cut short
      {"", true, true},
      {"", false, false},
      {"\xF0\x9F\x98\x80 Ok", false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_display_name(c.text, c.allow_empty), c.valid) << c.text;
}

// A refused packet must reach neither the voice chat nor the table. NaN needs its own case, since
// it compares false with any limit and can slip past a plain "greater than" check.
TEST_F(Roster, VoiceSpeakerPackets) {
  spawn(2);
  voice().speakers.clear();
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(2, 1, 1000, 2.5F)));
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(2, 1, std::numeric_limits<float>::quiet_NaN())));
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(2, 1, 50001)));
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(2, 16)));
  EXPECT_TRUE(voice().speakers.empty());
  EXPECT_TRUE(mod->net.voice_speaker_records.empty());
  EXPECT_TRUE(mod->handle_voice_speaker(speaker(2)));
  EXPECT_EQ(voice().speakers, std::vector<std::uint32_t>{2});
  EXPECT_EQ(mod->net.voice_speaker_records.count(2), 1U);

  // The local player's own packet sets its three voice flags and nothing else.
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(1, 0)));
  EXPECT_FALSE(mod->voice.local_flags.voice_allowed);
  EXPECT_FALSE(mod->voice.local_flags.push_to_talk_required);
  EXPECT_FALSE(mod->voice.local_flags.muted);
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(1, 0x1 | 0x4 | 0x8)));
  EXPECT_TRUE(mod->voice.local_flags.voice_allowed);
  EXPECT_TRUE(mod->voice.local_flags.push_to_talk_required);
  EXPECT_TRUE(mod->voice.local_flags.muted);
  EXPECT_EQ(mod->net.voice_speaker_records.count(1), 0U);
}

// For an ordinary id the speaker record outlives the despawn, and the next spawn hands it to the
// voice chat again. An id with the top bit set has no join record and loses its speaker and name
// at once.
TEST_F(Roster, DespawnKeepsTheSpeakerOfOrdinaryIdsOnlyAndRespawnAppliesItAgain) {
  const std::uint32_t special = 0x80000005u;
  spawn(2);
  spawn(special);
  ASSERT_TRUE(mod->handle_voice_speaker(speaker(2)));
  ASSERT_TRUE(mod->handle_voice_speaker(speaker(special)));
  ASSERT_TRUE(mod->handle_player_name_packet(name_packet(special, "Guide")));
  EXPECT_EQ(mod->net.player_join_records.count(special), 0U) << "no join record for these ids";
  despawn(2);
  despawn(special);
  EXPECT_EQ(mod->net.voice_speaker_records.count(2), 1U);
  EXPECT_EQ(mod->net.voice_speaker_records.count(special), 0U);
  EXPECT_EQ(mod->net.player_display_names.count(special), 0U);
  EXPECT_FALSE(mod->handle_voice_speaker(speaker(2))) << "departed";
  // Emptied before the respawn, so the id found afterwards can only come from the spawn itself.
  voice().speakers.clear();
  spawn(2);
  EXPECT_EQ(voice().speakers, std::vector<std::uint32_t>{2});
}

TEST_F(Roster, ADepartedPlayerIsAcceptedAgainOnlyAfterASpawn) {
  spawn(3);
  despawn(3);
  EXPECT_TRUE(mod->is_departed_player(3));
  EXPECT_FALSE(mod->handle_player_name_packet(name_packet(3, "Bob")));
  EXPECT_FALSE(mod->handle_player_identity(identity(3, 1, "Bob")));
  // A second despawn of a departed player changes nothing: one spawn is still enough to accept it
  // again.
  despawn(3);
  spawn(3);
  EXPECT_FALSE(mod->is_departed_player(3));
  EXPECT_TRUE(mod->handle_player_name_packet(name_packet(3, "Bob")));
}

// The first spawn raises the burst from 1 to 3 and zeroes the time of the last state request.
// Later spawns of the same context only refresh the received time, here from 5000 to 5010.
TEST_F(Roster, FirstSpawnOfAContextRaisesTheBurstAndLogsOnce) {
  mod->net.reliable_snapshot_burst = 1;
  mod->net.last_state_request_ms = 4000;
  spawn(4);
  EXPECT_EQ(mod->net.reliable_snapshot_burst, 3);
  EXPECT_EQ(mod->net.last_state_request_ms, 0U);
  EXPECT_EQ(mod->find_player_context(4)->lifecycle.lifecycleReceivedMs, 5000.0);
  // Set to 0 so that a second raise would show.
  mod->net.reliable_snapshot_burst = 0;
  clock.advance_ms(10);
  spawn(4);
  EXPECT_EQ(mod->net.reliable_snapshot_burst, 0) << "only the context's first spawn";
  EXPECT_EQ(mod->find_player_context(4)->lifecycle.lifecycleReceivedMs, 5010.0);
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"ENet remote lifecycle spawn player=4"), 1);
  // Neither id 0 nor the local id is a remote player.
  spawn(0);
  spawn(1);
  EXPECT_EQ(mod->find_player_context(1), nullptr);
  EXPECT_TRUE(mod->net.player_join_records.count(1) == 0 && mod->net.player_join_records.count(0) == 0);
}

// Fills the tables first, since a reset of empty ones would prove nothing.
TEST_F(Roster, ResetEmptiesTheTablesAndRestoresTheLocalVoiceFlags) {
  spawn(2);
  ASSERT_TRUE(mod->handle_player_name_packet(name_packet(2, "Ada")));
  ASSERT_TRUE(mod->handle_player_identity(identity(2, 1, "Ada")));
  ASSERT_TRUE(mod->handle_voice_speaker(speaker(2)));
  despawn(9);
  // 0x4 alone gives not allowed, no push-to-talk and muted, the opposite of the defaults in all
  // three flags, so each check below depends on the reset.
  mod->handle_voice_speaker(speaker(1, 0x4));
  mod->reset_roster_tables();
  EXPECT_TRUE(mod->net.departed_player_ids.empty());
  EXPECT_TRUE(mod->net.player_join_records.empty());
  EXPECT_TRUE(mod->net.player_identity_packets.empty());
  EXPECT_TRUE(mod->net.player_display_names.empty());
  EXPECT_TRUE(mod->net.voice_speaker_records.empty());
  EXPECT_TRUE(mod->voice.local_flags.voice_allowed);
  EXPECT_TRUE(mod->voice.local_flags.push_to_talk_required);
  EXPECT_FALSE(mod->voice.local_flags.muted);
}

// A refused ticket must stop before start() is called. An accepted one starts the session with the
// configured server as host and then sends the stored speakers again, since they arrived before
// it.
TEST_F(Roster, AVoiceTicketStartsVoiceAndReappliesTheStoredSpeakers) {
  mod->core.options.server = "10.0.0.7";
  spawn(2);
  spawn(3);
  ASSERT_TRUE(mod->handle_voice_speaker(speaker(2)));
  ASSERT_TRUE(mod->handle_voice_speaker(speaker(3)));
  struct Case {
    const char* what;
    Bytes packet;
  };
  const Case refused[] = {
      {"another player's ticket", ticket(2)},
      {"port 0", ticket(1, 0)},
      {"voice disabled", ticket(1, 7778, 0)},
  };
  for (const Case& c : refused) EXPECT_FALSE(mod->handle_voice_ticket(c.packet)) << c.what;
  EXPECT_TRUE(voice().hosts.empty());
  voice().speakers.clear();
  EXPECT_TRUE(mod->handle_voice_ticket(ticket(1)));
  EXPECT_EQ(voice().hosts, std::vector<std::string>{"10.0.0.7"});
  // Sorted because the order in which the stored speakers are applied is not part of the rule.
  auto applied = voice().speakers;
  std::sort(applied.begin(), applied.end());
  EXPECT_EQ(applied, (std::vector<std::uint32_t>{2, 3}));
  voice().start_result = false;
  EXPECT_FALSE(mod->handle_voice_ticket(ticket(1)));
  const auto lines = log_lines();
  // Three refused tickets and the one whose start failed share this line, which makes four.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"voice session ticket rejected or start failed"), 4);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), u"voice session started"), 1);
}

}  // namespace
}  // namespace Brask
