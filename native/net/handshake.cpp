// The handshake on the live session: hello on connect, the answer to the
// device challenge, the welcome and the player name that follows it.
#include <enet/enet.h>

#include "common/sha256.h"
#include "native/core/kvo_native_mod.h"
#include "native/core/mod_options.h"
#include "native/engine/debug_log.h"
#include "native/engine/identity_catalog.h"
#include "native/net/handshake_messages.h"
#include "native/net/join_credential.h"
#include "platform/win32/clock.h"

namespace Brask {
namespace {

// Goes into both the device signature and the join proof digest, so the server has to verify with
// the same number. The packet headers carry 35 as well.
constexpr std::uint16_t kProtocolVersion = 35;

// Lowers A to F in place while it checks, so a serial with capitals passes and comes out in lower
// case. A refused serial may be left partly lowered, which is why the caller hands in a copy.
bool is_lower_hex_serial(std::string& serial) {
  if (serial.size() != 32) return false;
  for (char& c : serial) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Wipes a stack copy of key material when it goes out of scope.
template <std::size_t N>
struct WipedBytes {
  // Starts as zeros, and those zeros are what goes out as the join proof when none is computed.
  std::array<std::uint8_t, N> bytes{};
  ~WipedBytes() { wipe_bytes(bytes.data(), bytes.size()); }
};

}  // namespace

// Sends nothing unless the transport, name, serial, server id and device identity all hold. The
// server id is only checked for presence here, since the hello does not carry it.
bool KvoNativeMod::send_client_hello() {
  if (core.options.transport != "enet" || net.enet_host == nullptr || !enet_peer_connected()) return false;
  auto name = sanitize_player_name(core.options.player_name);
  if (!name) return false;
  std::string serial = net.device_serial;
  if (!is_lower_hex_serial(serial)) return false;
  if (!core.options.server_id) return false;
  // An exact comparison, made after the serial was lowered. The hello must pair the serial with
  // the public key of the same identity, or the later signature would belong to another device.
  if (!net.device_identity || !net.device_identity->is_ready() || net.device_identity->serial() != serial) return false;
  const auto hello = encode_client_hello(serial, *name, net.device_identity->public_key());
  if (!send_enet_reliable(hello, kChannelReliable)) return false;
  ++net.packetsSent;
  flush_enet_host();
  write_native_debug_log(u"ENet client hello sent");
  return true;
}

// Checks the challenge, matches the server id, signs, adds the join proof if one is wanted, and
// records the answer last. Every refusal returns before any session state changes.
bool KvoNativeMod::answer_device_challenge(std::span<const std::uint8_t> packet) {
  if (core.options.transport != "enet" || net.enet_host == nullptr || !enet_peer_connected()) return false;
  // One answer per session. The decoder refuses challenge id 0, so 0 in answered_challenge_id can
  // stand for none answered yet.
  if (net.playerId != 0 || net.session_authenticated || net.answered_challenge_id != 0) return false;
  if (packet.size() != kDeviceChallengeSize) return false;
  // The decoder holds the id, byte 47, flag and reserved-byte checks.
  auto challenge = decode_device_challenge(packet);
  if (!challenge || !core.options.server_id || !net.device_identity || !net.device_identity->is_ready()) return false;
  // The server may send its id in capitals, so it is normalised before the comparison. The
  // comparison comes ahead of signing, so a challenge naming another server never gets a signature
  // from this device.
  auto server_id = normalize_server_id(challenge->server_id);
  if (!server_id || !constant_time_equal(*server_id, *core.options.server_id)) return false;
  auto name = sanitize_player_name(core.options.player_name);
  if (!name) return false;
  DeviceSignature signature{};
  // Signs the normalised server id and the sanitised name, not the raw bytes. The digest below is
  // built from the same values, so a change to one call has to be made in the other.
  if (!net.device_identity->sign_challenge(kProtocolVersion, challenge->challenge_id, challenge->nonce, *server_id,
                                           *name, signature)) {
    return false;
  }
  WipedBytes<32> join_proof;
  // Without the flag or without a key the proof stays 32 zero bytes. The field is sent either way,
  // which keeps the packet at its fixed 111 bytes.
  if ((challenge->flags & kChallengeWantsJoinProof) != 0 && net.join_password_key_present) {
    const ProofDigest digest =
        build_device_proof_digest(kProtocolVersion, challenge->challenge_id, challenge->nonce,
                                  net.device_identity->public_key(), net.device_identity->serial(), *server_id, *name);
    join_proof.bytes = compute_join_password_proof(net.join_password_key, digest);
  }
  const auto proof = encode_device_proof(challenge->challenge_id, signature, join_proof.bytes);
  if (!send_enet_reliable(proof, kChannelReliable)) return false;
  // Set only once the send has succeeded, so a failed send leaves the guard at the top open for
  // another attempt.
  net.answered_challenge_id = challenge->challenge_id;
  net.session_authenticated = true;
  ++net.packetsSent;
  flush_enet_host();
  write_native_debug_log(u"device identity proof sent");
  return true;
}

// Starts a session from scratch: the ids are stored first, then the previous session's state is
// reset, then the opening messages go out. A packet that does not decode changes nothing.
void KvoNativeMod::handle_welcome(std::span<const std::uint8_t> packet) {
  auto welcome = decode_welcome(packet);
  if (!welcome) return;
  // Runs only when a different id replaces an earlier one, and before playerId is overwritten. A
  // first welcome, or a repeated one with the same id, skips it.
  if (net.playerId != 0 && net.playerId != welcome->player_id) {
    for (std::uint32_t id : sorted_player_context_ids()) {
      if (id != 0) destroy_remote_player_visuals(id);
    }
    clear_player_context_selection();
  }
  net.playerId = welcome->player_id;
  net.session_epoch = welcome->session_epoch;
  if (world.policy) world.policy->on_mechanism_session_connected(welcome->session_epoch, welcome->player_id);
  net.connected = true;
  mark_all_monsters_absent();
  reset_roster_tables();
  net.join_retry_armed = false;
  net.join_retry_attempts = 0;
  net.join_retry_next_ms = 0;
  net.state_request_sequence = 0;
  if (voice.chat) voice.chat->stop();
  net.last_state_request_ms = 0;
  current_player_context().lifecycle.lifecycleReceivedMs = 0;
  current_player_context().snapshot_arrival.firstSnapshotReceivedMs = 0;
  net.reliable_snapshot_burst = 3;
  net.reliableSnapshotsSent = 0;
  net.warmup_count = 4;
  reset_items_for_new_session();
  reset_local_identity_for_welcome();
  apply_session_defaults();
  reset_local_projectile_tracking();
  destroy_remote_projectile_visuals(1);
  welcome_combat_results(welcome->player_id);
  // Local clock minus server clock, so adding it to a server time gives local time: local 5000 and
  // server 12000 give -7000. Both sides become doubles before the subtraction because an unsigned
  // difference would wrap when the server is ahead.
  net.server_clock_offset_ms =
      static_cast<double>(Platform::tick_count_ms()) - static_cast<double>(welcome->server_time_ms);
  net.server_clock_offset_valid = true;
  publish_server_clock_offset();
  // The opening messages come after the resets and after playerId and connected are set.
  // send_player_name returns false without those two.
  send_progression_mutation(3, 0, 0.0F, 0);
  send_equipment_presence(true);
  send_player_name();
}

bool KvoNativeMod::send_player_name() {
  if (core.options.transport != "enet" || !net.connected || net.playerId == 0 || !enet_peer_connected()) return false;
  auto name = sanitize_player_name(core.options.player_name);
  if (!name) return false;
  // A failed send counts as a dropped packet here, while the hello and the proof just return
  // false.
  if (!send_enet_reliable(encode_player_name(net.playerId, *name), kChannelReliable)) {
    ++net.droppedPackets;
    return false;
  }
  ++net.packetsSent;
  flush_enet_host();
  return true;
}

}  // namespace Brask
