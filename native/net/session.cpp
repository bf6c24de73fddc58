// The ENet session's life cycle: connection upkeep, resets, the terminal
// disconnect and the game-window close requests that follow it.
#include <enet/enet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/disconnect_status.h"
#include "native/engine/debug_log.h"
#include "native/engine/lookups.h"
#include "native/net/client_host.h"
#include "native/net/enet_address.h"
#include "native/net/handshake_messages.h"
#include "platform/win32/clock.h"
#include "platform/win32/desktop.h"
#include "platform/win32/process.h"

namespace Brask {
namespace {

ENetHost* host_of(const NetState& net) { return static_cast<ENetHost*>(net.enet_host); }
ENetPeer* peer_of(const NetState& net) { return static_cast<ENetPeer*>(net.enet_peer); }

// Every client host stays here for the rest of the process (the mod only
// forgets its own on the way out), so it is never lost track of.
struct ClientHosts {
  std::mutex mutex;
  std::vector<ENetHost*> hosts;
};
ClientHosts& client_hosts() {
  static ClientHosts* hosts = new ClientHosts;
  return *hosts;
}

constexpr std::uint64_t kConnectTimeoutMs = 5000;
constexpr std::uint64_t kConnectThrottleMs = 1000;

}  // namespace

void* create_enet_client_host() {
  ENetHost* host = enet_host_create(nullptr, 1, 3, 0, 0);
  if (host == nullptr) return nullptr;
  ClientHosts& all = client_hosts();
  std::lock_guard lock(all.mutex);
  all.hosts.push_back(host);
  return host;
}

void destroy_enet_client_host(void* host) {
  ClientHosts& all = client_hosts();
  std::lock_guard lock(all.mutex);
  auto it = std::find(all.hosts.begin(), all.hosts.end(), static_cast<ENetHost*>(host));
  if (it == all.hosts.end()) return;
  enet_host_destroy(*it);
  all.hosts.erase(it);
}

bool KvoNativeMod::enet_peer_connected() const {
  return net.enet_peer != nullptr && peer_of(net)->state == ENET_PEER_STATE_CONNECTED;
}

bool KvoNativeMod::send_enet_packet(std::span<const std::uint8_t> packet, std::uint8_t channel, bool reliable) {
  if (net.enet_peer == nullptr) return false;
  ENetPacket* p = enet_packet_create(packet.data(), packet.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (p == nullptr) return false;
  if (enet_peer_send(peer_of(net), channel, p) != 0) {
    enet_packet_destroy(p);
    return false;
  }
  return true;
}

bool KvoNativeMod::send_enet_reliable(std::span<const std::uint8_t> packet, std::uint8_t channel) {
  return send_enet_packet(packet, channel, true);
}

void KvoNativeMod::flush_enet_host() {
  if (net.enet_host != nullptr) enet_host_flush(host_of(net));
}

bool KvoNativeMod::ensure_enet_connection() {
  if (core.options.transport != "enet" || net.terminal_disconnect) return false;
  const std::uint64_t now = Platform::tick_count_ms();
  if (net.enet_host != nullptr && net.enet_peer != nullptr) {
    ENetPeer* peer = peer_of(net);
    net.peerState = static_cast<std::uint32_t>(peer->state);
    if (net.peerState == ENET_PEER_STATE_CONNECTED) {
      net.connected = true;
      return true;
    }
    const bool connecting = net.peerState >= 1 && net.peerState <= 4;
    if (connecting && net.last_connect_attempt_ms != 0 && now <= net.last_connect_attempt_ms + kConnectTimeoutMs) {
      return true;
    }
    if (net.peerState != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(peer);
    net.enet_peer = nullptr;
    net.connected = false;
    net.session_authenticated = false;
    net.playerId = 0;
    destroy_remote_projectile_visuals(1);
    net.server_clock_offset_valid = false;
    publish_server_clock_offset();
    net.peerState = 0;
    net.lastStateChangeMs = now;
    reset_network_stream(0, true, connecting ? u"connect-timeout" : u"peer-not-connected");
    net.last_connect_attempt_ms = now;
  }
  if (!net.enet_initialized) {
    if (enet_initialize() != 0) {
      write_mp_debug_json(u"enet", u"enet_initialize failed");
      return false;
    }
    net.enet_initialized = true;
  }
  if (net.enet_host == nullptr) {
    net.enet_host = create_enet_client_host();
    if (net.enet_host == nullptr) {
      write_mp_debug_json(u"enet", u"client host create failed");
      return false;
    }
  }
  if (net.enet_peer != nullptr) return true;
  if (net.last_connect_attempt_ms != 0 && now < net.last_connect_attempt_ms + kConnectThrottleMs) return false;
  ENetAddress address{};
  if (set_server_host(address, core.options.server, net.server_host) != 0) {
    write_mp_debug_json(u"enet", u"address set host failed");
    net.last_connect_attempt_ms = now;
    return false;
  }
  address.port = core.options.port;
  net.last_connect_attempt_ms = now;
  ENetPeer* peer = enet_host_connect(host_of(net), &address, 3, 0);
  if (peer == nullptr) {
    write_mp_debug_json(u"enet", u"connect failed");
    net.peerState = 0;
    return false;
  }
  enet_peer_timeout(peer, 32, 20000, 40000);
  net.enet_peer = peer;
  net.connected = false;
  net.session_authenticated = false;
  net.peerState = static_cast<std::uint32_t>(peer->state);
  net.lastStateChangeMs = now;
  enet_host_flush(host_of(net));
  write_native_debug_log(u"ENet client connecting");
  return true;
}

void KvoNativeMod::reject_session_peer() {
  if (net.enet_peer != nullptr) enet_peer_disconnect_now(peer_of(net), 2);
  // disconnect_now resets the peer without a DISCONNECT event: what the
  // session held must go now, or it outlives the connection.
  reset_session();
}

void KvoNativeMod::reset_network_stream(std::uint32_t player_id, bool stopped, const RC::CharType* reason) {
  if (player_id == 0) {
    for (std::uint32_t id : sorted_player_context_ids()) {
      if (id == 0 || !select_player_context(id, false)) continue;
      reset_network_stream(id, stopped, reason);
    }
    clear_player_context_selection();
    return;
  }
  if (!select_player_context(player_id, true)) return;
  clear_remote_identity_head_visual(1);
  reset_remote_spell_state(1);
  reset_remote_ranged_state(1);
  clear_remote_work_prop(1);
  clear_remote_weapon_visuals(1);
  PlayerContext& c = current_player_context();
  if (c.action_presentation.visualActive != 0 || c.action_presentation.visualPending != 0) restore_remote_locomotion();
  // Nothing the old stream scheduled may still sound or move the weapon.
  const bool weapon_wanted = c.weapon_visual.dirty;
  c.weapon_visual = RemoteWeaponVisual{};
  c.weapon_visual.dirty = weapon_wanted;
  c.weapon_visual.status = u"network-stream-reset";
  c.remote_items.transition = DrawSheathTransition{};
  c.remote_action.swing_id = 0;
  c.remote_action.swing_weapon_kind = 0;
  c.remote_action.swing_time_ms = 0;
  c.identity.playerId = player_id;
  c.lifecycle.lifecycleReceivedMs = 0;
  c.snapshot_arrival.firstSnapshotReceivedMs = 0;
  c.snapshot_arrival.status = u"network-stream-reset";
  c.movement.remoteSequence = -1.0;
  c.movement.reportsStop = stopped ? 1 : 0;
  c.movement.remoteMovementState = 1;
  c.movement.receiveIntervalMs = 0;
  c.appearance.appliedCatalogIndex = 255;
  c.appearance.remoteArmorCatalogIndex = 255;
  c.mutable_state.mutableRequestedCatalogIndex = 255;
  c.mutable_state.mutableReadyCatalogIndex = 255;
  c.spell_state.stateSync.reset();
  net.last_state_request_ms = 0;
  ++net.streamResets;
  net.lastResetReason.clear();
  const RC::CharType* text = reason != nullptr ? reason : u"unspecified";
  for (const RC::CharType* p = text; *p != 0; ++p) net.lastResetReason.push_back(static_cast<char>(*p & 0x7F));
}

void KvoNativeMod::reset_session() {
  auto& trace = net.session_trace;
  const std::uint64_t now = Platform::tick_count_ms();
  trace.add("retire_customization_owners");
  retire_all_customization_owners(1);
  trace.add("clear_authorities");
  reset_armor_authority_for_session_reset();
  clear_authoritative_vitals();
  trace.add("cancel_camera");
  if (bridge.camera_rig) {
    bridge.camera_rig->cancel_all(sample_camera_context(), "camera-session-disconnected", now);
  }
  trace.add("destroy_remote_visuals");
  for (std::uint32_t id : sorted_player_context_ids()) {
    if (id != 0) destroy_remote_player_visuals(id);
  }
  // The fallback transports' peer (default context); ENet never gives it a proxy.
  if (core.options.transport != "enet") destroy_remote_player_visuals(0);
  clear_player_context_selection();
  destroy_remote_projectile_visuals(1);
  trace.add("stop_scripted_animation");
  stop_local_scripted_for_session_reset();
  trace.add("clear_session");
  net.connected = false;
  net.session_authenticated = false;
  net.answered_challenge_id = 0;
  net.playerId = 0;
  world.world_environment.ack_send_pending = false;
  world.world_environment.last_ack_server_time.reset();
  net.position_ack = ServerPositionAck{};
  net.position_ack.packet = {'T', 'R', 'V', 'O', 35, 0, 62};
  net.position_command = ServerPositionCommand{};
  trace.add("clear_world_items_and_monsters");
  mark_all_monsters_absent();
  reset_world_items_for_session();
  trace.add("world_policy_reset");
  if (world.policy) world.policy->on_session_reset();
  trace.add("clear_roster");
  reset_roster_tables();
  net.join_retry_armed = false;
  net.join_retry_attempts = 0;
  net.join_retry_next_ms = 0;
  net.state_request_sequence = 0;
  trace.add("stop_voice");
  if (voice.chat) voice.chat->stop();
  mark_script_texts_for_removal();
  trace.add("forget_peer");
  net.server_clock_offset_valid = false;
  publish_server_clock_offset();
  net.enet_peer = nullptr;
  net.peerState = 0;
  net.lastStateChangeMs = now;
  net.last_connect_attempt_ms = now;
  ++net.session_resets;
  write_native_debug_log(u"ENet disconnected");
}

void KvoNativeMod::apply_session_defaults() {
  // The consumable authority starts each session empty.
  items.consumable_intents = ConsumableIntentRecord{};
  reset_consumable_intents();
  items.consumable_intents.last_kind = 255;
  items.consumable_result = "not-seen";
  items.detection = ConsumableDetectionState{};
  combat.local_action.consumableActionId = 0;
  // The previous session's server vitals are not written into the game again.
  constexpr std::uint64_t kVitals = stat_bit(20) | stat_bit(21) | stat_bit(35) | stat_bit(36);
  items.progression.stored_mask &= ~kVitals;
  items.progression.pending_mask &= ~kVitals;
  items.vitals.health_authoritative = false;
  items.vitals.force_mana_correction = false;
}

bool KvoNativeMod::request_game_window_close() {
  Platform::Desktop& desktop = Platform::desktop();
  ProcessWindowSearch search;
  search.process_id = Platform::current_process_id();
  for (Platform::WindowHandle window : desktop.windows()) choose_largest_process_window(desktop, window, &search);
  if (search.best_window == 0) return false;
  return desktop.post_close(search.best_window);
}

void KvoNativeMod::handle_terminal_disconnect(std::uint8_t code, std::string_view reason) {
  if (!is_terminal_disconnect_code(code) || net.terminal_disconnect) return;
  net.terminal_disconnect = true;
  std::fill(net.join_password_key.begin(), net.join_password_key.end(), std::uint8_t{0});
  net.join_password_key_present = false;
  if (core.options.disconnect_status_path) {
    if (!write_disconnect_status_file(*core.options.disconnect_status_path, code, reason,
                                      core.options.server_id.value_or(std::string()))) {
      write_native_debug_log(u"terminal disconnect status could not be written");
    }
  }
  if (net.enet_peer != nullptr && peer_of(net)->state != ENET_PEER_STATE_DISCONNECTED) {
    enet_peer_disconnect_now(peer_of(net), code);
  }
  reset_session();
  net.window_close.start(Platform::tick_count_ms());
  write_native_debug_log(request_game_window_close() ? u"terminal server disconnect requested game close"
                                                     : u"terminal server disconnect could not find game window");
}

}  // namespace Brask
