// The remote action machine on the stand-in engine with a fake clock and frame
// counter: the manual-clock position rules, the preload walk, the binding's one
// step per frame, the combat latch, the scripted retries and the interaction
// asset order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/melee_assets.h"
#include "native/avatars/presentation_helpers.h"
#include "native/avatars/proxy_test_fixture.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/net/movement_snapshot.h"
#include "platform/win32/process.h"
#include "platform/win32/win_path.h"
#include "testing/host/anim/anim_host.h"

namespace Brask {
namespace {

using RC::Unreal::UObject;

constexpr std::uint32_t kPlayer = 5;

TEST(RemoteActionPosition, SectionsReverseLoopsAndTheKnockdownPose) {
  struct Case {
    const char* what;
    RemoteActionTiming t;
    float position, previous;
  };
  auto timing = [](std::int64_t elapsed, std::uint32_t duration, auto change) {
    RemoteActionTiming t;
    t.elapsed_ms = elapsed;
    t.duration_ms = duration;
    change(t);
    return t;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"loop wraps, previous follows", timing(4500, 2000, [](auto& t) { t.looping = true, t.previous = 1.98F; }), 0.5F, 0.5F},
      {"loop keeps an earlier previous", timing(4500, 2000, [](auto& t) { t.looping = true, t.previous = 0.4F; }), 0.5F, 0.4F},
      {"one-shot holds its end", timing(9000, 2000, [](auto&) {}), 2.0F, 0.0F},
      {"section scales", timing(250, 500, [](auto& t) { t.segment_start = 1, t.segment_end = 2, t.previous = 1.2F; }), 1.5F, 1.2F},
      {"reversed section starts at its end", timing(0, 500, [](auto& t) { t.segment_start = 1, t.segment_end = 2, t.reverse = true, t.previous = 1.0F; }), 2.0F, 1.0F},
      {"reversed section ends at its start", timing(500, 500, [](auto& t) { t.segment_start = 1, t.segment_end = 2, t.reverse = true, t.previous = 1.0F; }), 1.0F, 1.0F},
      {"previous past the section", timing(250, 500, [](auto& t) { t.segment_start = 1, t.segment_end = 2, t.previous = 3.0F; }), 1.5F, 1.5F},
      {"a start ahead of now", timing(-4000, 2000, [](auto& t) { t.scripted = true; }), 0.0F, 0.0F},
      {"knockdown outro", timing(4500, 5000, [](auto& t) { t.knockdown_pose = true, t.previous = 7.0F; }), 6.5F, 6.5F},
      {"knockdown intro", timing(1000, 5000, [](auto& t) { t.knockdown_pose = true, t.previous = 0.9F; }), 1.0F, 0.9F},
      {"non-finite section", timing(100, 500, [nan](auto& t) { t.segment_start = nan, t.segment_end = nan, t.previous = nan; }), 0.1F, 0.1F},
  };
  for (const Case& c : cases) {
    const RemoteActionPosition p = remote_action_position(c.t);
    EXPECT_NEAR(p.position, c.position, 1e-4) << c.what;
    EXPECT_NEAR(p.previous, c.previous, 1e-4) << c.what;
  }
  EXPECT_NEAR(looping_action_montage_position(3000, 5000), 1.5333333F + 1.467F, 1e-3);
  EXPECT_NEAR(looping_action_montage_position(1000, 100), 1.0F, 1e-6);  // shorter holds count as 3333 ms
}

TEST(DirectionalMontages, NamesFollowFamilyHandAndDirection) {
  EXPECT_EQ(directional_hit_react_path(13),
            u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Hits/SupAr/Untrained/"
            u"A_Man_S1H_Un_LH_Hit_SupAr_B_Montage.A_Man_S1H_Un_LH_Hit_SupAr_B_Montage");
  // Each family holds eight: the first of the next family starts it.
  EXPECT_EQ(directional_hit_react_path(8),
            u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Hits/SupAr/Untrained/"
            u"A_Man_S1H_Un_RH_Hit_SupAr_F_Montage.A_Man_S1H_Un_RH_Hit_SupAr_F_Montage");
  EXPECT_EQ(directional_hit_react_path(16),
            u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Hits/SupAr/Untrained/"
            u"A_Man_S2H_Un_RH_Hit_SupAr_F_Montage.A_Man_S2H_Un_RH_Hit_SupAr_F_Montage");
  // The left hand's four follow the right hand's: the fifth is the left's forward hit.
  EXPECT_EQ(directional_hit_react_path(4),
            u"/Game/AnimLibrary/Humanoid/Man/Items/Fist/Hits/SupAr/Untrained/"
            u"A_Man_Fists_Un_LH_Hit_SupAr_F_Montage.A_Man_Fists_Un_LH_Hit_SupAr_F_Montage");
  EXPECT_EQ(knockback_path(1), u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Knockback/"
                               u"A_Man_NWpn_Hit_Knockback_B_Montage.A_Man_NWpn_Hit_Knockback_B_Montage");
  EXPECT_EQ(knockback_path(5), u"/Game/AnimLibrary/Humanoid/Man/Items/Sword1H/Hits/Knockback/Untrained/"
                               u"A_Man_S1H_Un_Hit_Knockback_B_Montage.A_Man_S1H_Un_Hit_Knockback_B_Montage");
  EXPECT_EQ(knockback_path(8), u"/Game/AnimLibrary/Humanoid/Man/Items/Sword2H/Hits/Knockback/Untrained/"
                               u"A_Man_S2H_Un_Hit_Knockback_F_Montage.A_Man_S2H_Un_Hit_Knockback_F_Montage");
  const AnimationAssetRef none = knockdown_entry_montage(4);
  EXPECT_EQ(none.object, nullptr);
  EXPECT_EQ(none.duration_ms, 900U);
}

std::vector<std::u16string> combat_montage_paths() {
  std::vector<std::u16string> out;
  const std::u16string items = u"/Game/AnimLibrary/Humanoid/Man/Items/";
  for (const char16_t* p :
       {u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01_Montage.A_Man_Fists_Un_A_T01_Montage",
        u"Fist/Attack/Untrained/A_Man_Fists_Un_A_T01.A_Man_Fists_Un_A_T01",
        u"Sword1H/Dodges/Untrained/RH/A_Man_S1H_Un_Dodge_RH_B.A_Man_S1H_Un_Dodge_RH_B",
        u"Sword2H/Dodges/Untrained/RH/A_Man_S2H_Un_Dodge_RH_B.A_Man_S2H_Un_Dodge_RH_B",
        u"NoWeapon/Hits/Defeated/A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01",
        u"NoWeapon/Hits/Defeated/A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Out"})
    out.push_back(items + p);
  for (std::uint8_t i = 0; i < 24; ++i) out.push_back(directional_hit_react_path(i));
  for (std::uint8_t i = 0; i < 12; ++i) out.push_back(knockback_path(i));
  for (std::uint8_t d = 0; d < 4; ++d) out.push_back(knockdown_entry_path(d));
  return out;
}

std::vector<std::u16string> interaction_montage_paths() {
  return {u"/Game/AnimLibrary/Humanoid/Man/Actions/Mining/Human_Pickaxe_Montage.Human_Pickaxe_Montage",
          u"/Game/AnimLibrary/Humanoid/Man/Living/Sit/Man_Digger_Sit_Montage.Man_Digger_Sit_Montage",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/Consumefood/A_Man_ConsumeFood_02.A_Man_ConsumeFood_02",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/ConsumePotions/A_Man_ConsumePotions_02.A_Man_ConsumePotions_02",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/ConsumeWeed/A_Man_Smoke_L_02.A_Man_Smoke_L_02",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_OpenDoor_Montage.Man_OpenDoor_Montage",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_CloseDoor_Left_Montage.Man_CloseDoor_Left_Montage",
          u"/Game/AnimLibrary/Humanoid/Man/Actions/Triggers/NH_Trigger_Winch_Montage.NH_Trigger_Winch_Montage"};
}

std::vector<std::u16string> scripted_montage_paths() {
  std::vector<std::u16string> out;
  for (std::uint16_t id = 1; id <= 27; ++id)
    if (const ScriptedAnimationDefinition* row = scripted_animation_by_id(id))
      out.emplace_back(row->montage_path.begin(), row->montage_path.end());
  return out;
}

class ActionMachineTest : public Testing::ProxyModTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    anim = Testing::AnimHost::add(g, {});
    for (std::size_t i = 0; i < kRemoteLocomotionRows; ++i)
      anim->add_locomotion_asset(kRemoteLocomotionTable[i].object_path, kRemoteLocomotionTable[i].blend_space);
    Testing::ProxyHost::add_melee_assets(g, 2.0F);
    std::vector<std::u16string> combat = combat_montage_paths();
    std::erase(combat, missing);
    anim->add_montages(combat, 2.0F);
    anim->add_montages(interaction_montage_paths(), 3.0F);
    anim->add_montages(scripted_montage_paths(), 1.5F);
  }
  void configure(KvoNativeMod& m) override {
    m.core.options.transport = "enet";
    m.net.playerId = 1;
    m.core.game_thread_id = Platform::current_thread_id();
  }
  // The first spell with a cast montage (and a launch montage when asked),
  // other than spell 2; null when the table has none.
  // Magic replication on and the row's cast montage in the magic slots.
  MagicAssetSlots& load_cast_montage(const SpellPresentationRow& row) {
    mod->core.options.magic_replication = true;
    MagicAssetSlots& m = mod->combat.magic_assets;
    mod->ensure_magic_assets_loaded();
    m.cast_montages[row.spell_id] = load_object_by_soft_path(row.cast_montage);
    return m;
  }
  static const SpellPresentationRow* first_cast_row(bool with_launch) {
    for (std::size_t i = 0; i < kSpellPresentationRows; ++i) {
      const SpellPresentationRow* r = spell_presentation_row_at(i);
      if (r->cast_montage != nullptr && (!with_launch || r->launch_montage != nullptr) && r->spell_id != 2) return r;
    }
    return nullptr;
  }
  // The player's next movement snapshot, standing where the proxy stands.
  void send_snapshot() {
    MovementSnapshotFields f;
    f.player_id = kPlayer;
    f.sequence = ++sequence;
    f.ticks = Platform::tick_count_ms();
    f.position = {0, 0, 100};
    f.state_code = 1;
    ASSERT_TRUE(mod->apply_movement_snapshot(encode_movement_snapshot(f)));
  }
  // One game-thread frame: a snapshot, the placement, the animation pass.
  void frame() {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    anim->tick();
    send_snapshot();
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    mod->update_remote_proxy(player.pawn);
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    ctx().anim_feed.animationPassRequested = 1;
    mod->run_remote_animation_pass();
    mod->clear_player_context_selection();
  }
  PlayerContext& ctx() { return *mod->find_player_context(kPlayer); }
  // Feeds the player's proxy `frames` mod ticks of 16 ms at `speed` through
  // the feed gate of `instance`; the gait the gate left.
  RC::StringType feed_gate(UObject* instance, double speed, int frames) {
    PlayerContext& c = ctx();
    for (int i = 0; i < frames; ++i) {
      clock.advance_ms(16);
      ++mod->core.tick.tick_count;
      c.movement.remoteSpeed = speed;
      c.movement.remoteVelocity = {speed, 0, 0};
      mod->gate_remote_anim_feed(instance);
    }
    return c.movement_intake.gait;
  }
  // Empties the shared combat cache and the player's preload state, as before
  // the first preload of a session.
  void empty_combat_preloads() {
    mod->avatars.combat_assets = {};
    ctx().combat_preload = {};
    ctx().action_assets = {};
    ctx().life.lifeAssetsReady = 0;
  }
  UObject* mesh() { return *ctx().proxy.remoteProxy->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh"); }
  // A one-handed attack from the melee set, pending.
  void start_attack(std::uint32_t action_id) {
    PlayerContext& c = ctx();
    const AnimationAssetRef& slot = mod->avatars.melee_assets.one_hand_attacks[0];
    c.action_presentation.actionType = 3;
    c.action_presentation.phase = 3;
    c.action_presentation.weaponKind = 1;
    c.action_presentation.actionEventWatermark = c.action_presentation.visualEventId = action_id;
    c.action_presentation.montageId = slot.path_id;
    c.action_presentation.durationMs = 0;
    c.action_presentation.visualPending = 1;
    c.action_presentation.visualActive = 0;
    c.remote_action.visual_init_phase = 0;
    c.remote_action.visual_start_tick = Platform::tick_count_ms();
  }
  // After a frame, the first one-handed sword attack loaded and started as `action_id`.
  void start_sword_attack(std::uint32_t action_id) {
    frame();
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    mod->avatars.melee_assets.one_hand_attacks[0] = sword_1h_attack_montage_path(0);
    mod->clear_player_context_selection();
    start_attack(action_id);
  }

  std::u16string missing;
  std::shared_ptr<Testing::AnimHost> anim;
  std::uint32_t sequence = 0;
};

TEST_F(ActionMachineTest, AColdAttackBindsInFourFramesThenSeeksByTheManualClock) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  mod->avatars.melee_assets.one_hand_attacks[0] = sword_1h_attack_montage_path(0);
  ASSERT_NE(mod->avatars.melee_assets.one_hand_attacks[0].object, nullptr);
  mod->clear_player_context_selection();
  start_attack(7);
  const int seeks_before = anim->count(u"SetPositionWithPreviousTime");
  int frames = 0;
  while (ctx().action_presentation.visualActive == 0 && frames < 10) {
    frame();
    ++frames;
  }
  EXPECT_EQ(frames, 4);  // mode, asset, manual clock, start
  EXPECT_EQ(Testing::AnimHost::instance_of(mesh())->GetClassPrivate(), anim->single_node_class);
  EXPECT_EQ(anim->last(u"SetAnimation")->object, mod->avatars.melee_assets.one_hand_attacks[0].object);
  EXPECT_EQ(ctx().action_presentation.durationMs, 2456U);  // R01's fixed length
  EXPECT_EQ(anim->count(u"SetPositionWithPreviousTime"), seeks_before + 1);
  const float first = static_cast<float>(anim->last(u"SetPositionWithPreviousTime")->x);
  frame();
  const Testing::AnimCall later = *anim->last(u"SetPositionWithPreviousTime");
  EXPECT_NEAR(later.x - first, 0.016, 1e-3);  // position
  EXPECT_NEAR(later.y, first, 1e-5);          // previous time
  // The engine replaces the instance: the record rebinds from the start.
  anim->recreate_instance(mesh());
  frame();
  EXPECT_EQ(ctx().action_presentation.visualPending, 1);
  EXPECT_EQ(ctx().remote_action.visual_init_phase, 0);
  EXPECT_EQ(mod->combat.combat_stage, "remote-action-instance-changed-rebind");
  // Past its length the one-shot returns to locomotion.
  for (int i = 0; i < 200 && ctx().action_presentation.actionType != 0 &&
                  (ctx().action_presentation.visualPending != 0 || ctx().action_presentation.visualActive != 0);
       ++i)
    frame();
  EXPECT_EQ(ctx().action_presentation.visualActive, 0);
  EXPECT_EQ(ctx().action_presentation.visualPending, 0);
}

// Standing and not layered over locomotion, an unarmed attack goes to its
// full-body visual (here waiting for the fist assets), not to the fist gates
// that hold a fist action shown over locomotion.
TEST_F(ActionMachineTest, AStandingFistAttackGoesToItsFullBodyVisual) {
  frame();
  start_attack(7);
  ctx().action_presentation.weaponKind = 0;
  ctx().action_presentation.visualLayeredWithLocomotion = 0;
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(mod->combat.combat_stage, "remote-fist-visual-waiting-preload");
}

// A single-node instance whose root-motion mode cannot be written fails the binding's
// asset step and lets the mesh run again instead of leaving it paused.
TEST_F(ActionMachineTest, AnAssetStepTheInstanceRefusesResumesTheMesh) {
  ASSERT_NO_FATAL_FAILURE(start_sword_attack(7));
  frame();  // mode
  UObject* instance = Testing::AnimHost::instance_of(mesh());
  ASSERT_EQ(instance->GetClassPrivate(), anim->single_node_class);
  ASSERT_TRUE(Testing::AnimHost::paused(mesh()));
  ASSERT_EQ(ctx().animation.mesh_quiesced, 1);
  FProperty* mode = instance->GetPropertyByNameInChain(u"RootMotionMode");
  const auto width = mode->ElementSize;
  mode->ElementSize = 0;  // no byte to write
  frame();  // asset
  mode->ElementSize = width;
  EXPECT_EQ(mod->combat.combat_stage, "remote-action-pre-asset-root-motion-mode-failed");
  EXPECT_EQ(ctx().action_presentation.visualPending, 0);
  EXPECT_FALSE(Testing::AnimHost::paused(mesh()));
  EXPECT_EQ(ctx().animation.mesh_quiesced, 0);
}

// An attack whose montage matches no loaded slot plays slot 1 - (action id & 1)
// of its hand's set, with that slot's fixed length.
TEST_F(ActionMachineTest, AnUnmatchedAttackPlaysTheSlotOppositeItsActionIdsParity) {
  struct Row {
    std::uint32_t action_id;
    std::size_t slot;
    std::uint32_t duration_ms;
  };
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  for (std::uint8_t i = 0; i < 2; ++i) mod->avatars.melee_assets.one_hand_attacks[i] = sword_1h_attack_montage_path(i);
  mod->clear_player_context_selection();
  for (const Row& row : {Row{7, 0, 2456}, Row{8, 1, 2539}}) {
    SCOPED_TRACE(row.action_id);
    start_attack(row.action_id);
    ctx().action_presentation.montageId = 0x7777;  // matches no slot
    for (int frames = 0; ctx().action_presentation.visualActive == 0 && frames < 10; ++frames) frame();
    ASSERT_EQ(ctx().action_presentation.visualActive, 1);
    EXPECT_EQ(anim->last(u"SetAnimation")->object, mod->avatars.melee_assets.one_hand_attacks[row.slot].object);
    EXPECT_EQ(ctx().action_presentation.durationMs, row.duration_ms);
  }
  // With no slot loaded, the same slot is loaded for it.
  for (const Row& row : {Row{9, 0, 0}, Row{10, 1, 0}}) {
    SCOPED_TRACE(row.action_id);
    mod->avatars.melee_assets.one_hand_attacks = {};
    start_attack(row.action_id);
    ctx().action_presentation.montageId = 0x7777;
    for (int frames = 0; ctx().action_presentation.visualActive == 0 && frames < 10; ++frames) frame();
    ASSERT_EQ(ctx().action_presentation.visualActive, 1);
    EXPECT_EQ(anim->last(u"SetAnimation")->object, sword_1h_attack_montage_path(static_cast<std::uint8_t>(row.slot)).object);
  }
}

TEST_F(ActionMachineTest, TwoMachineTicksInOneFrameMakeOneBindingStep) {
  ASSERT_NO_FATAL_FAILURE(start_sword_attack(9));
  frame();
  ASSERT_EQ(ctx().remote_action.visual_init_phase, 1);
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  for (int i = 0; i < 3; ++i) mod->update_remote_action_animation(mesh(), 0, false);
  mod->clear_player_context_selection();
  EXPECT_EQ(ctx().remote_action.visual_init_phase, 1);
}

TEST_F(ActionMachineTest, TheCombatLatchEntersAfter80MsAndLeavesAfter160MsOfStillness) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  c.equipment.equipmentInCombat = 1;
  c.equipment.equipmentInHand = 1;
  c.equipment.equipmentWeapon = 1;
  c.equipment.hasEquippedWeapon = 1;
  auto tick = [&](double speed, bool moving, std::uint64_t advance) {
    clock.advance_ms(advance);
    ++mod->core.tick.tick_count;
    mod->update_remote_action_animation(mesh(), speed, moving);
    return c.action_assets.combatLocomotionLatched != 0;
  };
  ASSERT_EQ(mod->presented_weapon_kind(), 1);
  EXPECT_FALSE(tick(20, true, 0));
  EXPECT_FALSE(tick(20, true, 79));
  EXPECT_TRUE(tick(20, true, 1));
  EXPECT_TRUE(tick(10, true, 100));  // 10 units/s keeps the latch (stay at 4)
  EXPECT_TRUE(tick(0, false, 1));
  EXPECT_TRUE(tick(0, false, 159));
  EXPECT_FALSE(tick(0, false, 1));
  // A timer left running when the weapon goes away goes with it: drawn again,
  // the latch waits its whole 80 ms.
  EXPECT_FALSE(tick(20, true, 100));
  ASSERT_NE(c.action_machine.combat_locomotion_since, 0U);
  c.equipment = {};
  c.action_presentation.visualPending = c.action_presentation.visualActive = 0;
  EXPECT_FALSE(tick(20, true, 40));
  EXPECT_EQ(c.action_machine.combat_locomotion_since, 0U);
  c.equipment.equipmentInCombat = c.equipment.equipmentInHand = c.equipment.hasEquippedWeapon = 1;
  c.equipment.equipmentWeapon = 1;
  EXPECT_FALSE(tick(20, true, 50));
  EXPECT_FALSE(tick(20, true, 79));
  EXPECT_TRUE(tick(20, true, 1));
  mod->clear_player_context_selection();
}

// A bow or crossbow in the hand counts as ranged with no ranged state: a melee
// stance left on is taken back to the locomotion.
TEST_F(ActionMachineTest, ABowOrCrossbowInTheHandEndsAStaleMeleeStance) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  for (const std::uint8_t weapon : {1, 7, 8}) {
    c.equipment = {};
    c.equipment.equipmentInHand = c.equipment.hasEquippedWeapon = 1;
    c.equipment.equipmentWeapon = weapon;
    c.action_presentation.actionType = 2;
    c.action_presentation.weaponKind = 1;
    c.action_presentation.visualActive = 1;
    mod->combat.combat_stage = "none";
    clock.advance_ms(300);
    mod->update_remote_action_animation(mesh(), 0, false);
    EXPECT_EQ(mod->combat.combat_stage == "remote-stale-melee-stance-to-ranged", weapon != 1) << int(weapon);
  }
  mod->clear_player_context_selection();
}

// A player with nothing on and nothing drawn: the machine leaves the proxy to
// the locomotion and drops what the record still held; one in combat with a
// weapon in the hand and nothing on takes up its stance; the upper body's idle
// feed still paces the rune clips' preload, and only with magic on.
TEST_F(ActionMachineTest, APlayerShowingNothingLeavesTheProxyToTheLocomotion) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  RemoteActionMachineState& ms = c.action_machine;
  const struct {
    const char* what;
    void (*leave)(PlayerContext&);
    bool (*dropped)(const PlayerContext&);
    std::uint32_t resumes;
  } cases[] = {
      {"a latch", [](PlayerContext& p) { p.action_assets.combatLocomotionLatched = 1; },
       [](const PlayerContext& p) { return p.action_assets.combatLocomotionLatched == 0; }, 0},
      {"a layered flag", [](PlayerContext& p) { p.action_presentation.visualLayeredWithLocomotion = 1; },
       [](const PlayerContext& p) { return p.action_presentation.visualLayeredWithLocomotion == 0; }, 0},
      {"a layered clip", [](PlayerContext& p) { p.animation.layered_clip_key = 0x4D00000000000123ULL; },
       [](const PlayerContext& p) { return p.animation.layered_clip_key == 0; }, 0},
      {"a suppressed moving visual", [](PlayerContext& p) { p.action_machine.moving_visual_suppressed = true; },
       [](const PlayerContext& p) { return !p.action_machine.moving_visual_suppressed; }, 1},
  };
  for (const auto& k : cases) {
    const std::uint32_t resumes = ms.moving_visual_resumes;
    k.leave(c);
    EXPECT_FALSE(mod->update_remote_action_animation(mesh(), 0, false)) << k.what;
    EXPECT_TRUE(k.dropped(c)) << k.what;
    EXPECT_EQ(ms.moving_visual_resumes, resumes + k.resumes) << k.what;
    EXPECT_EQ(c.action_presentation.visualPending, 0) << k.what;
  }

  MagicAssetSlots& m = mod->combat.magic_assets;
  for (const bool magic : {false, true}) {
    mod->core.options.magic_replication = magic;
    clock.advance_ms(100);
    const std::uint64_t passes = m.load_passes;
    EXPECT_FALSE(mod->update_remote_action_animation(mesh(), 0, false));
    EXPECT_EQ(m.load_passes != passes, magic) << "magic " << magic;
  }

  c.equipment.equipmentInCombat = 1;
  c.equipment.equipmentInHand = 1;
  c.equipment.equipmentWeapon = 1;
  c.equipment.hasEquippedWeapon = 1;
  clock.advance_ms(300);
  mod->update_remote_action_animation(mesh(), 0, false);
  EXPECT_EQ(c.action_presentation.actionType, 2);
  EXPECT_EQ(c.action_presentation.weaponKind, 1);
  mod->clear_player_context_selection();
}

TEST_F(ActionMachineTest, AFreshSampleLatchesFistsOnlyByItsOwnSpeed) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  c.equipment.equipmentInCombat = 1;
  ASSERT_EQ(mod->presented_weapon_kind(), 0);
  const struct {
    const char* what;
    double sample_speed;
    bool latched;
  } cases[] = {{"stopped after running: the last good speed is stale", 0, false},
               {"still moving", 300, true}};
  for (const auto& k : cases) {
    c.action_assets.combatLocomotionLatched = 0;
    c.movement.reportsMove = 0;
    c.movement.speed = 300;  // the last good speed of the run before
    c.movement.remoteSpeed = k.sample_speed;
    c.movement_intake.receiveValid = 1;
    c.movement_intake.receiveMs = monotonic_now_ms();
    mod->update_remote_action_animation(mesh(), 0, false);
    EXPECT_EQ(c.action_assets.combatLocomotionLatched != 0, k.latched) << k.what;
  }
  mod->clear_player_context_selection();
}

// The latest snapshot's motion flags: a velocity measured from the positions
// that the intake then reset by a confirmed stop is a stopped proxy, not motion.
TEST_F(ActionMachineTest, AVelocityResetBySnapshotIntakeSettlesTheProxyAndStartsNoLatch) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  c.equipment.equipmentInCombat = 1;  // fists in combat: any motion latches at once
  struct Case {
    const char* name;
    bool in_motion, derived, reset;
    double sample_speed, speed;
    bool settles, latches;
  };
  const Case cases[] = {
      {"measured motion", true, true, false, 30, 30, false, true},
      {"measured, then reset", true, true, true, 30, 30, true, false},
      {"a fast recent sample", false, false, false, 30, 30, false, true},
      {"a fast recent sample, reset", true, false, true, 30, 30, true, false},
      {"stopped without motion", false, false, true, 30, 30, false, true},
      {"slow and still", false, false, false, 5, 5, true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    auto set = [&] {
      c.movement.reportsMove = row.in_motion ? 1 : 0;
      c.movement.reportsStop = row.reset ? 1 : 0;
      c.movement_intake.velocityDerived = row.derived ? 1 : 0;
      c.movement.speed = row.sample_speed;
      c.movement.remoteSpeed = row.speed;
      c.movement.remoteVelocity = {row.speed, 0, 0};
      c.movement_intake.receiveValid = 1;
      c.movement_intake.receiveMs = monotonic_now_ms();
      c.action_assets.combatLocomotionLatched = 0;
      c.action_machine.combat_locomotion_since = 0;
      c.proxy_state.locomotion_moving = 1;
      c.movement_intake.gait = STR("Run");
    };
    set();
    EXPECT_EQ(mod->settle_remote_locomotion_idle(), row.settles);
    EXPECT_EQ(c.proxy_state.locomotion_moving, row.settles ? 0 : 1);
    EXPECT_EQ(c.movement_intake.gait, row.settles ? STR("Idle") : STR("Run"));
    set();
    ++mod->core.tick.tick_count;
    mod->update_remote_action_animation(mesh(), 0, false);
    EXPECT_EQ(c.action_assets.combatLocomotionLatched != 0, row.latches);
  }
  mod->clear_player_context_selection();
}

// Frames with no new snapshot: the pass runs only when something asked for it.
TEST_F(ActionMachineTest, AnActionOfAStandingProxyBindsAndPlaysWithoutNewSnapshots) {
  ASSERT_NO_FATAL_FAILURE(start_sword_attack(11));
  frame();
  const auto quiet_frame = [&] {
    clock.advance_ms(16);
    ++mod->core.tick.tick_count;
    mod->core.update_counter.fetch_add(1);
    anim->tick();
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    if (ctx().anim_feed.animationPassRequested != 0) mod->run_remote_animation_pass();
    mod->clear_player_context_selection();
  };
  for (int i = 0; i < 6 && ctx().action_presentation.visualActive == 0; ++i) quiet_frame();
  ASSERT_EQ(ctx().action_presentation.visualActive, 1) << mod->combat.combat_stage;
  const double first = anim->last(u"SetPositionWithPreviousTime")->x;
  quiet_frame();
  quiet_frame();
  EXPECT_NEAR(anim->last(u"SetPositionWithPreviousTime")->x - first, 0.032, 1e-3);  // the manual clock goes on
}

// A remote cast through the spells side's appliers and montages: the cast-in
// binds and loops, the server's release binds the launch montage, and
// once the launch has run (the rune put away meanwhile) the proxy is back on
// its locomotion.
TEST_F(ActionMachineTest, ACastPlaysItsCastInThenItsLaunchThenReturnsToLocomotion) {
  const SpellPresentationRow* row = first_cast_row(true);
  ASSERT_NE(row, nullptr);
  const std::uint16_t spell = row->spell_id;
  anim->add_montage(row->cast_montage, 4.0F);
  anim->add_montage(row->launch_montage, 2.0F);
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  MagicAssetSlots& m = load_cast_montage(*row);
  m.launch_montages[spell] = load_object_by_soft_path(row->launch_montage);
  ASSERT_NE(m.cast_montages[spell], nullptr);
  ASSERT_NE(m.launch_montages[spell], nullptr);
  // The caster holds the rune readied.
  auto& presence = c.spell_presentation.equipmentPresence;
  presence.put_u32(7, kPlayer);
  presence.put_u16(23, spell);
  presence.put_u8(27, 0x02);
  std::uint32_t cast_id = 3;
  auto cast_state = [&](std::uint8_t phase) {
    std::vector<std::uint8_t> p(96, 0);
    auto put = [&](std::size_t at, auto v) { std::memcpy(p.data() + at, &v, sizeof v); };
    p[0] = 21;
    put(7, kPlayer);
    put(11, cast_id);
    put(35, spell);
    p[37] = phase;
    p[38] = 1;
    p[41] = 1;
    ASSERT_TRUE(mod->select_player_context(kPlayer, false));
    mod->apply_spell_cast_state(p);
    mod->clear_player_context_selection();
  };
  mod->clear_player_context_selection();
  auto frames_until = [&](auto done, int limit) {
    int n = 0;
    while (!done() && n < limit) {
      frame();
      ++n;
    }
    return n;
  };
  ActionPresentationGroup& ap = c.action_presentation;

  cast_state(2);  // CastStart: every spell with both montages holds a charge, so its cast-in loops
  ASSERT_EQ(ap.actionType, 6);
  EXPECT_EQ(ap.phase, 13);
  EXPECT_EQ(ap.montageId, m.cast_montage_ids[spell]);
  EXPECT_EQ(frames_until([&] { return ap.visualActive != 0; }, 10), 4);
  EXPECT_EQ(anim->last(u"SetAnimation")->object, m.cast_montages[spell]);
  const float cast_in_at = c.remote_action.visual_position;
  frame();
  EXPECT_GT(c.remote_action.visual_position, cast_in_at);  // the manual clock runs

  cast_state(5);  // Release ends the held cast-in: the launch binds
  frames_until([&] { return ap.phase == 14; }, 400);
  ASSERT_EQ(ap.phase, 14);
  EXPECT_EQ(mod->combat.magic_stage, "remote-cast-visual-CastRelease-bind");
  EXPECT_EQ(ap.montageId, m.launch_montage_ids[spell]);
  EXPECT_LE(frames_until([&] { return ap.visualActive != 0; }, 10), 4);
  EXPECT_EQ(anim->last(u"SetAnimation")->object, m.launch_montages[spell]);

  presence.put_u8(27, 0);  // the rune goes back while the launch plays
  frames_until([&] { return ap.actionType != 6; }, 400);
  EXPECT_EQ(ap.actionType, 0);
  EXPECT_EQ(ap.visualActive, 0);
  EXPECT_EQ(ap.visualPending, 0);
  EXPECT_EQ(mod->combat.magic_stage, "remote-cast-launch-complete");
  frames_until([&] { return c.animation.locomotion_binding_state == 1; }, 10);
  EXPECT_EQ(c.animation.locomotion_binding_state, 1);

  // A standing caster who keeps the rune goes on to the rune's ready pose,
  // not back to locomotion.
  presence.put_u8(27, 0x02);
  cast_id = 4;
  cast_state(2);
  frames_until([&] { return ap.visualActive != 0; }, 10);
  cast_state(5);
  frames_until([&] { return ap.phase == 14 && ap.visualActive != 0; }, 400);
  ASSERT_EQ(ap.phase, 14);
  frames_until([&] { return mod->combat.magic_stage != "remote-cast-visual-CastRelease-bind" &&
                            mod->combat.magic_stage.rfind("remote-cast-visual", 0) != 0; },
               400);
  EXPECT_TRUE(mod->combat.magic_stage == "remote-cast-to-ready-chain" ||
              mod->combat.magic_stage == "remote-cast-ready-chain-waiting")
      << mod->combat.magic_stage;
}

// A player's first cast state, come before its proxy had a pass: nothing has
// moved the cast behind locomotion yet, so it is taken at once and plays from
// when it came, not from the proxy's first pass.
TEST_F(ActionMachineTest, AFirstCastBeforeTheProxysFirstPassPlaysFromItsArrival) {
  const SpellPresentationRow* row = first_cast_row(false);
  ASSERT_NE(row, nullptr);
  const std::uint16_t spell = row->spell_id;
  anim->add_montage(row->cast_montage, 4.0F);
  send_snapshot();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  MagicAssetSlots& m = load_cast_montage(*row);
  ASSERT_NE(m.cast_montages[spell], nullptr);
  auto& presence = c.spell_presentation.equipmentPresence;
  presence.put_u32(7, kPlayer);
  presence.put_u16(23, spell);
  presence.put_u8(27, 0x02);
  std::vector<std::uint8_t> p(96, 0);
  auto put = [&](std::size_t at, auto v) { std::memcpy(p.data() + at, &v, sizeof v); };
  p[0] = 21;
  put(7, kPlayer);
  put(11, std::uint32_t{3});
  put(35, spell);
  p[37] = 2;  // CastStart
  p[38] = 1;
  p[41] = 1;
  const std::uint64_t arrived = Platform::tick_count_ms();
  mod->apply_spell_cast_state(p);
  mod->clear_player_context_selection();
  ActionPresentationGroup& ap = c.action_presentation;
  EXPECT_EQ(ap.actionType, 6) << mod->combat.magic_stage;
  EXPECT_EQ(ap.visualEventId, 3U);
  EXPECT_EQ(ap.visualPending, 1);
  for (int n = 0; n < 10 && ap.visualActive == 0; ++n) frame();
  ASSERT_EQ(ap.visualActive, 1) << mod->combat.magic_stage;
  EXPECT_EQ(c.remote_action.visual_start_tick, arrived);
  EXPECT_EQ(anim->last(u"SetAnimation")->object, m.cast_montages[spell]);
}

TEST_F(ActionMachineTest, AScriptedFailureRetriesAfter250To2000MsThenGivesUpAtTheEighth) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  c.action_presentation.visualEventId = 44;
  RemoteActionTickContext tick{mod.get(), &c, 1000, true};
  const std::uint64_t delays[] = {250, 500, 1000, 2000, 2000, 2000, 2000, 0};
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    ASSERT_TRUE(mod->report_remote_visual_failure(tick, u"montage-not-loaded"));
    const bool terminal = i == 7;
    EXPECT_EQ(c.remote_scripted.scripted_stage, terminal ? u"montage-not-loaded-terminal" : u"montage-not-loaded-retry") << i;
    EXPECT_EQ(c.remote_scripted.scripted_retry_at_tick, terminal ? 0 : 1000 + delays[i]) << i;
  }
  EXPECT_EQ(c.remote_scripted.scripted_given_up_revision, 44U);
  tick.scripted = false;
  EXPECT_FALSE(mod->report_remote_visual_failure(tick, nullptr));
  const auto lines = feature_log_lines("scripted-animation.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("stage=montage-not-loaded-terminal scope=remote player=5 revision=44 attempt=8 retryMs=0"),
            std::string::npos);
  mod->clear_player_context_selection();
}

TEST_F(ActionMachineTest, TheInteractionCacheLoadsTheDoorFirstAndOneAssetPer80Ms) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  InteractionAssetCache& cache = mod->avatars.interaction_assets;
  cache = InteractionAssetCache{};
  ctx().action_presentation.actionType = 9;
  ctx().remote_action.action_interaction = 7;
  mod->ensure_interaction_assets_loaded();
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 13));
  int loaded = 0;
  for (std::uint8_t s = 0; s < InteractionAssetCache::kSlots; ++s) loaded += interaction_asset_slot_missing(cache, s) ? 0 : 1;
  EXPECT_EQ(loaded, 1);
  mod->ensure_interaction_assets_loaded();  // within 80 ms: nothing
  loaded = 0;
  for (std::uint8_t s = 0; s < InteractionAssetCache::kSlots; ++s) loaded += interaction_asset_slot_missing(cache, s) ? 0 : 1;
  EXPECT_EQ(loaded, 1);
  clock.advance_ms(80);
  mod->ensure_interaction_assets_loaded();
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 14));  // the cursor went on after the door
  // Mining names no preferred slot: a fresh cache's walk starts at its montage, slot 0.
  cache = InteractionAssetCache{};
  ctx().remote_action.action_interaction = 2;
  clock.advance_ms(80);
  mod->ensure_interaction_assets_loaded();
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 0));
  EXPECT_TRUE(interaction_asset_slot_missing(cache, 1));
  mod->clear_player_context_selection();
}

// A downed player's proxy plays the defeated entry and stand-up once and
// loops the defeated loop, each with its fixed length.
TEST_F(ActionMachineTest, TheDefeatedLoopLoopsWhileItsEntryAndStandUpPlayOnce) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  const RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  for (int i = 0; i < 400; ++i) {
    clock.advance_ms(100);
    mod->advance_remote_combat_preloads();
  }
  ASSERT_TRUE(k.defeated_entry.object != nullptr && k.defeated_loop.object != nullptr &&
              k.defeated_stand_up.object != nullptr);
  struct Row {
    std::uint8_t mode;
    std::uint32_t duration_ms;
    std::uint16_t flags;
  };
  for (const Row& row : {Row{1, 2433, 50}, Row{2, 11100, 58}, Row{3, 5600, 50}}) {
    ctx().life.lifeVisualMode = row.mode;
    ASSERT_TRUE(mod->begin_remote_defeated_visual(mesh())) << int(row.mode);
    EXPECT_EQ(ctx().action_presentation.actionType, 8) << int(row.mode);
    EXPECT_EQ(ctx().action_presentation.durationMs, row.duration_ms) << int(row.mode);
    EXPECT_EQ(ctx().action_presentation.flags, row.flags) << int(row.mode);
    EXPECT_EQ(ctx().remote_action.visual_looping, row.mode == 2) << int(row.mode);
  }
  mod->clear_player_context_selection();
}

// A life state that says downed shows the defeated loop even with no death
// action to play it.
TEST_F(ActionMachineTest, ADownedProxyWithNoDeathActionShowsTheDefeatedLoop) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  for (int i = 0; i < 400; ++i) {
    clock.advance_ms(100);
    mod->advance_remote_combat_preloads();
  }
  ASSERT_NE(mod->avatars.combat_assets.defeated_loop.object, nullptr);
  ASSERT_EQ(ctx().action_presentation.actionType, 0);
  ctx().life.lifeState = 1;
  EXPECT_TRUE(mod->update_remote_action_animation(mesh(), 0, false));
  EXPECT_EQ(ctx().life.lifeVisualMode, 2);
  EXPECT_EQ(ctx().action_presentation.actionType, 8);
  EXPECT_EQ(ctx().action_presentation.durationMs, 11100U);
  EXPECT_TRUE(ctx().remote_action.visual_looping);
  mod->clear_player_context_selection();
}

class MissingAssetTest : public ActionMachineTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    missing = directional_hit_react_path(5);
    ActionMachineTest::add_content(g);
  }
};

TEST_F(MissingAssetTest, OneMissingDirectionalMontageDoesNotKeepTheOthersFromLoading) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  const RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  // From an empty cache: the defeated entry loads first, alone in its call.
  empty_combat_preloads();
  ctx().hit_displacement.hitReactAssetPreloadAttempted = ctx().hit_displacement.hitReactAssetPreloaded = 0;
  ctx().knockdown.twoHandAttackPreloadAttempted = 0;
  mod->advance_remote_combat_preloads();
  EXPECT_NE(k.defeated_entry.object, nullptr);
  EXPECT_EQ(ctx().action_assets.assetPreloadAttempts, 0U);
  for (int i = 0; i < 400; ++i) {
    clock.advance_ms(100);
    mod->advance_remote_combat_preloads();
  }
  EXPECT_EQ(k.hit_react_montages[5].object, nullptr);
  EXPECT_NE(k.hit_react_montages[6].object, nullptr);
  EXPECT_NE(k.knockdown_entry_montages[3].object, nullptr);
  EXPECT_TRUE(ctx().combat_preload.directional_walk_ended);
  EXPECT_EQ(mod->combat.combat_stage, "remote-directional-hit-preload-complete-with-missing");
  mod->clear_player_context_selection();
}

// The cache check clears a shared entry whose object died and drops the
// flag it backs, leaving the other entries as they were.
TEST_F(ActionMachineTest, TheCacheCheckClearsADeadEntryAndDropsItsFlag) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  MeleeAnimationAssets& m = mod->avatars.melee_assets;
  PlayerContext& c = ctx();
  auto next_round = [&] {
    mod->core.update_counter.fetch_add(1);
    mod->check_remote_combat_asset_cache();
  };
  for (int i = 0; i < 400 && c.action_assets.directionalHitAssetsReady == 0; ++i) {
    clock.advance_ms(100);
    mod->advance_remote_combat_preloads();
  }
  next_round();
  ASSERT_EQ(mod->avatars.combat_cache_whole_round, mod->update_round_counter());
  EXPECT_EQ(c.action_assets.assetsPreloaded, 1);
  const RemoteCombatAssetCache full = k;
  const MeleeAnimationAssets full_melee = m;
  const auto preload = c.combat_preload;
  const auto knockdown = c.knockdown;
  const auto action_assets = c.action_assets;
  const auto hit_displacement = c.hit_displacement;
  const auto life = c.life;
  // Each entry's flag; a dead entry drops its own and no other.
  const std::function<bool()> flags[] = {
      [&] { return c.combat_preload.stance_asset_preloaded; },
      [&] { return c.combat_preload.attack_asset_preloaded; },
      [&] { return c.combat_preload.sword_attack_asset_preloaded; },
      [&] { return c.knockdown.twoHandAttackPreloaded != 0; },
      [&] { return c.action_assets.dodgeAssetsPreloaded != 0; },
      [&] { return c.hit_displacement.hitReactAssetPreloaded != 0; },
      [&] { return c.life.lifeAssetsReady != 0; },
  };
  struct Case {
    const char* what;
    UObject** object;
    std::size_t flag;
    bool cleared = true;  // the defeated entries are left for the defeated walk
  };
  const Case cases[] = {
      {"stance slot 1", &k.fist_stance_slots[1].object, 0},
      {"the fist attack sequence", &k.fist_attack_sequence, 1},
      {"a one-hand attack", &m.one_hand_attacks[2].object, 2},
      {"a two-hand attack", &m.two_hand_attacks[0].object, 3},
      {"the two-hand dodge", &k.two_hand_dodge.object, 4},
      {"the fist hit-react", &k.fist_hit_react.object, 5},
      {"the defeated loop", &k.defeated_loop.object, 6, false},
  };
  int n = 0;
  for (const Case& t : cases) {
    UObject* dead = anim->add_montage((u"/Game/Test/Dead" + std::u16string(1, static_cast<char16_t>(u'A' + n++))).c_str(), 1.0F);
    RC::Unreal::StandIn::MarkAsGarbage(dead);
    *t.object = dead;
    next_round();
    EXPECT_EQ(*t.object == nullptr, t.cleared) << t.what;
    for (std::size_t f = 0; f < std::size(flags); ++f) EXPECT_EQ(flags[f](), f != t.flag) << t.what << ", flag " << f;
    EXPECT_NE(mod->avatars.combat_cache_whole_round, mod->update_round_counter()) << t.what;
    EXPECT_EQ(k.fists_ready_idle.object, full.fists_ready_idle.object) << t.what;
    EXPECT_EQ(k.fist_attack_montage.object, full.fist_attack_montage.object) << t.what;
    EXPECT_EQ(k.fist_stance_slots[0].object, full.fist_stance_slots[0].object) << t.what;
    EXPECT_EQ(m.one_hand_attacks[1].object, full_melee.one_hand_attacks[1].object) << t.what;
    EXPECT_EQ(k.defeated_entry.object, full.defeated_entry.object) << t.what;
    k = full;
    m = full_melee;
    c.combat_preload = preload;
    c.knockdown = knockdown;
    c.action_assets = action_assets;
    c.hit_displacement = hit_displacement;
    c.life = life;
    next_round();
    EXPECT_EQ(mod->avatars.combat_cache_whole_round, mod->update_round_counter()) << t.what;
  }
  // Flags a dead entry dropped come back on the player's next advance in a
  // round another player's check found whole (the walks over, nothing loads).
  c.combat_preload.sword_attack_asset_preloaded = false;
  c.knockdown.twoHandAttackPreloaded = 0;
  c.action_assets.dodgeAssetsPreloaded = 0;
  c.life.lifeAssetsReady = 0;
  mod->advance_remote_combat_preloads();
  EXPECT_TRUE(c.combat_preload.sword_attack_asset_preloaded);
  EXPECT_EQ(c.knockdown.twoHandAttackPreloaded, 1);
  EXPECT_EQ(c.action_assets.dodgeAssetsPreloaded, 1);
  EXPECT_EQ(c.life.lifeAssetsReady, 1);
  EXPECT_EQ(c.action_assets.assetPreloadAttempts, action_assets.assetPreloadAttempts);
  // An object found live in one round and collected before the next is
  // asked again, not taken from the round before.
  mod->avatars.combat_cache_whole_round = UINT64_MAX;
  mod->check_remote_combat_asset_cache();
  UObject* const dodge = k.two_hand_dodge.object;
  ASSERT_NE(dodge, nullptr);
  RC::Unreal::StandIn::MarkAsGarbage(dodge);
  next_round();
  EXPECT_EQ(k.two_hand_dodge.object, nullptr);
  EXPECT_EQ(c.action_assets.dodgeAssetsPreloaded, 0);
  mod->clear_player_context_selection();
}

// A later player's directional walk takes the slots an earlier walk filled as
// they are, and loads again only a slot whose object is gone.
TEST_F(ActionMachineTest, ADirectionalWalkLoadsOnlyTheSharedSlotsThatAreNotUsable) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  ActionAssetsGroup& g = ctx().action_assets;
  RemoteCombatPreloadState& p = ctx().combat_preload;
  auto walk = [&] {
    for (int i = 0; i < 400 && g.directionalHitAssetsReady == 0 && !p.directional_walk_ended; ++i) {
      clock.advance_ms(100);
      mod->advance_remote_combat_preloads();
    }
  };
  walk();
  ASSERT_EQ(g.directionalHitAssetsReady, 1);
  UObject* const loaded_7 = k.hit_react_montages[7].object;
  UObject* const loaded_30 = k.knockback_montages[6].object;
  ASSERT_NE(loaded_7, nullptr);
  ASSERT_NE(loaded_30, nullptr);
  // Slot 6 holds another usable montage, which a load of its path would
  // replace; slot 7 is emptied; slot 30's object is collected, and its asset
  // (a fixed object) no longer loads.
  k.hit_react_montages[6] = k.hit_react_montages[8];
  k.hit_react_montages[7] = {};
  loaded_30->GetObjectItem()->ClearRootSet();
  RC::Unreal::StandIn::MarkAsGarbage(loaded_30);
  RC::Unreal::StandIn::CollectGarbage();
  g.directionalHitAssetsReady = 0;
  g.directionalHitPreloadStep = 0;
  p.directional_hit_preload_next_ms = 0;
  walk();
  EXPECT_EQ(k.hit_react_montages[6].object, k.hit_react_montages[8].object);  // kept as filled
  EXPECT_EQ(k.hit_react_montages[7].object, loaded_7);                        // loaded again
  // The dead slot was not taken as filled: its loads failed and the walk
  // ended with it missing.
  EXPECT_EQ(g.directionalHitAssetsReady, 0);
  EXPECT_TRUE(p.directional_walk_ended);
  EXPECT_EQ(mod->combat.combat_stage, "remote-directional-hit-preload-complete-with-missing");
  mod->clear_player_context_selection();
}

class MissingDefeatedLoopTest : public ActionMachineTest {
 protected:
  void add_content(Testing::CannedGame& g) override {
    missing = kDefeatedLoopPath;
    ActionMachineTest::add_content(g);
  }
  static constexpr const char16_t* kDefeatedLoopPath =
      u"/Game/AnimLibrary/Humanoid/Man/Items/NoWeapon/Hits/Defeated/"
      u"A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01.A_Man_NWpn_Hit_Defeated_Push_Humanoid_Loop_01";
};

// Each defeated asset has three tries of its own, counted afresh after the
// asset before it loaded, and a failed try takes no turn from the combat
// stages.
TEST_F(MissingDefeatedLoopTest, ADefeatedAssetGetsThreeTriesOfItsOwnAndAFailureHoldsNothingBack) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  const RemoteCombatAssetCache& k = mod->avatars.combat_assets;
  empty_combat_preloads();
  mod->advance_remote_combat_preloads();  // the entry loads, alone in its call
  ASSERT_NE(k.defeated_entry.object, nullptr);
  ASSERT_EQ(ctx().action_assets.assetPreloadAttempts, 0U);
  clock.advance_ms(350);
  mod->advance_remote_combat_preloads();  // the loop's first try fails
  EXPECT_EQ(k.defeated_loop.object, nullptr);
  EXPECT_EQ(ctx().action_assets.assetPreloadAttempts, 1U);
  clock.advance_ms(1500);
  mod->advance_remote_combat_preloads();  // the second fails
  EXPECT_EQ(k.defeated_loop.object, nullptr);
  anim->add_montage(kDefeatedLoopPath, 2.0F);
  clock.advance_ms(1500);
  mod->advance_remote_combat_preloads();  // the third finds it
  EXPECT_NE(k.defeated_loop.object, nullptr);
  for (int i = 0; i < 10 && ctx().life.lifeAssetsReady == 0; ++i) {
    clock.advance_ms(350);
    mod->check_remote_combat_asset_cache();
    mod->advance_remote_combat_preloads();
  }
  EXPECT_EQ(ctx().life.lifeAssetsReady, 1);
  EXPECT_FALSE(ctx().combat_preload.life_walk_ended);
  mod->clear_player_context_selection();
}

// A collected interaction montage is loaded again at the next round even when
// every other slot is full: a full cache is not taken for a whole one.
TEST_F(ActionMachineTest, ACollectedInteractionMontageIsLoadedAgainInAFullCache) {
  anim->add_static_meshes({u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Axe_Pickaxe.SM_ItMw_2H_Axe_Pickaxe",
                           u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple",
                           u"/Game/Assets/Items/Herb/SM_ItFo_Plants_Herb_01_Food.SM_ItFo_Plants_Herb_01_Food",
                           u"/Game/Assets/Items/Potion/SM_ItFo_Potion_Mana_03_visual.SM_ItFo_Potion_Mana_03_visual",
                           u"/Game/Assets/Items/Food/SM_ItFo_Potion_Water_01_Visual.SM_ItFo_Potion_Water_01_Visual",
                           u"/Game/Assets/Items/Herb/SM_ItMi_Joint_01.SM_ItMi_Joint_01"});
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  InteractionAssetCache& cache = mod->avatars.interaction_assets;
  cache = InteractionAssetCache{};
  mod->avatars.interaction_cache_whole_round = 0;
  for (int i = 0; i < 40 && mod->avatars.interaction_cache_whole_round == 0; ++i) {
    clock.advance_ms(80);
    mod->core.update_counter.fetch_add(1);
    mod->ensure_interaction_assets_loaded();
  }
  ASSERT_NE(mod->avatars.interaction_cache_whole_round, 0U);
  UObject* const dead = anim->add_montage(u"/Game/Test/DeadPickaxe.DeadPickaxe", 1.0F);
  RC::Unreal::StandIn::MarkAsGarbage(dead);
  cache.slots[0].object = dead;  // its path id stays
  mod->core.update_counter.fetch_add(1);
  clock.advance_ms(80);
  mod->ensure_interaction_assets_loaded();
  EXPECT_NE(cache.slots[0].object, dead);
  EXPECT_FALSE(interaction_asset_slot_missing(cache, 0));  // loaded again in this call
  mod->clear_player_context_selection();
}

// An eating player's food loads first; what the proxy holds for mining is
// only ever the pickaxe.
TEST_F(ActionMachineTest, AFoodLoadedFirstIsNeverTheMiningProp) {
  anim->add_static_meshes({u"/Game/Assets/Items/Food/SM_ItFo_Apple.SM_ItFo_Apple"});
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  InteractionAssetCache& cache = mod->avatars.interaction_assets;
  cache = InteractionAssetCache{};
  mod->avatars.interaction_cache_whole_round = 0;
  ctx().remote_prop.mining_prop_mesh = nullptr;
  ctx().action_presentation.actionType = 9;
  ctx().remote_action.action_interaction = 4;
  ctx().remote_action.consumable_live = true;
  mod->ensure_interaction_assets_loaded();  // the eating montage
  clock.advance_ms(80);
  mod->ensure_interaction_assets_loaded();  // then the apple
  ASSERT_FALSE(interaction_asset_slot_missing(cache, 8));
  EXPECT_EQ(ctx().remote_prop.mining_prop_mesh, nullptr);
  mod->clear_player_context_selection();
}

// A work prop put aside stays the proxy's, hidden and without collision; a
// destroyed one is forgotten.
TEST_F(ActionMachineTest, AWorkPropPutAsideIsHiddenWithoutCollisionAndADestroyedOneIsForgotten) {
  frame();
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  for (const std::uint8_t destroy : {0, 1}) {
    RC::Unreal::AActor* prop = game->world->SpawnActor(game->pawn_class);
    ASSERT_NE(prop, nullptr);
    WorkPropGroup& w = ctx().work_prop;
    w.workPropActor = prop;
    w.workPropHandle = to_weak_object_handle(prop);
    mod->clear_remote_work_prop(destroy);
    EXPECT_EQ(w.workPropActor, destroy != 0 ? nullptr : prop) << int(destroy);
    if (destroy == 0) {
      EXPECT_EQ(read_bool_property(prop, u"bHidden"), std::optional<std::uint8_t>(1));
      EXPECT_EQ(read_bool_property(prop, u"bActorEnableCollision"), std::optional<std::uint8_t>(0));
    } else {
      EXPECT_FALSE(is_live_object(prop)) << "a destroyed prop is not left standing";
    }
  }
  mod->clear_player_context_selection();
}

}  // namespace
}  // namespace Brask

namespace Brask {
namespace {

TEST_F(ActionMachineTest, TheFeedGateRunsFromWalkAt42AndBackAt18NotWithin850Ms) {
  frame();
  mod->core.options.remote_anim_feed = true;
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  anim->recreate_instance(mesh());  // the proxy's own anim instance
  UObject* instance = get_owned_anim_instance(c.proxy.remoteProxy, mesh());
  ASSERT_NE(instance, nullptr);
  c.movement.sampleValid = 0;
  auto feed = [&](double speed, int frames) { return feed_gate(instance, speed, frames); };
  // The last trace line of `event` in the remote visual trace.
  const auto last_trace = [&](const char* event) {
    std::string found;
    for (const std::string& line : feature_log_lines("remote-visual-trace.log"))
      if (line.find(std::string(" event=") + event + " ") != std::string::npos) found = line;
    return found;
  };
  feed(10, 1);                        // a proxy never fed starts as a still one
  EXPECT_FALSE(c.feed_gate.moving);
  EXPECT_EQ(c.movement.sanitizedAnimSpeed, 0);
  EXPECT_NE(last_trace("feed-gate").find(" lastFeedTick=-1 tick="), std::string::npos) << last_trace("feed-gate");
  EXPECT_EQ(feed(43.5, 1), u"Walk");  // from idle at once
  EXPECT_NE(last_trace("anim-write").find(" gait=Walk direction=0 movementState=1 walkSpeed=0"), std::string::npos)
      << last_trace("anim-write");
  EXPECT_EQ(feed(43.5, 30), u"Walk");  // above 42 but within 850 ms of starting to move
  EXPECT_EQ(feed(43.5, 30), u"Run");
  EXPECT_NE(last_trace("anim-write").find(" gait=Run direction=0 movementState=1 walkSpeed=1"), std::string::npos)
      << last_trace("anim-write");
  EXPECT_EQ(feed(30, 60), u"Run");    // a runner walks again only at 18
  EXPECT_EQ(feed(17, 60), u"Walk");
  EXPECT_TRUE(c.feed_gate.moving);
  EXPECT_EQ(feed(10, 10), u"Walk");   // 10 keeps a moving proxy moving
  EXPECT_TRUE(c.feed_gate.moving);
  feed(0, 30);
  EXPECT_FALSE(c.feed_gate.moving);
  feed(10, 10);                       // but does not start a still one
  EXPECT_FALSE(c.feed_gate.moving);
  // A measured sample that reports a stop, with no motion in the last 260 ms,
  // stops a moving proxy at once whatever its speed.
  feed(43.5, 10);
  ASSERT_TRUE(c.feed_gate.moving);
  c.movement.sampleValid = 1;
  c.movement.reportsStop = 1;
  c.movement_intake.lastMotionMs = 0;
  feed(43.5, 1);
  EXPECT_FALSE(c.feed_gate.moving);
  c.movement.sampleValid = 0;
  c.movement.reportsStop = 0;
  // A smoothed direction no longer than 1 gives the graph no velocity.
  c.feed_gate.moving = true;
  c.feed_gate.velocity_x = 1.0;
  c.feed_gate.velocity_y = 0;
  c.movement_intake.lastMotionMs = monotonic_now_ms();
  feed(1.0, 1);
  ASSERT_TRUE(c.feed_gate.moving);
  ASSERT_EQ(c.feed_gate.velocity_x, 1.0);
  EXPECT_NE(last_trace("anim-write").find(" graphVelX=0 graphVelY=0 animVelX=1 "), std::string::npos)
      << last_trace("anim-write");
  feed(0, 30);
  ASSERT_FALSE(c.feed_gate.moving);
  c.movement_intake.gait = u"Sprint";  // a sprint the update names is taken as it is
  EXPECT_EQ(feed(400, 1), u"Sprint");
  // A second feed in the same mod tick is refused.
  const double speed = c.movement.sanitizedAnimSpeed;
  c.movement.remoteSpeed = 400;
  mod->gate_remote_anim_feed(instance);
  EXPECT_EQ(c.movement.sanitizedAnimSpeed, speed);
  EXPECT_EQ(c.feed_gate.last_result, u"tick-already-used");
  mod->clear_player_context_selection();
}

// The proxy's own graph learns whether it moves: a walker gets its clamped
// walk speed, a proxy come to a stop gets speed 0, "stopped", and the
// stopping, blocked and locked flags a graph may hold are cleared.
TEST_F(ActionMachineTest, TheFeedTellsTheGraphAStoppedProxyStandsStill) {
  frame();
  mod->core.options.remote_anim_feed = true;
  ASSERT_TRUE(mod->select_player_context(kPlayer, false));
  PlayerContext& c = ctx();
  RC::Unreal::UClass* engine_instance = anim->recreate_instance(mesh())->GetClassPrivate();
  RC::Unreal::UClass* graph = Testing::ClassBuilder(u"/Game/Test/ABP_Locomotion", u"ABP_Locomotion_C", engine_instance)
                      .prop<RC::Unreal::FFloatProperty>(u"m_Speed")
                      .prop<RC::Unreal::FBoolProperty>(u"bShouldMove")
                      .prop<RC::Unreal::FBoolProperty>(u"bStopped")
                      .prop<RC::Unreal::FBoolProperty>(u"bStopping")
                      .prop<RC::Unreal::FBoolProperty>(u"bBlockedState")
                      .prop<RC::Unreal::FBoolProperty>(u"bLockedMovement")
                      .get();
  UObject* instance = RC::Unreal::StandIn::NewObject(graph, mesh());
  *mesh()->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = instance;
  ASSERT_EQ(get_owned_anim_instance(c.proxy.remoteProxy, mesh()), instance);
  c.movement.sampleValid = 0;
  auto feed = [&](double speed, int frames) { return feed_gate(instance, speed, frames); };
  feed(43.5, 5);
  ASSERT_TRUE(c.feed_gate.moving);
  EXPECT_FLOAT_EQ(*read_real_property(instance, u"m_Speed"), 135);
  EXPECT_EQ(read_bool_property(instance, u"bShouldMove"), 1);
  EXPECT_EQ(read_bool_property(instance, u"bStopped"), 0);
  for (const char16_t* name : {u"bStopping", u"bBlockedState", u"bLockedMovement"}) write_bool_property(instance, name, true);
  feed(0, 30);
  ASSERT_FALSE(c.feed_gate.moving);
  EXPECT_FLOAT_EQ(*read_real_property(instance, u"m_Speed"), 0);
  EXPECT_EQ(read_bool_property(instance, u"bShouldMove"), 0);
  EXPECT_EQ(read_bool_property(instance, u"bStopped"), 1);
  for (const char16_t* name : {u"bStopping", u"bBlockedState", u"bLockedMovement"})
    EXPECT_EQ(read_bool_property(instance, name), 0) << Platform::utf16_to_utf8(name);
  mod->clear_player_context_selection();
}

}  // namespace
}  // namespace Brask
