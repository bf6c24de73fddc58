// Presents the RmlUi overlay as the runtime's overlay port. A chat line with
// an author reaches the overlay with author and text apart (an author may
// hold ':'), laid out as an author line of the class "chat-message"; a line
// without one is a system line.
#pragma once

#include <memory>

#include "client/overlay/rmlui_overlay.h"
#include "client/runtime/runtime_ports.h"

namespace Brask::Client {

// Forwards the calls of the overlay port to one RmlUiOverlay that it owns, so the runtime can work
// against OverlayPort without knowing the overlay class. Arguments, results and handlers pass
// straight through, and no state is kept here besides the owned overlay. The exception is the chat
// line, where the adapter chooses between two overlay calls by whether an author is given.
// Lifecycle order is the caller's business: initialize, pump and shutdown are handed on as they
// come, and the threading rule of the overlay holds here too.
class RmlUiOverlayAdapter final : public OverlayPort {
 public:
  // Takes sole ownership. The pointer must not be null, because the forwarding methods dereference
  // it without a check.
  explicit RmlUiOverlayAdapter(std::unique_ptr<Overlay::RmlUiOverlay> overlay) : overlay_(std::move(overlay)) {}

  bool initialize() override { return overlay_->initialize(); }
  void pump() override { overlay_->pump(); }
  void shutdown() override { overlay_->shutdown(); }
  bool is_game_running() override { return overlay_->is_game_running(); }
  bool is_game_foreground() override { return overlay_->is_game_foreground(); }
  bool needs_prompt_pass() override { return overlay_->needs_prompt_pass(); }
  bool chat_hotkey_enabled() override { return overlay_->chat_hotkey_enabled(); }
  void set_chat_hotkey_enabled(bool enabled) override { overlay_->set_chat_hotkey_enabled(enabled); }
  // The handler is taken by value and moved on, so a callable with captured state is not copied a
  // second time on its way to the overlay.
  void set_gui_event_handler(GuiEventHandler handler) override { overlay_->set_gui_event_handler(std::move(handler)); }
  void set_chat_state_handler(ChatStateHandler handler) override {
    overlay_->set_chat_state_handler(std::move(handler));
  }
  void set_input_state_handler(InputStateHandler handler) override {
    overlay_->set_input_state_handler(std::move(handler));
  }

  std::uint64_t load_document(const std::string& resource, const std::filesystem::path& resource_root,
                              const std::string& path) override {
    return overlay_->load_document(resource, resource_root, path);
  }
  bool show_document(std::uint64_t document) override { return overlay_->show_document(document); }
  bool hide_document(std::uint64_t document) override { return overlay_->hide_document(document); }
  bool close_document(std::uint64_t document) override { return overlay_->close_document(document); }
  bool set_element_value(std::uint64_t document, const std::string& element, const std::string& value) override {
    return overlay_->set_element_value(document, element, value);
  }
  std::string get_element_value(std::uint64_t document, const std::string& element) override {
    return overlay_->get_element_value(document, element);
  }
  bool set_element_inner_rml(std::uint64_t document, const std::string& element, const std::string& markup) override {
    return overlay_->set_element_inner_rml(document, element, markup);
  }
  // The port passes text before author while the overlay's author call takes author before text.
  // All are strings, so a swapped pair would still compile and print the line the wrong way round.
  bool append_chat_message(std::uint64_t document, const std::string& element, const std::string& text,
                           const std::string& author, const std::string& colour) override {
    // An empty author is the only mark of a system line. With author "a:b" and text "hi" the other
    // branch runs and the line reads "a:b: hi"; with an empty author, text "a: hi" stays whole and
    // is not split at its colon.
    if (author.empty()) return overlay_->append_system_chat_message(document, element, text, colour);
    return overlay_->append_author_chat_message(document, element, author, text, colour);
  }
  bool focus_element(std::uint64_t document, const std::string& element) override {
    return overlay_->focus_element(document, element);
  }
  bool set_element_class(std::uint64_t document, const std::string& element, const std::string& class_name,
                         bool on) override {
    return overlay_->set_element_class(document, element, class_name, on);
  }
  bool set_element_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                             const std::string& value) override {
    return overlay_->set_element_attribute(document, element, name, value);
  }
  std::string get_element_attribute(std::uint64_t document, const std::string& element,
                                    const std::string& name) override {
    return overlay_->get_element_attribute(document, element, name);
  }
  bool remove_element_attribute(std::uint64_t document, const std::string& element,
                                const std::string& name) override {
    return overlay_->remove_element_attribute(document, element, name);
  }
  bool set_element_disabled(std::uint64_t document, const std::string& element, bool disabled) override {
    return overlay_->set_element_disabled(document, element, disabled);
  }
  bool register_chat(const std::string& resource, std::uint64_t document, const std::string& message_container,
                     const std::string& chat_input) override {
    return overlay_->register_chat(resource, document, message_container, chat_input);
  }
  bool set_chat_active(bool active) override { return overlay_->set_chat_active(active); }
  // An empty focus_element is passed on as it is; it names no element to focus and does not by
  // itself make the request fail.
  bool set_input_active(std::uint64_t document, bool active, const std::string& focus_element) override {
    return overlay_->set_input_active(document, active, focus_element);
  }

  // Gives access to what the port methods here do not forward, such as game_process. The reference
  // is valid only as long as this adapter lives.
  Overlay::RmlUiOverlay& overlay() { return *overlay_; }

 private:
  // Destroying the adapter destroys the overlay with it; the adapter itself does not call shutdown
  // first.
  std::unique_ptr<Overlay::RmlUiOverlay> overlay_;
};

}  // namespace Brask::Client
