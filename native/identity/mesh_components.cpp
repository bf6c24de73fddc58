// Reflection readers and writers of a mesh component's materials, sections and
// LODs, and the section-set bookkeeping of what the mod hid.
#include <cstring>

#include "native/engine/engine_calls.h"
#include "native/engine/mesh_anim_settings.h"
#include "native/engine/property_access.h"
#include "native/engine/standard_call.h"
#include "native/identity/customization.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

using Detail::put;
using Detail::ran;
using Detail::standard_call;

namespace {

// Guards a result that is read at a fixed size: the function's parameter block must have room for
// it.
bool block_at_least(const UFunction* f, std::int32_t min) { return f->GetParmsSize() >= min; }

// The result arrives as four raw bytes and is copied into an integer. An unreadable result stays
// empty, so it is not mistaken for a count of 0.
std::optional<std::int32_t> int_result(const UFunction* f, const ParamBlock& b) {
  const auto bytes = read_return_value_32(f, b);
  if (!bytes) return std::nullopt;
  std::int32_t v = 0;
  std::memcpy(&v, bytes->data(), 4);
  return v;
}

// The upper limit matters as much as the lower one: LOD numbers index the rows of a SectionSet, so
// a count above kMaxLods would lead past its end.
bool lod_known(std::optional<std::int32_t> lods) { return lods && *lods >= 1 && *lods <= kMaxLods; }

// Changes to sections and materials are batched by the callers, which mark the component once
// after their loops. The outcome of the call is ignored.
void mark_render_state_dirty(UObject* component) {
  standard_call(false, component, u"MarkRenderStateDirty", 128, [](const UFunction*, ParamBlock&) { return true; },
                ran);
}

}  // namespace

bool SectionSet::empty() const {
  for (const SlotBits& row : rows) {
    if (row.any()) return false;
  }
  return true;
}

// A count outside 1 to kMaxLods is reported as unknown, so callers can use a returned value as a
// loop bound over the rows.
std::optional<std::int32_t> get_component_lod_count(UObject* component) {
  const auto n = standard_call<std::optional<std::int32_t>>(
      std::nullopt, component, u"GetNumLODs", 128, [](const UFunction* f, ParamBlock&) { return block_at_least(f, 4); },
      int_result);
  return lod_known(n) ? n : std::nullopt;
}

// Unlike the LOD count, this value is passed on without a range check; a caller that indexes with
// it has to bound it.
std::optional<std::int32_t> get_component_material_count(UObject* component) {
  return standard_call<std::optional<std::int32_t>>(
      std::nullopt, component, u"GetNumMaterials", 128, [](const UFunction*, ParamBlock&) { return true; },
      int_result);
}

// Empty when the array cannot be read, has no elements or has more than kMaxMaterialSlots. The 16
// bytes asked of the block are the array header, a pointer and two 32-bit counts.
std::optional<std::vector<std::u16string>> get_component_material_slot_names(UObject* component) {
  using Names = std::optional<std::vector<std::u16string>>;
  return standard_call<Names>(
      std::nullopt, component, u"GetMaterialSlotNames", 256,
      [](const UFunction* f, ParamBlock&) { return block_at_least(f, 16); },
      [](const UFunction* f, ParamBlock& b) -> Names {
        FProperty* r = f->GetPropertyByName(u"ReturnValue");
        auto* array_property = r != nullptr ? CastField<FArrayProperty>(r) : nullptr;
        // The header is reached through the property's offset, so the property must be an array
        // and lie wholly inside the block before it is cast.
        if (array_property == nullptr || !slot_fits(r, b.size(), sizeof(FScriptArray))) return std::nullopt;
        auto* array = reinterpret_cast<FScriptArray*>(b.data() + r->GetOffset_Internal());
        Names names;
        FProperty* inner = array_property->GetInner();
        // The elements are read as FName below, with a stride of that size. Another element size
        // gives no names, but the array is still freed.
        const bool names_inside = inner != nullptr && inner->GetElementSize() == static_cast<int32>(sizeof(FName));
        const int32 n = array->Num();
        if (names_inside && n >= 1 && n <= kMaxMaterialSlots && array->GetData() != nullptr) {
          names.emplace();
          const auto* data = static_cast<const FName*>(array->GetData());
          for (int32 i = 0; i < n; ++i) names->push_back(data[i].ToString());
        }
        // The returned array is ours to free, through the engine's allocator.
        FMemory::Free(array->Data);
        // Emptying the header leaves no pointer to the freed memory in the parameter block.
        array->Data = nullptr;
        array->ArrayNum = array->ArrayMax = 0;
        return names;
      });
}

// Returns nullptr for an empty slot as well as for a failed call. Where that difference matters,
// get_component_material reports it.
UObject* get_component_material_object(UObject* component, std::int32_t index) {
  if (index < 0) return nullptr;
  UObject* m = standard_call<UObject*>(
      nullptr, component, u"GetMaterial", 128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"ElementIndex", index); }, read_return_value_object);
  return is_live_object(m) ? m : nullptr;
}

// Three outcomes: shown, hidden, or empty when the question could not be answered. Callers must
// not take an empty result for hidden.
std::optional<bool> is_material_section_shown(UObject* component, std::int32_t material, std::int32_t lod) {
  if (material < 0 || lod < 0) return std::nullopt;
  return standard_call<std::optional<bool>>(
      std::nullopt, component, u"IsMaterialSectionShown", 128,
      [&](const UFunction* f, ParamBlock& b) {
        return put(f, b, u"MaterialID", material) && put(f, b, u"LODIndex", lod);
      },
      [](const UFunction* f, ParamBlock& b) -> std::optional<bool> {
        const auto v = read_return_value_bool(f, b);
        if (!v) return std::nullopt;
        return *v != 0;
      });
}

// Works on one LOD and leaves any SectionSet alone, so bits recorded earlier for that LOD no
// longer describe what is hidden.
bool show_all_material_sections(UObject* component, std::int32_t lod) {
  return standard_call(
      false, component, u"ShowAllMaterialSections", 128,
      [&](const UFunction* f, ParamBlock& b) { return put(f, b, u"LODIndex", lod); }, ran);
}

bool show_material_section(UObject* component, std::int32_t material, bool show, std::int32_t lod) {
  if (material < 0) return false;
  return standard_call(
      false, component, u"ShowMaterialSection", 192,
      [&](const UFunction* f, ParamBlock& b) {
        // The sections are chosen by MaterialID, so no single section index is given.
        const std::int32_t all_sections = -1;
        return put(f, b, u"MaterialID", material) && put(f, b, u"SectionIndex", all_sections) &&
               set_bool_parameter(f, b.data(), b.size(), u"bShow", show) && put(f, b, u"LODIndex", lod);
      },
      ran);
}

// The mesh can sit under either property name, depending on the engine. SkinnedAsset is preferred
// and SkeletalMesh is read only when the first gives no live object.
UObject* skeletal_mesh_of_component(UObject* component) {
  if (!is_live_object(component)) return nullptr;
  UObject* skinned = read_object_property(component, u"SkinnedAsset");
  if (is_live_object(skinned)) return skinned;
  UObject* mesh = read_object_property(component, u"SkeletalMesh");
  return is_live_object(mesh) ? mesh : nullptr;
}

bool component_shows_mesh(UObject* component, UObject* owner, UObject* asset) {
  return is_live_object(component) && has_outer(component, owner) && is_live_object(asset) &&
         skeletal_mesh_of_component(component) == asset;
}

// A component that is gone counts as hidden. For a live one both calls must run and both flags
// must read back as hidden; a flag that cannot be read is a failure. Children are left out of it,
// so components attached to this one keep their own visibility.
bool hide_component(UObject* component) {
  if (!is_live_object(component)) return true;
  const bool visibility = standard_call(
      false, component, u"SetVisibility", 128,
      [](const UFunction* f, ParamBlock& b) {
        return set_bool_parameter(f, b.data(), b.size(), u"bNewVisibility", false) &&
               set_bool_parameter(f, b.data(), b.size(), u"bPropagateToChildren", false);
      },
      ran);
  const bool hidden = standard_call(
      false, component, u"SetHiddenInGame", 128,
      [](const UFunction* f, ParamBlock& b) {
        return set_bool_parameter(f, b.data(), b.size(), u"NewHidden", true) &&
               set_bool_parameter(f, b.data(), b.size(), u"bPropagateToChildren", false);
      },
      ran);
  mark_render_state_dirty(component);
  const auto visible = read_bool_property(component, u"bVisible");
  const auto hidden_in_game = read_bool_property(component, u"bHiddenInGame");
  return visibility && hidden && visible && *visible == 0 && hidden_in_game && *hidden_in_game != 0;
}

// The result is filled as the work goes on, so after a failure it still tells how far it got: with
// 5 slots and a failed third call, slot_count is 5 and cleared is 2. An array that is already
// empty is a success, and its storage is left alone.
bool clear_component_override_materials(UObject* component, OverrideClearResult& result) {
  result = {};
  if (!is_live_object(component)) return false;
  const auto leaf = resolve_property_leaf(component, u"OverrideMaterials");
  if (!leaf || CastField<FArrayProperty>(leaf->property) == nullptr) return false;
  auto* array = reinterpret_cast<FScriptArray*>(leaf->value);
  result.array_found = 1;
  const int32 count = array->Num();
  if (count < 0 || count > kMaxMaterialSlots) return false;
  result.slot_count = static_cast<std::uint32_t>(count);
  if (count == 0) return true;
  // Slots are cleared through the engine call first, while the array still has its size. The
  // storage is released only after that, since the steps below edit the array directly and bypass
  // the component.
  for (int32 i = 0; i < count; ++i) {
    if (!call_set_material(component, i, nullptr)) return false;
    ++result.cleared;
  }
  // The storage belongs to the engine's allocator.
  FMemory::Free(array->Data);
  array->Data = nullptr;
  array->ArrayNum = 0;
  array->ArrayMax = 0;
  return array->Num() == 0;
}

// Bit i stands for slot i, so mask 0b101 clears slots 0 and 2.
void clear_masked_slot_materials(UObject* component, std::uint64_t& mask) {
  if (mask != 0 && is_live_object(component)) {
    for (std::int32_t i = 0; i < 64; ++i) {
      if ((mask >> i) & 1U) call_set_material(component, i, nullptr);
    }
    mark_render_state_dirty(component);
  }
  // Reset even when the component is gone or a call failed: the bits belong to that component and
  // are not kept for another try.
  mask = 0;
}

// True only when a component was recorded and has since died. Null returns false and leaves the
// set as it is, as does a live component, whose sections can still be restored.
bool forget_hidden_sections_of_gone_component(UObject* component, SectionSet& set) {
  if (component == nullptr || is_live_object(component)) return false;
  set = {};
  return true;
}

// Checks the two halves against each other on each LOD. With three slots, slot 0 being the head,
// and head_slots_shown true, slot 0 must be shown and slots 1 and 2 hidden; with false it is the
// reverse. One unreadable section fails the whole check.
bool verify_section_split(UObject* component, const HeadSlotClassification& classification, bool head_slots_shown) {
  if (!is_live_object(component) || classification.valid_split == 0) return false;
  const auto lods = get_component_lod_count(component);
  if (!lod_known(lods)) return false;
  // The slot number indexes a fixed-size bit set, so the count is capped before the loops.
  const std::int32_t slots = std::min(classification.slot_count, kMaxMaterialSlots);
  bool other_read = false;
  for (std::int32_t l = 0; l < *lods; ++l) {
    for (std::int32_t i = 0; i < slots; ++i) {
      const auto shown = is_material_section_shown(component, i, l);
      if (!shown) return false;
      const bool head = classification.head_slots.test(static_cast<std::size_t>(i));
      if (*shown != (head ? head_slots_shown : !head_slots_shown)) return false;
      if (!head) other_read = true;
    }
  }
  // At least one section outside the head must have been read. Otherwise a mesh made of head slots
  // alone would pass without showing a split.
  return other_read;
}

namespace {

// A layered component on its owner, following the parent, showing the asset.
bool layer_in_place(UObject* component, UObject* owner, UObject* parent, UObject* asset, bool head_shown) {
  if (!is_live_object(component) || !has_outer(component, owner) || !is_live_object(parent) ||
      !is_live_object(asset) || skeletal_mesh_of_component(component) != asset) {
    return false;
  }
  // Being attached is not enough: the leader pose must be the same parent, or the layer would sit
  // on the body without moving with it.
  if (read_object_property(component, u"AttachParent") != parent ||
      read_object_property(component, u"LeaderPoseComponent") != parent) {
    return false;
  }
  const auto registered = read_bool_property(component, u"bRegistered");
  const auto visible = read_bool_property(component, u"bVisible");
  const auto hidden = read_bool_property(component, u"bHiddenInGame");
  // A flag counts against the layer only when it was read and has the wrong value; an unreadable
  // one is let pass. hide_component is stricter and needs its flags readable.
  if ((registered && *registered == 0) || (visible && *visible == 0) || (hidden && *hidden != 0)) return false;
  const HeadSlotClassification cls = classify_head_slots(component);
  return cls.valid_split != 0 && verify_section_split(component, cls, head_shown);
}

}  // namespace

// The armor layer shows the sections outside the head and hides its head sections, which leaves
// the head to another component.
bool verify_armor_layer(UObject* component, UObject* owner, UObject* parent, UObject* asset) {
  return layer_in_place(component, owner, parent, asset, false);
}

// The opposite half of the armor layer's check: head sections shown, the others hidden.
bool verify_identity_head_layer(UObject* component, UObject* owner, UObject* parent, UObject* asset) {
  return layer_in_place(component, owner, parent, asset, true);
}

// Starts a new set in out and discards what it held. When the final check fails, out still lists
// the sections that were hidden, so the caller can hand it to restore_hidden_sections.
bool isolate_head_sections(UObject* head_component, SectionSet& out) {
  out = {};
  if (!is_live_object(head_component)) return false;
  const HeadSlotClassification cls = classify_head_slots(head_component);
  const auto lods = get_component_lod_count(head_component);
  if (cls.valid_split == 0 || !lod_known(lods)) return false;
  // Showing everything first gives a known start; a head section hidden earlier would otherwise
  // stay hidden and fail the check at the end.
  for (std::int32_t l = 0; l < *lods; ++l) show_all_material_sections(head_component, l);
  for (std::int32_t i = 0; i < cls.slot_count; ++i) {
    if (cls.head_slots.test(static_cast<std::size_t>(i))) continue;
    for (std::int32_t l = 0; l < *lods; ++l) {
      // A bit is set only for a call that ran, so the set does not claim a section this function
      // failed to hide.
      if (show_material_section(head_component, i, false, l)) out.rows[static_cast<std::size_t>(l)].set(static_cast<std::size_t>(i));
    }
  }
  mark_render_state_dirty(head_component);
  return !out.empty() && verify_section_split(head_component, cls, true);
}

// Hides the head region on each LOD, then reads it back, and undoes its own changes if any part is
// still shown. The set may already hold bits from earlier calls; only those added here are rolled
// back. Nothing is returned, so the set is what tells the caller what is hidden.
void hide_head_region_on_body(UObject* body_component, SectionSet& set) {
  if (!is_live_object(body_component)) return;
  const HeadRegionSlots region = classify_head_region_slots(body_component);
  const auto lods = get_component_lod_count(body_component);
  if (region.valid_split == 0 || !lod_known(lods)) return;
  SectionSet added;
  const auto slots = static_cast<std::int32_t>(region.slot_count);
  for (std::int32_t l = 0; l < *lods; ++l) {
    for (std::int32_t i = 0; i < slots; ++i) {
      if (!region.head_slots.test(static_cast<std::size_t>(i))) continue;
      const auto shown = is_material_section_shown(body_component, i, l);
      // A section already hidden is not recorded. A later restore would otherwise show something
      // that this code did not hide.
      if (!shown || !*shown) continue;
      if (!show_material_section(body_component, i, false, l)) continue;
      auto& row = set.rows[static_cast<std::size_t>(l)];
      // The test must come before the bit is set. A section recorded earlier but found shown again
      // is hidden once more without entering added, so a rollback does not drop its older record.
      if (!row.test(static_cast<std::size_t>(i))) added.rows[static_cast<std::size_t>(l)].set(static_cast<std::size_t>(i));
      row.set(static_cast<std::size_t>(i));
    }
  }
  mark_render_state_dirty(body_component);
  bool checked = false;
  bool failed = false;
  // The count is read again because the calls above may have changed the component. If it is
  // unknown now, nothing gets checked and the changes are rolled back.
  const auto lods_now = get_component_lod_count(body_component);
  if (is_live_object(body_component) && lod_known(lods_now)) {
    for (std::int32_t l = 0; l < *lods_now; ++l) {
      for (std::int32_t i = 0; i < slots; ++i) {
        if (!region.head_slots.test(static_cast<std::size_t>(i))) continue;
        checked = true;
        const auto shown = is_material_section_shown(body_component, i, l);
        if (!shown || *shown) failed = true;
      }
    }
  }
  // With no head slot in the region nothing was checked and nothing was added, so the rollback
  // below does nothing.
  if (checked && !failed) return;
  // Works on a copy, because restoring clears the bits it succeeds with and the difference is
  // needed afterwards. If added is 0b0110 and the copy ends as 0b0100, then 0b0010 was restored
  // and leaves the caller's set, while 0b0100 stays.
  SectionSet restore = added;
  restore_hidden_sections(body_component, restore);
  for (std::size_t l = 0; l < set.rows.size(); ++l) {
    // Bits the restore put back leave the caller's set; the rest stay for a later restore.
    set.rows[l] &= ~(added.rows[l] & ~restore.rows[l]);
  }
}

// Returns true when nothing is left to restore. A bit goes away only when its section reads back
// as shown, so a failed one stays and the call can be repeated. A dead component returns false
// with the set untouched; dropping that set is the work of
// forget_hidden_sections_of_gone_component.
bool restore_hidden_sections(UObject* component, SectionSet& set) {
  if (set.empty()) return true;
  if (!is_live_object(component)) return false;
  const auto lods = get_component_lod_count(component);
  // Without a LOD count nothing is dropped or shown, and the bits wait for a later call.
  if (!lod_known(lods)) return set.empty();
  for (std::int32_t l = 0; l < kMaxLods; ++l) {
    SlotBits& row = set.rows[static_cast<std::size_t>(l)];
    // With 2 LODs now, rows 2 and up name LODs the component does not have. They can never be
    // shown again, so keeping them would stop the set from becoming empty.
    if (l >= *lods) {
      row.reset();
      continue;
    }
    for (std::int32_t i = 0; i < kMaxMaterialSlots; ++i) {
      if (!row.test(static_cast<std::size_t>(i))) continue;
      if (!show_material_section(component, i, true, l)) continue;
      const auto shown = is_material_section_shown(component, i, l);
      if (shown && *shown) row.reset(static_cast<std::size_t>(i));
    }
  }
  mark_render_state_dirty(component);
  return set.empty();
}

namespace {

// True means that the call ran. Whether the flag took effect is for the caller to read back.
bool set_visibility_flag(UObject* component, const char16_t* function, const char16_t* param, bool value) {
  return standard_call(
      false, component, function, 128,
      [&](const UFunction* f, ParamBlock& b) {
        return set_bool_parameter(f, b.data(), b.size(), param, value) &&
               set_bool_parameter(f, b.data(), b.size(), u"bPropagateToChildren", false);
      },
      ran);
}

// Bounds are updated before the render state is marked, so the rebuilt state picks up the new
// bounds.
void update_bounds_and_render_state(UObject* component) {
  standard_call(false, component, u"UpdateBounds", 128, [](const UFunction*, ParamBlock&) { return true; }, ran);
  mark_render_state_dirty(component);
}

// The bounds flags of a component drawn over its parent, then the tick settings and the leader pose.
void follow_parent(UObject* component) {
  // The results of these writes are not checked, so a property that is absent does not stop the
  // binding. A layer without its parent's bounds could be culled while the body is still on
  // screen.
  write_bool_property(component, u"bUseAttachParentBound", true);
  write_bool_property(component, u"bUseBoundsFromLeaderPoseComponent", true);
  write_bool_property(component, u"bIgnoreLeaderPoseComponentLOD", false);
  write_bool_property(component, u"bComponentUseFixedSkelBounds", false);
  // Doubles the bounds as extra room against culling.
  write_real_property(component, u"BoundsScale", 2.0);
}

// The tick settings go first, and if they fail the leader pose is not set.
bool bind_to_leader(UObject* component, UObject* parent, RC::StringViewType label) {
  return apply_mesh_anim_tick_settings(component, label) && call_set_leader_pose_component(component, parent);
}

}  // namespace

// Prepares a component without showing it: on success it is bound but still hidden. On failure it
// may keep the bounds flags and the hidden state, as nothing is rolled back.
bool bind_component_bounds_to_parent(UObject* component, UObject* parent, RC::StringViewType label) {
  if (!is_live_object(component) || !is_live_object(parent)) return false;
  follow_parent(component);
  // Hidden before the leader is set, so the component is not seen in a pose of its own while it is
  // being bound.
  set_component_hidden(component, true);
  if (!bind_to_leader(component, parent, label)) return false;
  update_bounds_and_render_state(component);
  return true;
}

// Binds like bind_component_bounds_to_parent but ends visible, and returns true only when the
// visibility calls ran and both flags read back as shown. The parent must be live, as it supplies
// bounds and pose.
bool bind_and_reveal_layered_component(UObject* component, UObject* parent, RC::StringViewType label) {
  if (!is_live_object(component) || !is_live_object(parent)) return false;
  follow_parent(component);
  // The owner filters would hide the layer from some viewers even with bVisible set, so they are
  // cleared before it is revealed.
  write_bool_property(component, u"bOwnerNoSee", false);
  write_bool_property(component, u"bOnlyOwnerSee", false);
  write_bool_property(component, u"bRenderInMainPass", true);
  write_bool_property(component, u"bRenderInDepthPass", true);
  if (!bind_to_leader(component, parent, label)) return false;
  update_bounds_and_render_state(component);
  // Each flag is driven to the hidden value and then back. The engine's setters act only when the
  // value changes, so a component already marked visible would otherwise get no update. The chain
  // stops at the first call that fails, and the function then returns false.
  const bool calls = set_visibility_flag(component, u"SetVisibility", u"bNewVisibility", false) &&
                     set_visibility_flag(component, u"SetHiddenInGame", u"NewHidden", true) &&
                     set_visibility_flag(component, u"SetHiddenInGame", u"NewHidden", false) &&
                     set_visibility_flag(component, u"SetVisibility", u"bNewVisibility", true);
  // Done a second time because the toggling above changes the visibility after the first update.
  update_bounds_and_render_state(component);
  const auto hidden = read_bool_property(component, u"bHiddenInGame");
  const auto visible = read_bool_property(component, u"bVisible");
  return calls && hidden && *hidden == 0 && visible && *visible != 0;
}

}  // namespace Brask
