// A server monster end to end over loopback ENet from the game server double:
// its present state and nameplate make a proxy stand, run, attack with the
// sound and read its name when the local pawn is near and faces it; an absent
// state removes it.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>

#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/property_access.h"
#include "native/net/live_session_test_support.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::MonsterHost;

class MonsterSessionTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    Testing::ProxyHost::add_nameplate_content(g);
    MonsterHost::add(g);
  }
  void configure(KvoNativeMod& m) override {
    for (MonsterKindDefinition& row : m.avatars.monster_kinds) {
      if (row.kind_id == 3) row = MonsterHost::with_fixture_paths(row);
    }
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++mod->core.tick.tick_count;
      mod->update_server_monster_proxies();
      clock.advance_ms(50);
    }
  }
  Testing::MonsterStateFields wolf() {
    Testing::MonsterStateFields f;
    f.kind = 3;
    f.position = {1300, 2000, 300};  // 300 units in front of the local player
    f.revision = ++revision;
    return f;
  }
  std::uint32_t revision = 0;
};

TEST_F(MonsterSessionTest, AServerMonsterStandsRunsAttacksIsNamedAndLeaves) {
  Testing::LiveSession session(*mod);
  mod->avatars.monster_states[7].needs_spawn = true;  // left from an earlier session
  ASSERT_TRUE(session.join());
  EXPECT_TRUE(mod->avatars.monster_states.at(7).despawn_pending);  // the welcome removes it
  ASSERT_TRUE(session.deliver({Testing::build_monster_state(wolf()),
                               Testing::build_monster_nameplate(42, 1, 1, "Wolf")}));
  ticks(8);
  EXPECT_EQ(mod->avatars.monster_states.count(7), 0u);
  ServerMonsterRecord& r = mod->avatars.monster_states.at(42);
  auto* proxy = static_cast<AActor*>(live_object_from_identity(r.actor));
  ASSERT_NE(proxy, nullptr);
  UObject* mesh = live_object_from_identity(r.mesh);
  EXPECT_NEAR(proxy->K2_GetActorLocation().GetX(), 1300, 1e-3);
  EXPECT_EQ(MonsterHost::animation_of(mesh), MonsterHost::asset(MonsterHost::kAnimations[0]));
  UObject* widget = read_object_property(live_object_from_identity(r.nameplate_component), u"Widget");
  EXPECT_EQ(Testing::ProxyHost::text_of(read_object_property(widget, u"Text_CharacterName")), u"Wolf [ID: 42]");
  EXPECT_TRUE(r.shown);

  // Moving, on the unreliable channel: a known monster follows it.
  Testing::MonsterStateFields run = wolf();
  run.action_kind = 1;
  run.velocity = {300, 0, 0};
  run.position = {1340, 2000, 300};
  const auto received = mod->net.packetsReceived;
  session.server.send(Testing::build_monster_state(run), 0, false);
  ASSERT_TRUE(session.pump([&] { return mod->net.packetsReceived > received; }));
  ticks(4);
  EXPECT_EQ(MonsterHost::animation_of(mesh), MonsterHost::asset(MonsterHost::kAnimations[1]));
  EXPECT_GT(proxy->K2_GetActorLocation().GetX(), 1300);

  Testing::MonsterStateFields attack = wolf();
  attack.position = run.position;
  attack.action_kind = 2;
  attack.action_sequence = 9;
  ASSERT_TRUE(session.deliver({Testing::build_monster_state(attack)}));
  ticks(1);
  EXPECT_EQ(MonsterHost::animation_of(mesh), MonsterHost::asset(MonsterHost::kAnimations[2]));
  EXPECT_EQ(MonsterHost::last_sound(), MonsterHost::asset(MonsterHost::kSounds[0]));

  Testing::MonsterStateFields gone = wolf();
  gone.flags = 2;
  ASSERT_TRUE(session.deliver({Testing::build_monster_state(gone)}));
  ticks(1);
  EXPECT_TRUE(mod->avatars.monster_states.empty());
  EXPECT_FALSE(is_live_object(proxy));
}

// More monsters than the bound of live proxies: only the nearest have one, a
// far one that comes near takes the farthest one's place, and each tick's
// ground probes keep to their budget while every proxy still finds the ground.
TEST_F(MonsterSessionTest, BeyondTheLiveBoundOnlyTheNearestHaveProxiesAndProbesAreSpread) {
  Testing::LiveSession session(*mod);
  ASSERT_TRUE(session.join());
  constexpr std::uint64_t bound = AvatarsState::kMaxLiveMonsterProxies;
  constexpr std::uint64_t monsters = bound + 16;
  // Odd ids ahead of the local player, even ones to its side.
  const auto at_distance = [&](std::uint64_t id, float distance, std::uint16_t flags = 3) {
    Testing::MonsterStateFields f = wolf();
    f.id = id;
    f.flags = flags;
    f.position = id % 2 != 0 ? std::array<float, 3>{1000 + distance, 2000, 300}
                             : std::array<float, 3>{1000, 2000 + distance, 300};
    return Testing::build_monster_state(f);
  };
  std::vector<std::vector<std::uint8_t>> states;
  for (std::uint64_t id = monsters; id >= 1; --id) states.push_back(at_distance(id, 100.0F * float(id)));
  ASSERT_TRUE(session.deliver(states));
  // Floor 40 units below the monsters; the tick's probes are counted.
  int probes = 0;
  StandIn::SetSweepBlocker(game->world, [&](AActor*, const FVector&, const FVector& end) -> std::optional<FVector> {
    ++probes;
    return FVector(end.GetX(), end.GetY(), 260);
  });
  int most_probes = 0;
  for (std::uint64_t i = 0; i < monsters + 20; ++i) {
    probes = 0;
    ticks(1);
    most_probes = std::max(most_probes, probes);
  }
  const auto has_proxy = [&](std::uint64_t id) {
    return live_object_from_identity(mod->avatars.monster_states.at(id).actor) != nullptr;
  };
  const auto proxies = [&] {
    std::uint64_t n = 0;
    for (std::uint64_t id = 1; id <= monsters; ++id) n += has_proxy(id) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(proxies(), bound);
  for (std::uint64_t id = 1; id <= bound; ++id) EXPECT_TRUE(has_proxy(id)) << id;
  EXPECT_LE(most_probes, AvatarsState::kMonsterGroundProbesPerTick);
  EXPECT_GT(most_probes, 0);
  for (std::uint64_t id = 1; id <= bound; ++id) {
    auto* proxy = static_cast<AActor*>(live_object_from_identity(mod->avatars.monster_states.at(id).actor));
    EXPECT_LT(proxy->K2_GetActorLocation().GetZ(), 280) << "monster " << id << " never found the ground";
  }

  // The farthest monster comes nearest: it gets a proxy, the farthest shown loses its.
  ASSERT_TRUE(session.deliver({at_distance(monsters, 50)}));
  ticks(12);
  EXPECT_TRUE(has_proxy(monsters));
  EXPECT_FALSE(has_proxy(bound));
  EXPECT_EQ(proxies(), bound);

  // Back below the bound: every monster has a proxy again, a new one too.
  std::vector<std::vector<std::uint8_t>> gone;
  for (std::uint64_t id = 1; id <= 20; ++id) gone.push_back(at_distance(id, 100.0F * float(id), 2));
  ASSERT_TRUE(session.deliver(gone));
  ticks(2);
  ASSERT_LE(mod->avatars.monster_states.size(), bound);
  ASSERT_TRUE(session.deliver({at_distance(monsters + 1, 9000)}));
  ticks(monsters);
  for (std::uint64_t id = 21; id <= monsters + 1; ++id) EXPECT_TRUE(has_proxy(id)) << id;
}

// A shown monster keeps its proxy against one only a little nearer, so the
// set does not churn at its edge; one clearly nearer takes the farthest's place.
TEST_F(MonsterSessionTest, AtTheEdgeOfTheNearestAShownMonsterKeepsItsPlaceAgainstOneOnlyALittleNearer) {
  Testing::LiveSession session(*mod);
  ASSERT_TRUE(session.join());
  constexpr std::uint64_t bound = AvatarsState::kMaxLiveMonsterProxies;
  const auto at = [&](std::uint64_t id, float distance) {
    Testing::MonsterStateFields f = wolf();
    f.id = id;
    f.position = {1000 + distance, 2000, 300};
    return Testing::build_monster_state(f);
  };
  std::vector<std::vector<std::uint8_t>> states;
  for (std::uint64_t id = 1; id <= bound; ++id) states.push_back(at(id, 100.0F * float(id)));
  states.push_back(at(bound + 1, 100.0F * float(bound + 10)));
  ASSERT_TRUE(session.deliver(states));
  ticks(static_cast<int>(bound) + 20);
  const auto has_proxy = [&](std::uint64_t id) {
    return live_object_from_identity(mod->avatars.monster_states.at(id).actor) != nullptr;
  };
  ASSERT_TRUE(has_proxy(bound));
  ASSERT_FALSE(has_proxy(bound + 1));
  const float edge = 100.0F * float(bound);
  ASSERT_TRUE(session.deliver({at(bound + 1, edge * 0.95F)}));
  ticks(12);
  EXPECT_TRUE(has_proxy(bound)) << "the shown monster lost its place to one 5 % nearer";
  EXPECT_FALSE(has_proxy(bound + 1));
  ASSERT_TRUE(session.deliver({at(bound + 1, edge * 0.85F)}));
  ticks(12);
  EXPECT_FALSE(has_proxy(bound));
  EXPECT_TRUE(has_proxy(bound + 1));
}

// A monster hit while ranked out of the nearest shows the hit's state when it
// comes near, but its hit sound and blood are not played seconds late.
TEST_F(MonsterSessionTest, AMonsterHitWhileRankedOutPlaysNoLateCueWhenItComesNear) {
  Testing::LiveSession session(*mod);
  ASSERT_TRUE(session.join());
  constexpr std::uint64_t bound = AvatarsState::kMaxLiveMonsterProxies;
  constexpr std::uint64_t monsters = bound + 16;
  const auto at = [&](std::uint64_t id, float distance, std::uint8_t action = 0, std::uint32_t sequence = 0) {
    Testing::MonsterStateFields f = wolf();
    f.id = id;
    f.position = {1000 + distance, 2000, 300};
    f.action_kind = action;
    f.action_sequence = sequence;
    return Testing::build_monster_state(f);
  };
  std::vector<std::vector<std::uint8_t>> states;
  for (std::uint64_t id = monsters; id >= 1; --id) states.push_back(at(id, 100.0F * float(id)));
  ASSERT_TRUE(session.deliver(states));
  ticks(static_cast<int>(monsters) + 20);
  ServerMonsterRecord& far = mod->avatars.monster_states.at(monsters);
  ASSERT_EQ(live_object_from_identity(far.actor), nullptr);
  ASSERT_TRUE(session.deliver({at(monsters, 100.0F * float(monsters), 3, 11)}));
  ticks(2);
  const int sounds = MonsterHost::sounds_played(), blood = MonsterHost::blood_spawns();
  ASSERT_TRUE(session.deliver({at(monsters, 50, 3, 11)}));
  ticks(12);
  UObject* mesh = live_object_from_identity(far.mesh);
  ASSERT_NE(mesh, nullptr) << "the monster that came near has no proxy";
  EXPECT_EQ(MonsterHost::animation_of(mesh), MonsterHost::asset(MonsterHost::kAnimations[3]));
  EXPECT_EQ(MonsterHost::sounds_played(), sounds);
  EXPECT_EQ(MonsterHost::blood_spawns(), blood);

  // Near, a new hit plays its sound as before.
  ASSERT_TRUE(session.deliver({at(monsters, 50, 3, 12)}));
  ticks(1);
  EXPECT_EQ(MonsterHost::sounds_played(), sounds + 1);
}

// While the local player's place cannot be read (a pawn being replaced), the
// nearest keep their proxies instead of the set being drawn anew.
TEST_F(MonsterSessionTest, WithoutTheLocalPlayersPlaceTheNearestKeepTheirProxies) {
  Testing::LiveSession session(*mod);
  ASSERT_TRUE(session.join());
  constexpr std::uint64_t bound = AvatarsState::kMaxLiveMonsterProxies;
  constexpr std::uint64_t monsters = bound + 16;
  std::vector<std::vector<std::uint8_t>> states;
  for (std::uint64_t id = monsters; id >= 1; --id) {
    Testing::MonsterStateFields f = wolf();
    f.id = id;
    f.position = {1000 + 100.0F * float(id), 2000, 300};
    states.push_back(Testing::build_monster_state(f));
  }
  ASSERT_TRUE(session.deliver(states));
  ticks(static_cast<int>(monsters) + 20);
  const auto has_proxy = [&](std::uint64_t id) {
    return live_object_from_identity(mod->avatars.monster_states.at(id).actor) != nullptr;
  };
  for (std::uint64_t id = 1; id <= bound; ++id) ASSERT_TRUE(has_proxy(id)) << id;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  FHitResult hit{};
  player.pawn->K2_SetActorLocation(FVector(nan, nan, nan), false, hit, true);
  ticks(20);
  for (std::uint64_t id = 1; id <= bound; ++id) EXPECT_TRUE(has_proxy(id)) << id;
  for (std::uint64_t id = bound + 1; id <= monsters; ++id) EXPECT_FALSE(has_proxy(id)) << id;
}

}  // namespace
}  // namespace Brask
