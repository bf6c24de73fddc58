// SDL capture under its file-reading "disk" driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/miniaudio/ma_api.h"

namespace {

struct Captured {
    std::mutex mutex;
    std::vector<float> samples;
};

void on_capture(ma_device* device, void*, const void* input, ma_uint32 frames) {
    auto* captured = static_cast<Captured*>(device->pUserData);
    const auto* in = static_cast<const float*>(input);
    std::lock_guard lock(captured->mutex);
    captured->samples.insert(captured->samples.end(), in, in + frames * device->capture.channels);
}

TEST(MiniaudioDevice, SdlCaptureDeliversTheDiskDriversInput) {
    const auto dir = std::filesystem::temp_directory_path() / ("kvo_capture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto input = dir / "in.raw";
    std::vector<float> ramp(48000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f;
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ramp.data()), static_cast<std::streamsize>(ramp.size() * sizeof(float)));
    }
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);

    ma_context context;
    const ma_backend backends[] = {ma_backend_sdl};
    ASSERT_EQ(ma_context_init(backends, 1, nullptr, &context), MA_SUCCESS);
    Captured captured;
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.sampleRate = 48000;
    config.capture.channels = 1;
    config.dataCallback = on_capture;
    config.pUserData = &captured;
    ma_device device;
    ASSERT_EQ(ma_device_init(&context, &config, &device), MA_SUCCESS);
    EXPECT_STREQ(device.capture.name, "Default Capture Device");
    ASSERT_EQ(device.capture.channels, 1u);
    ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
    // The device thread runs on its own; wait for its input, with a generous limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard lock(captured.mutex);
            if (captured.samples.size() >= 4000 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ma_device_uninit(&device);
    ma_context_uninit(&context);
    std::filesystem::remove_all(dir);
    ASSERT_GE(captured.samples.size(), 4000u);
    for (std::size_t i = 0; i < 4000; ++i) ASSERT_FLOAT_EQ(captured.samples[i], ramp[i]) << i;
}

// A terminate request must still end the process once audio is up: SDL's own
// handlers would turn it into a quit event that nothing reads.
TEST(MiniaudioDevice, SdlContextLeavesTheProcessSignalsAlone) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::unsetenv("SDL_NO_SIGNAL_HANDLERS");
    // A shell's background job may start with SIGINT ignored: begin from the defaults.
    for (int sig : {SIGTERM, SIGINT}) ASSERT_NE(std::signal(sig, SIG_DFL), SIG_ERR);
    ma_context context;
    const ma_backend backends[] = {ma_backend_sdl};
    ASSERT_EQ(ma_context_init(backends, 1, nullptr, &context), MA_SUCCESS);
    ASSERT_EQ(context.backend, ma_backend_sdl);
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
    ma_context_uninit(&context);
}

// SDL's per-thread state of a thread it did not start is handed back when the
// thread ends: LeakSanitizer would otherwise find it (188 bytes a thread) at exit.
TEST(MiniaudioDevice, AThreadThatOpenedAnSdlDeviceLeavesNothingBehind) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/kvo-no-input.raw", 1);
    for (int round = 0; round < 2; ++round) {
        std::thread([] {
            for (ma_device_type type : {ma_device_type_playback, ma_device_type_capture}) {
                ma_device_config config = ma_device_config_init(type);
                config.sampleRate = 48000;
                config.dataCallback = [](ma_device*, void*, const void*, ma_uint32) {};
                const ma_backend backends[] = {ma_backend_sdl};
                ma_context_config context_config = ma_context_config_init();
                ma_device device;
                // Playback opens on the disk driver; capture without an input file fails, setting SDL's error.
                if (ma_device_init_ex(backends, 1, &context_config, &config, &device) == MA_SUCCESS) {
                    EXPECT_EQ(ma_device_start(&device), MA_SUCCESS);
                    ma_device_uninit(&device);
                }
            }
        }).join();
    }
}

}  // namespace
