// Member declarations of KvoNativeMod for the server session; included inside the class body.
void network_tick();
void ensure_enet_connection();
void service_enet_session();
void send_movement_snapshot(RC::Unreal::AActor* pawn);
void apply_server_position_command();
void maintain_server_freeze_anchor();
void apply_world_time_and_weather();
void apply_weather_rain_audio();
void process_client_runtime_events();
// The stored join key for the server id, or nothing.
std::optional<std::array<std::uint8_t, 32>> load_join_credential(const std::optional<std::string>& server_id);
// The ENet peer exists and is in the connected state.
bool enet_peer_connected() const;
// Sends one reliable packet on the channel; false when it cannot be created or sent.
bool send_enet_reliable(std::span<const std::uint8_t> packet, std::uint8_t channel);
void flush_enet_host();
// Closes the raw-UDP socket when valid (once) and ends the socket library's use.
void close_raw_udp_socket();

// Player roster (the dispatcher hands each whole packet, its length checked).
// The welcome and the session reset empty the roster tables and restore the
// local voice flags.
void reset_roster_tables();
bool is_departed_player(std::uint32_t player_id) const;
void handle_player_spawn(std::span<const std::uint8_t> packet);
// The dispatcher drops the player's snapshot of the round itself.
void handle_player_despawn(std::span<const std::uint8_t> packet);
// These three: true when the player's identity was marked as received.
bool handle_player_name_packet(std::span<const std::uint8_t> packet);
bool handle_player_identity(std::span<const std::uint8_t> packet);
bool handle_voice_speaker(std::span<const std::uint8_t> packet);
// True when the voice session started.
bool handle_voice_ticket(std::span<const std::uint8_t> packet);

// Join placement: true once the pawn is placed (the snapshot may go).
bool place_local_pawn_for_join(RC::Unreal::AActor* pawn);

// Sends the prepared server-position acknowledgement; true when sent.
bool send_server_position_ack();
