// Member declarations of KvoNativeMod for the items authority; included inside the class body.

// Local equipment and its packets (13, 9, 19).
void sample_local_equipment(RC::Unreal::AActor* pawn, bool force);
bool send_local_equipment_state();
bool send_equipment_presence(bool force);
bool send_character_attributes();
std::uint32_t item_catalog_id_of(RC::Unreal::UObject* object);
// Action intents (packet 8) and the history of action packets.
bool send_local_action_intent(std::uint8_t action_type, std::uint8_t phase, std::uint32_t action_id, std::uint16_t flags,
                              std::uint32_t montage_id, std::uint32_t duration_ms, std::uint32_t item_id,
                              std::uint32_t visual_id, std::uint8_t weapon_kind, std::uint8_t interaction_kind);
void record_consumable_action_history(const RC::CharType* stage, std::span<const std::uint8_t> action_packet);
void advance_draw_sheath_transition(bool draw, std::uint32_t transition_id, std::uint64_t start_ms, std::uint8_t weapon_kind);
// The session as this authority's senders need it; send_items_packet flushes after a send.
bool items_session_connected();
bool send_items_packet(std::span<const std::uint8_t> packet);
// A first spawn notice: every sender sends again.
void clear_local_send_markers();
// The accepted welcome's and the session reset's resets.
void reset_items_for_new_session();
void reset_armor_authority_for_session_reset();

// Remote and local appliers of the server's equipment, armor, presence and progression.
void apply_remote_equipment_state(std::span<const std::uint8_t> packet);
void apply_local_armor_ack(std::span<const std::uint8_t> packet);
void apply_remote_armor_appearance(std::span<const std::uint8_t> packet);
void apply_remote_equipment_presence(std::span<const std::uint8_t> packet);
void advance_remote_rune_equip(double now_ms);
// Ends the stored cast of a rune that was replaced in hand; true when one was retired.
bool retire_replaced_cast(PlayerContext& context, std::uint32_t player_id, std::uint16_t new_rune);
void apply_progression_delta(std::span<const std::uint8_t> packet);
void apply_progression_snapshot(std::span<const std::uint8_t> packet);

// Armor authority.
void on_set_new_armor_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function, void* params);
[[gnu::cold]] void log_armor_authority(RC::StringViewType stage);
void observe_inventory_armor_slot(RC::Unreal::AActor* pawn, bool force);
void step_armor_intent(RC::Unreal::AActor* pawn);
bool normalize_armor_effects(RC::Unreal::AActor* pawn);
// Forgets the armor state of the old pawn (the pawn invalidation's first step).
void reset_local_armor_authority();
// The observer back to the canonical armor; a correction when a canonical state exists.
void raise_armor_barrier(RC::StringViewType stage);
bool send_armor_intent(std::uint8_t index);

// Vitals, progression target and the local authority pass.
bool store_authoritative_health(float health, float max_health);
void store_authoritative_mana(float mana, float max_mana, const RC::CharType* reason);
void reapply_authoritative_vitals(const RC::CharType* reason);
void reassert_progression_values(const RC::CharType* reason);
void rebind_progression_target(RC::Unreal::AActor* pawn);
void check_magician_level(RC::Unreal::AActor* pawn);
bool send_progression_mutation(std::uint8_t kind, std::uint16_t argument, float value, std::uint8_t extra);
void update_local_authority(RC::Unreal::AActor* pawn);
void run_progression_and_grant_pass(RC::Unreal::AActor* pawn, bool vitals_only);
bool set_authoritative_stat(RC::Unreal::AActor* pawn, std::uint16_t stat_id, float value);
bool set_authoritative_skill(RC::Unreal::AActor* pawn, std::uint16_t skill_id, bool learned);
bool set_authoritative_guild(RC::Unreal::AActor* pawn, std::uint8_t guild_id);

// Authoritative inventory.
void enqueue_authoritative_inventory_operation(AuthoritativeInventoryOperation operation);
bool grant_inventory_item(RC::Unreal::AActor* pawn, RC::StringViewType class_name, std::int32_t count, bool force);
bool set_inventory_item_count(RC::Unreal::AActor* pawn, const std::string& item_id, std::uint32_t target);
bool change_inventory_item_count(RC::Unreal::AActor* pawn, const std::string& item_id, std::int32_t amount);
bool apply_authoritative_equipment(RC::Unreal::AActor* pawn, const std::string& slot, const std::string& item_id);
void reconcile_authoritative_inventory(RC::Unreal::AActor* pawn, std::uint32_t budget);
bool inventory_phase_active() const { return items.reconcile.phase != InventoryReconcileState::Phase::kIdle; }

// Consumable evidence of the inventory screens.
std::optional<SlotItemEvidence> read_inventory_ui_selection(RC::Unreal::UObject* owner, std::uint8_t wanted_kind);

// The server's script commands (resource events with flags bit 0) and the 3D texts they place.
void handle_server_lua_command(const Net::ResourceEventMessage& message);
void handle_script_text_upsert(const Net::ResourceEventMessage& message);
void handle_script_text_destroy(const Net::ResourceEventMessage& message);
void handle_player_control(const Net::ResourceEventMessage& message);
void handle_position_command(const Net::ResourceEventMessage& message, bool spawn);
void spawn_server_test_item(const Net::ResourceEventMessage& message, RC::Unreal::AActor* pawn);
void handle_grant_command(const Net::ResourceEventMessage& message);
void enqueue_chapter_screen_request(ChapterScreenRequest request);
void update_lua_world_texts();
RC::Unreal::UObject* text_render_component_class();
bool create_script_text_component(ScriptWorldText& text, RC::Unreal::AActor* pawn);

// Consumable intents (type 29): sent into one of 16 slots, resent, released by the
// server's result or after 15 s.
bool send_consumable_intent(std::uint32_t item_id, std::uint8_t kind, float before, float after, float maximum);
bool send_consumable_intent_packet(std::span<const std::uint8_t> packet, bool resend);
void update_consumable_intents(RC::Unreal::AActor* pawn);
// The type-30 applier's match: true when an active slot held this sequence, item and kind.
bool release_consumable_intent(std::uint32_t sequence, std::uint32_t item_id, std::uint8_t kind, bool accepted);
void reset_consumable_intents();

// Readers of the local inventory map and of world item actors.
std::uint32_t world_item_catalog_id_of_definition(RC::Unreal::UObject* definition);
RC::Unreal::UObject* find_local_data_module_container(RC::Unreal::AActor* pawn);
std::optional<InventoryTotals> read_local_inventory_totals(RC::Unreal::AActor* pawn);
std::uint32_t find_slot_item_by_entry_id(RC::Unreal::UObject* container, std::uint32_t entry_id);
std::uint32_t find_slot_item_by_position(RC::Unreal::UObject* container, std::uint8_t inventory_type,
                                         std::int32_t index);
std::optional<WorldItemActorState> read_world_item_actor_state(RC::Unreal::AActor* actor);

// The drop watch: BeginPlay candidates of world item actors next to the local
// character, matched against the inventory's totals per tick; drops go out as type 61.
bool world_item_drop_gate();
void observe_world_item_drop_candidate(RC::Unreal::AActor* actor);
void send_world_item_drop_intents(RC::Unreal::AActor* pawn);
bool send_world_item_drop_intent(const WorldItemDropCandidate& candidate, std::int32_t quantity);

// The consume hooks on the game's consume and attach calls (game thread only; they never alter the call).
void on_consumable_rpc_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function, void* params);
void handle_consumable_rpc(RC::Unreal::UObject* self, RC::Unreal::UFunction* function, void* params);
[[gnu::cold]] void append_consumable_log_line(const char16_t* file, RC::StringViewType line);

// Consumable use detection: the carried item and the ability system's consume tasks.
void sample_carried_consumable(RC::Unreal::AActor* pawn);
void probe_consumable_abilities(RC::Unreal::AActor* pawn);
void observe_consume_task(const ConsumeTaskObservation& observation, std::uint64_t now);
void clear_consume_task();
std::optional<ConsumeTaskObservation> probe_known_consume_task(RC::Unreal::UObject* task, RC::Unreal::UObject* component,
                                                               RC::Unreal::AActor* pawn);
std::optional<ConsumeTaskObservation> probe_activatable_consume_specs(ConsumeProbeReport& report, RC::Unreal::AActor* pawn,
                                                                      RC::Unreal::UObject* component);
std::optional<ConsumeTaskObservation> probe_consume_ability_instance(ConsumeProbeReport& report, RC::Unreal::AActor* pawn,
                                                                     RC::Unreal::UObject* component,
                                                                     RC::Unreal::UObject* instance, std::int32_t spec_index);
std::optional<ConsumeTaskObservation> probe_local_anim_montage(ConsumeProbeReport& report, RC::Unreal::AActor* pawn,
                                                               RC::Unreal::UObject* component);
bool observe_montage_observation(const std::optional<ConsumeTaskObservation>& montage,
                                 const std::optional<ConsumeTaskObservation>& spec, std::uint64_t now);
void write_consume_probe_lines(const ConsumeProbeReport& report, std::uint64_t now);

// The consumed item or the pickaxe in the current remote player's proxy hand; true when the
// prop is as asked or none is needed, false when it cannot be shown yet.
bool update_remote_consumable_prop(RC::Unreal::UObject* proxy_mesh, std::uint8_t interaction_kind, std::uint8_t variant,
                                   std::uint32_t presentation_item_id, bool visible);
[[gnu::cold]]
void log_consumable_prop_skip(PlayerContext& context, std::uint8_t interaction_kind, std::uint8_t reason,
                              RC::StringViewType text, std::uint8_t visual_kind, std::uint32_t item_id);
RC::Unreal::UObject* static_mesh_component_class();
// The seam to the remote action side (remote_prop_assets.cpp): its interaction asset cache's
// prop meshes and its held-prop clearing.
RC::Unreal::UObject* remote_prop_asset(std::uint8_t visual_kind);
void clear_remote_prop(bool destroy);

// World items (type 49 in, type 50 out) and their local visuals.
std::span<const WorldItemCatalogRow> world_item_rows() const;
const WorldItemCatalogRow* world_item_row(std::uint32_t item_id) const;
void apply_world_item_state(std::span<const std::uint8_t> packet);
// The welcome and the session reset: every record absent, its visual retired on the next pass.
void retire_all_world_items();
// Both of the above plus the drop watch and the pickup and drop sequences.
void reset_world_items_for_session();
void clear_world_item_drop_candidates();
// The session reset: every script 3D text goes on the next text pass.
void mark_script_texts_for_removal();
void on_world_item_visual_end_play(RC::Unreal::AActor* actor);
RC::Unreal::UClass* world_item_class_for_id(std::uint32_t item_id);
// The 23-byte head of a world item intent (types 50 and 61): magic, version, type, player, sequence, tick.
std::vector<std::uint8_t> world_item_intent_header(std::uint8_t type, std::uint32_t sequence);
bool send_world_item_pickup(std::uint64_t key, std::uint32_t revision);
void make_world_item_visual(WorldItemRecord& record, RC::Unreal::UWorld* game_world, double now);
void update_world_items();
// The tick's bookkeeping of the table: a record to look at on the next pass, a
// record's next due time, room made by forgetting the oldest removed record.
void mark_world_item_dirty(std::uint64_t key, WorldItemRecord& record);
void schedule_world_item(std::uint64_t key, WorldItemRecord& record);
bool forget_removed_world_item();
void retire_world_item_visual(WorldItemRecord& record, RC::Unreal::AActor* visual, double now);
// One record's pass; false when the record was erased.
bool visit_world_item(std::uint64_t key, RC::Unreal::UWorld* game_world, const RC::Unreal::FVector* pawn_location,
                      double now);
