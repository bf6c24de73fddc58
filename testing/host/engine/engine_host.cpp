/*
 * Declares engine classes whose native functions keep a log of their calls, and answers questions
 * about that log. Functions declared here go through Recorded, while natives that the engine
 * classes already have are wrapped by record(); both append to the shared `calls` vector once the
 * function's own work is done. The constructor builds parents before children, because a class is
 * passed on as the parent or parameter type of later ones. Tests then create objects with the make
 * and spawn methods, run the code under test and look calls up by function name through last(),
 * count() and the argument readers.
 */
#include "testing/host/engine/engine_host.h"

#include <cmath>
#include <cstring>
#include <map>

namespace Brask::Testing {

namespace {

using Records = std::shared_ptr<std::vector<EngineHost::BlockRecord>>;

// Host function whose every call is recorded with its block after the body.
struct Recorded {
  // Shared with the lambdas that fn() registers, so the log lives as long as any registered
  // function does, even if the host itself is gone.
  Records records;
  // A reference to the caller's builder, which must outlive this object. The constructor uses
  // Recorded as a temporary within one statement, so that holds.
  ClassBuilder& on;
  Recorded& fn(const char16_t* name, FunctionSpec&& spec, NativeBody body = nullptr) {
    // Inside this overload `spec` has a name and is therefore an lvalue, so this call picks the
    // overload below instead of recursing. The pair lets callers pass either a bare temporary or a
    // spec held by reference.
    return fn(name, spec, std::move(body));
  }
  Recorded& fn(const char16_t* name, FunctionSpec& spec, NativeBody body = nullptr) {
    // The lambda gets its own copies of the log pointer and the name, because this Recorded is a
    // temporary that no longer exists when the function is called.
    Records r = records;
    std::u16string fname = name;
    on.function(name, spec, [r, fname, body](Call& c) {
      // The body runs before the copy is taken, so return values and other results it writes are
      // part of the recorded bytes. A function without a body is just recorded. If a body throws,
      // the call leaves no record.
      if (body) body(c);
      std::vector<uint8> bytes;
      // The whole block is copied, since the caller's parameter memory does not outlast the call.
      // A call without a block is recorded with empty bytes.
      if (c.params() != nullptr) bytes.assign(c.params(), c.params() + c.function()->GetParmsSize());
      r->push_back({c.context(), fname, std::move(bytes)});
    });
    return *this;
  }
};

// Gives direct access to a property's storage on an object. The name must be a property of the
// object's class or a parent, and T must match how the value is stored, because the pointer is
// dereferenced without a check.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}


// Puts the object in the root set so garbage collection keeps it although no property refers to
// it, and returns it so the call can wrap a creation expression.
UObject* root(UObject* o) {
  o->GetObjectItem()->SetRootSet();
  return o;
}

}  // namespace

EngineHost::EngineHost() {
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  UScriptStruct* colour = engine_struct(u"LinearColor");
  UClass* object = UObject::StaticClass();
  UClass* actor = engine_class(u"Actor");

  // The engine's scene classes already have subclasses: they gain functions
  // only, and their own natives are recorded as they are.
  scene_component = engine_class(u"SceneComponent");
  // record() changes the function object itself, so calls made on subclasses that inherit the
  // function are logged too.
  primitive_component = engine_class(u"PrimitiveComponent");
  capsule_component = engine_class(u"CapsuleComponent");
  for (const char16_t* name : {u"K2_SetRelativeRotation", u"K2_SetWorldLocation", u"K2_SetWorldRotation",
                               u"GetSocketLocation", u"K2_AttachToComponent", u"K2_DestroyComponent",
                               u"SetHiddenInGame", u"SetVisibility"})
    record(scene_component->FindFunctionInChain(FName(name)));
  // A lookup that finds nothing hands null to record(), which throws, so a misspelt name stops the
  // construction instead of leaving a call unlogged.
  record(primitive_component->FindFunctionInChain(FName(u"SetCollisionEnabled")));
  record(capsule_component->FindFunctionInChain(FName(u"SetCapsuleSize")));
  record(actor->FindFunctionInChain(FName(u"AddComponentByClass")));
  record(actor->FindFunctionInChain(FName(u"FinishAddComponent")));
  ClassBuilder scene(scene_component);
  // These have no body: their effect is the log entry alone, and no component state changes.
  Recorded{calls, scene}
      .fn(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled"))
      .fn(u"UpdateBounds", FunctionSpec())
      .fn(u"MarkRenderTransformDirty", FunctionSpec())
      .fn(u"MarkRenderStateDirty", FunctionSpec())
      .fn(u"Deactivate", FunctionSpec());
  ClassBuilder primitive(primitive_component);
  Recorded{calls, primitive}
      .fn(u"SetGenerateOverlapEvents", FunctionSpec().bool_param(u"bInGenerateOverlapEvents"))
      .fn(u"SetMaterial", FunctionSpec().param<FIntProperty>(u"ElementIndex").object_param(u"Material", object));

  ClassBuilder anim(u"/Script/Engine", u"AnimInstance", object);
  // CurrentMontage is the single playing montage that the montage functions below share as their
  // state.
  anim.object(u"CurrentMontage", object).prop<FByteProperty>(u"RootMotionMode");
  // Montage_Stop clears CurrentMontage whichever montage it is given, and the blend-out time is
  // visible in the log alone. Montage_JumpToSection changes no state.
  Recorded{calls, anim}
      .fn(u"Montage_Play", montage_play_spec(object), play_montage)
      .fn(u"Montage_Stop", FunctionSpec().param<FFloatProperty>(u"InBlendOutTime").object_param(u"Montage", object),
          [](Call& c) { field<UObject*>(c.context(), u"CurrentMontage") = nullptr; })
      .fn(u"Montage_IsPlaying", FunctionSpec().object_param(u"Montage", object).ret_bool(),
          [](Call& c) {
            // With nothing playing, a query for a null montage would compare equal, so the null
            // test keeps the answer false.
            UObject* cur = field<UObject*>(c.context(), u"CurrentMontage");
            c.set_bool(u"ReturnValue", cur != nullptr && cur == c.get<UObject*>(u"Montage"));
          })
      .fn(u"Montage_JumpToSection",
          FunctionSpec().param<FNameProperty>(u"SectionNameToJump").object_param(u"Montage", object))
      .fn(u"SetRootMotionMode", FunctionSpec().param<FByteProperty>(u"Value"),
          [](Call& c) { field<uint8>(c.context(), u"RootMotionMode") = c.get<uint8>(u"Value"); });
  // Stored before the next builder, which takes this class as its parent; the skeletal mesh
  // component further down also uses it as a property and parameter type.
  anim_instance = anim;

  ClassBuilder single(u"/Script/Engine", u"AnimSingleNodeInstance", anim_instance);
  single.prop<FFloatProperty>(u"PlayRate");
  // SetPlayRate can be read back from the PlayRate property. Blend space input and positions are
  // found in the recorded block alone.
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
  // The flag declared last, with -1 as its offset, is placed by the builder. Its offset is read
  // back afterwards so the other flags can join the same byte.
  mesh.class_ref(u"AnimClass", anim_instance)
      .object(u"SkinnedAsset", object)
      .object(u"SkeletalMesh", object)
      .object(u"AnimScriptInstance", anim_instance)
      .object(u"LeaderPoseComponent", object)
      .object(u"AnimationAsset", object)
      .prop<FByteProperty>(u"AnimationMode")
      .prop<FFloatProperty>(u"GlobalAnimRateScale")
      .prop<FByteProperty>(u"VisibilityBasedAnimTickOption")
      .prop<FFloatProperty>(u"BoundsScale")
      .array(u"OverrideMaterials", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", object))
      .bool_bit(u"bGenerateOverlapEvents", -1, 0x01);
  // Bit-field flags share bytes, as in the engine.
  const int32 render_byte = mesh.get()->GetPropertyByNameInChain(u"bGenerateOverlapEvents")->GetOffset_Internal();
  // Each flag needs a mask of its own, since they share one byte with bGenerateOverlapEvents at
  // 0x01. With that flag and bOnlyOwnerSee set, the byte holds 0x01 + 0x04 = 0x05. The last flag,
  // bNoSkeletonUpdate, passes -1 again and starts a second group.
  mesh.bool_bit(u"bOwnerNoSee", render_byte, 0x02)
      .bool_bit(u"bOnlyOwnerSee", render_byte, 0x04)
      .bool_bit(u"bRenderInMainPass", render_byte, 0x08)
      .bool_bit(u"bRenderInDepthPass", render_byte, 0x10)
      .bool_bit(u"bUseAttachParentBound", render_byte, 0x20)
      .bool_bit(u"bNoSkeletonUpdate", -1, 0x01);
  // The same read-back for the animation flags: masks 0x01, 0x02 and 0x04 in the byte that holds
  // bNoSkeletonUpdate.
  const int32 anim_byte = mesh.get()->GetPropertyByNameInChain(u"bNoSkeletonUpdate")->GetOffset_Internal();
  mesh.bool_bit(u"bEnableUpdateRateOptimizations", anim_byte, 0x02).bool_bit(u"bPauseAnims", anim_byte, 0x04);
  // The setters with a body store their main argument in the matching property, so a test can
  // check either the component's state or the log. SetSkeletalMeshAsset writes SkinnedAsset and
  // leaves SkeletalMesh as it was. Play has no body and changes nothing on the component.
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
            // The two bool parameters have no effect on the component; read them with bool_arg().
            field<UObject*>(c.context(), u"LeaderPoseComponent") = c.get<UObject*>(u"NewLeaderBoneComponent");
          });
  skeletal_mesh_component = mesh;

  ClassBuilder static_mesh_builder(u"/Script/Engine", u"StaticMeshComponent", primitive_component);
  // bUseAttachParentBound is the flag that gets its place from the builder here, with the mask
  // 0x20 it also has on the skeletal mesh. The others are added around it once its offset is
  // known.
  static_mesh_builder.object(u"StaticMesh", object)
      .prop<FFloatProperty>(u"BoundsScale")
      .bool_bit(u"bUseAttachParentBound", -1, 0x20);
  // The primitive component's render flags, in the same byte as on the skeletal mesh.
  const int32 static_render_byte =
      static_mesh_builder.get()->GetPropertyByNameInChain(u"bUseAttachParentBound")->GetOffset_Internal();
  // The masks repeat those of the skeletal mesh component, so a given bit means the same flag on
  // both classes.
  static_mesh_builder.bool_bit(u"bGenerateOverlapEvents", static_render_byte, 0x01)
      .bool_bit(u"bOwnerNoSee", static_render_byte, 0x02)
      .bool_bit(u"bOnlyOwnerSee", static_render_byte, 0x04)
      .bool_bit(u"bRenderInMainPass", static_render_byte, 0x08)
      .bool_bit(u"bRenderInDepthPass", static_render_byte, 0x10);
  Recorded{calls, static_mesh_builder}.fn(u"SetStaticMesh", FunctionSpec().object_param(u"NewMesh", object).ret_bool(),
                                          [](Call& c) {
                                            field<UObject*>(c.context(), u"StaticMesh") = c.get<UObject*>(u"NewMesh");
                                            // The result is true even if the same mesh was already
                                            // set.
                                            c.set_bool(u"ReturnValue", true);
                                          });
  static_mesh_component = static_mesh_builder;

  ClassBuilder audio(u"/Script/Engine", u"AudioComponent", scene_component);
  // The log is searched by function name alone, so calls of this Play and of the skeletal mesh
  // component's Play are counted together. Check the record's context where the two must be told
  // apart.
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
  // Needed further down as the return type of SpawnSystemAtLocation and as the class that function
  // creates.
  niagara_component = niagara;
  niagara_system = ClassBuilder(u"/Script/Niagara", u"NiagaraSystem", object);

  // Material parameters by name, kept on the host side.
  auto scalars = std::make_shared<std::map<std::u16string, float>>();
  // One map serves all material instances of this host, keyed by parameter name alone: a value set
  // on one instance is also what another instance returns for that name.
  ClassBuilder material_builder(u"/Script/Engine", u"MaterialInstanceDynamic", object);
  // Scalars can be read back after they are set, and a name that was never set reads as 0, because
  // the map lookup inserts a zero entry. The texture and vector functions have no body, so their
  // setters are logged but do not feed their getters.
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
  // The opacity is stored so that it can be read from the property; OnRemove is logged without
  // changing the widget.
  Recorded{calls, widget_builder}
      .fn(u"SetRenderOpacity", FunctionSpec().param<FFloatProperty>(u"InOpacity"),
          [](Call& c) { field<float>(c.context(), u"RenderOpacity") = c.get<float>(u"InOpacity"); })
      .fn(u"OnRemove", FunctionSpec());
  widget = widget_builder;

  // An attribute: base value, then the current value as the last four bytes.
  UScriptStruct* attribute = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAttributeData", 16, 8);
  // The two floats fill the second half of the 16-byte struct, at offsets 8 and 12. The first
  // eight bytes have no property. TrySetAttributeBaseValue below writes to these same offsets by
  // hand, so both places must change together.
  StandIn::AddProperty(attribute, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"BaseValue"), 8);
  StandIn::AddProperty(attribute, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"CurrentValue"), 12);
  ClassBuilder attributes(u"/Script/Kvo", u"KvoAttributeSet", object);
  attributes.struct_prop(u"Health", attribute);
  Recorded{calls, attributes}.fn(
      u"TrySetAttributeBaseValue",
      FunctionSpec().param<FNameProperty>(u"AttributeName").param<FFloatProperty>(u"NewBaseValue").ret_bool(),
      [](Call& c) {
        // Health is the one attribute this set has. Another name changes nothing and returns
        // false.
        const bool known = c.get<FName>(u"AttributeName").Equals(u"Health");
        if (known) {
          // Fetched as a byte pointer so that the offsets added below count in bytes.
          auto* health = c.context()->GetValuePtrByPropertyNameInChain<uint8>(u"Health");
          const float v = c.get<float>(u"NewBaseValue");
          // Base and current value are written together, as no modifiers are modelled: after
          // setting 50, both read 50.
          std::memcpy(health + 8, &v, 4);
          std::memcpy(health + 12, &v, 4);
        }
        c.set_bool(u"ReturnValue", known);
      });
  attribute_set = attributes;

  host_actor = ClassBuilder(u"/Script/Kvo", u"KvoHostActor", actor);

  ClassBuilder niagara_library_builder(u"/Script/Niagara", u"NiagaraFunctionLibrary", object);
  // A local copy lets the lambda capture the class pointer itself rather than `this`, so the
  // function does not depend on the host object's lifetime.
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
        // Each call creates a new component with the world context object as its outer. The
        // template, placement and flags are not applied to it; they can be read from the log.
        c.ret(StandIn::NewObject(niagara_component_class, c.get<UObject*>(u"WorldContextObject")));
      });
  niagara_library = niagara_library_builder;

  // Declared before the statics class, whose PlayEventAttached takes it as a parameter type.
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
  // Used both as the function's return type and inside its body, which captures the pointer by
  // value.
  UClass* customizable_class = customizable;
  Recorded{calls, customizable}.fn(u"GetInstance", FunctionSpec().ret_object(customizable_class),
                                   [customizable_class](Call& c) {
                                     // The instance is looked up by its full path on each call, so
                                     // the first call creates it and later ones return the same
                                     // object. The path here must match the package and name used
                                     // for the creation below.
                                     UObject* instance = UObjectGlobals::FindObject<UObject>(
                                         nullptr, nullptr, u"/Engine/Transient.CustomizableObjectSystem_Instance");
                                     // Rooted because nothing else refers to it between calls;
                                     // once collected, it would be replaced by a different object
                                     // on the next call.
                                     if (instance == nullptr)
                                       instance = root(StandIn::NewObject(customizable_class,
                                                                          StandIn::GetPackage(u"/Engine/Transient"),
                                                                          u"CustomizableObjectSystem_Instance"));
                                     c.ret(instance);
                                   });
  customizable_system = customizable;

  // spawn_actor() creates its actors in this world.
  world = StandIn::CreateWorld(u"/Game/Maps/Test", u"Test");
}

// Replaces the function's native with one that calls the old native and then logs the block.
// Wrapping the same function twice would nest the wrappers and log each call twice.
void EngineHost::record(UFunction* f) {
  if (f == nullptr) throw std::logic_error("no such engine function");
  // Must be taken before SetNativeFunc, otherwise the wrapper would call itself without end.
  NativeFunction original = f->GetNativeFunc();
  Records r = calls;
  std::u16string name = f->GetName();
  f->SetNativeFunc([original, r, name, f](UObject* context, void* params) {
    // A function that has no native is still logged. Running the native first means the recorded
    // bytes contain its return value.
    if (original) original(context, params);
    std::vector<uint8> bytes;
    if (params != nullptr) bytes.assign(static_cast<uint8*>(params), static_cast<uint8*>(params) + f->GetParmsSize());
    r->push_back({context, name, std::move(bytes)});
  });
}

// Searches from the newest record back and returns null if the function was never called. The
// pointer refers into the log vector, so the next recorded call may invalidate it; copy what is
// needed before running more code.
const EngineHost::BlockRecord* EngineHost::last(const char16_t* function) const {
  for (auto it = calls->rbegin(); it != calls->rend(); ++it)
    if (it->function == function) return &*it;
  return nullptr;
}

// Counts over the whole log, whichever object the calls were made on.
int EngineHost::count(const char16_t* function) const {
  int n = 0;
  for (const auto& r : *calls) n += r.function == function ? 1 : 0;
  return n;
}

// Finds the parameter's offset through the function on the recorded object's class and copies from
// the saved block. The context object must therefore still exist when a test asks for an argument.
void EngineHost::copy_arg(const char16_t* function, const char16_t* param, void* out, std::size_t size) const {
  const BlockRecord* r = last(function);
  if (r == nullptr) throw std::logic_error("no call recorded");
  UFunction* f = r->context->GetFunctionByNameInChain(function);
  FProperty* p = f->GetPropertyByName(param);
  // The check is on size, not type. A 4-byte value at offset 8 needs a block of at least 12 bytes.
  // The caller of arg<T>() has to pick a T that matches the parameter.
  if (p == nullptr || p->GetOffset_Internal() + size > r->bytes.size()) throw std::logic_error("no such parameter");
  std::memcpy(out, r->bytes.data() + p->GetOffset_Internal(), size);
}

// Bools are read through their property instead of copy_arg(), because a bool may be a single bit
// of a byte and the property knows its mask.
bool EngineHost::bool_arg(const char16_t* function, const char16_t* param) const {
  const BlockRecord* r = last(function);
  if (r == nullptr) throw std::logic_error("no call recorded");
  auto* b = CastField<FBoolProperty>(r->context->GetFunctionByNameInChain(function)->GetPropertyByName(param));
  // Reached both for a name that is not a parameter and for a parameter that is not a bool, as the
  // cast gives null in either case.
  if (b == nullptr) throw std::logic_error("no such parameter");
  return b->GetPropertyValue(r->bytes.data() + b->GetOffset_Internal());
}

// The name must be unique within "/Game/Test" if the object is to be found by path later.
UObject* EngineHost::make(UClass* cls, const char16_t* name) {
  return root(StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Test"), name));
}

AActor* EngineHost::spawn_actor() { return world->SpawnActor(host_actor); }

UObject* EngineHost::add_component(AActor* owner, UClass* cls, const char16_t* name) {
  return StandIn::AddComponent(owner, cls, name);
}

// Splits the path into package and asset name, so "/Game/A/B.B" gives an object "B" in the package
// "/Game/A/B" that can be looked up by the same path. RF_Public marks it as visible outside its
// package, as assets are.
UObject* EngineHost::make_asset(UClass* cls, const char16_t* object_path) {
  FSoftObjectPath path{std::u16string_view(object_path)};
  return root(StandIn::NewObject(cls, StandIn::GetPackage(path.PackageName.ToString()), path.AssetName.ToString(),
                                 RF_Public));
}

}  // namespace Brask::Testing
