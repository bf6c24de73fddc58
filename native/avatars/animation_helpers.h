// Free helpers of the remote animation steps: montage positions and table
// indexes, the anim instance of a mesh, mesh quiesce and the host's
// mesh-in-socket spawn.
#pragma once

#include <cstdint>
#include <optional>

#include "native/avatars/avatars_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct PlayerContext;

// Seconds into a knockdown montage (intro, loop, outro) after `elapsed_ms` of a
// `duration_ms` hold; durations below 3333 count as 3333.
float looping_action_montage_position(std::uint64_t elapsed_ms, std::uint32_t duration_ms);
// The manual clock of a bound remote action: where to seek after elapsed_ms
// (a start ahead of now counts as 0) and the previous position to pass, which
// is the new one after a wrap or a jump back so no skipped stretch plays.
struct RemoteActionTiming {
  std::int64_t elapsed_ms = 0;
  std::uint32_t duration_ms = 0;
  float segment_start = 0, segment_end = 0;  // a section exists past start + 0.001
  float scripted_loop_start = 0;
  float previous = 0;
  bool looping = false, reverse = false, scripted = false, knockdown_pose = false;
};
struct RemoteActionPosition {
  float position = 0, previous = 0;  // seconds, always finite
};
RemoteActionPosition remote_action_position(const RemoteActionTiming& timing);
// Index into the hit-reaction and knockdown montage tables.
std::uint8_t hit_react_montage_index(std::uint8_t weapon_kind, std::uint8_t direction, int heavy);
std::uint8_t knockdown_montage_index(std::uint8_t weapon_kind, std::uint8_t direction);

// "AnimScriptInstance", else "PostProcessAnimInstance".
RC::Unreal::UObject* anim_instance_of_mesh(RC::Unreal::UObject* mesh);
// The same inside the caller's fault guard.
RC::Unreal::UObject* anim_instance_of_mesh_unguarded(RC::Unreal::UObject* mesh);
// The same for a mesh the caller found live with no engine call since.
RC::Unreal::UObject* anim_instance_of_live_mesh_unguarded(RC::Unreal::UObject* mesh);
// The mesh's instance only while actor owns mesh and mesh owns the instance.
RC::Unreal::UObject* get_owned_anim_instance(RC::Unreal::AActor* actor, RC::Unreal::UObject* mesh);
bool quiesce_remote_animation_mesh(RC::Unreal::UObject* mesh);
RC::Unreal::AActor* context_proxy_actor(const PlayerContext& context);
RC::StringType describe_object_full_name(RC::Unreal::UObject* object);
// A fingerprint of what an object's full name is made of (its class's name
// and each outer's class and name); none without a live object.
std::optional<std::uint64_t> full_name_fingerprint(const RC::Unreal::UObject* object);
struct FullNameMemo;
// The same text, made again only when `handle` (the object's own) or the names
// along its outer chain differ from what `memo` kept.
const RC::StringType& describe_object_full_name(RC::Unreal::UObject* object, WeakObjectHandle handle,
                                                FullNameMemo& memo);

// The host's "SpawnActorMeshInSocket"; null when anything it needs is missing.
RC::Unreal::AActor* spawn_actor_mesh_in_socket(RC::Unreal::AActor* world_context, RC::Unreal::UObject* mesh_component,
                                               RC::Unreal::UObject* static_mesh, RC::StringViewType actor_name,
                                               RC::StringViewType socket_name);

// Directional combat montages by table index (hit reacts 0..23, knockbacks 0..11,
// knockdown entries by direction 0..3), loaded with their default lengths; an
// index out of range gives the empty reference of 900 ms without loading.
AnimationAssetRef directional_hit_react_montage(std::uint8_t index);
AnimationAssetRef knockback_montage(std::uint8_t index);
AnimationAssetRef knockdown_entry_montage(std::uint8_t direction);
// Their object paths, for indexes in range.
RC::StringType directional_hit_react_path(std::uint8_t index);
RC::StringType knockback_path(std::uint8_t index);
RC::StringType knockdown_entry_path(std::uint8_t direction);
// The defeated entry, loop and stand-up (0..2) with their default lengths.
AnimationAssetRef load_defeated_asset(std::uint8_t index);
// True when `object` is the record's object, its handle names a used slot with a
// serial and still resolves to it, and the object is live and rooted.
bool is_pinned_object_handle_valid(const PinnedClassHandle& record, const RC::Unreal::UObject* object);

}  // namespace Brask
