// The game's spell actors of the local player: when a destroyed one publishes
// a collision event, the table's bound, and the identity of a pending event.
#include "native/combat/local_combat_test_fixture.h"
#include "native/combat/spell_test_packets.h"

#include <algorithm>
#include <string>

#include "native/core/core_state.h"
#include "platform/ue4ss/stand_in.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

class SpellActorTest : public Testing::LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    firebolt = Testing::ClassBuilder(u"/Game/Spells", u"BP_FireBolt_C", game->character_class);
    icebolt = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBolt_C", game->character_class);
  }
  AActor* begin(UClass* cls, const FVector& at) {
    AActor* a = game->world->SpawnActor(cls, &at, nullptr);
    mod->observe_spell_actor_begin_play(a);
    return a;
  }
  std::uint32_t serial() { return mod->combat.native_collision.serial.load(); }
  UClass* firebolt = nullptr;
  UClass* icebolt = nullptr;
};

TEST_F(SpellActorTest, AnEndedSpellActorPublishesOnlyForARealHit) {
  const struct {
    const char* what;
    std::uint64_t lifetime_ms;
    std::uint32_t reason;
    bool published;
  } cases[] = {
      {"destroyed after 400 ms", 400, 0, true},
      {"destroyed after 15 ms", 15, 0, false},
      {"removed from the world", 400, 3, true},
      {"level transition", 400, 1, false},
      {"older than 8 s", 8001, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t before = serial();
    const std::uint32_t ignored = mod->combat.native_spell_actors.endPlayIgnored;
    AActor* bolt = begin(firebolt, FVector(10, 20, 30));
    EXPECT_EQ(mod->combat.native_spell_actors.nativeProjectileSpawnSerial.load() > 0, true);
    clock.advance_ms(c.lifetime_ms / 2);
    FHitResult hit;
    bolt->K2_SetActorLocation(FVector(100, 200, 300), false, hit, true);
    mod->track_local_projectile_location(bolt);
    clock.advance_ms(c.lifetime_ms - c.lifetime_ms / 2);
    mod->on_local_projectile_end_play(bolt, static_cast<EEndPlayReason>(c.reason));
    EXPECT_EQ(serial() == before + 1, c.published);
    EXPECT_EQ(mod->combat.native_spell_actors.endPlayIgnored == ignored + 1, !c.published);
    if (c.published) {
      const auto event = read_native_collision(mod->combat.native_collision);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->location, (std::array<float, 3>{100, 200, 300}));
      EXPECT_EQ(event->spell_id, 2);
      EXPECT_EQ(mod->combat.last_collision_function, "AActor::EndPlay");
    }
    mod->combat.native_collision.consumed = serial();
    for (const auto& a : mod->combat.tracked_spell_actors) EXPECT_FALSE(a.active);
  }
}

TEST_F(SpellActorTest, TheEnginesEndPlayReasonsDecideThroughTheHooks) {
  // BeginPlay and EndPlay as the engine fires them: a destroyed bolt and one in
  // a streamed-out sublevel publish; one ended by a level transition does not.
  g_mod.store(mod.get());
  mod->install_world_policy_begin_play_hook();
  mod->install_world_policy_end_play_hook();
  ULevel* camp = StandIn::AddStreamingLevel(game->world, u"Sublevel_Camp");
  const struct {
    const char* what;
    bool published;
  } cases[] = {{"destroyed", true}, {"streamed out", true}, {"level transition", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t before = serial();
    const std::string what = c.what;
    AActor* bolt = what == "streamed out" ? StandIn::SpawnActorInLevel(camp, firebolt, FVector(5, 6, 7))
                                          : game->world->SpawnActor(firebolt);
    ASSERT_NE(bolt, nullptr);
    EXPECT_TRUE(std::any_of(mod->combat.tracked_spell_actors.begin(), mod->combat.tracked_spell_actors.end(),
                            [](const auto& a) { return a.active; }));
    clock.advance_ms(400);
    if (what == "destroyed") StandIn::DestroyActor(bolt);
    if (what == "streamed out") StandIn::StreamOutLevel(camp);
    if (what == "level transition") (void)game->travel(u"NextMap");
    EXPECT_EQ(serial() == before + 1, c.published);
    mod->combat.native_collision.consumed = serial();
    for (const auto& a : mod->combat.tracked_spell_actors) EXPECT_FALSE(a.active);
  }
  g_mod.store(nullptr);
}

TEST_F(SpellActorTest, TheActorTickTracksABoltsLastLocationForItsImpact) {
  // The engine's actor tick hands each ticking actor to the mod; the bolt's
  // last ticked location is where its collision event lands.
  g_mod.store(mod.get());
  mod->install_world_policy_begin_play_hook();
  mod->install_world_policy_end_play_hook();
  mod->install_actor_tick_proxy_hook();
  AActor* bolt = game->world->SpawnActor(firebolt);
  ASSERT_NE(bolt, nullptr);
  FHitResult hit;
  for (float x : {100.0F, 250.0F}) {
    clock.advance_ms(200);
    bolt->K2_SetActorLocation(FVector(x, 40, 60), false, hit, true);
    StandIn::Tick(0.2F);
  }
  const std::uint32_t before = serial();
  StandIn::DestroyActor(bolt);
  ASSERT_EQ(serial(), before + 1);
  const auto event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->location, (std::array<float, 3>{250, 40, 60}));
  g_mod.store(nullptr);
}

TEST_F(SpellActorTest, ANinthActorDisplacesTheOldestAndADefaultObjectIsNeverTracked) {
  std::vector<AActor*> bolts;
  for (int i = 0; i < 9; ++i) {
    clock.advance_ms(10);
    bolts.push_back(begin(firebolt, FVector(i, 0, 0)));
  }
  bool first_tracked = false, last_tracked = false;
  for (const auto& a : mod->combat.tracked_spell_actors) {
    first_tracked |= a.active && a.actor == bolts.front();
    last_tracked |= a.active && a.actor == bolts.back();
  }
  EXPECT_FALSE(first_tracked);
  EXPECT_TRUE(last_tracked);
  EXPECT_EQ(mod->combat.native_spell_actors.started, 9U);
  const std::uint32_t spawned = mod->combat.native_spell_actors.nativeProjectileSpawnSerial.load();
  mod->observe_spell_actor_begin_play(static_cast<AActor*>(firebolt->GetClassDefaultObject()));
  EXPECT_EQ(mod->combat.native_spell_actors.nativeProjectileSpawnSerial.load(), spawned);
}

TEST_F(SpellActorTest, APendingEventKeepsItsIdentityWhenTheNextSpellBegins) {
  mod->combat.local_cast.activeCastId = 41;
  AActor* first = begin(firebolt, FVector(1, 2, 3));
  clock.advance_ms(300);
  mod->on_local_projectile_end_play(first, static_cast<EEndPlayReason>(0));
  const std::uint32_t pending = serial();
  // Not consumed yet (say its send failed): the next cast's actor must not re-label it.
  mod->combat.local_cast.activeCastId = 42;
  begin(icebolt, FVector(5, 5, 5));
  auto event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->serial, pending);
  EXPECT_EQ(event->cast_id, 41U);
  EXPECT_EQ(event->spell_id, 2);
  // Once consumed, a new actor labels the slot without a new serial.
  mod->combat.native_collision.consumed = pending;
  begin(icebolt, FVector(6, 6, 6));
  event = read_native_collision(mod->combat.native_collision);
  EXPECT_EQ(event->serial, pending);
  EXPECT_EQ(event->cast_id, 42U);
  EXPECT_EQ(event->spell_id, 7);
}

// An Ice Block piece's BeginPlay marks its cast's surface impact once: the
// cast of the tracked Ice Block actor, else that of the local Ice Block
// projectile (another spell's cast in progress is no hint).
TEST_F(SpellActorTest, AnIceBlockPieceMarksItsCastsSurfaceImpactOnce) {
  UClass* block = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBlock_C", game->character_class);
  UClass* piece = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBlockPiece_C", game->character_class);
  auto& cast = mod->combat.local_cast;
  cast.activeCastId = 41;
  begin(block, FVector(0, 0, 0));
  clock.advance_ms(100);
  const std::uint32_t before = serial();
  begin(piece, FVector(10, 20, 30));
  ASSERT_EQ(serial(), before + 1);
  auto event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cast_id, 41u);
  EXPECT_EQ(event->spell_id, 11);
  EXPECT_EQ(event->location, (std::array<float, 3>{10, 20, 30}));
  EXPECT_EQ(mod->combat.last_collision_function, "BP_IceBlockPiece::BeginPlay");
  mod->combat.native_collision.consumed = serial();
  begin(piece, FVector(11, 20, 30));
  EXPECT_EQ(serial(), before + 1) << "a second piece of the cast";

  mod->reset_local_projectile_tracking();
  mod->items.equipment.readied_spell_id = 7;
  cast.cast_start_sent = 1;
  cast.activeCastId = 50;
  SpellProjectileRecord& r = mod->core.local_spell_projectiles[0];
  r.active = 1;
  r.owner_player_id = mod->net.playerId;
  r.spell_id = 11;
  r.projectile_id = 301;
  r.cast_id = 44;
  begin(piece, FVector(12, 20, 30));
  ASSERT_EQ(serial(), before + 2);
  event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cast_id, 44u);
  EXPECT_EQ(event->projectile_id, 301u);
}

// Two projectiles the server spawns for one Ice Block cast: with no tracked actor and
// no hint, the piece's impact names the first of them in the table.
TEST_F(SpellActorTest, TwoProjectilesOfOneIceBlockCastNameTheFirstOnThePiecesImpact) {
  UClass* piece = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBlockPiece_C", game->character_class);
  mod->apply_projectile_spawn(Testing::spawn_packet(301, 7, 44, 11).span());
  mod->apply_projectile_spawn(Testing::spawn_packet(302, 7, 44, 11).span());
  const std::uint32_t before = serial();
  begin(piece, FVector(12, 20, 30));
  ASSERT_EQ(serial(), before + 1);
  const auto event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cast_id, 44u);
  EXPECT_EQ(event->projectile_id, 301u);
}

// A spell actor collected without its EndPlay leaves its entry behind; a later
// actor that the engine places at the same address is not that entry's actor.
class ReusedAddressTest : public SpellActorTest {
 protected:
  void SetUp() override {
    SpellActorTest::SetUp();
    StandIn::ReuseCollectedMemory(true);
  }
  void TearDown() override {
    StandIn::ReuseCollectedMemory(false);
    SpellActorTest::TearDown();
  }
};

TEST_F(ReusedAddressTest, ALaterActorAtACollectedBoltsAddressIsNotTakenForIt) {
  mod->combat.local_cast.activeCastId = 41;
  AActor* old_bolt = begin(firebolt, FVector(1, 2, 3));
  StandIn::MarkAsGarbage(old_bolt);
  StandIn::CollectGarbage();
  const FVector at(100, 0, 0);
  AActor* reused = game->world->SpawnActor(game->character_class, &at, nullptr);
  ASSERT_EQ(reused, old_bolt);
  // Another actor at that address neither samples nor ends the old entry.
  mod->track_local_projectile_location(reused);
  const std::uint32_t before = serial();
  clock.advance_ms(300);
  mod->on_local_projectile_end_play(reused, static_cast<EEndPlayReason>(0));
  EXPECT_EQ(serial(), before);
  for (const auto& a : mod->combat.tracked_spell_actors) EXPECT_FALSE(a.active && a.actor == reused);
}

TEST_F(ReusedAddressTest, ABoltBornAtACollectedBoltsAddressIsTrackedAfresh) {
  mod->combat.local_cast.activeCastId = 41;
  AActor* old_bolt = begin(firebolt, FVector(1, 2, 3));
  StandIn::MarkAsGarbage(old_bolt);
  StandIn::CollectGarbage();
  clock.advance_ms(9000);
  mod->combat.local_cast.activeCastId = 42;
  const FVector at(7, 8, 9);
  // The collection took the unrooted spell classes too.
  UClass* ice = Testing::ClassBuilder(u"/Game/Spells", u"BP_IceBolt_C", game->character_class);
  AActor* reused = game->world->SpawnActor(ice, &at, nullptr);
  ASSERT_EQ(reused, old_bolt);
  mod->observe_spell_actor_begin_play(reused);
  clock.advance_ms(300);
  mod->on_local_projectile_end_play(reused, static_cast<EEndPlayReason>(0));
  const auto event = read_native_collision(mod->combat.native_collision);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->serial, 1U);  // published: its own 300 ms lifetime
  EXPECT_EQ(event->spell_id, 7);
  EXPECT_EQ(event->cast_id, 42U);
  EXPECT_EQ(event->location, (std::array<float, 3>{7, 8, 9}));
}

}  // namespace
}  // namespace Brask
