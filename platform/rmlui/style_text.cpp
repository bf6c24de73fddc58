// Style sheet bounds and colour rewriting, in one linear pass each.
#include "platform/rmlui/style_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/rmlui/log.h"
#include "platform/rmlui/rcss_effects.h"

namespace Rml::detail {

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }
bool hex_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

StringView trim(StringView s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Index just past the string that opens at `at` (its quote), or the end.
size_t past_string(StringView text, size_t at) {
  const size_t close = text.find(text[at], at + 1);
  return close == StringView::npos ? text.size() : close + 1;
}

// Appends the string that opens at `at` to out; returns the index past it.
// A comment opener inside it is split: the layout engine's parser takes
// "/*" for a comment even in a string, and removes each one by copying the
// rest of the sheet, which grows with the square of their number.
size_t copy_string(StringView text, size_t at, String& out) {
  const size_t end = past_string(text, at);
  for (size_t i = at; i < end; ++i) {
    out += text[i];
    if (text[i] == '/' && i + 1 < end && text[i + 1] == '*') out += ' ';
  }
  return end;
}

// Index just past the comment that opens at `at`, or the end.
size_t past_comment(StringView text, size_t at) {
  const size_t close = text.find("*/", at + 2);
  return close == StringView::npos ? text.size() : close + 2;
}

bool opens_comment(StringView text, size_t at) { return text[at] == '/' && at + 1 < text.size() && text[at + 1] == '*'; }

// Index just past the '}' that closes a block whose '{' ends just before `from`.
size_t past_block(StringView text, size_t from) {
  int depth = 1;
  size_t i = from;
  while (i < text.size() && depth > 0) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = past_string(text, i);
      continue;
    }
    if (opens_comment(text, i)) {
      i = past_comment(text, i);
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    ++i;
  }
  return i;
}

// The layout engine reads rgba()'s alpha as a fraction of one, and hex
// colours of three or six digits only.
void append_engine_colour(String& out, Colourb c) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.6f)", c.red, c.green, c.blue, (c.alpha + 0.5) / 255.0);
  out += buffer;
}

// Selectors in a comma-separated list, outside brackets and strings.
size_t selector_count(StringView list) {
  size_t count = 1;
  int brackets = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '"' || c == '\'') {
      i = past_string(list, i) - 1;
    } else if (c == '(' || c == '[') {
      ++brackets;
    } else if ((c == ')' || c == ']') && brackets > 0) {
      --brackets;
    } else if (c == ',' && brackets == 0) {
      ++count;
    }
  }
  return count;
}

// Declarations in a block's text, outside strings and brackets.
size_t declaration_count(StringView block) {
  size_t count = 0;
  bool pending = false;  // text since the last ';'
  int brackets = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    const char c = block[i];
    if (c == '"' || c == '\'') {
      i = past_string(block, i) - 1;
      pending = true;
    } else if (c == '(' || c == '[') {
      ++brackets;
    } else if ((c == ')' || c == ']') && brackets > 0) {
      --brackets;
    } else if (c == ';' && brackets == 0) {
      count += pending ? 1 : 0;
      pending = false;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      pending = true;
    }
  }
  return count + (pending ? 1 : 0);
}

}  // namespace

String convert_colours(StringView text) {
  // A call's closing bracket is looked for this far at most, so a run of
  // unclosed "rgb(" stays linear.
  constexpr size_t kMaxCall = 96;
  String out;
  out.reserve(text.size());
  size_t i = 0;
  size_t declaration = 0;  // where the current declaration starts
  bool named = false;      // its property name has been read
  bool own_reader = false; // its value is read by the effects parser, as RCSS
  while (i < text.size()) {
    const char c = text[i];
    const bool boundary = i == 0 || !word_char(text[i - 1]);
    if (c == '"' || c == '\'') {
      i = copy_string(text, i, out);
      continue;
    }
    if (c == ';') {
      declaration = i + 1;
      named = own_reader = false;
    } else if (c == ':' && !named) {
      const StringView name = trim(text.substr(declaration, i - declaration));
      named = true;
      own_reader = name == "filter" || name == "decorator" || name == "mask-image";
    }
    if (own_reader || c == ';' || c == ':') {
      out += c;
      ++i;
      continue;
    }
    if (boundary && text.compare(i, 4, "url(") == 0) {
      const size_t close = text.find(')', i);
      const size_t end = close == StringView::npos ? text.size() : close + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (boundary && c == '#') {
      size_t end = i + 1;
      while (end < text.size() && hex_char(text[end])) ++end;
      const size_t digits = end - i - 1;
      Colourb colour;
      if ((digits == 4 || digits == 8) && (end == text.size() || !word_char(text[end])) &&
          parse_colour(text.substr(i, end - i), colour)) {
        append_engine_colour(out, colour);
      } else {
        out.append(text.substr(i, end - i));
      }
      i = end;
      continue;
    }
    if (boundary && (text.compare(i, 4, "rgb(") == 0 || text.compare(i, 5, "rgba(") == 0)) {
      const size_t close = text.substr(i, kMaxCall).find(')');
      Colourb colour;
      if (close != StringView::npos && parse_colour(text.substr(i, close + 1), colour)) {
        append_engine_colour(out, colour);
        i += close + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

String bound_style_sheet(StringView text, StyleSheetReport* report, StyleSheetBudget* budget) {
  StyleSheetReport r;
  StyleSheetBudget used = budget ? *budget : StyleSheetBudget{};
  const size_t room = kMaxStyleSheetBytes - std::min(used.bytes, kMaxStyleSheetBytes);
  if (text.size() > room) {
    r.truncated_bytes = text.size() - room;
    text = text.substr(0, room);
  }
  used.bytes += text.size();
  size_t rule_start = 0, rule_selectors = 0;  // of the rule open
  enum class Block { Group, Rule };
  Vector<Block> open;
  String out, prelude, declarations;
  out.reserve(text.size());
  // Ends the open rule's declarations; false when they go beyond the bound,
  // and the whole rule goes, as one beyond the rule bound does.
  auto close_rule = [&] {
    const size_t count = declaration_count(declarations);
    if (used.declarations + count > kMaxStyleDeclarations) {
      out.resize(rule_start);
      used.rules -= rule_selectors;
      r.rules -= rule_selectors;
      ++r.dropped_rules;
      return false;
    }
    used.declarations += count;
    r.declarations += count;
    out += convert_colours(declarations);
    return true;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool in_rule = !open.empty() && open.back() == Block::Rule;
    String& sink = in_rule ? declarations : prelude;
    if (opens_comment(text, i)) {
      i = past_comment(text, i);
      sink += ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      i = copy_string(text, i, sink);
      continue;
    }
    if (c == '{') {
      ++i;
      if (in_rule) {
        // A block inside declarations is no declaration.
        i = past_block(text, i);
        continue;
      }
      const StringView selector = trim(prelude);
      bool keep = true;
      if (open.size() >= size_t(kMaxStyleBlockDepth)) {
        ++r.deep_blocks;
        keep = false;
      } else if (selector.size() > kMaxSelectorLength) {
        ++r.long_selectors;
        keep = false;
      } else if (!selector.empty() && selector.front() == '@') {
        out.append(selector);
        out += '{';
        open.push_back(Block::Group);
      } else {
        const size_t count = selector_count(selector);
        if (used.rules + count > kMaxStyleRules) {
          ++r.dropped_rules;
          keep = false;
        } else {
          used.rules += count;
          r.rules += count;
          rule_start = out.size();
          rule_selectors = count;
          out.append(selector);
          out += '{';
          open.push_back(Block::Rule);
          declarations.clear();
        }
      }
      if (!keep) i = past_block(text, i);
      prelude.clear();
      continue;
    }
    if (c == '}') {
      ++i;
      prelude.clear();
      if (open.empty()) {
        ++r.stray_closers;
        continue;
      }
      open.pop_back();
      if (in_rule && !close_rule()) continue;
      out += '}';
      continue;
    }
    if (c == ';' && !in_rule) {
      // Statements outside rules (@import, @charset, junk) are not followed.
      prelude.clear();
      ++i;
      continue;
    }
    sink += c;
    ++i;
  }
  if (!open.empty() && open.back() == Block::Rule && !close_rule()) open.pop_back();
  out.append(open.size(), '}');
  if (report) *report = r;
  if (budget) *budget = used;
  return out;
}

String load_style_sheet_text(StringView text, const String& source, StyleSheetBudget* budget) {
  StyleSheetReport r;
  String out = bound_style_sheet(text, &r, budget);
  if (!r.clean()) {
    Log::Message(Log::LT_WARNING,
                 "Style sheet in %s exceeds its bounds; dropped: %zu bytes beyond %zu, %zu blocks nested deeper than %d, "
                 "%zu rules beyond %zu selectors or %zu declarations, %zu selectors longer than %zu bytes, %zu stray '}'.",
                 source.c_str(), r.truncated_bytes, kMaxStyleSheetBytes, r.deep_blocks, kMaxStyleBlockDepth,
                 r.dropped_rules, kMaxStyleRules, kMaxStyleDeclarations, r.long_selectors, kMaxSelectorLength, r.stray_closers);
  }
  return out;
}

}  // namespace Rml::detail
