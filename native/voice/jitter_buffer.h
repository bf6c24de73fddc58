// Per-speaker jitter buffers: restore sequence order, wait briefly for a
// missing frame, then rebuild it from the next frame's FEC or conceal it.
// Owned by the network thread alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "native/voice/voice_decoder.h"

namespace Brask {

// Bounds one stream's buffered packets after every insertion.
inline constexpr std::size_t kJitterMaxPackets = 16;
// A sequence further than this from the expected one resets the stream.
inline constexpr std::int32_t kJitterMaxJump = 64;
inline constexpr std::size_t kJitterStartPackets = 3;
inline constexpr std::uint64_t kJitterWaitMs = 70;
// Bounds the frames decoded per stream in one network pass.
inline constexpr int kJitterDecodesPerPass = 4;
inline constexpr std::uint64_t kJitterIdleDropMs = 30000;

struct JitterPacket {
  std::array<std::uint8_t, 512> payload{};
  std::uint64_t arrival_ms = 0;
  std::uint16_t length = 0;
  std::uint8_t flags = 0;
};

struct SpeakerStream {
  std::uint32_t speaker_id = 0;
  std::unique_ptr<VoiceDecoder> decoder;
  std::map<std::uint32_t, JitterPacket> packets;
  std::uint32_t expected = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t last_packet_ms = 0;
  bool initialised = false;
  bool playing = false;
};

using SpeakerStreams = std::unordered_map<std::uint32_t, SpeakerStream>;

}  // namespace Brask
