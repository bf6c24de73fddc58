// A ClientScriptHost that records every call, for the script runtime's tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/runtime/client_script_host.h"

namespace Brask::Client {

class FakeScriptHost : public ClientScriptHost {
public:
    struct LogLine {
        std::string resource, level, message;
    };
    struct SentEvent {
        std::string resource, event;
        EventArguments arguments;
    };

    std::vector<LogLine> logs;
    std::vector<SentEvent> sent;
    std::vector<std::string> calls;  // "release-camera a", "release-sounds a", ...
    bool accept_events = true;
    std::function<void(const SentEvent&)> on_send;  // lets a test relay an event back into the runtime

    // Messages logged at level "error", in order.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& l : logs)
            if (l.level == "error") out.push_back(l.message);
        return out;
    }

    bool send_client_event(const std::string& resource, const std::string& event,
                           const EventArguments& arguments) override {
        sent.push_back({resource, event, arguments});
        if (on_send) on_send(sent.back());
        return accept_events;
    }
    void log_script_message(const std::string& resource, const std::string& level,
                            const std::string& message) override {
        logs.push_back({resource, level, message});
    }
    std::uint64_t gui_load_document(const std::string&, const std::filesystem::path&, const std::string&) override {
        return 0;
    }
    bool gui_show(std::uint64_t) override { return false; }
    bool gui_hide(std::uint64_t) override { return false; }
    bool gui_close(std::uint64_t) override { return false; }
    bool gui_set_value(std::uint64_t, const std::string&, const std::string&) override { return false; }
    std::string gui_get_value(std::uint64_t, const std::string&) override { return {}; }
    bool gui_set_inner_rml(std::uint64_t, const std::string&, const std::string&) override { return false; }
    bool gui_append_text(std::uint64_t, const std::string&, const std::string&, const std::string&,
                         const std::string&) override {
        return false;
    }
    bool gui_focus(std::uint64_t, const std::string&) override { return false; }
    bool gui_set_class(std::uint64_t, const std::string&, const std::string&, bool) override { return false; }
    bool gui_set_attribute(std::uint64_t, const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    std::string gui_get_attribute(std::uint64_t, const std::string&, const std::string&) override { return {}; }
    bool gui_remove_attribute(std::uint64_t, const std::string&, const std::string&) override { return false; }
    bool gui_set_disabled(std::uint64_t, const std::string&, bool) override { return false; }
    bool gui_register_chat(const std::string&, std::uint64_t, const std::string&, const std::string&) override {
        return false;
    }
    bool gui_set_chat_active(bool) override { return false; }
    bool gui_set_input_active(std::uint64_t, bool, const std::string&) override { return false; }
    std::uint32_t play_sound(const AudioPlayRequest&) override { return 0; }
    bool stop_sound(const std::string&, std::uint32_t) override { return false; }
    bool set_sound_volume(const std::string&, std::uint32_t, double) override { return false; }
    std::optional<double> get_sound_volume(const std::string&, std::uint32_t) override { return std::nullopt; }
    bool set_sound_paused(const std::string&, std::uint32_t, bool) override { return false; }
    std::optional<bool> is_sound_paused(const std::string&, std::uint32_t) override { return std::nullopt; }
    bool is_sound_playing(const std::string&, std::uint32_t) override { return false; }
    bool set_sound_looped(const std::string&, std::uint32_t, bool) override { return false; }
    bool set_sound_3d_position(const std::string&, std::uint32_t, float, float, float) override { return false; }
    bool set_sound_3d_distance(const std::string&, std::uint32_t, double, double) override { return false; }
    void release_resource_sounds(const std::string& resource) override { calls.push_back("release-sounds " + resource); }
    std::optional<std::uint64_t> camera_submit_command(const std::string&, const Camera::Command&) override {
        return std::nullopt;
    }
    std::optional<CameraStateSample> camera_state(const std::string&) override { return std::nullopt; }
    void camera_release_owned_by(const std::string& resource) override {
        calls.push_back("release-camera " + resource);
    }
    void set_input_capture(const std::string& resource, bool active) override {
        calls.push_back("input-capture " + resource + (active ? " on" : " off"));
    }
    void set_bound_key_capture(const std::string& resource, std::uint16_t key, bool active) override {
        calls.push_back("bound-key " + resource + " " + std::to_string(key) + (active ? " on" : " off"));
    }
    bool key_bindings_enabled() override { return false; }
};

}  // namespace Brask::Client
