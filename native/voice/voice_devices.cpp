// The two audio devices and the supervisor that keeps them open through
// failures, stops, reroutes, stalls and default-device changes.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "native/voice/voice_engine.h"
#include "platform/win32/debug_output.h"

namespace Brask {
namespace {

constexpr std::uint64_t kStoppedRestartMs = 500;
constexpr std::uint64_t kTransitionRestartMs = 3000;
constexpr std::uint64_t kWatchdogMs = 3000;
constexpr std::uint64_t kDefaultCheckMs = 2000;
constexpr std::uint64_t kHealthyResetMs = 10000;
// Bounds the stored step, not the wait: backoff_ms already treats step 5 and above alike.
constexpr std::uint32_t kMaxBackoffStep = 6;
constexpr std::uint64_t kSupervisorPeriodMs = 100;

void debug_line(const char* message) {
  Platform::OutputDebugStringA("[Brask Voice] ");
  Platform::OutputDebugStringA(message);
  Platform::OutputDebugStringA("\n");
}

// Doubles from 250 ms: steps 0 to 4 give 250, 500, 1000, 2000 and 4000 ms, and step 5 would give
// 8000 but is cut to 5000. The inner min keeps the shift small whatever step comes in.
std::uint64_t backoff_ms(std::uint32_t step) { return std::min<std::uint64_t>(250ull << std::min(step, 5u), 5000); }

ma_device_type type_of(VoiceDeviceKind kind) {
  return kind == kCaptureDevice ? ma_device_type_capture : ma_device_type_playback;
}

// The casts rest on open_device, which puts the engine in pUserData and asks for 32-bit float
// mono; one frame is therefore one sample.
void capture_data(ma_device* device, void*, const void* input, ma_uint32 frame_count) {
  on_voice_capture(*static_cast<VoiceEngine*>(device->pUserData), static_cast<const float*>(input), frame_count);
}

// Stereo floats, as open_device asks, so the output takes two values per frame: 480 frames are 960
// floats.
void playback_data(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
  on_voice_playback(*static_cast<VoiceEngine*>(device->pUserData), static_cast<float*>(output), frame_count);
}

// The type goes in; found and id come out. found stays false when the enumeration meets no default
// device of that type.
struct DefaultSearch {
  ma_device_type type;
  bool found = false;
  ma_device_id id{};
};

ma_bool32 find_default_voice_device(ma_context*, ma_device_type type, const ma_device_info* info, void* user) {
  auto* search = static_cast<DefaultSearch*>(user);
  // MA_TRUE lets the enumeration go on and MA_FALSE ends it, so the search stops at the first
  // default of the wanted type.
  if (type != search->type || !info->isDefault) return MA_TRUE;
  search->found = true;
  search->id = info->id;
  return MA_FALSE;
}

}  // namespace

// Runs on a thread of the audio library, so it touches atomics alone and leaves closing and
// reopening to supervise_device. A miniaudio device must not be uninitialised from its own
// callback.
void on_voice_device_notification(const ma_device_notification* notification) {
  ma_device* device = notification->pDevice;
  if (device == nullptr || device->pUserData == nullptr) return;
  auto& engine = *static_cast<VoiceEngine*>(device->pUserData);
  VoiceDeviceKind kind;
  if (device == &engine.devices[kCaptureDevice]) {
    kind = kCaptureDevice;
  } else if (device == &engine.devices[kPlaybackDevice]) {
    kind = kPlaybackDevice;
  } else {
    return;
  }
  engine.device_state[kind].store(static_cast<std::uint32_t>(ma_device_get_state(device)));
  VoiceDeviceCounters& c = engine.device_counters[kind];
  std::atomic<bool>& running = kind == kCaptureDevice ? engine.capture_running : engine.playback_running;
  switch (notification->type) {
    case ma_device_notification_type_started:
      running.store(true);
      break;
    case ma_device_notification_type_stopped:
      running.store(false);
      c.stopped_notifications.fetch_add(1);
      break;
    case ma_device_notification_type_rerouted:
      running.store(false);
      c.rerouted_notifications.fetch_add(1);
      break;
    case ma_device_notification_type_interruption_began:
      running.store(false);
      break;
    // The running flag stays as it is here; supervise_device sets it once it reads the state as
    // started.
    case ma_device_notification_type_interruption_ended:
      break;
    default:
      return;
  }
  engine.notification_pending[kind].store(true);
}

// Leaves the device either started or fully closed, so device_initialised tells the supervisor
// which of its two paths to take. No device id is set in the config, which makes miniaudio open
// the current default; that is how a restart moves to a new default device.
bool VoiceEngine::open_device(VoiceDeviceKind kind) {
  const bool capture = kind == kCaptureDevice;
  device_running(kind).store(false);
  device_counters[kind].init_attempts.fetch_add(1);

  ma_device_config config = ma_device_config_init(type_of(kind));
  config.sampleRate = 48000;
  auto& side = capture ? config.capture : config.playback;
  side.format = ma_format_f32;
  // on_voice_capture counts one sample per frame, so capture has to stay mono; 960 samples at
  // 48000 Hz are its 20 ms frame.
  side.channels = capture ? 1 : 2;
  side.shareMode = ma_share_mode_shared;
  config.dataCallback = capture ? capture_data : playback_data;
  config.notificationCallback = on_voice_device_notification;
  config.pUserData = this;
  config.wasapi.noAutoStreamRouting = MA_TRUE;  // the supervisor follows the default itself
  ma_context_config context_config = ma_context_config_init();
  context_config.pTestBackend = device_backend_.test_backend;
  const ma_backend backends[] = {device_backend_.backend};

  // With one backend in the list miniaudio has no other to fall back on. The context it creates
  // here belongs to the device and goes away with ma_device_uninit.
  const ma_result init = ma_device_init_ex(backends, 1, &context_config, &config, &devices[kind]);
  last_result[kind].store(init);
  if (init != MA_SUCCESS) {
    device_state[kind].store(0);
    debug_line(capture ? "WASAPI capture device initialization failed" : "WASAPI playback device initialization failed");
    return false;
  }
  device_initialised[kind] = true;
  device_state[kind].store(1);
  const ma_result start = ma_device_start(&devices[kind]);
  last_result[kind].store(start);
  if (start != MA_SUCCESS) {
    device_counters[kind].start_failures.fetch_add(1);
    debug_line(capture ? "WASAPI capture device failed to start" : "WASAPI playback device failed to start");
    // The device was initialised although it did not start, so it must be released before the next
    // attempt initialises the same storage again.
    ma_device_uninit(&devices[kind]);
    device_initialised[kind] = false;
    device_state[kind].store(0);
    return false;
  }
  device_running(kind).store(true);
  device_state[kind].store(2);
  device_generation[kind].fetch_add(1);
  update_device_texts(kind);
  return true;
}

// Builds both strings before taking text_mutex, so status() waits for two assignments at most and
// not for the library calls. A failed name query stores an empty name.
void VoiceEngine::update_device_texts(VoiceDeviceKind kind) {
  std::string backend = "WASAPI";
  std::string name;
  if (ma_context* context = ma_device_get_context(&devices[kind])) {
    const char* known = ma_get_backend_name(context->backend);
    if (known != nullptr) backend = known;
  }
  char buffer[256];
  std::size_t length = 0;
  if (ma_device_get_name(&devices[kind], type_of(kind), buffer, sizeof buffer, &length) == MA_SUCCESS) {
    name.assign(buffer, length);
  }
  std::lock_guard lock(text_mutex);
  backend_name[kind] = backend;
  device_name[kind] = name;
}

void VoiceEngine::refresh_device_identity(VoiceDeviceKind kind, DeviceWatch& watch) {
  if (!device_initialised[kind]) {
    watch.id_known = false;
    return;
  }
  watch.id = kind == kCaptureDevice ? devices[kind].capture.id : devices[kind].playback.id;
  watch.id_known = true;
  update_device_texts(kind);
}

// Closes the device and schedules the reopening; the opening itself happens in a later
// supervise_device pass, once next_open_ms is reached. The wait uses the step before it is raised,
// so a first failure at 10000 ms allows a new attempt from 10250 and the following wait is 500 ms.
void VoiceEngine::restart_device(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms) {
  device_counters[kind].recovery_attempts.fetch_add(1);
  device_running(kind).store(false);
  if (device_initialised[kind]) {
    ma_device_uninit(&devices[kind]);
    device_initialised[kind] = false;
  }
  // Must follow the uninit: the capture callback writes the same plain fill counter, and after the
  // uninit it no longer runs. A playback restart leaves it alone because capture may still be
  // filling it.
  if (kind == kCaptureDevice) clear_accumulator();
  device_state[kind].store(0);
  watch.mismatches = 0;
  watch.first_not_started_ms = 0;
  watch.last_start_ms = 0;
  watch.id_known = false;
  watch.failing = true;
  watch.refresh_pending = false;
  watch.next_open_ms = now_ms + backoff_ms(watch.backoff_step);
  if (watch.backoff_step < kMaxBackoffStep) ++watch.backoff_step;
}

// The callback counters run on across sessions, so the watch starts from the current count.
// next_open_ms is 0 in a fresh watch, which makes the first pass open the device at once.
void VoiceEngine::init_watch(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms) {
  watch = DeviceWatch{};
  watch.last_callbacks = callback_count(kind);
  watch.last_progress_ms = now_ms;
}

// A closed device is opened when its wait is over. An open one passes three checks in turn,
// started state, callback progress and default device, and the first to fail ends the pass through
// restart_device.
void VoiceEngine::supervise_device(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms) {
  if (!device_initialised[kind]) {
    device_running(kind).store(false);
    device_state[kind].store(0);
    if (now_ms < watch.next_open_ms) return;
    if (open_device(kind)) {
      refresh_device_identity(kind, watch);
      watch.last_callbacks = callback_count(kind);
      watch.last_progress_ms = now_ms;
      last_progress_ms[kind].store(now_ms);
      watch.first_not_started_ms = 0;
      watch.last_start_ms = now_ms;
      watch.next_default_check_ms = now_ms + kDefaultCheckMs;
      watch.mismatches = 0;
      watch.refresh_pending = false;
      // Drops what the opening itself raised, since the identity has just been read.
      notification_pending[kind].store(false);
      // A first opening that succeeds at once is no recovery; failing is set by a restart or a
      // failed opening.
      if (watch.failing) {
        device_counters[kind].recoveries.fetch_add(1);
        watch.failing = false;
      }
    } else {
      device_counters[kind].recovery_attempts.fetch_add(1);
      watch.failing = true;
      watch.next_open_ms = now_ms + backoff_ms(watch.backoff_step);
      if (watch.backoff_step < kMaxBackoffStep) ++watch.backoff_step;
    }
    return;
  }

  // exchange reads and clears in one step, so a notification arriving just after it is kept for
  // the next pass. refresh_pending holds the request until the device is started.
  if (notification_pending[kind].exchange(false)) watch.refresh_pending = true;
  const std::uint32_t state =
      ma_device_get_context(&devices[kind]) == nullptr ? 0 : static_cast<std::uint32_t>(ma_device_get_state(&devices[kind]));
  device_state[kind].store(state);
  if (state != ma_device_state_started) {
    device_running(kind).store(false);
    if (watch.first_not_started_ms == 0) watch.first_not_started_ms = now_ms;
    // Starting and stopping get the longer limit, as a device may leave them by itself. Time
    // counts from the first pass that found it not started, whatever states follow: stopped since
    // 20000 ms means a restart from 20500, still starting means one from 23000.
    const std::uint64_t limit = state <= 1 ? kStoppedRestartMs : kTransitionRestartMs;
    if (now_ms - watch.first_not_started_ms >= limit) restart_device(kind, watch, now_ms);
    return;
  }
  device_running(kind).store(true);
  watch.first_not_started_ms = 0;
  if (watch.refresh_pending) {
    refresh_device_identity(kind, watch);
    watch.refresh_pending = false;
    watch.mismatches = 0;
    watch.next_default_check_ms = now_ms + kDefaultCheckMs;
  }

  const std::uint64_t callbacks = callback_count(kind);
  // A device can report started and yet deliver nothing, so progress is judged by the callback
  // count; 3000 ms without a change trips the watchdog.
  if (callbacks != watch.last_callbacks) {
    watch.last_callbacks = callbacks;
    watch.last_progress_ms = now_ms;
    last_progress_ms[kind].store(now_ms);
  } else if (now_ms - watch.last_progress_ms >= kWatchdogMs) {
    device_counters[kind].watchdog_trips.fetch_add(1);
    restart_device(kind, watch, now_ms);
    return;
  }

  if (now_ms >= watch.next_default_check_ms) {
    watch.next_default_check_ms = now_ms + kDefaultCheckMs;
    bool mismatch = false;
    if (!watch.id_known) {
      mismatch = true;
    } else {
      DefaultSearch search{type_of(kind)};
      const ma_result r = ma_context_enumerate_devices(ma_device_get_context(&devices[kind]), find_default_voice_device, &search);
      // A failed enumeration says nothing about the default, so the mismatch count is neither
      // raised nor cleared.
      if (r != MA_SUCCESS) {
        last_result[kind].store(r);
      } else if (!search.found) {
        last_result[kind].store(MA_NO_DEVICE);
        mismatch = true;
      } else if (std::memcmp(search.id.raw, watch.id.raw, sizeof watch.id.raw) != 0) {
        mismatch = true;
      } else {
        watch.mismatches = 0;
      }
    }
    // Two mismatches with no match between them are needed, so a brief flicker of the default does
    // not close a working device. With checks 2000 ms apart, a lasting change is acted on about 2
    // to 4 seconds after it happens.
    if (mismatch && ++watch.mismatches >= 2) {
      device_counters[kind].default_device_changes.fetch_add(1);
      restart_device(kind, watch, now_ms);
      return;
    }
  }

  // The backoff is forgiven after 10 seconds of running, not at the opening; a device that keeps
  // opening and dying sooner goes on to longer waits.
  if (watch.last_start_ms != 0 && now_ms - watch.last_start_ms >= kHealthyResetMs) watch.backoff_step = 0;
}

void VoiceEngine::close_devices() {
  for (VoiceDeviceKind kind : {kCaptureDevice, kPlaybackDevice}) {
    device_running(kind).store(false);
    if (device_initialised[kind]) {
      ma_device_uninit(&devices[kind]);
      device_initialised[kind] = false;
    }
    device_state[kind].store(0);
    // Cleared after the uninit, so a notification raised during shutdown does not linger.
    notification_pending[kind].store(false);
  }
  clear_accumulator();
}

// Opening, supervising and closing all happen on this thread, so the watches and
// device_initialised need no lock. After running clears, the loop ends within one sleep of 100 ms
// plus the step in progress.
void VoiceEngine::run_supervisor() {
  DeviceWatch watches[2];
  const std::uint64_t start = clock_.now_ms();
  init_watch(kCaptureDevice, watches[kCaptureDevice], start);
  init_watch(kPlaybackDevice, watches[kPlaybackDevice], start);
  while (running.load()) {
    const std::uint64_t now = clock_.now_ms();
    supervise_device(kPlaybackDevice, watches[kPlaybackDevice], now);
    supervise_device(kCaptureDevice, watches[kCaptureDevice], now);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSupervisorPeriodMs));
  }
  close_devices();
}

}  // namespace Brask
