/*
 * Plays the part of an audio backend for tests, with named devices and scripted results in place
 * of hardware. A test first lists devices and queues results; on_enumerate, on_init, on_start and
 * on_uninit then answer from that data. on_init records the opened device in the slot for its
 * direction, and on_uninit empties it. Between the two, the test drives the device through
 * set_state, notify, capture and playback. All of this state is kept per direction and guarded by
 * mutex_.
 */
#include <cstdio>
#include <cstring>

#include "platform/miniaudio/ma_test_backend.h"

void ma_test_backend::add_device(ma_device_type type, const std::string& name) {
  std::lock_guard lock(mutex_);
  side(type).names.push_back(name);
}

// An unknown name leaves the default as it was. Among duplicate names the last one wins, as it
// does in the id search of on_init.
void ma_test_backend::set_default(ma_device_type type, const std::string& name) {
  std::lock_guard lock(mutex_);
  Side& s = side(type);
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    if (s.names[i] == name) s.default_index = i;
  }
}

void ma_test_backend::queue_init_results(ma_device_type type, std::vector<ma_result> results) {
  std::lock_guard lock(mutex_);
  side(type).init_results.insert(side(type).init_results.end(), results.begin(), results.end());
}

void ma_test_backend::queue_start_results(ma_device_type type, std::vector<ma_result> results) {
  std::lock_guard lock(mutex_);
  side(type).start_results.insert(side(type).start_results.end(), results.begin(), results.end());
}

ma_device* ma_test_backend::open_device(ma_device_type type) {
  std::lock_guard lock(mutex_);
  return side(type).open;
}

int ma_test_backend::init_attempts(ma_device_type type) {
  std::lock_guard lock(mutex_);
  return side(type).init_attempts;
}

// Writes the state straight into the open device, without going through on_start. The started flag
// is set together with it so that the two agree.
bool ma_test_backend::set_state(ma_device_type type, ma_device_state state) {
  std::lock_guard lock(mutex_);
  ma_device* device = side(type).open;
  if (device == nullptr) return false;
  device->state.store(state);
  device->started.store(state == ma_device_state_started);
  return true;
}

// True means a device was open, even if it has no notification callback. The callback runs with
// mutex_ held, so an on_uninit from another thread waits until it returns.
bool ma_test_backend::notify(ma_device_type type, ma_device_notification_type notification) {
  std::lock_guard lock(mutex_);
  ma_device* device = side(type).open;
  if (device == nullptr) return false;
  if (device->onNotification != nullptr) {
    ma_device_notification n{device, notification};
    device->onNotification(&n);
  }
  return true;
}

// Calls the data callback on the caller's thread. False means nothing was delivered: no open
// device, one not in the started state, or no callback.
bool ma_test_backend::capture(const float* samples, ma_uint32 frames) {
  std::lock_guard lock(mutex_);
  ma_device* device = capture_.open;
  if (device == nullptr || device->state.load() != ma_device_state_started || device->onData == nullptr) return false;
  device->onData(device, nullptr, samples, frames);
  return true;
}

bool ma_test_backend::playback(float* output, ma_uint32 frames) {
  std::lock_guard lock(mutex_);
  ma_device* device = playback_.open;
  if (device == nullptr || device->state.load() != ma_device_state_started || device->onData == nullptr) return false;
  // Clears the buffer first, so whatever the callback leaves unwritten is silence. The caller must
  // supply frames x channels floats: 480 frames in stereo take 960.
  std::memset(output, 0, sizeof(float) * frames * device->playback.channels);
  device->onData(device, output, nullptr, frames);
  return true;
}

ma_device_id ma_test_backend::id_of(const std::string& name) {
  // Starts from a cleared id because on_init compares the whole of it, including the bytes after
  // the terminator.
  ma_device_id id{};
  std::snprintf(id.custom, sizeof id.custom, "test:%s", name.c_str());
  return id;
}

ma_result ma_test_backend::on_init(ma_device* device, const ma_device_config* config) {
  std::lock_guard lock(mutex_);
  Side& s = side(config->deviceType);
  // Counts failed attempts too, so a test can see retries.
  ++s.init_attempts;
  // Each attempt uses up one queued result. A queued failure is returned at once, while a queued
  // MA_SUCCESS only lets the ordinary checks below run. With an empty queue those checks alone
  // decide.
  if (!s.init_results.empty()) {
    const ma_result r = s.init_results.front();
    s.init_results.pop_front();
    if (r != MA_SUCCESS) return r;
  }
  if (s.names.empty()) return MA_NO_DEVICE;
  if (s.open != nullptr) return MA_INVALID_OPERATION;  // one device per direction
  const auto& wanted = config->deviceType == ma_device_type_capture ? config->capture : config->playback;
  std::size_t index = s.default_index;
  if (wanted.pDeviceID != nullptr) {
    // One past the last index stands for "not found" until a name matches.
    index = s.names.size();
    for (std::size_t i = 0; i < s.names.size(); ++i) {
      if (std::memcmp(id_of(s.names[i]).raw, wanted.pDeviceID->raw, sizeof(ma_device_id)) == 0) index = i;
    }
    if (index == s.names.size()) return MA_NO_DEVICE;
  }
  auto& mine = config->deviceType == ma_device_type_capture ? device->capture : device->playback;
  mine.id = id_of(s.names[index]);
  std::snprintf(mine.name, sizeof mine.name, "%s", s.names[index].c_str());
  device->sampleRate = config->sampleRate == 0 ? 48000 : config->sampleRate;
  mine.channels = wanted.channels == 0 ? (config->deviceType == ma_device_type_capture ? 1 : 2) : wanted.channels;
  // Set last, so a failed init leaves the slot free for the next attempt.
  s.open = device;
  return MA_SUCCESS;
}

// Reports the next queued result, or success when none is left. It does not touch the device's
// state, which capture and playback test.
ma_result ma_test_backend::on_start(ma_device* device) {
  std::lock_guard lock(mutex_);
  Side& s = side(device->type);
  if (!s.start_results.empty()) {
    const ma_result r = s.start_results.front();
    s.start_results.pop_front();
    if (r != MA_SUCCESS) return r;
  }
  return MA_SUCCESS;
}

void ma_test_backend::on_uninit(ma_device* device) {
  std::lock_guard lock(mutex_);
  for (Side* s : {&playback_, &capture_}) {
    if (s->open == device) s->open = nullptr;
  }
}

ma_result ma_test_backend::on_enumerate(ma_context* context, ma_enum_devices_callback_proc callback, void* user_data) {
  // The list is copied under the lock and reported after its release, so the callback may call
  // back into this backend.
  std::vector<std::pair<ma_device_type, ma_device_info>> list;
  {
    std::lock_guard lock(mutex_);
    for (ma_device_type type : {ma_device_type_playback, ma_device_type_capture}) {
      Side& s = side(type);
      for (std::size_t i = 0; i < s.names.size(); ++i) {
        ma_device_info info;
        info.id = id_of(s.names[i]);
        std::snprintf(info.name, sizeof info.name, "%s", s.names[i].c_str());
        info.isDefault = i == s.default_index ? MA_TRUE : MA_FALSE;
        list.emplace_back(type, info);
      }
    }
  }
  for (const auto& [type, info] : list) {
    // MA_FALSE from the callback ends the enumeration early, which still counts as success.
    if (callback(context, type, &info, user_data) == MA_FALSE) break;
  }
  return MA_SUCCESS;
}
