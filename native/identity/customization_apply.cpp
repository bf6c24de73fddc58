// The customization packet applier, the material apply of one role, the
// remote skin and body/head appliers, and the retire, refresh and swap
// operations the session and the appearance code call.
#include <cmath>
#include <cstring>
#include <string>

#include "native/core/breadcrumbs.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/wide_text.h"
#include "native/engine/debug_log.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

// Decimal text for the log lines. The parameter is unsigned, so a negative argument would print as
// a huge number.
std::u16string num(std::uint64_t v) { return to_u16(std::to_string(v)); }

// Copies the bytes because packet fields sit at odd offsets such as 7 and 11, where a direct typed
// read could be misaligned. There is no bounds check: callers compare the packet's exact size
// first. The bytes are taken in host order, which is little-endian on Windows.
template <typename T>
T read_le(std::span<const std::uint8_t> p, std::size_t at) {
  T v{};
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}

// Reads the first seven bytes unchecked, so the size has to be verified before the call.
bool header_ok(std::span<const std::uint8_t> p, std::uint8_t type) {
  return p[0] == 'T' && p[1] == 'R' && p[2] == 'V' && p[3] == 'O' && p[4] == 35 && p[5] == 0 && p[6] == type;
}

// Returns a reference into the record, so changes made through it persist between passes. A role
// other than head selects the body.
CustomizationAttemptState& attempt_of(CustomizationRecord& r, std::uint8_t role) {
  return role == kRoleHead ? r.head_attempt : r.body_attempt;
}

// Translates the stored attempt into the form the shared retry scheduler works on. The target,
// revision and stage texts have no place there and stay behind.
CustomizationRetryState retry_of(const CustomizationAttemptState& a) {
  CustomizationRetryState s;
  s.attempts = a.attempts;
  s.next_attempt_ms = a.next_retry_ms;
  s.delay_ms = a.retry_delay_ms;
  s.exhausted = a.stood_down != 0;
  s.last_status = static_cast<std::int32_t>(a.status);
  return s;
}

// Lets schedule_customization_retry decide the next delay on a copy, then writes the five retry
// fields back. A field added to retry_of must be written back here too, or its new value is lost.
void schedule(CustomizationAttemptState& a, std::int32_t status, double now) {
  CustomizationRetryState s = retry_of(a);
  schedule_customization_retry(s, status, now);
  a.attempts = s.attempts;
  a.next_retry_ms = s.next_attempt_ms;
  a.retry_delay_ms = s.delay_ms;
  a.stood_down = s.exhausted ? 1 : 0;
  a.status = static_cast<std::uint32_t>(s.last_status);
}

// Leaves the target, revision and stage in place, so the next pass still recognises the same
// target and does not start over.
void clear_retry(CustomizationAttemptState& a) {
  a.attempts = 0;
  a.next_retry_ms = 0;
  a.retry_delay_ms = 0;
  a.stood_down = 0;
  a.status = 0;
}

// Needs both the full name and the handle to agree, so a different object under the same name does
// not pass as the wanted one. An empty slot never matches.
bool same_material(UObject* current, const ObjectIdentity& wanted) {
  if (current == nullptr) return false;
  const ObjectIdentity id = make_object_identity(current);
  return id.full_name == wanted.full_name && same_customization_owner(id.handle, wanted.handle);
}

// Common end of the skin and body/head packets: forgets the resolved assets and indices (255
// stands for none) and raises the change flags that make the look get built again. Both callers
// pass a string literal as the stage, so the status fields may refer to it for as long as they
// like.
void invalidate_appearance(PlayerContext& c, const char16_t* stage) {
  c.appearance.dirty = 1;
  c.remote_identity.armorAsset = nullptr;
  c.resolved_catalog.resolvedCatalogIndex = 255;
  c.resolved_catalog.resolvedBodyCatalogIndex = 255;
  c.resolved_catalog.resolvedHeadCatalogIndex = 255;
  c.mutable_state.mutableReadyCatalogIndex = 255;
  c.mutable_state.mutableRequestedCatalogIndex = 255;
  c.appearance.assetPath.clear();
  c.remote_identity.nextAssetResolveMs = 0;
  c.remote_identity.lastApplyMs = 0;
  c.appearance.stage = stage;
  c.remote_identity.bodyOrHeadChangePending = 1;
  c.remote_identity.spellMeshChanged = 1;
  c.remote_identity.spellMeshStatus = stage;
  c.remote_identity.rangedMeshChanged = 1;
  c.remote_identity.rangedMeshStatus = stage;
  // Records never made hold their defaults already.
  if (c.appearance_slots.slots.made())
    for (IdentityVisualRecord& record : c.appearance_slots.slots) reset_customization_visual_record(record);
  // The display mesh was generated from the records just reset, and its key leaves the skin out: kept,
  // it would count as the new look while the swap waits for inputs that never come back.
  RemoteIdentityGroup& ri = c.remote_identity;
  ri.displayMesh = nullptr;
  // Three bytes of 255, one each for armor, body and head.
  ri.displayMeshKey = 0xFFFFFF;  // no armor, body or head
  ri.displayMeshPath.clear();
  ri.generatingRecordIndex = 255;
  ri.readyRecordIndex = 255;
}

}  // namespace

CustomizationRecords::iterator retire_record_or_keep(CustomizationRegistry& registry, CustomizationRecords::iterator it) {
  CustomizationRecord& r = it->second;
  // Both parts are tried whatever the other does: a failing body must not keep the head's originals pinned.
  const bool body = CustomizationRegistry::retire_owner_part(registry, r.body_part, false);
  const bool head = CustomizationRegistry::retire_owner_part(registry, r.head_part, false);
  // The reference to the record dies with the erase, so nothing may use it afterwards. In an
  // unordered_map the iterators to other records stay valid, which lets callers retire while they
  // iterate.
  if (body && head) return registry.records.erase(it);
  // With flags 0 a later material apply only restores and installs nothing. With revision 0 the
  // next valid packet is accepted whatever its revision, because the stale check skips a stored 0.
  r.set_flags(0);
  r.set_revision(0);
  // Marks the record for sweep_retired_customization_records, which tries the restore again.
  r.retired = 1;
  r.body_schedule.dirty = 1;
  r.head_schedule.dirty = 1;
  return std::next(it);
}

// Sets everything back to its defaults except the generator, which is carried across so that
// resetting the look does not lose the object.
void reset_customization_visual_record(IdentityVisualRecord& record) {
  UObject* generator = record.generator;
  record = IdentityVisualRecord{};
  record.generator = generator;
}

// An id of 0 means no game thread has been recorded yet; the answer is then no, so the operations
// guarded by this do nothing until one is.
bool KvoNativeMod::on_recorded_game_thread() const {
  return core.game_thread_id != 0 && Platform::current_thread_id() == core.game_thread_id;
}

// Validates the packet and stores it in the player's record, creating registry and record on
// demand. No material is touched here: the packet only marks both schedules dirty, and
// apply_customization_materials later reads flags, colour and preset from the stored bytes.
void KvoNativeMod::apply_customization_packet(std::span<const std::uint8_t> p) {
  if (!on_recorded_game_thread() || p.size() != kCustomizationPacketSize) return;
  const auto player = read_le<std::uint32_t>(p, 7);
  const auto revision = read_le<std::uint32_t>(p, 11);
  const std::uint8_t flags = p[23];
  const auto preset = read_le<std::uint16_t>(p, 27);
  const auto catalog = read_le<std::uint16_t>(p, 29);
  // Flag bit 0 is skin and bit 1 is tattoo, so values from 4 up are refused. A preset other than 0
  // needs the tattoo bit: flags 1 with preset 3 is invalid, flags 3 with preset 3 is accepted. The
  // preset limit matches the 12 rows of the tattoo table.
  const bool valid = header_ok(p, 64) && player != 0 && revision != 0 && catalog == 1 && flags < 4 && preset < 12 &&
                     (preset == 0 || (flags & 2U) != 0);
  const RC::StringType trace_path = path_join(core.options.runtime_directory, u"remote-visual-trace.log");
  // Written before the validity check returns, so refused packets leave a trace as well. The size
  // check above already covers the offsets read here.
  append_feature_log_line(
      trace_path, u"tickMs=" + num(Platform::tick_count_ms()) + u" event=customization-packet player=" + num(player) +
                      u" result=" + (valid ? u"accepted" : u"invalid-payload") + u" revision=" + num(revision) +
                      u" tattooEnabled=" + num((flags >> 1) & 1U) + u" preset=" + num(preset) + u" skinEnabled=" +
                      num(flags & 1U) + u" skinR=" + num(p[24]) + u" skinG=" + num(p[25]) + u" skinB=" + num(p[26]) +
                      u" flags=" + num(flags) + u" catalogVersion=" + num(catalog) + u" localPlayer=" +
                      num(net.playerId));
  if (!valid) return;
  // Made by the first valid packet; the other operations take a missing registry to mean there is
  // nothing to do.
  if (!identity.customization_registry) identity.customization_registry = std::make_unique<CustomizationRegistry>();
  CustomizationRegistry& registry = *identity.customization_registry;
  registry.log_path = trace_path;
  auto it = registry.records.find(player);
  if (it == registry.records.end()) {
    // The limit stops new players only; one who already has a record can still update it.
    if (registry.records.size() >= kMaxCustomizationRecords) return;
    it = registry.records.emplace(player, CustomizationRecord{}).first;
    it->second.player_id = player;
    // Each part carries its own copy of the id, because the retire and note functions receive a
    // part and not the record around it.
    it->second.body_part.player_id = player;
    it->second.head_part.player_id = player;
  }
  CustomizationRecord& record = it->second;
  const std::uint32_t stored = record.revision();
  // The signed difference keeps the order across wraparound: stored 0xFFFFFFFF and new 1 differ by
  // 2 and pass, while stored 5 and new 5 give 0 and are stale. A stored 0 means there is nothing
  // to compare with.
  if (stored != 0 && static_cast<std::int32_t>(revision - stored) < 1) {
    append_feature_log_line(trace_path, u"tickMs=" + num(Platform::tick_count_ms()) +
                                            u" event=customization-packet player=" + num(player) +
                                            u" result=stale-revision revision=" + num(revision) + u" haveRevision=" +
                                            num(stored) + u" preset=" + num(preset) + u" skinR=" + num(p[24]) +
                                            u" skinG=" + num(p[25]) + u" skinB=" + num(p[26]));
    return;
  }
  std::memcpy(record.packet.data(), p.data(), kCustomizationPacketSize);
  // Brings a record back that was waiting to be retired, so the periodic sweep leaves it alone
  // from here on.
  record.retired = 0;
  record.body_schedule.dirty = 1;
  record.head_schedule.dirty = 1;
  record.body_result = 0;
  record.head_result = 0;
  record.last_stage.clear();
}

// Takes a skin index for the player of the selected context. Packets for another player, with a
// sequence that is not higher than the last one, or with an index above 32 are dropped before any
// state changes.
void KvoNativeMod::apply_remote_skin(std::span<const std::uint8_t> p) {
  if (!on_recorded_game_thread() || p.size() != 27 || core.selected_context == nullptr) return;
  PlayerContext& c = *core.selected_context;
  const auto player = read_le<std::uint32_t>(p, 7);
  const auto sequence = read_le<std::uint32_t>(p, 11);
  const std::uint8_t skin = p[23];
  if (player == 0 || player != c.identity.playerId || sequence <= c.remote_identity.lastSkinSequence ||
      read_le<std::uint16_t>(p, 25) != 1 || skin > 32 || p[24] != 0) {
    return;
  }
  c.remote_identity.lastSkinSequence = sequence;
  c.remote_identity.skinKnown = 1;
  c.remote_identity.skinIndex = skin;
  // 255 lies outside the accepted 0 to 32, so no received index can look as if it were already
  // applied.
  c.remote_identity.appliedSkinIndex = 255;
  invalidate_appearance(c, u"skin-change-received");
}

// Takes the body and head indices for the selected context's player, under the same player and
// sequence conditions as the skin packet. The look is invalidated only when an index really
// changed.
void KvoNativeMod::apply_remote_body_head(std::span<const std::uint8_t> p) {
  if (!on_recorded_game_thread() || p.size() != 28 || core.selected_context == nullptr) return;
  PlayerContext& c = *core.selected_context;
  const auto player = read_le<std::uint32_t>(p, 7);
  const auto sequence = read_le<std::uint32_t>(p, 11);
  const std::uint8_t body = p[23];
  const std::uint8_t head = p[24];
  if (player == 0 || player != c.identity.playerId || sequence <= c.remote_identity.lastBodyHeadSequence ||
      read_le<std::uint16_t>(p, 26) != 5 || p[25] != 0 || body > 154 || head > 76) {
    return;
  }
  // Before the first packet the stored indices say nothing, so both count as changed even if they
  // happen to equal the received ones.
  const bool known = c.identity.remotePlayerAppearanceKnown != 0;
  const bool body_changed = !known || c.remote_identity.remoteBodyCatalogIndex != body;
  const bool head_changed = !known || c.hit_displacement.remoteHeadCatalogIndex != head;
  // Recorded even when the look is unchanged, so an older packet arriving later is still refused.
  c.remote_identity.lastBodyHeadSequence = sequence;
  c.identity.remotePlayerAppearanceKnown = 1;
  c.remote_identity.remoteBodyCatalogIndex = body;
  c.hit_displacement.remoteHeadCatalogIndex = head;
  if (!body_changed && !head_changed) return;
  // Both are cleared even if one index changed, as body and head are invalidated together. 255 is
  // above both limits, 154 and 76.
  c.appearance.appliedBodyCatalogIndex = 255;
  c.appearance.appliedHeadCatalogIndex = 255;
  // When both changed, the stage names the body.
  invalidate_appearance(c, body_changed ? u"body-change-received" : u"head-change-received");
}

// Brings one role's mesh to the look in the record. It first checks what the part already owns,
// then waits out any retry delay, restores what no longer fits, and gives each skin slot a private
// material instance. True means the role is settled; false means the work is unfinished and
// another pass is needed. Slots already installed survive a partial failure, so a later pass can
// complete the rest.
bool KvoNativeMod::apply_customization_materials(CustomizationRegistry& registry, CustomizationRecord& record,
                                                 CustomizationOwnerPart& part, UObject* character,
                                                 UObject* component, std::uint8_t role) {
  CustomizationAttemptState& attempt = attempt_of(record, role);
  part.player_id = record.player_id;
  part.role = role;
  // Logs a stage only when it differs from the last one, so a condition that repeats on each pass
  // gives one line. The text is kept per role and is cleared when the target or revision changes.
  auto stage = [&](const char16_t* reason) {
    const RC::StringType text = RC::StringType(role == kRoleHead ? u"head-" : u"body-") + reason;
    if (text == attempt.stage) return;
    attempt.stage = text;
    log_player_customization(registry, record, text);
  };
  const std::uint8_t flags = record.flags();
  // A component that is present but has no readable identity is not treated as gone: nothing is
  // retired, because its slots may still hold the installed instances.
  if (component != nullptr && make_object_identity(component).handle == 0) {
    stage(u"customization-component-unreadable");
    return false;
  }
  // With no usable component the part is given back. A missing head then counts as settled, but a
  // body with any flag set does not, since the player's body is still to come.
  if (component == nullptr || !is_live_object(character) || !has_outer(component, character)) {
    const bool retired = CustomizationRegistry::retire_owner_part(registry, part, false);
    if (role == kRoleBody && flags != 0) stage(u"player-body-not-ready");
    return retired && (role == kRoleHead || flags == 0);
  }
  UObject* asset = skeletal_mesh_of_component(component);
  if (!is_live_object(asset)) {
    stage(u"customization-asset-unreadable");
    return false;
  }
  record_breadcrumb("customization-inspect", to_weak_object_handle(component), to_weak_object_handle(asset),
                    record.player_id);
  record_breadcrumb_returned();
  const double now = monotonic_now_ms();
  const ObjectIdentity component_id = make_object_identity(component);
  const ObjectIdentity asset_id = make_object_identity(asset);
  if (component_id.handle == 0 || asset_id.handle == 0) return false;
  const std::uint32_t revision = record.revision();
  // True when component, asset and revision are those of the previous pass. Any difference starts
  // a fresh attempt, so delays and a stand-down earned by an old mesh or look do not hold back the
  // new one.
  const bool stayed = attempt.target_component_name == component_id.full_name &&
                      attempt.target_asset_name == asset_id.full_name &&
                      same_customization_owner(attempt.target_component, component_id.handle) &&
                      same_customization_owner(attempt.target_asset, asset_id.handle) && attempt.revision == revision;
  if (!stayed) {
    attempt = CustomizationAttemptState{};
    attempt.target_component = component_id.handle;
    attempt.target_asset = asset_id.handle;
    attempt.revision = revision;
  }
  attempt.target_component_name = component_id.full_name;
  attempt.target_asset_name = asset_id.full_name;

  // The owned slots count only if they were installed on this very component and asset for this
  // revision; otherwise they are restored below.
  const bool current = !part.slots.empty() && part.component.full_name == component_id.full_name &&
                       same_customization_owner(part.component.handle, component_id.handle) &&
                       part.asset.full_name == asset_id.full_name &&
                       same_customization_owner(part.asset.handle, asset_id.handle) && part.revision == revision;
  bool contested = false;
  if (current) {
    for (const OwnedMaterialSlot& slot : part.slots) {
      // Slots whose install was never confirmed prove nothing about interference, so they are left
      // out.
      if (slot.configured == 0) continue;
      const auto [material, ok] = get_component_material(component, slot.slot);
      // An unreadable slot is neither intact nor replaced. Stopping here avoids restoring over a
      // state that is not known.
      if (!ok || (material != nullptr && make_object_identity(material).handle == 0)) {
        stage(u"customization-material-unreadable");
        return false;
      }
      // Another material, or none, sits where the instance was put, so something else writes to
      // this slot.
      if (!same_material(material, slot.instance)) contested = true;
    }
    if (!contested && part.incomplete == 0 && part.no_skin_slots == 0) {
      clear_retry(attempt);
      attempt.stage.clear();
      return true;
    }
  }
  // Comes after the intact check, so a finished look is never made to wait, and is skipped for
  // flags 0, so removing a look is not delayed by earlier failures.
  if (flags != 0 && stayed) {
    if (attempt.stood_down != 0) {
      stage(u"customization-stood-down");
      return false;
    }
    if (now < attempt.next_retry_ms) {
      stage(u"customization-retry-wait");
      return false;
    }
  }
  // The contest is scheduled once here; the later failure exits test contested so that one pass
  // does not count as two attempts. When this exhausts the attempts and a look is still wanted,
  // the other writer's material is left in place.
  if (contested) {
    schedule(attempt, kCustomizationContested, now);
    stage(attempt.stood_down != 0 ? u"customization-stood-down" : u"customization-contested");
    if (attempt.stood_down != 0 && flags != 0) return false;
  }
  // Either all slots are given back and the look is built anew, or the confirmed slots are kept
  // and only the unconfirmed ones are dropped and tried again.
  const bool restore_mode = !current || contested || flags == 0;
  if (restore_mode) {
    // Nothing may be installed before the restore succeeds: the loop below takes whatever material
    // it finds as the original, so a leftover instance would be recorded as the native one.
    if (!CustomizationRegistry::retire_owner_part(registry, part, false)) {
      if (!contested) schedule(attempt, 3, now);
      return false;
    }
  } else if (!CustomizationRegistry::retire_owner_part(registry, part, true)) {
    schedule(attempt, 2, now);
    return false;
  }
  // With neither skin nor tattoo wanted, the restore was the whole job.
  if (flags == 0) {
    clear_retry(attempt);
    return true;
  }
  const std::optional<std::int32_t> count = get_component_material_count(component);
  const auto names = get_component_material_slot_names(component);
  // The loop indexes the names by slot number, so there must be at least as many names as
  // materials; extra names do no harm.
  if (!count || *count < 1 || *count > kMaxMaterialSlots || !names ||
      names->size() < static_cast<std::size_t>(*count)) {
    if (!contested) schedule(attempt, 3, now);
    stage(u"customization-material-layout-unreadable");
    return false;
  }
  part.component = component_id;
  part.asset = asset_id;
  part.revision = revision;
  part.incomplete = 0;
  part.no_skin_slots = 0;
  const std::uint16_t preset = record.preset();
  if (preset >= 12) return false;
  const bool skin = record.skin_enabled();
  const bool tattoo = record.tattoo_enabled();
  std::uint64_t created = 0, publish_calls = 0, published = 0;
  // Set for each skin slot found, even if its install then fails. It separates a mesh without skin
  // slots from one whose slots are not ready.
  bool eligible = false;
  for (std::int32_t i = 0; i < *count; ++i) {
    bool owned = false;
    // Happens when completing a part: confirmed slots are kept and only count as eligible.
    for (const OwnedMaterialSlot& s : part.slots) owned = owned || (s.slot == i && s.configured != 0);
    if (owned) {
      eligible = true;
      continue;
    }
    const auto [native, read] = get_component_material(component, i);
    if (!read) part.incomplete = 1;
    const SkinSlotClass kind = classify_customization_material_slot((*names)[static_cast<std::size_t>(i)], native);
    // The head role takes head slots alone, while the body role takes head, torso and legs slots.
    if (kind == 0 || (role == kRoleHead && kind != 1)) continue;
    eligible = true;
    const std::u16string mask = tattoo_mask_path(preset, kind);
    // The switch matters only when a tattoo mask exists for this region; otherwise both values
    // stay true and the checks below pass.
    bool switch_read = true;
    bool switch_on = true;
    if (tattoo && !mask.empty()) {
      // Despite its name the call only reads. 0x0101 is readable and on, 0x0100 readable and off,
      // and a zero high byte means it could not be read.
      const std::uint16_t word = set_skin_tattoo_static_switch(native);
      switch_read = (word >> 8) != 0;
      switch_on = (word & 0xFFU) != 0;
    }
    if (!switch_read) {
      part.incomplete = 1;
      stage(u"tattoo-static-permutation-unreadable");
      continue;
    }
    bool apply_tattoo = tattoo;
    // A switch that is off is a property of the material, not a passing failure, so the part is
    // not marked incomplete for it. The skin colour can still go on without the tattoo.
    if (tattoo && !switch_on) {
      part.tattoo_unsupported = 1;
      stage(u"tattoo-static-permutation-unsupported");
      if (!skin) continue;
      apply_tattoo = false;
    }
    UObject* texture = nullptr;
    if (apply_tattoo) {
      // A region without a mask gets the black texture, and its intensities are set to 0 further
      // down.
      const std::u16string path = mask.empty() ? std::u16string(kBlackTexturePath) : mask;
      texture = load_soft_object(path.c_str());
      // Both the path and the class are compared, so a different object returned by the load is
      // not put into a texture parameter.
      if (!is_live_object(texture) || !object_path_equals(texture, path) ||
          texture->GetClassPrivate()->GetName() != u"Texture2D") {
        part.incomplete = 1;
        stage(u"tattoo-texture-not-ready");
        continue;
      }
    }
    const ObjectIdentity native_id = make_object_identity(native);
    // Pins the original for as long as the slot is replaced, so it still exists when it has to be
    // restored. From here on each way out must release this lease or hand it to an entry in
    // part.slots.
    const std::uint64_t native_lease = retain_rooted_map_entry(registry, native);
    if (native_lease == 0) {
      part.incomplete = 1;
      continue;
    }
    // A second instance made from the original and left without the skin and tattoo changes. It is
    // pinned and stored beside the original in the slot entry.
    UObject* snapshot = create_customization_material_instance(component, native,
                                                               ++registry.material_instance_serial, created);
    const std::uint64_t snapshot_lease = snapshot != nullptr ? retain_rooted_map_entry(registry, snapshot) : 0;
    if (snapshot_lease == 0) {
      // Covers both a failed creation and a failed pin. The original's lease was already taken and
      // would stay held if it were not released here.
      release_rooted_map_entry(registry, native_id, native_lease);
      part.incomplete = 1;
      stage(u"pristine-material-snapshot-pending");
      continue;
    }
    const ObjectIdentity snapshot_id = make_object_identity(snapshot);
    record_breadcrumb("customization-create-mid", native_id.handle, snapshot_id.handle, record.player_id);
    record_breadcrumb_returned();
    UObject* instance = create_customization_material_instance(component, native,
                                                               ++registry.material_instance_serial, created);
    bool ok = instance != nullptr;
    if (ok && skin) {
      // The current colour is read first to keep its fourth component; only red, green and blue
      // come from the packet. A material without a readable value fails here instead of getting a
      // guessed one.
      const auto colour = get_material_vector_parameter(instance, u"Change Diffuse color");
      ok = colour && std::isfinite((*colour)[3]) &&
           set_material_vector_parameter(instance, u"Change Diffuse color",
                                         {srgb_byte_to_linear(record.skin_r()), srgb_byte_to_linear(record.skin_g()),
                                          srgb_byte_to_linear(record.skin_b()), (*colour)[3]});
    }
    if (ok && apply_tattoo) {
      const bool has_mask = !mask.empty();
      // The parameter names must match the material's own, so their spelling is not to be
      // corrected. The chain stops at the first setter that fails, and ok then sends the slot to
      // the failure path.
      ok = set_material_texture_parameter(instance, u"Tatto Map", texture) &&
           set_material_vector_parameter(instance, u"Tatto Color", {0.015996F, 0.035601F, 0.036889F, 1.0F}) &&
           set_material_scalar_parameter(instance, u"Tatto Color Intensity", has_mask ? 0.8F : 0.0F) &&
           set_material_scalar_parameter(instance, u"Tatto Normal Intensity", has_mask ? 1.0F : 0.0F) &&
           set_material_scalar_parameter(instance, u"Tatto Subsurface Opcaity Multiplier", 1.0F);
    }
    const ObjectIdentity instance_id = make_object_identity(instance);
    if (ok) {
      UObject* resolved = nullptr;
      const auto [still, still_read] = get_component_material(component, i);
      // Checked again right before publishing: the instance must still be live, the slot must
      // still hold the original read above, and the mesh must be the same. Otherwise the recorded
      // original would not be what gets replaced.
      ok = resolve_object_identity(instance_id, resolved) == kHandleLive && resolved == instance && still_read &&
           still == native && skeletal_mesh_of_component(component) == asset;
      if (ok) {
        record_breadcrumb("customization-publish-material", instance_id.handle, native_id.handle, record.player_id);
        record_breadcrumb_returned();
        ++publish_calls;
        const bool set = set_component_material(component, i, instance);
        // The setter's result alone is not enough; the slot is read back, and only finding the
        // instance there confirms the install.
        const auto [after, after_read] = get_component_material(component, i);
        ok = set && after_read && after == instance;
      }
    }
    if (ok) {
      ++published;
      // The 1 marks the install as confirmed. The entry now owns both leases, which retiring the
      // part gives back.
      part.slots.push_back({i, native_id, instance_id, native_lease, 1, snapshot_id, snapshot_lease});
      continue;
    }
    // The failure may have come before or after the material was set, so the slot itself is asked
    // whether the instance got in.
    const auto [now_there, now_read] = get_component_material(component, i);
    bool holds_instance = now_read && instance != nullptr && now_there == instance;
    if (holds_instance) {
      record_breadcrumb("customization-rollback-material", instance_id.handle, native_id.handle, record.player_id);
      record_breadcrumb_returned();
      set_component_material(component, i, native);
      const auto [back, back_read] = get_component_material(component, i);
      // Stays true unless the read-back shows the original in place again.
      holds_instance = !(back_read && back == native);
    }
    // If the instance may still be in the slot, or the slot cannot be read, an unconfirmed entry
    // keeps both leases so that a later retire can restore the original. Otherwise nothing was
    // replaced and both leases go back at once.
    if (holds_instance || !now_read) {
      part.slots.push_back({i, native_id, instance_id, native_lease, 0, snapshot_id, snapshot_lease});
    } else {
      release_rooted_map_entry(registry, native_id, native_lease);
      release_rooted_map_entry(registry, snapshot_id, snapshot_lease);
    }
    part.incomplete = 1;
    stage(u"private-material-apply-readback-failed");
  }
  if (!eligible) {
    // Not treated as settled: the call goes on to schedule a retry and returns false.
    part.no_skin_slots = 1;
    stage(u"no-verified-skin-slots");
  }
  log_customization_material_work(registry, part, restore_mode ? u"apply-current-epoch" : u"complete-missing-slots",
                                  created, publish_calls, published, 0, 0);
  if (part.incomplete == 0 && part.no_skin_slots == 0) return true;
  if (!contested) schedule(attempt, 2, now);
  return false;
}

// Restores every player's materials and clears the publication and result state. With
// keep_unrestored set, records whose restore failed stay for the sweep; with 0 they are dropped
// along with their leases, and their originals are not written back.
void KvoNativeMod::retire_all_customization_owners(std::uint8_t keep_unrestored) {
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  CustomizationRegistry& registry = *identity.customization_registry;
  for (auto it = registry.records.begin(); it != registry.records.end();) {
    CustomizationRecord& r = it->second;
    r.body_schedule.dirty = 1;
    r.head_schedule.dirty = 1;
    // The revision counter is carried over the reset, so publication numbers do not start again
    // from zero.
    const std::uint64_t revision = r.publication.revision;
    r.publication = PublicationRevisionState{};
    r.publication.revision = revision;
    r.published_instance = ObjectIdentity{};
    r.publication_pending = 0;
    r.instance_publication_pending = 0;
    r.body_result = 0;
    r.head_result = 0;
    r.last_stage.clear();
    // Copied first, because the next call may erase the record and leave both the reference and
    // the old iterator dangling.
    const std::uint32_t player = it->first;
    it = retire_record_or_keep(registry, it);
    if (keep_unrestored != 0) continue;
    if (auto kept = registry.records.find(player); kept != registry.records.end()) {
      // Nothing could release these later: unpin what the failed restores kept.
      release_owner_part_slots(registry, kept->second.body_part);
      release_owner_part_slots(registry, kept->second.head_part);
      // The loop's iterator already points past this record, so erasing it does not disturb the
      // walk.
      registry.records.erase(kept);
    }
  }
}

void KvoNativeMod::refresh_player_customization_entry(std::uint32_t player_id) {
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player_id);
  if (it == registry.records.end()) return;
  // The stored packet goes with the record or loses its flags and revision, so a look returns only
  // after a new valid packet.
  retire_record_or_keep(registry, it);
}

// True means no head customization is left on the given component, which also covers a missing
// registry or record, a part without slots, and slots that belong to another live component. False
// means this could not be established or the restore failed.
bool KvoNativeMod::retire_customization_owner_by_key(std::uint32_t player_id, UObject* component) {
  if (!on_recorded_game_thread()) return false;
  if (!identity.customization_registry) return true;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player_id);
  if (it == registry.records.end() || it->second.head_part.slots.empty()) return true;
  CustomizationRecord& r = it->second;
  UObject* held = nullptr;
  const std::uint8_t status = resolve_object_identity(r.head_part.component, held);
  // An identity that cannot be resolved leaves open whether the slots belong to this component, so
  // the caller is not told that it is free.
  if (status == kHandleInvalid) return false;
  if (status == kHandleLive && held != component) return true;
  if (!CustomizationRegistry::retire_owner_part(registry, r.head_part, false)) return false;
  r.head_schedule.dirty = 1;
  r.head_result = 0;
  return true;
}

// To be called once the body component already shows the new mesh: the checks refuse if it still
// has another one. It also requires the current context's player and that player's live proxy.
// True means the old customization no longer holds the body.
bool KvoNativeMod::release_body_customization_for_mesh_swap(std::uint32_t player_id, UObject* component,
                                                            UObject* new_asset) {
  if (!on_recorded_game_thread()) return false;
  if (current_player_context().identity.playerId != player_id) return false;
  UObject* character = current_player_context().proxy.remoteProxy;
  if (!is_live_object(character) || component == nullptr || component != find_character_mesh_component() ||
      !has_outer(component, character)) {
    return false;
  }
  UObject* c = nullptr;
  UObject* a = nullptr;
  const ObjectIdentity component_id = make_object_identity(component);
  const ObjectIdentity asset_id = make_object_identity(new_asset);
  // Resolving each identity back to the same pointer confirms that both objects are live and that
  // their handles are usable for the comparisons below.
  if (resolve_object_identity(component_id, c) != kHandleLive || c != component ||
      resolve_object_identity(asset_id, a) != kHandleLive || a != new_asset ||
      skeletal_mesh_of_component(component) != new_asset) {
    return false;
  }
  if (!identity.customization_registry) return true;
  CustomizationRegistry& registry = *identity.customization_registry;
  auto it = registry.records.find(player_id);
  if (it == registry.records.end()) return true;
  CustomizationRecord& r = it->second;
  CustomizationOwnerPart& body = r.body_part;
  // The slot numbers were recorded for another mesh. Before the part is retired, the component's
  // overrides must be shown to be free of the instances installed there; if they are not, or
  // cannot be read, the part keeps its slots and leases.
  if (!body.slots.empty() && !(body.asset.full_name == asset_id.full_name &&
                               same_customization_owner(body.asset.handle, asset_id.handle))) {
    std::vector<MaterialIdentityEntry> owned;
    for (const OwnedMaterialSlot& s : body.slots) owned.push_back({s.instance});
    if (!override_materials_free_of(component, owned)) {
      CustomizationRegistry::note_restore_pending(registry, body, &body.slots.front(),
                                                  u"replacement-overrides-owned-or-unreadable");
      return false;
    }
  }
  if (!CustomizationRegistry::retire_owner_part(registry, body, false)) return false;
  // Asks for a new pass, since the body's slots were just released and the new mesh has no
  // customization yet.
  r.body_schedule.dirty = 1;
  r.head_schedule.dirty = 1;
  r.body_result = 0;
  return true;
}

// Retries records whose earlier restore failed, at most once per 750 ms: a sweep at 10000 blocks
// the next one until 10750. Records that are not retired are passed over.
void KvoNativeMod::sweep_retired_customization_records(double now) {
  if (!identity.customization_registry || !on_recorded_game_thread()) return;
  CustomizationRegistry& registry = *identity.customization_registry;
  if (now < registry.next_retired_sweep_ms) return;
  registry.next_retired_sweep_ms = now + kCustomizationRetryMs;
  // Retiring may erase the current record, so the loop continues from the returned iterator
  // instead of incrementing its own.
  for (auto it = registry.records.begin(); it != registry.records.end();)
    it = it->second.retired != 0 ? retire_record_or_keep(registry, it) : std::next(it);
}

}  // namespace Brask
