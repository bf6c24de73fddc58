/*
 * Drives a running overlay through its public calls and checks the outcome by return values, by
 * the events and states the fixture collects, and by the RmlUi tree or the quads recorded for the
 * last frame. A document is addressed by the handle its load returned. Tree changes can be looked
 * up at once, but what is drawn is checked after a pump. The tests run from path and attribute
 * checks, through element calls and the chat, to oversized content and handlers that close a
 * document while it is being closed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "client/overlay/overlay_files.h"
#include "client/overlay/overlay_test_support.h"
#include "client/overlay/rmlui_overlay_adapter.h"
#include "platform/rmlui/core.h"

namespace Brask::Overlay {
namespace {

namespace fs = std::filesystem;

class OverlayDocuments : public Testing::OverlayFixture {};

// The targets of the links exist, so a refusal here cannot be put down to a missing file. The same
// inner.rml loads as real/inner.rml and is refused as junction/inner.rml: the way to a file
// counts, not only where it ends.
TEST_F(OverlayDocuments, PathsOutsidePlainFilesOfTheResourceAreRefused) {
  write("ui/main.rml", Testing::kFormRml);
  fs::create_directories(resources.path / "ui/dir.rml");
  fs::create_symlink(resources.path / "ui/main.rml", resources.path / "ui/link.rml");
  fs::create_directories(resources.path / "real");
  write("real/inner.rml", Testing::kFormRml);
  fs::create_directory_symlink(resources.path / "real", resources.path / "junction");
  Platform::TempFolder outside;
  std::ofstream(outside.path / "x.rml") << Testing::kFormRml;
  fs::create_directory_symlink(outside.path, resources.path / "out");
  ASSERT_EQ(::mkfifo((resources.path / "ui/pipe.rml").c_str(), 0600), 0);
  // Some spellings would reach main.rml on disk and are refused all the same, such as
  // ui/../ui/main.rml and ui//main.rml. The folder ui and the empty path name no file at all.
  struct Case {
    const char* path;
    bool loads;
  } cases[] = {
      {"ui/main.rml", true},       {"ui/../ui/main.rml", false}, {"ui\\main.rml", false},
      {"C:ui/main.rml", false},    {"/ui/main.rml", false},      {"ui/link.rml", false},
      {"junction/inner.rml", false}, {"ui/dir.rml", false},      {"out/x.rml", false},
      {"ui/missing.rml", false},   {"real/inner.rml", true},    {"ui/pipe.rml", false},
      {"ui", false},               {"", false},                  {"ui//main.rml", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_document_path(resources.path, c.path).has_value(), c.loads) << c.path;
  }
  auto& o = start();
  // Loading one file twice gives two trees with their own state: writing x to the name field
  // through a leaves ann in b.
  std::uint64_t a = o.load_document("res", resources.path, "ui/main.rml");
  std::uint64_t b = o.load_document("res", resources.path, "ui/main.rml");
  // Zero is what a refused load returns, so a live handle has to differ from it.
  EXPECT_NE(a, 0u);
  EXPECT_EQ(b, a + 1) << "two handles, two documents";
  EXPECT_EQ(o.load_document("res", resources.path, "ui/link.rml"), 0u);
  EXPECT_EQ(o.load_document("res", resources.path, "ui/pipe.rml"), 0u) << "a FIFO never blocks the loop";
  EXPECT_TRUE(o.set_element_value(a, "name", "x"));
  EXPECT_EQ(o.get_element_value(b, "name"), "ann") << "independent";
  EXPECT_TRUE(o.close_document(a));
  // A closed handle is turned down by later calls, and closing it a second time reports false.
  EXPECT_FALSE(o.set_element_value(a, "name", "y"));
  EXPECT_FALSE(o.close_document(a));
  // Handle a is closed by now, yet this load gets b + 1, so a script that kept the old number
  // cannot reach a newer document with it. The two refused loads in between used up no number.
  EXPECT_EQ(o.load_document("res", resources.path, "ui/main.rml"), b + 1) << "handles are never reused";
}

TEST_F(OverlayDocuments, FileInterfaceOpensOnlyPlainFilesInsideLoadedRoots) {
  write("ui/style.rcss", "body { color: red; }");
  Platform::TempFolder outside;
  std::ofstream(outside.path / "secret.txt") << "secret";
  ::mkfifo((resources.path / "ui/pipe").c_str(), 0600);
  // The link lies inside the root and its target is a readable file outside, so only the link
  // check can turn it down.
  fs::create_symlink(outside.path / "secret.txt", resources.path / "ui/leak.txt");
  auto& o = start();
  // Open searches the registered roots and nothing else. Without a loaded document of this
  // resource even the style sheet would read as missing.
  ASSERT_NE(o.load_document("res", resources.path, "ui/chat.rml"), 0u);
  Rml::FileInterface* files = Rml::GetFileInterface();
  ASSERT_NE(files, nullptr);
  // Roots are stored in canonical form and Open compares without resolving links, so the paths
  // must start from the canonical folder. If the temp folder were itself reached through a link,
  // the plain path would match no root.
  auto base = fs::weakly_canonical(resources.path).string();
  // Unlike a document path, a path here may hold "..": it is folded first and judged by where it
  // ends. So /ui/../ui/style.rcss opens, while /ui/../../ climbs out of the root and is refused.
  // The last case is the same style sheet given relative, which fails because only absolute paths
  // are taken.
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {base + "/ui/style.rcss", true},
      {base + "/ui/../ui/style.rcss", true},
      {base + "/ui/../../" + fs::path(outside.path).filename().string() + "/secret.txt", false},
      {(outside.path / "secret.txt").string(), false},
      {"\\\\host\\share\\x.png", false},
      {base + "/ui/pipe", false},
      {base + "/ui/leak.txt", false},
      {base + "/ui", false},
      {"ui/style.rcss", false},
  };
  for (const auto& c : cases) {
    Rml::String data;
    EXPECT_EQ(files->LoadFile(c.path, data), c.opens) << c.path;
  }
}

// Only the first two letters decide whether a name counts as an event handler, in either case. So
// "on_" is refused though no such event exists, while "no" passes, and a lone "o" is too short to
// match.
TEST(OverlayAttributes, NamesTable) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"onclick", false}, {"ONload", false}, {"On", false},    {"on_", false},      {"o", true},
      {"data-x", true},   {"xml:lang", true}, {"", false},     {"a b", false},      {"x=y", false},
      {"n", true},        {"no", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_attribute_name(c.name), c.valid) << c.name;
  // The longest accepted name has 64 characters; one more is refused.
  EXPECT_TRUE(is_valid_attribute_name(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_attribute_name(std::string(65, 'a')));
}

TEST_F(OverlayDocuments, ElementOperations) {
  auto& o = start();
  std::uint64_t d = o.load_document("res", resources.path, "ui/form.rml");
  ASSERT_NE(d, 0u);
  EXPECT_FALSE(o.set_element_value(d, "panel", "x")) << "a div is no form control";
  // Reading a value from an element that has none gives an empty string, so a caller cannot tell
  // it from an empty field by the result alone.
  EXPECT_EQ(o.get_element_value(d, "panel"), "");
  EXPECT_TRUE(o.set_element_attribute(d, "panel", "data-x", "1"));
  EXPECT_EQ(o.get_element_attribute(d, "panel", "data-x"), "1");
  EXPECT_FALSE(o.set_element_attribute(d, "panel", "onclick", "x"));
  // The limit on an attribute value is 16,384 bytes, inclusive. The longer value is tried first
  // under the same name, so the accepted one shows that a refusal leaves the attribute usable.
  EXPECT_FALSE(o.set_element_attribute(d, "panel", "data-y", std::string(16385, 'v')));
  EXPECT_TRUE(o.set_element_attribute(d, "panel", "data-y", std::string(16384, 'v')));
  EXPECT_TRUE(o.remove_element_attribute(d, "panel", "data-x"));
  EXPECT_TRUE(o.remove_element_attribute(d, "panel", "data-x")) << "absent is fine";
  // A removed attribute reads as empty, not as its last value.
  EXPECT_EQ(o.get_element_attribute(d, "panel", "data-x"), "");
  EXPECT_TRUE(o.set_element_class(d, "panel", "shown", true));
  EXPECT_TRUE(o.set_element_disabled(d, "name", true));
  EXPECT_FALSE(o.set_element_disabled(d, "panel", true));
  // Refused markup (broken, or nesting past the limit) is reported to the caller, not only logged.
  for (const std::string& refused : {std::string("<p>unclosed"), std::string("</div><p>x</p>"),
                                     std::string(200, '<'), [] {
                                       // This markup is balanced, 120 opening tags and 120 closing
                                       // ones, so its depth is the only reason to refuse it.
                                       std::string deep;
                                       for (int i = 0; i < 120; ++i) deep += "<div>";
                                       for (int i = 0; i < 120; ++i) deep += "</div>";
                                       return deep;
                                     }()}) {
    // The message shows at most 40 characters of the markup, enough to tell the cases apart.
    EXPECT_FALSE(o.set_element_inner_rml(d, "panel", refused)) << refused.substr(0, 40);
  }
  // The panel still takes good markup after the refusals, and the id inside it can be addressed in
  // the next call, with no pump between.
  EXPECT_TRUE(o.set_element_inner_rml(d, "panel", "<p id=\"new\">x</p>"));
  EXPECT_TRUE(o.set_element_inner_rml(d, "new", "")) << "emptying is no refusal";
  EXPECT_TRUE(o.set_element_inner_rml(d, "new", "<!-- nothing --> "));
  // The element emptied above must still exist: emptying removes its children, not the element,
  // and a comment with a space counts as valid content.
  EXPECT_TRUE(o.set_element_class(d, "new", "y", true));
  EXPECT_FALSE(o.focus_element(d, "missing"));
  EXPECT_FALSE(o.show_document(999));
  EXPECT_TRUE(o.show_document(d));
  EXPECT_TRUE(o.hide_document(d));
}

// The clicked paragraph is reported under the id of the panel around it. Events arrive as
// event|resource|document|element|value, and the last field is empty for a click.
TEST_F(OverlayDocuments, ClicksAndChangesReportTheNearestIdAndTheCurrentValue) {
  auto& o = start();
  std::uint64_t d = o.load_document("res", resources.path, "ui/form.rml");
  ASSERT_NE(d, 0u);
  o.show_document(d);
  o.pump();
  Rml::Context* context = Rml::GetContext("brask-overlay");
  ASSERT_NE(context, nullptr);
  Rml::ElementDocument* doc = context->GetDocument("form");
  ASSERT_NE(doc, nullptr);
  Rml::ElementList ps;
  doc->GetElementsByTagName(ps, "p");
  ASSERT_EQ(ps.size(), 1u);
  ps[0]->Click();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "click|res|form|panel|");
  // This removes the paragraph that was clicked, so the pointer in ps must not be used from here
  // on.
  o.set_element_inner_rml(d, "panel", "");
  events.clear();
  o.set_element_value(d, "name", "bob");
  // The event carries its own value parameter, which must not be reported. The overlay reads the
  // field instead, where the previous call put bob.
  doc->GetElementById("name")->DispatchEvent("change", {{"value", Rml::Variant("ignored")}});
  ASSERT_FALSE(events.empty());
  // Setting the value may raise a change of its own, so the test looks at the last event and does
  // not fix the count.
  EXPECT_EQ(events.back(), "change|res|form|name|bob");
}

// Helpers for looking at chat lines in the RmlUi tree.
class OverlayChat : public Testing::OverlayFixture {
 protected:
  // Looks the element up anew on every call. None of the steps is checked for null, so the chat
  // document must be loaded and not yet removed.
  Rml::Element* messages() {
    return Rml::GetContext("brask-overlay")->GetDocument("chat")->GetElementById("messages");
  }
  // Joins the text nodes directly below the element and skips child elements. Had <b>x</b> been
  // parsed as markup, the result would be empty, so the comparison also shows that text stayed
  // text.
  static std::string text_of(Rml::Element* e) {
    std::string out;
    for (int i = 0; i < e->GetNumChildren(); ++i) {
      if (auto* t = dynamic_cast<Rml::ElementText*>(e->GetChild(i))) out += t->GetText();
    }
    return out;
  }
};

// A line with the class chat-message is split at a colon followed by a space: "Bob: hi" gives the
// author Bob and the body hi. Only one space is taken, so a second one stays in the body. The last
// case has no such class and stays whole as a system line, though it begins like an authored one.
// A colour such as "#ff880" or "red" is dropped, but the line is still added.
TEST_F(OverlayChat, LinesAreBuiltAsTextNodes) {
  auto& o = start();
  std::uint64_t d = chat(o);
  struct Case {
    std::string text, classes, colour;
    std::vector<std::string> spans;  // class=text after the time span
    bool coloured;
  } cases[] = {
      {"Bob: hi", "chat-message", "#ff8800", {"message-author=Bob", "message-body=hi"}, true},
      {":hi", "chat-message", "", {"message-body system-body=:hi"}, false},
      {"no colon", "chat-message", "", {"message-body system-body=no colon"}, false},
      {"Bob:  hi", "chat-message", "#ff880", {"message-author=Bob", "message-body= hi"}, false},
      {"Bob: hi", "x chat-message", "red", {"message-author=Bob", "message-body=hi"}, false},
      {"Bob: <img src=x> onclick=alert(1)", "", "#00FF00",
       {"message-body system-body=Bob: <img src=x> onclick=alert(1)"}, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(o.append_chat_message(d, "messages", c.text, c.classes, c.colour)) << c.text;
    Rml::Element* line = messages()->GetLastChild();
    // Child 0 is the time span, so the expected spans start at child 1 and the count is one
    // higher.
    ASSERT_EQ(line->GetNumChildren(), int(c.spans.size()) + 1) << c.text;
    EXPECT_EQ(line->GetChild(0)->GetClassNames(), "message-time");
    // Only the length of the time is checked, so the result does not depend on when the test runs.
    EXPECT_EQ(text_of(line->GetChild(0)).size(), 5u);
    // The colour goes on the spans after the time; the time keeps the colour of the style sheet.
    EXPECT_EQ(line->GetChild(0)->GetInlineProperty("color"), "");
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      Rml::Element* span = line->GetChild(int(i) + 1);
      EXPECT_EQ(span->GetClassNames() + "=" + text_of(span), c.spans[i]) << c.text;
      EXPECT_EQ(span->GetNumChildren(), 1) << "one text node, nothing parsed";
      EXPECT_EQ(!span->GetInlineProperty("color").empty(), c.coloured) << c.text;
    }
    EXPECT_EQ(line->GetClassNames(), c.classes);
  }
}

// The runtime hands author and text over apart; an author holding ':' stays
// whole, and the line looks as a joined "author: text" line would.
TEST_F(OverlayChat, TheAdapterKeepsAuthorAndTextApart) {
  start();
  // The chat has to be set up before the overlay is moved into the adapter. After the move the
  // fixture's member is no longer usable; calls go through the adapter, and the tree is reached
  // through the global context.
  std::uint64_t d = chat(*overlay);
  Client::RmlUiOverlayAdapter adapter(std::move(overlay));
  struct Case {
    std::string author, text;
    std::vector<std::string> spans;
    std::string line_classes;
  } cases[] = {
      {"a:b", "hi", {"message-author=a:b", "message-body=hi"}, "chat-message"},
      {"Bob", " two", {"message-author=Bob", "message-body= two"}, "chat-message"},
      {":x", "y: z", {"message-author=:x", "message-body=y: z"}, "chat-message"},
      {"Bob", "", {"message-author=Bob", "message-body="}, "chat-message"},
      // Another player's markup and entities are their text: drawn as written, never parsed.
      {"<b>x</b>", "&lt;<img src=\"a.png\"/>", {"message-author=<b>x</b>", "message-body=&lt;<img src=\"a.png\"/>"},
       "chat-message"},
      // A system line is a chat line too, or a style sheet could not set it apart from the one before.
      {"", "a:b: c", {"message-body system-body=a:b: c"}, "chat-message"},
  };
  for (const auto& c : cases) {
    // The adapter takes the text before the author, the reverse of the order in Case.
    ASSERT_TRUE(adapter.append_chat_message(d, "messages", c.text, c.author, "#ff8800")) << c.author;
    Rml::Element* line = messages()->GetLastChild();
    EXPECT_EQ(line->GetClassNames(), c.line_classes);
    ASSERT_EQ(line->GetNumChildren(), int(c.spans.size()) + 1) << c.author;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      Rml::Element* span = line->GetChild(int(i) + 1);
      EXPECT_EQ(span->GetClassNames() + "=" + text_of(span), c.spans[i]) << c.author;
      // This holds for the empty body of "Bob" too: it still gets a text node, with nothing in it.
      EXPECT_EQ(span->GetNumChildren(), 1) << "one text, no elements: " << c.author;
      EXPECT_EQ(span->GetInlineProperty("color"), "#ff8800");
    }
  }
  // An unknown element id is reported as false, not ignored.
  EXPECT_FALSE(adapter.append_chat_message(d, "nope", "x", "a", ""));
}

TEST_F(OverlayChat, TheThousandAndFirstLineRemovesTheOldest) {
  auto& o = start();
  std::uint64_t d = chat(o);
  // The texts run from "0" to "1000", which is 1001 lines for a limit of 1000. So "0" is dropped
  // and "1" becomes the first line.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(o.append_chat_message(d, "messages", std::to_string(i), "", ""));
  EXPECT_EQ(messages()->GetNumChildren(), 1000);
  // Child 1 is the body here, since a system line has no author span between the time and the
  // text.
  EXPECT_EQ(text_of(messages()->GetFirstChild()->GetChild(1)), "1");
  EXPECT_FALSE(o.append_chat_message(d, "nope", "x", "", ""));
  EXPECT_FALSE(o.append_chat_message(99, "messages", "x", "", ""));
}

// Author and body are limited separately to 1024 bytes. The ellipsis comes on top of that, so a
// cut text can take 1027 bytes. A text of exactly 1024 bytes is left alone.
TEST_F(OverlayChat, LongTextsAreCutAtACharacterBoundary) {
  auto& o = start();
  std::uint64_t d = chat(o);
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string two_byte = "\xC3\xA9";  // é
  struct Case {
    std::string author, body;
    std::string author_shown, body_shown;
  } cases[] = {
      {"Bob", std::string(1024, 'x'), "Bob", std::string(1024, 'x')},
      {"Bob", std::string(1 << 20, 'x'), "Bob", std::string(1024, 'x') + ellipsis},
      // 1,023 bytes and a two-byte character across the limit: the character goes whole.
      {"Bob", std::string(1023, 'x') + two_byte, "Bob", std::string(1023, 'x') + ellipsis},
      {std::string(2000, 'a'), "hi", std::string(1024, 'a') + ellipsis, "hi"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(o.append_author_chat_message(d, "messages", c.author, c.body, ""));
    Rml::Element* line = messages()->GetLastChild();
    // With an author given, child 1 is the author and child 2 the body.
    EXPECT_EQ(text_of(line->GetChild(1)), c.author_shown);
    EXPECT_EQ(text_of(line->GetChild(2)), c.body_shown);
  }
  // A system line has the same limit: of 5000 bytes 1024 stay, followed by the ellipsis.
  ASSERT_TRUE(o.append_chat_message(d, "messages", std::string(5000, 's'), "", ""));
  EXPECT_EQ(text_of(messages()->GetLastChild()->GetChild(1)), std::string(1024, 's') + ellipsis);
}

TEST_F(OverlayChat, RegisterOpenSubmitAndClose) {
  auto& o = start();
  EXPECT_FALSE(o.set_chat_active(true)) << "unregistered";
  // Registration alone is not enough to open the chat; it also needs the hotkey enabled.
  o.set_chat_hotkey_enabled(true);
  std::uint64_t d = o.load_document("res", resources.path, "ui/chat.rml");
  EXPECT_FALSE(o.register_chat("res", d, "box", "missing"));
  ASSERT_TRUE(o.register_chat("res", d, "box", "line"));
  // The list holds exactly one entry, so the failed registration before it reported nothing.
  EXPECT_EQ(chat_states, std::vector<bool>{false}) << "registering reports closed";
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  Rml::ElementDocument* doc = Rml::GetContext("brask-overlay")->GetDocument("chat");
  EXPECT_TRUE(doc->GetElementById("box")->IsClassSet("active"));
  EXPECT_TRUE(doc->IsClassSet("chat-active"));
  o.pump();
  // Enter with an empty line submits nothing.
  desktop.send_message(o.window(), Platform::WM_KEYDOWN, 0x0D, 0);
  // The chat is open at this point, so the missing event comes from the empty line, not from a key
  // that went nowhere.
  EXPECT_TRUE(events.empty());
  o.set_element_value(d, "line", "hello");
  desktop.send_message(o.window(), Platform::WM_KEYDOWN, 0x0D, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "submit|res|chat|line|hello");
  // A click inside "send" reports the click, then submits.
  events.clear();
  // The click lands on a span inside the button, so the button has to recognise clicks on its
  // descendants.
  Rml::ElementList spans;
  doc->GetElementById("send")->GetElementsByTagName(spans, "span");
  ASSERT_FALSE(spans.empty());
  spans[0]->Click();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "click|res|chat|send|");
  // The line still says hello: submitting does not clear the field, so a script that wants it
  // empty has to do that itself.
  EXPECT_EQ(events[1], "submit|res|chat|line|hello");
  ASSERT_TRUE(o.set_chat_active(false));
  EXPECT_FALSE(doc->GetElementById("box")->IsClassSet("active"));
  // Closing the chat document forgets the registration.
  ASSERT_TRUE(o.close_document(d));
  // The hotkey is still enabled here, so the refusal comes from the lost registration.
  EXPECT_FALSE(o.set_chat_active(true));
}

// Turning the hotkey off also ends a chat that is open. The closed state is checked after a pump,
// and the chat cannot be opened again while the hotkey stays off.
TEST_F(OverlayChat, DisablingTheHotkeyClosesAnOpenChat) {
  auto& o = start();
  chat(o);
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  o.set_chat_hotkey_enabled(false);
  o.pump();
  EXPECT_EQ(chat_states.back(), false);
  EXPECT_FALSE(o.set_chat_active(true));
}

}  // namespace
}  // namespace Brask::Overlay

namespace Brask::Overlay {
namespace {

// Reads the recorded draws back as rectangles. Colours are compared exactly, so a test gives the
// things it wants to count colours of their own.
class OverlayHostile : public Testing::OverlayFixture {
 protected:
  // The quads of the last frame drawn in the colour, as {left, top, right, bottom};
  // glyphs are the textured ones.
  std::vector<Rml::Rectanglef> quads(Rml::ColourbPremultiplied colour, bool glyphs) {
    std::vector<Rml::Rectanglef> out;
    for (const auto& draw : recorder().draws()) {
      if ((draw.texture != 0) != glyphs) continue;
      const auto& vertices = recorder().geometry(draw.geometry)->vertices;
      // Geometry is read as groups of four vertices, one group for a quad; an incomplete group at
      // the end is skipped.
      for (size_t v = 0; v + 3 < vertices.size(); v += 4) {
        if (!(vertices[v].colour == colour)) continue;
        // Vertices 0 and 2 are opposite corners. The translation of the draw turns their local
        // positions into window positions.
        out.push_back({vertices[v].position + draw.translation, vertices[v + 2].position + draw.translation});
      }
    }
    return out;
  }
};

// Emptying an element of any number of children: they are gone at once,
// whether laid out already or appended since the last pass, and the element
// lays out what it is given next where a fresh document would.
TEST_F(OverlayHostile, ReplacingTwentyThousandElementsWithNothingLeavesNone) {
  write("ui/list.rml",
        "<rml><head><style>div { display: block; } #list { width: 400px; height: 60px; overflow: hidden;"
        " background-color: #0000ff; } .b { height: 2px; background-color: #ff0000; }</style></head>"
        "<body><div id='list'></div></body></rml>");
  auto& o = start();
  const std::uint64_t d = o.load_document("res", resources.path, "ui/list.rml");
  ASSERT_NE(d, 0u);
  o.show_document(d);
  constexpr int kBlocks = 20000;  // bench/rmlui_frame times 100,000
  std::string blocks;
  // The ids run from b0 to b19999, so the first and last block can be addressed below.
  for (int i = 0; i < kBlocks; ++i) blocks += "<div class='b' id='b" + std::to_string(i) + "'/>";
  const Rml::ColourbPremultiplied red(255, 0, 0, 255), blue(0, 0, 255, 255);
  struct Case {
    const char* name;
    bool laid_out;
  };
  // The second round empties the list before any pump has laid the blocks out.
  for (const Case& c : {Case{"laid out", true}, Case{"appended since the last pass", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(o.set_element_inner_rml(d, "list", blocks));
    if (c.laid_out) {
      o.pump();
      EXPECT_EQ(quads(red, false).size(), 30u) << "60 px of list show 30 blocks";
    }
    ASSERT_TRUE(o.set_element_inner_rml(d, "list", ""));
    // No pump comes between the emptying and these calls, so the ids must be gone as soon as the
    // children are removed.
    EXPECT_FALSE(o.set_element_class(d, "b0", "x", true));
    EXPECT_FALSE(o.set_element_class(d, "b" + std::to_string(kBlocks - 1), "x", true));
    o.pump();
    EXPECT_TRUE(quads(red, false).empty());
    // The list itself is still drawn, which shows that the red quads are missing because the
    // blocks are gone and not because nothing was drawn.
    ASSERT_EQ(quads(blue, false).size(), 1u);
  }
  ASSERT_TRUE(o.set_element_inner_rml(d, "list", "<div class='b' id='after'/>"));
  EXPECT_TRUE(o.set_element_class(d, "after", "x", true));
  o.pump();
  const auto list = quads(blue, false), block = quads(red, false);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(block.size(), 1u);
  // The blocks once filled 20,000 times 2 px, or 40,000 px. If any of that height or scroll
  // position were kept, the new block would not start at the top.
  EXPECT_EQ(block[0].p0, list[0].p0) << "at the top of the emptied list";
  EXPECT_EQ(block[0].p1.y, list[0].p0.y + 2.f);
}

// Emptying one element leaves the rest of the document as it was: children
// appended elsewhere in the same pass, a text field's value (its children are
// not what it draws); an emptied select shows no option.
TEST_F(OverlayHostile, EmptyingAnElementLeavesTheRestOfTheDocumentDrawn) {
  write("ui/mixed.rml",
        "<rml><head><style>div { display: block; } body { font-family: 'Segoe UI'; font-size: 14px; }"
        " .old { color: #ffffff; } .line { color: #00ffff; }"
        " #field { width: 100px; color: #ff00ff; } #sel { color: #00ff00; }</style></head>"
        "<body><div id='list'><div class='old'>old</div></div><div id='other'></div>"
        "<input id='field' type='text' value='hello'><span>child</span></input>"
        "<select id='sel'><option value='a'>Alpha</option></select></body></rml>");
  auto& o = start();
  const std::uint64_t d = o.load_document("res", resources.path, "ui/mixed.rml");
  ASSERT_NE(d, 0u);
  o.show_document(d);
  o.pump();
  // Counts one quad for each letter: "old" gives 3, "hello" and "Alpha" 5 each.
  auto glyphs = [&](Rml::ColourbPremultiplied colour) { return quads(colour, true).size(); };
  const Rml::ColourbPremultiplied white(255, 255, 255, 255), cyan(0, 255, 255, 255), magenta(255, 0, 255, 255),
      green(0, 255, 0, 255);
  EXPECT_EQ(glyphs(white), 3u);
  // The span inside the input would inherit magenta. Were its text drawn as well, there would be
  // 10 quads instead of 5.
  EXPECT_EQ(glyphs(magenta), 5u);
  EXPECT_EQ(glyphs(green), 5u);
  // The order matters: "new" is still waiting for layout when the other element is emptied, and it
  // must not be lost with the removed children.
  ASSERT_TRUE(o.set_element_inner_rml(d, "other", "<div class='line'>new</div>"));
  ASSERT_TRUE(o.set_element_inner_rml(d, "list", ""));
  o.pump();
  EXPECT_EQ(glyphs(white), 0u);
  EXPECT_EQ(glyphs(cyan), 3u) << "appended elsewhere before the emptying";
  ASSERT_TRUE(o.set_element_inner_rml(d, "field", ""));
  o.pump();
  EXPECT_EQ(glyphs(magenta), 5u) << "the field still shows its value";
  ASSERT_TRUE(o.set_element_inner_rml(d, "sel", ""));
  o.pump();
  EXPECT_EQ(glyphs(green), 0u) << "no option left to show";
  EXPECT_EQ(glyphs(cyan), 3u);
}

// One word of a megabyte with no break in a 300 px box: it overflows as in a
// browser, drawn where it shows (to the window's edge, or to the box's when
// the box clips) and nowhere else, so it costs what shows of it.
TEST_F(OverlayHostile, AMegabyteWordWithoutABreakIsDrawnOnlyWhereItShows) {
  auto& o = start();
  const std::string word(1 << 20, 'W');
  struct Case {
    const char* name;
    const char* overflow;
    const char* text;
    bool clipped_by_box;
  };
  // The marks take no width, so stopping at the right edge cannot limit them; they need a limit of
  // their own. The text is one letter and 100,000 marks of two bytes each.
  const std::string marks = [] {
    std::string m = "a";
    for (int i = 0; i < 100000; ++i) m += "\xCC\x81";  // U+0301, of no advance
    return m;
  }();
  // The cases hold plain pointers into word and marks, so both strings must outlive them.
  const Case cases[] = {
      {"overflowing the box", "visible", word.c_str(), false},
      {"clipped by the box", "hidden", word.c_str(), true},
      {"a scrolling box", "auto", word.c_str(), true},
      {"marks stacked on one letter", "visible", marks.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten for each case, which is why the document is closed and pumped at
    // the end of the loop before the next load.
    write("ui/word.rml", std::string("<rml><head><style>div { display: block; } #box { width: 300px; margin-left: "
                                     "40px; font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; overflow: ") +
                             c.overflow + "; }</style></head><body><div id='box'>" + c.text + "</div></body></rml>");
    const std::uint64_t d = o.load_document("res", resources.path, "ui/word.rml");
    ASSERT_NE(d, 0u);
    o.show_document(d);
    o.pump();
    const auto glyphs = quads(Rml::ColourbPremultiplied(255, 255, 255, 255), true);
    // A clipping box ends at its 40 px margin plus its 300 px width, so at 340.
    const float right = c.clipped_by_box ? 340.f : static_cast<float>(recorder().viewport_width());
    ASSERT_FALSE(glyphs.empty());
    float left_most = 1e9f, right_most = -1e9f;
    for (const auto& g : glyphs) {
      left_most = std::min(left_most, g.p0.x);
      right_most = std::max(right_most, g.p1.x);
      EXPECT_LT(g.p0.x, right);
    }
    EXPECT_GE(left_most, 40.f);
    EXPECT_LT(left_most, 42.f) << "from the box's left edge";
    // Compares pointers, not text: it picks the case built from marks.
    if (c.text == marks.c_str()) {
      EXPECT_LE(glyphs.size(), 33u) << "the letter and at most 32 marks on it";
    } else {
      // Glyphs run to the edge, one per advance (W is at least 8 px wide at 14 px).
      EXPECT_GT(right_most, right - 20.f);
      // For a clipped box this allows (340 - 40) / 8 = 37 glyphs and 2 more, so 39 out of more
      // than a million letters.
      EXPECT_LE(glyphs.size(), static_cast<size_t>((right - 40.f) / 8.f) + 2);
    }
    o.close_document(d);
    o.pump();
  }
}

// Glyphs outside the window are made when a filter's shadow brings them in.
TEST_F(OverlayHostile, TextOutsideTheWindowIsDrawnWhereAFilterBringsItIn) {
  write("ui/shadow.rml",
        "<rml><head><style>#box { display: block; position: absolute; left: -150px; top: 10px; width: 140px;"
        " font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; filter: drop-shadow(#ff0000 200px 0px); }"
        "</style></head><body><div id='box'>WWWWWWWW</div></body></rml>");
  auto& o = start();
  const std::uint64_t d = o.load_document("res", resources.path, "ui/shadow.rml");
  ASSERT_NE(d, 0u);
  o.show_document(d);
  o.pump();
  const auto glyphs = quads(Rml::ColourbPremultiplied(255, 255, 255, 255), true);
  EXPECT_GE(glyphs.size(), 8u) << "each W, though left of the window";
  // The white glyphs stay where the text is; only the shadow is moved.
  for (const auto& g : glyphs) EXPECT_LT(g.p1.x, 0.f);
}

// A script's click handler may rebuild the content it was clicked in, or
// close the document, before the click's dispatch has ended.
TEST_F(OverlayHostile, AHandlerThatReplacesTheClickedContentOrClosesItsDocument) {
  auto& o = start();
  std::uint64_t d = o.load_document("res", resources.path, "ui/form.rml");
  ASSERT_NE(d, 0u);
  o.show_document(d);
  o.pump();
  int calls = 0;
  std::string seen;
  // The handler first removes the paragraph being clicked, then closes its document. The strings
  // are read after both, so they must not depend on the element or document they were taken from.
  o.set_gui_event_handler([&](const std::string& event, const std::string& resource, const std::string& document,
                              const std::string& element, const std::string&) {
    ++calls;
    o.set_element_inner_rml(d, "panel", "<p>new</p>");
    o.close_document(d);
    seen = event + "|" + resource + "|" + document + "|" + element;  // read after both
  });
  Rml::ElementDocument* doc = Rml::GetContext("brask-overlay")->GetDocument("form");
  Rml::ElementList ps;
  doc->GetElementsByTagName(ps, "p");
  ASSERT_EQ(ps.size(), 1u);
  ps[0]->Click();
  // Neither the replacement nor the close may raise the click a second time.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "click|res|form|panel");
  o.pump();
  // The document is looked for after a pump, when it must be gone from the context.
  EXPECT_EQ(Rml::GetContext("brask-overlay")->GetDocument("form"), nullptr);
}

// A script that closes the chat document when it hears the chat close, or
// the input document when it hears the input end.
TEST_F(OverlayHostile, HandlersThatCloseTheDocumentBeingClosed) {
  auto& o = start();
  std::uint64_t d = chat(o);
  std::uint64_t form = o.load_document("res", resources.path, "ui/form.rml");
  o.pump();
  ASSERT_TRUE(o.set_chat_active(true));
  int chat_calls = 0;
  // The handler is set after the chat was opened, so the only call counted is the one for closing.
  // Its own close_document lands inside the outer one, which must neither repeat the report nor
  // fail.
  o.set_chat_state_handler([&](bool open) {
    ++chat_calls;
    if (!open) o.close_document(d);
  });
  EXPECT_TRUE(o.close_document(d));
  EXPECT_EQ(chat_calls, 1);
  EXPECT_FALSE(o.set_chat_active(true)) << "registration forgotten";
  int input_calls = 0;
  o.set_input_state_handler([&](bool active) {
    ++input_calls;
    if (!active) o.close_document(form);
  });
  ASSERT_TRUE(o.set_input_active(form, true, "name"));
  EXPECT_TRUE(o.close_document(form));
  // One call for the input becoming active and one for its end; the nested close adds none.
  EXPECT_EQ(input_calls, 2);
  EXPECT_FALSE(o.set_element_value(form, "name", "x"));
  o.pump();
}

}  // namespace
}  // namespace Brask::Overlay
