// native-ranged-debug.json: the local archery detector beside the current
// remote player's bow presentation, its components as the engine reads them,
// the shared ranged assets and the counters.
#include "native/avatars/animation_helpers.h"
#include "native/combat/remote_ranged_records.h"
#include "native/combat/spell_records.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/dump_text.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"

namespace Brask {

using RC::Unreal::UObject;

namespace {

using P = RangedStatePacket;
// A value whose owner keeps no field for it in this build prints its default.
constexpr std::uint32_t kNotKept = 0;
// "propertyX" when the bow instance has no string position.
constexpr double kNoStringPosition = -99999.0;

bool live(const UObject* o) { return is_live_object(o); }

// Any mode other than 1 or 2, including 0, reads as "hidden". The remote section and the arrow
// timeline both print the same shown_mode through this function, so their stage texts agree within
// one dump.
const char16_t* nocked_stage_name(std::uint8_t mode) {
  return mode == 1 ? u"bow-string" : mode == 2 ? u"right-hand" : u"hidden";
}
// Modes 1 to 4 are named one by one. Mode 0 and any value added later without a case here print
// "rest", so a new string mode needs its own line to be visible in the dump.
const char16_t* string_stage_name(std::uint8_t mode) {
  switch (mode) {
    case 1: return u"drawing";
    case 2: return u"held";
    case 3: return u"release-contact";
    case 4: return u"release-return";
    default: return u"rest";
  }
}
const char16_t* shot_signal_name(std::uint8_t signal) {
  return signal == 1 ? u"sampled-release" : signal == 2 ? u"inferred-release" : u"none";
}

// The component's mesh asset: a skeletal component's live "SkinnedAsset", else
// its "SkeletalMesh"; any other its "StaticMesh".
UObject* mesh_asset_of(UObject* component, bool skeletal) {
  if (!skeletal) return read_live_object_property(component, u"StaticMesh");
  // read_live_object_property gives null both for an unreadable property and for a dead asset, so
  // either case falls through to the older property name below.
  if (UObject* skinned = read_live_object_property(component, u"SkinnedAsset")) return skinned;
  return read_live_object_property(component, u"SkeletalMesh");
}

// Holds the three render flags as the engine reports them, each empty when it has no value. The
// dump uses it twice: folded into one answer by renders(), and flag by flag in componentReadback.
struct Readback {
  std::optional<bool> hidden, visible, main_pass;
  // An empty optional equals neither true nor false, so an unknown flag counts as not rendering.
  // For example, hidden empty with visible and main_pass true gives false. Writing
  // !hidden.value_or(false) instead would turn that case into true.
  bool renders() const { return visible == true && hidden == false && main_pass == true; }
};
// The order of the three reads must match the member order of Readback. All three have the same
// type, so a swap would still compile and would mislabel the flags.
Readback read_back(UObject* component) {
  return {read_bool_property_safe(component, u"bHiddenInGame"), read_bool_property_safe(component, u"bVisible"),
          read_bool_property_safe(component, u"bRenderInMainPass")};
}

}  // namespace

// Null stands for three cases alike: the owner is not live, the stored object is not live, or the
// read threw. Callers can therefore chain reads without checking, as the bow string section does
// from component to anim instance, but they cannot tell which case occurred.
UObject* read_live_object_property(UObject* object, const char16_t* name) {
  if (!is_live_object(object)) return nullptr;
  try {
    // The value gets its own liveness check because a live owner may still hold a reference to an
    // object that is already gone.
    UObject* value = read_object_property(object, name);
    return is_live_object(value) ? value : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// Builds the complete JSON text in memory, one section after another, and hands it to the file
// writer in a single call at the end. An exception in any section skips that call, so no
// half-composed text is written.
void KvoNativeMod::write_ranged_debug_json_throttled() {
  // Both early returns stand before the engine property reads and the string building, so a call
  // that will not write a file costs little.
  if (!pass_one_second_throttle(diagnostics.last_ranged_dump_ms)) return;
  if (core.options.runtime_directory.empty()) return;
  try {
    // Two clocks are in use and must not be mixed. Packet receive times, the release start and the
    // fence deadline are measured against now; the appearance hold and the bow bind retry are
    // measured against mono.
    const std::uint64_t now = Platform::tick_count_ms();
    const double mono = monotonic_now_ms();
    // Everything reported as remote hangs off this one context. The references below point into it
    // rather than copying it, so the sections show its state at the moment each of them is
    // composed.
    PlayerContext& c = current_player_context();
    const LocalRangedState& lr = combat.local_ranged;
    const ArcheryReleaseTracker& tracker = lr.release_tracker;
    const std::uint32_t player = c.identity.playerId;
    const RemoteRangedState& rs = c.remote_ranged.state;
    const RemoteRangedWeapon& w = c.remote_ranged.weapon;
    const RemoteRangedAssets& ra = c.remote_ranged.assets;
    const RemoteBowString& bs = c.remote_ranged.bow_string;
    const RemoteNockedArrow& na = c.remote_ranged.nocked_arrow;
    const auto& rb = c.remote_identity;
    const RangedStateImage& latest = c.ranged_presentation.packets[kLatestRangedStateSlot];
    UObject* proxy = c.proxy.remoteProxy;
    UObject* mesh = find_character_mesh_component();
    // The bow component is kept in ranged_clear, while the quiver, ammo and nocked arrow
    // components are kept by the other ranged records. A change to where the bow is stored has to
    // be followed here.
    UObject* weapon = c.ranged_clear.bowComponent;
    UObject* quiver = w.quiver_component;
    UObject* ammo = w.ammo_component;
    UObject* nocked = w.nocked_arrow_component;
    // True while an appearance change is busy or pending, or while the ranged hold lies ahead of
    // mono. A hold of 0 means none is set. With a hold of 5000, mono 4200 is blocked and mono 5000
    // is not.
    const bool blocked = rb.appearanceBusy != 0 || rb.appearancePending != 0 ||
                         (rb.rangedHoldUntilMs > 0 && rb.rangedHoldUntilMs > mono);
    const std::uint8_t kind = latest.u8(P::kWeaponKind);
    // This is what the newest packet asks for, not what the engine shows: weapon kind 7 or 8, bit
    // 0 of the flags set, and no block. Flags of 5 pass the bit test, flags of 4 do not. The
    // visible keys for weapon, quiver and ammo also need the component's readback to agree.
    const bool shown_by_state = ranged_kind_7_or_8(kind) && (latest.u16(P::kFlags) & 1) != 0 && !blocked;
    const Readback weapon_rb = read_back(weapon), quiver_rb = read_back(quiver), ammo_rb = read_back(ammo),
                   nocked_rb = read_back(nocked);
    // Read from the engine, unlike w.attach_parent, which is the record kept at attach time. Both
    // are compared with the current mesh further down, so a component moved by something else
    // shows up as a difference between the two keys.
    UObject* parent = read_live_object_property(weapon, u"AttachParent");

    std::u16string out = u"{\n";
    dump_member(out, u"stage");
    // The stage is copied element by element between hand-written quotes, with no escaping at this
    // point. Its text must therefore contain no quote, backslash or control character, or the JSON
    // becomes unreadable.
    out += u"\"" + std::u16string(combat.ranged_stage.begin(), combat.ranged_stage.end()) + u"\"";
    dump_end_member(out);
    dump_member(out, u"enabled");
    out += lr.ranged_sync_enabled ? u"true" : u"false";
    dump_end_member(out);

    dump_member(out, u"local");
    {
      // Each section's DumpObject lives in its own block so that it is destroyed before
      // dump_end_member appends to the same string. Keep that order when adding a section.
      DumpObject o(out);
      // Keys fed by kNotKept or by a literal false carry no measurement; they keep the set of keys
      // stable for whoever reads the file. The others come from the detector's state, its release
      // tracker and the pending release probe.
      o.i(u"playerId", net.playerId)
          .u(u"weapon", lr.sampled_ranged_weapon_kind)
          .u(u"archeryState", lr.last_raw_archery_state)
          .u(u"rangedStateHint", lr.last_host_ranged_state)
          .b(u"rawItemInHand", combat.local_hand.has_item_in_hand != 0)
          .b(u"equipmentInHand", lr.last_weapon_in_hand != 0)
          .b(u"phaseOwnsHand", lr.ranged_active)
          .b(u"archeryComponentLive", live(lr.archery_component))
          .u(u"componentSource", lr.archery_component_source)
          .b(u"preciseStateAvailable", lr.raw_state_valid)
          .b(u"preciseHandLatched", lr.ranged_engaged_latch)
          .b(u"componentGapBridged", lr.ranged_recent_hold)
          .b(u"domainBlocked", lr.ranged_blocked)
          .b(u"identityRecovered", false)
          .u(u"aimSignalHoldUntilMs", kNotKept)
          .u(u"reentryGuardUntilMs", kNotKept)
          .u(u"shelveConflictsSuppressed", kNotKept)
          .u(u"lastPreciseStateMs", lr.last_valid_raw_ms)
          .s(u"phase", archery_state_name(static_cast<std::uint8_t>(lr.last_ranged_phase)))
          .u(u"actionId", lr.ranged_action_id)
          .u(u"shotId", lr.ranged_shot_id)
          .f(u"charge01", lr.last_ranged_charge)
          .b(u"arrowSampleKnown", tracker.initialized)
          .b(u"arrowInHand", tracker.has_arrow)
          .b(u"muzzleSampleValid", lr.muzzle_sample_valid)
          .f(u"muzzleX", lr.muzzle_sample[0])
          .f(u"muzzleY", lr.muzzle_sample[1])
          .f(u"muzzleZ", lr.muzzle_sample[2])
          .u(u"muzzleSampleMs", lr.muzzle_sample_ms)
          .u(u"muzzleSamples", lr.muzzle_sample_count)
          .u(u"inferredReleases", kNotKept)
          .u(u"fastReleaseEdges", lr.fast_edge_count)
          .u(u"releaseDuplicatesSuppressed", lr.duplicate_release_count)
          .u(u"muzzleFallbacks", lr.actor_fallback_count)
          .b(u"releaseProbePending", lr.release_probe.valid)
          .u(u"releaseProbeRawState", lr.release_probe.raw_state)
          .u(u"releaseProbeProofFlags", lr.release_probe.proof_flags)
          .u(u"releaseProbeWeapon", lr.release_probe.weapon_kind)
          .u(u"releaseProbeObservedMs", lr.release_probe.tick_ms)
          .u(u"lastReleaseEdgeMs", lr.last_release_edge_ms)
          .u(u"shotToken", tracker.arrow)
          .u(u"shotGeneration", tracker.generation)
          .b(u"shotTokenArmed", tracker.armed)
          .b(u"shotTokenConsumed", tracker.fired)
          .b(u"shotTokenRequiresPreparation", false)
          .b(u"shotTokenPointerSampleKnown", tracker.has_arrow)
          .b(u"shotTokenRecoveryCandidate", false)
          .u(u"shotTokenRawState", tracker.last_raw)
          .s(u"shotTokenSignal", shot_signal_name(tracker.edge_kind))
          .u(u"shotTokenSignalGeneration", tracker.edge_generation)
          .u(u"equipmentItemId", items.equipment.equipped_item_id)
          .u(u"observedMeleeItemId", items.equipment.last_valid_melee_id)
          .u(u"observedRangedItemId", items.equipment.last_valid_ranged_id)
          .u(u"itemIdGracePreserves", kNotKept);
    }
    dump_end_member(out);

    dump_member(out, u"remote");
    {
      DumpObject o(out);
      // Null never counts as a match here: the mesh comparison first requires a wanted mesh, and
      // both parent checks first require a parent. attachedToCurrentMesh also compares
      // generations, so a bow attached at generation 3 reads false once the context is at 4, even
      // if the mesh pointer is the same. The nocked arrow goes by its own shown mode instead of
      // the packet's kind and flag.
      o.u(u"playerId", player)
          .u(u"weapon", kind)
          .s(u"phase", archery_state_name(latest.u8(P::kArcheryState)))
          .u(u"flags", latest.u16(P::kFlags))
          .u(u"actionId", latest.u32(P::kActionId))
          .u(u"shotId", latest.u32(P::kShotId))
          .u(u"ammo", latest.u16(P::kAmmo))
          .u(u"clearServerTimeMs", c.ranged_clear.clearServerTimeMs)
          .u(u"clearActionId", c.ranged_clear.clearActionId)
          .u(u"tombstoneRejects", c.ranged_clear.tombstoneRejects)
          .b(u"weaponVisible", shown_by_state && weapon_rb.renders())
          .b(u"weaponComponentOwned", has_outer(weapon, proxy))
          .u(u"weaponItemId", w.shown_item_id)
          .s(u"weaponMesh", object_full_name_text(w.wanted_mesh))
          .b(u"weaponPhysicalMeshCurrent", w.wanted_mesh != nullptr && mesh_asset_of(weapon, true) == w.wanted_mesh)
          .b(u"weaponInHand", rs.hand_in_hand)
          .b(u"equipmentTransitionPending", rs.weapon_transition_pending)
          .b(u"socketTransitionActive", false)
          .b(u"handStateKnown", c.ranged_presentation.active != 0)
          .b(u"handStateInHand", rs.hand_in_hand)
          .u(u"handEdgesQueued", rs.hand_edges)
          .u(u"duplicateHandObservations", rs.hand_edges_ignored)
          .b(u"quiverVisible", shown_by_state && quiver_rb.renders())
          .b(u"quiverOwned", has_outer(quiver, proxy))
          .s(u"quiverMesh", object_full_name_text(w.quiver_mesh_shown))
          .s(u"ammoVisual", object_full_name_text(ra.quiver_arrows_mesh))
          .b(u"ammoVisible", shown_by_state && ammo_rb.renders())
          .b(u"nockedArrowVisible", !blocked && na.shown_mode != 0 && nocked_rb.renders())
          .s(u"nockedArrowStage", nocked_stage_name(na.shown_mode))
          .s(u"nockedArrowSocket", u"")
          .b(u"attachedToCurrentMesh", live(w.attach_parent) && w.attach_parent == mesh &&
                                           w.attach_generation == c.mutable_state.mutableGeneration)
          .b(u"physicalParentCurrent", parent != nullptr && parent == mesh);
    }
    dump_end_member(out);

    dump_member(out, u"bowReleaseFence");
    {
      const RangedStateImage& fence = c.ranged_state_records.packets[kReleaseFenceSlot];
      // The shared window test decides whether the fence is open, so the dump follows the same
      // rule as other callers of that function instead of rebuilding it from the deadline.
      const bool open = is_remote_bow_release_window_open(c, now);
      const std::uint64_t until = rs.release_fence_deadline_ms;
      DumpObject o(out);
      // The ids and times print even when the fence is closed, so read them together with
      // "active". The remaining time is subtracted only when the deadline is ahead: until 10500 at
      // now 10200 gives 300, and a past deadline gives 0 instead of wrapping the unsigned value.
      o.b(u"active", open)
          .u(u"actionId", fence.u32(P::kActionId))
          .u(u"shotId", fence.u32(P::kShotId))
          .u(u"startMs", static_cast<std::uint64_t>(c.ranged_state_records.receivedMs[kReleaseFenceSlot]))
          .u(u"untilMs", until)
          .u(u"remainingMs", open && until > now ? until - now : 0);
    }
    dump_end_member(out);

    dump_member(out, u"bowReleasePending");
    {
      const RangedStateImage& front = c.ranged_state_records.packets[kReleaseQueueFirstSlot];
      // The queue's first slot is meaningful only while the count is above zero. With an empty
      // queue the front ids print as 0, whatever the slot still holds.
      const bool any = rs.release_queue_count > 0;
      DumpObject o(out);
      o.u(u"count", rs.release_queue_count)
          .u(u"newestSeenShotId", rs.release_queue_last_shot)
          .u(u"lastConsumedShotId", rs.release_queue_committed_shot)
          .u(u"overflowDrops", rs.release_queue_dropped)
          .u(u"frontActionId", any ? front.u32(P::kActionId) : 0)
          .u(u"frontShotId", any ? front.u32(P::kShotId) : 0);
    }
    dump_end_member(out);

    dump_member(out, u"bowAimTransitionPending");
    {
      const RangedStateImage& aim = c.ranged_state_records.packets[kAimTransitionSlot];
      // The slot counts as a pending transition only when it belongs to this player and names an
      // action. The test for player 0 keeps a zeroed slot from matching a context that has no
      // player yet.
      const bool active = player != 0 && aim.u32(P::kPlayerId) == player && aim.u32(P::kActionId) != 0;
      const auto start = static_cast<std::uint64_t>(c.ranged_state_records.receivedMs[kAimTransitionSlot]);
      DumpObject o(out);
      // An age of 0 can mean that the packet has just arrived, that nothing is pending, or that no
      // usable receive time exists. The "active" key separates the second case from the others.
      o.b(u"active", active)
          .u(u"actionId", aim.u32(P::kActionId))
          .s(u"phase", archery_state_name(aim.u8(P::kArcheryState)))
          .u(u"ageMs", active && start != 0 && start <= now ? now - start : 0);
    }
    dump_end_member(out);

    dump_member(out, u"componentReadback");
    {
      DumpObject o(out);
      // The readback is held by reference to the values taken at the start, so these flags are the
      // very ones behind the visible keys in the remote section. Asset and parent are read afresh
      // in the loop.
      struct Part {
        const char16_t* key;
        UObject* component;
        bool skeletal;
        const Readback& readback;
      } parts[] = {{u"weapon", weapon, true, weapon_rb},
                   {u"quiver", quiver, false, quiver_rb},
                   {u"ammo", ammo, false, ammo_rb},
                   {u"nockedArrow", nocked, false, nocked_rb}};
      for (const Part& p : parts) {
        std::u16string inner;
        {
          DumpObject i(inner);
          // The optional itself is passed on, so a flag without a value is not folded into false
          // as it is in renders().
          i.raw(u"hidden", json_optional_bool(p.readback.hidden))
              .raw(u"visible", json_optional_bool(p.readback.visible))
              .raw(u"mainPass", json_optional_bool(p.readback.main_pass))
              .s(u"asset", object_full_name_text(mesh_asset_of(p.component, p.skeletal)))
              .s(u"parent", object_full_name_text(read_live_object_property(p.component, u"AttachParent")));
        }
        // inner is already a finished JSON object, so it goes in raw; the string writer would
        // quote it.
        o.raw(p.key, inner);
      }
    }
    dump_end_member(out);

    dump_member(out, u"bowArrowNotifyTimeline");
    {
      const std::uint64_t release = rs.last_release_start_ms;
      DumpObject o(out);
      // With a release start of 8000 and now at 8450 the age is 450. A start of 0, or one later
      // than now, gives 0.
      o.u(u"shotId", rs.last_release_shot)
          .u(u"releaseAgeMs", release != 0 && release <= now ? now - release : 0)
          .b(u"nextArrowAvailable", false)
          .s(u"stage", nocked_stage_name(na.shown_mode))
          .s(u"socket", u"")
          .b(u"componentOwned", has_outer(nocked, proxy))
          .u(u"transitions", na.visibility_changes)
          .u(u"attachFailures", na.create_failures)
          .u(u"socketFallbacks", na.fallback_count)
          .f(u"nextAttemptHighMs", na.retry_ms);
    }
    dump_end_member(out);

    dump_member(out, u"bowString");
    {
      UObject* instance = read_live_object_property(weapon, u"AnimScriptInstance");
      // The post-process instance is consulted only when the component has no live main instance.
      // The position and instanceBound below both describe whichever one was picked.
      if (instance == nullptr) instance = read_live_object_property(weapon, u"PostProcessAnimInstance");
      const auto position = live(instance) ? read_vector_property(instance, u"BraskStringLocation") : std::nullopt;
      UObject* cls = ra.bow_visual_class;
      // The class pointer is checked against its pinned handle first, and both bound flags depend
      // on the result. Without that, a null class could equal a null AnimClass and be reported as
      // bound.
      const bool class_valid = is_pinned_object_handle_valid(combat.ranged_visuals.bow_visual_class, cls);
      const bool class_bound = class_valid && live(weapon) && read_class_property(weapon, u"AnimClass") == cls;
      // This is an exact class comparison, so an instance of a derived class does not count as
      // bound. It is separate from classBound because a component can name the class while no
      // instance of it is running.
      const bool instance_bound = class_valid && live(instance) && instance->GetClassPrivate() == cls;
      DumpObject o(out);
      // "x" is the pull offset held in the player context and "propertyX" is what the anim
      // instance holds, so comparing them shows whether the pull reached the instance. The
      // remaining retry time stops at zero: a retry at 9000 with mono 8750 gives 250.0, and a past
      // one 0.0.
      o.s(u"stage", string_stage_name(bs.string_mode))
          .s(u"driverStage", bs.bind_status)
          .f(u"x", c.bow_string.pullOffset)
          .f(u"propertyX", position ? position->GetX() : kNoStringPosition)
          .b(u"classLoaded", class_valid)
          .b(u"classBound", class_bound)
          .b(u"instanceBound", instance_bound)
          .u(u"initPhase", bs.bind_stage)
          .b(u"quiesced", bs.component_quiesced)
          .u(u"binds", bs.successful_binds)
          .u(u"rebinds", bs.rebind_count)
          .u(u"retries", bs.retry_start_count)
          .u(u"failures", bs.bind_failures)
          .u(u"failureStreak", bs.bind_retry_count)
          .f(u"retryNotBeforeHighMs", bs.bind_retry_ms)
          .f(u"retryRemainingMs", bs.bind_retry_ms > mono ? bs.bind_retry_ms - mono : 0.0)
          .u(u"propertyFailures", bs.string_write_failures);
    }
    dump_end_member(out);

    dump_member(out, u"appearanceRebind");
    {
      DumpObject o(out);
      // Compare each bound generation with mutableGeneration: a part whose number differs was
      // bound under another generation of the character and has not been bound again since.
      o.b(u"blocked", blocked)
          .b(u"pending", rb.rebindPending != 0)
          .f(u"notBeforeHighMs", rb.rangedHoldUntilMs)
          .u(u"armorCatalogIndex", rb.rebindArmorIndex)
          .u(u"mutableGeneration", c.mutable_state.mutableGeneration)
          .u(u"weaponBoundGeneration", w.attach_generation)
          .u(u"quiverBoundGeneration", w.quiver_generation)
          .u(u"ammoBoundGeneration", w.ammo_generation)
          .u(u"nockedArrowBoundGeneration", na.attach_generation)
          .u(u"rebinds", rb.rebindCount)
          .s(u"stage", rb.rangedHoldStage);
    }
    dump_end_member(out);

    dump_member(out, u"assets");
    {
      std::uint32_t loaded = 0, invalid = 0;
      // -1 means that no cache row belongs to the montage now playing.
      std::int64_t selected = -1;
      bool selected_valid = false;
      std::u16string selected_path = u"null";
      const std::uint32_t playing = c.action_presentation.montageId;
      const auto& entries = combat.ranged_visuals.animations.entries;
      for (std::size_t row = 0; row < entries.size(); ++row) {
        const RangedAnimationCacheEntry& e = entries[row];
        const bool resolved = resolve_cached_ranged_animation(e.object, e.id, e.handle, row) != nullptr;
        if (resolved) {
          ++loaded;
        } else if (live(e.object) || e.handle != 0) {
          // Counts rows that hold a live object or a handle yet do not resolve. A row with neither
          // is merely not loaded and joins neither count: with 7 rows resolving, 1 holding a stale
          // handle and 2 empty, loaded is 7 and invalid is 1.
          ++invalid;
        }
        // A montage id of 0 means nothing is playing and must not match a row. The loop runs on
        // after a match because the totals need every row; if two rows shared an id, the later one
        // would be reported.
        if (playing != 0 && ranged_animation_id(row) == playing) {
          selected = static_cast<std::int64_t>(row);
          selected_valid = resolved;
          selected_path = describe_cached_ranged_animation(e.object, e.handle, row);
        }
      }
      DumpObject o(out);
      // identityValid says that no row failed, not that any is loaded, so it is also true for an
      // empty cache. A miss row of 255 stands for no mismatch and prints as -1.
      o.b(u"ready", ra.assets_ready)
          .u(u"animationsLoaded", loaded)
          .u(u"animationTotal", RangedAnimationCache::kRows)
          .b(u"identityValid", invalid == 0)
          .u(u"invalidIdentityEntries", invalid)
          .u(u"identityRejects", ra.cache_miss_count)
          .i(u"lastMismatchSlot", ra.cache_miss_row == 255 ? -1 : ra.cache_miss_row)
          .s(u"lastMismatchPath", ra.cache_miss_text)
          .i(u"selectedSlot", selected)
          .b(u"selectedIdentityValid", selected_valid)
          .s(u"selectedPath", selected_path)
          .b(u"quiverArrowReady", live(ra.quiver_arrows_mesh))
          .b(u"arrowTrailReady", live(ra.arrow_trail_system))
          .u(u"preloadStep", ra.cursor)
          .u(u"preloadPasses", ra.passes);
    }
    dump_end_member(out);

    dump_member(out, u"projectiles");
    {
      std::uint32_t active = 0, visible = 0, handoffs = 0, trails = 0;
      for (const RangedShotRecord& s : c.ranged_shots) {
        // Handoffs are counted for active shots alone, while actors and trails below are counted
        // for every record. An inactive record whose actor is still live therefore raises
        // "visible" but not "active": 2 active shots plus one such record give 2 and 3.
        if (s.active) {
          ++active;
          handoffs += s.handed_off ? 1 : 0;
        }
        visible += live(s.visual_actor) ? 1 : 0;
        trails += live(s.trail_component) ? 1 : 0;
      }
      DumpObject o(out);
      o.u(u"active", active)
          .u(u"visible", visible)
          .u(u"visualSpawns", rs.arrow_visual_spawns)
          .u(u"launchAnchored", kNotKept)
          .u(u"launchAnchorAttempts", kNotKept)
          .u(u"launchAnchorAccepted", kNotKept)
          .u(u"launchAnchorRejected", kNotKept)
          .s(u"launchAnchorSource", u"server-launch-origin")
          .u(u"nockedHandoffs", handoffs)
          .u(u"visualFailures", rs.arrow_visual_spawn_failures)
          .u(u"lateVisualSpawns", kNotKept)
          .u(u"activeTrails", trails)
          .u(u"trailSpawns", rs.arrow_trail_spawns)
          .u(u"trailFailures", rs.arrow_trail_failures);
    }
    dump_end_member(out);

    dump_member(out, u"counters");
    {
      const RangedApplierCounters& rc = combat.ranged_counters;
      DumpObject o(out);
      // The numbers differ in scope. Those from rc and lr belong to the combat state, while those
      // from rs and w belong to the current remote player's context and change when that context
      // does. lastOneShotPhase is the name of state 0 in every dump, so it tells nothing about the
      // last shot.
      o.u(u"intentsSent", lr.release_intents_sent)
          .u(u"aimUpdatesSent", lr.aim_updates_sent)
          .u(u"statesReceived", rc.statesReceived)
          .u(u"localIdentityRecoveries", kNotKept)
          .u(u"localPersistentAimOverrides", lr.bow_aiming_override_count)
          .u(u"localSyntheticAimStarts", lr.bow_aimstart_override_count)
          .u(u"localRejectionsReceived", rc.localRejectionsReceived)
          .u(u"localLastRejectReason", rc.localLastRejectReason)
          .u(u"animationStarts", rs.queued_count)
          .u(u"animationDedupeHits", rs.already_playing_count)
          .u(u"aimTransitionDeferrals", rs.aim_transition_waiting_count)
          .u(u"aimTransitionChains", kNotKept)
          .u(u"aimTransitionReplays", rs.aim_transition_replayed_count)
          .u(u"aimTransitionAssetWaits", rs.aim_transition_rearmed_count)
          .u(u"aimTransitionLocomotionPreserves", rs.relax_to_aim_preserved_count)
          .u(u"releasePhaseDeferrals", rs.release_deferred_count)
          .u(u"releaseLateStarts", rs.release_late_starts)
          .u(u"releaseActivationRebases", rs.release_activation_rebases)
          .u(u"releaseChains", kNotKept)
          .u(u"handReentries", kNotKept)
          .b(u"animationDirty", rs.ranged_presentation_dirty)
          .u(u"weaponSpawns", w.weapon_created_count)
          .u(u"weaponAttachFailures", w.attach_failed_count)
          .u(u"weaponMeshRepairs", w.mesh_repaired_count)
          .u(u"weaponVisibilityRepairs", w.visibility_repaired_count)
          .u(u"weaponReattachments", w.weapon_reattached_count)
          .u(u"lastOneShotActionId", rs.last_action_id)
          .u(u"lastOneShotShotId", rs.last_shot_id)
          .s(u"lastOneShotPhase", archery_state_name(0));
    }
    // The extra argument marks the final member, since JSON allows no comma after it. A section
    // added below this one must take the argument over.
    dump_end_member(out, true);
    out += u"}\n";
    write_utf8_file(path_join(core.options.runtime_directory, u"native-ranged-debug.json"), out);
  } catch (...) {
    // A dump that cannot be composed leaves the previous file.
  }
}

}  // namespace Brask
