// Small lookups the local identity steps share.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ue4ss/core_types.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

struct IdentityVisualRecord;
struct IdentityHeadLayer;
struct CustomizationRecord;
struct VisualsSearchMemo;

// The local identity record holds a prepared prebaked overlay.
bool local_prebaked_overlay_prepared(const IdentityVisualRecord& record);
// Re-arms the local body publication for a new revision unless it already runs for it.
void restart_publication_revision(CustomizationRecord& record, std::uint64_t revision);

// Takes the layer down (retire callback first, then hide, restore the body's
// sections, destroy with `destroy`); false with a retry stage while anything refuses.
bool clear_identity_head_layer(RC::Unreal::UObject* owner, RC::Unreal::UObject* body, IdentityHeadLayer& layer,
                               const std::function<bool(RC::Unreal::UObject*)>& retire, bool destroy);
// Builds, repairs or verifies the layered head component for these inputs (the
// native path for a head without a body); true once verified.
bool ensure_identity_head_component(RC::Unreal::UObject* owner, RC::Unreal::UObject* body,
                                    RC::Unreal::UObject* identity_mesh, std::uint8_t head, std::uint32_t generation,
                                    RC::Unreal::UObject*& class_cache, IdentityHeadLayer& layer,
                                    const std::function<bool(RC::Unreal::UObject*)>& retire,
                                    RC::StringViewType label);
// For a head without a body: no layer (one still there is cleared), stage "native-mutable-head".
bool ensure_native_identity_head(RC::Unreal::UObject* owner, RC::Unreal::UObject* body, std::uint8_t head,
                                 IdentityHeadLayer& layer, const std::function<bool(RC::Unreal::UObject*)>& retire,
                                 RC::StringViewType label);
// Hands a layer that still shows its identity to the ensure step when its body or body mesh
// changed (or a repair failed); true when it did.
bool repair_layered_identity_head(RC::Unreal::UObject* owner, RC::Unreal::UObject* body,
                                  RC::Unreal::UObject*& class_cache, IdentityHeadLayer& layer,
                                  const std::function<bool(RC::Unreal::UObject*)>& retire, RC::StringViewType label);
void set_identity_head_layer_stage(IdentityHeadLayer& layer, RC::StringViewType label, RC::StringViewType stage);
// The pawn's "CharacterVisualsComponent": its property, else the first such component.
RC::Unreal::UObject* find_character_visuals_component(RC::Unreal::AActor* pawn);
// The same answer, skipping the names of components `memo` saw rejected and
// that still spell the same full name; `memo` then holds this search's rejects.
RC::Unreal::UObject* find_character_visuals_component(RC::Unreal::AActor* pawn, VisualsSearchMemo& memo);
// The pawn's first skeletal mesh component named "CharacterMesh0".
RC::Unreal::UObject* find_pawn_body_component(RC::Unreal::AActor* pawn);
// The object's full name without its class part; empty for a null object.
RC::StringType object_path_text(RC::Unreal::UObject* object);
RC::StringType decimal(std::uint64_t value);

// One poll of a generating record: 100 ms apart; settled after 150 ms without an
// update, two reads since the update ended and two equal reads of the mesh; the
// 30 s limit applies only while the system gives no answer or no mesh.
enum class GenerationPoll { not_due, no_answer, no_answer_timeout, updating, no_mesh, no_mesh_timeout, settling, settled };
GenerationPoll poll_generating_record(IdentityVisualRecord& record, double now, RC::Unreal::UObject*& mesh);

}  // namespace Brask
