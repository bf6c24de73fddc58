// The server's time of day and weather carried out in the game, and the rain
// sound that follows the weather.
#include <cmath>
#include <cstring>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/engine_guard.h"
#include "native/engine/invoke_wrappers.h"
#include "native/engine/object_validity.h"
#include "native/engine/property_access.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/world/world_environment.h"
#include "platform/win32/clock.h"

namespace Brask {

using namespace RC::Unreal;  // NOLINT

namespace {

// Copies the bytes because packet fields sit at unaligned offsets such as 11 and 19, where reading
// through a cast pointer would be undefined. The caller keeps `at + sizeof(T)` within 37; the
// furthest read here is two bytes at 35, which ends exactly there.
template <typename T>
T get(const std::array<std::uint8_t, 37>& p, std::size_t at) {
  T v;
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}

// A parameter of exactly `width` bytes inside the block.
bool put_exact(const UFunction* f, ParamBlock& block, const char16_t* name, const void* value, std::size_t width) {
  FProperty* p = f->GetPropertyByNameInChain(name);
  // A parameter whose width differs from the caller's value is refused before anything is written,
  // so a 4-byte float can't land in half of an 8-byte double.
  if (p == nullptr || p->GetArrayDim() != 1 || static_cast<std::size_t>(p->GetElementSize()) != width) return false;
  return write_parameter(f, block, name, value, width);
}

// Calls a function whose block (of any size, none included) stays zeroed.
bool call_zeroed(UObject* object, const char16_t* name, std::size_t bound) {
  if (!is_live_object(object)) return false;
  UFunction* f = EngineGuard::catching<UFunction*>(nullptr, [&] { return object->GetFunctionByNameInChain(name); });
  if (f == nullptr || f->GetParmsSize() > bound) return false;
  ParamBlock block(f->GetParmsSize());
  // A function without parameters is called with null instead of a pointer into an empty block.
  return process_event_guarded(object, f, f->GetParmsSize() > 0 ? block.data() : nullptr);
}

// Turns a dead object, or one left from another world, into null, so callers need a single test.
// Liveness is checked first, before the object is asked about its world.
UObject* live_in(UObject* object, UObject* world) {
  return is_live_object(object) && is_object_in_world(object, world) ? object : nullptr;
}

}  // namespace

// Puts the packet's day, minute and fraction on one line of minutes, adds the time since the
// packet, then splits the sum again. Day 2, minute 61, 500 thousandths, 1000 ms per minute and
// 60000 ms elapsed give 2880 + 61 + 60.5 = 3001.5, which is day 2, 02:01:30.
WorldClockTarget world_clock_target(const std::array<std::uint8_t, 37>& packet, bool offset_known,
                                    std::int64_t offset_ms, std::uint64_t tick_ms) {
  const double server_time = static_cast<double>(get<std::uint64_t>(packet, 11));
  const double day = get<std::uint32_t>(packet, 19);
  const double minute = get<std::uint16_t>(packet, 23);
  const std::uint32_t per_minute = get<std::uint32_t>(packet, 25);
  const bool frozen = (packet[34] & 0x01) != 0;
  const double thousandths = get<std::uint16_t>(packet, 35);
  double elapsed = 0;
  // Tick minus offset is the server's time now, so subtracting the packet's server time gives the
  // packet's age. A negative age counts as zero, so the clock isn't set earlier than the packet
  // says. Without a known offset the age is zero too.
  if (offset_known)
    elapsed = std::max(0.0, (static_cast<double>(tick_ms) - static_cast<double>(offset_ms)) - server_time);
  double fraction = thousandths / 1000.0;
  if (!frozen && per_minute != 0) fraction += elapsed / per_minute;
  const double total = day * 1440.0 + minute + fraction;
  // Doubles all the way, so a far clock offset cannot overflow an integer.
  const double whole = total > 0 && std::isfinite(total) ? std::floor(total) : 0.0;
  WorldClockTarget t;
  // The limit is applied before the cast, since converting a double beyond the int32 range is
  // undefined. The minute of the day still comes from the unlimited value: day 2000000, minute 5
  // becomes day 1000000, 00:05.
  t.days = static_cast<std::int32_t>(std::min(std::floor(whole / 1440.0), 1000000.0));
  const double m = std::fmod(whole, 1440.0);
  t.minute_of_day = static_cast<std::int32_t>(m);
  t.hours = t.minute_of_day / 60;
  t.minutes = t.minute_of_day % 60;
  const double part = std::isfinite(total) && total > 0 ? total - std::floor(total) : 0.0;
  // The upper bound keeps the narrowing to float from rounding a value such as 59.999999 up to 60.
  t.seconds = static_cast<float>(std::clamp(part * 60.0, 0.0, 59.999));
  return t;
}

std::optional<std::uint8_t> call_weather_getter(UObject* object, const char16_t* function) {
  if (!is_live_object(object)) return std::nullopt;
  UFunction* f = find_sized_function(object, function, 64);
  if (f == nullptr) return std::nullopt;
  ParamBlock block(f->GetParmsSize());
  if (!process_event_guarded(object, f, block.data())) return std::nullopt;
  std::optional<std::uint8_t> v = read_return_value_bool(f, block);
  // Values from 5 up are dropped, which also keeps 255 free as the marker for an unknown reading
  // in `last_weather_read`.
  if (!v || *v >= 5) return std::nullopt;
  return v;
}

// Tries the cached pointer, the captured handle, the game state library and finally the getter on
// the class default object. An instance from any route must be live and in the context's world,
// and is kept in `cached` for the next call. Failures are reported through the status strings,
// prefixed with `label`, and a null result.
UObject* KvoNativeMod::resolve_world_subsystem(const WorldSubsystemContext& context, UObject*& cached,
                                               WeakObjectHandle captured, const char16_t* class_name,
                                               const char16_t* getter, const char16_t* label) {
  WorldEnvironmentState& env = world.world_environment;
  const RC::StringType l(label);
  if (live_in(cached, context.world) != nullptr) {
    env.resolution_detail = l + u":cached";
    return cached;
  }
  cached = nullptr;
  // The handle is weak, so the captured object may be gone by now or belong to an earlier world;
  // either case falls through to the lookups below.
  if (UObject* c = live_in(resolve_weak_object_handle(captured), context.world)) {
    cached = c;
    env.apply_status = l + u"-captured";
    env.resolution_detail = l + u":construct-capture";
    return c;
  }
  const RC::StringType class_path = RC::StringType(u"/Script/Kvo.") + class_name;
  UObject* cls = EngineGuard::catching<UObject*>(
      nullptr, [&] { return UObjectGlobals::StaticFindObject(nullptr, nullptr, class_path.c_str()); });
  // The class check is what permits the `static_cast<UClass*>` further down.
  if (!is_live_object(cls) || !cls->IsA(UClass::StaticClass())) {
    env.apply_status = l + u"-class-missing";
    env.resolution_detail = l + u":class-lookup-failed";
    return nullptr;
  }
  // Returns null on success and the name of the failed step otherwise. On success it has already
  // filled `cached`, which is why the caller returns that.
  auto game_state_route = [&]() -> const char16_t* {
    if (!is_live_object(context.game_state)) return u"game-state-missing";
    UObject* library = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
      UObject* d = UObjectGlobals::StaticFindObject(
          nullptr, nullptr, u"/Script/GameStateSubsystem.Default__GameStateSubsystemBlueprintLibrary");
      if (is_live_object(d)) return d;
      // If the default object isn't found by its path, it is fetched from the library class.
      UObject* c = UObjectGlobals::StaticFindObject(nullptr, nullptr,
                                                    u"/Script/GameStateSubsystem.GameStateSubsystemBlueprintLibrary");
      return is_live_object(c) && c->IsA(UClass::StaticClass()) ? static_cast<UClass*>(c)->GetClassDefaultObject()
                                                               : nullptr;
    });
    if (!is_live_object(library)) return u"library-default-missing";
    UFunction* f = EngineGuard::catching<UFunction*>(
        nullptr, [&] { return library->GetFunctionByNameInChain(u"GetGameStateSubsystemFromGameState"); });
    if (f == nullptr) return u"library-function-missing";
    if (f->GetParmsSize() < 1 || f->GetParmsSize() > 128) return u"library-parameters-invalid";
    ParamBlock block(f->GetParmsSize());
    UObject* gs = context.game_state;
    // Both parameters are object pointers, hence the width of 8; any other layout is rejected
    // before the call.
    if (!put_exact(f, block, u"GameState", &gs, 8) || !put_exact(f, block, u"Class", &cls, 8))
      return u"library-parameter-write-failed";
    if (!process_event_guarded(library, f, block.data())) return u"library-invoke-failed";
    UObject* result = live_in(read_return_value_object(f, block), context.world);
    if (result == nullptr) return u"library-instance-missing-or-wrong-world";
    cached = result;
    env.apply_status = l + u"-game-state-resolved";
    env.resolution_detail = l + u":game-state-library";
    return nullptr;
  };
  if (const char16_t* failure = game_state_route()) {
    // A failure here goes into the detail string alone, because the getter route may still
    // succeed. If it does, this text stays and tells why the library route was passed over.
    env.resolution_detail = l + u":" + failure;
  } else {
    return cached;
  }
  const RC::StringType default_path = RC::StringType(u"/Script/Kvo.Default__") + class_name;
  UObject* defaults = EngineGuard::catching<UObject*>(nullptr, [&]() -> UObject* {
    UObject* d = UObjectGlobals::StaticFindObject(nullptr, nullptr, default_path.c_str());
    return is_live_object(d) ? d : static_cast<UClass*>(cls)->GetClassDefaultObject();
  });
  if (!is_live_object(defaults)) {
    env.apply_status = l + u"-class-default-missing";
    return nullptr;
  }
  UFunction* f = EngineGuard::catching<UFunction*>(nullptr, [&] { return defaults->GetFunctionByNameInChain(getter); });
  if (f == nullptr || f->GetParmsSize() < 1 || f->GetParmsSize() > 128) {
    env.apply_status = l + (f == nullptr ? u"-getter-missing" : u"-getter-parameters-invalid");
    return nullptr;
  }
  ParamBlock block(f->GetParmsSize());
  // Tested apart from the write below, so that a missing parameter and one of the wrong size leave
  // different statuses.
  if (f->GetPropertyByNameInChain(u"WorldContextObject") == nullptr) {
    env.apply_status = l + u"-getter-parameters-invalid";
    return nullptr;
  }
  // The getter finds its world through the pawn, which `apply_world_time_and_weather` has found
  // live before it comes here.
  UObject* pawn = core.local_pawn;
  if (!put_exact(f, block, u"WorldContextObject", &pawn, 8)) {
    env.apply_status = l + u"-getter-context-write-failed";
    return nullptr;
  }
  if (!process_event_guarded(defaults, f, block.data())) {
    env.apply_status = l + u"-getter-invoke-failed";
    return nullptr;
  }
  UObject* result = live_in(read_return_value_object(f, block), context.world);
  if (result == nullptr) {
    env.apply_status = l + u"-instance-missing-or-wrong-world";
    return nullptr;
  }
  cached = result;
  return result;
}

// Sets the clock, reads it back, then handles speed, freeze state and weather, and prepares the
// acknowledgement. `pending` is cleared once the clock is confirmed and the weather read back
// matches; until then a later call repeats the work, at most every 500 ms.
void KvoNativeMod::apply_world_time_and_weather() {
  WorldEnvironmentState& env = world.world_environment;
  const double now = monotonic_now_ms();
  if (!env.received || !env.pending || !is_live_object(core.local_pawn) || now < env.next_apply_ms) return;
  // Set before any work, so an attempt that returns early also waits its 500 ms.
  env.next_apply_ms = now + 500;
  UObject* pawn_world = EngineGuard::catching<UObject*>(nullptr, [&] { return core.local_pawn->GetWorld(); });
  if (!is_live_object(pawn_world)) {
    env.apply_status = u"local-world-missing";
    return;
  }
  WorldSubsystemContext context{pawn_world, live_in(read_object_property(pawn_world, u"GameState"), pawn_world)};
  UObject* time = resolve_world_subsystem(context, env.time_subsystem, core.hooks.game_time_subsystem.load(),
                                          u"GameTimeSubsystem", u"GetGameTime", u"time");
  if (time == nullptr) return;
  UObject* weather = resolve_world_subsystem(context, env.weather_subsystem, core.hooks.weather_subsystem.load(),
                                             u"WeatherSubsystem", u"GetGameWeather", u"weather");
  if (weather == nullptr) return;

  // Computed anew on each attempt, so with a known offset a running clock's retry aims at the
  // current time, not at that of the first try.
  const WorldClockTarget target =
      world_clock_target(env.packet, env.clock_offset_known, env.clock_offset_ms, Platform::tick_count_ms());
  if (UFunction* set = find_sized_function(time, u"SetCurrentGameTime", 128)) {
    ParamBlock block(set->GetParmsSize());
    // The four writes must all succeed before the call, so the game doesn't receive a half-filled
    // time. If the call is skipped, the read-back below still decides whether the clock is right.
    if (put_exact(set, block, u"Days", &target.days, 4) && put_exact(set, block, u"Hours", &target.hours, 4) &&
        put_exact(set, block, u"Minutes", &target.minutes, 4) && put_exact(set, block, u"Seconds", &target.seconds, 4))
      process_event_guarded(time, set, block.data());
  }
  bool confirmed = false;
  if (UFunction* read = find_sized_function(time, u"GetCurrentClockTime", 128)) {
    ParamBlock block(read->GetParmsSize());
    if (process_event_guarded(time, read, block.data()))
      if (std::optional<std::array<std::uint8_t, 16>> v = read_return_value_16(read, block)) {
        std::int32_t hours, minutes;
        float seconds;
        std::memcpy(&hours, v->data() + 4, 4);
        std::memcpy(&minutes, v->data() + 8, 4);
        std::memcpy(&seconds, v->data() + 12, 4);
        // An implausible reading leaves `confirmed` false and the last good `clock_minutes_read`
        // untouched.
        if (hours >= 0 && hours < 24 && minutes >= 0 && minutes < 60 && std::isfinite(seconds)) {
          env.clock_minutes_read = hours * 60 + minutes;
          const int d = std::abs(env.clock_minutes_read - target.minute_of_day);
          // Measures the distance around the day, so midnight doesn't matter: 1439 read against a
          // target of 0 gives min(1439, 1) = 1 and passes, while 1438 gives 2 and fails.
          confirmed = std::min(d, 1440 - d) < 2;
        }
      }
  }
  const std::uint32_t per_minute = get<std::uint32_t>(env.packet, 25);
  const bool frozen = (env.packet[34] & 0x01) != 0;
  if (confirmed) {
    // Speed is written when it changes: 2000 ms per game minute becomes 60000 / 2000 = 30. Zero is
    // remembered without a write, since it can't be divided by, and a later non-zero value then
    // counts as a change.
    if (per_minute != env.applied_ms_per_minute) {
      if (per_minute != 0) write_real_property(time, u"GameTimeSpeed", 60000.0 / per_minute);
      env.applied_ms_per_minute = per_minute;
    }
    if (!env.freeze_applied || env.applied_frozen != frozen) {
      // The new state is recorded only if the call worked; otherwise the next confirmed attempt
      // calls again.
      if (invoke_no_param_function_checked(time, frozen ? u"FreezeTime" : u"UnfreezeTime")) {
        env.freeze_applied = true;
        env.applied_frozen = frozen;
      }
    }
  }
  const std::uint8_t w = env.packet[33];
  // The command is skipped if this weather was the last one commanded and no reading contradicts
  // it; 255 means there is no reading yet.
  bool commanded = w == env.last_commanded_weather && (env.last_weather_read == 255 || env.last_weather_read == w);
  if (!commanded) {
    // Either bit 1 of the flags or a zero in the four bytes at 29 selects the immediate function.
    const bool immediate = (env.packet[34] & 0x02) != 0 || get<std::uint32_t>(env.packet, 29) == 0;
    if (UFunction* f = find_sized_function(weather, immediate ? u"SetPlayerWeatherImmediate" : u"SetPlayerWeather", 64)) {
      ParamBlock block(f->GetParmsSize());
      if (put_exact(f, block, u"NewWeather", &w, 1) && process_event_guarded(weather, f, block.data())) {
        env.last_commanded_weather = w;
        commanded = true;
      }
    }
  }
  // The subsystem is asked first and its controller second. If neither answers,
  // `last_weather_read` keeps its earlier value.
  if (commanded) {
    std::optional<std::uint8_t> read = call_weather_getter(weather, u"GetPlayerWeather");
    if (read) {
      env.resolution_detail += u"/subsystem-readback";
    } else {
      read = call_weather_getter(live_in(read_object_property(weather, u"WeatherController"), pawn_world),
                                 u"GetCurrentWeather");
      env.resolution_detail += u"/controller-fallback";
    }
    if (read) {
      env.last_weather_read = *read;
      // Forgetting the command makes the next attempt issue it again.
      if (*read != w) env.last_commanded_weather = 255;
    }
  }
  if (confirmed && commanded) {
    const std::uint64_t server_time = get<std::uint64_t>(env.packet, 11);
    // Retries of the same packet don't build a second acknowledgement. The first is prepared as
    // soon as the clock is confirmed and the weather commanded, even if the weather read back
    // still differs.
    if (!env.last_ack_server_time || *env.last_ack_server_time != server_time) {
      env.ack.reset();
      env.ack.put_u32(7, net.playerId);
      env.ack.put_u32(11, get<std::uint32_t>(env.packet, 7));
      env.ack.put_u8(23, w);
      env.ack.put_u8(24, 7);
      env.ack.put_u16(25, static_cast<std::uint16_t>(std::max(0, env.clock_minutes_read)));
      // A player id of 0 counts as none, and the acknowledgement is then not marked for sending.
      env.ack_send_pending = net.playerId != 0;
      env.last_ack_server_time = server_time;
    }
    // The other branch leaves `pending` set, so the weather is tried again.
    if (env.last_weather_read == w) {
      env.pending = false;
      env.last_revision_applied = get<std::uint32_t>(env.packet, 7);
      env.apply_status = u"applied";
    } else {
      env.apply_status = u"weather-command-accepted-readback-stale";
    }
  } else {
    env.apply_status = confirmed ? u"weather-apply-retry" : u"time-apply-retry";
  }
}

// Runs on its own flag and a 250 ms interval, independent of whether the clock was confirmed. It
// follows the pawn to its controller, the weather audio and the rain component; a missing link
// sets a status and leaves `rain_pending` set for another try.
void KvoNativeMod::apply_weather_rain_audio() {
  WorldEnvironmentState& env = world.world_environment;
  const double now = monotonic_now_ms();
  if (!env.received || !env.rain_pending || !is_live_object(core.local_pawn) || now < env.next_rain_ms) return;
  env.next_rain_ms = now + 250;
  UObject* pawn_world = EngineGuard::catching<UObject*>(nullptr, [&] { return core.local_pawn->GetWorld(); });
  if (!is_live_object(pawn_world)) {
    env.rain_status = u"local-world-missing";
    return;
  }
  UObject* controller = live_in(read_object_property(core.local_pawn, u"Controller"), pawn_world);
  if (controller == nullptr) {
    env.rain_status = u"local-controller-missing";
    return;
  }
  UObject* audio = live_in(read_object_property(controller, u"m_WeatherAudioComponent"), pawn_world);
  if (audio == nullptr) audio = live_in(read_object_property(controller, u"WeatherAudioComponent"), pawn_world);
  if (audio == nullptr) {
    env.rain_status = u"weather-audio-component-missing";
    return;
  }
  UObject* rain = live_in(read_object_property(audio, u"RainAudio"), pawn_world);
  if (rain == nullptr) {
    env.rain_status = u"rain-audio-component-missing";
    return;
  }
  // What was known about playing belongs to the old component, so a new one starts as not playing
  // and gets its `SetShouldAlwaysPlay` call once.
  if (rain != env.rain_audio_component) {
    env.weather_audio_component = audio;
    env.rain_audio_component = rain;
    env.rain_playing = false;
    invoke_with_two_bools(rain, u"SetShouldAlwaysPlay", u"bValue", true, nullptr, false);
  }
  static constexpr float kIntensity[5] = {0.0f, 0.3f, 0.6f, 1.0f, 0.0f};
  const std::uint8_t w = env.packet[33];
  // The packet's weather byte isn't limited to the table, so values from 5 up are treated as
  // silent, like 0 and 4.
  const float intensity = w < 5 ? kIntensity[w] : 0.0f;
  if (!call_set_audio_parameter(rain, u"sfxWeatherRainIntensity", intensity)) {
    env.rain_status = u"rain-intensity-write-failed";
    return;
  }
  if (intensity > 0.001f) {
    // Play is called just on the change from silent to raining. Going from weather 1 to 2 changes
    // the intensity from 0.3 to 0.6 without restarting the sound.
    if (!env.rain_playing && !call_zeroed(rain, u"Play", 64)) {
      env.rain_status = u"rain-play-failed";
      return;
    }
    env.rain_playing = true;
    env.rain_status = u"rain-playing";
  } else {
    // Called even when `rain_playing` is false, so a sound that something else started is stopped
    // too.
    if (!call_zeroed(rain, u"Stop", 64)) {
      env.rain_status = u"rain-stop-failed";
      return;
    }
    env.rain_playing = false;
    env.rain_status = u"rain-stopped";
  }
  // Reached after a successful start, stop or intensity change; the early returns above leave the
  // flag set.
  env.rain_pending = false;
}

}  // namespace Brask
