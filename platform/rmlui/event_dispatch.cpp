// Event specifications and the three-phase dispatch.
#include <array>

#include "platform/rmlui/detail.h"
#include "platform/rmlui/element.h"

namespace Rml::detail {

namespace {

constexpr std::array<EventSpec, 33> kSpecs{{
    {EventId::Invalid, "invalid", false, false},
    {EventId::Mousedown, "mousedown", true, true},
    {EventId::Mousescroll, "mousescroll", true, true},
    {EventId::Mouseover, "mouseover", true, true},
    {EventId::Mouseout, "mouseout", true, true},
    {EventId::Focus, "focus", false, false},
    {EventId::Blur, "blur", false, false},
    {EventId::Keydown, "keydown", true, true},
    {EventId::Keyup, "keyup", true, true},
    {EventId::Textinput, "textinput", true, true},
    {EventId::Mouseup, "mouseup", true, true},
    {EventId::Click, "click", true, true},
    {EventId::Dblclick, "dblclick", true, true},
    {EventId::Load, "load", false, false},
    {EventId::Unload, "unload", false, false},
    {EventId::Show, "show", false, false},
    {EventId::Hide, "hide", false, false},
    {EventId::Mousemove, "mousemove", true, true},
    {EventId::Dragmove, "dragmove", true, true},
    {EventId::Drag, "drag", false, true},
    {EventId::Dragstart, "dragstart", false, true},
    {EventId::Dragover, "dragover", true, true},
    {EventId::Dragdrop, "dragdrop", true, true},
    {EventId::Dragout, "dragout", true, true},
    {EventId::Dragend, "dragend", true, true},
    {EventId::Handledrag, "handledrag", false, true},
    {EventId::Resize, "resize", false, false},
    {EventId::Scroll, "scroll", false, true},
    {EventId::Animationend, "animationend", false, true},
    {EventId::Transitionend, "transitionend", false, true},
    {EventId::Change, "change", false, true},
    {EventId::Submit, "submit", true, true},
    {EventId::Tabchange, "tabchange", false, true},
}};

}  // namespace

EventSpec event_spec(const String& type) {
  for (const EventSpec& spec : kSpecs) {
    if (type == spec.type) return spec;
  }
  // Custom events are interruptible and bubble.
  return EventSpec{EventId::Invalid, "", true, true};
}

EventSpec event_spec(EventId id) {
  const auto index = static_cast<size_t>(id);
  return index < kSpecs.size() ? kSpecs[index] : kSpecs[0];
}

namespace {

void run_listeners(Element& element, Event& event, bool capture_listeners, bool all) {
  // Copy first: a listener may add or remove listeners while it runs.
  const auto listeners = ElementAccess::listeners(element);
  event.SetCurrentElement(&element);
  for (const auto& l : listeners) {
    if (l.event != event.GetType()) continue;
    if (!all && l.capture != capture_listeners) continue;
    l.listener->ProcessEvent(event);
    if (!event.IsImmediatePropagating()) return;
  }
}

}  // namespace


bool dispatch_event(Element& target, const String& type, const Dictionary& parameters) {
  const EventSpec spec = event_spec(type);
  const EventId id = spec.id;
  Event event(&target, id, type, parameters, spec.interruptible);

  Vector<Element*> path;  // target's ancestors, nearest first
  for (Element* e = target.GetParentNode(); e != nullptr; e = e->GetParentNode()) path.push_back(e);

  event.SetPhase(EventPhase::Capture);
  for (auto it = path.rbegin(); it != path.rend() && event.IsPropagating(); ++it) {
    run_listeners(**it, event, true, false);
  }
  if (event.IsPropagating()) {
    event.SetPhase(EventPhase::Target);
    run_listeners(target, event, false, true);
  }
  if (spec.bubbles) {
    event.SetPhase(EventPhase::Bubble);
    for (Element* e : path) {
      if (!event.IsPropagating()) break;
      run_listeners(*e, event, false, false);
    }
  }
  const bool propagating = event.IsPropagating();
  if (propagating) {
    event.SetPhase(EventPhase::Target);
    event.SetCurrentElement(&target);
    ElementAccess::default_action(target, event);
  }
  return propagating;
}

}  // namespace Rml::detail
