// The overlay over the game's client area: a layered, click-through tool
// window owned by the game window that shows the resources' RML documents
// and the chat, takes the mouse and keyboard while the chat or a document
// has the input and gives them back exactly, and publishes its cursor for
// the mod's guard. All calls run on the runtime's main loop thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/overlay/overlay_renderer.h"
#include "platform/win32/process.h"

namespace Brask::Overlay {

inline constexpr char kRendererInitFailed[] = "Could not initialize the RmlUi DX12 DirectComposition renderer.\n";

class RmlUiOverlay {
 public:
  using GuiEventHandler =
      std::function<void(const std::string& event, const std::string& resource, const std::string& document,
                         const std::string& element, const std::string& value)>;
  using ChatStateHandler = std::function<void(bool open)>;
  using InputStateHandler = std::function<void(bool active)>;

  // The renderer comes from the factory; an empty factory makes initialize fail
  // like a renderer that cannot present.
  RmlUiOverlay(std::uint32_t game_process_id, bool borderless, OverlayRendererFactory renderer_factory);
  ~RmlUiOverlay();
  RmlUiOverlay(const RmlUiOverlay&) = delete;
  RmlUiOverlay& operator=(const RmlUiOverlay&) = delete;

  bool initialize();
  void pump();
  void shutdown();
  bool is_game_running();
  bool is_game_foreground();
  // True while the chat or a document has the input and the overlay is in
  // front, a key request waits, or messages wait in this thread's queue: the
  // loop should pass again at once.
  bool needs_prompt_pass();
  bool chat_hotkey_enabled() const;
  void set_chat_hotkey_enabled(bool enabled);
  void set_gui_event_handler(GuiEventHandler handler);
  void set_chat_state_handler(ChatStateHandler handler);
  void set_input_state_handler(InputStateHandler handler);

  std::uint64_t load_document(const std::string& resource, const std::filesystem::path& resource_root,
                              const std::string& path);
  bool show_document(std::uint64_t document);
  bool hide_document(std::uint64_t document);
  bool close_document(std::uint64_t document);
  bool set_element_value(std::uint64_t document, const std::string& element, const std::string& value);
  std::string get_element_value(std::uint64_t document, const std::string& element);
  // False when the element is missing or the markup was refused (the refusal is logged).
  bool set_element_inner_rml(std::uint64_t document, const std::string& element, const std::string& rml);
  bool focus_element(std::uint64_t document, const std::string& element);
  bool set_element_class(std::uint64_t document, const std::string& element, const std::string& class_name,
                         bool on);
  bool set_element_attribute(std::uint64_t document, const std::string& element, const std::string& name,
                             const std::string& value);
  std::string get_element_attribute(std::uint64_t document, const std::string& element, const std::string& name);
  bool remove_element_attribute(std::uint64_t document, const std::string& element, const std::string& name);
  bool set_element_disabled(std::uint64_t document, const std::string& element, bool disabled);

  bool register_chat(const std::string& resource, std::uint64_t document, const std::string& container,
                     const std::string& input);
  bool set_chat_active(bool open);
  bool append_chat_message(std::uint64_t document, const std::string& list, const std::string& text,
                           const std::string& class_names, const std::string& colour);
  // An author line from author and text given apart, so an author holding
  // ':' stays whole; laid out as "author: text" with the class
  // "chat-message" would be.
  bool append_author_chat_message(std::uint64_t document, const std::string& list, const std::string& author,
                                  const std::string& text, const std::string& colour);
  // A system line (no author, the text whole even with a ':') that is still a
  // "chat-message" element, so a chat style sheet lays it out as its own line.
  bool append_system_chat_message(std::uint64_t document, const std::string& list, const std::string& text,
                                  const std::string& colour);

  bool set_input_active(std::uint64_t document, bool active, const std::string& element);

  // The game process opened by initialize (null before), for the main loop's
  // waits.
  Platform::ProcessHandle* game_process() const;
  // For tests: the overlay window (0 before initialize) and the renderer.
  std::uintptr_t window() const;
  OverlayRenderer* renderer() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Brask::Overlay
