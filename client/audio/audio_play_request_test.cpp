#include "client/audio/audio_play_request.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "client/audio/client_audio_engine.h"
#include "client/runtime/client_script_host.h"

namespace Brask::Audio {
namespace {

// The script host declares the request and forwards it to the engine; both
// must name the one type, or the host cannot hand its request on.
TEST(AudioPlayRequest, IsTheTypeTheScriptHostPassesToTheEngine) {
    static_assert(std::is_same_v<Brask::Client::AudioPlayRequest, AudioPlayRequest>);
    using HostPlay = std::uint32_t (Brask::Client::ClientScriptHost::*)(const AudioPlayRequest&);
    static_assert(std::is_same_v<decltype(&Brask::Client::ClientScriptHost::play_sound), HostPlay>);
    static_assert(std::is_invocable_r_v<std::uint32_t, decltype(&Brask::Client::ClientAudioEngine::play), Brask::Client::ClientAudioEngine&,
                                        const Brask::Client::AudioPlayRequest&>);
    const AudioPlayRequest defaults;
    EXPECT_FALSE(defaults.is_3d);
    EXPECT_EQ(defaults.volume, 1.0f);
}

}  // namespace
}  // namespace Brask::Audio
