// The items authority's record in the main object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/engine/object_validity.h"
#include "native/items/items_authority.h"

namespace Brask {

struct WorldItemRecord {
  WeakObjectHandle handle = 0;
  RC::StringType text;
  std::uint8_t flags = 0;
  double end_ms = 0;
  bool pending = false;
  double next_attempt_ms = 0;
};

struct ItemsState {
  std::vector<WorldItemRecord> world_items;
  // The inventory status word: the last authority result.
  std::string last_result = "not-started";
  std::string consumable_result = "not-seen";

  LocalEquipmentRecord equipment;
  LocalSamplerView sampler;
  ConsumableDetectionState detection;
  LocalSendMarkers send_markers;
  LearnedSkillSet learned_skills;
  bool task_active = false;
  std::uint32_t action_intent_sequence = 0;
  std::uint32_t action_intents_sent = 0;

  ArmorAuthorityRecord armor;
  ProgressionRecord progression;
  VitalsMirror vitals;
  ProgressionTarget target;

  AuthoritativeInventoryQueue inventory_queue;
  InventoryReconcileState reconcile;
  GrantRequests grants;

  // Tests and benchmarks may sweep a table of their own instead of the build's item classes.
  std::vector<RC::StringType> sweep_class_fixture;

  // Tests and benchmarks hand in a sink; production sends through the session.
  ItemsPacketSink packet_sink;
  // The session as the senders see it when a sink is set.
  bool sink_peer_connected = true;
  std::uint32_t send_failures = 0;
  // The server clock offset the session measured (server ms + offset = local ms).
  bool server_clock_offset_valid = false;
  double server_clock_offset_ms = 0;
};

}  // namespace Brask
