// The server's hit, consumable, state-sync and life results on a fake clock:
// what each applier checks in which order, what it presents and what it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/hit_displacement.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_test_fixture.h"
#include "native/net/local_presentation_test_fixture.h"
#include "native/engine/item_catalog.h"
#include "native/net/message_table.h"
#include "platform/win32/clock.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/presentation/local/local_presentation_host.h"
#include "testing/host/presentation/remote/remote_presentation_host.h"
#include "testing/host/proxy/proxy_host.h"
#include "testing/peers/game_server/hit_packets.h"
#include "testing/peers/game_server/packet_bytes.h"

namespace Brask {
namespace {

using Testing::build_consumable_result;
using Testing::build_hit_result;
using Testing::build_life_state;
using Testing::build_state_sync;
using Testing::HitResultFields;
using Testing::LifeStateFields;
using Testing::LocalPresentationHost;

// Player ids for the packets below. The tests that name no attacker still read 7 back from the
// applied hit, so the packet builder's default attacker has to agree with kAttacker.
constexpr std::uint32_t kLocal = 1, kRemote = 5, kAttacker = 7;
// NaN compares false against every bound, so a range check written as "too large or too small"
// would let it through. The appliers need a finite check of their own, and the cases using this
// value fail without one.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture over the local presentation setup that fills the reaction tables. Table tests call SetUp
// and TearDown per case to get a fresh mod, then SetUp once more at the end so that the TearDown
// gtest runs itself has something to take down. The first case therefore sets up on top of gtest's
// own SetUp, and anything added here has to stand that.
class CombatResultsTest : public Testing::LocalPresentationModTest {
 protected:
  // The base SetUp has to run first, since it creates the mod and host that the tables below are
  // written to and built with.
  void SetUp() override {
    LocalPresentationModTest::SetUp();
    // The shared reaction tables: every hit react and knockback row and the default.
    auto& cache = mod->avatars.combat_assets;
    // Rows are grouped by weapon style, then light or heavy, then direction: 3 styles x 2 x 4
    // directions = 24.
    for (std::uint8_t i = 0; i < 24; ++i) cache.hit_react_montages[i] = montage(u"HitReact", i, 1.6F);
    // Knockbacks have no light or heavy half, so 3 styles x 4 directions = 12. The LoopEnd section
    // is what the knockdown release jumps to; the release test removes it to force the fallback.
    for (std::uint8_t i = 0; i < 12; ++i) cache.knockback_montages[i] = montage(u"Knockback", i, 5.0F, {u"LoopEnd"});
    cache.fist_hit_react = montage(u"FistHit", 0, 1.6F);
  }
  // Makes a montage object in the host and wraps it in the reference type the asset cache stores.
  // Sections given here can be jumped to by name; without them a section jump on the montage
  // fails.
  AnimationAssetRef montage(const char16_t* base, std::uint8_t i, float length,
                            std::set<std::u16string> sections = {}) {
    // The row becomes a letter, so row 0 is "HitReactA" and row 23 is "HitReactX". Every row gets
    // its own name, and with it its own full object name.
    const std::u16string name = base + std::u16string(1, static_cast<char16_t>(u'A' + i));
    UObject* m = host->make_montage(name.c_str(), length, std::move(sections));
    // The path id counts up from 1000 with every montage made, so two rows cannot share an id and
    // a test can tell the picked row by id alone.
    return {m, 1000u + static_cast<std::uint32_t>(montages_made++), 1600, describe_object_full_name(m)};
  }
  // Sends the packet through the router by its route, not straight to the applier, so the parsing
  // and field checks run too. The effects are in place when the call returns.
  void hit(const HitResultFields& f) { mod->apply_routed_packet(ServerRoute::HitResult, build_hit_result(f), 0); }
  void life(const LifeStateFields& f) { mod->apply_routed_packet(ServerRoute::LifeState, build_life_state(f), 0); }
  // Dereferences the lookup without a check, so the context has to exist already, for example
  // through remote_proxy(). Where it may be absent, call find_player_context and test for null.
  PlayerContext& remote() { return *mod->find_player_context(kRemote); }
  // A remote player with a proxy character standing at `at`.
  RC::Unreal::AActor* remote_proxy(const RC::Unreal::FVector& at = RC::Unreal::FVector(3000, 2000, 300)) {
    // Passing true lets the call create the context. It also selects it, which is why the
    // selection is cleared below: the packet under test has to find its player by id and not by a
    // leftover selection.
    EXPECT_TRUE(mod->select_player_context(kRemote, true));
    RC::Unreal::AActor* proxy = game->world->SpawnActor(game->character_class, &at, nullptr);
    remote().proxy.remoteProxy = proxy;
    mod->clear_player_context_selection();
    return proxy;
  }
  // The clock stands still between advance_ms calls, so a deadline can be compared for exact
  // equality after a hit.
  std::uint64_t now() const { return Platform::tick_count_ms(); }
  std::uint32_t index_of(UObject* montage_object) const {
    const auto& cache = mod->avatars.combat_assets;
    for (std::uint32_t i = 0; i < 24; ++i)
      if (cache.hit_react_montages[i].object == montage_object) return i;
    for (std::uint32_t i = 0; i < 12; ++i)
      if (cache.knockback_montages[i].object == montage_object) return 100 + i;
    return 999;
  }

  // Not reset by SetUp, so path ids go on rising when a test rebuilds the fixture for its next
  // case.
  int montages_made = 0;
};

// Each case spoils one thing in a good packet and reads the stage to see which check stopped it.
// The first case spoils two, the result and the flags, and must report the rejection, which shows
// that the result is looked at before the presentation fields.
TEST_F(CombatResultsTest, TheHitResultChecksItsFieldsInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes the
    // default fields in place, so a case states only what differs from a good hit.
    void (*change)(HitResultFields&);
    const char* stage;
    std::uint32_t accepted;
  };
  // Bit 0 of the flags marks a fatal hit. Reaction 3 without it is refused, while flags of 3 carry
  // it and the hit is accepted; even then nothing is shown, as the life state that follows owns
  // the fall. The last case is accepted too, although neither id names a player with something to
  // show.
  const Case cases[] = {
      {"a rejected hit stops before anything else", [](HitResultFields& f) { f.result = 0; f.flags = 99; },
       "hit-result-rejected", 0},
      {"flags of 16", [](HitResultFields& f) { f.flags = 16; }, "hit-result-invalid-presentation", 0},
      {"a reaction above 3", [](HitResultFields& f) { f.reaction = 4; }, "hit-result-invalid-presentation", 0},
      {"a direction above 3", [](HitResultFields& f) { f.direction = 4; }, "hit-result-invalid-presentation", 0},
      {"a surface above 1", [](HitResultFields& f) { f.surface = 2; }, "hit-result-invalid-presentation", 0},
      {"a NaN impact point", [](HitResultFields& f) { f.impact[2] = kNaN; }, "hit-result-invalid-presentation", 0},
      {"a NaN knock-back direction", [](HitResultFields& f) { f.knockback_direction[1] = kNaN; },
       "hit-result-invalid-presentation", 0},
      {"an impact point beyond the world", [](HitResultFields& f) { f.impact[1] = -1.5e8F; },
       "hit-result-invalid-presentation", 0},
      {"an infinite knock-back distance",
       [](HitResultFields& f) { f.knockback_distance = std::numeric_limits<float>::infinity(); },
       "hit-result-invalid-presentation", 0},
      {"a fatal knockdown without the fatal flag", [](HitResultFields& f) { f.reaction = 3; },
       "hit-result-nonfatal-knockdown-rejected", 0},
      {"a fatal knockdown on a remote target waits for the life state",
       [](HitResultFields& f) { f.reaction = 3; f.flags = 3; }, "hit-result-remote-fatal-life-state-pending", 1},
      {"a target nobody presents", [](HitResultFields& f) { f.target_id = 0; f.attacker_id = 0; },
       "hit-result-accepted-unrelated", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    remote_proxy();
    HitResultFields f;
    // Set before the change runs, so that the last case can overwrite the target with 0.
    f.target_id = kRemote;
    c.change(f);
    hit(f);
    EXPECT_EQ(mod->combat.combat_stage, c.stage) << c.what;
    // Received counts refused packets as well; accepted moves only once the checks are passed. The
    // difference between the two is the number of refused hits.
    EXPECT_EQ(mod->net.combat_results.hitResultsReceived, 1u) << c.what;
    EXPECT_EQ(mod->net.combat_results.hitResultsAccepted, c.accepted) << c.what;
    // remote() would dereference null if the context were gone, hence the lookup first.
    if (mod->find_player_context(kRemote) != nullptr) {
      EXPECT_EQ(remote().action_presentation.visualPending, 0) << c.what;
    }
    TearDown();
  }
  SetUp();
}

// The expected hit react row is style x 8, plus 4 for a heavy hit, plus the direction, with style
// 0 for fists, 1 for one-handed and 2 for two-handed. Weapon 4 heavy from direction 2 gives 16 + 4
// + 2 = 22. A knockback row is style x 4 plus the direction, so weapon 3 from direction 1 gives 4
// + 1 = 5, written here as 105.
TEST_F(CombatResultsTest, ARemoteReactionPicksItsRowAndDurationAndHoldsThePresentation) {
  struct Case {
    const char* what;
    std::uint8_t weapon, reaction, direction, heavy;
    std::uint32_t knockdown_ms;
    std::uint32_t row;  // hit react index, or 100 + knockback index
    std::uint32_t duration;
  };
  // The third case has the light reaction 0 with the heavy flag set and still lands in the heavy
  // half, at 8 + 4 + 1 = 13, so the flag alone is enough. The last two cases show the bounds on a
  // knockdown's length, 3800 to 6800 ms.
  const Case cases[] = {
      {"two-handed heavy from the left", 4, 1, 2, 1, 0, 22, 1633},
      {"fists light from behind", 0, 0, 1, 0, 0, 1, 1767},
      {"one-handed heavy from behind", 3, 0, 1, 1, 0, 13, 1633},
      {"a short knockdown is held to 3800 ms", 3, 2, 1, 0, 1000, 105, 3800},
      {"a long knockdown is cut to 6800 ms", 2, 2, 0, 0, 9000, 108, 6800},
  };
  for (const Case& c : cases) {
    SetUp();
    remote_proxy();
    // Weapon 0 means fists, and empty hands have nothing drawn.
    remote().equipment.equipmentInHand = c.weapon != 0 ? 1 : 0;
    remote().equipment.equipmentWeapon = c.weapon;
    remote().equipment.equipmentInCombat = 1;
    HitResultFields f;
    f.target_id = kRemote;
    f.reaction = c.reaction;
    f.direction = c.direction;
    f.reaction_flags = c.heavy;
    f.knockdown_ms = c.knockdown_ms;
    hit(f);
    const auto& ap = remote().action_presentation;
    EXPECT_EQ(mod->combat.combat_stage, "hit-result-remote-reaction-pending") << c.what;
    EXPECT_EQ(ap.actionType, 7) << c.what;
    EXPECT_EQ(ap.phase, 16) << c.what;
    EXPECT_EQ(ap.flags, 49) << c.what;
    EXPECT_EQ(ap.finished, 0) << c.what;
    // The applier only records the reaction. Pending set with active clear is the state from which
    // a later update starts the montage; marking it active here would make that update believe it
    // was already playing.
    EXPECT_EQ(ap.visualPending, 1) << c.what;
    EXPECT_EQ(ap.visualActive, 0) << c.what << ": the reaction must still start its montage";
    EXPECT_EQ(ap.durationMs, c.duration) << c.what;
    const auto& cache = mod->avatars.combat_assets;
    // Offsets of 100 and more point into the knockback table, which lets one number in the case
    // name either table.
    const AnimationAssetRef& want =
        c.row >= 100 ? cache.knockback_montages[c.row - 100] : cache.hit_react_montages[c.row];
    EXPECT_EQ(ap.montageId, want.path_id) << c.what;
    EXPECT_EQ(remote().remote_action.presentation_value, kAttacker) << c.what;
    // The hold outlasts the reaction by 500 ms. For the short knockdown that is 3800 + 500 = 4300
    // ms from now.
    EXPECT_EQ(remote().proxy_state.hit_reaction_hold_tick, now() + 500 + c.duration) << c.what;
    EXPECT_EQ(remote().hit_displacement.hitDisplacementActive, 1) << c.what;
    TearDown();
  }
  SetUp();
}

// The same packet is applied again and must leave the event id, the blood count and the hold as
// they were. With both ids cleared, the reaction restarts each time instead.
TEST_F(CombatResultsTest, ARepeatedHitPresentsNothingTwiceAndAHitWithoutIdsIsNotDeduplicated) {
  remote_proxy();
  // A montage object fills the blood slot. The test counts attempts and does not look at what is
  // shown.
  mod->avatars.melee_assets.blood_splash = host->make_montage(u"BloodSplashStandIn", 1.0F);
  HitResultFields f;
  f.target_id = kRemote;
  hit(f);
  ASSERT_EQ(remote().action_presentation.visualEventId, 1u);
  EXPECT_EQ(mod->net.combat_results.bloodFxAttempts, 1u);
  const std::uint64_t hold = remote().proxy_state.hit_reaction_hold_tick;
  // Moving the clock makes a wrongly repeated hit visible: it would push the hold 100 ms further
  // out, and the comparison below would fail.
  clock.advance_ms(100);
  hit(f);
  EXPECT_EQ(mod->combat.combat_stage, "hit-result-remote-duplicate");
  EXPECT_EQ(remote().action_presentation.visualEventId, 1u);
  EXPECT_EQ(mod->net.combat_results.bloodFxAttempts, 1u);
  EXPECT_EQ(remote().proxy_state.hit_reaction_hold_tick, hold);

  // Without a hit id the request id keys the effect; with both 0 nothing keys it.
  f.hit_id = 0;
  f.request_id = 0;
  // Two sends without any id give two restarts, so the event id goes from 1 to 3. The blood count
  // stays at 1, because an effect that has no key is not attempted at all.
  hit(f);
  hit(f);
  EXPECT_EQ(mod->net.combat_results.bloodFxAttempts, 1u);
  EXPECT_EQ(remote().action_presentation.visualEventId, 3u);
  EXPECT_EQ(remote().remote_hit.remoteHitReactionRestarts, 2u);
}

TEST_F(CombatResultsTest, TheLocalTargetBleedsBySeverityAtTheSpineWhenItIsNearTheActor) {
  struct Case {
    const char* what;
    float damage, max_health;
    bool far_socket;
    float severity, size;
  };
  // With a maximum of 0.005 the plain ratio would be 4000 and clamp to a severity of 1. The
  // expected 0.1 shows that such a maximum is not divided by at all.
  const Case cases[] = {
      {"a fifth of the health", 20, 100, false, 0.2F, 10.0F},
      {"a graze is at least 0.05 and the size at least 8", 1, 100, false, 0.05F, 8.0F},
      {"more than the health is 1", 500, 100, false, 1.0F, 22.0F},
      {"a tiny maximum gives the fixed severity", 20, 0.005F, false, 0.1F, 8.5F},
      {"a spine 300 units away is ignored", 20, 100, true, 0.2F, 10.0F},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.far_socket) {
      // The height has to be set before the pawn is spawned. The new pawn then replaces the
      // fixture's one in the mod as well, or the hit would still read the old pawn's spine.
      host->spine_height = 300;
      pawn = host->spawn(RC::Unreal::FVector(1000, 2000, 300));
      mod->core.local_pawn = pawn.pawn;
    }
    HitResultFields f;
    f.target_id = kLocal;
    f.damage = c.damage;
    f.max_health = c.max_health;
    hit(f);
    // Asserted rather than expected, since the next line indexes the first element.
    ASSERT_EQ(host->state->hits.size(), 1u) << c.what;
    const auto& h = host->state->hits[0];
    EXPECT_NEAR(h.severity, c.severity, 1e-5) << c.what;
    EXPECT_NEAR(h.size, c.size, 1e-5) << c.what;
    // The far spine is dropped for a point 25 above the actor, 300 + 25 = 325. The near one is
    // used as it is.
    EXPECT_NEAR(h.location.GetZ(), c.far_socket ? 325.0 : 360.0, 1e-3) << c.what;
    EXPECT_EQ(mod->net.combat_results.bloodNativeFxStarted, 1u) << c.what;
    TearDown();
  }
  SetUp();
}

// Three separate things hand the visual to the life state: no health left, the fatal flag, or a
// player already down. Each case sets one of them alone, so dropping any of the three conditions
// breaks its own case.
TEST_F(CombatResultsTest, TheLocalReactionPlaysWithoutRootMotionUnlessTheLifeOwnsIt) {
  struct Case {
    const char* what;
    float health_after;
    std::uint16_t flags;
    std::uint8_t life_state;
    bool single_node;
    const char* stage;
    const char* result;
  };
  const Case cases[] = {
      {"a hit the pawn survives", 80, 2, 0, false, "hit-result-local-montage-started", "montage-started"},
      {"a hit to 0 health", 0, 2, 0, false, "hit-result-local-life-visual-owned", "suppressed-for-life-state"},
      {"a fatal hit", 10, 3, 0, false, "hit-result-local-life-visual-owned", "suppressed-for-life-state"},
      {"a downed player", 80, 2, 1, false, "hit-result-local-life-visual-owned", "suppressed-for-life-state"},
      {"a single-node mesh", 80, 2, 0, true, "hit-result-local-single-node-refused", "local-single-node-refused"},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.single_node) {
      // Swaps the mesh's animation instance for one whose class is AnimSingleNodeInstance. Nothing
      // else differs from the first case, so the refusal comes from that class.
      UObject* single = RC::Unreal::StandIn::NewObject(
          Testing::ClassBuilder(u"/Script/Engine", u"AnimSingleNodeInstance", host->anim_instance).get(), pawn.mesh);
      *pawn.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = single;
    }
    // Written straight into the state and not sent as a life packet, so no other effect of going
    // down can blur the result.
    mod->avatars.local_life.life_state = c.life_state;
    HitResultFields f;
    f.attacker_id = kAttacker;
    f.target_id = kLocal;
    f.health_after = c.health_after;
    f.flags = c.flags;
    hit(f);
    EXPECT_EQ(mod->combat.combat_stage, c.stage) << c.what;
    EXPECT_EQ(mod->avatars.hit_visual_result, c.result) << c.what;
    // Compares the text; comparing the two char pointers would depend on whether equal literals
    // share storage.
    const bool played = std::string(c.result) == "montage-started";
    EXPECT_EQ(host->state->plays.size(), played ? 1u : 0u) << c.what;
    EXPECT_EQ(mod->combat.local_action.hitRootMotionOverrideActive, played ? 1 : 0) << c.what;
    if (played) {
      // 1 is the engine's IgnoreRootMotion. The slide moves the pawn, so root motion from the
      // montage would move it a second time.
      EXPECT_EQ(*pawn.anim_instance->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"RootMotionMode"), 1) << c.what;
      // The mode is due back 100 ms after the 1.6 s montage ends: 1600 + 100 = 1700.
      EXPECT_EQ(mod->combat.local_action.hit_root_motion_due_ms, now() + 1700) << c.what;
    }
    // The knock-back starts for every accepted local hit all the same.
    EXPECT_EQ(mod->avatars.local_hit_counters.localHitDisplacementStarts, 1u) << c.what;
    TearDown();
  }
  SetUp();
}

// The root motion mode is taken over around the attempt to play. When the play fails, the old mode
// has to come back at once, since no montage is left whose end would restore it.
TEST_F(CombatResultsTest, AReactionThatCannotPlayGivesTheRootMotionBack) {
  *pawn.anim_instance->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"RootMotionMode") = 3;
  // Makes the host turn down every montage play until it is cleared again below.
  host->state->refuse_plays = true;
  HitResultFields f;
  f.target_id = kLocal;
  hit(f);
  EXPECT_EQ(mod->combat.combat_stage, "hit-result-local-montage-failed");
  EXPECT_EQ(mod->avatars.hit_visual_result, "montage-play-failed");
  EXPECT_EQ(*pawn.anim_instance->GetValuePtrByPropertyNameInChain<std::uint8_t>(u"RootMotionMode"), 3);
  EXPECT_EQ(mod->combat.local_action.hitRootMotionOverrideActive, 0);
  // The next hit that plays takes the mode over again from what it was.
  host->state->refuse_plays = false;
  // A new id makes this a different hit from the refused one.
  f.hit_id = 101;
  hit(f);
  // The saved mode has to be the pawn's own 3. Had the failed attempt left its 1 behind, 1 would
  // be saved here and later restored as if it were the original.
  EXPECT_EQ(mod->combat.local_action.hit_root_motion_mode, 3);
}

// A knockdown montage loops until it is sent to its LoopEnd section. The update tries that jump
// when the release is due, and gives up with a blended stop when the jump keeps failing.
TEST_F(CombatResultsTest, ALocalKnockdownReleasesItsLoopOrStopsAfterTheFourthFailure) {
  struct Case {
    const char* what;
    bool has_section;
    const char* stage;
    std::size_t stops;
  };
  const Case cases[] = {{"the loop ends at its section", true, "local-knockback-loop-end", 0},
                        {"no section: three retries 50 ms apart, then a 0.3 s stop", false,
                         "local-knockback-loop-end-fallback-stop", 1}};
  for (const Case& c : cases) {
    SetUp();
    if (!c.has_section) {
      // Clears every row, so the test does not depend on which one the hit picks.
      for (auto& row : mod->avatars.combat_assets.knockback_montages) host->state->sections[row.object].clear();
    }
    HitResultFields f;
    f.target_id = kLocal;
    f.reaction = 2;
    f.knockdown_ms = 5000;
    hit(f);
    // A reference, so the checks below see what each update changed. It is taken inside the loop
    // because SetUp rebuilds the state for every case.
    const LocalKnockbackRelease& kb = mod->avatars.local_knockback;
    ASSERT_EQ(kb.pending, 1) << c.what;
    // A knockdown of 5000 ms is released 3200 ms in, which leaves 1800 ms of it for what follows
    // the loop.
    EXPECT_EQ(kb.release_time, now() + 3200) << c.what;
    // One millisecond early: the update must not even count an attempt.
    clock.advance_ms(3199);
    mod->update_local_knockback_loop_end();
    EXPECT_EQ(kb.attempts, 0) << c.what;
    // The first pass adds the missing millisecond and lands exactly on the release time. Without
    // the section the tries fall at 3200, 3250, 3300 and 3350 ms; with it the first try clears
    // pending and ends the loop.
    for (int i = 0; i < 4 && kb.pending != 0; ++i) {
      clock.advance_ms(i == 0 ? 1 : 50);
      mod->update_local_knockback_loop_end();
    }
    EXPECT_EQ(mod->combat.combat_stage, c.stage) << c.what;
    EXPECT_EQ(kb.pending, 0) << c.what;
    ASSERT_EQ(host->state->stops.size(), c.stops) << c.what;
    if (c.stops != 0) {
      EXPECT_FLOAT_EQ(host->state->stops[0].blend_out, 0.3F) << c.what;
      EXPECT_EQ(kb.knockbackSectionJumpFailures, 4u) << c.what;
      // The root motion stays overridden through the 300 ms blend and 50 ms more, counted from the
      // stop and no longer from the montage's planned end.
      EXPECT_EQ(mod->combat.local_action.hit_root_motion_due_ms, now() + 350) << c.what;
    }
    TearDown();
  }
  SetUp();
}

// Works on the two planning functions alone, with no pawn and no per-case SetUp. plan_knockback
// reads the packet into a distance, a duration and a base; knockback_target turns that plan and
// the victim's position into an end point.
TEST_F(CombatResultsTest, KnockbackPlansClampTheDistanceAndPickTheirBase) {
  struct Case {
    const char* what;
    std::uint8_t reaction;
    std::uint32_t hit_id;
    float distance;
    std::array<float, 2> direction;
    bool valid;
    double distance_out;
    std::uint32_t duration;
    bool from_victim;
  };
  // A direction of {0, 2} still slides 50 and not 100, so the direction is normalised and its
  // length does not scale the push. Bit 30 of the hit id chooses the victim as the base, but only
  // while bit 31 is clear.
  const Case cases[] = {
      {"a knockdown of 300 units slides 240", 2, 100, 300, {1, 0}, true, 240, 1533, false},
      {"a light hit", 0, 100, 50, {0, 2}, true, 50, 500, false},
      {"a heavy hit", 1, 100, 50, {0, 2}, true, 50, 610, false},
      {"a fatal knockdown", 3, 100, 50, {0, 2}, true, 50, 1940, false},
      {"0.4 units is no slide", 0, 100, 0.4F, {1, 0}, false, 0, 0, false},
      {"no direction is no slide", 0, 100, 50, {0, 0}, false, 0, 0, false},
      {"bit 30 alone pushes from the victim", 0, 0x40000005U, 50, {1, 0}, true, 50, 500, true},
      {"bit 31 as well pushes from the impact", 0, 0xC0000005U, 50, {1, 0}, true, 50, 500, false},
  };
  for (const Case& c : cases) {
    HitResultFields f;
    f.reaction = c.reaction;
    f.hit_id = c.hit_id;
    f.knockback_distance = c.distance;
    f.knockback_direction = c.direction;
    const KnockbackPlan plan = plan_knockback(build_hit_result(f));
    EXPECT_EQ(plan.valid, c.valid) << c.what;
    // An invalid plan carries no slide, so its other fields are not looked at.
    if (!c.valid) continue;
    EXPECT_DOUBLE_EQ(plan.distance, c.distance_out) << c.what;
    EXPECT_EQ(plan.duration_ms, c.duration) << c.what;
    EXPECT_EQ(plan.from_victim, c.from_victim) << c.what;
    // The victim stands 10 units past the impact along the push.
    const double ux = c.direction[0] != 0 ? 1 : 0, uy = 1 - ux;
    // The 10 units tell the two bases apart. A 50 unit push from the impact ends 50 past it,
    // moving the victim 40; from the victim it ends 60 past the impact.
    const std::array<double, 3> start{f.impact[0] + 10 * ux, f.impact[1] + 10 * uy, 50};
    const auto end = knockback_target(plan, start);
    const double base_x = c.from_victim ? start[0] : f.impact[0], base_y = c.from_victim ? start[1] : f.impact[1];
    EXPECT_NEAR(end[0], base_x + c.distance_out * ux, 1e-6) << c.what;
    EXPECT_NEAR(end[1], base_y + c.distance_out * uy, 1e-6) << c.what;
    // The push is flat, and the height stays the victim's own.
    EXPECT_DOUBLE_EQ(end[2], 50) << c.what;
  }
  // An impact far from the victim aims the push and no more: 100 units towards
  // where the push from the impact would have ended.
  HitResultFields f;
  // From the impact, the push would end at (3000, 4000), which is 5000 units from the victim at
  // the origin. Cut to 100 units along that line it gives 100 x 0.6 = 60 and 100 x 0.8 = 80.
  f.impact = {3000, 4100, 0};
  f.knockback_direction = {0, -1};
  f.knockback_distance = 100;
  const auto end = knockback_target(plan_knockback(build_hit_result(f)), {0, 0, 50});
  EXPECT_NEAR(end[0], 60, 1e-6);
  EXPECT_NEAR(end[1], 80, 1e-6);
  EXPECT_DOUBLE_EQ(end[2], 50);
}

// Follows one slide through the middle, the end and a repeat of its hit. Nothing moves by itself:
// each update places the pawn according to the clock.
TEST_F(CombatResultsTest, TheLocalSlideEasesOutAndHoldsThePawnUntilItEnds) {
  HitResultFields f;
  f.target_id = kLocal;
  f.reaction = 2;
  f.knockdown_ms = 4000;
  f.hit_id = 0x40000001U;  // from where the pawn stands
  f.knockback_distance = 300;
  hit(f);
  // A reference to the live record, so the check for active = 0 further down sees the end of the
  // slide.
  const HitDisplacement& d = mod->avatars.local_hit_displacement;
  ASSERT_EQ(d.active, 1);
  EXPECT_EQ(d.duration, 1533u);
  // The deadline lies 750 ms after the planned end, 1533 + 750 = 2283.
  EXPECT_EQ(d.deadline, d.start + 2283);
  // Knockdowns hold the pawn for their reaction's length when that is longer.
  EXPECT_EQ(mod->net.freeze.combatControlLockedUntilMs, d.start + 4000);
  clock.advance_ms(1533 / 2);
  mod->update_local_hit_displacement();
  // The slide follows 1 - (1 - t)^3. At 766 of 1533 ms, t is just under a half and about 87% of
  // the 240 units are covered, putting the pawn near x = 1210.
  EXPECT_NEAR(pawn.pawn->K2_GetActorLocation().GetX(), 1000 + 240 * (1 - std::pow(1 - 766.0 / 1533.0, 3)), 0.01);
  // The hold anchors the pawn where the slide has put it.
  EXPECT_TRUE(mod->net.freeze.anchor_valid);
  // An anchor still at the starting x of 1000 would lie some 210 units behind the pawn, and the
  // hold would work against the slide.
  EXPECT_NEAR(mod->net.freeze.anchor_x, pawn.pawn->K2_GetActorLocation().GetX(), 0.01);
  // Now 1766 ms in, past the duration but short of the deadline, so the slide ends by being
  // finished and not by timing out.
  clock.advance_ms(1000);
  mod->update_local_hit_displacement();
  EXPECT_EQ(d.active, 0);
  // Records the distance really covered, which is the clamped 240 and not the 300 in the packet.
  EXPECT_NEAR(mod->avatars.local_hit_counters.hitKnockbackDistance, 240, 0.01);
  EXPECT_EQ(mod->combat.combat_stage, "hit-displacement-local-complete");
  // A second hit from the same attacker with the same id starts no new slide.
  hit(f);
  EXPECT_EQ(mod->avatars.local_hit_counters.localHitDisplacementStarts, 1u);
}

// No local hit has been stored yet: a first hit that names neither its attacker
// nor a hit id differs from it all the same and knocks the pawn back.
TEST_F(CombatResultsTest, TheFirstLocalHitKnocksBackThoughItNamesNoAttackerOrHit) {
  // Zero ids look just like an empty record of the last hit. Comparing ids alone would take this
  // first hit for a repeat, so whether a hit has been stored has to be known separately.
  HitResultFields f;
  f.attacker_id = 0;
  f.target_id = kLocal;
  f.hit_id = 0;
  f.request_id = 0;
  hit(f);
  EXPECT_EQ(mod->avatars.local_hit_counters.localHitDisplacementStarts, 1u);
  EXPECT_EQ(mod->avatars.local_hit_displacement.active, 1);
  // Once a hit is stored, zero ids compare equal like any others and the repeat is dropped. The
  // remote reaction differs here: there a hit without ids restarts every time.
  hit(f);
  EXPECT_EQ(mod->avatars.local_hit_counters.localHitDisplacementStarts, 1u) << "the same hit again";
}

// The hold is the slide plus 40 ms: 500 + 40 for a light hit, 610 + 40 for a heavy one, 1533 + 40
// for a knockdown. Only a knockdown's own length can extend it, so the 5000 ms sent with the light
// hit count for nothing.
TEST_F(CombatResultsTest, TheLocalHoldLastsTheSlideAndAKnockdownsLongerReaction) {
  struct Case {
    std::uint8_t reaction;
    std::uint32_t reaction_ms;
    std::uint64_t hold;
  };
  // The longest knockdown bounds the hold however long the packet says it lasts.
  const Case cases[] = {{0, 5000, 540},         {1, 0, 650},           {2, 1000, 1573},
                        {2, 5000, 5000},        {2, 9000, 6800},       {2, 0xFFFFFFFFU, 6800}};
  for (const Case& c : cases) {
    SetUp();
    HitResultFields f;
    f.target_id = kLocal;
    f.reaction = c.reaction;
    f.knockdown_ms = c.reaction_ms;
    hit(f);
    // The cast prints the reaction as a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(mod->net.freeze.combatControlLockedUntilMs, now() + c.hold) << int(c.reaction) << " " << c.reaction_ms;
    TearDown();
  }
  SetUp();
}

// All steps run on one mod, as each depends on the state the one before left. Mode 1 is the
// defeat, 3 the standing up and 0 no life visual.
TEST_F(CombatResultsTest, LocalLifeStatesDriveTheDefeatVisual) {
  struct Step {
    std::uint32_t revision;
    std::uint8_t state;
    std::uint8_t mode;
    bool dirty;
    const char* stage;
  };
  // Down after down keeps the entry; the same or an older revision is ignored.
  const Step steps[] = {{2, 1, 1, true, "local-defeated-entry-pending"},
                        {3, 2, 1, true, "local-defeated-loop-owned"},
                        {3, 0, 1, true, "local-defeated-loop-owned"},
                        {4, 0, 3, true, "local-defeated-standup-pending"},
                        {5, 0, 0, false, "local-life-alive"}};
  for (const Step& s : steps) {
    LifeStateFields f;
    f.player_id = kLocal;
    f.revision = s.revision;
    f.state = s.state;
    f.health = s.state == 0 ? 100 : 0;
    f.flags = s.state != 0 ? 1 : 0;
    life(f);
    EXPECT_EQ(mod->avatars.local_life.mode, s.mode) << s.revision;
    EXPECT_EQ(mod->avatars.local_life.dirty, s.dirty) << s.revision;
    EXPECT_EQ(mod->avatars.life_visual_stage, s.stage) << s.revision;
  }
  EXPECT_FALSE(mod->net.freeze.lifeMovementLocked);
  // Slot 20 of the progression holds health, so the last life state's 100 has reached the stored
  // stats.
  EXPECT_EQ(mod->items.progression.stored[20], 100.0F);
}

// Downed and dead share visual mode 1 and differ in their stage. Each invalid packet spoils one
// field and has to leave both the life record and the running knockdown alone.
TEST_F(CombatResultsTest, RemoteLifeStatesAndInvalidOnesLeaveTheirMarks) {
  struct Case {
    const char* what;
    LifeStateFields f;
    const char* stage;  // null: nothing applied
  };
  // Takes the four fields the cases vary and fixes the player, which keeps each case on one line.
  auto make = [](std::uint32_t revision, std::uint8_t state, std::uint8_t flags, float health) {
    LifeStateFields f;
    f.player_id = kRemote;
    f.revision = revision;
    f.state = state;
    f.flags = flags;
    f.health = health;
    return f;
  };
  const Case cases[] = {{"downed", make(1, 1, 0, 0), "remote-life-downed-pending"},
                        {"dead", make(1, 2, 0, 0), "remote-life-dead-pending"},
                        {"revision 0", make(0, 1, 0, 0), nullptr},
                        {"state 3", make(1, 3, 0, 0), nullptr},
                        {"flags 8", make(1, 1, 8, 0), nullptr},
                        {"a NaN health", make(1, 1, 0, kNaN), nullptr}};
  for (const Case& c : cases) {
    SetUp();
    // A transient knockdown is under way; an applied life state ends it.
    ASSERT_TRUE(mod->select_player_context(kRemote, true));
    auto& kd = mod->current_player_context().knockdown;
    // All four fields get values other than 0, so a reset that forgets one of them shows.
    kd.transientKnockdown = 1;
    kd.transientKnockdownPhase = 3;
    kd.transientKnockdownDirection = 2;
    kd.transientKnockdownEventKey = 77;
    mod->clear_player_context_selection();
    life(c.f);
    PlayerContext* ctx = mod->find_player_context(kRemote);
    ASSERT_NE(ctx, nullptr) << c.what;
    const auto& k = ctx->knockdown;
    // Cleared and kept are not opposites. A half-finished reset makes both false, and so fails
    // whichever one the case expects.
    const bool cleared = k.transientKnockdown == 0 && k.transientKnockdownPhase == 0 &&
                         k.transientKnockdownDirection == 0 && k.transientKnockdownEventKey == 0;
    const bool kept = k.transientKnockdown == 1 && k.transientKnockdownPhase == 3 &&
                      k.transientKnockdownDirection == 2 && k.transientKnockdownEventKey == 77;
    if (c.stage == nullptr) {
      // A fresh context stands at revision 0, so a packet with revision 0 has nothing newer to
      // tell and is refused like a malformed one.
      EXPECT_EQ(ctx->life.lifeStateRevision, 0u) << c.what;
      EXPECT_TRUE(kept) << c.what;
    } else {
      EXPECT_EQ(mod->combat.combat_stage, c.stage) << c.what;
      EXPECT_EQ(ctx->life.lifeVisualMode, 1) << c.what;
      EXPECT_EQ(ctx->life.lifeVisualDirty, 1) << c.what;
      EXPECT_TRUE(cleared) << c.what;
    }
    TearDown();
  }
  SetUp();
}

// The test makes no context itself; the first life state has to leave one behind. The steps share
// one mod, since each revision is judged against the last one applied.
TEST_F(CombatResultsTest, RemoteLifeStatesStandTheProxyUpOnlyOnANewerRevision) {
  struct Step {
    std::uint32_t revision;
    std::uint8_t state;
    std::uint8_t shown_state;
    std::uint8_t mode;
  };
  // An "alive" of the same or an older revision than the "downed" must not stand the proxy up.
  const Step steps[] = {{2, 1, 1, 1}, {2, 0, 1, 1}, {1, 0, 1, 1}, {3, 0, 0, 3}};
  // Down at revision 2 holds against "alive" at 2 and at 1, the late or reordered packets.
  // Revision 3 is newer and switches to mode 3, standing up.
  for (const Step& s : steps) {
    LifeStateFields f;
    f.player_id = kRemote;
    f.revision = s.revision;
    f.state = s.state;
    f.health = s.state == 0 ? 100 : 0;
    life(f);
    PlayerContext* ctx = mod->find_player_context(kRemote);
    ASSERT_NE(ctx, nullptr) << s.revision;
    EXPECT_EQ(ctx->life.lifeState, s.shown_state) << s.revision << " " << int(s.state);
    EXPECT_EQ(ctx->life.lifeVisualMode, s.mode) << s.revision << " " << int(s.state);
  }
}

// The call returns true when the pawn already shows the pair and false when it was queued or could
// not be handled. Slots 20 and 21 hold health and maximum health and are queued together.
TEST_F(CombatResultsTest, AuthoritativeHealthIsConfirmedWithinAHundredthElseQueued) {
  struct Case {
    float shown;
    bool confirmed;
    const char* stage;
  };
  // 50.005 is 0.005 off the 50 asked for and passes as equal; 40 does not, and the correction is
  // queued and counted.
  const Case cases[] = {{50.005F, true, "authoritative-health-pair-confirmed"},
                        {40.0F, false, "authoritative-health-pair-queued"}};
  for (const Case& c : cases) {
    SetUp();
    host->set_health(pawn, c.shown, 100);
    EXPECT_EQ(mod->apply_authoritative_health(50, 100), c.confirmed);
    EXPECT_EQ(mod->combat.combat_stage, c.stage);
    // Shifting by 20 brings the bits of the two slots to the bottom, so 3 means both are waiting
    // and 0 neither.
    EXPECT_EQ((mod->items.progression.pending_mask >> 20) & 3U, c.confirmed ? 0U : 3U);
    EXPECT_EQ(mod->net.combat_results.authoritativeHealthCorrections, c.confirmed ? 0u : 1u);
    TearDown();
  }
  // A pair queued earlier and then overtaken by what the pawn shows keeps its
  // mark, but the target it will write is the pair just confirmed.
  SetUp();
  host->set_health(pawn, 100, 100);
  // Queues 80 while the pawn shows 100. The pawn then reaches 50 before the queued write is done.
  EXPECT_FALSE(mod->apply_authoritative_health(80, 100));
  host->set_health(pawn, 50, 100);
  EXPECT_TRUE(mod->apply_authoritative_health(50, 100));
  EXPECT_EQ((mod->items.progression.pending_mask >> 20) & 3U, 3U);
  // If the target were still 80, the write that is waiting would undo the health just confirmed.
  EXPECT_EQ(mod->items.progression.pending[20], 50.0F);
  EXPECT_EQ(mod->items.progression.pending[21], 100.0F);
  TearDown();
  SetUp();
  // Without a pawn there is nothing to compare with, so the pair is not confirmed.
  mod->core.local_pawn = nullptr;
  EXPECT_FALSE(mod->apply_authoritative_health(50, 100));
  EXPECT_EQ(mod->combat.combat_stage, "authoritative-health-pawn-unavailable");
  EXPECT_FALSE(mod->apply_authoritative_health(kNaN, 100));
}

// One intent stays pending through all the replies. Each wrong reply must leave it waiting, or the
// right one at the end would find nothing to answer.
TEST_F(CombatResultsTest, AConsumableResultAnswersOnlyItsOwnPendingIntent) {
  // Reports every packet as sent. Together with the connected flag it lets the intent go out and
  // become pending.
  mod->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
  mod->net.connected = true;
  ASSERT_TRUE(mod->send_consumable_intent(300, 1, 50, 60, 100));
  // The reply has to carry this number. It goes into the wrong replies too, so that each is turned
  // down for its one changed field and not for its sequence.
  const std::uint32_t sequence = mod->items.consumable_intents.sequence;
  ASSERT_TRUE(mod->items.consumable_intents.pending);
  struct Case {
    const char* what;
    void (*change)(Testing::ConsumableResultFields&);
  };
  const Case ignored[] = {
      {"another item", [](Testing::ConsumableResultFields& f) { f.item_id = 301; }},
      {"another visual", [](Testing::ConsumableResultFields& f) { f.visual = 2; }},
      {"another player", [](Testing::ConsumableResultFields& f) { f.player_id = 9; }},
      {"a negative max mana", [](Testing::ConsumableResultFields& f) { f.max_mana = -1; }},
      {"a NaN health", [](Testing::ConsumableResultFields& f) { f.health = kNaN; }},
  };
  for (const Case& c : ignored) {
    Testing::ConsumableResultFields f;
    f.sequence = sequence;
    c.change(f);
    mod->apply_routed_packet(ServerRoute::ConsumableResult, build_consumable_result(f), 0);
    EXPECT_TRUE(mod->items.consumable_intents.pending) << c.what;
  }
  Testing::ConsumableResultFields f;
  f.sequence = sequence;
  mod->apply_routed_packet(ServerRoute::ConsumableResult, build_consumable_result(f), 0);
  // The default fields match the intent sent above, so this reply settles it, and its health of 90
  // and mana of 40 are stored in slots 20 and 35.
  EXPECT_FALSE(mod->items.consumable_intents.pending);
  EXPECT_EQ(mod->items.consumable_intents.accepted, 1u);
  EXPECT_EQ(mod->combat.magic_stage, "consumable-accepted");
  EXPECT_EQ(mod->items.progression.stored[20], 90.0F);
  EXPECT_EQ(mod->items.progression.stored[35], 40.0F);
  // The mask has 64 bits, and shifting a 32-bit 1 by 35 would be undefined, hence the wide
  // constant.
  EXPECT_NE(mod->items.progression.pending_mask & (std::uint64_t{1} << 35), 0u);
}

// A state sync is filed under the player it names: the local one in the shared combat results, a
// remote one in that player's context. Mana reaches the local stats only from the local sync.
TEST_F(CombatResultsTest, StateSyncsAreStoredAndLocalManaTakenWhenNoConsumableWaits) {
  Testing::StateSyncFields f;
  f.player_id = kLocal;
  f.catalog_hash = 1;
  mod->apply_routed_packet(ServerRoute::StateSync, build_state_sync(f), 0);
  // The id at offset 7 is still 0, so a sync with the wrong catalog hash is dropped whole and not
  // stored in part.
  EXPECT_EQ(mod->net.combat_results.local_state_sync.u32(7), 0u);
  f.catalog_hash = 0x674149A3;
  mod->apply_routed_packet(ServerRoute::StateSync, build_state_sync(f), 0);
  EXPECT_EQ(mod->net.combat_results.local_state_sync.u32(7), kLocal);
  EXPECT_EQ(mod->items.progression.stored[35], 30.0F);
  EXPECT_EQ(mod->combat.magic_stage, "mana-correction-magic-state-sync");

  ASSERT_TRUE(mod->select_player_context(kRemote, true));
  // A mana of 5 for the other player must not leak: slot 35 still holds the 30 of the local sync
  // at the end.
  f.player_id = kRemote;
  f.mana = 5;
  mod->apply_routed_packet(ServerRoute::StateSync, build_state_sync(f), 0);
  EXPECT_EQ(remote().spell_state.stateSync.u32(7), kRemote);
  EXPECT_EQ(mod->items.progression.stored[35], 30.0F);
}

// The reset drops the vitals but not the fact that the player was down. The welcome needs that to
// start the standing up, as a fresh session has sent no life state yet.
TEST_F(CombatResultsTest, TheSessionResetForgetsTheVitalsAndAReconnectStandsTheDownedPlayerUp) {
  LifeStateFields f;
  f.player_id = kLocal;
  f.state = 1;
  life(f);
  ASSERT_TRUE(mod->items.vitals.health_authoritative);
  mod->reset_session();
  EXPECT_FALSE(mod->items.vitals.health_authoritative);
  EXPECT_EQ(mod->items.progression.stored_mask & kVitalStatMask, 0u);
  // Writes the new player id and the rune catalog hash into the local state sync at offsets 7 and
  // 55, so the record names the player before any sync has come in.
  mod->welcome_combat_results(42);
  EXPECT_EQ(mod->net.combat_results.local_state_sync.u32(7), 42u);
  EXPECT_EQ(mod->net.combat_results.local_state_sync.u32(55), kRuneCatalogHash);
  EXPECT_EQ(mod->avatars.local_life.mode, 3);
  EXPECT_TRUE(mod->avatars.local_life.dirty);
  EXPECT_EQ(mod->avatars.life_visual_stage, "local-defeated-standup-after-reconnect");
  // The first welcome has already brought the player back to life, so a second one finds nobody
  // down and reports the plain alive stage.
  mod->welcome_combat_results(42);
  EXPECT_EQ(mod->avatars.life_visual_stage, "local-life-alive");
}

// A hit reaction uses the same action record as draws and sheaths. If it passed for one of them,
// the sheath that follows would be taken as already handled and its transition would not start.
TEST_F(CombatResultsTest, AHitReactionLeavesTheDrawAndSheathToTheEquipmentAuthority) {
  // The remote record of a hit is no server draw or sheath: a sheath that the
  // equipment state shows while the player reacts still starts its transition.
  remote_proxy();
  const std::uint32_t sword = catalog_id_of_text("1h_axe_02");
  // Builds the equipment packet field by field. The sequence has to rise from call to call, and
  // the flags go from 6 to 4, so bit 1 is what changes between in hand and sheathed.
  auto equipment = [&](std::uint32_t sequence, std::uint8_t flags) {
    auto p = Testing::packet_with_header(9, 36);
    Testing::put_field(p, 7, kRemote);
    Testing::put_field(p, 11, sequence);
    p[23] = p[24] = 3;
    p[26] = flags;
    Testing::put_field(p, 28, sword);
    Testing::put_field(p, 32, 10.0F);
    mod->apply_routed_packet(ServerRoute::EquipmentState, p, 0);
  };
  // Passing false selects the context without creating one; remote_proxy() has made it already.
  ASSERT_TRUE(mod->select_player_context(kRemote, false));
  equipment(1, 6);  // in hand
  mod->clear_player_context_selection();
  HitResultFields f;
  f.target_id = kRemote;
  hit(f);
  ASSERT_EQ(remote().action_presentation.actionType, 7);
  EXPECT_EQ(remote().action_presentation.flags, 48);
  ASSERT_TRUE(mod->select_player_context(kRemote, false));
  equipment(2, 4);  // sheathed
  EXPECT_TRUE(remote().remote_items.transition.active);
  // Active with draw false is a sheath. Checking active alone would accept a draw as well.
  EXPECT_FALSE(remote().remote_items.transition.draw);
  mod->clear_player_context_selection();
}

// A ranged hit wraps the bytes of an ordinary hit result. Handing it on has to count, bleed and
// push just as a hit that came by its own route.
TEST_F(CombatResultsTest, APlayerImpactsBridgedHitGoesThroughTheHitApplier) {
  // The ranged side's hit for the local player: bit 30 of its id, 48 units back.
  RangedHitResultPacket bridged;
  const auto bytes = build_hit_result([] {
    HitResultFields f;
    f.attacker_id = kAttacker;
    f.target_id = kLocal;
    f.hit_id = 0x40000009U;
    f.flags = 2;
    f.knockback_distance = 48;
    return f;
  }());
  // The whole hit result is copied to the front of the ranged packet's buffer, which has to be at
  // least that large.
  std::memcpy(bridged.bytes.data(), bytes.data(), bytes.size());
  mod->hand_on_ranged_hit(bridged);
  EXPECT_EQ(mod->net.combat_results.hitResultsAccepted, 1u);
  EXPECT_EQ(host->state->hits.size(), 1u);
  EXPECT_EQ(mod->avatars.local_hit_displacement.event_id, 0x40000009U);
  // With bit 30 set the push starts from the pawn at x = 1000, so 48 units end at 1048 wherever
  // the impact was.
  EXPECT_NEAR(mod->avatars.local_hit_displacement.target_position[0], 1048, 1e-3);
}

// With the context table full, a bridged hit on a player who cannot have a
// context bleeds on nobody: not on the fallback peer's proxy of the default context.
TEST_F(CombatResultsTest, AHitOnAPlayerTheFullTableRefusesShowsOnNoOtherProxy) {
  mod->clear_player_context_selection();
  const RC::Unreal::FVector at(500, 500, 300);
  // With the selection cleared, the current context is the default one. Giving it a proxy sets the
  // trap: a hit that falls back to the default context would find something to bleed on.
  mod->current_player_context().proxy.remoteProxy = game->world->SpawnActor(game->character_class, &at, nullptr);
  // The condition does the work: it creates contexts until the table refuses one. The ids start at
  // 100, far below the target's, so the target is not among them.
  for (std::uint32_t id = 100; mod->select_player_context(id, true); ++id) {
  }
  mod->clear_player_context_selection();
  RangedHitResultPacket bridged;
  const auto bytes = build_hit_result([] {
    HitResultFields f;
    // No attacker either, so nobody the hit names has a context and it must end as unrelated.
    f.attacker_id = 0;
    f.target_id = 0x7FFFFFF0U;
    f.flags = 2;
    return f;
  }());
  std::memcpy(bridged.bytes.data(), bytes.data(), bytes.size());
  mod->hand_on_ranged_hit(bridged);
  EXPECT_EQ(mod->net.combat_results.hitResultsAccepted, 1u);
  EXPECT_EQ(mod->net.combat_results.bloodFxAttempts, 0u);
  EXPECT_EQ(mod->combat.combat_stage, "hit-result-accepted-unrelated");
}

// Weapon kinds 1 to 6 are melee, odd ones one-handed and even ones two-handed; 7, the bow, is past
// the range. The attacker's weapon chooses the sound, and the target's mesh is where it plays.
TEST_F(CombatResultsTest, ARemoteAttackersImpactSoundPlaysOnceOnTheStruckMesh) {
  struct Case {
    const char* what;
    bool remote_target;
    std::uint8_t weapon, in_hand;
    bool event_missing;
    int sound;  // index into the one-hand (weapon odd) or two-hand set's impact slot; -1 none
    const char16_t* status;
    std::uint32_t failures;
  };
  const Case cases[] = {
      {"a one-handed axe strikes this player", false, 3, 1, false, 1, u"impact-sound", 0},
      {"a two-handed axe strikes another player", true, 4, 1, false, 2, u"impact-sound", 0},
      {"a one-handed sword, the first melee kind, is heard", false, 1, 1, false, 1, u"impact-sound", 0},
      {"a two-handed mace, the last melee kind, is heard", false, 6, 1, false, 2, u"impact-sound", 0},
      {"a sheathed weapon strikes nothing audible", false, 3, 0, false, -1, u"", 0},
      {"a bow's hit is no melee impact", false, 7, 1, false, -1, u"", 0},
      {"a missing impact event is counted", false, 5, 1, true, -1, u"impact-sound-unavailable", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    // Has to come after SetUp, because it is added to the game that SetUp has just built.
    const auto sounds = Testing::RemotePresentationHost::add(*game);
    auto& m = mod->avatars.melee_assets;
    // Slot 3 is the impact sound in both sets. The missing-event case uses weapon 5, an odd kind,
    // so the empty one-hand slot is the one it reaches for.
    m.one_hand_sounds[3] = c.event_missing ? nullptr : Testing::ProxyHost::add_asset(sounds->fmod_event, u"/Game/Test/I1.I1");
    m.two_hand_sounds[3] = Testing::ProxyHost::add_asset(sounds->fmod_event, u"/Game/Test/I2.I2");
    RC::Unreal::AActor* proxy = c.remote_target ? remote_proxy() : nullptr;
    ASSERT_TRUE(mod->select_player_context(kAttacker, true));
    // Kept as a reference past the cleared selection, so the counters can be read after the hits.
    PlayerContext& attacker = mod->current_player_context();
    attacker.equipment.equipmentWeapon = c.weapon;
    attacker.equipment.equipmentInHand = c.in_hand;
    mod->clear_player_context_selection();
    HitResultFields f;
    f.target_id = c.remote_target ? kRemote : kLocal;
    hit(f);
    hit(f);  // the same hit again is heard once
    ASSERT_EQ(sounds->sounds.size(), c.sound < 0 ? 0u : 1u) << c.what;
    if (c.sound >= 0) {
      EXPECT_EQ(sounds->sounds[0].event, c.sound == 1 ? m.one_hand_sounds[3] : m.two_hand_sounds[3]) << c.what;
      UObject* struck = c.remote_target ? *proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh") : pawn.mesh;
      EXPECT_EQ(sounds->sounds[0].component, struck) << c.what;
    }
    EXPECT_EQ(attacker.weapon_visuals.weaponSoundsPlayed, c.sound < 0 ? 0u : 1u) << c.what;
    // Still 1 after two sends of the same hit: the repeat is dropped before the sound is looked up
    // again.
    EXPECT_EQ(attacker.weapon_visuals.weaponSoundFailures, c.failures) << c.what;
    EXPECT_EQ(attacker.melee_preload.equipment_presentation_status, c.status) << c.what;
    TearDown();
  }
  SetUp();
}

// Two later steps act on the shared action record, the cancel for hand actions that no longer fit
// and the upper-body layer. Both have to recognise action 7 as a reaction and pass over it.
TEST_F(CombatResultsTest, ARemoteReactionOutlastsTheHandDomainCancelAndTheLayeredFeed) {
  // The reaction takes the shared action record from a draw the hand no longer
  // shows; the hand cancel and the upper-body layer leave a reaction alone,
  // whatever the hand holds.
  struct Case {
    const char* what;
    std::uint8_t weapon, in_hand;
    bool spell_ready;
  };
  const Case cases[] = {
      {"fists while a sword draw was playing", 3, 0, false},
      {"a rune readied over an axe in hand", 3, 1, true},
      {"a two-handed sword in hand", 4, 1, false},
  };
  for (const Case& c : cases) {
    SetUp();
    RC::Unreal::AActor* proxy = remote_proxy();
    UObject* mesh = *proxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh");
    PlayerContext& r = remote();
    r.equipment.equipmentWeapon = c.weapon;
    r.equipment.equipmentInHand = c.in_hand;
    if (c.spell_ready) {
      auto& presence = r.spell_presentation.equipmentPresence;
      presence.put_u32(7, kRemote);
      presence.put_u16(23, 1);
      presence.put_u8(27, 2);
    }
    auto& ap = r.action_presentation;
    // Without a leftover draw there would be nothing to take over, and remains such as its weapon
    // kind could not mislead the cancel.
    ap.actionType = 1;  // a draw of the one-handed weapon, bound and playing
    ap.phase = 1;
    ap.weaponKind = 3;
    ap.visualActive = 1;
    HitResultFields f;
    f.target_id = kRemote;
    hit(f);
    ASSERT_EQ(ap.actionType, 7) << c.what;
    // Remembered so that a reaction quietly restarted or given another montage is caught, and not
    // just one that was cancelled.
    const std::uint32_t event = ap.visualEventId, montage = ap.montageId;
    // Both calls below work on the selected player, so the selection has to stay until the second
    // has returned.
    ASSERT_TRUE(mod->select_player_context(kRemote, false));
    mod->cancel_mismatched_remote_hand_actions();
    // False means the layer did not take the action up, so the reaction stays pending for the
    // montage that is still to start.
    EXPECT_FALSE(mod->feed_remote_layered_upper_body(mesh, 0.0, 0, now(), 50)) << c.what;
    mod->clear_player_context_selection();
    EXPECT_EQ(ap.actionType, 7) << c.what;
    EXPECT_EQ(ap.phase, 16) << c.what;
    EXPECT_EQ(ap.visualPending, 1) << c.what;
    EXPECT_EQ(ap.finished, 0) << c.what;
    EXPECT_EQ(ap.visualEventId, event) << c.what;
    EXPECT_EQ(ap.montageId, montage) << c.what;
    EXPECT_EQ(r.melee_overlay.meleeDomainActionCancels, 0u) << c.what;
    EXPECT_EQ(mod->combat.combat_stage, "hit-result-remote-reaction-pending") << c.what;
    TearDown();
  }
  SetUp();
}

}  // namespace
}  // namespace Brask
