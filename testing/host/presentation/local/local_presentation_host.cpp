#include "testing/host/presentation/local/local_presentation_host.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Brask::Testing {
namespace {

// The reference points into the object's own storage, so assigning through it changes the
// property. T has to match the property's real type because the cast is unchecked, and the name
// has to exist somewhere in the class chain because the lookup result is dereferenced at once.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *static_cast<T*>(o->GetValuePtrByPropertyNameInChain(name));
}

// `make` runs only when the lookup finds nothing, so a class that another host has already
// declared stays in use instead of being declared twice.
UClass* engine_class_or(const char16_t* name, const std::function<UClass*()>& make) {
  UClass* c = engine_class(name);
  return c != nullptr ? c : make();
}

// AddValue grows the array by one and returns the new element's index. GetData is read after that
// call because growing can move the allocation.
void append_object(UObject* owner, const char16_t* array_name, UObject* element) {
  auto* array = CastField<FArrayProperty>(owner->GetPropertyByNameInChain(array_name));
  auto* data = static_cast<FScriptArray*>(array->ContainerPtrToValuePtr(owner));
  const int32 i = array->AddValue(data);
  static_cast<UObject**>(data->GetData())[i] = element;
}

}  // namespace

LocalPresentationHost::LocalPresentationHost(CannedGame& g) : game(g) {
  UClass* object = UObject::StaticClass();
  UScriptStruct* vector = engine_struct(u"Vector");
  // The handlers capture this copy and not `this`, so the records stay valid for as long as the
  // declared classes hold their handlers, even after the host object is gone.
  std::shared_ptr<State> s = state;
  // The engine's montage calls as the game's instance answers them: the play
  // rate scales nothing but must be positive, the answer is the montage length.
  anim_instance =
      ClassBuilder(u"/Script/Kvo", u"DravikLocalAnimInstance", game.anim_instance_class)
          .prop<FByteProperty>(u"RootMotionMode")
          .function(u"Montage_Play", montage_play_spec(game.anim_montage_class),
                    [s](Call& c) {
                      UObject* m = c.get<UObject*>(u"MontageToPlay");
                      const float rate = c.get<float>(u"InPlayRate");
                      const float start = c.get<float>(u"InTimeToStartMontageAt");
                      // Written as !(rate > 0) so that NaN is refused along with zero and negative
                      // rates; isfinite then catches infinity. A refused play returns 0, records
                      // nothing and leaves CurrentMontage as it was.
                      if (s->refuse_plays || m == nullptr || !(rate > 0.0F) || !std::isfinite(rate)) {
                        c.ret(0.0F);
                        return;
                      }
                      s->plays.push_back({c.context(), m, rate, start});
                      field<UObject*>(c.context(), u"CurrentMontage") = m;
                      // The length is not divided by the rate: a 2 s montage played at rate 2
                      // still answers 2, not 1.
                      c.ret(field<float>(m, u"SequenceLength"));
                    })
          .function(u"Montage_Stop",
                    FunctionSpec().param<FFloatProperty>(u"InBlendOutTime").object_param(u"Montage", game.anim_montage_class),
                    [s](Call& c) {
                      UObject* m = c.get<UObject*>(u"Montage");
                      s->stops.push_back({c.context(), m, c.get<float>(u"InBlendOutTime")});
                      UObject*& current = field<UObject*>(c.context(), u"CurrentMontage");
                      // A null montage stops whatever is current. Naming a montage that is not the
                      // current one is still recorded above but leaves the current one in place.
                      // `current` is a reference, so this clears the instance's property itself.
                      if (m == nullptr || m == current) current = nullptr;
                    })
          .function(u"Montage_JumpToSection",
                    FunctionSpec().param<FNameProperty>(u"SectionNameToJump").object_param(u"Montage", game.anim_montage_class),
                    [s](Call& c) {
                      UObject* m = c.get<UObject*>(u"Montage");
                      const std::u16string section = c.get<FName>(u"SectionNameToJump").ToString();
                      const auto it = s->sections.find(m);
                      const bool playing = m != nullptr && field<UObject*>(c.context(), u"CurrentMontage") == m;
                      // A jump needs the montage to be current on this instance and the section to
                      // be registered for it. With a playing montage made with {"Loop"}, a jump to
                      // "Loop" is done and one to "End" is not. It is recorded before the throw,
                      // so tests see failed jumps too.
                      const bool done = playing && it != s->sections.end() && it->second.count(section) != 0;
                      s->jumps.push_back({m, section, done});
                      // The engine reports a missing section by its log only; the
                      // mod reads the failure as an exception of the call.
                      if (!done) throw std::runtime_error("montage section not found");
                    })
          .function(u"SetRootMotionMode", FunctionSpec().param<FByteProperty>(u"Value"),
                    [](Call& c) { field<uint8>(c.context(), u"RootMotionMode") = c.get<uint8>(u"Value"); });

  blood_component =
      ClassBuilder(u"/Script/Kvo", u"DravikBloodComponent", engine_class(u"ActorComponent"))
          .function(u"RegisterHit",
                    FunctionSpec().struct_param(u"Location", vector).param<FFloatProperty>(u"Size").param<FFloatProperty>(
                        u"Severity"),
                    [s](Call& c) {
                      FVector at;
                      // Location is the first declared parameter, so it starts at the beginning of
                      // the parameter block. The size comes from Version, so the width of the
                      // vector's components is not fixed here.
                      std::memcpy(at.Bytes(), c.params(), Version::VectorSize());
                      s->hits.push_back({at, c.get<float>(u"Size"), c.get<float>(u"Severity")});
                    });
  // Gameplay attribute data: base value at 8, current value at 12.
  UScriptStruct* attribute = UObjectGlobals::FindObject<UScriptStruct>(
      nullptr, nullptr, u"/Script/GameplayAbilities.GameplayAttributeData");
  // Sixteen bytes just hold the two 4-byte floats: the current value at 12 ends at byte 16.
  // set_health writes at these raw offsets, so the size and the offsets must change together.
  if (attribute == nullptr) attribute = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAttributeData", 16);
  health_set = ClassBuilder(u"/Script/Kvo", u"AttributeSet_Health", object)
                   .struct_prop(u"Health", attribute)
                   .struct_prop(u"MaxHealth", attribute);
  ability_system = ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemComponent", engine_class(u"ActorComponent"))
                       .array(u"SpawnedAttributes",
                              StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", object));
  player_character =
      ClassBuilder(u"/Script/Kvo", u"DravikLocalCharacter", game.character_class)
          .object(u"BloodComponent", blood_component)
          .object(u"AbilitySystem", ability_system)
          .function(u"GetDravikBloodComponent", FunctionSpec().ret_object(blood_component),
                    [](Call& c) { c.ret(field<UObject*>(c.context(), u"BloodComponent")); })
          .function(u"GetAbilitySystemComponent", FunctionSpec().ret_object(ability_system),
                    [](Call& c) { c.ret(field<UObject*>(c.context(), u"AbilitySystem")); });

  // If either class exists already it is used as declared; attach_prop then relies on it having
  // "StaticMesh" on the component and "StaticMeshComponent" on the actor.
  static_mesh_component = engine_class_or(u"StaticMeshComponent", [&] {
    return ClassBuilder(u"/Script/Engine", u"StaticMeshComponent", engine_class(u"PrimitiveComponent"))
        .object(u"StaticMesh", object)
        .get();
  });
  static_mesh_actor = engine_class_or(u"StaticMeshActor", [&] {
    return ClassBuilder(u"/Script/Engine", u"StaticMeshActor", AActor::StaticClass())
        .default_subobject(u"StaticMeshComponent", static_mesh_component, u"StaticMeshComponent0")
        .get();
  });
}

// Each part is kept in the returned Pawn and also written to the property where the game would
// look for it, so the getters declared above return the same objects the test holds. The order
// follows ownership: the instance needs the mesh as its outer, and the health set needs the
// ability system.
LocalPresentationHost::Pawn LocalPresentationHost::spawn(const FVector& at) {
  Pawn p;
  UWorld* world = game.world;
  p.pawn = world->SpawnActor(player_character, &at, nullptr);
  p.mesh = field<UObject*>(p.pawn, u"Mesh");
  p.anim_instance = StandIn::NewObject(anim_instance, p.mesh);
  field<UObject*>(p.mesh, u"AnimScriptInstance") = p.anim_instance;
  StandIn::AddSocket(p.mesh, u"spine_03", FVector(0, 0, spine_height));
  StandIn::AddSocket(p.mesh, u"weapon_r", FVector(20, 30, 40));
  p.blood = StandIn::NewObject(blood_component, p.pawn, u"DravikBlood");
  field<UObject*>(p.pawn, u"BloodComponent") = p.blood;
  p.asc = StandIn::NewObject(ability_system, p.pawn, u"AbilitySystem");
  field<UObject*>(p.pawn, u"AbilitySystem") = p.asc;
  p.health = StandIn::NewObject(health_set, p.asc, u"AttributeSet_Health");
  // Having the ability system as outer does not list the set there; it has to be in this array to
  // be found by a walk over the attributes.
  append_object(p.asc, u"SpawnedAttributes", p.health);
  set_health(p, 100, 100);
  return p;
}

UObject* LocalPresentationHost::make_montage(const char16_t* name, float length_s, std::set<std::u16string> sections) {
  const std::u16string path = u"/Game/" + std::u16string(name) + u"." + name;
  UObject* m = game.make_montage(path.c_str());
  field<float>(m, u"SequenceLength") = length_s;
  // Assignment replaces any names already registered for this object; it does not merge them. A
  // montage without an entry here fails every jump.
  state->sections[m] = std::move(sections);
  return m;
}

// Writes base and current value alike, so a reader of either gets the same number: set_health(p,
// 40, 100) puts 40 at bytes 8 and 12 of Health and 100 at both places in MaxHealth.
void LocalPresentationHost::set_health(const Pawn& p, float health, float max_health) {
  for (auto [name, value] : {std::pair{u"Health", health}, std::pair{u"MaxHealth", max_health}}) {
    auto* at = static_cast<uint8*>(p.health->GetValuePtrByPropertyNameInChain(name));
    std::memcpy(at + 8, &value, 4);
    std::memcpy(at + 12, &value, 4);
  }
}

AActor* LocalPresentationHost::attach_prop(const Pawn& p, const char16_t* mesh_path, const char16_t* socket) {
  AActor* actor = game.world->SpawnActor(static_mesh_actor, nullptr, nullptr);
  UObject* component = field<UObject*>(actor, u"StaticMeshComponent");
  FSoftObjectPath path{std::u16string_view(mesh_path)};
  UObject* mesh = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, mesh_path);
  // An object already at this path is reused, so two props with the same path share one mesh.
  // Otherwise "/Game/A/B.B" is split into package "/Game/A/B" and name "B".
  if (mesh == nullptr) {
    mesh = StandIn::NewObject(engine_class(u"StaticMesh") != nullptr ? engine_class(u"StaticMesh") : UObject::StaticClass(),
                              StandIn::GetPackage(path.PackageName.ToString()), path.AssetName.ToString(), RF_Public);
  }
  field<UObject*>(component, u"StaticMesh") = mesh;
  UFunction* f = component->GetFunctionByNameInChain(u"K2_AttachToComponent");
  std::vector<uint8> block(f->GetParmsSize());
  // Each parameter is initialised before values are copied in, so those not set below hold their
  // defaults; the matching destroy loop after the call releases whatever they own.
  for (FProperty* param : f->OwnProperties()) param->InitializeValue(block.data() + param->GetOffset_Internal());
  // Copies sizeof v raw bytes to the parameter's offset, so the argument's type must be exactly
  // the parameter's. That is why the rules are passed as uint8{2} and not as a plain int.
  auto put = [&](const char16_t* name, const auto& v) {
    std::memcpy(block.data() + f->GetPropertyByNameInChain(name)->GetOffset_Internal(), &v, sizeof v);
  };
  put(u"Parent", p.mesh);
  put(u"SocketName", FName(socket));
  // Rule 2 is the engine's SnapToTarget: the component takes the socket's transform and drops its
  // own offset.
  put(u"LocationRule", uint8{2});
  put(u"RotationRule", uint8{2});
  put(u"ScaleRule", uint8{2});
  component->ProcessEvent(f, block.data());
  for (FProperty* param : f->OwnProperties()) param->DestroyValue(block.data() + param->GetOffset_Internal());
  return actor;
}

}  // namespace Brask::Testing
