// Bytes in through the session's dispatcher reach the other subsystems'
// appliers with the selection their route asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"

namespace Brask {
namespace {

// Builds raw server packets, sends them through the dispatcher and checks which subsystem's state
// changed. Player 7 is local and player 30 remote, and many packet types are sent once for each to
// show that only the right side is touched. A remote context that exists afterwards means the
// route selected that player; a null one means it did not. The mod can be replaced within a test,
// so table rows do not see each other's state.
constexpr std::uint32_t kLocal = 7;
constexpr std::uint32_t kRemote = 30;

// A chain of put() calls ends in .p, which copies the vector out before the temporary builder is
// destroyed.
struct Bytes {
  Bytes(std::uint8_t type, std::size_t size) : p(size, 0) {
    std::memcpy(p.data(), "TRVO", 4);
    p[4] = 35;
    p[6] = type;
  }
  // Writes the value's own bytes, so T sets the width and callers name it: a plain 3 would be an
  // int and overwrite three bytes after a one-byte field. The caller must keep offset plus size
  // within the packet.
  template <typename T>
  Bytes& put(std::size_t at, T v) {
    std::memcpy(p.data() + at, &v, sizeof v);
    return *this;
  }
  std::vector<std::uint8_t> p;
};

// Fixture with a connected mod, a fixed clock and a temporary folder that receives the trace file.
class RoutedPacketTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.set_tick_count_ms(100000);
    fresh_mod();
  }
  // Assigning the new mod destroys the previous one, and with it the contexts, revisions and
  // sequences it had gathered. Pointers taken from the old mod are invalid afterwards.
  void fresh_mod() {
    mod = std::make_unique<KvoNativeMod>(SubObjectFactories{});
    mod->core.options.runtime_directory = *Platform::utf8_to_utf16(logs.path.string());
    mod->core.game_thread_id = Platform::current_thread_id();
    mod->core.options.combat_visual = true;
    mod->core.options.magic_replication = true;
    mod->net.playerId = kLocal;
    mod->net.connected = true;
    mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
  }
  void TearDown() override {
    mod.reset();
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // The coalescer is dropped without being applied, so the tests see what the dispatcher does at
  // once. The selection is cleared so that no later step runs under the player of this packet.
  void dispatch(const std::vector<std::uint8_t>& p) {
    SnapshotCoalescer round;
    mod->dispatch_server_packet(p, 1, true, round);
    mod->clear_player_context_selection();
  }
  // Only looks the context up and does not create it, so null is a result the rows can test.
  PlayerContext* remote() { return mod->find_player_context(kRemote); }

  Platform::FakeClock clock;
  Platform::TempFolder logs;
  std::unique_ptr<KvoNativeMod> mod;
};

// Each row sends one packet to a new mod and looks for a trace that its applier leaves. Rows for
// local and remote use of the same type also check that the other side stayed as it was.
TEST_F(RoutedPacketTest, EachRoutedTypeReachesItsApplier) {
  // applied receives a null context if none was made for the remote player, so a row must test it
  // before use. before prepares state the packet needs and may be left empty.
  struct Row {
    std::string name;
    std::vector<std::uint8_t> packet;
    std::function<bool(KvoNativeMod&, PlayerContext*)> applied;
    std::function<void(KvoNativeMod&)> before = {};
  };
  const std::vector<Row> rows = {
      {"remote equipment state", Bytes(9, 36).put<std::uint32_t>(7, kRemote).put<std::uint32_t>(11, 4).p,
       [](KvoNativeMod&, PlayerContext* c) { return c != nullptr && c->remote_items.lastEquipmentSequence == 4; }},
      {"local armor acknowledgement",
       Bytes(33, 35)
           .put<std::uint32_t>(7, kLocal)
           .put<std::uint8_t>(23, 3)
           .put<std::uint8_t>(24, 1)
           .put<std::uint16_t>(25, 1)
           .put<std::uint32_t>(27, 5)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The revision comes from byte 27 and the index from byte 23. The null context shows that
         // the local acknowledgement selected no remote player.
         return c == nullptr && m.items.armor.canonical_revision == 5 && m.items.armor.canonical_index == 3;
       }},
      {"remote armor appearance",
       Bytes(33, 35)
           .put<std::uint32_t>(7, kRemote)
           .put<std::uint32_t>(11, 2)
           .put<std::uint8_t>(23, 3)
           .put<std::uint8_t>(24, 1)
           .put<std::uint16_t>(25, 1)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The same type with the other id: the index lands in the remote context, and revision 0
         // shows that the local armor was not confirmed by it.
         return c != nullptr && c->appearance.remoteArmorCatalogIndex == 3 && m.items.armor.canonical_revision == 0;
       }},
      {"remote equipment presence",
       Bytes(19, 33).put<std::uint32_t>(7, kRemote).put<std::uint32_t>(11, 1).put<std::uint32_t>(29, 0x674149A3).p,
       [](KvoNativeMod&, PlayerContext* c) { return c != nullptr && c->remote_items.presenceReceived; }},
      {"local progression delta",
       Bytes(15, 39)
           .put<std::uint32_t>(7, kLocal)
           .put<std::uint32_t>(15, 3)
           .put<std::uint16_t>(27, 24)
           .put<std::uint8_t>(30, 2)
           .put<float>(31, 5.0F)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The local value for slot 24 waits in pending, and the revision is read from byte 15.
         return c == nullptr && m.items.progression.revision == 3 && m.items.progression.pending[24] == 5.0F;
       }},
      {"remote progression delta",
       Bytes(15, 39)
           .put<std::uint32_t>(7, kRemote)
           .put<std::uint32_t>(15, 3)
           .put<std::uint16_t>(27, 24)
           .put<std::uint8_t>(30, 2)
           .put<float>(31, 9.0F)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // For a remote player the value goes to that context, and the local revision stays 0.
         return c != nullptr && c->remote_items.progressionValues[24] == 9.0F && m.items.progression.revision == 0;
       }},
      {"local progression snapshot",
       Bytes(16, 521)
           .put<std::uint32_t>(7, kLocal)
           .put<std::uint32_t>(11, 5)
           .put<std::uint64_t>(23, std::uint64_t{1} << 24)
           .put<float>(31 + 4 * 24, 3.0F)
           .put<std::uint8_t>(284, 2)
           .p,
       [](KvoNativeMod& m, PlayerContext*) {
         // Bit 24 of the mask at byte 23 announces slot 24, whose float stands at 31 + 4 * 24 =
         // 127. Unlike the delta, the snapshot has its revision at byte 11.
         return m.items.progression.revision == 5 && m.items.progression.stored[24] == 3.0F;
       }},
      {"customization",
       Bytes(64, 31).put<std::uint32_t>(7, kRemote).put<std::uint32_t>(11, 1).put<std::uint16_t>(29, 1).p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // No selection: the customization record is keyed by the packet's player.
         return c == nullptr && m.identity.customization_registry != nullptr &&
                m.identity.customization_registry->records.count(kRemote) == 1;
       }},
      {"remote skin",
       Bytes(53, 27).put<std::uint32_t>(7, kRemote).put<std::uint32_t>(11, 1).put<std::uint8_t>(23, 4).put<std::uint16_t>(25, 1).p,
       [](KvoNativeMod&, PlayerContext* c) {
         // Checking the known flag as well as the index tells a received skin from a default
         // value.
         return c != nullptr && c->remote_identity.skinKnown == 1 && c->remote_identity.skinIndex == 4;
       }},
      {"remote body and head",
       Bytes(54, 28)
           .put<std::uint32_t>(7, kRemote)
           .put<std::uint32_t>(11, 1)
           .put<std::uint8_t>(23, 10)
           .put<std::uint8_t>(24, 5)
           .put<std::uint16_t>(26, 5)
           .p,
       [](KvoNativeMod&, PlayerContext* c) {
         // The two indices of one packet end up in different parts of the context: the body in
         // remote_identity, the head in hit_displacement.
         return c != nullptr && c->remote_identity.remoteBodyCatalogIndex == 10 &&
                c->hit_displacement.remoteHeadCatalogIndex == 5;
       }},
      {"world object decision",
       Bytes(35, 33).put<std::uint64_t>(23, 0x1122334455ULL).put<std::uint8_t>(31, 1).put<std::uint8_t>(32, 0x09).p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The key 0x1122334455 needs more than 32 bits, so a shortened one would not be found.
         // count() is tested before at(), which would throw on a missing key.
         const auto& states = m.world.policy->authoritativeWorldObjectStates;
         return c == nullptr && m.net.world_object_decisions == 1 && states.count(0x1122334455ULL) == 1 &&
                states.at(0x1122334455ULL).state == 0x09;
       }},
      // The local player's skin is the session's own check, never the remote applier's.
      {"local skin", Bytes(53, 27).put<std::uint32_t>(7, kLocal).put<std::uint32_t>(11, 1).put<std::uint8_t>(23, 4).put<std::uint16_t>(25, 1).p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The local player may or may not have a context of its own; if it has one, the remote
         // applier must not have written to it.
         const PlayerContext* own = m.find_player_context(kLocal);
         return c == nullptr && (own == nullptr || own->remote_identity.skinKnown == 0);
       }},
      {"local body and head",
       Bytes(54, 28)
           .put<std::uint32_t>(7, kLocal)
           .put<std::uint32_t>(11, 1)
           .put<std::uint8_t>(23, 10)
           .put<std::uint8_t>(24, 5)
           .put<std::uint16_t>(26, 5)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The values belong in the mod's identity state. A context for the local player is
         // allowed, but not one that carries this body index.
         const PlayerContext* own = m.find_player_context(kLocal);
         return c == nullptr && m.identity.appearance_received && m.identity.body_index == 10 &&
                m.identity.head_index == 5 && (own == nullptr || own->remote_identity.remoteBodyCatalogIndex != 10);
       }},
      // Server monsters: no selection; a state on the reliable channel makes a record.
      {"monster state",
       Bytes(51, 81)
           .put<std::uint64_t>(7, 42)
           .put<std::uint32_t>(15, 1)
           .put<std::uint16_t>(27, 3)
           .put<std::uint16_t>(31, 3)
           .put<float>(73, 50.0F)
           .put<float>(77, 100.0F)
           .p,
       [](KvoNativeMod& m, PlayerContext* c) { return c == nullptr && m.avatars.monster_states.count(42) == 1; }},
      {"monster nameplate",
       Bytes(60, 122).put<std::uint64_t>(7, 42).put<std::uint32_t>(15, 1).put<std::uint16_t>(19, 1).put<char>(25, 'W').p,
       [](KvoNativeMod& m, PlayerContext* c) {
         // The nameplate is kept under the monster's id, 42, apart from any player context.
         return c == nullptr && m.net.monster_nameplates.count(42) == 1 && m.net.monster_nameplates.at(42).name == u"W";
       }},
      // A remote caster's spell impact lands on that caster's own projectile.
      {"remote spell impact",
       Bytes(26, 73)
           .put<std::uint32_t>(7, 88)
           .put<std::uint32_t>(11, kRemote)
           .put<std::uint16_t>(31, 2)
           .put<std::uint8_t>(34, 2)
           .put<float>(37, 500.0F)
           .p,
       [](KvoNativeMod&, PlayerContext* c) {
         // The impact finds the projectile by caster 30 and id 88. The position at byte 37 then
         // replaces the default, so 500 can only come from the packet.
         return c != nullptr && c->spell_projectiles[0].impacted == 1 && c->spell_projectiles[0].impact_position[0] == 500.0F;
       },
       [](KvoNativeMod& m) {
         // Creates the remote context and puts an active projectile into it for the impact to hit.
         // The selection is cleared again so that the dispatcher has to choose the caster itself.
         m.select_player_context(kRemote, true);
         SpellProjectileRecord& r = m.current_player_context().spell_projectiles[0];
         r.active = 1;
         r.projectile_id = 88;
         m.clear_player_context_selection();
       }},
      // A wrong length never reaches an applier.
      {"short equipment state", Bytes(9, 35).put<std::uint32_t>(7, kRemote).put<std::uint32_t>(11, 4).p,
       [](KvoNativeMod&, PlayerContext* c) { return c == nullptr; }},
  };
  // A new mod for each row: sequence 4 or revision 5 of one row would otherwise be what the next
  // packet is compared with.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_mod();
    // Calling an empty std::function throws, so rows without preparation are skipped here.
    if (row.before) row.before(*mod);
    dispatch(row.packet);
    EXPECT_TRUE(row.applied(*mod, remote()));
  }
}

// Bytes 7 to 10 are left zero, so both packets name player 0 and are not applied, yet each must
// appear in the trace.
TEST_F(RoutedPacketTest, SkinAndBodyHeadPacketsAreTracedBeforeTheirIdIsChecked) {
  dispatch(Bytes(53, 27).put<std::uint32_t>(11, 6).put<std::uint8_t>(23, 4).put<std::uint8_t>(24, 1).p);
  dispatch(Bytes(54, 28).put<std::uint32_t>(11, 8).put<std::uint8_t>(23, 10).put<std::uint8_t>(24, 5).p);
  // Both packets write to the same file, so one read after the second dispatch serves both checks.
  const std::string trace = Platform::read_text_file(logs.path / "remote-visual-trace.log").value;
  EXPECT_NE(trace.find("event=skin-packet player=0 sequence=6 skinIndex=4 flags=1 localPlayer=7"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("event=bodyhead-packet player=0 sequence=8 bodyIndex=10 headIndex=5 flags=0 localPlayer=7"),
            std::string::npos)
      << trace;
}

// A player who has just appeared has seen none of the local state, so the first spawn sets all
// four send markers. A repeated spawn for a known player must not cause another round.
TEST_F(RoutedPacketTest, OnlyAFirstSpawnNoticeMakesEverySenderSendAgain) {
  const auto spawn = Bytes(4, 19).put<std::uint32_t>(7, kRemote).p;
  dispatch(spawn);
  EXPECT_TRUE(mod->items.send_markers.equipment_state && mod->items.send_markers.attributes &&
              mod->items.send_markers.presence && mod->items.send_markers.armor_intent);
  // Back to the default, with all four off, so that a marker found set afterwards must come from
  // the second spawn.
  mod->items.send_markers = LocalSendMarkers{};
  dispatch(spawn);
  EXPECT_FALSE(mod->items.send_markers.equipment_state || mod->items.send_markers.attributes ||
               mod->items.send_markers.presence || mod->items.send_markers.armor_intent);
}

// One call must update both copies: whole milliseconds for the world, a double for the items.
TEST_F(RoutedPacketTest, TheSessionsClockOffsetReachesEveryReader) {
  mod->net.server_clock_offset_ms = 1234.0;
  mod->net.server_clock_offset_valid = true;
  mod->publish_server_clock_offset();
  EXPECT_TRUE(mod->world.world_environment.clock_offset_known);
  EXPECT_EQ(mod->world.world_environment.clock_offset_ms, 1234);
  EXPECT_TRUE(mod->items.server_clock_offset_valid);
  EXPECT_EQ(mod->items.server_clock_offset_ms, 1234.0);

  // Only the flag changes and net still holds 1234, so validity follows the flag and not the
  // number.
  mod->net.server_clock_offset_valid = false;
  mod->publish_server_clock_offset();
  EXPECT_FALSE(mod->world.world_environment.clock_offset_known);
  EXPECT_FALSE(mod->items.server_clock_offset_valid);
}

}  // namespace
}  // namespace Brask
