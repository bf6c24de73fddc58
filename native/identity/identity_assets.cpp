// The prebaked assets of an identity (GTO and baked mesh) resolved from a
// visual definition, and the visual definition of an identity wearing an armor.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "native/engine/debug_log.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/customization.h"
#include "native/identity/identity_visuals.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout
using RC::StringType;
using RC::StringViewType;

namespace {

// Counted in UTF-16 units: a face name of 128 passes and one of 129 is refused.
constexpr std::size_t kMaxFaceUnits = 128;
constexpr std::size_t kGetterBlockLimit = 512;

// Every parameter of the block constructed in place and destroyed on every exit.
class ConstructedParams {
 public:
  // The block must hold the function's whole parameter area and outlive this object, since the
  // destructor writes into it again.
  ConstructedParams(const UFunction* f, std::uint8_t* block) : f_(f), block_(block) {
    f_->ForEachProperty([&](FProperty* p) { p->InitializeValue(block_ + p->GetOffset_Internal()); });
  }
  // A copy would run DestroyValue twice on the same strings and pointers.
  ConstructedParams(const ConstructedParams&) = delete;
  ConstructedParams& operator=(const ConstructedParams&) = delete;
  ~ConstructedParams() {
    f_->ForEachProperty([&](FProperty* p) { p->DestroyValue(block_ + p->GetOffset_Internal()); });
  }

 private:
  const UFunction* f_;
  std::uint8_t* block_;
};

// Size of the whole property, static array included: 3 elements of 16 bytes give 48. Both factors
// are widened first, so the product cannot overflow 32 bits.
std::int64_t bytes_of(const FProperty* p) {
  return static_cast<std::int64_t>(p->GetArrayDim()) * static_cast<std::int64_t>(p->GetElementSize());
}

bool equal_ignoring_case(StringViewType a, StringViewType b) {
  return to_lower_wide(StringType(a)) == to_lower_wide(StringType(b));
}

// The path checked in order: the getter's when safe, else the fallback join.
bool pick_path(const SoftPointerLookup& got, StringType fallback, const char16_t* prefix, StringType& out,
               StringType& status) {
  // The getter's path counts only with the status "resolved"; any other word selects the fallback,
  // even if a rejected path came along with it.
  out = got.status == u"resolved" && is_safe_game_asset_path(got.path) ? got.path : std::move(fallback);
  if (is_safe_game_asset_path(out)) return true;
  // The getter's word is appended to the prefix, so "call-failed" with an unusable fallback reads
  // "identity-gto-path-call-failed". The refused path stays in `out`.
  status = StringType(prefix) + got.status;
  return false;
}

// Loads (and pins with `pin`) and reads back one asset; false with the status on failure.
bool load_verified(const StringType& path, UObject*& object, std::optional<StringType>& read_back,
                   const char16_t* load_failed, const char16_t* readback_failed, StringType& status, bool pin = true) {
  // Succeeds only when the loaded object reports the path that was asked for, so callers may
  // dereference `read_back` after true. On a mismatch `read_back` keeps what was read while
  // `object` is null.
  object = load_object_by_soft_path(path.c_str());
  if (!is_live_object(object)) {
    object = nullptr;
    status = load_failed;
    return false;
  }
  if (pin) pin_object_to_root(object);
  read_back = object_asset_path(object);
  // Letter case is ignored because engine object names do not depend on it; the object may spell
  // its path differently from the request.
  if (!read_back || !equal_ignoring_case(*read_back, path)) {
    object = nullptr;
    status = readback_failed;
    return false;
  }
  return true;
}

// Pinned and kept when it is the requested customizable object.
bool accept_customizable_object_candidate(UObject* candidate, StringViewType requested, StringType& actual,
                                          UObject*& out) {
  // A candidate that does not match leaves `out` untouched, so several candidates can be tried in
  // turn with the same output.
  if (!match_customizable_object(candidate, requested, actual)) return false;
  out = pin_object_to_root(candidate);
  return is_live_object(out);
}

// What the generator has loaded, else what its soft pointer holds now.
bool resolve_generator_customizable_object(UObject* generator, StringViewType requested, StringType& actual,
                                           UObject*& out) {
  // The generator may be null here: the lookup then just finds nothing, and the caller decides
  // whether that is an error.
  if (!is_live_object(generator)) return false;
  return accept_customizable_object_candidate(read_object_property(generator, u"m_LoadedCustomizableObject"),
                                              requested, actual, out) ||
         accept_customizable_object_candidate(read_object_property_checked(generator, u"m_CustomizableObject"),
                                              requested, actual, out);
}

StringType hex_address(const void* p) {
  // "0x", 16 hex digits and the terminator need 19 characters. The text is pure ASCII, so widening
  // it unit by unit is exact.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return StringType(buffer, buffer + std::strlen(buffer));
}

}  // namespace

// Calls a reflected getter by name and reads the path out of the soft pointer it returns, without
// needing the asset to be loaded. The parameter layout is checked against the function's own
// properties before anything is written or called. Each failure has its own status word, and
// `path` is filled only once the call has succeeded.
SoftPointerLookup call_soft_pointer_getter(UObject* definition, StringViewType function,
                                           std::optional<StringViewType> face) {
  SoftPointerLookup out;
  out.status = u"not-resolved";
  const auto fail = [&](const char16_t* word) {
    out.status = word;
    return out;
  };
  if (!is_live_object(definition)) return fail(u"definition-invalid");
  if (function.empty()) return fail(u"function-name-invalid");
  const StringType name(function);
  // An engine exception inside the lambda yields the same "call-failed" as a call that the guard
  // reports as failed.
  return EngineGuard::catching<SoftPointerLookup>(SoftPointerLookup{{}, u"call-failed"}, [&]() -> SoftPointerLookup {
    UFunction* f = find_sized_function(definition, name.c_str(), 1U << 30);
    if (f == nullptr) return fail(u"function-missing");
    const std::size_t size = f->GetParmsSize();
    // A getter without parameter space cannot return anything, so size 0 is refused; 512 bytes is
    // the largest block accepted.
    if (size < 1 || size > kGetterBlockLimit) return fail(u"params-invalid");
    // Rounded up to a multiple of 8, so 20 becomes 24. The bounds checks below still use the
    // unrounded size.
    std::vector<std::uint8_t> block((size + 7) & ~std::size_t{7}, 0);
    // Declared after the block, so it is destroyed first: the values are released while their
    // memory still exists, also on the early returns below.
    const ConstructedParams constructed(f, block.data());
    FProperty* ret = f->GetPropertyByName(u"ReturnValue");
    if (ret == nullptr) return fail(u"return-property-missing");
    const std::int64_t soft_size = soft_object_pointer_size();
    if (ret->GetOffset_Internal() < 0 || bytes_of(ret) < soft_size) return fail(u"return-layout-invalid");
    // The soft pointer must end inside the block: with a soft pointer of 40 bytes at offset 16, a
    // size of 56 passes and 55 does not.
    if (ret->GetOffset_Internal() + soft_size > static_cast<std::int64_t>(size)) return fail(u"return-buffer-invalid");
    // Without a face the function is called with no argument set. A face that is given but empty
    // is an error, not the same as none.
    if (face) {
      if (face->empty() || face->size() > kMaxFaceUnits) return fail(u"face-name-invalid");
      FProperty* p = f->GetPropertyByName(u"facename");
      if (p == nullptr) return fail(u"face-property-missing");
      // 16 bytes is an FString in a 64-bit process: the data pointer and two 32-bit counts.
      if (p->GetOffset_Internal() < 0 || bytes_of(p) < 16) return fail(u"face-layout-invalid");
      // The string is assigned over one already constructed in the block, and its buffer is freed
      // with the other parameters.
      if (p->GetOffset_Internal() + 16 > static_cast<std::int64_t>(size)) return fail(u"face-buffer-invalid");
      *reinterpret_cast<FString*>(block.data() + p->GetOffset_Internal()) = FString(*face);
    }
    if (!process_event_guarded(definition, f, block.data())) return fail(u"call-failed");
    // A soft pointer starts with its cached weak pointer and the path follows, hence the skip. The
    // text is copied out before the block is destroyed.
    const auto* path =
        reinterpret_cast<const FSoftObjectPath*>(block.data() + ret->GetOffset_Internal() + sizeof(FWeakObjectPtr));
    const StringType text = path->ToString();
    out.path = text.empty() ? StringType() : normalize_game_object_path(text);
    // A rejected path is still returned for the caller to see; only "resolved" marks it as usable.
    out.status = is_safe_game_asset_path(out.path) ? u"resolved" : u"path-rejected";
    return out;
  });
}

// Finds the GTO asset and the baked mesh of one face, loads both and pins them. Success is told by
// the status "identity-prebaked-assets-ready" alone: after a failure the set may be half filled,
// for example with a live GTO object and no mesh. The customizable object fields are not touched.
IdentityAssetSet resolve_identity_prebaked_assets(UObject* visual_definition, StringViewType face_name) {
  IdentityAssetSet set;
  if (!is_live_object(visual_definition)) {
    set.status = u"visual-definition-invalid";
    return set;
  }
  const StringType prebaked = read_string_property(visual_definition, u"m_PreBakedName").value_or(u"");
  const StringType gto_folder = read_string_property(visual_definition, u"m_GTOAssetPath").value_or(u"");
  const StringType mesh_folder = read_string_property(visual_definition, u"m_PreBakedSKsPath").value_or(u"");
  // The caller's face wins over the definition's own name, which may then be empty.
  const StringType face = face_name.empty() ? prebaked : StringType(face_name);
  if (face.empty() || face.size() > kMaxFaceUnits || gto_folder.empty() || mesh_folder.empty()) {
    set.status = u"identity-prebaked-metadata-incomplete";
    return set;
  }
  const SoftPointerLookup gto = call_soft_pointer_getter(visual_definition, u"GetGTOAssetSoftPtr", face);
  const SoftPointerLookup mesh = call_soft_pointer_getter(visual_definition, u"GetPrebakedSKsAssetSoftPtr", face);
  // For a face "Abc" the fallbacks are "GTO_Abc" in the GTO folder and "Abc/SK_Abc" in the mesh
  // folder. The first path that fails sets the status and ends the chain.
  if (!pick_path(gto, join_game_asset_path(gto_folder, u"GTO_" + face), u"identity-gto-path-", set.gto_path,
                 set.status) ||
      !pick_path(mesh, join_game_asset_path(mesh_folder, face + u"/SK_" + face), u"identity-prebaked-path-",
                 set.baked_mesh_path, set.status)) {
    return set;
  }
  if (!load_verified(set.gto_path, set.gto_object, set.gto_path_read_back, u"identity-gto-load-failed",
                     u"identity-gto-readback-failed", set.status) ||
      !load_verified(set.baked_mesh_path, set.baked_mesh, set.baked_mesh_path_read_back,
                     u"identity-prebaked-load-failed", u"identity-prebaked-readback-failed", set.status)) {
    return set;
  }
  // From here on the set carries the engine's own spelling, which later comparisons against object
  // paths can rely on.
  set.gto_path = *set.gto_path_read_back;
  set.baked_mesh_path = *set.baked_mesh_path_read_back;
  set.status = u"identity-prebaked-assets-ready";
  return set;
}

// Resolves the customizable object as well as the GTO and baked mesh, and is meant to be called
// again while the status is "identity-mutable-preload-pending". It may change the definition's
// m_MutableAsset and, if the object cannot be loaded directly, the generator's soft pointers.
// Those changes stay when a later step fails.
IdentityAssetSet resolve_identity_mutable_assets(UObject* visual_definition, StringViewType face_name,
                                                 UObject* generator) {
  IdentityAssetSet set;
  const auto fail = [&](const char16_t* word) {
    set.status = word;
    return set;
  };
  if (!is_live_object(visual_definition)) return fail(u"visual-definition-invalid");
  // Reads the definition anew at each call, which the read-back of m_MutableAsset below depends
  // on. A missing property counts as empty.
  const auto text = [&](const char16_t* name) { return read_string_property(visual_definition, name).value_or(u""); };
  const StringType prebaked = text(u"m_PreBakedName");
  StringType mutable_asset = text(u"m_MutableAsset");
  const StringType mutable_folder = text(u"m_MutableAssetPath");
  const StringType gto_folder = text(u"m_GTOAssetPath");
  const StringType mesh_folder = text(u"m_PreBakedSKsPath");
  // Here all five texts are required, the prebaked name too, even when the caller passes a face.
  if (prebaked.empty() || mutable_asset.empty() || mutable_folder.empty() || gto_folder.empty() ||
      mesh_folder.empty()) {
    return fail(u"identity-asset-metadata-incomplete");
  }
  const StringType face = face_name.empty() ? prebaked : StringType(face_name);
  if (face.empty() || face.size() > kMaxFaceUnits) return fail(u"identity-face-name-invalid");
  // The getter for the mutable asset takes no face and the fallback path is built from this text,
  // so the definition must name the face's family before either is used.
  const StringType family = mutable_family_for_face(face);
  if (!equal_ignoring_case(family, mutable_asset)) {
    if (!write_string_property(visual_definition, u"m_MutableAsset", family)) {
      return fail(u"identity-mutable-family-write-failed");
    }
    mutable_asset = text(u"m_MutableAsset");
    // The write counts only once the property reads back as the family.
    if (!equal_ignoring_case(family, mutable_asset)) return fail(u"identity-mutable-family-readback-failed");
  }
  const SoftPointerLookup object = call_soft_pointer_getter(visual_definition, u"GetMutableAssetSoftPtr", std::nullopt);
  const SoftPointerLookup gto = call_soft_pointer_getter(visual_definition, u"GetGTOAssetSoftPtr", face);
  const SoftPointerLookup mesh = call_soft_pointer_getter(visual_definition, u"GetPrebakedSKsAssetSoftPtr", face);
  StringType requested;
  if (!pick_path(object, join_game_asset_path(mutable_folder, mutable_asset), u"identity-mutable-path-", requested,
                 set.status) ||
      !pick_path(gto, join_game_asset_path(gto_folder, u"GTO_" + face), u"identity-gto-path-", set.gto_path,
                 set.status) ||
      !pick_path(mesh, join_game_asset_path(mesh_folder, face + u"/SK_" + face), u"identity-prebaked-path-",
                 set.baked_mesh_path, set.status)) {
    return set;
  }
  set.customizable_object_path = requested;
  // Loaded without pinning, unlike in the prebaked resolver; only an accepted customizable object
  // is pinned in this function.
  if (!load_verified(set.gto_path, set.gto_object, set.gto_path_read_back, u"identity-gto-load-failed",
                     u"identity-gto-readback-failed", set.status, false) ||
      !load_verified(set.baked_mesh_path, set.baked_mesh, set.baked_mesh_path_read_back,
                     u"identity-prebaked-load-failed", u"identity-prebaked-readback-failed", set.status, false)) {
    return set;
  }
  set.gto_path = *set.gto_path_read_back;
  set.baked_mesh_path = *set.baked_mesh_path_read_back;

  StringType actual;
  // The second attempt swaps the object name after the last dot for "0": "/Game/A/B.B" is also
  // tried as "/Game/A/B.0". What it loads must still match the path first requested.
  const std::size_t dot = requested.rfind(u'.');
  // Stops at the first match: the direct load, the ".0" name, then the generator's loaded object
  // and its soft pointer.
  bool found =
      accept_customizable_object_candidate(load_object_by_soft_path(requested.c_str()), requested, actual,
                                           set.customizable_object) ||
      (dot != StringType::npos &&
       accept_customizable_object_candidate(load_object_by_soft_path((requested.substr(0, dot) + u".0").c_str()),
                                            requested, actual, set.customizable_object)) ||
      resolve_generator_customizable_object(generator, requested, actual, set.customizable_object);
  if (!found) {
    // A live generator is required only now; when a direct load matched, a null one does no harm.
    if (!is_live_object(generator)) return fail(u"identity-prepared-generator-invalid");
    // Must be taken before the writes below, as it tells whether the generator already holds these
    // three paths from an earlier call. An unreadable path counts as empty and so as not primed.
    const bool primed =
        asset_paths_match(read_soft_object_path_property(generator, u"m_CustomizableObject"), requested, true) &&
        equal_ignoring_case(read_soft_object_path_property(generator, u"m_gtoPtr").value_or(u""), set.gto_path) &&
        equal_ignoring_case(read_soft_object_path_property(generator, u"m_BakedSkeletalMesh").value_or(u""),
                            set.baked_mesh_path);
    // Any object still loaded here has just failed the match, so it belongs to another request and
    // would hide the new one.
    if (is_live_object(read_object_property(generator, u"m_LoadedCustomizableObject")) &&
        !clear_object_property_by_name(generator, u"m_LoadedCustomizableObject")) {
      return fail(u"identity-stale-generator-clear-failed");
    }
    // Keeps repeated calls from restarting the preload: the first call writes the paths and starts
    // it, the next finds them in place and only reports that it is pending.
    if (primed) return fail(u"identity-mutable-preload-pending");
    // The preload functions run on the generator without arguments, so its soft pointers must be
    // set first. The customizable object is given by path alone, there being no loaded object yet.
    if (!write_soft_object_path_property(generator, u"m_CustomizableObject", requested) ||
        !write_soft_object_property(generator, u"m_gtoPtr", set.gto_object, set.gto_path) ||
        !write_soft_object_property(generator, u"m_BakedSkeletalMesh", set.baked_mesh, set.baked_mesh_path)) {
      return fail(u"identity-generator-soft-path-prime-failed");
    }
    if (!invoke_no_param_function(generator, u"PreloadGTO")) return fail(u"identity-preload-gto-failed");
    if (!invoke_no_param_function(generator, u"PreloadCustomizableObject")) {
      return fail(u"identity-preload-customizable-failed");
    }
    // The preload may have finished within the call; otherwise a later call picks the object up.
    found = resolve_generator_customizable_object(generator, requested, actual, set.customizable_object);
    if (!found) return fail(u"identity-mutable-preload-pending");
  }
  set.customizable_object_path = actual;
  write_native_debug_log(u"identity mutable generator resolved face=" + face + u" requested=" + requested +
                         u" actual=" + actual + u" prepared=" + hex_address(generator));
  set.status = u"identity-assets-ready";
  return set;
}

// Copies one property by name between objects whose classes may differ. False covers a dead
// object, a missing property, a different layout and an engine exception alike.
bool copy_named_property_value(UObject* source, UObject* target, const char16_t* name) {
  if (!is_live_object(source) || !is_live_object(target)) return false;
  return EngineGuard::catching(false, [&] {
    FProperty* from = source->GetClassPrivate()->GetPropertyByNameInChain(name);
    FProperty* to = target->GetClassPrivate()->GetPropertyByNameInChain(name);
    // The total size alone is not enough: two elements of 8 bytes and one of 16 both make 16, so
    // the array dimension is compared too.
    if (from == nullptr || to == nullptr || bytes_of(from) != bytes_of(to) || from->GetArrayDim() != to->GetArrayDim()) {
      return false;
    }
    // Each side's address comes from its own property, since the same name can lie at different
    // offsets in the two classes.
    to->CopyCompleteValue(to->ContainerPtrToValuePtr<void>(target), from->ContainerPtrToValuePtr<void>(source));
    return true;
  });
}

// False means "not shown to be equal": a property missing on either side or an exception gives the
// same answer as different values.
bool named_property_values_identical(UObject* a, UObject* b, const char16_t* name) {
  if (!is_live_object(a) || !is_live_object(b)) return false;
  return EngineGuard::catching(false, [&] {
    FProperty* pa = a->GetClassPrivate()->GetPropertyByNameInChain(name);
    FProperty* pb = b->GetClassPrivate()->GetPropertyByNameInChain(name);
    if (pa == nullptr || pb == nullptr || bytes_of(pa) != bytes_of(pb) || pa->GetArrayDim() != pb->GetArrayDim()) {
      return false;
    }
    return pb->Identical(pb->ContainerPtrToValuePtr<void>(b), pa->ContainerPtrToValuePtr<void>(a), 0);
  });
}

// Builds a new definition from the armor's, overwrites its identity fields from the identity's and
// checks each copy by comparing it with its source. `object` is set only when everything held; the
// counts and flags remain as a report of how far a rejected attempt got.
ComposedVisualDefinition compose_identity_visual_definition(UObject* outer, UObject* armor_definition,
                                                            UObject* identity_definition) {
  ComposedVisualDefinition result;
  result.identity_source = identity_definition;
  if (!is_live_object(outer) || !is_live_object(armor_definition) || !is_live_object(identity_definition) ||
      !is_live_object(armor_definition->GetClassPrivate())) {
    return result;
  }
  // 1 kept, 0 rejected, -1 an engine exception.
  const int outcome = EngineGuard::catching(-1, [&] {
    FStaticConstructObjectParameters params;
    params.Class = armor_definition->GetClassPrivate();
    params.Outer = outer;
    params.SetFlags = RF_Transient;
    // The armor is the template, so fields in neither name list keep the armor's values.
    // RF_Transient keeps the object from being saved.
    params.Template = armor_definition;
    UObject* made = pin_object_to_root(UObjectGlobals::StaticConstructObject(params));
    // The copies below write into `made`, so it must be neither of the two sources.
    if (!is_live_object(made) || made == armor_definition || made == identity_definition) return 0;
    result.object = made;
    result.identity_verified = 1;
    // The flag can only fall from 1 to 0. Copying goes on after a failure so that the count covers
    // every field, while further comparisons are skipped.
    for (const char16_t* name : kIdentityFieldNames) {
      if (!copy_named_property_value(identity_definition, made, name)) {
        result.identity_verified = 0;
        continue;
      }
      ++result.identity_fields_copied;
      if (result.identity_verified != 0 && !named_property_values_identical(identity_definition, made, name)) {
        result.identity_verified = 0;
      }
    }
    result.slots_verified = 1;
    for (const char16_t* name : kArmorSlotNames) {
      const bool on_armor = armor_definition->GetClassPrivate()->GetPropertyByNameInChain(name) != nullptr;
      const bool on_new = made->GetClassPrivate()->GetPropertyByNameInChain(name) != nullptr;
      // A slot that neither class has is no failure and is not counted; one present on a single
      // side counts as seen but can never be copied.
      if (!on_armor && !on_new) continue;
      ++result.slot_fields_seen;
      if (on_armor && on_new && copy_named_property_value(armor_definition, made, name)) {
        ++result.slot_fields_copied;
        if (result.slots_verified != 0 && !named_property_values_identical(armor_definition, made, name)) {
          result.slots_verified = 0;
        }
      } else {
        result.slots_verified = 0;
      }
    }
    // Read from the new object, not from its sources, to prove that what it now holds is usable.
    const StringType prebaked = read_string_property(made, u"m_PreBakedName").value_or(u"");
    const StringType mutable_asset = read_string_property(made, u"m_MutableAsset").value_or(u"");
    UObject* features = read_class_property(made, u"m_CharacterVisualFeatures");
    // Every identity field must have been copied, but slots only need seen and copied to agree: an
    // armor with none of the slot fields passes with 0 and 0.
    const bool kept = result.identity_verified != 0 && result.slots_verified != 0 &&
                      result.identity_fields_copied == kIdentityFieldNames.size() &&
                      result.slot_fields_copied == result.slot_fields_seen && !prebaked.empty() &&
                      !mutable_asset.empty() && is_live_object(features) && features->IsA(UClass::StaticClass());
    return kept ? 1 : 0;
  });
  if (outcome != 1) result.object = nullptr;
  // An exception can strike while a flag still holds its initial 1, so both are withdrawn.
  if (outcome < 0) {
    result.identity_verified = 0;
    result.slots_verified = 0;
  }
  return result;
}

}  // namespace Brask
