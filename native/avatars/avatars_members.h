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
