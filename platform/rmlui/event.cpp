/*
 * Builds an event in its propagating state and lets listeners end it early; both stop calls do
 * nothing unless the event was created interruptible.
 */
#include "platform/rmlui/event.h"

namespace Rml {

Event::Event(Element* target, EventId id, String type, Dictionary parameters, bool interruptible)
    : target_(target), id_(id), type_(std::move(type)), parameters_(std::move(parameters)),
      interruptible_(interruptible) {}

Event::~Event() = default;

void Event::StopPropagation() {
  if (interruptible_) propagating_ = false;
}

void Event::StopImmediatePropagation() {
  if (interruptible_) {
    propagating_ = false;
    immediate_propagating_ = false;
  }
}

}  // namespace Rml
