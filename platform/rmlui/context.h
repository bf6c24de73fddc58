#pragma once
// A context: a set of documents sharing dimensions, input and rendering.

#include "platform/rmlui/element_document.h"
#include "platform/rmlui/input.h"

namespace Rml {

class RenderInterface;
class TextInputHandler;

class Context {
 public:
  Context(const String& name, RenderInterface* render_interface, TextInputHandler* text_input_handler);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const String& GetName() const;
  void SetDimensions(Vector2i dimensions);
  Vector2i GetDimensions() const;
  // "dp" units are multiplied by this ratio.
  void SetDensityIndependentPixelRatio(float density_independent_pixel_ratio);
  float GetDensityIndependentPixelRatio() const;

  // Lays out changed documents, unloads closed ones; true on success.
  bool Update();
  // Draws every shown document through the render interface.
  bool Render();

  ElementDocument* CreateDocument(const String& instancer_name = "body");
  // Null (and an error in the log) when the file cannot be read or parsed.
  ElementDocument* LoadDocument(const String& document_path);
  ElementDocument* LoadDocumentFromMemory(const String& document_rml, const String& source_url = "[from memory]");
  void UnloadDocument(ElementDocument* document);
  void UnloadAllDocuments();
  int GetNumDocuments() const;
  ElementDocument* GetDocument(const String& id);
  ElementDocument* GetDocument(int index);

  Element* GetFocusElement();
  Element* GetHoverElement();
  Element* GetRootElement();

  void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);

  // Each returns true when the input was not consumed by the UI.
  bool ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state);
  bool ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state);
  bool ProcessTextInput(Character character);
  bool ProcessTextInput(const String& string);
  bool ProcessMouseMove(int x, int y, int key_modifier_state);
  bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
  bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
  bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
  bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
  bool ProcessMouseLeave();
  bool IsMouseInteracting() const;

  RenderInterface* GetRenderInterface() const;
  TextInputHandler* GetTextInputHandler() const;

  // Internal.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  UniquePtr<Impl> impl_;
};

}  // namespace Rml
