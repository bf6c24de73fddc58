// The client runtime's single-threaded loop after start-up: game watch,
// gameplay readiness, pipe state and frames, script tick, audio, overlay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "client/runtime/native_ipc_client.h"
#include "client/runtime/resource_downloader.h"
#include "client/runtime/runtime_host.h"
#include "client/runtime/runtime_ports.h"

namespace Brask::Client {

inline constexpr std::size_t kFramesPerPass = 64;
inline constexpr std::uint64_t kStatusReadIntervalMs = 100;
inline constexpr std::uint64_t kCounterLineIntervalMs = 5000;
// Longest wait of an idle loop: bounds what no wake source reports.
inline constexpr std::uint64_t kMaxIdleWaitMs = 100;

// Waits up to the given milliseconds or until the pipe has bytes or the game
// has ended, whichever comes first.
using IdleWait = std::function<void(std::uint64_t wait_ms)>;

struct MainLoopSettings {
  std::filesystem::path gameplay_status_path;
  // The catalog the resources were downloaded from; the session's catalog
  // metadata must name the same one before scripts may start.
  CatalogIdentity downloaded_catalog;
  std::uint32_t game_pid = 0;
};

class MainLoop {
 public:
  MainLoop(MainLoopSettings settings, NativeIpcClient& ipc, OverlayPort& overlay, RuntimeHost& host,
           ScriptRuntimePort& scripts, LogWriter log, SteadyMillis clock);

  // One pass without the sleep; false once the game process has exited.
  bool run_pass();
  // After a pass: how long the loop may wait (1 to kMaxIdleWaitMs) before the
  // next one has work that no pipe byte or game exit would announce: a frame
  // to write, a connection attempt, a status read, a counter line, a script
  // timer or bound key, a sound to finish, the overlay's input.
  std::uint64_t idle_wait_ms();
  // Passes until the game exits, waiting between them, then finish().
  void run(const IdleWait& wait);
  // After the last pass: stops the scripts and the overlay and logs the end.
  void finish();

  bool resources_started() const { return resources_started_; }
  bool resources_refused() const { return resources_refused_; }
  std::uint32_t last_server_sequence() const { return last_server_sequence_; }

 private:
  void start_resources(const char* started_line);
  void track_connection();
  void log_frame_counters(std::uint64_t now);

  MainLoopSettings settings_;
  NativeIpcClient& ipc_;
  OverlayPort& overlay_;
  RuntimeHost& host_;
  ScriptRuntimePort& scripts_;
  LogWriter log_;
  SteadyMillis clock_;

  bool resources_started_ = false;
  bool resources_refused_ = false;
  std::uint32_t last_server_sequence_ = 0;
  bool previous_connected_;
  std::uint64_t previous_epoch_;
  std::uint64_t previous_sent_;
  std::uint64_t previous_received_;
  std::uint64_t previous_refusals_ = 0;
  bool counters_changed_ = false;
  std::uint64_t next_counter_line_ms_;
  std::uint64_t next_status_read_ms_;
};

}  // namespace Brask::Client
