// The overlay the runtime uses until the real overlay window exists: it
// draws nothing, logs nothing and accepts every call. Documents cannot be
// loaded (handle 0), so document operations report failure; the game's
// liveness comes from the function main gives it.
#pragma once

#include <functional>

#include "client/runtime/runtime_ports.h"

namespace Brask::Client {

class NullOverlay final : public OverlayPort {
 public:
  explicit NullOverlay(std::function<bool()> game_running) : game_running_(std::move(game_running)) {}

  bool initialize() override { return true; }
  void pump() override {}
  void shutdown() override {}
  bool is_game_running() override { return game_running_ && game_running_(); }
  // Without a window to compare with, the game never counts as in front, so
  // key bindings stay off rather than firing while another program has focus.
  bool is_game_foreground() override { return false; }
  bool needs_prompt_pass() override { return false; }
  bool chat_hotkey_enabled() override { return hotkey_enabled_; }
  void set_chat_hotkey_enabled(bool enabled) override { hotkey_enabled_ = enabled; }
  void set_gui_event_handler(GuiEventHandler) override {}
  void set_chat_state_handler(ChatStateHandler) override {}
  void set_input_state_handler(InputStateHandler) override {}

  std::uint64_t load_document(const std::string&, const std::filesystem::path&, const std::string&) override {
    return 0;
  }
  bool show_document(std::uint64_t) override { return false; }
  bool hide_document(std::uint64_t) override { return false; }
  bool close_document(std::uint64_t) override { return false; }
  bool set_element_value(std::uint64_t, const std::string&, const std::string&) override { return false; }
  std::string get_element_value(std::uint64_t, const std::string&) override { return {}; }
  bool set_element_inner_rml(std::uint64_t, const std::string&, const std::string&) override { return false; }
  bool append_chat_message(std::uint64_t, const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  bool focus_element(std::uint64_t, const std::string&) override { return false; }
  bool set_element_class(std::uint64_t, const std::string&, const std::string&, bool) override { return false; }
  bool set_element_attribute(std::uint64_t, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  std::string get_element_attribute(std::uint64_t, const std::string&, const std::string&) override { return {}; }
  bool remove_element_attribute(std::uint64_t, const std::string&, const std::string&) override { return false; }
  bool set_element_disabled(std::uint64_t, const std::string&, bool) override { return false; }
  bool register_chat(const std::string&, std::uint64_t, const std::string&, const std::string&) override {
    return false;
  }
  bool set_chat_active(bool) override { return false; }
  bool set_input_active(std::uint64_t, bool, const std::string&) override { return false; }

 private:
  std::function<bool()> game_running_;
  bool hotkey_enabled_ = false;
};

}  // namespace Brask::Client
