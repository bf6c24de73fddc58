/*
 * Carries calls between the client scripts on one side and the overlay, audio port, camera tracker
 * and IPC client on the other. Document and sound calls go straight to their ports, while anything
 * meant for the mod is encoded as a resource event, numbered from one shared counter and queued on
 * the IPC client. State the mod mirrors, such as input capture, is reduced to a single value and
 * normally sent only when that value changes. In the other direction, overlay and camera events
 * are passed to the script runtime, and are dropped while none is set.
 */
#include "client/runtime/runtime_host.h"

#include <string_view>

#include "client/audio/audio_play_request.h"

namespace Brask::Client {
namespace {

// Spacing of audio failure lines: after one logged at 10000, failures up to 10999 are only
// counted, and one at 11000 is logged again.
constexpr std::uint64_t kAudioFailureLogIntervalMs = 1000;
// Wait after a failed tracking event, so that a full queue is not tried again on every sound call.
constexpr std::uint64_t kListenerTrackingRetryMs = 250;
constexpr std::uint64_t kInternalEventWarningIntervalMs = 5000;
// Source name the scripts see on camera events raised by the runtime; overlay events carry
// "client-ui" instead.
constexpr const char* kSourceInternal = "__brask_internal";

const char* bool_word(bool value) { return value ? "true" : "false"; }

// The match is exact and case-sensitive. A type outside these four gives nullopt, which makes
// dispatch_gui_event drop the event.
std::optional<std::string> script_gui_event(std::string_view type) {
  if (type == "submit") return "onClientGuiSubmit";
  if (type == "click") return "onClientGuiClick";
  if (type == "change") return "onClientGuiChange";
  if (type == "escape") return "onClientGuiEscape";
  return std::nullopt;
}

}  // namespace

// The parameters log, audio and clock are moved from here, so the initializer of camera_ and the
// body must use the members. The audio pointer must not be null, because the body already calls
// through it.
RuntimeHost::RuntimeHost(NativeIpcClient& ipc, OverlayPort& overlay, LogWriter log, std::unique_ptr<AudioPort> audio,
                         SteadyMillis clock)
    : ipc_(ipc),
      overlay_(overlay),
      log_(std::move(log)),
      clock_(std::move(clock)),
      audio_(std::move(audio)),
      camera_(clock_(), ipc_.is_connected()) {
  log_("info", audio_->describe_output());
}

RuntimeHost::~RuntimeHost() = default;

// ---- events to the mod -----------------------------------------------------

bool RuntimeHost::send_client_event(const std::string& resource, const std::string& event_name,
                                    const EventArguments& arguments) {
  // Internal events travel under this name, so a script must not be able to send with it. The
  // comparison is for the whole name: "__brask_internalx" is allowed. Refusing before the counter
  // is touched means no number is used.
  if (resource == kInternalResourceName) {
    log_("error", "Rejected client event from reserved internal resource");
    return false;
  }
  // The number is taken before encoding, so an event that cannot be encoded or queued leaves a
  // gap: if the second of three events fails to encode, the mod sees 1 and 3.
  std::uint32_t sequence = ++event_sequence_;
  Net::ResourceEventMessage message;
  message.sequence = sequence;
  message.resource_name = resource;
  message.event_name = event_name;
  message.arguments = arguments;
  std::vector<std::uint8_t> payload;
  if (!Net::encode_resource_event(message, payload)) {
    log_("error", "Rejected client resource event " + log_safe(resource) + ":" + log_safe(event_name));
    return false;
  }
  // True means the queue took the event, not that the mod has it; events can be queued while the
  // pipe is down. The log line therefore adds the connection state and the count of sent frames.
  bool queued = ipc_.send(std::move(payload));
  log_(queued ? "info" : "error", std::string(queued ? "Queued" : "Failed to queue") + " client resource event " +
                                      log_safe(resource) + ":" + log_safe(event_name) + " sequence=" + std::to_string(sequence) +
                                      " ipcConnected=" + bool_word(ipc_.is_connected()) +
                                      " ipcSentFrames=" + std::to_string(ipc_.frames_sent()));
  return queued;
}

// Shares the counter with script events and uses a number even when encoding fails. Callers read
// event_sequence_ for their log lines right afterwards, so nothing else may be sent between this
// call and that read.
RuntimeHost::SendOutcome RuntimeHost::send_internal(std::string_view event_name, EventArguments arguments) {
  auto message = make_internal_event(++event_sequence_, event_name, std::move(arguments));
  std::vector<std::uint8_t> payload;
  if (!Net::encode_resource_event(message, payload)) return SendOutcome::EncodeFailed;
  return ipc_.send(std::move(payload)) ? SendOutcome::Queued : SendOutcome::Refused;
}

// Capture is one value for the whole client: active while the overlay has input or at least one
// resource holds a capture. With force the value is sent even if it equals the last one.
bool RuntimeHost::send_input_capture_state(bool force) {
  bool active = overlay_input_active_ || !input_capture_resources_.empty();
  // Until something has been queued the optional is empty and equals neither true nor false, so
  // the first call sends even an inactive state.
  if (!force && last_input_capture_sent_ == active) return true;
  auto outcome = send_internal(kInputCaptureEvent, {active});
  if (outcome == SendOutcome::EncodeFailed) {
    log_("error", "Could not encode native input-capture state");
    return false;
  }
  bool queued = outcome == SendOutcome::Queued;
  log_(queued ? "info" : "error", std::string(queued ? "Queued" : "Failed to queue") +
                                      " native input-capture state active=" + bool_word(active) +
                                      " sequence=" + std::to_string(event_sequence_));
  // Remembered only once queued. After a refusal the old value stays, so the next call still sees
  // a difference and sends again.
  if (queued) last_input_capture_sent_ = active;
  return queued;
}

// Keeps no record of what was sent, so each call sends. set_bound_key_capture decides when a key's
// state has really changed.
bool RuntimeHost::send_bound_key_capture(std::uint16_t virtual_key, bool active) {
  auto outcome = send_internal(kBoundKeyCaptureEvent, {std::int64_t(virtual_key), active});
  if (outcome == SendOutcome::EncodeFailed) {
    log_("error", "Could not encode native bound-key capture state");
    return false;
  }
  bool queued = outcome == SendOutcome::Queued;
  log_(queued ? "info" : "error", std::string(queued ? "Queued" : "Failed to queue") +
                                      " native bound-key capture virtualKey=" + std::to_string(virtual_key) +
                                      " active=" + bool_word(active) + " sequence=" + std::to_string(event_sequence_));
  return queued;
}

// Tells the mod whether listener poses are needed, which is the case while the audio port has 3D
// sounds. True means the state is queued now or was queued before; false means disconnected, still
// waiting after a failure, or failed just now. Call it after anything that can add or remove a 3D
// sound.
bool RuntimeHost::send_listener_tracking(bool force) {
  bool wanted = audio_->has_3d_sounds();
  // Done before the early returns, so a stale pose is dropped even when the pipe is down or the
  // mod already knows the state.
  if (!wanted) reset_native_listener_pose();
  if (!force && last_listener_tracking_sent_ == wanted) return true;
  // Forgotten before the connection check: if a forced call finds the pipe down, a later plain
  // call still sends instead of trusting the old state.
  if (force) last_listener_tracking_sent_.reset();
  if (!ipc_.is_connected()) return false;
  std::uint64_t now = clock_();
  // Held-back attempts return before send_internal, so they use no sequence number. A forced call
  // skips the wait.
  if (!force && now < listener_tracking_retry_ms_) return false;
  auto outcome = send_internal(kAudioListenerTrackingEvent, {wanted});
  if (outcome != SendOutcome::Queued) {
    bool encode = outcome == SendOutcome::EncodeFailed;
    log_audio_failure(encode ? "listener-tracking-encode" : "listener-tracking-send", std::string(kInternalResourceName),
                      0, encode ? "internal IPC event could not be encoded" : "internal IPC queue rejected the event");
    // A failure at 10000 holds plain calls back until 10250. The last sent state is left alone, so
    // the change is still due then.
    listener_tracking_retry_ms_ = now + kListenerTrackingRetryMs;
    return false;
  }
  last_listener_tracking_sent_ = wanted;
  listener_tracking_retry_ms_ = 0;
  log_("info", std::string("Native audio listener tracking ") + (wanted ? "enabled" : "disabled"));
  return true;
}

// Unlike other events, camera events are not left waiting in the queue for a connection: without
// one this returns false before a sequence number is used.
bool RuntimeHost::send_camera_event(std::string_view event_name, EventArguments arguments) {
  if (!ipc_.is_connected()) return false;
  if (send_internal(event_name, std::move(arguments)) != SendOutcome::Queued) {
    log_("warning", "Failed to queue native camera IPC event " + std::string(event_name));
    return false;
  }
  return true;
}

// The callable captures this host, so it must not be used after the host is gone.
CameraEventSender RuntimeHost::camera_sender() {
  return [this](std::string_view name, EventArguments arguments) { return send_camera_event(name, std::move(arguments)); };
}

// send_listener_tracking calls this every time there are no 3D sounds; the check keeps the log
// line for resets that really clear a pose.
void RuntimeHost::reset_native_listener_pose() {
  if (!audio_->has_listener_pose()) return;
  audio_->reset_listener_pose();
  log_("info", "Native audio listener pose reset");
}

void RuntimeHost::notify_ipc_connection(bool connected) {
  // The tracker must hear of the change even when no scripts are set. It returns the resources
  // whose camera is affected; reporting the same state twice yields none.
  auto names = camera_.set_connected(connected);
  if (!scripts_) return;
  EventArguments arguments{std::string(connected ? "ipc-reconnected" : "ipc-disconnected"), std::string()};
  for (const auto& name : names) scripts_->deliver_gui_event(name, "onClientCameraReset", arguments, kSourceInternal);
}

void RuntimeHost::dispatch_camera_event(const std::string& owner, std::int64_t request_id, bool ok,
                                        const std::string& status, const std::string& error, const std::string& state) {
  if (!scripts_) return;
  // Request id 0 marks a reset rather than the answer to a command. The script then gets only
  // error and state; ok and status are left out.
  if (request_id == 0) {
    scripts_->deliver_gui_event(owner, "onClientCameraReset", {error, state}, kSourceInternal);
    return;
  }
  scripts_->deliver_gui_event(owner, "onClientCameraCommandResult", {request_id, ok, status, error, state},
                              kSourceInternal);
}

bool RuntimeHost::handle_camera_result(const EventArguments& arguments) {
  // The tracker reads the arguments and hands the outcome back through the callback, which turns
  // it into a script event for the owner.
  return camera_.apply_result(arguments, [this](const std::string& owner, std::int64_t id, bool ok,
                                                const std::string& status, const std::string& error,
                                                const std::string& state) {
    dispatch_camera_event(owner, id, ok, status, error, state);
  });
}

void RuntimeHost::warn_rejected_internal_event() {
  std::uint64_t now = clock_();
  // Rejections inside the interval leave no trace, not even a count as audio failures do. The
  // limit starts at 0, so the first one is logged.
  if (now < internal_event_warning_after_ms_) return;
  log_("warning", "Rejected malformed or unsupported internal IPC event");
  internal_event_warning_after_ms_ = now + kInternalEventWarningIntervalMs;
}

// ---- overlay events for the scripts -----------------------------------------

void RuntimeHost::dispatch_gui_event(const std::string& type, const std::string& resource, const std::string& document,
                                     const std::string& element, const std::string& value) {
  if (!scripts_) return;
  auto event = script_gui_event(type);
  // Types without a script event end here, before the log line, so they cannot fill the log.
  if (!event) return;
  // Only the size of the value is logged, since it may be text the user typed: "secret" shows up
  // as bytes=6.
  log_("info", "GUI " + type + " resource=" + log_safe(resource) + " document=" + log_safe(document) +
                   " element=" + log_safe(element) +
                   " bytes=" + std::to_string(value.size()));
  scripts_->deliver_gui_event(resource, *event, {document, element, value}, "client-ui");
}

void RuntimeHost::dispatch_chat_state(bool opened) {
  if (!scripts_) return;
  // Chat state belongs to no single resource, so it is broadcast, while a GUI event goes to the
  // one resource that owns the document.
  scripts_->broadcast_event(opened ? "onClientChatOpen" : "onClientChatClose", {});
}

// ---- log, documents --------------------------------------------------------

void RuntimeHost::log_script_message(const std::string& resource, const std::string& level,
                                     const std::string& message) {
  // Each line of a script's text becomes a log line of its own with the stamp,
  // level and resource, so no script line can pass for one of the runtime's.
  // "\r\n", "\r" and "\n" all end a line; other control bytes but tab are masked.
  const std::string prefix = "[" + log_safe(resource) + "] ";
  std::size_t start = 0;
  for (;;) {
    // For "a\r\nb" the first pass finds the break at 1 and logs "a"; start becomes 2, then 3 past
    // the line feed, and the second pass logs "b".
    const std::size_t end = message.find_first_of("\r\n", start);
    std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& ch : line) {
      // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20. Without
      // the cast, UTF-8 text would turn into question marks.
      const auto byte = static_cast<unsigned char>(ch);
      if ((byte < 0x20 && ch != '\t') || byte == 0x7F) ch = '?';
    }
    // Logged before the end test, so an empty message still gives one line, and "d\n" gives "d"
    // followed by an empty prefixed line.
    log_(level, prefix + line);
    if (end == std::string::npos) break;
    start = end + 1;
    // Takes "\r\n" as a single break; otherwise it would add an empty line between the two. The
    // reverse order "\n\r" still counts as two breaks.
    if (message[end] == '\r' && start < message.size() && message[start] == '\n') ++start;
  }
}

std::uint64_t RuntimeHost::gui_load_document(const std::string& resource, const std::filesystem::path& resource_root,
                                             const std::string& path) {
  // Like the gui_ methods below, this neither checks its arguments nor logs; the result is the
  // overlay's own answer.
  return overlay_.load_document(resource, resource_root, path);
}
bool RuntimeHost::gui_show(std::uint64_t document) { return overlay_.show_document(document); }
bool RuntimeHost::gui_hide(std::uint64_t document) { return overlay_.hide_document(document); }
bool RuntimeHost::gui_close(std::uint64_t document) { return overlay_.close_document(document); }
bool RuntimeHost::gui_set_value(std::uint64_t document, const std::string& element, const std::string& value) {
  return overlay_.set_element_value(document, element, value);
}
std::string RuntimeHost::gui_get_value(std::uint64_t document, const std::string& element) {
  return overlay_.get_element_value(document, element);
}
bool RuntimeHost::gui_set_inner_rml(std::uint64_t document, const std::string& element, const std::string& markup) {
  return overlay_.set_element_inner_rml(document, element, markup);
}
bool RuntimeHost::gui_append_text(std::uint64_t document, const std::string& element, const std::string& text,
                                  const std::string& author, const std::string& colour) {
  // Four strings of the same type follow each other here, so the compiler would not notice a
  // swapped text, author or colour.
  return overlay_.append_chat_message(document, element, text, author, colour);
}
bool RuntimeHost::gui_focus(std::uint64_t document, const std::string& element) {
  return overlay_.focus_element(document, element);
}
bool RuntimeHost::gui_set_class(std::uint64_t document, const std::string& element, const std::string& class_name,
                                bool on) {
  return overlay_.set_element_class(document, element, class_name, on);
}
bool RuntimeHost::gui_set_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                                    const std::string& value) {
  return overlay_.set_element_attribute(document, element, name, value);
}
std::string RuntimeHost::gui_get_attribute(std::uint64_t document, const std::string& element,
                                           const std::string& name) {
  return overlay_.get_element_attribute(document, element, name);
}
bool RuntimeHost::gui_remove_attribute(std::uint64_t document, const std::string& element, const std::string& name) {
  return overlay_.remove_element_attribute(document, element, name);
}
bool RuntimeHost::gui_set_disabled(std::uint64_t document, const std::string& element, bool disabled) {
  return overlay_.set_element_disabled(document, element, disabled);
}
bool RuntimeHost::gui_register_chat(const std::string& resource, std::uint64_t document,
                                    const std::string& message_container, const std::string& chat_input) {
  return overlay_.register_chat(resource, document, message_container, chat_input);
}
bool RuntimeHost::gui_set_chat_active(bool active) { return overlay_.set_chat_active(active); }
bool RuntimeHost::gui_set_input_active(std::uint64_t document, bool active, const std::string& focus_element) {
  // placeholder
  return overlay_.set_input_active(document, active, focus_element);
}

// ---- sounds ----------------------------------------------------------------

void RuntimeHost::log_audio_failure(const std::string& operation, const std::string& resource, std::uint32_t sound,
                                    const std::string& detail) {
  // One window is shared by all operations and resources, so a failure in one resource can hide
  // another's, which then shows only in the count.
  std::uint64_t now = clock_();
  if (now < audio_failure_log_after_ms_) {
    ++audio_failures_suppressed_;
    return;
  }
  std::string line = "Audio " + operation + " failed resource=" + log_safe(resource);
  // Sound 0 stands for no sound, as with a failed play or a tracking event, and is left out of the
  // line.
  if (sound != 0) line += " sound=" + std::to_string(sound);
  if (!detail.empty()) line += " detail=" + log_safe(detail);
  if (audio_failures_suppressed_ != 0) {
    // Counts everything held back since the last line, whatever its operation. Ten failures 20 ms
    // apart give one line at once, and the next line after the window says suppressed=9.
    line += " suppressed=" + std::to_string(audio_failures_suppressed_);
    audio_failures_suppressed_ = 0;
  }
  log_("warning", line);
  audio_failure_log_after_ms_ = now + kAudioFailureLogIntervalMs;
}

// Returns ok unchanged so callers can wrap a port call in it. The error text is read right after
// the operation it belongs to.
bool RuntimeHost::audio_result(bool ok, const char* operation, const std::string& resource, std::uint32_t sound) {
  if (!ok) log_audio_failure(operation, resource, sound, audio_->last_error());
  return ok;
}

std::uint32_t RuntimeHost::play_sound(const AudioPlayRequest& request) {
  std::uint32_t sound = audio_->play(request);
  if (sound == 0) log_audio_failure("play", request.owner, 0, audio_->last_error());
  // Also runs after a failed play. The result can be ignored, because a state that was not queued
  // stays due for the next call.
  send_listener_tracking(false);
  return sound;
}

bool RuntimeHost::stop_sound(const std::string& resource, std::uint32_t sound) {
  bool ok = audio_result(audio_->stop(resource, sound), "stop", resource, sound);
  // Must follow the stop, so that the port no longer counts the stopped sound when it was the last
  // 3D one.
  send_listener_tracking(false);
  return ok;
}
bool RuntimeHost::set_sound_volume(const std::string& resource, std::uint32_t sound, double volume) {
  // The port takes a float, so 0.1 is passed as about 0.10000000149; a volume read back need not
  // equal the double a script gave.
  return audio_result(audio_->set_volume(resource, sound, float(volume)), "set-volume", resource, sound);
}
std::optional<double> RuntimeHost::get_sound_volume(const std::string& resource, std::uint32_t sound) {
  auto volume = audio_->get_volume(resource, sound);
  // Queries report a missing value to the caller and do not log it as a failure.
  if (!volume) return std::nullopt;
  return double(*volume);
}
bool RuntimeHost::set_sound_paused(const std::string& resource, std::uint32_t sound, bool paused) {
  return audio_result(audio_->set_paused(resource, sound, paused), "set-paused", resource, sound);
}
std::optional<bool> RuntimeHost::is_sound_paused(const std::string& resource, std::uint32_t sound) {
  return audio_->is_paused(resource, sound);
}
bool RuntimeHost::is_sound_playing(const std::string& resource, std::uint32_t sound) {
  return audio_->is_playing(resource, sound);
}
bool RuntimeHost::set_sound_looped(const std::string& resource, std::uint32_t sound, bool looped) {
  return audio_result(audio_->set_looped(resource, sound, looped), "set-looped", resource, sound);
}
bool RuntimeHost::set_sound_3d_position(const std::string& resource, std::uint32_t sound, float x, float y, float z) {
  return audio_result(audio_->set_3d_position(resource, sound, x, y, z), "set-3d-position", resource, sound);
}
bool RuntimeHost::set_sound_3d_distance(const std::string& resource, std::uint32_t sound, double minimum,
                                        double maximum) {
  return audio_result(audio_->set_3d_distance(resource, sound, float(minimum), float(maximum)), "set-3d-distance",
                      resource, sound);
}
void RuntimeHost::release_resource_sounds(const std::string& resource) {
  audio_->release_resource_sounds(resource);
  // If the resource held the last 3D sounds, tracking is switched off here.
  send_listener_tracking(false);
}

// ---- camera and input ------------------------------------------------------

std::optional<std::uint64_t> RuntimeHost::camera_submit_command(const std::string& resource,
                                                                const Camera::Command& command) {
  // The tracker sends through send_camera_event, so commands share the event counter and are
  // refused while the pipe is down.
  return camera_.submit(resource, command, camera_sender());
}
std::optional<CameraStateSample> RuntimeHost::camera_state(const std::string& resource) {
  return camera_.state_of(resource);
}
void RuntimeHost::camera_release_owned_by(const std::string& resource) {
  camera_.release_owner(resource, camera_sender());
}

void RuntimeHost::set_input_capture(const std::string& resource, bool active) {
  // insert and erase tell whether this resource's own state changed, so repeated calls end here. A
  // second resource changes the set but not the overall state, which send_input_capture_state then
  // filters out.
  bool changed = active ? input_capture_resources_.insert(resource).second : input_capture_resources_.erase(resource) > 0;
  if (changed) send_input_capture_state(false);
}

// Several resources may hold the same key, and the mod hears only of the first capture and the
// last release. If a and b both capture 65, one event goes out; a's release takes the count from 2
// to 1 silently, and b's takes it to 0 and sends the second.
void RuntimeHost::set_bound_key_capture(const std::string& resource, std::uint16_t virtual_key, bool active) {
  // Also keeps the index inside the 256 slots of the count array.
  if (virtual_key < 1 || virtual_key > 255) return;
  if (active) {
    // A repeated capture by one resource must not raise the count, or its single release would
    // leave the key held.
    if (!bound_keys_by_resource_[resource].insert(virtual_key).second) return;
    if (bound_key_counts_[virtual_key]++ == 0) send_bound_key_capture(virtual_key, true);
    return;
  }
  auto it = bound_keys_by_resource_.find(resource);
  // The erase is part of the test: a resource that does not hold the key leaves before the count
  // is touched, so it cannot end another's capture.
  if (it == bound_keys_by_resource_.end() || it->second.erase(virtual_key) == 0) return;
  // The iterator is invalid after this line. Dropping empty sets keeps the map to resources that
  // hold a key.
  if (it->second.empty()) bound_keys_by_resource_.erase(it);
  // The count is unsigned, so lowering it from 0 would wrap to 65535; the first test prevents
  // that.
  if (bound_key_counts_[virtual_key] != 0 && --bound_key_counts_[virtual_key] == 0) {
    send_bound_key_capture(virtual_key, false);
  }
}

bool RuntimeHost::key_bindings_enabled() {
  // All four must hold. The last two mirror send_input_capture_state: whatever makes capture
  // active also turns the key bindings off.
  return overlay_.chat_hotkey_enabled() && overlay_.is_game_foreground() && !overlay_input_active_ &&
         input_capture_resources_.empty();
}

// The handlers keep a reference to the host, so the host must live as long as the overlay may call
// them.
void install_overlay_callbacks(OverlayPort& overlay, RuntimeHost& host) {
  overlay.set_gui_event_handler([&host](const std::string& type, const std::string& resource,
                                        const std::string& document, const std::string& element,
                                        const std::string& value) {
    host.dispatch_gui_event(type, resource, document, element, value);
  });
  overlay.set_chat_state_handler([&host](bool open) { host.dispatch_chat_state(open); });
  overlay.set_input_state_handler([&host](bool active) {
    if (host.overlay_input_active() == active) return;
    // The flag has to be set before the send, which computes the overall state from it.
    host.set_overlay_input_active(active);
    host.send_input_capture_state(false);
  });
}

}  // namespace Brask::Client
