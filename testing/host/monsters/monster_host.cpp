/*
 * Extends a canned game with the reflected classes, properties and functions that a monster's
 * mesh, movement, capsule, blood and sounds go through. Handlers write either into properties of
 * the object they are called on or into one shared record, and the static readers at the end take
 * their answers from the same two places. add() has to run first, because it clears that record
 * and fills in the classes that add_kind_assets() later makes assets from. Fixture paths tie a
 * monster kind row to those assets.
 */
#include "testing/host/monsters/monster_host.h"

#include <array>
#include <string_view>

#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {

namespace {

// Gives a reference straight into the object's property storage, so assigning to it changes the
// object. The pointer is dereferenced unchecked: the property must exist in the class chain and T
// must match its stored type.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}

// Counts, last values and classes shared by the handlers and the readers. A response of -1 means
// none was set; real ones arrive as a uint8, 0 to 255, so they can't be mistaken for it.
struct Seen {
  int sounds = 0;
  int blood = 0;
  UObject* last_sound = nullptr;
  UClass* sequence = nullptr;
  UClass* fmod_event = nullptr;
  UClass* skeletal_mesh = nullptr;
  UClass* anim_class = nullptr;
  std::array<int, 3> channel_response{-1, -1, -1};
};
// One instance for the whole process, which lets handlers without captures reach it. It outlives a
// single host game, hence the reset in add().
Seen& seen() {
  static Seen s;
  return s;
}

// Copies each char into one char16_t, which is correct for ASCII paths only.
std::u16string wide(const char* s) {
  const std::string_view v(s);
  return std::u16string(v.begin(), v.end());
}

// Reuses a class already registered at the joined path, for instance
// "/Script/Engine.AnimSequence", so other host content that declared it first shares the same
// UClass. The super applies only when the class is made here.
UClass* find_or_make(const char16_t* package, const char16_t* name, UClass* super) {
  const std::u16string path = std::u16string(package) + u"." + name;
  if (auto* c = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path.c_str())) return c;
  return ClassBuilder(package, name, super);
}

}  // namespace

// The order matters: with_fixture_paths copies by index, so animation_paths[2] becomes the attack
// animation.
const std::array<const char*, 5> MonsterHost::kAnimations = {
    "/Game/Test/Monsters/A_Idle.A_Idle", "/Game/Test/Monsters/A_Run.A_Run", "/Game/Test/Monsters/A_Attack.A_Attack",
    "/Game/Test/Monsters/A_Hit.A_Hit", "/Game/Test/Monsters/A_Death.A_Death"};
const std::array<const char*, 3> MonsterHost::kSounds = {"/Game/Test/Monsters/SFX_Attack.SFX_Attack",
                                                         "/Game/Test/Monsters/SFX_Hit.SFX_Hit",
                                                         "/Game/Test/Monsters/SFX_Death.SFX_Death"};

void MonsterHost::add(CannedGame& game, bool with_assets) {
  // Has to come before the assignments to seen() below, which it would otherwise wipe. It also
  // drops counts and class pointers left from an earlier game.
  seen() = Seen{};
  UScriptStruct* vector = engine_struct(u"Vector");
  UScriptStruct* rotator = engine_struct(u"Rotator");
  UClass* object = UObject::StaticClass();
  UClass* scene = engine_class(u"SceneComponent");
  UClass* primitive = engine_class(u"PrimitiveComponent");

  UClass* single = ClassBuilder(u"/Script/Engine", u"AnimSingleNodeInstance", game.anim_instance_class)
                       .prop<FFloatProperty>(u"PlayRate")
                       .prop<FByteProperty>(u"RootMotionMode")
                       .function(u"SetPlayRate", FunctionSpec().param<FFloatProperty>(u"InPlayRate"), [](Call& c) {
                         field<float>(c.context(), u"PlayRate") = c.get<float>(u"InPlayRate");
                       });
  seen().anim_class =
      ClassBuilder(u"/Game/Test/Monsters/Fixture_AnimBP", u"Fixture_AnimBP_C", game.anim_instance_class);

  ClassBuilder mesh(game.skeletal_mesh_component_class);
  mesh.class_ref(u"AnimClass", game.anim_instance_class)
      .object(u"PostProcessAnimInstance", game.anim_instance_class)
      .object(u"AnimationAsset", object)
      .prop<FByteProperty>(u"LastPlayLooping")
      .prop<FByteProperty>(u"AnimationMode")
      .function(u"SetAnimClass", FunctionSpec().class_param(u"NewClass", game.anim_instance_class),
                [](Call& c) {
                  auto* cls = static_cast<UClass*>(c.get<UObject*>(u"NewClass"));
                  field<UObject*>(c.context(), u"AnimClass") = cls;
                  // The new instance is created with the component as its outer. A null class
                  // creates no instance.
                  if (cls != nullptr) field<UObject*>(c.context(), u"AnimScriptInstance") = StandIn::NewObject(cls, c.context());
                })
      .function(u"SetAnimationMode",
                FunctionSpec().param<FByteProperty>(u"InAnimationMode").bool_param(u"bForceInitAnimScriptInstance"),
                [single](Call& c) {
                  const uint8 mode = c.get<uint8>(u"InAnimationMode");
                  field<uint8>(c.context(), u"AnimationMode") = mode;
                  // Mode 1 selects the single-node class; every other mode takes whatever
                  // SetAnimClass stored, and gives a null instance if that is null. Each call
                  // replaces the instance, even when the mode is unchanged, so a play rate set
                  // before the call stays behind on the old one.
                  auto* cls = mode == 1 ? single : static_cast<UClass*>(field<UObject*>(c.context(), u"AnimClass"));
                  field<UObject*>(c.context(), u"AnimScriptInstance") =
                      cls != nullptr ? StandIn::NewObject(cls, c.context()) : nullptr;
                })
      // As the engine: these reach a single-node instance only, so they do
      // nothing while the mesh runs its animation class.
      .function(u"SetAnimation", FunctionSpec().object_param(u"NewAnimToPlay", object),
                [](Call& c) {
                  if (field<uint8>(c.context(), u"AnimationMode") != 1) return;
                  field<UObject*>(c.context(), u"AnimationAsset") = c.get<UObject*>(u"NewAnimToPlay");
                })
      .function(u"Play", FunctionSpec().bool_param(u"bLooping"), [](Call& c) {
        if (field<uint8>(c.context(), u"AnimationMode") != 1) return;
        field<uint8>(c.context(), u"LastPlayLooping") = c.get_bool(u"bLooping") ? 1 : 0;
      });

  ClassBuilder(game.character_movement_class)
      .struct_prop(u"Velocity", vector)
      .struct_prop(u"LastUpdateVelocity", vector)
      .struct_prop(u"Acceleration", vector);

  ClassBuilder capsule(engine_class(u"CapsuleComponent"));
  for (const char16_t* name : {u"SetCollisionResponseToAllChannels", u"SetCollisionObjectType"}) {
    // "SetCollision" is 12 characters long, so name[12] is the first letter after it: 'R' in
    // SetCollisionResponseToAllChannels, 'O' in SetCollisionObjectType. A further name in this
    // list must fit the same test.
    const char16_t* param = name[12] == u'R' ? u"NewResponse" : u"Channel";
    capsule.function(name, FunctionSpec().param<FByteProperty>(param), [](Call&) {});
  }
  capsule.function(u"SetCollisionResponseToChannel",
                   FunctionSpec().param<FByteProperty>(u"Channel").param<FByteProperty>(u"NewResponse"), [](Call& c) {
                     const uint8 channel = c.get<uint8>(u"Channel");
                     // Only channels 0 to 2 are recorded; a call for channel 3 or above is
                     // accepted and ignored. The all-channels function above records nothing, so
                     // it leaves these values alone.
                     if (channel < seen().channel_response.size())
                       seen().channel_response[channel] = c.get<uint8>(u"NewResponse");
                   });
  // Looks through the whole chain first, so a version declared by other host content is kept.
  if (primitive->FindFunctionInChain(FName(u"SetGenerateOverlapEvents")) == nullptr) {
    ClassBuilder(primitive).function(u"SetGenerateOverlapEvents",
                                     FunctionSpec().bool_param(u"bInGenerateOverlapEvents"), [](Call&) {});
  }
  // The Character's root is its capsule.
  if (capsule.get()->GetPropertyByNameInChain(u"ComponentVelocity") == nullptr)
    capsule.struct_prop(u"ComponentVelocity", vector);

  UClass* niagara_system = find_or_make(u"/Script/Niagara", u"NiagaraSystem", object);
  UClass* niagara_component = find_or_make(u"/Script/Niagara", u"NiagaraComponent", primitive);
  ClassBuilder(u"/Script/Niagara", u"NiagaraFunctionLibrary", object)
      .function(u"SpawnSystemAtLocation",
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
                [niagara_component](Call& c) {
                  // Counts every call, whichever system is passed.
                  ++seen().blood;
                  c.ret(StandIn::NewObject(niagara_component, c.get<UObject*>(u"WorldContextObject")));
                });
  // Must be set before the builder below, which uses it as the type of the Event parameter.
  seen().fmod_event = find_or_make(u"/Script/FMODStudio", u"FMODEvent", object);
  ClassBuilder(u"/Script/FMODStudio", u"FMODBlueprintStatics", object)
      .function(u"PlayEventAttached",
                FunctionSpec()
                    .object_param(u"Event", seen().fmod_event)
                    .object_param(u"AttachToComponent", scene)
                    .param<FNameProperty>(u"AttachPointName")
                    .struct_param(u"Location", vector)
                    .param<FByteProperty>(u"LocationType")
                    .bool_param(u"bStopWhenAttachedToDestroyed")
                    .bool_param(u"bAutoPlay")
                    .bool_param(u"bAutoDestroy"),
                [](Call& c) {
                  ++seen().sounds;
                  seen().last_sound = c.get<UObject*>(u"Event");
                });
  // Registered whatever with_assets says, so the blood effect can be found even when the monster
  // kind's own assets are absent.
  ProxyHost::add_asset(niagara_system,
                       u"/Game/Assets/VFX/Particles/Blood_3/RealisticBlood/Splash/Niagara/NS_BloodSplash_Low.NS_BloodSplash_Low");
  seen().sequence = find_or_make(u"/Script/Engine", u"AnimSequence", object);
  seen().skeletal_mesh = find_or_make(u"/Script/Engine", u"SkeletalMesh", object);
  // Without assets the classes are still recorded, so a test can call add_kind_assets() later to
  // make them appear.
  if (with_assets) add_kind_assets();
}

// Needs the classes add() stored in seen(). The animation class is itself the asset and is
// registered directly, while the others are given as a class plus a path.
void MonsterHost::add_kind_assets() {
  Seen& s = seen();
  ProxyHost::add_asset(s.skeletal_mesh, wide(kMesh).c_str());
  StandIn::AddAsset(wide(kAnimClass).c_str(), s.anim_class);
  for (const char* p : kAnimations) ProxyHost::add_asset(s.sequence, wide(p).c_str());
  for (const char* p : kSounds) ProxyHost::add_asset(s.fmod_event, wide(p).c_str());
}

// Works on a copy, so the caller's row is unchanged and everything except the paths carries over.
MonsterKindDefinition MonsterHost::with_fixture_paths(MonsterKindDefinition row) {
  row.mesh_path = kMesh;
  row.anim_class_path = kAnimClass;
  for (std::size_t i = 0; i < 5; ++i) row.animation_paths[i] = kAnimations[i];
  for (std::size_t i = 0; i < 3; ++i) row.sound_paths[i] = kSounds[i];
  return row;
}

// Shows the last asset SetAnimation accepted; a call made outside mode 1 leaves the earlier one
// here.
UObject* MonsterHost::animation_of(UObject* mesh) { return field<UObject*>(mesh, u"AnimationAsset"); }
bool MonsterHost::looping_of(UObject* mesh) { return field<uint8>(mesh, u"LastPlayLooping") != 0; }
float MonsterHost::play_rate_of(UObject* instance) { return field<float>(instance, u"PlayRate"); }
int MonsterHost::sounds_played() { return seen().sounds; }
UObject* MonsterHost::last_sound() { return seen().last_sound; }
int MonsterHost::blood_spawns() { return seen().blood; }
// Answers -1 both for a channel that was never set and for one outside the record, such as 3.
int MonsterHost::capsule_response(std::size_t channel) {
  return channel < seen().channel_response.size() ? seen().channel_response[channel] : -1;
}
// Fetches the raw property address as void and leaves the engine's vector layout to
// ReadEngineVector. The name must be that of a vector property on the object.
FVector MonsterHost::vector_of(UObject* o, const char16_t* name) {
  return FTransform::ReadEngineVector(o->GetValuePtrByPropertyNameInChain<void>(name));
}
// Only finds an object that already exists at the path; it loads nothing and gives null otherwise.
UObject* MonsterHost::asset(const char* path) {
  return UObjectGlobals::FindObject<UObject>(nullptr, nullptr, wide(path).c_str());
}

}  // namespace Brask::Testing
