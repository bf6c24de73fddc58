#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "native/core/core_test_fixture.h"

namespace Brask::Testing {
namespace {

// The base class sets up first and the mod is made after it. Every test gets its own mod, so no
// context, selection or counter carries over from one test to the next.
class PlayerContextTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    mod = make_mod();
  }
};

// The seven bytes the stored packets begin with: the four letters, 35, 0 and the packet type. A
// template, so each packet is held to the type number of its own class. The fields the tests write
// by offset, such as the player id at 7, start right behind these bytes.
template <typename Packet>
void expect_header(const Packet& p) {
  EXPECT_EQ(0, std::memcmp(p.bytes.data(), "TRVO", 4));
  EXPECT_EQ(p.bytes[4], 35);
  EXPECT_EQ(p.bytes[5], 0);
  EXPECT_EQ(p.bytes[6], Packet::kType);
}

TEST_F(PlayerContextTest, DefaultContextIsSeededOnFirstUseAndKeepsChanges) {
  EXPECT_FALSE(mod->core.default_context_seeded);
  PlayerContext& first = mod->current_player_context();
  EXPECT_TRUE(mod->core.default_context_seeded);
  EXPECT_EQ(first.appearance.stage, u"pending");
  // A value the template does not hold: were the second call to seed again, the copy would wipe
  // it.
  first.movement.speed = 12.5;
  PlayerContext& second = mod->current_player_context();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.movement.speed, 12.5);
}

// Stored packets are presented only under their own player's id: the default
// context is player 0 whichever call makes it first.
TEST_F(PlayerContextTest, TheDefaultContextMadeByIdZeroIsPlayerZero) {
  // This route seeds without current_player_context and must set the same flag, or the next call
  // for the current context would copy the template over it a second time.
  PlayerContext* made = mod->get_or_create_player_context(0);
  EXPECT_TRUE(mod->core.default_context_seeded);
  EXPECT_EQ(made, &mod->current_player_context());
  EXPECT_EQ(made->identity.playerId, 0U);
  EXPECT_EQ(made->appearance.stage, u"pending");
}

TEST_F(PlayerContextTest, SelectionRules) {
  // Asking to create makes no difference for id 0: the answer is false and the table stays empty,
  // as the next line checks.
  EXPECT_FALSE(mod->select_player_context(0, true));
  EXPECT_TRUE(mod->sorted_player_context_ids().empty());
  EXPECT_TRUE(mod->select_player_context(5, true));
  EXPECT_EQ(mod->current_player_context().identity.playerId, 5U);
  // An unknown id without creation leaves the previous selection in place.
  EXPECT_FALSE(mod->select_player_context(7, false));
  EXPECT_EQ(mod->core.selected_player_id, 5U);
  // The refused selection of 7 must not have created it on the way.
  EXPECT_EQ(mod->find_player_context(7), nullptr);
  EXPECT_EQ(mod->find_player_context(0), nullptr);
  // Erasing the selected player clears the selection; unknown ids and 0 change nothing.
  mod->erase_player_context(9);
  mod->erase_player_context(0);
  EXPECT_EQ(mod->core.selected_player_id, 5U);
  mod->erase_player_context(5);
  EXPECT_EQ(mod->core.selected_context, nullptr);
  EXPECT_EQ(mod->core.selected_player_id, 0U);
  // With nothing selected the default context is the current one again.
  EXPECT_EQ(&mod->current_player_context(), &mod->core.default_player_context);
}

// The table holds at most kMaxPlayerContexts players: one more is refused
// and counted, whichever way it would be made; those held are still served.
TEST_F(PlayerContextTest, AFullTableRefusesANewPlayerAndServesTheOnesItHolds) {
  // Fills the table exactly, with ids 1 to 1024, and none of them may count as a refusal.
  for (std::uint32_t id = 1; id <= kMaxPlayerContexts; ++id) ASSERT_NE(mod->get_or_create_player_context(id), nullptr);
  EXPECT_EQ(mod->core.playerContextLimit, 0U);
  EXPECT_EQ(mod->get_or_create_player_context(5000), nullptr);
  EXPECT_FALSE(mod->admit_player_context(5001));
  EXPECT_TRUE(mod->select_player_context(7, false));
  EXPECT_FALSE(mod->select_player_context(5002, true));
  EXPECT_EQ(mod->core.selected_player_id, 7U) << "a refused selection leaves the previous one";
  // One refusal each for 5000, 5001 and 5002, through the three functions that can lead to a new
  // context. Selecting 7 found a held player and added none.
  EXPECT_EQ(mod->core.playerContextLimit, 3U);
  EXPECT_EQ(mod->core.player_contexts.size(), kMaxPlayerContexts);

  // 1024 is the last id put in, so the table is full and yet this player is admitted, because it
  // is already held.
  EXPECT_TRUE(mod->admit_player_context(kMaxPlayerContexts));
  EXPECT_TRUE(mod->admit_player_context(0)) << "the default context is always there";
  EXPECT_EQ(mod->get_or_create_player_context(12), mod->find_player_context(12));
  EXPECT_EQ(mod->core.playerContextLimit, 3U);
  // Brings the table to 1023 entries, one below the bound, so the id refused earlier now gets a
  // context.
  mod->erase_player_context(12);
  EXPECT_NE(mod->get_or_create_player_context(5000), nullptr) << "an erased player's place is free again";
}

TEST_F(PlayerContextTest, SortedIdsAscendAndNeverHoldTheDefaultContext) {
  // Made out of order on purpose, so a list in order of creation would fail.
  for (std::uint32_t id : {40U, 3U, 17U}) ASSERT_NE(mod->get_or_create_player_context(id), nullptr);
  EXPECT_EQ(mod->get_or_create_player_context(0), &mod->core.default_player_context);
  EXPECT_EQ(mod->sorted_player_context_ids(), (std::vector<std::uint32_t>{3, 17, 40}));
}

// The sorted list is kept between calls while the players stay the same: every
// change to who is held (one more, one fewer, one swapped for another at the
// same count, the table regrown) shows in the next list.
TEST_F(PlayerContextTest, SortedIdsFollowEveryChangeOfThePlayersHeld) {
  // One change to the players held. Erasures are applied before additions, which lets a single
  // step swap a player or make the same one anew.
  struct Step {
    const char* name;
    std::vector<std::uint32_t> add, erase;
  };
  std::vector<std::uint32_t> many;
  for (std::uint32_t id = 100; id < 160; ++id) many.push_back(id);
  // Each step builds on the one before. The first four leave 3, 17, 40, then the same again, then
  // 3, 8, 17, 40, then 3, 8, 40. The swap drops 3 and adds 21, giving 8, 21, 40: still three
  // players, so a check of the count alone would miss it.
  const Step steps[] = {
      {"first players", {40, 3, 17}, {}},
      {"nothing changed", {}, {}},
      {"one more", {8}, {}},
      {"one fewer", {}, {17}},
      {"one swapped at the same count", {21}, {3}},
      {"erased and made again", {21}, {21}},
      {"the table regrown", many, {}},
      {"all but one gone", {}, many},
      {"none left", {}, {8, 21, 40}},
      {"back again", {5}, {}},
  };
  // An independent record of who should be held; a set is already ascending and without
  // duplicates, just as the list must be.
  std::set<std::uint32_t> held;
  for (const Step& step : steps) {
    for (std::uint32_t id : step.erase) {
      mod->erase_player_context(id);
      held.erase(id);
    }
    for (std::uint32_t id : step.add) {
      ASSERT_NE(mod->get_or_create_player_context(id), nullptr) << step.name;
      held.insert(id);
    }
    const std::vector<std::uint32_t> want(held.begin(), held.end());
    EXPECT_EQ(mod->sorted_player_context_ids(), want) << step.name;
    // No player has the id 999, so it would show up if the call appended to the list instead of
    // replacing it. The call also comes with no change since the last one, which makes it an
    // answer from the kept list.
    std::vector<std::uint32_t> into{999};
    mod->sorted_player_context_ids_into(into);
    EXPECT_EQ(into, want) << step.name << ", asked again into a list holding something";
    // Starts with a null entry for the same purpose: it has to be gone afterwards.
    std::vector<PlayerContext*> contexts{nullptr};
    mod->sorted_player_contexts_into(into, contexts);
    EXPECT_EQ(into, want) << step.name << ", asked with the contexts";
    // Must stop the test on a mismatch, as the loop below indexes the contexts by the expected
    // count.
    ASSERT_EQ(contexts.size(), want.size()) << step.name;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(contexts[i], mod->find_player_context(want[i])) << step.name << ", player " << want[i];
  }
  // Another context under the same id (the old one freed after, so at another
  // address) is another walk: the new context is the one given.
  auto fresh = std::make_unique<PlayerContext>();
  PlayerContext* raw = fresh.get();
  // Put into the table directly, past get_or_create_player_context. The id and the number of
  // players stay as they were, so only the comparison of context pointers can notice the change.
  mod->core.player_contexts[5] = std::move(fresh);
  std::vector<std::uint32_t> ids;
  std::vector<PlayerContext*> contexts;
  mod->sorted_player_contexts_into(ids, contexts);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(contexts, (std::vector<PlayerContext*>{raw}));
}

// A walk takes each player's context from the list it was given while none is
// erased; after an erase (a player leaving mid-walk) each id is looked up again:
// the one gone is skipped, one made again is taken anew, not from the list.
TEST_F(PlayerContextTest, AWalkAfterAnEraseLooksEachPlayerUpAgain) {
  // Plays a walk whose list was taken before some players left. Each case says who is erased, who
  // is made again, and which of the three ids can still be selected afterwards.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> erase, remake;
    std::vector<bool> selected;  // for 3, 17, 40
  };
  const Case cases[] = {
      {"none erased", {}, {}, {true, true, true}},
      {"one erased", {17}, {}, {true, false, true}},
      {"one erased and made again", {40}, {40}, {true, true, true}},
      {"all erased", {3, 17, 40}, {}, {false, false, false}},
  };
  for (const Case& k : cases) {
    // A new mod for each case, so neither the players nor the erase count of the last case plays a
    // part.
    mod = make_mod();
    for (std::uint32_t id : {40U, 3U, 17U}) ASSERT_NE(mod->get_or_create_player_context(id), nullptr);
    std::vector<std::uint32_t> ids;
    std::vector<PlayerContext*> held;
    mod->sorted_player_contexts_into(ids, held);
    // Taken along with the list, before anyone is erased: it equals the live counter only as long
    // as the listed pointers are still good. With 17 erased the counter is one higher, with all
    // three erased it is three higher.
    const std::uint64_t erased_before = mod->core.player_contexts_erased;
    ASSERT_EQ(ids, (std::vector<std::uint32_t>{3, 17, 40})) << k.name;
    for (std::uint32_t id : k.erase) mod->erase_player_context(id);
    // The freed context's memory taken first, so the one made again lands elsewhere.
    std::vector<std::unique_ptr<PlayerContext>> stale;
    for (std::uint32_t id : k.remake) {
      stale.push_back(std::make_unique<PlayerContext>());
      ASSERT_NE(mod->get_or_create_player_context(id), nullptr) << k.name;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Without this, a selection left over from the previous player could stand in for one that
      // was not made.
      mod->clear_player_context_selection();
      EXPECT_EQ(mod->select_walked_player_context(ids[i], held[i], erased_before), k.selected[i])
          << k.name << ", player " << ids[i];
      if (!k.selected[i]) continue;
      EXPECT_EQ(mod->core.selected_player_id, ids[i]) << k.name;
      // Compared with the table's present pointer, not with held[i]: for the player made again,
      // the listed pointer leads to the freed context.
      EXPECT_EQ(mod->core.selected_context, mod->find_player_context(ids[i])) << k.name << ", player " << ids[i];
    }
  }
}

// Covers the values a context gets from the template without anyone writing to it. Many are not
// zero, so a context merely cleared to zero would fail here.
TEST_F(PlayerContextTest, NewContextHoldsItsStoredPacketsSlotsAndDefaults) {
  PlayerContext& c = *mod->get_or_create_player_context(12);
  EXPECT_EQ(c.identity.playerId, 12U);
  for (const auto& p : c.ranged_state_records.packets) {
    expect_header(p);
    EXPECT_EQ(p.u32(39), 7U);
    EXPECT_EQ(p.u8(45), 0x80);
  }
  for (const auto& p : c.ranged_presentation.packets) expect_header(p);
  for (const auto& p : c.spell_presentation.castStates) {
    expect_header(p);
    EXPECT_EQ(p.u8(41), 1);
    EXPECT_EQ(p.u16(42), 0x40);
  }
  expect_header(c.spell_presentation.equipmentPresence);
  EXPECT_EQ(c.spell_presentation.equipmentPresence.u32(29), kRuneCatalogHash);
  expect_header(c.spell_state.stateSync);
  EXPECT_EQ(c.spell_state.stateSync.u32(51), 0x00400100U);
  expect_header(c.ranged_clear.rangedSync);
  EXPECT_EQ(c.ranged_clear.rangedSync.u8(51), 7);
  expect_header(c.scripted_animation.packet);
  EXPECT_EQ(c.scripted_animation.packet.bytes[23], 1);
  // The packet is a plain byte array and 79 is not a multiple of four, so the float is copied out
  // rather than read through a cast pointer.
  float one = 0;
  std::memcpy(&one, c.ranged_clear.rangedSync.bytes.data() + 79, 4);
  EXPECT_EQ(one, 1.0F);
  // The last of the 32 slots: the defaults must reach the whole array, which is made only when
  // first written.
  EXPECT_EQ(c.ranged_shots[31].weapon_kind, 7);
  EXPECT_EQ(c.spell_projectiles[0].level, 1);
  EXPECT_EQ(c.spell_projectiles[0].radius, 24.0F);
  EXPECT_EQ(c.movement.remoteSequence, -1.0);
  EXPECT_EQ(c.movement.remoteMovementState, 1);
  EXPECT_EQ(c.net_timing.renderDelayMs, 55.0);
  EXPECT_EQ(c.locomotion_blend.activeMode, -1);
  EXPECT_EQ(c.locomotion_blend.smoothedSpeed, 0.0);  // the multiplayer dump prints it before a spawn
  EXPECT_EQ(c.remote_action.visual_position, 0.0F);   // an action traced before its first seek shows it
  EXPECT_EQ(c.scripted_animation.blendSpaceInitialized, -1);
  EXPECT_EQ(c.movement_samples.samples[0].state_code, 1);
  EXPECT_EQ(c.weapon_visuals.withinSyncDistance, 1);
  EXPECT_EQ(c.locomotion_steps.support, 1);  // the dumps' ladder support reads "right"
}

TEST_F(PlayerContextTest, ContextsSeedFromTheTemplateNotFromTheDefaultContext) {
  // What read_remaining_options does with a fixed render delay. Player 3 must still start from the
  // template's 55, not from this 20.
  mod->current_player_context().net_timing.renderDelayMs = 20.0;  // a fixed delay of the default context
  EXPECT_EQ(mod->get_or_create_player_context(3)->net_timing.renderDelayMs, 55.0);
}

TEST_F(PlayerContextTest, ProjectileLookupsIgnoreIdZeroAndFindTheOwner) {
  mod->get_or_create_player_context(2);
  // Shot 77 and spell projectile 78 sit in different arrays of different players. Each lookup must
  // find its own and return 0 for the other's id, and slot 31 makes sure the search runs to the
  // end.
  mod->get_or_create_player_context(8)->ranged_shots[5].shot_id = 77;
  mod->get_or_create_player_context(9)->spell_projectiles[31].projectile_id = 78;
  EXPECT_EQ(mod->find_player_by_ranged_shot(0), 0U);
  EXPECT_EQ(mod->find_player_by_ranged_shot(77), 8U);
  EXPECT_EQ(mod->find_player_by_ranged_shot(78), 0U);
  EXPECT_EQ(mod->find_player_by_spell_projectile(0), 0U);
  EXPECT_EQ(mod->find_player_by_spell_projectile(78), 9U);
  EXPECT_EQ(mod->find_player_by_spell_projectile(77), 0U) << "nobody's projectile is nobody's";
}

// The fallback transports' peer keeps its proxy in the default context.
TEST_F(PlayerContextTest, RemoteProxyTestCoversThePlayersAndTheDefaultContext) {
  // Made-up addresses will do, since the test for a proxy compares pointers and never looks behind
  // them.
  auto* actor = reinterpret_cast<RC::Unreal::AActor*>(0x1000);
  auto* other = reinterpret_cast<RC::Unreal::AActor*>(0x2000);
  EXPECT_FALSE(mod->is_remote_proxy_actor(actor));
  mod->current_player_context().proxy.remoteProxy = actor;
  EXPECT_TRUE(mod->is_remote_proxy_actor(actor));
  mod->get_or_create_player_context(4)->proxy.remoteProxy = other;
  EXPECT_TRUE(mod->is_remote_proxy_actor(other));
  EXPECT_FALSE(mod->is_remote_proxy_actor(nullptr)) << "a context without a proxy holds null";
  mod->current_player_context().proxy.remoteProxy = nullptr;
  EXPECT_FALSE(mod->is_remote_proxy_actor(actor));
  // Together with the default context's reset above, this leaves no made-up address in a context
  // when the test ends.
  mod->get_or_create_player_context(4)->proxy.remoteProxy = nullptr;
}

// One row of state for a player and the kind it should present. The ranged columns fill the live
// presentation, the sync columns bytes 51 and 55 of the stored packet, and the last two inputs the
// equipment.
struct WeaponCase {
  const char* name;
  bool spell;            // presence packet readied with the player's id
  std::uint8_t ranged_active, drawn, ranged_kind;
  std::uint8_t sync_kind, sync_flags;
  std::uint8_t in_hand, weapon;
  std::uint8_t expected;
};

TEST_F(PlayerContextTest, PresentedWeaponKind) {
  // The rows follow the precedence downwards. In the row that is active but not drawn, the packet
  // says a drawn 8 and is still ignored, so the equipment's 2 is presented. With flags 1 the bit
  // 0x02 is missing and the equipment's 5 is left. A packet of kind 5 is neither 7 nor 8, and with
  // nothing in hand the result is 0.
  const WeaponCase cases[] = {
      {"nothing", false, 0, 0, 0, 7, 0, 0, 3, 0},
      {"melee in hand", false, 0, 0, 0, 7, 0, 1, 3, 3},
      {"readied spell wins", true, 1, 1, 7, 7, 2, 1, 3, 9},
      {"drawn bow from the presentation", false, 1, 1, 7, 0, 0, 1, 3, 7},
      {"presentation active but not drawn", false, 1, 0, 8, 8, 2, 1, 2, 2},
      {"crossbow from the stored sync packet", false, 0, 0, 0, 8, 2, 0, 0, 8},
      {"sync packet without the drawn bit", false, 0, 0, 0, 8, 1, 1, 5, 5},
      {"sync packet of a torch kind", false, 0, 0, 0, 5, 2, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each row starts from a new context. Otherwise the presence packet written for the spell row
    // would stay, and every later row would present 9.
    mod->erase_player_context(6);
    ASSERT_TRUE(mod->select_player_context(6, true));
    PlayerContext& c = mod->current_player_context();
    if (tc.spell) {
      // All three conditions of a readied spell: the selected player's id, a non-zero value at 23
      // and the bit at 27.
      c.spell_presentation.equipmentPresence.put_u32(7, 6);
      c.spell_presentation.equipmentPresence.put_u16(23, 11);
      c.spell_presentation.equipmentPresence.put_u8(27, 0x02);
    }
    c.ranged_presentation.active = tc.ranged_active;
    c.ranged_presentation.drawn = tc.drawn;
    c.ranged_presentation.weaponKind = tc.ranged_kind;
    // The id always fits here, so the kind and the flags alone decide what the packet contributes.
    c.ranged_clear.rangedSync.put_u32(7, 6);
    c.ranged_clear.rangedSync.put_u8(51, tc.sync_kind);
    c.ranged_clear.rangedSync.put_u8(55, tc.sync_flags);
    c.equipment.equipmentInHand = tc.in_hand;
    c.equipment.equipmentWeapon = tc.weapon;
    EXPECT_EQ(mod->presented_weapon_kind(), tc.expected);
  }
}

// Both packets are complete but for the id, 99 instead of 6, so that alone must make both answers
// false. The ranged kind need not be written, as a new packet already holds 7.
TEST_F(PlayerContextTest, StoredPacketsOfAnotherPlayerIdAreNotPresented) {
  ASSERT_TRUE(mod->select_player_context(6, true));
  PlayerContext& c = mod->current_player_context();
  c.spell_presentation.equipmentPresence.put_u32(7, 99);
  c.spell_presentation.equipmentPresence.put_u16(23, 11);
  c.spell_presentation.equipmentPresence.put_u8(27, 0x02);
  c.ranged_clear.rangedSync.put_u32(7, 99);
  c.ranged_clear.rangedSync.put_u8(55, 0x02);
  EXPECT_FALSE(mod->spell_readied());
  EXPECT_FALSE(mod->ranged_weapon_drawn());
}

TEST_F(PlayerContextTest, CharacterMeshComponentOfTheProxy) {
  CannedGame game;
  auto player = game.spawn_player();
  ASSERT_TRUE(mod->select_player_context(3, true));
  // The new context has no proxy yet, which gives null rather than a failure.
  EXPECT_EQ(mod->find_character_mesh_component(), nullptr);
  mod->current_player_context().proxy.remoteProxy = player.pawn;
  EXPECT_EQ(mod->find_character_mesh_component(), player.mesh);
  // The context still holds the old pointer after this, as nothing resets it; the liveness check
  // has to turn it down.
  RC::Unreal::StandIn::DestroyActor(player.pawn);
  RC::Unreal::StandIn::CollectGarbage();
  EXPECT_EQ(mod->find_character_mesh_component(), nullptr);
  mod->current_player_context().proxy.remoteProxy = nullptr;
}

// Within one tick the mesh is remembered per player, yet a swapped or destroyed proxy
// and a renamed mesh are looked up again, and each player keeps its own mesh.
TEST_F(PlayerContextTest, CharacterMeshWithinOneTickFollowsTheProxy) {
  CannedGame game;
  auto first = game.spawn_player();
  auto second = game.spawn_player();
  // Turns on the remembered mesh; outside a tick every call would search and the test would show
  // nothing about it.
  mod->core.tick.in_tick = true;
  ASSERT_TRUE(mod->select_player_context(3, true));
  mod->current_player_context().proxy.remoteProxy = first.pawn;
  EXPECT_EQ(mod->find_character_mesh_component(), first.mesh);
  // The repeated call can be answered from what the first one remembered and must give the same
  // mesh.
  EXPECT_EQ(mod->find_character_mesh_component(), first.mesh);
  // A mesh renamed since is no CharacterMesh0 any more; renamed back, it is again.
  RC::Unreal::StandIn::Rename(first.mesh, u"Renamed0");
  // The proxy and the mesh are the same live objects as before; only the name comparison can
  // reject the remembered mesh, and the search then finds none by the wanted name.
  EXPECT_EQ(mod->find_character_mesh_component(), nullptr);
  RC::Unreal::StandIn::Rename(first.mesh, u"CharacterMesh0");
  EXPECT_EQ(mod->find_character_mesh_component(), first.mesh);
  ASSERT_TRUE(mod->select_player_context(4, true));
  mod->current_player_context().proxy.remoteProxy = second.pawn;
  EXPECT_EQ(mod->find_character_mesh_component(), second.mesh);
  ASSERT_TRUE(mod->select_player_context(3, false));
  // The memory sits in each player's own context, so the lookup for player 4 in between has not
  // displaced this one.
  EXPECT_EQ(mod->find_character_mesh_component(), first.mesh);
  mod->current_player_context().proxy.remoteProxy = second.pawn;
  // Player 3 still remembers the first pawn's mesh, which is alive and properly named. The changed
  // proxy pointer is what forces the new search.
  EXPECT_EQ(mod->find_character_mesh_component(), second.mesh);
  RC::Unreal::StandIn::DestroyActor(second.pawn);
  RC::Unreal::StandIn::CollectGarbage();
  // The proxy pointer equals the remembered one, so it is the handle and liveness checks that must
  // notice the destroyed pawn.
  EXPECT_EQ(mod->find_character_mesh_component(), nullptr);
  auto third = game.spawn_player();
  mod->current_player_context().proxy.remoteProxy = third.pawn;
  // Whatever address the new pawn was given, its own mesh must be found and not the one remembered
  // before.
  EXPECT_EQ(mod->find_character_mesh_component(), third.mesh);
  mod->current_player_context().proxy.remoteProxy = nullptr;
  ASSERT_TRUE(mod->select_player_context(4, false));
  mod->current_player_context().proxy.remoteProxy = nullptr;
  // The proxies are cleared and the tick flag is put back, so the mod ends the test without
  // pointers to the pawns.
  mod->core.tick.in_tick = false;
}

}  // namespace
}  // namespace Brask::Testing
