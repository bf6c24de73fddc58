// Member declarations of KvoNativeMod for the remote avatars; included inside the class body.
void update_local_defeated_presentation();
void update_local_knockback_loop_end();
void update_local_hit_displacement();
void watch_local_scripted_animation();
void update_server_monster_proxies();
void preload_remote_melee_assets();
void run_remote_animation_pass();
void watch_remote_locomotion_binding(bool pass_ran);
void update_remote_proxy(RC::Unreal::AActor* local_pawn);
void on_anim_feed_pre_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function);
void destroy_remote_player_visuals(std::uint32_t player_id);
void configure_remote_proxy_collision();
// Stops the local scripted animation; keep_record 0 also resets the stored packet.
bool play_local_scripted_animation(float blend_out_seconds, std::uint8_t keep_record, const RC::CharType* reason);
void reset_remote_spell_state(std::uint8_t destroy);
void reset_remote_ranged_state(std::uint8_t destroy);
void clear_remote_work_prop(std::uint8_t destroy);
void clear_remote_weapon_visuals(std::uint8_t destroy);
void clear_remote_spell_orb(std::uint8_t destroy, std::uint8_t sound);
void restore_remote_locomotion();
void update_remote_nameplate();
void start_remote_hit_displacement(std::span<const std::uint8_t> hit_result_packet);
void start_local_hit_displacement(std::span<const std::uint8_t> hit_result_packet);
bool play_remote_sound(RC::Unreal::UObject* sound, RC::Unreal::UObject* component, const RC::CharType* tag);
void reset_remote_action_presentation();
// Clears the nameplate markers of the context so its identity is published again.
void mark_authoritative_identity_received(PlayerContext& context);
