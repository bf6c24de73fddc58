// Customization material operations: instances of the mod's own, slot reads
// and writes, verified parameter writes, skin slot classification and the
// tattoo static switch.
#include <cmath>
#include <cstring>

#include "native/core/wide_text.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"
#include "native/identity/customization.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

using Detail::put;
using Detail::ran;
using Detail::standard_call;

namespace {

// A strict bound on each float: with 0.5 wanted, 0.50005 counts as equal and 0.5002 does not. The
// vector and scalar setters use it twice, to skip a write that is not needed and to confirm one
// that was made.
constexpr double kReadbackTolerance = 0.0001;
// The material itself takes the first step, so a walk looks at it and at most seven ancestors. The
// bound also ends a walk over parents that form a loop.
constexpr int kParentLevels = 8;
// A larger count is taken as a misread layout, which makes the switch unreadable rather than
// absent.
constexpr int32 kMaxSwitchEntries = 512;

// Relies on adjacent literals being joined, so both arguments must be u"" literals. The name
// appears twice because an object path is the package, a dot and the object: folder Guru with name
// X ends in Guru/X.X.
#define KVO_TATTOO(folder, name) u"/Game/Assets/Characters/Humans/Tattos/" folder u"/" name u"." name

// Row n must carry id n, because tattoo_mask_path indexes by the preset number and does not look
// at the id. The three paths of a row stand in the order head, torso, legs.
const std::array<TattooPreset, 12> kPresets = {{
    {0, "none", u"", u"", u""},
    {1, "novice1", u"", KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice1_Torso_MASK"),
     KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice1_Legs_MASK")},
    {2, "novice2", KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice2_Head_MASK"),
     KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice2_Torso_MASK"), u""},
    {3, "novice3", KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice3_Head_MASK"),
     KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice3_Torso_MASK"), u""},
    {4, "novice4", KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice4_Head_MASK"),
     KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Novice4_Torso_MASK"), u""},
    {5, "lester", KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Lester_Head_MASK"),
     KVO_TATTOO(u"Novice", u"T_SC_Tattoos_Lester_Torso_MASK"), u""},
    {6, "templar1", KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar1_Head_MASK"),
     KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar1_Torso_MASK"), u""},
    {7, "templar2", KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar2_Head_MASK"),
     KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar2_Torso_MASK"), u""},
    {8, "templar3", KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar3_Head_MASK"),
     KVO_TATTOO(u"Templar", u"T_SC_Tattoos_Templar3_Torso_MASK"), u""},
    {9, "guru", KVO_TATTOO(u"Guru", u"T_SC_Tattoos_Guru_Head_MASK"), KVO_TATTOO(u"Guru", u"T_SC_Tattoos_Guru_Torso_MASK"),
     u""},
    {10, "yberion", KVO_TATTOO(u"Guru", u"T_SC_Tattoos_YBerion_Head_MASK"), u"", u""},
    {11, "corkalom", KVO_TATTOO(u"Guru", u"T_SC_Tattoos_CorKalom_Head_MASK"), u"", u""},
}};

#undef KVO_TATTOO

// Compares the exact class name, so an object of a derived class does not match.
bool is_class(const UObject* object, std::u16string_view name) {
  return object != nullptr && object->GetClassPrivate() != nullptr && object->GetClassPrivate()->GetName() == name;
}

UObject* parent_of(UObject* material) { return is_live_object(material) ? read_object_property(material, u"Parent") : nullptr; }

// A full name starts with the class, which is stripped first; the match is on the object path
// alone.
bool is_skin_master(UObject* material) {
  return is_live_object(material) && strip_class_prefix(material->GetFullName()) == kSkinMasterPath;
}

// The engine call helpers carry a vector parameter as 16 raw bytes. Copying them into four floats
// avoids reading the bytes through a float pointer.
std::array<float, 4> floats_of(const std::array<std::uint8_t, 16>& bytes) {
  std::array<float, 4> v{};
  std::memcpy(v.data(), bytes.data(), 16);
  return v;
}

bool close_to(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  for (int i = 0; i < 4; ++i) {
    // The comparison is written as "not less than" so that a NaN or infinity in b also fails: the
    // difference is then not below the tolerance. Only a is tested for being finite.
    if (!std::isfinite(a[static_cast<std::size_t>(i)]) ||
        !(std::fabs(static_cast<double>(a[static_cast<std::size_t>(i)]) - b[static_cast<std::size_t>(i)]) <
          kReadbackTolerance)) {
      return false;
    }
  }
  return true;
}

// Only A to Z change. Other characters and the length stay as they are, so an offset found in the
// result also fits the input.
std::u16string lower_ascii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The "Add Tatto" entry of one object's runtime static parameters: the
// override's value, nullopt + found=false when it has none, nullopt + readable=false
// when the layout cannot be read.
std::optional<bool> switch_of(UObject* material, bool& readable) {
  // Stays false through each early return below, so the caller can tell a layout it could not read
  // from a list that merely lacks the entry. It turns true once the array header has passed its
  // checks.
  readable = false;
  const auto leaf = resolve_property_leaf(material, u"StaticParametersRuntime");
  if (!leaf) return std::nullopt;
  auto* runtime = CastField<FStructProperty>(leaf->property);
  if (runtime == nullptr || runtime->GetStruct() == nullptr) return std::nullopt;
  auto* switches = CastField<FArrayProperty>(runtime->GetStruct()->GetPropertyByNameInChain(u"StaticSwitchParameters"));
  if (switches == nullptr) return std::nullopt;
  auto* entry = CastField<FStructProperty>(switches->GetInner());
  if (entry == nullptr || entry->GetStruct() == nullptr) return std::nullopt;
  UScriptStruct* entry_struct = entry->GetStruct();
  auto* info = CastField<FStructProperty>(entry_struct->GetPropertyByNameInChain(u"ParameterInfo"));
  auto* value = CastField<FBoolProperty>(entry_struct->GetPropertyByNameInChain(u"Value"));
  auto* override_flag = CastField<FBoolProperty>(entry_struct->GetPropertyByNameInChain(u"bOverride"));
  if (info == nullptr || value == nullptr || override_flag == nullptr || info->GetStruct() == nullptr) return std::nullopt;
  FProperty* name = info->GetStruct()->GetPropertyByNameInChain(u"Name");
  if (name == nullptr || name->GetElementSize() != static_cast<int32>(sizeof(FName))) return std::nullopt;
  const int32 element_size = entry->GetElementSize();
  // The offsets come from reflection and are used for raw reads, so the nesting is checked first:
  // the name must end inside ParameterInfo, and ParameterInfo inside one element. With an info at
  // offset 0 of size 16 and a name of size 8, a name offset of 8 passes and 12 does not.
  if (element_size <= 0 || info->GetOffset_Internal() + info->GetElementSize() > element_size ||
      name->GetOffset_Internal() + name->GetElementSize() > info->GetElementSize()) {
    return std::nullopt;
  }
  const auto* array = reinterpret_cast<const FScriptArray*>(leaf->value + switches->GetOffset_Internal());
  const int32 n = array->Num();
  // An empty array may have null data and is a valid answer, no override here. A positive count
  // with null data is not.
  if (n < 0 || n > kMaxSwitchEntries || (n > 0 && array->GetData() == nullptr)) return std::nullopt;
  readable = true;
  const auto* base = static_cast<const std::uint8_t*>(array->GetData());
  for (int32 i = 0; i < n; ++i) {
    const std::uint8_t* e = base + static_cast<std::ptrdiff_t>(i) * element_size;
    FName entry_name;
    // The name is copied out by bytes, so the read does not depend on the alignment of the
    // computed address.
    std::memcpy(&entry_name, e + info->GetOffset_Internal() + name->GetOffset_Internal(), sizeof entry_name);
    if (!entry_name.Equals(u"Add Tatto")) continue;
    // An entry that does not override says nothing about this material. Skipping it leaves the
    // answer to a later entry or to the parent walk of the caller.
    if (!override_flag->GetPropertyValueInContainer(e)) continue;
    return value->GetPropertyValueInContainer(e);
  }
  return std::nullopt;
}

}  // namespace

const std::array<TattooPreset, 12>& tattoo_preset_table() { return kPresets; }

// The region numbers are those classify_customization_material_slot returns: 1 head, 2 torso, 3
// legs. Region 0, an unknown region and a preset past the table give an empty path.
std::u16string tattoo_mask_path(std::uint16_t preset, SkinSlotClass region) {
  if (preset >= kPresets.size()) return {};
  const TattooPreset& p = kPresets[preset];
  switch (region) {
    case 1: return p.head_mask;
    case 2: return p.torso_mask;
    case 3: return p.legs_mask;
    default: return {};
  }
}

// The standard sRGB curve, linear near black and a power above it. Byte 10 is 0.0392, below the
// threshold, and gives about 0.0030; byte 128 takes the power branch and gives about 0.216; byte
// 255 gives 1.
float srgb_byte_to_linear(std::uint8_t byte) {
  const double c = byte / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// A source that is not dynamic becomes the parent of the new instance. A dynamic source is not
// used as a parent: the new instance gets the source's own parent and then a copy of the source's
// parameter overrides, so it looks the same without depending on the source. The serial becomes
// part of the name, so the caller should pass a different one for each instance.
UObject* create_customization_material_instance(UObject* component, UObject* source, std::uint64_t serial,
                                                std::uint64_t& created) {
  if (!is_live_object(component) || !is_live_object(source)) return nullptr;
  const bool source_dynamic = is_class(source, u"MaterialInstanceDynamic");
  UObject* parent = source_dynamic ? parent_of(source) : source;
  // One step up must reach a material that is not dynamic; a dynamic instance whose parent is
  // dynamic too is refused.
  if (!is_live_object(parent) || is_class(parent, u"MaterialInstanceDynamic")) return nullptr;
  UObject* library = UObjectGlobals::FindObject<UObject>(nullptr, nullptr,
                                                         u"/Script/Engine.Default__KismetMaterialLibrary", false, nullptr);
  if (!is_live_object(library)) return nullptr;
  const std::u16string name_text = kCustomizationInstancePrefix + to_u16(std::to_string(serial));
  const FName name(name_text, FNAME_Add);
  const std::uint8_t flags = 1;
  UObject* instance = standard_call<UObject*>(
      nullptr, library, u"CreateDynamicMaterialInstance", 256,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"WorldContextObject", component) && put(f, b, u"Parent", parent) &&
               put(f, b, u"OptionalName", name) && put(f, b, u"CreationFlags", flags);
      },
      read_return_value_object);
  // The returned object is accepted only as a new dynamic instance on the requested parent.
  // Without this, a later parameter write could land on the shared source.
  if (!is_live_object(instance) || instance == source || !is_class(instance, u"MaterialInstanceDynamic") ||
      parent_of(instance) != parent) {
    return nullptr;
  }
  // Counted before the overrides are copied, because the instance exists from here on. If the copy
  // fails the caller gets nullptr, yet the count has gone up.
  ++created;
  if (source_dynamic) {
    const bool copied = standard_call(
        false, instance, u"CopyParameterOverrides", 128,
        [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"MaterialInstance", source); }, ran);
    if (!copied) return nullptr;
  }
  return instance;
}

// Through a kept call site: a retirement reads every owned slot twice.
std::pair<UObject*, bool> get_component_material(UObject* component, std::int32_t slot) {
  // The flag in the result tells an empty slot from a failed read: {nullptr, true} means the call
  // ran and gave no material, {nullptr, false} that it did not run.
  if (slot < 0 || slot >= kMaxMaterialSlots) return {nullptr, false};
  bool ok = false;
  // Each thread keeps its own resolved site, so no lock is needed. The order of the names matters:
  // params[0] is the index written below and params[1] the result read back.
  thread_local CallSite<2> site{u"GetMaterial", {{{u"ElementIndex", false}, {u"ReturnValue", false}}}};
  UObject* m = Detail::site_call<UObject*>(
      nullptr, component, {}, site, nullptr, 128,
      [slot](const CallSite<2>::Resolved& r, ParamBlock& b) { return Detail::put_at(r.params[0], b, slot); },
      [&ok](const CallSite<2>::Resolved& r, ParamBlock& b) {
        // Called: a block whose result cannot be read (or faults) still counts, as no material.
        ok = true;
        return Detail::live_object_at(r.params[1], b);
      });
  return {m, ok};
}

bool set_component_material(UObject* component, std::int32_t slot, UObject* material) {
  if (slot < 0 || slot >= kMaxMaterialSlots) return false;
  // Null is let through on purpose, since it clears the slot's override. A non-null material must
  // be live.
  if (material != nullptr && !is_live_object(material)) return false;
  return call_set_material(component, slot, material);
}

std::optional<std::array<float, 4>> get_material_vector_parameter(UObject* instance, const char16_t* parameter) {
  const auto bytes = call_get_material_vector_parameter(instance, u"K2_GetVectorParameterValue", parameter);
  if (!bytes) return std::nullopt;
  return floats_of(*bytes);
}

// Succeeds only when the value can be read back. A value already within the tolerance is not
// written again, which makes repeated calls cheap, and a write whose readback is missing or too
// far off returns false.
bool set_material_vector_parameter(UObject* instance, const char16_t* parameter, const std::array<float, 4>& value) {
  for (const float v : value) {
    if (!std::isfinite(v)) return false;
  }
  const auto current = get_material_vector_parameter(instance, parameter);
  if (current && close_to(*current, value)) return true;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), value.data(), 16);
  if (!call_set_material_vector_parameter(instance, u"SetVectorParameterValue", parameter, bytes)) return false;
  const auto readback = get_material_vector_parameter(instance, parameter);
  return readback && close_to(*readback, value);
}

bool set_material_scalar_parameter(UObject* instance, const char16_t* parameter, float value) {
  if (!std::isfinite(value)) return false;
  // An unreadable or non-finite value is never near, so it leads to a write before the call and to
  // failure after it.
  auto near = [&](std::optional<float> v) {
    return v && std::isfinite(*v) && std::fabs(static_cast<double>(*v) - value) < kReadbackTolerance;
  };
  if (near(call_get_material_scalar_parameter(instance, u"K2_GetScalarParameterValue", parameter))) return true;
  if (!call_set_material_scalar_parameter(instance, u"SetScalarParameterValue", parameter, value)) return false;
  return near(call_get_material_scalar_parameter(instance, u"K2_GetScalarParameterValue", parameter));
}

bool set_material_texture_parameter(UObject* instance, const char16_t* parameter, UObject* texture) {
  if (!is_live_object(texture)) return false;
  // The getter reports a texture as its address in 64 bits, so the comparison is one of identity
  // and needs no tolerance.
  const auto wanted = reinterpret_cast<std::uint64_t>(texture);
  const auto current = call_get_material_texture_parameter(instance, u"K2_GetTextureParameterValue", parameter);
  if (current && *current == wanted) return true;
  if (!call_set_material_texture_parameter(instance, u"SetTextureParameterValue", parameter, texture)) return false;
  const auto readback = call_get_material_texture_parameter(instance, u"K2_GetTextureParameterValue", parameter);
  return readback && *readback == wanted;
}

bool descends_from_skin_master(UObject* material) {
  UObject* m = material;
  for (int i = 0; i < kParentLevels && is_live_object(m); ++i) {
    if (is_skin_master(m)) return true;
    m = parent_of(m);
  }
  return false;
}

SkinSlotClass classify_customization_material_slot(std::u16string_view slot_name, UObject* material) {
  if (!is_live_object(material)) return 0;
  std::u16string text(slot_name);
  // The space keeps a word from forming across the join: a slot ending in "he" and a material
  // starting with "ad" must not read as "head".
  text += u' ';
  text += material_short_name(material->GetFullName());
  text = lower_ascii(std::move(text));
  auto has = [&](std::u16string_view word) { return text.find(word) != std::u16string::npos; };
  // These words are tested first because they overlap the skin words. "Armor" contains "arm" and
  // would otherwise be taken for torso skin, and "Head_Hair" would be taken for head skin.
  for (const char16_t* word : {u"eye", u"hair", u"brow", u"lash", u"teeth", u"tongue", u"beard", u"armor", u"cloth",
                               u"boot", u"pant"}) {
    if (has(word)) return 0;
  }
  SkinSlotClass region = 0;
  // The first match decides, so a text with both "head" and "body" is region 1.
  if (has(u"head") || has(u"face")) {
    region = 1;
  } else if (has(u"torso") || has(u"body") || has(u"arm") || has(u"hand")) {
    region = 2;
  } else if (has(u"leg")) {
    region = 3;
  }
  if (region == 0) return 0;
  // The name alone is not enough: a slot called "Head" on a material outside the skin master's
  // family gives 0.
  return descends_from_skin_master(material) ? region : 0;
}

// The override nearest to the material wins, then its parent's, and so on upward. An empty result
// means unknown: a layout that cannot be read, or a chain that ends or runs past the bound before
// the skin master.
std::optional<bool> read_skin_tattoo_static_switch(UObject* material) {
  UObject* m = material;
  for (int i = 0; i < kParentLevels && is_live_object(m); ++i) {
    // Reaching the master means that nothing below it overrides the switch, which is reported as
    // off. The master's own parameters are not read.
    if (is_skin_master(m)) return false;
    bool readable = false;
    const std::optional<bool> value = switch_of(m, readable);
    // Walking on past an unreadable level could return an ancestor's value that this level
    // overrides.
    if (!readable) return std::nullopt;
    if (value) return value;
    m = parent_of(m);
  }
  return std::nullopt;
}

std::uint16_t set_skin_tattoo_static_switch(UObject* material) {
  // A static switch is part of the shared asset's compiled permutation: writing
  // it would change every character using the material, so it is only read.
  const std::optional<bool> value = read_skin_tattoo_static_switch(material);
  if (!value) return 0;
  // Bit 8 marks a value that was read and bit 0 carries it: 0x101 is on, 0x100 is off, and a plain
  // 0 is unknown.
  return static_cast<std::uint16_t>(0x100U | (*value ? 1U : 0U));
}

// Only the object's side is normalized, and the comparison respects case, so the path must be
// passed in its normalized form.
bool object_path_equals(UObject* object, std::u16string_view path) {
  if (!is_live_object(object) || !is_safe_game_asset_path(path)) return false;
  return normalize_game_object_path(strip_class_prefix(object->GetFullName())) == path;
}

// Ignores ASCII case. With allow_zero_object, a may also name its object "0" in the same package:
// "/Game/A/B.0" then matches "/Game/A/B.B", provided both pass the path check. The allowance goes
// one way, as "0" in b does not match another name in a.
bool asset_paths_match(const std::optional<std::u16string>& a, std::u16string_view b, bool allow_zero_object) {
  if (!a || !is_safe_game_asset_path(*a) || !is_safe_game_asset_path(b)) return false;
  const std::u16string la = lower_ascii(*a);
  const std::u16string lb = lower_ascii(std::u16string(b));
  if (la == lb) return true;
  if (!allow_zero_object) return false;
  const std::size_t da = la.rfind(u'.');
  const std::size_t db = lb.rfind(u'.');
  if (da == std::u16string::npos || db == std::u16string::npos) return false;
  if (la.substr(0, da) != lb.substr(0, db)) return false;
  return la.substr(da + 1) == u"0";
}

}  // namespace Brask
