// Host-game content for tests on the in-process engine: classes with
// properties at offsets and native functions as lambdas, canned game
// classes, and a call recorder with failure injection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/unreal.h"

namespace Brask::Testing {

using namespace RC::Unreal;  // NOLINT: test support speaks the engine's names

// One call of a native, with name-based access to its parameter block.
class Call {
 public:
  Call(UObject* context, UFunction* function, void* params) : context_(context), function_(function), params_(params) {}
  UObject* context() const { return context_; }
  UFunction* function() const { return function_; }
  uint8* params() const { return static_cast<uint8*>(params_); }

  template <typename T>
  T get(const char16_t* name) const {
    T v;
    std::memcpy(&v, slot(name, sizeof(T)), sizeof v);
    return v;
  }
  template <typename T>
  void set(const char16_t* name, const T& v) const {
    std::memcpy(slot(name, sizeof(T)), &v, sizeof v);
  }
  bool get_bool(const char16_t* name) const;
  void set_bool(const char16_t* name, bool v) const;
  template <typename T>
  void ret(const T& v) const {
    set(u"ReturnValue", v);
  }

 private:
  uint8* slot(const char16_t* name, std::size_t size) const;
  UObject* context_;
  UFunction* function_;
  void* params_;
};

using NativeBody = std::function<void(Call&)>;

// Parameters in declaration order; each is aligned after the previous one.
class FunctionSpec {
 public:
  template <typename Kind>
  FunctionSpec& param(const char16_t* name, uint64 flags = 0) {
    return add(StandIn::MakeProperty(Kind::StaticClass(), name, flags));
  }
  FunctionSpec& bool_param(const char16_t* name, uint64 flags = 0);
  FunctionSpec& object_param(const char16_t* name, UClass* cls, uint64 flags = 0);
  FunctionSpec& class_param(const char16_t* name, UClass* meta, uint64 flags = 0);
  FunctionSpec& struct_param(const char16_t* name, UScriptStruct* s, uint64 flags = 0);
  template <typename Kind>
  FunctionSpec& ret() {
    return param<Kind>(u"ReturnValue", CPF_ReturnParm | CPF_OutParm);
  }
  FunctionSpec& ret_bool() { return bool_param(u"ReturnValue", CPF_ReturnParm | CPF_OutParm); }
  FunctionSpec& ret_object(UClass* cls) { return object_param(u"ReturnValue", cls, CPF_ReturnParm | CPF_OutParm); }
  FunctionSpec& ret_struct(UScriptStruct* s) { return struct_param(u"ReturnValue", s, CPF_ReturnParm | CPF_OutParm); }
  // Places the next parameter at `offset` instead of after the previous one.
  FunctionSpec& at(int32 offset) {
    next_offset_ = offset;
    return *this;
  }
  FunctionSpec& add(std::unique_ptr<FProperty> p);
  // A native function (the default) has FUNC_Native; a script one (a
  // blueprint function the script VM runs) has not. The body runs either way.
  FunctionSpec& native() {
    flags |= FUNC_Native;
    return *this;
  }
  FunctionSpec& script() {
    flags &= ~static_cast<uint32>(FUNC_Native);
    return *this;
  }
  FunctionSpec& with_flags(uint32 extra) {
    flags |= extra;
    return *this;
  }

  uint32 flags = FUNC_Native;
  struct Entry {
    std::unique_ptr<FProperty> property;
    int32 offset;
  };
  std::vector<Entry> entries;

 private:
  int32 next_offset_ = -1;
};

class ClassBuilder {
 public:
  // Package like u"/Script/Kvo"; super defaults to Object.
  ClassBuilder(std::u16string_view package, std::u16string_view name, UClass* super = nullptr);
  explicit ClassBuilder(UClass* existing) : class_(existing) {}

  template <typename Kind>
  ClassBuilder& prop(const char16_t* name, int32 offset = -1) {
    StandIn::AddProperty(class_, StandIn::MakeProperty(Kind::StaticClass(), name), offset);
    return *this;
  }
  // A bit-field boolean: its byte at `offset`, its bit(s) in `field_mask`.
  ClassBuilder& bool_bit(const char16_t* name, int32 offset, uint8 field_mask);
  ClassBuilder& object(const char16_t* name, UClass* cls, int32 offset = -1);
  ClassBuilder& class_ref(const char16_t* name, UClass* meta, int32 offset = -1);
  ClassBuilder& weak_object(const char16_t* name, UClass* cls, int32 offset = -1);
  ClassBuilder& soft_object(const char16_t* name, UClass* cls, int32 offset = -1);
  ClassBuilder& struct_prop(const char16_t* name, UScriptStruct* s, int32 offset = -1);
  ClassBuilder& array(const char16_t* name, std::unique_ptr<FProperty> inner, int32 offset = -1);
  ClassBuilder& map(const char16_t* name, std::unique_ptr<FProperty> key, std::unique_ptr<FProperty> value,
                    int32 offset = -1);
  // Runs on every new object of the class (after its supers' constructors),
  // as the engine's C++ constructor; several calls run in order.
  ClassBuilder& constructor(std::function<void(UObject*)> body);
  // An object property `property` that the constructor fills with a default
  // subobject `subobject_name` of `cls` (a component made for an actor is
  // registered with it: the first scene component becomes the root, later
  // ones attach to it).
  ClassBuilder& default_subobject(const char16_t* property, UClass* cls, const char16_t* subobject_name);
  // The FunctionSpec parameters move into the function.
  ClassBuilder& function(const char16_t* name, FunctionSpec& spec, NativeBody body);
  ClassBuilder& function(const char16_t* name, FunctionSpec&& spec, NativeBody body) {
    return function(name, spec, std::move(body));
  }
  ClassBuilder& function(const char16_t* name, NativeBody body) { return function(name, FunctionSpec{}, std::move(body)); }

  UClass* get() const { return class_; }
  operator UClass*() const { return class_; }  // NOLINT: reads like the class itself

 private:
  UClass* class_;
};

// Sets a native body on an existing function (keeps its parameters).
void set_native(UFunction* f, NativeBody body);

// The class of an engine type by short name (u"Actor", u"Vector" struct via find_struct).
UClass* engine_class(const char16_t* name);
UScriptStruct* engine_struct(const char16_t* name);

// A small host game: a world and the usual actor and object classes.
struct CannedGame {
  CannedGame();
  UWorld* world;
  UClass* pawn_class;              // Actor: Controller (object)
  // Pawn with default subobjects, named as the engine's: capsule
  // "CollisionCylinder" (the root, CapsuleComponent), skeletal mesh
  // "CharacterMesh0" (Mesh, attached to the capsule) and movement
  // "CharMoveComp" (CharacterMovement).
  UClass* character_class;
  UClass* character_movement_class;  // ActorComponent: MaxWalkSpeed (600)
  UClass* controller_class;        // Actor: Pawn (object), "GetPawn"
  UClass* player_controller_class; // Controller: Player (object)
  UClass* local_player_class;      // Object: PlayerController (object)
  UClass* skeletal_mesh_component_class;  // PrimitiveComponent: AnimScriptInstance (object), "GetAnimInstance"
  UClass* anim_instance_class;     // Object: "Montage_Play", "Montage_Stop", "Montage_IsPlaying"
  UClass* widget_class;            // Object: "SetVisibility", "RemoveFromParent", "IsInViewport"
  UClass* anim_montage_class;      // Object

  // A character with a controller, a local player, its mesh and an anim instance.
  struct Player {
    AActor* pawn;
    AActor* controller;
    UObject* local_player;
    UActorComponent* mesh;
    UObject* anim_instance;
  };
  Player spawn_player(const FVector& at = FVector());

  // Level travel to "/Game/Maps/<map>.<map>" (StandIn::TravelWorld: every
  // actor ends play with the level-transition reason, the old world is
  // collected), then the new world's game mode and game state (also set as
  // the world's "AuthorityGameMode" and "GameState") and a player whose
  // controller and pawn share a player state. The local player survives
  // travel, as the engine's does; `world` becomes the new world.
  struct Travelled {
    UWorld* world;
    AActor* game_mode;
    AActor* game_state;
    AActor* player_state;
    Player player;
  };
  Travelled travel(const char16_t* map);
  UObject* make_montage(const char16_t* asset_path);  // "/Game/Anim/AM_X.AM_X"
  UObject* make_widget(const char16_t* name);
};

// A game viewport client of the engine's 5.4 layout (944 bytes; the five mode
// bytes at 937..941 start at 0), made inside the engine and set as its
// "GameViewport". A second call replaces the property's value; the old client
// lives on until the test collects it.
UObject* make_game_viewport_client();

// "Montage_Play" as the engine declares it on an anim instance, and a body
// that makes the montage the instance's "CurrentMontage" and returns its
// "SequenceLength" (0 for none).
FunctionSpec montage_play_spec(UClass* montage_class);
void play_montage(Call& c);

// Records calls of watched functions and injects failures into them.
class CallRecorder {
 public:
  // ThrowAfter: the call does its work, then throws (an engine that fails after its write).
  enum class Failure { None, Throw, Fault, ThrowAfter };
  struct Record {
    UObject* context;
    UFunction* function;
    std::u16string name;
  };

  // Wraps the function's native: record, then inject or run the original.
  void watch(UFunction* f);
  void watch_all(UClass* cls);
  void inject(const char16_t* function_name, Failure failure);
  int count(const char16_t* function_name) const;
  const std::vector<Record>& records() const { return *records_; }
  void clear() { records_->clear(); }

 private:
  std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
  std::shared_ptr<std::map<std::u16string, Failure>> failures_ = std::make_shared<std::map<std::u16string, Failure>>();
};

}  // namespace Brask::Testing
