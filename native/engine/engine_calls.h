// Wrappers of named host-engine functions: montages and single-node
// animation, components, attachment and transforms, materials, Niagara, FMOD,
// audio and widgets, gameplay attributes. Each is the standard call with its
// own function and parameter names; a few read back what they set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FHitResult;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;

// Animation.
std::optional<bool> call_montage_is_playing(UObject* instance, UObject* montage);
bool call_montage_jump_to_section(UObject* instance, UObject* montage, const char16_t* section);
bool call_montage_play(UObject* instance, UObject* montage, float rate, float start, bool stop_all, float& duration);
bool call_montage_stop(UObject* instance, UObject* montage, float blend_out);
bool call_play_looping(UObject* component, bool looping);
bool call_set_animation(UObject* component, UObject* asset);
bool call_set_animation_mode(UObject* component, std::uint8_t mode);
bool call_set_blend_space_position(UObject* instance, const FVector& position);
bool call_set_play_rate(UObject* instance, float rate);
bool call_set_position_with_previous_time(UObject* instance, float position, float previous);
bool call_set_root_motion_mode(UObject* instance, std::uint8_t mode, StringViewType label);
bool set_anim_class(UObject* component, UObject* anim_class);
bool call_set_leader_pose_component(UObject* component, UObject* leader);
bool call_set_skeletal_mesh_asset(UObject* component, UObject* mesh);
std::optional<FVector> call_get_socket_location(UObject* component, const char16_t* socket);

// Components, actors and transforms.
UObject* call_add_component_by_class(UObject* actor, UObject* component_class, bool manual_attachment,
                                     bool deferred_finish);
bool call_finish_add_component(UObject* actor, UObject* component, bool manual_attachment);
bool call_attach_to_component(UObject* component, UObject* parent, const char16_t* socket, bool keep_relative);
bool call_destroy_component(UObject* component);
bool deactivate_component(UObject* component);
bool call_set_component_tick_enabled(UObject* component, bool enabled, StringViewType label);
bool hide_and_destroy_actor(AActor* actor);
bool set_actor_location(AActor* actor, const FVector& location, bool sweep, FHitResult* hit, bool teleport,
                        bool& moved);
// set_actor_location for an actor the caller found live with no engine call
// since: its liveness is not read again.
bool set_live_actor_location(AActor* actor, const FVector& location, bool sweep, FHitResult* hit, bool teleport,
                             bool& moved);
bool set_actor_rotation(AActor* actor, const FRotator& rotation, bool teleport_physics, bool& applied);
bool call_set_world_location(UObject* component, const FVector& location);
bool call_set_world_rotation(UObject* component, const FRotator& rotation);
bool call_set_relative_rotation(UObject* component, const FRotator& rotation);
bool call_set_capsule_size(UObject* capsule, float radius, float half_height);
void make_component_visual_only(UObject* component, StringViewType label);
bool force_attached_mesh_visible(AActor* actor, UObject* component);
// Lets a quiesced animation mesh update and tick again.
bool resume_remote_animation_mesh(UObject* mesh);

// What the last call of call_set_relative_rotation did, for the diagnostic dump.
struct RotationApplyDiagnostics {
  std::uint64_t attempts = 0;
  const char* status = "not_attempted";
  std::uint64_t function_address = 0;
  std::uint64_t property_address = 0;
  std::uint32_t parameter_size = 0xFFFFFFFFu;
  std::uint32_t property_size = 0xFFFFFFFFu;
  std::int32_t property_offset = -1;
  bool component_live = false;
  bool property_is_struct = false;
  bool process_event_called = false;
  bool readback_found = false;
  double requested_pitch = 0, requested_yaw = 0, requested_roll = 0;
  double readback_pitch = 0, readback_yaw = 0, readback_roll = 0;
};
const RotationApplyDiagnostics& rotation_apply_diagnostics();

// Rendering, materials, effects, audio, widgets.
bool call_set_material(UObject* component, std::int32_t element, UObject* material);
bool call_set_static_mesh(UObject* component, UObject* mesh);
std::optional<float> call_get_material_scalar_parameter(UObject* material, const char16_t* function,
                                                        const char16_t* parameter);
std::optional<std::uint64_t> call_get_material_texture_parameter(UObject* material, const char16_t* function,
                                                                 const char16_t* parameter);
std::optional<std::array<std::uint8_t, 16>> call_get_material_vector_parameter(UObject* material,
                                                                               const char16_t* function,
                                                                               const char16_t* parameter);
bool call_set_material_scalar_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                        float value);
bool call_set_material_texture_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                         UObject* texture);
bool call_set_material_vector_parameter(UObject* material, const char16_t* function, const char16_t* parameter,
                                        const std::array<std::uint8_t, 16>& colour);
bool call_set_variable_float(UObject* component, const char16_t* variable, float value);
bool call_set_variable_linear_color(UObject* component, const char16_t* variable,
                                    const std::array<std::uint8_t, 16>& colour);
bool call_set_actor_parameter(UObject* component, const char16_t* parameter, UObject* actor);
UObject* spawn_niagara_at_location(UObject* world_context, UObject* system, const FVector& location,
                                   const FRotator& rotation, const FVector& scale, bool auto_destroy,
                                   bool auto_activate);
bool play_fmod_event_attached(UObject* event, UObject* component);
bool call_set_audio_parameter(UObject* component, const char16_t* name, float value);
bool set_widget_render_opacity(UObject* widget, float opacity);
bool call_on_remove(UObject* object);

// Gameplay.
bool try_set_attribute_base_value(UObject* object, const char16_t* attribute, float value);
UObject* get_customizable_object_system();

// Forgets the cached library classes, the customizable-object instance, the
// rotation function and property, the rotation record's last call and every
// thread's resolved functions, parameters and names; tests call it with
// StandIn::Reset().
void reset_engine_call_caches();

}  // namespace Brask
