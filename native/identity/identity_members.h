// Member declarations of KvoNativeMod for the identity visuals; included inside the class body.
void maintain_local_identity_binding();
void update_local_identity_body_generation();
void update_local_identity_head_visual();
void update_local_identity_body_publication();
void update_remote_armor_mesh_generation();
// Both past the short way of a player whose look is not dirty.
[[gnu::noinline]] void update_remote_armor_mesh_due();
[[gnu::noinline]] void update_remote_appearance_swap();
bool schedule_remote_mutable_generation(std::uint8_t armor_index);
void update_remote_appearance_visual();
void update_remote_identity_head_visual();
// The head step past a quiet player's short way; it may change the layer.
[[gnu::noinline]] void update_remote_identity_head_layer(PlayerContext& c, std::uint8_t head);
void update_remote_customization();
// The rest of the step once a registry is kept and the call is on the game
// thread: out of line, so the step that returns at once stays short.
[[gnu::noinline]] void update_remote_customization_due();
void retire_all_customization_owners(std::uint8_t session_reset);
void refresh_player_customization_entry(std::uint32_t player_id);
void begin_body_generation_epoch(std::string_view reason);
[[gnu::cold]] void fail_local_body_generation(RC::StringViewType stage);
void set_local_identity_stage(RC::StringViewType stage);
bool retire_local_customization_ownership(std::uint32_t player_id);
bool retire_local_head_customization();
void maintain_local_prebaked_overlay(RC::Unreal::AActor* pawn);
void prepare_local_prebaked_overlay(RC::Unreal::AActor* pawn, RC::Unreal::UObject* visuals,
                                    RC::Unreal::UObject* source, RC::Unreal::UObject* visual_definition,
                                    RC::StringViewType face);
void note_local_published_instance(RC::Unreal::UObject* instance);
bool clear_local_identity_head_visual(std::uint8_t destroy);
void set_local_body_publication_stage(CustomizationRecord& record, RC::StringViewType stage);
// The server's skin (53) and appearance (54) of the local player, and the welcome's identity reset.
void apply_local_skin(std::span<const std::uint8_t> packet);
void apply_local_body_head(std::span<const std::uint8_t> packet);
[[gnu::cold]] void trace_identity_packet(std::span<const std::uint8_t> packet);
void reset_local_identity_for_welcome();
[[gnu::cold]]
void write_identity_visual_trace(const char16_t* scope, const char16_t* stage, RC::Unreal::UObject* generator,
                                 RC::Unreal::UObject* instance, RC::Unreal::UObject* definition,
                                 RC::Unreal::UObject* mesh);
bool clear_remote_identity_head_visual(std::uint8_t destroy);
// Customization registry, appliers and scheduling (customization_*.cpp).
bool on_recorded_game_thread() const;
void apply_customization_packet(std::span<const std::uint8_t> packet);
void apply_remote_skin(std::span<const std::uint8_t> packet);
void apply_remote_body_head(std::span<const std::uint8_t> packet);
bool apply_customization_materials(CustomizationRegistry& registry, CustomizationRecord& record,
                                   CustomizationOwnerPart& part, RC::Unreal::UObject* character,
                                   RC::Unreal::UObject* component, std::uint8_t role);
bool retire_customization_owner_by_key(std::uint32_t player_id, RC::Unreal::UObject* component);
bool release_body_customization_for_mesh_swap(std::uint32_t player_id, RC::Unreal::UObject* component,
                                              RC::Unreal::UObject* new_asset);
// Before a remote proxy's body changes mesh: stamps the player's record and retires what the swap would break.
bool retire_remote_customization_for_mesh_swap(std::uint32_t player_id, RC::Unreal::UObject* body,
                                               RC::Unreal::UObject* new_mesh);
// The rune, spell and ranged presentation marked by the appliers is cleared before a mesh swap.
void clear_remote_presentation_for_mesh_swap(std::uint8_t armor, double deadline);
void hide_remote_ranged_components_for_mesh_swap();
void drop_remote_locomotion_for_mesh_swap(RC::Unreal::UObject* body);
// The armor applier's part: the display mesh of the old armor is no longer wanted.
void forget_remote_display_mesh();
void sweep_retired_customization_records(double now);
bool remote_refresh_due(CustomizationRegistry& registry, std::uint32_t player_id, double now, bool body_held,
                        bool head_held);
[[gnu::cold]]
void log_player_customization(CustomizationRegistry& registry, CustomizationRecord& record,
                              RC::StringViewType stage);
bool apply_identity_definition(RC::Unreal::UObject* data_object, RC::Unreal::UObject* instance,
                               std::uint8_t identity_index, RC::StringType& out);
// find_character_visuals_component on the local pawn, remembered for the rest
// of the game-thread tick: every remote player's generation asks for it.
RC::Unreal::UObject* local_visuals_component_this_tick(RC::Unreal::AActor* pawn);
