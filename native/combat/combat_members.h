// Member declarations of KvoNativeMod for combat sync; included inside the class body.
void observe_spell_actor_begin_play(RC::Unreal::AActor* actor);
void on_local_projectile_end_play(RC::Unreal::AActor* actor, RC::Unreal::EEndPlayReason reason);
void sample_local_actions(RC::Unreal::AActor* pawn);
void track_local_projectile_location(RC::Unreal::AActor* actor);
void update_remote_bow_presentation();
void update_remote_spell_presentation();
void update_spell_projectile_visuals();
void load_remote_bow_visual_class();
void destroy_remote_projectile_visuals(std::uint8_t destroy);
RangedShotRecord* find_active_ranged_projectile(std::uint32_t projectile_id);
SpellProjectileRecord* find_active_spell_projectile(std::uint32_t projectile_id);
void reset_local_projectile_tracking();
void clear_spell_presentation(std::uint8_t deactivate);
void reset_ranged_packet_record();
