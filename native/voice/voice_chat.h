// The mod's handle on the voice engine. Every operation runs on the game
// thread and does nothing (or returns false) when the engine could not be
// allocated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "native/voice/voice_engine.h"

namespace Brask {

class VoiceChat {
 public:
  // Allocates the engine as one zero-filled 64-byte-aligned block.
  VoiceChat();
  VoiceChat(const VoiceChat&) = delete;
  VoiceChat& operator=(const VoiceChat&) = delete;
  // Stops the session, then frees the engine.
  virtual ~VoiceChat();
  static std::unique_ptr<VoiceChat> create() { return std::make_unique<VoiceChat>(); }

  virtual bool start(const std::string& host, const std::array<std::uint8_t, kVoiceTicketSize>& ticket);
  // Stops the engine and joins its threads; the object can start again.
  virtual void stop();
  bool is_running() const;
  void set_enabled(bool enabled);
  void set_talking(bool talking);
  void set_listener_pose(const std::array<float, 3>& position, std::array<float, 3>& forward,
                         std::array<float, 3>& right);
  virtual void set_speaker_properties(const std::array<std::uint8_t, kVoiceSpeakerPacketSize>& packet);
  virtual void set_speaker_position(std::uint32_t player_id, float x, float y, float z);
  bool is_speaking(std::uint32_t player_id) const;
  // All false, zero and empty without an engine.
  void status(VoiceStatus& out) const;

  // The engine, for the tick's tests and diagnostics; null without one.
  VoiceEngine* engine() const { return engine_.get(); }

 private:
  struct EngineDeleter {
    void operator()(VoiceEngine* engine) const;
  };
  std::unique_ptr<VoiceEngine, EngineDeleter> engine_;
};

}  // namespace Brask
