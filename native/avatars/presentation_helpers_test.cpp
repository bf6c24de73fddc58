// The hand domain and the melee end-state test, the hit-reaction table indexes,
// the interaction slot test and the monster record resets.
#include "native/avatars/presentation_helpers.h"

#include <gtest/gtest.h>

#include <optional>

#include "native/avatars/animation_helpers.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/ue4ss/stand_in.h"
#include "testing/host/host_builder.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Each row is one input set with the reading it must give. The order of the tests decides the
// result: a readied spell wins even over a drawn bow and reports kind 9 whatever the hand kind is.
// A drawn flag counts only with a ranged kind, so with ranged kind 0 and hand kind 3 the reading
// falls through to melee 3.
TEST(HandDomain, PrecedenceAndHandKind) {
  struct Case {
    const char* what;
    std::uint8_t hand_kind;
    bool in_hand, spell, ranged_drawn;
    std::uint8_t ranged_kind;
    HandDomain domain;
    std::uint8_t expected_kind;
  } cases[] = {
      {"spell over a drawn bow", 1, true, true, true, 7, HandDomain::kMagic, 9},
      {"drawn crossbow over a sword", 1, true, false, true, 8, HandDomain::kRanged, 8},
      {"drawn flag without a ranged kind", 3, true, false, true, 0, HandDomain::kMelee, 3},
      {"nothing in hand", 2, false, false, false, 0, HandDomain::kEmpty, 0},
      {"bow kind in hand", 7, true, false, false, 0, HandDomain::kRanged, 7},
      {"spell kind in hand", 9, true, false, false, 0, HandDomain::kMagic, 9},
      {"fists", 0, true, false, false, 0, HandDomain::kFists, 0},
      {"unknown kind counts as fists", 12, true, false, false, 0, HandDomain::kFists, 12},
  };
  for (const Case& c : cases) {
    const HandReading r = read_hand_domain(c.hand_kind, c.in_hand, c.spell, c.ranged_drawn, c.ranged_kind);
    EXPECT_EQ(r.domain, c.domain) << c.what;
    // The kind is checked apart from the domain because an unknown hand kind keeps its number: 12
    // reads as fists but still reports 12, while an empty hand reports 0 even when the hand kind
    // passed in is 2.
    EXPECT_EQ(r.hand_kind, c.expected_kind) << c.what;
  }
  EXPECT_EQ(RC::StringType(hand_domain_word(HandDomain::kRanged)), STR("ranged"));
}

// A draw has ended when the hand reads as melee with the very kind of the transition, so a readied
// spell or a drawn bow hides it even if the kinds match. A sheath has ended when that weapon has
// left the hand, leaving it empty or as fists, and is still the equipped one: transition 4 with
// equipped kind 2 is false.
TEST(MeleeWeaponInHand, DrawAndSheathEndStates) {
  struct Case {
    const char* what;
    bool to_hand;
    std::uint8_t transition, hand_kind;
    bool in_hand;
    std::uint8_t equipped;
    bool has_equipped, spell, ranged_drawn;
    std::uint8_t ranged_kind;
    bool expected;
  } cases[] = {
      {"draw shown", true, 1, 1, true, 1, true, false, false, 0, true},
      {"draw still fists", true, 1, 0, true, 1, true, false, false, 0, false},
      {"draw of another kind", true, 1, 3, true, 1, true, false, false, 0, false},
      {"draw while readying a spell", true, 3, 3, true, 3, true, true, false, 0, false},
      {"draw while a bow is drawn", true, 1, 1, true, 1, true, false, true, 7, false},
      {"sheath shown empty", false, 4, 4, false, 4, true, false, false, 0, true},
      {"sheath shown fists", false, 4, 0, true, 4, true, false, false, 0, true},
      {"sheath without an equipped weapon", false, 4, 0, false, 4, false, false, false, 0, false},
      {"sheath of another equipped kind", false, 4, 0, false, 2, true, false, false, 0, false},
      {"sheath with the weapon still in hand", false, 4, 4, true, 4, true, false, false, 0, false},
      {"bow transition is not melee", true, 7, 7, true, 7, true, false, false, 0, false},
      {"kind 0 is not melee", false, 0, 0, false, 0, true, false, false, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(melee_weapon_in_hand(c.to_hand, c.transition, c.hand_kind, c.in_hand, c.equipped, c.has_equipped,
                                   c.spell, c.ranged_drawn, c.ranged_kind),
              c.expected)
        << c.what;
  }
}

// The rows fit a layout by weapon group: kinds 1, 3 and 5 are group 1, kinds 4 and 6 group 2,
// kinds 0 and 9 group 0. Knockdown is 4 * group + direction, and the reaction is 8 * group +
// direction, plus 4 for a heavy hit. Kind 4, direction 2, heavy 1 gives 16 + 2 + 4 = 22 and 8 + 2
// = 10. Directions 4 and 7 lie outside 0..3 and add nothing, so kind 5 with direction 4 gives
// knockdown 4.
TEST(HitReactionTables, Indexes) {
  struct Case {
    std::uint8_t kind, direction;
    int heavy;
    std::uint8_t react, knockdown;
  } cases[] = {
      {4, 2, 1, 22, 10}, {9, 7, 0, 0, 0}, {3, 1, 0, 9, 5}, {0, 0, 1, 4, 0},
      {6, 3, 3, 23, 11}, {5, 4, 2, 8, 4}, {1, 3, 0, 11, 7},
  };
  for (const Case& c : cases) {
    // The casts to int matter for the failure text: a std::uint8_t is streamed as a character, not
    // as a number.
    EXPECT_EQ(hit_react_montage_index(c.kind, c.direction, c.heavy), c.react)
        << int(c.kind) << "/" << int(c.direction) << "/" << c.heavy;
    EXPECT_EQ(knockdown_montage_index(c.kind, c.direction), c.knockdown) << int(c.kind) << "/" << int(c.direction);
  }
}

class InteractionSlots : public Testing::EngineTest {};

TEST_F(InteractionSlots, MontagesNeedAPathIdPropsOnlyLife) {
  UObject* live = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/T"), u"Asset");
  UObject* dead = StandIn::NewObject(UObject::StaticClass(), StandIn::GetPackage(u"/Game/T"), u"Dead");
  // The pointer stays non-null, so slot 9 below can be found missing only by asking whether its
  // object is still live.
  dead->SetFlags(RF_BeginDestroyed);
  InteractionAssetCache cache;
  // All slots start with a live object and path id 0. That is enough for a prop, but leaves each
  // montage slot missing until it gets an id, as slot 5 does next.
  for (AssetSlot& s : cache.slots) s = {live, 0};
  cache.slots[5].path_id = 77;
  cache.slots[9].object = dead;
  cache.slots[3].object = nullptr;
  for (std::uint8_t slot = 0; slot < 16; ++slot) {
    // These ranges mirror the layout of InteractionAssetCache: 0..6 and 13..15 are montages, 7..12
    // props. They must change together with it.
    const bool montage = slot <= 6 || slot >= 13;
    const bool expected = slot == 9 || slot == 3 || (montage && slot != 5);
    EXPECT_EQ(interaction_asset_slot_missing(cache, slot), expected) << int(slot);
  }
  // The cache holds 16 slots, so 16 is the first index past the array. The range has to be tested
  // before the array is read, and 255 is also the cache's kNoSlot.
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 16));
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 255));
}

// Gives the fields the resets clear a value other than their default, so a field that a reset
// forgets shows up in the tests. A new field that a reset must clear needs a value here too.
ServerMonsterRecord busy_monster() {
  ServerMonsterRecord r;
  // No object stands behind this handle. That is enough here because the tests only compare the
  // stored values and never resolve them.
  const ObjectIdentity some{make_weak_handle(4, 2), STR("Character /Game/M.M")};
  r.actor = r.mesh = r.movement = r.nameplate_component = r.nameplate_widget = some;
  r.text_cache = STR("Wolf [ID: 42]");
  r.text_written = r.shown = r.failure_logged = true;
  r.desired_slot = r.applied_slot = 2;
  r.desired_event = r.applied_event = 9;
  r.apply_state = 5;
  r.cue_sound_played = r.cue_blood_played = r.mesh_yaw_failure_logged = true;
  r.last_apply_tick = 12;
  r.play_rate = 1.4F;
  r.next_ground_probe_ms = r.next_mesh_yaw_write_ms = r.next_apply_attempt_ms = 5;
  r.next_rate_update_ms = r.next_nameplate_update_ms = 5;
  r.mesh_yaw_applied = r.placed = r.collision_on = r.ground_z_valid = true;
  r.next_spawn_attempt_ms = 1500;
  r.applied_revision = 3;
  return r;
}

// This reset also covers the nameplate fields, which the narrower reset below clears on their own.
TEST(MonsterRecordResets, ProxyPresentationKeepsTheActorAndTheSpawnTimer) {
  ServerMonsterRecord r = busy_monster();
  reset_monster_proxy_presentation(r);
  EXPECT_TRUE(r.mesh.full_name.empty());
  EXPECT_EQ(r.movement.handle, 0U);
  EXPECT_EQ(r.nameplate_component.handle, 0U);
  EXPECT_EQ(r.nameplate_widget.handle, 0U);
  EXPECT_TRUE(r.text_cache.empty());
  EXPECT_FALSE(r.text_written || r.shown);
  EXPECT_EQ(r.desired_slot, 255);
  EXPECT_EQ(r.applied_slot, 255);
  // One sum covers three fields: they start as 9, 9 and 5, and whichever of them stayed uncleared
  // would leave it above zero.
  EXPECT_EQ(r.desired_event + r.applied_event + r.apply_state, 0U);
  EXPECT_FALSE(r.cue_sound_played || r.cue_blood_played || r.mesh_yaw_failure_logged);
  // The cleared value is the largest 64-bit number, not 0, so tick 0 remains distinct from no
  // tick.
  EXPECT_EQ(r.last_apply_tick, ServerMonsterRecord::kNoTick);
  EXPECT_EQ(r.play_rate, 1.0F);
  // The five timers all start at 5, so a single one left uncleared would make the sum at least 5.
  EXPECT_EQ(r.next_ground_probe_ms + r.next_mesh_yaw_write_ms + r.next_apply_attempt_ms + r.next_rate_update_ms +
                r.next_nameplate_update_ms,
            0.0);
  EXPECT_FALSE(r.mesh_yaw_applied || r.placed || r.collision_on || r.ground_z_valid);
  // The caller clears the actor itself, and a respawn it delayed stays delayed.
  EXPECT_EQ(r.actor.handle, make_weak_handle(4, 2));
  EXPECT_EQ(r.next_spawn_attempt_ms, 1500.0);
}

TEST(MonsterRecordResets, NameplateStateOnly) {
  ServerMonsterRecord r = busy_monster();
  reset_monster_nameplate_state(r);
  EXPECT_EQ(r.nameplate_component.handle, 0U);
  EXPECT_TRUE(r.nameplate_widget.full_name.empty());
  // Forgetting the applied revision belongs to this reset, since 0 means that no nameplate
  // revision has been applied to the component.
  EXPECT_EQ(r.applied_revision, 0U);
  EXPECT_TRUE(r.text_cache.empty());
  EXPECT_FALSE(r.text_written || r.shown);
  // The mesh and the animation's apply state must survive, so that losing a nameplate does not
  // restart the monster's animation setup.
  EXPECT_EQ(r.mesh.handle, make_weak_handle(4, 2));
  EXPECT_EQ(r.apply_state, 5);
}

// Supplies one live actor in a game world and the identity captured from it. Tests that destroy
// the actor must afterwards use only the identity, because the raw pointer may then name freed or
// reused memory.
class TrackedActorTest : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The optional delays building the game until the base SetUp has run; a plain member would be
    // built together with the fixture, before SetUp.
    game.emplace();
    actor = game->world->SpawnActor(game->pawn_class);
    identity = make_object_identity(actor);
  }
  std::optional<Testing::CannedGame> game;
  AActor* actor = nullptr;
  ObjectIdentity identity;
};

// Starts from a lookup that succeeds and then spoils one input at a time: zero handle, empty name,
// altered name, another world, null world. Each null result therefore belongs to a single
// condition.
TEST_F(TrackedActorTest, ResolvesOnlyTheSameActorInTheSameWorld) {
  EXPECT_EQ(resolve_tracked_actor_in_world(game->world, identity.handle, identity), actor);
  EXPECT_EQ(resolve_tracked_actor_in_world(game->world, 0, identity), nullptr);
  EXPECT_EQ(resolve_tracked_actor_in_world(game->world, identity.handle, ObjectIdentity{identity.handle, {}}),
            nullptr);
  EXPECT_EQ(resolve_tracked_actor_in_world(game->world, identity.handle,
                                           ObjectIdentity{identity.handle, identity.full_name + STR("X")}),
            nullptr);
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  EXPECT_EQ(resolve_tracked_actor_in_world(other, identity.handle, identity), nullptr);
  EXPECT_EQ(resolve_tracked_actor_in_world(nullptr, identity.handle, identity), nullptr);

  ServerMonsterRecord record;
  record.actor = identity;
  EXPECT_EQ(resolve_monster_proxy_actor(game->world, record), actor);
}

TEST_F(TrackedActorTest, ACollectedActorsRecycledSlotIsNotTheTrackedActor) {
  // Lets a later spawn take over the memory of a collected object. The actor must be destroyed and
  // collected before the successor is spawned, or its slot would not be free yet.
  StandIn::ReuseCollectedMemory(true);
  StandIn::DestroyActor(actor);
  StandIn::CollectGarbage();
  AActor* successor = game->world->SpawnActor(game->pawn_class);
  ASSERT_NE(successor, nullptr);
  EXPECT_EQ(resolve_tracked_actor_in_world(game->world, identity.handle, identity), nullptr);
  ServerMonsterRecord record;
  record.actor = identity;
  EXPECT_EQ(resolve_monster_proxy_actor(game->world, record), nullptr);
  StandIn::ReuseCollectedMemory(false);
}

// A tracked object's full name is compared once; later resolutions go by
// slot and serial and still ask for the world every time.
TEST_F(TrackedActorTest, AVerifiedIdentityIsComparedByNameOnceThenBySlotAndSerial) {
  // Zero means not yet verified, so the first lookups have to compare the full name.
  WeakObjectHandle verified = 0;
  EXPECT_EQ(resolve_verified_in_world(ObjectIdentity{identity.handle, identity.full_name + STR("X")}, verified,
                                      game->world),
            nullptr);
  EXPECT_EQ(verified, 0u) << "a wrong name never verifies";
  EXPECT_EQ(resolve_verified_in_world(identity, verified, game->world), actor);
  EXPECT_EQ(verified, identity.handle);
  // The rename makes the captured name stale while the handle stays valid. The next lookup can
  // succeed only if it skips the name.
  StandIn::Rename(actor, u"RenamedProxy");
  EXPECT_EQ(resolve_verified_in_world(identity, verified, game->world), actor) << "the same slot and serial";
  UWorld* other = StandIn::CreateWorld(u"/Game/Maps/Other", u"Other");
  // Verification does not replace the world check. The miss also clears the verified handle, so
  // the following lookup in the right world compares the stale name again and returns null.
  EXPECT_EQ(resolve_verified_in_world(identity, verified, other), nullptr);
  EXPECT_EQ(verified, 0u);
  EXPECT_EQ(resolve_verified_in_world(identity, verified, game->world), nullptr) << "compared by name again";
  EXPECT_EQ(resolve_verified_in_world(ObjectIdentity{}, verified, game->world), nullptr);
}

TEST_F(TrackedActorTest, AVerifiedProxyInACollectedSlotIsGone) {
  StandIn::ReuseCollectedMemory(true);
  ServerMonsterRecord record;
  record.actor = identity;
  ASSERT_EQ(track_monster_proxy_actor(game->world, record), actor);
  ASSERT_EQ(live_monster_proxy_actor(record), actor);
  ASSERT_EQ(record.actor_verified, identity.handle);
  StandIn::DestroyActor(actor);
  // Slot and serial still match at this point, so liveness has to be checked beside them.
  EXPECT_EQ(live_monster_proxy_actor(record), nullptr) << "destroyed, not collected yet";
  StandIn::CollectGarbage();
  AActor* successor = game->world->SpawnActor(game->pawn_class);
  ASSERT_NE(successor, nullptr);
  // Put back by hand because the failed lookup above cleared it. With it set, the next call goes
  // by slot and serial instead of the name, which is the path under test; the same is done again
  // before the second function.
  record.actor_verified = identity.handle;
  EXPECT_EQ(track_monster_proxy_actor(game->world, record), nullptr);
  EXPECT_EQ(record.actor_verified, 0u);
  record.actor_verified = identity.handle;
  EXPECT_EQ(live_monster_proxy_actor(record), nullptr);
  EXPECT_EQ(record.actor_verified, 0u);
  StandIn::ReuseCollectedMemory(false);
}

TEST_F(TrackedActorTest, AnObjectThatIsNoActorIsNeverAVerifiedProxy) {
  // The world is the object's outer, so it is live, correctly named and inside the world. Being no
  // Actor is the one reason left for a null result.
  UObject* plain = StandIn::NewObject(UObject::StaticClass(), game->world, u"NotAnActor");
  ServerMonsterRecord record;
  record.actor = make_object_identity(plain);
  // Guards the test's meaning: an empty identity would also give null, without reaching the actor
  // check.
  ASSERT_NE(record.actor.handle, 0u);
  EXPECT_EQ(track_monster_proxy_actor(game->world, record), nullptr);
  EXPECT_EQ(live_monster_proxy_actor(record), nullptr);
  EXPECT_EQ(record.actor_verified, 0u);
}

TEST_F(TrackedActorTest, AHandleWithoutASerialIsComparedByNameEveryTime) {
  StandIn::ReuseCollectedMemory(true);
  // A serial of 0 leaves only the slot, which a successor can share, so such a handle must never
  // stand in for the name.
  const ObjectIdentity slot_only{make_weak_handle(actor->GetInternalIndex(), 0), identity.full_name};
  WeakObjectHandle verified = 0;
  ASSERT_EQ(resolve_verified_in_world(slot_only, verified, game->world), actor);
  StandIn::DestroyActor(actor);
  StandIn::CollectGarbage();
  AActor* successor = game->world->SpawnActor(game->pawn_class);
  ASSERT_NE(successor, nullptr);
  // Confirms that the slot really was reused, as the last check depends on it. A handle's slot is
  // the object index plus one, hence the subtraction.
  ASSERT_EQ(successor->GetInternalIndex(), static_cast<RC::Unreal::int32>(weak_handle_slot(slot_only.handle) - 1));
  EXPECT_EQ(resolve_verified_in_world(slot_only, verified, game->world), nullptr) << "the slot's next object";
  StandIn::ReuseCollectedMemory(false);
}

// Needs no earlier track_monster_proxy_actor call: the first lookup matches the name and stores
// the handle, and the second goes by that handle.
TEST_F(TrackedActorTest, AnUnverifiedRecordsLiveProxyIsFoundByNameAndVerified) {
  ServerMonsterRecord record;
  record.actor = identity;
  EXPECT_EQ(live_monster_proxy_actor(record), actor);
  EXPECT_EQ(record.actor_verified, identity.handle);
  EXPECT_EQ(live_monster_proxy_actor(record), actor);
}

}  // namespace
}  // namespace Brask
