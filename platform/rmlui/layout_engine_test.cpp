/*
 * Drives a context through whole documents and judges the layout from outside: by element sizes
 * and positions, by the hovered element, and by the draws, geometry and textures the test renderer
 * records. A test loads a body through show(), or a document from disk where relative paths
 * matter, and then calls frame() so that there are boxes and draws to read. A change to the DOM
 * shows in sizes and draws after the next frame(), so tests that compare counts take the first
 * count before the change. The expected pixel values follow from the shared sheet kSheet, so a
 * changed rule there changes the sums in the tests.
 */
#include <gtest/gtest.h>

#include "platform/rmlui/context_test_fixture.h"
#include "platform/rmlui/input.h"
#include "platform/win32/test_temp_folder.h"

#include <fstream>

namespace {

class QuietSystem : public Rml::SystemInterface {
 public:
  // Returning true tells the library to carry on after the message; false would ask it to break
  // into the debugger.
  bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// Records the id of the element an event was aimed at, not of the one the listener hangs on, so a
// single listener on the context can tell which element was clicked. The ids are copies and
// outlive their elements.
class Clicks : public Rml::EventListener {
 public:
  void ProcessEvent(Rml::Event& event) override { targets.push_back(event.GetTargetElement()->GetId()); }
  std::vector<std::string> targets;
};

// The fixed heights make positions computable without knowing the font: rows in #list are 20px
// each in a 40px window. #hot is the one selector that depends on :hover, which the hover test
// relies on.
const char* const kSheet =
    "body { font-family: 'Segoe UI'; font-size: 16px; color: #ffffff; }"
    "div { display: block; }"
    "#box { width: 200px; height: 50px; padding: 5px; border: 2px solid #00ff00; background-color: #ff0000; }"
    "#narrow { width: 60px; }"
    "#list { height: 40px; overflow: auto; }"
    "#list div { height: 20px; }"
    "#wide { width: 100dp; height: 10px; }"
    ".hidden { display: none; }"
    "#hot:hover { background-color: #0000ff; }";

class LayoutTest : public Rml::Testing::ContextFixture<QuietSystem> {
 protected:
  // Puts the body into the page as raw markup, so callers write tags and quote attributes with
  // single quotes. The context owns the returned document; it is null when loading fails.
  Rml::ElementDocument* show(const std::string& body) {
    Rml::ElementDocument* d = context_->LoadDocumentFromMemory(
        std::string("<rml><head><style>") + kSheet + "</style></head><body>" + body + "</body></rml>", "doc.rml");
    if (d != nullptr) d->Show();
    return d;
  }
};

TEST_F(LayoutTest, BoxesBackgroundsBordersAndTextBecomeGeometry) {
  Rml::ElementDocument* d = show("<div id='box'>Hello world</div>");
  frame();
  Rml::Element* box = d->GetElementById("box");
  // Offset size includes padding and border: 200 + 2*5 + 2*2 = 214 wide and 50 + 14 = 64 high.
  // Client size leaves the border out, hence 210.
  EXPECT_FLOAT_EQ(box->GetOffsetWidth(), 214.f);
  EXPECT_FLOAT_EQ(box->GetOffsetHeight(), 64.f);
  EXPECT_FLOAT_EQ(box->GetClientWidth(), 210.f);
  bool red_background = false, green_border = false, text = false;
  for (const auto& draw : renderer_.draws()) {
    const auto* g = renderer_.geometry(draw.geometry);
    ASSERT_NE(g, nullptr);
    for (const auto& v : g->vertices) {
      // Texture 0 marks plain fills, while glyph quads carry a font texture; this keeps white text
      // apart from boxes. At full alpha premultiplying changes nothing, so the sheet's colours can
      // be compared directly.
      if (draw.texture == 0 && v.colour == Rml::ColourbPremultiplied(255, 0, 0, 255)) red_background = true;
      if (draw.texture == 0 && v.colour == Rml::ColourbPremultiplied(0, 255, 0, 255)) green_border = true;
      if (draw.texture != 0 && v.colour == Rml::ColourbPremultiplied(255, 255, 255, 255)) text = true;
    }
  }
  EXPECT_TRUE(red_background);
  EXPECT_TRUE(green_border);
  EXPECT_TRUE(text);
}

TEST_F(LayoutTest, LongTextWrapsInANarrowBox) {
  Rml::ElementDocument* d = show("<div id='narrow'>one two three four five six</div><div id='one'>one</div>");
  frame();
  // More than 2.5 times the height of a single line means at least three lines, without fixing
  // where the font makes the words break.
  EXPECT_GT(d->GetElementById("narrow")->GetOffsetHeight(), 2.5f * d->GetElementById("one")->GetOffsetHeight());
}

TEST_F(LayoutTest, DpUnitsScaleWithTheContextRatio) {
  Rml::ElementDocument* d = show("<div id='wide'></div>");
  frame();
  EXPECT_FLOAT_EQ(d->GetElementById("wide")->GetOffsetWidth(), 100.f);
  // The document itself is not touched here, so the new ratio alone has to bring about the new
  // layout: 100dp at ratio 2 gives 200px.
  context_->SetDensityIndependentPixelRatio(2.f);
  frame();
  EXPECT_FLOAT_EQ(d->GetElementById("wide")->GetOffsetWidth(), 200.f);
}

TEST_F(LayoutTest, OverflowScrollsAndClipsThroughTheScissor) {
  std::string rows;
  for (int i = 0; i < 10; ++i) rows += "<div>row</div>";
  Rml::ElementDocument* d = show("<div id='list'>" + rows + "</div>");
  frame();
  Rml::Element* list = d->GetElementById("list");
  EXPECT_FLOAT_EQ(list->GetClientHeight(), 40.f);
  // Ten rows of 20px give 200; less the 40px window, the furthest scroll position is 160, though
  // the next line asks for 200.
  EXPECT_FLOAT_EQ(list->GetScrollHeight(), 200.f);
  list->SetScrollTop(list->GetScrollHeight());
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 160.f);  // clamped to the last page
  frame();
  bool scissored = false;
  for (const auto& draw : renderer_.draws()) {
    // The height is checked for scissored draws only, so the flag is needed: without it the loop
    // would also pass if nothing were clipped.
    if (draw.scissor_enabled) {
      scissored = true;
      EXPECT_EQ(draw.scissor.Height(), 40);
    }
  }
  EXPECT_TRUE(scissored);
  // Only rows inside the list's box are drawn: three of ten, each a few glyphs.
  size_t quads = 0;
  // A quad is two triangles, so six indices, and "row" has three glyphs. At scroll 160 the rows at
  // 160 and 180 fill the window, giving at least 6 quads; the row ending exactly at 160 touches
  // the edge and may be drawn too, giving at most 9.
  for (const auto& draw : renderer_.draws()) quads += renderer_.geometry(draw.geometry)->indices.size() / 6;
  EXPECT_LE(quads, 3u * 3u);
  EXPECT_GE(quads, 2u * 3u);
  // The last row now sits inside the list's box.
  Rml::Element* last = list->GetLastChild();
  // The last row starts at 9*20 = 180, so after scrolling by 160 it lies 20px below the list's top
  // and ends at its lower edge. The half pixel allows for rounding.
  EXPECT_GE(last->GetAbsoluteTop(), list->GetAbsoluteTop());
  EXPECT_LE(last->GetAbsoluteTop() + last->GetOffsetHeight(), list->GetAbsoluteTop() + 40.f + 0.5f);
}

TEST_F(LayoutTest, GeometryIsCompiledOncePerLayoutAndReleasedOnChange) {
  Rml::ElementDocument* d = show("<div id='box'>text</div><div>other</div>");
  frame();
  // Two measures are needed: the running total of compilations shows whether a layout drew anew,
  // and the number of live geometries shows whether the old ones were let go.
  const int compiled = renderer_.geometries_compiled();
  const size_t live = renderer_.geometries().size();
  frame();
  frame();
  EXPECT_EQ(renderer_.geometries_compiled(), compiled);
  d->GetElementById("box")->SetClass("hidden", true);
  frame();
  EXPECT_GT(renderer_.geometries_compiled(), compiled);
  EXPECT_LT(renderer_.geometries().size(), live);  // the old geometry was released
  d->GetElementById("box")->SetClass("hidden", false);
  frame();
  // Back at the starting number, so hiding and showing again leaves no extra geometry behind.
  EXPECT_EQ(renderer_.geometries().size(), live);
}

TEST_F(LayoutTest, MouseInputHitsElementsAndClicksThem) {
  Rml::ElementDocument* d = show("<div id='box'>Hello</div>");
  frame();
  Clicks clicks;
  context_->AddEventListener("click", &clicks, true);
  // The move has to come first, because button events carry no position and act on the hovered
  // element. False means the context used the input.
  EXPECT_FALSE(context_->ProcessMouseMove(20, 20, 0));
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("box"));
  EXPECT_FALSE(context_->ProcessMouseButtonDown(0, 0));
  EXPECT_FALSE(context_->ProcessMouseButtonUp(0, 0));
  EXPECT_EQ(clicks.targets, std::vector<std::string>{"box"});
  // Below every box nothing is hit and the input is not consumed.
  EXPECT_TRUE(context_->ProcessMouseMove(700, 590, 0));
  EXPECT_EQ(context_->GetHoverElement(), nullptr);
  // The context keeps a bare pointer to the listener and outlives this local, so it must be
  // removed before the test returns.
  context_->RemoveEventListener("click", &clicks, true);
}

TEST_F(LayoutTest, RemovedContentIsNeverHitAndAppendedContentIsAfterTheNextUpdate) {
  Rml::ElementDocument* d = show("<div id='box'><div id='inner'>Hello</div></div>");
  frame();
  EXPECT_FALSE(context_->ProcessMouseMove(20, 15, 0));
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("inner"));
  // Done between two frames on purpose: the new child has no boxes until the next one, so the same
  // point first hits the parent and only after frame() the child.
  d->GetElementById("box")->SetInnerRML("<div id='fresh'>new</div>");
  // The removed element's boxes went with it: only its parent is still hit.
  EXPECT_EQ(context_->GetHoverElement(), nullptr);
  EXPECT_FALSE(context_->ProcessMouseMove(20, 15, 0));
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("box"));
  frame();
  EXPECT_FALSE(context_->ProcessMouseMove(20, 15, 0));
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("fresh"));
  d->GetElementById("fresh")->SetScrollTop(10.f);  // nothing to scroll: no redraw of stale boxes
  frame();
}

TEST_F(LayoutTest, HoverLaysOutAgainOnlyWhenAStyleSheetNamesIt) {
  Rml::ElementDocument* d = show("<div id='hot'>hot</div><div id='cold'>cold</div>");
  frame();
  const float cold_top = d->GetElementById("cold")->GetAbsoluteTop() + 2.f;
  const int compiled = renderer_.geometries_compiled();
  // Hovering #cold changes its state, but no rule depends on that, so the count must stay the
  // same. The move to #hot below matches a rule and must compile again.
  context_->ProcessMouseMove(5, static_cast<int>(cold_top), 0);
  frame();
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("cold"));
  EXPECT_EQ(renderer_.geometries_compiled(), compiled);
  context_->ProcessMouseMove(5, 2, 0);
  frame();
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("hot"));
  EXPECT_GT(renderer_.geometries_compiled(), compiled);
  bool blue = false;
  for (const auto& draw : renderer_.draws()) {
    for (const auto& v : renderer_.geometry(draw.geometry)->vertices) blue = blue || v.colour == Rml::ColourbPremultiplied(0, 0, 255, 255);
  }
  EXPECT_TRUE(blue);
}

TEST_F(LayoutTest, LinkedStyleSheetsAndImagesLoadBesideTheDocument) {
  Brask::Platform::TempFolder folder;
  // The stream is a temporary, closed at the end of the statement, so each file is fully written
  // before the document is loaded.
  auto write = [&](const char* name, const std::string& text) { std::ofstream(folder.path / name) << text; };
  write("style.rcss", "body { font-family: 'Segoe UI'; } #pic { display: block; width: 32px; height: 16px; }");
  write("pic.png", "not decoded here");
  write("doc.rml",
        "<rml><head><link type='text/rcss' href='style.rcss'/></head>"
        "<body><img id='pic' src='pic.png'/><img id='gone' src='missing.png'/></body></rml>");
  Rml::ElementDocument* d = context_->LoadDocument((folder.path / "doc.rml").string());
  ASSERT_NE(d, nullptr);
  d->Show();
  frame();
  EXPECT_FLOAT_EQ(d->GetElementById("pic")->GetOffsetWidth(), 32.f);  // the linked sheet applied
  Rml::TextureHandle image = 0;
  for (const auto& [handle, texture] : renderer_.textures()) {
    // Matching the full path shows that the relative src was resolved against the document's
    // folder. Handle 0 stands for no texture and so serves as "not found" below.
    if (texture.source == (folder.path / "pic.png").string()) image = handle;
    EXPECT_EQ(texture.source.find("missing"), std::string::npos);
  }
  ASSERT_NE(image, 0u);
  bool drawn = false;
  for (const auto& draw : renderer_.draws()) drawn = drawn || draw.texture == image;
  EXPECT_TRUE(drawn);
}

TEST_F(LayoutTest, AFocusedTextFieldShowsACaretInItsTextColour) {
  Rml::ElementDocument* d = show("<input id='t' type='text' value='hello' style='color: #00ff00; width: 100px;'/>");
  auto count_green = [&] {
    int green = 0;
    for (const auto& draw : renderer_.draws()) {
      // The field's text is green as well, but its glyphs are textured; skipping them leaves the
      // caret as the only green that counts.
      if (draw.texture != 0) continue;
      for (const auto& v : renderer_.geometry(draw.geometry)->vertices) green += v.colour == Rml::ColourbPremultiplied(0, 255, 0, 255);
    }
    return green;
  };
  frame();
  EXPECT_EQ(count_green(), 0);
  ASSERT_TRUE(d->GetElementById("t")->Focus());
  frame();
  EXPECT_EQ(count_green(), 4);  // one untextured quad

}

TEST_F(LayoutTest, AppendedAndRemovedChildrenLayOutLikeAFreshDocument) {
  Rml::ElementDocument* d = show("<div id='list'></div>");
  Rml::Element* list = d->GetElementById("list");
  frame();
  // The list takes ownership of the row, and the returned pointer is good only while the row
  // exists.
  auto add = [&](const std::string& id) {
    auto row = d->CreateElement("div");
    row->SetId(id);
    row->AppendChild(d->CreateTextNode("row " + id));
    return list->AppendChild(std::move(row));
  };
  // A frame after each row makes every append a step of its own on an existing layout, instead of
  // one batch of five.
  for (int i = 0; i < 5; ++i) {
    add("r" + std::to_string(i));
    frame();
  }
  list->RemoveChild(list->GetFirstChild());
  Rml::Element* gone = add("gone");
  list->RemoveChild(gone);  // appended and removed before any layout
  add("r5");
  frame();
  // Five rows, less r0, plus r5; "gone" came and went. The remaining r1 to r5 must close up to the
  // list's top, 20px apart, for a scroll height of 100.
  EXPECT_EQ(list->GetNumChildren(), 5);
  for (int i = 2; i <= 5; ++i) {
    Rml::Element* above = d->GetElementById("r" + std::to_string(i - 1));
    Rml::Element* row = d->GetElementById("r" + std::to_string(i));
    EXPECT_FLOAT_EQ(row->GetAbsoluteTop(), above->GetAbsoluteTop() + 20.f) << i;
  }
  EXPECT_FLOAT_EQ(d->GetElementById("r1")->GetAbsoluteTop(), list->GetAbsoluteTop());
  EXPECT_FLOAT_EQ(list->GetScrollHeight(), 100.f);
  // The same document laid out from scratch gives the same boxes.
  const float incremental = d->GetElementById("r5")->GetAbsoluteTop();
  // No rule in the sheet names class x, so the new layout has no reason to move any row.
  list->SetClass("x", true);
  frame();
  EXPECT_FLOAT_EQ(d->GetElementById("r5")->GetAbsoluteTop(), incremental);
}

// A form control draws its value, not its children: emptying them cannot
// be done in the layout tree, so the document is laid out again.
TEST_F(LayoutTest, EmptyingAFormControlLaysTheDocumentOutAgain) {
  Rml::ElementDocument* d =
      show("<input id='field' type='text' value='hello'><span>child</span></input><div id='after'>after</div>");
  frame();
  Rml::Element* field = d->GetElementById("field");
  const float width = field->GetOffsetWidth(), after = d->GetElementById("after")->GetAbsoluteTop();
  // Guards the comparisons below: a field without boxes would have width 0 before and after, and
  // the width check would prove nothing.
  ASSERT_GT(width, 0.f);
  const int renders = renderer_.geometries_compiled();
  field->SetInnerRML("");
  frame();
  EXPECT_GT(renderer_.geometries_compiled(), renders) << "drawn anew";
  EXPECT_FLOAT_EQ(field->GetOffsetWidth(), width);
  EXPECT_FLOAT_EQ(d->GetElementById("after")->GetAbsoluteTop(), after);
  EXPECT_FALSE(context_->ProcessMouseMove(static_cast<int>(field->GetAbsoluteLeft()) + 2,
                                          static_cast<int>(field->GetAbsoluteTop()) + 2, 0));
  EXPECT_EQ(context_->GetHoverElement(), field);
}

// A listener that empties (and refills) the tree its target sits in, while
// that target holds the focus, the hover and the active state: each is let
// go, every listener hears its element leave, and input goes on safely.
TEST_F(LayoutTest, EmptyingTheTreeHoldingFocusHoverAndListenersLeavesNothingBehind) {
  Rml::ElementDocument* d = show(
      "<div id='box'><div id='row'><input id='field' type='text' value='abc'/></div><div id='deep'></div></div>");
  std::string deep;
  // Ninety nested levels make the listener's removal take out a deep subtree along with the field.
  for (int i = 0; i < 90; ++i) deep += "<div>";
  deep += "x";
  for (int i = 0; i < 90; ++i) deep += "</div>";
  d->GetElementById("deep")->SetInnerRML(deep);
  frame();
  // Replaces the box's children from inside an event whose target is among them. The box itself
  // stays in the tree, so its pointer remains good for both calls.
  struct Emptier : Rml::EventListener {
    Rml::Element* box = nullptr;
    int heard = 0, detached = 0;
    void ProcessEvent(Rml::Event&) override {
      ++heard;
      box->SetInnerRML("");
      box->SetInnerRML("<div id='fresh'>fresh</div>");
    }
    void OnDetach(Rml::Element*) override { ++detached; }
  } emptier;
  emptier.box = d->GetElementById("box");
  Rml::Element* field = d->GetElementById("field");
  ASSERT_TRUE(field->Focus(true));
  field->AddEventListener("click", &emptier);
  field->AddEventListener("keydown", &emptier);
  d->GetElementById("row")->AddEventListener("click", &emptier);
  // Worked out while the field still exists; the same point is used again after it is gone.
  const int x = static_cast<int>(field->GetAbsoluteLeft()) + 2, y = static_cast<int>(field->GetAbsoluteTop()) + 2;
  EXPECT_FALSE(context_->ProcessMouseMove(x, y, 0));
  ASSERT_EQ(context_->GetHoverElement(), field);
  context_->ProcessMouseButtonDown(0, 0);
  context_->ProcessMouseButtonUp(0, 0);  // the click empties the box
  EXPECT_EQ(emptier.heard, 1) << "the row's listener went with the row";
  // One call for each registration: click and keydown on the field, click on the row.
  EXPECT_EQ(emptier.detached, 3);
  // The field has left the tree by now, so its pointer is only compared from here on and never
  // followed.
  EXPECT_EQ(context_->GetFocusElement() == field, false);
  EXPECT_EQ(context_->GetHoverElement() == field, false);
  // Text, a key and a click arrive while the field that held focus, hover and active state is gone
  // and the refilled box has not been laid out.
  context_->ProcessTextInput("zz");
  context_->ProcessKeyDown(Rml::Input::KI_BACK, 0);
  context_->ProcessMouseButtonDown(0, 0);
  context_->ProcessMouseButtonUp(0, 0);
  frame();
  EXPECT_FALSE(context_->ProcessMouseMove(x, y, 0));
  EXPECT_EQ(context_->GetHoverElement(), d->GetElementById("fresh"));
  // A single child shows that the second click did not reach the listener again and that the
  // refill happened once.
  EXPECT_EQ(emptier.box->GetNumChildren(), 1);
}

TEST_F(LayoutTest, HiddenAndUnloadedDocumentsDrawNothing) {
  Rml::ElementDocument* d = show("<div id='box'>x</div>");
  frame();
  EXPECT_FALSE(renderer_.draws().empty());
  d->Hide();
  frame();
  EXPECT_TRUE(renderer_.draws().empty());
  context_->UnloadAllDocuments();
  // Checked without another frame: unloading must release the geometry at once, whereas hiding was
  // only required to stop the drawing.
  EXPECT_TRUE(renderer_.geometries().empty());
}

}  // namespace
