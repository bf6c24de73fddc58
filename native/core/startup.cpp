// The framework's two callbacks (engine ready, per-update round), the one-time
// runtime preparation, the lifecycle phase and the world policy's two senders.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/host_file_path.h"
#include "native/engine/path_join.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "platform/win32/fault_guard.h"
#include "platform/win32/files.h"

namespace Brask {

namespace {

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so the decimal sign stays a point: 0 becomes "0" and 501.0 becomes "501". That text fits well
// within 64 bytes, and r.ptr marks its end because no terminator is written.
std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Replaces the file in the runtime folder whole; failures are silent.
void replace_runtime_file(const RC::StringType& folder, RC::StringViewType name, const std::string& text) {
  const auto path = host_file_path(path_join(folder, name));
  if (!path) return;
  // The temporary file sits beside its target, for example native-light-telemetry.json.tmp.
  auto temp = *path;
  temp += ".tmp";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  (void)Platform::replace_file_via_temp(*path, temp, std::span<const std::uint8_t>(bytes, text.size()), false);
}

}  // namespace

void KvoNativeMod::on_engine_initialized() {
  // Published before the hooks go in, so code reached through a hook that reads g_mod finds this
  // instance.
  g_mod.store(this);
  try {
    // The status below goes to the configured folder, never to the default one
    // where an old run's file would read as this run's.
    resolve_runtime_directory_option();
    apply_engine_ini_throttle_fallback();
    install_chapter_trigger_guard();
    install_subsystem_capture_hook();
    install_engine_tick_post_hook();
    install_world_policy_begin_play_hook();
    install_world_policy_end_play_hook();
    // This flag decides who drives the rounds: true makes on_framework_update return at once,
    // while a tick hook that did not install leaves it false and the update callback takes over.
    core.tick_driver_live = core.hooks.engine_tick_post;
    write_native_debug_log(u"native startup: world/menu/animation UObject access assigned to engine GameThread");
    write_startup_status();
  } catch (...) {
    // The framework's callback must not see an exception; what was installed stays.
    core.tick_driver_live = core.hooks.engine_tick_post;
  }
}

void KvoNativeMod::on_framework_update() {
  if (core.hooks.engine_tick_post || core.tick_driver_live) return;
  // fetch_add returns the old value, so the added 1 makes this round's own number; the first round
  // is 1.
  const std::uint64_t round = core.update_counter.fetch_add(1) + 1;
  auto& t = core.telemetry;
  const double now = monotonic_now_ms();
  // The first round has no predecessor and gives no interval. The maximum is not cleared with the
  // others below: rounds at 0, 500 and 1001 ms leave 501.
  if (t.last_round_ms > 0 && now > t.last_round_ms) t.frame_max_ms = std::max(t.frame_max_ms, now - t.last_round_ms);
  t.last_round_ms = now;
  if (t.first_round_ms <= 0) t.first_round_ms = now;
  try {
    // Must come first, since preparation reads the options tested below. If it throws, the rest of
    // the round is skipped and the next round tries again.
    ensure_runtime_ready();
    if (core.options.anim_hook_debug && !core.hooks.anim_pre) install_anim_pre_hook();
    update_lifecycle_phase();
    run_front_end_automation();
    network_tick();
    // Round 181 is the earliest. A missing pawn only postpones the install, as the test is
    // repeated each round until the hook is in.
    if (core.options.actor_tick_hook && !core.hooks.actor_tick && core.update_counter.load() >= 181 &&
        core.local_pawn != nullptr)
      install_actor_tick_proxy_hook();
    // With the mark at 0 this first holds in round 301, then in round 602. The mark moves even
    // when debug writes are off.
    if (round - t.tick_log_mark > 300) {
      t.tick_log_mark = round;
      if (core.options.debug_writes) write_native_debug_log(u"tick");
    }
    // The first round writes at once; after that more than 1000 ms must have passed, so a round
    // exactly 1000 ms later does not write.
    if (t.last_write_ms <= 0 || now - t.last_write_ms > 1000.0) {
      // The running counts are closed into the _prev fields before the write, because those are
      // what write_light_telemetry reports.
      t.proxy_updates_prev = t.proxy_updates;
      t.snapshot_sends_prev = t.snapshot_sends;
      t.snapshot_receives_prev = t.snapshot_receives;
      t.proxy_updates = t.snapshot_sends = t.snapshot_receives = 0;
      // Moved before the write, so a write that throws is not repeated in the very next round.
      t.last_write_ms = now;
      write_light_telemetry();
      // These two maxima are read directly by the write, so they may be cleared only after it.
      t.proxy_apply_interval_max_ms = 0;
      t.actual_target_error_max = 0;
    }
  } catch (const std::exception& e) {
    write_update_exception(e.what());
    write_native_debug_log(u"native update caught std exception");
  } catch (...) {
    write_update_exception(nullptr);
    write_native_debug_log(u"native update caught unknown exception");
  }
}

void KvoNativeMod::write_light_telemetry() {
  const PlayerContext& c = current_player_context();
  const auto& t = core.telemetry;
  std::string text = "{\n";
  bool first = true;
  // Puts the comma before each entry except the first, which leaves none trailing. The value is
  // inserted as it stands, so it must already be valid JSON text.
  const auto add = [&](const char* key, const std::string& value) {
    if (!first) text += ",\n";
    first = false;
    text += "  \"";
    text += key;
    text += "\": ";
    text += value;
  };
  add("tick", std::to_string(core.update_counter.load()));
  add("proxyUpdatesPerSec", std::to_string(t.proxy_updates_prev));
  add("snapshotSendsPerSec", std::to_string(t.snapshot_sends_prev));
  add("snapshotReceivesPerSec", std::to_string(t.snapshot_receives_prev));
  add("proxyApplyIntervalMaxMs", number_text(t.proxy_apply_interval_max_ms));
  add("actualTargetErrorMax", number_text(t.actual_target_error_max));
  add("snapshotBufferCount", std::to_string(c.movement_samples.count));
  add("remoteSpeed", number_text(c.movement.remoteSpeed));
  add("remoteAnimSpeed", number_text(c.locomotion_chain.animationSpeed));
  add("remoteAnimShouldMove", c.movement.reportsMove != 0 ? "true" : "false");
  add("sendIntervalMs", number_text(net.send_interval_ms));
  add("receiveIntervalMs", number_text(c.movement.receiveIntervalMs));
  add("receiveIntervalEmaMs", number_text(c.net_timing.receiveIntervalEmaMs));
  add("receiveJitterEmaMs", number_text(c.net_timing.receiveJitterEmaMs));
  add("adaptiveRenderDelayMs", number_text(c.net_timing.renderDelayMs));
  add("frameMaxMs", number_text(t.frame_max_ms));
  text += "\n}\n";
  replace_runtime_file(core.options.runtime_directory, u"native-light-telemetry.json", text);
}

// A null what selects the "unknown" form. Otherwise the text is escaped, so a message with quotes,
// such as configure "failed", cannot end the JSON string early.
void KvoNativeMod::write_update_exception(const char* what) {
  std::string text = "{\"tick\":" + std::to_string(core.update_counter.load());
  if (what != nullptr) {
    text += ",\"exception\":\"std\",\"what\":\"" + json_escape(what) + "\"}";
  } else {
    text += ",\"exception\":\"unknown\"}";
  }
  text += "\n";
  replace_runtime_file(core.options.runtime_directory, u"native-update-exception.json", text);
}

void KvoNativeMod::ensure_runtime_ready() {
  // Pairs with the release store in prepare_runtime: a thread that reads true here also sees the
  // options, identity and policy written before that store.
  if (core.runtime_ready.load(std::memory_order_acquire)) return;
  // The update thread and the game thread may both arrive before the engine-tick
  // hook is live: the second waits here and then finds the work done.
  if (core.readiness_owner.load() == std::this_thread::get_id()) return;
  // A nested call from the preparing thread has already returned above; std::mutex is not
  // recursive, so it must not reach this lock.
  std::unique_lock<std::mutex> lock(core.readiness_mutex);
  // Relaxed is enough here, because the mutex already orders this read after the work of the
  // previous holder.
  if (core.runtime_ready.load(std::memory_order_relaxed)) return;
  core.readiness_owner.store(std::this_thread::get_id());
  // Clears the claim on a normal return and on an exception. It is declared after the lock and so
  // destroyed before it: the claim is gone before another thread can enter and set its own.
  struct OwnerReset {
    std::atomic<std::thread::id>& owner;
    ~OwnerReset() { owner.store(std::thread::id{}); }
  } owner_reset{core.readiness_owner};
  // A machine fault unwinds without destructors: caught here, the lock and the
  // claim are released first, then the fault goes on to the caller's guard, so
  // the next call prepares anew as after an exception.
  std::optional<Platform::MachineFault> fault = Platform::run_fault_guarded([this] { prepare_runtime(); });
  if (!fault) return;
  // Done by hand in the same order as the destructors would, claim first and lock second, since
  // raising the fault skips them.
  owner_reset.owner.store(std::thread::id{});
  lock.unlock();
  Platform::raise_machine_fault(fault->code, fault->address);
}

// Every step up to the runtime_ready store must bear repeating: an exception or fault before it
// leaves the flag false, and the next call starts again from the top.
void KvoNativeMod::prepare_runtime() {
  read_leading_options();
  if (auto key = load_join_credential(core.options.server_id)) {
    net.join_password_key = *key;
    net.join_password_key_present = true;
    // Wipes the local copy; net holds the key from here on.
    key->fill(0);
    write_native_debug_log(u"protected server join credential loaded");
  }
  read_remaining_options();
  if (auto folder = host_file_path(core.options.runtime_directory)) {
    // The error_code overload keeps a folder that cannot be created from throwing and ending the
    // preparation.
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
  try {
    // Drops an identity left by an earlier, failed attempt before the factory makes a new one.
    net.device_identity.reset();
    net.device_identity = factories.device_identity ? factories.device_identity() : nullptr;
    if (net.device_identity && net.device_identity->ensure()) {
      net.device_serial = net.device_identity->serial();
      write_native_debug_log(net.device_identity->is_hardware_backed()
                                 ? u"device identity ready (TPM-backed)"
                                 : u"device identity ready (software-backed fallback)");
    } else {
      // An identity whose ensure() returned false is not kept, so a non-null device_identity after
      // this block means ensure() succeeded. The handler below does the same for an exception, and
      // preparation goes on without an identity.
      net.device_identity.reset();
      net.device_serial.clear();
      write_native_debug_log(u"device identity unavailable; network authentication disabled");
    }
  } catch (...) {
    net.device_identity.reset();
    net.device_serial.clear();
    write_native_debug_log(u"device identity initialization failed; network authentication disabled");
  }
  if (world.policy) {
    MultiplayerWorldPolicy::Config config;
    config.enabled = core.options.world_policy;
    config.dryRun = core.options.world_policy_dry_run;
    config.aiSpawnSuppression = core.options.ai_spawn_suppression;
    config.destroyNpcStates = core.options.destroy_npc_states;
    config.actorBudgetPerTick = static_cast<std::uint32_t>(core.options.world_policy_budget);
    config.propertyBudgetPerTick = 256;
    world.policy->configure(config, core.options.runtime_directory);
    world.policy->mechanism_intent_sender = [this](const Net::MechanismIntentPacket& p) {
      return send_mechanism_intent(p);
    };
    world.policy->set_observation_sender(
        [this](const MultiplayerWorldPolicy::WorldObjectObservation& o) { return send_world_object_observation(o); });
    // Preparation may run before the engine-ready callback, in which case this passes false.
    world.policy->set_begin_play_hook_installed(core.hooks.begin_play);
  }
  install_crash_context_logger(core.options.runtime_directory);
  // Stored after the identity and policy are set up, because other threads pass the fast check
  // from here on. An exception in the writes below no longer causes a second preparation.
  core.runtime_ready.store(true, std::memory_order_release);
  write_native_debug_log(u"runtime ready");
  write_progression_catalog();
  write_startup_status();
}

// Phase 0 becomes 1 at count 31. A loaded main map sets 4 from whatever phase holds, even in the
// same call, and nothing here lowers the phase again.
void KvoNativeMod::update_lifecycle_phase() {
  if (core.lifecycle_phase == 0 && core.update_counter.load() > 30) core.lifecycle_phase = 1;
  if (core.main_map_loaded) core.lifecycle_phase = 4;
}

bool KvoNativeMod::send_mechanism_intent(const Net::MechanismIntentPacket& packet) {
  if (!net.connected || net.enet_peer == nullptr || net.playerId == 0 || !enet_peer_connected()) return false;
  return send_enet_reliable(packet.bytes, 1);
}

bool KvoNativeMod::send_world_object_observation(const MultiplayerWorldPolicy::WorldObjectObservation& o) {
  if (!net.connected || net.enet_peer == nullptr || !enet_peer_connected() || net.playerId == 0) return false;
  // A zero key or kind is refused before the sequence is raised, so it uses up no number and does
  // not count as dropped.
  if (o.object_key == 0 || o.kind == 0) return false;
  // Raised before the send, so a failed send leaves a gap in the numbers.
  ++core.observation_sequence;
  // The 33 bytes are filled without gaps: header 0 to 6, player 7 to 10, sequence 11 to 14, time
  // 15 to 22, key 23 to 30, kind 31, flags 32.
  StoredPacket<34, 33> packet;
  packet.put_u32(7, net.playerId);
  packet.put_u32(11, core.observation_sequence);
  packet.put_u64(15, Platform::tick_count_ms());
  packet.put_u64(23, o.object_key);
  packet.put_u8(31, o.kind);
  // One bit per flag: first and third set, second clear, gives 1 + 4 = 5.
  packet.put_u8(32, static_cast<std::uint8_t>((o.first ? 1 : 0) | (o.second ? 2 : 0) | (o.third ? 4 : 0)));
  if (send_enet_reliable(packet.bytes, 1)) {
    ++net.packetsSent;
    ++core.observations_sent;
    return true;
  }
  // Only a send that was tried and failed counts as dropped; the early returns above leave both
  // counters alone.
  ++net.droppedPackets;
  return false;
}

}  // namespace Brask
