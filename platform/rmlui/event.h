#pragma once
// Events and listeners. An event travels from the context's root down to its
// target (capture), at the target, and back up (bubble) unless stopped.

#include "platform/rmlui/variant.h"

namespace Rml {

class Element;

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

enum class EventId : unsigned short {
  Invalid = 0, Mousedown, Mousescroll, Mouseover, Mouseout, Focus, Blur, Keydown, Keyup, Textinput,
  Mouseup, Click, Dblclick, Load, Unload, Show, Hide, Mousemove, Dragmove, Drag, Dragstart, Dragover,
  Dragdrop, Dragout, Dragend, Handledrag, Resize, Scroll, Animationend, Transitionend, Change, Submit,
  Tabchange, NumDefinedIds
};

class Event {
 public:
  Event(Element* target, EventId id, String type, Dictionary parameters, bool interruptible);
  virtual ~Event();

  EventPhase GetPhase() const { return phase_; }
  void SetPhase(EventPhase phase) { phase_ = phase; }
  Element* GetCurrentElement() const { return current_; }
  void SetCurrentElement(Element* element) { current_ = element; }
  Element* GetTargetElement() const { return target_; }
  const String& GetType() const { return type_; }
  EventId GetId() const { return id_; }
  bool operator==(EventId id) const { return id_ == id; }

  // Ends the event after the current element's listeners (interruptible events only).
  void StopPropagation();
  // Ends the event at once, skipping the current element's remaining listeners.
  void StopImmediatePropagation();
  bool IsPropagating() const { return propagating_; }
  bool IsImmediatePropagating() const { return immediate_propagating_; }
  bool IsInterruptible() const { return interruptible_; }

  template <typename T>
  T GetParameter(const String& key, const T& default_value) const {
    auto it = parameters_.find(key);
    return it == parameters_.end() ? default_value : it->second.Get<T>(default_value);
  }
  const Dictionary& GetParameters() const { return parameters_; }

 private:
  Element* target_;
  Element* current_ = nullptr;
  EventId id_;
  String type_;
  Dictionary parameters_;
  bool interruptible_;
  bool propagating_ = true;
  bool immediate_propagating_ = true;
  EventPhase phase_ = EventPhase::None;
};

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void ProcessEvent(Event& event) = 0;
  virtual void OnAttach(Element* /*element*/) {}
  virtual void OnDetach(Element* /*element*/) {}
};

}  // namespace Rml
