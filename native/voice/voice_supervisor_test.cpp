// The device supervisor on the scriptable test backend, its step driven with
// an injected now; one threaded run of the real supervisor loop as well.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "native/voice/voice_test_support.h"
#include "platform/miniaudio/ma_test_backend.h"
#include "platform/win32/debug_output.h"

namespace Brask {
namespace {

class VoiceSupervisorTest : public ::testing::Test, public VoiceTestEngine {
 protected:
  VoiceSupervisorTest() {
    backend.add_device(ma_device_type_playback, "Speakers");
    backend.add_device(ma_device_type_playback, "Headset");
    backend.add_device(ma_device_type_capture, "Mic");
    engine->set_device_backend({ma_backend_custom, &backend});
    engine->init_watch(kPlaybackDevice, watch, 0);
  }
  ~VoiceSupervisorTest() override { engine->close_devices(); }

  // Steps the playback device every 100 ms up to `until`, its callbacks
  // moving while `feed` holds.
  void run_until(std::uint64_t until, bool feed = true) {
    for (; now <= until; now += 100) {
      if (feed) engine->counters.playback_callbacks.fetch_add(1);
      engine->supervise_device(kPlaybackDevice, watch, now);
    }
  }
  VoiceDeviceCounters& counters() { return engine->device_counters[kPlaybackDevice]; }
  int attempts() { return backend.init_attempts(ma_device_type_playback); }

  Platform::DebugOutputCapture debug;
  ma_test_backend backend;
  DeviceWatch watch;
  std::uint64_t now = 0;
};

TEST_F(VoiceSupervisorTest, OpenFailuresBackOffThenRecoverOnce) {
  backend.queue_init_results(ma_device_type_playback, std::vector<ma_result>(8, MA_FAILED_TO_OPEN_BACKEND_DEVICE));
  std::vector<std::uint64_t> attempt_times;
  for (now = 0; now <= 30000; now += 10) {
    const int before = attempts();
    engine->counters.playback_callbacks.fetch_add(1);
    engine->supervise_device(kPlaybackDevice, watch, now);
    if (attempts() != before) attempt_times.push_back(now);
  }
  ASSERT_GE(attempt_times.size(), 9u);
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < 9; ++i) gaps.push_back(attempt_times[i] - attempt_times[i - 1]);
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{250, 500, 1000, 2000, 4000, 5000, 5000, 5000}));
  EXPECT_EQ(counters().recoveries.load(), 1u);
  EXPECT_EQ(counters().recovery_attempts.load(), 8u);
  EXPECT_EQ(engine->device_generation[kPlaybackDevice].load(), 1u);
  EXPECT_TRUE(engine->playback_running.load());
  EXPECT_NE(debug.text().find("[Brask Voice] WASAPI playback device initialization failed\n"), std::string::npos);
  VoiceStatus status;
  engine->status(status);
  EXPECT_EQ(status.playbackDeviceName, "Speakers");
  EXPECT_EQ(status.playbackBackend, "Custom");
  EXPECT_EQ(status.playbackDeviceState, "started");
  EXPECT_EQ(status.playbackInitAttempts, 9u);
}

TEST_F(VoiceSupervisorTest, StartFailureIsCountedAndReported) {
  backend.queue_start_results(ma_device_type_playback, {MA_FAILED_TO_START_BACKEND_DEVICE});
  engine->supervise_device(kPlaybackDevice, watch, 0);
  EXPECT_EQ(counters().start_failures.load(), 1u);
  EXPECT_EQ(engine->last_result[kPlaybackDevice].load(), MA_FAILED_TO_START_BACKEND_DEVICE);
  EXPECT_EQ(backend.open_device(ma_device_type_playback), nullptr) << "closed again";
  EXPECT_NE(debug.text().find("[Brask Voice] WASAPI playback device failed to start\n"), std::string::npos);
  engine->supervise_device(kPlaybackDevice, watch, 250);
  EXPECT_EQ(counters().recoveries.load(), 1u);
}

TEST_F(VoiceSupervisorTest, BackoffReturnsTo250AfterTenHealthySeconds) {
  backend.queue_init_results(ma_device_type_playback, {MA_ERROR, MA_ERROR, MA_ERROR});
  run_until(1800);  // fails at 0, 300 and 800, opens at 1800
  ASSERT_EQ(watch.backoff_step, 3u);
  run_until(11800);
  EXPECT_EQ(watch.backoff_step, 0u) << "10 s of healthy running";
  backend.set_state(ma_device_type_playback, ma_device_state_stopped);  // seen at 11900
  const int before = attempts();
  run_until(12400);  // restarted 500 ms after it was seen stopped
  EXPECT_EQ(counters().recovery_attempts.load(), 4u);
  run_until(12600);
  EXPECT_EQ(attempts(), before) << "reopen waits 250 ms";
  run_until(12700);
  EXPECT_EQ(attempts(), before + 1);
}

TEST_F(VoiceSupervisorTest, StoppedRestartsAfter500AndStartingAfter3000) {
  struct Case {
    ma_device_state state;
    std::uint64_t restart_after_ms;
  };
  const Case cases[] = {{ma_device_state_stopped, 500}, {ma_device_state_starting, 3000},
                        {ma_device_state_stopping, 3000}};
  for (const Case& c : cases) {
    run_until(now + 1000);
    const std::uint64_t attempts_before = counters().recovery_attempts.load();
    backend.set_state(ma_device_type_playback, c.state);
    const std::uint64_t from = now;
    run_until(from + c.restart_after_ms - 100);
    EXPECT_EQ(counters().recovery_attempts.load(), attempts_before) << c.state;
    EXPECT_FALSE(engine->playback_running.load());
    run_until(from + c.restart_after_ms);
    EXPECT_EQ(counters().recovery_attempts.load(), attempts_before + 1) << c.state;
    run_until(now + 6000);  // reopened
  }
  EXPECT_EQ(counters().recoveries.load(), 3u);
}

TEST_F(VoiceSupervisorTest, StalledCallbacksTripTheWatchdogAfter3000) {
  run_until(1000);
  run_until(3900, false);
  EXPECT_EQ(counters().watchdog_trips.load(), 0u);
  engine->accumulator_fill = 500;  // a partial microphone frame
  run_until(4000, false);
  EXPECT_EQ(counters().watchdog_trips.load(), 1u);
  EXPECT_EQ(backend.open_device(ma_device_type_playback), nullptr);
  EXPECT_EQ(engine->accumulator_fill, 500u) << "a playback restart keeps the microphone's partial frame";
  DeviceWatch capture;
  engine->init_watch(kCaptureDevice, capture, 0);
  for (std::uint64_t t = 0; t <= 3000; t += 100) engine->supervise_device(kCaptureDevice, capture, t);
  EXPECT_EQ(engine->device_counters[kCaptureDevice].watchdog_trips.load(), 1u);
  EXPECT_EQ(engine->accumulator_fill, 0u) << "a capture restart drops it";
}

TEST_F(VoiceSupervisorTest, OneDefaultMismatchIsIgnoredTwoRestart) {
  run_until(1000);  // opened on Speakers at 0; checks at 2000, 4000 ...
  backend.set_default(ma_device_type_playback, "Headset");
  run_until(2000);
  EXPECT_EQ(counters().default_device_changes.load(), 0u);
  backend.set_default(ma_device_type_playback, "Speakers");
  run_until(4000);
  EXPECT_EQ(counters().default_device_changes.load(), 0u) << "a match resets the count";
  backend.set_default(ma_device_type_playback, "Headset");
  run_until(6000);
  EXPECT_EQ(counters().default_device_changes.load(), 0u);
  run_until(8000);
  EXPECT_EQ(counters().default_device_changes.load(), 1u);
  run_until(8300);
  VoiceStatus status;
  engine->status(status);
  EXPECT_EQ(status.playbackDeviceName, "Headset") << "reopened on the new default";
}

TEST_F(VoiceSupervisorTest, EnumerationFailureIsOnlyRecorded) {
  backend.set_can_enumerate(false);
  run_until(7000);
  EXPECT_EQ(engine->last_result[kPlaybackDevice].load(), MA_INVALID_OPERATION);
  EXPECT_EQ(counters().default_device_changes.load(), 0u);
  EXPECT_EQ(counters().recovery_attempts.load(), 0u);
}

TEST_F(VoiceSupervisorTest, ReroutedNoticeRefreshesTheIdWithoutARestart) {
  run_until(1000);
  ma_device* device = backend.open_device(ma_device_type_playback);
  ASSERT_NE(device, nullptr);
  // The backend moved the stream: the open device now reports another id.
  std::snprintf(device->playback.id.custom, sizeof device->playback.id.custom, "test:Headset");
  backend.set_default(ma_device_type_playback, "Headset");
  backend.notify(ma_device_type_playback, ma_device_notification_type_rerouted);
  EXPECT_FALSE(engine->playback_running.load());
  EXPECT_EQ(counters().rerouted_notifications.load(), 1u);
  backend.notify(ma_device_type_playback, ma_device_notification_type_started);
  EXPECT_TRUE(engine->playback_running.load()) << "a started notice marks the device running at once";
  run_until(9000);
  EXPECT_TRUE(engine->playback_running.load());
  EXPECT_EQ(counters().default_device_changes.load(), 0u);
  EXPECT_EQ(counters().recovery_attempts.load(), 0u);
}

TEST_F(VoiceSupervisorTest, NotificationsOfAForeignDeviceAreIgnored) {
  ma_device other;
  other.pUserData = engine.get();
  ma_device_notification n{&other, ma_device_notification_type_stopped};
  on_voice_device_notification(&n);
  EXPECT_EQ(counters().stopped_notifications.load(), 0u);
  EXPECT_FALSE(engine->notification_pending[kPlaybackDevice].load());
}

TEST(VoiceSupervisorThread, OpensBothDevicesFeedsTheCallbacksAndClosesOnStop) {
  ma_test_backend backend;
  backend.add_device(ma_device_type_playback, "Speakers");
  backend.add_device(ma_device_type_capture, "Mic");
  RecordingDecoderFactory decoders;
  auto engine = std::make_unique<VoiceEngine>(steady_voice_clock(), decoders);
  engine->set_device_backend({ma_backend_custom, &backend});
  engine->running = true;
  engine->connected = true;
  engine->talking = true;
  std::thread supervisor([&] { engine->run_supervisor(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!engine->capture_running.load() || !engine->playback_running.load()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(engine->capture_running.load());
  EXPECT_TRUE(engine->playback_running.load());
  std::vector<float> mic(960, 0.25f);
  std::vector<float> out(2 * 480);
  EXPECT_TRUE(backend.capture(mic.data(), 960));
  EXPECT_TRUE(backend.playback(out.data(), 480));
  float frame[kVoiceFrame];
  EXPECT_TRUE(engine->take_captured_frame(frame));
  engine->running = false;
  supervisor.join();
  EXPECT_EQ(backend.open_device(ma_device_type_capture), nullptr);
  EXPECT_EQ(backend.open_device(ma_device_type_playback), nullptr);
  EXPECT_FALSE(engine->capture_running.load());
  EXPECT_EQ(engine->counters.playback_callbacks.load(), 1u);
}

}  // namespace
}  // namespace Brask
