/*
 * Drives the library through its public interface and checks the resulting tree, events, values
 * and log messages. For each fixture test, a capturing system interface and a recording renderer
 * are installed before initialisation, and a fresh context loads markup from memory. Listeners and
 * a text input handler append short strings to vectors, so one comparison checks both which
 * callbacks ran and in what order. These objects are locals of the test while the context lasts
 * until teardown, so tests detach them before returning. Two plain tests at the end need no
 * context and pin key codes and matrix layout.
 */
#include <gtest/gtest.h>

#include "client/overlay/recording_renderer.h"
#include "platform/rmlui/core.h"

namespace {

// Stores error messages only, so a warning does not disturb the tests that expect no errors. The
// clipboard is a plain string, which keeps the tests off the system clipboard.
class CaptureSystem : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_ERROR) errors.push_back(message);
    return true;
  }
  std::vector<std::string> errors;
  std::string clipboard;
  void SetClipboardText(const Rml::String& text) override { clipboard = text; }
  void GetClipboardText(Rml::String& text) override { text = clipboard; }
};

// Writes one "tag:type:target id" entry per event, such as "bubble:submit:f". The log is held by
// reference and must outlive the recorder.
class Recorder : public Rml::EventListener {
 public:
  explicit Recorder(std::vector<std::string>& log, std::string tag, bool stop = false)
      : log_(log), tag_(std::move(tag)), stop_(stop) {}
  void ProcessEvent(Rml::Event& event) override {
    log_.push_back(tag_ + ":" + event.GetType() + ":" + event.GetTargetElement()->GetId());
    if (stop_) event.StopPropagation();
  }

 private:
  std::vector<std::string>& log_;
  std::string tag_;
  bool stop_;
};

// The system interface and renderer are members, so they outlive the Shutdown call in TearDown.
class RmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rml::SetSystemInterface(&system_);
    Rml::SetRenderInterface(&renderer_);
    // A fatal assertion here makes gtest skip the test body, so tests can use context_ without
    // checking it.
    ASSERT_TRUE(Rml::Initialise());
    context_ = Rml::CreateContext("test", {800, 600});
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    Rml::Shutdown();
    Rml::SetSystemInterface(nullptr);
    Rml::SetRenderInterface(nullptr);
    // Checked after Shutdown, so errors recorded while resources are being released fail the test
    // too.
    EXPECT_TRUE(renderer_.errors().empty());
  }
  // Returns null when the markup is refused, which the nesting test relies on.
  Rml::ElementDocument* load(const std::string& body) {
    return context_->LoadDocumentFromMemory("<rml><head></head><body>" + body + "</body></rml>", "mem.rml");
  }

  CaptureSystem system_;
  Brask::Overlay::RecordingRenderer renderer_;
  Rml::Context* context_ = nullptr;
};

TEST_F(RmlTest, ParsesDocumentsAndRefusesBrokenOnes) {
  struct Case {
    const char* rml;
    bool loads;
  };
  const Case cases[] = {
      {"<rml><body><div id='a'>x</div></body></rml>", true},
      {"<rml><body><div id='a'>x</body></rml>", false},  // unclosed tag
      {"<html><body/></html>", false},                   // not RML
      {"", false},
  };
  for (const Case& c : cases) {
    system_.errors.clear();
    Rml::ElementDocument* d = context_->LoadDocumentFromMemory(c.rml, "case.rml");
    EXPECT_EQ(d != nullptr, c.loads) << c.rml;
    // Ties the log to the result: a refused document must report an error and a loaded one must
    // not.
    EXPECT_EQ(system_.errors.empty(), c.loads) << c.rml;
  }
}

TEST_F(RmlTest, NestingBeyondTheLimitIsRefusedInDocumentsAndInnerRml) {
  std::string deep, shallow;
  for (int i = 0; i < 150; ++i) deep += "<div>";
  for (int i = 0; i < 150; ++i) deep += "</div>";
  for (int i = 0; i < 20; ++i) shallow += "<div>";
  for (int i = 0; i < 20; ++i) shallow += "</div>";
  // 150 nested divs inside <body> reach depth 150, so this passes only while kMaxNestingDepth is
  // below 150. The 20 levels used later must stay within it.
  EXPECT_EQ(load(deep), nullptr);
  EXPECT_FALSE(system_.errors.empty());
  Rml::ElementDocument* d = load("<div id='box'>old</div>");
  ASSERT_NE(d, nullptr);
  Rml::Element* box = d->GetElementById("box");
  system_.errors.clear();
  box->SetInnerRML(deep);
  // The old text is gone although the new markup was refused: the element ends up empty rather
  // than keeping its previous content.
  EXPECT_EQ(box->GetNumChildren(), 0);
  EXPECT_FALSE(system_.errors.empty());
  box->SetInnerRML(shallow);
  // Only the outermost of the 20 nested divs is a direct child.
  EXPECT_EQ(box->GetNumChildren(), 1);
  // Markup closing the parser's own wrapper is refused, not half built.
  system_.errors.clear();
  // Once wrapped this reads <inner-rml></inner-rml><div id='escaped'/><inner-rml></inner-rml>.
  // That is accepted as XML, so the parser refuses it by finding a sibling after the first
  // top-level node.
  box->SetInnerRML("</inner-rml><div id='escaped'/><inner-rml>");
  EXPECT_EQ(box->GetNumChildren(), 0);
  EXPECT_FALSE(system_.errors.empty());
}

TEST_F(RmlTest, InnerRmlBuildsElementsAndTextNodesStayText) {
  Rml::ElementDocument* d = load("<div id='list'></div>");
  Rml::Element* list = d->GetElementById("list");
  list->SetInnerRML("<span class='a b' id='s'>hi &amp; bye</span>");
  Rml::Element* s = d->GetElementById("s");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->IsClassSet("a"));
  EXPECT_TRUE(s->IsClassSet("b"));
  auto* text = dynamic_cast<Rml::ElementText*>(s->GetFirstChild());
  ASSERT_NE(text, nullptr);
  // The entity is decoded during parsing, so the text node holds a bare ampersand.
  EXPECT_EQ(text->GetText(), "hi & bye");
  // Markup in a text node is never parsed.
  auto node = d->CreateTextNode("<img src=x onclick=y>");
  list->AppendChild(std::move(node));
  EXPECT_EQ(list->GetNumChildren(), 2);
  // Serialising must escape the text; otherwise feeding the result back through SetInnerRML would
  // turn it into an element.
  EXPECT_EQ(list->GetInnerRML().find("<img"), std::string::npos);
}

TEST_F(RmlTest, ClassesAttributesAndPropertiesTrackEachOther) {
  Rml::ElementDocument* d = load("<div id='x' class='one'></div>");
  Rml::Element* x = d->GetElementById("x");
  x->SetClass("two", true);
  x->SetClass("one", false);
  // SetClass writes through to the attribute: "one" gains "two", then loses "one".
  EXPECT_EQ(x->GetAttribute<Rml::String>("class", ""), "two");
  x->SetAttribute("id", "y");
  // Changing the id must move the lookup along with it, so the new id finds the element and the
  // old one finds nothing.
  EXPECT_EQ(d->GetElementById("y"), x);
  EXPECT_EQ(d->GetElementById("x"), nullptr);
  EXPECT_TRUE(x->SetProperty("color", "#ff8800"));
  EXPECT_EQ(x->GetInlineProperty("color"), "#ff8800");
  // A value containing a semicolon is refused whole, so one property cannot smuggle in a second
  // declaration.
  EXPECT_FALSE(x->SetProperty("color", "red; background: blue"));
  x->RemoveAttribute("missing");
  EXPECT_FALSE(x->HasAttribute("missing"));
}

// The context's capture listener runs before the document's bubble listener, although it was
// registered on a different object.
TEST_F(RmlTest, CaptureListenersOnTheContextSeeEventsFirstAndCanStopThem) {
  Rml::ElementDocument* d = load("<form id='f'><input id='name' name='n' type='text' value='bob'/>"
                                 "<input id='go' type='submit' value='Go'/></form>");
  std::vector<std::string> log;
  Recorder capture(log, "capture"), bubble(log, "bubble"), stopper(log, "stop", true);
  context_->AddEventListener("submit", &capture, true);
  d->AddEventListener("submit", &bubble);
  // Clicking the submit input raises submit on its form, hence the target id "f" and not "go".
  d->GetElementById("go")->Click();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "capture:submit:f");
  EXPECT_EQ(log[1], "bubble:submit:f");
  log.clear();
  context_->RemoveEventListener("submit", &capture, true);
  context_->AddEventListener("submit", &stopper, true);
  d->GetElementById("go")->Click();
  // Stopping the event in the capture phase keeps it from the document, so "bubble" is missing
  // from the log.
  EXPECT_EQ(log, std::vector<std::string>{"stop:submit:f"});
  context_->RemoveEventListener("submit", &stopper, true);
  d->RemoveEventListener("submit", &bubble);
}

TEST_F(RmlTest, TextInputEditsFireChangeAndEnterSubmitsTheForm) {
  Rml::ElementDocument* d = load("<form id='f'><input id='t' name='msg' type='text'/></form>");
  d->Show();
  std::vector<std::string> log;
  Recorder change(log, "change"), submit(log, "submit");
  context_->AddEventListener("change", &change, true);
  context_->AddEventListener("submit", &submit, true);
  auto* input = dynamic_cast<Rml::ElementFormControlInput*>(d->GetElementById("t"));
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->Focus(true));
  // False means the context's input was consumed; the focus test below gets true for a key when
  // nothing has focus.
  EXPECT_FALSE(context_->ProcessTextInput("hé"));
  EXPECT_FALSE(context_->ProcessTextInput(Rml::Character(U'🙂')));
  // The emoji takes four bytes in UTF-8, and one backspace must remove all of them, leaving "hé".
  EXPECT_FALSE(context_->ProcessKeyDown(Rml::Input::KI_BACK, 0));
  EXPECT_EQ(input->GetValue(), "hé");
  EXPECT_FALSE(context_->ProcessKeyDown(Rml::Input::KI_RETURN, 0));
  // Two insertions and one deletion give three change events; "hé" counts once because it arrived
  // in a single call. Enter then submits the form without another change.
  EXPECT_EQ(log, (std::vector<std::string>{"change:change:t", "change:change:t", "change:change:t", "submit:submit:f"}));
  context_->RemoveEventListener("change", &change, true);
  context_->RemoveEventListener("submit", &submit, true);
}

TEST_F(RmlTest, FormControlValuesAndDisabledState) {
  Rml::ElementDocument* d = load(
      "<select id='s'><option value='a'>A</option><option value='b' selected=''>B</option></select>"
      "<textarea id='ta'></textarea><div id='plain'></div><button id='b'>x</button>");
  auto* select = dynamic_cast<Rml::ElementFormControlSelect*>(d->GetElementById("s"));
  ASSERT_NE(select, nullptr);
  // The selected attribute counts by being present, even with an empty value.
  EXPECT_EQ(select->GetValue(), "b");
  select->SetValue("a");
  EXPECT_EQ(select->GetSelection(), 0);
  EXPECT_EQ(dynamic_cast<Rml::ElementFormControl*>(d->GetElementById("plain")), nullptr);
  auto* area = dynamic_cast<Rml::ElementFormControlTextArea*>(d->GetElementById("ta"));
  ASSERT_NE(area, nullptr);
  area->SetDisabled(true);
  EXPECT_FALSE(area->Focus());
  area->SetDisabled(false);
  EXPECT_TRUE(area->Focus());
  EXPECT_FALSE(context_->ProcessKeyDown(Rml::Input::KI_RETURN, 0));
  context_->ProcessTextInput("x");
  // In a text area Enter inserts a line break, where a single-line input submits its form.
  EXPECT_EQ(area->GetValue(), "\nx");
}

TEST_F(RmlTest, RemovingTheFocusedElementForgetsIt) {
  Rml::ElementDocument* d = load("<div id='box'><input id='t' type='text'/></div>");
  ASSERT_TRUE(d->GetElementById("t")->Focus());
  d->GetElementById("box")->SetInnerRML("<span>new</span>");
  // The replaced markup held the focused input, so the context must drop its pointer to it.
  EXPECT_EQ(context_->GetFocusElement(), nullptr);
  EXPECT_TRUE(context_->ProcessKeyDown(Rml::Input::KI_A, 0));
  d->Close();
  context_->Update();
  EXPECT_EQ(context_->GetNumDocuments(), 0);
}

// active is cleared only if the context that ends is the current one, so a late callback from
// another field cannot wipe a newer activation.
class RecordingTextInput : public Rml::TextInputHandler {
 public:
  void OnActivate(Rml::TextInputContext* context) override {
    active = context;
    log.push_back("activate");
  }
  void OnDeactivate(Rml::TextInputContext* context) override {
    if (active == context) active = nullptr;
    log.push_back("deactivate");
  }
  void OnDestroy(Rml::TextInputContext* context) override {
    if (active == context) active = nullptr;
    log.push_back("destroy");
  }
  Rml::TextInputContext* active = nullptr;
  std::vector<std::string> log;
};

TEST_F(RmlTest, TextFieldsHandTheirInputContextToTheHandlerAndTakeItBack) {
  RecordingTextInput ime;
  // The handler belongs to a context of its own, as the fixture's context is created without one.
  Rml::Context* context = Rml::CreateContext("ime", {100, 100}, nullptr, &ime);
  ASSERT_NE(context, nullptr);
  Rml::ElementDocument* d = context->LoadDocumentFromMemory(
      "<rml><body><input id='t' type='text' value='abc'/><div id='other'/></body></rml>", "ime.rml");
  auto* input = dynamic_cast<Rml::ElementFormControlInput*>(d->GetElementById("t"));
  ASSERT_TRUE(input->Focus(true));
  ASSERT_NE(ime.active, nullptr);
  int start = -1, end = -1;
  ime.active->GetSelectionRange(start, end);
  EXPECT_EQ(start, 3);  // the caret starts at the end
  EXPECT_EQ(end, 3);
  // An IME replaces a range and marks its composition.
  ime.active->SetText("\xE6\xBC\xA2", 1, 2);
  // Ranges count characters, not bytes: replacing 1 to 2 in "abc" takes out "b", and the
  // three-byte character put there again spans 1 to 2.
  ime.active->SetCompositionRange(1, 2);
  // The literal is split because a "c" directly after \xA2 would be read as another hex digit.
  EXPECT_EQ(input->GetValue(), "a\xE6\xBC\xA2" "c");
  // The text is now three characters in five bytes, so position 99 is cut to 3.
  ime.active->SetCursorPosition(99);
  ime.active->GetSelectionRange(start, end);
  EXPECT_EQ(end, 3);  // clamped to the text
  d->GetElementById("other")->Focus();
  EXPECT_EQ(ime.active, nullptr);
  ASSERT_TRUE(input->Focus());
  d->SetInnerRML("");  // the focused field leaves the tree
  EXPECT_EQ(ime.active, nullptr);
  // Leaving the tree deactivates the field just as losing focus does, and no "destroy" has been
  // logged by this point.
  EXPECT_EQ(ime.log, (std::vector<std::string>{"activate", "deactivate", "activate", "deactivate"}));
  // The context goes while the handler is still alive; left to TearDown, it would outlive this
  // local.
  Rml::RemoveContext("ime");
}

TEST_F(RmlTest, SelectAndCheckboxReportChangesWithTheirValues) {
  Rml::ElementDocument* d = load(
      "<select id='s'><option value='a'>A</option><option value='b'>B</option></select>"
      "<input id='c' type='checkbox' value='yes'/>");
  std::vector<std::string> log;
  struct ValueLog : Rml::EventListener {
    std::vector<std::string>* log;
    void ProcessEvent(Rml::Event& e) override {
      // The "?" default tells a missing parameter from an empty value.
      log->push_back(e.GetTargetElement()->GetId() + "=" + e.GetParameter<Rml::String>("value", "?"));
    }
  } listener;
  listener.log = &log;
  context_->AddEventListener("change", &listener, true);
  ASSERT_TRUE(d->GetElementById("s")->Focus());
  // With no option marked as selected the list starts on the first, so one step down reaches "b".
  context_->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
  context_->ProcessKeyDown(Rml::Input::KI_DOWN, 0);  // already the last option: no change
  d->GetElementById("c")->Click();
  d->GetElementById("c")->Click();
  // Unticking the box reports an empty value, not "yes".
  EXPECT_EQ(log, (std::vector<std::string>{"s=b", "c=yes", "c="}));
  context_->RemoveEventListener("change", &listener, true);
}

// Samples spread along the enum catch a constant inserted or removed in between, since that would
// shift every later implicit value.
TEST(RmlInput, EnumValuesMatchTheLibrary) {
  EXPECT_EQ(Rml::Input::KI_BACK, 69);
  EXPECT_EQ(Rml::Input::KI_ESCAPE, 81);
  EXPECT_EQ(Rml::Input::KI_HELP, 100);
  EXPECT_EQ(Rml::Input::KI_F24, 130);
  EXPECT_EQ(Rml::Input::KI_OEM_FJ_ROYA, 137);
  EXPECT_EQ(Rml::Input::KI_LMENU, 142);
  EXPECT_EQ(Rml::Input::KI_LAUNCH_APP2, 161);
  EXPECT_EQ(Rml::Input::KI_OEM_CLEAR, 174);
  EXPECT_EQ(Rml::Input::KM_CAPSLOCK, 16);
  EXPECT_EQ(Rml::Input::KM_NUMLOCK, 32);
}

TEST(RmlMatrix, StoresColumnByColumn) {
  Rml::Matrix4f t = Rml::Matrix4f::Translate(3.f, 4.f, 0.f);
  // Translation fills the fourth column, which starts at index 4 * 3 = 12.
  EXPECT_EQ(t.data()[12], 3.f);
  EXPECT_EQ(t.data()[13], 4.f);
  Rml::Matrix4f p = Rml::Matrix4f::ProjectOrtho(0, 100, 50, 0, -1, 1);
  // For x from 0 to 100 the scale is 2 / 100 = 0.02 and the offset -(100 + 0) / 100 = -1, so x = 0
  // maps to -1 and x = 100 to 1.
  EXPECT_FLOAT_EQ(p.data()[0], 0.02f);
  EXPECT_FLOAT_EQ(p.data()[12], -1.f);
  EXPECT_EQ((Rml::Matrix4f::Identity() * t), t);
}

}  // namespace
