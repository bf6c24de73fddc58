// The animation loader's durations and classes, the melee tables, and the
// staged preloader: a full pass, the health check's repair and the stop after
// four incomplete passes.
#include "native/avatars/melee_assets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/engine_test_fixture.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/test_temp_folder.h"
#include "testing/host/host_builder.h"
#include "testing/host/mod_core/mod_core_host.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;

// Fixture with a fake clock, a canned game and a mod that exists only after make_mod(), so a test
// can first put its assets in place. The preloader reads the time from the clock, so nothing here
// waits in real time.
class MeleeAssetsTest : public Testing::EngineTest {
 protected:
  // The overlay class cache is reached through a free function and outlives a single test, so it
  // is emptied before the new game stands. The fake clock goes in before anything can read the
  // time.
  void SetUp() override {
    EngineTest::SetUp();
    Platform::set_clock_source(clock);
    clock.advance_ms(100000);
    melee_overlay_class_cache() = {};
    game.emplace();
  }
  // The mod goes first, while the engine and the fake clock it uses are still there. The cache is
  // then emptied so that no class of this engine reaches the next test, and the clock source is
  // reset because the clock dies with the fixture.
  void TearDown() override {
    mod.reset();
    melee_overlay_class_cache() = {};
    Platform::reset_clock_source();
    EngineTest::TearDown();
  }
  // Builds the mod with the temporary folder as its runtime directory, which is where the trace
  // log read by a test ends up, and selects player 5. The selection matters because
  // preload_remote_melee_assets() takes no player and works on the current one.
  void make_mod() {
    SubObjectFactories f;
    f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
    mod = std::make_unique<KvoNativeMod>(std::move(f));
    const std::string dir = folder.path.string();
    mod->core.options.runtime_directory = RC::StringType(dir.begin(), dir.end());
    ASSERT_TRUE(mod->select_player_context(5, true));
  }
  // Steps the preloader once per 90 ms until the pass ends or `limit` calls.
  int run_pass(int limit = 60) {
    // The pass counter is watched rather than the complete flag, because an incomplete pass ends
    // too. The result is the number of calls made, or -1 when the limit is reached with no pass
    // ended. The context is held by reference, so each call's progress shows here.
    const PlayerContext& c = mod->current_player_context();
    const std::uint32_t passes = c.weapon_visuals.weaponPreloadPasses;
    for (int i = 1; i <= limit; ++i) {
      mod->preload_remote_melee_assets();
      // Returns before the clock moves, so no time has passed since the pass's last stage.
      if (c.weapon_visuals.weaponPreloadPasses != passes) return i;
      clock.advance_ms(90);
    }
    return -1;
  }
  Platform::FakeClock clock;
  Platform::TempFolder folder;
  std::optional<Testing::CannedGame> game;
  std::unique_ptr<KvoNativeMod> mod;
};

// Four lengths for the four outcomes: 0.04 s is under the 0.05 s threshold and gives the default
// 777, 25 s is cut to 10000 ms, 0.06 s would be 60 ms and is raised to 100, and 1.5 s converts
// plainly to 1500.
TEST_F(MeleeAssetsTest, DurationsComeFromTheSequenceLengthWithinLimits) {
  const struct {
    float seconds;
    std::uint32_t ms;
  } cases[] = {{0.04f, 777}, {25.0f, 10000}, {0.06f, 100}, {1.5f, 1500}};
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own for each case, AM_A to AM_D, so that no case finds the montage of an
    // earlier one.
    const std::u16string path = u"/Game/Anim/AM_" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
    // An object path repeats the asset name after a dot: "/Game/Anim/AM_A" becomes
    // "/Game/Anim/AM_A.AM_A".
    const std::u16string object_path = path + u"." + path.substr(path.rfind(u'/') + 1);
    UObject* m = Testing::ProxyHost::add_asset(game->anim_montage_class, object_path.c_str());
    *m->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = c.seconds;
    const AnimationAssetRef r = load_animation_asset(object_path.c_str(), 777);
    EXPECT_EQ(r.object, m);
    EXPECT_EQ(r.duration_ms, c.ms) << c.seconds;
    EXPECT_NE(r.path_id, 0u);
  }
  // The class derives straight from UObject, so the asset loads but is neither a montage nor a
  // sequence. Its 900 ms, against the 777 for a path with nothing behind it, tells a refused asset
  // from a missing one.
  UClass* mesh_class = Testing::ClassBuilder(u"/Script/Engine", u"StaticMesh", UObject::StaticClass());
  Testing::ProxyHost::add_asset(mesh_class, u"/Game/Mesh/SM_X.SM_X");
  const AnimationAssetRef wrong = load_animation_asset(u"/Game/Mesh/SM_X.SM_X", 777);
  EXPECT_EQ(wrong.object, nullptr);
  EXPECT_EQ(wrong.duration_ms, 900u);
  EXPECT_EQ(load_animation_asset(u"/Game/Nothing/A.A", 777).duration_ms, 777u);
}

// The direction lookups find a montage name anywhere in a text, and each hand's lookup ignores the
// other hand's names. L01 is 0, B01 is 2 and T01 is 3; a text naming both L01 and R01 gives 0.
TEST_F(MeleeAssetsTest, TablesPickDirectionsIdlesAndDurations) {
  EXPECT_EQ(one_hand_attack_direction_of(u"A_Man_S1H_Un_A_L01_Montage and A_Man_S1H_Un_A_R01_Montage"), 0);
  EXPECT_EQ(one_hand_attack_direction_of(u"A_Man_S1H_Un_A_T01_Montage"), 3);
  EXPECT_EQ(one_hand_attack_direction_of(u"A_Man_S2H_Un_A_T01_Montage"), std::nullopt);
  EXPECT_EQ(two_hand_attack_direction_of(u"x A_Man_S2H_Un_A_B01_Montage"), 2);
  EXPECT_EQ(melee_action_duration_ms(0, true), 1300u);
  EXPECT_EQ(melee_action_duration_ms(3, false), 2000u);
  EXPECT_EQ(melee_action_duration_ms(4, true), 1800u);
  EXPECT_EQ(melee_action_duration_ms(6, false), 2367u);  // the last melee kind
  EXPECT_EQ(melee_action_duration_ms(7, true), 0u);
  // The lookups below load by path, so the assets must be there first. Kinds without an entry are
  // answered too: kind 7 has an empty idle of 900 ms, and kind 0 has no draw sequence.
  Testing::ProxyHost::add_melee_assets(*game);
  EXPECT_NE(melee_idle_sequence(1, 3).full_name.find(u"IdleBlocking"), RC::StringType::npos);
  EXPECT_NE(melee_idle_sequence(1, 2).full_name.find(u"Un_Idle"), RC::StringType::npos);
  EXPECT_EQ(melee_idle_sequence(1, 2).duration_ms, 1000u);
  EXPECT_EQ(melee_idle_sequence(7, 0).duration_ms, 900u);
  EXPECT_NE(draw_sheath_sequence(4, false).full_name.find(u"A_Man_A2H_Un_ShelveBack"), RC::StringType::npos);
  EXPECT_EQ(draw_sheath_sequence(0, true).object, nullptr);
}

TEST_F(MeleeAssetsTest, AFullSetCompletesInOnePassAndIsRepairedFromTheMissingAsset) {
  Testing::ProxyHost::add_melee_assets(*game);
  Testing::ModCoreHost::add_overlay_class(false);
  make_mod();
  // One call runs one stage, so a full pass takes exactly kMeleePreloadStages calls.
  EXPECT_EQ(run_pass(), 44);
  const PlayerContext& c = mod->current_player_context();
  const MeleePreloadState& st = c.melee_preload;
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 1);
  EXPECT_EQ(c.weapon_visuals.weaponPreloadPasses, 1u);
  EXPECT_EQ(c.knockdown.twoHandAttackPreloaded, 1);
  EXPECT_EQ(st.equipment_presentation_status, RC::StringType(u"preload-complete"));
  const auto trace = Platform::read_text_file(folder.path / "remote-visual-trace.log").value;
  EXPECT_NE(trace.find("event=overlay-anim-class stage=\"cache-live\" result=cached"), std::string::npos) << trace;

  auto& a = mod->avatars.melee_assets;
  // Each attack slot holds its own direction's montage.
  for (std::uint8_t d = 0; d < 4; ++d) {
    // The slot's index is compared with the direction read back from the loaded asset's name, so
    // two swapped montages would show even though both slots are filled.
    EXPECT_EQ(one_hand_attack_direction_of(a.one_hand_attacks[d].full_name), d);
    EXPECT_EQ(two_hand_attack_direction_of(a.two_hand_attacks[d].full_name), d);
  }

  // A slot found unusable at a round's check is repaired from its own stage.
  const struct {
    // Each loss empties only the slot and leaves the asset loadable. The expected step is one past
    // the stage that fills the slot: stage 1 for the one-hand draw, 14 for the two-hand draw and
    // 31 for sequence slot 3.
    const char* what;
    std::function<void()> lose;
    std::uint8_t next_step;  // the step after the repair's first stage
  } losses[] = {
      {"the one-hand draw", [&] { a.one_hand_draw = {}; }, 2},
      {"the two-hand draw", [&] { a.two_hand_draw = {}; }, 15},
      {"a draw or sheath sequence", [&] { a.draw_sheath_sequences[3] = nullptr; }, 32},
  };
  for (const auto& l : losses) {
    l.lose();
    // A new round is needed, since a cache already found whole in this round is not checked again.
    mod->core.update_counter.fetch_add(1);
    mod->preload_remote_melee_assets();
    // The call that finds the loss also runs the repair's first stage, so the step is already one
    // further.
    EXPECT_EQ(c.weapon_visuals.weaponPreloadStep, l.next_step) << l.what;
    // The repair's first stage has just run, so the stage interval must pass before run_pass()
    // makes its first call.
    clock.advance_ms(90);
    ASSERT_GT(run_pass(), 0) << l.what;
    ASSERT_EQ(c.weapon_visuals.weaponPreloadComplete, 1) << l.what;
  }

  // The engine drops the two-hand sheath montage: repaired from its stage.
  UObject* sheath = a.two_hand_sheath.object;
  // The root flag is what keeps the montage through a collection. Once it is cleared, the object
  // goes while the slot still holds its old pointer, so the check has to test for a live object
  // and not just for null.
  sheath->GetObjectItem()->ClearRootSet();
  StandIn::CollectGarbage();
  // The round counter need not move here: this round's earlier check found a loss, and no later
  // call has marked the cache whole.
  mod->preload_remote_melee_assets();
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 0);
  EXPECT_EQ(c.weapon_visuals.weaponPreloadStep, 16);  // stage 15 ran

  // Gone for good, it leaves the repair incomplete: the repair has four
  // passes of its own before the preloader stops.
  int incomplete = 0;
  // No time is skipped between passes here, so calls spent waiting for the next pass count too,
  // and 120 leaves room for them. A stopped preloader no longer changes the pass count, so
  // run_pass() gives -1 and ends the loop. Six tries are more than the four expected, so a
  // preloader that went on would be seen.
  for (int i = 0; i < 6 && run_pass(120) > 0; ++i) ++incomplete;
  EXPECT_EQ(incomplete, 4);
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 0);
  EXPECT_EQ(st.equipment_presentation_status, RC::StringType(u"preload-incomplete"));
}

// Every slot of a full pass holds its own asset, and an asset without a usable
// length keeps its slot's default duration.
TEST_F(MeleeAssetsTest, AFullPassFillsEverySlotWithItsOwnAssetAndDefaultDurations) {
  // A length of 0 is below the 0.05 s threshold, so each loaded reference keeps the default its
  // stage passed in.
  Testing::ProxyHost::add_melee_assets(*game, 0.0f);
  Testing::ModCoreHost::add_overlay_class(false);
  make_mod();
  ASSERT_EQ(run_pass(), 44);
  const auto& a = mod->avatars.melee_assets;
  // Slots are compared by object name, because a non-null check alone would pass if two stages
  // filled each other's slots. In the draw and sheath array, even indices are draws and the odd
  // index after each is the matching sheath.
  const struct {
    const char* what;
    const UObject* object;
    const char16_t* name;
  } slots[] = {
      {"one-hand ready idle", a.one_hand_idles[0].object, u"A_Man_S1H_Un_Idle"},
      {"one-hand blocking idle", a.one_hand_idles[1].object, u"A_Man_S1H_IdleBlocking"},
      {"two-hand ready idle", a.two_hand_idles[0].object, u"A_Man_S2H_Un_Idle"},
      {"two-hand blocking idle", a.two_hand_idles[1].object, u"A_Man_S2H_IdleBlocking"},
      {"one-hand draw sound", a.one_hand_sounds[0], u"SFX_COMBAT_Melee_Draw_1HBlade"},
      {"one-hand sheath sound", a.one_hand_sounds[1], u"SFX_COMBAT_Melee_Undraw_1HBlade"},
      {"one-hand swing", a.one_hand_sounds[2], u"SFX_COMBAT_Melee_Swing_1HBlade"},
      {"one-hand impact", a.one_hand_sounds[3], u"SFX_PHYSICS_Impacts_Melee_1HBlade"},
      {"two-hand draw sound", a.two_hand_sounds[0], u"SFX_COMBAT_Melee_Draw_2HBlade"},
      {"two-hand sheath sound", a.two_hand_sounds[1], u"SFX_COMBAT_Melee_Undraw_2HBlade"},
      {"two-hand swing", a.two_hand_sounds[2], u"SFX_COMBAT_Melee_Swing_2HBlade"},
      {"two-hand impact", a.two_hand_sounds[3], u"SFX_PHYSICS_Impacts_Melee_2HBlade"},
      {"blood", a.blood_splash, u"NS_BloodSplash_Low"},
      {"sword draw", a.draw_sheath_sequences[0], u"A_Man_S1H_Un_Draw"},
      {"sword sheath", a.draw_sheath_sequences[1], u"A_Man_S1H_Un_Shelve"},
      {"axe draw", a.draw_sheath_sequences[2], u"A_Man_A1H_Un_Draw"},
      {"axe sheath", a.draw_sheath_sequences[3], u"A_Man_A1H_Un_Shelve"},
      {"mace draw", a.draw_sheath_sequences[4], u"A_Man_M1H_Tr_Draw"},
      {"mace sheath", a.draw_sheath_sequences[5], u"A_Man_M1H_Tr_Shelve"},
      {"great sword draw", a.draw_sheath_sequences[6], u"A_Man_S2H_Un_DrawBack"},
      {"great sword sheath", a.draw_sheath_sequences[7], u"A_Man_S2H_Un_ShelveBack"},
      {"great axe draw", a.draw_sheath_sequences[8], u"A_Man_A2H_Un_DrawBack"},
      {"great axe sheath", a.draw_sheath_sequences[9], u"A_Man_A2H_Un_ShelveBack"},
      {"great mace draw", a.draw_sheath_sequences[10], u"A_Man_M2H_Un_DrawBack"},
      {"great mace sheath", a.draw_sheath_sequences[11], u"A_Man_M2H_Un_ShelveBack"},
      {"fists draw", a.draw_sheath_sequences[12], u"A_Man_Fists_Un_Draw"},
      {"fists sheath", a.draw_sheath_sequences[13], u"A_Man_Fists_Un_Shelve"},
      {"torch draw", a.draw_sheath_sequences[14], u"A_Man_T1H_Draw"},
      {"torch sheath", a.draw_sheath_sequences[15], u"A_Man_T1H_Shelve"},
  };
  for (const auto& s : slots) {
    // Must be an assertion that stops the test, since the next line calls through the pointer.
    ASSERT_NE(s.object, nullptr) << s.what;
    EXPECT_EQ(s.object->GetName(), RC::StringType(s.name)) << s.what;
  }
  // These defaults belong to the four montage slots and are separate from
  // melee_action_duration_ms(): the one-hand draw keeps 1233 here, while that table gives 1300 for
  // drawing kind 0.
  const struct {
    const char* what;
    const AnimationAssetRef& ref;
    std::uint32_t ms;
  } durations[] = {{"one-hand draw", a.one_hand_draw, 1233},
                   {"one-hand sheath", a.one_hand_sheath, 2000},
                   {"two-hand draw", a.two_hand_draw, 1800},
                   {"two-hand sheath", a.two_hand_sheath, 2367}};
  for (const auto& d : durations) EXPECT_EQ(d.ref.duration_ms, d.ms) << d.what;
}

// A draw or sheath slot takes only a sequence: a montage found at its path
// leaves the slot empty and the pass incomplete.
TEST_F(MeleeAssetsTest, ADrawOrSheathSlotRefusesAMontageAtItsPath) {
  Testing::ProxyHost::add_melee_assets(*game);
  Testing::ModCoreHost::add_overlay_class(false);
  make_mod();
  ASSERT_EQ(run_pass(), 44);
  auto& a = mod->avatars.melee_assets;
  const std::u16string package = u"/Game/AnimLibrary/Humanoid/Man/Items/Axe1H/Draw/Untrained/A_Man_A1H_Un_Shelve";
  UObject* sequence = a.draw_sheath_sequences[3];
  ASSERT_NE(sequence, nullptr);
  // The slot is emptied and the old sequence collected before the montage is registered, so that
  // the path can no longer lead to the sequence still in memory.
  a.draw_sheath_sequences[3] = nullptr;
  sequence->GetObjectItem()->ClearRootSet();
  StandIn::CollectGarbage();
  StandIn::AddAsset(package + u".A_Man_A1H_Un_Shelve", [&] {
    return StandIn::NewObject(game->anim_montage_class, StandIn::GetPackage(package), u"A_Man_A1H_Un_Shelve", RF_Public);
  });
  // Starts a new round so that the cache is certain to be checked by the next call.
  mod->core.update_counter.fetch_add(1);
  const PlayerContext& c = mod->current_player_context();
  mod->preload_remote_melee_assets();  // the round's check finds the slot empty
  EXPECT_EQ(c.weapon_visuals.weaponPreloadStep, 32);  // its stage ran
  // One load proves that the montage was found and then refused. Without this, the empty slot
  // could just as well mean that nothing was at the path.
  EXPECT_EQ(StandIn::AssetLoadCount(package + u".A_Man_A1H_Un_Shelve"), 1);
  clock.advance_ms(90);
  // The pass still runs to its end: a refused asset costs the completion, not the remaining
  // stages.
  ASSERT_GT(run_pass(), 0);
  EXPECT_EQ(a.draw_sheath_sequences[3], nullptr);
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 0);
  EXPECT_EQ(c.melee_preload.equipment_presentation_status, RC::StringType(u"preload-incomplete"));
}

// The cache is shared by every player, so a round checks it whole once: a
// loss shows at the next round's first pass, not at every player's pass.
TEST_F(MeleeAssetsTest, TheSharedCacheIsCheckedOnceARoundAndAgainTheNext) {
  Testing::ProxyHost::add_melee_assets(*game);
  Testing::ModCoreHost::add_overlay_class(false);
  make_mod();
  ASSERT_EQ(run_pass(), 44);
  const PlayerContext& c = mod->current_player_context();
  // Ending a pass does not itself mark the round, so this extra call is needed. Without it the
  // next call would make the round's first check and see the loss at once.
  mod->preload_remote_melee_assets();  // finds the cache whole this round
  auto& a = mod->avatars.melee_assets;
  // The collected montage leaves a stale pointer in the slot, so both calls below see the same
  // broken cache and differ only in the round.
  a.two_hand_sheath.object->GetObjectItem()->ClearRootSet();
  StandIn::CollectGarbage();
  mod->preload_remote_melee_assets();
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 1);  // same round: not checked again
  mod->core.update_counter.fetch_add(1);
  mod->preload_remote_melee_assets();
  EXPECT_EQ(c.weapon_visuals.weaponPreloadComplete, 0);
  EXPECT_EQ(c.weapon_visuals.weaponPreloadStep, 16);  // repaired from the sheath's stage
}

// The weapon visual falls back to the one-hand sword; a mesh it already
// holds is left alone.
TEST_F(MeleeAssetsTest, TheFirstStageSeedsTheHeldWeaponMeshOnlyWhenItHoldsNothingLive) {
  Testing::ProxyHost::add_melee_assets(*game);
  make_mod();
  mod->preload_remote_melee_assets();  // stage 0
  PlayerContext& first = mod->current_player_context();
  ASSERT_NE(first.melee_preload.one_hand_sword_mesh, nullptr);
  EXPECT_EQ(first.weapon_visual.held_weapon_mesh, first.melee_preload.one_hand_sword_mesh);

  // Stage progress is kept per player, so player 6 starts at stage 0 although player 5 has already
  // run it, and the clock need not move.
  ASSERT_TRUE(mod->select_player_context(6, true));
  PlayerContext& second = mod->current_player_context();
  // A spawned pawn serves as the held mesh: for this rule it only has to be a live object other
  // than the sword mesh.
  UObject* own = game->world->SpawnActor(game->pawn_class);
  second.weapon_visual.held_weapon_mesh = own;
  mod->preload_remote_melee_assets();
  EXPECT_EQ(second.weapon_visual.held_weapon_mesh, own);
}

// The set is shared by every player: one who starts its pass after another
// finished walks the stages on the set already there, and an asset collected
// meanwhile (one the round's check does not look at) is loaded again at its
// stage, from the game's tick.
TEST_F(MeleeAssetsTest, ALaterPlayersPassReloadsASharedAssetCollectedAfterAnEarlierPass) {
  Testing::ProxyHost::add_melee_assets(*game);
  Testing::ModCoreHost::add_overlay_class(false);
  make_mod();
  mod->core.local_pawn = game->spawn_player().pawn;
  mod->core.main_map_loaded = true;
  // Marks the player as having sent a snapshot, which the test sets by hand instead of feeding in
  // a packet. The returned reference stays in use while another player is created.
  const auto join = [&](std::uint32_t id) -> const PlayerContext& {
    PlayerContext& c = *mod->get_or_create_player_context(id);
    c.server_timeline.remoteSnapshotSeen = 1;
    return c;
  };
  // At 100 ms a tick, 80 ticks give 8 s, enough for the 44 stages of a pass. The condition is read
  // before each tick and once more at the end, so a success on the last tick counts.
  const auto tick_until = [&](auto done) {
    for (int i = 0; i < 80 && !done(); ++i) {
      mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
      clock.advance_ms(100);
    }
    return done();
  };
  const PlayerContext& first = join(7);
  ASSERT_TRUE(tick_until([&] { return first.weapon_visuals.weaponPreloadComplete == 1; }));
  auto& a = mod->avatars.melee_assets;
  // The game can load this attack again once it is collected.
  const std::u16string package = u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Attacks/Untrained/A_Man_S1H_Un_A_B01_Montage";
  const std::u16string attack_path = package + u".A_Man_S1H_Un_A_B01_Montage";
  // Registering the asset loads nothing. The montage of the first pass is still in memory, so the
  // load count checked below counts only the reload.
  StandIn::AddAsset(attack_path, [&] {
    UObject* o = StandIn::NewObject(game->anim_montage_class, StandIn::GetPackage(package), u"A_Man_S1H_Un_A_B01_Montage",
                                    RF_Public);
    *o->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 1.0f;
    return o;
  });

  const PlayerContext& later = join(9);
  // Waits until the later player is some stages into its pass but has not yet come to the attack,
  // so that the asset vanishes under a running pass.
  ASSERT_TRUE(tick_until([&] { return later.weapon_visuals.weaponPreloadStep >= 3; }));
  // Slot 2 is the B01 attack registered above. The slot keeps its stale pointer after the
  // collection, and the stage has to notice that and load again.
  UObject* lost = a.one_hand_attacks[2].object;
  lost->GetObjectItem()->ClearRootSet();
  StandIn::CollectGarbage();
  ASSERT_TRUE(tick_until([&] { return later.weapon_visuals.weaponPreloadPasses == 1; }));
  EXPECT_EQ(later.weapon_visuals.weaponPreloadComplete, 1);
  EXPECT_EQ(later.melee_preload.equipment_presentation_status, RC::StringType(u"preload-complete"));
  EXPECT_EQ(StandIn::AssetLoadCount(attack_path), 1);
  EXPECT_TRUE(is_live_object(a.one_hand_attacks[2].object));
  EXPECT_EQ(one_hand_attack_direction_of(a.one_hand_attacks[2].full_name), 2);
  // The first player stays complete, because the round's check does not look at the attack slots.
  EXPECT_EQ(first.weapon_visuals.weaponPreloadComplete, 1);
}

// A stage that finds no asset still moves on, so an empty game also takes 44 calls a pass. The
// 1500 ms after each pass lets the next one start on the first call of run_pass().
TEST_F(MeleeAssetsTest, FourIncompletePassesStopThePreloader) {
  make_mod();  // no assets at all
  for (int pass = 0; pass < 4; ++pass) {
    ASSERT_EQ(run_pass(), 44) << pass;
    EXPECT_EQ(mod->current_player_context().weapon_visuals.weaponPreloadComplete, 0);
    clock.advance_ms(1500);
  }
  const PlayerContext& c = mod->current_player_context();
  const MeleePreloadState& st = c.melee_preload;
  EXPECT_EQ(c.weapon_visuals.weaponPreloadPasses, 4u);
  mod->preload_remote_melee_assets();
  // The clock has moved on by 1500 ms, so a fifth pass would have run stage 0 by now and shown
  // step 1. A step still at 0 means that the preloader has stopped.
  EXPECT_EQ(c.weapon_visuals.weaponPreloadStep, 0);
  EXPECT_EQ(st.equipment_presentation_status, RC::StringType(u"preload-incomplete"));
}

}  // namespace
}  // namespace Brask
