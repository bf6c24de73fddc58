// The remote player's nameplate: a widget component on the proxy holding the
// game's display-name widget, published once the player's identity is known and
// shown only near the local player and in front of them. Hides and shows of a
// human player's nameplate are confirmed by reading the component back.
#include <cmath>
#include <numbers>
#include <string>

#include "native/avatars/nameplate_text.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

using RC::Unreal::AActor;
using RC::Unreal::FVector;
using RC::Unreal::UObject;

constexpr const char16_t* kWidgetComponentClass = u"/Script/UMG.WidgetComponent";
constexpr const char16_t* kDisplayNameWidget = u"/Game/UI/Crosshair/W_DisplayName_DravikFont.W_DisplayName_DravikFont_C";

// Ids with the top bit set are not human: 5 is human, 0x80000005 is not. The split decides whether
// visibility changes must be confirmed and which fallbacks may write the text.
bool human(std::uint32_t id) { return id != 0 && (id & 0x80000000u) == 0; }
bool live(UObject* o) { return o != nullptr && is_live_object(o); }

}  // namespace

// Clearing the retry time lets the next update run without waiting, and clearing the applied flag
// makes it publish the text again. nameplateVisible is left alone, since nothing on the component
// has changed yet.
void KvoNativeMod::mark_authoritative_identity_received(PlayerContext& context) {
  auto& p = context.proxy_state;
  p.nameplate_next_attempt_ms = 0;
  context.nameplate.nameplateApplied = 0;
  context.nameplate.nameplateText.clear();
  p.nameplate_stage = u"authoritative-identity-received";
}

// One pass checks the proxy and the retry time, then identity, name and range, then builds or
// finds the component and its widget, writes the text and sets visibility last. A step that fails
// records its stage and ends the pass, and a later pass starts over from the stored state. It
// handles the current context's player.
void KvoNativeMod::update_remote_nameplate() {
  PlayerContext& c = current_player_context();
  auto& p = c.proxy_state;
  auto& n = c.nameplate;
  const std::uint32_t id = c.identity.playerId;
  const bool is_human = human(id);
  const double now = monotonic_now_ms();
  AActor* proxy = current_remote_proxy_actor();
  // Ends a pass as "return retry(...)" and holds off the next one for 250 ms: a failure at 1000 is
  // tried again from 1250.
  auto retry = [&](const char16_t* stage) {
    if (stage != nullptr) p.nameplate_stage = stage;
    p.nameplate_next_attempt_ms = now + 250.0;
  };
  // A stored time of 0 means no wait is pending.
  auto waiting = [&] { return p.nameplate_next_attempt_ms > 0 && now < p.nameplate_next_attempt_ms; };
  // Visibility with read-back for human players; direct writes for the others.
  auto set_visible = [&](bool visible) -> bool {
    UObject* comp = p.nameplate_component;
    if (!live(comp)) return false;
    // This branch reads nothing back and leaves nameplateVisible to the caller, which sets it at
    // the end of the pass.
    if (!is_human) {
      write_bool_property(comp, u"bHiddenInGame", !visible);
      write_bool_property(comp, u"bVisible", visible);
      invoke_with_two_bools(comp, u"SetHiddenInGame", u"NewHidden", !visible, u"bPropagateToChildren", false);
      invoke_with_two_bools(comp, u"SetVisibility", u"bNewVisibility", visible, u"bPropagateToChildren", false);
      return true;
    }
    // Both calls run before either result is tested, so a failure of the first does not skip the
    // second. Showing is confirmed when both succeed and the component then reads bVisible true
    // and bHiddenInGame false.
    const bool a = invoke_with_two_bools(comp, u"SetHiddenInGame", u"NewHidden", !visible, u"bPropagateToChildren", false);
    const bool b = invoke_with_two_bools(comp, u"SetVisibility", u"bNewVisibility", visible, u"bPropagateToChildren", false);
    const auto hidden = read_bool_property(comp, u"bHiddenInGame");
    const auto shown = read_bool_property(comp, u"bVisible");
    const bool confirmed = a && b && hidden && shown && (*shown != 0) == visible && (*hidden != 0) == !visible;
    if (confirmed) n.nameplateVisible = visible ? 1 : 0;
    // An unconfirmed change leaves the component's state unknown: the next
    // attempt starts again from hiding and republishing.
    if (!confirmed) n.nameplateApplied = 0;
    return confirmed;
  };
  auto hide = [&] { return set_visible(false); };

  // No retry time is set here, so work can resume as soon as a proxy and an id exist. The
  // component pointer is kept for now; the owner check below drops it if the proxy has changed.
  if (proxy == nullptr || id == 0) {
    p.nameplate_widget_handle = 0;
    n.nameplateWidgetValid = 0;
    n.nameplateApplied = 0;
    n.nameplateVisible = 0;
    n.nameplateDistance = 0;
    n.nameplateViewDot = -1.0;
    p.nameplate_stage = u"proxy-or-player-unavailable";
    return;
  }
  // Only a component of this proxy is ours: once the engine took it, the
  // pointer may name another object, another player's nameplate even.
  if (p.nameplate_component != nullptr && !has_outer(p.nameplate_component, proxy)) {
    p.nameplate_component = nullptr;
    p.nameplate_registration_pending = 0;
  }
  // Every way on from here first waits out a pending retry, with nothing done
  // before: a player between attempts stops here.
  if (waiting()) return;

  const auto message_it = net.player_identity_packets.find(id);
  const std::vector<std::uint8_t>* message =
      message_it != net.player_identity_packets.end() ? &message_it->second : nullptr;
  const auto join_it = net.player_join_records.find(id);
  // The stored packet alone is not enough: the join record must also be active, with its name
  // known and its identity applied.
  const bool identity_complete = message != nullptr && join_it != net.player_join_records.end() &&
                                 join_it->second.active && join_it->second.name_known &&
                                 join_it->second.identity_applied;
  const bool component_live = live(p.nameplate_component);

  if (is_human && !identity_complete) {
    // Having no live component counts as hidden, since there is nothing on screen to take down.
    const bool hidden = !component_live || hide();
    n.nameplateApplied = 0;
    n.nameplateText.clear();
    retry(hidden ? u"waiting-for-fresh-resolved-nameplate" : u"human-nameplate-hide-unconfirmed");
    return;
  }
  // With the applied flag at 0, the text on the component may be outdated, so it has to be hidden
  // before anything else touches it.
  if (is_human && !n.nameplateApplied && component_live) {
    if (!hide()) return retry(u"human-nameplate-hide-unconfirmed");
  }

  const auto name_it = net.player_display_names.find(id);
  const RC::StringType display = name_it != net.player_display_names.end() ? name_it->second : RC::StringType();
  if (display.empty()) {
    if (!is_human && n.nameplateVisible) hide();
    if (is_human && component_live && !hide()) {
      n.nameplateApplied = 0;
      return retry(u"human-nameplate-hide-unconfirmed");
    }
    n.nameplateWidgetValid = component_live ? 1 : 0;
    n.nameplateApplied = 0;
    if (!is_human) n.nameplateVisible = 0;
    n.nameplateText.clear();
    return retry(u"waiting-for-authoritative-identity");
  }

  RC::StringType name = display;
  bool show_flag = true, leave_out_id = false;
  // Both flag bytes must lie inside the packet, low byte first. Bytes 05 00 give 5: bit 1 shows
  // the plate, bit 4 leaves out the id, and bit 2 for a custom name is off. A shorter packet keeps
  // the defaults, which are to show the plate and not leave out the id.
  if (message != nullptr && message->size() >= kIdentityFlagsOffset + 2) {
    const std::uint16_t flags = static_cast<std::uint16_t>((*message)[kIdentityFlagsOffset] |
                                                           ((*message)[kIdentityFlagsOffset + 1] << 8));
    show_flag = (flags & 1) != 0;
    leave_out_id = (flags & 4) != 0;
    if (flags & 2) {
      if (auto custom = read_custom_display_name(*message)) {
        name = *custom;
      } else if (is_human) {
        const bool hidden = !component_live || hide();
        n.nameplateApplied = 0;
        return retry(hidden ? u"resolved-custom-name-invalid" : u"human-nameplate-hide-unconfirmed");
      }
    }
  }

  // Reset before measuring: if either location can't be had, the player counts as out of range and
  // the plate heads for hidden.
  n.nameplateDistance = 0;
  n.nameplateViewDot = -1.0;
  bool in_range = false;
  AActor* local = core.local_pawn != nullptr && is_live_object(core.local_pawn) ? core.local_pawn : find_local_player_actor();
  FVector local_at, proxy_at;
  if (local != nullptr && get_finite_actor_location(local, local_at) && get_finite_actor_location(proxy, proxy_at)) {
    const double dx = proxy_at.GetX() - local_at.GetX(), dy = proxy_at.GetY() - local_at.GetY();
    // Height is ignored, so a player straight above or below counts as close.
    const double d = std::hypot(dx, dy);
    n.nameplateDistance = d;
    if (d <= 800.0) {
      // Below one unit the direction means little and the division by d could be by zero, so the
      // player counts as in view.
      if (d <= 1.0) {
        n.nameplateViewDot = 1.0;
        in_range = true;
      } else {
        const double yaw = local->K2_GetActorRotation().GetYaw() * std::numbers::pi / 180.0;
        // The cosine of the angle between the local actor's heading and the direction to the
        // proxy. With yaw 0, dx 300 and dy 400, d is 500 and the value 0.6.
        n.nameplateViewDot = (std::cos(yaw) * dx + std::sin(yaw) * dy) / d;
        // Within 250 units the heading doesn't matter. Beyond that, a hidden plate appears at 0.30
        // (about 72 degrees off the heading) and a visible one stays down to 0.22 (about 77
        // degrees), so small turns at the edge don't make it flicker.
        in_range = d <= 250.0 || n.nameplateViewDot >= (n.nameplateVisible ? 0.22 : 0.30);
      }
    }
  }

  bool created = false;
  // The pending flag brings a later pass back here when an earlier one created the component but
  // failed before finishing it. That component is then reused instead of adding a second one to
  // the proxy.
  if (!live(p.nameplate_component) || p.nameplate_registration_pending) {
    if (!live(p.nameplate_component)) {
      auto* cls = RC::Unreal::UObjectGlobals::FindObject<RC::Unreal::UClass>(nullptr, nullptr, kWidgetComponentClass);
      if (cls == nullptr) {
        n.nameplateWidgetValid = 0;
        n.nameplateApplied = 0;
        return retry(u"nameplate-component-class-unavailable");
      }
      UObject* comp = call_add_component_by_class(proxy, cls, true, true);
      if (!live(comp)) {
        n.nameplateWidgetValid = 0;
        n.nameplateApplied = 0;
        return retry(u"nameplate-component-create-failed");
      }
      // Stored and marked pending before the steps that can still fail, so a retry finds it.
      p.nameplate_component = comp;
      p.nameplate_registration_pending = 1;
    }
    UObject* comp = p.nameplate_component;
    if (is_human && !hide()) {
      n.nameplateApplied = 0;
      return retry(u"deferred-nameplate-hide-unconfirmed");
    }
    // The widget class and the layout properties are set before the add is finished, so the
    // component already has them at that point.
    UObject* widget_class = load_object_by_soft_path(kDisplayNameWidget);
    if (!live(widget_class) || !write_object_property(comp, u"WidgetClass", widget_class)) {
      n.nameplateWidgetValid = 0;
      n.nameplateApplied = 0;
      return retry(u"nameplate-widget-class-write-failed");
    }
    write_byte_property(comp, u"Space", 1);
    write_bool_property(comp, u"bDrawAtDesiredSize", true);
    write_bool_property(comp, u"bReceiveHardwareInput", false);
    write_int32_property(comp, u"LayerZOrder", nameplate_layer_z_order(id));
    if (!call_finish_add_component(proxy, comp, true)) {
      n.nameplateWidgetValid = 0;
      n.nameplateApplied = 0;
      return retry(u"nameplate-component-finish-failed");
    }
    // From here on later passes skip this block while the component lives, so the attachment and
    // the writes below happen once per component.
    p.nameplate_registration_pending = 0;
    call_attach_to_component(comp, read_object_property(proxy, u"RootComponent"), nullptr, false);
    write_vector_property(comp, u"RelativeLocation", FVector(0, 0, 110));
    write_bool_property(comp, u"bDrawAtDesiredSize", true);
    write_bool_property(comp, u"bReceiveHardwareInput", false);
    write_byte_property(comp, u"Space", 1);
    write_bool_property(comp, u"PrimaryComponentTick.bCanEverTick", false);
    write_bool_property(comp, u"PrimaryComponentTick.bStartWithTickEnabled", false);
    if (is_human && !hide()) {
      n.nameplateApplied = 0;
      return retry(u"registered-nameplate-hide-unconfirmed");
    }
    invoke_no_param_function(comp, u"InitWidget");
    // With the handle cleared, whatever widget is found below counts as new and gets its text
    // published.
    p.nameplate_widget_handle = 0;
    n.nameplateWidgetValid = 0;
    n.nameplateApplied = 0;
    if (!is_human) n.nameplateVisible = 0;
    n.nameplateText.clear();
    p.nameplate_stage = u"dedicated-nameplate-component-created";
    created = true;
  }
  UObject* comp = p.nameplate_component;
  write_bool_property(comp, u"bOwnerNoSee", false);
  write_bool_property(comp, u"bOnlyOwnerSee", false);
  write_bool_property(comp, u"bRenderInMainPass", true);
  write_bool_property(comp, u"bRenderInDepthPass", true);

  UObject* widget = read_object_property(comp, u"Widget");
  // The first try asks the component for its user widget; the second runs InitWidget, reads the
  // property again and asks once more if that is still empty. This also covers a pass that ended
  // before the InitWidget call above.
  for (int attempt = 0; attempt < 2 && !live(widget); ++attempt) {
    if (is_human && !hide()) return retry(u"missing-widget-hide-unconfirmed");
    if (attempt == 1) {
      invoke_no_param_function(comp, u"InitWidget");
      widget = read_object_property(comp, u"Widget");
    }
    if (!live(widget)) widget = invoke_object_return(comp, u"GetUserWidgetObject");
  }
  if (!live(widget)) {
    p.nameplate_widget_handle = 0;
    n.nameplateWidgetValid = 0;
    n.nameplateApplied = 0;
    return retry(u"overhead-widget-unavailable");
  }
  const WeakObjectHandle widget_handle = to_weak_object_handle(widget);
  // Both the handle and the object it resolves to must match, because an equal address alone could
  // belong to a newer object. A replaced widget doesn't hold our text, so the applied state is
  // dropped.
  if (widget_handle == 0 || widget_handle != p.nameplate_widget_handle ||
      resolve_weak_object_handle(p.nameplate_widget_handle) != widget) {
    if (is_human && !hide()) return retry(u"replaced-widget-hide-unconfirmed");
    n.nameplateApplied = 0;
    n.nameplateText.clear();
  }
  p.nameplate_widget_handle = widget_handle;
  n.nameplateWidget = widget;
  n.nameplateWidgetValid = 1;

  const bool speaking = voice.chat != nullptr && voice.chat->is_speaking(id);
  // The speaking state goes into the text, so a change that alters the composed string is
  // published like a new name.
  const RC::StringType text = compose_nameplate_text(name, id, leave_out_id, speaking);
  UObject* block = read_object_property(widget, u"Text_CharacterName");
  const WeakObjectHandle block_handle = live(block) ? to_weak_object_handle(block) : 0;
  bool publish = !n.nameplateApplied || text != n.nameplateText;
  // For human players a replaced text block also forces publishing. A missing block has handle 0
  // and does the same, which leaves written false below and keeps the plate hidden.
  if (is_human && (block_handle == 0 || block_handle != p.nameplate_text_block_handle ||
                   resolve_weak_object_handle(p.nameplate_text_block_handle) != block)) {
    publish = true;
  }
  // Human text is changed only behind a confirmed hide. That hide sets nameplateVisible to 0, so
  // the plate counts as not shown in the delay below.
  if (publish && is_human && !hide()) return retry(u"text-publication-hide-unconfirmed");

  // Text that is already in place counts as written; otherwise one of the writes below has to
  // succeed.
  bool written = n.nameplateApplied && !publish;
  bool through_fallback = false;
  if (live(block)) {
    if (publish) {
      written = invoke_with_text_arg(block, u"SetText", u"InText", text);
      if (!written && !is_human) {
        written = set_text_property_by_name(block, u"Text", text);
        through_fallback = written;
      }
    }
    write_byte_property(block, u"Visibility", 3);
  } else if (!is_human && publish) {
    written = set_text_property_by_name(widget, u"CharacterName", text);
  }

  bool wanted = in_range && show_flag;
  const std::uint64_t tick = Platform::tick_count_ms();
  // A change of visibility must hold for 250 ms. State 2 means settled, 1 waiting to show, 0
  // waiting to hide. If the wish flips at tick 5000, the old state stays until 5249 and the new
  // one applies from 5250; flipping back in between clears the wait.
  if (wanted == (n.nameplateVisible != 0)) {
    n.nameplateState = 2;
    p.nameplate_pending_since_tick = 0;
  } else {
    if (n.nameplateState != (wanted ? 1 : 0)) {
      n.nameplateState = wanted ? 1 : 0;
      p.nameplate_pending_since_tick = tick;
    }
    if (tick - p.nameplate_pending_since_tick < 250) wanted = n.nameplateVisible != 0;
  }
  // For a human, a cleared show flag hides the plate in this pass, without the delay; for the
  // others it goes through the delay as part of wanted.
  const bool show = is_human ? (identity_complete && written && wanted && show_flag) : (written && wanted);
  // Text set by a plain property write on a visible plate is followed by a hide and a show, since
  // SetText never ran.
  if (through_fallback && show && n.nameplateVisible) {
    set_visible(false);
    // A new component gets its visibility set even when the tracked value already agrees, because
    // that value was not read from it.
    set_visible(true);
  } else if (created || show != (n.nameplateVisible != 0)) {
    if (!set_visible(show) && is_human) {
      n.nameplateApplied = 0;
      return retry(u"human-nameplate-visibility-unconfirmed");
    }
  }
  n.nameplateText = text;
  n.nameplateApplied = written ? 1 : 0;
  // Kept only after a write, so a failed one makes the next pass publish again.
  p.nameplate_text_block_handle = written ? block_handle : 0;
  // For human players set_visible has already stored the confirmed value.
  if (!is_human) n.nameplateVisible = show ? 1 : 0;
  p.nameplate_stage = !written ? u"dedicated-name-write-failed"
                      : wanted ? u"dedicated-name-and-id-shown"
                               : u"name-set-and-hidden";
  // A written plate is looked at again after 100 ms to follow distance, heading and speech; a
  // failed write waits 250 ms.
  p.nameplate_next_attempt_ms = now + (written ? 100.0 : 250.0);
}

}  // namespace Brask
