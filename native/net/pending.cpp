// Neutral bodies of the other subsystems' appliers the session hands packets
// to, until they are built (listed in docs/architecture.md).
#include "native/core/kvo_native_mod.h"

namespace Brask {

void KvoNativeMod::apply_world_time_and_weather() {}
void KvoNativeMod::apply_weather_rain_audio() {}
void KvoNativeMod::apply_movement_snapshot(std::span<const std::uint8_t, 67>) {}
void KvoNativeMod::apply_json_snapshot(std::string_view) {}
void KvoNativeMod::apply_routed_packet(ServerRoute, std::span<const std::uint8_t>, std::uint8_t) {}

}  // namespace Brask
