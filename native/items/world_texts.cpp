// The server scripts' floating texts: one engine text component per text on
// the local pawn, placed at the text's position, facing the player and shown
// only within its visibility distance.
#include <cmath>
#include <numbers>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/items/server_commands.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FRotator;
using RC::Unreal::FVector;
using RC::Unreal::UObject;
using RC::Unreal::UObjectGlobals;

namespace {

// Keeps an engine text component on the local pawn for entries of items.script_texts, in passes of
// update_lua_world_texts spaced 50 ms apart unless the next-update time is 0. For an entry, a pass
// first handles removal, then makes or rebuilds the component through
// create_script_text_component, and last places, shows and turns it. The entry holds its component
// as a raw pointer plus a weak handle, and live_component compares the two before an older pointer
// is used again. The rebuild and visibility_known flags carry unfinished work into later passes.
constexpr RC::CharType kTextRenderClass[] = u"/Script/Engine.TextRenderComponent";

// The raw pointer counts only while the weak handle still resolves to that same object. Otherwise
// both fields are cleared and the caller sees null, so a component the engine has freed is not
// touched.
UObject* live_component(ScriptWorldText& t) {
  if (t.component == nullptr) return nullptr;
  UObject* resolved = resolve_weak_object_handle(t.component_handle);
  if (resolved != t.component || !is_live_object(resolved)) {
    t.component = nullptr;
    t.component_handle = 0;
    return nullptr;
  }
  return resolved;
}

void destroy_component(ScriptWorldText& t, UObject* component) {
  if (component != nullptr) {
    set_component_visible(component, false);
    call_destroy_component(component);
  }
  t.component = nullptr;
  t.component_handle = 0;
}

}  // namespace

UObject* KvoNativeMod::text_render_component_class() {
  UObject* cached = resolve_weak_object_handle(items.text_render_class);
  if (cached != nullptr && is_live_object(cached)) return cached;
  UObject* found = EngineGuard::or_else<UObject*>(
      nullptr, [&] { return UObjectGlobals::StaticFindObject(nullptr, nullptr, kTextRenderClass); });
  // A miss stores 0, so the next call searches again instead of remembering the failure.
  items.text_render_class = found != nullptr ? to_weak_object_handle(found) : 0;
  return found;
}

bool KvoNativeMod::create_script_text_component(ScriptWorldText& t, AActor* pawn) {
  UObject* cls = text_render_component_class();
  if (cls == nullptr) return false;
  UObject* c = call_add_component_by_class(pawn, cls, false, true);
  if (c == nullptr || !is_live_object(c)) return false;
  set_component_visible(c, false);
  make_component_visual_only(c, u"script-3d-text");
  // The properties go in between the add and call_finish_add_component. The entry receives the
  // component only after the text write and the finish both succeed, so a failed try leaves
  // nothing in it.
  write_bool_property(c, u"bAlwaysRenderAsText", true);
  write_byte_property(c, u"HorizontalAlignment", 1);
  write_byte_property(c, u"VerticalAlignment", 1);
  const bool text_set = set_text_property_by_name(c, u"Text", t.text);
  write_real_property(c, u"WorldSize", 30.0 * t.scale);
  write_real_property(c, u"XScale", 1.0);
  write_real_property(c, u"YScale", 1.0);
  write_color_property(c, u"TextRenderColor", t.red, t.green, t.blue, t.alpha);
  if (!text_set || !call_finish_add_component(pawn, c, false)) {
    set_component_visible(c, false);
    call_destroy_component(c);
    return false;
  }
  t.component = c;
  t.component_handle = to_weak_object_handle(c);
  return true;
}

// Frees at most one entry per call and returns right after the erase, because the loop's iterator
// is no longer valid then.
bool evict_destroyed_script_text(ItemsState& items) {
  for (auto it = items.script_texts.begin(); it != items.script_texts.end(); ++it) {
    if (!it->second.destroy) continue;
    destroy_component(it->second, live_component(it->second));
    items.script_texts.erase(it);
    return true;
  }
  return false;
}

void KvoNativeMod::update_lua_world_texts() {
  if (items.script_texts.empty()) return;
  const double now = monotonic_now_ms();
  if (items.script_texts_next_update_ms > 0 && now < items.script_texts_next_update_ms) return;
  items.script_texts_next_update_ms = now + 50.0;
  AActor* pawn = core.local_pawn;
  FVector pawn_at;
  const bool pawn_live = pawn != nullptr && is_live_object(pawn);
  const bool pawn_placed = pawn_live && get_finite_actor_location(pawn, pawn_at);
  for (auto it = items.script_texts.begin(); it != items.script_texts.end();) {
    ScriptWorldText& t = it->second;
    // Removal comes before the pawn check, so a marked text goes even when there is no pawn.
    if (t.destroy) {
      destroy_component(t, live_component(t));
      it = items.script_texts.erase(it);
      continue;
    }
    ++it;
    if (!pawn_live) {
      // The component went with the pawn.
      t.component = nullptr;
      t.component_handle = 0;
      t.rebuild = true;
      t.visibility_known = false;
      continue;
    }
    UObject* c = live_component(t);
    if (t.rebuild && c != nullptr) {
      destroy_component(t, c);
      c = nullptr;
      t.visibility_known = false;
      t.next_create_ms = 0;
    }
    if (c == nullptr) {
      // After a failed try at 5000 ms the next comes at 6000 ms or later. Success resets the time
      // to 0, so a component lost afterwards is replaced without this wait.
      if (t.next_create_ms != 0 && now < t.next_create_ms) continue;
      t.next_create_ms = now + 1000.0;
      if (!create_script_text_component(t, pawn)) {
        t.rebuild = true;
        t.visibility_known = false;
        continue;
      }
      c = t.component;
      t.rebuild = false;
      t.visibility_known = false;
      t.next_create_ms = 0;
    }
    if (!call_set_world_location(c, FVector(t.x, t.y, t.z)) || !pawn_placed) continue;
    const double dx = pawn_at.GetX() - t.x, dy = pawn_at.GetY() - t.y, dz = pawn_at.GetZ() - t.z;
    const bool visible = dx * dx + dy * dy + dz * dz <= t.visible_distance * t.visible_distance;
    if (!t.visibility_known || visible != t.visible) {
      set_component_visible(c, visible);
      t.visibility_known = true;
      t.visible = visible;
    }
    // Only the yaw turns, which keeps the text upright: with the text at x 500 and the pawn at the
    // origin, atan2(0, -500) gives 180 degrees. Within 0.1 cm horizontally there is no usable
    // direction, so the last rotation stays.
    if (visible && dx * dx + dy * dy > 0.01) {
      call_set_world_rotation(c, FRotator(0, std::atan2(dy, dx) * 180.0 / std::numbers::pi, 0));
    }
  }
}

}  // namespace Brask
