#include "platform/win32/key_state.h"

#include <cstdlib>

#include "platform/win32/desktop.h"

namespace Brask::Platform {
namespace {
bool valid_key(int virtual_key) { return virtual_key >= 1 && virtual_key <= 255; }
}  // namespace

std::int16_t FakeKeyState::async_key_state(int virtual_key) {
  if (!valid_key(virtual_key)) return 0;
  std::lock_guard lock(mutex_);
  Key& key = keys_[std::size_t(virtual_key)];
  std::int16_t state = 0;
  if (key.down) state |= kKeyDownBit;
  if (key.pressed_since_query) state |= kKeyPressedBit;
  key.pressed_since_query = false;
  return state;
}

std::int16_t FakeKeyState::key_state(int virtual_key) {
  if (!valid_key(virtual_key)) return 0;
  std::lock_guard lock(mutex_);
  const Key& key = keys_[std::size_t(virtual_key)];
  std::int16_t state = 0;
  if (key.down) state |= kKeyDownBit;
  if (key.toggled) state |= kKeyToggledBit;
  return state;
}

void FakeKeyState::set_toggled(int virtual_key, bool toggled) {
  if (!valid_key(virtual_key)) return;
  std::lock_guard lock(mutex_);
  keys_[std::size_t(virtual_key)].toggled = toggled;
}

void FakeKeyState::press(int virtual_key) {
  if (!valid_key(virtual_key)) return;
  std::lock_guard lock(mutex_);
  Key& key = keys_[std::size_t(virtual_key)];
  // Auto-repeat while held does not count as a new press.
  if (!key.down) {
    key.pressed_since_query = true;
    key.toggled = !key.toggled;
  }
  key.down = true;
}

void FakeKeyState::release(int virtual_key) {
  if (!valid_key(virtual_key)) return;
  std::lock_guard lock(mutex_);
  keys_[std::size_t(virtual_key)].down = false;
}

namespace {
KeyState*& installed_keys() {
  static KeyState* installed = nullptr;
  return installed;
}
}  // namespace

KeyState& key_state() {
  KeyState* installed = installed_keys();
  if (installed) return *installed;
  // A session's processes share the keyboard through their desktop file.
  static NoKeyState none;
  static DesktopKeyState shared;
  static const bool on_shared_desktop = [] {
    const char* file = std::getenv(SharedFileDesktop::kEnvironmentVariable);
    return file && *file;
  }();
  return on_shared_desktop ? static_cast<KeyState&>(shared) : none;
}
void set_key_state(KeyState& keys) { installed_keys() = &keys; }
void reset_key_state() { installed_keys() = nullptr; }

}  // namespace Brask::Platform
