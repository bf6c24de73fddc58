// The server monster proxies on the stand-in engine with a fake clock: spawn
// with its asset loading, motion, animation, cues, nameplate, removal and
// respawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "native/avatars/monster_kinds.h"
#include "native/avatars/proxy_test_fixture.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "testing/host/monsters/monster_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/monster_packets.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::build_monster_nameplate;
using Testing::build_monster_state;
using Testing::MonsterHost;
using Testing::MonsterStateFields;

constexpr std::uint16_t kWolf = 3, kBloodfly = 4;

class MonsterProxyTest : public Testing::ProxyModTest {
 protected:
  virtual bool with_assets() const { return true; }
  void add_content(Testing::CannedGame& g) override {
    Testing::ProxyHost::add_nameplate_content(g);
    MonsterHost::add(g, with_assets());
  }
  void configure(KvoNativeMod& m) override {
    for (MonsterKindDefinition& row : m.avatars.monster_kinds) {
      if (row.kind_id == kWolf || row.kind_id == kBloodfly) row = MonsterHost::with_fixture_paths(row);
    }
  }
  // A wolf 300 units in front of the local player (who faces +x).
  MonsterStateFields wolf() {
    MonsterStateFields f;
    f.kind = kWolf;
    f.position = {1300, 2000, 300};
    f.revision = ++revision;
    return f;
  }
  void send(MonsterStateFields f, std::uint8_t channel = 1) {
    f.revision = ++revision;
    mod->apply_monster_state(build_monster_state(f), channel);
  }
  void tick(int n = 1, double ms = 20) {
    for (int i = 0; i < n; ++i) {
      ++mod->core.tick.tick_count;
      mod->update_server_monster_proxies();
      clock.advance_ms(static_cast<std::uint64_t>(ms));
    }
  }
  // The wolf running along +y at 420 units/s for 30 ticks; its last state.
  MonsterStateFields run_wolf_north() {
    MonsterStateFields f = wolf();
    f.action_kind = 1;
    f.velocity = {0, 420, 0};
    for (int i = 0; i < 30; ++i) {
      f.position[1] += 420 * 0.02F;
      send(f);
      tick();
    }
    return f;
  }
  ServerMonsterRecord& record(std::uint64_t id = 42) { return mod->avatars.monster_states.at(id); }
  AActor* actor(std::uint64_t id = 42) {
    return static_cast<AActor*>(live_object_from_identity(record(id).actor));
  }
  UObject* mesh(std::uint64_t id = 42) { return live_object_from_identity(record(id).mesh); }
  int lines(const std::u16string& line) const {
    const auto all = log_lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  std::uint32_t revision = 0;
};

TEST_F(MonsterProxyTest, APresentStateMakesAProxyStandAtItsPositionAfterItsAssetsLoadOneATick) {
  mod->world.policy = std::make_unique<MultiplayerWorldPolicy>();
  send(wolf());
  tick();
  EXPECT_EQ(record().actor.handle, 0u);  // the first attempt loads mesh, class and one animation
  tick(5);
  ASSERT_NE(actor(), nullptr);
  const FVector at = actor()->K2_GetActorLocation();
  EXPECT_NEAR(at.GetX(), 1300, 1e-3);
  EXPECT_NEAR(at.GetY(), 2000, 1e-3);
  EXPECT_EQ(MonsterHost::animation_of(mesh()), MonsterHost::asset(MonsterHost::kAnimations[0]));
  EXPECT_TRUE(MonsterHost::looping_of(mesh()));
  EXPECT_EQ(lines(u"server monster visual proxy: registered-actor-and-mesh"), 1);
  EXPECT_TRUE(mod->world.policy->is_exempt(actor()));  // the world's sweeps leave it be
  EXPECT_EQ(read_byte_property(actor(), u"AutoPossessPlayer"), std::optional<std::uint8_t>(0));  // never the player's
  // Standing still, its mesh yaw is not written again.
  const std::uint64_t rotations = rotation_apply_diagnostics().attempts;
  tick(3);
  EXPECT_EQ(rotation_apply_diagnostics().attempts, rotations);
}

// One spawn attempt a tick over all monsters: the second waits its turn.
TEST_F(MonsterProxyTest, MonstersTakeOneSpawnAttemptATickBetweenThem) {
  MonsterStateFields a = wolf(), b = wolf();
  b.id = 43;
  send(a);
  send(b);
  tick();
  const int tried = (record(42).next_spawn_attempt_ms > 0 ? 1 : 0) + (record(43).next_spawn_attempt_ms > 0 ? 1 : 0);
  EXPECT_EQ(tried, 1);
  tick(12);
  EXPECT_NE(actor(42), nullptr);
  EXPECT_NE(actor(43), nullptr);
  EXPECT_EQ(lines(u"server monster visual proxy: begin-deferred-native"), 2);
}

TEST_F(MonsterProxyTest, AMovingMonsterRunsAtASpeedMatchedRateAndFacesItsTravel) {
  send(wolf());
  tick(6);
  ASSERT_NE(actor(), nullptr);
  run_wolf_north();
  EXPECT_EQ(MonsterHost::animation_of(mesh()), MonsterHost::asset(MonsterHost::kAnimations[1]));
  EXPECT_TRUE(MonsterHost::looping_of(mesh()));
  EXPECT_NEAR(record().yaw, 90.0, 1.0);
  EXPECT_GT(record().smoothed_speed, 300.0F);
  UObject* instance = read_object_property(mesh(), u"AnimScriptInstance");
  EXPECT_NEAR(MonsterHost::play_rate_of(instance), record().play_rate, 1e-6);
  EXPECT_GE(record().play_rate, 0.65F);
  EXPECT_NEAR(MonsterHost::vector_of(mesh(), u"RelativeRotation").GetY(), 0.0, 1.0);  // mesh yaw -90 + 90
}

// The velocity the animation blueprint reads: written to the root and to all
// three movement vectors while the monster runs, and back to zero once it stops.
TEST_F(MonsterProxyTest, TheRunningVelocityReachesRootAndMovementAndStopsAtZero) {
  send(wolf());
  tick(6);
  ASSERT_NE(actor(), nullptr);
  UObject* movement = live_object_from_identity(record().movement);
  UObject* root = read_object_property(actor(), u"RootComponent");
  ASSERT_NE(movement, nullptr);
  ASSERT_NE(root, nullptr);
  MonsterStateFields f = run_wolf_north();
  const double speed = record().smoothed_speed;
  ASSERT_GT(speed, 300.0);
  const double yaw = record().yaw * (3.14159265358979323846 / 180.0);
  for (const char16_t* name : {u"Velocity", u"LastUpdateVelocity"}) {
    const FVector v = MonsterHost::vector_of(movement, name);
    EXPECT_NEAR(v.GetX(), std::cos(yaw) * speed, 1e-3) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_NEAR(v.GetY(), std::sin(yaw) * speed, 1e-3);
  }
  EXPECT_NEAR(MonsterHost::vector_of(root, u"ComponentVelocity").GetY(), std::sin(yaw) * speed, 1e-3);
  EXPECT_EQ(MonsterHost::vector_of(movement, u"Acceleration").GetY(), 0.0);
  write_vector_property(movement, u"Acceleration", FVector(5, 5, 5));
  f.action_kind = 0;
  f.velocity = {0, 0, 0};
  send(f);
  tick();
  for (UObject* o : {movement, root}) {
    const FVector v = MonsterHost::vector_of(o, o == root ? u"ComponentVelocity" : u"Velocity");
    EXPECT_EQ(v.GetX(), 0.0);
    EXPECT_EQ(v.GetY(), 0.0);
    EXPECT_EQ(v.GetZ(), 0.0);
  }
  EXPECT_EQ(MonsterHost::vector_of(movement, u"LastUpdateVelocity").GetY(), 0.0);
  EXPECT_EQ(MonsterHost::vector_of(movement, u"Acceleration").GetX(), 0.0);
}

TEST_F(MonsterProxyTest, AnAttackPlaysOnceWithItsSoundAndAHitBleeds) {
  send(wolf());
  tick(6);
  ASSERT_NE(actor(), nullptr);
  tick(3);  // the kind's sounds load one a tick
  MonsterStateFields f = wolf();
  f.action_kind = 2;
  f.action_sequence = 5;
  send(f);
  tick();
  EXPECT_EQ(MonsterHost::animation_of(mesh()), MonsterHost::asset(MonsterHost::kAnimations[2]));
  EXPECT_FALSE(MonsterHost::looping_of(mesh()));
  EXPECT_EQ(MonsterHost::sounds_played(), 1);
  EXPECT_EQ(MonsterHost::last_sound(), MonsterHost::asset(MonsterHost::kSounds[0]));
  EXPECT_EQ(MonsterHost::blood_spawns(), 0);
  tick(3);
  EXPECT_EQ(MonsterHost::sounds_played(), 1);  // once per event
  f.action_kind = 3;
  f.action_sequence = 6;
  send(f);
  tick();
  EXPECT_EQ(MonsterHost::sounds_played(), 2);
  EXPECT_EQ(MonsterHost::last_sound(), MonsterHost::asset(MonsterHost::kSounds[1]));
  EXPECT_EQ(MonsterHost::blood_spawns(), 1);
  EXPECT_EQ(MonsterHost::animation_of(mesh()), MonsterHost::asset(MonsterHost::kAnimations[3]));
}

TEST_F(MonsterProxyTest, TheNameplateReadsNameAndIdWhenThePawnIsNearAndFacesIt) {
  send(wolf());
  mod->apply_monster_nameplate(build_monster_nameplate(42, 1, 1, "Wolf"));
  tick(6);
  ASSERT_NE(actor(), nullptr);
  tick(6, 50);
  ASSERT_TRUE(record().text_written);
  EXPECT_EQ(record().text_cache, u"Wolf [ID: 42]");
  EXPECT_TRUE(record().shown);
  UObject* component = live_object_from_identity(record().nameplate_component);
  ASSERT_NE(component, nullptr);
  UObject* widget = read_object_property(component, u"Widget");
  EXPECT_EQ(Testing::ProxyHost::text_of(read_object_property(widget, u"Text_CharacterName")), u"Wolf [ID: 42]");
  // A widget that goes and comes back: the plate hides, then shows again.
  auto** widget_slot = component->GetValuePtrByPropertyNameInChain<UObject*>(u"Widget");
  auto** widget_class = component->GetValuePtrByPropertyNameInChain<UClass*>(u"WidgetClass");
  UClass* cls = *widget_class;
  *widget_slot = nullptr;
  *widget_class = nullptr;
  tick(6, 50);
  EXPECT_FALSE(record().shown);
  EXPECT_EQ(read_bool_property(component, u"bVisible"), std::optional<std::uint8_t>(0));
  *widget_class = cls;
  tick(6, 50);
  EXPECT_TRUE(record().shown);
  EXPECT_EQ(read_bool_property(component, u"bVisible"), std::optional<std::uint8_t>(1));
  // Behind the player and farther than 250: hidden.
  MonsterStateFields f = wolf();
  f.position = {700, 2000, 300};
  send(f);
  tick(80, 50);
  EXPECT_FALSE(record().shown);
  EXPECT_EQ(live_object_from_identity(record().nameplate_component), component);  // one plate, kept
}

TEST_F(MonsterProxyTest, AnAbsentStateRemovesTheProxyAndTheRecord) {
  send(wolf());
  mod->apply_monster_nameplate(build_monster_nameplate(42, 1, 1, "Wolf"));
  tick(8, 50);
  AActor* proxy = actor();
  ASSERT_NE(proxy, nullptr);
  MonsterStateFields f = wolf();
  f.flags = 2;
  send(f, 0);
  tick();
  EXPECT_TRUE(mod->avatars.monster_states.empty());
  EXPECT_TRUE(mod->net.monster_nameplates.empty());
  EXPECT_FALSE(is_live_object(proxy));
}

// Spawned with its collision off, the proxy turns it on once its capsule is
// set up, blocking pawns and the world (a flier: no ground probe touches it).
TEST_F(MonsterProxyTest, AProxysCollisionComesOnAfterItsCapsuleSetUpSoItBlocksPawns) {
  MonsterStateFields f = wolf();
  f.kind = kBloodfly;
  send(f);
  tick(6);
  ASSERT_NE(actor(), nullptr);
  EXPECT_EQ(read_bool_property(actor(), u"bActorEnableCollision"), std::optional<std::uint8_t>(1));
  EXPECT_TRUE(record().collision_on);
  EXPECT_EQ(MonsterHost::capsule_response(2), 2);
  EXPECT_EQ(MonsterHost::capsule_response(0), 2);
}

// A lost mesh respawns the proxy, but no sooner than 500 ms after: the
// presentation reset keeps the delay the loss asked for.
TEST_F(MonsterProxyTest, ALostMeshRespawnsTheProxyNoSoonerThanHalfASecondLater) {
  send(wolf());
  tick(6);
  AActor* first = actor();
  ASSERT_NE(first, nullptr);
  StandIn::MarkAsGarbage(mesh());
  const double lost_at = monotonic_now_ms();
  tick();  // the loss is seen
  tick();  // the proxy is destroyed
  EXPECT_FALSE(is_live_object(first));
  EXPECT_GE(record().next_spawn_attempt_ms, lost_at + 500.0);
  tick(20, 20);  // 400 ms
  EXPECT_EQ(record().actor.handle, 0u);
  tick(10, 20);
  AActor* second = actor();
  ASSERT_NE(second, nullptr);
  tick(5, 20);
  EXPECT_EQ(actor(), second);  // the new proxy stays
  EXPECT_EQ(lines(u"server monster visual proxy: registered-mesh-lost-respawn"), 1);
  EXPECT_EQ(lines(u"server monster visual proxy: begin-deferred-native"), 2);
}

// An actor the world destroyed under the proxy is replaced, but no sooner
// than 500 ms after it was missed.
TEST_F(MonsterProxyTest, AVanishedActorRespawnsTheProxyNoSoonerThanHalfASecondLater) {
  send(wolf());
  tick(6);
  AActor* first = actor();
  ASSERT_NE(first, nullptr);
  first->K2_DestroyActor();
  tick();  // missed
  EXPECT_EQ(record().actor.handle, 0u);
  tick(24, 20);  // 480 ms
  EXPECT_EQ(record().actor.handle, 0u);
  EXPECT_EQ(lines(u"server monster visual proxy: begin-deferred-native"), 1);
  tick(3, 20);
  EXPECT_NE(actor(), nullptr);
  EXPECT_EQ(lines(u"server monster visual proxy: begin-deferred-native"), 2);
}

// The server's states keep coming every tick: a proxy that lost its mesh is
// still replaced, not kept meshless.
TEST_F(MonsterProxyTest, ALostMeshRespawnsEvenWhileStatesArriveEveryTick) {
  send(wolf());
  tick(6);
  AActor* first = actor();
  ASSERT_NE(first, nullptr);
  StandIn::MarkAsGarbage(mesh());
  for (int i = 0; i < 40; ++i) {
    send(wolf());
    tick(1, 20);
  }
  EXPECT_FALSE(is_live_object(first));
  AActor* second = actor();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(mesh(), nullptr);
}

// A full table takes a new monster once a removed one has been erased.
TEST_F(MonsterProxyTest, AFullTableFreesAPlaceWhenARemovedMonsterIsErased) {
  MonsterStateFields f = wolf();
  for (std::uint64_t id = 1; id <= AvatarsState::kMaxMonsterStates; ++id) {
    f.id = id;
    send(f);
  }
  f.id = 5000;
  send(f);
  EXPECT_EQ(mod->avatars.monster_states.count(5000), 0u);
  f.id = 7;
  f.flags = 2;  // absent
  send(f);
  f.id = 5000;
  f.flags = 3;
  send(f);
  EXPECT_EQ(mod->avatars.monster_states.count(5000), 0u);  // the removed one still holds its place
  tick();
  EXPECT_EQ(mod->avatars.monster_states.count(7), 0u);
  send(f);
  EXPECT_EQ(mod->avatars.monster_states.count(5000), 1u);
  EXPECT_EQ(mod->avatars.monster_states.size(), AvatarsState::kMaxMonsterStates);
}

TEST_F(MonsterProxyTest, AResetOrWelcomeRemovesEveryProxy) {
  send(wolf());
  tick(6);
  AActor* proxy = actor();
  ASSERT_NE(proxy, nullptr);
  mod->mark_all_monsters_absent();
  tick();
  EXPECT_TRUE(mod->avatars.monster_states.empty());
  EXPECT_FALSE(is_live_object(proxy));
}

// A hit whose sound never loaded still bleeds, then its cue ends; a cue whose
// blood system never loads ends at its expiry.
TEST_F(MonsterProxyTest, ACueThatCannotFinishEndsWhenItCanOrAtItsExpiry) {
  for (MonsterKindDefinition& row : mod->avatars.monster_kinds) {
    if (row.kind_id == kWolf) row.sound_paths[1] = "/Game/Test/Monsters/SFX_Missing.SFX_Missing";
  }
  send(wolf());
  tick(10);  // spawned, and every sound tried
  ASSERT_NE(actor(), nullptr);
  MonsterStateFields f = wolf();
  f.action_kind = 3;
  f.action_sequence = 11;
  send(f);
  tick();
  EXPECT_EQ(MonsterHost::blood_spawns(), 1);
  EXPECT_EQ(MonsterHost::sounds_played(), 0);
  EXPECT_EQ(record().cue_expiry_ms, 0);  // done: no sound to wait for, blood shown

  mod->avatars.monster_visuals.blood_splash = nullptr;
  mod->avatars.monster_visuals.blood_splash_retry_ms = 1e18;  // the system never loads again
  f.action_kind = 4;
  f.action_sequence = 12;
  send(f);
  tick();
  EXPECT_EQ(MonsterHost::sounds_played(), 1);  // the death sound
  EXPECT_GT(record().cue_expiry_ms, 0);        // still waiting for blood
  tick(299, 20);                               // 5.98 s later
  EXPECT_GT(record().cue_expiry_ms, 0);
  tick(2, 20);
  EXPECT_EQ(record().cue_expiry_ms, 0);
  EXPECT_EQ(MonsterHost::blood_spawns(), 1);
}

class MonsterAssetsMissingTest : public MonsterProxyTest {
 protected:
  bool with_assets() const override { return false; }
};

// A failed load backs the monster off for 5 s, so that it does not take every
// tick's one spawn attempt from the monsters behind it.
TEST_F(MonsterAssetsMissingTest, AFailedLoadBacksOffAndLetsTheNextMonsterSpawn) {
  send(wolf());
  tick();
  EXPECT_GE(record().next_spawn_attempt_ms, monotonic_now_ms() - 20 + 5000.0 - 1);
  MonsterHost::add_kind_assets();
  // A rat kind with the fixture's paths is another monster, with its own assets now loadable.
  for (MonsterKindDefinition& row : mod->avatars.monster_kinds) {
    if (row.kind_id == 25) row = MonsterHost::with_fixture_paths(row);
  }
  MonsterStateFields rat = wolf();
  rat.id = 7;
  rat.kind = 25;
  send(rat);
  tick(10);
  EXPECT_NE(actor(7), nullptr);
  EXPECT_EQ(record(42).actor.handle, 0u);  // still backing off
}

TEST_F(MonsterProxyTest, AKindWithoutPathsNeverSpawnsAndRetriesEveryFiveSeconds) {
  MonsterStateFields f = wolf();
  f.kind = 2;  // molerat: a row without paths here
  send(f);
  const double now = monotonic_now_ms();
  tick();
  EXPECT_DOUBLE_EQ(record().next_spawn_attempt_ms, now + 5000.0);
  tick(50, 100);
  EXPECT_EQ(record().actor.handle, 0u);
}

// Monsters of kinds with no proxy to show cost nothing to retry: however many
// there are, they never take the tick's one spawn attempt from a wolf.
TEST_F(MonsterProxyTest, KindsWithoutAProxyNeverStarveTheSpawnOfOthers) {
  MonsterStateFields f = wolf();
  f.kind = 2;  // molerat: a row without paths here
  for (std::uint64_t id = 1000; id < 1400; ++id) {
    f.id = id;
    send(f);
  }
  send(wolf());
  // The wolf behind at least one molerat in the walk's order.
  std::size_t before = 0;
  for (const auto& [id, r] : mod->avatars.monster_states) {
    if (id == 42) break;
    ++before;
  }
  ASSERT_GT(before, 0u);
  tick(10);
  EXPECT_NE(actor(), nullptr);
}

}  // namespace
}  // namespace Brask
