// The per-player state record: one per remote player id, plus the default context
// (id 0) in the main object. Flat and allocated once per player; never copied on
// hot paths. Groups are declared in the folder of the code that first writes them.
#pragma once

#include <array>
#include <cstdint>

#include "native/avatars/animation_records.h"
#include "native/avatars/avatars_context.h"
#include "native/avatars/presentation_records.h"
#include "native/combat/combat_context.h"
#include "native/core/lazy_array.h"
#include "native/identity/identity_context.h"
#include "native/items/items_context.h"
#include "native/net/combat_results.h"
#include "native/net/net_context.h"

namespace Brask {

// Remote player contexts held at once (the customization registry's own
// bound): a server naming more players is refused, not given memory.
inline constexpr std::size_t kMaxPlayerContexts = 1024;

struct IdentityGroup {
  std::uint8_t remotePlayerAppearanceKnown = 0;
  std::uint32_t playerId = 0;  // the context's own id, 0 in the default context
};

struct PlayerContext {
  static constexpr std::size_t kSlots = 32;

  ActionHistoryGroup action_history;              // 1
  MovementGroup movement;                                 // 2
  ActionPresentationGroup action_presentation;            // 3
  AnimFeedGroup anim_feed;                                // 4
  AppearanceGroup appearance;                             // 5
  AppearanceSlotsGroup appearance_slots;                  // 6
  LocomotionBlendGroup locomotion_blend;                  // 7
  RangedStateRecordsGroup ranged_state_records;           // 8
  BowStringGroup bow_string;                              // 9
  BurnVfxGroup burn_vfx;                                  // 10
  ActionAssetsGroup action_assets;                        // 11
  struct EquipmentGroup {
    std::uint8_t hasEquippedWeapon = 0, equipmentInCombat = 0, equipmentInHand = 0;
    std::uint32_t equipmentItemId = 0;
    std::uint8_t equipmentStance = 0;
    float weaponDamageBase = 0;
    std::uint8_t equipmentWeapon = 0, equippedWeapon = 0;
  } equipment;                                            // 12
  SnapshotArrivalGroup snapshot_arrival;                  // 13
  HitDisplacementGroup hit_displacement;                  // 14
  SpellVisualTransformsGroup spell_visual_transforms;     // 15
  IdentityHeadGroup identity_head;                        // 16
  PresentationGroup presentation;                         // 17
  WorkPropGroup work_prop;                                // 18
  LocomotionStepsGroup locomotion_steps;                  // 19
  LifeGroup life;                                         // 20
  LifecycleGroup lifecycle;                               // 21
  GroundOverlayGroup ground_overlay;                      // 22
  LocomotionBindingWatchGroup locomotion_binding_watch;   // 23
  SpellStateGroup spell_state;                            // 24
  RemoteMarkerGroup remote_marker;                        // 25
  MeleeOverlayGroup melee_overlay;                        // 26
  MeshYawGroup mesh_yaw;                                  // 27
  MutableGroup mutable_state;                             // 28 "mutable"
  NameplateGroup nameplate;                               // 29
  SpellOrbGroup spell_orb;                                // 30
  IdentityGroup identity;                                 // 31
  ProgressionGroup progression;                           // 32
  ProxyGroup proxy;                                       // 33
  RangedPresentationGroup ranged_presentation;            // 34
  LazyArray<RangedShotRecord, kSlots> ranged_shots;       // 35, made on the first write
  RangedClearGroup ranged_clear;                          // 36
  NetTimingGroup net_timing;                              // 37
  LocomotionChainGroup locomotion_chain;                  // 38
  ResolvedCatalogGroup resolved_catalog;                  // 39
  RuneVisualGroup rune_visual;                            // 40
  ScriptedAnimationGroup scripted_animation;              // 41
  MovementSamplesGroup movement_samples;                  // 42
  ServerTimelineGroup server_timeline;                    // 43
  SpellPresentationGroup spell_presentation;              // 44
  LazyArray<SpellProjectileRecord, kSlots> spell_projectiles;  // 45, made on the first write
  SpellPresentationTailGroup spell_presentation_tail;     // 46
  TimingSamplesGroup timing_samples;                      // 47
  RemoteEffectsGroup remote_effects;                      // 48
  KnockdownGroup knockdown;                               // 49
  AnimationPassGroup animation_pass;                      // 50
  WeaponVisualsGroup weapon_visuals;                      // 51
  RemoteIdentityGroup remote_identity;                    // 52
  MovementIntakeGroup movement_intake;                    // movement intake (native/avatars)
  RemoteProxyState proxy_state;                           // proxy placement (native/avatars)
  HitSlideGroup hit_slide;                                // knock-back slide (native/avatars)
  MeleePreloadState melee_preload;                        // melee preload (native/avatars)
  RemoteActionRecord remote_action;                       // remote action record (native/avatars)
  RemoteActionMachineState action_machine;                // remote action machine (native/avatars)
  RemoteAnimFeedState feed_gate;                          // the animation feed gate (native/avatars)
  RemoteWeaponVisual weapon_visual;                       // remote weapon visual (native/avatars)
  RemoteItemsGroup remote_items;                          // remote equipment and progression (native/items)
  RemotePropRecord remote_prop;                           // remote consumable or mining prop (native/items)
  // Remote animation: playback binding, action trace, combat preloads, animation sub-record (native/avatars).
  RemoteActionBinding action_binding;
  RemoteCombatPreloadState combat_preload;
  RemoteAnimationState animation;
  RemoteRangedGroup remote_ranged;                        // remote bow and crossbow presentation (native/combat)
  TorchFireState torch_fire;                              // remote torch fire (native/avatars)
  RemoteHandDomainState hand_domain;                      // remote hand domain (native/avatars)
  RemoteScriptedAnimationState remote_scripted;           // remote scripted animation (native/avatars)
  RemoteCastPresentationState cast_presentation;          // remote cast animation (native/combat)
  SessionTouchGroup session_touch;                        // packets handled for the player (native/net)
  // Diagnostics texts (native/diagnostics): the last mesh description and visibility audit.
  RC::StringType mesh_description_json = STR("{}");
  RC::StringType visibility_audit_json = STR("{}");
  RemoteHitGroup remote_hit;                              // hit presentation keys (native/net)
};

}  // namespace Brask
