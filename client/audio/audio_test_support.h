// Test fixtures: sound files made with sox in a scratch directory, and play
// requests that match them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "client/audio/audio_play_request.h"
#include "common/sha256.h"

namespace Brask::Audio::Testing {

// Gives each test its own directory under the system temp path and removes the whole tree when it
// goes out of scope, so the object must outlive whatever uses its files.
class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        // The process id keeps parallel test binaries apart and the counter keeps instances within
        // one process apart.
        path_ = std::filesystem::temp_directory_path() /
                ("kvo_audio_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
        // A run that ended early may have left a directory under a reused process id, so old
        // contents go first.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes a sine tone with sox (the format follows the file name's extension).
inline void make_tone(const std::filesystem::path& file, int rate, int channels, double seconds, double frequency = 440.0,
                      const char* type = nullptr) {
    std::filesystem::create_directories(file.parent_path());
    std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " ";
    if (type != nullptr) command += std::string("-t ") + type + " ";
    // The quotes keep a path with spaces as one argument. The gain of -6 dB leaves about half the
    // amplitude.
    command += "'" + file.string() + "' synth " + std::to_string(seconds) + " sine " + std::to_string(frequency) + " gain -6 2>/dev/null";
    // A fatal assertion returns from this helper only, so the calling test runs on unless it
    // checks for the failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that can't be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces existing contents, so a test can alter a file after building a request for it.
inline void write_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A request whose size and digest match the file as it is now.
inline AudioPlayRequest request_for(const std::filesystem::path& root, const std::string& relative, const std::string& owner = "race") {
    AudioPlayRequest request;
    request.owner = owner;
    request.resource_root = root;
    request.path = relative;
    const auto bytes = read_bytes(root / relative);
    request.size = bytes.size();
    request.sha256 = sha256_hex(std::span<const std::uint8_t>(bytes));
    return request;
}

// Samples are interleaved, so channel 1 of 2 reads indexes 1, 3, 5 and so on. No samples gives 0.
inline float rms(std::span<const float> samples, std::size_t channel, std::size_t channels) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = channel; i < samples.size(); i += channels, ++n) sum += double(samples[i]) * samples[i];
    return n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / n));
}

// Rising zero crossings per second on one channel.
inline double tone_frequency(std::span<const float> samples, std::size_t channel, std::size_t channels, double rate) {
    std::size_t crossings = 0;
    float previous = 0;
    std::size_t frames = 0;
    for (std::size_t i = channel; i < samples.size(); i += channels, ++frames) {
        // Starting from 0, not a negative value, keeps the first sample from counting as a
        // crossing.
        if (previous < 0 && samples[i] >= 0) ++crossings;
        previous = samples[i];
    }
    // With 220 crossings in 24000 frames at 48000 Hz this gives 440.
    return frames == 0 ? 0 : crossings * rate / frames;
}

}  // namespace Brask::Audio::Testing
