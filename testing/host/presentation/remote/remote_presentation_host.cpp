/*
 * Declares the engine and game classes through which a remote proxy shows its weapon, torch fire
 * and sounds, with handlers that record the calls made on them. RemotePresentationHost::add does
 * all of this in one pass, and its order matters: the mesh type comes before the component class,
 * which comes before the actor class that the spawn function uses. The options leave single pieces
 * out so that tests can exercise their absence. Afterwards tests read the host's counters and
 * lists, and ask socket_of and parent_of where a component ended up.
 */
#include "testing/host/presentation/remote/remote_presentation_host.h"

#include <stdexcept>

#include "platform/ue4ss/stand_in.h"
#include "testing/host/proxy/proxy_host.h"

namespace Brask::Testing {
namespace {

// The property must exist on the object and have type T; the lookup result is dereferenced without
// a test.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}

// The lookup uses the full path and the declaration uses package and name, so the three arguments
// have to describe the same class: "/Script/Engine.StaticMesh" goes with "/Script/Engine" and
// "StaticMesh".
UClass* find_or_declare(const char16_t* path, std::u16string_view package, std::u16string_view name) {
  if (auto* c = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path, false, nullptr)) return c;
  return ClassBuilder(package, name, UObject::StaticClass());
}

// The engine's own attachment, snapped to the socket, as the host's spawner does it.
void attach_snapped(UObject* component, UObject* parent, FName socket) {
  UFunction* f = component->GetFunctionByNameInChain(u"K2_AttachToComponent");
  // A component class without the attach function leaves the component unattached and raises no
  // error.
  if (f == nullptr) return;
  // The block starts zeroed, so a parameter that is not set below reads as zero or false.
  std::vector<uint8> block(static_cast<std::size_t>(f->GetParmsSize()) + 8, 0);
  Call c(component, f, block.data());
  c.set<UObject*>(u"Parent", parent);
  c.set<FName>(u"SocketName", socket);
  c.set<uint8>(u"LocationRule", 2);
  c.set<uint8>(u"RotationRule", 2);
  c.set<uint8>(u"ScaleRule", 2);
  component->ProcessEvent(f, block.data());
}

}  // namespace

std::shared_ptr<RemotePresentationHost> RemotePresentationHost::add(CannedGame& game,
                                                                    const RemotePresentationOptions& options) {
  auto host = std::make_shared<RemotePresentationHost>();
  // The handlers below capture this raw pointer, which does not keep the host alive. The caller
  // must hold the returned shared_ptr for as long as the declared functions can still be called.
  RemotePresentationHost* h = host.get();
  h->static_mesh = find_or_declare(u"/Script/Engine.StaticMesh", u"/Script/Engine", u"StaticMesh");
  UClass* primitive = engine_class(u"PrimitiveComponent");
  // With keep_declared, an existing component class is used untouched, so its own SetStaticMesh
  // runs: set_mesh_calls does not count those calls and fail_set_static_mesh does not affect them.
  UClass* declared_component = options.keep_declared ? engine_class(u"StaticMeshComponent") : nullptr;
  h->static_mesh_component =
      declared_component != nullptr ? declared_component :
      ClassBuilder(u"/Script/Engine", u"StaticMeshComponent", primitive)
          .object(u"StaticMesh", h->static_mesh)
          .prop<FBoolProperty>(u"bGenerateOverlapEvents")
          .prop<FBoolProperty>(u"bOwnerNoSee")
          .prop<FBoolProperty>(u"bOnlyOwnerSee")
          .prop<FBoolProperty>(u"bRenderInMainPass")
          .prop<FBoolProperty>(u"bRenderInDepthPass")
          .prop<FBoolProperty>(u"bUseAttachParentBound")
          .constructor([](UObject* o) {
            // Both render passes start switched on, so a test that later finds one false knows
            // that something turned it off.
            field<bool>(o, u"bRenderInMainPass") = true;
            field<bool>(o, u"bRenderInDepthPass") = true;
          })
          .function(u"SetStaticMesh", FunctionSpec().object_param(u"NewMesh", h->static_mesh).ret_bool(),
                    [h](Call& c) {
                      // Counted before the possible throw, so refused attempts are included. After
                      // a refusal the component still holds its previous mesh.
                      ++h->set_mesh_calls;
                      if (h->fail_set_static_mesh) throw std::runtime_error("static mesh refused");
                      field<UObject*>(c.context(), u"StaticMesh") = c.get<UObject*>(u"NewMesh");
                      c.set_bool(u"ReturnValue", true);
                    })
          .function(u"SetGenerateOverlapEvents", FunctionSpec().bool_param(u"bInGenerateOverlapEvents"),
                    [](Call& c) { field<bool>(c.context(), u"bGenerateOverlapEvents") = c.get_bool(u"bInGenerateOverlapEvents"); })
          .function(u"UpdateBounds", [](Call&) {})
          .function(u"MarkRenderTransformDirty", [](Call&) {})
          .function(u"MarkRenderStateDirty", [](Call&) {});
  UClass* smc = h->static_mesh_component;

  UClass* declared_actor = options.keep_declared ? engine_class(u"StaticMeshActor") : nullptr;
  UClass* actor_class = declared_actor != nullptr
                            ? declared_actor
                            : ClassBuilder(u"/Script/Engine", u"StaticMeshActor", AActor::StaticClass())
                                  .default_subobject(u"StaticMeshComponent", smc, u"StaticMeshComponent0")
                                  .get();
  // Without this option the library is not declared here at all, which lets a test follow the path
  // where the spawn function cannot be found.
  if (options.spawn_function) {
    ClassBuilder(u"/Script/Kvo", u"EditorFunctionsLibrary", UObject::StaticClass())
        .function(u"SpawnActorMeshInSocket",
                  FunctionSpec()
                      .object_param(u"WorldContextObject", UObject::StaticClass())
                      .object_param(u"MeshComp", engine_class(u"SceneComponent"))
                      .object_param(u"StaticMeshToSpawn", h->static_mesh)
                      .param<FNameProperty>(u"PropName")
                      .param<FNameProperty>(u"SocketName")
                      .ret_object(AActor::StaticClass()),
                  [h, actor_class](Call& c) {
                    auto* context = static_cast<AActor*>(c.get<UObject*>(u"WorldContextObject"));
                    UObject* mesh = c.get<UObject*>(u"MeshComp");
                    UObject* sm = c.get<UObject*>(u"StaticMeshToSpawn");
                    // A missing context, component or mesh gives a null actor, with neither spawns
                    // nor spawn_names changed.
                    if (context == nullptr || mesh == nullptr || sm == nullptr) return c.ret<UObject*>(nullptr);
                    AActor* a = context->GetWorld()->SpawnActor(actor_class);
                    UObject* comp = field<UObject*>(a, u"StaticMeshComponent");
                    // The mesh is written straight to the property and not through SetStaticMesh,
                    // so a spawn neither adds to set_mesh_calls nor fails when
                    // fail_set_static_mesh is set.
                    field<UObject*>(comp, u"StaticMesh") = sm;
                    attach_snapped(comp, mesh, c.get<FName>(u"SocketName"));
                    // The name and the count are recorded together once the actor is attached:
                    // after two successful spawns, spawns is 2 and spawn_names holds both names in
                    // call order.
                    h->spawn_names.push_back(c.get<FName>(u"PropName").ToString());
                    ++h->spawns;
                    c.ret<UObject*>(a);
                  });
  }

  // When the option is off, torch_fire stays null and nothing is registered under the asset path.
  if (options.torch_fire_class) {
    h->torch_fire = ClassBuilder(u"/Game/Assets/VFX/Particles/FireExplosions/TorchFire_Actor", u"TorchFire_Actor_C",
                                 AActor::StaticClass())
                        .prop<FFloatProperty>(u"TargetBrightness")
                        .prop<FBoolProperty>(u"Is Equipped")
                        .prop<FBoolProperty>(u"ToExtinguish")
                        .default_subobject(u"DefaultSceneRoot", engine_class(u"SceneComponent"), u"DefaultSceneRoot");
    // Declaring the class is not enough for code that loads it by path; this registers it under
    // the full object path, including the "_C" that a Blueprint's generated class carries.
    StandIn::AddAsset(u"/Game/Assets/VFX/Particles/FireExplosions/TorchFire_Actor.TorchFire_Actor_C", h->torch_fire);
  }

  h->fmod_event = find_or_declare(u"/Script/FMODStudio.FMODEvent", u"/Script/FMODStudio", u"FMODEvent");
  const bool statics_declared =
      options.keep_declared &&
      UObjectGlobals::FindObject<UClass>(nullptr, nullptr, u"/Script/FMODStudio.FMODBlueprintStatics", false, nullptr) != nullptr;
  // Only the event and the component are kept from each call. The other parameters are declared so
  // that a caller can fill the whole signature, but their values are dropped.
  if (!statics_declared) ClassBuilder(u"/Script/FMODStudio", u"FMODBlueprintStatics", UObject::StaticClass())
      .function(u"PlayEventAttached",
                FunctionSpec()
                    .object_param(u"Event", h->fmod_event)
                    .object_param(u"AttachToComponent", engine_class(u"SceneComponent"))
                    .param<FNameProperty>(u"AttachPointName")
                    .struct_param(u"Location", engine_struct(u"Vector"))
                    .param<FByteProperty>(u"LocationType")
                    .bool_param(u"bStopWhenAttachedToDestroyed")
                    .bool_param(u"bAutoPlay")
                    .bool_param(u"bAutoDestroy"),
                [h](Call& c) { h->sounds.push_back({c.get<UObject*>(u"Event"), c.get<UObject*>(u"AttachToComponent")}); });

  // This has to come after static_mesh is set, because add_mesh creates its objects from that
  // class.
  if (options.weapon_meshes) {
    h->add_mesh(u"/Game/Assets/Items/Misc/SM_ItLs_Torchburned.SM_ItLs_Torchburned");
    h->add_mesh(u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Axe_01.SM_ItMw_1H_Axe_01");
    h->add_mesh(u"/Game/Assets/Items/Weapons/1Handed/SM_ItMw_1H_Sword_Old_01.SM_ItMw_1H_Sword_Old_01");
    h->add_mesh(u"/Game/Assets/Items/Weapons/2Handed/SM_ItMw_2H_Sword_Old_01.SM_ItMw_2H_Sword_Old_01");
  }
  (void)game;
  return host;
}

// All sockets sit at the component's origin, so an attachment is told apart by its socket name and
// not by its position.
void RemotePresentationHost::add_weapon_sockets(UObject* mesh) {
  for (const char16_t* s : {u"weapon_rSocket", u"weapon_hold_back_up", u"sword_holder_02Socket", u"weapon_r", u"spine_03"})
    StandIn::AddSocket(mesh, s, FVector(0, 0, 0));
}

// An existing object is returned as it is: its class is not checked and it is not rooted here.
UObject* RemotePresentationHost::add_mesh(const char16_t* object_path) {
  // Another host's mesh at the same path (the proxy host's swords) is kept.
  if (UObject* existing = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, object_path, false, nullptr))
    return existing;
  UObject* o = ProxyHost::add_asset(static_mesh, object_path);
  // Objects in the root set are not garbage collected, so the mesh survives between lookups even
  // while no component refers to it.
  o->GetObjectItem()->SetRootSet();
  return o;
}

// Reads the field that attaching fills in, so it reports where the component is now and not what
// was asked for in a spawn call. An unset name reads "None".
std::u16string RemotePresentationHost::socket_of(UObject* component) {
  return field<FName>(component, u"AttachSocketName").ToString();
}

// Null while the component is attached to nothing.
UObject* RemotePresentationHost::parent_of(UObject* component) { return field<UObject*>(component, u"AttachParent"); }

}  // namespace Brask::Testing
