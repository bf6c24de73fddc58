/*
 * Emulates Win32 events with a flag, a mutex and a condition variable per event. A handle is a
 * number looked up in one process-wide table; SetEvent, ResetEvent and the wait hold the table
 * lock only for that lookup, then use the event's own lock. The shared pointer they take keeps the
 * event alive if another thread closes the handle meanwhile.
 */
#include "platform/win32/events.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/platform_types.h"

namespace Brask::Platform {
namespace {

struct EventObject {
  std::mutex mutex;
  std::condition_variable changed;
  bool manual = false;
  bool signalled = false;
  std::wstring name;
};

// Handles are table keys, never pointers the caller could forge into memory.
struct EventTable {
  std::mutex mutex;
  // Grows by 4 per create (0x1004, 0x1008, 0x100C) and closed numbers are not handed out again, so
  // a stale handle does not reach a newer event.
  std::uintptr_t next = 0x1004;
  std::unordered_map<std::uintptr_t, std::shared_ptr<EventObject>> handles;
  // Weak, so a name alone keeps no event alive; an expired entry counts as absent and the next
  // create overwrites it.
  std::map<std::wstring, std::weak_ptr<EventObject>> named;
};

EventTable& table() {
  static EventTable* t = new EventTable;  // outlives every static destructor that may close handles
  return *t;
}

thread_local std::uint32_t last_error = kErrorSuccess;

std::shared_ptr<EventObject> lookup(HANDLE handle) {
  EventTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.handles.end()) return nullptr;
  return it->second;
}

}  // namespace

std::uint32_t GetLastError() { return last_error; }
void SetLastError(std::uint32_t error) { last_error = error; }

HANDLE CreateEventW(void*, int manual_reset, int initial_state, const wchar_t* name) {
  EventTable& t = table();
  std::lock_guard lock(t.mutex);
  std::shared_ptr<EventObject> event;
  bool existed = false;
  if (name != nullptr && *name != L'\0') {
    auto it = t.named.find(name);
    if (it != t.named.end()) event = it->second.lock();
    existed = event != nullptr;
  }
  if (!event) {
    event = std::make_shared<EventObject>();
    event->manual = manual_reset != 0;
    event->signalled = initial_state != 0;
    if (name != nullptr && *name != L'\0') {
      event->name = name;
      t.named[name] = event;
    }
  }
  std::uintptr_t key = t.next;
  t.next += 4;
  t.handles.emplace(key, event);
  last_error = existed ? kErrorAlreadyExists : kErrorSuccess;
  return reinterpret_cast<HANDLE>(key);
}

int SetEvent(HANDLE handle) {
  auto event = lookup(handle);
  if (!event) {
    last_error = kErrorInvalidHandle;
    return 0;
  }
  {
    std::lock_guard lock(event->mutex);
    // Changed under the lock, or a waiter could test the flag, miss the change and sleep through
    // the notification.
    event->signalled = true;
  }
  event->changed.notify_all();
  return 1;
}

int ResetEvent(HANDLE handle) {
  auto event = lookup(handle);
  if (!event) {
    last_error = kErrorInvalidHandle;
    return 0;
  }
  std::lock_guard lock(event->mutex);
  event->signalled = false;
  return 1;
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds) {
  auto event = lookup(handle);
  if (!event) {
    last_error = kErrorInvalidHandle;
    return WAIT_FAILED;
  }
  std::unique_lock lock(event->mutex);
  // Tested before sleeping, so 0 milliseconds is a poll, and after each wake-up: the first waiter
  // to clear an auto-reset flag sends the others back to waiting.
  auto ready = [&] { return event->signalled; };
  if (milliseconds == INFINITE) {
    event->changed.wait(lock, ready);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // An auto-reset event lets exactly one waiter through.
  if (!event->manual) event->signalled = false;
  return WAIT_OBJECT_0;
}

int CloseHandle(HANDLE handle) {
  EventTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.handles.end()) {
    last_error = kErrorInvalidHandle;
    return 0;
  }
  // Moved out before the erase, so a use count of 1 below means no other handle or running call
  // holds the event.
  std::shared_ptr<EventObject> event = std::move(it->second);
  t.handles.erase(it);
  // The name goes with the last handle, as a kernel object's does.
  if (!event->name.empty() && event.use_count() == 1) t.named.erase(event->name);
  return 1;
}

}  // namespace Brask::Platform
