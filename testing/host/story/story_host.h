// The game's story content on the in-process engine: region volumes with story
// traits, the game story and its chapter notification, and the notification
// widget the chapter screen builds. Built on a CannedGame (its UserWidget).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct StoryHost {
  // Exact names of the three guarded rows.
  static constexpr std::array<const char16_t*, 3> kTraitNames = {
      u"RegionTrait_Story_ChangeToChapter1", u"RegionTrait_Story_Cinematic_FireMages",
      u"RegionTrait_Story_Quest_OrcEnclaveFight"};
  static constexpr std::array<const char16_t*, 3> kVolumeNames = {
      u"RegionVolume_UAID_2CF05D7A93555BBE02_1143888156", u"RegionVolume_UAID_047C16E8ECBE0A4A02_1342067407",
      u"RegionVolume_UAID_2CF05D7A93559C0402_1522977185"};
  static constexpr const char16_t* kWidgetClassPath =
      u"/Game/UI/Notifications/HighNotifications/W_Notification_NewChapter_2.W_Notification_NewChapter_2_C";

  // Call after StandIn::Reset() and the CannedGame's construction.
  explicit StoryHost(CannedGame& game);

  CannedGame& game;
  UClass* region_volume;       // /Script/Kvo.RegionVolume (Actor)
  UClass* foreign_volume;      // /Script/KvoTools.RegionVolume: same short name, other module
  std::array<UClass*, 3> traits;  // /Script/Angelscript.<row trait>
  UClass* foreign_trait;       // /Script/KvoTools.RegionTrait_Story_ChangeToChapter1
  UClass* ambient_trait;       // /Script/Angelscript.RegionTrait_Ambient_Birds, not guarded
  UClass* returning_trait;     // /Script/Angelscript.RegionTrait_Story_ChangeToChapter1_R: a ReturnValue too

  // Every run of a trait's "BP_HandleCharacterEnteringRegion": the trait.
  std::shared_ptr<std::vector<UObject*>> entered = std::make_shared<std::vector<UObject*>>();

  AActor* spawn_volume(UWorld* world, const char16_t* name, UClass* cls = nullptr);
  // A trait object inside the volume (its outer); flags e.g. RF_ArchetypeObject.
  UObject* add_trait(AActor* volume, UClass* trait, uint32 flags = 0);
  // Calls the trait's handler through ProcessEvent; true when its body ran.
  bool enter(UObject* trait, AActor* character);

  // The game story.
  UClass* game_story;  // /Script/Kvo.GameStory
  UObject* main_story = nullptr;  // what GetMainStory returns; null until made
  UObject* make_story(UWorld* world, const char16_t* name, const char16_t* notification_class = kWidgetClassPath);
  // The story's notification class path; empty when null.
  std::u16string notification_class_of(UObject* story) const;
  // Calls RequestChapterHUDNotification on the story as the game's script does.
  void request_chapter_notification(UObject* story);
  int requested_notifications = 0;

  // The notification widget and what the chapter screen calls on it.
  UClass* notification_widget;  // the 98-character class
  UClass* text_block;           // SetText(InText)
  UClass* image;                // GetDynamicMaterial
  UClass* material;             // SetTextureParameterValue(ParameterName, Value)
  UClass* widget_library;       // /Script/UMG.WidgetBlueprintLibrary: Create
  UObject* cover_texture;
  struct WidgetCall {
    UObject* widget;
    std::u16string function;
    std::u16string text;  // SetText's text
    float value = 0;      // opacity, playback speed
    int32 number = 0;     // visibility, z-order
  };
  std::shared_ptr<std::vector<WidgetCall>> widget_calls = std::make_shared<std::vector<WidgetCall>>();
  std::vector<UObject*> created_widgets() const;
  int count(const char16_t* function) const;
  // Lets "Create" fail (return null) while set.
  std::shared_ptr<bool> create_fails = std::make_shared<bool>(false);
};

}  // namespace Brask::Testing
