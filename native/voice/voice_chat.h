// Positional voice: the main object's fourth sub-object.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Brask {

class VoiceChat {
 public:
  VoiceChat() = default;
  VoiceChat(const VoiceChat&) = delete;
  VoiceChat& operator=(const VoiceChat&) = delete;
  virtual ~VoiceChat() = default;

  virtual bool start(const std::string& host, const std::array<std::uint8_t, 63>& ticket);
  // Stops the engine and joins its threads; the object can start again.
  virtual void stop();
  virtual void set_speaker_properties(const std::array<std::uint8_t, 39>& packet);
  virtual void set_speaker_position(std::uint32_t player_id, float x, float y, float z);
};

}  // namespace Brask
