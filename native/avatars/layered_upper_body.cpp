// Upper-body actions of a remote player played as a layered clip over its
// ground locomotion, through the overlay class's upper-body variables: draws
// and sheaths, the fists, the melee guard, rune scrolls and bows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "native/avatars/animation_helpers.h"
#include "native/avatars/class_leaves.h"
#include "native/avatars/locomotion_selection.h"
#include "native/avatars/melee_assets.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/overlay_class.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

constexpr const char16_t* kEquipmentLog = u"equipment-presentation.log";
// Which rule chose the clip. The source later decides how time and weight are computed and whether
// the melee preloader can fetch a missing clip.
constexpr std::uint8_t kSourceHand = 1, kSourceFists = 2, kSourceGuard = 3, kSourceMagic = 4, kSourceRanged = 5;
// These are compared with the action type, while kEquipStart and kUnequip below are compared with
// its phase; the two sets overlap in value, so they must not be mixed.
constexpr std::uint8_t kEquip = 1, kStance = 2, kAttack = 3, kBlock = 4, kCast = 6;
constexpr std::uint8_t kEquipStart = 1, kUnequip = 7;
constexpr std::uint8_t kPreloadClassStage = 27;

bool live(const UObject* o) { return is_live_object(o); }
bool melee(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

// The feed's variables in the order they are written, resolved once per anim
// instance class (by its slot and serial, so a reloaded class resolves again)
// and written with one liveness check: nothing between the writes calls the
// engine. Each write checks its leaf as the named writer does.
constexpr std::size_t kFeedVariables = 8;
// write_upper_body_feed addresses these by index and picks a byte, object or real writer for each
// position, so a change of order here must be made there too.
constexpr const char16_t* kFeedNames[kFeedVariables] = {
    u"RootMotionMode", u"BraskBlendSpace", u"BraskBlendX",     u"BraskBlendY", u"BraskPlayRate",
    u"BraskUpperBodySequence", u"BraskUpperBodyTime", u"BraskUpperBodyAlpha"};

// read_real_property(sequence, "SequenceLength") with the leaf kept per clip
// class (a reloaded class resolves again), read under one fault guard with the
// clip's liveness.
std::optional<double> clip_sequence_length(UObject* sequence) {
  // Kept between calls, one per thread, so the property lookup is not repeated for each feed.
  thread_local ClassLeaves<1> leaves({u"SequenceLength"});
  if (!Detail::plausible_object(sequence)) return std::nullopt;
  return EngineGuard::or_else<std::optional<double>>(std::nullopt, [&]() -> std::optional<double> {
    if (!Detail::live_unguarded(sequence)) return std::nullopt;
    const ClassLeaf& leaf = leaves.of(sequence)[0];
    if (leaf.property == nullptr) return std::nullopt;
    const std::uint8_t* value = leaf_value(sequence, leaf);
    // The length may be stored as float or double, so both are accepted, and the property size is
    // checked before the bytes are copied. Any other type gives no value and the caller falls back
    // to a hint or the action's duration.
    if (leaf.property->IsA<RC::Unreal::FFloatProperty>() && property_bytes(leaf.property) >= 4) {
      float f32;
      std::memcpy(&f32, value, 4);
      return static_cast<double>(f32);
    }
    if (leaf.property->IsA<RC::Unreal::FDoubleProperty>() && property_bytes(leaf.property) >= 8) {
      double f64;
      std::memcpy(&f64, value, 8);
      return f64;
    }
    return std::nullopt;
  });
}

// A variable that could not be resolved stays null while resolved is true. The lookup is then not
// repeated on each feed; the write fails at that variable until the class changes.
struct UpperBodyFeedLeaves {
  const RC::Unreal::UClass* cls = nullptr;
  WeakObjectHandle handle = 0;
  bool resolved = false;
  std::array<RC::Unreal::FProperty*, kFeedVariables> leaves{};
};

bool write_byte_leaf(RC::Unreal::FProperty* p, UObject* o, std::uint8_t value) {
  if (p == nullptr || property_bytes(p) < 1) return false;
  *p->ContainerPtrToValuePtr<std::uint8_t>(o) = value;
  return true;
}

// A null value is refused rather than written, so a missing blend space or clip fails the feed
// instead of clearing the variable.
bool write_object_leaf(RC::Unreal::FProperty* p, UObject* o, UObject* value) {
  if (value == nullptr || p == nullptr || property_bytes(p) < 8) return false;
  std::memcpy(p->ContainerPtrToValuePtr<std::uint8_t>(o), &value, 8);
  return true;
}

// Root motion 1, the base blend space, x, y, rate, the clip, its time and
// alpha, stopping at the first that cannot be written. The caller found the
// instance live (an overlay instance) with no engine call since, so it and its
// class need no second check under a fault guard.
bool write_upper_body_feed(UObject* instance, UObject* blend_space, const LocomotionFeedValues& v, UObject* sequence,
                           double time, double alpha) {
  // One entry per thread: if players alternate between two anim classes, the leaves are resolved
  // again at each switch.
  thread_local UpperBodyFeedLeaves feed;
  const RC::Unreal::UClass* cls = EngineGuard::catching<const RC::Unreal::UClass*>(
      nullptr, [&] { return instance->GetClassPrivate(); });
  const WeakObjectHandle handle = Detail::handle_unguarded(cls);
  if (cls == nullptr || handle == 0) return false;
  return EngineGuard::catching(false, [&] {
    if (!feed.resolved || feed.cls != cls || feed.handle != handle) {
      feed = UpperBodyFeedLeaves{};
      for (std::size_t i = 0; i < kFeedVariables; ++i) {
        const auto leaf = resolve_property_leaf(instance, kFeedNames[i]);
        // Later writes compute the address from the instance and the property alone. A leaf is
        // kept only if that gives the address the lookup found, which rules out one reached
        // through a nested container.
        if (leaf && leaf->property->ContainerPtrToValuePtr<std::uint8_t>(instance) == leaf->value)
          feed.leaves[i] = leaf->property;
      }
      feed.cls = cls;
      feed.handle = handle;
      feed.resolved = true;
    }
    const auto& p = feed.leaves;
    // The chain stops at the first failure but does not undo earlier writes, so the caller must
    // deal with a half-written feed.
    return write_byte_leaf(p[0], instance, 1) && write_object_leaf(p[1], instance, blend_space) &&
           write_real_property_value(p[2], instance, v.x) && write_real_property_value(p[3], instance, v.y) &&
           write_real_property_value(p[4], instance, v.rate) && write_object_leaf(p[5], instance, sequence) &&
           write_real_property_value(p[6], instance, time) && write_real_property_value(p[7], instance, alpha);
  });
}

// Digits are plain ASCII, so each char can be widened one by one.
RC::StringType num(std::uint64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// NaN and infinity become 0, so a bad weight hides the clip rather than reaching the anim
// instance.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The first entry of a kind's draw and sheath pair in the shared slots.
std::uint8_t draw_sheath_base(std::uint8_t kind) {
  // The draw sits at the base and the sheath one above it: kind 5 has 4 and 5. The default serves
  // kind 6 with 10 and 11; kind 0 and the torch take 12 to 15 and are handled by the caller.
  switch (kind) {
    case 1: return 0;
    case 3: return 2;
    case 5: return 4;
    case 2: return 6;
    case 4: return 8;
    default: return 10;
  }
}

// Packs the tag into the top 8 bits, then 8 bits of index, 32 of action and 16 of low. Tag 0x48,
// index 5, action 1 and low 5 give 0x4805000000010005. A new action number thus makes a new key
// even for the same clip, which restarts it.
std::uint64_t clip_key(std::uint8_t tag, std::uint8_t index, std::uint32_t action, std::uint16_t low) {
  return (static_cast<std::uint64_t>(tag) << 56) | (static_cast<std::uint64_t>(index) << 48) |
         (static_cast<std::uint64_t>(action) << 16) | low;
}

const char16_t* source_name(const LayeredClipSelection& s) {
  switch (s.source) {
    case kSourceHand: return s.torch != 0 ? u"torch" : u"hand";
    case kSourceFists: return u"fists";
    case kSourceGuard: return u"melee-guard";
    case kSourceMagic: return u"magic";
    default: return u"ranged";
  }
}

// The fade of a draw or sheath by weapon kind, in ms.
void hand_fades(std::uint8_t kind, bool sheath, double& in, double& out) {
  // Kind 0 is the one case where the fade-in depends on the direction. For the others it is 300,
  // and the last branch covers kinds 2, 4 and 6: a kind 4 sheath fades out over 400 and its draw
  // over 100.
  if (kind == 0) {
    in = sheath ? 300 : 200;
    out = sheath ? 400 : 100;
    return;
  }
  in = 300;
  if (kind == 1 || kind == 3) {
    out = 350;
  } else if (kind == 5) {
    out = sheath ? 350 : 300;
  } else {
    out = sheath ? 400 : 100;
  }
}

}  // namespace

// Returns false in every case, so the feed can report and leave in one statement. It also drops
// the remembered overlay instance and resets the binding phase.
bool KvoNativeMod::report_layered_upper_body_failure(const LayeredClipSelection& selection, const RC::CharType* reason,
                                                     bool terminal) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  ActionPresentationGroup& ap = c.action_presentation;
  const RC::StringType word = reason != nullptr ? reason : u"failed";
  // The same failure can recur on each feed, so the counter and the log line are tied to a change
  // of reason.
  const bool changed = word != a.overlay_stage;
  a.overlay_stage = word;
  // The action goes back to pending and stays marked as layered, so later feeds still treat it as
  // unfinished work.
  if (selection.action_driven != 0) {
    ap.visualPending = 1;
    ap.visualLayeredWithLocomotion = 1;
    ap.visualActive = 0;
  }
  c.ground_overlay.overlayInstance = nullptr;
  a.overlay_phase = terminal ? 255 : 0;
  a.overlay_phase_tick = game_thread_tick_counter();
  // A failure may come after the binding has quiesced the mesh; without this the remote player
  // could stay frozen.
  if (a.mesh_quiesced != 0 && live(a.overlay_mesh)) resume_quiesced_mesh(a.overlay_mesh);
  if (changed) {
    ++c.melee_overlay.meleeOverlayFailures;
    const RC::StringType line = u"stage=" + word + u" player=" + num(c.identity.playerId) + u" action=" +
                                num(ap.actionEventWatermark) + u" weapon=" + num(ap.weaponKind) + u" draw=" +
                                (c.equipment.equipmentInHand != 0 ? u"1" : u"0") + u" source=" + num(selection.source) +
                                u" classLoaded=" + (overlay_class_valid() ? u"1" : u"0") + u" sequenceIndex=" +
                                num(c.melee_overlay.meleeOverlaySequenceIndex);
    append_feature_log_line(path_join(core.options.runtime_directory, kEquipmentLog), line);
  }
  const std::string status = "remote-upper-body-overlay-" + std::string(word.begin(), word.end());
  combat.combat_stage = status;
  return false;
}

// Sends the melee preloader to the stage a missing class or sequence needs.
void KvoNativeMod::request_layered_preload(const RC::CharType* word, std::uint8_t stage) {
  PlayerContext& c = current_player_context();
  WeaponVisualsGroup& wv = c.weapon_visuals;
  // Read before the caller's report stores the new word. A first request is due at once, while one
  // that repeats the last recorded word waits 500 ms.
  const bool repeated = c.animation.overlay_stage == word;
  // Completion and pass count are cleared along with the step, so a preloader that had finished
  // starts working again.
  wv.weaponPreloadComplete = 0;
  wv.weaponPreloadPasses = 0;
  wv.weaponPreloadStep = stage;
  // The preloader compares its due time with the monotonic clock.
  c.melee_preload.next_due_ms = repeated ? monotonic_now_ms() + 500.0 : 0;
}

// A cheap gate in front of feed_remote_layered_clip, which does not check the mesh itself and
// relies on the check made here.
bool KvoNativeMod::feed_remote_layered_upper_body(UObject* mesh, double speed, std::uint8_t moving,
                                                  std::uint64_t now_tick_ms, std::uint64_t action_elapsed_ms) {
  if (!live(mesh)) return false;
  PlayerContext& c = current_player_context();
  const ActionPresentationGroup& ap = c.action_presentation;
  if (ap.visualPending == 0 && ap.visualActive == 0 && c.remote_items.presenceState == 0) {
    // No action and no rune going in, held or going out: no clip to choose and
    // no sample to take. What the magic sample would still do is the rune
    // clips' paced preload.
    if (core.options.magic_replication && c.identity.playerId != 0) preload_rune_scroll_animations();
    return false;
  }
  return feed_remote_layered_clip(mesh, speed, moving, now_tick_ms, action_elapsed_ms);
}

// Chooses a clip, tracks whether it is new, binds the overlay class in steps, then writes the
// variables. True is also returned while the binding is still in progress, not just once the clip
// plays; false means no layered clip was applied.
bool KvoNativeMod::feed_remote_layered_clip(UObject* mesh, double speed, std::uint8_t moving,
                                            std::uint64_t now_tick_ms, std::uint64_t action_elapsed_ms) {
  PlayerContext& c = current_player_context();
  RemoteAnimationState& a = c.animation;
  ActionPresentationGroup& ap = c.action_presentation;
  RemoteActionRecord& r = c.remote_action;
  const auto& eq = c.equipment;
  const MeleeAnimationAssets& melee_set = avatars.melee_assets;
  const bool active = ap.visualPending != 0 || ap.visualActive != 0;
  const std::uint8_t type = ap.actionType, kind = ap.weaponKind;

  // Classify.
  const bool hand = active && type == kEquip && (ap.phase == kEquipStart || ap.phase == kUnequip) && kind <= 6;
  const bool fists_candidate = active && kind == 0 && (type == kStance || type == kAttack || type == kBlock) &&
                               (c.action_assets.combatLocomotionLatched != 0 || ap.visualLayeredWithLocomotion != 0);
  enum class Domain { kNone, kMelee, kRanged, kMagic } domain = Domain::kNone;
  // Only the fists and the guard ask what the hand holds.
  const bool guard_candidate = active && type == kBlock && melee(kind) && eq.equipmentInHand != 0;
  // A readied spell wins over a drawn bow, and both win over the equipped item. The item's kind
  // decides last: 1 to 6 is melee, 7 and 8 ranged, 9 magic.
  if (fists_candidate || guard_candidate) {
    if (spell_readied()) {
      domain = Domain::kMagic;
    } else if (ranged_weapon_drawn() && (eq.equipmentWeapon == 7 || eq.equipmentWeapon == 8)) {
      domain = Domain::kRanged;
    } else if (eq.equipmentInHand != 0) {
      const std::uint8_t w = eq.equipmentWeapon;
      domain = melee(w) ? Domain::kMelee : (w == 7 || w == 8) ? Domain::kRanged : w == 9 ? Domain::kMagic : Domain::kNone;
    }
  }
  // Fists need a hand that holds nothing of note, the guard needs a melee weapon in it. A guard
  // action while a spell is readied therefore matches neither.
  const bool fists = fists_candidate && domain == Domain::kNone;
  const bool guard = guard_candidate && domain == Domain::kMelee;
  const bool magic_action = active && kind == 9 && (type == kEquip || type == kStance || type == kCast);
  const bool ranged_action =
      !magic_action && active && (kind == 7 || kind == 8) && (type == kEquip || type == kStance || type == kAttack);
  // A running action that fits no rule is left alone. With no action running the code goes on,
  // because a rune held in the hand can still supply a sample.
  if (active && !hand && !fists && !guard && !magic_action && !ranged_action) return false;

  // Select the clip.
  LayeredClipSelection sel;
  // A rune-scroll or bow sample is taken only with its clip found live.
  bool sampled = false;
  const std::uint32_t action = ap.actionEventWatermark;
  if (hand) {
    const bool sheath = ap.phase == kUnequip;
    const std::uint32_t transition_item = c.remote_items.transition.item_id;
    // The equipped item is consulted only for a draw; a sheath goes by the item in transition.
    const bool torch = transition_item == kTorchCatalogId || (!sheath && eq.equipmentItemId == kTorchCatalogId);
    std::uint8_t index = 0;
    // Tested before the torch, so kind 0 keeps clips 12 and 13 even when the torch is the item.
    if (kind == 0) {
      index = sheath ? 13 : 12;
      sel.preload_stage = sheath ? 41 : 40;
    } else if (torch) {
      index = sheath ? 15 : 14;
      sel.preload_stage = sheath ? 43 : 42;
    } else {
      index = static_cast<std::uint8_t>(draw_sheath_base(kind) + (sheath ? 1 : 0));
      // Preload stages follow the clip index with an offset of 28: a kind 5 sheath has index 5 and
      // stage 33. The literal stages 40 to 43 for indices 12 to 15 obey the same rule.
      sel.preload_stage = static_cast<std::uint8_t>(index + 28);
    }
    const std::uint32_t duration = melee_action_duration_ms(kind, !sheath);
    if (duration == 0) return false;
    ap.durationMs = duration;
    // Once the action's time has run out the feed declines, which ends the draw or sheath without
    // a separate stop here.
    if (action_elapsed_ms >= duration) return false;
    sel.sequence = melee_set.draw_sheath_sequences[index];
    sel.sequence_index = index;
    sel.duration_ms = duration;
    sel.torch = torch && kind != 0 ? 1 : 0;
    // The torch has its own low value, far above the kinds 0 to 6, so its key differs from that of
    // a weapon's draw.
    sel.clip_key = clip_key(0x48, index, action, sel.torch != 0 ? 0x544F : kind);
    sel.source = kSourceHand;
    sel.action_driven = 1;
    sel.alpha = 1.0F;
  } else if (guard) {
    // Even kinds use the two-handed idle (index 20, stage 17), odd ones the one-handed idle (index
    // 19, stage 4).
    const bool two = kind == 2 || kind == 4 || kind == 6;
    sel.sequence = (two ? melee_set.two_hand_idles[1] : melee_set.one_hand_idles[1]).object;
    sel.sequence_index = two ? 20 : 19;
    sel.preload_stage = two ? 17 : 4;
    if (ap.durationMs == 0) ap.durationMs = 1000;
    sel.duration_ms = ap.durationMs;
    // The grip is part of the key, so a change of grip within the same action restarts the clip.
    sel.clip_key = clip_key(0x47, sel.sequence_index, action, r.action_grip);
    sel.alpha = 1.0F;
    sel.source = kSourceGuard;
    sel.action_driven = 1;
  } else if (fists) {
    const RemoteCombatAssetCache& cache = avatars.combat_assets;
    // Blocking can be known from the action, from its grip or from the replicated stance, and any
    // one of them is enough.
    const bool blocking = type == kBlock || r.action_grip == 1 || r.action_grip == 3 || eq.equipmentStance == 1 ||
                          eq.equipmentStance == 3;
    if (type == kAttack) {
      if (ap.durationMs == 0) ap.durationMs = 2867;
      // A looping attack is exempt from the time limit; a single one ends here.
      if (!r.visual_looping && action_elapsed_ms >= ap.durationMs) return false;
      sel.sequence = cache.fist_attack_sequence;
      sel.sequence_index = 16;
    } else {
      if (ap.durationMs == 0) ap.durationMs = 1000;
      // The dedicated ready idle is preferred, with the first stance slot standing in until it is
      // live.
      UObject* ready = live(cache.fists_ready_idle.object) ? cache.fists_ready_idle.object
                                                           : cache.fist_stance_slots[0].object;
      sel.sequence = blocking ? cache.fist_stance_slots[1].object : ready;
      sel.sequence_index = blocking ? 17 : 18;
    }
    sel.duration_ms = ap.durationMs;
    sel.clip_key = clip_key(0x46, sel.sequence_index, action, r.action_grip);
    sel.alpha = 1.0F;
    sel.source = kSourceFists;
    sel.action_driven = 1;
  } else {
    bool taken = false;
    if (ranged_action) {
      taken = take_ranged_upper_body_sample(now_tick_ms, sel);
    } else if (magic_action) {
      taken = take_magic_upper_body_sample(now_tick_ms, sel);
    } else {
      // Reached with no action running, where no bow sample is taken.
      taken = take_magic_upper_body_sample(now_tick_ms, sel);
    }
    // No sample means no clip for this feed, and the overlay state is left untouched.
    if (!taken) return false;
    sampled = true;
  }

  const bool class_valid = overlay_class_valid();
  const bool melee_source = sel.source == kSourceHand || sel.source == kSourceGuard;
  // Step 4: no clip to track. Since a sample found its clip live only the
  // class validity was asked, which calls nothing that could destroy it.
  if (!(sampled || live(sel.sequence)) || sel.clip_key == 0) {
    // The melee preloader's stages are requested for hand and guard clips; for fists, magic and
    // ranged clips it could not help once the class is valid.
    if (class_valid && !melee_source) return false;
    // The class comes first: while it is missing, its stage is requested instead of the clip's.
    request_layered_preload(u"sequence-unavailable", class_valid ? sel.preload_stage : kPreloadClassStage);
    return false;
  }

  // Track the clip.
  const bool same_clip = a.layered_clip_key == sel.clip_key &&
                         c.melee_overlay.meleeOverlaySequenceIndex == sel.sequence_index;
  // Asked once: nothing between the two uses calls the engine.
  const bool overlay_mesh_live = live(a.overlay_mesh);
  // A recorded mesh that has died does not count as a change. The same clip then just adopts the
  // new mesh below, without a restart.
  const bool mesh_changed = overlay_mesh_live && a.overlay_mesh != mesh;
  const bool clip_restarted = !(same_clip && !mesh_changed);
  if (!clip_restarted) {
    if (!overlay_mesh_live) a.overlay_mesh = mesh;
  } else {
    // Must come before the new key and mesh are stored, since it acts on the clip that was being
    // tracked.
    stop_remote_layered_upper_body(!mesh_changed);
    a.overlay_mesh = mesh;
    a.layered_clip_key = sel.clip_key;
    // Sampled clips belong to no action, so they record 0.
    c.melee_overlay.meleeOverlayActionId = sel.action_driven != 0 ? action : 0;
    c.melee_overlay.meleeOverlaySequenceIndex = sel.sequence_index;
    if (same_clip) {
      a.overlay_stage = u"mesh-rebind-pending";
      ++c.melee_overlay.meleeOverlayRebinds;
    } else {
      a.overlay_stage = u"bind-pending";
    }
  }
  // Set ahead of the requirements, so the action is marked as layered even if the class or blend
  // space turns out to be missing.
  if (sel.action_driven != 0) ap.visualLayeredWithLocomotion = 1;

  // Requirements.
  if (!class_valid) {
    const RC::CharType* word = u"anim-class-unavailable";
    if (!(a.overlay_stage == word && c.weapon_visuals.weaponPreloadStep == kPreloadClassStage))
      request_layered_preload(word, kPreloadClassStage);
    return report_layered_upper_body_failure(sel, word, false);
  }
  // The class check above holds while only reads follow it: a blend-space
  // load or a stop of the last clip calls the engine.
  UObject* const cached_base = a.locomotion_row_assets[0];
  const bool base_cached = live(cached_base);
  UObject* const base = base_cached ? cached_base : base_locomotion_blend_space();
  if (base == nullptr) return report_layered_upper_body_failure(sel, u"base-blendspace-unavailable", false);
  // The cheaper instance test below relies on the class found valid above. A blend-space load or a
  // stop in between may have invalidated it, and then the full test is used.
  const bool class_checked = base_cached && !clip_restarted;

  // Overlay binding.
  const std::uint64_t tick = game_thread_tick_counter();
  UObject* instance = anim_instance_of_mesh(mesh);
  // Asked once: nothing between the two uses below calls the engine.
  const bool overlay_instance =
      class_checked ? is_instance_of_valid_overlay_class(instance) : is_melee_overlay_instance(instance);
  // A bound overlay was replaced or lost, for example because something else set the anim class.
  // The binding starts over from phase 0 and the action turns pending again.
  if (a.overlay_phase >= 3 && !(overlay_instance && instance == c.ground_overlay.overlayInstance)) {
    ++c.melee_overlay.meleeOverlayRebinds;
    c.ground_overlay.overlayInstance = nullptr;
    a.overlay_phase = 0;
    a.overlay_phase_tick = tick;
    ap.visualPending = 1;
    ap.visualActive = 0;
    a.overlay_stage = u"instance-rebind-pending";
  }
  if (!overlay_instance) {
    // Keeps the steps in separate ticks: a second call within the tick that made a step waits
    // instead of making the next one.
    if ((a.overlay_phase == 1 || a.overlay_phase == 2) && a.overlay_phase_tick == tick) return true;
    // Binding takes several ticks. Quiescing in tick 100 allows the class to be set in 101 and the
    // new instance to be looked for from 102. Each phase stores its tick, which both the wait
    // above and the timeout below depend on.
    switch (a.overlay_phase) {
      case 0:
        if (!quiesce_remote_animation_mesh(mesh)) {
          // The quiesce may have taken effect in part, so it is undone before the failure is
          // reported.
          resume_quiesced_mesh(mesh);
          return report_layered_upper_body_failure(sel, u"mesh-quiesce-failed", true);
        }
        a.mesh_quiesced = 1;
        a.mesh_quiesced_tick = tick;
        a.locomotion_binding_state = 0;
        a.overlay_phase = 1;
        a.overlay_phase_tick = tick;
        a.overlay_stage = u"mesh-quiesced";
        return true;
      case 1:
        if (!set_anim_class(mesh, melee_set.melee_overlay_anim_class))
          return report_layered_upper_body_failure(sel, u"set-anim-class-failed", true);
        a.overlay_phase = 2;
        a.overlay_phase_tick = tick;
        a.overlay_stage = u"anim-class-bound";
        return true;
      case 2:
        // With the class set in tick 101, waiting goes on through tick 105 and fails in 106.
        if (tick > a.overlay_phase_tick + 4) return report_layered_upper_body_failure(sel, u"anim-instance-missing", true);
        a.overlay_stage = u"waiting-anim-instance";
        instance = anim_instance_of_mesh(mesh);
        // The instance is read again because the one found earlier failed the overlay test. Once
        // it passes, the break leads straight on to the feed in the same call.
        if (!is_melee_overlay_instance(instance)) return true;
        break;
      default:
        return true;
    }
  }
  if (c.ground_overlay.overlayInstance != nullptr && instance != c.ground_overlay.overlayInstance)
    ++c.melee_overlay.meleeOverlayRebinds;

  // Speed, as the locomotion eases it.
  const double now_ms = monotonic_now_ms();
  // The step is measured against the previous sample, so the timestamp may be overwritten only
  // after this line.
  const double dt = locomotion_time_step(a.last_locomotion_sample_ms, now_ms);
  a.last_locomotion_sample_ms = now_ms;
  const LocomotionInputs in = remote_locomotion_inputs();
  bool is_moving = moving != 0;
  // A reference into the player's locomotion state: the easing carries over from feed to feed and
  // continues from whatever speed was last stored.
  double& smoothed = c.locomotion_blend.smoothedSpeed;
  // Clears both the flag and the stored speed, so the easing has nothing left to run down.
  if (locomotion_idle_at_once(0, in)) {
    is_moving = false;
    smoothed = 0;
  }
  smoothed = ease_locomotion_speed(smoothed, std::isfinite(speed) ? speed : 0.0, is_moving, dt);
  const LocomotionFeedValues v = ground_blend_values(smoothed);

  // Clip time and weight.
  double length = 0;
  // The clip's own length is preferred, then the sample's hint, then the action's duration in
  // seconds. The clamp afterwards keeps a zero or absurd length out of the time calculation.
  if (auto seq_len = clip_sequence_length(sel.sequence); seq_len && std::isfinite(*seq_len)) {
    length = *seq_len;
  } else if (sel.length_hint > 0) {
    length = sel.length_hint;
  } else {
    length = sel.duration_ms / 1000.0;
  }
  length = std::clamp(length, 0.1, 10.0);
  // Magic and ranged samples keep this time and weight; the branches below replace them for the
  // hand, fists and guard.
  double time = std::isfinite(sel.time) ? std::clamp(static_cast<double>(sel.time), 0.0, length) : 0.0;
  double alpha = clamp01(sel.alpha);
  const double t = static_cast<double>(action_elapsed_ms), d = sel.duration_ms;
  if (sel.source == kSourceHand) {
    // The clip is stretched to the action's duration: 250 ms into a 1000 ms action, a clip of 2
    // seconds stands at 0.5 seconds.
    time = d > 0 ? clamp01(t / d) * length : 0.0;
    double fade_in = 0, fade_out = 0;
    hand_fades(kind, ap.phase == kUnequip, fade_in, fade_out);
    // The lower of the two fades wins. For a kind 1 draw lasting 1000 ms the weight is 0.5 at 150
    // ms (150 of 300) and about 0.29 at 900 ms (100 of 350 left). Taking the smaller of d and t
    // keeps the remainder from going negative.
    alpha = std::min(clamp01(t / fade_in), clamp01((d - std::min(d, t)) / fade_out));
  } else if (sel.source == kSourceFists && type == kAttack) {
    time = d > 0 ? clamp01(t / d) * length : 0.0;
    // A fist attack fades in over 100 ms and out over its last 450 ms.
    alpha = std::min(clamp01((d - std::min(d, t)) / 450.0), clamp01(t / 100.0));
  } else if (sel.source == kSourceFists || sel.source == kSourceGuard) {
    // Stances and guards hold the first frame as a still pose and fade in over 100 ms.
    time = 0;
    alpha = clamp01(t / 100.0);
  }

  // Feed, stopping at the first failure: the instance was found an overlay
  // instance above, and only reads came since.
  const bool fed = write_upper_body_feed(instance, base, v, sel.sequence, time, alpha);
  if (!fed) {
    // Some variables may already hold new values, so the weight is set to 0 to keep a half-written
    // clip from showing.
    write_real_property(instance, u"BraskUpperBodyAlpha", 0.0);
    return report_layered_upper_body_failure(sel, u"property-feed-failed", true);
  }

  // Success.
  if (a.mesh_quiesced != 0) {
    if (!resume_remote_animation_mesh(mesh)) return report_layered_upper_body_failure(sel, u"mesh-resume-failed", true);
    a.mesh_quiesced = 0;
    a.mesh_quiesced_tick = 0;
  }
  // Instance and phase 3 are stored together, because the next feed compares them to notice a
  // replaced instance.
  c.ground_overlay.overlayInstance = instance;
  a.overlay_phase = 3;
  a.overlay_phase_tick = tick;
  a.overlay_stage = u"playing";
  RemoteActionBinding& b = c.action_binding;
  b.bound_mesh = mesh;
  b.bound_instance = instance;
  b.bound_asset = sel.sequence;
  // The handle is kept beside the raw pointer, so a later check can tell whether the clip is still
  // the same object.
  b.bound_asset_handle = to_weak_object_handle(sel.sequence);
  b.visual_asset = describe_object_full_name(sel.sequence, b.bound_asset_handle, a.layered_asset_name);
  // Receives the same blend space that was just fed, so the locomotion's record matches what the
  // overlay shows.
  bind_overlay_as_locomotion(mesh, instance, base);
  a.blend_bind_stage = 0;
  a.blend_bind_step_tick = 0;
  note_overlay_locomotion_feed(v, smoothed, moving);
  // Sampled clips skip this: they have no pending action to turn active.
  if (sel.action_driven != 0) {
    ap.visualPending = 0;
    ap.visualActive = 1;
    r.visual_init_phase = 4;
    r.visual_init_frame = tick;
    // A cast reports its own position; the other actions report the clip time just written.
    r.visual_position = static_cast<float>(sel.cast_flag != 0 ? sel.cast_position : time);
    ap.visualLayeredWithLocomotion = 1;
  }
  // The feed runs again and again while a clip plays. Comparing keys limits the start counter, the
  // trace and the log line to the first successful feed of a clip.
  if (a.layered_started_key != sel.clip_key) {
    a.layered_started_key = sel.clip_key;
    ++c.melee_overlay.meleeOverlayStarts;
    if (sel.action_driven != 0) {
      ++avatars.visual_seeks;
      trace_remote_action(ap.phase == kEquipStart ? u"layered-upper-body-started" : u"layered-upper-body-updated");
    }
    const RC::StringType line = RC::StringType(u"stage=layered-upper-body-started source=") + source_name(sel) +
                                u" player=" + num(c.identity.playerId) + u" action=" + num(action) + u" weapon=" +
                                num(kind) + u" sequenceIndex=" + num(sel.sequence_index) + u" elapsedMs=" +
                                num(action_elapsed_ms) + u" armor=" + num(c.appearance.remoteArmorCatalogIndex);
    append_feature_log_line(path_join(core.options.runtime_directory, kEquipmentLog), line);
  }
  // Unlike the log line above, the stage is set on each successful feed, so it replaces a failure
  // left by an earlier one. The default is the hand, split by phase into draw and sheath.
  switch (sel.source) {
    case kSourceMagic: combat.combat_stage = "remote-layered-magic-playing"; break;
    case kSourceRanged: combat.combat_stage = "remote-layered-ranged-playing"; break;
    case kSourceFists: combat.combat_stage = "remote-layered-fists-playing"; break;
    case kSourceGuard: combat.combat_stage = "remote-layered-melee-guard-playing"; break;
    default:
      combat.combat_stage =
          ap.phase == kEquipStart ? "remote-layered-hand-draw-playing" : "remote-layered-hand-sheath-playing";
  }
  return true;
}

}  // namespace Brask
