// The network tick: find the local pawn, drive the chosen transport (ENet
// session, raw UDP or the file pair) and update the remote proxies.
#include <enet/enet.h>

#include <cmath>
#include <filesystem>

#include "native/core/context_prefetch.h"
#include "native/core/kvo_native_mod.h"
#include "native/diagnostics/proxy_audit.h"
#include "native/engine/debug_log.h"
#include "native/engine/host_file_path.h"
#include "native/engine/lookups.h"
#include "native/engine/reflection_call.h"
#include "native/engine/shared_helpers.h"
#include "native/avatars/movement_intake.h"
#include "native/net/fallback_transports.h"
#include "native/net/json_fields.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

// Minimum spacing of outgoing snapshots for both the ENet and the raw-UDP sender: at 8 ms, at most
// about 125 a second however fast the game ticks.
constexpr double kSnapshotIntervalMs = 8.0;
constexpr std::uint64_t kUdpHelloIntervalMs = 1000;

// Runs the step at once on this thread and keeps only the longest duration seen. With a maximum of
// 2.0 ms, a step of 1.5 ms changes nothing and one of 2.4 ms raises it to 2.4.
template <typename F>
void timed(double& max_ms, F&& step) {
  const double start = monotonic_now_ms();
  step();
  const double spent = monotonic_now_ms() - start;
  if (spent > max_ms) max_ms = spent;
}

// Takes only what parse_ipv4 accepts as an address. Otherwise there is no endpoint, and the
// raw-UDP callers neither send nor read.
std::optional<Platform::Ipv4Endpoint> server_endpoint(const OptionsState& options) {
  auto address = Platform::parse_ipv4(options.server);
  if (!address) return std::nullopt;
  return Platform::Ipv4Endpoint{*address, options.port};
}

}  // namespace

void KvoNativeMod::network_tick() {
  // Once another driver runs the tick, a call from outside that tick must do nothing, or the same
  // work would run twice.
  if (core.tick_driver_live && !core.tick.in_tick) return;
  RC::Unreal::AActor* pawn = find_local_player_actor();
  if (pawn == nullptr) [[unlikely]] {
    if (ticks_since_mp_debug_event(*this) > 300) write_mp_debug_json(u"find_local_player_actor", u"not-found");
    return;
  }
  // Stored before any sending: send_movement_snapshot refuses a pawn that differs from
  // core.local_pawn.
  core.local_pawn = pawn;
  if (core.options.actor_tick_hook && core.hooks.actor_tick) [[unlikely]] {
    core.tick_driver_live = true;
    return;
  }
  // The phase doubles as a once-only guard, so the log line and the startup status are not written
  // again on each tick while it stays 4.
  if (core.lifecycle_phase != 4) [[unlikely]] {
    core.lifecycle_phase = 4;
    core.main_map_loaded = true;
    write_native_debug_log(u"native gameplay marker: local pawn found; frontend startup scanner disabled");
    write_startup_status();
  }
  core.main_map_loaded = true;
  sample_local_actions(pawn);
  if (core.options.anim_audit && ticks_since_mp_debug_event(*this) > 600) [[unlikely]] {
    static const RC::StringType kMesh[] = {u"CharacterMesh0"};
    if (RC::Unreal::UObject* mesh = find_component_by_class_and_name(pawn, u"/Script/Engine.SkeletalMeshComponent", kMesh)) {
      describe_skeletal_mesh_json(*this, mesh);
      // Moved, not copied: the hand-over needs no memory ("{}" fits in place).
      PlayerContext& own = current_player_context();
      diagnostics.local_mesh_description_json.swap(own.mesh_description_json);
      // The swap leaves the previous diagnostics text in the context, so it is put back to the
      // empty object here.
      own.mesh_description_json = u"{}";
    }
  }

  auto& t = core.tick;
  // The order decides the transport: "enet" wins even when raw_udp is set, and the file pair is
  // used only when neither is chosen.
  if (core.options.transport == "enet") {
    ensure_enet_connection();
    // The session is serviced before and after the send, and both runs feed the same maximum,
    // which therefore holds the longer of the two.
    timed(t.pollEnetMaxMs, [&] { service_enet_session(); });
    timed(t.sendSnapshotMaxMs, [&] { send_movement_snapshot(pawn); });
    timed(t.pollEnetMaxMs, [&] { service_enet_session(); });
  } else if (core.options.raw_udp) {
    service_native_udp();
  } else {
    const std::uint64_t round = core.update_counter.load();
    // The file is written every second update: after round 10 comes round 12. The flag lets the
    // very first write go at any round, since with the stored round still 0 the comparison alone
    // would hold it back in rounds 0 and 1.
    if (!net.outbox_written || round >= net.last_outbox_write_round + 2) {
      net.outbox_written = true;
      // The round is noted before the write, so a failed write also waits two updates instead of
      // being repeated on the next one.
      net.last_outbox_write_round = round;
      write_local_snapshot_outbox(pawn);
    }
    if (round >= net.last_inbox_read_round + 2) {
      net.last_inbox_read_round = round;
      read_snapshot_inbox();
    }
  }

  LocalPawnAt pawn_at;
  rank_live_player_proxies(pawn, monotonic_now_ms());
  // These are references to the tick's own lists, so they show what the sorting call below puts
  // there, and the lists' memory is reused from tick to tick.
  const auto& ids = t.network_ids;
  const auto& held = t.network_pointers;
  sorted_player_contexts_into(t.network_ids, t.network_pointers);
  // Taken before the walk and handed on with the held pointers: an update inside the loop may
  // erase contexts, and a changed count is the sign that a pointer collected earlier may no longer
  // be good.
  const std::uint64_t erased_before = core.player_contexts_erased;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!select_walked_player(*this, ids, held, i, erased_before)) continue;
    // A player who never sent a snapshot, or one beyond the nearest whose
    // proxy is gone, has no proxy to place: the update would return at
    // once, so it is not even timed.
    const PlayerContext& c = current_player_context();
    if ((c.server_timeline.remoteSnapshotSeen != 0 || c.anim_feed.animationPassRequested != 0) && !player_parked(c))
      timed(t.updateProxyMaxMs, [&] { update_remote_proxy(pawn, pawn_at); });
    if (core.options.debug_writes && core.options.anim_audit && core.update_counter.load() % 1800 == 0) [[unlikely]] {
      write_locomotion_chain_audit(pawn);
    }
    if (ticks_since_mp_debug_event(*this) > 600) [[unlikely]]
      write_mp_debug_json(u"snapshot", u"post-remote-update");
  }
  // The walk leaves its last player selected. The default-context update below relies on no player
  // being selected.
  clear_player_context_selection();
  // The fallback transports carry one unnamed peer, whose snapshots land in the
  // default context; without this update its proxy would never be spawned or placed.
  if (core.options.transport != "enet" && core.default_context_seeded &&
      core.default_player_context.server_timeline.remoteSnapshotSeen != 0) {
    timed(t.updateProxyMaxMs, [&] { update_remote_proxy(pawn); });
    clear_player_context_selection();
  }
}

// Passes a chain of gates (pawn, connection, player id, join placement, interval) before it
// samples, because sampling moves on the sampler state shared with the join placement and the
// position applier. True only when a packet was handed over for sending.
bool KvoNativeMod::send_movement_snapshot(RC::Unreal::AActor* pawn) {
  if (pawn == nullptr || pawn != core.local_pawn) return false;
  if (!is_gameplay_pawn_candidate(pawn)) {
    invalidate_local_pawn(u"snapshot ownership validation failed");
    return false;
  }
  if (!ensure_enet_connection()) return false;
  // Until the session has a connection, an id and a connected peer, the call spends its turn on
  // servicing the session and sends nothing.
  if (!net.connected || net.playerId == 0 || !enet_peer_connected()) {
    service_enet_session();
    return false;
  }
  // Checked before the send time is touched, so a pawn still waiting for its placement does not
  // use up an interval.
  if (!place_local_pawn_for_join(pawn)) return false;
  const std::uint64_t ticks = Platform::tick_count_ms();
  const double now = monotonic_now_ms();
  // A negative time means nothing was sent yet, so the first snapshot passes at once. After a send
  // at 1000.0 ms, a call at 1005.0 is refused and one at 1008.0 goes through.
  if (net.last_snapshot_send_ms >= 0 && net.last_snapshot_send_ms + kSnapshotIntervalMs > now) return false;
  if (net.last_snapshot_send_ms >= 0 && now > net.last_snapshot_send_ms) {
    net.send_interval_ms = now - net.last_snapshot_send_ms;
  }
  // Stamped before the send, so a failed attempt also waits out the interval rather than being
  // retried on every tick.
  net.last_snapshot_send_ms = now;
  net.last_snapshot_tick = ticks;
  const MovementSnapshotFields fields = net.sampler.sample(read_movement_readout(pawn, ticks), net.playerId);
  const auto packet = encode_movement_snapshot(fields);
  // While the burst count is above 0, snapshots go reliably on the reliable channel. Starting from
  // 3, three successful sends bring it to 0 and the fourth goes unreliably. A failed send does not
  // lower the count.
  const bool reliable = net.reliable_snapshot_burst > 0;
  if (!send_enet_packet(packet, reliable ? kChannelReliable : kChannelUnreliable, reliable)) {
    ++net.droppedPackets;
    // A failed send alone does not end the session: connected is cleared only when the peer has
    // left the connected state. A missing peer reads as 0, which is ENet's disconnected state.
    net.peerState = net.enet_peer != nullptr ? static_cast<ENetPeer*>(net.enet_peer)->state : 0;
    if (net.peerState != ENET_PEER_STATE_CONNECTED) net.connected = false;
    return false;
  }
  if (reliable) {
    --net.reliable_snapshot_burst;
    ++net.reliableSnapshotsSent;
  }
  ++net.packetsSent;
  ++core.telemetry.snapshot_sends;
  return true;
}

// The acknowledgement is prepared elsewhere and stays pending until a send succeeds, so after a
// failure a later call sends the same bytes again.
bool KvoNativeMod::send_server_position_ack() {
  if (!net.position_ack.pending || core.options.transport != "enet" || !net.connected || net.playerId == 0 ||
      net.enet_host == nullptr || !enet_peer_connected()) {
    return false;
  }
  if (!send_enet_reliable(net.position_ack.packet, kChannelReliable)) {
    ++net.positionAckSendFailures;
    ++net.droppedPackets;
    return false;
  }
  ++net.positionAcksSent;
  ++net.packetsSent;
  net.position_ack.pending = false;
  // Flushed so that the acknowledgement leaves now instead of waiting for the next service of the
  // host.
  flush_enet_host();
  return true;
}

// Clearing the ready flag along with the socket matters: ensure_native_udp_socket goes by the flag
// alone and would otherwise never open a new one. A second call changes nothing.
void KvoNativeMod::close_raw_udp_socket() {
  net.native_udp_socket.reset();
  net.native_udp_ready = false;
  net.raw_udp_socket = NetState::kInvalidSocket;
}

// A failed open leaves the ready flag false, so the next call tries again.
bool KvoNativeMod::ensure_native_udp_socket() {
  if (!core.options.raw_udp) return false;
  if (net.native_udp_ready) return true;
  std::uint32_t error = 0;
  auto socket = Platform::DatagramSocket::open(error);
  if (!socket) {
    write_mp_debug_json(u"native-udp", u"socket failed");
    return false;
  }
  net.native_udp_socket = std::move(socket);
  net.native_udp_ready = true;
  write_native_debug_log(u"native UDP ready");
  return true;
}

// Has two stages, told apart by the player id: hellos until a welcome has set it, snapshots
// afterwards. The result says only that a socket is there, not that something was sent.
bool KvoNativeMod::service_native_udp() {
  if (!ensure_native_udp_socket()) return false;
  read_udp_datagrams();
  const std::uint64_t ticks = Platform::tick_count_ms();
  if (net.playerId == 0) {
    // After a successful hello at tick 5000 the next one goes at 6001 at the earliest. A hello
    // that failed to send leaves the flag false and is repeated on the next call.
    if (!net.udp_hello_sent || ticks > net.udp_hello_tick + kUdpHelloIntervalMs) {
      send_udp_hello();
      read_udp_datagrams();
    }
    return true;
  }
  const double now = monotonic_now_ms();
  if (net.last_udp_snapshot_ms < 0 || now - net.last_udp_snapshot_ms >= kSnapshotIntervalMs) {
    auto server = server_endpoint(core.options);
    const std::string text = build_local_snapshot_json(core.local_pawn, true);
    if (server && !text.empty()) {
      auto result = net.native_udp_socket->send_to(std::as_bytes(std::span(text.data(), text.size())), *server);
      // The time moves only after a successful send, so unlike on the ENet path a failed snapshot
      // is tried again on the next call, with a fresh sample.
      if (result.ok()) net.last_udp_snapshot_ms = now;
    }
    read_udp_datagrams();
  }
  return true;
}

bool KvoNativeMod::send_udp_hello() {
  if (!ensure_native_udp_socket()) return false;
  auto server = server_endpoint(core.options);
  if (!server) return false;
  // The hello takes its number from the same sampler that numbers the snapshots.
  const std::string text =
      format_udp_hello_json(static_cast<std::int64_t>(net.sampler.next_sequence()));
  auto result = net.native_udp_socket->send_to(std::as_bytes(std::span(text.data(), text.size())), *server);
  net.udp_hello_tick = Platform::tick_count_ms();
  net.udp_hello_sent = result.ok();
  return net.udp_hello_sent;
}

void KvoNativeMod::read_udp_datagrams() {
  if (!net.native_udp_ready || !net.native_udp_socket) return;
  auto server = server_endpoint(core.options);
  if (!server) return;
  // The qualifier is needed: the member function of the same name would otherwise hide the free
  // function.
  auto result = Brask::read_udp_datagrams(*net.native_udp_socket, *server,
                                          [&](const UdpDatagram& datagram, std::string_view text) {
                                            // Done before the kind is looked at, so ignored
                                            // datagrams count towards the interval too. Datagrams
                                            // at ticks 7000 and 7016 give 16.
                                            net.udp_previous_receive_tick = net.udp_receive_tick;
                                            net.udp_receive_tick = Platform::tick_count_ms();
                                            net.udp_receive_interval_ms =
                                                net.udp_receive_tick - net.udp_previous_receive_tick;
                                            switch (datagram.kind) {
                                              case UdpDatagramKind::Welcome:
                                                // This id is what switches service_native_udp from
                                                // hellos to snapshots.
                                                net.playerId = datagram.player_id;
                                                net.udp_hello_sent = true;
                                                break;
                                              case UdpDatagramKind::Snapshot: apply_json_snapshot_text(text); break;
                                              case UdpDatagramKind::ServerError:
                                                write_mp_debug_json(u"native-udp", u"server error");
                                                break;
                                              case UdpDatagramKind::Ignored:
                                              case UdpDatagramKind::ForeignSender: break;
                                            }
                                          });
  if (result.receive_error) write_mp_debug_json(u"native-udp", u"recvfrom error");
}

// An empty string means nothing to send, for a null pawn as well as after an exception. Both
// callers check for it, and no exception leaves this function.
std::string KvoNativeMod::build_local_snapshot_json(RC::Unreal::AActor* pawn, bool include_type) {
  if (pawn == nullptr) return {};
  try {
    const std::uint64_t ticks = Platform::tick_count_ms();
    // The JSON carries the pose and what it derives from it, not the game's movement data.
    const FallbackSnapshotFields sample = net.sampler.sample_fallback(read_movement_pose(pawn, ticks));
    LocalSnapshotFields fields;
    fields.sequence = static_cast<std::int64_t>(sample.sequence);
    fields.timestamp = ticks;
    fields.position = sample.position;
    fields.pitch = sample.pitch;
    fields.yaw = sample.yaw;
    fields.roll = sample.roll;
    fields.velocity = sample.velocity;
    fields.speed = sample.speed;
    return format_local_snapshot_json(fields, include_type);
  } catch (const std::exception& e) {
    RC::StringType detail = u"exception ";
    // The step through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9 where char is signed.
    for (const char* c = e.what(); *c != 0; ++c) detail.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    write_mp_debug_json(u"build_local_snapshot_json", detail);
  } catch (...) {
    write_mp_debug_json(u"build_local_snapshot_json", u"unknown-exception");
  }
  return {};
}

bool KvoNativeMod::write_local_snapshot_outbox(RC::Unreal::AActor* pawn) {
  const std::string text = build_local_snapshot_json(pawn, false);
  if (text.empty()) return false;
  try {
    auto folder = host_file_path(core.options.runtime_directory);
    if (!folder) return false;
    return write_snapshot_outbox(*folder, text);
  } catch (...) {
    write_mp_debug_json(u"write_local_snapshot", u"unknown-exception");
    return false;
  }
}

bool KvoNativeMod::read_snapshot_inbox() {
  auto folder = host_file_path(core.options.runtime_directory);
  if (!folder) return false;
  auto text = Brask::read_snapshot_inbox(*folder);
  if (!text) return false;
  // The file stays in place when its writer stops. Once the proxy has gone stale
  // (which forgets the last sequence), taking the same numbered snapshot again
  // would bring a frozen peer back for another ten seconds, over and over.
  if (*text == net.last_inbox_text && json_find_number(*text, "sequence")) return false;
  if (!apply_json_snapshot_text(*text)) return false;
  // Remembered only once applied, so a refused text is tried again on the next read.
  net.last_inbox_text = *text;
  return true;
}

// Collects the fields by key and leaves the verdict to apply_json_snapshot. The position and the
// velocity both use the keys x, y and z, so those are looked up inside their parent object.
bool KvoNativeMod::apply_json_snapshot_text(std::string_view text) {
  if (text.empty()) return false;
  JsonSnapshotFields fields;
  fields.sequence = json_find_number(text, "sequence");
  fields.x = json_find_nested_number(text, "position", "x");
  fields.y = json_find_nested_number(text, "position", "y");
  fields.z = json_find_nested_number(text, "position", "z");
  fields.pitch = json_find_nested_number(text, "rotation", "pitch");
  fields.yaw = json_find_nested_number(text, "rotation", "yaw");
  fields.roll = json_find_nested_number(text, "rotation", "roll");
  fields.vx = json_find_nested_number(text, "velocity", "x");
  fields.vy = json_find_nested_number(text, "velocity", "y");
  fields.vz = json_find_nested_number(text, "velocity", "z");
  fields.speed = json_find_number(text, "speed");
  fields.timestamp = json_find_number(text, "timestamp");
  fields.animation_state = json_find_string(text, "animationState");
  return apply_json_snapshot(fields);
}

}  // namespace Brask
