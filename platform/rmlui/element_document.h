#pragma once
// The root element of a loaded document.

#include "platform/rmlui/element.h"

namespace Rml {

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

class ElementDocument : public Element {
 public:
  explicit ElementDocument(const String& tag = "body");
  ~ElementDocument() override;

  Context* GetContext() const { return context_; }
  const String& GetTitle() const { return title_; }
  void SetTitle(const String& title) { title_ = title; }
  const String& GetSourceURL() const { return source_url_; }
  void SetSourceURL(const String& source_url) { source_url_ = source_url; }

  void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto,
            ScrollFlag scroll_flag = ScrollFlag::Auto);
  void Hide();
  // Unloads the document at the context's next update.
  void Close();
  bool IsModal() const { return modal_; }
  void PullToFront();
  void PushToBack();

  ElementPtr CreateElement(const String& name);
  ElementPtr CreateTextNode(const String& text);

  // Internal state of the layout engine for this document.
  detail::DocumentState& state() { return *state_; }

 private:
  friend class Context;
  Context* context_ = nullptr;
  String title_;
  String source_url_;
  bool modal_ = false;
  UniquePtr<detail::DocumentState> state_;
};

}  // namespace Rml
