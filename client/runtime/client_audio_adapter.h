// Presents the client audio engine as the runtime's audio port.
#pragma once

#include <memory>

#include "client/audio/client_audio_engine.h"
#include "client/runtime/runtime_ports.h"
#include "client/audio/audio_play_request.h"

namespace Brask::Client {

// Forwards each call to the engine with the same arguments and hands its result back unchanged. It
// keeps no state of its own beyond the engine pointer and adds no checks or locking, so ownership
// rules and failures are decided in the engine, and calls run on the caller's thread.
class ClientAudioAdapter final : public AudioPort {
 public:
  // Takes over the engine, which must not be null: the methods dereference it without a check.
  explicit ClientAudioAdapter(std::unique_ptr<Audio::ClientAudioEngine> engine) : engine_(std::move(engine)) {}

  std::string describe_output() override { return engine_->describe_output(); }
  std::uint32_t play(const AudioPlayRequest& request) override {
    return engine_->play(request);
  }
  bool stop(const std::string& owner, std::uint32_t sound) override { return engine_->stop(owner, sound); }
  bool set_volume(const std::string& owner, std::uint32_t sound, float volume) override {
    return engine_->set_volume(owner, sound, volume);
  }
  bool set_paused(const std::string& owner, std::uint32_t sound, bool paused) override {
    return engine_->set_paused(owner, sound, paused);
  }
  bool set_looped(const std::string& owner, std::uint32_t sound, bool looped) override {
    return engine_->set_looped(owner, sound, looped);
  }
  bool set_3d_position(const std::string& owner, std::uint32_t sound, float x, float y, float z) override {
    return engine_->set_3d_position(owner, sound, x, y, z);
  }
  bool set_3d_distance(const std::string& owner, std::uint32_t sound, float minimum, float maximum) override {
    return engine_->set_3d_distance(owner, sound, minimum, maximum);
  }
  // An empty optional from the engine is passed on as it is, not replaced by a default volume.
  std::optional<float> get_volume(const std::string& owner, std::uint32_t sound) override {
    return engine_->get_volume(owner, sound);
  }
  std::optional<bool> is_paused(const std::string& owner, std::uint32_t sound) override {
    return engine_->is_paused(owner, sound);
  }
  bool is_playing(const std::string& owner, std::uint32_t sound) override { return engine_->is_playing(owner, sound); }
  void release_resource_sounds(const std::string& owner) override { engine_->release_resource_sounds(owner); }
  std::string last_error() override { return engine_->last_error(); }
  void update() override { engine_->update(); }
  bool has_sounds() override { return engine_->has_sounds(); }
  // The engine's method has the singular name has_3d_sound, unlike the port's; the other methods
  // share one name on both sides.
  bool has_3d_sounds() override { return engine_->has_3d_sound(); }
  bool has_listener_pose() override { return engine_->has_listener_pose(); }
  void set_listener_pose(float px, float py, float pz, float fx, float fy, float fz) override {
    engine_->set_listener_pose(px, py, pz, fx, fy, fz);
  }
  void reset_listener_pose() override { engine_->reset_listener_pose(); }

 private:
  // The only owner here, so the engine is destroyed together with the adapter.
  std::unique_ptr<Audio::ClientAudioEngine> engine_;
};

}  // namespace Brask::Client
