// The server session's record in the main object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "native/net/device_identity.h"
#include "platform/ue4ss/core_types.h"

namespace Brask {

struct PlayerJoinRecord {
  bool active = false;
  bool name_known = false;
  bool identity_applied = false;
};

struct NetState {
  // Session.
  bool connected = false;
  std::uint32_t playerId = 0;
  bool enet_initialized = false;
  void* enet_host = nullptr;
  void* enet_peer = nullptr;
  static constexpr std::intptr_t kInvalidSocket = -1;
  std::intptr_t raw_udp_socket = kInvalidSocket;
  std::uint32_t packetsSent = 0, packetsReceived = 0, droppedPackets = 0;
  std::uint32_t stateRequestsSent = 0, stateRequestFailures = 0;
  std::uint8_t reliable_snapshot_burst = 0;
  double send_interval_ms = 0;
  // State requests and join retries of the game-thread tick.
  std::uint64_t last_state_request_ms = 0;  // 0 = none
  std::uint32_t state_request_sequence = 0;
  std::uint32_t warmup_count = 0;
  bool join_retry_armed = false;
  std::uint32_t join_retry_attempts = 0;
  std::uint64_t join_retry_next_ms = 0;
  // Roster tables.
  std::set<std::uint32_t> departed_player_ids;
  std::unordered_map<std::uint32_t, PlayerJoinRecord> player_join_records;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> player_identity_packets;
  std::unordered_map<std::uint32_t, RC::StringType> player_display_names;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> voice_speaker_records;
  // Credentials.
  std::array<std::uint8_t, 32> join_password_key{};
  bool join_password_key_present = false;
  std::unique_ptr<DeviceIdentity> device_identity;
  std::string device_serial;
  // Texts reported by the diagnostics.
  std::string placementStage = "pending";
  std::string lastResetReason = "initial";
};

}  // namespace Brask
