/*
 * Implements engine value types over raw memory whose byte layout must match the engine's. Names
 * are interned in one process-wide table, so an FName carries just an index and a number. Strings,
 * script arrays, bit arrays and hash buckets take their heap blocks from FMemory and hand them
 * back through it, while text records use new and delete. The script containers build on each
 * other: a map lays out key-value pairs as set elements, a set keeps its elements in a sparse
 * array, and a sparse array pairs slots with allocation bits. They move bytes and run no
 * constructors or destructors, so callers manage element lifetimes.
 */
#include "platform/ue4ss/core_types.h"
#include "platform/ue4ss/layout_helpers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/win32/fault_guard.h"

namespace RC::Unreal {

void* FMemory::Malloc(std::size_t size, std::size_t alignment) {
  alignment = std::max<std::size_t>(alignment, alignof(std::max_align_t));
  // aligned_alloc needs a size that is a multiple of the alignment, so 20 bytes at alignment 16
  // become 32. A request for zero bytes counts as one and still yields a block that can be freed.
  std::size_t rounded = (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* FMemory::Realloc(void* ptr, std::size_t size, std::size_t alignment) {
  // realloc guarantees no more than the default maximum alignment, so a stricter request is
  // refused before the block is touched. On either exception the caller still owns the old block.
  if (alignment <= alignof(std::max_align_t)) {
    void* p = std::realloc(ptr, std::max<std::size_t>(size, 1));
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  throw std::invalid_argument("FMemory::Realloc: over-aligned reallocation is not supported");
}

void FMemory::Free(void* ptr) { std::free(ptr); }

// ---- name table ----
namespace {

using Detail::align_up;
using Detail::fold;
using Detail::read_i32;
using Detail::write_i32;

// Folds each character before mixing it in, so spellings that FoldedEq treats as equal also hash
// alike; the index would miss names if the two disagreed.
struct FoldedHash {
  std::size_t operator()(StringViewType s) const {
    std::uint64_t h = 1469598103934665603ull;
    for (char16_t c : s) h = (h ^ fold(c)) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEq {
  bool operator()(StringViewType a, StringViewType b) const { return Detail::equal_folded(a, b); }
};

// Entries live in blocks that never move, so a name's text is read without
// the lock, as the engine's name pool resolves one; finding and adding take it.
struct NameTable {
  static constexpr uint32 kBlockBits = 12;
  static constexpr uint32 kBlockSize = 1u << kBlockBits;
  static constexpr uint32 kMaxBlocks = 4096;
  std::mutex mutex;
  std::array<std::atomic<StringType*>, kMaxBlocks> blocks{};
  std::atomic<uint32> count{0};
  std::unordered_map<StringViewType, uint32, FoldedHash, FoldedEq> index;
  // "None" must be the first entry: index 0 is what a default FName holds and what IsNone tests.
  NameTable() { add(u"None"); }
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  ~NameTable() {
    for (auto& b : blocks) delete[] b.load();
  }
  // Under the lock.
  uint32 add(StringViewType text) {
    // A relaxed load is enough because writers are serialised by the mutex.
    const uint32 id = count.load(std::memory_order_relaxed);
    if (id >= kBlockSize * kMaxBlocks) throw std::length_error("FName: the name table is full");
    std::atomic<StringType*>& block = blocks[id >> kBlockBits];
    if (block.load(std::memory_order_relaxed) == nullptr) block.store(new StringType[kBlockSize], std::memory_order_release);
    // The high bits pick the block and the low 12 bits the slot: id 5000 is slot 904 of block 1.
    StringType& entry = block.load(std::memory_order_relaxed)[id & (kBlockSize - 1)];
    entry = StringType(text);
    // The key is a view into the stored entry, not into the caller's text. It stays valid because
    // blocks never move and an indexed entry is not changed again.
    index.emplace(entry, id);
    // Publishing the count comes last. A reader that sees the new count through its acquire load
    // in entry() also sees the block pointer and the finished text.
    count.store(id + 1, std::memory_order_release);
    return id;
  }
  // Without the lock: null for an index never added.
  const StringType* entry(uint32 id) const {
    if (id >= count.load(std::memory_order_acquire)) return nullptr;
    return &blocks[id >> kBlockBits].load(std::memory_order_acquire)[id & (kBlockSize - 1)];
  }
};

NameTable& names() {
  static NameTable table;
  return table;
}

}  // namespace

FName::FName(const CharType* text, EFindName find)
    : FName(text != nullptr ? StringViewType(text) : StringViewType(), find) {}

namespace {
// Splits "Base_12" into "Base" and 13 as the engine does: digits after the
// last '_', no leading zero (but "_0" is allowed), value within int32.
uint32 split_number(StringViewType& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= u'0' && text[text.size() - 1 - digits] <= u'9')
    ++digits;
  // Ten digits at most keeps the sum below within 64 bits. Something must also stand before the
  // underscore, so "_12" stays a whole name.
  if (digits == 0 || digits > 10 || digits + 1 >= text.size() || text[text.size() - 1 - digits] != u'_') return 0;
  StringViewType num = text.substr(text.size() - digits);
  // "Actor_07" stays whole, because splitting it would print back as "Actor_7".
  if (num.size() > 1 && num[0] == u'0') return 0;
  std::int64_t v = 0;
  for (char16_t c : num) v = v * 10 + (c - u'0');
  // The largest accepted value is 2147483646, so the stored number, one higher, still fits int32.
  if (v >= 0x7FFFFFFF) return 0;
  // The caller's view is shortened only once every check has passed; a return of 0 leaves it as it
  // was.
  text = text.substr(0, text.size() - digits - 1);
  return static_cast<uint32>(v + 1);
}
}  // namespace

FName::FName(StringViewType text, EFindName find) {
  if (text.empty()) return;
  // Splitting before the lookup lets "Actor_3" and "Actor_4" share the one entry "Actor".
  uint32 number = split_number(text);
  NameTable& t = names();
  // The lock covers both lookup and insertion, so two threads cannot add the same name twice.
  std::lock_guard lock(t.mutex);
  auto it = t.index.find(text);
  if (it != t.index.end()) {
    ComparisonIndex = it->second;
  } else if (find == FNAME_Add) {
    ComparisonIndex = t.add(text);
  } else {
    // A failed find leaves the name as None. Number must stay 0 too, or IsNone would be false.
    return;
  }
  Number = number;
}

// Number is stored one higher than the printed suffix, so 4 prints as "_3" and 0 prints none. An
// index outside the table gives "None" without a suffix.
StringType FName::ToString() const {
  const StringType* text = names().entry(ComparisonIndex);
  if (text == nullptr) return u"None";
  StringType s = *text;
  if (Number != 0) {
    std::string n = std::to_string(Number - 1);
    s += u'_';
    for (char c : n) s += static_cast<char16_t>(c);
  }
  return s;
}

// Gives the same text as FName::ToString but appends straight to the caller's buffer, with no
// temporary strings. Sixteen characters are ample for a 32-bit number, which has ten digits at
// most.
void Detail::append_name(const FName& name, StringType& out) {
  const StringType* text = names().entry(name.GetComparisonIndex());
  if (text == nullptr) {
    out += u"None";
    return;
  }
  out += *text;
  if (name.GetNumber() == 0) return;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, name.GetNumber() - 1).ptr;
  out += u'_';
  for (const char* c = digits; c != end; ++c) out += static_cast<char16_t>(*c);
}

bool FName::Equals(StringViewType text) const {
  // A find that misses also returns None, so a None name would match any unknown text. The second
  // half prevents that: None equals only "None" or empty text.
  return *this == FName(text, FNAME_Find) && (!IsNone() || FoldedEq{}(text, u"None") || text.empty());
}

uint32 FName::TableSize() {
  // Counts the built-in "None" entry, so the result is at least 1.
  return names().count.load(std::memory_order_acquire);
}

// ---- FString ----
FString::FString(const CharType* text) : FString(text != nullptr ? StringViewType(text) : StringViewType()) {}

FString::FString(StringViewType text) {
  // Empty text allocates nothing: Data stays null and Num is 0, not 1 for a lone terminator.
  if (text.empty()) return;
  // Num includes the terminator, so "abc" gives Num and Max of 4 while Len() returns 3.
  Num = static_cast<int32>(text.size() + 1);
  Max = Num;
  Data = static_cast<CharType*>(FMemory::Malloc(sizeof(CharType) * static_cast<std::size_t>(Max)));
  std::memcpy(Data, text.data(), sizeof(CharType) * text.size());
  Data[text.size()] = 0;
}

FString::FString(const FString& o) : FString(StringViewType(*o, static_cast<std::size_t>(o.Len()))) {}
FString::FString(FString&& o) noexcept : Data(o.Data), Num(o.Num), Max(o.Max) {
  o.Data = nullptr;
  o.Num = o.Max = 0;
}
FString& FString::operator=(const FString& o) {
  if (this != &o) {
    // Copying first means that a failed allocation throws while this string still has its old
    // contents.
    FString copy(o);
    *this = std::move(copy);
  }
  return *this;
}
FString& FString::operator=(FString&& o) noexcept {
  // Without this check a self-move would free the buffer and then lose the text.
  if (this != &o) {
    Empty();
    Data = o.Data;
    Num = o.Num;
    Max = o.Max;
    o.Data = nullptr;
    o.Num = o.Max = 0;
  }
  return *this;
}
FString::~FString() { Empty(); }
void FString::Empty() {
  FMemory::Free(Data);
  Data = nullptr;
  Num = Max = 0;
}

// ---- FScriptArray ----
void FScriptArray::Reserve(int32 count, int32 element_size, int32 alignment) {
  // count is the total capacity wanted, not the number of extra elements; ArrayNum is left alone.
  if (count <= ArrayMax) return;
  // Growth is geometric to keep repeated adds cheap: adding one at a time gives capacities 4, 12,
  // 28.
  int32 new_max = std::max(count, ArrayMax * 2 + 4);
  std::size_t bytes = static_cast<std::size_t>(new_max) * static_cast<std::size_t>(element_size);
  void* fresh = FMemory::Malloc(bytes, static_cast<std::size_t>(alignment));
  // Elements move as plain bytes, so they must tolerate relocation, and pointers into the old
  // block die with it.
  if (Data != nullptr) std::memcpy(fresh, Data, static_cast<std::size_t>(ArrayNum) * static_cast<std::size_t>(element_size));
  FMemory::Free(Data);
  Data = fresh;
  ArrayMax = new_max;
}

int32 FScriptArray::AddUninitialized(int32 count, int32 element_size, int32 alignment) {
  int32 first = ArrayNum;
  Reserve(ArrayNum + count, element_size, alignment);
  ArrayNum += count;
  return first;
}

// Frees the block without destroying elements; TArray::Empty runs their destructors before calling
// this.
void FScriptArray::Empty() {
  FMemory::Free(Data);
  Data = nullptr;
  ArrayNum = ArrayMax = 0;
}

// ---- FText ----
namespace {
struct TextRecord {
  StringType text;
};
void* record_of(const void* value) {
  void* r;
  // memcpy reads the pointer from a raw slot without relying on the slot's type or alignment.
  std::memcpy(&r, value, sizeof r);
  return r;
}

// Being noreturn, it lets callers use the record directly after their null check.
[[noreturn]] void null_text_fault() {
  // The engine dereferences the missing text data: an access fault.
  Brask::Platform::raise_machine_fault(Brask::Platform::kExceptionAccessViolation, 0);
}
}  // namespace

FText::FText() : Record(new TextRecord{}) {}
FText::FText(StringViewType text) : Record(new TextRecord{StringType(text)}) {}
// Copies are deep: each text owns its own record, so destroying one leaves the others intact.
FText::FText(const FText& o) { CopyRaw(this, &o); }
FText& FText::operator=(const FText& o) {
  // Self-assignment would otherwise delete the record and then fault copying from the nulled slot.
  if (this != &o) {
    DestroyRaw(this);
    CopyRaw(this, &o);
  }
  return *this;
}
FText::~FText() { DestroyRaw(this); }
StringType FText::ToString() const { return ToStringRaw(this); }

// Overwrites the slot without reading it, so uninitialised bytes are fine, but a live text must go
// through DestroyRaw first or its record leaks. CopyRaw treats its destination the same way.
void FText::InitRaw(void* dest) {
  void* fresh = new TextRecord{};
  std::memcpy(dest, &fresh, sizeof fresh);
}
void FText::CopyRaw(void* dest, const void* src) {
  auto* from = static_cast<TextRecord*>(record_of(src));
  if (from == nullptr) null_text_fault();
  void* fresh = new TextRecord{from->text};
  std::memcpy(dest, &fresh, sizeof fresh);
}
void FText::DestroyRaw(void* value) {
  delete static_cast<TextRecord*>(record_of(value));
  // Clearing the pointer makes a second destroy a no-op.
  void* null = nullptr;
  std::memcpy(value, &null, sizeof null);
}
StringType FText::ToStringRaw(const void* value) {
  auto* r = static_cast<TextRecord*>(record_of(value));
  if (r == nullptr) null_text_fault();
  return r->text;
}

// ---- vectors ----
FTransform::FTransform() : Rotation{0, 0, 0, 1}, Translation{0, 0, 0, 0}, Scale3D{1, 1, 1, 0} {}

namespace {
// Reads or writes `n` components of the engine's width at `p`.
void read_components(const void* p, double* out, int n) {
  for (int i = 0; i < n; ++i) {
    if (Version::UsesDoubleVectors()) {
      std::memcpy(&out[i], static_cast<const uint8*>(p) + 8 * i, 8);
    } else {
      float f;
      std::memcpy(&f, static_cast<const uint8*>(p) + 4 * i, 4);
      out[i] = f;
    }
  }
}
void write_components(void* p, const double* in, int n) {
  for (int i = 0; i < n; ++i) {
    if (Version::UsesDoubleVectors()) {
      std::memcpy(static_cast<uint8*>(p) + 8 * i, &in[i], 8);
    } else {
      auto f = static_cast<float>(in[i]);
      std::memcpy(static_cast<uint8*>(p) + 4 * i, &f, 4);
    }
  }
}
}  // namespace

FTransform FTransform::ReadEngineBytes(const void* src) {
  FTransform t;
  // Each part takes a third of the struct: offsets 0, 32 and 64 with doubles, or 0, 16 and 32 with
  // floats.
  int32 part = Version::TransformSize() / 3;
  read_components(src, t.Rotation, 4);
  read_components(static_cast<const uint8*>(src) + part, t.Translation, 3);
  read_components(static_cast<const uint8*>(src) + 2 * part, t.Scale3D, 3);
  return t;
}
void FTransform::WriteEngineBytes(void* dest) const {
  int32 part = Version::TransformSize() / 3;
  // Zeroing first gives the padding after translation and scale a fixed value, since only three
  // components are written there.
  std::memset(dest, 0, static_cast<std::size_t>(Version::TransformSize()));
  write_components(dest, Rotation, 4);
  write_components(static_cast<uint8*>(dest) + part, Translation, 3);
  write_components(static_cast<uint8*>(dest) + 2 * part, Scale3D, 3);
}
// The double layout is the C++ vector's own bytes: one copy, as the engine's.
FVector FTransform::ReadEngineVector(const void* src) {
  FVector v;
  if (Version::UsesDoubleVectors()) {
    std::memcpy(v.Bytes(), src, 24);
    return v;
  }
  double c[3];
  read_components(src, c, 3);
  v.Set(c[0], c[1], c[2]);
  return v;
}
void FTransform::WriteEngineVector(void* dest, const FVector& v) {
  if (Version::UsesDoubleVectors()) {
    std::memcpy(dest, v.Bytes(), 24);
    return;
  }
  double c[3] = {v.GetX(), v.GetY(), v.GetZ()};
  write_components(dest, c, 3);
}

// ---- sparse array and set ----
void FScriptBitArray::Set(int32 i, bool v) {
  // Bit 70 lives in word 2 at position 6.
  uint32& w = Words()[i / 32];
  uint32 bit = 1u << (i % 32);
  w = v ? (w | bit) : (w & ~bit);
}

void FScriptBitArray::Add(bool v) {
  if (NumBits == MaxBits) {
    int32 new_max = std::max(128, MaxBits * 2);
    // The first growth, from 0 to 128 bits, needs no heap block because the inline words cover it;
    // the next goes to 256 bits, or 32 bytes.
    if (new_max > 128) {
      auto* fresh = static_cast<uint32*>(FMemory::Malloc(static_cast<std::size_t>(new_max / 8)));
      std::memset(fresh, 0, static_cast<std::size_t>(new_max / 8));
      // Words() chooses its storage by MaxBits, so the old words must be copied before MaxBits
      // changes.
      std::memcpy(fresh, Words(), static_cast<std::size_t>((NumBits + 31) / 32) * 4);
      if (MaxBits > 128) FMemory::Free(SecondaryData);
      SecondaryData = fresh;
    }
    MaxBits = new_max;
  }
  ++NumBits;
  Set(NumBits - 1, v);
}

void FScriptBitArray::Empty() {
  if (MaxBits > 128) FMemory::Free(SecondaryData);
  *this = FScriptBitArray{};
}

int32 FScriptSparseArray::AddUninitialized(const FScriptSparseArrayLayout& layout) {
  if (NumFreeIndices > 0) {
    int32 index = FirstFreeIndex;
    void* slot = GetData(index, layout);
    // The link to the next free slot lives in the slot itself, so it is read before the caller
    // fills the slot with an element.
    int32 next = read_i32(slot, 4);
    FirstFreeIndex = next;
    --NumFreeIndices;
    // The new head has no predecessor. When the list has just become empty, next is -1 and must
    // not be used as an index.
    if (NumFreeIndices > 0) write_i32(GetData(next, layout), 0, -1);
    AllocationFlags.Set(index, true);
    return index;
  }
  // The slot array and the allocation bits grow together, so one index addresses both.
  int32 index = Data.AddUninitialized(1, layout.Size, layout.Alignment);
  AllocationFlags.Add(true);
  return index;
}

// Pushes the slot onto the free list; indices of other elements do not change. The caller must
// have destroyed the element already, as the links overwrite its first 8 bytes, and the index must
// be in use. Removing 2 and then 5 makes 5 the head with next 2, so the next add returns 5.
void FScriptSparseArray::RemoveAtUninitialized(const FScriptSparseArrayLayout& layout, int32 index) {
  void* slot = GetData(index, layout);
  if (NumFreeIndices > 0) write_i32(GetData(FirstFreeIndex, layout), 0, index);
  write_i32(slot, 0, -1);
  write_i32(slot, 4, NumFreeIndices > 0 ? FirstFreeIndex : -1);
  FirstFreeIndex = index;
  ++NumFreeIndices;
  AllocationFlags.Set(index, false);
}

void FScriptSparseArray::Empty() {
  Data.Empty();
  AllocationFlags.Empty();
  FirstFreeIndex = -1;
  NumFreeIndices = 0;
}

FScriptSetLayout FScriptSet::GetScriptLayout(int32 element_size, int32 element_alignment) {
  FScriptSetLayout l{};
  int32 align = std::max(element_alignment, 4);
  // The two hash fields follow the element. A 12-byte element aligned to 8 has them at 12 and 16,
  // and the 20 bytes round up to a Size of 24.
  l.HashNextIdOffset = align_up(element_size, 4);
  l.HashIndexOffset = l.HashNextIdOffset + 4;
  l.Size = align_up(l.HashIndexOffset + 4, align);
  l.SparseArrayLayout.Alignment = std::max(align, 4);
  // A slot needs at least 8 bytes to hold the two free-list links.
  l.SparseArrayLayout.Size = std::max(l.Size, 8);
  return l;
}

int32 NumberOfHashBuckets(int32 n) {
  if (n < 4) return 1;
  // Rounds up to a power of two: 4 elements want 10 and get 16 buckets, 100 want 58 and get 64.
  uint32 want = static_cast<uint32>(n / 2 + 8);
  uint32 p = 1;
  while (p < want) p <<= 1;
  return static_cast<int32>(p);
}

void FScriptSet::Rehash(const FScriptSetLayout& layout, uint32 (*hash)(const void*, const void*), const void* ctx) {
  int32 buckets = NumberOfHashBuckets(Elements.Num());
  // A new or emptied set has HashSize 0, so its first rehash always passes here and sets a real
  // size.
  if (buckets != HashSize) {
    if (HashSize > 1) FMemory::Free(SecondaryHash);
    SecondaryHash = buckets > 1 ? static_cast<int32*>(FMemory::Malloc(sizeof(int32) * static_cast<std::size_t>(buckets))) : nullptr;
    HashSize = buckets;
  }
  // Every chain is reset to -1 before relinking, because the old links no longer apply.
  std::fill_n(Buckets(), HashSize, -1);
  for (int32 i = 0; i < Elements.GetMaxIndex(); ++i) {
    // Free slots hold list links rather than an element, so they must not be hashed.
    if (!Elements.IsValidIndex(i)) continue;
    void* e = Elements.GetData(i, layout.SparseArrayLayout);
    Detail::link_into_bucket(*this, layout, e, i, hash(e, ctx));
  }
}

// Returns to the unhashed state, with the inline bucket at -1. Elements are not destroyed, so that
// has to happen before the call.
void FScriptSet::Empty() {
  Elements.Empty();
  if (HashSize > 1) FMemory::Free(SecondaryHash);
  SecondaryHash = nullptr;
  InlineHash = -1;
  HashSize = 0;
}

FScriptMapLayout FScriptMap::GetScriptLayout(int32 key_size, int32 key_alignment, int32 value_size,
                                             int32 value_alignment) {
  FScriptMapLayout l{};
  l.KeyOffset = 0;
  l.ValueOffset = align_up(key_size, value_alignment);
  int32 align = std::max(key_alignment, value_alignment);
  // The pair is padded to the stricter alignment. An 8-byte key with a 4-byte value puts the value
  // at 8 and makes the pair 16 bytes, so the set's hash fields land at 16 and 20.
  int32 pair_size = align_up(l.ValueOffset + value_size, align);
  l.SetLayout = FScriptSet::GetScriptLayout(pair_size, align);
  return l;
}

}  // namespace RC::Unreal
