// Neutral bodies of the appliers and roster handlers the session hands packets
// to, until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::apply_server_position_command() {}
void KvoNativeMod::maintain_server_freeze_anchor() {}
void KvoNativeMod::apply_world_time_and_weather() {}
void KvoNativeMod::apply_weather_rain_audio() {}
void KvoNativeMod::close_raw_udp_socket() {
  net.native_udp_socket.reset();
  net.native_udp_ready = false;
  net.raw_udp_socket = NetState::kInvalidSocket;
}
void KvoNativeMod::apply_movement_snapshot(std::span<const std::uint8_t, 67>) {}
void KvoNativeMod::apply_json_snapshot(std::string_view) {}
void KvoNativeMod::apply_routed_packet(ServerRoute, std::span<const std::uint8_t>, std::uint8_t) {}
void KvoNativeMod::handle_player_spawn(std::span<const std::uint8_t>) {}
void KvoNativeMod::handle_player_despawn(std::span<const std::uint8_t>) {}
void KvoNativeMod::handle_player_name_packet(std::span<const std::uint8_t>) {}
void KvoNativeMod::handle_voice_ticket(std::span<const std::uint8_t>) {}
void KvoNativeMod::handle_voice_speaker(std::span<const std::uint8_t>) {}
void KvoNativeMod::handle_player_identity(std::span<const std::uint8_t>) {}
bool KvoNativeMod::place_local_pawn_for_join() { return true; }
bool KvoNativeMod::send_server_position_ack() { return false; }

}  // namespace Brask
