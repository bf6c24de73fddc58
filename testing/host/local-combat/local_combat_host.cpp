/*
 * Adds combat state to the pawns of LocalPawnHost. The constructor declares the attack, combat
 * module, archery and animation config classes and extends the controller, locomotion and
 * animation classes, so it belongs before the spawning of pawns that need those fields. spawn()
 * makes a pawn and attaches the new parts; set(), play(), set_attack() and set_anim_config() then
 * write straight into properties. No combat logic runs in between, so the state stays exactly as
 * written.
 */
#include "testing/host/local-combat/local_combat_host.h"

namespace Brask::Testing {
namespace {

// Gives a reference for both reading and writing. T has to match the property's storage, uint8 for
// a byte property and int32 for an int property, and the name must exist, because neither is
// checked.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *static_cast<T*>(o->GetValuePtrByPropertyNameInChain(name));
}
// Goes through the property so that only the bit of its mask changes. The name must belong to a
// bool property; for another kind the cast gives null.
void put_bool(UObject* o, const char16_t* name, bool v) {
  CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
}

}  // namespace

LocalCombatHost::LocalCombatHost(CannedGame& g) : game(g), pawns(g) {
  // The classes are made in order of use: attack_class before the combat module that refers to it,
  // and the archery and config classes before the animation instance fields of those types.
  attack_class = ClassBuilder(u"/Script/Kvo", u"CombatAttack", UObject::StaticClass())
                     .object(u"m_Montage", game.anim_montage_class)
                     .function(u"GetAttackMontage", FunctionSpec().ret_object(game.anim_montage_class),
                               [](Call& c) { c.ret(field<UObject*>(c.context(), u"m_Montage")); });
  combat_module = ClassBuilder(u"/Script/Kvo", u"DataModule_Combat", UObject::StaticClass())
                      .prop<FByteProperty>(u"m_Stance")
                      .prop<FByteProperty>(u"m_DesiredStance")
                      .prop<FByteProperty>(u"m_AttackState")
                      .prop<FByteProperty>(u"m_AttackCount")
                      .prop<FByteProperty>(u"m_CurrentRangedState")
                      .object(u"m_CurrentAttack", attack_class)
                      .function(u"GetCurrentAttack", FunctionSpec().ret_object(attack_class),
                                [](Call& c) { c.ret(field<UObject*>(c.context(), u"m_CurrentAttack")); });
  archery_component = ClassBuilder(u"/Script/Kvo", u"ArcheryComponent", engine_class(u"ActorComponent"))
                          .prop<FIntProperty>(u"m_CurrentArcheryState")
                          .object(u"m_ArrowInHand", UObject::StaticClass());
  anim_config_class = ClassBuilder(u"/Script/Kvo", u"AnimConfig", UObject::StaticClass());
  // From here existing classes are extended, not declared anew, so the pawns that `pawns` spawns
  // carry these fields too.
  ClassBuilder(game.player_controller_class).struct_prop(u"ControlRotation", engine_struct(u"Rotator"));
  ClassBuilder(pawns.locomotion_module).prop<FByteProperty>(u"m_Stance").prop<FByteProperty>(u"m_RequestedStance");
  ClassBuilder(pawns.anim_instance)
      .bool_bit(u"m_IsInCombat", -1, 0x01)
      .bool_bit(u"m_IsAlive", -1, 0x01)
      .bool_bit(u"m_IsFiring", -1, 0x01)
      .bool_bit(u"m_IsAiming", -1, 0x01)
      .bool_bit(u"bIsThrowing", -1, 0x01)
      .bool_bit(u"m_IsUsingCrossBow", -1, 0x01)
      .bool_bit(u"m_IsAggressive", -1, 0x01)
      .bool_bit(u"bHasItemInHand", -1, 0x01)
      .bool_bit(u"bHasTorchInHand", -1, 0x01)
      .prop<FByteProperty>(u"m_ItemState")
      .prop<FByteProperty>(u"m_MovementAction")
      .object(u"m_CurrentAnimConfig", anim_config_class)
      .object(u"m_ArcheryComponent", archery_component)
      .object(u"m_DataModule_Combat", combat_module)
      .object(u"m_DataModule_Locomotion", pawns.locomotion_module)
      .object(u"m_ActiveMontage", game.anim_montage_class)
      .function(u"GetCurrentActiveMontage", FunctionSpec().ret_object(game.anim_montage_class),
                [](Call& c) { c.ret(field<UObject*>(c.context(), u"m_ActiveMontage")); });
}

LocalCombatHost::Pawn LocalCombatHost::spawn(const FVector& at) {
  Pawn p;
  // The cast selects the base part of `p`, so the assignment fills what LocalPawnHost made and
  // leaves `combat` and `archery` for the lines below.
  static_cast<LocalPawnHost::Pawn&>(p) = pawns.spawn(at);
  p.combat = StandIn::NewObject(combat_module, p.pawn, u"DataModule_Combat");
  UObject* modules = field<UObject*>(p.pawn, u"DataModuleComponent");
  auto* array = CastField<FArrayProperty>(modules->GetPropertyByNameInChain(u"m_DataModules"));
  auto* data = static_cast<FScriptArray*>(array->ContainerPtrToValuePtr(modules));
  // Appends behind the modules already there; with one present, the new index is 1. GetData() is
  // read only afterwards, because growing the array may move its storage.
  const int32 i = array->AddValue(data);
  static_cast<UObject**>(data->GetData())[i] = p.combat;
  p.archery = StandIn::NewObject(archery_component, p.pawn, u"ArcheryComponent");
  field<UObject*>(p.anim_instance, u"m_ArcheryComponent") = p.archery;
  // Makes a pawn count as alive even if the test never calls set(), which later overwrites this
  // with its own value.
  put_bool(p.anim_instance, u"m_IsAlive", true);
  StandIn::AddSocket(p.mesh, u"Hand_R", kHandSocket);
  return p;
}

// Writes every signal each time, so a field left at its default in `s` undoes an earlier value. To
// change one signal, keep the Signals object, edit it and pass it again. The montage, the current
// attack and the animation config are not touched.
void LocalCombatHost::set(const Pawn& p, const Signals& s) {
  UObject* i = p.anim_instance;
  put_bool(i, u"m_IsInCombat", s.in_combat);
  put_bool(i, u"m_IsAlive", s.alive);
  put_bool(i, u"m_IsFiring", s.firing);
  put_bool(i, u"m_IsAiming", s.aiming);
  put_bool(i, u"bIsThrowing", s.throwing);
  put_bool(i, u"m_IsUsingCrossBow", s.crossbow);
  put_bool(i, u"m_IsAggressive", s.aggressive);
  put_bool(i, u"bHasItemInHand", s.item_in_hand);
  put_bool(i, u"bHasTorchInHand", s.torch_in_hand);
  field<uint8>(i, u"m_ItemState") = s.item_state;
  field<uint8>(i, u"m_DesiredMovementAction") = s.desired_action;
  // The combat and locomotion modules each have an m_Stance, fed from separate signals, so a test
  // can make the two disagree.
  field<uint8>(p.combat, u"m_Stance") = s.stance;
  field<uint8>(p.combat, u"m_DesiredStance") = s.desired_stance;
  field<uint8>(p.combat, u"m_AttackState") = s.attack_state;
  field<uint8>(p.combat, u"m_AttackCount") = s.attack_count;
  field<uint8>(p.combat, u"m_CurrentRangedState") = s.ranged_state;
  field<uint8>(p.locomotion, u"m_Stance") = s.locomotion_stance;
  field<uint8>(p.locomotion, u"m_RequestedStance") = s.requested_locomotion_stance;
  field<uint8>(p.locomotion, u"m_MovementAction") = s.movement_action;
  field<uint8>(p.locomotion, u"m_RequestedMovementAction") = s.requested_action;
  field<uint8>(p.locomotion, u"m_MovementState") = s.movement_state;
  // The archery state is an int property, unlike the byte states above; a uint8 write would change
  // just one of its four bytes.
  field<int32>(p.archery, u"m_CurrentArcheryState") = s.archery_state;
}

// Sets what GetCurrentActiveMontage returns without going through Montage_Play; it stays until the
// next write, and null means nothing is playing.
void LocalCombatHost::play(const Pawn& p, UObject* montage) { field<UObject*>(p.anim_instance, u"m_ActiveMontage") = montage; }
// GetCurrentAttack answers with this object, and null ends the attack.
void LocalCombatHost::set_attack(const Pawn& p, UObject* attack) { field<UObject*>(p.combat, u"m_CurrentAttack") = attack; }

UObject* LocalCombatHost::set_anim_config(const Pawn& p, const char16_t* name) {
  // A null name clears the config and returns null. Otherwise each call makes a new object whose
  // name is the only thing set on it.
  UObject* config = name == nullptr ? nullptr : StandIn::NewObject(anim_config_class, p.anim_instance, name);
  field<UObject*>(p.anim_instance, u"m_CurrentAnimConfig") = config;
  return config;
}

}  // namespace Brask::Testing
