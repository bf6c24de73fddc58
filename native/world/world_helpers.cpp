// Shared helpers of the world subsystem: clock, liveness, names, ids, JSON text.
#include <chrono>
#include <cmath>
#include <sstream>

#include "native/engine/engine_guard.h"
#include "native/engine/object_validity.h"
#include "native/world/multiplayer_world_policy.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

// Milliseconds on the steady clock, which changes of the system time don't move. The epoch is
// arbitrary, so the value serves for differences, such as the pause between two observation
// passes.
double policy_now_ms() {
  return std::chrono::duration<double, std::milli>(Platform::steady_now().time_since_epoch()).count();
}

// Class default and archetype objects are alive but are templates, not things placed in a world,
// so they count as false here.
bool is_live_instance(const UObject* object) {
  return EngineGuard::catching(false, [&] {
    return is_live_object(object) && !object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject);
  });
}

bool is_instance_of(const UObject* object, const UClass* cls) {
  return EngineGuard::catching(false, [&] {
    return is_live_instance(object) && is_live_object(cls) && object->IsA(cls);
  });
}

// Returns a placeholder instead of throwing. Neither placeholder contains a blank, so
// lower_case_object_path hands them on whole.
RC::StringType object_full_name(const UObject* object) {
  if (!is_live_object(object)) return u"<invalid>";
  try {
    return object->GetFullName();
  } catch (...) {
    return u"<name-error>";
  }
}

// A full name reads "Class Path", so the text after the first blank is the path: "Actor
// /Game/Map.Map:Fire_A" becomes "/game/map.map:fire_a". Folding covers A to Z and leaves other
// letters as they are. World object ids are hashed from this text, so a change here changes the
// ids.
RC::StringType lower_case_object_path(const UObject* object) {
  RC::StringType name = object_full_name(object);
  const std::size_t blank = name.find(u' ');
  RC::StringType path = blank == RC::StringType::npos ? name : name.substr(blank + 1);
  for (char16_t& c : path)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return path;
}

RC::StringType escape_json_text(RC::StringViewType text) {
  RC::StringType out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += u"\\\""; break;
      case u'\\': out += u"\\\\"; break;
      case u'\t': out += u"\\t"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      default:
        // Control characters without a case above are dropped, not escaped: a unit of value 1
        // vanishes from the output.
        if (c >= 32) out += c;
    }
  }
  return out;
}

bool is_world_item_name(const UObject* object) {
  RC::StringType name = object_full_name(object);
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return is_world_item_text(name);
}

bool is_world_item_text(RC::StringViewType name) {
  auto has = [&](const char16_t* word) { return name.find(word) != RC::StringViewType::npos; };
  return has(u"itemvisualworld") || (has(u"bp_it") && has(u"_world")) || has(u"orenugget") || has(u"ore_nugget") ||
         has(u"itmi_ore");
}

// FNV-1a with 64 bits, fed four bytes per UTF-16 unit, low byte first. The two zero bytes leave h
// unchanged in the XOR but still multiply it, so leaving them out would give other ids.
std::uint64_t world_object_id(RC::StringViewType path) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char16_t c : path) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8), 0, 0};
    for (std::uint8_t b : bytes) {
      h ^= b;
      h *= 1099511628211ULL;
    }
  }
  // Id 0 is refused by apply_world_object_decision, so a hash of 0 is moved to 1.
  return h == 0 ? 1 : h;
}

WorldObjectRef make_world_object_ref(UObject* object, UObject* world) {
  if (!is_live_object(object) || !is_live_object(world)) return {};
  return EngineGuard::catching(WorldObjectRef{}, [&]() -> WorldObjectRef {
    const std::int32_t index = object->GetInternalIndex();
    FUObjectItem* item = FUObjectArray::IndexToObject(index);
    // The slot must still hold this very object; otherwise the index and serial would describe
    // another one.
    if (item == nullptr || item->Object != object || item->SerialNumber < 0) return {};
    return WorldObjectRef{object, world, index, item->SerialNumber};
  });
}

WorldObjectRef capture_object_identity(UObject* object, UObject* world) {
  if (!is_live_instance(object) || to_weak_object_handle(object) == 0) return {};
  return make_world_object_ref(object, world);
}

// Pointer, index, serial and world must all agree, since an address or a slot can be used again. A
// serial of 0 is no proof of identity: such a reference doesn't even equal itself.
bool same_object_identity(const WorldObjectRef& a, const WorldObjectRef& b) {
  return a.object != nullptr && a.object == b.object && a.index == b.index && a.serial == b.serial && a.serial > 0 &&
         a.world == b.world;
}

RC::StringType object_class_path(const UObject* object) {
  if (!is_live_object(object)) return {};
  return EngineGuard::catching<RC::StringType>({}, [&] { return lower_case_object_path(object->GetClass()); });
}

RC::StringType histogram_json(const std::array<std::uint32_t, 16>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(values[i]);
  }
  s += "]";
  return RC::StringType(s.begin(), s.end());
}

RC::StringType optional_real_json(const std::optional<double>& value) {
  if (!value) return u"null";
  std::ostringstream out;
  // Default stream format, six significant digits: 1234.5678 is written as 1234.57.
  out << *value;
  const std::string s = out.str();
  return RC::StringType(s.begin(), s.end());
}

}  // namespace Brask
