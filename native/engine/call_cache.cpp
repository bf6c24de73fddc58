#include "native/engine/call_cache.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/win32/process.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

enum class Kind : std::uint8_t { Function, Parameter, OwnParameter, Name, PropertyPath, Property };

// The owner's slot at the time of the lookup. Serials are taken on first use,
// as the engine's weak pointers take them.
struct Stamp {
  const void* owner = nullptr;
  int32 index = -1;
  int32 serial = 0;
};

bool stamp_of(const UObject* owner, Stamp& out) {
  const int32 index = owner->GetInternalIndex();
  FUObjectItem* item = FUObjectArray::IndexToObject(index);
  if (item == nullptr || item->GetUObject() != owner) return false;
  int32 serial = item->GetSerialNumber();
  if (serial == 0) serial = FUObjectArray::AllocateSerialNumber(index);
  if (serial <= 0) return false;
  out = Stamp{owner, index, serial};
  return true;
}

// The slot still holds the same object under the same serial: the owner was
// neither collected nor replaced by another object in the same memory.
bool stamp_holds(const UObject* owner, int32 index, int32 serial) { return Detail::stamp_holds(owner, index, serial); }

struct Entry {
  bool used = false;
  const void* owner = nullptr;
  std::uint64_t result = 0;
  int32 index = -1;
  int32 serial = 0;
  // A function entry's function's own slot, for the vouched parameters.
  int32 result_index = -1;
  int32 result_serial = 0;
  std::int64_t offset = 0;  // a property path's leaf offset
  // The key's text when it is the module's constant text: a caller passing
  // that very address holds the same text, no compare needed.
  const char16_t* constant_text = nullptr;
  Kind kind = Kind::Function;
  std::uint8_t length = 0;
  std::array<char16_t, kCallCacheNameChars> text{};
};

struct Table {
  std::uint64_t generation = 0;
  std::uint64_t misses = 0;
  bool vouch_open = false;
  Stamp vouched;
  std::array<Entry, kCallCacheEntries> entries{};
};


Table& table() {
  thread_local std::unique_ptr<Table> t;
  if (!t) t = std::make_unique<Table>();
  const std::uint64_t now = Detail::call_cache_generation();
  if (t->generation != now) {
    t->entries.fill(Entry{});
    t->generation = now;
    t->misses = 0;
    t->vouched = Stamp{};
  }
  return *t;
}

// Each key may sit in either of two slots (a pair), so two hot entries whose
// addresses happen to hash alike do not evict each other on every call.
std::size_t slot_for(const void* owner, const char16_t* text, Kind kind) {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(owner) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<std::uintptr_t>(text) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint64_t>(kind) * 0x165667B19E3779F9ull;
  // Final mix: the addresses' low bits are alignment zeros, so fold the high bits down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<std::size_t>(h % kCallCacheEntries) & ~std::size_t{1};
}

// Length of a text the cache can hold, or -1.
int cacheable_length(const char16_t* text) {
  for (std::size_t n = 0; n <= kCallCacheNameChars; ++n)
    if (text[n] == u'\0') return static_cast<int>(n);
  return -1;
}

// Stops at the first difference, so a shorter text is never read past its end.
bool same_text(const Entry& e, const char16_t* text) {
  for (std::size_t i = 0; i < e.length; ++i)
    if (text[i] != e.text[i]) return false;
  return text[e.length] == u'\0';
}

bool holds(const Entry& e, const void* owner, const char16_t* text, Kind kind) {
  return e.used && e.owner == owner && e.kind == kind && (e.constant_text == text || same_text(e, text));
}

Entry* find(Table& t, const void* owner, const char16_t* text, Kind kind) {
  const std::size_t pair = slot_for(owner, text, kind);
  for (std::size_t i = pair; i < pair + 2; ++i)
    if (holds(t.entries[i], owner, text, kind)) return &t.entries[i];
  return nullptr;
}

// The key's own slot of its pair if it has one, else a free one, else the
// second (the first keeps the older, usually hotter, entry).
Entry& store(Table& t, const Stamp& stamp, const char16_t* text, int length, Kind kind, std::uint64_t result) {
  const std::size_t pair = slot_for(stamp.owner, text, kind);
  std::size_t slot = pair + 1;
  if (holds(t.entries[pair], stamp.owner, text, kind) || !t.entries[pair].used)
    slot = pair;
  Entry& e = t.entries[slot];
  e.result_index = -1;
  e.result_serial = 0;
  e.used = true;
  e.owner = stamp.owner;
  e.result = result;
  e.index = stamp.index;
  e.serial = stamp.serial;
  e.kind = kind;
  e.length = static_cast<std::uint8_t>(length);
  std::memcpy(e.text.data(), text, static_cast<std::size_t>(length) * sizeof(char16_t));
  e.constant_text = Detail::in_constant_text(text) ? text : nullptr;
  return e;
}

template <typename T>
std::uint64_t as_word(T* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

template <typename T>
T* from_word(std::uint64_t w) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(w));
}

// A hit for `owner` (whose stamp must still hold), else the lookup's answer,
// kept when it found something: a miss is asked again next time, since a
// class may still gain the function.
template <typename T, typename Lookup>
Entry* resolve(Table& t, const UObject* owner, const char16_t* text, int length, Kind kind, bool vouched,
               Lookup&& lookup, T*& found) {
  if (Entry* e = find(t, owner, text, kind)) {
    const bool holds = vouched ? e->index == t.vouched.index && e->serial == t.vouched.serial
                               : stamp_holds(owner, e->index, e->serial);
    if (holds) {
      found = from_word<T>(e->result);
      return e;
    }
    e->used = false;
  }
  ++t.misses;
  found = lookup();
  Stamp stamp;
  if (found == nullptr || !stamp_of(owner, stamp)) return nullptr;
  return &store(t, stamp, text, length, kind, as_word(found));
}

}  // namespace

UFunction* cached_function(const UObject* target, const char16_t* name) {
  if (target == nullptr || name == nullptr) return nullptr;
  const UClass* cls = target->GetClass();
  const int length = cacheable_length(name);
  if (cls == nullptr || length < 0) return target->GetFunctionByNameInChain(name);
  Table& t = table();
  UFunction* f = nullptr;
  Entry* e = resolve<UFunction>(t, cls, name, length, Kind::Function, false,
                                [&] { return target->GetFunctionByNameInChain(name); }, f);
  if (t.vouch_open) {
    t.vouched = Stamp{};
    if (e != nullptr && e->result_index < 0) {
      Stamp own;
      if (stamp_of(f, own)) {
        e->result_index = own.index;
        e->result_serial = own.serial;
      }
    }
    if (e != nullptr && e->result_index >= 0) t.vouched = Stamp{f, e->result_index, e->result_serial};
  }
  return f;
}

FProperty* cached_parameter(const UFunction* function, const char16_t* name, bool own_only) {
  if (function == nullptr || name == nullptr) return nullptr;
  auto lookup = [&] { return own_only ? function->GetPropertyByName(name) : function->GetPropertyByNameInChain(name); };
  const int length = cacheable_length(name);
  if (length < 0) return lookup();
  Table& t = table();
  const bool vouched = t.vouch_open && t.vouched.owner == function;
  FProperty* p = nullptr;
  resolve<FProperty>(t, function, name, length, own_only ? Kind::OwnParameter : Kind::Parameter, vouched, lookup, p);
  return p;
}

VouchScope::VouchScope() {
  Table& t = table();
  saved_function_ = t.vouched.owner;
  saved_index_ = t.vouched.index;
  saved_serial_ = t.vouched.serial;
  saved_open_ = t.vouch_open;
  t.vouch_open = true;
  t.vouched = Stamp{};
}

VouchScope::~VouchScope() {
  Table& t = table();
  t.vouch_open = saved_open_;
  t.vouched = Stamp{saved_function_, saved_index_, saved_serial_};
}

FName cached_name(const char16_t* text) {
  if (text == nullptr) return FName();
  const int length = cacheable_length(text);
  if (length < 0) return FName(text, FNAME_Add);
  Table& t = table();
  if (Entry* e = find(t, nullptr, text, Kind::Name)) {
    FName n;
    std::memcpy(static_cast<void*>(&n), &e->result, sizeof n);
    return n;
  }
  ++t.misses;
  const FName made(text, FNAME_Add);
  std::uint64_t word;
  std::memcpy(&word, &made, sizeof word);
  store(t, Stamp{}, text, length, Kind::Name, word);
  return made;
}

bool Detail::stamp_class(const UObject* cls, int32_t& index, int32_t& serial) {
  Stamp stamp;
  if (!stamp_of(cls, stamp)) return false;
  index = stamp.index;
  serial = stamp.serial;
  return true;
}

UObject* Detail::find_object_by_path(const char16_t* path) {
  return UObjectGlobals::StaticFindObject(nullptr, nullptr, path);
}

UObject* Detail::find_class_by_path(const char16_t* path) {
  return UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path, false, nullptr);
}

UObject* ObjectPathSite::look_up() {
  object_ = nullptr;
  ++table().misses;
  UObject* found = find_(path_);
  if (found == nullptr) return nullptr;
  if (!Detail::stamp_class(found, index_, serial_)) return found;
  generation_ = Detail::call_cache_generation();
  object_ = found;
  return found;
}

namespace {

// A class's kept entry whose stamp still holds, else null (a stale one is dropped).
// A text too long to keep never matches: the compare stops at the kept length.
const Entry* find_class_entry(const UObject* cls, const char16_t* name, Kind kind) {
  Table& t = table();
  Entry* e = find(t, cls, name, kind);
  if (e == nullptr) return nullptr;
  if (!Brask::stamp_holds(cls, e->index, e->serial)) {
    e->used = false;
    return nullptr;
  }
  return e;
}

void store_class_entry(const UObject* cls, const char16_t* name, Kind kind, std::uint64_t result, std::int64_t offset) {
  const int length = cacheable_length(name);
  if (length < 0) return;
  Table& t = table();
  ++t.misses;
  Stamp stamp;
  if (!stamp_of(cls, stamp)) return;
  store(t, stamp, name, length, kind, result).offset = offset;
}

}  // namespace

bool Detail::find_property_path(const UObject* cls, const char16_t* name, PropertyPathHit& out) {
  const Entry* e = find_class_entry(cls, name, Kind::PropertyPath);
  if (e == nullptr) return false;
  out = PropertyPathHit{from_word<FProperty>(e->result), e->offset};
  return true;
}

void Detail::store_property_path(const UObject* cls, const char16_t* name, const PropertyPathHit& hit) {
  store_class_entry(cls, name, Kind::PropertyPath, as_word(hit.leaf), hit.offset);
}

FProperty* cached_property_in_chain(const UObject* object, const char16_t* name) {
  if (object == nullptr || name == nullptr) return nullptr;
  const UClass* cls = object->GetClass();
  // Only a class that is no struct is kept, and a kept class keeps its ancestry.
  if (cls != nullptr)
    if (const Entry* e = find_class_entry(cls, name, Kind::Property)) return from_word<FProperty>(e->result);
  FProperty* found = object->GetPropertyByNameInChain(name);
  if (cls != nullptr && !Detail::is_struct_object(object))
    store_class_entry(cls, name, Kind::Property, as_word(found), 0);
  return found;
}

bool Detail::in_constant_text(const char16_t* text) {
  // The section that holds this module's literals, found once: the mod's own
  // names are literals of the same module.
  static const std::optional<Platform::ReadOnlySpan> literals = Platform::read_only_image_span(u"ReturnValue");
  return text != nullptr && literals && literals->contains(text);
}

bool Detail::is_struct_object(const UObject* object) {
  const UClass* cls = object->GetClass();
  return cls != nullptr && cls->IsChildOf(UStruct::StaticClass());
}

void reset_call_caches() { Detail::g_call_cache_generation.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t call_cache_misses() { return table().misses; }

}  // namespace Brask
