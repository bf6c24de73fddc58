/*
 * Declares the ability structs and classes a door close touches, then builds and fills instances
 * of them on request. The constructor fixes the struct offsets, and set_local_montage and
 * add_specs write raw bytes at those same offsets, so a layout change has to be made in both
 * places. A test first calls give_component, then passes the component it gets to the other
 * methods.
 */
#include "testing/host/world/close_ability_host.h"

#include <cstring>
#include <memory>

namespace Brask::Testing {

namespace {
std::unique_ptr<FProperty> object_inner() { return StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", nullptr); }
}  // namespace

CloseAbilityHost::CloseAbilityHost(CannedGame& game) {
  // Two object pointers at offsets 0 and 8, the places set_local_montage copies to.
  local_montage = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilityLocalAnimMontage", 24);
  StandIn::AddProperty(local_montage, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"AnimMontage", nullptr), 0);
  StandIn::AddProperty(local_montage,
                       StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"AnimatingAbility", nullptr), 8);
  // ActiveCount is the byte at 0 and the instance arrays start at 16 and 32. A script array takes
  // 16 bytes, so the second ends at 48, the stride add_specs uses.
  ability_spec = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilitySpec", 48);
  StandIn::AddProperty(ability_spec, StandIn::MakeProperty(FByteProperty::StaticClass(), u"ActiveCount"), 0);
  StandIn::AddProperty(ability_spec, StandIn::MakeArrayProperty(u"NonReplicatedInstances", object_inner()), 16);
  StandIn::AddProperty(ability_spec, StandIn::MakeArrayProperty(u"ReplicatedInstances", object_inner()), 32);
  spec_container = StandIn::DeclareStruct(u"/Script/GameplayAbilities", u"GameplayAbilitySpecContainer", 16);
  StandIn::AddProperty(spec_container, StandIn::MakeArrayProperty(u"Items", StandIn::MakeStructProperty(u"Inner", ability_spec)), 0);
  // The struct types have to exist by now, because the component embeds both by value.
  ability_system = ClassBuilder(u"/Script/GameplayAbilities", u"AbilitySystemComponent", UObject::StaticClass())
                       .struct_prop(u"LocalAnimMontageInfo", local_montage)
                       .struct_prop(u"ActivatableAbilities", spec_container);
  blocking_ability = ClassBuilder(u"/Script/Kvo", u"GameplayAbilityBlockingInteraction", UObject::StaticClass())
                         .object(u"m_InteractiveActor", nullptr)
                         .prop<FBoolProperty>(u"m_AbilityEnded")
                         .object(u"CurrentMontage", nullptr)
                         .array(u"ActiveTasks", object_inner());
  pawn_anim = ClassBuilder(u"/Script/Kvo", u"PlayerAnimInstance", game.anim_instance_class)
                  .object(u"m_AbilitySystemComponent", ability_system);
  close_montage = game.make_montage(
      u"/Game/AnimLibrary/Humanoid/Man/Actions/Door/Man_CloseDoor_Left_Montage.Man_CloseDoor_Left_Montage");
}

// The component belongs to the pawn but is reached through the mesh: AnimScriptInstance leads to
// the anim instance, whose m_AbilitySystemComponent leads on to the component. An anim instance
// the mesh already had is replaced.
UObject* CloseAbilityHost::give_component(const CannedGame::Player& player) {
  UObject* anim = StandIn::NewObject(pawn_anim, player.mesh, u"PlayerAnim");
  UObject* component = StandIn::NewObject(ability_system, player.pawn, u"AbilitySystem");
  *anim->GetValuePtrByPropertyNameInChain<UObject*>(u"m_AbilitySystemComponent") = component;
  *player.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = anim;
  return component;
}

UObject* CloseAbilityHost::make_ability(UObject* component, UObject* door, UObject* montage, bool ended) {
  UObject* a = StandIn::NewObject(blocking_ability, component, u"Blocking");
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"m_InteractiveActor") = door;
  *a->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = montage;
  // A bool property can be one bit of a byte, so it is written through its property and not
  // through a plain pointer.
  CastField<FBoolProperty>(a->GetPropertyByNameInChain(u"m_AbilityEnded"))->SetPropertyValueInContainer(a, ended);
  return a;
}

void CloseAbilityHost::set_local_montage(UObject* component, UObject* montage, UObject* animating) {
  auto* info = static_cast<uint8*>(component->GetValuePtrByPropertyNameInChain(u"LocalAnimMontageInfo"));
  // Copies the pointer values themselves, so a null argument clears its field.
  std::memcpy(info, &montage, 8);
  std::memcpy(info + 8, &animating, 8);
}

void CloseAbilityHost::add_specs(UObject* component, const std::vector<uint8>& active,
                                 const std::vector<UObject*>& instances) {
  auto* items = static_cast<FScriptArray*>(component->GetValuePtrByPropertyNameInChain(u"ActivatableAbilities"));
  // Specs already present stay and the new ones follow them: with 2 there and 3 added, the new
  // ones fill bytes 96 to 239.
  const int32 first = items->ArrayNum;
  items->AddUninitialized(static_cast<int32>(active.size()), 48);
  // The added memory is uninitialised. Zeroing it makes both instance arrays of each spec empty,
  // which the AddUninitialized on the inner list depends on.
  std::memset(static_cast<uint8*>(items->Data) + first * 48, 0, active.size() * 48);
  for (std::size_t i = 0; i < active.size(); ++i) {
    uint8* spec = static_cast<uint8*>(items->Data) + (first + i) * 48;
    spec[0] = active[i];
    // `instances` runs parallel to `active` and needs an entry for each count; null leaves that
    // spec without an instance.
    if (instances[i] == nullptr) continue;
    auto* list = reinterpret_cast<FScriptArray*>(spec + 16);
    list->AddUninitialized(1, 8);
    std::memcpy(list->Data, &instances[i], 8);
  }
}

}  // namespace Brask::Testing
