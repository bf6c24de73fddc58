// Records of the remote avatars that cross function boundaries: what the tick of
// a remote action hands its failure step and the animation asset reference
// every loader returns; the server monster records are in
// presentation_records.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "native/avatars/presentation_records.h"
#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

class KvoNativeMod;
struct PlayerContext;

// An animation asset as its loader found it: duration from "SequenceLength"
// clamped to 100..10000 ms, else the caller's default.
struct AnimationAssetRef {
  RC::Unreal::UObject* object = nullptr;
  std::uint32_t path_id = 0;
  std::uint32_t duration_ms = 0;
  RC::StringType full_name;
};

struct RemoteActionTickContext {
  KvoNativeMod* mod = nullptr;
  PlayerContext* context = nullptr;
  std::uint64_t now_tick_ms = 0;
  bool scripted = false;
};

// What the action machine works out once per tick and its end rules read.
struct RemoteActionMachineTick {
  std::uint64_t now = 0;  // system tick count, ms
  std::int64_t elapsed = 0;
  double speed = 0;
  bool moving = false, magic = false, latched = false, arg_fast = false, scripted = false;
};

}  // namespace Brask
