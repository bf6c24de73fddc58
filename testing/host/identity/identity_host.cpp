/*
 * Builds the identity content on top of a MaterialsHost. The constructor adds functions to classes
 * that host already made and declares the system, visuals component, features and customizable
 * object classes; the make functions then create definitions, assets and pawns from them. Most
 * function bodies share one Script, so a test can change an outcome at any time and read the
 * counters afterwards. Definitions live on class default objects and refer to each other by class.
 */
#include "testing/host/identity/identity_host.h"

#include <stdexcept>

#include "native/identity/identity_visuals.h"

namespace Brask::Testing {

namespace {

// Keeps an object alive through garbage collection when only C++ pointers hold it; returning it
// lets a creation be wrapped in one expression.
UObject* root(UObject* o) {
  o->GetObjectItem()->SetRootSet();
  return o;
}

// Walks a script one entry per call and then stays on the last: with two entries, three calls read
// indexes 0, 1 and 1 while n reaches 3. So n doubles as the call counter. The list must not be
// empty, since size() - 1 would wrap around.
template <typename T>
const T& scripted(const std::vector<T>& v, std::size_t& n) {
  const std::size_t i = n < v.size() ? n : v.size() - 1;
  ++n;
  return v[i];
}

// The class of `o` must have the property, because the looked-up pointer is written without a
// check; a null value is fine and clears the field.
void set_object(UObject* o, const char16_t* name, UObject* value) {
  *o->GetValuePtrByPropertyNameInChain<UObject*>(name) = value;
}

}  // namespace

IdentityHost::IdentityHost(MaterialsHost& m) : materials(m) {
  UClass* object = UObject::StaticClass();
  // The bodies capture this shared pointer by value, which keeps the Script alive as long as they
  // are. Change the fields of `script`, not the pointer: a new Script would not reach the bodies.
  auto s = script;
  ClassBuilder(m.customizable_instance)
      .function(u"Clone", FunctionSpec().ret_object(m.customizable_instance),
                [s, cls = m.customizable_instance](Call& c) {
                  // A refused clone returns null before the counter, so `clones` counts only the
                  // ones handed out.
                  if (s->refuse_clone) return c.ret<UObject*>(nullptr);
                  ++s->clones;
                  // The clone is a fresh object beside the original, under the same outer; none of
                  // the original's property values are copied here.
                  c.ret<UObject*>(StandIn::NewObject(cls, c.context()->GetOuterPrivate()));
                })
      .function(u"UpdateSkeletalMeshAsync",
                FunctionSpec().bool_param(u"bIgnoreCloseDist").bool_param(u"bForceHighPriority"),
                [s](Call&) {
                  // Throws before counting, so `updates` holds accepted updates only.
                  if (s->fail_update) throw std::runtime_error("update refused");
                  ++s->updates;
                })
      .function(u"GetSkeletalMesh", FunctionSpec().param<FIntProperty>(u"ComponentIndex").ret_object(object),
                [s](Call& c) {
                  // An empty list answers null without touching `mesh_reads`, which also keeps
                  // scripted() away from an empty vector.
                  c.ret<UObject*>(s->meshes.empty() ? nullptr : scripted(s->meshes, s->mesh_reads));
                })
      .function(u"GetCustomizableObject", FunctionSpec().ret_object(object),
                [s](Call& c) { c.ret<UObject*>(s->customizable_object); });

  // The leader pose and tick calls a layered component is bound with.
  ClassBuilder(m.mesh_component)
      .object(u"LeaderPoseComponent", m.mesh_component)
      .function(u"SetLeaderPoseComponent",
                FunctionSpec()
                    .object_param(u"NewLeaderBoneComponent", m.mesh_component)
                    .bool_param(u"bForceUpdate")
                    .bool_param(u"bInFollowerShouldTickPose"),
                [](Call& c) {
                  // Only the leader is stored; the two flags are declared so that a caller's
                  // parameter block fits, but they have no effect.
                  set_object(c.context(), u"LeaderPoseComponent", c.get<UObject*>(u"NewLeaderBoneComponent"));
                })
      .function(u"SetComponentTickEnabled", FunctionSpec().bool_param(u"bEnabled"), [](Call&) {})
      .function(u"SetSkeletalMeshAsset", FunctionSpec().object_param(u"NewMesh", object),
                [s](Call& c) {
                  set_object(c.context(), u"SkinnedAsset", c.get<UObject*>(u"NewMesh"));
                  // The hook runs after the store, so it already sees the new mesh on the
                  // component. It is optional, and calling an empty std::function would throw.
                  if (s->on_set_mesh) s->on_set_mesh();
                });

  // The GetInstance body captures `this`, unlike the others, because `system` is assigned only
  // once the class exists. The host must therefore stay at its address while this class can still
  // be called.
  ClassBuilder system_builder(u"/Script/CustomizableObject", u"CustomizableObjectSystem", object);
  system_builder
      .function(u"IsUpdating", FunctionSpec().object_param(u"Instance", object).ret_bool(),
                [s](Call& c) {
                  // The entry is used up before the throw, so the answers {none, updating, idle}
                  // give an exception, then true, then false from there on.
                  const Answer a = scripted(s->answers, s->queries);
                  if (a == Answer::none) throw std::runtime_error("no answer");
                  c.set_bool(u"ReturnValue", a == Answer::updating);
                })
      .function(u"GetInstance", FunctionSpec().ret_object(object), [this](Call& c) { c.ret<UObject*>(system); });
  system_class = system_builder;
  system_class->GetClassDefaultObject();
  system = root(StandIn::NewObject(system_class, StandIn::GetPackage(u"/Engine/Transient"), u"MutableSystem"));

  UClass* actor_component = engine_class(u"ActorComponent");
  ClassBuilder visuals(u"/Script/Kvo", u"CharacterVisualsComponent", actor_component);
  visuals.object(u"m_CustomizableObjectInstance", m.customizable_instance)
      .object(u"m_charDef", object)
      .object(u"m_currentVisualsDefinition", object)
      .bool_bit(u"m_IsPlayer", -1, 0xFF)
      .prop<FStrProperty>(u"m_faceName")
      .prop<FStrProperty>(u"m_PrebakedMeshName")
      .object(u"VisualFeaturesDefinition", object)
      .soft_object(u"m_CustomizableObject", object)
      .soft_object(u"m_gtoPtr", object)
      .soft_object(u"m_BakedSkeletalMesh", object)
      .object(u"m_LoadedCustomizableObject", object)
      .bool_bit(u"bAutoActivate", -1, 0xFF)
      .map(u"m_CurrentEnumProperties", StandIn::MakeProperty(FStrProperty::StaticClass(), u"Key"),
           StandIn::MakeProperty(FStrProperty::StaticClass(), u"Value"))
      .function(u"StaticCustomizableObjectInit",
                FunctionSpec()
                    .object_param(u"Owner", object)
                    .object_param(u"CustomizableObjectInstance", object)
                    .object_param(u"CharacterDefinition", object)
                    .object_param(u"amorVisualDefinition", object),
                [s](Call&) {
                  // As with the update, a refused init throws before it is counted.
                  if (s->fail_init) throw std::runtime_error("init refused");
                  ++s->inits;
                })
      .function(u"PreloadGTO", [s](Call&) { ++s->preloads; })
      .function(u"PreloadCustomizableObject", [s](Call& c) {
        // Counted even when nothing loads, so a test can see repeated requests. A null
        // `preload_loads` leaves the component's field as it was and does not clear it.
        ++s->object_preloads;
        if (s->preload_loads != nullptr) set_object(c.context(), u"m_LoadedCustomizableObject", s->preload_loads);
      });
  visuals_component = visuals;
  features_class = ClassBuilder(u"/Script/Kvo", u"VisualFeatures_Human", object);
  customizable_object_class = ClassBuilder(u"/Script/CustomizableObject", u"CustomizableObject", object);
}

UObject* IdentityHost::make_customizable_object(const std::u16string& folder, const std::u16string& name,
                                                const std::u16string& object) {
  // The package and object names may differ: folder "/Game/Mutable", name "A" and object "B" give
  // "/Game/Mutable/A.B".
  return root(StandIn::NewObject(customizable_object_class, StandIn::GetPackage(folder + u"/" + name), object,
                                 RF_Public));
}

UObject* IdentityHost::make_visual_definition(const char16_t* name, std::map<std::u16string, std::u16string> slots,
                                              const char16_t* prebaked_name) {
  // Each definition gets a class of its own, because character definitions and armor name a class
  // and the data is then found on its default object.
  ClassBuilder b(u"/Script/Kvo", name, UObject::StaticClass());
  // Every slot is declared, whether or not `slots` has an option for it.
  for (const char16_t* slot : kArmorSlotNames) b.prop<FStrProperty>(slot);
  // The mask 0xFF gives the flag a whole byte, which lets make_identity_visual_definition store 1
  // through a uint8 pointer.
  b.bool_bit(u"m_HasPreBakedSK", -1, 0xFF)
      .prop<FStrProperty>(u"m_PreBakedName")
      .prop<FFloatProperty>(u"m_UpperTeethOffset")
      .class_ref(u"m_CharacterVisualFeatures", UObject::StaticClass())
      .prop<FStrProperty>(u"m_MutableAsset")
      .prop<FStrProperty>(u"m_MutableAssetPath")
      .prop<FStrProperty>(u"m_GTOAssetPath")
      .prop<FStrProperty>(u"m_PreBakedSKsPath");
  UObject* cdo = static_cast<UClass*>(b.get())->GetClassDefaultObject();
  // Each key must name a string property of this class, since the result of the lookup is written
  // to unchecked. Slots without an entry are not written.
  for (auto& [slot, option] : slots) *cdo->GetValuePtrByPropertyNameInChain<FString>(slot.c_str()) = FString(option);
  *cdo->GetValuePtrByPropertyNameInChain<FString>(u"m_PreBakedName") = FString(std::u16string(prebaked_name));
  return cdo;
}

UObject* IdentityHost::make_identity_visual_definition(const char16_t* name, const char16_t* face) {
  // The face becomes the prebaked name, and the empty map leaves all armor slots unwritten.
  UObject* d = make_visual_definition(name, {}, face);
  const auto text = [&](const char16_t* field, std::u16string value) {
    *d->GetValuePtrByPropertyNameInChain<FString>(field) = FString(value);
  };
  text(u"m_MutableAsset", u"MO_CharactersMen");
  text(u"m_MutableAssetPath", u"/Game/Mutable");
  text(u"m_GTOAssetPath", u"/Game/GTO");
  text(u"m_PreBakedSKsPath", u"/Game/Prebaked");
  *d->GetValuePtrByPropertyNameInChain<uint8>(u"m_HasPreBakedSK") = 1;
  *d->GetValuePtrByPropertyNameInChain<float>(u"m_UpperTeethOffset") = 1.5F;
  set_object(d, u"m_CharacterVisualFeatures", features_class);
  return d;
}

UObject* IdentityHost::make_asset(const std::u16string& folder, const std::u16string& name) {
  // Each asset is of the skeletal mesh class, whatever its name says, so a class check cannot tell
  // a GTO made here from a mesh.
  return root(StandIn::NewObject(materials.skeletal_mesh, StandIn::GetPackage(folder + u"/" + name), name, RF_Public));
}

UObject* IdentityHost::make_character_definition(const char16_t* name, UObject* visual_definition) {
  ClassBuilder b(u"/Script/Kvo", name, UObject::StaticClass());
  b.class_ref(u"m_CharacterVisualsDefinition", UObject::StaticClass());
  UObject* cdo = static_cast<UClass*>(b.get())->GetClassDefaultObject();
  // Stores the class of the given default object, not the object itself; a reader gets back to the
  // data through that class's default object. Null leaves the character without a visual
  // definition.
  set_object(cdo, u"m_CharacterVisualsDefinition",
             visual_definition == nullptr ? nullptr : visual_definition->GetClassPrivate());
  return cdo;
}

UObject* IdentityHost::make_armor(RC::StringViewType class_name, UObject* visual_definition) {
  ClassBuilder b(u"/Script/Kvo", class_name, UObject::StaticClass());
  b.class_ref(u"m_ArmorVisualDefinition", UObject::StaticClass());
  UObject* cdo = static_cast<UClass*>(b.get())->GetClassDefaultObject();
  // The same link by class as in make_character_definition, with null for an armor that has no
  // visuals.
  set_object(cdo, u"m_ArmorVisualDefinition",
             visual_definition == nullptr ? nullptr : visual_definition->GetClassPrivate());
  return cdo;
}

IdentityHost::Pawn IdentityHost::make_pawn(UObject* mesh, UObject* character_definition, UObject* visual_definition) {
  AActor* owner = nullptr;
  // Has to come first: it fills in `owner`, which the visuals component and the instance are then
  // attached to.
  UObject* body = materials.make_component(mesh, &owner);
  UObject* visuals = StandIn::AddComponent(owner, visuals_component, u"CharacterVisualsComponent");
  UObject* instance = root(StandIn::NewObject(materials.customizable_instance, owner));
  set_object(visuals, u"m_CustomizableObjectInstance", instance);
  set_object(visuals, u"m_charDef", character_definition);
  set_object(visuals, u"m_currentVisualsDefinition", visual_definition);
  return {owner, body, visuals, instance};
}

}  // namespace Brask::Testing
