/*
 * Builds bow, crossbow, quiver and ammo content on an engine host, then wraps three of the
 * engine's native functions so that they also act out ranged behaviour. The constructor makes the
 * classes and assets first, since the wrappers compare against them. SetAnimClass either makes an
 * animation instance at once or queues it, and tick() counts the queue down and makes those that
 * are due. The wrappers hold a pointer to this object, so it must outlive every call to the
 * wrapped functions.
 */
#include "testing/host/ranged/ranged_host.h"

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {
namespace {

template <typename T>
T& field(UObject* o, const char16_t* name) {
  // No null check: the property must exist on the object's class, and T must match its stored
  // type.
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}

void put_instance(UObject* mesh, UClass* cls) {
  // The mesh is the instance's outer. A null class clears the instance, so removing an animation
  // class goes through here too.
  field<UObject*>(mesh, u"AnimScriptInstance") = cls != nullptr ? StandIn::NewObject(cls, mesh) : nullptr;
}

UFunction* function_of(UClass* cls, const char16_t* name) {
  UFunction* f = cls->FindFunctionInChain(FName(name));
  // Throws while the host is being built, so a missing function shows up there and not as a null
  // pointer inside a wrapper.
  if (f == nullptr) throw std::logic_error("no such engine function");
  return f;
}

}  // namespace

RangedHost::RangedHost(EngineHost& engine, const RangedHostOptions& options) : engine_(engine), options_(options) {
  // The property and the subobject it holds have different names, so a lookup by one does not find
  // the other.
  static_mesh_actor = ClassBuilder(u"/Script/Engine", u"StaticMeshActor", engine.host_actor)
                          .default_subobject(u"StaticMeshComponent", engine.static_mesh_component,
                                             u"StaticMeshComponent0")
                          .get();
  bow_mesh = engine.make_asset(engine.skeletal_mesh,
                               u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Bow_Small_01.SK_ItRw_Bow_Small_01");
  crossbow_mesh = engine.make_asset(engine.skeletal_mesh,
                                    u"/Game/Assets/Items/Weapons/Ranged/SK_ItRw_Crossbow_01.SK_ItRw_Crossbow_01");
  quiver_mesh =
      engine.make_asset(engine.static_mesh, u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver.SM_Quiver");
  crossbow_quiver_mesh = engine.make_asset(
      engine.static_mesh,
      u"/Game/Assets/Characters/Humans/Clothes/Quiver/Models/SM_Quiver_Crossbow_02.SM_Quiver_Crossbow_02");
  quiver_arrows_mesh =
      engine.make_asset(engine.static_mesh, u"/Game/Assets/Items/Misc/SM_ItAm_Arrow_Broken_B.SM_ItAm_Arrow_Broken_B");
  arrow_mesh = engine.make_asset(engine.static_mesh, u"/Game/Assets/Items/Misc/SM_itAm_Arrow_02.SM_itAm_Arrow_02");
  bolt_mesh = engine.make_asset(engine.static_mesh, u"/Game/Assets/Items/Misc/SM_ItAm_Bolt.SM_ItAm_Bolt");
  arrow_trail = engine.make_asset(engine.niagara_system,
                                  u"/Game/Assets/VFX/Particles/Combat/Arrow/P_ArrowTrail.P_ArrowTrail");

  if (options_.bow_class) {
    bow_class = ClassBuilder(u"/Game/Brask/Animation/ABP_BraskRemoteBowVisual", u"ABP_BraskRemoteBowVisual_C",
                             engine.anim_instance)
                    .struct_prop(u"BraskStringLocation", engine_struct(u"Vector"))
                    .get();
    // Rooted so that garbage collection keeps the class while no object uses it.
    bow_class->GetObjectItem()->SetRootSet();
    StandIn::AddAsset(kBowClassPath, bow_class);
  }

  // SetAnimClass keeps the engine host's record and makes the instance.
  UFunction* set_class = function_of(engine.skeletal_mesh_component, u"SetAnimClass");
  // The old function is taken before it is replaced; read later, it would be the wrapper itself
  // and the call would never end.
  NativeFunction recorded = set_class->GetNativeFunc();
  set_class->SetNativeFunc([this, recorded, set_class](UObject* mesh, void* params) {
    if (recorded) recorded(mesh, params);
    Call c(mesh, set_class, params);
    auto* cls = static_cast<UClass*>(c.get<UObject*>(u"NewClass"));
    // The delay is read at the time of the call, so changing it later leaves entries already
    // queued as they are.
    if (options_.anim_class_delay_ticks <= 0) {
      put_instance(mesh, cls);
    } else {
      // The old instance goes at once, so readers see null while they wait and not an instance of
      // the previous class.
      field<UObject*>(mesh, u"AnimScriptInstance") = nullptr;
      pending_.push_back({mesh, cls, options_.anim_class_delay_ticks});
    }
  });
  // The bow mesh carries the string socket.
  UFunction* set_mesh = function_of(engine.skeletal_mesh_component, u"SetSkeletalMeshAsset");
  NativeFunction kept = set_mesh->GetNativeFunc();
  set_mesh->SetNativeFunc([this, kept, set_mesh](UObject* component, void* params) {
    if (kept) kept(component, params);
    if (Call(component, set_mesh, params).get<UObject*>(u"NewMesh") == bow_mesh)
      StandIn::AddSocket(component, u"StringSocket", FVector(-16.5, 0, 0));
  });
  UFunction* attach = function_of(engine.scene_component, u"K2_AttachToComponent");
  NativeFunction attaches = attach->GetNativeFunc();
  attach->SetNativeFunc([this, attaches, attach](UObject* child, void* params) {
    Call c(child, attach, params);
    // The check comes before the engine's attach, so a refused child keeps its parent and place,
    // the counter goes up and the caller gets false. The set is read on each call, so a socket can
    // be refused and allowed again between attaches.
    if (refused_sockets_.count(c.get<FName>(u"SocketName").ToString()) != 0) {
      ++refused_attaches;
      c.set_bool(u"ReturnValue", false);
      return;
    }
    if (attaches) attaches(child, params);
  });
}

UObject* RangedHost::add_sequence(const char16_t* object_path, float length_s) {
  // A path that already exists returns the first object with its length unchanged: adding it with
  // 1.0 and then 2.0 leaves 1.0.
  if (UObject* found = UObjectGlobals::StaticFindObject(nullptr, nullptr, object_path)) return found;
  UObject* sequence = engine_.make_asset(engine_.anim_sequence, object_path);
  field<float>(sequence, u"SequenceLength") = length_s;
  return sequence;
}

void RangedHost::add_proxy_sockets(UObject* mesh) {
  struct Socket {
    const char16_t* name;
    FVector at;
  } sockets[] = {{u"hand_socket_l", FVector(10, 40, 120)},
                 {u"hand_socket_r", FVector(10, -40, 120)},
                 {u"weapon_rSocket", FVector(12, -38, 118)},
                 {u"weapon_hold_back_down_Bow", FVector(-20, 0, 130)},
                 {u"weapon_hold_back_down_Crossbow", FVector(-20, 0, 125)},
                 {u"weapon_hold_back_up_quiver", FVector(-22, 10, 140)},
                 {u"boltHolder", FVector(0, 20, 95)}};
  // The points are fixed, and the hands mirror each other across the body at y 40 and -40, so a
  // test can tell the sides apart.
  for (const Socket& s : sockets) StandIn::AddSocket(mesh, s.name, s.at);
}

void RangedHost::tick() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // With a delay of 2, the first tick leaves 1 and keeps the entry, and the second reaches 0 and
    // handles it. A delay of 1 is due on the next tick.
    if (--it->ticks_left > 0) {
      ++it;
      continue;
    }
    // If the mesh was given another class during the wait, the old entry is dropped without making
    // an instance, so it cannot overwrite the newer choice.
    if (field<UObject*>(it->mesh, u"AnimClass") == it->cls) put_instance(it->mesh, it->cls);
    it = pending_.erase(it);
  }
}

// Null while a delayed class is still pending.
UObject* RangedHost::instance_of(UObject* mesh) { return field<UObject*>(mesh, u"AnimScriptInstance"); }

// The instance must be non-null and of a class with this property, as the bow class is.
FVector RangedHost::string_location(UObject* instance) { return field<FVector>(instance, u"BraskStringLocation"); }

}  // namespace Brask::Testing
