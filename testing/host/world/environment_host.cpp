/*
 * Declares the game's time, weather and rain audio classes with native functions that work on the
 * reflected fields of the object they are called on, then creates the subsystems in the given
 * world. A test can set a value through a function and read it back from the field, or the other
 * way round. The getters that consult the public switches capture this host, so it must stay at
 * the same address and outlive calls to them. attach_weather_audio is a separate step that gives a
 * pawn a controller with rain audio.
 */
#include "testing/host/world/environment_host.h"

#include <cstring>

namespace Brask::Testing {

namespace {

template <typename T>
T& field(UObject* o, const char16_t* name) {
  // Dereferences the lookup directly, so the name must exist in the object's class chain and T
  // must match the property's storage.
  return *o->GetValuePtrByPropertyNameInChain<T>(name);
}
void set_bool(UObject* o, const char16_t* name, bool v) {
  // Goes through the bool property, which knows which bit of its byte holds the value.
  CastField<FBoolProperty>(o->GetPropertyByNameInChain(name))->SetPropertyValueInContainer(o, v);
}

}  // namespace

EnvironmentHost::EnvironmentHost(UWorld* world) {
  UClass* object = UObject::StaticClass();
  // Sixteen bytes hold three 32-bit integers and a float, the layout GetCurrentClockTime copies
  // out.
  UScriptStruct* clock_struct = StandIn::DeclareStruct(u"/Script/Kvo", u"KvoClockTime", 16, 4);
  time_class =
      ClassBuilder(u"/Script/Kvo", u"GameTimeSubsystem", object)
          .prop<FIntProperty>(u"m_Days")
          .prop<FIntProperty>(u"m_Hours")
          .prop<FIntProperty>(u"m_Minutes")
          .prop<FFloatProperty>(u"m_Seconds")
          .prop<FDoubleProperty>(u"GameTimeSpeed")
          .prop<FBoolProperty>(u"m_Frozen")
          .function(u"SetCurrentGameTime",
                    FunctionSpec().param<FIntProperty>(u"Days").param<FIntProperty>(u"Hours").param<FIntProperty>(u"Minutes").param<FFloatProperty>(u"Seconds"),
                    [](Call& c) {
                      // The values are stored as passed, with no range check or carry; wrapping
                      // happens when the clock is read.
                      field<int32>(c.context(), u"m_Days") = c.get<int32>(u"Days");
                      field<int32>(c.context(), u"m_Hours") = c.get<int32>(u"Hours");
                      field<int32>(c.context(), u"m_Minutes") = c.get<int32>(u"Minutes");
                      field<float>(c.context(), u"m_Seconds") = c.get<float>(u"Seconds");
                    })
          .function(u"FreezeTime", [](Call& c) { set_bool(c.context(), u"m_Frozen", true); })
          .function(u"UnfreezeTime", [](Call& c) { set_bool(c.context(), u"m_Frozen", false); });
  // Both setters do the same thing here: the new weather is in m_Weather at once, with no
  // transition.
  weather_class = ClassBuilder(u"/Script/Kvo", u"WeatherSubsystem", object)
                      .prop<FByteProperty>(u"m_Weather")
                      .object(u"WeatherController", object)
                      .function(u"SetPlayerWeather", FunctionSpec().param<FByteProperty>(u"NewWeather"),
                                [](Call& c) { field<uint8>(c.context(), u"m_Weather") = c.get<uint8>(u"NewWeather"); })
                      .function(u"SetPlayerWeatherImmediate", FunctionSpec().param<FByteProperty>(u"NewWeather"),
                                [](Call& c) { field<uint8>(c.context(), u"m_Weather") = c.get<uint8>(u"NewWeather"); });
  // The controller has an m_Weather of its own, which the subsystem's setters leave alone, so a
  // test can give the two different values and tell which one was read.
  controller_class = ClassBuilder(u"/Script/Kvo", u"WeatherController", object)
                         .prop<FByteProperty>(u"m_Weather")
                         .function(u"GetCurrentWeather", FunctionSpec().ret<FByteProperty>(),
                                   [](Call& c) { c.ret(field<uint8>(c.context(), u"m_Weather")); });
  FunctionSpec getter_spec;
  getter_spec.object_param(u"WorldContextObject", object).ret_object(object);
  // Reopens the class declared above to add a function that needs this host's clock_skew_minutes,
  // read on each call so that a test can change it at any time.
  ClassBuilder(time_class).function(u"GetCurrentClockTime", FunctionSpec().ret_struct(clock_struct), [this](Call& c) {
    std::int32_t v[3] = {field<int32>(c.context(), u"m_Days"), field<int32>(c.context(), u"m_Hours"),
                         field<int32>(c.context(), u"m_Minutes")};
    // Works in minutes of the day and wraps at midnight. A set time of 0:05 with a skew of 10
    // gives (5 - 10 + 1440) % 1440 = 1435, so 23:55. Adding 1440 keeps the sum from going negative
    // for a skew of up to one day. The day count is returned as stored.
    int m = (v[1] * 60 + v[2] - clock_skew_minutes + 1440) % 1440;
    v[1] = m / 60;
    v[2] = m % 60;
    const float s = field<float>(c.context(), u"m_Seconds");
    std::uint8_t bytes[16];
    std::memcpy(bytes, v, 12);
    std::memcpy(bytes + 12, &s, 4);
    // The struct is returned by copying its bytes into the parameter block at the offset of
    // ReturnValue; the integers take bytes 0 to 11 and the seconds 12 to 15.
    std::memcpy(c.params() + c.function()->GetPropertyByNameInChain(u"ReturnValue")->GetOffset_Internal(), bytes, 16);
  });
  // `time` is read when the function is called, so it does not matter that the object is created
  // further down. With getters_answer off the result is null, as if there were no subsystem.
  ClassBuilder(time_class).function(u"GetGameTime", FunctionSpec().object_param(u"WorldContextObject", object).ret_object(object),
                                    [this](Call& c) { c.ret(getters_answer ? time : nullptr); });
  ClassBuilder(weather_class)
      .function(u"GetPlayerWeather", FunctionSpec().ret<FByteProperty>(),
                [this](Call& c) {
                  // Thrown before a return value is written, so the caller sees a failed call and
                  // not a wrong weather.
                  if (weather_getter_fails) throw std::runtime_error("getter failed");
                  c.ret(field<uint8>(c.context(), u"m_Weather"));
                })
      .function(u"GetGameWeather", FunctionSpec().object_param(u"WorldContextObject", object).ret_object(object),
                [this](Call& c) { c.ret(getters_answer ? weather : nullptr); });
  library_class = ClassBuilder(u"/Script/GameStateSubsystem", u"GameStateSubsystemBlueprintLibrary", object)
                      .function(u"GetGameStateSubsystemFromGameState",
                                FunctionSpec().object_param(u"GameState", object).class_param(u"Class", object).ret_object(object),
                                [this](Call& c) {
                                  // The requested class picks the subsystem by exact match;
                                  // another class, or library_answers being off, yields null.
                                  UObject* cls = c.get<UObject*>(u"Class");
                                  UObject* answer = !library_answers ? nullptr
                                                    : cls == time_class    ? time
                                                    : cls == weather_class ? weather
                                                                           : nullptr;
                                  c.ret(answer);
                                });
  // The rain audio, weather audio and controller classes are declared in this order because each
  // of the later two has an object property of the class before it.
  rain_audio_class = ClassBuilder(u"/Script/Engine", u"AudioComponent", engine_class(u"ActorComponent"))
                         .prop<FFloatProperty>(u"m_Intensity")
                         .prop<FBoolProperty>(u"m_Playing")
                         .prop<FBoolProperty>(u"m_AlwaysPlay")
                         .function(u"SetParameter", FunctionSpec().param<FNameProperty>(u"Name").param<FFloatProperty>(u"Value"),
                                   [](Call& c) {
                                     // Other parameter names are ignored, so m_Intensity keeps the
                                     // last rain intensity that was sent.
                                     if (c.get<FName>(u"Name").ToString() == u"sfxWeatherRainIntensity")
                                       field<float>(c.context(), u"m_Intensity") = c.get<float>(u"Value");
                                   })
                         .function(u"Play", FunctionSpec().param<FFloatProperty>(u"StartTime"),
                                   [](Call& c) { set_bool(c.context(), u"m_Playing", true); })
                         .function(u"Stop", [](Call& c) { set_bool(c.context(), u"m_Playing", false); })
                         .function(u"SetShouldAlwaysPlay", FunctionSpec().bool_param(u"bValue"),
                                   [](Call& c) { set_bool(c.context(), u"m_AlwaysPlay", c.get_bool(u"bValue")); });
  weather_audio_class = ClassBuilder(u"/Script/Kvo", u"WeatherAudioComponent", engine_class(u"ActorComponent"))
                            .object(u"RainAudio", rain_audio_class);
  player_controller_class = ClassBuilder(u"/Script/Kvo", u"KvoPlayerController", engine_class(u"PlayerController"))
                                .object(u"m_WeatherAudioComponent", weather_audio_class);

  // The world's GameState property must point at this actor for code that starts from the world to
  // find it.
  game_state = world->SpawnActor(engine_class(u"GameStateBase"));
  *world->GetValuePtrByPropertyNameInChain<UObject*>(u"GameState") = game_state;
  time = StandIn::NewObject(time_class, world, u"GameTime");
  weather = StandIn::NewObject(weather_class, world, u"GameWeather");
  controller = StandIn::NewObject(controller_class, world, u"Controller");
  field<UObject*>(weather, u"WeatherController") = controller;
  // The host's raw pointers do not count as references for the garbage collector, so the three
  // objects are rooted to keep them alive.
  for (UObject* o : {time, weather, controller}) o->GetObjectItem()->SetRootSet();
  // The library's default object, found by its path.
  (void)library_class->GetClassDefaultObject();
  (void)time_class->GetClassDefaultObject();
  (void)weather_class->GetClassDefaultObject();
}

// Builds the chain pawn, Controller, m_WeatherAudioComponent, RainAudio. Each call spawns a new
// controller and points the pawn at it, replacing the link to an earlier one.
UObject* EnvironmentHost::attach_weather_audio(UWorld* world, AActor* pawn) {
  AActor* actor = world->SpawnActor(player_controller_class);
  UObject* player_controller = actor;
  field<UObject*>(pawn, u"Controller") = actor;
  UObject* audio = StandIn::AddComponent(actor, weather_audio_class, u"WeatherAudio");
  // Both audio components sit on the controller actor side by side; the RainAudio field is what
  // ties the rain to the weather audio.
  UObject* rain = StandIn::AddComponent(actor, rain_audio_class, u"Rain");
  field<UObject*>(audio, u"RainAudio") = rain;
  field<UObject*>(player_controller, u"m_WeatherAudioComponent") = audio;
  return rain;
}

}  // namespace Brask::Testing
