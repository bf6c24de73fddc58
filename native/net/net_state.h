// The server session's record in the main object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "native/core/core_state.h"
#include "native/net/combat_results.h"
#include "native/net/device_identity.h"
#include "native/net/message_table.h"
#include "native/net/movement_snapshot.h"
#include "native/net/resolved_server_host.h"
#include "native/net/snapshot_coalescing.h"
#include "platform/win32/datagram_socket.h"
#include "platform/ue4ss/core_types.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

inline constexpr std::size_t kPlayerIdentityPacketSize = 118;

// Players the roster tables remember: those with a context and those who left.
inline constexpr std::size_t kMaxRosterRecords = 4096;

struct PlayerJoinRecord {
  bool active = false;
  bool name_known = false;
  bool identity_applied = false;  // the identity below is stored
  std::uint32_t player_id = 0;
  std::uint32_t identity_revision = 0;  // 0 = none yet
  std::array<std::uint8_t, kPlayerIdentityPacketSize> identity_packet{};
};

// The server's pending "set_position" or "spawn" of the local pawn.
struct ServerPositionCommand {
  bool pending = false;
  bool spawn = false;
  std::uint32_t command_id = 0;
  std::uint32_t snapshot_sequence = 0;
  double target_x = 0, target_y = 0, target_z = 0;
  double target_yaw = 0;  // degrees, already reduced by 360
  std::uint64_t received_at_ms = 0;
  std::uint64_t next_attempt_ms = 0;  // 0 = at once
  std::uint64_t last_retry_log_ms = 0;
  std::uint32_t attempts = 0;
  std::uint8_t retry_lines = 0;
};

inline constexpr std::size_t kServerPositionAckSize = 31;
struct ServerPositionAck {
  bool pending = false;
  std::array<std::uint8_t, kServerPositionAckSize> packet{};
};

// What holds the local pawn in place, and where.
struct ServerFreezeState {
  bool server_freeze = false;
  bool lifeMovementLocked = false;
  std::uint64_t combatControlLockedUntilMs = 0;  // tick ms, 0 = none
  bool anchor_valid = false;
  double anchor_x = 0, anchor_y = 0, anchor_z = 0, anchor_yaw = 0;
};

// Where the last server spawn or teleport left the local pawn, for the camera.
struct ServerPositionReadback {
  bool set = false;
  RC::Unreal::UObject* pawn = nullptr;
  std::array<double, 3> location_cm{};
  std::uint64_t tick_ms = 0;
};

// Placement of the local pawn for a join, per pawn.
struct JoinPlacementState {
  RC::Unreal::UObject* tracked_pawn = nullptr;
  std::uint32_t playerId = 0;
  std::uint32_t attempts = 0;
  bool placementApplied = false;
  bool usedRemoteBase = false;
  double separationDistance = 0;
  std::array<double, 3> target{};
};

// One entry of the monster nameplate table: the last accepted nameplate packet
// (type 60) and its decoded name.
struct MonsterNameplateEntry {
  StoredPacket<60, 122> packet;
  RC::StringType name;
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
  std::uint8_t reliable_snapshot_burst = 3;  // a new mod sends its first snapshots reliably, as after a welcome
  double send_interval_ms = 0;
  // State requests and join retries of the game-thread tick.
  std::uint64_t last_state_request_ms = 0;  // 0 = none
  std::uint32_t state_request_sequence = 0;
  std::uint32_t warmup_count = 0;
  bool join_retry_armed = false;
  std::uint32_t join_retry_attempts = 0;
  std::uint64_t join_retry_next_ms = 0;
  // Roster tables, each of at most kMaxRosterRecords ids; a full table forgets
  // a player who has left, and refuses (counted under playerContextLimit) only
  // when none can go.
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
  // Server position, teleport and freeze.
  ServerPositionCommand position_command;
  ServerPositionAck position_ack;
  ServerFreezeState freeze;
  ServerPositionReadback position_readback;
  // The snapshot sender's sampler: its previous sample is shared with the
  // join placement and the server-position applier.
  MovementSampler sampler;
  JoinPlacementState join_placement;
  // ENet life cycle.
  std::uint32_t peerState = 0;
  bool session_authenticated = false;
  std::uint64_t answered_challenge_id = 0;
  std::uint64_t last_connect_attempt_ms = 0;  // 0 = none yet
  ResolvedServerHost server_host;               // the configured name's host, once resolved
  std::uint64_t lastStateChangeMs = 0;
  bool ever_connected = false;
  std::uint32_t reconnects = 0;
  std::uint32_t streamResets = 0;
  std::uint32_t outOfOrderPackets = 0, selfPackets = 0;
  std::uint32_t acksSent = 0, ackSendFailures = 0;
  std::uint32_t positionAcksSent = 0, positionAckSendFailures = 0;
  std::uint32_t world_object_decisions = 0, ended_ranged_projectiles = 0;
  // Terminal disconnect: once latched the session is never serviced again.
  bool terminal_disconnect = false;
  WindowCloseSchedule window_close;
  // Set by reset_session; the service round reads it to drop what it coalesced.
  std::uint64_t session_resets = 0;
  // The room the last service round's snapshots took, empty, for the next one.
  std::vector<SnapshotCoalescer::Entry> snapshot_round_room;
  // Server clock offset from the welcome (tick count minus server time).
  double server_clock_offset_ms = 0;
  bool server_clock_offset_valid = false;
  std::uint64_t session_epoch = 0;
  // Snapshots out.
  std::uint32_t reliableSnapshotsSent = 0;
  double last_snapshot_send_ms = -1.0;  // monotonic; < 0 = none yet
  std::uint64_t last_snapshot_tick = 0;
  // The snapshot sender's component cache, by weak handle (a kept pointer may
  // name a later object built in the same memory): the pawn its movement
  // component was looked up on, that component (looked up again once it is not
  // live), and for a pawn without one the tick before which it is not searched again.
  std::uint64_t movement_component_pawn = 0;
  std::uint64_t movement_component = 0;
  std::uint64_t movement_component_retry_tick = 0;
  // Raw-UDP transport.
  bool native_udp_ready = false;
  std::unique_ptr<Platform::DatagramSocket> native_udp_socket;
  bool udp_hello_sent = false;
  std::uint64_t udp_hello_tick = 0;
  double last_udp_snapshot_ms = -1.0;
  std::uint64_t udp_receive_tick = 0, udp_previous_receive_tick = 0, udp_receive_interval_ms = 0;
  // File transport.
  std::uint64_t last_outbox_write_round = 0;
  bool outbox_written = false;
  std::uint64_t last_inbox_read_round = 0;
  std::string last_inbox_text;  // the inbox content last applied
  // Recorded steps of reset_session while the trace is on (tests).
  StepTrace session_trace;
  // Monster nameplates by monster id, filled by the nameplate applier (at most 4096).
  std::unordered_map<std::uint64_t, MonsterNameplateEntry> monster_nameplates;
  // The combat result appliers' record.
  CombatResultRecord combat_results;
  // Texts reported by the diagnostics.
  std::string placementStage = "pending";
  std::string lastResetReason = "initial";
};

}  // namespace Brask
