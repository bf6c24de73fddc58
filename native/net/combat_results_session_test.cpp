// End to end over loopback ENet: the game server double's hit results for a
// remote player and for this client's player, and its life states, reach the
// appliers through the dispatcher and show on the proxy and the local pawn; a
// reconnect while down stands the player up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "native/avatars/animation_helpers.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/debug_dumps.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/local_presentation_test_fixture.h"
#include "native/net/live_session_test_support.h"
#include "platform/win32/clock.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/hit_packets.h"
#include "testing/peers/game_server/spell_packets.h"

namespace Brask {
namespace {

constexpr std::uint32_t kRemote = 5;

std::u16string defeated(const char16_t* name) {
  const std::u16string n(name);
  return u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/" + n + u"." + n;
}

class CombatResultsSessionTest : public Testing::LocalPresentationModTest {
 protected:
  void SetUp() override {
    LocalPresentationModTest::SetUp();
    mod->net.playerId = 0;
    auto& cache = mod->avatars.combat_assets;
    for (std::uint8_t i = 0; i < 24; ++i) {
      const std::u16string name = u"Hit" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      UObject* m = host->make_montage(name.c_str(), 1.6F);
      cache.hit_react_montages[i] = {m, 500u + i, 1600, describe_object_full_name(m)};
    }
    for (const char16_t* n : {u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_F_In_Montage",
                              u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01_Montage",
                              u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out_Montage"}) {
      UObject* m = Testing::ProxyHost::add_asset(game->anim_montage_class, defeated(n).c_str());
      *m->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 2.0F;
    }
    session = std::make_unique<Testing::LiveSession>(*mod);
  }
  void TearDown() override {
    session.reset();
    LocalPresentationModTest::TearDown();
  }
  // One frame of what the tick runs for these results, after a service round.
  void frame() {
    clock.advance_ms(16);
    mod->service_enet_session();
    mod->update_local_defeated_presentation();
    mod->update_local_knockback_loop_end();
    mod->update_local_hit_displacement();
  }
  bool until(const std::function<bool()>& done) { return session->pump(done, 5000, [&] { frame(); }); }

  std::unique_ptr<Testing::LiveSession> session;
};

TEST_F(CombatResultsSessionTest, HitsAndLifeStatesShowOnTheProxyAndTheLocalPawn) {
  ASSERT_TRUE(session->join());
  // A first join asks for no stand-up: the player was never down.
  EXPECT_EQ(mod->avatars.life_visual_stage, "local-life-alive");
  EXPECT_EQ(mod->avatars.local_life.mode, 0);
  EXPECT_FALSE(mod->avatars.local_life.dirty);
  // Nor does the combat debug file show a knockdown direction before any knockdown.
  const std::u16string dump = compose_combat_debug_json(*mod);
  EXPECT_EQ(nlohmann::json::parse(std::string(dump.begin(), dump.end()))["local"]["transientKnockdownDirection"], 0);
  const std::uint32_t me = mod->net.playerId;
  ASSERT_NE(me, kRemote);
  ASSERT_TRUE(mod->select_player_context(kRemote, true));
  const RC::Unreal::FVector at(3000, 2000, 300);
  mod->current_player_context().proxy.remoteProxy = game->world->SpawnActor(game->character_class, &at, nullptr);
  mod->clear_player_context_selection();

  // A remote player is struck: its reaction is pending and it slides.
  Testing::HitResultFields remote_hit;
  remote_hit.attacker_id = me;
  remote_hit.target_id = kRemote;
  session->server.send(Testing::build_hit_result(remote_hit));
  ASSERT_TRUE(until([&] { return mod->find_player_context(kRemote)->action_presentation.actionType == 7; }));
  EXPECT_EQ(mod->find_player_context(kRemote)->hit_displacement.hitDisplacementActive, 1);

  // This client's player is struck: it bleeds, its health target is set, it slides back.
  Testing::HitResultFields local_hit;
  local_hit.attacker_id = kRemote;
  local_hit.target_id = me;
  local_hit.health_after = 70;
  session->server.send(Testing::build_hit_result(local_hit));
  ASSERT_TRUE(until([&] { return !host->state->hits.empty(); }));
  EXPECT_EQ(mod->net.combat_results.authoritativeHealthTarget, 70.0F);
  ASSERT_TRUE(until([&] { return mod->avatars.local_hit_counters.localHitDisplacementCompletions == 1; }));
  EXPECT_GT(pawn.pawn->K2_GetActorLocation().GetX(), 1000.0);

  // Downed, it falls; alive again, it stands up.
  Testing::LifeStateFields down;
  down.player_id = me;
  down.revision = 1;
  down.state = 1;
  session->server.send(Testing::build_life_state(down));
  ASSERT_TRUE(until([&] { return mod->avatars.life_visual_stage == "local-defeated-entry-active"; }));
  Testing::LifeStateFields up = down;
  up.revision = 2;
  up.state = 0;
  up.health = 100;
  session->server.send(Testing::build_life_state(up));
  ASSERT_TRUE(until([&] { return mod->avatars.life_visual_stage == "local-defeated-standup-active"; }));

  // Down again, then the link breaks: the new session stands it up.
  down.revision = 3;
  session->server.send(Testing::build_life_state(down));
  ASSERT_TRUE(until([&] { return mod->avatars.local_life.life_state == 1; }));
  session->server.disconnect_peer(0);
  ASSERT_TRUE(until([&] { return mod->net.playerId == 0; }));
  ASSERT_TRUE(until([&] { return mod->net.playerId != 0; }));
  EXPECT_EQ(mod->avatars.local_life.life_state, 0);
  EXPECT_EQ(mod->avatars.local_life.mode, 3);
  // The frame after the welcome already starts the stand-up it asked for.
  ASSERT_TRUE(until([&] { return mod->avatars.life_visual_stage == "local-defeated-standup-active"; }));
}

// However far from its victim the server puts a hit's impact point, the slide
// moves the victim at most the clamped distance from where it stands; an impact
// point outside the world is refused with the rest of the hit.
TEST_F(CombatResultsSessionTest, AHitsSlideStartsWhereTheVictimStands) {
  ASSERT_TRUE(session->join());
  const std::uint32_t me = mod->net.playerId;
  ASSERT_TRUE(mod->select_player_context(kRemote, true));
  PlayerContext& remote = mod->current_player_context();
  remote.proxy_state.smoothed_location = {3000, 2000, 300};
  remote.proxy_state.smoothing_initialized = 1;
  mod->clear_player_context_selection();

  struct Case {
    const char* name;
    std::uint32_t target;
    std::array<float, 3> impact;  // from the victim
    float distance;
    double reach;  // the slide's length; 0: the hit is refused
  };
  const Case cases[] = {
      {"local, impact 10,000 in front", 0, {10000, 0, 0}, 300, 240},
      {"local, impact on it", 0, {0, 0, 95}, 100, 100},
      {"local, impact at 1e30", 0, {1e30F, 1e30F, 0}, 240, 0},
      {"local, impact just outside the world", 0, {1.01e8F, 0, 0}, 240, 0},
      {"local, impact below the world", 0, {0, 0, -2e8F}, 240, 0},
      {"remote, impact at the world's edge", kRemote, {1e8F - 3000, 0, 0}, 240, 240},
      {"remote, impact 10,000 in front", kRemote, {10000, 0, 0}, 240, 240},
      {"remote, impact 10,000 behind", kRemote, {-10000, 0, 0}, 240, 240},
  };
  std::uint32_t hit_id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::HitResultFields hit;
    hit.attacker_id = c.target == 0 ? kRemote : me;
    hit.target_id = c.target == 0 ? me : c.target;
    hit.hit_id = ++hit_id;
    const auto before = pawn.pawn->K2_GetActorLocation();
    const std::array<double, 3> victim =
        c.target == 0 ? std::array<double, 3>{before.GetX(), before.GetY(), before.GetZ()}
                      : std::array<double, 3>{3000, 2000, 300};
    for (std::size_t i = 0; i < 3; ++i) hit.impact[i] = static_cast<float>(victim[i] + c.impact[i]);
    hit.knockback_distance = c.distance;
    const std::uint32_t received = mod->net.combat_results.hitResultsReceived;
    const std::uint32_t done = mod->avatars.local_hit_counters.localHitDisplacementCompletions;
    const std::uint32_t starts = mod->find_player_context(kRemote)->hit_displacement.hitDisplacementStarts;
    session->server.send(Testing::build_hit_result(hit));
    ASSERT_TRUE(until([&] { return mod->net.combat_results.hitResultsReceived == received + 1; }));
    if (c.reach == 0) {
      EXPECT_EQ(mod->combat.combat_stage, "hit-result-invalid-presentation");
      EXPECT_EQ(mod->avatars.local_hit_displacement.active, 0);
      EXPECT_EQ(mod->find_player_context(kRemote)->hit_displacement.hitDisplacementStarts, starts);
      continue;
    }
    if (c.target == 0) {
      ASSERT_TRUE(until([&] { return mod->avatars.local_hit_counters.localHitDisplacementCompletions == done + 1; }));
      const auto after = pawn.pawn->K2_GetActorLocation();
      EXPECT_NEAR(std::hypot(after.GetX() - before.GetX(), after.GetY() - before.GetY()), c.reach, 0.01);
      EXPECT_GT(after.GetX(), before.GetX());
    } else {
      const HitSlideGroup& slide = mod->find_player_context(kRemote)->hit_slide;
      EXPECT_EQ(mod->find_player_context(kRemote)->hit_displacement.hitDisplacementStarts, starts + 1);
      const double dx = slide.target_position[0] - 3000, dy = slide.target_position[1] - 2000;
      EXPECT_NEAR(std::hypot(dx, dy), c.reach, 0.01);
    }
  }

  // A magic impact bridged to a hit knocks down from where the pawn stands too.
  mod->core.options.magic_replication = true;
  Testing::MagicImpactFields impact;
  impact.projectile = 77;
  impact.caster = kRemote;
  impact.target = me;
  impact.impact_kind = 1;
  impact.flags = 0x10;
  impact.position = {static_cast<float>(pawn.pawn->K2_GetActorLocation().GetX() + 10000), 2000, 300};
  impact.normal = {1, 0, 0};
  impact.damage = 10;
  const std::uint32_t done = mod->avatars.local_hit_counters.localHitDisplacementCompletions;
  const auto before = pawn.pawn->K2_GetActorLocation();
  session->server.send(Testing::build_magic_impact(impact));
  ASSERT_TRUE(until([&] { return mod->avatars.local_hit_counters.localHitDisplacementCompletions == done + 1; }));
  const auto after = pawn.pawn->K2_GetActorLocation();
  EXPECT_NEAR(std::hypot(after.GetX() - before.GetX(), after.GetY() - before.GetY()), 200, 0.01);
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

// The world's edge, the hit ids that choose the slide's base, and the hits that
// give no slide, on a remote victim standing at (3000, 2000): where each slide ends.
TEST_F(CombatResultsSessionTest, AHitsSlideEndsWithinItsDistanceWhateverItsBaseAndImpact) {
  ASSERT_TRUE(session->join());
  const std::uint32_t me = mod->net.playerId;
  ASSERT_TRUE(mod->select_player_context(kRemote, true));
  PlayerContext& remote = mod->current_player_context();
  remote.proxy_state.smoothed_location = {3000, 2000, 300};
  remote.proxy_state.smoothing_initialized = 1;
  mod->clear_player_context_selection();
  const float edge = 1e8F, beyond = std::nextafter(1e8F, 2e8F);

  struct Case {
    const char* name;
    std::uint32_t hit_id;
    std::array<float, 3> impact;
    std::array<float, 2> direction;
    bool accepted;
    std::optional<std::array<double, 2>> end;  // none: no slide
  };
  const Case cases[] = {
      {"impact 50 behind the victim: the push from the impact", 1, {2950, 2000, 395}, {1, 0}, true, {{3050, 2000}}},
      {"the victim at the impact point", 2, {3000, 2000, 395}, {1, 0}, true, {{3100, 2000}}},
      {"impact at the world's edge in x", 3, {edge, 2000, 395}, {1, 0}, true, {{3100, 2000}}},
      {"impact at the world's edge in -y: it aims the push", 4, {3000, -edge, 395}, {1, 0}, true, {{3000, 1900}}},
      {"impact at the world's edge in z", 5, {2950, 2000, -edge}, {1, 0}, true, {{3050, 2000}}},
      {"impact just beyond the edge in x", 6, {beyond, 2000, 395}, {1, 0}, false, std::nullopt},
      {"impact just beyond the edge in -z", 7, {2950, 2000, -beyond}, {1, 0}, false, std::nullopt},
      {"impact at infinity", 8, {std::numeric_limits<float>::infinity(), 2000, 395}, {1, 0}, false, std::nullopt},
      {"bit 30 alone: from the victim", 0x40000009, {3000, -edge, 395}, {1, 0}, true, {{3100, 2000}}},
      {"bit 31 alone: from the impact", 0x8000000A, {3000, -edge, 395}, {1, 0}, true, {{3000, 1900}}},
      {"bits 30 and 31: from the impact", 0xC000000B, {3000, -edge, 395}, {1, 0}, true, {{3000, 1900}}},
      {"a zero-length direction", 12, {2950, 2000, 395}, {0, 0}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testing::HitResultFields hit;
    hit.attacker_id = me;
    hit.target_id = kRemote;
    hit.hit_id = c.hit_id;
    hit.impact = c.impact;
    hit.knockback_direction = c.direction;
    hit.knockback_distance = 100;
    const std::uint32_t received = mod->net.combat_results.hitResultsReceived;
    const std::uint32_t accepted = mod->net.combat_results.hitResultsAccepted;
    const std::uint32_t starts = mod->find_player_context(kRemote)->hit_displacement.hitDisplacementStarts;
    session->server.send(Testing::build_hit_result(hit));
    ASSERT_TRUE(until([&] { return mod->net.combat_results.hitResultsReceived == received + 1; }));
    EXPECT_EQ(mod->net.combat_results.hitResultsAccepted, accepted + (c.accepted ? 1 : 0));
    const PlayerContext& victim = *mod->find_player_context(kRemote);
    EXPECT_EQ(victim.hit_displacement.hitDisplacementStarts, starts + (c.end ? 1 : 0));
    if (!c.end) continue;
    EXPECT_NEAR(victim.hit_slide.target_position[0], (*c.end)[0], 0.01);
    EXPECT_NEAR(victim.hit_slide.target_position[1], (*c.end)[1], 0.01);
    EXPECT_DOUBLE_EQ(victim.hit_slide.target_position[2], 300);
  }
}

}  // namespace
}  // namespace Brask
