// Scene and primitive components and the actor natives built on them.
#include "platform/ue4ss/scene.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "platform/ue4ss/stand_in.h"

namespace RC::Unreal {
namespace Detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// The reflected properties the natives use, found once per engine build.
struct Props {
  UClass *actor = nullptr, *scene = nullptr, *primitive = nullptr, *capsule = nullptr;
  // Components whose tick was switched off: the engine keeps the tick state natively.
  std::unordered_map<const UObject*, bool> component_tick_off;
  FProperty *root = nullptr, *owner = nullptr;
  FBoolProperty *hidden = nullptr, *actor_collision = nullptr;
  FProperty *attach_parent = nullptr, *attach_socket = nullptr, *rel_location = nullptr, *rel_rotation = nullptr,
            *rel_scale = nullptr;
  FArrayProperty* attach_children = nullptr;
  FBoolProperty *visible = nullptr, *hidden_in_game = nullptr;
  FProperty *body = nullptr, *body_collision = nullptr;
  FProperty *capsule_radius = nullptr, *capsule_half_height = nullptr;
  // Keyed by component. Each list is searched from the front, so the first entry with a given name
  // is the one used.
  std::unordered_map<const UObject*, std::vector<std::pair<FName, FVector>>> sockets;
  std::unordered_map<const UObject*, StandIn::SweepBlocker> sweep_blockers;  // by world
  std::unordered_map<const UObject*, StandIn::RotationWriteFault> rotation_faults;  // by actor
};
// Never destroyed: the engine's own teardown at exit still asks it.
Props& P() {
  static auto* p = new Props();
  return *p;
}

// Gives a typed pointer into the object at the property's offset. Nothing checks T against the
// property, so the caller must name the type the slot really holds.
template <typename T>
T* value(UObject* o, const FProperty* p) {
  return reinterpret_cast<T*>(o->Bytes() + p->GetOffset_Internal());
}
UObject* object_at(UObject* o, const FProperty* p) {
  UObject* v;
  std::memcpy(&v, o->Bytes() + p->GetOffset_Internal(), sizeof v);
  return v;
}
void set_object_at(UObject* o, const FProperty* p, UObject* v) {
  std::memcpy(o->Bytes() + p->GetOffset_Internal(), &v, sizeof v);
}

USceneComponent* parent_of(USceneComponent* c) { return static_cast<USceneComponent*>(object_at(c, P().attach_parent)); }

// The parent's world frame, including the socket the child is attached at.
struct Frame {
  FVector location;
  Quat rotation;
  FVector scale{1, 1, 1};
};
Frame world_frame(USceneComponent* c);

// No socket name, a component without sockets and an unknown name all give a zero offset, which
// places the child at the component's own origin.
FVector socket_offset(USceneComponent* c, FName socket) {
  if (socket.IsNone()) return FVector();
  auto it = P().sockets.find(c);
  if (it == P().sockets.end()) return FVector();
  for (auto& [name, at] : it->second)
    if (name == socket) return at;
  return FVector();
}

FVector scaled(const FVector& a, const FVector& b) {
  return FVector(a.GetX() * b.GetX(), a.GetY() * b.GetY(), a.GetZ() * b.GetZ());
}
FVector plus(const FVector& a, const FVector& b) {
  return FVector(a.GetX() + b.GetX(), a.GetY() + b.GetY(), a.GetZ() + b.GetZ());
}
FVector minus(const FVector& a, const FVector& b) {
  return FVector(a.GetX() - b.GetX(), a.GetY() - b.GetY(), a.GetZ() - b.GetZ());
}
// A zero divisor gives 0 instead of infinity or NaN. Under a parent scaled to 0 on one axis, the
// child's relative value on that axis is therefore stored as 0.
FVector divided(const FVector& a, const FVector& b) {
  auto d = [](double x, double y) { return y != 0 ? x / y : 0.0; };
  return FVector(d(a.GetX(), b.GetX()), d(a.GetY(), b.GetY()), d(a.GetZ(), b.GetZ()));
}

// Frame a child attached to `parent` at `socket` lives in.
Frame parent_frame(USceneComponent* parent, FName socket) {
  Frame f = world_frame(parent);
  // A socket shifts only the location; rotation and scale stay the parent's. With the parent at
  // (100, 0, 0), yaw 90 and scale 2, a socket at (10, 0, 0) is scaled to (20, 0, 0), turned to (0,
  // 20, 0) and ends up at (100, 20, 0).
  f.location = plus(f.location, Rotate(f.rotation, scaled(f.scale, socket_offset(parent, socket))));
  return f;
}

// Recurses through parent_frame up to the unattached root, then composes on the way back: scale,
// rotate, translate. It ends because attach refuses cycles, and nothing is cached, so a move of a
// parent shows at once in its children.
Frame world_frame(USceneComponent* c) {
  Frame rel{ReadVector(value<uint8>(c, P().rel_location)), ToQuat(ReadRotator(value<uint8>(c, P().rel_rotation))),
            ReadVector(value<uint8>(c, P().rel_scale))};
  USceneComponent* parent = parent_of(c);
  if (parent == nullptr) return rel;
  Frame pf = parent_frame(parent, *value<FName>(c, P().attach_socket));
  return Frame{plus(pf.location, Rotate(pf.rotation, scaled(pf.scale, rel.location))),
               Multiply(pf.rotation, rel.rotation), scaled(pf.scale, rel.scale)};
}

// ---- reflected declarations ----
class Decl {
 public:
  Decl(UClass* owner, const CharType* name, NativeFunction native, uint32 flags = FUNC_Native | FUNC_BlueprintCallable)
      : f_(StandIn::DeclareFunction(owner, name, std::move(native), flags)) {}
  // Adds one parameter and returns the builder, so the order of the chained calls is the order in
  // which parameters join the function. CPF_Parm is set here and callers pass just the extra
  // flags.
  Decl& p(std::unique_ptr<FProperty> prop, uint64 flags = 0) {
    prop->PropertyFlags |= CPF_Parm | flags;
    StandIn::AddProperty(f_, std::move(prop));
    return *this;
  }
  // The mask 0xFF gives a bool parameter its whole byte, which matches Block::flag and
  // Block::set_flag. The object flags in BuildScene instead share a byte through single-bit masks.
  Decl& flag(const CharType* name, uint64 flags = 0) { return p(StandIn::MakeBoolProperty(name, 0, 0xFF), flags); }
  Decl& ret_flag() { return flag(u"ReturnValue", CPF_ReturnParm | CPF_OutParm); }
  UFunction* get() const { return f_; }

 private:
  UFunction* f_;
};

// A native's view of its parameter block, by parameter name.
// A parameter's offset by (function, name literal): the engine's native bodies
// read their parameters at fixed offsets, with no name work per call, whatever
// addresses the metadata got. A function's address is never reused (freed
// metadata stays mapped) and its parameters never change, so an entry never
// goes stale.
int32 parameter_offset(UFunction* f, const CharType* name) {
  struct Entry {
    const UFunction* f = nullptr;
    const CharType* name = nullptr;
    int32 offset = 0;
  };
  // 64 sets of 4 entries remember up to 256 pairs per thread. Being thread_local, the memo needs
  // no lock.
  constexpr std::size_t kWays = 4;
  constexpr std::size_t kSets = 64;
  struct Set {
    std::array<Entry, kWays> ways{};
    std::uint8_t next = 0;  // the way a miss replaces once all are taken
  };
  thread_local std::array<Set, kSets> memo{};
  // The addresses' low bits are alignment zeros: mix the whole words down.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(f) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<std::uintptr_t>(name) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  Set& set = memo[h % kSets];
  // Names are matched by address, not by text. The same text at another address merely takes an
  // entry of its own, but a reused buffer holding a new name would return the old offset, so
  // callers must pass string literals.
  for (const Entry& e : set.ways)
    if (e.f == f && e.name == name) return e.offset;
  // The name must be a parameter of f, because the result is dereferenced unchecked. FNAME_Find
  // looks the name up without registering a new one.
  FProperty* p = f->FindOwnProperty(FName(name, FNAME_Find));
  Entry& e = set.ways[set.next];
  // Replacement goes round in order, 0, 1, 2, 3 and back to 0, so the entry overwritten is the
  // oldest in the set.
  set.next = static_cast<std::uint8_t>((set.next + 1) % kWays);
  e = {f, name, p->GetOffset_Internal()};
  return e.offset;
}

// Ties the raw parameter bytes to the function that defines their layout. Inputs and the return
// value live in the same block, so a native answers by writing into it.
struct Block {
  UFunction* f;
  uint8* b;
  uint8* at(const CharType* name) const { return b + parameter_offset(f, name); }
  bool flag(const CharType* name) const { return *at(name) != 0; }
  void set_flag(const CharType* name, bool v) const { *at(name) = v ? 1 : 0; }
  // T must be trivially copyable and as wide as the parameter: sizeof(T) bytes are copied with no
  // check against the property.
  template <typename T>
  T get(const CharType* name) const {
    T v;
    std::memcpy(&v, at(name), sizeof v);
    return v;
  }
  template <typename T>
  void set(const CharType* name, const T& v) const {
    std::memcpy(at(name), &v, sizeof v);
  }
};

// A native body over the block: the function is looked up once it exists.
NativeFunction body(UClass* owner, const CharType* name, std::function<void(UObject*, const Block&)> f) {
  // The lambda is made before its UFunction exists, so it captures the owner and name and looks
  // the function up on each call. Asking the declaring class, not the object's own class, gives
  // the layout this body was written for.
  return [owner, fname = FName(name), f = std::move(f)](UObject* o, void* params) {
    f(o, Block{owner->FindFunction(fname), static_cast<uint8*>(params)});
  };
}

std::unique_ptr<FProperty> vec(const CharType* name, UScriptStruct* st, uint64 flags = 0) {
  return StandIn::MakeStructProperty(name, st, flags);
}
std::unique_ptr<FProperty> obj(const CharType* name, UClass* cls, uint64 flags = 0) {
  return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), name, cls, flags);
}
std::unique_ptr<FProperty> ret_obj(UClass* cls) { return obj(u"ReturnValue", cls, CPF_ReturnParm | CPF_OutParm); }
std::unique_ptr<FProperty> byte(const CharType* name, uint64 flags = 0) {
  return StandIn::MakeProperty(FByteProperty::StaticClass(), name, flags);
}

AActor* actor(UObject* o) { return static_cast<AActor*>(o); }
USceneComponent* scene(UObject* o) { return static_cast<USceneComponent*>(o); }

void set_visibility(USceneComponent* c, FBoolProperty* flag, bool v, bool propagate) {
  // The flag is written on c even without propagation. With it, the same value goes to each
  // descendant through AttachChildren, replacing whatever they had.
  flag->SetPropertyValueInContainer(c, v);
  if (!propagate) return;
  auto* children = value<FScriptArray>(c, P().attach_children);
  for (int32 i = 0; i < children->Num(); ++i)
    if (auto* child = static_cast<USceneComponent**>(children->GetData())[i]) set_visibility(child, flag, v, true);
}

void remove_child(USceneComponent* parent, USceneComponent* child) {
  auto* children = value<FScriptArray>(parent, P().attach_children);
  auto* data = static_cast<USceneComponent**>(children->GetData());
  int32 n = children->Num();
  // Compacts in place and keeps the order of the rest: removing B from A, B, C leaves A, C and
  // ArrayNum 2. The allocation is not shrunk, and a child that is not listed changes nothing.
  auto* end = std::remove(data, data + n, child);
  children->ArrayNum = static_cast<int32>(end - data);
}

// Clears both directions of the link, the parent's child list and the child's own parent and
// socket. The relative transform is untouched, so a caller that wants to keep the world placement
// must read it first and write it back.
void detach(USceneComponent* c) {
  if (USceneComponent* parent = parent_of(c)) remove_child(parent, c);
  set_object_at(c, P().attach_parent, nullptr);
  *value<FName>(c, P().attach_socket) = FName();
}

// Attachment rules: keep relative (0), keep world (1), snap to target (2).
bool attach(USceneComponent* c, USceneComponent* parent, FName socket, uint8 location_rule, uint8 rotation_rule,
            uint8 scale_rule) {
  if (parent == nullptr || parent == c) return false;
  // Climbs from the new parent to its root. Meeting c on the way means the parent hangs below c,
  // and accepting it would make world_frame recurse without end.
  for (USceneComponent* p = parent; p != nullptr; p = parent_of(p))
    if (p == c) return false;  // would make a cycle
  // Must be read before detach, while the old parent still takes part in the world frame.
  Frame world = world_frame(c);
  detach(c);
  set_object_at(c, P().attach_parent, parent);
  *value<FName>(c, P().attach_socket) = socket;
  auto* children = value<FScriptArray>(parent, P().attach_children);
  // AddValue may move the list's storage, so GetData is called again on the next line instead of
  // being kept from before.
  int32 i = P().attach_children->AddValue(children);
  static_cast<USceneComponent**>(children->GetData())[i] = c;
  Frame pf = parent_frame(parent, socket);
  // Keep world solves the parent frame backwards: subtract, unrotate, divide. With an unrotated
  // parent frame at (100, 0, 0), scale 2, and a child at world (120, 0, 0), the relative location
  // becomes (10, 0, 0). Rule 0 matches neither branch and leaves the stored value.
  if (location_rule == 1) {
    WriteVector(value<uint8>(c, P().rel_location),
                divided(Unrotate(pf.rotation, minus(world.location, pf.location)), pf.scale));
  } else if (location_rule == 2) {
    WriteVector(value<uint8>(c, P().rel_location), FVector());
  }
  if (rotation_rule == 1) {
    // For a unit quaternion the inverse is the conjugate. Multiplying it from the left gives the
    // relative rotation that, put after the parent's in world_frame, yields the old world rotation
    // again.
    Quat inv{-pf.rotation.X, -pf.rotation.Y, -pf.rotation.Z, pf.rotation.W};
    WriteRotator(value<uint8>(c, P().rel_rotation), ToRotator(Multiply(inv, world.rotation)));
  } else if (rotation_rule == 2) {
    WriteRotator(value<uint8>(c, P().rel_rotation), FRotator());
  }
  // World scale 3 under a parent scale of 2 is stored as 1.5, so their product stays 3.
  if (scale_rule == 1) {
    WriteVector(value<uint8>(c, P().rel_scale), divided(world.scale, pf.scale));
  } else if (scale_rule == 2) {
    WriteVector(value<uint8>(c, P().rel_scale), FVector(1, 1, 1));
  }
  return true;
}

// Writes the transform as relative values with no parent conversion. Rotation arrives as a
// quaternion in X, Y, Z, W order and is stored as a rotator.
void set_relative_transform(USceneComponent* c, const FTransform& t) {
  WriteVector(value<uint8>(c, P().rel_location), FVector(t.Translation[0], t.Translation[1], t.Translation[2]));
  WriteRotator(value<uint8>(c, P().rel_rotation), ToRotator(Quat{t.Rotation[0], t.Rotation[1], t.Rotation[2], t.Rotation[3]}));
  WriteVector(value<uint8>(c, P().rel_scale), FVector(t.Scale3D[0], t.Scale3D[1], t.Scale3D[2]));
}

void build_actor_functions(UClass* A, const SceneClasses& sc, UScriptStruct* vector, UScriptStruct* rotator,
                           UScriptStruct* transform, UScriptStruct* hit) {
  constexpr uint64 kRet = CPF_ReturnParm | CPF_OutParm;
  // Location, rotation and forward vector are taken from the root component; an actor without one
  // reports a zero vector or a zero rotator instead of failing.
  Decl(A, u"K2_GetActorLocation", body(A, u"K2_GetActorLocation", [](UObject* o, const Block& b) {
         USceneComponent* root = RootOf(actor(o));
         WriteVector(b.at(u"ReturnValue"), root != nullptr ? WorldLocation(root) : FVector());
       })).p(vec(u"ReturnValue", vector), kRet);
  Decl(A, u"K2_GetActorRotation", body(A, u"K2_GetActorRotation", [](UObject* o, const Block& b) {
         USceneComponent* root = RootOf(actor(o));
         WriteRotator(b.at(u"ReturnValue"), root != nullptr ? WorldRotation(root) : FRotator());
       })).p(vec(u"ReturnValue", rotator), kRet);
  Decl(A, u"GetActorForwardVector", body(A, u"GetActorForwardVector", [](UObject* o, const Block& b) {
         USceneComponent* root = RootOf(actor(o));
         FRotator r = root != nullptr ? WorldRotation(root) : FRotator();
         // Forward is the X axis turned by the actor's rotation, so yaw 90 gives (0, 1, 0) and an
         // actor with no root gives (1, 0, 0).
         WriteVector(b.at(u"ReturnValue"), Rotate(ToQuat(r), FVector(1, 0, 0)));
       })).p(vec(u"ReturnValue", vector), kRet);
  // A swept move asks the world's blocker where it stops; without one (or
  // without an answer) it completes. Swept, the result says whether the actor
  // moved at all, as the engine's does; unswept, whether it was placed.
  Decl(A, u"K2_SetActorLocation", body(A, u"K2_SetActorLocation", [](UObject* o, const Block& b) {
         USceneComponent* root = RootOf(actor(o));
         if (root == nullptr) {
           b.set_flag(u"ReturnValue", false);
           return;
         }
         FVector wanted = ReadVector(b.at(u"NewLocation"));
         if (!b.flag(u"bSweep")) {
           SetWorldLocation(root, wanted);
           b.set_flag(u"ReturnValue", true);
           return;
         }
         FVector start = WorldLocation(root);
         FVector end = wanted;
         // Blockers are registered per world, so an actor is affected just by the one set for its
         // own world. An empty result from the blocker leaves the wanted end in place.
         auto it = P().sweep_blockers.find(o->GetWorld());
         if (it != P().sweep_blockers.end() && it->second) {
           if (std::optional<FVector> stop = it->second(actor(o), start, wanted)) end = *stop;
         }
         SetWorldLocation(root, end);
         // Exact comparison on purpose: a blocker that returns the start gives false, while one
         // that stops the actor halfway still gives true.
         b.set_flag(u"ReturnValue", end.GetX() != start.GetX() || end.GetY() != start.GetY() ||
                                        end.GetZ() != start.GetZ());
       }))
      .p(vec(u"NewLocation", vector))
      .flag(u"bSweep")
      .p(vec(u"SweepHitResult", hit), CPF_OutParm)
      .flag(u"bTeleport")
      .ret_flag();
  Decl(A, u"K2_SetActorRotation", body(A, u"K2_SetActorRotation", [](UObject* o, const Block& b) {
         // An injected fault is handled before anything is written, so both kinds leave the
         // rotation as it was: one throws, the other returns false.
         auto fault = P().rotation_faults.find(o);
         if (fault != P().rotation_faults.end()) {
           if (fault->second == StandIn::RotationWriteFault::Throws)
             throw std::runtime_error("K2_SetActorRotation failed");
           if (fault->second == StandIn::RotationWriteFault::Rejected) {
             b.set_flag(u"ReturnValue", false);
             return;
           }
         }
         USceneComponent* root = RootOf(actor(o));
         if (root != nullptr) SetWorldRotation(root, ReadRotator(b.at(u"NewRotation")));
         b.set_flag(u"ReturnValue", root != nullptr);
       }))
      .p(vec(u"NewRotation", rotator))
      .flag(u"bTeleportPhysics")
      .ret_flag();
  Decl(A, u"SetActorHiddenInGame", body(A, u"SetActorHiddenInGame", [](UObject* o, const Block& b) {
         P().hidden->SetPropertyValueInContainer(o, b.flag(u"bNewHidden"));
       })).flag(u"bNewHidden");
  Decl(A, u"SetActorEnableCollision", body(A, u"SetActorEnableCollision", [](UObject* o, const Block& b) {
         P().actor_collision->SetPropertyValueInContainer(o, b.flag(u"bNewActorEnableCollision"));
       })).flag(u"bNewActorEnableCollision");
  Decl(A, u"SetActorTickEnabled", body(A, u"SetActorTickEnabled", [](UObject* o, const Block& b) {
         // Tick state is kept in ActorState, not in a reflected property, so it cannot be seen by
         // reading the actor's properties.
         actor(o)->ActorState.TickEnabled = b.flag(u"bEnabled");
       })).flag(u"bEnabled");
  Decl(A, u"SetActorScale3D", body(A, u"SetActorScale3D", [](UObject* o, const Block& b) {
         if (USceneComponent* root = RootOf(actor(o)))
           WriteVector(value<uint8>(root, P().rel_scale), ReadVector(b.at(u"NewScale3D")));
       })).p(vec(u"NewScale3D", vector));
  // Takes no parameters, so the native is given directly, without the function lookup that body
  // adds.
  Decl(A, u"K2_DestroyActor", [](UObject* o, void*) { StandIn::DestroyActor(actor(o)); });
  Decl(A, u"K2_GetRootComponent", body(A, u"K2_GetRootComponent", [](UObject* o, const Block& b) {
         b.set<UObject*>(u"ReturnValue", RootOf(actor(o)));
       })).p(ret_obj(sc.scene));
  Decl(A, u"K2_GetComponentsByClass", body(A, u"K2_GetComponentsByClass", [](UObject* o, const Block& b) {
         auto* cls = b.get<UClass*>(u"ComponentClass");
         auto* out = reinterpret_cast<FScriptArray*>(b.at(u"ReturnValue"));
         for (UActorComponent* c : actor(o)->ActorState.Components) {
           // A null class means no filter. Otherwise IsA lets derived classes through as well.
           if (cls != nullptr && !c->IsA(cls)) continue;
           // Appends one pointer, 8 bytes in size and alignment, to the array in the return slot.
           // That slot must already hold a valid array when the native is called.
           int32 i = out->AddUninitialized(1, 8, 8);
           std::memcpy(static_cast<uint8*>(out->Data) + static_cast<std::ptrdiff_t>(i) * 8, &c, 8);
         }
       }))
      .p(StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"ComponentClass", UActorComponent::StaticClass()))
      .p(StandIn::MakeArrayProperty(u"ReturnValue", obj(u"ReturnValue", UActorComponent::StaticClass())), kRet);
  Decl(A, u"AddComponentByClass", body(A, u"AddComponentByClass", [](UObject* o, const Block& b) {
         auto* cls = b.get<UClass*>(u"Class");
         UActorComponent* c = nullptr;
         // A null class, or one that is not a component class, creates nothing, and the native
         // returns null.
         if (cls != nullptr && cls->IsChildOf(UActorComponent::StaticClass())) {
           c = static_cast<UActorComponent*>(StandIn::NewObject(cls, o));
           // The component is listed before it is finished. With bDeferredFinish it stays
           // unattached and without its transform until FinishAddComponent is called with the same
           // actor.
           actor(o)->ActorState.Components.push_back(c);
           if (!b.flag(u"bDeferredFinish"))
             FinishAddComponent(actor(o), c, b.flag(u"bManualAttachment"),
                                FTransform::ReadEngineBytes(b.at(u"RelativeTransform")));
         }
         b.set<UObject*>(u"ReturnValue", c);
       }))
      .p(StandIn::MakeObjectProperty(FClassProperty::StaticClass(), u"Class", UActorComponent::StaticClass()))
      .flag(u"bManualAttachment")
      .p(vec(u"RelativeTransform", transform), CPF_ConstParm | CPF_ReferenceParm)
      .flag(u"bDeferredFinish")
      .p(ret_obj(UActorComponent::StaticClass()));
  Decl(A, u"FinishAddComponent", body(A, u"FinishAddComponent", [](UObject* o, const Block& b) {
         auto* c = b.get<UActorComponent*>(u"Component");
         // The owner check keeps one actor from attaching or placing another actor's component;
         // such a call does nothing.
         if (c != nullptr && c->GetOwner() == o)
           FinishAddComponent(actor(o), c, b.flag(u"bManualAttachment"),
                              FTransform::ReadEngineBytes(b.at(u"RelativeTransform")));
       }))
      .p(obj(u"Component", UActorComponent::StaticClass()))
      .flag(u"bManualAttachment")
      .p(vec(u"RelativeTransform", transform), CPF_ConstParm | CPF_ReferenceParm);
}

void build_component_functions(UClass* component, const SceneClasses& sc, UScriptStruct* vector,
                               UScriptStruct* rotator, UScriptStruct* hit) {
  constexpr uint64 kRet = CPF_ReturnParm | CPF_OutParm;
  // Refused, as by the engine, for a component an actor owns unless that actor asks.
  Decl(component, u"K2_DestroyComponent", body(component, u"K2_DestroyComponent", [](UObject* o, const Block& b) {
         auto* c = static_cast<UActorComponent*>(o);
         AActor* owner = c->GetOwner();
         // An unowned component passes this test whoever asks.
         if (owner != nullptr && b.get<UObject*>(u"Object") != owner) return;
         DestroyComponent(c);
       })).p(obj(u"Object", UObject::StaticClass()));
  Decl(component, u"GetOwner", body(component, u"GetOwner", [](UObject* o, const Block& b) {
         b.set<UObject*>(u"ReturnValue", static_cast<UActorComponent*>(o)->GetOwner());
       })).p(ret_obj(AActor::StaticClass()));
  Decl(component, u"SetComponentTickEnabled", body(component, u"SetComponentTickEnabled", [](UObject* o, const Block& b) {
         // Only disabled components have an entry, so ticking is the default and enabling erases
         // the entry. IsComponentTickEnabled then just asks whether one exists.
         if (b.flag(u"bEnabled")) {
           P().component_tick_off.erase(o);
         } else {
           P().component_tick_off[o] = true;
         }
       })).flag(u"bEnabled");
  Decl(component, u"IsComponentTickEnabled", body(component, u"IsComponentTickEnabled", [](UObject* o, const Block& b) {
         b.set_flag(u"ReturnValue", P().component_tick_off.count(o) == 0);
       })).ret_flag();

  UClass* S = sc.scene;
  Decl(S, u"K2_GetComponentLocation", body(S, u"K2_GetComponentLocation", [](UObject* o, const Block& b) {
         WriteVector(b.at(u"ReturnValue"), WorldLocation(scene(o)));
       })).p(vec(u"ReturnValue", vector), kRet);
  Decl(S, u"K2_GetComponentRotation", body(S, u"K2_GetComponentRotation", [](UObject* o, const Block& b) {
         WriteRotator(b.at(u"ReturnValue"), WorldRotation(scene(o)));
       })).p(vec(u"ReturnValue", rotator), kRet);
  // Declares one of the four move natives, which differ in their parameter and in `apply`. The
  // sweep and teleport flags are part of the signature but are not read, so these moves go all the
  // way. `apply` and `param` are captured by value because the native outlives this function.
  auto mover = [&](const CharType* name, const CharType* param, UScriptStruct* st,
                   void (*apply)(USceneComponent*, const uint8*)) {
    Decl(S, name, body(S, name, [apply, param](UObject* o, const Block& b) { apply(scene(o), b.at(param)); }))
        .p(vec(param, st))
        .flag(u"bSweep")
        .p(vec(u"SweepHitResult", hit), CPF_OutParm)
        .flag(u"bTeleport");
  };
  // The relative movers store the value as given, while the world movers further down first
  // convert it through the parent's frame.
  mover(u"K2_SetRelativeLocation", u"NewLocation", vector, [](USceneComponent* c, const uint8* v) {
    WriteVector(value<uint8>(c, P().rel_location), ReadVector(v));
  });
  mover(u"K2_SetRelativeRotation", u"NewRotation", rotator, [](USceneComponent* c, const uint8* v) {
    WriteRotator(value<uint8>(c, P().rel_rotation), ReadRotator(v));
  });
  mover(u"K2_SetWorldLocation", u"NewLocation", vector,
        [](USceneComponent* c, const uint8* v) { SetWorldLocation(c, ReadVector(v)); });
  mover(u"K2_SetWorldRotation", u"NewRotation", rotator,
        [](USceneComponent* c, const uint8* v) { SetWorldRotation(c, ReadRotator(v)); });
  Decl(S, u"K2_AttachToComponent", body(S, u"K2_AttachToComponent", [](UObject* o, const Block& b) {
         // The rule bytes go to attach unchanged, and its refusal of a null parent, of itself or
         // of a cycle becomes the return value.
         bool ok = attach(scene(o), b.get<USceneComponent*>(u"Parent"), b.get<FName>(u"SocketName"),
                          *b.at(u"LocationRule"), *b.at(u"RotationRule"), *b.at(u"ScaleRule"));
         b.set_flag(u"ReturnValue", ok);
       }))
      .p(obj(u"Parent", S))
      .p(StandIn::MakeProperty(FNameProperty::StaticClass(), u"SocketName"))
      .p(byte(u"LocationRule"))
      .p(byte(u"RotationRule"))
      .p(byte(u"ScaleRule"))
      .flag(u"bWeldSimulatedBodies")
      .ret_flag();
  Decl(S, u"K2_DetachFromComponent", body(S, u"K2_DetachFromComponent", [](UObject* o, const Block&) {
         USceneComponent* c = scene(o);
         // Taken while the parent is still linked; after detach the same call would see just the
         // relative values. Location and rotation are written back from it, the stored scale is
         // left alone, and the rule parameters are not consulted.
         Frame world = world_frame(c);
         detach(c);  // keeps the world placement
         WriteVector(value<uint8>(c, P().rel_location), world.location);
         WriteRotator(value<uint8>(c, P().rel_rotation), ToRotator(world.rotation));
       }))
      .p(byte(u"LocationRule"))
      .p(byte(u"RotationRule"))
      .p(byte(u"ScaleRule"))
      .flag(u"bCallModify");
  Decl(S, u"GetAttachParent", body(S, u"GetAttachParent", [](UObject* o, const Block& b) {
         b.set<UObject*>(u"ReturnValue", parent_of(scene(o)));
       })).p(ret_obj(S));
  Decl(S, u"GetSocketLocation", body(S, u"GetSocketLocation", [](UObject* o, const Block& b) {
         // With no socket name, or an unknown one, this is the component's own world location.
         Frame f = parent_frame(scene(o), b.get<FName>(u"InSocketName"));
         WriteVector(b.at(u"ReturnValue"), f.location);
       }))
      .p(StandIn::MakeProperty(FNameProperty::StaticClass(), u"InSocketName"))
      .p(vec(u"ReturnValue", vector), kRet);
  Decl(S, u"SetVisibility", body(S, u"SetVisibility", [](UObject* o, const Block& b) {
         set_visibility(scene(o), P().visible, b.flag(u"bNewVisibility"), b.flag(u"bPropagateToChildren"));
       }))
      .flag(u"bNewVisibility")
      .flag(u"bPropagateToChildren");
  Decl(S, u"SetHiddenInGame", body(S, u"SetHiddenInGame", [](UObject* o, const Block& b) {
         set_visibility(scene(o), P().hidden_in_game, b.flag(u"NewHidden"), b.flag(u"bPropagateToChildren"));
       }))
      .flag(u"NewHidden")
      .flag(u"bPropagateToChildren");

  UClass* Pr = sc.primitive;
  Decl(Pr, u"SetCollisionEnabled", body(Pr, u"SetCollisionEnabled", [](UObject* o, const Block& b) {
         *value<uint8>(o, P().body) = *b.at(u"NewType");  // BodyInstance.CollisionEnabled at its start
       })).p(byte(u"NewType"));
  Decl(Pr, u"GetCollisionEnabled", body(Pr, u"GetCollisionEnabled", [](UObject* o, const Block& b) {
         *b.at(u"ReturnValue") = *value<uint8>(o, P().body);
       })).p(byte(u"ReturnValue"), kRet);

  UClass* C = sc.capsule;
  Decl(C, u"SetCapsuleSize", body(C, u"SetCapsuleSize", [](UObject* o, const Block& b) {
         // The engine keeps the half height at least the radius.
         float radius = std::max(0.0f, b.get<float>(u"InRadius"));
         // A radius of 50 with a half height of 30 gives a half height of 50. A negative radius
         // has already become 0, so the half height cannot be negative either.
         float half = std::max(radius, b.get<float>(u"InHalfHeight"));
         *value<float>(o, P().capsule_radius) = radius;
         *value<float>(o, P().capsule_half_height) = half;
       }))
      .p(StandIn::MakeProperty(FFloatProperty::StaticClass(), u"InRadius"))
      .p(StandIn::MakeProperty(FFloatProperty::StaticClass(), u"InHalfHeight"))
      .flag(u"bUpdateOverlaps");
}

// An explicit offset is how two flags come to share one byte and how BodyInstance gets its fixed
// layout; other callers keep the default of -1.
FProperty* add(UStruct* owner, std::unique_ptr<FProperty> p, int32 offset = -1) {
  return StandIn::AddProperty(owner, std::move(p), offset);
}

}  // namespace

// Works on half angles in degrees turned to radians. Yaw 90 gives Z and W of about 0.7071. Pitch
// enters Y with a minus sign, so pitch 90 turns the X axis to (0, 0, 1), straight up.
Quat ToQuat(const FRotator& r) {
  double sp = std::sin(r.GetPitch() * kDegToRad / 2), cp = std::cos(r.GetPitch() * kDegToRad / 2);
  double sy = std::sin(r.GetYaw() * kDegToRad / 2), cy = std::cos(r.GetYaw() * kDegToRad / 2);
  double sr = std::sin(r.GetRoll() * kDegToRad / 2), cr = std::cos(r.GetRoll() * kDegToRad / 2);
  return Quat{cr * sp * sy - sr * cp * cy, -cr * sp * cy - sr * cp * sy, cr * cp * sy - sr * sp * cy,
              cr * cp * cy + sr * sp * sy};
}

FRotator ToRotator(const Quat& q) {
  // Equals half the sine of the pitch, so it runs from -0.5 at straight down to 0.5 at straight
  // up.
  double singularity = q.Z * q.X - q.W * q.Y;
  double yaw_y = 2 * (q.W * q.Z + q.X * q.Y);
  double yaw_x = 1 - 2 * (q.Y * q.Y + q.Z * q.Z);
  constexpr double kThreshold = 0.4999995;
  double yaw = std::atan2(yaw_y, yaw_x) * kRadToDeg;
  // Brings an angle into -180 to 180: 270 becomes -90 and -190 becomes 170. Roll needs it near the
  // poles, where it is a combination of two angles.
  auto normalize = [](double a) {
    a = std::fmod(a, 360.0);
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
  };
  // Beyond about 89.92 degrees of pitch, yaw and roll turn about the same axis and cannot be told
  // apart. Pitch is pinned to 90 either way, and roll is chosen to fit whatever yaw came out. This
  // also keeps rounding from pushing the asin argument below past 1.
  if (singularity < -kThreshold) return FRotator(-90, yaw, normalize(-yaw - 2 * std::atan2(q.X, q.W) * kRadToDeg));
  if (singularity > kThreshold) return FRotator(90, yaw, normalize(yaw - 2 * std::atan2(q.X, q.W) * kRadToDeg));
  return FRotator(std::asin(2 * singularity) * kRadToDeg, yaw,
                  std::atan2(-2 * (q.W * q.X + q.Y * q.Z), 1 - 2 * (q.X * q.X + q.Y * q.Y)) * kRadToDeg);
}

// The order matters: the result applies b first and then a, which is why callers put the parent's
// rotation on the left.
Quat Multiply(const Quat& a, const Quat& b) {
  return Quat{a.W * b.X + a.X * b.W + a.Y * b.Z - a.Z * b.Y, a.W * b.Y - a.X * b.Z + a.Y * b.W + a.Z * b.X,
              a.W * b.Z + a.X * b.Y - a.Y * b.X + a.Z * b.W, a.W * b.W - a.X * b.X - a.Y * b.Y - a.Z * b.Z};
}

// Expects a unit quaternion, as ToQuat produces; another length would distort the vector as well
// as turn it.
FVector Rotate(const Quat& q, const FVector& v) {
  // v + 2w(q x v) + 2 q x (q x v)
  double tx = 2 * (q.Y * v.GetZ() - q.Z * v.GetY());
  double ty = 2 * (q.Z * v.GetX() - q.X * v.GetZ());
  double tz = 2 * (q.X * v.GetY() - q.Y * v.GetX());
  return FVector(v.GetX() + q.W * tx + (q.Y * tz - q.Z * ty), v.GetY() + q.W * ty + (q.Z * tx - q.X * tz),
                 v.GetZ() + q.W * tz + (q.X * ty - q.Y * tx));
}

// The conjugate undoes Rotate, again only for a unit quaternion.
FVector Unrotate(const Quat& q, const FVector& v) { return Rotate(Quat{-q.X, -q.Y, -q.Z, q.W}, v); }

FVector ReadVector(const void* p) { return FTransform::ReadEngineVector(p); }
void WriteVector(void* p, const FVector& v) { FTransform::WriteEngineVector(p, v); }

// Null when the actor has no root, which callers check. The actor itself must not be null. The
// const_cast is for object_at, which only reads.
USceneComponent* RootOf(const AActor* a) {
  return static_cast<USceneComponent*>(object_at(const_cast<AActor*>(a), P().root));
}

FVector WorldLocation(USceneComponent* c) { return world_frame(c).location; }
FRotator WorldRotation(USceneComponent* c) {
  // Unattached, the stored rotation is the world rotation, read back exactly.
  if (parent_of(c) == nullptr) return ReadRotator(value<uint8>(c, P().rel_rotation));
  // Attached, the angles go through quaternions and may come back in another form: a yaw of 270 is
  // reported as -90.
  return ToRotator(world_frame(c).rotation);
}

void SetWorldLocation(USceneComponent* c, const FVector& v) {
  USceneComponent* parent = parent_of(c);
  if (parent == nullptr) {
    WriteVector(value<uint8>(c, P().rel_location), v);
    return;
  }
  // Inverts the step in world_frame, socket included, so that WorldLocation returns v again up to
  // rounding, provided no axis of the parent's scale is 0.
  Frame pf = parent_frame(parent, *value<FName>(c, P().attach_socket));
  WriteVector(value<uint8>(c, P().rel_location), divided(Unrotate(pf.rotation, minus(v, pf.location)), pf.scale));
}

void SetWorldRotation(USceneComponent* c, const FRotator& r) {
  USceneComponent* parent = parent_of(c);
  if (parent == nullptr) {
    WriteRotator(value<uint8>(c, P().rel_rotation), r);
    return;
  }
  // The relative rotation is the parent's inverse times the wanted one, so composing with the
  // parent gives r back. Without a parent the angles are stored untouched above.
  Quat pq = parent_frame(parent, *value<FName>(c, P().attach_socket)).rotation;
  WriteRotator(value<uint8>(c, P().rel_rotation), ToRotator(Multiply(Quat{-pq.X, -pq.Y, -pq.Z, pq.W}, ToQuat(r))));
}

// A null location or rotation means leave that part as it is. An actor without a root has nowhere
// to store a placement, so the call does nothing.
void PlaceActor(AActor* a, const FVector* location, const FRotator* rotation) {
  USceneComponent* root = RootOf(a);
  if (root == nullptr) return;
  if (location != nullptr) SetWorldLocation(root, *location);
  if (rotation != nullptr) SetWorldRotation(root, *rotation);
}

void PlaceActor(AActor* a, const FTransform& t) {
  USceneComponent* root = RootOf(a);
  if (root == nullptr) return;
  FVector loc(t.Translation[0], t.Translation[1], t.Translation[2]);
  FRotator rot = ToRotator(Quat{t.Rotation[0], t.Rotation[1], t.Rotation[2], t.Rotation[3]});
  SetWorldLocation(root, loc);
  SetWorldRotation(root, rot);
  // Unlike location and rotation, the scale is written as the root's relative scale with no
  // conversion.
  WriteVector(value<uint8>(root, P().rel_scale), FVector(t.Scale3D[0], t.Scale3D[1], t.Scale3D[2]));
}

void FinishAddComponent(AActor* a, UActorComponent* c, bool manual, const FTransform& relative) {
  // Components that are not scene components have no transform or parent, so there is nothing to
  // finish.
  if (!c->IsA(P().scene)) return;
  auto* sc = static_cast<USceneComponent*>(c);
  USceneComponent* root = RootOf(a);
  // The first scene component to be finished on a rootless actor becomes the root, even with
  // manual set. Later ones hang below the root with the keep-relative rules, unless manual is set.
  if (root == nullptr) {
    set_object_at(a, P().root, sc);
  } else if (!manual && sc != root) {
    attach(sc, root, FName(), 0, 0, 0);
  }
  // Written last and in either case. For a component that has just become the root and has no
  // parent, these relative values are also its world placement.
  set_relative_transform(sc, relative);
}

void DestroyComponent(UActorComponent* c) {
  // Null and components already marked as garbage are ignored, so destroying one twice is
  // harmless.
  if (c == nullptr || c->HasAnyFlags(RF_MirroredGarbage)) return;
  if (AActor* a = c->GetOwner()) {
    // The owner's list and root are cleared before the component is marked, so the actor does not
    // go on pointing at garbage.
    auto& v = a->ActorState.Components;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
    if (RootOf(a) == c) set_object_at(a, P().root, nullptr);
  }
  if (c->IsA(P().scene)) {
    auto* sc = static_cast<USceneComponent*>(c);
    // Each detach takes the child out of this list, so the loop always handles entry 0; a rising
    // index would skip children. The children survive, unattached, with their relative values
    // unchanged.
    auto* children = value<FScriptArray>(sc, P().attach_children);
    while (children->Num() > 0) detach(static_cast<USceneComponent**>(children->GetData())[0]);
    detach(sc);
  }
  StandIn::MarkAsGarbage(c);
}

SceneClasses BuildScene(UClass* A, UClass* component, UScriptStruct* vector, UScriptStruct* rotator,
                        UScriptStruct* transform, UScriptStruct* hit) {
  Props& p = P();
  // Clears the previous build's property pointers along with the recorded sockets, blockers and
  // faults, which refer to old objects. The order below matters: a class must be declared before
  // properties or subclasses refer to it.
  p = Props{};
  SceneClasses sc;
  sc.scene = StandIn::DeclareClass(u"/Script/Engine", u"SceneComponent", component);
  UClass* S = sc.scene;
  S->NativeKind = ENativeKind::SceneComponent;
  p.actor = A;
  p.scene = S;
  p.attach_parent = add(S, obj(u"AttachParent", S));
  p.attach_socket = add(S, StandIn::MakeProperty(FNameProperty::StaticClass(), u"AttachSocketName"));
  p.attach_children = static_cast<FArrayProperty*>(add(S, StandIn::MakeArrayProperty(u"AttachChildren", obj(u"AttachChildren", S))));
  p.rel_location = add(S, vec(u"RelativeLocation", vector));
  p.rel_rotation = add(S, vec(u"RelativeRotation", rotator));
  p.rel_scale = add(S, vec(u"RelativeScale3D", vector));
  // Read once, before either flag is added. Both flags then sit at the same offset with masks 0x01
  // and 0x02; reading the size again for the second would move it to another byte.
  int32 flags_at = S->PropertiesSize;
  p.visible = static_cast<FBoolProperty*>(add(S, StandIn::MakeBoolProperty(u"bVisible", 0, 0x01), flags_at));
  p.hidden_in_game = static_cast<FBoolProperty*>(add(S, StandIn::MakeBoolProperty(u"bHiddenInGame", 0, 0x02), flags_at));
  // Scale has to start at 1, because a zero scale would collapse the component and its children in
  // world_frame. The lambda captures nothing and looks the properties up through P() when an
  // object is made.
  S->ClassConstructor = [](UObject* o) {
    P().visible->SetPropertyValueInContainer(o, true);
    WriteVector(value<uint8>(o, P().rel_scale), FVector(1, 1, 1));
  };

  // Only the collision setting of the body is modelled, at its start.
  UScriptStruct* body = StandIn::DeclareStruct(u"/Script/Engine", u"BodyInstance", 24, 8);
  // Must stay at offset 0: the collision natives and the primitive constructor access the byte at
  // the start of BodyInstance without asking for this property's offset.
  add(body, byte(u"CollisionEnabled"), 0);
  add(body, byte(u"ObjectType"), 1);
  add(body, StandIn::MakeBoolProperty(u"bSimulatePhysics", 0, 0x01), 2);
  add(body, StandIn::MakeProperty(FNameProperty::StaticClass(), u"CollisionProfileName"), 4);
  sc.primitive = StandIn::DeclareClass(u"/Script/Engine", u"PrimitiveComponent", S);
  p.primitive = sc.primitive;
  p.body = add(sc.primitive, StandIn::MakeStructProperty(u"BodyInstance", body));
  p.body_collision = body->FindOwnProperty(FName(u"CollisionEnabled"));
  sc.primitive->ClassConstructor = [](UObject* o) { *value<uint8>(o, P().body) = 3; };  // query and physics

  sc.shape = StandIn::DeclareClass(u"/Script/Engine", u"ShapeComponent", sc.primitive);
  sc.capsule = StandIn::DeclareClass(u"/Script/Engine", u"CapsuleComponent", sc.shape);
  p.capsule = sc.capsule;
  p.capsule_half_height = add(sc.capsule, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"CapsuleHalfHeight"));
  p.capsule_radius = add(sc.capsule, StandIn::MakeProperty(FFloatProperty::StaticClass(), u"CapsuleRadius"));
  // The defaults obey the rule SetCapsuleSize enforces, with a half height no smaller than the
  // radius.
  sc.capsule->ClassConstructor = [](UObject* o) {
    *value<float>(o, P().capsule_half_height) = 44.0f;
    *value<float>(o, P().capsule_radius) = 22.0f;
  };

  p.root = add(A, obj(u"RootComponent", S));
  p.owner = add(A, obj(u"Owner", A));
  // As with the component flags, one saved offset puts both actor flags in a single byte, told
  // apart by their masks.
  int32 actor_flags = A->PropertiesSize;
  p.hidden = static_cast<FBoolProperty*>(add(A, StandIn::MakeBoolProperty(u"bHidden", 0, 0x01), actor_flags));
  p.actor_collision =
      static_cast<FBoolProperty*>(add(A, StandIn::MakeBoolProperty(u"bActorEnableCollision", 0, 0x02), actor_flags));
  A->ClassConstructor = [](UObject* o) { P().actor_collision->SetPropertyValueInContainer(o, true); };

  // Declared last, because the signatures refer to the classes and structs set up above.
  build_actor_functions(A, sc, vector, rotator, transform, hit);
  build_component_functions(component, sc, vector, rotator, hit);
  return sc;
}

// These maps are keyed by address, so an entry left behind could be picked up by a later object at
// the same address. The object may be a component, a world or an actor, and erasing a missing key
// does nothing.
void ForgetObject(const UObject* object) {
  P().sockets.erase(object);
  P().sweep_blockers.erase(object);
  P().rotation_faults.erase(object);
}

// The offset is in the component's own space, before its scale and rotation. Adding a name twice
// keeps both entries, but socket_offset returns the earlier one.
void AddSocketTo(UObject* component, FName name, const FVector& relative) {
  P().sockets[component].emplace_back(name, relative);
}

}  // namespace Detail

USceneComponent* AActor::GetRootComponent() const { return Detail::RootOf(this); }

namespace StandIn {
// An empty blocker removes the entry, so swept moves in that world complete again. A null world is
// ignored.
void SetSweepBlocker(UWorld* world, SweepBlocker blocker) {
  if (world == nullptr) return;
  if (blocker) {
    Detail::P().sweep_blockers[world] = std::move(blocker);
  } else {
    Detail::P().sweep_blockers.erase(world);
  }
}
void SetRotationWriteFault(AActor* actor, RotationWriteFault fault) {
  if (actor == nullptr) return;
  // None is stored as the absence of an entry, so K2_SetActorRotation takes its normal path for
  // that actor.
  if (fault == RotationWriteFault::None) {
    Detail::P().rotation_faults.erase(actor);
  } else {
    Detail::P().rotation_faults[actor] = fault;
  }
}
void AddSocket(UObject* component, StringViewType name, const FVector& relative) {
  Detail::AddSocketTo(component, FName(name), relative);
}
}  // namespace StandIn

}  // namespace RC::Unreal
