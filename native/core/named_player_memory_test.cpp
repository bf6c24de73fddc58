// A player the server only names (spawn notice, name, equipment, progression)
// and never moves costs a small context: its slot tables and appearance
// records are made only when first written, and no block of 16 KiB or more
// is asked for on its account.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <vector>

#include "native/core/core_test_fixture.h"
#include "native/net/live_session_test_support.h"
#include "testing/alloc_counter/alloc_counter.h"

namespace Brask::Testing {
namespace {

class NamedPlayerMemory : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    game.emplace();
    mod = make_mod();
    mod->ensure_runtime_ready();
    session.emplace(*mod);
    player = game->spawn_player();
    mod->core.local_pawn = player.pawn;
    mod->core.main_map_loaded = true;
  }
  void TearDown() override {
    session.reset();
    mod.reset();
    game.reset();
    ModTest::TearDown();
  }
  static Bytes packet(std::uint8_t type, std::size_t size, std::uint32_t player_id) {
    Bytes p(size, 0);
    p[0] = 'T', p[1] = 'R', p[2] = 'V', p[3] = 'O', p[4] = 35, p[6] = type;
    for (int i = 0; i < 4; ++i) p[7 + i] = static_cast<std::uint8_t>(player_id >> (8 * i));
    return p;
  }

  std::optional<CannedGame> game;
  std::optional<LiveSession> session;
  CannedGame::Player player{};
};

TEST_F(NamedPlayerMemory, ANamedNeverShownPlayerTakesNoLargeBlockAndMakesNoSlotTables) {
  ASSERT_TRUE(session->join());
  std::vector<Bytes> named;
  for (std::uint32_t id = 20; id < 28; ++id) {
    Bytes name = packet(32, 28, id);
    name[11] = 'M', name[12] = 'a', name[13] = 'l';
    named.push_back(packet(4, 19, id));
    named.push_back(std::move(name));
    named.push_back(packet(9, 36, id));
  }
  {
    const RefuseThreadAllocations no_large_blocks(16 * 1024);
    ASSERT_TRUE(session->deliver(named));
    for (int i = 0; i < 4; ++i) {
      clock.advance_ms(16);
      mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.016F);
    }
  }
  for (std::uint32_t id = 20; id < 28; ++id) {
    const PlayerContext* c = mod->find_player_context(id);
    ASSERT_NE(c, nullptr) << "player " << id;
    EXPECT_FALSE(c->ranged_shots.made());
    EXPECT_FALSE(c->spell_projectiles.made());
    EXPECT_FALSE(c->appearance_slots.slots.made());
    // Reads see the slots' defaults.
    EXPECT_EQ(c->ranged_shots[0].shot_id, 0u);
    EXPECT_EQ(c->appearance_slots.slots[3].texts[IdentityVisualRecord::kStatus], u"empty");
  }
}

}  // namespace
}  // namespace Brask::Testing
