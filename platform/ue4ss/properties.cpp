/*
 * Implements how reflected properties create, destroy, copy, compare and hash the raw memory they
 * describe. FProperty walks the elements of a value and hands each one to a per-type step, which
 * the string, text, soft reference, struct, array, map and set types replace. Containers and
 * structs call back into the properties of their members, so one call can recurse through nested
 * values. Copying expects an initialised destination, and hashing has to agree with comparison,
 * because map lookup picks a bucket by hash before it compares keys.
 */
#include <algorithm>

#include "platform/ue4ss/layout_helpers.h"
#include "platform/ue4ss/unreal.h"

namespace RC::Unreal {

// The class object is a function-local static, built on the first call. Its initialiser calls the
// parent's StaticClass first, so a parent exists before its child whatever order callers use.
// u##Name pastes the prefix onto the literal, giving a UTF-16 string.
#define KVO_DEFINE_FIELD(T, Super, Name)       \
  FFieldClass* T::StaticClass() {              \
    static FFieldClass cls(u##Name, Super);    \
    return &cls;                               \
  }

KVO_DEFINE_FIELD(FField, nullptr, "Field")
KVO_DEFINE_FIELD(FProperty, FField::StaticClass(), "Property")
KVO_DEFINE_FIELD(FNumericProperty, FProperty::StaticClass(), "NumericProperty")
KVO_DEFINE_FIELD(FInt8Property, FNumericProperty::StaticClass(), "Int8Property")
KVO_DEFINE_FIELD(FInt16Property, FNumericProperty::StaticClass(), "Int16Property")
KVO_DEFINE_FIELD(FIntProperty, FNumericProperty::StaticClass(), "IntProperty")
KVO_DEFINE_FIELD(FInt64Property, FNumericProperty::StaticClass(), "Int64Property")
KVO_DEFINE_FIELD(FUInt16Property, FNumericProperty::StaticClass(), "UInt16Property")
KVO_DEFINE_FIELD(FUInt32Property, FNumericProperty::StaticClass(), "UInt32Property")
KVO_DEFINE_FIELD(FUInt64Property, FNumericProperty::StaticClass(), "UInt64Property")
KVO_DEFINE_FIELD(FFloatProperty, FNumericProperty::StaticClass(), "FloatProperty")
KVO_DEFINE_FIELD(FDoubleProperty, FNumericProperty::StaticClass(), "DoubleProperty")
KVO_DEFINE_FIELD(FByteProperty, FNumericProperty::StaticClass(), "ByteProperty")
KVO_DEFINE_FIELD(FEnumProperty, FProperty::StaticClass(), "EnumProperty")
KVO_DEFINE_FIELD(FBoolProperty, FProperty::StaticClass(), "BoolProperty")
KVO_DEFINE_FIELD(FNameProperty, FProperty::StaticClass(), "NameProperty")
KVO_DEFINE_FIELD(FStrProperty, FProperty::StaticClass(), "StrProperty")
KVO_DEFINE_FIELD(FTextProperty, FProperty::StaticClass(), "TextProperty")
KVO_DEFINE_FIELD(FObjectPropertyBase, FProperty::StaticClass(), "ObjectPropertyBase")
KVO_DEFINE_FIELD(FObjectProperty, FObjectPropertyBase::StaticClass(), "ObjectProperty")
KVO_DEFINE_FIELD(FClassProperty, FObjectProperty::StaticClass(), "ClassProperty")
KVO_DEFINE_FIELD(FWeakObjectProperty, FObjectPropertyBase::StaticClass(), "WeakObjectProperty")
KVO_DEFINE_FIELD(FSoftObjectProperty, FObjectPropertyBase::StaticClass(), "SoftObjectProperty")
KVO_DEFINE_FIELD(FSoftClassProperty, FSoftObjectProperty::StaticClass(), "SoftClassProperty")
KVO_DEFINE_FIELD(FStructProperty, FProperty::StaticClass(), "StructProperty")
KVO_DEFINE_FIELD(FArrayProperty, FProperty::StaticClass(), "ArrayProperty")
KVO_DEFINE_FIELD(FMapProperty, FProperty::StaticClass(), "MapProperty")
KVO_DEFINE_FIELD(FSetProperty, FProperty::StaticClass(), "SetProperty")

void ThrowTypeMismatch() {
  // Value-returning getters end on this call without a return statement, so it must keep throwing
  // and never come back.
  throw std::runtime_error("Type equality assertion failed: GetElementSize() != TTypeFundamentals::CPPSize");
}

// Builds "Class OwnerPath:Name". With class IntProperty, owner path /Game/A.B and name Count the
// result is "IntProperty /Game/A.B:Count"; without an owner the path and colon are dropped.
StringType FField::GetFullName() const {
  StringType s = ClassPrivate != nullptr ? ClassPrivate->GetName() : StringType(u"Field");
  s += u' ';
  if (Owner != nullptr) s += Owner->GetPathName() + u':';
  s += GetName();
  return s;
}

namespace {
// 32-bit FNV-1a over n bytes: xor the byte in, then multiply, with unsigned wraparound. For n of 0
// it returns the starting constant and does not read p.
uint32 fnv(const void* p, std::size_t n) {
  auto* b = static_cast<const uint8*>(p);
  uint32 h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}
using Detail::fold;
using Detail::read_i32;
using Detail::write_i32;
// Shared by FString::operator== and FStrProperty::IdenticalValue, so both follow the same folding
// rule. The lengths are passed along, so no terminator is searched for.
bool equal_folded(const FString& a, const FString& b) {
  return Detail::equal_folded(StringViewType(*a, static_cast<std::size_t>(a.Len())),
                              StringViewType(*b, static_cast<std::size_t>(b.Len())));
}
uint8* at(void* p, std::ptrdiff_t off) { return static_cast<uint8*>(p) + off; }
const uint8* at(const void* p, std::ptrdiff_t off) { return static_cast<const uint8*>(p) + off; }
// The `index`th of consecutive elements `stride` bytes apart.
uint8* nth(void* p, int32 index, int32 stride) { return at(p, static_cast<std::ptrdiff_t>(index) * stride); }
const uint8* nth(const void* p, int32 index, int32 stride) { return at(p, static_cast<std::ptrdiff_t>(index) * stride); }
}  // namespace

bool FString::operator==(const FString& o) const { return equal_folded(*this, o); }

// ---- common value operations ----
void FProperty::InitializeValue(void* dest) const {
  // A property can be a fixed array of ArrayDim elements. With ArrayDim 3 and ElementSize 4 the
  // elements initialised are at offsets 0, 4 and 8.
  for (int32 i = 0; i < ArrayDim; ++i) InitValue(nth(dest, i, ElementSize));
}
void FProperty::DestroyValue(void* dest) const {
  // Plain data owns nothing, so there is nothing to release and the bytes stay as they were.
  if (IsPlainOldData()) return;
  for (int32 i = 0; i < ArrayDim; ++i) DestroyElement(nth(dest, i, ElementSize));
}
void FProperty::CopyCompleteValue(void* dest, const void* src) const {
  // This guard is required, not just a shortcut: array, map and text copies destroy the
  // destination first, so copying a value onto itself would wipe the source.
  if (dest == src) return;
  for (int32 i = 0; i < ArrayDim; ++i)
    CopyValue(nth(dest, i, ElementSize), nth(src, i, ElementSize));
}
bool FProperty::Identical(const void* a, const void* b, uint32) const {
  // Two null pointers count as identical and one null as different, so the loop below never
  // dereferences null.
  if (a == nullptr || b == nullptr) return a == b;
  for (int32 i = 0; i < ArrayDim; ++i)
    if (!IdenticalValue(nth(a, i, ElementSize), nth(b, i, ElementSize)))
      return false;
  return true;
}
// Covers the first element only, even when ArrayDim is larger. Values that differ in later
// elements may therefore share a hash, and Identical has to tell them apart.
uint32 FProperty::GetValueTypeHash(const void* src) const { return HashValue(src); }
uint32 FProperty::HashValue(const void* src) const { return fnv(src, static_cast<std::size_t>(ElementSize)); }

// ---- numeric ----
void FNumericProperty::SetIntPropertyValue(void* data, int64 v) const {
  // The integer and floating setters redirect to each other on opposite answers of
  // IsFloatingPoint, so a call changes over at most once.
  if (IsFloatingPoint()) return SetFloatingPointPropertyValue(data, static_cast<double>(v));
  switch (ElementSize) {
    // Narrowing keeps the low bits: 300 in a one-byte slot is stored as 44, and -1 as 0xFF. The
    // same bits serve signed and unsigned properties, and memcpy puts no alignment demand on data.
    case 1: { auto x = static_cast<uint8>(v); std::memcpy(data, &x, 1); break; }
    case 2: { auto x = static_cast<int16>(v); std::memcpy(data, &x, 2); break; }
    case 4: { auto x = static_cast<int32>(v); std::memcpy(data, &x, 4); break; }
    case 8: std::memcpy(data, &v, 8); break;
    default: ThrowTypeMismatch();
  }
}
// The cast keeps the bit pattern, so a value above the int64 maximum in an 8-byte property reads
// back unchanged through GetUnsignedIntPropertyValue.
void FNumericProperty::SetIntPropertyValue(void* data, uint64 v) const { SetIntPropertyValue(data, static_cast<int64>(v)); }
void FNumericProperty::SetFloatingPointPropertyValue(void* data, double v) const {
  // For an integer property the fraction is cut towards zero: 2.9 stores 2 and -2.9 stores -2. The
  // value has to fit in int64 before it is narrowed to the slot.
  if (!IsFloatingPoint()) return SetIntPropertyValue(data, static_cast<int64>(v));
  if (ElementSize == 4) {
    auto f = static_cast<float>(v);
    std::memcpy(data, &f, 4);
  } else if (ElementSize == 8) {
    std::memcpy(data, &v, 8);
  } else {
    ThrowTypeMismatch();
  }
}
int64 FNumericProperty::GetSignedIntPropertyValue(const void* data) const {
  if (IsFloatingPoint()) return static_cast<int64>(GetFloatingPointPropertyValue(data));
  switch (ElementSize) {
    // The bits are read unsigned and then widened according to IsSigned: a stored 0xFF gives -1
    // for a signed property and 255 for an unsigned one.
    case 1: { uint8 x; std::memcpy(&x, data, 1); return IsSigned() ? static_cast<int8>(x) : x; }
    case 2: { uint16 x; std::memcpy(&x, data, 2); return IsSigned() ? static_cast<int16>(x) : x; }
    // The int64 cast on the unsigned arm fixes the type of the whole conditional. Without it the
    // signed arm would be converted to uint32, and a stored -1 would come back as 4294967295.
    case 4: { uint32 x; std::memcpy(&x, data, 4); return IsSigned() ? static_cast<int32>(x) : static_cast<int64>(x); }
    case 8: { int64 x; std::memcpy(&x, data, 8); return x; }
    default: ThrowTypeMismatch();
  }
}
uint64 FNumericProperty::GetUnsignedIntPropertyValue(const void* data) const {
  // Negative values wrap: a signed property holding -1 yields the largest uint64.
  return static_cast<uint64>(GetSignedIntPropertyValue(data));
}
double FNumericProperty::GetFloatingPointPropertyValue(const void* data) const {
  // Integers beyond 2^53 in magnitude may be rounded here, since a double cannot represent each of
  // them.
  if (!IsFloatingPoint()) return static_cast<double>(GetSignedIntPropertyValue(data));
  if (ElementSize == 4) {
    float f;
    std::memcpy(&f, data, 4);
    return f;
  }
  if (ElementSize == 8) {
    double d;
    std::memcpy(&d, data, 8);
    return d;
  }
  ThrowTypeMismatch();
}

// ---- strings and text ----
bool FStrProperty::IdenticalValue(const void* a, const void* b) const {
  return equal_folded(*static_cast<const FString*>(a), *static_cast<const FString*>(b));
}
// Hashes folded characters, not raw bytes, so that strings IdenticalValue treats as equal land in
// the same map bucket. A change to the folding on one side has to be made on the other.
uint32 FStrProperty::HashValue(const void* src) const {
  const auto& s = *static_cast<const FString*>(src);
  uint32 h = 2166136261u;
  for (int32 i = 0; i < s.Len(); ++i) h = (h ^ fold((*s)[i])) * 16777619u;
  return h;
}

// Text slots narrower than the record pointer are treated as plain bytes.
void FTextProperty::InitValue(void* dest) const {
  // The whole slot is cleared first, so a narrow slot ends up as zero bytes and a wide one has no
  // stale bytes around what InitRaw sets up.
  std::memset(dest, 0, static_cast<std::size_t>(ElementSize));
  if (ElementSize >= 8) FText::InitRaw(dest);
}
void FTextProperty::DestroyElement(void* dest) const {
  if (ElementSize >= 8) FText::DestroyRaw(dest);
}
void FTextProperty::CopyValue(void* dest, const void* src) const {
  if (ElementSize < 8) {
    std::memmove(dest, src, static_cast<std::size_t>(ElementSize));
    return;
  }
  // Releases what dest holds before taking over the source, so dest must already be initialised
  // and must differ from src. CopyCompleteValue filters out the self-copy.
  FText::DestroyRaw(dest);
  FText::CopyRaw(dest, src);
}
bool FTextProperty::IdenticalValue(const void* a, const void* b) const {
  if (ElementSize < 8) return FProperty::IdenticalValue(a, b);
  // Compares the displayed strings exactly, without folding. HashValue below hashes the same
  // string, which keeps the two in agreement.
  return FText::ToStringRaw(a) == FText::ToStringRaw(b);
}
uint32 FTextProperty::HashValue(const void* src) const {
  if (ElementSize < 8) return FProperty::HashValue(src);
  StringType s = FText::ToStringRaw(src);
  return fnv(s.data(), s.size() * sizeof(char16_t));
}

// ---- object references ----
UObject* FObjectPropertyBase::GetObjectPropertyValue(const void* ptr) const {
  UObject* o;
  std::memcpy(&o, ptr, sizeof o);
  return o;
}
void FObjectPropertyBase::SetObjectPropertyValue(void* ptr, UObject* value) const {
  std::memcpy(ptr, &value, sizeof value);
}
namespace {
// Weak and soft references both start with a weak pointer, copied bytewise
// because the slot need not be aligned for it.
UObject* read_weak(const void* ptr) {
  FWeakObjectPtr w;
  std::memcpy(&w, ptr, sizeof w);
  return w.Get();
}
void write_weak(void* ptr, UObject* value) {
  FWeakObjectPtr w(value);
  std::memcpy(ptr, &w, sizeof w);
}
}  // namespace
UObject* FWeakObjectProperty::GetObjectPropertyValue(const void* ptr) const { return read_weak(ptr); }
void FWeakObjectProperty::SetObjectPropertyValue(void* ptr, UObject* value) const { write_weak(ptr, value); }

// The path part is only interpreted when the engine's path size matches ours.
namespace {
// Whether this property holds our own path type: decided by the size the
// property was made with, so a test that changes the engine's path size later
// does not make existing values be read, copied or freed as the other kind.
bool soft_path_native(const FProperty* p) { return p->ElementSize == static_cast<int32>(sizeof(FSoftObjectPtr)); }
}  // namespace
// The weak pointer is tried first, and the stored path is resolved only when that yields nothing.
// The object found by path is returned without being written back to the slot.
UObject* FSoftObjectProperty::GetObjectPropertyValue(const void* ptr) const {
  if (UObject* o = read_weak(ptr)) return o;
  if (!soft_path_native(this)) return nullptr;
  return static_cast<const FSoftObjectPtr*>(ptr)->ObjectID.ResolveObject();
}
void FSoftObjectProperty::SetObjectPropertyValue(void* ptr, UObject* value) const {
  // Weak pointer and path are written together, so a later read can fall back on the path if the
  // weak pointer no longer gives an object. A null value clears both.
  write_weak(ptr, value);
  if (soft_path_native(this)) {
    auto* p = static_cast<FSoftObjectPtr*>(ptr);
    if (value != nullptr)
      p->ObjectID.SetPath(value->GetPathName());
    else
      p->ObjectID.Reset();
  }
}
// No constructor runs, so this relies on zero bytes being a valid empty reference. DestroyElement
// and CopyValue later treat the slot as a real FSoftObjectPtr.
void FSoftObjectProperty::InitValue(void* dest) const { std::memset(dest, 0, static_cast<std::size_t>(ElementSize)); }
void FSoftObjectProperty::DestroyElement(void* dest) const {
  if (soft_path_native(this)) static_cast<FSoftObjectPtr*>(dest)->ObjectID.Reset();
}
void FSoftObjectProperty::CopyValue(void* dest, const void* src) const {
  if (!soft_path_native(this)) {
    std::memmove(dest, src, static_cast<std::size_t>(ElementSize));
    return;
  }
  auto* d = static_cast<FSoftObjectPtr*>(dest);
  const auto* s = static_cast<const FSoftObjectPtr*>(src);
  // The members are assigned one by one because the path part owns storage; a bytewise copy would
  // leave two slots owning it. Assignment also requires dest to be initialised.
  d->WeakPtr = s->WeakPtr;
  d->ObjectID.PackageName = s->ObjectID.PackageName;
  d->ObjectID.AssetName = s->ObjectID.AssetName;
  d->ObjectID.SubPathString = s->ObjectID.SubPathString;
}
bool FSoftObjectProperty::IdenticalValue(const void* a, const void* b) const {
  if (!soft_path_native(this)) return FProperty::IdenticalValue(a, b);
  // References are equal when their paths are equal, whatever their weak pointers hold, so a
  // resolved and an unresolved reference to one path match.
  return static_cast<const FSoftObjectPtr*>(a)->ObjectID.ToString() ==
         static_cast<const FSoftObjectPtr*>(b)->ObjectID.ToString();
}

// ---- structs ----
namespace {
// Calls f for the properties of the outermost base struct first and the most derived last, by
// collecting the SuperStruct chain and walking it backwards. A null struct makes no calls.
template <typename F>
void for_struct_props(const UStruct* s, F f) {
  std::vector<const UStruct*> chain;
  for (; s != nullptr; s = s->SuperStruct) chain.push_back(s);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (FProperty* p : (*it)->PropertyOrder) f(p);
}
}  // namespace

// Worked out afresh on each call, recursing through nested structs. A null struct, or one whose
// chain has no properties, counts as plain data and is therefore copied as raw bytes.
bool FStructProperty::IsPlainOldData() const {
  bool pod = true;
  for_struct_props(Struct, [&](FProperty* p) { pod = pod && p->IsPlainOldData(); });
  return pod;
}
void FStructProperty::InitValue(void* dest) const {
  std::memset(dest, 0, static_cast<std::size_t>(ElementSize));
  for_struct_props(Struct, [&](FProperty* p) { p->InitializeValue(p->ContainerPtrToValuePtr(dest)); });
  // Runs last, so native defaults override the zeroes and the property defaults. Only the hook of
  // this exact struct is called here, not those of its bases.
  if (Struct != nullptr && Struct->NativeConstruct) Struct->NativeConstruct(dest);
}
void FStructProperty::DestroyElement(void* dest) const {
  for_struct_props(Struct, [&](FProperty* p) { p->DestroyValue(p->ContainerPtrToValuePtr(dest)); });
}
void FStructProperty::CopyValue(void* dest, const void* src) const {
  if (IsPlainOldData()) {
    std::memmove(dest, src, static_cast<std::size_t>(ElementSize));
    return;
  }
  // Copies member by member, because some members own memory. Bytes that no property describes
  // keep their old contents in dest on this path, unlike in the memmove above.
  for_struct_props(Struct, [&](FProperty* p) {
    p->CopyCompleteValue(p->ContainerPtrToValuePtr(dest), p->ContainerPtrToValuePtr(src));
  });
}
bool FStructProperty::IdenticalValue(const void* a, const void* b) const {
  // The test looks at the struct's own property list, not at inherited ones. HashValue uses the
  // same test, so both switch to raw bytes in the same cases.
  if (Struct == nullptr || Struct->PropertyOrder.empty()) return FProperty::IdenticalValue(a, b);
  bool same = true;
  for_struct_props(Struct, [&](FProperty* p) {
    same = same && p->Identical(p->ContainerPtrToValuePtr(a), p->ContainerPtrToValuePtr(b));
  });
  return same;
}
uint32 FStructProperty::HashValue(const void* src) const {
  if (Struct == nullptr || Struct->PropertyOrder.empty()) return FProperty::HashValue(src);
  uint32 h = 0;
  // The order of members matters: two members with hashes 2 and 3 give 2 * 31 + 3 = 65, while the
  // reverse gives 95.
  for_struct_props(Struct, [&](FProperty* p) { h = h * 31u + p->GetValueTypeHash(p->ContainerPtrToValuePtr(src)); });
  return h;
}

// ---- arrays ----
void FArrayProperty::DestroyElement(void* dest) const {
  auto* a = static_cast<FScriptArray*>(dest);
  int32 stride = Inner->GetSize();
  // Elements are destroyed while Data and Num still describe them; Empty comes afterwards and
  // leaves an array that can be filled again.
  for (int32 i = 0; i < a->Num(); ++i) Inner->DestroyValue(nth(a->Data, i, stride));
  a->Empty();
}
void FArrayProperty::CopyValue(void* dest, const void* src) const {
  DestroyElement(dest);
  auto* d = static_cast<FScriptArray*>(dest);
  const auto* s = static_cast<const FScriptArray*>(src);
  int32 stride = Inner->GetSize();
  // Room for the full count is reserved up front. The alignment expression must match the one in
  // AddValue, since both manage the same allocation.
  d->Reserve(s->Num(), stride, std::max(Inner->MinAlignment, 8));
  for (int32 i = 0; i < s->Num(); ++i) {
    // AddValue initialises the slot before the copy, because copying an owning type first releases
    // whatever the slot holds.
    int32 idx = AddValue(d);
    Inner->CopyCompleteValue(nth(d->Data, idx, stride), nth(s->Data, i, stride));
  }
}
bool FArrayProperty::IdenticalValue(const void* a, const void* b) const {
  const auto* x = static_cast<const FScriptArray*>(a);
  const auto* y = static_cast<const FScriptArray*>(b);
  if (x->Num() != y->Num()) return false;
  int32 stride = Inner->GetSize();
  for (int32 i = 0; i < x->Num(); ++i)
    if (!Inner->Identical(nth(x->Data, i, stride), nth(y->Data, i, stride)))
      return false;
  return true;
}
uint32 FArrayProperty::HashValue(const void* src) const {
  const auto* a = static_cast<const FScriptArray*>(src);
  // Seeding with the count separates arrays whose elements hash to 0: one such element gives 1 *
  // 31 = 31, two give 2 * 31 * 31 = 1922, and an empty array gives 0.
  uint32 h = static_cast<uint32>(a->Num());
  int32 stride = Inner->GetSize();
  for (int32 i = 0; i < a->Num(); ++i) h = h * 31u + Inner->GetValueTypeHash(nth(a->Data, i, stride));
  return h;
}
int32 FArrayProperty::AddValue(void* array_ptr) const {
  auto* a = static_cast<FScriptArray*>(array_ptr);
  int32 stride = Inner->GetSize();
  int32 idx = a->AddUninitialized(1, stride, std::max(Inner->MinAlignment, 8));
  // Data is read only after the element was added, since growth may move the storage. Callers
  // likewise need to fetch element pointers again after adding.
  Inner->InitializeValue(nth(a->Data, idx, stride));
  return idx;
}

// ---- maps ----
namespace {
// Callback for Rehash, with the owning FMapProperty as ctx. It hashes the stored key just as
// FindPairIndex hashes the key being looked up; if they differed, pairs could not be found after a
// rehash.
uint32 map_key_hash(const void* element, const void* ctx) {
  const auto* prop = static_cast<const FMapProperty*>(ctx);
  return prop->GetKeyProp()->GetValueTypeHash(at(element, prop->GetMapLayout().KeyOffset));
}
}  // namespace

void* FMapProperty::GetPairPtr(void* map, int32 index) const {
  return static_cast<FScriptMap*>(map)->Pairs.Elements.GetData(index, MapLayout.SetLayout.SparseArrayLayout);
}

int32 FMapProperty::FindPairIndex(const void* map_ptr, const void* key) const {
  auto* map = const_cast<FScriptMap*>(static_cast<const FScriptMap*>(map_ptr));
  FScriptSet& set = map->Pairs;
  // An empty map may have no buckets, so this check must come before Buckets() is read.
  if (set.Num() == 0 || set.HashSize == 0) return -1;
  // Masking needs HashSize to be a power of two: with 16 buckets, hash 37 goes to bucket 37 & 15 =
  // 5. From there the chain follows the next ids until -1.
  uint32 h = KeyProp->GetValueTypeHash(key) & static_cast<uint32>(set.HashSize - 1);
  for (int32 id = set.Buckets()[h]; id != -1;) {
    void* e = GetPairPtr(map, id);
    if (KeyProp->Identical(at(e, MapLayout.KeyOffset), key)) return id;
    id = read_i32(e, MapLayout.SetLayout.HashNextIdOffset);
  }
  return -1;
}

// Returns a pointer into the map's own storage, or null when the key is absent. Adding pairs may
// move that storage.
void* FMapProperty::FindValue(void* map, const void* key) const {
  int32 idx = FindPairIndex(map, key);
  return idx < 0 ? nullptr : at(GetPairPtr(map, idx), MapLayout.ValueOffset);
}

void* FMapProperty::FindOrAdd(void* map_ptr, const void* key) const {
  if (void* v = FindValue(map_ptr, key)) return v;
  auto* map = static_cast<FScriptMap*>(map_ptr);
  FScriptSet& set = map->Pairs;
  const FScriptSetLayout& sl = MapLayout.SetLayout;
  int32 idx = set.Elements.AddUninitialized(sl.SparseArrayLayout);
  void* e = GetPairPtr(map, idx);
  // The slot arrives uninitialised, so it is cleared before the key and value are set up in it.
  std::memset(e, 0, static_cast<std::size_t>(sl.SparseArrayLayout.Size));
  KeyProp->InitializeValue(at(e, MapLayout.KeyOffset));
  KeyProp->CopyCompleteValue(at(e, MapLayout.KeyOffset), key);
  ValueProp->InitializeValue(at(e, MapLayout.ValueOffset));
  // When the count calls for another number of buckets, Rehash relinks the elements, the new one
  // included. It reads stored keys, so the key has to be copied in before this point. Otherwise
  // only the new pair is linked.
  if (NumberOfHashBuckets(set.Num()) != set.HashSize) {
    set.Rehash(sl, map_key_hash, this);
  } else {
    Detail::link_into_bucket(set, sl, e, idx, KeyProp->GetValueTypeHash(key));
  }
  return at(e, MapLayout.ValueOffset);
}

bool FMapProperty::Remove(void* map_ptr, const void* key) const {
  int32 idx = FindPairIndex(map_ptr, key);
  if (idx < 0) return false;
  auto* map = static_cast<FScriptMap*>(map_ptr);
  FScriptSet& set = map->Pairs;
  const FScriptSetLayout& sl = MapLayout.SetLayout;
  void* e = GetPairPtr(map, idx);
  int32 bucket = read_i32(e, sl.HashIndexOffset);
  int32 prev = -1;
  int32 cur = set.Buckets()[bucket];
  // Chains are singly linked, so the predecessor is found by walking from the bucket head. In a
  // chain 5, 2, 7, removing 2 points 5 at 7, while removing 5 makes 2 the new head.
  while (cur != idx) {
    prev = cur;
    cur = read_i32(GetPairPtr(map, cur), sl.HashNextIdOffset);
  }
  int32 next = read_i32(e, sl.HashNextIdOffset);
  if (prev < 0)
    set.Buckets()[bucket] = next;
  else
    write_i32(GetPairPtr(map, prev), sl.HashNextIdOffset, next);
  // The pair is out of its chain by now. Key and value are destroyed before the slot is given
  // back, as their memory is no longer ours afterwards.
  KeyProp->DestroyValue(at(e, MapLayout.KeyOffset));
  ValueProp->DestroyValue(at(e, MapLayout.ValueOffset));
  set.Elements.RemoveAtUninitialized(sl.SparseArrayLayout, idx);
  return true;
}

void FMapProperty::ForEach(void* map_ptr, const std::function<void(void*, void*)>& f) const {
  auto* map = static_cast<FScriptMap*>(map_ptr);
  // The index runs over slots, not pairs: removals leave holes, which IsValidIndex skips. Pairs
  // therefore come in slot order, and f must not add or remove pairs in this map while it runs.
  for (int32 i = 0; i < map->Pairs.Elements.GetMaxIndex(); ++i) {
    if (!map->Pairs.Elements.IsValidIndex(i)) continue;
    void* e = GetPairPtr(map, i);
    f(at(e, MapLayout.KeyOffset), at(e, MapLayout.ValueOffset));
  }
}

void FMapProperty::DestroyElement(void* dest) const {
  ForEach(dest, [&](void* k, void* v) {
    KeyProp->DestroyValue(k);
    ValueProp->DestroyValue(v);
  });
  static_cast<FScriptMap*>(dest)->Pairs.Empty();
}

void FMapProperty::CopyValue(void* dest, const void* src) const {
  DestroyElement(dest);
  // FindOrAdd creates each pair with a copied key and an initialised value, which the value copy
  // then overwrites. Buckets are built anew for dest, so its indices need not match the source's.
  // The const_cast is for ForEach; src is only read.
  ForEach(const_cast<void*>(src), [&](void* k, void* v) { ValueProp->CopyCompleteValue(FindOrAdd(dest, k), v); });
}

void FSetProperty::DestroyElement(void* dest) const {
  auto* set = static_cast<FScriptSet*>(dest);
  // Holes are skipped because their slots hold no live element to destroy.
  for (int32 i = 0; i < set->Elements.GetMaxIndex(); ++i)
    if (set->Elements.IsValidIndex(i)) ElementProp->DestroyValue(set->Elements.GetData(i, SetLayout.SparseArrayLayout));
  set->Empty();
}

}  // namespace RC::Unreal
