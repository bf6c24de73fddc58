// The server's spell packets into the appliers, the projectile pass, the
// world impact request and the impact visuals, on the fake clock.
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>

#include "native/combat/local_combat_test_fixture.h"
#include "native/combat/spell_test_packets.h"
#include "native/combat/spell_records.h"
#include "native/combat/spell_actor_records.h"
#include "native/engine/debug_log.h"
#include "native/engine/engine_calls.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "platform/win32/win_path.h"
#include "testing/host/magic/magic_host.h"

namespace Brask::Testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kRemote = 42;

FVector component_location(UObject* c) {
  UFunction* f = c->GetClassPrivate()->FindFunctionInChain(FName(u"K2_GetComponentLocation"));
  ParamBlock block(f->GetParmsSize());
  c->ProcessEvent(f, block.data());
  std::optional<FVector> out;
  read_return_value_vector(f, block, out);
  return out.value_or(FVector());
}

class SpellSyncTest : public LocalSamplerTest {
 protected:
  void SetUp() override {
    LocalSamplerTest::SetUp();
    magic.emplace(*game);
    mod->core.local_pawn = pawn.pawn;
    const SpellPresentationRow* fire = spell_presentation_row(2);
    magic->add_system(fire->projectile_effect);
    magic->add_system(fire->impact_effect);
    if (fire->impact_sound != nullptr) magic->add_sound(fire->impact_sound);
    ice = spell_presentation_row(11);
    magic->add_system(ice->projectile_effect);
    magic->add_piece_class();
    remote = mod->get_or_create_player_context(kRemote);
    ASSERT_NE(remote, nullptr);
  }
  void TearDown() override {
    magic.reset();
    LocalSamplerTest::TearDown();
  }
  void select_remote() { ASSERT_TRUE(mod->select_player_context(kRemote, false)); }
  void tick(std::uint64_t ms) {
    clock.advance_ms(ms);
    select_remote();
    mod->update_remote_spell_presentation();
    mod->clear_player_context_selection();
    mod->update_spell_projectile_visuals();
  }
  SpellProjectileRecord& slot(std::uint32_t id) {
    for (auto& r : remote->spell_projectiles)
      if (r.active != 0 && r.projectile_id == id) return r;
    static SpellProjectileRecord none;
    return none;
  }
  void spawn_remote(const Packet& p) {
    select_remote();
    mod->apply_projectile_spawn(p.span());
    mod->clear_player_context_selection();
  }

  // A remote player whose context holds a live proxy character.
  AActor* add_proxy_player(std::uint32_t id) {
    PlayerContext* c = mod->get_or_create_player_context(id);
    const FVector at(100.0 * id, 0, 0);
    AActor* proxy = game->world->SpawnActor(game->character_class, &at, nullptr);
    c->proxy.remoteProxy = proxy;
    c->proxy.remoteProxyHandle = to_weak_object_handle(proxy);
    return proxy;
  }
  static Packet player_impact(std::uint32_t id, std::uint32_t target, std::uint8_t kind, std::uint8_t effect) {
    return impact_packet(id, kRemote, target, 2, kind, 0, 5).put(33, effect);
  }
  UObject* burn_system() { return magic->add_system(u"/Game/Assets/VFX/Particles/Creatures_States/P_FireState.P_FireState"); }

  std::optional<MagicHost> magic;
  const SpellPresentationRow* ice = nullptr;
  PlayerContext* remote = nullptr;
};

// Lifetimes clamp to 250..10000 ms (a non-finite one counts as 10 s, so the
// record still expires); radii clamp to 4..100, 500 for Ball Lightning.
TEST_F(SpellSyncTest, SpawnClampsLifetimeAndRadius) {
  struct Row {
    std::uint16_t spell;
    float lifetime, radius;
    double life_ms;
    float want_radius;
  } rows[] = {{2, 0.1F, 24, 250, 24},    {2, 60, 24, 10000, 24}, {2, kNaN, 24, 10000, 24},
              {2, std::numeric_limits<float>::infinity(), 24, 10000, 24},
              {12, 2, 300, 2000, 300},   {2, 2, 300, 2000, 100}, {2, 2, kNaN, 2000, 24}};
  std::uint32_t id = 1;
  for (const Row& r : rows) {
    spawn_remote(spawn_packet(id, kRemote, 1, r.spell, r.lifetime, r.radius));
    const SpellProjectileRecord& rec = slot(id);
    ASSERT_EQ(rec.projectile_id, id) << id;
    EXPECT_NEAR(rec.expiry_ms - rec.base_time_ms, r.life_ms, 1e-6) << id;
    EXPECT_EQ(rec.radius, r.want_radius) << id;
    ++id;
  }
  // The NaN-lifetime record is gone once 10 s have passed.
  tick(10001);
  EXPECT_EQ(slot(3).projectile_id, 0u);
}

// Spans shorter than their packet are refused before any field is read.
TEST_F(SpellSyncTest, TruncatedPacketsAreRefused) {
  select_remote();
  mod->apply_projectile_spawn(spawn_packet(2, kRemote, 1, 2).span(1));
  EXPECT_EQ(slot(2).projectile_id, 0u);
  EXPECT_EQ(mod->combat.magic_stage, "projectile-spawn-truncated-rejected");
  const int before = magic->live_effects();
  EXPECT_FALSE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 2, 2, 0, 5).span(1)));
  EXPECT_FALSE(mod->spawn_ice_block_piece_visual(impact_packet(1, kRemote, 0, 11, 2, 0, 0).span(1)));
  mod->apply_spell_cast_state(cast_packet(kRemote, 1, 2).span(1));
  EXPECT_EQ(remote->spell_presentation.lastCastId, 0u);
  EXPECT_EQ(magic->live_effects(), before);
}

// A second spawn of a shown projectile re-bases it and keeps its one visual;
// at expiry the component is destroyed, not left registered.
TEST_F(SpellSyncTest, RepeatedSpawnKeepsOneVisualAndExpiryDestroysIt) {
  spawn_remote(spawn_packet(5, kRemote, 1, 2, 1));
  tick(16);
  ASSERT_NE(slot(5).effect_component, nullptr);
  EXPECT_EQ(magic->live_effects(), 1);
  spawn_remote(spawn_packet(5, kRemote, 1, 2, 1));
  EXPECT_EQ(slot(5).visual_pending, 0);
  tick(16);
  EXPECT_EQ(magic->live_effects(), 1);
  EXPECT_EQ(magic->seen->effects.size(), 1u);
  tick(1100);
  EXPECT_EQ(slot(5).projectile_id, 0u);
  EXPECT_EQ(magic->live_effects(), 0);
}

// A visual that dies under a flying record is made again 250 ms later, not every tick.
TEST_F(SpellSyncTest, ALostVisualIsRespawnedAfterTwoHundredFiftyMilliseconds) {
  spawn_remote(spawn_packet(6, kRemote, 1, 2, 5));
  tick(16);
  ASSERT_NE(slot(6).effect_component, nullptr);
  call_destroy_component(slot(6).effect_component);
  tick(16);
  EXPECT_EQ(slot(6).effect_component, nullptr);
  EXPECT_EQ(slot(6).invalidation_logged, 1);
  tick(200);
  EXPECT_EQ(magic->seen->effects.size(), 1u);
  tick(60);
  EXPECT_EQ(magic->seen->effects.size(), 2u);
  EXPECT_NE(slot(6).effect_component, nullptr);
}

// A visual that fails to spawn is tried again 250 ms later, or 60 ms after
// an impact, never at every tick.
TEST_F(SpellSyncTest, AFailedVisualSpawnIsRetriedAfterItsDelay) {
  const struct {
    bool impacted;
    std::uint64_t delay_ms;
  } rows[] = {{false, 250}, {true, 60}};
  std::uint32_t id = 60;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.delay_ms);
    const std::size_t before = magic->seen->effects.size();
    magic->seen->fail_spawns = true;
    spawn_remote(spawn_packet(++id, kRemote, 1, 2, 5));
    if (r.impacted) {
      select_remote();
      mod->apply_magic_impact(impact_packet(id, kRemote, 0, 2, 2, 0, 10).span());
      mod->clear_player_context_selection();
    }
    tick(16);
    magic->seen->fail_spawns = false;
    tick(r.delay_ms - 10);
    EXPECT_EQ(magic->seen->effects.size(), before);
    tick(10);
    EXPECT_EQ(magic->seen->effects.size(), before + 1);
  }
}

// Without a live local pawn (the world context of every spawn) a record
// waits for its visual instead of spawning one.
TEST_F(SpellSyncTest, WithoutALocalPawnTheVisualWaits) {
  mod->core.local_pawn = nullptr;
  spawn_remote(spawn_packet(70, kRemote, 1, 2, 5));
  tick(16);
  EXPECT_EQ(slot(70).visual_pending, 1);
  EXPECT_TRUE(magic->seen->effects.empty());
  mod->core.local_pawn = pawn.pawn;
  tick(260);
  EXPECT_NE(slot(70).effect_component, nullptr);
}

// The local player's projectile that the game shows no actor for gets the
// mod's visual 180 ms later from the local pass alone: the spell's Niagara
// effect, unpaused and active, not the sphere.
TEST_F(SpellSyncTest, ALocalProjectileWithoutTheGamesActorGetsTheSpellsEffect) {
  mod->apply_projectile_spawn(spawn_packet(71, 7, 3, 2, 5).span());
  clock.advance_ms(170);
  mod->update_spell_projectile_visuals();
  EXPECT_TRUE(magic->seen->effects.empty());
  clock.advance_ms(10);
  mod->update_spell_projectile_visuals();
  ASSERT_EQ(magic->seen->effects.size(), 1u);
  const auto& e = magic->seen->effects[0];
  EXPECT_EQ(e.system, magic->add_system(spell_presentation_row(2)->projectile_effect));
  EXPECT_TRUE(e.active);
  EXPECT_FALSE(e.paused);
  EXPECT_EQ(mod->combat.ownerFallbacks, 1u);
}

// The local player's spawn takes the game's own spell actor: one of the same
// cast beats one of another, else the later start wins and on equal starts
// the earlier entry; 5 and 6 count alike; one begun more than 3500 ms ago or
// of another cast is no candidate.
TEST_F(SpellSyncTest, ALocalSpawnTakesTheBestMatchingSpellActor) {
  struct Actor {
    std::uint16_t spell;
    std::uint32_t cast;
    std::uint64_t age_ms;
  };
  const struct {
    const char* what;
    std::uint16_t spell;
    Actor a, b;
    int taker;  // 0 a, 1 b, -1 neither
  } rows[] = {
      {"the same cast beats a later start", 2, {2, 3, 100}, {2, 0, 10}, 0},
      {"the later start wins", 2, {2, 0, 100}, {2, 0, 10}, 1},
      {"on equal starts the earlier entry", 2, {2, 0, 50}, {2, 0, 50}, 0},
      {"6 takes an actor of 5", 6, {5, 0, 50}, {1, 0, 10}, 0},
      {"3500 ms is the oldest start", 2, {2, 0, 3501}, {2, 0, 3500}, 1},
      {"another cast is no candidate", 2, {2, 4, 10}, {2, 0, 100}, 1},
      {"another spell is no candidate", 2, {7, 0, 10}, {7, 3, 10}, -1},
  };
  std::uint32_t id = 80;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto& actors = mod->combat.tracked_spell_actors;
    for (auto& t : actors) t = TrackedSpellActor{};
    const std::uint64_t now = clock.tick_count_ms();
    for (auto [i, a] : {std::pair{0, r.a}, std::pair{1, r.b}}) {
      actors[i].active = true;
      actors[i].spell_id = a.spell;
      actors[i].cast_id = a.cast;
      actors[i].begin_tick = now - a.age_ms;
    }
    mod->apply_projectile_spawn(spawn_packet(++id, 7, 3, r.spell, 5).span());
    EXPECT_EQ(actors[0].projectile_id == id, r.taker == 0);
    EXPECT_EQ(actors[1].projectile_id == id, r.taker == 1);
    if (r.taker >= 0) {
      EXPECT_EQ(actors[r.taker].cast_id, 3u);
    }
  }
}

// Without snapshots the visual advances at most 100 ms of velocity; a
// snapshot with one NaN component leaves the whole position as it was.
TEST_F(SpellSyncTest, DeadReckoningStopsAfterOneHundredMilliseconds) {
  spawn_remote(spawn_packet(7, kRemote, 1, 2, 5));
  tick(16);
  UObject* c = slot(7).effect_component;
  ASSERT_NE(c, nullptr);
  tick(500);
  EXPECT_NEAR(component_location(c).GetX(), 100 + 1000 * 0.1, 1e-3);
  select_remote();
  mod->apply_spell_projectile_snapshot(snapshot_packet(7, 1, kNaN, 0, 0, 50).span());
  EXPECT_EQ(slot(7).base_position[0], 100.0F);
  EXPECT_EQ(slot(7).base_velocity[0], 50.0F);
  mod->apply_spell_projectile_snapshot(snapshot_packet(7, 1, 900, 0, 0).span());
  EXPECT_EQ(slot(7).base_position[0], 100.0F) << "a sequence that is not newer is ignored";
  mod->clear_player_context_selection();
}

// An impact before any visual flies the visual from the spawn point to the
// impact in 180 ms and keeps it at least 420 ms.
TEST_F(SpellSyncTest, ImpactBeforeVisualFliesToTheImpactPoint) {
  magic->seen->fail_spawns = true;
  spawn_remote(spawn_packet(8, kRemote, 1, 2, 5));
  tick(16);
  magic->seen->fail_spawns = false;
  select_remote();
  mod->apply_magic_impact(impact_packet(8, kRemote, 0, 2, 2, 0, 10, 460, 200, 300).span());
  mod->clear_player_context_selection();
  EXPECT_EQ(slot(8).impact_flight_pending, 1);
  tick(100);
  UObject* c = slot(8).effect_component;
  ASSERT_NE(c, nullptr);
  const double spawned = slot(8).visual_spawned_ms;
  EXPECT_GE(slot(8).expiry_ms, spawned + 420);
  tick(90);
  EXPECT_NEAR(component_location(c).GetX(), 100 + 360 * 0.5, 1e-3);
  tick(90);
  EXPECT_NEAR(component_location(c).GetX(), 460, 1e-3);
  EXPECT_EQ(slot(8).impact_flight_pending, 0);
}

// Ice Block, Fist of Wind and Ball Lightning fly on through some impacts.
TEST_F(SpellSyncTest, ImpactFreezesUnlessTheSpellFliesOn) {
  struct Row {
    std::uint16_t spell;
    std::uint8_t kind;
    std::uint32_t struck;
    std::uint16_t flags;
    float damage;
    bool flies_on;
  } rows[] = {{2, 2, 0, 0, 10, false}, {11, 2, 0, 0x04, 0, true},  {11, 2, 0, 0, 10, true},
              {12, 1, 7, 0, 10, true}, {12, 2, 0, 0x04, 10, false}, {4, 2, 0, 0x10, 0, true},
              // A world impact that names a struck player, or another kind, is no world hit.
              {12, 2, 7, 0, 10, false}, {4, 3, 0, 0, 10, false},
              // Only flag bit 2 holds a world hit; bit 0 does not.
              {12, 2, 0, 0x01, 10, true}};
  std::uint32_t id = 20;
  for (const Row& r : rows) {
    spawn_remote(spawn_packet(id, kRemote, 1, r.spell, 5));
    select_remote();
    mod->apply_magic_impact(impact_packet(id, kRemote, r.struck, r.spell, r.kind, r.flags, r.damage).span());
    mod->clear_player_context_selection();
    const SpellProjectileRecord& rec = slot(id);
    EXPECT_EQ(rec.impacted == 0, r.flies_on) << id;
    EXPECT_EQ(rec.base_position[0], r.flies_on ? 100.0F : 500.0F) << id;
    EXPECT_EQ(rec.impact_position[0], 500.0F) << id;
    ++id;
  }
}

// A knockdown's reaction time comes from the hit serial and id; flag bit 3
// on the local player holds it in place for 4 s.
TEST_F(SpellSyncTest, PlayerImpactBuildsTheHitResult) {
  mod->apply_magic_impact(impact_packet(9, kRemote, 7, 2, 1, 0x10 | 0x08, 25).span());
  const auto& hit = mod->combat.last_bridged_hit;
  std::uint32_t hit_id = 0, ms = 0;
  std::memcpy(&hit_id, hit.data() + 15, 4);
  std::memcpy(&ms, hit.data() + 50, 4);
  EXPECT_EQ(hit_id, 9u | 0x80000000u);
  EXPECT_EQ(ms, (hit_id * 1013904223u) % 3001u + 3800u);
  EXPECT_EQ(hit[46], 2);
  EXPECT_EQ(mod->combat.magic_stage, "impact-local-authoritative");
  EXPECT_GE(mod->net.freeze.combatControlLockedUntilMs, clock.tick_count_ms() + 4000);
  // Without the knockdown flag it is a plain hit with its 1633 ms reaction.
  mod->apply_magic_impact(impact_packet(10, kRemote, 7, 2, 1, 0, 25).span());
  std::memcpy(&ms, hit.data() + 50, 4);
  EXPECT_EQ(hit[46], 0);
  EXPECT_EQ(ms, 1633u);
}

// Through the dispatcher, the local player's own projectile takes its
// snapshots and its despawn; a remote one still reaches its owner's table.
TEST_F(SpellSyncTest, DispatcherRoutesSnapshotsToTheLocalAndRemoteTables) {
  auto dispatch = [&](const Packet& p) {
    SnapshotCoalescer round;
    mod->dispatch_server_packet(p.span(), 1, false, round);
    mod->clear_player_context_selection();
  };
  dispatch(spawn_packet(31, 7, 1, 2, 5));
  dispatch(spawn_packet(32, kRemote, 1, 2, 5));
  auto local = [&]() -> SpellProjectileRecord& {
    for (auto& r : mod->core.local_spell_projectiles)
      if (r.active != 0 && r.projectile_id == 31) return r;
    static SpellProjectileRecord none;
    return none;
  };
  ASSERT_EQ(local().projectile_id, 31u);
  ASSERT_EQ(slot(32).projectile_id, 32u);
  dispatch(snapshot_packet(31, 1, 700, 0, 0));
  dispatch(snapshot_packet(32, 1, 800, 0, 0));
  EXPECT_EQ(local().snapshot_sequence, 1u);
  EXPECT_EQ(local().base_position[0], 700.0F);
  EXPECT_EQ(slot(32).base_position[0], 800.0F);
  Packet despawn(25, 20);
  despawn.put<std::uint32_t>(7, 31);
  dispatch(despawn);
  EXPECT_EQ(local().despawned, 1);
}

// A repeated spawn that finds the game's own actor after the mod's stand-in
// visual appeared hands the record to the game's actor: the mod's component
// goes at the next pass instead of staying registered after the record.
TEST_F(SpellSyncTest, ALateOwnerSuppressionDestroysTheShownVisual) {
  const int start = magic->live_effects();
  mod->apply_projectile_spawn(spawn_packet(41, 7, 3, 2, 5).span());
  tick(200);
  ASSERT_EQ(magic->live_effects(), start + 1);
  auto& actor = mod->combat.tracked_spell_actors[0];
  actor.active = true;
  actor.spell_id = 2;
  actor.begin_tick = clock.tick_count_ms();
  mod->combat.native_spell_actors.native_projectile_tick = clock.tick_count_ms();
  mod->combat.native_spell_actors.native_projectile_spell = 2;
  mod->apply_projectile_spawn(spawn_packet(41, 7, 3, 2, 5).span());
  tick(16);
  EXPECT_EQ(magic->live_effects(), start) << "the game's own actor shows the projectile";
  Packet despawn(25, 20);
  despawn.put<std::uint32_t>(7, 41);
  mod->apply_spell_projectile_despawn(despawn.span());
  tick(16);
  for (const auto& r : mod->core.local_spell_projectiles) EXPECT_NE(r.projectile_id, 41u);
  EXPECT_EQ(magic->live_effects(), start);
}

// The local player's rejected casts: a retryable rejection in Release re-arms
// the release 75 ms later; without the flag, or for another reason, the
// tracking ends; a rejection of another cast only names itself.
TEST_F(SpellSyncTest, LocalRejectionsRetryOrEndTheTracking) {
  struct Row {
    std::uint8_t phase, reason;
    std::uint16_t flags;
    std::uint32_t cast;
    bool retry, tracked_after;
  } rows[] = {{5, 8, 0x80, 3, true, true},
              {5, 8, 0, 3, false, false},
              {5, 7, 0x80, 3, false, false},
              {6, 9, 0x80, 3, false, false},
              {5, 8, 0x80, 4, false, true}};
  for (const Row& r : rows) {
    auto& t = mod->combat.local_cast;
    mod->reset_spell_cast_tracking(u"", 0);
    t.retryAttempts = 0;
    t.activeCastId = 3;
    t.cast_start_sent = 1;
    Packet p = cast_packet(7, r.cast, r.phase, 2);
    p.put<std::uint8_t>(39, r.reason).put(42, r.flags);
    mod->apply_spell_cast_state(p.span());
    EXPECT_EQ(t.retryAttempts, r.retry ? 1u : 0u) << int(r.reason);
    if (r.retry) {
      EXPECT_EQ(t.repeatBaseMs, clock.tick_count_ms() + 75);
    }
    EXPECT_EQ(t.activeCastId != 0, r.tracked_after) << int(r.reason);
  }
  EXPECT_EQ(mod->combat.magic_stage, "local-rejected-Cooldown");
}

// The local player's accepted states: only a terminal one (Completed, Cancel,
// result 3 or 4) of the tracked cast ends the tracking.
TEST_F(SpellSyncTest, LocalAcceptedStatesEndOnlyATerminalTrackedCast) {
  struct Row {
    std::uint8_t phase, result;
    std::uint32_t cast;
    bool tracked_after;
  } rows[] = {{3, 1, 3, true}, {5, 1, 3, true}, {8, 1, 3, false}, {7, 1, 3, false},
              {3, 3, 3, false}, {3, 4, 3, false}, {8, 1, 4, true}};
  for (const Row& r : rows) {
    auto& t = mod->combat.local_cast;
    mod->reset_spell_cast_tracking(u"", 0);
    t.activeCastId = 3;
    mod->apply_spell_cast_state(cast_packet(7, r.cast, r.phase, r.result).span());
    EXPECT_EQ(t.activeCastId != 0, r.tracked_after) << int(r.phase) << "/" << int(r.result) << " cast " << r.cast;
  }
}

// A despawn gives a record still waiting for its first visual 450 ms, a shown
// one 90 ms; a freezing impact keeps a shown visual at least 260 ms.
TEST_F(SpellSyncTest, DespawnAndImpactExpiries) {
  Packet despawn(25, 20);
  despawn.put<std::uint32_t>(7, 51);
  spawn_remote(spawn_packet(51, kRemote, 1, 2, 5));
  select_remote();
  mod->apply_spell_projectile_despawn(despawn.span());
  EXPECT_DOUBLE_EQ(slot(51).expiry_ms, monotonic_now_ms() + 450);
  mod->clear_player_context_selection();
  tick(16);
  ASSERT_NE(slot(51).effect_component, nullptr);
  select_remote();
  mod->apply_spell_projectile_despawn(despawn.span());
  EXPECT_DOUBLE_EQ(slot(51).expiry_ms, monotonic_now_ms() + 90);
  mod->clear_player_context_selection();

  spawn_remote(spawn_packet(52, kRemote, 1, 2, 5));
  tick(16);
  ASSERT_NE(slot(52).effect_component, nullptr);
  clock.advance_ms(1000);
  select_remote();
  mod->apply_magic_impact(impact_packet(52, kRemote, 0, 2, 2, 0, 5).span());
  mod->clear_player_context_selection();
  EXPECT_DOUBLE_EQ(slot(52).expiry_ms, monotonic_now_ms() + 260);
}

// The bridged hit carries the impact's server time and its fatal flag.
TEST_F(SpellSyncTest, BridgedHitCopiesTimeAndFatalFlag) {
  for (const auto& [flags, fatal] : {std::pair{std::uint16_t{0x01}, 1}, std::pair{std::uint16_t{0x04}, 0}}) {
    Packet p = impact_packet(9, kRemote, 7, 2, 1, flags, 25);
    p.put<std::uint64_t>(23, 0x0102030405060708ULL);
    mod->apply_magic_impact(p.span());
    const auto& hit = mod->combat.last_bridged_hit;
    std::uint64_t server_ms = 0;
    std::uint16_t hit_flags = 0;
    std::memcpy(&server_ms, hit.data() + 23, 8);
    std::memcpy(&hit_flags, hit.data() + 44, 2);
    EXPECT_EQ(server_ms, 0x0102030405060708ULL);
    EXPECT_EQ(hit_flags, fatal) << flags;
  }
}

// A remote player's cast states: older casts and older phases are counted
// and refused; Light keeps its orb for what is left of 300 s, and none after.
TEST_F(SpellSyncTest, RemoteCastStatesRefuseStaleAndTimeTheOrb) {
  select_remote();
  mod->apply_spell_cast_state(cast_packet(kRemote, 5, 2, 1, 2, 1000).span());
  EXPECT_EQ(remote->spell_presentation.lastCastId, 5u);
  mod->apply_spell_cast_state(cast_packet(kRemote, 4, 2, 1, 2, 2000).span());
  EXPECT_EQ(mod->combat.magic_stage, "remote-stale-older-cast-rejected");
  mod->apply_spell_cast_state(cast_packet(kRemote, 5, 3, 1, 2, 900).span());
  EXPECT_EQ(mod->combat.magic_stage, "remote-stale-cast-phase-rejected");
  EXPECT_EQ(remote->cast_presentation.cast_rejects, 2u);
  mod->apply_spell_cast_state(cast_packet(kRemote, 6, 5, 1, 1, 300000, 1000).span());
  EXPECT_EQ(remote->spell_orb.cast_id, 6u);
  EXPECT_EQ(remote->spell_orb.end_tick, clock.tick_count_ms() + 1000);
  clock.advance_ms(10);
  mod->apply_spell_cast_state(cast_packet(kRemote, 6, 6, 1, 1, 300001, 1000).span());
  EXPECT_EQ(remote->spell_orb.end_tick, clock.tick_count_ms() - 10 + 1000) << "the first expiry holds";
  // A Light whose 300 s are over when it arrives gets no orb; its own orb is cleared.
  mod->apply_spell_cast_state(cast_packet(kRemote, 7, 8, 1, 1, 301000, 1000).span());
  EXPECT_EQ(remote->spell_orb.cast_id, 6u) << "an expired cast shows nothing";
  mod->apply_spell_cast_state(cast_packet(kRemote, 8, 5, 1, 1, 300000, 1000).span());
  ASSERT_EQ(remote->spell_orb.cast_id, 8u);
  mod->apply_spell_cast_state(cast_packet(kRemote, 8, 8, 1, 1, 301000, 1000).span());
  EXPECT_EQ(remote->spell_orb.cast_id, 0u);
  EXPECT_EQ(remote->spell_orb.end_tick, 0u);
  mod->clear_player_context_selection();
}

class WorldImpactTest : public SpellSyncTest {
 protected:
  void publish(std::uint16_t spell, std::uint32_t cast, float x, float y, float z) {
    NativeCollisionSnapshot s;
    s.tick = clock.tick_count_ms();
    s.location = {x, y, z};
    s.spell_id = spell;
    s.cast_id = cast;
    publish_native_collision(mod->combat.native_collision, s);
  }
  int requests() {
    int n = 0;
    for (const auto& p : combat_sent)
      if (p.bytes[6] == 28) ++n;
    return n;
  }
};

// The event becomes one request for the nearest matching projectile, waits
// 1200 ms for a spawn, and is deferred near a remote proxy (179 units, not 181).
TEST_F(WorldImpactTest, EventsMatchDeferOrMiss) {
  mod->apply_projectile_spawn(spawn_packet(50, 7, 9, 5).span());
  publish(6, 9, 150, 200, 300);
  mod->update_spell_projectile_visuals();
  ASSERT_EQ(requests(), 1);
  EXPECT_EQ(combat_sent.back().channel, 1);
  EXPECT_TRUE(combat_sent.back().reliable);
  EXPECT_EQ(at<std::uint32_t>(combat_sent.back().bytes, 15), 50u);
  EXPECT_EQ(at<std::uint32_t>(combat_sent.back().bytes, 11), 1u) << "the first request's sequence";
  publish(6, 9, 150, 200, 300);
  mod->update_spell_projectile_visuals();
  clock.advance_ms(1201);
  mod->update_spell_projectile_visuals();
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(mod->combat.magic_stage, "world-impact-projectile-match-missed");

  spawn_proxy(kRemote, FVector(1000, 0, 0));
  for (const auto& [offset, deferred] : {std::pair{179.0F, true}, std::pair{181.0F, false}}) {
    const std::uint32_t before = mod->combat.nativeCollisionDeferredToPlayer;
    publish(2, 11, 1000 + offset, 0, 90 + 200);
    mod->update_spell_projectile_visuals();
    EXPECT_EQ(mod->combat.nativeCollisionDeferredToPlayer - before, deferred ? 1u : 0u) << offset;
    clock.advance_ms(1600);
    mod->update_spell_projectile_visuals();
  }
}

// The spawn fills a missing projectile id of the pending event of its cast
// only: a consumed event, another cast's event or a set id stay as they are.
TEST_F(WorldImpactTest, SpawnFillsOnlyAMissingIdOfThePendingEventOfItsCast) {
  refuse_sends = true;
  auto& e = mod->combat.native_collision;
  publish(2, 9, 0, 0, 0);
  mod->apply_projectile_spawn(spawn_packet(60, 7, 8, 2).span());
  EXPECT_EQ(read_u32_value(e.projectile_id), 0u);
  mod->apply_projectile_spawn(spawn_packet(61, 7, 9, 2).span());
  EXPECT_EQ(read_u32_value(e.projectile_id), 61u);
  mod->apply_projectile_spawn(spawn_packet(62, 7, 9, 2).span());
  EXPECT_EQ(read_u32_value(e.projectile_id), 61u);
  e.consumed = e.serial.load();
  label_native_collision(e, 2, 9);
  mod->apply_projectile_spawn(spawn_packet(63, 7, 9, 2).span());
  EXPECT_EQ(read_u32_value(e.projectile_id), 0u);
}

// Where a projectile is taken to be, how far an event may lie from it, and
// how long it waits for it: a bolt is matched within 1800 units of where its
// flight has taken it, an Ice Block within 1400 and for 4 s, and never taken
// for a player hit; a Fist of Wind wave sends no world impact at all.
TEST_F(WorldImpactTest, EachSpellsEventIsMatchedByItsOwnReachAndWait) {
  spawn_proxy(kRemote, FVector(150, 200, 210));  // beside the spawn's first stretch
  struct Row {
    const char* what;
    std::uint16_t spell;
    float x;  // the projectile starts at x 100 and flies 1000 units a second along x
    std::uint64_t wait_ms;
    bool projectile_late;
    int requests;
  } rows[] = {
      {"a bolt 1790 units behind where 50 ms took it", 2, 150 - 1790, 50, false, 1},
      {"an Ice Block 1390 units off", 11, 100 - 1390, 0, false, 1},
      {"an Ice Block 1410 units off", 11, 100 - 1410, 0, false, 0},
      {"an Ice Block beside a proxy, 2 s on", 11, 150, 2000, false, 1},
      {"an Ice Block whose projectile comes 2 s late", 11, 150, 2000, true, 1},
      {"a Fist of Wind wave", 4, 150, 0, false, 0},
  };
  std::uint32_t cast = 20;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = requests();
    ++cast;
    const Packet spawn = spawn_packet(200 + cast, 7, cast, r.spell, 5);
    if (!r.projectile_late) mod->apply_projectile_spawn(spawn.span());
    publish(r.spell, cast, r.x, 200, 300);
    clock.advance_ms(r.wait_ms);
    mod->update_spell_projectile_visuals();
    if (r.projectile_late) {
      mod->apply_projectile_spawn(spawn.span());
      mod->update_spell_projectile_visuals();
    }
    EXPECT_EQ(requests() - before, r.requests);
    if (r.spell == 4) {
      EXPECT_EQ(mod->combat.magic_stage, "world-impact-progressive-wave-ignored");
    }
    clock.advance_ms(6000);
    mod->update_spell_projectile_visuals();
  }
}

// An event whose request cannot go out (the send refused, or no connection)
// stays pending and goes out on a later tick, once.
TEST_F(WorldImpactTest, AnEventWhoseRequestCannotGoOutIsSentOnALaterTick) {
  struct Row {
    const char* what;
    std::function<void(bool)> block;
  } rows[] = {
      {"send refused", [&](bool on) { refuse_sends = on; }},
      {"not connected", [&](bool on) { mod->net.connected = !on; }},
  };
  std::uint32_t cast = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const int before = requests();
    ++cast;
    mod->apply_projectile_spawn(spawn_packet(300 + cast, 7, cast, 2, 5).span());
    publish(2, cast, 150, 200, 300);
    r.block(true);
    mod->update_spell_projectile_visuals();
    EXPECT_EQ(requests(), before);
    r.block(false);
    clock.advance_ms(16);
    mod->update_spell_projectile_visuals();
    mod->update_spell_projectile_visuals();
    EXPECT_EQ(requests(), before + 1);
  }
}

TEST_F(WorldImpactTest, RequestSequenceSkipsZero) {
  mod->combat.world_impact_sequence = 0xFFFFFFFFu;
  mod->apply_projectile_spawn(spawn_packet(70, 7, 9, 2).span());
  SpellProjectileRecord* r = find_or_claim_projectile_slot(*mod, 70);
  ASSERT_TRUE(mod->send_magic_world_impact(*r, 1, 2, 3));
  EXPECT_EQ(at<std::uint32_t>(combat_sent.back().bytes, 11), 1u);
  EXPECT_FALSE(mod->send_magic_world_impact(*r, 1, 2, 3)) << "one request per projectile";
  r->world_impact_sent = 0;
  EXPECT_FALSE(mod->send_magic_world_impact(*r, kNaN, 2, 3));
}

// The impact visuals need a finite point; the impact sound plays once per
// projectile; the Ice Block world miss of a remote caster leaves a piece
// that a repeat only extends.
TEST_F(SpellSyncTest, ImpactVisuals) {
  mod->ensure_magic_assets_loaded();
  mod->combat.magic_assets.impact_sounds[2] = magic->add_sound(u"/Game/Test/Magic/SFX_Hit.SFX_Hit");
  select_remote();
  EXPECT_FALSE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 2, 2, 0, 5, kNaN, 0, 0).span()));
  EXPECT_FALSE(mod->spawn_ice_block_piece_visual(impact_packet(1, kRemote, 0, 11, 2, 0, 0, 0, kNaN, 0).span()));
  EXPECT_EQ(magic->seen->effects.size(), 0u);
  EXPECT_TRUE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 2, 2, 0, 5).span()));
  EXPECT_TRUE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 2, 2, 0, 5).span()));
  EXPECT_EQ(magic->seen->effects.size(), 2u);
  EXPECT_EQ(magic->seen->sounds, 1);
  EXPECT_TRUE(magic->seen->effects[0].auto_destroy);
  EXPECT_FALSE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 3, 2, 0, 5).span()));
  EXPECT_EQ(mod->combat.magic_stage, "impact-vfx-asset-unavailable");

  // Without a local pawn nothing is shown.
  mod->core.local_pawn = nullptr;
  EXPECT_FALSE(mod->spawn_spell_impact_vfx(impact_packet(1, kRemote, 0, 2, 2, 0, 5).span()));
  EXPECT_FALSE(mod->spawn_ice_block_piece_visual(impact_packet(2, kRemote, 0, 11, 2, 0, 0, 10, 20, 30).span()));
  EXPECT_FALSE(remote->remote_effects.visual_actors[0].active);
  mod->core.local_pawn = pawn.pawn;

  ClassBuilder(magic->piece_class)
      .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
  ASSERT_TRUE(mod->spawn_ice_block_piece_visual(impact_packet(2, kRemote, 0, 11, 2, 0, 0, 10, 20, 30).span()));
  EXPECT_EQ(mod->combat.magic_stage, "ice-block-world-surface-spawned");
  auto& slotted = remote->remote_effects.visual_actors[0];
  ASSERT_TRUE(slotted.active);
  const FVector placed = static_cast<AActor*>(slotted.actor)->K2_GetActorLocation();
  EXPECT_EQ(placed.GetX(), 10);
  EXPECT_EQ(placed.GetY(), 20);
  EXPECT_EQ(placed.GetZ(), 30);
  // With no surface normal the piece stands upright: pitched up, not rolled.
  const FRotator upright = static_cast<AActor*>(slotted.actor)->K2_GetActorRotation();
  EXPECT_NEAR(std::fabs(upright.GetPitch()), 90.0, 0.01);
  EXPECT_NEAR(upright.GetRoll(), 0.0, 0.01);
  EXPECT_EQ(slotted.projectile_id, 2u);
  clock.advance_ms(1000);
  const double first = slotted.expiry_ms;
  EXPECT_TRUE(mod->spawn_ice_block_piece_visual(impact_packet(2, kRemote, 0, 11, 2, 0, 0, 10, 20, 30).span()));
  EXPECT_GT(slotted.expiry_ms, first);
  EXPECT_FALSE(remote->remote_effects.visual_actors[1].active);
  mod->clear_player_context_selection();
}

// An Ice Block world miss stands along the surface normal the impact reports,
// scaled to length 1; a normal too short or not finite leaves it upright.
TEST_F(SpellSyncTest, AnIceBlockWorldMissStandsAlongTheReportedNormal) {
  mod->ensure_magic_assets_loaded();
  ClassBuilder(magic->piece_class)
      .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
  const struct {
    float nx, ny, nz;
    double pitch, yaw;
    float want_x, want_y, want_z;
  } rows[] = {
      {0, 0, 0, 90, 0, 0, 0, 1},          {1, 0, 0, 0, 0, 1, 0, 0},
      {0, 3, 0, 0, 90, 0, 1, 0},          {-2, 0, 2, 45, 180, -0.70710678F, 0, 0.70710678F},
      {0, 0.0101F, 0, 0, 90, 0, 1, 0},    {0, 0.0099F, 0, 90, 0, 0, 0, 1},
      {kNaN, 0, 1, 90, 0, 0, 0, 1},       {std::numeric_limits<float>::infinity(), 0, 0, 90, 0, 0, 0, 1},
  };
  std::uint32_t id = 100;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "normal " << r.nx << ", " << r.ny << ", " << r.nz);
    Packet p = impact_packet(id, kRemote, 0, 11, 2, 0, 0, 10, 20, 30);
    p.vec(49, r.nx, r.ny, r.nz);
    mod->apply_magic_impact(p.span());
    AActor* piece = nullptr;
    for (const auto& s : remote->remote_effects.visual_actors)
      if (s.active && s.projectile_id == id) piece = static_cast<AActor*>(s.actor);
    ++id;
    ASSERT_NE(piece, nullptr);
    const FRotator rotation = piece->K2_GetActorRotation();
    EXPECT_NEAR(std::fabs(rotation.GetPitch()), r.pitch, 0.01);
    // Upright, the yaw is free.
    if (r.pitch < 89) {
      EXPECT_NEAR(std::fmod(rotation.GetYaw() + 360.0, 360.0), r.yaw, 0.01);
    }
    EXPECT_NEAR(rotation.GetRoll(), 0.0, 0.01);
    const auto normal = read_vector_property(piece, u"Normal");
    ASSERT_TRUE(normal.has_value());
    EXPECT_NEAR(normal->GetX(), r.want_x, 1e-5);
    EXPECT_NEAR(normal->GetY(), r.want_y, 1e-5);
    EXPECT_NEAR(normal->GetZ(), r.want_z, 1e-5);
  }
}

// A piece the engine will not spawn, or whose spawn throws, leaves no actor,
// no slot, and the flag that hides the mod's own piece from the spell-actor
// tracking cleared (set, the game's own pieces would go unseen).
TEST_F(SpellSyncTest, AnIcePieceThatCannotBeSpawnedLeavesNothingBehind) {
  mod->ensure_magic_assets_loaded();
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* stage;
  } cases[] = {
      {"a class that is no actor", [&] { mod->combat.magic_assets.ice_block_piece_class = UObject::StaticClass(); },
       "ice-block-piece-begin-deferred-failed"},
      {"a piece whose BeginPlay throws",
       [&] {
         mod->combat.magic_assets.ice_block_piece_class = magic->piece_class;
         ClassBuilder(magic->piece_class).function(u"ReceiveBeginPlay", [](Call&) { throw std::runtime_error("broken"); });
       },
       "ice-block-piece-spawn-exception"},
  };
  select_remote();
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const std::size_t actors = game->world->PersistentLevel->Actors.size();
    const std::uint32_t failures = mod->combat.visualSpawnFailures;
    EXPECT_FALSE(mod->spawn_ice_block_piece_visual(impact_packet(id++, kRemote, 0, 11, 2, 0, 0, 10, 20, 30).span()));
    EXPECT_EQ(mod->combat.magic_stage, c.stage);
    EXPECT_EQ(mod->combat.visualSpawnFailures, failures + 1);
    EXPECT_FALSE(remote->remote_effects.visual_actors[0].active);
    EXPECT_FALSE(remote->remote_effects.own_piece);
    std::size_t live = 0;
    const auto& all = game->world->PersistentLevel->Actors;
    for (std::size_t i = actors; i < all.size(); ++i) live += is_live_object(all[i]) ? 1 : 0;
    EXPECT_EQ(live, 0U);
  }
  mod->clear_player_context_selection();
}

UObject* attach_parent_of(UObject* c) {
  UFunction* f = c->GetClassPrivate()->FindFunctionInChain(FName(u"GetAttachParent"));
  ParamBlock block(f->GetParmsSize());
  c->ProcessEvent(f, block.data());
  return read_return_value_object(f, block);
}

// Through the impact applier only a player impact with effect code 2 burns
// its target: the burn hangs on the struck proxy's mesh in that player's
// context, a repeat refreshes it, and it ends 2400 ms after the last hit.
TEST_F(SpellSyncTest, ABurningImpactLightsTheStruckPlayerUntilItsTimeIsUp) {
  constexpr std::uint32_t kStruck = 43;
  AActor* proxy = add_proxy_player(kStruck);
  UObject* fire = burn_system();
  PlayerContext* struck = mod->find_player_context(kStruck);
  const auto burning = [&] {
    int n = 0;
    for (const PlayerContext* c : {remote, struck})
      for (const auto& s : c->burn_vfx.entries) n += s.active ? 1 : 0;
    return n;
  };
  struct Row {
    std::uint32_t target;
    std::uint8_t kind, effect;
  } none[] = {{kStruck, 1, 0}, {kStruck, 1, 1}, {kStruck, 1, 3}, {kStruck, 1, 255},
              {0, 2, 2},       {kStruck, 2, 2}, {0, 1, 2}};
  std::uint32_t id = 1;
  for (const Row& r : none) {
    mod->apply_magic_impact(player_impact(id++, r.target, r.kind, r.effect).span());
    EXPECT_EQ(magic->seen->emitter_spawns, 0) << int(r.effect) << " kind " << int(r.kind);
  }
  EXPECT_EQ(mod->combat.burnSpawns, 0u);
  EXPECT_EQ(burning(), 0);

  mod->apply_magic_impact(player_impact(id++, kStruck, 1, 2).span());
  EXPECT_EQ(mod->combat.burnSpawns, 1u);
  EXPECT_EQ(mod->combat.burnAttachSuccesses, 1u);
  EXPECT_EQ(mod->combat.burnAttachFailures, 0u);
  ASSERT_EQ(magic->seen->emitter_spawns, 1);
  const AttachedEffectSlot& slot = struck->burn_vfx.entries[0];
  ASSERT_TRUE(slot.active);
  EXPECT_EQ(burning(), 1) << "only the struck player's context burns";
  EXPECT_EQ(slot.target_player_id, kStruck);
  EXPECT_EQ(slot.target_actor, proxy);
  EXPECT_TRUE(slot.attached);
  UObject* mesh = attach_parent_of(slot.component);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh, slot.attach_parent);
  EXPECT_EQ(mesh->GetName(), u"CharacterMesh0");
  EXPECT_EQ(mesh->GetOuterPrivate(), proxy);
  const MagicHost::Effect* e = magic->effect_of(slot.component);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->system, fire);
  EXPECT_EQ(e->actor_parameter, proxy);
  EXPECT_TRUE(e->active);
  EXPECT_FALSE(e->auto_destroy);

  clock.advance_ms(1000);
  UObject* component = slot.component;
  mod->apply_magic_impact(player_impact(id++, kStruck, 1, 2).span());
  EXPECT_EQ(mod->combat.burnSpawns, 1u);
  EXPECT_EQ(magic->seen->emitter_spawns, 1) << "a repeat refreshes, it does not spawn";
  EXPECT_EQ(slot.component, component);
  EXPECT_EQ(slot.expiry_ms, monotonic_now_ms() + 2400);
  EXPECT_EQ(magic->effect_of(component)->activations, 2);

  const auto tick_struck = [&](std::uint64_t ms) {
    clock.advance_ms(ms);
    ASSERT_TRUE(mod->select_player_context(kStruck, false));
    mod->update_remote_spell_presentation();
    mod->clear_player_context_selection();
  };
  const int live = magic->live_effects();
  tick_struck(2399);
  EXPECT_TRUE(slot.active);
  EXPECT_EQ(magic->live_effects(), live);
  tick_struck(1);
  EXPECT_FALSE(slot.active);
  EXPECT_EQ(magic->live_effects(), live - 1);
  EXPECT_FALSE(magic->effect_of(component)->active);
}

// The burn's own results and statuses: what is no burning hit gives false and
// leaves the status; a fifth target with all four slots burning takes the
// slot closest to expiry, not the first. Player id 1 is a target like any other.
TEST_F(SpellSyncTest, AFifthBurningTargetReplacesTheSlotClosestToExpiry) {
  burn_system();
  const std::uint32_t targets[] = {1, 44, 45, 46, 47};
  for (std::uint32_t t : targets) add_proxy_player(t);
  select_remote();
  mod->combat.magic_stage = "before";
  for (const Packet& p : {player_impact(1, 44, 1, 0), player_impact(1, 44, 1, 3), player_impact(1, 0, 2, 2),
                          player_impact(1, 0, 1, 2)}) {
    EXPECT_FALSE(mod->apply_burn_vfx(p.span()));
    EXPECT_EQ(mod->combat.magic_stage, "before");
  }
  const auto hit = [&](std::uint32_t target) {
    clock.advance_ms(100);
    EXPECT_TRUE(mod->apply_burn_vfx(player_impact(target, target, 1, 2).span())) << mod->combat.magic_stage;
  };
  const auto& slots = remote->burn_vfx.entries;
  for (std::uint32_t t : std::span(targets).first(4)) {
    hit(t);
    EXPECT_EQ(mod->combat.magic_stage, "burn-vfx-spawned") << t;
  }
  hit(1);
  EXPECT_EQ(mod->combat.magic_stage, "burn-vfx-refreshed");
  EXPECT_EQ(slots[0].expiry_ms, monotonic_now_ms() + 2400);
  UObject* oldest = slots[1].component;
  hit(47);
  EXPECT_EQ(mod->combat.magic_stage, "burn-vfx-spawned");
  EXPECT_EQ(mod->combat.burnSpawns, 5u);
  const std::uint32_t want[] = {1, 47, 45, 46};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(slots[i].active) << i;
    EXPECT_EQ(slots[i].target_player_id, want[i]) << i;
  }
  EXPECT_NE(slots[1].component, oldest);
  EXPECT_FALSE(magic->effect_of(oldest)->active);
  EXPECT_FALSE(is_live_object(oldest));
  mod->clear_player_context_selection();
}

// A burn the engine will not activate is destroyed at once, takes no slot,
// and the impact's debug line says the burn is not active.
TEST_F(SpellSyncTest, ABurnTheEngineWillNotActivateLeavesNothingAndLogsNoBurn) {
  constexpr std::uint32_t kStruck = 43;
  add_proxy_player(kStruck);
  burn_system();
  PlayerContext* struck = mod->find_player_context(kStruck);
  Platform::TempFolder logs;
  set_native_debug_log_folder(*Platform::utf8_to_utf16(logs.path.string()));
  const int live = magic->live_effects();
  magic->seen->fail_activation = true;
  mod->apply_magic_impact(player_impact(1, kStruck, 1, 2).span());
  magic->seen->fail_activation = false;
  const std::string bytes = Platform::read_text_file(logs.path / "native-debug.log").value;
  reset_native_debug_log_folder();
  std::string log;  // the log is UTF-16LE; these lines are ASCII
  for (std::size_t i = 0; i < bytes.size(); i += 2) log.push_back(bytes[i]);
  EXPECT_NE(log.find(" burnVfx=not-applicable"), std::string::npos) << log;
  EXPECT_EQ(log.find(" burnVfx=active"), std::string::npos) << log;
  EXPECT_EQ(mod->combat.burnSpawns, 0u);
  EXPECT_FALSE(struck->burn_vfx.entries[0].active);
  EXPECT_EQ(magic->live_effects(), live);
}

// A burn on a proxy the player no longer has (a respawned proxy is another
// actor) is taken down, not only deactivated, and the new proxy burns.
TEST_F(SpellSyncTest, ABurnOnAReplacedProxyIsDestroyedAndTheNewProxyBurns) {
  burn_system();
  constexpr std::uint32_t kStruck = 43;
  add_proxy_player(kStruck);
  select_remote();
  ASSERT_TRUE(mod->apply_burn_vfx(player_impact(1, kStruck, 1, 2).span()));
  const AttachedEffectSlot& slot = remote->burn_vfx.entries[0];
  UObject* old = slot.component;
  AActor* respawned = add_proxy_player(kStruck);
  clock.advance_ms(100);
  ASSERT_TRUE(mod->apply_burn_vfx(player_impact(2, kStruck, 1, 2).span()));
  EXPECT_EQ(mod->combat.magic_stage, "burn-vfx-spawned");
  EXPECT_FALSE(is_live_object(old));
  EXPECT_FALSE(magic->effect_of(old)->active);
  EXPECT_TRUE(slot.active);
  EXPECT_EQ(slot.target_actor, respawned);
  EXPECT_NE(slot.component, old);
  mod->clear_player_context_selection();
}

// The pass ends each piece when its seven seconds are up, whichever slot it
// filled, and again once pieces refill the slots after a reset.
TEST_F(SpellSyncTest, EveryFilledIcePieceSlotExpires) {
  mod->ensure_magic_assets_loaded();
  auto& slots = remote->remote_effects.visual_actors;
  for (int round = 0; round < 2; ++round) {
    select_remote();
    for (std::uint32_t id = 1; id <= 3; ++id)
      ASSERT_TRUE(mod->spawn_ice_block_piece_visual(impact_packet(id, kRemote, 0, 11, 2, 0, 0, 10, 20, 30).span()));
    mod->clear_player_context_selection();
    std::array<UObject*, 3> actors{};
    for (std::size_t i = 0; i < actors.size(); ++i) {
      ASSERT_TRUE(slots[i].active) << round << " " << i;
      actors[i] = slots[i].actor;
    }
    tick(6999);
    for (std::size_t i = 0; i < actors.size(); ++i) EXPECT_TRUE(slots[i].active) << round << " " << i;
    tick(2);
    for (std::size_t i = 0; i < actors.size(); ++i) {
      EXPECT_FALSE(slots[i].active) << round << " " << i;
      EXPECT_FALSE(is_live_object(actors[i])) << round << " " << i;
    }
    select_remote();
    mod->reset_remote_spell_state(1);
    mod->clear_player_context_selection();
  }
}

// The charge effects and the orb are destroyed with their handles, not only
// deactivated, and the teardown leaves the live count where it began.
TEST_F(SpellSyncTest, ClearsDestroyEveryDroppedComponent) {
  UObject* system = magic->add_system(u"/Game/Test/Magic/NS_Hand.NS_Hand");
  select_remote();
  auto& t = remote->spell_presentation_tail;
  t.hand_component = spawn_niagara_at_location(pawn.pawn, system, FVector(), FRotator(), FVector(1, 1, 1), false, false);
  t.aura_component = spawn_niagara_at_location(pawn.pawn, system, FVector(), FRotator(), FVector(1, 1, 1), false, false);
  remote->spell_orb.orb_actor =
      spawn_niagara_at_location(pawn.pawn, system, FVector(), FRotator(), FVector(1, 1, 1), false, false);
  spawn_remote(spawn_packet(90, kRemote, 1, 2, 5));
  tick(16);
  select_remote();
  EXPECT_EQ(magic->live_effects(), 4);
  remote->cast_presentation.presentation_reset_requested = true;
  mod->reset_remote_spell_state(1);
  EXPECT_EQ(magic->live_effects(), 0);
  EXPECT_EQ(t.stage, u"cleared");
  EXPECT_FALSE(remote->cast_presentation.presentation_reset_requested) << "the teardown leaves no reset for later";
  mod->clear_player_context_selection();
}

// The session's drop, reset and welcome end the mod's visuals of the local
// player's projectiles too (the game showed none, so the mod did).
TEST_F(SpellSyncTest, SessionEndDestroysTheLocalTablesVisuals) {
  mod->apply_projectile_spawn(spawn_packet(95, 7, 1, 2, 5).span());
  tick(200);
  ASSERT_NE(find_or_claim_projectile_slot(*mod, 95)->effect_component, nullptr);
  EXPECT_EQ(magic->live_effects(), 1);
  spawn_remote(spawn_packet(96, kRemote, 1, 2, 5));
  tick(16);
  EXPECT_EQ(magic->live_effects(), 2);
  mod->destroy_remote_projectile_visuals(1);
  EXPECT_EQ(magic->live_effects(), 0);
  EXPECT_EQ(mod->core.local_spell_projectiles[0].active, 0);
  EXPECT_EQ(slot(96).projectile_id, 0u);
}

// Many remote casts with repeated spawns, failed activations, impacts and
// despawns: every component the mod made is gone once the records end.
TEST_F(SpellSyncTest, LongRunReturnsToTheStartCount) {
  const int start = magic->live_effects();
  for (std::uint32_t i = 1; i <= 10000; ++i) {
    magic->seen->fail_activation = i % 7 == 0;
    const std::uint32_t id = 1000 + i;
    spawn_remote(spawn_packet(id, kRemote, i, 2, 0.3F));
    if (i % 3 == 0) spawn_remote(spawn_packet(id, kRemote, i, 2, 0.3F));
    if (i % 32 == 0) tick(16);
    select_remote();
    if (i % 5 == 0) mod->apply_magic_impact(impact_packet(id, kRemote, 0, 2, 2, 0, 5).span());
    if (i % 5 == 1) mod->apply_spell_projectile_despawn(Packet(25, 20).put(7, id).span());
    mod->clear_player_context_selection();
    if (i % 64 == 0) tick(600);
  }
  tick(11000);
  tick(11000);
  EXPECT_EQ(magic->live_effects(), start);
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

class CastAnimationTest : public SpellSyncTest {
 protected:
  void SetUp() override {
    SpellSyncTest::SetUp();
    mod->ensure_magic_assets_loaded();
    auto& m = mod->combat.magic_assets;
    m.firebolt_in = magic->add_animation(u"/Game/Test/Magic/A_In.A_In");
    m.firebolt_charge = magic->add_animation(u"/Game/Test/Magic/A_Charge.A_Charge");
    m.firebolt_launch_in = magic->add_animation(u"/Game/Test/Magic/A_Launch.A_Launch");
    m.cast_montages[12] = magic->add_animation(u"/Game/Test/Magic/AM_Ball.AM_Ball");
    m.cast_montages[2] = m.firebolt_cast_montage = nullptr;
  }
  // The record applied as the cast-state applier stores it.
  bool apply(const Packet& p, bool chained = false) {
    SpellCastStateImage image;
    std::memcpy(image.bytes.data(), p.b.data(), 96);
    select_remote();
    const bool r = mod->apply_remote_cast_animation(image, chained);
    mod->clear_player_context_selection();
    return r;
  }
  ActionPresentationGroup& ap() { return remote->action_presentation; }
  RemoteActionRecord& ra() { return remote->remote_action; }
};

// Fire Bolt without its cast montage plays the three fixed pieces.
TEST_F(CastAnimationTest, FireBoltFallsBackToItsThreePieces) {
  const auto& m = mod->combat.magic_assets;
  struct Row {
    std::uint8_t phase, action_phase;
    std::uint32_t id, ms;
  } rows[] = {{2, 12, m.firebolt_in_id, 867}, {3, 13, m.firebolt_charge_id, 333}, {5, 14, m.firebolt_launch_in_id, 667}};
  for (const Row& r : rows) {
    ap().visualPending = 0;
    ap().visualActive = 0;
    ASSERT_TRUE(apply(cast_packet(kRemote, 3, r.phase))) << int(r.phase);
    EXPECT_EQ(ap().actionType, 6);
    EXPECT_EQ(ap().phase, r.action_phase);
    EXPECT_EQ(ap().montageId, r.id);
    EXPECT_EQ(ap().durationMs, r.ms);
    EXPECT_EQ(ap().weaponKind, 9);
    // The action machine chains a Cast record by its event id and traces its watermark.
    EXPECT_EQ(ap().visualEventId, 3U);
    EXPECT_EQ(ap().actionEventWatermark, 3U);
    EXPECT_EQ(ap().finished, 0);
    // A new montage is bound afresh by the action machine, from its first step.
    EXPECT_EQ(ap().visualPending, 1);
    EXPECT_EQ(ra().visual_init_phase, 0);
  }
}

// The same record twice restarts nothing; a non-finite vector becomes 0; a
// start time outside its window starts the segment now.
TEST_F(CastAnimationTest, RepeatsAreIdleAndWireValuesAreChecked) {
  mod->net.server_clock_offset_valid = true;
  mod->net.server_clock_offset_ms = 0;
  Packet p = cast_packet(kRemote, 3, 2);
  p.vec(80, kNaN, 5, std::numeric_limits<float>::infinity()).put<std::uint64_t>(23, 1);
  ASSERT_TRUE(apply(p));
  EXPECT_EQ(std::bit_cast<float>(ra().packet_values[0]), 0.0F);
  EXPECT_EQ(std::bit_cast<float>(ra().packet_values[1]), 5.0F);
  EXPECT_EQ(std::bit_cast<float>(ra().packet_values[2]), 0.0F);
  EXPECT_EQ(ra().visual_start_tick, clock.tick_count_ms());
  ap().visualPending = 0;
  ap().visualActive = 1;
  ra().visual_init_phase = 3;
  ASSERT_TRUE(apply(p));
  EXPECT_EQ(ra().visual_init_phase, 3);
  EXPECT_EQ(ap().visualActive, 1);
}

// A Release of a newer cast while a launch plays waits as the deferred state;
// a second newer cast does not replace it.
TEST_F(CastAnimationTest, NewerCastWaitsBehindThePlayingLaunch) {
  ASSERT_TRUE(apply(cast_packet(kRemote, 3, 5)));
  ASSERT_EQ(ap().phase, 14);
  ASSERT_TRUE(apply(cast_packet(kRemote, 4, 5)));
  EXPECT_EQ(mod->combat.magic_stage, "remote-cast-phase-deferred-behind-launch");
  EXPECT_TRUE(remote->cast_presentation.deferred_cast_pending);
  ASSERT_TRUE(apply(cast_packet(kRemote, 5, 5)));
  EXPECT_EQ(remote->spell_presentation.castStates[1].u32(11), 4u);
  EXPECT_EQ(ap().visualEventId, 3u);
  // Cancel of the shown cast hands the proxy back.
  ASSERT_TRUE(apply(cast_packet(kRemote, 3, 7)));
  EXPECT_EQ(ap().actionType, 0);
  EXPECT_EQ(remote->action_machine.last_completed_cast_event, 3u);
}

// Through the cast state applier too: a newer cast's Release that arrives
// while a launch plays waits as the deferred state.
TEST_F(CastAnimationTest, TheApplierDefersANewerCastBehindThePlayingLaunch) {
  auto applied = [&](const Packet& p) {
    select_remote();
    mod->apply_spell_cast_state(p.span());
    mod->clear_player_context_selection();
  };
  applied(cast_packet(kRemote, 3, 5));
  ASSERT_EQ(ap().phase, 14);
  applied(cast_packet(kRemote, 4, 5));
  EXPECT_EQ(mod->combat.magic_stage, "remote-cast-phase-deferred-behind-launch");
  EXPECT_EQ(remote->spell_presentation.castStates[1].u32(11), 4u);
  EXPECT_EQ(ap().visualEventId, 3u);
}

// A newer cast's Completed waits only behind a playing launch, not behind a cast-in.
TEST_F(CastAnimationTest, ANewerTerminalWaitsOnlyBehindALaunch) {
  ASSERT_TRUE(apply(cast_packet(kRemote, 3, 2)));
  ASSERT_EQ(ap().phase, 12);
  ASSERT_TRUE(apply(cast_packet(kRemote, 4, 8)));
  EXPECT_EQ(remote->action_machine.last_completed_cast_event, 4u);
  ASSERT_TRUE(apply(cast_packet(kRemote, 5, 5)));
  ASSERT_EQ(ap().phase, 14);
  ASSERT_TRUE(apply(cast_packet(kRemote, 6, 8)));
  EXPECT_EQ(mod->combat.magic_stage, "remote-newer-cast-terminal-deferred");
  EXPECT_EQ(remote->action_machine.last_completed_cast_event, 4u);
}

// Whether a cast-in loops is the spell's: a chargeable spell holds its charge
// stage; a one-shot spell plays its cast-in once, whatever flags bit 7 (the
// retry mark of a rejection) says.
TEST_F(CastAnimationTest, LoopingComesFromTheSpellNotTheRetryFlag) {
  auto& m = mod->combat.magic_assets;
  m.cast_montages[7] = magic->add_animation(u"/Game/Test/Magic/AM_Ice.AM_Ice");
  if (m.cast_montage_ids[7] == 0) m.cast_montage_ids[7] = 7007;
  if (m.cast_montage_ids[12] == 0) m.cast_montage_ids[12] = 7012;
  struct Row {
    std::uint16_t spell, flags;
    std::uint8_t action_phase;
    bool looping;
  } rows[] = {{12, 0, 13, true}, {12, 0x80, 13, true}, {7, 0x80, 12, false}, {7, 0, 12, false}};
  std::uint32_t cast = 10;
  for (const Row& r : rows) {
    ap() = ActionPresentationGroup{};
    Packet p = cast_packet(kRemote, ++cast, 2, 1, r.spell);
    p.put<std::uint16_t>(42, r.flags);
    ASSERT_TRUE(apply(p)) << r.spell << " " << r.flags;
    EXPECT_EQ(ap().phase, r.action_phase) << r.spell << " " << r.flags;
    EXPECT_EQ(ra().visual_looping, r.looping) << r.spell << " " << r.flags;
  }
}

// Ball Lightning (4 stages, maximum level below that) picks its stage by charge.
TEST_F(CastAnimationTest, ChargeSelectsTheBallLightningStage) {
  const SpellPresentationRow* row = spell_presentation_row(12);
  for (const auto& [charge, stage] : {std::pair{0.6F, 1}, std::pair{1.0F, 3}, std::pair{0.0F, 0}}) {
    ap() = ActionPresentationGroup{};
    Packet p = cast_packet(kRemote, 3, 3, 1, 12);
    p.put(92, charge);
    ASSERT_TRUE(apply(p)) << charge;
    EXPECT_FLOAT_EQ(ra().visual_segment_start, row->charge_stages[stage].start_s) << charge;
  }
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

class RemoteVisualsTest : public SpellSyncTest {
 protected:
  void SetUp() override {
    SpellSyncTest::SetUp();
    spawn_proxy(kRemote, FVector(0, 0, 0));
    remote->identity.playerId = kRemote;
    select_remote();
    mesh = mod->find_character_mesh_component();
    mod->clear_player_context_selection();
    ASSERT_NE(mesh, nullptr);
    StandIn::AddSocket(mesh, u"weapon_rSocket", FVector(30, 0, 120));
    StandIn::AddSocket(mesh, u"spine_03", FVector(0, 0, 140));
    StandIn::AddSocket(mesh, u"Hand_R", FVector(30, 0, 120));
    const SpellPresentationRow* light = spell_presentation_row(1);
    magic->add_system(light->persistent_effect);
    const SpellPresentationRow* fire = spell_presentation_row(2);
    magic->add_system(fire->hand_effect);
    magic->add_system(u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_01.P_MagicRune_01");
    magic->add_system(u"/Game/Assets/VFX/Particles/Magic/P_MagicRune_Trail.P_MagicRune_Trail");
  }
  // Enough ticks for the step-by-step preload to reach every asset.
  void warm_up() {
    for (int i = 0; i < 120; ++i) tick(36);
  }
  // The Fire Bolt rune's visual class loaded, and the remote player's
  // equipment presence naming that rune as received.
  RemoteItemsGroup& fire_bolt_rune_presented() {
    UClass* rune_class = ClassBuilder(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual",
                                      u"BP_ItAr_Rune_FireBolt_Visual_C", AActor::StaticClass())
                             .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
    StandIn::AddAsset(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual.BP_ItAr_Rune_FireBolt_Visual_C", rune_class);
    warm_up();
    present_in_hand(2);
    remote->remote_items.presenceReceived = true;
    return remote->remote_items;
  }
  // The remote player's equipment presence: `spell` in the hand.
  void present_in_hand(std::uint16_t spell) {
    auto& presence = remote->spell_presentation.equipmentPresence;
    presence.put_u32(7, kRemote);
    presence.put_u16(23, spell);
    presence.put_u16(27, 2);
  }
  // After the preload, the remote player charges `cast` with `in_hand` shown
  // in the hand; one tick lets the presentation follow.
  void charge_with_in_hand(std::uint16_t in_hand, const Packet& cast) {
    warm_up();
    present_in_hand(in_hand);
    select_remote();
    mod->apply_spell_cast_state(cast.span());
    mod->clear_player_context_selection();
    tick(16);
  }
  UObject* mesh = nullptr;
};

// A Light cast shows its orb for what is left of its time, then ends it with
// its end sound and no component left behind.
TEST_F(RemoteVisualsTest, LightOrbLivesUntilItsEnd) {
  magic->add_sound(spell_presentation_row(1)->end_sound);
  warm_up();
  select_remote();
  mod->apply_spell_cast_state(cast_packet(kRemote, 4, 5, 1, 1, 299000 + 1000, 1000).span());
  mod->clear_player_context_selection();
  tick(16);
  auto& o = remote->spell_orb;
  ASSERT_NE(o.orb_actor, nullptr) << std::string(o.stage.begin(), o.stage.end());
  EXPECT_EQ(o.orb_spawns, 1u);
  const int live = magic->live_effects();
  EXPECT_GE(live, 1);
  const int sounds = magic->seen->sounds;
  tick(1100);
  EXPECT_EQ(o.orb_actor, nullptr);
  EXPECT_EQ(magic->seen->sounds, sounds + 1) << "the end sound";
  EXPECT_EQ(o.stage, u"expired");
  EXPECT_EQ(magic->live_effects(), live - 1);
  // An ended orb keeps nothing of its cast to rebuild on a new mesh.
  EXPECT_EQ(o.spell_id, 0u);
  EXPECT_EQ(o.cast_id, 0u);
  EXPECT_EQ(o.end_tick, 0u);
}

// A Fire Bolt charge with the rune in hand shows hand effect, aura and trail;
// a reset of the player's spell state destroys all three.
TEST_F(RemoteVisualsTest, FireBoltChargeShowsItsEffectsUntilTheReset) {
  charge_with_in_hand(2, cast_packet(kRemote, 6, 3, 1, 2));
  const auto& t = remote->spell_presentation_tail;
  EXPECT_TRUE(t.hand_active);
  EXPECT_TRUE(t.aura_active);
  EXPECT_TRUE(t.trail_active);
  EXPECT_EQ(t.stage, u"active-hand-aura-rune-trail");
  EXPECT_TRUE(remote->rune_visual.orbit_active);
  EXPECT_EQ(remote->rune_visual.orbit_cast_id, 6u);
  select_remote();
  mod->reset_remote_spell_state(1);
  mod->clear_player_context_selection();
  EXPECT_EQ(magic->live_effects(), 0);
  // The magic dump's "orbitCastId" names no cast once the orbit is gone.
  EXPECT_FALSE(remote->rune_visual.orbit_active);
  EXPECT_EQ(remote->rune_visual.orbit_cast_id, 0u);
}

// A charge while the equipment presence shows another spell in the hand
// starts no effects and says why.
TEST_F(RemoteVisualsTest, AChargeOfASpellNotInTheHandShowsNoEffects) {
  charge_with_in_hand(7, cast_packet(kRemote, 6, 3, 1, 2));
  const auto& t = remote->spell_presentation_tail;
  EXPECT_FALSE(t.hand_active);
  EXPECT_FALSE(t.aura_active);
  EXPECT_EQ(t.stage, u"spell-not-in-hand");
  EXPECT_EQ(t.aura_stage, u"spell-not-in-hand");
}

// A player who shows no rune and casts nothing keeps its idle texts; whatever
// another step writes in their place, the next idle tick writes them again.
TEST_F(RemoteVisualsTest, IdleTextsComeBackAfterAnotherStepWroteOthers) {
  warm_up();
  const auto& v = remote->rune_visual;
  const auto& t = remote->spell_presentation_tail;
  const auto idle = [&](const char* what) {
    EXPECT_EQ(v.stage, u"destroyed-no-presentation-owner") << what;
    EXPECT_EQ(v.orbit_stage, u"inactive") << what;
    EXPECT_EQ(t.stage, u"inactive-phase") << what;
    EXPECT_EQ(t.aura_stage, u"inactive-phase") << what;
  };
  idle("after the warm-up");
  struct Case {
    const char* what;
    std::function<void()> other_step;
    const char16_t* rune_stage;
    const char16_t* tail_stage;
  };
  const Case cases[] = {
      {"the appearance wait", [&] { remote->remote_identity.appearancePending = 1; },
       u"waiting-for-appearance-stabilization", u"waiting-for-appearance-stabilization"},
      {"a reset of the spell state",
       [&] {
         select_remote();
         mod->reset_remote_spell_state(1);
         mod->clear_player_context_selection();
       },
       u"destroyed", u"cleared"},
  };
  for (const Case& c : cases) {
    c.other_step();
    if (remote->remote_identity.appearancePending != 0) tick(16);
    EXPECT_EQ(v.stage, c.rune_stage) << c.what;
    EXPECT_EQ(t.stage, c.tail_stage) << c.what;
    EXPECT_NE(t.aura_stage, u"inactive-phase") << c.what;
    remote->remote_identity.appearancePending = 0;
    tick(16);
    idle(c.what);
  }
  // A charge of a spell not in the hand, then its end: each idle text in turn.
  charge_with_in_hand(7, cast_packet(kRemote, 6, 3, 1, 2));
  EXPECT_EQ(t.stage, u"spell-not-in-hand");
  EXPECT_EQ(t.aura_stage, u"spell-not-in-hand");
  select_remote();
  mod->apply_spell_cast_state(cast_packet(kRemote, 7, 1, 1, 2).span());
  mod->clear_player_context_selection();
  tick(16);
  EXPECT_EQ(t.stage, u"inactive-phase");
  EXPECT_EQ(t.aura_stage, u"inactive-phase");
}

// The rune reaches the hand when the upper body's equip clip takes it: hidden
// until 379.48 ms into the equip, shown after; an unequip keeps it 435 ms.
TEST_F(RemoteVisualsTest, TheRuneShowsWhenTheUpperBodyPutsItInTheHand) {
  auto& items = fire_bolt_rune_presented();
  items.presenceRune = 2;
  struct Case {
    const char* what;
    std::uint8_t stage;
    std::uint64_t elapsed_ms;
    bool shown;
  };
  const Case cases[] = {
      {"equipping, 379 ms in", 1, 379, false},
      {"equipping, 380 ms in", 1, 380, true},
      {"unequipping, 434 ms in", 3, 434, true},
      {"unequipping, 436 ms in", 3, 436, false},
  };
  for (const Case& c : cases) {
    items.presenceState = c.stage;
    items.presenceStartMs = static_cast<double>(clock.tick_count_ms() - c.elapsed_ms);
    select_remote();
    mod->update_remote_rune_visual();
    mod->clear_player_context_selection();
    EXPECT_EQ(remote->rune_visual.hidden == 0, c.shown) << c.what;
  }
}

// The spell pass advances the rune's equip once, before the rune visual: an
// equip or unequip that comes due in a pass is already shown (or hidden) by
// that same pass's visual, the presence state moved on exactly once.
TEST_F(RemoteVisualsTest, ASpellPassShowsTheEquipStepThatCameDueInIt) {
  auto& items = fire_bolt_rune_presented();
  struct Case {
    const char* what;
    std::uint8_t state;
    std::uint64_t elapsed_ms;
    std::uint8_t state_after;
    bool shown;
    bool due;
  };
  const Case cases[] = {
      {"equip due", 1, 1333, 2, true, true},
      {"equip not yet due", 1, 1332, 1, true, false},
      {"unequip due", 3, 1600, 0, false, true},
  };
  for (const Case& c : cases) {
    items.presenceRune = 2;
    items.presenceState = c.state;
    items.presenceIdle = false;
    const double start = static_cast<double>(clock.tick_count_ms() - c.elapsed_ms);
    items.presenceStartMs = start;
    select_remote();
    mod->update_remote_spell_presentation();
    mod->clear_player_context_selection();
    EXPECT_EQ(items.presenceState, c.state_after) << c.what;
    EXPECT_EQ(remote->rune_visual.hidden == 0, c.shown) << c.what;
    if (c.due) {
      EXPECT_EQ(items.presenceStartMs, c.state_after == 2 ? static_cast<double>(clock.tick_count_ms()) : 0.0) << c.what;
    } else {
      EXPECT_EQ(items.presenceStartMs, start) << c.what;
    }
  }
}

// The rune follows what it hangs on: a destroyed actor is spawned again on
// the next update, a proxy without its character mesh waits with the rune
// hidden, and the mesh's return attaches it again.
TEST_F(RemoteVisualsTest, TheRuneIsRespawnedWhenLostAndWaitsForAMissingMesh) {
  UClass* rune_class = ClassBuilder(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual", u"BP_ItAr_Rune_FireBolt_Visual_C",
                                    AActor::StaticClass())
                           .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
  StandIn::AddAsset(u"/Game/Items/Rune/BP_ItAr_Rune_FireBolt_Visual.BP_ItAr_Rune_FireBolt_Visual_C", rune_class);
  warm_up();
  auto& items = remote->remote_items;
  items.presenceReceived = true;
  items.presenceRune = 2;
  items.presenceState = 2;
  auto& v = remote->rune_visual;
  auto update = [&] {
    select_remote();
    const bool shown = mod->update_remote_rune_visual();
    mod->clear_player_context_selection();
    return shown;
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    bool shown;
    const char16_t* stage;
    std::uint32_t spawns;
  };
  const Step steps[] = {
      {"first update", [] {}, true, u"attached-to-weapon-r-socket", 1},
      {"steady", [] {}, true, u"attached-to-weapon-r-socket", 1},
      {"actor destroyed", [&] { StandIn::DestroyActor(static_cast<AActor*>(v.rune_actor)); }, true,
       u"attached-to-weapon-r-socket", 2},
      {"mesh renamed away", [&] { StandIn::Rename(mesh, u"CharacterMeshRebuilding"); }, false,
       u"waiting-for-remote-mesh", 2},
      {"mesh back", [&] { StandIn::Rename(mesh, u"CharacterMesh0"); }, true, u"attached-to-weapon-r-socket", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    EXPECT_EQ(update(), step.shown);
    EXPECT_EQ(v.hidden == 0, step.shown);
    EXPECT_EQ(v.stage, step.stage);
    EXPECT_EQ(v.spawns, step.spawns);
    if (step.shown) {
      ASSERT_TRUE(is_live_object(v.rune_actor));
      EXPECT_EQ(v.attached_mesh, mesh);
    }
  }
  // The player's teardown takes the rune down with it.
  AActor* rune = static_cast<AActor*>(v.rune_actor);
  select_remote();
  mod->reset_remote_spell_state(1);
  mod->clear_player_context_selection();
  EXPECT_FALSE(is_live_object(rune));
  EXPECT_EQ(v.rune_actor, nullptr);
  EXPECT_EQ(v.stage, u"destroyed");
}

// A one-shot cast-in whose Release came while it played chains into the launch
// when it ends; with the montage gone the Release waits for it instead.
TEST_F(CastAnimationTest, AOneShotCastInChainsIntoItsLaunchWhenItEnds) {
  auto& m = mod->combat.magic_assets;
  UObject* ice = magic->add_animation(u"/Game/Test/Magic/AM_Ice.AM_Ice");
  if (m.cast_montage_ids[7] == 0) m.cast_montage_ids[7] = 7007;
  struct Row {
    bool montage_kept;
    const char* stage;
    std::uint8_t phase_after;
    std::uint32_t chains;
  } rows[] = {{true, "remote-cast-in-to-launch-chain", 14, 1}, {false, "remote-cast-release-chain-waiting", 12, 0}};
  std::uint32_t cast = 30;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stage);
    m.cast_montages[7] = ice;
    ap() = ActionPresentationGroup{};
    remote->action_machine.visual_transition_chains = 0;
    ++cast;
    select_remote();
    mod->apply_spell_cast_state(cast_packet(kRemote, cast, 2, 1, 7).span());
    ASSERT_EQ(ap().phase, 12);
    ASSERT_FALSE(ra().visual_looping);
    mod->apply_spell_cast_state(cast_packet(kRemote, cast, 5, 1, 7).span());
    ASSERT_EQ(ap().phase, 12) << "the Release waits for the cast-in";
    if (!r.montage_kept) m.cast_montages[7] = nullptr;
    RemoteActionMachineTick tick;
    tick.elapsed = ap().durationMs;
    clock.advance_ms(ap().durationMs);
    tick.now = clock.tick_count_ms();
    tick.magic = true;
    EXPECT_EQ(mod->end_remote_one_shot(nullptr, tick), std::optional<bool>(true));
    mod->clear_player_context_selection();
    EXPECT_EQ(mod->combat.magic_stage, r.stage);
    EXPECT_EQ(ap().phase, r.phase_after);
    EXPECT_EQ(ap().visualEventId, cast);
    EXPECT_EQ(remote->action_machine.visual_transition_chains, r.chains);
    if (r.montage_kept) {
      EXPECT_EQ(ap().montageId, m.cast_montage_ids[7]);
      EXPECT_FLOAT_EQ(ra().visual_segment_start, spell_presentation_row(7)->release.start_s);
    }
  }
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// A remote projectile starts at the caster's hand socket when that lies
// within 350 units of the projectile's origin, else at the origin.
TEST_F(RemoteVisualsTest, AHandWithin350UnitsIsTheProjectilesStartPoint) {
  const std::optional<FVector> hand = call_get_socket_location(mesh, u"Hand_R");
  ASSERT_TRUE(hand.has_value());
  std::uint32_t id = 90;
  for (const double away : {349.0, 351.0}) {
    SCOPED_TRACE(away);
    Packet p = spawn_packet(++id, kRemote, 1, 2, 5);
    p.vec(33, static_cast<float>(hand->GetX() + away), static_cast<float>(hand->GetY()),
          static_cast<float>(hand->GetZ()));
    spawn_remote(p);
    tick(16);
    const SpellProjectileRecord& r = slot(id);
    ASSERT_NE(r.effect_component, nullptr);
    const float want_x = static_cast<float>(away < 350 ? hand->GetX() : hand->GetX() + away);
    EXPECT_FLOAT_EQ(r.visual_start_position[0], want_x);
    EXPECT_EQ(r.hand_blend_pending, away < 350 ? 1 : 0);
  }
}

}  // namespace
}  // namespace Brask::Testing

namespace Brask::Testing {
namespace {

// A presentation reset hands the proxy back to locomotion when it shows a
// Cast, or an Equip or CombatStance of the readied spell; any other action
// plays on.
TEST_F(SpellSyncTest, APresentationResetEndsOnlyTheReadiedSpellsActions) {
  struct Row {
    const char* what;
    std::uint8_t action, weapon;
    bool ended;
  } rows[] = {
      {"cast", 6, 0, true},          {"spell equip", 1, 9, true},   {"spell stance", 2, 9, true},
      {"sword equip", 1, 3, false},  {"spell attack", 3, 9, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto& ap = remote->action_presentation;
    ap = ActionPresentationGroup{};
    ap.actionType = r.action;
    ap.weaponKind = r.weapon;
    ap.visualEventId = 77;
    ap.durationMs = 900;
    ap.montageId = 12;
    ap.flags = 3;
    ap.finished = 0;
    ap.visualActive = 1;
    remote->action_machine.moving_visual_suppressed = true;
    const auto restores = mod->avatars.remote_locomotion_restores;
    remote->cast_presentation.presentation_reset_requested = true;
    tick(16);
    EXPECT_FALSE(remote->cast_presentation.presentation_reset_requested) << "the request is a one-shot";
    EXPECT_FALSE(remote->action_machine.moving_visual_suppressed);
    EXPECT_EQ(ap.actionType, r.ended ? 0 : r.action);
    EXPECT_EQ(ap.visualEventId, r.ended ? 0u : 77u);
    EXPECT_EQ(ap.durationMs, r.ended ? 0u : 900u);
    EXPECT_EQ(ap.montageId, r.ended ? 0u : 12u);
    EXPECT_EQ(ap.flags, r.ended ? 0 : 3);
    EXPECT_EQ(ap.finished, r.ended ? 1 : 0);
    EXPECT_EQ(mod->avatars.remote_locomotion_restores, restores + (r.ended ? 1 : 0)) << "the proxy's action visual ends";
  }
}

// A player with no cast of its own ends what a charge left: the cast ids the
// debug dump shows and the orbit's flags go back to none.
TEST_F(SpellSyncTest, APlayerWithoutACastEndsTheChargesIdsAndOrbit) {
  struct Row {
    const char* what;
    bool orbit_active, returning;
  } rows[] = {{"ids only", false, false}, {"orbiting", true, false}, {"returning", false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto& v = remote->rune_visual;
    auto& t = remote->spell_presentation_tail;
    v.orbit_active = r.orbit_active;
    v.returning = r.returning;
    v.orbit_cast_id = 7;
    v.orbit_start_ms = v.return_start_ms = 5;
    t.hand_cast_id = t.aura_cast_id = t.trail_cast_id = 7;
    tick(16);
    EXPECT_FALSE(v.orbit_active);
    EXPECT_FALSE(v.returning);
    EXPECT_EQ(v.orbit_cast_id, 0u);
    EXPECT_EQ(v.orbit_start_ms, 0);
    EXPECT_EQ(v.return_start_ms, 0);
    EXPECT_EQ(t.hand_cast_id, 0u);
    EXPECT_EQ(t.aura_cast_id, 0u);
    EXPECT_EQ(t.trail_cast_id, 0u);
  }
}

// A player ranked out of the nearest takes its arrow in flight (with or
// without a trail), its spell projectiles and its ice pieces down; the
// records stay for when it comes near again.
TEST_F(SpellSyncTest, ARankedOutPlayerTakesDownWhatItShows) {
  AActor* arrow = game->world->SpawnActor(game->character_class);
  AActor* ice = game->world->SpawnActor(game->character_class);
  RangedShotRecord& shot = remote->ranged_shots[0];
  shot.active = true;
  shot.shot_id = 5;
  shot.player_id = kRemote;
  shot.visual_actor = arrow;
  remote->remote_ranged.shot_slots_used = 1;
  spawn_remote(spawn_packet(90, kRemote, 1, 2, 5));
  tick(16);
  ASSERT_NE(slot(90).effect_component, nullptr);
  const double now = monotonic_now_ms();
  remote->remote_effects.visual_actors[0] = VisualActorSlot{9, 0, 0, ice, 0, now + 600000, true};
  remote->remote_effects.visual_actors_used = 1;
  select_remote();
  mod->take_down_ranked_out_visuals();
  mod->clear_player_context_selection();
  EXPECT_FALSE(is_live_object(arrow));
  EXPECT_FALSE(is_live_object(ice));
  EXPECT_EQ(magic->live_effects(), 0);
  EXPECT_TRUE(shot.active);
  EXPECT_EQ(slot(90).projectile_id, 90u);
}


// The hand effect grows with the cast's level and charge (Ball Lightning:
// 0.95 + 0.35 per full charge + 0.08 per level above the first).
TEST_F(RemoteVisualsTest, TheHandEffectOfAChargeGrowsWithItsLevelAndCharge) {
  magic->add_system(spell_presentation_row(12)->hand_effect);
  Packet p = cast_packet(kRemote, 6, 3, 1, 12);
  p.put<std::uint8_t>(41, 3).put(92, 0.5F);
  charge_with_in_hand(12, p);
  MagicHost::Effect* hand = magic->effect_of(remote->spell_presentation_tail.hand_component);
  ASSERT_NE(hand, nullptr);
  EXPECT_NEAR(hand->floats[u"User.Scale_Multiplier"], 0.95F + 0.35F * 0.5F + 0.08F * 2, 1e-5);
}

// An orb whose activation fails is destroyed and tried again 500 ms later,
// not on every tick.
TEST_F(RemoteVisualsTest, AFailedOrbIsTriedAgainAfterHalfASecond) {
  // The engine's point light, so that only the orb fails.
  ClassBuilder(u"/Script/Engine", u"PointLightComponent", engine_class(u"SceneComponent"))
      .prop<FFloatProperty>(u"SourceRadius")
      .prop<FFloatProperty>(u"AttenuationRadius")
      .prop<FFloatProperty>(u"Intensity")
      .prop<FFloatProperty>(u"IndirectLightingIntensity")
      .prop<FFloatProperty>(u"VolumetricScatteringIntensity");
  warm_up();
  magic->seen->fail_activation = true;
  select_remote();
  mod->apply_spell_cast_state(cast_packet(kRemote, 4, 5, 1, 1, 299000 + 10000, 10000).span());
  mod->clear_player_context_selection();
  auto& o = remote->spell_orb;
  tick(16);
  ASSERT_NE(o.light, nullptr);
  ASSERT_EQ(o.spawn_failures, 1u);
  EXPECT_EQ(o.stage, u"light-orb-activation-failed");
  tick(480);
  EXPECT_EQ(o.spawn_failures, 1u);
  magic->seen->fail_activation = false;
  tick(30);
  EXPECT_EQ(o.spawn_failures, 1u);
  EXPECT_NE(o.orb_actor, nullptr);
  EXPECT_EQ(magic->live_effects(), 1);
}

// A Fireball's Release plays its own launch montage as the CastRelease
// segment, so a newer cast waits behind it.
TEST_F(CastAnimationTest, AFireballReleasePlaysItsLaunchMontage) {
  auto& m = mod->combat.magic_assets;
  m.cast_montages[5] = magic->add_animation(u"/Game/Test/Magic/AM_Fireball.AM_Fireball");
  m.launch_montages[5] = magic->add_animation(u"/Game/Test/Magic/AM_FireballLaunch.AM_FireballLaunch");
  if (m.cast_montage_ids[5] == 0) m.cast_montage_ids[5] = 7005;
  if (m.launch_montage_ids[5] == 0) m.launch_montage_ids[5] = 8005;
  ASSERT_TRUE(apply(cast_packet(kRemote, 3, 5, 1, 5)));
  EXPECT_EQ(ap().phase, 14);
  EXPECT_EQ(ap().montageId, m.launch_montage_ids[5]);
  EXPECT_EQ(ap().durationMs, spell_presentation_row(5)->launch.duration_ms);
  ASSERT_TRUE(apply(cast_packet(kRemote, 4, 5, 1, 5)));
  EXPECT_EQ(mod->combat.magic_stage, "remote-cast-phase-deferred-behind-launch");
}

}  // namespace
}  // namespace Brask::Testing
