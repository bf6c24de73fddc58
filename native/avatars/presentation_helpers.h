// Free helpers of the remote avatars' presentation: the hand domain, the local
// defeated montages, the interaction asset slots and the server monster records'
// identities and resets.
#pragma once

#include <cstdint>

#include "native/avatars/avatars_records.h"
#include "native/avatars/presentation_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

class KvoNativeMod;

// What a player holds in the hand, in order of precedence: a readied spell, a
// drawn bow or crossbow, nothing, else by the hand weapon kind.
enum class HandDomain : std::uint8_t { kEmpty = 0, kFists = 1, kMelee = 2, kRanged = 3, kMagic = 4 };

struct HandReading {
  HandDomain domain = HandDomain::kEmpty;
  std::uint8_t hand_kind = 0;  // WeaponKind that goes with the domain
};

HandReading read_hand_domain(std::uint8_t hand_weapon_kind, bool weapon_in_hand, bool spell_readied,
                             bool ranged_drawn, std::uint8_t ranged_kind);
// "empty", "fists", "melee", "ranged" or "magic".
const RC::CharType* hand_domain_word(HandDomain domain);

// Whether the equipment state already shows the end of a melee draw (to_hand)
// or sheath of `transition_kind`; false for kinds outside 1..6.
bool melee_weapon_in_hand(bool to_hand, std::uint8_t transition_kind, std::uint8_t hand_weapon_kind,
                          bool weapon_in_hand, std::uint8_t equipped_weapon_kind, bool has_equipped_weapon,
                          bool spell_readied, bool ranged_drawn, std::uint8_t ranged_kind);

// The same for the current player of the mod: its stored equipment, spell and
// ranged readiness, and the ranged kind of its hand state (else its stored one).
std::uint8_t remote_ranged_kind(KvoNativeMod& mod);
HandReading remote_hand_reading(KvoNativeMod& mod);
bool remote_melee_weapon_in_hand(KvoNativeMod& mod, bool to_hand, std::uint8_t transition_kind);

// The directional entry montage of the local defeated push (0..3 = F, B, L, R);
// 4 and above give the empty reference of 900 ms.
AnimationAssetRef defeated_in_montage(std::uint8_t direction);

// A slot whose object is not live, or a montage slot without a path id; slots
// above 15 are never missing.
bool interaction_asset_slot_missing(const InteractionAssetCache& cache, std::uint8_t slot);

// The actor a record tracks by weak handle and identity: null unless the handle
// still names the same live object under the same full name and it lies in `world`.
RC::Unreal::AActor* resolve_tracked_actor_in_world(const RC::Unreal::UWorld* world, WeakObjectHandle handle,
                                                   const ObjectIdentity& identity);
// The record's proxy actor while it resolves in `world` and is an Actor.
RC::Unreal::AActor* resolve_monster_proxy_actor(RC::Unreal::UWorld* world, const ServerMonsterRecord& record);
// The object `identity` tracks while it is live and lies in `world`. Its full
// name is compared only while `verified` is not its handle (once per spawn):
// then the handle's slot and serial, which a collected or replaced object
// fails, stand for it. Null clears `verified`.
RC::Unreal::UObject* resolve_verified_in_world(const ObjectIdentity& identity, WeakObjectHandle& verified,
                                               const RC::Unreal::UWorld* world);
// resolve_monster_proxy_actor through the record's verified actor handle.
RC::Unreal::AActor* track_monster_proxy_actor(RC::Unreal::UWorld* world, ServerMonsterRecord& record);
// The record's live proxy actor in any world (null when none), the full name
// compared only until verified.
RC::Unreal::AActor* live_monster_proxy_actor(ServerMonsterRecord& record);
// Widens an ASCII object path and loads it; null for an empty path.
RC::Unreal::UObject* load_object_by_ascii_path(const char* path);
// Handle and full name, both empty unless both are non-empty.
ObjectIdentity capture_object_identity_all_or_none(RC::Unreal::UObject* object);
// True when both the handle and the full name are non-empty.
bool capture_object_identity(RC::Unreal::UObject* object, WeakObjectHandle& handle, RC::StringType& full_name);

// Forgets a monster's mesh, movement and nameplate objects and its presentation.
void reset_monster_proxy_presentation(ServerMonsterRecord& record);
// Forgets a monster's nameplate component, widget and written text.
void reset_monster_nameplate_state(ServerMonsterRecord& record);

}  // namespace Brask
