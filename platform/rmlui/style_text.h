#pragma once
// Style text from a server's documents, made safe and readable for the
// layout engine before it sees it: sheets are bounded (size, block nesting,
// rules, selector length) and colours are rewritten from RCSS's reading
// (rgba() alpha 0 … 255, #rgba and #rrggbbaa with alpha) into the layout
// engine's own.

#include "platform/rmlui/types.h"

namespace Rml::detail {

// Bounds on one style sheet; what lies beyond them is dropped with a warning.
inline constexpr size_t kMaxStyleSheetBytes = 1u << 20;
inline constexpr int kMaxStyleBlockDepth = 4;      // @media { rule { } } is depth 2
inline constexpr size_t kMaxStyleRules = 2048;      // selectors per sheet, each of a list counted
inline constexpr size_t kMaxSelectorLength = 1024;  // bytes before a block's '{'
// Declarations per sheet: every one a rule carries is copied into each
// element the rule matches.
inline constexpr size_t kMaxStyleDeclarations = 8192;

// What the earlier sheets of one document have used: the bounds on bytes,
// rules and declarations hold for all of a document's sheets together, so
// splitting a sheet in many does not escape them.
struct StyleSheetBudget {
  size_t bytes = 0;
  size_t rules = 0;
  size_t declarations = 0;
};

struct StyleSheetReport {
  size_t truncated_bytes = 0;
  size_t deep_blocks = 0;       // blocks nested deeper than kMaxStyleBlockDepth
  size_t dropped_rules = 0;     // rules whose selectors go beyond kMaxStyleRules
  size_t long_selectors = 0;    // blocks whose selector exceeds kMaxSelectorLength
  size_t stray_closers = 0;     // '}' with no open block
  size_t rules = 0;             // selectors kept
  size_t declarations = 0;      // declarations kept
  bool clean() const {
    return truncated_bytes == 0 && deep_blocks == 0 && dropped_rules == 0 && long_selectors == 0 &&
           stray_closers == 0;
  }
};

// The sheet within the bounds above, comments dropped and colours rewritten.
// Work and output are linear in the input.
String bound_style_sheet(StringView text, StyleSheetReport* report = nullptr, StyleSheetBudget* budget = nullptr);
// As bound_style_sheet, logging one warning naming the source when anything was dropped.
String load_style_sheet_text(StringView text, const String& source, StyleSheetBudget* budget = nullptr);

// Declarations ("color: rgba(1, 2, 3, 128); ...") with each RCSS colour
// rewritten in the layout engine's form; other text is kept, and so are the
// values the effects parser reads itself (filter, decorator, mask-image).
String convert_colours(StringView declarations);

}  // namespace Rml::detail
