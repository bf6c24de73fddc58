// The local cast detection and its magic cast intents: a quick Fire Bolt, an
// inferred release when the launch sample is skipped, and the packet bytes.
#include "native/combat/local_combat_test_fixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "native/engine/engine_calls.h"
#include "platform/ue4ss/stand_in.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::at;

class MagicCastTest : public Testing::LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    mod->core.local_pawn = pawn.pawn;
    mod->items.equipment.readied_spell_id = 2;  // Fire Bolt
    mod->items.equipment.readied_spell_seen_ms = clock.tick_count_ms();
  }
  void step(std::uint8_t movement_action, std::uint64_t ms = 30) {
    clock.advance_ms(ms);
    mod->detect_local_spell_casts(pawn.pawn, movement_action, true);
  }
  std::vector<std::uint8_t> phases() {
    std::vector<std::uint8_t> out;
    for (const auto& p : combat_sent)
      if (p.bytes[6] == 20) out.push_back(p.bytes[29]);
    combat_sent.clear();
    return out;
  }
};

TEST_F(MagicCastTest, AQuickFireBoltSendsStartAndOneReleaseAndEndsWithoutCancel) {
  step(0);  // first call
  step(12);
  EXPECT_EQ(phases(), std::vector<std::uint8_t>{2});
  const std::uint32_t cast = mod->combat.local_cast.activeCastId;
  step(13, 300);  // launched, past the 280 ms floor
  EXPECT_EQ(phases(), std::vector<std::uint8_t>{5});
  step(0);
  step(0);
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(mod->combat.magic_stage, "local-cast-action-ended");
  EXPECT_EQ(mod->combat.local_cast.activeCastId, 0U);
  EXPECT_NE(cast, 0U);
}

TEST_F(MagicCastTest, ASkippedLaunchIsReleasedOnlyAfter900Ms) {
  const struct {
    std::uint64_t after_ms;
    std::vector<std::uint8_t> phases;
    std::uint32_t inferred;
  } cases[] = {{500, {7}, 0}, {899, {7}, 0}, {900, {5}, 1}, {950, {5}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    mod->reset_spell_cast_tracking(u"", 0);
    mod->combat.local_cast.initialised = 0;
    mod->combat.local_cast.inferredReleases = 0;
    mod->items.equipment.readied_spell_id = 2;
    step(0, 1000);
    step(12);
    ASSERT_EQ(phases(), std::vector<std::uint8_t>{2});
    // 12 straight to 0, the launch sample skipped.
    clock.set_tick_count_ms(mod->combat.local_cast.castStartMs + c.after_ms);
    mod->detect_local_spell_casts(pawn.pawn, 0, true);
    EXPECT_EQ(phases(), c.phases);
    EXPECT_EQ(mod->combat.local_cast.inferredReleases, c.inferred);
  }
}

TEST_F(MagicCastTest, TheIntentCarriesTheCastAndAFiniteAim) {
  step(0);
  step(12);
  ASSERT_EQ(combat_sent.size(), 1U);
  const auto& p = combat_sent[0];
  EXPECT_EQ(p.channel, 1);
  EXPECT_TRUE(p.reliable);
  ASSERT_EQ(p.bytes.size(), 82U);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 7), 7U);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 11), mod->combat.local_cast.activeCastId);
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 15), 1U);
  EXPECT_EQ(at<std::uint16_t>(p.bytes, 27), 2);
  EXPECT_EQ(p.bytes[29], 2);
  EXPECT_EQ(at<std::uint16_t>(p.bytes, 32), 0x0002);  // Fire Bolt: not chargeable, no target, no repeat
  EXPECT_EQ(at<std::uint32_t>(p.bytes, 34), 1732331939U);
  // Fire Bolt has a presentation: the origin is its hand socket; aim (1, 0, 0).
  const auto hand = call_get_socket_location(pawn.mesh, u"Hand_R");
  ASSERT_TRUE(hand);
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 42), float(hand->GetX()));
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 46), float(hand->GetY()));
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 50), float(hand->GetZ()));
  EXPECT_NE(at<float>(p.bytes, 42), 55.0F);
  EXPECT_FLOAT_EQ(at<float>(p.bytes, 54), 1.0F);
  EXPECT_EQ(mod->combat.flushes, 1U);
  // The debug log's intent line gives the aim's parts in order.
  int intent_lines = 0;
  for (const std::u16string& line : log_lines()) {
    if (line.find(u"magic intent: cast=") == std::u16string::npos) continue;
    ++intent_lines;
    EXPECT_NE(line.find(u" aim=(1,0,0) "), std::u16string::npos) << std::string(line.begin(), line.end());
  }
  EXPECT_EQ(intent_lines, 1);
}

// The flag word follows the spell's catalog row: a chargeable spell and one
// with catalog flag bit 3 each say so.
TEST_F(MagicCastTest, TheCastFlagsSayChargeableAndCatalogBitThree) {
  const struct {
    const char* what;
    std::uint16_t spell, flags;
  } cases[] = {
      {"Fire Bolt: neither", 2, 0x0002},
      {"Fire Ball: chargeable", 5, 0x0002 | 0x0008},
      {"Telekinesis: catalog bit 3", 15, 0x0002 | 0x0010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mod->items.equipment.readied_spell_id = c.spell;
    mod->combat.local_cast.activeCastId = 0;
    combat_sent.clear();
    ASSERT_TRUE(mod->send_magic_cast_intent(pawn.pawn, 2, 11, false));
    ASSERT_EQ(combat_sent.size(), 1U);
    EXPECT_EQ(at<std::uint16_t>(combat_sent[0].bytes, 27), c.spell);
    EXPECT_EQ(at<std::uint16_t>(combat_sent[0].bytes, 32), c.flags);
  }
}

TEST_F(MagicCastTest, TheOriginIsTheHandSocketOnlyWhenNearAndTheSpellHasARow) {
  // Facing +x at the world origin, the fixed origin is 55 ahead, 24 to the right, 105 up.
  const struct {
    const char* what;
    std::uint16_t spell;
    FVector socket;
    bool hand;
  } cases[] = {
      {"a near socket", 2, {30, 18, 120}, true},
      {"299 units away", 2, {299, 0, 0}, true},
      {"exactly 300 units away", 2, {300, 0, 0}, true},
      {"just past 300", 2, {300.01, 0, 0}, false},
      {"a broken mesh's socket 400 away", 2, {400, 0, 0}, false},
      {"a spell without a presentation (Heal)", 3, {30, 18, 120}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FVector at_origin(0, 0, 0);
    auto p = host->pawns.spawn(at_origin);  // a pawn without the host's own hand socket
    StandIn::AddSocket(p.mesh, u"Hand_R", c.socket);
    const auto hand = call_get_socket_location(p.mesh, u"Hand_R");
    ASSERT_TRUE(hand);
    mod->items.equipment.readied_spell_id = c.spell;
    mod->combat.local_cast.activeCastId = 0;
    combat_sent.clear();
    ASSERT_TRUE(mod->send_magic_cast_intent(p.pawn, 2, 11, false));
    ASSERT_EQ(combat_sent.size(), 1U);
    const auto& bytes = combat_sent[0].bytes;
    const FVector loc = p.pawn->K2_GetActorLocation();
    const std::array<float, 3> expected =
        c.hand ? std::array<float, 3>{float(hand->GetX()), float(hand->GetY()), float(hand->GetZ())}
               : std::array<float, 3>{float(loc.GetX() + 55), float(loc.GetY() + 24), float(loc.GetZ() + 105)};
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(at<float>(bytes, 42 + 4 * i), expected[i]) << i;
  }
  // Turned to face +y, the fixed origin turns with the pawn: 55 ahead is +y
  // and 24 to its right is -x.
  auto turned = host->pawns.spawn(FVector(0, 0, 0));
  ASSERT_TRUE(turned.pawn->K2_SetActorRotation(FRotator(0, 90, 0), false));
  mod->items.equipment.readied_spell_id = 3;
  combat_sent.clear();
  ASSERT_TRUE(mod->send_magic_cast_intent(turned.pawn, 2, 12, false));
  ASSERT_EQ(combat_sent.size(), 1U);
  const FVector loc = turned.pawn->K2_GetActorLocation();
  EXPECT_NEAR(at<float>(combat_sent[0].bytes, 42), loc.GetX() - 24, 1e-3);
  EXPECT_NEAR(at<float>(combat_sent[0].bytes, 46), loc.GetY() + 55, 1e-3);
}

// A target locked at CastStart follows its proxy, but never to a point that is not finite.
TEST_F(MagicCastTest, ALockedTargetWhoseProxyIsNotFiniteKeepsItsStoredPoint) {
  mod->items.equipment.readied_spell_id = 11;  // Ice Block: its target locks at CastStart
  const FVector pawn_at = pawn.pawn->K2_GetActorLocation();
  spawn_proxy(9, FVector(pawn_at.GetX() + 1000, pawn_at.GetY(), pawn_at.GetZ()));
  ASSERT_TRUE(mod->send_magic_cast_intent(pawn.pawn, 2, 11, false));
  ASSERT_EQ(at<std::uint32_t>(combat_sent.back().bytes, 38), 9U);
  const auto start = combat_sent.back().bytes;
  EXPECT_EQ(start[30], 4);                              // an assisted target's mode
  EXPECT_EQ(at<std::uint16_t>(start, 32), 0x0002 | 0x0004);  // and its flag
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FHitResult hit;
  AActor* proxy = mod->find_player_context(9)->proxy.remoteProxy;
  proxy->K2_SetActorLocation(FVector(nan, nan, nan), false, hit, true);
  ASSERT_FALSE(std::isfinite(proxy->K2_GetActorLocation().GetX()));
  combat_sent.clear();
  ASSERT_TRUE(mod->send_magic_cast_intent(pawn.pawn, 5, 11, false));
  const auto& bytes = combat_sent.back().bytes;
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(std::isfinite(at<float>(bytes, 42 + 4 * i))) << i;
  EXPECT_EQ(at<std::uint32_t>(bytes, 38), 9U);
  for (std::size_t i = 0; i < 3; ++i)  // the point stored at CastStart
    EXPECT_EQ(at<float>(bytes, 66 + 4 * i), at<float>(start, 66 + 4 * i)) << i;
}

TEST(SpellCharge, AChargeableSpellRisesByLevelAndAPlainOneStaysAtOne) {
  EXPECT_EQ(spell_charge_state(2, 1000, 5000, 0).level, 1);  // Fire Bolt is not chargeable
  EXPECT_EQ(spell_charge_state(2, 1000, 5000, 0).charge, 0.0F);
  const auto none = spell_charge_state(0, 1000, 5000, 0);
  EXPECT_EQ(none.level, 1);
  // Fireball (three levels, cast time 500 ms, stages from 1.8 s and 2.9 s,
  // the last ending at 3.5 s): its level by time held, its charge
  // (held - 500) / 3000 within the level's band; a cap holds the level.
  // Storm Fist (three levels, cast time 550 ms, no stages): a level every
  // 500 ms past the cast time, its charge (held - 550) / 1000.
  const struct {
    std::uint16_t spell;
    std::uint64_t held_ms;
    std::uint8_t cap, level;
    float charge;
  } rows[] = {{5, 400, 0, 1, 0.0F},
              {5, 1798, 0, 1, 1298.0F / 3000.0F},
              {5, 1800, 0, 2, 0.5F},
              {5, 2898, 0, 2, 2398.0F / 3000.0F},
              {5, 2900, 0, 3, 1.0F},
              {5, 5000, 2, 2, std::nextafter(1.0F, 0.0F)},
              {13, 1049, 0, 1, 499.0F / 1000.0F},
              {13, 1050, 0, 2, 0.5F},
              {13, 1549, 0, 2, 999.0F / 1000.0F},
              {13, 1550, 0, 3, 1.0F}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.spell << " " << r.held_ms);
    const auto s = spell_charge_state(r.spell, 1000, 1000 + r.held_ms, r.cap);
    EXPECT_EQ(s.level, r.level);
    EXPECT_FLOAT_EQ(s.charge, r.charge);
    if (r.level < 3) {
      EXPECT_LT(s.charge, 1.0F);  // full charge belongs to the top level alone
    }
  }
}

// Out of the hand and not casting, the readied spell is forgotten 2000 ms
// after it was last seen; while in the hand it stays.
TEST_F(MagicCastTest, AReadiedSpellOutOfTheHandIsForgottenAfterTwoSeconds) {
  for (const bool in_hand : {false, true}) {
    SCOPED_TRACE(in_hand);
    auto& e = mod->items.equipment;
    e.readied_spell_id = 2;
    e.readied_spell_seen_ms = clock.tick_count_ms();
    clock.advance_ms(1999);
    mod->detect_local_spell_casts(pawn.pawn, 0, in_hand);
    EXPECT_EQ(e.readied_spell_id, 2);
    clock.advance_ms(1);
    mod->detect_local_spell_casts(pawn.pawn, 0, in_hand);
    EXPECT_EQ(e.readied_spell_id, in_hand ? 2 : 0);
  }
}

// A spell actor of the local player that begins play before any cast was seen
// starts one: its CastStart goes out and the spawn counts as that cast's launch,
// not as a duplicate of a released one.
TEST_F(MagicCastTest, ASpellActorBeforeAnySeenCastStartsOne) {
  UClass* icebolt = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBolt_C", game->character_class);
  step(0);  // first call
  const FVector where(10, 20, 30);
  mod->observe_spell_actor_begin_play(game->world->SpawnActor(icebolt, &where, nullptr));
  ASSERT_NE(mod->items.equipment.readied_spell_id, 2);
  step(0);
  const std::vector<std::uint8_t> sent = phases();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), 2);
  EXPECT_EQ(mod->combat.local_cast.nativeLifecycleReleases, 1U);
  EXPECT_EQ(mod->combat.local_cast.nativeLifecycleDuplicates.load(), 0U);
}

// The server's retryable rejection of a Release re-arms it: a first cast sends
// it again on the next sample, a repeat waits out the 75 ms retry time first.
TEST_F(MagicCastTest, ARejectedReleaseGoesOutAgainOnceItsRetryIsDue) {
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat" : "first cast");
    mod->reset_spell_cast_tracking(u"", 0);
    mod->combat.local_cast.initialised = 0;
    mod->combat.local_cast.lastReleaseMs = 0;
    step(0, 5000);
    step(12);
    step(13, 300);
    ASSERT_EQ(phases(), (std::vector<std::uint8_t>{2, 5}));
    if (repeat) {
      step(12);  // back to casting after the launch: a Fire Bolt repeat
      step(13, 1000);
      for (const auto& p : combat_sent) {
        if (p.bytes[6] == 20) {
          EXPECT_EQ(at<std::uint16_t>(p.bytes, 32), 0x0002 | 0x0080);
        }
      }
      ASSERT_EQ(phases(), (std::vector<std::uint8_t>{2, 5}));
      ASSERT_EQ(mod->combat.local_cast.activeRepeat, 1);
    }
    std::vector<std::uint8_t> rejected(96, 0);
    rejected[6] = 21;
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(rejected.data() + at, &v, 4); };
    put32(7, mod->net.playerId);
    put32(11, mod->combat.local_cast.activeCastId);
    rejected[35] = 2;
    rejected[37] = 5;     // Release
    rejected[38] = 2;     // rejected
    rejected[39] = 8;     // Cooldown
    rejected[42] = 0x80;  // retryable
    mod->apply_spell_cast_state(rejected);
    ASSERT_EQ(mod->combat.magic_stage, "local-rejected-Cooldown");
    step(13, 74);
    EXPECT_EQ(phases(), repeat ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{5});
    step(13, 1);  // 75 ms after the rejection
    EXPECT_EQ(phases(), repeat ? std::vector<std::uint8_t>{5} : std::vector<std::uint8_t>{});
  }
}

// A Fireball whose projectile spawned before its release floor keeps the time
// its release went pending: leaving the hand then cancels it, where a release
// would otherwise go out once the floor passed.
TEST_F(MagicCastTest, AFireballSpawnedBeforeItsFloorThenOutOfTheHandIsCancelled) {
  UClass* fireball = Testing::ClassBuilder(u"/Game/Spells", u"BP_Fireball_Lvl1_C", game->character_class);
  mod->items.equipment.readied_spell_id = 5;
  step(0);  // first call
  step(12);
  ASSERT_EQ(phases(), std::vector<std::uint8_t>{2});
  const FVector where(10, 20, 30);
  mod->observe_spell_actor_begin_play(game->world->SpawnActor(fireball, &where, nullptr));
  step(12, 100);  // the spawn is consumed 130 ms in, below the 430 ms floor
  ASSERT_TRUE(phases().empty());
  ASSERT_EQ(mod->combat.local_cast.release_pending, 1);
  clock.advance_ms(30);
  mod->detect_local_spell_casts(pawn.pawn, 12, false);
  EXPECT_EQ(phases(), std::vector<std::uint8_t>{7});
  EXPECT_EQ(mod->combat.local_cast.activeCastId, 0U);
  clock.advance_ms(500);
  mod->detect_local_spell_casts(pawn.pawn, 12, false);
  EXPECT_TRUE(phases().empty());
}

}  // namespace
}  // namespace Brask
