// Asynchronous key state by virtual-key code 1 to 255, with the semantics of
// GetAsyncKeyState: bit 0x8000 while the key is down, bit 0x0001 when it was
// pressed since the previous query of that key. Codes outside 1..255 read 0.
// `key_state` is GetKeyState: 0x8000 while down, and bit 0x0001 while the key
// is toggled (each press flips it, as Caps Lock and Num Lock do).
// `FakeKeyState` is pressed and released by tests; `NoKeyState` (all keys up)
// stands in until a real input backend exists. On a session's desktop file
// (KVO_DESKTOP_FILE) the default is that desktop's keyboard, which
// `inject_key` of any process on it presses.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace Brask::Platform {

inline constexpr std::int16_t kKeyDownBit = std::int16_t(0x8000);
inline constexpr std::int16_t kKeyPressedBit = 0x0001;
inline constexpr std::int16_t kKeyToggledBit = 0x0001;  // GetKeyState

class KeyState {
 public:
  virtual ~KeyState() = default;
  virtual std::int16_t async_key_state(int virtual_key) = 0;
  virtual std::int16_t key_state(int virtual_key) = 0;
};

class NoKeyState final : public KeyState {
 public:
  std::int16_t async_key_state(int) override { return 0; }
  std::int16_t key_state(int) override { return 0; }
};

class FakeKeyState final : public KeyState {
 public:
  std::int16_t async_key_state(int virtual_key) override;
  std::int16_t key_state(int virtual_key) override;
  void press(int virtual_key);
  void release(int virtual_key);
  // Sets the toggle state without a press (a lock key already on at start).
  void set_toggled(int virtual_key, bool toggled);

 private:
  struct Key {
    bool down = false;
    bool pressed_since_query = false;
    bool toggled = false;
  };
  std::mutex mutex_;
  std::array<Key, 256> keys_{};
};

// The process's key state: NoKeyState (or the shared desktop's) unless one is installed (not owned; it
// must outlive its use).
KeyState& key_state();
void set_key_state(KeyState& keys);
void reset_key_state();

}  // namespace Brask::Platform
