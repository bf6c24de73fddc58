/*
 * Exercises the wrappers for engine functions against a test host that records the parameters of
 * the calls it receives. A test makes objects through the host, calls a wrapper, then compares the
 * result with the recorded arguments, the object's properties, the debug log or the rotation
 * diagnostics. Call counts that stay put tell a refusal made before the engine was asked from a
 * call that failed. Some tests swap a function's native body or declare classes with odd parameter
 * layouts, so that a wrapper meets an engine that ignores it or does not fit it. The base
 * fixture's reset must run before the host is built, because the host's objects live in the engine
 * being reset.
 */
#include "native/engine/engine_calls.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "native/engine/engine_test_fixture.h"
#include "native/engine/property_access.h"
#include "testing/host/engine/engine_host.h"

namespace Brask {
namespace {

using namespace RC::Unreal;
using Testing::ClassBuilder;
using Testing::EngineHost;
using Testing::FunctionSpec;

// Owns the host, built anew for each test. The raw pointers are borrowed from that host's engine,
// are not freed here, and must not be kept beyond the test.
class EngineCalls : public Testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host_ = std::make_unique<EngineHost>();
    actor_ = host_->spawn_actor();
    mesh_ = host_->add_component(actor_, host_->skeletal_mesh_component, u"CharacterMesh0");
    anim_ = host_->make(host_->anim_instance, u"Anim");
    single_ = host_->make(host_->single_node_instance, u"Single");
    // The length given to this montage is the duration that a successful Montage_Play is expected
    // to report.
    montage_ = host_->make_asset(host_->anim_montage, u"/Game/Anim/AM_Roll.AM_Roll");
    *montage_->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 1.5f;
  }
  std::unique_ptr<EngineHost> host_;
  AActor* actor_ = nullptr;
  UObject* mesh_ = nullptr;
  UObject* anim_ = nullptr;
  UObject* single_ = nullptr;
  UObject* montage_ = nullptr;
};

// Covers the values that reach the engine after the wrappers' own checks and clamps. Where a
// function stores its argument, the test reads the property instead of the recorded call.
TEST_F(EngineCalls, AnimationCallsWriteTheirParameters) {
  struct Case {
    float in;
    float written;
  };
  // The blend-out time is clamped to 0 through 2 seconds: 5.0 is written as 2.0, -1.0 as 0.0, and
  // 0.4 passes unchanged.
  for (const Case c : {Case{5.0f, 2.0f}, Case{-1.0f, 0.0f}, Case{0.4f, 0.4f}}) {
    EXPECT_TRUE(call_montage_stop(anim_, montage_, c.in));
    EXPECT_EQ(host_->arg<float>(u"Montage_Stop", u"InBlendOutTime"), c.written) << c.in;
    EXPECT_EQ(host_->arg<UObject*>(u"Montage_Stop", u"Montage"), montage_);
  }
  // NaN is refused rather than clamped. The count taken before the call shows that the engine
  // never received it.
  const int stops = host_->count(u"Montage_Stop");
  EXPECT_FALSE(call_montage_stop(anim_, montage_, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(host_->count(u"Montage_Stop"), stops);

  float duration = 0;
  EXPECT_TRUE(call_montage_play(anim_, montage_, 1.25f, 0.5f, true, duration));
  // The duration is the montage's full length of 1.5, neither divided by the play rate of 1.25 nor
  // shortened by the start time of 0.5.
  EXPECT_EQ(duration, 1.5f);
  EXPECT_EQ(host_->arg<float>(u"Montage_Play", u"InPlayRate"), 1.25f);
  EXPECT_EQ(host_->arg<float>(u"Montage_Play", u"InTimeToStartMontageAt"), 0.5f);
  EXPECT_TRUE(host_->bool_arg(u"Montage_Play", u"bStopAllMontages"));
  EXPECT_EQ(call_montage_is_playing(anim_, montage_), std::optional<bool>(true));

  *montage_->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 0.0f;
  // Starts at 9 so that the 0 found afterwards must have been written by the failing call. A
  // montage of zero length reports a duration of 0, which the wrapper treats as not played.
  duration = 9;
  EXPECT_FALSE(call_montage_play(anim_, montage_, 1.0f, 0.0f, false, duration));
  EXPECT_EQ(duration, 0.0f);
  // A subclass of the montage class is not a montage here, and the engine is not asked.
  UClass* sub = ClassBuilder(u"/Script/Kvo", u"KvoMontage", host_->anim_montage);
  UObject* other = host_->make_asset(sub, u"/Game/Anim/AM_Other.AM_Other");
  const int plays = host_->count(u"Montage_Play");
  EXPECT_FALSE(call_montage_play(anim_, other, 1.0f, 0.0f, false, duration));
  EXPECT_EQ(host_->count(u"Montage_Play"), plays);

  EXPECT_TRUE(call_montage_jump_to_section(anim_, montage_, u"Loop"));
  EXPECT_EQ(host_->arg<FName>(u"Montage_JumpToSection", u"SectionNameToJump").ToString(), u"Loop");
  // An empty section name is refused, unlike the empty socket name that attaching accepts further
  // down.
  EXPECT_FALSE(call_montage_jump_to_section(anim_, montage_, u""));

  EXPECT_TRUE(call_set_animation_mode(mesh_, 1));
  EXPECT_TRUE(host_->bool_arg(u"SetAnimationMode", u"bForceInitAnimScriptInstance"));
  EXPECT_TRUE(call_play_looping(mesh_, true));
  EXPECT_TRUE(host_->bool_arg(u"Play", u"bLooping"));
  EXPECT_TRUE(call_set_position_with_previous_time(single_, 0.5f, 0.25f));
  // The position moves from the previous time to the new one without firing the notifies that lie
  // between them.
  EXPECT_FALSE(host_->bool_arg(u"SetPositionWithPreviousTime", u"bFireNotifies"));
  EXPECT_TRUE(call_set_play_rate(single_, 1.5f));
  EXPECT_EQ(*single_->GetValuePtrByPropertyNameInChain<float>(u"PlayRate"), 1.5f);
  EXPECT_TRUE(call_set_blend_space_position(single_, FVector(1, 2, 0)));
  EXPECT_TRUE(call_set_root_motion_mode(anim_, 3, u"proxy"));
  EXPECT_EQ(*anim_->GetValuePtrByPropertyNameInChain<uint8>(u"RootMotionMode"), 3);
}

// Parameters go into blocks of fixed size, so a function's declared layout is checked before the
// call. The objects here are of unrelated classes that merely declare functions of the right
// names, which is enough for the wrappers to find them and reach these checks.
TEST_F(EngineCalls, FixedBlocksAndLoggedChecksRefuseWhatDoesNotFit) {
  // A play rate function that takes more than the 4-byte block would read past it.
  UClass* wide = ClassBuilder(u"/Script/Kvo", u"WideRate")
                     .function(u"SetPlayRate", FunctionSpec().param<FFloatProperty>(u"InPlayRate").param<FIntProperty>(u"More"),
                               nullptr)
                     .function(u"SetRootMotionMode", FunctionSpec().at(64).param<FByteProperty>(u"Value"), nullptr);
  // SetPlayRate here takes a float and an int, 8 bytes in all. SetRootMotionMode has one byte at
  // offset 64, so its parameters take 65 bytes.
  UObject* o = host_->make(wide, u"Wide");
  EXPECT_FALSE(call_set_play_rate(o, 1.0f));
  EXPECT_FALSE(call_set_root_motion_mode(o, 1, u"remote 7"));
  // These functions are small enough, so the refusal comes from the parameter lookup. One has a
  // byte under another name; the other has bEnabled as a byte property instead of a bool, which
  // counts as missing too.
  UClass* no_value = ClassBuilder(u"/Script/Kvo", u"NoValue")
                         .function(u"SetRootMotionMode", FunctionSpec().param<FByteProperty>(u"Other"), nullptr)
                         .function(u"SetComponentTickEnabled", FunctionSpec().param<FByteProperty>(u"bEnabled"), nullptr);
  UObject* n = host_->make(no_value, u"NoValue");
  EXPECT_FALSE(call_set_root_motion_mode(n, 1, u"remote 9"));
  EXPECT_FALSE(call_set_component_tick_enabled(n, true, u"mesh"));
  // Three lines for four refusals: the play rate wrapper refuses without logging. The caller's
  // last argument ends the line, which lets a reader tell which object was meant.
  const std::vector<std::u16string> expected = {u"SetRootMotionMode invalid parameter size: remote 7",
                                                u"SetRootMotionMode Value missing: remote 9",
                                                u"SetComponentTickEnabled bEnabled missing: mesh"};
  EXPECT_EQ(log_lines(), expected);
}

// These wrappers report success by what the component holds after the call, not by the call having
// returned. Replacing the native body with one that does nothing separates the two.
TEST_F(EngineCalls, ReadBacksProveTheChange) {
  EXPECT_TRUE(set_anim_class(mesh_, host_->single_node_instance));
  UObject* asset = host_->make_asset(host_->skeletal_mesh, u"/Game/Char/SK_Body.SK_Body");
  EXPECT_TRUE(call_set_skeletal_mesh_asset(mesh_, asset));
  // A host that takes the call but keeps its mesh: the read-back fails.
  ClassBuilder(host_->skeletal_mesh_component);
  // From here the function returns normally but stores nothing, so the component still holds
  // SK_Body when SK_Other is asked for.
  Testing::set_native(mesh_->GetFunctionByNameInChain(u"SetSkeletalMeshAsset"), [](Testing::Call&) {});
  UObject* other = host_->make_asset(host_->skeletal_mesh, u"/Game/Char/SK_Other.SK_Other");
  EXPECT_FALSE(call_set_skeletal_mesh_asset(mesh_, other));
  // Without a skinned asset, the older property is read.
  *mesh_->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = nullptr;
  *mesh_->GetValuePtrByPropertyNameInChain<UObject*>(u"SkeletalMesh") = other;
  // True although the call still does nothing: SkinnedAsset is null, so the read-back falls to
  // SkeletalMesh, where the wanted mesh was just placed.
  EXPECT_TRUE(call_set_skeletal_mesh_asset(mesh_, other));
  Testing::set_native(mesh_->GetFunctionByNameInChain(u"SetAnimClass"), [](Testing::Call&) {});
  // The component still has the single node class from the first call of this test, so asking for
  // another class fails the comparison.
  EXPECT_FALSE(set_anim_class(mesh_, host_->anim_instance));
}

// Follows the diagnostics record through success, a read-back that differs and a dead component.
// The record describes the latest attempt, while its attempt counter keeps adding up.
TEST_F(EngineCalls, RelativeRotationIsAppliedReadBackAndRecorded) {
  struct Case {
    FRotator rotation;
    bool applied;
    const char* status;
  };
  // The counter is compared as a difference, so the test does not depend on where it stood at the
  // start.
  const std::uint64_t attempts_before = rotation_apply_diagnostics().attempts;
  const Case cases[] = {
      {FRotator(10, 180, 0), true, "applied"},  // read back as -180
      {FRotator(-45, 90, 30), true, "applied"},
  };
  // Yaw 180 comes back as -180. The two are the same direction, so the comparison has to treat
  // angles as equal across a full turn; a plain subtraction would give 360 and fail.
  for (const Case& c : cases) {
    EXPECT_EQ(call_set_relative_rotation(mesh_, c.rotation), c.applied);
    EXPECT_STREQ(rotation_apply_diagnostics().status, c.status);
  }
  // The values left in the record are those of the second case, whose yaw was 90.
  EXPECT_EQ(rotation_apply_diagnostics().readback_yaw, 90.0);
  EXPECT_EQ(rotation_apply_diagnostics().attempts, attempts_before + 2);
  // Three doubles of 8 bytes, the rotator layout of the 5.4 engine that the base fixture selects.
  EXPECT_EQ(rotation_apply_diagnostics().property_size, 24u);
  EXPECT_TRUE(rotation_apply_diagnostics().process_event_called);

  // A component that snaps its rotation to whole degrees.
  Testing::set_native(mesh_->GetFunctionByNameInChain(u"K2_SetRelativeRotation"), [](Testing::Call& call) {
    FRotator r;
    // NewRotation stands first in the parameter block, so its 24 bytes can be copied from the
    // start.
    std::memcpy(r.Bytes(), call.params(), 24);
    FRotator snapped(std::round(r.GetPitch()), std::round(r.GetYaw()), std::round(r.GetRoll()));
    std::memcpy(call.context()->GetValuePtrByPropertyNameInChain(u"RelativeRotation"), snapped.Bytes(), 24);
  });
  // 10.3 is stored as 10, and a difference of 0.3 is too large. Below, 10.02 is also stored as 10,
  // and a difference of 0.02 is accepted, so the tolerance lies between the two.
  EXPECT_FALSE(call_set_relative_rotation(mesh_, FRotator(0, 10.3, 0)));
  EXPECT_STREQ(rotation_apply_diagnostics().status, "readback_mismatch");
  EXPECT_TRUE(call_set_relative_rotation(mesh_, FRotator(0, 10.02, 0)));
  // The flag alone makes the component count as dead; its memory is still valid, and clearing the
  // flag afterwards revives it.
  mesh_->SetFlags(RF_BeginDestroyed);
  EXPECT_FALSE(call_set_relative_rotation(mesh_, FRotator()));
  EXPECT_STREQ(rotation_apply_diagnostics().status, "component_invalid");
  // Two table cases, two snapped rotations and the dead component make five, so an attempt is
  // counted even when it is refused for liveness.
  EXPECT_EQ(rotation_apply_diagnostics().attempts, attempts_before + 5);
  mesh_->ClearFlags(RF_BeginDestroyed);
}

// Covers attachment, capsule sizes, adding and destroying components, and transforms. Refused
// input is paired with a call count wherever the return value alone would not show that the engine
// was left alone.
TEST_F(EngineCalls, ComponentCallsWriteRulesNamesAndTransforms) {
  UObject* parent = host_->add_component(actor_, host_->scene_component, u"Root");
  EXPECT_TRUE(call_attach_to_component(mesh_, parent, u"", true));
  // An empty socket name is valid and becomes the None name, which attaches to the parent itself.
  // A null pointer, tried below, is refused before the call.
  EXPECT_TRUE(host_->arg<FName>(u"K2_AttachToComponent", u"SocketName").IsNone());
  // The last argument chooses the location rule, 0 for true and 2 for false. With true, the
  // rotation rule is 2 all the same, so the two rules must not be written as one value.
  EXPECT_EQ(host_->arg<uint8>(u"K2_AttachToComponent", u"LocationRule"), 0);
  EXPECT_EQ(host_->arg<uint8>(u"K2_AttachToComponent", u"RotationRule"), 2);
  EXPECT_TRUE(call_attach_to_component(mesh_, parent, u"hand_r", false));
  EXPECT_EQ(host_->arg<FName>(u"K2_AttachToComponent", u"SocketName").ToString(), u"hand_r");
  EXPECT_EQ(host_->arg<uint8>(u"K2_AttachToComponent", u"LocationRule"), 2);
  const int attaches = host_->count(u"K2_AttachToComponent");
  EXPECT_FALSE(call_attach_to_component(mesh_, parent, nullptr, true));
  EXPECT_EQ(host_->count(u"K2_AttachToComponent"), attaches);

  UObject* capsule = host_->add_component(actor_, host_->capsule_component, u"Capsule");
  // The radius may equal the half height, as 40 and 40 show, but must be above zero and no larger.
  // Both refusals that follow leave the count at 1.
  EXPECT_TRUE(call_set_capsule_size(capsule, 40, 40));
  EXPECT_FALSE(call_set_capsule_size(capsule, 0, 40));
  EXPECT_FALSE(call_set_capsule_size(capsule, 41, 40));
  EXPECT_EQ(host_->count(u"SetCapsuleSize"), 1);

  UObject* added = call_add_component_by_class(actor_, host_->static_mesh_component, true, true);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->IsA(host_->static_mesh_component));
  // Reads the transform from the recorded parameter bytes at the offset that reflection gives. A
  // scale of 1 shows that a real identity was written; a block left zeroed would give a scale of 0
  // and an invisible component.
  FTransform identity = FTransform::ReadEngineBytes(host_->last(u"AddComponentByClass")->bytes.data() +
                                                    actor_->GetFunctionByNameInChain(u"AddComponentByClass")
                                                        ->GetPropertyByName(u"RelativeTransform")
                                                        ->GetOffset_Internal());
  EXPECT_EQ(identity.Scale3D[0], 1.0);
  EXPECT_TRUE(call_finish_add_component(actor_, added, true));

  // A host whose function names the class parameter "ComponentClass".
  UClass* other = ClassBuilder(u"/Script/Kvo", u"OtherActor", Testing::engine_class(u"Actor"))
                      .function(u"AddComponentByClass",
                                FunctionSpec()
                                    .class_param(u"ComponentClass", Testing::engine_class(u"ActorComponent"))
                                    .bool_param(u"bManualAttachment")
                                    .struct_param(u"RelativeTransform", Testing::engine_struct(u"Transform"))
                                    .bool_param(u"bDeferredFinish")
                                    .ret_object(nullptr),
                                [](Testing::Call& c) {
                                  // The class is fetched under the name ComponentClass, so the
                                  // wrapper must have found this parameter by that name and filled
                                  // it for the right component to be made.
                                  c.ret(static_cast<UObject*>(StandIn::AddComponent(
                                      static_cast<AActor*>(c.context()), c.get<UClass*>(u"ComponentClass"))));
                                });
  AActor* other_actor = host_->world->SpawnActor(other);
  EXPECT_NE(call_add_component_by_class(other_actor, host_->scene_component, false, false), nullptr);

  EXPECT_TRUE(call_set_world_location(mesh_, FVector(1, 2, 3)));
  // The mesh has no attach parent at this point that would shift it...
  EXPECT_EQ(read_vector_property(mesh_, u"RelativeLocation")->GetZ(), 3.0);
  EXPECT_EQ(call_get_socket_location(mesh_, u"head")->GetY(), 2.0);
  // The empty socket name gives no location at all, rather than the component's own.
  EXPECT_FALSE(call_get_socket_location(mesh_, u"").has_value());
  // The owning actor asks, as the engine requires of a component an actor owns.
  EXPECT_TRUE(call_destroy_component(added));
  EXPECT_EQ(host_->arg<UObject*>(u"K2_DestroyComponent", u"Object"), actor_);
  // The pointer itself is still set, so liveness has to be asked through is_live_object and not
  // through a null test.
  EXPECT_FALSE(is_live_object(added));
  EXPECT_TRUE(deactivate_component(mesh_));
}

// Uses raw bytes of the body to show which bits the helper touches, then undoes a mesh's paused
// and hidden state with the second helper.
TEST_F(EngineCalls, VisualOnlyComponentsKeepTheirOtherFlags) {
  uint8* body = static_cast<uint8*>(mesh_->GetValuePtrByPropertyNameInChain(u"BodyInstance"));
  // The engine's body: collision byte at 0, object type at 1, physics flag bit 0x01 of byte 2.
  body[0] = 1;
  body[1] = 7;
  // All bits are set beforehand, so a write of the whole byte instead of the one flag would show.
  body[2] = 0xFF;
  make_component_visual_only(mesh_, u"weapon");
  EXPECT_EQ(body[0], 0);
  EXPECT_EQ(body[1], 7);
  EXPECT_EQ(body[2], 0xFE);  // the physics flag cleared, the other bits kept
  EXPECT_EQ(host_->arg<uint8>(u"SetCollisionEnabled", u"NewType"), 0);
  EXPECT_FALSE(host_->bool_arg(u"SetComponentTickEnabled", u"bEnabled"));
  // Bool properties are read as an optional byte: 0 or 1 when the property exists, empty when it
  // does not.
  EXPECT_EQ(read_bool_property(mesh_, u"bRenderInDepthPass"), std::optional<uint8>(1));

  *mesh_->GetValuePtrByPropertyNameInChain<float>(u"GlobalAnimRateScale") = 0.0f;
  write_bool_property(mesh_, u"bPauseAnims", true);
  // Starts from a rate of 0 and paused animation; the helper has to undo both, or the mesh would
  // be visible but frozen.
  EXPECT_TRUE(force_attached_mesh_visible(actor_, mesh_));
  EXPECT_EQ(read_real_property(mesh_, u"GlobalAnimRateScale"), std::optional<double>(1.0));
  EXPECT_EQ(read_bool_property(mesh_, u"bPauseAnims"), std::optional<uint8>(0));
  EXPECT_EQ(read_real_property(mesh_, u"BoundsScale"), std::optional<double>(2.0));
  EXPECT_EQ(host_->count(u"MarkRenderStateDirty"), 1);
}

TEST_F(EngineCalls, MaterialEffectAndAudioParameters) {
  UObject* material = host_->make(host_->material, u"MID");
  // The caller passes the function's name, and its parameter types are checked against the value.
  // Further down, SetVectorParameterValue is refused for a scalar.
  EXPECT_TRUE(call_set_material_scalar_parameter(material, u"SetScalarParameterValue", u"Glow", 0.75f));
  EXPECT_EQ(call_get_material_scalar_parameter(material, u"K2_GetScalarParameterValue", u"Glow"),
            std::optional<float>(0.75f));
  std::array<uint8, 16> colour{};
  colour[0] = 0x80;
  EXPECT_TRUE(call_set_material_vector_parameter(material, u"SetVectorParameterValue", u"Tint", colour));
  EXPECT_TRUE(call_get_material_texture_parameter(material, u"K2_GetTextureParameterValue", u"Tex").has_value());
  EXPECT_FALSE(call_set_material_scalar_parameter(material, u"SetVectorParameterValue", u"Tint", 1.0f));

  UObject* mesh = host_->make(host_->static_mesh, u"SM");
  UObject* prim = host_->add_component(actor_, host_->static_mesh_component, u"Prop");
  EXPECT_TRUE(call_set_static_mesh(prim, mesh));
  // A null material is accepted for a slot, while a negative slot index is refused.
  EXPECT_TRUE(call_set_material(prim, 0, nullptr));
  EXPECT_FALSE(call_set_material(prim, -1, material));
  EXPECT_TRUE(call_set_material(prim, 2, material));
  EXPECT_EQ(host_->arg<int32>(u"SetMaterial", u"ElementIndex"), 2);
  EXPECT_EQ(host_->arg<UObject*>(u"SetMaterial", u"Material"), material);
  EXPECT_FALSE(call_set_material(mesh, 0, material));  // a mesh asset has no SetMaterial

  UObject* system = host_->make(host_->niagara_system, u"NS_Fire");
  UObject* spawned = spawn_niagara_at_location(host_->world, system, FVector(1, 2, 3), FRotator(), FVector(1, 1, 1),
                                               true, true);
  ASSERT_NE(spawned, nullptr);
  EXPECT_TRUE(host_->bool_arg(u"SpawnSystemAtLocation", u"bAutoDestroy"));
  // Both flags passed are true, yet this one arrives false: a pre-cull check could keep the system
  // from being spawned.
  EXPECT_FALSE(host_->bool_arg(u"SpawnSystemAtLocation", u"bPreCullCheck"));
  EXPECT_TRUE(call_set_variable_float(spawned, u"User.Intensity", 2.0f));
  EXPECT_FALSE(call_set_variable_float(spawned, u"User.Intensity", std::numeric_limits<float>::infinity()));
  EXPECT_TRUE(call_set_actor_parameter(spawned, u"User.Target", actor_));

  UObject* event = host_->make(host_->fmod_event, u"Ev_Step");
  EXPECT_TRUE(play_fmod_event_attached(event, mesh_));
  EXPECT_TRUE(host_->bool_arg(u"PlayEventAttached", u"bAutoPlay"));
  EXPECT_EQ(host_->arg<UObject*>(u"PlayEventAttached", u"AttachToComponent"), mesh_);

  UObject* audio = host_->add_component(actor_, host_->audio_component, u"Voice");
  EXPECT_TRUE(call_set_audio_parameter(audio, u"Volume", 0.5f));
  EXPECT_EQ(host_->arg<FName>(u"SetParameter", u"Name").ToString(), u"Volume");

  UObject* widget = host_->make(host_->widget, u"W_Chapter");
  EXPECT_TRUE(set_widget_render_opacity(widget, 0.25f));
  EXPECT_TRUE(call_on_remove(widget));
}

TEST_F(EngineCalls, AttributesAndTheCustomizableSystemInstance) {
  UObject* attributes = host_->make(host_->attribute_set, u"Attributes");
  EXPECT_TRUE(try_set_attribute_base_value(attributes, u"Health", 80.0f));
  float health = 0;
  EXPECT_TRUE(read_float_property(attributes, u"Health", health));
  EXPECT_EQ(health, 80.0f);
  // Health took the same value, so it is the name that is refused here.
  EXPECT_FALSE(try_set_attribute_base_value(attributes, u"Stamina", 80.0f));
  EXPECT_FALSE(try_set_attribute_base_value(attributes, u"Health", std::numeric_limits<float>::quiet_NaN()));

  UObject* first = get_customizable_object_system();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get_customizable_object_system(), first);
  // Two requests make one engine call, because the instance is cached. The fixture's reset drops
  // that cache between tests.
  EXPECT_EQ(host_->count(u"GetInstance"), 1);
}

TEST_F(EngineCalls, ActorCallsTestLivenessFirst) {
  bool moved = true;
  EXPECT_TRUE(set_actor_location(actor_, FVector(5, 0, 0), false, nullptr, true, moved));
  EXPECT_EQ(actor_->K2_GetActorLocation().GetX(), 5.0);
  EXPECT_TRUE(hide_and_destroy_actor(actor_));
  // From here actor_ points at a collected object, so liveness must be settled before the actor is
  // used. The flags start true to show that a refusal writes false.
  StandIn::CollectGarbage();
  moved = true;
  EXPECT_FALSE(set_actor_location(actor_, FVector(), false, nullptr, true, moved));
  EXPECT_FALSE(moved);
  bool applied = true;
  EXPECT_FALSE(set_actor_rotation(actor_, FRotator(), false, applied));
  EXPECT_FALSE(applied);
  EXPECT_FALSE(hide_and_destroy_actor(actor_));
}

// The functions exist on these classes and the other arguments are live, which leaves the target's
// flag as the reason for refusal.
TEST_F(EngineCalls, DeadTargetsAreRefusedBeforeAnyLookup) {
  auto dead = [&](UClass* cls, const char16_t* name) {
    UObject* o = host_->make(cls, name);
    o->SetFlags(RF_BeginDestroyed);
    return o;
  };
  UObject* anim = dead(host_->anim_instance, u"DeadAnim");
  UObject* single = dead(host_->single_node_instance, u"DeadSingle");
  UObject* mesh = dead(host_->skeletal_mesh_component, u"DeadMesh");
  UObject* capsule = dead(host_->capsule_component, u"DeadCapsule");
  UObject* material = dead(host_->material, u"DeadMaterial");
  UObject* niagara = dead(host_->niagara_component, u"DeadNiagara");
  UObject* audio = dead(host_->audio_component, u"DeadAudio");
  UObject* widget = dead(host_->widget, u"DeadWidget");
  UObject* attributes = dead(host_->attribute_set, u"DeadAttributes");
  float duration = 7.0f;
  const std::array<std::uint8_t, 16> colour{};
  struct Case {
    const char* what;
    std::function<bool()> refused;
  };
  const Case cases[] = {
      {"Montage_IsPlaying", [&] { return !call_montage_is_playing(anim, montage_).has_value(); }},
      {"Montage_Play", [&] { return !call_montage_play(anim, montage_, 1, 0, false, duration) && duration == 0; }},
      {"Montage_Stop", [&] { return !call_montage_stop(anim, montage_, 0.2f); }},
      {"Montage_JumpToSection", [&] { return !call_montage_jump_to_section(anim, montage_, u"Loop"); }},
      {"SetPositionWithPreviousTime", [&] { return !call_set_position_with_previous_time(single, 0.5f, 0.2f); }},
      {"SetRootMotionMode", [&] { return !call_set_root_motion_mode(anim, 1, u"dead"); }},
      {"Play", [&] { return !call_play_looping(mesh, true); }},
      {"SetAnimClass", [&] { return !set_anim_class(mesh, host_->anim_instance); }},
      {"SetComponentTickEnabled", [&] { return !call_set_component_tick_enabled(mesh, true, u"dead"); }},
      {"SetCapsuleSize", [&] { return !call_set_capsule_size(capsule, 10, 20); }},
      {"SetScalarParameterValue",
       [&] { return !call_set_material_scalar_parameter(material, u"SetScalarParameterValue", u"Glow", 1); }},
      {"SetVariableLinearColor", [&] { return !call_set_variable_linear_color(niagara, u"Tint", colour); }},
      {"SetActorParameter", [&] { return !call_set_actor_parameter(niagara, u"User.Target", actor_); }},
      {"SetAnimation", [&] { return !call_set_animation(mesh, montage_); }},
      {"K2_DestroyComponent", [&] { return !call_destroy_component(mesh); }},
      {"SetParameter", [&] { return !call_set_audio_parameter(audio, u"Volume", 1); }},
      {"SetRenderOpacity", [&] { return !set_widget_render_opacity(widget, 0.5f); }},
      {"TrySetAttributeBaseValue", [&] { return !try_set_attribute_base_value(attributes, u"Health", 5); }},
      {"force visible", [&] { return !force_attached_mesh_visible(actor_, mesh); }},
  };
  // Cleared once the objects exist, so a record found afterwards can come only from the cases.
  host_->calls->clear();
  for (const Case& c : cases) EXPECT_TRUE(c.refused()) << c.what;
  EXPECT_TRUE(host_->calls->empty());
  EXPECT_TRUE(log_lines().empty());
}

// The last parameter byte sits at offset 64, 128 or 4096, making blocks of 65, 129 and 4097 bytes.
// Only the tick wrapper logs its refusal.
TEST_F(EngineCalls, OwnSizeChecksRefuseOneByteOverTheBound) {
  UClass* oversized =
      ClassBuilder(u"/Script/Kvo", u"Oversized")
          .function(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled").at(64).param<FByteProperty>(u"Pad"),
                    nullptr)
          .function(u"SetRenderOpacity", FunctionSpec().param<FFloatProperty>(u"InOpacity").at(128).param<FByteProperty>(u"Pad"),
                    nullptr)
          .function(u"OnRemove", FunctionSpec().at(4096).param<FByteProperty>(u"Pad"), nullptr);
  UObject* o = host_->make(oversized, u"Oversized");
  Testing::CallRecorder recorder;
  recorder.watch_all(oversized);
  EXPECT_FALSE(call_set_component_tick_enabled(o, true, u"big"));
  EXPECT_FALSE(set_widget_render_opacity(o, 0.5f));
  EXPECT_FALSE(call_on_remove(o));
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(log_lines(), std::vector<std::u16string>{u"SetComponentTickEnabled invalid parameter size: big"});
}

// Spoils the reflected layout one way at a time. An offset of the block size less 8 leaves 8 bytes
// for a 24-byte value, and a block of 1025 bytes is refused although the value fits in it.
TEST_F(EngineCalls, RotationParametersThatDoNotFitAreRecordedAndNotCalled) {
  UFunction* f = mesh_->GetFunctionByNameInChain(u"K2_SetRelativeRotation");
  FProperty* p = f->GetPropertyByName(u"NewRotation");
  const int32 offset = p->Offset_Internal;
  const int32 element = p->ElementSize;
  const auto parms = f->ParmsSize;
  struct Case {
    const char* status;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"property_size_mismatch", [&] { p->ElementSize = 12; }},
      {"property_offset_invalid", [&] { p->Offset_Internal = -8; }},
      {"parameter_buffer_invalid", [&] { p->Offset_Internal = static_cast<int32>(parms) - 8; }},
      {"parameter_buffer_invalid", [&] { f->ParmsSize = 1025; }},
  };
  const int calls = host_->count(u"K2_SetRelativeRotation");
  for (const Case& c : cases) {
    c.spoil();
    EXPECT_FALSE(call_set_relative_rotation(mesh_, FRotator(0, 30, 0))) << c.status;
    EXPECT_STREQ(rotation_apply_diagnostics().status, c.status);
    EXPECT_FALSE(rotation_apply_diagnostics().process_event_called);
    // The layout belongs to the class, so it is restored before the next case; the successful call
    // at the end confirms it.
    p->Offset_Internal = offset;
    p->ElementSize = element;
    f->ParmsSize = parms;
  }
  EXPECT_EQ(host_->count(u"K2_SetRelativeRotation"), calls);
  EXPECT_TRUE(call_set_relative_rotation(mesh_, FRotator(0, 30, 0)));
}

}  // namespace
}  // namespace Brask
