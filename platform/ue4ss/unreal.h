// Reflection API of the engine as the mod programs against it: the object
// array, objects, classes, functions, properties, actors, search and hooks.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ue4ss/core_types.h"

namespace RC::Unreal {

class UObject;
class UStruct;
class UClass;
class UFunction;
class UScriptStruct;
class UWorld;
class AActor;
class UActorComponent;
class USceneComponent;
class FProperty;

// Object flags (values of the engine's object flag set).
enum EObjectFlags : uint32 {
  RF_NoFlags = 0,
  RF_Public = 0x1,
  RF_Standalone = 0x2,
  RF_Transient = 0x40,
  RF_ClassDefaultObject = 0x10,
  RF_ArchetypeObject = 0x20,
  RF_DefaultSubObject = 0x40000,
  RF_BeginDestroyed = 0x8000,
  RF_FinishDestroyed = 0x10000,
  RF_MirroredGarbage = 0x40000000,
};

// Property flags the mod tests.
enum EPropertyFlags : uint64 {
  CPF_None = 0,
  CPF_Edit = 0x1,
  CPF_ConstParm = 0x2,
  CPF_Parm = 0x80,
  CPF_OutParm = 0x100,
  CPF_ReturnParm = 0x400,
  CPF_ReferenceParm = 0x8000000,
};

enum EFunctionFlags : uint32 {
  FUNC_Final = 0x1,
  FUNC_Native = 0x400,
  FUNC_Event = 0x800,
  FUNC_Static = 0x2000,
  FUNC_BlueprintCallable = 0x4000000,
};

enum class EEndPlayReason : uint8 { Destroyed = 0, LevelTransition = 1, EndPlayInEditor = 2, RemovedFromWorld = 3, Quit = 4 };

enum class LoopAction { Continue, Break };

// ---- object array ----
enum class EInternalObjectFlags : int32 {
  None = 0,
  Garbage = 1 << 21,
  Unreachable = 1 << 28,
  RootSet = 1 << 30,
};

struct FUObjectItem {
  UObject* Object = nullptr;
  int32 Flags = 0;
  int32 ClusterRootIndex = 0;
  int32 SerialNumber = 0;

  UObject* GetUObject() const { return Object; }
  int32 GetSerialNumber() const { return SerialNumber; }
  bool IsUnreachable() const { return (Flags & static_cast<int32>(EInternalObjectFlags::Unreachable)) != 0; }
  bool IsRootSet() const { return (Flags & static_cast<int32>(EInternalObjectFlags::RootSet)) != 0; }
  bool IsGarbage() const { return (Flags & static_cast<int32>(EInternalObjectFlags::Garbage)) != 0; }
  void SetRootSet();
  void ClearRootSet();
  void SetUnreachable();
  // A slot holding an object that is not unreachable (and not garbage unless allowed).
  bool IsValid(bool even_if_garbage = false) const {
    return Object != nullptr && !IsUnreachable() && (even_if_garbage || !IsGarbage());
  }
};
static_assert(sizeof(FUObjectItem) == 24);

namespace ObjectArrayDetail {
// The object array as the engine lays it out, fixed-size chunks of items,
// read inline as the engine's own header reads it. Published by the
// stand-in whenever the array grows or is reset.
inline constexpr int32 kChunkItems = 65536;
struct View {
  FUObjectItem* const* chunks = nullptr;
  int32 num = 0;
  // The bound an inline read checks: `num`, or 0 while off-thread reads are
  // recorded, so that every read then takes the recording path and none
  // pays for the recorder's flag otherwise.
  int32 inline_num = 0;
};
extern constinit View g_view;
// Object-array reads off the game thread are recorded once this is set (StandIn::OffGameThreadAccesses).
extern constinit std::atomic<bool> g_affinity_live;
[[gnu::noinline]] void record_access(const char* what);
// A read outside the inline bound: recorded if the recorder is live, then checked against the array.
[[gnu::noinline]] FUObjectItem* index_to_object_outside(int32 index);
}  // namespace ObjectArrayDetail

class FUObjectArray {
 public:
  // The item of a slot, or null when the index is outside the array.
  static FUObjectItem* IndexToObject(int32 index) {
    const ObjectArrayDetail::View& v = ObjectArrayDetail::g_view;
    const auto at = static_cast<unsigned>(index);
    if (at >= static_cast<unsigned>(v.inline_num)) [[unlikely]]
      return ObjectArrayDetail::index_to_object_outside(index);
    constexpr auto chunk = static_cast<unsigned>(ObjectArrayDetail::kChunkItems);
    return &v.chunks[at / chunk][at % chunk];
  }
  // The slot's serial number, allocating one from the global counter when it has none.
  static int32 AllocateSerialNumber(int32 index);
  static int32 GetObjectArrayNum();
  static bool IsValid(const FUObjectItem* item, bool even_if_garbage = false) {
    return item != nullptr && item->IsValid(even_if_garbage);
  }
};

// ---- fields and properties ----
class FFieldClass {
 public:
  FFieldClass(const CharType* name, FFieldClass* super) : Name(name), Super(super) {}
  FName GetFName() const { return Name; }
  StringType GetName() const { return Name.ToString(); }
  FFieldClass* GetSuperClass() const { return Super; }
  bool IsChildOf(const FFieldClass* other) const {
    for (const FFieldClass* c = this; c != nullptr; c = c->Super)
      if (c == other) return true;
    return false;
  }

 private:
  FName Name;
  FFieldClass* Super;
};

#define KVO_DECLARE_FIELD(T) \
 public:                     \
  static FFieldClass* StaticClass();

class FField {
  KVO_DECLARE_FIELD(FField)
 public:
  virtual ~FField() = default;
  FFieldClass* GetClass() const { return ClassPrivate; }
  FName GetFName() const { return NamePrivate; }
  StringType GetName() const { return NamePrivate.ToString(); }
  UStruct* GetOwnerStruct() const { return Owner; }
  FField* GetNext() const { return Next; }
  bool IsA(const FFieldClass* cls) const { return ClassPrivate != nullptr && ClassPrivate->IsChildOf(cls); }
  template <typename T>
  bool IsA() const {
    return IsA(T::StaticClass());
  }
  StringType GetFullName() const;

  FFieldClass* ClassPrivate = nullptr;
  FName NamePrivate;
  UStruct* Owner = nullptr;
  FField* Next = nullptr;
};

template <typename T>
T* CastField(FField* f) {
  return f != nullptr && f->IsA<T>() ? static_cast<T*>(f) : nullptr;
}

class FProperty : public FField {
  KVO_DECLARE_FIELD(FProperty)
 public:
  int32 GetOffset_Internal() const { return Offset_Internal; }
  int32 GetElementSize() const { return ElementSize; }
  int32 GetArrayDim() const { return ArrayDim; }
  int32 GetSize() const { return ElementSize * ArrayDim; }
  int32 GetMinAlignment() const { return MinAlignment; }
  uint64 GetPropertyFlags() const { return PropertyFlags; }
  bool HasAnyPropertyFlags(uint64 flags) const { return (PropertyFlags & flags) != 0; }

  template <typename T = void>
  T* ContainerPtrToValuePtr(void* container, int32 index = 0) const {
    return reinterpret_cast<T*>(static_cast<uint8*>(container) + Offset_Internal + ElementSize * index);
  }
  template <typename T = void>
  const T* ContainerPtrToValuePtr(const void* container, int32 index = 0) const {
    return reinterpret_cast<const T*>(static_cast<const uint8*>(container) + Offset_Internal + ElementSize * index);
  }

  // Value operations over the ArrayDim elements at `dest`.
  void InitializeValue(void* dest) const;
  void DestroyValue(void* dest) const;
  void CopyCompleteValue(void* dest, const void* src) const;
  void CopySingleValue(void* dest, const void* src) const { CopyValue(dest, src); }
  bool Identical(const void* a, const void* b, uint32 port_flags = 0) const;
  uint32 GetValueTypeHash(const void* src) const;

  // Element-level behaviour of each kind; the defaults suit plain bytes.
  virtual void InitValue(void* dest) const { std::memset(dest, 0, static_cast<std::size_t>(ElementSize)); }
  virtual void DestroyElement(void*) const {}
  virtual void CopyValue(void* dest, const void* src) const {
    std::memmove(dest, src, static_cast<std::size_t>(ElementSize));
  }
  virtual bool IdenticalValue(const void* a, const void* b) const {
    return std::memcmp(a, b, static_cast<std::size_t>(ElementSize)) == 0;
  }
  virtual uint32 HashValue(const void* src) const;
  virtual bool IsPlainOldData() const { return true; }

  int32 ArrayDim = 1;
  int32 ElementSize = 0;
  uint64 PropertyFlags = 0;
  int32 Offset_Internal = 0;
  int32 MinAlignment = 1;
};

[[noreturn]] void ThrowTypeMismatch();

// Typed access for numeric and pointer kinds: throws when the element size
// does not match the C++ type, as the engine's assertion does.
template <typename T, typename Base>
class TPropertyTyped : public Base {
 public:
  using TCppType = T;
  T GetPropertyValue(const void* ptr) const {
    CheckSize();
    T v;
    std::memcpy(&v, ptr, sizeof v);
    return v;
  }
  void SetPropertyValue(void* ptr, T v) const {
    CheckSize();
    std::memcpy(ptr, &v, sizeof v);
  }
  T GetPropertyValueInContainer(const void* container, int32 index = 0) const {
    return GetPropertyValue(this->ContainerPtrToValuePtr(container, index));
  }
  void SetPropertyValueInContainer(void* container, T v, int32 index = 0) const {
    SetPropertyValue(this->ContainerPtrToValuePtr(container, index), v);
  }

 private:
  void CheckSize() const {
    if (this->ElementSize != static_cast<int32>(sizeof(T))) ThrowTypeMismatch();
  }
};

class FNumericProperty : public FProperty {
  KVO_DECLARE_FIELD(FNumericProperty)
 public:
  virtual bool IsFloatingPoint() const { return false; }
  virtual bool IsInteger() const { return true; }
  virtual bool IsSigned() const { return true; }
  void SetIntPropertyValue(void* data, int64 value) const;
  void SetIntPropertyValue(void* data, uint64 value) const;
  void SetFloatingPointPropertyValue(void* data, double value) const;
  int64 GetSignedIntPropertyValue(const void* data) const;
  uint64 GetUnsignedIntPropertyValue(const void* data) const;
  double GetFloatingPointPropertyValue(const void* data) const;
};

#define KVO_NUMERIC(Name, CppT, Float, Signed)                        \
  class Name : public TPropertyTyped<CppT, FNumericProperty> {         \
    KVO_DECLARE_FIELD(Name)                                            \
   public:                                                             \
    bool IsFloatingPoint() const override { return Float; }            \
    bool IsInteger() const override { return !(Float); }               \
    bool IsSigned() const override { return Signed; }                  \
  };
KVO_NUMERIC(FInt8Property, int8, false, true)
KVO_NUMERIC(FInt16Property, int16, false, true)
KVO_NUMERIC(FIntProperty, int32, false, true)
KVO_NUMERIC(FInt64Property, int64, false, true)
KVO_NUMERIC(FUInt16Property, uint16, false, false)
KVO_NUMERIC(FUInt32Property, uint32, false, false)
KVO_NUMERIC(FUInt64Property, uint64, false, false)
KVO_NUMERIC(FFloatProperty, float, true, true)
KVO_NUMERIC(FDoubleProperty, double, true, true)
#undef KVO_NUMERIC

class UEnum;
class FByteProperty : public TPropertyTyped<uint8, FNumericProperty> {
  KVO_DECLARE_FIELD(FByteProperty)
 public:
  bool IsSigned() const override { return false; }
  UEnum* GetEnum() const { return Enum; }
  UEnum* Enum = nullptr;
};

class FEnumProperty : public FProperty {
  KVO_DECLARE_FIELD(FEnumProperty)
 public:
  FNumericProperty* GetUnderlyingProperty() const { return UnderlyingProp; }
  UEnum* GetEnum() const { return Enum; }
  FNumericProperty* UnderlyingProp = nullptr;
  UEnum* Enum = nullptr;
  std::unique_ptr<FProperty> OwnedUnderlying;
};

// Bit-field or whole-byte boolean.
class FBoolProperty : public FProperty {
  KVO_DECLARE_FIELD(FBoolProperty)
 public:
  uint8 GetFieldSize() const { return FieldSize; }
  uint8 GetByteOffset() const { return ByteOffset; }
  uint8 GetByteMask() const { return ByteMask; }
  uint8 GetFieldMask() const { return FieldMask; }
  bool IsNativeBool() const { return FieldMask == 0xFF; }
  // `ptr` is the property's value address (container + offset).
  bool GetPropertyValue(const void* ptr) const {
    return (static_cast<const uint8*>(ptr)[ByteOffset] & FieldMask) != 0;
  }
  void SetPropertyValue(void* ptr, bool v) const {
    uint8& b = static_cast<uint8*>(ptr)[ByteOffset];
    b = static_cast<uint8>((b & ~FieldMask) | (v ? ByteMask : 0));
  }
  bool GetPropertyValueInContainer(const void* c) const { return GetPropertyValue(ContainerPtrToValuePtr(c)); }
  void SetPropertyValueInContainer(void* c, bool v) const { SetPropertyValue(ContainerPtrToValuePtr(c), v); }
  void InitValue(void* dest) const override { SetPropertyValue(dest, false); }
  void CopyValue(void* dest, const void* src) const override { SetPropertyValue(dest, GetPropertyValue(src)); }
  bool IdenticalValue(const void* a, const void* b) const override {
    return GetPropertyValue(a) == GetPropertyValue(b);
  }
  uint32 HashValue(const void* src) const override { return GetPropertyValue(src) ? 1u : 0u; }

  uint8 FieldSize = 1;
  uint8 ByteOffset = 0;
  uint8 ByteMask = 1;
  uint8 FieldMask = 0xFF;
};

class FNameProperty : public TPropertyTyped<FName, FProperty> {
  KVO_DECLARE_FIELD(FNameProperty)
};

class FStrProperty : public FProperty {
  KVO_DECLARE_FIELD(FStrProperty)
 public:
  void InitValue(void* dest) const override { new (dest) FString(); }
  void DestroyElement(void* dest) const override { static_cast<FString*>(dest)->~FString(); }
  void CopyValue(void* dest, const void* src) const override {
    *static_cast<FString*>(dest) = *static_cast<const FString*>(src);
  }
  bool IdenticalValue(const void* a, const void* b) const override;
  uint32 HashValue(const void* src) const override;
  bool IsPlainOldData() const override { return false; }
  FString* GetPropertyValuePtr(void* ptr) const { return static_cast<FString*>(ptr); }
};

class FTextProperty : public FProperty {
  KVO_DECLARE_FIELD(FTextProperty)
 public:
  // A valid empty text (a zeroed slot is no text and faults when read).
  void InitValue(void* dest) const override;
  void DestroyElement(void* dest) const override;
  void CopyValue(void* dest, const void* src) const override;
  bool IdenticalValue(const void* a, const void* b) const override;
  uint32 HashValue(const void* src) const override;
  bool IsPlainOldData() const override { return false; }
};

class FObjectPropertyBase : public FProperty {
  KVO_DECLARE_FIELD(FObjectPropertyBase)
 public:
  UClass* GetPropertyClass() const { return PropertyClass; }
  virtual UObject* GetObjectPropertyValue(const void* ptr) const;
  virtual void SetObjectPropertyValue(void* ptr, UObject* value) const;
  UObject* GetObjectPropertyValueInContainer(const void* c) const { return GetObjectPropertyValue(ContainerPtrToValuePtr(c)); }
  UClass* PropertyClass = nullptr;
};

class FObjectProperty : public FObjectPropertyBase {
  KVO_DECLARE_FIELD(FObjectProperty)
};

class FClassProperty : public FObjectProperty {
  KVO_DECLARE_FIELD(FClassProperty)
 public:
  UClass* GetMetaClass() const { return MetaClass; }
  UClass* MetaClass = nullptr;
};

class FWeakObjectProperty : public FObjectPropertyBase {
  KVO_DECLARE_FIELD(FWeakObjectProperty)
 public:
  UObject* GetObjectPropertyValue(const void* ptr) const override;
  void SetObjectPropertyValue(void* ptr, UObject* value) const override;
};

// A weak pointer followed by a soft object path of FSoftObjectPath::StaticSize bytes.
class FSoftObjectProperty : public FObjectPropertyBase {
  KVO_DECLARE_FIELD(FSoftObjectProperty)
 public:
  UObject* GetObjectPropertyValue(const void* ptr) const override;
  void SetObjectPropertyValue(void* ptr, UObject* value) const override;
  void InitValue(void* dest) const override;
  void DestroyElement(void* dest) const override;
  void CopyValue(void* dest, const void* src) const override;
  bool IdenticalValue(const void* a, const void* b) const override;
  bool IsPlainOldData() const override { return false; }
};

class FSoftClassProperty : public FSoftObjectProperty {
  KVO_DECLARE_FIELD(FSoftClassProperty)
 public:
  UClass* MetaClass = nullptr;
};

class FStructProperty : public FProperty {
  KVO_DECLARE_FIELD(FStructProperty)
 public:
  UScriptStruct* GetStruct() const { return Struct; }
  void InitValue(void* dest) const override;
  void DestroyElement(void* dest) const override;
  void CopyValue(void* dest, const void* src) const override;
  bool IdenticalValue(const void* a, const void* b) const override;
  uint32 HashValue(const void* src) const override;
  bool IsPlainOldData() const override;
  UScriptStruct* Struct = nullptr;
};

class FArrayProperty : public FProperty {
  KVO_DECLARE_FIELD(FArrayProperty)
 public:
  FProperty* GetInner() const { return Inner.get(); }
  void InitValue(void* dest) const override { new (dest) FScriptArray(); }
  void DestroyElement(void* dest) const override;
  void CopyValue(void* dest, const void* src) const override;
  bool IdenticalValue(const void* a, const void* b) const override;
  uint32 HashValue(const void* src) const override;
  bool IsPlainOldData() const override { return false; }
  // Appends one initialised element; returns its index.
  int32 AddValue(void* array_ptr) const;
  std::unique_ptr<FProperty> Inner;
};

// Engine map of key to value in the script-map layout.
class FMapProperty : public FProperty {
  KVO_DECLARE_FIELD(FMapProperty)
 public:
  FProperty* GetKeyProp() const { return KeyProp.get(); }
  FProperty* GetValueProp() const { return ValueProp.get(); }
  const FScriptMapLayout& GetMapLayout() const { return MapLayout; }
  void InitValue(void* dest) const override { new (dest) FScriptMap(); }
  void DestroyElement(void* dest) const override;
  void CopyValue(void* dest, const void* src) const override;
  bool IsPlainOldData() const override { return false; }

  // Sparse index of the pair whose key is identical to `key`, or -1.
  int32 FindPairIndex(const void* map, const void* key) const;
  void* GetPairPtr(void* map, int32 index) const;
  void* FindValue(void* map, const void* key) const;
  // Adds a pair as the engine does: new slot, key initialised and copied,
  // value initialised, hash grown or relinked. Returns the value slot; an
  // existing key returns its value slot unchanged.
  void* FindOrAdd(void* map, const void* key) const;
  bool Remove(void* map, const void* key) const;
  // Calls f(key, value) for each allocated pair in sparse-index order.
  void ForEach(void* map, const std::function<void(void* key, void* value)>& f) const;

  std::unique_ptr<FProperty> KeyProp;
  std::unique_ptr<FProperty> ValueProp;
  FScriptMapLayout MapLayout{};
};

class FSetProperty : public FProperty {
  KVO_DECLARE_FIELD(FSetProperty)
 public:
  FProperty* GetElementProp() const { return ElementProp.get(); }
  void InitValue(void* dest) const override { new (dest) FScriptSet(); }
  void DestroyElement(void* dest) const override;
  bool IsPlainOldData() const override { return false; }
  std::unique_ptr<FProperty> ElementProp;
  FScriptSetLayout SetLayout{};
};

// ---- objects ----
using NativeFunction = std::function<void(UObject* context, void* params)>;

class UObjectBase {
 public:
  virtual ~UObjectBase() = default;
  UClass* GetClassPrivate() const { return ClassPrivate; }
  UObject* GetOuterPrivate() const { return OuterPrivate; }
  FName GetNamePrivate() const { return NamePrivate; }
  int32 GetInternalIndex() const { return InternalIndex; }
  FUObjectItem* GetObjectItem() const { return FUObjectArray::IndexToObject(InternalIndex); }
  uint32 GetObjectFlags() const { return ObjectFlags; }
  bool IsA(const UClass* cls) const;

  uint32 ObjectFlags = 0;
  int32 InternalIndex = -1;
  UClass* ClassPrivate = nullptr;
  FName NamePrivate;
  UObject* OuterPrivate = nullptr;
};

class UObject : public UObjectBase {
 public:
  static UClass* StaticClass();

  UClass* GetClass() const { return ClassPrivate; }
  UObject* GetOuter() const { return OuterPrivate; }
  FName GetFName() const { return NamePrivate; }
  StringType GetName() const { return NamePrivate.ToString(); }
  StringType GetFullName(const UObject* stop_outer = nullptr) const;
  StringType GetPathName(const UObject* stop_outer = nullptr) const;
  UWorld* GetWorld() const;
  UObject* GetTypedOuter(UClass* cls) const;
  bool HasAnyFlags(uint32 flags) const { return (ObjectFlags & flags) != 0; }
  bool HasAllFlags(uint32 flags) const { return (ObjectFlags & flags) == flags; }
  void SetFlags(uint32 flags) { ObjectFlags |= flags; }
  void ClearFlags(uint32 flags) { ObjectFlags &= ~flags; }
  using UObjectBase::IsA;
  template <typename T>
  bool IsA() const {
    return IsA(T::StaticClass());
  }

  // Runs, in order: every ProcessEvent pre-callback (any of which may prevent
  // the original call), then the call on a frame: GetParmsSize() bytes of
  // `params` are copied into the frame's Locals, the function's pre-hooks,
  // its native body and its post-hooks run on the frame, and out parameters
  // and the return value are written back to `params`; then the ProcessEvent
  // post-callbacks. For a call that goes ahead, a null or short block, a
  // non-static function called on an object outside its class, or an
  // unreachable target is an access fault (as the engine's check ends the
  // game). Exceptions thrown by a native propagate to the caller.
  void ProcessEvent(UFunction* function, void* params);

  UFunction* GetFunctionByName(const CharType* name) const;
  UFunction* GetFunctionByNameInChain(const CharType* name) const;
  FProperty* GetPropertyByName(const CharType* name) const;
  FProperty* GetPropertyByNameInChain(const CharType* name) const;
  // Dotted names walk struct properties ("BodyInstance.bSimulatePhysics").
  void* GetValuePtrByPropertyNameInChain(const CharType* name);
  template <typename T>
  T* GetValuePtrByPropertyNameInChain(const CharType* name) {
    return static_cast<T*>(GetValuePtrByPropertyNameInChain(name));
  }
  template <typename T>
  T* GetValuePtrByPropertyName(const CharType* name) {
    return GetValuePtrByPropertyNameInChain<T>(name);
  }

  // The object's bytes; properties live at their offsets from `this`.
  uint8* Bytes() { return reinterpret_cast<uint8*>(this); }
};

template <typename T>
T* Cast(UObject* o) {
  return o != nullptr && o->IsA<T>() ? static_cast<T*>(o) : nullptr;
}

class UField : public UObject {
 public:
  UField* Next = nullptr;
};

class UStruct : public UField {
 public:
  static UClass* StaticClass();
  UStruct* GetSuperStruct() const { return SuperStruct; }
  int32 GetPropertiesSize() const { return PropertiesSize; }
  int32 GetMinAlignment() const { return MinAlignment; }
  bool IsChildOf(const UStruct* other) const {
    for (const UStruct* s = this; s != nullptr; s = s->SuperStruct)
      if (s == other) return true;
    return false;
  }
  // Own properties, in declaration order.
  const std::vector<FProperty*>& OwnProperties() const { return PropertyOrder; }
  FField* GetChildProperties() const { return PropertyOrder.empty() ? nullptr : PropertyOrder.front(); }
  template <typename F>
  void ForEachProperty(F f) const {
    for (FProperty* p : PropertyOrder) f(p);
  }
  // This struct's properties, then each super's, each in declaration order.
  template <typename F>
  void ForEachPropertyInChain(F f) const {
    for (const UStruct* s = this; s != nullptr; s = s->SuperStruct)
      for (FProperty* p : s->PropertyOrder) f(p);
  }
  FProperty* FindOwnProperty(FName name) const {
    auto it = PropertyIndex.find(name);
    return it == PropertyIndex.end() ? nullptr : it->second;
  }
  FProperty* FindPropertyInChain(FName name) const;
  // Own functions (and other fields), in declaration order, chained by Next.
  UField* GetChildren() const { return Children; }

  // Host-side construction.
  FProperty* AddProperty(std::unique_ptr<FProperty> property);

  UStruct* SuperStruct = nullptr;
  UField* Children = nullptr;
  int32 PropertiesSize = 0;
  int32 MinAlignment = 1;
  std::vector<std::unique_ptr<FProperty>> Owned;
  std::vector<FProperty*> PropertyOrder;
  std::unordered_map<FName, FProperty*, FNameHash> PropertyIndex;
};

// Where an out parameter of a call goes: its slot in the caller's block.
struct FOutParmRec {
  FProperty* Property = nullptr;
  uint8* PropAddr = nullptr;
  FOutParmRec* NextOutParm = nullptr;
};

// One call's frame. `Locals` is the frame's own copy of the caller's
// parameter block (GetParmsSize() bytes); out parameters and the return value
// reach the caller through `OutParms` and the hook's RESULT_DECL, so after
// the body ran Locals still holds the values the call was made with.
struct FFrame {
  UFunction* Node = nullptr;
  UObject* Object = nullptr;
  uint8* Locals = nullptr;
  FOutParmRec* OutParms = nullptr;
};

// What a script-function hook sees.
struct UnrealScriptFunctionCallableContext {
  UObject* Context;
  FFrame& TheStack;
  void* RESULT_DECL;  // the ReturnValue slot in the caller's block, or null
  template <typename T>
  T& GetParams() {
    return *reinterpret_cast<T*>(TheStack.Locals);
  }
};
using UnrealScriptFunctionCallable = std::function<void(UnrealScriptFunctionCallableContext& context, void* custom_data)>;
using CallbackId = int32;

// Pre- or post-hooks of one function. A firing walks the hooks present when
// it began: one registered meanwhile runs from the next call, one removed
// meanwhile does not run again, and the others are neither skipped nor
// repeated. Storage is compacted only when no firing is under way.
class FunctionHookList {
 public:
  struct Entry {
    CallbackId Id;
    UnrealScriptFunctionCallable Callback;
    void* CustomData;
    bool Removed = false;
  };
  void Add(CallbackId id, const UnrealScriptFunctionCallable& callback, void* custom_data);
  bool Remove(CallbackId id);
  void Clear();
  void Fire(UnrealScriptFunctionCallableContext& context);
  // Hooks not removed.
  std::size_t Num() const;
  bool IsEmpty() const { return Num() == 0; }

 private:
  void Compact();
  std::deque<Entry> entries_;
  int32 firing_ = 0;
};

namespace Detail {
struct CallLayout;
}

class UFunction : public UStruct {
 public:
  static UClass* StaticClass();
  uint16 GetParmsSize() const { return ParmsSize; }
  uint8 GetNumParms() const { return NumParms; }
  uint16 GetReturnValueOffset() const { return ReturnValueOffset; }
  uint32 GetFunctionFlags() const { return FunctionFlags; }
  bool HasAnyFunctionFlags(uint32 f) const { return (FunctionFlags & f) != 0; }
  const NativeFunction& GetNativeFunc() const { return Native; }
  void SetNativeFunc(NativeFunction native) { Native = std::move(native); }

  CallbackId RegisterPreHook(const UnrealScriptFunctionCallable& callback, void* custom_data = nullptr);
  CallbackId RegisterPostHook(const UnrealScriptFunctionCallable& callback, void* custom_data = nullptr);
  bool UnregisterHook(CallbackId id);

  uint16 ParmsSize = 0;
  uint8 NumParms = 0;
  uint16 ReturnValueOffset = 0xFFFF;
  uint32 FunctionFlags = FUNC_Native;
  NativeFunction Native;
  FunctionHookList PreHooks;
  FunctionHookList PostHooks;
  // Where a call's out parameters and copied-back parameters are, as the
  // engine links a function once: made by the first call after any struct
  // gained a member.
  std::atomic<const Detail::CallLayout*> Layout{nullptr};
};

class UScriptStruct : public UStruct {
 public:
  static UClass* StaticClass();
  int32 GetSize() const { return PropertiesSize; }
  // The C++ constructor of a native struct, run by InitializeValue after the
  // properties are initialised (a Transform starts as identity).
  std::function<void(void* value)> NativeConstruct;
};

class UEnum : public UField {
 public:
  static UClass* StaticClass();
  std::vector<std::pair<FName, int64>> Names;
};

// An interface a class implements.
struct FImplementedInterface {
  UClass* Class = nullptr;
  int32 PointerOffset = 0;
  bool bImplementedByK2 = false;
};

// How the engine builds instances of a class (the nearest native base).
enum class ENativeKind : uint8 { Object, Actor, ActorComponent, SceneComponent, World, Level, Package, Engine };

class UClass : public UStruct {
 public:
  static UClass* StaticClass();
  UClass* GetSuperClass() const { return static_cast<UClass*>(SuperStruct); }
  UObject* GetClassDefaultObject();
  uint32 GetClassFlags() const { return ClassFlags; }
  UFunction* FindFunction(FName name) const {
    auto it = Functions.find(name);
    return it == Functions.end() ? nullptr : it->second;
  }
  // Own functions, then the super chain's, then the interfaces' (as the
  // engine's lookup with supers included).
  UFunction* FindFunctionInChain(FName name) const;
  const std::vector<FImplementedInterface>& GetInterfaces() const { return Interfaces; }
  bool ImplementsInterface(const UClass* iface) const;
  // Own functions in declaration order.
  template <typename F>
  void ForEachFunction(F f) const {
    for (UField* c = Children; c != nullptr; c = c->Next)
      if (c->IsA(UFunction::StaticClass())) f(static_cast<UFunction*>(c));
  }

  uint32 ClassFlags = 0;
  ENativeKind NativeKind = ENativeKind::Object;
  // How instances answer GetWorld (low two bits) and the engine's answer
  // generation it holds for (the rest): the class's own slot, as the engine's
  // answer is its class's virtual.
  mutable uint32 WorldAnswer = 0;
  UObject* ClassDefaultObject = nullptr;
  std::unordered_map<FName, UFunction*, FNameHash> Functions;  // lookup; order is the Children chain
  std::vector<UClass*> SubClasses;
  std::vector<FImplementedInterface> Interfaces;
  // Run by every construction path on a new object of this class (supers'
  // first), after property initialisation: makes default subobjects and
  // sets native defaults.
  std::function<void(UObject* object)> ClassConstructor;
};

class UPackage : public UObject {
 public:
  static UClass* StaticClass();
};

struct FHitResult {
  uint8 Data[256] = {};
};

class AActor : public UObject {
 public:
  static UClass* StaticClass();
  // These run the Actor class's functions through ProcessEvent, so hooks and
  // injected failures apply as for any reflected call.
  FVector K2_GetActorLocation();
  FRotator K2_GetActorRotation();
  FVector GetActorForwardVector();
  bool K2_SetActorLocation(const FVector& location, bool sweep, FHitResult& hit, bool teleport);
  bool K2_SetActorRotation(const FRotator& rotation, bool teleport_physics);
  void SetActorHiddenInGame(bool hidden);
  void SetActorEnableCollision(bool enable);
  void SetActorTickEnabled(bool enabled);
  void K2_DestroyActor();
  TArray<UActorComponent*> K2_GetComponentsByClass(UClass* component_class);
  UWorld* GetActorWorld() const { return GetWorld(); }
  // The reflected "RootComponent" property: location and rotation live there.
  USceneComponent* GetRootComponent() const;

  // Engine-side state the engine keeps natively (location, rotation, hidden
  // and collision are reflected properties of the actor and its root).
  struct State {
    bool TickEnabled = true;
    bool HasBegunPlay = false;
    bool SpawnFinished = false;
    std::vector<UActorComponent*> Components;  // owned components, in creation order
  };
  State ActorState;
};

class UActorComponent : public UObject {
 public:
  static UClass* StaticClass();
  AActor* GetOwner() const;
};

// Location, rotation, scale and attachment as reflected properties
// ("RelativeLocation", "AttachParent", ...); natives move and attach it.
class USceneComponent : public UActorComponent {
 public:
  static UClass* StaticClass();
};

class ULevel : public UObject {
 public:
  static UClass* StaticClass();
  std::vector<AActor*> Actors;
};

struct FActorSpawnParameters {
  FName Name;
  UObject* Owner = nullptr;
  bool bDeferConstruction = false;
};

class UWorld : public UObject {
 public:
  static UClass* StaticClass();
  ULevel* PersistentLevel = nullptr;
  AActor* SpawnActor(UClass* cls, const FVector* location = nullptr, const FRotator* rotation = nullptr,
                     const FActorSpawnParameters& params = {});
  // Spawns without BeginPlay; FinishSpawning completes it.
  AActor* SpawnActorDeferred(UClass* cls, const FTransform& transform, UObject* owner = nullptr);
  static void FinishSpawning(AActor* actor, const FTransform& transform);
};

class UEngine : public UObject {
 public:
  static UClass* StaticClass();
};

struct FStaticConstructObjectParameters {
  UClass* Class = nullptr;
  UObject* Outer = nullptr;
  FName Name;
  uint32 SetFlags = 0;
  UObject* Template = nullptr;
};

// ---- search ----
struct FObjectSearcher;  // accepted for the framework's signature; unused here

struct UObjectGlobals {
  static UObject* StaticFindObject(UClass* cls, UObject* outer, const CharType* name, bool exact_class = false);
  // A path without outer: "/Script/Engine.Actor", "/Game/A/B.B:Sub".
  template <typename T = UObject>
  static T* FindObject(UClass* cls, UObject* outer, const CharType* name, bool exact_class = false,
                       FObjectSearcher* searcher = nullptr) {
    (void)searcher;
    UObject* o = StaticFindObject(cls, outer, name, exact_class);
    // A typed find answers only an object of that type: a mesh is not a class.
    if constexpr (!std::is_same_v<T, UObject>) {
      if (o != nullptr && !o->IsA(T::StaticClass())) return nullptr;
    }
    return static_cast<T*>(o);
  }
  // First object whose class is named `class_name` and whose name is `short_name`.
  static UObject* FindObject(StringViewType class_name, StringViewType short_name, uint32 required_flags = 0,
                             uint32 banned_flags = 0);
  static UObject* FindFirstOf(StringViewType class_name);
  static UObject* FindFirstOf(FName class_name);
  // Instances of the named class and its subclasses, class default objects excluded.
  static void FindAllOf(StringViewType class_name, std::vector<UObject*>& out);
  static void FindAllOf(FName class_name, std::vector<UObject*>& out);
  static void ForEachUObject(const std::function<LoopAction(UObject*, int32 chunk_index, int32 object_index)>& f);
  static UObject* StaticConstructObject(const FStaticConstructObjectParameters& params);
  static UObject* LoadObject(UClass* cls, UObject* outer, const CharType* path);
  static CallbackId RegisterHook(StringViewType function_path, const UnrealScriptFunctionCallable& pre,
                                 const UnrealScriptFunctionCallable& post, void* custom_data);
};

// Asset registry lookup by package and asset name, as tests fill it.
struct FAssetData {
  FName PackageName;
  FName AssetName;
  FName AssetClass;
  void SetPackageName(FName n) { PackageName = n; }
  void SetAssetName(FName n) { AssetName = n; }
  FSoftObjectPath ToSoftObjectPath() const;
};
struct UAssetRegistryHelpers {
  // Loads the asset the record names (through the asset table); null when unknown.
  static UObject* GetAsset(const FAssetData& asset);
};
struct UAssetRegistry {
  static std::optional<FAssetData> GetAssetByPackageAndName(FName package_name, FName asset_name);
  static std::vector<FAssetData> GetAssetsByPackage(FName package_name);
};

// ---- hooks ----
template <typename R>
struct TCallbackIterationData {
  std::optional<R> ReplacementReturnValue;
  bool OriginalPrevented = false;
  void PreventOriginalFunctionCall() { OriginalPrevented = true; }
  bool IsOriginalFunctionCallPrevented() const { return OriginalPrevented; }
  void SetReturnValue(R v) { ReplacementReturnValue = std::move(v); }
  bool HasReturnValue() const { return ReplacementReturnValue.has_value(); }
  const R& GetReturnValue() const { return *ReplacementReturnValue; }
};
template <>
struct TCallbackIterationData<void> {
  bool OriginalPrevented = false;
  void PreventOriginalFunctionCall() { OriginalPrevented = true; }
  bool IsOriginalFunctionCallPrevented() const { return OriginalPrevented; }
};

namespace Hook {

// A read-only callback observes: its PreventOriginalFunctionCall and
// SetReturnValue are ignored. A persistent callback stays registered when
// the framework restarts mods (StandIn::RestartMods); the others go.
struct FCallbackOptions {
  bool bReadonly = false;
  bool bPersistent = false;
  StringType OwnerModName;
  StringType HookName;
};

using EngineTickCallback = std::function<void(UEngine* engine, float delta_seconds)>;
using ProcessEventCallback = std::function<void(UObject* context, UFunction* function, void* params)>;
using ProcessEventCallbackWithData =
    std::function<void(TCallbackIterationData<void>& data, UObject* context, UFunction* function, void* params)>;
using BeginPlayCallback = std::function<void(AActor* actor)>;
using EndPlayCallback = std::function<void(AActor* actor, EEndPlayReason reason)>;
using AActorTickCallback = std::function<void(AActor* actor, float delta_seconds)>;
using StaticConstructObjectCallback =
    std::function<void(TCallbackIterationData<UObject*>& data, const FStaticConstructObjectParameters& params,
                       UObject* constructed)>;

CallbackId RegisterEngineTickPreCallback(EngineTickCallback cb, FCallbackOptions options = {});
CallbackId RegisterEngineTickPostCallback(EngineTickCallback cb, FCallbackOptions options = {});
CallbackId RegisterProcessEventPreCallback(ProcessEventCallback cb, FCallbackOptions options = {});
CallbackId RegisterProcessEventPreCallback(ProcessEventCallbackWithData cb, FCallbackOptions options = {});
CallbackId RegisterProcessEventPostCallback(ProcessEventCallback cb, FCallbackOptions options = {});
CallbackId RegisterBeginPlayPostCallback(BeginPlayCallback cb, FCallbackOptions options = {});
CallbackId RegisterEndPlayPreCallback(EndPlayCallback cb, FCallbackOptions options = {});
CallbackId RegisterAActorTickPostCallback(AActorTickCallback cb, FCallbackOptions options = {});
CallbackId RegisterStaticConstructObjectPostCallback(StaticConstructObjectCallback cb, FCallbackOptions options = {});

}  // namespace Hook

// Installers: until one runs, the matching callbacks do not fire (as in the
// real framework). ProcessEvent and BeginPlay callbacks need none.
void HookEngineTick();
void HookEndPlay();
void HookAActorTick();
void HookStaticConstructObject();
void HookBeginPlay();

}  // namespace RC::Unreal
