// Host-side control of the in-process engine: what tests and the local host
// program use to fill it with content, drive frames and collect garbage.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ue4ss/mod.h"
#include "platform/ue4ss/unreal.h"

namespace RC::Unreal::StandIn {

// Retires every object, hook and asset and rebuilds the core classes
// (/Script/CoreUObject and /Script/Engine). Call at the start of each test.
// Retired objects, classes, functions and properties stay mapped and
// readable (the quarantine) until the process ends, so a pointer a mod keeps
// in a static does not dangle; it is simply no longer found or valid.
void Reset();

// A package "/Script/X" or "/Game/..." (created on first use).
UPackage* GetPackage(StringViewType path);

// Declares a class under `package` ("/Script/Kvo"). Instances are laid out
// from `properties_size` bytes (0: the super's size, aligned).
UClass* DeclareClass(StringViewType package, StringViewType name, UClass* super, int32 properties_size = 0);
UScriptStruct* DeclareStruct(StringViewType package, StringViewType name, int32 size, int32 alignment = 8);
// Adds a function to a class; parameters are added as properties of the
// function with CPF_Parm; the size is the block size.
UFunction* DeclareFunction(UClass* owner, StringViewType name, NativeFunction native, uint32 flags = FUNC_Native);
// Records that `cls` implements the interface class `iface` (its functions
// are then found through the class).
void AddInterface(UClass* cls, UClass* iface, bool implemented_by_blueprint = false);
// Recomputes a function's parameter size and return offset from its properties.
void FinishFunction(UFunction* function);
// Adds the property at `offset` (-1: appended after the current end, aligned).
// Throws std::logic_error when that would grow a class that already has
// instances, a default object or subclasses (their bytes are laid out).
FProperty* AddProperty(UStruct* owner, std::unique_ptr<FProperty> property, int32 offset = -1);

// Factory of property kinds with the engine's sizes and alignments.
std::unique_ptr<FProperty> MakeProperty(FFieldClass* kind, StringViewType name, uint64 flags = 0);
std::unique_ptr<FBoolProperty> MakeBoolProperty(StringViewType name, uint8 byte_offset, uint8 field_mask,
                                                uint64 flags = 0);
std::unique_ptr<FObjectPropertyBase> MakeObjectProperty(FFieldClass* kind, StringViewType name, UClass* cls,
                                                        uint64 flags = 0);
std::unique_ptr<FStructProperty> MakeStructProperty(StringViewType name, UScriptStruct* s, uint64 flags = 0);
std::unique_ptr<FArrayProperty> MakeArrayProperty(StringViewType name, std::unique_ptr<FProperty> inner,
                                                  uint64 flags = 0);
// An enum stored in `underlying` (a numeric kind, usually FByteProperty).
std::unique_ptr<FEnumProperty> MakeEnumProperty(StringViewType name, FFieldClass* underlying, uint64 flags = 0);
std::unique_ptr<FSetProperty> MakeSetProperty(StringViewType name, std::unique_ptr<FProperty> element,
                                              uint64 flags = 0);
std::unique_ptr<FMapProperty> MakeMapProperty(StringViewType name, std::unique_ptr<FProperty> key,
                                              std::unique_ptr<FProperty> value, uint64 flags = 0);

// Constructs an object as every engine construction path does: bytes zeroed,
// each property initialised, the class constructors run (base first: they
// make default subobjects and set native defaults), then the archetype's
// values copied in (the template, else the class default object once one
// was made; references to the archetype's own subobjects become references
// to the new object's), then the construction callbacks fire. A name already
// taken in `outer` by an object of the same class is replaced in place (same
// memory and slot, values rebuilt); of another class, std::logic_error.
UObject* NewObject(UClass* cls, UObject* outer, StringViewType name = {}, uint32 flags = 0);
// The same from the engine's parameters (with a template, `Template`).
UObject* NewObjectFrom(const FStaticConstructObjectParameters& params);
// For class constructors: a subobject of `outer` flagged as a default
// subobject (and as an archetype inside a default object, so searches skip
// it). A component made for an actor is registered with it: a scene
// component becomes the root when there is none, else attaches to the root.
UObject* CreateDefaultSubobject(UObject* outer, UClass* cls, StringViewType name);
template <typename T>
T* CreateDefaultSubobjectOf(UObject* outer, UClass* cls, StringViewType name) {
  return static_cast<T*>(CreateDefaultSubobject(outer, cls, name));
}
// A named socket on a component at a relative location, for GetSocketLocation
// and attachment at a socket.
void AddSocket(UObject* component, StringViewType name, const FVector& relative);

// What stands in a swept actor move's way in a world: given the actor, where
// it starts and where it wants to go (world space), the point where the move
// stops, or nothing to let it complete. Only K2_SetActorLocation with sweep on
// asks; an empty blocker removes the world's. Gone with the world.
using SweepBlocker =
    std::function<std::optional<FVector>(AActor* actor, const FVector& start, const FVector& wanted_end)>;
void SetSweepBlocker(UWorld* world, SweepBlocker blocker);
// Makes the actor's K2_SetActorRotation refuse (return false, rotation kept)
// or throw std::runtime_error from its native; None restores it.
enum class RotationWriteFault { None, Rejected, Throws };
void SetRotationWriteFault(AActor* actor, RotationWriteFault fault);
template <typename T>
T* NewObjectOf(UClass* cls, UObject* outer, StringViewType name = {}, uint32 flags = 0) {
  return static_cast<T*>(NewObject(cls, outer, name, flags));
}
// Renames an object in its outer; a name another object of the outer has is
// refused (std::logic_error), as the engine refuses it.
void Rename(UObject* object, StringViewType new_name);

// A world "/Game/Maps/<name>.<name>" with its persistent level. The engine
// keeps it (a world context) until RemoveWorld; then the next collection
// frees it with everything only it reached.
UWorld* CreateWorld(StringViewType map_package, StringViewType name);
void RemoveWorld(UWorld* world);
UEngine* GetEngine();
// Adds a component as AddComponentByClass does (a scene component becomes the
// root or attaches to it).
UActorComponent* AddComponent(AActor* owner, UClass* component_class, StringViewType name = {});

// Destroys an actor: EndPlay (pre-callbacks, then the class's "ReceiveEndPlay")
// with the reason, then the garbage flag; the memory goes at the next collection.
void DestroyActor(AActor* actor, EEndPlayReason reason = EEndPlayReason::Destroyed);
// Runs BeginPlay on an actor that has not begun play (and its post-callbacks).
void BeginPlay(AActor* actor);

// Level streaming: a sublevel "<name>" of a world, actors spawned into it, and
// its unloading, which ends play for each of its begun actors with the
// removed-from-world reason, then leaves the level and its actors to the next
// collection (the world's persistent level cannot be streamed out).
ULevel* AddStreamingLevel(UWorld* world, StringViewType name);
AActor* SpawnActorInLevel(ULevel* level, UClass* cls, const FVector& location = FVector());
void StreamOutLevel(ULevel* level);

// Marks an object for collection (garbage flag) without EndPlay.
void MarkAsGarbage(UObject* object);
// Collection in two steps, as the engine's: marking traces what the root set
// (packages, "/Script/..." metadata, the engine, what a test roots) reaches
// (outers, classes, a class's super, functions, interfaces, default object and
// property types, so a blueprint class nobody reaches goes; hard object and
// class references in properties, structs, arrays, maps and sets; world
// contexts, levels' actor lists and actors' components; not weak or soft
// references), nulls hard references to
// garbage objects and sets Unreachable on the rest; freeing sets
// begin/finish-destroyed, clears the slots and moves the memory to a
// quarantine that lasts until the process ends. The flag is accepted for
// older callers and changes nothing: every collection is a full one.
void MarkUnreachable(bool everything_unrooted = false);
void FreeUnreachable();
void CollectGarbage(bool everything_unrooted = false);
// Off by default. When on, a new object may be built in the memory of a
// collected one of the same size (as the engine's allocator may hand it
// out), so a stale pointer compares equal to a live object and only the
// object array's serial number tells them apart. Stays set across Reset.
void ReuseCollectedMemory(bool reuse);

// One engine frame: engine-tick pre-callbacks, every actor with ticking
// enabled ("ReceiveTick" native when the class has one, then the actor-tick
// post-callbacks), engine-tick post-callbacks.
void Tick(float delta_seconds);
uint64 FrameNumber();

// Asset table: a soft path resolves to the object the loader makes (once; again
// after it was collected). A fixed object, once collected, no longer loads.
void AddAsset(StringViewType path, std::function<UObject*()> loader, StringViewType asset_class = u"Object");
void AddAsset(StringViewType path, UObject* object);
// An asset only the asset registry loads (UAssetRegistryHelpers::GetAsset):
// its soft path does not resolve until it is loaded.
void AddRegistryOnlyAsset(StringViewType path, std::function<UObject*()> loader,
                          StringViewType asset_class = u"Object");
int32 AssetLoadCount(StringViewType path);

int32 LiveObjectCount();

// Instances of `cls` and its subclasses answer GetWorld themselves, as engine
// classes that override it do: the world given by SetObjectWorld while it
// lives, else none (their outers are not asked).
void OverrideGetWorld(UClass* cls);
void SetObjectWorld(UObject* object, UWorld* world);

// The script VM's way into a function: the same frame, target checks and
// function hooks as ProcessEvent, but no ProcessEvent callbacks fire.
void CallFunctionFromScript(UObject* object, UFunction* function, void* params);

// Level travel: every actor of `from` ends play with the level-transition
// reason, the old world and everything inside it are collected, and a new
// world "<map_package>.<name>" is made (null `from`: only the new world).
UWorld* TravelWorld(UWorld* from, StringViewType map_package, StringViewType name);

// The framework restarting its mods: every callback registered without
// bPersistent is removed (function hooks stay).
void RestartMods();

// Game-thread affinity. The game thread is the one that last ran Reset.
// Once HookEngineTick ran, each engine object access (ProcessEvent, search,
// lookups by name, weak pointers, the object array, construction) from any
// other thread is recorded by the name of the call.
std::thread::id GameThreadId();
std::vector<std::string> OffGameThreadAccesses();
void ClearOffGameThreadAccesses();

// The engine calls a benchmark replays bare: while recording, each
// ProcessEvent that no other ProcessEvent made (a native's own calls are
// part of it) is kept with its target, function and the caller's block as it
// was passed. Starting a recording drops the previous one. A machine fault's
// unwind out of a call leaves the nesting count wrong until the next start.
struct RecordedCall {
  UObject* target = nullptr;
  UFunction* function = nullptr;
  std::vector<uint8> params;
};
void RecordProcessEvents(bool on);
const std::vector<RecordedCall>& RecordedProcessEvents();

// Loads a mod shared library and drives it like the framework: the update
// callback runs on a framework thread of the host's own (the caller waits
// for it), the engine frame on the calling thread, which is the game thread.
class ModHost {
 public:
  ModHost();
  ModHost(const ModHost&) = delete;
  ModHost& operator=(const ModHost&) = delete;
  ~ModHost();
  // dlopen, start_mod, on_program_start, on_cpp_mods_loaded. Throws
  // std::runtime_error with the reason.
  void Load(const std::string& path);
  // on_unreal_init, as when the engine is ready.
  void FireEngineReady();
  // on_update on the framework thread, as once per framework update; an
  // exception it throws is rethrown here.
  void FireUpdate();
  // on_update then one engine frame.
  void Frame(float delta_seconds);
  // uninstall_mod, then dlclose.
  void Unload();
  CppUserModBase* Mod() const { return mod_; }
  std::thread::id FrameworkThreadId() const;

 private:
  struct FrameworkThread;
  std::unique_ptr<FrameworkThread> framework_;
  void* handle_ = nullptr;
  CppUserModBase* mod_ = nullptr;
};

}  // namespace RC::Unreal::StandIn
