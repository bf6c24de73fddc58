// The remote bow's string and nocked arrow: the mod's bow animation class is
// bound to the bow component in stages (one per game-thread frame, bounded
// retries), then fed the string position every tick; a separate arrow mesh
// sits on the string or in the right hand and hides around a release.
#include <cmath>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/action_records.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

namespace {

using P = RangedStatePacket;
using S = RangedSyncPacket;
using AT = ArcheryState;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

// X offsets for the string property. The draw and the release return below both travel 80.5 units,
// and the return heads for -97 + 80.5 = -16.5, so these two values and the 80.5 must change
// together or the string jumps where one phase hands over to the next.
constexpr float kRest = RemoteBowString::kRestX;
constexpr float kFull = -97.0F;

// Null is answered before the liveness lookup, so cached or freshly read pointers can be passed
// without a test of their own.
bool live(const UObject* o) { return o != nullptr && is_live_object(o); }
std::uint8_t st(AT s) { return static_cast<std::uint8_t>(s); }

// The main animation instance is preferred and the post-process one is only a fallback. The result
// is null or live, but not necessarily of the bow class; callers that need that ask
// is_bow_anim_instance.
UObject* anim_instance_of(UObject* component) {
  if (!live(component)) return nullptr;
  UObject* instance = read_object_property(component, u"AnimScriptInstance");
  if (!live(instance)) instance = read_object_property(component, u"PostProcessAnimInstance");
  return live(instance) ? instance : nullptr;
}

// Only X carries the pull. False means the instance is gone or the property could not be written,
// which the bind treats as a failure and the resets ignore.
bool write_string(UObject* instance, float x) {
  return live(instance) && write_vector_property(instance, u"BraskStringLocation", FVector(x, 0, 0));
}

// Zero is turned away first, so that a row whose id is 0 cannot match an action without a montage.
bool is_ranged_animation(std::uint32_t id) {
  if (id == 0) return false;
  for (std::size_t row = 0; row < RangedAnimationCache::kRows; ++row)
    if (ranged_animation_id(row) == id) return true;
  return false;
}

}  // namespace

// Can be called every tick: a visibility change is counted only if the arrow was shown. The
// component itself is kept for reuse, while the forgotten parent and generation make the next show
// attach it afresh.
void KvoNativeMod::hide_remote_nocked_arrow(const RC::CharType* reason) {
  PlayerContext& c = current_player_context();
  RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  UObject* arrow = c.remote_ranged.weapon.nocked_arrow_component;
  if (live(arrow)) set_component_hidden(arrow, false);
  if (n.shown_mode != 0) ++n.visibility_changes;
  n.shown_mode = 0;
  n.attach_parent = nullptr;
  n.attach_generation = 0;
  n.status = reason != nullptr ? reason : STR("hidden");
}

// Puts the string at rest and forgets the bound component. A caller that goes on with the same
// component must store it in bind_component again, or the next tick takes it for a new one. With
// resume set, a mesh that the bind had quiesced is set running again.
void KvoNativeMod::reset_remote_bow_string(bool resume, bool hard) {
  PlayerContext& c = current_player_context();
  RemoteBowString& b = c.remote_ranged.bow_string;
  // The component is the second source because the cached instance is set only once a bind has
  // succeeded.
  UObject* instance = live(c.bow_string.bowAnimInstance) ? c.bow_string.bowAnimInstance : anim_instance_of(b.bind_component);
  if (instance != nullptr) write_string(instance, kRest);
  if (resume && b.component_quiesced && live(b.bind_component)) resume_remote_animation_mesh(b.bind_component);
  b.bind_component = nullptr;
  c.bow_string.bowAnimInstance = nullptr;
  b.bind_frame = 0;
  b.component_quiesced = false;
  // A soft reset leaves a failed bind in stage 255 with its retry time, so switching weapons or
  // components does not cut the backoff short. Only a hard reset clears both the wait and the
  // failure count.
  if (!(b.bind_stage == 255 && !hard)) b.bind_stage = 0;
  if (hard) {
    b.bind_retry_ms = 0;
    b.bind_retry_count = 0;
  }
  c.bow_string.pullOffset = kRest;
  b.string_mode = 0;
}

// Parks the bind in stage 255 until a retry time. The waits grow with failures in a row: 1 s, 2 s,
// 4 s, 8 s, 16 s, then 30 s for the sixth and each later one. A successful bind or a hard reset
// starts the row again at 1 s.
void KvoNativeMod::fail_remote_bow_bind(const RC::CharType* reason) {
  static constexpr double kDelays[] = {1000, 2000, 4000, 8000, 16000, 30000};
  PlayerContext& c = current_player_context();
  RemoteBowString& b = c.remote_ranged.bow_string;
  if (UObject* instance = anim_instance_of(b.bind_component)) write_string(instance, kRest);
  // The mesh must not stay quiesced through the wait, since that can last 30 seconds.
  if (b.component_quiesced && live(b.bind_component)) resume_remote_animation_mesh(b.bind_component);
  b.component_quiesced = false;
  c.bow_string.bowAnimInstance = nullptr;
  b.bind_stage = 255;
  b.bind_frame = core.update_counter.load();
  c.bow_string.pullOffset = kRest;
  b.string_mode = 0;
  b.bind_status = reason != nullptr ? RC::StringType(reason) : RC::StringType(STR("bind-failed-reference-pose"));
  // The stored count stops at 6 and the index at 5, so neither the table nor the 8-bit counter can
  // be overrun.
  const std::uint8_t step = std::min<std::uint8_t>(b.bind_retry_count, 5);
  b.bind_retry_ms = monotonic_now_ms() + kDelays[step];
  b.bind_retry_count = static_cast<std::uint8_t>(step + 1);
  ++b.bind_failures;
}

// Stage 0 quiesces the mesh, 1 sets the animation class, 2 waits for the new instance and resumes
// the mesh, 3 is bound and feeds the string, and 255 waits for a retry. Every tick first checks
// again that the bow, its owner and the class still hold, because any of them can change between
// stages.
void KvoNativeMod::bind_remote_bow_anim_class(std::uint64_t now_tick_ms) {
  PlayerContext& c = current_player_context();
  RemoteBowString& b = c.remote_ranged.bow_string;
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  RemoteRangedState& r = c.remote_ranged.state;
  UObject* component = w.weapon_handle != 0 ? resolve_weak_object_handle(w.weapon_handle) : nullptr;
  const RemoteRangedHandState hand = resolve_context_hand_state(c);
  RC::Unreal::AActor* proxy = c.proxy.remoteProxy;
  // The weapon component must have the current proxy as an outer; one left from an earlier proxy
  // is not driven.
  const bool owned = live(component) && live(proxy) && has_outer(component, proxy);
  if (!hand.valid || hand.weapon_kind != 7 || !owned || w.shown_weapon_kind != 7) {
    c.bow_string.pullOffset = kRest;
    b.string_mode = 0;
    // A bow still shown on the same component keeps its bind and only rests its string, so it need
    // not go through the stages again. Anything else drops the bind.
    if (owned && component == b.bind_component && w.shown_weapon_kind == 7) {
      write_string(c.bow_string.bowAnimInstance, kRest);
    } else if (b.bind_stage != 0 || b.bind_component != nullptr) {
      reset_remote_bow_string(true, false);
    }
    b.bind_status = STR("inactive-rest");
    return;
  }
  if (component != b.bind_component) {
    // Read before the reset clears it, so that a first bind is not counted as a rebind.
    const bool had = b.bind_component != nullptr;
    reset_remote_bow_string(true, false);
    b.bind_component = component;
    if (had) ++b.rebind_count;
    b.bind_status = STR("component-bind-pending");
  }
  const auto& id = c.remote_identity;
  // While the appearance is changing, an unfinished bind does not advance. If the mesh is already
  // quiesced it is released first and the bind later restarts from stage 0. A finished bind
  // carries on.
  if ((id.appearanceBusy != 0 || id.appearancePending != 0) && b.bind_stage != 3) {
    if (b.component_quiesced) {
      reset_remote_bow_string(true, false);
      b.bind_component = component;
    }
    b.bind_status = STR("waiting-for-mutable-stabilization");
    return;
  }
  UObject* cls = c.remote_ranged.assets.bow_visual_class;
  // The class pointer belongs to this player's assets but the pin is shared, so the pointer is
  // used only while the pin vouches for that same object.
  if (!is_pinned_object_handle_valid(combat.ranged_visuals.bow_visual_class, cls)) {
    b.bind_status = STR("class-pending-reference-pose");
    return;
  }
  // Only stage 3 gets past both comparisons. If the engine has replaced the bow instance since,
  // the bind returns to stage 0 and starts again within this same call.
  if (b.bind_stage > 2 && b.bind_stage != 255 && !is_bow_anim_instance(anim_instance_of(component))) {
    reset_remote_bow_string(true, false);
    b.bind_component = component;
    ++b.rebind_count;
    b.bind_status = STR("anim-instance-rebind-pending");
  }
  if (b.bind_stage == 255) {
    if (b.bind_retry_ms > monotonic_now_ms()) {
      b.bind_status = STR("retry-backoff-reference-pose");
      return;
    }
    // Once the wait is over, control falls through to stage 0 below. The failure count is kept, so
    // another failure waits longer.
    b.bind_stage = 0;
    b.bind_frame = 0;
    c.bow_string.bowAnimInstance = nullptr;
    b.component_quiesced = false;
    b.bind_retry_ms = 0;
    ++b.retry_start_count;
    b.bind_status = STR("bounded-retry-starting");
  }
  const std::uint64_t frame = core.update_counter.load();
  if (b.bind_stage == 0) {
    if (!quiesce_remote_animation_mesh(component)) {
      // component_quiesced is not set yet, so fail_remote_bow_bind would not resume the mesh; a
      // quiesce that failed halfway has to be undone here.
      resume_remote_animation_mesh(component);
      fail_remote_bow_bind(STR("quiesce-failed-reference-pose"));
      return;
    }
    b.component_quiesced = true;
    b.bind_stage = 1;
    b.bind_frame = frame;
    b.bind_status = STR("component-quiesced");
    return;
  }
  // At most one stage is passed per frame, even if this is called more than once in it. Stage 3 is
  // exempt because the string must follow every call.
  if (frame == b.bind_frame && b.bind_stage != 3) return;
  UObject* instance = anim_instance_of(component);
  if (b.bind_stage == 1) {
    if (!set_anim_class(component, cls)) {
      fail_remote_bow_bind(STR("set-anim-class-failed-reference-pose"));
      return;
    }
    b.bind_stage = 2;
    b.bind_frame = frame;
    b.bind_status = STR("anim-class-bound");
    return;
  }
  if (b.bind_stage == 2) {
    if (!is_bow_anim_instance(instance)) {
      b.bind_status = STR("waiting-for-anim-instance");
      // The new instance may take a few frames to appear. With the class set in frame 100, frames
      // 101 to 104 wait and frame 105 fails the bind.
      if (frame - b.bind_frame > 4) fail_remote_bow_bind(STR("anim-instance-missing-reference-pose"));
      return;
    }
    // The rest position is written before the mesh resumes, so its first evaluated pose does not
    // start from an unset string.
    if (!write_string(instance, kRest)) {
      ++b.string_write_failures;
      fail_remote_bow_bind(STR("string-property-missing-reference-pose"));
      return;
    }
    if (!resume_remote_animation_mesh(component)) {
      fail_remote_bow_bind(STR("component-resume-failed-reference-pose"));
      return;
    }
    b.component_quiesced = false;
    // The bind now counts as complete, and the code goes on to write this tick's string position
    // in the same call.
    c.bow_string.bowAnimInstance = instance;
    b.bind_stage = 3;
    b.bind_frame = frame;
    b.bind_retry_ms = 0;
    b.bind_retry_count = 0;
    ++b.successful_binds;
  } else if (b.bind_stage == 3 && !is_bow_anim_instance(instance)) {
    return;
  }
  // The string follows the shot.
  const RemoteBowShot shot = remote_bow_shot_state(now_tick_ms);
  // Bit 0 of the hand flags is in hand and bit 1 is drawn; both are needed before the string
  // leaves rest.
  const bool drawn = (hand.flags & 3) == 3;
  const bool recent = r.last_release_shot != 0 && r.last_release_start_ms != 0 &&
                      r.last_release_start_ms <= now_tick_ms && now_tick_ms - r.last_release_start_ms <= 1499;
  float x = kRest;
  std::uint8_t mode = 0;
  const char16_t* status = u"string-rest";
  if (!drawn) {
  } else if (recent) {
    // For the first 38 ms after a release the string stays fully pulled, then it eases back until
    // 137 ms. At 88 ms the input is (88 - 38) / 100 = 0.5. From 138 ms to the end of the window it
    // rests, whatever the shot state says.
    const double e = static_cast<double>(now_tick_ms - r.last_release_start_ms);
    if (e < 39) {
      x = kFull;
      mode = 3;
      status = u"string-release-contact";
    } else if (e <= 137) {
      x = kFull + 80.5F * smoothstep_unit(static_cast<float>((e - 38.0) / 100.0));
      mode = 4;
      status = u"string-release-return";
    }
  } else if (shot.state == st(AT::kDrawStart) || shot.state == st(AT::kDrawing)) {
    // The draw is timed at 900 ms, so 450 ms gives the easing an input of 0.5, and at 900 ms the
    // string has covered the whole 80.5 units.
    x = kRest - 80.5F * smoothstep_unit(static_cast<float>(static_cast<double>(shot.draw_ms) / 900.0));
    mode = 1;
    status = u"string-drawing";
  } else if (shot.state == st(AT::kDrawHold) || shot.state == st(AT::kLoaded)) {
    x = kFull;
    mode = 2;
    status = u"string-held";
  }
  if (!write_string(instance, x)) {
    ++b.string_write_failures;
    fail_remote_bow_bind(STR("string-property-write-failed-reference-pose"));
    return;
  }
  c.bow_string.bowAnimInstance = instance;
  c.bow_string.pullOffset = x;
  b.string_mode = mode;
  b.bind_status = status;
}

// Finds the archery state and draw time from the best source there is: a bow action now pending or
// playing, else the latest state packet if it is at least as new as the sync packet, else the sync
// packet. With none of them the default shot is returned. The action branch leaves nocked at its
// default, because only the packets carry ammo.
RemoteBowShot KvoNativeMod::remote_bow_shot_state(std::uint64_t now_tick_ms) {
  PlayerContext& c = current_player_context();
  RemoteBowShot out;
  const auto& ap = c.action_presentation;
  const RemoteActionRecord& rec = c.remote_action;
  const std::uint32_t player = c.identity.playerId;
  if ((ap.visualPending != 0 || ap.visualActive != 0) && ap.weaponKind == 7 && is_ranged_animation(ap.montageId)) {
    out.state = static_cast<std::uint8_t>(rec.action_variant);
    out.draw_ms = rec.visual_start_tick != 0 && rec.visual_start_tick <= now_tick_ms ? now_tick_ms - rec.visual_start_tick : 0;
    return out;
  }
  const RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
  const RangedSyncImage& e = c.ranged_clear.rangedSync;
  std::uint64_t start = 0, time = 0;
  if (latest.u32(P::kPlayerId) == player && player != 0 && latest.u8(P::kWeaponKind) == 7 &&
      latest.u8(P::kPhase) != 2 && packet_u64(latest, P::kServerTimeMs) >= packet_u64(e, S::kServerTimeMs)) {
    out.state = latest.u8(P::kArcheryState);
    start = packet_u64(latest, P::kActionStartMs);
    time = packet_u64(latest, P::kServerTimeMs);
    out.nocked = latest.u16(P::kAmmo) != 0;
  } else if (e.u32(S::kPlayerId) == player && player != 0 && e.u8(S::kWeaponKind) == 7) {
    out.state = e.u8(S::kArcheryState);
    start = packet_u64(e, S::kActionStartMs);
    time = packet_u64(e, S::kServerTimeMs);
    out.nocked = e.u16(S::kAmmo) != 0;
  } else {
    return out;
  }
  // The offset turns the server's start time into local time. With now 10000, start 4000 and
  // offset 5500 the draw has lasted 500 ms. Negative, non-finite or implausibly long results
  // become 0.
  if (net.server_clock_offset_valid) {
    const double d = static_cast<double>(now_tick_ms) - (static_cast<double>(start) + net.server_clock_offset_ms);
    out.draw_ms = std::isfinite(d) && d >= 0 && d <= static_cast<double>(now_tick_ms) + 250.0
                      ? static_cast<std::uint64_t>(d)
                      : 0;
  } else {
    // Without an offset the two clocks cannot be compared, so the time between the packet's own
    // two server stamps is used; it does not grow until another packet comes.
    out.draw_ms = time >= start ? time - start : 0;
  }
  return out;
}

void KvoNativeMod::attach_remote_nocked_arrow(std::uint64_t now_tick_ms) {
  attach_remote_nocked_arrow(now_tick_ms, monotonic_now_ms());
}

// Two clocks are in play: now_tick_ms is compared with release and draw times, now_ms with retry
// and hold times. The function first decides whether the arrow belongs nowhere (mode 0), on the
// string (1) or in the right hand (2), and then creates, attaches or hides the component to match.
void KvoNativeMod::attach_remote_nocked_arrow(std::uint64_t now_tick_ms, double now_ms) {
  PlayerContext& c = current_player_context();
  RemoteRangedWeapon& w = c.remote_ranged.weapon;
  RemoteRangedState& r = c.remote_ranged.state;
  RemoteNockedArrow& n = c.remote_ranged.nocked_arrow;
  // The raw pointer is refreshed from the weak handle on every call, since the component may have
  // been destroyed in between. hide_remote_nocked_arrow reads the refreshed pointer.
  UObject* arrow = w.nocked_arrow_handle != 0 ? resolve_weak_object_handle(w.nocked_arrow_handle) : nullptr;
  w.nocked_arrow_component = arrow;
  if (arrow == nullptr) w.nocked_arrow_handle = 0;
  const std::uint32_t player = c.identity.playerId;
  const RemoteRangedHandState hand = resolve_context_hand_state(c);
  const bool bow_drawn = hand.valid && hand.weapon_kind == 7 && (hand.flags & 3) == 3;
  const RemoteBowShot shot = remote_bow_shot_state(now_tick_ms);
  bool recent = false;
  std::uint64_t e = 0;
  if (r.last_release_shot != 0 && r.last_release_start_ms != 0) {
    // A release stamped in the future counts as just happened, which also keeps the unsigned
    // subtraction from wrapping.
    const bool ahead = r.last_release_start_ms > now_tick_ms;
    e = ahead ? 0 : now_tick_ms - r.last_release_start_ms;
    recent = ahead || e < 1500;
    if (recent && !bow_drawn) {
      r.last_release_shot = 0;
      r.last_release_start_ms = 0;
      recent = false;
    } else if (!recent) {
      r.last_release_shot = 0;
      r.last_release_start_ms = 0;
    }
  }
  // Outside a release window the mark follows the live state. Inside it the mark stays as it was,
  // so ammo changes in later packets do not alter a reload already being shown.
  if (!recent) r.last_release_marked = bow_drawn && shot.nocked;
  const bool nocked = r.last_release_marked;
  // A queued release whose arrow already flies hides the nocked arrow.
  bool hide_for_flight = false, released_flying = false;
  if (r.release_queue_count > 0) {
    const RangedStateImage& q = c.ranged_state_records.packets[kReleaseQueueFirstSlot];
    const std::uint8_t qs = q.u8(P::kArcheryState);
    if (q.u32(P::kPlayerId) == player && q.u32(P::kActionId) != 0 && q.u32(P::kShotId) != 0 && q.u8(P::kWeaponKind) == 7 &&
        q.u8(P::kPhase) == 1 && (qs == 10 || qs == 11 || qs == 12))
      for (const RangedShotRecord& s : c.ranged_shots)
        if (s.active && s.shot_id == q.u32(P::kShotId)) hide_for_flight = true;
  }
  if (r.last_release_shot != 0)
    for (const RangedShotRecord& s : c.ranged_shots)
      if (s.active && s.shot_id == r.last_release_shot) released_flying = true;
  std::uint8_t mode = 0;
  if (bow_drawn && !hide_for_flight) {
    if (!recent) {
      // Within a release window the elapsed time decides: on the string up to 37 ms unless the
      // shot already flies, hidden up to 602 ms, in the hand up to 1226 ms, then on the string
      // again. The last two need the mark, so 700 ms with the mark gives mode 2 and without it
      // mode 0.
      mode = nocked && ((shot.state >= st(AT::kAimStart) && shot.state <= st(AT::kDrawHold)) || shot.state == st(AT::kLoaded)) ? 1 : 0;
    } else if (e < 38) {
      mode = released_flying ? 0 : 1;
    } else if (e < 603) {
      mode = 0;
    } else if (nocked) {
      mode = e < 1227 ? 2 : 1;
    }
  }
  const double now = now_ms;
  const auto& id = c.remote_identity;
  if (id.appearanceBusy != 0 || id.appearancePending != 0 || id.rangedHoldUntilMs > now ||
      id.requestedRevision != id.appliedRevision) {
    // Hiding is decided before the retry time is looked at, so a pending backoff cannot keep an
    // arrow visible on a body that is being rebuilt.
    hide_remote_nocked_arrow(STR("appearance-rebind"));
    n.retry_ms = std::max(now + 100.0, id.rangedHoldUntilMs);
    return;
  }
  if (mode == 0) {
    hide_remote_nocked_arrow(nullptr);
    n.retry_ms = 0;
    return;
  }
  if (n.retry_ms > now) return;
  RC::Unreal::AActor* proxy = c.proxy.remoteProxy;
  const RemoteRangedAssets& assets = c.remote_ranged.assets;
  if (!live(proxy) || !live(assets.arrow_mesh) || !live(assets.static_mesh_component_class)) {
    hide_remote_nocked_arrow(STR("asset-or-owner-unavailable"));
    n.retry_ms = now + 250.0;
    return;
  }
  UObject* weapon = c.ranged_clear.bowComponent;
  UObject* mesh = find_character_mesh_component();
  // On the string the arrow accepts only a live bow of this proxy. Without one the attempt is put
  // off by 150 ms; the hand is not used in its place here.
  UObject* parent = mode == 1 ? (live(weapon) && has_outer(weapon, proxy) ? weapon : nullptr) : mesh;
  const char16_t* socket = mode == 1 ? u"StringSocket" : u"hand_socket_r";
  if (!live(parent)) {
    hide_remote_nocked_arrow(STR("attach-parent-unavailable"));
    n.retry_ms = now + 150.0;
    return;
  }
  bool created = false;
  if (arrow == nullptr || !has_outer(arrow, proxy)) {
    arrow = call_add_component_by_class(proxy, assets.static_mesh_component_class, true, false);
    // The handle stays 0 unless the new component is live and owned by the proxy. A component that
    // fails here or refuses its mesh is destroyed at once, so retries every 750 ms do not pile up
    // components.
    WeakObjectHandle handle = live(arrow) && has_outer(arrow, proxy) ? to_weak_object_handle(arrow) : 0;
    if (handle == 0 || !call_set_static_mesh(arrow, assets.arrow_mesh)) {
      if (live(arrow)) call_destroy_component(arrow);
      w.nocked_arrow_component = nullptr;
      w.nocked_arrow_handle = 0;
      ++n.create_failures;
      n.retry_ms = now + 750.0;
      return;
    }
    make_component_visual_only(arrow, u"remote bow nocked arrow component");
    set_component_hidden(arrow, false);
    w.nocked_arrow_component = arrow;
    w.nocked_arrow_handle = handle;
    created = true;
  }
  const std::uint32_t generation = c.mutable_state.mutableGeneration;
  // If the string socket was refused earlier, the arrow sits on the hand although the bow is the
  // wanted parent. Accepting that as settled avoids a new attach attempt every tick.
  const bool fallback_kept = mode == 1 && n.attach_parent == mesh && n.status == STR("hand_socket_r (StringSocket fallback)");
  // Nothing is attached again while mode, parent and mesh generation are unchanged and the engine
  // still reports the same parent. A new generation forces an attach even if the parent pointer is
  // the same.
  if (!created && n.shown_mode == mode && (n.attach_parent == parent || fallback_kept) &&
      read_object_property(arrow, u"AttachParent") == n.attach_parent && n.attach_generation == generation) {
    set_component_hidden(arrow, true);
    n.retry_ms = 0;
    return;
  }
  UObject* attached = nullptr;
  RC::StringType status = socket;
  // The parent is read back because the call's own result is not taken as proof that the
  // attachment took effect.
  if (call_attach_to_component(arrow, parent, socket, false) && read_object_property(arrow, u"AttachParent") == parent) {
    attached = parent;
  } else if (mode == 1 && live(mesh) && call_attach_to_component(arrow, mesh, u"hand_socket_r", false) &&
             read_object_property(arrow, u"AttachParent") == mesh) {
    attached = mesh;
    ++n.fallback_count;
    status = STR("hand_socket_r (StringSocket fallback)");
  }
  if (attached == nullptr) {
    hide_remote_nocked_arrow(STR("attach-failed"));
    ++n.create_failures;
    n.retry_ms = now + 750.0;
    return;
  }
  write_vector_property(arrow, u"RelativeLocation", FVector(0, 0, 0));
  write_vector_property(arrow, u"RelativeRotation", FVector(0, 0, 0));
  // Sharing the parent's bounds and doubling the scale keeps the thin arrow from being culled on
  // its own small bounds. The properties are written directly, so the calls after them make the
  // engine recompute bounds and refresh render state.
  write_bool_property(arrow, u"bUseAttachParentBound", true);
  write_real_property(arrow, u"BoundsScale", 2.0);
  invoke_no_param_function(arrow, u"UpdateBounds");
  invoke_no_param_function(arrow, u"MarkRenderTransformDirty");
  invoke_no_param_function(arrow, u"MarkRenderStateDirty");
  n.attach_parent = attached;
  n.attach_generation = generation;
  n.status = status;
  set_component_hidden(arrow, true);
  if (n.shown_mode != mode) ++n.visibility_changes;
  n.shown_mode = mode;
  n.retry_ms = 0;
}

// Subclasses of the pinned class pass too. A null or dead instance, a pin that no longer holds and
// an exception from the check all give false, so a caller sees only a missing bow instance.
bool is_bow_anim_instance(UObject* anim_instance) {
  if (!live(anim_instance)) return false;
  const PinnedClassHandle& pin = remote_bow_class_pin();
  if (!is_pinned_object_handle_valid(pin, pin.object)) return false;
  auto* cls = static_cast<RC::Unreal::UClass*>(pin.object);
  return EngineGuard::catching(false, [&] { return anim_instance->IsA(cls); });
}

}  // namespace Brask
