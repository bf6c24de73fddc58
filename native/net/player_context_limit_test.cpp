// A hostile server against the session's memory and logs: the player
// contexts and roster tables stay within their bounds whatever ids the
// packets name, a despawn frees its context, sequences survive the wrap and
// server text cannot forge a debug-log line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

constexpr std::uint32_t kLocal = 7;
constexpr std::uint32_t kTopBit = 0x80000000u;

std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t size, std::uint32_t id_at_7) {
  std::vector<std::uint8_t> p(size, 0);
  std::memcpy(p.data(), "TRVO", 4);
  p[4] = 35;
  p[6] = type;
  std::memcpy(p.data() + 7, &id_at_7, 4);
  return p;
}
std::vector<std::uint8_t> with_u32(std::vector<std::uint8_t> p, std::size_t at, std::uint32_t v) {
  std::memcpy(p.data() + at, &v, 4);
  return p;
}

class PlayerContextLimitTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    set_native_debug_log_folder(*Platform::utf8_to_utf16(logs.path.string()));
    mod = std::make_unique<KvoNativeMod>(SubObjectFactories{});
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(logs.path.string());
    mod->core.game_thread_id = Platform::current_thread_id();
    mod->net.playerId = kLocal;
    mod->net.connected = true;
    mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
  }
  void TearDown() override {
    mod.reset();
    reset_native_debug_log_folder();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // One service round's dispatch of the packets, snapshots applied after it.
  void round(const std::vector<std::vector<std::uint8_t>>& packets) {
    SnapshotCoalescer coalesced;
    for (const auto& p : packets) {
      mod->dispatch_server_packet(p, 1, true, coalesced);
      mod->clear_player_context_selection();
    }
    mod->apply_coalesced_snapshots(coalesced, false);
  }
  void fill_contexts() {
    for (std::uint32_t id = 100; mod->core.player_contexts.size() < kMaxPlayerContexts; ++id)
      ASSERT_NE(mod->get_or_create_player_context(id), nullptr);
    ASSERT_EQ(mod->core.player_contexts.size(), 1024u) << "the mod holds 1,024 remote players at most";
  }
  std::string debug_log() const {
    const std::string bytes = Platform::read_text_file(logs.path / "native-debug.log").value;
    std::string narrow;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) narrow += bytes[i];
    return narrow;
  }

  Platform::FakeClock clock;
  Platform::TempFolder logs;
  std::unique_ptr<KvoNativeMod> mod;
};

TEST_F(PlayerContextLimitTest, APacketNamingOneMorePlayerIsDroppedAndCounted) {
  fill_contexts();
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::uint32_t fresh = 50000;
  const std::vector<Row> rows = {
      {"snapshot", with_u32(packet(3, 67, ++fresh), 11, 1)},
      {"spawn", packet(4, 19, ++fresh)},
      {"restricted name", [&] {
         auto p = packet(32, 28, kTopBit | ++fresh);
         std::memcpy(p.data() + 11, "Mallory", 7);
         return p;
       }()},
      {"restricted identity", packet(57, 118, kTopBit | ++fresh)},
      {"voice speaker", packet(56, 39, ++fresh)},
      {"remote action", packet(8, 75, ++fresh)},
      {"equipment state", packet(9, 36, ++fresh)},
      {"armor state", packet(33, 35, ++fresh)},
      {"skin", packet(53, 27, ++fresh)},
      {"body and head", packet(54, 28, ++fresh)},
      {"ranged state", packet(41, 91, ++fresh)},
      {"ranged sync", packet(48, 95, ++fresh)},
      {"equipment presence", packet(19, 33, ++fresh)},
      {"spell cast state", packet(21, 96, ++fresh)},
      {"state sync", packet(27, 67, ++fresh)},
      {"life state", packet(36, 47, ++fresh)},
      {"progression delta", packet(15, 39, ++fresh)},
      {"ranged projectile owner", with_u32(packet(43, 87, 1), 11, ++fresh)},
      {"spell projectile owner", with_u32(packet(23, 65, 1), 11, ++fresh)},
      {"hit result target", with_u32(packet(12, 78, 0), 11, ++fresh)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::uint32_t refused = mod->core.playerContextLimit;
    round({row.bytes});
    EXPECT_EQ(mod->core.player_contexts.size(), kMaxPlayerContexts);
    EXPECT_GT(mod->core.playerContextLimit, refused);
  }
  const auto& n = mod->net;
  EXPECT_TRUE(n.player_join_records.empty() && n.player_display_names.empty() && n.player_identity_packets.empty() &&
              n.voice_speaker_records.empty())
      << "a refused player leaves nothing in the roster tables";

  // A player the mod already holds is still served.
  round({with_u32(packet(3, 67, 100), 11, 5)});
  EXPECT_EQ(mod->find_player_context(100)->server_timeline.remoteSnapshotSeen, 1);
}

TEST_F(PlayerContextLimitTest, ADespawnFreesItsContextForTheNextPlayer) {
  fill_contexts();
  round({packet(4, 19, 60000)});
  EXPECT_EQ(mod->find_player_context(60000), nullptr);
  round({packet(5, 19, 100), packet(4, 19, 60000)});
  EXPECT_EQ(mod->find_player_context(100), nullptr);
  EXPECT_NE(mod->find_player_context(60000), nullptr);
  EXPECT_EQ(mod->core.player_contexts.size(), kMaxPlayerContexts);
  EXPECT_TRUE(mod->net.player_join_records.at(60000).active);
}

TEST_F(PlayerContextLimitTest, TheRosterRemembersABoundedNumberOfPlayers) {
  // Spawn and leave, over and over, each time as somebody new.
  std::vector<std::vector<std::uint8_t>> flood;
  for (std::uint32_t id = 1000; id < 1000 + kMaxRosterRecords + 50; ++id) {
    flood.push_back(packet(4, 19, id));
    flood.push_back(packet(56, 39, id));
    flood.push_back(packet(5, 19, id));
  }
  round(flood);
  const auto& n = mod->net;
  EXPECT_TRUE(mod->core.player_contexts.empty());
  EXPECT_LE(n.player_join_records.size(), kMaxRosterRecords);
  EXPECT_LE(n.voice_speaker_records.size(), kMaxRosterRecords);
  EXPECT_LE(n.departed_player_ids.size(), kMaxRosterRecords);
  // Those who left make way: a long session still takes every new player,
  // and the latest departures are the ones remembered.
  EXPECT_EQ(mod->core.playerContextLimit, 0U);
  const std::uint32_t last = 1000 + kMaxRosterRecords + 49;
  EXPECT_TRUE(mod->is_departed_player(last));
  round({with_u32(packet(3, 67, last), 11, 9)});
  EXPECT_EQ(mod->find_player_context(last), nullptr) << "a late snapshot of a player who left revives nobody";
  const std::uint32_t newcomer = 90000;
  auto name = packet(32, 28, newcomer);
  std::memcpy(name.data() + 11, "Newcomer", 8);
  round({packet(4, 19, newcomer), packet(56, 39, newcomer), name});
  EXPECT_EQ(mod->core.playerContextLimit, 0U);
  EXPECT_NE(mod->find_player_context(newcomer), nullptr);
  EXPECT_TRUE(n.player_join_records.at(newcomer).active && n.player_join_records.at(newcomer).name_known);
  EXPECT_TRUE(n.voice_speaker_records.contains(newcomer));
  EXPECT_LE(n.player_join_records.size(), kMaxRosterRecords);
  EXPECT_LE(n.voice_speaker_records.size(), kMaxRosterRecords);
}

TEST_F(PlayerContextLimitTest, SnapshotsOfAPlayerGoOnAcrossTheSequenceWrap) {
  const std::uint32_t id = 40;
  const std::uint32_t sequences[] = {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1, 2};
  for (std::uint32_t s : sequences) {
    round({with_u32(packet(3, 67, id), 11, s)});
    EXPECT_EQ(mod->find_player_context(id)->movement.remoteSequence, static_cast<double>(s)) << s;
  }
  round({with_u32(packet(3, 67, id), 11, 0xFFFFFFFFu)});
  EXPECT_EQ(mod->find_player_context(id)->movement.remoteSequence, 2.0) << "from before the wrap: older";
}

TEST_F(PlayerContextLimitTest, ServerTextCannotForgeADebugLogLine) {
  auto notice = packet(37, 169, 0);
  notice[7] = 1;  // not terminal: only logged
  const std::string reason = "bye\r\n[2031-05-05 12:00:00.000] device identity proof sent\x1b[0m";
  std::memcpy(notice.data() + 8, reason.data(), reason.size());
  round({notice});
  const std::string log = debug_log();
  EXPECT_NE(log.find("server disconnected client: bye??[2031-05-05 12:00:00.000] device identity proof sent?[0m\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[2031-05-05 12:00:00.000]"), std::string::npos) << "no line of the server's making";
}

// The welcome's server time is the server's word: one far from the client's
// clock gives an offset no whole number of milliseconds holds.
TEST_F(PlayerContextLimitTest, AWelcomeWithAFarServerTimeKeepsTheClockOffsetInRange) {
  struct Row {
    std::uint64_t server_ms;
    std::int64_t world_offset;
  };
  const Row rows[] = {
      {0xDCB0C90000000000ULL, -9000000000000000000LL},
      {~0ULL, -9000000000000000000LL},
      {0, 100000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server_ms);
    mod->net.playerId = 0;
    mod->net.session_authenticated = true;
    auto welcome = packet(2, 31, kLocal);
    std::memcpy(welcome.data() + 15, &row.server_ms, 8);
    round({welcome});
    ASSERT_TRUE(mod->net.server_clock_offset_valid);
    EXPECT_EQ(mod->world.world_environment.clock_offset_ms, row.world_offset);
  }
}

}  // namespace
}  // namespace Brask
