// Recording fakes of the overlay, the audio engine and the script runtime, and
// a log that keeps its lines, for the runtime's tests and benchmarks.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/runtime_ports.h"

namespace Brask::Client::Testing {

// Stands in for the overlay, the audio engine, the script runtime and the log, keeping what it is
// told so that a test can check it afterwards. A test sets the public result fields, lets the
// runtime run, then reads the counters and records. Overlay document operations become one line of
// text each, while script deliveries become structured records. Flags with a setter feed their
// getter, so the chat hotkey and the listener pose read back as last set. Nothing here clears a
// record; a test that wants a fresh one empties the vector itself.
struct LogLine {
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

class RecordingLog {
 public:
  // The writer captures a pointer to this log, so the log must outlive every copy of the writer
  // and stay at the same address.
  LogWriter writer() {
    return [this](const std::string& level, const std::string& message) { lines.push_back({level, message}); };
  }
  bool contains(const std::string& level, const std::string& message) const {
    for (const auto& l : lines)
      if (l.level == level && l.message == message) return true;
    return false;
  }
  // rfind with position 0 can match only at the start of the message, so this is a prefix test. Of
  // "audio ready" and "no audio", the prefix "audio" counts one. The level is ignored, and an
  // empty prefix counts every line.
  std::size_t count_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines)
      if (l.message.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::vector<LogLine> lines;
};

class FakeOverlay final : public OverlayPort {
 public:
  bool initialize() override { return initialize_result; }
  void pump() override { ++pumps; }
  void shutdown() override { ++shutdowns; }
  bool is_game_running() override { return game_running; }
  bool is_game_foreground() override { return game_foreground; }
  bool needs_prompt_pass() override { return prompt_pass; }
  bool chat_hotkey_enabled() override { return hotkey; }
  void set_chat_hotkey_enabled(bool enabled) override { hotkey = enabled; }
  // The handlers are kept so that a test can call them as the overlay would. Each stays empty
  // until it is set, and calling an empty std::function throws.
  void set_gui_event_handler(GuiEventHandler h) override { gui_handler = std::move(h); }
  void set_chat_state_handler(ChatStateHandler h) override { chat_handler = std::move(h); }
  void set_input_state_handler(InputStateHandler h) override { input_handler = std::move(h); }

  // The resource root is not recorded. The returned id is next_document as it stands, without
  // advancing, so two loads give the same id unless the test changes the field between them.
  std::uint64_t load_document(const std::string& resource, const std::filesystem::path&,
                              const std::string& path) override {
    calls.push_back("load_document " + resource + " " + path);
    return next_document;
  }
  bool show_document(std::uint64_t d) override { return record("show_document " + std::to_string(d)); }
  bool hide_document(std::uint64_t d) override { return record("hide_document " + std::to_string(d)); }
  bool close_document(std::uint64_t d) override { return record("close_document " + std::to_string(d)); }
  // From here on the document id is left out of the text, so the same operation on two documents
  // records the same line. Setting "name" to "Ann" gives "set_element_value name=Ann".
  bool set_element_value(std::uint64_t, const std::string& e, const std::string& v) override {
    return record("set_element_value " + e + "=" + v);
  }
  std::string get_element_value(std::uint64_t, const std::string& e) override {
    calls.push_back("get_element_value " + e);
    return value_result;
  }
  bool set_element_inner_rml(std::uint64_t, const std::string& e, const std::string& m) override {
    return record("set_element_inner_rml " + e + "=" + m);
  }
  // The brackets keep empty parts visible: text "hi" without author or colour ends in "[hi] []
  // []".
  bool append_chat_message(std::uint64_t, const std::string& e, const std::string& t, const std::string& author,
                           const std::string& col) override {
    return record("append_chat_message " + e + " [" + t + "] [" + author + "] [" + col + "]");
  }
  bool focus_element(std::uint64_t, const std::string& e) override { return record("focus_element " + e); }
  bool set_element_class(std::uint64_t, const std::string& e, const std::string& c, bool on) override {
    return record("set_element_class " + e + " " + c + (on ? " on" : " off"));
  }
  bool set_element_attribute(std::uint64_t, const std::string& e, const std::string& n, const std::string& v) override {
    return record("set_element_attribute " + e + " " + n + "=" + v);
  }
  std::string get_element_attribute(std::uint64_t, const std::string& e, const std::string& n) override {
    calls.push_back("get_element_attribute " + e + " " + n);
    return value_result;
  }
  bool remove_element_attribute(std::uint64_t, const std::string& e, const std::string& n) override {
    return record("remove_element_attribute " + e + " " + n);
  }
  bool set_element_disabled(std::uint64_t, const std::string& e, bool d) override {
    return record("set_element_disabled " + e + (d ? " on" : " off"));
  }
  bool register_chat(const std::string& r, std::uint64_t, const std::string& m, const std::string& i) override {
    return record("register_chat " + r + " " + m + " " + i);
  }
  bool set_chat_active(bool a) override { return record(std::string("set_chat_active ") + (a ? "on" : "off")); }
  // The space after the state is part of the text: switching off with no focus element records
  // "set_input_active off " with a trailing space, which an exact comparison must include.
  bool set_input_active(std::uint64_t, bool a, const std::string& f) override {
    return record(std::string("set_input_active ") + (a ? "on " : "off ") + f);
  }

  bool initialize_result = true;
  bool game_running = true;
  bool game_foreground = true;
  bool prompt_pass = false;
  bool hotkey = false;
  // Shared result of all operations that go through record; one switch makes them all fail.
  bool call_result = true;
  std::uint64_t next_document = 7;
  // Returned by both the element value and the element attribute getter.
  std::string value_result;
  int pumps = 0;
  int shutdowns = 0;
  std::vector<std::string> calls;
  GuiEventHandler gui_handler;
  ChatStateHandler chat_handler;
  InputStateHandler input_handler;

 private:
  // Stores the call before giving the result, so an operation set to fail still shows up in
  // `calls`.
  bool record(std::string call) {
    calls.push_back(std::move(call));
    return call_result;
  }
};

class FakeAudio final : public AudioPort {
 public:
  std::string describe_output() override { return "Audio output unavailable"; }
  // The request is neither read nor kept, so the forward declaration of its type is enough here.
  std::uint32_t play(const AudioPlayRequest&) override { return play_result; }
  bool stop(const std::string&, std::uint32_t) override { return op_result; }
  // The volume is kept even when op_result makes the call fail.
  bool set_volume(const std::string&, std::uint32_t, float v) override {
    last_volume = v;
    return op_result;
  }
  bool set_paused(const std::string&, std::uint32_t, bool) override { return op_result; }
  bool set_looped(const std::string&, std::uint32_t, bool) override { return op_result; }
  bool set_3d_position(const std::string&, std::uint32_t, float, float, float) override { return op_result; }
  bool set_3d_distance(const std::string&, std::uint32_t, float, float) override { return op_result; }
  std::optional<float> get_volume(const std::string&, std::uint32_t) override { return volume; }
  std::optional<bool> is_paused(const std::string&, std::uint32_t) override { return paused; }
  bool is_playing(const std::string&, std::uint32_t) override { return false; }
  // Owners are listed in call order, and one released twice appears twice.
  void release_resource_sounds(const std::string& owner) override { released.push_back(owner); }
  std::string last_error() override { return error; }
  void update() override { ++updates; }
  bool has_sounds() override { return sounds; }
  bool has_3d_sounds() override { return sounds_3d; }
  bool has_listener_pose() override { return pose_set; }
  // Each pose is stored as six floats in parameter order. The history survives a reset; only
  // pose_set goes back to false.
  void set_listener_pose(float px, float py, float pz, float fx, float fy, float fz) override {
    poses.push_back({px, py, pz, fx, fy, fz});
    pose_set = true;
  }
  // Counts every call, also when no pose was set.
  void reset_listener_pose() override {
    ++pose_resets;
    pose_set = false;
  }

  std::uint32_t play_result = 0;
  bool op_result = true;
  // Empty by default, so get_volume reports no value until the test supplies one; `paused` works
  // the same way for is_paused.
  std::optional<float> volume;
  std::optional<bool> paused;
  // Returned by last_error whatever op_result says; the two are set independently.
  std::string error = "sound is not a 3D sound";
  float last_volume = 0;
  bool sounds = false;
  bool sounds_3d = false;
  bool pose_set = false;
  int pose_resets = 0;
  int updates = 0;
  std::vector<std::array<float, 6>> poses;
  std::vector<std::string> released;
};

// One delivery to the scripts. Fields that a kind does not carry stay empty: a broadcast has no
// resource, and a resource event has no source.
struct ScriptCall {
  std::string kind;  // "gui", "broadcast", "resource"
  std::string resource;
  std::string event;
  std::vector<Net::EventArgument> arguments;
  std::string source;
};

class FakeScripts final : public ScriptRuntimePort {
 public:
  // Counts the attempt even when start_result makes it fail.
  bool start() override {
    ++starts;
    return start_result;
  }
  void stop_all() override { ++stops; }
  void update(std::uint64_t now_ms) override { updates.push_back(now_ms); }
  std::optional<std::uint64_t> next_update_ms() override { return next_update; }
  // The port passes no source for a broadcast, so the record gets "client-runtime", the same
  // source ClientScriptRuntime gives its handlers.
  bool broadcast_event(const std::string& event, const std::vector<Net::EventArgument>& args) override {
    calls.push_back({"broadcast", "", event, args, "client-runtime"});
    return true;
  }
  bool deliver_gui_event(const std::string& resource, const std::string& event,
                         const std::vector<Net::EventArgument>& args, const std::string& source) override {
    calls.push_back({"gui", resource, event, args, source});
    return true;
  }
  void deliver_resource_event(const std::string& resource, const std::string& event,
                              const std::vector<Net::EventArgument>& args) override {
    // The count goes up whether or not the event is recorded. With record_resource_events off, a
    // long run can still be counted without copying arguments or growing `calls`.
    ++resource_events;
    if (record_resource_events) calls.push_back({"resource", resource, event, args, ""});
  }

  bool start_result = true;
  std::optional<std::uint64_t> next_update;
  bool record_resource_events = true;
  int starts = 0;
  int stops = 0;
  std::uint64_t resource_events = 0;
  // The time passed to each update, in call order, so its size is also the number of updates.
  std::vector<std::uint64_t> updates;
  std::vector<ScriptCall> calls;
};

}  // namespace Brask::Client::Testing
