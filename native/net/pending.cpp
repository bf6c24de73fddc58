// Neutral bodies of the server session until it is built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"
#include "native/net/device_identity.h"

namespace Brask {

void KvoNativeMod::network_tick() {
  // Until the session is built, the network tick only finds the local pawn.
  if (core.local_pawn != nullptr) return;
  if (RC::Unreal::AActor* pawn = find_local_player_actor()) {
    core.local_pawn = pawn;
    core.main_map_loaded = true;
  }
}
void KvoNativeMod::ensure_enet_connection() {}
void KvoNativeMod::service_enet_session() {}
void KvoNativeMod::send_movement_snapshot(RC::Unreal::AActor*) {}
bool KvoNativeMod::enet_peer_connected() const { return false; }
bool KvoNativeMod::send_enet_reliable(std::span<const std::uint8_t>, std::uint8_t) { return false; }
void KvoNativeMod::flush_enet_host() {}
bool KvoNativeMod::send_server_position_ack() { return false; }
void KvoNativeMod::close_raw_udp_socket() { net.raw_udp_socket = NetState::kInvalidSocket; }

}  // namespace Brask
