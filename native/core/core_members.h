// Member declarations of KvoNativeMod for the mod core; included inside the class body.

// Start-up and readiness.
void on_framework_update();
void on_engine_initialized();
void ensure_runtime_ready();
// The preparation itself, run once by ensure_runtime_ready under its lock.
void prepare_runtime();
void update_lifecycle_phase();
bool send_mechanism_intent(const Net::MechanismIntentPacket& packet);
bool send_world_object_observation(const MultiplayerWorldPolicy::WorldObjectObservation& observation);
void write_light_telemetry();
[[gnu::cold]] void write_update_exception(const char* what);

// Engine hooks.
void install_subsystem_capture_hook();
void install_engine_tick_post_hook();
void install_world_policy_begin_play_hook();
void install_world_policy_end_play_hook();
void install_anim_pre_hook();
void install_actor_tick_proxy_hook();
void install_consumable_authority_hooks();
void install_armor_authority_hook();
void install_mechanism_door_query_hook();
void on_engine_tick_pre(RC::Unreal::UEngine* engine);
void apply_viewport_input_capture(RC::Unreal::UEngine* engine);
void on_end_play(RC::Unreal::AActor* actor, RC::Unreal::EEndPlayReason reason);
void on_subsystem_constructed(RC::Unreal::UObject* object, RC::Unreal::UClass* cls);
void on_door_step_query_post(RC::Unreal::UnrealScriptFunctionCallableContext& context);

// Tick drivers.
void game_thread_tick(RC::Unreal::UEngine* engine, float delta_seconds);
void run_actor_tick_pass(RC::Unreal::AActor* actor, float delta_seconds);
bool has_incomplete_remote_join() const;
void run_remote_presentation_warmup();
bool send_state_request();
std::uint64_t game_thread_tick_counter() const { return core.tick.tick_count; }
std::uint64_t update_round_counter() const { return core.update_counter.load(); }

// Per-player contexts.
// Inline: the tick asks for it thousands of times, nearly always with a selection.
PlayerContext& current_player_context() {
  if (core.selected_context != nullptr) [[likely]] return *core.selected_context;
  return seeded_default_player_context();
}
PlayerContext& seeded_default_player_context();
PlayerContext& current_player_context_unseeded();
bool select_player_context(std::uint32_t player_id, bool create);
void clear_player_context_selection();
// Null, counted under playerContextLimit, when the id is new and the table is full.
PlayerContext* get_or_create_player_context(std::uint32_t player_id);
// Whether the id has a context or one can still be made; a refusal is counted.
bool admit_player_context(std::uint32_t player_id);
PlayerContext* find_player_context(std::uint32_t player_id);
void erase_player_context(std::uint32_t player_id);
std::vector<std::uint32_t> sorted_player_context_ids() const;
void sorted_player_context_ids_into(std::vector<std::uint32_t>& ids) const;
// The same ids with each one's context beside it, good until a context is erased
// (core.player_contexts_erased moves).
void sorted_player_contexts_into(std::vector<std::uint32_t>& ids, std::vector<PlayerContext*>& contexts) const;
const TickDriverState::SortedIds& refresh_sorted_player_contexts() const;
// A walk's player: the context held beside its id while none was erased since
// the walk's list was made, else looked up again (false when gone).
bool select_walked_player_context(std::uint32_t player_id, PlayerContext* held, std::uint64_t erased_before) {
  if (core.player_contexts_erased == erased_before) [[likely]] {
    core.selected_context = held;
    core.selected_player_id = player_id;
    return true;
  }
  return select_player_context(player_id, false);
}
std::uint32_t find_player_by_ranged_shot(std::uint32_t shot_id) const;
// The owner of a flying ranged shot by the projectile id types 44-46 name.
std::uint32_t find_player_by_ranged_projectile(std::uint32_t projectile_id) const;
std::uint32_t find_player_by_spell_projectile(std::uint32_t projectile_id) const;
bool is_remote_proxy_actor(const RC::Unreal::UObject* actor) const;
void seed_player_context(PlayerContext& context, std::uint32_t player_id);
std::uint8_t presented_weapon_kind();
// The same from the two readings a caller already took.
std::uint8_t presented_weapon_kind(bool readied, bool ranged_drawn);
bool ranged_weapon_drawn();
bool spell_readied();
RC::Unreal::UObject* find_character_mesh_component();

// Local pawn.
RC::Unreal::AActor* find_local_player_actor();
bool is_gameplay_pawn_candidate(RC::Unreal::UObject* object);
// Drops the tick's kept gameplay-pawn verdict (see is_gameplay_pawn_candidate).
void forget_pawn_verdict();
// The world of a live pawn (none for a dead one); with live_world, only a live
// world. Inside a game-thread tick GetWorld is asked once per pawn.
RC::Unreal::UWorld* local_pawn_world(const RC::Unreal::UObject* pawn, bool live_world);
void read_local_pawn_world(const RC::Unreal::UObject* pawn);
bool is_local_player_object(RC::Unreal::UObject* object);
void invalidate_local_pawn(const RC::CharType* reason);
bool gameplay_started();

// Signals to the client runtime.
void send_gameplay_ready_signal();
void send_audio_listener_pose();
void send_audio_listener_reset(bool send);
void reset_client_signals_for_new_connection();
