// The voice engine: one 64-byte-aligned block with every ring and slot that
// the game, network and audio threads share. Flags, counters, the listener
// pose and the slot properties are atomics (relaxed where the value stands
// alone); the microphone ring and each slot's PCM ring are lock-free
// single-producer single-consumer rings.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "native/voice/jitter_buffer.h"
#include "native/voice/voice_clock.h"
#include "native/voice/voice_decoder.h"
#include "native/voice/voice_ticket.h"
#include "native/voice/voice_wire.h"
#include "platform/miniaudio/ma_api.h"

namespace Brask {

inline constexpr std::size_t kVoiceSlots = 128;
inline constexpr std::size_t kVoiceFrame = 960;
inline constexpr std::size_t kMicRingFrames = 32;
inline constexpr std::size_t kPcmRingFrames = 8;
inline constexpr std::uint32_t kSlotFree = 0;
inline constexpr std::uint32_t kSlotClaiming = 0xFFFFFFFFu;

struct VoiceSpeakerSlot {
  VoiceSpeakerSlot();
  // Gives a freshly claimed (or reset) slot its defaults; the id is not touched.
  void set_defaults();

  std::atomic<std::uint32_t> player_id{0};
  std::atomic<bool> active{false};
  std::atomic<bool> has_position{false};
  std::atomic<bool> talking{false};
  std::array<std::atomic<float>, 3> position{};
  std::atomic<float> max_distance{1600.0f};
  std::atomic<float> volume{1.0f};
  std::atomic<std::uint8_t> mode{1};
  std::atomic<std::uint16_t> flags{1};
  std::atomic<std::uint64_t> last_voice_ms{0};
  std::atomic<std::uint64_t> position_ms{0};
  // Beside the properties, so the mixer's pass over the slots reads one line
  // per slot before the samples.
  std::atomic<std::uint32_t> pcm_write{0};
  std::atomic<std::uint32_t> pcm_read{0};
  // Position in the mixer's frame in play; 960 means none.
  std::uint64_t current_pos = kVoiceFrame;
  // Written by the network thread, read by the mixer.
  float pcm[kPcmRingFrames][kVoiceFrame];
  float current[kVoiceFrame];
};

struct VoiceCounters {
  std::atomic<std::uint64_t> capture_callbacks{0}, capture_samples{0}, playback_callbacks{0}, playback_samples{0},
      capture_frames_queued{0}, capture_frames_dropped{0}, encoded_frames{0}, sent_frames{0}, send_failures{0},
      sent_bytes{0}, auth_requests{0}, auth_accepted{0}, auth_rejected{0}, disconnects{0},
      received_audio_packets{0}, decoded_frames{0};
};

// The two devices; arrays indexed by these hold capture then playback.
enum VoiceDeviceKind : std::size_t { kCaptureDevice = 0, kPlaybackDevice = 1 };

struct VoiceDeviceCounters {
  std::atomic<std::uint64_t> init_attempts{0}, start_failures{0}, recovery_attempts{0}, recoveries{0},
      stopped_notifications{0}, rerouted_notifications{0}, watchdog_trips{0}, default_device_changes{0};
};

// The supervisor's private record of one device.
struct DeviceWatch {
  ma_device_id id{};
  std::uint64_t last_callbacks = 0;
  std::uint64_t last_progress_ms = 0;
  std::uint64_t first_not_started_ms = 0;
  std::uint64_t last_start_ms = 0;
  std::uint64_t next_open_ms = 0;
  std::uint64_t next_default_check_ms = 0;
  std::uint32_t backoff_step = 0;
  std::uint32_t mismatches = 0;
  bool id_known = false;
  bool failing = false;
  bool refresh_pending = false;
};

// Where the devices come from: WASAPI on Windows builds, SDL2 here, the test
// backend in tests.
struct VoiceDeviceBackend {
#ifdef _WIN32
  ma_backend backend = ma_backend_wasapi;
#else
  ma_backend backend = ma_backend_sdl;
#endif
  ma_test_backend* test_backend = nullptr;
};

struct VoiceStatus {
  bool running = false, connected = false, captureAvailable = false, playbackAvailable = false, enabled = false,
       pushToTalkPressed = false;
  std::uint64_t captureCallbacks = 0, captureSamples = 0, playbackCallbacks = 0, playbackSamples = 0,
                captureFramesQueued = 0, captureFramesDropped = 0, encodedFrames = 0, sentFrames = 0,
                sendFailures = 0, sentBytes = 0, authRequests = 0, authAccepted = 0, authRejected = 0,
                disconnects = 0, receivedAudioPackets = 0, decodedFrames = 0;
  std::uint64_t captureInitAttempts = 0, playbackInitAttempts = 0, captureStartFailures = 0,
                playbackStartFailures = 0, captureRecoveryAttempts = 0, playbackRecoveryAttempts = 0,
                captureRecoveries = 0, playbackRecoveries = 0, captureStoppedNotifications = 0,
                playbackStoppedNotifications = 0, captureReroutedNotifications = 0,
                playbackReroutedNotifications = 0, captureWatchdogTrips = 0, playbackWatchdogTrips = 0,
                captureDefaultDeviceChanges = 0, playbackDefaultDeviceChanges = 0;
  std::uint64_t captureCallbackAgeMs = 0, playbackCallbackAgeMs = 0;
  std::uint32_t captureDeviceGeneration = 0, playbackDeviceGeneration = 0;
  std::uint32_t lastAuthResult = 0;
  std::int32_t captureLastResult = 0, playbackLastResult = 0;
  std::string captureBackend, playbackBackend, captureDeviceName, playbackDeviceName, captureDeviceState,
      playbackDeviceState, captureLastResultText, playbackLastResultText;
};

class alignas(64) VoiceEngine {
 public:
  // The clock and decoder factory must outlive the engine.
  explicit VoiceEngine(VoiceClock& clock = steady_voice_clock(),
                       VoiceDecoderFactory& decoders = opus_decoder_factory());
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // The slot of a remote speaker, claimed when he has none; null for id 0,
  // the claiming marker, the local player, or a full table.
  VoiceSpeakerSlot* find_or_claim_slot(std::uint32_t player_id);
  // The slot holding the id, without claiming; null when none does.
  VoiceSpeakerSlot* find_slot(std::uint32_t player_id);

  // Ends a running session, then starts one from the ticket; false (and
  // stopped) for an empty host, player id 0, port 0, voice not enabled, or a
  // thread that would not start.
  bool start(const std::string& host, const VoiceTicket& ticket);
  // Clears running and joins the threads. Never from a voice thread.
  void stop();

  // Session bookkeeping of a start: rings, accumulator and slots emptied, the
  // ticket's values stored. Threads are the caller's.
  void reset_for_session(const std::string& host, const VoiceTicket& ticket);

  void set_listener_pose(const std::array<float, 3>& position, std::array<float, 3>& forward,
                         std::array<float, 3>& right);
  void set_speaker_position(std::uint32_t player_id, const std::array<float, 3>& position);
  void set_speaker_properties(const VoiceSpeakerProperties& props);
  bool is_speaking(std::uint32_t player_id);
  void status(VoiceStatus& out);

  // Microphone ring consumer (network thread): copies the oldest frame out.
  bool take_captured_frame(float* frame);
  void discard_captured_frames();
  void clear_accumulator();

  // Network thread, jitter buffers and decoding.
  void receive_voice_frame(const VoiceFrame& frame, std::uint64_t now_ms, SpeakerStreams& streams);
  void drain_jitter_buffers(std::uint64_t now_ms, SpeakerStreams& streams);

  // Network thread body: connects, authenticates, sends the microphone and
  // feeds the jitter buffers until running is cleared or the link ends.
  void run_network();

  // Supervisor thread body: keeps both devices open until running clears.
  void run_supervisor();
  // One supervision step of one device at `now_ms` (supervisor thread).
  void supervise_device(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms);
  // Fresh watches as the supervisor starts them.
  void init_watch(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms);
  // Closes both devices (the supervisor's way out).
  void close_devices();
  // Before start: where the devices come from.
  void set_device_backend(const VoiceDeviceBackend& backend) { device_backend_ = backend; }

  VoiceClock& clock() { return clock_; }
  std::uint32_t local_player_id() const { return local_player_id_.load(std::memory_order_relaxed); }

  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> capture_running{false};
  std::atomic<bool> playback_running{false};
  std::atomic<bool> enabled{true};
  std::atomic<bool> talking{false};
  std::array<std::atomic<float>, 3> listener_position{};
  std::array<std::atomic<float>, 3> listener_forward{};
  std::array<std::atomic<float>, 3> listener_right{};
  VoiceCounters counters;
  std::atomic<std::uint32_t> last_auth_result{0};
  VoiceDeviceCounters device_counters[2];
  std::atomic<std::uint64_t> last_progress_ms[2] = {};
  std::atomic<std::uint32_t> device_generation[2] = {};
  std::atomic<std::int32_t> last_result[2] = {};
  std::atomic<std::uint32_t> device_state[2] = {};
  std::atomic<bool> notification_pending[2] = {};

  std::string server_host;
  std::uint16_t voice_port = 0;
  std::uint64_t voice_session_id = 0;
  std::array<std::uint8_t, 32> voice_token{};

  VoiceSpeakerSlot slots[kVoiceSlots];

  float mic_ring[kMicRingFrames][kVoiceFrame];
  alignas(64) std::atomic<std::uint64_t> mic_write{0};
  alignas(64) std::atomic<std::uint64_t> mic_read{0};
  alignas(64) float accumulator[kVoiceFrame];
  std::uint64_t accumulator_fill = 0;

 private:
  VoiceClock& clock_;
  VoiceDecoderFactory& decoders_;
  std::atomic<std::uint32_t> local_player_id_{0};
  std::mutex slot_mutex_;
  // Where each id was last found, by the id's low bits: a slot is some 34 KB
  // of samples, so a pass over the table touches a page per slot. Only a hint:
  // the slot it names is used when it holds the id, the table is passed over
  // otherwise.
  std::array<std::atomic<std::uint8_t>, 256> slot_hints_{};
  std::thread network_thread_;
  std::thread supervisor_thread_;

  bool open_device(VoiceDeviceKind kind);
  void restart_device(VoiceDeviceKind kind, DeviceWatch& watch, std::uint64_t now_ms);
  void refresh_device_identity(VoiceDeviceKind kind, DeviceWatch& watch);
  void update_device_texts(VoiceDeviceKind kind);
  std::atomic<bool>& device_running(VoiceDeviceKind kind) {
    return kind == kCaptureDevice ? capture_running : playback_running;
  }
  std::uint64_t callback_count(VoiceDeviceKind kind) const {
    return (kind == kCaptureDevice ? counters.capture_callbacks : counters.playback_callbacks).load();
  }

 public:
  friend void on_voice_device_notification(const ma_device_notification* notification);
  // Backend and device names, under the text mutex.
  mutable std::mutex text_mutex;
  std::string backend_name[2] = {"WASAPI", "WASAPI"};
  std::string device_name[2];
  ma_device devices[2];
  // Touched by the supervisor alone.
  bool device_initialised[2] = {false, false};

 private:
  VoiceDeviceBackend device_backend_;
};

void on_voice_device_notification(const ma_device_notification* notification);

// Capture device callback body: mono samples toward 20 ms frames.
void on_voice_capture(VoiceEngine& engine, const float* samples, std::uint32_t frame_count);
// Playback device callback body: the stereo mix of every audible speaker.
void on_voice_playback(VoiceEngine& engine, float* output, std::uint32_t frame_count);

}  // namespace Brask
