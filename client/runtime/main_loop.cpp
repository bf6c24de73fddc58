#include "client/runtime/main_loop.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "client/runtime/internal_events.h"
#include "client/runtime/native_frame_handler.h"
#include "client/runtime/runtime_options.h"

namespace Brask::Client {

MainLoop::MainLoop(MainLoopSettings settings, NativeIpcClient& ipc, OverlayPort& overlay, RuntimeHost& host,
                   ScriptRuntimePort& scripts, LogWriter log, SteadyMillis clock)
    : settings_(std::move(settings)),
      ipc_(ipc),
      overlay_(overlay),
      host_(host),
      scripts_(scripts),
      log_(std::move(log)),
      clock_(std::move(clock)),
      previous_connected_(ipc.is_connected()),
      previous_epoch_(ipc.connection_epoch()),
      previous_sent_(ipc.frames_sent()),
      previous_received_(ipc.frames_received()) {
  std::uint64_t now = clock_();
  next_counter_line_ms_ = now;
  next_status_read_ms_ = now;
}

void MainLoop::start_resources(const char* started_line) {
  if (resources_started_ || resources_refused_) return;
  const auto& session = host_.session_catalog();
  const auto& downloaded = settings_.downloaded_catalog;
  if (session && !catalog_matches_session(downloaded, session->revision, session->total_bytes)) {
    // The catalog came over plain HTTP; when the game session names another
    // one, the files on disk are not what this server serves, so none may run.
    log_("error", "Client resources not started: session catalog revision=" + log_safe(session->revision) +
                      " bytes=" + std::to_string(session->total_bytes) + " differs from downloaded revision=" +
                      log_safe(downloaded.revision) + " bytes=" + std::to_string(downloaded.total_bytes));
    resources_refused_ = true;
    return;
  }
  if (!session) {
    log_("warning", "Session catalog metadata not received; downloaded catalog revision=" + log_safe(downloaded.revision) +
                        " could not be checked");
  }
  if (!scripts_.start()) throw std::runtime_error("Client resources failed to start");
  log_("info", started_line);
  resources_started_ = true;
}

void MainLoop::track_connection() {
  bool connected = ipc_.is_connected();
  std::uint64_t epoch = ipc_.connection_epoch();
  bool epoch_changed = epoch != previous_epoch_;
  if (epoch_changed) {
    host_.notify_ipc_connection(false);
    host_.reset_native_listener_pose();
  }
  if (epoch_changed || connected != previous_connected_) {
    std::string word;
    if (connected) {
      host_.notify_ipc_connection(true);
      word = epoch_changed ? "endpoint reset and reconnected" : "connected";
    } else {
      if (!epoch_changed) host_.notify_ipc_connection(false);
      word = "disconnected";
    }
    log_(connected ? "info" : "warn", "Client IPC " + word);
    previous_epoch_ = epoch;
    previous_connected_ = connected;
    if (connected) {
      host_.send_input_capture_state(true);
      for (std::uint16_t key = 1; key <= 255; ++key) {
        if (host_.bound_key_count(key) != 0) host_.send_bound_key_capture(key, true);
      }
      host_.send_listener_tracking(true);
    } else {
      host_.reset_native_listener_pose();
    }
  }
  if (ipc_.foreign_servers_refused() != previous_refusals_) {
    // Logged for the first squatter of the run only, not once per attempt.
    bool first = previous_refusals_ == 0;
    previous_refusals_ = ipc_.foreign_servers_refused();
    if (first) {
      log_("warning", "Client IPC refused a pipe server not owned by the game: server pid=" +
                          std::to_string(ipc_.last_foreign_server_pid()) +
                          " game pid=" + std::to_string(settings_.game_pid));
    }
  }
}

void MainLoop::log_frame_counters(std::uint64_t now) {
  if (ipc_.frames_sent() != previous_sent_ || ipc_.frames_received() != previous_received_) {
    previous_sent_ = ipc_.frames_sent();
    previous_received_ = ipc_.frames_received();
    counters_changed_ = true;
  }
  if (counters_changed_ && now >= next_counter_line_ms_) {
    log_("info", "Client IPC frames sent=" + std::to_string(previous_sent_) +
                     " received=" + std::to_string(previous_received_));
    counters_changed_ = false;
    next_counter_line_ms_ = now + kCounterLineIntervalMs;
  }
}

bool MainLoop::run_pass() {
  if (!overlay_.is_game_running()) return false;
  std::uint64_t now = clock_();

  if (!overlay_.chat_hotkey_enabled() && now >= next_status_read_ms_) {
    next_status_read_ms_ = now + kStatusReadIntervalMs;
    auto ready = read_gameplay_status(settings_.gameplay_status_path);
    if (ready && *ready) {
      overlay_.set_chat_hotkey_enabled(true);
      log_("info", "Gameplay world ready; chat hotkey enabled");
    }
  }
  if (!resources_started_ && overlay_.chat_hotkey_enabled()) {
    start_resources("Gameplay world ready; client resources started");
  }

  ipc_.poll(now);
  track_connection();
  log_frame_counters(now);

  std::vector<std::uint8_t> frame;
  auto handle = [&] {
    if (!handle_native_frame(frame, host_, &scripts_, last_server_sequence_)) return;
    if (overlay_.chat_hotkey_enabled()) return;
    overlay_.set_chat_hotkey_enabled(true);
    log_("info", "Gameplay world ready via native IPC; chat hotkey enabled");
    start_resources("Native IPC ready; client resources started");
  };
  // Control frames are all acted on as read; script events at most 64 a pass.
  while (ipc_.pop_control_frame(frame)) handle();
  for (std::size_t i = 0; i < kFramesPerPass && ipc_.pop_frame(frame); ++i) handle();

  if (resources_started_) scripts_.update(now);
  host_.audio().update();
  host_.send_listener_tracking(false);
  overlay_.pump();
  return true;
}

std::uint64_t MainLoop::idle_wait_ms() {
  const std::uint64_t now = clock_();
  std::uint64_t until = now + kMaxIdleWaitMs;
  auto due = [&](std::uint64_t at) { until = std::min(until, at); };
  if (ipc_.has_received_frames()) due(now);  // more than one pass takes
  if (!ipc_.is_connected()) due(ipc_.next_connect_ms());
  else if (ipc_.has_unsent_frames()) due(now);
  if (!overlay_.chat_hotkey_enabled()) due(next_status_read_ms_);
  if (counters_changed_) due(next_counter_line_ms_);
  if (resources_started_) {
    if (auto next = scripts_.next_update_ms()) due(*next);
  }
  if (host_.audio().has_sounds()) due(now);
  // Typing in the chat or clicking a captured document must not wait out the
  // idle bound.
  if (overlay_.needs_prompt_pass()) due(now);
  // At least the one millisecond the loop always slept between passes.
  return until <= now ? 1 : std::max<std::uint64_t>(until - now, 1);
}

void MainLoop::run(const IdleWait& wait) {
  while (run_pass()) wait(idle_wait_ms());
  finish();
}

void MainLoop::finish() {
  if (resources_started_) scripts_.stop_all();
  overlay_.shutdown();
  log_("info", "Game exited; client runtime stopped");
}

}  // namespace Brask::Client
