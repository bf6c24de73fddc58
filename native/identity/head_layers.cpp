// Taking an identity head layer down: customization ownership retired, the
// component hidden and destroyed, the body's hidden sections shown again.
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "native/identity/local_identity_support.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT: engine types throughout

namespace {

constexpr double kRestoreRetryMs = 150;

}  // namespace

bool clear_identity_head_layer(UObject* owner, UObject* body, IdentityHeadLayer& layer,
                               const std::function<bool(UObject*)>& retire, bool destroy) {
  const double now = monotonic_now_ms();
  if ((layer.stage == u"identity-owned-sections-restore-pending" ||
       layer.stage == u"customization-head-retirement-pending") &&
      now < layer.next_attempt_ms) {
    return false;
  }
  const auto retirement_pending = [&] {
    layer.next_attempt_ms = now + kRestoreRetryMs;
    layer.stage = u"customization-head-retirement-pending";
    return false;
  };
  UObject* component = nullptr;
  const bool has_handle = layer.component_handle != 0;
  if (has_handle && check_weak_object_handle(layer.component_handle, component) == kHandleInvalid) {
    return retirement_pending();
  }
  if (component != layer.component) component = nullptr;
  if (!retire || !retire(component)) return retirement_pending();
  if (has_handle && check_weak_object_handle(layer.component_handle, component) == kHandleInvalid) {
    return retirement_pending();
  }
  if (component != layer.component) component = nullptr;
  bool ok = component == nullptr || hide_component(component);
  UObject* target = layer.body != nullptr ? layer.body : body;
  if (target != nullptr && !is_live_object(target)) {
    ok = forget_hidden_sections_of_gone_component(target, layer.hidden_body_sections) && ok;
    layer.masked_slots = 0;
  } else if (target != nullptr) {
    ok = restore_hidden_sections(target, layer.hidden_body_sections) && ok;
    clear_masked_slot_materials(target, layer.masked_slots);
  }
  if (ok && destroy && component != nullptr && component->GetOuterPrivate() == owner) {
    ok = call_destroy_component(component);
  }
  if (!ok) {
    layer.next_attempt_ms = now + kRestoreRetryMs;
    layer.stage = u"identity-owned-sections-restore-pending";
    return false;
  }
  layer.component = nullptr;
  layer.component_handle = 0;
  layer.identity_mesh = nullptr;
  layer.body = nullptr;
  layer.body_mesh = nullptr;
  layer.masked_slots = 0;
  layer.head_index = 255;
  layer.generation = 0;
  layer.next_attempt_ms = 0;
  layer.stage = u"cleared";
  return true;
}

bool KvoNativeMod::clear_local_identity_head_visual(std::uint8_t destroy) {
  AActor* pawn = core.local_pawn;
  const std::uint32_t player = net.playerId;
  return clear_identity_head_layer(
      pawn, find_pawn_body_component(pawn), identity.local_identity_head_layer,
      [this, player](UObject* component) { return retire_customization_owner_by_key(player, component); },
      destroy != 0);
}

}  // namespace Brask
