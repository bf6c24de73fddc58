#include "testing/host/engine/engine_host.h"

#include <cmath>
#include <cstring>
#include <map>

namespace Brask::Testing {

namespace {

using Records = std::shared_ptr<std::vector<EngineHost::BlockRecord>>;

// Host function whose every call is recorded with its block after the body.
struct Recorded {
  Records records;
  ClassBuilder& on;
  Recorded& fn(const char16_t* name, FunctionSpec&& spec, NativeBody body = nullptr) {
    return fn(name, spec, std::move(body));
  }
  Recorded& fn(const char16_t* name, FunctionSpec& spec, NativeBody body = nullptr) {
    Records r = records;
    std::u16string fname = name;
    on.function(name, spec, [r, fname, body](Call& c) {
      if (body) body(c);
      std::vector<uint8> bytes;
      if (c.params() != nullptr) bytes.assign(c.params(), c.params() + c.function()->GetParmsSize());
      r->push_back({c.context(), fname, std::move(bytes)});
    });
    return *this;
  }
};

template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}

void set_flag(UObject* o, const char16_t* name, bool v) {
  CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
}

// The engine keeps rotations with each axis in -180..180, 180 itself as -180.
double wrap_degrees(double d) {
  double r = std::fmod(d + 180.0, 360.0);
  if (r < 0) r += 360.0;
  return r - 180.0;
}

void copy_vector(Call& c, const char16_t* param, UObject* target, const char16_t* property) {
  std::memcpy(target->GetValuePtrByPropertyNameInChain(property),
              c.params() + c.function()->GetPropertyByNameInChain(param)->GetOffset_Internal(), Version::VectorSize());
}

UObject* root(UObject* o) {
  o->GetObjectItem()->SetRootSet();
  return o;
}

}  // namespace

EngineHost::EngineHost() {
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  UScriptStruct* transform = engine_struct(u"Transform");
  UScriptStruct* colour = engine_struct(u"LinearColor");
  UClass* object = UObject::StaticClass();
  UClass* actor = engine_class(u"Actor");

  // Bit-field flags of a component share bytes, as in the engine.
  ClassBuilder scene(engine_class(u"SceneComponent"));
  scene.struct_prop(u"RelativeLocation", vector)
      .struct_prop(u"RelativeRotation", rotator)
      .bool_bit(u"bHiddenInGame", -1, 0x01);
  const int32 flags_byte = scene.get()->GetPropertyByNameInChain(u"bHiddenInGame")->GetOffset_Internal();
  scene.bool_bit(u"bVisible", flags_byte, 0x02)
      .bool_bit(u"bUseAttachParentBound", flags_byte, 0x04)
      .bool_bit(u"bTickEnabled", flags_byte, 0x08)
      .prop<FFloatProperty>(u"BoundsScale")
      .object(u"AttachParent", engine_class(u"SceneComponent"));
  Recorded{calls, scene}
      .fn(u"K2_SetRelativeRotation",
          FunctionSpec().struct_param(u"NewRotation", rotator).bool_param(u"bSweep").bool_param(u"bTeleport"),
          [](Call& c) {
            FRotator r;
            std::memcpy(r.Bytes(), c.params() + c.function()->GetPropertyByName(u"NewRotation")->GetOffset_Internal(),
                        Version::VectorSize());
            FRotator stored(wrap_degrees(r.GetPitch()), wrap_degrees(r.GetYaw()), wrap_degrees(r.GetRoll()));
            std::memcpy(c.context()->GetValuePtrByPropertyNameInChain(u"RelativeRotation"), stored.Bytes(),
                        Version::VectorSize());
          })
      .fn(u"K2_SetWorldLocation",
          FunctionSpec().struct_param(u"NewLocation", vector).bool_param(u"bSweep").bool_param(u"bTeleport"),
          [](Call& c) { copy_vector(c, u"NewLocation", c.context(), u"RelativeLocation"); })
      .fn(u"K2_SetWorldRotation",
          FunctionSpec().struct_param(u"NewRotation", rotator).bool_param(u"bSweep").bool_param(u"bTeleport"),
          [](Call& c) { copy_vector(c, u"NewRotation", c.context(), u"RelativeRotation"); })
      .fn(u"GetSocketLocation", FunctionSpec().param<FNameProperty>(u"InSocketName").ret_struct(vector),
          [](Call& c) {
            std::memcpy(c.params() + c.function()->GetPropertyByName(u"ReturnValue")->GetOffset_Internal(),
                        c.context()->GetValuePtrByPropertyNameInChain(u"RelativeLocation"), Version::VectorSize());
          })
      .fn(u"K2_AttachToComponent",
          FunctionSpec()
              .object_param(u"Parent", engine_class(u"SceneComponent"))
              .param<FNameProperty>(u"SocketName")
              .param<FByteProperty>(u"LocationRule")
              .param<FByteProperty>(u"RotationRule")
              .param<FByteProperty>(u"ScaleRule")
              .bool_param(u"bWeldSimulatedBodies")
              .ret_bool(),
          [](Call& c) {
            field<UObject*>(c.context(), u"AttachParent") = c.get<UObject*>(u"Parent");
            c.set_bool(u"ReturnValue", true);
          })
      .fn(u"K2_DestroyComponent", FunctionSpec().object_param(u"Object", object))
      .fn(u"SetHiddenInGame", FunctionSpec().bool_param(u"NewHidden").bool_param(u"bPropagateToChildren"),
          [](Call& c) { set_flag(c.context(), u"bHiddenInGame", c.get_bool(u"NewHidden")); })
      .fn(u"SetVisibility", FunctionSpec().bool_param(u"bNewVisibility").bool_param(u"bPropagateToChildren"),
          [](Call& c) { set_flag(c.context(), u"bVisible", c.get_bool(u"bNewVisibility")); })
      .fn(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled"),
          [](Call& c) { set_flag(c.context(), u"bTickEnabled", c.get_bool(u"bEnabled")); })
      .fn(u"UpdateBounds", FunctionSpec())
      .fn(u"MarkRenderTransformDirty", FunctionSpec())
      .fn(u"MarkRenderStateDirty", FunctionSpec())
      .fn(u"Deactivate", FunctionSpec());
  scene_component = scene;

  // BodyInstance: the collision byte, then a byte of bit-field flags.
  UScriptStruct* body = StandIn::DeclareStruct(u"/Script/Engine", u"BodyInstance", 8, 4);
  StandIn::AddProperty(body, StandIn::MakeProperty(FByteProperty::StaticClass(), u"CollisionEnabled"), 0);
  StandIn::AddProperty(body, StandIn::MakeBoolProperty(u"bSimulatePhysics", 0, 0x01), 1);
  StandIn::AddProperty(body, StandIn::MakeBoolProperty(u"bGenerateOverlapEvents", 0, 0x02), 1);
  ClassBuilder primitive(u"/Script/Engine", u"PrimitiveComponent", scene_component);
  primitive.struct_prop(u"BodyInstance", body).prop<FByteProperty>(u"CollisionEnabled").bool_bit(u"bGenerateOverlapEvents", -1, 0x01);
  const int32 render_byte = primitive.get()->GetPropertyByNameInChain(u"bGenerateOverlapEvents")->GetOffset_Internal();
  primitive.bool_bit(u"bOwnerNoSee", render_byte, 0x02)
      .bool_bit(u"bOnlyOwnerSee", render_byte, 0x04)
      .bool_bit(u"bRenderInMainPass", render_byte, 0x08)
      .bool_bit(u"bRenderInDepthPass", render_byte, 0x10)
      .array(u"OverrideMaterials", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", object));
  Recorded{calls, primitive}
      .fn(u"SetCollisionEnabled", FunctionSpec().param<FByteProperty>(u"NewType"),
          [](Call& c) { field<uint8>(c.context(), u"CollisionEnabled") = c.get<uint8>(u"NewType"); })
      .fn(u"SetGenerateOverlapEvents", FunctionSpec().bool_param(u"bInGenerateOverlapEvents"))
      .fn(u"SetMaterial", FunctionSpec().param<FIntProperty>(u"ElementIndex").object_param(u"Material", object));
  primitive_component = primitive;

  ClassBuilder anim(u"/Script/Engine", u"AnimInstance", object);
  anim.object(u"CurrentMontage", object).prop<FByteProperty>(u"RootMotionMode");
  Recorded{calls, anim}
      .fn(u"Montage_Play",
          FunctionSpec()
              .object_param(u"MontageToPlay", object)
              .param<FFloatProperty>(u"InPlayRate")
              .param<FByteProperty>(u"ReturnValueType")
              .param<FFloatProperty>(u"InTimeToStartMontageAt")
              .bool_param(u"bStopAllMontages")
              .ret<FFloatProperty>(),
          [](Call& c) {
            auto* m = c.get<UObject*>(u"MontageToPlay");
            field<UObject*>(c.context(), u"CurrentMontage") = m;
            c.ret(m != nullptr ? field<float>(m, u"SequenceLength") : 0.0f);
          })
      .fn(u"Montage_Stop", FunctionSpec().param<FFloatProperty>(u"InBlendOutTime").object_param(u"Montage", object),
          [](Call& c) { field<UObject*>(c.context(), u"CurrentMontage") = nullptr; })
      .fn(u"Montage_IsPlaying", FunctionSpec().object_param(u"Montage", object).ret_bool(),
          [](Call& c) {
            UObject* cur = field<UObject*>(c.context(), u"CurrentMontage");
            c.set_bool(u"ReturnValue", cur != nullptr && cur == c.get<UObject*>(u"Montage"));
          })
      .fn(u"Montage_JumpToSection",
          FunctionSpec().param<FNameProperty>(u"SectionNameToJump").object_param(u"Montage", object))
      .fn(u"SetRootMotionMode", FunctionSpec().param<FByteProperty>(u"Value"),
          [](Call& c) { field<uint8>(c.context(), u"RootMotionMode") = c.get<uint8>(u"Value"); });
  anim_instance = anim;

  ClassBuilder single(u"/Script/Engine", u"AnimSingleNodeInstance", anim_instance);
  single.prop<FFloatProperty>(u"PlayRate");
  Recorded{calls, single}
      .fn(u"SetBlendSpacePosition", FunctionSpec().struct_param(u"InBlendInput", vector))
      .fn(u"SetPlayRate", FunctionSpec().param<FFloatProperty>(u"InPlayRate"),
          [](Call& c) { field<float>(c.context(), u"PlayRate") = c.get<float>(u"InPlayRate"); })
      .fn(u"SetPositionWithPreviousTime", FunctionSpec()
                                              .param<FFloatProperty>(u"InPosition")
                                              .param<FFloatProperty>(u"InPreviousTime")
                                              .bool_param(u"bFireNotifies"));
  single_node_instance = single;

  anim_sequence = ClassBuilder(u"/Script/Engine", u"AnimSequence", object).prop<FFloatProperty>(u"SequenceLength");
  anim_montage = ClassBuilder(u"/Script/Engine", u"AnimMontage", object).prop<FFloatProperty>(u"SequenceLength");
  skeletal_mesh = ClassBuilder(u"/Script/Engine", u"SkeletalMesh", object);
  static_mesh = ClassBuilder(u"/Script/Engine", u"StaticMesh", object);

  ClassBuilder mesh(u"/Script/Engine", u"SkeletalMeshComponent", primitive_component);
  mesh.class_ref(u"AnimClass", anim_instance)
      .object(u"SkinnedAsset", object)
      .object(u"SkeletalMesh", object)
      .object(u"AnimScriptInstance", anim_instance)
      .object(u"LeaderPoseComponent", object)
      .object(u"AnimationAsset", object)
      .prop<FByteProperty>(u"AnimationMode")
      .prop<FFloatProperty>(u"GlobalAnimRateScale")
      .prop<FByteProperty>(u"VisibilityBasedAnimTickOption")
      .bool_bit(u"bNoSkeletonUpdate", -1, 0x01);
  const int32 anim_byte = mesh.get()->GetPropertyByNameInChain(u"bNoSkeletonUpdate")->GetOffset_Internal();
  mesh.bool_bit(u"bEnableUpdateRateOptimizations", anim_byte, 0x02).bool_bit(u"bPauseAnims", anim_byte, 0x04);
  Recorded{calls, mesh}
      .fn(u"SetAnimClass", FunctionSpec().class_param(u"NewClass", anim_instance),
          [](Call& c) { field<UObject*>(c.context(), u"AnimClass") = c.get<UObject*>(u"NewClass"); })
      .fn(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", object),
          [](Call& c) { field<UObject*>(c.context(), u"SkinnedAsset") = c.get<UObject*>(u"NewMesh"); })
      .fn(u"SetAnimationMode",
          FunctionSpec().param<FByteProperty>(u"InAnimationMode").bool_param(u"bForceInitAnimScriptInstance"),
          [](Call& c) { field<uint8>(c.context(), u"AnimationMode") = c.get<uint8>(u"InAnimationMode"); })
      .fn(u"SetAnimation", FunctionSpec().object_param(u"NewAnimToPlay", object),
          [](Call& c) { field<UObject*>(c.context(), u"AnimationAsset") = c.get<UObject*>(u"NewAnimToPlay"); })
      .fn(u"Play", FunctionSpec().bool_param(u"bLooping"))
      .fn(u"SetLeaderPoseComponent", FunctionSpec()
                                         .object_param(u"NewLeaderBoneComponent", object)
                                         .bool_param(u"bForceUpdate")
                                         .bool_param(u"bInFollowerShouldTickPose"),
          [](Call& c) {
            field<UObject*>(c.context(), u"LeaderPoseComponent") = c.get<UObject*>(u"NewLeaderBoneComponent");
          });
  skeletal_mesh_component = mesh;

  ClassBuilder static_mesh_builder(u"/Script/Engine", u"StaticMeshComponent", primitive_component);
  static_mesh_builder.object(u"StaticMesh", object);
  Recorded{calls, static_mesh_builder}.fn(u"SetStaticMesh", FunctionSpec().object_param(u"NewMesh", object).ret_bool(),
                                          [](Call& c) {
                                            field<UObject*>(c.context(), u"StaticMesh") = c.get<UObject*>(u"NewMesh");
                                            c.set_bool(u"ReturnValue", true);
                                          });
  static_mesh_component = static_mesh_builder;

  ClassBuilder capsule(u"/Script/Engine", u"CapsuleComponent", primitive_component);
  Recorded{calls, capsule}.fn(u"SetCapsuleSize", FunctionSpec()
                                                     .param<FFloatProperty>(u"InRadius")
                                                     .param<FFloatProperty>(u"InHalfHeight")
                                                     .bool_param(u"bUpdateOverlaps"));
  capsule_component = capsule;

  ClassBuilder audio(u"/Script/Engine", u"AudioComponent", scene_component);
  Recorded{calls, audio}
      .fn(u"SetParameter", FunctionSpec().param<FNameProperty>(u"Name").param<FFloatProperty>(u"Value"))
      .fn(u"Play", FunctionSpec())
      .fn(u"Stop", FunctionSpec());
  audio_component = audio;

  ClassBuilder niagara(u"/Script/Niagara", u"NiagaraComponent", primitive_component);
  Recorded{calls, niagara}
      .fn(u"SetVariableFloat", FunctionSpec().param<FNameProperty>(u"InVariableName").param<FFloatProperty>(u"InValue"))
      .fn(u"SetVariableLinearColor",
          FunctionSpec().param<FNameProperty>(u"InVariableName").struct_param(u"InValue", colour))
      .fn(u"SetActorParameter", FunctionSpec().param<FNameProperty>(u"ParameterName").object_param(u"Param", actor));
  niagara_component = niagara;
  niagara_system = ClassBuilder(u"/Script/Niagara", u"NiagaraSystem", object);

  // Material parameters by name, kept on the host side.
  auto scalars = std::make_shared<std::map<std::u16string, float>>();
  ClassBuilder material_builder(u"/Script/Engine", u"MaterialInstanceDynamic", object);
  Recorded{calls, material_builder}
      .fn(u"K2_GetScalarParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret<FFloatProperty>(),
          [scalars](Call& c) { c.ret((*scalars)[c.get<FName>(u"ParameterName").ToString()]); })
      .fn(u"SetScalarParameterValue",
          FunctionSpec().param<FNameProperty>(u"ParameterName").param<FFloatProperty>(u"Value"),
          [scalars](Call& c) { (*scalars)[c.get<FName>(u"ParameterName").ToString()] = c.get<float>(u"Value"); })
      .fn(u"K2_GetTextureParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret_object(object))
      .fn(u"SetTextureParameterValue",
          FunctionSpec().param<FNameProperty>(u"ParameterName").object_param(u"Value", object))
      .fn(u"K2_GetVectorParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").ret_struct(colour))
      .fn(u"SetVectorParameterValue",
          FunctionSpec().param<FNameProperty>(u"ParameterName").struct_param(u"Value", colour));
  material = material_builder;

  ClassBuilder widget_builder(u"/Script/UMG", u"Widget", object);
  widget_builder.prop<FFloatProperty>(u"RenderOpacity");
  Recorded{calls, widget_builder}
      .fn(u"SetRenderOpacity", FunctionSpec().param<FFloatProperty>(u"InOpacity"),
          [](Call& c) { field<float>(c.context(), u"RenderOpacity") = c.get<float>(u"InOpacity"); })
      .fn(u"OnRemove", FunctionSpec());
  widget = widget_builder;

  // An attribute: base value, then the current value as the last four bytes.
  UScriptStruct* attribute = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAttributeData", 16, 8);
  StandIn::AddProperty(attribute, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"BaseValue"), 8);
  StandIn::AddProperty(attribute, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"CurrentValue"), 12);
  ClassBuilder attributes(u"/Script/Kvo", u"KvoAttributeSet", object);
  attributes.struct_prop(u"Health", attribute);
  Recorded{calls, attributes}.fn(
      u"TrySetAttributeBaseValue",
      FunctionSpec().param<FNameProperty>(u"AttributeName").param<FFloatProperty>(u"NewBaseValue").ret_bool(),
      [](Call& c) {
        const bool known = c.get<FName>(u"AttributeName").Equals(u"Health");
        if (known) {
          auto* health = c.context()->GetValuePtrByPropertyNameInChain<uint8>(u"Health");
          const float v = c.get<float>(u"NewBaseValue");
          std::memcpy(health + 8, &v, 4);
          std::memcpy(health + 12, &v, 4);
        }
        c.set_bool(u"ReturnValue", known);
      });
  attribute_set = attributes;

  ClassBuilder host_actor_builder(u"/Script/Kvo", u"KvoHostActor", actor);
  Recorded{calls, host_actor_builder}
      .fn(u"AddComponentByClass",
          FunctionSpec()
              .class_param(u"Class", engine_class(u"ActorComponent"))
              .bool_param(u"bManualAttachment")
              .struct_param(u"RelativeTransform", transform)
              .bool_param(u"bDeferredFinish")
              .ret_object(engine_class(u"ActorComponent")),
          [](Call& c) {
            auto* cls = c.get<UClass*>(u"Class");
            c.ret(cls != nullptr ? static_cast<UObject*>(StandIn::AddComponent(static_cast<AActor*>(c.context()), cls))
                                 : nullptr);
          })
      .fn(u"FinishAddComponent", FunctionSpec()
                                     .object_param(u"Component", engine_class(u"ActorComponent"))
                                     .bool_param(u"bManualAttachment")
                                     .struct_param(u"RelativeTransform", transform));
  host_actor = host_actor_builder;

  ClassBuilder niagara_library_builder(u"/Script/Niagara", u"NiagaraFunctionLibrary", object);
  UClass* niagara_component_class = niagara_component;
  Recorded{calls, niagara_library_builder}.fn(
      u"SpawnSystemAtLocation",
      FunctionSpec()
          .object_param(u"WorldContextObject", object)
          .object_param(u"SystemTemplate", niagara_system)
          .struct_param(u"Location", vector)
          .struct_param(u"Rotation", rotator)
          .struct_param(u"Scale", vector)
          .bool_param(u"bAutoDestroy")
          .bool_param(u"bAutoActivate")
          .param<FByteProperty>(u"PoolingMethod")
          .bool_param(u"bPreCullCheck")
          .ret_object(niagara_component),
      [niagara_component_class](Call& c) {
        c.ret(StandIn::NewObject(niagara_component_class, c.get<UObject*>(u"WorldContextObject")));
      });
  niagara_library = niagara_library_builder;

  fmod_event = ClassBuilder(u"/Script/FMODStudio", u"FMODEvent", object);
  ClassBuilder fmod(u"/Script/FMODStudio", u"FMODBlueprintStatics", object);
  Recorded{calls, fmod}.fn(u"PlayEventAttached", FunctionSpec()
                                                     .object_param(u"Event", fmod_event)
                                                     .object_param(u"AttachToComponent", scene_component)
                                                     .param<FNameProperty>(u"AttachPointName")
                                                     .struct_param(u"Location", vector)
                                                     .param<FByteProperty>(u"LocationType")
                                                     .bool_param(u"bStopWhenAttachedToDestroyed")
                                                     .bool_param(u"bAutoPlay")
                                                     .bool_param(u"bAutoDestroy"));
  fmod_statics = fmod;

  ClassBuilder customizable(u"/Script/CustomizableObject", u"CustomizableObjectSystem", object);
  UClass* customizable_class = customizable;
  Recorded{calls, customizable}.fn(u"GetInstance", FunctionSpec().ret_object(customizable_class),
                                   [customizable_class](Call& c) {
                                     UObject* instance = UObjectGlobals::FindObject<UObject>(
                                         nullptr, nullptr, u"/Engine/Transient.CustomizableObjectSystem_Instance");
                                     if (instance == nullptr)
                                       instance = root(StandIn::NewObject(customizable_class,
                                                                          StandIn::GetPackage(u"/Engine/Transient"),
                                                                          u"CustomizableObjectSystem_Instance"));
                                     c.ret(instance);
                                   });
  customizable_system = customizable;

  world = StandIn::CreateWorld(u"/Game/Maps/Test", u"Test");
}

const EngineHost::BlockRecord* EngineHost::last(const char16_t* function) const {
  for (auto it = calls->rbegin(); it != calls->rend(); ++it)
    if (it->function == function) return &*it;
  return nullptr;
}

int EngineHost::count(const char16_t* function) const {
  int n = 0;
  for (const auto& r : *calls) n += r.function == function ? 1 : 0;
  return n;
}

void EngineHost::copy_arg(const char16_t* function, const char16_t* param, void* out, std::size_t size) const {
  const BlockRecord* r = last(function);
  if (r == nullptr) throw std::logic_error("no call recorded");
  UFunction* f = r->context->GetFunctionByNameInChain(function);
  FProperty* p = f->GetPropertyByName(param);
  if (p == nullptr || p->GetOffset_Internal() + size > r->bytes.size()) throw std::logic_error("no such parameter");
  std::memcpy(out, r->bytes.data() + p->GetOffset_Internal(), size);
}

bool EngineHost::bool_arg(const char16_t* function, const char16_t* param) const {
  const BlockRecord* r = last(function);
  if (r == nullptr) throw std::logic_error("no call recorded");
  auto* b = CastField<FBoolProperty>(r->context->GetFunctionByNameInChain(function)->GetPropertyByName(param));
  if (b == nullptr) throw std::logic_error("no such parameter");
  return b->GetPropertyValue(r->bytes.data() + b->GetOffset_Internal());
}

UObject* EngineHost::make(UClass* cls, const char16_t* name) {
  return root(StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test"), name));
}

AActor* EngineHost::spawn_actor() { return world->SpawnActor(host_actor); }

UObject* EngineHost::add_component(AActor* owner, UClass* cls, const char16_t* name) {
  return StandIn::AddComponent(owner, cls, name);
}

UObject* EngineHost::make_asset(UClass* cls, const char16_t* object_path) {
  FSoftObjectPath path{std::u16string_view(object_path)};
  return root(StandIn::NewObject(cls, StandIn::GetPackage(path.PackageName.ToString()), path.AssetName.ToString(),
                                 RF_Public));
}

}  // namespace Brask::Testing
