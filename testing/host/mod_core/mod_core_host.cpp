#include "testing/host/mod_core/mod_core_host.h"

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {

UClass* ModCoreHost::add_door_component(DoorStepShape shape, int32 step) {
  FunctionSpec spec;
  switch (shape) {
    case DoorStepShape::IntReturn:
      spec.ret<FIntProperty>();
      break;
    case DoorStepShape::ByteReturn:
      spec.ret<FByteProperty>();
      break;
    case DoorStepShape::IntReturnWithParam:
      // The handler never reads Index; the parameter only makes the signature differ.
      spec.ret<FIntProperty>().param<FIntProperty>(u"Index", CPF_Parm);
      break;
  }
  return ClassBuilder(u"/Script/Kvo", u"DoorInteractiveComponent", engine_class(u"ActorComponent"))
      .function(u"GetCurrentStep", spec, [shape, step](Call& c) {
        // The value written must have the width of the declared return property. A byte return
        // keeps the low eight bits of the step, so 256 reads back as 0.
        if (shape == DoorStepShape::ByteReturn) {
          c.ret<uint8>(static_cast<uint8>(step));
        } else {
          c.ret<int32>(step);
        }
      })
      .get();
}

UClass* ModCoreHost::add_subsystem_class(const char16_t* name) {
  return ClassBuilder(u"/Script/Kvo", name).get();
}

namespace {
UClass* declare_overlay_class() {
  UClass* anim_instance = engine_class(u"AnimInstance");
  return StandIn::DeclareClass(u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay", u"ABP_BraskRemoteMeleeOverlay_C",
                               anim_instance != nullptr ? anim_instance : UObject::StaticClass());
}
}  // namespace

UClass* ModCoreHost::add_overlay_class(bool registry_only) {
  // This is the package and class name used in declare_overlay_class joined by a dot; change them
  // together, or lookups by path miss the class.
  const char16_t* path = u"/Game/Brask/Animation/ABP_BraskRemoteMeleeOverlay.ABP_BraskRemoteMeleeOverlay_C";
  if (registry_only) {
    // The class exists only once the registry has loaded it.
    // A blueprint class the registry loads is in no root set until someone roots it.
    StandIn::AddRegistryOnlyAsset(path,
                                  [] {
                                    UClass* cls = declare_overlay_class();
                                    cls->GetObjectItem()->ClearRootSet();
                                    return static_cast<UObject*>(cls);
                                  },
                                  u"BlueprintGeneratedClass");
    return nullptr;
  }
  UClass* cls = declare_overlay_class();
  StandIn::AddAsset(path, cls);
  return cls;
}

}  // namespace Brask::Testing
