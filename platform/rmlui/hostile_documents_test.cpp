// Documents and style sheets as a hostile server might write them: colours
// read as RCSS defines them, bounded sheets, bounded selector matching and
// content outside the window left undrawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rmlui/context_test_fixture.h"
#include "platform/rmlui/layout_engine.h"
#include "platform/rmlui/rcss_effects.h"
#include "platform/rmlui/style_text.h"

namespace {

class RecordingSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_WARNING) warnings.push_back(message);
    return true;
  }
  std::vector<std::string> warnings;
};

class HostileDocuments : public Rml::Testing::ContextFixture<RecordingSystem> {
 protected:
  Rml::ElementDocument* show(const std::string& sheet, const std::string& body) {
    Rml::ElementDocument* d = context_->LoadDocumentFromMemory(
        "<rml><head><style>div { display: block; } " + sheet + "</style></head><body>" + body + "</body></rml>",
        "doc.rml");
    if (d != nullptr) d->Show();
    return d;
  }
  bool drawn(Rml::ColourbPremultiplied colour) const {
    for (const auto& draw : renderer_.draws()) {
      for (const auto& v : renderer_.geometry(draw.geometry)->vertices) {
        if (draw.texture == 0 && v.colour == colour) return true;
      }
    }
    return false;
  }
  size_t quads() const {
    size_t n = 0;
    for (const auto& draw : renderer_.draws()) n += renderer_.geometry(draw.geometry)->indices.size() / 6;
    return n;
  }

};

TEST_F(HostileDocuments, ColoursReadAsRcssInSheetsInlineAndEffectsAlike) {
  struct Case {
    const char* text;
    Rml::Colourb expected;
  };
  const Case cases[] = {
      {"rgba(18, 22, 34, 215)", {18, 22, 34, 215}},  // alpha 0-255, not a fraction
      {"rgba(10,20,30,0)", {10, 20, 30, 0}},
      {"rgba(10, 20, 30, 255)", {10, 20, 30, 255}},
      {"rgba(10, 20, 30, 1)", {10, 20, 30, 1}},
      {"#11223380", {0x11, 0x22, 0x33, 0x80}},  // eight-digit hex carries alpha
      {"#1234", {0x11, 0x22, 0x33, 0x44}},
      {"#102030", {0x10, 0x20, 0x30, 255}},
      {"rgb(40, 50, 60)", {40, 50, 60, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rml::Colourb parsed;
    ASSERT_TRUE(Rml::detail::parse_colour(c.text, parsed));
    EXPECT_EQ(parsed, c.expected);
    for (bool in_sheet : {true, false}) {
      const std::string declaration = std::string("background-color: ") + c.text + ";";
      Rml::ElementDocument* d =
          in_sheet ? show("#box { width: 40px; height: 40px; " + declaration + " }", "<div id='box'></div>")
                   : show("#box { width: 40px; height: 40px; }", "<div id='box' style='" + declaration + "'></div>");
      ASSERT_NE(d, nullptr);
      frame();
      if (c.expected.alpha > 0) {
        EXPECT_TRUE(drawn(c.expected.ToPremultiplied())) << (in_sheet ? "sheet" : "inline");
      } else {
        EXPECT_EQ(quads(), 0u);
      }
      context_->UnloadDocument(d);
    }
  }
}

TEST_F(HostileDocuments, ColourLookalikesAreLeftAlone) {
  // Ids in selectors, url fragments and strings are no colours.
  EXPECT_EQ(Rml::detail::convert_colours("background: url(a.png#abcd); content: '#abcd'"),
            "background: url(a.png#abcd); content: '#abcd'");
  EXPECT_EQ(Rml::detail::bound_style_sheet("#abcd { color: #abcd; }"), "#abcd{ color: rgba(170,187,204,0.868627); }");
  EXPECT_EQ(Rml::detail::convert_colours("color: rgba(1, 2, 3"), "color: rgba(1, 2, 3") << "unclosed";
  // Strings pass whole, braces inside them included.
  EXPECT_EQ(Rml::detail::bound_style_sheet("a[title='}{'] { font-family: 'Segoe UI'; content: \"}\"; }"),
            "a[title='}{']{ font-family: 'Segoe UI'; content: \"}\"; }");
  // The effects parser reads its own values as RCSS.
  EXPECT_EQ(Rml::detail::convert_colours("filter: drop-shadow(#ff000080 1px 1px); color: #ff000080"),
            "filter: drop-shadow(#ff000080 1px 1px); color: rgba(255,0,0,0.503922)");
  EXPECT_EQ(Rml::detail::convert_colours("color: rgba(1, 2, 3, 4, 5)"), "color: rgba(1, 2, 3, 4, 5)") << "malformed";
}

TEST_F(HostileDocuments, HostileSheetsAreBoundedWithAWarningAndTheRestStillApplies) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * size_t(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string box = "#box { width: 40px; height: 40px; background-color: #ff0000; }";
  struct Case {
    const char* name;
    std::string sheet;
    size_t Rml::detail::StyleSheetReport::*counter;
  };
  const Case cases[] = {
      {"10,000 nested @media", repeat("@media screen { ", 10000) + repeat("}", 10000) + box,
       &Rml::detail::StyleSheetReport::deep_blocks},
      {"100,000 stray closers", repeat("}", 100000) + box, &Rml::detail::StyleSheetReport::stray_closers},
      {"a 50,000-* selector", repeat("*", 50000) + " { color: #00ff00; } " + box,
       &Rml::detail::StyleSheetReport::long_selectors},
      {"100,000 rules", box + repeat(".r { color: #00ff00; } ", 100000), &Rml::detail::StyleSheetReport::dropped_rules},
      {"a list of 100,000 selectors", box + repeat(".r,", 100000) + ".r { color: #00ff00; }",
       &Rml::detail::StyleSheetReport::long_selectors},
      {"two megabytes", box + std::string(2u << 20, ' '), &Rml::detail::StyleSheetReport::truncated_bytes},
      // Each declaration is copied into every element its rule matches.
      {"a rule of 10,000 declarations", "* { " + repeat("x: 1; ", 10000) + "} " + box,
       &Rml::detail::StyleSheetReport::dropped_rules},
      {"a block inside declarations", "#box { a { b { c } } width: 40px; height: 40px; background-color: #ff0000; }",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rml::detail::StyleSheetReport report;
    const std::string bounded = Rml::detail::bound_style_sheet(c.sheet, &report);
    EXPECT_LE(bounded.size(), Rml::detail::kMaxStyleRules * 32 + box.size());
    EXPECT_LE(report.rules, Rml::detail::kMaxStyleRules);
    if (c.counter) {
      EXPECT_GT(report.*c.counter, 0u);
    }
    system_.warnings.clear();
    Rml::ElementDocument* d = show(c.sheet, "<div id='box'></div>");
    ASSERT_NE(d, nullptr);
    frame();
    EXPECT_TRUE(drawn(Rml::ColourbPremultiplied(255, 0, 0, 255))) << "the sound rule still applies";
    if (c.counter) {
      ASSERT_EQ(system_.warnings.size(), 1u);
      EXPECT_NE(system_.warnings[0].find("exceeds its bounds"), std::string::npos);
    }
    context_->UnloadDocument(d);
  }
  // At the bound itself nothing is dropped; one rule beyond it goes whole.
  Rml::detail::StyleSheetReport report;
  const std::string full = repeat(".r { color: red; }", int(Rml::detail::kMaxStyleRules));
  Rml::detail::bound_style_sheet(full, &report);
  EXPECT_TRUE(report.clean());
  EXPECT_EQ(report.rules, Rml::detail::kMaxStyleRules);
  const std::string bounded = Rml::detail::bound_style_sheet(full + ".x { color: blue; } .y { }", &report);
  EXPECT_EQ(report.dropped_rules, 2u);
  EXPECT_EQ(report.stray_closers, 0u);
  EXPECT_EQ(bounded.find(".x"), std::string::npos);
  EXPECT_EQ(bounded.find("blue"), std::string::npos);
}

TEST_F(HostileDocuments, TheBoundsHoldForAllOfADocumentsSheetsTogether) {
  const std::string full = [] {
    std::string out;
    for (size_t i = 0; i < Rml::detail::kMaxStyleRules; ++i) out += ".r { color: #00ff00; } ";
    return out;
  }();
  // Split in many sheets, rules beyond the bound are dropped all the same.
  Rml::detail::StyleSheetBudget budget;
  Rml::detail::StyleSheetReport report;
  Rml::detail::bound_style_sheet(full, &report, &budget);
  EXPECT_TRUE(report.clean());
  const std::string second = Rml::detail::bound_style_sheet("#box { color: red; }", &report, &budget);
  EXPECT_EQ(report.dropped_rules, 1u);
  EXPECT_EQ(second, "");
  // An unclosed rule beyond the declaration bound goes too; its group is still closed.
  std::string many;
  for (size_t i = 0; i <= Rml::detail::kMaxStyleDeclarations; ++i) many += "x: 1; ";
  EXPECT_EQ(Rml::detail::bound_style_sheet("@media screen { a { " + many, &report), "@media screen{}");
  EXPECT_EQ(report.dropped_rules, 1u);
  EXPECT_EQ(report.rules, 0u);
  Rml::detail::StyleSheetBudget bytes{Rml::detail::kMaxStyleSheetBytes - 4, 0, 0};
  EXPECT_EQ(Rml::detail::bound_style_sheet("a { } b { }", &report, &bytes), "a{ }");
  EXPECT_EQ(report.truncated_bytes, 7u);

  // The fixture's first sheet holds one rule; the second fills the bound.
  const std::string rest = full.substr(full.find(' ', full.find('}')) + 1);
  system_.warnings.clear();
  Rml::ElementDocument* d = show("</style><style>" + rest + "</style><style>#box { width: 40px; height: 40px;"
                                 " background-color: #ff0000; }",
                                 "<div id='box'></div>");
  ASSERT_NE(d, nullptr);
  frame();
  EXPECT_FALSE(drawn(Rml::ColourbPremultiplied(255, 0, 0, 255)));
  ASSERT_EQ(system_.warnings.size(), 1u);
  EXPECT_NE(system_.warnings[0].find("exceeds its bounds"), std::string::npos);
}

TEST_F(HostileDocuments, CommentOpenersInsideStringsHideNoRules) {
  // The layout engine's parser takes "/*" for a comment anywhere, strings
  // included: unsplit, this one would swallow the rest of the sheet (and
  // many of them cost time with the square of their number).
  EXPECT_EQ(Rml::detail::bound_style_sheet("a[title='/*'] { content: \"/*\"; }"),
            "a[title='/ *']{ content: \"/ *\"; }");
  Rml::ElementDocument* d =
      show("a[title='/*'] { color: #00ff00; } #box { width: 40px; height: 40px; background-color: #ff0000; }",
           "<div id='box'></div>");
  ASSERT_NE(d, nullptr);
  frame();
  EXPECT_TRUE(drawn(Rml::ColourbPremultiplied(255, 0, 0, 255)));
}

TEST_F(HostileDocuments, DescendantSelectorsCostBoundedWorkPerElement) {
  // Unmemoised, each selector below costs about C(depth, 4) ancestor checks
  // for the innermost element (27,405 here; 2.5 million at 90 deep).
  constexpr int kDepth = 30;
  std::string open, close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<div>";
    close += "</div>";
  }
  struct Case {
    const char* selector;
    bool matches;
  };
  const Case cases[] = {{"div div div div p", true}, {"section div div div div p", false},
                        {"div div ~ div div p", false}, {"div > div div div p", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    Rml::ElementDocument* d = show(std::string(c.selector) + " { display: block; height: 10px; background-color: #0000ff; }",
                                   open + "<p>x</p>" + close);
    ASSERT_NE(d, nullptr);
    frame();
    EXPECT_EQ(drawn(Rml::ColourbPremultiplied(0, 0, 255, 255)), c.matches);
    const size_t steps = d->state().layout->selector_steps();
    EXPECT_LT(steps, size_t(kDepth) * 60) << "each element answers each selector part once";
    context_->UnloadDocument(d);
  }
}

TEST_F(HostileDocuments, SelectorAnswersKeptGrowWithTheSelectorPartsReachedNotWithEveryRule) {
  // Each rule is asked of each element once; keeping those answers would
  // hold elements × rules of them (gigabytes at the rule bound).
  std::string sheet, body;
  for (int i = 0; i < 500; ++i) sheet += ".r" + std::to_string(i) + " { color: #00ff00; } ";
  sheet += "div span { color: #0000ff; }";
  for (int i = 0; i < 200; ++i) body += "<div><span>x</span></div>";
  Rml::ElementDocument* d = show(sheet, body);
  ASSERT_NE(d, nullptr);
  frame();
  EXPECT_GT(d->state().layout->selector_memo_entries(), 0u) << "the descendant part is kept";
  EXPECT_LT(d->state().layout->selector_memo_entries(), 200u * 8);
}

TEST_F(HostileDocuments, ContentOutsideTheWindowIsNotDrawn) {
  std::string blocks;
  for (int i = 0; i < 1000; ++i) blocks += "<div class='b'></div>";
  Rml::ElementDocument* d = show(".b { height: 20px; width: 100px; background-color: #ff0000; }"
                                 "#far { position: absolute; left: 5000px; top: 10px; width: 10px; height: 10px;"
                                 " background-color: #00ff00; }",
                                 "<div id='far'></div>" + blocks);
  ASSERT_NE(d, nullptr);
  frame();
  // 600 px of window holds 30 blocks; none of the other 970 are drawn.
  EXPECT_GE(quads(), 30u);
  EXPECT_LE(quads(), 31u);
  EXPECT_FALSE(drawn(Rml::ColourbPremultiplied(0, 255, 0, 255)));
  // A taller window draws what it now shows.
  context_->SetDimensions({800, 1200});
  frame();
  EXPECT_GE(quads(), 60u);
  EXPECT_LE(quads(), 61u);
}

// A clip taller than the window (a box with overflow hidden and no height)
// bounds nothing: its blocks outside the window are not drawn either, nor
// those of a filtered box beyond how far its filter reaches.
TEST_F(HostileDocuments, ContentOutsideTheWindowInsideAClipOrAFilterIsNotDrawn) {
  std::string blocks;
  for (int i = 0; i < 1000; ++i) blocks += "<div class='b'></div>";
  for (const char* holder : {"overflow: hidden;", "overflow: auto; height: 20000px;",
                             "filter: drop-shadow(#0000ff 0px 40px);", "filter: blur(5px);"}) {
    SCOPED_TRACE(holder);
    Rml::ElementDocument* d = show(std::string(".b { height: 20px; width: 100px; background-color: #ff0000; }"
                                               " #holder { width: 200px; ") + holder + " }",
                                   "<div id='holder'>" + blocks + "</div>");
    ASSERT_NE(d, nullptr);
    frame();
    // 600 px of window holds 30 blocks; a filter reaching 40 px two more.
    EXPECT_GE(quads(), 30u);
    EXPECT_LE(quads(), 34u);
    context_->UnloadDocument(d);
  }
}

// Border and padding widths are never negative, and lengths far beyond any
// window are held where the layout's integer positions cannot overflow.
TEST_F(HostileDocuments, HostileBoxLengthsTakeNoNegativeRoomAndOverflowNothing) {
  struct Case {
    const char* style;
    float width, height;  // of the border box
  };
  const Case cases[] = {
      {"border-width: -5px; border-color: #ff0000;", 20.f, 20.f},
      {"border-left-width: -20px; border-top-width: 4px;", 20.f, 24.f},
      {"border-width: 3px -4px -1e9px 2px;", 22.f, 23.f},
      {"padding: -7px;", 20.f, 20.f},
      {"border-width: 3000000000px;", 2000020.f, 2000020.f},
      {"padding: 3000000000px 0px;", 20.f, 2000020.f},
      {"border-top: 2500000000px #ff0000; border-bottom: -2500000000px #ff0000;", 20.f, 1000020.f},
      {"width: 3000000000px; margin-left: -3000000000px;", 1000000.f, 20.f},
      {"left: -3000000000px; top: 3000000000px;", 20.f, 20.f},
      {"height: auto; min-height: 3000000000px;", 20.f, 1000000.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Rml::ElementDocument* d =
        show(std::string("#b { position: absolute; left: 100px; top: 100px; width: 20px; height: 20px; ") + c.style +
                 " }",
             "<div id='b'></div>");
    ASSERT_NE(d, nullptr);
    frame();
    const Rml::Element* b = d->GetElementById("b");
    EXPECT_EQ(b->GetOffsetWidth(), c.width);
    EXPECT_EQ(b->GetOffsetHeight(), c.height);
    context_->UnloadDocument(d);
  }
}

// A word of a megabyte at a large size, scrolled to its end, shows its end:
// its glyphs are placed exactly however far along the run they lie.
TEST_F(HostileDocuments, AMegabyteWordScrolledToItsEndShowsItsEnd) {
  Rml::ElementDocument* d = show("#box { width: 300px; height: 300px; overflow: auto; font-family: 'Segoe UI';"
                                 " font-size: 200px; color: #ffffff; }",
                                 "<div id='box'>" + std::string(1 << 20, 'W') + "i</div>");
  ASSERT_NE(d, nullptr);
  frame();
  Rml::Element* box = d->GetElementById("box");
  ASSERT_GT(box->GetScrollWidth(), 1e8f);
  for (float fraction : {0.5f, 1.f}) {
    SCOPED_TRACE(fraction);
    box->SetScrollLeft(fraction * box->GetScrollWidth());
    frame();
    std::vector<float> lefts, rights;
    for (const auto& draw : renderer_.draws()) {
      if (draw.texture == 0) continue;
      const auto& v = renderer_.geometry(draw.geometry)->vertices;
      for (size_t i = 0; i + 3 < v.size(); i += 4) {
        lefts.push_back(v[i].position.x + draw.translation.x);
        rights.push_back(v[i + 2].position.x + draw.translation.x);
      }
    }
    ASSERT_FALSE(lefts.empty());
    std::sort(lefts.begin(), lefts.end());
    std::sort(rights.begin(), rights.end());
    for (size_t i = 1; i + 1 < lefts.size(); ++i) EXPECT_EQ(lefts[i] - lefts[i - 1], lefts[1] - lefts[0]);
    EXPECT_LT(lefts.front(), 300.f);
    if (fraction == 1.f) {
      // The narrow "i" ends the run within a glyph of the box's right edge.
      EXPECT_GT(rights.back(), 260.f);
      EXPECT_LE(rights.back(), 300.f);
    }
  }
  context_->UnloadDocument(d);
}

TEST_F(HostileDocuments, WhatSticksOutOfAnOffWindowBoxIntoTheWindowIsDrawn) {
  // #outer lies left of or above the window; only #in's painted part shows.
  struct Case {
    const char* name;
    const char* outer;
    const char* in;
    const char* body;
  };
  const Case cases[] = {
      {"a right padding wider than the left", "margin-left: -300px; width: 100px; height: 20px;",
       "width: 100px; height: 20px; padding-right: 400px;", "<div id='in'></div>"},
      {"a right border", "margin-left: -300px; width: 100px; height: 20px;",
       "width: 100px; height: 20px; border-right: 400px solid #ff0000;", "<div id='in'></div>"},
      {"an inline box's padding", "margin-left: -300px; width: 100px; font-family: 'Segoe UI'; font-size: 14px;",
       "padding-right: 500px;", "x <span id='in'>y</span>"},
      {"a negative margin", "margin-top: -300px; width: 100px; height: 20px;",
       "width: 100px; height: 20px; margin-top: 350px;", "<div style='height: 1px'></div><div id='in'></div>"},
      {"a relative offset", "margin-top: -300px; width: 100px; height: 20px;",
       "position: relative; top: 350px; width: 100px; height: 20px;", "<div id='in'></div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rml::ElementDocument* d = show(std::string("#outer { ") + c.outer + " } #in { background-color: #ff0000; " +
                                       c.in + " }",
                                   std::string("<div id='outer'>") + c.body + "</div>");
    ASSERT_NE(d, nullptr);
    frame();
    EXPECT_TRUE(drawn(Rml::ColourbPremultiplied(255, 0, 0, 255)));
    context_->UnloadDocument(d);
  }
}

TEST_F(HostileDocuments, AFilteredElementIsDrawnEvenWhenItsBoxLiesOutsideTheWindow) {
  // Its drop shadow lands inside the window; the layer decides what shows.
  Rml::ElementDocument* d = show("#box { position: absolute; left: -100px; top: 0px; width: 50px; height: 50px;"
                                 " background-color: #ff0000; filter: drop-shadow(#000000 200px 0px 0px); }",
                                 "<div id='box'></div>");
  ASSERT_NE(d, nullptr);
  frame();
  EXPECT_TRUE(drawn(Rml::ColourbPremultiplied(255, 0, 0, 255)));
}

TEST_F(HostileDocuments, ClosingADocumentWithManyChildrenReleasesEverything) {
  std::string blocks;
  for (int i = 0; i < 5000; ++i) blocks += "<div class='b'>x</div>";
  Rml::ElementDocument* d = show(".b { height: 20px; background-color: #ff0000; }", blocks);
  ASSERT_NE(d, nullptr);
  frame();
  d->GetLastChild()->Focus();
  d->Close();
  frame();
  EXPECT_EQ(context_->GetNumDocuments(), 0);
  EXPECT_EQ(context_->GetFocusElement(), nullptr);
  EXPECT_TRUE(renderer_.geometries().empty());
}

}  // namespace

namespace {

// Lines appended to a fixed-size list and the oldest removed, as the chat
// does at its cap: placed in the list without laying the document out again,
// yet where a fresh layout puts them.
TEST_F(HostileDocuments, ChatLinesAtTheCapArePlacedInPlaceWhereAFreshLayoutPutsThem) {
  struct Case {
    const char* name;
    const char* line_style;
    const char* span_style;
    bool in_place;
  };
  const Case cases[] = {
      {"plain lines", "", "", true},
      {"bottom margins and padding", "margin-bottom: 3px; padding: 2px; border-bottom: 1px solid #ffffff;", "", true},
      {"top margins collapse", "margin-top: 4px;", "", false},
      {"floated lines", "float: left; width: 50px;", "", false},
      {"a float inside each line", "", "float: right;", false},
      {"a positioned box inside each line", "", "position: absolute; top: 0px;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rml::ElementDocument* d = show(
        std::string("body { font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; }"
                    "#chat { width: 240px; height: 120px; overflow: auto; padding: 3px; }"
                    ".line { ") + c.line_style + " } .line span { " + c.span_style + " }",
        "<div id='top'>above</div><div id='chat'></div><div id='below'>below</div>");
    ASSERT_NE(d, nullptr);
    Rml::Element* chat = d->GetElementById("chat");
    int next = 0;
    auto append = [&] {
      auto line = d->CreateElement("div");
      line->SetAttribute("class", "line");
      line->SetId("l" + std::to_string(next));
      auto body = d->CreateElement("span");
      // Some lines wrap: their height differs.
      body->AppendChild(d->CreateTextNode("line " + std::to_string(next) + (next % 3 == 0 ? " with a longer text that wraps in the box" : "")));
      line->AppendChild(std::move(body));
      chat->AppendChild(std::move(line));
      ++next;
    };
    for (int i = 0; i < 12; ++i) append();
    frame();
    const size_t renders = d->state().layout->full_renders();
    for (int i = 0; i < 8; ++i) {
      chat->RemoveChild(chat->GetFirstChild());
      append();
      frame();
      chat->SetScrollTop(chat->GetScrollHeight());
      frame();
    }
    // A line from the middle goes too; the ones below it move up.
    chat->RemoveChild(chat->GetChild(3));
    frame();
    EXPECT_EQ(d->state().layout->full_renders() == renders, c.in_place);
    // The pointer finds the line drawn under it, scrolled as it is (lines
    // whose content floats out of them have no height of their own).
    Rml::Element* last = chat->GetLastChild();
    if (last->GetOffsetHeight() > 4.f) {
      const Rml::Vector2f point = last->GetAbsoluteOffset() + Rml::Vector2f{2.f, 2.f};
      context_->ProcessMouseMove(int(point.x), int(point.y), 0);
      Rml::Element* hovered = context_->GetHoverElement();
      while (hovered != nullptr && hovered != last) hovered = hovered->GetParentNode();
      EXPECT_EQ(hovered, last);
    }
    std::vector<std::pair<float, float>> placed;
    for (int i = 0; i < chat->GetNumChildren(); ++i) {
      placed.emplace_back(chat->GetChild(i)->GetAbsoluteTop(), chat->GetChild(i)->GetOffsetHeight());
    }
    const float scroll_height = chat->GetScrollHeight(), below = d->GetElementById("below")->GetAbsoluteTop();
    d->SetClass("fresh", true);  // lays the document out from scratch
    frame();
    EXPECT_GT(d->state().layout->full_renders(), renders);
    for (int i = 0; i < chat->GetNumChildren(); ++i) {
      EXPECT_FLOAT_EQ(chat->GetChild(i)->GetAbsoluteTop(), placed[size_t(i)].first) << i;
      EXPECT_FLOAT_EQ(chat->GetChild(i)->GetOffsetHeight(), placed[size_t(i)].second) << i;
    }
    EXPECT_FLOAT_EQ(chat->GetScrollHeight(), scroll_height);
    EXPECT_FLOAT_EQ(d->GetElementById("below")->GetAbsoluteTop(), below);
    context_->UnloadDocument(d);
  }
}

// A float among the lines: the lines that move up beside it when one above
// goes wrap anew, so only a fresh layout places them.
TEST_F(HostileDocuments, LinesMovingUpBesideAFloatInTheListWrapAsAFreshLayoutWraps) {
  Rml::ElementDocument* d = show(
      "body { font-family: 'Segoe UI'; font-size: 14px; color: #ffffff; }"
      "#chat { width: 240px; height: 120px; overflow: auto; } .f { float: left; width: 150px; height: 45px; }",
      "<div id='chat'><div class='f'></div><div>aaa</div><div>bbb</div><div>ccc</div>"
      "<div>dddd dddd dddd dddd</div><div>eee</div></div>");
  ASSERT_NE(d, nullptr);
  frame();
  Rml::Element* chat = d->GetElementById("chat");
  chat->RemoveChild(chat->GetChild(1));
  frame();
  auto border_box = [](const Rml::Element* e) {
    return Rml::Rectanglef::FromPositionSize(e->GetAbsoluteOffset(Rml::BoxArea::Border),
                                             {e->GetOffsetWidth(), e->GetOffsetHeight()});
  };
  std::vector<Rml::Rectanglef> placed;
  for (int i = 0; i < chat->GetNumChildren(); ++i) placed.push_back(border_box(chat->GetChild(i)));
  d->SetClass("fresh", true);
  frame();
  for (int i = 0; i < chat->GetNumChildren(); ++i) {
    const Rml::Rectanglef fresh = border_box(chat->GetChild(i));
    EXPECT_EQ(fresh.p0, placed[size_t(i)].p0) << i;
    EXPECT_EQ(fresh.p1, placed[size_t(i)].p1) << i;
  }
}

// A list above the window whose lines spill down into it: what it draws is
// taken again as lines join, so the new ones show.
TEST_F(HostileDocuments, LinesSpillingIntoTheWindowFromAListAboveItAreDrawn) {
  Rml::ElementDocument* d = show("#chat { width: 200px; height: 40px; margin-top: -400px; }"
                                 ".line { height: 20px; background-color: #ff0000; }",
                                 "<div id='chat'></div>");
  ASSERT_NE(d, nullptr);
  Rml::Element* chat = d->GetElementById("chat");
  auto append = [&] {
    auto line = d->CreateElement("div");
    line->SetAttribute("class", "line");
    chat->AppendChild(std::move(line));
  };
  append();
  frame();
  EXPECT_EQ(quads(), 0u) << "all above the window";
  const size_t renders = d->state().layout->full_renders();
  for (int i = 0; i < 25; ++i) append();
  frame();
  EXPECT_EQ(d->state().layout->full_renders(), renders) << "placed in place";
  EXPECT_GE(quads(), 5u) << "the lines below the window's top edge show";
}

// Text from a document reaches a log line with its control bytes replaced.
TEST_F(HostileDocuments, LogLinesCarryNoControlBytesFromDocuments) {
  Rml::ElementDocument* d = show("", "<div id='box'></div>");
  ASSERT_NE(d, nullptr);
  system_.warnings.clear();
  EXPECT_FALSE(d->GetElementById("box")->SetProperty("color", "red;\r\nWarning: forged\x1b[2J\x7f"));
  ASSERT_EQ(system_.warnings.size(), 1u);
  for (char c : system_.warnings[0]) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
  }
  EXPECT_NE(system_.warnings[0].find("red;??Warning: forged?[2J?"), std::string::npos) << system_.warnings[0];
}

}  // namespace
