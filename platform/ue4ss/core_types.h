// Engine value types with the engine's byte layouts: names, strings, text,
// arrays, the script map, weak and soft pointers, vectors and transforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace RC {

using CharType = char16_t;
using StringType = std::u16string;
using StringViewType = std::u16string_view;
#define STR(x) u##x

namespace Unreal {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

class UObject;

// A layout size the engine reports and tests may set: reads as a value or as a
// call (`FText::StaticSize`, `FSoftObjectPath::StaticSize()`).
class SettableSize {
 public:
  constexpr explicit SettableSize(int32 v) : value_(v) {}
  int32 operator()() const { return value_; }
  operator int32() const { return value_; }  // NOLINT: reads like the engine's constant
  SettableSize& operator=(int32 v) {
    value_ = v;
    return *this;
  }

 private:
  int32 value_;
};

// The engine version the host reports; tests set it. Vector layouts follow it.
struct Version {
  static inline int Major = 5;
  static inline int Minor = 4;
  static bool IsBelow(int major, int minor) {
    return Major < major || (Major == major && Minor < minor);
  }
  // Vector components are doubles from 5.0 on, floats before.
  static bool UsesDoubleVectors() { return !IsBelow(5, 0); }
  // Engine sizes of the reflected Vector (and Rotator) and Transform structs.
  static int32 VectorSize() { return UsesDoubleVectors() ? 24 : 12; }
  static int32 VectorAlignment() { return UsesDoubleVectors() ? 8 : 4; }
  static int32 TransformSize() { return UsesDoubleVectors() ? 96 : 48; }
};

struct FMemory {
  static void* Malloc(std::size_t size, std::size_t alignment = 16);
  static void* Realloc(void* ptr, std::size_t size, std::size_t alignment = 16);
  static void Free(void* ptr);
};

enum EFindName { FNAME_Find = 0, FNAME_Add = 1 };

// Eight bytes: comparison index into the name table and instance number.
// Lookup is case-insensitive (ASCII), as in the engine; the first spelling added wins.
// A trailing "_<digits>" (no leading zero, fits int32) is the instance number
// plus one: "Actor_3" is entry "Actor" with Number 4, as the engine splits it.
class FName {
 public:
  FName() = default;
  explicit FName(const CharType* text, EFindName find = FNAME_Add);
  explicit FName(StringViewType text, EFindName find = FNAME_Add);
  FName(uint32 comparison_index, uint32 number) : ComparisonIndex(comparison_index), Number(number) {}

  StringType ToString() const;
  uint32 GetComparisonIndex() const { return ComparisonIndex; }
  uint32 GetNumber() const { return Number; }
  bool IsNone() const { return ComparisonIndex == 0 && Number == 0; }
  bool operator==(const FName& o) const { return ComparisonIndex == o.ComparisonIndex && Number == o.Number; }
  bool operator!=(const FName& o) const { return !(*this == o); }
  // Equal when the name's text equals `text` (case-insensitive), without adding it.
  bool Equals(StringViewType text) const;

  // Name table size, for tests.
  static uint32 TableSize();

 private:
  uint32 ComparisonIndex = 0;  // 0 is "None"
  uint32 Number = 0;
};
static_assert(sizeof(FName) == 8);

struct FNameHash {
  std::size_t operator()(const FName& n) const {
    return (static_cast<std::size_t>(n.GetComparisonIndex()) << 32) ^ n.GetNumber();
  }
};

// Engine string: data, count including the terminator, capacity.
class FString {
 public:
  FString() = default;
  FString(const CharType* text);
  FString(StringViewType text);
  // So a text result converts as the engine's string results do:
  // `FString s = path.ToString();`.
  FString(const StringType& text) : FString(StringViewType(text)) {}
  FString(const FString& o);
  FString(FString&& o) noexcept;
  FString& operator=(const FString& o);
  FString& operator=(FString&& o) noexcept;
  ~FString();

  const CharType* operator*() const { return Data != nullptr ? Data : u""; }
  const CharType* GetCharArray() const { return **this; }
  int32 Len() const { return Num > 0 ? Num - 1 : 0; }
  int32 GetSlack() const { return Max - Num; }
  bool IsEmpty() const { return Len() == 0; }
  StringType ToString() const { return StringType(**this, static_cast<std::size_t>(Len())); }
  // Case-insensitive, as the engine compares strings.
  bool operator==(const FString& o) const;
  void Empty();

  CharType* Data = nullptr;
  int32 Num = 0;
  int32 Max = 0;
};
static_assert(sizeof(FString) == 16);

// Untyped engine array: data, count, capacity.
struct FScriptArray {
  void* Data = nullptr;
  int32 ArrayNum = 0;
  int32 ArrayMax = 0;

  int32 Num() const { return ArrayNum; }
  int32 Max() const { return ArrayMax; }
  void* GetData() { return Data; }
  const void* GetData() const { return Data; }
  // Grows the capacity for `count` more elements; returns the first new index.
  int32 AddUninitialized(int32 count, int32 element_size, int32 alignment = 16);
  void Reserve(int32 count, int32 element_size, int32 alignment = 16);
  void Empty();
};
static_assert(sizeof(FScriptArray) == 16);

// Typed engine array over trivially relocatable elements.
template <typename T>
class TArray {
 public:
  TArray() = default;
  TArray(const TArray& o) { *this = o; }
  TArray& operator=(const TArray& o) {
    if (this == &o) return *this;
    Empty();
    for (int32 i = 0; i < o.Num(); ++i) Add(o[i]);
    return *this;
  }
  ~TArray() { Empty(); }

  int32 Num() const { return Array.ArrayNum; }
  int32 Max() const { return Array.ArrayMax; }
  T* GetData() { return static_cast<T*>(Array.Data); }
  const T* GetData() const { return static_cast<const T*>(Array.Data); }
  T& operator[](int32 i) { return GetData()[i]; }
  const T& operator[](int32 i) const { return GetData()[i]; }
  T* begin() { return GetData(); }
  T* end() { return GetData() + Num(); }
  const T* begin() const { return GetData(); }
  const T* end() const { return GetData() + Num(); }
  void Add(const T& v) {
    int32 i = Array.AddUninitialized(1, sizeof(T), alignof(T));
    new (GetData() + i) T(v);
  }
  void Empty() {
    for (int32 i = 0; i < Num(); ++i) GetData()[i].~T();
    Array.Empty();
  }

 private:
  FScriptArray Array;
};

// Engine text. The stand-in keeps a pointer to its own text record in the
// first 8 bytes; the engine's size is `StaticSize` (settable for tests). As in
// the engine, a default text is a valid empty text, while a zeroed slot holds
// no text at all: reading or copying from one faults.
class FText {
 public:
  static inline SettableSize StaticSize{24};

  FText();
  explicit FText(StringViewType text);
  FText(const FText& o);
  FText& operator=(const FText& o);
  ~FText();
  StringType ToString() const;
  bool operator==(const FText& o) const { return ToString() == o.ToString(); }

  // Byte-level helpers used by the text property on StaticSize-byte slots.
  // InitRaw makes a valid empty text; CopyRaw and ToStringRaw fault on a
  // zeroed source, DestroyRaw accepts one.
  static void InitRaw(void* dest);
  static void CopyRaw(void* dest, const void* src);
  static void DestroyRaw(void* value);
  static StringType ToStringRaw(const void* value);

 private:
  void* Record = nullptr;
  uint8 Padding[16] = {};
};
static_assert(sizeof(FText) == 24);

// Three floats before engine 5.0 (the engine's 12 bytes, `Version::VectorSize`),
// three doubles from 5.0; the C++ type always has room for the double layout.
class FVector {
 public:
  FVector() = default;
  FVector(double x, double y, double z) { Set(x, y, z); }
  double GetX() const { return Component(0); }
  double GetY() const { return Component(1); }
  double GetZ() const { return Component(2); }
  void SetX(double v) { SetComponent(0, v); }
  void SetY(double v) { SetComponent(1, v); }
  void SetZ(double v) { SetComponent(2, v); }
  void Set(double x, double y, double z) {
    SetComponent(0, x);
    SetComponent(1, y);
    SetComponent(2, z);
  }
  // Inline, as the engine's members are read: the layout is the version's.
  double Component(int i) const {
    if (Version::UsesDoubleVectors()) {
      double d;
      std::memcpy(&d, Raw + 8 * i, sizeof d);
      return d;
    }
    float f;
    std::memcpy(&f, Raw + 4 * i, sizeof f);
    return f;
  }
  void SetComponent(int i, double v) {
    if (Version::UsesDoubleVectors()) {
      std::memcpy(Raw + 8 * i, &v, sizeof v);
    } else {
      auto f = static_cast<float>(v);
      std::memcpy(Raw + 4 * i, &f, sizeof f);
    }
  }
  const uint8* Bytes() const { return Raw; }
  uint8* Bytes() { return Raw; }

 private:
  alignas(8) uint8 Raw[24] = {};
};
static_assert(sizeof(FVector) == 24);

class FRotator {
 public:
  FRotator() = default;
  FRotator(double pitch, double yaw, double roll) : V(pitch, yaw, roll) {}
  double GetPitch() const { return V.GetX(); }
  double GetYaw() const { return V.GetY(); }
  double GetRoll() const { return V.GetZ(); }
  const uint8* Bytes() const { return V.Bytes(); }
  uint8* Bytes() { return V.Bytes(); }

 private:
  FVector V;
};
static_assert(sizeof(FRotator) == 24);

// Rotation quaternion, translation, scale: 32 bytes each (doubles, padded).
// The engine's own bytes are this layout from 5.0 and floats before (16 bytes
// each, 48 in all); Read/WriteEngineBytes convert at the version in force.
struct FTransform {
  FTransform();
  static FTransform ReadEngineBytes(const void* src);
  void WriteEngineBytes(void* dest) const;
  static FVector ReadEngineVector(const void* src);
  static void WriteEngineVector(void* dest, const FVector& v);
  double Rotation[4];
  double Translation[4];
  double Scale3D[4];
};
static_assert(sizeof(FTransform) == 96);

struct FLinearColor {
  float R = 0, G = 0, B = 0, A = 0;
};
struct FGuid {
  uint32 A = 0, B = 0, C = 0, D = 0;
};

// Weak reference by object-array slot and serial number.
struct FWeakObjectPtr {
  int32 ObjectIndex = -1;
  int32 ObjectSerialNumber = 0;

  FWeakObjectPtr() = default;
  FWeakObjectPtr(const UObject* object) { *this = object; }
  FWeakObjectPtr& operator=(const UObject* object);
  UObject* Get() const;
  void Reset() {
    ObjectIndex = -1;
    ObjectSerialNumber = 0;
  }
  bool IsValid() const { return Get() != nullptr; }
};
static_assert(sizeof(FWeakObjectPtr) == 8);

// Package name, asset name, sub path: "/Game/Pkg.Asset:Sub". The engine's size
// is `StaticSize` (settable for tests).
struct FSoftObjectPath {
  static inline SettableSize StaticSize{32};

  FName PackageName;
  FName AssetName;
  FString SubPathString;

  FSoftObjectPath() = default;
  explicit FSoftObjectPath(StringViewType path) { SetPath(path); }
  void SetPath(StringViewType path);
  StringType ToString() const;
  FString ToFString() const { return FString(ToString()); }
  bool IsNull() const { return PackageName.IsNone(); }
  void Reset();
  // Resolves through loaded objects, then the host's asset table.
  UObject* TryLoad() const;
  UObject* ResolveObject() const;
};
static_assert(sizeof(FSoftObjectPath) == 32);

struct FSoftObjectPtr {
  FWeakObjectPtr WeakPtr;
  FSoftObjectPath ObjectID;

  UObject* Get() const;
  UObject* LoadSynchronous();
  const FSoftObjectPath& GetUniqueID() const { return ObjectID; }
};
static_assert(sizeof(FSoftObjectPtr) == 40);

// Bit array with 128 inline bits and a heap block beyond: inline words at
// 0..15, heap pointer at 16, counts at 24 and 28, as the engine lays it out.
struct FScriptBitArray {
  uint32 InlineData[4] = {};
  uint32* SecondaryData = nullptr;
  int32 NumBits = 0;
  int32 MaxBits = 0;

  uint32* Words() { return MaxBits > 128 ? SecondaryData : InlineData; }
  const uint32* Words() const { return MaxBits > 128 ? SecondaryData : InlineData; }
  bool Get(int32 i) const { return (Words()[i / 32] >> (i % 32)) & 1u; }
  void Set(int32 i, bool v);
  void Add(bool v);
  void Empty();
};
static_assert(sizeof(FScriptBitArray) == 32);
static_assert(offsetof(FScriptBitArray, SecondaryData) == 16);
static_assert(offsetof(FScriptBitArray, NumBits) == 24);

struct FScriptSparseArrayLayout {
  int32 Alignment;
  int32 Size;
};

// Slots with allocation bits and a free list threaded through free slots
// (prev at byte 0, next at byte 4 of a free slot).
struct FScriptSparseArray {
  FScriptArray Data;
  FScriptBitArray AllocationFlags;
  int32 FirstFreeIndex = -1;
  int32 NumFreeIndices = 0;

  int32 Num() const { return Data.ArrayNum - NumFreeIndices; }
  int32 GetMaxIndex() const { return Data.ArrayNum; }
  bool IsValidIndex(int32 i) const { return i >= 0 && i < Data.ArrayNum && AllocationFlags.Get(i); }
  void* GetData(int32 i, const FScriptSparseArrayLayout& layout) {
    return static_cast<uint8*>(Data.Data) + static_cast<std::ptrdiff_t>(i) * layout.Size;
  }
  int32 AddUninitialized(const FScriptSparseArrayLayout& layout);
  void RemoveAtUninitialized(const FScriptSparseArrayLayout& layout, int32 index);
  void Empty();
};
static_assert(sizeof(FScriptSparseArray) == 56);

struct FScriptSetLayout {
  int32 HashNextIdOffset;
  int32 HashIndexOffset;
  int32 Size;
  FScriptSparseArrayLayout SparseArrayLayout;
};

struct FScriptMapLayout {
  int32 KeyOffset;
  int32 ValueOffset;
  FScriptSetLayout SetLayout;
};

// Elements, then the hash (inline bucket or heap block) and its size.
struct FScriptSet {
  FScriptSparseArray Elements;
  int32 InlineHash = -1;
  int32* SecondaryHash = nullptr;
  int32 HashSize = 0;

  static FScriptSetLayout GetScriptLayout(int32 element_size, int32 element_alignment);
  int32 Num() const { return Elements.Num(); }
  int32* Buckets() { return HashSize > 1 ? SecondaryHash : &InlineHash; }
  // Hash of an element as the set stores it (engine: HashIndex field).
  void Rehash(const FScriptSetLayout& layout, uint32 (*hash)(const void*, const void*), const void* ctx);
  void Empty();
};

struct FScriptMap {
  FScriptSet Pairs;
  static FScriptMapLayout GetScriptLayout(int32 key_size, int32 key_alignment, int32 value_size,
                                          int32 value_alignment);
  int32 Num() const { return Pairs.Num(); }
};
static_assert(sizeof(FScriptMap) == 80);
static_assert(offsetof(FScriptMap, Pairs) == 0);

// Number of hash buckets the engine uses for a given element count.
int32 NumberOfHashBuckets(int32 num_hashed_elements);

}  // namespace Unreal
}  // namespace RC
