/*
 * Runs ma_test_backend through the ordinary miniaudio device and context calls and checks what a
 * caller sees. Each test builds its own backend, hands it over through pTestBackend in the context
 * config and names ma_backend_custom as the sole candidate. A Seen passed as user data collects
 * what the callbacks report, so it must outlive the device or the enumeration that writes to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/miniaudio/ma_api.h"
#include "platform/miniaudio/ma_test_backend.h"

namespace {

struct Seen {
  std::vector<ma_device_notification_type> notifications;
  std::vector<std::string> defaults;
};

void on_notification(const ma_device_notification* n) {
  // The cast relies on pUserData holding a Seen, as capture_config sets it.
  static_cast<Seen*>(n->pDevice->pUserData)->notifications.push_back(n->type);
}

ma_bool32 collect_default(ma_context*, ma_device_type type, const ma_device_info* info, void* user) {
  if (type == ma_device_type_capture && info->isDefault) static_cast<Seen*>(user)->defaults.push_back(info->name);
  // False would end the enumeration early, and a default further down the list, such as Mic B,
  // would be missed.
  return MA_TRUE;
}

ma_device_config capture_config(Seen& seen) {
  ma_device_config config = ma_device_config_init(ma_device_type_capture);
  config.capture.channels = 1;
  config.notificationCallback = on_notification;
  config.pUserData = &seen;
  config.wasapi.noAutoStreamRouting = MA_TRUE;
  return config;
}

TEST(MaTestBackend, ScriptedInitAndStartResultsThenStatesAndNotifications) {
  ma_test_backend backend;
  backend.add_device(ma_device_type_capture, "Mic A");
  // One queued failure covers one attempt: the first init takes it, the second finds the queue
  // empty and succeeds. The start queue works alike.
  backend.queue_init_results(ma_device_type_capture, {MA_FAILED_TO_OPEN_BACKEND_DEVICE});
  backend.queue_start_results(ma_device_type_capture, {MA_FAILED_TO_START_BACKEND_DEVICE});
  ma_context_config cc = ma_context_config_init();
  cc.pTestBackend = &backend;
  const ma_backend backends[] = {ma_backend_custom};
  Seen seen;
  const ma_device_config config = capture_config(seen);
  ma_device device;
  EXPECT_EQ(ma_device_init_ex(backends, 1, &cc, &config, &device), MA_FAILED_TO_OPEN_BACKEND_DEVICE);
  ASSERT_EQ(ma_device_init_ex(backends, 1, &cc, &config, &device), MA_SUCCESS);
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_stopped);
  EXPECT_EQ(ma_device_start(&device), MA_FAILED_TO_START_BACKEND_DEVICE);
  // A refused start must fall back to stopped, or the retry below could not begin.
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_stopped);
  ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_started);
  EXPECT_EQ(backend.init_attempts(ma_device_type_capture), 2);

  // Four bytes hold three characters and the terminator, so "Mic A" is cut to "Mic", and the
  // length is that of the cut text, 3 and not 5.
  char name[4];
  size_t length = 0;
  ASSERT_EQ(ma_device_get_name(&device, ma_device_type_capture, name, sizeof name, &length), MA_SUCCESS);
  EXPECT_STREQ(name, "Mic");
  EXPECT_EQ(length, 3u);
  EXPECT_NE(ma_device_get_name(&device, ma_device_type_playback, name, sizeof name, &length), MA_SUCCESS);

  backend.set_state(ma_device_type_capture, ma_device_state_starting);
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_starting);
  backend.notify(ma_device_type_capture, ma_device_notification_type_rerouted);
  // The failed start and the forced state add no entry. The list is compared while the device is
  // still open, so nothing reported during uninit can count.
  EXPECT_EQ(seen.notifications, (std::vector<ma_device_notification_type>{ma_device_notification_type_started,
                                                                          ma_device_notification_type_rerouted}));
  ma_device_uninit(&device);
  EXPECT_EQ(ma_device_get_state(&device), ma_device_state_uninitialized);
  // The device is a local variable, so the backend must drop its pointer at uninit.
  EXPECT_EQ(backend.open_device(ma_device_type_capture), nullptr);
}

TEST(MaTestBackend, EnumerationFollowsTheMovedDefaultAndCanBeMissing) {
  ma_test_backend backend;
  backend.add_device(ma_device_type_capture, "Mic A");
  backend.add_device(ma_device_type_capture, "Mic B");
  ma_context_config cc = ma_context_config_init();
  cc.pTestBackend = &backend;
  const ma_backend backends[] = {ma_backend_custom};
  ma_context context;
  ASSERT_EQ(ma_context_init(backends, 1, &cc, &context), MA_SUCCESS);
  Seen seen;
  ASSERT_EQ(ma_context_enumerate_devices(&context, collect_default, &seen), MA_SUCCESS);
  // The default moves while the context stays open, which shows that each pass asks the backend
  // again.
  backend.set_default(ma_device_type_capture, "Mic B");
  ASSERT_EQ(ma_context_enumerate_devices(&context, collect_default, &seen), MA_SUCCESS);
  EXPECT_EQ(seen.defaults, (std::vector<std::string>{"Mic A", "Mic B"}));
  ma_context_uninit(&context);

  // Set before the second context is made; that init still succeeds, and the enumeration call is
  // what reports the gap.
  backend.set_can_enumerate(false);
  ASSERT_EQ(ma_context_init(backends, 1, &cc, &context), MA_SUCCESS);
  EXPECT_EQ(ma_context_enumerate_devices(&context, collect_default, &seen), MA_INVALID_OPERATION);
  ma_context_uninit(&context);
}

TEST(MaTestBackend, DeviceIdsAreStableAndAnUnknownBackendIsNamedUnknown) {
  ma_test_backend backend;
  backend.add_device(ma_device_type_playback, "Speakers");
  ma_context_config cc = ma_context_config_init();
  cc.pTestBackend = &backend;
  const ma_backend backends[] = {ma_backend_custom};
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  ma_device a;
  ASSERT_EQ(ma_device_init_ex(backends, 1, &cc, &config, &a), MA_SUCCESS);
  ma_device_info info;
  ASSERT_EQ(ma_device_get_info(&a, ma_device_type_playback, &info), MA_SUCCESS);
  EXPECT_STREQ(info.name, "Speakers");
  ma_device b;
  EXPECT_EQ(ma_device_init_ex(backends, 1, &cc, &config, &b), MA_INVALID_OPERATION) << "one device per direction";
  // The direction has to be free again before b can open.
  ma_device_uninit(&a);
  // The config only points at the id, so info must stay alive through the init.
  config.playback.pDeviceID = &info.id;
  ASSERT_EQ(ma_device_init_ex(backends, 1, &cc, &config, &b), MA_SUCCESS);
  EXPECT_EQ(std::memcmp(b.playback.id.raw, info.id.raw, sizeof info.id), 0);
  ma_device_uninit(&b);
  EXPECT_STREQ(ma_get_backend_name(static_cast<ma_backend>(15)), "Unknown");
  EXPECT_STREQ(ma_get_backend_name(ma_backend_wasapi), "WASAPI");
}

}  // namespace
