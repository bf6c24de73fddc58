// Through the mod's tick on loopback ENet: the server's health for the local
// player is shown by the game, and when the game moves its own health off that
// value, the mod's tick puts the server's value back within a few ticks.
#include <cstring>
#include <limits>

#include "native/items/inventory_test_fixture.h"
#include "native/net/live_session_test_support.h"
#include "testing/peers/game_server/hit_packets.h"
#include "testing/peers/game_server/identity_packets.h"

namespace Brask {
namespace {

class VitalsSessionTest : public Testing::InventoryContentTest {
 protected:
  void SetUp() override {
    InventoryContentTest::SetUp();
    mod->items.packet_sink = nullptr;
    mod->net.connected = false;
    mod->net.playerId = 0;
  }
  void tick(Testing::LiveSession& live) {
    clock.advance_ms(25);
    mod->game_thread_tick(RC::Unreal::StandIn::GetEngine(), 0.025F);
    live.wait_socket(2);
  }
  float shown_health() const { return host->attribute(character, u"AttributeSet_Health", u"Health"); }
  // The game's own change of its health (a regeneration, a local heal).
  void game_sets_health(float v) {
    auto* data = static_cast<std::uint8_t*>(
        character.sets.at(u"AttributeSet_Health")->GetValuePtrByPropertyNameInChain(u"Health"));
    std::memcpy(data + 8, &v, 4);
    std::memcpy(data + 12, &v, 4);
  }
};

TEST_F(VitalsSessionTest, AHealthTheGameMovesOffTheServersValueIsPutBackByTheTick) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.pump([&] { return mod->net.playerId != 0; }, 5000, [&] { tick(live); }));
  const std::uint32_t me = mod->net.playerId;
  live.server.send(Testing::build_armor_state(me, 1, 0));
  live.server.send(Testing::build_life_state({.player_id = me, .revision = 1, .health = 60, .state = 0}));
  ASSERT_TRUE(live.pump([&] { return shown_health() == 60.0F; }, 5000, [&] { tick(live); }));

  game_sets_health(90);
  int ticks = 0;
  while (shown_health() != 60.0F && ticks < 40) {
    tick(live);
    ++ticks;
  }
  EXPECT_EQ(shown_health(), 60.0F);
  // 100 ms of retry time and one progression pass (every eighth tick).
  EXPECT_LE(ticks, 12) << ticks;
  // The server's value is applied again once 100 ms have passed: every fourth tick of 25 ms.
  const std::uint32_t attempts = mod->net.combat_results.authoritativeHealthApplyAttempts;
  for (int i = 0; i < 40; ++i) tick(live);
  EXPECT_EQ(mod->net.combat_results.authoritativeHealthApplyAttempts - attempts, 10U);
}

TEST_F(VitalsSessionTest, OddOrRapidServerHealthLeavesTheGameShowingTheLastSoundValue) {
  Testing::LiveSession live(*mod);
  ASSERT_TRUE(live.pump([&] { return mod->net.playerId != 0; }, 5000, [&] { tick(live); }));
  const std::uint32_t me = mod->net.playerId;
  live.server.send(Testing::build_armor_state(me, 1, 0));
  std::uint32_t revision = 1;
  live.server.send(Testing::build_life_state({.player_id = me, .revision = revision, .health = 60, .state = 0}));
  ASSERT_TRUE(live.pump([&] { return shown_health() == 60.0F; }, 5000, [&] { tick(live); }));
  const struct {
    const char* name;
    float sent, shown;
  } cases[] = {{"not a number", std::numeric_limits<float>::quiet_NaN(), 60},
               {"infinite", std::numeric_limits<float>::infinity(), 60},
               {"huge", 1e30F, 100},  // no more than the maximum
               {"negative", -50, 0},
               {"sound again", 35, 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live.server.send(Testing::build_life_state({.player_id = me, .revision = ++revision, .health = c.sent, .state = 0}));
    for (int i = 0; i < 12; ++i) tick(live);
    EXPECT_EQ(shown_health(), c.shown);
    game_sets_health(77);  // and the game moves off it: put back within the retry
    for (int i = 0; i < 12; ++i) tick(live);
    EXPECT_EQ(shown_health(), c.shown);
  }
  // A new value every tick: the game ends on the last one.
  for (int i = 0; i < 10; ++i) {
    live.server.send(Testing::build_life_state({.player_id = me, .revision = ++revision, .health = 10.0F + i, .state = 0}));
    tick(live);
  }
  for (int i = 0; i < 12; ++i) tick(live);
  EXPECT_EQ(shown_health(), 19.0F);
}

}  // namespace
}  // namespace Brask
