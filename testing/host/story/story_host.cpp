/*
 * Builds the region, story and notification widget classes a chapter change touches, with
 * functions that mostly record their calls. Trait handlers append to one shared list and widget
 * functions to another; enter(), created_widgets() and count() read those lists to tell what ran.
 * The handlers that record into the lists hold shared pointers to them, while the two story
 * functions hold a pointer to this object, which must therefore stay at its address while they can
 * be called. Stories, volumes and traits are made afterwards from the classes the constructor sets
 * up.
 */
#include "testing/host/story/story_host.h"

#include <algorithm>
#include <cstring>

namespace Brask::Testing {

namespace {

// Keeps the object from garbage collection and passes it through, so it can wrap a creation
// expression.
UObject* root(UObject* o) {
  o->GetObjectItem()->SetRootSet();
  return o;
}

// Finds the text by its property offset and returns a pointer into the call's parameter block, not
// a copy. It is valid only during the call, and the name must be one of the function's parameters.
FText* text_param(Call& c, const char16_t* name) {
  FProperty* p = c.function()->GetPropertyByNameInChain(name);
  return reinterpret_cast<FText*>(c.params() + p->GetOffset_Internal());
}

}  // namespace

StoryHost::StoryHost(CannedGame& canned) : game(canned) {
  UClass* object = UObject::StaticClass();
  UClass* actor = engine_class(u"Actor");
  region_volume = ClassBuilder(u"/Script/Kvo", u"RegionVolume", actor);
  foreign_volume = ClassBuilder(u"/Script/KvoTools", u"RegionVolume", actor);

  auto records = entered;
  // The context is the trait the function runs on, so the list shows which trait ran as well as
  // how often. All the trait classes below share this handler.
  const auto handler = [records](Call& c) { records->push_back(c.context()); };
  for (std::size_t i = 0; i < traits.size(); ++i) {
    traits[i] = ClassBuilder(u"/Script/Angelscript", kTraitNames[i], object)
                    .function(u"BP_HandleCharacterEnteringRegion", FunctionSpec().object_param(u"Character", actor), handler);
  }
  // Same short name as the first guarded trait but in another package, so code that matches on the
  // short name alone would wrongly accept it.
  foreign_trait = ClassBuilder(u"/Script/KvoTools", kTraitNames[0], object)
                      .function(u"BP_HandleCharacterEnteringRegion", FunctionSpec().object_param(u"Character", actor), handler);
  ambient_trait = ClassBuilder(u"/Script/Angelscript", u"RegionTrait_Ambient_Birds", object)
                      .function(u"BP_HandleCharacterEnteringRegion", FunctionSpec().object_param(u"Character", actor), handler);
  // The extra return value makes this parameter block larger than the other traits'. The handler
  // never writes it, so it keeps what the caller put there.
  returning_trait = ClassBuilder(u"/Script/Angelscript", u"RegionTrait_Story_ChangeToChapter1_R", object)
                        .function(u"BP_HandleCharacterEnteringRegion",
                                  FunctionSpec().object_param(u"Character", actor).ret_bool(), handler);

  // The widget and what it holds.
  text_block = ClassBuilder(u"/Script/UMG", u"TextBlock", object);
  image = ClassBuilder(u"/Script/UMG", u"Image", object);
  material = ClassBuilder(u"/Script/Engine", u"MaterialInstanceDynamic", object);
  UClass* texture = ClassBuilder(u"/Script/Engine", u"Texture2D", object);
  cover_texture = root(StandIn::NewObject(texture, StandIn::GetPackage(u"/Game/UI/Textures/Notifications/T_ChapterImage_Ch1"),
                                          u"T_ChapterImage_Ch1", RF_Public));
  // One material serves every image. It is rooted because the lambda below holds just a raw
  // pointer, which garbage collection does not see.
  UObject* dynamic_material = root(StandIn::NewObject(material, StandIn::GetPackage(u"/Engine/Transient"), u"CoverMaterial"));

  auto calls = widget_calls;
  // Opens the existing class again to add a function. The text is recorded but not stored on the
  // block, so tests read it from the call list.
  ClassBuilder(text_block).function(u"SetText", FunctionSpec().param<FTextProperty>(u"InText"), [calls](Call& c) {
    calls->push_back({c.context(), u"SetText", text_param(c, u"InText")->ToString()});
  });
  ClassBuilder(image).function(u"GetDynamicMaterial", FunctionSpec().ret_object(material),
                               [dynamic_material](Call& c) { c.ret(dynamic_material); });
  ClassBuilder(material).function(
      u"SetTextureParameterValue", FunctionSpec().param<FNameProperty>(u"ParameterName").object_param(u"Value", object),
      [calls](Call& c) {
        // The entry's widget is the material here, and its text is the parameter name. The texture
        // passed as Value is not recorded.
        calls->push_back({c.context(), u"SetTextureParameterValue", c.get<FName>(u"ParameterName").ToString()});
      });

  // The named text blocks, image and animation are default subobjects, so each created widget has
  // them ready to be found by property name.
  notification_widget =
      ClassBuilder(u"/Game/UI/Notifications/HighNotifications/W_Notification_NewChapter_2", u"W_Notification_NewChapter_2_C",
                   game.widget_class)
          .prop<FFloatProperty>(u"RenderOpacity")
          .bool_bit(u"bIsFocusable", -1, 0x01)
          .default_subobject(u"TextBlock_ChapterNumber", text_block, u"TextBlock_ChapterNumber")
          .default_subobject(u"TextBlock_ChapterName", text_block, u"TextBlock_ChapterName")
          .default_subobject(u"Image_Cover", image, u"Image_Cover")
          .default_subobject(u"Anim_Show", object, u"Anim_Show")
          .function(u"SetRenderOpacity", FunctionSpec().param<FFloatProperty>(u"InOpacity"),
                    [calls](Call& c) {
                      *c.context()->GetValuePtrByPropertyNameInChain<float>(u"RenderOpacity") = c.get<float>(u"InOpacity");
                      // The opacity is both stored on the widget and recorded, so a test can check
                      // the current value as well as the sequence of changes.
                      calls->push_back({c.context(), u"SetRenderOpacity", {}, c.get<float>(u"InOpacity")});
                    })
          .function(u"SetVisibility", FunctionSpec().param<FByteProperty>(u"InVisibility"),
                    [calls](Call& c) {
                      // The empty text and the 0 fill the fields in between, so the visibility
                      // lands in number. AddToViewport places its z-order the same way.
                      calls->push_back({c.context(), u"SetVisibility", {}, 0, c.get<uint8>(u"InVisibility")});
                    })
          .function(u"AddToViewport", FunctionSpec().param<FIntProperty>(u"ZOrder"),
                    [calls](Call& c) { calls->push_back({c.context(), u"AddToViewport", {}, 0, c.get<int32>(u"ZOrder")}); })
          .function(u"PlayAnimation",
                    FunctionSpec()
                        .object_param(u"InAnimation", object)
                        .param<FFloatProperty>(u"StartAtTime")
                        .param<FIntProperty>(u"NumLoopsToPlay")
                        .param<FByteProperty>(u"PlayMode")
                        .param<FFloatProperty>(u"PlaybackSpeed")
                        .bool_param(u"bRestoreState")
                        .ret_object(object),
                    [calls](Call& c) {
                      // Keeps the speed in value and the loop count in number: speed 1.0 with one
                      // loop gives 1.0 and 1. The animation itself and the start time are not
                      // recorded.
                      calls->push_back({c.context(), u"PlayAnimation", {}, c.get<float>(u"PlaybackSpeed"),
                                        c.get<int32>(u"NumLoopsToPlay")});
                    })
          .function(u"StopAllAnimations", [calls](Call& c) { calls->push_back({c.context(), u"StopAllAnimations", {}}); })
          .function(u"RemoveFromParent", [calls](Call& c) { calls->push_back({c.context(), u"RemoveFromParent", {}}); });

  // The flag is shared, not copied by value, so a test can switch failure on and off after
  // construction.
  auto fails = create_fails;
  UClass* player_controller = game.player_controller_class;
  widget_library = ClassBuilder(u"/Script/UMG", u"WidgetBlueprintLibrary", object)
                       .function(u"Create",
                                 FunctionSpec()
                                     .object_param(u"WorldContextObject", object)
                                     .class_param(u"WidgetType", object)
                                     .object_param(u"OwningPlayer", player_controller)
                                     .ret_object(game.widget_class),
                                 [fails, calls](Call& c) {
                                   // Leaves before anything is made or recorded, so a failed
                                   // Create adds nothing to created_widgets() or to the count.
                                   if (*fails) return;
                                   auto* cls = c.get<UClass*>(u"WidgetType");
                                   UObject* w = StandIn::NewObject(cls, StandIn::GetPackage(u"/Engine/Transient"));
                                   // Records the new widget, unlike the other entries, which
                                   // record the object the function was called on; here that would
                                   // be the library.
                                   calls->push_back({w, u"Create", {}});
                                   c.ret(w);
                                 });
  // Library functions are static in the engine and are called on the class default object, so that
  // object must stay alive.
  root(widget_library->GetClassDefaultObject());

  // The game story: its notification class is a soft class reference.
  game_story = ClassBuilder(u"/Script/Kvo", u"GameStory", object);
  // Added before any story object is made, because make_story() looks the property up on the new
  // object and writes through it without a check.
  StandIn::AddProperty(game_story, StandIn::MakeObjectProperty(FSoftClassProperty::StaticClass(),
                                                               u"ChapterNotificationWidgetClass", game.widget_class));
  ClassBuilder(game_story)
      .function(u"RequestChapterHUDNotification", FunctionSpec().script(), [this](Call&) { ++requested_notifications; })
      .function(u"GetMainStory", FunctionSpec().object_param(u"WorldContextObject", object).ret_object(game_story),
                [this](Call& c) { c.ret(main_story); });
  // GetMainStory takes a world context and can be called on the default object, with no story at
  // hand. It reads main_story at call time, so a later assignment takes effect.
  root(game_story->GetClassDefaultObject());
}

AActor* StoryHost::spawn_volume(UWorld* world, const char16_t* name, UClass* cls) {
  FActorSpawnParameters params;
  // The name is set explicitly so that a volume can carry one of the exact names in kVolumeNames.
  // A null class means the ordinary region volume.
  params.Name = FName(name, FNAME_Add);
  return world->SpawnActor(cls != nullptr ? cls : region_volume, nullptr, nullptr, params);
}

UObject* StoryHost::add_trait(AActor* volume, UClass* trait, uint32 flags) {
  // The volume is the trait's outer, which is how code finds the region a trait belongs to. The
  // trait gets no chosen name.
  return StandIn::NewObject(trait, volume, {}, flags);
}

bool StoryHost::enter(UObject* trait, AActor* character) {
  UFunction* f = trait->GetFunctionByNameInChain(u"BP_HandleCharacterEnteringRegion");
  // Sized from the function and zeroed, so it also fits the trait with a return value, which then
  // starts as false.
  std::vector<uint8> block(f->GetParmsSize());
  // Copies the pointer itself to offset 0, which works because Character is the first parameter of
  // each handler.
  std::memcpy(block.data(), &character, sizeof character);
  const std::size_t before = entered->size();
  trait->ProcessEvent(f, block.data());
  // The handler adds one entry when it runs, so growth from 2 to 3 means it ran. If a hook stops
  // the call, the size stays the same and the result is false.
  return entered->size() > before;
}

// Does not set main_story; a test that wants GetMainStory to return this story assigns it.
UObject* StoryHost::make_story(UWorld* world, const char16_t* name, const char16_t* notification_class) {
  UObject* story = StandIn::NewObject(game_story, world, name);
  auto* value = story->GetValuePtrByPropertyNameInChain<FSoftObjectPtr>(u"ChapterNotificationWidgetClass");
  // Stores only the path and loads nothing. With a null argument the reference stays unset, and
  // notification_class_of() then returns an empty string.
  if (notification_class != nullptr) value->ObjectID.SetPath(notification_class);
  return story;
}

std::u16string StoryHost::notification_class_of(UObject* story) const {
  auto* value = story->GetValuePtrByPropertyNameInChain<FSoftObjectPtr>(u"ChapterNotificationWidgetClass");
  return value->ObjectID.IsNull() ? std::u16string() : value->ObjectID.ToString();
}

void StoryHost::request_chapter_notification(UObject* story) {
  UFunction* f = story->GetFunctionByNameInChain(u"RequestChapterHUDNotification");
  // Takes the script call path and not ProcessEvent, which enter() uses, so a hook on ProcessEvent
  // alone would not stand for this case. The function has no parameters, hence the null block.
  StandIn::CallFunctionFromScript(story, f, nullptr);
}

// Returns the widgets in the order they were made, oldest first.
std::vector<UObject*> StoryHost::created_widgets() const {
  std::vector<UObject*> out;
  for (const WidgetCall& call : *widget_calls) {
    if (call.function == u"Create") out.push_back(call.widget);
  }
  return out;
}

int StoryHost::count(const char16_t* function) const {
  // Counts over all objects together: SetText once on each of two text blocks gives 2. The name
  // must match exactly, and a function that was never called gives 0.
  return static_cast<int>(std::count_if(widget_calls->begin(), widget_calls->end(),
                                        [&](const WidgetCall& c) { return c.function == function; }));
}

}  // namespace Brask::Testing
