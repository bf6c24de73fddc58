// The proxy component list, the skeletal-mesh description and the proxy
// visibility audit.
#include <algorithm>
#include <optional>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/diagnostics/status_text.h"
#include "native/engine/engine_guard.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::UActorComponent;
using RC::Unreal::UClass;
using RC::Unreal::UObject;
using RC::Unreal::UObjectGlobals;

namespace {

constexpr const char16_t* kSkeletalMeshComponentClass = u"/Script/Engine.SkeletalMeshComponent";
// Skeletal mesh components derive from this class too, so a search for primitives returns them
// again; the audit's visited list keeps them from being handled twice.
constexpr const char16_t* kPrimitiveComponentClass = u"/Script/Engine.PrimitiveComponent";

// The component classes of the component dump, most derived first.
constexpr const char16_t* kComponentDumpClasses[] = {
    u"/Script/Engine.SkeletalMeshComponent", u"/Script/Engine.SkinnedMeshComponent",
    u"/Script/Engine.MeshComponent",         u"/Script/Engine.PrimitiveComponent",
    u"/Script/Engine.SceneComponent",        u"/Script/Engine.ActorComponent",
};

// FindObject only looks up classes that are already loaded. A path with no class gives null, which
// the callers treat as no components of that kind.
UClass* find_class(const char16_t* path) { return UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path); }

// Keeps a missing property apart from a false one: nothing is returned when the read finds no
// value, and any non-zero byte counts as true. The JSON then shows null for the first and false
// for the second.
std::optional<bool> read_flag(UObject* object, const char16_t* name) {
  const auto value = read_bool_property(object, name);
  if (!value) return std::nullopt;
  return *value != 0;
}

bool contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

// The attachments of the current player that their own features show and hide.
bool is_managed_attachment(const PlayerContext& c, const UObject* component) {
  // The pointers are read from the current player context on each call, so a component is exempt
  // only while its feature holds it here. A new kind of attachment must be added to this list, or
  // the audit applies its own settings to it. Unset entries are null and match nothing, as the
  // caller drops null components first.
  const UObject* managed[] = {
      c.weapon_visual.component,
      c.ranged_clear.bowComponent,
      c.ranged_clear.crossbowComponent,
      c.remote_ranged.weapon.quiver_component,
      c.remote_ranged.weapon.ammo_component,
      c.remote_ranged.weapon.nocked_arrow_component,
      c.rune_visual.root,
      c.spell_presentation_tail.hand_component,
      c.spell_presentation_tail.aura_component,
      c.spell_presentation_tail.trail_component,
      c.remote_prop.component,
      c.proxy_state.nameplate_component,
      c.identity_head.component,
  };
  return std::find(std::begin(managed), std::end(managed), component) != std::end(managed);
}

// Key and value go in as they are: the value must already be valid JSON, such as digits or a whole
// object, and nothing is escaped. The audit's first flag carries the comma state from one call to
// the next.
void append_member(ProxyVisibilityAudit& audit, std::u16string_view key, std::u16string_view value) {
  json_append_separator(audit.first, audit.text);
  audit.text += u'"';
  audit.text += key;
  audit.text += u"\":";
  audit.text += value;
}

}  // namespace

std::uint64_t ticks_since_mp_debug_event(const KvoNativeMod& mod) {
  const std::uint64_t tick = mod.core.update_counter.load();
  if (!mod.diagnostics.last_mp_debug_write_known) return tick;
  // The subtraction is unsigned, so a stored tick ahead of the counter would wrap to a huge
  // number; it gives 0 instead. With the counter at 5000 and the last event at 4500 the result is
  // 500.
  return tick > mod.diagnostics.last_mp_debug_write_tick ? tick - mod.diagnostics.last_mp_debug_write_tick : 0;
}

// Lists the proxy's components once per class of the table, so one component shows up under each
// listed class it derives from. Without debug writes, a proxy or a runtime folder it returns
// before touching the engine.
void KvoNativeMod::write_proxy_components_dump(AActor* proxy) {
  if (!core.options.debug_writes || proxy == nullptr || core.options.runtime_directory.empty()) return;
  try {
    std::u16string text = u"# Remote proxy component debug\n";
    text += u"proxy=" + proxy->GetFullName() + u"\n";
    text += u"class=" + current_player_context().proxy.remoteProxyClass + u"\n\n";
    for (const char16_t* path : kComponentDumpClasses) {
      UClass* cls = find_class(path);
      text += u"[";
      text += path;
      text += u"] class=" + (cls == nullptr ? std::u16string(u"null") : cls->GetFullName()) + u"\n";
      // The heading with class=null stays in the file, which tells a class the engine lacks from
      // one with no components.
      if (cls == nullptr) continue;
      const auto components = proxy->K2_GetComponentsByClass(cls);
      int index = 0;
      for (UActorComponent* component : components) {
        // Numbering restarts at 0 for each class. The digits are ASCII, so widening them one by
        // one gives the same number in UTF-16.
        const std::string digits = std::to_string(index++);
        text += u"  " + std::u16string(digits.begin(), digits.end()) + u": " +
                (component == nullptr ? std::u16string(u"null") : component->GetFullName()) + u"\n";
      }
    }
    write_utf8_file(path_join(core.options.runtime_directory, u"native-proxy-components.txt"), text);
  } catch (...) {
    write_mp_debug_json(u"write_proxy_component_debug", u"exception");
  }
}

namespace {

// Builds the text in a local string, so a failure leaves no partial text in the player context.
// Because the mode member comes first, each later member can start with a comma.
std::u16string describe_skeletal_mesh_text(UObject* mesh) {
  if (mesh == nullptr) return u"{\"mesh\":null}";
  std::u16string text = u"{\"mode\":\"local-read\"";
  // The name is read before any of its member is appended, and a read that
  // throws or faults ends the description: no half member precedes "exception".
  struct NameReadFailed {};
  // A null object is not a failure: it gives an empty string, so the member is present either way.
  auto name_member = [&](const char16_t* key, UObject* object) {
    std::u16string name;
    if (object != nullptr) {
      auto read = [&] { name = object->GetFullName(); };
      // The guard reports a fault inside the name read as an outcome; throwing here hands it to
      // the catch below, which closes the text.
      if (EngineGuard::run(read) != EngineGuard::Outcome::Returned) throw NameReadFailed{};
    }
    text += u",\"";
    text += key;
    text += u"\":\"" + name + u"\"";
  };
  auto flag_member = [&](const char16_t* name) {
    // Nothing is written between the two reads, which is why "set" is a fixed false; before and
    // after differ only if the property changes in between.
    const auto before = read_flag(mesh, name);
    const auto after = read_flag(mesh, name);
    text += u",\"";
    text += name;
    text += u"\":{\"found\":";
    text += after ? u"true" : u"false";
    text += u",\"before\":" + json_optional_bool(before) + u",\"set\":false,\"after\":" + json_optional_bool(after) +
            u"}";
  };
  // The value goes in unquoted and must be JSON already; a missing property gives null next to
  // found false.
  auto value_member = [&](const char16_t* name, const std::u16string& value, bool found) {
    text += u",\"";
    text += name;
    text += u"\":{\"found\":";
    text += found ? u"true" : u"false";
    text += u",\"value\":" + value + u"}";
  };
  try {
    UObject* skeletal_mesh = read_object_property(mesh, u"SkeletalMesh");
    UObject* skinned_asset = read_object_property(mesh, u"SkinnedAsset");
    UObject* script_instance = read_object_property(mesh, u"AnimScriptInstance");
    UObject* post_process_instance = read_object_property(mesh, u"PostProcessAnimInstance");
    name_member(u"mesh", skeletal_mesh);
    name_member(u"skinnedAsset", skinned_asset);
    // The skeleton is read from the asset, not from the component, so a missing asset skips the
    // read and gives an empty name.
    name_member(u"meshSkeleton", skeletal_mesh == nullptr ? nullptr : read_object_property(skeletal_mesh, u"Skeleton"));
    name_member(u"skinnedAssetSkeleton",
                skinned_asset == nullptr ? nullptr : read_object_property(skinned_asset, u"Skeleton"));
    name_member(u"animClass", read_class_property(mesh, u"AnimClass"));
    name_member(u"animScriptInstance", script_instance);
    name_member(u"postProcessAnimInstance", post_process_instance);
    name_member(u"leaderPoseComponent", read_object_property(mesh, u"LeaderPoseComponent"));
    name_member(u"masterPoseComponent", read_object_property(mesh, u"MasterPoseComponent"));
    for (const char16_t* name : {u"bHiddenInGame", u"bVisible", u"bOwnerNoSee", u"bOnlyOwnerSee", u"bCastHiddenShadow"})
      flag_member(name);
    const auto mode = read_byte_property(mesh, u"AnimationMode");
    value_member(u"AnimationMode", json_optional_small_int(mode), mode.has_value());
    for (const char16_t* name : {u"bPauseAnims", u"bNoSkeletonUpdate", u"bEnableUpdateRateOptimizations"})
      flag_member(name);
    const auto rate = read_real_property(mesh, u"GlobalAnimRateScale");
    value_member(u"GlobalAnimRateScale", json_optional_number(rate), rate.has_value());
    const auto tick_option = read_byte_property(mesh, u"VisibilityBasedAnimTickOption");
    value_member(u"VisibilityBasedAnimTickOption", json_optional_small_int(tick_option), tick_option.has_value());
    // Repeats the instance that was found, the script instance first and the post-process one as
    // fallback. With neither, the member is left out, unlike those above, which are there even
    // when empty.
    if (UObject* instance = script_instance != nullptr ? script_instance : post_process_instance)
      name_member(u"animInstance", instance);
    text += u"}";
  } catch (...) {
    // The members before a failed name read are whole, so this suffix leaves valid JSON. Should
    // the append itself throw, describe_skeletal_mesh_json catches it.
    text += u",\"exception\":true}";
  }
  return text;
}

}  // namespace

void describe_skeletal_mesh_json(KvoNativeMod& mod, UObject* mesh) {
  std::u16string& out = mod.current_player_context().mesh_description_json;
  // A step of the network tick: even without memory for the text it returns,
  // leaving no description ("{}" in the multiplayer dump).
  try {
    out = describe_skeletal_mesh_text(mesh);
  } catch (...) {
    out.clear();
  }
}

void enforce_proxy_component_visibility(ProxyVisibilityAudit& audit, UObject* component, bool primary) {
  if (component == nullptr) return;
  if (primary) {
    // Recorded before the managed check, so that the primitive pass skips a skeletal component
    // even when it is a managed one.
    audit.visited.push_back(component);
  } else if (std::find(audit.visited.begin(), audit.visited.end(), component) != audit.visited.end()) {
    return;
  }
  // A managed attachment leaves before any counter moves, so the totals do not include it.
  if (is_managed_attachment(audit.mod.current_player_context(), component)) return;
  if (primary) {
    ++audit.primitive_components;
    ++audit.skeletal_components;
    // The four flags are read ahead of the writes below; reading them later would report the
    // values just enforced.
    const auto hidden = read_flag(component, u"bHiddenInGame");
    const auto visible = read_flag(component, u"bVisible");
    const auto owner_no_see = read_flag(component, u"bOwnerNoSee");
    const auto owner_only = read_flag(component, u"bOnlyOwnerSee");
    if (hidden.value_or(false)) ++audit.hidden_before;
    if (owner_only.value_or(false)) ++audit.owner_only_before;
    if (owner_no_see.value_or(false)) ++audit.owner_no_see_before;
    struct FlagWrite {
      const char16_t* name;
      bool value;
    };
    static constexpr FlagWrite kFlags[] = {
        {u"bHiddenInGame", false},
        {u"bVisible", true},
        {u"bOwnerNoSee", false},
        {u"bOnlyOwnerSee", false},
        {u"bCastHiddenShadow", false},
        {u"bRenderInMainPass", true},
        {u"bRenderInDepthPass", true},
        {u"bRecentlyRendered", true},
        {u"bComponentUseFixedSkelBounds", true},
        {u"PrimaryComponentTick.bCanEverTick", true},
        {u"PrimaryComponentTick.bStartWithTickEnabled", true},
        {u"PrimaryComponentTick.bTickEvenWhenPaused", true},
        {u"bPauseAnims", false},
        {u"bNoSkeletonUpdate", false},
        {u"bEnableUpdateRateOptimizations", false},
    };
    bool any = false;
    // The write stands on the left of the || so that it runs for each entry; the other way round,
    // the first success would skip the writes after it.
    for (const FlagWrite& w : kFlags) any = write_bool_property(component, w.name, w.value) || any;
    any = write_real_property(component, u"GlobalAnimRateScale", 1.0) || any;
    any = write_byte_property(component, u"VisibilityBasedAnimTickOption", 0) || any;
    // Counts components, not properties: one successful write is enough. A component already in
    // the wanted state still counts, since the writes report success and not a difference.
    if (any) ++audit.changed;
    if (audit.detailed) {
      append_member(audit, u"primarySkeletalBefore",
                    u"{\"name\":\"" + component->GetFullName() + u"\",\"bHiddenInGame\":" + json_optional_bool(hidden) +
                        u",\"bVisible\":" + json_optional_bool(visible) + u",\"bOwnerNoSee\":" +
                        json_optional_bool(owner_no_see) + u",\"bOnlyOwnerSee\":" + json_optional_bool(owner_only) +
                        u"}");
    }
    return;
  }
  // From here on only the primitive pass is left. Names are matched as substrings because the full
  // name also holds the class and the outer names.
  const std::u16string name = component->GetFullName();
  if (contains(name, u"CharacterMesh0")) return;
  if (contains(name, u"EnemyHealthBar") || contains(name, u"NPCHealthBar")) {
    // Health bars count as primitives but not as skeletal, and their writes do not raise the
    // changed counter.
    ++audit.primitive_components;
    (void)write_bool_property(component, u"bOwnerNoSee", false);
    (void)write_bool_property(component, u"bOnlyOwnerSee", false);
    (void)write_bool_property(component, u"bRenderInMainPass", true);
    (void)write_bool_property(component, u"bRenderInDepthPass", true);
    (void)write_bool_property(component, u"PrimaryComponentTick.bCanEverTick", true);
    (void)write_bool_property(component, u"PrimaryComponentTick.bStartWithTickEnabled", true);
    // Whatever is not a health bar goes on to be hidden below without being counted: a proxy whose
    // only component is a stray prop reports 0 primitive components.
    return;
  }
  (void)write_bool_property(component, u"bHiddenInGame", true);
  (void)write_bool_property(component, u"bVisible", false);
  (void)write_bool_property(component, u"bRenderInMainPass", false);
  (void)write_bool_property(component, u"bRenderInDepthPass", false);
  (void)write_bool_property(component, u"bOwnerNoSee", true);
  (void)write_bool_property(component, u"bOnlyOwnerSee", false);
}

// Runs the skeletal pass, then the primitive pass, over one ProxyVisibilityAudit and turns its
// counters into the summary. The audit object lives only for this call, so the component pointers
// it visited are not kept beyond it.
void audit_proxy_visibility_json(KvoNativeMod& mod, AActor* proxy) {
  std::u16string& out = mod.current_player_context().visibility_audit_json;
  try {
    if (proxy == nullptr) {
      out = u"{\"proxy\":null}";
      return;
    }
    ProxyVisibilityAudit audit(mod);
    // Exactly 600 still gives counters only. At tick 5000 with no event yet the value is 5000 and
    // the before-values are listed; after an event at 4500 it is 500 and they are not.
    audit.detailed = ticks_since_mp_debug_event(mod) > 600;
    audit.text = u"{";
    // Must stay ahead of the primitive pass: it fills the visited list, without which unmanaged
    // skeletal components such as an overlay mesh would be hidden again.
    if (UClass* skeletal = find_class(kSkeletalMeshComponentClass)) {
      for (UActorComponent* component : proxy->K2_GetComponentsByClass(skeletal))
        enforce_proxy_component_visibility(audit, component, true);
    }
    if (UClass* primitive = find_class(kPrimitiveComponentClass)) {
      for (UActorComponent* component : proxy->K2_GetComponentsByClass(primitive))
        enforce_proxy_component_visibility(audit, component, false);
    }
    auto counter = [&](const char16_t* key, std::uint32_t value) {
      const std::string digits = std::to_string(value);
      append_member(audit, key, std::u16string(digits.begin(), digits.end()));
    };
    // The totals are taken after both passes. They follow any detailed members, which were
    // appended during the first one.
    counter(u"primitiveComponents", audit.primitive_components);
    counter(u"skeletalComponents", audit.skeletal_components);
    counter(u"hiddenBefore", audit.hidden_before);
    counter(u"ownerOnlyBefore", audit.owner_only_before);
    counter(u"ownerNoSeeBefore", audit.owner_no_see_before);
    counter(u"changed", audit.changed);
    audit.text += u"}";
    // The context gets the text only when it is complete. If something throws earlier, the old
    // summary gives way to the exception text, while property writes already made stay in force.
    out = std::move(audit.text);
  } catch (...) {
    // A step of the animation pass: without memory even for this, no summary.
    try {
      out = u"{\"exception\":true}";
    } catch (...) {
      // Clearing needs no memory, so this last step cannot fail the way the assignment did.
      out.clear();
    }
  }
}

}  // namespace Brask
