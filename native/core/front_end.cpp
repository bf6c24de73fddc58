// Front-end automation: carries the game from its front end into the world
// through reflection calls on its live transient widgets, never by input. It
// never starts a new game.
#include <exception>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/fault_guard.h"

namespace Brask {

using RC::Unreal::UObject;
using RC::Unreal::UObjectGlobals;

namespace {

// Searched for anywhere in a full name, which begins with the class: "W_NewsPopup_C
// /Engine/Transient.W_NewsPopup_C_0" matches, a widget under /Game/Maps does not.
constexpr RC::StringViewType kTransient = u"/Engine/Transient.";
// Name prefix of Unreal's class default objects: templates, never widgets on screen.
constexpr RC::StringViewType kDefaultObject = u"Default__";
constexpr std::uint32_t kGameplayPhase = 4;
// Spacing of passes, recovery attempts and continue attempts, in update rounds;
// each step enumerates every widget object and takes its full name.
constexpr std::uint64_t kPassFrames = 5;
// Compared with >=, so 20 rounds are enough, while the continue spacing below is compared with >
// and needs 31.
constexpr std::uint64_t kRecoveryFrames = 20;
constexpr std::uint64_t kContinueFrames = 30;
constexpr std::uint32_t kRecoveryAttempts = 4;
constexpr std::uint64_t kScanSampleFrames = 120;
// Profile and slot are fixed: both are written into the menu page before the continue call, over
// whatever the page held.
constexpr std::int32_t kContinueProfileId = 2;
constexpr RC::StringViewType kContinueSlot = u"Kvo-281";
constexpr const char16_t* kContinueFunction = u"/Script/Kvo.MainMenuWidget:OnContinueClicked";

// Looked for in the whole full name, path included, so a widget nested inside one of these pages
// is protected along with the page.
constexpr std::initializer_list<RC::StringViewType> kProtectedPages = {
    u"W_MainMenu_C", u"W_MainMenuButton", u"W_FrontEndStack", u"W_SavedGamesPage_C", u"W_SaveSlot_C",
    u"W_ProfileSelectionPage_C"};
constexpr std::initializer_list<RC::StringViewType> kPopupKeywords = {
    u"Change", u"Changelog", u"ChangeLog", u"Patch", u"Version", u"Release", u"History", u"News", u"Update"};
// Names of object properties on the popup, tried in this order.
constexpr const char16_t* kCloseButtons[] = {u"Button_Close", u"ButtonClose", u"CloseButton", u"Button_Back",
                                             u"Button_Cancel"};
struct CloseFunction {
  const char16_t* name;
  const char16_t* label;
};
// The first function that goes through ends the search. RemoveFromParent is common to UMG widgets
// and skips a popup's own closing logic, so moving it up would shadow the entries before it.
constexpr CloseFunction kCloseFunctions[] = {{u"CloseWidget", u"frontend modal CloseWidget"},
                                             {u"Close", u"frontend modal Close"},
                                             {u"RequestClose", u"frontend modal RequestClose"},
                                             {u"OnCloseClicked", u"frontend modal OnCloseClicked"},
                                             {u"RemoveFromParent", u"frontend modal RemoveFromParent"}};
constexpr const char16_t* kDisclaimerClasses[] = {u"W_Disclaimer_Demo_C", u"W_Disclaimer_2_de_C"};

bool contains(RC::StringViewType text, RC::StringViewType part) { return text.find(part) != RC::StringViewType::npos; }

// Dereferences the object, so callers test for null first. An object without an item in the global
// object array counts as unreachable.
bool unreachable(const UObject* object) {
  const RC::Unreal::FUObjectItem* item = object->GetObjectItem();
  return item == nullptr || item->IsUnreachable();
}

// Distinct non-null objects of the classes, in the order found.
std::vector<UObject*> find_all_of(std::initializer_list<const char16_t*> classes) {
  // UserWidget derives from Widget, so a search for both can meet the same object twice; the set
  // keeps its first place in the order.
  std::vector<UObject*> out;
  std::unordered_set<UObject*> seen;
  for (const char16_t* cls : classes) {
    std::vector<UObject*> found;
    UObjectGlobals::FindAllOf(cls, found);
    for (UObject* object : found) {
      if (object != nullptr && seen.insert(object).second) out.push_back(object);
    }
  }
  return out;
}

// The full name of a live object; empty for anything else.
RC::StringType full_name_of(const UObject* object) {
  // Callers filter names by substring, and an empty name contains none of theirs, so a dead object
  // drops out of each filter without a check of its own.
  if (!is_live_object(object)) return {};
  return object->GetFullName();
}

void log_named(RC::StringViewType prefix, RC::StringViewType name) { write_native_debug_log_prefixed(prefix, name); }

}  // namespace

// The order of the steps is their priority: a closed popup or a stale page ends the pass, and the
// disclaimer is tried only if no continue went out in it. Widgets are looked up afresh each time,
// so no widget pointer is kept between passes.
void KvoNativeMod::run_front_end_automation() {
  try {
    // Leaves before the round mark is touched, so time spent in gameplay does not count as a pass.
    if (core.local_pawn != nullptr || core.lifecycle_phase >= kGameplayPhase) return;
    FrontEndState& fe = core.front_end;
    const std::uint64_t frame = core.update_counter.load();
    // The mark starts at 0, so the first pass runs once the counter reaches 5.
    if (frame - fe.frontEndRoundFrame < kPassFrames) {
      (void)try_trigger_post_start_continue();
      return;
    }
    fe.frontEndRoundFrame = frame;

    if (close_blocking_front_end_modal()) {
      write_native_debug_log(u"native menu: blocking frontend modal closed; waiting before retry");
      write_startup_status();
    } else if (recover_stale_front_end_page()) {
      write_startup_status();
    } else {
      bool continued = false;
      // With a first attempt at round 5, round 35 is still too early (30 is not above 30) and
      // round 36 would do; passes five rounds apart therefore retry at 40.
      if (!fe.nativeContinueTriggered && (fe.continueAttemptFrame == 0 || frame - fe.continueAttemptFrame > kContinueFrames)) {
        fe.nativeContinueTriggered = true;
        // Taken before the outcome is known, so a failed attempt waits out the spacing too.
        fe.continueAttemptFrame = frame;
        if (dispatch_main_menu_continue()) {
          write_native_debug_log(
              u"native menu: continue/load command dispatched once; waiting for LoadSave or real game-load marker");
          write_startup_status();
          continued = true;
        } else {
          // Arms the continue again; after a success the flag stays set and only a deactivated
          // stale page clears it.
          fe.nativeContinueTriggered = false;
        }
      }
      // `continued` covers this pass only: later passes still look for a disclaimer although the
      // continue is already out.
      if (!continued && trigger_disclaimer_continue()) {
        fe.nativeDisclaimerAdvanceTriggered = true;
        write_native_debug_log(u"native menu: disclaimer continue triggered");
        write_startup_status();
      }
    }
    (void)try_trigger_post_start_continue();
  } catch (...) {
    // A pass that failed is tried again by the next one.
  }
}

// Handles at most one popup per call and returns at once, since closing one may take other widgets
// of the collected list with it. True means that a close call went through, not that the popup is
// gone.
bool KvoNativeMod::close_blocking_front_end_modal() {
  bool sampled = false;
  const std::uint64_t frame = core.update_counter.load();
  for (UObject* object : find_all_of({u"UserWidget", u"Widget"})) {
    const RC::StringType name = full_name_of(object);
    if (!contains(name, kTransient) || contains(name, kDefaultObject)) continue;
    const bool is_protected = contains_any_substring(name, kProtectedPages);
    const bool is_popup = contains_any_substring(name, kPopupKeywords);
    // A label named VersionLabel inside W_MainMenu_C has a keyword but also a protected name in
    // its path, so it is left alone.
    if (is_popup && !is_protected) {
      log_named(u"native frontend modal candidate: ", name);
      for (const char16_t* property : kCloseButtons) {
        UObject* button = read_object_property(object, property);
        if (button == nullptr) continue;
        log_named(u"native frontend modal close button candidate: ", full_name_of(button));
        // OnClicked is tried with one byte argument, then with none; the || stops after the first
        // that goes through, so a button is not clicked twice.
        if (invoke_byte_arg_logged(button, u"OnClicked", 0, u"frontend modal close button OnClicked(left)") ||
            invoke_zero_arg_logged(button, u"OnClicked", u"frontend modal close button OnClicked")) {
          write_native_debug_log(u"native frontend modal: close button dispatched");
          return true;
        }
      }
      // Reached when no button took the click. If none of these works either, the search moves on
      // to the next popup.
      for (const CloseFunction& close : kCloseFunctions) {
        if (invoke_zero_arg_logged(object, close.name, close.label)) {
          write_native_debug_log(u"native frontend modal: closed by widget function");
          return true;
        }
      }
    } else if (!is_popup && !is_protected && !sampled) {
      // Set before the round is tested, so only the first ordinary widget is considered, also in
      // rounds that log nothing.
      sampled = true;
      if (frame % kScanSampleFrames == 0) log_named(u"native frontend modal scan sample: ", name);
    }
  }
  return false;
}

// True means that such a page is up, whether or not a deactivation was tried, which keeps the
// continue and the disclaimer waiting behind it. Nothing here sets the attempt count back, so the
// profile and the saved-games page share the four attempts.
bool KvoNativeMod::recover_stale_front_end_page() {
  UObject* page = find_front_end_active_page();
  if (page == nullptr || unreachable(page)) return false;
  const RC::StringType name = full_name_of(page);
  if (!contains(name, u"W_ProfileSelectionPage_C") && !contains(name, u"W_SavedGamesPage_C")) return false;
  FrontEndState& fe = core.front_end;
  const std::uint64_t frame = core.update_counter.load();
  if (frame - fe.frontEndRecoveryFrame >= kRecoveryFrames) {
    if (fe.frontendRecoveryAttempts < kRecoveryAttempts) {
      // Mark and count move before the call, so a page that cannot be deactivated still uses up
      // its attempts.
      fe.frontEndRecoveryFrame = frame;
      ++fe.frontendRecoveryAttempts;
      log_named(u"native menu recovery: deactivating stale frontend page ", name);
      if (invoke_zero_arg_logged(page, u"DeactivateWidget", u"frontend recovery DeactivateWidget")) {
        fe.nativeContinueTriggered = false;
        // Restarts the continue spacing: after a deactivation at round 20 the menu is continued at
        // round 51 at the earliest.
        fe.continueAttemptFrame = frame;
        write_native_debug_log(u"native menu recovery: page deactivated; native Continue remains the sole startup owner");
      } else {
        write_native_debug_log(u"native menu recovery: DeactivateWidget unavailable; waiting for a safe retry");
      }
    } else if (fe.frontendRecoveryAttempts == kRecoveryAttempts) {
      log_named(u"native menu recovery: bounded retry limit reached on ", name);
      // One above the limit means that the limit has been logged; the equality test then fails and
      // later passes stay silent.
      fe.frontendRecoveryAttempts = kRecoveryAttempts + 1;
    }
  }
  return true;
}

// The Continue button is a condition, not a target: it has to exist, but the call goes to the
// page's own function. Any unmet condition gives false, and no other menu entry is tried.
bool KvoNativeMod::dispatch_main_menu_continue() {
  UObject* page = find_front_end_active_page();
  if (page == nullptr) return false;
  const RC::StringType page_name = full_name_of(page);
  if (!contains(page_name, u"W_MainMenu_C")) return false;

  UObject* button = nullptr;
  for (UObject* object : find_all_of({u"UserWidget", u"Widget"})) {
    const RC::StringType name = full_name_of(object);
    // The dot ties the match to the start of an object's name: "WidgetTree.Continue" matches,
    // "WidgetTree.ButtonContinue" does not.
    if (contains(name, kTransient) && contains(name, u".Continue")) {
      button = object;
      log_named(u"native continue button: ", name);
      break;
    }
  }
  const bool transient_page = contains(page_name, kTransient);
  if (transient_page) log_named(u"native menu candidate: ", page_name);
  if (button == nullptr) {
    write_native_debug_log(u"native menu: continue button not found; refusing new-game fallback");
    return false;
  }
  // Tested before the writes below, so a page outside the transient package is not changed.
  if (!transient_page) {
    write_native_debug_log(u"native menu: continue direct button path had no callable functions");
    return false;
  }

  // Both writes are made even if the first fails, so the log line shows each result; the call
  // needs both.
  const bool profile = write_int32_property(page, u"m_MostRecentProfileId", kContinueProfileId);
  const bool save_cache = write_most_recent_slot_data(page, kContinueProfileId, kContinueSlot);
  write_native_debug_log(RC::StringType(u"native menu: prepared Continue cache profile=") + (profile ? u"true" : u"false") +
                         u" saveCache=" + (save_cache ? u"true" : u"false"));

  auto* function = UObjectGlobals::FindObject<RC::Unreal::UFunction>(nullptr, nullptr, kContinueFunction);
  // The call passes no parameter block, so only a function that takes none
  // may be called, and only on a page of the class that owns it.
  const bool callable = is_live_object(function) && function->GetParmsSize() == 0 &&
                        is_live_object(function->GetOuterPrivate()) &&
                        function->GetOuterPrivate()->IsA(RC::Unreal::UClass::StaticClass()) &&
                        page->IsA(static_cast<RC::Unreal::UClass*>(function->GetOuterPrivate()));
  if (profile && save_cache && callable) {
    write_native_debug_log(u"native menu: dispatching static MainMenuWidget.OnContinueClicked for Kvo-281");
    bool dispatched = false;
    try {
      // The guard returns a value when it caught a machine fault, hence the negation. C++
      // exceptions pass through it to the handlers below.
      dispatched = !Platform::run_fault_guarded([page, function] { page->ProcessEvent(function, nullptr); });
      if (!dispatched) write_native_debug_log(u"native menu: static OnContinueClicked unknown exception");
    } catch (const std::exception& e) {
      const std::string what = e.what();
      write_native_debug_log(u"native menu: static OnContinueClicked exception " + RC::StringType(what.begin(), what.end()));
    } catch (...) {
      write_native_debug_log(u"native menu: static OnContinueClicked unknown exception");
    }
    if (dispatched) {
      write_native_debug_log(u"native menu: W_MainMenu.OnContinueClicked dispatched for Kvo-281; waiting for game-load");
      // Says that the call returned, not that a save is loading.
      return true;
    }
  }
  write_native_debug_log(u"native menu: Continue cache incomplete or OnContinueClicked unavailable; waiting on main menu");
  return false;
}

// Stops at the first disclaimer whose function goes through. The mark the caller then sets is not
// read here, so a disclaimer that stays up is called again by a later pass.
bool KvoNativeMod::trigger_disclaimer_continue() {
  for (const char16_t* cls : kDisclaimerClasses) {
    for (UObject* object : find_all_of({cls})) {
      const RC::StringType name = full_name_of(object);
      if (!contains(name, kTransient)) continue;
      log_named(u"native disclaimer candidate: ", name);
      if (invoke_zero_arg_logged(object, u"ContinueWasClicked__DelegateSignature", u"disclaimer ContinueWasClicked"))
        return true;
    }
  }
  return false;
}

// Goes from the stack widget through its Stack_FrontEnd property to the widget that
// GetActiveWidget returns. With several stack widgets the first that yields a reachable page wins;
// null means that no page is active.
UObject* KvoNativeMod::find_front_end_active_page() {
  for (UObject* stack_widget : find_all_of({u"W_FrontEndStack_C"})) {
    // An object flagged unreachable is waiting for garbage collection, though a search can still
    // find it.
    if (unreachable(stack_widget)) continue;
    const RC::StringType name = full_name_of(stack_widget);
    if (!contains(name, kTransient) || contains(name, kDefaultObject)) continue;
    UObject* stack = read_object_property(stack_widget, u"Stack_FrontEnd");
    if (stack == nullptr || unreachable(stack)) continue;
    UObject* active = invoke_object_return_logged(stack, u"GetActiveWidget", u"frontend Stack_FrontEnd.GetActiveWidget");
    if (active != nullptr && !unreachable(active)) return active;
  }
  return nullptr;
}

bool KvoNativeMod::try_trigger_post_start_continue() { return false; }

}  // namespace Brask
