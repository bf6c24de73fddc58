// A ClientScriptHost that records every call as one line of text and answers
// with configurable results, for the script API's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/runtime/client_script_host.h"
#include "client/scripting/script_api_sound_request.h"

namespace Brask::Client {

// Stores what the API code asks of it and hands back answers a test has set beforehand. Most calls
// become one line in calls, in call order, while log messages go to logs and full sound and camera
// requests are also kept whole in their own vectors. Many boolean methods end in record, which
// appends the line and returns result, so one field steers them all; getters and loaders return
// their own answer fields instead. camera_state and key_bindings_enabled answer without leaving a
// line. Nothing is cleared between calls, so a test that counts entries must clear the vectors
// itself.
class RecordingScriptHost : public ClientScriptHost {
public:
    // The defaulted equality compares all three strings, so a test can check a whole log entry in
    // one expectation.
    struct LogLine {
        std::string resource, level, message;
        bool operator==(const LogLine&) const = default;
    };

    // Log messages never land here, so a script that prints does not disturb last_call.
    std::vector<std::string> calls;
    std::vector<LogLine> logs;
    // Whole requests, because the matching line in calls carries only the owner and the path.
    std::vector<AudioPlayRequest> plays;
    // Pairs the submitting resource with its command; the line in calls names the resource alone.
    std::vector<std::pair<std::string, Camera::Command>> commands;

    // Answers.
    bool result = true;
    std::uint64_t document = 7;
    // Shared answer of gui_get_value and gui_get_attribute; a test tells the two apart by the
    // recorded line.
    std::string text = "text";
    std::uint32_t sound = 42;
    // Reset this to make get_sound_volume answer with no value; result has no influence on it.
    std::optional<double> volume = 0.25;
    std::optional<bool> paused = true;
    std::optional<std::uint64_t> camera_id = 5;
    // Empty until a test fills it, so camera_state reports no sample by default.
    std::optional<CameraStateSample> sample;
    bool bindings_enabled = true;

    // The empty check is needed because back() on an empty vector is undefined; with no call yet
    // the answer is an empty string.
    std::string last_call() const { return calls.empty() ? std::string() : calls.back(); }

    bool send_client_event(const std::string& resource, const std::string& event, const EventArguments&) override {
        calls.push_back("send_client_event " + resource + " " + event);
        return result;
    }
    void log_script_message(const std::string& resource, const std::string& level,
                            const std::string& message) override {
        logs.push_back({resource, level, message});
    }
    // The root is written with path::string(), so its separators follow the platform's native
    // form. The answer is document, even when result is false.
    std::uint64_t gui_load_document(const std::string& resource, const std::filesystem::path& root,
                                    const std::string& path) override {
        calls.push_back("gui_load_document " + resource + " " + root.string() + " " + path);
        return document;
    }
    bool gui_show(std::uint64_t d) override { return record("gui_show " + std::to_string(d)); }
    bool gui_hide(std::uint64_t d) override { return record("gui_hide " + std::to_string(d)); }
    bool gui_close(std::uint64_t d) override { return record("gui_close " + std::to_string(d)); }
    // Brackets keep empty strings visible: document 7, element "name" and an empty value give
    // "gui_set_value 7 [name] []".
    bool gui_set_value(std::uint64_t d, const std::string& e, const std::string& v) override {
        return record("gui_set_value " + std::to_string(d) + " [" + e + "] [" + v + "]");
    }
    // The return value of record is dropped on purpose: the getter's answer is text, whatever
    // result says.
    std::string gui_get_value(std::uint64_t d, const std::string& e) override {
        record("gui_get_value " + std::to_string(d) + " [" + e + "]");
        return text;
    }
    bool gui_set_inner_rml(std::uint64_t d, const std::string& e, const std::string& m) override {
        return record("gui_set_inner_rml " + std::to_string(d) + " [" + e + "] [" + m + "]");
    }
    // Text and author carry labels, so a caller that swaps these two strings produces a different
    // line. A missing author shows as "author=[]".
    bool gui_append_text(std::uint64_t d, const std::string& e, const std::string& t, const std::string& author,
                         const std::string& colour) override {
        return record("gui_append_text " + std::to_string(d) + " [" + e + "] text=[" + t + "] author=[" + author +
                      "] [" + colour + "]");
    }
    bool gui_focus(std::uint64_t d, const std::string& e) override {
        return record("gui_focus " + std::to_string(d) + " [" + e + "]");
    }
    bool gui_set_class(std::uint64_t d, const std::string& e, const std::string& c, bool on) override {
        return record("gui_set_class " + std::to_string(d) + " [" + e + "] [" + c + "] " + (on ? "on" : "off"));
    }
    bool gui_set_attribute(std::uint64_t d, const std::string& e, const std::string& n,
                           const std::string& v) override {
        return record("gui_set_attribute " + std::to_string(d) + " [" + e + "] [" + n + "] [" + v + "]");
    }
    std::string gui_get_attribute(std::uint64_t d, const std::string& e, const std::string& n) override {
        record("gui_get_attribute " + std::to_string(d) + " [" + e + "] [" + n + "]");
        return text;
    }
    bool gui_remove_attribute(std::uint64_t d, const std::string& e, const std::string& n) override {
        return record("gui_remove_attribute " + std::to_string(d) + " [" + e + "] [" + n + "]");
    }
    bool gui_set_disabled(std::uint64_t d, const std::string& e, bool on) override {
        return record("gui_set_disabled " + std::to_string(d) + " [" + e + "] " + (on ? "on" : "off"));
    }
    // The container is recorded under "list=", so a test can see which of the two element names
    // arrived in which parameter.
    bool gui_register_chat(const std::string& r, std::uint64_t d, const std::string& container,
                           const std::string& input) override {
        return record("gui_register_chat " + r + " " + std::to_string(d) + " list=[" + container + "] input=[" +
                      input + "]");
    }
    bool gui_set_chat_active(bool on) override { return record(std::string("gui_set_chat_active ") + (on ? "on" : "off")); }
    bool gui_set_input_active(std::uint64_t d, bool on, const std::string& focus) override {
        return record("gui_set_input_active " + std::to_string(d) + " " + (on ? "on" : "off") + " [" + focus + "]");
    }

    // The line and the stored request are added together, so plays holds the requests in the same
    // order as the play_sound lines.
    std::uint32_t play_sound(const AudioPlayRequest& request) override {
        calls.push_back("play_sound " + request.owner + " " + request.path);
        plays.push_back(request);
        return sound;
    }
    bool stop_sound(const std::string& r, std::uint32_t s) override {
        return record("stop_sound " + r + " " + std::to_string(s));
    }
    // The volume goes through number, so 0.5 is recorded as "0.5", where std::to_string would give
    // "0.500000".
    bool set_sound_volume(const std::string& r, std::uint32_t s, double v) override {
        return record("set_sound_volume " + r + " " + std::to_string(s) + " " + number(v));
    }
    std::optional<double> get_sound_volume(const std::string& r, std::uint32_t s) override {
        record("get_sound_volume " + r + " " + std::to_string(s));
        return volume;
    }
    bool set_sound_paused(const std::string& r, std::uint32_t s, bool p) override {
        return record("set_sound_paused " + r + " " + std::to_string(s) + (p ? " on" : " off"));
    }
    std::optional<bool> is_sound_paused(const std::string& r, std::uint32_t s) override {
        record("is_sound_paused " + r + " " + std::to_string(s));
        return paused;
    }
    // Answers with result, unlike is_sound_paused, which has its own optional; setting result to
    // false therefore also means "not playing".
    bool is_sound_playing(const std::string& r, std::uint32_t s) override {
        return record("is_sound_playing " + r + " " + std::to_string(s));
    }
    bool set_sound_looped(const std::string& r, std::uint32_t s, bool l) override {
        return record("set_sound_looped " + r + " " + std::to_string(s) + (l ? " on" : " off"));
    }
    // The floats widen to double before formatting. Six significant digits hide the widening
    // error, so 0.1f is still recorded as "0.1".
    bool set_sound_3d_position(const std::string& r, std::uint32_t s, float x, float y, float z) override {
        return record("set_sound_3d_position " + r + " " + std::to_string(s) + " " + number(x) + " " + number(y) +
                      " " + number(z));
    }
    bool set_sound_3d_distance(const std::string& r, std::uint32_t s, double lo, double hi) override {
        return record("set_sound_3d_distance " + r + " " + std::to_string(s) + " " + number(lo) + " " + number(hi));
    }
    void release_resource_sounds(const std::string& r) override { calls.push_back("release_resource_sounds " + r); }

    // Keeps a copy of the command, so a test can inspect its fields after the script call has
    // returned.
    std::optional<std::uint64_t> camera_submit_command(const std::string& r, const Camera::Command& c) override {
        calls.push_back("camera_submit_command " + r);
        commands.emplace_back(r, c);
        return camera_id;
    }
    std::optional<CameraStateSample> camera_state(const std::string&) override { return sample; }
    void camera_release_owned_by(const std::string& r) override { calls.push_back("camera_release_owned_by " + r); }
    void set_input_capture(const std::string& r, bool on) override {
        calls.push_back("set_input_capture " + r + (on ? " on" : " off"));
    }
    // The key code is promoted to an integer and written in decimal, so 65 appears as "65", not as
    // a character.
    void set_bound_key_capture(const std::string& r, std::uint16_t vk, bool on) override {
        calls.push_back("set_bound_key_capture " + r + " " + std::to_string(vk) + (on ? " on" : " off"));
    }
    bool key_bindings_enabled() override { return bindings_enabled; }

private:
    // Appends first and answers second, so a call is recorded even when the configured result is
    // false.
    bool record(std::string line) {
        calls.push_back(std::move(line));
        return result;
    }
    // "%g" keeps at most six significant digits and drops trailing zeros: 2.0 becomes "2" and
    // 1234567 becomes "1.23457e+06". Even the longest such double fits the 32 bytes.
    static std::string number(double v) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%g", v);
        return buffer;
    }
};

}  // namespace Brask::Client
