// The mod's options as read from the game's command line, with their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ue4ss/core_types.h"

namespace Brask {

struct OptionsState {
  RC::StringType runtime_directory;  // set to the build's default by the constructor
  bool runtime_option_read = false;  // trvoRuntime is read once, before anything else
  std::optional<RC::StringType> disconnect_status_path;
  std::string player_name = "Player";
  std::optional<std::string> server_id;  // 24 lower-case hex digits when set
  bool native_udp = false;
  std::string transport = "file";
  bool raw_udp = false;  // transport == "rawudp"
  bool remote_collision = true;
  bool remote_anim_feed = false;
  bool remote_proxy_actor_tick = false;
  bool debug_writes = false;
  bool anim_audit = false;
  bool anim_hook_debug = false;
  bool anim_feed_trace = false;
  bool identity_trace = false;
  bool mm_node_context_write = false;
  bool actor_tick_hook = false;
  bool motion_recorder_write = false;
  bool combat_visual = true;
  bool magic_replication = true;
  bool magic_debug = false;
  bool ranged_debug = false;
  bool world_policy = true;
  bool world_policy_dry_run = false;
  bool ai_spawn_suppression = true;
  std::int32_t packet_budget = 64;
  bool remote_warmup = true;
  bool destroy_npc_states = true;
  std::int32_t world_policy_budget = 12;
  bool fixed_render_delay = false;
  double render_delay_ms = 55.0;
  double sync_distance = 15000.0;
  std::string server = "127.0.0.1";
  std::uint16_t port = 7777;
};

}  // namespace Brask
