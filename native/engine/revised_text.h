// A status text that carries a revision: a new one each time its characters
// change. A reader that remembered the revision knows the text unchanged
// without reading the characters (a heap buffer, cold in a tick's walk).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/engine/shared_helpers.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

class RevisedText {
 public:
  RevisedText() : revision_(next_revision()) {}
  explicit RevisedText(RC::StringViewType text) : text_(text), revision_(next_revision()) {}
  // A copy is another text: it takes its own revision, so no two texts share one.
  RevisedText(const RevisedText& other) : text_(other.text_), revision_(next_revision()) {}
  RevisedText& operator=(const RevisedText& other) { return assign(other.text_); }
  RevisedText& operator=(RC::StringViewType text) { return assign(text); }
  RevisedText& operator=(const RC::StringType& text) { return assign(text); }
  RevisedText& operator=(const char16_t* text) { return assign(RC::StringViewType(text)); }

  void clear() { assign(RC::StringViewType()); }
  bool empty() const { return text_.empty(); }
  const RC::StringType& str() const { return text_; }
  operator RC::StringViewType() const { return text_; }
  // Never 0: a reader's memory starts at 0 and so reads the text once.
  std::uint64_t revision() const { return revision_; }

  friend bool operator==(const RevisedText& a, RC::StringViewType b) { return RC::StringViewType(a.text_) == b; }
  friend RC::StringType operator+(RC::StringType a, const RevisedText& b) { return a += b.text_; }
  friend RC::StringType operator+(const RevisedText& a, RC::StringViewType b) {
    RC::StringType s = a.text_;
    return s += b;
  }

 private:
  static std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  // An equal text keeps its revision: writers that set the same stage every
  // attempt do not make readers compare.
  RevisedText& assign(RC::StringViewType text) {
    if (!same_text(text_, text)) {
      text_.assign(text);
      revision_ = next_revision();
    }
    return *this;
  }

  RC::StringType text_;
  std::uint64_t revision_;
};

}  // namespace Brask
