// Member declarations of KvoNativeMod for the items authority; included inside the class body.
void update_local_authority(RC::Unreal::AActor* pawn);
void send_world_item_drop_intents(RC::Unreal::AActor* pawn);
void update_world_items();
void update_lua_world_texts();
void on_consumable_rpc_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function, void* params);
void on_set_new_armor_hook(RC::Unreal::UObject* object, RC::Unreal::UFunction* function, void* params);
void log_armor_authority(RC::StringViewType stage);
void observe_inventory_armor_slot(RC::Unreal::AActor* pawn, bool force);
// Forgets the armor state of the old pawn (the pawn invalidation's first step).
void reset_local_armor_authority();
void handle_server_lua_command(const Net::ResourceEventMessage& message);
void send_equipment_presence(bool force);
void store_authoritative_health(float health, float max_health);
void store_authoritative_mana(float mana, float max_mana, const RC::CharType* reason);
void reapply_authoritative_vitals(const RC::CharType* reason);
void rebind_progression_target(RC::Unreal::AActor* pawn);
