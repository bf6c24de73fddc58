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

// The dispatches in progress on this thread, innermost first, as a list
// through their stack frames (a plain pointer, so it outlives every static
// that dispatches while it is destroyed). A listener may replace the content
// it was called for (a script rebuilding a list from a click on one of its
// rows); the destroyed elements are cleared here so the dispatch never
// touches them again.
struct PathRegistration;
thread_local PathRegistration* t_innermost_dispatch = nullptr;

struct PathRegistration {
  explicit PathRegistration(Vector<Element*>& path) : path_(path), outer_(t_innermost_dispatch) {
    t_innermost_dispatch = this;
  }
  ~PathRegistration() { t_innermost_dispatch = outer_; }
  PathRegistration(const PathRegistration&) = delete;
  PathRegistration& operator=(const PathRegistration&) = delete;
  Vector<Element*>& path_;
  PathRegistration* outer_;
};

// Runs the element at path[index]; stops once that element is gone.
void run_listeners(Vector<Element*>& path, size_t index, Event& event, bool capture_listeners, bool all) {
  Element* element = path[index];
  if (element == nullptr) return;
  // Copy first: a listener may add or remove listeners while it runs.
  const auto listeners = ElementAccess::listeners(*element);
  event.SetCurrentElement(element);
  for (const auto& l : listeners) {
    if (path[index] == nullptr) return;
    if (l.event != event.GetType()) continue;
    if (!all && l.capture != capture_listeners) continue;
    l.listener->ProcessEvent(event);
    if (!event.IsImmediatePropagating()) return;
  }
}

}  // namespace

void element_destroyed(Element& element) {
  for (PathRegistration* r = t_innermost_dispatch; r != nullptr; r = r->outer_) {
    for (Element*& e : r->path_) {
      if (e == &element) e = nullptr;
    }
  }
}

bool dispatch_event(Element& target, const String& type, const Dictionary& parameters) {
  const EventSpec spec = event_spec(type);
  const EventId id = spec.id;
  Event event(&target, id, type, parameters, spec.interruptible);

  // path[0] is the target, then its ancestors, nearest first.
  Vector<Element*> path{&target};
  for (Element* e = target.GetParentNode(); e != nullptr; e = e->GetParentNode()) path.push_back(e);
  const PathRegistration registration(path);
  // Without its target the event has nothing left to report.
  auto target_alive = [&] { return path[0] != nullptr; };

  event.SetPhase(EventPhase::Capture);
  for (size_t i = path.size() - 1; i >= 1 && event.IsPropagating() && target_alive(); --i) {
    run_listeners(path, i, event, true, false);
  }
  if (event.IsPropagating() && target_alive()) {
    event.SetPhase(EventPhase::Target);
    run_listeners(path, 0, event, false, true);
  }
  if (spec.bubbles) {
    event.SetPhase(EventPhase::Bubble);
    for (size_t i = 1; i < path.size(); ++i) {
      if (!event.IsPropagating() || !target_alive()) break;
      run_listeners(path, i, event, false, false);
    }
  }
  if (!target_alive()) return false;
  const bool propagating = event.IsPropagating();
  if (propagating) {
    event.SetPhase(EventPhase::Target);
    event.SetCurrentElement(&target);
    ElementAccess::default_action(target, event);
  }
  return propagating;
}

}  // namespace Rml::detail
