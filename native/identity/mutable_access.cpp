// The customizable object calls and the visuals component's binding.
#include <cstring>
#include <vector>

#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/identity_visuals.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout
using RC::StringType;
using RC::StringViewType;

namespace {

// Text parameters live in the block as engine strings; every one made here is
// destroyed again, whatever the call did.
class TextSlots {
 public:
  explicit TextSlots(ParamBlock& block) : block_(block) {}
  TextSlots(const TextSlots&) = delete;
  TextSlots& operator=(const TextSlots&) = delete;
  ~TextSlots() {
    for (FString* s : made_) s->~FString();
  }
  bool put(const UFunction* f, const char16_t* name, StringViewType text) {
    FString* slot = at(f, name);
    if (slot == nullptr) return false;
    new (slot) FString(text);
    made_.push_back(slot);
    return true;
  }
  // The result string, taken over so it is destroyed with the rest.
  std::optional<StringType> take_result(const UFunction* f) {
    FString* slot = at(f, u"ReturnValue");
    if (slot == nullptr) return std::nullopt;
    made_.push_back(slot);
    return StringType(**slot);
  }

 private:
  FString* at(const UFunction* f, const char16_t* name) {
    FProperty* p = f->GetPropertyByName(name);
    if (p == nullptr || CastField<FStrProperty>(p) == nullptr || !slot_fits(p, block_.size(), sizeof(FString))) {
      return nullptr;
    }
    return reinterpret_cast<FString*>(block_.data() + p->GetOffset_Internal());
  }
  ParamBlock& block_;
  std::vector<FString*> made_;
};


bool put_object(const UFunction* f, ParamBlock& block, const char16_t* name, UObject* value) {
  FProperty* p = f->GetPropertyByName(name);
  if (!slot_fits(p, block.size(), 8)) return false;
  std::memcpy(block.data() + p->GetOffset_Internal(), &value, 8);
  return true;
}

}  // namespace

std::optional<StringType> get_customizable_int_parameter_option(UObject* instance, StringViewType parameter) {
  if (!is_live_object(instance) || parameter.empty()) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    UFunction* f = find_sized_function(instance, u"GetIntParameterSelectedOption", 512);
    if (f == nullptr) return std::nullopt;
    ParamBlock block(f->GetParmsSize());
    TextSlots texts(block);
    const std::int32_t range = -1;
    if (!texts.put(f, u"ParamName", parameter) || !write_parameter(f, block, u"RangeIndex", &range, 4)) {
      return std::nullopt;
    }
    if (!process_event_guarded(instance, f, block.data())) return std::nullopt;
    return texts.take_result(f);
  });
}

bool set_customizable_int_parameter_option(UObject* instance, StringViewType parameter, StringViewType option) {
  if (!is_live_object(instance) || parameter.empty() || option.empty()) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(instance, u"SetIntParameterSelectedOption", 512);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    TextSlots texts(block);
    const std::int32_t range = -1;
    if (!texts.put(f, u"ParamName", parameter) || !texts.put(f, u"SelectedOptionName", option) ||
        !write_parameter(f, block, u"RangeIndex", &range, 4)) {
      return false;
    }
    return process_event_guarded(instance, f, block.data());
  });
}


std::optional<bool> customizable_instance_is_updating(UObject* instance) {
  if (!is_live_object(instance)) return std::nullopt;
  UObject* system = get_customizable_object_system();
  if (!is_live_object(system)) return std::nullopt;
  return EngineGuard::catching<std::optional<bool>>(std::nullopt, [&]() -> std::optional<bool> {
    UFunction* f = find_sized_function(system, u"IsUpdating", 128);
    if (f == nullptr) return std::nullopt;
    ParamBlock block(f->GetParmsSize());
    if (!put_object(f, block, u"Instance", instance)) return std::nullopt;
    if (!process_event_guarded(system, f, block.data())) return std::nullopt;
    auto* ret = CastField<FBoolProperty>(f->GetPropertyByName(u"ReturnValue"));
    if (ret == nullptr || !slot_fits(ret, block.size(), 1)) return std::nullopt;
    const std::uint8_t byte = block.data()[ret->GetOffset_Internal() + ret->GetByteOffset()];
    return (byte & ret->GetFieldMask()) != 0;
  });
}

bool call_static_customizable_object_init(UObject* component, UObject* owner, UObject* instance,
                                          UObject* character_definition, UObject* visual_definition) {
  for (UObject* o : {component, owner, instance, character_definition, visual_definition}) {
    if (!is_live_object(o)) return false;
  }
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(component, u"StaticCustomizableObjectInit", 256);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    if (!put_object(f, block, u"Owner", owner) || !put_object(f, block, u"CustomizableObjectInstance", instance) ||
        !put_object(f, block, u"CharacterDefinition", character_definition) ||
        !put_object(f, block, u"amorVisualDefinition", visual_definition)) {
      return false;
    }
    return process_event_guarded(component, f, block.data());
  });
}

bool write_string_property(UObject* object, const char16_t* name, StringViewType text) {
  if (object == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    if (!leaf || !leaf->property->IsA<FStrProperty>()) return false;
    *reinterpret_cast<FString*>(leaf->value) = FString(text);
    return true;
  });
}

bool bind_character_visuals(UObject* component, UObject* instance, UObject* character_definition,
                            UObject* visual_definition, StringViewType face, bool prebaked) {
  for (UObject* o : {component, instance, character_definition, visual_definition}) {
    if (!is_live_object(o)) return false;
  }
  if (face.empty()) return false;
  const StringType prebaked_name = read_string_property(visual_definition, u"m_PreBakedName").value_or(u"");
  UObject* features_class = read_class_property(visual_definition, u"m_CharacterVisualFeatures");
  UObject* features = nullptr;
  if (is_live_object(features_class) && features_class->IsA(UClass::StaticClass())) {
    features = static_cast<UClass*>(features_class)->GetClassDefaultObject();
  }
  if (prebaked && (prebaked_name.empty() || features == nullptr)) return false;
  const bool written = write_object_property(component, u"m_CustomizableObjectInstance", instance) &&
                       write_object_property(component, u"m_charDef", character_definition) &&
                       write_object_property(component, u"m_currentVisualsDefinition", visual_definition) &&
                       write_bool_property(component, u"m_IsPlayer", !prebaked) &&
                       write_string_property(component, u"m_faceName", face) &&
                       write_string_property(component, u"m_PrebakedMeshName", prebaked_name) &&
                       (features == nullptr || write_object_property(component, u"VisualFeaturesDefinition", features));
  if (!written) return false;
  bool verified = read_string_property(component, u"m_faceName") == StringType(face) &&
                  read_object_property(component, u"m_CustomizableObjectInstance") == instance &&
                  read_object_property(component, u"m_charDef") == character_definition &&
                  read_object_property(component, u"m_currentVisualsDefinition") == visual_definition;
  if (verified && prebaked) {
    verified = read_string_property(component, u"m_PrebakedMeshName") == prebaked_name &&
               read_object_property(component, u"VisualFeaturesDefinition") == features;
  }
  if (!verified) return false;
  return prebaked || invoke_no_param_function(component, u"PreloadGTO");
}

UObject* clone_character_visuals_component(UObject* source, UObject* outer) {
  if (!is_live_object(source) || !is_live_object(outer)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UClass* cls = source->GetClassPrivate();
    if (!is_live_object(cls)) return nullptr;
    const StringType name = cls->GetFullName();
    if (name.size() < 25 || name.find(u"CharacterVisualsComponent") == StringType::npos) return nullptr;
    FStaticConstructObjectParameters params;
    params.Class = cls;
    params.Outer = outer;
    params.SetFlags = RF_Transient;
    UObject* made = UObjectGlobals::StaticConstructObject(params);
    if (!is_live_object(made) || made == source) return nullptr;
    pin_object_to_root(made);
    write_bool_property(made, u"bAutoActivate", false);
    return made;
  });
}

std::optional<StringType> object_asset_path(UObject* object) {
  if (!is_live_object(object)) return std::nullopt;
  StringType path = normalize_game_object_path(strip_class_prefix(object->GetFullName()));
  if (!is_safe_game_asset_path(path)) return std::nullopt;
  return path;
}

}  // namespace Brask
