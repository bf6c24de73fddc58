/*
 * Starts and stops the voice session's threads, keeps the table of speaker slots, answers the
 * game's settings and status calls, and cuts microphone samples into frames. Captured samples
 * gather in the accumulator, and full frames pass through the microphone ring to the network
 * thread. Speakers are looked up by player id; a new one claims a free slot, which other threads
 * can find once its id is published. A start ends the old session first and resets the shared
 * state before any new thread runs, because part of that state is not atomic.
 */
#include "native/voice/voice_engine.h"

#include <cmath>
#include <cstring>
#include <system_error>

namespace Brask {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr std::uint64_t kSpeakingWindowMs = 100;

// The limit applies to the squared length, so vectors shorter than 0.01 give the fallback, as do
// NaN, infinity and components whose squares overflow. {0, 3, 4} has the square 25 and becomes {0,
// 0.6, 0.8}.
void normalise_or(std::array<float, 3>& v, const std::array<float, 3>& fallback) {
  const float length_sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (!std::isfinite(length_sq) || length_sq < 0.0001f) {
    v = fallback;
    return;
  }
  const float length = std::sqrt(length_sq);
  for (float& c : v) c /= length;
}

// Each component is atomic by itself but the three are not stored as a unit.
void store3(std::array<std::atomic<float>, 3>& to, const std::array<float, 3>& from) {
  for (std::size_t i = 0; i < 3; ++i) to[i].store(from[i], kRelaxed);
}

}  // namespace

// The sample arrays have no initialisers in the class, so they are zeroed here.
VoiceSpeakerSlot::VoiceSpeakerSlot() {
  std::memset(pcm, 0, sizeof(pcm));
  std::memset(current, 0, sizeof(current));
}

// Relaxed stores are enough because find_or_claim_slot publishes the id with release afterwards.
// Old samples stay in memory; the equal ring indices and a current_pos of 960 mark them as not in
// play.
void VoiceSpeakerSlot::set_defaults() {
  active.store(false, kRelaxed);
  has_position.store(false, kRelaxed);
  talking.store(false, kRelaxed);
  max_distance.store(1600.0f, kRelaxed);
  volume.store(1.0f, kRelaxed);
  mode.store(1, kRelaxed);
  flags.store(1, kRelaxed);
  last_voice_ms.store(0, kRelaxed);
  position_ms.store(0, kRelaxed);
  pcm_write.store(0, kRelaxed);
  pcm_read.store(0, kRelaxed);
  current_pos = kVoiceFrame;
}

VoiceEngine::VoiceEngine(VoiceClock& clock, VoiceDecoderFactory& decoders) : clock_(clock), decoders_(decoders) {
  // The same axes serve as fallbacks in set_listener_pose, so the pose is usable before the first
  // call.
  listener_forward[0].store(1.0f, kRelaxed);
  listener_right[1].store(1.0f, kRelaxed);
  std::memset(mic_ring, 0, sizeof(mic_ring));
  std::memset(accumulator, 0, sizeof(accumulator));
}

static_assert(kVoiceSlots <= 256, "a hint holds a slot's index in a byte");

// Free and claiming are refused because unused slots hold those very values and would match.
// Acquire pairs with the release store of the id, so whoever finds a slot also sees its defaults.
VoiceSpeakerSlot* VoiceEngine::find_slot(std::uint32_t player_id) {
  if (player_id == kSlotFree || player_id == kSlotClaiming) return nullptr;
  // An id is held by one slot at most (claims are made under the lock).
  std::atomic<std::uint8_t>& hint = slot_hints_[player_id & 0xFFu];
  const std::size_t hinted = hint.load(kRelaxed);
  // Ids that share their low byte share a hint: 5 and 261 both use entry 5. The id in the slot
  // decides, so a clash or a stale hint costs a pass over the table and never gives the wrong
  // speaker.
  if (hinted < kVoiceSlots && slots[hinted].player_id.load(std::memory_order_acquire) == player_id)
    return &slots[hinted];
  for (auto& slot : slots) {
    if (slot.player_id.load(std::memory_order_acquire) == player_id) {
      hint.store(static_cast<std::uint8_t>(&slot - slots), kRelaxed);
      return &slot;
    }
  }
  return nullptr;
}

VoiceSpeakerSlot* VoiceEngine::find_or_claim_slot(std::uint32_t player_id) {
  // The claiming marker is refused like 0: it could never be found again, so
  // each packet carrying it would claim a fresh slot until the table is full.
  if (player_id == kSlotFree || player_id == kSlotClaiming || player_id == local_player_id()) return nullptr;
  // Lookup and claim have to be one step; otherwise two threads meeting a new id together could
  // each claim a slot for it.
  std::lock_guard lock(slot_mutex_);
  if (VoiceSpeakerSlot* found = find_slot(player_id)) return found;
  for (auto& slot : slots) {
    std::uint32_t expected = kSlotFree;
    // The slot goes from free to claiming to the real id. find_slot refuses the marker, so nobody
    // gets the slot while set_defaults is still writing; storing the id earlier would expose
    // half-set values.
    if (slot.player_id.compare_exchange_strong(expected, kSlotClaiming, std::memory_order_acq_rel)) {
      slot.set_defaults();
      slot.player_id.store(player_id, std::memory_order_release);
      slot_hints_[player_id & 0xFFu].store(static_cast<std::uint8_t>(&slot - slots), kRelaxed);
      return &slot;
    }
  }
  return nullptr;
}

// Needs the voice threads stopped, as start ensures: the accumulator fill, host and token are
// plain fields. Distance, volume, mode and flags are left, since set_defaults writes them at the
// next claim. The slot hints may stay too, because find_slot checks them.
void VoiceEngine::reset_for_session(const std::string& host, const VoiceTicket& ticket) {
  mic_write.store(0, kRelaxed);
  mic_read.store(0, kRelaxed);
  clear_accumulator();
  for (auto& slot : slots) {
    slot.active.store(false, kRelaxed);
    slot.has_position.store(false, kRelaxed);
    slot.talking.store(false, kRelaxed);
    slot.last_voice_ms.store(0, kRelaxed);
    slot.position_ms.store(0, kRelaxed);
    slot.pcm_write.store(0, kRelaxed);
    slot.pcm_read.store(0, kRelaxed);
    slot.current_pos = kVoiceFrame;
    // Freed last and with release, so the values of a later claim are ordered after these clears.
    slot.player_id.store(kSlotFree, std::memory_order_release);
  }
  server_host = host;
  voice_port = ticket.port;
  local_player_id_.store(ticket.player_id, kRelaxed);
  voice_session_id = ticket.session_id;
  voice_token = ticket.token;
}

// forward and right are normalised in place, so the caller gets the corrected vectors back. Each
// is treated alone; they are not made perpendicular to each other.
void VoiceEngine::set_listener_pose(const std::array<float, 3>& position, std::array<float, 3>& forward,
                                    std::array<float, 3>& right) {
  normalise_or(forward, {1.0f, 0.0f, 0.0f});
  normalise_or(right, {0.0f, 1.0f, 0.0f});
  store3(listener_position, position);
  store3(listener_forward, forward);
  store3(listener_right, right);
}

// May claim a slot, so a position can arrive before any properties; the defaults apply until then.
// When no slot can be had the position is dropped.
void VoiceEngine::set_speaker_position(std::uint32_t player_id, const std::array<float, 3>& position) {
  VoiceSpeakerSlot* slot = find_or_claim_slot(player_id);
  if (slot == nullptr) return;
  store3(slot->position, position);
  slot->position_ms.store(clock_.now_ms(), kRelaxed);
  slot->has_position.store(true, kRelaxed);
  slot->active.store(true, kRelaxed);
}

void VoiceEngine::set_speaker_properties(const VoiceSpeakerProperties& props) {
  VoiceSpeakerSlot* slot = find_or_claim_slot(props.speaker_id);
  if (slot == nullptr) return;
  slot->mode.store(props.mode, kRelaxed);
  // Distance is held to 50 to 50000 and volume to 0 to 2, while mode and flags are stored as
  // given.
  slot->max_distance.store(clamp_finite(props.max_distance, 50.0f, 50000.0f), kRelaxed);
  slot->volume.store(clamp_finite(props.volume, 0.0f, 2.0f), kRelaxed);
  slot->flags.store(props.flags, kRelaxed);
  slot->active.store(true, kRelaxed);
}

// Uses find_slot, so asking about an unknown player does not take up a slot. Flag bit 0 must be
// set; bit 1 then answers yes without looking at the connection or the last voice time.
bool VoiceEngine::is_speaking(std::uint32_t player_id) {
  VoiceSpeakerSlot* slot = find_slot(player_id);
  if (slot == nullptr || !enabled.load(kRelaxed) || !slot->active.load(kRelaxed)) return false;
  const std::uint16_t flags = slot->flags.load(kRelaxed);
  if ((flags & 1) == 0) return false;
  if ((flags & 2) != 0) return true;
  if (connected.load(kRelaxed) && slot->talking.load(kRelaxed)) return true;
  const std::uint64_t last = slot->last_voice_ms.load(kRelaxed);
  const std::uint64_t now = clock_.now_ms();
  // 0 means no voice yet, and the test against now keeps the unsigned subtraction from wrapping.
  // With the last voice at 5000 ms the answer is yes up to 5100 and no from 5101.
  return last != 0 && last <= now && now - last <= kSpeakingWindowMs;
}

// The values are loaded one after another while other threads go on counting, so related numbers
// can be slightly apart.
void VoiceEngine::status(VoiceStatus& out) {
  out.running = running.load();
  out.connected = connected.load();
  out.captureAvailable = capture_running.load();
  out.playbackAvailable = playback_running.load();
  out.enabled = enabled.load();
  out.pushToTalkPressed = talking.load();
  const VoiceCounters& c = counters;
  out.captureCallbacks = c.capture_callbacks.load();
  out.captureSamples = c.capture_samples.load();
  out.playbackCallbacks = c.playback_callbacks.load();
  out.playbackSamples = c.playback_samples.load();
  out.captureFramesQueued = c.capture_frames_queued.load();
  out.captureFramesDropped = c.capture_frames_dropped.load();
  out.encodedFrames = c.encoded_frames.load();
  out.sentFrames = c.sent_frames.load();
  out.sendFailures = c.send_failures.load();
  out.sentBytes = c.sent_bytes.load();
  out.authRequests = c.auth_requests.load();
  out.authAccepted = c.auth_accepted.load();
  out.authRejected = c.auth_rejected.load();
  out.disconnects = c.disconnects.load();
  out.receivedAudioPackets = c.received_audio_packets.load();
  out.decodedFrames = c.decoded_frames.load();
  out.lastAuthResult = last_auth_result.load();
  const VoiceDeviceCounters& dc = device_counters[kCaptureDevice];
  const VoiceDeviceCounters& dp = device_counters[kPlaybackDevice];
  out.captureInitAttempts = dc.init_attempts.load();
  out.playbackInitAttempts = dp.init_attempts.load();
  out.captureStartFailures = dc.start_failures.load();
  out.playbackStartFailures = dp.start_failures.load();
  out.captureRecoveryAttempts = dc.recovery_attempts.load();
  out.playbackRecoveryAttempts = dp.recovery_attempts.load();
  out.captureRecoveries = dc.recoveries.load();
  out.playbackRecoveries = dp.recoveries.load();
  out.captureStoppedNotifications = dc.stopped_notifications.load();
  out.playbackStoppedNotifications = dp.stopped_notifications.load();
  out.captureReroutedNotifications = dc.rerouted_notifications.load();
  out.playbackReroutedNotifications = dp.rerouted_notifications.load();
  out.captureWatchdogTrips = dc.watchdog_trips.load();
  out.playbackWatchdogTrips = dp.watchdog_trips.load();
  out.captureDefaultDeviceChanges = dc.default_device_changes.load();
  out.playbackDefaultDeviceChanges = dp.default_device_changes.load();
  const std::uint64_t now = clock_.now_ms();
  // An age of 0 stands for no progress recorded as well as for progress just now.
  const auto age = [now](std::uint64_t t) { return t == 0 || t > now ? 0 : now - t; };
  out.captureCallbackAgeMs = age(last_progress_ms[kCaptureDevice].load());
  out.playbackCallbackAgeMs = age(last_progress_ms[kPlaybackDevice].load());
  out.captureDeviceGeneration = device_generation[kCaptureDevice].load();
  out.playbackDeviceGeneration = device_generation[kPlaybackDevice].load();
  out.captureLastResult = last_result[kCaptureDevice].load();
  out.playbackLastResult = last_result[kPlaybackDevice].load();
  const auto state_text = [](std::uint32_t state) {
    // Indexed by miniaudio's device state values 0 to 4, so the order of the names matters.
    static const char* const kNames[] = {"uninitialized", "stopped", "started", "starting", "stopping"};
    return std::string(state < 5 ? kNames[state] : "unknown");
  };
  out.captureDeviceState = state_text(device_state[kCaptureDevice].load());
  out.playbackDeviceState = state_text(device_state[kPlaybackDevice].load());
  const auto result_text = [](std::int32_t result) {
    const char* text = ma_result_description(result);
    return std::string(text == nullptr ? "" : text);
  };
  out.captureLastResultText = result_text(out.captureLastResult);
  out.playbackLastResultText = result_text(out.playbackLastResult);
  // Taken last, so the lock covers just the four string copies.
  std::lock_guard lock(text_mutex);
  out.captureBackend = backend_name[kCaptureDevice];
  out.playbackBackend = backend_name[kPlaybackDevice];
  out.captureDeviceName = device_name[kCaptureDevice];
  out.playbackDeviceName = device_name[kPlaybackDevice];
}

// For the consumer alone; frame must have room for 960 floats. Acquire on mic_write pairs with the
// release in on_voice_capture, so the samples are complete, and mic_read moves after the copy
// because that lets the producer reuse the entry.
bool VoiceEngine::take_captured_frame(float* frame) {
  const std::uint64_t read = mic_read.load(kRelaxed);
  if (read == mic_write.load(std::memory_order_acquire)) return false;
  std::memcpy(frame, mic_ring[read], sizeof(mic_ring[read]));
  mic_read.store((read + 1) % kMicRingFrames, std::memory_order_release);
  return true;
}

// Moves mic_read, so it belongs to the consumer as well; the queued frames are skipped without
// being copied.
void VoiceEngine::discard_captured_frames() {
  mic_read.store(mic_write.load(std::memory_order_acquire), std::memory_order_release);
}

// The fill is a plain integer that the capture callback also writes, so call this while no capture
// callback can run.
void VoiceEngine::clear_accumulator() { accumulator_fill = 0; }

void on_voice_capture(VoiceEngine& engine, const float* samples, std::uint32_t frame_count) {
  engine.counters.capture_callbacks.fetch_add(1, kRelaxed);
  engine.counters.capture_samples.fetch_add(frame_count, kRelaxed);
  if (!engine.running.load(kRelaxed) || !engine.connected.load(kRelaxed) || !engine.enabled.load(kRelaxed) ||
      !engine.talking.load(kRelaxed)) {
    // Drops the partial frame, so the next talk does not begin with the tail of the last one.
    engine.accumulator_fill = 0;
    return;
  }
  // Frames are cut regardless of callback size: 1000 samples into an empty accumulator give one
  // frame and leave 40 for the next callback.
  for (std::uint32_t i = 0; i < frame_count; ++i) {
    engine.accumulator[engine.accumulator_fill++] = samples[i];
    if (engine.accumulator_fill < kVoiceFrame) continue;
    const std::uint64_t write = engine.mic_write.load(kRelaxed);
    const std::uint64_t next = (write + 1) % kMicRingFrames;
    // Equal indices mean empty, so one entry stays unused and 32 entries hold 31 frames, or 620
    // ms. With write at 31 and read at 0, next is 0 and the ring is full; the new frame is
    // dropped, as mic_read is the consumer's to move.
    if (next != engine.mic_read.load(std::memory_order_acquire)) {
      std::memcpy(engine.mic_ring[write], engine.accumulator, sizeof(engine.accumulator));
      engine.mic_write.store(next, std::memory_order_release);
      engine.counters.capture_frames_queued.fetch_add(1, kRelaxed);
    } else {
      engine.counters.capture_frames_dropped.fetch_add(1, kRelaxed);
    }
    engine.accumulator_fill = 0;
  }
}

}  // namespace Brask

namespace Brask {

// The old session ends even when the new ticket is then refused.
bool VoiceEngine::start(const std::string& host, const VoiceTicket& ticket) {
  stop();
  if (host.empty() || ticket.player_id == 0 || ticket.port == 0 || (ticket.flags & 1) == 0) return false;
  reset_for_session(host, ticket);
  // Set before the threads exist, because run_supervisor tests it on entry and would leave at
  // once.
  running.store(true);
  try {
    supervisor_thread_ = std::thread([this] { run_supervisor(); });
    network_thread_ = std::thread([this] { run_network(); });
  } catch (const std::system_error&) {
    // The supervisor may already run when the second thread fails to start; stop ends and joins
    // whichever exists.
    stop();
    return false;
  }
  return true;
}

// The joinable tests make repeated calls harmless. Once the supervisor is joined it has closed
// both devices, so no audio callback is left to touch the state a new start resets.
void VoiceEngine::stop() {
  running.store(false);
  connected.store(false);
  if (network_thread_.joinable()) network_thread_.join();
  if (supervisor_thread_.joinable()) supervisor_thread_.join();
}

}  // namespace Brask
