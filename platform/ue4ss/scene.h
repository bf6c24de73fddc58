// Scene and primitive components behind actors (internal to the engine's
// sources): where actor location, rotation and visibility live, as reflected
// properties the mod reads, and the natives that move and attach them.
#pragma once

#include "platform/ue4ss/unreal.h"

namespace RC::Unreal::Detail {

struct Quat {
  double X = 0, Y = 0, Z = 0, W = 1;
};
Quat ToQuat(const FRotator& r);
FRotator ToRotator(const Quat& q);
Quat Multiply(const Quat& a, const Quat& b);  // a after b, as the engine's a * b
FVector Rotate(const Quat& q, const FVector& v);
FVector Unrotate(const Quat& q, const FVector& v);

// Vector-layout values (Vector, Rotator) at the engine's width.
FVector ReadVector(const void* p);
void WriteVector(void* p, const FVector& v);
inline FRotator ReadRotator(const void* p) {
  FVector v = ReadVector(p);
  return FRotator(v.GetX(), v.GetY(), v.GetZ());
}
inline void WriteRotator(void* p, const FRotator& r) { WriteVector(p, FVector(r.GetPitch(), r.GetYaw(), r.GetRoll())); }

// Builds the component classes and the actor's scene properties and natives
// under /Script/Engine. Returns the scene component class.
struct SceneClasses {
  UClass* scene = nullptr;
  UClass* primitive = nullptr;
  UClass* shape = nullptr;
  UClass* capsule = nullptr;
};
SceneClasses BuildScene(UClass* actor, UClass* component, UScriptStruct* vector, UScriptStruct* rotator,
                        UScriptStruct* transform, UScriptStruct* hit);

USceneComponent* RootOf(const AActor* actor);
FVector WorldLocation(USceneComponent* c);
FRotator WorldRotation(USceneComponent* c);
void SetWorldLocation(USceneComponent* c, const FVector& v);
void SetWorldRotation(USceneComponent* c, const FRotator& r);
// Sets the root's placement from a spawn transform or location/rotation.
void PlaceActor(AActor* actor, const FVector* location, const FRotator* rotation);
void PlaceActor(AActor* actor, const FTransform& transform);
// Completes a component added to an actor: registers it, makes a scene
// component the root when there is none, else attaches it to the root unless
// the attachment is manual; applies the relative transform.
void FinishAddComponent(AActor* actor, UActorComponent* component, bool manual_attachment,
                        const FTransform& relative);
// Drops what the scene keeps about a freed object (its sockets), so memory
// reused for a new object starts clean.
void ForgetObject(const UObject* object);
// Detaches a component and removes it from its owner, then marks it garbage.
void DestroyComponent(UActorComponent* component);

}  // namespace RC::Unreal::Detail
