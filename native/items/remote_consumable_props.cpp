// The item a remote player eats, drinks or smokes, or the pickaxe they mine with,
// held in the proxy's hand: one static mesh component per proxy, rebound when the
// item, the mesh or the proxy's appearance changes, shown as the animation asks.
#include <array>
#include <sstream>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/identity_catalog.h"
#include "native/engine/item_catalog.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"

namespace Brask {

using RC::Unreal::FVector;
using RC::Unreal::UObject;
using RC::Unreal::UObjectGlobals;

namespace {

constexpr RC::CharType kStaticMeshComponentClass[] = u"/Script/Engine.StaticMeshComponent";
constexpr RC::CharType kPropLog[] = u"consumable-prop.log";
// The least time between two attempts to create a component. It also counts after a failed
// attempt, so a proxy that refuses one is not asked every tick.
constexpr double kCreateIntervalMs = 1500;
constexpr double kRebindRetryMs = 500;

// The values kept in last_skip_reason; 0 there means that the last update found a mesh.
enum : std::uint8_t {
  kSkipNoProxy = 1,
  kSkipMeshNotLoaded = 3,
  kSkipFamilyMissing = 4,
  kSkipItemUnknown = 5,
};

struct PropTransform {
  std::array<float, 3> location{0, 0, 0};
  std::array<float, 3> rotation{0, 0, 0};  // pitch, yaw, roll in degrees
  std::array<float, 3> scale{1, 1, 1};
};

// The fallback transform of each visual kind 1..5 (food, herb, potion, drink, smoke).
constexpr std::array<PropTransform, 5> kFamilyTransforms{{
    {{0, 0, -2.026108F}, {0, 0, 0}, {1, 1, 1}},
    {{-0.782092F, 0.270859F, 3.03517F}, {0, 0, 0}, {1, 1, 1}},
    {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {{0.271642F, 1.422525F, 1.045587F}, {0.693349F, 23.21054F, -5.95239F}, {0.901855F, 0.901855F, 0.901855F}},
    {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
}};

// Kinds 4 to 6 hold a consumable. Mining, kind 2, also holds a prop but is handled apart: no item
// id, no variant and no log lines.
bool consume_interaction(std::uint8_t kind) { return kind >= 4 && kind <= 6; }

// Takes a wide integer so that a uint8_t prints as a number and not as a character. The digits are
// ASCII, so each char widens to one character unchanged.
RC::StringType num(std::int64_t v) {
  const std::string s = std::to_string(v);
  return RC::StringType(s.begin(), s.end());
}

// The stream drops trailing zeros, so 2.0 is logged as 2; std::to_string would give 2.000000.
RC::StringType real(double v) {
  std::ostringstream out;
  out << v;
  const std::string s = out.str();
  return RC::StringType(s.begin(), s.end());
}

bool live(const UObject* object) { return object != nullptr && is_live_object(object); }

FVector vec(const std::array<float, 3>& v) { return FVector(v[0], v[1], v[2]); }

// The fallback mesh and transform of a visual kind; false for a kind without one.
bool apply_consumable_family_prop(std::uint8_t visual_kind, UObject* family_mesh, UObject*& mesh,
                                  PropTransform& transform, std::uint8_t& family_fallback) {
  // Must come before the lookup: kind 0 would index at -1. On false the outputs are left as they
  // were.
  if (visual_kind < 1 || visual_kind > kFamilyTransforms.size()) return false;
  mesh = family_mesh;
  transform = kFamilyTransforms[visual_kind - 1];
  // Set even if family_mesh is null, so callers have to check the mesh as well.
  family_fallback = 1;
  return true;
}

}  // namespace

// Caches the class as a weak handle, so a class that has gone away is noticed and looked up again.
// A failed lookup stores 0, and the next call tries afresh.
UObject* KvoNativeMod::static_mesh_component_class() {
  UObject* cached = resolve_weak_object_handle(items.static_mesh_component_class);
  if (live(cached)) return cached;
  UObject* found = EngineGuard::or_else<UObject*>(
      nullptr, [&] { return UObjectGlobals::StaticFindObject(nullptr, nullptr, kStaticMeshComponentClass); });
  items.static_mesh_component_class = found != nullptr ? to_weak_object_handle(found) : 0;
  return found;
}

// Logs a reason when it differs from the last one. Two reasons within one call therefore alternate
// and are both logged on every call: with item 0, item-not-known-yet and then mesh-not-loaded.
void KvoNativeMod::log_consumable_prop_skip(PlayerContext& context, std::uint8_t interaction_kind, std::uint8_t reason,
                                            RC::StringViewType text, std::uint8_t visual_kind, std::uint32_t item_id) {
  RemotePropRecord& r = context.remote_prop;
  if (reason == r.last_skip_reason) return;
  r.last_skip_reason = reason;
  if (!consume_interaction(interaction_kind)) return;
  append_feature_log_line(path_join(core.options.runtime_directory, kPropLog),
                          u"event=prop-skip reason=" + RC::StringType(text) + u" interaction=" + num(interaction_kind) +
                              u" visual=" + num(visual_kind) + u" presentationItemId=" + num(item_id));
}

// Runs as a chain of steps: check the proxy, pick mesh and socket, ensure a component, rebind on a
// change, then set visibility. It returns false when no prop could be put in place, and true also
// when the interaction needs none.
bool KvoNativeMod::update_remote_consumable_prop(UObject* proxy_mesh, std::uint8_t kind, std::uint8_t variant,
                                                 std::uint32_t item_id, bool visible) {
  if (kind != 2 && !consume_interaction(kind)) {
    clear_remote_prop(true);
    return true;
  }
  PlayerContext& context = current_player_context();
  RemotePropRecord& r = context.remote_prop;
  const bool consume = kind != 2;
  // The proxy counts if its handle still resolves to the same pointer. A handle of 0 skips that
  // comparison and leaves the decision to live() below.
  UObject* proxy = context.proxy.remoteProxy;
  if (proxy != nullptr && context.proxy.remoteProxyHandle != 0 &&
      resolve_weak_object_handle(context.proxy.remoteProxyHandle) != proxy)
    proxy = nullptr;
  if (!live(proxy) || !live(proxy_mesh)) {
    log_consumable_prop_skip(context, kind, kSkipNoProxy, u"no-proxy-or-mesh", variant, item_id);
    clear_remote_prop(true);
    // The clearing forgets the whole record; the reason stays, or the line repeats every tick.
    r.last_skip_reason = kSkipNoProxy;
    return false;
  }
  ensure_interaction_assets_loaded();
  const std::uint8_t visual = consume ? normalize_consumable_variant(kind, variant) : 0;
  // Mining stores item 0 whatever the caller passes, so a changing item id cannot cause a rebind
  // of the pickaxe.
  const std::uint32_t prop_item = consume ? item_id : 0;
  PropTransform transform;
  UObject* mesh = nullptr;
  std::uint8_t family_fallback = 0;
  const RC::CharType* socket = u"weapon_rSocket";
  if (!consume) {
    mesh = remote_prop_asset(0);
  } else {
    socket = visual >= 1 && visual <= 5 ? u"hand_socket_l" : u"hand_socket_r";
    const ConsumableDefinition* def = consumable_definition_by_id(item_id);
    const ConsumablePropVisual* row = consumable_prop_visual_by_id(item_id);
    // The item's own mesh is used if its catalog kind agrees with what the animation shows.
    // Drinking an apple, for example, gives visual 4 against kind 1 and takes the fallback for
    // drinks.
    if (item_id != 0 && def != nullptr && row != nullptr && def->kind == visual) {
      // Keeps the mesh already held and saves a load on each update. With a fallback in place
      // r.mesh is not the item's own, so the load is tried again.
      if (r.item_id == item_id && r.family_fallback == 0 && live(r.mesh)) {
        mesh = r.mesh;
      } else if (!row->static_mesh_path.empty()) {
        const RC::StringType path(row->static_mesh_path);
        mesh = load_object_by_soft_path(path.c_str());
      }
      transform = {row->location, row->rotation, row->scale};
      // Replaces the transform set just above as well, since the item's own offsets do not fit the
      // fallback mesh.
      if (!live(mesh)) apply_consumable_family_prop(visual, remote_prop_asset(visual), mesh, transform, family_fallback);
    } else if (item_id != 0) {
      apply_consumable_family_prop(visual, remote_prop_asset(visual), mesh, transform, family_fallback);
      if (!live(mesh)) log_consumable_prop_skip(context, kind, kSkipFamilyMissing, u"family-mesh-missing", visual, item_id);
    } else {
      log_consumable_prop_skip(context, kind, kSkipItemUnknown, u"item-not-known-yet", visual, item_id);
    }
  }
  if (!live(mesh)) {
    log_consumable_prop_skip(context, kind, kSkipMeshNotLoaded, u"mesh-not-loaded", visual, item_id);
    // Hides without destroying, so the component stays on the proxy for the next prop.
    clear_remote_prop(false);
    return false;
  }
  r.last_skip_reason = 0;

  const double now = monotonic_now_ms();
  UObject* component = r.component;
  // A component is reused if its handle still resolves and its outer is this proxy; one left on an
  // earlier proxy actor is not.
  if (component == nullptr || resolve_weak_object_handle(r.component_handle) != component || !live(component) ||
      component->GetOuterPrivate() != proxy) {
    const double next_create = r.next_create_ms;
    // Forgets mesh, parent and the rest, which forces the rebind below for the new component. The
    // create time is carried over, or the interval would be lost with the record.
    r = RemotePropRecord{};
    r.next_create_ms = next_create;
    if (next_create > now) return false;
    // Set before the attempt, so a failure waits too: an attempt at 100000 allows the next one at
    // 101500.
    r.next_create_ms = now + kCreateIntervalMs;
    UObject* cls = static_mesh_component_class();
    component = cls != nullptr ? call_add_component_by_class(proxy, cls, true, false) : nullptr;
    if (component == nullptr) return false;
    const WeakObjectHandle handle = live(component) ? to_weak_object_handle(component) : 0;
    if (handle == 0) {
      call_destroy_component(component);
      return false;
    }
    r.component = component;
    r.component_handle = handle;
    make_component_visual_only(component, consume ? u"remote consumable item" : u"remote mining pickaxe");
    write_bool_property(component, u"bUseAttachParentBound", true);
    write_real_property(component, u"BoundsScale", 2.0);
    // Starts hidden to agree with shown == 0 in the fresh record; the visibility step at the end
    // then sees a real change.
    set_component_visible(component, false);
  }

  // A line of the attach, show and hide events: the event, the interaction, then its own fields.
  const auto write_line = [&](RC::StringViewType event, const RC::StringType& rest) {
    append_feature_log_line(path_join(core.options.runtime_directory, kPropLog),
                            u"event=" + RC::StringType(event) + u" interaction=" + num(kind) + u" visual=" +
                                num(visual) + u" presentationItemId=" + num(item_id) + rest);
  };
  // The generation is part of the comparison below, so a change of appearance attaches the prop
  // again even if the mesh and socket stay the same.
  const std::uint32_t generation = context.mutable_state.mutableGeneration;
  if (r.parent != proxy_mesh || r.mesh != mesh || r.socket != socket || r.visual_kind != visual ||
      r.item_id != prop_item || r.family_fallback != family_fallback || r.generation != generation) {
    if (!call_set_static_mesh(component, mesh) || !call_attach_to_component(component, proxy_mesh, socket, false)) {
      clear_remote_prop(true);
      // Has to follow the clearing, which resets the create time along with the record. The retry
      // then waits 500 ms.
      r.next_create_ms = now + kRebindRetryMs;
      return false;
    }
    write_vector_property(component, u"RelativeLocation", vec(transform.location));
    write_vector_property(component, u"RelativeRotation", vec(transform.rotation));
    write_vector_property(component, u"RelativeScale3D", vec(transform.scale));
    write_bool_property(component, u"bUseAttachParentBound", true);
    write_real_property(component, u"BoundsScale", 2.0);
    // The record is filled once mesh and attachment have both succeeded; recorded earlier, a
    // failed attach would look finished and not be tried again.
    r.parent = proxy_mesh;
    r.mesh = mesh;
    r.socket = socket;
    r.visual_kind = visual;
    r.item_id = prop_item;
    r.family_fallback = family_fallback;
    r.generation = generation;
    if (consume) {
      // Logs what the component now reports, not what was written. An unreadable value shows as 0
      // or -1.
      const auto bounds = read_bool_property(component, u"bUseAttachParentBound");
      const auto scale = read_real_property(component, u"BoundsScale");
      write_line(u"prop-rebind", u" familyFallback=" + num(family_fallback) + u" socket=" + r.socket +
                                     u" parentBounds=" + num(bounds.value_or(0)) +
                                     u" boundsScale=" + real(scale.value_or(-1)));
    }
  }

  // Acts on the change alone, so a prop that stays visible costs no engine call and no log line
  // per tick.
  if (visible && r.shown == 0) {
    set_component_visible(component, true);
    if (consume) {
      const auto shown = read_bool_property(component, u"bVisible");
      const auto hidden = read_bool_property(component, u"bHiddenInGame");
      write_line(u"prop-visible", u" familyFallback=" + num(family_fallback) + u" socket=" + r.socket +
                                      u" visible=" + num(shown.value_or(0)) + u" hidden=" + num(hidden.value_or(1)));
    }
  } else if (!visible && r.shown != 0) {
    set_component_visible(component, false);
    if (consume) write_line(u"prop-hidden", u" socket=" + r.socket);
  }
  r.shown = visible ? 1 : 0;
  return true;
}

}  // namespace Brask
