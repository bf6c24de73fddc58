// The server's time of day and weather as the mod holds them: the accepted
// type-38 packet, what was applied and read back, the acknowledgement
// (type 39) prepared for the dispatcher, and the cached game subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "native/core/stored_packet.h"
#include "platform/ue4ss/unreal.h"

namespace Brask {

struct WorldEnvironmentState {
  // Written by the dispatcher's acceptance of a type-38 packet.
  std::array<std::uint8_t, 37> packet{};
  bool received = false;
  bool pending = false;
  bool rain_pending = false;
  std::uint64_t receive_tick = 0;
  // The session's server clock offset (tick count minus server time), when known.
  bool clock_offset_known = false;
  std::int64_t clock_offset_ms = 0;

  double next_apply_ms = 0;  // monotonic_now_ms
  double next_rain_ms = 0;
  std::uint32_t applied_ms_per_minute = 0;  // 0 = none yet
  bool applied_frozen = false;
  bool freeze_applied = false;
  std::uint8_t last_commanded_weather = 255;  // 255 = none
  std::uint8_t last_weather_read = 255;       // 255 = unknown
  std::int32_t clock_minutes_read = -1;
  std::uint32_t last_revision_applied = 0;
  std::optional<std::uint64_t> last_ack_server_time;
  StoredPacket<39, 27> ack;
  bool ack_send_pending = false;

  RC::Unreal::UObject* time_subsystem = nullptr;
  RC::Unreal::UObject* weather_subsystem = nullptr;
  RC::StringType apply_status;
  RC::StringType resolution_detail;
  RC::StringType rain_status;
  RC::Unreal::UObject* weather_audio_component = nullptr;
  RC::Unreal::UObject* rain_audio_component = nullptr;
  bool rain_playing = false;
};

// The game clock a packet asks for at `tick_ms`, computed in doubles so that any
// offset stays defined.
struct WorldClockTarget {
  std::int32_t days = 0, hours = 0, minutes = 0;
  float seconds = 0;
  std::int32_t minute_of_day = 0;
};
WorldClockTarget world_clock_target(const std::array<std::uint8_t, 37>& packet, bool offset_known,
                                    std::int64_t offset_ms, std::uint64_t tick_ms);

// A weather value read through a getter without inputs: present only when the
// call worked and the value is below 5.
std::optional<std::uint8_t> call_weather_getter(RC::Unreal::UObject* object, const char16_t* function);

}  // namespace Brask
