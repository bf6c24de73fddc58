// The per-frame driver (after every engine tick) and the actor-tick pass.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "native/avatars/presentation_helpers.h"
#include "native/avatars/work_props.h"
#include "native/core/breadcrumbs.h"
#include "native/core/context_prefetch.h"
#include "native/core/kvo_native_mod.h"
#include "native/engine/debug_log.h"
#include "native/engine/lookups.h"
#include "native/engine/object_validity.h"
#include "native/engine/shared_helpers.h"
#include "platform/win32/clock.h"
#include "platform/win32/fault_guard.h"
#include "platform/win32/process.h"

namespace Brask {

namespace {

constexpr std::uint32_t kMaxJoinRetries = 8;
constexpr std::uint64_t kStateRequestSpacingMs = 300;

// The session poll runs on while any player fails this: a snapshot has come, the proxy is alive,
// its visual is ready and the presentation is confirmed.
bool context_fully_presented(const PlayerContext& c) {
  return c.server_timeline.remoteSnapshotSeen != 0 && is_live_object(c.proxy.remoteProxy) &&
         c.proxy.visualReady != 0 && c.presentation.presentationConfirmed != 0;
}

// A context that has heard from its peer, or still holds a proxy (hidden once
// the snapshots stop), is presented and listed for the world policy.
bool holds_remote_player(const PlayerContext& c) {
  return c.server_timeline.remoteSnapshotSeen != 0 || c.proxy.remoteProxy != nullptr || c.proxy.remoteProxyHandle != 0;
}

// Reads every projectile and shot slot, which is the cost that the quiet mark below saves. A slot
// counts by an id or an actor, either one alone.
bool holds_shot_or_visual(const PlayerContext& c) {
  if (c.remote_marker.remoteMarker != nullptr || c.weapon_visuals.weaponActor != nullptr ||
      c.remote_effects.effect_actor != nullptr || c.ranged_clear.rangedVisualActor != nullptr ||
      c.rune_visual.rune_actor != nullptr || c.spell_presentation_tail.spell_visual_actor != nullptr) {
    return true;
  }
  for (const auto& slot : c.spell_projectiles)
    if (slot.projectile_id != 0 || slot.fallback_actor != nullptr) return true;
  for (const auto& slot : c.ranged_shots)
    if (slot.shot_id != 0 || slot.projectile_id != 0 || slot.visual_actor != nullptr) return true;
  return false;
}

// A player only named so far (no snapshot, no proxy, no shot or visual of
// its own) has nothing to present: a server naming many costs the tick next
// to nothing. Once found so, its slots are not read again until a server
// packet was handled for it.
bool has_something_to_show(PlayerContext& c) {
  auto& touch = c.session_touch;
  if (!holds_remote_player(c)) {
    if (touch.quiet_at != 0 && touch.quiet_at == touch.packets + 1) return false;
    if (!holds_shot_or_visual(c)) {
      // Stored one higher, so that 0 can mean "not known to be quiet". With 0 packets the mark is
      // 1; after the next packet the test compares 1 with 2 and the slots are read again.
      touch.quiet_at = touch.packets + 1;
      return false;
    }
  }
  // Clears the mark, so once the player has nothing left the slots are read again before it counts
  // as quiet.
  touch.quiet_at = 0;
  return true;
}

}  // namespace

// True as soon as one remote player lacks a join record, or has one that is not active, named and
// with its identity applied. Empty entries, ids below 1, the own id and departed players do not
// count, as they would keep the retry armed for nothing.
bool KvoNativeMod::has_incomplete_remote_join() const {
  for (const auto& [id, context] : core.player_contexts) {
    if (!context || id < 1 || id == net.playerId) continue;
    if (net.departed_player_ids.count(id) != 0) continue;
    auto it = net.player_join_records.find(id);
    if (it == net.player_join_records.end()) return true;
    const PlayerJoinRecord& r = it->second;
    if (!(r.active && r.name_known && r.identity_applied)) return true;
  }
  return false;
}

// True only if a request was handed to the connection; false covers a missing connection, the
// spacing and a failed send alike.
bool KvoNativeMod::send_state_request() {
  if (core.options.transport != "enet" || !net.connected || net.playerId == 0) return false;
  if (net.enet_host == nullptr || net.enet_peer == nullptr || !enet_peer_connected()) return false;
  const std::uint64_t now = Platform::tick_count_ms();
  // 0 means that nothing was asked yet, so the first request does not wait.
  if (net.last_state_request_ms != 0 && now - net.last_state_request_ms < kStateRequestSpacingMs) return false;
  // Time and sequence move on before the send, so a failed request also keeps the spacing and its
  // number is not used again.
  net.last_state_request_ms = now;
  ++net.state_request_sequence;
  StoredPacket<31, 23> packet;
  // The fields adjoin: 7 + 4 = 11, 11 + 4 = 15, and the 8-byte time ends at 23.
  packet.put_u32(7, net.playerId);
  packet.put_u32(11, net.state_request_sequence);
  packet.put_u64(15, now);
  if (send_enet_reliable(packet.bytes, 1)) {
    ++net.stateRequestsSent;
    ++net.packetsSent;
    flush_enet_host();
    // With no player known, this count is what keeps the session poll going. Each request sent
    // takes one off, so that polling ends by itself.
    if (core.player_contexts.empty() && net.warmup_count > 0) --net.warmup_count;
    return true;
  }
  ++net.stateRequestFailures;
  ++net.droppedPackets;
  return false;
}

// Works in two modes. Until the actor-tick hook is in, it runs the front-end automation and the
// network itself; afterwards the actor pass carries the session, and the tick steps in only for
// players not yet presented or for a pass that did not come. Local work comes before the remote
// players, and the world policy comes last, because it is given the actors collected on the way.
void KvoNativeMod::game_thread_tick(RC::Unreal::UEngine* engine, float delta_seconds) {
  // A nested call returns at once: it would otherwise refill the lists and move the player
  // selection that the outer tick is using.
  if (engine == nullptr || core.tick.in_tick) return;
  core.tick.in_tick = true;
  // Each step is noted before it runs, so after a failure the last entry names the step that was
  // under way.
  auto& trace = core.tick.trace;
  bool failed = false;
  try {
    // Everything after the re-entry check, guarded against exceptions and machine faults.
    const auto fault = Platform::run_fault_guarded([&] {
      // Hooks on other threads read it while the tick writes it.
      std::atomic_ref<std::uint32_t>(core.game_thread_id).store(Platform::current_thread_id(), std::memory_order_relaxed);
      core.update_counter.fetch_add(1);
      ++core.tick.tick_count;
      trace.add("update_work_prop_attachments");
      update_work_prop_attachments(core.options.runtime_directory, false);
      trace.add("ensure_runtime_ready");
      ensure_runtime_ready();
      if (core.options.anim_hook_debug && !core.hooks.anim_pre) [[unlikely]] {
        trace.add("install_anim_pre_hook");
        install_anim_pre_hook();
      }
      // The hooks here are tried again on every tick until their flag is set.
      if (!core.hooks.consumables_complete) {
        trace.add("install_consumable_authority_hooks");
        install_consumable_authority_hooks();
      }
      if (!core.hooks.armor) {
        trace.add("install_armor_authority_hook");
        install_armor_authority_hook();
      }
      if (!core.hooks.door_query) {
        trace.add("install_mechanism_door_query_hook");
        install_mechanism_door_query_hook();
      }
      update_lifecycle_phase();
      // Tested before the steps below use the pawn; the actor pass makes the same test for itself.
      if (core.local_pawn != nullptr && !is_gameplay_pawn_candidate(core.local_pawn)) [[unlikely]] {
        trace.add("invalidate_local_pawn");
        invalidate_local_pawn(u"engine-tick ownership validation failed");
      }
      if (!core.hooks.actor_tick) {
        trace.add("run_front_end_automation");
        run_front_end_automation();
        trace.add("network_tick");
        network_tick();
        // Needs a pawn and at least 181 update rounds. Once the hook flag is set this branch is no
        // longer taken, so the front-end automation stops with it.
        if (core.options.actor_tick_hook && core.update_counter.load() >= 181 && core.local_pawn != nullptr) {
          trace.add("install_actor_tick_proxy_hook");
          install_actor_tick_proxy_hook();
        }
      } else if (core.local_pawn == nullptr && core.tick.tick_count % 5 == 0) [[unlikely]] {
        // With the hook in, this is where the tick looks for a pawn lost in travel, every fifth
        // tick. Phase and map mark are set along with it, as the gameplay test for the world
        // policy reads both.
        trace.add("find_local_player_actor");
        if (RC::Unreal::AActor* pawn = find_local_player_actor()) {
          core.local_pawn = pawn;
          core.lifecycle_phase = 4;
          core.main_map_loaded = true;
          write_native_debug_log(u"game-thread world ownership reacquired local pawn after travel");
        }
      }
      trace.add("send_gameplay_ready_signal");
      send_gameplay_ready_signal();
      trace.add("update_chapter_screen");
      update_chapter_screen(core.local_pawn, net.connected);
      trace.add("process_client_runtime_events");
      process_client_runtime_events();
      trace.add("send_audio_listener_pose");
      send_audio_listener_pose();
      trace.add("apply_viewport_input_capture");
      apply_viewport_input_capture(engine);
      trace.add("tick_voice_chat");
      tick_voice_chat();

      RC::Unreal::AActor* pawn = core.local_pawn;
      // Taken once, after the steps that may change the pawn, and used for the rest of the tick.
      const bool pawn_live = pawn != nullptr && is_live_object(pawn);
      if (pawn_live) {
        trace.add("update_local_authority");
        update_local_authority(pawn);
        send_world_item_drop_intents(pawn);
        auto& id = identity;
        const double now = monotonic_now_ms();
        if (id.appearance_received && id.appearance_change_pending && now >= id.appearance_change_not_before_ms)
            [[unlikely]] {
          // All built indices are overwritten together before the identity steps below run, so
          // these already see the change in this tick.
          id.built_skin_index = 255;
          id.built_armor_index = 255;
          id.built_body_index = 255;
          id.built_head_index = 255;
          id.identity_dirty = true;
          id.next_identity_rebuild_ms = 0;
          id.appearance_change_pending = false;
          // Moves the earliest time for another change on by 250 ms: a change made at 1000 sets it
          // to 1250.
          id.appearance_change_not_before_ms = now + 250.0;
          id.identity_status = u"mutable-identity-scheduled";
        }
        trace.add("local_identity");
        maintain_local_identity_binding();
        update_local_identity_body_generation();
        update_local_identity_head_visual();
        update_local_identity_body_publication();
        trace.add("local_presentation");
        update_local_defeated_presentation();
        update_local_knockback_loop_end();
        update_local_hit_displacement();
        watch_local_scripted_animation();
      }

      // Keeps the retry armed while a join is incomplete. When all are complete the attempts go
      // back to 0, so a player who joins later gets the full number again.
      const auto update_join_retry = [this] {
        if (has_incomplete_remote_join()) {
          net.join_retry_armed = true;
        } else {
          net.join_retry_armed = false;
          net.join_retry_attempts = 0;
          net.join_retry_next_ms = 0;
        }
      };
      update_join_retry();
      const auto retry_due = [this](std::uint64_t now) {
        return net.connected && net.join_retry_armed && net.join_retry_attempts < kMaxJoinRetries &&
               now >= net.join_retry_next_ms;
      };
      // Asked only when the poll could run, and it stops at the first player not
      // yet presented: every context's lines are cold at this point of the tick.
      const auto poll_needed = [&] {
        for (const auto& [pid, context] : core.player_contexts)
          if (context && !context_fully_presented(*context)) return true;
        // With no player known the loop above finds nothing to wait for; the warm-up count lets
        // the first requests go out all the same.
        if (core.player_contexts.empty() && net.warmup_count > 0) return true;
        return retry_due(Platform::tick_count_ms());
      };

      const bool enet = core.options.transport == "enet";
      // Left out while an actor pass is running, because that pass services the session and moves
      // the proxies itself.
      if (core.hooks.actor_tick && enet && pawn_live && !core.tick.actor_tick_pass_running && poll_needed()) {
        trace.add("session_poll");
        ++core.tick.engineTickPolls;
        // The session is serviced before the contexts are looked at, so that packets already
        // waiting count; the retry state is then worked out again, as they may have completed a
        // join.
        ensure_enet_connection();
        service_enet_session();
        update_join_retry();
        const std::uint64_t now = Platform::tick_count_ms();
        const bool due = retry_due(now);
        bool any_seen = false;
        for (const auto& [pid, context] : core.player_contexts)
          if (context && context->server_timeline.remoteSnapshotSeen != 0) any_seen = true;
        // Without a single snapshot a request is tried on every polled tick, and the spacing
        // inside send_state_request holds that to one per 300 ms.
        if (!any_seen || due) {
          if (due) {
            const std::uint32_t before = net.join_retry_attempts++;
            // The wait doubles up to a cap: 1000, 2000, 4000, then 8000 ms for the fourth and
            // later attempts.
            net.join_retry_next_ms = now + (1000ULL << std::min<std::uint32_t>(before, 3));
          }
          trace.add("send_state_request");
          send_state_request();
          service_enet_session();
        }
        if (net.reliable_snapshot_burst > 0) {
          trace.add("send_movement_snapshot");
          send_movement_snapshot(pawn);
          service_enet_session();
        }
        const auto& ids = core.tick.context_ids;
        const auto& held = core.tick.context_pointers;
        sorted_player_contexts_into(core.tick.context_ids, core.tick.context_pointers);
        // The collected pointers hold only as long as no context is erased. The walk hands this
        // count to select_walked_player with each entry, so that an erasure during an update can
        // be noticed.
        const std::uint64_t erased_before = core.player_contexts_erased;
        LocalPawnAt pawn_at;
        rank_live_player_proxies(pawn, monotonic_now_ms());
        for (std::size_t i = 0; i < ids.size(); ++i) {
          // Selecting sets shared state: current_player_context() and the remote update steps work
          // on the player selected here.
          if (!select_walked_player(*this, ids, held, i, erased_before)) continue;
          PlayerContext& c = current_player_context();
          if (c.server_timeline.remoteSnapshotSeen == 0 || player_parked(c)) continue;
          trace.add("update_remote_proxy");
          ++core.tick.engineTickProxyUpdates;
          update_remote_proxy(pawn, pawn_at);
          if (c.proxy.visualReady != 0) ++core.tick.engineTickVisualReady;
        }
        // A selection left behind would make later code work on the last player walked and not on
        // the default context.
        clear_player_context_selection();
      }
      if (core.hooks.actor_tick && enet && pawn_live && !core.tick.actor_tick_pass_running &&
          (core.tick.last_actor_tick_frame <= 0 ||
           static_cast<std::int64_t>(core.update_counter.load()) - core.tick.last_actor_tick_frame > 1)) {
        // The last pass noted its update round. With 100 noted, round 101 is a gap of 1 and
        // normal; at 102 a round went by without a pass, so the tick runs one itself. 0 or less
        // means that none has finished yet. Both sides are signed, so the difference cannot wrap.
        trace.add("actor_tick_fallback");
        ++core.tick.engineTickFallbacks;
        run_actor_tick_pass(pawn, delta_seconds);
      }
      trace.add("apply_server_position_command");
      apply_server_position_command();
      maintain_server_freeze_anchor();

      if (bridge.camera_rig) {
        trace.add("camera_rig");
        const CameraContext context = sample_camera_context();
        const std::uint64_t tick_ms = Platform::tick_count_ms();
        // Reported on every tick without a connected pipe, and before the rig's own tick, which
        // then already works with the loss.
        if (!bridge.pipe || !bridge.pipe->is_connected())
          bridge.camera_rig->on_ipc_session_lost(CameraRequestKind::client, context, "camera-ipc-disconnected", tick_ms);
        bridge.camera_rig->tick(context, tick_ms);
        RC::Unreal::AActor* rig = bridge.camera_rig->rig_actor();
        // The policy is told about a rig only when its actor differs from the last one.
        if (rig != nullptr && rig != core.hooks.last_camera_rig_actor && world.policy) world.policy->exempt_object(rig);
        core.hooks.last_camera_rig_actor = rig;
        forward_camera_results();
      }
      trace.add("world_state");
      apply_world_time_and_weather();
      apply_weather_rain_audio();
      update_world_items();
      update_server_monster_proxies();
      update_lua_world_texts();

      std::vector<std::uint32_t>& ids = core.tick.context_ids;
      std::vector<PlayerContext*>& held = core.tick.context_pointers;
      // Collected again, although the session poll may have filled the same lists, because packets
      // handled since then can add or remove players.
      sorted_player_contexts_into(ids, held);
      const std::uint64_t erased_before = core.player_contexts_erased;
      auto& proxies = core.tick.proxy_actors;
      auto& presentation = core.tick.presentation_actors;
      // The lists hold bare actor pointers, so they are built anew on every tick and serve that
      // tick only.
      proxies.clear();
      presentation.clear();
      // Room grows with the players presented, once: the lists keep their capacity.
      // The actors a player holds, for the world policy.
      const auto list_remote_player_actors = [&](PlayerContext& c) {
        proxies.push_back(c.proxy.remoteProxy);
        proxies.push_back(c.remote_marker.remoteMarker);
        presentation.push_back(c.weapon_visuals.weaponActor);
        presentation.push_back(c.remote_effects.effect_actor);
        presentation.push_back(c.ranged_clear.rangedVisualActor);
        presentation.push_back(c.rune_visual.rune_actor);
        presentation.push_back(c.spell_presentation_tail.spell_visual_actor);
        // The policy passes over empty slots: only the shots' actors are
        // listed, from the slots ever claimed. A player who never claimed one
        // leaves its table (a line of its own) unread.
        const auto claimed = [](const auto& table, std::size_t used) {
          // A count above the table's size gives the whole table and not a read past its end.
          return std::span(table).first(std::min(used, table.size()));
        };
        if (const std::size_t used = c.spell_presentation_tail.projectile_slots_used; used != 0)
          for (const auto& slot : claimed(std::as_const(c.spell_projectiles), used))
            if (slot.fallback_actor != nullptr) presentation.push_back(slot.fallback_actor);
        if (const std::size_t used = c.remote_ranged.shot_slots_used; used != 0)
          for (const auto& slot : claimed(std::as_const(c.ranged_shots), used))
            if (slot.visual_actor != nullptr) presentation.push_back(slot.visual_actor);
      };
      // Runs on the current context: a selected player's, or the default one.
      const auto present_remote_player = [&] {
        trace.add("remote_player");
        PlayerContext& c = current_player_context();
        preload_remote_melee_assets();
        update_remote_armor_mesh_generation();
        update_remote_appearance_visual();
        update_remote_identity_head_visual();
        update_remote_customization();
        update_remote_bow_presentation();
        bool pass_ran = false;
        if (c.anim_feed.animationPassRequested != 0 && enet && !core.tick.animation_pass_running) {
          trace.add("run_remote_animation_pass");
          // Set around the pass to keep a second one from starting inside it; if the pass fails,
          // the end of the tick clears it.
          core.tick.animation_pass_running = true;
          // Zeroed first, so that an end time left by another player's pass is not taken for this
          // one; if it stays 0 the clock is read.
          core.tick.pass_end_tick_ms = 0;
          run_remote_animation_pass();
          core.tick.animation_pass_running = false;
          ++c.animation_pass.passes;
          // The pass ended by reading the tick count; nothing runs between it and the watcher.
          const std::uint64_t ended = core.tick.pass_end_tick_ms;
          c.animation_pass.lastPassTick = ended != 0 ? ended : Platform::tick_count_ms();
          pass_ran = true;
        }
        watch_remote_locomotion_binding(pass_ran, pass_ran ? std::optional(c.animation_pass.lastPassTick) : std::nullopt);
        update_remote_spell_presentation();
        // Listed last, because the updates above may create or replace these actors.
        list_remote_player_actors(c);
      };
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!select_walked_player(*this, ids, held, i, erased_before)) continue;
        if (!has_something_to_show(current_player_context())) continue;
        // A moving player beyond the nearest shows nothing: its actors are only
        // listed for the world policy.
        PlayerContext& c = current_player_context();
        // Checked for players with a snapshot or a proxy; one with only a shot or visual of its
        // own is presented in full.
        if (holds_remote_player(c) && !player_in_live_set(c)) {
          // Effects its spells left while it was out still end when due.
          if (core.options.magic_replication && (c.remote_effects.burn_maybe_active || c.remote_effects.visual_actors_used != 0))
            expire_remote_spell_effects(monotonic_now_ms(), false);
          list_remote_player_actors(c);
        } else
          present_remote_player();
      }
      clear_player_context_selection();
      // The fallback transports' peer lives in the default context (no selection).
      if (!enet && core.default_context_seeded && holds_remote_player(core.default_player_context)) [[unlikely]] {
        present_remote_player();
        clear_player_context_selection();
      }
      trace.add("update_spell_projectile_visuals");
      update_spell_projectile_visuals();
      // Monster proxies are added after the players and before the policy runs, so that it gets
      // them in the same list.
      for (auto& [id, m] : avatars.monster_states)
        if (UObject* object = live_monster_proxy_actor(m)) presentation.push_back(object);
      trace.add("run_remote_presentation_warmup");
      run_remote_presentation_warmup();
      if (world.policy) {
        trace.add("world_policy_tick");
        record_breadcrumb("world-policy-tick", 0, 0, 0);
        // Either sign is enough: the phase itself, or a loaded map together with a pawn.
        const bool gameplay = core.lifecycle_phase == 4 || (core.main_map_loaded && core.local_pawn != nullptr);
        world.policy->tick(core.local_pawn, proxies, presentation, gameplay);
        record_breadcrumb_returned();
      }
    });
    failed = fault.has_value();
  } catch (...) {
    failed = true;
  }
  // A failure skips the rest of the tick. What the failed step would have put back, the animation
  // flag and the player selection, is put back here, or the next tick would find both still set.
  if (failed) [[unlikely]] {
    core.tick.animation_pass_running = false;
    clear_player_context_selection();
    write_native_debug_log(u"engine post-tick GameThread update failed");
  }
  // Reached after success and failure alike, as faults and exceptions both end above; otherwise
  // one failure would block every later tick.
  core.tick.in_tick = false;
}

// One round of session work and proxy placement for the local pawn. It has its own guard, so when
// the engine tick calls it as a fallback, a failure here does not end that tick.
void KvoNativeMod::run_actor_tick_pass(RC::Unreal::AActor* actor, float /*delta_seconds*/) {
  auto& trace = core.tick.trace;
  bool failed = false;
  try {
    const auto fault = Platform::run_fault_guarded([&] {
      // Comes before the pawn test, so it sees every actor this is called with.
      track_local_projectile_location(actor);
      if (actor == nullptr || actor != core.local_pawn || core.tick.actor_tick_pass_running) return;
      // This return and those around it leave before the running flag is set, so there is nothing
      // to undo.
      if (!is_gameplay_pawn_candidate(actor)) {
        trace.add("invalidate_local_pawn");
        invalidate_local_pawn(u"actor-tick ownership validation failed");
        return;
      }
      if (core.options.transport != "enet") return;
      core.tick.actor_tick_pass_running = true;
      clear_player_context_selection();
      trace.add("actor_tick_pass");
      observe_inventory_armor_slot(actor, false);
      sample_local_actions(actor);
      double start = monotonic_now_ms();
      ensure_enet_connection();
      // Serviced before and after the snapshot goes out, so the proxies are placed from the latest
      // packets. Both calls feed the same maximum time.
      service_enet_session();
      core.tick.pollEnetMaxMs = std::max(core.tick.pollEnetMaxMs, monotonic_now_ms() - start);
      start = monotonic_now_ms();
      send_movement_snapshot(actor);
      core.tick.sendSnapshotMaxMs = std::max(core.tick.sendSnapshotMaxMs, monotonic_now_ms() - start);
      start = monotonic_now_ms();
      service_enet_session();
      core.tick.pollEnetMaxMs = std::max(core.tick.pollEnetMaxMs, monotonic_now_ms() - start);
      const auto& ids = core.tick.actor_pass_ids;
      const auto& held = core.tick.actor_pass_pointers;
      // Lists of its own: the pass can run inside the engine tick, whose lists stay untouched.
      sorted_player_contexts_into(core.tick.actor_pass_ids, core.tick.actor_pass_pointers);
      const std::uint64_t erased_before = core.player_contexts_erased;
      LocalPawnAt pawn_at;
      rank_live_player_proxies(actor, monotonic_now_ms());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!select_walked_player(*this, ids, held, i, erased_before)) continue;
        // Nothing to place for a player who never sent a snapshot, or one
        // beyond the nearest whose proxy is gone.
        const PlayerContext& c = current_player_context();
        // A player without a snapshot is still updated when an animation pass was requested for
        // it.
        if (c.server_timeline.remoteSnapshotSeen == 0 && c.anim_feed.animationPassRequested == 0) continue;
        if (player_parked(c)) continue;
        trace.add("actor_tick_update_remote_proxy");
        start = monotonic_now_ms();
        update_remote_proxy(actor, pawn_at);
        core.tick.updateProxyMaxMs = std::max(core.tick.updateProxyMaxMs, monotonic_now_ms() - start);
        // A debugging aid: at 60 rounds a second, 1800 rounds are 30 seconds.
        if (core.options.debug_writes && core.options.anim_audit && core.update_counter.load() % 1800 == 0)
          write_locomotion_chain_audit(actor);
      }
      clear_player_context_selection();
      // Noted only after the whole walk, so a failed pass leaves a gap that the engine tick's
      // fallback can see.
      core.tick.last_actor_tick_frame = static_cast<std::int64_t>(core.update_counter.load());
      core.tick.actor_tick_pass_running = false;
    });
    failed = fault.has_value();
  } catch (...) {
    failed = true;
  }
  // Clearing the running flag matters most: left set, it would turn away each later pass and the
  // session poll.
  if (failed) {
    clear_player_context_selection();
    write_native_debug_log(u"actor tick proxy update failed");
    core.tick.actor_tick_pass_running = false;
  }
}

}  // namespace Brask
