// The mod's overlay animation class on a remote proxy's mesh on the ground:
// bound in phases one per tick (pause, class, instance), then fed the walk/run
// blend space through its named variables every pass, and torn down again.
#include <algorithm>
#include <array>
#include <cstring>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/locomotion_selection.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/call_cache.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::FProperty;
using RC::Unreal::UObject;

bool is_pinned_object_handle_valid(const PinnedClassHandle& record, const UObject* object) {
  if (object == nullptr || object != record.object) return false;
  if (weak_handle_slot(record.handle) == 0 || weak_handle_serial(record.handle) <= 0) return false;
  // One fault guard over the slot, the liveness and the root flag.
  return EngineGuard::or_else(false, [&] {
    if (Detail::resolve_unguarded(record.handle) != object || !Detail::live_unguarded(object)) return false;
    const RC::Unreal::FUObjectItem* item = object->GetObjectItem();
    return item != nullptr && item->IsRootSet();
  });
}

namespace {

constexpr const char16_t* kEquipmentLog = u"equipment-presentation.log";
constexpr RC::StringViewType kGroundResident = u"ground-resident";

bool live(const UObject* o) { return is_live_object(o); }

// The overlay's fed variables, resolved once per anim instance class (by its
// slot and serial, so a reloaded class resolves again) and written at their
// offsets, as the engine's setters write them. The checks are the named
// writers', made once with the lookup (a property's type and size are its
// class's): a byte and an object pointer need leaves that wide, a real a
// float or double leaf (its width kept, 0 where the writer refuses it).
struct OverlayFeedLeaves {
  static constexpr std::size_t kReals = 4;
  static constexpr std::int64_t kNone = -1;
  const RC::Unreal::UClass* cls = nullptr;
  std::int32_t index = -1;
  std::int32_t serial = 0;
  bool resolved = false;
  std::int64_t root_motion = kNone;  // offsets of leaves wide enough, else kNone
  std::int64_t blend_space = kNone;
  std::array<std::int64_t, kReals> real_offsets{};  // BraskBlendX, BraskBlendY, BraskPlayRate, BraskUpperBodyAlpha
  std::array<std::uint8_t, kReals> real_widths{};
  bool reals_double = false;  // all four are doubles, the engine's own width
};

constexpr const char16_t* kFeedReals[OverlayFeedLeaves::kReals] = {u"BraskBlendX", u"BraskBlendY", u"BraskPlayRate",
                                                                     u"BraskUpperBodyAlpha"};

FProperty* leaf_named(UObject* instance, const char16_t* name) {
  const auto leaf = resolve_property_leaf(instance, name);
  // A leaf inside a struct is not at the property's own offset in the instance.
  if (!leaf || leaf->property->ContainerPtrToValuePtr<std::uint8_t>(instance) != leaf->value) return nullptr;
  return leaf->property;
}

std::int64_t offset_in(UObject* instance, const FProperty* property) {
  return property->ContainerPtrToValuePtr<std::uint8_t>(instance) - reinterpret_cast<std::uint8_t*>(instance);
}

thread_local OverlayFeedLeaves t_feed_leaves;

// Once per class, out of the feed's line.
[[gnu::noinline, gnu::cold]] const OverlayFeedLeaves* look_up_feed_leaves(UObject* instance,
                                                                          const RC::Unreal::UClass* cls) {
  OverlayFeedLeaves& leaves = t_feed_leaves;
  const WeakObjectHandle handle = Detail::handle_unguarded(cls);
  if (handle == 0) return nullptr;
  leaves = OverlayFeedLeaves{};
  FProperty* root_motion = leaf_named(instance, u"RootMotionMode");
  if (root_motion != nullptr && property_bytes(root_motion) >= 1) leaves.root_motion = offset_in(instance, root_motion);
  FProperty* blend_space = leaf_named(instance, u"BraskBlendSpace");
  if (blend_space != nullptr && property_bytes(blend_space) >= 8) leaves.blend_space = offset_in(instance, blend_space);
  for (std::size_t i = 0; i < OverlayFeedLeaves::kReals; ++i) {
    FProperty* real = leaf_named(instance, kFeedReals[i]);
    leaves.real_widths[i] = real_property_width(real);
    if (leaves.real_widths[i] != 0) leaves.real_offsets[i] = offset_in(instance, real);
  }
  leaves.reals_double = std::ranges::all_of(leaves.real_widths, [](std::uint8_t w) { return w == 8; });
  leaves.cls = cls;
  leaves.index = static_cast<std::int32_t>(weak_handle_slot(handle) - 1);
  leaves.serial = weak_handle_serial(handle);
  leaves.resolved = true;
  return &leaves;
}

// The leaves of this instance's class, looked up when the class is another
// one or its slot holds it no longer under the serial it had; null when the
// class has no handle (nothing is fed then).
const OverlayFeedLeaves* feed_leaves_of(UObject* instance) {
  const OverlayFeedLeaves& leaves = t_feed_leaves;
  const RC::Unreal::UClass* cls = instance->GetClassPrivate();
  if (cls == nullptr) [[unlikely]]
    return nullptr;
  if (leaves.resolved && leaves.cls == cls && Detail::stamp_holds(cls, leaves.index, leaves.serial)) [[likely]]
    return &leaves;
  return look_up_feed_leaves(instance, cls);
}

// RootMotionMode 1, the blend space, x, y, rate and an upper-body alpha of 0,
// in that order, stopping at the first that cannot be written. The caller has
// just found the instance live (as an overlay instance), with no engine call
// since; the writes run under one fault guard.
bool write_overlay_feed_unguarded(UObject* instance, UObject* blend_space, const LocomotionFeedValues& v) {
  const OverlayFeedLeaves* leaves = feed_leaves_of(instance);
  if (leaves == nullptr || leaves->root_motion == OverlayFeedLeaves::kNone) [[unlikely]]
    return false;
  std::uint8_t* const bytes = reinterpret_cast<std::uint8_t*>(instance);
  bytes[leaves->root_motion] = 1;
  if (blend_space == nullptr || leaves->blend_space == OverlayFeedLeaves::kNone) [[unlikely]]
    return false;
  std::memcpy(bytes + leaves->blend_space, &blend_space, 8);
  const double values[OverlayFeedLeaves::kReals] = {v.x, v.y, v.rate, 0.0};
  // Four doubles, the engine's real, straight: no width test nor loop branch
  // on the path every pass takes.
  if (leaves->reals_double) [[likely]] {
    std::memcpy(bytes + leaves->real_offsets[0], &values[0], 8);
    std::memcpy(bytes + leaves->real_offsets[1], &values[1], 8);
    std::memcpy(bytes + leaves->real_offsets[2], &values[2], 8);
    std::memcpy(bytes + leaves->real_offsets[3], &values[3], 8);
    return true;
  }
  for (std::size_t i = 0; i < OverlayFeedLeaves::kReals; ++i)
    if (!write_real_of_width(bytes + leaves->real_offsets[i], leaves->real_widths[i], values[i])) [[unlikely]]
      return false;
  return true;
}

bool write_overlay_feed(UObject* instance, UObject* blend_space, const LocomotionFeedValues& v) {
  return EngineGuard::or_else(false, [&] { return write_overlay_feed_unguarded(instance, blend_space, v); });
}

// The mesh's anim instance, whether it is a live instance of the overlay
// class (already found valid) and, when it is, the feed written to it: the
// three under one fault guard, as nothing between them calls the engine. A
// fault leaves what was not reached: no instance, not an overlay (a class test
// that faults included), or a failed feed. With a blend space to check, the
// guard first finds it live (a fault: not live) and stops there if it is not.
GroundOverlayFeed feed_resident_overlay(UObject* mesh, bool mesh_found_live, const RC::Unreal::UClass* cls,
                                   UObject* blend_space, bool check_blend_space, const LocomotionFeedValues& v) {
  GroundOverlayFeed r;
  EngineGuard::or_else(false, [&] {
    if (check_blend_space && !Detail::live_unguarded(blend_space)) return false;
    r.base_live = true;
    r.instance = mesh_found_live ? anim_instance_of_live_mesh_unguarded(mesh) : anim_instance_of_mesh_unguarded(mesh);
    if (!Detail::plausible_object(r.instance) || !Detail::live_unguarded(r.instance) || cls == nullptr ||
        !r.instance->IsA(cls))
      return false;
    r.overlay = true;
    r.written = write_overlay_feed_unguarded(r.instance, blend_space, v);
    return true;
  });
  return r;
}

}  // namespace

bool KvoNativeMod::overlay_class_valid() {
  const PinnedClassHandle& pinned = melee_overlay_class_cache().pinned;
  UObject* cls = avatars.melee_assets.melee_overlay_anim_class;
  auto& kept = avatars.overlay_class_kept;
  const std::uint64_t tick = game_thread_tick_counter();
  // A class found rooted stays valid for the rest of the tick: nothing collects
  // a rooted object, and a release or reload by the mod changes the record.
  if (core.tick.in_tick && cls != nullptr && kept.tick == tick && kept.object == pinned.object &&
      kept.handle == pinned.handle && kept.cls == cls)
    return true;
  const bool valid = is_pinned_object_handle_valid(pinned, cls);
  kept = {};
  if (valid && core.tick.in_tick) kept = {tick, pinned.object, pinned.handle, cls};
  return valid;
}

bool KvoNativeMod::is_melee_overlay_instance(UObject* anim_instance) {
  if (!live(anim_instance) || !overlay_class_valid()) return false;
  auto* cls = static_cast<RC::Unreal::UClass*>(avatars.melee_assets.melee_overlay_anim_class);
  return EngineGuard::catching(false, [&] { return anim_instance->IsA(cls); });
}

bool KvoNativeMod::is_instance_of_valid_overlay_class(UObject* anim_instance) {
  if (!live(anim_instance)) return false;
  auto* cls = static_cast<RC::Unreal::UClass*>(avatars.melee_assets.melee_overlay_anim_class);
  return EngineGuard::catching(false, [&] { return anim_instance->IsA(cls); });
}

void KvoNativeMod::drop_remote_overlay_record(const char16_t* stage) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  a.overlay_mesh = nullptr;
  c.ground_overlay.overlayInstance = nullptr;
  a.layered_clip_key = 0;
  c.melee_overlay.meleeOverlayActionId = 0;
  c.melee_overlay.meleeOverlaySequenceIndex = 255;
  a.overlay_phase = 0;
  a.overlay_phase_tick = 0;
  a.overlay_stage = stage;
}

void KvoNativeMod::resume_quiesced_mesh(UObject* mesh) {
  RemoteAnimationState& a = current_player_context().animation;
  if (live(mesh)) resume_remote_animation_mesh(mesh);
  a.mesh_quiesced = 0;
  a.mesh_quiesced_tick = 0;
}

bool KvoNativeMod::report_ground_overlay_failure(UObject* mesh, const RC::CharType* reason) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  const RC::StringType word = reason != nullptr ? reason : STR("ground-resident-failed");
  const bool changed = word != a.overlay_stage;
  UObject* instance = anim_instance_of_mesh(mesh);
  if (live(instance)) write_real_property(instance, u"BraskUpperBodyAlpha", 0.0);
  if (a.mesh_quiesced != 0) resume_quiesced_mesh(mesh);
  a.overlay_mesh = mesh;
  c.ground_overlay.overlayInstance = nullptr;
  a.overlay_phase = 255;
  a.overlay_phase_tick = game_thread_tick_counter();
  a.overlay_stage = word;
  if (changed) {
    ++c.melee_overlay.meleeOverlayFailures;
    const std::string id = std::to_string(c.identity.playerId), action = std::to_string(c.action_presentation.actionEventWatermark);
    RC::StringType line = STR("stage=") + word + STR(" player=") + RC::StringType(id.begin(), id.end()) +
                          STR(" action=") + RC::StringType(action.begin(), action.end()) +
                          STR(" scope=ground-resident");
    append_feature_log_line(path_join(core.options.runtime_directory, kEquipmentLog), line);
  }
  return false;
}

bool KvoNativeMod::remote_action_layered() {
  const ActionPresentationGroup& ap = current_player_context().action_presentation;
  const std::uint8_t type = ap.actionType, kind = ap.weaponKind;
  const bool equip_edge = type == 1 && (ap.phase == 1 || ap.phase == 7) && kind <= 6;
  if (equip_edge) return true;
  if (ap.visualLayeredWithLocomotion == 0) return false;
  return (kind == 0 && (type == 2 || type == 3 || type == 4)) || (type == 4 && kind >= 1 && kind <= 6);
}

bool KvoNativeMod::remote_hands_off_ground() {
  // A readied spell presents kind 9 and a drawn bow or crossbow 7 or 8, so
  // what is left is the weapon in hand.
  if (spell_readied() || ranged_weapon_drawn()) return true;
  const auto& e = current_player_context().equipment;
  const std::uint8_t kind = e.equipmentInHand != 0 ? e.equipmentWeapon : 0;
  return kind == 7 || kind == 8 || kind == 9;
}

UObject* KvoNativeMod::base_locomotion_blend_space() {
  RemoteAnimationState& a = current_player_context().animation;
  UObject*& base = a.locomotion_row_assets[0];
  if (live(base)) return base;
  base = nullptr;
  const double now = monotonic_now_ms();
  if (a.base_blendspace_next_load_ms > 0 && a.base_blendspace_next_load_ms > now) return nullptr;
  a.base_blendspace_next_load_ms = now + 1000.0;
  a.locomotion_row_load_attempted[0] = 1;
  UObject* loaded = load_soft_object_if(kRemoteLocomotionTable[0].object_path, true);
  if (live(loaded)) {
    base = pin_object_to_root(loaded);
    a.base_blendspace_next_load_ms = 0;
  }
  return live(base) ? base : nullptr;
}

void KvoNativeMod::bind_overlay_as_locomotion(UObject* mesh, UObject* instance, UObject* blend_space) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  a.sequence_mesh = mesh;
  c.anim_feed.boundAnimInstance = instance;
  a.locomotion_binding_state = 1;
  c.locomotion_blend.blendSpace = blend_space;
  c.locomotion_blend.activeMode = 0;
  c.locomotion_blend.pendingMode = 0;
  a.blend_bind_stage = 5;
  a.blend_bind_step_tick = game_thread_tick_counter();
}

void KvoNativeMod::note_overlay_locomotion_feed(const LocomotionFeedValues& v, double speed, std::uint8_t moving) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  a.fed_play_rate = v.rate;
  a.fed_blend_x = v.x;
  c.locomotion_blend.walkRunAxis = v.y;
  a.fed_speed = speed;
  a.locomotion_animating = moving;
  a.locomotion_gait = speed >= 255.0 ? 2 : (moving != 0 ? 1 : 0);
  // Stored only on a change: the feed runs every pass.
  static constexpr RC::StringViewType kGaits[3] = {u"Idle", u"Walk", u"Run"};
  const RC::StringViewType gait = kGaits[a.locomotion_gait];
  if (!same_text(c.movement_intake.gait, gait)) c.movement_intake.gait = gait;
}

void KvoNativeMod::settle_ground_overlay(UObject* mesh, UObject* instance, UObject* base, bool layered,
                                         const LocomotionFeedValues& v, double s, std::uint8_t moving) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  a.overlay_mesh = mesh;
  c.ground_overlay.overlayInstance = instance;
  a.overlay_phase = 3;
  a.overlay_phase_tick = game_thread_tick_counter();
  if (!layered) {
    c.melee_overlay.meleeOverlayActionId = 0;
    c.melee_overlay.meleeOverlaySequenceIndex = 255;
    if (a.overlay_stage.revision() != a.overlay_stage_resident_revision) [[unlikely]] {
      a.overlay_stage = kGroundResident;
      a.overlay_stage_resident_revision = a.overlay_stage.revision();
    }
  }
  bind_overlay_as_locomotion(mesh, instance, base);
  note_overlay_locomotion_feed(v, s, moving);
  c.proxy.visualReady = 1;
}

bool KvoNativeMod::feed_remote_ground_overlay(UObject* mesh, std::uint8_t moving, bool found_on_ground) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  if (!(found_on_ground || live(mesh)) || !overlay_class_valid()) return false;
  const ActionPresentationGroup& ap = c.action_presentation;
  const bool active = ap.visualPending != 0 || ap.visualActive != 0;
  const bool layered = active && remote_action_layered();
  if (active && !layered) return false;
  if (!found_on_ground && remote_hands_off_ground()) return false;

  // A resident overlay on this mesh: the base blend space's liveness joins the
  // feed's fault guard. Only reads come before it, so the class check holds.
  GroundOverlayFeed feed;
  UObject* const base = a.locomotion_row_assets[0];
  if (base != nullptr && a.overlay_mesh == mesh && a.overlay_phase != 255) [[likely]] {
    const double s = c.locomotion_blend.smoothedSpeed;
    const LocomotionFeedValues v = ground_blend_values(s);
    feed = feed_resident_overlay(mesh, found_on_ground,
                                 static_cast<RC::Unreal::UClass*>(avatars.melee_assets.melee_overlay_anim_class),
                                 base, true, v);
    // The steady pass: fed, with no mesh to resume.
    if (feed.written && a.mesh_quiesced == 0) [[likely]] {
      settle_ground_overlay(mesh, feed.instance, base, layered, v, s, moving);
      return true;
    }
  }
  return feed_ground_overlay_unsettled(mesh, moving, found_on_ground, layered, feed);
}

bool KvoNativeMod::feed_ground_overlay_unsettled(UObject* mesh, std::uint8_t moving, bool found_on_ground,
                                                 bool layered, const GroundOverlayFeed& resident) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  const std::uint64_t tick = game_thread_tick_counter();
  const auto overlay_class = [this] {
    return static_cast<RC::Unreal::UClass*>(avatars.melee_assets.melee_overlay_anim_class);
  };
  GroundOverlayFeed feed = resident;
  double s = c.locomotion_blend.smoothedSpeed;
  LocomotionFeedValues v = ground_blend_values(s);
  UObject* const cached_base = a.locomotion_row_assets[0];
  UObject* base = cached_base;
  if (!feed.base_live) {
    // The class check above holds while only reads follow it: a blend-space
    // load or a stop on another mesh calls the engine.
    bool class_checked = live(cached_base);
    base = class_checked ? cached_base : base_locomotion_blend_space();
    if (base == nullptr) return false;

    if (a.overlay_mesh != nullptr && a.overlay_mesh != mesh) {
      stop_remote_layered_upper_body(false);
      ++c.melee_overlay.meleeOverlayRebinds;
      class_checked = false;
    }
    if (a.overlay_mesh == nullptr) {
      a.overlay_mesh = mesh;
      a.overlay_phase = 0;
      a.overlay_phase_tick = 0;
      a.overlay_stage = u"ground-bind-pending";
    }
    if (a.overlay_phase == 255) return false;

    s = c.locomotion_blend.smoothedSpeed;
    v = ground_blend_values(s);
    if (class_checked) {
      feed = feed_resident_overlay(mesh, found_on_ground, overlay_class(), base, false, v);
    } else {
      feed.instance = anim_instance_of_mesh(mesh);
      feed.overlay = is_melee_overlay_instance(feed.instance);
      feed.written = feed.overlay && write_overlay_feed(feed.instance, base, v);
    }
  }
  if (feed.overlay) {
    if (!feed.written) return report_ground_overlay_failure(mesh, u"ground-property-feed-failed");
    if (a.mesh_quiesced != 0) {
      if (!resume_remote_animation_mesh(mesh)) return report_ground_overlay_failure(mesh, u"ground-mesh-resume-failed");
      a.mesh_quiesced = 0;
      a.mesh_quiesced_tick = 0;
    }
    settle_ground_overlay(mesh, feed.instance, base, layered, v, s, moving);
    return true;
  }

  if (a.overlay_phase >= 3) {
    c.ground_overlay.overlayInstance = nullptr;
    a.overlay_phase = 0;
    a.overlay_phase_tick = tick;
    a.overlay_stage = u"ground-instance-rebind-pending";
    ++c.melee_overlay.meleeOverlayRebinds;
  }
  if ((a.overlay_phase == 1 || a.overlay_phase == 2) && a.overlay_phase_tick == tick) return true;
  switch (a.overlay_phase) {
    case 0:
      if (!quiesce_remote_animation_mesh(mesh)) {
        resume_quiesced_mesh(mesh);
        return report_ground_overlay_failure(mesh, u"ground-mesh-quiesce-failed");
      }
      a.mesh_quiesced = 1;
      a.mesh_quiesced_tick = tick;
      a.overlay_phase = 1;
      a.overlay_phase_tick = tick;
      a.overlay_stage = u"ground-mesh-quiesced";
      return true;
    case 1:
      if (!set_anim_class(mesh, avatars.melee_assets.melee_overlay_anim_class))
        return report_ground_overlay_failure(mesh, u"ground-set-anim-class-failed");
      a.overlay_phase = 2;
      a.overlay_phase_tick = tick;
      a.overlay_stage = u"ground-anim-class-bound";
      return true;
    case 2:
      if (tick > a.overlay_phase_tick + 4) return report_ground_overlay_failure(mesh, u"ground-anim-instance-missing");
      a.overlay_stage = u"ground-waiting-anim-instance";
      return true;
    default:
      return false;
  }
}

void KvoNativeMod::stop_remote_layered_upper_body(bool keep_ground_resident) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  UObject* mesh = a.overlay_mesh;
  const bool mesh_live = live(mesh);
  UObject* instance = mesh_live ? anim_instance_of_mesh(mesh) : c.ground_overlay.overlayInstance;
  const bool overlay = mesh_live && live(instance) && anim_instance_of_mesh(mesh) == instance &&
                       is_melee_overlay_instance(instance);
  if (overlay) write_real_property(instance, u"BraskUpperBodyAlpha", 0.0);
  bool resumed = true;
  if (a.mesh_quiesced != 0) {
    resumed = mesh_live && resume_remote_animation_mesh(mesh);
    a.mesh_quiesced = 0;
    a.mesh_quiesced_tick = 0;
  }
  if (keep_ground_resident && overlay && resumed) {
    c.ground_overlay.overlayInstance = instance;
    a.layered_clip_key = 0;
    c.melee_overlay.meleeOverlayActionId = 0;
    c.melee_overlay.meleeOverlaySequenceIndex = 255;
    a.overlay_phase = 3;
    a.overlay_phase_tick = game_thread_tick_counter();
    a.overlay_stage = u"ground-resident";
  } else {
    drop_remote_overlay_record(u"idle");
  }
  c.action_presentation.visualLayeredWithLocomotion = 0;
}

}  // namespace Brask
