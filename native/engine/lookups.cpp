/*
 * Finds objects that the engine already holds, loads others by path, and judges names, objects and
 * windows. Most engine access runs under EngineGuard with a fallback such as nullptr or false, so
 * callers see a failed lookup as an ordinary miss; find_component_by_class_and_name runs without
 * it. The script class cache is the one state kept between calls. Array readers share
 * resolve_object_array, which checks the property's type before raw memory is read, and most
 * loaders share load_and_pin. The character lookups build on each other: the ability system and
 * inventory searches go through find_character_state.
 */
#include "native/engine/lookups.h"

#include <cwctype>
#include <functional>
#include <unordered_map>
#include <stdexcept>

#include "native/engine/engine_guard.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

// A class not loaded yet is searched again at most this often per key.
constexpr std::uint64_t kScriptClassRetryMs = 2000;

// One table per preference, keyed by the name as asked: a lookup builds no key.
struct NameHash {
  using is_transparent = void;
  // Stored strings and asked views both reach this one overload as views, so equal text gives
  // equal hashes. That, with the transparent equal_to, is what lets find take a view.
  std::size_t operator()(StringViewType s) const { return std::hash<StringViewType>{}(s); }
};
// Index 1 serves callers that prefer Angelscript and index 0 the others, because the same short
// name can lead to a different class in each order. found holds raw pointers that must be checked
// before use; retry_at holds the tick from which a missed name may be searched again.
struct ScriptClassCache {
  std::unordered_map<StringType, UObject*, NameHash, std::equal_to<>> found[2];
  std::unordered_map<StringType, std::uint64_t, NameHash, std::equal_to<>> retry_at[2];
};

ScriptClassCache& script_class_cache() {
  static ScriptClassCache cache;
  return cache;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool starts_with(StringViewType text, StringViewType prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(StringViewType text, StringViewType part) { return text.find(part) != StringViewType::npos; }

// The parts may occur in any order and may overlap. Empty parts are skipped, so an empty list
// matches every name and a component search then returns its first non-null component.
bool all_parts_in(StringViewType name, std::span<const StringType> parts) {
  for (const StringType& part : parts) {
    if (part.empty()) continue;
    if (part.size() > name.size() || !contains(name, part)) return false;
  }
  return true;
}

// The array of object references a dotted name names; nullptr when the name
// is missing or its elements are not object pointers.
const FScriptArray* resolve_object_array(UObject* object, const char16_t* name) {
  auto leaf = resolve_property_leaf(object, name);
  if (!leaf) return nullptr;
  auto* array_property = CastField<FArrayProperty>(leaf->property);
  // Callers read the elements as plain 8-byte pointers, so an inner property of another type or
  // size is refused here.
  if (array_property == nullptr || CastField<FObjectPropertyBase>(array_property->GetInner()) == nullptr ||
      property_bytes(array_property->GetInner()) != 8)
    return nullptr;
  return reinterpret_cast<const FScriptArray*>(leaf->value);
}

// Loads synchronously and keeps a live result in the root set, since nothing
// else references what the mod loads.
UObject* load_and_pin(const char16_t* path) {
  UObject* loaded = EngineGuard::catching<UObject*>(nullptr, [&] {
    FSoftObjectPath soft;
    // A null path becomes an empty one, since the string is built from the pointer it is given.
    soft.SetPath(FString(path != nullptr ? path : u"").ToString());
    return soft.TryLoad();
  });
  return pin_object_to_root(loaded);
}

}  // namespace

// Clearing retry_at as well as found matters: a name missed a moment ago would otherwise keep
// returning nullptr until its wait of 2000 ms is over.
void reset_script_class_cache() {
  for (auto& found : script_class_cache().found) found.clear();
  for (auto& retry_at : script_class_cache().retry_at) retry_at.clear();
}

// Answers from the found cache, then from the miss cache, and only then searches the loaded
// objects. A name that starts with a slash is taken as a full path; a short name is tried in the
// two script packages, the preferred one first.
UObject* find_script_class(StringViewType name, bool prefer_angelscript) {
  if (name.empty()) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    ScriptClassCache& cache = script_class_cache();
    auto& found = cache.found[prefer_angelscript ? 1 : 0];
    auto& retry_at = cache.retry_at[prefer_angelscript ? 1 : 0];
    if (auto it = found.find(name); it != found.end()) {
      // The engine may have destroyed the class since it was stored, so each hit is checked again.
      // A dead entry is dropped and the search goes on as for a new name.
      if (is_live_object(it->second)) return it->second;
      found.erase(it);
    }
    const std::uint64_t now = Platform::tick_count_ms();
    if (auto it = retry_at.find(name); it != retry_at.end()) {
      // With a miss noted for tick 12000, a call at 11999 returns at once and a call at 12000
      // searches again.
      if (now < it->second) return nullptr;
      retry_at.erase(it);
    }
    UClass* class_of_classes = UClass::StaticClass();
    // This exit records no miss, so the next call tries again without waiting.
    if (!is_live_object(class_of_classes)) return nullptr;
    std::vector<StringType> candidates;
    if (name.front() == u'/') {
      candidates.emplace_back(name);
    } else {
      const StringType angelscript = StringType(u"/Script/Angelscript.") + StringType(name);
      const StringType kvo = StringType(u"/Script/Kvo.") + StringType(name);
      candidates = prefer_angelscript ? std::vector<StringType>{angelscript, kvo} : std::vector<StringType>{kvo, angelscript};
    }
    for (const StringType& candidate : candidates) {
      UObject* o = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, candidate.c_str(), false, nullptr);
      // The path alone may lead to an object of another kind; the IsA test accepts only objects
      // that are classes themselves.
      if (is_live_object(o) && o->IsA(class_of_classes)) {
        if (auto it = retry_at.find(name); it != retry_at.end()) retry_at.erase(it);
        found.insert_or_assign(StringType(name), o);
        return o;
      }
    }
    // The clock is read again here, so the wait counts from the end of the search and not from its
    // start.
    retry_at.insert_or_assign(StringType(name), Platform::tick_count_ms() + kScriptClassRetryMs);
    return nullptr;
  });
}

UObject* find_component_by_class_and_name(AActor* actor, const char16_t* class_path,
                                          std::span<const StringType> name_parts) {
  if (actor == nullptr || class_path == nullptr) return nullptr;
  // FindObject sees only classes already loaded. If there is none, the overload below receives
  // null and finds nothing.
  return find_component_by_class_and_name(actor, UObjectGlobals::FindObject<UClass>(nullptr, nullptr, class_path, false, nullptr),
                                          name_parts);
}

UObject* find_component_by_class_and_name(AActor* actor, UClass* cls, std::span<const StringType> name_parts) {
  if (actor == nullptr || cls == nullptr) return nullptr;
  // The array is the caller's to free; its destructor does so on every path.
  TArray<UActorComponent*> components = actor->K2_GetComponentsByClass(cls);
  for (UActorComponent* component : components) {
    if (component == nullptr) continue;
    // The full name ends with the component's own name, so parts found in
    // that short text are in the full name too; the full one is built only
    // when they are not.
    if (all_parts_in(component->GetName(), name_parts) || all_parts_in(component->GetFullName(), name_parts))
      return component;
  }
  return nullptr;
}

// Id 0 means no asset. The walk stops at the first match, but a miss visits every object and
// builds the full name of each live one, so a call is costly.
UObject* find_loaded_action_asset_by_id(std::uint32_t id) {
  if (id == 0) return nullptr;
  UObject* kept = nullptr;
  auto walk = [&] {
    UObjectGlobals::ForEachUObject([&](UObject* o, int32, int32) {
      if (!is_live_object(o)) return LoopAction::Continue;
      const StringType full_name = o->GetFullName();
      // The blank ends the class name, so a class whose name merely begins with AnimMontage or
      // AnimSequence does not pass.
      if (!starts_with(full_name, u"AnimMontage ") && !starts_with(full_name, u"AnimSequence "))
        return LoopAction::Continue;
      if (asset_path_id(full_name) != id) return LoopAction::Continue;
      kept = o;
      return LoopAction::Break;
    });
  };
  // A walk that did not end normally counts as a miss even if it had already set kept.
  if (EngineGuard::run(walk) != EngineGuard::Outcome::Returned) return nullptr;
  return pin_object_to_root(kept);
}

UObject* find_array_element_by_name(UObject* object, const char16_t* name, StringViewType text) {
  if (!is_live_object(object) || text.empty()) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    // Named object arrays the mod searches hold few elements; more means a wrong property.
    constexpr std::int32_t kMaxElements = 128;
    const FScriptArray* array = resolve_object_array(object, name);
    if (array == nullptr || array->ArrayNum < 1 || array->ArrayNum > kMaxElements || array->Data == nullptr)
      return nullptr;
    // The first live element in array order wins, and the text may occur anywhere in its full
    // name, including the names of its outers.
    for (std::int32_t i = 0; i < array->ArrayNum; ++i) {
      UObject* element = static_cast<UObject* const*>(array->Data)[i];
      if (!is_live_object(element)) continue;
      if (contains(element->GetFullName(), text)) return element;
    }
    return nullptr;
  });
}

std::optional<std::vector<UObject*>> read_object_array(UObject* object, const char16_t* name,
                                                       std::int32_t max_elements) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<std::vector<UObject*>>>(
      std::nullopt, [&]() -> std::optional<std::vector<UObject*>> {
        const FScriptArray* array = resolve_object_array(object, name);
        if (array == nullptr || array->ArrayNum < 0 || array->ArrayNum > max_elements) return std::nullopt;
        // An empty array may have no storage, so this must come before the null check on Data.
        // Callers can thus tell an empty array from one that could not be read. Elements are
        // copied unchecked, so they may be null or no longer live.
        if (array->ArrayNum == 0) return std::vector<UObject*>{};
        if (array->Data == nullptr) return std::nullopt;
        const auto* data = static_cast<UObject* const*>(array->Data);
        return std::vector<UObject*>(data, data + array->ArrayNum);
      });
}

// Tries two properties before calling a function on the character. Each candidate must be live, so
// a stale reference in one place falls through to the next.
UObject* find_character_state(UObject* character) {
  if (!is_live_object(character)) return nullptr;
  if (UObject* o = read_object_property(character, u"PlayerState"); is_live_object(o)) return o;
  if (UObject* o = read_object_property(character, u"m_CharacterState"); is_live_object(o)) return o;
  if (UObject* o = invoke_object_return(character, u"GetCharacterState"); is_live_object(o)) return o;
  return nullptr;
}

UObject* find_ability_system_component(UObject* character) {
  if (!is_live_object(character)) return nullptr;
  if (UObject* state = find_character_state(character)) {
    if (UObject* o = read_object_property(state, u"AbilitySystemComponent"); is_live_object(o)) return o;
  }
  // Reached when there is no state, or when the state holds no live component.
  UObject* o = invoke_object_return(character, u"GetAbilitySystemComponent");
  return is_live_object(o) ? o : nullptr;
}

UObject* find_inventory_component(UObject* character) {
  if (!is_live_object(character)) return nullptr;
  // The character's own answer comes first here; its state is asked only afterwards, by function
  // and then by property.
  if (UObject* o = invoke_object_return(character, u"GetInventory"); is_live_object(o)) return o;
  UObject* state = find_character_state(character);
  if (state == nullptr) return nullptr;
  UObject* o = invoke_object_return(state, u"GetInventory");
  if (!is_live_object(o)) o = read_object_property(state, u"InventoryComponent");
  return is_live_object(o) ? o : nullptr;
}

UObject* find_skeletal_mesh(const char16_t* full_path, StringViewType short_name) {
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    if (full_path != nullptr) {
      if (UObject* o = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, full_path, false, nullptr)) return o;
    }
    // Falls back to the class and short name, which do not include the package, so a mesh of the
    // same name from elsewhere can be returned. Neither step loads anything.
    return UObjectGlobals::FindObject(StringViewType(u"SkeletalMesh"), short_name, 0, 0);
  });
}

UObject* load_soft_object(const char16_t* path) { return load_and_pin(path); }

UObject* load_soft_object_if(const char16_t* path, bool enabled) {
  if (!enabled || path == nullptr || *path == u'\0') return nullptr;
  return load_soft_object(path);
}

UObject* load_object_by_soft_path(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return nullptr;
  return load_and_pin(path);
}

// Unlike the other soft path loaders, this one does not pin its result: a caller that keeps the
// object must see to it that something references it.
UObject* try_load_soft_object(const char16_t* path) {
  return EngineGuard::catching<UObject*>(nullptr, [&] {
    FSoftObjectPath soft;
    soft.SetPath(FString(path != nullptr ? path : u"").ToString());
    return soft.TryLoad();
  });
}

UObject* load_asset_from_registry(StringViewType package_name, StringViewType asset_name) {
  if (package_name.empty() || asset_name.empty()) return nullptr;
  UObject* loaded = EngineGuard::catching<UObject*>(nullptr, [&] {
    FAssetData asset;
    // FNAME_Add creates the name if the engine has not met it yet; a find-only name would come out
    // as None for an asset not touched so far.
    asset.SetPackageName(FName(package_name, FNAME_Add));
    asset.SetAssetName(FName(asset_name, FNAME_Add));
    return UAssetRegistryHelpers::GetAsset(asset);
  });
  return pin_object_to_root(loaded);
}

// Turns a copied object reference into "/Game/Folder/Name.Name", or returns an empty string if
// that cannot be done. "SkeletalMesh'/Game/A/B'" loses its last quote in the trim and its class
// prefix in the first erase, then gains ".B" at the end.
StringType normalize_game_object_path(StringType path) {
  const StringViewType trim_set = u" \t\r\n'";
  const auto first = path.find_first_not_of(trim_set);
  if (first == StringType::npos) return {};
  path = path.substr(first, path.find_last_not_of(trim_set) - first + 1);
  const auto game = path.find(u"/Game/");
  if (game == StringType::npos) return {};
  path.erase(0, game);
  if (const auto quote = path.find_first_of(u"'\""); quote != StringType::npos) path.erase(quote);
  if (const auto colon = path.find(u':'); colon != StringType::npos) path.erase(colon);
  const auto slash = path.rfind(u'/');
  if (slash == StringType::npos || slash + 1 >= path.size()) return {};
  // The search starts at the last slash, so a dot in a folder name is not mistaken for the one
  // before the object name.
  if (path.find(u'.', slash) == StringType::npos) path += u'.' + path.substr(slash + 1);
  return path;
}

// Accepts the form that normalize_game_object_path produces, with text on both sides of a dot
// after the last slash: "/Game/A.B" passes, while "/Game/.B", "/Game/A." and "/Game/A" do not. The
// prefix check ensures that rfind finds a slash.
bool is_safe_game_asset_path(StringViewType path) {
  if (path.size() < 8 || path.size() > 512) return false;
  if (!starts_with(path, u"/Game/")) return false;
  if (contains(path, u"..") || path.find_first_of(u"\\'\":") != StringViewType::npos) return false;
  const auto slash = path.rfind(u'/');
  const auto dot = path.find(u'.', slash);
  if (dot == StringViewType::npos || dot == slash + 1) return false;
  return dot + 1 < path.size();
}

bool is_transient_ui_object_name(StringViewType full_name) {
  if (!contains(full_name, u"/Engine/Transient.")) return false;
  // A full name is the class name, a blank and the path, so the prefixes below are tested on the
  // class and not on the object's own name.
  const auto blank = full_name.find(u' ');
  if (blank == StringViewType::npos || blank == 0) return false;
  const StringViewType class_name = full_name.substr(0, blank);
  return starts_with(class_name, u"W_") || starts_with(class_name, u"BP_");
}

bool is_anim_single_node_instance(const UObject* object) {
  if (!is_live_object(object)) return false;
  // The full name is the class name, a blank and the outer chain's names
  // joined by dots and colons: a word with none of those in it is in the full
  // name exactly when it is in one of those names, so they are tested one by
  // one and no full name is built.
  constexpr StringViewType kWord = u"AnimSingleNodeInstance";
  constexpr int kMaxOuters = 64;
  return EngineGuard::catching(false, [&] {
    const UClass* cls = object->GetClassPrivate();
    if (cls != nullptr && contains(cls->GetName(), kWord)) return true;
    int steps = 0;
    for (const UObject* o = object; o != nullptr && steps < kMaxOuters; o = o->GetOuterPrivate(), ++steps)
      if (contains(o->GetName(), kWord)) return true;
    // A shorter chain has been tested completely, so the answer is then false. After 64 steps
    // further outers may remain, and only then is the full name built to cover them.
    return steps == kMaxOuters && contains(object->GetFullName(), kWord);
  });
}

bool is_game_viewport_client(UObject* object) {
  if (!is_live_object(object)) return false;
  return EngineGuard::or_else(false, [&] {
    // The engine's 5.4 layout: five mode bytes at 937..941 with these maxima.
    constexpr std::int32_t kMinPropertiesSize = 944;
    constexpr std::uint8_t kModeMaxima[5] = {1, 4, 1, 3, 1};
    constexpr std::size_t kFirstModeByte = 937;
    UClass* cls = object->GetClassPrivate();
    // The size must be checked before the bytes at 937 to 941 are read, since a smaller object
    // would end before them.
    if (cls == nullptr || cls->GetPropertiesSize() < kMinPropertiesSize) return false;
    StringType name = cls->GetFullName();
    for (char16_t& c : name) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    if (!contains(name, u"gameviewportclient")) return false;
    for (std::size_t i = 0; i < 5; ++i)
      if (object->Bytes()[kFirstModeByte + i] > kModeMaxima[i]) return false;
    return true;
  });
}

// Adds the size of the weak pointer that a soft object pointer holds beside its path: a path of 32
// bytes and a weak pointer of 8 give 40.
std::int64_t soft_object_pointer_size() {
  const std::int32_t path_size = FSoftObjectPath::StaticSize();
  if (path_size < 1 || path_size > 40) throw std::runtime_error("Unsupported soft object path layout");
  return static_cast<std::int64_t>(path_size) + static_cast<std::int64_t>(sizeof(FWeakObjectPtr));
}

// True means that the overrides were read and none matches an entry. Every doubt gives false, such
// as a component that is not live, an unreadable array or a material without a handle, so false
// does not prove a match.
bool override_materials_free_of(UObject* component, std::span<const MaterialIdentityEntry> entries) {
  const ObjectIdentity self = make_object_identity(component);
  UObject* resolved = nullptr;
  // The identity must resolve back to the same live object before the component's memory is read.
  if (resolve_object_identity(self, resolved) != kHandleLive || resolved != component) return false;
  std::vector<UObject*> overrides;
  const bool read = EngineGuard::catching(false, [&] {
    // Meshes carry a handful of material slots; more means a wrong property.
    constexpr std::int32_t kMaxOverrides = 256;
    const FScriptArray* array = resolve_object_array(component, u"OverrideMaterials");
    if (array == nullptr || array->ArrayNum < 0 || array->ArrayNum > kMaxOverrides) return false;
    if (array->ArrayNum != 0 && array->Data == nullptr) return false;
    const auto* items = static_cast<UObject* const*>(array->Data);
    overrides.assign(items, items + array->ArrayNum);
    return true;
  });
  if (!read) return false;
  for (UObject* material : overrides) {
    if (material == nullptr) continue;
    const ObjectIdentity id = make_object_identity(material);
    if (id.handle == 0) return false;
    for (const MaterialIdentityEntry& entry : entries) {
      const WeakObjectHandle other = entry.identity.handle;
      if (id.full_name != entry.identity.full_name) continue;
      if (weak_handle_slot(id.handle) == 0 || weak_handle_slot(id.handle) != weak_handle_slot(other)) continue;
      // A serial of 0 is treated as unknown and cannot rule out a match. With equal names and
      // slots, serials 7 and 0 match, while 7 and 9 mean that the slot has been reused by another
      // object.
      if (weak_handle_serial(id.handle) != 0 && weak_handle_serial(other) != 0 &&
          weak_handle_serial(id.handle) != weak_handle_serial(other))
        continue;
      return false;
    }
  }
  return true;
}

// The result is 1 on every path so that the enumeration goes on to the next window; what was found
// is left in search.
int choose_largest_process_window(const Platform::Desktop& desktop, Platform::WindowHandle window,
                                  ProcessWindowSearch* search) {
  if (search == nullptr) return 1;
  const auto info = desktop.window_info(window);
  if (!info || !info->visible || info->owner != 0) return 1;
  if (info->process_id != search->process_id ||
      (desktop.window_style(window, true) & Platform::kExStyleToolWindow) != 0)
    return 1;
  // Widening to 64 bits before subtracting keeps extreme coordinates from overflowing. Negative
  // extents become 0, so the area can be cast to unsigned: 1920 by 1080 gives 2073600.
  const std::int64_t width = std::max<std::int64_t>(0, static_cast<std::int64_t>(info->rect.right) - info->rect.left);
  std::int64_t height = static_cast<std::int64_t>(info->rect.bottom) - info->rect.top;
  if (height < 1) height = 0;
  const auto area = static_cast<std::uint64_t>(width * height);
  // Being strict, the comparison keeps the first of two equal windows and, with best_area starting
  // at 0, passes over windows without area.
  if (area > search->best_area) {
    search->best_window = window;
    search->best_area = area;
  }
  return 1;
}

}  // namespace Brask
