/*
 * Reads and writes engine properties by name, directly in an object's memory, and holds the fixed
 * tables of known mechanisms and plain door classes. The readers find a property through
 * property_of() and check its kind, size and offset before touching memory; a mismatch gives an
 * empty, null or false result instead of a guess. On top of them stand the tests that tie an item
 * to its door actor and component, and the two writers that put a door back into a consistent
 * state. Those writers check what they need before they change anything, so a refusal leaves the
 * door as it was.
 */
#include "native/world/mechanism_readers.h"

#include <cmath>
#include <cstring>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/world/multiplayer_world_policy.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Each row gives an id, the object's path, its class path and three coordinates before a last
// number. Paths must be in lower case, because lookups compare them exactly with paths that were
// lowered first. Several rows share one class, such as the two fence doors, so the class path
// alone does not identify a row.
constexpr MechanismRegistryEntry kRegistry[] = {
    {0xD32C3F26FBFEEE29ULL, u"/game/maps/mainmap/mainmap/_generated_/01gbramx1wya8u4yeoko1yond.mainmap:persistentlevel.first_zone_door_c_uaid_2cf05d5c3cf13f6d02_2112743699", u"/game/interactiveobjects/doors/first_zone_door.first_zone_door_c", 157722.06, -171355.23, 41.968853, 1},
    {0x3F261D5D71FDAD91ULL, u"/game/maps/mainmap/mainmap/_generated_/01gbramx1wya8u4yeoko1yond.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_2cf05d5c3cf13d6d02_1944328346", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 157728.38, -171546.03, 36.999477, 0},
    {0xD4E3AA8E367F08E8ULL, u"/game/maps/mainmap/mainmap/_generated_/01gbramx1wya8u4yeoko1yond.mainmap:persistentlevel.puzzle_arrowswitch_c_uaid_2cf05d5c3cf1406d02_1931696872", u"/game/interactiveobjects/arrowswitch/puzzle_arrowswitch.puzzle_arrowswitch_c", 157105.9, -170229.92, 658.59174, 1},
    {0xBBF2717F207E92AEULL, u"/game/maps/mainmap/mainmap/_generated_/01j54jc6t6akrtd1cw9xuhqo4.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_e89c256c6855478d02_1449651910", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 133664.94, -60201.242, 688.5667, 0},
    {0x2BA1291753CAB6FCULL, u"/game/maps/mainmap/mainmap/_generated_/01j54jc6t6akrtd1cw9xuhqo4.mainmap:persistentlevel.trollcanyon_door_c_uaid_e89c256c6855478d02_1449621908", u"/game/interactiveobjects/doors/trollcanyon_door.trollcanyon_door_c", 134246.14, -60280.42, 775.7589, 1},
    {0x4F6D91C95B192873ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.fencedoor_c_uaid_e89c256c6855038d02_1161951927", u"/game/interactiveobjects/doors/fencedoor.fencedoor_c", 154367.56, -158761.73, -576.5051, 1},
    {0x8D259EE34B67D995ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.fencedoor_c_uaid_e89c256c68559c6102_1084490436", u"/game/interactiveobjects/doors/fencedoor.fencedoor_c", 154350.69, -159632.44, -576.5051, 1},
    {0x6D74A222DD4024DAULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.ground_door_c_uaid_2cf05d5c3cf15f6102_1322377704", u"/game/interactiveobjects/doors/ground_door.ground_door_c", 158732.88, -155411.08, -333.86942, 1},
    {0xFB3E2A23BB78D9F1ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_2cf05d5c3cf1626102_1303488201", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 153819.73, -159408.06, -567.8018, 0},
    {0x302D21533BEDD9DBULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_2cf05d5c3cf1626102_1584781203", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 153835.14, -158913.17, -567.7855, 0},
    {0x6892217EEAA44271ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_e89c256c6855038d02_1231635928", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 154513.2, -159575.22, -571.5939, 0},
    {0x062B65D57C127C09ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_lever_orclever_c_uaid_e89c256c68559b6102_1873802259", u"/game/interactiveobjects/interactive_lever_orclever.interactive_lever_orclever_c", 154535.44, -158825.83, -564.761, 0},
    {0x65D5B1340595CD4FULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_winch_cryptex_c_uaid_2cf05d5c3cf15d6102_2028745325", u"/game/interactiveobjects/interactive_winch_cryptex.interactive_winch_cryptex_c", 159354.27, -156237.45, -63.70848, 0},
    {0x430563340C608CA8ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_winch_cryptex_c_uaid_2cf05d5c3cf15d6102_2031944326", u"/game/interactiveobjects/interactive_winch_cryptex.interactive_winch_cryptex_c", 159383.23, -156481.9, -63.70848, 0},
    {0x7AF6847AF1012968ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.interactive_winch_cryptex_c_uaid_2cf05d5c3cf15d6102_2038937327", u"/game/interactiveobjects/interactive_winch_cryptex.interactive_winch_cryptex_c", 159413.06, -156737.19, -63.70848, 0},
    {0x1664BD5A2DB14F98ULL, u"/game/maps/mainmap/mainmap/_generated_/0ky4b56mdyertvjhggzrjeqwk.mainmap:persistentlevel.st_generic_door_missingwinch_c_uaid_2cf05d5c3cf1626102_1493979202", u"/game/interactiveobjects/doors/st_generic_door_missingwinch.st_generic_door_missingwinch_c", 153885.89, -159163.12, -563.9912, 1},
    {0xFE1CBD3804AD7D9CULL, u"/game/maps/mainmap/mainmap/_generated_/0uipxfsnhzizyajaesit2eeo6.mainmap:persistentlevel.interactive_winch_puzzle_c_uaid_e89c256c6855631d02_2051654550", u"/game/interactiveobjects/interactive_winch_puzzle.interactive_winch_puzzle_c", 85303.49, -73064.5, -3563.3105, 0},
    {0xF97687872FE98D2AULL, u"/game/maps/mainmap/mainmap/_generated_/0uipxfsnhzizyajaesit2eeo6.mainmap:persistentlevel.maindoor_ancient_monastery_door_c_uaid_e89c256c6855631d02_1939656549", u"/game/interactiveobjects/maindoor_ancient_monastery_door.maindoor_ancient_monastery_door_c", 84938.1, -73264.5, -3565.1072, 1},
    {0x8BF8146F0B52FBD6ULL, u"/game/maps/mainmap/mainmap/_generated_/14diosf56ftl1szh4s3i8f7gh.mainmap:persistentlevel.bp_lost_winch_c_uaid_fc34979f085d2be601_2089991612", u"/game/blueprints/puzzleprototypes/puzzle_03/bp_lost_winch.bp_lost_winch_c", 154237.14, -158307.12, -571.88293, 0},
    {0x6A23361E8D028784ULL, u"/game/maps/mainmap/mainmap/_generated_/14diosf56ftl1szh4s3i8f7gh.mainmap:persistentlevel.bp_winch_basic_c_uaid_fc34979f085d23e601_1554982200", u"/game/blueprints/puzzleprototypes/puzzle_03/bp_winch.bp_winch_c", 157434.0, -161708.23, 228.14317, 0},
    {0x583E983F18E27AF2ULL, u"/game/maps/mainmap/mainmap/_generated_/14diosf56ftl1szh4s3i8f7gh.mainmap:persistentlevel.bp_winch_basic_c_uaid_fc34979f085d2ae601_1463113434", u"/game/blueprints/puzzleprototypes/puzzle_03/bp_winch.bp_winch_c", 157935.3, -161596.84, 234.63571, 0},
    {0x4FED2E09162BF61EULL, u"/game/maps/mainmap/mainmap/_generated_/14diosf56ftl1szh4s3i8f7gh.mainmap:persistentlevel.bp_winch_enabler_c_uaid_fc34979f085d2be601_1953597611", u"/game/blueprints/puzzleprototypes/puzzle_03/bp_winch_enabler.bp_winch_enabler_c", 157939.75, -161616.1, 234.7707, 0},
    {0xE5F835766DF63F71ULL, u"/game/maps/mainmap/mainmap/_generated_/1jmaptc6tn0z898q4i0eric36.mainmap:persistentlevel.interactive_lever_bookshelf_c_uaid_e89c256c6855135002_1781597346", u"/game/interactiveobjects/interactive_lever_bookshelf.interactive_lever_bookshelf_c", 87499.484, -147442.3, 7156.5176, 0},
    {0x1776A8017F961EACULL, u"/game/maps/mainmap/mainmap/_generated_/1jmaptc6tn0z898q4i0eric36.mainmap:persistentlevel.interactive_lever_bookshelf_c_uaid_e89c256c6855145002_1923118540", u"/game/interactiveobjects/interactive_lever_bookshelf.interactive_lever_bookshelf_c", 86816.58, -147438.83, 7156.5176, 0},
    {0xFE50160EFA4AA5ADULL, u"/game/maps/mainmap/mainmap/_generated_/1jmaptc6tn0z898q4i0eric36.mainmap:persistentlevel.interactive_lever_bookshelf_c_uaid_e89c256c6855155002_1084372721", u"/game/interactiveobjects/interactive_lever_bookshelf.interactive_lever_bookshelf_c", 87152.06, -148318.4, 7156.5176, 0},
    {0x9A8FE09C01E867BCULL, u"/game/maps/mainmap/mainmap/_generated_/1jmaptc6tn0z898q4i0eric36.mainmap:persistentlevel.mountainfortress_secretdoor_c_uaid_e89c256c6855135002_1728976345", u"/game/interactiveobjects/doors/mountainfortress_secretdoor.mountainfortress_secretdoor_c", 86681.52, -148140.62, 7165.5845, 1},
    {0x8229DCCDADC067D2ULL, u"/game/maps/mainmap/mainmap/_generated_/1ls42rmjr42whnij8wzjvogii.mainmap:persistentlevel.bp_walldooractivation_c_uaid_bcfce7db82223cc002_2014575826", u"/game/interactiveobjects/puzzles/tower/bp_walldooractivation.bp_walldooractivation_c", 84389.23, 110273.86, 1113.0, 0},
    {0x8C92B35034F5F3ACULL, u"/game/maps/mainmap/mainmap/_generated_/1qrx4ljjcu3nm12p6hf4ex4eg.mainmap:persistentlevel.interactive_winch_cryptex_c_uaid_2cf05d5c3cf1856302_1866688461", u"/game/interactiveobjects/interactive_winch_cryptex.interactive_winch_cryptex_c", 167529.84, -159240.16, 847.1788, 0},
    {0xDC148453BB207322ULL, u"/game/maps/mainmap/mainmap/_generated_/20gs636ayrzby4rjjimvq1hi5.mainmap:persistentlevel.io_prison_door_c_uaid_e89c256c685566d601_1535250123", u"/game/interactiveobjects/doors/io_prison_door.io_prison_door_c", 120592.78, -62296.9, 1688.1212, 1},
};

// Full class paths in lower case, compared as a whole. A class derived from one of these doors
// does not match unless it is listed itself.
constexpr std::u16string_view kPlainDoors[] = {
    u"/game/interactiveobjects/doors/folding_screen_door.folding_screen_door_c",
    u"/game/interactiveobjects/doors/goblin_cave_door.goblin_cave_door_c",
    u"/game/interactiveobjects/doors/io_oc_room_door_test.io_oc_room_door_test_c",
    u"/game/interactiveobjects/doors/io_oc_room_door.io_oc_room_door_c",
    u"/game/interactiveobjects/doors/io_mf_room_door.io_mf_room_door_c",
    u"/game/interactiveobjects/doors/io_nc_mages_door.io_nc_mages_door_c",
    u"/game/interactiveobjects/doors/io_prison_door.io_prison_door_c",
    u"/game/interactiveobjects/doors/io_prison_door_02.io_prison_door_02_c",
    u"/game/interactiveobjects/doors/io_merchant_door.io_merchant_door_c",
    u"/game/interactiveobjects/doors/io_xt_door.io_xt_door_c",
};

// The property of that name, found in the object's class chain.
FProperty* property_of(UObject* object, const char16_t* name) {
  // Callers pass objects straight in: a dead object, a null name or a failed lookup comes back as
  // a null property, which each of them has to test.
  if (!is_live_object(object) || name == nullptr) return nullptr;
  return EngineGuard::catching<FProperty*>(nullptr, [&] { return property_in_chain(object, name); });
}

// Guards the raw memory access that follows. A property that is a fixed array, has another size or
// has no valid offset is refused, as copying `size` bytes would then read or write the wrong data.
bool single(const FProperty* p, std::int32_t size) {
  return p != nullptr && p->GetArrayDim() == 1 && p->GetElementSize() == size && p->GetOffset_Internal() >= 0;
}

// A 16-byte array whose inner is of kind `Inner` and 8 bytes, both of dimension 1.
template <typename Inner>
const FScriptArray* checked_array(UObject* object, const char16_t* name) {
  // 16 bytes is the script array's header: a data pointer and two 32-bit counts. The inner kinds
  // used here, names and object pointers, take 8 bytes per element.
  auto* a = CastField<FArrayProperty>(property_of(object, name));
  if (a == nullptr || !single(a, 16)) return nullptr;
  FProperty* inner = a->GetInner();
  if (inner == nullptr || !inner->IsA<Inner>() || !single(inner, 8)) return nullptr;
  const auto* array = reinterpret_cast<const FScriptArray*>(object->Bytes() + a->GetOffset_Internal());
  // A count that is negative or above the capacity means that this memory does not hold a valid
  // array. Null lets callers tell that apart from an empty one.
  if (array->ArrayNum < 0 || array->ArrayNum > array->ArrayMax) return nullptr;
  return array;
}

}  // namespace

std::span<const MechanismRegistryEntry> mechanism_registry() { return kRegistry; }
std::span<const std::u16string_view> plain_door_classes() { return kPlainDoors; }

// An empty result means that the property is absent or is not a plain int32, which callers can
// tell from a stored 0.
std::optional<std::int32_t> read_int_property(UObject* object, const char16_t* name) {
  FProperty* p = property_of(object, name);
  if (p == nullptr || !p->IsA<FIntProperty>() || !single(p, 4)) return std::nullopt;
  std::int32_t v;
  std::memcpy(&v, object->Bytes() + p->GetOffset_Internal(), 4);
  return v;
}

// Applies the same checks as the reader. On false nothing has been written.
bool write_int_property(UObject* object, const char16_t* name, std::int32_t value) {
  FProperty* p = property_of(object, name);
  if (p == nullptr || !p->IsA<FIntProperty>() || !single(p, 4)) return false;
  std::memcpy(object->Bytes() + p->GetOffset_Internal(), &value, 4);
  return true;
}

// A bool property can be one bit of a byte shared with other flags. The byte lies at the
// property's offset plus its byte offset, and the mask picks the bit: with mask 4, a byte of 6
// reads true and a byte of 3 reads false.
std::optional<bool> read_bool_flag(UObject* object, const char16_t* name) {
  auto* b = CastField<FBoolProperty>(property_of(object, name));
  if (b == nullptr || b->GetArrayDim() != 1 || b->GetOffset_Internal() < 0) return std::nullopt;
  return (object->Bytes()[b->GetOffset_Internal() + b->GetByteOffset()] & b->GetFieldMask()) != 0;
}

// The name is copied out as 8 raw bytes, so the result does not change if the property does later.
std::optional<FName> read_name_property(UObject* object, const char16_t* name) {
  FProperty* p = property_of(object, name);
  if (p == nullptr || !p->IsA<FNameProperty>() || !single(p, 8)) return std::nullopt;
  FName n;
  std::memcpy(static_cast<void*>(&n), object->Bytes() + p->GetOffset_Internal(), 8);
  return n;
}

// Accepts enum properties of one byte. A plain byte property is a different kind and gives an
// empty result.
std::optional<std::uint8_t> read_enum_byte_property(UObject* object, const char16_t* name) {
  FProperty* p = property_of(object, name);
  if (p == nullptr || !p->IsA<FEnumProperty>() || !single(p, 1)) return std::nullopt;
  return object->Bytes()[p->GetOffset_Internal()];
}

// False covers both a real name and a property that could not be read, so a false result does not
// prove that a name is set.
bool name_property_is_none(UObject* object, const char16_t* name) {
  std::optional<FName> n = read_name_property(object, name);
  return n && n->ToString() == u"None";
}

// A missing or malformed array counts as not empty. A caller that needs an empty list is refused
// when the list cannot be read.
bool name_array_is_empty(UObject* object, const char16_t* name) {
  const FScriptArray* a = checked_array<FNameProperty>(object, name);
  return a != nullptr && a->ArrayNum == 0;
}

// The same rule as for name arrays, with object pointers as the elements.
bool object_array_is_empty(UObject* object, const char16_t* name) {
  const FScriptArray* a = checked_array<FObjectProperty>(object, name);
  return a != nullptr && a->ArrayNum == 0;
}

// Needs a live instance, not just a live object. The stored pointer is checked as well, so null
// can mean an unset, a dead or an unreadable reference.
UObject* read_instance_object_property(UObject* object, const char16_t* name) {
  if (!is_live_instance(object)) return nullptr;
  FProperty* p = property_of(object, name);
  if (p == nullptr || !p->IsA<FObjectProperty>() || !single(p, 8)) return nullptr;
  UObject* v;
  std::memcpy(&v, object->Bytes() + p->GetOffset_Internal(), 8);
  return is_live_object(v) ? v : nullptr;
}

// Returns the address of the tag's name inside the object, so a write through it changes the
// object, and it must not be kept beyond the object's life. Class default objects are refused,
// since a change there would reach the defaults that new instances start from.
FName* find_gameplay_tag_name(UObject* object, const char16_t* name) {
  if (!is_live_object(object) || object->HasAnyFlags(RF_ClassDefaultObject)) return nullptr;
  auto* s = CastField<FStructProperty>(property_of(object, name));
  if (s == nullptr || s->GetArrayDim() != 1 || s->GetOffset_Internal() < 0) return nullptr;
  UScriptStruct* type = s->GetStruct();
  if (!is_live_object(type) || type->GetName() != u"GameplayTag") return nullptr;
  // FNAME_Find looks the name up without adding it to the name table.
  FProperty* tag = type->FindPropertyInChain(FName(u"TagName", FNAME_Find));
  if (tag == nullptr || !tag->IsA<FNameProperty>() || !single(tag, 8)) return nullptr;
  // The name must lie wholly inside the struct: in a struct of 8 bytes only offset 0 passes.
  if (tag->GetOffset_Internal() > s->GetElementSize() - 8) return nullptr;
  return reinterpret_cast<FName*>(object->Bytes() + s->GetOffset_Internal() + tag->GetOffset_Internal());
}

// Other stands for any tag but the two door actions and also for a tag that cannot be read, so
// callers need no separate error case.
DoorInteraction read_door_interaction(UObject* item) {
  FName* tag = find_gameplay_tag_name(item, u"m_DefaultInteraction");
  if (tag == nullptr) return DoorInteraction::Other;
  FName copy;
  std::memcpy(static_cast<void*>(&copy), tag, 8);
  const RC::StringType text = copy.ToString();
  if (text == u"Action.Door") return DoorInteraction::Open;
  if (text == u"Action.Close.Door") return DoorInteraction::Close;
  return DoorInteraction::Other;
}

// Two things must hold: the required item tag is "None" and the list of required classes is empty.
// If either cannot be read the answer is false, as if an item were needed.
bool requires_no_item(UObject* item) {
  FName* tag = find_gameplay_tag_name(item, u"m_RequiredItemSpec");
  if (tag == nullptr) return false;
  FName copy;
  std::memcpy(static_cast<void*>(&copy), tag, 8);
  if (copy.ToString() != u"None") return false;
  auto* a = CastField<FArrayProperty>(property_of(item, u"m_RequiredIdObject"));
  if (a == nullptr || !single(a, 16)) return false;
  FProperty* inner = a->GetInner();
  // The elements must be class references; an array of another kind under this name is not taken
  // as empty.
  if (inner == nullptr || !inner->IsA<FClassProperty>() || !single(inner, 8)) return false;
  const auto* array = reinterpret_cast<const FScriptArray*>(item->Bytes() + a->GetOffset_Internal());
  return array->ArrayNum == 0;
}

// Tells whether the lock fields have the expected form, not whether the item is locked: the lock's
// name is never looked at. Ordinary keys may be present, up to 64 of them, but a puzzle key makes
// the answer false.
bool has_plain_lock(UObject* item) {
  if (!is_live_object(item)) return false;
  FProperty* lock = property_of(item, u"m_Lock");
  if (lock == nullptr || !lock->IsA<FNameProperty>() || !single(lock, 8)) return false;
  // The values do not matter here. Both fields just have to exist with the right type.
  if (!read_int_property(item, u"m_LockDifficulty") || !read_bool_flag(item, u"m_ConsumeKeys")) return false;
  const FScriptArray* keys = checked_array<FNameProperty>(item, u"m_Keys");
  if (keys == nullptr || keys->ArrayNum > 64) return false;
  const FScriptArray* puzzle = checked_array<FNameProperty>(item, u"m_PuzzleKeys");
  return puzzle != nullptr && puzzle->ArrayNum == 0;
}

// The tie is checked from both sides: the item must lie inside the actor, and the component must
// point at this very item. With one side alone, a write could land on an item that belongs to
// another door.
bool is_bound_interact_item(UObject* item, UObject* actor, UObject* component) {
  if (!is_live_object(item) || !is_live_instance(actor) || !is_live_instance(component)) return false;
  if (item->HasAnyFlags(RF_ClassDefaultObject)) return false;
  bool reached = false;
  UObject* o = item;
  // Climbs at most 16 outers and checks each before going on, so a broken or looping chain ends in
  // false.
  for (int step = 0; step < 16 && !reached; ++step) {
    o = o->GetOuterPrivate();
    if (!is_live_object(o)) return false;
    reached = o == actor;
  }
  if (!reached) return false;
  FProperty* p = property_of(component, u"m_InteractItem");
  if (p == nullptr || !p->IsA<FObjectProperty>() || !single(p, 8)) return false;
  UObject* held;
  std::memcpy(&held, component->Bytes() + p->GetOffset_Internal(), 8);
  return is_live_object(held) && held == item;
}

// For properties that live in a separate parameter or struct buffer. The size is tested first, so
// `size - s` cannot go below zero. In a buffer of 24 bytes, an 8-byte property fits at offset 16
// but not at 17.
bool property_fits_buffer(const FProperty* p, std::int32_t size) {
  if (p == nullptr || p->GetArrayDim() != 1) return false;
  const std::int32_t s = p->GetSize();
  return s >= 1 && s <= size && p->GetOffset_Internal() >= 0 && p->GetOffset_Internal() <= size - s;
}

// Reads a weak or strong object reference out of a buffer. Each way out sets the status text, so a
// caller can log why it got null.
UObject* read_reference_in_buffer(const FProperty* p, const void* buffer, std::int32_t size, RC::StringType& status) {
  if (buffer == nullptr || !property_fits_buffer(p, size) || p->GetSize() != 8) {
    status = u"missing/reference-schema";
    return nullptr;
  }
  const auto* at = static_cast<const std::uint8_t*>(buffer) + p->GetOffset_Internal();
  if (p->IsA<FWeakObjectProperty>()) {
    // A weak reference is stored as an index into the global object array and a serial number, not
    // as an address.
    std::int32_t index, serial;
    std::memcpy(&index, at, 4);
    std::memcpy(&serial, at + 4, 4);
    if (index >= 0 && serial >= 1) {
      FUObjectItem* item = FUObjectArray::IndexToObject(index);
      // A slot can be used again after its object is gone. The serial number then differs, and
      // without this comparison a stale reference would turn into an unrelated object.
      if (item != nullptr && item->IsValid() && item->Object != nullptr && item->SerialNumber == serial) {
        status = u"weak-registry-ok";
        return item->Object;
      }
    }
    status = u"weak-null/stale";
    return nullptr;
  }
  if (p->IsA<FObjectProperty>()) {
    // The property itself decodes the value, and a failure during that read becomes null.
    UObject* o = EngineGuard::catching<UObject*>(
        nullptr, [&] { return static_cast<const FObjectPropertyBase*>(p)->GetObjectPropertyValue(at); });
    if (is_live_object(o)) {
      status = u"strong-ok";
      return o;
    }
    status = u"strong-null/stale";
    return nullptr;
  }
  status = u"unsupported-reference-type";
  return nullptr;
}

// Strict containment: an object is not inside itself. More than 16 levels down it is reported as
// not contained.
bool is_inner_of(UObject* object, UObject* outer) {
  if (!is_live_instance(object) || object == outer) return false;
  UObject* o = object;
  for (int step = 0; step < 16; ++step) {
    o = o->GetOuterPrivate();
    if (!is_live_object(o)) return false;
    if (o == outer) return true;
  }
  return false;
}

// The type itself counts as well as its parents, up to 16 in the chain. The path has to be given
// in lower case, because each type's path is lowered before the comparison.
bool struct_derives_from(UStruct* type, std::u16string_view path) {
  UStruct* s = type;
  for (int i = 0; i < 16 && s != nullptr; ++i) {
    if (!is_live_object(s)) return false;
    if (lower_case_object_path(s) == path) return true;
    s = s->GetSuperStruct();
  }
  return false;
}

bool object_class_derives_from(UObject* object, std::u16string_view path) {
  if (!is_live_instance(object)) return false;
  return struct_derives_from(object->GetClass(), path);
}

// The stored location is relative to the parent component and equals the world location only when
// there is none. An attached root therefore gives no answer instead of a misleading one.
std::optional<std::array<double, 3>> read_unattached_root_location(UObject* actor) {
  UObject* root = read_instance_object_property(actor, u"RootComponent");
  if (!is_live_instance(root)) return std::nullopt;
  FProperty* parent = property_of(root, u"AttachParent");
  // Without a readable AttachParent property the root is treated as unattached.
  if (parent != nullptr && parent->IsA<FObjectProperty>() && single(parent, 8)) {
    UObject* held;
    std::memcpy(&held, root->Bytes() + parent->GetOffset_Internal(), 8);
    if (is_live_object(held)) return std::nullopt;
  }
  auto* s = CastField<FStructProperty>(property_of(root, u"RelativeLocation"));
  // 24 bytes means a vector of three doubles; any other layout would be misread by the copy below.
  if (s == nullptr || !single(s, 24) || !is_live_object(s->GetStruct()) || s->GetStruct()->GetName() != u"Vector")
    return std::nullopt;
  std::array<double, 3> v;
  std::memcpy(v.data(), root->Bytes() + s->GetOffset_Internal(), 24);
  // One infinite or NaN coordinate discards the whole location, so callers can compute distances
  // with it.
  for (double d : v)
    if (!std::isfinite(d)) return std::nullopt;
  return v;
}

// Both paths must match, so an object with a known path but another class is not found. The result
// points into the static table and stays valid for the whole run.
const MechanismRegistryEntry* find_mechanism_registry_entry(std::u16string_view object_path,
                                                            std::u16string_view class_path) {
  for (const MechanismRegistryEntry& e : kRegistry)
    if (e.objectPath == object_path && e.classPath == class_path) return &e;
  return nullptr;
}

bool is_plain_door_class(std::u16string_view class_path) {
  for (std::u16string_view d : kPlainDoors)
    if (d == class_path) return true;
  return false;
}

// The world check comes before the path is built. The class must be a listed plain door or the one
// gate named by kOldCampGatePath; here too a derived class does not count.
bool is_apply_probe_door(const MultiplayerWorldPolicy& policy, UObject* object) {
  if (!is_live_instance(object) || !object->IsA<AActor>() || !policy.belongs_to_current_world(object)) return false;
  const RC::StringType path = lower_case_object_path(object->GetClass());
  return is_plain_door_class(path) || path == kOldCampGatePath;
}

// Interaction 0 offers opening and 1 offers closing; any other number is refused. Tag and usable
// flag are set together, since a door with the right tag that cannot be used would still be stuck.
bool set_door_interaction(UObject* item, UObject* component, UObject* actor, std::uint32_t interaction) {
  if (interaction > 1 || !is_bound_interact_item(item, actor, component)) return false;
  FName* tag = find_gameplay_tag_name(item, u"m_DefaultInteraction");
  if (tag == nullptr) return false;
  const char16_t* text = interaction == 0 ? u"Action.Door" : u"Action.Close.Door";
  const FName wanted(text);
  // The name has to read back as exactly the text asked for before it is written into the item.
  if (wanted.ToString() != text) return false;
  auto* can = CastField<FBoolProperty>(property_of(component, u"m_CanBeUsed"));
  // The last check before the first write. Testing the flag after the tag was written could leave
  // the door half changed.
  if (can == nullptr || can->GetArrayDim() != 1 || can->GetOffset_Internal() < 0) return false;
  std::memcpy(static_cast<void*>(tag), &wanted, 8);
  // Set through the property so that other flags in the same byte keep their values.
  can->SetPropertyValue(component->Bytes() + can->GetOffset_Internal(), true);
  return true;
}

// Puts the animation and the interaction back to closed in one go. All three animation slots, the
// tag and the flag are checked before the first write, because a failure halfway would leave an
// animation that disagrees with what the door offers.
bool reset_door_to_closed(UObject* anim, UObject* item, UObject* component, UObject* actor) {
  if (!is_bound_interact_item(item, actor, component)) return false;
  // Yields the property only if it is a plain int32, so the copies below can write 4 bytes without
  // asking again.
  auto int_slot = [&](const char16_t* name) -> FProperty* {
    FProperty* p = property_of(anim, name);
    return p != nullptr && p->IsA<FIntProperty>() && single(p, 4) ? p : nullptr;
  };
  FProperty* state = int_slot(u"m_State");
  FProperty* current = int_slot(u"m_CurrentState");
  FProperty* force = int_slot(u"m_ForceState");
  if (state == nullptr || current == nullptr || force == nullptr) return false;
  if (find_gameplay_tag_name(item, u"m_DefaultInteraction") == nullptr) return false;
  if (FName(u"Action.Door").ToString() != u"Action.Door") return false;
  if (!read_bool_flag(component, u"m_CanBeUsed")) return false;
  // Values and slots go by position: m_State 0 is closed, m_CurrentState gets -100, and
  // m_ForceState -1 means that no state is forced.
  const std::int32_t values[3] = {0, -100, -1};
  FProperty* slots[3] = {state, current, force};
  for (int i = 0; i < 3; ++i) std::memcpy(anim->Bytes() + slots[i]->GetOffset_Internal(), &values[i], 4);
  // Interaction 0 makes the closed door offer opening again. The call repeats the binding check
  // and its result becomes the result of the whole reset.
  return set_door_interaction(item, component, actor, 0);
}

}  // namespace Brask
