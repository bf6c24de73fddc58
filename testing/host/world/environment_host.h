// Host-game content for the world time and weather: the world's game state, the
// time and weather subsystems with their default objects and getters, the
// game-state subsystem library, and the controller's weather audio with its rain.
#pragma once

#include "testing/host/host_builder.h"

namespace Brask::Testing {

struct EnvironmentHost {
  // Declares the classes (after CannedGame: the controller class derives from its
  // PlayerController); `world` gets a game state, and the subsystems live in it.
  explicit EnvironmentHost(UWorld* world);

  UClass* time_class;     // "/Script/Kvo.GameTimeSubsystem"
  UClass* weather_class;  // "/Script/Kvo.WeatherSubsystem"
  UClass* library_class;  // "/Script/GameStateSubsystem.GameStateSubsystemBlueprintLibrary"
  UClass* controller_class;     // "/Script/Kvo.WeatherController"
  UClass* weather_audio_class;  // "/Script/Kvo.WeatherAudioComponent": RainAudio
  UClass* rain_audio_class;     // "/Script/Engine.AudioComponent"
  AActor* game_state;
  UObject* time;     // its members: m_Days, m_Hours, m_Minutes, m_Seconds, GameTimeSpeed, m_Frozen
  UObject* weather;  // m_Weather, WeatherController
  UObject* controller;  // m_Weather (the fallback getter's value)
  // How the library and the getters answer: the subsystems, or none.
  bool library_answers = true;
  bool getters_answer = true;
  // The clock reports this many minutes behind what was set (for read-back tests).
  int clock_skew_minutes = 0;
  // GetPlayerWeather fails (to use the controller's fallback).
  bool weather_getter_fails = false;

  // A controller of `pawn` (its "Controller") with m_WeatherAudioComponent and its rain audio;
  // returns the rain audio.
  UObject* attach_weather_audio(UWorld* world, AActor* pawn);
  UClass* player_controller_class;  // Actor: m_WeatherAudioComponent
};

}  // namespace Brask::Testing
