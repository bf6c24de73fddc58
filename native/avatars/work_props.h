// Work props carried by remote players: released and re-attached on request.
#pragma once

#include <cstdint>

#include "native/avatars/presentation_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

void update_work_prop_attachments(const RC::StringType& runtime_directory, bool force);

// Tracking of the props the smithing animation puts in the hand.
WorkPropTracking& work_prop_tracking();
// A token for the tracking of `mesh`'s new props, 0 when none could start.
std::uint64_t start_work_prop_tracking(RC::Unreal::UObject* mesh, std::uint32_t player_id, std::uint32_t revision,
                                       const RC::StringType& runtime_directory);
// Queues the release of a token (delay at most 2050 ms) and clears it; 0 is ignored.
void queue_work_prop_release(std::uint64_t& token, std::uint64_t delay_ms);
// Collects the work props on the mesh: into the baseline, or those that appeared since.
bool scan_work_props(WorkPropTrackingRecord& record, bool baseline);
// A sword blank on the mesh's "weapon_r" socket, held by its own actor (returned).
bool is_smith_work_prop(RC::Unreal::UObject* component, RC::Unreal::UObject* mesh, RC::Unreal::UObject*& prop_actor);
void destroy_tracked_work_props(WorkPropTrackingRecord& record, const RC::StringType& runtime_directory);
// Allocates the object's serial first; both empty when the handle has no serial.
ObjectIdentity make_object_identity_with_serial(RC::Unreal::UObject* object);

}  // namespace Brask
