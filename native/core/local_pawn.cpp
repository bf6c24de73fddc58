// Finding the pawn the local player controls, testing it before use and dropping it.
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_guard.h"
#include "native/engine/feature_log.h"
#include "native/engine/object_validity.h"
#include "native/engine/path_join.h"
#include "native/engine/property_access.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;

namespace {

// Resolved on first use and again whenever the cached class is gone.
UClass* engine_class(UClass*& cache, const char16_t* path) {
  if (cache == nullptr || !is_live_object(cache)) {
    cache = UObjectGlobals::FindObject<UClass>(nullptr, nullptr, path);
    if (!is_live_object(cache)) cache = nullptr;
  }
  return cache;
}
UClass* pawn_class() {
  static UClass* cache = nullptr;
  return engine_class(cache, u"/Script/Engine.Pawn");
}
UClass* player_controller_class() {
  static UClass* cache = nullptr;
  return engine_class(cache, u"/Script/Engine.PlayerController");
}
UClass* local_player_class() {
  static UClass* cache = nullptr;
  return engine_class(cache, u"/Script/Engine.LocalPlayer");
}

bool contains(const StringType& text, const char16_t* needle) { return text.find(needle) != StringType::npos; }

// The name checks' verdicts on an object's full name, kept by what that name
// is made of: the class's name and, up the outer chain, each object, its name
// and its class (which picks the separator). Equal parts make the same text,
// so a pawn checked several times a tick builds its full name only when one
// of them changes (a rename, a new outer, another object at the address).
struct NameVerdict {
  static constexpr std::size_t kDepth = 8;
  struct Level {
    const UObject* object = nullptr;
    FName name;
    const UClass* cls = nullptr;
    bool operator==(const Level&) const = default;
  };
  std::array<Level, kDepth> levels{};
  std::size_t depth = 0;
  FName class_name;
  bool in_play = false;  // no default, inside the transient package or the persistent level
  bool refused = false;  // a menu map's, a spectator or a remote proxy by name

  // False for a chain deeper than the key holds.
  bool read(const UObject* object) {
    depth = 0;
    for (const UObject* o = object; o != nullptr; o = o->GetOuter()) {
      if (depth == kDepth) return false;
      levels[depth++] = Level{o, o->GetFName(), o->GetClass()};
    }
    class_name = levels[0].cls != nullptr ? levels[0].cls->GetFName() : FName();
    return depth != 0;
  }
  bool same_key(const NameVerdict& o) const {
    if (depth != o.depth || class_name != o.class_name) return false;
    for (std::size_t i = 0; i < depth; ++i)
      if (!(levels[i] == o.levels[i])) return false;
    return true;
  }
  void judge(UObject* object) {
    const StringType name = object->GetFullName();
    in_play = !contains(name, u"Default__") && (contains(name, u"/Engine/Transient.") || contains(name, u"PersistentLevel."));
    refused = contains(name, u"MenuMap") || contains(name, u"SpectatorPawn") || contains(name, u"Brask_RemoteProxy");
  }
};

// A few objects are asked about (the pawn, its controller): a small table per thread.
NameVerdict name_verdict(UObject* object) {
  thread_local std::array<NameVerdict, 4> kept{};
  thread_local std::size_t next = 0;
  NameVerdict key;
  if (!key.read(object)) {
    key.judge(object);
    return key;
  }
  for (const NameVerdict& k : kept)
    if (k.same_key(key)) return k;
  key.judge(object);
  kept[next] = key;
  next = (next + 1) % kept.size();
  return key;
}

// Class defaults and archetypes are never the local anything; neither is an object
// outside the transient package and the persistent level.
bool is_instance_in_play(UObject* object) {
  if (object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) return false;
  return name_verdict(object).in_play;
}

StringType quoted(const StringType& text) { return u"\"" + text + u"\""; }

}  // namespace

bool KvoNativeMod::is_local_player_object(UObject* object) {
  try {
    if (!is_live_object(object)) return false;
    UClass* controller_class = player_controller_class();
    UClass* player_class = local_player_class();
    if (controller_class == nullptr || player_class == nullptr) return false;
    if (!object->IsA(controller_class) || !is_instance_in_play(object)) return false;
    UObject* player = read_object_property(object, u"Player");
    return is_live_object(player) && player->IsA(player_class);
  } catch (...) {
    return false;
  }
}

bool KvoNativeMod::is_gameplay_pawn_candidate(UObject* object) {
  try {
    if (!is_live_object(object)) return false;
    // The tick asks about its pawn several times; within one game-thread tick
    // the verdict on the same object (pointer and handle) stands.
    auto& memo = core.tick.pawn_verdict;
    // The thread first: the tick's flag and memo are the game thread's alone.
    const bool in_game_tick = on_recorded_game_thread() && core.tick.in_tick;
    const WeakObjectHandle handle = in_game_tick ? to_weak_object_handle(object) : 0;
    if (in_game_tick && memo.tick == core.tick.tick_count && memo.object == object && memo.handle == handle)
      return memo.verdict;
    const bool verdict = [&] {
      if (is_remote_proxy_actor(object)) return false;
      UClass* cls = pawn_class();
      if (cls == nullptr || !object->IsA(cls)) return false;
      if (object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject)) return false;
      const NameVerdict names = name_verdict(object);
      if (!names.in_play || names.refused) return false;
      UObject* controller = read_object_property(object, u"Controller");
      if (!is_local_player_object(controller)) return false;
      return read_object_property(controller, u"Pawn") == object ||
             read_object_property(controller, u"AcknowledgedPawn") == object;
    }();
    if (in_game_tick) memo = {object, handle, core.tick.tick_count, verdict};
    return verdict;
  } catch (...) {
    return false;
  }
}

void KvoNativeMod::forget_pawn_verdict() { core.tick.pawn_verdict = TickDriverState::PawnVerdict{}; }

// An actor's world does not change while it lives, and nothing collects inside
// a tick, so the same pawn's answer stands for the tick; its liveness is read
// on every ask. The next tick, another pawn, or a call outside a tick or off
// the game thread asks the engine.
// The engine's answer, out of line: the proxy updates and animation passes
// that ask every player a tick run only the memo's test.
[[gnu::noinline, gnu::cold]] void KvoNativeMod::read_local_pawn_world(const UObject* pawn) {
  auto& memo = core.tick.pawn_world;
  const bool in_game_tick = core.tick.in_tick && on_recorded_game_thread();
  RC::Unreal::UWorld* world = EngineGuard::catching<RC::Unreal::UWorld*>(nullptr, [&] { return pawn->GetWorld(); });
  memo = {pawn, world, is_live_object(world), in_game_tick ? core.tick.tick_count : ~std::uint64_t{0}};
}

RC::Unreal::UWorld* KvoNativeMod::local_pawn_world(const UObject* pawn, bool live_world) {
  if (!is_live_object(pawn)) return nullptr;
  const auto& memo = core.tick.pawn_world;
  // The memo's own fields first: the thread is asked only when they match.
  if (memo.tick != core.tick.tick_count || memo.pawn != pawn || !core.tick.in_tick || !on_recorded_game_thread())
      [[unlikely]]
    read_local_pawn_world(pawn);
  // Both callers of a pass ask in turn, one for a live world and one not: a
  // select, not a branch that each call would mispredict.
  const bool drop = live_world & !memo.world_live;
  return drop ? nullptr : memo.world;
}

AActor* KvoNativeMod::find_local_player_actor() {
  if (core.local_pawn != nullptr) {
    if (is_gameplay_pawn_candidate(core.local_pawn)) return core.local_pawn;
    invalidate_local_pawn(u"cached pawn is no longer locally possessed");
  }
  const StringType log = path_join(core.options.runtime_directory, u"local-player-binding.log");
  std::vector<UObject*> found;
  UObjectGlobals::FindAllOf(u"PlayerController", found);
  for (UObject* controller : found) {
    if (!is_local_player_object(controller)) continue;
    for (const char16_t* property : {u"Pawn", u"AcknowledgedPawn"}) {
      UObject* pawn = read_object_property(controller, property);
      if (pawn == nullptr || !is_gameplay_pawn_candidate(pawn)) continue;
      append_feature_log_line(log, u"stage=acquired source=player-controller actor=" + quoted(pawn->GetFullName()) +
                                       u" controller=" + quoted(controller->GetFullName()));
      return static_cast<AActor*>(pawn);
    }
  }
  for (const char16_t* class_name : {u"DravikPlayerCharacter", u"DravikCharacter", u"Character", u"Pawn"}) {
    found.clear();
    UObjectGlobals::FindAllOf(class_name, found);
    for (UObject* pawn : found) {
      if (pawn == nullptr || !is_gameplay_pawn_candidate(pawn)) continue;
      append_feature_log_line(log, u"stage=acquired source=possessed-pawn-fallback actor=" +
                                       quoted(pawn->GetFullName()));
      return static_cast<AActor*>(pawn);
    }
  }
  return nullptr;
}

void KvoNativeMod::invalidate_local_pawn(const RC::CharType* reason) {
  if (core.local_pawn == nullptr) return;
  // The pawn is dropped whatever a step throws; the first exception goes on to
  // the caller afterwards. A pawn kept after a failed step would fail the same
  // test, and the same step, on every later frame.
  std::exception_ptr failure;
  const auto step = [&failure](auto&& body) {
    try {
      body();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([this] {
    reset_local_armor_authority();
    log_armor_authority(u"pawn-invalidated-barrier");
  });
  step([this] { retire_all_customization_owners(0); });
  step([this] {
    if (bridge.camera_rig) {
      bridge.camera_rig->cancel_all(sample_camera_context(), "camera-pawn-replaced", Platform::tick_count_ms());
    }
  });
  step([&] {
    StringType name = u"<unreadable>";
    if (is_live_object(core.local_pawn)) {
      try {
        name = core.local_pawn->GetFullName();
      } catch (...) {
      }
    }
    append_feature_log_line(path_join(core.options.runtime_directory, u"local-player-binding.log"),
                            u"stage=rejected actor=" + quoted(name) + u" reason=" +
                                quoted(reason != nullptr ? StringType(reason) : StringType(u"unspecified")));
  });
  core.local_pawn = nullptr;
  core.local_pawn_state = LocalPawnState{};
  forget_pawn_verdict();
  step([this] { send_audio_listener_reset(true); });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace Brask
