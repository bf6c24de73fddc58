// The chapter screen: the server's chapter announcements shown in the game's
// own chapter notification widget, and the guard that keeps the game's
// automatic chapter notification from showing while a multiplayer world is
// active (the story object's notification class emptied, restored after).
// Everything but the queue runs on the game thread, from one update per tick.
#pragma once

#include <optional>

#include "native/core/chapter_screen_state.h"

namespace Brask {

inline constexpr std::size_t kChapterScreenQueueLimit = 32;
inline constexpr RC::StringViewType kChapterScreenLogName = u"chapter-screen.log";
inline constexpr const char16_t* kChapterNotificationWidgetClass =
    u"/Game/UI/Notifications/HighNotifications/W_Notification_NewChapter_2.W_Notification_NewChapter_2_C";
inline constexpr const char16_t* kChapterCoverTexture =
    u"/Game/UI/Textures/Notifications/T_ChapterImage_Ch1.T_ChapterImage_Ch1";
inline constexpr const char16_t* kChapterNotificationRequestFunction =
    u"/Script/Kvo.GameStory:RequestChapterHUDNotification";
inline constexpr const char16_t* kGameStoryDefaultObject = u"/Script/Kvo.Default__GameStory";
inline constexpr const char16_t* kWidgetBlueprintLibrary = u"/Script/UMG.Default__WidgetBlueprintLibrary";

// The two texts as the widget shows them.
struct ChapterScreenTexts {
  RC::StringType number;
  RC::StringType name;
};

// Only what can be shown: the number decodes as display text, the name is
// empty or decodes; nothing otherwise.
std::optional<ChapterScreenTexts> chapter_texts_for_display(std::string_view number, std::string_view name);
// A show request the screen accepts: owner 1..96 bytes, both texts showable,
// 1000..30000 ms.
bool chapter_show_request_acceptable(const ChapterScreenRequest& request);

// Appends the request unless 32 are pending (then it is dropped). Any thread.
void queue_chapter_screen_request(ChapterScreenState& state, ChapterScreenRequest request);

namespace ChapterScreenVisual {

void update(ChapterScreenState& state, RC::Unreal::AActor* pawn, bool connected, RC::StringViewType directory);
void update_story_guard(ChapterScreenState& state, RC::Unreal::AActor* pawn, std::uint64_t now);
void suppress_chapter_notification(ChapterScreenState& state, RC::Unreal::UObject* story);
bool create_chapter_widget(ChapterScreenState& state, RC::Unreal::AActor* pawn);
void remove_chapter_widget(ChapterScreenState& state);
bool set_chapter_cover_image(RC::Unreal::UObject* widget);
// The soft class value (weak pointer then soft path) of the story object's
// "ChapterNotificationWidgetClass"; null for class default objects and for
// any other layout.
RC::Unreal::FSoftObjectPtr* find_chapter_notification_widget_class(RC::Unreal::UObject* object);
[[gnu::cold]] void log_chapter_screen(const ChapterScreenState& state, RC::StringViewType text);

}  // namespace ChapterScreenVisual

// The identity of a live object whose slot is first given a serial number, so
// its handle always carries one; empty otherwise.
ObjectIdentity make_stable_object_identity(RC::Unreal::UObject* object);

}  // namespace Brask
