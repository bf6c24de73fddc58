/*
 * Holds the voice engine and passes the game thread's calls on to it, decoding raw tickets and
 * speaker packets on the way. The enabled and talking flags are relaxed atomic stores, so they
 * give no ordering for other data.
 */
#include "native/voice/voice_chat.h"

#include <cstring>
#include <new>

namespace Brask {

VoiceChat::VoiceChat() {
  void* block = ::operator new(sizeof(VoiceEngine), std::align_val_t{64}, std::nothrow);
  if (block == nullptr) return;
  // Zeroing must come before construction; the other order would wipe what the constructor set.
  std::memset(block, 0, sizeof(VoiceEngine));
  engine_.reset(::new (block) VoiceEngine());
}

// Inside a destructor the virtual call reaches this class's stop(), not an override in a derived
// class.
VoiceChat::~VoiceChat() { stop(); }

// Placement new calls for an explicit destructor call, and the delete must name the same 64-byte
// alignment as the allocation.
void VoiceChat::EngineDeleter::operator()(VoiceEngine* engine) const {
  engine->~VoiceEngine();
  ::operator delete(engine, std::align_val_t{64});
}

bool VoiceChat::start(const std::string& host, const std::array<std::uint8_t, kVoiceTicketSize>& ticket) {
  return engine_ && engine_->start(host, decode_voice_ticket(ticket));
}

void VoiceChat::stop() {
  if (engine_) engine_->stop();
}

bool VoiceChat::is_running() const { return engine_ && engine_->running.load(); }

void VoiceChat::set_enabled(bool enabled) {
  if (engine_) engine_->enabled.store(enabled, std::memory_order_relaxed);
}

void VoiceChat::set_talking(bool talking) {
  if (engine_) engine_->talking.store(talking, std::memory_order_relaxed);
}

void VoiceChat::set_listener_pose(const std::array<float, 3>& position, std::array<float, 3>& forward,
                                  std::array<float, 3>& right) {
  if (engine_) engine_->set_listener_pose(position, forward, right);
}

void VoiceChat::set_speaker_properties(const std::array<std::uint8_t, kVoiceSpeakerPacketSize>& packet) {
  if (engine_) engine_->set_speaker_properties(decode_voice_speaker_packet(packet));
}

void VoiceChat::set_speaker_position(std::uint32_t player_id, float x, float y, float z) {
  if (engine_) engine_->set_speaker_position(player_id, {x, y, z});
}

bool VoiceChat::is_speaking(std::uint32_t player_id) const { return engine_ && engine_->is_speaking(player_id); }

void VoiceChat::status(VoiceStatus& out) const {
  // Cleared first so no value from an earlier call survives.
  out = VoiceStatus{};
  if (engine_) engine_->status(out);
}

}  // namespace Brask
