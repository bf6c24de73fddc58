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
  // Set once the identity head layer was found a default head without a layer
  // for head `quietHeadIndex`; cleared by every step that may change the layer.
  // Kept here, in a line the tick already reads, so a quiet player's head step
  // reads neither the layer nor its stage text (native/identity).
  std::uint8_t quietHeadLayer = 0, quietHeadIndex = 0;
  std::uint32_t playerId = 0;                           // the context's own id, 0 in the default context
};

struct alignas(64) PlayerContext {
  static constexpr std::size_t kSlots = 32;
  // Aligned to a cache line, with its members ordered so the fields one tick
  // reads for a player share lines (a 60 Hz tick finds the context cold): the
  // groups a tick reads, in the order that packs their read fields closest,
  // then those it does not read. The numbers are the groups' own, not places.
  TorchFireState torch_fire;                            // remote torch fire (native/avatars)
  LifeGroup life;                                       // 20
  RemoteAnimationState animation;                       // animation sub-record (native/avatars)
  AnimFeedGroup anim_feed;                              // 4
  RuneVisualGroup rune_visual;                          // 40
  MovementGroup movement;                               // 2
  ProgressionGroup progression;                         // 32
  RemoteCombatPreloadState combat_preload;              // combat preloads (native/avatars)
  ScriptedAnimationGroup scripted_animation;            // 41
  LazyArray<RangedShotRecord, kSlots> ranged_shots;     // 35, made on the first write
  IdentityHeadGroup identity_head;                      // 16
  AppearanceGroup appearance;                           // 5
  RemotePropRecord remote_prop;                         // remote consumable or mining prop (native/items)
  MovementIntakeGroup movement_intake;                  // movement intake (native/avatars)
  NetTimingGroup net_timing;                            // 37
  SessionTouchGroup session_touch;                      // packets handled for the player (native/net)
  IdentityGroup identity;                               // 31
  MeleeOverlayGroup melee_overlay;                      // 26
  LocomotionBlendGroup locomotion_blend;                // 7
  RemoteRangedGroup remote_ranged;                      // remote bow and crossbow presentation (native/combat)
  ServerTimelineGroup server_timeline;                  // 43
  RangedClearGroup ranged_clear;                        // 36
  RemoteActionMachineState action_machine;              // remote action machine (native/avatars)
  SpellPresentationTailGroup spell_presentation_tail;   // 46
  RemoteActionRecord remote_action;                     // remote action record (native/avatars)
  WeaponVisualsGroup weapon_visuals;                    // 51
  RemoteItemsGroup remote_items;                        // remote equipment and progression (native/items)
  ActionAssetsGroup action_assets;                      // 11
  GroundOverlayGroup ground_overlay;                    // 22
  RemoteCastPresentationState cast_presentation;        // remote cast animation (native/combat)
  HitDisplacementGroup hit_displacement;                // 14
  RemoteEffectsGroup remote_effects;                    // 48
  AnimationPassGroup animation_pass;                    // 50
  MeshYawGroup mesh_yaw;                                // 27
  TimingSamplesGroup timing_samples;                    // 47
  RemoteWeaponVisual weapon_visual;                     // remote weapon visual (native/avatars)
  RemoteHandDomainState hand_domain;                    // remote hand domain (native/avatars)
  RangedStateRecordsGroup ranged_state_records;         // 8
  BowStringGroup bow_string;                            // 9
  RangedPresentationGroup ranged_presentation;          // 34
  RemoteMarkerGroup remote_marker;                      // 25
  struct EquipmentGroup {
    std::uint8_t hasEquippedWeapon = 0, equipmentInCombat = 0, equipmentInHand = 0;
    std::uint32_t equipmentItemId = 0;
    std::uint8_t equipmentStance = 0;
    float weaponDamageBase = 0;
    std::uint8_t equipmentWeapon = 0, equippedWeapon = 0;
  } equipment;                                            // 12
  LocomotionChainGroup locomotion_chain;                // 38
  PresentationGroup presentation;                       // 17
  RemoteIdentityGroup remote_identity;                  // 52
  NameplateGroup nameplate;                             // 29
  SpellPresentationGroup spell_presentation;            // 44
  LazyArray<SpellProjectileRecord, kSlots> spell_projectiles;  // 45, made on the first write
  ActionPresentationGroup action_presentation;          // 3
  RemoteProxyState proxy_state;                         // proxy placement (native/avatars)
  KnockdownGroup knockdown;                             // 49
  ProxyGroup proxy;                                     // 33
  SpellOrbGroup spell_orb;                              // 30
  ActionHistoryGroup action_history;                    // 1
  AppearanceSlotsGroup appearance_slots;                // 6
  SnapshotArrivalGroup snapshot_arrival;                // 13
  SpellVisualTransformsGroup spell_visual_transforms;   // 15
  WorkPropGroup work_prop;                              // 18
  LocomotionStepsGroup locomotion_steps;                // 19
  LifecycleGroup lifecycle;                             // 21
  LocomotionBindingWatchGroup locomotion_binding_watch; // 23
  SpellStateGroup spell_state;                          // 24
  MutableGroup mutable_state;                           // 28 "mutable"
  ResolvedCatalogGroup resolved_catalog;                // 39
  HitSlideGroup hit_slide;                              // knock-back slide (native/avatars)
  MeleePreloadState melee_preload;                      // melee preload (native/avatars)
  RemoteAnimFeedState feed_gate;                        // the animation feed gate (native/avatars)
  RemoteActionBinding action_binding;                   // playback binding (native/avatars)
  RemoteScriptedAnimationState remote_scripted;         // remote scripted animation (native/avatars)
  RemoteHitGroup remote_hit;                            // hit presentation keys (native/net)
  // Read rarely in a tick, or only a slot at a time: the sample ring, the
  // burn effect slots and the diagnostics texts.
  MovementSamplesGroup movement_samples;                // 42
  BurnVfxGroup burn_vfx;                                // 10
  RC::StringType mesh_description_json = STR("{}");  // the last mesh description (native/diagnostics)
  RC::StringType visibility_audit_json = STR("{}");  // the last visibility audit (native/diagnostics)
};

}  // namespace Brask
