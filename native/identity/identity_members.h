// Member declarations of KvoNativeMod for the identity visuals; included inside the class body.
void maintain_local_identity_binding();
void update_local_identity_body_generation();
void update_local_identity_head_visual();
void update_local_identity_body_publication();
void update_remote_armor_mesh_generation();
void update_remote_appearance_visual();
void update_remote_identity_head_visual();
void update_remote_customization();
void retire_all_customization_owners(std::uint8_t session_reset);
void refresh_player_customization_entry(std::uint32_t player_id);
void begin_body_generation_epoch(std::string_view reason);
bool clear_remote_identity_head_visual(std::uint8_t destroy);
