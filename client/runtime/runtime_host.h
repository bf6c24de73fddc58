// The runtime host: the one implementation of the interface through which the
// client scripts reach the overlay, the audio engine, the camera and the pipe
// to the mod. It keeps the input-capture and bound-key state that the mod must
// mirror, numbers every event it sends, and rate-limits audio failure lines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/runtime/camera_command_tracker.h"
#include "client/runtime/client_script_host.h"
#include "client/runtime/internal_events.h"
#include "client/runtime/native_ipc_client.h"
#include "client/runtime/runtime_ports.h"
#include "common/camera_command.h"
#include "common/resource_event.h"

namespace Brask::Client {

// The IPC client and the overlay are only referenced and must outlive the host; the audio port is
// owned. No method takes a lock, so calls must not overlap between threads.
class RuntimeHost final : public ClientScriptHost {
 public:

  RuntimeHost(NativeIpcClient& ipc, OverlayPort& overlay, LogWriter log, std::unique_ptr<AudioPort> audio,
              SteadyMillis clock);
  ~RuntimeHost() override;
  // Deleting the copies also rules out moves. The address has to stay fixed, because the camera
  // sender and the overlay handlers hold on to it.
  RuntimeHost(const RuntimeHost&) = delete;
  RuntimeHost& operator=(const RuntimeHost&) = delete;

  // Script-facing operations.
  bool send_client_event(const std::string& resource, const std::string& event_name, const EventArguments& arguments) override;
  void log_script_message(const std::string& resource, const std::string& level, const std::string& message) override;

  std::uint64_t gui_load_document(const std::string& resource, const std::filesystem::path& resource_root,
                                  const std::string& path) override;
  bool gui_show(std::uint64_t document) override;
  bool gui_hide(std::uint64_t document) override;
  bool gui_close(std::uint64_t document) override;
  bool gui_set_value(std::uint64_t document, const std::string& element, const std::string& value) override;
  std::string gui_get_value(std::uint64_t document, const std::string& element) override;
  bool gui_set_inner_rml(std::uint64_t document, const std::string& element, const std::string& markup) override;
  bool gui_append_text(std::uint64_t document, const std::string& element, const std::string& text,
                       const std::string& author, const std::string& colour) override;
  bool gui_focus(std::uint64_t document, const std::string& element) override;
  bool gui_set_class(std::uint64_t document, const std::string& element, const std::string& class_name, bool on) override;
  bool gui_set_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                         const std::string& value) override;
  std::string gui_get_attribute(std::uint64_t document, const std::string& element, const std::string& name) override;
  bool gui_remove_attribute(std::uint64_t document, const std::string& element, const std::string& name) override;
  bool gui_set_disabled(std::uint64_t document, const std::string& element, bool disabled) override;
  bool gui_register_chat(const std::string& resource, std::uint64_t document, const std::string& message_container,
                         const std::string& chat_input) override;
  bool gui_set_chat_active(bool active) override;
  bool gui_set_input_active(std::uint64_t document, bool active, const std::string& focus_element) override;

  // Returns 0 when the sound could not be played; other values identify it in the calls below.
  std::uint32_t play_sound(const AudioPlayRequest& request) override;
  bool stop_sound(const std::string& resource, std::uint32_t sound) override;
  bool set_sound_volume(const std::string& resource, std::uint32_t sound, double volume) override;
  std::optional<double> get_sound_volume(const std::string& resource, std::uint32_t sound) override;
  bool set_sound_paused(const std::string& resource, std::uint32_t sound, bool paused) override;
  std::optional<bool> is_sound_paused(const std::string& resource, std::uint32_t sound) override;
  bool is_sound_playing(const std::string& resource, std::uint32_t sound) override;
  bool set_sound_looped(const std::string& resource, std::uint32_t sound, bool looped) override;
  bool set_sound_3d_position(const std::string& resource, std::uint32_t sound, float x, float y, float z) override;
  bool set_sound_3d_distance(const std::string& resource, std::uint32_t sound, double minimum, double maximum) override;
  void release_resource_sounds(const std::string& resource) override;

  std::optional<std::uint64_t> camera_submit_command(const std::string& resource, const Camera::Command& command) override;
  std::optional<CameraStateSample> camera_state(const std::string& resource) override;
  void camera_release_owned_by(const std::string& resource) override;
  // Holds are kept per resource, not counted: one release undoes any number of captures by the
  // same resource.
  void set_input_capture(const std::string& resource, bool active) override;
  // Keys outside 1 to 255 are ignored without a log line.
  void set_bound_key_capture(const std::string& resource, std::uint16_t virtual_key, bool active) override;
  bool key_bindings_enabled() override;

  // Wiring by main.
  void set_scripts(ScriptRuntimePort* scripts) { scripts_ = scripts; }
  // Null until set_scripts is called; events that arrive before then are lost, not kept.
  ScriptRuntimePort* scripts() const { return scripts_; }
  bool overlay_input_active() const { return overlay_input_active_; }
  // Changes the flag and nothing else. To let the mod know, send_input_capture_state must be
  // called afterwards.
  void set_overlay_input_active(bool active) { overlay_input_active_ = active; }
  AudioPort& audio() { return *audio_; }
  // Number of resources that hold the key. A key beyond the array, such as 300, gives 0 instead of
  // reading out of range.
  std::uint16_t bound_key_count(std::uint16_t virtual_key) const {
    return virtual_key < bound_key_counts_.size() ? bound_key_counts_[virtual_key] : 0;
  }

  // Overlay events for the scripts.
  void dispatch_gui_event(const std::string& type, const std::string& resource, const std::string& document,
                          const std::string& element, const std::string& value);
  void dispatch_chat_state(bool opened);

  // Internal events to the mod.
  bool send_input_capture_state(bool force);
  bool send_bound_key_capture(std::uint16_t virtual_key, bool active);
  // With force, both the last sent state and the retry wait are ignored, but a missing connection
  // still makes it fail.
  bool send_listener_tracking(bool force);
  bool send_camera_event(std::string_view event_name, EventArguments arguments);
  void reset_native_listener_pose();
  void notify_ipc_connection(bool connected);
  void dispatch_camera_event(const std::string& owner, std::int64_t request_id, bool ok, const std::string& status,
                             const std::string& error, const std::string& state);
  // A "cameraResult:v1" from the mod; false when the tracker refuses it.
  bool handle_camera_result(const EventArguments& arguments);

  void log_audio_failure(const std::string& operation, const std::string& resource, std::uint32_t sound,
                         const std::string& detail);
  // The rejection warning for internal events, at most once per 5 s.
  void warn_rejected_internal_event();

  // The session's catalog metadata as the mod last forwarded it.
  void note_session_catalog(CatalogMetadataSummary summary) { session_catalog_ = std::move(summary); }
  // Empty until the first note_session_catalog; each later call replaces the whole summary.
  const std::optional<CatalogMetadataSummary>& session_catalog() const { return session_catalog_; }

  // Passes the message on as it is, without the masking that script text gets in
  // log_script_message.
  void write_log(const std::string& level, const std::string& message) { log_(level, message); }
  std::uint64_t now_ms() const { return clock_(); }
  // The last number taken, 0 before the first. It includes internal events and events that failed
  // to encode or queue.
  std::uint32_t event_sequence() const { return event_sequence_; }

 private:
  // Refused means the event was encoded but the queue did not take it. Callers log the two
  // failures differently.
  enum class SendOutcome { Queued, EncodeFailed, Refused };
  SendOutcome send_internal(std::string_view event_name, EventArguments arguments);
  CameraEventSender camera_sender();
  bool audio_result(bool ok, const char* operation, const std::string& resource, std::uint32_t sound);

  NativeIpcClient& ipc_;
  OverlayPort& overlay_;
  LogWriter log_;
  SteadyMillis clock_;
  std::unique_ptr<AudioPort> audio_;
  // Must stay declared after ipc_ and clock_: members are initialized in declaration order, and
  // the initializer of this one calls both.
  CameraCommandTracker camera_;
  // Not owned; checked for null before each use.
  ScriptRuntimePort* scripts_ = nullptr;
  // Raised before each attempt, so the first event carries 1.
  std::uint32_t event_sequence_ = 0;
  std::unordered_set<std::string> input_capture_resources_;
  // A resource has an entry only while it holds at least one key. For each key, the number of sets
  // that contain it equals its slot in bound_key_counts_, so the two must change together.
  std::unordered_map<std::string, std::unordered_set<std::uint16_t>> bound_keys_by_resource_;
  // Indexed by virtual key. Slot 0 is never raised, because key 0 is refused.
  std::array<std::uint16_t, 256> bound_key_counts_{};
  // The last value the queue accepted, empty before the first. Emptiness is what makes the first
  // state go out even when it is false.
  std::optional<bool> last_input_capture_sent_;
  // As above for listener tracking, except that a forced call empties it again before trying.
  std::optional<bool> last_listener_tracking_sent_;
  // Clock time before which plain tracking attempts are held back; 0 means no wait.
  std::uint64_t listener_tracking_retry_ms_ = 0;
  // Start of the next time span in which an audio failure may be logged; failures before it raise
  // the counter below, which the next line reports and clears.
  std::uint64_t audio_failure_log_after_ms_ = 0;
  std::uint64_t audio_failures_suppressed_ = 0;
  std::uint64_t internal_event_warning_after_ms_ = 0;
  // Kept apart from the per-resource holds, so closing the overlay's input does not end a capture
  // that a resource still has.
  bool overlay_input_active_ = false;
  std::optional<CatalogMetadataSummary> session_catalog_;
};

// Routes the overlay's GUI events, chat state and input state to the host.
void install_overlay_callbacks(OverlayPort& overlay, RuntimeHost& host);

}  // namespace Brask::Client
