// The one interface through which client scripts reach anything outside their
// Lua state: events for the mod, the log, the overlay's documents, sounds, the
// camera and input capture. RuntimeHost implements it; every script record
// keeps a non-owning pointer, and the host outlives the script runtime.
// `resource` is always the calling resource's name (the owner).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/camera_command.h"
#include "common/resource_event.h"

namespace Brask::Client {

// The play request the sound functions build; defined with the audio engine.
struct AudioPlayRequest;

// One camera sample of a resource, as the host last received it from the mod.
struct CameraStateSample {
    Camera::Pose camera;
    double player_x = 0.0;
    double player_y = 0.0;
    double player_z = 0.0;
    bool ready = false;
    bool active = false;
    bool moving = false;
    std::uint64_t sample_time_ms = 0;

    bool operator==(const CameraStateSample&) const = default;
};

class ClientScriptHost {
public:
    using EventArguments = std::vector<Net::EventArgument>;

    virtual ~ClientScriptHost() = default;

    // Events and log.
    virtual bool send_client_event(const std::string& resource, const std::string& event_name,
                                   const EventArguments& arguments) = 0;
    virtual void log_script_message(const std::string& resource, const std::string& level,
                                    const std::string& message) = 0;

    // Documents of the overlay; document 0 is never valid.
    virtual std::uint64_t gui_load_document(const std::string& resource, const std::filesystem::path& resource_root,
                                            const std::string& path) = 0;
    virtual bool gui_show(std::uint64_t document) = 0;
    virtual bool gui_hide(std::uint64_t document) = 0;
    virtual bool gui_close(std::uint64_t document) = 0;
    virtual bool gui_set_value(std::uint64_t document, const std::string& element, const std::string& value) = 0;
    virtual std::string gui_get_value(std::uint64_t document, const std::string& element) = 0;
    virtual bool gui_set_inner_rml(std::uint64_t document, const std::string& element, const std::string& markup) = 0;
    // An empty author makes a system line.
    virtual bool gui_append_text(std::uint64_t document, const std::string& element, const std::string& text,
                                 const std::string& author, const std::string& colour) = 0;
    virtual bool gui_focus(std::uint64_t document, const std::string& element) = 0;
    virtual bool gui_set_class(std::uint64_t document, const std::string& element, const std::string& class_name,
                               bool on) = 0;
    virtual bool gui_set_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                                   const std::string& value) = 0;
    virtual std::string gui_get_attribute(std::uint64_t document, const std::string& element,
                                          const std::string& name) = 0;
    virtual bool gui_remove_attribute(std::uint64_t document, const std::string& element,
                                      const std::string& name) = 0;
    virtual bool gui_set_disabled(std::uint64_t document, const std::string& element, bool disabled) = 0;
    virtual bool gui_register_chat(const std::string& resource, std::uint64_t document,
                                   const std::string& message_container, const std::string& chat_input) = 0;
    virtual bool gui_set_chat_active(bool active) = 0;
    virtual bool gui_set_input_active(std::uint64_t document, bool active, const std::string& focus_element) = 0;

    // Sounds; sound id 0 is never valid.
    virtual std::uint32_t play_sound(const AudioPlayRequest& request) = 0;
    virtual bool stop_sound(const std::string& resource, std::uint32_t sound) = 0;
    virtual bool set_sound_volume(const std::string& resource, std::uint32_t sound, double volume) = 0;
    virtual std::optional<double> get_sound_volume(const std::string& resource, std::uint32_t sound) = 0;
    virtual bool set_sound_paused(const std::string& resource, std::uint32_t sound, bool paused) = 0;
    virtual std::optional<bool> is_sound_paused(const std::string& resource, std::uint32_t sound) = 0;
    virtual bool is_sound_playing(const std::string& resource, std::uint32_t sound) = 0;
    virtual bool set_sound_looped(const std::string& resource, std::uint32_t sound, bool looped) = 0;
    virtual bool set_sound_3d_position(const std::string& resource, std::uint32_t sound, float x, float y,
                                       float z) = 0;
    virtual bool set_sound_3d_distance(const std::string& resource, std::uint32_t sound, double minimum,
                                       double maximum) = 0;
    virtual void release_resource_sounds(const std::string& resource) = 0;

    // Camera and input.
    virtual std::optional<std::uint64_t> camera_submit_command(const std::string& resource,
                                                               const Camera::Command& command) = 0;
    virtual std::optional<CameraStateSample> camera_state(const std::string& resource) = 0;
    virtual void camera_release_owned_by(const std::string& resource) = 0;
    virtual void set_input_capture(const std::string& resource, bool active) = 0;
    virtual void set_bound_key_capture(const std::string& resource, std::uint16_t virtual_key, bool active) = 0;
    virtual bool key_bindings_enabled() = 0;
};

}  // namespace Brask::Client
