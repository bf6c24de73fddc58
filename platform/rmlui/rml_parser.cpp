// RML markup to DOM, through pugixml. The markup is XML: a document is
// <rml><head>…</head><body>…</body></rml>; inner RML is a fragment.
#include <pugixml.hpp>

#include "platform/rmlui/core.h"
#include "platform/rmlui/detail.h"
#include "platform/rmlui/style_text.h"

namespace Rml::detail {

// The tag alone picks the C++ class, and the match is case-sensitive. An unlisted tag such as
// "div" becomes a plain Element, so casting it to a form control type yields null.
ElementPtr create_element(const String& tag) {
  if (tag == "input") return std::make_unique<ElementFormControlInput>(tag);
  if (tag == "textarea") return std::make_unique<ElementFormControlTextArea>(tag);
  if (tag == "select") return std::make_unique<ElementFormControlSelect>(tag);
  if (tag == "button") return std::make_unique<ElementFormControlButton>(tag);
  if (tag == "form") return std::make_unique<ElementForm>(tag);
  if (tag == "#text") return std::make_unique<ElementText>(tag);
  return std::make_unique<Element>(tag);
}

// Counts ancestors: an element without a parent is at 0, its child at 1. parse_inner_rml uses this
// as the base for the nesting check.
int depth_of(const Element& element) {
  int depth = 0;
  for (const Element* e = element.GetParentNode(); e != nullptr; e = e->GetParentNode()) ++depth;
  return depth;
}

// A leaf has height 1, whereas xml_height gives 0 for a node without children.
int height_of(const Element& element) {
  int height = 0;
  for (int i = 0; i < element.GetNumChildren(); ++i) height = std::max(height, height_of(*element.GetChild(i)));
  return height + 1;
}

namespace {

bool is_blank(const char* text) {
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  }
  return true;
}

// Deepest pugixml node below node, counted iteratively (no recursion on
// untrusted depth).
int xml_height(const pugi::xml_node& node) {
  int best = 0;
  int depth = 0;
  pugi::xml_node current = node.first_child();
  if (!current) return 0;
  depth = 1;
  while (current) {
    best = std::max(best, depth);
    if (current.first_child()) {
      current = current.first_child();
      ++depth;
      continue;
    }
    // Climbs from the end of a branch to the nearest ancestor with a next sibling, stopping at
    // node so the walk stays in its subtree. For <a><b/></a><c/> below node, depth runs 1, 2, back
    // to 1 at a, then on to c, and best is 2. Text nodes count as levels too.
    while (current && !current.next_sibling() && current != node) {
      current = current.parent();
      --depth;
    }
    if (!current || current == node) break;
    current = current.next_sibling();
  }
  return best;
}

// Recurses once per level, so callers must run check_depth first. Existing children of the target
// stay, and node types other than text, CDATA and elements are skipped.
void build_children(const pugi::xml_node& from, Element& to) {
  for (pugi::xml_node child = from.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      // Whitespace between two siblings separates inline content; elsewhere it is dropped.
      if (is_blank(child.value()) && (!child.previous_sibling() || !child.next_sibling())) continue;
      auto text = std::make_unique<ElementText>();
      text->SetText(child.value());
      to.AppendChild(std::move(text));
    } else if (child.type() == pugi::node_element) {
      ElementPtr element = create_element(child.name());
      // Attributes are set while the element is still owned here. After the move below, only the
      // pointer returned by AppendChild refers to it, and a null one skips the whole subtree.
      for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
        element->SetAttribute(a.name(), String(a.value()));
      }
      Element* added = to.AppendChild(std::move(element));
      if (added != nullptr) build_children(child, *added);
    }
  }
}

// parse_ws_pcdata keeps whitespace-only text that the default flags discard, so that
// build_children can choose which of it matters. Empty input counts as a failure.
bool parse_xml(pugi::xml_document& xml, const String& text, const String& source) {
  const auto result = xml.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                      pugi::encoding_utf8);
  if (!result) {
    Log::Message(Log::LT_ERROR, "Failed to parse RML in %s at offset %td: %s", source.c_str(), result.offset,
                 result.description());
    return false;
  }
  return true;
}

// base_depth is the depth at which node's own level counts; node is not part of xml_height, so its
// children count from base_depth + 1.
bool check_depth(const pugi::xml_node& node, int base_depth, const String& source) {
  if (base_depth + xml_height(node) > kMaxNestingDepth) {
    Log::Message(Log::LT_ERROR, "RML in %s nests deeper than %d levels; refused.", source.c_str(), kMaxNestingDepth);
    return false;
  }
  return true;
}

// A sheet that can't be read is logged and yields empty text, so the document still loads without
// it.
String load_style_sheet(const String& document_path, const String& href) {
  String path;
  if (SystemInterface* system = GetSystemInterface()) {
    system->JoinPath(path, document_path, href);
  } else {
    SystemInterface fallback;
    fallback.JoinPath(path, document_path, href);
  }
  String data;
  FileInterface* files = GetFileInterface();
  if (files == nullptr || !files->LoadFile(path, data)) {
    Log::Message(Log::LT_ERROR, "Could not load style sheet %s.", path.c_str());
    return {};
  }
  return data;
}

}  // namespace

// The wrapper gives the fragment a single root, so plain text or several siblings parse as well.
// Children are appended only after every check passes, so refused markup adds nothing to the
// parent.
bool parse_inner_rml(Element& parent, const String& rml) {
  pugi::xml_document xml;
  const String wrapped = "<inner-rml>" + rml + "</inner-rml>";
  if (!parse_xml(xml, wrapped, "inner RML")) return false;
  const pugi::xml_node root = xml.first_child();
  // Markup that closes the wrapper early would leave more than one top-level node.
  if (root.next_sibling()) {
    Log::Message(Log::LT_ERROR, "Failed to parse RML in inner RML: unbalanced closing tag.");
    return false;
  }
  if (!check_depth(root, depth_of(parent), "inner RML")) return false;
  build_children(root, parent);
  return true;
}

UniquePtr<ElementDocument> parse_document(const String& rml, const String& source_url) {
  pugi::xml_document xml;
  if (!parse_xml(xml, rml, source_url)) return nullptr;
  const pugi::xml_node root = xml.child("rml");
  if (!root) {
    Log::Message(Log::LT_ERROR, "%s is no RML document: its root element is not <rml>.", source_url.c_str());
    return nullptr;
  }
  // Starting at -1 puts <body>, one level below the root, at depth 0 and an element directly
  // inside it at 1, in line with depth_of.
  if (!check_depth(root, -1, source_url)) return nullptr;

  auto document = std::make_unique<ElementDocument>("body");
  document->SetSourceURL(source_url);
  if (const pugi::xml_node head = root.child("head")) {
    StyleSheetBudget budget;  // shared by the document's sheets
    // Sheets are stored in head order. Each draws on the same budget, so a large early sheet
    // leaves less room for later ones.
    for (pugi::xml_node node = head.first_child(); node; node = node.next_sibling()) {
      const String name = node.name();
      if (name == "title") {
        document->SetTitle(node.text().get());
      } else if (name == "link" && String(node.attribute("type").value()) == "text/rcss") {
        const String href = node.attribute("href").value();
        document->state().style_sheets.push_back(
            {load_style_sheet_text(load_style_sheet(source_url, href), source_url + " (" + href + ")", &budget),
             source_url});
      } else if (name == "style") {
        document->state().style_sheets.push_back({load_style_sheet_text(node.text().get(), source_url, &budget), source_url});
      }
    }
  }
  // The document object itself stands for <body>, so it takes that element's attributes and
  // children directly.
  if (const pugi::xml_node body = root.child("body")) {
    for (pugi::xml_attribute a = body.first_attribute(); a; a = a.next_attribute()) {
      document->SetAttribute(a.name(), String(a.value()));
    }
    build_children(body, *document);
  }
  return document;
}

}  // namespace Rml::detail
