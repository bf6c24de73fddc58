// The game's front end on the in-process engine. Widgets live in the engine's
// transient package as the game's do; every call of their functions is
// recorded. Call after StandIn::Reset(); not together with CannedGame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct FrontEndHost {
  FrontEndHost();

  UClass* widget;       // /Script/UMG.Widget
  UClass* user_widget;  // /Script/UMG.UserWidget, under Widget
  UClass* stack_class;  // "W_FrontEndStack_C": Stack_FrontEnd
  UClass* activatable_stack;  // GetActiveWidget
  UClass* main_menu_native;   // /Script/Kvo.MainMenuWidget: m_MostRecentProfileId, m_MostRecentSlotData, OnContinueClicked
  UClass* main_menu;          // W_MainMenu_C under it
  UScriptStruct* slot_data;   // the 144-byte slot record, its name at 0
  UClass* button;             // OnClicked(uint8 Button)
  UClass* plain_button;       // OnClicked()
  UClass* dead_button;        // OnClicked(int32, int32): takes more than the call passes
  UClass* popup;              // W_PatchNotes_C: Button_Close (dead), CloseWidget()
  UClass* popup_with_button;  // W_VersionHistory_C: Button_Back (a working button)
  UClass* popup_parameterised;  // W_NewsPopup_C: every close function takes parameters
  UClass* profile_page;       // W_ProfileSelectionPage_C: DeactivateWidget
  UClass* saved_games_page;   // W_SavedGamesPage_C: DeactivateWidget(bool): cannot be called bare
  UClass* disclaimer_demo;    // W_Disclaimer_Demo_C
  UClass* disclaimer_de;      // W_Disclaimer_2_de_C
  UClass* other_page;         // W_OptionsPage_C: no keyword, not protected

  // A transient widget of the class (outer: the transient package or `outer`).
  UObject* make(UClass* cls, const char16_t* name, UObject* outer = nullptr);
  // The stack with `active` as its active page (null: none).
  UObject* make_stack(UObject* active);
  void set_active(UObject* stack, UObject* active);
  // The main menu with its Continue button (when with_button).
  UObject* make_main_menu(bool with_button = true);

  struct Record {
    UObject* target;
    std::u16string function;
  };
  std::shared_ptr<std::vector<Record>> calls = std::make_shared<std::vector<Record>>();
  int count(const char16_t* function) const;
  int count(UObject* target, const char16_t* function) const;
};

}  // namespace Brask::Testing
