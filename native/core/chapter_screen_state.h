// State of the chapter screen and the chapter notification guard, one field
// group of CoreState. The request queue is the one part other code touches
// off the update: the server command handler appends under its mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

// One request of the server ("chapter_show" or "chapter_hide").
struct ChapterScreenRequest {
  std::string owner_id;        // the server resource that sent it; 1..96 bytes for a show
  std::string chapter_number;  // UTF-8
  std::string chapter_name;    // UTF-8, may be empty
  std::uint32_t duration_ms = 0;
  bool show = false;
};

// A story object whose notification widget class was emptied, with its old
// value kept as values (the weak pointer and a copy of the soft path).
struct SuppressedChapterNotification {
  ObjectIdentity story;
  RC::Unreal::FWeakObjectPtr weak;
  RC::Unreal::FSoftObjectPath path;
};

struct ChapterScreenState {
  std::atomic<std::uint32_t> game_thread_id{0};
  RC::StringType runtime_directory;

  std::mutex queue_mutex;
  std::vector<ChapterScreenRequest> queue;  // at most kChapterScreenQueueLimit pending

  ObjectIdentity world_identity;  // the local pawn the guard is bound to
  bool world_identity_established = false;
  bool guard_active = false;  // connected to the game server with a live local pawn
  std::vector<SuppressedChapterNotification> suppressed_notifications;
  RC::Unreal::UFunction* story_hook_function = nullptr;
  RC::Unreal::CallbackId story_hook_id = 0;
  std::uint64_t next_guard_update_ms = 0;
  std::uint64_t next_story_guard_ms = 0;

  std::string active_owner_id;
  std::string active_chapter_number;
  std::string active_chapter_name;
  std::uint64_t screen_revision = 0;
  std::uint64_t show_start_ms = 0;
  std::uint64_t show_end_ms = 0;
  bool screen_showing = false;
  ObjectIdentity widget_identity;
  bool widget_pinned_here = false;
  std::uint64_t shown_revision = 0;
  float last_opacity = -1.0f;
  std::uint32_t create_attempts = 0;
  std::uint64_t next_create_ms = 0;
};

}  // namespace Brask
