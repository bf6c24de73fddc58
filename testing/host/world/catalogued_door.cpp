/*
 * Puts one fixed door into a world of its own and lets a test drive its use and step by writing
 * reflected properties. place() spawns the door through WorldHost, makes its actor answer the main
 * world, moves it to the catalogued position and resets its state. The setters and step() then
 * work on the component and anim instance in the Door that place() returned.
 */
#include "testing/host/world/catalogued_door.h"

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {

WorldHost::Door CataloguedDoor::place(WorldHost& host, UWorld* main_world) {
  UWorld* cell = StandIn::CreateWorld(u"/Game/Maps/MainMap/MainMap/_Generated_/01GBRAMX1WYA8U4YEOKO1YOND", u"MainMap");
  UClass* cls = WorldHost::blueprint_class(u"/Game/InteractiveObjects/Doors/First_Zone_Door", u"First_Zone_Door_C",
                                           host.door_actor);
  StandIn::OverrideGetWorld(cls);
  WorldHost::Door door = host.spawn_door(cell, u"First_Zone_Door_C_UAID_2CF05D5C3CF13F6D02_2112743699", cls);
  StandIn::SetObjectWorld(door.actor, main_world);
  RC::Unreal::FHitResult hit;
  door.actor->K2_SetActorLocation(FVector(kX, kY, kZ), false, hit, true);
  WorldHost::set_tag(door.item, u"m_DefaultInteraction", u"Action.Door");
  // spawn_door leaves the step at 1 and the tag at Action.Close.Door, so both are overwritten here
  // to start from a closed door.
  set_step(door, 0);
  set_use(door, false);
  return door;
}

void CataloguedDoor::set_use(const WorldHost::Door& door, bool in_use) {
  *door.component->GetValuePtrByPropertyNameInChain<int32>(u"m_NumUses") = in_use ? 1 : 0;
  if (auto* being_used = CastField<FBoolProperty>(door.component->GetPropertyByNameInChain(u"m_IsBeingUsed")))
    being_used->SetPropertyValueInContainer(door.component, in_use);
}

void CataloguedDoor::set_step(const WorldHost::Door& door, int32 step) {
  *door.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State") = step;
}

int32 CataloguedDoor::step(const WorldHost::Door& door) {
  return *door.anim->GetValuePtrByPropertyNameInChain<int32>(u"m_State");
}

}  // namespace Brask::Testing
