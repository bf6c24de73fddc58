// Member declarations of KvoNativeMod for the server session; included inside the class body.
void network_tick();
bool ensure_enet_connection();
void service_enet_session();
bool send_movement_snapshot(RC::Unreal::AActor* pawn);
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

// Session life cycle.
bool ensure_native_udp_socket();
void reset_session();
void reset_server_session() { reset_session(); }
void apply_session_defaults();
// Player id 0 resets every remote context that exists.
void reset_network_stream(std::uint32_t player_id, bool stopped, const RC::CharType* reason);
void reset_remote_stream_state(std::uint32_t player_id, bool stopped, const RC::CharType* reason) {
  reset_network_stream(player_id, stopped, reason);
}
void handle_terminal_disconnect(std::uint8_t code, std::string_view reason);
bool request_game_window_close();
// The mod's own refusal: drops the peer at once with data 2 and resets the session
// (no DISCONNECT event follows a disconnect_now).
void reject_session_peer();
// One sent packet: reliable on channel 1 or unreliable on channel 0.
bool send_enet_packet(std::span<const std::uint8_t> packet, std::uint8_t channel, bool reliable);

// Handshake.
bool send_client_hello();
bool answer_device_challenge(std::span<const std::uint8_t> challenge);
bool send_player_name();
void handle_welcome(std::span<const std::uint8_t> packet);

// Inbound dispatch of one received packet; `coalesced` collects the round's snapshots.
void dispatch_server_packet(std::span<const std::uint8_t> packet, std::uint8_t channel, bool has_peer,
                            SnapshotCoalescer& coalesced);
// After the event loop; `discard` when the round reset the session or latched a terminal verdict.
void apply_coalesced_snapshots(SnapshotCoalescer& coalesced, bool discard);
bool send_world_environment_ack();
// Type 38: stored for the world tick when its fields are in range.
void accept_world_environment(std::span<const std::uint8_t> packet);

// Fallback transports.
bool service_native_udp();
bool send_udp_hello();
void read_udp_datagrams();
std::string build_local_snapshot_json(RC::Unreal::AActor* pawn, bool include_type);
bool write_local_snapshot_outbox(RC::Unreal::AActor* pawn);
bool read_snapshot_inbox();
MovementReadout read_movement_readout(RC::Unreal::AActor* pawn, std::uint64_t ticks);
// The pose part of it alone: location, rotation and forward yaw.
MovementReadout read_movement_pose(RC::Unreal::AActor* pawn, std::uint64_t ticks);

// A fallback transport's JSON snapshot through the extractors to the intake,
// on the selected context; true when applied.
bool apply_json_snapshot_text(std::string_view text);
// The other subsystems' appliers the dispatcher hands packets to.
void apply_routed_packet(ServerRoute route, std::span<const std::uint8_t> packet, std::uint8_t channel);
// Copies the session's server clock offset (and whether it is known) to its readers.
void publish_server_clock_offset();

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

// Runs the per-update animation feed of the selected remote player's proxy.
void gate_remote_anim_feed(RC::Unreal::UObject* anim_instance);
// Makes a server health pair the target of the local health attributes; true when
// the pawn already shows the pair.
bool apply_authoritative_health(float health, float max_health);

// The server's combat results (types 12, 30, 27, 36); each re-checks its length.
void apply_hit_result(std::span<const std::uint8_t> packet);
void apply_consumable_result(std::span<const std::uint8_t> packet);
void apply_state_sync(std::span<const std::uint8_t> packet);
void apply_life_state(std::span<const std::uint8_t> packet);
// The active kind of the last equipment state sent while in hand, else 0.
std::uint8_t local_hit_weapon_kind() const;
// The session reset's clearing of the stored authoritative health and vitals.
void clear_authoritative_vitals();
// The welcome's state-sync record for the new id and the local stand-up.
void welcome_combat_results(std::uint32_t player_id);
// Ends the current local cast; a non-empty reason becomes the magic stage.
void reset_spell_cast_tracking(RC::StringViewType reason, std::uint8_t keep_retry);
// Empties the selected context's bow release queue.
void reset_remote_ranged_records();
