// The remote animation records: the playback binding of a remote action and its
// trace ring, the shared combat asset cache and each player's walk through its
// preloads, the animation sub-record (pass control, locomotion binding, ground
// overlay, watchdogs), the layered clip and its magic and ranged samples, and
// the fixed locomotion, rune-scroll and cast-segment tables.
// Fields the context already keeps in an older group live there only (see the
// folder README's mapping table); these records hold the rest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "native/avatars/avatars_records.h"
#include "native/engine/object_validity.h"
#include "native/engine/revised_text.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// What the manual-clock playback of the current remote action is bound to;
// zeroed by every presentation reset.
struct RemoteActionBinding {
  RC::Unreal::UObject* bound_instance = nullptr;  // null until the binding completes
  RC::Unreal::UObject* bound_asset = nullptr;
  WeakObjectHandle bound_asset_handle = 0;
  RC::StringType visual_asset;                    // full name of bound_asset
  RC::Unreal::UObject* bound_mesh = nullptr;
};

// A full name kept for the object it describes: its weak handle (slot and
// serial) and a fingerprint of the classes and names along its outer chain, so
// another object in the slot or a rename is described again.
struct FullNameMemo {
  WeakObjectHandle handle = 0;
  std::uint64_t names = 0;
  RC::StringType text;
};

// Combat montages and sequences shared by all remote players, each rooted by
// its loader. Melee stance slots 2..5 and the one- and two-handed attack slots
// are the melee set's (`MeleeAnimationAssets`): one_hand_idles, two_hand_idles,
// one_hand_attacks and two_hand_attacks.
struct RemoteCombatAssetCache {
  std::array<AnimationAssetRef, 2> fist_stance_slots{};  // melee stance slots 0 (ready) and 1 (blocking)
  AnimationAssetRef fists_ready_idle;
  AnimationAssetRef fist_attack_montage;
  RC::Unreal::UObject* fist_attack_sequence = nullptr;  // no id
  AnimationAssetRef one_hand_dodge, two_hand_dodge;
  AnimationAssetRef fist_hit_react;
  std::array<AnimationAssetRef, 24> hit_react_montages{};
  std::array<AnimationAssetRef, 12> knockback_montages{};
  std::array<AnimationAssetRef, 4> knockdown_entry_montages{};
  AnimationAssetRef defeated_entry, defeated_loop, defeated_stand_up;
};

// One player's progress through the combat preloads. The dodge, two-hand,
// hit-react, life and directional flags and the attempt bookkeeping live in
// older groups (README).
struct RemoteCombatPreloadState {
  bool stance_asset_preload_attempted = false, stance_asset_preloaded = false;
  bool attack_asset_preload_attempted = false, attack_asset_preloaded = false;
  bool sword_attack_asset_preload_attempted = false, sword_attack_asset_preloaded = false;
  double asset_preload_next_ms = 0;  // 0 or less = due
  std::uint8_t life_asset_preload_step = 0;
  double life_asset_preload_next_ms = 0;
  double directional_hit_preload_next_ms = 0;
  // Failed loads of the asset the walk is at; after three its slot stays empty,
  // the walk goes on and, at its end, waits for a reset.
  std::uint8_t life_load_failures = 0, directional_load_failures = 0;
  bool life_walk_ended = false, directional_walk_ended = false, directional_missing = false;
};

// The last values each change-only trace event of the animation pass wrote.
// The flags first, then the stages' revisions beside them, then the mesh
// pointers: the stage texts, read only after a revision moved, are kept apart
// (RemoteAnimationTraceTexts) so the pointers share a line with the binding.
struct RemoteAnimationTraceMemory {
  std::uint8_t binding_anim_instance_bound = 0;
  std::uint8_t armor_want_index = 0;
  std::uint8_t nameplate_visible = 0;
  std::uint8_t mesh_match = 0;
  std::uint8_t feed_asset_bound = 0, feed_stale = 0, feed_moving = 0;
  std::int32_t feed_bound_row = 0, feed_binding_state = 0;
  // The stage texts' revisions when last compared: the texts are read only
  // after a revision moved.
  std::uint64_t armor_stage_revision = 0, nameplate_stage_revision = 0;
  RC::Unreal::UObject* mesh_sequence_mesh = nullptr;
  RC::Unreal::UObject* mesh_live_mesh = nullptr;
  RC::Unreal::UObject* mesh_anim_instance = nullptr;
};
// The stage texts the trace events last wrote.
struct RemoteAnimationTraceTexts {
  RC::StringType armor_stage;
  RC::StringType nameplate_stage;
};

inline constexpr std::size_t kRemoteLocomotionRows = 17;

// The animation sub-record of a player context. The pass request, pass count and
// last pass time, the bound instance, the rows, asset and smoothed speed of the
// locomotion, the overlay instance and counters and the state name live in older
// groups (README).
// The fields each pass reads come first; the row tables, the clip's name memo
// and the trace's stage texts, read a slot at a time or on a change, are at the
// end, so a pass touches fewer lines.
struct RemoteAnimationState {
  // Pass control.
  double max_animation_pass_ms = 0;
  std::uint8_t mesh_quiesced = 0;
  std::uint64_t mesh_quiesced_tick = 0;  // game-thread tick counter; 0 = none
  RemoteAnimationTraceMemory trace;
  // Locomotion binding.
  RC::Unreal::UObject* sequence_mesh = nullptr;
  std::int32_t locomotion_binding_state = -1;  // -1 no mesh, 0 not bound, 1 bound
  std::uint8_t blend_bind_stage = 0;           // 0..5
  std::uint64_t blend_bind_step_tick = 0;
  double blend_bind_start_ms = 0;
  double last_locomotion_sample_ms = 0;
  float fed_blend_x = 0, fed_play_rate = 0;
  double fed_speed = 0;
  std::uint8_t locomotion_animating = 0;
  std::uint32_t locomotion_gait = 0;  // 0 idle, 1 walk, 2 run
  std::uint8_t ladder_side_known = 0;
  std::uint8_t ladder_on_right = 1;
  std::int8_t ladder_direction = 0;  // +1 up, -1 down
  std::uint8_t handover_path_is_overlay = 0;
  std::uint32_t ladder_transitions_completed = 0;
  std::uint64_t ladder_direction_tick = 0;
  double ladder_transition_start_ms = 0;
  std::uint64_t locomotion_handover_tick = 0;
  std::uint64_t overlay_wait_start_tick = 0;  // 0 = not waiting
  // Ground overlay.
  RC::Unreal::UObject* overlay_mesh = nullptr;
  std::uint8_t overlay_phase = 0;  // 0 none, 1 paused, 2 class set, 3 resident, 255 gave up
  std::uint64_t overlay_phase_tick = 0;
  // The stage's revision when last found "ground-resident": a resident pass
  // then skips the text (a heap buffer).
  std::uint64_t overlay_stage_resident_revision = 0;
  RevisedText overlay_stage{STR("idle")};
  std::uint64_t layered_clip_key = 0;
  std::uint64_t layered_started_key = 0;  // the clip whose start was last counted
  double base_blendspace_next_load_ms = 0;  // 0 = free
  // Binding watchdogs.
  std::uint32_t binding_drops = 0;
  double last_binding_stale_log_ms = 0;
  std::uint32_t pass_rearms = 0;
  std::uint32_t pass_runs_at_heartbeat = 0;
  std::uint64_t last_heartbeat_tick = 0;
  std::uint64_t binding_unusable_since_tick = 0;  // 0 = usable or still
  std::uint64_t last_forced_rebind_tick = 0;
  std::uint32_t forced_rebinds = 0;
  std::uint8_t rebind_watchdog_disabled = 0;  // after 8 forced rebinds
  // The live mesh the completed pass looked up last, for the watcher that
  // follows it in the same tick; taken once.
  bool pass_end_mesh_kept = false;
  RC::Unreal::UObject* pass_end_mesh = nullptr;
  std::uint64_t pass_end_mesh_tick = 0;  // game-thread tick counter
  // Locomotion rows (binding) and the layered clip's name.
  std::array<RC::Unreal::UObject*, kRemoteLocomotionRows> locomotion_row_assets{};
  std::array<std::uint8_t, kRemoteLocomotionRows> locomotion_row_load_attempted{};
  std::uint64_t locomotion_asset_cache_hits = 0;
  FullNameMemo layered_asset_name;  // the layered clip's full name, made once per clip
  RemoteAnimationTraceTexts trace_texts;
};
// The record keeps its size, so the groups after it keep their cache lines.
static_assert(sizeof(RemoteAnimationState) == 632);

// What one fault-guarded feed of the ground overlay reached: the base blend
// space found live, the mesh's instance, it an overlay, the feed written.
struct GroundOverlayFeed {
  bool base_live = false;
  RC::Unreal::UObject* instance = nullptr;
  bool overlay = false;
  bool written = false;
};

// The upper-body clip chosen for one call of the layered feed.
struct LayeredClipSelection {
  RC::Unreal::UObject* sequence = nullptr;
  std::uint64_t clip_key = 0;  // a new key restarts the clip
  std::uint32_t duration_ms = 0;
  float time = 0;              // seconds, from a sample
  float length_hint = 0;       // seconds, from a sample
  float cast_position = 0;     // seconds, a magic cast segment's place on the cast
  float alpha = 0;
  std::uint8_t sequence_index = 255;  // 0..20 melee, 32 + row magic, 96 + row ranged
  std::uint8_t preload_stage = 0;
  std::uint8_t source = 0;  // 1 hand, 2 fists, 3 melee guard, 4 magic, 5 ranged
  std::uint8_t action_driven = 0;
  std::uint8_t cast_flag = 0;
  std::uint8_t torch = 0;
};

struct MagicUpperBodySample {
  RC::Unreal::UObject* sequence = nullptr;
  std::uint64_t sample_key = 0;
  std::uint32_t duration_ms = 0;
  float time = 0;           // 0..row length
  float cast_position = 0;  // at least 0
  float row_length = 0;
  float alpha = 0;          // 0..1
  std::uint8_t row = 255;
  std::uint8_t kind = 0;    // 1 rune equip, 2 rune idle, 3 cast segment, 4 rune unequip
  std::uint8_t looping = 0;
  std::uint8_t rune_in_hand = 0;
};

struct RangedUpperBodySample {
  RC::Unreal::UObject* sequence = nullptr;
  std::uint64_t sample_key = 0;
  std::uint32_t duration_ms = 0;
  float time = 0;
  float row_length = 0;
  float alpha = 0;
  std::uint8_t row = 255;
  std::uint8_t looping = 0;
};

// One row of the fixed locomotion table; row 0's state follows the gait.
struct RemoteLocomotionRow {
  const RC::CharType* object_path;
  const RC::CharType* short_name;
  bool blend_space;
  bool looping;
  const char* state_name;
};

inline constexpr std::array<RemoteLocomotionRow, kRemoteLocomotionRows> kRemoteLocomotionTable{{
    {STR("/Game/AnimLibrary/Humanoid/Man/Movement/Grounded/N/BS_Man_N_WalkRun_F.BS_Man_N_WalkRun_F"),
     STR("BS_Man_N_WalkRun_F"), true, true, "Idle"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Movement/New_In_Air/Jump_BS_S.Jump_BS_S"), STR("Jump_BS_S"), true, true,
     "Jump"},
    {STR("/Game/AnimLibrary/Humanoid/ALS/Animations/Swim/ALS_Swim_WalkRun_F_NLH.ALS_Swim_WalkRun_F_NLH"),
     STR("ALS_Swim_WalkRun_F_NLH"), true, true, "Swim"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_Ladder_Left_Idle.A_Man_Ladder_Left_Idle"),
     STR("A_Man_Ladder_Left_Idle"), false, true, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_Ladder_Right_Idle.A_Man_Ladder_Right_Idle"),
     STR("A_Man_Ladder_Right_Idle"), false, true, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_LadderLeftRight.A_Man_LadderLeftRight"),
     STR("A_Man_LadderLeftRight"), false, false, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_LadderRightLeft.A_Man_LadderRightLeft"),
     STR("A_Man_LadderRightLeft"), false, false, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_LadderLeftRightDown.A_Man_LadderLeftRightDown"),
     STR("A_Man_LadderLeftRightDown"), false, false, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Ladder/A_Man_LadderRightLeftDown.A_Man_LadderRightLeftDown"),
     STR("A_Man_LadderRightLeftDown"), false, false, "Ladder"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/Climbing/StepUp/A_Man_N_Run_StepUp_L.A_Man_N_Run_StepUp_L"),
     STR("A_Man_N_Run_StepUp_L"), false, false, "Traversal"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/Climbing/Reach/A_Man_N_Reach.A_Man_N_Reach"),
     STR("A_Man_N_Reach"), false, false, "Traversal"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/Climbing/Vault/A_Man_N_Vault_L.A_Man_N_Vault_L"),
     STR("A_Man_N_Vault_L"), false, false, "Traversal"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/WallClimbing/A_Man_Climb_N_Pose.A_Man_Climb_N_Pose"),
     STR("A_Man_Climb_N_Pose"), false, true, "WallClimb"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/WallClimbing/CycleClimbing/"
         "A_Man_Climb_Up_C_01.A_Man_Climb_Up_C_01"),
     STR("A_Man_Climb_Up_C_01"), false, true, "WallClimb"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Traversal/WallClimbing/CycleClimbing/"
         "A_Man_Climb_Down_C_01.A_Man_Climb_Down_C_01"),
     STR("A_Man_Climb_Down_C_01"), false, true, "WallClimb"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Movement/Aim/"
         "A_Man_Bow_N_Aim_BlendSpace.A_Man_Bow_N_Aim_BlendSpace"),
     STR("A_Man_Bow_N_Aim_BlendSpace"), true, true, "BowAimMoving"},
    {STR("/Game/AnimLibrary/Humanoid/Man/Items/Bow/Movement/Grounded/N/Movement/DrawnFullyString/"
         "A_Man_Bow_N_DrawnFullyString_BlendSpace.A_Man_Bow_N_DrawnFullyString_BlendSpace"),
     STR("A_Man_Bow_N_DrawnFullyString_BlendSpace"), true, true, "BowDrawnMoving"},
}};

// One rune-scroll clip: "/Game/AnimLibrary/Humanoid/Man/Items/RuneScrolls/Cast/Anims/"
// + folder + "/" + name + "." + name; the loaded objects are the magic asset slots'.
struct RuneScrollAnimationRow {
  const RC::CharType* folder;
  const RC::CharType* name;
  float length_s;
};

inline constexpr std::size_t kRuneScrollAnimationRows = 35;

inline constexpr std::array<RuneScrollAnimationRow, kRuneScrollAnimationRows> kRuneScrollAnimationTable{{
    {STR("Equip"), STR("A_Man_Equip_ScrollRune_In"), 1.333333F},
    {STR("Equip"), STR("A_Man_Unequip_ScrollRune_Out"), 1.6F},
    {STR("Movement/Idle"), STR("A_Man_IdleScrollRune"), 6.166667F},
    {STR("Fire/Firebolt"), STR("A_Man_Firebolt_In"), 0.866667F},
    {STR("Fire/Firebolt"), STR("A_Man_Firebolt_Charge"), 0.333333F},
    {STR("Fire/Firebolt"), STR("A_Man_FireboltLaunch_In"), 0.666667F},
    {STR("Ice/Icebolt"), STR("A_Man_Icebolt_In"), 1.0F},
    {STR("Ice/Icebolt"), STR("A_Man_Icebolt_Charge"), 0.833333F},
    {STR("Ice/Icebolt"), STR("A_Man_IceboltLaunch_In"), 0.5F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_In"), 1.333333F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_Charge01"), 0.166667F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_Transition01"), 0.3F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_Charge02"), 0.7F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_Transition02"), 0.4F},
    {STR("Fire/Fireball"), STR("A_Man_Fireball_Charge03"), 0.6F},
    {STR("Fire/Fireball"), STR("A_Man_FireballLaunch_In"), 0.333333F},
    {STR("Fire/Fireball"), STR("A_Man_FireballLaunchRune_Out"), 1.333333F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLighting_In"), 2.066667F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLighting_Charge01"), 1.0F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLighting_Charge02"), 1.033333F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLighting_Charge03"), 1.033333F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLighting_Charge04"), 1.033333F},
    {STR("Electric/BallLightning"), STR("A_Man_BallLightingLaunch_In"), 0.666667F},
    {STR("Ice/IceBlock"), STR("A_Man_IceBlock_In"), 1.5F},
    {STR("Ice/IceBlock"), STR("A_Man_IceBlockCharge"), 0.333333F},
    {STR("Ice/IceBlock"), STR("A_Man_IceBlockLaunch"), 0.5F},
    {STR("Ice/IceBlock"), STR("A_Man_IceBlockLaunchRune_Out"), 1.266667F},
    {STR("Light"), STR("A_Man_Light_In"), 1.866667F},
    {STR("Light"), STR("A_Man_LightCharge"), 0.133333F},
    {STR("Light"), STR("A_Man_LightLaunch"), 0.466667F},
    {STR("Light"), STR("A_Man_LightLaunchRune_Out"), 0.733333F},
    {STR("Wind/FistOfWind"), STR("A_Man_FistOfWind_In"), 0.733333F},
    {STR("Wind/FistOfWind"), STR("A_Man_FistOfWindCharge"), 0.133333F},
    {STR("Wind/FistOfWind"), STR("A_Man_FistOfWindLaunch"), 0.533333F},
    {STR("Wind/FistOfWind"), STR("A_Man_FistOfWindLaunchRune_Out"), 0.766667F},
}};

// A stretch of a cast's timeline played by one rune-scroll row.
struct SpellCastSegment {
  std::uint8_t row = 0;
  float start_s = 0;
  float end_s = 0;
};

// The segments of one spell's cast, in order; the launch list replaces the main
// list while the spell's launch montage plays.
struct SpellCastSegments {
  std::uint16_t spell_id = 0;
  std::array<SpellCastSegment, 7> main{};
  std::uint8_t main_count = 0;
  std::array<SpellCastSegment, 1> launch{};
  std::uint8_t launch_count = 0;
};

inline constexpr SpellCastSegments fire_ball_cast_segments(std::uint16_t spell_id) {
  return {spell_id,
          {{{9, 0.0F, 1.333333F},
            {10, 1.333333F, 1.5F},
            {11, 1.5F, 1.8F},
            {12, 1.8F, 2.5F},
            {13, 2.5F, 2.9F},
            {14, 2.9F, 3.5F},
            {15, 3.5F, 3.833333F}}},
          7,
          {{{16, 0.0F, 1.33F}}},
          1};
}

inline constexpr std::array<SpellCastSegments, 8> kSpellCastSegmentTable{{
    {2, {{{3, 0.0F, 0.866667F}, {4, 0.866667F, 1.2F}, {5, 1.2F, 1.866667F}}}, 3, {}, 0},
    {7, {{{6, 0.0F, 1.0F}, {7, 1.0F, 1.833333F}, {8, 1.833333F, 2.333333F}}}, 3, {}, 0},
    fire_ball_cast_segments(5),
    fire_ball_cast_segments(6),
    {12,
     {{{17, 0.0F, 2.066667F},
       {18, 2.066667F, 3.066667F},
       {19, 3.066667F, 4.1F},
       {20, 4.1F, 5.133333F},
       {21, 5.133333F, 6.166667F},
       {22, 6.166667F, 6.833333F}}},
     6,
     {},
     0},
    {11, {{{23, 0.0F, 1.5F}, {24, 1.5F, 1.833333F}, {25, 1.833333F, 2.333333F}, {26, 2.333333F, 3.6F}}}, 4, {}, 0},
    {1, {{{27, 0.0F, 1.866667F}, {28, 1.866667F, 2.0F}, {29, 2.0F, 2.466667F}, {30, 2.466667F, 3.2F}}}, 4, {}, 0},
    {4, {{{31, 0.0F, 0.733333F}, {32, 0.733333F, 0.866667F}, {33, 0.866667F, 1.4F}, {34, 1.4F, 2.166667F}}}, 4, {}, 0},
}};

}  // namespace Brask
