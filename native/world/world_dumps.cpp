/*
 * Turns engine objects, their fields and their classes into JSON text through the engine's
 * reflection data. The budgeted field dump filters properties by name, writes each value and comes
 * back through nested arrays, maps and known structures, with one context carrying the time, node
 * and paging state. The object diagnostic works without that context: it reads fixed lists of
 * names, whose lookups are kept per class, and a fingerprint walks the same lookups to tell
 * whether a new reading could differ. Sizes and layouts are compared with the expected ones before
 * container slots are read.
 */
#include "native/world/world_dumps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// The order of this list and the next two counts: kept lookups are stored by position across all
// three, and the fingerprint walks them in the same order. With 41 names here, m_UserIdStep is at
// position 41 and BodyInstance at 44.
constexpr const char16_t* kValueNames[] = {
    u"m_DefaultStep", u"m_NumSteps", u"m_CurrentStep", u"m_State", u"m_CurrentState", u"m_ForceState", u"m_Model",
    u"m_DoorType", u"m_ConnectedTrigger", u"m_SendTrigger", u"m_InternalDoorName", u"m_SaveData", u"m_NpcSaveData",
    u"m_OpenMultiple", u"m_GetAnimStep", u"m_CanBeUsed", u"m_IsBeingUsed", u"m_NumUses",
    u"m_ForceDisableInteraction", u"m_ForceDisableUI", u"m_Lock", u"m_Keys", u"m_PuzzleKeys", u"m_ConsumeKeys",
    u"m_LockDifficulty", u"m_WinchState", u"m_Direction", u"m_Type", u"m_ReceiveImpact", u"bIsActive", u"bVisible",
    u"bHiddenInGame", u"bCanEverAffectNavigation", u"bGenerateOverlapEvents", u"m_BackToStart", u"m_InverseInput",
    u"m_Loop", u"m_DisableOnEvent", u"m_CallFunctionStart", u"m_CallFunctionEnd", u"m_LoadOnlyIfGlobal"};
constexpr const char16_t* kMapNames[] = {u"m_UserIdStep", u"m_LocalPuzzlePositions", u"m_PuzzlePositions"};
constexpr const char16_t* kStructureNames[] = {u"BodyInstance", u"PrimaryComponentTick"};
constexpr const char16_t* kStructureMembers[] = {u"CollisionEnabled",      u"CollisionProfileName",
                                                 u"ObjectType",            u"bStartWithTickEnabled",
                                                 u"bCanEverTick",          u"bTickEvenWhenPaused"};
// The field dump writes only these names and applies the same list inside the nested structures it
// enters. Other properties are skipped without a trace in the output.
constexpr const char16_t* kStoreFields[] = {
    u"m_GenericData", u"m_GlobalDataBase", u"m_InteractiveData", u"m_SavedDoorsMessagesName",
    u"m_SavedDoorsMessagesStruct", u"m_DoorsOpen", u"m_DoorsClosed", u"m_BoolData", u"m_IntData", u"TagName",
    u"m_Verb", u"m_ConnectedTrigger", u"m_Event", u"m_Magnitude", u"m_Saved", u"m_IsPlayer", u"m_UserCharacter",
    u"m_UserName", u"m_UniqueName", u"m_WinchState", u"m_InteractiveObjectActor", u"m_TriggerExtraData",
    u"m_Character", u"m_StateName", u"m_NumSteps", u"m_DefaultStep", u"m_BackToStart", u"m_SendTrigger", u"m_Loop",
    u"m_SaveData", u"m_DisableOnEvent", u"m_InverseInput", u"m_CallFunctionStart", u"m_CallFunctionEnd"};

template <std::size_t N>
bool listed(const char16_t* const (&names)[N], const FName& name) {
  for (const char16_t* n : names)
    if (name.ToString() == n) return true;
  return false;
}

// Copies one char to one code unit, which is right only for ASCII text such as the digits the
// number helpers produce.
RC::StringType widen(const std::string& s) { return RC::StringType(s.begin(), s.end()); }
RC::StringType num(std::int64_t v) { return widen(std::to_string(v)); }
RC::StringType unum(std::uint64_t v) { return widen(std::to_string(v)); }
RC::StringType quoted(RC::StringViewType s) { return u"\"" + escape_json_text(s) + u"\""; }
RC::StringType status(const char16_t* word) { return RC::StringType(u"{\"status\":\"") + word + u"\"}"; }

RC::StringType fixed(double v) {
  // JSON has no form for NaN or infinity, so both become null.
  if (!std::isfinite(v)) return u"null";
  // The longest finite double in this format takes a sign, 309 digits, the point and 6 decimals,
  // 317 characters in all, so nothing is cut off.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", v);
  return widen(buffer);
}

// Own properties first, then the supers', at most `limit`.
template <typename F>
void for_each_property(const UStruct* type, std::size_t limit, F f) {
  // The limit counts every property visited, including those the callback ignores, and runs on
  // across the parent types. The callback returns false to end the walk early.
  std::size_t seen = 0;
  for (const UStruct* s = type; s != nullptr && seen < limit; s = s->GetSuperStruct())
    for (FProperty* p : s->OwnProperties()) {
      if (seen++ >= limit) return;
      if (!f(p)) return;
    }
}

bool is_one_byte_number(const FProperty* p) {
  if (p->GetElementSize() != 1) return false;
  if (p->IsA<FByteProperty>()) return true;
  auto* e = CastField<FEnumProperty>(const_cast<FProperty*>(p));
  return e != nullptr;
}

const FScriptSparseArray& sparse_of(const void* map) { return static_cast<const FScriptMap*>(map)->Pairs.Elements; }

struct Page {
  std::int64_t start = 0, end = 0;
};
// Splits n slots into pages of 64 and picks one by the sequence number, wrapping round so that
// rising sequences show everything in turn. For n = 150 there are 213 / 64 = 3 pages; sequence 5
// picks 5 % 3 = 2, which is slots 128 up to but not including 150.
Page page_of(std::int64_t n, std::uint64_t sequence) {
  if (n <= 0) return {};
  const std::uint64_t pages = static_cast<std::uint64_t>((n + 63) / 64);
  const std::int64_t start = static_cast<std::int64_t>((sequence % pages) * 64);
  return {start, std::min<std::int64_t>(n, start + 64)};
}

RC::StringType struct_value(FieldDumpContext& context, const FStructProperty* p, const void* value, int depth) {
  UScriptStruct* s = p->GetStruct();
  // The type must still be live and no larger than the space the property gives it, or its fields
  // would be read past the end of the value.
  if (!is_live_object(s) || s->GetPropertiesSize() > p->GetElementSize()) return status(u"struct-schema");
  const RC::StringType name = s->GetName();
  // Written in memory order, two digits a byte and the high half first, so byte 0x3f becomes 3f.
  // The result is not the grouped text form of a Guid.
  if (name == u"Guid" && p->GetElementSize() == 16) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    RC::StringType hex;
    const auto* b = static_cast<const std::uint8_t*>(value);
    for (int i = 0; i < 16; ++i) {
      hex += kDigits[b[i] >> 4];
      hex += kDigits[b[i] & 15];
    }
    return u"{\"guidBytes\":\"" + hex + u"\"}";
  }
  // Only these structures are entered, one level deeper, and there again only listed fields are
  // written. For other types the name alone is reported.
  if (name == u"GenericData" || name == u"GameStateDataBaseSaveData" || name == u"DravikBasicVerbMessage" ||
      name == u"GameplayTag")
    return dump_mechanism_fields_json(context, s, value, p->GetElementSize(), depth + 1);
  return u"{\"status\":\"unsupported-struct\",\"type\":" + quoted(name) + u"}";
}

RC::StringType array_value(FieldDumpContext& context, const FArrayProperty* p, const void* value, int depth) {
  const FProperty* inner = p->GetInner();
  if (reinterpret_cast<std::uintptr_t>(value) % alignof(FScriptArray) != 0) return status(u"array-schema-or-capacity");
  const auto* array = static_cast<const FScriptArray*>(value);
  const std::int64_t n = array->ArrayNum;
  // A header that contradicts itself, such as more elements than capacity or elements without
  // storage, is refused rather than followed. The caps on element size and count bound the address
  // arithmetic below.
  if (inner == nullptr || inner->GetArrayDim() != 1 || inner->GetElementSize() < 1 ||
      inner->GetElementSize() > 65536 || n < 0 || n > 4096 || n > array->ArrayMax || (n > 0 && array->Data == nullptr))
    return status(u"array-schema-or-capacity");
  const Page page = page_of(n, context.page_sequence);
  RC::StringType out = u"{\"count\":" + num(n) + u",\"start\":" + num(page.start) + u",\"entries\":[";
  // Once a nested value has used up the budget the loop ends. That value has still written its
  // status word, so the text remains valid JSON.
  for (std::int64_t i = page.start; i < page.end && !context.limited; ++i) {
    if (i > page.start) out += u",";
    out += write_reflected_value_json(
        context, inner, static_cast<const std::uint8_t*>(array->Data) + i * inner->GetElementSize(), depth + 1);
  }
  return out + u"]}";
}

RC::StringType map_value(FieldDumpContext& context, const FMapProperty* p, const void* value, int depth) {
  const FProperty* key = p->GetKeyProp();
  const FProperty* val = p->GetValueProp();
  auto fits = [](const FProperty* q) {
    return q != nullptr && q->GetArrayDim() == 1 && q->GetElementSize() >= 1 && q->GetElementSize() <= 65536 &&
           q->GetMinAlignment() >= 1 && q->GetMinAlignment() <= 16;
  };
  if (!fits(key) || !fits(val) || reinterpret_cast<std::uintptr_t>(value) % alignof(FScriptMap) != 0)
    return status(u"map-schema");
  // The layout is worked out again from the sizes and alignments of key and value. If it disagrees
  // with the one the property carries, stepping through the slots would misread the pairs.
  const FScriptMapLayout want = FScriptMap::GetScriptLayout(key->GetElementSize(), key->GetMinAlignment(),
                                                            val->GetElementSize(), val->GetMinAlignment());
  const FScriptMapLayout& have = p->GetMapLayout();
  if (want.ValueOffset != have.ValueOffset || want.SetLayout.Size != have.SetLayout.Size ||
      want.SetLayout.Size <= 0)
    return status(u"map-layout");
  const FScriptSparseArray& sparse = sparse_of(value);
  // The extent includes freed slots: 10 slots with 3 free hold 7 entries. A count above the extent
  // means a negative free count, which is refused below with the other contradictions.
  const std::int64_t extent = sparse.Data.ArrayNum;
  const std::int64_t count = extent - sparse.NumFreeIndices;
  if (count > 4096 || extent < count || extent > 8192 || count < 0 || extent > sparse.Data.ArrayMax ||
      (extent > 0 && sparse.Data.Data == nullptr))
    return status(u"map-capacity");
  // Pages run over slots, not entries, so a page of a map with many freed slots may show few
  // entries or none.
  const Page page = page_of(extent, context.page_sequence);
  RC::StringType out = u"{\"count\":" + num(count) + u",\"extent\":" + num(extent) + u",\"start\":" +
                       num(page.start) + u",\"entries\":[";
  bool first = true;
  for (std::int64_t i = page.start; i < page.end && !context.limited; ++i) {
    // A freed slot holds links of the free list instead of a pair, so it must not be read as one.
    if (!script_bit_array_test(sparse.AllocationFlags, static_cast<std::int32_t>(i))) continue;
    const auto* pair = static_cast<const std::uint8_t*>(sparse.Data.Data) + i * have.SetLayout.Size;
    if (!first) out += u",";
    first = false;
    out += u"{\"index\":" + num(i) + u",\"key\":" + write_reflected_value_json(context, key, pair, depth + 1);
    out += u",\"value\":" + write_reflected_value_json(context, val, pair + have.ValueOffset, depth + 1) + u"}";
  }
  return out + u"]}";
}

}  // namespace

RC::StringType json_quote_value(RC::StringViewType text) {
  // Cuts before escaping, so the limit counts units of the source text: 512 pass whole, 513 become
  // the first 512 plus the marker.
  if (text.size() > 512) return quoted(RC::StringType(text.substr(0, 512)) + u"[truncated]");
  return quoted(text);
}

// Writes one value; arrays, maps and known structures call back into it for their parts with a
// greater depth. value points at the value itself, not at the object that holds it. Fixed-size
// arrays are refused at the start, because only their first element would be read.
RC::StringType write_reflected_value_json(FieldDumpContext& context, const FProperty* p, const void* value,
                                          int depth) {
  if (p == nullptr || value == nullptr || p->GetArrayDim() != 1 || p->GetSize() < 1 || p->GetSize() > 65536)
    return status(u"invalid-schema");
  const double elapsed = policy_now_ms() - context.start_ms;
  // The limits are shared by a whole dump through the context: nesting to depth 6, 1024 values and
  // 3 ms since its start. A negative time, where the clock reads earlier than the start, also ends
  // the dump. limited stays set, which stops the loops of the callers.
  if (depth > 6 || context.nodes >= 1024 || elapsed < 0 || elapsed > 3.0) {
    context.limited = true;
    return status(u"budget");
  }
  ++context.nodes;
  const std::int32_t size = p->GetElementSize();
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  if (auto* b = CastField<FBoolProperty>(const_cast<FProperty*>(p))) {
    if (b->GetByteOffset() >= size) return status(u"invalid-schema");
    // Bools may share a byte as single bits. With byte 0x06 and mask 0x04 the result is 0x04, so
    // true.
    return (bytes[b->GetByteOffset()] & b->GetFieldMask()) != 0 ? u"true" : u"false";
  }
  if (p->IsA<FIntProperty>() && size == 4) {
    std::int32_t v;
    std::memcpy(&v, bytes, 4);
    return num(v);
  }
  if (p->IsA<FNameProperty>() && size == 8) {
    FName n;
    std::memcpy(static_cast<void*>(&n), bytes, 8);
    return json_quote_value(EngineGuard::catching(RC::StringType(u"<name-error>"), [&] { return n.ToString(); }));
  }
  if (is_one_byte_number(p)) return num(bytes[0]);
  if (p->IsA<FFloatProperty>() && size == 4) {
    float f;
    std::memcpy(&f, bytes, 4);
    return fixed(f);
  }
  if (p->IsA<FDoubleProperty>() && size == 8) {
    double d;
    std::memcpy(&d, bytes, 8);
    return fixed(d);
  }
  if (p->IsA<FObjectProperty>() && size == 8) {
    UObject* o;
    std::memcpy(&o, bytes, 8);
    // The pointer is checked before its name is asked for. A reference that is null, or whose
    // object is no longer live, shows as null.
    return is_live_instance(o) ? quoted(object_full_name(o)) : RC::StringType(u"null");
  }
  if (auto* s = CastField<FStructProperty>(const_cast<FProperty*>(p))) return struct_value(context, s, value, depth);
  if (auto* a = CastField<FArrayProperty>(const_cast<FProperty*>(p)); a != nullptr && size == 16)
    return array_value(context, a, value, depth);
  if (auto* m = CastField<FMapProperty>(const_cast<FProperty*>(p)); m != nullptr && size == 80)
    return map_value(context, m, value, depth);
  return status(u"unsupported-type");
}

// size is the number of bytes readable at base, and a field has to lie wholly inside it. With size
// 40, a field of 8 bytes at offset 36 would end at 44 and gets field-bounds instead of a value. A
// null type or base gives an empty object.
RC::StringType dump_mechanism_fields_json(FieldDumpContext& context, const UStruct* type, const void* base,
                                          std::int64_t size, int depth) {
  RC::StringType out = u"{";
  bool first = true;
  if (type != nullptr && base != nullptr && size > 0) {
    for_each_property(type, 128, [&](FProperty* p) {
      // Checked before the name is written, so a stopped dump does not end in a name without a
      // value.
      if (context.limited) return false;
      if (!listed(kStoreFields, p->GetFName())) return true;
      if (!first) out += u",";
      first = false;
      out += quoted(p->GetName()) + u":";
      const std::int64_t offset = p->GetOffset_Internal();
      if (offset < 0 || p->GetSize() < 1 || offset + p->GetSize() > size)
        out += status(u"field-bounds");
      else
        out += write_reflected_value_json(context, p, static_cast<const std::uint8_t*>(base) + offset, depth);
      return true;
    });
  }
  return out + u"}";
}

const char16_t* property_kind_name(const FProperty* p) {
  if (p == nullptr) return u"other";
  if (p->IsA<FBoolProperty>()) return u"bool";
  if (p->IsA<FIntProperty>()) return u"int32";
  if (p->IsA<FNameProperty>()) return u"name";
  // Tests the common base class, so weak and soft references are called object too, although the
  // value writer reads only FObjectProperty pointers.
  if (p->IsA<FObjectPropertyBase>()) return u"object";
  if (p->IsA<FArrayProperty>()) return u"array";
  if (p->IsA<FMapProperty>()) return u"map";
  if (p->IsA<FStructProperty>()) return u"struct";
  if (p->IsA<FEnumProperty>()) return u"enum";
  if (p->IsA<FByteProperty>()) return u"byte";
  return u"other";
}

// Reads the simple kinds without a budget, relative to the start of the object or structure. An
// empty result means the property has no simple form, which leaves the caller to try another
// reading or leave it out.
std::optional<RC::StringType> property_value_json(const FProperty* p, const void* container) {
  if (p == nullptr || container == nullptr || p->GetArrayDim() != 1 || p->GetOffset_Internal() < 0)
    return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(container) + p->GetOffset_Internal();
  if (auto* b = CastField<FBoolProperty>(const_cast<FProperty*>(p))) {
    if (b->GetByteOffset() >= b->GetElementSize()) return std::nullopt;
    return RC::StringType((bytes[b->GetByteOffset()] & b->GetFieldMask()) != 0 ? u"true" : u"false");
  }
  if (p->IsA<FIntProperty>() && p->GetElementSize() == 4) {
    std::int32_t v;
    std::memcpy(&v, bytes, 4);
    return num(v);
  }
  if (p->IsA<FNameProperty>() && p->GetElementSize() == 8) {
    FName n;
    std::memcpy(static_cast<void*>(&n), bytes, 8);
    return quoted(n.ToString());
  }
  if (is_one_byte_number(p)) return num(bytes[0]);
  return std::nullopt;
}

RC::StringType map_property_json(UObject* object, const FProperty* property) {
  auto* m = CastField<FMapProperty>(const_cast<FProperty*>(property));
  if (!is_live_object(object) || m == nullptr) return status(u"unsupported-type");
  const FProperty* key = m->GetKeyProp();
  const FProperty* val = m->GetValueProp();
  if (key == nullptr || val == nullptr || !key->IsA<FNameProperty>() || key->GetElementSize() != 8 ||
      !val->IsA<FIntProperty>() || val->GetElementSize() != 4 || key->GetArrayDim() != 1 || val->GetArrayDim() != 1 ||
      m->GetElementSize() != 80 || m->GetArrayDim() != 1)
    return status(u"unsupported-type");
  const FScriptMapLayout& layout = m->GetMapLayout();
  // A slot is 8 bytes of name, 4 of value and 8 of hash links, which gives value offset 8 and slot
  // size 20.
  if (layout.ValueOffset != 8 || layout.SetLayout.Size != 20) return status(u"unsupported-layout");
  const auto& sparse = sparse_of(object->Bytes() + m->GetOffset_Internal());
  const std::int64_t extent = sparse.Data.ArrayNum;
  const std::int64_t count = extent - sparse.NumFreeIndices;
  // There is no paging here, so a larger map is reported as capacity rather than shown in part.
  if (count > 64 || extent > 256 || count < 0 || extent > sparse.Data.ArrayMax || (extent > 0 && !sparse.Data.Data))
    return status(u"capacity");
  RC::StringType out = u"{\"status\":\"ok\",\"count\":" + num(count) + u",\"entries\":[";
  int written = 0;
  for (std::int64_t i = 0; i < extent && written < 64; ++i) {
    if (!script_bit_array_test(sparse.AllocationFlags, static_cast<std::int32_t>(i))) continue;
    const auto* pair = static_cast<const std::uint8_t*>(sparse.Data.Data) + i * 20;
    FName k;
    std::int32_t v;
    std::memcpy(static_cast<void*>(&k), pair, 8);
    std::memcpy(&v, pair + 8, 4);
    if (written++) out += u",";
    out += u"{\"key\":" + quoted(k.ToString()) + u",\"value\":" + num(v) + u"}";
  }
  return out + u"]}";
}

RC::StringType structure_fields_json(UObject* object, const FProperty* property) {
  auto* s = CastField<FStructProperty>(const_cast<FProperty*>(property));
  if (!is_live_object(object) || s == nullptr || !is_live_object(s->GetStruct())) return u"{}";
  const auto* value = object->Bytes() + s->GetOffset_Internal();
  RC::StringType out = u"{";
  bool first = true;
  for_each_property(s->GetStruct(), 128, [&](FProperty* p) {
    if (!listed(kStructureMembers, p->GetFName())) return true;
    // Member offsets are relative to the structure. A member that would reach outside it is
    // skipped, as are members without a simple value.
    if (p->GetOffset_Internal() < 0 || p->GetOffset_Internal() + p->GetSize() > s->GetElementSize()) return true;
    if (std::optional<RC::StringType> v = property_value_json(p, value)) {
      if (!first) out += u",";
      first = false;
      out += quoted(p->GetName()) + u":" + *v;
    }
    return true;
  });
  return out + u"}";
}

namespace {

// The diagnostic's names as one class answers them, found or not (most parts
// lack most names), looked up once per class and kept while its slot holds it
// under the same serial: a loaded class never gains a property.
struct NamedProperties {
  const UClass* cls = nullptr;
  WeakObjectHandle handle = 0;
  // One place for each name, value names first, then maps, then structures, with null for a name
  // the class lacks.
  std::array<FProperty*, std::size(kValueNames) + std::size(kMapNames) + std::size(kStructureNames)> at{};
  // Compares pointers, not text, so the name must be taken from one of the three lists themselves.
  FProperty* find(const char16_t* name) const {
    std::size_t i = 0;
    for (const auto& names : {std::span<const char16_t* const>(kValueNames), std::span<const char16_t* const>(kMapNames),
                              std::span<const char16_t* const>(kStructureNames)})
      for (const char16_t* n : names) {
        if (n == name) return at[i];
        ++i;
      }
    return nullptr;
  }
};

// Null for a struct object (its own search root) or a class the array does not hold.
const NamedProperties* named_properties_of(UObject* object) {
  constexpr std::size_t kClasses = 64;  // the parts of the traced mechanisms
  // Kept per thread, so no lock is needed. The returned pointer leads into this vector and holds
  // only until the next call on the thread, which may add or remove entries.
  thread_local std::vector<NamedProperties> kept;
  const UClass* cls = EngineGuard::catching<const UClass*>(nullptr, [&] { return object->GetClass(); });
  if (cls == nullptr || cls->IsChildOf(UStruct::StaticClass())) return nullptr;
  for (NamedProperties& k : kept)
    if (k.cls == cls) {
      // The same address is not enough, as another class may have been loaded there. The handle
      // tells them apart, and a stale entry is given up and looked up again below.
      if (resolve_weak_object_handle(k.handle) == cls) return &k;
      k.cls = nullptr;
    }
  NamedProperties fresh;
  fresh.cls = cls;
  fresh.handle = to_weak_object_handle(cls);
  if (fresh.handle == 0) return nullptr;
  std::size_t i = 0;
  for (const auto& names : {std::span<const char16_t* const>(kValueNames), std::span<const char16_t* const>(kMapNames),
                            std::span<const char16_t* const>(kStructureNames)})
    for (const char16_t* n : names)
      fresh.at[i++] = EngineGuard::catching<FProperty*>(nullptr, [&] { return object->GetPropertyByNameInChain(n); });
  // Stale entries go first, so that a usable one is pushed out only if 64 are still kept. The one
  // dropped is then the oldest added.
  std::erase_if(kept, [](const NamedProperties& k) { return k.cls == nullptr; });
  if (kept.size() >= kClasses) kept.erase(kept.begin());
  kept.push_back(fresh);
  return &kept.back();
}

}  // namespace

RC::StringType object_diagnostic_json(UObject* object) {
  RC::StringType out = u"{\"object\":" + quoted(object_full_name(object)) + u",\"values\":{";
  const NamedProperties* named = named_properties_of(object);
  auto find = [&](const char16_t* name) -> FProperty* {
    if (!is_live_object(object)) return nullptr;
    // Without kept lookups the name is searched directly, so a class that cannot be kept still
    // gets its values shown.
    FProperty* p = named != nullptr ? named->find(name) : EngineGuard::catching<FProperty*>(nullptr, [&] {
      return object->GetPropertyByNameInChain(name);
    });
    return p != nullptr && p->GetArrayDim() == 1 ? p : nullptr;
  };
  bool first = true;
  for (const char16_t* name : kValueNames) {
    FProperty* p = find(name);
    if (p == nullptr) continue;
    std::optional<RC::StringType> v = property_value_json(p, object->Bytes());
    if (!v) {
      auto* a = CastField<FArrayProperty>(p);
      // Arrays of names are the one container shown among the values, and only up to 16 elements;
      // a longer one is left out, not cut.
      if (a != nullptr && a->GetElementSize() == 16 && a->GetInner() != nullptr && a->GetInner()->IsA<FNameProperty>() &&
          a->GetInner()->GetElementSize() == 8) {
        const auto* array = reinterpret_cast<const FScriptArray*>(object->Bytes() + p->GetOffset_Internal());
        if (array->ArrayNum >= 0 && array->ArrayNum <= 16 && array->ArrayNum <= array->ArrayMax &&
            (array->ArrayNum == 0 || array->Data != nullptr)) {
          RC::StringType list = u"[";
          for (std::int32_t i = 0; i < array->ArrayNum; ++i) {
            FName n;
            std::memcpy(static_cast<void*>(&n), static_cast<const std::uint8_t*>(array->Data) + i * 8, 8);
            list += (i ? u"," : u"") + quoted(n.ToString());
          }
          v = list + u"]";
        }
      }
    }
    if (!v) continue;
    out += (first ? u"" : u",") + quoted(name) + u":" + *v;
    first = false;
  }
  out += u"},\"maps\":{";
  first = true;
  for (const char16_t* name : kMapNames)
    if (FProperty* p = find(name)) {
      out += (first ? u"" : u",") + quoted(name) + u":" + map_property_json(object, p);
      first = false;
    }
  out += u"},\"structures\":{";
  first = true;
  for (const char16_t* name : kStructureNames)
    if (FProperty* p = find(name)) {
      out += (first ? u"" : u",") + quoted(name) + u":" + structure_fields_json(object, p);
      first = false;
    }
  return out + u"}}";
}

namespace {

// FNV-1a over the bytes a diagnostic reads.
struct Fingerprint {
  std::uint64_t h = 1469598103934665603ULL;
  // A word a step, then the tail bytes: the fingerprint only tells one reading
  // of the same parts from the next, and a changed word always changes it.
  void bytes(const void* data, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      // Both steps can be undone modulo 2^64, as the multiplier is odd, so two different states
      // stay different while the same input follows.
      h = (h ^ word) * 1099511628211ULL;
    }
    for (; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  }
  template <typename T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
};

// What map_property_json shows of a map: its slots, their bits, keys and values.
void fingerprint_map(Fingerprint& f, const FProperty* p, const std::uint8_t* at) {
  const auto& sparse = sparse_of(at);
  const std::int64_t extent = sparse.Data.ArrayNum;
  // Taken before the checks, so a change in size is noticed even for a map whose pairs are not
  // read.
  f.value(extent);
  f.value(sparse.NumFreeIndices);
  if (extent <= 0 || extent > 256 || extent > sparse.Data.ArrayMax || sparse.Data.Data == nullptr) return;
  auto* m = CastField<FMapProperty>(const_cast<FProperty*>(p));
  if (m == nullptr || m->GetMapLayout().SetLayout.Size != 20) return;
  for (std::int64_t i = 0; i < extent; ++i) {
    const bool used = script_bit_array_test(sparse.AllocationFlags, static_cast<std::int32_t>(i));
    f.value(used);
    // Key and value fill the first 12 bytes of the 20. The hash links after them are not shown and
    // do not count.
    if (used) f.bytes(static_cast<const std::uint8_t*>(sparse.Data.Data) + i * 20, 12);
  }
}

}  // namespace

// Goes over the memory the diagnostic draws on without building text. Equal results suggest an
// unchanged reading, while a different one may come from bytes the text does not show. An empty
// result says nothing either way, so it must not be taken as unchanged.
std::optional<std::uint64_t> object_diagnostic_fingerprint(UObject* object) {
  Fingerprint f;
  f.value(object);
  if (!is_live_object(object)) return f.h;
  const NamedProperties* named = named_properties_of(object);
  if (named == nullptr) return std::nullopt;
  const bool read = EngineGuard::catching(false, [&] {
    // The full name: the class and the names along the outer chain.
    const UClass* cls = object->GetClassPrivate();
    f.value(cls);
    if (cls != nullptr) f.value(cls->GetFName());
    int steps = 0;
    for (const UObject* o = object; o != nullptr && steps < 64; o = o->GetOuterPrivate(), ++steps) {
      f.value(o);
      f.value(o->GetFName());
    }
    const std::uint8_t* base = object->Bytes();
    std::size_t slot = 0;  // the kept properties stand in the lists' order
    // slot runs on from one call to the next, so the three lists must be walked completely and in
    // the order in which the lookups were stored.
    const auto each = [&](std::span<const char16_t* const> names, auto&& extra) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        FProperty* p = named->at[slot++];
        if (p != nullptr && p->GetArrayDim() != 1) p = nullptr;
        f.value(p);
        if (p == nullptr || p->GetOffset_Internal() < 0) continue;
        const std::uint8_t* at = base + p->GetOffset_Internal();
        // A flag kept as one bit brings in its whole byte, so a neighbouring flag can change the
        // fingerprint too.
        f.bytes(at, static_cast<std::size_t>(p->GetSize()));
        extra(p, at);
      }
    };
    each(kValueNames, [&](FProperty* p, const std::uint8_t* at) {
      auto* a = CastField<FArrayProperty>(p);
      if (a == nullptr || a->GetElementSize() != 16 || a->GetInner() == nullptr || a->GetInner()->GetElementSize() != 8)
        return;
      const auto* array = reinterpret_cast<const FScriptArray*>(at);
      // The header alone would miss an element overwritten in place, so the elements are added
      // within the limits the diagnostic uses.
      if (array->ArrayNum > 0 && array->ArrayNum <= 16 && array->ArrayNum <= array->ArrayMax && array->Data != nullptr)
        f.bytes(array->Data, static_cast<std::size_t>(array->ArrayNum) * 8);
    });
    each(kMapNames, [&](FProperty* p, const std::uint8_t* at) { fingerprint_map(f, p, at); });
    // A structure whose type is gone shows no fields, its bytes unchanged.
    each(kStructureNames, [&](FProperty* p, const std::uint8_t*) {
      auto* s = CastField<FStructProperty>(p);
      f.value(s != nullptr && is_live_object(s->GetStruct()));
    });
    return true;
  });
  // A reading broken off halfway leaves a partial hash, which is thrown away.
  if (!read) return std::nullopt;
  return f.h;
}

RC::StringType class_schema_json(UClass* cls) {
  RC::StringType out = u"{\"kind\":\"schema\",\"class\":" + quoted(object_full_name(cls)) + u",\"functions\":[";
  int functions = 0;
  auto add_function = [&](UFunction* f) {
    if (functions >= 64) return;
    out += (functions++ ? u"," : u"") + RC::StringType(u"{\"name\":") + quoted(object_full_name(f)) +
           u",\"bytes\":" + unum(f->GetParmsSize()) + u",\"params\":[";
    int params = 0;
    for (FProperty* p : f->OwnProperties()) {
      // A function's own properties can also include local variables, so only those flagged as
      // parameters are listed, up to 16.
      if (!p->HasAnyPropertyFlags(CPF_Parm) || params >= 16) continue;
      out += (params++ ? u"," : u"") + RC::StringType(u"{\"name\":") + quoted(p->GetName()) + u",\"type\":\"" +
             property_kind_name(p) + u"\",\"offset\":" + num(p->GetOffset_Internal()) + u",\"bytes\":" +
             num(p->GetSize()) + u"}";
    }
    out += u"]}";
  };
  // A class that is no longer live still yields the full outline, with both lists empty.
  if (is_live_object(cls)) {
    // The nearest classes come first and the interfaces last, so the limit of 64 costs the most
    // distant functions.
    for (UClass* c = cls; c != nullptr && functions < 64; c = c->GetSuperClass()) c->ForEachFunction(add_function);
    for (UClass* c = cls; c != nullptr && functions < 64; c = c->GetSuperClass())
      for (const FImplementedInterface& i : c->GetInterfaces())
        if (i.Class != nullptr) i.Class->ForEachFunction(add_function);
  }
  out += u"],\"properties\":[";
  int properties = 0;
  if (is_live_object(cls))
    for_each_property(cls, 128, [&](FProperty* p) {
      out += (properties++ ? u"," : u"") + RC::StringType(u"{\"name\":") + quoted(p->GetName()) + u",\"type\":\"" +
             property_kind_name(p) + u"\",\"bytes\":" + num(p->GetSize()) + u"}";
      return true;
    });
  return out + u"]}";
}

}  // namespace Brask
