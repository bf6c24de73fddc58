#include "testing/host/frontend/frontend_host.h"

#include <algorithm>

namespace Brask::Testing {

FrontEndHost::FrontEndHost() {
  UClass* object = UObject::StaticClass();
  // A copy of the shared pointer goes into every recording body, so the list stays alive as long
  // as the declared functions do, even after this host is gone. Assigning a new list to calls
  // later would leave those bodies writing to the old one; clear the vector instead.
  auto records = calls;
  const auto recorded = [records](const char16_t* name) {
    // The body keeps its own copy of the name, because it runs long after this call has returned.
    std::u16string n = name;
    return [records, n](Call& c) { records->push_back({c.context(), n}); };
  };

  // Declared here as the parent of UserWidget, whereas CannedGame declares the same UserWidget
  // path directly under Object. The two layouts would clash in one engine.
  widget = ClassBuilder(u"/Script/UMG", u"Widget", object);
  user_widget = ClassBuilder(u"/Script/UMG", u"UserWidget", widget);

  activatable_stack = ClassBuilder(u"/Script/CommonUI", u"CommonActivatableWidgetStack", widget)
                          .object(u"ActiveWidget", user_widget)
                          .function(u"GetActiveWidget", FunctionSpec().ret_object(user_widget), [](Call& c) {
                            // Reads the property on each call, so a page put in by set_active is
                            // seen at once, and null comes back when no page is active.
                            c.ret(*c.context()->GetValuePtrByPropertyNameInChain<UObject*>(u"ActiveWidget"));
                          });
  stack_class = ClassBuilder(u"/Game/UI/FrontEnd/W_FrontEndStack", u"W_FrontEndStack_C", user_widget)
                    .object(u"Stack_FrontEnd", activatable_stack);

  // The offsets are explicit because the record has a fixed size: the string starts at 0 and the
  // four-byte id at 140 ends exactly at 144. A larger field at 140 would run past the struct.
  slot_data = StandIn::DeclareStruct(u"/Script/Kvo", u"KvoSaveSlotData", 144, 8);
  StandIn::AddProperty(slot_data, StandIn::MakeProperty(FStrProperty::StaticClass(), u"SlotName"), 0);
  StandIn::AddProperty(slot_data, StandIn::MakeProperty(FIntProperty::StaticClass(), u"ProfileId"), 140);
  main_menu_native = ClassBuilder(u"/Script/Kvo", u"MainMenuWidget", user_widget)
                         .prop<FIntProperty>(u"m_MostRecentProfileId")
                         .struct_prop(u"m_MostRecentSlotData", slot_data)
                         .function(u"OnContinueClicked", recorded(u"OnContinueClicked"));
  main_menu = ClassBuilder(u"/Game/UI/FrontEnd/W_MainMenu", u"W_MainMenu_C", main_menu_native);

  button = ClassBuilder(u"/Script/UMG", u"Button", widget)
               .function(u"OnClicked", FunctionSpec().param<FByteProperty>(u"Button"), recorded(u"OnClicked"));
  plain_button = ClassBuilder(u"/Script/UMG", u"PlainButton", widget).function(u"OnClicked", recorded(u"OnClicked"));
  // Three ints make a 12-byte parameter block, against one byte for button and none for
  // plain_button.
  dead_button = ClassBuilder(u"/Script/UMG", u"WideButton", widget)
                    .function(u"OnClicked",
                              FunctionSpec().param<FIntProperty>(u"A").param<FIntProperty>(u"B").param<FIntProperty>(u"C"),
                              recorded(u"OnClicked"));

  popup = ClassBuilder(u"/Game/UI/W_PatchNotes", u"W_PatchNotes_C", user_widget)
              .object(u"Button_Close", dead_button)
              .function(u"CloseWidget", recorded(u"CloseWidget"));
  popup_with_button = ClassBuilder(u"/Game/UI/W_VersionHistory", u"W_VersionHistory_C", user_widget)
                          .object(u"Button_Back", button)
                          .function(u"CloseWidget", recorded(u"CloseWidget"));
  // A named builder is needed because the functions are added in a loop; it converts to the class
  // pointer afterwards.
  ClassBuilder parameterised(u"/Game/UI/W_NewsPopup", u"W_NewsPopup_C", user_widget);
  for (const char16_t* name : {u"CloseWidget", u"Close", u"RequestClose", u"OnCloseClicked", u"RemoveFromParent"}) {
    parameterised.function(
        name, FunctionSpec().param<FIntProperty>(u"A").param<FIntProperty>(u"B").param<FIntProperty>(u"C"), recorded(name));
  }
  popup_parameterised = parameterised;

  profile_page = ClassBuilder(u"/Game/UI/FrontEnd/W_ProfileSelectionPage", u"W_ProfileSelectionPage_C", user_widget)
                     .function(u"DeactivateWidget", recorded(u"DeactivateWidget"));
  saved_games_page = ClassBuilder(u"/Game/UI/FrontEnd/W_SavedGamesPage", u"W_SavedGamesPage_C", user_widget)
                         .function(u"DeactivateWidget",
                                   FunctionSpec().param<FIntProperty>(u"A").param<FIntProperty>(u"B").param<FIntProperty>(u"C"),
                                   recorded(u"DeactivateWidget"));
  disclaimer_demo = ClassBuilder(u"/Game/UI/W_Disclaimer_Demo", u"W_Disclaimer_Demo_C", user_widget)
                        .function(u"ContinueWasClicked__DelegateSignature", recorded(u"ContinueWasClicked__DelegateSignature"));
  disclaimer_de = ClassBuilder(u"/Game/UI/W_Disclaimer_2_de", u"W_Disclaimer_2_de_C", user_widget)
                      .function(u"ContinueWasClicked__DelegateSignature", recorded(u"ContinueWasClicked__DelegateSignature"));
  other_page = ClassBuilder(u"/Game/UI/FrontEnd/W_OptionsPage", u"W_OptionsPage_C", user_widget)
                   .function(u"CloseWidget", recorded(u"CloseWidget"));
}

UObject* FrontEndHost::make(UClass* cls, const char16_t* name, UObject* outer) {
  UObject* o = StandIn::NewObject(cls, outer != nullptr ? outer : StandIn::GetPackage(u"/Engine/Transient"), name);
  // Root set membership keeps the widget through garbage collection although no property may refer
  // to it. Nothing here takes it out again.
  o->GetObjectItem()->SetRootSet();
  return o;
}

// Makes two objects: the outer page widget and the inner stack it points to. The outer one is
// returned, and that is the one set_active expects.
UObject* FrontEndHost::make_stack(UObject* active) {
  UObject* stack_widget = make(stack_class, u"W_FrontEndStack_C_0");
  UObject* stack = make(activatable_stack, u"Stack_FrontEnd", stack_widget);
  *stack_widget->GetValuePtrByPropertyNameInChain<UObject*>(u"Stack_FrontEnd") = stack;
  // Has to follow the assignment above, since set_active reaches the inner stack through that
  // property.
  set_active(stack_widget, active);
  return stack_widget;
}

void FrontEndHost::set_active(UObject* stack_widget, UObject* active) {
  UObject* stack = *stack_widget->GetValuePtrByPropertyNameInChain<UObject*>(u"Stack_FrontEnd");
  *stack->GetValuePtrByPropertyNameInChain<UObject*>(u"ActiveWidget") = active;
}

// Without the button the menu has no WidgetTree object either.
UObject* FrontEndHost::make_main_menu(bool with_button) {
  UObject* menu = make(main_menu, u"W_MainMenu_C_0");
  // As in the game, the button sits in the menu's widget tree, so its full
  // name ends in "W_MainMenu_C_0:WidgetTree.Continue".
  if (with_button) make(plain_button, u"Continue", make(widget, u"WidgetTree", menu));
  return menu;
}

// Adds up calls on all targets, so OnClicked from different buttons lands in one number. Use the
// overload with a target to tell them apart.
int FrontEndHost::count(const char16_t* function) const {
  return static_cast<int>(
      std::count_if(calls->begin(), calls->end(), [&](const Record& r) { return r.function == function; }));
}

int FrontEndHost::count(UObject* target, const char16_t* function) const {
  return static_cast<int>(std::count_if(calls->begin(), calls->end(),
                                        [&](const Record& r) { return r.target == target && r.function == function; }));
}

}  // namespace Brask::Testing
