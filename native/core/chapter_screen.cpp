// The chapter screen's update, widget and notification guard.
#include "native/core/chapter_screen.h"

#include <algorithm>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/lookups.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/engine/standard_call.h"
#include "platform/win32/clock.h"
#include "platform/win32/process.h"

namespace Brask {

using RC::Unreal::AActor;
using RC::Unreal::FSoftObjectPtr;
using RC::Unreal::UClass;
using RC::Unreal::UObjectGlobals;

namespace {

// The owner and duration limits are enforced in chapter_show_request_acceptable, the two text
// limits in chapter_texts_for_display. The text limits count UTF-8 bytes, not characters.
constexpr std::size_t kOwnerIdMaxBytes = 96;
constexpr std::size_t kChapterNumberMaxBytes = 256;
constexpr std::size_t kChapterNameMaxBytes = 512;
constexpr std::uint32_t kShortestScreenMs = 1000;
constexpr std::uint32_t kLongestScreenMs = 30000;
// Attempts to build one screen's widget, and their spacing.
constexpr std::uint32_t kCreateAttempts = 3;
constexpr std::uint64_t kCreateRetryMs = 500;
constexpr std::uint64_t kGuardPassMs = 50;
constexpr std::uint64_t kStoryCheckMs = 1000;
// Story objects whose notification class is held emptied at once.
constexpr std::size_t kSuppressedStoriesLimit = 8;
constexpr std::size_t kCallBlockBound = 128;
// The two fades take 800 ms together, so even the shortest accepted screen of 1000 ms stays at
// full opacity for 200 ms between them.
constexpr float kFadeInMs = 300.0f;
constexpr float kFadeOutMs = 500.0f;

// std::to_string yields only ASCII digits and a possible sign, so copying char by char into the
// wider string type keeps the value intact.
RC::StringType decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return RC::StringType(digits.begin(), digits.end());
}

// The identity's handle carries a serial, resolves, and still names the same object.
UObject* resolve_identity(const ObjectIdentity& identity) {
  // An empty identity has serial 0 and ends here as null, so callers may pass one without testing
  // it first.
  if (weak_handle_serial(identity.handle) == 0) return nullptr;
  UObject* object = resolve_weak_object_handle(identity.handle);
  if (object == nullptr || !matches_object_identity(object, identity.handle, identity.full_name)) return nullptr;
  return object;
}

// Ends the screen in the state only; the widget stays up until update sees screen_showing false
// and removes it. The revision is raised so that a widget built for the old texts no longer
// matches.
void clear_active_screen(ChapterScreenState& state) {
  state.screen_showing = false;
  state.active_owner_id.clear();
  state.active_chapter_number.clear();
  state.active_chapter_name.clear();
  ++state.screen_revision;
}

// A function of the object that takes no parameters, called guarded.
bool call_without_parameters(UObject* object, const char16_t* name) {
  // The function is called with a null parameter block, so one that declares any parameters is
  // refused; it would read its arguments from that null block.
  return EngineGuard::catching(false, [&] {
    UFunction* f = object->GetFunctionByNameInChain(name);
    if (f == nullptr || !is_live_object(f) || f->GetParmsSize() != 0) return false;
    return process_event_guarded(object, f, nullptr);
  });
}

// Puts the saved class back into each story that still resolves, then forgets all records. A story
// that is gone is skipped, since its record holds nothing worth writing elsewhere.
void restore_notifications(ChapterScreenState& state) {
  for (SuppressedChapterNotification& record : state.suppressed_notifications) {
    UObject* story = resolve_identity(record.story);
    if (story == nullptr) continue;
    FSoftObjectPtr* value = ChapterScreenVisual::find_chapter_notification_widget_class(story);
    // A class set anew meanwhile is the game's and stays.
    if (value == nullptr || !value->ObjectID.IsNull()) continue;
    value->WeakPtr = record.weak;
    value->ObjectID = record.path;
  }
  state.suppressed_notifications.clear();
}

// The lowest of the fade-in ramp, the fade-out ramp and 1. For a 2000 ms screen: 150 ms in gives
// 150/300 = 0.5, from 300 ms it is 1, and at 1750 ms the remaining 250/500 gives 0.5 again. The
// end time itself already counts as over, which matches the expiry test in update, and the early
// return keeps the unsigned subtractions from wrapping.
float screen_opacity(const ChapterScreenState& state, std::uint64_t now) {
  if (now < state.show_start_ms || now >= state.show_end_ms) return 0.0f;
  const float elapsed = static_cast<float>(now - state.show_start_ms);
  const float remaining = static_cast<float>(state.show_end_ms - now);
  return std::min({1.0f, elapsed / kFadeInMs, remaining / kFadeOutMs});
}

bool set_text_block(UObject* widget, const char16_t* block_name, RC::StringViewType text) {
  UObject* block = read_object_property(widget, block_name);
  return block != nullptr && invoke_with_text_arg(block, u"SetText", u"InText", text);
}

// The number is written first, and a failure there skips the name. A false result can therefore
// leave the widget half filled, which is why create_chapter_widget takes it down.
bool set_both_texts(UObject* widget, const ChapterScreenTexts& texts) {
  return set_text_block(widget, u"TextBlock_ChapterNumber", texts.number) &&
         set_text_block(widget, u"TextBlock_ChapterName", texts.name);
}

// Runs on the game thread for each drained request. A hide counts only for the owner whose screen
// is active, so one owner can't end another's screen. An acceptable show replaces whatever is
// active, whoever owns it, while a refused one leaves the current screen untouched.
void apply_request(ChapterScreenState& state, const ChapterScreenRequest& request, std::uint64_t now) {
  if (!request.show) {
    if (request.owner_id == state.active_owner_id) clear_active_screen(state);
    return;
  }
  if (!chapter_show_request_acceptable(request)) return;
  state.active_owner_id = request.owner_id;
  state.active_chapter_number = request.chapter_number;
  state.active_chapter_name = request.chapter_name;
  // The new revision is what makes update drop a widget that still shows the previous texts.
  ++state.screen_revision;
  state.show_start_ms = now;
  state.show_end_ms = now + request.duration_ms;
  state.screen_showing = true;
  // Each accepted show gets a full set of attempts, the first of them in the same update, even if
  // the screen before it used all of its own.
  state.create_attempts = 0;
  state.next_create_ms = 0;
}

}  // namespace

// Both the intake check and the widget build go through this function, so a request that was
// accepted yields the same texts again when its widget is made. The last argument of the two
// checks differs because an empty number is refused while an empty name is allowed.
std::optional<ChapterScreenTexts> chapter_texts_for_display(std::string_view number, std::string_view name) {
  if (!is_valid_utf8_text(number, kChapterNumberMaxBytes, false)) return std::nullopt;
  if (!is_valid_utf8_text(name, kChapterNameMaxBytes, true)) return std::nullopt;
  std::optional<RC::StringType> shown_number = decode_utf8_display_text(number);
  if (!shown_number) return std::nullopt;
  ChapterScreenTexts texts{std::move(*shown_number), {}};
  // An empty name skips the decoder and leaves texts.name empty, which counts as success and not
  // as a missing text.
  if (!name.empty()) {
    std::optional<RC::StringType> shown_name = decode_utf8_display_text(name);
    if (!shown_name) return std::nullopt;
    texts.name = std::move(*shown_name);
  }
  return texts;
}

bool chapter_show_request_acceptable(const ChapterScreenRequest& request) {
  if (request.owner_id.empty() || request.owner_id.size() > kOwnerIdMaxBytes) return false;
  if (request.duration_ms < kShortestScreenMs || request.duration_ms > kLongestScreenMs) return false;
  return chapter_texts_for_display(request.chapter_number, request.chapter_name).has_value();
}

// The request is stored unchecked; apply_request judges it later on the game thread. The lock
// covers both the size test and the append, so two writers can't both take the last free place.
void queue_chapter_screen_request(ChapterScreenState& state, ChapterScreenRequest request) {
  std::lock_guard<std::mutex> lock(state.queue_mutex);
  if (state.queue.size() < kChapterScreenQueueLimit) state.queue.push_back(std::move(request));
}

ObjectIdentity make_stable_object_identity(UObject* object) {
  if (!is_live_object(object)) return {};
  // The serial has to exist before the handle is built, because a handle with serial 0 is turned
  // into an empty identity just below and resolve_identity would refuse it.
  RC::Unreal::FUObjectArray::AllocateSerialNumber(object->GetInternalIndex());
  const WeakObjectHandle handle = to_weak_object_handle(object);
  if (weak_handle_serial(handle) == 0) return {};
  return ObjectIdentity{handle, object->GetFullName()};
}

namespace ChapterScreenVisual {

void log_chapter_screen(const ChapterScreenState& state, RC::StringViewType text) {
  append_feature_log_line(path_join(state.runtime_directory, kChapterScreenLogName), text);
}

// Returns a pointer into the object's own memory, so callers use it at once and keep copies of the
// values instead of the pointer.
FSoftObjectPtr* find_chapter_notification_widget_class(UObject* object) {
  if (!is_live_object(object)) return nullptr;
  return EngineGuard::catching<FSoftObjectPtr*>(nullptr, [&]() -> FSoftObjectPtr* {
    // Matching the full name also excludes objects nested inside a class default object, because
    // the name contains the path of their outers.
    if (object->GetFullName().find(u"Default__") != RC::StringType::npos) return nullptr;
    RC::Unreal::FProperty* property = object->GetPropertyByNameInChain(u"ChapterNotificationWidgetClass");
    if (property == nullptr || !property->IsA<RC::Unreal::FSoftClassProperty>()) return nullptr;
    const std::int64_t size = soft_object_pointer_size();
    // The value is read as the engine's own soft pointer, so its size must be ours too.
    if (property_bytes(property) != size || size != static_cast<std::int64_t>(sizeof(FSoftObjectPtr))) return nullptr;
    return property->ContainerPtrToValuePtr<FSoftObjectPtr>(object);
  });
}

// Reached from the story check and from the pre-hook, so it makes every test itself: guard active,
// current thread equal to the one update recorded, and story in the same world as the bound pawn.
// Only a story whose class is exactly the chapter notification is emptied; one that is already
// empty or uses another class is left as it is.
void suppress_chapter_notification(ChapterScreenState& state, UObject* story) {
  if (!state.guard_active || Platform::current_thread_id() != state.game_thread_id.load()) return;
  UObject* pawn = resolve_identity(state.world_identity);
  if (pawn == nullptr || !is_object_in_world(story, pawn->GetWorld())) return;
  FSoftObjectPtr* value = find_chapter_notification_widget_class(story);
  if (value == nullptr || value->ObjectID.IsNull()) return;
  if (value->ObjectID.ToString() != kChapterNotificationWidgetClass) return;
  const ObjectIdentity identity = make_stable_object_identity(story);
  if (identity.handle == 0) return;
  // A story already on record may have been given the class again. It is then emptied once more
  // without a second record, so the values saved first stay the ones to restore.
  const bool known = std::any_of(state.suppressed_notifications.begin(), state.suppressed_notifications.end(),
                                 [&](const SuppressedChapterNotification& r) { return r.story.handle == identity.handle && r.story.full_name == identity.full_name; });
  if (!known) {
    // With eight records held, the story is left alone instead of being emptied, since there would
    // be no saved value to restore it from.
    if (state.suppressed_notifications.size() >= kSuppressedStoriesLimit) return;
    state.suppressed_notifications.push_back({identity, value->WeakPtr, value->ObjectID});
  }
  // The reset must follow the push above, which copies both parts; the other way round the record
  // would hold empty values.
  value->WeakPtr.Reset();
  value->ObjectID.Reset();
  log_chapter_screen(state, u"stage=automatic-chapter-notification-suppressed");
}

// Does its work at most once per second: it frees records of stories that are gone, registers the
// pre-hook if the function can be found by now, and empties the main story. The hook catches
// stories at the moment they ask to notify, while this check reaches the main story before any
// request.
void update_story_guard(ChapterScreenState& state, AActor* pawn, std::uint64_t now) {
  if (now < state.next_story_guard_ms) return;
  state.next_story_guard_ms = now + kStoryCheckMs;
  std::erase_if(state.suppressed_notifications,
                [](const SuppressedChapterNotification& r) { return resolve_identity(r.story) == nullptr; });

  // A function that isn't loaded yet leaves the pointer null, so the lookup is repeated at the
  // next check. Once set it prevents a second registration, also across world changes, because the
  // world reset in update does not clear it.
  if (state.story_hook_function == nullptr) {
    UFunction* function =
        UObjectGlobals::FindObject<UFunction>(nullptr, nullptr, kChapterNotificationRequestFunction);
    if (is_live_object(function)) {
      // The hook outlives any one mod object, so it reaches the state through the mod pointer.
      state.story_hook_id = function->RegisterPreHook([](RC::Unreal::UnrealScriptFunctionCallableContext& context, void*) {
        KvoNativeMod* mod = g_mod.load();
        if (mod == nullptr) return;
        try {
          suppress_chapter_notification(mod->core.chapter_screen, context.Context);
        } catch (...) {
          // A hook never lets an exception into the engine.
        }
      });
      state.story_hook_function = function;
      log_chapter_screen(state, u"stage=automatic-chapter-guard-installed");
    }
  }

  UObject* story_class_default = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, kGameStoryDefaultObject);
  if (!is_live_object(story_class_default)) return;
  UObject* main_story = Detail::standard_call<UObject*>(
      nullptr, story_class_default, u"GetMainStory", kCallBlockBound,
      [&](const UFunction* f, ParamBlock& block) {
        // The context is written only if the function declares that parameter; without it the call
        // goes ahead with no arguments filled in.
        if (f->GetPropertyByNameInChain(u"WorldContextObject") != nullptr) {
          UObject* context = pawn;
          (void)write_parameter(f, block, u"WorldContextObject", &context, sizeof context);
        }
        return true;
      },
      [](const UFunction* f, const ParamBlock& block) { return read_return_value_object(f, block); });
  if (main_story != nullptr) suppress_chapter_notification(state, main_story);
}

// Puts the cover texture into the image's dynamic material. A false result at any step makes
// create_chapter_widget give up the whole widget, so a screen never shows without its cover.
bool set_chapter_cover_image(UObject* widget) {
  UObject* image = read_object_property(widget, u"Image_Cover");
  if (!is_live_object(image)) return false;
  UObject* material = Detail::standard_call<UObject*>(
      nullptr, image, u"GetDynamicMaterial", kCallBlockBound, [](const UFunction*, ParamBlock&) { return true; },
      [](const UFunction* f, const ParamBlock& block) { return read_return_value_object(f, block); });
  UObject* texture = try_load_soft_object(kChapterCoverTexture);
  // The material is tested after the texture load, so the test also covers whatever happened to it
  // while loading.
  if (!is_live_object(material) || !is_live_object(texture)) return false;
  return Detail::standard_call(
      false, material, u"SetTextureParameterValue", kCallBlockBound,
      [&](const UFunction* f, ParamBlock& block) {
        const RC::Unreal::FName parameter(u"Image");
        return Detail::put(f, block, u"ParameterName", parameter) && Detail::put(f, block, u"Value", texture);
      },
      Detail::ran);
}

// Expects an active screen in the state: its texts, start and end times are read here. The widget
// is built in full at opacity 0, and update then raises the opacity from tick to tick.
bool create_chapter_widget(ChapterScreenState& state, AActor* pawn) {
  UObject* controller = read_object_property(pawn, u"Controller");
  UObject* widget_class = try_load_soft_object(kChapterNotificationWidgetClass);
  UObject* library = UObjectGlobals::FindObject<UObject>(nullptr, nullptr, kWidgetBlueprintLibrary);
  if (!is_live_object(controller) || !is_live_object(widget_class) || !is_live_object(library)) return false;
  // The load returns a plain object, and Create needs a class for WidgetType, so anything that
  // isn't one stops here.
  if (!widget_class->IsA(UClass::StaticClass())) return false;

  UObject* widget = Detail::standard_call<UObject*>(
      nullptr, library, u"Create", kCallBlockBound,
      [&](const UFunction* f, ParamBlock& block) {
        UObject* context = pawn;
        return Detail::put(f, block, u"WorldContextObject", context) &&
               Detail::put(f, block, u"WidgetType", widget_class) && Detail::put(f, block, u"OwningPlayer", controller);
      },
      [](const UFunction* f, const ParamBlock& block) { return read_return_value_object(f, block); });
  if (!is_live_object(widget)) return false;

  // The identity is stored before the steps that can fail, because remove_chapter_widget finds the
  // widget only through it.
  state.widget_identity = make_stable_object_identity(widget);
  if (state.widget_identity.handle == 0) return false;
  RC::Unreal::FUObjectItem* item = widget->GetObjectItem();
  // The state holds just a weak handle, so the root flag is what keeps the garbage collector away
  // from the widget. The flag is noted as ours only if it was not set before, and only then does
  // removal clear it.
  state.widget_pinned_here = item != nullptr && !item->IsRootSet();
  if (state.widget_pinned_here) item->SetRootSet();
  (void)write_bool_property(widget, u"bIsFocusable", false);

  // From here on every failure takes the widget down again, so none stays rooted.
  const std::optional<ChapterScreenTexts> texts =
      chapter_texts_for_display(state.active_chapter_number, state.active_chapter_name);
  const auto fail = [&] {
    remove_chapter_widget(state);
    return false;
  };
  if (!texts || !set_both_texts(widget, *texts) || !set_chapter_cover_image(widget)) return fail();
  if (!Detail::standard_call(
          false, widget, u"SetVisibility", kCallBlockBound,
          [](const UFunction* f, ParamBlock& block) { return Detail::put(f, block, u"InVisibility", std::uint8_t{3}); },
          Detail::ran))
    return fail();
  // Opacity goes to 0 before the widget enters the viewport, so it can't flash at full strength
  // before the fade-in starts.
  if (!set_widget_render_opacity(widget, 0.0f)) return fail();
  if (!Detail::standard_call(
          false, widget, u"AddToViewport", kCallBlockBound,
          [](const UFunction* f, ParamBlock& block) { return Detail::put(f, block, u"ZOrder", std::int32_t{20}); },
          Detail::ran))
    return fail();
  // The texts are written a second time because entering the viewport is when UMG constructs the
  // widget, and its own Construct event can change the blocks.
  if (!set_both_texts(widget, *texts)) return fail();
  UObject* show_animation = read_object_property(widget, u"Anim_Show");
  // Shorter screens play the animation faster, longer ones at normal speed: 2000 ms gives
  // 6500/2000 = 3.25, while 10000 ms gives 0.65 and is raised to 1. The divisor can't be zero,
  // since accepted durations start at 1000 ms.
  const float speed = std::max(1.0f, 6500.0f / static_cast<float>(state.show_end_ms - state.show_start_ms));
  if (!Detail::standard_call(
          false, widget, u"PlayAnimation", kCallBlockBound,
          [&](const UFunction* f, ParamBlock& block) {
            return Detail::put(f, block, u"InAnimation", show_animation) &&
                   Detail::put(f, block, u"StartAtTime", 0.0f) && Detail::put(f, block, u"NumLoopsToPlay", std::int32_t{1}) &&
                   Detail::put(f, block, u"PlayMode", std::uint8_t{0}) && Detail::put(f, block, u"PlaybackSpeed", speed) &&
                   set_bool_parameter(f, block.data(), block.size(), u"bRestoreState", false);
          },
          Detail::ran))
    return fail();

  // Recorded only once every step has worked; update compares it with screen_revision to tell
  // whether the widget is out of date.
  state.shown_revision = state.screen_revision;
  log_chapter_screen(state, u"stage=custom-chapter-shown revision=" + decimal(state.screen_revision));
  return true;
}

// Also the cleanup for a half-built widget, so it assumes no particular step was reached. The
// state is reset even if the widget no longer resolves, which lets a later build start from a
// clean slate.
void remove_chapter_widget(ChapterScreenState& state) {
  if (UObject* widget = resolve_identity(state.widget_identity)) {
    bool removed = false;
    if (is_live_object(widget)) (void)call_without_parameters(widget, u"StopAllAnimations");
    (void)set_widget_render_opacity(widget, 0.0f);
    // The opacity is already 0 at this point, so a widget that can't be detached at least stays
    // invisible.
    if (is_live_object(widget)) removed = call_without_parameters(widget, u"RemoveFromParent");
    if (!removed) log_chapter_screen(state, u"stage=custom-chapter-remove-failed");
    RC::Unreal::FUObjectItem* item = widget->GetObjectItem();
    // Unrooting comes last, after the engine calls on the widget, so it remains protected from
    // collection until they are done.
    if (state.widget_pinned_here && item != nullptr && item->IsRootSet()) item->ClearRootSet();
  }
  state.widget_identity = {};
  state.widget_pinned_here = false;
  state.shown_revision = 0;
  // A value outside 0 to 1 never equals a computed opacity, so the next widget gets its first
  // opacity call for certain.
  state.last_opacity = -1.0f;
}

// One tick in a fixed order: drain the queue, bind or leave the world, run the notification guard,
// apply the requests, expire the screen, then build, replace or fade the widget. The thread id is
// stored first because suppress_chapter_notification compares against it.
void update(ChapterScreenState& state, AActor* pawn, bool connected, RC::StringViewType directory) {
  state.game_thread_id.exchange(Platform::current_thread_id());
  if (state.runtime_directory != directory) state.runtime_directory = RC::StringType(directory);
  const std::uint64_t now = Platform::tick_count_ms();

  std::vector<ChapterScreenRequest> requests;
  {
    // Swapping holds the mutex only briefly, so writers never wait for engine calls. It comes
    // before the world test, which is how requests that arrive without a world get discarded.
    std::lock_guard<std::mutex> lock(state.queue_mutex);
    requests.swap(state.queue);
  }

  const bool world_ok = connected && is_live_object(pawn);
  const bool bound_here = world_ok && state.world_identity.handle != 0 && resolve_identity(state.world_identity) == pawn;
  if (bound_here) {
    state.guard_active = true;
  } else {
    // A first binding has nothing to undo. Any other mismatch, such as a lost connection, a dead
    // pawn or a different pawn, takes down the screen and restores the stories before a new pawn
    // is bound.
    if (!(world_ok && state.world_identity.handle == 0)) {
      state.world_identity_established = false;
      state.screen_showing = false;
      state.active_owner_id.clear();
      state.active_chapter_number.clear();
      state.active_chapter_name.clear();
      ++state.screen_revision;
      remove_chapter_widget(state);
      restore_notifications(state);
      state.world_identity = {};
      state.create_attempts = 0;
      // Lets the story check run at the next guard pass in the new world instead of waiting out
      // the rest of its second.
      state.next_story_guard_ms = 0;
      if (!world_ok) {
        state.guard_active = false;
        return;  // requests that arrive while no world is active are dropped
      }
    }
    state.guard_active = true;
    // If no identity could be made the handle stays 0, and the next update tries again as for a
    // first binding.
    if (state.world_identity.handle == 0) state.world_identity = make_stable_object_identity(pawn);
    state.world_identity_established = state.world_identity.handle != 0;
  }

  if (now >= state.next_guard_update_ms) {
    state.next_guard_update_ms = now + kGuardPassMs;
    update_story_guard(state, pawn, now);
  }

  // Requests apply in arrival order with the same time, so the last one decides: a show followed
  // by its owner's hide in one drain never reaches the widget.
  for (const ChapterScreenRequest& request : requests) apply_request(state, request, now);

  if (state.screen_showing && now >= state.show_end_ms) clear_active_screen(state);
  if (!state.screen_showing) {
    if (state.widget_identity.handle != 0) remove_chapter_widget(state);
    return;
  }
  // A replaced screen loses its old widget here and can get its new one a few lines below, within
  // the same update.
  if (state.widget_identity.handle != 0 && state.shown_revision != state.screen_revision) remove_chapter_widget(state);

  UObject* widget = resolve_identity(state.widget_identity);
  // The attempt is counted before the build, so a failed one uses up its turn. With steady failure
  // the tries fall at 0, 500 and 1000 ms after the show, and then the screen runs out unseen.
  if (widget == nullptr && state.create_attempts < kCreateAttempts && now >= state.next_create_ms) {
    ++state.create_attempts;
    state.next_create_ms = now + kCreateRetryMs;
    if (!create_chapter_widget(state, pawn)) {
      log_chapter_screen(state, u"stage=custom-chapter-create-failed attempt=" + decimal(state.create_attempts));
    }
    widget = resolve_identity(state.widget_identity);
  }
  if (widget != nullptr) {
    const float opacity = screen_opacity(state, now);
    // The value is remembered only if the call succeeded, so a failed write is repeated at the
    // next tick, while an unchanged opacity costs no engine call.
    if (opacity != state.last_opacity && set_widget_render_opacity(widget, opacity)) state.last_opacity = opacity;
  }
}

}  // namespace ChapterScreenVisual

void KvoNativeMod::update_chapter_screen(AActor* local_pawn, bool connected) {
  ChapterScreenVisual::update(core.chapter_screen, local_pawn, connected, core.options.runtime_directory);
}

}  // namespace Brask
