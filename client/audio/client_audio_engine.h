// The client audio engine: plays the sounds client scripts request from their
// verified resource files, in 2D or positioned against the mod's listener pose.
// Failures are reported by result plus last_error(); nothing throws for audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/audio/audio_play_request.h"
#include "client/audio/converted_audio.h"
#include "platform/miniaudio/ma_api.h"

namespace Brask::Audio {

inline constexpr std::size_t kMaxSounds = 512;
inline constexpr std::size_t kMaxSoundsPerOwner = 128;
inline constexpr std::size_t kMaxOwnerBytes = 255;
inline constexpr float kMaxCoordinate = 1000000.0f;
inline constexpr float kMinSoundDistance = 0.01f;
inline constexpr float kMaxSoundDistance = 10000.0f;
inline constexpr float kMasterHeadroom = 0.9f;

struct ClientAudioEngineOptions {
    // Exactly one backend: this OS's real one. Tests pass the null backend.
    ma_backend backend = ma_backend_sdl;
    ma_uint32 sample_rate = 0;  // 0: the device's own
    // Bound of the converted-audio cache (see converted_audio.h); 0 streams
    // every resampled sound through the converter.
    std::size_t converted_audio_bytes = kConvertedAudioCacheBytes;
};

class ClientAudioEngine {
public:
    ClientAudioEngine();
    explicit ClientAudioEngine(const ClientAudioEngineOptions& options);
    ~ClientAudioEngine();
    ClientAudioEngine(const ClientAudioEngine&) = delete;
    ClientAudioEngine& operator=(const ClientAudioEngine&) = delete;

    std::string describe_output();
    std::uint32_t play(const AudioPlayRequest& request);
    bool stop(std::string_view owner, std::uint32_t handle);
    std::uint64_t release_resource_sounds(std::string_view owner);
    std::optional<float> get_volume(std::string_view owner, std::uint32_t handle);
    std::optional<bool> is_paused(std::string_view owner, std::uint32_t handle);
    bool is_playing(std::string_view owner, std::uint32_t handle);
    bool set_volume(std::string_view owner, std::uint32_t handle, float volume);
    bool set_paused(std::string_view owner, std::uint32_t handle, bool paused);
    bool set_looped(std::string_view owner, std::uint32_t handle, bool looped);
    bool set_3d_position(std::string_view owner, std::uint32_t handle, float x, float y, float z);
    bool set_3d_distance(std::string_view owner, std::uint32_t handle, float min_distance, float max_distance);
    void set_listener_pose(float px, float py, float pz, float fx, float fy, float fz);
    void reset_listener_pose();
    bool has_listener_pose();
    bool has_3d_sound();
    // Any sound held, playing or not: update has work while one is.
    bool has_sounds();
    bool has_3d_sounds() { return has_3d_sound(); }  // the runtime core's name for it
    void update();
    std::string last_error();

    // Null backend only: mixes out.size() / channels frames into `out` on the
    // caller's thread, standing in for the device thread. Returns the frames mixed.
    std::size_t render_null_output(std::span<float> out);
    ma_uint32 output_channels();
    ma_uint32 output_sample_rate();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// prefix + ": " + miniaudio's description of the result ("unknown audio error" without one).
std::string format_audio_error(std::string_view prefix, ma_result result);

// Hands out `next_handle` or the first free handle after it, never 0,
// wrapping from 4294967295 to 1; advances `next_handle` past what it tried.
std::optional<std::uint32_t> allocate_sound_handle(std::uint32_t& next_handle, const std::function<bool(std::uint32_t)>& in_use);

// A world vector (x, y, z) in audio space: (y, z, -x), unscaled.
ma_vec3f world_to_audio(float x, float y, float z);

}  // namespace Brask::Audio

namespace Brask::Client {
using ClientAudioEngine = Brask::Audio::ClientAudioEngine;
}  // namespace Brask::Client
