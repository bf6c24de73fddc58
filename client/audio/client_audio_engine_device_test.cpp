// The real backend, opened under SDL's file-writing "disk" driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/audio/audio_test_support.h"
#include "client/audio/client_audio_engine.h"

namespace Brask::Audio {
namespace {

TEST(AudioEngineDevice, RealBackendWritesTheMixedToneThroughTheDiskDriver) {
    Testing::ScratchDir dir;
    const auto root = dir.path() / "race";
    Testing::make_tone(root / "tone.ogg", 48000, 1, 1.0);
    const auto output = dir.path() / "device.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);  // faster than real time

    constexpr std::uintmax_t kWanted = 48000 * 2 * sizeof(float);  // about one second of stereo
    {
        ClientAudioEngine engine;
        const std::string description = engine.describe_output();
        ASSERT_TRUE(description.starts_with("Audio output role=console backend=SDL device=\"Default Playback Device\"")) << description;
        EXPECT_TRUE(description.ends_with("format=32-bit IEEE Floating Point masterHeadroom=0.900000")) << description;
        ASSERT_EQ(engine.output_sample_rate(), 48000u);
        ASSERT_EQ(engine.output_channels(), 2u);
        AudioPlayRequest r = Testing::request_for(root, "tone.ogg");
        r.looped = true;
        ASSERT_NE(engine.play(r), 0u) << engine.last_error();
        // The device writes silence while play() sets up (slowly under sanitizers),
        // so wait for a second of output beyond what was written by then.
        std::error_code ec;
        const std::uintmax_t wanted = std::filesystem::file_size(output, ec) + kWanted + 8192;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::filesystem::file_size(output, ec) < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(std::filesystem::file_size(output, ec), wanted);
    }
    const auto bytes = Testing::read_bytes(output);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    // Skip the silence written before the sound started.
    std::size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 0.01f) ++first;
    first -= first % 2;
    ASSERT_LT(first + 48000, samples.size());
    const std::span<const float> tone = std::span<const float>(samples).subspan(first, 48000);
    EXPECT_NEAR(Testing::rms(tone, 0, 2), 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
    EXPECT_NEAR(Testing::rms(tone, 1, 2), 0.5f * 0.9f / std::sqrt(2.0f), 0.02f);
    EXPECT_NEAR(Testing::tone_frequency(tone, 0, 2, 48000), 440.0, 5.0);
}

}  // namespace
}  // namespace Brask::Audio
