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
