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
  // Holds the block by reference, so it must be declared after the block. Locals are destroyed in
  // reverse order, which lets the strings be destroyed while the block's memory still exists.
  explicit TextSlots(ParamBlock& block) : block_(block) {}
  // A copy would hold the same slot pointers, and both destructors would destroy the same strings.
  TextSlots(const TextSlots&) = delete;
  TextSlots& operator=(const TextSlots&) = delete;
  ~TextSlots() {
    for (FString* s : made_) s->~FString();
  }
  // Builds the string directly in the parameter's bytes and records it for the destructor. Use it
  // once per name: a second call would build over a live string and list the slot twice. False
  // means that the name is unknown, is no string parameter or does not fit the block.
  bool put(const UFunction* f, const char16_t* name, StringViewType text) {
    FString* slot = at(f, name);
    if (slot == nullptr) return false;
    new (slot) FString(text);
    made_.push_back(slot);
    return true;
  }
  // The result string, taken over so it is destroyed with the rest.
  std::optional<StringType> take_result(const UFunction* f) {
    // To be called once, after the engine call has succeeded. On a failed call the callers return
    // earlier, so the result slot is neither read nor destroyed here.
    FString* slot = at(f, u"ReturnValue");
    if (slot == nullptr) return std::nullopt;
    made_.push_back(slot);
    // Copies the characters out, because the engine string is destroyed together with this object
    // when the caller returns.
    return StringType(**slot);
  }

 private:
  FString* at(const UFunction* f, const char16_t* name) {
    FProperty* p = f->GetPropertyByName(name);
    // The type and size are checked before the address is handed out, since the cast below would
    // treat whatever bytes lie there as an engine string.
    if (p == nullptr || CastField<FStrProperty>(p) == nullptr || !slot_fits(p, block_.size(), sizeof(FString))) {
      return nullptr;
    }
    return reinterpret_cast<FString*>(block_.data() + p->GetOffset_Internal());
  }
  ParamBlock& block_;
  std::vector<FString*> made_;
};


// The features object a visual definition names: its class's default object.
UObject* visual_features_of(UObject* visual_definition) {
  UObject* features_class = read_class_property(visual_definition, u"m_CharacterVisualFeatures");
  // The property could hold another kind of object, and the cast below is valid just for a class.
  // Null stands for any failure, and callers read it as having no features object.
  if (!is_live_object(features_class) || !features_class->IsA(UClass::StaticClass())) return nullptr;
  return EngineGuard::catching<UObject*>(
      nullptr, [&] { return static_cast<UClass*>(features_class)->GetClassDefaultObject(); });
}

// Copies the pointer itself, 8 bytes, into the named parameter; the object is not touched. Room is
// checked against the block's real size, so a changed function signature gives false and not a
// write past the end.
bool put_object(const UFunction* f, ParamBlock& block, const char16_t* name, UObject* value) {
  FProperty* p = f->GetPropertyByName(name);
  if (!slot_fits(p, block.size(), 8)) return false;
  std::memcpy(block.data() + p->GetOffset_Internal(), &value, 8);
  return true;
}

}  // namespace

// Returns no value when the instance is not live, the name is empty, the function or a parameter
// is not found, or the call fails. An engine fault inside the guard also ends as no value, so
// callers need not catch anything.
std::optional<StringType> get_customizable_int_parameter_option(UObject* instance, StringViewType parameter) {
  if (!is_live_object(instance) || parameter.empty()) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    // The last argument bounds the parameter size that is accepted. The block itself is sized from
    // the function, and offsets come from its properties, so nothing here relies on a fixed
    // layout.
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

// True says that the call ran, not that the instance took the option. Reading it back with the
// getter above is the way to confirm the choice.
bool set_customizable_int_parameter_option(UObject* instance, StringViewType parameter, StringViewType option) {
  if (!is_live_object(instance) || parameter.empty() || option.empty()) return false;
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(instance, u"SetIntParameterSelectedOption", 512);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    TextSlots texts(block);
    const std::int32_t range = -1;
    // If the second string can't be placed, the first already exists in the block. The early
    // return still destroys it through texts.
    if (!texts.put(f, u"ParamName", parameter) || !texts.put(f, u"SelectedOptionName", option) ||
        !write_parameter(f, block, u"RangeIndex", &range, 4)) {
      return false;
    }
    return process_event_guarded(instance, f, block.data());
  });
}


// Has three outcomes: updating, not updating and unknown. Callers must not take a missing value
// for a finished update, since it also covers a missing system and a failed call.
std::optional<bool> customizable_instance_is_updating(UObject* instance) {
  if (!is_live_object(instance)) return std::nullopt;
  UObject* system = get_customizable_object_system();
  if (!is_live_object(system)) return std::nullopt;
  return EngineGuard::catching<std::optional<bool>>(std::nullopt, [&]() -> std::optional<bool> {
    // The function belongs to the system object, so the call goes there and the instance travels
    // as a parameter.
    UFunction* f = find_sized_function(system, u"IsUpdating", 128);
    if (f == nullptr) return std::nullopt;
    ParamBlock block(f->GetParmsSize());
    if (!put_object(f, block, u"Instance", instance)) return std::nullopt;
    if (!process_event_guarded(system, f, block.data())) return std::nullopt;
    auto* ret = CastField<FBoolProperty>(f->GetPropertyByName(u"ReturnValue"));
    if (ret == nullptr || !slot_fits(ret, block.size(), 1)) return std::nullopt;
    // A reflected bool may be a single bit in a byte shared with others, so the byte is found by
    // both offsets and then masked. With mask 0x04, a byte of 0x05 gives true and 0x02 gives
    // false.
    const std::uint8_t byte = block.data()[ret->GetOffset_Internal() + ret->GetByteOffset()];
    return (byte & ret->GetFieldMask()) != 0;
  });
}

// The component receives the call and the other four objects become its parameters. All five must
// be live first, because the engine function gets them as plain pointers.
bool call_static_customizable_object_init(UObject* component, UObject* owner, UObject* instance,
                                          UObject* character_definition, UObject* visual_definition) {
  for (UObject* o : {component, owner, instance, character_definition, visual_definition}) {
    if (!is_live_object(o)) return false;
  }
  return EngineGuard::catching(false, [&] {
    UFunction* f = find_sized_function(component, u"StaticCustomizableObjectInit", 256);
    if (f == nullptr) return false;
    ParamBlock block(f->GetParmsSize());
    // The names are lookup keys into the engine function, so amorVisualDefinition has to keep this
    // spelling. A parameter that can't be placed stops the call before the engine sees a
    // half-filled block.
    if (!put_object(f, block, u"Owner", owner) || !put_object(f, block, u"CustomizableObjectInstance", instance) ||
        !put_object(f, block, u"CharacterDefinition", character_definition) ||
        !put_object(f, block, u"amorVisualDefinition", visual_definition)) {
      return false;
    }
    return process_event_guarded(component, f, block.data());
  });
}

// Tests for null but not for liveness, so callers check the object first, as the binding below
// does.
bool write_string_property(UObject* object, const char16_t* name, StringViewType text) {
  if (object == nullptr) return false;
  return EngineGuard::catching(false, [&] {
    auto leaf = resolve_property_leaf(object, name);
    // The write below treats the bytes as an engine string, so the property must be one. Assigning
    // to the existing string, not building over it, lets it release its old buffer.
    if (!leaf || !leaf->property->IsA<FStrProperty>()) return false;
    *reinterpret_cast<FString*>(leaf->value) = FString(text);
    return true;
  });
}

// Works in four steps: check the inputs, write the fields, read them back, then start the preload
// unless the body is prebaked. The chain of writes stops at the first failure and nothing is
// undone, so after false the component may hold a mix of old and new values.
bool bind_character_visuals(UObject* component, UObject* instance, UObject* character_definition,
                            UObject* visual_definition, StringViewType face, bool prebaked) {
  for (UObject* o : {component, instance, character_definition, visual_definition}) {
    if (!is_live_object(o)) return false;
  }
  if (face.empty()) return false;
  // A missing name turns into an empty one. That is refused for a prebaked body, while for others
  // the empty text is written below and replaces a name left by an earlier binding.
  const StringType prebaked_name = read_string_property(visual_definition, u"m_PreBakedName").value_or(u"");
  UObject* features = visual_features_of(visual_definition);
  // A prebaked body needs both the mesh name and the features object. Checking before the first
  // write keeps the component as it was when either is absent.
  if (prebaked && (prebaked_name.empty() || features == nullptr)) return false;
  const bool written = write_object_property(component, u"m_CustomizableObjectInstance", instance) &&
                       write_object_property(component, u"m_charDef", character_definition) &&
                       write_object_property(component, u"m_currentVisualsDefinition", visual_definition) &&
                       write_bool_property(component, u"m_IsPlayer", !prebaked) &&
                       write_string_property(component, u"m_faceName", face) &&
                       write_string_property(component, u"m_PrebakedMeshName", prebaked_name) &&
                       (features == nullptr || write_object_property(component, u"VisualFeaturesDefinition", features));
  if (!written) return false;
  // A write can report success and still not hold the wanted value, so the fields are read again.
  // The face is compared as text and the objects by pointer.
  bool verified = read_string_property(component, u"m_faceName") == StringType(face) &&
                  read_object_property(component, u"m_CustomizableObjectInstance") == instance &&
                  read_object_property(component, u"m_charDef") == character_definition &&
                  read_object_property(component, u"m_currentVisualsDefinition") == visual_definition;
  // These two matter for a prebaked body, where both are known to exist by now. Otherwise features
  // may be null and its field was then not written, so comparing it could fail on an older value.
  if (verified && prebaked) {
    verified = read_string_property(component, u"m_PrebakedMeshName") == prebaked_name &&
               read_object_property(component, u"VisualFeaturesDefinition") == features;
  }
  if (!verified) return false;
  // The preload comes last, after the fields are verified, since it runs on the component itself.
  // A prebaked body skips it and succeeds here; for others a failed call fails the whole binding.
  return prebaked || invoke_no_param_function(component, u"PreloadGTO");
}

// Makes a new component of the source's class under the given outer. No template is passed, so
// property values come from the class defaults and not from the source; the caller still has to
// bind it.
UObject* clone_character_visuals_component(UObject* source, UObject* outer) {
  if (!is_live_object(source) || !is_live_object(outer)) return nullptr;
  return EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UClass* cls = source->GetClassPrivate();
    if (!is_live_object(cls)) return nullptr;
    const StringType name = cls->GetFullName();
    // 25 is the length of the searched name, so a shorter class name can't contain it.
    if (name.size() < 25 || name.find(u"CharacterVisualsComponent") == StringType::npos) return nullptr;
    FStaticConstructObjectParameters params;
    params.Class = cls;
    params.Outer = outer;
    // Transient objects are left out when their outer is saved.
    params.SetFlags = RF_Transient;
    UObject* made = UObjectGlobals::StaticConstructObject(params);
    if (!is_live_object(made) || made == source) return nullptr;
    // Nothing refers to the new object yet, so without the pin a garbage collection could take it.
    // The pin stays after the return, which leaves its release to whoever ends the clone's use.
    pin_object_to_root(made);
    // The result is not checked: the clone is returned even if this property could not be written.
    write_bool_property(made, u"bAutoActivate", false);
    return made;
  });
}

std::optional<StringType> object_asset_path(UObject* object) {
  if (!is_live_object(object)) return std::nullopt;
  return EngineGuard::catching<std::optional<StringType>>(std::nullopt, [&]() -> std::optional<StringType> {
    // A full name is the class name, a space and the path, as in SkeletalMesh /Game/A/B.B, so the
    // prefix goes first. A result that is not an accepted game path gives no value.
    StringType path = normalize_game_object_path(strip_class_prefix(object->GetFullName()));
    if (!is_safe_game_asset_path(path)) return std::nullopt;
    return path;
  });
}

// Clears actual at once and fills it on success alone, so after false it never holds a path from
// an earlier call.
bool match_customizable_object(UObject* object, StringViewType requested, StringType& actual) {
  actual.clear();
  if (!is_live_object(object) || !is_safe_game_asset_path(requested)) return false;
  const bool customizable = EngineGuard::catching(false, [&] {
    // The class name is part of the full name, so the first search often settles it. The class's
    // own full name is tried next and also covers a match in the class's path.
    if (to_lower_wide(object->GetFullName()).find(u"customizableobject") != StringType::npos) return true;
    UClass* cls = object->GetClassPrivate();
    return is_live_object(cls) && to_lower_wide(cls->GetFullName()).find(u"customizableobject") != StringType::npos;
  });
  if (!customizable) return false;
  const std::optional<StringType> path = object_asset_path(object);
  if (!path) return false;
  const StringType want = to_lower_wide(StringType(requested));
  const StringType have = to_lower_wide(*path);
  // Splits at the last dot into package and object name, after both sides were lowered. For a
  // request of /Game/A/CO_X.CO_X, a loaded /Game/A/CO_X.0 has the same package, and its object
  // name 0 is accepted in place of CO_X.
  const std::size_t dw = want.rfind(u'.');
  const std::size_t dh = have.rfind(u'.');
  if (dw == StringType::npos || dh == StringType::npos) return false;
  if (want.substr(0, dw) != have.substr(0, dh)) return false;
  const StringViewType have_name = StringViewType(have).substr(dh + 1);
  if (have_name != StringViewType(want).substr(dw + 1) && have_name != u"0") return false;
  // Returns the path as the object reports it, not the lowered copy used for comparing.
  actual = *path;
  return true;
}

// Decides whether a generated mesh belongs to the expected customizable object, first through the
// instance and then through the mesh's name. The status names the step that failed, or readiness
// on success. The path and mesh name may already be filled when a later step fails, so the return
// value decides.
bool check_generated_mesh_provenance(UObject* instance, UObject* mesh, UObject* expected_object,
                                     StringViewType expected_path, StringType& actual_path, StringType& mesh_name,
                                     StringType& status) {
  actual_path.clear();
  mesh_name.clear();
  status = u"identity-generated-mesh-invalid";
  if (!is_live_object(instance) || !is_live_object(mesh) || !is_live_object(expected_object) ||
      !is_safe_game_asset_path(expected_path)) {
    return false;
  }
  UObject* family = invoke_object_return(instance, u"GetCustomizableObject");
  // The pointer and the path must both agree. The pointer shows it is the same loaded object, the
  // path that this object is the asset asked for.
  if (family != expected_object || !match_customizable_object(family, expected_path, actual_path)) {
    status = u"identity-generated-mutable-family-mismatch";
    return false;
  }
  const std::optional<StringType> name = EngineGuard::catching<std::optional<StringType>>(
      std::nullopt, [&] { return std::optional<StringType>(strip_class_prefix(mesh->GetFullName())); });
  if (!name) {
    status = u"identity-generated-mesh-name-read-failed";
    return false;
  }
  if (name->empty()) {
    status = u"identity-generated-mesh-name-empty";
    return false;
  }
  mesh_name = *name;
  const StringType lower = to_lower_wide(*name);
  // Stands before the family check on purpose: a mesh of this family is rejected even when the
  // expected path names that same family.
  if (lower.find(u"mutableskmesh-mo_player") != StringType::npos) {
    status = u"identity-generated-mesh-player-fallback-rejected";
    return false;
  }
  constexpr StringViewType kMarker = u"mutableskmesh-";
  const std::size_t dot = expected_path.rfind(u'.');
  // 14 is the length of the marker. A name without the marker passes with no family comparison, as
  // it says nothing about its family; the checks on the instance have already been made.
  if (lower.size() >= 14 && lower.find(kMarker) != StringType::npos && dot != StringViewType::npos) {
    // For an expected path ending in MO_Guard.MO_Guard this gives mutableskmesh-mo_guard. It is
    // searched as a part of the name, so a mesh with a suffix after it also matches.
    const StringType family_marker = StringType(kMarker) + to_lower_wide(StringType(expected_path.substr(dot + 1)));
    if (lower.find(family_marker) == StringType::npos) {
      status = u"identity-generated-mesh-family-mismatch";
      return false;
    }
  }
  status = u"identity-generated-mesh-provenance-ready";
  return true;
}

bool write_soft_object_path_property(UObject* object, const char16_t* name, StringViewType path) {
  if (!is_live_object(object) || name == nullptr || *name == u'\0' || !is_safe_game_asset_path(path)) return false;
  const bool written = EngineGuard::catching(false, [&] {
    auto* soft = static_cast<FSoftObjectPtr*>(soft_object_property_value(object, name));
    if (soft == nullptr) return false;
    soft->ObjectID.SetPath(path);
    // A soft pointer caches the object it last resolved to. Without this reset it could keep
    // giving the old object after the path has changed.
    soft->WeakPtr.Reset();
    return true;
  });
  // Reads the path back and compares it exactly, case included, so a path the engine stored in
  // another form counts as a failure.
  return written && read_soft_object_path_property(object, name) == StringType(path);
}

bool write_soft_object_property(UObject* object, const char16_t* name, UObject* value, StringViewType expected_path) {
  if (!is_live_object(object) || !is_live_object(value) || name == nullptr || *name == u'\0' ||
      !is_safe_game_asset_path(expected_path)) {
    return false;
  }
  const bool written = EngineGuard::catching(false, [&] {
    auto* soft = static_cast<FSoftObjectPtr*>(soft_object_property_value(object, name));
    if (soft == nullptr) return false;
    soft->WeakPtr = value;
    // The path comes from the object's own name, not from expected_path. The comparison at the end
    // then proves that value really is the expected asset; writing the expected text would make
    // that check pass for a wrong object.
    soft->ObjectID.SetPath(strip_class_prefix(value->GetFullName()));
    return true;
  });
  return written && read_soft_object_path_property(object, name) == StringType(expected_path);
}

// All three objects must be live and all three paths accepted, so a partly loaded set is refused
// before anything is written with it.
bool identity_asset_binding_valid(const IdentityAssetSet& b) {
  return is_live_object(b.customizable_object) && is_live_object(b.gto_object) && is_live_object(b.baked_mesh) &&
         is_safe_game_asset_path(b.customizable_object_path) && is_safe_game_asset_path(b.gto_path) &&
         is_safe_game_asset_path(b.baked_mesh_path);
}

bool bind_identity_assets(UObject* component, const IdentityAssetSet& b) {
  if (!is_live_object(component) || !identity_asset_binding_valid(b)) return false;
  // The customizable object goes into two fields, the soft reference and the loaded pointer, and
  // they have to agree. A failure part way leaves the earlier fields written.
  const bool written =
      write_soft_object_property(component, u"m_CustomizableObject", b.customizable_object,
                                 b.customizable_object_path) &&
      write_object_property(component, u"m_LoadedCustomizableObject", b.customizable_object) &&
      write_soft_object_property(component, u"m_gtoPtr", b.gto_object, b.gto_path) &&
      write_soft_object_property(component, u"m_BakedSkeletalMesh", b.baked_mesh, b.baked_mesh_path);
  // The soft writers already checked themselves one by one. Reading all four again after the last
  // write also catches a field that changed in the meantime.
  return written && read_object_property(component, u"m_LoadedCustomizableObject") == b.customizable_object &&
         read_soft_object_path_property(component, u"m_CustomizableObject") == b.customizable_object_path &&
         read_soft_object_path_property(component, u"m_gtoPtr") == b.gto_path &&
         read_soft_object_path_property(component, u"m_BakedSkeletalMesh") == b.baked_mesh_path;
}

// Writes nothing and compares the component with what the two binding functions would have stored,
// so it can be used to ask whether a binding still holds. One differing field or failed read gives
// false.
bool character_visual_binding_matches(UObject* component, UObject* instance, UObject* character_definition,
                                      UObject* visual_definition, StringViewType face, const IdentityAssetSet& b) {
  for (UObject* o : {component, instance, character_definition, visual_definition}) {
    if (!is_live_object(o)) return false;
  }
  if (face.empty() || !identity_asset_binding_valid(b)) return false;
  const StringType prebaked_name = read_string_property(visual_definition, u"m_PreBakedName").value_or(u"");
  UObject* features = visual_features_of(visual_definition);
  // Stricter than the binding itself, which accepts a body that is not prebaked without these.
  // Here such a binding does not match, even if its other fields agree.
  if (prebaked_name.empty() || features == nullptr) return false;
  return read_object_property(component, u"m_CustomizableObjectInstance") == instance &&
         read_object_property(component, u"m_charDef") == character_definition &&
         read_object_property(component, u"m_currentVisualsDefinition") == visual_definition &&
         read_string_property(component, u"m_faceName") == StringType(face) &&
         read_string_property(component, u"m_PrebakedMeshName") == prebaked_name &&
         read_object_property(component, u"VisualFeaturesDefinition") == features &&
         read_object_property(component, u"m_LoadedCustomizableObject") == b.customizable_object &&
         read_soft_object_path_property(component, u"m_CustomizableObject") == b.customizable_object_path &&
         read_soft_object_path_property(component, u"m_gtoPtr") == b.gto_path &&
         read_soft_object_path_property(component, u"m_BakedSkeletalMesh") == b.baked_mesh_path;
}

}  // namespace Brask
