// Member declarations of KvoNativeMod for combat sync; included inside the class body.
void observe_spell_actor_begin_play(RC::Unreal::AActor* actor);
void on_local_projectile_end_play(RC::Unreal::AActor* actor, RC::Unreal::EEndPlayReason reason);
void sample_local_actions(RC::Unreal::AActor* pawn);
void track_local_projectile_location(RC::Unreal::AActor* actor);
void update_remote_bow_presentation();
void update_remote_spell_presentation();
// Ends the burning and ice pieces of the current player's spells that are due (all of them with end_all).
void expire_remote_spell_effects(double now_ms, bool end_all);
// Takes down the current player's shots in flight and spell effects (a player ranked out of the nearest).
void take_down_ranked_out_visuals();
void update_spell_projectile_visuals();
[[gnu::cold]] RC::Unreal::UObject* load_remote_bow_visual_class();
void destroy_remote_projectile_visuals(std::uint8_t destroy);
RangedShotRecord* find_active_ranged_projectile(std::uint32_t projectile_id);
SpellProjectileRecord* find_active_spell_projectile(std::uint32_t projectile_id);
void reset_local_projectile_tracking();
void clear_spell_presentation(bool destroy);
void reset_ranged_packet_record();

// Local actions and intents.
bool send_melee_hit_request(RC::Unreal::AActor* pawn, std::uint32_t action_id);
void detect_local_spell_casts(RC::Unreal::AActor* pawn, std::uint8_t movement_action, bool spell_in_hand);
bool start_local_cast(bool repeat, std::uint64_t repeat_base_ms);
bool send_magic_cast_intent(RC::Unreal::AActor* pawn, std::uint8_t phase, std::uint32_t cast_id, bool repeat);
bool commit_authored_consumable(std::uint64_t now_ms);
// Sends through the combat sink or ENet; counts sends, failures and flushes.
bool send_combat_packet(std::span<const std::uint8_t> bytes, std::uint8_t channel, bool reliable, bool flush);
bool combat_session_ready();
// The sampler's steps.
void run_local_action_sample(RC::Unreal::AActor* pawn);
void publish_local_sampler_view();
bool send_sampler_intent(const ActionIntentArguments& intent);
bool send_sampler_equipment_state();
void reset_local_action_bindings(bool lost, bool failure);
void probe_local_release(std::uint64_t now_ms);
void sample_local_hand(LocalSample& sample);
bool local_equipment_state_due(const LocalSample& sample);
void send_local_draw_intent(std::uint8_t kind, bool draw_edge);
void send_local_sheath_intent(const LocalSample& sample);
void start_local_action(std::uint8_t type, std::uint8_t weapon_kind, std::uint64_t now_ms);
void advance_local_attack(RC::Unreal::AActor* pawn, const LocalSample& sample);
void start_local_interaction(const ActionMontageInfo& montage, std::uint64_t now_ms);
void resolve_local_interaction(std::uint64_t now_ms);
bool consume_near_end(std::uint64_t now_ms);
void restart_local_consume(std::uint64_t now_ms, bool transition);
void bind_ended_consume(std::uint32_t ended_action_id);
void detect_local_ranged_release(RC::Unreal::AActor* pawn, RC::Unreal::UObject* anim_instance,
                                 std::uint8_t weapon_kind, std::uint8_t host_ranged_state, bool aim_requested,
                                 bool weapon_in_hand, bool busy_a, bool busy_b, bool busy_with_grace);
bool send_ranged_release_intent(RC::Unreal::AActor* pawn, std::uint8_t phase, std::uint32_t action_id,
                                std::uint32_t shot_id, float charge, bool active);
bool send_ranged_aim_update(RC::Unreal::AActor* pawn, float charge);
std::optional<RangedAim> local_ranged_aim(RC::Unreal::AActor* pawn, bool release_origin);

// The server's ranged appliers (exact lengths checked by the dispatcher), and
// the shot end (type 45) the dispatcher applies.
void apply_ranged_state(std::span<const std::uint8_t> packet);
void apply_ranged_sync(std::span<const std::uint8_t> packet);
void apply_remote_ranged_projectile(std::span<const std::uint8_t> packet);
void apply_ranged_projectile_update(std::span<const std::uint8_t> packet);
void apply_ranged_projectile_end(std::span<const std::uint8_t> packet);
void apply_ranged_impact(std::span<const std::uint8_t> packet);
// Hands a player impact on as a hit result (type 12); records it until the hit
// result applier is built.
void hand_on_ranged_hit(const RangedHitResultPacket& hit);

// Remote ranged presentation.
void apply_remote_ranged_hand_edge(std::uint32_t player_id, std::uint8_t weapon_kind, std::uint16_t flags,
                                   std::uint32_t item_id);
void forget_queued_ranged_animation();
bool queue_remote_ranged_animation(const RangedStatePacket& record, bool from_edge);
bool settle_remote_ranged_pose(bool from_release, std::uint32_t shot_id);
bool update_remote_ranged_weapon();
// The same at a monotonic time the caller read for its whole pass.
bool update_remote_ranged_weapon(double now_ms);
void clear_remote_ranged_components(bool destroy);
void update_remote_arrow_visuals(double now_ms);
bool spawn_remote_arrow_visual(RangedShotRecord& record);
void preload_ranged_visual_assets();
void preload_ranged_visual_assets(double now_ms);
// The preload once `ranged_visual_assets_ready` said no in this tick.
void preload_unready_ranged_visual_assets(double now_ms);
// The preloader's class retry, rows walk and paced step, when one may be due.
[[gnu::noinline]] void step_ranged_visual_preload(double now_ms);
void bind_remote_bow_anim_class(std::uint64_t now_tick_ms);
void attach_remote_nocked_arrow(std::uint64_t now_tick_ms);
void attach_remote_nocked_arrow(std::uint64_t now_tick_ms, double now_ms);
void hide_remote_nocked_arrow(const RC::CharType* reason);
void reset_remote_bow_string(bool resume, bool hard);
[[gnu::cold]] void fail_remote_bow_bind(const RC::CharType* reason);
RemoteBowShot remote_bow_shot_state(std::uint64_t now_tick_ms);

// Spells.
void track_spell_actor(RC::Unreal::AActor* actor, std::uint16_t spell_id);
void publish_ice_block_edge(RC::Unreal::AActor* piece);
void process_native_collision_event();
bool send_magic_world_impact(SpellProjectileRecord& record, double x, double y, double z);
void apply_projectile_spawn(std::span<const std::uint8_t> packet);
bool spawn_spell_projectile_visual(SpellProjectileRecord& record);
bool spawn_spell_projectile_visual_unguarded(SpellProjectileRecord& record);
bool spawn_projectile_sphere(SpellProjectileRecord& record, const std::array<float, 3>& start, bool flight,
                             double now_ms);
// The per-tick pass over one table of 32 projectile records.
void advance_spell_projectiles(std::span<SpellProjectileRecord> table, bool local_table);
// The same at a monotonic time the caller read for its pass.
void advance_spell_projectiles(std::span<SpellProjectileRecord> table, bool local_table, double now_ms);
// The server's spell appliers (types 21, 24, 25, 26).
void apply_spell_cast_state(std::span<const std::uint8_t> packet);
void apply_spell_projectile_snapshot(std::span<const std::uint8_t> packet);
void apply_spell_projectile_despawn(std::span<const std::uint8_t> packet);
void apply_magic_impact(std::span<const std::uint8_t> packet);
SpellProjectileRecord* find_spell_projectile_for_packet(std::uint32_t projectile_id);
void destroy_local_projectile_visuals(bool destroy_visuals);
RC::Unreal::AActor* find_player_pawn(std::uint32_t player_id);
bool ensure_magic_assets_loaded();
bool preload_rune_scroll_animations();
bool update_remote_rune_visual();
// The same at the tick count and monotonic time the caller read for its pass.
bool update_remote_rune_visual(std::uint64_t now_tick_ms, double now_ms);
// The same for a caller that has already advanced the rune's equip at `now_tick_ms`.
bool present_remote_rune_visual(std::uint64_t now_tick_ms, double now_ms);
void clear_remote_rune_visual(bool destroy);
void update_remote_charge_visuals();
void update_remote_charge_visuals(double now_ms);
// Configures and activates one charge effect once per cast; false when it is not live or refused.
bool activate_charge_effect(RC::Unreal::UObject* component, std::uint32_t& cast_field, bool& active,
                            std::uint32_t& counter, std::uint32_t cast_id, const std::array<float, 4>& colour);
bool update_remote_persistent_spell();
bool update_remote_persistent_spell(std::uint64_t now_tick_ms, double now_ms);
bool spawn_spell_impact_vfx(std::span<const std::uint8_t> packet);
bool apply_burn_vfx(std::span<const std::uint8_t> packet);
bool spawn_ice_block_piece_visual(std::span<const std::uint8_t> packet);

// Remote cast animation: one stored cast state into the remote action state.
bool apply_remote_cast_animation(const SpellCastStateImage& record, bool chained);
// Ends a shown Cast action: locomotion back, type, phase, event, asset and flags cleared.
void clear_remote_cast_action(PlayerContext& context);
