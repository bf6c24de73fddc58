// Lookups by name resolved once and kept: a class's functions, a function's
// parameter properties and names made from fixed texts. An entry is keyed by
// its owner's object index and serial (and address), so a collected, freed or
// reloaded class or function is looked up again instead of being trusted.
// Every thread keeps its own table (a framework thread never shares one with
// the game thread); reset_call_caches empties them all. Internal to the
// engine access layer.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/ue4ss/unreal.h"

namespace Brask {

// Entries per thread and table; a colliding entry replaces the older one.
inline constexpr std::size_t kCallCacheEntries = 1024;
static_assert(kCallCacheEntries % 2 == 0, "entries are taken in pairs");
// Names longer than this are looked up every time (none of the mod's are).
inline constexpr std::size_t kCallCacheNameChars = 47;

// target->GetFunctionByNameInChain(name), resolved once per class.
RC::Unreal::UFunction* cached_function(const RC::Unreal::UObject* target, const char16_t* name);
// function->GetPropertyByNameInChain(name), or GetPropertyByName when
// `own_only`, resolved once per function.
RC::Unreal::FProperty* cached_parameter(const RC::Unreal::UFunction* function, const char16_t* name,
                                        bool own_only = false);
// A property path (dotted through struct properties) of an object's class:
// the leaf property and its offset from the object's start, resolved once
// per class by `walk` (which answers for one object; null when missing). A
// missing path is kept too: a loaded class never gains a property, and a
// reloaded one has a new slot or serial. A struct object is its own search
// root and is walked every time.
struct PropertyPathHit {
  RC::Unreal::FProperty* leaf = nullptr;
  std::int64_t offset = 0;
};
template <typename Walk>
PropertyPathHit cached_property_path(RC::Unreal::UObject* object, const char16_t* name, Walk&& walk);

// object->GetPropertyByNameInChain(name), resolved once per class and kept
// as the property paths are (a missing one too); a struct object is its own
// search root and is asked every time.
RC::Unreal::FProperty* cached_property_in_chain(const RC::Unreal::UObject* object, const char16_t* name);

// FName(text, FNAME_Add), made once per session: the name table never forgets.
RC::Unreal::FName cached_name(const char16_t* text);

// While it lives, the function that `cached_function` last gave on this
// thread (and only that one, under the serial it had then) needs no new
// object-array read for its parameters: a standard call opens one around
// its lookup, parameters and result. Scopes nest.
class VouchScope {
 public:
  VouchScope();
  ~VouchScope();
  VouchScope(const VouchScope&) = delete;
  VouchScope& operator=(const VouchScope&) = delete;

 private:
  const void* saved_function_;
  int32_t saved_index_;
  int32_t saved_serial_;
  bool saved_open_;
};

namespace Detail {
// The kept property path of `cls` into `out`, false when none is kept;
// `store_property_path` keeps a resolved one.
bool find_property_path(const RC::Unreal::UObject* cls, const char16_t* name, PropertyPathHit& out);
void store_property_path(const RC::Unreal::UObject* cls, const char16_t* name, const PropertyPathHit& hit);
bool is_struct_object(const RC::Unreal::UObject* object);
// The text lies in this module's constant data: no one can change it.
bool in_constant_text(const char16_t* text);
// The class's slot as a stamp (a serial taken on first use); false for an
// object the array does not hold.
bool stamp_class(const RC::Unreal::UObject* cls, int32_t& index, int32_t& serial);
// The slot still holds `cls` under that serial.
inline bool stamp_holds(const RC::Unreal::UObject* cls, int32_t index, int32_t serial) {
  RC::Unreal::FUObjectItem* item = RC::Unreal::FUObjectArray::IndexToObject(index);
  return item != nullptr && item->GetUObject() == cls && item->GetSerialNumber() == serial;
}
// Moves on at every reset; inline so a call site's check costs one load.
inline std::atomic<std::uint64_t> g_call_cache_generation{1};
inline std::uint64_t call_cache_generation() { return g_call_cache_generation.load(std::memory_order_acquire); }
}  // namespace Detail

// One call site's function and parameters, resolved for the last class it
// saw (an inline cache): the hot wrappers skip even the table's probes. A
// site with a caller-given function name compares the name's text as well,
// unless the name is the constant text (a literal) it kept, at its address.
// Keep each site thread_local, as the table is.
template <std::size_t N>
class CallSite {
 public:
  struct Parameter {
    const char16_t* name;
    bool own_only;
  };
  struct Resolved {
    RC::Unreal::UFunction* function = nullptr;
    std::array<RC::Unreal::FProperty*, N> params{};
  };
  // Constant-initialised, so a thread_local site costs no per-thread set-up.
  constexpr CallSite(const char16_t* function, std::array<Parameter, N> params)
      : function_(function), params_(params) {}
  constexpr explicit CallSite(std::array<Parameter, N> params) : params_(params) {}

  // The function `name` (the site's own when it has one) of the target's
  // class with the site's parameters (null where missing); null when the
  // class has no such function.
  // The hit is inline in the caller's body; the lookup is not.
  [[gnu::always_inline]] const Resolved* resolve(const RC::Unreal::UObject* target, const char16_t* name = nullptr) {
    const char16_t* wanted = function_ != nullptr ? function_ : name;
    if (target == nullptr || wanted == nullptr) return nullptr;
    const RC::Unreal::UClass* cls = target->GetClass();
    if (cls == nullptr) return nullptr;
    // A caller's name at the very address of constant text kept before is that text.
    if (cls == cls_ && generation_ == Detail::call_cache_generation() &&
        (function_ != nullptr || wanted == constant_name_ || holds_name(wanted)) &&
        Detail::stamp_holds(cls, index_, serial_))
      return &resolved_;
    return look_up(target, cls, wanted);
  }

 private:
  [[gnu::noinline]] const Resolved* look_up(const RC::Unreal::UObject* target, const RC::Unreal::UClass* cls,
                                            const char16_t* wanted) {
    cls_ = nullptr;
    constant_name_ = nullptr;
    Resolved fresh;
    // Through the thread's table: a site whose callers alternate names finds
    // each there instead of walking the class chain again.
    fresh.function = cached_function(target, wanted);
    if (fresh.function == nullptr) return nullptr;
    for (std::size_t i = 0; i < N; ++i)
      fresh.params[i] = params_[i].own_only ? fresh.function->GetPropertyByName(params_[i].name)
                                            : fresh.function->GetPropertyByNameInChain(params_[i].name);
    resolved_ = fresh;
    if (function_ == nullptr) {
      if (!copy_name(wanted)) return &resolved_;
      if (Detail::in_constant_text(wanted)) constant_name_ = wanted;
    }
    if (!Detail::stamp_class(cls, index_, serial_)) return &resolved_;
    generation_ = Detail::call_cache_generation();
    cls_ = cls;
    return &resolved_;
  }

  bool copy_name(const char16_t* text) {
    for (std::size_t i = 0; i <= kCallCacheNameChars; ++i) {
      name_[i] = text[i];
      if (text[i] == u'\0') {
        name_length_ = i;
        return true;
      }
    }
    return false;
  }
  // Stops at the first difference, so a shorter text is never read past its
  // end (the kept name has no terminator before its length). Four characters
  // a step, as the names are a dozen characters or more.
  bool holds_name(const char16_t* text) const {
    std::size_t i = 0;
    for (; i + 4 <= name_length_; i += 4)
      if (text[i] != name_[i] || text[i + 1] != name_[i + 1] || text[i + 2] != name_[i + 2] ||
          text[i + 3] != name_[i + 3])
        return false;
    for (; i < name_length_; ++i)
      if (text[i] != name_[i]) return false;
    return text[name_length_] == u'\0';
  }

  const char16_t* function_ = nullptr;
  std::array<Parameter, N> params_;
  const RC::Unreal::UClass* cls_ = nullptr;
  int32_t index_ = -1;
  int32_t serial_ = 0;
  std::uint64_t generation_ = 0;
  const char16_t* constant_name_ = nullptr;  // the kept name's address when it is constant text
  std::size_t name_length_ = 0;
  char16_t name_[kCallCacheNameChars + 1] = {};
  Resolved resolved_;
};

namespace Detail {
RC::Unreal::UObject* find_object_by_path(const char16_t* path);  // StaticFindObject
RC::Unreal::UObject* find_class_by_path(const char16_t* path);   // FindObject<UClass>
}  // namespace Detail

// An object found by a fixed path, such as a script struct, kept under its
// slot and serial and the cache generation: a collected or replaced object,
// or a reset of the caches, makes it search again, and one not loaded yet is
// searched on every call. Keep each site thread_local, as the table is.
class ObjectPathSite {
 public:
  using Find = RC::Unreal::UObject* (*)(const char16_t* path);
  constexpr explicit ObjectPathSite(const char16_t* path, Find find = &Detail::find_object_by_path)
      : path_(path), find_(find) {}
  [[gnu::always_inline]] RC::Unreal::UObject* resolve() {
    if (object_ != nullptr && generation_ == Detail::call_cache_generation() &&
        Detail::stamp_holds(object_, index_, serial_))
      return object_;
    return look_up();
  }

 private:
  [[gnu::noinline]] RC::Unreal::UObject* look_up();

  const char16_t* path_;
  Find find_;
  RC::Unreal::UObject* object_ = nullptr;
  int32_t index_ = -1;
  int32_t serial_ = 0;
  std::uint64_t generation_ = 0;
};

// The same for one call site's class (FindObject).
class ClassPathSite {
 public:
  constexpr explicit ClassPathSite(const char16_t* path) : site_(path, &Detail::find_class_by_path) {}
  [[gnu::always_inline]] RC::Unreal::UClass* resolve() { return static_cast<RC::Unreal::UClass*>(site_.resolve()); }

 private:
  ObjectPathSite site_;
};

template <typename Walk>
PropertyPathHit cached_property_path(RC::Unreal::UObject* object, const char16_t* name, Walk&& walk) {
  const RC::Unreal::UClass* cls = object->GetClass();
  // Only a class that is no struct is ever kept, and a kept class (same slot
  // and serial) keeps its ancestry: a hit needs no struct test.
  PropertyPathHit hit;
  if (cls != nullptr && Detail::find_property_path(cls, name, hit)) return hit;
  const bool cacheable = cls != nullptr && !Detail::is_struct_object(object);
  PropertyPathHit fresh = walk();
  if (cacheable) Detail::store_property_path(cls, name, fresh);
  return fresh;
}

// Forgets every thread's entries (each thread drops its own on its next lookup).
void reset_call_caches();

// Lookups that went to the engine since the thread's last reset, for tests.
std::uint64_t call_cache_misses();

}  // namespace Brask
