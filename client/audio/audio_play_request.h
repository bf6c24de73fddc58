// The play request that the sound script functions build and the host passes
// to the audio engine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// Defined in Brask::Client, where the script host declares it, and named in
// Brask::Audio as well for the engine's callers.
namespace Brask::Client {

struct AudioPlayRequest {
    std::string owner;                     // resource name of the caller (UTF-8)
    std::filesystem::path resource_root;   // the owner's resource root directory
    std::string path;                      // catalog path relative to the root (UTF-8, '/'-separated)
    std::uint64_t size = 0;                // catalog size in bytes
    std::string sha256;                    // catalog SHA-256, 64 hex digits
    bool is_3d = false;
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};  // world position; checked always, used when 3D
    bool looped = false;
    float volume = 1.0f;
    float min_distance = 1.0f;             // checked and used when 3D
    float max_distance = 100.0f;
};

}  // namespace Brask::Client

namespace Brask::Audio {
using AudioPlayRequest = Brask::Client::AudioPlayRequest;
}  // namespace Brask::Audio
