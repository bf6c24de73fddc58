#include "testing/host/proxy/proxy_host.h"

#include <stdexcept>

namespace Brask::Testing {
namespace {

UScriptStruct* tick_function_struct() {
  static constexpr const char16_t* kPath = u"/Script/Engine.ActorComponentTickFunction";
  if (auto* s = UObjectGlobals::FindObject<UScriptStruct>(nullptr, nullptr, kPath)) return s;
  UScriptStruct* s = StandIn::DeclareStruct(u"/Script/Engine", u"ActorComponentTickFunction", 8, 8);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bTickEvenWhenPaused", 0, 0x01), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bCanEverTick", 0, 0x02), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bStartWithTickEnabled", 0, 0x04), 0);
  StandIn::AddProperty(s, StandIn::MakeBoolProperty(u"bTickEnabled", 0, 0x08), 0);
  return s;
}

// What every component of the proxy carries: activation, its tick and the
// call that switches the tick.
void add_component_basics(ClassBuilder& b) {
  b.struct_prop(u"PrimaryComponentTick", tick_function_struct())
      .bool_bit(u"bAutoActivate", -1, 0x01)
      .bool_bit(u"bIsActive", -1, 0x01)
      .function(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled"), [](Call& c) {
        auto* tick = CastField<FStructProperty>(c.context()->GetPropertyByNameInChain(u"PrimaryComponentTick"));
        auto* enabled = CastField<FBoolProperty>(tick->Struct->GetPropertyByNameInChain(u"bTickEnabled"));
        enabled->SetPropertyValueInContainer(tick->ContainerPtrToValuePtr<void>(c.context()), c.get_bool(u"bEnabled"));
      });
}

void add_render_flags(ClassBuilder& b) {
  for (const char16_t* name : {u"bOwnerNoSee", u"bOnlyOwnerSee", u"bRenderInMainPass", u"bRenderInDepthPass",
                               u"bGenerateOverlapEvents"}) {
    b.bool_bit(name, -1, 0x01);
  }
  b.prop<FByteProperty>(u"CollisionEnabled");
}

}  // namespace

UObject* ProxyHost::add(CannedGame& game, const ProxyHostOptions& options) {
  UClass* skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh", UObject::StaticClass());
  ClassBuilder character(game.character_class);
  character.prop<FByteProperty>(u"AutoPossessPlayer")
      .prop<FByteProperty>(u"AutoPossessAI")
      .bool_bit(u"bUseControllerRotationYaw", -1, 0x01)
      .bool_bit(u"bUseControllerRotationPitch", -1, 0x01)
      .bool_bit(u"bUseControllerRotationRoll", -1, 0x01);

  ClassBuilder movement(game.character_movement_class);
  add_component_basics(movement);
  movement.bool_bit(u"bOrientRotationToMovement", -1, 0x01).bool_bit(u"bUseControllerDesiredRotation", -1, 0x01);

  ClassBuilder mesh(game.skeletal_mesh_component_class);
  add_component_basics(mesh);
  add_render_flags(mesh);
  for (const char16_t* name : {u"bPauseAnims", u"bNoSkeletonUpdate", u"bEnableUpdateRateOptimizations",
                               u"bComponentUseFixedSkelBounds"}) {
    mesh.bool_bit(name, -1, 0x01);
  }
  mesh.prop<FFloatProperty>(u"GlobalAnimRateScale").prop<FByteProperty>(u"VisibilityBasedAnimTickOption");
  if (options.mesh_asset_properties) {
    mesh.object(u"SkinnedAsset", skeletal_mesh).object(u"SkeletalMesh", skeletal_mesh);
    mesh.function(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", skeletal_mesh), [](Call& c) {
      *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset") = c.get<UObject*>(u"NewMesh");
    });
  } else {
    // The game's function exists but has nothing to assign to.
    mesh.function(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", skeletal_mesh),
                  [](Call&) { throw std::runtime_error("no skinned asset"); });
  }

  UClass* capsule_class = engine_class(u"CapsuleComponent");
  ClassBuilder capsule(capsule_class);
  add_component_basics(capsule);
  add_render_flags(capsule);
  capsule.prop<FByteProperty>(u"CanCharacterStepUpOn");

  UClass* scene = engine_class(u"SceneComponent");
  ClassBuilder camera(u"/Script/Engine", u"CameraComponent", scene);
  add_component_basics(camera);
  camera.bool_bit(u"bUsePawnControlRotation", -1, 0x01);
  ClassBuilder boom(u"/Script/Engine", u"SpringArmComponent", scene);
  add_component_basics(boom);
  boom.bool_bit(u"bUsePawnControlRotation", -1, 0x01);
  character.default_subobject(u"CameraBoom", boom, u"CameraBoom")
      .default_subobject(u"FollowCamera", camera, u"FollowCamera");

  if (!options.mesh_asset) return nullptr;
  UPackage* pkg = StandIn::GetPackage(u"/Game/Assets/Characters/Humans/TierA/NH/Prebaked_NH");
  UObject* asset = StandIn::NewObject(skeletal_mesh, pkg, u"Prebaked_NH", RF_Public);
  asset->GetObjectItem()->SetRootSet();  // the game keeps its body mesh loaded
  return asset;
}

UObject* ProxyHost::skinned_asset(UObject* mesh_component) {
  auto* slot = mesh_component->GetValuePtrByPropertyNameInChain<UObject*>(u"SkinnedAsset");
  return slot != nullptr ? *slot : nullptr;
}

bool ProxyHost::tick_enabled_by_call(UObject* component) {
  auto* tick = CastField<FStructProperty>(component->GetPropertyByNameInChain(u"PrimaryComponentTick"));
  if (tick == nullptr) return false;
  auto* enabled = CastField<FBoolProperty>(tick->Struct->GetPropertyByNameInChain(u"bTickEnabled"));
  return enabled->GetPropertyValueInContainer(tick->ContainerPtrToValuePtr<void>(component));
}

}  // namespace Brask::Testing
