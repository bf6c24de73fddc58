// The pure helpers of the presentation: the hand domain, the hit-reaction table
// indexes, the interaction slots' test and the monster record resets.
#include "native/avatars/presentation_helpers.h"

#include "native/avatars/animation_helpers.h"

namespace Brask {

namespace {

// Kinds 1 to 6 are melee, the odd ones one-handed and the even ones two-handed; 7 and 8 are
// ranged. Kind 0 and kinds from 9 up match none of these tests.
bool is_melee_kind(std::uint8_t kind) { return kind >= 1 && kind <= 6; }
bool is_two_handed(std::uint8_t kind) { return kind == 2 || kind == 4 || kind == 6; }
bool is_one_handed(std::uint8_t kind) { return kind == 1 || kind == 3 || kind == 5; }
bool is_ranged_kind(std::uint8_t kind) { return kind == 7 || kind == 8; }

}  // namespace

// The first match wins: a readied spell, then a drawn ranged weapon, then an empty hand, and only
// then the kind held. With kind 2 in hand and a spell readied the result is magic with kind 9. A
// drawn weapon whose kind is not 7 or 8 is ignored, and the hand decides.
HandReading read_hand_domain(std::uint8_t hand_weapon_kind, bool weapon_in_hand, bool spell_readied,
                             bool ranged_drawn, std::uint8_t ranged_kind) {
  if (spell_readied) return {HandDomain::kMagic, 9};
  if (ranged_drawn && is_ranged_kind(ranged_kind)) return {HandDomain::kRanged, ranged_kind};
  if (!weapon_in_hand) return {HandDomain::kEmpty, 0};
  HandDomain domain = HandDomain::kFists;
  if (is_melee_kind(hand_weapon_kind)) {
    domain = HandDomain::kMelee;
  } else if (is_ranged_kind(hand_weapon_kind)) {
    domain = HandDomain::kRanged;
  } else if (hand_weapon_kind == 9) {
    domain = HandDomain::kMagic;
  }
  // The kind is passed on unchanged even when it fits no domain, so kind 12 in hand reads as fists
  // with kind 12.
  return {domain, hand_weapon_kind};
}

const RC::CharType* hand_domain_word(HandDomain domain) {
  switch (domain) {
    case HandDomain::kEmpty: return STR("empty");
    case HandDomain::kFists: return STR("fists");
    case HandDomain::kMelee: return STR("melee");
    case HandDomain::kRanged: return STR("ranged");
    case HandDomain::kMagic: return STR("magic");
  }
  // Reached only by a value outside the enum, which reads as an empty hand.
  return STR("empty");
}

// Tells whether the hand fits a melee transition. Towards the hand, it must hold exactly the
// transition's kind: kind 4 in hand does not fit a transition of kind 2. The other way, the hand
// must be empty or fists while that same kind is equipped. A readied spell makes both directions
// false, because the domain is then magic.
bool melee_weapon_in_hand(bool to_hand, std::uint8_t transition_kind, std::uint8_t hand_weapon_kind,
                          bool weapon_in_hand, std::uint8_t equipped_weapon_kind, bool has_equipped_weapon,
                          bool spell_readied, bool ranged_drawn, std::uint8_t ranged_kind) {
  if (!is_melee_kind(transition_kind)) return false;
  const HandReading hand = read_hand_domain(hand_weapon_kind, weapon_in_hand, spell_readied, ranged_drawn, ranged_kind);
  if (to_hand) return hand.domain == HandDomain::kMelee && hand.hand_kind == transition_kind;
  return (hand.domain == HandDomain::kEmpty || hand.domain == HandDomain::kFists) && has_equipped_weapon &&
         equipped_weapon_kind == transition_kind;
}

// Each family takes eight entries, four light and then four heavy, one for each direction. A
// two-handed heavy hit from direction 3 gives 3 + 4 * (4 + 1) = 23, the highest index. A direction
// above 3 counts as 0, and only the lowest bit of "heavy" is used, so 2 counts as light.
std::uint8_t hit_react_montage_index(std::uint8_t weapon_kind, std::uint8_t direction, int heavy) {
  const int d = direction < 4 ? direction : 0;
  const int family = is_two_handed(weapon_kind) ? 4 : is_one_handed(weapon_kind) ? 2 : 0;
  return static_cast<std::uint8_t>(d + 4 * (family + (heavy & 1)));
}

// There is no heavy variant here, so each group takes four entries and the index stays within 0 to
// 11. Kind 3 with direction 2 gives 2 + 4 * 1 = 6.
std::uint8_t knockdown_montage_index(std::uint8_t weapon_kind, std::uint8_t direction) {
  const int d = direction < 4 ? direction : 0;
  const int group = is_two_handed(weapon_kind) ? 2 : is_one_handed(weapon_kind) ? 1 : 0;
  return static_cast<std::uint8_t>(d + 4 * group);
}

bool interaction_asset_slot_missing(const InteractionAssetCache& cache, std::uint8_t slot) {
  // A slot outside the cache is never reported missing, which also keeps the array access below in
  // range.
  if (slot >= InteractionAssetCache::kSlots) return false;
  const AssetSlot& s = cache.slots[slot];
  if (!is_live_object(s.object)) return true;
  // Slots 7 to 12 need only a live object; the others need a path id as well.
  const bool montage = slot <= 6 || slot >= 13;
  return montage && s.path_id == 0;
}

// Clears what was shown and applied for the proxy but leaves the actor identity, its verified
// handle and the applied revision as they are.
void reset_monster_proxy_presentation(ServerMonsterRecord& record) {
  // The spawn timer is kept: a caller that asked for a later respawn must get it.
  record.mesh = {};
  record.movement = {};
  record.nameplate_component = {};
  record.nameplate_widget = {};
  record.text_cache.clear();
  record.text_written = record.shown = record.failure_logged = false;
  record.desired_slot = record.applied_slot = ServerMonsterRecord::kNoSlot;
  record.desired_event = record.applied_event = 0;
  record.apply_state = 0;
  record.cue_sound_played = record.cue_blood_played = false;
  record.mesh_yaw_failure_logged = false;
  record.last_apply_tick = ServerMonsterRecord::kNoTick;
  record.play_rate = 1.0F;
  record.next_ground_probe_ms = record.next_mesh_yaw_write_ms = 0;
  record.next_apply_attempt_ms = record.next_rate_update_ms = record.next_nameplate_update_ms = 0;
  record.mesh_yaw_applied = record.placed = record.collision_on = record.ground_z_valid = false;
}

// Narrower than the full reset, but it also sets the applied revision back to 0, which the full
// reset does not do.
void reset_monster_nameplate_state(ServerMonsterRecord& record) {
  record.nameplate_component = {};
  record.nameplate_widget = {};
  record.applied_revision = 0;
  record.text_cache.clear();
  record.text_written = record.shown = false;
}

// Returns the object only if the handle resolves, the full name still matches and it is in the
// given world. The cast at the end tests no class, so the caller must know it or check it.
RC::Unreal::AActor* resolve_tracked_actor_in_world(const RC::Unreal::UWorld* world, WeakObjectHandle handle,
                                                   const ObjectIdentity& identity) {
  if (handle == 0 || identity.full_name.empty()) return nullptr;
  RC::Unreal::UObject* object = resolve_weak_object_handle(handle);
  if (object == nullptr || !matches_object_identity(object, handle, identity.full_name)) return nullptr;
  if (!is_object_in_world(object, world)) return nullptr;
  return static_cast<RC::Unreal::AActor*>(object);
}

RC::Unreal::AActor* resolve_monster_proxy_actor(RC::Unreal::UWorld* world, const ServerMonsterRecord& record) {
  RC::Unreal::AActor* actor = resolve_tracked_actor_in_world(world, record.actor.handle, record.actor);
  if (actor == nullptr) return nullptr;
  try {
    // An exception from the class test counts as not being an actor.
    return actor->IsA(RC::Unreal::AActor::StaticClass()) ? actor : nullptr;
  } catch (...) {
    return nullptr;
  }
}

namespace {
// A remembered handle counts only if it equals the identity's present one and carries a serial
// above 0, so giving the record another handle ends the verification by itself.
bool verified_handle(const ObjectIdentity& identity, WeakObjectHandle verified) {
  return verified != 0 && verified == identity.handle && weak_handle_serial(verified) > 0 && !identity.full_name.empty();
}
bool is_actor(RC::Unreal::UObject* object) {
  try {
    return object->IsA(RC::Unreal::AActor::StaticClass());
  } catch (...) {
    return false;
  }
}
}  // namespace

// The full name is compared once; after that the remembered handle stands in for it, and only
// resolution and world are tested on each call. Any failure leaves "verified" at 0, so the next
// call compares the name again.
RC::Unreal::UObject* resolve_verified_in_world(const ObjectIdentity& identity, WeakObjectHandle& verified,
                                               const RC::Unreal::UWorld* world) {
  if (verified_handle(identity, verified)) {
    RC::Unreal::UObject* object = resolve_weak_object_handle(identity.handle);
    if (object != nullptr && is_object_in_world(object, world)) return object;
    verified = 0;
    return nullptr;
  }
  verified = 0;
  if (identity.handle == 0 || identity.full_name.empty()) return nullptr;
  RC::Unreal::UObject* object = resolve_weak_object_handle(identity.handle);
  if (object == nullptr || !matches_object_identity(object, identity.handle, identity.full_name) ||
      !is_object_in_world(object, world))
    return nullptr;
  verified = identity.handle;
  return object;
}

RC::Unreal::AActor* track_monster_proxy_actor(RC::Unreal::UWorld* world, ServerMonsterRecord& record) {
  // Must be read before the call below, which sets the verified handle itself; afterwards a first
  // check would look like a known one.
  const bool known = verified_handle(record.actor, record.actor_verified);
  RC::Unreal::UObject* object = resolve_verified_in_world(record.actor, record.actor_verified, world);
  if (object == nullptr) return nullptr;
  // An object's class stays with its slot and serial: tested once with its name.
  if (!known && !is_actor(object)) {
    // Takes back the verification just made. Otherwise the next call would find the handle known
    // and skip the class test.
    record.actor_verified = 0;
    return nullptr;
  }
  return static_cast<RC::Unreal::AActor*>(object);
}

// Unlike the tracking above it tests no world, so an actor in another world is returned too.
RC::Unreal::AActor* live_monster_proxy_actor(ServerMonsterRecord& record) {
  if (verified_handle(record.actor, record.actor_verified)) {
    RC::Unreal::UObject* object = nullptr;
    if (check_weak_object_handle(record.actor.handle, object) == kHandleLive && object != nullptr)
      return static_cast<RC::Unreal::AActor*>(object);
    record.actor_verified = 0;
    return nullptr;
  }
  RC::Unreal::UObject* object = nullptr;
  if (resolve_object_identity(record.actor, object) != kHandleLive || object == nullptr || !is_actor(object))
    return nullptr;
  // Set only after the class test has passed, because the verified path above casts without
  // testing the class again.
  record.actor_verified = record.actor.handle;
  return static_cast<RC::Unreal::AActor*>(object);
}

}  // namespace Brask
