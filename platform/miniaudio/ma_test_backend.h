// A scriptable device backend for tests (ma_backend_custom): init and start
// results per attempt, device states and notifications on demand, callbacks
// that the test drives (capture samples in, playback samples out), and a
// device list per direction whose default the test moves.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/miniaudio/ma_api.h"

class ma_test_backend {
 public:
  // Adds a device; the first of a direction is the default.
  void add_device(ma_device_type type, const std::string& name);
  void set_default(ma_device_type type, const std::string& name);
  // Results of the next device inits / starts of a direction (then success).
  void queue_init_results(ma_device_type type, std::vector<ma_result> results);
  void queue_start_results(ma_device_type type, std::vector<ma_result> results);
  // With false, contexts of this backend have no enumeration function.
  void set_can_enumerate(bool can) { can_enumerate_ = can; }

  // The open device of a direction, or null.
  ma_device* open_device(ma_device_type type);
  int init_attempts(ma_device_type type);
  // Moves the open device to a state, optionally with a notification.
  bool set_state(ma_device_type type, ma_device_state state);
  bool notify(ma_device_type type, ma_device_notification_type notification);
  // Runs the open device's data callback as its device thread would; false
  // when no started device of that direction is open.
  bool capture(const float* samples, ma_uint32 frames);
  bool playback(float* output, ma_uint32 frames);

  // Backend side, called by the stand-in's device functions.
  ma_result on_init(ma_device* device, const ma_device_config* config);
  ma_result on_start(ma_device* device);
  void on_uninit(ma_device* device);
  ma_result on_enumerate(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data);
  bool can_enumerate() const { return can_enumerate_; }

 private:
  struct Side {
    std::vector<std::string> names;
    std::size_t default_index = 0;
    std::deque<ma_result> init_results, start_results;
    ma_device* open = nullptr;
    int init_attempts = 0;
  };
  Side& side(ma_device_type type) { return type == ma_device_type_capture ? capture_ : playback_; }
  static ma_device_id id_of(const std::string& name);

  std::recursive_mutex mutex_;
  Side playback_, capture_;
  bool can_enumerate_ = true;
};
