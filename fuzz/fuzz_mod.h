// The mod object a fuzz target drives: built once over a fresh stand-in engine,
// with the mod's own world policy, camera rig, voice chat and device identity.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "native/core/kvo_native_mod.h"
#include "native/engine/engine_calls.h"
#include "native/engine/lookups.h"
#include "platform/ue4ss/stand_in.h"
#include "platform/ue4ss/unreal.h"

namespace Brask::Fuzz {

inline SubObjectFactories mod_factories() {
  SubObjectFactories f;
  f.world_policy = [] { return std::make_unique<MultiplayerWorldPolicy>(); };
  f.camera_rig = [] { return std::make_unique<CameraRig>(); };
  f.voice_chat = [] { return std::make_unique<VoiceChat>(); };
  f.device_identity = [] { return std::make_unique<DeviceIdentity>(); };
  return f;
}

// Never freed: the fuzzer keeps it for the whole run.
inline KvoNativeMod* new_fuzz_mod(SubObjectFactories factories = mod_factories()) {
  RC::Unreal::Version::Major = 5;
  RC::Unreal::Version::Minor = 4;
  RC::Unreal::StandIn::Reset();
  reset_script_class_cache();
  reset_engine_call_caches();
  return new KvoNativeMod(std::move(factories));
}

// A fuzz mod connected as player 7 whose item packets go nowhere.
inline KvoNativeMod* new_connected_items_mod(const char16_t* runtime_directory) {
  auto* m = new_fuzz_mod();
  m->core.options.runtime_directory = runtime_directory;
  m->net.connected = true;
  m->net.playerId = 7;
  m->items.packet_sink = [](std::span<const std::uint8_t>) { return true; };
  return m;
}

}  // namespace Brask::Fuzz
