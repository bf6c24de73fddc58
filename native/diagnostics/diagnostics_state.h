// The diagnostics' record in the main object.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/ue4ss/core_types.h"

namespace Brask {

// The front end's progress as the start-up status file reports it.
struct StartupStatusFlags {
  bool native_continue_triggered = false;
  std::int32_t frontend_recovery_attempts = 0;
  bool native_disclaimer_advance_triggered = false;
  bool client_restart_seen = false;
};

struct DiagnosticsState {
  bool last_mp_debug_write_known = false;
  unsigned long long last_mp_debug_write_tick = 0;
  // Set before the catalog is written, so a failed write is not retried.
  bool progression_catalog_done = false;
  // Throttles of the dumps (monotonic ms, 0 = never written).
  double combat_debug_last_write_ms = 0;
  double locomotion_audit_last_ms = 0;
  // The multiplayer dump's peak window and the mod-side peaks it reports.
  double mp_peak_window_start_ms = 0;
  double debug_write_max_ms = 0;
  // A dump that failed (out of memory, a throwing step) is dropped; the first failure of each is logged.
  bool combat_dump_failure_logged = false;
  bool mp_dump_failure_logged = false;
  bool progression_catalog_failure_logged = false;
  bool progression_status_failure_logged = false;
  // Where the game keeps its user Engine.ini (a setting; the default is the build's).
  RC::StringType engine_ini_folder;
  bool engine_ini_fix_done = false;
  // The last description of the local character's mesh ("localMeshAnimStack").
  RC::StringType local_mesh_description_json = STR("{}");
  // Throttles of the magic and ranged dumps: monotonic ms of the last write, 0 = never.
  double last_magic_dump_ms = 0;
  double last_ranged_dump_ms = 0;
  // The anim-feed trace: ten seconds from the first traced feed, one line per 100 ms
  // plus every further feed of one tick.
  struct AnimFeedTrace {
    double start_ms = 0;
    double last_line_ms = 0;
    std::uint64_t last_tick = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t feeds_this_tick = 0;
    std::uint32_t total_feeds = 0;
    std::uintptr_t last_instance = 0;
  } anim_feed_trace;
};

// The build's default Engine.ini folder.
RC::StringViewType default_engine_ini_folder();

}  // namespace Brask
