// Member declarations of KvoNativeMod for the options; included inside the class body.
// Reads trvoRuntime alone, before anything writes into the runtime folder.
void resolve_runtime_directory_option();
// trvoRuntime, trvoDisconnectStatus, trvoPlayerName and trvoServerId, in that order.
void read_leading_options();
// trvoNativeUdp to trvoPort, in the option table's order.
void read_remaining_options();
// The accepted disconnect-status path for an option value; nothing when refused.
std::optional<RC::StringType> validate_disconnect_status_path(const RC::StringType& value);
