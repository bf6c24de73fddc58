// Player-context groups whose first writer is the items authority.
#pragma once

#include <cstdint>
#include <array>
#include <deque>
#include <string>

#include "native/engine/object_validity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

// One sent, received or presented action, as the combat debug file writes it out.
struct ActionHistoryEntry {
  std::uint64_t sequence = 0;
  std::uint64_t timeMs = 0;
  RC::StringType stage;
  std::uint32_t playerId = 0, actionId = 0, durationMs = 0, attackId = 0, montageId = 0;
  std::uint64_t serverStartTimeMs = 0, actionAgeMs = 0, receiveToVisualMs = 0;
  float visualPosition = 0;
  std::uint8_t type = 0, phase = 0, weapon = 0, combo = 0, visualInitPhase = 0;
  bool visualPending = false, visualActive = false;
};

// The action history of one player: what was sent, received and presented, at
// most kMaxEntries kept, oldest dropped.
struct ActionHistoryGroup {
  static constexpr std::size_t kMaxEntries = 256;
  std::deque<ActionHistoryEntry> entries;
  std::uint64_t sequence = 0;
};

// The draw or sheath of a remote player's weapon, timed for its proxy.
struct DrawSheathTransition {
  bool active = false;
  bool draw = false;
  std::uint8_t weapon_kind = 0;
  std::uint32_t item_id = 0;
  std::uint32_t transition_id = 0;  // 0 = provisional
  std::uint64_t start_ms = 0, end_ms = 0, switch_ms = 0, sound_ms = 0;
  bool sound_handled = false;
  bool presentation_dirty = false;
  RC::StringType stage;
  RC::StringType sound_status;
};

// The remote equipment, rune presence and progression the appliers keep per player.
struct RemoteItemsGroup {
  std::uint32_t lastEquipmentSequence = 0;
  bool equipmentChanged = false;
  bool presentationDirty = false;
  bool equipmentPresentation = false;
  double presentationTimerMs = 0;
  DrawSheathTransition transition;
  // Rune presence: 0 none, 1 equipping, 2 ready, 3 unequipping.
  bool presenceReceived = false;
  std::uint8_t presenceState = 0;
  std::uint16_t presenceRune = 0;
  double presenceStartMs = 0;
  std::uint32_t presenceSerial = 0;
  bool presenceIdle = true;
  bool runeReady = false;
  // Armor appearance markers for the spell and ranged presentations.
  bool spellMeshChange = false, rangedMeshChange = false;
  std::uint8_t meshChangeIndex = 0;
  RC::StringType meshChangeStatus;
  // Progression as the server last sent it.
  std::uint32_t progressionRevision = 0;
  std::array<float, 59> progressionValues{};
  std::uint64_t progressionMask = 0;
  std::array<std::uint64_t, 2> progressionSkills{};
  std::uint8_t progressionGuild = 0;
};

// The consumed item or the pickaxe a remote player's proxy holds, all zero at
// construction; its prop actor is the context's `work_prop` group. Clearing with
// destroy zeroes all of it but the mining mesh, which the interaction cache hands over.
struct RemotePropRecord {
  RC::Unreal::UObject* mining_prop_mesh = nullptr;  // the interaction cache's pickaxe
  WeakObjectHandle component_handle = 0;
  RC::Unreal::UObject* attach_parent = nullptr;
  std::uint32_t attach_generation = 0;  // the proxy's appearance generation at attach time
  RC::Unreal::UObject* prop_mesh = nullptr;
  double next_create_ms = 0;  // monotonic; no component before it
  std::uint32_t item_id = 0;  // 0 for mining
  std::uint8_t last_skip_reason = 0;
  RC::StringType socket_name;
  std::uint8_t family_fallback = 0;
  std::uint8_t shown = 0;
  std::uint8_t visual_kind = 0;
  // Beside `shown`: a pass with no prop reads the two and nothing else here.
  RC::Unreal::UObject* component = nullptr;  // a static mesh component owned by the proxy
};

}  // namespace Brask
