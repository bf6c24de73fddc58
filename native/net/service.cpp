// One service round of the game session: forward what waits, take ENet events
// up to the budget, check and route every server message, then apply the
// round's newest snapshot per player.
#include <enet/enet.h>

#include <cstring>
#include <string>

#include "common/resource_event.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/shared_helpers.h"
#include "native/net/handshake_messages.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

constexpr std::size_t kForwardedEventsPerRound = 32;
constexpr int kWallCheckEvery = 64;
constexpr double kRoundWallLimitMs = 3.0;
// New players one round may make room for; the packets after wait in ENet's
// queue for the next round, so a flood of new ids never stalls a tick.
constexpr std::uint64_t kNewPlayersPerRound = 16;

std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t(p[at]) | (std::uint32_t(p[at + 1]) << 8) | (std::uint32_t(p[at + 2]) << 16) |
         (std::uint32_t(p[at + 3]) << 24);
}

}  // namespace

void KvoNativeMod::service_enet_session() {
  process_client_runtime_events();
  if (net.terminal_disconnect) {
    if (net.window_close.due(Platform::tick_count_ms())) request_game_window_close();
    return;
  }
  if (!ensure_enet_connection()) return;
  auto* host = static_cast<ENetHost*>(net.enet_host);

  if (net.connected && net.playerId != 0 && enet_peer_connected()) {
    for (std::size_t i = 0; i < kForwardedEventsPerRound && !bridge.pending_client_events.empty(); ++i) {
      const std::vector<std::uint8_t>& frame = bridge.pending_client_events.front();
      ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), ENET_PACKET_FLAG_RELIABLE);
      if (packet == nullptr) {
        write_native_debug_log(u"client IPC resource event ENet allocation failed");
        break;
      }
      if (enet_peer_send(static_cast<ENetPeer*>(net.enet_peer), kChannelReliable, packet) != 0) {
        enet_packet_destroy(packet);
        write_native_debug_log(u"client IPC resource event ENet send failed");
        break;
      }
      ++net.packetsSent;
      write_native_debug_log(u"client IPC resource event forwarded to ENet");
      bridge.pending_client_events.pop_front();
    }
  }
  send_world_environment_ack();
  send_server_position_ack();

  SnapshotCoalescer coalesced(std::move(net.snapshot_round_room));
  const std::uint64_t resets_before = net.session_resets;
  const int budget = std::clamp(core.options.packet_budget, 16, 512);
  const double start_ms = monotonic_now_ms();
  const std::uint64_t created_before = core.player_contexts_created;
  bool latched_by_packet = false;
  for (int i = 0; i < budget; ++i) {
    if (i >= kWallCheckEvery && i % kWallCheckEvery == 0 && monotonic_now_ms() - start_ms >= kRoundWallLimitMs) break;
    ENetEvent event;
    if (enet_host_service(host, &event, 0) <= 0) break;
    if (event.peer != net.enet_peer && event.type != ENET_EVENT_TYPE_NONE) {
      // Only the connection this client opened is the session; anyone else
      // reaching its port would be handed the hello and a challenge to sign.
      if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet != nullptr) enet_packet_destroy(event.packet);
      if (event.type == ENET_EVENT_TYPE_CONNECT) enet_peer_reset(event.peer);
      continue;
    }
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      if (net.ever_connected) ++net.reconnects;
      net.ever_connected = true;
      net.connected = true;
      net.session_authenticated = false;
      net.answered_challenge_id = 0;
      net.enet_peer = event.peer;
      net.peerState = static_cast<std::uint32_t>(event.peer->state);
      net.lastStateChangeMs = Platform::tick_count_ms();
      write_native_debug_log(u"ENet connected");
      if (!send_client_hello()) {
        write_native_debug_log(u"ENet hello send failed");
        reject_session_peer();
      }
    } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      handle_terminal_disconnect(static_cast<std::uint8_t>(event.data & 0xFF), {});
      if (!net.terminal_disconnect) reset_session();
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      ++net.packetsReceived;
      if (event.packet == nullptr) continue;
      const bool was_terminal = net.terminal_disconnect;
      clear_player_context_selection();
      try {
        dispatch_server_packet(std::span<const std::uint8_t>(event.packet->data, event.packet->dataLength),
                               event.channelID, event.peer != nullptr, coalesced);
      } catch (...) {
        enet_packet_destroy(event.packet);
        clear_player_context_selection();
        throw;
      }
      enet_packet_destroy(event.packet);
      clear_player_context_selection();
      if (!was_terminal && net.terminal_disconnect) {
        latched_by_packet = true;
        break;
      }
      if (core.player_contexts_created - created_before >= kNewPlayersPerRound) break;
    }
  }

  // Snapshots coalesced before a reset belong to the session that is gone.
  apply_coalesced_snapshots(coalesced, net.session_resets != resets_before || latched_by_packet);
}

void KvoNativeMod::apply_coalesced_snapshots(SnapshotCoalescer& coalesced, bool discard) {
  std::vector<SnapshotCoalescer::Entry> taken = coalesced.take(discard, false);
  for (const SnapshotCoalescer::Entry& entry : taken) {
    if (net.departed_player_ids.contains(entry.player_id)) continue;
    if (voice.chat) {
      if (auto position = finite_speaker_position(entry.packet)) {
        voice.chat->set_speaker_position(entry.player_id, (*position)[0], (*position)[1], (*position)[2]);
      }
    }
    if (select_player_context(entry.player_id, true)) apply_movement_snapshot(entry.packet);
    clear_player_context_selection();
  }
  // Its room holds the next round's snapshots (the next coalescer empties it).
  net.snapshot_round_room = std::move(taken);
}

bool KvoNativeMod::send_world_environment_ack() {
  auto& env = world.world_environment;
  if (!env.ack_send_pending || core.options.transport != "enet" || !net.connected || net.playerId == 0 ||
      net.enet_host == nullptr || !enet_peer_connected()) {
    return false;
  }
  StoredPacket<39, 27> ack = env.ack;
  ack.put_u32(7, net.playerId);
  const std::uint64_t tick = Platform::tick_count_ms();
  std::memcpy(ack.bytes.data() + 15, &tick, 8);
  if (!send_enet_reliable(ack.bytes, kChannelReliable)) {
    ++net.ackSendFailures;
    ++net.droppedPackets;
    return false;
  }
  env.ack_send_pending = false;
  ++net.acksSent;
  ++net.packetsSent;
  flush_enet_host();
  return true;
}

void KvoNativeMod::accept_world_environment(std::span<const std::uint8_t> p) {
  auto u16 = [&](std::size_t at) { return std::uint16_t(p[at] | (p[at + 1] << 8)); };
  auto& env = world.world_environment;
  const bool valid = u16(23) < 1440 && u32_at(p, 19) <= 1000000 && u32_at(p, 25) <= 3600000 &&
                     u32_at(p, 29) <= 300000 && p[33] <= 4 && u16(35) <= 999;
  if (!valid) {
    env.apply_status = u"packet-rejected";
    write_native_debug_log(u"invalid server world environment packet rejected");
    return;
  }
  std::copy(p.begin(), p.end(), env.packet.begin());
  env.received = true;
  env.pending = true;
  env.rain_pending = true;
  env.receive_tick = Platform::tick_count_ms();
  env.apply_status = u"packet-received";
  env.rain_status = u"packet-received";
}

void KvoNativeMod::dispatch_server_packet(std::span<const std::uint8_t> p, std::uint8_t channel, bool has_peer,
                                          SnapshotCoalescer& coalesced) {
  const ServerRoute route = route_server_packet(p, net);
  const std::uint32_t local = net.playerId;
  auto select = [&](std::uint32_t id, bool create) { return select_player_context(id, create); };
  switch (route) {
    case ServerRoute::Drop: return;
    case ServerRoute::RejectPreWelcome:
      write_native_debug_log(u"pre-Welcome packet rejected; disconnecting");
      if (has_peer) reject_session_peer();
      return;
    case ServerRoute::DeviceChallenge:
      if (!answer_device_challenge(p)) {
        write_native_debug_log(u"device identity challenge rejected; disconnecting");
        reject_session_peer();
      }
      return;
    case ServerRoute::Welcome:
      if (!net.session_authenticated) {
        write_native_debug_log(u"unauthenticated welcome rejected; disconnecting");
        reject_session_peer();
        return;
      }
      handle_welcome(p);
      return;
    case ServerRoute::DisconnectNotice: {
      auto notice = decode_server_disconnect(p);
      if (!notice) return;
      RC::StringType line = u"server disconnected client: ";
      for (char c : notice->reason) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      write_native_debug_log(line);
      handle_terminal_disconnect(notice->code, notice->reason);
      return;
    }
    case ServerRoute::VoiceTicket: handle_voice_ticket(p); return;
    case ServerRoute::VoiceSpeaker: handle_voice_speaker(p); return;
    case ServerRoute::PlayerIdentity: handle_player_identity(p); return;
    case ServerRoute::PlayerName: handle_player_name_packet(p); return;
    case ServerRoute::Snapshot: {
      const std::uint32_t id = u32_at(p, 7);
      if (id == 0 || id == local) {
        ++net.selfPackets;
        return;
      }
      if (net.departed_player_ids.contains(id) || !select(id, true)) return;
      const CoalesceResult result = coalesced.offer(p, local, current_player_context().movement.remoteSequence);
      if (result == CoalesceResult::OutOfOrder) ++net.outOfOrderPackets;
      if (result == CoalesceResult::SelfPacket) ++net.selfPackets;
      return;
    }
    case ServerRoute::WorldEnvironment: accept_world_environment(p); return;
    case ServerRoute::PlayerSpawn: handle_player_spawn(p); return;
    case ServerRoute::PlayerDespawn:
      coalesced.remove(u32_at(p, 7));
      handle_player_despawn(p);
      return;
    case ServerRoute::CatalogMetadata:
      if (bridge.pipe) bridge.pipe->enqueue_outbound(p);
      return;
    case ServerRoute::ResourceEvent: {
      Net::ResourceEventMessage message;
      if (!Net::decode_resource_event(p, message) || (message.flags & 1U) == 0) return;
      handle_server_lua_command(message);
      if (bridge.pipe) bridge.pipe->enqueue_outbound(p);
      return;
    }
    case ServerRoute::MechanismState:
      if (world.policy) {
        std::array<std::uint8_t, 59> packet{};
        std::copy(p.begin(), p.end(), packet.begin());
        world.policy->receive_mechanism_packet(packet);
      }
      return;
    case ServerRoute::WorldObjectDecision:
      if (world.policy) {
        std::array<std::uint8_t, 33> packet{};
        std::copy(p.begin(), p.end(), packet.begin());
        world.policy->apply_world_object_decision(packet);
        ++net.world_object_decisions;
      }
      return;
    // Routes whose selection is the id at 7 (the table already refused 0 and,
    // where it must, the local id).
    case ServerRoute::RemoteAction:
    case ServerRoute::EquipmentState:
    case ServerRoute::RangedSync:
    case ServerRoute::EquipmentPresence:
      if (!select(u32_at(p, 7), true)) return;
      break;
    case ServerRoute::ArmorState:
    case ServerRoute::RangedState:
    case ServerRoute::SpellCastState:
    case ServerRoute::StateSync: {
      const std::uint32_t id = u32_at(p, 7);
      if (id != local && id != 0 && !select(id, true)) return;
      if (id == 0 && route != ServerRoute::SpellCastState && route != ServerRoute::StateSync) return;
      break;
    }
    case ServerRoute::Skin:
    case ServerRoute::BodyHead: {
      const std::uint32_t id = u32_at(p, 7);
      if (id != 0 && id != local && !select(id, true)) return;
      break;
    }
    case ServerRoute::RangedProjectile:
      if (!select(u32_at(p, 11), true)) return;
      break;
    case ServerRoute::RangedProjectileUpdate:
    case ServerRoute::RangedProjectileEnd: {
      const std::uint32_t owner = find_player_by_ranged_projectile(u32_at(p, 7));
      if (owner == 0 || !select(owner, false)) return;
      break;
    }
    case ServerRoute::RangedImpact: {
      const std::uint32_t owner = find_player_by_ranged_projectile(u32_at(p, 7));
      if (owner == 0 || !select(owner, false)) {
        const std::uint32_t id = u32_at(p, 11);
        if (id != 0 && id != local && !select(id, true)) return;
      }
      break;
    }
    case ServerRoute::SpellProjectileSpawn: {
      const std::uint32_t owner = u32_at(p, 11);
      if (owner != local && owner != 0 && !select(owner, true)) return;
      break;
    }
    case ServerRoute::SpellProjectileSnapshot:
    case ServerRoute::SpellProjectileDespawn: {
      // The local player's own projectiles are in the mod's table, not a context's.
      if (find_spell_projectile_for_packet(u32_at(p, 7)) != nullptr) break;
      const std::uint32_t owner = find_player_by_spell_projectile(u32_at(p, 7));
      if (owner == 0 || !select(owner, false)) return;
      break;
    }
    case ServerRoute::MagicImpact: {
      if (find_active_spell_projectile(u32_at(p, 7)) != nullptr) break;
      const std::uint32_t owner = find_player_by_spell_projectile(u32_at(p, 7));
      if (owner != 0 && select(owner, false)) break;
      const std::uint32_t id = u32_at(p, 11);
      if (id != 0 && id != local && !select(id, true)) return;
      break;
    }
    // Where the selection is not required, a player refused a context (the
    // table is full) still drops the packet: it is not the local player's.
    case ServerRoute::HitResult: {
      const std::uint32_t target = u32_at(p, 11), attacker = u32_at(p, 7);
      if (target != 0 && target != local) {
        if (!select(target, true)) return;
      } else if (attacker != 0 && attacker != local) {
        if (!select(attacker, true)) return;
      }
      break;
    }
    case ServerRoute::ProgressionDelta:
    case ServerRoute::ProgressionSnapshot:
    case ServerRoute::LifeState: {
      const std::uint32_t id = u32_at(p, 7);
      if (id != 0 && id != local && !select(id, true)) return;
      break;
    }
    case ServerRoute::ScriptedAnimation:
    case ServerRoute::Customization:
    case ServerRoute::ConsumableResult:
    case ServerRoute::WorldItemState:
    case ServerRoute::MonsterState:
    case ServerRoute::MonsterSpawn:
      break;
  }
  apply_routed_packet(route, p, channel);
  if (core.selected_context != nullptr) ++core.selected_context->session_touch.packets;
}

}  // namespace Brask
