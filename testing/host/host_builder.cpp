/*
 * Implements the builders that declare classes and functions in the in-process engine, a small
 * game made with them, and a recorder that wraps natives. A FunctionSpec collects parameters,
 * ClassBuilder moves them into a declared function, and set_native turns each engine call into a
 * Call whose accessors find parameters by name. CannedGame uses this to declare its classes in
 * dependency order, then spawns players and travels between worlds. CallRecorder is applied last,
 * because it wraps whatever native a function has at that moment.
 */
#include "testing/host/host_builder.h"

#include <stdexcept>

#include "platform/win32/fault_guard.h"

namespace Brask::Testing {
namespace {
FBoolProperty* bool_param_of(UFunction* function, const char16_t* name) {
  // CastField gives null both for a missing parameter and for one of another kind, so a single
  // check covers the two cases.
  auto* p = CastField<FBoolProperty>(function->GetPropertyByNameInChain(name));
  if (p == nullptr) throw std::invalid_argument("no such bool parameter");
  return p;
}

std::unique_ptr<FProperty> make_class_property(const char16_t* name, UClass* meta, uint64 flags) {
  // A class property is an object property whose value is itself a class, hence UClass as the
  // object type. MetaClass then narrows which classes it may hold. The cast below is valid because
  // FClassProperty was the kind asked for.
  auto p = StandIn::MakeObjectProperty(FClassProperty::StaticClass(), name, UClass::StaticClass(), flags);
  static_cast<FClassProperty*>(p.get())->MetaClass = meta;
  return p;
}
}  // namespace

// Finds a parameter by name and returns its address in the block, after checking that size bytes
// fit there. A wrong name throws even when the block is null, because the name is looked up first.
uint8* Call::slot(const char16_t* name, std::size_t size) const {
  FProperty* p = function_->GetPropertyByNameInChain(name);
  if (p == nullptr) throw std::invalid_argument("no such parameter");
  // A missing block is read as the engine would read it: an access fault.
  if (params_ == nullptr)
    Brask::Platform::raise_machine_fault(Brask::Platform::kExceptionAccessViolation,
                                         static_cast<std::uintptr_t>(p->GetOffset_Internal()));
  // Guards both the property and the block. Asking for 8 bytes of a 4-byte float throws, and so
  // does an 8-byte value at offset 8 in a 12-byte block, since 16 is past the end. A value smaller
  // than the property passes.
  if (static_cast<std::size_t>(p->GetSize()) < size ||
      p->GetOffset_Internal() + static_cast<int32>(size) > function_->GetParmsSize())
    throw std::invalid_argument("parameter too small for the value");
  return params() + p->GetOffset_Internal();
}

bool Call::get_bool(const char16_t* name) const {
  // Goes through the property so that its bit mask is applied; a raw copy of the byte would ignore
  // the mask. One byte is all that slot has to find.
  return bool_param_of(function_, name)->GetPropertyValue(slot(name, 1));
}

void Call::set_bool(const char16_t* name, bool v) const {
  bool_param_of(function_, name)->SetPropertyValue(slot(name, 1), v);
}

// Takes ownership of the property and marks it as a parameter, whatever flags the caller gave.
FunctionSpec& FunctionSpec::add(std::unique_ptr<FProperty> p) {
  p->PropertyFlags |= CPF_Parm;
  entries.push_back({std::move(p), next_offset_});
  // An offset set with at() serves one parameter only. After at(16), the next parameter goes to 16
  // and the one after it is again laid out behind its predecessor, which is what -1 asks for.
  next_offset_ = -1;
  return *this;
}
FunctionSpec& FunctionSpec::bool_param(const char16_t* name, uint64 flags) {
  // The mask 0xFF gives the bool the whole byte, unlike the single bits that
  // ClassBuilder::bool_bit can declare.
  return add(StandIn::MakeBoolProperty(name, 0, 0xFF, flags));
}
FunctionSpec& FunctionSpec::object_param(const char16_t* name, UClass* cls, uint64 flags) {
  return add(StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), name, cls, flags));
}
FunctionSpec& FunctionSpec::class_param(const char16_t* name, UClass* meta, uint64 flags) {
  return add(make_class_property(name, meta, flags));
}
FunctionSpec& FunctionSpec::struct_param(const char16_t* name, UScriptStruct* s, uint64 flags) {
  return add(StandIn::MakeStructProperty(name, s, flags));
}

ClassBuilder::ClassBuilder(std::u16string_view package, std::u16string_view name, UClass* super)
    : class_(StandIn::DeclareClass(package, name, super != nullptr ? super : UObject::StaticClass())) {}

ClassBuilder& ClassBuilder::bool_bit(const char16_t* name, int32 offset, uint8 field_mask) {
  // Two flags can share a byte by passing the same offset with different masks, such as 0x01 and
  // 0x02.
  StandIn::AddProperty(class_, StandIn::MakeBoolProperty(name, 0, field_mask), offset);
  return *this;
}
ClassBuilder& ClassBuilder::object(const char16_t* name, UClass* cls, int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeObjectProperty(FObjectProperty::StaticClass(), name, cls), offset);
  return *this;
}
ClassBuilder& ClassBuilder::class_ref(const char16_t* name, UClass* meta, int32 offset) {
  StandIn::AddProperty(class_, make_class_property(name, meta, 0), offset);
  return *this;
}
ClassBuilder& ClassBuilder::weak_object(const char16_t* name, UClass* cls, int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeObjectProperty(FWeakObjectProperty::StaticClass(), name, cls), offset);
  return *this;
}
ClassBuilder& ClassBuilder::soft_object(const char16_t* name, UClass* cls, int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeObjectProperty(FSoftObjectProperty::StaticClass(), name, cls), offset);
  return *this;
}
ClassBuilder& ClassBuilder::struct_prop(const char16_t* name, UScriptStruct* s, int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeStructProperty(name, s), offset);
  return *this;
}
ClassBuilder& ClassBuilder::array(const char16_t* name, std::unique_ptr<FProperty> inner, int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeArrayProperty(name, std::move(inner)), offset);
  return *this;
}
ClassBuilder& ClassBuilder::map(const char16_t* name, std::unique_ptr<FProperty> key, std::unique_ptr<FProperty> value,
                                int32 offset) {
  StandIn::AddProperty(class_, StandIn::MakeMapProperty(name, std::move(key), std::move(value)), offset);
  return *this;
}

// Wraps the constructor already set instead of replacing it. After adding A, B and C, the wrapper
// for C runs the one for B, which runs A first, so the bodies run as A, B, C.
ClassBuilder& ClassBuilder::constructor(std::function<void(UObject*)> body) {
  // Copied by value before the assignment. Reading class_->ClassConstructor inside the lambda
  // instead would find the lambda itself and recurse without end.
  std::function<void(UObject*)> before = class_->ClassConstructor;
  class_->ClassConstructor = [before, body = std::move(body)](UObject* o) {
    if (before) before(o);
    body(o);
  };
  return *this;
}

ClassBuilder& ClassBuilder::default_subobject(const char16_t* property, UClass* cls, const char16_t* subobject_name) {
  // The property must be added before the lookup below, which searches this class's own
  // properties. The constructor keeps the property pointer and uses it to find the field in every
  // object it runs on.
  object(property, cls);
  FProperty* p = class_->FindOwnProperty(FName(property));
  // Owned copy, because the constructor runs later, whenever an object of the class is made.
  std::u16string name(subobject_name);
  return constructor([p, cls, name](UObject* o) {
    UObject* sub = StandIn::CreateDefaultSubobject(o, cls, name);
    std::memcpy(p->ContainerPtrToValuePtr(o), &sub, sizeof sub);
  });
}

// The engine passes a native just the object and the parameter block, so the function is captured
// to let Call look up names and sizes. This replaces the current native: a CallRecorder watch set
// earlier is dropped, so watch after this call.
void set_native(UFunction* f, NativeBody body) {
  f->SetNativeFunc([f, body = std::move(body)](UObject* o, void* p) {
    Call c(o, f, p);
    body(c);
  });
}

// Chained spec calls return a reference to the spec, so even a temporary FunctionSpec arrives at
// this overload when it has parameters. The properties are moved out, which leaves null pointers
// in the entries; build a new spec for every function.
ClassBuilder& ClassBuilder::function(const char16_t* name, FunctionSpec& spec, NativeBody body) {
  UFunction* f = StandIn::DeclareFunction(class_, name, nullptr, spec.flags);
  for (auto& e : spec.entries) StandIn::AddProperty(f, std::move(e.property), e.offset);
  // Comes after the last parameter, as it completes the function's layout, and before the body can
  // be called. An empty body leaves the native unset.
  StandIn::FinishFunction(f);
  if (body) set_native(f, std::move(body));
  return *this;
}

// Looks in the Engine package first and in CoreUObject second, so "Actor" is found at once and
// "Object" on the second try. Returns null if neither has the class.
UClass* engine_class(const char16_t* name) {
  std::u16string path = u"/Script/Engine." + std::u16string(name);
  if (auto* c = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path.c_str())) return c;
  path = u"/Script/CoreUObject." + std::u16string(name);
  return UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path.c_str());
}

UScriptStruct* engine_struct(const char16_t* name) {
  // The order is the reverse of engine_class; a name present in both packages gives the
  // CoreUObject struct here.
  for (const char16_t* pkg : {u"/Script/CoreUObject.", u"/Script/Engine."}) {
    std::u16string path = pkg + std::u16string(name);
    if (auto* s = UObjectGlobals::FindObject<UScriptStruct>(nullptr, nullptr, path.c_str())) return s;
  }
  return nullptr;
}

// Declares classes so that each one exists before another uses it as a super or as the type of a
// property. Moving a declaration up can pass on a member that has not been set yet.
CannedGame::CannedGame() {
  world = StandIn::CreateWorld(u"/Game/Maps/TestMap", u"TestMap");
  UClass* actor = AActor::StaticClass();
  UClass* object = UObject::StaticClass();
  anim_montage_class = ClassBuilder(u"/Script/Engine", u"AnimMontage", object).prop<FFloatProperty>(u"SequenceLength");
  anim_instance_class = ClassBuilder(u"/Script/Engine", u"AnimInstance", object)
                            .object(u"CurrentMontage", anim_montage_class)
                            .function(u"Montage_Play", montage_play_spec(anim_montage_class), play_montage)
                            .function(u"Montage_Stop",
                                      FunctionSpec().param<FFloatProperty>(u"InBlendOutTime").object_param(u"Montage", anim_montage_class),
                                      [](Call& c) {
                                        *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = nullptr;
                                      })
                            .function(u"Montage_IsPlaying",
                                      FunctionSpec().object_param(u"Montage", anim_montage_class).ret_bool(), [](Call& c) {
                                        auto* cur = *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage");
                                        auto* m = c.get<UObject*>(u"Montage");
                                        // A null montage asks whether anything plays. With A
                                        // current, asking for A or null gives true and B gives
                                        // false; with nothing current even null gives false.
                                        c.set_bool(u"ReturnValue", cur != nullptr && (m == nullptr || m == cur));
                                      });
  UClass* primitive = engine_class(u"PrimitiveComponent");
  skeletal_mesh_component_class =
      ClassBuilder(u"/Script/Engine", u"SkeletalMeshComponent", primitive)
          .object(u"AnimScriptInstance", anim_instance_class)
          .function(u"GetAnimInstance", FunctionSpec().ret_object(anim_instance_class), [](Call& c) {
            c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance"));
          });
  UClass* player_state = engine_class(u"PlayerState");
  // Controller and Pawn refer to each other. The controller comes first, so its Pawn property is
  // typed as Actor, and K2_GetPawn is added further down once pawn_class exists to be its return
  // type.
  controller_class =
      ClassBuilder(u"/Script/Engine", u"Controller", actor).object(u"Pawn", actor).object(u"PlayerState", player_state);
  pawn_class = ClassBuilder(u"/Script/Engine", u"Pawn", actor)
                   .object(u"Controller", controller_class)
                   .object(u"PlayerState", player_state);
  FProperty* walk_speed = nullptr;
  character_movement_class = ClassBuilder(u"/Script/Engine", u"CharacterMovementComponent", engine_class(u"ActorComponent"))
                                 .prop<FFloatProperty>(u"MaxWalkSpeed");
  walk_speed = character_movement_class->FindOwnProperty(FName(u"MaxWalkSpeed"));
  // Reopens the declared class, because the constructor needs the property pointer and that can be
  // looked up only after prop has added it.
  ClassBuilder(character_movement_class).constructor([walk_speed](UObject* o) {
    *walk_speed->ContainerPtrToValuePtr<float>(o) = 600.0f;
  });
  character_class = ClassBuilder(u"/Script/Engine", u"Character", pawn_class)
                        .default_subobject(u"CapsuleComponent", engine_class(u"CapsuleComponent"), u"CollisionCylinder")
                        .default_subobject(u"Mesh", skeletal_mesh_component_class, u"CharacterMesh0")
                        .default_subobject(u"CharacterMovement", character_movement_class, u"CharMoveComp");
  ClassBuilder(controller_class).function(u"K2_GetPawn", FunctionSpec().ret_object(pawn_class), [](Call& c) {
    c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn"));
  });
  // Player is typed as a plain object since the local player class is declared after this one and
  // needs it for its own property.
  player_controller_class = ClassBuilder(u"/Script/Engine", u"PlayerController", controller_class).object(u"Player", object);
  local_player_class =
      ClassBuilder(u"/Script/Engine", u"LocalPlayer", object).object(u"PlayerController", player_controller_class);
  widget_class = ClassBuilder(u"/Script/UMG", u"UserWidget", object)
                     .prop<FByteProperty>(u"Visibility")
                     .bool_bit(u"bInViewport", -1, 0x01)
                     .function(u"SetVisibility", FunctionSpec().param<FByteProperty>(u"InVisibility"),
                               [](Call& c) {
                                 *c.context()->GetValuePtrByPropertyNameInChain<uint8>(u"Visibility") = c.get<uint8>(u"InVisibility");
                               })
                     .function(u"RemoveFromParent", [](Call& c) {
                       // The flag is one bit of its byte, so it is cleared through the property,
                       // which applies the mask.
                       auto* p = CastField<FBoolProperty>(c.context()->GetPropertyByNameInChain(u"bInViewport"));
                       p->SetPropertyValueInContainer(c.context(), false);
                     })
                     .function(u"IsInViewport", FunctionSpec().ret_bool(), [](Call& c) {
                       auto* p = CastField<FBoolProperty>(c.context()->GetPropertyByNameInChain(u"bInViewport"));
                       c.set_bool(u"ReturnValue", p->GetPropertyValueInContainer(c.context()));
                     });
}

namespace {
// Spawns a controller and a character and links them in both directions, as it does the controller
// and the local player. A null local_player makes a new one; otherwise the given one is pointed at
// the new controller. The player state is left unset, and travel fills it in.
CannedGame::Player spawn_player_for(CannedGame& game, UObject* local_player, const FVector& at) {
  CannedGame::Player p{};
  UWorld* world = game.world;
  p.controller = world->SpawnActor(game.player_controller_class, nullptr, nullptr);
  p.pawn = world->SpawnActor(game.character_class, &at, nullptr);
  p.local_player = local_player != nullptr
                       ? local_player
                       : StandIn::NewObject(game.local_player_class, StandIn::GetEngine(), u"LocalPlayer_0");
  // Already filled here: the character class's constructor created the mesh subobject while the
  // pawn was spawned.
  p.mesh = static_cast<UActorComponent*>(*p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Mesh"));
  p.anim_instance = StandIn::NewObject(game.anim_instance_class, p.mesh);
  *p.mesh->GetValuePtrByPropertyNameInChain<UObject*>(u"AnimScriptInstance") = p.anim_instance;
  *p.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"Controller") = p.controller;
  *p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Pawn") = p.pawn;
  *p.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"Player") = p.local_player;
  *p.local_player->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerController") = p.controller;
  return p;
}
}  // namespace

CannedGame::Player CannedGame::spawn_player(const FVector& at) { return spawn_player_for(*this, nullptr, at); }

CannedGame::Travelled CannedGame::travel(const char16_t* map) {
  std::u16string name(map);
  // The member is replaced before any spawning, because spawn_player_for takes its world from it.
  // For a map "Arena" the package is "/Game/Maps/Arena" and the world is named "Arena".
  world = StandIn::TravelWorld(world, u"/Game/Maps/" + name, name);
  Travelled t{};
  t.world = world;
  t.game_mode = world->SpawnActor(engine_class(u"GameModeBase"));
  t.game_state = world->SpawnActor(engine_class(u"GameStateBase"));
  *world->GetValuePtrByPropertyNameInChain<UObject*>(u"AuthorityGameMode") = t.game_mode;
  *world->GetValuePtrByPropertyNameInChain<UObject*>(u"GameState") = t.game_state;
  // Picks up the local player that came through travel. If no player was ever spawned the search
  // gives null and a new one is made.
  t.player = spawn_player_for(*this, UObjectGlobals::FindFirstOf(STR("LocalPlayer")), FVector());
  // Spawned after the player, so both references to it are written here.
  t.player_state = world->SpawnActor(engine_class(u"PlayerState"));
  *t.player.controller->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerState") = t.player_state;
  *t.player.pawn->GetValuePtrByPropertyNameInChain<UObject*>(u"PlayerState") = t.player_state;
  return t;
}

UObject* CannedGame::make_montage(const char16_t* asset_path) {
  // Splits the path at the dot: "/Game/Anim/AM_X.AM_X" gives the package "/Game/Anim/AM_X" and the
  // object "AM_X". The length of 1.5 set below is what Montage_Play then returns for it.
  FSoftObjectPath path{std::u16string_view(asset_path)};
  UPackage* pkg = StandIn::GetPackage(path.PackageName.ToString());
  UObject* m = StandIn::NewObject(anim_montage_class, pkg, path.AssetName.ToString(), RF_Public);
  *m->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") = 1.5f;
  return m;
}

UObject* CannedGame::make_widget(const char16_t* name) {
  UObject* w = StandIn::NewObject(widget_class, StandIn::GetPackage(u"/Engine/Transient"), name);
  // The widget starts as shown, so IsInViewport is true until RemoveFromParent is called. Unlike
  // FrontEndHost::make, this does not add it to the root set.
  CastField<FBoolProperty>(w->GetPropertyByNameInChain(u"bInViewport"))->SetPropertyValueInContainer(w, true);
  return w;
}

FunctionSpec montage_play_spec(UClass* montage_class) {
  FunctionSpec spec;
  // The order of the calls is the memory layout. The pointer takes 0 to 7, the play rate 8 to 11
  // and the byte 12; the start time is aligned to 16, the bool follows at 20 and the float result
  // is aligned to 24.
  spec.object_param(u"MontageToPlay", montage_class)
      .param<FFloatProperty>(u"InPlayRate")
      .param<FByteProperty>(u"ReturnValueType")
      .param<FFloatProperty>(u"InTimeToStartMontageAt")
      .bool_param(u"bStopAllMontages")
      .ret<FFloatProperty>();
  return spec;
}

// Playing B while A is current simply replaces A, and a null montage clears the current one and
// returns 0. Play rate, start time and the stop flag are not read.
void play_montage(Call& c) {
  auto* m = c.get<UObject*>(u"MontageToPlay");
  *c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"CurrentMontage") = m;
  c.ret(m != nullptr ? *m->GetValuePtrByPropertyNameInChain<float>(u"SequenceLength") : 0.0f);
}

UObject* make_game_viewport_client() {
  UEngine* engine = StandIn::GetEngine();
  UObject* client = StandIn::NewObject(engine_class(u"GameViewportClient"), engine);
  *engine->GetValuePtrByPropertyNameInChain<UObject*>(u"GameViewport") = client;
  return client;
}

namespace {
// Records the call and returns the failure to inject. Kept out of the native
// so that no object with a destructor is alive when a fault unwinds by jump.
CallRecorder::Failure record_call(std::vector<CallRecorder::Record>& records,
                                  const std::map<std::u16string, CallRecorder::Failure>& failures, UObject* o,
                                  UFunction* f) {
  std::u16string name = f->GetName();
  // Recorded before the failure is looked up, so calls that go on to throw or fault are counted
  // too.
  records.push_back({o, f, name});
  auto it = failures.find(name);
  return it == failures.end() ? CallRecorder::Failure::None : it->second;
}
}  // namespace

// The wrapper shares the record list and the failure map with the recorder, so a later inject or
// clear takes effect on functions already watched, and the wrapper can outlive the recorder.
// Watching a function twice nests two wrappers, and one normal call is then recorded twice.
void CallRecorder::watch(UFunction* f) {
  NativeFunction original = f->GetNativeFunc();
  auto records = records_;
  auto failures = failures_;
  f->SetNativeFunc([f, original, records, failures](UObject* o, void* p) {
    // Decided before the original runs: Throw and Fault skip it, while ThrowAfter lets its effects
    // stand. If the original itself throws, that exception leaves first. A function without a
    // native is still recorded.
    Failure fail = record_call(*records, *failures, o, f);
    if (fail == Failure::Throw) throw std::runtime_error("injected failure");
    if (fail == Failure::Fault) Brask::Platform::raise_machine_fault(Brask::Platform::kExceptionAccessViolation, 0);
    if (original) original(o, p);
    if (fail == Failure::ThrowAfter) throw std::runtime_error("injected failure after the call");
  });
}

void CallRecorder::watch_all(UClass* cls) {
  // A function that was watched before gets a second wrapper here and is counted double.
  cls->ForEachFunction([this](UFunction* f) { watch(f); });
}

// The failure applies to watched functions of this name on any class, and to every call until it
// is changed. Injecting None turns it off; clear() empties the records only.
void CallRecorder::inject(const char16_t* function_name, Failure failure) { (*failures_)[function_name] = failure; }

int CallRecorder::count(const char16_t* function_name) const {
  int n = 0;
  // Matches by name alone, so functions of the same name on different classes or objects are added
  // together.
  for (const auto& r : *records_) n += r.name == function_name ? 1 : 0;
  return n;
}

}  // namespace Brask::Testing
