// The mod's main object: one per process, owning all mod state. Each subsystem
// folder keeps its record (<folder>_state.h) and declares its member functions in
// <folder>_members.h, included in the class body below, and defines them itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/resource_event.h"
#include "native/avatars/avatars_state.h"
#include "native/bridge/bridge_state.h"
#include "native/combat/combat_state.h"
#include "native/core/core_state.h"
#include "native/core/sub_objects.h"
#include "native/diagnostics/diagnostics_state.h"
#include "native/identity/identity_state.h"
#include "native/items/items_state.h"
#include "native/net/net_state.h"
#include "native/voice/voice_state.h"
#include "native/world/world_state.h"
#include "platform/ue4ss/mod.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

class KvoNativeMod : public RC::CppUserModBase {
 public:
  KvoNativeMod() : KvoNativeMod(SubObjectFactories::defaults()) {}
  explicit KvoNativeMod(SubObjectFactories factories);
  ~KvoNativeMod() override;
  KvoNativeMod(const KvoNativeMod&) = delete;
  KvoNativeMod& operator=(const KvoNativeMod&) = delete;

  // The framework's callbacks, forwarded to the mod's own names.
  void on_update() override { on_framework_update(); }
  void on_unreal_init() override { on_engine_initialized(); }

#include "native/core/core_members.h"
#include "native/core/options_members.h"
#include "native/core/front_end_members.h"
#include "native/core/story_guard_members.h"
#include "native/core/chapter_screen_members.h"
#include "native/core/crash_context_members.h"
#include "native/net/net_members.h"
#include "native/avatars/avatars_members.h"
#include "native/combat/combat_members.h"
#include "native/items/items_members.h"
#include "native/identity/identity_members.h"
#include "native/world/world_members.h"
#include "native/bridge/bridge_members.h"
#include "native/voice/voice_members.h"
#include "native/diagnostics/diagnostics_members.h"

  CoreState core;
  NetState net;
  AvatarsState avatars;
  CombatState combat;
  ItemsState items;
  IdentityState identity;
  WorldState world;
  BridgeState bridge;
  VoiceState voice;
  DiagnosticsState diagnostics;

  SubObjectFactories factories;
};

}  // namespace Brask
