#include "testing/host/local_pawn/local_pawn_host.h"

#include <cstring>

namespace Brask::Testing {
namespace {

// The result is a reference into the object's own memory, so assigning to it writes the property.
// Neither the name nor the type is checked: T must have the property's exact width, such as uint8
// for a byte property.
template <typename T>
T& field(UObject* o, const char16_t* name) {
  return *static_cast<T*>(o->GetValuePtrByPropertyNameInChain(name));
}
// Copies as many bytes as a vector has under the current engine version, so the same call serves
// float and double vectors.
void put_vector(UObject* o, const char16_t* name, const FVector& v) {
  std::memcpy(o->GetValuePtrByPropertyNameInChain(name), v.Bytes(), Version::VectorSize());
}
// Goes through the property because a bool may be one bit of a byte; the property's setter applies
// the mask that a plain byte write would ignore.
void put_bool(UObject* o, const char16_t* name, bool v) {
  CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
}

}  // namespace

LocalPawnHost::LocalPawnHost(CannedGame& g) : game(g) {
  UScriptStruct* vector = engine_struct(u"Vector");
  // The engine's movement component keeps its mode and velocity (other content may have declared them).
  ClassBuilder movement(game.character_movement_class);
  // Each field is tested on its own, so a class that already has one of them still gets the other
  // and neither is declared twice.
  if (game.character_movement_class->FindOwnProperty(FName(u"MovementMode")) == nullptr)
    movement.prop<FByteProperty>(u"MovementMode");
  if (game.character_movement_class->FindOwnProperty(FName(u"Velocity")) == nullptr)
    movement.struct_prop(u"Velocity", vector);
  locomotion_module = ClassBuilder(u"/Script/Kvo", u"DataModule_Locomotion", UObject::StaticClass())
                          .prop<FByteProperty>(u"m_MovementState")
                          .prop<FByteProperty>(u"m_MovementAction")
                          .prop<FByteProperty>(u"m_RequestedMovementAction")
                          .prop<FByteProperty>(u"m_ClimbType")
                          .prop<FByteProperty>(u"m_WalkSpeed")
                          .prop<FFloatProperty>(u"m_MovementInputAmount")
                          .struct_prop(u"m_ClimbingInput", vector);
  data_module_component =
      ClassBuilder(u"/Script/Kvo", u"DataModuleComponent", engine_class(u"ActorComponent"))
          .array(u"m_DataModules", StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), u"Inner", UObject::StaticClass()));
  anim_instance = ClassBuilder(u"/Script/Kvo", u"DravikAnimInstance", game.anim_instance_class)
                      .prop<FByteProperty>(u"m_DesiredMovementAction")
                      .bool_bit(u"bIsOnLadder", -1, 0x01);
  // Comes last because its fields are typed with the two module classes made above. The default
  // subobject gives a spawned character its DataModuleComponent, which spawn() reads back.
  player_character = ClassBuilder(u"/Script/Kvo", u"DravikPlayerCharacter", game.character_class)
                         .object(u"m_DataModule_Locomotion", locomotion_module)
                         .default_subobject(u"DataModuleComponent", data_module_component, u"DataModuleComponent");
}

LocalPawnHost::Pawn LocalPawnHost::spawn(const FVector& at) {
  Pawn p;
  UWorld* world = game.world;
  p.controller = world->SpawnActor(game.player_controller_class, nullptr, nullptr);
  p.pawn = world->SpawnActor(player_character, &at, nullptr);
  p.local_player = StandIn::NewObject(game.local_player_class, StandIn::GetEngine());
  // The mesh and the movement component come with the character's class, so they are looked up
  // here, not created.
  p.mesh = static_cast<UActorComponent*>(field<UObject*>(p.pawn, u"Mesh"));
  p.movement = static_cast<UActorComponent*>(field<UObject*>(p.pawn, u"CharacterMovement"));
  p.anim_instance = StandIn::NewObject(anim_instance, p.mesh);
  field<UObject*>(p.mesh, u"AnimScriptInstance") = p.anim_instance;
  p.locomotion = StandIn::NewObject(locomotion_module, p.pawn, u"DataModule_Locomotion");
  field<UObject*>(p.pawn, u"m_DataModule_Locomotion") = p.locomotion;
  // Matches the default of Locomotion::movement_state, so a fresh pawn and one set from a default
  // Locomotion agree.
  field<uint8>(p.locomotion, u"m_MovementState") = 1;
  UObject* modules = field<UObject*>(p.pawn, u"DataModuleComponent");
  auto* array = CastField<FArrayProperty>(modules->GetPropertyByNameInChain(u"m_DataModules"));
  auto* data = static_cast<FScriptArray*>(array->ContainerPtrToValuePtr(modules));
  // The slot is added before GetData() is read, since growing the array may move its storage.
  const int32 i = array->AddValue(data);
  static_cast<UObject**>(data->GetData())[i] = p.locomotion;
  // Possession is made of plain pointers in both directions: pawn and controller, then controller
  // and local player. A reader can start at either end.
  field<UObject*>(p.pawn, u"Controller") = p.controller;
  field<UObject*>(p.controller, u"Pawn") = p.pawn;
  field<UObject*>(p.controller, u"Player") = p.local_player;
  field<UObject*>(p.local_player, u"PlayerController") = p.controller;
  return p;
}

void LocalPawnHost::set_movement(const Pawn& p, uint8 movement_mode, const FVector& velocity) {
  field<uint8>(p.movement, u"MovementMode") = movement_mode;
  put_vector(p.movement, u"Velocity", velocity);
}

// Every field is overwritten, so members left at their defaults reset earlier values. The desired
// action and the ladder flag go to the animation instance, the rest to the module.
void LocalPawnHost::set_locomotion(const Pawn& p, const Locomotion& v) {
  field<uint8>(p.locomotion, u"m_MovementState") = v.movement_state;
  field<uint8>(p.locomotion, u"m_MovementAction") = v.movement_action;
  field<uint8>(p.locomotion, u"m_RequestedMovementAction") = v.requested_action;
  field<uint8>(p.locomotion, u"m_ClimbType") = v.climb_type;
  field<uint8>(p.locomotion, u"m_WalkSpeed") = v.walk_speed;
  field<float>(p.locomotion, u"m_MovementInputAmount") = v.input_amount;
  put_vector(p.locomotion, u"m_ClimbingInput", v.climbing_input);
  field<uint8>(p.anim_instance, u"m_DesiredMovementAction") = v.desired_action;
  put_bool(p.anim_instance, u"bIsOnLadder", v.on_ladder);
}

Platform::WindowHandle LocalPawnHost::add_game_windows(Platform::Desktop& desktop, std::uint32_t process_id) {
  Platform::WindowInfo main;
  main.process_id = process_id;
  main.class_name = u"UnrealWindow";
  main.title = u"Dravik";
  main.rect = {0, 0, 1920, 1080};
  main.visible = true;
  main.style = Platform::kStyleOverlappedWindow;
  // The main window is created first because the popup needs its handle as owner.
  const Platform::WindowHandle game_window = desktop.create_window(main);

  Platform::WindowInfo popup = main;  // owned by the main window
  popup.title = u"Popup";
  popup.rect = {0, 0, 2560, 1440};
  popup.owner = game_window;
  desktop.create_window(popup);

  // Copied from the main window and not from the popup, so it has no owner and the tool style is
  // what sets it apart.
  Platform::WindowInfo tool = main;
  tool.title = u"Overlay";
  tool.rect = {0, 0, 2560, 1440};
  tool.ex_style = Platform::kExStyleToolWindow;
  desktop.create_window(tool);

  Platform::WindowInfo hidden = main;
  hidden.title = u"Splash";
  hidden.rect = {0, 0, 2560, 1440};
  hidden.visible = false;
  desktop.create_window(hidden);

  Platform::WindowInfo other = main;
  // At 3840 x 2160 this is the largest window of all, so the process id alone must rule it out.
  other.process_id = process_id + 1;
  other.title = u"Another program";
  other.rect = {0, 0, 3840, 2160};
  desktop.create_window(other);
  return game_window;
}

}  // namespace Brask::Testing
