#include "testing/host/equipment/equipment_host.h"

#include <cstring>

#include "platform/ue4ss/stand_in.h"

namespace Brask::Testing {

EquipmentHost::EquipmentHost(UClass* character) : character_class(character) {
  EquipmentHost* h = this;
  inventory_class = ClassBuilder(u"/Script/Kvo", u"InventoryComponent", engine_class(u"ActorComponent"))
                        .function(u"GetFirstEquippedMeleeWeapon", FunctionSpec().ret_object(nullptr),
                                  [h](Call& c) {
                                    const auto it = h->melee_.find(c.context());
                                    c.ret(it != h->melee_.end() ? it->second : nullptr);
                                  })
                        .function(u"GetFirstEquippedRangedWeapon", FunctionSpec().ret_object(nullptr),
                                  [](Call& c) { c.ret(static_cast<UObject*>(nullptr)); });
  UClass* inventory = inventory_class;
  ClassBuilder(character)
      .object(u"m_Inventory", inventory)
      .function(u"GetInventory", FunctionSpec().ret_object(inventory),
                [](Call& c) { c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory")); });
}

UObject* EquipmentHost::give_inventory(AActor* character) {
  UObject* inventory = StandIn::NewObject(inventory_class, character, u"Inventory");
  *character->GetValuePtrByPropertyNameInChain<UObject*>(u"m_Inventory") = inventory;
  melee_[inventory] = nullptr;
  return inventory;
}

UObject* EquipmentHost::make_weapon(const std::u16string& name, float damage) {
  UClass*& cls = classes_[name];
  if (cls == nullptr)
    cls = ClassBuilder(u"/Script/Angelscript", name.c_str())
              .map(u"m_DamageBase", StandIn::MakeProperty(FByteProperty::StaticClass(), u"Key"),
                   StandIn::MakeProperty(FFloatProperty::StaticClass(), u"Value"));
  UObject* o = StandIn::NewObject(cls, StandIn::GetPackage(u"/Game/Items"), {});
  o->GetObjectItem()->SetRootSet();
  auto* prop = CastField<FMapProperty>(cls->GetPropertyByNameInChain(u"m_DamageBase"));
  auto* map = o->GetValuePtrByPropertyNameInChain<FScriptMap>(u"m_DamageBase");
  const auto& layout = prop->GetMapLayout();
  const int32 at = map->Pairs.Elements.AddUninitialized(layout.SetLayout.SparseArrayLayout);
  auto* pair = static_cast<uint8*>(map->Pairs.Elements.GetData(at, layout.SetLayout.SparseArrayLayout));
  pair[layout.KeyOffset] = 0;
  std::memcpy(pair + layout.ValueOffset, &damage, 4);
  return o;
}

}  // namespace Brask::Testing
