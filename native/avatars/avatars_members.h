// Member declarations of KvoNativeMod for the remote avatars; included inside the class body.
void update_local_defeated_presentation();
void update_local_knockback_loop_end();
void update_local_hit_displacement();
void watch_local_scripted_animation();
void update_server_monster_proxies();
void preload_remote_melee_assets();
// The checks and loads past a settled player's short way.
[[gnu::noinline]] void preload_remote_melee_pass();
void run_remote_animation_pass();
// now_at_hand: a tick count read just before (the pass's end), nothing between.
void watch_remote_locomotion_binding(bool pass_ran, std::optional<std::uint64_t> now_at_hand = std::nullopt);
void update_remote_proxy(RC::Unreal::AActor* local_pawn);
// The same inside a pass over several proxies, sharing the pawn's location.
void update_remote_proxy(RC::Unreal::AActor* local_pawn, LocalPawnAt& pawn_at);
// Whether the current rank of the players nearest the local pawn lets this one show a proxy.
bool player_in_live_set(const PlayerContext& context) const;
// A player beyond the nearest whose proxy is already gone: its update has nothing to do.
bool player_parked(const PlayerContext& context) const;
// Ranks the moving players when due; the passes over the players call it first.
void rank_live_player_proxies(RC::Unreal::AActor* local_pawn, double now_ms);
void on_anim_feed_pre_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function);
void destroy_remote_player_visuals(std::uint32_t player_id);
void configure_remote_proxy_collision(RC::Unreal::AActor* actor);
void reset_remote_spell_state(std::uint8_t destroy);
void reset_remote_ranged_state(std::uint8_t destroy);
void clear_remote_work_prop(std::uint8_t destroy);
void clear_remote_weapon_visuals(std::uint8_t destroy);
// keep_identity: the spell, cast and end time stay for a rebuild on a new mesh.
void clear_remote_spell_orb(std::uint8_t destroy, std::uint8_t sound, std::uint8_t keep_identity = 0);
void restore_remote_locomotion();
void update_remote_nameplate();
void start_remote_hit_displacement(std::span<const std::uint8_t> hit_result_packet);
void start_local_hit_displacement(std::span<const std::uint8_t> hit_result_packet);
bool play_remote_sound(RC::Unreal::UObject* sound, RC::Unreal::UObject* component, const RC::CharType* tag);
void reset_remote_action_presentation();

// Movement intake: the newest snapshot of a player per round, and the fallback
// transports' field record with the player's context already selected.
bool apply_movement_snapshot(std::span<const std::uint8_t> packet);
bool apply_json_snapshot(const JsonSnapshotFields& fields);
void update_receive_timing(double interval_ms);
void update_locomotion_chain();

// Proxy spawn, placement, teardown and presentation.
void configure_remote_proxy_defaults(RC::Unreal::AActor* actor);
RC::Unreal::AActor* current_remote_proxy_actor(RC::Unreal::UWorld* world = nullptr);
[[gnu::cold]] void trace_proxy_spawn_result(const RC::CharType* reason, bool bound);
bool spawn_remote_proxy(RC::Unreal::AActor* local_pawn);
// The spawn when the scheduler gives the current player its turn (`avatars.proxy_spawns`).
bool spawn_remote_proxy_in_turn(RC::Unreal::AActor* local_pawn);
void invalidate_remote_proxy(const RC::CharType* reason);
void refresh_remote_render_state(RC::Unreal::AActor* proxy, RC::Unreal::UObject* mesh);
void reveal_proxy_actor(RC::Unreal::AActor* actor);
void note_release_step(const char* step);
void force_proxy_visible(RC::Unreal::AActor* proxy);
void mark_authoritative_identity_received(PlayerContext& context);
void apply_remote_hit_displacement(std::array<double, 3>& target, std::uint64_t tick);

// Remote actions and animation.
// The server's action packets (8, 10) with the player at 7 selected, and its
// scripted animation states (63) unselected.
void apply_remote_action(std::span<const std::uint8_t> packet);
void apply_scripted_animation(std::span<const std::uint8_t> packet);
// True when the action owns the proxy's animation this tick.
bool update_remote_action_animation(RC::Unreal::UObject* mesh, double planar_speed, bool moving);
bool settle_remote_locomotion_idle();
// One binding step or seek of the record's visual (the machine's last step).
bool step_remote_action_binding(RC::Unreal::UObject* mesh, RemoteActionTickContext& tick, std::int64_t elapsed_ms);
// The end of a scripted one-shot: its request completed and its retry state cleared.
void complete_remote_scripted_entry(std::uint32_t revision);
// The end rules of one-shots and cast chains; nothing when none applies.
std::optional<bool> end_remote_one_shot(RC::Unreal::UObject* mesh, const RemoteActionMachineTick& tick);
bool hold_remote_fist_gate();
[[gnu::cold]] void trace_remote_action(const RC::CharType* event);
void rearm_bow_aim_transition(PlayerContext& context, std::uint64_t now_tick_ms);
[[gnu::cold]] bool report_remote_visual_failure(RemoteActionTickContext& tick, const RC::CharType* reason);
bool begin_remote_defeated_visual(RC::Unreal::UObject* mesh);
bool begin_remote_melee_stance_visual(RC::Unreal::UObject* mesh, bool hit_recovery);
bool begin_remote_rune_ready_visual(RC::Unreal::UObject* mesh);
bool play_remote_interaction_montage(std::uint8_t interaction_kind, std::uint8_t phase, bool loop);
// `now_tick_at_hand`: a tick count read right before the call, nothing between.
void update_remote_locomotion(RC::Unreal::UObject* mesh, double speed, std::uint8_t moving,
                              std::optional<std::uint64_t> now_tick_at_hand = std::nullopt);
// `found_on_ground`: the caller found the mesh live and the hands on the
// ground (remote_hands_off_ground false), with no engine call or change since.
bool feed_remote_ground_overlay(RC::Unreal::UObject* mesh, std::uint8_t moving, bool found_on_ground);
// The feed's path when the resident feed did not settle: the base blend
// space's load, a rebind and the bind phases, or a failure's report.
[[gnu::cold]] bool feed_ground_overlay_unsettled(RC::Unreal::UObject* mesh, std::uint8_t moving, bool found_on_ground,
                                                 bool layered, const GroundOverlayFeed& resident);
// A fed overlay's record: resident on the mesh and bound as the locomotion.
void settle_ground_overlay(RC::Unreal::UObject* mesh, RC::Unreal::UObject* instance, RC::Unreal::UObject* base,
                           bool layered, const LocomotionFeedValues& v, double s, std::uint8_t moving);
void stop_remote_layered_upper_body(bool keep_ground_resident);
bool feed_remote_layered_upper_body(RC::Unreal::UObject* mesh, double speed, std::uint8_t moving,
                                    std::uint64_t now_tick_ms, std::uint64_t action_elapsed_ms);
// The layered feed past its quiet test (an action or a rune is on): out of
// line, as most players each tick take that test's way out.
[[gnu::noinline]] bool feed_remote_layered_clip(RC::Unreal::UObject* mesh, double speed, std::uint8_t moving,
                                                std::uint64_t now_tick_ms, std::uint64_t action_elapsed_ms);
bool check_anim_binding_stale(RC::Unreal::UObject* mesh);
bool sample_remote_magic_upper_body(std::uint64_t now_tick_ms, MagicUpperBodySample& sample);
bool update_remote_weapon_visuals(RC::Unreal::UObject* mesh);
// The update for a player who carries something or has something of a weapon
// left: out of line, so the pass for one who carries nothing stays short.
[[gnu::noinline]] bool update_carried_weapon_visuals(RC::Unreal::UObject* mesh);
void play_remote_equipment_sounds(RC::Unreal::UObject* mesh);
void cancel_mismatched_remote_hand_actions();
// The same at a tick count the caller read for its pass.
void cancel_mismatched_remote_hand_actions(std::uint64_t now_tick_ms);
bool queue_remote_scripted_animation_visual(RC::Unreal::UObject* mesh);
bool ensure_interaction_assets_loaded();
// The combat preloads of the current player, one load of each kind per call.
void advance_remote_combat_preloads();
// The walks' steps in turn: out of line, as a settled player never gets there.
[[gnu::noinline]] void advance_remote_combat_preload_walks();
void check_remote_combat_asset_cache();
bool step_remote_defeated_preload();
void step_remote_combat_preload(bool defeated_progress, bool all_attempted);
void step_remote_directional_preload(bool all_attempted);
bool remote_combat_stages_attempted();

// Local scripted animations. The stop is the one way to end the local montage:
// true when nothing is left tracked; keep_request false also resets the request.
bool stop_local_scripted_animation(float blend_out_seconds, bool keep_request, const RC::CharType* reason);
void schedule_local_scripted_retry(const RC::CharType* stage, double base_delay_ms);
void clear_local_scripted_montage(bool count_as_stop, float blend_out_seconds, bool retain_failures);
// Gives the local life visual's root motion back to the instance it was taken from.
void release_local_life_root_motion(RC::Unreal::UObject* instance);
// The session reset's stop: the waiting stop's blend-out, else the request's, else 0.15 s.
void stop_local_scripted_for_session_reset();
void reset_local_scripted_request();
[[gnu::cold]] void log_local_scripted(RC::StringViewType text);
RC::Unreal::UObject* local_scripted_instance(RC::Unreal::UObject*& mesh);
bool local_scripted_yields() const;
bool watch_local_scripted_montage(const ScriptedAnimationDefinition& definition);
void play_local_scripted_montage(const ScriptedAnimationDefinition& definition);

// Server monsters. The appliers store a state (type 51, with the channel it
// came on) or a nameplate (type 60); the reset and the welcome mark all absent.
void apply_monster_state(std::span<const std::uint8_t> packet, std::uint8_t channel);
void apply_monster_nameplate(std::span<const std::uint8_t> packet);
void mark_all_monsters_absent();
void rank_live_monster_proxies(RC::Unreal::AActor* pawn, double now_ms);
bool monster_in_live_set(const ServerMonsterRecord& record) const;
bool step_server_monster(std::uint64_t id, ServerMonsterRecord& record, RC::Unreal::UWorld* world, double now_ms);
RC::Unreal::AActor* spawn_server_monster_proxy(std::uint64_t id, ServerMonsterRecord& record, RC::Unreal::UWorld* world,
                                               double now_ms);
bool load_one_monster_sound(const MonsterKindDefinition& kind);
void present_server_monster_cue(ServerMonsterRecord& record, const MonsterKindDefinition& kind,
                                RC::Unreal::UObject* mesh, RC::Unreal::UWorld* world, double now_ms);
void update_server_monster_nameplate(ServerMonsterRecord& record, RC::Unreal::AActor* proxy,
                                     const MonsterKindDefinition& kind, double now_ms);
void update_server_monster_proxy_motion(ServerMonsterRecord& entry, RC::Unreal::AActor* proxy,
                                        RC::Unreal::UWorld* world, double dt, double now_ms);

// Remote animation steps that read the current context or the shared caches.
[[gnu::cold]] void log_locomotion_handover(std::uint64_t tick_ms, bool overlay, const RC::CharType* reason);
[[gnu::cold]] bool report_ground_overlay_failure(RC::Unreal::UObject* mesh, const RC::CharType* reason);
bool is_melee_overlay_instance(RC::Unreal::UObject* anim_instance);
// is_melee_overlay_instance for a caller that found the overlay class valid
// with no engine call since.
bool is_instance_of_valid_overlay_class(RC::Unreal::UObject* anim_instance);
[[gnu::cold]]
bool report_layered_upper_body_failure(const LayeredClipSelection& selection, const RC::CharType* reason,
                                       bool terminal);
// Sends the melee preloader to `stage`, at once or, when `word` repeats, 500 ms on.
void request_layered_preload(const RC::CharType* word, std::uint8_t stage);
bool take_magic_upper_body_sample(std::uint64_t now_tick_ms, LayeredClipSelection& selection);
bool take_ranged_upper_body_sample(std::uint64_t now_tick_ms, LayeredClipSelection& selection);
bool remote_rune_in_hand(std::uint64_t now_tick_ms);
bool fill_magic_upper_body_sample(MagicUpperBodySample& sample, std::uint8_t row, std::uint8_t kind,
                                  std::uint32_t event_id, std::uint16_t spell_id, std::uint32_t duration_ms,
                                  float time, float cast_position, float alpha, bool looping);
bool sample_remote_ranged_upper_body(std::uint64_t now_tick_ms, RangedUpperBodySample& sample);

// The animation pass, locomotion, ground overlay and watchdogs' own steps.
void unbind_remote_locomotion();
// The resident overlay instance becomes the locomotion binding of row 0.
void bind_overlay_as_locomotion(RC::Unreal::UObject* mesh, RC::Unreal::UObject* instance,
                                RC::Unreal::UObject* blend_space);
// The pinned base blend space of row 0, loaded at most once a second; null while missing.
RC::Unreal::UObject* base_locomotion_blend_space();
// Remembers what the overlay was last fed, and the gait that follows from it.
void note_overlay_locomotion_feed(const LocomotionFeedValues& values, double speed, std::uint8_t moving);
[[gnu::cold]] void append_remote_visual_trace(const RC::StringType& text);
void drop_remote_overlay_record(const char16_t* stage);
void resume_quiesced_mesh(RC::Unreal::UObject* mesh);
bool overlay_class_valid();
bool remote_action_layered();
bool remote_hands_off_ground();
LocomotionInputs remote_locomotion_inputs();
// The row's own asset: fed while bound, else bound one step a tick. Out of
// the update's line, which a player on the ground overlay leaves before it.
[[gnu::noinline]] void feed_or_bind_locomotion_row(RC::Unreal::UObject* mesh, int row, double s, bool moving,
                                                   const LocomotionInputs& in, double now, std::uint64_t tick);
[[gnu::cold]] void fail_locomotion_bind(RC::Unreal::UObject* mesh, const RC::CharType* message);
bool remote_last_pose_held();
void hide_remote_proxy_for_missing_mesh(RC::Unreal::AActor* proxy);
void run_quiesce_watchdog(RC::Unreal::UObject* mesh);
// The nameplate, armor and locomotion-mesh events; returns the live mesh they looked up.
RC::Unreal::UObject* write_remote_animation_traces();
void write_remote_feed_traces(RC::Unreal::UObject* live_mesh);

// Remote torch fire on the shown torch, for the current player context.
bool ensure_remote_torch_fire(RC::Unreal::UObject* component);
void clear_remote_torch_fire(bool destroy);
void record_torch_fire_stage(const RC::CharType* status);
// One line of the weapon visual to "equipment-presentation.log" (kind 255: no weapon field).
[[gnu::cold]] void log_weapon_visual_event(const RC::CharType* stage, std::uint8_t kind, bool with_socket);
