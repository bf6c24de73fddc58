// The narrow views the runtime host and the main loop take of the parts that
// other folders build: the overlay, the audio engine and the script runtime.
// Each real part is wired in through an adapter; tests use recording fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource_event.h"

namespace Brask::Client {

struct AudioPlayRequest;

// Steady-clock milliseconds.
using SteadyMillis = std::function<std::uint64_t()>;
// One log line: level word and message.
using LogWriter = std::function<void(const std::string& level, const std::string& message)>;

using GuiEventHandler = std::function<void(const std::string& type, const std::string& resource,
                                           const std::string& document, const std::string& element,
                                           const std::string& value)>;
using ChatStateHandler = std::function<void(bool open)>;
using InputStateHandler = std::function<void(bool active)>;

// What the runtime needs of the overlay window over the game.
class OverlayPort {
 public:
  virtual ~OverlayPort() = default;

  virtual bool initialize() = 0;
  virtual void pump() = 0;
  virtual void shutdown() = 0;
  virtual bool is_game_running() = 0;
  virtual bool is_game_foreground() = 0;
  // Whether the next pass should follow at once: the overlay has the input
  // (chat open or a document taking it) or messages wait in its queue, which
  // no pipe byte or game exit would announce.
  virtual bool needs_prompt_pass() = 0;
  virtual bool chat_hotkey_enabled() = 0;
  virtual void set_chat_hotkey_enabled(bool enabled) = 0;
  virtual void set_gui_event_handler(GuiEventHandler handler) = 0;
  virtual void set_chat_state_handler(ChatStateHandler handler) = 0;
  virtual void set_input_state_handler(InputStateHandler handler) = 0;

  virtual std::uint64_t load_document(const std::string& resource, const std::filesystem::path& resource_root,
                                      const std::string& path) = 0;
  virtual bool show_document(std::uint64_t document) = 0;
  virtual bool hide_document(std::uint64_t document) = 0;
  virtual bool close_document(std::uint64_t document) = 0;
  virtual bool set_element_value(std::uint64_t document, const std::string& element, const std::string& value) = 0;
  virtual std::string get_element_value(std::uint64_t document, const std::string& element) = 0;
  virtual bool set_element_inner_rml(std::uint64_t document, const std::string& element,
                                     const std::string& markup) = 0;
  // An empty author makes a system line.
  virtual bool append_chat_message(std::uint64_t document, const std::string& element, const std::string& text,
                                   const std::string& author, const std::string& colour) = 0;
  virtual bool focus_element(std::uint64_t document, const std::string& element) = 0;
  virtual bool set_element_class(std::uint64_t document, const std::string& element, const std::string& class_name,
                                 bool on) = 0;
  virtual bool set_element_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                                     const std::string& value) = 0;
  virtual std::string get_element_attribute(std::uint64_t document, const std::string& element,
                                            const std::string& name) = 0;
  virtual bool remove_element_attribute(std::uint64_t document, const std::string& element,
                                        const std::string& name) = 0;
  virtual bool set_element_disabled(std::uint64_t document, const std::string& element, bool disabled) = 0;
  virtual bool register_chat(const std::string& resource, std::uint64_t document,
                             const std::string& message_container, const std::string& chat_input) = 0;
  virtual bool set_chat_active(bool active) = 0;
  virtual bool set_input_active(std::uint64_t document, bool active, const std::string& focus_element) = 0;
};

// What the runtime needs of the audio engine.
class AudioPort {
 public:
  virtual ~AudioPort() = default;

  virtual std::string describe_output() = 0;
  virtual std::uint32_t play(const AudioPlayRequest& request) = 0;
  virtual bool stop(const std::string& owner, std::uint32_t sound) = 0;
  virtual bool set_volume(const std::string& owner, std::uint32_t sound, float volume) = 0;
  virtual bool set_paused(const std::string& owner, std::uint32_t sound, bool paused) = 0;
  virtual bool set_looped(const std::string& owner, std::uint32_t sound, bool looped) = 0;
  virtual bool set_3d_position(const std::string& owner, std::uint32_t sound, float x, float y, float z) = 0;
  virtual bool set_3d_distance(const std::string& owner, std::uint32_t sound, float minimum, float maximum) = 0;
  virtual std::optional<float> get_volume(const std::string& owner, std::uint32_t sound) = 0;
  virtual std::optional<bool> is_paused(const std::string& owner, std::uint32_t sound) = 0;
  virtual bool is_playing(const std::string& owner, std::uint32_t sound) = 0;
  virtual void release_resource_sounds(const std::string& owner) = 0;
  virtual std::string last_error() = 0;
  virtual void update() = 0;
  // Any sound held: update then has work (finished sounds are released there).
  virtual bool has_sounds() = 0;
  virtual bool has_3d_sounds() = 0;
  virtual bool has_listener_pose() = 0;
  virtual void set_listener_pose(float px, float py, float pz, float fx, float fy, float fz) = 0;
  virtual void reset_listener_pose() = 0;
};

// What the runtime needs of the script runtime.
class ScriptRuntimePort {
 public:
  virtual ~ScriptRuntimePort() = default;

  virtual bool start() = 0;
  virtual void stop_all() = 0;
  virtual void update(std::uint64_t now_ms) = 0;
  // When update next has work (0: every pass); nothing while it has none.
  virtual std::optional<std::uint64_t> next_update_ms() = 0;
  virtual bool broadcast_event(const std::string& event, const std::vector<Net::EventArgument>& arguments) = 0;
  virtual bool deliver_gui_event(const std::string& resource, const std::string& event,
                                 const std::vector<Net::EventArgument>& arguments, const std::string& source) = 0;
  virtual void deliver_resource_event(const std::string& resource, const std::string& event,
                                      const std::vector<Net::EventArgument>& arguments) = 0;
};

// Presents any script runtime with the operations above as the port.
template <typename Runtime>
class ScriptRuntimeAdapter final : public ScriptRuntimePort {
 public:
  explicit ScriptRuntimeAdapter(Runtime& runtime) : runtime_(runtime) {}
  bool start() override { return runtime_.start(); }
  void stop_all() override { runtime_.stop_all(); }
  void update(std::uint64_t now_ms) override { runtime_.update(now_ms); }
  std::optional<std::uint64_t> next_update_ms() override { return runtime_.next_update_ms(); }
  bool broadcast_event(const std::string& event, const std::vector<Net::EventArgument>& arguments) override {
    return runtime_.broadcast_event(event, arguments);
  }
  bool deliver_gui_event(const std::string& resource, const std::string& event,
                         const std::vector<Net::EventArgument>& arguments, const std::string& source) override {
    return runtime_.deliver_gui_event(resource, event, arguments, source);
  }
  void deliver_resource_event(const std::string& resource, const std::string& event,
                              const std::vector<Net::EventArgument>& arguments) override {
    runtime_.deliver_resource_event(resource, event, arguments);
  }

 private:
  Runtime& runtime_;
};

}  // namespace Brask::Client
