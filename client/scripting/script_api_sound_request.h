// The play request the sound functions hand to the host. Kept here until the
// audio engine's own definition lands; the fields and their order are the
// engine's, and build_audio_play_request is the only place that fills one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Brask::Client {

struct AudioPlayRequest {
    std::string owner;                    // resource name of the caller
    std::filesystem::path resource_root;  // the owner's resource root in the cache
    std::string path;                     // catalog path as the script gave it
    std::uint64_t size = 0;               // catalog size in bytes
    std::string sha256;                   // catalog SHA-256, 64 hex digits
    bool is_3d = false;
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};
    bool looped = false;
    float volume = 1.0f;
    float min_distance = 1.0f;
    float max_distance = 50.0f;
};

}  // namespace Brask::Client
