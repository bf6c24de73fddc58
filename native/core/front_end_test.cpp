#include <gtest/gtest.h>

#include "native/core/core_test_fixture.h"
#include "platform/win32/files.h"
#include "testing/host/frontend/frontend_host.h"

namespace Brask::Testing {
namespace {

class FrontEndTest : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    host = std::make_unique<FrontEndHost>();
    mod = make_mod();
  }
  // Undone in the reverse order of SetUp: the host is released before the base class cleans up.
  void TearDown() override {
    host.reset();
    ModTest::TearDown();
  }
  // One driver call after `frames` more update rounds.
  void pass(std::uint64_t frames = 5) {
    // The default of 5 is exactly the driver's pass spacing, so a plain pass() gets through the
    // gate.
    mod->core.update_counter += frames;
    mod->run_front_end_automation();
  }
  FrontEndState& fe() { return mod->core.front_end; }
  // For lines that end in an object's name. rfind from position 0 can match only at the start,
  // which makes it a prefix test.
  bool logged_with(const std::u16string& prefix) const {
    for (const auto& line : log_lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::unique_ptr<FrontEndHost> host;
};

TEST_F(FrontEndTest, APopupIsClosedByItsFirstWorkingButtonOrCloseFunction) {
  // The driver reads a button from the popup's property, so making the button is not enough: the
  // property has to point to it.
  UObject* notes = host->make(host->popup, u"W_PatchNotes_C_0");
  UObject* dead = host->make(host->dead_button, u"Button_Close", notes);
  *notes->GetValuePtrByPropertyNameInChain<UObject*>(u"Button_Close") = dead;
  pass();
  // The close button takes more than the call passes: refused, then CloseWidget.
  EXPECT_EQ(host->count(dead, u"OnClicked"), 0);
  EXPECT_EQ(host->count(notes, u"CloseWidget"), 1);
  EXPECT_TRUE(has_log(u"native frontend modal: closed by widget function"));
  EXPECT_TRUE(has_log(u"native menu: blocking frontend modal closed; waiting before retry"));
  const std::string status = Platform::read_text_file(runtime_.path / "native-startup-status.json").value;
  EXPECT_FALSE(status.empty()) << "the client runtime's start-up status is rewritten";
  // Nothing has advanced the disclaimer or restarted the client yet.
  EXPECT_NE(status.find("\"nativeDisclaimerAdvanceTriggered\": false,"), std::string::npos) << status;
  EXPECT_NE(status.find("\"clientRestartSeen\": false,"), std::string::npos) << status;

  UObject* history = host->make(host->popup_with_button, u"W_VersionHistory_C_0");
  UObject* back = host->make(host->button, u"Button_Back", history);
  *history->GetValuePtrByPropertyNameInChain<UObject*>(u"Button_Back") = back;
  // The driver returns after the first popup it closes, so the old one has to be out of the way
  // for the next to be reached.
  StandIn::MarkAsGarbage(notes);
  pass();
  // Button_Back is the fourth property name tried. Its click ends the search, so the popup's close
  // function is not called.
  EXPECT_EQ(host->count(back, u"OnClicked"), 1);
  EXPECT_EQ(host->count(history, u"CloseWidget"), 0);
  EXPECT_TRUE(has_log(u"native frontend modal: close button dispatched"));
}

TEST_F(FrontEndTest, ProtectedPagesNearMissesAndParameterisedCloseFunctionsStayOpen) {
  UObject* menu = host->make_main_menu();
  host->make(host->other_page, u"VersionLabel", menu);  // a keyword inside the main menu
  host->make(host->other_page, u"W_Patc_C_0");          // no keyword at all
  // The name has a keyword, so the popup is logged as a candidate, but its close functions take
  // parameters and a call without arguments is refused.
  UObject* news = host->make(host->popup_parameterised, u"W_NewsPopup_C_0");
  UObject* disclaimer = host->make(host->disclaimer_demo, u"W_Disclaimer_Demo_C_0");
  pass();
  EXPECT_EQ(host->count(u"CloseWidget"), 0);
  // The failure text takes the first five characters of the name, as the shortest one, Close, has
  // no more.
  for (const char16_t* f : {u"Close", u"RequestClose", u"OnCloseClicked", u"RemoveFromParent"})
    EXPECT_EQ(host->count(news, f), 0) << std::string(f, f + 5);
  EXPECT_TRUE(has_log(u"native frontend modal candidate: W_NewsPopup_C /Engine/Transient.W_NewsPopup_C_0"));
  // Other pages are sampled into the log only on every 120th round.
  EXPECT_FALSE(logged_with(u"native frontend modal scan sample: "));
  // Nothing was closed, so the pass went on to the disclaimer.
  EXPECT_EQ(host->count(disclaimer, u"ContinueWasClicked__DelegateSignature"), 1);
  EXPECT_TRUE(fe().nativeDisclaimerAdvanceTriggered);
  // 5 + 115 = 120, a multiple of the sample spacing; the pass at round 5 was not.
  pass(115);
  EXPECT_TRUE(logged_with(u"native frontend modal scan sample: "));
}

TEST_F(FrontEndTest, ContinuesTheFixedSlotOnceFromTheMainMenu) {
  UObject* menu = host->make_main_menu();
  host->make_stack(menu);
  // The first attempt needs no waiting time, so one pass is enough.
  pass();
  EXPECT_EQ(host->count(menu, u"OnContinueClicked"), 1);
  EXPECT_EQ(*menu->GetValuePtrByPropertyNameInChain<int32>(u"m_MostRecentProfileId"), 2);
  EXPECT_EQ(menu->GetValuePtrByPropertyNameInChain<FString>(u"m_MostRecentSlotData")->ToString(), u"Kvo-281");
  EXPECT_TRUE(has_log(u"native menu: prepared Continue cache profile=true saveCache=true"));
  EXPECT_TRUE(has_log(u"native menu: W_MainMenu.OnContinueClicked dispatched for Kvo-281; waiting for game-load"));
  EXPECT_TRUE(fe().nativeContinueTriggered);
  // 20 passes of 5 rounds make 100, well beyond the retry spacing of 30, so only the triggered
  // flag can hold the call back.
  for (int i = 0; i < 20; ++i) pass();
  EXPECT_EQ(host->count(u"OnContinueClicked"), 1);
}

// Before the actor-tick hook is in, the engine tick is what drives the menu.
TEST_F(FrontEndTest, TheEngineTickCarriesTheMainMenuIntoTheContinue) {
  UObject* menu = host->make_main_menu();
  host->make_stack(menu);
  // Each tick adds one round: the fifth reaches round 5 and gets through the gate, the sixth is
  // held by it.
  for (int i = 0; i < 6; ++i) mod->game_thread_tick(StandIn::GetEngine(), 0.016F);
  EXPECT_EQ(host->count(menu, u"OnContinueClicked"), 1);
  EXPECT_TRUE(fe().nativeContinueTriggered);
}

TEST_F(FrontEndTest, WithoutAStackTheContinueIsRetriedOnlyAfterThirtyFrames) {
  // The attempt at round 5 finds no active page, so the continue is armed again but its round is
  // kept.
  pass();
  EXPECT_EQ(fe().continueAttemptFrame, 5u);
  EXPECT_FALSE(fe().nativeContinueTriggered);
  EXPECT_TRUE(log_lines().empty() || !logged_with(u"native menu: continue"));
  pass(30);  // exactly 30 frames later: not yet
  EXPECT_EQ(fe().continueAttemptFrame, 5u);
  // Round 5 + 30 + 6 = 41, which is 36 after the first attempt and so above 30.
  pass(6);
  EXPECT_EQ(fe().continueAttemptFrame, 41u);
}

// A menu outside the transient package is not the game's live one: nothing
// is dispatched and the continue stays armed for a retry.
TEST_F(FrontEndTest, AMenuOutsideTheTransientPackageIsNotContinuedAndStaysArmed) {
  UWorld* stale = StandIn::CreateWorld(u"/Game/Maps/Stale", u"Stale");
  // The outer is a world, so the full name lies under /Game/Maps/Stale and not in the transient
  // package.
  UObject* menu = host->make(host->main_menu, u"W_MainMenu_C_9", stale);
  // Its button is a live transient one: only the page is out of place.
  host->make(host->plain_button, u"Continue", host->make(host->widget, u"WidgetTree", host->make(host->widget, u"W_Holder_C_0")));
  host->make_stack(menu);
  pass();
  // This line comes after the button search, so it shows that the button was found and the page
  // itself was refused.
  EXPECT_TRUE(has_log(u"native menu: continue direct button path had no callable functions"));
  EXPECT_FALSE(fe().nativeContinueTriggered);
  EXPECT_EQ(host->count(u"OnContinueClicked"), 0);
}

TEST_F(FrontEndTest, NeverStartsANewGameWithoutAContinueButton) {
  // False leaves out the Continue button; the menu is otherwise the active page.
  UObject* menu = host->make_main_menu(false);
  host->make_stack(menu);
  pass();
  EXPECT_TRUE(has_log(u"native menu: continue button not found; refusing new-game fallback"));
  EXPECT_EQ(host->count(u"OnContinueClicked"), 0);
  EXPECT_FALSE(fe().nativeContinueTriggered) << "the continue stays armed for a button that shows later";
}

// The continue function was called with no block whatever its size, on any page.
TEST_F(FrontEndTest, TheContinueCallNeedsAParameterlessFunctionAndAPageOfItsClass) {
  // A page named like the menu but not of the menu's class.
  UClass* lookalike = ClassBuilder(u"/Game/UI/Fake/W_MainMenu", u"W_MainMenu_C", host->user_widget)
                          .prop<FIntProperty>(u"m_MostRecentProfileId")
                          .struct_prop(u"m_MostRecentSlotData", host->slot_data);
  // The name and both cache properties fit, so only the class check is left to stop the call.
  UObject* fake = host->make(lookalike, u"W_MainMenu_C_1");
  host->make(host->plain_button, u"Continue", host->make(host->widget, u"WidgetTree", fake));
  host->make_stack(fake);
  pass();
  EXPECT_EQ(host->count(u"OnContinueClicked"), 0);
  EXPECT_FALSE(has_log(u"native menu: dispatching static MainMenuWidget.OnContinueClicked for Kvo-281"));
  EXPECT_TRUE(has_log(u"native menu: Continue cache incomplete or OnContinueClicked unavailable; waiting on main menu"));

  // The function grows a parameter.
  StandIn::Reset();
  host = std::make_unique<FrontEndHost>();
  UFunction* f = host->main_menu_native->FindFunction(FName(u"OnContinueClicked"));
  // The call passes no parameter block, so any size other than 0 is refused.
  f->ParmsSize = 16;
  UObject* menu = host->make_main_menu();
  host->make_stack(menu);
  // Round 36 is 31 after the attempt at 5, the shortest wait that allows another.
  pass(31);
  EXPECT_EQ(host->count(u"OnContinueClicked"), 0);
  EXPECT_FALSE(has_log(u"native menu: dispatching static MainMenuWidget.OnContinueClicked for Kvo-281"));
  EXPECT_FALSE(fe().nativeContinueTriggered);
}

TEST_F(FrontEndTest, TheContinueCallsExceptionsAreLoggedAndTheMenuWaits) {
  struct Case {
    CallRecorder::Failure failure;
    const char16_t* line;
  };
  // A thrown std::exception is logged with its text; a machine fault has none and gives the
  // general line.
  const Case cases[] = {
      {CallRecorder::Failure::Throw, u"native menu: static OnContinueClicked exception injected failure"},
      {CallRecorder::Failure::Fault, u"native menu: static OnContinueClicked unknown exception"},
  };
  UObject* menu = host->make_main_menu();
  host->make_stack(menu);
  CallRecorder recorder;
  recorder.watch(host->main_menu_native->FindFunction(FName(u"OnContinueClicked")));
  for (const Case& c : cases) {
    recorder.inject(u"OnContinueClicked", c.failure);
    // The attempts fall on rounds 31 and 62. The second happens only because the first failure
    // armed the continue again.
    pass(31);
    EXPECT_TRUE(has_log(c.line));
    EXPECT_FALSE(fe().nativeContinueTriggered);
  }
}

TEST_F(FrontEndTest, AnUnwritableProfileHoldsTheContinueBack) {
  // The native class keeps the slot record, but this page has no profile property.
  UClass* bare = ClassBuilder(u"/Script/KvoTest", u"BareMainMenu", host->user_widget)
                     .struct_prop(u"m_MostRecentSlotData", host->slot_data);
  UClass* bare_menu = ClassBuilder(u"/Game/UI/Bare/W_MainMenu", u"W_MainMenu_C", bare);
  UObject* menu = host->make(bare_menu, u"W_MainMenu_C_2");
  host->make(host->plain_button, u"Continue", host->make(host->widget, u"WidgetTree", menu));
  host->make_stack(menu);
  pass();
  // The slot record is written although the profile was not: the first failure does not skip the
  // second write.
  EXPECT_TRUE(has_log(u"native menu: prepared Continue cache profile=false saveCache=true"));
  EXPECT_EQ(host->count(u"OnContinueClicked"), 0);
}

TEST_F(FrontEndTest, AStalePageIsDeactivatedAtMostFourTimes) {
  UObject* page = host->make(host->saved_games_page, u"W_SavedGamesPage_C_0");
  host->make_stack(page);
  // Bait: a disclaimer that would be advanced if a pass got beyond the stale page.
  UObject* disclaimer = host->make(host->disclaimer_de, u"W_Disclaimer_2_de_C_0");
  // Rounds 20, 40, 60 and 80 each use up one attempt, as this page offers no DeactivateWidget to
  // call.
  for (int i = 0; i < 4; ++i) pass(20);
  EXPECT_EQ(fe().frontendRecoveryAttempts, 4u);
  EXPECT_TRUE(has_log(u"native menu recovery: DeactivateWidget unavailable; waiting for a safe retry"));
  // The fifth time, at round 100, logs the limit and moves the count on to 5, which silences later
  // passes.
  pass(20);
  EXPECT_TRUE(logged_with(u"native menu recovery: bounded retry limit reached on "));
  const auto recovery_lines = [this] {
    int n = 0;
    for (const auto& line : log_lines()) n += line.rfind(u"native menu recovery", 0) == 0 ? 1 : 0;
    return n;
  };
  const int lines = recovery_lines();
  pass(20);
  EXPECT_EQ(recovery_lines(), lines);  // the sixth logs nothing
  // Every pass ended at the stale page: no disclaimer, no continue.
  EXPECT_EQ(host->count(disclaimer, u"ContinueWasClicked__DelegateSignature"), 0);
}

TEST_F(FrontEndTest, ADeactivatedProfilePageRearmsTheContinue) {
  UObject* page = host->make(host->profile_page, u"W_ProfileSelectionPage_C_0");
  host->make_stack(page);
  // Round 20 is the first that satisfies the spacing, since the recovery mark starts at 0.
  pass(20);
  EXPECT_EQ(host->count(page, u"DeactivateWidget"), 1);
  EXPECT_TRUE(has_log(u"native menu recovery: page deactivated; native Continue remains the sole startup owner"));
  pass(10);  // within 20 frames: no second attempt, but still the stale page
  EXPECT_EQ(host->count(page, u"DeactivateWidget"), 1);
}

TEST_F(FrontEndTest, DoesNothingOnceThePawnIsKnownOrGameplayBegan) {
  UObject* disclaimer = host->make(host->disclaimer_demo, u"W_Disclaimer_Demo_C_0");
  mod->core.lifecycle_phase = 4;
  pass();
  mod->core.lifecycle_phase = 0;
  mod->core.local_pawn = reinterpret_cast<AActor*>(disclaimer);  // only compared with null
  pass();
  mod->core.local_pawn = nullptr;
  EXPECT_EQ(host->count(u"ContinueWasClicked__DelegateSignature"), 0);
  // The counter stands at 10 by now, but blocked calls leave the round mark alone.
  EXPECT_EQ(fe().frontEndRoundFrame, 0u);
  pass(4);  // within five frames of the last gated pass
  pass(1);
  // Round 14 is 14 past the untouched mark, so that call acts; round 15 is only one later and is
  // gated, which leaves a count of one.
  EXPECT_EQ(host->count(u"ContinueWasClicked__DelegateSignature"), 1);
  EXPECT_FALSE(mod->try_trigger_post_start_continue());
}

// No exception or machine fault of a widget call leaves the driver.
TEST_F(FrontEndTest, ThrowingAndFaultingWidgetCallsStayInside) {
  UObject* notes = host->make(host->popup, u"W_PatchNotes_C_0");
  UObject* page = host->make(host->profile_page, u"W_ProfileSelectionPage_C_0");
  UObject* stack = host->make_stack(page);
  UObject* disclaimer = host->make(host->disclaimer_demo, u"W_Disclaimer_Demo_C_0");
  CallRecorder recorder;
  recorder.watch_all(host->popup);
  recorder.watch_all(host->profile_page);
  recorder.watch_all(host->activatable_stack);
  recorder.watch_all(host->disclaimer_demo);
  // Both kinds matter: an exception unwinds through C++ handlers, a machine fault needs the fault
  // guard.
  for (CallRecorder::Failure failure : {CallRecorder::Failure::Throw, CallRecorder::Failure::Fault}) {
    for (const char16_t* f : {u"CloseWidget", u"DeactivateWidget", u"GetActiveWidget", u"ContinueWasClicked__DelegateSignature"})
      recorder.inject(f, failure);
    // 31 rounds are more than the recovery and the continue spacing, so neither holds a step back.
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(pass(31));
  }
  (void)notes;
  (void)stack;
  (void)disclaimer;
  // Proves that a failing call was really reached; without it the checks above could pass with
  // nothing called.
  EXPECT_GT(recorder.count(u"CloseWidget"), 0);
}

}  // namespace
}  // namespace Brask::Testing
